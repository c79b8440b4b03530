// Models built through the library alone from generated inputs whose answer
// is known: sloped replace polygons, breaklines over grids at every
// tolerance, the shared element sides, and the bad inputs that must be
// named without stopping the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CutModelSupport.h"
#include "Errors.h"
#include "IniFile.h"
#include "IniText.h"
#include "Polygon3D.h"
#include "TinBuilder.h"
#include "TinMesh.h"
#include "TinTestSupport.h"

namespace {

namespace fs = std::filesystem;
using cuttest::Feature;
using cuttest::ShapeInfo;
using cuttest::WriteShape;

double Terrain(double x, double y) { return 40.0 + 0.05 * x + 2.0 * std::sin(x / 17.0) * std::cos(y / 23.0); }

// Heights of f over [0, size]^2 every step, as an ASCII grid file.
std::string WriteGrid(const fs::path& folder, double size, double step,
                      const std::function<double(double, double)>& f = Terrain)
{
    const int n = static_cast<int>(std::lround(size / step));
    const std::string path = (folder / "grid.asc").string();
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    std::fprintf(fp, "ncols %d\nnrows %d\nxllcenter 0\nyllcenter 0\ncellsize %.17g\nNODATA_value -9999\n", n + 1,
                 n + 1, step);
    std::string line;
    char buf[32];
    for (int j = n; j >= 0; --j) {
        line.clear();
        for (int i = 0; i <= n; ++i) {
            std::snprintf(buf, sizeof buf, "%.9g ", f(i * step, j * step));
            line += buf;
        }
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), fp);
    }
    std::fclose(fp);
    return path;
}

struct Built {
    fs::path folder, ini;
    CIniFile modelIni;
    CTinMesh mesh;
};

// Creates folder/dtm.ini from the grid file and whatever more, and opens it.
bool Build(Built& b, const fs::path& folder, const std::string& grid, double tolerance, double cellSize,
           unsigned cells, const std::function<void(CTinMesh&)>& more = {})
{
    b.folder = folder;
    b.ini = folder / "dtm.ini";
    CTinMesh creating;
    if (!creating.TinBeginCreate(b.ini.c_str(), -1.0, tolerance)) return false;
    if (!creating.TinAddPointsGridAscii(grid.c_str(), 0.0)) return false;
    if (more) more(creating);
    CIniFile ini;
    double used = 0;
    if (!creating.TinEndCreate(ini, cellSize, cells, 0.0, &used)) return false;
    return b.modelIni.Open(b.ini.c_str()) && b.mesh.TinOpen(b.modelIni, 0, nullptr);
}

std::vector<CPoint3D> AllVertices(const Built& b)
{
    std::vector<CPoint3D> all;
    for (const auto& e : fs::directory_iterator(b.folder / "dtm"))
        if (e.path().extension() == ".tin") {
            CPoint3DArray pts;
            EXPECT_TRUE(CTinBuilder::TinGetPoints(e.path().c_str(), pts));
            all.insert(all.end(), pts.vec().begin(), pts.vec().end());
        }
    return all;
}

double Slope(double x, double y) { return 50.0 + 0.21 * x - 0.13 * y; }

TEST(TinRealInput, SlopedReplacePolygonPutsEveryVertexOnItsPlane)
{
    // A concave hexagon with vertices on and off the grid, on a tilted
    // plane, over 2 x 2 elements so its outline crosses shared sides.
    const Feature hexagon{{12.5, 30.0, 47.3, 41.0, 30.0, 15.0, 12.5},
                          {10.0, 8.0, 25.0, 44.1, 30.0, 40.0, 10.0},
                          {},
                          {7}};
    Feature lifted = hexagon;
    for (size_t i = 0; i < lifted.x.size(); ++i) lifted.z.push_back(Slope(lifted.x[i], lifted.y[i]));
    for (double tolerance : {1e-6, 1e-3, 1e-2}) {
        SCOPED_TRACE("tolerance " + std::to_string(tolerance));
        const fs::path folder = tintest::TestFolder() / std::to_string(tolerance);
        fs::create_directories(folder);
        const std::string shape = WriteShape(folder, "replace.shp", SHP_POLYGON_Z, {lifted});
        COrbalDatasetInfo info = ShapeInfo(shape);
        const std::string grid = WriteGrid(folder, 60.0, 0.5);
        Built b;
        Errors_Reset();
        ASSERT_TRUE(Build(b, folder, grid, tolerance, 0.5, 60, [&](CTinMesh& m) { m.TinAddReplacePolygons(info, nullptr); }));
        // The outline also goes in as a breakline, whole.
        EXPECT_EQ(Errors_GetNumber(), 0) << static_cast<const char*>(Errors_GetString(0));
        CPolygon3D outline(lifted.x.data(), lifted.y.data(), lifted.z.data(), std::vector<int>{7}.data(), 1);
        int inside = 0;
        for (const CPoint3D& p : AllVertices(b)) {
            if (!outline.IsPointInsideOrOnBoundary(p.x, p.y)) continue;
            ++inside;
            ASSERT_NEAR(p.z, Slope(p.x, p.y), 1e-3) << p.x << " " << p.y;
        }
        EXPECT_GT(inside, 1000);
    }
    Errors_Reset();
}

TEST(TinRealInput, PolygonHeightOnItsOutlineAndVertices)
{
    // Far from the origin, where rounding puts points on the outline a
    // hair outside the triangles.
    const double x0 = 512345.0, y0 = 4987654.0;
    std::vector<double> x = {x0, x0 + 30.1, x0 + 47.3, x0 + 12.0, x0};
    std::vector<double> y = {y0, y0 - 2.0, y0 + 25.7, y0 + 33.3, y0};
    std::vector<double> z;
    for (size_t i = 0; i < x.size(); ++i) z.push_back(Slope(x[i] - x0, y[i] - y0));
    const int parts[1] = {5};
    CPolygon3D polygon(x.data(), y.data(), z.data(), parts, 1);
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s <= 1000; ++s) {
            const double f = s / 1000.0;
            const double px = x[k] + f * (x[k + 1] - x[k]), py = y[k] + f * (y[k + 1] - y[k]);
            double h = -1;
            ASSERT_TRUE(polygon.FindZ(px, py, h)) << k << " " << s;
            EXPECT_NEAR(h, Slope(px - x0, py - y0), 1e-6);
            EXPECT_NEAR(polygon.GetZ(px, py), h, 1e-9);
        }
    double h = 0;
    EXPECT_FALSE(polygon.FindZ(x0 - 1.0, y0 + 10.0, h));
    EXPECT_FALSE(polygon.FindZ(x0 + 40.0, y0 + 31.0, h));
    EXPECT_EQ(polygon.GetZ(x0 - 1.0, y0 + 10.0), 0.0);
}


