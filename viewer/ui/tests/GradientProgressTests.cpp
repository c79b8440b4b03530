// The gradient progress bar: its shades, its text and where its bevel lands.
#include <gtest/gtest.h>

#include <QApplication>

#include "GradientProgressCtrl.h"

namespace {

int g_argc = 1;
char g_name[] = "viewer_ui_widget_tests";
char* g_argv[] = {g_name, nullptr};

QApplication& App()
{
    static QApplication app(g_argc, g_argv);
    return app;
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
