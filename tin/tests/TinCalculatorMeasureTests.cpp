// Measurements on a model: volume differences, profiles, draped polygons,
// true areas written back into shapefiles (read again with shpdump and
// dbfdump), and the shapefile rewrite's safety.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "../../orx/tests/RawShapeSet.h"
#include "CalculatorTestSupport.h"
#include "ShapeReader.h"
#include "ShapeWriter.h"
#include "TinCalculator.h"
#include "TinTestSupport.h"

// Drives single work modes the way the shapefile exports do.
struct TinCalculatorTestAccess {
    // The step is fixed at 1.0 and the level at MESH_TIN. A null field is passed on as it is,
    // which is how the vertex-height run asks for no new column. 78 and 79 are the numbers that a
    // true-area run also shows in its macro and step calls.
    static int Rewrite(CTinCalculator& c, CTinMesh& mesh, const char* shapefile, int mode, const char* field)
    {
        return c.RewriteExistingShapefile(mesh, MESH_TIN, shapefile, mode, 1.0, field, 78, 79);
    }
    // Puts a calculator by hand into the state of a running mean-height export, so that a test can
    // feed Orbal_FeatureWorld itself. The initialisation comes first so that the values set after
    // it stand. The mesh and the writer are held as plain pointers, so both must outlive the
    // feature calls that follow.
    static void StartMeanHeights(CTinCalculator& c, CTinMesh& mesh, CShapeWriter* writer, const char* field)
    {
        c.OrbalWorkInitialize();
        c.m_nWorkMode = TINCALC_WORK_MEAN_HEIGHT;
        c.m_pWorkTM = &mesh;
        c.m_pWorkWriter = writer;
        c.m_strValueField = field;
        c.m_nMeshType = MESH_TIN;
    }
    // Mode and Level let a test see whether a run has put the calculator back to rest, which is
    // TINCALC_WORK_NONE and a mesh type of -1.
    static int Mode(const CTinCalculator& c) { return c.m_nWorkMode; }
    static int Level(const CTinCalculator& c) { return c.m_nMeshType; }
};

