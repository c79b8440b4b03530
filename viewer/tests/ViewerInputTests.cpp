// Mouse input of the viewer control with a headless host and a loaded
// project: the per-status records, mouse driving, freehand lines, the
// interaction properties and the identify under a held press.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <filesystem>

#include "Clock.h"
#include "GlExtensions.h"
#include "HeadlessViewerHost.h"
#include "KeyState.h"
#include "SceneFixture.h"
#include "FlyParameters.h"
#include "SorvexViewerCtrl.h"
#include "Thread.h"

namespace {

using Ctrl = CSorvexViewerCtrl;
using K = CMouseState;

uint32_t g_now = 1000;
uint32_t Now() { return g_now; }
bool g_insert = false;
bool KeyDown(int vk) { return vk == VK_INSERT && g_insert; }

struct Identified : IVortana3DViewerEvents {
    std::vector<std::string> coords, objects;
    void IdentifiedCoord(const CString& model, double x, double y, double z) override
    {
        char b[128];
        std::snprintf(b, sizeof b, "%s %.1f %.1f %.1f", model.c_str(), x, y, z);
        coords.emplace_back(b);
    }
    void IdentifiedObject(const CString& model, const CString& theme, long type, const CString& key) override
    {
        objects.push_back(std::string(model.c_str()) + "|" + theme.c_str() + "|" + std::to_string(type) + "|" +
                          key.c_str());
    }
};

class ViewerInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        g_insert = false;
        SetTickCountSource(&Now);
        SetKeyStateProvider(&KeyDown);
        Ctrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        Ctrl::SetProcessorCount(4);
        Ctrl::SetAffinityHook([](uint64_t) {});
        m_folder = std::filesystem::temp_directory_path() /
                   ("viewer_input_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
        m_ctrl = std::make_unique<Ctrl>(&m_host);
        m_host.Attach(m_ctrl.get());
        ASSERT_EQ(m_ctrl->OnCreate(), 0);
        m_ctrl->OnSize(64, 48);
        viewer_test::SceneProjectOptions o;
        const std::string path = viewer_test::WriteSceneProject(m_folder, "input", o);
        ASSERT_TRUE(m_ctrl->ProjectLoad(path.c_str(), FALSE));
        m_host.m_active = true;
        m_ctrl->SetTimerEnabled(TRUE);
        m_host.Tick();  // records the host as active
        m_ctrl->GetScene().SetDrawHook([this] { ++m_frames; });
        m_ctrl->Events().Advise(&m_events);
    }
    void TearDown() override
    {
        m_ctrl->Events().Unadvise(&m_events);
        m_ctrl.reset();
        SetTickCountSource(nullptr);
        SetKeyStateProvider(nullptr);
        Ctrl::SetSpeedTest(nullptr);
        Ctrl::SetProcessorCount(0);
        Ctrl::SetAffinityHook(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        CGlExtensions::Clear();
    }
    CMouseState& Mouse() { return m_ctrl->GetMouseState(); }
    bool Recorded(int kind) { return Mouse().Get(kind).time != 0; }
    // Sends one event of the kind through its handler.
    void Send(int kind, uint32_t flags, int x, int y, int16_t delta = 0)
    {
        const CMousePoint p{x, y};
        switch (kind) {
        case K::LDblClk: m_ctrl->OnLButtonDblClk(flags, p); break;
        case K::LDown: m_ctrl->OnLButtonDown(flags, p); break;
        case K::LUp: m_ctrl->OnLButtonUp(flags, p); break;
        case K::RDblClk: m_ctrl->OnRButtonDblClk(flags, p); break;
        case K::RDown: m_ctrl->OnRButtonDown(flags, p); break;
        case K::RUp: m_ctrl->OnRButtonUp(flags, p); break;
        case K::MDown: m_ctrl->OnMButtonDown(flags, p); break;
        case K::MUp: m_ctrl->OnMButtonUp(flags, p); break;
        case K::Move: m_ctrl->OnMouseMove(flags, p); break;
        case K::Wheel: m_ctrl->OnMouseWheel(flags, delta, p); break;
        }
    }
    // Clears every record (times 0).
    void ResetMouse() { Mouse().SetEvent(K::Reset, 0, CMousePoint{-1, -1}, 0); }
    // The airplane still, 1500 above the fixture's centre, looking down; the
    // control has the focus and has drawn one frame.
    void LookDownOnTheTerrain()
    {
        CScene& scene = m_ctrl->GetScene();
        CAirplane& a = scene.GetAirplane();
        a.SetPosition(scene.GetExtents().m_centreX, scene.GetExtents().m_centreY, 1500, 1);
        a.SetAngles(0, 0, 0, 1);
        a.GetCamera().SetAngles(310, 0, 1);
        a.SetSpeed(0, 1);
        a.SetMoving(0);
        m_host.m_focus = true;
        m_host.Tick();
    }

    CHeadlessViewerHost m_host{64, 48};
    std::unique_ptr<Ctrl> m_ctrl;
    std::filesystem::path m_folder;
    Identified m_events;
    int m_frames = 0;
};

TEST_F(ViewerInput, StatusZeroRecordsEachKindAndFeedsNavigationAndSteering)
{
    Send(K::LDown, MK_LBUTTON, 10, 10);
    EXPECT_TRUE(Recorded(K::LDown));
    EXPECT_TRUE(m_host.m_focus);
    Send(K::Move, MK_LBUTTON, 14, 12);
    EXPECT_EQ(Mouse().Current().x, 14);
    Send(K::LUp, 0, 14, 12);
    EXPECT_FALSE(Recorded(K::LDown));
    EXPECT_TRUE(Recorded(K::LUp));

    // A left double-click starts the flight toward the point.
    Send(K::LDblClk, MK_LBUTTON, 20, 30);
    EXPECT_EQ(m_ctrl->GetScene().GetNavigation().GetPixelX(), 20);
    EXPECT_EQ(m_ctrl->GetScene().GetNavigation().GetDirection(), 1);

    // The right button captures and releases; its release ends driving.
    Send(K::RDown, MK_RBUTTON, 5, 5);
    EXPECT_TRUE(m_host.m_capture);
    Send(K::RUp, 0, 6, 6);
    EXPECT_FALSE(m_host.m_capture);
    EXPECT_EQ(m_ctrl->GetFlyInput().GetMouseDrive().m_nPressX, -1);
    EXPECT_EQ(m_ctrl->GetDrivingAnchor().x, -1000);

    // The wheel reaches the fly input: 0.04 x the joystick speed step (10) a unit.
    CAirplane& airplane = m_ctrl->GetScene().GetAirplane();
    airplane.SetSpeed(0, 1);
    Send(K::Wheel, MK_LBUTTON | MK_RBUTTON, 7, 7, 120);
    EXPECT_EQ(Mouse().Value(), 120);
    EXPECT_DOUBLE_EQ(airplane.GetSpeedValue(), 48.0);
    EXPECT_TRUE(Recorded(K::Wheel));
    EXPECT_FALSE(Recorded(K::LDown) || Recorded(K::RDown) || Recorded(K::MDown));
}

TEST_F(ViewerInput, ALeftPressOutsideTheClientAreaOrWhileInactiveRecordsNothing)
{
    for (CMousePoint p : {CMousePoint{-1, 10}, CMousePoint{10, -1}, CMousePoint{64, 10}, CMousePoint{10, 48},
                          CMousePoint{-5, -5}, CMousePoint{500, 10}}) {
        m_host.m_focus = false;
        m_ctrl->OnLButtonDown(MK_LBUTTON, p);
        EXPECT_TRUE(m_host.m_focus);  // the focus is taken first
        EXPECT_FALSE(Recorded(K::LDown)) << p.x << "," << p.y;
    }
    // The first and the last pixel column and row are inside the view.
    for (CMousePoint p : {CMousePoint{0, 0}, CMousePoint{63, 47}, CMousePoint{63, 10}, CMousePoint{10, 47}}) {
        ResetMouse();
        m_ctrl->OnLButtonDown(MK_LBUTTON, p);
        EXPECT_TRUE(Recorded(K::LDown)) << p.x << "," << p.y;
    }
    ResetMouse();
    // The host inactive: the event only takes the focus.
    m_host.m_active = false;
    m_host.Tick();
    Send(K::LDown, MK_LBUTTON, 10, 10);
    Send(K::Move, 0, 11, 11);
    EXPECT_FALSE(Recorded(K::LDown));
    EXPECT_FALSE(Recorded(K::Move));
    // Kinds outside the table are ignored in every status.
    for (long status : {0L, 1L, 2L, 5L, 7L}) {
        m_ctrl->SetOrthoInteractStatus(status);
        m_ctrl->HandleMouseInStatus(42, 0, 3, 3);
        m_ctrl->HandleMouseInStatus(-1, 0, 3, 3);
    }
    EXPECT_EQ(Mouse().Current().x, -1);
}

TEST_F(ViewerInput, StatusesTwoToSixRecordTheirOwnKinds)
{
    struct Case {
        long status;
        int sent;
        int recorded;       // -1: nothing recorded
        int flight;         // direction of a started flight, 0 none
    } cases[] = {
        {2, K::LDown, K::LDown, 0},   {2, K::RDown, K::LDown, 0},  {2, K::MUp, K::LUp, 0},
        {2, K::Move, -1, 0},          {2, K::LDblClk, -1, 0},      {2, K::Wheel, -1, 0},
        {3, K::MDown, K::LDown, 0},   {3, K::Move, K::Move, 0},    {3, K::RUp, K::LUp, 0},
        {6, K::Move, K::Move, 0},     {6, K::RDblClk, -1, 0},
        {4, K::LDblClk, K::LDblClk, 1}, {4, K::RDblClk, K::LDblClk, 1}, {4, K::RDown, K::LDown, 0},
        {4, K::Move, K::Move, 0},
        {5, K::LDblClk, K::RDblClk, -1}, {5, K::LDown, K::RDown, 0}, {5, K::MUp, K::RUp, 0},
        {5, K::Move, K::Move, 0},
    };
    for (const Case& c : cases) {
        m_ctrl->SetOrthoInteractStatus(c.status);
        ResetMouse();
        COrthoNavigation& nav = m_ctrl->GetScene().GetNavigation();
        nav = COrthoNavigation();
        Send(c.sent, 0, 12, 13);
        for (int k = 1; k < K::KindCount; ++k)
            EXPECT_EQ(Recorded(k), k == c.recorded) << "status " << c.status << " sent " << c.sent << " kind " << k;
        if (c.flight) {
            EXPECT_EQ(nav.GetPixelX(), 12) << c.status;
            EXPECT_EQ(nav.GetDirection(), c.flight) << c.status;
        } else {
            EXPECT_EQ(nav.GetPixelX(), -1) << c.status << " " << c.sent;
        }
    }
}

TEST_F(ViewerInput, AReleaseReArmsIdentifyInTheStatusesThatRecordIt)
{
    for (long status : {0L, 2L, 3L, 5L, 6L, 7L}) {
        m_ctrl->SetOrthoInteractStatus(status);
        m_ctrl->SetIdentifyHook([](int, int, CString&, CString&, int&, int&, double&, double&, double&,
                                   CString&) { return 0; });
        Send(K::LDown, MK_LBUTTON, 10, 10);
        g_now += 1000;
        if (status == 0 || status == 2 || status == 6) {
            EXPECT_TRUE(m_ctrl->IdentifyUnderCursor());
            EXPECT_TRUE(m_ctrl->IsIdentifyDone()) << status;
        }
        Send(status == 5 ? K::RUp : K::LUp, 0, 10, 10);
        EXPECT_FALSE(m_ctrl->IsIdentifyDone()) << status;
    }
}

TEST_F(ViewerInput, StatusOneDrivesWithAnyButton)
{
    m_ctrl->GetScene().GetAirplane().SetSpeed(0.0, 1);
    struct Button {
        int down, up;
    } buttons[] = {{K::LDown, K::LUp}, {K::RDown, K::RUp}, {K::MDown, K::MUp}};
    m_ctrl->SetOrthoInteractStatus(1);
    int downs = 0;
    for (const Button& b : buttons) {
        ResetMouse();
        Send(b.down, 0, 20, 10);
        ++downs;
        EXPECT_TRUE(m_ctrl->IsMouseDriving()) << b.down;
        // The anchor is the centre of the 64 x 48 viewport.
        EXPECT_EQ(m_ctrl->GetDrivingAnchor().x, 32);
        EXPECT_EQ(m_ctrl->GetDrivingAnchor().y, 24);
        EXPECT_TRUE(Recorded(K::RDown));
        EXPECT_EQ(Mouse().Get(K::RDown).point.x, 20);
        // Driving from the anchor with the right button, steered by the moves.
        CMouseDrive& drive = m_ctrl->GetFlyInput().GetMouseDrive();
        EXPECT_EQ(drive.m_nButton, MK_RBUTTON);
        EXPECT_EQ(drive.m_nPressX, 32);
        EXPECT_DOUBLE_EQ(drive.m_dYawRate, 10.0 * 12 / 32);
        Send(K::Move, 0, 25, 11);
        EXPECT_DOUBLE_EQ(drive.m_dYawRate, 10.0 * 7 / 32);
        EXPECT_DOUBLE_EQ(drive.m_dPitchRate, 10.0 * 13 / 24);
        Send(b.up, 0, 26, 11);
        EXPECT_FALSE(m_ctrl->IsMouseDriving());
        EXPECT_EQ(m_ctrl->GetDrivingAnchor().x, -1000);
        EXPECT_TRUE(Recorded(K::RUp));
        EXPECT_EQ(drive.m_nButton, 0u);
        EXPECT_EQ(drive.m_nPressX, -1);
    }
    // Every event of the status records the airplane's speed.
    m_ctrl->GetScene().GetAirplane().SetSpeed(42.0, 1);
    Send(K::Move, 0, 1, 1);
    EXPECT_DOUBLE_EQ(m_ctrl->GetRecordedSpeed(), m_ctrl->GetScene().GetAirplane().GetSpeed());
}

TEST_F(ViewerInput, FreehandLinesTakePointsFiveOrMorePixelsApart)
{
    CScene& scene = m_ctrl->GetScene();
    scene.m_FreehandColor[0] = 1;
    scene.m_FreehandColor[1] = 2;
    scene.m_FreehandColor[2] = 3;
    scene.m_FreehandColor[3] = 4;
    scene.m_dFreehandWidth = 3.5;
    m_ctrl->SetOrthoInteractStatus(7);
    EXPECT_EQ(scene.m_bDrawFreehandLines, 1);
    Send(K::Move, 0, 10, 10);  // no line yet: nothing drawn
    EXPECT_TRUE(scene.m_FreehandLines.empty());
    Send(K::LDown, MK_LBUTTON, 10, 10);
    ASSERT_EQ(scene.m_FreehandLines.size(), 1u);
    const CFreehandLine& line = scene.m_FreehandLines.back();
    EXPECT_EQ(line.m_color[0], 1);
    EXPECT_EQ(line.m_color[3], 4);
    EXPECT_DOUBLE_EQ(line.m_dWidth, 3.5);
    struct Step {
        int x, y;
        size_t points;
    } steps[] = {{12, 12, 1}, {13, 12, 2}, {13, 16, 2}, {13, 17, 3}, {10, 15, 4}};
    for (const Step& s : steps) {
        Send(K::Move, MK_LBUTTON, s.x, s.y);
        EXPECT_EQ(scene.m_FreehandLines.back().m_ScreenPoints.size(), s.points) << s.x << "," << s.y;
    }
    Send(K::LUp, 0, 30, 30);
    EXPECT_EQ(scene.m_FreehandLines.back().m_ScreenPoints.size(), 5u);
    EXPECT_FALSE(m_ctrl->IsDrawingFreehand());
    Send(K::Move, 0, 40, 40);  // released: the line is closed
    EXPECT_EQ(scene.m_FreehandLines.back().m_ScreenPoints.size(), 5u);
    // The right button draws a second line too.
    Send(K::RDown, MK_RBUTTON, 5, 5);
    EXPECT_EQ(scene.m_FreehandLines.size(), 2u);
    // Leaving the status keeps the lines drawn.
    m_ctrl->SetOrthoInteractStatus(0);
    EXPECT_EQ(scene.m_bDrawFreehandLines, 1);
}

TEST_F(ViewerInput, OrthoInteractStatusPuts)
{
    m_ctrl->SetRecordedSpeed(17.0);
    struct Case {
        long put;
        int32_t status, layout, group;
    } cases[] = {
        {2, 2, 999, 0},   {8, 2, 999, 0},    {9, 2, 999, 0},    {16, 2, 999, 0},  {-3, 2, 999, 0},
        {-999, 2, -999, 0}, {999, 2, 999, 0}, {1002, 2, 999, 1}, {1001, 2, 999, 0}, {6, 6, 999, 0},
        {1, 1, 999, 0},   {0, 0, 999, 0},
    };
    for (const Case& c : cases) {
        m_ctrl->ClearModifiedFlag();
        ASSERT_FALSE(m_ctrl->IsProjectModified());
        COleVariant value(c.put);
        ASSERT_EQ(m_ctrl->PutProperty(Ctrl::DISPID_ORTHOINTERACTSTATUS, value), S_OK);
        COleVariant got;
        ASSERT_EQ(m_ctrl->GetProperty(Ctrl::DISPID_ORTHOINTERACTSTATUS, &got), S_OK);
        EXPECT_EQ(got.lVal, c.status) << c.put;
        EXPECT_EQ(m_ctrl->GetFlightParameterLayout(), c.layout) << c.put;
        EXPECT_EQ(m_ctrl->GetFocusGroup(), c.group) << c.put;
        EXPECT_TRUE(m_ctrl->IsProjectModified()) << c.put;
    }
    // Status 1 gave the airplane the recorded speed.
    EXPECT_DOUBLE_EQ(m_ctrl->GetScene().GetAirplane().GetSpeedValue(), 17.0);

    // FlyInteractStatus: reads 0; 0 or less is stored unmarked, above 0 only marks.
    m_ctrl->ClearModifiedFlag();
    ASSERT_EQ(m_ctrl->PutProperty(Ctrl::DISPID_FLYINTERACTSTATUS, COleVariant(-20L)), S_OK);
    EXPECT_EQ(m_ctrl->GetFlyInteractValue(), -20);
    EXPECT_FALSE(m_ctrl->IsProjectModified());
    ASSERT_EQ(m_ctrl->PutProperty(Ctrl::DISPID_FLYINTERACTSTATUS, COleVariant(5L)), S_OK);
    EXPECT_EQ(m_ctrl->GetFlyInteractValue(), -20);
    EXPECT_TRUE(m_ctrl->IsProjectModified());
    COleVariant fly;
    ASSERT_EQ(m_ctrl->GetProperty(Ctrl::DISPID_FLYINTERACTSTATUS, &fly), S_OK);
    EXPECT_EQ(fly.lVal, 0);
}

TEST_F(ViewerInput, AHeldPressIdentifiesOnceAfterHalfASecondStill)
{
    int calls = 0;
    m_ctrl->SetIdentifyHook([&](int x, int y, CString& model, CString&, int&, int&, double& wx, double& wy,
                                double& wz, CString&) {
        ++calls;
        model = "M";
        wx = x;
        wy = y;
        wz = 1;
        return 1;
    });
    m_host.m_focus = true;
    Send(K::Move, 0, 10, 10);
    Send(K::LDown, MK_LBUTTON, 10, 10);
    g_now += 500;
    m_host.Tick();  // 500 ms is not more than the delay
    EXPECT_EQ(calls, 0);
    g_now += 1;
    m_host.Tick();
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(m_events.coords.size(), 1u);
    EXPECT_EQ(m_events.coords[0], "M 10.0 10.0 1.0");
    // Moving and holding again: nothing before the release.
    Send(K::Move, MK_LBUTTON, 30, 20);
    g_now += 2000;
    m_host.Tick();
    EXPECT_EQ(calls, 1);
    Send(K::LUp, 0, 30, 20);
    Send(K::LDown, MK_LBUTTON, 30, 20);
    g_now += 600;
    m_host.Tick();
    EXPECT_EQ(calls, 2);
    // Without the focus the tick does not identify.
    Send(K::LUp, 0, 30, 20);
    Send(K::LDown, MK_LBUTTON, 30, 20);
    m_host.m_focus = false;
    g_now += 600;
    m_host.Tick();
    EXPECT_EQ(calls, 2);
}

// Whether a held press that rests after some moves is identified: moves
// within the drag's dead zone (3 pixels each way from the press) keep it a
// press held still; one move past it makes it a drag for good, unless the
// identify is immediate (it takes the press's point before any drag).
TEST_F(ViewerInput, APressThatLeavesTheDeadZoneBeforeItRestsIsADragNotAnIdentify)
{
    int calls = 0;
    m_ctrl->SetIdentifyHook([&](int, int, CString& model, CString&, int&, int&, double&, double&, double&,
                                CString&) {
        ++calls;
        model = "M";
        return 1;
    });
    m_host.m_focus = true;
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> moves;  // after the press at (10, 10)
        bool immediate;
        int identifies;
    };
    const Case cases[] = {
        {"held still", {}, false, 1},
        {"jitter within 3 pixels", {{12, 11}, {13, 7}, {11, 10}}, false, 1},
        {"4 pixels across", {{14, 10}}, false, 0},
        {"4 pixels down", {{10, 6}}, false, 0},
        {"out of the zone and back", {{12, 10}, {20, 16}, {10, 10}}, false, 0},
        {"immediate, moved", {{20, 16}}, true, 1},
    };
    for (const Case& c : cases) {
        m_ctrl->SetIdentifyMode(c.immediate ? -2 : -1);
        calls = 0;
        Send(K::Move, 0, 10, 10);
        g_now += 100;
        Send(K::LDown, MK_LBUTTON, 10, 10);
        if (!c.immediate) {
            for (auto [x, y] : c.moves) {
                g_now += 40;
                Send(K::Move, MK_LBUTTON, x, y);
                m_host.Tick();
            }
        } else {
            for (auto [x, y] : c.moves) Send(K::Move, MK_LBUTTON, x, y);
        }
        // Then it rests far longer than the identify's half second.
        for (int i = 0; i < 4; ++i) {
            g_now += 400;
            m_host.Tick();
        }
        EXPECT_EQ(calls, c.identifies) << c.what;
        // The release re-arms: the next press held still identifies.
        Send(K::LUp, 0, 10, 10);
        Send(K::LDown, MK_LBUTTON, 10, 10);
        g_now += 600;
        m_host.Tick();
        EXPECT_EQ(calls, c.identifies + 1) << c.what << ": the next press";
        Send(K::LUp, 0, 10, 10);
    }
    m_ctrl->SetIdentifyMode(-1);
}

