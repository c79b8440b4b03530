// The gradient progress bar: its shades, its text and where its bevel lands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include "GradientProgressCtrl.h"

namespace {

int g_argc = 1;
char g_name[] = "viewer_ui_widget_tests";
char* g_argv[] = {g_name, nullptr};

// One application for the whole run, never destroyed: its teardown at exit
// would come after Qt's own statics are gone.
QApplication& App()
{
    static QApplication* app = new QApplication(g_argc, g_argv);
    return *app;
}

TEST(GradientProgress, ShadesSkipChannelsThatWouldLeaveTheRange)
{
    App();
    struct Case {
        QColor base, light1, dark1;
    } cases[] = {
        {QColor(10, 100, 210), QColor(61, 151, 210), QColor(10, 49, 159)},
        {QColor(204, 205, 50), QColor(255, 205, 101), QColor(153, 154, 50)},
        {QColor(0, 0, 0), QColor(51, 51, 51), QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        CGradientProgressCtrl bar;
        bar.SetBarColor(c.base);
        EXPECT_EQ(bar.Light(1), c.light1) << c.base.name().toStdString();
        EXPECT_EQ(bar.Dark(1), c.dark1) << c.base.name().toStdString();
    }
}

TEST(GradientProgress, TextIsTheTruncatedPercentWithTheNote)
{
    App();
    CGradientProgressCtrl bar;
    bar.SetRange(0, 100);
    bar.SetPos(0);
    EXPECT_EQ(bar.Text(), QString("0 %"));
    bar.SetPos(37);
    bar.SetNote("abc");
    EXPECT_EQ(bar.Text(), QString("37 % (abc)"));
    bar.SetRange(0, 3);
    bar.SetPos(2);
    bar.SetNote("");
    EXPECT_EQ(bar.Text(), QString("66 %"));
    bar.SetRange(5, 5);  // an empty range reads 0 and draws nothing filled
    EXPECT_EQ(bar.Text(), QString("0 %"));
}

// A rendered bar, 100 x 20, half full: the bevel's lines land on the
// pixels of the table, each leaving out its last point; the empty bar has
// no bevel at all.
TEST(GradientProgress, BevelPixelsOfARenderedBar)
{
    App();
    CGradientProgressCtrl bar;
    bar.resize(100, 20);
    bar.SetBackgroundColor(QColor(1, 2, 3));
    bar.SetBarColor(QColor(0, 60, 120));
    bar.SetNote("");
    bar.SetRange(0, 100);
    bar.SetPos(50);
    const QImage img = bar.Render();
    const int c = 50, d = 20;
    auto at = [&](int x, int y) { return QColor(img.pixel(x, y)); };
    struct Probe {
        int x, y;
        QColor expected;
        const char* what;
    } probes[] = {
        {0, 5, QColor(0, 60, 120), "base left edge"},
        {1, 0, QColor(0, 60, 120), "base top start"},
        {2, 0, bar.Dark(1), "dark 1 top (the base's last point is left out)"},
        {c - 1, 0, bar.Dark(1), "dark 1 top end"},
        {c - 1, d - 2, bar.Dark(2), "dark 2 right side, low"},
        {c - 1, d - 1, bar.Shadow(2), "the window shadow covers the last row"},
        {c - 1, 5, bar.Dark(2), "dark 2 right side"},
        {c - 2, d - 2, bar.Dark(1), "dark 1 corner"},
        {c - 3, d - 5, bar.Light(2), "light 2 corner"},
        {5, d - 4, bar.Light(1), "light 1 bottom"},
        {c - 2, d - 4, bar.Dark(1), "light 1 line left out its end"},
        {c, 5, bar.MidShadow(), "mid shadow"},
        {c + 1, 5, bar.Shadow(2), "shadow 2"},
        {c + 5, 3, QColor(1, 2, 3), "background"},
        {99, 5, bar.Shadow(2), "right shadow"},
        {70, 19, bar.Shadow(2), "bottom shadow"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(at(p.x, p.y).rgb(), p.expected.rgb()) << p.what << " at " << p.x << "," << p.y;

    bar.SetPos(0);
    const QImage empty = bar.Render();
    for (int x = 0; x < 30; ++x) EXPECT_EQ(QColor(empty.pixel(x, 2)).rgb(), QColor(1, 2, 3).rgb()) << x;
}

}  // namespace

#include <atomic>
#include <thread>

#include <QThread>
#include <cmath>

#include "ProgressDialog.h"
#include "SorvexViewerCtrl.h"

namespace {

struct ProgressFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        Progress_SetPumpHook([this] { ++pumps; });
    }
    void TearDown() override
    {
        Progress_Close();
        Progress_SetPumpHook(nullptr);
    }
    int pumps = 0;
};

TEST_F(ProgressFixture, CallsWithoutADialogAnswerFalse)
{
    EXPECT_FALSE(Progress_IsOpen());
    EXPECT_FALSE(Progress_SetText("x"));
    EXPECT_FALSE(Progress_SetBarText("x"));
    EXPECT_FALSE(Progress_SetPercent(10));
    EXPECT_FALSE(Progress_Close());
}

TEST_F(ProgressFixture, PercentIsTruncatedAndClampedAndTheSameValuePumpsOnce)
{
    Progress_Open(nullptr, "Loading", TRUE);
    ASSERT_TRUE(Progress_IsOpen());
    struct Case {
        double in;
        int shown;
    } cases[] = {{150, 100}, {-3, 0}, {49.9, 49}, {std::nan(""), 0}, {1e300, 100}};
    for (const Case& c : cases) {
        EXPECT_TRUE(Progress_SetPercent(c.in));
        EXPECT_EQ(Progress_Dialog()->Bar()->GetPos(), c.shown) << c.in;
    }
    pumps = 0;
    Progress_SetPercent(30);
    Progress_SetPercent(30.7);
    EXPECT_EQ(pumps, 1);
    EXPECT_TRUE(Progress_SetBarText("abc"));
    EXPECT_EQ(Progress_Dialog()->Bar()->Text(), QString("30 % (abc)"));
    EXPECT_EQ(pumps, 1);  // the bar text does not pump
    EXPECT_TRUE(Progress_SetText("Next"));
    EXPECT_EQ(pumps, 2);
    EXPECT_EQ(Progress_Dialog()->Text(), QString("Next"));
    // Opening again replaces the box; without the pump flag nothing pumps.
    Progress_Open(nullptr, "Quiet", FALSE);
    pumps = 0;
    Progress_SetPercent(80);
    EXPECT_EQ(pumps, 0);
    EXPECT_EQ(Progress_Dialog()->Bar()->GetPos(), 80);
    EXPECT_TRUE(Progress_Close());
    EXPECT_FALSE(Progress_IsOpen());
}

TEST_F(ProgressFixture, ANarrowOwnerShrinksTheBoxAndItsBar)
{
    QWidget wide, narrow;
    wide.resize(1000, 400);
    Progress_Open(&wide, "x", FALSE);
    const int full = Progress_Dialog()->width(), bar = Progress_Dialog()->Bar()->width();
    EXPECT_EQ(QSize(full, Progress_Dialog()->height() - 5), CProgressDlg::TemplateSize(Progress_Dialog()->font(), 249, 33));
    const int narrowWidth = full * 5 / 3 - 10;
    narrow.resize(narrowWidth, 300);
    Progress_Open(&narrow, "x", FALSE);
    EXPECT_EQ(Progress_Dialog()->width(), narrowWidth * 3 / 5);
    EXPECT_EQ(Progress_Dialog()->Bar()->width(), narrowWidth * 3 / 5 - 78);
    EXPECT_GT(bar, 0);
    EXPECT_TRUE(Progress_Dialog()->Animation()->isVisibleTo(Progress_Dialog()));
}

TEST_F(ProgressFixture, AWorkerThreadsPercentLandsOnTheGuiThread)
{
    Progress_Open(nullptr, "x", TRUE);
    std::atomic<bool> done{false};
    QThread* seen = nullptr;
    Progress_SetPumpHook([&] { seen = QThread::currentThread(); });
    BOOL answer = FALSE;
    std::thread worker([&] {
        answer = Progress_SetPercent(42);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(Progress_Dialog()->Bar()->GetPos(), 42);
    EXPECT_EQ(seen, QCoreApplication::instance()->thread());
}

// Last: the colour schemes are process-wide and never switched off.
TEST_F(ProgressFixture, ZAnySchemeHidesTheAnimationAndColoursTheBar)
{
    CSorvexViewerCtrl ctrl;
    ctrl.SetProjectViewMode(-98264);  // B
    Progress_Open(nullptr, "x", FALSE);
    EXPECT_FALSE(Progress_Dialog()->Animation()->isVisibleTo(Progress_Dialog()));
    EXPECT_EQ(CProgressDlg::SchemeBackground(), QColor(83, 83, 83));
    QColor bar, back;
    CProgressDlg::SchemeBar(bar, back);
    EXPECT_EQ(bar, QColor(255, 220, 91));
    EXPECT_EQ(back, QColor(83, 83, 83));
    // The bar's shadows follow the scheme too.
    EXPECT_EQ(Progress_Dialog()->Bar()->Shadow(1), QColor(36, 36, 36));
}

}  // namespace

#include <QListWidget>
#include <QPushButton>

#include "JoystickSelectDialog.h"

namespace {

TEST(JoystickSelect, OkStaysDisabledUntilAPickAndCancelTakesNone)
{
    App();
    CJoystickSelectDlg dlg({"Pad one", "Pad two"});
    EXPECT_EQ(dlg.windowTitle(), QString("Selezione del joystick da utilizzare..."));
    ASSERT_EQ(dlg.List()->count(), 2);
    EXPECT_EQ(dlg.List()->item(1)->text(), QString("Pad two"));
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    dlg.accept();  // no pick: stays open
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.Chosen(), -1);
    dlg.List()->setCurrentRow(1);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Chosen(), 1);

    CJoystickSelectDlg cancelled({"Pad"});
    cancelled.reject();
    EXPECT_EQ(cancelled.Chosen(), -1);
}

}  // namespace

namespace {

// The vertical style on a 20 x 100 bar at 37 %: the filled part is the
// lowest 37 rows, with the horizontal bevel turned on its side (a point
// (x, y) of the lying bar lands at column y, row 99 - x), and no text.
TEST(GradientProgress, VerticalBarsFillFromTheBottomWithoutText)
{
    App();
    CGradientProgressCtrl bar;
    bar.resize(20, 100);
    bar.SetVertical(true);
    bar.SetBackgroundColor(QColor(1, 2, 3));
    bar.SetBarColor(QColor(0, 60, 120));
    bar.SetRange(0, 100);
    bar.SetPos(37);
    const QImage img = bar.Render();
    auto at = [&](int x, int y) { return QColor(img.pixel(x, y)).rgb(); };
    const int c = 37;
    struct Probe {
        int lyingX, lyingY;
        QColor expected;
        const char* what;
    } probes[] = {
        {1, 0, QColor(0, 60, 120), "base at the start"},
        {2, 0, bar.Dark(1), "dark 1 along the first side"},
        {c - 1, 0, bar.Dark(1), "dark 1 to the end"},
        {5, 16, bar.Light(1), "light 1 along the far side"},
        {c - 3, 15, bar.Light(2), "light 2 corner"},
        {c - 1, 5, bar.Dark(2), "dark 2 across the end"},
        {c, 5, bar.MidShadow(), "mid shadow past the end"},
        {c + 1, 5, bar.Shadow(2), "shadow 2 past the end"},
        {20, 8, bar.Light(3), "inside the filled part"},
        {c + 10, 8, QColor(1, 2, 3), "background above"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(at(p.lyingY, 99 - p.lyingX), p.expected.rgb()) << p.what;
    // Rows above the filled part are background across the bar.
    for (int y = 0; y < 100 - c - 2; ++y) EXPECT_EQ(at(8, y), QColor(1, 2, 3).rgb()) << y;
    // A note changes nothing: no text is drawn in this style, while the
    // horizontal one writes it.
    bar.SetNote("abc");
    EXPECT_EQ(bar.Render(), img);
    bar.SetVertical(false);
    bar.resize(100, 20);
    const QImage withNote = bar.Render();
    bar.SetNote("");
    EXPECT_NE(bar.Render(), withNote);
}

// The moving stripes: bands of the five shades every 20 pixels leaning one
// pixel right a row, over the whole bar at any position, moving one pixel a
// tick of 25 ms; switched off, the measured bar comes back.
TEST(GradientProgress, AnimatedStripesCoverTheBarAndMove)
{
    QApplication& app = App();
    CGradientProgressCtrl bar;
    bar.resize(100, 20);
    bar.SetBackgroundColor(QColor(1, 2, 3));
    bar.SetBarColor(QColor(0, 60, 120));
    bar.SetRange(0, 100);
    bar.SetPos(0);
    bar.SetAnimated(true);
    ASSERT_TRUE(bar.IsAnimated());
    ASSERT_EQ(bar.StripesOffset(), 0);
    const QColor shades[5] = {bar.Light(1), bar.Light(2), QColor(0, 60, 120), bar.Dark(1), bar.Dark(2)};
    auto check = [&](const QImage& img, int offset) {
        for (int y = 2; y < 17; y += 7)
            for (int x : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90}) {
                // Band k of the stripe through (x, y): (x - y - offset) mod 20.
                const int k = (((x - y - offset) % 20) + 20) % 20;
                const QColor want = k < 5 ? shades[k] : bar.Light(3);
                EXPECT_EQ(QColor(img.pixel(x, y)).rgb(), want.rgb()) << x << "," << y << " offset " << offset;
            }
    };
    check(bar.Render(), 0);
    // The timer moves them on.
    QElapsedTimer t;
    t.start();
    while (bar.StripesOffset() == 0 && t.elapsed() < 3000) app.processEvents(QEventLoop::AllEvents, 10);
    const int offset = bar.StripesOffset();
    ASSERT_NE(offset, 0);
    check(bar.Render(), offset);
    bar.SetAnimated(false);
    EXPECT_FALSE(bar.IsAnimated());
    const QImage still = bar.Render();
    EXPECT_EQ(QColor(still.pixel(85, 5)).rgb(), QColor(1, 2, 3).rgb()) << "0 % fills nothing";
    // Stopped means stopped.
    t.restart();
    while (t.elapsed() < 100) app.processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(bar.StripesOffset(), offset);
}

}  // namespace
