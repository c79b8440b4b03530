// The main control's size handler, first-size initialisation, tear-down,
// layout of its children, tips and label pictures, with recording stand-ins
// for the hosted controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <filesystem>

#include "ControlRegistry.h"
#include "DataTip.h"
#include "Home.h"
#include "PanelLayout.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "SorvexIEpluginCtrl.h"

namespace fs = std::filesystem;

namespace {

// Where a test keeps a picture for a look after the run (never the current
// folder, which may be the source tree).
QString Artefact(const char* name)
{
    std::error_code ec;
    fs::create_directories(ARTEFACT_DIR, ec);
    return QString::fromUtf8((fs::path(ARTEFACT_DIR) / name).string());
}

class ControlSurface : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        fs::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        HostedStandIns::Register();
        plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
    }
    void TearDown() override { plugin::SetMessageBoxHook(nullptr); }

    static bool Has(const std::string& line)
    {
        const std::vector<std::string> lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string Trace()
    {
        std::string all;
        for (const auto& l : TraceLines()) all += l + "\n";
        return all;
    }
};

}  // namespace

TEST_F(ControlSurface, FirstSizeWaitsForTheFormAndRunsOnce)
{
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    // No form controls yet: nothing is initialised, nothing moves.
    ctrl.OnSize(800, 600);
    EXPECT_TRUE(ctrl.IsFirstSizePending());
    EXPECT_FALSE(ctrl.Viewer1().HasWindow());

    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ctrl.IsFirstSizePending());
    const fs::path folder = static_cast<const char*>(ctrl.GetDataFolder());
    EXPECT_TRUE(fs::exists(folder / "Vortana3Dcap.dat"));
    EXPECT_TRUE(fs::exists(folder / "Vortana3Dpoi.dat"));
    EXPECT_EQ(ctrl.Places().towns.size(), 8000u);
    EXPECT_EQ(ctrl.SearchEntries().size(), ctrl.Places().extents.size() + 8000u);
    EXPECT_EQ(ctrl.SearchEntries().front().second, 0);
    EXPECT_EQ(ctrl.SearchEntries().back().second, ctrl.Places().towns.back().id);

    // The layout: viewer 5001 in the view region, the bottom bar anchored.
    const plugin::SurfaceRegions& r = ctrl.Surface();
    ASSERT_TRUE(ctrl.Viewer1().GetSafeHwnd());
    EXPECT_EQ(ctrl.Viewer1().GetSafeHwnd()->geometry(), r.view.ToQRect());
    EXPECT_TRUE(Has("5001 put -501(5460819)")) << Trace();
    QWidget* search = ctrl.GetDlgItem(218);
    ASSERT_TRUE(search);
    EXPECT_FALSE(search->isHidden());
    EXPECT_EQ(search->y(), 800 - 148);

    // A later size does not initialise again.
    const size_t entries = ctrl.SearchEntries().size();
    fs::remove(folder / "Vortana3Dsky0.jpg");
    ctrl.OnSize(1000, 700);
    EXPECT_FALSE(fs::exists(folder / "Vortana3Dsky0.jpg"));
    EXPECT_EQ(ctrl.SearchEntries().size(), entries);
    EXPECT_EQ(search->y(), 700 - 148);
    ctrl.OnDestroy();
}

TEST_F(ControlSurface, MinimisingStopsTheViewersAndOnlyARealSizeRestartsThem)
{
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1000, 700)));
    QCoreApplication::processEvents();
    for (bool doubleViewer : {false, true}) {
        ctrl.SetSideBySide(doubleViewer);
        plugin::ClearDispatchTrace();
        container.setWindowState(Qt::WindowMinimized);
        ctrl.OnSize(1000, 700);
        EXPECT_TRUE(ctrl.IsMinimised());
        EXPECT_TRUE(Has("5001 put 42(FALSE)")) << Trace();
        EXPECT_TRUE(Has("5005 put 42(FALSE)"));

        container.setWindowState(Qt::WindowNoState);
        plugin::ClearDispatchTrace();
        ctrl.OnSize(100, 100);
        EXPECT_TRUE(ctrl.IsMinimised());
        EXPECT_FALSE(Has("5001 put 42(TRUE)"));
        ctrl.OnSize(101, 101);
        EXPECT_FALSE(ctrl.IsMinimised());
        EXPECT_TRUE(Has("5001 put 42(TRUE)")) << Trace();
        EXPECT_EQ(Has("5005 put 42(TRUE)"), doubleViewer) << doubleViewer;
    }
    ctrl.OnDestroy();
}

