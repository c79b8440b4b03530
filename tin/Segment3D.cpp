#include "Segment3D.h"

#include <cmath>
#include <utility>

#include "BoundingBox.h"
#include "MinMax.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;

struct V2 {
    double x, y;
};

double perp(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
V2 sub(const CPoint3D& a, const CPoint3D& b) { return {a.x - b.x, a.y - b.y}; }
double length(V2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

bool coincide(const CPoint3D& a, const CPoint3D& b, double tol)
{
    return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol;
}

CPoint3D flat(const CPoint3D& p) { return CPoint3D(p.x, p.y, 0.0); }

// Foot of p on the line through a and b (a != b) and its distance.
CPoint3D footOn(const CPoint3D& p, const CPoint3D& a, const CPoint3D& b, double* distance)
{
    const V2 v = sub(b, a), w = sub(p, a);
    const double vv = v.x * v.x + v.y * v.y;
    if (vv == 0.0) {
        *distance = length(w);
        return flat(a);
    }
    const double t = (w.x * v.x + w.y * v.y) / vv;
    const CPoint3D f(a.x + t * v.x, a.y + t * v.y, 0.0);
    // Only compared with the tolerance: no guard against overflow needed.
    const double dx = p.x - f.x, dy = p.y - f.y;
    *distance = std::sqrt(dx * dx + dy * dy);
    return f;
}

// Within the segment's span, for a point on its line: on the axis it runs
// along the more, ends included. (Its x alone would say nothing of an edge
// whose two x differ by a rounding: every point beside its line between
// them, however far beyond its ends, would be within.)
bool withinSpan(const CPoint3D& p, const CPoint3D& a, const CPoint3D& b)
{
    if (std::fabs(b.x - a.x) >= std::fabs(b.y - a.y) && a.x != b.x)
        return p.x >= tinmath::MinOf(a.x, b.x) && p.x <= tinmath::MaxOf(a.x, b.x);
    return p.y >= tinmath::MinOf(a.y, b.y) && p.y <= tinmath::MaxOf(a.y, b.y);
}

}  // namespace

int CSegment3D::Intersect2D(const CSegment3D& other, double tol, int near, CPoint3D* i0, CPoint3D* i1) const
{
    const CPoint3D &P0 = start, &P1 = end, &Q0 = other.start, &Q1 = other.end;
    // Segments whose boxes lie more than twice the tolerance apart have no
    // point within the tolerance of each other: none of the cases below
    // answers anything but 0 for them. Most edges a segment is tried
    // against in a triangulation are such.
    {
        const double reach = 2.0 * tol + 1e-9 * (1.0 + tinmath::MaxOf(std::fabs(P0.x), std::fabs(P0.y)));
        if (tinmath::MinOf(P0.x, P1.x) > tinmath::MaxOf(Q0.x, Q1.x) + reach ||
            tinmath::MinOf(Q0.x, Q1.x) > tinmath::MaxOf(P0.x, P1.x) + reach ||
            tinmath::MinOf(P0.y, P1.y) > tinmath::MaxOf(Q0.y, Q1.y) + reach ||
            tinmath::MinOf(Q0.y, Q1.y) > tinmath::MaxOf(P0.y, P1.y) + reach)
            return 0;
    }
    CPoint3D r0, r1;
    if (!i0) i0 = &r0;
    if (!i1) i1 = &r1;
    const V2 u = sub(P1, P0), v = sub(Q1, Q0), w = sub(P0, Q0);
    const double D = perp(u, v);
    const double lu = length(u), lv = length(v);

    // 1. The same segment in either direction.
    if (std::fabs(lu - lv) < kEps &&
        ((coincide(P0, Q0, tol) && coincide(P1, Q1, tol)) || (coincide(P0, Q1, tol) && coincide(P1, Q0, tol)))) {
        *i0 = flat(Q0);
        *i1 = flat(Q1);
        return 2;
    }
    // 2. Ends that meet, and the tolerance along each segment.
    const bool m00 = coincide(P0, Q0, tol), m01 = coincide(P0, Q1, tol);
    const bool m10 = coincide(P1, Q0, tol), m11 = coincide(P1, Q1, tol);
    const double a = tol / lu, b = tol / lv;
    auto snap0 = [&](CPoint3D p) {
        if (m00 || m10) p = flat(Q0);
        if (m01 || m11) p = flat(Q1);
        return p;
    };
    auto snap1 = [&](CPoint3D p) {
        if (m01 || m11) p = flat(Q1);
        return p;
    };
    auto snapFirst = [&](CPoint3D p) {
        if (m00 || m10) p = flat(Q0);
        return p;
    };

    bool collinear = false;
    if (std::fabs(D) >= kEps) {
        // 3. Not parallel.
        if (near) {
            double dQ0, dQ1, dP0 = HUGE_VAL, dP1 = HUGE_VAL;
            const CPoint3D fQ0 = footOn(Q0, P0, P1, &dQ0), fQ1 = footOn(Q1, P0, P1, &dQ1);
            // An end of this segment is near the other one only within the
            // tolerance of the other's span (on the axis it runs along the
            // more, as withinSpan looks); its foot is needed past that
            // only when all four distances could be under the tolerance.
            const bool bothQ = dQ0 < tol && dQ1 < tol;
            const double reach = 2.0 * tol + 1e-9 * (1.0 + tinmath::MaxOf(std::fabs(Q0.x), std::fabs(Q0.y)));
            auto mayBeNear = [&](const CPoint3D& p) {
                if (bothQ) return true;
                if (std::fabs(Q1.x - Q0.x) >= std::fabs(Q1.y - Q0.y) && Q0.x != Q1.x)
                    return p.x >= tinmath::MinOf(Q0.x, Q1.x) - reach && p.x <= tinmath::MaxOf(Q0.x, Q1.x) + reach;
                return p.y >= tinmath::MinOf(Q0.y, Q1.y) - reach && p.y <= tinmath::MaxOf(Q0.y, Q1.y) + reach;
            };
            CPoint3D fP0, fP1;
            if (mayBeNear(P0)) fP0 = footOn(P0, Q0, Q1, &dP0);
            if (mayBeNear(P1)) fP1 = footOn(P1, Q0, Q1, &dP1);
            const bool nearQ0 = withinSpan(fQ0, P0, P1) && dQ0 < tol;
            const bool nearQ1 = withinSpan(fQ1, P0, P1) && dQ1 < tol;
            const bool nearP0 = dP0 < tol && withinSpan(fP0, Q0, Q1);
            const bool nearP1 = dP1 < tol && withinSpan(fP1, Q0, Q1);
            const int count = nearQ0 + nearQ1 + nearP0 + nearP1;
            if ((dQ0 < tol && dQ1 < tol && dP0 < tol && dP1 < tol) || count >= 3) {
                collinear = true;
            } else if (count == 2) {
                CPoint3D feet[2];
                int k = 0;
                if (nearQ0) feet[k++] = fQ0;
                if (nearQ1) feet[k++] = fQ1;
                if (nearP0) feet[k++] = fP0;
                if (nearP1) feet[k++] = fP1;
                if (std::fabs(feet[0].x - feet[1].x) >= tol || std::fabs(feet[0].y - feet[1].y) >= tol)
                    collinear = true;
            }
        }
        if (!collinear) {
            const double sI = perp(v, w) / D, tI = perp(u, w) / D;
            if (sI < a || sI > 1 - a) {
                const CPoint3D candidate = snap0(flat(sI < a ? P0 : P1));
                double d;
                const CPoint3D f = footOn(candidate, Q0, Q1, &d);
                const bool onS2 = withinSpan(f, Q0, Q1) && d < tol;
                if (coincide(candidate, Q0, tol) || coincide(candidate, Q1, tol) || onS2) {
                    *i0 = candidate;
                    return 1;
                }
                return 0;
            }
            if (tI < b || tI > 1 - b) {
                const CPoint3D candidate = snap0(flat(tI < b ? Q0 : Q1));
                double d;
                const CPoint3D f = footOn(candidate, P0, P1, &d);
                const bool onS1 = withinSpan(f, P0, P1) && d < tol;
                if (coincide(candidate, P0, tol) || coincide(candidate, P1, tol) || onS1) {
                    *i0 = candidate;
                    return 1;
                }
                return 0;
            }
            *i0 = snap0(CPoint3D(P0.x + sI * u.x, P0.y + sI * u.y, 0.0));
            return 1;
        }
    } else if (std::fabs(perp(u, w)) > kEps || std::fabs(perp(v, w)) > kEps) {
        // 4. Parallel: collinear only when the other segment lies on this
        // one's line within the tolerance.
        double d0, d1;
        footOn(Q0, P0, P1, &d0);
        footOn(Q1, P0, P1, &d1);
        if (d0 >= tol || d1 >= tol) return 0;
    }

    // Collinear.
    const double du = u.x * u.x + u.y * u.y, dv = v.x * v.x + v.y * v.y;
    if (du < kEps && dv < kEps) {
        if (!m00) return 0;
        *i0 = flat(P0);
        return 1;
    }
    if (du < kEps) {
        if (!withinSpan(P0, Q0, Q1)) return 0;
        *i0 = flat(P0);
        return 1;
    }
    if (dv < kEps) {
        if (!withinSpan(Q0, P0, P1)) return 0;
        *i0 = flat(Q0);
        return 1;
    }
    double t0, t1;
    if (std::fabs(v.x) > tol) {
        t0 = (P0.x - Q0.x) / v.x;
        t1 = (P1.x - Q0.x) / v.x;
    } else {
        t0 = (P0.y - Q0.y) / v.y;
        t1 = (P1.y - Q0.y) / v.y;
    }
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > 1 || t1 < 0) {
        const bool q0 = m00 || m10, q1 = m01 || m11;
        if (q0 && q1) {
            *i0 = flat(Q0);
            *i1 = flat(Q1);
            return 2;
        }
        if (q0 || q1) {
            *i0 = flat(q0 ? Q0 : Q1);
            return 1;
        }
        return 0;
    }
    if (t0 < 0) t0 = 0;
    if (t1 > 1) t1 = 1;
    if (t1 - t0 >= kEps) {
        *i0 = snapFirst(CPoint3D(Q0.x + t0 * v.x, Q0.y + t0 * v.y, 0.0));
        *i1 = snap1(CPoint3D(Q0.x + t1 * v.x, Q0.y + t1 * v.y, 0.0));
        return coincide(*i0, *i1, tol) ? 1 : 2;
    }
    *i0 = snap0(CPoint3D(Q0.x + t0 * v.x, Q0.y + t0 * v.y, 0.0));
    return 1;
}

CBoundingBox CBoundingBox::FromSegment(const CSegment3D& segment, double margin)
{
    CBoundingBox box(tinmath::MinOf(segment.start.x, segment.end.x) - margin,
                     tinmath::MinOf(segment.start.y, segment.end.y) - margin,
                     tinmath::MaxOf(segment.start.x, segment.end.x) + margin,
                     tinmath::MaxOf(segment.start.y, segment.end.y) + margin);
    return box;
}

BOOL CBoundingBox::Intersects(const CBoundingBox& other) const
{
    if (!valid) return TRUE;
    if (!other.valid) return FALSE;
    return xmin <= other.xmax && other.xmin <= xmax && ymin <= other.ymax && other.ymin <= ymax ? TRUE : FALSE;
}