// Along each shared side at `sides` (both x = at and y = at, from 0 to
// `length` every `step`): the points on it and a hair either side that no
// element covers, and those where the two elements disagree: the height
// changes across the side by more than `jump` beyond what the slope on each
// hand gives over the same hair (a breakline a hair beside a side leaves a
// steep but whole surface there).
struct SideGaps {
    int uncovered = 0, jumps = 0, sampled = 0;
    double worstJump = 0;
};
SideGaps SampleSharedSides(CTinMesh& mesh, std::initializer_list<double> sides, double length, double step,
                           double jump, bool report = true)
{
    SideGaps g;
    const int n = static_cast<int>(std::lround(length / step));
    for (double at : sides)
        for (int k = 1; k < n; ++k)
            for (bool vertical : {true, false}) {
                const double along = k * step;
                double z[5] = {0, 0, 0, 0, 0};
                bool covered[5];
                const double hair[5] = {-2e-11, -1e-11, 0.0, 1e-11, 2e-11};
                for (int h = 0; h < 5; ++h) {
                    const double x = vertical ? at + hair[h] : along, y = vertical ? along : at + hair[h];
                    ++g.sampled;
                    covered[h] = mesh.TinEvaluate(MESH_TIN, x, y, &z[h]) != 0;
                    if (!covered[h] && ++g.uncovered < 4 && report) ADD_FAILURE() << "uncovered " << x << " " << y;
                }
                if (!(covered[0] && covered[1] && covered[3] && covered[4])) continue;
                const double step = std::fabs(z[3] - z[1]) - std::fabs(z[4] - z[3]) - std::fabs(z[1] - z[0]);
                g.worstJump = std::max(g.worstJump, step);
                if (step > jump && ++g.jumps < 4 && report)
                    ADD_FAILURE() << "heights " << z[1] << " and " << z[3] << " across " << (vertical ? "x" : "y")
                                  << " = " << at << " at " << along;
            }
    return g;
}

// The samples along a polyline (2,001, evenly by length) whose model height
// is more than 1e-6 off the line's; the first few are reported when asked.
struct LineGaps {
    int off = 0, uncovered = 0;
    double worst = 0;
};
LineGaps SampleLine(CTinMesh& mesh, const std::vector<double>& bx, const std::vector<double>& by,
                    const std::vector<double>& bz, bool report)
{
    LineGaps g;
    double length = 0;
    for (size_t i = 0; i + 1 < bx.size(); ++i) length += std::hypot(bx[i + 1] - bx[i], by[i + 1] - by[i]);
    for (int k = 0; k <= 2000; ++k) {
        double at = length * k / 2000.0;
        size_t i = 0;
        double piece = std::hypot(bx[1] - bx[0], by[1] - by[0]);
        while (i + 2 < bx.size() && at > piece) at -= piece, ++i, piece = std::hypot(bx[i + 1] - bx[i], by[i + 1] - by[i]);
        const double f = std::clamp(at / piece, 0.0, 1.0);
        const double x = bx[i] + f * (bx[i + 1] - bx[i]), y = by[i] + f * (by[i + 1] - by[i]);
        const double want = bz[i] + f * (bz[i + 1] - bz[i]);
        double z = 0;
        if (!mesh.TinEvaluate(MESH_TIN, x, y, &z)) {
            if (++g.uncovered < 4 && report) ADD_FAILURE() << "uncovered " << x << " " << y;
            continue;
        }
        const double gap = std::fabs(z - want);
        g.worst = std::max(g.worst, gap);
        if (gap > 1e-6 && ++g.off < 4 && report) ADD_FAILURE() << "at " << x << " " << y << " off " << gap;
    }
    return g;
}

