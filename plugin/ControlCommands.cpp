// The command table of the main control: every button and menu item of the
// form reaches its handler through OnCommand; also the handlers that belong
// to no larger group (help, the empty handlers, dropped files) and the
// dispatch method run before the host closes.
#include <QAbstractButton>
#include <QAction>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSlider>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "ExtMessageBox.h"
#include "FileUtils.h"
#include "HostIni.h"
#include "PluginSettings.h"
#include "OpenWithProgram.h"
#include "SorvexIEpluginCtrl.h"
#include "StyleCombos.h"

using namespace plugin;

// One row of the command table: the command, the name of its handler (as
// the table of commands names it) and the call.
struct CSorvexIEpluginCtrl::CommandRow {
    // Each id has one row. CommandHandler and OnCommand both stop at the first match, so a second
    // row with the same id would never run.
    int id;
    // Not a key: the rows 32768, 32769 and 32770 all carry OnSliderModeCommand, so look a row up
    // by id.
    const char* handler;
    // A plain function pointer, so the lambdas in the table may capture nothing. The control comes
    // in as the argument, which lets one table serve every instance.
    void (*run)(CSorvexIEpluginCtrl& c);
};

// Gives OnCommand and CommandHandler the same rows, so the names reported and the calls made
// cannot drift apart. The count is written unconditionally and must not be null; the rows belong
// to the function and are not freed by the caller.
const CSorvexIEpluginCtrl::CommandRow* CSorvexIEpluginCtrl::CommandTable(size_t* count)
{
    // Static because the caller gets a bare pointer to the rows, which must outlive this call.
    static const CommandRow rows[] = {
        {308, "OnSetStartView", [](CSorvexIEpluginCtrl& c) { c.OnSetStartView(); }},
        {215, "OnGeneralSettings", [](CSorvexIEpluginCtrl& c) { c.OnGeneralSettings(); }},
        {213, "OnParameterSlider", [](CSorvexIEpluginCtrl& c) { c.OnParameterSlider(); }},
        {214, "OnSaveView", [](CSorvexIEpluginCtrl& c) { c.OnSaveView(); }},
        {236, "OnMovie", [](CSorvexIEpluginCtrl& c) { c.OnMovie(); }},
        {211, "OnAbout", [](CSorvexIEpluginCtrl& c) { c.OnAbout(); }},
        {216, "OnHelp", [](CSorvexIEpluginCtrl& c) { c.OnHelp(); }},
        {217, "OnSearch", [](CSorvexIEpluginCtrl& c) { c.OnSearch(); }},
        {258, "OnAdvancedSearch", [](CSorvexIEpluginCtrl& c) { c.OnAdvancedSearch(); }},
        {220, "OnIdentifyCoordinates", [](CSorvexIEpluginCtrl& c) { c.OnIdentifyCoordinates(); }},
        {221, "OnInsertPoi", [](CSorvexIEpluginCtrl& c) { c.OnInsertPoi(); }},
        {208, "SetSearchModeAll", [](CSorvexIEpluginCtrl& c) { c.SetSearchModeAll(c.SearchCompletion()); }},
        {212, "SetSearchModePlaces", [](CSorvexIEpluginCtrl& c) { c.SetSearchModePlaces(c.SearchCompletion()); }},
        {222, "SetSearchModePoi", [](CSorvexIEpluginCtrl& c) { c.SetSearchModePoi(c.SearchCompletion()); }},
    {259, "SetCompletionAnywhere",
         [](CSorvexIEpluginCtrl& c) { c.SetCompletionAnywhere(c.m_completionAtStart, c.SearchCompletion()); }},
        {223, "OnVectorPanel", [](CSorvexIEpluginCtrl& c) { c.OnVectorPanel(); }},
        {257, "OnDoubleViewer", [](CSorvexIEpluginCtrl& c) { c.OnDoubleViewer(); }},
        {229, "OnVectorSettings", [](CSorvexIEpluginCtrl& c) { c.OnVectorSettings(); }},
        {226, "OnSelectAllThemes", [](CSorvexIEpluginCtrl& c) { c.OnSelectAllThemes(); }},
        {227, "OnSelectNoThemes", [](CSorvexIEpluginCtrl& c) { c.OnSelectNoThemes(); }},
        {224, "OnExpandThemes", [](CSorvexIEpluginCtrl& c) { c.OnExpandThemes(); }},
        {225, "OnCollapseThemes", [](CSorvexIEpluginCtrl& c) { c.OnCollapseThemes(); }},
        {32771, "OnInterfaceNormal", [](CSorvexIEpluginCtrl& c) { c.OnInterfaceNormal(); }},
        {32772, "OnInterfaceEditing", [](CSorvexIEpluginCtrl& c) { c.OnInterfaceEditing(); }},
        {32780, "OnInterfaceTouch", [](CSorvexIEpluginCtrl& c) { c.OnInterfaceTouch(); }},
        {230, "OnEditing3D", [](CSorvexIEpluginCtrl& c) { c.OnEditing3D(); }},
        {232, "OnEditArcs", [](CSorvexIEpluginCtrl& c) { c.OnEditArcs(); }},
        {231, "OnEditPoints", [](CSorvexIEpluginCtrl& c) { c.OnEditPoints(); }},
        {233, "OnEditPolygons", [](CSorvexIEpluginCtrl& c) { c.OnEditPolygons(); }},
        {235, "OnClearFeatures", [](CSorvexIEpluginCtrl& c) { c.OnClearFeatures(); }},
        {234, "OnSaveFeatures", [](CSorvexIEpluginCtrl& c) { c.OnSaveFeatures(); }},
        {32773, "OnEditColorAndDescription", [](CSorvexIEpluginCtrl& c) { c.OnEditColorAndDescription(); }},
        {32774, "OnNewLegend", [](CSorvexIEpluginCtrl& c) { c.OnNewLegend(); }},
        {32775, "OnThemeLabels", [](CSorvexIEpluginCtrl& c) { c.OnThemeLabels(); }},
        {32776, "OnThemeLinks", [](CSorvexIEpluginCtrl& c) { c.OnThemeLinks(); }},
        {32781, "OnSaveLegend", [](CSorvexIEpluginCtrl& c) { c.OnSaveLegend(); }},
        {32782, "OnLoadLegend", [](CSorvexIEpluginCtrl& c) { c.OnLoadLegend(); }},
        {32777, "OnLayerProperties", [](CSorvexIEpluginCtrl& c) { c.OnLayerProperties(); }},
        {249, "OnFullScreen", [](CSorvexIEpluginCtrl& c) { c.OnFullScreen(); }},
        {237, "OnFlyTool", [](CSorvexIEpluginCtrl& c) { c.OnFlyTool(); }},
        {239, "OnMoveTool", [](CSorvexIEpluginCtrl& c) { c.OnMoveTool(); }},
        {240, "OnIdentifyTool", [](CSorvexIEpluginCtrl& c) { c.OnIdentifyTool(); }},
        {241, "OnZoomInTool", [](CSorvexIEpluginCtrl& c) { c.OnZoomInTool(); }},
        {242, "OnZoomOutTool", [](CSorvexIEpluginCtrl& c) { c.OnZoomOutTool(); }},
        {243, "OnAdvancedTools", [](CSorvexIEpluginCtrl& c) { c.OnAdvancedTools(); }},
        {244, "OnMeasureDistance", [](CSorvexIEpluginCtrl& c) { c.OnMeasureDistance(); }},
        {245, "OnMeasureArea", [](CSorvexIEpluginCtrl& c) { c.OnMeasureArea(); }},
        {246, "OnPoiTool", [](CSorvexIEpluginCtrl& c) { c.OnPoiTool(); }},
        {247, "OnDrawLines", [](CSorvexIEpluginCtrl& c) { c.OnDrawLines(); }},
        {248, "OnWhiteboard", [](CSorvexIEpluginCtrl& c) { c.OnWhiteboard(); }},
        {250, "OnDeleteLastDrawing", [](CSorvexIEpluginCtrl& c) { c.OnDeleteLastDrawing(); }},
        {251, "OnDeleteAllDrawings", [](CSorvexIEpluginCtrl& c) { c.OnDeleteAllDrawings(); }},
        {252, "OnSaveScenario", [](CSorvexIEpluginCtrl& c) { c.OnSaveScenario(); }},
        {256, "OnLoadScenario", [](CSorvexIEpluginCtrl& c) { c.OnLoadScenario(); }},
        {253, "OnEraseMode", [](CSorvexIEpluginCtrl& c) { c.OnEraseMode(); }},
        {254, "OnTransparentMode", [](CSorvexIEpluginCtrl& c) { c.OnTransparentMode(); }},
        {255, "OnAnnotationMode", [](CSorvexIEpluginCtrl& c) { c.OnAnnotationMode(); }},
        {281, "OnLineStyleChanged", [](CSorvexIEpluginCtrl& c) { c.OnLineStyleChanged(); }},
        {32768, "OnSliderModeCommand", [](CSorvexIEpluginCtrl& c) { c.OnSliderModeCommand(32768); }},
        {32769, "OnSliderModeCommand", [](CSorvexIEpluginCtrl& c) { c.OnSliderModeCommand(32769); }},
        {32770, "OnSliderModeCommand", [](CSorvexIEpluginCtrl& c) { c.OnSliderModeCommand(32770); }},
        // The model choice keeps its menu's items enabled and does nothing.
        {238, "", [](CSorvexIEpluginCtrl&) {}},
        {228, "OnRefreshCatalogView", [](CSorvexIEpluginCtrl& c) { c.OnRefreshCatalogView(); }},
    };
    *count = sizeof rows / sizeof rows[0];
    return rows;
}

