#include "SorvexIEpluginCtrl.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <thread>
#include <system_error>

#include "CustomTabCtrl.h"
#include "ExtMessageBox.h"
#include "GradientProgressCtrl.h"
#include "HandOverFile.h"
#include "HostIni.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "PrivateProfile.h"
#include "QtTimers.h"
#include "SplitterBar.h"
#include "StyleCombos.h"
#include "SurfaceTemplate.h"
#include "TempFiles.h"
#include "TabStripLayout.h"
#include "TouchAutoCompleteEdit.h"
#include "TouchMode.h"

using namespace plugin;

namespace {

// The template's size in pixels: the surface is laid out by code, so only
// the designer's view uses it.
const QSize kTemplateSize(800, 600);

QIcon IconResource(int number)
{
    std::vector<uint8_t> bytes;
    if (!number || !LoadResourceBytes(number, "ICON", bytes)) return QIcon();
    QPixmap pm;
    pm.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
    return QIcon(pm);
}

QColor SurfaceColor(uint32_t colorRef)
{
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

}  // namespace

CSorvexIEpluginCtrl::CSorvexIEpluginCtrl(QWidget* parent) : CFormControl(kTemplate, false, kTemplateSize, parent)
{
    m_qtTimers = std::make_unique<CQtTimers>(this);
    m_timers = m_qtTimers.get();
    BuildDispatch();

    // Data folder, kept for the control's life.
    m_dataFolder = ChooseDataFolder();

    m_searchMode = GetProfileInt("ModalitaCerca", 0);
    m_completionAtStart = GetProfileInt("CompletionInizio", 1);

    // Colours: the stock colours are read once, then black on white text.
    (void)TranslateColor(m_stockBackColor);
    (void)TranslateColor(m_stockForeColor);
    m_backgroundColor = 0x000000;
    m_textColor = 0xFFFFFF;
    RebuildBackgroundBrush();

    m_vectorOpen = GetProfileInt("VectorOpen", 0);
    m_vectorWidth = GetProfileInt("VectorWidth", 220);
    m_vectorStaticHeight = GetProfileInt("VectorStaticHeight", 150);
    m_startModelName = GetProfileString("StartModelName", "");
    m_interfaceEditing = GetProfileInt("InterfaceEditing", 0);
    m_interfaceTouch = GetProfileInt("InterfaceTouch", 0);
    if (m_interfaceTouch) m_interfaceEditing = FALSE;
    m_consoleExpanded = TRUE;
    // The skinned dialogs pop the touch keyboard while this is set.
    if (m_interfaceTouch) TouchMode = 1;

    m_lineWidth = 8;
    m_lineColor = 255;

    // By default the catalogues show the local vector project, whose
    // themes drape the terrain without any server.
    m_serverUrl = "";
    m_serverType = 4;
    m_serverUser = CatalogUser();
    m_serverPassword = CatalogPassword();
    m_serverImageType = 1;
    m_serverImageQuality = 60;
    m_serverSrs = "";

    const CString launcherIni = LauncherIniPath();
    if (!launcherIni.IsEmpty())
        m_serverType = std::atoi(ReadIniString("Vortana3D", "ServerType", "4", launcherIni));

    m_consoleButtonDown = -1;
    m_recording = FALSE;

    // The event-sink map: events of the hosted controls by child id. The
    // handlers belong to the event handling of the viewers and catalogues.
    auto none = [](std::vector<DispArg>&) {};
    for (auto [child, ev] : std::initializer_list<std::pair<int, DISPID>>{
             {5001, 9}, {5001, 7}, {5001, 8}, {5005, 8}, {5001, 6}, {5001, 4}, {5005, 7},
             {5003, 1}, {5006, 1}, {5003, 2}, {5006, 2}, {5003, 3}, {5006, 3},
             {5003, 4}, {5006, 4}, {5003, 5}, {5006, 5}, {5003, 6}, {5006, 6}})
        m_eventSinks[{child, ev}] = none;
    // Only the viewers and the catalogues have sunk events.
    auto toMap = [this](int child, DISPID ev, std::vector<DispArg>& args) { OnChildEvent(child, ev, args); };
    for (CHostedControl* c : {static_cast<CHostedControl*>(&m_viewer1), static_cast<CHostedControl*>(&m_viewer2),
                              static_cast<CHostedControl*>(&m_catalog1), static_cast<CHostedControl*>(&m_catalog2)})
        c->SetEventHandler(toMap);
    InstallCatalogHandlers();
    InstallViewerEventHandlers();
}

CSorvexIEpluginCtrl::~CSorvexIEpluginCtrl()
{
    // The shutdown order of a host that only releases the control.
    if (!m_windowDestroyed) DestroyWindow();
    if (!m_tornDown) OnDestroy();
    if (m_overview.HasWindow()) m_overview.QzLexecute("$$$OVERVIEW_CLOSE$$$");
    if (m_timers) {
        m_timers->KillTimer(995);
        m_timers->KillTimer(1401);
    }
    if (m_tip) m_tip->Hide();
    m_tip.reset();
    // The locator thread stops asking the panel's label sets.
    if (m_overlayBridge) plugin::SetLocatorLabelOwner(nullptr);
    // The hosted controls go before the surface's children.
    m_fotrix.DestroyWindow();
    m_catalog2.DestroyWindow();
    m_catalog1.DestroyWindow();
    m_overview.DestroyWindow();
    m_viewer2.DestroyWindow();
    m_viewer1.DestroyWindow();
}

void CSorvexIEpluginCtrl::BuildDispatch()
{
    auto& d = m_dispatch;
    auto text = [](const DispArg& a) {
        CString s;
        DispArgToString(a, &s);
        return s;
    };
    auto lng = [](const DispArg& a) {
        long l = 0;
        DispArgToLong(a, &l);
        return l;
    };
    auto dbl = [](const DispArg& a) {
        double v = 0;
        DispArgToDouble(a, &v);
        return v;
    };
    d.AddProperty(
        1, "CaptionHeight",
        [this](std::vector<DispArg>&, COleVariant* r) { *r = COleVariant(GetCaptionHeight()); return S_OK; },
        [this, lng](std::vector<DispArg>& a, COleVariant*) { SetCaptionHeight(lng(a[0])); return S_OK; });
    d.AddProperty(
        2, "TimerEnabled",
        [this](std::vector<DispArg>&, COleVariant* r) { *r = COleVariant(GetTimerEnabled() != 0); return S_OK; },
        [this, lng](std::vector<DispArg>& a, COleVariant*) { SetTimerEnabled(lng(a[0]) != 0); return S_OK; });
    d.AddMethod(3, "ProjectLoad", 1, [this, text](std::vector<DispArg>& a, COleVariant* r) {
        *r = COleVariant(ProjectLoad(text(a[0])) != 0);
        return S_OK;
    });
    d.AddMethod(4, "GetFlightAttitude", 8, [this](std::vector<DispArg>& a, COleVariant* r) {
        double v[8] = {};
        BOOL ok = GetFlightAttitude(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
        for (int i = 0; i < 8; ++i)
            if (a[i].byRef) *a[i].byRef = COleVariant(v[i]);
        *r = COleVariant(ok != 0);
        return S_OK;
    });
    d.AddMethod(5, "SetFlightAttitude", 8, [this, dbl](std::vector<DispArg>& a, COleVariant* r) {
        *r = COleVariant(SetFlightAttitude(dbl(a[0]), dbl(a[1]), dbl(a[2]), dbl(a[3]), dbl(a[4]), dbl(a[5]),
                                           dbl(a[6]), dbl(a[7])) != 0);
        return S_OK;
    });
    d.AddMethod(6, "ProjectUnload", 0, [this](std::vector<DispArg>&, COleVariant*) {
        ProjectUnload();
        return S_OK;
    });
    d.AddMethod(7, "SetCatalogConnection", 7, [this, text, lng](std::vector<DispArg>& a, COleVariant* r) {
        *r = COleVariant(SetCatalogConnection(text(a[0]), lng(a[1]), text(a[2]), text(a[3]), lng(a[4]), lng(a[5]),
                                              text(a[6])) != 0);
        return S_OK;
    });
    d.AddMethod(8, "ElabBeforeClose", 0, [this](std::vector<DispArg>&, COleVariant*) {
        ElabBeforeClose();
        return S_OK;
    });
    d.AddProperty(
        -501, "BackColor",
        [this](std::vector<DispArg>&, COleVariant* r) { *r = COleVariant(long(GetBackColor())); return S_OK; },
        [this, lng](std::vector<DispArg>& a, COleVariant*) { SetBackColor(uint32_t(lng(a[0]))); return S_OK; });
    d.AddProperty(
        -513, "ForeColor",
        [this](std::vector<DispArg>&, COleVariant* r) { *r = COleVariant(long(GetForeColor())); return S_OK; },
        [this, lng](std::vector<DispArg>& a, COleVariant*) { SetForeColor(uint32_t(lng(a[0]))); return S_OK; });
    d.AddMethod(-552, "AboutBox", 0, [this](std::vector<DispArg>&, COleVariant*) {
        AboutBox();
        return S_OK;
    });
}

uint32_t CSorvexIEpluginCtrl::TranslateColor(uint32_t ole)
{
    if ((ole & 0xFF000000u) == 0x80000000u) {
        // System colours: the surface's dark scheme stands in for them.
        switch (ole & 0xFF) {
        case 5:   // window
        case 15:  // button face
            return 0x000000;
        default:
            return 0xFFFFFF;
        }
    }
    return ole & 0x00FFFFFFu;
}

void CSorvexIEpluginCtrl::RebuildBackgroundBrush()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, SurfaceColor(m_backgroundColor));
    pal.setColor(QPalette::WindowText, SurfaceColor(m_textColor));
    setPalette(pal);
    setAutoFillBackground(true);
}

