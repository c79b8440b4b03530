// Mouse navigation and ground clearance in real frames of a small project
// (64 x 64 pixels): the double-click flight, the drag-pan, the held zoom and
// the minimum height, each reading the depth of the frame being drawn. The
// terrain points expected are unprojected from the same frame's depth.
#include <cmath>

#include "../SceneFixture.h"
#include "../ViewerTestSupport.h"
#include "Clock.h"
#include "CoverageArea.h"
#include "scene/FlySettings.h"
#include "scene/OrthoNavigation.h"
#include "scene/Scene.h"

namespace {

bool g_ctrlDown = false;
bool CtrlState(int key) { return key == VK_CONTROL && g_ctrlDown; }
uint32_t g_tick = 0;
uint32_t Tick() { return g_tick; }

class MouseNavigation : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        for (auto& sea : g_SeaDrapes) sea.Reset();
        m_scene.SetViewport(64, 64);
        ASSERT_TRUE(m_scene.ProjectLoad(viewer_test::WriteSceneProject(m_folder, "nav").c_str()));
        SetViewerKeyStateProvider(&CtrlState);
        g_ctrlDown = false;
        // 1500 units above the middle of the territory, looking 30 degrees down.
        Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 330);
    }
    void TearDown() override
    {
        SetViewerKeyStateProvider(nullptr);
        SetTickCountSource(nullptr);
        m_scene.ProjectUnload();
        g_dDistanceLimitTS3 = g_dDistanceLimitTS4 = g_dDistanceLimitSuperModel = -1.0;
        LoaderThrottleActive = 0;
        for (auto& sea : g_SeaDrapes) sea.Reset();
        GlTest::TearDown();
    }
    void Place(double x, double y, double z, double cameraV, double yaw = 0)
    {
        CAirplane& a = m_scene.GetAirplane();
        a.SetPosition(x, y, z, 1);
        a.SetAngles(yaw, 0, 0, 1);
        a.GetCamera().SetAngles(cameraV, 0, 1);
        a.SetSpeed(0, 1);
        a.SetMoving(0);
    }
    // The terrain point under a pixel of the last frame: its matrices loaded
    // again over its depth buffer.
    bool Ground(int x, int y, double p[3])
    {
        const CViewFrustum& f = m_scene.GetProjection();
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(f.GetProjection());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(f.GetModelview());
        return UnprojectPixel(x, y, m_scene.GetExtents(), p[0], p[1], p[2]) != 0;
    }
    void Position(double p[3]) { m_scene.GetAirplane().GetPosition(p[0], p[1], p[2]); }
    double Yaw()
    {
        double yaw, pitch, roll;
        m_scene.GetAirplane().GetAngles(yaw, pitch, roll);
        return yaw;
    }
    void Mouse(int kind, int x, int y, uint32_t flags = 0)
    {
        m_scene.GetMouseState().SetEvent(kind, flags, CMousePoint{x, y}, 0);
    }
    // A frame as the control renders it; the minimum height of the last
    // frame is no longer in the way.
    void Frame()
    {
        m_scene.SetMinimumHeight(0);
        Draw();
    }
    void Draw()
    {
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_TEXTURE_2D);
        ASSERT_TRUE(m_scene.Draw(-90));
    }

    volatile int32_t m_focus = 0;
    CScene m_scene{&m_focus};
};

TEST_F(MouseNavigation, UnprojectionAcceptsOnlyTerrainDepths)
{
    Frame();
    double p[3] = {1, 1, 1};
    ASSERT_TRUE(Ground(32, 60, p));
    double e[6];
    m_scene.GetProject().GetExtents(e);
    EXPECT_GT(p[0], e[0]);
    EXPECT_LT(p[0], e[3]);
    EXPECT_GT(p[1], m_scene.GetExtents().m_centreY) << "ahead of the airplane";
    // Rows outside the viewport give nothing; nor does the sky (depth 1)
    // above the horizon of a flatter view.
    Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 350);
    Frame();
    // Row 64 - y: y = 0 lies above the top row, y = 2 in the sky.
    for (auto [x, y] : {std::pair{32, 0}, std::pair{32, 2}, std::pair{-1, 10}, std::pair{64, 10}}) {
        EXPECT_FALSE(Ground(x, y, p)) << x << ", " << y;
        EXPECT_EQ(p[0] + p[1] + p[2], 0.0);
    }
}

