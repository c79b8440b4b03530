// The viewers' events in the main control: the swallowed first click, the
// click modes, identify replies (document links, attribute and coordinate
// balloons), points of interest, the end of a flight and the movie time.
#include <gtest/gtest.h>

#include <QLabel>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "AdoConnection.h"
#include "ControlRegistry.h"
#include "DataFiles.h"
#include "FormControl.h"
#include "HandOverFile.h"
#include "Home.h"
#include "KeyState.h"
#include "PluginMessageBox.h"
#include "PluginTestSupport.h"
#include "PrivateProfile.h"
#include "SorvexIEpluginCtrl.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;

namespace {

fs::path ProfileIni() { return vortana::ProfileFolder() / "Vortana3Dplugin.INI"; }

// Reports CTRL as the one key held down. It is a plain function so that its address can be handed
// to SetFormKeyStateProvider().
bool ControlHeld(int key) { return key == VK_CONTROL; }

// The map control answers every identify request with `reply`.
void MapControlAnswers(const std::string& reply)
{
    // The factory keeps its own copy of the reply, since it runs later, when the child controls
    // are created. A test must therefore call this before Make(); a control that already exists
    // keeps its old map control.
    vortana::com::RegisterControlClass({"FOTRIX.FotrixCtrl.1", "{DDC99FC7-5ABA-425E-A0DB-C52AD51D7CCA}", [reply] {
                                            return std::unique_ptr<IDispatch>(
                                                new CRecordingControl({{20, COleVariant(reply.c_str())}}));
                                        }});
}

std::vector<DispArg> CoordArgs(double x, double y, double z)
{
    // Builds the arguments of event 7, a click on the terrain: a text first, then x, y and z.
    return {DispArg(COleVariant("M")), DispArg(COleVariant(x)), DispArg(COleVariant(y)), DispArg(COleVariant(z))};
}

std::vector<DispArg> ObjectArgs(long type, const char* key)
{
    // Builds the arguments of event 8, a click on an object. The type is a number, but the key
    // travels as text even where it holds a numeric id.
    return {DispArg(COleVariant("M")), DispArg(COleVariant("T")), DispArg(COleVariant(type)),
            DispArg(COleVariant(key))};
}

int Requests(const char* prefix)
{
    int n = 0;
    // Counts the calls of method 20 on child 5004, the map control, since the trace was last
    // cleared. The text may stand anywhere in the arguments, so it can also match the end of a
    // request.
    for (const auto& e : plugin::DispatchTrace())
        if (e.childId == 5004 && e.dispid == 20 && e.args.find(prefix) != std::string::npos) ++n;
    return n;
}

class ViewerEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
        HostedStandIns::Register();
        // Every message box is answered with 1 (IDOK), so none can stop an unattended run.
        plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
    }
    void TearDown() override
    {
        // The hook and the key provider are set globally. They are cleared here so that a test
        // that stops at a failed assertion doesn't pass them on to the next.
        plugin::SetMessageBoxHook(nullptr);
        SetFormKeyStateProvider(nullptr);
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
    }
    // A control with its children and the timers of the test.
    std::unique_ptr<CSorvexIEpluginCtrl> Make()
    {
        auto c = std::make_unique<CSorvexIEpluginCtrl>();
        // The timers are set before the children are created, so a timer started during creation
        // already goes to ticks. The fixture owns ticks, which outlives the control held by the
        // test.
        c->SetTimers(&ticks);
        c->resize(1000, 700);
        c->CreateChildControls();
        return c;
    }
    CTickTimers ticks;
};

}  // namespace

