// The overview widget on Qt's offscreen platform: a grab shows the observer
// where the viewer is, and the polling timer follows period and pause.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include "OverviewFixture.h"
#include "OverviewWidget.h"

using namespace overview_test;

namespace {
QApplication& App()
{
    // Qt refers to argc and argv for as long as the application lives, so they are static as well.
    // The platform has to be set before the application is built, which is when Qt reads it.
    static int argc = 1;
    static char name[] = "overview_ui_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// Timers fire only while events are processed, so a plain sleep would see no polls.
void RunEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}
}  // namespace

TEST(OverviewWidget, GrabShowsTheObserverAtTheViewersPosition)
{
    App();
    const auto dir = MakeFolder("ov_widget");
    COverviewCtrl c;
    ASSERT_TRUE(c.SetProject((dir / "ov.png").string().c_str()));
    ASSERT_TRUE(c.SetObserverImage((dir / "plane.png").string().c_str(), 0xFFFFFF, 270.0));  // the arrow points east
    // Without the frame the corner pixel shows the picture; with style 1 the same pixel is black
    // below.
    c.SetBorderStyle(0);
    FakeViewer viewer;
    viewer.heading = 0;
    c.AttachViewer(&viewer);
    COverviewWidget w(c);
    w.resize(200, 160);
    w.show();
    const QImage grab = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    grab.save(QString(OVERVIEW_GRAB_DIR) + "/overview_grab.png");
    ASSERT_EQ(grab.width(), 200);
    EXPECT_EQ(grab.pixel(101, 73) & 0xFFFFFF, 0x00FF00u);  // the tip, heading north
    EXPECT_EQ(grab.pixel(101, 87) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(grab.pixel(107, 81) & 0xFFFFFF, 0x0000C8u);
    EXPECT_EQ(grab.pixel(0, 0) & 0xFFFFFF, 0x0000C8u);
    c.SetBorderStyle(1);
    EXPECT_EQ(w.grab().toImage().pixel(0, 0) & 0xFFFFFF, 0u);
}

TEST(OverviewWidget, PollsOnThePeriodAndStopsWhilePaused)
{
    App();
    // The control is declared first so that it goes last: the widget's destructor still calls it.
    COverviewCtrl c;
    COverviewWidget w(c);
    EXPECT_FALSE(w.IsPolling());  // nothing attached
    FakeViewer viewer;
    c.SetRefreshInterval(20);
    c.AttachViewer(&viewer);
    EXPECT_TRUE(w.IsPolling());
    EXPECT_EQ(w.PollingPeriod(), 20);
    RunEventsFor(200);
    // 200 ms at a period of 20 leave room for about ten polls. Three are enough here, one of them
    // made by attaching, so a slow machine still passes.
    EXPECT_GE(viewer.calls, 3);
    c.SetRefreshInterval(-98268);
    EXPECT_FALSE(w.IsPolling());
    const int calls = viewer.calls;
    RunEventsFor(100);
    EXPECT_EQ(viewer.calls, calls);
    c.SetRefreshInterval(-98269);
    EXPECT_TRUE(w.IsPolling());
    c.SetRefreshInterval(2500);
    // These two are codes and not periods, so the timer's interval must stay at 2500.
    c.SetRefreshInterval(-98263);
    c.SetRefreshInterval(-98266);
    EXPECT_EQ(w.PollingPeriod(), 2500);
    c.AttachViewer(nullptr);
    EXPECT_FALSE(w.IsPolling());
}
