// Flight input of a scene: joystick messages and listing through SDL's
// virtual joysticks, mouse driving and the wheel, the key-down table and the
// tick of keyboard flight with an injected key state, and the keyboard
// editing of a selected object of the program's VRML theme.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "GlExtensions.h"
#include "HeadlessViewerHost.h"
#include "Home.h"
#include "KeyState.h"
#include "SorvexViewerCtrl.h"
#include "scene/Airplane.h"
#include "scene/FlyInput.h"
#include "scene/FlySettings.h"
#include "scene/ProjectSettings.h"
#include "scene/Scene.h"
#include "themes/VrmlObjects.h"

namespace {

// The keys that count as held down at this moment. Tests fill it in place of a real keyboard, and
// AsyncDown reports it to the viewer's key state query.
std::set<int> g_async;
bool AsyncDown(int vk) { return g_async.count(vk) != 0; }

// Packs a joystick position as the messages carry it, x in the low and y in the high 16 bits.
// Position(0, 32767) gives 0x7FFF0000.
uint32_t Position(uint32_t x, uint32_t y) { return (x & 0xFFFF) | (y << 16); }

// Fixture for flight input without a window: a scene in flight view, its airplane and a CFlyInput.
// Joystick mode is preset with different increases for yaw, pitch and speed, so that a mixed-up
// setting shows in the numbers.
class FlyInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_async.clear();
        // The provider, the turn state and the remembered yaw rate live outside the fixture's
        // objects. They are set here for each test, or one test's turn would leak into the next.
        SetKeyStateProvider(&AsyncDown);
        CAirplane::ResetTurnState();
        CFlyKeyboard::SetRememberedYawRate(0);
        m_scene.SetViewMode(FLY);
        CFlySettings& fly = Fly();
        fly.m_nMode = CFlySettings::MODE_JOYSTICK;
        fly.m_dJoystickYawIncrease = 15;
        fly.m_dJoystickPitchIncrease = 30;
        fly.m_dJoystickSpeedIncrease = 1;
    }
    void TearDown() override { SetKeyStateProvider(nullptr); }
    CFlySettings& Fly() { return m_scene.GetSettings().m_FlySettings; }
    CAirplane& Plane() { return m_scene.GetAirplane(); }

    // Must stay above m_scene, which is given its address; members are built in the order they are
    // declared.
    int32_t m_focus = 0;
    CScene m_scene{&m_focus};
    CFlyInput m_input;
};

// --- joystick messages ---------------------------------------------------------------

TEST_F(FlyInputTest, JoystickAxesGiveRatesOutsideTheDeadStep)
{
    // A coordinate is cut to steps of 2048, so 32767 is step 15, the rest position. Yaw is (15 -
    // step) / 15 times the increase: step 13 gives 2 / 15 * 15 = 2. Pitch runs the other way: step
    // 17 gives 2 / 15 * 30 = 4. One step off counts as rest. Full right is step 31, which is why
    // it turns slightly faster than full left.
    struct Case {
        uint32_t x, y;
        double yaw, pitch;
    } cases[] = {
        {32767, 32767, 0, 0},                // at rest: 15, 15
        {14 << 11, 16 << 11, 0, 0},          // one step off on both axes
        {0, 32767, 15.0, 0},                 // full left: +1 x the increase
        {65535, 32767, -15.0 * 16 / 15, 0},  // full right: -16/15
        {32767, 0, 0, -30.0},                // forward: pitch down
        {13 << 11, 17 << 11, 2.0, 4.0},
    };
    for (const Case& c : cases) {
        Plane().SetSpeed(5, 1);
        EXPECT_FALSE(m_input.OnJoystickMove(0, Position(c.x, c.y), &m_scene));  // no speed button
        // Starts at 9 so that the rows expecting 0 prove the call writes both values.
        double yaw = 9, pitch = 9;
        EXPECT_TRUE(m_input.TakeJoystickRates(yaw, pitch));
        EXPECT_DOUBLE_EQ(yaw, c.yaw) << c.x;
        EXPECT_DOUBLE_EQ(pitch, c.pitch) << c.y;
        // Taken once: the next tick gets nothing.
        EXPECT_FALSE(m_input.TakeJoystickRates(yaw, pitch));
        // An empty take also sets the rate to 0, so a caller that ignores the answer does not go
        // on turning.
        EXPECT_EQ(yaw, 0.0);
    }
}