TEST_F(ViewerInput, ImmediateIdentifyAndZoomStatusesHaveNoDelayAndOtherButtonsBlock)
{
    int calls = 0;
    m_ctrl->SetIdentifyHook([&](int, int, CString&, CString&, int&, int&, double&, double&, double&, CString&) {
        ++calls;
        return 0;
    });
    struct Case {
        long status, identifyMode;
        int extra;  // another button held, -1 none
        uint32_t wait;
        bool identifies;
    } cases[] = {
        {0, -2, -1, 1, true},   {0, -1, -1, 1, false},  {0, -1, -1, 501, true}, {2, -1, -1, 1, true},
        {6, -1, -1, 1, true},   {3, -2, -1, 600, false}, {0, -2, K::RDown, 600, false},
        {0, -2, K::MDown, 600, false},
    };
    for (const Case& c : cases) {
        m_ctrl->SetOrthoInteractStatus(c.status);
        m_ctrl->SetIdentifyMode(c.identifyMode);
        ResetMouse();
        m_ctrl->HandleMouseInStatus(K::LUp, 0, 10, 10);  // re-arms in every status that records
        Send(K::LUp, 0, 10, 10);
        Send(K::Move, 0, 10, 10);
        Send(K::LDown, MK_LBUTTON, 10, 10);
        if (c.extra >= 0) Mouse().SetEvent(c.extra, 0, CMousePoint{10, 10}, 0);
        const int before = calls;
        g_now += c.wait;
        m_ctrl->IdentifyUnderCursor();
        EXPECT_EQ(calls - before, c.identifies ? 1 : 0) << c.status << " " << c.identifyMode << " " << c.extra;
        g_now += 1;
    }
    // Identify mode 1 looks from the airplane: nothing reported.
    m_ctrl->SetOrthoInteractStatus(0);
    m_ctrl->SetIdentifyMode(1);
    m_ctrl->SetIdentifyMode(-2);
    Send(K::LUp, 0, 10, 10);
    Send(K::LDown, MK_LBUTTON, 10, 10);
    g_now += 10;
    const int before = calls;
    EXPECT_TRUE(m_ctrl->IdentifyUnderCursor());
    EXPECT_EQ(calls, before);
    EXPECT_EQ(m_ctrl->GetIdentifyMode(), 1);
}