TEST_F(ViewerEvents, FirstIdentifyAfterOpeningIsSwallowedThenClickModesStartTheirTimers)
{
    MapControlAnswers("");
    auto ctrl = Make();
    ctrl->OnProjectInitialized("/nowhere/XXX.p3d", "/nowhere/XXX.p3d");
    // The activation click reaches the viewer's site, not its drawing
    // surface, so it causes no identify: the user's first one is not lost.
    EXPECT_FALSE(ctrl->IsIgnoringNextIdentify());
    EXPECT_TRUE(ctrl->IsStartPending());
    // Where a click that reaches the viewer is to be swallowed (the touch
    // that opened the overlay panel), the next identify is.
    ctrl->SetIgnoreNextIdentify(TRUE);
    // The model folder is the project path without its extension; the project need not exist on
    // disk for this.
    EXPECT_STREQ(ctrl->GetProjectModelFolder(), "/nowhere/XXX");

    auto args = CoordArgs(1, 2, 3);
    ctrl->OnChildEvent(5005, 7, args);  // from either viewer
    // The flag serves a single identify: the event clears it and ends there, with neither a
    // balloon nor a request to the map control.
    EXPECT_FALSE(ctrl->IsIgnoringNextIdentify());
    EXPECT_EQ(ctrl->LastBalloon().count, 0);
    EXPECT_EQ(Requests("PROJECT_IDENTIFY_WORLD"), 0);

    // The click mode, not the viewer, picks the timer and the place where the point is kept: mode
    // 1 starts timer 1002, mode 2 starts 1005.
    struct Case {
        int mode, child;
        int timer;
    } cases[] = {{1, 5001, 1002}, {2, 5005, 1005}};
    for (const Case& c : cases) {
        ctrl->m_clickMode = c.mode;
        auto a = CoordArgs(10.5, 20.25, 30.0);
        ctrl->OnChildEvent(c.child, 7, a);
        EXPECT_TRUE(ticks.IsRunning(c.timer));
        EXPECT_EQ(ticks.Period(c.timer), 150);
        const double* p = c.mode == 1 ? ctrl->GetIdentifiedPoint() : ctrl->GetDigitisingPoint();
        // Exact comparison works because 10.5, 20.25 and 30.0 have exact binary forms and the
        // point is stored unchanged.
        EXPECT_EQ(p[0], 10.5);
        EXPECT_EQ(p[1], 20.25);
        EXPECT_EQ(p[2], 30.0);
    }
    EXPECT_EQ(ctrl->LastBalloon().count, 0);

    // Points of interest in mode 1 are opened for editing; other object
    // kinds are ignored.
    ctrl->m_clickMode = 1;
    // Type 12 marks a point of interest. Type 5 must leave timer 1003 stopped, while "42" with
    // type 12 starts it and is kept as the number 42.
    auto other = ObjectArgs(5, "17");
    ctrl->OnChildEvent(5001, 8, other);
    EXPECT_FALSE(ticks.IsRunning(1003));
    auto poi = ObjectArgs(12, "42");
    ctrl->OnChildEvent(5005, 8, poi);
    EXPECT_TRUE(ticks.IsRunning(1003));
    EXPECT_EQ(ctrl->GetStoredPoiId(), 42);
}

TEST_F(ViewerEvents, CoordinateBalloonWhenNoThemeAnswers)
{
    // Two lines are too short for a theme reply, so the control falls back to showing the
    // coordinates of the click.
    MapControlAnswers("solo\ndue righe");
    auto ctrl = Make();
    auto a = CoordArgs(612345.6, 3945678.4, 123.45);
    ctrl->OnChildEvent(5005, 7, a);
    const auto& b = ctrl->LastBalloon();
    ASSERT_EQ(b.count, 1);
    EXPECT_STREQ(b.title, " Coordinate punto ");
    // X and Y are rounded to whole units and Z to one decimal: 612345.6 becomes 612346, 3945678.4
    // becomes 3945678 and 123.45 becomes 123.5.
    EXPECT_STREQ(b.text, "X  =  612346\nY  =  3945678\nZ  =  123.5");
    EXPECT_EQ(b.options, 0xE040u);
    EXPECT_EQ(b.timeoutMs, 10000);
    EXPECT_EQ(b.lastValue, 99999);
    // The request names the point, the tolerance and the second viewer.
    EXPECT_EQ(Requests("PROJECT_IDENTIFY_WORLD 612345.59999999997672 3945678.39999999990687 0.00000000000000 2\""), 1)
        << ::testing::PrintToString(TraceLines());
}