TEST_F(FlyInputTest, JoystickButtonsSpeedAndModes)
{
    Plane().SetSpeed(3, 1);
    // Button 1 faster, button 2 slower; repaint only when not moving after.
    EXPECT_FALSE(m_input.OnJoystickMove(1, Position(32767, 32767), &m_scene));
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 4);
    Plane().SetSpeed(1, 1);
    // The speed falls from 1 to 0 and the airplane stops. No flight movement will redraw the view
    // now, so the answer is TRUE to ask for a repaint.
    EXPECT_TRUE(m_input.OnJoystickMove(2, Position(32767, 32767), &m_scene));
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 0);
    EXPECT_FALSE(Plane().IsMoving());

    // Both buttons: no speed change, FALSE, but the turn is still taken.
    Plane().SetSpeed(3, 1);
    EXPECT_FALSE(m_input.OnJoystickMove(3, Position(0, 32767), &m_scene));
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 3);
    double yaw = 0, pitch = 0;
    EXPECT_TRUE(m_input.TakeJoystickRates(yaw, pitch));
    EXPECT_DOUBLE_EQ(yaw, 15.0);

    // Keyboard mode: the rates of an earlier message are cleared, FALSE.
    EXPECT_FALSE(m_input.OnJoystickMove(0, Position(0, 0), &m_scene));
    // The rates of the message just sent are still waiting when the mode changes. The next message
    // must drop them, or the old turn would be flown in keyboard mode.
    Fly().m_nMode = CFlySettings::MODE_KEYBOARD;
    EXPECT_FALSE(m_input.OnJoystickMove(1, Position(0, 0), &m_scene));
    EXPECT_FALSE(m_input.TakeJoystickRates(yaw, pitch));
    EXPECT_EQ(yaw, 0.0);
    EXPECT_EQ(pitch, 0.0);
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 3);

    // Orthographic view: nothing at all.
    Fly().m_nMode = CFlySettings::MODE_JOYSTICK;
    m_scene.SetViewMode(ORTHO);
    EXPECT_FALSE(m_input.OnJoystickMove(1, Position(0, 0), &m_scene));
    // In the orthographic view the message leaves neither rates nor a change of speed behind,
    // although button 1 is down.
    EXPECT_FALSE(m_input.TakeJoystickRates(yaw, pitch));
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 3);
}

TEST_F(FlyInputTest, JoystickButtonLatchesAndCyclicRoute)
{
    // A value the callback is not expected to pass, so -1 at the end means that it was not called.
    long routeMode = -1;
    m_input.m_RouteExecute = [&](long mode) { routeMode = mode; };
    m_scene.GetSettings().m_bAutoCyclicRoute = 1;
    // Mask 4 is the third button, hence latch 2. The press sets the latch and, with the cyclic
    // route switched on, starts the route with mode 0.
    EXPECT_TRUE(m_input.OnJoystickButton(4, Position(32767, 32767), &m_scene, nullptr));
    EXPECT_EQ(m_input.m_ButtonLatches[2], 1);
    EXPECT_EQ(routeMode, 0);
    // Held: nothing new; released: the latch clears.
    routeMode = -1;
    m_scene.GetSettings().m_bAutoCyclicRoute = 0;
    EXPECT_FALSE(m_input.OnJoystickButton(4, Position(32767, 32767), &m_scene, nullptr));
    // The release answers TRUE like the press did, because the latch changes. The held button in
    // between answers FALSE.
    EXPECT_TRUE(m_input.OnJoystickButton(0, Position(32767, 32767), &m_scene, nullptr));
    EXPECT_EQ(m_input.m_ButtonLatches[2], 0);
    EXPECT_EQ(routeMode, -1);
}