// Breaklines over a 1 m grid that run through vertices and a hair beside
// others, end a little off a vertex, and leave their elements within the
// tolerance of a side vertex: their height holds at every sample along them
// whatever the tolerance.
TEST(TinRealInput, BreaklineHeightHoldsAlongItsLengthAtEveryTolerance)
{
    // Lines that would cross lines of the first model (crossing breaklines
    // are bad input) go in models of their own.
    struct Line {
        std::vector<double> x, y, z;
        int model = 0;
        // Left out at finer tolerances (where it is still open).
        double from = 0.0;
    };
    std::vector<Line> lines = {
        // Ends on the side x = 50, crosses y = 50 at 0.02 from a vertex and
        // ends 0.1 from one.
        {{3.3, 50.0000003, 61.0, 96.1}, {7.0000004, 40.0, 40.0, 90.0}, {}},
        // Passes within 0.1 of vertices, crosses x = 50 at 0.03 from one
        // and ends 0.06 from y = 50.
        {{21.25, 66.87}, {63.5, 50.06}, {}},
        // Starts on an edge of the grid whose far vertex lies within the
        // tolerance of the line.
        {{10.3, 40.3}, {40.0, 34.0}, {}},
        // Within the tolerance of a row over their whole length (the row's
        // vertices move onto them), starting off its vertices.
        {{5.1403, 67.0218}, {84.9644, 84.9749}, {}},
        {{11.8972, 77.8223}, {92.9947, 92.9770}, {}},
        // Steeper, starting where a vertex moved onto it brings an edge
        // within the tolerance of its start.
        {{7.1403, 69.0218}, {71.1053, 73.7333}, {}},
        // A vertex 0.03 beside the element corner (100, 100), the line
        // crossing both sides that meet there within the tolerance of it.
        {{85.5, 100.03, 131.3}, {96.5, 99.97, 122.4}, {}},
        // Along shared sides: on x = 100 exactly, 0.04 beside y = 100 and
        // x = 50, 0.0004 beside y = 100 and x = 100, and 0.03 beside y = 100
        // through the corner (50, 100).
        {{100.0, 100.0}, {104.3, 146.2}, {}},
        {{110.5, 147.3}, {100.04, 100.04}, {}},
        {{49.96, 49.96}, {103.1, 147.7}, {}},
        {{60.5, 97.0}, {100.0004, 100.0004}, {}},
        {{100.0004, 100.0004}, {4.6, 95.2}, {}},
        {{4.5, 57.0}, {99.97, 99.97}, {}},
        // Across the corner (50, 50), 0.000064 beside it: each element
        // computes the side crossings on its own mesh, and the tiny corner
        // triangle they leave must be found for points by the corner.
        {{46.2, 53.9}, {53.80009, 46.10009}, {}},
        // Glancing along y = 50 from 2.3e-7 to 8.4e-6 beside it: the line
        // passes the side's vertices by at under the tolerance, and the thin
        // triangles between them and the side stay.
        {{117.46828166422166, 144.94843975920864}, {50.000000227505005, 50.000008376761812}, {}},
        // Glancing onto y = 50 (1.7e-4 to 1e-6 beside it): the slivers it
        // leaves by the side must not answer for points beside them.
        {{116.245066018232265, 105.024135199716817}, {50.00016839307143, 50.00000101304636}, {}},
        // Crossing x = 50 at 4e-6 rad from y = 6.3 to 74.3, past side
        // vertices within 1e-6, and along y = 50 into the corner (50, 50),
        // crossing it 1.1e-4 beside the corner.
        {{49.999777, 50.000026}, {6.318432, 74.283904}, {}, 1},
        {{25.939381, 50.000720}, {49.999780, 50.000107}, {}, 2},
        // Crossing x = 50 and y = 100 1.4e-7 beside their corner: the
        // crossing on x = 50 and the corner end two chains of the shared
        // sides there, and keep their own heights.
        {{55.010924320734517, 45.756661315930955}, {101.4475310117884, 98.774205069512547}, {}, 3},
        // Ending a hair beside a shared side within the tolerance of one of
        // its vertices, the line entering the element across or not: 1e-5
        // beside x = 50 and (50, 40); 5e-6 beside y = 100 and 0.0074 from
        // (102, 100); 6e-6 beside y = 50 and 0.0002 from (102, 50); 4.8e-7
        // beside x = 50 and 0.001 from (50, 75); 0.0001 beside y = 100 and
        // 0.01 from (77, 100).
        {{49.99999, 75.593376396418989}, {39.999992, 58.36966224635799}, {}, 3},
        {{101.99259669755325, 93.606649539101099}, {100.00000504693072, 91.582063385067926}, {}, 3},
        {{102.00021706833756, 92.938419889939112}, {49.999993816137042, 68.525409509069235}, {}, 3},
        {{49.999999519228197, 39.517829943422889}, {74.99893551816595, 71.068068996509297}, {}, 3},
        {{77.009820160210438, 104.31212338642823}, {99.999885165558283, 118.1326808720721}, {}, 3},
        // Starting on y = 100, 0.007 from (122, 100), and glancing off it
        // (1.3e-7 per metre): the element the line runs into takes its
        // start on that side as the element across does.
        {{121.99283542953415, 43.278092675405546}, {100.0, 100.00001}, {}, 4},
        // Starting 4.6e-4 below y = 50 at x = 28, a side vertex, and crossing
        // it steeply: the element above takes none of the line outside it,
        // whether the start lies within the tolerance of the side or
        // farther, and both keep the side vertex at the terrain's height.
        {{28.0, 57.686638122697438}, {49.999538675727322, 66.816898281700588}, {}, 5},
        // Glancing across y = 50 (1.2e-6 over 60 m), 5.4e-10 beside the side
        // vertex (115, 50) and crossing the side 0.027 beyond it: the line
        // bends through the vertex and runs along the side to the crossing.
        // Taken on from the vertex, its course below the side would run
        // through the thin triangles between the bent line and the side.
        // Its heights are the random run's: the thin triangles there are
        // so steep that the rounding of a sample's place (1e-14) lifts ten
        // metres of height difference to a micrometre.
        {{89.592273260123122, 149.3},
         {50.000000503985298, 49.999999320906106},
         {Terrain(89.592273260123122, 50.000000503985298) + 3.0, Terrain(149.3, 49.999999320906106) + 2.0},
         6},
        // Starting 0.0031 beyond y = 100 by the side vertex (38, 100), which
        // lies 0.0014 beside the line but farther than the tolerance from
        // each of its points on one axis: the line passes it by rather than
        // bending 0.0014 through it (6 mm off along its whole length at
        // 1e-3). Heights as the random run had them.
        {{38.00001145808789, 36.563807120371855},
         {100.00310823574408, 97.214411699238923},
         {Terrain(38.00001145808789, 100.00310823574408) + 3.0, Terrain(36.563807120371855, 97.214411699238923) + 2.0},
         6},
        // Glancing across or off a shared side at 1e-9 to 4e-8 rad, within
        // 1e-6 of it over metres: the side vertices it passes, left at the
        // terrain's height a hair beside a line 2 to 3 m higher, would
        // stand a wall so steep that the rounding of a point's place along
        // the line lifts its height by micrometres, and the two elements'
        // walls meet at the side with different slopes. Across x = 50;
        // from x = 100 into the element on its right; from y = 50 below
        // it; across x = 100 into the element on its left.
        {{49.999999611191789, 50.000000303530143},
         {92.206284522280455, 130.5448189398839},
         {Terrain(49.999999611191789, 92.206284522280455) + 3.0, Terrain(50.000000303530143, 130.5448189398839) + 2.0},
         7},
        {{100.0, 100.00000034126678},
         {118.83779848925624, 149.3},
         {Terrain(100.0, 118.83779848925624) + 3.0, Terrain(100.00000034126678, 149.3) + 2.0},
         7},
        {{78.477485323310916, 122.70130211155276},
         {50.0, 49.999999548613729},
         {Terrain(78.477485323310916, 50.0) + 3.0, Terrain(122.70130211155276, 49.999999548613729) + 2.0},
         7},
        {{99.999999881685568, 100.00000090806404},
         {43.330575267048758, 7.1911743460140087},
         {Terrain(99.999999881685568, 43.330575267048758) + 3.0, Terrain(100.00000090806404, 7.1911743460140087) + 2.0},
         7},
        // A hair beyond x = 50 over its whole length: the element on the
        // left, which the line never enters, gives the side's vertices the
        // same heights as the one it runs in.
        {{50.0000002, 50.0000006},
         {60.3, 89.7},
         {Terrain(50.0000002, 60.3) + 3.0, Terrain(50.0000006, 89.7) + 2.0},
         7},
        // Along y = 100 through both corners on it, 3.3e-7 above it at the
        // far end: the vertices at the corners, shared by four elements,
        // take the line's height in each.
        {{121.99283542953415, 43.278092675405546},
         {100.0, 100.00000032834238},
         {Terrain(121.99283542953415, 100.0) + 3.0, Terrain(43.278092675405546, 100.00000032834238) + 2.0},
         8},
        // Ending 1.1e-6 beyond x = 50 at 1:176, crossing it 1.9e-4 before:
        // the element it comes from cuts it on the side at the crossing the
        // element across finds, not a hair beyond it, where the end's foot
        // on the side lies 1.8e-7 off that crossing (a 1.4e-5 step along
        // the side at 0.1).
        {{50.302018536515511, 49.999998917059244},
         {77.320881427115253, 24.019044054375307},
         {Terrain(50.302018536515511, 77.320881427115253) + 3.0, Terrain(49.999998917059244, 24.019044054375307) + 2.0},
         8},
        // Along y = 50 from 1.9e-7 below it to 2.6e-5 above, crossing it
        // 0.006 beside the side vertex (73, 50) and passing that vertex by
        // at 2.2e-9: the triangle the line cuts there leaves a four-sided
        // rest, which is cut along the diagonal that leaves no needle (a
        // triangle 1e-11 wide whose long edges differ by 9e-5 in height
        // right beside the side).
        {{73.551077939105141, 0.7},
         {49.999999807805764, 50.000025504158437},
         {Terrain(73.551077939105141, 49.999999807805764) + 3.0, Terrain(0.7, 50.000025504158437) + 2.0},
         9},
        // At 0.1, passing side vertices at 0.12 and 0.2 (within one and a
        // half tolerances on each axis): crossing x = 50 0.165 beside
        // (50, 95), and starting 0.18 beside x = 50 and 0.085 above
        // (50, 127). The line does not bend through the vertex in one
        // element alone (1.4 and 2.7 m off beside it).
        {{54.997762261374362, 44.032363631900679},
         {100.0, 89.391548265126588},
         {Terrain(54.997762261374362, 100.0) + 3.0, Terrain(44.032363631900679, 89.391548265126588) + 2.0},
         10},
        {{50.179838854097632, 56.604782140184319},
         {126.91468600904766, 149.3},
         {Terrain(50.179838854097632, 126.91468600904766) + 3.0, Terrain(56.604782140184319, 149.3) + 2.0},
         11},
    };
    int models = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        Line& line = lines[l];
        if (line.z.empty())
            for (size_t i = 0; i < line.x.size(); ++i) line.z.push_back(Terrain(line.x[i], line.y[i]) + 3.0 + i - 0.5 * l);
        models = std::max(models, line.model + 1);
    }
    const fs::path base = tintest::TestFolder();
    for (int model = 0; model < models; ++model) {
        for (double tolerance : {1e-6, 1e-4, 1e-3, 1e-2, 1e-1}) {
            SCOPED_TRACE("model " + std::to_string(model) + ", tolerance " + std::to_string(tolerance));
            std::vector<Feature> features;
            for (const Line& line : lines)
                if (line.model == model && tolerance >= line.from)
                    features.push_back(Feature{line.x, line.y, line.z, {static_cast<unsigned>(line.x.size())}});
            if (features.empty()) continue;
            const fs::path folder = base / (std::to_string(model) + "-" + std::to_string(tolerance));
            fs::create_directories(folder);
            const std::string shape = WriteShape(folder, "line.shp", SHP_POLYLINE_Z, features);
            COrbalDatasetInfo info = ShapeInfo(shape);
            const std::string grid = WriteGrid(folder, 150.0, 1.0);
            Built b;
            Errors_Reset();
            // 3 x 3 elements of 50 m.
            ASSERT_TRUE(
                Build(b, folder, grid, tolerance, 1.0, 50, [&](CTinMesh& m) { m.TinAddBreakline(info, nullptr); }));
            EXPECT_EQ(Errors_GetNumber(), 0) << static_cast<const char*>(Errors_GetString(0));
            for (size_t l = 0; l < lines.size(); ++l) {
                if (lines[l].model != model || tolerance < lines[l].from) continue;
                SCOPED_TRACE("line " + std::to_string(l));
                const LineGaps g = SampleLine(b.mesh, lines[l].x, lines[l].y, lines[l].z, true);
                EXPECT_EQ(g.uncovered, 0);
                EXPECT_EQ(g.off, 0) << "worst " << g.worst;
            }
            // The shared sides, thin triangles beside the lines included, leave
            // no gap and agree on both hands.
            const SideGaps gaps = SampleSharedSides(b.mesh, {50.0, 100.0}, 150.0, 0.005, 1e-5);
            EXPECT_EQ(gaps.uncovered, 0) << "of " << gaps.sampled;
            EXPECT_EQ(gaps.jumps, 0) << "of " << gaps.sampled;
        }
    }
    Errors_Reset();
}


