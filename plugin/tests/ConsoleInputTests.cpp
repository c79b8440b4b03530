// The navigation console on the main control's surface: clicks become key
// presses on the viewers, releases go to the main viewer, the touch console
// and the edge pass-through.
#include <QMouseEvent>
#include <QWheelEvent>

#include "ControlFixture.h"

using namespace plugin;

namespace {

// Adds two helpers to ControlFixture for the tests below. A test aims at the centre of a live hit
// area, so its click points follow the layout instead of fixed coordinates, then compares the
// calls recorded for viewers 5001 and 5005. The dispatch trace keeps growing until
// ClearDispatchTrace(), so a test clears it before any step whose calls must match a list exactly.
class Console : public ControlFixture {
protected:
    // Integer midpoint of the area's current rectangle, e.g. l = 10, r = 21 gives x = 15. It reads
    // the layout at call time, so take the point after Make(), and after OnSize() when the
    // interface has been switched.
    QPoint Centre(int area) const
    {
        const Rc& r = ctrl->HitAreas().area[size_t(area)];
        return QPoint((r.l + r.r) / 2, (r.t + r.b) / 2);
    }
    // Viewer 0 means no filter by viewer: the results hold lines of both 5001 and 5005. Calls 100
    // are key presses and calls 101 releases, in the order they were sent.
    static std::vector<std::string> Keys() { return Lines(0, {100, 101}); }
};

// Counts the mouse presses and releases that reach the host.
class PressCounter : public QObject {
public:
    int presses = 0, releases = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        if (e->type() == QEvent::MouseButtonRelease) ++releases;
        // Returning false lets the event carry on to the container, so counting does not change
        // what the host receives.
        return false;
    }
};

TEST_F(Console, ForwardClickPressesOnBothViewersAndReleasesOnTheMainOne)
{
    auto& c = Make();
    ASSERT_GT(c.HitAreas().area[kForward].Width(), 0);
    const QPoint p = Centre(kForward);
    // Sent as a real Qt event to cover the route from the widget to the console handler; most
    // other tests call the handler directly.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(p), QPointF(c.mapToGlobal(p)), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &down);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"5001 call 100(38)", "5005 call 100(38)"}));
    EXPECT_EQ(c.GetPressedConsoleCode(), 'm');
    // Without this the press lines would still be in the trace, and the exact comparison after the
    // release would fail.
    ClearDispatchTrace();
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(p), QPointF(c.mapToGlobal(p)), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &up);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"5001 call 101(38)"}));
}

TEST_F(Console, DirectionAreasInFlyAndMoveMode)
{
    // Keys expected per area, in sending order. A diagonal sends two keys in fly mode, and the
    // move lists all start with 16. Releases come in the same order as the presses, not reversed.
    struct {
        int area;
        std::vector<long> fly, move;
        std::vector<long> flyRelease, moveRelease;
    } cases[] = {
        {kForwardLeft, {38, 37}, {16, 33, 37}, {38, 37}, {16, 33, 37}},
        {kForward, {38}, {16, 33}, {38}, {16, 33}},
        {kForwardRight, {38, 39}, {16, 33, 39}, {38, 39}, {16, 33, 39}},
        {kRight, {39}, {16, 39}, {39}, {16, 39}},
        {kBackRight, {40, 39}, {16, 34, 39}, {40, 39}, {16, 34, 39}},
        {kBack, {40}, {16, 34}, {40}, {16, 34}},
        {kBackLeft, {40, 37}, {16, 34, 37}, {40, 37}, {16, 34, 37}},
        {kLeft, {37}, {16, 37}, {37}, {16, 37}},
    };
    auto& c = Make();
    // All areas run in both modes on one control, so a key left held by one row would show up in
    // the next.
    for (int mode : {0, 1}) {
        c.SetFlyMode(mode);
        for (const auto& t : cases) {
            ClearDispatchTrace();
            const QPoint p = Centre(t.area);
            c.OnConsoleLButtonDown(p, Qt::NoModifier);
            const auto& keys = mode ? t.move : t.fly;
            std::vector<std::string> want;
            // One viewer gets its whole key list before the other starts: kForwardLeft in fly mode
            // gives 5001 38, 5001 37, 5005 38, 5005 37.
            for (int v : {5001, 5005})
                for (long k : keys) want.push_back(std::to_string(v) + " call 100(" + std::to_string(k) + ")");
            EXPECT_EQ(Keys(), want) << "area " << t.area << " mode " << mode;
            ClearDispatchTrace();
            c.OnConsoleLButtonUp(p, Qt::NoModifier);
            want.clear();
            for (long k : mode ? t.moveRelease : t.flyRelease) want.push_back("5001 call 101(" + std::to_string(k) + ")");
            EXPECT_EQ(Keys(), want) << "area " << t.area << " mode " << mode;
        }
    }
}

