// A recorded flight over the demo territory, end to end: the main control
// hosts real viewers (headless OpenGL), button 236 records a movie through
// the movie dialog at 640 x 480, the airplane flies for a while, button 236
// stops it. The AVI is then read back with ffprobe and its last frame
// decoded with ffmpeg: frame size, 25 frames a second and the logo in the
// bottom-right corner are checked. Last, button 214 saves the view.
//
//   plugin_movie_flight OUTDIR     (under xvfb-run; exit code 0 when all holds)
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QRadioButton>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ControlRegistry.h"
#include "DemoTerritory.h"
#include "DlgMovie.h"
#include "HeadlessViewerHost.h"
#include "Home.h"
#include "MovieRecorder.h"
#include "MovieRecording.h"
#include "PluginMessageBox.h"
#include "PluginResources.h"
#include "SorvexIEpluginCtrl.h"
#include "SorvexViewerCtrl.h"
#include "VideoCompressionOptions.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;

namespace {

struct HostedViewer {
    std::unique_ptr<CHeadlessViewerHost> host;
    CSorvexViewerCtrl* control = nullptr;
};
std::vector<HostedViewer> g_viewers;

int Fail(const std::string& why)
{
    std::fprintf(stderr, "plugin_movie_flight: %s\n", why.c_str());
    return 1;
}

std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// "MOV" files in the private temporary folder (other programs of the user
// may have left some: only the change counts).
int TempLogoFiles()
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(CSorvexIEpluginCtrl::GetTempFolder().str(), ec))
        if (e.path().filename().string().rfind("MOV", 0) == 0) ++n;
    return n;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Keeps the headless viewer's client size on its site window's size, as the
// viewer's own window would be.
class SiteSize : public QObject {
public:
    explicit SiteSize(CHeadlessViewerHost* host) : m_host(host) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            auto* w = static_cast<QWidget*>(watched);
            m_host->Resize(w->width(), w->height());
        }
        return false;
    }

