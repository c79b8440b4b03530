// Viewpoint files, fly routes (curve build, samplers, reversal), route
// playback with its percents and repetitions, and the animated flight from
// one view to another.
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../ViewerTestSupport.h"
#include "Clock.h"
#include "QzgeomCurve3d.h"
#include "scene/Airplane.h"
#include "scene/FlyRoute.h"
#include "scene/RouteExecutor.h"
#include "scene/ProjectSettings.h"
#include "TinMesh.h"

namespace {

// The tests only ever add to this value and nothing sets it back, so it keeps growing from one
// test to the next. A test may rely on the difference it adds, not on the absolute reading.
int64_t g_now = 1000000000;
int64_t InjectedNow() { return g_now; }

// Installs the injected clock for as long as the object lives and hands the timer a null source
// when it goes, so a test that fails halfway still gives the clock back.
struct ClockGuard {
    ClockGuard() { CPerformanceTimer::SetClockSource(&InjectedNow); }
    ~ClockGuard() { CPerformanceTimer::SetClockSource(nullptr); }
};

// A file that cannot be opened gives an empty string, so a later search for a line in it fails as
// an ordinary expectation.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The speed is in km/h: the playback tests pair 360 with 100 m/s.
struct P {
    double x, y, z, speed;
};

// Appends to whatever the route already holds and does not build the curve. Events and camera
// angles are set on the points between this call and CreateCurve. Executors and airplanes are
// filled the same way, since both are passed here as routes.
void Fill(CFlyRoute& route, std::initializer_list<P> points)
{
    for (const P& p : points) {
        CRoutePoint* r = route.AddPoint();
        r->x = p.x;
        r->y = p.y;
        r->z = p.z;
        r->speed = p.speed;
    }
}

// GoogleTest builds a new fixture for each test, so the clock guard goes in before the test body
// and comes out after it, with fresh extents each time.
class Routes : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A square 40 km wide with heights from 0 to 2000; the airplane positions used in these
        // tests lie inside it.
        m_extents.SetExtents(-20000, -20000, 0, 20000, 20000, 2000);
        m_extents.Calculate();
    }
    CSceneExtents m_extents;
    CViewRect m_viewport{0, 0, 64, 64};
    ClockGuard m_clock;
};

}  // namespace

// ---------------------------------------------------------------- viewpoints

