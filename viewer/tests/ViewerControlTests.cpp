// The viewer control with headless hosts: real EGL surfaces, real pbuffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ControlRegistry.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "EglContext.h"
#include "HeadlessViewerHost.h"
#include "PrivateProfile.h"
#include "Qzimage.h"
#include "themes/TextureGl.h"
#include "Home.h"
#include "SceneFixture.h"
#include "SorvexViewerCtrl.h"

namespace {

using Ctrl = CSorvexViewerCtrl;

// One viewer with its host; the speed test is replaced by a given speed.
struct Viewer {
    CHeadlessViewerHost host;
    std::unique_ptr<Ctrl> ctrl;
    // The host gets the control through Attach before OnCreate runs. A failing OnCreate is
    // reported with EXPECT because ASSERT cannot be used in a constructor, so the test goes on
    // with the viewer as it is.
    explicit Viewer(int w = 64, int h = 48) : host(w, h), ctrl(std::make_unique<Ctrl>(&host))
    {
        host.Attach(ctrl.get());
        EXPECT_EQ(ctrl->OnCreate(), 0);
    }
    // The control goes while the host is still alive. A test may have reset ctrl itself before
    // this, in which case there is nothing left to do here.
    ~Viewer() { ctrl.reset(); }
};

// The hooks set here are static members of the control class, shared by the viewers of the whole
// process. Two of them capture this fixture, so TearDown must clear them before the fixture goes.
class ViewerControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_speed is read when the speed test is called, not here, so a test can set it to -1
        // before it makes a Viewer and get a failing measurement.
        Ctrl::SetSpeedTest([this](int& fps) {
            fps = m_speed;
            return m_speed >= 0 ? TRUE : FALSE;
        });
        Ctrl::SetProcessorCount(4);
        Ctrl::SetAffinityHook([this](uint64_t mask) { m_affinity = mask; });
        // The process id and the test name keep runs that go on at the same time out of each
        // other's folder.
        m_folder = std::filesystem::temp_directory_path() /
                   ("viewer_ctrl_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        Ctrl::SetSpeedTest(nullptr);
        Ctrl::SetProcessorCount(0);
        Ctrl::SetAffinityHook(nullptr);
        Ctrl::SetPbufferDriver(nullptr);
        // Some tests write settings into this file, such as LoaderAffinity or the colours. If it
        // stayed, the next viewer would start with them. A file that is not there is no error for
        // remove.
        std::filesystem::remove(vortana::ProfileFolder() / "Vortana3DViewer.ini");
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        CGlExtensions::Clear();
    }
    // Only the stem of the name is used, so "fly.v3d" makes a project called "fly". A view mode
    // other than ORTHO is written as FLY.
    std::string Project(const char* name, int viewMode)
    {
        viewer_test::SceneProjectOptions o;
        o.viewMode = viewMode == ORTHO ? "ORTHO" : "FLY";
        return viewer_test::WriteSceneProject(m_folder, std::filesystem::path(name).stem().string(), o);
    }
    int m_speed = 60;
    uint64_t m_affinity = 0;
    std::filesystem::path m_folder;
};

// ctrl must be set before veto is turned on, because the handler calls through it.
struct EventRecorder : IVortana3DViewerEvents {
    Ctrl* ctrl = nullptr;
    bool veto = false;
    int modified = 0, routeEnded = 0;
    std::vector<double> percents;
    void ProjectModified() override
    {
        ++modified;
        // The veto is given while ProjectUnload is still waiting for the event to return, so the
        // control has to take this call in the middle of its own unload.
        if (veto) ctrl->CancelQueryUnload();
    }
    void RouteEnded() override { ++routeEnded; }
    void RoutePercent(double p) override { percents.push_back(p); }
};