TEST_F(ViewerEvents, AttributeBalloonShowsEveryFieldAndEmptyValuesForMissingLines)
{
    struct Case {
        const char* reply;
        bool listed;
        const char* title;
        const char* text;
    } cases[] = {
        // A theme of the panel without a link field: its display title.
        {"Strade\n-\n-\n2\nNOME\nTIPO\nVia Roma\nUrbana", true, "Strade urbane", "NOME = Via Roma\nTIPO = Urbana"},
        // A theme the panel does not list: the theme's name.
        {"Fiumi\n-\n-\n1\nNOME\nPo", false, "Fiumi", "NOME = Po"},
        // Fewer value lines than names.
        {"Fiumi\n-\n-\n3\nA\nB\nC\nuno", false, "Fiumi", "A = uno\nB = \nC = "},
    };
    for (const Case& c : cases) {
        MapControlAnswers(c.reply);
        // A new control per case picks up the reply just registered and starts with no balloons,
        // so a count of 1 belongs to this case.
        auto ctrl = Make();
        ctrl->SetOverlayThemeSource([&c](const char* name, CSorvexIEpluginCtrl::OverlayThemeInfo& info) {
            // Returning false means that the panel doesn't list the theme, and the balloon then
            // takes the theme name from the reply as its title.
            if (!c.listed || std::string(name) != "Strade") return false;
            info.title = "Strade urbane";
            return true;
        });
        auto a = CoordArgs(1, 2, 3);
        ctrl->OnChildEvent(5001, 7, a);
        const auto& b = ctrl->LastBalloon();
        ASSERT_EQ(b.count, 1) << c.reply;
        EXPECT_STREQ(b.title, c.title);
        // In the last case three names meet one value, so B and C keep their lines with nothing
        // after the equals sign.
        EXPECT_STREQ(b.text, c.text);
        EXPECT_EQ(b.options, 0xE040u);
        // For an attribute balloon this value follows the height of the first viewer, less 60; the
        // coordinate balloon passes a fixed 99999 instead.
        EXPECT_EQ(b.lastValue, ctrl->Viewer1().GetSafeHwnd()->height() - 60);
    }
}

TEST_F(ViewerEvents, DocumentLinkIsFoundInTheThemesDocumentFolder)
{
    const fs::path root = vortana::DataFolder() / "identify";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "documenti");
    std::ofstream(root / "documenti" / "Doc.PDF") << "%PDF";
    const fs::path opened = root / "opened.txt";
    const fs::path opener = root / "opener.sh";
    WriteRecordingOpener(opener, opened);
    // The profile names the program that opens documents. Pointing it at the recording script lets
    // the test see which path was passed, without starting a real viewer.
    vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "Opener", opener.c_str());

    // The value names a file elsewhere; the document folder holds it (its
    // name on disk in other letters' case).
    MapControlAnswers("Edifici\n-\n-\n2\nNOME\nScheda\nMunicipio\nC:\\Archivio\\DOC.pdf");
    auto ctrl = Make();
    ctrl->SetOverlayThemeSource([&root](const char* name, CSorvexIEpluginCtrl::OverlayThemeInfo& info) {
        if (std::string(name) != "Edifici") return false;
        info.title = "Edifici";
        // The reply spells this field "Scheda", so the link field must be matched without regard
        // to case. Of its value, C:\Archivio\DOC.pdf, just the file name is looked up in
        // documentFolder.
        info.linkField = "SCHEDA";
        info.documentFolder = (root / "documenti").c_str();
        return true;
    });
    auto a = CoordArgs(1, 2, 3);
    ctrl->OnChildEvent(5001, 7, a);
    EXPECT_EQ(ctrl->LastBalloon().count, 0);  // a link opens, no balloon
    // The opener is a separate process, so its record has to be waited for. The path must carry
    // the spelling on disk, Doc.PDF, not the one in the reply.
    EXPECT_EQ(WaitForOpenerRecord(opened), (root / "documenti" / "Doc.PDF").string());
    fs::remove_all(root, ec);
}

