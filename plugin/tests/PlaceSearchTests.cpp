// The search bar and the search dialog on a gazetteer made by the test:
// areas, towns and points of interest, the viewpoint each search writes, the
// marker and the recent-search entry it leaves.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "AutoCompleteEdit.h"
#include "ControlRegistry.h"
#include "DemoTerritory.h"
#include "DlgPlaceNames.h"
#include "DlgSearch.h"
#include "Home.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "QzzipArchive.h"
#include "SortListCtrl.h"
#include "RecentSearches.h"
#include "SorvexIEpluginCtrl.h"
#include "TempFiles.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

// The viewer stand-in keeps the text of every viewpoint file it is asked
// to load (the control deletes the file right after).
std::vector<std::string>& LoadedViewpoints()
{
    static std::vector<std::string> v;
    return v;
}

class ViewpointViewer : public CRecordingControl {
public:
    ViewpointViewer() : CRecordingControl({{14, COleVariant(60L)}, {78, COleVariant(true)}}) {}
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        if (id == 78 && !args.empty()) {
            std::ifstream in(static_cast<const char*>(VariantToString(args[0].value)), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            LoadedViewpoints().push_back(s.str());
        }
        return CRecordingControl::Invoke(id, flags, args, result);
    }
};

void Exec(const fs::path& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
}

// Region Lazio: two towns 10 km apart east-west and 6 km north-south, ground
// height 40 (the largest reference height of the group is 40 as well).
void WriteGazetteer(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
    Exec(path,
         "CREATE TABLE Capoluoghi (Nome TEXT, ID INTEGER, CoordX DOUBLE, CoordY DOUBLE, CoordZ DOUBLE, ZMax DOUBLE, "
         "ABITANTI INTEGER, CODCOM TEXT, CODISTAT TEXT, Regione TEXT, Provincia TEXT, CAP TEXT);"
         "INSERT INTO Capoluoghi VALUES ('Piccolo', 11, 100000, 200000, 20, 40, 50, 'P001', '058001', 'Lazio', "
         "'Roma', '00100');"
         "INSERT INTO Capoluoghi VALUES ('Grande', 12, 110000, 206000, 40, 40, 30000000, 'G002', '058002', 'Lazio', "
         "'Roma', '00100');"
         "INSERT INTO Capoluoghi VALUES ('Orvieto', 13, 500000, 500000, 0, 0, 1000, 'C003', '058003', 'Umbria', "
         "'Terni', '05100');");
}

std::string ViewpointText(std::vector<double> v)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "[FLY]\nAirplanePositionX=%.8lf\nAirplanePositionY=%.8lf\nAirplanePositionZ=%.8lf\n"
                  "AirplaneYaw=%.8lf\nAirplanePitch=%.8lf\nAirplaneRoll=%.8lf\nCameraH=%.8lf\nCameraV=%.8lf\n",
                  v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    return buf;
}

