// The viewer control in a Qt window on a virtual X server: it clears to its
// BackColor and ticks on its timer, shows a tiled export's and a bounded
// movie's progress, its about box, and its bitmap mode's picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include <unistd.h>

#include "GlExtensions.h"
#include "MovieRecorder.h"
#include "SorvexViewerCtrl.h"
#include "ProgressDialog.h"
#include "Qzimage.h"
#include "QzimageSaveDlg.h"
#include "ViewExport.h"
#include "ViewerQtHost.h"
#include "../../tests/SceneFixture.h"

namespace {

int g_argc = 1;
char g_name[] = "viewer_ui_host_tests";
char* g_argv[] = {g_name, nullptr};

// One application for the whole run: a virtual X server resets when its
// last client goes, and a second application connecting meanwhile fails.
QApplication& App()
{
    static QApplication* app = new QApplication(g_argc, g_argv);
    return *app;
}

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

// A viewer control in a shown window, created once the widget has its
// OpenGL context, and a folder of the test's own for projects and outputs.
class ViewerQtHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSorvexViewerCtrl::SetSpeedTest([](int& fps) { fps = 60; return TRUE; });
        ShowAndCreate(app, host, ctrl);
        folder = std::filesystem::temp_directory_path() /
                 ("viewer_qt_host_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        ctrl.OnDestroy();
        CSorvexViewerCtrl::SetSpeedTest(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    QApplication& app = App();
    CViewerQtHost host;
    CSorvexViewerCtrl ctrl{&host};
    std::filesystem::path folder;
};

TEST_F(ViewerQtHost, ViewerClearsToBackColourAndTicksOnItsTimer)
{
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
}

// In a window, a tiled export shows the progress box while it runs and
// closes it at the end; the about box carries its caption and an OK button.
TEST_F(ViewerQtHost, TiledExportShowsProgressAndAboutBoxHasItsCaption)
{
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

}

// The progress box of a tiled export through the control, on the screen:
// until the first tile is done its bar shows the moving stripes (checked
// on the box's picture: along a row of the bar the colours repeat every 20
// pixels and hold the five shades of a band; a later picture has them
// moved), then the measured bar (25 % after the first of four tiles). The
// pictures are kept as snapshots/export-progress-*.png.
TEST_F(ViewerQtHost, TiledExportProgressShowsMovingStripesUntilTheFirstTile)
{
    ASSERT_TRUE(ctrl.ProjectLoad(viewer_test::WriteSceneProject(folder, "fly", {}).c_str(), FALSE));
    // Wide enough that the box keeps its own width over the window.
    host.Widget()->resize(600, 300);
    Pump(app, 100);
    struct Seen {
        int tile = 0;
        bool animatedFirst = false, animatedLater = true;
        int offsetA = -1, offsetB = -1, posLater = -1;
        QImage first, moved, later;
        QRect bar;
    };
    static Seen seen;
    seen = Seen{};
    static QApplication* application = &app;
    CViewExport::SetTileDraws(1, 0);
    CViewExport::SetTileHook([](int, int) {
        CProgressDlg* box = Progress_Dialog();
        if (!box) return;
        if (seen.tile == 0) {
            Pump(*application, 150);
            seen.animatedFirst = box->Bar()->IsAnimated();
            seen.offsetA = box->Bar()->StripesOffset();
            seen.first = box->grab().toImage();
            seen.bar = box->Bar()->geometry();
            // The stripes go on moving while the first tile is drawn.
            QElapsedTimer t;
            t.start();
            while (box->Bar()->StripesOffset() == seen.offsetA && t.elapsed() < 3000)
                application->processEvents(QEventLoop::AllEvents, 10);
            application->processEvents();
            seen.offsetB = box->Bar()->StripesOffset();
            seen.moved = box->grab().toImage();
        } else if (seen.tile == 1) {
            seen.animatedLater = box->Bar()->IsAnimated();
            seen.posLater = box->Bar()->GetPos();
            seen.later = box->grab().toImage();
        }
        ++seen.tile;
    });
    const std::string out = (folder / "tiled.png").string();
    EXPECT_TRUE(CViewExport::ViewSaveTiled(ctrl, out.c_str(), 48, 32, 2));
    CViewExport::SetTileHook(nullptr);
    CViewExport::SetTileDraws(30, 30);
    ASSERT_EQ(seen.tile, 4);
    std::filesystem::create_directories("snapshots");
    seen.first.save("snapshots/export-progress-stripes.png");
    seen.later.save("snapshots/export-progress-measured.png");
    EXPECT_TRUE(seen.animatedFirst);
    EXPECT_NE(seen.offsetA, seen.offsetB);
    EXPECT_FALSE(seen.animatedLater);
    EXPECT_EQ(seen.posLater, 25);
    ASSERT_FALSE(seen.first.isNull());
    ASSERT_GT(seen.bar.width(), 60);
    // A row through the middle of the bar, left of the centred text.
    const int y = seen.bar.top() + 2;
    auto row = [&](const QImage& img) {
        std::vector<QRgb> r;
        for (int x = seen.bar.left() + 2; x < seen.bar.left() + 42; ++x) r.push_back(img.pixel(x, y));
        return r;
    };
    const std::vector<QRgb> a = row(seen.first), b = row(seen.moved);
    for (size_t x = 0; x + 20 < a.size(); ++x) EXPECT_EQ(a[x], a[x + 20]) << "period 20 at " << x;
    EXPECT_GE(std::set<QRgb>(a.begin(), a.begin() + 20).size(), 5u) << "a band's five shades and the fill";
    EXPECT_NE(a, b) << "the stripes moved";
    // Moved by the offsets' difference.
    const int shift = ((seen.offsetB - seen.offsetA) % 20 + 20) % 20;
    for (size_t x = 0; x + static_cast<size_t>(shift) < a.size(); ++x) EXPECT_EQ(a[x], b[x + static_cast<size_t>(shift)]) << x;
    // The measured bar: the left quarter filled, the rest the box's
    // background, no stripes.
    const std::vector<QRgb> l = row(seen.later);
    EXPECT_NE(l, a);
    EXPECT_EQ(QColor(seen.later.pixel(seen.bar.right() - 5, y)).rgb(), QColor(seen.later.pixel(seen.bar.right() - 25, y)).rgb());
}

// A view saved without a name asks where through the raster library's
// save-as dialog (registered by its UI module, as in the program): the
// dialog shows with its format panel, the name typed there gets the chosen
// format's extension, and the file holds the view (read back, its centre
// has the back colour the view was cleared to).
TEST_F(ViewerQtHost, ViewSaveWithoutANameAsksThroughTheRasterLibrarysDialog)
{
    QzimageUi_Install();
    ctrl.SetBackColor(RGB(20, 140, 220));
    host.Widget()->update();
    Pump(app, 200);
    const QString chosen = QString::fromStdString((folder / "vista").string());
    QString title;
    bool panel = false;
    QImage picture;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !title.isEmpty()) return;
        title = dialog->windowTitle();
        panel = dialog->findChild<QWidget*>(QStringLiteral("23129")) != nullptr;
        picture = dialog->grab().toImage();
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    watcher.start(100);
    const BOOL saved = CViewExport::ViewSave(ctrl, "");
    watcher.stop();
    QzimageUi_SetSaveDialog(nullptr, nullptr);
    std::filesystem::create_directories("snapshots");
    picture.save("snapshots/view-save-dialog.png");
    EXPECT_EQ(title, QString::fromUtf8("Salvataggio immagine raster..."));
    EXPECT_TRUE(panel);
    ASSERT_TRUE(saved);
    // The proposed format is the first one offered: a Windows bitmap.
    const std::filesystem::path written = folder / "vista.bmp";
    ASSERT_TRUE(std::filesystem::exists(written));
    const QImage back(QString::fromStdString(written.string()));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(host.Widget()->GetWidth(), host.Widget()->GetHeight()));
    const QColor centre = back.pixelColor(back.width() / 2, back.height() / 2);
    EXPECT_NEAR(centre.red(), 20, 2);
    EXPECT_NEAR(centre.green(), 140, 2);
    EXPECT_NEAR(centre.blue(), 220, 2);
}