namespace {

using namespace calctest;
using tintest::TestFolder;

// A plane is reproduced exactly by linear interpolation in a triangle, so the expected heights do
// not depend on how the grid is split. The factors are exact in binary: at (105, 205) the height
// is 52.5 - 51.25 + 10 = 11.25.
constexpr double kA = 0.5, kB = -0.25, kC = 10.0;
double Plane(double x, double y) { return kA * x + kB * y + kC; }

// The order of the members matters: they are destroyed from the last to the first, so the
// OpenModel goes while the mesh it opened still exists.
struct PlaneModel {
    fs::path folder, ini;
    CTinMesh mesh;
    OpenModel open;
    // 30 x 30 from (100, 200) on the plane, in 3 x 3 elements.
    void SetUp(const HeightFn& f = Plane, const char* name = "dtm")
    {
        // A folder set beforehand is kept. Two models can then share one folder, as long as their
        // names differ.
        if (folder.empty()) folder = TestFolder();
        GridModelSpec spec;
        // 3 elements of 10 cells give 30 cells a side, so over a side of 30 the cell size, which
        // is not set here, is 1.
        spec.x0 = 100, spec.y0 = 200, spec.cellsPerElement = 10, spec.elementsX = spec.elementsY = 3;
        ini = MakeGridModel(folder, name, spec, f);
        // ASSERT_TRUE returns from the function it stands in, so SetUp has to be void. On failure
        // it ends SetUp and marks the test as failed, but the calling test runs on.
        ASSERT_TRUE(open.Open(mesh, ini));
    }
};

// ---- volumes -------------------------------------------------------------------

TEST(CalculatorMeasure, VolumeDifferenceOfParallelPlanesCountsWholeCells)
{
    PlaneModel a, b;
    a.SetUp();
    b.folder = a.folder;
    // The same plane raised by 5, so the difference between the two models is 5 everywhere and a
    // volume is just 5 times the counted area.
    b.SetUp([](double x, double y) { return Plane(x, y) + 5.0; }, "upper");
    CTinCalculator calc;
    // Starting from -1 shows that the call writes both results, even when they are zero.
    double above = -1, below = -1;
    // Same model: nothing either way.
    EXPECT_EQ(calc.VolumeDifference(a.mesh, a.mesh, MESH_TIN, 0, 0, 0, 0, 1.0, 1, &above, &below), 0.0);
    EXPECT_EQ(above, 0.0);
    EXPECT_EQ(below, 0.0);
    // 24.5 x 16.7 with cells of 2: 12 x 8 whole cells of 4 each, 5 apart.
    const double net = calc.VolumeDifference(a.mesh, b.mesh, MESH_TIN, 101, 202, 125.5, 218.7, 2.0, 0, &above, &below);
    // 24.5 / 2 = 12.25 and 16.7 / 2 = 8.35 are cut down to 12 and 8. The strips of 0.5 and 0.7 at
    // the far sides are not counted, which gives 1920 instead of the 2045.75 of the full
    // rectangle.
    const double expected = 5.0 * 12 * 8 * 4;
    // The net volume is the first model minus the second. The first lies lower here, so the net is
    // negative, while "below" holds the same amount as a positive number and "above" stays zero.
    EXPECT_NEAR(net, -expected, expected * 1e-9);
    EXPECT_NEAR(below, expected, expected * 1e-9);
    EXPECT_EQ(above, 0.0);
    // Swapping the models moves the volume to "above" and turns the sign of the net. Either result
    // pointer may be null when the caller does not want that part.
    const double reverse = calc.VolumeDifference(b.mesh, a.mesh, MESH_TIN, 101, 202, 125.5, 218.7, 2.0, 0, &above, nullptr);
    EXPECT_NEAR(reverse, expected, expected * 1e-9);
    EXPECT_NEAR(above, expected, expected * 1e-9);
    // The models' common extent: 30 x 30, cells of 1.
    const double whole = calc.VolumeDifference(b.mesh, a.mesh, MESH_TIN, 0, 0, 0, 0, 1.0, 1, nullptr, nullptr);
    // With the flag at 1 the four zero coordinates are not used as a rectangle; the extent comes
    // from the models. 30 x 30 x 5 = 4500.
    EXPECT_NEAR(whole, 5.0 * 900, 4500 * 1e-9);
}

TEST(CalculatorMeasure, VolumeDifferenceRefusals)
{
    PlaneModel a;
    a.SetUp();
    CTinMesh closed;
    CTinCalculator calc;
    // A refusal returns 0.0, which is also the proper answer for two equal models. Only the
    // outputs tell them apart: a refused call leaves them at 7, a real one overwrites them.
    double above = 7, below = 7;
    EXPECT_EQ(calc.VolumeDifference(a.mesh, closed, MESH_TIN, 100, 200, 110, 210, 1, 0, &above, &below), 0.0);
    // NaN needs its own case because it compares false with everything, so a plain "c <= 0" does
    // not catch it. 1e-12 is positive, but 30 / 1e-12 would mean 3e13 cells along one side.
    for (double c : {0.0, -2.0, std::nan(""), 1e-12})
        EXPECT_EQ(calc.VolumeDifference(a.mesh, a.mesh, MESH_TIN, 100, 200, 130, 230, c, 0, &above, &below), 0.0) << c;
    EXPECT_EQ(above, 7);
    EXPECT_EQ(below, 7);
}

// ---- profiles ------------------------------------------------------------------------

TEST(CalculatorMeasure, ProfilesSampleAtTheStepAcrossVertices)
{
    PlaneModel m;
    m.SetUp();
    CTinCalculator calc;
    // x and y are the line's vertices, sx and sy the sample points expected in their place.
    // Distances run along the whole line and do not restart at a vertex: in the second case the
    // sample at 6 lies 6 - 4 = 2 into the second segment, at y = 207, and the vertex at distance 4
    // is no sample. The end is added when the last step falls short of it (8), but is not doubled
    // when a step lands on it: in the third case 3 + 4 = 7 gives just 0 and 7.
    const struct Case {
        const char* name;
        std::vector<double> x, y;
        double step;
        std::vector<double> sx, sy, distances;
    } cases[] = {
        {"one segment of 10, step 3", {105, 115}, {205, 205}, 3, {105, 108, 111, 114, 115}, {205, 205, 205, 205, 205},
         {0, 3, 6, 9, 10}},
        {"segments of 4 and 4, step 3", {105, 109, 109}, {205, 205, 209}, 3, {105, 108, 109, 109}, {205, 205, 207, 209},
         {0, 3, 6, 8}},
        {"step past the length", {105, 108, 108}, {205, 205, 209}, 7, {105, 108}, {205, 209}, {0, 7}},
        {"step equal to the length", {105, 115}, {205, 205}, 10, {105, 115}, {205, 205}, {0, 10}},
    };
    // Scale is applied before offset: the first sample's 11.25 becomes 11.25 * 2 - 3 = 19.5.
    // Values other than 1 and 0 make a wrong order show.
    const double scale = 2.0, offset = -3.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CArray<double> x, y, d, h;
        // x and y go in as vertices and come back as samples, so each case fills fresh arrays and
        // the checks below read the results from the same two.
        x.vec() = c.x, y.vec() = c.y;
        ASSERT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, x, y, c.step, scale, offset, d, h), 1);
        ASSERT_EQ(x.GetSize(), static_cast<int>(c.sx.size()));
        for (size_t i = 0; i < c.sx.size(); ++i) {
            EXPECT_NEAR(x[static_cast<int>(i)], c.sx[i], 1e-9);
            EXPECT_NEAR(y[static_cast<int>(i)], c.sy[i], 1e-9);
            EXPECT_NEAR(d[static_cast<int>(i)], c.distances[i], 1e-9);
            EXPECT_NEAR(h[static_cast<int>(i)], Plane(c.sx[i], c.sy[i]) * scale + offset, 1e-9);
        }
    }
    // Points outside the model have height 0: they get the offset.
    CArray<double> x, y, d, h;
    x.vec() = {0, 10}, y.vec() = {0, 0};
    ASSERT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, x, y, 5, scale, offset, d, h), 1);
    for (double v : h.vec()) EXPECT_EQ(v, offset);
}

