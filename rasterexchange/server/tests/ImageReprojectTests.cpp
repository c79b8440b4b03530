
// Pictures of themes in one national system requested in another (SYS),
// through control points (GCP), of themes wholly outside the request, and
// of virtual themes whose member depends on the scale.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ConvertCoordinates.h"
#include "ImageTestSupport.h"
#include "ThemeDisplay.h"

namespace fs = std::filesystem;
using namespace plxtest;

namespace {

// Blocks of 8 x 8 pixels in colours that differ from block to block and
// never equal the transparent colour used here.
Rgb blockColour(int x, int yTop)
{
    const unsigned bx = static_cast<unsigned>(x / 8), by = static_cast<unsigned>(yTop / 8);
    const unsigned h = (bx * 73856093u) ^ (by * 19349663u);
    return {static_cast<int>(40 + h % 200), static_cast<int>(40 + (h / 200) % 200), static_cast<int>(40 + (h / 40000) % 200)};
}

const Rgb kTransparent{10, 20, 30};

// A Gauss-Boaga west image of 128 x 128 pixels of 10 m.
constexpr double kGbX = 1510000, kGbY = 5031280, kGbCell = 10;

long countDifferent(QzimageHandle a, QzimageHandle b)
{
    long n = 0;
    for (int y = 0; y < Qzimage_GetHeight(a); ++y)
        for (int x = 0; x < Qzimage_GetWidth(a); ++x)
            if (!(PixelAt(a, x, y) == PixelAt(b, x, y))) ++n;
    return n;
}

void toSystem(long from, long to, double& x, double& y)
{
    CConvertCoordinates c;
    ASSERT_TRUE(c.Convert(static_cast<CoordinateSystem>(from), static_cast<CoordinateSystem>(to), &x, &y));
}

class ReprojectTest : public ImageBuildTest {
protected:
    fs::path gbImage;
    long gbId = -1;

    void MakeGaussBoagaTheme()
    {
        gbImage = root / "in" / "gb.png";
        MakeRgbImage(gbImage, 128, 128, kGbX, kGbY, kGbCell, blockColour);
        ThemeShape s;
        s.cell = kGbCell;
        s.blob = 32;
        s.xmin = 1500000;
        s.ymin = 5020000;
        s.perRow = 64;
        s.maxLayer = 3;
        s.transparent = kTransparent;
        gbId = MakeTheme("gb", s, {gbImage});
        Change({"UPDATE TemiRaster SET Sistema = 1003 WHERE IDTema = " + std::to_string(gbId)});
    }
    // A square of side metres around the theme's centre, in UTM 32 WGS84.
    void UtmSquare(double side, double& x0, double& y0, double& x1, double& y1)
    {
        double cx = kGbX + 64 * kGbCell, cy = kGbY - 64 * kGbCell;
        toSystem(1003, 1005, cx, cy);
        x0 = std::round(cx - side / 2);
        y0 = std::round(cy - side / 2);
        x1 = x0 + side;
        y1 = y0 + side;
    }
};

}  // namespace

