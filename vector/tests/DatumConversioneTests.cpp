// Point conversion between the national systems: the dispatch, every pair's
// round trip, the fallbacks without grids, a covering grid, and conversions
// handed to the coordinate conversion library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "ConvertCoordinates.h"
#include "DatumGrid.h"
#include "Ellissoidi.h"
#include "ModelliSpostamento.h"
#include "Qzconv.h"
#include "SpostamentoRegionale.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

namespace {

// Lets the tests hand plain integers to Convert, handle codes such as 100003 included.
CoordinateSystem Cs(int code) { return static_cast<CoordinateSystem>(code); }

int DatumOf(int s)
{
    // Codes not listed here or on the next line fall through to WGS84, which is how 1005, 1006 and
    // 1010 get their datum.
    if (s == 1001 || s == 1002 || s == 1008) return DatumED50;
    if (s == 1003 || s == 1004 || s == 1009) return DatumRoma40;
    return DatumWGS84;
}
// ED50 and Roma40 systems share index 1, so for those two only the datum argument tells the
// projections apart.
int EllipsoidOf(int s) { return DatumOf(s) == DatumWGS84 ? 31 : 1; }
// A plain threshold, meant for the systems 1001 to 1010; a handle code such as 100003 would count
// as geographic too.
bool Geographic(int s) { return s >= 1008; }
// Central meridian in degrees. For a geographic system the 9 has no meaning, and Place returns
// before it asks for it.
int Meridian(int s) { return (s == 1002 || s == 1004 || s == 1006) ? 15 : 9; }

// A geographic position written in system s (in s's own datum).
void Place(int s, double lon, double lat, double& x, double& y)
{
    // No datum shift happens here: lon and lat are taken as already being in the datum of s.
    if (Geographic(s)) {
        x = lon;
        y = lat;
        return;
    }
    TransverseMercatorForward(DatumOf(s), lon, lat, Meridian(s), EllipsoidOf(s), 0, &x, &y);
}

// Distance in metres between two points of system s.
double Metres(int s, double x1, double y1, double x2, double y2)
{
    if (!Geographic(s)) return std::hypot(x1 - x2, y1 - y2);
    // Flat approximation that suits the tiny differences of a round trip. A latitude difference of
    // 1e-7 degrees counts as about 0.011 m; longitude is first shrunk by the cosine of the
    // latitude y1.
    return std::hypot((x1 - x2) * 111320.0 * std::cos(y1 * M_PI / 180), (y1 - y2) * 110950.0);
}

class DatumConversion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sheets and coarse models are shared by the whole process, so both are put into a known
        // state before each test; with no sheet loaded, Convert has to use its fallbacks.
        UnloadDatumGrids();
        CreateCoarseShiftModels();
    }
    // Runs even when an ASSERT leaves a test early, so a loaded sheet can't reach the next test.
    void TearDown() override { UnloadDatumGrids(); }
    CConvertCoordinates converter;
};

}  // namespace

TEST_F(DatumConversion, CodesThatConvertNothing)
{
    struct Case {
        int from, to, result;
    };
    // A result of 1 does not mean the point moved: equal codes, 1005 to 1007 and a handle as
    // target give 1 with the coordinates left alone. A 0 on either side gives 0, and so does 1007
    // to 1003.
    const Case cases[] = {
        {1001, 1001, 1}, {0, 1001, 0},    {1001, 0, 0},      {0, 0, 0},      {1005, 1007, 1},
        {1001, 100003, 1}, {999, 1001, 1}, {1001, 1011, 1}, {1007, 1003, 0}, {1010, 1010, 1},
    };
    for (const Case& c : cases) {
        double x = 512345.5, y = 4623456.25;
        EXPECT_EQ(converter.Convert(Cs(c.from), Cs(c.to), &x, &y), c.result) << c.from << " -> " << c.to;
        // Compared exactly, for the refused cases as well: a failed Convert must leave the
        // caller's values as they were.
        EXPECT_EQ(x, 512345.5);
        EXPECT_EQ(y, 4623456.25);
    }
}