TEST_F(MouseNavigation, DoubleClickFlightTowardAndAway)
{
    Frame();
    double target[3], start[3];
    ASSERT_TRUE(Ground(20, 50, target));
    Position(start);
    const double yaw0 = Yaw();
    m_scene.GetNavigation().Begin(20, 50, 1);
    Frame();
    COrthoNavigation& n = m_scene.GetNavigation();
    ASSERT_TRUE(n.IsActive());
    EXPECT_EQ(n.GetPixelX(), -1);
    EXPECT_EQ(n.GetStepsLeft(), 34) << "the starting frame makes step 0";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n.GetTarget()[k], target[k], 1e-6);
    const double turn = n.GetTurn();
    EXPECT_GT(turn, 0.0) << "left of the middle";
    for (int k = 0; k < 34; ++k) Frame();
    EXPECT_EQ(n.GetStepsLeft(), 0);
    double p[3];
    Position(p);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], start[k] + 34.0 / 70.0 * (target[k] - start[k]), 1e-6) << k;
    EXPECT_NEAR(std::remainder(Yaw() - yaw0 - turn, 360.0), 0.0, 1e-6) << "the whole turn over 35 steps";
    // The next frame ends the flight without moving.
    Frame();
    EXPECT_FALSE(n.IsActive());
    double q[3];
    Position(q);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], p[k]);

    // Away from the point: twice the distance per step, backward.
    Place(start[0], start[1], start[2], 330);
    Frame();
    ASSERT_TRUE(Ground(20, 50, target));
    m_scene.GetNavigation().Begin(20, 50, -1);
    Frame();
    Frame();
    Position(p);
    const double d = std::sqrt((target[0] - start[0]) * (target[0] - start[0]) +
                               (target[1] - start[1]) * (target[1] - start[1]) +
                               (target[2] - start[2]) * (target[2] - start[2]));
    EXPECT_NEAR(std::sqrt((p[0] - start[0]) * (p[0] - start[0]) + (p[1] - start[1]) * (p[1] - start[1]) +
                          (p[2] - start[2]) * (p[2] - start[2])),
                2.0 * d / 70.0, 1e-6);
    EXPECT_GT(std::hypot(p[0] - target[0], p[1] - target[1]), std::hypot(start[0] - target[0], start[1] - target[1]));
}

TEST_F(MouseNavigation, FlightTurnsBySideAndNotWithASteepCamera)
{
    Frame();
    auto startAt = [&](int x) {
        m_scene.GetNavigation().Begin(x, 50, 1);
        m_scene.GetAirplane().SetAngles(0, 0, 0, 1);
        Frame();
        const double turn = m_scene.GetNavigation().GetTurn();
        m_scene.GetNavigation().Begin(-1, -1, 1);
        Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 330);
        Frame();
        return turn;
    };
    const double left = startAt(22), right = startAt(42);
    EXPECT_GT(left, 0.0);
    EXPECT_LT(right, 0.0) << "right of the middle turns the other way";
    EXPECT_NEAR(-right, left, 0.25 * left);

    // Straight down (V = 270 folds to 90): no turn, 1.33 times further across.
    Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 270);
    Frame();
    m_scene.GetNavigation().Begin(10, 20, 1);
    Frame();
    const COrthoNavigation& n = m_scene.GetNavigation();
    ASSERT_TRUE(n.IsActive());
    EXPECT_EQ(n.GetTurn(), 0.0);
    EXPECT_NEAR(n.GetStepFactors()[0], 1.33 * n.GetStepFactors()[2], 1e-9);
    EXPECT_NEAR(n.GetStepFactors()[1], 1.33 * n.GetStepFactors()[2], 1e-9);

    struct Fold {
        double v, folded;
    } folds[] = {{0, 0}, {60, 60}, {120, 60}, {180, 0}, {200, 20}, {270, 90}, {300, 60}, {360, 0}};
    for (const Fold& f : folds) EXPECT_EQ(COrthoNavigation::FoldCameraAngle(f.v), f.folded) << f.v;
    // Straight below: no heading to turn to, and no division by zero.
    const double s[3] = {10, 20, 500}, below[3] = {10, 20, 0}, east[3] = {110, 20, 0}, ahead[3] = {10, 120, 0};
    EXPECT_EQ(COrthoNavigation::TurnToward(s, below, 37), 0.0);
    EXPECT_NEAR(COrthoNavigation::TurnToward(s, ahead, 0), 0.0, 0.01) << "yaw 0 faces north";
    EXPECT_NEAR(COrthoNavigation::TurnToward(s, east, 0), 90.0, 0.01);
    EXPECT_NEAR(COrthoNavigation::TurnToward(s, ahead, 180), 180.0, 0.01) << "asin held at 1";
}

