// The main control object: profile, launcher ini, data folder, hosted
// controls, initial update and the about-box hand-over.
#include <gtest/gtest.h>

#include <QMenu>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "CustomTabCtrl.h"
#include "HandOverFile.h"
#include "Home.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "PrivateProfile.h"
#include "SorvexIEpluginCtrl.h"
#include "TempFiles.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;

namespace {

// Both paths are worked out afresh on each call from the profile folder. Tests use them to prepare
// a file before a control is built and to inspect what ended up in it.
fs::path ProfileIni() { return vortana::ProfileFolder() / "Vortana3Dplugin.INI"; }
fs::path LauncherIni() { return vortana::ProfileFolder() / "Vortana3D.ini"; }

class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // The error_code overloads of remove do not throw on a file system error, so a file that
        // is absent or cannot be deleted does not end the set-up.
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
        fs::remove(LauncherIni(), ec);
        // The about-box test expects its first call to dispatch nothing, which holds only while no
        // viewpoint file is waiting at this path.
        fs::remove(static_cast<const char*>(ViewpointHandOverPath()), ec);
        HostedStandIns::Register();
        // The hook captures this fixture, so it must be gone before the fixture is destroyed. It
        // answers 1, the value of IDOK, so the caller carries on as if the user had pressed OK.
        plugin::SetMessageBoxHook([this](const CString& text, const CString&, int style) {
            boxes.emplace_back(std::string(static_cast<const char*>(text)), style);
            return 1;
        });
    }
    void TearDown() override
    {
        plugin::SetMessageBoxHook(nullptr);
        SetUp();
        // SetUp has just installed the hook again with a pointer to this fixture, so it has to be
        // removed a second time.
        plugin::SetMessageBoxHook(nullptr);
        boxes.clear();
    }
    // Writes one key of the Settings section. Call it before the control is built, because the
    // tests check the getters straight after construction.
    static void Profile(const char* key, const char* value)
    {
        vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", key, value);
    }
    // Text and style of the message boxes, in the order they were raised.
    std::vector<std::pair<std::string, int>> boxes;
};

}  // namespace

TEST_F(Control, ProfileValuesAndDefaults)
{
    // One profile and the values a control built on it must report. The first row has an empty
    // profile and so pins down the defaults; in the later rows a key that is not set must still
    // give its default, such as 220 for the width.
    struct Case {
        std::vector<std::pair<const char*, const char*>> profile;
        int search, completion, vectorWidth, vectorHeight;
        BOOL vectorOpen, editing, touch;
        const char* startModel;
    } cases[] = {
        {{}, 0, 1, 220, 150, FALSE, FALSE, FALSE, ""},
        {{{"ModalitaCerca", "2"}, {"CompletionInizio", "0"}, {"VectorOpen", "1"}, {"VectorWidth", "300"},
          {"VectorStaticHeight", "99"}, {"StartModelName", "Friuli"}, {"InterfaceEditing", "1"}},
         2, 0, 300, 99, TRUE, TRUE, FALSE, "Friuli"},
        // Touch forces editing off.
        {{{"InterfaceEditing", "1"}, {"InterfaceTouch", "1"}}, 0, 1, 220, 150, FALSE, FALSE, TRUE, ""},
        // Garbled numbers read as atoi reads them.
        {{{"VectorWidth", "12abc"}, {"ModalitaCerca", "x"}}, 0, 1, 12, 150, FALSE, FALSE, FALSE, ""},
    };
    // The ini is deleted at the start of each pass because keys would otherwise carry over: the
    // width of 300 from the second case would still be there in the third, which expects 220. In
    // the last case "12abc" gives 12 and "x" gives 0.
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
        for (const auto& [k, v] : c.profile) Profile(k, v);
        CSorvexIEpluginCtrl ctrl;
        EXPECT_EQ(ctrl.GetSearchMode(), c.search);
        EXPECT_EQ(ctrl.GetCompletionAtStart(), c.completion);
        EXPECT_EQ(ctrl.GetVectorWidth(), c.vectorWidth);
        EXPECT_EQ(ctrl.GetVectorStaticHeight(), c.vectorHeight);
        EXPECT_EQ(ctrl.IsVectorOpen(), c.vectorOpen);
        EXPECT_EQ(ctrl.IsEditingInterface(), c.editing);
        EXPECT_EQ(ctrl.IsTouchInterface(), c.touch);
        EXPECT_STREQ(ctrl.GetStartModelName(), c.startModel);
        // No case sets a line colour or width, so these two values must hold whatever the profile
        // contains.
        EXPECT_EQ(ctrl.GetLineColor(), 255u);
        EXPECT_EQ(ctrl.GetLineWidth(), 8);
    }
}

