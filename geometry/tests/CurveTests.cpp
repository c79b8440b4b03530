/*
 * Tests the curve classes declared in Qzgeom.h from the caller's side: plane curves sampled into
 * buffers, space curves queried by distance, the curve settings, and the symbols the shared
 * library exports. The plane tests mostly build points, construct a CQzgeomCurve2d, and send a
 * kind through one helper into a buffer pre-filled with a marker, so that a refused call can be
 * shown to have written nothing. A space curve must have its spline built before positions can be
 * asked for. Comparisons are exact where two routes should run the same arithmetic and use a
 * tolerance elsewhere.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Qzgeom.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// x and y must have the same length; n() looks at x alone.
struct Points {
    std::vector<double> x, y;
    int n() const { return static_cast<int>(x.size()); }
};

// x rises by 11, 11, 8 and so on (0, 11, 22, 30, 41), so no two points coincide and the splines
// keyed by chord length accept the result.
Points Wiggle(int n)
{
    Points p;
    for (int i = 0; i < n; ++i) {
        p.x.push_back(i * 10.0 + (i % 3));
        p.y.push_back(std::sin(i * 0.9) * 7.0);
    }
    return p;
}

// A fresh output buffer filled with a marker, to see what was written.
struct Out {
    explicit Out(int n) : x(n, 12345.0), y(n, 12345.0) {}
    // A NaN also counts as written, since it compares unequal to the marker. One changed value in
    // either array is enough to return false.
    bool Untouched() const
    {
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != 12345.0 || y[i] != 12345.0) return false;
        return true;
    }
    // The marker itself is finite, so this does not prove that anything was written; the tests
    // pair it with the return value.
    bool AllFinite() const
    {
        for (size_t i = 0; i < x.size(); ++i)
            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
        return true;
    }
    std::vector<double> x, y;
};

// The order matters: Name() uses the value as an index into its table of strings.
enum class Kind { Bezier, Free, Clamped, Closed, TCB, BSpline };

// The sample count is the size of the buffer, so a test picks it by sizing Out. Attraction reaches
// only the Bezier and B-spline kinds, and order only the B-spline; the other kinds ignore both.
bool RunKind(CQzgeomCurve2d& c, Kind k, Out& o, int attraction = 0, int order = 3)
{
    const int n = static_cast<int>(o.x.size());
    switch (k) {
    case Kind::Bezier: return c.CreateBezier(n, o.x.data(), o.y.data(), attraction);
    case Kind::Free: return c.CreateSpline(Spline2dFree, n, o.x.data(), o.y.data());
    case Kind::Clamped: return c.CreateSpline(Spline2dClamped, n, o.x.data(), o.y.data());
    case Kind::Closed: return c.CreateSpline(Spline2dClosed, n, o.x.data(), o.y.data());
    // CreateCurveDispatchesOnTheKind puts these same three settings into its info object and
    // compares exactly, so the two places must change together.
    case Kind::TCB: return c.CreateTCBSpline(0.2f, 0.1f, -0.3f, n, o.x.data(), o.y.data());
    case Kind::BSpline: return c.CreateBSpline(order, n, o.x.data(), o.y.data(), attraction);
    }
    return false;
}

const char* Name(Kind k)
{
    static const char* names[] = {"Bezier", "Free", "Clamped", "Closed", "TCB", "BSpline"};
    return names[static_cast<int>(k)];
}

}  // namespace

TEST(PlaneCurve, KeyTimesAreNormalisedChordLength)
{
    // The chords are (3, 4), (0, 5) and (4, 3), each 5 long, so the keys fall at thirds of the
    // total 15.
    const double x[] = {0, 3, 3, 7}, y[] = {0, 4, 4 + 5, 9 + 3};
    const CQzgeomCurve2d c(4, x, y);
    const double* t = c.GetParams();
    EXPECT_EQ(t[0], 0);
    EXPECT_NEAR(t[1], 5.0 / 15, 1e-15);
    EXPECT_NEAR(t[2], 10.0 / 15, 1e-15);
    EXPECT_NEAR(t[3], 1, 1e-15);
}

TEST(PlaneCurve, EveryKindStartsAndEndsOnTheControlPoints)
{
    const Points p = Wiggle(9);
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    for (Kind k : {Kind::Bezier, Kind::Free, Kind::Clamped, Kind::TCB, Kind::BSpline}) {
        // Repeating control points pulls the curve towards them but must leave both ends in place.
        // For the spline kinds the second pass repeats the first, as they take no attraction.
        for (int attraction : {0, 2}) {
            Out o(40);
            ASSERT_TRUE(RunKind(c, k, o, attraction)) << Name(k);
            EXPECT_TRUE(o.AllFinite());
            EXPECT_NEAR(o.x.front(), p.x.front(), 1e-9) << Name(k);
            EXPECT_NEAR(o.y.front(), p.y.front(), 1e-9) << Name(k);
            EXPECT_NEAR(o.x.back(), p.x.back(), 1e-9) << Name(k);
            EXPECT_NEAR(o.y.back(), p.y.back(), 1e-9) << Name(k);
        }
    }
}

TEST(PlaneCurve, ThreeSamplesAreParametersZeroHalfOne)
{
    // A symmetric tent: the chord parameter 0.5 is the apex for the keyed
    // kinds; the Bezier curve at t = 0.5 is (P0 + 2 P1 + P2) / 4.
    const double x[] = {0, 1, 2}, y[] = {0, 2, 0};
    // Both chords are sqrt(5) long, so the key of the apex is exactly 0.5 and the middle one of
    // three samples hits it.
    CQzgeomCurve2d c(3, x, y);
    struct Case {
        Kind kind;
        double mx, my;
    };
    const Case cases[] = {{Kind::Free, 1, 2}, {Kind::Clamped, 1, 2}, {Kind::TCB, 1, 2}, {Kind::Bezier, 1, 1}};
    for (const auto& cs : cases) {
        Out o(3);
        ASSERT_TRUE(RunKind(c, cs.kind, o)) << Name(cs.kind);
        EXPECT_NEAR(o.x[0], 0, 1e-12);
        EXPECT_NEAR(o.x[1], cs.mx, 1e-12) << Name(cs.kind);
        EXPECT_NEAR(o.y[1], cs.my, 1e-12) << Name(cs.kind);
        EXPECT_NEAR(o.x[2], 2, 1e-12);
    }
}

TEST(PlaneCurve, BSplineOfOrderTwoIsThePolylineAtEqualSteps)
{
    const Points p = Wiggle(7);
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    for (int n : {3, 10, 57}) {
        Out o(n);
        ASSERT_TRUE(c.CreateBSpline(2, n, o.x.data(), o.y.data(), 0));
        const int m = p.n();
        for (int i = 0; i < n; ++i) {
            // v runs from 0 to m - 1 in equal steps per control point, not by chord length. With m
            // = 7, n = 10 and i = 4, v = 24 / 9 = 2.67, which lies two thirds of the way from
            // point 2 to point 3.
            const double v = static_cast<double>(m - 1) * i / (n - 1);
            // At the last sample v is m - 1, and without the limit s + 1 would index past the last
            // point; s = m - 2 with f = 1 gives the same place.
            const int s = std::min(static_cast<int>(v), m - 2);
            const double f = v - s;
            EXPECT_NEAR(o.x[i], p.x[s] + f * (p.x[s + 1] - p.x[s]), 1e-9) << "n " << n << " i " << i;
            EXPECT_NEAR(o.y[i], p.y[s] + f * (p.y[s + 1] - p.y[s]), 1e-9);
        }
    }
    // With n = 3 the middle sample is at v = (m - t + 1) / 2 (here control point 3).
    Out three(3);
    ASSERT_TRUE(c.CreateBSpline(2, 3, three.x.data(), three.y.data(), 0));
    EXPECT_NEAR(three.x[1], p.x[3], 1e-12);
}

TEST(PlaneCurve, TwoControlPointsGiveTheSegment)
{
    const double x[] = {1, 5}, y[] = {2, 10};
    CQzgeomCurve2d c(2, x, y);
    // Both curves must run evenly along the chord (4, 8); sample 1, for example, is (2, 4).
    Out spline(5), bspline(5);
    ASSERT_TRUE(c.CreateSpline(Spline2dFree, 5, spline.x.data(), spline.y.data()));
    ASSERT_TRUE(c.CreateBSpline(4, 5, bspline.x.data(), bspline.y.data(), 0));  // order drops to 2
    for (int i = 0; i < 5; ++i) {
        const double f = i / 4.0;
        EXPECT_NEAR(spline.x[i], 1 + 4 * f, 1e-12);
        EXPECT_NEAR(spline.y[i], 2 + 8 * f, 1e-12);
        EXPECT_NEAR(bspline.x[i], 1 + 4 * f, 1e-12);
        EXPECT_NEAR(bspline.y[i], 2 + 8 * f, 1e-12);
    }
}

TEST(PlaneCurve, AttractionRepeatsEachControlPoint)
{
    // With attraction 2 the Bezier curve is the one of degree 3 x points - 1
    // over the tripled points.
    const Points p = Wiggle(5);
    Points tripled;
    for (int i = 0; i < p.n(); ++i)
        for (int r = 0; r < 3; ++r) {
            tripled.x.push_back(p.x[i]);
            tripled.y.push_back(p.y[i]);
        }
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    CQzgeomCurve2d t(tripled.n(), tripled.x.data(), tripled.y.data());
    Out a(25);
    // Create writes x and y interleaved into one array, so 25 samples need 50 doubles, while
    // CreateBezier fills two separate arrays.
    std::vector<double> xy(50);
    ASSERT_TRUE(c.CreateBezier(25, a.x.data(), a.y.data(), 2));
    // Five tripled points make 15, so both calls evaluate a curve of degree 14.
    ASSERT_TRUE(t.Create(Curve2dBezier, 25, xy.data()));
    for (int i = 0; i < 25; ++i) {
        EXPECT_NEAR(a.x[i], xy[2 * i], 1e-9);
        EXPECT_NEAR(a.y[i], xy[2 * i + 1], 1e-9);
    }
    // A level below 0 is taken as 0.
    Out low(25), zero(25);
    ASSERT_TRUE(c.CreateBezier(25, low.x.data(), low.y.data(), -4));
    ASSERT_TRUE(c.CreateBezier(25, zero.x.data(), zero.y.data(), 0));
    EXPECT_EQ(low.x, zero.x);
}

TEST(PlaneCurve, CreateCurveDispatchesOnTheKind)
{
    const Points p = Wiggle(6);
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    // Each setting differs from its default, so one that CreateCurve failed to pass on would
    // change the samples. m_degree arrives as the order of the B-spline.
    CQzgeomCurve2dInfo info;
    info.m_attraction = 1;
    info.m_degree = 4;
    info.m_tension = 0.2f;
    info.m_continuity = 0.1f;
    info.m_bias = -0.3f;
    struct Case {
        int type;
        Kind direct;
        bool handled;
    };
    // For rows with handled false the direct kind is only a filler and is not run.
    // Curve2dPolynomial is refused here although Create accepts it, and the B-spline is the other
    // way round.
    const Case cases[] = {
        {Curve2dBezier, Kind::Bezier, true}, {Curve2dNatural, Kind::Free, true},
        {Curve2dNaturalClamped, Kind::Clamped, true}, {Curve2dNaturalClosed, Kind::Closed, true},
        {Curve2dTCB, Kind::TCB, true}, {Curve2dBSpline, Kind::BSpline, true},
        {4, Kind::Free, false}, {Curve2dPolynomial, Kind::Free, false}, {99, Kind::Free, false}, {-1, Kind::Free, false},
    };
    for (const auto& cs : cases) {
        info.m_type = cs.type;
        Out viaInfo(30), direct(30);
        const int r = c.CreateCurve(info, 30, viaInfo.x.data(), viaInfo.y.data());
        if (!cs.handled) {
            EXPECT_EQ(r, 0) << cs.type;
            EXPECT_TRUE(viaInfo.Untouched());
            continue;
        }
        EXPECT_EQ(r, 1) << cs.type;
        // 1 and 4 repeat m_attraction and m_degree from the info object; the exact comparison
        // depends on it.
        ASSERT_TRUE(RunKind(c, cs.direct, direct, 1, 4));
        EXPECT_EQ(viaInfo.x, direct.x) << cs.type;
        EXPECT_EQ(viaInfo.y, direct.y) << cs.type;
    }
}

TEST(PlaneCurve, CreateWithKindsAndCounts)
{
    const Points p = Wiggle(6);
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    std::vector<double> xy(40, 7.0);
    EXPECT_FALSE(c.Create(Curve2dBSpline, 20, xy.data()));
    EXPECT_FALSE(c.Create(static_cast<TypeCurve2d>(4), 20, xy.data()));
    EXPECT_FALSE(c.Create(static_cast<TypeCurve2d>(42), 20, xy.data()));
    // A count of zero or less is a success with nothing to do, so even a null buffer is accepted.
    // The loop below shows that neither these calls nor the refused kinds touched the 7.0 fill.
    EXPECT_TRUE(c.Create(Curve2dNatural, 0, xy.data()));
    EXPECT_TRUE(c.Create(Curve2dNatural, -5, nullptr));
    for (double v : xy) EXPECT_EQ(v, 7.0);

    // Kind 6 equals the Kochanek-Bartels spline with zero settings.
    Out tcb(20);
    ASSERT_TRUE(c.Create(Curve2dTCB, 20, xy.data()));
    ASSERT_TRUE(c.CreateTCBSpline(0, 0, 0, 20, tcb.x.data(), tcb.y.data()));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(xy[2 * i], tcb.x[i]);
        EXPECT_EQ(xy[2 * i + 1], tcb.y[i]);
    }
    // The natural kinds through Create equal CreateSpline.
    for (int kind : {1, 2, 3}) {
        Out s(20);
        ASSERT_TRUE(c.Create(static_cast<TypeCurve2d>(kind), 20, xy.data()));
        ASSERT_TRUE(c.CreateSpline(static_cast<TypeSpline2d>(kind - 1), 20, s.x.data(), s.y.data()));
        for (int i = 0; i < 20; ++i) EXPECT_EQ(xy[2 * i], s.x[i]);
    }
    // A single sample is the curve at parameter 0: the first control point.
    double one[2];
    ASSERT_TRUE(c.Create(Curve2dNatural, 1, one));
    EXPECT_EQ(one[0], p.x[0]);
    EXPECT_EQ(one[1], p.y[0]);
}

TEST(PlaneCurve, PolynomialKindFitsACubic)
{
    // Four points: the cubic interpolates them, so it starts and ends on them.
    const double x[] = {0, 2, 5, 6}, y[] = {0, 3, 1, 4};
    CQzgeomCurve2d c(4, x, y);
    std::vector<double> xy(22);
    ASSERT_TRUE(c.Create(Curve2dPolynomial, 11, xy.data()));
    EXPECT_NEAR(xy[0], 0, 1e-9);
    EXPECT_NEAR(xy[1], 0, 1e-9);
    EXPECT_NEAR(xy[20], 6, 1e-9);
    EXPECT_NEAR(xy[21], 4, 1e-9);
    // Evenly spaced points on a line: the fit is that line, evenly sampled.
    const double lx[] = {0, 1, 2, 3, 4, 5, 6}, ly[] = {0, 2, 4, 6, 8, 10, 12};
    CQzgeomCurve2d line(7, lx, ly);
    // Sample i is at parameter i / 4 of a line from (0, 0) to (6, 12), hence 1.5 i and 3 i. The
    // buffer is reused, and only its first 10 values are written.
    ASSERT_TRUE(line.Create(Curve2dPolynomial, 5, xy.data()));
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(xy[2 * i], 1.5 * i, 1e-9);
        EXPECT_NEAR(xy[2 * i + 1], 3.0 * i, 1e-9);
    }
}

TEST(PlaneCurve, SplineKindOutOfRangeIsRefused)
{
    // Used to report success with nothing written; callers then read garbage.
    const Points p = Wiggle(5);
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    // 3 is the first value after the three spline kinds; the others try a negative and a large
    // one.
    for (int kind : {3, -1, 100}) {
        Out o(10);
        EXPECT_FALSE(c.CreateSpline(static_cast<TypeSpline2d>(kind), 10, o.x.data(), o.y.data()));
        EXPECT_TRUE(o.Untouched());
    }
}

// Each row names the kinds that must refuse its points and those that must still work. Refusal
// means a false result and an untouched buffer, so a caller never sees half a curve.
TEST(PlaneCurve, BadInputGivesFalseAndNoOutput)
{
    struct Case {
        const char* name;
        Points pts;
        std::vector<Kind> refused;
        std::vector<Kind> accepted;
    };
    // Keyed kinds refuse a repeated point because its chord is zero and two keys coincide. Bezier
    // and B-spline curves do not use chord keys and accept it, even when all points are equal. A
    // NaN or infinite coordinate is refused by each kind.
    const std::vector<Case> cases = {
        {"one point", {{1}, {1}}, {Kind::Bezier, Kind::Free, Kind::Clamped, Kind::Closed, Kind::TCB, Kind::BSpline}, {}},
        {"no point", {{}, {}}, {Kind::Bezier, Kind::Free, Kind::TCB, Kind::BSpline}, {}},
        {"two points for the Kochanek-Bartels kind", {{0, 1}, {0, 1}}, {Kind::TCB}, {Kind::Free, Kind::Bezier}},
        {"repeated point", {{0, 1, 1, 2}, {0, 1, 1, 0}},
         {Kind::Free, Kind::Clamped, Kind::Closed, Kind::TCB}, {Kind::Bezier, Kind::BSpline}},
        {"all points equal", {{3, 3, 3, 3}, {4, 4, 4, 4}},
         {Kind::Free, Kind::Clamped, Kind::Closed, Kind::TCB}, {Kind::Bezier, Kind::BSpline}},
        {"NaN coordinate", {{0, 1, kNaN, 3}, {0, 1, 0, 1}},
         {Kind::Bezier, Kind::Free, Kind::Clamped, Kind::Closed, Kind::TCB, Kind::BSpline}, {}},
        {"infinite coordinate", {{0, 1, 2, 3}, {0, HUGE_VAL, 0, 1}},
         {Kind::Bezier, Kind::Free, Kind::Clamped, Kind::Closed, Kind::TCB, Kind::BSpline}, {}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        CQzgeomCurve2d c(cs.pts.n(), cs.pts.x.data(), cs.pts.y.data());
        for (Kind k : cs.refused) {
            Out o(12);
            EXPECT_FALSE(RunKind(c, k, o)) << Name(k);
            EXPECT_TRUE(o.Untouched()) << Name(k);
        }
        for (Kind k : cs.accepted) {
            Out o(12);
            EXPECT_TRUE(RunKind(c, k, o)) << Name(k);
            EXPECT_TRUE(o.AllFinite()) << Name(k);
        }
        // The keyed kinds refused above are refused through Create too.
        std::vector<double> xy(24, 12345.0);
        const bool keyedRefused = std::count(cs.refused.begin(), cs.refused.end(), Kind::TCB) > 0;
        // Create is called only with kinds whose direct call is refused in this row: 1 to 3 follow
        // Free, and 6 follows TCB. With two points, for instance, only kind 6 is tried.
        for (int kind : {1, 2, 3, 6}) {
            if (kind != 6 && std::count(cs.refused.begin(), cs.refused.end(), Kind::Free) == 0) continue;
            if (kind == 6 && !keyedRefused) continue;
            EXPECT_FALSE(c.Create(static_cast<TypeCurve2d>(kind), 12, xy.data())) << kind;
        }
        // The buffer is shared by the calls above, so one check covers them all.
        for (double v : xy) EXPECT_EQ(v, 12345.0);
    }
    // Fewer than 3 output points.
    const Points p = Wiggle(5);
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    for (Kind k : {Kind::Bezier, Kind::Free, Kind::TCB, Kind::BSpline}) {
        // Two samples would be just the end points; the direct calls ask for at least three, even
        // with good control points.
        Out o(2);
        EXPECT_FALSE(RunKind(c, k, o)) << Name(k);
        EXPECT_TRUE(o.Untouched());
    }
}

TEST(PlaneCurve, VeryHighBezierDegreeStaysFinite)
{
    // 500 points tripled: degree 1499, past the range of the binomial table.
    Points p;
    for (int i = 0; i < 500; ++i) {
        p.x.push_back(i);
        p.y.push_back((i % 7) - 3.0);
    }
    CQzgeomCurve2d c(p.n(), p.x.data(), p.y.data());
    Out o(300);
    ASSERT_TRUE(c.CreateBezier(300, o.x.data(), o.y.data(), 2));
    ASSERT_TRUE(o.AllFinite());
    EXPECT_NEAR(o.x.front(), 0, 1e-9);
    EXPECT_NEAR(o.x.back(), 499, 1e-9);
    // A Bezier curve stays inside the convex hull of its control points, so x must lie in 0 .. 499
    // and y in -3 .. 3. No tolerance is given: rounding in the weights must not push a sample
    // outside either.
    for (int i = 0; i < 300; ++i) {
        EXPECT_GE(o.x[i], 0);
        EXPECT_LE(o.x[i], 499);
        EXPECT_GE(o.y[i], -3);
        EXPECT_LE(o.y[i], 3);
    }
}

TEST(PlaneCurve, CopiesOwnTheirPoints)
{
    const Points p = Wiggle(8);
    Out expected(16);
    // Held by pointer so that it can be destroyed before the copies are used; a copy that shared
    // its arrays would then read freed memory.
    auto original = std::make_unique<CQzgeomCurve2d>(p.n(), p.x.data(), p.y.data());
    ASSERT_TRUE(original->CreateSpline(Spline2dClamped, 16, expected.x.data(), expected.y.data()));
    CQzgeomCurve2d copy(*original);
    const double ox[] = {0, 1}, oy[] = {0, 0};
    // Starts with two points, so the assignment has to replace them with eight rather than reuse
    // the smaller storage.
    CQzgeomCurve2d assigned(2, ox, oy);
    assigned = *original;
    // Assigning an object to itself must not release the points before copying them.
    assigned = assigned;
    original.reset();
    for (CQzgeomCurve2d* c : {&copy, &assigned}) {
        Out o(16);
        ASSERT_TRUE(c->CreateSpline(Spline2dClamped, 16, o.x.data(), o.y.data()));
        EXPECT_EQ(o.x, expected.x);
        EXPECT_EQ(o.y, expected.y);
    }
}

TEST(SpaceCurve, PositionsByDistance)
{
    const double x[] = {0, 10, 20, 25}, y[] = {0, 5, -3, 0}, z[] = {100, 110, 90, 95};
    CQzgeomCurve3d c(4, x, y, z);
    const double len = c.GetLength();
    // The segment vectors are (10, 5, 10), (10, -8, -20) and (5, 3, 5), so the length is 15 +
    // 23.75 + 7.68, about 46.43. It is available before any spline is built.
    EXPECT_NEAR(len, std::sqrt(225.0) + std::sqrt(100 + 64 + 400.0) + std::sqrt(25 + 9 + 25.0), 1e-12);
    double px = 1, py = 2, pz = 3;
    EXPECT_FALSE(c.GetPosition(0, &px, &py, &pz));  // no spline yet
    EXPECT_EQ(px, 1);
    ASSERT_TRUE(c.CreateNaturalFree3d());

    struct Case {
        double distance;
        bool ok;
        int point;  // expected control point, or -1
    };
    // The accepted range reaches slightly beyond both ends, in proportion to the length: an
    // overshoot of 1e-11 of it still gives the end point, one of 1e-9 is refused. Callers that add
    // up distances can thus land on the end despite rounding.
    const Case cases[] = {
        {0, true, 0},
        {len, true, 3},
        {-1e-11 * len, true, 0},
        {-1e-9 * len, false, -1},
        {len * (1 + 1e-11), true, 3},
        {len * (1 + 1e-9), false, -1},
        {kNaN, false, -1},
    };
    for (const auto& cs : cases) {
        // 777 lies far from the curve, so a refused call that wrote to its outputs would show.
        px = py = pz = 777;
        EXPECT_EQ(c.GetPosition(cs.distance, &px, &py, &pz), cs.ok) << cs.distance;
        if (cs.point < 0) {
            EXPECT_EQ(px, 777);
            EXPECT_EQ(pz, 777);
            continue;
        }
        EXPECT_NEAR(px, x[cs.point], 1e-9);
        EXPECT_NEAR(py, y[cs.point], 1e-9);
        EXPECT_NEAR(pz, z[cs.point], 1e-9);
    }
    // A later call rebuilds the spline from the same data.
    ASSERT_TRUE(c.CreateNaturalFree3d());
    EXPECT_TRUE(c.GetPosition(len / 2, &px, &py, &pz));
}

TEST(SpaceCurve, StraightLineAndShortCurves)
{
    const double x[] = {0, 1, 2}, y[] = {0, 2, 4}, z[] = {0, 2, 4};
    CQzgeomCurve3d c(3, x, y, z);
    ASSERT_TRUE(c.CreateNaturalFree3d());
    double px, py, pz;
    // Both chords are 3 long, so half the length falls on the middle point (1, 2, 2).
    ASSERT_TRUE(c.GetPosition(c.GetLength() / 2, &px, &py, &pz));
    EXPECT_NEAR(px, 1, 1e-12);
    EXPECT_NEAR(py, 2, 1e-12);
    EXPECT_NEAR(pz, 2, 1e-12);

    const double tx[] = {0, 3}, ty[] = {0, 4}, tz[] = {0, 12};
    CQzgeomCurve3d two(2, tx, ty, tz);
    EXPECT_DOUBLE_EQ(two.GetLength(), 13);
    // Two points give a length, here 13 from (3, 4, 12), but no spline: the space curve needs
    // three, unlike the free plane spline. GetPosition keeps refusing after the failed build.
    EXPECT_FALSE(two.CreateNaturalFree3d());
    EXPECT_FALSE(two.GetPosition(1, &px, &py, &pz));
}

TEST(SpaceCurve, DegeneratePointsAreRefused)
{
    struct Case {
        const char* name;
        std::vector<double> x, y, z;
    };
    const Case cases[] = {
        {"repeated point", {0, 1, 1, 2}, {0, 0, 0, 1}, {0, 1, 1, 0}},
        {"all equal", {5, 5, 5}, {5, 5, 5}, {5, 5, 5}},
        {"NaN", {0, kNaN, 2}, {0, 1, 2}, {0, 1, 2}},
    };
    for (const auto& cs : cases) {
        CQzgeomCurve3d c(static_cast<int>(cs.x.size()), cs.x.data(), cs.y.data(), cs.z.data());
        EXPECT_FALSE(c.CreateNaturalFree3d()) << cs.name;
        double px = 9, py = 9, pz = 9;
        // Distance 0 would be valid on a built curve, so the refusal comes from the missing spline
        // and not from the range.
        EXPECT_FALSE(c.GetPosition(0, &px, &py, &pz)) << cs.name;
        EXPECT_EQ(px, 9);
    }
}

TEST(SpaceCurve, CopiesAreIndependent)
{
    const double x[] = {0, 10, 20, 25}, y[] = {0, 5, -3, 0}, z[] = {100, 110, 90, 95};
    auto original = std::make_unique<CQzgeomCurve3d>(4, x, y, z);
    ASSERT_TRUE(original->CreateNaturalFree3d());
    double ex, ey, ez;
    ASSERT_TRUE(original->GetPosition(13.5, &ex, &ey, &ez));
    CQzgeomCurve3d copy(*original);
    // Begins as a two-point curve without a spline, so the assignment must bring over both the
    // points and the built spline.
    CQzgeomCurve3d assigned(2, x, y, z);
    assigned = *original;
    original.reset();
    for (const CQzgeomCurve3d* c : {&copy, &assigned}) {
        double px, py, pz;
        // Neither object has called CreateNaturalFree3d itself, so this works only if copying
        // carries the finished spline along.
        ASSERT_TRUE(c->GetPosition(13.5, &px, &py, &pz));
        EXPECT_EQ(px, ex);
        EXPECT_EQ(py, ey);
        EXPECT_EQ(pz, ez);
    }
}

TEST(CurveSettings, DefaultsAssignmentAndNoDialog)
{
    CQzgeomCurve2dInfo a;
    EXPECT_EQ(a.m_type, Curve2dNatural);
    EXPECT_EQ(a.m_detail, 2.0);
    EXPECT_FALSE(a.m_selectionOnly);
    EXPECT_EQ(a.m_attraction, 0);
    EXPECT_EQ(a.m_degree, 3);
    EXPECT_EQ(a.m_tension, 0.0f);
    EXPECT_EQ(a.m_continuity, 0.0f);
    EXPECT_EQ(a.m_bias, 0.0f);

    CQzgeomCurve2dInfo b;
    b.m_type = Curve2dTCB;
    b.m_detail = 3.5;
    b.m_selectionOnly = true;
    b.m_attraction = 2;
    b.m_degree = 4;
    b.m_tension = 0.25f;
    b.m_continuity = -0.5f;
    b.m_bias = 0.75f;
    a = b;
    a = a;
    EXPECT_EQ(a.m_type, Curve2dTCB);
    EXPECT_EQ(a.m_detail, 3.5);
    EXPECT_TRUE(a.m_selectionOnly);
    EXPECT_EQ(a.m_attraction, 2);
    EXPECT_EQ(a.m_degree, 4);
    EXPECT_EQ(a.m_tension, 0.25f);
    EXPECT_EQ(a.m_continuity, -0.5f);
    EXPECT_EQ(a.m_bias, 0.75f);

    // Without a dialog installed the call counts as cancelled.
    const QzgeomCurveDialogHook previous = SetQzgeomCurveDialogHook(nullptr);
    int arcs = 7, polygons = 7;
    // A cancelled setup returns 0 and leaves both counters and the settings as they were.
    EXPECT_EQ(a.DialogSetup(1, 1, 1, &arcs, &polygons), 0);
    EXPECT_EQ(arcs, 7);
    EXPECT_EQ(a.m_type, Curve2dTCB);
    SetQzgeomCurveDialogHook(previous);
}

TEST(QzgeomLibrary, ExportsThinningAsPlainFunction)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test looks
    // at the copy in use and not one freshly loaded. The handle still counts as a reference, which
    // dlclose gives back.
    void* lib = dlopen("libQzgeom.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    using Fn = int (*)(double*, double*, int, double);
    // Looking up the plain name works only while the function has C linkage; a C++ mangled name
    // would not be found.
    auto fn = reinterpret_cast<Fn>(dlsym(lib, "SemplificaDouglasPeucker"));
    ASSERT_NE(fn, nullptr);
    double x[] = {0, 1, 2}, y[] = {0, 0.1, 0};
    // The middle point is 0.1 off the line between its neighbours. With tolerance 0.2 it is
    // dropped and the arrays are packed in place, so x[1] becomes 2; with 0.05 below, all three
    // stay. Fresh arrays are needed for the second call for that reason.
    EXPECT_EQ(fn(x, y, 3, 0.2), 2);
    EXPECT_EQ(x[1], 2);
    double x2[] = {0, 1, 2}, y2[] = {0, 0.1, 0};
    EXPECT_EQ(SemplificaDouglasPeucker(x2, y2, 3, 0.05), 3);
    // Internals stay hidden.
    EXPECT_EQ(dlsym(lib, "_ZN6qzgeom16SolveGaussJordanEiPdS0_"), nullptr);
    dlclose(lib);
}