void CSorvexIEpluginCtrl::SetBackColor(uint32_t ole)
{
    m_stockBackColor = ole;
    m_backgroundColor = TranslateColor(ole);
    RebuildBackgroundBrush();
    update();
}

void CSorvexIEpluginCtrl::SetForeColor(uint32_t ole)
{
    m_stockForeColor = ole;
    m_textColor = TranslateColor(ole);
    RebuildBackgroundBrush();
    update();
}

namespace {

// Keeps a button's picture as large as the button leaves room for: the
// layout sizes the buttons by interface and panel, and a picture drawn at a
// fixed small size would leave its icon unreadable in the larger ones.
class CIconFitter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            if (auto* b = qobject_cast<QToolButton*>(watched)) {
                const int side = std::max(12, std::min(b->width(), b->height()) - 6);
                b->setIconSize(QSize(side, side));
            }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

bool CSorvexIEpluginCtrl::BuildTemplate()
{
    auto* fitter = new CIconFitter(this);
    // The hover tip's window, owned by this control.
    if (!m_tip) {
        m_tip = std::make_unique<CDataTip>(this, this);
        m_tip->SetTimers(m_timers);
        m_tip->Create(this);
    }
    for (const SurfaceControl& c : SurfaceControls()) {
        QWidget* w = nullptr;
        switch (c.kind) {
        case SurfaceKind::PushButton:
        case SurfaceKind::CheckButton: {
            auto* b = new QToolButton(this);
            b->setCheckable(c.kind == SurfaceKind::CheckButton);
            b->installEventFilter(fitter);
            w = b;
            break;
        }
        case SurfaceKind::MenuButton: {
            auto* b = new QToolButton(this);
            b->setPopupMode(QToolButton::InstantPopup);
            w = b;
            break;
        }
        case SurfaceKind::RadioButton: w = new QRadioButton(QString::fromUtf8(c.caption), this); break;
        case SurfaceKind::Label: w = new QLabel(QString::fromUtf8(c.caption), this); break;
        case SurfaceKind::ColorButton: w = new QPushButton(QString::fromUtf8(c.caption), this); break;
        case SurfaceKind::LineStyleCombo: w = new CStileLineaSempliceCtrl(this); break;
        case SurfaceKind::Slider: w = new CViewerSliderWnd(this); break;
        case SurfaceKind::SearchEdit: {
            // The box of the search, with the touch completion bound to it.
            auto* box = new QLineEdit(this);
            auto* completion = new CTouchAutoCompleteEdit();
            completion->setParent(box);
            completion->Bind(box);
            completion->Init();
            w = box;
            break;
        }
        case SurfaceKind::TabStrip: m_tabs = new CCustomTabCtrl(this, c.id); w = m_tabs; break;
        }
        SetDlgCtrlID(w, c.id);
        w->hide();
    }
    return true;
}

void CSorvexIEpluginCtrl::OnInitialUpdate()
{
    // 1. Data transfer: the template's controls are bound when built.
    // 2. The hosted controls.
    CreateChildControls();
    // 3. Catalogues, each marked as first or second.
    if (m_catalog1.HasWindow()) {
        m_catalog1.ShowWindow(false);
        m_catalog1.ConnectToVelk("PINDRA1");
    }
    if (m_catalog2.HasWindow()) {
        m_catalog2.ShowWindow(false);
        m_catalog2.ConnectToVelk("PINDRA2");
    }
    // 4. Viewers: dark scheme for their dialogs, first and second instance.
    if (m_viewer1.HasWindow()) {
        m_viewer1.ShowWindow(false);
        m_viewer1.SetProjectViewMode(-98264);
        m_viewer1.SetOrthoInteractStatus(1001);
    }
    if (m_viewer2.HasWindow()) {
        m_viewer2.ShowWindow(false);
        m_viewer2.SetProjectViewMode(-98264);
        m_viewer2.SetOrthoInteractStatus(1002);
    }
    // 5. Pictures and tips of the surface buttons.
    for (const SurfaceControl& c : SurfaceControls()) {
        QWidget* w = GetDlgItem(c.id);
        if (!w) continue;
        if (c.tip && *c.tip) w->setToolTip(QString::fromUtf8(c.tip));
        int picture = c.picture;
        if (c.id == 249) picture = m_consoleExpanded ? 368 : 369;
        if (auto* b = qobject_cast<QToolButton*>(w)) {
            if (picture) b->setIcon(IconResource(picture));
            if (c.id == 249) b->setChecked(m_consoleExpanded);
        }
    }
    // 6. The parameter menu of button 219.
    if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(219)); b && !b->menu()) {
        m_parameterMenu = new QMenu(b);
        const std::pair<int, const char*> items[] = {
            {32768, "Velocità di movimento"}, {32769, "Intensità della nebbia"}, {32770, "Luminosità della scena"}};
        // The pictures of toolbar 262: 16 x 16 each, for 32768, 32770 and
        // 32769 in that order, grey 192 transparent.
        QImage strip;
        std::vector<uint8_t> bytes;
        if (LoadResourceBytes(262, "BITMAP", bytes)) strip.loadFromData(bytes.data(), int(bytes.size()));
        auto picture = [&strip](int id) {
            const int slot = id == 32768 ? 0 : id == 32770 ? 1 : 2;
            if (strip.width() < (slot + 1) * 16) return QIcon();
            QImage one = strip.copy(slot * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < one.height(); ++y)
                for (int x = 0; x < one.width(); ++x)
                    if ((one.pixel(x, y) & 0xFFFFFF) == 0xC0C0C0) one.setPixel(x, y, 0);
            return QIcon(QPixmap::fromImage(one));
        };
        for (const auto& [id, name] : items) {
            QAction* a = m_parameterMenu->addAction(picture(id), QString::fromUtf8(name));
            a->setData(id);
        }
        b->setMenu(m_parameterMenu);
    }
    // 7. The tab strip of the two viewers.
    if (m_tabs) {
        m_tabs->DeleteAllItems();
        m_tabs->ModifyStyle(0, CTCS_TOOLTIPS | CTCS_AUTOHIDEBUTTONS);
        m_tabs->InsertItem(0, QStringLiteral("Viewer sinistra"));
        m_tabs->InsertItem(1, QStringLiteral("Viewer destra"));
        m_tabs->SetItemTooltipText(0, QStringLiteral("Visualizzatore di sinistra"));
        m_tabs->SetItemTooltipText(1, QStringLiteral("Visualizzatore di destra"));
        m_tabs->SetCurSel(0);
        m_tabs->SetBkColor(QColor(36, 36, 36));
        m_tabs->SetNotifyHandler([this](const CTabNotify& n) {
            if (n.code == CTCN_SELCHANGE) OnCatalogTabChanged(n.index);
            return 0;
        });
    }
    // 8. The splitter bars.
    if (!m_splitterV) {
        m_splitterV = new CSplitterBar(this);
        m_splitterV->Create(this, QRect(0, 0, 0, 12), 999, false);
    }
    if (!m_splitterH) {
        m_splitterH = new CSplitterBar(this);
        m_splitterH->Create(this, QRect(0, 0, 0, 12), 999, true);
    }
    // 9.-10. Click mode, slider button and the first layout.
    ConnectDrawingControls();
    OnIdentifyCoordinates();
    OnSize(width(), height());
    // 11. The timer dispatcher's timers.
    if (m_timers) {
        m_timers->SetTimer(995, 450, [this] { OnTimer(995); });
        m_timers->SetTimer(1401, 1000, [this] { OnTimer(1401); });
    }
    // 12. Layout of the first viewer's flight parameters.
    m_viewer1.SetOrthoInteractStatus(m_interfaceTouch || m_sideBySide ? -999 : 999);
    // 13. Overview: no border, refresh interval and its two set-up codes.
    m_overview.SetBorderStyle(0);
    m_overview.SetRefreshInterval(2500);
    m_overview.SetRefreshInterval(-98263);
    m_overview.SetRefreshInterval(-98266);
    // 14. Dropped files.
    setAcceptDrops(true);
    // 15. The command table.
    ConnectCommands();
    m_firstInitialUpdatePending = false;
}