// --- mouse driving and wheel -------------------------------------------------------------

TEST_F(FlyInputTest, MouseDrivingNeedsTheRightButtonAloneAndFourPixels)
{
    CMouseDrive& drive = m_input.GetMouseDrive();
    double yaw = 0, pitch = 0;
    // The place of the press also sets the scale: yaw is divided by its x of 100 and pitch by its
    // y of 50. Four pixels to the left give 15 * 4 / 100 = 0.6, ten pixels up give 30 * 10 / 50 =
    // 6.
    ASSERT_TRUE(m_input.OnMouseButtonDown(2, 100, 50, &m_scene));
    struct Case {
        uint32_t flags;
        int x, y;
        BOOL answer;
        double yaw, pitch;
    } cases[] = {
        {2, 97, 53, 1, 0, 0},                      // 3 pixels: no turn on either axis
        {2, 96, 50, 1, 15.0 * 4 / 100, 0},         // 4 pixels left of the press
        {2, 100, 40, 1, 0, 30.0 * 10 / 50},        // up
        {1, 50, 50, 0, 0, 0},                      // left button alone
        {3, 50, 50, 0, 0, 0},                      // both buttons
    };
    for (const Case& c : cases) {
        // A refused move has to clear the rates as well. The row before the left button leaves a
        // pitch of 6, which must be gone afterwards.
        EXPECT_EQ(m_input.OnMouseMove(c.flags, c.x, c.y, &m_scene), c.answer) << c.x;
        drive.GetRates(yaw, pitch);
        EXPECT_DOUBLE_EQ(yaw, c.yaw) << c.x;
        EXPECT_DOUBLE_EQ(pitch, c.pitch) << c.y;
    }
    // Driving started by the left button drives nothing.
    m_input.OnMouseButtonUp(2, 0, 0, &m_scene);
    // The drive remembers which button started it, so a later move that reports the right button
    // still turns nothing.
    m_input.OnMouseButtonDown(1, 100, 50, &m_scene);
    EXPECT_FALSE(m_input.OnMouseMove(2, 10, 10, &m_scene));
    EXPECT_FALSE(drive.GetRates(yaw, pitch));
    EXPECT_EQ(yaw, 0.0);
    // A press in the first column or row: no turn on that axis, no division.
    m_input.OnMouseButtonDown(2, 0, 0, &m_scene);
    EXPECT_TRUE(m_input.OnMouseMove(2, 40, 40, &m_scene));
    EXPECT_TRUE(drive.GetRates(yaw, pitch));
    EXPECT_EQ(yaw, 0.0);
    EXPECT_EQ(pitch, 0.0);
    EXPECT_TRUE(m_input.OnMouseButtonUp(2, 0, 0, &m_scene));
    // A press column of -1 stands for no drive running; 0 would not do, since it is a real column.
    EXPECT_EQ(drive.m_nPressX, -1);
}

TEST_F(FlyInputTest, WheelChangesSpeedAndStopsAtZero)
{
    Plane().SetSpeed(3, 1);
    // One notch is worth 4.8, more than the current speed of 3. The result stops at 0 and does not
    // turn into backward flight.
    EXPECT_TRUE(m_input.OnMouseWheel(0, -120, 0, 0, &m_scene));
    EXPECT_EQ(Plane().GetSpeedValue(), 0.0);
    EXPECT_FALSE(Plane().IsMoving());
    EXPECT_TRUE(m_input.OnMouseWheel(0, 120, 0, 0, &m_scene));
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 4.8);
    // The delta is a signed 16-bit value.
    EXPECT_TRUE(m_input.OnMouseWheel(0, 0xFF88, 0, 0, &m_scene));
    EXPECT_NEAR(Plane().GetSpeedValue(), 0.0, 1e-12);
    m_scene.SetViewMode(ORTHO);
    EXPECT_FALSE(m_input.OnMouseWheel(0, 120, 0, 0, &m_scene));
    EXPECT_FALSE(m_input.OnMouseButtonDown(2, 5, 5, &m_scene));
    // The timer's answer depends on the view: TRUE in the orthographic view, FALSE in view mode 2.
    EXPECT_TRUE(m_input.OnTimer(&m_scene));
    m_scene.SetViewMode(2);
    EXPECT_FALSE(m_input.OnTimer(&m_scene));
}