// Bitmap mode in a window: the control draws into its pbuffer and the
// widget shows the copied picture. Checked: the widget's pixels in bitmap
// mode are the control's own picture (its offscreen image) and match what
// window mode shows of the same view, the terrain's drape in the lower
// part included; before, the widget showed only its black clear.
TEST_F(ViewerQtHost, BitmapModeShowsThePbuffersPictureInTheWidget)
{
    const std::string project = viewer_test::WriteSceneProject(folder, "fly", {});
    const int w = host.Widget()->GetWidth(), h = host.Widget()->GetHeight();
    auto widgetPixels = [&] {
        host.Widget()->update();
        Pump(app, 200);
        std::vector<uint8_t> bgr;
        EXPECT_TRUE(host.Widget()->MakeCurrent());
        EXPECT_TRUE(host.Widget()->ReadPixels(0, 0, w, h, bgr));
        host.Widget()->Release();
        return bgr;
    };
    // The terrain's blue drape in the lower third, row 0 at the bottom.
    auto terrainPixels = [&](const std::vector<uint8_t>& bgr) {
        int n = 0;
        for (int y = 0; y < h / 3; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &bgr[3 * (size_t(y) * w + x)];
                n += p[0] > 200 && p[1] < 60 && p[2] < 60;
            }
        return n;
    };

    ASSERT_TRUE(ctrl.ProjectLoad(project.c_str(), FALSE));
    const std::vector<uint8_t> window = widgetPixels();
    ASSERT_EQ(window.size(), size_t(w) * h * 3);
    ASSERT_GT(terrainPixels(window), w * h / 3 / 4) << "no terrain in window mode";

    ASSERT_TRUE(ctrl.RenderingSetBitmap(256, 256, 24));
    ASSERT_TRUE(ctrl.IsBitmapMode());
    ASSERT_TRUE(ctrl.ProjectLoad(project.c_str(), FALSE));
    const std::vector<uint8_t> bitmap = widgetPixels();
    ASSERT_EQ(bitmap.size(), window.size());
    EXPECT_GT(terrainPixels(bitmap), w * h / 3 / 4) << "no terrain in the widget in bitmap mode";
    int differ = 0;
    for (size_t i = 0; i < bitmap.size(); i += 3)
        differ += std::abs(bitmap[i] - window[i]) + std::abs(bitmap[i + 1] - window[i + 1]) +
                      std::abs(bitmap[i + 2] - window[i + 2]) > 24;
    EXPECT_LT(differ, w * h / 50) << "bitmap mode shows another picture than window mode";
    // The widget shows the control's picture pixel for pixel.
    const QzimageHandle image = ctrl.GetOffscreenImage();
    ASSERT_GE(image, 0);
    ASSERT_EQ(Qzimage_GetWidth(image), w);
    ASSERT_EQ(Qzimage_GetHeight(image), h);
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char r = 0, g = 0, b = 0;
            Qzimage_GetRGB(image, x, y, &r, &g, &b);
            const uint8_t* p = &bitmap[3 * (size_t(y) * w + x)];
            mismatches += p[2] != r || p[1] != g || p[0] != b;
        }
    EXPECT_EQ(mismatches, 0);
    // VIEWER_PNG_OUT names a file for the widget's picture in bitmap mode.
    if (const char* out = std::getenv("VIEWER_PNG_OUT")) {
        QImage shot(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &bitmap[3 * (size_t(h - 1 - y) * w + x)];
                shot.setPixel(x, y, qRgb(p[2], p[1], p[0]));
            }
        shot.save(out);
    }

    // Back to window mode: the window draws again.
    ASSERT_TRUE(ctrl.RenderingSetWindow());
    EXPECT_FALSE(ctrl.IsBitmapMode());
    ASSERT_TRUE(ctrl.ProjectLoad(project.c_str(), FALSE));
    const std::vector<uint8_t> again = widgetPixels();
    EXPECT_GT(terrainPixels(again), w * h / 3 / 4) << "no terrain in window mode after bitmap mode";

}

