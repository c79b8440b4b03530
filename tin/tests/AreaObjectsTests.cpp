// Woods and false solids, sea surfaces and facades, read back record by
// record.
#include <gtest/gtest.h>

#include "GeometricAlgos.h"
#include "GraphicsTestSupport.h"

namespace {

using namespace gratest;

// Gives the tests a fresh model whose ground follows tintest::PlaneZ, so the expected height at a
// point comes from a formula, and a texture file outside the output folder. The model member is
// declared after the mesh it opens and is therefore destroyed before it.
class AreaObjects : public ::testing::Test {
protected:
    fs::path folder = tintest::TestFolder();
    CTinMesh mesh;
    calctest::OpenModel model;
    fs::path texture;

    // A failed ASSERT here makes googletest skip the test body, so the tests can rely on an open
    // mesh.
    void SetUp() override
    {
        calctest::GridModelSpec spec;
        const fs::path ini = calctest::MakeGridModel(folder, "model", spec, tintest::PlaneZ);
        ASSERT_TRUE(model.Open(mesh, ini));
        fs::create_directories(folder / "src");
        texture = folder / "src" / "tree.png";
        // Plain text is enough, since the tests compare only the name and the bytes of the
        // installed copy.
        tintest::WriteText(texture, "not really a png");
    }

    // Runs one of the two plant generators with fixed defaults, which the tests find again in the
    // records: 6 becomes n, 2.0 becomes u, 10.0 becomes w, then the transparent colour 255, 0, 255
    // and the tolerance 9. A field name that isn't empty replaces the matching default with the
    // plant's own value. The result is the generator's: 1 when it ran, 0 when it refused the
    // shape.
    int Wood(COrbalDatasetInfo& info, const char* name, const char* tex, const char* texField, const char* radiusField,
             const char* heightField, bool falseSolid = false)
    {
        CGeometricAlgos g;
        // Both generators must keep the same signature, or this choice between member pointers no
        // longer compiles.
        auto f = falseSolid ? &CGeometricAlgos::GraphicsCreateFalseSolid : &CGeometricAlgos::GraphicsCreateWood;
        return (g.*f)(mesh, MESH_TIN, (folder / "out").c_str(), info, name, 6, 2.0, 10.0, tex, 255, 0, 255, 9,
                      texField, radiusField, heightField);
    }
};

TEST_F(AreaObjects, WoodPlantsStandOnTheTerrain)
{
    // The field H holds 3, 4 and 5, but the run below names no height field, so all three plants
    // keep the default w of 10.
    COrbalDatasetInfo info = WriteShape(folder / "p.shp", SHP_POINT, {calctest::Field("H", 5)},
                                        {Point(1.5, 2.5, 0, {COleVariant(3.0)}), Point(12.25, 17.5, 0, {COleVariant(4.0)}),
                                         Point(19, 1, 0, {COleVariant(5.0)})});
    ASSERT_EQ(Wood(info, "wood", texture.c_str(), "", "", ""), 1);
    const fs::path gra = folder / "out" / "wood.gra";
    const Records r = ReadBack(gra);
    // One texture record serves the three plants because they share the default texture; the last
    // one, with an empty path, switches texturing off.
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_DRAWORDER, GRA_TEXTURE, GRA_FALSESOLID, GRA_FALSESOLID, GRA_FALSESOLID,
                                       GRA_TEXTURE}));
    ASSERT_EQ(r.textures.size(), 2u);
    EXPECT_EQ(r.textures[0].path, "tree.png");
    EXPECT_EQ(r.textures[0].transparentR, 255);
    EXPECT_EQ(r.textures[0].transparentG, 0);
    EXPECT_EQ(r.textures[0].tolerance, 9);
    EXPECT_EQ(r.textures[1].path, "");  // texturing ends
    // The record stores a bare file name, so the picture has to be installed in the Texture folder
    // beside the output.
    EXPECT_EQ(tintest::ReadText(folder / "out" / "Texture" / "tree.png"), "not really a png");
    const double xs[3] = {1.5, 12.25, 19}, ys[3] = {2.5, 17.5, 1};
    ASSERT_EQ(r.falseSolids.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const GraFalseSolid& f = r.falseSolids[static_cast<size_t>(i)];
        EXPECT_EQ(f.point.x, xs[i]);
        // These points carry no height of their own, so z is interpolated on the terrain and
        // compared with a tolerance, while x is passed through unchanged.
        EXPECT_NEAR(f.point.z, tintest::PlaneZ(xs[i], ys[i]), 1e-9);
        EXPECT_EQ(f.n, 6);
        EXPECT_EQ(f.u, 2.0);
        EXPECT_EQ(f.w, 10.0);
        EXPECT_EQ(f.key, -1);
    }
    // The false-solid generator writes the same bytes.
    ASSERT_EQ(Wood(info, "solid", texture.c_str(), "", "", "", true), 1);
    EXPECT_EQ(tintest::ReadText(folder / "out" / "solid.gra"), tintest::ReadText(gra));
    // A second run appends after the first, one header only.
    ASSERT_EQ(Wood(info, "wood", texture.c_str(), "", "", ""), 1);
    const Records twice = ReadBack(gra);
    EXPECT_EQ(twice.falseSolids.size(), 6u);
    // The magic may stand only at the start: repeated in the middle, its bytes would be read as
    // records. Two runs therefore give 3 + 3 plants but one magic.
    EXPECT_EQ(CountOf(tintest::ReadText(gra), "Qz Gra 1"), 1);
}