TEST_F(MouseNavigation, ADoubleClickOnTheSkyStartsNoFlight)
{
    Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 350);
    Frame();
    double before[3], after[3];
    Position(before);
    m_scene.GetNavigation().Begin(32, 0, 1);
    Frame();
    EXPECT_FALSE(m_scene.GetNavigation().IsActive());
    EXPECT_EQ(m_scene.GetNavigation().GetPixelX(), -1) << "the pending pixel is cleared";
    EXPECT_EQ(m_scene.GetNavigation().GetPixelY(), -1);
    Position(after);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(after[k], before[k]);
    // Other interaction statuses leave a pending flight alone.
    m_scene.SetOrthoInteractStatus(2);
    m_scene.GetNavigation().Begin(20, 50, 1);
    Frame();
    EXPECT_EQ(m_scene.GetNavigation().GetPixelX(), 20);
    EXPECT_FALSE(m_scene.GetNavigation().IsActive());
}

TEST_F(MouseNavigation, DragPanKeepsTheGroundUnderTheCursor)
{
    Frame();
    Mouse(CMouseState::Move, 30, 40);
    Mouse(CMouseState::LDown, 30, 40, MK_LBUTTON);
    double start[3], p[3];
    Position(start);
    // Moves that leave the previous position within 3 pixels of the press.
    for (auto [x, y] : {std::pair{33, 40}, std::pair{34, 43}}) {
        Mouse(CMouseState::Move, x, y, MK_LBUTTON);
        Frame();
        EXPECT_EQ(m_scene.m_bPanned, 0) << x << ", " << y;
        Position(p);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], start[k]);
    }
    // From 4 pixels off the press on: the ground moves with the cursor.
    Mouse(CMouseState::Move, 38, 46, MK_LBUTTON);
    Frame();
    EXPECT_EQ(m_scene.m_bPanned, 1);
    // The points of the frame that panned (drawn before the move).
    double from[3], to[3];
    ASSERT_TRUE(Ground(34, 43, from));
    ASSERT_TRUE(Ground(38, 46, to));
    Position(p);
    EXPECT_NEAR(p[0], start[0] - (to[0] - from[0]), 1e-6);
    EXPECT_NEAR(p[1], start[1] - (to[1] - from[1]), 1e-6);
    EXPECT_EQ(p[2], start[2]);
    // Each move is used once: a frame without a move leaves it.
    Frame();
    double q[3];
    Position(q);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], p[k]);
    // Two moves before the next frame (a slow frame): the ground follows
    // the whole way, from where the last step ended, not the last move only.
    ASSERT_TRUE(Ground(38, 46, from));
    ASSERT_TRUE(Ground(46, 50, to));
    Mouse(CMouseState::Move, 42, 48, MK_LBUTTON);
    Mouse(CMouseState::Move, 46, 50, MK_LBUTTON);
    Frame();
    Position(q);
    EXPECT_NEAR(q[0], p[0] - (to[0] - from[0]), 1e-6);
    EXPECT_NEAR(q[1], p[1] - (to[1] - from[1]), 1e-6);
    // A move and the release before the next frame: that frame still pans
    // the last stretch, once (the ground taken from a frame drawn where the
    // airplane is now).
    Frame();
    Position(p);
    ASSERT_TRUE(Ground(46, 50, from));
    ASSERT_TRUE(Ground(50, 52, to));
    Mouse(CMouseState::Move, 50, 52, MK_LBUTTON);
    Mouse(CMouseState::LUp, 50, 52);
    Frame();
    Position(q);
    EXPECT_NEAR(q[0], p[0] - (to[0] - from[0]), 1e-6);
    EXPECT_NEAR(q[1], p[1] - (to[1] - from[1]), 1e-6);
    Frame();
    Position(p);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], q[k]) << "the drag is over";
    // A new press starts from its own point, not where the last drag ended:
    // its first move (the previous position still the press) pans nothing,
    // the next one pans from there.
    Mouse(CMouseState::LUp, 46, 50);
    Frame();
    Mouse(CMouseState::Move, 20, 40);
    Mouse(CMouseState::LDown, 20, 40, MK_LBUTTON);
    Frame();
    Position(p);
    Mouse(CMouseState::Move, 14, 36, MK_LBUTTON);
    Frame();
    Position(q);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], p[k]);
    ASSERT_TRUE(Ground(14, 36, from));
    ASSERT_TRUE(Ground(10, 30, to));
    Mouse(CMouseState::Move, 10, 30, MK_LBUTTON);
    Frame();
    Position(q);
    EXPECT_NEAR(q[0], p[0] - (to[0] - from[0]), 1e-6);
    EXPECT_NEAR(q[1], p[1] - (to[1] - from[1]), 1e-6);
}