CString CSorvexIEpluginCtrl::BaseModelText(int viewer) const
{
    return GetModelListText(viewer == 1 ? FALSE : TRUE);
}

void CSorvexIEpluginCtrl::CreateChildControls()
{
    // A control being torn down makes no children again: a call that comes
    // after its teardown (an event still queued) would leave viewers that
    // nothing destroys.
    if (m_viewer1.HasWindow() || m_tornDown) return;
    try {
        m_viewer1.CreateControl(CVortana3DViewer::kProgId, "", 0, QRect(10, 10, 100, 100), this, 5001);
        m_viewer2.CreateControl(CVortana3DViewer::kProgId, "", 0, QRect(10, 10, 100, 100), this, 5005);
        m_overview.CreateControl(CVortana3DOverview::kProgId, "", 0, QRect(10, 210, 100, 100), this, 5002);
        m_catalog1.CreateControl(CPindra::kProgId, "", 0, QRect(10, 410, 100, 100), this, 5003);
        m_catalog2.CreateControl(CPindra::kProgId, "", 0, QRect(10, 610, 100, 100), this, 5006);
        m_fotrix.CreateControl(CFotrix::kProgId, "", 0, QRect(0, 0, 100, 100), this, 5004);

        // The viewer answers its measured drawing speed, negative when its
        // OpenGL test failed.
        m_frameRate = m_viewer1.GetProjectViewMode();
        if (m_frameRate < 0) ShowExtMessageBox(this, kOpenGLWarning, MB_OK | MB_ICONERROR);
        m_speedClass = GetSpeedClass(m_frameRate);

        const CString launcherIni = LauncherIniPath();
        if (!launcherIni.IsEmpty()) {
            CString fps;
            fps.Format("%ld", long(m_frameRate));
            const CString target = HostIniWritePath("Vortana3D.ini");
            // The first write makes the user's own copy: it starts as the
            // program's copy, so that the launcher's other keys stay.
            std::error_code ec;
            if (target != launcherIni && !std::filesystem::exists(static_cast<const char*>(target), ec))
                std::filesystem::copy_file(static_cast<const char*>(launcherIni), static_cast<const char*>(target), ec);
            vortana::ProfileWriteStrings(target, "Vortana3D",
                                         {{"FramePerSecond", static_cast<const char*>(fps)},
                                          {"VelocitaPC", SpeedClassWord(m_speedClass)}});
        }

        CreateOverlayDataPanel();
        m_catalog1.ConnectToVelk(BaseModelText(0));
        m_catalog2.ConnectToVelk(BaseModelText(1));
        m_catalog1.MoveWindow(QRect(0, 0, 3, 3), true);
        m_catalog2.MoveWindow(QRect(0, 0, 3, 3), true);
    } catch (...) {
        // The children made so far stay; the operation ends quietly.
    }
}

