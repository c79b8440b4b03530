// The catalogue panel of the main control: how the host connects the two
// catalogues, how the control answers their events (layers switched, hover
// texts, context menus, legend items, base-model choice) and the theme
// commands that hand legends, labels, links and layer properties to the
// overlay-data panel.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DlgLegend.h"
#include "PositionLocator.h"
#include "ExtFileDialog.h"
#include "FileDialogRules.h"
#include "HostIni.h"
#include "PluginSettings.h"
#include "SorvexIEpluginCtrl.h"

using namespace plugin;

namespace {

// Turns what happens in the two catalogues into work on the two viewers and the overlay-data
// panel. The host's connection settings are stored first and used to connect the catalogues, at
// once or at hand-over. Catalogue events arrive through the handlers set by
// InstallCatalogHandlers: a change of ticked layers ends in ThemesChanged, which drapes a viewer,
// while a popup event stores the chosen theme and opens a menu. The menu's command then reads that
// stored theme, so it must be set before the menu runs. Commands that open an editor or file
// dialog stop the viewer timers around it.
constexpr const char* kLegendFilter = "File formato Legenda (*.lgn)|*.lgn|Tutti i file (*.*)|*.*||";

// The lines of a catalogue's layer list; empty lines name nothing.
std::vector<CString> LayerLines(const CString& text)
{
    // Accepts both line endings and a last line without one: "a\r\n\r\nb" gives "a" and "b". A
    // null text gives an empty list.
    std::vector<CString> lines;
    const char* s = text;
    while (s && *s) {
        const char* end = std::strchr(s, '\n');
        const size_t n = end ? size_t(end - s) : std::strlen(s);
        std::string line(s, n);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.emplace_back(line.c_str());
        s = end ? end + 1 : nullptr;
    }
    return lines;
}

// "<prefix> <integer>" exactly: the integer, or false for any other text.
bool ReadActivation(const char* text, const char* prefix, long* index)
{
    // The character after the prefix must be a space, which keeps apart two commands where one
    // begins with the other: for "ACTIVATE_BASE_MODEL_SECONDO 2" and the prefix
    // "ACTIVATE_BASE_MODEL", text[19] is '_' and the match fails. Reading text[n] stays in bounds
    // because the first n characters matched and none of them was the terminator.
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0 || text[n] != ' ') return false;
    const char* number = text + n + 1;
    while (*number == ' ') ++number;
    if (!*number) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and never resets it, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    const long v = std::strtol(number, &end, 10);
    if (errno || end == number) return false;
    while (*end == ' ' || *end == '\r' || *end == '\n') ++end;
    // Trailing blanks and line ends are allowed, anything else is not: "3 \r\n" gives 3, "3x"
    // gives false. The caller's index is written only after this last check.
    if (*end) return false;
    *index = v;
    return true;
}

// Qt keeps override cursors on a stack, so each set needs one restore; tying the pair to a scope
// keeps them matched on every way out of it.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// --- connection -------------------------------------------------------------

BOOL CSorvexIEpluginCtrl::SetCatalogConnection(const char* url, long type, const char* user, const char* password,
                                               long imageType, long quality, const char* srs)
{
    // The settings are stored before any check, so they are kept even when nothing can be
    // connected yet; ConnectCatalogsAtHandOver uses them later. Null strings become empty ones.
    m_serverUrl = url ? url : "";
    m_serverType = type;
    // The login is the installation's catalogue user; the host passes the
    // help document where the user would stand.
    m_serverUser = CatalogUser();
    m_serverPassword = password ? password : "";
    m_serverImageType = imageType;
    m_serverImageQuality = quality;
    m_serverSrs = srs ? srs : "";
    m_helpDocument = user ? user : "";
    // The local vector project (type 4) needs no address; the others do,
    // and without one the catalogue stays empty: the output names the key.
    if (m_serverUrl.IsEmpty() && type >= 1 && type <= 3) {
        // The message should name the file where the key belongs: the launcher's ini if there is
        // one, else the path HostIniWritePath gives.
        CString ini = LauncherIniPath();
        if (ini.IsEmpty()) ini = HostIniWritePath("Vortana3D.ini");
        std::fprintf(stderr,
                     "Vortana3D: il catalogo del server (ServerType %ld) resta vuoto: manca la chiave ServerURL nella "
                     "sezione [Vortana3D] del file %s\n",
                     type, static_cast<const char*>(ini));
        std::fflush(stderr);
    }
    // TRUE is returned whether or not a connection was made or succeeded, so the host cannot learn
    // of a failure from the result.
    if ((m_serverUrl.IsEmpty() && type != 4) || !m_catalog1.HasWindow()) return TRUE;
    ConnectCatalogsToServer();
    return TRUE;
}

