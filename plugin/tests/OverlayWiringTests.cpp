// The overlay-data panel wired into the main control: the catalogue's label
// passes, the locator's ordering, the identify handling and the closing save
// all reach the real panel and its label sets; the search box's Enter or
// Escape reaches the search.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "DlgSearch.h"
#include "Home.h"
#include "PluginMessageBox.h"
#include "PluginTestSupport.h"
#include "PositionLocator.h"
#include "PrivateProfile.h"
#include "SorvexIEpluginCtrl.h"
#include "TempFiles.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;

namespace {

// The map control's answer to every request: an attribute range of two
// labelled points (the panel's label request) that also reads as an
// identify reply of no theme.
fs::path ProfileIni() { return vortana::ProfileFolder() / "Vortana3Dplugin.INI"; }

constexpr const char* kRange = "POZZI\n600000.5 5000000.25 Pozzo  Alto\n600100 5000100 Pozzo Basso\n";

bool Has(const std::string& line)
{
    const auto lines = TraceLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Layer lists of the catalogues and the identify reply of the map control,
// as each test sets them.
struct Answers {
    static std::string& Visible()
    {
        static std::string s;
        return s;
    }
    static std::string& Unvisible()
    {
        static std::string s;
        return s;
    }
    static std::string& Identify()
    {
        static std::string s;
        return s;
    }
};

// A recording control whose layer lists (catalogue) or identify reply (map
// control) follow Answers.
class CAnsweringControl : public CRecordingControl {
public:
    using CRecordingControl::CRecordingControl;
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        std::string first;
        if (!args.empty() && args[0].value.vt == VT_BSTR) first = args[0].value.strVal.str();
        const HRESULT hr = CRecordingControl::Invoke(id, flags, args, result);
        if (!result) return hr;
        if (m_catalogue && id == 3) *result = COleVariant(Answers::Visible().c_str());
        if (m_catalogue && id == 4) *result = COleVariant(Answers::Unvisible().c_str());
        if (!m_catalogue && id == 20 && first.find("IDENTIFY") != std::string::npos)
            *result = COleVariant(Answers::Identify().c_str());
        return hr;
    }
    bool m_catalogue = false;
};

int Count(const std::string& prefix)
{
    int n = 0;
    for (const auto& l : TraceLines()) n += l.rfind(prefix, 0) == 0;
    return n;
}

class OverlayWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
        dir = vortana::PrivateTempFolder() /
              ("wiring-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "project");
        HostedStandIns::Register();
        // Viewers on flat ground at 10 that take every point of interest;
        // catalogues showing the wells theme; the map control answering
        // the range.
        Answer("VORTANA3DVIEWER.Vortana3DViewerCtrl.1", "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
               {{14, COleVariant(long(60))}, {78, COleVariant(true)}, {113, COleVariant(10.0)},
                {137, COleVariant(true)}, {131, COleVariant(true)}});
        Answers::Visible() = "pozzi\n";
        Answers::Unvisible().clear();
        Answers::Identify().clear();
        Answer("PINDRA.PindraCtrl.1", "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}", {{13, COleVariant(true)}}, true);
        Answer("FOTRIX.FotrixCtrl.1", "{DDC99FC7-5ABA-425E-A0DB-C52AD51D7CCA}", {{20, COleVariant(kRange)}});
        plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
    }
    void TearDown() override
    {
        plugin::SetMessageBoxHook(nullptr);
        plugin::StopLocator();
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove(ProfileIni(), ec);
    }
    static void Answer(const char* progId, const char* classId, std::map<DISPID, COleVariant> answers,
                       bool catalogue = false)
    {
        vortana::com::RegisterControlClass({progId, classId, [answers, catalogue] {
                                                auto c = std::make_unique<CAnsweringControl>(answers);
                                                c->m_catalogue = catalogue;
                                                return std::unique_ptr<IDispatch>(std::move(c));
                                            }});
    }
    // A theme file of the overlay project.
    void Layer(const char* name, const std::string& keys)
    {
        std::ofstream(dir / "project" / (std::string(name) + ".lay")) << "[Layer]\n" << keys;
    }
    // The control with its children and its panel, the project loaded.
    std::unique_ptr<CSorvexIEpluginCtrl> Make()
    {
        auto c = std::make_unique<CSorvexIEpluginCtrl>();
        c->SetTimers(&ticks);
        c->resize(1000, 700);
        c->CreateChildControls();
        c->CreateOverlayDataPanel();
        EXPECT_TRUE(c->GetOverlayData());
        if (c->GetOverlayData()) c->GetOverlayData()->LoadProject((dir / "project").c_str());
        plugin::ClearDispatchTrace();
        return c;
    }
    fs::path dir;
    CTickTimers ticks;
};

}  // namespace

