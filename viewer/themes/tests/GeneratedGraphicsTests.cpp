// Files written by the terrain library's graphics generator load into an
// object list: a wood and a drape level file, objects counted by kind; a
// whole drape theme read by the vector lines container and drawn over the
// terrain it was cut from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <typeinfo>

#include "../../tests/ViewerTestSupport.h"
#include "../../../tin/tests/CalculatorTestSupport.h"
#include "../../../tin/tests/TinTestSupport.h"
#include "GeometricAlgos.h"
#include "GraphicObjectList.h"
#include "SceneExtents.h"
#include "LinesGl.h"
#include "TriSetGl.h"
#include "Vectors.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, int> CountKinds(const CGraphicObjectList& list)
{
    std::map<std::string, int> kinds;
    for (int i = 0; i < list.GetCount(); ++i) {
        const CGraphicObject* o = list.GetAt(i);
        if (o->IsColor()) ++kinds["color"];
        else if (o->IsTexture()) ++kinds["texture"];
        else if (dynamic_cast<const CTriSetGl*>(o)) ++kinds["triset"];
        else if (dynamic_cast<const CLinesGl*>(o)) ++kinds["lines"];
    }
    return kinds;
}

TEST(GeneratedGraphics, WoodAndDrapeFilesLoadIntoTheObjectList)
{
    const fs::path folder = fs::temp_directory_path() / ("generated_gra_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    calctest::GridModelSpec spec;
    const fs::path ini = calctest::MakeGridModel(folder, "model", spec, [](double x, double y) { return x + y; });
    CTinMesh mesh;
    calctest::OpenModel model;
    ASSERT_TRUE(model.Open(mesh, ini));
    tintest::WriteText(folder / "leaf.png", "image");

    COrbalDatasetInfo points = calctest::ShapeInfo(calctest::WriteShape(
        folder / "p.shp", SHP_POINT, {calctest::Field("ID", 3)},
        {{{1}, {1}, {1}, {COleVariant(1L)}}, {{2}, {3}, {1}, {COleVariant(2L)}}}));
    CGeometricAlgos g;
    ASSERT_EQ(g.GraphicsCreateWood(mesh, MESH_TIN, folder.c_str(), points, "wood", 4, 1, 5, (folder / "leaf.png").c_str(),
                                   0, 0, 0, 0, "", "", ""),
              1);
    calctest::ShapeFeature square;
    calctest::AddRing(square, {{2.5, 2.5}, {2.5, 6.5}, {6.5, 6.5}, {6.5, 2.5}});
    square.values = {COleVariant(1L)};
    COrbalDatasetInfo polygons = calctest::ShapeInfo(
        calctest::WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)}, {square}));
    ASSERT_EQ(g.DrapeCreate(mesh, folder.c_str(), polygons, 1, 0, 0, "drape", 1, 0, 200, 0, 0, 255, 1, 1, 0, nullptr,
                            0, 0, 0, 255, "", 0, 0, ""),
              1);

    CSceneExtents ext;
    ext.SetExtents(0, 0, 0, 20, 20, 40);
    ext.Calculate();
    {
        CGraphicObjectList list;
        ASSERT_TRUE(list.Load(nullptr, (folder / "wood.gra").c_str(), &ext, nullptr, nullptr, 0));
        const auto kinds = CountKinds(list);
        // The plants themselves are drawn by their own theme.
        EXPECT_EQ(kinds.count("texture") ? kinds.at("texture") : 0, 2);
        EXPECT_EQ(kinds.count("triset"), 0u);
    }
    {
        CGraphicObjectList list;
        ASSERT_TRUE(list.Load(nullptr, (folder / "drape" / "El_0_0.vec").c_str(), &ext, nullptr, nullptr, 0));
        const auto kinds = CountKinds(list);
        EXPECT_EQ(kinds.at("color"), 3);  // the list's default colour, outline, fill
        EXPECT_EQ(kinds.at("lines"), 1);
        EXPECT_EQ(kinds.at("triset"), 1);
    }
    fs::remove_all(folder);
}

// A bowl: no two neighbouring triangles share a plane, so a drape is right
// only where its pieces follow each triangle.
double Bowl(double x, double y) { return 0.1 * (x - 8) * (x - 8) + 0.05 * (y - 12) * (y - 12) + 3; }

class DrapeTheme : public viewer_test::GlTest {
protected:
    // 2 × 2 elements of 10 × 10 unit cells: the world square 0..20.
    void SetUp() override
    {
        viewer_test::GlTest::SetUp();
        calctest::GridModelSpec spec;
        ASSERT_TRUE(m_model.Open(m_mesh, calctest::MakeGridModel(m_folder, "model", spec, Bowl)));
        m_ext.SetExtents(0, 0, 0, 20, 20, 40);
        m_ext.Calculate();
    }

    // Scene units of a world point.
    std::array<float, 3> Scene(double x, double y, double z) const
    {
        const double l = m_ext.m_largestSize;
        return {float((x - m_ext.m_centreX) / l), float((y - m_ext.m_centreY) / l), float((z - m_ext.m_centreZ) / l)};
    }

