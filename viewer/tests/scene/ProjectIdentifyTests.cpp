// The project's identify passes over real frames: the small test project at
// 64 x 64 pixels and the demo territory at 256 x 256. The point a pick gives
// is checked against the terrain under the same pixel unprojected from the
// frame's depth buffer, and against the hit tile's own triangles.
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "../SceneFixture.h"
#include "../ViewerTestSupport.h"
#include "DemoTerritory.h"
#include "tests/TestTerritory.h"
#include "EglContext.h"
#include "scene/OrthoNavigation.h"
#include "scene/Scene.h"

namespace {

namespace fs = std::filesystem;

// Fixture for picks on a loaded project. A test calls Open first, then Place and Frame, and reads
// the depth point with Ground before Identify, because a pick clears the depth buffer. The
// expected values come from that depth point and from the hit tile's own triangles.
class IdentifyFrames : public viewer_test::GlTest {
protected:
    void Open(const std::string& project, int side)
    {
        // The sea drapes are globals that outlive a test, so they are reset before the context may
        // be replaced below.
        for (auto& sea : g_SeaDrapes) sea.Reset();
        if (side != 64) {
            // The new context is built before the assignment destroys the old one. The GL
            // extensions are then initialised again for it.
            m_context = std::make_unique<vortana::test::EglContext>(side, side);
            ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
            ASSERT_TRUE(CGlExtensions::Init());
        }
        m_side = side;
        m_scene.SetViewport(side, side);
        ASSERT_TRUE(m_scene.ProjectLoad(project.c_str()));
        // Set last, because a failed ASSERT above returns early from Open. TearDown then unloads
        // only a project that did load.
        m_opened = true;
    }
    void TearDown() override
    {
        if (m_opened) m_scene.ProjectUnload();
        // These globals are shared by the whole process, so they are put to fixed values here and
        // no test passes its own on to the next.
        g_dDistanceLimitTS3 = g_dDistanceLimitTS4 = g_dDistanceLimitSuperModel = -1.0;
        LoaderThrottleActive = 0;
        for (auto& sea : g_SeaDrapes) sea.Reset();
        GlTest::TearDown();
    }
    // The camera angle is in degrees: 270 looks straight down and 360 would be level, so 310 looks
    // 50 degrees below the horizon and 350 only 10. Heading, speed and motion are zeroed, so
    // successive frames show the same view.
    void Place(double x, double y, double z, double cameraV)
    {
        CAirplane& a = m_scene.GetAirplane();
        a.SetPosition(x, y, z, 1);
        a.SetAngles(0, 0, 0, 1);
        a.GetCamera().SetAngles(cameraV, 0, 1);
        a.SetSpeed(0, 1);
        a.SetMoving(0);
    }
    // A frame as the control renders it.
    void Frame()
    {
        // The state is set afresh for each frame, since a pick may have run in between. Filled
        // polygons matter: lines alone would leave holes in the depth buffer that Ground reads.
        m_scene.SetMinimumHeight(0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_TEXTURE_2D);
        ASSERT_TRUE(m_scene.Draw(-90));
        glFinish();
    }
    // The terrain under a pixel of the last frame, from its depth buffer.
    bool Ground(int x, int y, double p[3])
    {
        // UnprojectPixel gets no matrices as arguments, so the frame's own are made current first.
        // This works only between a Frame and the next pick, while the depth buffer still holds
        // the frame.
        LoadFrameMatrices();
        return UnprojectPixel(x, y, m_scene.GetExtents(), p[0], p[1], p[2]) != 0;
    }
    // Leaves GL_MODELVIEW as the current matrix mode.
    void LoadFrameMatrices()
    {
        const CViewFrustum& f = m_scene.GetProjection();
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(f.GetProjection());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(f.GetModelview());
    }
    bool MatricesAreTheFrames()
    {
        // The floats are compared exactly, so a pick has to load the frame's own values again;
        // matrices that are merely close fail.
        float p[16], m[16];
        glGetFloatv(GL_PROJECTION_MATRIX, p);
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        const CViewFrustum& f = m_scene.GetProjection();
        for (int k = 0; k < 16; ++k)
            if (p[k] != f.GetProjection()[k] || m[k] != f.GetModelview()[k]) return false;
        return true;
    }
    // World units of one pixel on the ground at a point (a view 45 degrees
    // wide), stretched where the ray meets the ground at a slant.
    double PixelAt(const double p[3])
    {
        double a[3];
        m_scene.GetAirplane().GetPosition(a[0], a[1], a[2]);
        const double d = std::sqrt((p[0] - a[0]) * (p[0] - a[0]) + (p[1] - a[1]) * (p[1] - a[1]) +
                                   (p[2] - a[2]) * (p[2] - a[2]));
        // The first part is the width of a pixel across the ray, the factor d / height the stretch
        // along the ground. Straight down from 1500 units at 64 pixels it gives 2 * 1500 * 0.414 /
        // 64, about 19.4 units; at a 30 degree slant from the same height d is 3000 and the result
        // about 78. The eye must not be level with the point, or the divisor is zero.
        return 2.0 * d * std::tan(M_PI / 8) / m_side * d / std::fabs(a[2] - p[2]);
    }
    // Height of a super-model tile's last-drawn triangles at a world point;
    // NaN when no triangle holds it.
    double TileHeight(uint32_t key, double x, double y)
    {
        CBlobSuperModelXXX* tile = m_scene.GetProject().m_SuperModel.GetBlob(key);
        // NaN makes any EXPECT_NEAR on the result fail, so a wrong key can't pass unnoticed.
        if (!tile) return NAN;
        std::vector<CVertexUV> v;
        std::vector<CTriangle> t;
        tile->GetVertexAndTriangleLastDraw(v, t);
        const CSceneExtents& e = m_scene.GetExtents();
        // The tile's vertices are in scene units: world coordinates less the centre, divided by
        // one common size for all axes. The point is brought into that space, and the height is
        // taken back out of it at the end.
        const double sx = (x - e.m_centreX) / e.m_largestSize, sy = (y - e.m_centreY) / e.m_largestSize;
        for (const CTriangle& tr : t) {
            const CVertexUV &a = v[tr.i0], &b = v[tr.i1], &c = v[tr.i2];
            const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
            // d is twice the signed area of the triangle seen from above. Zero means a degenerate
            // or vertical triangle, which has no single height at a point. The sign cancels in the
            // weights, so the winding doesn't matter.
            if (d == 0) continue;
            // Barycentric weights of the three corners. For a (0, 0), b (1, 0), c (0, 1) and the
            // point (0.25, 0.25), d is 1 and the weights are 0.5, 0.25 and 0.25.
            const double l0 = ((b.y - c.y) * (sx - c.x) + (c.x - b.x) * (sy - c.y)) / d;
            const double l1 = ((c.y - a.y) * (sx - c.x) + (a.x - c.x) * (sy - c.y)) / d;
            const double l2 = 1 - l0 - l1;
            // The small slack keeps a point on a shared edge from falling between two triangles
            // through rounding. The first triangle that holds the point wins.
            if (l0 < -1e-6 || l1 < -1e-6 || l2 < -1e-6) continue;
            return (l0 * a.z + l1 * b.z + l2 * c.z) * e.m_largestSize + e.m_centreZ;
        }
        return NAN;
    }
    struct Result {
        // Minus nine is a value no test expects, so an output that the pick leaves unwritten shows
        // up in the comparison.
        int result = -9, type = -9, key = -9, level = -9;
        CString model, theme, text;
        double p[3] = {0, 0, 0};
    };
    Result Identify(int x, int y, double tolerance)
    {
        Result r;
        // Filled beforehand so that an empty text afterwards proves that DoIdentify cleared it.
        r.text = "left over";
        r.result = m_scene.GetProject().DoIdentify(&m_scene.GetSettings(), x, y, nullptr, 1, r.model, r.theme, r.type,
                                                   r.key, tolerance, r.p[0], r.p[1], r.p[2], r.text, nullptr,
                                                   &r.level, 0);
        return r;
    }
    // The super-model key of the tile holding a world point.
    static uint32_t KeyOf(double x, double y, double originX, double originY)
    {
        // Column times 10000 plus row, on cells of 900 units. A point 950 east and 1850 north of
        // the origin gives 1 * 10000 + 2 = 10002. The point must not lie west or south of the
        // origin, as converting a negative floor to unsigned is undefined.
        return uint32_t(std::floor((x - originX) / 900.0)) * 10000u + uint32_t(std::floor((y - originY) / 900.0));
    }