class PlaceSearch : public ::testing::Test {
protected:
    // The test's own gazetteer, or the product's as a fresh data folder
    // receives it.
    virtual bool OwnGazetteer() const { return true; }
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        fs::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        HostedStandIns::Register();
        vortana::com::RegisterControlClass({"VORTANA3DVIEWER.Vortana3DViewerCtrl.1",
                                            "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
                                            [] { return std::unique_ptr<IDispatch>(new ViewpointViewer); }});
        plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
        LoadedViewpoints().clear();
        ctrl = std::make_unique<CSorvexIEpluginCtrl>();
        folder = static_cast<const char*>(ctrl->GetDataFolder());
        fs::create_directories(folder);
        if (OwnGazetteer())
            WriteGazetteer(folder / "Vortana3Dcap.dat");
        else
            fs::remove(folder / "Vortana3Dcap.dat", ec);
        fs::remove(folder / "Vortana3Dric.dat", ec);
        fs::remove(folder / "Vortana3Dpoi.dat", ec);
        ctrl->SetTimers(&timers);
        container = std::make_unique<QWidget>();
        ASSERT_TRUE(ctrl->CreateControlWindow(container.get(), QRect(0, 0, 1200, 800)));
        QCoreApplication::processEvents();
        ASSERT_FALSE(ctrl->IsFirstSizePending());
        // The touch mode is process-wide state of the control's library: a
        // control an earlier test made in touch mode leaves it on, and the
        // touch keyboard would then take the focus from the dialogs here.
        // Going to the ordinary interface through the control clears it.
        ctrl->SetTouchInterface(TRUE);
        ctrl->OnInterfaceNormal();
        edit = ctrl->GetSearchCompletion();
        ASSERT_NE(edit, nullptr);
        // Points of interest: "Castello" (id 5) and "REGIONE LAZIO" (id 6,
        // also an area's key); id 7 has no record.
        auto poi = [&](int id, const char* name, const char* fly) {
            Exec(folder / "Vortana3Dpoi.dat",
                 std::string("INSERT INTO POI VALUES (") + std::to_string(id) + ", 0, 0, 0, '" + name +
                     "', '', '', '', 1, 100, " + fly + ");");
        };
        poi(5, "Castello", "1, 2, 3, 4, 5, 6, 7, -8");
        poi(6, "REGIONE LAZIO", "9, 9, 9, 9, 9, 9, 9, 9");
        ctrl->SetPoiName("Castello", 5);
        ctrl->SetPoiName("REGIONE LAZIO", 6);
        ctrl->SetPoiName("Fantasma", 7);
        LoadViewpoints("");
        ClearDispatchTrace();
    }
    void TearDown() override
    {
        ctrl->OnDestroy();
        ctrl.reset();
        container.reset();
        plugin::SetMessageBoxHook(nullptr);
    }

    void Type(const char* text, int data = -1)
    {
        edit->SetTextQuietly(text);
        edit->SetSelectedData(data);
    }
    // Searches text in the given mode; the viewpoint loaded, "" when none.
    std::string Search(int mode, const char* text, int data = -1)
    {
        if (mode == 0) ctrl->OnSearchModeAll();
        if (mode == 1) ctrl->OnSearchModePlaces();
        if (mode == 2) ctrl->OnSearchModePoi();
        Type(text, data);
        LoadedViewpoints().clear();
        ctrl->OnSearch();
        return LoadedViewpoints().empty() ? std::string() : LoadedViewpoints().back();
    }
    static std::vector<std::string> Calls(int child, int dispid)
    {
        std::vector<std::string> out;
        for (const auto& e : DispatchTrace())
            if (e.childId == child && e.dispid == dispid) out.push_back(e.args);
        return out;
    }

    std::unique_ptr<QWidget> container;
    CTickTimers timers;
    std::unique_ptr<CSorvexIEpluginCtrl> ctrl;
    fs::path folder;
    CAutoCompleteEdit* edit = nullptr;
};

}  // namespace

TEST(SearchArithmetic, LogScaleAndInterpolation)
{
    EXPECT_EQ(CSorvexIEpluginCtrl::LogScalePercent(50, 100, 2500000), 0);
    EXPECT_EQ(CSorvexIEpluginCtrl::LogScalePercent(100, 100, 2500000), 0);
    EXPECT_EQ(CSorvexIEpluginCtrl::LogScalePercent(3000000, 100, 2500000), 100);
    EXPECT_DOUBLE_EQ(CSorvexIEpluginCtrl::LogScalePercent(2500000, 100, 2500000), 100);
    EXPECT_EQ(CSorvexIEpluginCtrl::LogScalePercent(5, 10, 10), 0);
    EXPECT_NEAR(CSorvexIEpluginCtrl::LogScalePercent(9, 0, 999), 100.0 / 3, 1e-9);
    EXPECT_EQ(CSorvexIEpluginCtrl::InterpolatePercent(-1, 1500, 12000), 1500);
    EXPECT_EQ(CSorvexIEpluginCtrl::InterpolatePercent(100, 1500, 12000), 12000);
    EXPECT_DOUBLE_EQ(CSorvexIEpluginCtrl::InterpolatePercent(50, 1500, 12000), 6750);
}

