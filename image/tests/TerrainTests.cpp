// Shaded relief, slope, aspect and the hypsometric tint; an agreement check
// against gdaldem on a synthetic elevation grid when the tool is installed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "Qzimage.h"
#include "TerrainKernels.h"

namespace {

using Grid = std::vector<double>;

Grid MakeGrid(int rows, int columns, const std::function<double(int, int)>& z)
{
    Grid g(size_t(rows) * size_t(columns));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) g[size_t(r) * size_t(columns) + size_t(c)] = z(r, c);
    return g;
}

template <class T> std::vector<T> As(const Grid& g)
{
    std::vector<T> out(g.size());
    for (size_t i = 0; i < g.size(); ++i) out[i] = static_cast<T>(g[i]);
    return out;
}

enum class Kernel { Hillshade, Slope, Aspect };

// Runs one kernel through the member of each element type; all four must
// agree on grids whose values every type holds exactly.
std::vector<unsigned char> RunAll(Kernel k, const Grid& g, int rows, int columns, double scale, double alt = 45,
                                  double az = 315)
{
    const size_t n = size_t(rows > 0 ? rows : 0) * size_t(columns > 0 ? columns : 0);
    std::vector<unsigned char> out[4];
    for (auto& o : out) o.assign(n ? n : 1, 77);
    const auto b = As<unsigned char>(g);
    const auto s = As<short>(g);
    const auto i = As<int>(g);
    const auto f = As<float>(g);
    switch (k) {
    case Kernel::Hillshade:
        Qzimage_HillshadingByte(out[0].data(), b.data(), rows, columns, alt, az, scale);
        Qzimage_HillshadingShort(out[1].data(), s.data(), rows, columns, alt, az, scale);
        Qzimage_HillshadingInt(out[2].data(), i.data(), rows, columns, alt, az, scale);
        Qzimage_HillshadingFloat(out[3].data(), f.data(), rows, columns, alt, az, scale);
        break;
    case Kernel::Slope:
        Qzimage_SlopeByte(out[0].data(), b.data(), rows, columns, scale);
        Qzimage_SlopeShort(out[1].data(), s.data(), rows, columns, scale);
        Qzimage_SlopeInt(out[2].data(), i.data(), rows, columns, scale);
        Qzimage_SlopeFloat(out[3].data(), f.data(), rows, columns, scale);
        break;
    case Kernel::Aspect:
        Qzimage_AspectByte(out[0].data(), b.data(), rows, columns, scale);
        Qzimage_AspectShort(out[1].data(), s.data(), rows, columns, scale);
        Qzimage_AspectInt(out[2].data(), i.data(), rows, columns, scale);
        Qzimage_AspectFloat(out[3].data(), f.data(), rows, columns, scale);
        break;
    }
    for (int t = 1; t < 4; ++t) EXPECT_EQ(out[t], out[0]) << "element type " << t;
    return out[0];
}

bool Border(int r, int c, int rows, int columns) { return r == 0 || c == 0 || r == rows - 1 || c == columns - 1; }

TEST(TerrainKernels, ConstantGridAndCornerCells)
{
    const int rows = 5, columns = 6;
    const Grid flat = MakeGrid(rows, columns, [](int, int) { return 37; });
    const auto shade = RunAll(Kernel::Hillshade, flat, rows, columns, 1.0);
    const auto slope = RunAll(Kernel::Slope, flat, rows, columns, 1.0);
    const auto aspect = RunAll(Kernel::Aspect, flat, rows, columns, 1.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const size_t i = size_t(r * columns + c);
            EXPECT_EQ(shade[i], Border(r, c, rows, columns) ? 255 : 180) << r << "," << c;
            EXPECT_EQ(slope[i], 0);
            EXPECT_EQ(aspect[i], 8);
        }
    // Other altitudes: the truncation of 255 sin(alt) + 0.4999999999999.
    for (double alt : {0.0, 30.0, 60.0, 90.0}) {
        const auto s = RunAll(Kernel::Hillshade, flat, rows, columns, 1.0, alt, 0);
        EXPECT_EQ(s[size_t(columns + 1)], int(255 * std::sin(alt * M_PI / 180) + 0.4999999999999)) << alt;
    }
}