TEST_F(ViewerEvents, PointOfInterestBalloonOrFlightWithControlHeld)
{
    auto ctrl = Make();
    // The database belongs in the control's own data folder, so the control has to exist before
    // the path can be formed.
    const fs::path db = fs::path(static_cast<const char*>(ctrl->GetDataFolder())) / "Vortana3Dpoi.dat";
    std::error_code ec;
    fs::remove(db, ec);
    ASSERT_TRUE(plugin::CreatePoiDatabase(db.c_str()));
    {
        CAdoConnection c;
        c.SetACCESS2000(db.c_str());
        ASSERT_TRUE(c.Open(adModeReadWrite));
        // The blanks around the texts are deliberate, as the balloon has to trim them. The values
        // 11 to 18 all differ, so the flight call further down shows where each one goes.
        ASSERT_TRUE(c.Execute("INSERT INTO POI VALUES (5, 1, 2, 3, '  Torre  ', ' Nota lunga ', ' http://x/y ', '', "
                              "50, 100, 11, 12, 13, 14, 15, 16, 17, 18)"));
        // The connection is closed before the click, so the control reads the finished row with no
        // other connection open on the file.
        c.Close();
    }
    auto a = ObjectArgs(12, "5");
    ctrl->OnChildEvent(5005, 8, a);
    const auto& b = ctrl->LastBalloon();
    ASSERT_EQ(b.count, 1);
    // The title is trimmed and then given one blank on either side: "  Torre  " becomes " Torre ".
    // The text and the address are only trimmed.
    EXPECT_STREQ(b.title, " Torre ");
    EXPECT_STREQ(b.text, "Nota lunga");
    EXPECT_STREQ(b.url, "http://x/y");
    EXPECT_EQ(b.options, 0xE400u);
    EXPECT_EQ(b.timeoutMs, 4500);
    EXPECT_EQ(ctrl->GetStoredPoiId(), 5);

    // CTRL held: the main viewer flies to where the point was placed from.
    SetFormKeyStateProvider(&ControlHeld);
    plugin::ClearDispatchTrace();
    ctrl->OnChildEvent(5001, 8, a);
    EXPECT_EQ(ctrl->LastBalloon().count, 1);
    const std::vector<std::string> lines = TraceLines();
    // The stored values don't go out in column order: the last two pairs are swapped, so 15, 16,
    // 17, 18 are passed as 16, 15, 18, 17. The count above stays at 1 because the flight replaces
    // the balloon.
    const std::vector<std::string> expected = {"5001 call 62(11, 12, 13, 14, 16, 15, 18, 17)"};
    EXPECT_EQ(lines, expected);

    // An unknown id shows nothing.
    SetFormKeyStateProvider(nullptr);
    auto unknown = ObjectArgs(12, "99");
    ctrl->OnChildEvent(5001, 8, unknown);
    EXPECT_EQ(ctrl->LastBalloon().count, 1);
    fs::remove(db, ec);
}

TEST_F(ViewerEvents, LabelOfTheOverlayDataIsIdentifiedAtItsPlace)
{
    MapControlAnswers("");
    auto ctrl = Make();
    // A label arrives with the same type 12 as a point of interest. The source claims id 300 and
    // supplies its place, so the click goes on as an identify at (100, 200) with height 0.
    ctrl->SetOverlayLabelSource([](long id, double* x, double* y) {
        if (id != 300) return false;
        *x = 100;
        *y = 200;
        return true;
    });
    auto a = ObjectArgs(12, "300");
    ctrl->OnChildEvent(5005, 8, a);
    ASSERT_EQ(ctrl->LastBalloon().count, 1);
    EXPECT_STREQ(ctrl->LastBalloon().text, "X  =  100\nY  =  200\nZ  =  0.0");
    EXPECT_EQ(Requests(" 1"), 1);  // as from the main viewer
}

TEST_F(ViewerEvents, RouteEndedAndMovieTime)
{
    auto ctrl = Make();
    const CString handOver = ViewpointHandOverPath();
    ASSERT_FALSE(handOver.IsEmpty());
    // A leftover hand-over file is put in place, because the end of a flight has to delete it.
    std::ofstream(static_cast<const char*>(handOver)) << "[FLY]\n";
    plugin::ClearDispatchTrace();
    std::vector<DispArg> none;
    ctrl->OnChildEvent(5001, 6, none);
    EXPECT_FALSE(fs::exists(static_cast<const char*>(handOver)));
    EXPECT_TRUE(ticks.IsRunning(1004));
    EXPECT_EQ(ticks.Period(1004), 7000);
    const std::vector<std::string> lines = TraceLines();
    ASSERT_GE(lines.size(), 2u);
    // The order matters: the interface is fetched from viewer 5001 first and then handed to child
    // 5002.
    EXPECT_EQ(lines[0], "5001 call 126()");  // the viewer's own interface
    EXPECT_EQ(lines[1], "5002 call 10(dispatch)");
    // The speed code: 20000 + the speed slider's place in its range (25 %
    // of 10 .. 1000).
    EXPECT_EQ(lines.back(), "5001 put 160(\"\", \"\", 20257.5)");
}