TEST_F(MouseNavigation, ADragFromTheSkyDoesNotPan)
{
    Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 350);
    Frame();
    double start[3], p[3], sky[3], ground[3];
    ASSERT_FALSE(Ground(32, 8, sky));
    ASSERT_TRUE(Ground(32, 60, ground));
    Position(start);
    Mouse(CMouseState::Move, 32, 2);
    Mouse(CMouseState::LDown, 32, 2, MK_LBUTTON);
    // From a sky pixel more than 3 pixels off the press to the ground.
    Mouse(CMouseState::Move, 32, 8, MK_LBUTTON);
    Mouse(CMouseState::Move, 32, 60, MK_LBUTTON);
    Frame();
    EXPECT_EQ(m_scene.m_bPanned, 0);
    Position(p);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(p[k], start[k]);
    // The right button held as well: no pan either.
    Mouse(CMouseState::Move, 30, 50, MK_LBUTTON);
    Mouse(CMouseState::RDown, 30, 50, MK_LBUTTON | MK_RBUTTON);
    Mouse(CMouseState::Move, 20, 55, MK_LBUTTON | MK_RBUTTON);
    Frame();
    EXPECT_EQ(m_scene.m_bPanned, 0);
}

// The held zoom goes by the time held: 2.5 % of the distance to the point
// under the cursor for each 20 ms, compounded, whatever the frames drawn in
// that time; the first step counts from the press.
TEST_F(MouseNavigation, HeldZoomWithCtrlMovesTwoAndAHalfPercentCloserEach20Ms)
{
    g_tick = 5000;
    SetTickCountSource(&Tick);
    Frame();
    Mouse(CMouseState::Move, 32, 50);
    Mouse(CMouseState::LDown, 32, 50, MK_LBUTTON);
    double p[3], q[3], ground[3];
    // Without Ctrl, PANNING does not zoom.
    Position(p);
    g_tick += 20;
    Frame();
    EXPECT_EQ(m_scene.m_bZooming, 0);
    Position(q);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], p[k]);
    g_ctrlDown = true;
    // Ctrl comes 20 ms after that frame, the button long before: the first
    // step counts from the frame without the gesture. Then frames 20, 60, 0
    // and 2,000 ms apart (the last one stands for no more than 250 ms).
    const struct {
        uint32_t ms;
        double steps;
    } frames[] = {{20, 1}, {20, 1}, {60, 3}, {0, 0}, {2000, 12.5}};
    for (const auto& f : frames) {
        Position(p);
        g_tick += f.ms;
        Frame();
        // The point under the cursor in the frame that zoomed.
        ASSERT_TRUE(Ground(32, 50, ground));
        EXPECT_EQ(m_scene.m_bZooming, 1);
        Position(q);
        const double share = 1.0 - std::pow(0.975, f.steps);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], p[k] + share * (ground[k] - p[k]), 1e-6) << f.ms;
    }
    g_ctrlDown = false;
    Position(p);
    g_tick += 20;
    Frame();
    EXPECT_EQ(m_scene.m_bZooming, 0) << "releasing Ctrl stops it";
    Position(q);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], p[k]);
    // ZOOMWINDOW needs no Ctrl; the right button zooms out, its first step
    // from the press 40 ms before.
    m_scene.SetOrthoInteractStatus(4);
    g_tick += 500;
    Mouse(CMouseState::RDown, 32, 50, MK_RBUTTON);
    Mouse(CMouseState::LUp, 32, 50, MK_RBUTTON);
    Position(p);
    g_tick += 40;
    Frame();
    ASSERT_TRUE(Ground(32, 50, ground));
    Position(q);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], p[k] - (1.025 * 1.025 - 1.0) * (ground[k] - p[k]), 1e-6);
    SetTickCountSource(nullptr);
}

