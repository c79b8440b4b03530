// The matrix kit, the airplane with its camera and frame timer, the fly
// settings and the ortho camera.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "../ViewerTestSupport.h"
#include "Clock.h"
#include "IniFile.h"
#include "MemoryIniFile.h"
#include "scene/Airplane.h"
#include "scene/FlySettings.h"
#include "scene/OrthoCamera.h"
#include "scene/ProjectSettings.h"

namespace {

constexpr double kPi = 3.141592653589793;

// The frame timer's clock, stepped by hand (nanoseconds).
int64_t g_now = 1000000000;
// Time stands still between calls and moves only when a test adds to g_now, so a frame length is
// exactly the amount added: 100000000 is a frame of 0.1 s.
int64_t InjectedNow() { return g_now; }
// A second clock, in milliseconds, stepped apart from g_now. The measured speed divides by this
// one, so a test can let frames pass while it stands.
uint32_t g_tick = 1000;
uint32_t InjectedTick() { return g_tick; }

// Installs both hand-stepped clocks for its lifetime. It does not rewind g_now or g_tick: they
// carry over from one test to the next, so tests should add to g_now rather than count on its
// start value.
struct ClockGuard {
    ClockGuard()
    {
        CPerformanceTimer::SetClockSource(&InjectedNow);
        SetTickCountSource(&InjectedTick);
    }
    ~ClockGuard()
    {
        CPerformanceTimer::SetClockSource(nullptr);
        SetTickCountSource(nullptr);
    }
};

// Compares all sixteen elements, which the matrix's own == does not: that one looks at twelve and
// would miss a wrong last row.
void ExpectNear(const CMatrix4f& a, const CMatrix4f& b, float tolerance)
{
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << "element " << k;
}

std::string WriteIni(const std::filesystem::path& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the caller opens the path. A file of the same name is overwritten, which lets the loops
    // below reuse one name.
    std::ofstream(path) << text;
    return path.string();
}

}  // namespace

// ---------------------------------------------------------------- matrices

TEST(Matrix4f, RotationSignsAndTransforms)
{
    // With columns stored one after the other, element 1 carries x into y. It is -1 here, so a
    // quarter turn takes (1, 0, 0) to (0, -1, 0): positive angles turn clockwise seen from +z.
    const CMatrix4f z = CMatrix4f::RotationZ(kPi / 2);
    EXPECT_NEAR(z[1], -1.0f, 1e-7);
    EXPECT_NEAR(z[4], 1.0f, 1e-7);
    const CVector3f p = z.Transform(CVector3f(1, 0, 0));
    EXPECT_NEAR(p.x, 0.0f, 1e-7);
    EXPECT_NEAR(p.y, -1.0f, 1e-7);
    struct Case {
        CMatrix4f m;
        int sinPlus, sinMinus;  // elements holding sin a and -sin a
    } cases[] = {{CMatrix4f::RotationX(0.3), 9, 6}, {CMatrix4f::RotationY(0.3), 8, 2}, {CMatrix4f::RotationZ(0.3), 4, 1}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.m[c.sinPlus], float(std::sin(0.3)));
        EXPECT_FLOAT_EQ(c.m[c.sinMinus], -float(std::sin(0.3)));
        EXPECT_EQ(c.m[15], 1.0f);
        EXPECT_EQ(c.m[3] + c.m[7] + c.m[11], 0.0f);
    }
    const CMatrix4f s = CMatrix4f::Scaling(CVector3f(2, 3, 4));
    const CVector3f q = s.Transform(CVector3f(1, 1, 1));
    EXPECT_EQ(q.x, 2.0f);
    EXPECT_EQ(q.y, 3.0f);
    EXPECT_EQ(q.z, 4.0f);
}

TEST(Matrix4f, RigidInverseUndoesRotationsAndATranslation)
{
    // Zero covers the plain translation; the other angles give each axis a different turn, so a
    // wrong factor order in the inverse would show.
    for (double a : {0.0, 0.4, 1.3, -2.2}) {
        CMatrix4f p = CMatrix4f::RotationX(a) * CMatrix4f::RotationY(a * 0.7) * CMatrix4f::RotationZ(-a * 1.3);
        p.SetTranslation(CVector3f(3.5f, -2.0f, 7.25f));
        // Both orders are checked because matrix products do not commute. The tolerance leaves
        // room for single precision rounding.
        ExpectNear(p * p.RigidInverse(), CMatrix4f::Identity(), 2e-6f);
        ExpectNear(p.RigidInverse() * p, CMatrix4f::Identity(), 2e-6f);
    }
    // In-place forms may take the matrix itself as operand.
    CMatrix4f m = CMatrix4f::RotationZ(0.5);
    // Taken before the in-place product overwrites m. If *= wrote elements while still reading
    // them from the same matrix, the two would differ.
    const CMatrix4f expected = m * m;
    m *= m;
    EXPECT_TRUE(m == expected);
    CMatrix4f t;
    t.Translate(CVector3f(1, 2, 3));
    t.TranslateBack(CVector3f(1, 2, 3));
    EXPECT_TRUE(t == CMatrix4f::Identity());
    CMatrix4f r = CMatrix4f::RotationZ(kPi / 2);
    r.SetTranslation(CVector3f(1, 1, 1));
    // The shift is applied in the matrix's own turned axes: (1, 0, 0) becomes (0, -1, 0), and
    // added to the translation (1, 1, 1) gives (1, 0, 1).
    const CVector3f moved = r.Translated(CVector3f(1, 0, 0)).GetTranslation();
    EXPECT_NEAR(moved.x, 1.0f, 1e-6);
    EXPECT_NEAR(moved.y, 0.0f, 1e-6);
    EXPECT_EQ(r.TranslationScaled(2.0).GetTranslation().z, 2.0f);
    EXPECT_EQ(CMatrix4f::TranslationOf(r).GetTranslation().y, 1.0f);
    // The same element of r is -1, so a 0 here shows that the rotation was dropped and only the
    // translation taken.
    EXPECT_EQ(CMatrix4f::TranslationOf(r)[1], 0.0f);
}