void CSorvexIEpluginCtrl::ConnectCatalogsToServer()
{
    // Starts as TRUE so that type 4 and unknown types, which set no result, do not print the
    // failure message below.
    BOOL connected = TRUE;
    switch (m_serverType) {
    case 1: connected = m_catalog1.ConnectToServer(m_serverUrl); break;
    case 2: connected = m_catalog1.ConnectToPellix(m_serverUrl, m_serverUser, m_serverPassword); break;
    case 3: connected = m_catalog1.ConnectToServerMap(m_serverUrl); break;
    case 4:
        // The vector project fills both catalogues, each with the base-model text of its own
        // viewer; types 1 to 3 connect only the first.
        m_catalog1.ConnectToVelk(BaseModelText(0));
        m_catalog2.ConnectToVelk(BaseModelText(1));
        break;
    default: break;
    }
    // The catalogue then stays empty and the program goes on; the reason
    // goes to the program's output (a server down at start must not stop
    // the start with a box).
    if (!connected) {
        const CString why = m_catalog1.GetLastError();
        std::fprintf(stderr, "Vortana3D: il catalogo non \xC3\xA8 collegato al server %s: %s\n", m_serverUrl.c_str(),
                     why.IsEmpty() ? "nessuna risposta valida" : why.c_str());
        std::fflush(stderr);
    }
}

void CSorvexIEpluginCtrl::ConnectCatalogsAtHandOver()
{
    // A map server's catalogue stays what the host connected: the vector
    // project's themes in its place would send their names to that server,
    // and ticking them would drape nothing.
    if (m_serverType != 4 && m_serverType >= 1 && m_serverType <= 3 && !m_serverUrl.IsEmpty() &&
        m_catalog1.HasWindow()) {
        // The server is connected again here because SetCatalogConnection may have been called
        // before the catalogue had a window and then only stored the settings.
        ConnectCatalogsToServer();
        return;
    }
    m_catalog1.ConnectToVelk(BaseModelText(0));
    m_catalog2.ConnectToVelk(BaseModelText(1));
}

// Same test for a map server as at hand-over, but here the method returns without connecting
// anything, since a second connection would lose the user's ticks.
void CSorvexIEpluginCtrl::ReconnectCataloguesToVectorProject()
{
    // A map server's catalogue does not show the vector project: connecting
    // it again would rebuild its tree without the user's ticks, and
    // connecting the project's themes in its place would send their names to
    // that server. It stays as it is, ticks and all.
    if (m_serverType >= 1 && m_serverType <= 3 && !m_serverUrl.IsEmpty() && m_catalog1.HasWindow()) return;
    m_catalog1.ConnectToVelk(BaseModelText(0));
    m_catalog2.ConnectToVelk(BaseModelText(1));
}

