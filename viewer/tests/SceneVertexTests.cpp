// Scene units, the vertex helpers and their half-texel rule, and the
// selection names that registration gives.
#include <unistd.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Identify.h"
#include "SceneExtents.h"
#include "TinMesh.h"
#include "VertexHelpers.h"
#include "ViewerTestSupport.h"

namespace {

// Checks the arithmetic from world coordinates to scene units and texture coordinates, and the
// numbering of objects for OpenGL selection. The vertex tests share this box, with centre (1200,
// 2150, 50) and largest size 400. Without a placement a scene point is (world - centre) / 400;
// with one, the placement's local origin takes the centre's place. Calculate has to follow
// SetExtents, which marks the derived values as out of date.
CSceneExtents Extents()
{
    CSceneExtents e;
    e.Reset();
    e.SetExtents(1000, 2000, -50, 1400, 2300, 150);
    e.Calculate();
    return e;
}

// The centre is the middle of each range, as (1000 + 1400) / 2 = 1200. The sizes are 400, 300 and
// 200, and the largest becomes the scene unit.
TEST(SceneExtents, CalculateGivesCentreSizesAndTheSceneUnit)
{
    CSceneExtents e = Extents();
    EXPECT_DOUBLE_EQ(e.m_centreX, 1200);
    EXPECT_DOUBLE_EQ(e.m_centreY, 2150);
    EXPECT_DOUBLE_EQ(e.m_centreZ, 50);
    EXPECT_DOUBLE_EQ(e.m_sizeX, 400);
    EXPECT_DOUBLE_EQ(e.m_sizeZ, 200);
    EXPECT_DOUBLE_EQ(e.m_largestSize, 400);
    EXPECT_EQ(e.m_calculated, 1);
    e.SetExtents(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(e.m_calculated, 0);
    e.Reset();
    // Inverted limits, so whatever bounds come first replace both ends.
    EXPECT_EQ(e.m_minX, DBL_MAX);
    EXPECT_EQ(e.m_maxZ, -DBL_MAX);
    EXPECT_EQ(e.m_calculated, 0);
    CSceneExtents fresh;
    EXPECT_EQ(fresh.m_largestSize, 0);
    EXPECT_EQ(fresh.m_topHeight, 0);
}

// A maximum that started at 0 would stay there for a box wholly below zero. Here z runs from -30
// to -5, with its centre at -17.5.
TEST(SceneExtents, NegativeHeightsKeepNegativeMaxima)
{
    CSceneExtents e;
    e.SetExtents(0, 0, -30, 10, 10, -5);
    e.Calculate();
    EXPECT_DOUBLE_EQ(e.m_maxZ, -5);
    EXPECT_DOUBLE_EQ(e.m_centreZ, -17.5);
}

// Meshes added to the extents widen the bounds and give the top height:
// the full-detail height at the centre plus 1 % of the z size.
TEST(SceneExtents, AddedMeshesWidenTheBoundsAndGiveTheTopHeight)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("scene_extents_mesh_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // A plane z = 100 + 0.5 x over 0..40 x 0..40.
    {
        // 21 x 21 points, with z from 100 at x = 0 to 120 at x = 40. The block closes the file
        // before the mesh reads it.
        std::ofstream xyz(folder / "points.xyz");
        for (int i = 0; i <= 40; i += 2)
            for (int j = 0; j <= 40; j += 2) xyz << i << " " << j << " " << 100 + 0.5 * i << "\n";
    }
    {
        // The creating mesh is destroyed at the end of this block, before another one opens the
        // result.
        CTinMesh creating;
        ASSERT_TRUE(creating.TinBeginCreate((folder / "m.ini").c_str(), -1.0, 1e-6));
        ASSERT_TRUE(creating.TinAddPointsXYZ((folder / "points.xyz").c_str(), 0.0, -1, -1, -1));
        CIniFile ini;
        double cell = -1;
        ASSERT_TRUE(creating.TinEndCreate(ini, 1.0, 100, 0.0, &cell));
    }
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "m.ini").c_str()));
    CTinMesh mesh;
    double blob = 0;
    ASSERT_TRUE(mesh.TinOpen(ini, 0, &blob));
    CSceneExtents e;
    e.Reset();
    // A null mesh is refused and leaves no entry, as the count of 1 below shows.
    EXPECT_FALSE(e.AddTin(nullptr));
    ASSERT_TRUE(e.AddTin(&mesh));
    ASSERT_EQ(e.GetMeshes().size(), 1u);
    e.Calculate();
    EXPECT_NEAR(e.m_minX, 0, 1e-6);
    EXPECT_NEAR(e.m_maxX, 40, 1e-6);
    EXPECT_NEAR(e.m_maxZ, 120, 1e-6);
    // Centre (20, 20): height 110; z size 20.
    EXPECT_NEAR(e.m_topHeight, 110 + 20 * 0.01, 1e-3);
    // Never lowered; a reset forgets the meshes.
    e.SetExtents(0, 0, 0, 2, 2, 1);
    // For a 2 x 2 x 1 box the rule would give 100.5 + 0.01 = 100.51 at the centre (1, 1), less
    // than the height already held.
    e.Calculate();
    EXPECT_NEAR(e.m_topHeight, 110.2, 1e-3);
    e.Reset();
    EXPECT_TRUE(e.GetMeshes().empty());
    std::error_code ec;
    // With an error code a failed clean-up does not throw.
    std::filesystem::remove_all(folder, ec);
}