// A movie of bounded length shows its frames against its limit in the
// progress box while it records, with its own text, and closes the box when
// the limit ends it; a movie without a limit shows no box. Checked: the
// bar's positions after each frame of a six-frame limit (five frames).
TEST_F(ViewerQtHost, ABoundedMovieShowsItsProgressWhileItRecords)
{
    ASSERT_TRUE(ctrl.ProjectLoad(viewer_test::WriteSceneProject(folder, "fly", {}).c_str(), FALSE));
    // One paint of the widget; true when it ran the movie's frame step.
    auto paintOnce = [&] {
        const int before = ctrl.GetMovie().GetFrameCount();
        host.Widget()->update();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000 && ctrl.GetMovieIsStarted() && ctrl.GetMovie().GetFrameCount() == before)
            app.processEvents(QEventLoop::AllEvents, 10);
    };

    const std::string avi = (folder / "bounded.avi").string();
    ASSERT_TRUE(ctrl.MovieStart(avi.c_str(), 0, 15, 6, "", 0, FALSE, FALSE, 0, 0, 0, 0));
    ASSERT_TRUE(Progress_IsOpen());
    EXPECT_EQ(Progress_Dialog()->Text(), QString::fromUtf8("Generazione filmato"));
    std::vector<int> positions{Progress_Dialog()->Bar()->GetPos()};
    for (int i = 0; i < 10 && ctrl.GetMovieIsStarted(); ++i) {
        paintOnce();
        if (Progress_IsOpen()) positions.push_back(Progress_Dialog()->Bar()->GetPos());
        // VIEWER_SCREEN_PNG names a file for the screen half-way through.
        if (const char* out = std::getenv("VIEWER_SCREEN_PNG"); out && i == 1) {
            Pump(app, 100);
            QGuiApplication::primaryScreen()->grabWindow(0).save(out);
        }
    }
    EXPECT_FALSE(ctrl.GetMovieIsStarted());
    EXPECT_FALSE(Progress_IsOpen());
    EXPECT_EQ(positions, (std::vector<int>{20, 40, 60, 80, 100}));
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(avi, ec), 0u);

    const std::string open = (folder / "unbounded.avi").string();
    ASSERT_TRUE(ctrl.MovieStart(open.c_str(), 0, 15, 0, "", 0, FALSE, FALSE, 0, 0, 0, 0));
    paintOnce();
    EXPECT_EQ(ctrl.GetMovie().GetFrameCount(), 2);
    EXPECT_FALSE(Progress_IsOpen());
    EXPECT_TRUE(ctrl.MovieStop());

}

}  // namespace