// The same hold, drawn at 50, 20 or 8 frames a second, comes as close to
// the point under the cursor: the distance left is the same share of the
// distance at the press.
TEST_F(MouseNavigation, HeldZoomComesAsCloseWhateverTheFrameRate)
{
    SetTickCountSource(&Tick);
    g_ctrlDown = true;
    const double cx = m_scene.GetExtents().m_centreX, cy = m_scene.GetExtents().m_centreY;
    for (uint32_t period : {20u, 50u, 125u}) {
        g_tick = 10000;
        Place(cx, cy, 1500, 330);
        Mouse(CMouseState::LUp, 32, 50);
        Frame();
        double start[3], ground[3], p[3];
        ASSERT_TRUE(Ground(32, 50, ground));
        Position(start);
        Mouse(CMouseState::LDown, 32, 50, MK_LBUTTON);
        for (uint32_t held = period; held <= 500; held += period) {
            g_tick += period;
            Frame();
        }
        Position(p);
        double before = 0, after = 0;
        for (int k = 0; k < 3; ++k) {
            before += (ground[k] - start[k]) * (ground[k] - start[k]);
            after += (ground[k] - p[k]) * (ground[k] - p[k]);
        }
        // 500 ms: 25 steps of 2.5 %.
        EXPECT_NEAR(std::sqrt(after / before), std::pow(0.975, 25), 0.005) << period << " ms a frame";
    }
    SetTickCountSource(nullptr);
}

TEST_F(MouseNavigation, GroundClearance)
{
    const double cx = m_scene.GetExtents().m_centreX, cy = m_scene.GetExtents().m_centreY;
    ASSERT_TRUE(IsInCoverageArea(cx, cy));
    // Looking down on the ground: 50 above the ground under the bottom of the view.
    Place(cx, cy, 1500, 300);
    Frame();
    double g[3];
    ASSERT_TRUE(Ground(32, 63, g));
    EXPECT_NEAR(m_scene.GetMinimumHeight(), std::max(g[2], 0.0) + 50.0, 1e-6);
    // Applied at the start of the next frame when the airplane is below it.
    m_scene.GetAirplane().SetPosition(cx, cy, 10, 1);
    m_scene.SetMinimumHeight(120);
    EXPECT_TRUE(m_scene.EnforceMinimumHeight());
    double p[3];
    Position(p);
    EXPECT_EQ(p[2], 120.0);
    EXPECT_FALSE(m_scene.EnforceMinimumHeight()) << "already high enough";
    m_scene.SetMinimumHeight(40);
    m_scene.GetAirplane().SetPosition(cx, cy, 10, 1);
    EXPECT_FALSE(m_scene.EnforceMinimumHeight()) << "below 50 nothing is enforced";

    // Over the sky inside the covered area: 50 more each active frame.
    Place(cx, cy, 1500, 60);
    m_scene.SetMinimumHeight(0);
    Draw();
    const double first = m_scene.GetMinimumHeight();
    EXPECT_EQ(first, 50.0);
    Draw();
    EXPECT_EQ(m_scene.GetMinimumHeight(), 100.0);
    Draw();
    EXPECT_EQ(m_scene.GetMinimumHeight(), 150.0);
    // Sky frame after sky frame (ground with no tiles under the view): the
    // push stops 50 over the scene's highest ground and the airplane with
    // it, however long the flight.
    const double ceiling = std::max(m_scene.GetExtents().m_maxZ, 0.0) + 50.0;
    for (int frame = 0; frame < 400; ++frame) {
        Place(cx, cy, 1500, 60);
        Draw();
        ASSERT_LE(m_scene.GetMinimumHeight(), std::max(ceiling, 50.0)) << frame;
        m_scene.EnforceMinimumHeight();
    }
    EXPECT_EQ(m_scene.GetMinimumHeight(), std::max(ceiling, 50.0));

    // Outside the covered area: no minimum, and never below 0.
    ASSERT_FALSE(IsInCoverageArea(100, 100));
    m_scene.GetAirplane().SetPosition(100, 100, -30, 1);
    EXPECT_FALSE(m_scene.MeasureMinimumHeight());
    EXPECT_EQ(m_scene.GetMinimumHeight(), 0.0);
    Position(p);
    EXPECT_EQ(p[2], 0.0);
}