void CSorvexIEpluginCtrl::InstallCatalogHandlers()
{
    // Both helpers tolerate a short argument list: a missing text reads as empty and a missing
    // number as 0, so the simple handlers need no size check.
    auto text = [](const std::vector<DispArg>& a, size_t i) {
        CString s;
        if (i < a.size()) DispArgToString(a[i], &s);
        return s;
    };
    auto number = [](const std::vector<DispArg>& a, size_t i) {
        long v = 0;
        if (i < a.size()) DispArgToLong(a[i], &v);
        return v;
    };
    // Both catalogues share these handlers, which do not depend on which one raised the event.
    // Event 3 is set apart below because the catalogue decides which viewer is draped.
    for (int child : {5003, 5006}) {
        SetChildEventHandler(child, 1, [this, text](std::vector<DispArg>& a) {
            OnCatalogCursorOnLayer(text(a, 0), text(a, 1), text(a, 2));
        });
        SetChildEventHandler(child, 2, [this](std::vector<DispArg>&) { OnCatalogCursorOnNothing(); });
        SetChildEventHandler(child, 4, [this, text, number](std::vector<DispArg>& a) {
            // The lines below index a[1] to a[4] directly, so a shorter list has to stop here.
            if (a.size() < 5) return;
            long colour = number(a, 1), width = number(a, 3), style = number(a, 4);
            CString description = text(a, 2);
            OnCatalogEditColorAndDescription(text(a, 0), &colour, &description, &width, &style);
            // The editor works on local copies, and the results go back only into arguments passed
            // by reference. After a cancelled edit the locals still hold the values that came in,
            // so writing them back changes nothing.
            if (a[1].byRef) *a[1].byRef = COleVariant(colour);
            if (a[2].byRef) *a[2].byRef = COleVariant(static_cast<const char*>(description));
            if (a[3].byRef) *a[3].byRef = COleVariant(width);
            if (a[4].byRef) *a[4].byRef = COleVariant(style);
        });
        SetChildEventHandler(child, 5, [this, text, number](std::vector<DispArg>& a) {
            OnCatalogLegendItemPopup(text(a, 0), number(a, 1));
        });
        SetChildEventHandler(child, 6, [this, text](std::vector<DispArg>& a) { OnCatalogThemePopup(text(a, 0)); });
    }
    SetChildEventHandler(5003, 3, [this](std::vector<DispArg>&) { OnCatalogThemesChanged(); });
    SetChildEventHandler(5006, 3, [this](std::vector<DispArg>&) { OnCatalog2ThemesChanged(); });
}

// --- tab strip, select and expand, settings ----------------------------------

void CSorvexIEpluginCtrl::OnCatalogTabChanged(int index)
{
    // Any index other than 0 or 1 hides both catalogues, which matches SelectExpandTarget giving
    // no target for such a tab.
    m_catalog1.ShowWindow(index == 0);
    m_catalog2.ShowWindow(index == 1);
}

// Picks the catalogue the toolbar acts on. Outside side-by-side mode, or without a tab strip, it
// is the first; otherwise tab 0 gives the first, tab 1 the second and any other tab none. Null is
// also returned when the target has no window, so callers must test the result.
CPindra* CSorvexIEpluginCtrl::SelectExpandTarget()
{
    CPindra* target = &m_catalog1;
    if (m_sideBySide && m_tabs && m_tabs->GetCurSel() != 0) target = m_tabs->GetCurSel() == 1 ? &m_catalog2 : nullptr;
    return target && target->HasWindow() ? target : nullptr;
}

void CSorvexIEpluginCtrl::OnRefreshCatalogView()
{
    // A map server's catalogue tells nothing when its boxes change: the
    // refresh button drapes the viewer with what the shown catalogue has
    // ticked now.
    CPindra* c = SelectExpandTarget();
    if (c == &m_catalog1) OnCatalogThemesChanged();
    else if (c == &m_catalog2) OnCatalog2ThemesChanged();
}

void CSorvexIEpluginCtrl::OnSelectAllThemes()
{
    if (CPindra* c = SelectExpandTarget()) c->InvokeById(6);
}

void CSorvexIEpluginCtrl::OnSelectNoThemes()
{
    if (CPindra* c = SelectExpandTarget()) c->InvokeById(7);
}

void CSorvexIEpluginCtrl::OnExpandThemes()
{
    if (CPindra* c = SelectExpandTarget()) c->InvokeById(8);
}

void CSorvexIEpluginCtrl::OnCollapseThemes()
{
    if (CPindra* c = SelectExpandTarget()) c->InvokeById(9);
}

void CSorvexIEpluginCtrl::OnVectorSettings()
{
    // The click closes any open viewer popup. It goes to the viewer's site,
    // not its drawing surface, so it starts no identify: the next identify
    // is the user's own and is not swallowed.
    if (QWidget* v = m_viewer1.GetSafeHwnd()) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(0, 0), QPointF(0, 0), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // sendEvent delivers before it returns, which is why the event may live on the stack; a
        // posted event would have to be allocated on the heap.
        QCoreApplication::sendEvent(v, &press);
    }
    // The rest of the command runs from OnTimer 100 ms later, after this handler has returned.
    if (m_timers) m_timers->SetTimer(1006, 100, [this] { OnTimer(1006); });
}

// --- catalogue events ----------------------------------------------------------