TEST_F(ReprojectTest, SystemWordsCodesAndEqualSystems)
{
    MakeGaussBoagaTheme();
    double x0, y0, x1, y1;
    UtmSquare(800, x0, y0, x1, y1);
    const Built upper = Create("gb?SYS=WGS32", 80, 80, x0, y0, x1, y1);
    ASSERT_GE(upper.handle, 0);
    Keep(upper.handle, "gb_in_utm32.png");
    EXPECT_DOUBLE_EQ(upper.cell, 10.0);
    EXPECT_EQ(upper.themeId, gbId);
    EXPECT_EQ(Qzimage_GetWidth(upper.handle), 80);
    EXPECT_EQ(Qzimage_GetHeight(upper.handle), 80);
    // The theme covers the whole request: no transparent pixel is left.
    long transparent = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            if (PixelAt(upper.handle, x, y) == kTransparent) ++transparent;
    EXPECT_EQ(transparent, 0);
    // A small request far from the origin is reprojected as well (the
    // model is fitted relative to its first point).
    for (double side : {200.0, 40.0}) {
        double s0, t0, s1, t1;
        UtmSquare(side, s0, t0, s1, t1);
        const Built small = Create("gb?SYS=WGS32", 20, 20, s0, t0, s1, t1);
        ASSERT_GE(small.handle, 0);
        EXPECT_GT(small.count, 0) << side;
        EXPECT_NE(PixelAt(small.handle, 10, 10), kTransparent) << side;
    }
    for (const char* same : {"gb?SYS=wgs32", "gb?SYS=1005", "gb? sys = Wgs32 "}) {
        const Built b = Create(same, 80, 80, x0, y0, x1, y1);
        ASSERT_GE(b.handle, 0) << same;
        EXPECT_EQ(countDifferent(b.handle, upper.handle), 0) << same;
    }

    // 1011 is no system, and the theme's own system changes nothing: the
    // request is taken in the theme's coordinates.
    const double gx0 = kGbX + 200, gy0 = kGbY - 1000;
    const Built plain = Create("gb", 64, 64, gx0, gy0, gx0 + 640, gy0 + 640);
    ASSERT_GE(plain.handle, 0);
    EXPECT_EQ(PixelAt(plain.handle, 0, 0), blockColour(20, 100 - 64));
    for (const char* same : {"gb?SYS=1011", "gb?SYS=GB32", "gb?SYS=1003", "gb?SYS=UTM34"}) {
        const Built b = Create(same, 64, 64, gx0, gy0, gx0 + 640, gy0 + 640);
        ASSERT_GE(b.handle, 0) << same;
        EXPECT_EQ(countDifferent(b.handle, plain.handle), 0) << same;
        EXPECT_DOUBLE_EQ(b.cell, 10.0) << same;
    }
}

