// Raster products of a model: agreement with gdaldem on a 1,000 x 1,000
// grid, the grid and world file of a partial-cell extent, clip masks,
// progress, legends, visibility and the refusals of bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "AdvanceNotifier.h"
#include "CalculatorTestSupport.h"
#include "Qzimage.h"
#include "Qztin2ResourceState.h"
#include "TinCalculator.h"
#include "TinTestSupport.h"

namespace {

using namespace calctest;
using tintest::TestFolder;

// Hills and a tilt, smooth enough that the 3 x 3 gradients are well defined.
double Hills(double x, double y)
{
    // The steepest part is the first wave, at most 60 / 130 = 0.46 in x, and the shortest wave
    // repeats after 2 * pi * 37 = 232 units of x + 2y. Against cells of 2 units the surface is
    // nearly plane within one 3 x 3 window.
    return 300.0 + 60.0 * std::sin(x / 130.0) * std::cos(y / 170.0) + 0.08 * x - 0.05 * y +
           6.0 * std::sin((x + 2 * y) / 37.0);
}

// Owns the image handle from construction to the end of the scope. Keep an Image where it was
// built: a copy would hold the same handle, and both destructors would delete it.
struct Image {
    QzimageHandle h = Qzimage_New();
    // EXPECT rather than ASSERT, because an ASSERT returns from the function and cannot be used in
    // a constructor. After a failed read the test goes on, so callers check the width and height
    // with ASSERT before looping where the size matters.
    explicit Image(const fs::path& file) { EXPECT_TRUE(Qzimage_Read(h, file.c_str(), -1)) << file; }
    ~Image() { Qzimage_Delete(h); }
    int Width() const { return Qzimage_GetWidth(h); }
    int Height() const { return Qzimage_GetHeight(h); }
    // y counts rows from the bottom.
    int Index(int x, int y) const { return Qzimage_GetIndex(h, x, y); }
    // Packs the pixel with red in the low byte, green in the next and blue in the third, the
    // layout of the colour arrays passed to the calculator: 0x0000FF is pure red and 0xFFFFFF is
    // white.
    unsigned Rgb(int x, int y) const
    {
        unsigned char r = 0, g = 0, b = 0;
        Qzimage_GetRGB(h, x, y, &r, &g, &b);
        return static_cast<unsigned>(r) | (static_cast<unsigned>(g) << 8) | (static_cast<unsigned>(b) << 16);
    }
};

// Returns the lines of a world file: [0] is the pixel width, [3] the negative pixel height, [4]
// and [5] the centre of the upper-left pixel. A file that cannot be opened gives an empty vector,
// so callers assert a size of 6 before indexing.
std::vector<std::string> WorldFile(const fs::path& tfw)
{
    std::ifstream in(tfw);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Throws std::invalid_argument on text that does not start with a number, which gtest reports as a
// failure of the running test.
double Number(const std::string& s) { return std::stod(s); }

// The gdalinfo origin line "Origin = (x,y)".
bool GdalOrigin(const fs::path& file, double* x, double* y)
{
    // The single quotes keep a path with spaces as one shell argument. Messages on stderr are
    // dropped, so a file gdalinfo cannot read shows up as a missing origin line.
    const std::string out = RunOutput("gdalinfo '" + file.string() + "' 2>/dev/null");
    const size_t at = out.find("Origin = (");
    if (at == std::string::npos) return false;
    // Both coordinates must be read: a line cut short after the first one counts as no origin,
    // although x has then been written already.
    return std::sscanf(out.c_str() + at, "Origin = (%lf,%lf)", x, y) == 2;
}

// ---- agreement with gdaldem ----------------------------------------------

TEST(CalculatorRaster, SlopeAspectAndShadeAgreeWithGdaldem)
{
    if (!HaveTool("gdaldem") || !HaveTool("gdalinfo")) GTEST_SKIP() << "gdal-bin is not installed";
    const fs::path folder = TestFolder();
    // 1,000 x 1,000 grid cells of side 2 in 4 x 4 elements.
    GridModelSpec spec;
    // With 4 x 250 grid squares of side 2 on each axis the model spans 2,000 units, which at a
    // cell size of 2 gives exactly the n = 1,000 cells a side used below and leaves no partial
    // cells.
    spec.x0 = 5000.0, spec.y0 = 8000.0, spec.spacing = 2.0, spec.cellsPerElement = 250;
    spec.elementsX = spec.elementsY = 4;
    const fs::path ini = MakeGridModel(folder, "dtm", spec, Hills);
    CTinMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));