void CSorvexIEpluginCtrl::OnCatalogCursorOnLayer(const char* /*name*/, const char* title, const char* abstract)
{
    // Shows the title, a colon and, on the next line, the abstract. With both null the label reads
    // just ":".
    CString text(title ? title : "");
    text += ":\n";
    text += abstract ? abstract : "";
    // The cast gives null when control 266 does not exist or is no QLabel, and the text is then
    // dropped.
    if (auto* l = qobject_cast<QLabel*>(GetDlgItem(266))) l->setText(QString::fromUtf8(static_cast<const char*>(text)));
}

void CSorvexIEpluginCtrl::OnCatalogCursorOnNothing()
{
    if (auto* l = qobject_cast<QLabel*>(GetDlgItem(266))) l->setText(QStringLiteral(" "));
}

void CSorvexIEpluginCtrl::ThemesChanged(CPindra& catalog, CVortana3DViewer& viewer, CVortana3DViewer& other,
                                        int refreshFlag, bool clearOther)
{
    // 1. Labels of the layers switched off leave the viewer.
    if (m_overlayPanel) {
        // The panel knows themes by name, so each hidden layer is looked up first; layers unknown
        // to it or without a label set are skipped.
        for (const CString& line : LayerLines(catalog.GetUnvisibleLayers())) {
            const int index = m_overlayPanel->FindTheme(line);
            ThemeLabelPoiSet* set = index >= 0 ? m_overlayPanel->GetThemeLabels(index) : nullptr;
            if (!set) continue;
            {
                // The set's flag and its labels in the viewer change under one lock, so another
                // holder of the lock never sees one without the other. The inner block releases it
                // before ThemeLabelsUpdated is called.
                std::lock_guard<std::mutex> lock(set->lock);
                set->shown = false;
                RemoveThemeLabelPois(viewer, *set);
            }
            m_overlayPanel->ThemeLabelsUpdated(index);
        }
    }
    // 2. The visible layers drape this viewer; the other viewer's drape goes.
    viewer.RasterOverlay(m_serverUrl, m_serverType, catalog.GetVisibleLayers(), m_serverUser, m_serverPassword,
                         m_serverImageType, m_serverImageQuality, m_serverSrs);
    // An empty address with type 0 stands for no drape at all.
    if (clearOther) other.RasterOverlay("", 0, "", "", "", 0, 0, "");
    // 3. A changed position makes the locator order the labels again.
    plugin::SetLocatorPosition(0.0, 0.0);
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0;
    viewer.FlyGetAirplane(&x, &y, &z, &yaw, &pitch, &roll);
    // A viewer that has not moved reports the same x and y as last time; passing through 0, 0
    // first makes this call a change even then.
    plugin::SetLocatorPosition(x, y);
    // 4. Labels of the visible layers.
    RefreshThemeLabels(refreshFlag);
}

// The first catalogue drapes the first viewer and the second catalogue the second one; only the
// refresh flag handed to RefreshThemeLabels differs besides that, 1 here and 0 below.
void CSorvexIEpluginCtrl::OnCatalogThemesChanged() { ThemesChanged(m_catalog1, m_viewer1, m_viewer2, 1); }

void CSorvexIEpluginCtrl::OnCatalog2ThemesChanged() { ThemesChanged(m_catalog2, m_viewer2, m_viewer1, 0); }

void CSorvexIEpluginCtrl::RedrapeBothViewers()
{
    // One after the other, the second's "other viewer loses its drape" would
    // take the first viewer's themes off the terrain while its catalogue
    // still shows them ticked.
    ThemesChanged(m_catalog1, m_viewer1, m_viewer2, 1, false);
    ThemesChanged(m_catalog2, m_viewer2, m_viewer1, 0, false);
}

void CSorvexIEpluginCtrl::ViewerTimersOff()
{
    m_viewer1.SetTimerEnabled(FALSE);
    m_viewer2.SetTimerEnabled(FALSE);
}

// The calls are not counted: a single On ends any number of Offs, so a pair nested inside another
// would restart the timers too early. The second viewer's timer comes back only in side-by-side
// mode, although ViewerTimersOff stops both.
void CSorvexIEpluginCtrl::ViewerTimersOn()
{
    m_viewer1.SetTimerEnabled(TRUE);
    if (m_sideBySide) m_viewer2.SetTimerEnabled(TRUE);
}