TEST(CalculatorMeasure, ProfileRefusals)
{
    PlaneModel m;
    m.SetUp();
    CTinCalculator calc;
    // As with the volumes, NaN is listed because an ordinary comparison with zero lets it through.
    for (double step : {0.0, -1.0, std::nan("")}) {
        CArray<double> x, y, d, h;
        x.vec() = {105, 115}, y.vec() = {205, 205};
        EXPECT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, x, y, step, 1, 0, d, h), 0) << step;
        // A refused call must not have replaced the vertices by samples yet, since the caller's
        // line is held in these same arrays.
        EXPECT_EQ(x.GetSize(), 2);
    }
    CArray<double> x, y, d, h;
    // A single point has no length, so there is nothing to walk along.
    x.vec() = {105}, y.vec() = {205};
    EXPECT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, x, y, 1, 1, 0, d, h), 0);
    // A step too small for the line's samples to be held.
    x.vec() = {105, 115}, y.vec() = {205, 205};
    // 10 / 1e-12 is 1e13 samples, far more than an int can count, so the size has to be judged
    // before the arrays are filled.
    EXPECT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, x, y, 1e-12, 1, 0, d, h), 0);
    CTinMesh closed;
    EXPECT_EQ(calc.CalculateProfile(closed, MESH_TIN, x, y, 1, 1, 0, d, h), 0);
    // Still the two vertices after both refusals. A successful run with step 1 over this length of
    // 10 would have left 11 points.
    EXPECT_EQ(x.GetSize(), 2);
}

TEST(CalculatorMeasure, ProfileOfADatasetFeature)
{
    PlaneModel m;
    m.SetUp();
    ShapeFeature line;
    line.x = {105, 109, 109}, line.y = {205, 205, 209}, line.parts = {3}, line.values = {COleVariant(int32_t(1))};
    ShapeFeature other = line;
    other.x = {101, 102}, other.y = {201, 201}, other.parts = {2}, other.values = {COleVariant(int32_t(2))};
    // The file order is the reverse of the ids: the feature with ID 2 is written first and the one
    // with ID 1 second.
    const std::string path = WriteShape(m.folder / "lines.shp", SHP_POLYLINE, {Field("ID", 3)}, {other, line});
    COrbalDatasetInfo info = ShapeInfo(path);
    CTinCalculator calc;
    CArray<double> d, h;
    // The 2 selects the second record, not the value in the ID field. The four samples prove it:
    // the line of length 8 gives 0, 3, 6 and 8, while the other feature is only 1 long.
    ASSERT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, &info, 2, 3, 1, 0, d, h), 1);
    ASSERT_EQ(d.GetSize(), 4);
    EXPECT_NEAR(d[3], 8, 1e-9);
    // The third sample is 6 along the line, 2 past the corner at (109, 205), hence (109, 207) with
    // height 54.5 - 51.75 + 10 = 12.75.
    EXPECT_NEAR(h[2], Plane(109, 207), 1e-9);
    // The dataset variant uses the calculator's work members during the run. They must be back at
    // rest afterwards, so that the same object can be used again, as the calls below do.
    EXPECT_EQ(TinCalculatorTestAccess::Mode(calc), TINCALC_WORK_NONE);
    EXPECT_EQ(TinCalculatorTestAccess::Level(calc), -1);
    // An id that is not there, a missing source, a point source.
    EXPECT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, &info, 9, 3, 1, 0, d, h), 0);
    COrbalDatasetInfo missing = ShapeInfo((m.folder / "none.shp").string());
    EXPECT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, &missing, 1, 3, 1, 0, d, h), 0);
    ShapeFeature p;
    p.x = {105}, p.y = {205}, p.parts = {1}, p.values = {COleVariant(int32_t(1))};
    COrbalDatasetInfo points = ShapeInfo(WriteShape(m.folder / "p.shp", SHP_POINT, {Field("ID", 3)}, {p}));
    EXPECT_EQ(calc.CalculateProfile(m.mesh, MESH_TIN, &points, 1, 3, 1, 0, d, h), 0);
}

// ---- draping -------------------------------------------------------------------------

double PlanarArea(const CTriangle3D& t)
{
    // Half the cross product of two sides, without z. Summed over draped triangles it gives the
    // area in plan, which must equal the polygon's own area if the triangles neither overlap nor
    // leave gaps. The absolute value makes the winding of a triangle irrelevant.
    return std::fabs((t.P1.x - t.P0.x) * (t.P2.y - t.P0.y) - (t.P2.x - t.P0.x) * (t.P1.y - t.P0.y)) / 2;
}