// --- joystick listing --------------------------------------------------------------------------

class JoystickList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }
    // Detaches from the highest index down, because removing a joystick shifts the indexes of
    // those after it. Real devices are passed over.
    void TearDown() override
    {
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    }
    // Adds a virtual joystick with two axes and four buttons and returns its device index, or a
    // negative number on failure. The description is zeroed first so that the fields not set here,
    // callbacks included, are empty.
    static int Attach(const char* name)
    {
        SDL_VirtualJoystickDesc desc;
        std::memset(&desc, 0, sizeof desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 2;
        desc.nbuttons = 4;
        desc.vendor_id = 0x1234;
        desc.product_id = 0x5678;
        desc.name = name;
        return SDL_JoystickAttachVirtualEx(&desc);
    }
};

TEST_F(JoystickList, ListsVirtualJoysticksWithinTheCallersRoom)
{
    JoystickRecord records[16];
    // Preset to -1 so that a count of 0 has to come from the call. The exact counts in this test
    // need a machine without other joysticks.
    int32_t count = -1;
    EXPECT_EQ(EnumJoysticks(&count, records, 16), 0);
    EXPECT_EQ(count, 0);
    char name[128] = "x";
    // 166 is the answer for an index with no joystick behind it. The name is emptied as well, so
    // old text in the caller's buffer cannot be taken for a result.
    EXPECT_EQ(GetJoystickOemName(0, name), 166);
    EXPECT_STREQ(name, "");

    ASSERT_GE(Attach("Test Stick A"), 0);
    ASSERT_GE(Attach("Test Stick B"), 0);
    EXPECT_EQ(EnumJoysticks(&count, records, 16), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records[0].id, 0);
    EXPECT_STREQ(records[0].oemName, "Test Stick A");
    EXPECT_STREQ(records[1].oemName, "Test Stick B");
    uint16_t vendor = 0;
    uint32_t buttons = 0, axes = 0, xmax = 0;
    // The capabilities are a plain block of bytes, so the numbers are copied out of it; reading
    // through a cast pointer could break alignment rules. The offsets 0, 40, 60 and 104 are a
    // fixed layout that callers depend on.
    std::memcpy(&vendor, records[0].caps, 2);
    std::memcpy(&xmax, records[0].caps + 40, 4);
    std::memcpy(&buttons, records[0].caps + 60, 4);
    std::memcpy(&axes, records[0].caps + 104, 4);
    EXPECT_EQ(vendor, 0x1234);
    EXPECT_EQ(xmax, 65535u);
    EXPECT_EQ(buttons, 4u);
    EXPECT_EQ(axes, 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(records[0].caps + 4), "Test Stick A");
    EXPECT_EQ(GetJoystickOemName(1, name), 0);
    EXPECT_STREQ(name, "Test Stick B");
    EXPECT_EQ(GetJoystickOemName(2, name), 166);
    EXPECT_EQ(GetJoystickOemName(-1, name), 166);

    // Room for one: one record, the next slot untouched.
    std::memset(records, 0xAB, sizeof records);
    // Two joysticks are attached, but both the answer and the count say 1: they give the records
    // written, not the devices present. The fill pattern in the second slot shows that nothing
    // went past the caller's room.
    EXPECT_EQ(EnumJoysticks(&count, records, 1), 1);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(records[0].oemName, "Test Stick A");
    EXPECT_EQ(records[1].id, int32_t(0xABABABAB));
}

// --- keyboard: key-down table ------------------------------------------------------------------