TEST(Matrix4f, AssignmentCopiesTwelveElementsOnly)
{
    CMatrix4f target;
    // Elements 3 and 15 get values the source does not have (0 and 1), so they reveal whether the
    // assignment touches the last row. Code that changes that row cannot rely on = to carry it
    // over.
    target[15] = 7.0f;
    target[3] = 5.0f;
    CMatrix4f source = CMatrix4f::RotationY(0.2);
    source.SetTranslation(CVector3f(4, 5, 6));
    target = source;
    EXPECT_EQ(target[15], 7.0f);
    EXPECT_EQ(target[3], 5.0f);
    EXPECT_TRUE(target == source) << "the compared twelve elements agree";
    // Element 12 is the x translation, one of the twelve compared: the target keeps the 4 it was
    // given, the source now has 0.
    source[12] = 0;
    EXPECT_TRUE(target != source);
}

// ---------------------------------------------------------------- airplane

TEST(Airplane, SpeedAndAngleLimits)
{
    CAirplane a;
    // The last argument chooses between setting (1) and adding (0), as in SetAngles and
    // SetPosition. A negative speed is stored as 0 and leaves the airplane standing.
    a.SetSpeed(-5, 1);
    EXPECT_EQ(a.GetSpeedValue(), 0.0);
    EXPECT_FALSE(a.IsMoving());
    // Adds 10 to the stored 0; a positive speed also starts the airplane without a call of
    // SetMoving.
    a.SetSpeed(10, 0);
    EXPECT_EQ(a.GetSpeed(), 10.0);
    EXPECT_TRUE(a.IsMoving());
    // Stopping keeps the stored speed: GetSpeed answers 0 while the airplane stands, GetSpeedValue
    // still 10.
    a.SetMoving(0);
    EXPECT_EQ(a.GetSpeed(), 0.0);
    EXPECT_EQ(a.GetSpeedValue(), 10.0);
    // A negative value is not skipped, as the name may suggest: the stored 10 becomes 0.
    a.SetSpeedIfPositive(-3);
    EXPECT_EQ(a.GetSpeedValue(), 0.0);
    EXPECT_FALSE(a.IsMoving()) << "the moving flag is left alone";

    // Yaw, pitch and roll follow different rules. Yaw wraps by full turns, -730 to 350, but
    // exactly 360 stays. Pitch is cut off at 90 either way. Roll past 180 loses 180, so 200 gives
    // 20. Values as large as 10000 are not wrapped, which would give a yaw of 280, but become 0.
    struct Case {
        double in[3], out[3];
    } cases[] = {
        {{370, 95, 200}, {10, 90, 20}},
        {{-10, -120, -200}, {350, -90, -20}},
        {{360, 0, 180}, {360, 0, 180}},
        {{10000, 0, -10000}, {0, 0, 0}},
        {{-730, 45, 370}, {350, 45, 10}},
    };
    for (const Case& c : cases) {
        a.SetAngles(c.in[0], c.in[1], c.in[2], 1);
        double y, p, r;
        a.GetAngles(y, p, r);
        EXPECT_DOUBLE_EQ(y, c.out[0]) << c.in[0];
        EXPECT_DOUBLE_EQ(p, c.out[1]) << c.in[1];
        EXPECT_DOUBLE_EQ(r, c.out[2]) << c.in[2];
    }
    a.SetAngles(0, 0, 0, 1);
    a.SetAngles(5, 5, 5, 0);
    // The second addition starts from the first one's result: two times 5 on three angles makes
    // the 30 checked below.
    a.SetAngles(5, 5, 5, 0);
    double y, p, r;
    a.GetAngles(y, p, r);
    EXPECT_DOUBLE_EQ(y + p + r, 30.0);
    a.SetPosition(1, 2, -3, 1);
    double x, yy, z;
    a.GetPosition(x, yy, z);
    EXPECT_EQ(z, 0.0);
    // The height was raised from -3 to 0 when it was set, so adding 4 gives 4 and not 1; the sum
    // of the three is 2 + 3 + 4.
    a.SetPosition(1, 1, 4, 0);
    a.GetPosition(x, yy, z);
    EXPECT_EQ(x + yy + z, 2.0 + 3.0 + 4.0);
}

