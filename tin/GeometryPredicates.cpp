/*
 * Supplies the plane geometry used on the terrain model: distances, line equations, intersections,
 * point location in rings and triangles, and heights on segments and planes. Lines are passed as
 * a, b, c of a*x + b*y + c = 0, made by LineFromPoints and evaluated by LineValue. Functions that
 * return a point through pointers write it only when they report one, so callers have to check the
 * result first. Some tests share the tolerance kept per thread, while others use fixed limits or
 * take one as an argument. Point location builds on EdgeCrossing, whose signed counts are summed
 * round a ring.
 */
#include "GeometryPredicates.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {
std::atomic<double> g_tolerance{1e-05};
// Coefficients and differences smaller than this count as zero before a division.
constexpr double kZero = 1e-20;
}  // namespace

double MathPow(double base, double exponent) { return std::pow(base, exponent); }

// Exponents of zero or below give 1, so negative powers are not computed here.
double MathPowInt(double base, int n)
{
    if (n <= 0) return 1.0;
    if (n == 1) return base;
    if (n == 2) return base * base;
    return std::pow(base, n);
}

double MathExp(double x) { return std::exp(x); }
// Arguments up to kZero, negative ones and NaN give 0 instead of an infinity or NaN; MathLog10
// does the same.
double MathLn(double x) { return x > kZero ? std::log(x) : 0.0; }
double MathLog10(double x) { return x > kZero ? std::log10(x) : 0.0; }
// Negative input gives 0. PerpendicularFoot relies on this when rounding pushes a difference of
// squares just below zero.
double MathSqrt(double x) { return x >= 0.0 ? std::sqrt(x) : 0.0; }
double MathSquare(double x) { return x * x; }
double MathAbs(double x) { return std::fabs(x); }
double DegToRad(double x) { return x * 0.017453292519943295; }
double DegreesToRadians(double degrees) { return degrees * 0.017453292519943295; }
double RadToDeg(double x) { return x * 57.29577951308232; }

double PointDistanceSquared(double px, double py, double qx, double qy)
{
    const double dx = qx - px, dy = qy - py;
    return dx * dx + dy * dy;
}

double PointDistance(double px, double py, double qx, double qy)
{
    return MathSqrt(PointDistanceSquared(px, py, qx, qy));
}

// Uses the perpendicular distance only while neither end is farther from the point than the
// segment is long, otherwise the distance to the nearer end. For (0,0)-(10,0), the point (5,3)
// gives 3, and (13,4) is more than 10 from the first end and gives 5.
double PointSegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double da = PointDistance(px, py, ax, ay);
    const double db = PointDistance(px, py, bx, by);
    const double len = PointDistance(ax, ay, bx, by);
    if (len < std::max(da, db)) return std::min(da, db);
    double a, b, c;
    if (!LineFromPoints(ax, ay, bx, by, &a, &b, &c)) return da;
    // LineFromPoints does not return a unit normal, so the value is divided by the length of (a,
    // b) to become a distance.
    return std::fabs(LineValue(px, py, a, b, c)) / std::sqrt(a * a + b * b);
}

// Each thread that sets the tolerance keeps its own: the creation threads
// build elements side by side and one of them may retry a split at a finer
// tolerance, which must not change the predicates running on the others.
// A thread that never set one reads the last value set anywhere (a worker
// started for a calculation its caller prepared). Every triangle split sets
// it: the shared value is stored only where it changes, so the creation
// threads do not hand its cache line to each other each time.
namespace {
thread_local bool t_toleranceSet = false;
thread_local double t_tolerance = 0.0;
}  // namespace

void SetIntersectionTolerance(double tolerance)
{
    t_tolerance = tolerance;
    t_toleranceSet = true;
    if (g_tolerance.load(std::memory_order_relaxed) != tolerance) g_tolerance.store(tolerance);
}
double GetIntersectionTolerance() { return t_toleranceSet ? t_tolerance : g_tolerance.load(); }