// Not run by default (about two minutes): single breaklines drawn at random
// by the shared sides and corners of 3 x 3 elements of 50 m over a 1 m grid,
// at glancing angles, through points a hair beside a corner or a side
// vertex, each in a model of its own at tolerances 1e-3, 1e-2 and 0.1
// (TIN_RANDOM_TOLERANCES lists others). Every line that misses its height,
// or leaves a side uncovered or with two heights, is printed ready for the
// table above (whose heights differ: a sliver a hair beside a side is so
// steep that a sample's rounding can tell a micrometre there).
// TIN_RANDOM_LINES sets the count of lines per tolerance (240),
// TIN_RANDOM_SEED the seed (1).
TEST(TinRealInput, DISABLED_RandomBreaklinesBySidesAndCorners)
{
    auto env = [](const char* name, int fallback) {
        const char* v = std::getenv(name);
        return v && *v ? std::atoi(v) : fallback;
    };
    const int count = env("TIN_RANDOM_LINES", 240);
    std::mt19937_64 rng(static_cast<uint64_t>(env("TIN_RANDOM_SEED", 1)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto between = [&](double a, double b) { return a + (b - a) * unit(rng); };
    auto sign = [&]() { return unit(rng) < 0.5 ? -1.0 : 1.0; };
    // A small offset: 0 now and then, else from 1e-7 to 0.3 evenly on a log scale.
    auto tiny = [&]() { return unit(rng) < 0.1 ? 0.0 : sign() * std::pow(10.0, between(-7.0, -0.5)); };
    auto inside = [](double v) { return std::clamp(v, 0.7, 149.3); };
    const fs::path base = tintest::TestFolder();
    const std::string grid = WriteGrid(base, 150.0, 1.0);
    // TIN_RANDOM_LINE="x0 y0 x1 y1 tolerance" runs that one line alone;
    // TIN_RANDOM_KEEP=folder then keeps a copy of its model there.
    double one[5] = {0, 0, 0, 0, 0};
    const char* single = std::getenv("TIN_RANDOM_LINE");
    const bool alone = single && std::sscanf(single, "%lf %lf %lf %lf %lf", &one[0], &one[1], &one[2], &one[3], &one[4]) == 5;
    // TIN_RANDOM_TOLERANCES="t1 t2 ..." runs at those instead.
    std::vector<double> tolerances = {1e-3, 1e-2, 1e-1};
    if (const char* list = std::getenv("TIN_RANDOM_TOLERANCES"); list && *list) {
        tolerances.clear();
        std::istringstream in(list);
        for (double t; in >> t;) tolerances.push_back(t);
    }
    int failed = 0, runs = 0;
    for (double tolerance : alone ? std::vector<double>{one[4]} : tolerances)
        for (int n = 0; n < (alone ? 1 : count); ++n) {
            const double side = unit(rng) < 0.5 ? 50.0 : 100.0, other = unit(rng) < 0.5 ? 50.0 : 100.0;
            double x0, y0, x1, y1;
            const int kind = static_cast<int>(unit(rng) * 3);
            if (kind == 0) {
                // Glancing: both ends a hair off the side x = side.
                x0 = side + tiny(), x1 = side + tiny();
                y0 = between(2.0, 148.0);
                y1 = inside(y0 + sign() * between(5.0, 80.0));
            } else if (kind == 1) {
                // Through a point a hair beside the corner (side, other).
                const double px = side + tiny(), py = other + tiny(), a = between(0.0, 2 * M_PI);
                const double back = between(2.0, 40.0), ahead = between(2.0, 40.0);
                x0 = inside(px - back * std::cos(a)), y0 = inside(py - back * std::sin(a));
                x1 = inside(px + ahead * std::cos(a)), y1 = inside(py + ahead * std::sin(a));
            } else {
                // Ending a hair beside a side vertex, crossing the side or not.
                x0 = side + tiny(), y0 = std::round(between(2.0, 148.0)) + tiny();
                const double a = between(0.0, 2 * M_PI), len = between(3.0, 40.0);
                x1 = inside(x0 + len * std::cos(a)), y1 = inside(y0 + len * std::sin(a));
            }
            if (unit(rng) < 0.5) std::swap(x0, y0), std::swap(x1, y1);
            if (alone) x0 = one[0], y0 = one[1], x1 = one[2], y1 = one[3];
            std::vector<double> bx = {x0, x1}, by = {y0, y1};
            std::vector<double> bz = {Terrain(x0, y0) + 3.0, Terrain(x1, y1) + 2.0};
            const fs::path folder = base / std::to_string(runs++);
            fs::create_directories(folder);
            const std::string shape = WriteShape(folder, "line.shp", SHP_POLYLINE_Z, {Feature{bx, by, bz, {2}}});
            COrbalDatasetInfo info = ShapeInfo(shape);
            Built b;
            Errors_Reset();
            const bool built =
                Build(b, folder, grid, tolerance, 1.0, 50, [&](CTinMesh& m) { m.TinAddBreakline(info, nullptr); });
            const int errors = Errors_GetNumber();
            LineGaps g;
            SideGaps gaps;
            if (built) {
                g = SampleLine(b.mesh, bx, by, bz, alone);
                gaps = SampleSharedSides(b.mesh, {50.0, 100.0}, 150.0, 0.005, 1e-5, alone);
            }
            if (!built || errors || g.off || g.uncovered || gaps.uncovered || gaps.jumps) {
                ++failed;
                std::printf("FAIL tol %g kind %d line (%.17g, %.17g) -> (%.17g, %.17g): built %d errors %d off %d worst %.3g "
                            "uncovered %d sides uncovered %d jumps %d worst jump %.3g\n",
                            tolerance, kind, x0, y0, x1, y1, built, errors, g.off, g.worst, g.uncovered,
                            gaps.uncovered, gaps.jumps, gaps.worstJump);
            }
            b.mesh.TinClose();
            if (const char* keep = std::getenv("TIN_RANDOM_KEEP"); alone && keep) {
                fs::remove_all(keep);
                fs::copy(folder, keep, fs::copy_options::recursive);
            }
            if (!alone) fs::remove_all(folder);
        }
    Errors_Reset();
    std::printf("%d of %d runs failed\n", failed, runs);
    EXPECT_EQ(failed, 0);
}

// Gathered writes leave the very text the key-by-key writer leaves, and
// nothing at all until they are committed.
TEST(IniBatch, SameTextAsKeyByKeyAndNothingUntilCommitted)
{
    const fs::path folder = tintest::TestFolder();
    const struct {
        const char* name;
        const char* start;
    } cases[] = {
        {"empty", ""},
        {"crlf with blanks and a preamble", "x=1\r\n[ALL]\r\nA=1\r\n\r\n[El_0_0]\r\nPath=a.tin\r\n\r\n\r\n"},
        {"lf, a duplicate section and a line without =", "[all]\nnPoints=3\nnote\n[El_1_0]\nk=v\n[ALL]\nA=9\n"},
        // Sections of many keys, one with a key given twice (the first is
        // the one set), both given more keys and keys set again.
        {"sections of many keys", [] {
             static std::string text;
             text = "[Big]\r\n";
             for (int k = 0; k < 40; ++k) text += "K" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
             text += "k7=again\r\n[Few]\r\n";
             for (int k = 0; k < 30; ++k) text += "F" + std::to_string(k) + "=x\r\n";
             return text.c_str();
         }()},
    };
    std::vector<std::array<std::string, 3>> writes = {
        {"ALL", "A", "2"},       {"El_0_0", "nPoints", "7"}, {" all ", "b", "x"},
        {"El_0_0", "PATH", "b"}, {"El_2_3", "zMin", "1.5"}, {"ALL", "a", "3"},
    };
    for (int k = 0; k < 45; ++k) {
        writes.push_back({"Few", "f" + std::to_string(k * 7 % 45), std::to_string(k)});
        writes.push_back({"BIG", "K" + std::to_string(k * 3 % 50), "n" + std::to_string(k)});
        writes.push_back({"New", "N" + std::to_string(k % 37), std::to_string(k)});
    }
    writes.push_back({"big", "k7", "set"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path one = folder / "one.ini", all = folder / "all.ini";
        fs::remove(one), fs::remove(all);
        tintest::WriteText(one, c.start), tintest::WriteText(all, c.start);
        for (const auto& w : writes)
            ASSERT_TRUE(tinini::WriteIniKey(one.c_str(), w[0].c_str(), w[1].c_str(), w[2].c_str()));
        CIniFile batch;
        batch.Open(all.c_str());
        ASSERT_TRUE(batch.BeginWrites());
        for (const auto& w : writes) ASSERT_TRUE(batch.WriteString(w[0].c_str(), w[1].c_str(), w[2].c_str()));
        EXPECT_EQ(tintest::ReadText(all), c.start);
        ASSERT_TRUE(batch.CommitWrites());
        EXPECT_EQ(tintest::ReadText(all), tintest::ReadText(one));
        // Dropped: not written.
        ASSERT_TRUE(batch.BeginWrites());
        batch.WriteString("ALL", "A", "dropped");
        batch.DiscardWrites();
        EXPECT_EQ(tintest::ReadText(all), tintest::ReadText(one));
    }
}

// An erase polygon over a whole element takes the element out of the model.
TEST(TinRealInput, EraseCoveringAnElementEmptiesIt)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path ini = cuttest::MakeCutModel(folder);
    const std::string polygons =
        WriteShape(folder, "e.shp", SHP_POLYGON, {{{-1, -1, 10.5, 10.5, -1}, {-1, 10.5, 10.5, -1, -1}, {}, {5}}});
    CIniFile modelIni;
    ASSERT_TRUE(modelIni.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    const unsigned before = mesh.TinGetNumTrianglesTIN();
    COrbalDatasetInfo source = ShapeInfo(polygons);
    ASSERT_EQ(mesh.TinIntersect(89, 92, modelIni, 1, 1, 0, source, DATA_ERASE_POLYGONS, nullptr, 1, 1), 1);
    EXPECT_FALSE(mesh.TinIsExists(0, 0));
    EXPECT_TRUE(mesh.TinIsExists(1, 0));
    EXPECT_FALSE(fs::exists(cuttest::ElementFile(folder, 0, 0, ".tin")));
    EXPECT_FALSE(fs::exists(cuttest::ElementFile(folder, 0, 0, ".ts1")));
    double z = 0;
    EXPECT_FALSE(mesh.TinEvaluate(MESH_TIN, 5, 5, &z));
    EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, 15, 5, &z));
    EXPECT_LT(mesh.TinGetNumTrianglesTIN(), before);
    CIniFile reread;
    ASSERT_TRUE(reread.Open(ini.c_str()));
    unsigned total = 0;
    EXPECT_TRUE(reread.ReadUInt("ALL", "nTriangles", total));
    EXPECT_EQ(total, mesh.TinGetNumTrianglesTIN());
}


// A real-size grid through the library alone: created (the library writes
// the descriptor its next steps read), simplified to every level, and cut
// by an erase polygon.
TEST(TinRealInput, RealSizeGridBuiltSimplifiedAndCut)
{
    const fs::path folder = tintest::TestFolder();
    const std::string grid = WriteGrid(folder, 999.0, 1.0);
    const std::string clip =
        WriteShape(folder, "clip.shp", SHP_POLYGON, {{{0, 0, 999, 999, 0}, {0, 999, 999, 0, 0}, {}, {5}}});
    COrbalDatasetInfo clipInfo = ShapeInfo(clip);
    Built b;
    Errors_Reset();
    ASSERT_TRUE(Build(b, folder, grid, 1e-3, 1.0, 125, [&](CTinMesh& m) { m.TinAddClipPolygons(clipInfo); }));
    EXPECT_EQ(Errors_GetNumber(), 0);
    EXPECT_TRUE(fs::exists(folder / "dtm" / "dtm.imd"));
    EXPECT_GE(b.mesh.TinGetNumPointsTIN(), 1000000u);
    ASSERT_TRUE(b.mesh.Simplify(b.modelIni, 0.01, 30, 0.05, 60));
    ASSERT_TRUE(b.mesh.SimplifySuper(b.modelIni));
    for (double x : {10.5, 499.5, 987.25}) {
        double z = 0;
        ASSERT_TRUE(b.mesh.TinEvaluate(MESH_TIN, x, x * 0.7, &z));
        EXPECT_NEAR(z, Terrain(x, x * 0.7), 0.01);
        ASSERT_TRUE(b.mesh.TinEvaluate(MESH_TS2, x, x * 0.7, &z));
        EXPECT_NEAR(z, Terrain(x, x * 0.7), 1.0);
    }
    const std::string erase =
        WriteShape(folder, "e.shp", SHP_POLYGON, {{{100, 100, 300, 300, 100}, {100, 300, 300, 100, 100}, {}, {5}}});
    COrbalDatasetInfo eraseInfo = ShapeInfo(erase);
    ASSERT_EQ(b.mesh.TinIntersect(89, 92, b.modelIni, 1, 1, 1, eraseInfo, DATA_ERASE_POLYGONS, nullptr, 1, 1), 1);
    double z = 0;
    EXPECT_FALSE(b.mesh.TinEvaluate(MESH_TIN, 200, 200, &z));
    EXPECT_TRUE(b.mesh.TinEvaluate(MESH_TIN, 400, 200, &z));
    EXPECT_NEAR(z, Terrain(400, 200), 1e-6);
    Errors_Reset();
}

// Points given only as arrays are not distributed: the creation fails and
// says why.
TEST(TinRealInput, CreationWithoutUsablePointsSaysWhy)
{
    const fs::path folder = tintest::TestFolder();
    std::vector<double> x = {0, 10, 0, 10}, y = {0, 0, 10, 10}, z = {1, 2, 3, 4};
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinBeginCreate((folder / "dtm.ini").c_str(), -1.0, 1e-6));
    ASSERT_TRUE(mesh.TinAddPointsDouble(4, x.data(), y.data(), z.data()));
    Errors_Reset();
    CIniFile ini;
    double used = -1;
    EXPECT_FALSE(mesh.TinEndCreate(ini, 1.0, 10, 0.0, &used));
    EXPECT_EQ(used, 0.0);
    ASSERT_EQ(Errors_GetNumber(), 1);
    EXPECT_NE(std::string(static_cast<const char*>(Errors_GetString(0))).find("no point source"), std::string::npos);
    Errors_Reset();
}