TEST_F(ViewerInput, IdentifyAnswersBecomeEventsAndInsertSelects)
{
    struct Case {
        int answer;
        bool insert;
        const char* coord;
        const char* object;
    } cases[] = {
        {1, false, "Terrain 1.5 2.5 3.5", nullptr},
        {2, false, nullptr, "Terrain|Roads|4|-77"},
        {3, false, nullptr, "Terrain|Roads|4|text-key"},
        {0, false, nullptr, nullptr},
        {-1, false, nullptr, nullptr},
        {2, true, nullptr, nullptr},
    };
    m_ctrl->SetIdentifyMode(-2);
    for (const Case& c : cases) {
        m_ctrl->SetIdentifyHook([&](int, int, CString& model, CString& theme, int& type, int& key, double& x,
                                    double& y, double& z, CString& text) {
            model = "Terrain";
            theme = "Roads";
            type = c.insert ? 6 : 4;
            key = -77;
            x = 1.5;
            y = 2.5;
            z = 3.5;
            text = "text-key";
            return c.answer;
        });
        g_insert = c.insert;
        m_events.coords.clear();
        m_events.objects.clear();
        Send(K::LUp, 0, 10, 10);
        Send(K::LDown, MK_LBUTTON, 10, 10);
        g_now += 5;
        ASSERT_TRUE(m_ctrl->IdentifyUnderCursor());
        EXPECT_EQ(m_events.coords.size(), c.coord ? 1u : 0u) << c.answer;
        if (c.coord && !m_events.coords.empty()) {
            EXPECT_EQ(m_events.coords[0], c.coord);
        }
        EXPECT_EQ(m_events.objects.size(), c.object ? 1u : 0u) << c.answer;
        if (c.object && !m_events.objects.empty()) {
            EXPECT_EQ(m_events.objects[0], c.object);
        }
        // Insert selects the VRML object for keyboard editing.
        EXPECT_EQ(m_ctrl->GetFlyKeyboard().GetKind(), c.insert ? 6 : 0);
        if (c.insert) {
            EXPECT_EQ(m_ctrl->GetFlyKeyboard().GetTheme(), "Roads");
            EXPECT_EQ(m_ctrl->GetFlyKeyboard().GetKey(), -77);
        }
    }
    // In focus group 1 the Insert key is not read.
    m_ctrl->SetFocusGroup(1);
    m_host.Tick();
    g_insert = true;
    m_events.objects.clear();
    Send(K::LUp, 0, 10, 10);
    Send(K::LDown, MK_LBUTTON, 10, 10);
    g_now += 5;
    m_ctrl->SetIdentifyHook([](int, int, CString&, CString&, int&, int&, double&, double&, double&, CString&) {
        return 2;
    });
    ASSERT_TRUE(m_ctrl->IdentifyUnderCursor());
    EXPECT_EQ(m_events.objects.size(), 1u);
}

}  // namespace

