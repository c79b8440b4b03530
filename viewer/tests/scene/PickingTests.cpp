// Selection picking on a real OpenGL context: which registered object a pixel
// gives (depth, the terrain-against-object rule, unregistered primitives,
// overflow), and the refinement of a terrain hit or a face hit to a point.
// The view is a straight-down orthographic one over scene units -1..1, so
// pixel (px, py) (y downward) lies over scene x = px / 32 - 1,
// y = (64 - py) / 32 - 1.
#include <cfloat>
#include <cmath>
#include <vector>

#include "../ViewerTestSupport.h"
#include "Identify.h"
#include "SceneExtents.h"
#include "Triangle.h"
#include "VertexHelpers.h"

namespace {

constexpr int kSide = 64;
// World units of one pixel with the extents below (largest size 1000).
constexpr double kPixelWorld = 2.0 / kSide * 1000.0;

class Picking : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        glViewport(0, 0, kSide, kSide);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glGetFloatv(GL_PROJECTION_MATRIX, m_projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glGetFloatv(GL_MODELVIEW_MATRIX, m_modelview);
        m_extents.SetExtents(0, 0, 0, 1000, 1000, 1000);
        m_extents.Calculate();
    }
    BOOL Prepare(int x, int y) { return m_identify.Prepare(x, y, m_projection, m_modelview); }
    // A square over the whole view at scene height z (nearer when higher).
    static void Square(float z, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1)
    {
        glBegin(GL_QUADS);
        glVertex3f(x0, y0, z);
        glVertex3f(x0, y1, z);
        glVertex3f(x1, y1, z);
        glVertex3f(x1, y0, z);
        glEnd();
    }
    static double SceneXOf(int px) { return double(px) / 32.0 - 1.0; }
    static double SceneYOf(int py) { return double(kSide - py) / 32.0 - 1.0; }
    static GLint RenderMode()
    {
        GLint mode = 0;
        glGetIntegerv(GL_RENDER_MODE, &mode);
        return mode;
    }
    // Chooses an object of the given type under pixel (32, 32).
    void ChooseOne(CIdentifyInfo& info)
    {
        ASSERT_TRUE(Prepare(32, 32));
        m_identify.RegisterObject(&m_entry);
        m_entry.m_info = &info;
        Square(0);
        CString n, t;
        int type = 0, key = 0;
        m_identify.EndPick(nullptr, n, t, type, key);
        ASSERT_EQ(m_identify.GetChosenEntry(), &m_entry);
    }

    float m_projection[16];
    float m_modelview[16];
    CSceneExtents m_extents;
    CIdentify m_identify;
    CIdentifyEntry m_entry;
};

struct Drawn {
    int type;      // -1: drawn without registering
    float z;       // scene height; the larger the nearer
    int key;
};