TEST_F(Control, WithoutLauncherIniServerTypeIsTheLocalVectorProjectAndNothingIsWritten)
{
    CSorvexIEpluginCtrl ctrl;
    EXPECT_EQ(ctrl.GetServerType(), 4);
    ctrl.CreateChildControls();
    // With a launcher ini present, creating the children stores the speed word and frame rate in
    // it. Without one, the same call must not bring the file into being.
    EXPECT_FALSE(fs::exists(LauncherIni()));
}

TEST_F(Control, LauncherIniGivesServerTypeAndTakesTheSpeedWord)
{
    // The pairs sit on both sides of each limit: 56 is above 55 and gives the top word, 55 down to
    // 26 gives the second, 25 down to 17 the third, and 16 or less the lowest, including the -1 of
    // a failed speed test.
    const std::pair<long, const char*> cases[] = {{56, "Altissima"}, {55, "Alta"}, {26, "Alta"}, {25, "Media"},
                                                  {17, "Media"},     {16, "Bassa"}, {0, "Bassa"},  {-1, "Bassa"}};
    for (const auto& [fps, word] : cases) {
        {
            // The stream is a temporary that closes at the end of this statement, so the text is
            // on disk before the control reads it. Opening it also empties the file, which clears
            // the words stored by the previous pass. The value "2x" must be read as 2.
            std::ofstream(LauncherIni()) << "[Vortana3D]\r\nServerType=2x\r\n";
        }
        HostedStandIns::Register(fps);
        CSorvexIEpluginCtrl ctrl;
        EXPECT_EQ(ctrl.GetServerType(), 2);
        ctrl.CreateChildControls();
        EXPECT_EQ(ctrl.GetFrameRate(), fps);
        EXPECT_STREQ(vortana::ProfileReadString(LauncherIni().c_str(), "Vortana3D", "VelocitaPC", ""), word) << fps;
        // The rate is stored as plain decimal text, with a negative answer kept as it is: -1
        // becomes "-1".
        EXPECT_STREQ(vortana::ProfileReadString(LauncherIni().c_str(), "Vortana3D", "FramePerSecond", ""),
                     std::to_string(fps).c_str());
    }
}

TEST_F(Control, DataFolderLeavesNoTestFileAndFallsBackToThePrivateTemporaryFolder)
{
    CSorvexIEpluginCtrl ctrl;
    const fs::path expected = vortana::DataFolder() / "Vortana3Dplugin";
    EXPECT_EQ(fs::path(static_cast<const char*>(ctrl.GetDataFolder())), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // No test.dat may remain in the folder once it has been chosen.
    EXPECT_FALSE(fs::exists(expected / "test.dat"));

    // A candidate that cannot be a folder (a file is in its place).
    const fs::path blocked = vortana::DataFolder() / "blocked";
    // A regular file occupies the name, so no directory can be created there and the choice has to
    // fall back.
    std::ofstream(blocked) << "x";
    const fs::path chosen(static_cast<const char*>(plugin::ChooseDataFolder(blocked.string())));
    EXPECT_EQ(chosen, vortana::PrivateTempFolder() / "Vortana3Dplugin");
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_FALSE(fs::exists(blocked.parent_path() / "test.dat"));
}

TEST_F(Control, CatalogueLoginIsASettingAndThePasswordIsSealed)
{
    {
        // The set-up removed the ini, so this control shows the built-in user name and reports no
        // password.
        CSorvexIEpluginCtrl ctrl;
        EXPECT_STREQ(ctrl.GetServerUser(), "dorev");
        EXPECT_FALSE(ctrl.HasServerPassword());
    }
    vortana::ProfileWriteString(ProfileIni().c_str(), "Catalogo", "ServerUser", "mario");
    ASSERT_TRUE(plugin::SetCatalogPassword("s3greto"));
    // The ini is read back as raw bytes, not through the profile functions, to show that the
    // password does not stand in it as typed. The next check shows that it can still be recovered.
    std::ifstream in(ProfileIni());
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find("s3greto"), std::string::npos);
    EXPECT_STREQ(plugin::CatalogPassword(), "s3greto");
    CSorvexIEpluginCtrl ctrl;
    EXPECT_STREQ(ctrl.GetServerUser(), "mario");
    EXPECT_TRUE(ctrl.HasServerPassword());
    // A plain text where the sealed form belongs is never taken as the password.
    vortana::ProfileWriteString(ProfileIni().c_str(), "Catalogo", "ServerPassword", "s3greto");
    EXPECT_STREQ(plugin::CatalogPassword(), "");
}