TEST_F(Routes, ViewpointSaveWritesTheV3dBesideAndKeepsOtherContent)
{
    // The file exists beforehand with a section the viewpoint code does not own, so the save has
    // to merge its keys into it instead of writing the file anew.
    std::ofstream(PathOf("view.v3d")) << "[NOTES]\nAuthor=someone\n";
    CAirplane a(&m_extents, &m_viewport);
    a.SetPosition(1234.5, -77.25, 300, 1);
    a.SetAngles(45, -10, 5, 1);
    a.GetCamera().SetAngles(300, 20, 1);
    ASSERT_TRUE(a.ViewpointSave(PathOf("view.txt").c_str()));
    EXPECT_FALSE(std::filesystem::exists(PathOf("view.txt")));
    const std::string text = ReadText(PathOf("view.v3d"));
    EXPECT_NE(text.find("Author=someone"), std::string::npos);
    // Values are written with six decimals. 1234.5 and -77.25 are exact both in that form and in
    // binary, which is why the comparisons after reading back can demand equality. CameraV is the
    // first argument of the camera's SetAngles, CameraH the second.
    for (const char* line : {"AirplanePositionX=1234.500000", "AirplanePositionY=-77.250000",
                             "AirplanePositionZ=300.000000", "AirplaneYaw=45.000000", "AirplanePitch=-10.000000",
                             "AirplaneRoll=5.000000", "CameraH=20.000000", "CameraV=300.000000"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // Without an extension ReadViewpoint finds the .v3d; ViewpointLoad reads
    // the path as given and so fails.
    double x = -1, y = -1, z = -1, yaw = -1, pitch = -1, roll = -1, v = -1, h = -1;
    ASSERT_TRUE(CAirplane::ReadViewpoint(PathOf("view").c_str(), x, y, z, yaw, pitch, roll, v, h));
    EXPECT_DOUBLE_EQ(x, 1234.5);
    EXPECT_DOUBLE_EQ(y, -77.25);
    EXPECT_DOUBLE_EQ(yaw, 45);
    EXPECT_DOUBLE_EQ(v, 300);
    EXPECT_DOUBLE_EQ(h, 20);
    // A second airplane does the loading, so the values checked below can only have come from the
    // file.
    CAirplane b(&m_extents, &m_viewport);
    EXPECT_FALSE(b.ViewpointLoad(PathOf("view").c_str()));
    ASSERT_TRUE(b.ViewpointLoad(PathOf("view.v3d").c_str()));
    double bx, by, bz, byaw, bpitch, broll, bv, bh;
    b.GetPosition(bx, by, bz);
    b.GetAngles(byaw, bpitch, broll);
    b.GetCamera().GetAngles(bv, bh);
    EXPECT_DOUBLE_EQ(bx, 1234.5);
    EXPECT_DOUBLE_EQ(bz, 300);
    EXPECT_DOUBLE_EQ(bpitch, -10);
    EXPECT_DOUBLE_EQ(broll, 5);
    EXPECT_DOUBLE_EQ(bv, 300);

    // The cast gives both list elements the same type; a bare nullptr beside a string literal
    // would not let the compiler deduce the list.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(a.ViewpointSave(empty));
        EXPECT_FALSE(CAirplane::ReadViewpoint(empty, x, y, z, yaw, pitch, roll, v, h));
        EXPECT_FALSE(b.ViewpointLoad(empty));
    }
    EXPECT_FALSE(CAirplane::ReadViewpoint(PathOf("none.txt").c_str(), x, y, z, yaw, pitch, roll, v, h));
}

// A save killed at any moment leaves the old viewpoint or the new one, each
// whole (every value from the same save) and the file's other content kept:
// a child process saves again and again and is killed at fifty random points.
TEST_F(Routes, AViewpointSaveKilledAnywhereLeavesOneWholeViewpoint)
{
    const std::string path = PathOf("killed.v3d");
    std::ofstream(path) << "[NOTES]\nAuthor=someone\n";
    // A fixed seed repeats the same series of waits in every run with the same C library; where in
    // a save the kill lands still depends on scheduling.
    std::srand(135);
    int checked = 0;
    for (int round = 0; round < 50; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves its loop, so it cannot fall through into the parent's checks or
        // the test framework's teardown. Only the SIGKILL ends it.
        if (child == 0) {
            CAirplane a(&m_extents, &m_viewport);
            // Every saved value derives from k, so a mixture of two saves shows. Each round starts
            // at its own k, so a file left from an earlier round differs from what the new child
            // writes first: round 3 starts at 300001, which gives x = 1 and yaw = 1.
            for (int k = 1 + round * 100000;; ++k) {
                a.SetPosition(k % 15000, k % 15000, 100 + k % 1000, 1);
                a.SetAngles(k % 300, 0, 0, 1);
                a.GetCamera().SetAngles(k % 300, 0, 1);
                a.ViewpointSave(path.c_str());
            }
        }
        double x = -1, y = -1, z = -1, yaw = -1, pitch = -1, roll = -1, v = -1, h = -1;
        // The first child is killed only once its first save is whole (a
        // busy machine may take longer than the random wait to start it):
        // from then on every kill must leave a whole viewpoint.
        for (int waited = 0; round == 0 && waited < 20000 &&
                             !CAirplane::ReadViewpoint(path.c_str(), x, y, z, yaw, pitch, roll, v, h);
             ++waited)
            ::usleep(1000);
        ::usleep(static_cast<useconds_t>(2000 + std::rand() % 20000));
        ::kill(child, SIGKILL);
        // waitpid returns only once the child has ended, so no write of that child can still be
        // under way when the file is read, and no zombie is left behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        // A failed round is reported and the loop goes on, so one run shows every bad round. Such
        // a round is not counted in checked, so the final count of 50 fails as well.
        if (!CAirplane::ReadViewpoint(path.c_str(), x, y, z, yaw, pitch, roll, v, h)) {
            ADD_FAILURE() << "round " << round << ": no whole viewpoint after the kill";
            EXPECT_NE(ReadText(path).find("Author=someone"), std::string::npos) << round;
            continue;
        }
        ++checked;
        // This k is the saved k modulo 15000, not the counter itself. Since 15000 is a multiple of
        // 300, the yaw can still be derived from it: a counter of 47250 gives x = 2250, and both
        // 47250 and 2250 leave 150 modulo 300. Changing either modulus must keep that relation.
        const long k = std::lround(x);
        EXPECT_DOUBLE_EQ(y, x) << round;
        EXPECT_DOUBLE_EQ(yaw, static_cast<double>(k % 300)) << round;
        // The camera angle of the same save, as the camera keeps it.
        CAirplane same(&m_extents, &m_viewport);
        // The expected angle goes through a camera here too, so any change the camera makes to an
        // angle it is given affects both sides alike.
        same.GetCamera().SetAngles(k % 300, 0, 1);
        double sameV = 0, sameH = 0;
        same.GetCamera().GetAngles(sameV, sameH);
        EXPECT_DOUBLE_EQ(v, sameV) << round;
        EXPECT_NE(ReadText(path).find("Author=someone"), std::string::npos) << round;
    }
    EXPECT_EQ(checked, 50);
    // No scratch file is left beside it.
    int files = 0;
    // With position 0, rfind can match only at the start of the name, so this counts names
    // beginning with "killed". The count is taken once after all fifty kills, so leftovers must
    // not pile up from round to round.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        files += e.path().filename().string().rfind("killed", 0) == 0;
    EXPECT_LE(files, 1 + 1) << "at most the file and one scratch copy of a killed save";
}

TEST_F(Routes, ViewpointLoadReadsAnyCaseClampsAndAppliesWhatItFinds)
{
    CAirplane a(&m_extents, &m_viewport);
    // Speed and camera get values of their own before the load, to tell what the file replaces
    // from what it leaves alone.
    a.SetSpeed(77, 1);
    a.GetCamera().SetAngles(330, 40, 1);
    // Lower-case keys, a pitch beyond the limit and no camera angles.
    std::ofstream(PathOf("lower.v3d")) << "[fly]\nairplanepositionx=10\nairplanepositiony=20\n"
                                          "airplanepositionz=30\nairplaneyaw=370\nairplanepitch=120\n"
                                          "airplaneroll=3\n";
    // The load answers TRUE although both camera keys are missing: only the airplane's keys decide
    // the result.
    ASSERT_TRUE(a.ViewpointLoad(PathOf("lower.v3d").c_str()));
    double x, y, z, yaw, pitch, roll, v, h;
    a.GetPosition(x, y, z);
    a.GetAngles(yaw, pitch, roll);
    a.GetCamera().GetAngles(v, h);
    EXPECT_DOUBLE_EQ(x, 10);
    EXPECT_DOUBLE_EQ(y, 20);
    EXPECT_DOUBLE_EQ(z, 30);
    // Yaw wraps, 370 - 360 = 10, while pitch is clamped, 120 to 90.
    EXPECT_DOUBLE_EQ(yaw, 10);
    EXPECT_DOUBLE_EQ(pitch, 90);
    EXPECT_DOUBLE_EQ(roll, 3);
    // Missing camera keys put both angles at 0; they do not keep the 330 and 40 set above.
    EXPECT_DOUBLE_EQ(v, 0);  // level
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(a.GetSpeed(), 77);  // the file has no speed

    // A missing airplane key answers FALSE, yet what is there is applied; the
    // missing coordinate stays as it was.
    std::ofstream(PathOf("part.v3d")) << "[FLY]\nAirplanePositionX=-5\nAirplaneYaw=90\nCameraV=280\n";
    EXPECT_FALSE(a.ViewpointLoad(PathOf("part.v3d").c_str()));
    a.GetPosition(x, y, z);
    a.GetAngles(yaw, pitch, roll);
    a.GetCamera().GetAngles(v, h);
    EXPECT_DOUBLE_EQ(x, -5);
    // The 20 comes from the previous load of lower.v3d on the same airplane.
    EXPECT_DOUBLE_EQ(y, 20);
    EXPECT_DOUBLE_EQ(yaw, 90);
    // A missing angle is treated differently from a missing coordinate: it becomes 0, although the
    // previous load had left the pitch at 90.
    EXPECT_DOUBLE_EQ(pitch, 0);
    EXPECT_DOUBLE_EQ(v, 280);

    // ReadViewpoint: a missing key leaves the caller's value and answers FALSE.
    double rx = 1, ry = 2, rz = 3, ryaw = 4, rpitch = 5, rroll = 6, rv = 7, rh = 8;
    // The variables start with eight different numbers, so a value left untouched can be told from
    // one read or one put in the wrong place.
    EXPECT_FALSE(CAirplane::ReadViewpoint(PathOf("part.v3d").c_str(), rx, ry, rz, ryaw, rpitch, rroll, rv, rh));
    EXPECT_DOUBLE_EQ(rx, -5);
    EXPECT_DOUBLE_EQ(ry, 2);
    EXPECT_DOUBLE_EQ(rv, 280);
    EXPECT_DOUBLE_EQ(rh, 8);
}

// ---------------------------------------------------------------- helpers

TEST(RouteAngles, HeadingsWrapAndShortestTurns)
{
    // Yaw 0 points along +y and grows counter-clockwise seen from above, so -x is 90 and +x is
    // 270. A zero vector has no direction and answers 0.
    struct H {
        double dx, dy, yaw;
    } headings[] = {{0, 1, 0}, {1, 0, 270}, {0, -1, 180}, {-1, 0, 90}, {-1, -1, 135}, {1, 1, 315}, {0, 0, 0}};
    for (const H& c : headings) EXPECT_NEAR(HeadingOf(c.dx, c.dy), c.yaw, 1e-12) << c.dx << " " << c.dy;

    // Both ends of the range stay as they are: 360 is not turned into 0. 9999 is folded, 9999 - 27
    // * 360 = 279, but at 10000 and -10000 the answer is 0 instead of the folded 280 and 80. NaN
    // also gives 0.
    struct W {
        double in, out;
    } wraps[] = {{-30, 330}, {725, 5}, {360, 360}, {0, 0}, {10000, 0}, {-10000, 0}, {9999, 279}};
    for (const W& c : wraps) EXPECT_NEAR(Wrap360(c.in), c.out, 1e-9) << c.in;
    EXPECT_EQ(Wrap360(NAN), 0.0);

    // The turn goes the short way and the result is not wrapped. From 350 to 10 is +20, so halfway
    // is 360; from 10 to 350 is -20, so halfway is 0. With exactly 180 between them, 270 to 90
    // passes through 180.
    struct L {
        double a, b, t, out;
    } lerps[] = {{350, 10, 0.5, 360}, {10, 350, 0.5, 0}, {0, 90, 0.5, 45}, {-90, 0, 0.25, -67.5}, {0, -20, 1, -20},
                 {0, 20, 1, 20}, {270, 90, 0.5, 180}};
    for (const L& c : lerps) EXPECT_NEAR(AngleLerp(c.a, c.b, c.t), c.out, 1e-9) << c.a << " " << c.b;

    EXPECT_NEAR(kKnotsToKmh, 1.8409919410, 1e-9);
    EXPECT_NEAR(100 * kFeetToMetres, 30.47999902464003, 1e-12);
}

// ---------------------------------------------------------------- routes

TEST_F(Routes, TwoPointsBecomeThreeAndAStandingStartSetsOff)
{
    CFlyRoute route;
    Fill(route, {{0, 0, 100, 0}, {1000, 0, 300, 200}});
    route.GetPoint(0)->events.AddCommand("FogDensity 0.2");
    route.GetPoint(0)->cameraV = 10;
    route.GetPoint(1)->cameraV = 30;
    // With only two points CreateCurve inserts a third halfway and averages the fields: x (0 +
    // 1000) / 2, z (100 + 300) / 2, speed (0 + 200) / 2, cameraV (10 + 30) / 2. Commands are not
    // copied to it.
    ASSERT_TRUE(route.CreateCurve());
    ASSERT_EQ(route.GetPointCount(), 3);
    const CRoutePoint& mid = *route.GetPoint(1);
    EXPECT_DOUBLE_EQ(mid.x, 500);
    EXPECT_DOUBLE_EQ(mid.z, 200);
    EXPECT_DOUBLE_EQ(mid.speed, 100);
    EXPECT_DOUBLE_EQ(mid.cameraV, 20);
    EXPECT_EQ(mid.events.GetCommandCount(), 0);
    EXPECT_EQ(route.GetPoint(0)->events.GetCommandCount(), 1);
    // Two equal halves of about 509.9 each, 1019.8 in all, so climbing counts towards the length.
    EXPECT_NEAR(route.GetLength(), 2 * std::sqrt(500.0 * 500 + 100 * 100), 1e-9);

    double speed = -1;
    ASSERT_TRUE(route.GetSpeedAt(0, speed));
    EXPECT_DOUBLE_EQ(speed, 100);  // first speed 0: sets off at 100
    ASSERT_TRUE(route.GetSpeedAt(route.GetLength() / 4, speed));
    // A quarter of the length is halfway between the first point and the inserted one, so the
    // speed is (0 + 100) / 2. The stored 0 still takes part in the interpolation; the 100 is the
    // answer for the very start only.
    EXPECT_NEAR(speed, 50, 1e-9);
    ASSERT_TRUE(route.GetSpeedAt(1e9, speed));
    EXPECT_DOUBLE_EQ(speed, 200);
    double x, y, z;
    // Distances outside the route are held to its ends: -5 gives the first point and 1e9 the last.
    ASSERT_TRUE(route.GetPositionAt(-5, x, y, z));
    EXPECT_DOUBLE_EQ(x, 0);
    ASSERT_TRUE(route.GetPositionAt(1e9, x, y, z));
    EXPECT_DOUBLE_EQ(x, 1000);
    EXPECT_DOUBLE_EQ(z, 300);
    // The middle of a straight route lies on the line.
    ASSERT_TRUE(route.GetPositionAt(route.GetLength() / 4, x, y, z));
    EXPECT_NEAR(x, 250, 1e-6);
    EXPECT_NEAR(z, 150, 1e-6);
    double v, h;
    ASSERT_TRUE(route.GetCameraAnglesAt(route.GetLength() / 4, v, h));
    EXPECT_NEAR(v, 15, 1e-9);
}

// A CreateCurve that fails also drops the points, so the route is empty afterwards and RouteUnload
// has nothing to unload and answers FALSE.
TEST_F(Routes, TooShortOrCoincidentRoutesAreUnloaded)
{
    CFlyRoute empty;
    EXPECT_FALSE(empty.CreateCurve());
    EXPECT_FALSE(empty.RouteUnload());
    // The angles start at 5 to show that GetAttitudeAt writes a zero yaw even when it fails.
    double s, x, y, z, yaw = 5, pitch = 5, roll = 5;
    EXPECT_FALSE(empty.GetSpeedAt(0, s));
    EXPECT_FALSE(empty.GetPositionAt(0, x, y, z));
    EXPECT_FALSE(empty.GetAttitudeAt(0, 0.1, yaw, pitch, roll));
    EXPECT_EQ(yaw, 0.0);

    CFlyRoute one;
    Fill(one, {{5, 5, 5, 100}});
    EXPECT_FALSE(one.CreateCurve());
    EXPECT_EQ(one.GetPointCount(), 0);

    CFlyRoute same;
    // Three points at one place give a route without length, which is refused like a single point.
    Fill(same, {{5, 5, 5, 100}, {5, 5, 5, 100}, {5, 5, 5, 100}});
    EXPECT_FALSE(same.CreateCurve());
    EXPECT_EQ(same.GetPointCount(), 0);
    EXPECT_FALSE(same.RouteUnload());
}

TEST_F(Routes, RepeatedPointsMergeAndSamplesStayFinite)
{
    CFlyRoute route;
    route.m_nPitchMode = PITCH_CALCULATE;
    route.m_nRollMode = ROLL_READ_FROM_ATTRIBUTE;
    // The second and third points coincide, so five points become four. The kept point has its own
    // speed, 150 and not 300, and takes over the command attached to the dropped one.
    Fill(route, {{0, 0, 100, 100}, {500, 0, 100, 150}, {500, 0, 100, 300}, {500, 500, 150, 200}, {0, 600, 100, 90}});
    route.GetPoint(2)->events.AddCommand("StopSound");
    ASSERT_TRUE(route.CreateCurve());
    ASSERT_EQ(route.GetPointCount(), 4);
    EXPECT_DOUBLE_EQ(route.GetPoint(1)->speed, 150);  // the first of the pair is kept
    EXPECT_EQ(route.GetPoint(1)->events.GetCommandCount(), 1);
    for (int k = 1; k < route.GetPointCount(); ++k)
        EXPECT_GT(route.GetPoint(k)->distance, route.GetPoint(k - 1)->distance);
    const double length = route.GetLength();
    for (int i = 0; i <= 200; ++i) {
        const double d = length * i / 200;
        // Everything starts as NaN, so an output that a sampler forgets to write fails the finite
        // check just like a bad result. The 201 samples include both ends of the route.
        double s = NAN, x = NAN, y = NAN, z = NAN, yaw = NAN, pitch = NAN, roll = NAN, v = NAN, h = NAN;
        ASSERT_TRUE(route.GetSpeedAt(d, s)) << d;
        ASSERT_TRUE(route.GetPositionAt(d, x, y, z)) << d;
        ASSERT_TRUE(route.GetAttitudeAt(d, 0.05, yaw, pitch, roll)) << d;
        ASSERT_TRUE(route.GetCameraAnglesAt(d, v, h)) << d;
        for (double value : {s, x, y, z, yaw, pitch, roll, v, h}) ASSERT_TRUE(std::isfinite(value)) << d;
    }
}

TEST_F(Routes, HeadingsOfStraightRoutes)
{
    struct C {
        double dx, dy, yaw;
    } cases[] = {{1000, 0, 270}, {0, -1000, 180}, {-1000, -1000, 135}, {0, 1000, 0}};
    for (const C& c : cases) {
        CFlyRoute route;
        route.m_nPitchMode = PITCH_CALCULATE;
        route.m_nRollMode = ROLL_CALCULATE;
        Fill(route, {{0, 0, 100, 100}, {c.dx, c.dy, 100, 100}});
        ASSERT_TRUE(route.CreateCurve());
        // The first and last positions are included because the route has nothing before or beyond
        // them from which to take a direction.
        for (double f : {0.0, 0.3, 1.0}) {
            double yaw = -1, pitch = -1, roll = -1;
            ASSERT_TRUE(route.GetAttitudeAt(route.GetLength() * f, 0.1, yaw, pitch, roll));
            EXPECT_NEAR(yaw, c.yaw, 1e-6) << c.dx << " " << c.dy << " at " << f;
            EXPECT_NEAR(pitch, 0, 1e-6);
        }
    }
    // A climb of 45 degrees.
    CFlyRoute climb;
    climb.m_nPitchMode = PITCH_CALCULATE;
    // Equal steps of 100 along y and in height make the 45 degrees.
    Fill(climb, {{0, 0, 0, 100}, {0, 100, 100, 100}});
    ASSERT_TRUE(climb.CreateCurve());
    double yaw, pitch, roll;
    ASSERT_TRUE(climb.GetAttitudeAt(climb.GetLength() / 3, 0.1, yaw, pitch, roll));
    EXPECT_NEAR(pitch, 45, 1e-6);
}

TEST_F(Routes, ReverseTwiceRestoresOrderAndDistances)
{
    CFlyRoute route;
    Fill(route, {{0, 0, 100, 10}, {300, 0, 120, 20}, {300, 900, 100, 30}, {-400, 1000, 80, 40}});
    route.GetPoint(3)->events.AddCommand("FogDensity 0.4");
    ASSERT_TRUE(route.CreateCurve());
    // Copies are needed because Reverse changes the order and the distances in the route itself.
    std::vector<double> distances, speeds;
    for (int k = 0; k < route.GetPointCount(); ++k) {
        distances.push_back(route.GetPoint(k)->distance);
        speeds.push_back(route.GetPoint(k)->speed);
    }
    const double length = route.GetLength();
    route.Reverse();
    ASSERT_EQ(route.GetPointCount(), 4);
    // The old last point comes first and brings its own speed and commands along.
    EXPECT_DOUBLE_EQ(route.GetPoint(0)->x, -400);
    EXPECT_DOUBLE_EQ(route.GetPoint(0)->speed, 40);
    EXPECT_EQ(route.GetPoint(0)->events.GetCommandCount(), 1);
    EXPECT_DOUBLE_EQ(route.GetPoint(0)->distance, 0);
    // The new second point is the old third one, and its distance is now measured from the other
    // end.
    EXPECT_NEAR(route.GetPoint(1)->distance, length - distances[2], 1e-9);
    EXPECT_NEAR(route.GetLength(), length, 1e-9);
    double x, y, z;
    ASSERT_TRUE(route.GetPositionAt(length * 0.999, x, y, z));
    EXPECT_NEAR(x, 0, 5);
    route.Reverse();
    for (int k = 0; k < route.GetPointCount(); ++k) {
        EXPECT_NEAR(route.GetPoint(k)->distance, distances[size_t(k)], 1e-9) << k;
        EXPECT_DOUBLE_EQ(route.GetPoint(k)->speed, speeds[size_t(k)]) << k;
    }
    EXPECT_EQ(route.GetPoint(3)->events.GetCommandCount(), 1);
    EXPECT_EQ(route.GetPoint(0)->events.GetCommandCount(), 0);
}

TEST_F(Routes, ThinningEndsWhenTheRouteHasMorePointsThanSamples)
{
    // 150 points over about 75 m: 100 samples, which can never number more
    // than the route's points, so the tolerance loop must stop on its own.
    CTinMesh terrain;
    CFlyRoute route;
    for (int i = 0; i < 150; ++i) {
        CRoutePoint* p = route.AddPoint();
        p->x = 0.5 * i;
        p->y = (i % 2) * 0.05;
        p->z = 100 + (i % 3) * 0.2;
        p->speed = 100;
    }
    // The route only gets a pointer. The mesh is declared before both routes, so it outlives them.
    route.m_pTerrain = &terrain;
    EXPECT_TRUE(route.CreateCurve());
    EXPECT_GT(route.GetCurvePointCount(), 2);
    EXPECT_LE(route.GetCurvePointCount(), 101);
    // Thinning drops samples, so the route must take its length from the curve that remains.
    EXPECT_NEAR(route.GetLength(), route.GetCurve()->GetLength(), 1e-9);
    EXPECT_EQ(route.GetPoint(0)->distance, 0.0);

    // An ordinary route keeps more samples than it has points.
    CFlyRoute wavy;
    Fill(wavy, {{0, 0, 100, 100}, {400, 0, 180, 100}, {800, 0, 90, 100}, {1200, 0, 150, 100}});
    wavy.m_pTerrain = &terrain;
    ASSERT_TRUE(wavy.CreateCurve());
    EXPECT_GT(wavy.GetCurvePointCount(), 4);
    double x, y, z;
    ASSERT_TRUE(wavy.GetPositionAt(wavy.GetLength(), x, y, z));
    EXPECT_NEAR(x, 1200, 1e-6);
    EXPECT_NEAR(z, 150, 1e-6);
}

// ---------------------------------------------------------------- playback

TEST_F(Routes, RouteModeAndPercentJumps)
{
    // Without a curve the executor refuses to play, to advance and to jump, and the mode stays 0.
    CRouteExecutor e;
    EXPECT_FALSE(e.SetRouteMode(1));
    EXPECT_EQ(e.GetRouteMode(), 0);
    EXPECT_FALSE(e.Advance(0.1));
    EXPECT_FALSE(e.SetRoutePercent(0.5));

    Fill(e, {{0, 0, 100, 360}, {1000, 0, 100, 360}});
    ASSERT_TRUE(e.CreateCurve());
    EXPECT_FALSE(e.SetRoutePercent(0.5));  // not playing
    ASSERT_TRUE(e.SetRouteMode(1));
    // A jump beyond the route is held to its ends: 1.5 becomes 1 and -2 becomes 0.
    ASSERT_TRUE(e.SetRoutePercent(1.5));
    EXPECT_DOUBLE_EQ(e.GetRoutePosition(), 1000);
    double percent = -1;
    ASSERT_TRUE(e.GetRoutePercentChanged(percent));
    EXPECT_DOUBLE_EQ(percent, 1.0);
    // Reading the percent uses up the change, so a second call with no movement in between answers
    // FALSE.
    EXPECT_FALSE(e.GetRoutePercentChanged(percent));
    EXPECT_FALSE(e.Advance(0.1));  // at the end, no repetition
    ASSERT_TRUE(e.SetRoutePercent(-2));
    EXPECT_DOUBLE_EQ(e.GetRoutePosition(), 0);
}

TEST_F(Routes, PercentsComeAboutEveryHundredthAndAfterAJump)
{
    CRouteExecutor e;
    Fill(e, {{0, 0, 100, 360}, {2000, 0, 100, 360}});
    ASSERT_TRUE(e.CreateCurve());
    ASSERT_TRUE(e.SetRouteMode(1));
    std::vector<double> reports;
    double percent;
    // 100 m/s at 0.01 s: 1 m, a twentieth of a hundredth, per frame.
    for (int k = 0; k < 1000 && e.Advance(0.01); ++k)
        if (e.GetRoutePercentChanged(percent)) reports.push_back(percent);
    ASSERT_GE(reports.size(), 10u);
    // One frame is 1 m of 2000, or 0.0005, and a report falls due every 0.01, or 20 frames. The
    // upper limit of 0.001 lets it come at most two frames after its hundredth is passed; the
    // first comes right after the start.
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_GT(reports[i], 0.01 * double(i)) << i;
        EXPECT_LT(reports[i], 0.01 * double(i) + 0.001) << i;
    }
    ASSERT_TRUE(e.SetRoutePercent(0.5));
    ASSERT_TRUE(e.GetRoutePercentChanged(percent));
    EXPECT_DOUBLE_EQ(percent, 0.5);
    for (int k = 0; k < 1000 && e.Advance(0.01); ++k)
        if (e.GetRoutePercentChanged(percent)) break;
    EXPECT_GT(percent, 0.5);
    // After the jump itself is reported, the next report follows within a few frames, not a whole
    // hundredth later at 0.51.
    EXPECT_LT(percent, 0.502);
}