TEST_F(OverlayWiring, CatalogueLabelPassesLocatorAndRelabellingShareThePanelsSets)
{
    Layer("POZZI", "Path=/nowhere/pozzi.shp\nFeatureType=1\nTitle=Pozzi\nLabelAttrib=NOME\nLabelDimension=3\n");
    Layer("WMS1", "Path=http://127.0.0.1:1/wms\nTitle=Ortofoto\nLabelAttrib=ortofoto\nLinkAttrib=default\n");
    auto ctrl = Make();
    CDlgOverlayData& panel = *ctrl->GetOverlayData();
    plugin::COverlayPanelBridge* bridge = ctrl->OverlayPanelBridge();
    ASSERT_TRUE(bridge);
    ASSERT_EQ(ctrl->OverlayThemePanel(), bridge);
    ASSERT_EQ(panel.Themes().size(), 2u);
    ASSERT_TRUE(panel.Themes()[0].labels);
    const CThemeLabels& labels = *panel.Themes()[0].labels;
    ASSERT_EQ(labels.m_labels.size(), 2u);

    // The catalogue's questions.
    EXPECT_EQ(bridge->FindTheme("pozzi"), 0);
    EXPECT_EQ(bridge->GetThemeKind(0), 1);
    EXPECT_EQ(bridge->GetThemeFlag(0), 1);
    EXPECT_EQ(bridge->GetThemeFlag(1), 0);  // the map-service layer: menu 3136
    EXPECT_EQ(bridge->GetThemeLabels(1), nullptr);

    // Inactive sets are left alone by the locator.
    plugin::OrderLabelSets(*bridge, 600100.0 + 100.0, 5000100.0);
    EXPECT_EQ(labels.m_labels[0].m_nId, 2000000);
    EXPECT_EQ(labels.m_labels[0].m_dDistance, 1e300);

    // The first pass shows the theme (nothing in range yet) and activates
    // the panel's set.
    ctrl->RefreshThemeLabels(1);
    EXPECT_EQ(Count("5001 call 137("), 0);
    EXPECT_EQ(labels.m_bActive, 1);

    // The locator orders the active set: the nearer well first.
    plugin::OrderLabelSets(*bridge, 600100.0 + 100.0, 5000100.0);
    ASSERT_EQ(labels.m_labels[0].m_nId, 2000001);
    EXPECT_EQ(labels.m_labels[0].m_dDistance, 10000.0);
    EXPECT_EQ(labels.m_labels[1].m_nId, 2000000);

    // The next pass adds both, nearest first, and the panel sees them shown.
    ctrl->RefreshThemeLabels(1);
    std::vector<std::string> adds;
    for (const auto& l : TraceLines())
        if (l.rfind("5001 call 137(", 0) == 0) adds.push_back(l.substr(0, l.find(',')));
    EXPECT_EQ(adds, (std::vector<std::string>{"5001 call 137(2000001", "5001 call 137(2000000"}));
    EXPECT_EQ(labels.m_shown.size(), 2u);
    EXPECT_GT(labels.m_labels[0].m_dZ, 10.0);  // the height it was shown at
    // Ordered labels are still found by id.
    double x = 0, y = 0;
    ASSERT_TRUE(ctrl->GetLabelPosition(2000000, &x, &y));
    EXPECT_EQ(x, 600000.5);
    EXPECT_EQ(y, 5000000.25);

    // Relabelling takes the shown labels out of both viewers.
    COverlayDialogs dialogs;
    dialogs.labels = [](const std::vector<CString>&, OverlayLabelChoice& c) {
        c.on = true;
        c.attribute = "NOME";
        c.dimension = 3;
        return true;
    };
    panel.SetDialogs(dialogs);
    plugin::ClearDispatchTrace();
    ASSERT_TRUE(panel.EditThemeLabels("POZZI"));
    for (const char* viewer : {"5001", "5005"})
        for (const char* id : {"2000000", "2000001"})
            EXPECT_TRUE(Has(std::string(viewer) + " call 131(" + id + ")")) << viewer << " " << id;
    EXPECT_TRUE(labels.m_shown.empty());
    // The catalogue's next pass starts from the refilled set: still shown,
    // nothing in range until the locator orders it again.
    plugin::ClearDispatchTrace();
    ctrl->RefreshThemeLabels(1);
    EXPECT_EQ(Count("5001 call 137("), 0);
    EXPECT_EQ(labels.m_bActive, 1);

    // Shown again, then the theme deleted: its labels go with it.
    plugin::OrderLabelSets(*bridge, 600000.0, 5000100.0);
    ctrl->RefreshThemeLabels(1);
    ASSERT_EQ(labels.m_shown.size(), 2u);
    plugin::ClearDispatchTrace();
    panel.DeleteTheme(0);
    EXPECT_EQ(Count("5001 call 131("), 2);
    EXPECT_EQ(Count("5005 call 131("), 2);
    EXPECT_EQ(bridge->FindTheme("POZZI"), -1);
}