TEST_F(Control, ChildrenAtTheirRectanglesAndCreatedOnce)
{
    CSorvexIEpluginCtrl ctrl;
    ctrl.CreateChildControls();
    struct Case {
        plugin::CHostedControl* w;
        int id;
        QRect rect;
    } cases[] = {
        {&ctrl.Viewer1(), 5001, QRect(10, 10, 100, 100)},   {&ctrl.Viewer2(), 5005, QRect(10, 10, 100, 100)},
        {&ctrl.Overview(), 5002, QRect(10, 210, 100, 100)}, {&ctrl.Catalog1(), 5003, QRect(0, 0, 3, 3)},
        {&ctrl.Catalog2(), 5006, QRect(0, 0, 3, 3)},        {&ctrl.MapControl(), 5004, QRect(0, 0, 100, 100)},
    };
    // The rectangles are those given at creation, before any size handler has laid the children
    // out.
    for (const Case& c : cases) {
        ASSERT_TRUE(c.w->HasWindow()) << c.id;
        EXPECT_EQ(c.w->GetDlgCtrlID(), c.id);
        EXPECT_EQ(c.w->GetSafeHwnd()->geometry(), c.rect) << c.id;
        EXPECT_EQ(c.w->GetSafeHwnd()->parentWidget(), &ctrl);
        // The control itself is never shown here, so isVisible would be false for any child.
        // Asking relative to the parent shows that the child itself is hidden.
        EXPECT_FALSE(c.w->GetSafeHwnd()->isVisibleTo(&ctrl)) << c.id;
    }
    // The overlay-data panel starts the map control's vector project.
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 get 14()", "5004 call 19(\"PROJECT_SETMODIFIED OFF\")",
                                                      "5004 call 21()", "5004 call 19(\"PROJECT_SETADVANCED ON\")",
                                                      "5003 call 13(\"0\")", "5006 call 13(\"0\")"}));
    ASSERT_TRUE(ctrl.GetOverlayData());
    // Both viewers come from one class, hence two objects under one name. Only 5001 is asked for
    // property 14, the speed test; the exact trace above would fail if 5005 were asked too.
    EXPECT_EQ(HostedStandIns::Created()["VORTANA3DVIEWER.Vortana3DViewerCtrl.1"], 2);

    // Cleared so that the empty trace below speaks for the second call alone. The creation count
    // is not reset by this and must stay at 2.
    plugin::ClearDispatchTrace();
    ctrl.CreateChildControls();
    EXPECT_TRUE(plugin::DispatchTrace().empty());
    EXPECT_EQ(HostedStandIns::Created()["VORTANA3DVIEWER.Vortana3DViewerCtrl.1"], 2);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Control, UnregisteredCatalogueAnswersNothing)
{
    // The second argument leaves the catalogue class unregistered, while the viewers still answer
    // a normal rate of 60.
    HostedStandIns::Register(60, false);
    CSorvexIEpluginCtrl ctrl;
    ctrl.CreateChildControls();
    ctrl.OnInitialUpdate();
    // Calls on a wrapper whose control could not be made must return FALSE, 0 or an empty string,
    // and the loops below check that they leave no trace line either.
    for (plugin::CPindra* p : {&ctrl.Catalog1(), &ctrl.Catalog2()}) {
        EXPECT_FALSE(p->HasWindow());
        EXPECT_EQ(p->ConnectToVelk("PINDRA1"), FALSE);
        EXPECT_EQ(p->ConnectToPellix("u", "dorev", "pw"), FALSE);
        EXPECT_EQ(p->GetServerType(), 0);
        EXPECT_STREQ(p->GetURL(), "");
        EXPECT_STREQ(p->GetLastError(), "");
    }
    for (const auto& e : plugin::DispatchTrace()) EXPECT_NE(e.childId, 5003);
    for (const auto& e : plugin::DispatchTrace()) EXPECT_NE(e.childId, 5006);
    // The other children still came up.
    EXPECT_TRUE(ctrl.Viewer1().HasWindow());
    EXPECT_TRUE(ctrl.MapControl().HasWindow());
}