class FlyKeys : public FlyInputTest {
protected:
    void SetUp() override
    {
        // The base must run first, since it selects joystick mode and the lines below replace that
        // with keyboard mode.
        FlyInputTest::SetUp();
        CFlySettings& f = Fly();
        f.m_nMode = CFlySettings::MODE_KEYBOARD;
        f.m_bKeyboardEnableSpeed = f.m_bKeyboardEnablePause = f.m_bKeyboardEnableReset = 1;
        f.m_bKeyboardEnableDriving = f.m_bKeyboardEnableAirplaneRotate = f.m_bKeyboardEnableAirplaneTraslate = 1;
        f.m_bKeyboardEnableCameraRotateH = f.m_bKeyboardEnableCameraRotateV = 1;
        f.m_dKeyboardSpeedIncrease = 30;
        f.m_dKeyboardCameraRotate = 3;
        f.m_dKeyboardYawIncrease = 10;
        f.m_dKeyboardTraslateForwardBackward = 100;
        m_scene.GetSettings().m_bKeyboardEnableZFactor = 1;
    }
    BOOL Down(int key) { return m_input.OnKeyDown(key, 1, 0, &m_scene); }
    // Makes the given keys the whole set of pressed keys. It records them through KeyPressed and
    // not OnKeyDown, so no key-down action runs while a test sets up its state. This set is
    // separate from g_async, and some tests need both.
    void Hold(std::initializer_list<int> keys)
    {
        m_input.m_PressedKeys.clear();
        for (int k : keys) m_input.KeyPressed(k);
    }
};

TEST_F(FlyKeys, ViewSwitchAndZFactor)
{
    Plane().SetExecutingRoute(true);
    g_async = {VK_CONTROL};
    m_scene.SetViewMode(ORTHO);
    Down('F');
    EXPECT_EQ(m_scene.GetViewMode(), ORTHO);  // a route plays: no switch
    Plane().SetExecutingRoute(false);
    EXPECT_TRUE(Down('F'));
    EXPECT_EQ(m_scene.GetViewMode(), FLY);
    Down('Z');
    // With Control held, Z divides the factor by 1.1, and 1 / 1.1 = 0.90909...
    EXPECT_NEAR(m_scene.GetSettings().m_dZFactor, 0.9090909090909091, 1e-15);
    g_async.clear();
    // Home with Z held: ZFactor back to 1 on any key.
    Hold({VK_HOME, 'Z'});
    // K has no meaning of its own here. It only causes a key-down, at which the held pair Home and
    // Z is noticed.
    Down('K');
    EXPECT_EQ(m_scene.GetSettings().m_dZFactor, 1.0);
}

TEST_F(FlyKeys, PauseTogglesAndAnswersOnlyWhenStopped)
{
    Plane().SetSpeed(50, 1);
    ASSERT_TRUE(Plane().IsMoving());
    // The answer asks for a repaint. It is TRUE when P stops the airplane and FALSE when P sets it
    // going again, because a moving airplane is redrawn anyway.
    EXPECT_TRUE(Down('P'));
    EXPECT_FALSE(Plane().IsMoving());
    EXPECT_FALSE(Down('P'));
    EXPECT_TRUE(Plane().IsMoving());
    EXPECT_TRUE(Down('P'));
    EXPECT_FALSE(Plane().IsMoving());
    // Page Up adds the speed step; a moving airplane needs no repaint.
    Plane().SetSpeed(0, 1);
    EXPECT_FALSE(Down(VK_PRIOR));
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 30);
    // With Shift in the pressed set the key-down no longer adds speed, so the value stays at 30.
    Hold({VK_SHIFT});
    EXPECT_FALSE(Down(VK_PRIOR));
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 30);
}