    const double c = 2.0;
    const int n = 1000;
    // The same cell-centre heights the products sample, north first.
    std::vector<float> northFirst(static_cast<size_t>(n) * n);
    // r counts rows from the south, as the products do, while a GeoTIFF stores the north row
    // first. Row r therefore goes to n - 1 - r: r = 0 fills the last row, 999.
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < n; ++k) {
            double z = 0;
            mesh.TinEvaluate(MESH_TIN, spec.x0 + (k + 0.5) * c, spec.y0 + (r + 0.5) * c, &z);
            northFirst[static_cast<size_t>(n - 1 - r) * n + k] = static_cast<float>(z);
        }
    const fs::path dem = folder / "dem.tif";
    // The origin handed over is the outer upper-left corner of the grid, here (5000, 8000 + 1000 *
    // 2) = (5000, 10000), not the centre of a pixel.
    WriteGeoTiff(dem, northFirst, n, n, spec.x0, spec.y0 + n * c, c);

    CTinCalculator calc;
    // The light differs from gdaldem's own defaults of altitude 45 and azimuth 315, so a product
    // that ignored or swapped the two angles would not match the reference.
    const double stretch = 2.0, altitude = 40.0, azimuth = 300.0;
    // The comparison with gdaldem looks at palette indices, so these colours do not affect it.
    // Entries 0 to 7 belong to the eight compass sectors and entry 8 to flat or masked cells.
    unsigned long colours[9] = {0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF, 0x800080,
                                0xC0C0C0};
    // With 1 / c as the fourth argument the products are expected to match gdaldem run without
    // vertical exaggeration. The calls are asserted because the images they write are opened
    // further down.
    ASSERT_EQ(calc.CalculateSlope(mesh, MESH_TIN, c, 1.0 / c, 0, stretch, nullptr, (folder / "slope.tif").c_str()), 1);
    ASSERT_EQ(calc.CalculateAspect(mesh, MESH_TIN, c, 1.0 / c, 0, colours, nullptr, (folder / "aspect.tif").c_str()), 1);
    ASSERT_EQ(calc.CalculateHillshading(mesh, MESH_TIN, c, 1.0 / c, 0, stretch, altitude, azimuth, nullptr,
                                        (folder / "shade.tif").c_str()),
              1);

    // Runs one gdaldem mode, whose name also serves as the name of the output file, and reads the
    // text grid back north first. The exit status is tested with EXPECT because a lambda that
    // returns a vector cannot hold an ASSERT.
    auto gdaldem = [&](const std::string& what, const std::string& options) {
        const fs::path out = folder / (what + ".asc");
        const std::string command = "gdaldem " + what + " '" + dem.string() + "' '" + out.string() +
                                    "' -of AAIGrid -q " + options + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadAsciiGrid(out, n, n);
    };
    const std::vector<double> gSlope = gdaldem("slope", "");
    const std::vector<double> gAspect = gdaldem("aspect", "");
    char shadeOptions[128];
    // %.17g writes a double with enough digits to be read back unchanged, so the tool works with
    // the same angles as the product.
    std::snprintf(shadeOptions, sizeof shadeOptions, "-z 1 -az %.17g -alt %.17g", azimuth, altitude);
    const std::vector<double> gShade = gdaldem("hillshade", shadeOptions);
    // The loops below index the slope grid up to n * n - 1, so a tool that failed or wrote another
    // size must stop the test here.
    ASSERT_EQ(gSlope.size(), northFirst.size());

    // gdaldem's grids as south-first bytes with our border values, then the
    // products' own stretch.
    auto southFirst = [&](const std::vector<double>& g, auto toByte, unsigned char border) {
        // The outermost rows and columns have no full 3 x 3 window. They keep the border value,
        // and the loops run from 1 to n - 2, so the tool's values there are never read. Row 1 from
        // the south is taken from row 998 of the tool's grid.
        std::vector<unsigned char> out(static_cast<size_t>(n) * n, border);
        for (int r = 1; r < n - 1; ++r)
            for (int k = 1; k < n - 1; ++k) out[static_cast<size_t>(r) * n + k] = toByte(g[static_cast<size_t>(n - 1 - r) * n + k]);
        return out;
    };
    // Takes the whole image, border included, with the factor that was passed to the products. The
    // border bytes are part of the input of the stretch, so they must be the ones the products
    // use: 0 for slope and 255 for shade.
    auto stretched = [&](const std::vector<unsigned char>& bytes) {
        std::vector<unsigned char> out(bytes.size());
        Qzimage_LinearStretchByte(out.data(), bytes.data(), n, n, stretch);
        return out;
    };
    // The slope in degrees is truncated to a byte before the stretch, so 45.7 becomes 45. Rounding
    // here instead would shift many cells by one level before the stretch enlarges the difference.
    const auto refSlope = stretched(southFirst(gSlope, [](double s) { return static_cast<unsigned char>(s); }, 0));
    // gdaldem writes shades from 1 to 255 and keeps 0 for no data, while the product uses 0 to
    // 255. The conversion maps 1 to 0, 128 to 255 * 127 / 254 = 127.5 and so to 128, and 255 to
    // 255. Anything below 1 becomes 0.
    const auto refShade = stretched(southFirst(
        gShade, [](double g) { return static_cast<unsigned char>(g >= 1 ? std::lround(255.0 * (g - 1) / 254.0) : 0); },
        255));

    Image slope(folder / "slope.tif"), aspect(folder / "aspect.tif"), shade(folder / "shade.tif");
    ASSERT_EQ(slope.Width(), n);
    ASSERT_EQ(slope.Height(), n);
    // Slope and shade cells are counted and judged as a share at the end, since single cells may
    // differ by rounding before the stretch. Aspect cells are checked one by one.
    long inner = 0, slopeClose = 0, shadeClose = 0, aspectCompared = 0;
    for (int r = 1; r < n - 1; ++r)
        for (int k = 1; k < n - 1; ++k) {
            ++inner;
            // Index of the cell in the south-first references. The raw aspect grid is still north
            // first, which is why it is read with the row flipped a few lines below.
            const size_t i = static_cast<size_t>(r) * n + k;
            if (std::abs(slope.Index(k, r) - refSlope[i]) <= 2) ++slopeClose;
            if (std::abs(shade.Index(k, r) - refShade[i]) <= 2) ++shadeClose;
            const double a = gAspect[static_cast<size_t>(n - 1 - r) * n + k];
            if (a < 0) continue;  // flat for the tool
            // How far the bearing lies past the last sector edge; the edges are at 22.5, 67.5 and
            // so on. For a = 22.505 it is 0.005 and for a = 67.495 it is 44.995, and both are
            // skipped. Adding 360 keeps the argument positive, as fmod keeps the sign of its first
            // operand.
            const double edge = std::fmod(a - 22.5 + 360.0, 45.0);
            // The tool computes in single precision: bearings this close to a
            // sector edge may fall either way.
            if (edge < 0.01 || edge > 45 - 0.01) continue;
            // Sectors are 45 degrees wide and centred on the compass points, clockwise from north.
            // A bearing of 350 gives fmod(372.5, 360) = 12.5 and sector 0, the same as 10 degrees;
            // 90 gives 112.5 / 45 = 2.5 and sector 2.
            const int expected = static_cast<int>(std::fmod(a + 22.5, 360.0) / 45.0);
            ++aspectCompared;
            EXPECT_EQ(aspect.Index(k, r), expected) << "cell " << r << "," << k << " gdaldem " << a;
        }
    // The inner cells number 998 * 998 = 996,004, so at least 986,043 must be close, which leaves
    // room for 9,961 that are not.
    EXPECT_GE(slopeClose, inner * 99 / 100) << "slope cells within 2 grey levels";
    EXPECT_GE(shadeClose, inner * 99 / 100) << "shade cells within 2 grey levels";
    // Guards the aspect check itself: if flat cells or sector edges made the loop skip a tenth of
    // the grid or more, passing would prove little.
    EXPECT_GT(aspectCompared, inner * 9 / 10);

    // gdalinfo reads our world files as the GeoTIFF's grid: the world file
    // holds the centre of the first pixel, so GDAL's origin is the grid's.
    double gx = 0, gy = 0, ox = 0, oy = 0;
    // The GeoTIFF made by the test is the yardstick: its origin is first checked against the
    // model, then the three products are held to it.
    ASSERT_TRUE(GdalOrigin(dem, &gx, &gy));
    EXPECT_EQ(gx, spec.x0);
    EXPECT_EQ(gy, spec.y0 + n * c);
    for (const char* product : {"slope.tif", "aspect.tif", "shade.tif"}) {
        ASSERT_TRUE(GdalOrigin(folder / product, &ox, &oy)) << product;
        // Compared to within a few units in the last place, since the corner has to be worked back
        // from the pixel centre in the world file by half a cell.
        EXPECT_DOUBLE_EQ(ox, gx) << product;
        EXPECT_DOUBLE_EQ(oy, gy) << product;
        const auto world = WorldFile(folder / (fs::path(product).stem().string() + ".tfw"));
        ASSERT_EQ(world.size(), 6u);
        // Half a cell inside the corner (5000, 10000), so the file must hold 5001 and 9999.
        EXPECT_EQ(Number(world[4]), gx + c / 2);
        EXPECT_EQ(Number(world[5]), gy - c / 2);
    }
}

// The search remembers its last triangle: heights through it agree with
// a fresh search everywhere, on shared edges and vertices too.
TEST(CalculatorRaster, SamplingThroughTheLastTriangleGivesTheSameHeights)
{
    const fs::path folder = TestFolder();
    GridModelSpec spec;
    // Elements of 20 * 2 = 40 units, three across and two up, cover 120 x 80 units, the limits of
    // the two loops below.
    spec.x0 = 50, spec.y0 = 70, spec.spacing = 2.0, spec.cellsPerElement = 20;
    spec.elementsX = 3, spec.elementsY = 2;
    const fs::path ini = MakeGridModel(folder, "dtm", spec, Hills);
    CTinMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    int compared = 0;
    // Steps up to 2 are exact in binary and divide the node spacing, so many samples fall
    // precisely on nodes and edges. A step of 3 passes over whole grid squares between neighbours,
    // and the start of each row jumps back across the model.
    for (double cell : {0.25, 0.5, 1.0, 2.0, 3.0}) {
        for (double y = spec.y0; y <= spec.y0 + 80; y += cell)
            for (double x = spec.x0; x <= spec.x0 + 120; x += cell) {
                double z = 0;
                const BOOL found = mesh.TinEvaluate(MESH_TIN, x, y, &z);
                CTriangle3D fresh;
                // A point the fresh search does not find has no reference and is left out. The
                // count at the end makes sure this does not empty the test.
                if (!mesh.GetSearch().LowLevelSearch(MESH_TIN, x, y, fresh)) continue;
                ASSERT_TRUE(found);
                // On a shared edge or vertex the two searches may answer with different triangles.
                // Their planes meet there, so the heights still agree up to rounding.
                ASSERT_NEAR(z, fresh.Evaluate(x, y), 1e-9) << x << "," << y << " cell " << cell;
                ++compared;
            }
    }
    // The step of 0.25 alone gives 481 * 321 = 154,401 points.
    EXPECT_GT(compared, 100000);
}