TEST_F(PlaceSearch, AnAreaGivesItsExactViewpointMarkerAndRecentEntry)
{
    ctrl->SetTimers(&timers);
    timers.SetTimer(1004, 100, [] {});
    const std::string vp = Search(0, "REGIONE LAZIO");
    // 10 km x 6 km: d = 7000; h becomes 100, P = -33.75.
    const double a = 33.75 * 0.017453292519943295;
    const std::vector<double> expected = {105000, 203000 - 7000 * std::cos(a), 140 + 7000 * std::sin(a), 0, 0, 0, 0, -33.75};
    EXPECT_EQ(vp, ViewpointText(expected));
    EXPECT_FALSE(timers.IsRunning(1004));
    // The marker: removed and added again in both viewers.
    ASSERT_EQ(Calls(5001, 131).size(), 1u);
    EXPECT_EQ(Calls(5005, 131).size(), Calls(5005, 130).size());
    const std::vector<std::string> added = Calls(5001, 130);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].rfind("999999, 105000", 0), 0u) << added[0];
    EXPECT_NE(added[0].find("250, 251, 252, 200"), std::string::npos) << added[0];
    EXPECT_EQ(Calls(5002, 10), std::vector<std::string>{"null"});
    // The recent entry and its file.
    ASSERT_EQ(GetViewpointCount(), 1);
    const CViewpoint& v = GetViewpoints()[0];
    EXPECT_STREQ(v.name, "REGIONE LAZIO");
    EXPECT_STREQ(v.label, "REGIONE LAZIO");
    EXPECT_DOUBLE_EQ(v.FlyY, expected[1]);
    EXPECT_DOUBLE_EQ(v.POIz, 90);  // z0 + h / 2
    EXPECT_DOUBLE_EQ(v.POIw, 7000.0 / 6);
    EXPECT_GT(v.POIh, 0);
    std::ifstream in(folder / "Vortana3Dric.dat");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("Nome=REGIONE LAZIO"), std::string::npos);
    // The temporary files are gone.
    int left = 0;
    for (const auto& e : fs::directory_iterator(vortana::PrivateTempFolder()))
        left += e.path().filename().string().rfind("VPT", 0) == 0;
    EXPECT_EQ(left, 0);
}

TEST_F(PlaceSearch, TownDistancesFollowTheirSizeAndARefinedLocationHalvesThem)
{
    const double a = 33.75 * 0.017453292519943295;
    const struct {
        const char* text;
        int data;
        bool refined;
        double cx, cy, d;
        const char* name;
    } cases[] = {
        {"piccolo", -1, false, 100000, 200000, 1500, "piccolo"},  // by name, ignoring case
        {"x", 12, false, 110000, 206000, 12000, "x"},            // by the chosen item id
        {"Piccolo", 11, true, 100500, 200500, 750, "Piccolo - Borgo"},
        {"Grande", 12, true, 100500, 200500, 6000, "Grande - Borgo"},
    };
    for (const auto& c : cases) {
        ctrl->SetRefinedLocation(c.refined ? 100500 : 0, c.refined ? 200500 : 0, 20, c.refined ? "Borgo" : "");
        const std::string vp = Search(1, c.text, c.data);
        ASSERT_FALSE(vp.empty()) << c.text;
        ASSERT_GE(GetViewpointCount(), 1);
        const CViewpoint& v = GetViewpoints().back();
        EXPECT_STREQ(v.name, c.name);
        EXPECT_NEAR(v.FlyX, c.cx, 1e-6) << c.text;
        EXPECT_NEAR(c.cy - v.FlyY, c.d * std::cos(a), 1e-6) << c.text;
        EXPECT_DOUBLE_EQ(v.CameraV, -33.75);
    }
    EXPECT_STREQ(ctrl->GetCurrentPlace(), "G002");
}