void CSorvexIEpluginCtrl::AboutBox()
{
    const CString path = ViewpointHandOverPath();
    std::error_code ec;
    if (path.IsEmpty() || !std::filesystem::is_regular_file(static_cast<const char*>(path), ec)) return;
    m_overview.AttachViewer(nullptr);
    m_viewer1.ViewpointLoad(path, TRUE);
}

void CSorvexIEpluginCtrl::OnAbout()
{
    ViewerTimersOff();
    // A frame in progress ends before the host's about box opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_events.Fire([](IVortana3DpluginEvents* s) { s->ShowAbout(); });
}

void CSorvexIEpluginCtrl::OnChildEvent(int childId, DISPID eventId, std::vector<DispArg>& args)
{
    auto it = m_eventSinks.find({childId, eventId});
    if (it != m_eventSinks.end()) it->second(args);
}

bool CSorvexIEpluginCtrl::SetChildEventHandler(int childId, DISPID eventId,
                                               std::function<void(std::vector<DispArg>&)> handler)
{
    auto it = m_eventSinks.find({childId, eventId});
    if (it == m_eventSinks.end()) return false;
    it->second = handler ? std::move(handler) : [](std::vector<DispArg>&) {};
    return true;
}

// The property is the main viewer's.
BOOL CSorvexIEpluginCtrl::GetTimerEnabled() { return m_viewer1.GetTimerEnabled(); }
void CSorvexIEpluginCtrl::SetTimerEnabled(BOOL on) { m_viewer1.SetTimerEnabled(on ? TRUE : FALSE); }