// The hosting control's side: a dispatch sink connected through the
// control's own Advise gets the identify events by id with their arguments.
TEST_F(ViewerInput, IdentifyEventsReachADispatchSink)
{
    struct Host : IDispatch {
        std::vector<std::string> log;
        HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
        HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& a, COleVariant*) override
        {
            EXPECT_EQ(flags, DISPATCH_METHOD);
            std::string line = std::to_string(id);
            for (const DispArg& x : a) {
                char b[64];
                if (x.value.vt == VT_BSTR) std::snprintf(b, sizeof b, " %s", x.value.strVal.c_str());
                else if (x.value.vt == VT_R8) std::snprintf(b, sizeof b, " %.1f", x.value.dblVal);
                else if (x.value.vt == VT_I4) std::snprintf(b, sizeof b, " %d", int(x.value.lVal));
                else std::snprintf(b, sizeof b, " vt%d", int(x.value.vt));
                line += b;
            }
            log.push_back(line);
            return S_OK;
        }
    } host;
    IDispatch& asDispatch = *m_ctrl;
    uint32_t cookie = 0;
    ASSERT_EQ(asDispatch.Advise(&host, &cookie), S_OK);
    m_ctrl->SetIdentifyMode(-2);
    int answer = 1;
    m_ctrl->SetIdentifyHook([&](int, int, CString& model, CString& theme, int& type, int& key, double& x, double& y,
                                double& z, CString&) {
        model = "Terrain";
        theme = "Roads";
        type = 4;
        key = -77;
        x = 1.5;
        y = 2.5;
        z = 3.5;
        return answer;
    });
    auto identify = [&] {
        Send(K::LUp, 0, 10, 10);
        Send(K::LDown, MK_LBUTTON, 10, 10);
        g_now += 5;
        ASSERT_TRUE(m_ctrl->IdentifyUnderCursor());
    };
    identify();
    answer = 2;
    identify();
    EXPECT_EQ(host.log, (std::vector<std::string>{"7 Terrain 1.5 2.5 3.5", "8 Terrain Roads 4 -77"}));
    EXPECT_EQ(m_events.coords.size(), 1u) << "the typed sink is served as before";

    EXPECT_EQ(asDispatch.Unadvise(cookie), S_OK);
    host.log.clear();
    identify();
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(m_events.objects.size(), 2u);
}