// A placement moved to a local origin and scaled per axis.
class Placement : public IObjectPlacement {
public:
    // Differs from the centre of Extents() on every axis, so a result shows which of the two was
    // subtracted.
    void GetLocalOrigin(double& x, double& y, double& z) const override
    {
        x = 1100;
        y = 2100;
        z = 0;
    }
    // Three different factors, so that swapped axes would show.
    void GetScaleFactors(float& x, float& y, float& z) const override
    {
        x = 2;
        y = 3;
        z = 4;
    }
};

TEST(VertexHelpers, PointsBecomeSceneUnits)
{
    const CSceneExtents e = Extents();
    const double cx = 1200, cy = 2150, cz = 50, fx = 1600;
    CVector3f v;
    v.SetScenePoint(&cx, &cy, &cz, &e, nullptr);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    v.SetScenePoint(&fx, &cy, &cz, &e, nullptr);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 0.0f);

    Placement placement;
    // CVector3f takes only the local origin from the placement: (1600 - 1100) / 400 = 1.25,
    // without the factor 2.
    v.SetScenePoint(&fx, &cy, &cz, &e, &placement);
    EXPECT_FLOAT_EQ(v.x, 500.0f / 400);
    EXPECT_FLOAT_EQ(v.y, 50.0f / 400);
    EXPECT_FLOAT_EQ(v.z, 50.0f / 400);

    CVertexUV uv;
    // CVertexUV applies the scale factors too: x is 2 * 1.25 = 2.5. The texture coordinates pass
    // through unchanged.
    uv.SetScenePoint(1600, 2150, 50, &e, &placement, 0.25f, 0.75f);
    EXPECT_FLOAT_EQ(uv.x, 2 * 500.0f / 400);
    EXPECT_FLOAT_EQ(uv.y, 3 * 50.0f / 400);
    EXPECT_FLOAT_EQ(uv.z, 4 * 50.0f / 400);
    EXPECT_EQ(uv.s, 0.25f);
    EXPECT_EQ(uv.t, 0.75f);

    float x, y, z;
    uv.Set(1, 2, 3, 4, 5);
    uv.GetPosition(&x, &y, &z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(z, 3);
    EXPECT_EQ(uv.s, 4);
    v.Set(7, 8, 9);
    v.Get(&x, &y, &z);
    EXPECT_EQ(y, 8);
    double mean[3];
    const double a[3] = {0, 0, 0}, b[3] = {4, 8, 12}, c[3] = {8, 0, 4}, d[3] = {4, 4, 0};
    MeanOfFourPoints(mean, a, b, c, d);
    EXPECT_DOUBLE_EQ(mean[0], 4);
    EXPECT_DOUBLE_EQ(mean[1], 3);
    EXPECT_DOUBLE_EQ(mean[2], 4);
}

// Half a texel of 256 is 0.5 / 256 = 0.001953125. The edges move inwards by that much, the middle
// stays at 0.5, and a texel count of 0 turns the rule off. With a repeat of 2 the far edge is 2
// minus the same half texel.
TEST(VertexHelpers, HalfTexelRuleKeepsCoordinatesInsideTheEdgeTexels)
{
    const CSceneExtents e = Extents();
    struct Case {
        double x;
        int texels;
        double repeat;
        float s;
    };
    const Case cases[] = {
        {1000, 256, 1, 0.001953125f}, {1400, 256, 1, 0.998046875f}, {1000, 0, 1, 0.0f},
        {1400, 0, 1, 1.0f},           {1200, 256, 1, 0.5f},         {1400, 256, 2, 2 - 0.001953125f},
    };
    for (const Case& c : cases) {
        CVertexUV v;
        MakeTexturedVertex(v, c.x, 2000, 0, c.texels, c.texels, 1000, 2000, 400, 300, &e, nullptr, c.repeat,
                           c.repeat);
        EXPECT_FLOAT_EQ(v.s, c.s) << c.x << " " << c.texels << " " << c.repeat;
        // y lies on the lower edge in every case, so t is the bare half texel, whatever the
        // repeat.
        EXPECT_FLOAT_EQ(v.t, c.texels ? 0.001953125f : 0.0f);
        EXPECT_FLOAT_EQ(v.x, static_cast<float>((c.x - 1200) / 400));
    }
    float s, t;
    // Each axis uses its own texel count: t is moved by 0.5 / 512.
    CalculateTextureCoords(&s, &t, 256, 512, 1400, 2000, 1000, 2000, 400, 300);
    EXPECT_EQ(s, 0.998046875f);
    EXPECT_EQ(t, 0.0009765625f);
    CalculateTextureCoords(&s, &t, 0, 0, 1400, 2300, 1000, 2000, 400, 300);
    EXPECT_EQ(s, 1.0f);
    EXPECT_EQ(t, 1.0f);
}