// Sets b to 1, or a to 1 and b to 0 for a vertical line. Through (0,1) and (2,5) it gives a = -2,
// b = 1, c = -1. Coinciding points return FALSE and leave the outputs untouched.
BOOL LineFromPoints(double x1, double y1, double x2, double y2, double* a, double* b, double* c)
{
    const double dx = x2 - x1, dy = y2 - y1;
    if (std::fabs(dx) >= kZero) {
        if (std::fabs(dy) < kZero) {
            *a = 0.0;
            *c = -y1;
        } else {
            *a = -dy / dx;
            *c = x1 * dy / dx - y1;
        }
        *b = 1.0;
        return TRUE;
    }
    if (std::fabs(dy) < kZero) return FALSE;
    *a = 1.0;
    *b = 0.0;
    *c = -x1;
    return TRUE;
}

// Zero on the line and of opposite sign on its two sides; the size is a distance only after
// division by the length of (a, b).
double LineValue(double x, double y, double a, double b, double c) { return a * x + b * y + c; }

// Solves for y first and puts it into the first line to get x. For x - y = 0 and x + y - 4 = 0,
// det is 2, y = 4 / 2 = 2 and x = 2. Parallel lines return FALSE.
BOOL LineIntersection(double a1, double b1, double c1, double a2, double b2, double c2, double* x, double* y)
{
    const bool a1z = std::fabs(a1) < kZero, a2z = std::fabs(a2) < kZero;
    const bool b1z = std::fabs(b1) < kZero, b2z = std::fabs(b2) < kZero;
    if (!a1z && !a2z) {
        const double det = b2 * a1 - b1 * a2;
        if (std::fabs(det) < kZero) return FALSE;
        *y = (a2 * c1 - a1 * c2) / det;
        *x = (-c1 - b1 * *y) / a1;
        return TRUE;
    }
    // Here a2 is zero, so the second line alone fixes y, and x follows from the first. The case
    // after it swaps the roles and fails if both lines are horizontal.
    if (!a1z) {
        if (b2z) return FALSE;
        *y = -c2 / b2;
        *x = (b1 * c2 / b2 - c1) / a1;
        return TRUE;
    }
    if (a2z || b1z) return FALSE;
    *y = -c1 / b1;
    *x = (b2 * c1 / b1 - c2) / a2;
    return TRUE;
}

