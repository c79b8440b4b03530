// Drapes on a terrain model: level files per element, read back record by
// record.
#include <gtest/gtest.h>

#include <cmath>

#include "DrapeMesh.h"
#include "GeometricAlgos.h"
#include "GraphicsTestSupport.h"

namespace {

using namespace gratest;

// Heights of a paraboloid: each triangle's plane differs from its neighbours'.
double Bowl(double x, double y) { return 0.1 * x * x + 0.05 * y * y + 3; }

// Each case opens a freshly built model of 2 × 2 elements, writes a small shapefile, drapes it
// through Run and reads the level file of one element back as records. Expected heights come from
// Surface, which asks the same open mesh, so they follow the model's triangles and not the Bowl
// formula. Bowl curves in both directions, so a height taken from a wrong triangle or from the
// formula itself shows up as a difference.
class Drape : public ::testing::Test {
protected:
    fs::path folder = tintest::TestFolder();
    // Members are destroyed in reverse order, so model goes before the mesh it was opened on; keep
    // this order.
    calctest::RecordingMesh mesh;
    calctest::OpenModel model;

    void SetUp() override
    {
        calctest::GridModelSpec spec;  // 2 × 2 elements of 10 × 10 unit cells
        const fs::path ini = calctest::MakeGridModel(folder, "model", spec, Bowl);
        // A fatal failure in SetUp keeps the test body from running, so no case works on a mesh
        // that did not open.
        ASSERT_TRUE(model.Open(mesh, ini));
    }

    // Defaults: colour (1, 2, 3, 4), outline (5, 6, 7, 8), no legend.
    int Run(COrbalDatasetInfo& info, int l0, int l1, int l2, int asLines, double width, int factor,
            unsigned short pattern, double offset = 0, const char* idField = "", const char* name = "drape",
            double theme = 12.5)
    {
        CGeometricAlgos g;
        // The 0 after asLines switches the legend off, and the empty string further on is its
        // path; a case that needs a legend has to call DrapeCreate itself.
        return g.DrapeCreate(mesh, folder.c_str(), info, l0, l1, l2, name, asLines, 0, 1, 2, 3, 4, width, factor,
                             pattern, nullptr, 5, 6, 7, 8, "", offset, theme, idField);
    }

    // The model's own piecewise-planar height.
    double Surface(double x, double y)
    {
        // A function that returns a value cannot use ASSERT_TRUE. Outside the model the failure is
        // recorded and the caller goes on with whatever z holds, 0 unless the call changed it.
        double z = 0;
        EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, x, y, &z));
        return z;
    }

    // Column first, then row: with elements 10 units wide, a feature at x and y from 12 to 18 is
    // found in El_1_1.
    fs::path Level(unsigned c, unsigned r, const char* ext = ".vec") const
    {
        return folder / "drape" / ("El_" + std::to_string(c) + "_" + std::to_string(r) + ext);
    }
};

TEST_F(Drape, NoLevelWritesOnlyTheThemeAndTheFolder)
{
    COrbalDatasetInfo info = WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)},
                                        {Ring({{2, 2, 0}, {2, 8, 0}, {8, 8, 0}, {8, 2, 0}}, {COleVariant(1L)})});
    // All three level switches are 0, yet the result is 1: having nothing to write is not an
    // error.
    EXPECT_EQ(Run(info, 0, 0, 0, 1, 0, 1, 0, 0, "", "drape", 1234.5), 1);
    EXPECT_TRUE(fs::is_directory(folder / "drape"));
    EXPECT_TRUE(fs::is_empty(folder / "drape"));
    EXPECT_EQ(tintest::ReadText(folder / "drape.vtm"), "   1234.500000000000\n");  // "%20.12lf"
    // A dataset that does not open: 0, the theme written all the same.
    COrbalDatasetInfo missing = calctest::ShapeInfo((folder / "none.shp").string());
    EXPECT_EQ(Run(missing, 1, 0, 0, 1, 0, 1, 0, 0, "", "other", 2), 0);
    EXPECT_TRUE(fs::exists(folder / "other.vtm"));
}