BOOL CSorvexIEpluginCtrl::GetFlightAttitude(double* x, double* y, double* z, double* heading, double* roll,
                                            double* pitch, double* cameraV, double* cameraH)
{
    return m_viewer1.GetFlightAttitude(x, y, z, heading, roll, pitch, cameraV, cameraH);
}

BOOL CSorvexIEpluginCtrl::SetFlightAttitude(double x, double y, double z, double heading, double roll, double pitch,
                                            double cameraV, double cameraH)
{
    return m_viewer1.SetFlightAttitude(x, y, z, heading, roll, pitch, cameraV, cameraH);
}



int CSorvexIEpluginCtrl::GetSpeedClass(int framesPerSecond) { return plugin::GetSpeedClass(framesPerSecond); }

CString CSorvexIEpluginCtrl::GetTempFolder()
{
    return CString(vortana::PrivateTempFolder().string().c_str());
}

void CSorvexIEpluginCtrl::resizeEvent(QResizeEvent* event)
{
    CFormControl::resizeEvent(event);
    OnSize(width(), height());
}

void CSorvexIEpluginCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// --- the object of the control factory -------------------------------------

CSorvexIEpluginObject::CSorvexIEpluginObject() : m_control(new CSorvexIEpluginCtrl) {}

CSorvexIEpluginObject::~CSorvexIEpluginObject() { delete m_control.data(); }