// Runs the executor to the end of one pass; the number of frames.
int RunPass(CRouteExecutor& e, double dt)
{
    int frames = 0;
    // Stops as soon as the position reaches the length, before the Advance that would start the
    // next pass, so callers make that call themselves. A refused Advance or more than 100000
    // frames answers -1, which the callers' check for a positive count catches.
    while (e.GetRoutePosition() < e.GetLength()) {
        if (!e.Advance(dt) || ++frames > 100000) return -1;
    }
    return frames;
}

TEST_F(Routes, RepetitionsRestartOrFlyBack)
{
    CRouteExecutor once;
    Fill(once, {{0, 0, 100, 360}, {100, 0, 100, 360}});
    ASSERT_TRUE(once.CreateCurve());
    once.SetRepetitionMode(1);
    ASSERT_TRUE(once.SetRouteMode(1));
    ASSERT_GT(RunPass(once, 0.1), 0);
    ASSERT_TRUE(once.Advance(0.1));
    // Mode 1 goes back to position 0 with the points in the same order, and the return is reported
    // as a changed percent.
    EXPECT_DOUBLE_EQ(once.GetRoutePosition(), 0);
    double percent;
    EXPECT_TRUE(once.GetRoutePercentChanged(percent));
    EXPECT_DOUBLE_EQ(once.GetPoint(0)->x, 0);

    CRouteExecutor back;
    Fill(back, {{0, 0, 100, 360}, {300, 50, 100, 360}, {600, 0, 100, 720}});
    ASSERT_TRUE(back.CreateCurve());
    back.SetRepetitionMode(2);
    ASSERT_TRUE(back.SetRouteMode(1));
    // Mode 2 reverses the points themselves at the end of each pass, so the first point's x
    // alternates 600, 0, 600 while the position always counts up from 0.
    for (double firstX : {600.0, 0.0, 600.0}) {
        ASSERT_GT(RunPass(back, 0.1), 0);
        ASSERT_TRUE(back.Advance(0.1));
        EXPECT_DOUBLE_EQ(back.GetRoutePosition(), 0);
        EXPECT_DOUBLE_EQ(back.GetPoint(0)->x, firstX);
        double x, y, z;
        ASSERT_TRUE(back.GetPositionAt(back.GetLength() * 0.25, x, y, z));
        // A quarter along is near 600 - 150 = 450 on the way back and near 150 on the way out. The
        // tolerance allows for the bend in the route.
        EXPECT_NEAR(x, firstX == 600 ? 450 : 150, 10);
    }
    // A mode of 7 acts like no repetition: the pass ends, Advance refuses and the last time step
    // is 0.
    back.SetRepetitionMode(7);
    ASSERT_GT(RunPass(back, 0.1), 0);
    EXPECT_FALSE(back.Advance(0.1));
    EXPECT_DOUBLE_EQ(back.GetLastTimeStep(), 0);
}