    // The terrain seen from straight above: grey triangles of the model's own
    // cells, with the depth test on, as the scene leaves it for the themes.
    void DrawGround()
    {
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const auto lo = Scene(0, 0, 0), hi = Scene(20, 20, 0);
        glOrtho(lo[0], hi[0], lo[1], hi[1], -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glColor4ub(128, 128, 128, 255);
        glBegin(GL_TRIANGLES);
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 20; ++i) {
                const double c[4][2] = {{double(i), double(j)}, {i + 1.0, double(j)}, {i + 1.0, j + 1.0}, {double(i), j + 1.0}};
                for (int k : {0, 1, 2, 0, 2, 3}) {
                    const auto v = Scene(c[k][0], c[k][1], Bowl(c[k][0], c[k][1]));
                    glVertex3f(v[0], v[1], v[2]);
                }
            }
        glEnd();
    }

    calctest::OpenModel m_model;
    CTinMesh m_mesh;
    CSceneExtents m_ext;
};

TEST_F(DrapeTheme, ADrapeOfTheTerrainLibraryIsDrawnOnTheGroundOfEachElement)
{
    // Two polygons: one inside element (0, 0), one across the border of the
    // elements (1, 0) and (1, 1), in the project's "Vectors" folder.
    calctest::ShapeFeature inside, across;
    calctest::AddRing(inside, {{2.5, 2.5}, {2.5, 8.5}, {8.5, 8.5}, {8.5, 2.5}});
    inside.values = {COleVariant(1L)};
    calctest::AddRing(across, {{12.5, 5.5}, {12.5, 15.5}, {17.5, 15.5}, {17.5, 5.5}});
    across.values = {COleVariant(2L)};
    COrbalDatasetInfo polygons = calctest::ShapeInfo(
        calctest::WriteShape(m_folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)}, {inside, across}));
    const fs::path vectorsFolder = m_folder / "Vectors";
    fs::create_directories(vectorsFolder);
    CGeometricAlgos g;
    ASSERT_EQ(g.DrapeCreate(m_mesh, vectorsFolder.c_str(), polygons, 1, 0, 0, "roads", 1, 0, 220, 20, 10, 255, 0, 1, 0,
                            nullptr, 0, 0, 0, 255, "", 0, 0, ""),
              1);

    CVectors vectors;
    // Without scene extents nothing can be placed: names only.
    EXPECT_FALSE(vectors.Load("roads", (vectorsFolder / "roads.vtm").c_str()));
    EXPECT_EQ(vectors.GetCount(), 0);
    // A theme file without its folder reads nothing either.
    EXPECT_FALSE(vectors.Load("none", (vectorsFolder / "none.vtm").c_str(), &m_ext));
    ASSERT_TRUE(vectors.Load("roads", (vectorsFolder / "roads.vtm").c_str(), &m_ext));
    EXPECT_EQ(vectors.m_type, 7);
    EXPECT_EQ(vectors.GetCount(), 3);  // the three elements the polygons touch

    // The ground alone, then the ground with the drape drawn over it from a
    // camera just above the model (every element close: full detail).
    DrawGround();
    const auto groundOnly = m_context->ReadPixels();
    DrawGround();
    const auto eye = Scene(10, 10, 80);
    EXPECT_TRUE(CVectors::DrawElements(&vectors, eye[0], eye[1], eye[2], 0, 0, 1.0, 0, nullptr));
    const auto px = m_context->ReadPixels();

    // What it checks: every pixel whose centre lies inside a polygon (half a
    // unit in from its border) shows the drape's colour and not the grey
    // ground, which would show through where a fill missed the terrain's
    // height; every pixel half a unit or more outside both keeps the ground's
    // grey exactly (no fill spills over the ground).
    auto insideOf = [](double x, double y, double x0, double y0, double x1, double y1, double m) {
        return x > x0 + m && x < x1 - m && y > y0 + m && y < y1 - m;
    };
    int polygonPixels = 0, drapeColoured = 0, groundPixels = 0, groundKept = 0;
    for (int row = 0; row < 64; ++row)
        for (int col = 0; col < 64; ++col) {
            const double x = 20.0 * (col + 0.5) / 64, y = 20.0 * (row + 0.5) / 64;
            const uint8_t* p = &px[(size_t(row) * 64 + col) * 4];
            const uint8_t* q = &groundOnly[(size_t(row) * 64 + col) * 4];
            ASSERT_EQ(q[0], 128);
            if (insideOf(x, y, 2.5, 2.5, 8.5, 8.5, 0.5) || insideOf(x, y, 12.5, 5.5, 17.5, 15.5, 0.5)) {
                ++polygonPixels;
                if (p[0] > 150 && p[1] < 60 && p[2] < 60) ++drapeColoured;
            } else if (!insideOf(x, y, 2.5, 2.5, 8.5, 8.5, -0.5) && !insideOf(x, y, 12.5, 5.5, 17.5, 15.5, -0.5)) {
                ++groundPixels;
                if (p[0] == 128 && p[1] == 128 && p[2] == 128) ++groundKept;
            }
        }
    ASSERT_GT(polygonPixels, 500);
    EXPECT_EQ(drapeColoured, polygonPixels);
    EXPECT_EQ(groundKept, groundPixels);

    // Far away the elements fall back to the levels they have (only level 0
    // was written), so the drape still draws.
    const auto far = Scene(10, 10, 4000);
    EXPECT_TRUE(CVectors::DrawElements(&vectors, far[0], far[1], far[2], 0, 0, 1.0, 0, nullptr));
}

}  // namespace