// Twice the area of the triangle, positive when a, b, c run counter-clockwise: (0,0), (1,0), (0,1)
// gives 1. RingArea has the opposite sign convention.
double SignedArea2(double ax, double ay, double bx, double by, double cx, double cy)
{
    return (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
}

BOOL IsCounterClockwise(double ax, double ay, double bx, double by, double cx, double cy)
{
    return SignedArea2(ax, ay, bx, by, cx, cy) > 0.0;
}

// Returns 1 with the crossing point, 0 for none, and 2 when the segments run in nearly the same
// direction and an end of one lies within tolerance of the other. x and y are written only for 1,
// since an overlap has no single point.
int SegmentsIntersectTol(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy,
                         double* x, double* y)
{
    const double t = GetIntersectionTolerance();
    const double den = (cy - dy) * (bx - ax) - (cx - dx) * (by - ay);
    const double num = (cy - dy) * (cx - ax) - (cx - dx) * (cy - ay);
    if (std::fabs(den) < 0.0001 || std::fabs(num) < 0.0001) {
        const double dirAB = std::atan2(by - ay, bx - ax) * 180.0 / M_PI;
        const double dirCD = std::atan2(dy - cy, dx - cx) * 180.0 / M_PI;
        if (std::fabs(dirAB - dirCD) < 0.1) {
            const bool allFar = PointSegmentDistance(bx, by, cx, cy, dx, dy) > t &&
                                PointSegmentDistance(cx, cy, ax, ay, bx, by) > t &&
                                PointSegmentDistance(ax, ay, cx, cy, dx, dy) > t &&
                                PointSegmentDistance(dx, dy, ax, ay, bx, by) > t;
            if (!allFar) return 2;
            // Equal signs mean that c and d lie on the same side of ab, so nearly parallel
            // segments cannot cross.
            if (SignedArea2(ax, ay, bx, by, cx, cy) * SignedArea2(ax, ay, bx, by, dx, dy) > 0.0001) return 0;
        }
    }
    if (den == 0.0) return 0;
    const double lab = PointDistance(ax, ay, bx, by);
    const double lcd = PointDistance(cx, cy, dx, dy);
    if (lab == 0.0 || lcd == 0.0) return 0;
    const double s = num / den;
    // Dividing by the length turns the tolerance from a distance into a fraction of the segment:
    // with t = 0.01 and lab = 10, s may run from -0.001 to 1.001. The negated form also refuses
    // NaN.
    if (!(s > -t / lab && s < 1.0 + t / lab)) return 0;
    const double u = ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / den;
    if (!(u > -t / lcd && u < 1.0 + t / lcd)) return 0;
    *x = ax + s * (bx - ax);
    *y = ay + s * (by - ay);
    return 1;
}

// Goes by the distance from a without projecting the point, so it has to lie on the segment. With
// az = 10, bz = 20, a length of 4 and the point 1 from a, the result is 12.5. A segment shorter
// than the tolerance gives az.
double InterpolateSegmentZ(double px, double py, double ax, double ay, double az, double bx, double by, double bz)
{
    if (az == bz) return az;
    const double len = PointDistance(ax, ay, bx, by);
    if (len < GetIntersectionTolerance()) return az;
    return az + (bz - az) * PointDistance(px, py, ax, ay) / len;
}

// Compares x and y separately and strictly, so points can be up to about 1.41 tolerances apart
// diagonally, and with a tolerance of 0 not even equal points coincide.
BOOL PointsCoincide(double px, double py, double qx, double qy)
{
    const double t = GetIntersectionTolerance();
    return std::fabs(px - qx) < t && std::fabs(py - qy) < t;
}

// Takes the edge relative to the tested point at the origin and counts crossings of the ray
// towards negative x: 2 upwards, -2 downwards, 0 for none, 4 for a point on the edge. The edge
// from (-1,-1) to (-1,1) gives 2.
int EdgeCrossing(double x1, double y1, double x2, double y2)
{
    const double yy = y1 * y2;
    if (yy > 0.0) return 0;
    // On the edge: the point within 1e-7 of it (the cross product is the
    // distance times the length; an edge shorter than 1 is not widened, so
    // a point beside a short edge is no more taken for one on it).
    {
        const double cross = x1 * y2 - y1 * x2;
        const double len2 = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
        // Together with yy <= 0, the test on x1 * x2 keeps the point between the ends of the edge
        // and not merely on its extension.
        if (cross * cross < 1e-14 * std::fmin(1.0, len2) && x1 * x2 <= 0.0) return 4;
    }
    // An end on the ray counts half. Two edges passing through that vertex add up to 2 or -2, two
    // that only touch the ray there cancel, and an edge lying along the ray adds nothing.
    if (yy == 0.0) {
        if (y2 != 0.0) {
            if (x1 > 0.0) return 0;
            return y2 > 0.0 ? 1 : -1;
        }
        if (y1 != 0.0 && x2 <= 0.0) return y1 > 0.0 ? -1 : 1;
        return 0;
    }
    if (y1 > 0.0) return x1 * y2 <= y1 * x2 ? 0 : -2;
    return x1 * y2 >= y1 * x2 ? 0 : 2;
}

namespace {

// Sum of the crossings of one closed ring; 4 when the point is on an edge.
int ringWinding(double px, double py, const double* X, const double* Y, int n, bool* onEdge)
{
    *onEdge = false;
    int sum = 0;
    for (int k = 0; k < n; ++k) {
        // The first edge runs from the last vertex, so the ring closes itself. If the first vertex
        // is repeated at the end, that edge has no length and adds 0.
        const int prev = k == 0 ? n - 1 : k - 1;
        const int c = EdgeCrossing(X[prev] - px, Y[prev] - py, X[k] - px, Y[k] - py);
        if (c == 4) {
            *onEdge = true;
            return 0;
        }
        sum += c;
    }
    // One turn round the point sums to 2 or -2; halving and taking the absolute value gives the
    // number of turns whatever the direction of the ring.
    return std::abs(sum / 2);
}

}  // namespace

// Returns 0 inside, 1 outside, 2 on an edge, and -1 if the first ring winds round the point more
// than once. Missing arrays or no parts count as outside. The later parts are tested before the
// first, since a hole has to decide before the ring around it.
int PointInPolygonParts(double px, double py, const double* X, const double* Y, const int* partSizes, int partCount)
{
    if (partCount <= 0 || !X || !Y || !partSizes) return 1;
    int start = partSizes[0] > 0 ? partSizes[0] : 0;
    for (int part = 1; part < partCount; ++part) {
        const int n = partSizes[part] > 0 ? partSizes[part] : 0;
        bool onEdge = false;
        const int w = n > 0 ? ringWinding(px, py, X + start, Y + start, n, &onEdge) : 0;
        if (onEdge) return 2;
        // The first later part that contains the point settles the answer by its direction:
        // clockwise has a positive RingArea and means inside, counter-clockwise is a hole and
        // means outside.
        if (w != 0) return RingArea(X + start, Y + start, n) > 0.0 ? 0 : 1;
        start += n;
    }
    bool onEdge = false;
    const int w = partSizes[0] > 0 ? ringWinding(px, py, X, Y, partSizes[0], &onEdge) : 0;
    if (onEdge) return 2;
    if (w == 1) return 0;
    if (w == 0) return 1;
    return -1;
}

namespace {

int triangleTest(double px, double py, double ax, double ay, double bx, double by, double cx, double cy,
                 bool edgeCounts)
{
    // Two equal corners leave no area, so neither variant finds a point inside, not even on the
    // remaining edge.
    if ((ax == bx && ay == by) || (cx == ax && cy == ay) || (cx == bx && cy == by)) return FALSE;
    const double xs[3] = {ax, bx, cx}, ys[3] = {ay, by, cy};
    int sum = 0;
    for (int k = 0; k < 3; ++k) {
        const int next = (k + 1) % 3;
        const int c = EdgeCrossing(xs[k] - px, ys[k] - py, xs[next] - px, ys[next] - py);
        if (c == 4) return edgeCounts ? TRUE : FALSE;
        sum += c;
    }
    return std::abs(sum / 2) == 1 ? TRUE : FALSE;
}

}  // namespace

BOOL PointInTriangle(double px, double py, double ax, double ay, double bx, double by, double cx, double cy)
{
    return triangleTest(px, py, ax, ay, bx, by, cx, cy, true);
}

BOOL PointInTriangleStrict(double px, double py, double ax, double ay, double bx, double by, double cx, double cy)
{
    return triangleTest(px, py, ax, ay, bx, by, cx, cy, false);
}

// Works without the edge margin of EdgeCrossing: the point must not lie on the outer side of any
// edge, and points exactly on an edge count as inside. Multiplying by s makes both corner orders
// behave alike. A triangle with zero or non-finite area returns FALSE.
BOOL PointInTriangleExact(double px, double py, double ax, double ay, double bx, double by, double cx, double cy)
{
    const double whole = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (whole == 0.0 || !std::isfinite(whole)) return FALSE;
    const double s = whole > 0 ? 1.0 : -1.0;
    const double t0 = s * ((bx - ax) * (py - ay) - (by - ay) * (px - ax));
    const double t1 = s * ((cx - bx) * (py - by) - (cy - by) * (px - bx));
    const double t2 = s * ((ax - cx) * (py - cy) - (ay - cy) * (px - cx));
    return t0 >= 0.0 && t1 >= 0.0 && t2 >= 0.0 ? TRUE : FALSE;
}

// Sums trapezoids down to the x axis, positive for a clockwise ring. The closing edge is not
// added, so the first vertex has to be repeated at the end.
double RingArea(const double* X, const double* Y, int n)
{
    double sum = 0.0;
    for (int k = 1; k < n; ++k) sum += (Y[k] + Y[k - 1]) * (X[k] - X[k - 1]) / 2.0;
    return sum;
}

// Takes the height from the plane through the three corners and extrapolates outside the triangle.
// With corners (0,0,0), (1,0,1) and (0,1,2), the point (1,1) gets 3.
double InterpolatePlaneZ(double px, double py, double ax, double ay, double az, double bx, double by, double bz,
                         double cx, double cy, double cz)
{
    const double d = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (d != 0.0) {
        return az - ((px - ax) * ((by - ay) * (cz - az) - (bz - az) * (cy - ay)) +
                     (py - ay) * ((bz - az) * (cx - ax) - (cz - az) * (bx - ax))) /
                        d;
    }
    // Without area there is no plane. If two corners coincide, the remaining edge is interpolated;
    // three separate corners in line fall through to az.
    if (ax == bx && ay == by) return InterpolateSegmentZ(px, py, ax, ay, az, cx, cy, cz);
    if (ax == cx && ay == cy) return InterpolateSegmentZ(px, py, ax, ay, az, bx, by, bz);
    if (bx == cx && by == cy) return InterpolateSegmentZ(px, py, ax, ay, az, cx, cy, cz);
    return az;
}

BOOL PerpendicularFoot(double px, double py, double ax, double ay, double bx, double by, double* x, double* y)
{
    double a, b, c;
    if (!LineFromPoints(ax, ay, bx, by, &a, &b, &c)) return FALSE;
    const double h = std::fabs(LineValue(px, py, a, b, c)) / std::sqrt(a * a + b * b);
    const double da = PointDistance(px, py, ax, ay);
    const double db = PointDistance(px, py, bx, by);
    // Measures from the farther end, because from there the foot always lies towards the other end
    // and the sign of along needs no test. For (0,0)-(10,0) and the point (8,3), h = 3 and along =
    // sqrt(73 - 9) = 8. The foot may lie beyond the segment.
    if (db < da) {
        const double dir = std::atan2(by - ay, bx - ax);
        const double along = MathSqrt(da * da - h * h);
        *x = ax + along * std::cos(dir);
        *y = ay + along * std::sin(dir);
    } else {
        const double dir = std::atan2(ay - by, ax - bx);
        const double along = MathSqrt(db * db - h * h);
        *x = bx + along * std::cos(dir);
        *y = by + along * std::sin(dir);
    }
    return TRUE;
}

// The first two points give an unlimited line and only the last two a segment, so just s is
// checked. Parallel input returns FALSE.
BOOL LineSegmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                             double* x, double* y)
{
    const double q = (x2 - x1) * (y3 - y4) - (y2 - y1) * (x3 - x4);
    if (q == 0.0) return FALSE;
    const double s = ((x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1)) / q;
    if (!(s > -1e-12 && s < 1.000000000001)) return FALSE;
    *x = x3 + s * (x4 - x3);
    *y = y3 + s * (y4 - y3);
    return TRUE;
}