TEST_F(FlyKeys, ShiftPageUpMovesForwardWithoutSpeed)
{
    Plane().SetSpeed(0, 1);
    double x0, y0, z0;
    Plane().GetPosition(x0, y0, z0);
    Hold({VK_SHIFT, VK_PRIOR});
    EXPECT_TRUE(m_input.OnTimer(&m_scene));
    double x1, y1, z1;
    Plane().GetPosition(x1, y1, z1);
    // One tick covers the forward step of 100 from the settings, measured along all three axes
    // because the airplane may be pitched. The speed stays 0, so this is a shift of place and not
    // flight.
    EXPECT_NEAR(std::hypot(x1 - x0, y1 - y0, z1 - z0), 100.0, 1e-6);
    EXPECT_EQ(Plane().GetSpeedValue(), 0.0);
    // Without Shift the same key changes the speed on every tick.
    Hold({VK_PRIOR});
    m_input.OnTimer(&m_scene);
    m_input.OnTimer(&m_scene);
    // Two ticks at 30 each, starting from 0. The timer repeats the step for as long as the key is
    // in the pressed set.
    EXPECT_DOUBLE_EQ(Plane().GetSpeedValue(), 60);
}

TEST_F(FlyKeys, ArrowsWithDrivingOffStillTurnTheCameraByKeyDown)
{
    Fly().m_bKeyboardEnableDriving = 0;
    double yaw0, pitch0, roll0, v0, h0;
    Plane().GetAngles(yaw0, pitch0, roll0);
    Plane().GetCamera().GetAngles(v0, h0);
    double x0, y0, z0;
    Plane().GetPosition(x0, y0, z0);
    // Tries the left arrow alone, with Shift and with Control. With driving off, none of them may
    // turn the airplane, swing the camera sideways or move the position.
    for (auto keys : {std::initializer_list<int>{VK_LEFT}, {VK_SHIFT, VK_LEFT}, {VK_CONTROL, VK_LEFT}}) {
        Hold(keys);
        g_async = {};
        // Control is entered in both key sources, so the result does not depend on which of them
        // the tick asks.
        if (m_input.m_PressedKeys.count(VK_CONTROL)) g_async = {VK_CONTROL};
        m_input.OnTimer(&m_scene);
    }
    double yaw, pitch, roll, v, h, x, y, z;
    Plane().GetAngles(yaw, pitch, roll);
    Plane().GetCamera().GetAngles(v, h);
    Plane().GetPosition(x, y, z);
    EXPECT_EQ(yaw, yaw0);
    EXPECT_EQ(h, h0);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    // The key-down row does not look at the driving switch.
    Hold({});
    g_async = {VK_CONTROL};
    EXPECT_TRUE(Down(VK_RIGHT));
    Plane().GetCamera().GetAngles(v, h);
    // Adding 360 before the remainder keeps the difference right across the wrap: from 359 to 2 it
    // is -357 + 360 = 3.
    EXPECT_NEAR(std::fmod(h - h0 + 360.0, 360.0), 3.0, 1e-9);
}

TEST_F(FlyKeys, SpaceLetsTheYawRateCoastDown)
{
    Plane().SetSpeed(10, 1);
    Hold({VK_SPACE, VK_LEFT});
    m_input.OnTimer(&m_scene);
    // The arrow held together with Space gives 10 * 0.05 = 0.5, the rate from which the coasting
    // below begins.
    EXPECT_DOUBLE_EQ(CFlyKeyboard::RememberedYawRate(), 10 * 0.05);
    Hold({VK_SPACE});
    double expected = 0.5;
    int ticks = 0;
    // The limit of 100 ticks ends the loop if the rate never reaches 0; the count check below then
    // fails instead of the test hanging.
    while (CFlyKeyboard::RememberedYawRate() != 0 && ticks < 100) {
        m_input.OnTimer(&m_scene);
        expected *= 0.96;
        // A rate below 0.1 is cut to exactly 0. Multiplying by 0.96 alone would go on for a very
        // long time without getting there.
        if (expected < 0.1) expected = 0;
        EXPECT_NEAR(CFlyKeyboard::RememberedYawRate(), expected, 1e-12) << ticks;
        ++ticks;
    }
    EXPECT_EQ(ticks, 40);  // 0.5 x 0.96^40 < 0.1 <= 0.5 x 0.96^39
    // Without Space the turn stops at once.
    Hold({VK_LEFT});
    m_input.OnTimer(&m_scene);
    Hold({});
    m_input.OnTimer(&m_scene);
    EXPECT_EQ(CFlyKeyboard::RememberedYawRate(), 0.0);
}