private:
    CHeadlessViewerHost* m_host;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const fs::path out = fs::absolute(argv[1]);
    std::error_code ec;
    fs::create_directories(out, ec);

    // The territory: a small island. Making a territory is most of this
    // program's time (the default island is about 150,000 files, over three
    // minutes under the address sanitizer), and what is checked here is the
    // recording of whatever the viewer shows, not the territory itself.
    demoterritory::Parameters parameters;
    parameters.radius = 1000.0;
    bool reused = false;
    std::string error;
    const fs::path territory = out / "territory";
    if (!demoterritory::Generate(territory.string(), parameters, &reused, &error)) return Fail(error);
    const std::string project = (territory / demoterritory::kProjectFile).string();

    // Real viewers behind the viewer's ProgID, each on a headless host.
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
        fps = 60;
        return TRUE;
    });
    vortana::com::RegisterControlClass(
        {CSorvexViewerCtrl::kProgId, CSorvexViewerCtrl::kClassId, [] {
             HostedViewer v;
             // The headless surface is made once at the host's first size:
             // large enough for every size the site takes here.
             v.host = std::make_unique<CHeadlessViewerHost>(1400, 1000);
             auto control = std::make_unique<CSorvexViewerCtrl>(v.host.get());
             v.host->Attach(control.get());
             if (control->OnCreate() != 0) return std::unique_ptr<IDispatch>();
             v.control = control.get();
             g_viewers.push_back(std::move(v));
             return std::unique_ptr<IDispatch>(std::move(control));
         }});
    plugin::SetMessageBoxHook([](const CString& text, const CString&, int) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return 1;
    });

    // The compression choice as the dialog's control would store it: full
    // frames, so that the last frame can be compared pixel for pixel. The
    // recorder takes its codec files from the same folder; the codec
    // settings naming this choice are the control's own doing, as on a
    // fresh installation (a lossy default codec would fail the pixel check).
    const fs::path options = CDlgMovie::OptionsFilePath().str();
    fs::create_directories(options.parent_path(), ec);
    fs::remove(options.parent_path() / "CODEC.ini", ec);
    {
        CVideoCompressionOptions choice;
        choice.SetChoice(MakeFourcc('D', 'I', 'B', ' '), 10000, 0);
        if (!choice.Write(options.c_str())) return Fail("the options file cannot be written");
    }

    QWidget container;
    container.resize(1200, 900);
    container.show();
    CTickTimers timers;
    auto* ctrl = new CSorvexIEpluginCtrl;
    const int rc = [&]() -> int {
    ctrl->SetTimers(&timers);
    if (!ctrl->CreateControlWindow(&container, QRect(0, 0, 1200, 900))) return Fail("no control window");
    ctrl->show();
    QApplication::processEvents();
    ctrl->CreateChildControls();
    QApplication::processEvents();
    CSorvexViewerCtrl* viewer = nullptr;
    CHeadlessViewerHost* host = nullptr;
    for (auto& v : g_viewers)
        if (static_cast<IDispatch*>(v.control) == ctrl->Viewer1().GetDispatch()) {
            viewer = v.control;
            host = v.host.get();
        }
    if (!viewer) return Fail("viewer 5001 is not a real viewer");
    QWidget* site = ctrl->Viewer1().GetSafeHwnd();
    // A viewer area large enough for 640 x 480, shown as with a project open.
    ctrl->Viewer1().MoveWindow(QRect(20, 10, 900, 700), true);
    ctrl->Viewer1().ShowWindow(true);
    SiteSize sizeFollower(host);
    site->installEventFilter(&sizeFollower);
    host->Resize(site->width(), site->height());
    if (!viewer->ProjectLoad(project.c_str(), FALSE)) return Fail("the demo project does not load");

    demoterritory::CDemoTerrain terrain(parameters);
    CAirplane& airplane = viewer->GetScene().GetAirplane();
    double x = terrain.CentreX(), y = terrain.CentreY() - 2.0 * terrain.Radius();
    const double z = terrain.Radius();
    auto place = [&] {
        airplane.SetSpeed(0.0, 1);
        airplane.SetPosition(x, y, z, 1);
        airplane.SetAngles(0.0, 0.0, 0.0, 1);
        airplane.GetCamera().SetAngles(330.0, 0.0, 1);
    };
    place();
    viewer->OnPaint();

    const int logoFilesBefore = TempLogoFiles();
    // Button 236 with the movie dialog answered: the path, 640 x 480.
    const fs::path avi = out / "volo.avi";
    fs::remove(avi, ec);
    plugin::SetMovieDialogRunner([&](CDlgMovie& dlg) {
        dlg.OnInitDialog();
        dlg.m_moviePath = avi.string().c_str();
        dlg.m_format = 1;
        dlg.UpdateData(false);
        dlg.accept();
        return dlg.result();
    });
    ctrl->OnMovie();
    if (!ctrl->IsRecording() || !viewer->GetMovie().GetMovieIsStarted()) return Fail("the movie did not start");
    if (host->ClientWidth() != 640 || host->ClientHeight() != 480) return Fail("the viewer was not resized");
    if (CMovieRecorder::CodecOptionsFile() != options.string())
        return Fail("the recorder does not use the compression chosen in the movie dialog");

    // The flight: forward along the island, one frame at a time (the same
    // path at any island size: 0.6 radius in all).
    const int frames = 40;
    for (int i = 0; i < frames; ++i) {
        y += 0.015 * terrain.Radius();
        place();
        viewer->OnPaint();
        QApplication::processEvents();
    }
    const int recorded = viewer->GetMovie().GetFrameCount();
    ctrl->OnMovie();  // the button again: stop
    if (ctrl->IsRecording()) return Fail("the movie did not stop");
    if (site->geometry() != QRect(20, 10, 900, 700)) return Fail("the viewer was not restored");

    // Read back.
    const std::string probe =
        Run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate -of csv=p=0 " +
            Quoted(avi));
    std::printf("ffprobe: %s (%d frames recorded)\n", probe.c_str(), recorded);
    if (probe != "640,480,25/1") return Fail("unexpected stream: " + probe);
    const fs::path last = out / "last_frame.png";
    fs::remove(last, ec);
    Run("ffmpeg -v error -y -sseof -0.5 -i " + Quoted(avi) + " -update 1 -frames:v 100 " + Quoted(last));
    QImage frame(QString::fromStdString(last.string()));
    if (frame.size() != QSize(640, 480)) return Fail("the last frame cannot be decoded");
    frame = frame.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> bytes;
    QImage logo;
    if (plugin::LoadResourceBytes(plugin::kLogoLarge, "MOVIE", bytes)) logo.loadFromData(bytes.data(), int(bytes.size()));
    logo = logo.convertToFormat(QImage::Format_RGB888);
    int logoPixels = 0, matching = 0;
    for (int ly = 0; ly < logo.height(); ++ly)
        for (int lx = 0; lx < logo.width(); ++lx) {
            const QRgb want = logo.pixel(lx, ly);
            if (qRed(want) == 0 && qGreen(want) == 0 && qBlue(want) == 0) continue;
            ++logoPixels;
            if (frame.pixel(640 - logo.width() + lx, 480 - logo.height() + ly) == want) ++matching;
        }
    std::printf("logo pixels in the last frame: %d of %d\n", matching, logoPixels);
    if (logoPixels == 0 || matching != logoPixels) return Fail("the logo is not in the last frame");
    // The rest of the frame is the territory, not an empty view.
    int drawn = 0;
    for (int fy = 0; fy < 480 - logo.height(); ++fy)
        for (int fx = 0; fx < 640; ++fx)
            if (frame.pixel(fx, fy) != qRgb(0, 0, 0)) ++drawn;
    if (drawn < 640 * (480 - logo.height()) / 2) return Fail("the frame shows no territory");
    // The overlay was a temporary file, gone with the recording.
    if (TempLogoFiles() != logoFilesBefore) return Fail("a temporary logo file is left");

    // Button 214 over the same view: the picture is the view the viewer
    // saves by itself, with the logo's non-black pixels in the corner.
    // The viewer draws again at its restored size, as its window would.
    viewer->OnPaint();
    const fs::path plain = out / "senza_logo.bmp";
    if (!viewer->ViewSave(plain.string().c_str())) return Fail("the view cannot be saved");
    plugin::SetSaveViewChooser([&](const CString&, CString& chosen) {
        chosen = (out / "vista").string().c_str();
        return true;
    });
    ctrl->OnSaveView();
    plugin::SetSaveViewChooser(nullptr);
    if (!fs::exists(out / "vista.v3d")) return Fail("no viewpoint beside the saved view");
    const QImage view = QImage(QString::fromStdString(plain.string())).convertToFormat(QImage::Format_RGB888);
    const QImage saved =
        QImage(QString::fromStdString((out / "vista.bmp").string())).convertToFormat(QImage::Format_RGB888);
    if (view.isNull() || saved.size() != view.size()) return Fail("the saved view has another size");
    const int ox = view.width() - logo.width(), oy = view.height() - logo.height();
    int differing = 0;
    for (int vy = 0; vy < view.height(); ++vy)
        for (int vx = 0; vx < view.width(); ++vx) {
            const bool inLogo = vx >= ox && vy >= oy;
            const QRgb l = inLogo ? logo.pixel(vx - ox, vy - oy) : qRgb(0, 0, 0);
            const QRgb want = l != qRgb(0, 0, 0) ? l : view.pixel(vx, vy);
            if (saved.pixel(vx, vy) != want) ++differing;
        }
    std::printf("saved view: %dx%d, %d pixels off the rule\n", saved.width(), saved.height(), differing);
    if (differing) return Fail("the saved view is not the view with the logo laid in");
    return 0;
    }();

    // The viewers close before the control that owns them goes, and their
    // hosts after it.
    for (auto& v : g_viewers) v.control->OnDestroy();
    delete ctrl;
    g_viewers.clear();
    return rc;
}