TEST_F(OverlayWiring, HiddenThemesLeaveTheViewerAndTheLocatorThreadOrdersShownOnes)
{
    Layer("POZZI", "Path=/nowhere/pozzi.shp\nFeatureType=1\nTitle=Pozzi\nLabelAttrib=NOME\nLabelDimension=3\n");
    auto ctrl = Make();
    const CThemeLabels& labels = *ctrl->GetOverlayData()->Themes()[0].labels;
    ctrl->RefreshThemeLabels(1);
    ASSERT_EQ(labels.m_bActive, 1);
    // The panel made the control hand its sets to the running locator.
    ASSERT_GE(plugin::StartLocator(), 1);
    plugin::SetLocatorPosition(600000.0 + 100.0, 5000000.0);
    bool ordered = false;
    for (int i = 0; i < 200 && !ordered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        plugin::SetLocatorPosition(600000.0 + 100.0, 5000000.0);
        std::lock_guard<std::mutex> lock(const_cast<CThemeLabels&>(labels).Mutex());
        ordered = labels.m_labels[0].m_dDistance < 1e300;
    }
    plugin::StopLocator();
    ASSERT_TRUE(ordered);
    EXPECT_EQ(labels.m_labels[0].m_nId, 2000000);
    ctrl->RefreshThemeLabels(1);
    EXPECT_EQ(labels.m_shown.size(), 2u);

    // The theme switched off in the catalogue: its labels leave the viewer
    // and the set is no longer active (nor found by identify).
    Answers::Visible().clear();
    Answers::Unvisible() = "POZZI\n";
    plugin::ClearDispatchTrace();
    ctrl->OnCatalogThemesChanged();
    EXPECT_EQ(Count("5001 call 131("), 2);
    EXPECT_TRUE(labels.m_shown.empty());
    EXPECT_EQ(labels.m_bActive, 0);
    double x = 0, y = 0;
    EXPECT_FALSE(ctrl->GetLabelPosition(2000000, &x, &y));
}