TEST_F(Drape, WidePolygonWritesOutlineThenFillShrunkInside)
{
    COrbalDatasetInfo info =
        WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)},
                   {Ring({{2.25, 2.25, 0}, {2.25, 8.25, 0}, {8.25, 8.25, 0}, {8.25, 2.25, 0}}, {COleVariant(1L)})});
    // Width 2 moves the fill inwards by half of it, 1 unit a side. The 6 × 6 square from 2.25 to
    // 8.25 becomes 4 × 4, from 3.25 to 7.25, with area 16, while the outline stays on the original
    // edge with perimeter 4 × 6 = 24.
    ASSERT_EQ(Run(info, 1, 0, 0, 1, 2, 1, 0, 0.5), 1);
    const Records r = ReadBack(Level(0, 0));
    // Lines before polygons: the outline as a line object, then the fill.
    ASSERT_GE(r.ids.size(), 5u);
    EXPECT_EQ(r.ids[0], GRA_COLOR);
    EXPECT_EQ(r.ids[1], GRA_LINESIZE);
    EXPECT_EQ(r.ids[r.ids.size() - 2], GRA_COLOR);
    EXPECT_EQ(r.ids.back(), GRA_TRISET);
    ASSERT_EQ(r.colors.size(), 2u);
    // The outline colour (5, 6, 7, 8) comes first and the fill colour (1, 2, 3, 4) second, in step
    // with the order of the records they govern.
    EXPECT_EQ((std::vector<int>{r.colors[0].r, r.colors[0].a}), (std::vector<int>{5, 8}));
    EXPECT_EQ((std::vector<int>{r.colors[1].r, r.colors[1].a}), (std::vector<int>{1, 4}));
    EXPECT_EQ(r.lineSizes, std::vector<int>{2});
    EXPECT_TRUE(r.stipples.empty());
    ASSERT_EQ(r.lines.size(), 1u);  // the cut outline joined again
    double length = 0;
    for (size_t k = 0; k < r.lines[0].points.size(); ++k) {
        const CPoint3D& p = r.lines[0].points[k];
        EXPECT_NEAR(p.z, Surface(p.x, p.y) + 0.5, 1e-9) << p.x << " " << p.y;
        // Length is measured in plan, so the slope of the terrain does not enter. A missing
        // closing segment or a gap between joined pieces would leave it short of 24.
        if (k) length += p.Distance2D(r.lines[0].points[k - 1]);
    }
    EXPECT_NEAR(length, 24, 1e-6);
    ASSERT_EQ(r.triSets.size(), 1u);
    const GraTriSet& t = r.triSets[0];
    double area = 0;
    for (const CTriangle& tr : t.triangles) {
        const CPoint3D &a = t.points[tr.i0], &b = t.points[tr.i1], &c = t.points[tr.i2];
        // Half the cross product of two edges, made absolute so that the winding of a triangle
        // does not matter. Overlapping triangles would push the sum above 16 and holes would pull
        // it below.
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
    }
    EXPECT_NEAR(area, 16, 1e-6);  // 3..7 × 3..7
    for (const CPoint3D& p : t.points) {
        EXPECT_GE(p.x, 3.25 - 1e-6);
        EXPECT_LE(p.x, 7.25 + 1e-6);
        EXPECT_NEAR(p.z, Surface(p.x, p.y) + 0.5, 1e-9);
    }
    // Shared vertices: far fewer points than three per triangle.
    EXPECT_LT(t.points.size(), t.triangles.size() * 3 / 2);
    EXPECT_EQ(t.key, 1);  // the object id
    // The other elements are untouched.
    EXPECT_FALSE(fs::exists(Level(1, 0)));
    EXPECT_FALSE(fs::exists(Level(0, 0, ".ve1")));
}

