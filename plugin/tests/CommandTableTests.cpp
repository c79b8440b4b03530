// The command table of the main control: buttons and menu items reach their
// handlers, the interface menu's check marks, help, dropped viewpoint files
// and the call before closing.
#include <QAbstractButton>
#include <QDropEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QSlider>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "ControlFixture.h"
#include "DlgOverlayData.h"
#include "DlgSearch.h"
#include "DlgSettings.h"
#include "ExtMessageBox.h"
#include "PluginMessageBox.h"
#include "ExtFileDialog.h"
#include "FlightParameters.h"
#include "MessageBoxRules.h"
#include "MovieRecording.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "RecentSearches.h"
#include "StyleCombos.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

// Adds the clean-up these tests share. The runners, the chooser and the message box hook are set
// through free functions rather than on the control, so they would stay installed after the test
// that set them.
class Commands : public ControlFixture {
protected:
    void TearDown() override
    {
        // The lambdas installed by the tests capture locals by reference, and those locals are
        // gone once the test body has returned. The hooks are cleared before the base teardown, so
        // that nothing run there can call into them, and also after an ASSERT has left the body
        // early.
        SetSettingsDialogRunner(nullptr);
        SetMovieDialogRunner(nullptr);
        SetSaveViewChooser(nullptr);
        SetMessageBoxHook(nullptr);
        ControlFixture::TearDown();
        // The theme commands save the overlay project into the controls'
        // data folder, where every later control would load it again.
        std::error_code ec;
        // The overload with an error code does not throw, so a test that saved no project, and has
        // no such folder, still ends normally.
        fs::remove_all(vortana::DataFolder() / "Vortana3Dplugin" / "Vector", ec);
    }
    // TMPDIR wins over /tmp whenever it is set. The folder is shared by the tests, which is why
    // they remove old files before relying on their absence.
    fs::path Temp() const { return fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp"); }
};

TEST_F(Commands, ButtonsAndMenuItemsReachTheirHandlers)
{
    auto& c = Make();
    int settingsRuns = 0;
    // Returning Rejected at once keeps the modal dialog from blocking the test; the counter is
    // what proves that the button reached the dialog.
    SetSettingsDialogRunner([&](CDlgSettings&) {
        ++settingsRuns;
        return int(QDialog::Rejected);
    });
    auto* slider = qobject_cast<QSlider*>(c.GetDlgItem(209));
    ASSERT_TRUE(slider);

    // 213 by its button: the slider shows with timer 1001.
    auto* b213 = qobject_cast<QAbstractButton*>(c.GetDlgItem(213));
    ASSERT_TRUE(b213);
    b213->click();
    EXPECT_FALSE(slider->isHidden());
    EXPECT_TRUE(timers.IsRunning(1001));
    // Moves the fixture's timers forward by the full period of 1001, the 3000 ms checked further
    // down, so the slider hides without a real wait.
    timers.Advance(3000);
    EXPECT_TRUE(slider->isHidden());

    // 215: the settings dialog, by button.
    qobject_cast<QAbstractButton*>(c.GetDlgItem(215))->click();
    EXPECT_EQ(settingsRuns, 1);

    // Menu 261 through the parameter menu's actions: the slider's mode.
    ASSERT_TRUE(c.ParameterMenu());
    for (QAction* a : c.ParameterMenu()->actions()) {
        // Triggering the action follows the path of a user's click in the menu, and the action's
        // data holds the command id.
        a->trigger();
        const int id = a->data().toInt();
        // The ids are not in the order of the modes: 32768 gives 0, 32770 gives 1 and the
        // remaining one, 32769, gives 2.
        EXPECT_EQ(c.GetSliderMode(), id == 32768 ? 0 : id == 32770 ? 1 : 2) << id;
    }

    // The slider's own moves apply the position and restart its timer.
    c.OnCommand(32770);  // light
    ClearDispatchTrace();
    // The slider counts in hundredths: 37 goes out as 0.37. Both 5001 and 5005 must receive it, in
    // that order.
    slider->setValue(37);
    EXPECT_EQ(Lines(0, {13}), (std::vector<std::string>{"5001 put 13(0.37)", "5005 put 13(0.37)"}));
    // Moving the slider has to keep it on the screen for a whole new period, or it would vanish
    // under the user's hand.
    EXPECT_EQ(timers.Period(1001), 3000);

    // The empty handlers and the button without a handler call nothing.
    ClearDispatchTrace();
    // 15000 and 16000 are the two ends of the recent searches' range and 15017 lies inside it;
    // with no search stored for them they must be harmless, like 238.
    for (int id : {238, 15000, 15017, 16000}) c.OnCommand(id);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Commands, AboutPausesBothViewersAndFiresTheEvent)
{
    auto& c = Make();
    // A listener on the stack that counts the event. It overrides just the one method it needs
    // from the events interface.
    struct Sink : IVortana3DpluginEvents {
        int shown = 0;
        void ShowAbout() override { ++shown; }
    } sink;
    c.Advise(&sink);
    // The steady clock does not jump when the system time is changed, so the measured pause cannot
    // come out shorter than it was.
    const auto t0 = std::chrono::steady_clock::now();
    c.OnCommand(211);
    // Real time passes here, not the fixture's timers. Only a lower bound is checked, so a slow
    // machine cannot make the test fail.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(sink.shown, 1);
    // The whole trace is compared, so this also states that the command itself sends no 42(TRUE):
    // the viewers are still paused when OnCommand returns.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)"}));
    // The sink is a local while the control belongs to the fixture and outlives this body, so the
    // sink must be taken off before it is destroyed.
    c.Unadvise(&sink);
}

TEST_F(Commands, InterfaceCheckMarksFollowTheFlags)
{
    auto& c = Make();
    // The normal mark is the absence of both flags, while the other two marks are independent:
    // with editing and touch both on, both are checked and normal is not.
    struct {
        BOOL editing, touch;
        bool normal, edit, touchMark;
    } cases[] = {{FALSE, FALSE, true, false, false},
                 {TRUE, FALSE, false, true, false},
                 {FALSE, TRUE, false, false, true},
                 {TRUE, TRUE, false, true, true}};
    // The same control serves all the cases. Both flags are set in each round, so no case depends
    // on what the one before it left.
    for (const auto& t : cases) {
        c.SetEditingInterface(t.editing);
        c.SetTouchInterface(t.touch);
        EXPECT_EQ(c.IsCommandChecked(32771), t.normal);
        EXPECT_EQ(c.IsCommandChecked(32772), t.edit);
        EXPECT_EQ(c.IsCommandChecked(32780), t.touchMark);
    }
}

TEST_F(Commands, HelpOpensTheStoredDocumentWithTheOpener)
{
    auto& c = Make();
    const fs::path doc = Temp() / "guida.pdf";
    const fs::path seen = Temp() / "opened.txt";
    const fs::path opener = Temp() / "opener.sh";
    std::ofstream(doc) << "%PDF";
    // The opener is a script that writes the document it was given into the second path, which
    // lets the test see what would have been opened.
    WriteRecordingOpener(opener, seen);
    // A record left by an earlier run would satisfy the wait below even if the command had started
    // nothing.
    fs::remove(seen);
    WriteProfileString("Opener", opener.string().c_str());
    // The third argument is the help document's address; the others are just filler for this test.
    c.SetCatalogConnection("", 1, doc.string().c_str(), "", 1, 60, "");
    c.OnCommand(216);
    // The opener runs outside the control, so its record may appear after OnCommand has returned
    // and has to be waited for.
    EXPECT_EQ(WaitForOpenerRecord(seen), doc.string());

    // Without an address, or with one that does not open, the button says
    // which setting gives it (an information, then a warning) and starts
    // nothing.
    std::vector<std::pair<std::string, int>> shown;
    // Answers the box at once and keeps its text and style. The style carries the icon, which is
    // how an information is told from a warning.
    SetMessageBoxHook([&](const CString& text, const CString&, int style) {
        shown.emplace_back(text.c_str(), style);
        return IDOK;
    });
    const struct {
        std::string address;
        // An address of blanks counts as no address and gets the information. A path to a file
        // that does not exist is an address that fails, and gets the warning.
        int icon;
    } cases[] = {{"", MB_ICONINFORMATION}, {"  ", MB_ICONINFORMATION}, {(Temp() / "manca.pdf").string(), MB_ICONWARNING}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.address);
        shown.clear();
        // The successful opening above left its record here; without this removal the check that
        // nothing was started would fail in the first round.
        fs::remove(seen);
        c.SetCatalogConnection("", 1, k.address.c_str(), "", 1, 60, "");
        c.OnCommand(216);
        // Fatal on purpose: the lines below read the first element, which must exist. It also
        // rules out a second box for the same click.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].first.find("HelpURL"), std::string::npos) << shown[0].first;
        EXPECT_NE(shown[0].first.find("Vortana3D.ini"), std::string::npos) << shown[0].first;
        // The style may also hold button flags, so the icon bits are masked out before the
        // comparison.
        EXPECT_EQ(shown[0].second & MB_ICONMASK, k.icon);
        EXPECT_FALSE(fs::exists(seen));
    }
    SetMessageBoxHook(nullptr);
}