TEST(Airplane, CameraAngles)
{
    CFlyCamera c;
    // The vertical angle may lie in 0 to 90 or 270 to 360. The half between them goes to its
    // nearer end, 100 to 90 and 200 to 270, with the middle, 180, going to 90. Full turns are
    // taken off first, so 725 gives 5, and 10000 becomes 0.
    struct Case {
        double v, vOut;
    } cases[] = {{100, 90}, {200, 270}, {-30, 330}, {90, 90}, {180, 90}, {270, 270}, {725, 5}, {10000, 0}};
    for (const Case& k : cases) {
        c.SetAngles(k.v, 20, 1);
        // Adding nothing must change nothing: an angle already brought into range has to stay put
        // when the limits are applied again.
        c.SetAngles(0, 0, 0);
        double v, h;
        c.GetAngles(v, h);
        EXPECT_DOUBLE_EQ(v, k.vOut) << k.v;
        EXPECT_DOUBLE_EQ(h, 20.0);
    }
    c.SetAngles(330, 10, 1);
    // The factor order matters: the tilt about X stands left of the turn about Y, and swapping
    // them would give another view.
    ExpectNear(c.GetMatrix(), CMatrix4f::RotationX(330 * kPi / 180) * CMatrix4f::RotationY(10 * kPi / 180), 1e-6f);
}

// Gives the stepping tests a GL context, a territory of 1000 x 1000 x 100 and the hand-stepped
// clocks, all made anew for each test.
class AirplaneSteps : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        m_extents.SetExtents(0, 0, 0, 1000, 1000, 100);
        m_extents.Calculate();
        // The turn state is static, shared by all airplanes, so a key held in one test would
        // otherwise speed up the first turn of the next.
        CAirplane::ResetTurnState();
    }
    CSceneExtents m_extents;
    CViewRect m_viewport{0, 0, 64, 64};
    ClockGuard m_clock;
};

// Home puts the airplane over the centre of the extents: at the height the
// extents found over the ground there, or, where none was found (a project
// of detailed models only: the height stays 0, under the hills), above the
// highest ground of the territory; never under the ground for a frame.
TEST(Airplane, HomeLandsAboveTheGround)
{
    struct Case {
        double minZ, maxZ, topHeight, expected;
    } cases[] = {
        {0, 1200, 0, 1212},        // no ground height known: highest ground + 1 %
        {300, 320, 0, 330},        // at least 10 above it
        {0, 1200, 850, 850},       // the height over the centre's ground
        {-40, -5, 0, 0},           // ground below the sea: the sea level is above it
    };
    for (const Case& c : cases) {
        CSceneExtents e;
        e.SetExtents(0, 0, c.minZ, 4000, 2000, c.maxZ);
        e.Calculate();
        // Written after Calculate, so the case's value stands whatever height Calculate worked
        // out.
        e.m_topHeight = c.topHeight;
        CAirplane a(&e, nullptr);
        // Starts away from the centre and with a negative height, so the values checked below can
        // only come from ResetPosition.
        a.SetPosition(10, 10, -3, 1);
        a.ResetPosition();
        double x, y, z;
        a.GetPosition(x, y, z);
        EXPECT_DOUBLE_EQ(x, 2000);
        EXPECT_DOUBLE_EQ(y, 1000);
        // In the second case 1 % of 320 is only 3.2, so the least margin of 10 applies and gives
        // 330; in the first, 1 % of 1200 is 12 and gives 1212.
        EXPECT_NEAR(z, c.expected, 1e-9) << c.minZ << " " << c.maxZ << " " << c.topHeight;
    }
    // Extents never set: the airplane stays out of the ground.
    CSceneExtents none;
    none.Reset();
    CAirplane a(&none, nullptr);
    a.ResetPosition();
    double x, y, z;
    a.GetPosition(x, y, z);
    EXPECT_GE(z, 0.0);
}

TEST_F(AirplaneSteps, LowestLookAngle)
{
    CAirplane a(&m_extents, &m_viewport);
    // The look angle is the pitch plus the camera's angle, where 330 counts as -30. With pitch -70
    // that is -100, below the limit of -90, so the pitch rises to -60. When the pitch is already
    // level the camera gives way instead: for a limit of -20 it goes from 330 to 340.
    struct Case {
        double cameraV, pitch, lowest, pitchOut, cameraVOut;
    } cases[] = {
        {330, 0, -90, 0, 330},
        {330, -70, -90, -60, 330},
        {330, 0, -20, 0, 340},
        {10, -50, -30, -40, 10},
    };
    for (const Case& c : cases) {
        a.GetCamera().SetAngles(c.cameraV, 0, 1);
        a.SetAngles(0, c.pitch, 0, 1);
        // The limit is applied inside Step, not by the setters, so the angles must be read after
        // it.
        a.Step(nullptr, c.lowest);
        double y, p, r, v, h;
        a.GetAngles(y, p, r);
        a.GetCamera().GetAngles(v, h);
        EXPECT_DOUBLE_EQ(p, c.pitchOut) << c.cameraV << " " << c.pitch;
        EXPECT_DOUBLE_EQ(v, c.cameraVOut) << c.cameraV << " " << c.pitch;
    }
}