bool CSorvexIEpluginObject::AttachWindow(QWidget* site)
{
    if (!m_control || !site) return false;
    return m_control->CreateControlWindow(site, site->rect());
}

HRESULT CSorvexIEpluginObject::GetIDOfName(const char* name, DISPID* id)
{
    if (!m_control) return E_FAIL;
    return m_control->Dispatch().GetIDOfName(name, id);
}

HRESULT CSorvexIEpluginObject::Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result)
{
    if (!m_control) return E_FAIL;
    // The stock window-handle property (-515): a host that made the control
    // by ProgID places this window in its own.
    if (id == -515 && (flags & DISPATCH_PROPERTYGET) && args.empty()) {
        if (result) {
            result->Clear();
            result->vt = VT_I8;
            result->llVal = static_cast<int64_t>(reinterpret_cast<intptr_t>(static_cast<QWidget*>(m_control.data())));
        }
        return S_OK;
    }
    return m_control->Dispatch().Invoke(id, flags, args, result);
}

HRESULT CSorvexIEpluginObject::Advise(IDispatch* sink, uint32_t* cookie)
{
    if (!m_control) {
        if (cookie) *cookie = 0;
        return E_FAIL;
    }
    return m_control->AdviseDispatch(sink, cookie);
}

HRESULT CSorvexIEpluginObject::Unadvise(uint32_t cookie)
{
    if (!m_control) return CONNECT_E_NOCONNECTION;
    return m_control->UnadviseDispatch(cookie);
}
