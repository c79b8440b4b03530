// The viewer deliverable in a Qt program, as a host that made it by ProgID
// sees it: the host offers the control's child window (its site), hidden and
// small as hosts make them; the control fills it with its OpenGL window,
// loads a project before the site first shows, draws the demo territory on
// screen and follows the site's size. Runs on a virtual X server: the
// screen's own pixels are read back, as a user would see them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "ControlRegistry.h"
#include "WindowedControl.h"

namespace {

constexpr const char* kProgId = "VORTANA3DVIEWER.Vortana3DViewerCtrl.1";
constexpr DISPID kProjectViewMode = 14, kTimerEnabled = 42, kProjectLoad = 68;

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Share of the pixels of a column band whose HSV saturation is above 40%:
// the demo's terrain, drapes and sea are coloured; an empty window is grey,
// the pale sky beyond the territory's edge is not.
double ColouredShare(const QImage& image, int x0, int x1)
{
    long coloured = 0, all = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = x0; x < x1; ++x) {
            ++all;
            if (QColor(image.pixel(x, y)).hsvSaturationF() > 0.4) ++coloured;
        }
    return all ? double(coloured) / double(all) : 0.0;
}

// The mean column of the island's pixels (green to brown; the sea is blue).
double LandCentreX(const QImage& image)
{
    double sum = 0;
    long count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.hsvSaturationF() > 0.2 && c.hsvHueF() >= 0.0 && c.hsvHueF() < 0.45) {
                sum += x;
                ++count;
            }
        }
    return count ? sum / double(count) : -1.0;
}

QImage GrabSite(QWidget& top, QWidget& site)
{
    const QPoint at = site.mapTo(&top, QPoint(0, 0));
    return top.screen()->grabWindow(top.winId(), at.x(), at.y(), site.width(), site.height()).toImage();
}

void RegisterModuleElsewhere()
{
    // From a child process, so that this process loads the module only on
    // its first creation by ProgID, as a program does.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* module = dlopen(VIEWER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) _exit(2);
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
        _exit(reg && reg() == S_OK ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ViewerModuleWindow, HostedViewersDrawTheDemoTerritoryAndFollowTheirSites)
{
    ASSERT_NO_FATAL_FAILURE(RegisterModuleElsewhere());
    namespace fs = std::filesystem;
    // The territory is made (or reused when current) in the build folder's
    // cache when one is named (its 20 000 files are read in place, not
    // copied), else in this run's own home.
    const fs::path home = std::getenv("VORTANA3D_HOME");
    const char* cache = std::getenv("VORTANA_DEMO_CACHE");
    QProcess generator;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORTANA3D_HOME"), QString::fromStdString(cache ? cache : home.string()));
    generator.setProcessEnvironment(env);
    generator.start(QStringLiteral(DEMO_PROGRAM), {QStringLiteral("--generate-only")});
    ASSERT_TRUE(generator.waitForFinished(300000));
    ASSERT_EQ(generator.exitCode(), 0);
    const fs::path territory = fs::path(cache ? cache : home.c_str()) / "data" / "DemoTerritory";
    const fs::path project = territory / "Demo.p3d";
    ASSERT_TRUE(fs::exists(project)) << project;

    int argc = 1;
    char name[] = "viewer_module_window_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget top;
    top.setStyleSheet(QStringLiteral("background: rgb(200, 200, 200)"));
    top.resize(640, 400);
    // The hosts' sites: hidden 100 x 100 child windows. The second viewer
    // gets its site before the program's window is on screen.
    auto* site = new QWidget(&top);
    site->setGeometry(10, 10, 100, 100);
    site->hide();
    auto* site2 = new QWidget(&top);
    site2->setGeometry(10, 10, 100, 100);
    site2->hide();

    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> viewer2 = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(vortana::com::WindowedControlOf(viewer2.get()), nullptr);
    ASSERT_TRUE(vortana::com::WindowedControlOf(viewer2.get())->AttachWindow(site2));
    top.show();
    Pump(200);

    std::unique_ptr<IDispatch> viewer = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_EQ(hr, S_OK);
    vortana::com::IWindowedControl* windowed = vortana::com::WindowedControlOf(viewer.get());
    ASSERT_NE(windowed, nullptr);
    ASSERT_TRUE(windowed->AttachWindow(site));
    EXPECT_FALSE(windowed->AttachWindow(site));

    // Created with their sites: the drawing speed is measured at once, and
    // the project loads before either site has ever shown.
    for (IDispatch* v : {viewer.get(), viewer2.get()}) {
        COleVariant speed;
        ASSERT_EQ(v->GetProperty(kProjectViewMode, &speed), S_OK);
        EXPECT_GE(speed.lVal, 0);
        COleVariant loaded;
        ASSERT_EQ(v->CallMethod(kProjectLoad, {DispArg(COleVariant(project.c_str())), DispArg(COleVariant(false))},
                                &loaded),
                  S_OK);
        EXPECT_TRUE(loaded.boolVal);
    }

    site->setGeometry(10, 10, 300, 240);
    site->show();
    ASSERT_EQ(viewer->PutProperty(kTimerEnabled, COleVariant(true)), S_OK);
    Pump(2000);
    QImage before = GrabSite(top, *site);
    ASSERT_FALSE(before.isNull());
    before.save(QStringLiteral("viewer-in-site.png"));
    const double whole = ColouredShare(before, 0, before.width());
    EXPECT_GT(whole, 0.3) << "no terrain in the site";

    // Larger (the territory still reaches past every side): the picture
    // fills the new size, with no band where the old size ended (the side
    // bands as coloured as the middle one, which the start view's pale sky
    // tops as it tops them), and the island stays in the middle.
    site->setGeometry(10, 10, 420, 300);
    Pump(1500);
    QImage after = GrabSite(top, *site);
    after.save(QStringLiteral("viewer-in-larger-site.png"));
    ASSERT_EQ(after.width(), 420);
    const double left = ColouredShare(after, 0, 30), right = ColouredShare(after, 390, 420);
    const double middle = ColouredShare(after, 195, 225);
    EXPECT_GT(middle, 0.5) << "middle band " << middle;
    EXPECT_GT(left, 0.9 * middle) << "left band " << left << ", middle band " << middle;
    EXPECT_GT(right, 0.9 * middle) << "right band " << right << ", middle band " << middle;
    EXPECT_NEAR(LandCentreX(after), 210.0, 25.0);
    EXPECT_NEAR(LandCentreX(before), 150.0, 25.0);

    // The second viewer, shown for the first time long after its project
    // loaded, as a second view beside the first is.
    site2->setGeometry(440, 10, 190, 300);
    site2->show();
    ASSERT_EQ(viewer2->PutProperty(kTimerEnabled, COleVariant(true)), S_OK);
    Pump(1500);
    QImage second = GrabSite(top, *site2);
    second.save(QStringLiteral("second-viewer.png"));
    EXPECT_GT(ColouredShare(second, 0, second.width()), 0.3) << "no terrain in the second viewer";

    // The controls go before their sites, their OpenGL objects given back
    // through windows that are still there.
    viewer.reset();
    viewer2.reset();
    Pump(100);
    EXPECT_TRUE(site->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(site2->findChildren<QWidget*>().isEmpty());
}

}  // namespace