TEST_F(ControlSurface, TearDownClosesTheOverviewAndKeepsItsScale)
{
    // An overview that answers its scale.
    vortana::com::RegisterControlClass({"VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1",
                                        "{460C9AB9-7D3C-42C4-A05F-88FD65B47E64}", [] {
                                            return std::unique_ptr<IDispatch>(
                                                new CRecordingControl({{18, COleVariant("2.75")}}));
                                        }});
    {
        QWidget container;
        CSorvexIEpluginCtrl ctrl;
        ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1000, 700)));
        QCoreApplication::processEvents();
        plugin::ClearDispatchTrace();
        ctrl.OnDestroy();
        EXPECT_TRUE(Has("5002 call 19(\"$$$OVERVIEW_CLOSE$$$\")")) << Trace();
        EXPECT_TRUE(Has("5002 call 18(\"$$$OVERVIEW_DX$$$\")"));
        EXPECT_TRUE(Has("5001 put 42(FALSE)"));
        EXPECT_TRUE(Has("5001 call 69()"));
        EXPECT_TRUE(Has("5005 call 69()"));
        EXPECT_EQ(std::string(plugin::GetProfileString("OverviewScale", "x")), "2.75");
    }
    // Without an overview, or with one not set up yet (it answers -1), the
    // stored scale stays as it was.
    CSorvexIEpluginCtrl bare;
    bare.DestroyWindow();
    EXPECT_EQ(std::string(plugin::GetProfileString("OverviewScale", "x")), "2.75");
    vortana::com::RegisterControlClass({"VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1",
                                        "{460C9AB9-7D3C-42C4-A05F-88FD65B47E64}", [] {
                                            return std::unique_ptr<IDispatch>(
                                                new CRecordingControl({{18, COleVariant("-1")}}));
                                        }});
    {
        QWidget container;
        CSorvexIEpluginCtrl early;
        ASSERT_TRUE(early.CreateControlWindow(&container, QRect(0, 0, 1000, 700)));
        QCoreApplication::processEvents();
        early.OnDestroy();
    }
    EXPECT_EQ(std::string(plugin::GetProfileString("OverviewScale", "x")), "2.75");
}

TEST_F(ControlSurface, ReleaseRunsTheWindowsDestroyThenTheTearDown)
{
    vortana::com::RegisterControlClass({"VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1",
                                        "{460C9AB9-7D3C-42C4-A05F-88FD65B47E64}", [] {
                                            return std::unique_ptr<IDispatch>(
                                                new CRecordingControl({{18, COleVariant("3.5")}}));
                                        }});
    QWidget container;
    // A host that only releases the control (the program's close and its
    // polite signals end that way).
    auto* ctrl = new CSorvexIEpluginCtrl;
    ASSERT_TRUE(ctrl->CreateControlWindow(&container, QRect(0, 0, 1000, 700)));
    QCoreApplication::processEvents();
    plugin::ClearDispatchTrace();
    delete ctrl;
    const std::vector<std::string> lines = TraceLines();
    auto at = [&](const std::string& line, size_t from = 0) {
        const auto it = std::find(lines.begin() + std::min(from, lines.size()), lines.end(), line);
        return it == lines.end() ? std::string::npos : size_t(it - lines.begin());
    };
    // The window's destroy: overview closed, its scale asked, the viewers
    // unloaded; then the tear-down, which also stops the viewers' timers.
    const size_t close = at("5002 call 19(\"$$$OVERVIEW_CLOSE$$$\")");
    const size_t scale = at("5002 call 18(\"$$$OVERVIEW_DX$$$\")", close);
    const size_t unload = at("5001 call 69()", scale);
    const size_t unload2 = at("5005 call 69()", unload);
    const size_t timersOff = at("5001 put 42(FALSE)", unload2);
    const size_t unloadAgain = at("5001 call 69()", timersOff);
    EXPECT_NE(close, std::string::npos) << Trace();
    EXPECT_NE(scale, std::string::npos);
    EXPECT_NE(unload, std::string::npos);
    EXPECT_NE(unload2, std::string::npos);
    EXPECT_NE(timersOff, std::string::npos);
    EXPECT_NE(unloadAgain, std::string::npos);
    EXPECT_EQ(std::string(plugin::GetProfileString("OverviewScale", "x")), "3.5");

    // A host that ran both steps itself: the release repeats neither.
    auto* again = new CSorvexIEpluginCtrl;
    ASSERT_TRUE(again->CreateControlWindow(&container, QRect(0, 0, 1000, 700)));
    QCoreApplication::processEvents();
    again->DestroyWindow();
    again->OnDestroy();
    plugin::ClearDispatchTrace();
    delete again;
    EXPECT_FALSE(Has("5002 call 18(\"$$$OVERVIEW_DX$$$\")")) << Trace();
    EXPECT_FALSE(Has("5001 call 69()"));
}