TEST_F(Picking, EndPickChoosesByDepthThenByTheTerrainRule)
{
    struct Case {
        const char* what;
        std::vector<Drawn> drawn;
        int cls, type, key;
    };
    const Case cases[] = {
        {"nothing drawn", {}, 0, -1, 0},
        {"a building over a base tile at equal depth", {{1, 0, 10}, {3, 0, 20}}, 2, 3, 20},
        {"a base tile after a building at equal depth", {{3, 0, 20}, {1, 0, 10}}, 2, 3, 20},
        {"a super-model tile keeps its hit", {{13, 0, 10}, {3, 0, 20}}, 1, 13, 10},
        {"a level-3 tile keeps its hit", {{14, 0, 10}, {3, 0, 20}}, 1, 14, 10},
        {"a level-4 tile keeps its hit", {{15, 0, 10}, {3, 0, 20}}, 1, 15, 10},
        {"two buildings: the one hit first", {{3, 0, 1}, {3, 0, 2}}, 2, 3, 1},
        {"two base tiles: the one hit first", {{1, 0, 1}, {1, 0, 2}}, 1, 1, 1},
        {"a nearer base tile over a building", {{3, 0, 20}, {1, 0.5f, 10}}, 1, 1, 10},
        {"a nearer building after a base tile", {{1, 0, 10}, {5, 0.5f, 7}}, 2, 5, 7},
        {"a drape gives no class", {{2, 0, 4}}, 0, 2, 4},
        {"event-object graphics give no class", {{9, 0, 4}}, 0, 9, 4},
        {"a label", {{4, 0, 6}}, 3, 4, 6},
        {"a point of interest", {{12, 0, 6}}, 2, 12, 6},
        {"an unregistered primitive nearer than all", {{-1, 0.9f, 0}, {3, 0, 20}, {1, 0, 10}}, 0, -1, 0},
        {"an unregistered primitive farther than all", {{-1, -0.9f, 0}, {3, 0, 20}}, 2, 3, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CIdentifyInfo> infos(c.drawn.size());
        std::vector<CIdentifyEntry> entries(c.drawn.size());
        ASSERT_TRUE(Prepare(20, 40));
        EXPECT_EQ(RenderMode(), GLint(GL_SELECT));
        for (size_t i = 0; i < c.drawn.size(); ++i) {
            if (c.drawn[i].type >= 0) {
                infos[i] = {CString(("model" + std::to_string(i)).c_str()),
                            CString(("theme" + std::to_string(i)).c_str()), c.drawn[i].type};
                entries[i] = {&infos[i], c.drawn[i].key};
                m_identify.RegisterObject(&entries[i]);
            }
            Square(c.drawn[i].z);
        }
        CString name = "x", theme = "y";
        int type = 99, key = 99;
        EXPECT_EQ(m_identify.EndPick(nullptr, name, theme, type, key), c.cls);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(key, c.key);
        if (type < 0) {
            EXPECT_TRUE(name.IsEmpty());
            EXPECT_TRUE(theme.IsEmpty());
            EXPECT_EQ(m_identify.GetChosenEntry(), nullptr);
        } else {
            EXPECT_STREQ(name.c_str(), m_identify.GetChosenEntry()->m_info->m_modelName.c_str());
            EXPECT_EQ(std::string(theme.c_str()).rfind("theme", 0), 0u);
        }
        EXPECT_EQ(RenderMode(), GLint(GL_RENDER)) << "EndPick leaves selection mode";
        EXPECT_EQ(m_identify.GetNameCount(), 0) << "the name map is emptied";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(Picking, ThePixelCountsDownFromTheTopOfTheView)
{
    // Four quarters, each its own object.
    CIdentifyInfo info{"m", "t", 3};
    CIdentifyEntry entries[4] = {{&info, 0}, {&info, 1}, {&info, 2}, {&info, 3}};
    const float quarters[4][4] = {{-1, 0, 0, 1}, {0, 0, 1, 1}, {-1, -1, 0, 0}, {0, -1, 1, 0}};
    // Top left, top right, bottom left, bottom right in window pixels.
    const int pixels[4][2] = {{10, 10}, {50, 12}, {12, 50}, {54, 60}};
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(Prepare(pixels[k][0], pixels[k][1]));
        for (int q = 0; q < 4; ++q) {
            m_identify.RegisterObject(&entries[q]);
            Square(0, quarters[q][0], quarters[q][1], quarters[q][2], quarters[q][3]);
        }
        CString n, t;
        int type = 0, key = -5;
        EXPECT_EQ(m_identify.EndPick(nullptr, n, t, type, key), 2);
        EXPECT_EQ(key, k) << "pixel " << pixels[k][0] << ", " << pixels[k][1];
    }
    // The pick matrix keeps the projection it was made with.
    double expected[16];
    for (int k = 0; k < 16; ++k) expected[k] = m_projection[k];
    for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(m_identify.GetSavedProjection()[k], expected[k]);
}

TEST_F(Picking, NegativePixelsAndOverflowReportNothing)
{
    for (const auto& p : {std::pair{-1, 5}, std::pair{5, -1}}) {
        EXPECT_FALSE(Prepare(p.first, p.second));
        EXPECT_EQ(RenderMode(), GLint(GL_RENDER)) << "no selection pass";
        CString n, t;
        int type = 0, key = 0;
        EXPECT_EQ(m_identify.EndPick(nullptr, n, t, type, key), 0);
        EXPECT_EQ(type, -1);
    }
    // 250,001 hit records need more than the buffer's million words.
    CIdentifyInfo info{"m", "t", 3};
    std::vector<CIdentifyEntry> entries(250001, CIdentifyEntry{&info, 1});
    for (size_t count : {size_t(250000), entries.size()}) {
        ASSERT_TRUE(Prepare(32, 32));
        for (size_t k = 0; k < count; ++k) {
            m_identify.RegisterObject(&entries[k]);
            glBegin(GL_TRIANGLES);
            glVertex3f(-1, -1, 0);
            glVertex3f(3, -1, 0);
            glVertex3f(-1, 3, 0);
            glEnd();
        }
        CString n, t;
        int type = 0, key = 0;
        EXPECT_EQ(m_identify.EndPick(nullptr, n, t, type, key), count == 250000 ? 2 : 0) << count;
        EXPECT_EQ(RenderMode(), GLint(GL_RENDER));
    }
    glGetError();
}

// Two triangles over scene -0.8..0.8 on the plane z = 0.1 x + 0.05 y.
struct SlopedTile {
    std::vector<CVertexUV> v;
    std::vector<CTriangle> t{{0, 1, 3}, {2, 1, 3}};
    SlopedTile()
    {
        for (auto [x, y] : {std::pair{-0.8f, -0.8f}, std::pair{-0.8f, 0.8f}, std::pair{0.8f, 0.8f},
                            std::pair{0.8f, -0.8f}}) {
            CVertexUV p;
            p.x = x;
            p.y = y;
            p.z = Height(x, y);
            v.push_back(p);
        }
    }
    static float Height(double x, double y) { return float(0.1 * x + 0.05 * y); }
    void Draw() const
    {
        glInterleavedArrays(GL_T2F_V3F, 0, v.data());
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, t.data());
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
};

TEST_F(Picking, TerrainPointUnderThePixelWithinTheTolerance)
{
    SlopedTile tile;
    CIdentifyInfo info{"M", "", 1};
    CIdentifyEntry entry{&info, 7};
    for (double tolerance : {1.0, 10.0, 0.001}) {
        SCOPED_TRACE(tolerance);
        const int px = 40, py = 20;
        ASSERT_TRUE(Prepare(px, py));
        m_identify.RegisterObject(&entry);
        tile.Draw();
        CString n, t;
        int type = 0, key = 0;
        ASSERT_EQ(m_identify.EndPick(nullptr, n, t, type, key), 1);
        double x, y, z;
        ASSERT_TRUE(m_identify.PickTerrainPoint(nullptr, m_extents, tolerance, tile.v.data(), int(tile.v.size()),
                                                tile.t.data(), int(tile.t.size()), x, y, z));
        // The point lies on the tile's plane, inside the 3 x 3 pixels picked.
        const double sx = (x - 500) / 1000, sy = (y - 500) / 1000, sz = (z - 500) / 1000;
        EXPECT_NEAR(sz, SlopedTile::Height(sx, sy), 1e-5);
        EXPECT_NEAR(x, 500 + 1000 * SceneXOf(px), 1.5 * kPixelWorld + tolerance);
        EXPECT_NEAR(y, 500 + 1000 * SceneYOf(py), 1.5 * kPixelWorld + tolerance);
        EXPECT_EQ(RenderMode(), GLint(GL_RENDER));
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Picking, TerrainPickRunsOneStepForAWideToleranceAndStopsBelowFloatResolution)
{
    SlopedTile tile;
    CIdentifyInfo info{"", "SuperModel", 13};
    ChooseOne(info);
    double x, y, z;
    // Wider than the tile: the hit triangle's rectangle (-0.8..0.8) is split
    // once, so the result is the middle of a quarter, not of the rectangle.
    ASSERT_TRUE(m_identify.PickTerrainPoint(nullptr, m_extents, DBL_MAX, tile.v.data(), 4, tile.t.data(), 2, x, y,
                                            z));
    const double sx = (x - 500) / 1000, sy = (y - 500) / 1000;
    EXPECT_NEAR(std::fabs(sx), 0.4, 1e-6);
    EXPECT_NEAR(std::fabs(sy), 0.4, 1e-6);
    // No tolerance can be reached: the loop still ends, on the pixel.
    ASSERT_TRUE(m_identify.PickTerrainPoint(nullptr, m_extents, 0.0, tile.v.data(), 4, tile.t.data(), 2, x, y, z));
    EXPECT_NEAR(x, 500, 1.5 * kPixelWorld);
    EXPECT_NEAR(y, 500, 1.5 * kPixelWorld);
}

TEST_F(Picking, TerrainPickRefusals)
{
    SlopedTile tile;
    double x = 1, y = 1, z = 1;
    // No chosen entry.
    EXPECT_FALSE(m_identify.PickTerrainPoint(nullptr, m_extents, 1, tile.v.data(), 4, tile.t.data(), 2, x, y, z));
    EXPECT_EQ(x + y + z, 0.0);
    // An object is not terrain; the non-base form takes it but not a base tile.
    CIdentifyInfo building{"m", "b", 3};
    ChooseOne(building);
    EXPECT_FALSE(m_identify.PickTerrainPoint(nullptr, m_extents, 1, tile.v.data(), 4, tile.t.data(), 2, x, y, z));
    EXPECT_TRUE(
        m_identify.PickTerrainPointNonBase(nullptr, m_extents, 1, tile.v.data(), 4, tile.t.data(), 2, x, y, z));
    CIdentifyInfo base{"m", "", 1};
    ChooseOne(base);
    EXPECT_FALSE(
        m_identify.PickTerrainPointNonBase(nullptr, m_extents, 1, tile.v.data(), 4, tile.t.data(), 2, x, y, z));
    // The tile's triangles do not reach the pixel: nothing hit.
    std::vector<CVertexUV> far = tile.v;
    for (auto& v : far) v.x = v.x * 0.1f + 0.9f;
    EXPECT_FALSE(m_identify.PickTerrainPoint(nullptr, m_extents, 1, far.data(), 4, tile.t.data(), 2, x, y, z));
    // A triangle naming a vertex beyond the array is not drawn.
    const CTriangle bad[2] = {{0, 1, 9}, {2, 1, 3}};
    ASSERT_TRUE(m_identify.PickTerrainPoint(nullptr, m_extents, 1, tile.v.data(), 4, bad, 2, x, y, z));
    EXPECT_NEAR(z, 500 + 1000 * SlopedTile::Height((x - 500) / 1000, (y - 500) / 1000), 1e-2);
    EXPECT_EQ(RenderMode(), GLint(GL_RENDER));
}

TEST_F(Picking, AVerticalTriangleGivesTheMiddleOfItsHeights)
{
    // Seen from the side: the view looks along +y at the plane y = 0.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(-90, 1, 0, 0);
    glGetFloatv(GL_MODELVIEW_MATRIX, m_modelview);
    std::vector<CVertexUV> v(3);
    const float corners[3][3] = {{-0.8f, 0, -0.6f}, {0.8f, 0, -0.6f}, {0, 0, 0.2f}};
    for (int k = 0; k < 3; ++k) {
        v[k].x = corners[k][0];
        v[k].y = corners[k][1];
        v[k].z = corners[k][2];
    }
    const CTriangle t{0, 1, 2};
    CIdentifyInfo info{"M", "", 14};
    CIdentifyEntry entry{&info, 3};
    ASSERT_TRUE(Prepare(32, 40));
    m_identify.RegisterObject(&entry);
    glInterleavedArrays(GL_T2F_V3F, 0, v.data());
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, &t);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    CString n, th;
    int type = 0, key = 0;
    ASSERT_EQ(m_identify.EndPick(nullptr, n, th, type, key), 1);
    double x, y, z;
    ASSERT_TRUE(m_identify.PickTerrainPoint(nullptr, m_extents, 1, v.data(), 3, &t, 1, x, y, z));
    EXPECT_NEAR(z, 500 + 1000 * (-0.6 + 0.2) / 2, 1e-3);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST_F(Picking, PreciseFacePick)
{
    CIdentifyInfo info{"m", "g", 8};
    double x = 0, y = 0, z = 0;
    EXPECT_FALSE(m_identify.PickDiPrecisione(0, 0, 0, 1, 0, 0, 0, 1, 0, nullptr, nullptr, m_extents, x, y, z))
        << "no chosen entry";
    ChooseOne(info);
    // Edges under 0.01 world units: the centroid, with no selection pass (the
    // triangle lies far from the pixel, so a pass would find nothing).
    const float e = 0.000005f;
    ASSERT_TRUE(
        m_identify.PickDiPrecisione(0.9f, 0.9f, 0.1f, 0.9f + e, 0.9f, 0.1f, 0.9f, 0.9f + e, 0.1f, nullptr, nullptr,
                                    m_extents, x, y, z));
    EXPECT_NEAR(x, 500 + 1000 * (0.9 + e / 3), 1e-4);
    EXPECT_NEAR(y, 500 + 1000 * (0.9 + e / 3), 1e-4);
    EXPECT_NEAR(z, 500 + 100, 1e-4);
    EXPECT_EQ(RenderMode(), GLint(GL_RENDER));
    // A big sloped triangle under the pixel: a point on it near the pixel.
    const float a[3] = {-0.9f, -0.9f, 0.0f}, b[3] = {1.5f, -0.9f, 0.24f}, c[3] = {-0.9f, 1.5f, 0.0f};
    ASSERT_TRUE(m_identify.PickDiPrecisione(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], nullptr, nullptr,
                                            m_extents, x, y, z));
    const double sx = (x - 500) / 1000, sz = (z - 500) / 1000;
    EXPECT_NEAR(sz, 0.1 * (sx + 0.9), 1e-5) << "on the triangle's plane";
    EXPECT_NEAR(x, 500, 1.5 * kPixelWorld);
    EXPECT_NEAR(y, 500, 1.5 * kPixelWorld);
    // A triangle away from the pixel: FALSE.
    EXPECT_FALSE(m_identify.PickDiPrecisione(0.5f, 0.5f, 0, 0.9f, 0.5f, 0, 0.5f, 0.9f, 0, nullptr, nullptr,
                                             m_extents, x, y, z));
    EXPECT_EQ(RenderMode(), GLint(GL_RENDER));
    // A world so large that 0.01 units lie below float resolution: capped.
    CSceneExtents huge;
    huge.SetExtents(0, 0, 0, 1e12, 1e12, 1e12);
    huge.Calculate();
    // The loop ends; when the last tiny triangle is still hit, on the pixel.
    if (m_identify.PickDiPrecisione(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], nullptr, nullptr, huge, x,
                                    y, z)) {
        EXPECT_NEAR(x / 1e12 - 0.5, 0.0, 1.5 * 2.0 / kSide);
        EXPECT_NEAR(y / 1e12 - 0.5, 0.0, 1.5 * 2.0 / kSide);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace

#include "Face4Gl.h"
#include "TextureGl.h"
#include "scene/IdentifySelection.h"

namespace {

// A textured four-point face picked through the project's picking context:
// the face registers in the identify pass, then refines its hit on the
// triangle under the pixel. World units equal scene units here.
TEST_F(Picking, AFaceRefinesItsHitThroughThePickingContext)
{
    CSceneExtents unit;
    unit.SetExtents(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
    unit.Calculate();
    CTextureGl texture(0, "x.png", 1, 1, -1, -1, -1, 0);
    CIdentifyInfo info{"m", "Graphics", 8};
    const CPoint3D c[4] = {{-0.8, -0.8, 0.1}, {-0.8, 0.8, 0.1}, {0.8, 0.8, 0.5}, {0.8, -0.8, 0.5}};
    CFace4Gl face(c, nullptr, nullptr, nullptr, &unit, &info, 42, &texture, nullptr, 0);
    const int px = 44, py = 24;
    ASSERT_TRUE(Prepare(px, py));
    face.Draw(&m_identify, 0, 0, 0, 0);
    CString n, t;
    int type = 0, key = 0;
    ASSERT_EQ(m_identify.EndPick(nullptr, n, t, type, key), 2);
    EXPECT_EQ(key, 42);
    CIdentifySelection selection(m_identify);
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(face.Identify(&selection, &unit, &x, &y, &z));
    // On the face's plane z = 0.3 + 0.25 x, within the 3 x 3 pixels picked
    // (refined to 0.01 units).
    EXPECT_NEAR(z, 0.3 + 0.25 * x, 1e-3);
    EXPECT_NEAR(x, SceneXOf(px), 1.5 / 32 + 0.01);
    EXPECT_NEAR(y, SceneYOf(py), 1.5 / 32 + 0.01);
    GLint mode = 0;
    glGetIntegerv(GL_RENDER_MODE, &mode);
    EXPECT_EQ(mode, GLint(GL_RENDER));
    // Away from the face the selection pass finds nothing.
    ASSERT_TRUE(Prepare(px, py));
    face.Draw(&m_identify, 0, 0, 0, 0);
    m_identify.EndPick(nullptr, n, t, type, key);
    CIdentify other;
    CIdentifySelection none(other);
    EXPECT_FALSE(face.Identify(&none, &unit, &x, &y, &z)) << "no object chosen";
}

}  // namespace