TEST_F(Drape, StippleWithinItsFactorRangeOnly)
{
    COrbalDatasetInfo info = WriteShape(folder / "l.shp", SHP_POLYLINE, {calctest::Field("ID", 3)},
                                        {Line({{1.2, 1.5}, {4.7, 1.5}}, {COleVariant(1L)})});
    // Factors 0 and 300 are refused while 256 is still accepted, and pattern 0 means a solid line
    // whatever the factor. A stippled line takes two records, one to set the pattern and one to
    // reset it.
    struct Case {
        int factor;
        unsigned short pattern;
        size_t stipples;
    } cases[] = {{300, 0x00FF, 0}, {2, 0x00FF, 2}, {256, 0x0101, 2}, {0, 0x00FF, 0}, {3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        // Runs append to an existing level file, so without this the records of the previous case
        // would be counted again.
        fs::remove_all(folder / "drape");
        ASSERT_EQ(Run(info, 1, 0, 0, 1, 3, c.factor, c.pattern), 1);
        const Records r = ReadBack(Level(0, 0));
        // Refusing the stipple does not suppress the line: its width is written in all five cases.
        EXPECT_EQ(r.lineSizes, std::vector<int>{3});
        ASSERT_EQ(r.stipples.size(), c.stipples);
        if (c.stipples) {
            EXPECT_EQ(r.stipples[0].factor, c.factor);
            EXPECT_EQ(static_cast<uint16_t>(r.stipples[0].pattern), c.pattern);
            EXPECT_EQ(r.stipples[1].factor, 1);
            EXPECT_EQ(r.stipples[1].pattern, 0);
            // The reset to factor 1, pattern 0 follows the line, so records appended later do not
            // inherit the stipple.
            EXPECT_EQ(r.ids.back(), GRA_LINESTIPPLE);
        }
    }
}

TEST_F(Drape, LineOverThreeTrianglesIsOneLinesRecordOnTheirPlanes)
{
    // y = 0.5 from x = 0.2 to 1.2: the upper triangle of cell 0, its lower
    // triangle, the upper triangle of cell 1.
    COrbalDatasetInfo info = WriteShape(folder / "l.shp", SHP_POLYLINE, {calctest::Field("ID", 3)},
                                        {Line({{0.2, 0.5}, {1.2, 0.5}}, {COleVariant(1L)})});
    ASSERT_EQ(Run(info, 1, 0, 0, 1, 1, 1, 0, 2.0), 1);
    const Records r = ReadBack(Level(0, 0));
    ASSERT_EQ(r.lines.size(), 1u);
    const auto& pts = r.lines[0].points;
    // The cuts fall on the cell diagonal at x = 0.5 and on the cell edge at x = 1, which gives
    // points at 0.2, 0.5, 1 and 1.2. The next diagonal, at x = 1.5, lies beyond the end.
    ASSERT_EQ(pts.size(), 4u);
    // Joining the pieces may reverse the line, so the ends are compared without regard to
    // direction.
    EXPECT_NEAR(std::min(pts.front().x, pts.back().x), 0.2, 1e-9);
    EXPECT_NEAR(std::max(pts.front().x, pts.back().x), 1.2, 1e-9);
    for (const CPoint3D& p : pts) {
        double z = 0;
        ASSERT_TRUE(mesh.TinEvaluate(MESH_TIN, p.x, p.y, &z));
        EXPECT_NEAR(p.z, z + 2.0, 1e-9) << p.x;
        // At (0.2, 0.5) the triangle through (0, 0), (0, 1) and (1, 1) gives 3 + 0.02 + 0.025 =
        // 3.045, whereas Bowl gives 3.0165.
        EXPECT_NE(p.z, Bowl(p.x, p.y) + 2.0);  // the plane, not the surface
    }
}

TEST_F(Drape, RibbonsAreTriangleSets)
{
    COrbalDatasetInfo info = WriteShape(folder / "l.shp", SHP_POLYLINE, {calctest::Field("ID", 3)},
                                        {Line({{2, 5}, {8, 5}}, {COleVariant(1L)})});
    // With asLines 0 the line becomes an area of the given width, so neither a line size nor an
    // outline colour is written.
    ASSERT_EQ(Run(info, 1, 0, 0, 0, 2, 1, 0), 1);
    const Records r = ReadBack(Level(0, 0));
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_COLOR, GRA_TRISET}));
    double area = 0;
    for (const CTriangle& tr : r.triSets[0].triangles) {
        const CPoint3D &a = r.triSets[0].points[tr.i0], &b = r.triSets[0].points[tr.i1], &c = r.triSets[0].points[tr.i2];
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
    }
    // The two round ends together make a disc of radius 1. They are built from straight edges,
    // hence the wide tolerance.
    EXPECT_NEAR(area, 12 + M_PI, 0.1);  // 6 × 2 with round ends
}