// The locator keeps ordering while the window thread reloads the project,
// deletes and relabels themes: the theme list it reads is never one being
// changed (a ThreadSanitizer build reports any such read), and the sets it
// ordered last are whole.
TEST_F(OverlayWiring, TheLocatorRunsWhileThePanelLoadsDeletesAndRelabels)
{
    for (const char* name : {"POZZI", "FONTI", "SORGENTI"})
        Layer(name, "Path=/nowhere/pozzi.shp\nFeatureType=1\nTitle=Pozzi\nLabelAttrib=NOME\nLabelDimension=3\n");
    auto ctrl = Make();
    CDlgOverlayData& panel = *ctrl->GetOverlayData();
    ctrl->RefreshThemeLabels(1);
    // The locator on this panel's sets, with no municipalities to scan.
    ASSERT_GE(plugin::LoadMunicipalBoundaries((dir / "none.txt").c_str(), ctrl->OverlayPanelBridge()), 1);
    COverlayDialogs dialogs;
    dialogs.labels = [](const std::vector<CString>&, OverlayLabelChoice& c) {
        c.on = true;
        c.attribute = "NOME";
        c.dimension = 3;
        return true;
    };
    panel.SetDialogs(dialogs);
    const long scansBefore = plugin::GetLocatorScanCount();
    for (int round = 0; round < 30; ++round) {
        plugin::SetLocatorPosition(600000.0 + round, 5000000.0);
        panel.LoadProject((dir / "project").c_str());
        ctrl->RefreshThemeLabels(1);
        plugin::SetLocatorPosition(600100.0 - round, 5000100.0);
        ASSERT_TRUE(panel.EditThemeLabels("FONTI"));
        ctrl->RefreshThemeLabels(1);
        panel.DeleteTheme(round % 3);
        if (round % 5 == 4) panel.DeleteAllThemes();
    }
    // The locator went on scanning throughout.
    // (A new position restarts a scan: each wait below posts one and lets
    // the scan finish.)
    plugin::SetLocatorPosition(600050.0, 5000050.0);
    for (int i = 0; i < 500 && plugin::GetLocatorScanCount() == scansBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(plugin::GetLocatorScanCount(), scansBefore);
    panel.LoadProject((dir / "project").c_str());
    ctrl->RefreshThemeLabels(1);
    // The catalogue shows the wells theme only: its set is the active one.
    const int wells = panel.FindTheme("POZZI");
    ASSERT_GE(wells, 0);
    CThemeLabels& shown = *panel.Themes()[size_t(wells)].labels;
    bool ordered = false;
    plugin::SetLocatorPosition(600100.0 + 100.0, 5000100.0);
    for (int i = 0; i < 250 && !ordered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(shown.Mutex());
        ordered = shown.m_labels[0].m_dDistance < 1e300;
    }
    plugin::StopLocator();
    EXPECT_TRUE(ordered);
    ASSERT_EQ(panel.Themes().size(), 3u);
    for (const auto& t : panel.Themes()) EXPECT_EQ(t.labels->m_labels.size(), 2u);
}

TEST_F(OverlayWiring, IdentifyReadsThePanelsThemesAndLabels)
{
    const fs::path documents = dir / "documenti";
    fs::create_directories(documents);
    std::ofstream(documents / "Doc.PDF") << "%PDF";
    const fs::path opened = dir / "opened.txt";
    const fs::path opener = dir / "opener.sh";
    WriteRecordingOpener(opener, opened);
    vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "Opener", opener.c_str());
    Layer("EDIFICI", "Path=/nowhere/edifici.shp\nFeatureType=3\nTitle=Edifici\nLinkAttrib=SCHEDA\nLinkSearch=" +
                         documents.string() + "\n");
    Layer("POZZI", "Path=/nowhere/pozzi.shp\nFeatureType=1\nTitle=Pozzi\nLabelAttrib=NOME\n");
    auto ctrl = Make();
    // A label of an active set stands for its place.
    ctrl->RefreshThemeLabels(1);
    std::vector<DispArg> click = {DispArg(COleVariant("M")), DispArg(COleVariant("T")), DispArg(COleVariant(12L)),
                                  DispArg(COleVariant("2000001"))};
    ctrl->OnChildEvent(5005, 8, click);
    ASSERT_EQ(ctrl->LastBalloon().count, 1);
    EXPECT_STREQ(ctrl->LastBalloon().text, "X  =  600100\nY  =  5000100\nZ  =  0.0");

    // An identify reply of a theme with a link field opens the document of
    // that name in the theme's document folder (the panel's link field and
    // folder).
    Answers::Identify() = "edifici\n-\n-\n2\nNOME\nScheda\nMunicipio\nC:\\Archivio\\DOC.pdf";
    std::vector<DispArg> at = {DispArg(COleVariant("M")), DispArg(COleVariant(1.0)), DispArg(COleVariant(2.0)),
                               DispArg(COleVariant(3.0))};
    ctrl->OnChildEvent(5001, 7, at);
    EXPECT_EQ(ctrl->LastBalloon().count, 1);  // no balloon for a link
    EXPECT_EQ(WaitForOpenerRecord(opened), (documents / "Doc.PDF").string());
}