TEST_F(AreaObjects, WoodFieldsGiveEachPlantItsOwnValues)
{
    fs::path other = folder / "src" / "oak.jpg";
    tintest::WriteText(other, "oak");
    // The three plants cover a plain path, a path with both kinds of separator behind a foreign
    // prefix, and "..", which names no file.
    COrbalDatasetInfo info =
        WriteShape(folder / "p.shp", SHP_POINT,
                   {calctest::Field("H", 5), calctest::Field("R", 5), calctest::Field("T", 202, 200)},
                   {Point(1, 1, 0, {COleVariant(3.0), COleVariant(1.5), COleVariant(texture.c_str())}),
                    Point(2, 2, 0, {COleVariant(4.0), COleVariant(2.5), COleVariant(("x\\y/" + other.string()).c_str())}),
                    Point(3, 3, 0, {COleVariant(5.0), COleVariant(3.5), COleVariant("..")})});
    ASSERT_EQ(Wood(info, "wood", "", "T", "R", "H"), 1);
    const Records r = ReadBack(folder / "out" / "wood.gra");
    // Here the texture changes from plant to plant, so a texture record comes before each of the
    // three, and a fourth one ends texturing.
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_DRAWORDER, GRA_TEXTURE, GRA_FALSESOLID, GRA_TEXTURE, GRA_FALSESOLID,
                                       GRA_TEXTURE, GRA_FALSESOLID, GRA_TEXTURE}));
    ASSERT_EQ(r.falseSolids.size(), 3u);
    // w comes from field H and u from field R: the third plant has R = 3.5, which replaces the
    // default 2.0.
    EXPECT_EQ(r.falseSolids[0].w, 3.0);
    EXPECT_EQ(r.falseSolids[1].w, 4.0);
    EXPECT_EQ(r.falseSolids[2].u, 3.5);
    EXPECT_EQ(r.textures[0].path, "tree.png");
    // Only the last component names the copy.
    EXPECT_EQ(r.textures[1].path, "oak.jpg");
    // A name that is no file name ends texturing instead of installing.
    EXPECT_EQ(r.textures[2].path, "");
    EXPECT_EQ(r.textures[3].path, "");
    std::vector<std::string> installed;
    for (const auto& e : fs::directory_iterator(folder / "out" / "Texture")) installed.push_back(e.path().filename());
    // directory_iterator gives entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(installed.begin(), installed.end());
    // The source named with a foreign prefix does not exist: no copy, and
    // nothing lands outside the Texture folder.
    EXPECT_EQ(installed, (std::vector<std::string>{"tree.png"}));
    EXPECT_FALSE(fs::exists(folder / "out" / "Texture" / "x"));
}

