/*
 * Checks plane geometry functions: guarded scalar maths, relations of lines and segments, and
 * area, length, extent, distance and containment for geometries of several parts. Geometries go in
 * as flat x and y arrays with a list of part sizes, which Shape assembles. Tables of fixed cases
 * pin down the boundary values, then two seeded random tests compare PolygonContainsPoint with a
 * separate reckoning: an even-odd ray count for simple rings, and a winding sum of
 * QuadrantCrossing for large rings with exact boundary hits. That sum relies on the codes pinned
 * in QuadrantCrossingCodes, so the two must change together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "GeoPredicates.h"

using namespace vortana::geo;

namespace {

// A multi-part geometry assembled from rings or polylines.
struct Shape {
    // The points of the parts lie end to end, and sizes tells where one part stops. Two squares
    // give ten points and sizes {5, 5}; the sizes must add up to the number of points.
    std::vector<double> x, y;
    std::vector<int> sizes;
    // Nothing closes a ring here, so the caller repeats the first point at the end. Returning the
    // shape lets calls be chained to add further parts.
    Shape& part(std::initializer_list<std::pair<double, double>> pts)
    {
        for (auto [px, py] : pts) {
            x.push_back(px);
            y.push_back(py);
        }
        sizes.push_back(static_cast<int>(pts.size()));
        return *this;
    }
    int parts() const { return static_cast<int>(sizes.size()); }
};

// Axis-aligned square ring from (a, a) to (b, b), clockwise or not.
Shape& AddSquare(Shape& s, double a, double b, bool clockwise)
{
    if (clockwise) return s.part({{a, a}, {a, b}, {b, b}, {b, a}, {a, a}});
    return s.part({{a, a}, {b, a}, {b, b}, {a, b}, {a, a}});
}

// Returns 0 for inside, 1 for outside, 2 for on the boundary and -1 for a point the rings wind
// round more than once. Inside is 0, so the result must not be used as a truth value.
int Contains(const Shape& s, double px, double py)
{
    return PolygonContainsPoint(px, py, s.x.data(), s.y.data(), s.sizes.data(), s.parts());
}

}  // namespace

TEST(GeoScalars, ValuesAndGuards)
{
    struct Case {
        const char* name;
        double got, want;
    };
    // Logarithms and roots answer 0 where the argument is out of range, in place of an infinity or
    // NaN; 1e-21 already counts as zero. GeoPowInt gives 1 for a negative exponent, as it does for
    // 0, so (3, -2) is not 1/9.
    const Case cases[] = {
        {"GeoLn(0)", GeoLn(0), 0},
        {"GeoLn(1e-21)", GeoLn(1e-21), 0},
        {"GeoLn(e)", GeoLn(std::exp(1.0)), 1},
        {"GeoLog10(-5)", GeoLog10(-5), 0},
        {"GeoLog10(1000)", GeoLog10(1000), 3},
        {"GeoSqrt(-1)", GeoSqrt(-1), 0},
        {"GeoSqrt(16)", GeoSqrt(16), 4},
        {"GeoPowInt(3,-2)", GeoPowInt(3, -2), 1},
        {"GeoPowInt(3,0)", GeoPowInt(3, 0), 1},
        {"GeoPowInt(3,1)", GeoPowInt(3, 1), 3},
        {"GeoPowInt(3,2)", GeoPowInt(3, 2), 9},
        {"GeoPowInt(2,10)", GeoPowInt(2, 10), 1024},
        {"GeoPow(4,0.5)", GeoPow(4, 0.5), 2},
        {"GeoExp(0)", GeoExp(0), 1},
        {"GeoSquare(-3)", GeoSquare(-3), 9},
        {"GeoAbs(-2.5)", GeoAbs(-2.5), 2.5},
        {"DegToRad(180)", DegToRad(180), 3.141592653589793},
        {"RadToDeg(pi)", RadToDeg(3.141592653589793), 180},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-12) << c.name;
}

TEST(GeoLines, LineThroughPointsForms)
{
    // The line is a*x + b*y + c = 0 with b = 1, or a = 1 and b = 0 when vertical. Through (0,1)
    // and (2,5) it is -2x + y - 1, which at (2,5) gives -4 + 5 - 1 = 0.
    struct Case {
        double x1, y1, x2, y2;
        int ok;
        double a, b, c;
    };
    const Case cases[] = {
        {1, 5, 1, 7, 1, 1, 0, -1},       // vertical
        {0, 3, 4, 3, 1, 0, 1, -3},       // horizontal
        {0, 1, 2, 5, 1, -2, 1, -1},      // slope 2 through (0,1)
        {2, 2, 2, 2, 0, 0, 0, 0},        // coincident
        {0, 0, 1e-21, 1e-21, 0, 0, 0, 0} // within 1e-20 on both axes
    };
    for (const auto& c : cases) {
        // The 9s show that the outputs are written even on failure, when they become 0.
        double a = 9, b = 9, cc = 9;
        EXPECT_EQ(LineThroughPoints(c.x1, c.y1, c.x2, c.y2, &a, &b, &cc), c.ok);
        EXPECT_DOUBLE_EQ(a, c.a);
        EXPECT_DOUBLE_EQ(b, c.b);
        EXPECT_DOUBLE_EQ(cc, c.c);
        // Skipped for failures because an all-zero line gives 0 at every point and would prove
        // nothing.
        if (c.ok) {
            EXPECT_NEAR(LineValue(c.x1, c.y1, a, b, cc), 0, 1e-12);
            EXPECT_NEAR(LineValue(c.x2, c.y2, a, b, cc), 0, 1e-12);
        }
    }
}

TEST(GeoLines, PointToSegmentDistances)
{
    struct Case {
        const char* name;
        double px, py, ax, ay, bx, by;
        double exact, quick;
    };
    const double r2 = std::sqrt(2.0);
    // For (0.5, 1) the segment has length 1 and the farther end lies 1.118 away, so the quick form
    // answers 1.118 where the exact distance is 1. For (5, 2) the length 10 exceeds the end
    // distance 5.39, and both forms give 2.
    const Case cases[] = {
        {"end B nearest", 2, 1, 0, 0, 1, 0, r2, r2},
        // The quick form answers with the nearer end whenever the segment is
        // shorter than the farther end distance.
        {"foot inside, short segment", 0.5, 1, 0, 0, 1, 0, 1, std::hypot(0.5, 1.0)},
        {"foot inside, long segment", 5, 2, 0, 0, 10, 0, 2, 2},
        {"end A nearest", -3, 4, 0, 0, 1, 0, 5, 5},
        {"quick form takes nearer end", 0.5, 10, 0, 0, 1, 0, 10, std::hypot(0.5, 10.0)},
        {"degenerate segment", 3, 4, 0, 0, 0, 0, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(PointSegmentDistance(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.exact, 1e-12);
        EXPECT_NEAR(PointLineDistance(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.quick, 1e-12);
    }
    EXPECT_NEAR(PointLineDistance(0.5, 10, 0, 0, 1, 0), 10.012, 1e-3);
}

TEST(GeoLines, SegmentsIntersect)
{
    struct Case {
        const char* name;
        double ax, ay, bx, by, cx, cy, dx, dy, eps;
        int want;
    };
    // Touching at an end counts as intersecting, but collinear overlap is treated like parallel
    // and gives 0. The tolerance reaches past the ends: the line at x = 1.05 misses the segment by
    // 0.05, which is within 0.1.
    const Case cases[] = {
        {"crossing", 0, 0, 2, 0, 1, -1, 1, 1, 0, 1},
        {"touching at an end", 0, 0, 1, 0, 1, 0, 2, 1, 1e-10, 1},
        {"overlapping collinear", 0, 0, 2, 0, 1, 0, 3, 0, 1e-10, 0},
        {"parallel", 0, 0, 1, 0, 0, 1, 1, 1, 1e-10, 0},
        {"apart", 0, 0, 1, 0, 2, -1, 2, 1, 1e-10, 0},
        {"near miss within eps", 0, 0, 1, 0, 1.05, -1, 1.05, 1, 0.1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SegmentsIntersect(c.ax, c.ay, c.bx, c.by, c.cx, c.cy, c.dx, c.dy, c.eps), c.want) << c.name;
}

TEST(GeoLines, QuadrantCrossingCodes)
{
    struct Case {
        double x1, y1, x2, y2;
        int want;
    };
    // The point under test is the origin, and the half-line runs from it along negative x. A full
    // crossing counts 2 and an end on the half-line counts 1, so two edges that meet there add up
    // correctly: going up through (-1, 0) gives 1 + 1 = 2, while touching it and turning back
    // gives 1 - 1 = 0. Half the sum round a ring is its winding number. The code 4 is no count but
    // means that the edge passes through the point.
    const Case cases[] = {
        {-1, 1, -1, 2, 0},    // same side of the horizontal
        {-1, -1, 1, 1, 4},    // through the point
        {0, 0, 3, 5, 4},      // starts at the point
        {1, 0, 1, 2, 0},      // starts on the half-line's far side
        {-1, 0, -1, 2, 1},    // starts on the half-line, goes up
        {-1, 0, -1, -2, -1},  // starts on the half-line, goes down
        {-1, 2, -1, 0, -1},   // ends on the half-line from above
        {-1, -2, -1, 0, 1},   // ends on the half-line from below
        {2, 1, 1, 0, 0},      // ends at positive x
        {-2, 0, 3, 0, 4},     // along the horizontal through the point
        {-5, 0, -2, 0, 0},    // along the horizontal, point not on it
        {-1, 1, -1, -1, -2},  // crosses downwards at negative x
        {-1, -1, -1, 1, 2},   // crosses upwards at negative x
        {1, 1, 1, -1, 0},     // crosses at positive x
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuadrantCrossing(c.x1, c.y1, c.x2, c.y2), c.want)
            << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
}

TEST(GeoPolygons, AreasLengthsExtents)
{
    Shape ccw, cw, holed;
    AddSquare(ccw, 0, 1, false);
    AddSquare(cw, 0, 1, true);
    AddSquare(AddSquare(holed, 0, 10, true), 4, 6, false);
    EXPECT_DOUBLE_EQ(RingArea(ccw.x.data(), ccw.y.data(), 5), -1);
    EXPECT_DOUBLE_EQ(RingArea(cw.x.data(), cw.y.data(), 5), 1);
    // Clockwise area is positive, so a hole has to run the other way to be subtracted: 100 - 4 =
    // 96. Lengths simply add: 40 + 8 = 48.
    EXPECT_DOUBLE_EQ(PolygonArea(holed.x.data(), holed.y.data(), holed.sizes.data(), 2), 96);
    EXPECT_DOUBLE_EQ(PolylineLength(holed.x.data(), holed.y.data(), holed.sizes.data(), 2), 48);

    double x0, y0, x1, y1;
    CalculatePartsExtent(holed.x.data(), holed.y.data(), holed.sizes.data(), 2, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 10);
    // With no parts the arrays are not needed, and the extent comes back inverted, its minimum
    // above its maximum.
    CalculatePartsExtent(nullptr, nullptr, nullptr, 0, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 1e300);
    EXPECT_EQ(y0, 1e300);
    EXPECT_EQ(x1, -1e300);
    EXPECT_EQ(y1, -1e300);
}

TEST(GeoPolygons, PointInPolygonWithHolesAndIslands)
{
    Shape square, holed, island, twice, empty;
    AddSquare(square, 0, 1, false);
    AddSquare(AddSquare(holed, 0, 10, true), 4, 6, false);
    // The first ring lies far away; the clockwise second ring is an island.
    AddSquare(AddSquare(island, 100, 110, true), 0, 1, true);
    // One ring of nine points that goes round twice, so its centre has a winding of 2 and gets -1.
    twice.part({{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}});

    struct Case {
        const char* name;
        const Shape* s;
        double px, py;
        int want;
    };
    // In the hole the opposite windings cancel to 0, which reads as outside. The query (-1, 0)
    // shares its y with the square's bottom edge without touching it, so a horizontal edge must
    // not be taken for a boundary hit.
    const Case cases[] = {
        {"square centre", &square, 0.5, 0.5, 0},
        {"square outside", &square, 2, 0.5, 1},
        {"square edge", &square, 1, 0.5, 2},
        {"square corner", &square, 0, 0, 2},
        {"left of square on its bottom line", &square, -1, 0, 1},
        {"in the hole", &holed, 5, 5, 1},
        {"between outer and hole", &holed, 2, 2, 0},
        {"on the hole's edge", &holed, 4, 5, 2},
        {"outside the outer ring", &holed, 11, 5, 1},
        {"island inside", &island, 0.5, 0.5, 0},
        {"island's outer ring", &island, 105, 105, 0},
        {"neither", &island, 50, 50, 1},
        {"ring winding twice", &twice, 0.5, 0.5, -1},
        {"no parts", &empty, 0, 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Contains(*c.s, c.px, c.py), c.want) << c.name;
}

TEST(GeoPolygons, DistancesAndNearness)
{
    Shape square, line, two;
    AddSquare(square, 0, 1, true);
    line.part({{0, 0}, {10, 0}});
    // The second part starts at the origin, so PointsMinDistance from there would answer 0 instead
    // of 5 if it read beyond the first part.
    two.part({{0, 5}}).part({{0, 0}, {4, 0}});

    EXPECT_DOUBLE_EQ(PolygonDistance(0.5, 0.5, square.x.data(), square.y.data(), square.sizes.data(), 1), 0);
    EXPECT_DOUBLE_EQ(PolygonDistance(1, 0.5, square.x.data(), square.y.data(), square.sizes.data(), 1), 0);
    EXPECT_DOUBLE_EQ(PolygonDistance(3, 0.5, square.x.data(), square.y.data(), square.sizes.data(), 1), 2);
    EXPECT_EQ(PolygonDistance(3, 0.5, square.x.data(), square.y.data(), square.sizes.data(), 0), 1e300);

    EXPECT_DOUBLE_EQ(PolylineDistance(5, 3, line.x.data(), line.y.data(), line.sizes.data(), 1), 3);
    // The first part has a single point (no segment); the second carries the distance.
    EXPECT_DOUBLE_EQ(PolylineDistance(2, 1, two.x.data(), two.y.data(), two.sizes.data(), 2), 1);
    Shape lone;
    lone.part({{1, 1}});
    EXPECT_EQ(PolylineDistance(0, 0, lone.x.data(), lone.y.data(), lone.sizes.data(), 1), 1e300);

    // Only the first part's points count.
    EXPECT_DOUBLE_EQ(PointsMinDistance(0, 0, two.x.data(), two.y.data(), two.sizes.data(), 2), 5);
    EXPECT_EQ(PointsMinDistance(0, 0, two.x.data(), two.y.data(), two.sizes.data(), 0), 1e300);

    // The limit is inclusive: a distance of exactly 0.5 is still near.
    EXPECT_EQ(PolylineNearPoint(5, 0.5, line.x.data(), line.y.data(), line.sizes.data(), 1, 0.5), 1);
    EXPECT_EQ(PolylineNearPoint(5, 0.6, line.x.data(), line.y.data(), line.sizes.data(), 1, 0.5), 0);

    EXPECT_EQ(PolylineCrossesSegment(5, -1, 5, 1, line.x.data(), line.y.data(), line.sizes.data(), 1, 1e-10), 1);
    EXPECT_EQ(PolylineCrossesSegment(11, -1, 11, 1, line.x.data(), line.y.data(), line.sizes.data(), 1, 1e-10), 0);
}

TEST(GeoPolygons, PolylinePairs)
{
    const double ax[] = {0, 2}, ay[] = {0, 2}, bx[] = {0, 2}, by[] = {2, 0};
    // The lines cross at (1,1), yet each end is about 1.41 from the other line, so comparing end
    // distances alone would miss the 0.
    EXPECT_EQ(PolylinesDistance(ax, ay, 2, bx, by, 2), 0);
    const double px[] = {0, 1}, py[] = {0, 0}, qx[] = {0, 1}, qy[] = {1, 1};
    EXPECT_DOUBLE_EQ(PolylinesDistance(px, py, 2, qx, qy, 2), 1);
    EXPECT_EQ(PolylinesDistance(px, py, 1, qx, qy, 2), 1e300);

    Shape first, second;
    first.part({{0, 0}, {1, 0}}).part({{0, 10}, {1, 10}});
    second.part({{5, 9}, {5, 12}}).part({{0, 3}, {1, 3}});
    // The nearest pair is the first part of one and the second part of the other, from y = 0 to y
    // = 3. Comparing parts of equal index would give 7 at best, so the pairs have to be mixed.
    EXPECT_DOUBLE_EQ(MultiPolylinesDistance(first.x.data(), first.y.data(), first.sizes.data(), 2,
                                            second.x.data(), second.y.data(), second.sizes.data(), 2),
                     3);
    EXPECT_EQ(MultiPolylinesDistance(first.x.data(), first.y.data(), first.sizes.data(), 2,
                                     second.x.data(), second.y.data(), second.sizes.data(), 0),
              1e300);
}

TEST(GeoPolygons, PolygonTouchesPolygonIsOneWay)
{
    Shape big, small, apart, crossing;
    AddSquare(big, 0, 10, true);
    AddSquare(small, 4, 6, true);
    AddSquare(apart, 20, 30, true);
    // A bar crossing the big square with no vertex inside it.
    crossing.part({{-5, 4}, {15, 4}, {15, 6}, {-5, 6}, {-5, 4}});

    // The order of the arguments matters: small against big gives 1, big against small gives 0. A
    // caller that wants to know of contact either way has to ask twice.
    auto touches = [](const Shape& a, const Shape& b) {
        return PolygonTouchesPolygon(a.x.data(), a.y.data(), a.sizes.data(), a.parts(), b.x.data(),
                                     b.y.data(), b.sizes.data(), b.parts());
    };
    EXPECT_EQ(touches(small, big), 1);
    EXPECT_EQ(touches(big, small), 0);  // the second lies wholly inside the first
    EXPECT_EQ(touches(big, apart), 0);
    EXPECT_EQ(touches(crossing, big), 1);
    Shape none;
    EXPECT_EQ(touches(none, big), 0);
}

TEST(GeoPolygons, PointInPolygonAgreesWithEvenOddOnRandomStars)
{
    // Simple star-shaped rings in both orientations against the textbook
    // even-odd ray test (points on the boundary are not drawn).
    std::mt19937 rng(17);
    // The range of q goes past the largest radius, 10, so that points outside the star are drawn
    // too.
    std::uniform_real_distribution<double> radius(3.0, 10.0), q(-11.0, 11.0);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 3 + trial * 7;
        const bool clockwise = trial % 2 == 0;
        Shape s;
        for (int i = 0; i < n; ++i) {
            const double a = (clockwise ? -1 : 1) * 2 * M_PI * i / n;
            const double r = radius(rng);
            s.x.push_back(r * std::cos(a));
            s.y.push_back(r * std::sin(a));
        }
        // The ring is closed by repeating its first point and the size is n + 1, but the even-odd
        // loop below runs over the n distinct points and closes the ring through j.
        s.x.push_back(s.x[0]);
        s.y.push_back(s.y[0]);
        s.sizes.push_back(n + 1);
        for (int k = 0; k < 200; ++k) {
            const double px = q(rng), py = q(rng);
            bool inside = false;
            // j trails i and starts at the last vertex, so the closing edge comes first. Comparing
            // y > py on both ends counts a vertex level with the point once and skips horizontal
            // edges, which would otherwise divide by zero.
            for (int i = 0, j = n - 1; i < n; j = i++)
                if ((s.y[i] > py) != (s.y[j] > py) &&
                    px < (s.x[j] - s.x[i]) * (py - s.y[i]) / (s.y[j] - s.y[i]) + s.x[i])
                    inside = !inside;
            ASSERT_EQ(Contains(s, px, py), inside ? 0 : 1) << "trial " << trial << " point " << px << "," << py;
        }
    }
}

TEST(GeoPolygons, PointInLargeRingsAgreesWithTheEdgeByEdgeWinding)
{
    // Rings of a few thousand vertices on a whole-number lattice, so that
    // queries land exactly on vertices, on horizontal runs and on the
    // horizontals of many vertices; some rings wind twice round the centre.
    // The answer is the winding sum of QuadrantCrossing over every edge.
    std::mt19937 rng(23);
    for (int trial = 0; trial < 6; ++trial) {
        const int n = 1000 + 700 * trial;
        // Trials 2 and 5 go round twice, which brings the answer -1 into play.
        const int turns = trial % 3 == 2 ? 2 : 1;
        std::uniform_int_distribution<int> radius(40, 60);
        Shape s;
        for (int i = 0; i < n; ++i) {
            const double a = (trial % 2 ? -1 : 1) * 2 * M_PI * turns * i / n;
            const int r = radius(rng);
            // Runs of equal y: every fifth vertex repeats the one before's.
            const double y = i % 5 == 4 ? s.y.back() : std::round(r * std::sin(a));
            // The repeated y first occurs at i = 4, so y.back() has a value to return.
            s.x.push_back(std::round(r * std::cos(a)));
            s.y.push_back(y);
        }
        s.x.push_back(s.x[0]);
        s.y.push_back(s.y[0]);
        s.sizes.push_back(n + 1);
        // Each edge is shifted so that the query becomes the origin. A code 4 settles the answer
        // as boundary at once. Otherwise the sign of the halved sum is dropped, so both
        // orientations agree: a sum of -2 is inside, 0 is outside, and 4 is wound twice and gives
        // -1.
        auto reference = [&](double px, double py) {
            int sum = 0;
            for (int k = 1; k <= n + 1; ++k) {
                const int a = k - 1, b = k == n + 1 ? 0 : k;
                const int q = QuadrantCrossing(s.x[a] - px, s.y[a] - py, s.x[b] - px, s.y[b] - py);
                if (q == 4) return 2;
                sum += q;
            }
            const int w = std::abs(sum / 2);
            return w == 1 ? 0 : w == 0 ? 1 : -1;
        };
        std::vector<std::pair<double, double>> queries;
        for (int i = 0; i < n; i += 7) queries.emplace_back(s.x[i], s.y[i]);
        // Halfway in x at the first vertex's y: this lies exactly on the edge when the next vertex
        // repeats that y.
        for (int i = 0; i + 1 < n; i += 11) queries.emplace_back((s.x[i] + s.x[i + 1]) / 2, s.y[i]);
        std::uniform_int_distribution<int> lattice(-62, 62);
        for (int k = 0; k < 300; ++k) queries.emplace_back(lattice(rng), lattice(rng));
        std::uniform_real_distribution<double> anywhere(-62.0, 62.0);
        for (int k = 0; k < 300; ++k) queries.emplace_back(anywhere(rng), anywhere(rng));
        int boundary = 0;
        for (auto [px, py] : queries) {
            const int want = reference(px, py);
            boundary += want == 2;
            ASSERT_EQ(Contains(s, px, py), want) << "trial " << trial << " point " << px << "," << py;
        }
        // Guards the test itself: with no boundary hit, the agreement above would say nothing
        // about the answer 2.
        EXPECT_GT(boundary, 0) << "trial " << trial;
    }
}