TEST_F(DatumConversion, EveryPairRoundTrips)
{
    // Nine systems make 72 ordered pairs, and with four points 288 round trips. 1007 is left out
    // because, as the table above shows, its conversion to 1003 is refused.
    const int systems[] = {1001, 1002, 1003, 1004, 1005, 1006, 1008, 1009, 1010};
    const double points[][2] = {{9.6, 44.8}, {8.1, 39.4}, {14.2, 41.3}, {16.4, 38.6}};
    double worstSame = 0, worstRegional = 0;
    for (int from : systems)
        for (int to : systems) {
            if (from == to) continue;
            // True when exactly one side is WGS84. 1001 to 1003 goes between ED50 and Roma40 and
            // is held to 1 mm; 1001 to 1005 crosses to WGS84 and is allowed 1 cm.
            const bool regional = (DatumOf(from) == DatumWGS84) != (DatumOf(to) == DatumWGS84);
            for (const auto& p : points) {
                double x0 = 0, y0 = 0;
                Place(from, p[0], p[1], x0, y0);
                double x = x0, y = y0;
                ASSERT_EQ(converter.Convert(Cs(from), Cs(to), &x, &y), 1);
                // The point did move to the target system.
                if (Geographic(to)) {
                    // The tolerance is wide on purpose: the point keeps its place on the ground
                    // but its numbers change with the datum, for example by 5.9 seconds, or 0.0016
                    // degrees. It only has to show that degrees near the start came out.
                    EXPECT_NEAR(x, p[0], 0.01) << from << " -> " << to;
                    EXPECT_NEAR(y, p[1], 0.01) << from << " -> " << to;
                }
                ASSERT_EQ(converter.Convert(Cs(to), Cs(from), &x, &y), 1);
                // Measured in the starting system, against the coordinates saved before the first
                // Convert, which works in place.
                const double d = Metres(from, x, y, x0, y0);
                (regional ? worstRegional : worstSame) = std::max(regional ? worstRegional : worstSame, d);
                EXPECT_LT(d, regional ? 0.01 : 0.001) << from << " -> " << to << " at " << p[0] << ", " << p[1];
            }
        }
    std::printf("round trips: worst %.3g m without, %.3g m with the regional shift\n", worstSame, worstRegional);
}

TEST_F(DatumConversion, FallbacksWithoutGrids)
{
    // 1003 -> 1001: the coarse model, here its fixed mean shift.
    double lon = 0, lat = 0, x = 0, y = 0;
    Place(1003, 10.2, 44.1, x, y);
    const double x0 = x, y0 = y;
    ASSERT_EQ(converter.Convert(Cs(1003), Cs(1001), &x, &y), 1);
    // The expected point is built by hand: back to degrees on Roma40, add the mean shift, project
    // again on ED50. The shift is in seconds, so 2.6 / 3600 adds about 0.00072 degrees.
    TransverseMercatorInverse(DatumRoma40, x0, y0, 9, 1, 0, &lon, &lat);
    double ex = 0, ey = 0;
    TransverseMercatorForward(DatumED50, lon + 2.6 / 3600, lat + 5.9 / 3600, 9, 1, 0, &ex, &ey);
    EXPECT_NEAR(x, ex, 1e-6);
    EXPECT_NEAR(y, ey, 1e-6);

    // 1001 -> 1005: set 0 of the regional shift on the input.
    x = 520000;
    y = 4800000;
    double rx = x, ry = y;
    ASSERT_EQ(RegionalShiftProjected(0, &rx, &ry), 1);
    ASSERT_EQ(converter.Convert(Cs(1001), Cs(1005), &x, &y), 1);
    // Exact equality holds only if Convert returns the shifted coordinates as they are, with no
    // further projection step that would round them.
    EXPECT_EQ(x, rx);
    EXPECT_EQ(y, ry);

    // 1003 -> 1006 is 1003 -> 1005 -> 1006.
    double ax = 0, ay = 0;
    // 1005 keeps the meridian 9 of 1003 while 1006 uses 15, so the direct call has to combine the
    // regional shift with a zone change.
    Place(1003, 11.7, 42.9, ax, ay);
    double bx = ax, by = ay;
    ASSERT_EQ(converter.Convert(Cs(1003), Cs(1006), &ax, &ay), 1);
    ASSERT_EQ(converter.Convert(Cs(1003), Cs(1005), &bx, &by), 1);
    ASSERT_EQ(converter.Convert(Cs(1005), Cs(1006), &bx, &by), 1);
    EXPECT_LT(std::hypot(ax - bx, ay - by), 0.001);

    // Zone changes alone come back within a millimetre.
    double zx = 0, zy = 0;
    Place(1003, 12.0, 43.0, zx, zy);
    const double zx0 = zx, zy0 = zy;
    converter.Convert(Cs(1003), Cs(1004), &zx, &zy);
    // Without this check, a pair of conversions that did nothing would pass the round trip below.
    EXPECT_GT(std::fabs(zx - zx0), 1000);
    converter.Convert(Cs(1004), Cs(1003), &zx, &zy);
    EXPECT_LT(std::hypot(zx - zx0, zy - zy0), 0.001);
}