TEST(CalculatorMeasure, DrapingASquareAddsEdgeAndInteriorPoints)
{
    PlaneModel m;
    m.SetUp();
    ShapeFeature square;
    AddRing(square, {{110, 210}, {110, 220}, {120, 220}, {120, 210}});
    square.values = {COleVariant(int32_t(1))};
    ShapeFeature ell;
    // An L: the square of 10 without its upper-right quarter.
    AddRing(ell, {{102, 202}, {102, 212}, {107, 212}, {107, 207}, {112, 207}, {112, 202}});
    ell.values = {COleVariant(int32_t(2))};
    COrbalDatasetInfo info =
        ShapeInfo(WriteShape(m.folder / "poly.shp", SHP_POLYGON, {Field("ID", 3)}, {square, ell}));
    CTinCalculator calc;
    CArray<CTriangle3D> triangles;
    const double scale = 1.5, offset = 4.0;
    ASSERT_EQ(calc.CalculateSurfaceTriangles(m.mesh, MESH_TIN, &info, 1, 4.0, scale, offset, 1, triangles), 1);
    // Neighbouring triangles repeat their corners, so a set reduces them to distinct points. Its
    // comparison is exact, which works because the points expected here are whole numbers that a
    // double holds without rounding.
    std::set<std::pair<double, double>> vertices;
    double area = 0;
    for (const CTriangle3D& t : triangles.vec()) {
        for (const CPoint3D* p : {&t.P0, &t.P1, &t.P2}) {
            // Coordinates are kept relative to the square's lower-left corner, so that the
            // expected points can be written as 0 to 10.
            vertices.insert({p->x - 110, p->y - 210});
            EXPECT_NEAR(p->z, Plane(p->x, p->y) * scale + offset, 1e-9);
        }
        area += PlanarArea(t);
    }
    // For a step of 4 the edge points are 2 apart, half the step, and the interior points lie at 4
    // and 8 from the corner in both directions. That makes 20 points on the edges and 4 inside;
    // the corners are inserted twice below, but the set keeps them once.
    std::set<std::pair<double, double>> expected;
    for (double o : {0.0, 2.0, 4.0, 6.0, 8.0, 10.0})
        for (double e : {0.0, 10.0}) expected.insert({o, e}), expected.insert({e, o});
    for (double i : {4.0, 8.0})
        for (double j : {4.0, 8.0}) expected.insert({i, j});
    EXPECT_EQ(vertices, expected);
    // The right points alone do not prove a right triangulation; the area shows that the triangles
    // fill the square of 10 x 10 once.
    EXPECT_NEAR(area, 100.0, 1e-9);

    // The L without densifying: its own six corners, and no triangle over
    // the missing quarter.
    ASSERT_EQ(calc.CalculateSurfaceTriangles(m.mesh, MESH_TIN, &info, 2, 4.0, 1, 0, 0, triangles), 1);
    area = 0;
    for (const CTriangle3D& t : triangles.vec()) area += PlanarArea(t);
    // 100 - 25 = 75. Triangles spanning the notch would raise the sum.
    EXPECT_NEAR(area, 75.0, 1e-9);
    // A simple polygon with n corners splits into n - 2 triangles, here 6 - 2 = 4. The count also
    // shows that the call replaces the triangles of the run before and does not append to them.
    EXPECT_EQ(triangles.GetSize(), 4);

    // A step that is not positive cannot densify.
    EXPECT_EQ(calc.CalculateSurfaceTriangles(m.mesh, MESH_TIN, &info, 1, 0.0, 1, 0, 1, triangles), 0);
    EXPECT_EQ(calc.CalculateSurfaceTriangles(m.mesh, MESH_TIN, &info, 1, -4.0, 1, 0, 1, triangles), 0);
}

// ---- true areas and the shapefile rewrite -----------------------------------------------------

struct Dbf {
    // Values are split at blanks, so a text with a blank takes up two entries: "con buco" makes
    // its row one longer than that of "quadrato". The tests therefore read the area with back()
    // and not by its column number.
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// dbfdump prints the field names, then one line per record.
Dbf DbfDump(const std::string& shp)
{
    Dbf d;
    // The path is put in single quotes for the shell, so it may hold blanks but no single quote.
    // Error output is joined to the normal output and would be parsed as a table, so callers check
    // for the tool first.
    const std::string out = RunOutput("dbfdump '" + ReplaceFileExtension(shp.c_str(), "dbf").str() + "' 2>&1");
    std::istringstream in(out);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string s;
        while (words >> s) w.push_back(s);
        // The first line is taken as the header whatever it holds; blank lines after it are
        // dropped, so the size of rows is the number of records printed.
        if (first) d.header = w, first = false;
        else if (!w.empty()) d.rows.push_back(w);
    }
    return d;
}

int ShapeCount(const std::string& shp)
{
    // Each shape in the dump is introduced by "Shape:", so counting that text counts the records.
    // The search goes on one character after the last hit and ends when nothing more is found.
    const std::string out = RunOutput("shpdump '" + shp + "' 2>&1");
    int count = 0;
    for (size_t at = out.find("Shape:"); at != std::string::npos; at = out.find("Shape:", at + 1)) ++count;
    return count;
}

