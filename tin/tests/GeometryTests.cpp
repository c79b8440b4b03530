/*
 * Checks the plane geometry predicates and the small point and triangle types against tables
 * worked out by hand. Polygons go to the predicates as flat coordinate arrays plus a vertex count
 * per ring; clockwise rings bound an area and counter-clockwise ones cut it out. Some predicates
 * also depend on an intersection tolerance that each thread holds for itself and that a new thread
 * takes from the last value set. Tests that change it save the old value first and put it back at
 * the end, because later tests in the same process read it too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

#include "GeometryPredicates.h"
#include "Point3D.h"
#include "Triangle3D.h"

namespace {

// x and y run in parallel and must have the same length. A ring usually repeats its first vertex
// at the end, but one table row leaves it open on purpose.
struct Ring {
    std::vector<double> x, y;
};

// Works on its own copy, so the constant rings can be passed in. Reversing both arrays keeps the
// pairs together and a closed ring closed, and only the winding changes.
Ring reversed(Ring r)
{
    std::reverse(r.x.begin(), r.x.end());
    std::reverse(r.y.begin(), r.y.end());
    return r;
}

// Joins the rings into the flat form the predicate takes. Each size counts the vertices as stored,
// including a repeated last one, so a square with a hole becomes ten coordinates with the sizes 5
// and 5.
int inPolygon(double px, double py, const std::vector<Ring>& parts)
{
    std::vector<double> X, Y;
    std::vector<int> sizes;
    for (const Ring& r : parts) {
        X.insert(X.end(), r.x.begin(), r.x.end());
        Y.insert(Y.end(), r.y.begin(), r.y.end());
        sizes.push_back(static_cast<int>(r.x.size()));
    }
    return PointInPolygonParts(px, py, X.data(), Y.data(), sizes.data(), static_cast<int>(sizes.size()));
}

const Ring kSquare{{0, 0, 1, 1, 0}, {0, 1, 1, 0, 0}};                        // clockwise
const Ring kHoleCcw{{0.25, 0.75, 0.75, 0.25, 0.25}, {0.25, 0.25, 0.75, 0.75, 0.25}};  // counter-clockwise

}  // namespace

// The results are 0 for inside, 1 for outside, 2 for on a boundary and -1 for a ring that turns
// twice around the point. Two clockwise parts around the same point are still plain inside, so the
// -1 concerns a double turn within one ring, not the sum over the parts.
TEST(Predicates, PointInPolygonPartsTable)
{
    struct Case {
        const char* what;
        double x, y;
        std::vector<Ring> parts;
        int expected;
    } cases[] = {
        {"inside the square", 0.5, 0.5, {kSquare}, 0},
        {"outside the square", 2, 0.5, {kSquare}, 1},
        {"on the west edge", 0, 0.5, {kSquare}, 2},
        {"on a corner", 1, 1, {kSquare}, 2},
        {"square open at the end", 0.5, 0.5, {Ring{{0, 0, 1, 1}, {0, 1, 1, 0}}}, 0},
        {"in a counter-clockwise hole", 0.5, 0.5, {kSquare, kHoleCcw}, 1},
        {"in a clockwise second part", 0.5, 0.5, {kSquare, reversed(kHoleCcw)}, 0},
        {"between the ring and the hole", 0.1, 0.1, {kSquare, kHoleCcw}, 0},
        {"on the hole's boundary", 0.25, 0.5, {kSquare, kHoleCcw}, 2},
        {"ring wound twice", 0.5, 0.5, {Ring{{0, 0, 1, 1, 0, 0, 1, 1, 0}, {0, 1, 1, 0, 0, 1, 1, 0, 0}}}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(inPolygon(c.x, c.y, c.parts), c.expected) << c.what;
}

// The six numbers are the corners as x, y pairs. The plain test includes the boundary and the
// strict one leaves it out, and both accept either winding. With two equal corners both say no,
// even for a point lying exactly on a corner.
TEST(Predicates, PointInTriangleAndStrict)
{
    struct Case {
        const char* what;
        double px, py;
        double t[6];
        BOOL inside, strict;
    } cases[] = {
        {"interior", 0.2, 0.2, {0, 0, 1, 0, 0, 1}, TRUE, TRUE},
        {"vertex", 0, 0, {0, 0, 1, 0, 0, 1}, TRUE, FALSE},
        {"edge midpoint", 0.5, 0.5, {0, 0, 1, 0, 0, 1}, TRUE, FALSE},
        {"outside", 1, 1, {0, 0, 1, 0, 0, 1}, FALSE, FALSE},
        {"clockwise triangle", 0.2, 0.2, {0, 0, 0, 1, 1, 0}, TRUE, TRUE},
        {"two equal corners", 0.0, 0.0, {0, 0, 0, 0, 1, 1}, FALSE, FALSE},
        {"c equals b", 0.5, 0.0, {0, 0, 1, 0, 1, 0}, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        const double* t = c.t;
        EXPECT_EQ(PointInTriangle(c.px, c.py, t[0], t[1], t[2], t[3], t[4], t[5]), c.inside) << c.what;
        EXPECT_EQ(PointInTriangleStrict(c.px, c.py, t[0], t[1], t[2], t[3], t[4], t[5]), c.strict) << c.what;
    }
}

// The edge is given relative to the tested point, which sits at the origin, and only crossings to
// its left count. A full crossing is 2 upward or -2 downward, an edge that starts level and rises
// counts 1, half of that, and 4 means the point is on the edge. The long edge near the end passes
// x = 0 at y = 1e-9, close enough to count as touching.
TEST(Predicates, EdgeCrossingCases)
{
    struct Case {
        double x1, y1, x2, y2;
        int expected;
    } cases[] = {
        {1, 1, 2, 2, 0},     // both above
        {-1, 0, 1, 0, 4},    // through the point
        {1, -1, 1, 1, 0},    // crossings right of the point do not count
        {1, 1, 1, -1, 0},
        {-1, -1, -1, 1, 2},  // upward crossing left of the point
        {-1, 1, -1, -1, -2}, // downward crossing left of the point
        {-1, 0, -1, 1, 1},   // starts level left, goes up
        {1, 0, 1, 1, 0},     // starts level right
        {-0.5, -1e-8, 0.5, 1.2e-8, 4},  // a hair beside a long edge: on it
        {0, 9e-5, 9e-5, 0, 0},          // 6.4e-5 beside an edge of 1.3e-4: not on it
    };
    for (const Case& c : cases) EXPECT_EQ(EdgeCrossing(c.x1, c.y1, c.x2, c.y2), c.expected) << c.x1 << "," << c.y1;
}

// The first plane is z = x + 2y, so (0.5, 0.5) gives 1.5. Where two corners coincide in plan, the
// height comes from the line between a and the remaining corner: halfway from 0 to 2 it is 1, and
// the height of the coinciding corner is ignored. Three distinct collinear points give 0.
TEST(Predicates, PlaneAndSegmentInterpolation)
{
    struct Case {
        const char* what;
        double p[2], a[3], b[3], c[3];
        double expected;
    } cases[] = {
        {"plane", {0.5, 0.5}, {0, 0, 0}, {1, 0, 1}, {0, 1, 2}, 1.5},
        {"three collinear points", {0.5, 0.5}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 0.0},
        {"a equals b in plan", {1, 0}, {0, 0, 0}, {0, 0, 5}, {2, 0, 2}, 1.0},
        {"a equals c in plan", {1, 0}, {0, 0, 0}, {2, 0, 2}, {0, 0, 7}, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(InterpolatePlaneZ(c.p[0], c.p[1], c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2], c.c[0], c.c[1],
                                      c.c[2]),
                    c.expected, 1e-12)
            << c.what;

    EXPECT_DOUBLE_EQ(InterpolateSegmentZ(0.5, 0, 0, 0, 1, 1, 0, 3), 2.0);
    // Shorter than the module tolerance: the start height.
    EXPECT_DOUBLE_EQ(InterpolateSegmentZ(0, 0, 0, 0, 1, 1e-6, 0, 3), 1.0);
    const double saved = GetIntersectionTolerance();
    // Now the segment of 1e-6 is longer than the tolerance, so it is interpolated instead of
    // returning its start height.
    SetIntersectionTolerance(1e-9);
    EXPECT_NEAR(InterpolateSegmentZ(0, 0, 0, 0, 1, 1e-6, 0, 3), 1.0, 1e-12);
    // The start point gives 1 with either tolerance. Only the far end, where the height must be 3,
    // shows that interpolation took place.
    EXPECT_NEAR(InterpolateSegmentZ(1e-6, 0, 0, 0, 1, 1e-6, 0, 3), 3.0, 1e-9);
    SetIntersectionTolerance(saved);
}

TEST(Predicates, ScalarGuardsAndLines)
{
    // Arguments outside a function's domain give 0 instead of an infinity or NaN, so callers get a
    // finite number.
    EXPECT_EQ(MathLn(0), 0.0);
    EXPECT_EQ(MathLn(-1), 0.0);
    // The true logarithm is -30: a positive value this small is already treated like zero.
    EXPECT_EQ(MathLog10(1e-30), 0.0);
    EXPECT_EQ(MathSqrt(-4), 0.0);
    EXPECT_EQ(MathPowInt(3, 0), 1.0);
    EXPECT_EQ(MathPowInt(3, 4), 81.0);
    double a, b, c;
    // Two equal points define no line, which is reported through the return value; test it before
    // using the coefficients.
    EXPECT_FALSE(LineFromPoints(1, 1, 1, 1, &a, &b, &c));
    ASSERT_TRUE(LineFromPoints(2, 0, 2, 5, &a, &b, &c));  // vertical
    // A point on the line gives 0. The line x = 2 has no slope, so this also shows that the
    // coefficient form copes with vertical lines.
    EXPECT_EQ(LineValue(2, 9, a, b, c), 0.0);
    ASSERT_TRUE(LineFromPoints(0, 1, 2, 3, &a, &b, &c));
    EXPECT_NEAR(LineValue(5, 6, a, b, c), 0.0, 1e-12);
    double x, y;
    ASSERT_TRUE(LineIntersection(1, -1, 0, 1, 1, -2, &x, &y));  // y = x and y = 2 - x
    EXPECT_NEAR(x, 1, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
    EXPECT_NEAR(PointSegmentDistance(0.5, 0.1, 0, 0, 1, 0), 0.1, 1e-12);
    // Farther than the segment is long: the nearer end's distance.
    EXPECT_NEAR(PointSegmentDistance(0.5, 1, 0, 0, 1, 0), std::sqrt(1.25), 1e-12);
    // Beyond the end the distance is measured to the end point: 3 - 1 = 2, although the point lies
    // on the segment's line.
    EXPECT_NEAR(PointSegmentDistance(3, 0, 0, 0, 1, 0), 2.0, 1e-12);
    ASSERT_TRUE(PerpendicularFoot(0.3, 2, 0, 0, 1, 0, &x, &y));
    EXPECT_NEAR(x, 0.3, 1e-12);
    EXPECT_NEAR(y, 0.0, 1e-12);
}

TEST(Predicates, SegmentIntersections)
{
    double x = 0, y = 0;
    // The result is 0 for no contact, 1 for a single point and 2 for a collinear overlap, so
    // testing it merely for non-zero would treat an overlap like a crossing.
    EXPECT_EQ(SegmentsIntersectTol(0, 0, 2, 2, 0, 2, 2, 0, &x, &y), 1);
    EXPECT_NEAR(x, 1, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
    EXPECT_EQ(SegmentsIntersectTol(0, 0, 1, 0, 2, 1, 3, 1, &x, &y), 0);   // apart
    EXPECT_EQ(SegmentsIntersectTol(0, 0, 2, 0, 1, 0, 3, 0, &x, &y), 2);   // collinear overlap
    EXPECT_EQ(SegmentsIntersectTol(0, 0, 1, 0, 0, 1, 1, 1, &x, &y), 0);   // parallel
    EXPECT_TRUE(SegmentIntersection(0, 0, 2, 2, 0, 2, 2, 0, &x, &y));
    // The lines y = x and y = 3 - x meet at (1.5, 1.5), past the end of the first segment at (1,
    // 1).
    EXPECT_FALSE(SegmentIntersection(0, 0, 1, 1, 3, 0, 4, -1, &x, &y));
    EXPECT_TRUE(LineSegmentIntersection(0, 0, 1, 1, 5, 0, 5, 10, &x, &y));  // the line reaches the segment
    EXPECT_NEAR(y, 5, 1e-12);
    EXPECT_TRUE(SegmentsCross(0, 0, 2, 2, 0, 2, 2, 0, 0.0));
    EXPECT_FALSE(SegmentsCross(0, 0, 1, 0, 0, 1, 1, 1, 0.5));  // parallel never cross

    // The closing edge of a part stored open is not tested.
    const double X[] = {0, 0, 1, 1}, Y[] = {0, 1, 1, 0};
    const int sizes[] = {4};
    // This segment could only cross the bottom side, from (1, 0) back to (0, 0), which is the side
    // the open part does not contain.
    EXPECT_FALSE(SegmentCrossesParts(0.5, -0.5, 0.5, 0.5, X, Y, sizes, 1, 0.0));
    EXPECT_TRUE(SegmentCrossesParts(-0.5, 0.5, 0.5, 0.5, X, Y, sizes, 1, 0.0));
    // The sign carries the winding, positive for clockwise. Code that wants a plain area has to
    // take the absolute value.
    EXPECT_GT(RingArea(kSquare.x.data(), kSquare.y.data(), 5), 0.0);
    EXPECT_LT(RingArea(kHoleCcw.x.data(), kHoleCcw.y.data(), 5), 0.0);
}

// Elements are built on several threads and one of them may retry a split at
// a finer tolerance: that must not reach the predicates of the others. A
// thread that never set one reads the last value set, as a calculation's
// worker expects; the creation's workers start from their caller's.
TEST(Predicates, ToleranceSetOnAThreadStaysOnIt)
{
    const double saved = GetIntersectionTolerance();
    SetIntersectionTolerance(0.25);
    double seenByFresh = 0, seenAfterOwn = 0;
    // Joined before the next thread starts: that thread sets 1e-6, which could otherwise be the
    // last value set by the time this one reads.
    std::thread([&] { seenByFresh = GetIntersectionTolerance(); }).join();
    std::thread([&] {
        SetIntersectionTolerance(1e-6);
        seenAfterOwn = GetIntersectionTolerance();
    }).join();
    EXPECT_EQ(seenByFresh, 0.25);
    EXPECT_EQ(seenAfterOwn, 1e-6);
    // The caller's own value is untouched by what the other thread set.
    EXPECT_EQ(GetIntersectionTolerance(), 0.25);
    // Two threads changing theirs back and forth each keep reading their own.
    std::atomic<int> wrong{0};
    // Each thread reads back right after setting. The four values used by the two threads are all
    // different, so a value leaking across would be counted in wrong.
    auto flip = [&](double a, double b) {
        for (int i = 0; i < 20000; ++i) {
            const double t = (i % 2) ? a : b;
            SetIntersectionTolerance(t);
            if (GetIntersectionTolerance() != t) ++wrong;
        }
    };
    std::thread one(flip, 1e-3, 1e-6), two(flip, 0.1, 1e-9);
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(GetIntersectionTolerance(), 0.25);
    SetIntersectionTolerance(saved);
}

TEST(Primitives, PointOperations)
{
    CPoint3D p;
    // A default point is not null. Null is a separate state, marked by DBL_MAX in the coordinates.
    EXPECT_FALSE(p.IsNull());
    p.SetNull();
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(p.x, DBL_MAX);

    const CPoint3D a(0, 0, 0), b(10, 0, 0);
    struct Left {
        CPoint3D p;
        int expected;
    } left[] = {{CPoint3D(0.06, 0.06, 0), 0}, {CPoint3D(0, -0.24, 0), -2}, {CPoint3D(3, 2, 0), 20}};
    // The result is the cross product cut to a whole number, with left of a-b positive. For this
    // line it is 10 times y: 0.6 becomes 0, -2.4 becomes -2 and 2 gives 20. A point slightly off
    // the line can therefore read as on it.
    for (const Left& l : left) EXPECT_EQ(l.p.IsLeft(a, b), l.expected);

    CPoint3D foot;
    // Measured in plan, so the point's height of 9 does not enter the distance.
    EXPECT_DOUBLE_EQ(CPoint3D(4, 3, 9).Dist2DToLine(a, b, &foot), 3.0);
    EXPECT_EQ(foot, CPoint3D(4, 0, 0));

    const CPoint3D t0(0, 0, 0), t1(4, 0, 0), t2(0, 4, 0);
    EXPECT_TRUE(CPoint3D(1, 1, 0).InsideTriangle(t0, t1, t2));
    EXPECT_TRUE(CPoint3D(2, 2, 0).InsideTriangle(t0, t1, t2));  // on the hypotenuse
    EXPECT_TRUE(CPoint3D(0, 0, 0).InsideTriangle(t0, t1, t2));  // corner
    EXPECT_FALSE(CPoint3D(3, 3, 0).InsideTriangle(t0, t1, t2));
    EXPECT_FALSE(CPoint3D(1, 1, 0).Matching2D(CPoint3D(1.5, 1, 0), 0.5));  // exactly the tolerance
    EXPECT_TRUE(CPoint3D(1, 1, 0).Matching2D(CPoint3D(1.4, 1, 0), 0.5));
    EXPECT_DOUBLE_EQ(CPoint3D(0, 0, 0).Distance(2, 3, 6), 7.0);
    EXPECT_DOUBLE_EQ(CPoint3D(0, 0, 5).Distance2D(3, 4), 5.0);
    const CMathVector v = b - a;
    EXPECT_EQ(a + 0.5 * v, CPoint3D(5, 0, 0));
}

// Aspect is the compass direction in which the surface falls, in degrees clockwise from north: a
// plane rising to the east falls to the west, 270. A level plane has no such direction and gives
// -1, so test for that before using the value as an angle.
TEST(Primitives, TriangleEvaluateSlopeAspect)
{
    struct Case {
        const char* what;
        CTriangle3D t;
        double slope, aspect;
    } cases[] = {
        {"level plane", CTriangle3D(CPoint3D(0, 0, 5), CPoint3D(3, 0, 5), CPoint3D(0, 3, 5)), 0.0, -1.0},
        {"rises eastward", CTriangle3D(CPoint3D(0, 0, 0), CPoint3D(1, 0, 1), CPoint3D(0, 1, 0)), 45.0, 270.0},
        {"rises northward", CTriangle3D(CPoint3D(0, 0, 0), CPoint3D(1, 0, 0), CPoint3D(0, 1, 1)), 45.0, 180.0},
        {"falls eastward", CTriangle3D(CPoint3D(0, 0, 1), CPoint3D(1, 0, 0), CPoint3D(0, 1, 1)), 45.0, 90.0},
        {"falls northward", CTriangle3D(CPoint3D(0, 0, 1), CPoint3D(1, 0, 1), CPoint3D(0, 1, 0)), 45.0, 0.0},
    };
    for (const Case& c : cases) {
        // The position passed in is far outside the triangle and makes no difference, because a
        // plane has the same slope everywhere.
        EXPECT_NEAR(c.t.EvaluateSlope(123, 456), c.slope, 1e-9) << c.what;
        EXPECT_NEAR(c.t.EvaluateAspect(0, 0), c.aspect, 1e-9) << c.what;
    }
    const CTriangle3D level(CPoint3D(0, 0, 5), CPoint3D(3, 0, 5), CPoint3D(0, 3, 5));
    EXPECT_EQ(level.Evaluate(100, -50), 5.0);
    const CTriangle3D east(CPoint3D(0, 0, 0), CPoint3D(1, 0, 1), CPoint3D(0, 1, 0));
    // The plane is z = x, so x = 5 gives 5 although the triangle ends at x = 1. Evaluate does not
    // check that the position is inside.
    EXPECT_NEAR(east.Evaluate(5, 7), 5.0, 1e-12);  // extrapolated
    EXPECT_EQ(CTriangle3D().Evaluate(3, 4), 0.0);
    // P1 equal to P0: along P0-P2.
    EXPECT_NEAR(CTriangle3D(CPoint3D(0, 0, 0), CPoint3D(0, 0, 0), CPoint3D(4, 0, 8)).Evaluate(1, 0), 2.0, 1e-12);
    // Three distinct collinear points: P0's height.
    EXPECT_EQ(CTriangle3D(CPoint3D(0, 0, 3), CPoint3D(1, 1, 4), CPoint3D(2, 2, 5)).Evaluate(1, 1), 3.0);
    // Right triangle 3-4-5 in plan at z = 0: area 6.
    EXPECT_NEAR(CTriangle3D(CPoint3D(0, 0, 0), CPoint3D(3, 0, 0), CPoint3D(0, 4, 0)).CalculateArea(), 6.0, 1e-12);
}