    // Declared before m_scene, which keeps its address: members are built in this order and
    // destroyed in reverse, so the flag outlives the scene.
    volatile int32_t m_focus = 0;
    CScene m_scene{&m_focus};
    int m_side = 64;
    bool m_opened = false;
};

TEST_F(IdentifyFrames, ToleranceOfTheCallers)
{
    viewer_test::SceneProjectOptions options;
    options.detailedTiles = 3;
    Open(viewer_test::WriteSceneProject(m_folder, "tol", options), 64);
    CProject& project = m_scene.GetProject();
    // The loop below steps an iterator through exactly three models, so the count must hold before
    // it is dereferenced.
    ASSERT_EQ(project.GetModelCount(), 3);
    EXPECT_EQ(project.GetIdentifyTolerance(), DBL_MAX) << "no model with a cell size";
    // The smallest positive cell size is expected: {0, 3, 0.5} gives 0.5, and {-2, 7, 0} gives 7
    // because zero and negative sizes don't count. A smallest size of 1e-12 gives 1.0 and not the
    // next size, 4, while 2e-9 is still taken as it is.
    struct Case {
        double a, b, c, tolerance;
    } cases[] = {{0, 3, 0.5, 0.5}, {-2, 7, 0, 7}, {1e-12, 4, 0, 1.0}, {2e-9, 4, 0, 2e-9}};
    for (const Case& c : cases) {
        auto it = project.m_Models.begin();
        it++->second->m_dTinCellSize = c.a;
        it++->second->m_dTinCellSize = c.b;
        it->second->m_dTinCellSize = c.c;
        EXPECT_EQ(project.GetIdentifyTolerance(), c.tolerance) << c.a << " " << c.b << " " << c.c;
    }
}

TEST_F(IdentifyFrames, SuperModelClicksGiveTheGroundUnderThePixel)
{
    Open(viewer_test::WriteSceneProject(m_folder, "id"), 64);
    const double cx = m_scene.GetExtents().m_centreX, cy = m_scene.GetExtents().m_centreY;
    // At 50 degrees below the horizon with a 45 degree view, even the top row looks about 27
    // degrees down, so every pixel picked below meets terrain and not sky.
    Place(cx, cy, 1500, 310);
    Frame();
    m_scene.GetProject().m_Models.begin()->second->m_dTinCellSize = 2.0;
    const double tolerance = m_scene.GetProject().GetIdentifyTolerance();
    ASSERT_EQ(tolerance, 2.0);
    for (auto [x, y] : {std::pair{32, 32}, std::pair{10, 60}, std::pair{50, 40}, std::pair{5, 20}}) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        // Identify clears the depth buffer: a frame before each pick.
        Frame();
        double g[3];
        ASSERT_TRUE(Ground(x, y, g));
        const Result r = Identify(x, y, tolerance);
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.type, 13);
        EXPECT_STREQ(r.theme.c_str(), "SuperModel");
        EXPECT_STREQ(r.model.c_str(), m_scene.GetProject().m_SuperModel.GetIdentifyInfo().m_modelName.c_str());
        EXPECT_TRUE(r.text.IsEmpty());
        EXPECT_EQ(r.level, 13);
        // The key must name the cell in which the returned point lies, which ties the tile hit to
        // the point computed from it.
        EXPECT_EQ(uint32_t(r.key), KeyOf(r.p[0], r.p[1], viewer_test::kFixtureOriginX, viewer_test::kFixtureOriginY));
        // Within the 3 x 3 pixels picked (the depth is read half a pixel
        // off their centre), on the hit tile's triangle.
        const double pixel = PixelAt(g);
        EXPECT_NEAR(r.p[0], g[0], 2.5 * pixel + tolerance);
        EXPECT_NEAR(r.p[1], g[1], 2.5 * pixel + tolerance);
        // Height is compared at the pick's own x and y, not at the depth point's. That leaves the
        // width of a pixel out of it and allows a bound of a thousandth.
        EXPECT_NEAR(r.p[2], TileHeight(uint32_t(r.key), r.p[0], r.p[1]), 1e-3);
        EXPECT_TRUE(MatricesAreTheFrames()) << "the frame's matrices are loaded again";
        // The terrain-only pass gives the same point.
        CString model = "x";
        double t[3];
        // No frame is drawn between the two picks, so this one can't rest on the depth buffer that
        // the first has cleared. The results must then be equal to the last bit.
        ASSERT_TRUE(m_scene.GetProject().IdentifyTerrain(&m_scene.GetSettings(), x, y, nullptr, model, tolerance, t[0],
                                                         t[1], t[2]));
        EXPECT_STREQ(model.c_str(), r.model.c_str());
        for (int k = 0; k < 3; ++k) EXPECT_EQ(t[k], r.p[k]);
    }
    // GL keeps the first error until it is read, so one call at the end covers the whole test.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(IdentifyFrames, NothingUnderThePixel)
{
    Open(viewer_test::WriteSceneProject(m_folder, "none"), 64);
    // The view axis lies 10 degrees below the horizon. Row 2 of 64 looks about 21 degrees above
    // the axis, so about 11 degrees above the horizon.
    Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 350);
    Frame();
    CProject& project = m_scene.GetProject();
    // The sky, and pixels outside the window.
    for (auto [x, y] : {std::pair{32, 2}, std::pair{-1, 30}, std::pair{30, -4}}) {
        // Identity matrices are loaded first so that the later check passes only if Identify
        // loaded the frame's matrices itself, even for a pixel outside the window.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const Result r = Identify(x, y, 1.0);
        // A miss still writes its outputs: type and level become -1, the key 0, and the strings
        // are emptied.
        EXPECT_EQ(r.result, 0) << x << ", " << y;
        EXPECT_EQ(r.type, -1);
        EXPECT_EQ(r.key, 0);
        EXPECT_EQ(r.level, -1);
        EXPECT_TRUE(r.model.IsEmpty() && r.theme.IsEmpty() && r.text.IsEmpty());
        EXPECT_EQ(r.p[0] + r.p[1] + r.p[2], 0.0);
        EXPECT_TRUE(MatricesAreTheFrames());
        CString model = "x";
        double t[3] = {1, 1, 1};
        EXPECT_FALSE(project.IdentifyTerrain(&m_scene.GetSettings(), x, y, nullptr, model, 1.0, t[0], t[1], t[2]));
        EXPECT_TRUE(model.IsEmpty());
    }
    EXPECT_EQ(project.IdentifyFromAirplane(), 0);
    // In GL_SELECT or GL_FEEDBACK mode later frames would produce no pixels, so a pick that hits
    // nothing must also end in GL_RENDER.
    GLint mode = 0;
    glGetIntegerv(GL_RENDER_MODE, &mode);
    EXPECT_EQ(mode, GLint(GL_RENDER));
}