// A model of uneven triangles: the grid nodes inside each element moved
// by up to 0.15 of the spacing (no triangle turns over), the diagonal of
// each cell picked at random, and the element at (1, 1) left out.
fs::path UnevenModel(const fs::path& folder, double x0, double y0, double spacing, int n, int columns, int rows)
{
    // The element files end up in a folder named after the ini file, "uneven", from which the
    // border test loads them again.
    const fs::path ini = folder / "uneven.ini";
    tintest::ModelWriter writer(ini, spacing * n, 0.001);
    // The fixed seed gives the same model on every run, so a failing cell can be found again. A
    // change in the number or order of the next() calls changes every triangle drawn after it.
    unsigned seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator on unsigned arithmetic, where overflow wraps by
        // definition. The result uses bits 8 to 23, because the lowest bits of such a generator
        // repeat after very short cycles. It lies in [0, 1], both ends included.
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) & 0xFFFF) / 65535.0;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            if (c == 1 && r == 1) continue;
            CPoint3DArray points;
            CTriangleArray triangles;
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    double x = x0 + (c * n + i) * spacing, y = y0 + (r * n + j) * spacing;
                    // Nodes on the sides of the element stay where they are. The neighbour builds
                    // the same side from its own points, and moving them here would open gaps or
                    // overlaps between elements.
                    if (i > 0 && i < n && j > 0 && j < n) {
                        x += (next() - 0.5) * 0.3 * spacing;
                        y += (next() - 0.5) * 0.3 * spacing;
                    }
                    // The height is taken at the moved position, so the vertex still lies on the
                    // Hills surface.
                    points.Add(CPoint3D(x, y, Hills(x, y)));
                }
            // Points were added row by row with n + 1 nodes in a row. For n = 16, id(0, 1) is 17,
            // the first node of the second row.
            auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // Either diagonal splits the cell into two triangles that cover it completely,
                    // and all four variants list their vertices counter-clockwise.
                    if (next() < 0.5) {
                        triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
                        triangles.Add(CTriangle(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
                    } else {
                        triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i, j + 1)));
                        triangles.Add(CTriangle(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)));
                    }
                }
            CTinBuilder builder;
            EXPECT_TRUE(builder.Load(points, &triangles, 0.001));
            // The writer takes the column before the row. The builder is new for each element, so
            // nothing carries over from the one before.
            EXPECT_TRUE(writer.Add(static_cast<unsigned>(c), static_cast<unsigned>(r), builder, x0, y0));
        }
    EXPECT_TRUE(writer.Finish());
    return ini;
}

// The grid sampling scans triangles into cells; every cell must hold what
// a point search at its centre answers, to within the rounding of the
// heights to floats, on grids finer and coarser than the triangles and laid
// off the nodes; 0 off the model and in the missing element once the centre
// lies farther than the model's tolerance from the mesh (where the search's
// retries would lend it the plane of a triangle nearby).
TEST(CalculatorRaster, GridSamplingAgreesWithThePointSearchAtEveryCell)
{
    const fs::path folder = TestFolder();
    const double x0 = 1000, y0 = 2000, spacing = 2.0;
    const int n = 16, columns = 3, rows = 3;
    const fs::path ini = UnevenModel(folder, x0, y0, spacing, n, columns, rows);
    CTinMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    // xmin and ymin are the lower-left corner of the grid, not the first centre. With x0 - 1 and a
    // cell of 2, centre k is x0 - 1 + (k + 0.5) * 2 = x0 + 2k, which is exactly a node column.
    struct Grid {
        double xmin, ymin, cell;
    } grids[] = {
        {x0, y0, 2.0},                // centres between the nodes
        {x0 - 1.0, y0 - 1.0, 2.0},    // centres on the nodes and element sides
        {x0 - 7.3, y0 + 3.1, 0.37},   // finer than the triangles, reaching off the model
        {x0 + 0.2, y0 - 5.0, 5.5},    // coarser than the triangles
    };
    for (const Grid& g : grids) {
        SCOPED_TRACE(g.cell);
        const double extent = n * spacing * columns + 10.0;
        // The extent is 16 * 2 * 3 + 10 = 106 units, so the four grids have 53, 53, 286 and 19
        // cells a side. The 10 extra units let the grids reach past the model.
        const int size = static_cast<int>(extent / g.cell);
        // Filled with -1, which is neither a height of this model nor the 0 expected off it, so a
        // cell the sampling leaves unwritten fails the comparison.
        std::vector<float> scanned(static_cast<size_t>(size) * size, -1.0f);
        CTinCalculator::SampleHeights(mesh, MESH_TIN, g.xmin, g.ymin, g.cell, size, size, scanned.data());
        int off = 0, on = 0;
        for (int r = 0; r < size; ++r)
            for (int k = 0; k < size; ++k) {
                double z = 0;
                const double cx = g.xmin + (k + 0.5) * g.cell, cy = g.ymin + (r + 0.5) * g.cell;
                // No triangle at the point means an expected height of 0, the value the sampling
                // has to leave off the model.
                if (!mesh.TinEvaluate(MESH_TIN, cx, cy, &z)) z = 0;
                // The mesh covers the square of 3 x 3 elements but the middle one.
                const double side = n * spacing;
                // Distance by which v lies beyond the interval, and 0 inside it. Combined with
                // hypot it gives the true distance to the square, also past its corners.
                auto outside = [](double v, double lo, double hi) { return std::max({lo - v, v - hi, 0.0}); };
                const double offSquare = std::hypot(outside(cx, x0, x0 + 3 * side), outside(cy, y0, y0 + 3 * side));
                // The least distance to the four sides of the hole, positive only inside it. The
                // hole runs from (1032, 2032) to (1064, 2064), so the point (1040, 2048) gives
                // min(8, 24, 16, 16) = 8.
                const double intoHole = std::min({cx - (x0 + side), x0 + 2 * side - cx, cy - (y0 + side), y0 + 2 * side - cy});
                // Within 0.001 of the mesh the answer of the search stands, since the sampling may
                // meet the same tolerance there. Farther out the expected value is forced to 0.
                if (offSquare > 0.001 || intoHole > 0.001) z = 0;
                const float expected = static_cast<float>(z);
                const float got = scanned[static_cast<size_t>(r) * size + k];
                // The allowance grows with the height: at 300 it is 0.0003, while floats of that
                // size are about 0.00003 apart. Near 0 it stays at 1e-6.
                ASSERT_NEAR(got, expected, 1e-6 * std::max(1.0, std::fabs(z))) << "cell " << k << "," << r;
                (z == 0 ? off : on) += 1;
            }
        // Both the model and what lies off it were sampled.
        EXPECT_GT(on, size * size / 2);
        // Heights of this model are far above 0, so z == 0 can stand for a cell off the mesh. More
        // than one row's worth of them is required.
        EXPECT_GT(off, size);
    }
}