TEST_F(DatumConversion, CoveringGridIsUsed)
{
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const fs::path dir = vortana::PrivateTempFolder() / ("datum-convert-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        // The sheet has 2 + 36 + 36 + 1 + 72 + 2 = 149 lines. The inner block closes the stream,
        // so the text is on disk before the loader reads it.
        std::ofstream f(dir / "foglio.gr1");
        f << "FOGLIO 1\n-\n";
        for (int k = 0; k < 36; ++k) f << 6.1 + 0.01 * k << "\n";  // latitude, seconds
        for (int k = 0; k < 36; ++k) f << 2.4 - 0.01 * k << "\n";  // longitude
        f << "-\n";
        // Both WGS84 blocks hold one constant, so interpolation gives 1.5 seconds wherever the
        // point lies in the sheet.
        for (int k = 0; k < 72; ++k) f << 1.5 << "\n";
        // South edge, then west edge. With cells of 1/12 by 1/8 degree the sheet reaches 44.4167
        // and 10.625, which covers the point 10.3, 44.2 used below.
        f << "44.0\n10.0\n";
    }
    LoadDatumGridsFrom(dir.c_str());
    ASSERT_EQ(DatumGridCount(), 1u);
    double x = 0, y = 0;
    Place(1003, 10.3, 44.2, x, y);
    const double x0 = x, y0 = y;
    ASSERT_EQ(converter.Convert(Cs(1003), Cs(1001), &x, &y), 1);
    double lon = 0, lat = 0, glon = 0, glat = 0, ex = 0, ey = 0;
    TransverseMercatorInverse(DatumRoma40, x0, y0, 9, 1, 0, &lon, &lat);
    ASSERT_EQ(GridShiftRoma40ToED50(lon, lat, &glon, &glat), 1);
    // The point lies at column 2.4 and row 2.4, so k is 2.4 + 6 * 2.4 = 16.8 and the longitude
    // shift 2.4 - 0.168 = 2.232 seconds. That is about 1e-4 degrees from the mean shift, far above
    // the limit, so a fallback can't pass for the grid.
    EXPECT_GT(std::fabs(glon - lon - 2.6 / 3600), 1e-6);  // differs from the mean shift
    TransverseMercatorForward(DatumED50, glon, glat, 9, 1, 0, &ex, &ey);
    EXPECT_NEAR(x, ex, 1e-6);
    EXPECT_NEAR(y, ey, 1e-6);

    // Roma40 -> WGS84 goes through the grid's own blocks too.
    Place(1003, 10.3, 44.2, x, y);
    ASSERT_EQ(converter.Convert(Cs(1003), Cs(1010), &x, &y), 1);
    EXPECT_NEAR(x, 10.3 + 1.5 / 3600, 1e-9);
    EXPECT_NEAR(y, 44.2 + 1.5 / 3600, 1e-9);
    fs::remove_all(dir);
}