// The demo territory, made once for the suite.
class DemoIdentify : public IdentifyFrames {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run side by side out of each other's folders.
        s_folder = fs::temp_directory_path() / ("identify_demo_" + std::to_string(::getpid()));
        // The outcome is only stored here; SetUp asserts it, so each test of the suite fails with
        // the stored message if the copy wasn't made.
        s_made = demoterritory::testing::PrivateCopy(s_parameters, s_folder / "DemoTerritory", &s_error);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        // The overload with an error code doesn't throw, so a folder that can't be removed won't
        // break the teardown.
        fs::remove_all(s_folder, ec);
    }
    void SetUp() override
    {
        IdentifyFrames::SetUp();
        ASSERT_TRUE(s_made) << s_error;
        Open((s_folder / "DemoTerritory" / demoterritory::kProjectFile).string(), 256);
    }
    static inline fs::path s_folder;
    static inline bool s_made = false;
    static inline std::string s_error;
    static inline const demoterritory::Parameters s_parameters{1, 3000};
};

TEST_F(DemoIdentify, PicksOnTheIslandFollowTheDepthOfTheFrame)
{
    // Built from the same parameters as the copy on disk, so its centre and radius fit the loaded
    // project. From 2 radii south and 1 radius up, looking 30 degrees down, the view axis meets
    // height zero after 1.73 radii, about 0.27 short of the centre.
    const demoterritory::CDemoTerrain terrain(s_parameters);
    // The oblique view of the island from its south.
    Place(terrain.CentreX(), terrain.CentreY() - 2 * terrain.Radius(), terrain.Radius(), 330);
    for (int k = 0; k < 3; ++k) Frame();
    int onIsland = 0;
    for (auto [x, y] : {std::pair{128, 128}, std::pair{128, 200}, std::pair{60, 180}, std::pair{200, 150},
                        std::pair{100, 240}}) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        Frame();
        double g[3];
        ASSERT_TRUE(Ground(x, y, g));
        const Result r = Identify(x, y, 1.0);
        ASSERT_EQ(r.result, 1);
        const double pixel = PixelAt(g);
        // The depth buffer's own error grows with the distance: a few
        // pixels' worth.
        EXPECT_NEAR(r.p[0], g[0], 3 * pixel + 1.0);
        EXPECT_NEAR(r.p[1], g[1], 3 * pixel + 1.0);
        EXPECT_NEAR(r.p[2], g[2], 3 * pixel + 1.0);
        // TileHeight knows only super-model tiles, so the tight height check applies to type 13
        // alone. Hits of another type are held to the depth point above.
        if (r.type == 13) {
            EXPECT_STREQ(r.theme.c_str(), "SuperModel");
            EXPECT_NEAR(r.p[2], TileHeight(uint32_t(r.key), r.p[0], r.p[1]), 1e-2);
        }
        if (r.p[2] > 1.0) ++onIsland;
        EXPECT_TRUE(MatricesAreTheFrames());
    }
    EXPECT_GE(onIsland, 3) << "most picks land on the island, above the sea";
}

}  // namespace