namespace {

int g_heldMask = 0;  // 1 shift, 2 control
bool ModifierDown(int vk) { return (vk == VK_SHIFT && (g_heldMask & 1)) || (vk == VK_CONTROL && (g_heldMask & 2)); }

struct Adjusts : IVortana3DViewerEvents {
    std::vector<long> asked;
    void NeedParameterAdjust(long p) override { asked.push_back(p); }
};

TEST_F(ViewerInput, KeyTable)
{
    SetKeyStateProvider(&ModifierDown);
    Adjusts adjusts;
    m_ctrl->Events().Advise(&adjusts);
    struct Case {
        uint32_t key;
        int held;
        int32_t group;
        std::vector<long> asked;
        int loadingMode;  // -1: unchanged (2)
        bool focus;
    } cases[] = {
        {'0', 0, 0, {}, 0, false},  {'1', 0, 0, {}, 1, false}, {'2', 0, 0, {}, 2, false},
        {'F', 0, 0, {0}, -1, false}, {'f', 0, 0, {0}, -1, false}, {'L', 0, 0, {1}, -1, false},
        {'l', 0, 0, {1}, -1, false}, {'Q', 0, 0, {2}, -1, false}, {'q', 0, 0, {2}, -1, false},
        {'J', 1, 0, {}, -1, true},   {'J', 1, 1, {}, -1, false}, {'M', 1, 0, {}, -1, true},
        {'M', 1, 1, {}, -1, false},  {'X', 0, 0, {}, -1, false}, {0xFFFF, 0, 0, {}, -1, false},
    };
    for (const Case& c : cases) {
        m_ctrl->SetFocusGroup(c.group);
        m_host.Tick();
        m_ctrl->GetScene().m_nLoadingMode = 2;
        m_host.m_focus = false;
        adjusts.asked.clear();
        g_heldMask = c.held;
        m_ctrl->ClearModifiedFlag();
        m_ctrl->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(adjusts.asked, c.asked) << c.key;
        EXPECT_EQ(m_ctrl->IsProjectModified(), !c.asked.empty()) << c.key;
        EXPECT_EQ(m_ctrl->GetScene().m_nLoadingMode.load(), c.loadingMode < 0 ? 2 : c.loadingMode) << c.key;
        // The first viewer's flight keys read Shift through the fly-key test,
        // which takes the focus when it finds a key down: with Shift held
        // the focus comes whatever the key's own row does.
        EXPECT_EQ(m_host.m_focus, c.focus || (c.held & 1) != 0) << c.key << " group " << c.group;
    }
    // Every key then reaches the fly input: Page Up adds the speed step (30).
    m_ctrl->SetFocusGroup(0);
    m_host.Tick();
    g_heldMask = 0;
    CAirplane& airplane = m_ctrl->GetScene().GetAirplane();
    airplane.SetSpeed(0, 1);
    m_ctrl->OnKeyDown(VK_PRIOR, 1, 0);
    EXPECT_DOUBLE_EQ(airplane.GetSpeedValue(), 30.0);
    m_ctrl->OnKeyUp(VK_PRIOR, 1, 0);

    // Inactive host: nothing at all.
    m_ctrl->SetFocusGroup(0);
    m_host.m_active = false;
    m_host.Tick();
    adjusts.asked.clear();
    m_ctrl->OnKeyDown('Q', 1, 0);
    m_ctrl->OnKeyUp('Q', 1, 0);
    EXPECT_TRUE(adjusts.asked.empty());
    m_ctrl->OnKeyDown(VK_PRIOR, 1, 0);
    EXPECT_DOUBLE_EQ(airplane.GetSpeedValue(), 30.0);
    m_host.m_active = true;
    m_host.Tick();

    // Without a project: Q still asks, 0 changes no loading mode, M only traces.
    ASSERT_TRUE(m_ctrl->ProjectUnload());
    m_ctrl->GetScene().m_nLoadingMode = 2;
    m_ctrl->OnKeyDown('Q', 1, 0);
    m_ctrl->OnKeyDown('0', 1, 0);
    g_heldMask = 1;
    m_host.m_focus = false;
    m_ctrl->OnKeyDown('M', 1, 0);
    EXPECT_EQ(adjusts.asked, std::vector<long>{2});
    EXPECT_EQ(m_ctrl->GetScene().m_nLoadingMode.load(), 2);
    m_ctrl->Events().Unadvise(&adjusts);
    g_heldMask = 0;
}

}  // namespace

#include <SDL.h>

namespace {

// Joysticks are SDL virtual devices; the machine's own must be none.
class ViewerJoystick : public ViewerInput {
protected:
    void SetUp() override
    {
        ViewerInput::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "a joystick is attached to this machine";
    }
    void TearDown() override
    {
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        Ctrl::SetJoystickChooser(nullptr);
        ViewerInput::TearDown();
    }
    static int Attach() { return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0); }
};