namespace {

// Finds the crossing as fraction r of the first segment and s of the second. For (0,0)-(4,0) and
// (1,-1)-(1,1), q = -8, r = 0.25 and s = 0.5. False means parallel or without length, also when
// the segments overlap.
bool segmentParameters(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                       double* r, double* s)
{
    const double q = (x2 - x1) * (y3 - y4) - (x3 - x4) * (y2 - y1);
    if (q == 0.0) return false;
    *r = ((y3 - y4) * (x3 - x1) - (x3 - x4) * (y3 - y1)) / q;
    *s = ((y3 - y1) * (x2 - x1) - (x3 - x1) * (y2 - y1)) / q;
    return true;
}

}  // namespace

BOOL SegmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                         double* x, double* y)
{
    double r, s;
    if (!segmentParameters(x1, y1, x2, y2, x3, y3, x4, y4, &r, &s)) return FALSE;
    if (!(r > -1e-12 && r < 1.000000000001 && s > -1e-12 && s < 1.000000000001)) return FALSE;
    *x = x3 + s * (x4 - x3);
    *y = y3 + s * (y4 - y3);
    return TRUE;
}

// Here the tolerance is a fraction of each segment's length, not a distance: 0.01 lets a segment
// of length 50 reach 0.5 past its ends.
BOOL SegmentsCross(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                   double tolerance)
{
    double r, s;
    if (!segmentParameters(x1, y1, x2, y2, x3, y3, x4, y4, &r, &s)) return FALSE;
    return r > -tolerance && r < 1.0 + tolerance && s > -tolerance && s < 1.0 + tolerance;
}

BOOL SegmentCrossesParts(double ax, double ay, double bx, double by, const double* X, const double* Y,
                         const int* partSizes, int partCount, double tolerance)
{
    if (!X || !Y || !partSizes) return FALSE;
    int start = 0;
    for (int part = 0; part < partCount; ++part) {
        const int n = partSizes[part] > 0 ? partSizes[part] : 0;
        // Starting at the second vertex of each part avoids a false edge between parts. No closing
        // edge is added, so a ring has to repeat its first vertex to be tested all the way round.
        for (int k = start + 1; k < start + n; ++k)
            if (SegmentsCross(ax, ay, bx, by, X[k - 1], Y[k - 1], X[k], Y[k], tolerance)) return TRUE;
        start += n;
    }
    return FALSE;
}