TEST_F(Control, FailedSpeedTestWarnsOnceAndGivesTheLowestClass)
{
    HostedStandIns::Register(-1);
    CSorvexIEpluginCtrl ctrl;
    ctrl.CreateChildControls();
    // The second call must not repeat the speed test's warning: exactly one box is expected after
    // both.
    ctrl.CreateChildControls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, CSorvexIEpluginCtrl::kOpenGLWarning);
    // In the Windows message box style, 0xF0 masks the icon bits and 0x10 is the error icon. The
    // button bits are left out of the comparison.
    EXPECT_EQ(boxes[0].second & 0xF0, 0x10);
    EXPECT_EQ(ctrl.GetSpeedClassValue(), 3);
    EXPECT_STREQ(plugin::SpeedClassWord(ctrl.GetSpeedClassValue()), "Bassa");
}

TEST_F(Control, InitialUpdateSetsUpViewersOverviewTabsAndTimers)
{
    // Runs the whole start-up once per interface kind. The ini is deleted first, so the touch key
    // exists only in the second pass.
    for (bool touch : {false, true}) {
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
        if (touch) Profile("InterfaceTouch", "1");
        HostedStandIns::Register();
        CTickTimers timers;
        QWidget container;
        CSorvexIEpluginCtrl ctrl;
        // Set before the window is created, so that the timers started by the initial update land
        // in this object, where they can be inspected. It is declared before the control and
        // therefore outlives it.
        ctrl.SetTimers(&timers);
        ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 800, 600)));
        // Queued: nothing has run yet.
        EXPECT_EQ(ctrl.InitialUpdateCount(), 0);
        // Delivers the queued initial update; the trace is read only after this.
        QCoreApplication::processEvents();
        EXPECT_EQ(ctrl.InitialUpdateCount(), 1);

        std::vector<std::string> lines = TraceLines();
        auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
        EXPECT_TRUE(has("5003 call 13(\"PINDRA1\")"));
        EXPECT_TRUE(has("5006 call 13(\"PINDRA2\")"));
        // The viewers, then the overview, in this order.
        const std::vector<std::string> expected = {
            "5001 put 14(-98264)", "5001 put 41(1001)", "5005 put 14(-98264)", "5005 put 41(1002)",
            touch ? "5001 put 41(-999)" : "5001 put 41(999)",
            "5002 put 3(0)",       "5002 put 7(2500)", "5002 put 7(-98263)",  "5002 put 7(-98266)"};
        // Keeps just the trace lines that occur in the expected list, in the order they were
        // dispatched. Other calls may come in between, but a missing, repeated or swapped line
        // makes the comparison fail. One line depends on the interface: property 41 ends at 999,
        // or at -999 for touch.
        std::vector<std::string> ordered;
        for (const auto& l : lines)
            if (std::find(expected.begin(), expected.end(), l) != expected.end()) ordered.push_back(l);
        EXPECT_EQ(ordered, expected) << touch;

        ASSERT_TRUE(ctrl.TabStrip());
        EXPECT_EQ(ctrl.TabStrip()->GetItemCount(), 2);
        QString t0, t1;
        ctrl.TabStrip()->GetItemText(0, t0);
        ctrl.TabStrip()->GetItemText(1, t1);
        EXPECT_EQ(t0, "Viewer sinistra");
        EXPECT_EQ(t1, "Viewer destra");
        EXPECT_EQ(ctrl.TabStrip()->Layout().TooltipText(0), "Visualizzatore di sinistra");
        EXPECT_EQ(ctrl.TabStrip()->Layout().TooltipText(1), "Visualizzatore di destra");
        EXPECT_EQ(ctrl.TabStrip()->GetCurSel(), 0);

        EXPECT_TRUE(timers.IsRunning(995));
        EXPECT_EQ(timers.Period(995), 450);
        EXPECT_TRUE(timers.IsRunning(1401));
        EXPECT_EQ(timers.Period(1401), 1000);

        ASSERT_TRUE(ctrl.SplitterVertical() && ctrl.SplitterHorizontal());
        EXPECT_FALSE(ctrl.SplitterVertical()->IsHorizontal());
        EXPECT_TRUE(ctrl.SplitterHorizontal()->IsHorizontal());
        ASSERT_TRUE(ctrl.ParameterMenu());
        ASSERT_EQ(ctrl.ParameterMenu()->actions().size(), 3);
        const std::pair<int, const char*> items[] = {
            {32768, "Velocità di movimento"}, {32769, "Intensità della nebbia"}, {32770, "Luminosità della scena"}};
        for (int i = 0; i < 3; ++i) {
            QAction* a = ctrl.ParameterMenu()->actions()[i];
            // The command number travels in the action's data, so the entry can be identified
            // without relying on its translated text.
            EXPECT_EQ(a->data().toInt(), items[i].first);
            EXPECT_EQ(a->text(), QString::fromUtf8(items[i].second));
            EXPECT_FALSE(a->icon().isNull());
        }
        auto* b249 = qobject_cast<QToolButton*>(ctrl.GetDlgItem(249));
        ASSERT_TRUE(b249);
        EXPECT_TRUE(b249->isChecked());
        EXPECT_EQ(b249->toolTip(), QString::fromUtf8("Attiva/Disattiva la modalità a schermo pieno"));
        EXPECT_TRUE(ctrl.acceptDrops());

        // A second creation of the same window queues nothing more.
        ctrl.CreateControlWindow(&container, QRect(0, 0, 800, 600));
        QCoreApplication::processEvents();
        EXPECT_EQ(ctrl.InitialUpdateCount(), 1);
        // Detaches the control from the timers while both objects still exist; they are local to
        // this pass.
        ctrl.SetTimers(nullptr);
    }
}