// The borders of an element search across only the edges no second
// triangle of the element shares; the result must be what a search across
// every edge finds, here beside the missing element and on the outline.
TEST(CalculatorRaster, BordersSearchedAtTheOutlineEdgesAreThoseOfEveryEdge)
{
    const fs::path folder = TestFolder();
    const double x0 = 1000, y0 = 2000, spacing = 2.0;
    const int n = 16;
    const fs::path ini = UnevenModel(folder, x0, y0, spacing, n, 3, 3);
    CTinMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    CTinSearch& search = mesh.GetSearch();
    // The first two elements share a side with the missing one at (1, 1). The third meets it at a
    // corner only and lies at the corner of the model, so its border comes from the outline.
    for (const char* element : {"El_0_1.tin", "El_1_0.tin", "El_2_2.tin"}) {
        SCOPED_TRACE(element);
        CTinBuilder b;
        ASSERT_EQ(b.Load((folder / "uneven" / element).c_str()), 1);
        // The search spans the whole model. Sides shared with a neighbouring element therefore
        // find a triangle across them and are no border, although they are the outline of this
        // element.
        ASSERT_EQ(b.BordersCalculate(&search, MESH_TIN), 1);
        double length = 0;
        // Adds up the lengths of all border polylines. Only the total is compared, so the number
        // of lines, their direction and their starting points do not matter. A line with fewer
        // than two points adds nothing.
        for (const CTinLine& l : b.GetBorders())
            for (int k = 0; k + 1 < l.m_X.GetSize(); ++k) length += std::hypot(l.m_X[k + 1] - l.m_X[k], l.m_Y[k + 1] - l.m_Y[k]);
        // Every edge searched on both sides; on the side away from its
        // third vertex an answer with the edge's own triangle (the search's
        // tolerance reaching back over the edge) means nothing lies there.
        CPoint3DArray points;
        CTriangleArray triangles;
        ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles((folder / "uneven" / element).c_str(), points, triangles));
        double expected = 0, facingTheGap = 0;
        // The step from the middle of an edge to either side. It has to be well above the
        // tolerance, or the search could answer from across the edge, and small against triangles
        // of about 2 units, so that it lands in the direct neighbour.
        const double e = 0.1;  // 100 x the model tolerance
        for (const CTriangle& t : triangles) {
            const uint32_t v[3] = {t.i0, t.i1, t.i2};
            // An edge inside the element is visited twice, once from each triangle, but finds a
            // triangle on both sides and adds nothing. An outline edge belongs to one triangle and
            // is counted once.
            for (int k = 0; k < 3; ++k) {
                const CPoint3D& a = points[static_cast<int>(v[k])];
                const CPoint3D& c = points[static_cast<int>(v[(k + 1) % 3])];
                const CPoint3D& o = points[static_cast<int>(v[(k + 2) % 3])];
                // The middle of the edge and its direction. With direction (cos, sin) the left
                // normal is (-sin, cos), which gives the signs used in the two searches below.
                const double mx = (a.x + c.x) / 2, my = (a.y + c.y) / 2, th = std::atan2(c.y - a.y, c.x - a.x);
                // The sign of the cross product tells on which side the third vertex lies. For a =
                // (0, 0), c = (2, 0), o = (0, 2) it is +4: the vertex is on the left, so the right
                // side is the one away from the triangle.
                const bool leftIsAway = (c.x - a.x) * (o.y - a.y) - (c.y - a.y) * (o.x - a.x) < 0;
                // Whether the triangle found is the one being examined. Vertices are matched by x
                // and y in any order, since the search need not return them in the order of the
                // element file.
                auto own = [&](const CTriangle3D& f) {
                    auto is = [&](const CPoint3D& p) {
                        return (p.x == a.x && p.y == a.y) || (p.x == c.x && p.y == c.y) || (p.x == o.x && p.y == o.y);
                    };
                    return is(f.P0) && is(f.P1) && is(f.P2);
                };
                CTriangle3D found;
                // own(found) is reached only after the search has succeeded, so it does not look
                // at a triangle left over from an earlier search. On the side of the third vertex
                // the triangle itself is a valid answer.
                const bool left = search.Search(MESH_TIN, mx - e * std::sin(th), my + e * std::cos(th), found) &&
                                  !(leftIsAway && own(found));
                const bool right = search.Search(MESH_TIN, mx + e * std::sin(th), my - e * std::cos(th), found) &&
                                   !(!leftIsAway && own(found));
                // A side without a neighbour makes the edge a border, and its whole length counts,
                // as it was tested at its middle.
                if (!left || !right) {
                    expected += std::hypot(c.x - a.x, c.y - a.y);
                    // Sides towards the missing middle element.
                    const double lo = n * spacing, hi = 2 * n * spacing;
                    const double ax = a.x - x0, ay = a.y - y0, cx = c.x - x0, cy = c.y - y0;
                    const bool vertical =
                        ax == cx && (ax == lo || ax == hi) && std::min(ay, cy) >= lo && std::max(ay, cy) <= hi;
                    const bool horizontal =
                        ay == cy && (ay == lo || ay == hi) && std::min(ax, cx) >= lo && std::max(ax, cx) <= hi;
                    if (vertical || horizontal) facingTheGap += std::hypot(c.x - a.x, c.y - a.y);
                }
            }
        }
        // The element beside the missing one is bordered along the whole
        // side they would share.
        if (std::string(element) == "El_0_1") {
            EXPECT_NEAR(facingTheGap, n * spacing, 1e-9);
        }
        // Without this, an empty border compared with an empty expectation would pass.
        EXPECT_GT(expected, 0.0);
        EXPECT_NEAR(length, expected, 1e-6);
    }
}

// ---- grid and georeference ------------------------------------------------

// One element with four corners on a plane: the model extent is exactly
// the element's.
fs::path PlaneModel(const fs::path& folder, const char* name, double x0, double y0, double x1, double y1,
                    const HeightFn& f)
{
    const fs::path ini = folder / (std::string(name) + ".ini");
    // The element side is the longer of the two extents, 1000.5 for the 1000.5 x 700.3 model
    // below, so that one element holds the whole rectangle.
    tintest::ModelWriter writer(ini, std::max(x1 - x0, y1 - y0), 0.001);
    CPoint3DArray points;
    // Corners counter-clockwise from the lower left; both triangles share the diagonal from the
    // first to the third. The function is read at these four points alone, so the model follows f
    // everywhere only if f is a plane.
    points.Add(CPoint3D(x0, y0, f(x0, y0)));
    points.Add(CPoint3D(x1, y0, f(x1, y0)));
    points.Add(CPoint3D(x1, y1, f(x1, y1)));
    points.Add(CPoint3D(x0, y1, f(x0, y1)));
    CTriangleArray triangles;
    triangles.Add(CTriangle(0, 1, 2));
    triangles.Add(CTriangle(0, 2, 3));
    CTinBuilder builder;
    EXPECT_TRUE(builder.Load(points, &triangles, 0.001));
    EXPECT_TRUE(writer.Add(0, 0, builder, x0, y0));
    EXPECT_TRUE(writer.Finish());
    return ini;
}

TEST(CalculatorRaster, PartialCellsAreDroppedAndTheCornerFollowsTheWholeCells)
{
    const fs::path folder = TestFolder();
    const double x0 = 400.0, y0 = 900.0;
    // At a cell size of 1 this extent holds 1,000 whole columns with half a unit left over and 700
    // whole rows with 0.3 left over. The image must lose both remainders.
    const fs::path ini = PlaneModel(folder, "dtm", x0, y0, x0 + 1000.5, y0 + 700.3,
                                    [](double x, double y) { return 0.01 * x + 0.02 * y; });
    CTinMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    CTinCalculator calc;
    const fs::path out = folder / "dtm.tif";
    ASSERT_EQ(calc.CalculateDTM(mesh, MESH_TIN, 1.0, 2.0, nullptr, out.c_str()), 1);
    Image image(out);
    EXPECT_EQ(image.Width(), 1000);
    EXPECT_EQ(image.Height(), 700);
    const auto world = WorldFile(folder / "dtm.tfw");
    ASSERT_EQ(world.size(), 6u);
    // The pixel height is negative because image rows run from north to south while y grows to the
    // north.
    EXPECT_EQ(Number(world[0]), 1.0);
    EXPECT_EQ(Number(world[3]), -1.0);
    // The centre of the upper-left pixel, half a cell inside the corner.
    EXPECT_EQ(Number(world[4]), x0 + 0.5);
    // The grid is anchored at the lower-left corner, so the dropped strip is at the top: the upper
    // edge is 900 + 700 = 1600 rather than 1600.3, and the first pixel centre lies at 1599.5.
    EXPECT_EQ(Number(world[5]), y0 + 700.0 - 0.5);
    // North up: the plane rises to the north-east, so the top-right pixel is
    // the brightest and the bottom-left the darkest.
    EXPECT_GT(image.Index(999, 699), image.Index(0, 0));

    // Visibility lays the same grid: its world file has the same corner.
    const fs::path vis = folder / "vis.tif";
    ASSERT_EQ(calc.CalculateVisibility(mesh, MESH_TIN, x0 + 500, y0 + 300, 2.0, 1e9, 1.0, vis.c_str()), 1);
    const auto visWorld = WorldFile(folder / "vis.tfw");
    ASSERT_EQ(visWorld.size(), 6u);
    EXPECT_EQ(Number(visWorld[4]), x0 + 0.5);
    EXPECT_EQ(Number(visWorld[5]), y0 + 700.0 - 0.5);
}

// ---- clip masks -------------------------------------------------------------

