#include "LauncherDlg.h"

#include <QCloseEvent>
#include <QIcon>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QOpenGLWidget>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <cstdio>

#include "AboutDlg.h"
#include "ControlRegistry.h"
#include "ExtMessageBox.h"
#include "FirstStart.h"
#include "HostIni.h"
#include "LauncherProfile.h"
#include "LauncherSettings.h"
#include "SplashWindow.h"

namespace {
// Show states of a saved placement.
constexpr int kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3;
// The window's own least client size.
constexpr int kMinimumWidth = 800, kMinimumHeight = 600;

// Milliseconds since this process started (from the kernel's record of it).
double ProcessAgeMs()
{
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Field 22 (start time in clock ticks since boot) counts from after the
    // command's name, which may hold blanks: from its closing parenthesis.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long start = 0;
    int field = 2;
    for (const char* q = p + 1; *q && field < 22; ++q)
        if (*q == ' ' && ++field == 22) start = std::strtoull(q + 1, nullptr, 10);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (now.tv_sec + now.tv_nsec / 1e9 - start / ticks) * 1000.0;
}

void PrintOnStderr(const CString& text)
{
    std::fprintf(stderr, "Vortana3D: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

CString MainControlFailureMessage(HRESULT hr)
{
    CString reason;
    vortana::com::RegistrationRecord record;
    const bool recorded = vortana::com::ReadRegistration(CVortana3Dplugin::kProgId, &record);
    if (hr == CO_E_DLLNOTFOUND && recorded)
        reason.Format("il modulo registrato \"%s\" non esiste o non si può caricare", record.modulePath.c_str());
    else if (hr == REGDB_E_CLASSNOTREG && recorded)
        reason.Format("il modulo registrato \"%s\" non contiene il controllo", record.modulePath.c_str());
    else if (hr == REGDB_E_CLASSNOTREG)
        reason.Format("il controllo non è registrato (%s)", vortana::com::RegistrationFilePath().c_str());
    else
        reason = "il controllo non si è avviato";
    CString text;
    text.Format("Impossibile creare il controllo principale %s:\n%s.\nProgetto 3D non caricato!",
                CVortana3Dplugin::kProgId, reason.c_str());
    return text;
}

CLauncherDlg::CLauncherDlg(CSplashWindow* splash, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      m_splash(splash), m_contextSource(&QtContextStrings)
{
    setWindowTitle(QString::fromUtf8(kCaption));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(800, 616);
    setSizeGripEnabled(false);
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(kStartTimerMs);
    connect(&m_startTimer, &QTimer::timeout, this, [this] { OnTimer(kStartTimerId); });
}

CLauncherDlg::~CLauncherDlg()
{
    // The control's window is a child of this dialog; the control goes first.
    m_plugin.Destroy();
}

bool CLauncherDlg::OnInitDialog()
{
    ApplyPlacement(ReadPlacementText());

    m_glCheck = CheckOpenGL(m_contextSource);
    // Both are warnings: the start goes on (a view that cannot draw makes
    // the project load fail later, which ends the start).
    if (!m_glCheck.openGL) {
        if (m_splash) m_splash->Hide();
        PrintOnStderr(kNoOpenGLMessage);
        ShowExtMessageBox(this, kNoOpenGLMessage, MB_ICONERROR);
    }
    if (!m_glCheck.extensions) {
        if (m_splash) m_splash->Hide();
        PrintOnStderr(MissingExtensionsMessage(m_glCheck).c_str());
        ShowExtMessageBox(this, MissingExtensionsMessage(m_glCheck).c_str(), MB_ICONERROR);
    }

    // Without its home folder the program has neither settings nor
    // registration: that is the reason to give, not a later failure.
    if (const CString problem = HomeFolderProblem(); !problem.IsEmpty()) {
        FailStart(problem + "\nProgetto 3D non caricato!");
        return false;
    }
    if (!m_plugin.Create([this](DISPID id) { OnControlEvent(id); })) {
        // Never an empty dialog: the user learns why, and the program ends.
        FailStart(MainControlFailureMessage(m_plugin.CreateResult()));
        return false;
    }
    // A windowed control creates its window in the dialog; any other control's
    // window is only placed there.
    const bool attached = m_plugin.AttachWindow(this);
    if (QWidget* w = m_plugin.Window()) {
        if (!attached) w->setParent(this);
        w->setObjectName(QString::number(kControlId));
        w->setGeometry(rect());
        w->show();
    }
    KeepControlHeight();
    setWindowIcon(QIcon::fromTheme(QStringLiteral("applications-graphics")));
    if (m_splash && m_splash->Window()) qApp->installEventFilter(this);
    m_startTimer.start();
    return true;
}

void CLauncherDlg::OnControlEvent(DISPID id)
{
    // Event 1 of the control is ShowAbout.
    if (id == 1) ShowAboutBox(this, &m_plugin);
}

void CLauncherDlg::FailStart(const CString& text, bool showBox)
{
    if (m_splash) m_splash->Hide();
    PrintOnStderr(text);
    if (showBox) ShowExtMessageBox(this, text, MB_ICONERROR);
    m_startFailed = true;
    DestroyDialog();
}

void CLauncherDlg::DestroyDialog()
{
    m_ended = true;
    QDialog::done(QDialog::Rejected);
}

void CLauncherDlg::OnTimer(int id)
{
    if (id != kStartTimerId) return;
    m_startTimer.stop();

    const LauncherSettings s = ReadLauncherSettings(HostIniPath(kLauncherIniName).c_str());
    const std::string ini = LauncherIniForUser();
    CString address;
    if (s.path.IsEmpty()) {
        // A first start: the demo territory when it is there, else what to do.
        const DemoLookup demo = FindDemoTerritory();
        if (demo.state != DemoState::Complete) {
            FailStart(NoProjectMessage(ini, demo));
            return;
        }
        CString note;
        note.Format("nessun progetto nella chiave Path di %s: si apre il territorio dimostrativo %s", ini.c_str(),
                    demo.folder.c_str());
        PrintOnStderr(note);
        address = demo.folder.c_str();
    } else {
        address = ResolveProjectAddress(s);
    }
    if (address.IsEmpty()) {
        const CString why = PathFileProblem(s.path, ini);
        FailStart(why.IsEmpty() ? CString(kNoServerMessage) : CString(kNoServerMessage) + "\n" + why);
        return;
    }
    if (const CString missing = MissingLocalProjectMessage(address, ini); !missing.IsEmpty()) {
        FailStart(missing);
        return;
    }
    m_plugin.SetCaptionHeight(0);
    const CString load = address + "#" + s.initialQuality;
    if (!m_plugin.ProjectLoad(load.c_str())) {
        // The control has shown why in its own message box.
        CString text;
        text.Format("il progetto %s non è stato caricato.", address.c_str());
        FailStart(text, false);
        return;
    }
    // The third value is the help address (the control's "ServerUser").
    m_plugin.SetCatalogConnection(s.serverUrl.c_str(), s.serverType, s.helpUrl.c_str(), s.serverPassword.c_str(),
                                  s.serverImageType, s.serverImageQuality, s.serverSrs.c_str());
    setWindowIcon(windowIcon());
    update();
    WaitForFirstTerrainFrame();
}

void CLauncherDlg::WaitForFirstTerrainFrame()
{
    // The main view is the largest of the control's OpenGL views (the
    // overview map is another, smaller one).
    QOpenGLWidget* view = nullptr;
    for (QOpenGLWidget* w : findChildren<QOpenGLWidget*>()) {
        const int area = w->width() * w->height();
        if (!view || area > view->width() * view->height()) view = w;
    }
    if (!view) {
        OnFirstTerrainFrame();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(view, &QOpenGLWidget::frameSwapped, this, [this, connection] {
        disconnect(*connection);
        OnFirstTerrainFrame();
    });
    view->update();
}

void CLauncherDlg::OnFirstTerrainFrame()
{
    if (m_terrainShown) return;
    m_terrainShown = true;
    // For the start-up benchmark: the time since the program started.
    if (const char* trace = std::getenv("VORTANA3D_START_TRACE"); trace && *trace) {
        std::fprintf(stderr, "Vortana3D: first terrain frame %.0f ms after the start\n", ProcessAgeMs());
        std::fflush(stderr);
    }
    qApp->removeEventFilter(this);
    if (m_splash) m_splash->FadeOut();
}

bool CLauncherDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Show && m_splash && m_splash->Window() && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && w != this && w != m_splash->Window()) m_splash->Hide();
    }
    return QDialog::eventFilter(watched, e);
}

void CLauncherDlg::OnLoadV3DFile()
{
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    if (LayeredWindowsAvailable()) {
        raise();
        activateWindow();
    }
    m_plugin.AboutBox();
}

void CLauncherDlg::OnSysCommandClose()
{
    if (m_ended) return;
    m_plugin.ElabBeforeClose();
    WritePlacementText(PlacementText().c_str());
    m_ended = true;
    QDialog::done(QDialog::Rejected);
}

void CLauncherDlg::closeEvent(QCloseEvent* e)
{
    OnSysCommandClose();
    e->accept();
}

void CLauncherDlg::PlaceControl()
{
    if (QWidget* w = m_plugin.IsCreated() ? m_plugin.Window() : nullptr) w->setGeometry(0, 0, width(), height());
}

void CLauncherDlg::KeepControlHeight()
{
    QWidget* w = m_plugin.IsCreated() ? m_plugin.Window() : nullptr;
    const int wanted = w ? w->minimumSizeHint().height() : 0;
    int needed = std::max(kMinimumHeight, wanted);
    const QScreen* s = screen();
    if (!s) {
        setMinimumHeight(needed);
        return;
    }
    const QRect available = s->availableGeometry();
    const int frame = frameGeometry().height() - geometry().height();
    needed = std::min(needed, std::max(kMinimumHeight, available.height() - frame));
    const int before = height();
    setMinimumHeight(needed);  // a shorter window grows
    if (wanted <= kMinimumHeight || isMaximized() || isFullScreen()) return;
    // Grown past the screen (its frame is known only once shown): back to
    // what fits, and up so that its bottom shows.
    if (height() + frame > available.height()) resize(width(), std::max(needed, available.height() - frame));
    const int below = frameGeometry().bottom() - available.bottom();
    if (below > 0 && height() != before) move(x(), std::max(available.top(), y() - below));
}

bool CLauncherDlg::event(QEvent* e)
{
    // The control asks for another size when its interface changes.
    if (e->type() == QEvent::LayoutRequest) KeepControlHeight();
    return QDialog::event(e);
}

void CLauncherDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    PlaceControl();
}

void CLauncherDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // A control may size itself to its own template while it initialises.
    PlaceControl();
    // The frame's height is known now.
    KeepControlHeight();
}

CString CLauncherDlg::PlacementText() const
{
    const QRect r = isVisible() && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) ? geometry()
                                                                                                   : normalGeometry();
    const QRect n = r.isValid() ? r : geometry();
    int show = kShowNormal;
    if (windowState() & Qt::WindowMinimized) show = kShowMinimized;
    else if (windowState() & Qt::WindowMaximized) show = kShowMaximized;
    CString text;
    text.Format("%d,%d,%d,%d,%d,%d", n.left(), n.top(), n.left() + n.width(), n.top() + n.height(), show, 0);
    return text;
}

bool CLauncherDlg::ApplyPlacement(const CString& text)
{
    int l, t, r, b, show, flags;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d,%d,%d", &l, &t, &r, &b, &show, &flags) != 6) return false;
    // A minimised window comes back restored.
    setGeometry(l, t, std::max(r - l, 800), std::max(b - t, 600));
    m_maximizedPlacement = show == kShowMaximized;
    if (m_maximizedPlacement) setWindowState(windowState() | Qt::WindowMaximized);
    return true;
}
