/*
 * Planar geometry on plain coordinate arrays: distances, lengths, areas, extents, containment and
 * crossing tests. Multi-part shapes arrive as x and y arrays with the parts packed one after
 * another plus a table of part sizes; ForEachPart cuts them up and hands each piece to the
 * single-ring or single-segment routines. Containment rests on QuadrantCrossing, summed per ring
 * by RingContainsPoint, whose codes are 0 inside, 1 outside, 2 on the boundary and -1 for a ring
 * wound more than once. Distance queries with nothing to measure return kGeoNoDistance. Results
 * depend on the arguments alone, so calls need no particular order.
 */
#include "GeoPredicates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vortana::geo {

double GeoPow(double base, double exponent) { return std::pow(base, exponent); }

double GeoPowInt(double base, int n)
{
    if (n <= 0) return 1.0;
    if (n == 1) return base;
    if (n == 2) return base * base;
    return std::pow(base, n);
}

double GeoExp(double x) { return std::exp(x); }
// Arguments up to 1e-20, negatives and NaN give 0 instead of an infinity or NaN. A result of 0
// therefore does not prove that x was 1.
double GeoLn(double x) { return x > 1e-20 ? std::log(x) : 0.0; }
double GeoLog10(double x) { return x > 1e-20 ? std::log10(x) : 0.0; }
// Negative input gives 0, not NaN. PointSegmentDistance relies on this when rounding makes a
// difference of squares fall slightly below zero.
double GeoSqrt(double x) { return x >= 0.0 ? std::sqrt(x) : 0.0; }
double GeoSquare(double x) { return x * x; }
double GeoAbs(double x) { return std::fabs(x); }
double DegToRad(double x) { return x * 0.017453292519943295; }
double RadToDeg(double x) { return x * 57.29577951308232; }

double PointDistance(double x1, double y1, double x2, double y2)
{
    return GeoSqrt((y2 - y1) * (y2 - y1) + (x2 - x1) * (x2 - x1));
}

// Finds a, b, c with a*x + b*y + c = 0 through both points. For (0,1) and (2,5) the slope is 2,
// giving a = -2, b = 1, c = -1. Either a or b is exactly 1 on success, so callers can divide by
// the root of a*a + b*b. Points that coincide within 1e-20 on both axes return 0 with all three
// coefficients zero.
int LineThroughPoints(double x1, double y1, double x2, double y2, double* a, double* b, double* c)
{
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const bool dxZero = std::fabs(dx) < 1e-20;
    const bool dyZero = std::fabs(dy) < 1e-20;
    double la = 0.0, lb = 0.0, lc = 0.0;
    int ok = 1;
    if (!dxZero && !dyZero) {
        la = -(dy / dx);
        lb = 1.0;
        lc = x1 * (dy / dx) - y1;
    } else if (!dxZero) {
        lb = 1.0;
        lc = -y1;
    } else if (!dyZero) {
        la = 1.0;
        lc = -x1;
    } else {
        ok = 0;
    }
    if (a) *a = la;
    if (b) *b = lb;
    if (c) *c = lc;
    return ok;
}

double LineValue(double x, double y, double a, double b, double c) { return a * x + b * y + c; }

// Measures the perpendicular to the line, then checks whether its foot lies within the segment.
// The foot can only pass the end nearer to the point, so just that end is checked: the foot's
// distance from the farther end, by Pythagoras, is compared with the segment length. For A (0,0),
// B (4,0) and P (7,4), d is 4 and the foot is 7 from A, beyond 4, so the result is the distance to
// B, 5.
double PointSegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    double a, b, c;
    // A segment shrunk to a point has no line, so the distance to that point is the answer.
    if (!LineThroughPoints(ax, ay, bx, by, &a, &b, &c)) return PointDistance(px, py, ax, ay);
    const double d = std::fabs(LineValue(px, py, a, b, c)) / GeoSqrt(a * a + b * b);
    const double pa = PointDistance(px, py, ax, ay);
    const double pb = PointDistance(px, py, bx, by);
    const double ab = PointDistance(ax, ay, bx, by);
    if (pa > pb && ab < GeoSqrt(pa * pa - d * d)) return pb;  // foot beyond B
    if (pa <= pb && GeoSqrt(pb * pb - d * d) > ab) return pa;  // foot before A
    return d;
}