TEST_F(ViewerJoystick, NoneWarnsOnceOnCtrlJAndSilentlyWithoutMessages)
{
    g_heldMask = 2;
    SetKeyStateProvider(&ModifierDown);
    m_ctrl->OnKeyDown('J', 1, 0);
    g_heldMask = 0;
    ASSERT_EQ(m_host.m_messages.size(), 1u);
    EXPECT_EQ(m_host.m_messages[0], "Warning!\nJoystick not found!");
    EXPECT_FALSE(m_ctrl->SetupJoystick(FALSE));
    EXPECT_EQ(m_host.m_messages.size(), 1u);
    EXPECT_EQ(m_ctrl->GetJoystickId(), 99999);
}

TEST_F(ViewerJoystick, OneIsCapturedAndItsMovesReachTheFlyInput)
{
    const int index = Attach();
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_TRUE(m_ctrl->SetupJoystick(TRUE));
    EXPECT_TRUE(m_host.m_messages.empty());
    EXPECT_EQ(m_ctrl->GetJoystickId(), SDL_JoystickGetDeviceInstanceID(index));
    SDL_Joystick* own = SDL_JoystickOpen(index);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(own, 0, 32767), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(own, 1, -32768), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualButton(own, 2, 1), 0);
    // In joystick mode the tick's move turns the airplane on that tick: x
    // full right (ix 31) gives -16/15 of the yaw step (10).
    m_ctrl->GetScene().GetSettings().m_FlySettings.m_nMode = CFlySettings::MODE_JOYSTICK;
    CFlyKeyboard::SetRememberedYawRate(0);
    m_host.Tick();
    EXPECT_DOUBLE_EQ(CFlyKeyboard::RememberedYawRate(), -10.0 * 16 / 15);
    m_host.Tick();  // still held: a move every polling period, the turn goes on
    EXPECT_DOUBLE_EQ(CFlyKeyboard::RememberedYawRate(), -10.0 * 16 / 15);
    // Outside fly mode the moves are not passed on.
    m_ctrl->GetScene().SetViewMode(ORTHO);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(own, 0, 0), 0);
    m_host.Tick();
    double yaw = 1, pitch = 1;
    EXPECT_FALSE(m_ctrl->GetFlyInput().TakeJoystickRates(yaw, pitch));
    EXPECT_EQ(yaw, 0.0);
    SDL_JoystickClose(own);
    // A vanished device stops the polling without a crash.
    SDL_JoystickDetachVirtual(index);
    m_ctrl->GetScene().SetViewMode(FLY);
    m_host.Tick();
    EXPECT_EQ(CFlyKeyboard::RememberedYawRate(), 0.0);
}

struct ButtonEvents : IVortana3DViewerEvents {
    std::vector<long> pressed;
    void JoystickButtonPressed(long b) override { pressed.push_back(b); }
};

// A stick held off centre for two seconds of ticks turns the airplane on
// every tick by the same amount; a pressed button fires its event once.
TEST_F(ViewerJoystick, AHeldStickTurnsSteadilyAndButtonsFireOnce)
{
    const int index = Attach();
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_TRUE(m_ctrl->SetupJoystick(TRUE));
    SDL_Joystick* own = SDL_JoystickOpen(index);
    ASSERT_NE(own, nullptr);
    m_ctrl->GetScene().GetSettings().m_FlySettings.m_nMode = CFlySettings::MODE_JOYSTICK;
    CAirplane& a = m_ctrl->GetScene().GetAirplane();
    a.SetSpeed(0, 1);
    a.SetMoving(0);
    ButtonEvents buttons;
    m_ctrl->Events().Advise(&buttons);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(own, 0, 24000), 0);
    std::vector<double> yaws;
    for (int i = 0; i < 100; ++i) {  // 100 ticks of 20 ms
        g_now += 20;
        m_host.Tick();
        double yaw, pitch, roll;
        a.GetAngles(yaw, pitch, roll);
        yaws.push_back(yaw);
        if (i == 10) {
            ASSERT_EQ(SDL_JoystickSetVirtualButton(own, 3, 1), 0);
        }
    }
    // Wrapped differences between ticks: every tick turns the same way (the
    // amount follows the frame's real duration). A move sent only on change
    // would turn on the first tick alone.
    auto step = [&](size_t i) { return std::remainder(yaws[i] - yaws[i - 1], 360.0); };
    const double first = step(1);
    EXPECT_GT(std::fabs(first), 1e-4);
    for (size_t i = 2; i < yaws.size(); ++i) {
        EXPECT_GT(step(i) * first, 0.0) << "tick " << i;
        EXPECT_GT(std::fabs(step(i)), 1e-4) << "tick " << i;
    }
    // Button 4 held for 89 ticks: one event.
    ASSERT_EQ(buttons.pressed.size(), 1u);
    EXPECT_EQ(buttons.pressed[0], 4);
    m_ctrl->Events().Unadvise(&buttons);
    SDL_JoystickClose(own);
}

TEST_F(ViewerJoystick, SeveralAskTheChooserAndADetachedChoiceIsNotConnected)
{
    ASSERT_GE(Attach(), 0);
    ASSERT_GE(Attach(), 0);
    // No chooser (cancelled): nothing taken.
    EXPECT_FALSE(m_ctrl->SetupJoystick(TRUE));
    EXPECT_EQ(m_ctrl->GetJoystickId(), 99999);
    std::vector<CString> offered;
    Ctrl::SetJoystickChooser([&](const std::vector<CString>& names) {
        offered = names;
        return 1;
    });
    EXPECT_TRUE(m_ctrl->SetupJoystick(TRUE));
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(m_ctrl->GetJoystickId(), SDL_JoystickGetDeviceInstanceID(1));
    Ctrl::SetJoystickChooser([&](const std::vector<CString>&) {
        SDL_JoystickDetachVirtual(1);  // gone while the dialog was open
        return 1;
    });
    EXPECT_FALSE(m_ctrl->SetupJoystick(TRUE));
    ASSERT_EQ(m_host.m_messages.size(), 1u);
    EXPECT_EQ(m_host.m_messages[0], "Warning!\nThe specified joystick is not connected to the system.");
}

}  // namespace

namespace {

// The real identify pass on the headless window: a frame looking down on
// the fixture's terrain, then a held press identifies the ground under it.
TEST_F(ViewerInput, AHeldPressOverTheTerrainFiresIdentifiedCoord)
{
    CScene& scene = m_ctrl->GetScene();
    m_ctrl->SetIdentifyMode(-2);
    LookDownOnTheTerrain();
    Send(K::LDown, MK_LBUTTON, 32, 24);
    g_now += 10;
    m_host.Tick();
    ASSERT_EQ(m_events.coords.size(), 1u);
    EXPECT_TRUE(m_events.objects.empty());
    double x = 0, y = 0, z = 0;
    char model[64] = {};
    ASSERT_EQ(std::sscanf(m_events.coords[0].c_str(), "%63s %lf %lf %lf", model, &x, &y, &z), 4);
    EXPECT_NEAR(x, scene.GetExtents().m_centreX, 2000.0);
    EXPECT_NEAR(y, scene.GetExtents().m_centreY, 2000.0);
    // Once per press.
    g_now += 1000;
    m_host.Tick();
    EXPECT_EQ(m_events.coords.size(), 1u);
}

}  // namespace