// Steps at a steady 0.1 s until the timer's five-frame mean is 0.1.
void Prime(CAirplane& a)
{
    // A new timer measures on calls 1, 2 and 7, and only the last spans five of these frames. An
    // airplane stepped once before gets calls 2 to 8 here, so call 7 is among them; fewer steps
    // would leave it on 0.02.
    for (int k = 0; k < 7; ++k) {
        g_now += 100000000;
        a.Step(nullptr, -90);
    }
}

TEST_F(AirplaneSteps, FramesAreCappedAndFlightFollowsTheYaw)
{
    CAirplane a(&m_extents, &m_viewport);
    a.SetPosition(500, 500, 50, 1);
    a.SetAngles(90, 0, 0, 1);
    // The speed is in km/h: 36 is 10 m/s, so the capped frame of 0.1 s moves the airplane 1 m,
    // from 500 to 499. Yaw 90 points west, toward smaller x.
    a.SetSpeed(36, 1);
    a.SetMoving(1);
    // A frame of half a second counts as 0.1 s.
    g_now += 500000000;
    a.Step(nullptr, -90);
    EXPECT_DOUBLE_EQ(a.GetFrameTime(), 0.1);
    double x, y, z;
    a.GetPosition(x, y, z);
    EXPECT_NEAR(x, 499.0, 1e-3);
    // Ten frames of 0.1 s at 36 km/h: about 10 m west.
    a.SetSpeed(0, 1);
    // Priming happens at speed 0 and the position is set again afterwards, since its first steps
    // report 0.02 s and would falsify the distance flown.
    Prime(a);
    a.SetPosition(500, 500, 50, 1);
    a.SetSpeed(36, 1);
    for (int k = 0; k < 10; ++k) {
        g_now += 100000000;
        a.Step(nullptr, -90);
        EXPECT_NEAR(a.GetFrameTime(), 0.1, 1e-9);
    }
    a.GetPosition(x, y, z);
    EXPECT_NEAR(x, 490.0, 0.01);
    EXPECT_NEAR(y, 500.0, 1e-3);
    EXPECT_NEAR(z, 50.0, 1e-3);
    // The model-view maps the airplane's own place to the eye.
    GLfloat mv[16];
    // Step also loads the model-view into GL, and drawing code must find there the same matrix
    // that GetModelview returns.
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(mv[k], a.GetModelview()[k]);
    // The matrix works in scene units: metres from the centre of the extents (500, 500, 50),
    // divided by the longest side, 1000.
    const CVector3f eye = a.GetModelview().Transform(CVector3f(float((x - 500) / 1000), float((y - 500) / 1000),
                                                               float((z - 50) / 1000)));
    EXPECT_NEAR(eye.x, 0.0f, 1e-6);
    EXPECT_NEAR(eye.z, 0.0f, 1e-6);
    // Pitch up: the airplane climbs.
    a.SetAngles(0, 30, 0, 1);
    g_now += 100000000;
    a.Step(nullptr, -90);
    double z2;
    a.GetPosition(x, y, z2);
    EXPECT_GT(z2, z);
}

TEST_F(AirplaneSteps, TheFrameTimerMeasuresEveryFifthCall)
{
    CPerformanceTimer t;
    t.Start();
    g_now += 300000000;
    EXPECT_DOUBLE_EQ(t.GetFrameTime(), 0.3) << "the first measurement is whole";
    g_now += 100000000;
    EXPECT_NEAR(t.GetFrameTime(), 0.02, 1e-12) << "the next is a fifth of its span";
    // These calls add 50 ms each but only return the stored value. The span keeps running from the
    // last measurement, so the call after the loop finds 200 ms, and a fifth of that is 0.04 s, or
    // 25 frames per second.
    for (int k = 0; k < 4; ++k) {
        g_now += 50000000;
        EXPECT_NEAR(t.GetFrameTime(), 0.02, 1e-12) << "stored, call " << k;
    }
    EXPECT_NEAR(t.GetFrameTime(), 0.04, 1e-12) << "the mean of the last five frames";
    EXPECT_NEAR(t.GetFramesPerSecond(), 25.0, 1e-9);
}