TEST_F(Drape, FeatureOffTheModelWritesNothingButCountsEveryElement)
{
    COrbalDatasetInfo info = WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)},
                                        {Ring({{102, 2, 0}, {102, 8, 0}, {108, 8, 0}, {108, 2, 0}}, {COleVariant(1L)})});
    ASSERT_EQ(Run(info, 1, 1, 1, 1, 0, 1, 0), 1);
    EXPECT_TRUE(fs::is_empty(folder / "drape"));
    // Three levels are switched on but the count is 4, one for each element of the 2 × 2 model,
    // not one per element and level.
    EXPECT_EQ(mesh.units, 4);
    EXPECT_NE(std::find(mesh.calls.begin(), mesh.calls.end(), "macro 1 84"), mesh.calls.end());
    EXPECT_NE(std::find(mesh.texts.begin(), mesh.texts.end(), "Drappeggio dei poligoni sul TIN"), mesh.texts.end());
}

TEST_F(Drape, PointsWithoutWidthWriteNothingAndWithWidthMakeDiscs)
{
    COrbalDatasetInfo info = WriteShape(folder / "p.shp", SHP_POINT, {calctest::Field("ID", 3)},
                                        {Point(5, 5, 0, {COleVariant(1L)})});
    ASSERT_EQ(Run(info, 1, 0, 0, 1, 0, 1, 0), 1);
    EXPECT_TRUE(fs::is_empty(folder / "drape"));
    // The first run left the folder empty, so the file read next holds the records of this run
    // alone. The disc is a triangle set even though asLines is 1.
    ASSERT_EQ(Run(info, 1, 0, 0, 1, 2, 1, 0), 1);
    const Records r = ReadBack(Level(0, 0));
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_COLOR, GRA_TRISET}));  // no outline for a disc
}

TEST_F(Drape, SecondRunAppendsWithOneMagicAndIdsFollowTheIdField)
{
    COrbalDatasetInfo info =
        WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("CODE", 3)},
                   {Ring({{12, 12, 0}, {12, 18, 0}, {18, 18, 0}, {18, 12, 0}}, {COleVariant(77L)})});
    // Both runs target the same file and differ in the id field alone, so the two keys show which
    // run wrote which set.
    ASSERT_EQ(Run(info, 1, 0, 0, 1, 0, 1, 0, 0, "CODE"), 1);
    ASSERT_EQ(Run(info, 1, 0, 0, 1, 0, 1, 0, 0, "NOPE"), 1);
    const Records r = ReadBack(Level(1, 1));
    ASSERT_EQ(r.triSets.size(), 2u);
    EXPECT_EQ(r.triSets[0].key, 77);
    EXPECT_EQ(r.triSets[1].key, 1);  // no such attribute: the object id
    EXPECT_EQ(CountOf(tintest::ReadText(Level(1, 1)), "Qz Gra 1"), 1);
    // Unlike the level files, the theme file is replaced on each run: two runs leave a single
    // line.
    EXPECT_EQ(tintest::ReadText(folder / "drape.vtm"), "     12.500000000000\n");
}

TEST_F(Drape, InterpolateZProbesAroundTheVertexThenTheModel)
{
    CTinElement element(&mesh, 0, 0, 1);
    CGeometricAlgos g;
    CArray<double> x, y, z;
    // The points are one inside element (0, 0), one on the corner shared by all four elements, one
    // in the neighbouring element and one off the model.
    x.vec() = {1.25, 10.0, 15.5, 500};
    y.vec() = {3.5, 10.0, 2.5, 500};
    g.DrapeInterpolateZ(element, mesh, MESH_TIN, x, y, 1.0, z);
    ASSERT_EQ(z.GetSize(), 4);
    for (int i = 0; i < 3; ++i) {
        double h = 0;
        ASSERT_TRUE(mesh.TinEvaluate(MESH_TIN, x[i], y[i], &h));
        EXPECT_NEAR(z[i], h + 1.0, 1e-6) << i;  // the last one through the model
    }
    // Where no height is found the result is plain 0, without the offset of 1.0.
    EXPECT_EQ(z[3], 0.0);
}