TEST_F(FlyKeys, JoystickRatesTurnOnTheTickOnlyOnce)
{
    // This switch concerns the keyboard. The joystick must turn the airplane even while it is off.
    Fly().m_bKeyboardEnableAirplaneRotate = 0;
    Fly().m_nMode = CFlySettings::MODE_JOYSTICK;
    m_input.OnJoystickMove(0, Position(0, 32767), &m_scene);
    m_input.OnTimer(&m_scene);
    EXPECT_DOUBLE_EQ(CFlyKeyboard::RememberedYawRate(), 15.0);
    m_input.OnTimer(&m_scene);
    EXPECT_EQ(CFlyKeyboard::RememberedYawRate(), 0.0);
    // Mouse driving is read on every tick while it runs.
    m_input.OnMouseButtonDown(2, 100, 100, &m_scene);
    m_input.OnMouseMove(2, 50, 100, &m_scene);
    m_input.OnTimer(&m_scene);
    m_input.OnTimer(&m_scene);
    // Half the press column to the left gives 15 * 50 / 100 = 7.5, and it still stands after the
    // second tick. Joystick rates are used up by one tick, while the mouse drive keeps its rates
    // until the next move or release.
    EXPECT_DOUBLE_EQ(CFlyKeyboard::RememberedYawRate(), 15.0 * 50 / 100);
}

// --- keyboard editing of the program's VRML theme ---------------------------------------------

