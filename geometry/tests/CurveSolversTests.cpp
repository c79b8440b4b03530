/*
 * Checks the numerical solvers of qzgeom against results known in closed form or worked out by a
 * second method: splines through keyed points, Bezier curves of tiny and huge degree, and a
 * Gauss-Jordan linear solver. Input is either a short hand-made point list or a seeded random
 * polyline, which the helpers turn into key times and interleaved coordinates. The splines take
 * the number of segments N, not the number of points, and receive raw pointers, so the vectors
 * behind them must hold N + 1 keys and 2 (N + 1) coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "CurveSolvers.h"

using namespace qzgeom;

namespace {

// The two vectors belong together: n key times and 2 n coordinates, with point i at p[2 i] and p[2
// i + 1].
struct Keyed {
    std::vector<double> t;  // key times 0 .. 1 by chord length
    std::vector<double> p;  // x, y pairs
};

// Each key is the running chord length over the total, so chords of 3 and 1 give the keys 0, 0.75,
// 1. If two or more points all coincide, len stays 0 and the keys become NaN. Rounding can leave
// the last key slightly off 1, so positions are best asked for at k.t[i] itself.
Keyed ChordKeyed(const std::vector<double>& p)
{
    Keyed k{{0.0}, p};
    const size_t n = p.size() / 2;
    double len = 0;
    std::vector<double> seg(n, 0);
    for (size_t i = 1; i < n; ++i) {
        seg[i] = std::hypot(p[2 * i] - p[2 * i - 2], p[2 * i + 1] - p[2 * i - 1]);
        len += seg[i];
    }
    for (size_t i = 1; i < n; ++i) k.t.push_back(k.t.back() + seg[i] / len);
    return k;
}

std::vector<double> RandomPolyline(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> d(-50, 50);
    std::vector<double> p;
    double x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
        // x grows by at least 1 per point, so neighbours cannot coincide and every chord has a
        // positive length, as the key times need.
        x += 1 + std::fabs(d(rng)) / 10;
        y += d(rng) / 5;
        p.push_back(x);
        p.push_back(y);
    }
    return p;
}

}  // namespace

TEST(CurveSolvers, KeyedSolversPassThroughTheirPoints)
{
    std::mt19937 rng(7);
    for (int n : {2, 3, 4, 7, 20}) {
        const Keyed k = ChordKeyed(RandomPolyline(rng, n));
        const int N = n - 1;
        for (SplineEnds ends : {SplineEnds::Free, SplineEnds::Clamped, SplineEnds::Closed}) {
            const NaturalSpline<2> s(ends, N, k.t.data(), k.p.data());
            ASSERT_TRUE(s.Ok());
            for (int i = 0; i <= N; ++i) {
                double out[2];
                s.GetPosition(k.t[i], out);
                EXPECT_NEAR(out[0], k.p[2 * i], 1e-9) << "n " << n << " ends " << int(ends) << " i " << i;
                EXPECT_NEAR(out[1], k.p[2 * i + 1], 1e-9);
            }
        }
        // Two points stop here: the Kochanek-Bartels spline is tried from three points up, the
        // least CQzgeomCurve2d accepts for that kind.
        if (n < 3) continue;
        // Non-zero settings change the tangents at the keys but must not move the curve off them.
        const std::vector<double> T(n, 0.3), K(n, -0.2), S(n, 0.5);
        const TCBSpline2d tcb(N, k.t.data(), k.p.data(), T.data(), K.data(), S.data());
        for (int i = 0; i <= N; ++i) {
            double out[2];
            tcb.GetPosition(k.t[i], out);
            EXPECT_NEAR(out[0], k.p[2 * i], 1e-9);
            EXPECT_NEAR(out[1], k.p[2 * i + 1], 1e-9);
        }
    }
}

TEST(CurveSolvers, TimesOutsideTheKeysGiveTheEnds)
{
    const std::vector<double> t = {0, 0.25, 1}, p = {0, 0, 1, 2, 5, 1};
    const NaturalSpline<2> s(SplineEnds::Free, 2, t.data(), p.data());
    const std::vector<double> T(3, 0);
    const TCBSpline2d tcb(2, t.data(), p.data(), T.data(), T.data(), T.data());
    // Even a time only 1e-12 before the first key must give the first point exactly; extending the
    // first cubic backwards would miss it by a tiny amount and fail the exact comparison.
    for (double time : {-1.0, -1e-12}) {
        double a[2], b[2];
        s.GetPosition(time, a);
        tcb.GetPosition(time, b);
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(b[1], 0);
    }
    for (double time : {1.0, 1.5}) {
        double a[2], b[2];
        s.GetPosition(time, a);
        tcb.GetPosition(time, b);
        EXPECT_NEAR(a[0], 5, 1e-12);
        EXPECT_NEAR(b[1], 1, 1e-12);
    }
    int seg;
    double off;
    // A time equal to an inner key belongs to the segment that starts there. The offset is in key
    // time, not a fraction of the segment: 0.1 in segment 0 stays 0.1, although that is 40 % of
    // its length 0.25.
    s.FindKey(0.25, seg, off);
    EXPECT_EQ(seg, 1);
    EXPECT_EQ(off, 0);
    s.FindKey(0.1, seg, off);
    EXPECT_EQ(seg, 0);
    EXPECT_DOUBLE_EQ(off, 0.1);
}

TEST(CurveSolvers, StraightCasesAreStraight)
{
    // Collinear points at equal key steps: the free spline is the line at
    // constant speed.
    const std::vector<double> t = {0, 0.25, 0.5, 0.75, 1}, p = {0, 0, 1, 2, 2, 4, 3, 6, 4, 8};
    const NaturalSpline<2> s(SplineEnds::Free, 4, t.data(), p.data());
    // The step is 1/32, exact in binary, so u lands on each key and reaches 1.0 without drift.
    for (double u = 0; u <= 1.0; u += 0.03125) {
        double out[2];
        s.GetPosition(u, out);
        EXPECT_NEAR(out[0], 4 * u, 1e-12);
        EXPECT_NEAR(out[1], 8 * u, 1e-12);
    }
    // Two points, free: B_0 = chord / h_0 and no curvature.
    const std::vector<double> t2 = {0, 1}, p2 = {1, 1, 4, 5};
    const NaturalSpline<2> two(SplineEnds::Free, 1, t2.data(), p2.data());
    EXPECT_DOUBLE_EQ(two.B()[0], 3);
    EXPECT_DOUBLE_EQ(two.B()[1], 4);
    for (double c : two.C()) EXPECT_EQ(c, 0);
    for (double d : two.Dcoef()) EXPECT_EQ(d, 0);
    // Two points, clamped over 0 .. 1: end derivatives are the chord.
    const NaturalSpline<2> clamped(SplineEnds::Clamped, 1, t2.data(), p2.data());
    for (double u : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        double out[2];
        clamped.GetPosition(u, out);
        EXPECT_NEAR(out[0], 1 + 3 * u, 1e-12);
        EXPECT_NEAR(out[1], 1 + 4 * u, 1e-12);
    }
}

TEST(CurveSolvers, KochanekBartelsWithZeroSettingsIsCatmullRom)
{
    const std::vector<double> t = {0, 0.25, 0.5, 0.75, 1};
    const std::vector<double> p = {0, 0, 1, 3, 3, 2, 4, -1, 6, 0};
    const std::vector<double> zero(5, 0.0), one(5, 1.0);
    const TCBSpline2d tcb(4, t.data(), p.data(), zero.data(), zero.data(), zero.data());
    const TCBSpline2d tense(4, t.data(), p.data(), one.data(), zero.data(), zero.data());
    auto P = [&](int i, int k) { return p[2 * i + k]; };
    // Inner segment 1 (points 1 to 2) with neighbours 0 and 3.
    for (double u : {0.0, 0.1, 0.37, 0.5, 0.8, 1.0}) {
        double out[2], stiff[2];
        tcb.GetPosition(0.25 + u * 0.25, out);
        tense.GetPosition(0.25 + u * 0.25, stiff);
        for (int k = 0; k < 2; ++k) {
            // Worked for x at u = 0.5 with the points 0, 1, 3, 4: 0.5 * (2 + 1.5 + 0.75 - 0.25) =
            // 2. At u = 0 the sum is P1, at u = 1 it is P2.
            const double cr = 0.5 * (2 * P(1, k) + (-P(0, k) + P(2, k)) * u +
                                     (2 * P(0, k) - 5 * P(1, k) + 4 * P(2, k) - P(3, k)) * u * u +
                                     (-P(0, k) + 3 * P(1, k) - 3 * P(2, k) + P(3, k)) * u * u * u);
            EXPECT_NEAR(out[k], cr, 1e-12) << "u " << u;
            // Tension 1: zero tangents, a smooth step from P1 to P2.
            const double d = P(2, k) - P(1, k);
            EXPECT_NEAR(stiff[k], P(1, k) + d * (3 * u * u - 2 * u * u * u), 1e-12);
        }
    }
}

TEST(CurveSolvers, BezierDegreesAndOverflowFreeHighDegrees)
{
    const std::vector<double> one = {3, 4};
    const BezierCurve2d constant(0, one.data());
    const std::vector<double> seg = {0, 0, 2, 6};
    const BezierCurve2d line(1, seg.data());
    for (double t : {0.0, 0.3, 1.0}) {
        double a[2], b[2];
        constant.GetPosition(t, a);
        line.GetPosition(t, b);
        EXPECT_DOUBLE_EQ(a[0], 3);
        EXPECT_DOUBLE_EQ(a[1], 4);
        EXPECT_NEAR(b[0], 2 * t, 1e-15);
        EXPECT_NEAR(b[1], 6 * t, 1e-15);
    }

    // Degrees on both sides of the binomial overflow agree with de Casteljau.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-100, 100);
    // C(1000, 500) is about 2.7e299 and still fits a double; the middle binomials of degree 1500
    // and 3000 do not, so a plain Bernstein sum would give infinity there.
    for (int degree : {5, 200, 1000, 1500, 3000}) {
        std::vector<double> q(2 * (degree + 1));
        for (double& v : q) v = d(rng);
        const BezierCurve2d curve(degree, q.data());
        for (double t : {0.0, 0.001, 0.3, 0.5, 0.77, 1.0}) {
            std::vector<double> w = q;
            // Works in place: ascending j reads w[j + 1] before it is overwritten, and each round
            // leaves one point fewer until w[0] is the curve point. It only averages neighbours,
            // so nothing can overflow, at a cost that grows with the square of the degree.
            for (int r = 1; r <= degree; ++r)
                for (int j = 0; j <= degree - r; ++j)
                    for (int k = 0; k < 2; ++k) w[2 * j + k] = (1 - t) * w[2 * j + k] + t * w[2 * (j + 1) + k];
            double out[2];
            curve.GetPosition(t, out);
            ASSERT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << degree;
            EXPECT_NEAR(out[0], w[0], 1e-9) << "degree " << degree << " t " << t;
            EXPECT_NEAR(out[1], w[1], 1e-9) << "degree " << degree << " t " << t;
        }
    }
}

TEST(CurveSolvers, ClosedSplineJoinsSmoothly)
{
    // A ring whose last point repeats the first.
    const std::vector<double> ring = {0, 0, 4, 1, 5, 5, 1, 6, -1, 3, 0, 0};
    const Keyed k = ChordKeyed(ring);
    const int N = 5;
    const NaturalSpline<2> s(SplineEnds::Closed, N, k.t.data(), k.p.data());
    ASSERT_TRUE(s.Ok());
    const double h = k.t[N] - k.t[N - 1];
    // With a segment read as a cubic in the offset s, with B, C, D on s, s^2, s^3, its slope at
    // the end is B + 2Ch + 3Dh^2 and its second derivative 2C + 6Dh. Both must equal those of
    // segment 0 at s = 0, where only B0 and 2 C0 remain.
    for (int c = 0; c < 2; ++c) {
        const double B0 = s.B()[c], C0 = s.C()[c];
        const double B = s.B()[(N - 1) * 2 + c], C = s.C()[(N - 1) * 2 + c], D = s.Dcoef()[(N - 1) * 2 + c];
        EXPECT_NEAR(B + 2 * C * h + 3 * D * h * h, B0, 1e-9) << "first derivative, coordinate " << c;
        EXPECT_NEAR(2 * C + 6 * D * h, 2 * C0, 1e-9) << "second derivative, coordinate " << c;
    }
}

TEST(CurveSolvers, ClosedSystemLastRowOverwritesColumnOne)
{
    const std::vector<double> t = {0, 0.4, 1}, p = {0, 0, 2, 1, 3, 0};
    std::vector<double> m, r;
    // Two segments give a 3 x 3 matrix stored row by row, so m[2 * 3 + j] is the last row. The 1
    // and -1 in row 0 set the first and last unknowns equal.
    NaturalSpline<2>::AssembleClosed(2, t.data(), p.data(), 0, m, r);
    const double h0 = 0.4, h1 = 0.6;
    EXPECT_DOUBLE_EQ(m[2 * 3 + 0], 2 * (h1 + h0));
    EXPECT_DOUBLE_EQ(m[2 * 3 + 1], h0);
    EXPECT_DOUBLE_EQ(m[2 * 3 + 2], 0);
    EXPECT_DOUBLE_EQ(m[0], 1);
    EXPECT_DOUBLE_EQ(m[2], -1);
}

TEST(CurveSolvers, GaussJordanSolvesAndRefusesSingular)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1, 1);
    for (int n : {1, 2, 5, 30}) {
        std::vector<double> a(n * n), x(n), b(n, 0.0);
        for (double& v : a) v = d(rng);
        for (double& v : x) v = d(rng);
        // The right side is built from a chosen x, so the solver has a known answer to return in
        // b.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) b[i] += a[i * n + j] * x[j];
        // The solver overwrites both arguments, so the inverse check needs this copy of the
        // matrix.
        std::vector<double> a0 = a;
        ASSERT_TRUE(SolveGaussJordan(n, a.data(), b.data()));
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-9);
        // The matrix is left holding the inverse.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0;
                for (int k = 0; k < n; ++k) s += a0[i * n + k] * a[k * n + j];
                EXPECT_NEAR(s, i == j ? 1 : 0, 1e-9);
            }
    }
    // The second row is twice the first, so 1 * 4 - 2 * 2 is exactly 0. The right side is
    // consistent, yet having many solutions is refused just like having none.
    std::vector<double> singular = {1, 2, 2, 4}, rhs = {1, 2};
    EXPECT_FALSE(SolveGaussJordan(2, singular.data(), rhs.data()));
}