TEST_F(DatumConversion, HandlesGoToTheConversionLibrary)
{
    ASSERT_EQ(Qzconv_Init(), 1);
    int h = -1;
    // The codes below are 100000 plus the handle and are written out as 100003, so handles are
    // created until 3 comes up. The limit of 16 ends the loop if it never does.
    for (int k = 0; k < 16 && h < 3; ++k) h = Qzconv_Conversion_New();
    ASSERT_EQ(h, 3);
    const int in = Qzconv_CustomSystem_New(), out = Qzconv_CustomSystem_New();
    ASSERT_EQ(Qzconv_CustomSystem_SetupUTM(in, 32, 1, 196), 1);
    ASSERT_EQ(Qzconv_CustomSystem_SetupGEO(out, 196), 1);
    ASSERT_EQ(Qzconv_Conversion_SetInputCustomSystem(3, in), 1);
    ASSERT_EQ(Qzconv_Conversion_SetOutputCustomSystem(3, out), 1);

    double ex = 520000, ey = 4800000;
    // The library called directly sets the reference; Convert must then return the very same
    // doubles.
    ASSERT_EQ(Qzconv_Conversion_Convert(3, &ex, &ey, nullptr, nullptr), 1);
    // With a handle as source the target code plays no part: a national system, an unrelated
    // number and the handle itself give one result.
    for (int to : {1001, 5, 100003}) {
        double x = 520000, y = 4800000;
        EXPECT_EQ(converter.Convert(Cs(100003), Cs(to), &x, &y), 1) << to;
        EXPECT_EQ(x, ex);
        EXPECT_EQ(y, ey);
    }
    // A handle without systems, or none at all: the failure is reported.
    const int bare = Qzconv_Conversion_New();
    double x = 520000, y = 4800000;
    EXPECT_EQ(converter.Convert(Cs(100000 + bare), Cs(1001), &x, &y), 0);
    EXPECT_EQ(converter.Convert(Cs(100000 + 4000), Cs(1001), &x, &y), 0);
    Qzconv_Conversion_Delete(bare);
}

TEST(DatumConversionLibrary, ExportedFromTheSharedLibrary)
{
    // RTLD_NOW resolves the library's symbols at once, so a missing one fails here and not in a
    // later call. RTLD_LOCAL keeps them out of the global scope, so they are reached through this
    // handle.
    void* library = ::dlopen(QZVECTOR_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using ConvertFn = int (*)(CConvertCoordinates*, CoordinateSystem, CoordinateSystem, double*, double*);
    // The member function is looked up by its mangled name and called as a plain function with the
    // object as first argument, which matches how the platform's C++ ABI passes this.
    auto convert = reinterpret_cast<ConvertFn>(
        ::dlsym(library, "_ZN19CConvertCoordinates7ConvertE16CoordinateSystemS0_PdS1_"));
    ASSERT_NE(convert, nullptr);
    static_assert(sizeof(CConvertCoordinates) == 1, "no data members");
    CConvertCoordinates object;
    double x = 500000, y = 4800000;
    EXPECT_EQ(convert(&object, Cs(1001), Cs(1002), &x, &y), 1);
    double ex = 500000, ey = 4800000;
    object.Convert(Cs(1001), Cs(1002), &ex, &ey);
    EXPECT_LT(x, 100000);  // 6 degrees west of zone 33's meridian
    // The copy linked into the test and the one in the shared library must agree to the last bit.
    EXPECT_EQ(x, ex);
    EXPECT_EQ(y, ey);
    EXPECT_EQ(convert(&object, Cs(0), Cs(1002), &x, &y), 0);
    ::dlclose(library);
}