TEST_F(Commands, OnlyAFirstDroppedViewpointFileFlies)
{
    auto& c = Make();
    const fs::path dir = Temp() / "drops";
    fs::remove_all(dir);
    // A folder whose name ends like a viewpoint file, to show that the extension alone is not
    // enough.
    fs::create_directories(dir / "folder.v3d");
    // The upper case extension of the first file checks that the match ignores case.
    for (const char* name : {"a.V3D", "b.v3d", "c.txt"}) std::ofstream(dir / name) << "[FLY]\n";
    // Runs one drop from an empty trace and returns just the 78 calls of viewer 5001, so an empty
    // result means that no flight was started.
    auto drop = [&](std::vector<std::string> names) {
        ClearDispatchTrace();
        std::vector<CString> files;
        for (const auto& n : names) files.emplace_back((dir / n).string().c_str());
        c.OnDropFiles(files);
        return Lines(5001, {78});
    };
    // The second file is ignored, whatever it is: two files dropped, one flight, to the first.
    EXPECT_EQ(drop({"a.V3D", "c.txt"}),
              (std::vector<std::string>{"5001 call 78(\"" + (dir / "a.V3D").string() + "\", TRUE)"}));
    EXPECT_EQ(drop({"b.v3d"}).size(), 1u);
    // Only the first place counts. The list is not searched for a usable file, so b.v3d in second
    // place does not fly.
    EXPECT_TRUE(drop({"c.txt", "b.v3d"}).empty());
    EXPECT_TRUE(drop({"folder.v3d"}).empty());
    EXPECT_TRUE(drop({"missing.v3d"}).empty());
    // An empty list must be handled before its first element is read.
    EXPECT_TRUE(drop({}).empty());
    fs::remove_all(dir);
}