TEST_F(ReprojectTest, MatchesGdalwarpNearest)
{
    if (std::system("gdalwarp --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdalwarp is not installed";
    MakeGaussBoagaTheme();
    double x0, y0, x1, y1;
    UtmSquare(1000, x0, y0, x1, y1);
    const int size = 100;
    const Built ours = Create("gb?SYS=WGS32", size, size, x0, y0, x1, y1);
    ASSERT_GE(ours.handle, 0);

    // The system's world files hold the upper-left corner of the image,
    // where GDAL reads the centre of its first pixel: the source is handed
    // over with its corners set explicitly.
    const fs::path source = root / "gb_reference.tif", warped = root / "warped.tif";
    char command[1024];
    std::snprintf(command, sizeof command,
                  "gdal_translate -q -a_srs EPSG:3003 -a_ullr %.3f %.3f %.3f %.3f '%s' '%s' > /dev/null 2>&1", kGbX,
                  kGbY, kGbX + 128 * kGbCell, kGbY - 128 * kGbCell, gbImage.c_str(), source.c_str());
    ASSERT_EQ(std::system(command), 0) << command;
    std::snprintf(command, sizeof command,
                  "gdalwarp -q -overwrite -s_srs EPSG:3003 -t_srs EPSG:32632 -te %.3f %.3f %.3f %.3f -ts %d %d "
                  "-r near '%s' '%s' > /dev/null 2>&1",
                  x0, y0, x1, y1, size, size, source.c_str(), warped.c_str());
    ASSERT_EQ(std::system(command), 0) << command;
    const QzimageHandle reference = Qzimage_New();
    ASSERT_TRUE(Qzimage_Read(reference, warped.c_str(), 4));
    handles.push_back(reference);
    ASSERT_EQ(Qzimage_GetWidth(reference), size);
    long same = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (PixelAt(ours.handle, x, y) == PixelAt(reference, x, y)) ++same;
    const double share = static_cast<double>(same) / (size * size);
    RecordProperty("share_equal_to_gdalwarp", std::to_string(share));
    std::printf("pixels equal to gdalwarp -r near: %.2f%%\n", 100 * share);
    EXPECT_GE(share, 0.95);
}

TEST_F(ReprojectTest, ControlPointsOfAKnownShiftAndScale)
{
    MakeTheme("orto", {}, {[&] {
                  const fs::path p = root / "in" / "orto.png";
                  MakeRgbImage(p, 64, 64, 1000, 2064, 1.0, blockColour);
                  return p;
              }()});
    // Theme to request: doubled, then moved to (5000, 7000).
    const std::string points = "GCP=1000;2000;5000;7000;1064;2000;5128;7000?GCP=1000;2064;5000;7128";
    const Built b = Create("orto?" + points, 64, 64, 5000, 7000, 5128, 7128);
    ASSERT_GE(b.handle, 0);
    Keep(b.handle, "orto_gcp.png");
    EXPECT_DOUBLE_EQ(b.cell, 2.0);
    long same = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (PixelAt(b.handle, x, y) == blockColour(x, y)) ++same;
    EXPECT_GE(same, 64 * 64 * 97 / 100);

    // Two points are no control points: the request is taken as theme
    // coordinates, where nothing lies.
    const Built two = Create("orto?GCP=1000;2000;5000;7000;1064;2000;5128;7000", 64, 64, 5000, 7000, 5128, 7128);
    const Built none = Create("orto", 64, 64, 5000, 7000, 5128, 7128);
    ASSERT_GE(two.handle, 0);
    EXPECT_EQ(countDifferent(two.handle, none.handle), 0);
    EXPECT_EQ(PixelAt(two.handle, 5, 5), (Rgb{0, 0, 0}));
    // Three points on one line fit no model and are ignored as well.
    const Built line = Create("orto?GCP=1000;2000;5000;7000;1010;2010;5010;7010;1020;2020;5020;7020", 64, 64, 5000,
                              7000, 5128, 7128);
    EXPECT_EQ(countDifferent(line.handle, none.handle), 0);
}

TEST_F(ReprojectTest, ThemeWhollyOutsideTheRequest)
{
    MakeGaussBoagaTheme();
    // A theme without a system lying where the request is.
    const double fx = 300000, fy = 4000000;
    ThemeShape fieldShape;
    fieldShape.cell = 10;
    fieldShape.xmin = fx;
    fieldShape.ymin = fy;
    const long fieldId = MakeTheme("campo", fieldShape, {[&] {
                                       const fs::path p = root / "in" / "campo.png";
                                       MakeRgbImage(p, 64, 64, fx, fy + 640, 10.0);
                                       return p;
                                   }()});
    Change({"INSERT INTO PermessiGruppi VALUES (2, " + std::to_string(fieldId) + ", 1)"});

    const Built empty = Create("gb?SYS=WGS32", 64, 64, fx, fy, fx + 640, fy + 640);
    ASSERT_GE(empty.handle, 0);
    EXPECT_EQ(Qzimage_GetDepth(empty.handle), 24);
    EXPECT_EQ(Qzimage_GetWidth(empty.handle), 64);
    EXPECT_EQ(PixelAt(empty.handle, 0, 0), kTransparent);
    EXPECT_EQ(PixelAt(empty.handle, 63, 63), kTransparent);
    EXPECT_EQ(empty.themeId, gbId);
    EXPECT_EQ(empty.layer, 0);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.storageType, 3);
    // Without permission: -4.
    EXPECT_EQ(Create("gb?SYS=WGS32", 64, 64, fx, fy, fx + 640, fy + 640, 8, 2).handle, -4);

    // Over a base, the base comes back unchanged.
    const Built field = Create("campo", 64, 64, fx, fy, fx + 640, fy + 640);
    const Built over = Create("campo#gb?SYS=WGS32", 64, 64, fx, fy, fx + 640, fy + 640);
    ASSERT_GE(over.handle, 0);
    EXPECT_EQ(countDifferent(over.handle, field.handle), 0);
    EXPECT_EQ(Create("campo#gb?SYS=WGS32", 64, 64, fx, fy, fx + 640, fy + 640, 8, 2).handle, -4);
}

TEST_F(ReprojectTest, ReprojectedItemOverABase)
{
    MakeGaussBoagaTheme();
    // A request larger than the theme, and a grey base theme without a
    // system lying on it in UTM.
    double x0, y0, x1, y1;
    UtmSquare(2000, x0, y0, x1, y1);
    ThemeShape baseShape;
    baseShape.cell = 10;
    baseShape.blob = 64;
    baseShape.xmin = x0 - 100;
    baseShape.ymin = y0 - 100;
    MakeTheme("fondo", baseShape, {[&] {
                  const fs::path p = root / "in" / "fondo.png";
                  MakeRgbImage(p, 220, 220, x0 - 100, y1 + 100, 10.0, [](int, int) { return Rgb{200, 200, 200}; });
                  return p;
              }()});
    const Built alone = Create("gb?SYS=WGS32", 100, 100, x0, y0, x1, y1);
    const Built over = Create("fondo#gb?SYS=WGS32", 100, 100, x0, y0, x1, y1);
    ASSERT_GE(alone.handle, 0);
    ASSERT_GE(over.handle, 0);
    Keep(over.handle, "gb_over_base.png");
    EXPECT_DOUBLE_EQ(over.cell, 20.0);
    // The reprojected theme lands where it lands alone; around it the base
    // shows through the transparent colour.
    long themePixels = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const Rgb a = PixelAt(alone.handle, x, y);
            if (a == kTransparent) {
                ASSERT_EQ(PixelAt(over.handle, x, y), (Rgb{200, 200, 200})) << x << "," << y;
            } else {
                ASSERT_EQ(PixelAt(over.handle, x, y), a) << x << "," << y;
                ++themePixels;
            }
        }
    EXPECT_GT(themePixels, 2500);
    EXPECT_LT(themePixels, 6000);
}