TEST(DrapeMesh, SharesEqualVerticesAcrossPieces)
{
    CDrapeMesh mesh;
    CPoint3DArray p;
    CTriangleArray t;
    p.vec() = {CPoint3D(0, 0, 1), CPoint3D(1, 0, 1), CPoint3D(0, 1, 1)};
    t.vec() = {CTriangle(0, 1, 2)};
    mesh.Append(p, t);
    p.vec() = {CPoint3D(1, 0, 1), CPoint3D(1, 1, 1), CPoint3D(0, 1, 1), CPoint3D(0, 1, 2)};
    // Indices are local to the piece. Its points 0, 1, 2 and 3 map to 1, 3, 2 and 4 in the mesh,
    // so (2, 1, 3) is stored as (2, 3, 4). Index 9 is past the four points given, and that
    // triangle is dropped.
    t.vec() = {CTriangle(0, 1, 2), CTriangle(2, 1, 3), CTriangle(0, 1, 9)};
    mesh.Append(p, t);
    EXPECT_EQ(mesh.m_MeshPoints.GetSize(), 5);  // (0,1,2) differs in z
    EXPECT_EQ(mesh.m_MeshTriangles.vec(),
              (std::vector<CTriangle>{CTriangle(0, 1, 2), CTriangle(1, 3, 2), CTriangle(2, 3, 4)}));
    // Huge and non-finite coordinates hash without overflow.
    CDrapeVertexHash h;
    EXPECT_EQ(h(CPoint3D(1e300, -1e300, 0)), h(CPoint3D(1e300, -1e300, 0)));
    // A coordinate that is not a number is hashed as if it were 0.
    EXPECT_EQ(h(CPoint3D(std::nan(""), 0, 0)), h(CPoint3D(0, 0, 0)));
    EXPECT_EQ(h(CPoint3D(16, 0, 0)), 1u);
    // -0.0 and 0.0 compare equal, so they must hash alike, or a lookup could miss a vertex that is
    // already stored.
    EXPECT_EQ(h(CPoint3D(-0.0, 0, 0)), h(CPoint3D(0, 0, 0)));
}

}  // namespace

namespace {

using namespace gratest;

TEST_F(Drape, LegendClassesColourTheFeaturesAndTheFolderMustBeMade)
{
    COrbalDatasetInfo info =
        WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("CODE", 3)},
                   {Ring({{2.5, 2.5, 0}, {2.5, 4.5, 0}, {4.5, 4.5, 0}, {4.5, 2.5, 0}}, {COleVariant(5L)}),
                    Ring({{5.5, 5.5, 0}, {5.5, 7.5, 0}, {7.5, 7.5, 0}, {7.5, 5.5, 0}}, {COleVariant(50L)})});
    const fs::path legend = folder / "legend.txt";
    // The class runs from 0 to 10: CODE 5 falls inside and takes 90, 91, 92 with alpha 93, while
    // CODE 50 falls outside and keeps the colour passed in the call.
    tintest::WriteText(legend, "1002 1 CODE 0 1 0\n0\n10\n0 0  90 91 92\nx\n0 0 93 0\nx\n");
    CGeometricAlgos g;
    ASSERT_EQ(g.DrapeCreate(mesh, folder.c_str(), info, 1, 0, 0, "drape", 1, 1, 1, 2, 3, 4, 0, 1, 0, nullptr, 5, 6, 7,
                            8, legend.c_str(), 0, 0, ""),
              1);
    const Records r = ReadBack(Level(0, 0));
    // Both squares lie in element (0, 0), so one file holds both fills, in the order of the
    // features. Width 0 adds no outline colour.
    ASSERT_EQ(r.colors.size(), 2u);
    EXPECT_EQ((std::vector<int>{r.colors[0].r, r.colors[0].g, r.colors[0].b, r.colors[0].a}),
              (std::vector<int>{90, 91, 92, 93}));
    EXPECT_EQ((std::vector<int>{r.colors[1].r, r.colors[1].a}), (std::vector<int>{1, 4}));  // the default record
    EXPECT_EQ(r.triSets.size(), 2u);

    // A drape folder that cannot be made (a file stands in its way): 0,
    // no theme file.
    tintest::WriteText(folder / "blocked", "file");
    CGeometricAlgos h;
    // The parent path is a regular file, so no drape folder can be created beneath it, and the
    // call returns 0 although the dataset itself is valid.
    EXPECT_EQ(h.DrapeCreate(mesh, (folder / "blocked").c_str(), info, 1, 0, 0, "drape", 1, 0, 1, 2, 3, 4, 0, 1, 0,
                            nullptr, 5, 6, 7, 8, "", 0, 0, ""),
              0);
    EXPECT_FALSE(fs::exists(folder / "blocked.vtm"));
}

}  // namespace