TEST_F(Commands, CloseWithoutThePanelDoesNothingAndTimerEnabledIsTheMainViewers)
{
    auto& c = Make();
    // The fixture's control has no panel open at this point, and the call must then send nothing
    // to any control.
    c.ElabBeforeClose();
    EXPECT_TRUE(Lines().empty());
    c.SetTimerEnabled(TRUE);
    // The full trace holds a single line for 5001, so the second viewer, 5005, is not touched by
    // this property.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"5001 put 42(TRUE)"}));
}

TEST_F(Commands, QtDropEventsReachTheDropHandler)
{
    auto& c = Make();
    const fs::path file = Temp() / "vista.v3d";
    std::ofstream(file) << "[FLY]\n";
    // The event keeps a pointer to this object and does not own it, so the data is declared first
    // and outlives the event.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    // The event is built by hand and delivered through QObject, where event() is public; in
    // QWidget it is protected. The call is virtual, so it still runs the widget's own handling.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Qt offers drops only to widgets that accept them. As the event is delivered directly below,
    // this property would otherwise go unchecked.
    ASSERT_TRUE(c.acceptDrops());
    // Straight to the widget: without a drag in progress the application
    // object drops the event.
    static_cast<QObject*>(&c)->event(&drop);
    // The order matters here: 63 has to reach the viewer before the flight to the dropped file.
    EXPECT_EQ(Lines(5001, {63, 78}), (std::vector<std::string>{"5001 call 63()", "5001 call 78(\"" + file.string() +
                                                                   "\", TRUE)"}));
    fs::remove(file);
}

TEST(CommandTable, EveryCommandReachesItsHandler)
{
    // An empty name means that the id is known but has nothing to run, which differs from a null
    // result, given for ids outside the table. 15500 checks the inside of the range from 15000 to
    // 16000.
    const std::pair<int, const char*> table[] = {
        {308, "OnSetStartView"},     {215, "OnGeneralSettings"},   {213, "OnParameterSlider"},
        {214, "OnSaveView"},         {236, "OnMovie"},             {211, "OnAbout"},
        {216, "OnHelp"},             {217, "OnSearch"},            {258, "OnAdvancedSearch"},
        {32768, "OnSliderModeCommand"}, {32770, "OnSliderModeCommand"}, {32769, "OnSliderModeCommand"},
        {220, "OnIdentifyCoordinates"}, {221, "OnInsertPoi"},      {208, "SetSearchModeAll"},
        {212, "SetSearchModePlaces"}, {222, "SetSearchModePoi"},   {259, "SetCompletionAnywhere"},
        {223, "OnVectorPanel"},      {238, ""},                    {257, "OnDoubleViewer"},
        {15000, ""},                 {15500, ""},                  {16000, ""},
        {228, "OnRefreshCatalogView"}, {229, "OnVectorSettings"}, {226, "OnSelectAllThemes"},   {227, "OnSelectNoThemes"},
        {224, "OnExpandThemes"},     {225, "OnCollapseThemes"},    {32771, "OnInterfaceNormal"},
        {32772, "OnInterfaceEditing"}, {32780, "OnInterfaceTouch"}, {230, "OnEditing3D"},
        {232, "OnEditArcs"},         {231, "OnEditPoints"},        {233, "OnEditPolygons"},
        {235, "OnClearFeatures"},    {234, "OnSaveFeatures"},      {32773, "OnEditColorAndDescription"},
        {32774, "OnNewLegend"},      {32775, "OnThemeLabels"},     {32776, "OnThemeLinks"},
        {32781, "OnSaveLegend"},     {32782, "OnLoadLegend"},      {32777, "OnLayerProperties"},
        {249, "OnFullScreen"},       {237, "OnFlyTool"},           {239, "OnMoveTool"},
        {240, "OnIdentifyTool"},     {241, "OnZoomInTool"},        {242, "OnZoomOutTool"},
        {243, "OnAdvancedTools"},    {244, "OnMeasureDistance"},   {245, "OnMeasureArea"},
        {246, "OnPoiTool"},          {247, "OnDrawLines"},         {248, "OnWhiteboard"},
        {250, "OnDeleteLastDrawing"}, {251, "OnDeleteAllDrawings"}, {252, "OnSaveScenario"},
        {256, "OnLoadScenario"},     {253, "OnEraseMode"},         {254, "OnTransparentMode"},
        {255, "OnAnnotationMode"},   {281, "OnLineStyleChanged"},
    };
    for (const auto& [id, handler] : table) {
        const char* got = CSorvexIEpluginCtrl::CommandHandler(id);
        // The missing id is reported by number and stops the test there, before the name is
        // compared.
        ASSERT_NE(got, nullptr) << id;
        EXPECT_STREQ(got, handler) << id;
    }
    // The colour button and ids outside the table.
    for (int id : {280, 219, 14999, 16001, 0}) EXPECT_EQ(CSorvexIEpluginCtrl::CommandHandler(id), nullptr) << id;
    EXPECT_STREQ(CSorvexIEpluginCtrl::CommandHandler(228), "OnRefreshCatalogView");
}