// Scattered points over 4 x 4 elements: along every shared side, finely
// sampled on both hands, some element covers each point, whatever the
// tolerance.
TEST(TinRealInput, SharedSidesLeaveNoCrackAtAnyTolerance)
{
    const fs::path base = tintest::TestFolder();
    const std::string xyz = (base / "points.xyz").string();
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.0, 400.0);
        std::FILE* fp = std::fopen(xyz.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        for (int k = 0; k <= 400; ++k)
            for (auto [x, y] : {std::pair{k * 1.0, 0.0}, {k * 1.0, 400.0}, {0.0, k * 1.0}, {400.0, k * 1.0}})
                std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, Terrain(x, y));
        for (int i = 0; i < 20000; ++i) {
            const double x = u(rng), y = u(rng);
            std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, Terrain(x, y));
        }
        std::fclose(fp);
    }
    for (double tolerance : {1e-3, 0.01, 0.05, 0.1, 0.5}) {
        SCOPED_TRACE("tolerance " + std::to_string(tolerance));
        const fs::path folder = base / std::to_string(tolerance);
        fs::create_directories(folder);
        CTinMesh creating;
        const fs::path ini = folder / "dtm.ini";
        ASSERT_TRUE(creating.TinBeginCreate(ini.c_str(), -1.0, tolerance));
        ASSERT_TRUE(creating.TinAddPointsXYZ(xyz.c_str(), 0.0, -1, -1, -1));
        CIniFile keys;
        double used = 0;
        ASSERT_TRUE(creating.TinEndCreate(keys, 1.0, 100, 0.0, &used));
        CIniFile modelIni;
        ASSERT_TRUE(modelIni.Open(ini.c_str()));
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
        int uncovered = 0, sampled = 0;
        for (double at : {100.0, 200.0, 300.0})
            for (int k = 1; k < 40000; ++k) {
                const double along = k * 0.01;
                for (double off : {-1e-4, 0.0, 1e-4, -0.03, 0.03}) {
                    for (bool vertical : {true, false}) {
                        const double x = vertical ? at + off : along, y = vertical ? along : at + off;
                        double z = 0;
                        ++sampled;
                        if (!mesh.TinEvaluate(MESH_TIN, x, y, &z)) {
                            if (++uncovered < 4) ADD_FAILURE() << "uncovered " << x << " " << y;
                        } else if (std::fabs(z - Terrain(x, y)) > 0.5) {
                            ADD_FAILURE() << "height " << z << " at " << x << " " << y;
                        }
                    }
                }
            }
        EXPECT_EQ(uncovered, 0) << "of " << sampled;
        // Both elements give the side one height.
        const SideGaps gaps = SampleSharedSides(mesh, {100.0, 200.0, 300.0}, 400.0, 0.01, 1e-5);
        EXPECT_EQ(gaps.uncovered, 0) << "of " << gaps.sampled;
        EXPECT_EQ(gaps.jumps, 0) << "of " << gaps.sampled;
    }
}