TEST_F(Console, HeldLevelAreasRepeatTheirKeyPairs)
{
    // The "down" areas run on timer 997 and the "up" ones on 998. Values above 10000 are pressed
    // but get no release: kSpeedDown repeats 10034 and 34, yet only 34 is let go.
    struct {
        int area;
        int code, timer;
        long first, second;
        std::vector<long> release;
    } cases[] = {
        {kSpeedDown, 'x', 997, 10034, 34, {34}},  {kSpeedUp, 'w', 998, 10033, 33, {33}},
        {kAltitudeDown, 'z', 997, 16, 40, {16, 40}}, {kAltitudeUp, 'y', 998, 16, 38, {16, 38}},
        {kViewDown, '|', 997, 17, 10040, {17}},   {kViewUp, '{', 998, 17, 10038, {17}},
    };
    auto& c = Make();
    for (const auto& t : cases) {
        ClearDispatchTrace();
        c.OnConsoleLButtonDown(Centre(t.area), Qt::NoModifier);
        EXPECT_EQ(c.GetPressedConsoleCode(), t.code);
        EXPECT_TRUE(timers.IsRunning(t.timer));
        EXPECT_EQ(timers.Period(t.timer), 25);
        // The button-down only starts the timer; the first key pair goes out on the first tick, 25
        // ms later.
        EXPECT_TRUE(Keys().empty());
        // Read after the press, because pressing sets the starting frame.
        const int frame = c.GetLevelBarFrame();
        timers.Advance(25);
        const std::string a = std::to_string(t.first), b = std::to_string(t.second);
        EXPECT_EQ(Keys(), (std::vector<std::string>{"5001 call 100(" + a + ")", "5001 call 100(" + b + ")",
                                                    "5005 call 100(" + a + ")", "5005 call 100(" + b + ")"}))
            << t.code;
        EXPECT_NE(c.GetLevelBarFrame(), frame);
        ClearDispatchTrace();
        c.OnConsoleLButtonUp(Centre(t.area), Qt::NoModifier);
        std::vector<std::string> want;
        for (long k : t.release) want.push_back("5001 call 101(" + std::to_string(k) + ")");
        EXPECT_EQ(Keys(), want) << t.code;
        // Both timers are checked, so neither is left running into the next row.
        EXPECT_FALSE(timers.IsRunning(997));
        EXPECT_FALSE(timers.IsRunning(998));
    }
}

TEST_F(Console, LevelBarFramesWrapBothWays)
{
    auto& c = Make();
    c.OnConsoleLButtonDown(Centre(kSpeedUp), Qt::NoModifier);  // frame 5, step +1
    std::vector<int> frames;
    for (int i = 0; i < 3; ++i) {
        // Stepped by hand, without the timer. Frames run from 1 to 5, so 5 + 1 wraps to 1 here,
        // and 1 - 1 wraps to 5 further down.
        c.LevelBarStep();
        frames.push_back(c.GetLevelBarFrame());
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3}));
    c.OnConsoleLButtonUp(Centre(kSpeedUp), Qt::NoModifier);
    c.OnConsoleLButtonDown(Centre(kSpeedDown), Qt::NoModifier);  // frame 1, step -1
    frames.clear();
    for (int i = 0; i < 2; ++i) {
        c.LevelBarStep();
        frames.push_back(c.GetLevelBarFrame());
    }
    EXPECT_EQ(frames, (std::vector<int>{5, 4}));
}