// Every command id of the table, each on a control of its own, through
// OnCommand: what the handler leaves behind shows that it ran. Modal dialogs
// are answered through the hooks (nothing chosen), the theme commands act on
// a theme of the control's own overlay panel.
TEST_F(Commands, EveryIdOfTheTableRunsItsHandlerThroughOnCommand)
{
    // The process id keeps test runs going on at the same time out of each other's files. As ids
    // are reused, a leftover folder of the same name is removed first.
    const fs::path dir = Temp() / ("command_table_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "vector");
    // The overlay project loaded for each row. Its title, Fiumi, is the name that chooseTheme
    // picks later; the shapefile's path leads nowhere, since the rows need the theme and not its
    // shapes.
    std::ofstream(dir / "vector" / "FIUMI.lay") << "[Layer]\nPath=/nowhere/fiumi.shp\nFeatureType=2\nTitle=Fiumi\n";

    // What the hooks were asked, by dialog.
    std::map<std::string, int> asked;
    std::vector<std::string> boxes;
    // The comma operator counts the call first and then yields Rejected as the result, so the
    // command goes on as if the user had cancelled.
    SetSettingsDialogRunner([&](CDlgSettings&) { return ++asked["settings"], int(QDialog::Rejected); });
    SetMovieDialogRunner([&](CDlgMovie&) { return ++asked["movie"], int(QDialog::Rejected); });
    SetSaveViewChooser([&](const CString&, CString& chosen) {
        ++asked["view"];
        // The name is given with another extension on purpose: the row of 214 expects vista.txt to
        // be saved as vista.bmp.
        chosen = (dir / "vista.txt").c_str();
        return true;
    });
    // Answers yes to any question, so no command stops at a box, and keeps the text. A box that a
    // row does not expect fails the test at the end of that row.
    SetMessageBoxHook([&](const CString& text, const CString&, int) {
        boxes.emplace_back(text.c_str());
        return IDYES;
    });
    // Declared outside the rows because one step registers it and another removes it, so it has to
    // live through both.
    struct AboutSink : IVortana3DpluginEvents {
        int shown = 0;
        void ShowAbout() override { ++shown; }
    } about;

    // Looks the button up through the fixture's current control at the time of the call, so one
    // lambda serves all the rows although each has a new control. A missing button counts as not
    // checked.
    auto checked = [this](int id) {
        auto* b = qobject_cast<QAbstractButton*>(ctrl->GetDlgItem(id));
        return b && b->isChecked();
    };
    auto shown = [this](int id) {
        QWidget* w = ctrl->GetDlgItem(id);
        // isHidden tells whether the widget itself was hidden; isVisible would also be false when
        // its parent window is not on the screen.
        return w && !w->isHidden();
    };
    // Looks for the exact line anywhere in the trace. Rows that care about order or about extra
    // calls compare the lists instead.
    auto has = [](const std::string& line) {
        const auto lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The default of -7 is a value that no row expects, so a key that was never written cannot
    // pass for a stored 0.
    auto profile = [](const char* key) { return GetProfileInt(key, -7); };
    // Both viewers told the interaction code of a tool.
    auto tool = [&](long code) {
        // For code 6 this asks for the lines "5001 put 41(6)" and "5005 put 41(6)"; one viewer
        // alone is not enough.
        const std::string value = std::to_string(code) + ")";
        return has("5001 put 41(" + value) && has("5005 put 41(" + value);
    };
    // A theme of the overlay panel chosen through its catalogue menu.
    auto chooseTheme = [](CSorvexIEpluginCtrl& c) {
        // The menu closes with nothing picked, which leaves the theme chosen and ready for the
        // command under test.
        c.SetPopupMenuRunner([](QMenu&, int) { return 0; });
        c.OnCatalogThemePopup("Fiumi");
        // An ASSERT leaves only this lambda. The main loop checks for a fatal failure afterwards
        // and ends the test.
        ASSERT_STREQ(c.GetChosenTheme(), "Fiumi");
    };

    using Step = std::function<void(CSorvexIEpluginCtrl&)>;
    const Step none = [](CSorvexIEpluginCtrl&) {};
    // Shared by the two steps of row 281: the first reads the width from the combo, the second
    // expects the control to have it.
    int lineWidth = 0;
    std::string helpSeen;
    // One command with its preparation and its checks. The trace and the counts are cleared
    // between the first step and the command, so the second step sees only what the command did.
    struct Row {
        int id;
        Step before;
        Step after;
    };
    const Row rows[] = {
        {308,
         [&](CSorvexIEpluginCtrl& c) {
             std::ofstream(dir / "progetto.v3d") << "[FLY]\nAirplanePositionX=0\n";
             c.SetLocalProjectFile((dir / "progetto.v3d").c_str());
             // The position the viewer will report. The command must fetch it: 1234.5 replaces the
             // 0 in the project file, written with eight decimals, and also becomes the first
             // value of the start attitude.
             ViewerAnswers::Get().airplane[0] = 1234.5;
         },
         [&](CSorvexIEpluginCtrl& c) {
             std::stringstream text;
             text << std::ifstream(dir / "progetto.v3d").rdbuf();
             EXPECT_NE(text.str().find("AirplanePositionX=1234.50000000"), std::string::npos) << text.str();
             EXPECT_EQ(c.GetStartAttitude()[0], 1234.5);
         }},
        {215, none, [&](CSorvexIEpluginCtrl&) { EXPECT_EQ(asked["settings"], 1); }},
        {213, none,
         [&](CSorvexIEpluginCtrl&) {
             EXPECT_TRUE(shown(209));
             EXPECT_TRUE(timers.IsRunning(1001));
         }},
        {214, none,
         [&](CSorvexIEpluginCtrl&) {
             EXPECT_EQ(asked["view"], 1);
             const std::string bmp = (dir / "vista.bmp").string();
             EXPECT_EQ(std::string(GetProfileString("LastSavedFoto", "").c_str()), bmp);
             EXPECT_EQ(Lines(5001, {75}), std::vector<std::string>{"5001 call 75(\"" + bmp + "\")"});
             // The stand-in viewer saves nothing: the user is told.
             EXPECT_EQ(boxes, std::vector<std::string>{"Errore nel salvataggio della vista 3D sul file..."});
             // This box is expected. It is removed because the main loop fails on any box still in
             // the list.
             boxes.clear();
         }},
        {236, none,
         [&](CSorvexIEpluginCtrl&) {
             EXPECT_EQ(asked["movie"], 1);
             // Both viewers are stopped for the dialog, but only 5001 is started again afterwards.
             EXPECT_EQ(Lines(0, {42}), (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)",
                                                                  "5001 put 42(TRUE)"}));
         }},
        {211, [&](CSorvexIEpluginCtrl& c) { c.Advise(&about); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(about.shown, 1);
             // The sink is shared while the control lasts for one row, so it is taken off and its
             // count reset.
             c.Unadvise(&about);
             about.shown = 0;
         }},
        {216,
         [&](CSorvexIEpluginCtrl& c) {
             std::ofstream(dir / "guida.pdf") << "%PDF";
             WriteRecordingOpener(dir / "opener.sh", dir / "opened.txt");
             WriteProfileString("Opener", (dir / "opener.sh").c_str());
             c.SetCatalogConnection("", 1, (dir / "guida.pdf").c_str(), "", 1, 60, "");
         },
         [&](CSorvexIEpluginCtrl&) {
             helpSeen = WaitForOpenerRecord(dir / "opened.txt");
             EXPECT_EQ(helpSeen, (dir / "guida.pdf").string());
         }},
        {217,
         [&](CSorvexIEpluginCtrl& c) {
             CViewpoint v;
             v.name = "Duomo";
             v.FlyX = 10;
             c.SetPendingSearchResult(&v);
         },
         [&](CSorvexIEpluginCtrl& c) {
             // The pending result is used up by the search, so a second click would not fly to it
             // again.
             EXPECT_EQ(c.GetPendingSearchResult(), nullptr);
             const auto flights = Lines(5001, {78});
             ASSERT_EQ(flights.size(), 1u);
             // The text before the last argument is not checked here; ", TRUE)" is exactly seven
             // characters long.
             EXPECT_EQ(flights[0].substr(flights[0].size() - 7), ", TRUE)");
         }},
        {258,
         [&](CSorvexIEpluginCtrl& c) {
             // This runner belongs to the control, unlike the settings and movie ones, so it is
             // set on the row's own control.
             c.SetSearchDialogRunner([&](CDlgSearch&) { return ++asked["search"], int(QDialog::Rejected); });
         },
         [&](CSorvexIEpluginCtrl&) {
             EXPECT_EQ(asked["search"], 1);
             // A cancelled dialog must not move the viewer.
             EXPECT_TRUE(Lines(5001, {78}).empty());
         }},
        {220, [](CSorvexIEpluginCtrl& c) { c.OnInsertPoi(); },
         [&](CSorvexIEpluginCtrl& c) {
             // The preparation selected the insertion of points, so 0 here is a real change back
             // and not the initial value. The two buttons exclude each other.
             EXPECT_EQ(c.GetClickMode(), 0);
             EXPECT_TRUE(checked(220) && !checked(221));
         }},
        {221, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetClickMode(), 1);
             EXPECT_TRUE(checked(221) && !checked(220));
         }},
        {208, [](CSorvexIEpluginCtrl& c) { c.OnSearchModePoi(); },
         [&](CSorvexIEpluginCtrl& c) {
             // The preparation chose another mode, so 0 comes from the command. The mode is also
             // stored in the profile, as in the next two rows.
             EXPECT_EQ(c.GetSearchMode(), 0);
             EXPECT_TRUE(checked(208) && !checked(222));
             EXPECT_EQ(profile("ModalitaCerca"), 0);
         }},
        {212, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetSearchMode(), 1);
             EXPECT_TRUE(checked(212));
             EXPECT_EQ(profile("ModalitaCerca"), 1);
         }},
        {222, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetSearchMode(), 2);
             EXPECT_TRUE(checked(222));
             EXPECT_EQ(profile("ModalitaCerca"), 2);
         }},
        {259, [](CSorvexIEpluginCtrl& c) { ASSERT_EQ(c.GetCompletionAtStart(), 1); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetCompletionAtStart(), 0);
             EXPECT_EQ(profile("CompletionInizio"), 0);
         }},
        {223, [](CSorvexIEpluginCtrl& c) { ASSERT_FALSE(c.IsVectorOpen()); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.IsVectorOpen());
             EXPECT_EQ(profile("VectorOpen"), 1);
         }},
        {257, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.IsSideBySide());
             EXPECT_TRUE(has("5005 put 42(TRUE)"));
         }},
        {229, none,
         [&](CSorvexIEpluginCtrl& c) {
             // Its closing click reaches the viewer's site and identifies
             // nothing: the user's next identify is not swallowed.
             EXPECT_FALSE(c.IsIgnoringNextIdentify());
             EXPECT_TRUE(timers.IsRunning(1006));
             EXPECT_EQ(timers.Period(1006), 100);
         }},
        // The refresh button reads the shown catalogue's ticks and drapes
        // the first viewer, clearing the second one's drape.
        {228, none,
         [&](CSorvexIEpluginCtrl&) {
             EXPECT_TRUE(has("5003 get 3()"));
             EXPECT_TRUE(has("5005 call 136(\"\", 0, \"\", \"\", ***, 0, 0, \"\")"));
         }},
        {226, none, [](CSorvexIEpluginCtrl&) { EXPECT_EQ(Lines(5003), std::vector<std::string>{"5003 call 6()"}); }},
        {227, none, [](CSorvexIEpluginCtrl&) { EXPECT_EQ(Lines(5003), std::vector<std::string>{"5003 call 7()"}); }},
        {224, none, [](CSorvexIEpluginCtrl&) { EXPECT_EQ(Lines(5003), std::vector<std::string>{"5003 call 8()"}); }},
        {225, none, [](CSorvexIEpluginCtrl&) { EXPECT_EQ(Lines(5003), std::vector<std::string>{"5003 call 9()"}); }},
        {32771, [](CSorvexIEpluginCtrl& c) { c.SetEditingInterface(TRUE); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_FALSE(c.IsEditingInterface() || c.IsTouchInterface());
             EXPECT_EQ(profile("InterfaceEditing"), 0);
             EXPECT_TRUE(c.IsCommandChecked(32771));
         }},
        {32772, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.IsEditingInterface());
             EXPECT_EQ(profile("InterfaceEditing"), 1);
         }},
        {32780, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.IsTouchInterface());
             EXPECT_EQ(profile("InterfaceTouch"), 1);
             EXPECT_TRUE(has("5001 put 41(-999)"));
         }},
        {230, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetClickMode(), 2);
             EXPECT_TRUE(checked(230));
             EXPECT_TRUE(has("5001 put 60(-2)") && has("5005 put 60(-2)"));
         }},
        {232, [](CSorvexIEpluginCtrl& c) { c.OnEditing3D(); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetEditKind(), 1);
             EXPECT_TRUE(checked(232));
         }},
        {231,
         [](CSorvexIEpluginCtrl& c) {
             c.OnEditing3D();
             c.OnEditArcs();
         },
         [&](CSorvexIEpluginCtrl& c) {
             // The preparation moved the kind to 1 with the arcs, so the return to 0 is visible,
             // together with the check mark moving over.
             EXPECT_EQ(c.GetEditKind(), 0);
             EXPECT_TRUE(checked(231) && !checked(232));
         }},
        {233, [](CSorvexIEpluginCtrl& c) { c.OnEditing3D(); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetEditKind(), 2);
             EXPECT_TRUE(checked(233));
         }},
        {235,
         [](CSorvexIEpluginCtrl& c) {
             c.OnEditing3D();
             // Gives the command a vertex to remove; with an empty list the check below would pass
             // without it.
             c.AppendVertex(1, 2, 3, 0);
         },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.VertexX().empty());
             EXPECT_TRUE(has("5002 call 19(\"$$$OVERVIEW_DIGRES$$$\")"));
         }},
        {234,
         [&](CSorvexIEpluginCtrl& c) {
             // Returning false cancels the dialog, so nothing is written and the count alone shows
             // that the command got that far.
             c.m_saveShapefileDialog = [&](CString&, int&, int&) { return ++asked["shapefile"], false; };
         },
         [&](CSorvexIEpluginCtrl&) { EXPECT_EQ(asked["shapefile"], 1); }},
        {32773, none,
         [](CSorvexIEpluginCtrl&) { EXPECT_EQ(Lines(5003), std::vector<std::string>{"5003 call 15()"}); }},
        {32774, chooseTheme,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(asked["legend"], 1);
             // The chosen theme is released even though the dialog was cancelled, so a later
             // command cannot act on it by mistake. The other theme rows check the same.
             EXPECT_STREQ(c.GetChosenTheme(), "");
         }},
        {32775, chooseTheme,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(asked["labels"], 1);
             // The timer runs although the label dialog was cancelled.
             EXPECT_TRUE(timers.IsRunning(1101));
             EXPECT_STREQ(c.GetChosenTheme(), "");
         }},
        {32776, chooseTheme,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(asked["links"], 1);
             EXPECT_STREQ(c.GetChosenTheme(), "");
         }},
        {32781, chooseTheme,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(asked["save legend"], 1);
             EXPECT_STREQ(c.GetChosenTheme(), "");
         }},
        {32782, chooseTheme,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(asked["load legend"], 1);
             EXPECT_STREQ(c.GetChosenTheme(), "");
         }},
        {32777, chooseTheme,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(asked["properties"], 1);
             // The one overlay dialog that is confirmed: the title and description it filled in
             // are passed on to 5003 along with the theme's name.
             EXPECT_TRUE(has("5003 call 14(\"Fiumi\", \"Titolo\", \"Descrizione\")"));
             EXPECT_STREQ(c.GetChosenTheme(), "");
         }},
        {249, [](CSorvexIEpluginCtrl& c) { ASSERT_TRUE(c.IsConsoleShown()); },
         [](CSorvexIEpluginCtrl& c) { EXPECT_FALSE(c.IsConsoleShown()); }},
        {237, none, [&](CSorvexIEpluginCtrl&) { EXPECT_TRUE(tool(1) && checked(237)); }},
        {239, none, [&](CSorvexIEpluginCtrl&) { EXPECT_TRUE(tool(3) && checked(239)); }},
        {240, none, [&](CSorvexIEpluginCtrl&) { EXPECT_TRUE(tool(2) && checked(240)); }},
        {241, none, [&](CSorvexIEpluginCtrl&) { EXPECT_TRUE(tool(4) && checked(241)); }},
        {242, none, [&](CSorvexIEpluginCtrl&) { EXPECT_TRUE(tool(5) && checked(242)); }},
        {243, none,
         [&](CSorvexIEpluginCtrl& c) {
             // Opening the advanced tools also selects the distance tool, hence two buttons
             // checked and drawing tool 1, as with command 244.
             EXPECT_TRUE(tool(6) && checked(243) && checked(244));
             EXPECT_EQ(c.GetDrawingTool(), 1);
         }},
        {244, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(tool(6) && checked(244));
             EXPECT_EQ(c.GetDrawingTool(), 1);
             // Measuring a distance uses the same kind as editing arcs, 1, and measuring an area
             // the same as editing polygons, 2.
             EXPECT_EQ(c.GetEditKind(), 1);
         }},
        {245, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(tool(6) && checked(245));
             EXPECT_EQ(c.GetDrawingTool(), 2);
             EXPECT_EQ(c.GetEditKind(), 2);
         }},
        {246, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(tool(6) && checked(246));
             EXPECT_EQ(c.GetDrawingTool(), 3);
             // The same click mode that command 221 sets.
             EXPECT_EQ(c.GetClickMode(), 1);
         }},
        {247, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(tool(7) && checked(247));
             EXPECT_EQ(c.GetDrawingTool(), 4);
         }},
        {248, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.Whiteboard());
             EXPECT_EQ(c.GetDrawingTool(), 5);
             EXPECT_TRUE(has("5002 put 7(-98268)"));
         }},
        {250, [](CSorvexIEpluginCtrl& c) { c.OnDrawLines(); },
         [](CSorvexIEpluginCtrl&) {
             // The full trace is compared: one read from each viewer and, with what they answer
             // here, no further call.
             EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 get 4()", "5005 get 4()"}));
         }},
        {251, [](CSorvexIEpluginCtrl& c) { c.OnDrawLines(); },
         [](CSorvexIEpluginCtrl&) {
             EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 get 3()", "5005 get 3()"}));
         }},
        {252,
         [&](CSorvexIEpluginCtrl& c) {
             // The flag tells loading from saving and becomes part of the counted name. The check
             // compares the whole map, so the wrong dialog, or a second one, fails.
             c.m_scenarioFileDialog = [&](bool open, const CString&, CString&) {
                 return ++asked[open ? "open scenario" : "save scenario"], false;
             };
         },
         [&](CSorvexIEpluginCtrl&) { EXPECT_EQ(asked, (std::map<std::string, int>{{"save scenario", 1}})); }},
        {256,
         [&](CSorvexIEpluginCtrl& c) {
             c.m_scenarioFileDialog = [&](bool open, const CString&, CString&) {
                 return ++asked[open ? "open scenario" : "save scenario"], false;
             };
         },
         [&](CSorvexIEpluginCtrl&) { EXPECT_EQ(asked, (std::map<std::string, int>{{"open scenario", 1}})); }},
        {253, [](CSorvexIEpluginCtrl& c) { c.OnWhiteboard(); },
         [&](CSorvexIEpluginCtrl& c) {
             // The drawing tools are opened first through the whiteboard, as in the next two rows,
             // so the pen mode is changed with a tool active.
             EXPECT_EQ(c.GetPenColor(), 0xFFFFFFFFu);
             EXPECT_TRUE(checked(253));
         }},
        {254, [](CSorvexIEpluginCtrl& c) { c.OnWhiteboard(); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.IsPenTransparent());
             EXPECT_TRUE(checked(254));
         }},
        {255, [](CSorvexIEpluginCtrl& c) { c.OnWhiteboard(); },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_TRUE(c.IsPenAnnotation());
             EXPECT_TRUE(checked(255));
         }},
        {281,
         [&](CSorvexIEpluginCtrl& c) {
             c.OnDrawLines();
             auto* combo = dynamic_cast<CStileLineaSempliceCtrl*>(c.GetDlgItem(281));
             ASSERT_TRUE(combo);
             // Index 3, selected next, has to exist.
             ASSERT_GT(combo->count(), 3);
             combo->setCurrentIndex(3);
             int style = 0;
             ASSERT_TRUE(combo->GetSelectedStyle(&lineWidth, &style));
             // Selecting an entry in the combo does not apply it by itself. The widths must still
             // differ here, or the check after the command would prove nothing.
             ASSERT_NE(lineWidth, c.GetLineWidth());
         },
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetLineWidth(), lineWidth);
             // The viewer gets twice the control's width: a width of 3 would be sent as 6.
             EXPECT_TRUE(has("5001 put 4(" + std::to_string(2 * lineWidth) + ")"));
         }},
        {32768, [](CSorvexIEpluginCtrl& c) { c.SetSliderMode(2); },
         [&](CSorvexIEpluginCtrl& c) {
             // Mode 2 was set beforehand, so 0 is the command's doing.
             EXPECT_EQ(c.GetSliderMode(), 0);
             EXPECT_TRUE(shown(209));
         }},
        {32770, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetSliderMode(), 1);
             EXPECT_TRUE(shown(209));
         }},
        {32769, none,
         [&](CSorvexIEpluginCtrl& c) {
             EXPECT_EQ(c.GetSliderMode(), 2);
             EXPECT_TRUE(shown(209));
         }},
    };

    // The table of the control holds these ids and no other (the recent
    // searches' range aside).
    std::set<int> tested;
    for (const Row& r : rows) tested.insert(r.id);
    std::set<int> table;
    // Tries the nonzero 16-bit ids. The range from 15000 to 16000 is left out because it stands
    // for a variable list and not for single commands.
    for (int id = 1; id < 65536; ++id)
        if (CSorvexIEpluginCtrl::CommandHandler(id) && (id < 15000 || id > 16000)) table.insert(id);
    // Its handler name is empty but not null, so the scan has collected it.
    table.erase(238);  // the empty handler, below
    // Equality works both ways: a command added to the control without a row here fails, and so
    // does a row whose command is gone.
    EXPECT_EQ(tested, table);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        // A new control for each row, so modes, tools and check marks set by one command do not
        // reach the next.
        auto& c = Make();
        ASSERT_TRUE(c.GetOverlayData());
        // Must come before the row's preparation, which for the theme commands chooses a theme of
        // this project.
        c.GetOverlayData()->LoadProject((dir / "vector").c_str());
        COverlayDialogs dialogs;
        // These dialogs count the call and cancel, apart from the properties one, which confirms
        // with fixed texts.
        dialogs.legend = [&](CThemeLegend&, const std::vector<CString>&) { return ++asked["legend"], false; };
        dialogs.labels = [&](const std::vector<CString>&, OverlayLabelChoice&) { return ++asked["labels"], false; };
        dialogs.identify = [&](const std::vector<CString>&, OverlayIdentifyChoice&) { return ++asked["links"], false; };
        dialogs.properties = [&](CString& title, CString& description) {
            ++asked["properties"];
            title = "Titolo";
            description = "Descrizione";
            return true;
        };
        c.GetOverlayData()->SetDialogs(dialogs);
        c.SetFileDialogRunner([&](CExtFileDialog& d) {
            // Saving and loading a legend share this runner; the dialog's accept mode tells which
            // command opened it.
            ++asked[d.acceptMode() == QFileDialog::AcceptSave ? "save legend" : "load legend"];
            return false;
        });
        r.before(c);
        // An ASSERT inside a step returns from that step alone, so the failure is looked for here.
        // One raised in a checking step ends the test at this point of the next row.
        if (HasFatalFailure()) return;
        // Drops the calls, questions and boxes caused by building the control and by the
        // preparation, so they cannot be taken for the command's own.
        ClearDispatchTrace();
        asked.clear();
        boxes.clear();
        c.OnCommand(r.id);
        r.after(c);
        // The text after << is evaluated only when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }

    // The empty handlers: nothing sent, nothing asked.
    for (int id : {238, 15000, 15500, 16000}) {
        SCOPED_TRACE(id);
        auto& c = Make();
        // Building the control may leave lines in the trace, and here the trace must be entirely
        // empty after the command.
        ClearDispatchTrace();
        asked.clear();
        c.OnCommand(id);
        EXPECT_TRUE(TraceLines().empty());
        EXPECT_TRUE(asked.empty());
    }
    fs::remove_all(dir);
}

}  // namespace