// A project lying outside every coverage cell still has its own ground:
// over its super-model's extent the clearance is measured as inside the
// cells, and off it nothing is.
TEST_F(MouseNavigation, AProjectOutsideTheCoverageCellsCoversItsOwnExtent)
{
    m_scene.ProjectUnload();
    viewer_test::SceneProjectOptions far;
    far.originX = 20000.0;
    far.originY = 9000000.0;
    ASSERT_TRUE(m_scene.ProjectLoad(viewer_test::WriteSceneProject(m_folder, "far", far).c_str()));
    const CSceneExtents& e = m_scene.GetExtents();
    const double cx = e.m_centreX, cy = e.m_centreY;
    ASSERT_FALSE(IsInCoverageArea(cx, cy));
    Place(cx, cy, 1500, 300);
    Frame();
    double g[3];
    ASSERT_TRUE(Ground(32, 63, g));
    EXPECT_NEAR(m_scene.GetMinimumHeight(), std::max(g[2], 0.0) + 50.0, 1e-6);
    EXPECT_TRUE(m_scene.MeasureMinimumHeight());
    // Beyond the extent: no minimum, as outside the cells.
    m_scene.GetAirplane().SetPosition(e.m_maxX + 5000.0, cy, 300, 1);
    EXPECT_FALSE(m_scene.MeasureMinimumHeight());
    EXPECT_EQ(m_scene.GetMinimumHeight(), 0.0);
}

}  // namespace

// The same gestures in the top view (ORTHO): the top view's window follows
// them as a camera looking straight down from the airplane would, so the
// picture moves with the hand; the airplane still moves as above.
class TopViewNavigation : public MouseNavigation {
protected:
    void SetUp() override
    {
        MouseNavigation::SetUp();
        m_scene.SetViewMode(ORTHO);
        Frame();
    }
    // The terrain point under a pixel of the last frame, when the top view
    // has not moved since it was drawn.
    bool TopGround(int x, int y, double p[3])
    {
        m_scene.GetOrthoCamera().Apply();
        return UnprojectPixel(x, y, m_scene.GetExtents(), p[0], p[1], p[2]) != 0;
    }
    double WindowWidth()
    {
        double w[4];
        m_scene.GetOrthoCamera().GetZoomWindow(w);
        return w[2] - w[0];
    }
    // One pixel of the top view on the ground, world units.
    double PixelOnGround() { return WindowWidth() * m_scene.GetExtents().m_largestSize / 64.0; }
    // A frame with no button held: what the gestures left is drawn.
    void QuietFrame(int x, int y)
    {
        Mouse(CMouseState::LUp, x, y);
        Mouse(CMouseState::RUp, x, y);
        Frame();
    }
    // The ground under the pixel is the ground that was under it before,
    // to a pixel and a half of the view.
    void ExpectSameGround(const double before[3], int x, int y, const char* what)
    {
        double after[3];
        ASSERT_TRUE(TopGround(x, y, after)) << what;
        const double tolerance = 1.5 * PixelOnGround();
        EXPECT_NEAR(after[0], before[0], tolerance) << what;
        EXPECT_NEAR(after[1], before[1], tolerance) << what;
    }
};