TEST_F(PlaceSearch, ModesChooseBetweenAreasTownsAndPointsOfInterest)
{
    const std::vector<double> poi = {1, 2, 3, 4, 5, 6, 7, -8};
    EXPECT_EQ(Search(1, "Castello (POI)"), "");        // mode 1: no POI
    EXPECT_EQ(Search(2, "REGIONE LAZIO"), ViewpointText(std::vector<double>{9, 9, 9, 9, 9, 9, 9, 9}));  // mode 2: no area
    EXPECT_NE(Search(0, "REGIONE LAZIO").find("CameraV=-33.75"), std::string::npos);  // mode 0: the area
    EXPECT_EQ(Search(2, "Castello (POI)"), ViewpointText(poi));
    EXPECT_EQ(Search(0, "Castello"), ViewpointText(poi));  // no area or town of that name: the POI
    EXPECT_EQ(Search(1, "regione lazio"), "");              // areas compare with case
    EXPECT_EQ(Search(2, "castello"), "");                   // and so do points of interest
    // A POI search leaves an entry without a marker, and no marker change.
    const CViewpoint& v = GetViewpoints().back();
    EXPECT_STREQ(v.name, "Castello");
    EXPECT_STREQ(v.label, "");
    EXPECT_EQ(v.POIw, 0);
    ClearDispatchTrace();
    Search(2, "Castello (POI)");
    EXPECT_TRUE(Calls(5001, 130).empty());
    // Nothing found, no record, an empty bar: nothing happens, the bar keeps its text.
    for (const char* text : {"Fantasma (POI)", "Nulla"}) {
        EXPECT_EQ(Search(0, text), "");
        EXPECT_EQ(edit->EditOf()->text().toStdString(), text);
    }
    EXPECT_EQ(Search(0, ""), "");
}

TEST_F(PlaceSearch, FillRoutinesOfferWhatEachModeSearches)
{
    ctrl->OnSearchModePoi();
    ASSERT_EQ(ctrl->SearchEntries().size(), 3u);
    for (const auto& [text, data] : ctrl->SearchEntries()) {
        EXPECT_NE(std::string(text).find(" (POI)"), std::string::npos);
        EXPECT_GT(data, 10000);
    }
    EXPECT_EQ(GetProfileInt("ModalitaCerca", -1), 2);
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(ctrl->GetDlgItem(222))->isChecked());
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(ctrl->GetDlgItem(208))->isChecked());
    ctrl->OnSearchModePlaces();
    // Three area groups (2 regions, 2 provinces, 2 postal codes) and 3 towns.
    EXPECT_EQ(ctrl->SearchEntries().size(), 9u);
    ctrl->OnSearchModeAll();
    EXPECT_EQ(ctrl->SearchEntries().size(), 12u);
    EXPECT_EQ(ctrl->GetSearchMode(), 0);
    // The completion toggle.
    ctrl->OnCompletionMode();
    EXPECT_EQ(ctrl->GetCompletionAtStart(), 0);
    EXPECT_EQ(edit->GetMode(), 33);
    EXPECT_EQ(GetProfileInt("CompletionInizio", -1), 0);
    ctrl->OnCompletionMode();
    EXPECT_EQ(edit->GetMode(), 1);
}