// Looks a command up without running it. A null result means that no row has the id, so callers
// must test for it before using the text: 217 gives OnSearch, while 219, which only opens a menu,
// gives null.
const char* CSorvexIEpluginCtrl::CommandHandler(int id)
{
    // Both ends belong to the range. These ids have no rows, so without this test they would be
    // reported as unknown; keep the limits equal to those in OnCommand.
    if (id >= 15000 && id <= 16000) return "";
    size_t n = 0;
    const auto* rows = CommandTable(&n);
    for (size_t i = 0; i < n; ++i)
        if (rows[i].id == id) return rows[i].handler;
    return nullptr;
}

// Linear search, then a direct call on this control. For 32769 the matching row calls
// OnSliderModeCommand(32769), so there the id also tells the shared handler which mode was picked.
void CSorvexIEpluginCtrl::OnCommand(int id)
{
    // The recent-search menu's items and the model choice are taken from
    // the tracking call that showed them; their handlers only keep them
    // enabled.
    if (id >= 15000 && id <= 16000) return;
    size_t n = 0;
    const auto* rows = CommandTable(&n);
    for (size_t i = 0; i < n; ++i)
        if (rows[i].id == id) {
            // The handler runs to its end before OnCommand returns. The rows are constant, so a
            // handler may itself call OnCommand.
            rows[i].run(*this);
            return;
        }
    // Any other id: no handler.
}