// ---------------------------------------------------------------- animation

TEST_F(Routes, AnimationBetweenViewpointsTenKilometresApart)
{
    const double g = 720;
    for (int lookDown : {0, 1}) {
        CFlyRoute route;
        ASSERT_TRUE(route.CreateAnimation(0, 0, 300, 10, 5, 2, 350, 30, 10000, 0, 200, 200, -20, 8, 300, 90, g, 1000,
                                          lookDown, 0, 1, nullptr));
        ASSERT_EQ(route.GetPointCount(), 4);
        // The flight starts at a quarter of the given speed, cruises at full speed between the
        // middle points and arrives at an eighth: 180, 720, 720, 90.
        const double speeds[] = {g / 4, g, g, g / 8};
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(route.GetPoint(k)->speed, speeds[k]) << k;
        // The middle points lie at one fifth and four fifths of the 10000 between the two views.
        EXPECT_DOUBLE_EQ(route.GetPoint(1)->x, 2000);
        EXPECT_DOUBLE_EQ(route.GetPoint(2)->x, 8000);
        EXPECT_GE(route.GetPoint(1)->z, 1000);
        EXPECT_GE(route.GetPoint(2)->z, 1000);
        EXPECT_DOUBLE_EQ(route.GetPoint(1)->yaw, 270);
        const double d1 = route.GetPoint(1)->distance, d2 = route.GetPoint(2)->distance;
        for (int i = 0; i <= 10; ++i) {
            double v, h;
            ASSERT_TRUE(route.GetCameraAnglesAt(d1 + (d2 - d1) * i / 10, v, h));
            // The first segment may end on 360, which is 0.
            EXPECT_NEAR(std::fmod(Wrap360(v), 360.0), lookDown ? 270 : 0, 1e-9) << i;
        }
        // The middle points are flown level along the spline.
        double yaw, pitch, roll;
        ASSERT_TRUE(route.GetAttitudeAt((d1 + d2) / 2, 0.05, yaw, pitch, roll));
        EXPECT_NEAR(yaw, 270, 0.5);
        EXPECT_DOUBLE_EQ(pitch, 0);
    }
}