TEST_F(AirplaneSteps, MeasuredSpeedKeepsItsValueWhenTheClockStands)
{
    CAirplane a(&m_extents, &m_viewport);
    a.SetPosition(0, 0, 10, 1);
    g_tick = 5000;
    g_now += 100000000;
    a.Step(nullptr, -90);
    EXPECT_EQ(a.GetMeasuredSpeed(), 0.0) << "no clock before the first step";
    Prime(a);
    EXPECT_EQ(a.GetMeasuredSpeed(), 0.0);
    a.SetSpeed(72, 1);  // 20 m/s
    // The step covers 20 m/s times 0.1 s, which is 2 m, and 2 m in 100 ticks of a millisecond
    // gives back 20 m/s.
    g_tick += 100;
    g_now += 100000000;
    a.Step(nullptr, -90);
    EXPECT_NEAR(a.GetMeasuredSpeed(), 20.0, 0.01);
    // Only the frame clock moves on. The airplane covers another 2 m in zero ticks, and dividing
    // by that would give infinity, so the former speed has to stay.
    g_now += 100000000;
    a.Step(nullptr, -90);  // the clock has not moved
    EXPECT_NEAR(a.GetMeasuredSpeed(), 20.0, 0.01);
    EXPECT_TRUE(std::isfinite(a.GetMeasuredSpeed()));
}

TEST_F(AirplaneSteps, HeldTurnKeyAcceleratesTheBankUpTo38Degrees)
{
    CAirplane a(&m_extents, &m_viewport);
    a.SetSpeed(100, 1);
    // Turn scales by the frame time of the last Step, so one step comes first. A new timer's first
    // measurement is whole, so a single step is enough.
    g_now += 100000000;
    a.Step(nullptr, -90);  // frame time 0.1
    // Each tick yaws by rate times frame time, 10 x 0.1 = 1 degree, and banks by that times c: 0.2
    // on the first tick, then 0.2 ln 3 = 0.22 and 0.2 ln 4 = 0.28.
    const double c = 0.2, rate = 10;
    double previous = 0;
    std::vector<double> banks;
    for (int tick = 0; tick < 100; ++tick) {
        a.Turn(rate, 0, c, 3, 3);
        double y, p, r;
        a.GetAngles(y, p, r);
        banks.push_back(r - previous);
        previous = r;
    }
    EXPECT_NEAR(banks[0], rate * 0.1 * c, 1e-12) << "the first tick banks by the plain increase";
    EXPECT_NEAR(banks[1], rate * 0.1 * c * std::log(3.0), 1e-12);
    EXPECT_NEAR(banks[2], rate * 0.1 * c * std::log(4.0), 1e-12);
    EXPECT_DOUBLE_EQ(previous, 38.0) << "the bank stops at 38";
    double y, p, r;
    a.GetAngles(y, p, r);
    // The yaw goes on at 1 degree a tick after the bank has stopped at 38: 100 ticks make 100
    // degrees.
    EXPECT_NEAR(y, 100 * rate * 0.1, 1e-9);
    // Released: the bank levels off toward 0 and reaches it.
    for (int tick = 0; tick < 4000 && r != 0; ++tick) {
        a.Turn(0, 0, c, 3, 3);
        a.GetAngles(y, p, r);
    }
    EXPECT_EQ(r, 0.0);
}

TEST_F(AirplaneSteps, MoveRelativeGoesAlongTheAirplanesAxes)
{
    CAirplane a(&m_extents, &m_viewport);
    a.SetPosition(100, 100, 0, 1);
    a.SetAngles(90, 0, 0, 1);
    // The displacement goes through the axis matrix: dz is forward, which at
    // yaw 90 is west, and -dy is up.
    a.MoveRelative(0, 0, 10, 0, 1);
    double x, y, z;
    a.GetPosition(x, y, z);
    EXPECT_NEAR(x, 90.0, 1e-4);
    EXPECT_NEAR(y, 100.0, 1e-4);
    EXPECT_EQ(z, 0.0);
    // At pitch 0 the 10 forward lies wholly in the horizontal plane, so with the fourth argument 1
    // nothing of it is left and x stays at 90.
    a.MoveRelative(0, 0, 10, 1, 1);
    a.GetPosition(x, y, z);
    EXPECT_NEAR(x, 90.0, 1e-4) << "horizontal kept";
    // Up at height 0 over a scene whose lowest z is 0: no division by zero.
    a.MoveRelative(0, -5, 0, 1, 0);
    a.GetPosition(x, y, z);
    EXPECT_NEAR(z, 5.0, 1e-4);
}