namespace {

bool g_ctrlHeld = false;
bool CtrlDown(int vk) { return vk == VK_CONTROL && g_ctrlHeld; }

// The drag-pan and the held zoom through the control's own handlers and
// frames: the flags that a press sets are cleared by its release.
class ViewerPanZoom : public ViewerInput {
protected:
    void SetUp() override
    {
        ViewerInput::SetUp();
        g_ctrlHeld = false;
        SetKeyStateProvider(&CtrlDown);
        LookDownOnTheTerrain();
    }
    void TearDown() override
    {
        g_ctrlHeld = false;
        ViewerInput::TearDown();
    }
    void Position(double p[3]) { m_ctrl->GetScene().GetAirplane().GetPosition(p[0], p[1], p[2]); }
    static double Distance(const double a[3], const double b[3])
    {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
    // A left-button drag of several frames from (20, 30) to (40, 36), released.
    void DragPan()
    {
        Send(K::Move, 0, 20, 30);
        Send(K::LDown, MK_LBUTTON, 20, 30);
        for (int x = 26; x <= 40; x += 7) {
            g_now += 20;
            Send(K::Move, MK_LBUTTON, x, 30 + (x - 20) / 4);
            m_host.Tick();
        }
        Send(K::LUp, 0, 40, 35);
        g_now += 20;
        m_host.Tick();
    }
    // Frames of 20 ms each.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            g_now += 20;
            m_host.Tick();
        }
    }
    // Ctrl and the left button pressed still at (32, 24), then held for
    // `frames` frames: the airplane's place at the press and at the end
    // (the button stays down).
    void HoldCtrlZoom(int frames, double atPress[3], double atEnd[3])
    {
        g_ctrlHeld = true;
        Send(K::Move, 0, 32, 24);
        Send(K::LDown, MK_LBUTTON, 32, 24);
        Position(atPress);
        Frames(frames);
        Position(atEnd);
    }
};

TEST_F(ViewerPanZoom, ZoomWorksAgainAfterADragPan)
{
    double before[3], after[3];
    Position(before);
    DragPan();
    Position(after);
    // The drag moved the airplane over the ground, at the same height.
    EXPECT_GT(Distance(before, after), 1.0);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(m_ctrl->GetScene().m_bPanned, 0);

    // Ctrl and the left button held still: every 20 ms moves 2.5 % closer.
    double start[3], p[3];
    HoldCtrlZoom(4, start, p);
    EXPECT_LT(p[2], start[2] - 10.0) << "the held zoom did not act after the pan";
    Send(K::LUp, 0, 32, 24);
}

TEST_F(ViewerPanZoom, AHeldIdentifyBlocksThePanUntilReleased)
{
    m_ctrl->SetIdentifyMode(-2);  // immediate identify
    Send(K::Move, 0, 32, 24);
    Send(K::LDown, MK_LBUTTON, 32, 24);
    g_now += 10;
    m_host.Tick();
    ASSERT_EQ(m_events.coords.size(), 1u);
    EXPECT_EQ(m_ctrl->GetScene().m_bIdentify, 1);
    double start[3], p[3];
    Position(start);
    // Still held: dragging does not pan.
    for (int x = 38; x <= 52; x += 7) {
        g_now += 20;
        Send(K::Move, MK_LBUTTON, x, 26);
        m_host.Tick();
    }
    Position(p);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], start[k]);
    // Released, the next drag pans.
    Send(K::LUp, 0, 52, 26);
    EXPECT_EQ(m_ctrl->GetScene().m_bIdentify, 0);
    m_ctrl->SetIdentifyMode(-1);
    DragPan();
    Position(p);
    EXPECT_GT(Distance(start, p), 1.0);
}