CString CSorvexIEpluginCtrl::VectorFolder() const
{
    CString folder = m_dataFolder;
    folder += "\\Vector";
    return folder;
}

// The pointers are both input and output, and each may be null. They are written only when the
// edit is accepted, so after a cancel the caller keeps its own values.
void CSorvexIEpluginCtrl::OnCatalogEditColorAndDescription(const char* theme, long* colour, CString* description,
                                                           long* width, long* style)
{
    ViewerTimersOff();
    LegendItemFields f;
    f.description = description ? *description : CString();
    f.colour = TranslateColor(uint32_t(colour ? *colour : 0));
    f.width = int(width ? *width : 0);
    // The editor counts styles from 1 and the catalogue from 0: a stored style 0 is edited as 1,
    // and an accepted 3 goes back as 2. The two shifts must change together.
    f.style = int(style ? *style : 0) + 1;
    if (m_overlayPanel) {
        const int index = m_overlayPanel->FindTheme(theme ? theme : "");
        if (index >= 0) {
            // Kind 2 offers the line style and kind 1 the point symbol. For other kinds both are
            // off, and for a theme the panel does not know they keep their defaults.
            const int kind = m_overlayPanel->GetThemeKind(index);
            f.showLineStyle = kind == 2;
            f.showPointSymbol = kind == 1;
        }
    }
    bool accepted = false;
    // A host-supplied editor replaces the dialog entirely; it gets the same fields, with the style
    // already shifted, and must edit them in place.
    if (m_legendItemEditor) {
        accepted = m_legendItemEditor(f);
    } else {
        CDlgLegendItem dialog(this);
        dialog.m_colour = f.colour;
        dialog.m_description = f.description;
        dialog.m_size = f.width;
        dialog.m_code = f.style;
        dialog.m_showLineStyle = f.showLineStyle;
        dialog.m_showPointSymbol = f.showPointSymbol;
        if (dialog.exec() == QDialog::Accepted) {
            f.colour = dialog.m_colour;
            f.description = dialog.m_description;
            f.width = dialog.m_size;
            f.style = dialog.m_code;
            accepted = true;
        }
    }
    if (accepted) {
        if (colour) *colour = long(f.colour);
        if (description) *description = f.description;
        if (width) *width = f.width;
        if (style) *style = f.style - 1;
        if (m_overlayPanel) m_overlayPanel->SetFolderToSave(VectorFolder());
    }
    ViewerTimersOn();
}

void CSorvexIEpluginCtrl::ShowThemeMenu(int menuId)
{
    QMenu menu(this);
    // The command number travels as the action's data, so the texts can change without touching
    // OnCatalogMenuCommand.
    auto add = [&menu](int id, const char* text) { menu.addAction(QString::fromUtf8(text))->setData(id); };
    switch (menuId) {
    case 3134:
        add(32774, "Crea nuova legenda...");
        add(32775, "Visualizzazione delle Label...");
        add(32776, "Impostazione dei Link...");
        add(32781, "Salva legenda su file...");
        add(32782, "Carica legenda da file...");
        add(32777, "Proprietà del layer...");
        break;
    case 3135: add(32773, "Modifica colore e descrizione..."); break;
    case 3136: add(32777, "Proprietà del layer WMS..."); break;
    default: return;
    }
    // 0 means that nothing was chosen, both for a menu closed without a choice and for a runner's
    // result, so no command may use that number.
    int chosen = 0;
    if (m_menuRunner) {
        chosen = m_menuRunner(menu, menuId);
    } else if (QAction* a = menu.exec(QCursor::pos())) {
        chosen = a->data().toInt();
    }
    if (chosen) OnCatalogMenuCommand(chosen);
}

void CSorvexIEpluginCtrl::OnCatalogLegendItemPopup(const char* theme, long itemIndex)
{
    // The choice is stored before the menu opens because the command runs inside ShowThemeMenu and
    // reads it from these members.
    m_chosenTheme = theme ? theme : "";
    m_chosenLegendItem = itemIndex;
    ShowThemeMenu(3135);
}