TEST_F(AirplaneSteps, LoadAndSaveOfSectionFly)
{
    CAirplane a(&m_extents, &m_viewport);
    CMemoryIniFile ini;
    // The section has no AirplanePositionZ, and its yaw and camera angle lie out of range. Load
    // must apply the same limits as the setters: 370 becomes 10, and 200 becomes 270.
    ASSERT_TRUE(ini.Load(WriteIni(m_folder / "a.p3d",
                                  "[FLY]\nAirplanePositionX=10\nAirplanePositionY=20\nAirplaneYaw=370\n"
                                  "CameraV=200\nCameraH=15\nAirplaneSpeed=30\n")
                             .c_str()));
    EXPECT_TRUE(a.Load(nullptr, ini));
    double x, y, z;
    a.GetPosition(x, y, z);
    EXPECT_EQ(x, 500.0) << "a missing coordinate centres all three";
    EXPECT_EQ(z, 50.0);
    double yaw, p, r, v, h;
    a.GetAngles(yaw, p, r);
    EXPECT_EQ(yaw, 10.0);
    a.GetCamera().GetAngles(v, h);
    EXPECT_EQ(v, 270.0);
    EXPECT_EQ(h, 15.0);
    EXPECT_TRUE(a.IsMoving()) << "a stored speed starts the airplane";

    const auto out = m_folder / "out.p3d";
    // The writer starts from an empty file, so everything read back below was put there by Save.
    std::ofstream(out) << "";
    CIniFile writer;
    ASSERT_TRUE(writer.Open(out.string().c_str()));
    EXPECT_TRUE(a.Save(writer));
    CMemoryIniFile back;
    // The writer is still open here, so Save must have brought its values to disk by the time it
    // returns.
    ASSERT_TRUE(back.Load(out.string().c_str()));
    CString text;
    ASSERT_TRUE(back.ReadSection("FLY", "AirplaneYaw", text));
    EXPECT_STREQ(text, "10.000000");
    CAirplane b(&m_extents, &m_viewport);
    b.Load(nullptr, back);
    b.GetPosition(x, y, z);
    EXPECT_EQ(x, 500.0);
    b.GetCamera().GetAngles(v, h);
    EXPECT_EQ(v, 270.0);
    // A copy takes the navigation state; a self-copy changes nothing.
    CAirplane c(&m_extents, &m_viewport);
    c = b;
    // An assignment that cleared its target before copying would lose the state here.
    c = c;
    c.GetCamera().GetAngles(v, h);
    EXPECT_EQ(h, 15.0);
    EXPECT_EQ(c.GetSpeedValue(), 30.0);
}

// ---------------------------------------------------------------- settings

namespace {
// Builds a whole FLY section. The numbers are all 7.5, unlike the defaults checked below, so a
// value read from the file can be told from one left alone. The camera switch is a parameter
// because one key feeds two members.
std::string AllFlyKeys(const char* mode, int cameraRotate)
{
    std::string s = "[FLY]\nMode=" + std::string(mode) + "\nShowFlyParameters=1\n";
    for (const char* k : {"KeyboardCameraRotate", "KeyboardAirplaneRotate", "KeyboardTraslateUpDown",
                          "KeyboardTraslateLeftRight", "KeyboardTraslateForwardBackward", "KeyboardSpeedIncrease",
                          "KeyboardPitchIncrease", "KeyboardYawIncrease", "KeyboardRollIncrease",
                          "KeyboardRollLevelling", "KeyboardPitchLevelling", "JoystickSpeedIncrease",
                          "JoystickPitchIncrease", "JoystickYawIncrease", "JoystickRollIncrease",
                          "JoystickRollLevelling", "JoystickPitchLevelling"})
        s += std::string(k) + "=7.5\n";
    for (const char* k : {"KeyboardEnableFlyMode", "KeyboardEnableSpeed", "KeyboardEnableReset",
                          "KeyboardEnablePause", "KeyboardEnableDriving", "KeyboardEnableQuality",
                          "KeyboardEnableRoute", "KeyboardEnableFog", "KeyboardEnableSceneLight",
                          "KeyboardEnableAirplaneTraslate", "KeyboardEnableAirplaneRotate"})
        s += std::string(k) + "=0\n";
    s += "KeyboardEnableCameraRotate=" + std::to_string(cameraRotate) + "\n";
    return s;
}

bool g_keys[256];
// The range check comes first, so a key code outside the table reads as not pressed instead of
// reaching past the array.
bool InjectedKey(int vk) { return vk >= 0 && vk < 256 && g_keys[vk]; }
}  // namespace

class FlySettings : public viewer_test::GlTest {};

TEST_F(FlySettings, LoadModesAndMissingKeys)
{
    // The word is compared without regard to case but as a whole: "JOY" is not taken for JOYSTICK.
    // An unknown word leaves a new object at 0 and does not fail the load.
    struct Case {
        const char* mode;
        int expected;
    } cases[] = {{"JOYSTICK", 1}, {"joystick", 1}, {"Mouse", 2}, {"JOY", 0}, {"KEYBOARD", 0}};
    for (const Case& c : cases) {
        CFlySettings f;
        CMemoryIniFile ini;
        ASSERT_TRUE(ini.Load(WriteIni(m_folder / "f.p3d", AllFlyKeys(c.mode, 0)).c_str()));
        EXPECT_TRUE(f.Load(ini)) << c.mode;
        EXPECT_EQ(f.m_nMode, c.expected) << c.mode;
        EXPECT_EQ(f.m_dJoystickPitchLevelling, 7.5);
        EXPECT_EQ(f.m_bKeyboardEnableFog, 0);
        EXPECT_EQ(f.m_bKeyboardEnableCameraRotateV, 0);
        EXPECT_EQ(f.m_bKeyboardEnableCameraRotateH, 0);
    }
    // No FLY key: the values stay and the load answers FALSE.
    CFlySettings f;
    // 42 is neither the default, 10, nor in the file, so it shows that a failed load has not
    // touched the member and that SetDefaults later does.
    f.m_dKeyboardYawIncrease = 42;
    CMemoryIniFile empty;
    ASSERT_TRUE(empty.Load(WriteIni(m_folder / "e.p3d", "[PROJECT]\nZFactor=1\n").c_str()));
    EXPECT_FALSE(f.Load(empty));
    EXPECT_EQ(f.m_dKeyboardYawIncrease, 42.0);
    f.SetDefaults();
    EXPECT_EQ(f.m_dKeyboardYawIncrease, 10.0);
    EXPECT_EQ(f.m_dKeyboardRollIncrease, 0.2);
    EXPECT_EQ(f.m_dJoystickRollLevelling, 5.0);
}