TEST_F(ViewerEvents, MovieFrameShowsTheRecordedTime)
{
    // The container is declared first, so the control is destroyed before the widget that hosts
    // it.
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    ctrl.SetTimers(&ticks);
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    auto* ctrlp = &ctrl;
    // The time is the frame number divided by 25, with one decimal: frame 50 gives 2.0 seconds.
    // Frame 0 still shows a time, while -1 empties the band.
    for (const auto& [frame, text] : std::vector<std::pair<long, const char*>>{{50, "2.0 sec."}, {0, "0.0 sec."},
                                                                                {-1, ""}}) {
        auto args = std::vector<DispArg>{DispArg(COleVariant(frame))};
        ctrlp->OnChildEvent(5001, 4, args);
        auto* band = qobject_cast<QLabel*>(ctrlp->MovieTimeBand());
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(band->text().toStdString(), text);
        const QRect button = ctrlp->GetDlgItem(236)->geometry();
        // The band is placed relative to button 236: three pixels below it and twice as wide.
        EXPECT_EQ(band->geometry().top(), button.top() + button.height() + 3);
        EXPECT_EQ(band->geometry().width(), 2 * button.width());
        EXPECT_EQ(band->palette().color(QPalette::Window), QColor(36, 36, 36));
    }
}

TEST_F(ViewerEvents, OpeningShowsSavedDrawingsDropsTheEditingOneAndPreparesTheOverview)
{
    const fs::path root = vortana::DataFolder() / "opened";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path graphics = root / "XXX" / "Graphics";
    fs::create_directories(graphics);
    // The four files cover the cases: the editing drawing to be deleted, two saved drawings to be
    // shown, and a text file that must not be taken for a drawing.
    for (const char* name : {"EditingVortana3D.gra", "strade.gra", "fiumi.gra", "note.txt"})
        std::ofstream(graphics / name) << "x";
    std::ofstream(root / "XXX.p3d") << "[SUPERMODEL]\n";
    auto ctrl = Make();
    plugin::ClearDispatchTrace();
    const std::string templ = (root / "XXX.p3d").string();
    ctrl->OnProjectInitialized(templ.c_str(), templ.c_str());
    EXPECT_FALSE(fs::exists(graphics / "EditingVortana3D.gra"));
    EXPECT_TRUE(fs::exists(graphics / "strade.gra"));
    // A set is used because a directory is listed in no fixed order. The drawings are passed
    // without their .gra extension.
    std::set<std::string> shown;
    for (const auto& e : plugin::DispatchTrace())
        if (e.childId == 5001 && e.dispid == 169) shown.insert(e.args);
    EXPECT_EQ(shown, (std::set<std::string>{"\"fiumi\", TRUE", "\"strade\", TRUE"}));
    // Both viewers load the project, the main one first.
    std::vector<std::string> loads;
    for (const auto& e : plugin::DispatchTrace())
        if (e.dispid == 68) loads.push_back(e.Text());
    // Here a vector keeps the order of the calls, since viewer 5001 has to load the project before
    // 5005.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], "5001 call 68(\"" + templ + "\", FALSE)");
    EXPECT_EQ(loads[1], "5005 call 68(\"" + templ + "\", FALSE)");
    // The overview's pictures are in the data folder.
    const fs::path data = static_cast<const char*>(ctrl->GetDataFolder());
    for (const char* name : {"Vortana3Doverview.jpg", "Vortana3Doverview.jgw", "Vortana3Dairplane.gif"})
        EXPECT_GT(fs::file_size(data / name, ec), 0u) << name;
    fs::remove_all(root, ec);
}