// The perpendicular counts only when AB is at least as long as both distances from P to its ends;
// otherwise the nearer end's distance is returned. This differs from PointSegmentDistance, which
// tests where the foot lies.
double PointLineDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double pa = PointDistance(px, py, ax, ay);
    const double pb = PointDistance(px, py, bx, by);
    const double ab = PointDistance(ax, ay, bx, by);
    if (ab < std::max(pa, pb)) return std::min(pa, pb);
    double a, b, c;
    if (!LineThroughPoints(ax, ay, bx, by, &a, &b, &c)) return pa;
    return std::fabs(LineValue(px, py, a, b, c)) / GeoSqrt(a * a + b * b);
}

// Solves A + t(B - A) = C + u(D - C) and accepts when both fractions lie between 0 and 1, widened
// by eps. Eps is thus a share of each segment's length, not a coordinate distance. With eps 0 a
// mere touch at an end is rejected. For (0,0)-(4,0) against (1,-1)-(1,3), den is -16 and t and u
// are both 0.25. Parallel segments return 0 even when they overlap.
int SegmentsIntersect(double ax, double ay, double bx, double by,
                      double cx, double cy, double dx, double dy, double eps)
{
    const double den = (bx - ax) * (cy - dy) - (cx - dx) * (by - ay);
    // den = 0 turns both quotients into infinities or NaN, which fail the
    // open-interval tests below.
    const double t = ((cy - dy) * (cx - ax) - (cx - dx) * (cy - ay)) / den;
    if (!(t > -eps && t < 1.0 + eps)) return 0;
    const double u = ((cy - ay) * (bx - ax) - (cx - ax) * (by - ay)) / den;
    return (u > -eps && u < 1.0 + eps) ? 1 : 0;
}

// Takes an edge relative to the tested point as origin and scores its crossing of the negative x
// axis: 2 upward, -2 downward, half of that when one end lies on the axis, 4 when the edge passes
// through the origin. The edge (-1,-1) to (-1,1) gives 2.
int QuadrantCrossing(double x1, double y1, double x2, double y2)
{
    if (y1 * y2 > 0.0) return 0;
    // Cross product zero means the origin is in line with the edge; the signs of the x and y
    // products place it between the ends. This must precede the half-crossing cases, which would
    // otherwise score a vertex at the origin.
    if (x1 * y2 == y1 * x2 && x1 * x2 <= 0.0) return 4;
    // Half scores let two edges sharing an on-axis vertex add up correctly: passing through gives
    // 1 + 1 = 2, while a peak that only touches gives 1 - 1 = 0.
    if (y1 * y2 == 0.0) {
        if (y1 == 0.0 && y2 != 0.0) {
            if (x1 > 0.0) return 0;
            return y2 > 0.0 ? 1 : -1;
        }
        if (y2 == 0.0 && y1 != 0.0) {
            if (x2 > 0.0) return 0;
            return y1 > 0.0 ? -1 : 1;
        }
        return 0;
    }
    if (y1 > 0.0) return (x1 * y2 > y1 * x2) ? -2 : 0;
    return (x1 * y2 < y1 * x2) ? 2 : 0;
}

// Signed trapezoid sum, positive for a clockwise ring with y pointing up. The closing edge is not
// added, so the ring has to repeat its first point at the end for a full area.
double RingArea(const double* x, const double* y, int n)
{
    if (!x || !y) return 0.0;
    double area = 0.0;
    for (int k = 1; k < n; ++k) area += (y[k] + y[k - 1]) * (x[k] - x[k - 1]) * 0.5;
    return area;
}