class FlyEditing : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_async.clear();
        SetKeyStateProvider(&AsyncDown);
        // Replaces the speed measurement with a fixed 60 frames a second, so that creating the
        // control does not depend on the machine.
        CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        m_ctrl = std::make_unique<CSorvexViewerCtrl>(&m_host);
        m_host.Attach(m_ctrl.get());
        ASSERT_EQ(m_ctrl->OnCreate(), 0);
        ASSERT_EQ(CSorvexViewerCtrl::GetViewer(0), m_ctrl.get());
        m_file = VrmlProgramThemeWritePath();
        std::filesystem::create_directories(m_file.parent_path());
        std::ofstream out(m_file);
        // Two records, each a model line followed by an id and nine numbers: position, rotation
        // and scale. Their ids and positions differ, so an edit that lands in the wrong record is
        // seen.
        out << "box.wrl\n7 1 2 3 0 0 0 1 1 1\nbox.wrl\n8 10 20 30 0 0 0 1 1 1\n";
    }
    void TearDown() override
    {
        // The control goes first, while the key provider and its other surroundings are still in
        // place.
        m_ctrl.reset();
        SetKeyStateProvider(nullptr);
        CSorvexViewerCtrl::SetSpeedTest(nullptr);
        std::error_code ec;
        std::filesystem::remove(m_file, ec);
        CGlExtensions::Clear();
    }
    CFlyKeyboard& Keyboard() { return m_ctrl->GetFlyKeyboard(); }
    CScene& Scene() { return m_ctrl->GetScene(); }
    // Runs one keyboard tick directly, without the timer. The last argument is left empty, so the
    // held keys of these tests come from g_async.
    BOOL Tick()
    {
        return Keyboard().OnTick(&Scene(), &m_ctrl->GetFlyInput(), &m_ctrl->GetFlyInput().GetMouseDrive(), {});
    }
    // Reads the theme file back with the program's own record reader. Each row starts with the id,
    // so position is at 1 to 3, rotation at 4 to 6 and scale at 7 to 9. A file that cannot be
    // opened gives no rows.
    std::vector<std::vector<double>> Records()
    {
        std::vector<std::vector<double>> all;
        std::FILE* f = std::fopen(m_file.c_str(), "rt");
        if (!f) return all;
        CString model;
        long id;
        double v[9];
        while (ReadVrmlObjectRecord(f, model, &id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]))
            all.push_back({double(id), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
        std::fclose(f);
        return all;
    }
    // Tells one version of the file from the next: a rewrite that puts a new file in place changes
    // the inode, while no write keeps it. A missing file gives 0.
    ino_t Inode()
    {
        struct stat st {};
        return ::stat(m_file.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Declared before m_ctrl, which is built on its address, so that the host is also destroyed
    // after the control.
    CHeadlessViewerHost m_host{64, 48};
    std::unique_ptr<CSorvexViewerCtrl> m_ctrl;
    std::filesystem::path m_file;
};

TEST_F(FlyEditing, SelectionMovesTurnsScalesAndDeletesItsRecord)
{
    EXPECT_FALSE(Keyboard().SelectObject(4, &Scene(), nullptr, "Labels", 3));
    EXPECT_EQ(Keyboard().GetKind(), 0);
    // The id 8 selects the second record, so the edits also show that the first one is passed
    // over.
    ASSERT_TRUE(Keyboard().SelectObject(6, &Scene(), nullptr, "TEMA_Vrml", 8));
    EXPECT_EQ(Keyboard().GetKind(), 6);

    // X and Up for three ticks: 0.05 a tick, the file rewritten each time.
    g_async = {'X', VK_UP};
    // A hard link keeps each version's inode alive, so a rewrite shows as a
    // new inode.
    std::set<ino_t> inodes{Inode()};
    std::vector<std::filesystem::path> kept;
    auto keep = [&] {
        kept.push_back(m_file.string() + ".v" + std::to_string(kept.size()));
        std::filesystem::create_hard_link(m_file, kept.back());
    };
    keep();
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(Tick());
        inodes.insert(Inode());
        keep();
    }
    for (const auto& k : kept) std::filesystem::remove(k);
    // The starting file and three rewrites make four different inodes, one write for each tick.
    EXPECT_EQ(inodes.size(), 4u);
    auto r = Records();
    ASSERT_EQ(r.size(), 2u);
    // Three ticks of 0.05 on a start of 10 give 10.15.
    EXPECT_NEAR(r[1][1], 10.15, 1e-12);
    EXPECT_EQ(r[0][1], 1.0);  // the other record untouched

    // Turning with R, scaling with S (Space: big steps), both keys at once.
    g_async = {'R', 'Z', VK_DOWN};
    Tick();
    g_async = {'S', 'Y', VK_UP, VK_SPACE};
    Tick();
    g_async = {'X', VK_UP, VK_DOWN};
    Tick();
    r = Records();
    // One tick down turns by -0.01 about z. With Space held, one tick up raises the y scale from 1
    // to 3. Up and Down together cancel out, so x stays at 10.15.
    EXPECT_NEAR(r[1][6], -0.01, 1e-12);
    EXPECT_NEAR(r[1][8], 3.0, 1e-12);
    EXPECT_NEAR(r[1][1], 10.15, 1e-12);

    // Delete needs Space; Up alone does nothing.
    const ino_t before = Inode();
    for (auto keys : {std::set<int>{VK_DELETE}, std::set<int>{VK_UP}, std::set<int>{'X'}}) {
        g_async = keys;
        Tick();
    }
    // The same inode shows that none of the three incomplete key combinations wrote the file,
    // which equal contents alone would not prove.
    EXPECT_EQ(Inode(), before);
    EXPECT_EQ(Records().size(), 2u);
    g_async = {VK_DELETE, VK_SPACE};
    Tick();
    r = Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], 7.0);

    // The record is gone: editing finds nothing and writes nothing.
    g_async = {'X', VK_UP};
    // The keyboard still has id 8 selected although its record is deleted. An edit must then leave
    // the file alone and not fall on the remaining record.
    const ino_t gone = Inode();
    Tick();
    EXPECT_EQ(Inode(), gone);

    // A selection flies nothing: a clear one flies again.
    EXPECT_FALSE(Keyboard().SelectObject(0, &Scene(), nullptr, nullptr, 0));
    EXPECT_EQ(Keyboard().GetKind(), 0);
}

}  // namespace
