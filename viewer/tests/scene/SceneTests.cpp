// The scene and its project over a small real project: loading and its bad
// inputs, the frame's process-wide values, inactive frames, the release of
// models to the release thread, saving, and the project's model operations.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../SceneFixture.h"
#include "../ViewerTestSupport.h"
#include "HeadlessViewerHost.h"
#include "SorvexViewerCtrl.h"
#include "Thread.h"
#include "scene/Scene.h"

namespace {

using viewer_test::SceneProjectOptions;
using viewer_test::WriteSceneProject;

// Range limits, loader throttling and sea drapes are values of the whole process. The fixture puts
// them back around each test, so that one test's frames do not decide what the next one sees.
class Scene : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        for (auto& sea : g_SeaDrapes) sea.Reset();
    }
    void TearDown() override
    {
        // -1 is the value that stands for no range limit, as the frames high above the ground set
        // it.
        g_dDistanceLimitTS3 = g_dDistanceLimitTS4 = g_dDistanceLimitSuperModel = -1.0;
        LoaderThrottleActive = 0;
        // The drapes are reset while the GL context still exists, before the base class takes it
        // down.
        for (auto& sea : g_SeaDrapes) sea.Reset();
        GlTest::TearDown();
    }
    std::string Project(const std::string& name, const SceneProjectOptions& o = {})
    {
        // Writes a project into the test's own folder and returns the path of its project file,
        // which can go straight to ProjectLoad.
        return WriteSceneProject(m_folder, name, o);
    }
    // Scenes are given the address of this focus group and not its value, so a test can switch the
    // group between frames. It has to outlive the scenes.
    volatile int32_t m_focus = 0;
};

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps line ends as they are, so two results can be compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitIdle(CThread& thread)
{
    // Polls for about two seconds at least. Answering false lets the caller's ASSERT fail where a
    // thread that never suspends would hang the test.
    for (int k = 0; k < 2000; ++k) {
        if (thread.IsSuspended()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST_F(Scene, LoadsTheProjectAndDrawsAFrame)
{
    CScene scene(&m_focus);
    scene.SetViewport(64, 64);
    EXPECT_FALSE(scene.Draw(-90)) << "no project: nothing drawn";
    ASSERT_TRUE(scene.ProjectLoad(Project("p").c_str()));
    // A finished load leaves state 2; the failed loads in the tests below leave 0.
    EXPECT_EQ(scene.GetLoadState(), 2);
    CProject& project = scene.GetProject();
    EXPECT_EQ(std::string(project.GetProjectName()), "p");
    EXPECT_EQ(std::string(project.GetDataFolder()), (m_folder / "p").string());
    EXPECT_STREQ(project.GetActiveDrapeThemeName(), "ZE2000");
    EXPECT_EQ(project.m_Server.GetService(), SERVER_SERVICE_FILE);
    EXPECT_EQ(project.GetModelCount(), 1);
    double e[6];
    project.GetExtents(e);
    EXPECT_EQ(e[0], viewer_test::kFixtureOriginX);
    EXPECT_EQ(e[1], 3930000.0);
    // No airplane keys: the centre of the extents, stopped.
    double x, y, z;
    scene.GetAirplane().GetPosition(x, y, z);
    EXPECT_EQ(x, scene.GetExtents().m_centreX);
    EXPECT_EQ(z, scene.GetExtents().m_centreZ);
    EXPECT_FALSE(scene.GetAirplane().IsMoving());
    EXPECT_TRUE(scene.Draw(-90));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The frame is cleared to the sky colour with light 1, then 0.5.
    scene.GetAirplane().GetCamera().SetAngles(60, 0, 1);
    // The clear colour is the sky colour (0.75, 0.9, 1) times the light, so 0.5 gives (0.375,
    // 0.45, 0.5). The setting is changed between frames and takes effect with the next Draw.
    for (double light : {1.0, 0.5}) {
        scene.GetSettings().m_EnvironmentSettings.m_dSceneLight = light;
        ASSERT_TRUE(scene.Draw(-90));
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_NEAR(clear[0], 0.75 * light, 1e-6) << light;
        EXPECT_NEAR(clear[1], 0.9 * light, 1e-6) << light;
        EXPECT_NEAR(clear[2], light, 1e-6) << light;
    }
    // Unloading empties the project but does not replace the object, so the reference taken above
    // can still be used.
    scene.ProjectUnload();
    EXPECT_EQ(project.GetModelCount(), 0);
    EXPECT_TRUE(std::string(project.GetProjectName()).empty());
    project.GetExtents(e);
    EXPECT_EQ(e[3], 0.0);
}

TEST_F(Scene, BadProjectsFailAndLeaveTheStateAsItWas)
{
    struct Case {
        const char* what;
        SceneProjectOptions o;
    };
    // Starts from default options and applies one change, so each case differs from a loadable
    // project in a single point.
    auto with = [](auto change) {
        SceneProjectOptions o;
        change(o);
        return o;
    };
    // Theme names are matched with their letter case. The smq name has to stay below the Model
    // folder: a leading slash or back-slash, a drive letter and any climb with .. are refused,
    // even one hidden behind a sub-folder.
    const Case cases[] = {
        {"no Url", with([](auto& o) { o.withUrl = false; })},
        {"drape theme in small letters", with([](auto& o) { o.drapes = "ze2000"; })},
        {"unknown drape theme", with([](auto& o) { o.drapes = "ZE2001"; })},
        {"a fly key missing", with([](auto& o) { o.allFlyKeys = false; })},
        {"smq climbing out", with([](auto& o) { o.smq = "../p/Model/terrain.smq"; })},
        {"smq with .. inside", with([](auto& o) { o.smq = "sub/../../terrain.smq"; })},
        {"absolute smq", with([](auto& o) { o.smq = "/etc/terrain.smq"; })},
        {"drive form smq", with([](auto& o) { o.smq = "C:\\terrain.smq"; })},
        {"back-slash absolute smq", with([](auto& o) { o.smq = "\\terrain.smq"; })},
        {"missing smq", with([](auto& o) { o.smq = "other.smq"; })},
        {"view mode key missing", with([](auto& o) { o.viewMode = ""; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScene scene(&m_focus);
        const std::string path = Project("bad", c.o);
        // Contents before the load, to show that a refused project is neither rewritten nor given
        // a backup file.
        const std::string before = ReadAll(path);
        EXPECT_FALSE(scene.ProjectLoad(path.c_str()));
        EXPECT_EQ(scene.GetLoadState(), 0);
        EXPECT_EQ(ReadAll(path), before) << "nothing written";
        EXPECT_FALSE(std::filesystem::exists(path + ".back"));
        // Every case uses the same folder name, so what this one wrote must be gone before the
        // next project is made.
        std::filesystem::remove_all(m_folder / "bad");
    }
    CScene scene(&m_focus);
    EXPECT_FALSE(scene.ProjectLoad(""));
    // A path without a file and a file without content fail in the same way as the empty path
    // above: an answer of false.
    EXPECT_FALSE(scene.ProjectLoad((m_folder / "none.p3d").string().c_str()));
    std::ofstream(m_folder / "empty.p3d") << "";
    EXPECT_FALSE(scene.ProjectLoad((m_folder / "empty.p3d").string().c_str()));
    // Without Url the extents stay 0.
    CScene noUrl(&m_focus);
    SceneProjectOptions o;
    o.withUrl = false;
    EXPECT_FALSE(noUrl.ProjectLoad(Project("nourl", o).c_str()));
    double e[6];
    noUrl.GetProject().GetExtents(e);
    for (double v : e) EXPECT_EQ(v, 0.0);
}

// The addresses point to the local machine, so the test needs no outside host. A web project is
// expected to load even so, with its service chosen by the address's scheme.
TEST_F(Scene, DownloadersOfAWebProjectIdentifyThemselves)
{
    struct Case {
        const char* url;
        uint32_t service;
        bool agent;
    } cases[] = {{"http://127.0.0.1:9/p", SERVER_SERVICE_HTTP, true},
                 {"https://127.0.0.1:9/p", SERVER_SERVICE_HTTPS, true},
                 {nullptr, SERVER_SERVICE_FILE, false}};
    for (const Case& c : cases) {
        CScene scene(&m_focus);
        SceneProjectOptions o;
        // A null address stands for the project on disk, which has the file service and no user
        // agent.
        o.url = c.url;
        ASSERT_TRUE(scene.ProjectLoad(Project("web", o).c_str())) << (c.url ? c.url : "file");
        CProject& project = scene.GetProject();
        EXPECT_EQ(project.m_Server.GetService(), c.service);
        const std::string expected = c.agent ? CProject::kUserAgent : "";
        EXPECT_EQ(project.m_ManagerModelsHighRes.GetUserAgent(), expected);
        EXPECT_EQ(project.m_ManagerBlobsTS4.GetUserAgent(), expected);
        EXPECT_EQ(project.m_ManagerBlobsTS3.GetUserAgent(), expected);
        EXPECT_EQ(project.m_ManagerBlobsBase.GetUserAgent(), expected);
        EXPECT_EQ(project.m_ManagerWmsTexture.GetUserAgent(), "") << "never the map service's";
        // Each frame steps every manager once.
        const int before = project.m_ManagerBlobsBase.GetFrameCount();
        scene.SetViewport(64, 64);
        scene.Draw(-90);
        EXPECT_EQ(project.m_ManagerBlobsBase.GetFrameCount(), before + 1);
        std::filesystem::remove_all(m_folder / "web");
    }
}

TEST_F(Scene, ADescriptionTheSuperModelRefusesFailsTheLoad)
{
    CScene scene(&m_focus);
    const std::string path = Project("junk");
    // The project has to be written first; opening the stream then cuts the good description to
    // nothing and puts junk in its place.
    std::ofstream(m_folder / "junk" / "Model" / "terrain.smq", std::ios::binary) << "not a description";
    EXPECT_FALSE(scene.ProjectLoad(path.c_str()));
    EXPECT_EQ(scene.GetLoadState(), 0);
    EXPECT_EQ(scene.GetProject().GetModelCount(), 0);
    // Unloading after a failed load is allowed, and the same scene loads a good project further
    // down.
    scene.ProjectUnload();
    // Sub-folders below Model are allowed.
    std::filesystem::create_directories(m_folder / "sub" / "Model" / "deep");
    SceneProjectOptions o;
    o.smq = "deep/terrain.smq";
    const std::string sub = Project("sub", o);
    // The description and its Drape folder are written straight into Model, whatever o.smq says.
    // Both are moved together so that the files match the name in the project.
    std::filesystem::rename(m_folder / "sub" / "Model" / "terrain.smq", m_folder / "sub" / "Model" / "deep" / "terrain.smq");
    std::filesystem::rename(m_folder / "sub" / "Model" / "Drape", m_folder / "sub" / "Model" / "deep" / "Drape");
    EXPECT_TRUE(scene.ProjectLoad(sub.c_str()));
}

TEST_F(Scene, DrapeThemesAndQuality)
{
    CScene scene(&m_focus);
    SceneProjectOptions o;
    o.drapes = "ZE2000old";
    ASSERT_TRUE(scene.ProjectLoad(Project("old", o).c_str()));
    CProject& project = scene.GetProject();
    EXPECT_EQ(project.m_nDrapeThemeIndex.load(), 1);
    // Choosing the theme already in use answers false and changes nothing, not even the server's
    // base path, as the next check shows.
    EXPECT_FALSE(project.SetDrapeTheme("file:///elsewhere", "ZE2000old")) << "the current theme";
    EXPECT_EQ(std::string(project.m_Server.GetBasePath()).find("elsewhere"), std::string::npos);
    EXPECT_TRUE(project.SetDrapeTheme((m_folder / "old").string().c_str(), "ZE2000"));
    EXPECT_EQ(project.m_nDrapeThemeIndex.load(), 0);

    CModel* model = project.GetModel("1_1");
    ASSERT_NE(model, nullptr);
    // The thousands pick the factor and the rest is its value: 1 the super model, 2 TS4, 3 TS3, 4
    // the texture. So 2500.5 sets TS4 to 500.5. The factor is a pointer to the member to look at;
    // it is null in the rows that must be refused.
    struct Case {
        double value;
        bool ok;
        double CModel::*factor;
        double expected;
    } cases[] = {
        {2500.5, true, &CModel::m_dQualityTS4, 500.5},
        {1999.0, true, &CModel::m_dQualitySuperModel, 999.0},
        {3000.0, true, &CModel::m_dQualityTS3, 0.0},
        {4000.0, true, &CModel::m_dQualityTexture, 0.0},
        {5000.0, false, nullptr, 0},
        {999.9, false, nullptr, 0},
        {-2500.0, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        // The marker 77 shows two things: 3000 really writes a 0 to TS3, and a refused value
        // leaves it alone.
        model->m_dQualityTS3 = 77;
        EXPECT_EQ(bool(project.ModifyQualityAllModels(c.value)), c.ok) << c.value;
        if (c.factor) EXPECT_EQ(model->*c.factor, c.expected) << c.value;
        else EXPECT_EQ(model->m_dQualityTS3, 77.0) << c.value;
    }
}

TEST_F(Scene, ModelOperations)
{
    CScene scene(&m_focus);
    SceneProjectOptions o;
    // Two detailed tiles make two models, named 1_1 and 2_1.
    o.detailedTiles = 2;
    ASSERT_TRUE(scene.ProjectLoad(Project("m", o).c_str()));
    CProject& project = scene.GetProject();
    ASSERT_EQ(project.GetModelCount(), 2);
    EXPECT_STREQ(project.GetProjectModelName(0), "1_1");
    EXPECT_STREQ(project.GetProjectModelName(1), "2_1");
    // An index below 0 or past the last model gives a null pointer, so callers have to check
    // before using the name. The path is null even for a valid index.
    EXPECT_EQ(project.GetProjectModelName(-1), nullptr);
    EXPECT_EQ(project.GetProjectModelName(2), nullptr);
    EXPECT_EQ(project.GetProjectModelPath(0), nullptr);
    // Adding a model is refused both for a project that exists and for a path that does not, and
    // the count stays at 2.
    EXPECT_FALSE(project.ProjectAddModel(Project("other").c_str(), "new"));
    EXPECT_FALSE(project.ProjectAddModel("/nowhere", "new"));
    EXPECT_EQ(project.GetModelCount(), 2);
    // Outside every model: 0; inside one (on the shared border too): its tiles'
    // answer, which without loaded tiles is the middle of the super-model
    // tile's height range.
    EXPECT_EQ(project.TinEvaluate(0, 0, 0), 0.0);
    // The pointer is taken before the removal because the tile outlives its model and has to be
    // inspected afterwards.
    CBlobSuperModelXXX* tile = project.GetModel("1_1")->m_pSuperModelTile;
    ASSERT_NE(tile, nullptr);
    double x0, y0, z0, x1, y1, z1;
    tile->GetExtent(x0, y0, z0, x1, y1, z1);
    EXPECT_EQ(project.TinEvaluate(viewer_test::kFixtureOriginX + 1800, viewer_test::kFixtureOriginY + 1000, 0),
              (z0 + z1) / 2);
    EXPECT_TRUE(project.ProjectRemoveModel("1_1"));
    EXPECT_EQ(tile->m_pModel, nullptr) << "the tile no longer points at the removed model";
    // The name is no longer known after the first removal, so a repeat answers false and does no
    // harm to the other model.
    EXPECT_FALSE(project.ProjectRemoveModel("1_1"));
    EXPECT_EQ(project.GetModelCount(), 1);
    // Drawing still meets the tile whose model is gone, so this frame depends on the cleared
    // m_pModel.
    EXPECT_TRUE(scene.Draw(-90)) << "a frame after the removal";
    EXPECT_FALSE(project.HighlightObject(5, "TEMA_Vrml", 0, 0));
    EXPECT_FALSE(project.AddVrmlTheme("TEMA_Vrml"));
    EXPECT_FALSE(project.RemoveVrmlTheme("TEMA_Vrml"));
    // The call answers 0 but has stored the address in the texture manager all the same, which the
    // check after it reads.
    EXPECT_TRUE(project.RasterOverlay("http://127.0.0.1/wms", 1, "a,b", "user", "secret", "image/png", 80,
                                      "EPSG:32633") == 0)
        << "no control: the map service does not connect";
    EXPECT_TRUE(project.m_ManagerWmsTexture.m_address == "http://127.0.0.1/wms");
}

TEST_F(Scene, RangeLimitsFollowTheHeightAboveTheMinimum)
{
    CScene scene(&m_focus);
    scene.SetViewport(64, 64);
    ASSERT_TRUE(scene.ProjectLoad(Project("r").c_str()));
    CAirplane& a = scene.GetAirplane();
    // The border is 300 above the minimum height: 299 is limited and 300 is not. Limited and
    // unlimited rows alternate, so each frame has to change what the one before it left.
    struct Case {
        double z;
        double limit3, limit4, limitSuper;
    } cases[] = {{299, 5000, 7500, 10000}, {300, -1, -1, -1}, {40, 5000, 7500, 10000}, {2000, -1, -1, -1}};
    for (const Case& c : cases) {
        a.SetPosition(610000, 3940000, c.z, 1);
        // The speed must not be 0, since a stopped airplane does not touch the limits.
        a.SetSpeed(1, 1);
        // Each frame measures the ground for the next; start from none.
        scene.SetMinimumHeight(0);
        ASSERT_TRUE(scene.Draw(-90));
        EXPECT_EQ(g_dDistanceLimitTS3, c.limit3) << c.z;
        EXPECT_EQ(g_dDistanceLimitTS4, c.limit4) << c.z;
        EXPECT_EQ(g_dDistanceLimitSuperModel, c.limitSuper) << c.z;
        // Throttling follows the airplane's movement and not its height, unless the control has
        // switched it off for the process.
        EXPECT_EQ(LoaderThrottleActive.load(), CSorvexViewerCtrl::NoThrottling() ? 0 : 1);
    }
    // A stopped airplane leaves the limits as they were.
    g_dDistanceLimitTS3 = 123;
    a.SetSpeed(0, 1);
    ASSERT_TRUE(scene.Draw(-90));
    EXPECT_EQ(g_dDistanceLimitTS3, 123.0);
    EXPECT_EQ(LoaderThrottleActive.load(), 0);
}

TEST_F(Scene, AnInactiveFrameKeepsTheSharedValues)
{
    CScene scene(&m_focus);
    scene.SetViewport(64, 64);
    ASSERT_TRUE(scene.ProjectLoad(Project("i").c_str()));
    // Counts the runs of the theme pass, to tell a frame that draws without touching shared values
    // from one that is skipped.
    int hooked = 0;
    scene.SetDrawHook([&] { ++hooked; });
    // A control's timer tick records its host as inactive for focus group 0.
    CHeadlessViewerHost host(16, 16);
    CSorvexViewerCtrl ctrl(&host);
    host.Attach(&ctrl);
    // The flag on the host is not enough: the control publishes it for its focus group only in the
    // timer tick, so OnTimer must come after the change.
    host.m_active = false;
    ctrl.OnTimer(CSorvexViewerCtrl::kTimerId);
    ASSERT_EQ(CSorvexViewerCtrl::HostActive(0), 0);
    CAirplane& a = scene.GetAirplane();
    // Height 100 with a moving airplane would set the TS3 limit to 5000 in an active frame, as it
    // does further down.
    a.SetPosition(610000, 3940000, 100, 1);
    a.SetSpeed(100, 1);
    // Three markers that an active frame would overwrite; each must still be there after the
    // inactive one.
    g_dDistanceLimitTS3 = 321;
    LoaderThrottleActive = 7;
    LoaderSleepNow = 5;
    EXPECT_TRUE(scene.Draw(-90));
    EXPECT_EQ(g_dDistanceLimitTS3, 321.0);
    EXPECT_EQ(LoaderThrottleActive.load(), 7);
    EXPECT_EQ(LoaderSleepNow.load(), 5);
    EXPECT_EQ(hooked, 1) << "the theme pass still runs";
    // Focus group 1 is still active.
    m_focus = 1;
    EXPECT_TRUE(scene.Draw(-90));
    EXPECT_EQ(LoaderSleepNow.load(), 0);
    EXPECT_EQ(g_dDistanceLimitTS3, 5000.0);
    m_focus = 0;
    // The active state per group is kept for the whole process. Another tick with an active host
    // restores group 0, which later tests draw with.
    host.m_active = true;
    ctrl.OnTimer(CSorvexViewerCtrl::kTimerId);
    EXPECT_EQ(CSorvexViewerCtrl::HostActive(0), 1);
    LoaderSleepNow = 0;
}

TEST_F(Scene, OneModelPerFrameGoesToAnIdleReleaseThread)
{
    CScene scene(&m_focus);
    scene.SetViewport(64, 64);
    SceneProjectOptions o;
    o.detailedTiles = 3;
    const std::string path = Project("rel", o);
    // The second round loads into the same scene, to show that a release thread ended by the
    // unload is made anew.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(scene.ProjectLoad(path.c_str()));
        CProject& project = scene.GetProject();
        ASSERT_EQ(project.GetModelCount(), 3);
        // A frame hands over a model only when this thread is suspended, so the count per frame is
        // predictable only after waiting for it.
        ASSERT_TRUE(WaitIdle(project.GetReleaseThread())) << "the release thread exists after every load";
        // A model waits for release when it is marked and its m_bDataCopied is 1; the flag going
        // back to 0 is the sign that the release has been done.
        for (auto& [name, model] : project.m_Models) {
            model->MarkForRelease();
            model->m_bDataCopied.exchange(1);
        }
        auto released = [&] {
            int n = 0;
            // The comparison adds 1 for each model whose flag is 0, so n goes from 0 to 3.
            for (auto& [name, model] : project.m_Models) n += model->m_bDataCopied.load() == 0;
            return n;
        };
        for (int frame = 1; frame <= 3; ++frame) {
            ASSERT_TRUE(scene.Draw(-90));
            // Without this wait the next frame could find the thread still busy and hand over
            // nothing, and the count would fall behind the frame number.
            ASSERT_TRUE(WaitIdle(project.GetReleaseThread()));
            EXPECT_EQ(released(), frame);
        }
        // One frame more than there are models: with nothing left to hand over the count stays at
        // 3.
        ASSERT_TRUE(scene.Draw(-90));
        EXPECT_EQ(released(), 3);
        // Unloading ends the release thread; the next load has one again.
        scene.ProjectUnload();
        // kIdle means that the thread has ended, unlike the suspended state WaitIdle looks for, in
        // which it exists and waits for work.
        EXPECT_EQ(project.GetReleaseThread().GetState(), CThread::kIdle);
    }
}

TEST_F(Scene, SavingSettingsAnswersFalseAndKeepsTheFile)
{
    CScene scene(&m_focus);
    const std::string path = Project("s");
    ASSERT_TRUE(scene.ProjectLoad(path.c_str()));
    // Taken after the load, so the comparison below covers the save alone.
    const std::string before = ReadAll(path);
    EXPECT_FALSE(scene.ProjectSaveSettings());
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".back"));
    // Even with the project file opened, the project's part fails: the file
    // comes back as it was and no backup stays.
    const std::string upper = (m_folder / "s.P3D").string();
    std::filesystem::copy_file(path, upper);
    // The name given ends in .txt, but the scene exchanges the extension for .P3D, so it finds the
    // copy made above.
    EXPECT_TRUE(scene.SetProjectFile((m_folder / "s.txt").string().c_str()));
    EXPECT_EQ(std::string(scene.GetProjectFileName()), upper);
    EXPECT_FALSE(scene.ProjectSaveSettings());
    EXPECT_EQ(ReadAll(upper), before);
    EXPECT_FALSE(std::filesystem::exists(upper + ".back"));
    // An empty name is refused.
    EXPECT_FALSE(scene.SetProjectFile(""));
}

TEST_F(Scene, DefaultViewpointAndExtents)
{
    CScene scene(&m_focus);
    CSceneExtents& e = scene.GetExtents();
    // The order is the low corner x, y, z and then the high corner. Calculate has to follow, since
    // it derives the centre from them: (800 + 1200) / 2 = 1000 and (1800 + 2200) / 2 = 2000.
    e.SetExtents(800, 1800, -150, 1200, 2200, 250);
    e.Calculate();
    double x, y, z, yaw, pitch, roll, v, h;
    EXPECT_TRUE(scene.GetDefaultViewpoint(x, y, z, yaw, pitch, roll, v, h));
    EXPECT_EQ(x, 1000.0);
    EXPECT_EQ(y, 2000.0);
    EXPECT_DOUBLE_EQ(z, 470.0);
    EXPECT_EQ(v, -90.0);
    EXPECT_EQ(yaw + pitch + roll + h, 0.0);
    e.Reset();
    // A scene wholly below zero: the highest z must come out as -10 and not as 0, and the centre
    // as (-50 - 10) / 2 = -30.
    e.SetExtents(0, 0, -50, 10, 10, -10);
    e.Calculate();
    EXPECT_EQ(e.m_maxZ, -10.0);
    EXPECT_EQ(e.m_centreZ, -30.0);
}

TEST_F(Scene, OrthoFramesApplyTheOrthoCamera)
{
    CScene scene(&m_focus);
    scene.SetViewport(64, 64);
    SceneProjectOptions o;
    o.viewMode = "ortho";
    ASSERT_TRUE(scene.ProjectLoad(Project("o", o).c_str()));
    EXPECT_EQ(scene.GetViewMode(), ORTHO);
    double x0, y0, z0;
    scene.GetAirplane().GetPosition(x0, y0, z0);
    // A speed that would move the airplane in another view, so that an unchanged y means the step
    // was left out and not that it stood still.
    scene.GetAirplane().SetSpeed(500, 1);
    EXPECT_TRUE(scene.Draw(-90));
    double x1, y1, z1;
    scene.GetAirplane().GetPosition(x1, y1, z1);
    EXPECT_EQ(y1, y0) << "the airplane does not step in the ortho view";
    // Draw leaves its modelview matrix in GL, so it can be read back and compared entry by entry
    // with the one the ortho camera holds.
    GLfloat mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(mv[k], scene.GetOrthoCamera().GetModelview()[k]) << k;
}