namespace {

// Walks the parts of a multi-part geometry; sizes below 0 count as empty so a
// bad size table can never move the cursor backwards.
template <typename F>
void ForEachPart(const double* x, const double* y, const int* sizes, int parts, F&& f)
{
    // The callback returns false to end the walk early. Null arrays mean it is never called, so
    // callers keep their starting values.
    if (!x || !y || !sizes) return;
    long long start = 0;
    for (int p = 0; p < parts; ++p) {
        const int n = std::max(0, sizes[p]);
        if (!f(p, x + start, y + start, n)) return;
        start += n;
    }
}

int FirstSize(const int* sizes, int parts) { return (sizes && parts > 0) ? sizes[0] : 0; }

// The edges (y[j], y[j + 1]), j = 0 .. 15, that do not end strictly on one
// side of the horizontal through py, as bit j: the test RingContainsPoint
// makes first, with the same products compared the same way.
uint32_t EdgesNearHorizontal(const double* y, double py)
{
#if defined(__SSE2__)
    const __m128d p = _mm_set1_pd(py), zero = _mm_setzero_pd();
    // d holds y[j] - py, y[j + 1] - py; next the two after; their middle
    // pair is y[j + 1] - py, y[j + 2] - py.
    __m128d d = _mm_sub_pd(_mm_loadu_pd(y), p);
    uint32_t near = 0;
    for (int j = 0; j < 16; j += 2) {
        const __m128d next = _mm_sub_pd(_mm_loadu_pd(y + j + 2), p);
        const __m128d ends = _mm_shuffle_pd(d, next, 1);
        const int oneSide = _mm_movemask_pd(_mm_cmpgt_pd(_mm_mul_pd(d, ends), zero));
        // Inverting the comparison marks edges whose product is zero, negative or NaN, as the
        // scalar branch does. If at j = 4 only the first edge is one-sided, oneSide is 1, the
        // inverted pair is 2 and bit 5 is set.
        near |= uint32_t(~oneSide & 3) << j;
        d = next;
    }
    return near;
#else
    uint32_t near = 0;
    for (int j = 0; j < 16; ++j)
        if (!((y[j] - py) * (y[j + 1] - py) > 0.0)) near |= uint32_t(1) << j;
    return near;
#endif
}

// Winding test of one ring, the closing edge (last point, first point) added.
// An edge whose ends lie strictly on one side of the point's horizontal adds
// nothing (the first test of QuadrantCrossing, with the same product), so
// the edges are taken sixteen at a time and only the others among them are
// looked at: most edges of a large ring end on one side.
int RingContainsPoint(double px, double py, const double* x, const double* y, int n)
{
    if (n <= 0) return 1;
    int sum = 0;
    // k is the index of the edge's end vertex, so edge k runs from k - 1 to k. The value k = n
    // stands for the closing edge back to vertex 0.
    int k = 1;
    // Edges k .. k + 15 end at vertices k .. k + 15, all before the closing one.
    for (; k + 16 <= n; k += 16) {
        // Clearing the lowest set bit each round visits the marked edges in ring order.
        for (uint32_t near = EdgesNearHorizontal(y + k - 1, py); near; near &= near - 1) {
            const int a = k - 1 + std::countr_zero(near);
            const int q = QuadrantCrossing(x[a] - px, y[a] - py, x[a + 1] - px, y[a + 1] - py);
            if (q == 4) return 2;
            sum += q;
        }
    }
    // The tail resumes at the vertex where the last block of sixteen ended, or at vertex 0 when no
    // block ran.
    double yPrev = y[k - 1] - py;
    for (; k <= n; ++k) {
        const int b = (k == n) ? 0 : k;
        const double yCur = y[b] - py;
        if (!(yPrev * yCur > 0.0)) {
            const int q = QuadrantCrossing(x[k - 1] - px, yPrev, x[b] - px, yCur);
            if (q == 4) return 2;
            sum += q;
        }
        yPrev = yCur;
    }
    // A full crossing scores 2, so halving gives the number of turns around the point; the sign,
    // which is the ring's direction, is dropped.
    const int w = std::abs(sum / 2);
    if (w == 1) return 0;
    if (w == 0) return 1;
    return -1;
}

}  // namespace

// The first part counts as the outer ring and each later one is subtracted, whatever its
// direction: an outer ring of 100 with a second part of 20 gives 80.
double PolygonArea(const double* x, const double* y, const int* partSizes, int parts)
{
    double area = 0.0;
    ForEachPart(x, y, partSizes, parts, [&](int p, const double* px, const double* py, int n) {
        const double a = std::fabs(RingArea(px, py, n));
        area += (p == 0) ? a : -a;
        return true;
    });
    return area;
}