TEST_F(PlaceSearch, TheDialogFollowsModesAndButtonsAndLeavesItsResult)
{
    // The dialog opened on an empty bar, in POI mode, a town then chosen.
    ctrl->OnSearchModeAll();
    bool checked = false;
    ctrl->SetSearchDialogRunner([&](CDlgSearch& dlg) {
        dlg.OnInitDialog();
        EXPECT_TRUE(dlg.IsTimerRunning());
        EXPECT_FALSE(dlg.RecentButton()->isEnabled());  // no recent search yet
        dlg.show();
        dlg.activateWindow();
        QApplication::processEvents();
        dlg.ModeButton(1)->setFocus();
        dlg.OnTimer1();
        EXPECT_FALSE(dlg.IsFirstFocusPending());
        EXPECT_TRUE(dlg.Edit()->hasFocus());
        EXPECT_EQ(dlg.Edit()->text().toStdString(), "");
        dlg.OnModeButton(2);
        EXPECT_EQ(ctrl->GetSearchMode(), 2);
        EXPECT_EQ(ctrl->SearchEntries().size(), 3u);  // the bar follows
        dlg.Completion()->SetTextQuietly("REGIONE LAZIO");
        dlg.Completion()->SetSelectedData(0);
        dlg.OnTimer1();
        EXPECT_FALSE(dlg.PlaceNamesButton()->isEnabled());  // an area
        dlg.Completion()->SetTextQuietly("Piccolo");
        dlg.Completion()->SetSelectedData(11);
        dlg.OnTimer1();
        EXPECT_TRUE(dlg.PlaceNamesButton()->isEnabled());  // a town
        dlg.OnMatchButton(1);
        checked = true;
        dlg.OnOK();
        return dlg.result();
    });
    EXPECT_TRUE(ctrl->RunSearchDialog());
    EXPECT_TRUE(checked);
    EXPECT_EQ(edit->EditOf()->text().toStdString(), "Piccolo");
    EXPECT_EQ(edit->GetSelectedData(), 11);
    EXPECT_EQ(ctrl->GetCompletionAtStart(), 0);
    EXPECT_EQ(ctrl->GetSearchMode(), 2);

    // A recent search closes the dialog with OK; the control flies to it.
    AddRecentSearch("Altrove", 1, 2, 3, 0, 0, 0, 0, -40, "Altrove", 1, 2, 3, 40, 10);
    ctrl->SetSearchDialogRunner([&](CDlgSearch& dlg) {
        dlg.OnInitDialog();
        EXPECT_TRUE(dlg.RecentButton()->isEnabled());
        dlg.m_menuRunner = [](QMenu& menu) {
            EXPECT_EQ(menu.actions().size(), 2);
            return menu.actions()[1]->data().toInt();
        };
        dlg.OnRecentSearches();
        return dlg.result();
    });
    LoadedViewpoints().clear();
    ClearDispatchTrace();
    ctrl->OnAdvancedSearch();
    ASSERT_EQ(LoadedViewpoints().size(), 1u);
    EXPECT_EQ(LoadedViewpoints()[0], ViewpointText(std::vector<double>{1, 2, 3, 0, 0, 0, 0, -40}));
    EXPECT_EQ(Calls(5001, 130).size(), 1u);
    EXPECT_EQ(ctrl->GetPendingSearchResult(), nullptr);

    // Cancel leaves the pending result and the refined location cleared.
    CViewpoint pending;
    pending.name = "x";
    ctrl->SetPendingSearchResult(&pending);
    ctrl->SetRefinedLocation(1, 2, 3, "y");
    ctrl->SetSearchDialogRunner([](CDlgSearch& dlg) {
        dlg.OnInitDialog();
        dlg.reject();
        return dlg.result();
    });
    LoadedViewpoints().clear();
    ctrl->OnAdvancedSearch();
    EXPECT_TRUE(LoadedViewpoints().empty());
    EXPECT_EQ(ctrl->GetPendingSearchResult(), nullptr);
    EXPECT_TRUE(ctrl->GetRefinedLocation().subName.IsEmpty());
    EXPECT_EQ(ctrl->GetRefinedLocation().x, 0);
}

TEST_F(PlaceSearch, InTouchModeTheDialogKeepsFocusAloneAndTheSearchAsksFirst)
{
    ctrl->SetTouchInterface(TRUE);
    int runs = 0;
    ctrl->SetSearchDialogRunner([&](CDlgSearch& dlg) {
        ++runs;
        dlg.OnInitDialog();
        dlg.show();
        dlg.activateWindow();
        QApplication::processEvents();
        dlg.ModeButton(1)->setFocus();
        dlg.OnTimer1();
        EXPECT_TRUE(dlg.ModeButton(1)->hasFocus());
        dlg.reject();
        return dlg.result();
    });
    Type("REGIONE LAZIO");
    LoadedViewpoints().clear();
    ctrl->OnSearch();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(LoadedViewpoints().empty());
    ctrl->SetTouchInterface(FALSE);
}