TEST_F(ControlSurface, TipsFollowTheModeAndTouchHasNone)
{
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    ASSERT_TRUE(ctrl.Tip());
    IDataTipOwner& owner = ctrl;
    const plugin::Rc f = ctrl.HitAreas().area[plugin::kForward];
    const QPoint at = ctrl.mapToGlobal(QPoint((f.l + f.r) / 2, (f.t + f.b) / 2));
    // Fly mode (0) at the start, then move mode (1), as the console's keys.
    ASSERT_EQ(ctrl.GetFlyMode(), 0);
    ASSERT_TRUE(owner.GetTipText(*ctrl.Tip(), at));
    EXPECT_EQ(ctrl.Tip()->Lines(), QStringList{"Vola verso l'alto"});
    ctrl.SetFlyMode(1);
    ASSERT_TRUE(owner.GetTipText(*ctrl.Tip(), at));
    EXPECT_EQ(ctrl.Tip()->Lines(), QStringList{"Muovi in avanti"});
    EXPECT_FALSE(owner.GetTipText(*ctrl.Tip(), ctrl.mapToGlobal(QPoint(1, 1))));
    ctrl.SetTouchInterface(TRUE);
    ctrl.OnSize(1200, 800);
    EXPECT_FALSE(owner.GetTipText(*ctrl.Tip(), at));
    ctrl.OnDestroy();
}

TEST_F(ControlSurface, TheSwitchReadsVolaInFlyModeAndMuoviInMoveMode)
{
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    const plugin::Rc sw = ctrl.HitAreas().area[plugin::kFlyMoveSwitch];
    // The word is centred on the area and may be wider than it.
    const QRect area = QRect(QPoint(sw.l, sw.t), QPoint(sw.r - 1, sw.b - 1)).adjusted(-40, 0, 40, 0);
    QFont font(QStringLiteral("Trebuchet MS"));
    font.setPixelSize(20);
    const QFontMetrics metrics(font);
    // The picture measure: the width of the black text in the switch area,
    // against the width the word has in the switch's font.
    auto inkWidth = [&](const char* shot) {
        const QImage grab = ctrl.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        grab.save(Artefact(shot));
        int left = grab.width(), right = -1;
        for (int y = 0; y < grab.height(); ++y)
            for (int x = 0; x < grab.width(); ++x)
                if ((grab.pixel(x, y) & 0xFFFFFF) == 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right < 0 ? 0 : right - left + 1;
    };
    ASSERT_EQ(ctrl.GetFlyMode(), 0);
    const int fly = inkWidth("switch-fly.png");
    EXPECT_NEAR(fly, metrics.boundingRect(QStringLiteral("Vola")).width(), 4);
    ctrl.SetFlyMode(1);
    const int move = inkWidth("switch-move.png");
    EXPECT_NEAR(move, metrics.boundingRect(QStringLiteral("Muovi")).width(), 4);
    EXPECT_GT(move, fly);
    ctrl.OnDestroy();
}

TEST_F(ControlSurface, LabelPicturesSizesFollowTheMeasuredText)
{
    CSorvexIEpluginCtrl ctrl;
    // The texture label: label = text + 13 wide, in a power-of-two picture.
    for (const char* text : {"Udine", "Castello di Miramare", "W"}) {
        int w = 0, h = 0;
        const QImage img = ctrl.MakeLabelBitmap(text, 0x0000FF, &w, &h);
        QFont font(QStringLiteral("Trebuchet MS"));
        font.setPixelSize(26);
        const QSize t = CSorvexIEpluginCtrl::MeasureText(font, text);
        EXPECT_EQ(w, t.width() + 13) << text;
        EXPECT_EQ(h, t.height() + 6);
        EXPECT_EQ(img.width(), plugin::NextPowerOfTwo(w + 1));
        EXPECT_EQ(img.height(), plugin::NextPowerOfTwo(h + 1));
        EXPECT_EQ(img.pixelColor(img.width() - 1, 0), QColor(0xFE, 0xFE, 0xFE));  // outside the rounded plate
    }
    // The 127/128 boundary: a label of 127 fits 128, one of 128 needs 256.
    EXPECT_EQ(plugin::NextPowerOfTwo(114 + 13 + 1), 128);
    EXPECT_EQ(plugin::NextPowerOfTwo(115 + 13 + 1), 256);

    // The file label: written as a BMP of the reported size.
    int w = 0, h = 0;
    const CString path = ctrl.MakeLabelBitmapFile("Chiesa", 0x202020, &w, &h);
    ASSERT_FALSE(path.IsEmpty());
    QImage file(QString::fromUtf8(static_cast<const char*>(path)), "BMP");
    EXPECT_EQ(file.size(), QSize(w, h));
    // Dark background: white frame and text.
    bool white = false;
    for (int y = 0; y < h && !white; ++y)
        for (int x = 0; x < w && !white; ++x) white = file.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
    fs::remove(static_cast<const char*>(path));
}

TEST_F(ControlSurface, NothingMovesWithoutTheFirstViewer)
{
    // No viewer class: the hosted controls cannot be made.
    vortana::com::UnregisterControlClass("VORTANA3DVIEWER.Vortana3DViewerCtrl.1");
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1000, 700)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ctrl.Viewer1().HasWindow());
    EXPECT_FALSE(ctrl.IsFirstSizePending());  // the data files are there all the same
    QWidget* search = ctrl.GetDlgItem(218);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->pos(), QPoint(0, 0));
    ctrl.OnDestroy();
}