TEST_F(Routes, TheAirplaneFliesTheAnimationIntoTheTargetAttitude)
{
    CAirplane a(&m_extents, &m_viewport);
    a.SetPosition(-3000, 1000, 400, 1);
    a.SetAngles(20, 0, 0, 1);
    a.GetCamera().SetAngles(340, 0, 1);
    ASSERT_TRUE(a.CreateAnimation(-3000, 1000, 400, 20, 0, 0, 340, 0, 5000, -4000, 250, 135, -15, 4, 290, 30, 3600,
                                  800, 1, 0, 1, nullptr));
    ASSERT_TRUE(a.SetRouteMode(1));
    a.SetSpeed(10, 1);
    a.SetMoving(1);
    int frames = 0;
    bool lookedDown = false;
    // The airplane itself sets the route mode back to 0 on arrival. The frame limit turns a flight
    // that never arrives into a failed check instead of an endless loop.
    while (a.GetRouteMode() != 0 && frames < 20000) {
        // Step is given no time of its own, so the injected clock must move before each call.
        g_now += 50000000;
        a.Step(nullptr, -90);
        ++frames;
        double v, h;
        a.GetCamera().GetAngles(v, h);
        const double along = a.GetRoutePosition();
        // The downward view is required only between the two middle points, since the camera turns
        // from its starting angle before them and to its final angle after them.
        if (along > a.GetPoint(1)->distance && along < a.GetPoint(2)->distance) {
            if (std::fabs(v - 270) < 1e-6) lookedDown = true;
        }
    }
    ASSERT_EQ(a.GetRouteMode(), 0) << frames;
    EXPECT_GT(frames, 50);
    EXPECT_FALSE(a.IsMoving());
    EXPECT_GE(a.GetPoint(1)->z, 800);
    EXPECT_GE(a.GetPoint(2)->z, 800);
    EXPECT_TRUE(lookedDown);
    double x, y, z, yaw, pitch, roll, v, h;
    a.GetPosition(x, y, z);
    a.GetAngles(yaw, pitch, roll);
    a.GetCamera().GetAngles(v, h);
    // The tolerances are tight because the flight must end in exactly the target view passed to
    // CreateAnimation, not merely close to it.
    EXPECT_NEAR(x, 5000, 1e-6);
    EXPECT_NEAR(y, -4000, 1e-6);
    EXPECT_NEAR(z, 250, 1e-6);
    EXPECT_NEAR(yaw, 135, 1e-6);
    EXPECT_NEAR(pitch, -15, 1e-6);
    EXPECT_NEAR(roll, 4, 1e-6);
    EXPECT_NEAR(v, 290, 1e-6);
    EXPECT_NEAR(h, 30, 1e-6);
}

