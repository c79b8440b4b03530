/*
 * Checks an in-place line thinning against a table of small lines, against bad or tiny input, and
 * against a plain recursive version on random lines. The tested function moves the kept points to
 * the front of the caller's arrays and returns their count, so the tests hold on to the original
 * line wherever they compare with it. The last test adds heights and measures, which must follow
 * their points without changing which ones are kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "DouglasPeucker.h"

using vortana::SemplificaDouglasPeucker;

namespace {

struct Line {
    std::vector<double> x, y;
};

struct DpCase {
    const char* name;
    Line in;
    double tolerance;
    Line expected;
};

// Distance from P to the line through A and B (the chord), the quantity the
// thinning compares with the tolerance.
double ChordDistance(double px, double py, double ax, double ay, double bx, double by)
{
    // The cross product over the chord's length. Coincident ends would divide by zero, so callers
    // must pass two distinct points.
    const double dx = bx - ax, dy = by - ay;
    return std::fabs(dx * (py - ay) - dy * (px - ax)) / std::hypot(dx, dy);
}

// Plain recursive thinning with the same rule, used to cross-check the
// explicit stack on random lines.
void Recurse(const std::vector<double>& x, const std::vector<double>& y, int i, int j, double tol2,
             std::vector<int>& out)
{
    // A span that stays whole adds its right end alone, so the caller must seed the list with
    // index 0. Doing the left half before the right keeps the indices ascending.
    if (j > i + 1) {
        // Writes the chord as a line equation, whose value at a point is distance times chord
        // length. For ends (0,0) and (2,0) and the point (1,0.1) it gives 0.2, and 0.2 / 2 = 0.1.
        const double dx = x[j] - x[i], dy = y[i] - y[j], c = x[i] * y[j] - x[j] * y[i];
        // Starting below zero lets a point lying on the chord be chosen too, and the strict
        // comparison below leaves a tie with the lower index.
        double best = -1;
        int split = -1;
        for (int k = i + 1; k < j; ++k) {
            double v = std::fabs(dx * y[k] + dy * x[k] + c);
            if (v > best) best = v, split = k;
        }
        // Compares squares, which spares a root. A bump of 0.5 on a chord of length 2 gives 1 / 4
        // = 0.25, not above 0.5 squared, so it is dropped. Coincident ends give 0 / 0, which
        // compares false and drops the whole span.
        if (best * best / (dx * dx + dy * dy) > tol2) {
            Recurse(x, y, i, split, tol2, out);
            Recurse(x, y, split, j, tol2, out);
            return;
        }
    }
    out.push_back(j);
}

}  // namespace

TEST(DouglasPeucker, CasesFromTheRule)
{
    // In the "far side" row, point 1 splits first. From (1,1) to (4,0), point 3 is about 0.63 away
    // and stays; point 2 is then 0.1 from the chord 1..3 and goes.
    const std::vector<DpCase> cases = {
        {"bump above tolerance is dropped", {{0, 1, 2}, {0, 0.1, 0}}, 0.2, {{0, 2}, {0, 0}}},
        {"bump beyond tolerance is kept", {{0, 1, 2}, {0, 0.1, 0}}, 0.05, {{0, 1, 2}, {0, 0.1, 0}}},
        {"exactly at tolerance is dropped", {{0, 1, 2}, {0, 0.5, 0}}, 0.5, {{0, 2}, {0, 0}}},
        {"two points", {{3, 4}, {5, 6}}, 10, {{3, 4}, {5, 6}}},
        {"collinear points", {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}, 0, {{0, 5}, {0, 5}}},
        {"negative tolerance acts as its size", {{0, 1, 2}, {0, 0.1, 0}}, -0.2, {{0, 2}, {0, 0}}},
        {"zero tolerance keeps any bend", {{0, 1, 2, 3}, {0, 1e-9, 0, 0}}, 0, {{0, 1, 2, 3}, {0, 1e-9, 0, 0}}},
        // Points 1 and 3 are equally far from the chord: the nearer the start
        // splits first, and 3 then survives on its own sub-chord 1..4.
        {"tie takes the point nearer the start", {{0, 1, 2, 3, 4}, {0, 1, 0, 1, 0}}, 0.5,
         {{0, 1, 2, 3, 4}, {0, 1, 0, 1, 0}}},
        {"tie then thins the far side", {{0, 1, 2, 3, 4}, {0, 1, 0.9, 1, 0}}, 0.5,
         {{0, 1, 3, 4}, {0, 1, 1, 0}}},
        // A closed ring keeps its coincident ends only: callers rely on this.
        {"closed five-point ring", {{0, 10, 10, 0, 0}, {0, 0, 10, 10, 0}}, 0.1, {{0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Line l = c.in;
        const int kept = SemplificaDouglasPeucker(l.x.data(), l.y.data(), static_cast<int>(l.x.size()), c.tolerance);
        ASSERT_EQ(kept, static_cast<int>(c.expected.x.size()));
        for (int k = 0; k < kept; ++k) {
            // Exact equality is right here: kept points are moved, not recomputed.
            EXPECT_EQ(l.x[k], c.expected.x[k]) << "point " << k;
            EXPECT_EQ(l.y[k], c.expected.y[k]) << "point " << k;
        }
        // Entries after the kept points keep their old values.
        for (size_t k = kept; k < l.x.size(); ++k) {
            EXPECT_EQ(l.x[k], c.in.x[k]);
            EXPECT_EQ(l.y[k], c.in.y[k]);
        }
    }
}

TEST(DouglasPeucker, FewPointsAndBadInputLeaveArraysAlone)
{
    double x[2] = {7, 8}, y[2] = {9, 10};
    EXPECT_EQ(SemplificaDouglasPeucker(x, y, 1, 0.1), 1);
    EXPECT_EQ(SemplificaDouglasPeucker(x, y, 0, 0.1), 0);
    // A count too small to thin comes back as it was given, even a negative one.
    EXPECT_EQ(SemplificaDouglasPeucker(x, y, -3, 0.1), -3);
    EXPECT_EQ(x[0], 7);
    EXPECT_EQ(y[1], 10);
    EXPECT_EQ(SemplificaDouglasPeucker(nullptr, nullptr, 5, 0.1), 5);

    // A point that is not a number never splits a chord and never crashes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double nx[5] = {0, 1, nan, 3, 4}, ny[5] = {0, 5, 1, -5, 0};
    const int kept = SemplificaDouglasPeucker(nx, ny, 5, 0.1);
    EXPECT_GE(kept, 2);
    EXPECT_EQ(nx[0], 0);
    EXPECT_EQ(nx[kept - 1], 4);
    // With a start that is not a number, no distance from the full chord can be compared, so just
    // the two ends remain.
    double ex[4] = {nan, 1, 2, 3}, ey[4] = {0, 1, 0, 1};
    EXPECT_EQ(SemplificaDouglasPeucker(ex, ey, 4, 0.1), 2);
}

TEST(DouglasPeucker, RandomLinesMatchRecursiveRuleAndStayWithinTolerance)
{
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 rng(42);
    std::normal_distribution<double> step(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 2 + trial * 3;
        const double tol = 0.2 + (trial % 7) * 0.5;
        std::vector<double> x(n), y(n);
        double cx = 0, cy = 0;
        for (int k = 0; k < n; ++k) {
            // Each step moves x by at least 1, so no two points coincide and the chord lengths
            // used as divisors are never zero.
            cx += 1.0 + std::fabs(step(rng));
            cy += step(rng) * 3;
            x[k] = cx;
            y[k] = cy;
        }
        std::vector<int> ref{0};
        Recurse(x, y, 0, n - 1, tol * tol, ref);

        std::vector<double> tx = x, ty = y;
        const int kept = SemplificaDouglasPeucker(tx.data(), ty.data(), n, tol);
        ASSERT_EQ(kept, static_cast<int>(ref.size())) << "trial " << trial;
        for (int k = 0; k < kept; ++k) {
            ASSERT_EQ(tx[k], x[ref[k]]);
            ASSERT_EQ(ty[k], y[ref[k]]);
        }
        // Every dropped point lies within the tolerance of the chord between
        // the kept points around it.
        for (size_t s = 1; s < ref.size(); ++s)
            for (int k = ref[s - 1] + 1; k < ref[s]; ++k)
                ASSERT_LE(ChordDistance(x[k], y[k], x[ref[s - 1]], y[ref[s - 1]], x[ref[s]], y[ref[s]]),
                          tol * (1 + 1e-12));
    }
}

TEST(DouglasPeucker, HeightsAndMeasuresTravelWithTheKeptPoints)
{
    std::mt19937 rng(9);
    std::normal_distribution<double> step(0.0, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        const int n = 3 + trial * 5;
        std::vector<double> x(n), y(n), z(n), m(n);
        for (int k = 0; k < n; ++k) {
            x[k] = k + std::fabs(step(rng));
            y[k] = step(rng) * 4;
            z[k] = 1000 + k;  // the index, recoverable from the value
            // Measures differ from heights in sign and size, so swapping the two arrays would
            // show.
            m[k] = -k;
        }
        std::vector<double> px = x, py = y;
        const int plain = SemplificaDouglasPeucker(px.data(), py.data(), n, 1.5);
        std::vector<double> tx = x, ty = y, tz = z;
        // Without measures: only the heights move.
        const int withZ = SemplificaDouglasPeucker(tx.data(), ty.data(), tz.data(), nullptr, n, 1.5);
        std::vector<double> ux = x, uy = y, uz = z, um = m;
        const int withZM = SemplificaDouglasPeucker(ux.data(), uy.data(), uz.data(), um.data(), n, 1.5);
        ASSERT_EQ(withZ, plain);
        ASSERT_EQ(withZM, plain);
        for (int k = 0; k < plain; ++k) {
            ASSERT_EQ(tx[k], px[k]);
            ASSERT_EQ(ux[k], px[k]);
            // A height of 1007 means original point 7, whose x must match and whose measure must
            // be -7.
            const int source = static_cast<int>(uz[k]) - 1000;
            ASSERT_EQ(x[source], px[k]);
            ASSERT_EQ(um[k], -source);
            ASSERT_EQ(tz[k], uz[k]);
        }
    }
}
