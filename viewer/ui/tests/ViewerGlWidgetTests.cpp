// The Qt host on a virtual X server: the clear colour drawn into the
// widget's framebuffer object reads back through the surface interface.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "QtKeyState.h"
#include "scene/FlySettings.h"
#include <QElapsedTimer>

#include "GlExtensions.h"
#include "ViewerGlWidget.h"

namespace {

int g_argc = 1;
char g_name[] = "viewer_ui_tests";
char* g_argv[] = {g_name, nullptr};

TEST(ViewerGlWidget, ClearColourReadsBackFromTheWidgetFramebuffer)
{
    QApplication app(g_argc, g_argv);
    CViewerGlWidget widget;
    widget.resize(96, 64);
    widget.SetClearColor(0.2f, 0.4f, 0.8f);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    while (!widget.IsInitialized() && timer.elapsed() < 10000) app.processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(widget.IsInitialized()) << "no OpenGL context for the widget";
    for (int i = 0; i < 10; ++i) app.processEvents(QEventLoop::AllEvents, 20);

    ASSERT_TRUE(widget.MakeCurrent());
    EXPECT_NE(widget.GetFramebuffer(), 0u) << "the widget draws into its own framebuffer object";
    // Draw once more with the context in our hands, then read the middle.
    widget.update();
    app.processEvents();
    ASSERT_TRUE(widget.MakeCurrent());
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(widget.ReadPixels(widget.GetWidth() / 2, widget.GetHeight() / 2, 1, 1, bgr));
    EXPECT_NEAR(bgr[2], 51, 1);   // red
    EXPECT_NEAR(bgr[1], 102, 1);  // green
    EXPECT_NEAR(bgr[0], 204, 1);  // blue
    // The lookup the widget installed reaches its driver.
    EXPECT_NE(GetGlProcAddress("glBindFramebuffer"), nullptr);
    EXPECT_TRUE(CGlExtensions::Init());
    widget.Release();
}

}  // namespace

// Keys pressed in the window answer the viewer's key queries by virtual key.
TEST(ViewerGlWidget, HeldKeysReachTheViewersKeyQueries)
{
    QApplication app(g_argc, g_argv);
    CViewerGlWidget widget;
    QKeyEvent upDown(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&widget, &upDown);
    QApplication::sendEvent(&widget, &ctrlDown);
    EXPECT_TRUE(IsFlyKeyDown(VK_CONTROL, {}, nullptr));
    EXPECT_TRUE(QtVirtualKeyDown(VK_UP));
    QKeyEvent upUp(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(&widget, &upUp);
    EXPECT_FALSE(QtVirtualKeyDown(VK_UP));
    QtKeysReleased();
    EXPECT_FALSE(IsFlyKeyDown(VK_CONTROL, {}, nullptr));
    struct Case {
        int qt, vk;
    } cases[] = {{Qt::Key_A, 'A'}, {Qt::Key_7, '7'}, {Qt::Key_F2, VK_F1 + 1}, {Qt::Key_PageDown, VK_NEXT},
                 {Qt::Key_Plus, VK_ADD}, {Qt::Key_Shift, VK_SHIFT}, {Qt::Key_Enter, VK_RETURN}, {Qt::Key_Dead_Grave, 0}};
    for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromQt(c.qt), c.vk) << c.qt;
}