std::vector<ShapeFeature> AreaPolygons()
{
    // Outer rings run clockwise and the hole counter-clockwise, the way a shapefile tells them
    // apart. The plan areas are 8 x 8 = 64 and 256 - 16 = 240. The values are matched to the
    // fields by position: a number first, then a text.
    ShapeFeature square, holed;
    AddRing(square, {{102, 202}, {102, 210}, {110, 210}, {110, 202}});  // 64
    square.values = {COleVariant(int32_t(11)), COleVariant(std::string("quadrato"))};
    AddRing(holed, {{112, 212}, {112, 228}, {128, 228}, {128, 212}});  // 256
    AddRing(holed, {{116, 216}, {120, 216}, {120, 220}, {116, 220}});  // hole of 16
    holed.values = {COleVariant(int32_t(12)), COleVariant(std::string("con buco"))};
    return {square, holed};
}

TEST(CalculatorMeasure, VolumeAndTrueAreaReportTheirProgress)
{
    const fs::path folder = TestFolder();
    GridModelSpec spec;
    spec.x0 = 100, spec.y0 = 200, spec.cellsPerElement = 10, spec.elementsX = spec.elementsY = 3;
    const fs::path ini = MakeGridModel(folder, "dtm", spec, Plane);
    RecordingMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    CTinCalculator calc;
    calc.VolumeDifference(mesh, mesh, MESH_TIN, 100, 200, 110, 206, 1.0, 0, nullptr, nullptr);
    // 10 x 6 with cells of 1 makes 60 units, one for each cell. The macro is opened before its
    // step and closed after the step has ended.
    EXPECT_EQ(mesh.calls, (std::vector<std::string>{"macro 1 76", "step 60 77", "end 60", "close"}));
    ASSERT_FALSE(mesh.texts.empty());
    EXPECT_EQ(mesh.texts[0], "Calcolo della differenza di volume");
    // The last line of the second text is cut off before comparing; only the macro's title and the
    // step's title are fixed here.
    EXPECT_EQ(mesh.texts[1].substr(0, mesh.texts[1].rfind('\n')),
              "Calcolo della differenza di volume\nCalcolo delle differenze di volume");

    const std::string shp = WriteShape(folder / "areas.shp", SHP_POLYGON, {Field("CODE", 3), Field("NAME", 202, 20)},
                                       AreaPolygons());
    mesh.calls.clear();
    mesh.texts.clear();
    ASSERT_EQ(calc.CalculateTruePolygonArea(mesh, MESH_TIN, shp.c_str(), 1.0, "AREA3D"), 1);
    // The step has 2 units, one for each of the two polygons.
    EXPECT_EQ(mesh.calls, (std::vector<std::string>{"macro 1 78", "step 2 79", "end 2", "close"}));
    ASSERT_FALSE(mesh.texts.empty());
    EXPECT_EQ(mesh.texts[0], "Calcolo della area 3D di uno shapefile poligonale");
    EXPECT_EQ(mesh.texts[1].substr(0, mesh.texts[1].rfind('\n')),
              "Calcolo della area 3D di uno shapefile poligonale\nScomposizione e interpolazione dei poligoni");
}

