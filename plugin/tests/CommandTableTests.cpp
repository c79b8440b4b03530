// The command table of the main control: buttons and menu items reach their
// handlers, the interface menu's check marks, help, dropped viewpoint files
// and the call before closing.
#include <QAbstractButton>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QSlider>

#include <chrono>
#include <fstream>
#include <thread>

#include "ControlFixture.h"
#include "DlgSettings.h"
#include "FlightParameters.h"
#include "PluginSettings.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

class Commands : public ControlFixture {
protected:
    void TearDown() override
    {
        SetSettingsDialogRunner(nullptr);
        ControlFixture::TearDown();
    }
    fs::path Temp() const { return fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp"); }
};

TEST_F(Commands, ButtonsAndMenuItemsReachTheirHandlers)
{
    auto& c = Make();
    int settingsRuns = 0;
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
    timers.Advance(3000);
    EXPECT_TRUE(slider->isHidden());

    // 215: the settings dialog, by button.
    qobject_cast<QAbstractButton*>(c.GetDlgItem(215))->click();
    EXPECT_EQ(settingsRuns, 1);

    // Menu 261 through the parameter menu's actions: the slider's mode.
    ASSERT_TRUE(c.ParameterMenu());
    for (QAction* a : c.ParameterMenu()->actions()) {
        a->trigger();
        const int id = a->data().toInt();
        EXPECT_EQ(c.GetSliderMode(), id == 32768 ? 0 : id == 32770 ? 1 : 2) << id;
    }

    // The slider's own moves apply the position and restart its timer.
    c.OnCommand(32770);  // light
    ClearDispatchTrace();
    slider->setValue(37);
    EXPECT_EQ(Lines(0, {13}), (std::vector<std::string>{"5001 put 13(0.37)", "5005 put 13(0.37)"}));
    EXPECT_EQ(timers.Period(1001), 3000);

    // The empty handlers and the button without a handler call nothing.
    ClearDispatchTrace();
    for (int id : {238, 15000, 15017, 16000, 228}) c.OnCommand(id);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Commands, AboutPausesBothViewersAndFiresTheEvent)
{
    auto& c = Make();
    struct Sink : IVortana3DpluginEvents {
        int shown = 0;
        void ShowAbout() override { ++shown; }
    } sink;
    c.Advise(&sink);
    const auto t0 = std::chrono::steady_clock::now();
    c.OnCommand(211);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(sink.shown, 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)"}));
    c.Unadvise(&sink);
}

TEST_F(Commands, InterfaceCheckMarksFollowTheFlags)
{
    auto& c = Make();
    struct {
        BOOL editing, touch;
        bool normal, edit, touchMark;
    } cases[] = {{FALSE, FALSE, true, false, false},
                 {TRUE, FALSE, false, true, false},
                 {FALSE, TRUE, false, false, true},
                 {TRUE, TRUE, false, true, true}};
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
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    fs::remove(seen);
    WriteProfileString("Opener", opener.string().c_str());
    c.SetCatalogConnection("", 1, doc.string().c_str(), "", 1, 60, "");
    c.OnCommand(216);
    for (int i = 0; i < 100 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string text;
    std::getline(std::ifstream(seen), text);
    EXPECT_EQ(text, doc.string());
}

TEST_F(Commands, OnlyAFirstDroppedViewpointFileFlies)
{
    auto& c = Make();
    const fs::path dir = Temp() / "drops";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.v3d");
    for (const char* name : {"a.V3D", "b.v3d", "c.txt"}) std::ofstream(dir / name) << "[FLY]\n";
    auto drop = [&](std::vector<std::string> names) {
        ClearDispatchTrace();
        std::vector<CString> files;
        for (const auto& n : names) files.emplace_back((dir / n).string().c_str());
        c.OnDropFiles(files);
        return Lines(5001, {78});
    };
    EXPECT_EQ(drop({"a.V3D", "c.txt"}),
              (std::vector<std::string>{"5001 call 78(\"" + (dir / "a.V3D").string() + "\", TRUE)"}));
    EXPECT_EQ(drop({"b.v3d"}).size(), 1u);
    EXPECT_TRUE(drop({"c.txt", "b.v3d"}).empty());
    EXPECT_TRUE(drop({"folder.v3d"}).empty());
    EXPECT_TRUE(drop({"missing.v3d"}).empty());
    EXPECT_TRUE(drop({}).empty());
    fs::remove_all(dir);
}

TEST_F(Commands, CloseWithoutThePanelDoesNothingAndTimerEnabledIsTheMainViewers)
{
    auto& c = Make();
    c.ElabBeforeClose();
    EXPECT_TRUE(Lines().empty());
    c.SetTimerEnabled(TRUE);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"5001 put 42(TRUE)"}));
}

TEST_F(Commands, QtDropEventsReachTheDropHandler)
{
    auto& c = Make();
    const fs::path file = Temp() / "vista.v3d";
    std::ofstream(file) << "[FLY]\n";
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    ASSERT_TRUE(c.acceptDrops());
    // Straight to the widget: without a drag in progress the application
    // object drops the event.
    static_cast<QObject*>(&c)->event(&drop);
    EXPECT_EQ(Lines(5001, {63, 78}), (std::vector<std::string>{"5001 call 63()", "5001 call 78(\"" + file.string() +
                                                                   "\", TRUE)"}));
    fs::remove(file);
}

TEST(CommandTable, EveryCommandReachesItsHandler)
{
    const std::pair<int, const char*> table[] = {
        {308, "OnSetStartView"},     {215, "OnGeneralSettings"},   {213, "OnParameterSlider"},
        {214, "OnSaveView"},         {236, "OnMovie"},             {211, "OnAbout"},
        {216, "OnHelp"},             {217, "OnSearch"},            {258, "OnAdvancedSearch"},
        {32768, "OnSliderModeCommand"}, {32770, "OnSliderModeCommand"}, {32769, "OnSliderModeCommand"},
        {220, "OnIdentifyCoordinates"}, {221, "OnInsertPoi"},      {208, "SetSearchModeAll"},
        {212, "SetSearchModePlaces"}, {222, "SetSearchModePoi"},   {259, "SetCompletionAnywhere"},
        {223, "OnVectorPanel"},      {238, ""},                    {257, "OnDoubleViewer"},
        {15000, ""},                 {15500, ""},                  {16000, ""},
        {229, "OnVectorSettings"},   {226, "OnSelectAllThemes"},   {227, "OnSelectNoThemes"},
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
        ASSERT_NE(got, nullptr) << id;
        EXPECT_STREQ(got, handler) << id;
    }
    // The refresh button, the colour button and ids outside the table.
    for (int id : {228, 280, 219, 14999, 16001, 0}) EXPECT_EQ(CSorvexIEpluginCtrl::CommandHandler(id), nullptr) << id;
}

}  // namespace