TEST_F(AreaObjects, WoodKeepsOwnHeightsAndRefusesOtherShapes)
{
    // This shape type stores heights, and they win over the terrain: the first plant stays at
    // 123.5, and the second keeps its 7 although it lies off the model.
    COrbalDatasetInfo info = WriteShape(folder / "pz.shp", SHP_POINT_ZM, {calctest::Field("ID", 3)},
                                        {Point(1, 1, 123.5, {COleVariant(1L)}), Point(500, 500, 7, {COleVariant(2L)})});
    ASSERT_EQ(Wood(info, "wood", "", "", "", ""), 1);
    const Records r = ReadBack(folder / "out" / "wood.gra");
    ASSERT_EQ(r.falseSolids.size(), 2u);
    EXPECT_EQ(r.falseSolids[0].point.z, 123.5);
    EXPECT_EQ(r.falseSolids[1].point.z, 7);
    EXPECT_EQ(r.ids.front(), GRA_DRAWORDER);

    COrbalDatasetInfo polygons = WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)},
                                            {Ring({{1, 1, 0}, {1, 3, 0}, {3, 3, 0}}, {COleVariant(1L)})});
    // Polygons are refused with 0, and no output file may be left behind.
    EXPECT_EQ(Wood(polygons, "none", texture.c_str(), "", "", ""), 0);
    EXPECT_FALSE(fs::exists(folder / "out" / "none.gra"));
    // A point off the model stands at 0.
    COrbalDatasetInfo far = WriteShape(folder / "far.shp", SHP_POINT, {calctest::Field("ID", 3)},
                                       {Point(500, 500, 0, {COleVariant(1L)})});
    ASSERT_EQ(Wood(far, "far", "", "", "", ""), 1);
    EXPECT_EQ(ReadBack(folder / "out" / "far.gra").falseSolids.at(0).point.z, 0.0);
}

TEST_F(AreaObjects, SeaTriangulatesPolygonsWithTheirHeights)
{
    COrbalDatasetInfo flat = WriteShape(folder / "flat.shp", SHP_POLYGON, {calctest::Field("ID", 3)},
                                        {Ring({{0, 0, 0}, {0, 5, 0}, {5, 5, 0}, {5, 0, 0}}, {COleVariant(1L)})});
    CGeometricAlgos g;
    // A polygon type without heights gives the surface no level, so the call answers 0 and creates
    // no file.
    EXPECT_EQ(g.GraphicsCreateSea(mesh, (folder / "out").c_str(), flat, "sea", texture.c_str(), 4, 8), 0);
    EXPECT_FALSE(fs::exists(folder / "out" / "sea.gra"));

    COrbalDatasetInfo info = WriteShape(folder / "sea.shp", SHP_POLYGON_Z, {calctest::Field("ID", 3)},
                                        {Ring({{0, 0, -2}, {0, 50, -2}, {50, 50, -2}, {50, 0, -2}}, {COleVariant(1L)})});
    ASSERT_EQ(g.GraphicsCreateSea(mesh, (folder / "out").c_str(), info, "sea", texture.c_str(), 4, 8), 1);
    const Records r = ReadBack(folder / "out" / "sea.gra");
    // No texture record closes this file, unlike those of the plants.
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_EXTRAFRUSTUM, GRA_TEXTURE, GRA_TRISET}));
    EXPECT_EQ(r.textures[0].path, "tree.png");
    EXPECT_EQ(r.textures[0].repetitionsX, 4.0f);
    EXPECT_EQ(r.textures[0].repetitionsY, 8.0f);
    EXPECT_EQ(r.textures[0].transparentR, -1);
    ASSERT_EQ(r.triSets.size(), 1u);
    EXPECT_EQ(r.triSets[0].points.size(), 4u);
    // A ring of four corners splits into 4 - 2 = 2 triangles, and no points are added.
    EXPECT_EQ(r.triSets[0].triangles.size(), 2u);
    // The surface lies at the polygon's own height of -2, not on the terrain.
    for (const CPoint3D& p : r.triSets[0].points) EXPECT_EQ(p.z, -2);
    EXPECT_EQ(r.triSets[0].key, -1);
}