TEST_F(Console, EdgeClicksAlsoReachTheHost)
{
    auto& c = Make();
    PressCounter counter;
    container->installEventFilter(&counter);
    // Three pixels from the left border counts as the edge, so the host sees this press; the one
    // in the middle leaves the count at 1.
    c.OnConsoleLButtonDown(QPoint(3, c.height() / 2), Qt::NoModifier);
    EXPECT_EQ(counter.presses, 1);
    c.OnConsoleLButtonDown(QPoint(c.width() / 2, c.height() / 2), Qt::NoModifier);
    EXPECT_EQ(counter.presses, 1);
    // Every button-up goes to the host.
    c.OnConsoleLButtonUp(QPoint(c.width() / 2, c.height() / 2), Qt::NoModifier);
    EXPECT_EQ(counter.releases, 1);
    container->removeEventFilter(&counter);
}

TEST_F(Console, TouchSecondTapReleasesOtherwiseTheTimerAfterFifteenSeconds)
{
    auto& c = Make();
    c.SetTouchInterface(TRUE);
    // Called with an unchanged size so that the hit areas are read after a layout pass in touch
    // mode.
    c.OnSize(c.width(), c.height());
    ASSERT_GT(c.HitAreas().area[kForward].Width(), 0);
    const QPoint p = Centre(kForward);
    c.OnConsoleLButtonDown(p, Qt::NoModifier);
    EXPECT_TRUE(c.IsTouchConsoleActive());
    ClearDispatchTrace();
    c.OnConsoleLButtonUp(p, Qt::NoModifier);  // no release on the button-up
    EXPECT_TRUE(Keys().empty());
    // This tap is not aimed at p, yet it releases 38, the key of the first tap, and sends no press
    // of its own.
    c.OnConsoleLButtonDown(QPoint(c.width() / 2, 20), Qt::NoModifier);  // the second tap
    EXPECT_EQ(Keys(), (std::vector<std::string>{"5001 call 101(38)"}));
    EXPECT_FALSE(c.IsTouchConsoleActive());

    ClearDispatchTrace();
    c.OnConsoleLButtonDown(p, Qt::NoModifier);
    EXPECT_EQ(timers.Period(1400), 15000);
    // One millisecond short of the period, to pin the limit: nothing at 14999, the release at
    // 15000. Only 101 is filtered because the trace still holds the presses.
    timers.Advance(14999);
    EXPECT_EQ(Lines(0, {101}).size(), 0u);
    timers.Advance(1);
    EXPECT_EQ(Lines(0, {101}), (std::vector<std::string>{"5001 call 101(38)"}));
    EXPECT_FALSE(timers.IsRunning(1400));
}

TEST_F(Console, TouchPauseWithoutSpeedResumesAtEighty)
{
    auto& c = Make();
    c.SetTouchInterface(TRUE);
    c.OnSize(c.width(), c.height());
    ViewerAnswers::Get().speed = 0.0;
    c.OnConsoleLButtonDown(Centre(kPause), Qt::NoModifier);
    std::vector<std::string> puts;
    // The flag test keeps only writes of property 20.
    for (const auto& e : DispatchTrace())
        if (e.dispid == 20 && e.flags == DISPATCH_PROPERTYPUT) puts.push_back(e.Text());
    EXPECT_EQ(puts, (std::vector<std::string>{"5001 put 20(80)", "5005 put 20(80)"}));
    EXPECT_TRUE(timers.IsRunning(1401));

    // Pausing a flight remembers its speed for the next resume.
    ViewerAnswers::Get().speed = 55.0;
    c.OnConsoleLButtonDown(Centre(kPause), Qt::NoModifier);
    EXPECT_DOUBLE_EQ(c.GetPauseSavedSpeed(), 55.0);
}