// The parameter slider (209) in the kit's look on the bar's dark grey
// (0x242424): its picture is mostly that grey, with a groove and a lighter
// thumb in it.
TEST_F(ControlSurface, TheParameterSliderIsFlatOnTheBarsGrey)
{
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    auto* slider = qobject_cast<QSlider*>(ctrl.GetDlgItem(209));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    slider->resize(std::max(slider->width(), 120), std::max(slider->height(), 24));
    const QImage shot = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(Artefact("slider-209.png"));
    long grey = 0, light = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
            grey += p == 0x242424;
            light += qGray(p) > 180;
        }
    EXPECT_GT(double(grey) / (double(shot.width()) * shot.height()), 0.5);
    EXPECT_GT(light, 20);
    ctrl.OnDestroy();
}

// The touch console as the control paints it (kept as touch-console-fly.png
// and touch-console-move.png): every area a press does something in shows a
// light glyph on the surface, the speed panel's - and + included (the part
// of its picture the touch layout shows holds them whole), and the chosen
// mode's area carries the green frame, the other one not.
TEST_F(ControlSurface, TheTouchConsoleShowsAGlyphInEveryPressedAreaAndFramesTheChosenMode)
{
    using namespace plugin;
    QWidget container;
    CSorvexIEpluginCtrl ctrl;
    ctrl.SetTouchInterface(TRUE);
    ASSERT_TRUE(ctrl.CreateControlWindow(&container, QRect(0, 0, 1200, 800)));
    QCoreApplication::processEvents();
    ctrl.OnSize(1200, 800);
    const std::vector<ConsoleArea> pressed = {kForwardLeft,   kForward, kForwardRight, kRight,     kBackRight,
                                              kBack,          kBackLeft, kLeft,        kStartPosition, kPause,
                                              kSpeedDown,     kSpeedUp, kAltitudeDown, kAltitudeUp, kViewDown,
                                              kViewUp,        kFlyMoveSwitch, kMoveArea};
    auto green = [](QRgb p) {
        const QColor c(p);
        return c.green() > 160 && c.red() > 130 && c.blue() < 80;
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ctrl.SetFlyMode(mode);
        const QImage shot = ctrl.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shot.copy(QRect(0, 400, 320, 400)).save(Artefact(mode == 0 ? "touch-console-fly.png" : "touch-console-move.png"));
        const ConsoleHitAreas& a = ctrl.HitAreas();
        for (ConsoleArea area : pressed) {
            const Rc rc = a.area[size_t(area)];
            long lit = 0, all = 0;
            for (int y = rc.t; y < rc.b; ++y)
                for (int x = rc.l; x < rc.r; ++x) {
                    ++all;
                    lit += QColor(shot.pixel(x, y)).lightness() > 180;
                }
            EXPECT_GT(lit, all / 12) << "area " << area << " shows a glyph";
        }
        auto framed = [&](ConsoleArea area) {
            const Rc rc = a.area[size_t(area)];
            long n = 0;
            for (int y = rc.t; y < rc.b; ++y)
                for (int x = rc.l; x < rc.r; ++x) n += green(shot.pixel(x, y));
            return n;
        };
        const ConsoleArea chosen = mode == 0 ? kFlyMoveSwitch : kMoveArea, other = mode == 0 ? kMoveArea : kFlyMoveSwitch;
        EXPECT_GT(framed(chosen), 150);
        EXPECT_EQ(framed(other), 0);
    }
    ctrl.OnDestroy();
}