TEST_F(ReprojectTest, VirtualThemeMembersByScale)
{
    const fs::path fineImage = root / "in" / "fine.png";
    MakeRgbImage(fineImage, 64, 64, 1000, 2064, 1.0, [](int, int) { return Rgb{250, 0, 0}; });
    const fs::path coarseImage = root / "in" / "coarse.png";
    MakeRgbImage(coarseImage, 16, 16, 1000, 2064, 4.0, [](int, int) { return Rgb{0, 0, 250}; });
    const long fine = MakeTheme("fine", {}, {fineImage});
    ThemeShape coarseShape;
    coarseShape.cell = 4;
    const long coarse = MakeTheme("coarse", coarseShape, {coarseImage});
    const long virt = MakeTheme("virtuale", {}, {});
    Change({"INSERT INTO TemiVirtuali (IDTemaVirtuale, MetriPerUnita, IDTema0, ScalaMax0, IDTema1, ScalaMax1, IDTema2) "
            "VALUES (" + std::to_string(virt) + ", 1, " + std::to_string(fine) + ", 5000, " + std::to_string(coarse) +
            ", 50000, 0)"});

    struct Case {
        long pixels;  // over 64 units
        long member;
        Rgb colour;
    };
    // Scale = cell x 1 / 0.00028: 1 -> 3571, 8 -> 28571, 32 -> 114286.
    const Case cases[] = {{64, fine, {250, 0, 0}}, {8, coarse, {0, 0, 250}}};
    for (const Case& c : cases) {
        const Built b = Create("virtuale", c.pixels, c.pixels, 1000, 2000, 1064, 2064);
        ASSERT_GE(b.handle, 0) << c.pixels;
        EXPECT_EQ(b.themeId, c.member) << c.pixels;
        EXPECT_EQ(PixelAt(b.handle, 1, 1), c.colour) << c.pixels;
    }
    // No member serves: a white 1-bit picture, transport type 5.
    const Built none = Create("virtuale", 2, 2, 1000, 2000, 1064, 2064);
    ASSERT_GE(none.handle, 0);
    EXPECT_EQ(Qzimage_GetDepth(none.handle), 1);
    EXPECT_EQ(Qzimage_GetWidth(none.handle), 2);
    EXPECT_EQ(PixelAt(none.handle, 0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(none.transportType, 5);
    EXPECT_EQ(none.transportSubtype, 0);
    // Over a base, the base comes back.
    const Built base = Create("fine", 2, 2, 1000, 2000, 1064, 2064);
    const Built over = Create("fine#virtuale", 2, 2, 1000, 2000, 1064, 2064);
    EXPECT_EQ(countDifferent(over.handle, base.handle), 0);
    EXPECT_EQ(Qzimage_GetDepth(over.handle), 24);
    // A member id naming no theme: -2.
    Change({"UPDATE TemiVirtuali SET IDTema1 = 9999"});
    EXPECT_EQ(Create("virtuale", 8, 8, 1000, 2000, 1064, 2064).handle, -2);
    Change({"UPDATE TemiVirtuali SET IDTema1 = " + std::to_string(coarse)});

    // The display pixel size enters the scale: 16 pixels (cell 4) is
    // 14286 on the default display, 4000 on one of 1 mm.
    EXPECT_EQ(Create("virtuale", 16, 16, 1000, 2000, 1064, 2064).themeId, coarse);
    ASSERT_EQ(PLXsvr2_SetThemeDisplayPixelDimension(index, "virtuale", 0.001), 1);
    EXPECT_EQ(Create("virtuale", 16, 16, 1000, 2000, 1064, 2064).themeId, fine);

    // The extent of a virtual theme is its members' union.
    double e[4];
    ASSERT_EQ(PLXsvr2_GetThemeExtent(index, "virtuale", &e[0], &e[1], &e[2], &e[3]), 1);
    EXPECT_EQ((std::vector<double>{e[0], e[1], e[2], e[3]}), (std::vector<double>{1000, 2000, 1064, 2064}));
}

TEST_F(ReprojectTest, VirtualMemberScaleInAnotherSystem)
{
    MakeGaussBoagaTheme();
    ThemeShape other;
    other.cell = kGbCell;
    const long gb2 = MakeTheme("gb_altro", other, {});
    const long virt = MakeTheme("vgb", other, {});
    char extent[256];
    std::snprintf(extent, sizeof extent, "UPDATE TemiRaster SET Sistema = 1003, MinX = %f, MinY = %f, MaxX = %f, MaxY = %f "
                  "WHERE IDTema IN (%ld, %ld)", kGbX, kGbY - 1280, kGbX + 1280, kGbY, virt, gb2);
    // Threshold between the plain cell and the reduced one of each case.
    auto member = [&](double threshold) {
        Change({"DELETE FROM TemiVirtuali", extent,
                "INSERT INTO TemiVirtuali (IDTemaVirtuale, MetriPerUnita, IDTema0, ScalaMax0, IDTema1, ScalaMax1, "
                "IDTema2) VALUES (" + std::to_string(virt) + ", 1, " + std::to_string(gbId) + ", " +
                    std::to_string(threshold) + ", " + std::to_string(gb2) + ", 1e12, 0)"});
    };
    double x0, y0, x1, y1;
    // Inside the theme: the request's corners at 1.15 times the width, so
    // the cell is about 10 / 1.15 (scale 31000 instead of 35714).
    UtmSquare(1000, x0, y0, x1, y1);
    member(33000);
    EXPECT_EQ(Create("vgb?SYS=WGS32", 100, 100, x0, y0, x1, y1).themeId, gbId);
    EXPECT_EQ(Create("vgb", 100, 100, x0, y0, x1, y1).themeId, gb2);
    // Larger than the theme: its own corners over 1.25 times the width
    // scaled by the converted share (cell about 40 / 1.25: 114286 instead
    // of 142857).
    UtmSquare(4000, x0, y0, x1, y1);
    member(130000);
    EXPECT_EQ(Create("vgb?SYS=WGS32", 100, 100, x0, y0, x1, y1).themeId, gbId);
    EXPECT_EQ(Create("vgb", 100, 100, x0, y0, x1, y1).themeId, gb2);

    // The extent in another system is the converted corners' box.
    double e[4];
    ASSERT_EQ(PLXsvr2_GetThemeExtent(index, "gb?SYS=WGS32", &e[0], &e[1], &e[2], &e[3]), 1);
    double cx[4] = {kGbX, kGbX + 1280, kGbX + 1280, kGbX}, cy[4] = {kGbY - 1280, kGbY - 1280, kGbY, kGbY};
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i < 4; ++i) {
        toSystem(1003, 1005, cx[i], cy[i]);
        lo = std::min(lo, cx[i]);
        hi = std::max(hi, cx[i]);
    }
    EXPECT_DOUBLE_EQ(e[0], lo);
    EXPECT_DOUBLE_EQ(e[2], hi);
}
