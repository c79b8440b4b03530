// Opens the demo territory in the main control hosted in a window, with the
// real 3D viewer: first as a publication folder, then served by a project
// server on 127.0.0.1 after the handshake. A point of interest of a prepared
// database becomes a marker in both viewers. Saves what viewer 5001 shows as
// "project-folder.png" and "project-http.png" in OUTDIR. Run under a
// display (xvfb-run); exits non-zero when a step fails or a picture shows no
// terrain.
//
//   plugin_project_open_demo OUTDIR DEMO_PROGRAM
#include <QApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "AdoConnection.h"
#include "ControlRegistry.h"
#include "DataFiles.h"
#include "HostIni.h"
#include "Home.h"
#include "HttpTestServer.h"
#include "PluginMessageBox.h"
#include "PrivateProfile.h"
#include "ProjectOpenSupport.h"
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

void Fail(const char* what)
{
    std::fprintf(stderr, "plugin_project_open_demo: %s\n", what);
    ++g_failures;
}

// What viewer 5001 draws; its OpenGL child when it has one.
QImage ViewerPicture(CSorvexIEpluginCtrl& ctrl) { return windowed_viewers::ViewerPicture(ctrl.Viewer1().GetSafeHwnd()); }
using windowed_viewers::DistinctColours;