TEST_F(FlySettings, TheHorizontalCameraSwitchIsSavedForBoth)
{
    CFlySettings f;
    // The control's camera switch property with the value 2: the horizontal one only.
    f.m_bKeyboardEnableCameraRotateV = 0;
    f.m_bKeyboardEnableCameraRotateH = 1;
    const auto out = m_folder / "s.p3d";
    std::ofstream(out) << "";
    CIniFile writer;
    ASSERT_TRUE(writer.Open(out.string().c_str()));
    EXPECT_TRUE(f.Save(writer));
    CMemoryIniFile back;
    ASSERT_TRUE(back.Load(out.string().c_str()));
    CString text;
    ASSERT_TRUE(back.ReadSection("FLY", "KeyboardEnableCameraRotate", text));
    // The file has one switch for both directions and it is on when only the horizontal one is.
    // The difference is lost on the way: loading gives 1 for both.
    EXPECT_STREQ(text, "1");
    EXPECT_FALSE(back.ReadSection("FLY", "InteractStatus", text));
    CFlySettings g;
    // Cleared first, so the 1 found after the load must come from the file.
    g.m_bKeyboardEnableCameraRotateV = 0;
    EXPECT_TRUE(g.Load(back));
    EXPECT_EQ(g.m_bKeyboardEnableCameraRotateV, 1);
    EXPECT_EQ(g.m_bKeyboardEnableCameraRotateH, 1);
    // A mode outside the three words is not written and fails the save.
    f.m_nMode = 5;
    CIniFile writer2;
    ASSERT_TRUE(writer2.Open(out.string().c_str()));
    EXPECT_FALSE(f.Save(writer2));
}

TEST_F(FlySettings, KeyStates)
{
    SetViewerKeyStateProvider(&InjectedKey);
    std::map<int, int> pressed{{VK_LEFT, 1}};
    g_keys[VK_CONTROL] = true;
    g_keys[VK_UP] = true;
    EXPECT_TRUE(IsFlyKeyDown(VK_CONTROL, {}, nullptr));
    EXPECT_TRUE(IsFlyKeyDown(VK_LEFT, pressed, nullptr)) << "from the map";
    // The provider reports Up as pressed, but without a viewer only the map counts, and Up is not
    // in it.
    EXPECT_FALSE(IsFlyKeyDown(VK_UP, pressed, nullptr)) << "no viewer in slot 0: the map alone";
    g_keys[VK_CONTROL] = false;
    EXPECT_FALSE(IsFlyKeyDown(VK_CONTROL, {{VK_CONTROL, 1}}, nullptr)) << "Control is read asynchronously only";
    // The key table and the provider are global and outlive the test, so both are put back for the
    // tests that follow.
    g_keys[VK_UP] = false;
    SetViewerKeyStateProvider(nullptr);
}

