/*
 * Plan and space geometry on single points: distances, side of a line, foot on a line, triangle
 * containment and matching. Most tests ignore z; the three-coordinate Distance and the
 * absent-point marker use it. The methods keep no state, and apart from SetNull they leave the
 * point unchanged.
 */
#include "Point3D.h"

#include <cfloat>
#include <cmath>

CMathVector operator*(double k, const CMathVector& v) { return CMathVector(k * v.x, k * v.y, k * v.z); }

// All three must match exactly; a point with just one coordinate at DBL_MAX is not absent.
BOOL CPoint3D::IsNull() const { return x == DBL_MAX && y == DBL_MAX && z == DBL_MAX; }

void CPoint3D::SetNull() { x = y = z = DBL_MAX; }

double CPoint3D::Distance2DSquared(const CPoint3D& p) const
{
    const double dx = p.x - x, dy = p.y - y;
    return dx * dx + dy * dy;
}

double CPoint3D::Distance2D(const CPoint3D& p) const { return std::sqrt(Distance2DSquared(p)); }

double CPoint3D::Distance2D(double px, double py) const { return Distance2D(CPoint3D(px, py, 0.0)); }

double CPoint3D::Distance(const CPoint3D& p) const
{
    const double dx = p.x - x, dy = p.y - y, dz = p.z - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double CPoint3D::Distance(double px, double py, double pz) const { return Distance(CPoint3D(px, py, pz)); }

int CPoint3D::IsLeft(const CPoint3D& a, const CPoint3D& b) const
{
    const double cross = (y - a.y) * (b.x - a.x) - (b.y - a.y) * (x - a.x);
    // Converting a double outside int's range is undefined, so large values are held at the
    // limits. The negated test also catches NaN, which gives 0.
    if (!(std::fabs(cross) < 2147483647.0)) return cross > 0 ? 2147483647 : (cross < 0 ? -2147483647 : 0);
    return static_cast<int>(cross);  // toward zero
}

double CPoint3D::Dist2DToLine(const CPoint3D& a, const CPoint3D& b, CPoint3D* foot) const
{
    const CMathVector v(b.x - a.x, b.y - a.y, 0.0);
    const CMathVector w(x - a.x, y - a.y, 0.0);
    // The position of the foot along a->b, not limited to 0..1, so it may lie beyond either end.
    // For a = (0,0), b = (10,0) and the point (4,3), t = 40 / 100 = 0.4, the foot is (4,0) and the
    // distance 3.
    const double t = (w.y * v.y + v.x * w.x) / (v.x * v.x + v.y * v.y);
    const CPoint3D f = a + t * v;
    if (foot) *foot = f;
    const double dx = x - f.x, dy = y - f.y;
    return std::sqrt(dy * dy + dx * dx);
}

BOOL CPoint3D::InsideTriangle(const CPoint3D& a, const CPoint3D& b, const CPoint3D& c) const
{
    const double e0x = b.x - a.x, e0y = b.y - a.y;
    const double e1x = c.x - a.x, e1y = c.y - a.y;
    const double e2x = x - a.x, e2y = y - a.y;
    const double d00 = e0x * e0x + e0y * e0y, d01 = e0x * e1x + e0y * e1y, d11 = e1x * e1x + e1y * e1y;
    const double d02 = e0x * e2x + e0y * e2y, d12 = e1x * e2x + e1y * e2y;
    // Barycentric weights of c's and b's sides left undivided, so the sum is compared with the
    // common divisor. For (0,0), (4,0), (0,4) and the point (1,1), u = w = 64 and 128 <= 256:
    // inside. The corners may run either way round.
    const double u = d11 * d02 - d01 * d12;
    if (u < 0) return FALSE;
    const double w = d00 * d12 - d01 * d02;
    if (w < 0) return FALSE;
    return u + w <= d00 * d11 - d01 * d01 ? TRUE : FALSE;
}

BOOL CPoint3D::Matching2D(const CPoint3D& p, double tolerance) const
{
    // A square window, not a distance; a tolerance of 0 matches nothing, not even the same point.
    return std::fabs(x - p.x) < tolerance && std::fabs(y - p.y) < tolerance ? TRUE : FALSE;
}