// A facade is an upright rectangle over the first two vertices of a line. Of the three lines here,
// the first has further vertices that must be ignored, the second starts off the model, and the
// third has a single vertex and so gives no facade.
TEST_F(AreaObjects, FacadesStandOnTheFirstSegment)
{
    COrbalDatasetInfo info =
        WriteShape(folder / "l.shp", SHP_POLYLINE,
                   {calctest::Field("H", 5), calctest::Field("T", 202, 200), calctest::Field("CODE", 3)},
                   {Line({{1, 1}, {4, 2}, {6, 6}, {8, 1}}, {COleVariant(12.0), COleVariant(texture.c_str()), COleVariant(41L)}),
                    Line({{-5, 1}, {3, 3}}, {COleVariant(6.0), COleVariant(""), COleVariant(42L)}),
                    Line({{2, 2}}, {COleVariant(6.0), COleVariant(""), COleVariant(43L)})});
    CGeometricAlgos g;
    ASSERT_EQ(g.GraphicsCreateFacies(mesh, MESH_TIN, (folder / "out").c_str(), info, "facades", "T", "H", "CODE"), 1);
    const Records r = ReadBack(folder / "out" / "facades.gra");
    // A texture record precedes each face, and nothing switches texturing off at the end.
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_TEXTURE, GRA_FACE4EX, GRA_TEXTURE, GRA_FACE4EX}));
    ASSERT_EQ(r.faces.size(), 2u);
    const GraFace4Ex& f = r.faces[0];
    EXPECT_EQ(f.key, 41);
    const double z0 = tintest::PlaneZ(1, 1), z1 = tintest::PlaneZ(4, 2);
    // The corners run round the rectangle: foot and top at the first vertex, then top and foot at
    // the second. With H = 12 the tops stand 12 above the ground at their own vertex, so the upper
    // edge follows the slope of the terrain.
    EXPECT_EQ(f.corners[0], CPoint3D(1, 1, z0));
    EXPECT_EQ(f.corners[1], CPoint3D(1, 1, z0 + 12));
    EXPECT_NEAR(f.corners[2].z, z1 + 12, 1e-9);
    EXPECT_EQ(f.corners[3].x, 4);
    EXPECT_NEAR(f.corners[3].z, z1, 1e-9);
    // First vertex off the model: its corners at 0 and h; no texture name
    // ends texturing.
    EXPECT_EQ(r.faces[1].corners[0].z, 0);
    // The ground counts as 0 at (-5, 1), so the top corner is the bare height 6 from field H.
    EXPECT_EQ(r.faces[1].corners[1].z, 6);
    EXPECT_EQ(r.textures[0].path, "tree.png");
    EXPECT_EQ(r.textures[1].path, "");
    // The lines stay collected after the run.
    EXPECT_EQ(g.m_VelkArcs.GetSize(), 3);
    // No height field: every facade is left out.
    ASSERT_EQ(g.GraphicsCreateFacies(mesh, MESH_TIN, (folder / "out").c_str(), info, "bare", "T", "", ""), 1);
    EXPECT_TRUE(ReadBack(folder / "out" / "bare.gra").ids.empty());
}

}  // namespace

namespace {

using namespace gratest;

// gradump prints a generated binary file in the text form, which reads back
// to the same records.
TEST_F(AreaObjects, GradumpPrintsTheTextForm)
{
    COrbalDatasetInfo info = WriteShape(folder / "p.shp", SHP_POINT, {calctest::Field("ID", 3)},
                                        {Point(1.5, 2.5, 0, {COleVariant(1L)}), Point(3, 4, 0, {COleVariant(2L)})});
    ASSERT_EQ(Wood(info, "wood", texture.c_str(), "", "", ""), 1);
    const fs::path text = folder / "wood.txt";
    // Single quotes keep the shell from splitting a path that contains spaces.
    const std::string command = std::string(GRADUMP_PATH) + " '" + (folder / "out" / "wood.gra").string() + "' > '" +
                                text.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string printed = tintest::ReadText(text);
    // rfind with start position 0 can match only at the beginning, so this tests what the output
    // starts with; on failure the whole output is shown.
    EXPECT_EQ(printed.rfind("DRAWORDER\nTEXTURE tree.png", 0), 0u) << printed;
    EXPECT_EQ(CountOf(printed, "FALSESOLID"), 2);
    Records r;
    // Starts at -1 so that the 0 expected below, the text form, must come from the reader.
    int form = -1;
    ASSERT_TRUE(GraReadFile(text.c_str(), r, &form));
    EXPECT_EQ(form, 0);
    EXPECT_EQ(r.ids, ReadBack(folder / "out" / "wood.gra").ids);
    ASSERT_EQ(r.falseSolids.size(), 2u);
    // Exact equality needs decimals that carry the whole double. The text form is defined with 20
    // significant digits, more than the 17 a round trip needs.
    EXPECT_EQ(r.falseSolids[1].point.z, tintest::PlaneZ(3, 4));
    // Not a graphic-object file: failure.
    EXPECT_NE(std::system((std::string(GRADUMP_PATH) + " '" + (folder / "none.gra").string() + "' 2>/dev/null").c_str()), 0);
}

}  // namespace