TEST_F(FlySettings, ProjectSectionRead)
{
    // A missing ViewMode or ZFactor fails the read, yet the other keys are still taken: the last
    // case fails and has ORTHO. The threshold is read under the key BuildingsLightThreshol, as the
    // fourth case shows, and goes back to 0.5 when that key is absent.
    struct Case {
        const char* text;
        bool ok;
        int viewMode;
        int autoCyclic;
        double threshold;
    } cases[] = {
        {"ZFactor=2.5\nViewMode=ortho\nKeyboardEnableViewMode=0\nKeyboardEnableZFactor=0\n", true, ORTHO, 0, 0.5},
        {"ZFactor=1\nViewMode=Fly\nKeyboardEnableViewMode=1\nKeyboardEnableZFactor=1\nAutoCyclicRoute=1\n", true,
         FLY, 1, 0.5},
        {"ZFactor=1\nViewMode=Other\nKeyboardEnableViewMode=1\nKeyboardEnableZFactor=1\n"
         "BuildingsLightThreshold=0.9\n", true, FLY, 0, 0.5},
        {"ZFactor=1\nKeyboardEnableViewMode=1\nKeyboardEnableZFactor=1\nBuildingsLightThreshol=0.9\n", false, FLY,
         0, 0.9},
        {"ViewMode=ORTHO\nKeyboardEnableViewMode=1\nKeyboardEnableZFactor=1\n", false, ORTHO, 0, 0.5},
    };
    // One object serves all cases, so each also shows what the read resets and what it keeps from
    // the project before.
    CProjectSettings s;
    for (const Case& c : cases) {
        s.m_bAutoCyclicRoute = 1;  // as a previous project left it
        CMemoryIniFile ini;
        // The FLY section is added to each text because a read without one fails whatever the
        // project section holds.
        ASSERT_TRUE(ini.Load(WriteIni(m_folder / "p.p3d", std::string("[PROJECT]\n") + c.text + AllFlyKeys("KEYBOARD", 1)).c_str()));
        EXPECT_EQ(bool(s.Read(ini, "data")), c.ok) << c.text;
        EXPECT_EQ(s.m_nViewMode, c.viewMode) << c.text;
        EXPECT_EQ(s.m_bAutoCyclicRoute, c.autoCyclic) << c.text;
        EXPECT_EQ(s.m_dBuildingsLightThreshold, c.threshold) << c.text;
    }
    EXPECT_EQ(s.m_dZFactor, 1.0) << "a missing ZFactor keeps the last value";
    // Moved off its default so that SetDefaults has something to undo; the view mode is still
    // ORTHO from the last case.
    s.m_dZFactor = 2.5;
    s.SetDefaults();
    EXPECT_EQ(s.m_dZFactor, 1.0);
    EXPECT_EQ(s.m_nViewMode, FLY);
    // A file without a FLY key fails the read.
    CMemoryIniFile noFly;
    // The project section is complete here, so only the lack of FLY can fail the read.
    ASSERT_TRUE(noFly.Load(WriteIni(m_folder / "n.p3d",
                                    "[PROJECT]\nZFactor=1\nViewMode=FLY\nKeyboardEnableViewMode=1\n"
                                    "KeyboardEnableZFactor=1\n").c_str()));
    EXPECT_FALSE(s.Read(noFly, "data"));
}

// ---------------------------------------------------------------- ortho camera

TEST_F(AirplaneSteps, OrthoCameraSetUpZoomAndTurns)
{
    // The longest side, 1, sets the picture on a square viewport: half of it each way gives -0.5
    // to 0.5, in y too, although the territory is only 0.5 deep. The eye stands at height 1, and
    // near and far lie 0.5 to either side of that distance.
    CSceneExtents unit;
    unit.SetExtents(0, 0, 0, 1, 0.5, 0.2);
    unit.Calculate();
    CViewRect viewport{0, 0, 100, 100};
    COrthoCamera cam(&unit, &viewport);
    double l, b, r, t;
    cam.GetFrustum(l, b, r, t);
    EXPECT_DOUBLE_EQ(l, -0.5);
    EXPECT_DOUBLE_EQ(t, 0.5);
    EXPECT_DOUBLE_EQ(cam.GetNear(), 0.5);
    EXPECT_DOUBLE_EQ(cam.GetFar(), 1.5);
    EXPECT_FLOAT_EQ(cam.GetPosition().z, 1.0f);
    double w[4];
    // Factor 2 halves the window to 0.5 across, and the pixel -1, -1 leaves its centre where it
    // was.
    cam.Zoom(2, -1, -1);
    cam.GetZoomWindow(w);
    EXPECT_DOUBLE_EQ(w[0], -0.25);
    EXPECT_DOUBLE_EQ(w[3], 0.25);
    cam.Zoom(1, 75, 50);  // recentred on the pixel, same size
    cam.GetZoomWindow(w);
    // Pixel 75 of 100 lies three quarters along the window from -0.25 to 0.25: -0.25 + 0.75 x 0.5
    // = 0.125.
    EXPECT_NEAR((w[0] + w[2]) / 2, 0.125, 1e-9);
    EXPECT_NEAR(w[2] - w[0], 0.5, 1e-9);
    // Tilt and side turn are cut off at 90 either way, while the heading wraps: 350 set here plus
    // the 20 added next is 370, which becomes 10.
    cam.Rotate(120, -100, 350, 1);
    cam.Rotate(0, 0, 20, 0);
    float tilt, side, heading;
    cam.GetAngles(tilt, side, heading);
    EXPECT_EQ(tilt, 90.0f);
    EXPECT_EQ(side, -90.0f);
    EXPECT_FLOAT_EQ(heading, 10.0f);
    cam.Rotate(0, 0, 20000, 0);
    cam.GetAngles(tilt, side, heading);
    // Wrapping would have given 210, so an unchanged 10 shows that the turn was dropped.
    EXPECT_FLOAT_EQ(heading, 10.0f) << "an absurd turn is ignored";
    cam.Apply();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    cam.SetPerspective(60);
    EXPECT_GT(cam.GetFieldOfView(), 0.0);
    // Perspective moves the near plane from 0.5 almost to the eye, and the eye itself comes down
    // from 1 to 0.875.
    EXPECT_NEAR(cam.GetNear(), 0.0005, 1e-12);
    EXPECT_FLOAT_EQ(cam.GetPosition().z, 0.875f);
}