TEST_F(TopViewNavigation, ADragMovesThePictureWithTheCursor)
{
    m_scene.SetOrthoInteractStatus(3);  // the move tool
    double under[3], start[3], p[3], from[3], to[3];
    ASSERT_TRUE(TopGround(24, 28, under));
    ASSERT_TRUE(TopGround(36, 34, to));
    for (int k = 0; k < 3; ++k) from[k] = under[k];
    Position(start);
    const double width = WindowWidth();
    Mouse(CMouseState::Move, 24, 28);
    Mouse(CMouseState::LDown, 24, 28, MK_LBUTTON);
    Mouse(CMouseState::Move, 36, 34, MK_LBUTTON);
    Frame();
    EXPECT_EQ(m_scene.m_bPanned, 1);
    QuietFrame(36, 34);
    ExpectSameGround(under, 36, 34, "the ground grabbed at the press is under the cursor");
    EXPECT_EQ(WindowWidth(), width) << "a drag does not zoom";
    // The airplane went the same way over the ground.
    Position(p);
    EXPECT_NEAR(p[0], start[0] - (to[0] - from[0]), 1e-6);
    EXPECT_NEAR(p[1], start[1] - (to[1] - from[1]), 1e-6);

    // Backed away, a drag from the view's corner (past the island, over
    // the sea) pans by the pixels' distance in the window, and the airplane
    // goes as far over the ground.
    ASSERT_TRUE(m_scene.WheelZoom(-360, -1, -1));
    QuietFrame(2, 2);
    Position(start);
    double w0[4], w1[4], ax, ay, bx, by;
    m_scene.GetOrthoCamera().GetZoomWindow(w0);
    m_scene.GetOrthoCamera().WindowPoint(2, 2, ax, ay);
    m_scene.GetOrthoCamera().WindowPoint(12, 8, bx, by);
    Mouse(CMouseState::Move, 2, 2);
    Mouse(CMouseState::LDown, 2, 2, MK_LBUTTON);
    Mouse(CMouseState::Move, 12, 8, MK_LBUTTON);
    Frame();
    m_scene.GetOrthoCamera().GetZoomWindow(w1);
    EXPECT_NEAR(w1[0] - w0[0], -(bx - ax), 1e-9);
    EXPECT_NEAR(w1[1] - w0[1], -(by - ay), 1e-9);
    EXPECT_GT(w1[1], w0[1]) << "dragged down, the window goes up: the picture follows the hand";
    const double L = m_scene.GetExtents().m_largestSize;
    Position(p);
    EXPECT_NEAR(p[0] - start[0], -(bx - ax) * L, 1e-6);
    EXPECT_NEAR(p[1] - start[1], -(by - ay) * L, 1e-6);
}

TEST_F(TopViewNavigation, TheZoomToolAndTheWheelCloseInAboutTheCursor)
{
    struct Case {
        const char* what;
        int status;
        int button;  // CMouseState kind of the press; 0 for the wheel
        int wheel;
        int frames;
        double widthFactor;
    } cases[] = {
        {"zoom tool, left held", 4, CMouseState::LDown, 0, 6, std::pow(0.975, 6)},
        {"zoom tool, right held", 4, CMouseState::RDown, 0, 4, std::pow(1.025, 4)},
        {"Ctrl and the left button", 0, CMouseState::LDown, 0, 3, std::pow(0.975, 3)},
        {"wheel away from the user, two notches", 3, 0, 240, 0, 0.64},
        {"wheel toward the user, one notch", 3, 0, -120, 0, 1.25},
    };
    // The held zoom goes by the time held: frames 20 ms apart.
    g_tick = 7000;
    SetTickCountSource(&Tick);
    for (const Case& c : cases) {
        m_scene.GetOrthoCamera().SetOrthographic();
        m_scene.SetOrthoInteractStatus(c.status);
        QuietFrame(40, 22);
        double under[3];
        ASSERT_TRUE(TopGround(40, 22, under)) << c.what;
        const double width = WindowWidth();
        Mouse(CMouseState::Move, 40, 22);
        if (c.button) {
            g_ctrlDown = c.status == 0;
            Mouse(c.button, 40, 22, c.button == CMouseState::LDown ? MK_LBUTTON : MK_RBUTTON);
            for (int f = 0; f < c.frames; ++f) {
                g_tick += 20;
                Frame();
            }
            g_ctrlDown = false;
        } else {
            EXPECT_TRUE(m_scene.WheelZoom(c.wheel, 40, 22)) << c.what;
        }
        QuietFrame(40, 22);
        EXPECT_NEAR(WindowWidth(), width * c.widthFactor, 1e-9) << c.what;
        ExpectSameGround(under, 40, 22, c.what);
    }
    // In the fly view the wheel is the fly input's: the top view stays.
    m_scene.SetViewMode(FLY);
    const double width = WindowWidth();
    EXPECT_FALSE(m_scene.WheelZoom(120, 40, 22));
    EXPECT_EQ(WindowWidth(), width);
}