// Bad items among good ones: crossing breaklines, a bow-tie and a
// zero-area replace polygon, heights that are not numbers. The model is
// built, nothing crashes, and the good items hold.
TEST(TinRealInput, BadItemsLeaveTheRestBuilt)
{
    const fs::path folder = tintest::TestFolder();
    const std::string grid = WriteGrid(folder, 60.0, 1.0);
    const std::string xyz = (folder / "extra.xyz").string();
    tintest::WriteText(xyz, "10.5 10.5 nan\n20.5 20.5 41\n30.5 30.5 inf\n");
    auto lift = [](double x, double y) { return Terrain(x, y) + 4.0; };
    const std::string lines =
        WriteShape(folder, "x.shp", SHP_POLYLINE_Z,
                   {{{5, 55}, {5, 55}, {lift(5, 5), lift(55, 55)}, {2}},
                    {{5, 55}, {55, 5}, {lift(5, 55) + 1, lift(55, 5) + 1}, {2}}});
    const std::string polygons = WriteShape(
        folder, "r.shp", SHP_POLYGON_Z,
        {{{40, 50, 40, 50, 40}, {10, 20, 20, 10, 10}, {50, 50, 50, 50, 50}, {5}},
         {{10, 20, 30, 10}, {45, 45, 45, 45}, {50, 50, 50, 50}, {4}},
         {{42, 48, 48, 42, 42}, {42, 42, 48, 48, 42}, {60, 60, 60, 60, 60}, {5}}});
    COrbalDatasetInfo lineInfo = ShapeInfo(lines), polygonInfo = ShapeInfo(polygons);
    Built b;
    Errors_Reset();
    ASSERT_TRUE(Build(b, folder, grid, 1e-3, 1.0, 30, [&](CTinMesh& m) {
        m.TinAddPointsXYZ(xyz.c_str(), 0.0, -1, -1, -1);
        m.TinAddBreakline(lineInfo, nullptr);
        m.TinAddReplacePolygons(polygonInfo, nullptr);
    }));
    double z = 0;
    // The good replace polygon, and the first breakline away from the
    // crossing.
    ASSERT_TRUE(b.mesh.TinEvaluate(MESH_TIN, 45, 45, &z));
    EXPECT_NEAR(z, 60.0, 1e-6);
    ASSERT_TRUE(b.mesh.TinEvaluate(MESH_TIN, 15, 15, &z));
    EXPECT_NEAR(z, lift(5, 5) + (lift(55, 55) - lift(5, 5)) * 0.2, 1e-6);
    for (const CPoint3D& p : AllVertices(b)) ASSERT_TRUE(std::isfinite(p.z)) << p.x << " " << p.y;
    // Each bad item is named once, by its number and where it goes wrong;
    // the good polygon is not.
    std::vector<std::string> errors;
    for (int i = 0; i < Errors_GetNumber(); ++i) errors.emplace_back(static_cast<const char*>(Errors_GetString(i)));
    auto count = [&](const std::string& part) {
        return std::count_if(errors.begin(), errors.end(), [&](const std::string& e) { return e.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("Breakline segments 1 and 2 cross at (30.000, 30.000)"), 1);
    EXPECT_EQ(count("Replace polygon 1 crosses itself at (45.000, 15.000)"), 1);
    EXPECT_EQ(count("Replace polygon 2 has a part without area"), 1);
    EXPECT_EQ(count("Replace polygon 1 has a part without area"), 0);
    EXPECT_EQ(count("Replace polygon 3"), 0);
    Errors_Reset();

    // Points on one line only make no surface: the creation fails and says so.
    const fs::path line = folder / "line";
    fs::create_directories(line);
    tintest::WriteText(line / "p.xyz", "0 0 1\n1 1 2\n2 2 3\n3 3 4\n");
    CTinMesh creating;
    ASSERT_TRUE(creating.TinBeginCreate((line / "dtm.ini").c_str(), -1.0, 1e-6));
    ASSERT_TRUE(creating.TinAddPointsXYZ((line / "p.xyz").c_str(), 0.0, -1, -1, -1));
    CIniFile ini;
    double used = 0;
    EXPECT_FALSE(creating.TinEndCreate(ini, 1.0, 10, 0.0, &used));
    EXPECT_GE(Errors_GetNumber(), 1);
    Errors_Reset();
}

// What the creation names among breaklines, polygons and points, case by
// case: a crossing at one height agrees and is not named, every crossing at
// two heights is, a line's own crossing too; a polygon with a hole is sound,
// a flat one is named even far from the origin, where rounding leaves it a
// hair of area; erase polygons are checked as replace ones; heights that
// are not numbers are named and left out. In every case the model is built,
// every vertex has a real height and the terrain holds away from the bad
// item.
TEST(TinRealInput, CrossingsAndBadPolygonsNamedCaseByCase)
{
    const double far = 512345.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct Case {
        const char* name;
        std::vector<Feature> lines, polygons, erase;
        std::string points;  // more points, as an XYZ file
        std::vector<std::string> named;
        int messages;
    } cases[] = {
        {"crossing at one height",
         {{{5, 55}, {5, 55}, {50, 60}, {2}}, {{5, 55}, {55, 5}, {50, 60}, {2}}},
         {},
         {},
         "",
         {},
         0},
        {"one line over two",
         {{{5, 55}, {30, 30}, {50, 50}, {2}},
          {{20, 20}, {5, 55}, {40, 41}, {2}},
          {{40, 40}, {55, 5}, {44, 45}, {2}}},
         {},
         {},
         "",
         {"Breakline segments 1 and 2 cross at (20.000, 30.000)", "Breakline segments 1 and 3 cross at (40.000, 30.000)"},
         2},
        {"a line crossing itself",
         {{{5, 45, 45, 25}, {5, 5, 40, 2}, {50, 51, 52, 53}, {4}}},
         {},
         {},
         "",
         {"Breakline segments 1 and 3 cross at"},
         1},
        {"a hole, and a flat outline far off",
         {},
         {{{10, 30, 30, 10, 10, 15, 15, 25, 25, 15}, {10, 10, 30, 30, 10, 15, 25, 25, 15, 15}, {45, 45, 45, 45, 45, 45, 45, 45, 45, 45}, {5, 5}},
          {{far, far + 10, far + 20, far}, {far, far + 10, far + 20, far}, {45, 45, 45, 45}, {4}}},
         {},
         "",
         {"Replace polygon 2 has a part without area"},
         1},
        {"erase polygons crossing themselves or without area",
         {},
         {},
         {{{40, 50, 40, 50, 40}, {10, 20, 20, 10, 10}, {0, 0, 0, 0, 0}, {5}},
          {{10, 20, 30, 10}, {45, 45, 45, 45}, {0, 0, 0, 0}, {4}}},
         "",
         {"Erase polygon 1 crosses itself at (45.000, 15.000)", "Erase polygon 2 has a part without area"},
         2},
        {"a breakline height that is no number",
         {{{5, 25, 45}, {50, 52, 50}, {50, nan, 52}, {3}}, {{5, 55}, {5, 20}, {50, 51}, {2}}},
         {},
         {},
         "",
         {"Breakline segment 1 ", "Breakline segment 2 "},
         2},
        {"point heights that are no numbers",
         {},
         {},
         {},
         "10.5 10.5 nan\n20.5 20.5 41\n30.5 30.5 inf\n",
         {"2 lines with too few numbers, or a place or height that is not a number, left out, the first line 1"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tintest::TestFolder();
        const std::string grid = WriteGrid(folder, 60.0, 1.0);
        COrbalDatasetInfo lines, polygons, erase;
        if (!c.lines.empty()) lines = ShapeInfo(WriteShape(folder, "l.shp", SHP_POLYLINE_Z, c.lines));
        if (!c.polygons.empty()) polygons = ShapeInfo(WriteShape(folder, "p.shp", SHP_POLYGON_Z, c.polygons));
        if (!c.erase.empty()) erase = ShapeInfo(WriteShape(folder, "e.shp", SHP_POLYGON_Z, c.erase));
        const std::string xyz = (folder / "more.xyz").string();
        if (!c.points.empty()) tintest::WriteText(xyz, c.points);
        Built b;
        Errors_Reset();
        ASSERT_TRUE(Build(b, folder, grid, 1e-3, 1.0, 30, [&](CTinMesh& m) {
            if (!c.lines.empty()) m.TinAddBreakline(lines, nullptr);
            if (!c.polygons.empty()) m.TinAddReplacePolygons(polygons, nullptr);
            if (!c.erase.empty()) m.TinAddErasePolygons(erase);
            if (!c.points.empty()) m.TinAddPointsXYZ(xyz.c_str(), 0.0, -1, -1, -1);
        }));
        std::vector<std::string> errors;
        for (int i = 0; i < Errors_GetNumber(); ++i) errors.emplace_back(static_cast<const char*>(Errors_GetString(i)));
        auto named = [&](const std::string& part) {
            return std::count_if(errors.begin(), errors.end(), [&](const std::string& e) {
                return e.find("cross") != std::string::npos || e.find("without area") != std::string::npos ||
                               e.find("not a number") != std::string::npos
                           ? e.find(part) != std::string::npos
                           : false;
            });
        };
        for (const std::string& n : c.named) EXPECT_EQ(named(n), 1) << n;
        EXPECT_EQ(named(""), c.messages);
        for (const std::string& e : errors) SCOPED_TRACE(e);
        for (const CPoint3D& p : AllVertices(b)) ASSERT_TRUE(std::isfinite(p.z)) << p.x << " " << p.y;
        // Far from every item the terrain is the grid's.
        double z = 0;
        ASSERT_TRUE(b.mesh.TinEvaluate(MESH_TIN, 57.5, 57.5, &z));
        EXPECT_NEAR(z, Terrain(57.5, 57.5), 0.01);
    }
    Errors_Reset();
}

}  // namespace