#include "Clock.h"
#include "DemoModel.h"
#include "Server.h"
#include "TextureBuffer.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"

namespace {

// A detailed model straight below at 256 x 256 pixels, drawn at level 3: the
// archive of model "M" over one level-4 tile on the plane
// z = 20 + 0.01 (x - x0) + 0.005 (y - y0).
class ModelTileIdentify : public viewer_test::GlTest {
protected:
    static constexpr double kX0 = 600000.0, kY0 = 3930000.0;
    void SetUp() override
    {
        GlTest::SetUp();
        m_context = std::make_unique<vortana::test::EglContext>(256, 256);
        ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
        ASSERT_TRUE(CGlExtensions::Init());
        m_model.m_bShow.exchange(1);
        m_plan.name = "M";
        m_plan.x0 = kX0;
        m_plan.y0 = kY0;
        m_plan.size = 900.0;
        m_plan.ts4Side = 1;
        // The plane tilts by different amounts in x and y, so a height that fits also vouches for
        // the point: 26.75 in the middle of the tile and 33.5 at the far corner.
        m_plan.height = [](double x, double y) { return 20.0 + 0.01 * (x - kX0) + 0.005 * (y - kY0); };
        fs::create_directories(m_folder / "M");
        std::string error;
        // The archive has to be on disk before the loading sequence below, which gets the model
        // through a server connected to the folder above it.
        ASSERT_TRUE(demoterritory::WriteZip((m_folder / "M" / "M_Vec2.zip").string(),
                                            demoterritory::ModelArchiveEntries(m_plan), &error))
            << error;
        ASSERT_TRUE(m_server.Connect(m_folder.string().c_str(), nullptr));
        // The extents must be set and calculated before the sequence takes them and before Frame
        // uses their centre and size.
        m_scene.SetExtents(kX0, kY0, 0, kX0 + 900, kY0 + 900, 100);
        m_scene.Calculate();
        std::string step;
        ASSERT_TRUE(demoterritory::PlayHighResolutionSequence(nullptr, m_model, m_server, m_scene, m_info,
                                                              m_structure, &step))
            << step;
    }
    static CByteArray Colour(uint8_t r, uint8_t g, uint8_t b)
    {
        std::vector<uint8_t> rgb(size_t(64) * 64 * 3);
        for (size_t k = 0; k < rgb.size(); k += 3) rgb[k] = r, rgb[k + 1] = g, rgb[k + 2] = b;
        CByteArray out;
        BuildRGBTextureBuffer(rgb.data(), 64, 64, out, TRUE);
        return out;
    }
    // One frame straight down over the model's middle.
    void Frame(CViewFrustum& frustum)
    {
        const double L = m_scene.m_largestSize;
        glViewport(0, 0, 256, 256);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // With no rotation the camera looks down the z axis. The translation puts the eye over the
        // model's middle, 0.55 scene units above height 40. For a size of 900 that is 495 units
        // higher, about 508 above the plane, so the window spans some 420 units and stays within
        // the tile.
        glTranslatef(-float((kX0 + 450 - m_scene.m_centreX) / L), -float((kY0 + 450 - m_scene.m_centreY) / L),
                     -(float((40 - m_scene.m_centreZ) / L) + 0.55f));
        frustum.SetupProjection(0, 0, 0, 1.0f);
        m_model.Draw(frustum, GetTickCount(), &m_managers.ts4, &m_managers.ts3, &m_managers.base,
                     &m_managers.wms, nullptr);
    }
    // Declared before m_model and therefore destroyed after it, so the managers whose addresses go
    // into each Draw outlive the model.
    struct Managers {
        CManagerRequestsBlobsTS4 ts4;
        CManagerRequestsBlobsTS3 ts3;
        CManagerRequestsBlobsBase base;
        CManagerRequestsWmsTexture wms;
    } m_managers;
    demoterritory::ModelPlan m_plan;
    CServer m_server;
    CSceneExtents m_scene;
    CModel m_model{"M", nullptr};
    CModelInfo m_info;
    CModelStructBase m_structure;
};

TEST_F(ModelTileIdentify, ALevelThreeHitAndTheLevelOfItsTexture)
{
    CProject project(nullptr, nullptr, nullptr, &m_scene);
    ASSERT_TRUE(project.AddModelEntry(&m_model));
    // With ts4Side at 1 the archive yields a single level-4 tile, at index 0. Its children get
    // their meshes before they get textures of their own.
    CBlobTS4* ts4 = m_model.m_Tin.m_BlobsTS4.GetAt(0);
    ASSERT_TRUE(ts4->CopyTextureDrapeFromStructBase(-1, 0, Colour(255, 0, 0)));
    ASSERT_TRUE(demoterritory::HandChildMeshes(m_plan, m_model, m_scene, ts4->m_nKey.load()));
    for (CBlobTS3* t : ts4->m_aChildren) ASSERT_TRUE(t->CopyTextureDrapeFromStructBase(-1, 0, Colour(0, 255, 0)));
    CAirplane airplane;
    CViewRect rect{0, 0, 256, 256};
    CViewFrustum frustum(airplane, m_scene, rect);
    // A small frame uploads the level-4 texture; with a large quality the
    // level-3 tiles take over on the seventh frame.
    Frame(frustum);
    ASSERT_TRUE(project.ModifyQualityAllModels(2005));
    for (int frame = 0; frame < 7; ++frame) Frame(frustum);
    // Without this state the pick would meet the level-4 tile, and the checks for type 14 below
    // would mean nothing.
    ASSERT_EQ(ts4->m_Decision.m_nChildrenState.load(), 1) << "the level-3 tiles draw";

    // Twelve pixels off the middle both ways, so a mirrored axis would shift the point by about 40
    // units, far outside the bound below. The depth is read before the pick draws anything.
    const int px = 140, py = 116;
    double g[3];
    ASSERT_TRUE(UnprojectPixel(px, py, m_scene, g[0], g[1], g[2]));
    CIdentify& identify = project.GetIdentify();
    // The pick in single steps: Prepare takes the frame's matrices, the same Draw gets the
    // identify object in place of null, and EndPick returns which tile was hit. The point comes
    // only afterwards, from PickTerrainHit.
    ASSERT_TRUE(identify.Prepare(px, py, frustum.GetProjection(), frustum.GetModelview()));
    m_model.Draw(frustum, GetTickCount(), &m_managers.ts4, &m_managers.ts3, &m_managers.base, &m_managers.wms,
                 &identify);
    CString model, theme;
    int type = 0, key = 0;
    ASSERT_EQ(identify.EndPick(nullptr, model, theme, type, key), 1);
    EXPECT_EQ(type, 14);
    EXPECT_STREQ(model.c_str(), "M");
    CBlobTS3* hit = m_model.m_Tin.GetBlobTS3(key);
    ASSERT_NE(hit, nullptr);
    double x, y, z;
    int level = 0;
    ASSERT_TRUE(project.PickTerrainHit(nullptr, type, key, model, 0.5, x, y, z, &level));
    EXPECT_EQ(level, 14) << "the level-3 tile's own texture";
    EXPECT_NEAR(z, m_plan.height(x, y), 1e-2) << "on the tile's plane";
    // One pixel here is under 4 units; the 3 x 3 pixels picked and the
    // tolerance bound the distance to the frame's depth point.
    EXPECT_NEAR(x, g[0], 2.5 * 900.0 * 2 * std::tan(M_PI / 8) * 0.55 / 256 + 0.5);
    // With the eye 0.55 * 900 units up a pixel is about 1.6 units wide, so the bound comes to 2.5
    // * 1.6 + 0.5, about 4.5 units.
    EXPECT_NEAR(y, g[1], 2.5 * 900.0 * 2 * std::tan(M_PI / 8) * 0.55 / 256 + 0.5);
    // Without its own texture the level-4 parent's covers it, then nothing.
    ASSERT_NE(ts4->m_TextureDrape.GetTextureName(), static_cast<GLuint>(-1));
    // Nothing is drawn again between these calls, so the level must follow the textures the tiles
    // hold at the moment of the call, while the same key goes on giving a point.
    hit->m_TextureDrape.Reset();
    ASSERT_TRUE(project.PickTerrainHit(nullptr, type, key, model, 0.5, x, y, z, &level));
    EXPECT_EQ(level, 15);
    ts4->m_TextureDrape.Reset();
    ASSERT_TRUE(project.PickTerrainHit(nullptr, type, key, model, 0.5, x, y, z, &level));
    EXPECT_EQ(level, -1);
    // A key or model that names no tile.
    EXPECT_FALSE(project.PickTerrainHit(nullptr, type, 999999, model, 0.5, x, y, z, &level));
    EXPECT_FALSE(project.PickTerrainHit(nullptr, type, key, "N", 0.5, x, y, z, &level));
    // The model belongs to the fixture, so it is taken out before the local project is destroyed.
    project.RemoveModelEntry("M");
}

}  // namespace