TEST_F(Control, AboutBoxFliesToTheHandedOverViewpoint)
{
    CSorvexIEpluginCtrl ctrl;
    ctrl.CreateChildControls();
    plugin::ClearDispatchTrace();
    // -552 is the standard dispatch id of the about box, so this enters through the dispatch table
    // as a host would. With no viewpoint file present it succeeds without calling any child.
    ASSERT_EQ(ctrl.Dispatch().CallMethod(-552), S_OK);
    EXPECT_TRUE(plugin::DispatchTrace().empty());

    const CString path = ViewpointHandOverPath();
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_EQ(fs::path(static_cast<const char*>(path)), vortana::PrivateTempFolder() / "Vortana3DPlugin.v3d");
    // The temporary stream closes here, so the file is complete before the about box looks for it.
    // The overview is then called first, and the first viewer loads the file by its path.
    std::ofstream(static_cast<const char*>(path)) << "[FLY]\n";
    ctrl.AboutBox();
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5002 call 10(null)",
                                                      "5001 call 78(\"" + std::string(path) + "\", TRUE)"}));
}

TEST_F(Control, WrappersWithoutAControlAnswerEmptyAndPasswordsStayOutOfTheTrace)
{
    // Neither wrapper has a control behind it yet, so each call must give its empty answer without
    // dispatching.
    plugin::CVortana3DViewer viewer;
    plugin::CFotrix fotrix;
    EXPECT_EQ(viewer.GetProjectViewMode(), 0);
    EXPECT_EQ(viewer.ViewpointLoad("x", TRUE), FALSE);
    EXPECT_EQ(viewer.TinEvaluate(1, 2), 0.0);
    // Starts at 5 so that the check below can tell an output set to zero from one left untouched.
    // The same variable serves for both angles.
    double x = 5;
    EXPECT_EQ(viewer.FlyGetCameraAngles(&x, &x), FALSE);
    EXPECT_EQ(x, 0.0);
    EXPECT_STREQ(fotrix.QzLrequest("q"), "");
    EXPECT_TRUE(plugin::DispatchTrace().empty());

    QWidget parent;
    ASSERT_TRUE(fotrix.CreateControl(plugin::CFotrix::kProgId, "", 0, QRect(0, 0, 100, 100), &parent, 5004));
    EXPECT_STREQ(fotrix.QzLrequest("q"), "answer");
    fotrix.ServerParameters("http://h", 1, "L", "dorev", "segreta", 1, 60, "EPSG:32632");
    fotrix.SetServerPassword("segreta");
    // The password was passed once among several arguments and once as a property, and must be
    // missing from the traced arguments in both cases.
    for (const auto& e : plugin::DispatchTrace()) EXPECT_EQ(e.args.find("segreta"), std::string::npos) << e.Text();
    EXPECT_EQ(TraceLines().back(), "5004 put 9(***)");
    // The control itself still got the password.
    EXPECT_STREQ(CRecordingControl::Calls().back().args[0].strVal, "segreta");
}