// Only the three interface choices have a check state here; any other id, the slider modes 32768
// to 32770 included, answers false.
bool CSorvexIEpluginCtrl::IsCommandChecked(int id) const
{
    switch (id) {
    // The normal interface has no flag of its own: it is in force when neither of the other two is
    // set.
    case 32771: return !m_interfaceEditing && !m_interfaceTouch;
    case 32772: return m_interfaceEditing == 1;
    case 32780: return m_interfaceTouch == 1;
    default: return false;
    }
}

void CSorvexIEpluginCtrl::OnHelp()
{
    // A button that does nothing leaves the user guessing: without an
    // address the message names the setting that gives one, and the file.
    CString address = GetHelpDocument();
    // Trimmed before the test, so a setting made only of blanks counts as not configured.
    address.Trim();
    if (address.IsEmpty()) {
        CString ini = LauncherIniPath();
        // The launcher's file is named first; the host's own file stands in only when there is no
        // launcher path, so the message has a file to point to.
        if (ini.IsEmpty()) ini = HostIniWritePath("Vortana3D.ini");
        CString text;
        text.Format("Nessun manuale configurato: impostare la chiave HelpURL nella sezione [Vortana3D] del file %s.",
                    static_cast<const char*>(ini));
        ShowExtMessageBox(this, text, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Success is silent. On failure the message repeats the trimmed address, so the user sees the
    // value that was tried.
    if (!OpenWithRegisteredProgram(address, 1)) {
        CString text;
        text.Format("Impossibile aprire la guida \"%s\".\nControllare l'impostazione HelpURL della sezione "
                    "[Vortana3D] di Vortana3D.ini.",
                    address.c_str());
        ShowExtMessageBox(this, text, MB_OK | MB_ICONWARNING);
    }
}

void CSorvexIEpluginCtrl::OnDropFiles(const std::vector<CString>& files)
{
    // Done before the list is looked at, so even a drop that loads nothing brings the parent
    // window forward.
    if (QWidget* parent = parentWidget()) {
        parent->activateWindow();
        parent->raise();
        PumpWaitingMessages();
    }
    // Only the first file counts, and only a viewpoint file.
    if (files.empty()) return;
    const std::string path = files.front().c_str();
    // With an error code the file test does not throw: a missing or unreachable path simply gives
    // false. Folders are turned down too, whatever their extension.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    // Only the part from the last dot counts: "tour.old.V3D" gives ".V3D", which becomes ".v3d"
    // and is accepted.
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of accented letters can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".v3d") return;
    m_viewer1.SetFocus();
    m_viewer1.ViewpointLoad(path.c_str(), TRUE);
}

void CSorvexIEpluginCtrl::dropEvent(QDropEvent* event)
{
    // Every URL adds one entry, local or not, so the order of the drop is kept and OnDropFiles
    // judges the URL that really came first.
    std::vector<CString> files;
    if (const QMimeData* data = event->mimeData())
        for (const QUrl& url : data->urls())
            files.emplace_back(url.isLocalFile() ? url.toLocalFile().toUtf8().constData() : "");
    // Accepted whatever OnDropFiles then makes of the files. The paths are already copied, so the
    // event is not needed after this line.
    event->acceptProposedAction();
    OnDropFiles(files);
}

void CSorvexIEpluginCtrl::wheelEvent(QWheelEvent* event)
{
    // Qt counts in eighths of a degree, so a usual wheel notch gives 120 or -120; a purely
    // sideways scroll passes 0.
    OnMouseWheelDelta(event->angleDelta().y());
    event->accept();
}

// Has to run before the tear-down: neither DestroyWindow nor OnDestroy calls
// SaveCurrentOverlayDataProject itself.
void CSorvexIEpluginCtrl::ElabBeforeClose()
{
    if (HasOverlayDataPanel()) SaveCurrentOverlayDataProject();
}

// Wires the children that exist at the moment of the call. A button or menu item created later is
// not picked up, since a second call returns at once.
void CSorvexIEpluginCtrl::ConnectCommands()
{
    // Connecting twice would run each command twice per click.
    if (m_commandsConnected) return;
    m_commandsConnected = true;
    // Mouse moves are then reported with no button held down.
    setMouseTracking(true);
    // Direct children only: buttons nested inside another child widget are not tied to OnCommand.
    for (QAbstractButton* b : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        const int id = GetDlgCtrlID(b);
        // 219 only opens its menu; 280 has no command.
        if (id <= 0 || id == 219 || id == 280) continue;
        // Uses clicked, not toggled: LayoutPanels calls setChecked on button 223 at each layout,
        // which must not run its command. The id is captured by value because it ends with the
        // loop pass.
        QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
    if (m_parameterMenu)
        for (QAction* a : m_parameterMenu->actions()) {
            // An action without data gives 0, for which OnCommand finds no row and does nothing.
            const int id = a->data().toInt();
            QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        }
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(209))) {
        QObject::connect(slider, &QSlider::sliderReleased, this, [this] { OnSliderNotify(); });
        // Also fires when code changes the value, not only while the user drags; the release above
        // adds one more notice at the end of a drag.
        QObject::connect(slider, &QSlider::valueChanged, this, [this] { OnSliderNotify(); });
    }
    // The activated signal comes only from a user's choice, also when the same entry is picked
    // again, so selecting a style from code, as the first-size set-up does, does not run command
    // 281.
    if (auto* styles = dynamic_cast<CStileLineaSempliceCtrl*>(GetDlgItem(281)))
        QObject::connect(styles, QOverload<int>::of(&QComboBox::activated), this, [this] { OnCommand(281); });
}