TEST(TerrainKernels, NarrowGridsAreAllBorder)
{
    struct Case {
        int rows, columns;
    } cases[] = {{2, 7}, {7, 2}, {1, 1}, {1, 5}, {3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
        const Grid g = MakeGrid(c.rows, c.columns, [](int r, int col) { return r * 7 + col * 3; });
        const size_t n = size_t(c.rows * c.columns);
        EXPECT_EQ(RunAll(Kernel::Hillshade, g, c.rows, c.columns, 1), std::vector<unsigned char>(n, 255));
        EXPECT_EQ(RunAll(Kernel::Slope, g, c.rows, c.columns, 1), std::vector<unsigned char>(n, 0));
        EXPECT_EQ(RunAll(Kernel::Aspect, g, c.rows, c.columns, 1), std::vector<unsigned char>(n, 8));
    }
    // No rows or columns: nothing is written.
    for (auto size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
        unsigned char out[4] = {77, 77, 77, 77};
        const float dem[4] = {1, 2, 3, 4};
        Qzimage_HillshadingFloat(out, dem, size.first, size.second, 45, 315, 1);
        Qzimage_SlopeFloat(out, dem, size.first, size.second, 1);
        Qzimage_AspectFloat(out, dem, size.first, size.second, 1);
        for (unsigned char v : out) EXPECT_EQ(v, 77);
    }
}

TEST(TerrainKernels, AspectOfPlanes)
{
    // The plane falling toward direction a (degrees from +row toward
    // +column) has class a / 45; the rising plane the opposite class.
    const int rows = 6, columns = 6;
    for (int a = 0; a < 360; a += 45) {
        const double ca = std::cos(a * M_PI / 180), sa = std::sin(a * M_PI / 180);
        // Whole numbers, so that every element type holds the same plane.
        const Grid falling =
            MakeGrid(rows, columns, [&](int r, int c) { return std::round(100 - 10 * (ca * r + sa * c)); });
        const auto cls = RunAll(Kernel::Aspect, falling, rows, columns, 1);
        SCOPED_TRACE(a);
        for (int r = 1; r < rows - 1; ++r)
            for (int c = 1; c < columns - 1; ++c) EXPECT_EQ(cls[size_t(r * columns + c)], a / 45);
        // A negative factor turns every direction round.
        const auto turned = RunAll(Kernel::Aspect, falling, rows, columns, -2);
        EXPECT_EQ(turned[size_t(columns + 1)], (a / 45 + 4) % 8);
        // Factor 0 makes every cell flat.
        EXPECT_EQ(RunAll(Kernel::Aspect, falling, rows, columns, 0)[size_t(columns + 1)], 8);
    }
    // The named cases: rising toward +row 4, falling toward +row 0, falling
    // toward +column 2.
    auto centre = [&](const std::function<double(int, int)>& z) {
        return RunAll(Kernel::Aspect, MakeGrid(3, 3, z), 3, 3, 1)[4];
    };
    EXPECT_EQ(centre([](int r, int) { return r; }), 4);
    EXPECT_EQ(centre([](int r, int) { return 10 - r; }), 0);
    EXPECT_EQ(centre([](int, int c) { return 10 - c; }), 2);
}

TEST(TerrainKernels, AspectClassEdges)
{
    struct Case {
        double a;
        int cls;
    } cases[] = {{0, 0},     {22.4999999, 0}, {22.5, 1},  {67.4999, 1}, {67.5, 2},   {112.5, 3},
                 {157.5, 4}, {202.5, 5},      {247.5, 6}, {292.5, 7},   {337.4999, 7}, {337.5, 0},
                 {359.9, 0}, {std::numeric_limits<double>::quiet_NaN(), 8}};
    for (const Case& c : cases) EXPECT_EQ(qzimage::AspectClassOfDegrees(c.a), c.cls) << c.a;
}

TEST(TerrainKernels, SlopeAndLighting)
{
    // Steep: atan(1000) is 89.94 degrees, stored as 89 (heights every
    // element type holds, the factor making the slope).
    const Grid steep = MakeGrid(3, 3, [](int, int c) { return 10.0 * c; });
    EXPECT_EQ(RunAll(Kernel::Slope, steep, 3, 3, 100)[4], 89);
    // The factor carries the vertical scale: a gentle plane steepened.
    const Grid gentle = MakeGrid(3, 3, [](int r, int) { return 2.0 * r; });
    EXPECT_EQ(RunAll(Kernel::Slope, gentle, 3, 3, 1)[4], int(std::atan(2.0) * 180 / M_PI));
    EXPECT_EQ(RunAll(Kernel::Slope, gentle, 3, 3, 10)[4], int(std::atan(20.0) * 180 / M_PI));
    // Azimuth 0 lights faces that fall toward +row, 90 those falling toward
    // +column; the face turned away is darker.
    const Grid towardRow = MakeGrid(3, 3, [](int r, int) { return 10.0 - r; });
    const Grid towardColumn = MakeGrid(3, 3, [](int, int c) { return 10.0 - c; });
    EXPECT_GT(RunAll(Kernel::Hillshade, towardRow, 3, 3, 1, 45, 0)[4],
              RunAll(Kernel::Hillshade, towardRow, 3, 3, 1, 45, 180)[4]);
    EXPECT_GT(RunAll(Kernel::Hillshade, towardColumn, 3, 3, 1, 45, 90)[4],
              RunAll(Kernel::Hillshade, towardColumn, 3, 3, 1, 45, 270)[4]);
    // Lit straight on at 45 degrees: sin(45 + 45) = 1, full light.
    EXPECT_EQ(RunAll(Kernel::Hillshade, towardRow, 3, 3, 1, 45, 0)[4], 255);
    // Turned fully away: below zero, written as 0.
    const Grid cliff = MakeGrid(3, 3, [](int r, int) { return 250.0 - 100 * r; });
    EXPECT_EQ(RunAll(Kernel::Hillshade, cliff, 3, 3, 1, 10, 180)[4], 0);
}

TEST(TerrainKernels, ShadeIsTheSlopeAndFacingLightToTheByte)
{
    // The light of every interior cell against the plain form with the
    // slope and facing angles (Horn's gradient, then sin(alt) cos(slope) +
    // cos(alt) sin(slope) cos(facing - azimuth), rounded as the kernel
    // does), byte for byte: rough ground, cliffs and flats, at many sun
    // positions and vertical factors, including lights that land exactly
    // on whole values (flat cells under a sun at 30 degrees give 128).
    const int rows = 120, columns = 130;
    const Grid dem = MakeGrid(rows, columns, [](int r, int c) {
        if (r < 20) return 7.0;  // flat
        if (r < 40) return 500.0 * (c % 9 < 4);  // cliffs
        return 300 + 80 * std::sin(c / 7.0) * std::cos(r / 11.0) + ((r * 7 + c * 13) % 5) * 0.37;
    });
    const auto f = As<float>(dem);
    std::vector<unsigned char> out(f.size());
    size_t compared = 0;
    for (double alt : {45.0, 30.0, 10.0, 80.0, 0.0, 90.0})
        for (double az : {0.0, 45.0, 135.0, 200.0, 315.0, 359.5})
            for (double z : {1.0, 0.2, 7.0}) {
                Qzimage_HillshadingFloat(out.data(), f.data(), rows, columns, alt, az, z);
                // Degrees to radians as the kernel turns them.
                const double a = alt * 0.005555555555555556 * M_PI, b = az * 0.005555555555555556 * M_PI;
                for (int r = 1; r < rows - 1; ++r)
                    for (int c = 1; c < columns - 1; ++c) {
                        auto at = [&](int rr, int cc) { return double(f[size_t(rr) * columns + size_t(cc)]); };
                        const double right = at(r - 1, c + 1) + 2 * at(r, c + 1) + at(r + 1, c + 1);
                        const double left = at(r - 1, c - 1) + 2 * at(r, c - 1) + at(r + 1, c - 1);
                        const double down = at(r + 1, c - 1) + 2 * at(r + 1, c) + at(r + 1, c + 1);
                        const double up = at(r - 1, c - 1) + 2 * at(r - 1, c) + at(r - 1, c + 1);
                        const double gx = (right - left) * z * 0.125, gy = (down - up) * z * 0.125;
                        const double slope = std::atan(std::sqrt(gx * gx + gy * gy));
                        const double facing = std::atan2(-gx, -gy);
                        const double v = (std::sin(a) * std::cos(slope) +
                                          std::cos(a) * std::sin(slope) * std::cos(facing - b)) *
                                             255.0 +
                                         0.4999999999999;
                        const int want = !(v >= 1.0) ? 0 : v >= 255.0 ? 255 : int(v);
                        ASSERT_EQ(out[size_t(r) * columns + size_t(c)], want)
                            << "alt " << alt << " az " << az << " z " << z << " cell " << r << "," << c;
                        ++compared;
                    }
            }
    EXPECT_GT(compared, size_t(1000000));
}

TEST(TerrainKernels, NotANumberSamples)
{
    std::vector<float> dem(25, 5.0f);
    dem[12] = std::numeric_limits<float>::quiet_NaN();
    dem[6] = std::numeric_limits<float>::infinity();
    std::vector<unsigned char> shade(25), slope(25), aspect(25);
    Qzimage_HillshadingFloat(shade.data(), dem.data(), 5, 5, 45, 315, 1);
    Qzimage_SlopeFloat(slope.data(), dem.data(), 5, 5, 1);
    Qzimage_AspectFloat(aspect.data(), dem.data(), 5, 5, 1);
    // Every interior cell touches a bad sample: defined dark, flat, no class.
    for (int i : {6, 7, 8, 11, 12, 13, 16, 17, 18}) {
        EXPECT_LE(shade[size_t(i)], 255);
        EXPECT_LE(slope[size_t(i)], 90);
        EXPECT_LE(aspect[size_t(i)], 8);
    }
    EXPECT_EQ(shade[18], 0);
    EXPECT_EQ(slope[18], 0);
    EXPECT_EQ(aspect[18], 8);
}

TEST(Hypsometry, TintsFromPaletteAndShade)
{
    // Palette: 0 black, 1 pure red, 2 (0, 128, 255), 3 grey 200.
    std::vector<unsigned char> palette(256 * 4, 0);
    auto set = [&](int i, int r, int g, int b) {
        palette[size_t(i) * 4] = uint8_t(r);
        palette[size_t(i) * 4 + 1] = uint8_t(g);
        palette[size_t(i) * 4 + 2] = uint8_t(b);
        palette[size_t(i) * 4 + 3] = 0xEE;  // not read
    };
    set(1, 255, 0, 0);
    set(2, 0, 128, 255);
    set(3, 200, 200, 200);
    const unsigned char classes[6] = {0, 1, 2, 3, 1, 0};
    const unsigned char shade[6] = {128, 128, 64, 255, 0, 0};
    struct Case {
        double weight;
        unsigned char bgr[18];
    } cases[] = {
        // weight 1: the palette colours themselves (blue, green, red bytes)
        {1.0, {0, 0, 0, 0, 0, 255, 255, 128, 0, 200, 200, 200, 0, 0, 255, 0, 0, 0}},
        // weight 0: hue and saturation kept, value from the shade; black and
        // grey entries have no saturation and become grey
        {0.0, {128, 128, 128, 0, 0, 128, 64, 32, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}},
        // weights outside 0..1 act through the clamp of the value
        {3.0, {0, 0, 0, 0, 0, 255, 255, 128, 0, 90, 90, 90, 0, 0, 255, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        unsigned char out[18 + 3];
        std::fill(std::begin(out), std::end(out), 0xAB);
        // 2 rows of 3 columns: rows 9 bytes apart, not a multiple of 4.
        Qzimage_Ipsometry(out, classes, shade, c.weight, 2, 3, palette.data());
        for (int i = 0; i < 18; ++i) EXPECT_EQ(out[i], c.bgr[i]) << "byte " << i;
        for (int i = 18; i < 21; ++i) EXPECT_EQ(out[i], 0xAB);
    }
    // A blend halfway: V' = 0.5 x 128/255 + 0.5 x 1 for the pure red cell.
    unsigned char out[18];
    Qzimage_Ipsometry(out, classes, shade, 0.5, 2, 3, palette.data());
    EXPECT_EQ(out[5], int(std::floor((0.5 * 128 / 255 + 0.5) * 255 + 0.5)));
    // Nothing written without rows or columns.
    unsigned char untouched[3] = {1, 2, 3};
    Qzimage_Ipsometry(untouched, classes, shade, 0.5, 0, 3, palette.data());
    EXPECT_EQ(untouched[0], 1);
}

// ---- Agreement with gdaldem -------------------------------------------------

bool HaveGdaldem() { return std::system("command -v gdaldem > /dev/null 2>&1") == 0; }

void WriteAsciiGrid(const std::string& file, const std::vector<float>& z, int rows, int columns)
{
    std::ofstream out(file);
    out << "ncols " << columns << "\nnrows " << rows << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    char text[64];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            std::snprintf(text, sizeof text, "%.9g ", double(z[size_t(r * columns + c)]));
            out << text;
        }
        out << "\n";
    }
}

std::vector<double> ReadAsciiGrid(const std::string& file, int rows, int columns)
{
    std::ifstream in(file);
    std::string key;
    double value = 0;
    std::vector<double> grid;
    // Header lines are a key and a value; the data follow.
    while (in >> key) {
        if (!key.empty() && (std::isdigit(static_cast<unsigned char>(key[0])) || key[0] == '-')) {
            grid.push_back(std::stod(key));
            break;
        }
        in >> value;
    }
    while (in >> value) grid.push_back(value);
    EXPECT_EQ(grid.size(), size_t(rows) * size_t(columns));
    return grid;
}

std::vector<double> RunGdaldem(const qzimage::test::TempFolder& folder, const std::string& what,
                               const std::string& options, int rows, int columns)
{
    const std::string in = folder.File("dem.asc"), out = folder.File(what + ".asc");
    const std::string command =
        "gdaldem " + what + " '" + in + "' '" + out + "' -of AAIGrid -q " + options + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadAsciiGrid(out, rows, columns);
}

TEST(TerrainKernels, AgreeWithGdaldem)
{
    if (!HaveGdaldem()) GTEST_SKIP() << "gdaldem is not installed";
    const int rows = 61, columns = 73;
    const double k = 1.7;
    // Hills and a tilt, in single precision as the tool reads them. Row 0 is
    // the first (northern) line of the file.
    std::vector<float> dem(size_t(rows * columns));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            dem[size_t(r * columns + c)] = float(40 * std::sin(c / 6.3) * std::cos(r / 8.7) + 0.9 * c - 0.35 * r +
                                                 3 * std::sin(r * c / 17.0));
    qzimage::test::TempFolder folder;
    WriteAsciiGrid(folder.File("dem.asc"), dem, rows, columns);
    const std::string z = "-z " + std::to_string(k);

    std::vector<unsigned char> slope(dem.size()), aspect(dem.size()), shade(dem.size());
    Qzimage_SlopeFloat(slope.data(), dem.data(), rows, columns, k);
    Qzimage_AspectFloat(aspect.data(), dem.data(), rows, columns, k);
    // The slope tool takes the vertical scale as a horizontal-to-vertical
    // ratio (a divisor of the gradient).
    char scale[64];
    std::snprintf(scale, sizeof scale, "-s %.17g", 1.0 / k);
    const std::vector<double> gSlope = RunGdaldem(folder, "slope", scale, rows, columns);
    const std::vector<double> gAspect = RunGdaldem(folder, "aspect", "", rows, columns);
    ASSERT_EQ(gSlope.size(), dem.size());
    ASSERT_EQ(gAspect.size(), dem.size());
    // The tool computes in single precision: values this close to a whole
    // degree or a class edge may fall either way.
    const double margin = 1e-3;
    int compared = 0;
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < columns - 1; ++c) {
            const size_t i = size_t(r * columns + c);
            const double s = gSlope[i];
            if (std::fabs(s - std::round(s)) > margin) {
                EXPECT_EQ(slope[i], int(s)) << r << "," << c << " gdaldem " << s;
                ++compared;
            }
            if (gAspect[i] >= 0) {
                const double a = std::fmod(180.0 - gAspect[i] + 720.0, 360.0);
                const double edge = std::fmod(a - 22.5 + 360.0, 45.0);
                if (edge > margin && edge < 45 - margin) {
                    EXPECT_EQ(aspect[i], qzimage::AspectClassOfDegrees(a)) << r << "," << c << " gdaldem " << a;
                }
            }
        }
    EXPECT_GT(compared, (rows - 2) * (columns - 2) * 9 / 10);

    for (double az : {315.0, 0.0, 90.0, 200.0}) {
        for (double alt : {45.0, 20.0}) {
            SCOPED_TRACE("azimuth " + std::to_string(az) + " altitude " + std::to_string(alt));
            Qzimage_HillshadingFloat(shade.data(), dem.data(), rows, columns, alt, az, k);
            const double gAz = std::fmod(180.0 - az + 360.0, 360.0);
            const std::vector<double> g = RunGdaldem(
                folder, "hillshade", z + " -az " + std::to_string(gAz) + " -alt " + std::to_string(alt), rows, columns);
            ASSERT_EQ(g.size(), dem.size());
            for (int r = 1; r < rows - 1; ++r)
                for (int c = 1; c < columns - 1; ++c) {
                    const size_t i = size_t(r * columns + c);
                    // The tool writes 1..255 (0 is its no-data value).
                    const double expected = g[i] >= 1 ? 255.0 * (g[i] - 1) / 254.0 : 0.0;
                    EXPECT_NEAR(shade[i], expected, 1.0) << r << "," << c;
                }
        }
    }
}

}  // namespace