// An instrument that records what it is told.
struct Instrument : CDispatchTable {
    std::vector<std::pair<DISPID, double>> puts;
    std::vector<DISPID> calls;
    // The handlers capture this, so an instrument must stay where it was built: a copy would go on
    // recording into the first one.
    Instrument()
    {
        for (DISPID id : {1, 2})
            AddProperty(id, id == 1 ? "Value1" : "Value2", nullptr, [this, id](std::vector<DispArg>& a, COleVariant*) {
                puts.emplace_back(id, a[0].value.dblVal);
                return S_OK;
            });
        for (DISPID id : {4, 5})
            AddMethod(id, id == 4 ? "Refresh4" : "Refresh5", 0, [this, id](auto&, COleVariant*) {
                calls.push_back(id);
                return S_OK;
            });
    }
};

}  // namespace

TEST_F(ViewerControl, TwoViewersMadeByProgIdAnswerByIdAndByName)
{
    std::unique_ptr<IDispatch> a = vortana::com::CreateControl(Ctrl::kProgId);
    std::unique_ptr<IDispatch> b = vortana::com::CreateControl(Ctrl::kProgId);
    ASSERT_TRUE(a && b);
    CHeadlessViewerHost hostA(32, 32), hostB(32, 32);
    auto* ca = dynamic_cast<Ctrl*>(a.get());
    auto* cb = dynamic_cast<Ctrl*>(b.get());
    ASSERT_TRUE(ca && cb);
    // CreateControl takes no host, so it is given here, ahead of OnCreate, just as Viewer passes
    // it to the constructor.
    ca->SetHost(&hostA);
    cb->SetHost(&hostB);
    ASSERT_EQ(ca->OnCreate(), 0);
    ASSERT_EQ(cb->OnCreate(), 0);
    EXPECT_EQ(Ctrl::GetViewerCount(), 2);

    COleVariant r;
    // Reading this property answers the measured drawing speed, here the fixture's 60, and not the
    // view mode that a put sets.
    EXPECT_EQ(a->GetProperty(Ctrl::DISPID_PROJECTVIEWMODE, &r), S_OK);
    EXPECT_EQ(r.lVal, 60);
    std::vector<DispArg> args{DispArg(COleVariant(Project("p.v3d", FLY))), DispArg(COleVariant(false))};
    // The member is called ProjectLoad; the lower-case name shows that case does not matter in the
    // lookup. Only b may end up with a project.
    EXPECT_EQ(b->InvokeByName("projectload", DISPATCH_METHOD, args, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    EXPECT_TRUE(cb->GetScene().IsLoaded());
    EXPECT_FALSE(ca->GetScene().IsLoaded());

    // Wrong calls answer errors and change nothing.
    std::vector<DispArg> bad{DispArg(COleVariant(1.0))};
    // ProjectLoad takes a path and a flag, so a single argument is refused for its count, although
    // it is also a number where the path belongs.
    EXPECT_EQ(a->Invoke(Ctrl::DISPID_PROJECTLOAD, DISPATCH_METHOD, bad, &r), DISP_E_BADPARAMCOUNT);
    std::vector<DispArg> badType{DispArg(COleVariant("x")), DispArg(COleVariant("y")), DispArg(COleVariant(1L))};
    // Here the count of three is right, so the answer is about the text standing where numbers are
    // needed.
    EXPECT_EQ(a->Invoke(Ctrl::DISPID_RENDERINGSETBITMAP, DISPATCH_METHOD, badType, &r), DISP_E_TYPEMISMATCH);
    std::vector<DispArg> notDispatch{DispArg(COleVariant(5L))};
    EXPECT_EQ(a->Invoke(Ctrl::DISPID_ATTACHATTITUDE, DISPATCH_METHOD, notDispatch, &r), DISP_E_TYPEMISMATCH);
    DISPID id = 0;
    EXPECT_EQ(a->GetIDOfName("NoSuchMember", &id), DISP_E_UNKNOWNNAME);

    // OnDestroy is called by hand because the hosts, declared after the controls, are destroyed
    // before them.
    ca->OnDestroy();
    EXPECT_EQ(Ctrl::GetViewerCount(), 1);
    // The second viewer is now found at index 0: the list closes up over the one that left.
    EXPECT_EQ(Ctrl::GetViewer(0), cb);
    cb->OnDestroy();
    EXPECT_EQ(Ctrl::GetViewerCount(), 0);
    // The nine map-control children need their component; without it none.
    EXPECT_EQ(ca->GetFotrixCount(), 0);
}

TEST_F(ViewerControl, RegisteringTwiceLeavesOneRecordAndUnregisteringKeepsFileTypes)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    std::ifstream in(vortana::com::RegistrationFilePath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string section = std::string("[") + Ctrl::kProgId + "]";
    ASSERT_NE(text.find(section), std::string::npos);
    // The first and the last place of the section name are the same only if it occurs once.
    EXPECT_EQ(text.find(section), text.rfind(section));
    vortana::com::RegistrationRecord r;
    ASSERT_TRUE(vortana::com::ReadRegistration(Ctrl::kProgId, &r));
    EXPECT_EQ(r.classId, Ctrl::kClassId);
    EXPECT_EQ(r.miscStatus, 0x20191);
    EXPECT_EQ(r.modulePath, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(r.categories.empty());

    Viewer v;  // writes the file types
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(vortana::com::ReadRegistration(Ctrl::kProgId, &r));
    std::string value;
    EXPECT_TRUE(vortana::com::GetClassesRootValue(".p3d", &value));
}

TEST_F(ViewerControl, FileTypesPointAtTheHostAndStayInTheHome)
{
    Viewer v;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Case {
        const char* key;
        std::string value;
    } cases[] = {
        {".p3d", "Sorvex.Projects"},
        {"Sorvex.Projects", "Brevant Sorvex Projects"},
        {"Sorvex.Projects\\shell\\open\\command", exe + " \"%1\""},
        {"Sorvex.Projects\\DefaultIcon", exe + ",0"},
        {".m3d", "Sorvex.Models"},
        {"Sorvex.Models", "Brevant Sorvex Models"},
        {"Sorvex.Models\\shell\\open\\command", exe + " \"%1\""},
        {"Sorvex.Models\\DefaultIcon", exe + ",1"},
    };
    for (const auto& c : cases) {
        std::string value;
        ASSERT_TRUE(vortana::com::GetClassesRootValue(c.key, &value)) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    const auto home = vortana::HomeFolder();
    const auto file = vortana::ProfileFolder() / "ClassesRoot.ini";
    // rfind with position 0 can match only at the start, so 0 means that the path begins with the
    // home folder.
    EXPECT_EQ(file.string().rfind(home.string(), 0), 0u);
    // Both the folder and the program name change from Viewer to Builder. A path without
    // SorvexViewer in it comes back unchanged.
    EXPECT_EQ(Ctrl::BuilderPath("/opt/SorvexViewer/bin/SorvexViewer"), "/opt/SorvexBuilder/bin/SorvexBuilder");
    EXPECT_EQ(Ctrl::BuilderPath("/opt/viewer/run"), "/opt/viewer/run");
}

TEST_F(ViewerControl, TimerPeriodFollowsTheDrawingSpeed)
{
    // Neighbouring speeds sit on both sides of a limit: 56 gives 20, 55 and 26 give 28, 25 and 17
    // give 38, and 16 gives 48, as does the failed measurement -1. With one processor the period
    // is 48 for each of them.
    const int speeds[] = {56, 55, 26, 25, 17, 16, -1};
    const int periods[] = {20, 28, 28, 38, 38, 48, 48};
    for (size_t i = 0; i < std::size(speeds); ++i) {
        EXPECT_EQ(Ctrl::TimerPeriod(speeds[i], 4), periods[i]) << speeds[i];
        EXPECT_EQ(Ctrl::TimerPeriod(speeds[i], 1), 48) << speeds[i];
    }
    Viewer v;
    v.ctrl->SetTimerEnabled(TRUE);
    // Enabling a running timer must not start another, hence one start and one timer below. The
    // period of 20 comes from speed 60 on four processors.
    v.ctrl->SetTimerEnabled(TRUE);
    EXPECT_EQ(v.host.m_timerStarts, 1);
    ASSERT_EQ(v.host.m_timers.size(), 1u);
    EXPECT_EQ(v.host.m_timers[Ctrl::kTimerId], 20);
    EXPECT_TRUE(v.ctrl->IsProjectModified());
    v.ctrl->SetTimerEnabled(FALSE);
    EXPECT_TRUE(v.host.m_timers.empty());
}

TEST_F(ViewerControl, ProjectLoadAnswers)
{
    Viewer v;
    EXPECT_FALSE(v.ctrl->ProjectLoad((m_folder / "missing.v3d").string().c_str(), FALSE));
    EXPECT_FALSE(v.ctrl->GetScene().IsLoaded());
    // ORTHO: loaded, but the answer is FALSE.
    EXPECT_FALSE(v.ctrl->ProjectLoad(Project("ortho.v3d", ORTHO).c_str(), FALSE));
    EXPECT_TRUE(v.ctrl->GetScene().IsLoaded());
    EXPECT_TRUE(v.ctrl->ProjectUnload());
    // Without the pinning setting the window thread keeps every processor.
    EXPECT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    EXPECT_EQ(m_affinity, 0u);
    EXPECT_TRUE(Ctrl::NoThrottling());
    EXPECT_TRUE(v.ctrl->ProjectUnload());
    const std::string ini = (vortana::ProfileFolder() / "Vortana3DViewer.ini").string();
    // The viewer already exists and has loaded before, so the setting has to be read at each load
    // rather than once at creation. The mask 1 has only the lowest bit set, which is the first
    // processor.
    ASSERT_TRUE(vortana::ProfileWriteString(ini.c_str(), "THREADS", "LoaderAffinity", "1"));
    EXPECT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    EXPECT_EQ(m_affinity, 1u);
    EXPECT_TRUE(v.ctrl->ProjectUnload());
    EXPECT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), TRUE));
    EXPECT_FALSE(Ctrl::NoThrottling());
    // The project loaded just above is still open. The failed load from the Internet leaves no
    // project behind, not even that one.
    EXPECT_FALSE(v.ctrl->ProjectLoadFromInternet("http://127.0.0.1/x.v3d"));
    EXPECT_FALSE(v.ctrl->GetScene().IsLoaded());
}

TEST_F(ViewerControl, ProjectLoadFailsWithoutADrawingSpeed)
{
    // This must come before the viewer is made, so that OnCreate already meets the failing speed
    // test. The project itself is good; only the missing speed makes the load fail.
    m_speed = -1;
    Viewer v;
    EXPECT_EQ(v.ctrl->GetProjectViewMode(), -1);
    EXPECT_FALSE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    EXPECT_FALSE(v.ctrl->GetScene().IsLoaded());
}

TEST_F(ViewerControl, UnloadVetoedFromInsideTheModifiedEvent)
{
    Viewer v;
    EventRecorder events;
    events.ctrl = v.ctrl.get();
    v.ctrl->Events().Advise(&events);
    EXPECT_FALSE(v.ctrl->ProjectUnload());  // nothing loaded: nothing fired
    EXPECT_EQ(events.modified, 0);

    ASSERT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    v.ctrl->SetTimerEnabled(TRUE);  // also marks modified
    // A value other than the default 1.0, so that the reset done by the successful unload can be
    // seen.
    v.ctrl->GetScene().GetSettings().m_dZFactor = 3.0;
    events.veto = true;
    // A vetoed unload must leave things as they were: the project stays loaded and the timer keeps
    // running.
    EXPECT_FALSE(v.ctrl->ProjectUnload());
    EXPECT_EQ(events.modified, 1);
    EXPECT_TRUE(v.ctrl->GetScene().IsLoaded());
    EXPECT_TRUE(v.ctrl->GetTimerEnabled());

    events.veto = false;
    EXPECT_TRUE(v.ctrl->ProjectUnload());
    // A veto counts for one unload. The next one fires the event again and goes through when
    // nobody objects.
    EXPECT_EQ(events.modified, 2);
    EXPECT_FALSE(v.ctrl->GetTimerEnabled());
    EXPECT_EQ(v.ctrl->GetScene().GetSettings().m_dZFactor, 1.0) << "the settings are back to their defaults";
    EXPECT_GT(v.host.m_invalidations, 0);
    // The recorder is declared after the viewer and dies first, so the control must not keep its
    // pointer.
    v.ctrl->Events().Unadvise(&events);
}

TEST_F(ViewerControl, AFailingUnloadIsTracedAndAnswersFalse)
{
    Viewer v;
    ASSERT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    v.ctrl->GetScene().SetUnloadThrows(true);
    // The exception stays inside ProjectUnload, and the project is left in a state from which a
    // second unload can succeed.
    EXPECT_FALSE(v.ctrl->ProjectUnload());
    v.ctrl->GetScene().SetUnloadThrows(false);
    EXPECT_TRUE(v.ctrl->ProjectUnload());
}

TEST_F(ViewerControl, RouteEndsOnceAndTheSpeedComesBack)
{
    Viewer v;
    EventRecorder events;
    v.ctrl->Events().Advise(&events);
    ASSERT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    CAirplane& airplane = v.ctrl->GetScene().GetAirplane();
    airplane.SetSpeed(5.0);
    // 42 is the speed to return to at the end of the route. It differs from the 5 and the 100
    // given to the airplane, so finding 42 afterwards proves that it came from here.
    v.ctrl->SetRouteStarted(true, 42.0);
    // A route held still: the airplane does not move along it.
    ASSERT_TRUE(airplane.CreateAnimation(0, 0, 100, 0, 0, 0, 0, 0, 1000, 0, 100, 0, 0, 0, 0, 0, 360, 0, 0, 0, 1,
                                         nullptr));
    ASSERT_TRUE(airplane.SetRouteMode(1));
    airplane.SetSpeed(100.0);
    airplane.SetMoving(0);
    v.ctrl->SetTimerEnabled(TRUE);
    airplane.SetRoutePercent(0.25);
    v.host.Tick();
    v.host.Tick();  // unchanged: no second report
    airplane.SetRoutePercent(0.5);
    v.host.Tick();
    // Three ticks give two reports, because the second tick finds 0.25 unchanged.
    EXPECT_EQ(events.percents, (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(events.routeEnded, 0);
    // The flag is cleared by hand to stand for a finished flight. The first tick notices it and
    // fires the event, the second must stay silent.
    airplane.SetExecutingRoute(false);
    v.host.Tick();
    v.host.Tick();
    EXPECT_EQ(events.routeEnded, 1);
    EXPECT_DOUBLE_EQ(airplane.GetSpeedValue(), 42.0);
    v.ctrl->Events().Unadvise(&events);
}

TEST_F(ViewerControl, ProjectViewModePuts)
{
    Viewer v;
    EXPECT_EQ(v.ctrl->GetProjectViewMode(), 60);
    // This value is not stored as a view mode: it changes the two keyboard flags read below, and
    // needs no project.
    v.ctrl->SetProjectViewMode(7328);
    EXPECT_EQ(v.ctrl->GetKeyboardCameraRotate(), 0);
    EXPECT_EQ(v.ctrl->GetKeyboardCameraRotateCompanion(), 1);
    // Each value selects one switch by its distance from -98265, so the three reach switches 0, 1
    // and 2.
    for (long value : {-98265L, -98264L, -98263L}) {
        v.ctrl->SetProjectViewMode(value);
        EXPECT_EQ(Ctrl::DisplaySwitch(static_cast<int>(value + 98265)), 1);
    }
    v.ctrl->SetProjectViewMode(ORTHO);  // no project: ignored
    EXPECT_FALSE(v.ctrl->IsProjectModified());
    ASSERT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    v.ctrl->SetProjectViewMode(ORTHO);
    EXPECT_EQ(v.ctrl->GetScene().GetViewMode(), ORTHO);
    EXPECT_TRUE(v.ctrl->IsProjectModified());
    EXPECT_EQ(v.ctrl->GetProjectViewMode(), 60);
}

TEST_F(ViewerControl, ViewerIniColours)
{
    // The two colours are taken as a pair: if one is missing or malformed, both keep their
    // defaults. Of each number only the low byte counts, so 266 becomes 10 and -1 becomes 255.
    struct Case {
        const char* text;  // null: no file
        COLORREF fore, back;
    } cases[] = {
        {nullptr, RGB(200, 250, 0), RGB(0, 180, 0)},
        {"[SETTINGS]\nFORE=10,20,30\n", RGB(200, 250, 0), RGB(0, 180, 0)},
        {"[SETTINGS]\nFORE=10,20,30\nBACK=1,2,3\n", RGB(10, 20, 30), RGB(1, 2, 3)},
        {"[SETTINGS]\nFORE=10,20\nBACK=1,2,3\n", RGB(200, 250, 0), RGB(0, 180, 0)},
        {"[SETTINGS]\nFORE=red\nBACK=1,2,3\n", RGB(200, 250, 0), RGB(0, 180, 0)},
        {"[SETTINGS]\nFORE=266,-1,30\nBACK=1,2,3\n", RGB(10, 255, 30), RGB(1, 2, 3)},
        {"\x01\x02garbage[[[\n=\n", RGB(200, 250, 0), RGB(0, 180, 0)},
    };
    const auto ini = vortana::ProfileFolder() / "Vortana3DViewer.ini";
    for (const auto& c : cases) {
        std::filesystem::remove(ini);
        // The temporary stream is closed at the end of the statement, so the whole file is on disk
        // before the control is made.
        if (c.text) std::ofstream(ini) << c.text;
        // No host and no OnCreate: the constructor alone reads the colours.
        Ctrl ctrl;
        EXPECT_EQ(ctrl.GetForeColor(), c.fore) << (c.text ? c.text : "none");
        EXPECT_EQ(ctrl.GetBackgroundColor(), c.back) << (c.text ? c.text : "none");
    }
}

TEST_F(ViewerControl, SyncReachesTheOtherViewersOnly)
{
    std::string project = Project("fly.v3d", FLY);
    {
        Viewer single;
        ASSERT_TRUE(single.ctrl->ProjectLoad(project.c_str(), FALSE));
        single.host.m_focus = true;
        single.ctrl->GetScene().GetAirplane().SetPosition(1, 2, 3);
        single.ctrl->OnUpdateAirplaneSettings(single.ctrl.get(), 1000);  // itself: nothing
        single.ctrl->PaintView();  // alone: no message at all
        double x, y, z;
        single.ctrl->GetScene().GetAirplane().GetPosition(x, y, z);
        EXPECT_EQ(z, 3);
    }
    std::vector<std::unique_ptr<Viewer>> viewers;
    // One viewer more than the ten that can take part. The eleventh still loads and holds a
    // project; it is just not counted.
    for (int i = 0; i < 11; ++i) {
        viewers.push_back(std::make_unique<Viewer>(16, 16));
        ASSERT_TRUE(viewers.back()->ctrl->ProjectLoad(project.c_str(), FALSE));
    }
    EXPECT_EQ(Ctrl::GetViewerCount(), 10);
    viewers[10]->ctrl->GetScene().GetAirplane().SetPosition(0, 0, 0);
    // The focused viewer's airplane reaches the others.
    viewers[0]->host.m_focus = true;
    viewers[0]->ctrl->GetScene().GetAirplane().SetPosition(10, 20, 30);
    // The message is handled during the paint: the others have the new position as soon as
    // PaintView returns.
    viewers[0]->ctrl->PaintView();
    double x, y, z;
    viewers[9]->ctrl->GetScene().GetAirplane().GetPosition(x, y, z);
    EXPECT_EQ(z, 30);
    viewers[10]->ctrl->GetScene().GetAirplane().GetPosition(x, y, z);
    EXPECT_EQ(z, 0);  // the eleventh takes no part
    // The eleventh, even focused, sends nothing.
    viewers[10]->host.m_focus = true;
    viewers[10]->ctrl->GetScene().GetAirplane().SetPosition(0, 0, 99);
    viewers[10]->ctrl->PaintView();
    viewers[1]->ctrl->GetScene().GetAirplane().GetPosition(x, y, z);
    EXPECT_EQ(z, 30);
    // An unfocused viewer sends nothing either.
    viewers[1]->ctrl->GetScene().GetAirplane().SetPosition(0, 0, 77);
    viewers[1]->ctrl->PaintView();
    viewers[2]->ctrl->GetScene().GetAirplane().GetPosition(x, y, z);
    EXPECT_EQ(z, 30);
    // A destroyed viewer gives its slot back: the eleventh may come in.
    viewers[3].reset();
    // Ten viewers are left but nine are counted, so the eleventh is not moved into the free slot
    // by itself.
    EXPECT_EQ(Ctrl::GetViewerCount(), 9);
    viewers.clear();
    EXPECT_EQ(Ctrl::GetViewerCount(), 0);
}

TEST_F(ViewerControl, InstrumentsHearOnlyRealChanges)
{
    Viewer v;
    Instrument attitude, altimeter;
    ASSERT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
    std::vector<DispArg> att{DispArg::Dispatch(&attitude)};
    ASSERT_EQ(v.ctrl->Invoke(Ctrl::DISPID_ATTACHATTITUDE, DISPATCH_METHOD, att, nullptr), S_OK);
    v.ctrl->AttachAltimeter(&altimeter);
    CAirplane& a = v.ctrl->GetScene().GetAirplane();
    // Changes are measured against the last value sent, not the last one painted. Roll needs a
    // step of 3 and height a step of 1: after 3.0 was sent, 5.0 is only 2 away and stays silent,
    // while 0.0 is 3 away and is sent.
    struct Step {
        double roll, z;
        size_t attitudeCalls, altimeterCalls;
    } steps[] = {
        {0, 0, 0, 0},    // nothing moved
        {2.9, 0.9, 0, 0},
        {3.0, 1.0, 1, 1},
        {5.0, 1.5, 1, 1},
        {0.0, 0.0, 2, 2},  // back to exactly 0 (roll was not 0) and 1 unit down
    };
    for (const auto& s : steps) {
        a.SetAngles(0, 0, s.roll);
        a.SetPosition(0, 0, s.z);
        v.ctrl->PaintView();
        EXPECT_EQ(attitude.calls.size(), s.attitudeCalls) << s.roll;
        EXPECT_EQ(altimeter.calls.size(), s.altimeterCalls) << s.z;
    }
    // Two updates with two properties each make four puts, and each update ends in one method
    // call.
    ASSERT_EQ(attitude.puts.size(), 4u);
    EXPECT_EQ(attitude.puts[0], (std::pair<DISPID, double>(1, 3.0)));
    EXPECT_EQ(attitude.puts[1].first, 2);
    EXPECT_EQ(attitude.calls[0], 5);
    std::vector<DispArg> detach{DispArg::Dispatch(nullptr)};
    ASSERT_EQ(v.ctrl->Invoke(Ctrl::DISPID_ATTACHATTITUDE, DISPATCH_METHOD, detach, nullptr), S_OK);
    // A turn of 45 is far over the step of 3, so only the detaching can keep the count at 2.
    a.SetAngles(0, 0, 45);
    v.ctrl->PaintView();
    EXPECT_EQ(attitude.calls.size(), 2u);
}

TEST_F(ViewerControl, EachTickRecordsWhetherTheHostIsActive)
{
    Viewer v;
    v.ctrl->SetTimerEnabled(TRUE);
    // The answer is kept for each focus group and is written on a tick, so m_active is set before
    // the tick and read back after it.
    for (int group : {0, 1}) {
        v.ctrl->SetFocusGroup(group);
        v.host.m_active = false;
        v.host.Tick();
        EXPECT_EQ(Ctrl::HostActive(group), 0);
        v.host.m_active = true;
        v.host.Tick();
        EXPECT_EQ(Ctrl::HostActive(group), 1);
    }
}

TEST_F(ViewerControl, ALoadedProjectPaintsOnEveryTickAndNothingWithoutADrawingSpeed)
{
    int drawn = 0;
    {
        // The inner block ends this viewer before the speed is made to fail, so the second viewer
        // is created with the failing speed test.
        Viewer v;
        ASSERT_TRUE(v.ctrl->ProjectLoad(Project("fly.v3d", FLY).c_str(), FALSE));
        v.ctrl->GetScene().SetDrawHook([&] { ++drawn; });
        v.ctrl->SetTimerEnabled(TRUE);
        v.host.Tick();
        v.host.Tick();
        EXPECT_EQ(drawn, 2);
        v.ctrl->SetTimerEnabled(FALSE);
        v.host.Tick();  // no timer: nothing runs
        EXPECT_EQ(drawn, 2);
    }
    m_speed = -1;
    Viewer v;
    v.ctrl->GetScene().SetDrawHook([&] { ++drawn; });
    v.ctrl->OnPaint();
    EXPECT_EQ(drawn, 2);
}

namespace {

// Two viewers of one focus group keep their textures apart: unloading one
// frees only its own slot of the shared texture cache, so a texture the
// other is drawing with stays alive.
TEST_F(ViewerControl, TwoViewersOfOneFocusGroupUnloadTheirTexturesIndependently)
{
    Viewer a, b;
    // The same focus group is the case that matters: the slots must differ even then.
    ASSERT_EQ(a.ctrl->GetFocusGroup(), b.ctrl->GetFocusGroup());
    EXPECT_NE(a.ctrl->GetTextureSlot(), b.ctrl->GetTextureSlot());
    ASSERT_TRUE(a.ctrl->ProjectLoad(Project("a.v3d", FLY).c_str(), FALSE));
    ASSERT_TRUE(b.ctrl->ProjectLoad(Project("b.v3d", FLY).c_str(), FALSE));

    const std::string png = (m_folder / "t.png").string();
    const QzimageHandle image = Qzimage_New();
    ASSERT_TRUE(Qzimage_Create(image, 8, 8, 24));
    ASSERT_TRUE(Qzimage_Save(image, png.c_str(), 3));
    Qzimage_Delete(image);

    vortana::test::EglContext gl(16, 16);
    ASSERT_TRUE(gl.IsValid()) << gl.Error();
    // The texture is put into b's slot by hand, in place of one that b would load. This object is
    // its only user, so the use count is 1 until Release.
    CTextureGl inB(b.ctrl->GetTextureSlot(), png.c_str(), 1, 1, -1, -1, -1, 0);
    ASSERT_TRUE(inB.Load());
    const std::string key = inB.CacheKey();
    EXPECT_EQ(CTextureGl::CacheUseCount(b.ctrl->GetTextureSlot(), key), 1);
    EXPECT_TRUE(a.ctrl->ProjectUnload());
    EXPECT_EQ(CTextureGl::CacheUseCount(b.ctrl->GetTextureSlot(), key), 1) << "the other viewer's texture was freed";
    ASSERT_NE(inB.GetTexture(), nullptr);
    inB.Release();
    EXPECT_EQ(CTextureGl::CacheUseCount(b.ctrl->GetTextureSlot(), key), 0);

    // A viewer that goes gives its slot to the next one made.
    const int slotOfA = a.ctrl->GetTextureSlot();
    // Only the control goes; its host stays until the end of the test. The slot number was read
    // beforehand because the control is gone after this.
    a.ctrl.reset();
    Viewer c;
    EXPECT_EQ(c.ctrl->GetTextureSlot(), slotOfA);
}

}  // namespace