struct ClipFixture {
    // An ordinary struct and not a gtest fixture: each test creates one and calls SetUp itself
    // before using any member. open is declared after mesh and so is destroyed first, while the
    // mesh it was opened on still exists.
    fs::path folder, ini;
    CTinMesh mesh;
    OpenModel open;
    std::string triangle, points, disjoint;
    static constexpr double kX0 = 0, kY0 = 0, kSize = 100;

    void SetUp()
    {
        folder = TestFolder();
        GridModelSpec spec;
        spec.cellsPerElement = 50;
        spec.elementsX = spec.elementsY = 2;
        // The ground rises to the east and north apart from a small wave in x, which leaves the
        // south-west dark in the height image. The clip tests rely on that.
        ini = MakeGridModel(folder, "dtm", spec, [](double x, double y) { return 50 + 0.3 * x + 0.1 * y + 5 * std::sin(x / 9); });
        ASSERT_TRUE(open.Open(mesh, ini));
        const std::vector<_ADO_FIELD> fields = {Field("ID", 3)};
        // The ring runs clockwise, as shapefiles require of outer rings, and is given without
        // repeating its first point.
        ShapeFeature t;
        // A right triangle over the lower-left half of [10, 90] x [20, 80].
        AddRing(t, {{10, 20}, {10, 80}, {90, 20}});
        t.values = {COleVariant(int32_t(1))};
        triangle = WriteShape(folder / "clip.shp", SHP_POLYGON, fields, {t});
        ShapeFeature p;
        // A point well inside the model, so that if it has no effect as a clip this is due to its
        // geometry type and not to its position.
        p.x = {30}, p.y = {30}, p.parts = {1}, p.values = {COleVariant(int32_t(1))};
        points = WriteShape(folder / "points.shp", SHP_POINT, fields, {p});
        ShapeFeature far;
        // The model covers 0 to 100 on both axes, so this square has no cell in common with it.
        AddRing(far, {{500, 500}, {500, 600}, {600, 600}, {600, 500}});
        far.values = {COleVariant(int32_t(1))};
        disjoint = WriteShape(folder / "far.shp", SHP_POLYGON, fields, {far});
    }
};

TEST(CalculatorRaster, ClipMasksCellsOutsideThePolygons)
{
    ClipFixture f;
    f.SetUp();
    CTinCalculator calc;
    COrbalDatasetInfo clip = ShapeInfo(f.triangle);
    // Only the last entry is looked at below. It has three different bytes, so a swap of red and
    // blue on the way to the file would show.
    unsigned long colours[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0x00123456};
    // The palette: entry i = (i, 255 - i, 100).
    const fs::path palette = f.folder / "palette.pal";
    {
        // Four bytes for each of 256 entries, 1,024 in all. Binary mode matters on platforms where
        // text mode would rewrite byte 10 as a line end.
        std::ofstream out(palette, std::ios::binary);
        for (int i = 0; i < 256; ++i) out << char(i) << char(255 - i) << char(100) << char(0);
    }
    const fs::path dtm = f.folder / "dtm.tif", slope = f.folder / "slope.tif", aspect = f.folder / "aspect.tif",
                   shade = f.folder / "shade.tif", ipsoWhite = f.folder / "ipso_w.tif",
                   ipsoFirst = f.folder / "ipso_f.tif";
    ASSERT_EQ(calc.CalculateDTM(f.mesh, MESH_TIN, 1.0, 2.0, &clip, dtm.c_str()), 1);
    ASSERT_EQ(calc.CalculateSlope(f.mesh, MESH_TIN, 1.0, 1.0, 1, 2.0, &clip, slope.c_str()), 1);
    ASSERT_EQ(calc.CalculateAspect(f.mesh, MESH_TIN, 1.0, 1.0, 0, colours, &clip, aspect.c_str()), 1);
    ASSERT_EQ(calc.CalculateHillshading(f.mesh, MESH_TIN, 1.0, 1.0, 0, 2.0, 45, 315, &clip, shade.c_str()), 1);
    // The two runs differ only in the argument after the clip: with 0 the masked cells turn white,
    // with 1 they take the first entry of the palette.
    ASSERT_EQ(calc.CalculateIpsometric(f.mesh, MESH_TIN, 1.0, 1.0, 0, 2.0, 45, 315, palette.c_str(), 0.5, &clip, 0,
                                       ipsoWhite.c_str()),
              1);
    ASSERT_EQ(calc.CalculateIpsometric(f.mesh, MESH_TIN, 1.0, 1.0, 0, 2.0, 45, 315, palette.c_str(), 0.5, &clip, 1,
                                       ipsoFirst.c_str()),
              1);

    // The grid is the polygon's extent: 80 x 60 cells from (10, 20); the
    // world file names the centre of the upper-left cell.
    const auto world = WorldFile(f.folder / "dtm.tfw");
    ASSERT_EQ(world.size(), 6u);
    EXPECT_EQ(Number(world[4]), 10.5);
    EXPECT_EQ(Number(world[5]), 79.5);
    Image d(dtm), s(slope), a(aspect), h(shade), w(ipsoWhite), first(ipsoFirst);
    ASSERT_EQ(d.Width(), 80);
    ASSERT_EQ(d.Height(), 60);
    int masked = 0, open = 0;
    for (int r = 0; r < 60; ++r)
        for (int k = 0; k < 80; ++k) {
            // The grid starts at the polygon's lower-left corner (10, 20), so cell (k, r) has its
            // centre half a unit further in.
            const double x = 10 + k + 0.5, y = 20 + r + 0.5;
            // Inside: below the hypotenuse from (10, 80) to (90, 20).
            const double side = (y - 80) * 80 + (x - 10) * 60;
            // The coefficients 80 and 60 form a vector of length 100, so side / 100 is the
            // distance to the hypotenuse in units. Cells within one unit of it are skipped, as
            // they may fall either way.
            if (std::fabs(side) < 100) continue;  // near the edge
            // Positive is outside. The top-right cell has its centre at (89.5, 79.5), which gives
            // 9.5 * 0 - 0.5 * 80 + 79.5 * 60 = 4730, so it is masked.
            if (side > 0) {
                ++masked;
                EXPECT_EQ(d.Index(k, r), 255);
                EXPECT_EQ(s.Index(k, r), 255);
                EXPECT_EQ(a.Index(k, r), 8);
                EXPECT_EQ(h.Index(k, r), 255);
                EXPECT_EQ(w.Rgb(k, r), 0xFFFFFFu);
                // Palette entry 0 is (0, 255, 100): red 0, green 255 in the second byte and blue
                // 100 = 0x64 in the third.
                EXPECT_EQ(first.Rgb(k, r), 0x640000u | (255u << 8));
            } else {
                ++open;
                // Inside the polygon only the colour image is checked, because a grey value of 255
                // can also be a genuine result there.
                EXPECT_NE(w.Rgb(k, r), 0xFFFFFFu);
            }
        }
    EXPECT_GT(masked, 1000);
    EXPECT_GT(open, 1000);
    // Masked and flat cells share colour 8 of the aspect palette.
    EXPECT_EQ(a.Rgb(79, 59), 0x00123456u);
}

TEST(CalculatorRaster, ClipThatIsNotPolygonsOrDoesNotOverlap)
{
    ClipFixture f;
    f.SetUp();
    CTinCalculator calc;
    COrbalDatasetInfo points = ShapeInfo(f.points), far = ShapeInfo(f.disjoint), missing = ShapeInfo((f.folder / "none.shp").string());
    // A layer of points and a file that does not exist are both treated as no clip at all: the
    // call succeeds and the image covers the whole model, 100 x 100 cells.
    for (COrbalDatasetInfo* clip : {&points, &missing}) {
        const fs::path out = f.folder / "whole.tif";
        ASSERT_EQ(calc.CalculateDTM(f.mesh, MESH_TIN, 1.0, 2.0, clip, out.c_str()), 1);
        Image image(out);
        EXPECT_EQ(image.Width(), 100);
        EXPECT_EQ(image.Height(), 100);
        // No mask: no cell forced to 255 in the dark south-west.
        EXPECT_LT(image.Index(0, 0), 255);
    }
    const fs::path out = f.folder / "one.tif";
    // Polygons that miss the model still count as a clip. The result is an image of a single cell
    // with a return value of 1, not a refusal.
    ASSERT_EQ(calc.CalculateDTM(f.mesh, MESH_TIN, 1.0, 2.0, &far, out.c_str()), 1);
    Image one(out);
    EXPECT_EQ(one.Width(), 1);
    EXPECT_EQ(one.Height(), 1);
}