// A press that rests first is identified in both views; moved afterwards,
// it pans the top view (the drag is how that view moves), while in the fly
// view the identify holds the pan back until the release. One identify
// either way.
TEST_F(ViewerPanZoom, ARestedPressIdentifiesAndThenPansOnlyTheTopView)
{
    int calls = 0;
    m_ctrl->SetIdentifyHook([&](int, int, CString& model, CString&, int&, int&, double&, double&, double&,
                                CString&) {
        ++calls;
        model = "M";
        return 1;
    });
    CScene& scene = m_ctrl->GetScene();
    auto restThenDrag = [&] {
        Send(K::Move, 0, 20, 30);
        Send(K::LDown, MK_LBUTTON, 20, 30);
        g_now += 600;
        m_host.Tick();
        EXPECT_EQ(scene.m_bIdentify, 1) << "the rest did not identify";
        for (int x = 26; x <= 40; x += 7) {
            g_now += 20;
            Send(K::Move, MK_LBUTTON, x, 30 + (x - 20) / 4);
            m_host.Tick();
        }
        g_now += 600;
        m_host.Tick();
        Send(K::LUp, 0, 40, 35);
        g_now += 20;
        m_host.Tick();
    };
    double before[3], after[3];
    Position(before);
    restThenDrag();
    Position(after);
    EXPECT_EQ(calls, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(after[k], before[k]) << "the fly view panned after an identify";

    g_ctrlHeld = true;
    m_ctrl->OnKeyDown(VK_CONTROL, 1, 0);
    m_ctrl->OnKeyDown('O', 1, 0);
    m_ctrl->OnKeyUp('O', 1, 0);
    m_ctrl->OnKeyUp(VK_CONTROL, 1, 0);
    g_ctrlHeld = false;
    ASSERT_EQ(scene.GetViewMode(), ORTHO);
    g_now += 20;
    m_host.Tick();
    double w0[4], w1[4];
    scene.GetOrthoCamera().GetZoomWindow(w0);
    restThenDrag();
    scene.GetOrthoCamera().GetZoomWindow(w1);
    EXPECT_EQ(calls, 2) << "one identify for the press, none again after the drag";
    EXPECT_LT(w1[0], w0[0]) << "dragged right, the window goes left";
    EXPECT_GT(w1[1], w0[1]) << "dragged down, the window goes up";
    EXPECT_DOUBLE_EQ(w1[2] - w1[0], w0[2] - w0[0]);
    EXPECT_EQ(scene.m_bIdentify, 0);
}

// Ctrl and the left button held still is the held zoom: it goes on past
// the identify's half second, with no identify, until the release; without
// Ctrl the same rest identifies.
TEST_F(ViewerPanZoom, AHeldZoomRestsAsLongAsItLikesWithoutAnIdentify)
{
    int calls = 0;
    m_ctrl->SetIdentifyHook([&](int, int, CString& model, CString&, int&, int&, double&, double&, double&,
                                CString&) {
        ++calls;
        model = "M";
        return 1;
    });
    double p[3], q[3];
    HoldCtrlZoom(60, p, q);
    EXPECT_EQ(calls, 0) << "a held zoom of 1.2 s was identified";
    EXPECT_EQ(m_ctrl->GetScene().m_bIdentify, 0);
    EXPECT_LT(q[2], p[2] - 10.0);
    // Still zooming in its last frames.
    Position(p);
    g_now += 20;
    m_host.Tick();
    Position(q);
    EXPECT_LT(q[2], p[2]) << "the zoom stopped";
    Send(K::LUp, 0, 32, 24);
    g_ctrlHeld = false;
    Send(K::LDown, MK_LBUTTON, 32, 24);
    Frames(30);
    EXPECT_EQ(calls, 1);
    Send(K::LUp, 0, 32, 24);
}

// After 60 quiet frames the render timer stops drawing a still view; what
// the user does with the mouse and the switch to the top view are drawn at
// the next tick all the same, and in the top view the drag and the wheel
// move the picture (its window), not only the airplane.
TEST_F(ViewerPanZoom, AStillViewWakesForTheMouseAndTheTopView)
{
    CScene& scene = m_ctrl->GetScene();
    auto settle = [&] {
        for (int i = 0; i < 80; ++i) {
            g_now += 20;
            m_host.Tick();
        }
        const int frames = m_frames;
        for (int i = 0; i < 5; ++i) {
            g_now += 20;
            m_host.Tick();
        }
        EXPECT_EQ(m_frames, frames) << "a still view is drawn at the timer's rate";
        return m_frames;
    };
    auto window = [&](double w[4]) { scene.GetOrthoCamera().GetZoomWindow(w); };

    int frames = settle();
    double before[3], after[3];
    Position(before);
    DragPan();
    Position(after);
    EXPECT_GT(m_frames, frames) << "the drag was not drawn";
    EXPECT_GT(Distance(before, after), 1.0) << "the drag did not pan";

    frames = settle();
    g_ctrlHeld = true;
    m_ctrl->OnKeyDown(VK_CONTROL, 1, 0);
    m_ctrl->OnKeyDown('O', 1, 0);
    m_ctrl->OnKeyUp('O', 1, 0);
    m_ctrl->OnKeyUp(VK_CONTROL, 1, 0);
    g_ctrlHeld = false;
    ASSERT_EQ(scene.GetViewMode(), ORTHO);
    g_now += 20;
    m_host.Tick();
    EXPECT_EQ(m_frames, frames + 1) << "Ctrl+O was not drawn";

    frames = settle();
    double w0[4], w1[4];
    window(w0);
    DragPan();
    window(w1);
    EXPECT_GT(m_frames, frames) << "the drag in the top view was not drawn";
    EXPECT_LT(w1[0], w0[0]) << "dragged right, the window goes left";
    EXPECT_GT(w1[1], w0[1]) << "dragged down, the window goes up";
    EXPECT_DOUBLE_EQ(w1[2] - w1[0], w0[2] - w0[0]);

    frames = settle();
    Send(K::Wheel, 0, 32, 24, 120);
    g_now += 20;
    m_host.Tick();
    window(w0);
    EXPECT_EQ(m_frames, frames + 1) << "the wheel was not drawn";
    EXPECT_NEAR(w0[2] - w0[0], 0.8 * (w1[2] - w1[0]), 1e-9) << "one notch away: 1.25 times closer";
}

}  // namespace

namespace {

class CollectText : public IFlyTextOut {
public:
    explicit CollectText(std::vector<std::string>* log) : m_log(log) {}
    void SetRasterPos(float, float) override {}
    void Print(const std::string& text) override { m_log->push_back(text); }

private:
    std::vector<std::string>* m_log;
};

std::atomic<bool> g_holdLoader{false};
unsigned HeldLoader(void*)
{
    while (g_holdLoader.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}

// The fly-data block of the running control: its frame-rate value carries
// the turning mark while a loading thread of the project's request managers
// runs, and loses it once none does.
TEST_F(ViewerInput, TheLoaderMarkFollowsTheRequestManagersThreads)
{
    std::vector<std::string> printed;
    m_ctrl->GetFlyParameters().SetTextOut(std::make_unique<CollectText>(&printed));
    m_ctrl->GetScene().GetSettings().m_FlySettings.m_bShowFlyParameters = TRUE;
    m_host.m_focus = true;
    auto frameRateText = [&] {
        printed.clear();
        g_now += 20;
        m_host.Tick();
        // The frame rate is the last value of the block.
        return printed.empty() ? std::string("<no block>") : printed.back();
    };
    CThread& worker = m_ctrl->GetScene().GetProject().GetRequestManagers().ts4->GetMeshWorker();
    worker.Terminate();
    ASSERT_EQ(worker.GetState(), CThread::kIdle);
    EXPECT_FALSE(m_ctrl->GetScene().GetProject().AnyLoaderRunning());
    const std::string idle = frameRateText();
    EXPECT_EQ(idle.find_first_of("|/\\-"), std::string::npos) << idle;

    g_holdLoader = true;
    struct Release {
        CThread& w;
        ~Release()
        {
            g_holdLoader = false;
            w.Terminate();
        }
    } release{worker};
    ASSERT_TRUE(worker.Create(&HeldLoader, nullptr));
    ASSERT_TRUE(worker.Resume());
    for (int i = 0; i < 500 && !worker.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(worker.IsRunning());
    std::set<std::string> marks;
    int marked = 0;
    for (int i = 0; i < 21; ++i) {
        const std::string t = frameRateText();
        const size_t at = t.find_first_of("|/\\-");
        if (at != std::string::npos) {
            ++marked;
            marks.insert(t.substr(at));
        }
    }
    // The mark turns through its four positions in a cycle of 21 frames, one
    // of which shows the bare value.
    EXPECT_EQ(marked, 20);
    EXPECT_EQ(marks.size(), 4u);
    g_holdLoader = false;
    worker.Terminate();
    const std::string after = frameRateText();
    EXPECT_EQ(after.find_first_of("|/\\-"), std::string::npos) << after;
    // No thread runs, but a slot of the base manager's texture table is in
    // hand (claimed for a download the frames do not touch): tiles are still
    // awaited, and the mark turns until the slot is free again.
    auto& table = m_ctrl->GetScene().GetProject().GetRequestManagers().base->GetTextureTable();
    const int slot = table.Claim();
    ASSERT_GE(slot, 0);
    EXPECT_FALSE(m_ctrl->GetScene().GetProject().AnyLoaderRunning());
    int waiting = 0;
    for (int i = 0; i < 21; ++i) waiting += frameRateText().find_first_of("|/\\-") != std::string::npos;
    EXPECT_EQ(waiting, 20);
    ASSERT_TRUE(table.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_FREE));
    const std::string settled = frameRateText();
    EXPECT_EQ(settled.find_first_of("|/\\-"), std::string::npos) << settled;
    m_ctrl->GetFlyParameters().SetTextOut(nullptr);
}

}  // namespace
