// Drives the whole main control with its real hosted controls: opens the demo
// territory with the real viewers, overview, map control and catalogues, then
// runs every command of the command table (twice, so that toggles come back),
// every timer of the dispatcher, the interface modes, the double viewer, full
// screen and an unload/reload. Dialogs and message boxes are answered by the
// control's runners and hooks; a timer closes any other modal window or popup
// menu. Fails on a step that takes too long, on a file left in the private
// temporary folder (TMPDIR), or when the reloaded project shows no terrain.
// Saves "smoke-normal.png", "smoke-editing.png", "smoke-touch.png",
// "smoke-double.png" and "smoke-reload.png" in OUTDIR.
//
//   plugin_control_smoke OUTDIR DEMO_PROGRAM
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QOpenGLWidget>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "ControlRegistry.h"
#include "DataFiles.h"
#include "DlgMovie.h"
#include "DlgPoi.h"
#include "DlgSearch.h"
#include "DlgSettings.h"
#include "ExtMessageBox.h"
#include "FlightParameters.h"
#include "Home.h"
#include "MessageBoxRules.h"
#include "MovieRecording.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "SorvexIEpluginCtrl.h"
#include "SorvexViewerCtrl.h"
#include "ViewerQtHost.h"
#include "WindowedViewers.h"

namespace fs = std::filesystem;

namespace {

using windowed_viewers::MadeViewers;
using windowed_viewers::Pump;
using windowed_viewers::RegisterViewerWithWindow;

int g_failures = 0;
std::atomic<int> g_step{0};
std::atomic<int> g_stepLimitSeconds{60};
char g_stepName[128] = "start";

void Fail(const std::string& what)
{
    std::fprintf(stderr, "plugin_control_smoke: %s\n", what.c_str());
    ++g_failures;
}

// An instrumented build runs several times slower: its test passes the
// build's factor in VORTANA_TIMEOUT_FACTOR (1 when unset or not a number).
int TimeoutFactor()
{
    const char* text = std::getenv("VORTANA_TIMEOUT_FACTOR");
    const int factor = text ? std::atoi(text) : 1;
    return factor >= 1 && factor <= 100 ? factor : 1;
}

// limitSeconds: how long the step may take in a plain build before it
// counts as a hang (times the build's factor).
void Step(const std::string& name, int limitSeconds = 60)
{
    std::snprintf(g_stepName, sizeof g_stepName, "%s", name.c_str());
    g_stepLimitSeconds = limitSeconds * TimeoutFactor();
    ++g_step;
    std::printf("step: %s\n", g_stepName);
    std::fflush(stdout);
}

// A step that takes longer than its limit (a minute unless it says) is a
// hang: the program says which one and ends, rather than waiting for the
// test's time limit.
void StartWatchdog()
{
    std::thread([] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const int now = g_step.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(g_stepLimitSeconds.load())) {
                std::fprintf(stderr, "plugin_control_smoke: hang in step \"%s\"\n", g_stepName);
                std::fflush(stderr);
                _exit(3);
            }
        }
    }).detach();
}

QImage ViewerPicture(CSorvexIEpluginCtrl& ctrl) { return windowed_viewers::ViewerPicture(ctrl.Viewer1().GetSafeHwnd()); }
using windowed_viewers::DistinctColours;

// Waits for terrain in viewer 5001, then saves the whole window (the
// viewers' OpenGL pictures included). True when the viewer shows terrain.
bool Shot(CSorvexIEpluginCtrl& ctrl, QWidget& window, const std::string& file)
{
    QImage img;
    for (int k = 0; k < 20; ++k) {
        Pump(250);
        img = ViewerPicture(ctrl);
        if (!img.isNull() && DistinctColours(img) > 200) break;
    }
    window.grab().save(QString::fromStdString(file));
    const int colours = img.isNull() ? 0 : DistinctColours(img);
    std::printf("%s: viewer %dx%d, %d colours\n", file.c_str(), img.width(), img.height(), colours);
    return colours > 200;
}

