/*
 * Treats three points as a plane over x and y. Evaluate gives its height; gradient probes Evaluate
 * around the centroid, and slope and aspect both derive from that gradient, so they inherit its
 * fallbacks for degenerate triangles.
 */
#include "Triangle3D.h"

#include <cmath>

#include "GeometryPredicates.h"

double CTriangle3D::CalculateArea() const
{
    const double a = P0.Distance(P1), b = P0.Distance(P2), c = P2.Distance(P1);
    const double s = (a + b + c) / 2.0;
    return std::sqrt(s * (s - a) * (s - b) * (s - c));
}

double CTriangle3D::Evaluate(double x, double y) const
{
    const double dx1 = P1.x - P0.x, dy1 = P1.y - P0.y, dz1 = P1.z - P0.z;
    const double dx2 = P2.x - P0.x, dy2 = P2.y - P0.y, dz2 = P2.z - P0.z;
    const double r = dx1 * dy2 - dx2 * dy1;
    // r is twice the signed plan area; its sign cancels in the quotient, so either winding gives
    // the same height.
    if (r != 0.0) return P0.z - ((y - P0.y) * (dx2 * dz1 - dx1 * dz2) + (x - P0.x) * (dy1 * dz2 - dy2 * dz1)) / r;
    if (P1 == P0) return InterpolateSegmentZ(x, y, P0.x, P0.y, P0.z, P2.x, P2.y, P2.z);
    if (P2 == P0) return InterpolateSegmentZ(x, y, P0.x, P0.y, P0.z, P1.x, P1.y, P1.z);
    if (P2 != P1) return P0.z;
    return InterpolateSegmentZ(x, y, P0.x, P0.y, P0.z, P2.x, P2.y, P2.z);
}

void CTriangle3D::gradient(double* gx, double* gy) const
{
    const double third = 1.0 / 3.0;
    const double cx = (P0.x + P1.x + P2.x) * third;
    const double cy = (P0.y + P1.y + P2.y) * third;
    // The step is divided by the difference actually reached after rounding, not by 2h, which
    // matters at large coordinates.
    const double h = 0.001;
    *gx = (Evaluate(cx + h, cy) - Evaluate(cx - h, cy)) / ((cx + h) - (cx - h));
    *gy = (Evaluate(cx, cy + h) - Evaluate(cx, cy - h)) / ((cy + h) - (cy - h));
}

double CTriangle3D::EvaluateSlope(double, double) const
{
    double gx, gy;
    gradient(&gx, &gy);
    return std::atan2(std::sqrt(gy * gy + gx * gx), 1.0) * 180.0 / M_PI;
}

double CTriangle3D::EvaluateAspect(double, double) const
{
    double gx, gy;
    gradient(&gx, &gy);
    if (gx == 0.0 && gy == 0.0) return -1.0;
    // Turns the downhill direction into a compass bearing: gx = 1, gy = 0 falls westward and gives
    // 270.
    double a = 90.0 - std::atan2(-gy, -gx) * 180.0 / M_PI;
    if (std::fabs(a) >= 10000.0) return 0.0;
    while (a < 0.0) a += 360.0;
    return a;
}