// ---- progress -----------------------------------------------------------------

TEST(CalculatorRaster, ProgressFollowsTheStepTable)
{
    ClipFixture f;
    f.SetUp();
    // Opens the same model a second time through a mesh that records the progress calls and texts.
    // The fixture's own mesh is not used by this test.
    RecordingMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, f.ini));
    CTinCalculator calc;
    COrbalDatasetInfo clip = ShapeInfo(f.triangle);
    unsigned long colours[9] = {};
    const fs::path palette = f.folder / "palette.pal";
    {
        std::ofstream out(palette, std::ios::binary);
        for (int i = 0; i < 1024; ++i) out << char(i);
    }
    const std::string out = (f.folder / "p.tif").string();
    // The sampling step counts cells, so its size depends on the grid: the whole model at cell
    // size 1, or the 80 x 60 extent of the clip polygon.
    const int cells = 100 * 100, clipped = 80 * 60;
    struct Case {
        const char* name;
        std::function<int(COrbalDatasetInfo*)> run;
        unsigned title;
        std::vector<std::pair<int, unsigned>> steps;  // after sampling, before saving
    } cases[] = {
        {"dtm", [&](COrbalDatasetInfo* c) { return calc.CalculateDTM(mesh, MESH_TIN, 1, 2, c, out.c_str()); }, 53, {{1, 48}}},
        {"slope", [&](COrbalDatasetInfo* c) { return calc.CalculateSlope(mesh, MESH_TIN, 1, 1, 2, 2, c, out.c_str()); }, 55, {{3, 54}}},
        {"aspect", [&](COrbalDatasetInfo* c) { return calc.CalculateAspect(mesh, MESH_TIN, 1, 1, 0, colours, c, out.c_str()); }, 56, {{2, 57}}},
        {"shade", [&](COrbalDatasetInfo* c) { return calc.CalculateHillshading(mesh, MESH_TIN, 1, 1, 0, 2, 45, 315, c, out.c_str()); }, 58, {{1, 48}, {3, 49}}},
        {"ipso", [&](COrbalDatasetInfo* c) { return calc.CalculateIpsometric(mesh, MESH_TIN, 1, 1, 0, 2, 45, 315, palette.c_str(), 0.5, c, 0, out.c_str()); }, 46, {{1, 48}, {3, 49}, {1, 50}}},
    };
    // Builds the expected log from the table. For the ipsometric product with a clip it is "macro
    // 6 46", the clip step, "step 4800 47" with its end, the three steps of the table, the saving
    // step and "close".
    for (const Case& c : cases) {
        for (bool withClip : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withClip ? " with clip" : ""));
            // The recorder adds to its lists, so they are emptied to compare one run at a time.
            mesh.calls.clear();
            mesh.texts.clear();
            ASSERT_EQ(c.run(withClip ? &clip : nullptr), 1);
            std::vector<std::string> expected;
            // Sampling and saving belong to every product, hence the 2; reading the clip adds one
            // more. The height product therefore announces 3 steps without a clip and 4 with one.
            const int steps = static_cast<int>(c.steps.size()) + 2 + (withClip ? 1 : 0);
            expected.push_back("macro " + std::to_string(steps) + " " + std::to_string(c.title));
            if (withClip) expected.insert(expected.end(), {"step 1 52", "end 0"});
            const int n = withClip ? clipped : cells;
            // The sampling step ends at its full count n, unlike the steps of the table, which end
            // one short of their size: a step of 3 units ends at 2.
            expected.insert(expected.end(), {"step " + std::to_string(n) + " 47", "end " + std::to_string(n)});
            for (const auto& [units, text] : c.steps)
                expected.insert(expected.end(), {"step " + std::to_string(units) + " " + std::to_string(text),
                                                 "end " + std::to_string(units == 1 ? 0 : units - 1)});
            expected.insert(expected.end(), {"step 1 51", "end 0", "close"});
            EXPECT_EQ(mesh.calls, expected);
            // The notifier gets the texts of the string table.
            ASSERT_FALSE(mesh.texts.empty());
            EXPECT_EQ(mesh.texts.front(), Qztin2StringTable(c.title));
            // Each text is the title, a line break and the name of the running step. Only the
            // beginning is compared, so whatever follows the step name is free.
            const std::string saving = std::string(Qztin2StringTable(c.title)) + "\nSalvataggio dell'immagine\n";
            EXPECT_EQ(mesh.texts.back().substr(0, saving.size()), saving);
        }
    }
    mesh.calls.clear();
    mesh.texts.clear();
    ASSERT_EQ(calc.CalculateVisibility(mesh, MESH_TIN, 50, 50, 2, 1e9, 1, out.c_str()), 1);
    // Visibility has a step of its own between sampling and saving: 100 units under the same text
    // as the sampling, ending at 0.
    const std::vector<std::string> expected = {"macro 3 75", "step 10000 47", "end 10000", "step 100 47", "end 0",
                                               "step 1 51", "end 0", "close"};
    EXPECT_EQ(mesh.calls, expected);
    ASSERT_FALSE(mesh.texts.empty());
    // Compared byte by byte, so the accented letter ties this literal to the encoding of the
    // source file.
    EXPECT_EQ(mesh.texts.front(), "Calcolo della mappa di visibilità");
}

// ---- legends ---------------------------------------------------------------------