TEST(CalculatorMeasure, TrueAreaOfFlatAndSlopedModels)
{
    if (!HaveTool("dbfdump") || !HaveTool("shpdump")) GTEST_SKIP() << "shapelib tools are not installed";
    const struct {
        const char* name;
        HeightFn f;
        // True area divided by plan area. With z = x the surface rises 1 for each 1 along x, so
        // the factor is sqrt(1 + 1): 64 becomes about 90.51 and 240 about 339.41. A level model
        // must give the plan area itself, whatever its height.
        double factor;
    } cases[] = {
        {"flat", [](double, double) { return 7.0; }, 1.0},
        {"45 degrees", [](double x, double) { return x; }, std::sqrt(2.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaneModel m;
        m.SetUp(c.f);
        const std::string shp = WriteShape(m.folder / "areas.shp", SHP_POLYGON,
                                           {Field("CODE", 3), Field("NAME", 202, 20)}, AreaPolygons());
        CTinCalculator calc;
        ASSERT_EQ(calc.CalculateTruePolygonArea(m.mesh, MESH_TIN, shp.c_str(), 1.0, "AREA3D"), 1);
        EXPECT_EQ(ShapeCount(shp), 2);
        const Dbf d = DbfDump(shp);
        // The new field goes after the existing ones, and these keep their order.
        ASSERT_EQ(d.header, (std::vector<std::string>{"CODE", "NAME", "AREA3D"}));
        ASSERT_EQ(d.rows.size(), 2u);
        // Integer fields wider than 9 digits come back as numbers with decimals.
        EXPECT_EQ(std::stod(d.rows[0][0]), 11);
        EXPECT_NEAR(std::stod(d.rows[0].back()), 64 * c.factor, 1e-6);
        EXPECT_EQ(std::stod(d.rows[1][0]), 12);
        // 240 and not 256: the hole must be left out of the interpolated surface as well.
        EXPECT_NEAR(std::stod(d.rows[1].back()), 240 * c.factor, 1e-6);
        // The rewritten set reads back through the dataset library too.
        CShapeReader reader;
        reader.Open(shp.c_str());
        EXPECT_EQ(reader.GetNumFeatures(), 2);
        EXPECT_EQ(reader.GetShapeType(), SHP_POLYGON);
    }
}

TEST(CalculatorMeasure, TrueAreaDropsTheDescriptionOfACodedLayer)
{
    if (!HaveTool("dbfdump")) GTEST_SKIP() << "shapelib tools are not installed";
    PlaneModel m;
    m.SetUp();
    const std::string coded = WriteShape(m.folder / "coded.shp", SHP_POLYGON,
                                         {Field("DGC_CODICE", 3), Field("DGC_DESCR", 202, 20)}, AreaPolygons());
    CTinCalculator calc;
    ASSERT_EQ(calc.CalculateTruePolygonArea(m.mesh, MESH_TIN, coded.c_str(), 1.0, "AREA"), 1);
    // The description column goes and the new one follows the code.
    EXPECT_EQ(DbfDump(coded).header, (std::vector<std::string>{"DGC_CODICE", "AREA"}));
    // Only the exact pair in that order is a coded layer.
    const std::string swapped = WriteShape(m.folder / "swapped.shp", SHP_POLYGON,
                                           {Field("DGC_DESCR", 3), Field("DGC_CODICE", 202, 20)}, AreaPolygons());
    ASSERT_EQ(calc.CalculateTruePolygonArea(m.mesh, MESH_TIN, swapped.c_str(), 1.0, "AREA"), 1);
    EXPECT_EQ(DbfDump(swapped).header, (std::vector<std::string>{"DGC_DESCR", "DGC_CODICE", "AREA"}));
}

std::string FileBytes(const fs::path& p) { return tintest::ReadText(p); }

TEST(CalculatorMeasure, AFailedRewriteLeavesTheShapefileAsItWas)
{
    PlaneModel m;
    m.SetUp();
    const std::string shp = WriteShape(m.folder / "areas.shp", SHP_POLYGON, {Field("CODE", 3), Field("NAME", 202, 20)},
                                       AreaPolygons());
    // Both files are kept in full, because a failed rewrite must change neither the shapes nor
    // their attributes.
    const std::string shpBefore = FileBytes(shp), dbfBefore = FileBytes(m.folder / "areas.dbf");
    // Reads the folder again at each call, so two results can be compared to find files that were
    // added or removed in between.
    auto listing = [&] {
        std::set<std::string> names;
        // The reader makes the set's spatial index when it is missing.
        for (const auto& e : fs::directory_iterator(m.folder))
            if (e.path().filename() != "areas.ndx") names.insert(e.path().filename().string());
        return names;
    };
    CTinCalculator calc;
    {
        // Another writer holds the set: the rewrite cannot begin.
        CShapeWriter other;
        CArray<_ADO_FIELD> fields;
        fields.Add(const_cast<_ADO_FIELD&>(static_cast<const _ADO_FIELD&>(Field("X", 3))));
        ASSERT_TRUE(other.BeginCreate(shp.c_str(), fields, SHP_POLYGON, 0, 0, 1, 1));
        // Taken after the other writer has begun, so whatever files that writer made are already
        // in the list and only traces of the refused rewrite would show as a difference.
        const auto before = listing();
        EXPECT_EQ(calc.CalculateTruePolygonArea(m.mesh, MESH_TIN, shp.c_str(), 1.0, "AREA3D"), 0);
        EXPECT_EQ(listing(), before);
        // The other writer is closed without EndCreate. The comparisons that follow therefore also
        // show that a set given up in this way does not replace the original.
        other.Close();
    }
    EXPECT_EQ(FileBytes(shp), shpBefore);
    EXPECT_EQ(FileBytes(m.folder / "areas.dbf"), dbfBefore);
    // Not polygons, a missing file, a closed model, a step that is not positive.
    ShapeFeature p;
    p.x = {105}, p.y = {205}, p.parts = {1}, p.values = {COleVariant(int32_t(1)), COleVariant(std::string("x"))};
    const std::string points = WriteShape(m.folder / "pts.shp", SHP_POINT, {Field("CODE", 3), Field("NAME", 202, 20)}, {p});
    EXPECT_EQ(calc.CalculateTruePolygonArea(m.mesh, MESH_TIN, points.c_str(), 1.0, "AREA3D"), 0);
    EXPECT_EQ(calc.CalculateTruePolygonArea(m.mesh, MESH_TIN, (m.folder / "none.shp").c_str(), 1.0, "AREA3D"), 0);
    CTinMesh closed;
    EXPECT_EQ(calc.CalculateTruePolygonArea(closed, MESH_TIN, shp.c_str(), 1.0, "AREA3D"), 0);
    // NaN belongs here for the same reason as in the other step checks.
    for (double step : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(calc.CalculateTruePolygonArea(m.mesh, MESH_TIN, shp.c_str(), step, "AREA3D"), 0) << step;
    EXPECT_EQ(FileBytes(shp), shpBefore);
}

// A model whose progress throws after the first feature.
class ThrowingMesh : public CTinMesh {
public:
    int units = 0;
    void AdvanceNotify(int n) override
    {
        // The order inside the condition matters: outside a macro the sum is not touched, so such
        // calls neither count nor throw. Inside one, the first unit brings the sum to 1 and
        // passes; the second brings it to 2 and throws before the base class hears of it.
        if (IsMacroActive() && (units += n) > 1) throw std::runtime_error("stop");
        CTinMesh::AdvanceNotify(n);
    }
};

TEST(CalculatorMeasure, AnExceptionInTheRewriteLeavesTheOriginalAndNoTemporaryFiles)
{
    const fs::path folder = TestFolder();
    GridModelSpec spec;
    spec.x0 = 100, spec.y0 = 200, spec.cellsPerElement = 10, spec.elementsX = spec.elementsY = 3;
    const fs::path ini = MakeGridModel(folder, "dtm", spec, Plane);
    ThrowingMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    const std::string shp = WriteShape(folder / "areas.shp", SHP_POLYGON, {Field("CODE", 3), Field("NAME", 202, 20)},
                                       AreaPolygons());
    const std::string shpBefore = FileBytes(shp), dbfBefore = FileBytes(folder / "areas.dbf");
    CTinCalculator calc;
    // The exception must not leave the call: it ends as an ordinary failure with 0, like a
    // refusal.
    EXPECT_EQ(calc.CalculateTruePolygonArea(mesh, MESH_TIN, shp.c_str(), 1.0, "AREA3D"), 0);
    EXPECT_EQ(FileBytes(shp), shpBefore);
    EXPECT_EQ(FileBytes(folder / "areas.dbf"), dbfBefore);
    // A name that begins with a dot is taken as a temporary file of the rewrite.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    // The macro and the work mode must be put back on the exception's path too, or the next run
    // would start inside this one.
    EXPECT_FALSE(mesh.IsMacroActive());
    EXPECT_EQ(TinCalculatorTestAccess::Mode(calc), TINCALC_WORK_NONE);
}

TEST(CalculatorMeasure, HeightRewritesKeepFeaturesWithoutPointsAsNullShapes)
{
    if (!HaveTool("dbfdump") || !HaveTool("shpdump")) GTEST_SKIP() << "shapelib tools are not installed";
    PlaneModel m;
    m.SetUp();
    ShapeFeature line;
    line.x = {105, 115}, line.y = {205, 205}, line.parts = {2}, line.values = {COleVariant(int32_t(1))};
    const std::string shp = WriteShape(m.folder / "lines.shp", SHP_POLYLINE, {Field("ID", 3)}, {line});
    CTinCalculator calc;
    // Mean heights: the 2D type, the new field.
    ASSERT_EQ(TinCalculatorTestAccess::Rewrite(calc, m.mesh, shp.c_str(), TINCALC_WORK_MEAN_HEIGHT, "QUOTA"), 1);
    Dbf d = DbfDump(shp);
    ASSERT_EQ(d.header, (std::vector<std::string>{"ID", "QUOTA"}));
    ASSERT_EQ(d.rows.size(), 1u);
    // Along a straight line on a plane the height changes evenly, so the mean is that of the two
    // ends: (11.25 + 16.25) / 2 = 13.75, however densely the line is sampled.
    EXPECT_NEAR(std::stod(d.rows[0][1]), (Plane(105, 205) + Plane(115, 205)) / 2, 1e-6);
    // Vertex heights: the 3D type with the model's heights.
    ASSERT_EQ(TinCalculatorTestAccess::Rewrite(calc, m.mesh, shp.c_str(), TINCALC_WORK_VERTEX_HEIGHT, nullptr), 1);
    {
        CShapeReader reader;
        reader.Open(shp.c_str());
        EXPECT_EQ(reader.GetShapeType(), SHP_POLYLINE_Z);
    }
    const std::string dump = RunOutput("shpdump '" + shp + "' 2>&1");
    char z[64];
    // Plane(115, 205) is 16.25, a text that none of the line's x and y coordinates contain, so
    // finding it in the dump points to a stored height.
    std::snprintf(z, sizeof z, "%g", Plane(115, 205));
    EXPECT_NE(dump.find(z), std::string::npos) << dump;

    // A feature without points keeps its record: a null shape, field empty.
    const fs::path out = m.folder / "nulls.shp";
    {
        CArray<_ADO_FIELD> fields;
        fields.Add(const_cast<_ADO_FIELD&>(static_cast<const _ADO_FIELD&>(Field("ID", 3))));
        fields.Add(const_cast<_ADO_FIELD&>(static_cast<const _ADO_FIELD&>(Field("QUOTA", 5))));
        CShapeWriter writer;
        ASSERT_TRUE(writer.BeginCreate(out.c_str(), fields, SHP_POLYLINE, 100, 200, 130, 230));
        // From here the test plays the part of the export: it owns the writer and hands over the
        // features itself, while the calculator works out the height and writes the record.
        TinCalculatorTestAccess::StartMeanHeights(calc, m.mesh, &writer, "QUOTA");
        CArray<double> x, y, mm, zz;
        CUIntArray parts;
        // With empty arrays there is nothing to average, yet the call must report 1 and write a
        // record. Skipping it would move every later feature up one place against its source.
        EXPECT_EQ(calc.Orbal_FeatureWorld(nullptr, 1, FEATURE_LINE, x, y, mm, zz, parts, 0), 1);
        x.vec() = {105, 115}, y.vec() = {205, 205}, mm.vec() = {0, 0}, zz.vec() = {0, 0};
        parts.Add(2);
        EXPECT_EQ(calc.Orbal_FeatureWorld(nullptr, 2, FEATURE_LINE, x, y, mm, zz, parts, 1), 1);
        // The set must be completed, and the writer gone at the end of this block, before the
        // tools read the files.
        EXPECT_EQ(writer.EndCreate(), 1);
    }
    EXPECT_NE(RunOutput("shpdump '" + out.string() + "' 2>&1").find("NullShape"), std::string::npos);
    d = DbfDump(out.string());
    ASSERT_EQ(d.rows.size(), 2u);
    // Neither record has an id (no source to read it from); only the second
    // has its height.
    EXPECT_EQ(d.rows[0], (std::vector<std::string>{"(NULL)", "(NULL)"}));
    ASSERT_EQ(d.rows[1].size(), 2u);
    EXPECT_EQ(d.rows[1][0], "(NULL)");
    EXPECT_NEAR(std::stod(d.rows[1][1]), (Plane(105, 205) + Plane(115, 205)) / 2, 1e-6);
}

TEST(CalculatorMeasure, ExportShapeTypesFollowTheTable)
{
    // With the second argument at 0, the codes of a group fall back to its plain one: 1, 9, 11 and
    // 21 all give 1. With 1, the plain code and 9 give 9, while 11 and 21 give 11. The groups of
    // 3, 5 and 8 follow the same pattern, for example 23 gives 3 or 13. 31 and 0 come back
    // unchanged either way.
    const struct {
        int input, planar, withZ;
    } cases[] = {
        {1, 1, 9},   {9, 1, 9},   {11, 1, 11}, {21, 1, 11}, {3, 3, 10},  {10, 3, 10}, {13, 3, 13}, {23, 3, 13},
        {5, 5, 19},  {19, 5, 19}, {15, 5, 15}, {25, 5, 15}, {8, 8, 20},  {20, 8, 20}, {18, 8, 18}, {28, 8, 18},
        {31, 31, 31}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTinCalculator::ExportShapeType(c.input, 0), c.planar) << c.input;
        EXPECT_EQ(CTinCalculator::ExportShapeType(c.input, 1), c.withZ) << c.input;
    }
}

}  // namespace

// A record whose ".dbf" row is deleted is no feature: the rewrite keeps its
// place as a null shape without attributes, and the others keep their own.
TEST(CalculatorMeasure, ARewriteLeavesADeletedRowsRecordWithoutItsFeature)
{
    if (!HaveTool("dbfdump") || !HaveTool("shpdump")) GTEST_SKIP() << "shapelib tools are not installed";
    PlaneModel m;
    m.SetUp();
    std::vector<ShapeFeature> lines(3);
    for (int i = 0; i < 3; ++i) {
        // The lines lie at y = 205, 210 and 215, so each has its own mean height and a value
        // written to the wrong record would be noticed.
        const double y = 205 + 5 * i;
        lines[static_cast<size_t>(i)].x = {105, 115};
        lines[static_cast<size_t>(i)].y = {y, y};
        lines[static_cast<size_t>(i)].parts = {2};
        lines[static_cast<size_t>(i)].values = {COleVariant(int32_t(i + 1))};
    }
    const std::string shp = WriteShape(m.folder / "lines.shp", SHP_POLYLINE, {Field("ID", 3)}, lines);
    // Records are counted from 1 here, so this marks the middle line, the one with ID 2.
    ASSERT_TRUE(rawshp::MarkDeleted((m.folder / "lines.dbf").string(), {2}));
    CTinCalculator calc;
    ASSERT_EQ(TinCalculatorTestAccess::Rewrite(calc, m.mesh, shp.c_str(), TINCALC_WORK_MEAN_HEIGHT, "QUOTA"), 1);
    const Dbf d = DbfDump(shp);
    ASSERT_EQ(d.header, (std::vector<std::string>{"ID", "QUOTA"}));
    // Three rows, not two: dropping the deleted record would put ID 3 in the second place.
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(std::stod(d.rows[0][0]), 1);
    EXPECT_NEAR(std::stod(d.rows[0][1]), (Plane(105, 205) + Plane(115, 205)) / 2, 1e-6);
    EXPECT_EQ(d.rows[1], (std::vector<std::string>{"(NULL)", "(NULL)"}));
    EXPECT_EQ(std::stod(d.rows[2][0]), 3);
    // At y = 215 the ends are at 8.75 and 13.75, so the mean is 11.25, against 13.75 for the first
    // line.
    EXPECT_NEAR(std::stod(d.rows[2][1]), (Plane(105, 215) + Plane(115, 215)) / 2, 1e-6);
    const std::string dump = RunOutput("shpdump '" + shp + "' 2>&1");
    EXPECT_NE(dump.find("NullShape"), std::string::npos) << dump;
}