void CSorvexIEpluginCtrl::ActivateBaseModel(int viewer, long index)
{
    const long count = long(m_publishedModels.size());
    // With three published models the valid indexes are 0 to 2. Choosing the model already shown
    // does nothing, which spares the viewer a reload.
    if (index < 0 || index >= count || index == m_modelIndex[viewer]) return;
    m_modelIndex[viewer] = index;
    CVortana3DViewer& v = viewer == 0 ? m_viewer1 : m_viewer2;
    v.SetModelShowTexture(GetBaseModelPath(index), GetModelDrape(index), TRUE);
    // The overview and the remembered start model follow the first viewer only; a change in the
    // second leaves both as they are.
    if (viewer != 0) return;
    m_overview.SetProject(GetOverviewAddress(index));
    m_startModelName = m_publishedModels[size_t(index)].Name;
    WriteProfileString("StartModelName", m_startModelName);
}

void CSorvexIEpluginCtrl::OnCatalogThemePopup(const char* text)
{
    const char* t = text ? text : "";
    long index = 0;
    // One event carries two kinds of text, an activation command or a theme name. Commands are
    // tried first, and neither form can be taken for the other because of the space ReadActivation
    // demands after the prefix.
    if (ReadActivation(t, "ACTIVATE_BASE_MODEL", &index)) {
        ActivateBaseModel(0, index);
        return;
    }
    if (ReadActivation(t, "ACTIVATE_BASE_MODEL_SECONDO", &index)) {
        ActivateBaseModel(1, index);
        return;
    }
    // A garbled activation text names no theme either.
    if (std::strncmp(t, "ACTIVATE_BASE_MODEL", std::strlen("ACTIVATE_BASE_MODEL")) == 0) return;
    int menuId = 3134;
    if (m_overlayPanel) {
        const int i = m_overlayPanel->FindTheme(t);
        // A known theme whose flag is 0 gets the short menu with only its properties. A theme the
        // panel does not know keeps the full menu, whose commands then do nothing as
        // FindChosenTheme returns -1.
        if (i >= 0 && m_overlayPanel->GetThemeFlag(i) == 0) menuId = 3136;
    }
    m_chosenTheme = t;
    // The menu was opened on the theme itself, so an item index left by an earlier legend popup
    // must not remain.
    m_chosenLegendItem = -1;
    ShowThemeMenu(menuId);
}

// --- theme commands --------------------------------------------------------------

int CSorvexIEpluginCtrl::FindChosenTheme()
{
    // Gives -1 when there is no panel, no chosen theme or no match. A result of 0 or more
    // therefore also proves that m_overlayPanel is set, and the commands below use it without
    // testing it again.
    return m_overlayPanel && !m_chosenTheme.IsEmpty() ? m_overlayPanel->FindTheme(m_chosenTheme) : -1;
}

bool CSorvexIEpluginCtrl::OnCatalogMenuCommand(int id)
{
    switch (id) {
    case 32773: OnEditColorAndDescription(); return true;
    case 32774: OnNewLegend(); return true;
    case 32775: OnThemeLabels(); return true;
    case 32776: OnThemeLinks(); return true;
    case 32777: OnLayerProperties(); return true;
    case 32781: OnSaveLegend(); return true;
    case 32782: OnLoadLegend(); return true;
    default: return false;
    }
}

// Run after a legend has changed. The catalogues are reconnected before the viewers are draped
// because RedrapeBothViewers reads the visible layers from them; in the other order it would drape
// the old list. The project is saved last.
void CSorvexIEpluginCtrl::ReconnectCataloguesAndRefresh()
{
    m_fotrix.QzLexecute("WMS_TERMINATE");
    ReconnectCataloguesToVectorProject();
    RedrapeBothViewers();
    if (m_overlayPanel) m_overlayPanel->SaveProject(VectorFolder());
}

void CSorvexIEpluginCtrl::OnEditColorAndDescription()
{
    // The command is handed to the catalogue instead of opening the editor here;
    // OnCatalogEditColorAndDescription runs when a catalogue raises event 4 with the item's
    // present values.
    if (m_catalog1.HasWindow()) m_catalog1.InvokeById(15);
}

void CSorvexIEpluginCtrl::OnNewLegend()
{
    if (FindChosenTheme() >= 0) {
        ViewerTimersOff();
        // Only an accepted edit pays for the reconnection and the new drape. The timers stay off
        // until that is finished too, not just while the editor is open.
        if (m_overlayPanel->EditThemeLegend(m_chosenTheme)) ReconnectCataloguesAndRefresh();
        ViewerTimersOn();
    }
    // The choice serves one command: it is cleared even when the theme was not found, so a later
    // command cannot act on a stale name.
    m_chosenTheme = "";
}

