/*
 * Drives one CMouseState through a fixed sequence of events under a hand-set clock and checks
 * which recorded events survive. The steps build on each other, so moving one changes what the
 * later checks see. A time of 0 is read as "nothing held", which is why the clock starts above
 * zero.
 */
#include <gtest/gtest.h>

#include "Clock.h"
#include "MouseState.h"

namespace {
uint32_t g_now = 1000;
uint32_t Now() { return g_now; }
}  // namespace

TEST(MouseState, EventsClearTheirCounterpartsAndTheWheelKeepsOnlyItsButton)
{
    // The source is shared state outside m, so the last line of the test puts it back with
    // nullptr.
    SetTickCountSource(&Now);
    CMouseState m;
    // A refused kind returns false and leaves the Move entry without a time.
    EXPECT_FALSE(m.SetEvent(11, 0, {1, 1}, 0));
    EXPECT_EQ(m.Get(CMouseState::Move).time, 0u);

    ASSERT_TRUE(m.SetEvent(CMouseState::LDown, MK_LBUTTON, {5, 6}, 0));
    EXPECT_EQ(m.Get(CMouseState::LDown).point.x, 5);
    EXPECT_EQ(m.Get(CMouseState::LDown).time, 1000u);
    g_now = 1100;
    m.SetEvent(CMouseState::LUp, 0, {7, 8}, 0);
    EXPECT_EQ(m.Get(CMouseState::LDown).point.x, -1);  // cleared
    EXPECT_EQ(m.Get(CMouseState::LUp).time, 1100u);
    m.SetEvent(CMouseState::RDblClk, MK_RBUTTON, {9, 9}, 0);
    EXPECT_EQ(m.PressPoint().x, 9);
    EXPECT_EQ(m.Previous().x, 7);
    EXPECT_EQ(m.Current().x, 9);

    struct Case {
        uint32_t flags;
        bool left, middle, right;  // kept after the wheel
    } cases[] = {
        {MK_LBUTTON, true, false, false},
        {MK_MBUTTON, false, true, false},
        {MK_RBUTTON, false, false, true},
        {MK_LBUTTON | MK_RBUTTON, false, false, false},
    };
    for (const auto& c : cases) {
        // The presses carry no button flags, so only the wheel event's flags decide what is kept.
        // With two buttons flagged, none of the three survives.
        m.SetEvent(CMouseState::LDown, 0, {1, 1}, 0);
        m.SetEvent(CMouseState::MDown, 0, {1, 1}, 0);
        m.SetEvent(CMouseState::RDown, 0, {1, 1}, 0);
        m.SetEvent(CMouseState::Wheel, c.flags, {2, 2}, 120);
        EXPECT_EQ(m.Get(CMouseState::LDown).time != 0, c.left) << c.flags;
        EXPECT_EQ(m.Get(CMouseState::MDown).time != 0, c.middle) << c.flags;
        EXPECT_EQ(m.Get(CMouseState::RDown).time != 0, c.right) << c.flags;
        EXPECT_EQ(m.Value(), 120);
    }
    // Reset copies its point and flags into every kind but sets the time to 0, although the clock
    // still reads 1100.
    m.SetEvent(CMouseState::Reset, 3, {4, 4}, 0);
    for (int k = 0; k < CMouseState::KindCount; ++k) {
        EXPECT_EQ(m.Get(k).point.x, 4);
        EXPECT_EQ(m.Get(k).time, 0u);
        EXPECT_EQ(m.Get(k).flags, 3u);
    }
    SetTickCountSource(nullptr);
}
