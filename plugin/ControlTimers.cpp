// The timer dispatcher of the main control: every deferred task of the
// control runs on one of its window timers, dispatched here by id.
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AutoCompleteEdit.h"
#include "ui/DlgPoi.h"
#include "DlgWait.h"
#include "FileUtils.h"
#include "HandOverFile.h"
#include "PluginSettings.h"
#include "PoiDatabase.h"
#include "SorvexIEpluginCtrl.h"
#include "PositionLocator.h"

using namespace plugin;

namespace {

// Marks the search box once the user presses a key or a button in it, so
// that the deferred hand-over of the focus to the view (timer 1301) does not
// take the box from under the user's typing: the focus leaving the box
// closes the completion list the typing opened, and the keys that follow
// would fly the view instead.
class SearchUseWatch : public QObject {
public:
    using QObject::QObject;
    static constexpr const char* kUsed = "v3dSearchUsed";
    static constexpr const char* kWatched = "v3dSearchWatched";
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (t == QEvent::KeyPress || t == QEvent::MouseButtonPress || t == QEvent::InputMethod)
            watched->setProperty(kUsed, true);
        return false;
    }
};

// Lets a frame in progress end before a modal dialog opens.
void PauseBeforeDialog() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

double Distance(double ax, double ay, double az, double bx, double by, double bz)
{
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by) + (az - bz) * (az - bz));
}

// The file name of a path with its extension, without its folder.
CString FileNameOf(const CString& path)
{
    std::string p = path.c_str();
    const size_t cut = p.find_last_of("/\\");
    return CString(cut == std::string::npos ? p.c_str() : p.substr(cut + 1).c_str());
}

CString JoinPath(const CString& folder, const CString& name)
{
    std::string f = folder.c_str();
    if (!f.empty() && f.back() != '/' && f.back() != '\\') f += '/';
    return CString((f + name.c_str()).c_str());
}

CString BlankIfEmpty(const CString& s) { return s.IsEmpty() ? CString(" ") : s; }

}  // namespace

double CSorvexIEpluginCtrl::PercentOfRange(int p, double a, double b)
{
    if (a >= b || p < 0) return a;
    if (p > 100) return b;
    return a + (b - a) * p * 0.01;
}

void CSorvexIEpluginCtrl::LocationLabelTexts(BOOL found, const char* municipality, const char* province,
                                             const char* region, CString out[3])
{
    if (!found) {
        out[0] = out[1] = out[2] = " ";
        return;
    }
    out[0] = municipality ? municipality : "";
    out[1] = province ? province : "";
    // The locator's region field holds 19 characters.
    out[2] = region ? region : "";
    if (out[2] == "FRIULI-VENEZIA GIUL") out[2] = "FRIULI-VENEZIA GIULIA";
}

void CSorvexIEpluginCtrl::StartTimer(int id, int periodMs)
{
    if (m_timers) m_timers->SetTimer(id, periodMs, [this, id] { OnTimer(id); });
}

void CSorvexIEpluginCtrl::OnTimer(int id)
{
    // A once-timer goes before its action, so that the action may start it
    // again.
    auto once = [this, id] {
        if (m_timers) m_timers->KillTimer(id);
    };
    switch (id) {
    case 995: {
        if (!m_startPending) break;
        CreateChildControls();
        ConnectCatalogsAtHandOver();
        double v = 0, h = 0;
        m_viewer1.FlyGetAirplane(&m_startAttitude[0], &m_startAttitude[1], &m_startAttitude[2], &m_startAttitude[3],
                                 &m_startAttitude[4], &m_startAttitude[5]);
        m_viewer1.FlyGetCameraAngles(&v, &h);
        // One camera angle is kept: the one the start-view command keeps
        // and the start-position area hands back in the same place.
        m_startAttitude[6] = v;
        m_startPending = 0;
        const CString handOver = ViewpointHandOverPath();
        if (!handOver.IsEmpty() && FileExists(handOver)) {
            m_overview.AttachViewer(nullptr);
            m_viewer1.ViewpointLoad(handOver, TRUE);
        }
        break;
    }
    case 997:
    case 998: OnTimerConsoleRepeat(id); break;
    case 1000:
        once();
        CreateChildControls();
        m_sampledSpeed = m_viewer1.HasWindow() ? m_viewer1.GetFlyAirplaneSpeed() : -1.0;
        break;
    case 1001:
        once();
        HideParameterSlider();
        break;
    case 1002:
        once();
        OnTimerPoiInsert();
        break;
    case 1003:
        once();
        OnTimerPoiEdit();
        break;
    case 1004:
        once();
        m_viewer1.POIremove(999999);
        m_viewer2.POIremove(999999);
        break;
    case 1005:
        once();
        OnTimerVertex();
        break;
    case 1006:
        once();
        OnTimerOverlayPanel();
        break;
    case 1101:
        if (m_viewer1.HasWindow()) {
            RefreshThemeLabels(1);
            RefreshThemeLabels(0);
        }
        break;
    case 1102: MovieWatch(); break;
    case 1200: OnTimerAltitude(); break;
    case 1201: OnTimerLocationLabels(); break;
    case 1300:
        once();
        OnTimerOverviewSetUp();
        break;
    case 1301:
        once();
        m_overview.AttachViewer(m_viewer1.GetIDispatch());
        if (QWidget* search = GetDlgItem(218); !search || !search->property(SearchUseWatch::kUsed).toBool())
            m_viewer1.SetFocus();
        break;
    case 1400:
        once();
        ReleaseConsole();
        break;
    case 1401: UpdateTouchSpeedPicture(); break;
    case 1500: OnWhiteboardSnapshotTimer(); break;
    default: break;  // not a timer of the dispatcher
    }
}