void CSorvexIEpluginCtrl::OnThemeLabels()
{
    if (FindChosenTheme() >= 0) {
        ViewerTimersOff();
        // The locator and its timer rest while the labels are edited. Both must be started again
        // whether the edit was accepted or not, so nothing may return between the stop and the
        // restart.
        plugin::StopLocator();
        if (m_timers) m_timers->KillTimer(1101);
        if (m_overlayPanel->EditThemeLabels(m_chosenTheme)) m_overlayPanel->SetFolderToSave(VectorFolder());
        plugin::StartLocator();
        if (m_timers) m_timers->SetTimer(1101, 2000, [this] { OnTimer(1101); });
        ViewerTimersOn();
    }
    m_chosenTheme = "";
}

void CSorvexIEpluginCtrl::OnThemeLinks()
{
    if (FindChosenTheme() >= 0) {
        ViewerTimersOff();
        // Links change nothing that is drawn, so unlike a new legend they need neither
        // reconnection nor a new drape.
        if (m_overlayPanel->EditThemeIdentify(m_chosenTheme)) m_overlayPanel->SetFolderToSave(VectorFolder());
        ViewerTimersOn();
    }
    m_chosenTheme = "";
}

void CSorvexIEpluginCtrl::OnLayerProperties()
{
    if (FindChosenTheme() >= 0) {
        ViewerTimersOff();
        CString title, description;
        if (m_overlayPanel->EditThemeProperties(m_chosenTheme, &title, &description)) {
            // The new title and description are put straight into the catalogue, which avoids a
            // reconnection that would rebuild its tree.
            m_catalog1.SetThemeProperty(m_chosenTheme, title, description);
            m_overlayPanel->SetFolderToSave(VectorFolder());
        }
        ViewerTimersOn();
    }
    m_chosenTheme = "";
}

void CSorvexIEpluginCtrl::OnSaveLegend()
{
    if (FindChosenTheme() >= 0) {
        ViewerTimersOff();
        const CString last = GetProfileString("LastSavedLegenda", "");
        // The last saved path is proposed again, and is empty the first time. Overwriting asks
        // first; the load dialog has no such flag.
        CExtFileDialog dialog(false, "lgn", last,
                              filedialog::kHideReadOnly | filedialog::kOverwritePrompt | filedialog::kPathMustExist,
                              kLegendFilter, this);
        dialog.setWindowTitle(QStringLiteral("Salva la legenda su file..."));
        const bool ok = m_fileDialogRunner ? m_fileDialogRunner(dialog) : dialog.exec() == QDialog::Accepted;
        if (ok) {
            // Created only after the dialog has closed, so the busy cursor covers the saving and
            // not the user's choice of a file.
            WaitCursor wait;
            // The filter also allows all files, so the chosen name may carry another extension.
            // The path is adjusted before it is remembered, so the next dialog proposes the name
            // really used for saving.
            const CString path = ReplaceFileExtension(dialog.GetPathName(), "lgn");
            WriteProfileString("LastSavedLegenda", path);
            m_overlayPanel->SaveThemeLegend(m_chosenTheme, path);
        }
        ViewerTimersOn();
    }
    m_chosenTheme = "";
}

void CSorvexIEpluginCtrl::OnLoadLegend()
{
    if (FindChosenTheme() >= 0) {
        ViewerTimersOff();
        CExtFileDialog dialog(true, "lgn", "", filedialog::kHideReadOnly | filedialog::kPathMustExist, kLegendFilter,
                              this);
        dialog.setWindowTitle(QStringLiteral("Carica la legenda da file..."));
        const bool ok = m_fileDialogRunner ? m_fileDialogRunner(dialog) : dialog.exec() == QDialog::Accepted;
        if (ok) {
            WaitCursor wait;
            const CString path = ReplaceFileExtension(dialog.GetPathName(), "lgn");
            // A legend that could not be loaded leaves catalogues and drapes alone. The busy
            // cursor lasts through the refresh as well, since it lives until the end of this
            // block.
            if (m_overlayPanel->LoadThemeLegend(m_chosenTheme, path)) ReconnectCataloguesAndRefresh();
        }
        ViewerTimersOn();
    }
    m_chosenTheme = "";
}
