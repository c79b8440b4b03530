// The overview deliverable in a Qt program, as the main control hosts it:
// loaded as a module, made by ProgID, given a site. The site shows the
// overview picture with the observer's marker, and the marker follows the
// attached viewer after it has moved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <dlfcn.h>

#include "ControlRegistry.h"
#include "OverviewFixture.h"
#include "WindowedControl.h"

using namespace overview_test;

namespace {

constexpr const char* kProgId = "VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1";

QApplication& App()
{
    static int argc = 1;
    static char name[] = "overview_module_window_tests";
    static char* argv[] = {name, nullptr};
    // Left to the end of the process: Qt's own statics go before a static
    // application would.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void RunEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The centre of the marker's red and green pixels in a grab of the site; x
// negative when there is none.
QPointF MarkerCentre(const QImage& grab)
{
    double sx = 0, sy = 0;
    long n = 0;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x) {
            const unsigned c = grab.pixel(x, y) & 0xFFFFFF;
            if (c == 0xFF0000u || c == 0x00FF00u) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

// Share of the picture's own blue in a grab.
double PictureShare(const QImage& grab)
{
    long n = 0;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x)
            if ((grab.pixel(x, y) & 0xFFFFFF) == 0x0000C8u) ++n;
    return double(n) / (double(grab.width()) * grab.height());
}

}  // namespace

TEST(OverviewModuleWindow, TheSiteShowsThePictureAndTheMarkerFollowsTheViewer)
{
    App();
    void* module = dlopen(OVERVIEW_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << dlerror();
    const auto dir = MakeFolder("ov_module_window");

    QWidget top;
    top.resize(220, 180);
    auto* site = new QWidget(&top);
    site->setGeometry(0, 0, 200, 160);
    top.show();
    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> c = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_EQ(hr, S_OK);
    vortana::com::IWindowedControl* windowed = vortana::com::WindowedControlOf(c.get());
    ASSERT_TRUE(windowed);
    ASSERT_TRUE(windowed->AttachWindow(site));
    ASSERT_EQ(c->PutProperty(1, COleVariant((dir / "ov.png").string().c_str())), S_OK);
    ASSERT_EQ(c->PutProperty(3, COleVariant(long(0))), S_OK);
    ASSERT_EQ(c->PutProperty(7, COleVariant(long(20))), S_OK);
    COleVariant r;
    ASSERT_EQ(c->CallMethod(9, {COleVariant((dir / "plane.png").string().c_str()), COleVariant(long(0xFFFFFF)),
                                COleVariant(270.0)}, &r), S_OK);
    FakeViewer viewer;
    viewer.heading = 0;
    ASSERT_EQ(c->CallMethod(10, {DispArg::Dispatch(&viewer)}, &r), S_OK);
    RunEventsFor(100);

    // The picture fills the site; the marker stands where the viewer is
    // (map x 500505 is the picture's middle column).
    QImage grab = site->grab().toImage().convertToFormat(QImage::Format_RGB32);
    grab.save(QString(OVERVIEW_GRAB_DIR) + "/overview_site.png");
    EXPECT_GT(PictureShare(grab), 0.9);
    const QPointF before = MarkerCentre(grab);
    ASSERT_GE(before.x(), 0);
    EXPECT_NEAR(before.x(), 100, 4);
    EXPECT_GT(viewer.calls, 1);  // polled on the period, not only at attachment

    // A flight 300 map units east, 200 south: the marker follows on the next
    // polls (2 pixels a map cell of 10 units, as the picture is stretched).
    viewer.x += 300;
    viewer.y -= 200;
    RunEventsFor(100);
    grab = site->grab().toImage().convertToFormat(QImage::Format_RGB32);
    grab.save(QString(OVERVIEW_GRAB_DIR) + "/overview_site_moved.png");
    const QPointF after = MarkerCentre(grab);
    EXPECT_NEAR(after.x() - before.x(), 60, 3);
    EXPECT_NEAR(after.y() - before.y(), 40, 3);

    ASSERT_EQ(c->CallMethod(10, {DispArg::Dispatch(nullptr)}, &r), S_OK);
    c.reset();
    EXPECT_EQ(site->findChildren<QWidget*>().size(), 0);
}