void CSorvexIEpluginCtrl::OnTimerConsoleRepeat(int id)
{
    CreateChildControls();
    const int c = m_consoleCode;
    const bool down = id == 997;
    if (down && m_interfaceTouch && (c == 'w' || c == 'x') && !(m_viewer1.GetFlyAirplaneSpeed() > 0)) {
        // Nothing left to slow down: the touch console lets go.
        ReleaseConsole();
        return;
    }
    long keys[2] = {0, 0};
    if (c == 'w' || c == 'x') {
        keys[0] = down ? 10034 : 10033;
        keys[1] = down ? 34 : 33;
    } else if (c == 'y' || c == 'z') {
        keys[0] = 16;
        keys[1] = down ? 40 : 38;
    } else if (c == '{' || c == '|') {
        keys[0] = 17;
        keys[1] = down ? 10040 : 10038;
    }
    if (keys[0]) {
        for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2}) {
            v->KeyPressed(keys[0]);
            v->KeyPressed(keys[1]);
        }
    }
    LevelBarStep();
}

void CSorvexIEpluginCtrl::AddSearchEntry(const CString& name, int data)
{
    m_searchEntries.emplace_back(name, data);
    if (CAutoCompleteEdit* c = SearchCompletion()) c->AddString(name.c_str(), data);
}

void CSorvexIEpluginCtrl::RemoveSearchEntry(const CString& name)
{
    for (auto it = m_searchEntries.begin(); it != m_searchEntries.end(); ++it)
        if (it->first == name) {
            m_searchEntries.erase(it);
            break;
        }
    if (CAutoCompleteEdit* c = SearchCompletion()) c->RemoveString(name.c_str());
}

CAutoCompleteEdit* CSorvexIEpluginCtrl::SearchCompletion() const
{
    // The completion object is a plain child of the box, found by its type.
    if (QWidget* box = GetDlgItem(218))
        for (QObject* child : box->children())
            if (auto* c = dynamic_cast<CAutoCompleteEdit*>(child)) return c;
    return nullptr;
}

void CSorvexIEpluginCtrl::AddPoiMarker(long id, double x, double y, double z, double d, const CString& name,
                                       long size, long opacity, BOOL drawPicture, const CString& picturePath)
{
    const short alpha = short(PercentOfRange(int(opacity), 0, 255));
    // A picture that is not in the territory's folder (the remembered name
    // of another territory) would draw nothing: the point shows its name.
    if (drawPicture && FileExists(picturePath)) {
        const double s = PercentOfRange(int(size), 0.025 * d, 0.0666 * d);
        // White is transparent.
        m_viewer1.POIadd(id, x, y, z, s, s, picturePath, 255, 255, 255, alpha);
        m_viewer2.POIadd(id, x, y, z, s, s, picturePath, 255, 255, 255, alpha);
        return;
    }
    int w = 0, h = 0;
    const CString label = MakeLabelBitmapFile(name, 0xB500F8, &w, &h);
    // A label that could not be written shows no marker.
    if (label.IsEmpty() || w <= 0) return;
    const double s = PercentOfRange(int(size), 0.1 * d, 0.3333 * d);
    m_viewer1.POIadd(id, x, y, z, s, s * h / w, label, 251, 252, 253, alpha);
    m_viewer2.POIadd(id, x, y, z, s, s * h / w, label, 251, 252, 253, alpha);
    std::error_code ec;
    std::filesystem::remove(label.c_str(), ec);
}

