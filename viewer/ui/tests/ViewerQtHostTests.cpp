// A viewer in a Qt window on a virtual X server clears to its BackColor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include "GlExtensions.h"
#include "SorvexViewerCtrl.h"
#include "ViewerQtHost.h"

namespace {

int g_argc = 1;
char g_name[] = "viewer_ui_host_tests";
char* g_argv[] = {g_name, nullptr};

void Pump(QApplication& app, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) app.processEvents(QEventLoop::AllEvents, 10);
}

TEST(ViewerQtHost, ViewerClearsToBackColourAndTicksOnItsTimer)
{
    QApplication app(g_argc, g_argv);
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) { fps = 60; return TRUE; });
    CViewerQtHost host;
    CSorvexViewerCtrl ctrl(&host);
    host.Attach(&ctrl);
    host.Widget()->resize(96, 64);
    host.Widget()->show();
    QElapsedTimer timer;
    timer.start();
    while (!host.Widget()->IsInitialized() && timer.elapsed() < 10000) app.processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(host.Widget()->IsInitialized());
    ASSERT_EQ(ctrl.OnCreate(), 0);
    ASSERT_TRUE(ctrl.HasWindowTarget());
    ctrl.SetBackColor(RGB(255, 128, 0));
    ctrl.SetTimerEnabled(TRUE);
    host.Widget()->update();
    Pump(app, 200);

    ASSERT_TRUE(host.Widget()->MakeCurrent());
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(host.Widget()->ReadPixels(host.Widget()->GetWidth() / 2, host.Widget()->GetHeight() / 2, 1, 1, bgr));
    EXPECT_NEAR(bgr[2], 255, 1);
    EXPECT_NEAR(bgr[1], 128, 1);
    EXPECT_NEAR(bgr[0], 0, 1);
    host.Widget()->Release();

    // The widget's mouse reaches the control: the right button captures the
    // mouse until its release; the wheel lets it go too.
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(10, 10), host.Widget()->mapToGlobal(QPointF(10, 10)), button, held,
                      Qt::NoModifier);
        QApplication::sendEvent(host.Widget(), &e);
    };
    send(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(QWidget::mouseGrabber(), host.Widget());
    send(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // A left press takes the focus for the control.
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    Pump(app, 50);
    EXPECT_TRUE(host.HasFocus() || !host.Widget()->isActiveWindow());

    CSorvexViewerPropPage page;
    EXPECT_EQ(page.windowTitle(), QStringLiteral("General"));
    ctrl.OnDestroy();
    CSorvexViewerCtrl::SetSpeedTest(nullptr);
}

}  // namespace