// Each part is summed on its own, so the gap between one part's end and the next one's start adds
// nothing.
double PolylineLength(const double* x, const double* y, const int* partSizes, int parts)
{
    double length = 0.0;
    ForEachPart(x, y, partSizes, parts, [&](int, const double* px, const double* py, int n) {
        for (int k = 1; k < n; ++k) length += PointDistance(px[k - 1], py[k - 1], px[k], py[k]);
        return true;
    });
    return length;
}

void CalculatePartsExtent(const double* x, const double* y, const int* partSizes, int parts,
                          double* xmin, double* ymin, double* xmax, double* ymax)
{
    // Without any points these starting values are returned unchanged: kGeoNoDistance as minimum,
    // its negative as maximum.
    double x0 = kGeoNoDistance, y0 = kGeoNoDistance, x1 = -kGeoNoDistance, y1 = -kGeoNoDistance;
    ForEachPart(x, y, partSizes, parts, [&](int, const double* px, const double* py, int n) {
        for (int k = 0; k < n; ++k) {
            x0 = std::min(x0, px[k]);
            y0 = std::min(y0, py[k]);
            x1 = std::max(x1, px[k]);
            y1 = std::max(y1, py[k]);
        }
        return true;
    });
    if (xmin) *xmin = x0;
    if (ymin) *ymin = y0;
    if (xmax) *xmax = x1;
    if (ymax) *ymax = y1;
}

// Uses the codes of RingContainsPoint. Later parts are tried before the outer ring, since a point
// in a hole is also inside the outer ring. Part order matters too: an island within a hole must
// precede that hole to be found.
int PolygonContainsPoint(double px, double py, const double* x, const double* y,
                         const int* partSizes, int parts)
{
    if (!x || !y || !partSizes || parts <= 0) return 1;
    if (parts > 1) {
        // Islands and holes after the outer ring: the first one holding the
        // point decides by its orientation.
        int decided = -2;
        ForEachPart(x, y, partSizes, parts, [&](int p, const double* rx, const double* ry, int n) {
            if (p == 0) return true;
            const int r = RingContainsPoint(px, py, rx, ry, n);
            if (r == 2) {
                decided = 2;
                return false;
            }
            if (r == 0) {
                // A positive area marks an island, so the point is inside; otherwise the part is a
                // hole and the point is outside.
                decided = RingArea(rx, ry, n) > 0.0 ? 0 : 1;
                return false;
            }
            return true;
        });
        if (decided != -2) return decided;
    }
    return RingContainsPoint(px, py, x, y, std::max(0, partSizes[0]));
}

// The tolerance is inclusive and the search stops at the first segment within it. A part with a
// single point has no segment and cannot match.
int PolylineNearPoint(double px, double py, const double* x, const double* y,
                      const int* partSizes, int parts, double tolerance)
{
    int near = 0;
    ForEachPart(x, y, partSizes, parts, [&](int, const double* sx, const double* sy, int n) {
        for (int k = 1; k < n; ++k) {
            if (PointSegmentDistance(px, py, sx[k - 1], sy[k - 1], sx[k], sy[k]) <= tolerance) {
                near = 1;
                return false;
            }
        }
        return true;
    });
    return near;
}

// Looks at the vertices of the first part only, not at the edges between them or at later parts.
double PointsMinDistance(double px, double py, const double* x, const double* y,
                         const int* partSizes, int parts)
{
    const int n = FirstSize(partSizes, parts);
    if (n <= 0 || !x || !y) return kGeoNoDistance;
    double best = kGeoNoDistance;
    for (int k = 0; k < n; ++k) best = std::min(best, PointDistance(px, py, x[k], y[k]));
    return best;
}

double PolylineDistance(double px, double py, const double* x, const double* y,
                        const int* partSizes, int parts)
{
    if (FirstSize(partSizes, parts) < 1) return kGeoNoDistance;
    double best = kGeoNoDistance;
    ForEachPart(x, y, partSizes, parts, [&](int, const double* sx, const double* sy, int n) {
        for (int k = 1; k < n; ++k)
            best = std::min(best, PointSegmentDistance(px, py, sx[k - 1], sy[k - 1], sx[k], sy[k]));
        return true;
    });
    return best;
}