TEST_F(PlaceSearch, APlaceNameRefinesTheTownSearch)
{
    // The place names of Piccolo (ISTAT code 058001) beside the project.
    const fs::path base = folder / "progetto";
    fs::create_directories(base / "Toponimi");
    {
        CQzzipArchive zip;
        ASSERT_TRUE(zip.NewArchive((base / "Toponimi" / "058001.zip").c_str()));
        const std::string text = "100700 200900 25 1 7\nBorgo Basso\n";
        CByteArray bytes;
        bytes.vec().assign(text.begin(), text.end());
        ASSERT_TRUE(zip.AddFileEx(bytes, "058001.txt"));
        ASSERT_TRUE(zip.Close());
    }
    ctrl->SetProjectBase(base.c_str());
    ctrl->SetSearchDialogRunner([&](CDlgSearch& dlg) {
        dlg.OnInitDialog();
        dlg.Completion()->SetTextQuietly("Piccolo");
        dlg.Completion()->SetSelectedData(11);
        dlg.m_placeNamesRunner = [](CDlgPlaceNames& names) {
            names.OnInitDialog();
            EXPECT_EQ(names.List()->GetItemCount(), 1);
            names.List()->SelectOnly(0);
            names.OnOK();
            return names.result();
        };
        dlg.OnPlaceNames();
        return dlg.result();
    });
    LoadedViewpoints().clear();
    ctrl->OnAdvancedSearch();
    ASSERT_EQ(LoadedViewpoints().size(), 1u);
    EXPECT_STREQ(ctrl->GetRefinedLocation().subName, "Borgo Basso");
    const CViewpoint& v = GetViewpoints().back();
    EXPECT_STREQ(v.name, "Piccolo - Borgo Basso");
    EXPECT_EQ(v.FlyX, 100700);
    EXPECT_NEAR(200900 - v.FlyY, 750 * std::cos(33.75 * 0.017453292519943295), 1e-6);

    // A project opened over https asks its own server for the archive
    // (nothing listens here: the list stays empty).
    ctrl->SetProjectBase("HTTPS://127.0.0.1:9/progetto");
    CString asked;
    ctrl->SetSearchDialogRunner([&](CDlgSearch& dlg) {
        dlg.OnInitDialog();
        dlg.Completion()->SetTextQuietly("Piccolo");
        dlg.Completion()->SetSelectedData(11);
        dlg.m_placeNamesRunner = [&asked](CDlgPlaceNames& names) {
            names.OnInitDialog();
            asked = names.LastAddress();
            EXPECT_EQ(names.List()->GetItemCount(), 0);
            return int(QDialog::Rejected);
        };
        dlg.OnPlaceNames();
        return int(QDialog::Rejected);
    });
    ctrl->OnAdvancedSearch();
    EXPECT_STREQ(asked, "HTTPS://127.0.0.1:9/progetto/Toponimi/058001.zip");
}

namespace {

class ProductPlaceSearch : public PlaceSearch {
protected:
    bool OwnGazetteer() const override { return false; }
};

double Key(const std::string& viewpoint, const char* key)
{
    const size_t at = viewpoint.find(std::string("\n") + key + "=");
    return at == std::string::npos ? std::nan("") : std::atof(viewpoint.c_str() + at + std::strlen(key) + 2);
}

}  // namespace

TEST_F(ProductPlaceSearch, TownsPickedAtRandomAreSeenOnTheDemoIslandsLand)
{
    // The search flies the camera south of the town and tilts it down: the
    // line of sight from there meets the ground of the demo's height field
    // near the town, on the island, not in the sea in front of it.
    const auto& towns = ctrl->Places().towns;
    ASSERT_EQ(towns.size(), 8000u);
    const demoterritory::CDemoTerrain island{demoterritory::Parameters()};
    const unsigned seed = std::random_device{}();
    std::mt19937 pick(seed);
    for (int k = 0; k < 25; ++k) {
        const auto& town = towns[pick() % towns.size()];
        const std::string vp = Search(1, town.name);
        ASSERT_FALSE(vp.empty()) << town.name << " (seed " << seed << ")";
        const double x = Key(vp, "AirplanePositionX"), y = Key(vp, "AirplanePositionY"),
                     z = Key(vp, "AirplanePositionZ"), down = Key(vp, "CameraV") * M_PI / 180;
        ASSERT_EQ(Key(vp, "AirplaneYaw"), 0.0) << "looking north";
        ASSERT_LT(down, 0.0);
        double hx = x, hy = y;
        bool met = false;
        for (double d = 0; d < 20000 && !met; d += 1.0) {
            hy = y + d * std::cos(down);
            met = z + d * std::sin(down) <= island.Height(hx, hy);
        }
        ASSERT_TRUE(met) << town.name << ": the line of sight meets no ground (seed " << seed << ")";
        EXPECT_GT(island.Height(hx, hy), 0.0) << town.name << " (seed " << seed << ")";
        EXPECT_LT(std::hypot(hx - town.x, hy - town.y), 500.0) << town.name << " (seed " << seed << ")";
    }
}