void CSorvexIEpluginCtrl::OnTimerPoiInsert()
{
    ViewerTimersOff();
    PauseBeforeDialog();

    CDlgPoi dlg(this);
    dlg.m_pictureFolder = m_dataFiles.poiFolder;
    dlg.m_databasePath = m_dataFiles.poiDatabase;
    if (RunPoiDialog(dlg) != QDialog::Accepted) {
        ViewerTimersOn();
        return;
    }

    double a[6] = {}, cv = 0, ch = 0;
    m_viewer1.FlyGetAirplane(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    m_viewer1.FlyGetCameraAngles(&cv, &ch);
    const double d = Distance(a[0], a[1], a[2], m_identifiedPoint[0], m_identifiedPoint[1], m_identifiedPoint[2]);

    CPoiDatabase db;
    if (!db.Open(m_dataFiles.poiDatabase)) {
        ViewerTimersOn();
        return;
    }
    const long id = db.NextId();
    const CString name = dlg.m_name;

    PoiRecord r;
    r.id = id;
    r.x = m_identifiedPoint[0];
    r.y = m_identifiedPoint[1];
    r.z = m_identifiedPoint[2];
    r.name = BlankIfEmpty(name);
    r.note = BlankIfEmpty(dlg.m_description);
    r.url = BlankIfEmpty(dlg.m_url);
    r.imageName = dlg.m_drawPicture ? FileNameOf(dlg.m_picturePath) : CString(" ");
    r.size = dlg.m_size;
    r.opacity = dlg.m_opacity;
    for (int i = 0; i < 6; ++i) r.fly[i] = a[i];
    r.fly[6] = ch;
    r.fly[7] = cv;

    // The row is stored first, the old row of the name replaced in the same
    // write: a database that refuses (held by another program) leaves the
    // search list, the name map and the markers as they were, and no point
    // is shown that was not stored.
    if (!db.Begin()) {
        db.Close();
        ViewerTimersOn();
        return;
    }
    // A failing delete does not stop the insert.
    db.DeleteByName(name);
    if (!db.Insert(r) || !db.Commit()) {
        db.Rollback();
        db.Close();
        ViewerTimersOn();
        return;
    }
    db.Close();

    if (m_searchMode == 0) AddSearchEntry(name + " (POI)", int(id + 10000));
    else if (m_searchMode == 2) AddSearchEntry(name, int(id + 10000));
    auto& names = m_places.poiNames;
    auto old = names.find(name.c_str());
    if (old != names.end()) {
        const long oldId = old->second;
        names.erase(old);
        m_viewer1.POIremove(oldId);
        m_viewer2.POIremove(oldId);
    }
    names[name.c_str()] = int(id);
    AddPoiMarker(id, r.x, r.y, r.z, d, name, r.size, r.opacity, dlg.m_drawPicture, dlg.m_picturePath);
    ViewerTimersOn();
}

void CSorvexIEpluginCtrl::OnTimerPoiEdit()
{
    ViewerTimersOff();
    PauseBeforeDialog();

    CPoiDatabase db;
    PoiRecord r;
    if (!db.Open(m_dataFiles.poiDatabase) || !db.Read(m_storedPoiId, &r)) {
        db.Close();
        ViewerTimersOn();
        return;
    }
    CDlgPoi dlg(this);
    dlg.m_pictureFolder = m_dataFiles.poiFolder;
    dlg.m_databasePath = m_dataFiles.poiDatabase;
    dlg.m_modify = true;
    dlg.m_name = r.name;
    dlg.m_url = r.url;
    dlg.m_description = r.note;
    dlg.m_size = int(r.size);
    dlg.m_opacity = int(r.opacity);
    CString image = r.imageName;
    image.Trim();
    dlg.m_drawPicture = !image.IsEmpty();
    dlg.m_picturePath = image.IsEmpty() ? CString() : JoinPath(m_dataFiles.poiFolder, image);
    if (RunPoiDialog(dlg) != QDialog::Accepted) {
        db.Close();
        ViewerTimersOn();
        return;
    }

    // The database changes first, as one write; when it is refused nothing
    // else changes either (the row, its marker and its entries stay).
    PoiRecord n = r;
    n.name = BlankIfEmpty(dlg.m_name);
    n.note = BlankIfEmpty(dlg.m_description);
    n.url = BlankIfEmpty(dlg.m_url);
    n.imageName = dlg.m_drawPicture ? FileNameOf(dlg.m_picturePath) : CString(" ");
    n.size = dlg.m_size;
    n.opacity = dlg.m_opacity;
    const bool stored = db.Begin() && db.DeleteById(r.id) && (dlg.m_deleteRequested || db.Insert(n)) && db.Commit();
    if (!stored) {
        db.Rollback();
        db.Close();
        ViewerTimersOn();
        return;
    }
    db.Close();

    auto& names = m_places.poiNames;
    const CString oldName = r.name;
    auto entryOf = [this](const CString& text) { return m_searchMode == 0 ? text + " (POI)" : text; };
    if (dlg.m_deleteRequested) {
        names.erase(oldName.c_str());
        if (m_searchMode == 0 || m_searchMode == 2) RemoveSearchEntry(entryOf(oldName));
        m_viewer1.POIremove(r.id);
        m_viewer2.POIremove(r.id);
    } else {
        names.erase(oldName.c_str());
        names[dlg.m_name.c_str()] = int(r.id);
        if (m_searchMode == 0 || m_searchMode == 2) {
            RemoveSearchEntry(entryOf(oldName));
            AddSearchEntry(entryOf(dlg.m_name), int(r.id + 10000));
        }
        m_viewer1.POIremove(r.id);
        m_viewer2.POIremove(r.id);
        const double d = Distance(r.x, r.y, r.z, r.fly[0], r.fly[1], r.fly[2]);
        AddPoiMarker(r.id, r.x, r.y, r.z, d, dlg.m_name, n.size, n.opacity, dlg.m_drawPicture, dlg.m_picturePath);
    }
    ViewerTimersOn();
}

void CSorvexIEpluginCtrl::OnTimerVertex()
{
    double a[6] = {}, cv = 0, ch = 0;
    m_viewer1.FlyGetAirplane(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    m_viewer1.FlyGetCameraAngles(&cv, &ch);
    const double x = m_digitisingPoint[0], y = m_digitisingPoint[1], z = m_digitisingPoint[2];
    const double d = Distance(a[0], a[1], a[2], x, y, z);
    const int dimension = GetProfileInt("POIdimension", 50);
    const int opacity = GetProfileInt("POIopacity", 80);
    const double s = PercentOfRange(dimension, 0.05 * d, 0.0666 * d);
    const short alpha = short(PercentOfRange(opacity, 0, 255));
    const CString marker = m_dataFiles.marker.IsEmpty() ? JoinPath(m_dataFolder, "Vortana3Dedpal.bmp")
                                                         : m_dataFiles.marker;
    if (!m_viewer1.POIadd(m_nextMarkerId, x, y, z, s / 7, s, marker, 255, 255, 255, alpha)) return;
    m_viewer2.POIadd(m_nextMarkerId, x, y, z, s / 7, s, marker, 255, 255, 255, alpha);
    AppendVertex(x, y, z, s);
    CString text;
    text.Format("$$$OVERVIEW_DIGADD$$$ %.20lf %.20lf %ld", x, y, long(m_editKind));
    m_overview.QzLexecute(text);
    WriteEditingGraphics();
    UpdateEditingState();
    ++m_nextMarkerId;
}

void CSorvexIEpluginCtrl::OnTimerOverlayPanel()
{
    ViewerTimersOff();
    m_fotrix.QzLexecute("WMS_TERMINATE");
    long savedStatus = 0;
    if (m_interfaceTouch) {
        savedStatus = m_viewer1.GetOrthoInteractStatus();
        m_viewer1.SetOrthoInteractStatus(6);
        m_viewer2.SetOrthoInteractStatus(6);
        // The touch that opened the panel reaches viewer 5001 as an identify
        // when the panel closes: it must not show an identify balloon.
        m_ignoreNextIdentify = TRUE;
    }
    if (HasOverlayDataPanel()) {
        plugin::StopLocator();
        if (m_timers) m_timers->KillTimer(1101);
        RunOverlayDataPanel();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        PumpWaitingMessages();
        ReconnectCataloguesToVectorProject();
        RedrapeBothViewers();
        SaveOverlayDataProject(JoinPath(m_dataFolder, "Vector"));
        plugin::StartLocator();
        StartTimer(1101, 2000);
        QApplication::restoreOverrideCursor();
    }
    if (m_interfaceTouch) {
        m_viewer1.SetOrthoInteractStatus(savedStatus);
        m_viewer2.SetOrthoInteractStatus(savedStatus);
        // The touch that opened the panel never came back up in the viewer.
        if (QWidget* w = m_viewer1.GetSafeHwnd()) {
            const QPoint local = w->mapFromGlobal(QCursor::pos());
            QMouseEvent up(QEvent::MouseButtonRelease, local, w->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
            QCoreApplication::sendEvent(w, &up);
        }
    }
    ViewerTimersOn();
    m_fotrix.SetServerSRS("0");
}

void CSorvexIEpluginCtrl::OnTimerAltitude()
{
    if (!m_viewer1.HasWindow()) return;
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0;
    m_viewer1.FlyGetAirplane(&x, &y, &z, &yaw, &pitch, &roll);
    plugin::SetLocatorPosition(x, y);
    if (z > 10000) {
        // One more unit of the increments every 99990 of altitude.
        m_highAltitudeIncrements = true;
        const double f = 1 + (z - 10000) * 1.000100010001e-05;
        m_viewer1.SetFlyKeyboardTraslateUpDown(f * m_flightRanges.max[RangeQuota] * 0.4);
        m_viewer1.SetFlyKeyboardTraslateLeftRight(f * m_flightRanges.max[RangePiano]);
        m_viewer1.SetFlyKeyboardTraslateForwBackw(f * m_flightRanges.max[RangePiano]);
        m_viewer1.SetFlySpeedIncrease(0, f * m_flightRanges.max[RangeSpeed]);
        m_viewer1.SetFlySpeedIncrease(1, f * m_flightRanges.max[RangeSpeed] * 0.25);
    } else if (m_highAltitudeIncrements) {
        // Back under the high band: the normal increments once. Sending them
        // again every tick would mark the view changed and redraw a still
        // view each second.
        m_highAltitudeIncrements = false;
        ApplyFlightParameters();
    }
}

void CSorvexIEpluginCtrl::OnTimerLocationLabels()
{
    if (!GetDlgItem(267)) return;
    char municipality[64] = {}, province[64] = {}, region[64] = {};
    const BOOL found = plugin::GetLocatorResult(municipality, province, region);
    CString texts[3];
    LocationLabelTexts(found, municipality, province, region, texts);
    const int ids[3] = {267, 268, 269};
    for (int i = 0; i < 3; ++i)
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(ids[i])))
            FitLocationValue(label, QString::fromUtf8(texts[i].c_str()), 9);
}

void CSorvexIEpluginCtrl::OnTimerOverviewSetUp()
{
    CreateChildControls();
    m_overview.SetObserverImage(m_overviewPictures[2], 0xFFFFFF, 90.0);
    m_overview.MoveWindow(m_surface.overview.ToQRect(), true);
    if (!m_overviewInitialised) {
        m_overview.SetProject(GetOverviewAddress(m_modelIndex[0]));
        if (!m_overviewPictures[0].IsEmpty() && m_overview.GetProject().IsEmpty()) m_overview.SetProject(m_overviewPictures[0]);
        m_overview.SetObserverImage(m_overviewPictures[2], 0xFFFFFF, 90.0);
        const double scale = std::atof(GetProfileString("OverviewScale", "-1.0").c_str());
        if (scale > 0.001 && scale < 1e20) {
            CString text;
            text.Format("$$$OVERVIEW_DX$$$ %.20G", scale);
            m_overview.QzLexecute(text);
        }
        m_overview.QzLexecute("$$$OVERVIEW_RESET$$$");
        m_overviewInitialised = 1;
    }
    if (QWidget* search = GetDlgItem(218)) {
        search->setFocus();
        if (!search->property(SearchUseWatch::kWatched).toBool()) {
            search->installEventFilter(new SearchUseWatch(search));
            search->setProperty(SearchUseWatch::kWatched, true);
        }
        search->setProperty(SearchUseWatch::kUsed, false);
    }
    StartTimer(1301, 2000);
}