TEST_F(Console, StartFlightAndStartPosition)
{
    auto& c = Make();
    ViewerAnswers::Get().speed = 0.0;
    c.OnConsoleLButtonDown(Centre(kStartFlight), Qt::NoModifier);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"5001 call 100(10080)", "5005 call 100(10080)"}));
    EXPECT_TRUE(timers.IsRunning(1000));
    // No button-up has been sent: the start key is not kept as a held one.
    EXPECT_EQ(c.GetPressedConsoleCode(), -1);

    ClearDispatchTrace();
    c.OnConsoleLButtonDown(Centre(kStartPosition), Qt::NoModifier);
    // Limited to one viewer so that the indexes below follow the order of the calls it received.
    const auto v1 = Lines(5001, {20, 100, 89, 93});
    ASSERT_EQ(v1.size(), 4u);
    EXPECT_EQ(v1[0], "5001 put 20(-1)");  // no sampled speed yet
    EXPECT_EQ(v1[1], "5001 call 100(10080)");
    EXPECT_EQ(v1[3], "5001 call 93(0, 0)");
}

TEST_F(Console, CursorOverAreasAndTheInterfaceMenu)
{
    auto& c = Make();
    c.OnConsoleMouseMove(Centre(kForward), Qt::NoModifier);
    EXPECT_NE(c.cursor().shape(), Qt::ArrowCursor);
    // The forward area has just set another shape, so the first pass also proves that the arrow
    // comes back.
    for (int area : {kSpeedDown, kSpeedUp, kAltitudeUp, kViewDown}) {
        c.OnConsoleMouseMove(Centre(area), Qt::NoModifier);
        EXPECT_EQ(c.cursor().shape(), Qt::ArrowCursor) << area;
    }
    c.OnConsoleRButtonDown(QPoint(50, 50));
    // The right-click handler returns while the menu still exists, so its entries can be read
    // here.
    ASSERT_TRUE(c.InterfaceMenu());
    QStringList texts;
    for (QAction* a : c.InterfaceMenu()->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Interfaccia normale"), QStringLiteral("Interfaccia di editazione 3D"),
                                  QStringLiteral("Interfaccia per Touch Screen")}));
    EXPECT_TRUE(c.InterfaceMenu()->actions()[0]->isChecked());
    c.InterfaceMenu()->hide();
}

TEST_F(Console, TouchSlowingDownWithoutSpeedLetsGo)
{
    auto& c = Make();
    c.SetTouchInterface(TRUE);
    c.OnSize(c.width(), c.height());
    ViewerAnswers::Get().speed = 0.0;
    c.OnConsoleLButtonDown(Centre(kSpeedDown), Qt::NoModifier);
    ClearDispatchTrace();
    const int frame = c.GetLevelBarFrame();
    timers.Advance(25);
    // With speed 0 the tick sends a release instead of the usual pair, leaves the bar frame alone
    // and stops its own timer, all without a button-up.
    EXPECT_EQ(Keys(), (std::vector<std::string>{"5001 call 101(34)"}));
    EXPECT_EQ(c.GetLevelBarFrame(), frame);
    EXPECT_FALSE(timers.IsRunning(997));
}

TEST_F(Console, WheelGoesToBothViewers)
{
    auto& c = Make();
    // Only the angle delta is filled in; its vertical part, -120, must arrive unchanged as the
    // first argument.
    QWheelEvent wheel(QPointF(10, 10), QPointF(c.mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&c, &wheel);
    EXPECT_EQ(Lines(0, {111}), (std::vector<std::string>{"5001 call 111(-120, -999)", "5005 call 111(-120, -999)"}));
}

}  // namespace