TEST_F(Routes, APointSpeedOfZeroStopsTheAirplaneThere)
{
    CAirplane a(&m_extents, &m_viewport);
    Fill(a, {{0, 0, 100, 360}, {500, 0, 100, 0}, {1000, 0, 100, 360}});
    ASSERT_TRUE(a.CreateCurve());
    ASSERT_TRUE(a.SetRouteMode(1));
    // With 1000 of length, the jump puts the airplane exactly on the middle point, whose speed is
    // 0. Unlike a first point with speed 0, this one gives no push to set off again.
    ASSERT_TRUE(a.SetRoutePercent(0.5));
    a.SetSpeed(50, 1);
    a.SetMoving(1);
    for (int k = 0; k < 10; ++k) {
        g_now += 50000000;
        a.Step(nullptr, -90);
    }
    double x, y, z;
    a.GetPosition(x, y, z);
    EXPECT_NEAR(x, 500, 1e-9);
    EXPECT_FALSE(a.IsMoving());
    EXPECT_EQ(a.GetRouteMode(), 1);  // still active, waiting
    EXPECT_DOUBLE_EQ(a.GetRoutePosition(), 500);
}

// Assignment carries over mode, repetition, speed factor, position and percent, but b keeps its
// own empty route. It can therefore report position 250 while it has no points.
TEST_F(Routes, CopyingAnAirplaneCopiesThePlaybackStateNotThePoints)
{
    CAirplane a(&m_extents, &m_viewport), b(&m_extents, &m_viewport);
    Fill(a, {{0, 0, 100, 360}, {1000, 0, 100, 360}});
    ASSERT_TRUE(a.CreateCurve());
    a.SetRepetitionMode(2);
    a.SetSpeedFactor(3);
    ASSERT_TRUE(a.SetRouteMode(1));
    ASSERT_TRUE(a.SetRoutePercent(0.25));
    b = a;
    EXPECT_EQ(b.GetRouteMode(), 1);
    EXPECT_EQ(b.GetRepetitionMode(), 2);
    EXPECT_DOUBLE_EQ(b.GetSpeedFactor(), 3);
    EXPECT_DOUBLE_EQ(b.GetRoutePosition(), 250);
    EXPECT_DOUBLE_EQ(b.GetRoutePercent(), 0.25);
    EXPECT_EQ(b.GetPointCount(), 0);
}