TEST(CalculatorRaster, LegendNamesSitBesideTheProduct)
{
    // The suffix goes before the extension, which is kept. Backslashes are understood as
    // separators, but the folder and the new name are joined with a slash, as the last case shows.
    // A bare name stays without a folder.
    const struct {
        const char* file;
        const char* legend;
    } cases[] = {
        {"out/asp.tif", "out/asp_legend.tif"},
        {"/data/x/ipso.png", "/data/x/ipso_legend.png"},
        {"asp.tif", "asp_legend.tif"},
        {"C:\\maps\\asp.bmp", "C:\\maps/asp_legend.bmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(TinCalculatorLegendPath(c.file).c_str()), c.legend) << c.file;
}

TEST(CalculatorRaster, LegendsDrawSwatchesAndTheColourBar)
{
    ClipFixture f;
    f.SetUp();
    CTinCalculator calc;
    const unsigned long colours[9] = {0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00, 0xFFFF00,
                                      0xFF0000, 0xFF00FF, 0x800080, 0xC0C0C0};
    fs::create_directories(f.folder / "out");
    const fs::path asp = f.folder / "out" / "asp.tif";
    // The parameter is not const, hence the cast. The same array is the reference for the swatches
    // below.
    ASSERT_EQ(calc.CalculateAspect(f.mesh, MESH_TIN, 1, 1, 0, const_cast<unsigned long*>(colours), nullptr, asp.c_str()), 1);
    const fs::path legend = f.folder / "out" / "asp_legend.tif";
    ASSERT_TRUE(fs::exists(legend));
    {
        Image image(legend);
        ASSERT_EQ(image.Width(), 180);
        ASSERT_EQ(image.Height(), 280);
        // The layout of the legend is given from the top, while Rgb counts rows from the bottom.
        // In an image of 280 rows, top row 0 is row 279.
        auto at = [&](int x, int top) { return image.Rgb(x, 279 - top); };
        // Swatch k is repeated every 30 rows. Its colour fills columns 20 to 41 and rows 10 + 30k
        // to 31 + 30k, with a white ring one pixel wide around it and a black frame outside that.
        // The last frame ends at row 273, still inside the image.
        for (int k = 0; k < 9; ++k) {
            SCOPED_TRACE(k);
            for (int x : {20, 30, 41})
                for (int y : {10 + 30 * k, 20 + 30 * k, 31 + 30 * k}) EXPECT_EQ(at(x, y), colours[k]);
            EXPECT_EQ(at(18, 8 + 30 * k), 0u);
            EXPECT_EQ(at(43, 33 + 30 * k), 0u);
            EXPECT_EQ(at(30, 8 + 30 * k), 0u);
            EXPECT_EQ(at(19, 9 + 30 * k), 0xFFFFFFu);
            EXPECT_EQ(at(42, 32 + 30 * k), 0xFFFFFFu);
        }
        EXPECT_EQ(at(5, 5), 0xFFFFFFu);
        // The labels put ink to the right of the swatches.
        int ink = 0;
        // Counts the pixels that are not white beside the first swatch. The shape of the letters
        // depends on the installed font, so only the presence of ink is tested.
        for (int x = 58; x < 180; ++x)
            for (int y = 15; y < 30; ++y) ink += at(x, y) != 0xFFFFFFu;
        EXPECT_GT(ink, 10);
    }

    const fs::path palette = f.folder / "palette.pal";
    {
        std::ofstream out(palette, std::ios::binary);
        // Red rises, blue falls and green moves in steps of 7, so neighbouring entries differ in
        // all three channels and a bar shifted by one row fails. The fourth byte is set to a
        // nonzero value that must not reach the colours.
        for (int i = 0; i < 256; ++i) out << char(i) << char((i * 7) & 0xFF) << char(255 - i) << char(0x5A);
    }
    const fs::path ipso = f.folder / "out" / "ipso.png";
    ASSERT_EQ(calc.CalculateIpsometric(f.mesh, MESH_TIN, 1, 1, 0, 2, 45, 315, palette.c_str(), 0.5, nullptr, 0, ipso.c_str()), 1);
    Image bar(f.folder / "out" / "ipso_legend.png");
    ASSERT_EQ(bar.Height(), 280);
    // The bar has one row per entry, from row 10 down, with the highest entry on top. Row i = 0
    // shows entry 255: red 255, green 1785 & 0xFF = 249, blue 0. It starts at column 10, so column
    // 9 is still background.
    for (int i = 0; i < 256; ++i) {
        const unsigned entry = 255u - static_cast<unsigned>(i);
        const unsigned expected = entry | (((entry * 7) & 0xFF) << 8) | ((255 - entry) << 16);
        for (int x : {10, 64, 119}) ASSERT_EQ(bar.Rgb(x, 279 - (10 + i)), expected) << i << " x " << x;
        EXPECT_EQ(bar.Rgb(9, 279 - (10 + i)), 0xFFFFFFu);
    }
}

TEST(CalculatorRaster, LegendWithoutAFontKeepsItsSwatches)
{
    ClipFixture f;
    f.SetUp();
    // A font configuration that knows no fonts.
    const fs::path conf = f.folder / "fonts.conf";
    tintest::WriteText(conf, "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                             "<fontconfig><cachedir>" + (f.folder / "fc-cache").string() + "</cachedir></fontconfig>\n");
    const char* saved = std::getenv("FONTCONFIG_FILE");
    // Copied before setenv is called, since changing the environment may invalidate the pointer
    // that getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    CTinCalculator calc;
    unsigned long colours[9] = {0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF, 0x800080, 0xC0C0C0};
    const fs::path asp = f.folder / "asp.tif";
    // The result is kept and tested after the environment is restored. An ASSERT at this point
    // could leave the test with the changed variable in force for the rest of the process.
    const int result = calc.CalculateAspect(f.mesh, MESH_TIN, 1, 1, 0, colours, nullptr, asp.c_str());
    if (saved) ::setenv("FONTCONFIG_FILE", previous.c_str(), 1);
    else ::unsetenv("FONTCONFIG_FILE");
    ASSERT_EQ(result, 1);
    Image image(f.folder / "asp_legend.tif");
    ASSERT_EQ(image.Height(), 280);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(image.Rgb(30, 279 - (20 + 30 * k)), colours[k]);
    int ink = 0;
    // Columns from 50 on lie to the right of the swatch frames, which end at column 43. Without a
    // font nothing may be drawn there.
    for (int x = 50; x < 180; ++x)
        for (int y = 0; y < 280; ++y) ink += image.Rgb(x, y) != 0xFFFFFFu;
    EXPECT_EQ(ink, 0);
}

TEST(CalculatorRaster, LegendOfANameWithoutFolderGoesToTheCurrentFolder)
{
    ClipFixture f;
    f.SetUp();
    // The current folder belongs to the whole process, so it is put back before the checks. The
    // results are gathered first because the relative name means something only while the folder
    // is changed.
    const fs::path before = fs::current_path();
    fs::create_directories(f.folder / "cwd");
    fs::current_path(f.folder / "cwd");
    CTinCalculator calc;
    unsigned long colours[9] = {};
    const int result = calc.CalculateAspect(f.mesh, MESH_TIN, 1, 1, 0, colours, nullptr, "asp.bmp");
    // Also looks in the root folder: joining an empty folder and the name with a slash would put
    // the legend there.
    const bool here = fs::exists("asp_legend.bmp"), root = fs::exists("/asp_legend.bmp");
    fs::current_path(before);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(here);
    EXPECT_FALSE(root);
}

// ---- visibility ---------------------------------------------------------------------

TEST(CalculatorRaster, VisibilityOnAConeAndBehindAWall)
{
    const fs::path folder = TestFolder();
    GridModelSpec spec;
    spec.cellsPerElement = 50;
    spec.elementsX = spec.elementsY = 2;
    // A cone of radius 30 and height 30 on a plain.
    const fs::path coneIni = MakeGridModel(folder, "cone", spec, [](double x, double y) {
        return std::max(0.0, 30.0 - std::hypot(x - 50, y - 50));
    });
    // Nodes at x = 59, 60 and 61 are raised, so the wall has a flat top two units wide and drops
    // to the plain within one more unit on either side.
    const fs::path wallIni = MakeGridModel(folder, "wall", spec, [](double x, double y) {
        return x >= 59 && x <= 61 && y >= 20 && y <= 80 ? 30.0 : 0.0;
    });
    CTinCalculator calc;
    {
        CTinMesh cone;
        OpenModel open;
        ASSERT_TRUE(open.Open(cone, coneIni));
        const fs::path out = folder / "cone.tif";
        ASSERT_EQ(calc.CalculateVisibility(cone, MESH_TIN, 50.5, 50.5, 2.0, 1e9, 1.0, out.c_str()), 1);
        Image image(out);
        // One bit per pixel: a nonzero index means seen and 0 means hidden.
        EXPECT_EQ(Qzimage_GetDepth(image.h), 1);
        ASSERT_EQ(image.Width(), 100);
        ASSERT_EQ(image.Height(), 100);
        EXPECT_NE(image.Index(50, 50), 0);  // the observer's own cell
        // Past the cone's foot the plain falls away from the eye less
        // steeply than the flanks: all of it is seen.
        int plain = 0, seen = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (std::hypot(x + 0.5 - 50, y + 0.5 - 50) > 32) {
                    // Two units beyond the foot at radius 30, so that cells touching the cone are
                    // left out of the count.
                    ++plain;
                    seen += image.Index(x, y) != 0;
                }
        EXPECT_EQ(seen, plain);
        // From the plain west of it, the cone hides what lies east of it.
        ASSERT_EQ(calc.CalculateVisibility(cone, MESH_TIN, 5.5, 50.5, 2.0, 1e9, 1.0, out.c_str()), 1);
        Image west(out);
        EXPECT_NE(west.Index(5, 50), 0);
        EXPECT_NE(west.Index(15, 50), 0);
        for (int x : {85, 90, 95}) EXPECT_EQ(west.Index(x, 50), 0) << x;
        // The line of sight from (5.5, 50.5) to (50.5, 95.5) passes the axis of the cone at 45 /
        // sqrt(2) = 31.8 units, outside its radius of 30.
        EXPECT_NE(west.Index(50, 95), 0);  // past its side
    }
    {
        CTinMesh wall;
        OpenModel open;
        ASSERT_TRUE(open.Open(wall, wallIni));
        const fs::path out = folder / "wall.tif";
        ASSERT_EQ(calc.CalculateVisibility(wall, MESH_TIN, 40.5, 50.5, 2.0, 1e9, 1.0, out.c_str()), 1);
        Image image(out);
        EXPECT_NE(image.Index(40, 50), 0);
        EXPECT_NE(image.Index(20, 50), 0);  // open ground west
        EXPECT_NE(image.Index(59, 50), 0);  // the wall's top, near side
        for (int x : {63, 70, 80}) EXPECT_EQ(image.Index(x, 50), 0) << x;  // behind it
        // The sight line to (65.5, 99.5) crosses x = 59 at y = 50.5 + 18.5 * 49 / 25 = 86.8,
        // beyond the end of the wall at 80.
        EXPECT_NE(image.Index(65, 99), 0);  // past the wall's end
    }
}

TEST(CalculatorRaster, VisibilityWritesNothingWhenItCannotBeMade)
{
    const fs::path folder = TestFolder();
    GridModelSpec spec;
    const fs::path ini = MakeGridModel(folder, "dtm", spec, [](double x, double) { return x; });
    CTinMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    CTinCalculator calc;
    const fs::path out = folder / "vis.tif";
    // Observer off the grid.
    EXPECT_EQ(calc.CalculateVisibility(mesh, MESH_TIN, -5, 5, 2, 1e9, 1, out.c_str()), 0);
    EXPECT_EQ(calc.CalculateVisibility(mesh, MESH_TIN, 5, 25, 2, 1e9, 1, out.c_str()), 0);
    EXPECT_FALSE(fs::exists(out));
    // No name and no dialog: the headless dialog cancels and nothing is
    // written; a cancel is no failure.
    const fs::path before = fs::current_path();
    // An empty folder of its own as the current one, so that a file written under whatever default
    // name would be noticed.
    fs::create_directories(folder / "cwd");
    fs::current_path(folder / "cwd");
    const int result = calc.CalculateVisibility(mesh, MESH_TIN, 5, 5, 2, 1e9, 1, "");
    const bool empty = fs::is_empty(folder / "cwd");
    fs::current_path(before);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(empty);
    // A save that fails leaves no world file.
    const fs::path nowhere = folder / "missing" / "vis.tif";
    // The grid can be computed but the target folder does not exist. A failed save returns 0, in
    // contrast to the cancel above, which returns 1.
    EXPECT_EQ(calc.CalculateVisibility(mesh, MESH_TIN, 5, 5, 2, 1e9, 1, nowhere.c_str()), 0);
    EXPECT_FALSE(fs::exists(folder / "missing" / "vis.tfw"));
}

TEST(CalculatorRaster, VisibilityRunsOneAtATimeAcrossThreads)
{
    const fs::path folder = TestFolder();
    GridModelSpec spec;
    spec.cellsPerElement = 40;
    const fs::path a = MakeGridModel(folder, "a", spec, [](double x, double y) { return std::sin(x / 7) * 10 + y / 5; });
    const fs::path b = MakeGridModel(folder, "b", spec, [](double x, double y) { return std::cos(y / 5) * 8 + x / 9; });
    RecordingMesh ma, mb;
    OpenModel oa, ob;
    ASSERT_TRUE(oa.Open(ma, a));
    ASSERT_TRUE(ob.Open(mb, b));
    // -1 marks a thread that made no call. Each loop stops at the first 0, so a failure in an
    // early round is not overwritten by a later success.
    int ra = -1, rb = -1;
    // Each thread has its own calculator, mesh and output file. What they share inside the
    // calculator is static state such as m_pVisibilityTM, and the repeated calls give the two runs
    // the chance to overlap.
    std::thread ta([&] {
        CTinCalculator calc;
        for (int i = 0; i < 5 && ra != 0; ++i)
            ra = calc.CalculateVisibility(ma, MESH_TIN, 20, 20, 2, 1e9, 1, (folder / "a.tif").c_str());
    });
    std::thread tb([&] {
        CTinCalculator calc;
        for (int i = 0; i < 5 && rb != 0; ++i)
            rb = calc.CalculateVisibility(mb, MESH_TIN, 30, 30, 2, 1e9, 1, (folder / "b.tif").c_str());
    });
    // The results are written by the threads without a lock, so they may be read only after both
    // joins.
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 1);
    EXPECT_EQ(rb, 1);
    // The pointer is a static member common to all calculators and must be cleared again once the
    // last run has ended.
    EXPECT_EQ(CTinCalculator::m_pVisibilityTM, nullptr);
}

// ---- refusals ---------------------------------------------------------------------------

TEST(CalculatorRaster, BadInputIsRefusedBeforeAnythingIsWritten)
{
    ClipFixture f;
    f.SetUp();
    CTinCalculator calc;
    unsigned long colours[9] = {};
    const fs::path out = f.folder / "bad.tif";
    const fs::path shortPalette = f.folder / "short.pal";
    {
        std::ofstream s(shortPalette, std::ios::binary);
        // A whole palette has 256 entries of 4 bytes, 1,024 in all; this one stops at 1,023.
        for (int i = 0; i < 1023; ++i) s << char(i);
    }
    // Default constructed and never opened. The remaining arguments are valid, so the closed model
    // is the sole reason for the refusal.
    CTinMesh closed;
    // Closed model.
    EXPECT_EQ(calc.CalculateDTM(closed, MESH_TIN, 1, 2, nullptr, out.c_str()), 0);
    EXPECT_EQ(calc.CalculateSlope(closed, MESH_TIN, 1, 1, 0, 2, nullptr, out.c_str()), 0);
    EXPECT_EQ(calc.CalculateAspect(closed, MESH_TIN, 1, 1, 0, colours, nullptr, out.c_str()), 0);
    EXPECT_EQ(calc.CalculateHillshading(closed, MESH_TIN, 1, 1, 0, 2, 45, 315, nullptr, out.c_str()), 0);
    EXPECT_EQ(calc.CalculateVisibility(closed, MESH_TIN, 5, 5, 2, 1e9, 1, out.c_str()), 0);
    // A palette one byte short, and one that does not exist.
    EXPECT_EQ(calc.CalculateIpsometric(f.mesh, MESH_TIN, 1, 1, 0, 2, 45, 315, shortPalette.c_str(), 0.5, nullptr, 0, out.c_str()), 0);
    EXPECT_EQ(calc.CalculateIpsometric(f.mesh, MESH_TIN, 1, 1, 0, 2, 45, 315, (f.folder / "no.pal").c_str(), 0.5, nullptr, 0, out.c_str()), 0);
    // Cell sizes that lay no grid, or one whose rows x columns overflow.
    for (double c : {0.0, -1.0, std::nan(""), 1e-9}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(calc.CalculateDTM(f.mesh, MESH_TIN, c, 2, nullptr, out.c_str()), 0);
        EXPECT_EQ(calc.CalculateSlope(f.mesh, MESH_TIN, c, 1, 0, 2, nullptr, out.c_str()), 0);
        EXPECT_EQ(calc.CalculateVisibility(f.mesh, MESH_TIN, 5, 5, 2, 1e9, c, out.c_str()), 0);
    }
    // All the calls above were given the same output path, so this one check covers them together.
    EXPECT_FALSE(fs::exists(out));
    // A save into a missing folder: 0 and no world file.
    const fs::path nowhere = f.folder / "missing" / "dtm.tif";
    EXPECT_EQ(calc.CalculateDTM(f.mesh, MESH_TIN, 1, 2, nullptr, nowhere.c_str()), 0);
    EXPECT_FALSE(fs::exists(f.folder / "missing"));
}

TEST(CalculatorRaster, CopiesCarryTheTolerance)
{
    CTinCalculator a;
    EXPECT_EQ(a.GetTolerance(), 1e-6);
    a.SetTolerance(0.25);
    // b goes through the copy constructor, while c is built with the default value first and then
    // assigned, so both ways of copying are covered. The value 0.25 is exact in binary and can be
    // compared for equality.
    CTinCalculator b(a), c;
    c = a;
    EXPECT_EQ(b.GetTolerance(), 0.25);
    EXPECT_EQ(c.GetTolerance(), 0.25);
}

}  // namespace