TEST_F(TopViewNavigation, ADoubleClickFlightClosesInOnThePointOrBacksAway)
{
    for (int direction : {1, -1}) {
        m_scene.GetOrthoCamera().SetOrthographic();
        Place(m_scene.GetExtents().m_centreX, m_scene.GetExtents().m_centreY, 1500, 330);
        QuietFrame(22, 44);
        double under[3];
        ASSERT_TRUE(TopGround(22, 44, under));
        const double width = WindowWidth();
        m_scene.GetNavigation().Begin(22, 44, direction);
        for (int f = 0; f < COrthoNavigation::kSteps + 1; ++f) Frame();
        EXPECT_FALSE(m_scene.GetNavigation().IsActive()) << direction;
        // The last of the 35 steps covers 34/70 of the way (twice that back).
        EXPECT_NEAR(WindowWidth(), width * (direction > 0 ? 36.0 / 70.0 : 1.0 + 68.0 / 70.0), 1e-9) << direction;
        ExpectSameGround(under, 22, 44, direction > 0 ? "toward" : "away");
    }
}

// What the top view draws moves: the ground under a pixel, through the
// matrices the frame was drawn with, is after a drag the ground that was
// under the pixel the drag started from, and after two notches of the wheel
// the ground that was 1.5625 times closer to the cursor. A top view drawn
// through another projection than its camera's keeps its picture in place
// and fails here.
TEST_F(TopViewNavigation, ThePictureMovesWithTheDragAndTheWheel)
{
    m_scene.SetOrthoInteractStatus(3);  // the move tool
    m_scene.GetOrthoCamera().ZoomToRect(CViewRect{8, 8, 56, 56});
    QuietFrame(20, 20);
    double a[3], b[3];
    ASSERT_TRUE(Ground(20, 20, a));
    double pixel = PixelOnGround();
    Mouse(CMouseState::Move, 20, 20);
    Mouse(CMouseState::LDown, 20, 20, MK_LBUTTON);
    Mouse(CMouseState::Move, 28, 26, MK_LBUTTON);
    Frame();
    QuietFrame(28, 26);
    ASSERT_TRUE(Ground(28, 26, b));
    EXPECT_NEAR(b[0], a[0], 1.5 * pixel) << "the ground grabbed is drawn under the cursor";
    EXPECT_NEAR(b[1], a[1], 1.5 * pixel);
    ASSERT_TRUE(Ground(20, 20, b));
    EXPECT_GT(std::hypot(b[0] - a[0], b[1] - a[1]), 8 * pixel) << "the picture moved";

    ASSERT_TRUE(Ground(42, 42, a));
    ASSERT_TRUE(m_scene.WheelZoom(240, 32, 32));
    QuietFrame(32, 32);
    pixel = PixelOnGround();
    ASSERT_TRUE(Ground(48, 48, b));
    EXPECT_NEAR(b[0], a[0], 1.5 * pixel) << "magnified about the cursor";
    EXPECT_NEAR(b[1], a[1], 1.5 * pixel);
}