bool Shot(CSorvexIEpluginCtrl& ctrl, const std::string& file)
{
    QImage img;
    for (int k = 0; k < 40; ++k) {
        Pump(250);
        img = ViewerPicture(ctrl);
        if (!img.isNull() && DistinctColours(img) > 200) break;
    }
    img.save(QString::fromStdString(file));
    const int colours = img.isNull() ? 0 : DistinctColours(img);
    std::printf("%s: %dx%d, %d colours\n", file.c_str(), img.width(), img.height(), colours);
    return colours > 200;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTDIR DEMO_PROGRAM\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const std::string out = argv[1];
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
        fps = 60;
        return TRUE;
    });
    RegisterViewerWithWindow();
    plugin::SetMessageBoxHook([](const CString& text, const CString&, int) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return 1;
    });

    // The demo territory, made by its generator under the same home folder.
    if (QProcess::execute(QString::fromUtf8(argv[2]), {"--generate-only"}) != 0) {
        Fail("the demo territory could not be made");
        return 1;
    }
    const fs::path demo = vortana::DataFolder() / "DemoTerritory";

    // The key shared with the project server below.
    const char* key = "Demo4Key7Shared2Loop9Ab";
    vortana::ProfileWriteString(HostIniWritePath("Vortana3D.ini"), "Vortana3D", "HandshakeKey", key);
    vortana::test::HttpTestServer server([&](const vortana::test::HttpRequest& r) {
        if (r.path == "/doenter.dll") {
            vortana::test::HttpReply reply;
            reply.body = plugin::HandshakeReply(key, r.query.c_str()).c_str();
            return reply;
        }
        return vortana::test::HttpTestServer::ServeFolder(demo.string())(r);
    });

    QWidget window;
    window.resize(1200, 800);
    CSorvexIEpluginCtrl ctrl;
    ctrl.CreateControlWindow(&window, QRect(0, 0, 1200, 800));
    window.show();
    Pump(500);
    if (!ctrl.Viewer1().HasWindow() || MadeViewers().size() != 2) {
        Fail("the viewer controls were not created");
        return 1;
    }
    // Each viewer's window fills its site in the control.
    QWidget* sites[2] = {ctrl.Viewer1().GetSafeHwnd(), ctrl.Viewer2().GetSafeHwnd()};
    for (int i = 0; i < 2; ++i) {
        auto* layout = new QVBoxLayout(sites[i]);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(MadeViewers()[size_t(i)].host->Widget());
        MadeViewers()[size_t(i)].host->Widget()->show();
    }
    ctrl.Viewer1().ShowWindow(true);
    for (int k = 0; k < 100 && !MadeViewers()[0].host->Widget()->IsInitialized(); ++k) Pump(50);
    if (MadeViewers()[0].control->OnCreate() != 0) Fail("the main viewer has no OpenGL window");

    // A point of interest at the island's middle, placed from above.
    const fs::path db = fs::path(static_cast<const char*>(ctrl.GetDataFolder())) / "Vortana3Dpoi.dat";
    std::error_code ec;
    fs::remove(db, ec);
    plugin::CreatePoiDatabase(db.c_str());
    {
        CAdoConnection c;
        c.SetACCESS2000(db.c_str());
        if (!c.Open(adModeReadWrite) ||
            !c.Execute("INSERT INTO POI VALUES (1, 613050, 3946650, 300, 'Vetta', '', '', '', 60, 100, "
                       "613050, 3946650, 6000, 0, 0, 0, 0, 0)"))
            Fail("the points of interest could not be prepared");
        c.Close();
    }

    // The template is unpacked from the module on this first load.
    fs::remove_all(fs::path(static_cast<const char*>(ctrl.GetDataFolder())) / "P3D", ec);
    ctrl.SetCaptionHeight(30);
    plugin::ClearDispatchTrace();
    if (!ctrl.ProjectLoad(demo.c_str())) Fail("the publication folder did not open");
    int markers = 0;
    std::string label;
    for (const auto& e : plugin::DispatchTrace())
        if ((e.childId == 5001 || e.childId == 5005) && e.dispid == 130 && e.args.rfind("1, ", 0) == 0) {
            ++markers;
            const size_t q = e.args.find('"');
            label = e.args.substr(q + 1, e.args.find('"', q + 1) - q - 1);
        }
    if (markers != 2) Fail("the point of interest did not reach both viewers");
    if (label.empty() || fs::exists(label)) Fail("the point's label file was left behind");
    if (!Shot(ctrl, out + "/project-folder.png")) Fail("no terrain in the folder project");
    // The model's overview description: absent, the overview takes nothing
    // from it; written beside the publication (a text naming the picture,
    // with its world file), it is found at the model's overview address, both
    // in the folder and on the server.
    const fs::path data = static_cast<const char*>(ctrl.GetDataFolder());
    const fs::path description = demo / "Demo" / "Italia.txt";
    fs::remove(description, ec);
    ctrl.Overview().SetProject(ctrl.GetOverviewAddress(ctrl.GetModelIndex(0)));
    if (!ctrl.Overview().GetProject().IsEmpty()) Fail("the overview took a missing description");
    fs::copy_file(data / "Vortana3Doverview.jpg", demo / "Demo" / "Italia.jpg", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(data / "Vortana3Doverview.jgw", demo / "Demo" / "Italia.jgw", fs::copy_options::overwrite_existing, ec);
    std::ofstream(description) << "Italia.jpg\r\n";
    ctrl.Overview().SetProject(ctrl.GetOverviewAddress(ctrl.GetModelIndex(0)));
    if (ctrl.Overview().GetProject().IsEmpty()) Fail("the overview did not take the folder's description");
    window.grab().save(QString::fromStdString(out + "/project-window.png"));

    ctrl.ProjectUnload();
    Pump(300);
    if (!ctrl.ProjectLoad(server.BaseUrl().c_str())) Fail("the served project did not open");
    if (!Shot(ctrl, out + "/project-http.png")) Fail("no terrain in the served project");
    ctrl.Overview().SetProject("");
    ctrl.Overview().SetProject(ctrl.GetOverviewAddress(ctrl.GetModelIndex(0)));
    if (ctrl.Overview().GetProject().IsEmpty()) Fail("the overview did not take the server's description");
    std::printf("overview: %s\n", ctrl.Overview().GetProject().c_str());
    bool handshake = false;
    for (const auto& r : server.Requests())
        if (r.path == "/doenter.dll") handshake = true;
    if (!handshake) Fail("the server saw no handshake");

    ctrl.ProjectUnload();
    // The viewers' windows belong to their hosts, not to the sites.
    for (auto& v : MadeViewers()) v.host->Widget()->setParent(nullptr);
    ctrl.OnDestroy();
    ctrl.Viewer1().DestroyWindow();
    ctrl.Viewer2().DestroyWindow();
    MadeViewers().clear();
    plugin::SetMessageBoxHook(nullptr);
    return g_failures ? 1 : 0;
}