TEST_F(OverlayWiring, ClosingSavesTheProjectTheCatalogueMarked)
{
    Layer("POZZI", "Path=/nowhere/pozzi.shp\nFeatureType=1\nTitle=Pozzi\n");
    auto ctrl = Make();
    // Nothing marked: nothing written.
    ctrl->ElabBeforeClose();
    EXPECT_FALSE(fs::exists(dir / "saved"));
    ctrl->OverlayThemePanel()->SetFolderToSave((dir / "saved").c_str());
    ctrl->ElabBeforeClose();
    EXPECT_TRUE(fs::exists(dir / "saved" / "POZZI.lay"));
}

TEST_F(OverlayWiring, TheFirstSizeHandsThePanelsSetsToTheLocator)
{
    QWidget container;
    auto ctrl = std::make_unique<CSorvexIEpluginCtrl>();
    ctrl->SetTimers(&ticks);
    ASSERT_TRUE(ctrl->CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    ASSERT_FALSE(ctrl->IsFirstSizePending());
    ASSERT_TRUE(ctrl->OverlayPanelBridge());
    EXPECT_EQ(ctrl->OverlayThemePanel(), ctrl->OverlayPanelBridge());
    // The panel's theme dialogs are the real ones (not cancelled hooks).
    EXPECT_TRUE(ctrl->GetOverlayData()->HasDialogs());
    // A project loaded now is ordered by the running locator.
    Layer("POZZI", "Path=/nowhere/pozzi.shp\nFeatureType=1\nTitle=Pozzi\nLabelAttrib=NOME\n");
    plugin::StopLocator();
    ctrl->GetOverlayData()->LoadProject((dir / "project").c_str());
    const CThemeLabels& labels = *ctrl->GetOverlayData()->Themes()[0].labels;
    ctrl->RefreshThemeLabels(1);
    ASSERT_GE(plugin::StartLocator(), 1);
    bool ordered = false;
    for (int i = 0; i < 200 && !ordered; ++i) {
        plugin::SetLocatorPosition(600100.0, 5000100.0 + 50.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(const_cast<CThemeLabels&>(labels).Mutex());
        ordered = labels.m_labels[0].m_dDistance < 1e300;
    }
    plugin::StopLocator();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(labels.m_labels[0].m_nId, 2000001);
    ctrl->OnDestroy();
}

TEST_F(OverlayWiring, EnterOrEscapeInTheSearchBoxRunsTheSearch)
{
    QWidget container;
    auto ctrl = std::make_unique<CSorvexIEpluginCtrl>();
    ctrl->SetTimers(&ticks);
    ASSERT_TRUE(ctrl->CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    // In the touch interface the search asks its dialog first: counted.
    ctrl->SetTouchInterface(TRUE);
    int runs = 0;
    ctrl->SetSearchDialogRunner([&](CDlgSearch&) {
        ++runs;
        return 0;
    });
    auto* box = qobject_cast<QLineEdit*>(ctrl->GetDlgItem(218));
    ASSERT_TRUE(box);
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_A)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
    }
    EXPECT_EQ(runs, 2);
    ctrl->OnDestroy();
}
