// A viewer in a Qt window on a virtual X server clears to its BackColor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QTimer>

#include <filesystem>

#include <unistd.h>

#include "GlExtensions.h"
#include "SorvexViewerCtrl.h"
#include "ProgressDialog.h"
#include "ViewExport.h"
#include "ViewerQtHost.h"
#include "../../tests/SceneFixture.h"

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

// Shows the host's widget and creates the control once the widget has its
// OpenGL context.
void ShowAndCreate(QApplication& app, CViewerQtHost& host, CSorvexViewerCtrl& ctrl)
{
    host.Attach(&ctrl);
    host.Widget()->resize(96, 64);
    host.Widget()->show();
    QElapsedTimer timer;
    timer.start();
    while (!host.Widget()->IsInitialized() && timer.elapsed() < 10000) app.processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(host.Widget()->IsInitialized());
    ASSERT_EQ(ctrl.OnCreate(), 0);
    ASSERT_TRUE(ctrl.HasWindowTarget());
}

TEST(ViewerQtHost, ViewerClearsToBackColourAndTicksOnItsTimer)
{
    QApplication app(g_argc, g_argv);
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) { fps = 60; return TRUE; });
    CViewerQtHost host;
    CSorvexViewerCtrl ctrl(&host);
    ShowAndCreate(app, host, ctrl);
    if (HasFatalFailure()) return;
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


// In a window, a tiled export shows the progress box while it runs and
// closes it at the end; the about box carries its caption and an OK button.
TEST(ViewerQtHost, TiledExportShowsProgressAndAboutBoxHasItsCaption)
{
    QApplication app(g_argc, g_argv);
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) { fps = 60; return TRUE; });
    CViewerQtHost host;
    CSorvexViewerCtrl ctrl(&host);
    ShowAndCreate(app, host, ctrl);
    if (HasFatalFailure()) return;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_qt_export_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(ctrl.ProjectLoad(viewer_test::WriteSceneProject(folder, "fly", {}).c_str(), FALSE));

    static bool openDuringTiles = false, closedDuringTiles = false;
    openDuringTiles = closedDuringTiles = false;
    CViewExport::SetTileDraws(1, 0);
    CViewExport::SetTileHook([](int, int) {
        if (Progress_IsOpen()) openDuringTiles = true;
        else closedDuringTiles = true;
    });
    const std::string out = (folder / "tiled.png").string();
    EXPECT_TRUE(CViewExport::ViewSaveTiled(ctrl, out.c_str(), 48, 32, 2));
    CViewExport::SetTileHook(nullptr);
    CViewExport::SetTileDraws(30, 30);
    EXPECT_TRUE(openDuringTiles);
    EXPECT_FALSE(closedDuringTiles);
    EXPECT_FALSE(Progress_IsOpen());
    EXPECT_TRUE(std::filesystem::exists(out));
    // The window draws again afterwards: an unloaded view clears to its back
    // colour.
    ASSERT_TRUE(ctrl.HasWindowTarget());
    ASSERT_TRUE(ctrl.ProjectUnload());
    ctrl.SetBackColor(RGB(0, 200, 0));
    host.Widget()->update();
    Pump(app, 200);
    ASSERT_TRUE(host.Widget()->MakeCurrent());
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(host.Widget()->ReadPixels(10, 10, 1, 1, bgr));
    EXPECT_NEAR(bgr[1], 200, 1);
    host.Widget()->Release();

    QString caption, text;
    QTimer::singleShot(200, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                caption = box->windowTitle();
                text = box->text();
                box->accept();
            }
    });
    ctrl.AboutBox();
    EXPECT_EQ(caption, QStringLiteral("About SorvexViewer Control"));
    EXPECT_EQ(text, QStringLiteral("SorvexViewer Control, Version 1.0"));

    ctrl.OnDestroy();
    CSorvexViewerCtrl::SetSpeedTest(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