// The box is given as a corner and three sizes, and a size of 0 marks the axis it is flat in. The
// other two axes give s and t as fractions of their sizes.
TEST(VertexHelpers, BoxProjectionPicksThePlaneOfTheBox)
{
    const CSceneExtents e = Extents();
    CVertexUV v;
    // A wall in the plane x = const: y gives s, z gives t.
    v.SetBoxProjected(1100, 2150, 100, 1100, 2100, 0, 0, 100, 200, &e, nullptr, 3, 3);
    EXPECT_FLOAT_EQ(v.s, 0.5f);
    EXPECT_FLOAT_EQ(v.t, 0.5f);
    // Flat in y: x gives s = 25 / 100 and z gives t = 50 / 200.
    v.SetBoxProjected(1125, 2100, 50, 1100, 2100, 0, 100, 0, 200, &e, nullptr, 1, 1);
    EXPECT_FLOAT_EQ(v.s, 0.25f);
    EXPECT_FLOAT_EQ(v.t, 0.25f);
    // Flat in z: x gives s = 25 / 100 and y gives t = 75 / 100.
    v.SetBoxProjected(1125, 2175, 0, 1100, 2100, 0, 100, 100, 0, &e, nullptr, 1, 1);
    EXPECT_FLOAT_EQ(v.s, 0.25f);
    EXPECT_FLOAT_EQ(v.t, 0.75f);
    // No axis is flat. s is x's fraction, 50 / 100, and t is the mean of y's 0.25 and z's 0.5.
    v.SetBoxProjected(1150, 2125, 100, 1100, 2100, 0, 100, 100, 200, &e, nullptr, 1, 1);
    EXPECT_FLOAT_EQ(v.s, 0.5f);
    EXPECT_FLOAT_EQ(v.t, 0.375f);
    EXPECT_FLOAT_EQ(v.x, -0.125f);
}

using viewer_test::GlTest;

TEST_F(GlTest, RegisteredObjectsGetSelectionNamesInOrder)
{
    CIdentifyInfo building{"Model", "Buildings", 3};
    CIdentifyEntry entries[3] = {{&building, 10}, {&building, 11}, {&building, 12}};
    CIdentify identify;
    GLuint buffer[64] = {};
    // OpenGL wants the buffer set before it enters selection mode.
    glSelectBuffer(64, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    // Replacing the top name is an error on an empty stack, so one placeholder goes in first.
    glPushName(0xFFFFFFFFu);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (int i = 0; i < 3; ++i) {
        // Must come before glBegin, since names cannot change between glBegin and glEnd.
        ASSERT_TRUE(identify.RegisterObject(&entries[i]));
        // Each object at its own depth over the whole view.
        const float z = -0.5f + 0.25f * i;
        // With identity matrices this one triangle covers the whole -1 to 1 square, so each object
        // is a hit.
        glBegin(GL_TRIANGLES);
        glVertex3f(-1, -1, z);
        glVertex3f(3, -1, z);
        glVertex3f(-1, 3, z);
        glEnd();
    }
    // Leaving selection mode returns the hit count. A record holds the name count, two depths and
    // the names, so with one name it takes 4 values and the name is at i * 4 + 3.
    const GLint hits = glRenderMode(GL_RENDER);
    ASSERT_EQ(hits, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buffer[i * 4], 1u) << "one name per record";
        EXPECT_EQ(buffer[i * 4 + 3], static_cast<GLuint>(i));
        EXPECT_EQ(identify.LookupName(static_cast<unsigned>(i)), &entries[i]);
    }
    EXPECT_EQ(identify.GetNameCount(), 3);
    EXPECT_EQ(identify.LookupName(3), nullptr);
    identify.ClearNames();
    ASSERT_TRUE(identify.RegisterObject(&entries[2]));
    EXPECT_EQ(identify.LookupName(0), &entries[2]) << "a new pass starts again at 0";
}

}  // namespace