namespace {

// The whole road: the test project's detailed cell (1, 1) shown through its
// model, loaded from the model's archive and drawn at level 3, so the
// super-model hands the identify pass to the model's tiles.
TEST_F(IdentifyFrames, ModelTilesOfTheSuperModelAnswerWithTheirLevel)
{
    const std::string project = viewer_test::WriteSceneProject(m_folder, "det");
    demoterritory::ModelPlan plan;
    plan.name = "1_1";
    plan.x0 = viewer_test::kFixtureOriginX + 900;
    plan.y0 = viewer_test::kFixtureOriginY + 900;
    plan.size = 900;
    plan.ts4Side = 1;
    // The lambda refers to plan itself, so plan must stay in place for as long as height is used.
    // The plane stands at 43.5 in the middle of the cell.
    plan.height = [&](double x, double y) { return 30.0 + 0.01 * (x - plan.x0) + 0.02 * (y - plan.y0); };
    fs::create_directories(m_folder / "det" / "1_1");
    std::string error;
    ASSERT_TRUE(demoterritory::WriteZip((m_folder / "det" / "1_1" / "1_1_Vec2.zip").string(),
                                        demoterritory::ModelArchiveEntries(plan), &error))
        << error;
    Open(project, 256);
    CProject& p = m_scene.GetProject();
    CModel* model = p.GetModel("1_1");
    ASSERT_NE(model, nullptr);
    CModelInfo info;
    CModelStructBase structure;
    std::string step;
    CServer server;
    ASSERT_TRUE(server.Connect((m_folder / "det").string().c_str(), nullptr));
    // The cell wants its model, as a frame close over it decides.
    CBlobSuperModelXXX* cell = p.m_SuperModel.GetBlob(1 * 10000 + 1);
    ASSERT_NE(cell, nullptr);
    cell->GetDecision().m_nDetailState.store(1);
    ASSERT_TRUE(demoterritory::PlayHighResolutionSequence(nullptr, *model, server, m_scene.GetExtents(), info,
                                                          structure, &step))
        << step;
    CBlobTS4* ts4 = model->m_Tin.m_BlobsTS4.GetAt(0);
    ASSERT_NE(ts4, nullptr);
    std::vector<uint8_t> rgb(size_t(64) * 64 * 3, 200);
    CByteArray texture;
    BuildRGBTextureBuffer(rgb.data(), 64, 64, texture, TRUE);
    ASSERT_TRUE(ts4->CopyTextureDrapeFromStructBase(-1, 0, texture));
    ASSERT_TRUE(demoterritory::HandChildMeshes(plan, *model, m_scene.GetExtents(), ts4->m_nKey.load()));
    for (CBlobTS3* t : ts4->m_aChildren) ASSERT_TRUE(t->CopyTextureDrapeFromStructBase(-1, 0, texture));
    ASSERT_TRUE(p.ModifyQualityAllModels(1005));
    ASSERT_TRUE(p.ModifyQualityAllModels(2005));
    // Low over the cell, looking straight down.
    Place(plan.x0 + 450, plan.y0 + 450, 600, 270);
    for (int frame = 0; frame < 9; ++frame) Frame();
    // Two switches must have happened before the pick: the super-model cell gives way to its
    // model, and the model goes down to level 3. Otherwise the hit would be a tile of another
    // kind.
    ASSERT_TRUE(cell->IsDetailDrawn()) << "the cell shows its model";
    ASSERT_EQ(ts4->m_Decision.m_nChildrenState.load(), 1) << "at level 3";

    model->m_dTinCellSize = 0.5;
    const double tolerance = p.GetIdentifyTolerance();
    ASSERT_EQ(tolerance, 0.5);
    Frame();
    double g[3];
    ASSERT_TRUE(Ground(128, 128, g));
    const Result r = Identify(128, 128, tolerance);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.type, 14);
    // The detailed model's name and an empty theme tell this hit from one on the super-model,
    // which reports the theme "SuperModel".
    EXPECT_STREQ(r.model.c_str(), "1_1");
    EXPECT_TRUE(r.theme.IsEmpty());
    EXPECT_EQ(r.level, 14);
    ASSERT_NE(model->m_Tin.GetBlobTS3(r.key), nullptr);
    EXPECT_NEAR(r.p[2], plan.height(r.p[0], r.p[1]), 1e-2);
    const double pixel = PixelAt(g);
    // From 600 units up over ground at 43.5 a pixel is about 1.8 units, so the bound is about 5.
    EXPECT_NEAR(r.p[0], g[0], 2.5 * pixel + tolerance);
    EXPECT_NEAR(r.p[1], g[1], 2.5 * pixel + tolerance);
    EXPECT_TRUE(MatricesAreTheFrames());
}

}  // namespace