// Zero inside or on the boundary. A point in a hole gets the distance to the nearest ring edge,
// which may be the hole's own. The edges are measured as stored, so a ring must repeat its first
// point for its closing edge to count.
double PolygonDistance(double px, double py, const double* x, const double* y,
                       const int* partSizes, int parts)
{
    if (FirstSize(partSizes, parts) <= 0 || !x || !y) return kGeoNoDistance;
    const int inside = PolygonContainsPoint(px, py, x, y, partSizes, parts);
    if (inside == 0 || inside == 2) return 0.0;
    return PolylineDistance(px, py, x, y, partSizes, parts);
}

int PolylineCrossesSegment(double ax, double ay, double bx, double by,
                           const double* x, const double* y, const int* partSizes, int parts,
                           double eps)
{
    int crosses = 0;
    ForEachPart(x, y, partSizes, parts, [&](int, const double* sx, const double* sy, int n) {
        for (int k = 1; k < n; ++k) {
            if (SegmentsIntersect(ax, ay, bx, by, sx[k - 1], sy[k - 1], sx[k], sy[k], eps)) {
                crosses = 1;
                return false;
            }
        }
        return true;
    });
    return crosses;
}

double PolylinesDistance(const double* x1, const double* y1, int count1,
                         const double* x2, const double* y2, int count2)
{
    if (count1 < 2 || count2 < 2 || !x1 || !y1 || !x2 || !y2) return kGeoNoDistance;
    for (int i = 1; i < count1; ++i)
        for (int j = 1; j < count2; ++j)
            if (SegmentsIntersect(x1[i - 1], y1[i - 1], x1[i], y1[i],
                                  x2[j - 1], y2[j - 1], x2[j], y2[j], 1e-10))
                return 0.0;
    // Lines that do not cross are closest at a vertex of one of them, hence both sweeps. For
    // (0,0)-(4,0) and (2,1)-(2,5) the first sweep finds only about 2.24, the second finds the true
    // 1.
    double best = kGeoNoDistance;
    for (int i = 0; i < count1; ++i)
        best = std::min(best, PolylineDistance(x1[i], y1[i], x2, y2, &count2, 1));
    for (int j = 0; j < count2; ++j)
        best = std::min(best, PolylineDistance(x2[j], y2[j], x1, y1, &count1, 1));
    return best;
}

double MultiPolylinesDistance(const double* x1, const double* y1, const int* partSizes1, int parts1,
                              const double* x2, const double* y2, const int* partSizes2, int parts2)
{
    double best = kGeoNoDistance;
    ForEachPart(x1, y1, partSizes1, parts1, [&](int, const double* ax, const double* ay, int na) {
        ForEachPart(x2, y2, partSizes2, parts2, [&](int, const double* bx, const double* by, int nb) {
            // Parts with fewer than two points yield kGeoNoDistance and so leave the minimum
            // alone.
            best = std::min(best, PolylinesDistance(ax, ay, na, bx, by, nb));
            return true;
        });
        return true;
    });
    return best;
}

int PolygonTouchesPolygon(const double* x1, const double* y1, const int* partSizes1, int parts1,
                          const double* x2, const double* y2, const int* partSizes2, int parts2)
{
    if (parts1 <= 0 || parts2 <= 0 || !x1 || !y1 || !partSizes1 || !x2 || !y2 || !partSizes2) return 0;
    int touches = 0;
    ForEachPart(x1, y1, partSizes1, parts1, [&](int, const double* ax, const double* ay, int na) {
        for (int k = 0; k < na; ++k) {
            // Anything but outside counts, including a boundary hit and the -1 code.
            if (PolygonContainsPoint(ax[k], ay[k], x2, y2, partSizes2, parts2) != 1) {
                touches = 1;
                return false;
            }
        }
        return true;
    });
    if (touches) return 1;
    // Shapes can overlap with no vertex of one in the other, such as two bars forming a plus sign,
    // so the edges are tested as well. This costlier pass runs only when the vertex test found
    // nothing.
    ForEachPart(x1, y1, partSizes1, parts1, [&](int, const double* ax, const double* ay, int na) {
        for (int i = 1; i < na && !touches; ++i)
            touches = PolylineCrossesSegment(ax[i - 1], ay[i - 1], ax[i], ay[i],
                                             x2, y2, partSizes2, parts2, 1e-10);
        return !touches;
    });
    return touches;
}

}  // namespace vortana::geo