void PlaceViewers(CSorvexIEpluginCtrl& ctrl)
{
    QWidget* sites[2] = {ctrl.Viewer1().GetSafeHwnd(), ctrl.Viewer2().GetSafeHwnd()};
    for (int i = 0; i < 2; ++i) {
        auto* layout = new QVBoxLayout(sites[i]);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(MadeViewers()[size_t(i)].host->Widget());
        MadeViewers()[size_t(i)].host->Widget()->show();
    }
}

std::set<std::string> FilesUnder(const fs::path& dir)
{
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) files.insert(it->path().string());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTDIR DEMO_PROGRAM\n", argv[0]);
        return 2;
    }
    // Whatever the control writes for a moment goes to a private folder that
    // must be empty again at the end.
    const char* tmpEnv = std::getenv("TMPDIR");
    const fs::path tmp = tmpEnv && *tmpEnv ? fs::path(tmpEnv) : fs::path();
    std::error_code ec;
    // (xvfb-run keeps its own folder there while the program runs.)
    const std::set<std::string> tmpBefore = tmp.empty() ? std::set<std::string>() : FilesUnder(tmp);
    QApplication app(argc, argv);
    const std::string out = argv[1];
    fs::create_directories(out, ec);
    StartWatchdog();

    CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
        fps = 60;
        return TRUE;
    });
    RegisterViewerWithWindow();

    // Every question is answered "no" (or cancelled), every notice "OK".
    auto answer = [](const CString& text, int style) {
        std::printf("message box: %s\n", static_cast<const char*>(text));
        switch (style & 0x0F) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return int(IDNO);
        case MB_OKCANCEL: return int(IDCANCEL);
        default: return int(IDOK);
        }
    };
    plugin::SetMessageBoxHook([&](const CString& text, const CString&, int style) { return answer(text, style); });
    SetExtMessageBoxHook([&](const CString& text, const CString&, int style) { return answer(text, style); });
    // The dialogs with runners are shown for a moment and cancelled.
    auto glance = [](auto& d, const char* what) {
        std::printf("dialog: %s\n", what);
        d.show();
        Pump(60);
        d.hide();
        return int(IDCANCEL);
    };
    plugin::SetSettingsDialogRunner([&](CDlgSettings& d) { return glance(d, "settings"); });
    plugin::SetMovieDialogRunner([&](CDlgMovie& d) { return glance(d, "movie"); });
    SetPoiDialogRunner([&](CDlgPoi& d) { return glance(d, "point of interest"); });
    SetSelectImageRunner([&](CDlgSelectImage& d) { return glance(d, "select image"); });
    // The help document goes to a program that does nothing.
    plugin::WriteProfileString("Opener", "true");

    // Any other modal window or popup menu is closed when it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            std::printf("closed popup: %s\n", popup->metaObject()->className());
            popup->close();
        }
        if (QWidget* modal = QApplication::activeModalWidget()) {
            std::printf("closed modal: %s \"%s\"\n", modal->metaObject()->className(),
                        modal->windowTitle().toUtf8().constData());
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
            else
                modal->close();
        }
    });
    closer.start(150);

    // Making the territory is real work in another process: over a minute
    // on a busy machine.
    Step("demo territory", 400);
    if (QProcess::execute(QString::fromUtf8(argv[2]), {"--generate-only"}) != 0) {
        Fail("the demo territory could not be made");
        return 1;
    }
    const fs::path demo = vortana::DataFolder() / "DemoTerritory";

    Step("create control");
    QWidget window;
    window.resize(1200, 800);
    CSorvexIEpluginCtrl ctrl;
    ctrl.SetPopupMenuRunner([](QMenu& menu, int id) {
        std::printf("popup menu %d: %d items\n", id, int(menu.actions().size()));
        return 0;
    });
    ctrl.SetFileDialogRunner([](CExtFileDialog&) { return false; });
    ctrl.SetSearchDialogRunner([&](CDlgSearch& d) { return glance(d, "search"); });
    ctrl.CreateControlWindow(&window, QRect(0, 0, 1200, 800));
    window.show();
    Pump(500);
    if (!ctrl.Viewer1().HasWindow() || MadeViewers().size() != 2) {
        Fail("the viewer controls were not created");
        return 1;
    }
    PlaceViewers(ctrl);
    ctrl.Viewer1().ShowWindow(true);
    for (int k = 0; k < 100 && !MadeViewers()[0].host->Widget()->IsInitialized(); ++k) Pump(50);
    if (MadeViewers()[0].control->OnCreate() != 0) Fail("the main viewer has no OpenGL window");

    Step("project load");
    ctrl.SetCaptionHeight(30);
    if (!ctrl.ProjectLoad(demo.c_str())) Fail("the publication folder did not open");
    Pump(1500);  // the control's own timers run for a while
    if (!Shot(ctrl, window, out + "/smoke-normal.png")) Fail("no terrain in the normal interface");

    // The overview in its site: the model's overview picture with the
    // observer's marker (many colours; an empty site has one), and the marker
    // follows the viewer after a flight (the grab changes where the marker
    // was and where it went).
    Step("overview follows the flight");
    if (QWidget* site = ctrl.Overview().GetSafeHwnd()) {
        const QImage before = site->grab().toImage().convertToFormat(QImage::Format_RGB32);
        before.save(QString::fromStdString(out + "/smoke-overview.png"));
        if (DistinctColours(before) < 8) Fail("the overview shows no picture");
        double x = 0, y = 0, z = 0, heading = 0, roll = 0, pitch = 0, cv = 0, ch = 0;
        ctrl.Viewer1().GetFlightAttitude(&x, &y, &z, &heading, &roll, &pitch, &cv, &ch);
        ctrl.Viewer1().SetFlightAttitude(x + 2500, y + 1500, z, heading, roll, pitch, cv, ch);
        Pump(2500);
        const QImage after = site->grab().toImage().convertToFormat(QImage::Format_RGB32);
        after.save(QString::fromStdString(out + "/smoke-overview-moved.png"));
        long changed = 0;
        for (int py = 0; py < std::min(before.height(), after.height()); ++py)
            for (int px = 0; px < std::min(before.width(), after.width()); ++px)
                if (before.pixel(px, py) != after.pixel(px, py)) ++changed;
        std::printf("overview: %d colours, %ld pixels changed after the flight\n", DistinctColours(before), changed);
        if (changed < 20) Fail("the overview marker did not follow the flight");
        ctrl.Viewer1().SetFlightAttitude(x, y, z, heading, roll, pitch, cv, ch);
        Pump(300);
    } else {
        Fail("the overview has no site");
    }

    // The vector panel's catalogue in its site: the catalogue control's own
    // window with its tree, not an empty area.
    Step("vector panel catalogue");
    const bool wasOpen = ctrl.IsVectorOpen();
    if (!wasOpen) ctrl.OnVectorPanel();
    Pump(800);
    if (QWidget* site = ctrl.Catalog1().GetSafeHwnd()) {
        auto* tree = site->findChild<QTreeWidget*>();
        const QImage shot = site->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shot.save(QString::fromStdString(out + "/smoke-catalogue.png"));
        long grey = 0;
        for (int py = 0; py < shot.height(); ++py)
            for (int px = 0; px < shot.width(); ++px)
                if ((shot.pixel(px, py) & 0xFFFFFF) == 0x535353u) ++grey;
        const double share = shot.isNull() ? 0.0 : double(grey) / (double(shot.width()) * shot.height());
        std::printf("catalogue: %s, %d top items, %.2f of the site its background\n", tree ? "tree" : "no tree",
                    tree ? tree->topLevelItemCount() : 0, share);
        if (!tree) Fail("the vector panel's catalogue shows no tree");
        // The tree is made when the panel first shows, while Qt holds
        // painting for it: it must paint afterwards (its grey fills the site).
        std::printf("catalogue tree painting %s\n", tree && tree->updatesEnabled() ? "on" : "held");
        if (tree && !tree->updatesEnabled()) Fail("the vector panel's catalogue tree does not paint");
        if (share < 0.5) Fail("the vector panel's catalogue site is not the tree's grey");
    } else {
        Fail("the vector panel's catalogue has no site");
    }
    if (!wasOpen) ctrl.OnVectorPanel();
    Pump(300);

    // Every command of the table, twice.
    std::vector<int> commands;
    for (int id = 200; id < 400; ++id)
        if (CSorvexIEpluginCtrl::CommandHandler(id)) commands.push_back(id);
    for (int id = 32768; id < 32800; ++id)
        if (CSorvexIEpluginCtrl::CommandHandler(id)) commands.push_back(id);
    commands.push_back(15000);
    commands.push_back(228);  // no handler: nothing happens
    std::printf("%d commands\n", int(commands.size()));
    for (int pass = 0; pass < 2; ++pass)
        for (int id : commands) {
            const char* handler = CSorvexIEpluginCtrl::CommandHandler(id);
            Step("command " + std::to_string(id) + " " + (handler ? handler : "(none)") + " pass " +
                 std::to_string(pass + 1));
            ctrl.OnCommand(id);
            Pump(120);
        }
    // Back to a known state: the normal interface, one viewer, no full screen.
    Step("normal interface");
    ctrl.OnCommand(32771);
    Pump(300);

    // Every timer of the dispatcher, each tick by hand.
    const int timers[] = {995, 997, 998, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1101,
                          1102, 1200, 1201, 1300, 1301, 1400, 1401, 1500, 4242};
    for (int pass = 0; pass < 2; ++pass)
        for (int id : timers) {
            Step("timer " + std::to_string(id) + " pass " + std::to_string(pass + 1));
            ctrl.OnTimer(id);
            Pump(60);
        }

    Step("editing interface");
    ctrl.OnCommand(32772);
    if (!ctrl.IsCommandChecked(32772)) Fail("the editing interface is not checked");
    Shot(ctrl, window, out + "/smoke-editing.png");
    Step("touch interface");
    ctrl.OnCommand(32780);
    if (!ctrl.IsCommandChecked(32780)) Fail("the touch interface is not checked");
    Shot(ctrl, window, out + "/smoke-touch.png");
    Step("normal interface again");
    ctrl.OnCommand(32771);
    if (!ctrl.IsCommandChecked(32771)) Fail("the normal interface is not checked");
    Pump(300);

    Step("double viewer");
    ctrl.OnDoubleViewer();
    // The second viewer's window gets its OpenGL context once its site shows.
    for (int k = 0; k < 100 && !MadeViewers()[1].host->Widget()->IsInitialized(); ++k) Pump(50);
    if (!MadeViewers()[1].host->Widget()->IsInitialized()) Fail("the second viewer has no OpenGL window");
    else if (MadeViewers()[1].control->OnCreate() != 0) Fail("the second viewer could not start");
    Shot(ctrl, window, out + "/smoke-double.png");
    Step("single viewer");
    ctrl.OnDoubleViewer();
    Pump(300);
    Step("full screen");
    ctrl.OnFullScreen();
    Pump(500);
    Step("full screen off");
    ctrl.OnFullScreen();
    Pump(500);

    Step("unload");
    ctrl.ProjectUnload();
    Pump(300);
    Step("commands without a project");
    for (int pass = 0; pass < 2; ++pass)
        for (int id : commands) {
            ctrl.OnCommand(id);
            Pump(30);
        }
    ctrl.OnCommand(32771);
    Step("reload");
    if (!ctrl.ProjectLoad(demo.c_str())) Fail("the publication folder did not open again");
    if (!Shot(ctrl, window, out + "/smoke-reload.png")) Fail("no terrain after the reload");

    Step("close");
    ctrl.ElabBeforeClose();
    ctrl.ProjectUnload();
    for (auto& v : MadeViewers()) v.host->Widget()->setParent(nullptr);
    ctrl.OnDestroy();
    ctrl.Viewer1().DestroyWindow();
    ctrl.Viewer2().DestroyWindow();
    MadeViewers().clear();
    closer.stop();
    Pump(200);
    // Nothing made the viewers again after the control was torn down.
    if (!MadeViewers().empty()) {
        Fail("viewers were made again after the control was torn down");
        MadeViewers().clear();
    }

    if (!tmp.empty())
        for (const auto& f : FilesUnder(tmp))
            if (!tmpBefore.count(f)) Fail("left in the temporary folder: " + f);
    plugin::SetMessageBoxHook(nullptr);
    SetExtMessageBoxHook(nullptr);
    Step("done");
    std::printf("%d failures\n", g_failures);
    std::fflush(stdout);
    return g_failures ? 1 : 0;
}