namespace {

// A graphics theme's face over the terrain: DoIdentify answers the object,
// IdentifyTerrain the ground under it.
TEST_F(IdentifyFrames, AGraphicsObjectOverTheTerrain)
{
    const std::string project = viewer_test::WriteSceneProject(m_folder, "obj");
    Open(project, 64);
    const double cx = m_scene.GetExtents().m_centreX, cy = m_scene.GetExtents().m_centreY;
    fs::create_directories(m_folder / "obj" / "Graphics");
    {
        // The block closes the stream, so the file is complete on disk before AddGraphics is asked
        // for it.
        std::ofstream out(m_folder / "obj" / "Graphics" / "roofs.gra");
        // The default six digits would merge large coordinates: 3930300 and 3930301 would both be
        // written as 3.9303e+06.
        out.precision(12);
        out << "COLOR 255 0 0 255\nFACE 4\n"
            << cx - 300 << " " << cy - 300 << " 80\n" << cx + 300 << " " << cy - 300 << " 80\n"
            << cx + 300 << " " << cy + 300 << " 80\n" << cx - 300 << " " << cy + 300 << " 80\n";
    }
    CProject& p = m_scene.GetProject();
    ASSERT_TRUE(p.AddGraphics("roofs"));
    Place(cx, cy, 1500, 270);
    Frame();
    Frame();
    const Result r = Identify(32, 32, 1.0);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.type, 8);
    EXPECT_STREQ(r.theme.c_str(), "ROOFS");
    EXPECT_EQ(r.p[0] + r.p[1] + r.p[2], 0.0) << "an object has no point";
    EXPECT_TRUE(MatricesAreTheFrames());
    CString model;
    double t[3];
    ASSERT_TRUE(p.IdentifyTerrain(&m_scene.GetSettings(), 32, 32, nullptr, model, 1.0, t[0], t[1], t[2]));
    EXPECT_LT(t[2], 80.0) << "the ground below the face";
    // Forty units are about two pixels from this height, room for the few pixels around the centre
    // that a pick covers.
    EXPECT_NEAR(t[0], cx, 40.0);
    EXPECT_NEAR(t[1], cy, 40.0);
    // Beside the face: the terrain.
    const Result beside = Identify(2, 2, 1.0);
    // At height 80 a pixel is about 18 units, so the face reaches some 16 pixels from the middle
    // of the window. Pixel (2, 2) is about 30 away both ways and clears it.
    EXPECT_EQ(beside.result, 1);
    EXPECT_EQ(beside.type, 13);
}

}  // namespace