TEST_F(Routes, TheStepRunsRouteEventsIntoTheProjectsEnvironment)
{
    CAirplane a(&m_extents, &m_viewport);
    Fill(a, {{0, 0, 100, 360}, {1000, 0, 100, 360}, {2000, 0, 100, 360}});
    a.GetPoint(1)->events.AddCommand("SceneLight 0.2");
    a.GetPoint(2)->events.AddCommand("SceneLight 0.6");
    ASSERT_TRUE(a.CreateCurve());
    CRouteEvents active;
    a.SetActiveEvents(&active);
    ASSERT_TRUE(a.SetRouteMode(1));
    ASSERT_TRUE(a.SetRoutePercent(0.75));
    a.SetSpeed(50, 1);
    a.SetMoving(1);
    CProjectSettings settings;
    g_now += 50000000;
    a.Step(&settings, -90);
    // At 0.75 the position is 1500, halfway between the two commands, so the light is (0.2 + 0.6)
    // / 2. The tolerance is far smaller than one step's change, so the value belongs to the
    // position before this step's move, although the position has advanced by the time Step
    // returns.
    EXPECT_NEAR(settings.m_EnvironmentSettings.m_dSceneLight, 0.4, 1e-9);
    EXPECT_GT(a.GetRoutePosition(), 1500);
}
