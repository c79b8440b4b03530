// A triangle given by its three points; evaluates the plane it spans.
#pragma once

#include "Point3D.h"
#include "TinExport.h"

class QZTIN2_API CTriangle3D {
public:
    CTriangle3D() = default;
    CTriangle3D(const CPoint3D& p0, const CPoint3D& p1, const CPoint3D& p2) : P0(p0), P1(p1), P2(p2) {}
    CTriangle3D(const CTriangle3D&) = default;
    CTriangle3D& operator=(const CTriangle3D&) = default;
    ~CTriangle3D() {}

    // 3D area (Heron's formula on the 3D side lengths).
    double CalculateArea() const;
    // Height of the plane at (x, y), extrapolated outside the triangle;
    // degenerate triangles fall back to a segment or to P0's height.
    double Evaluate(double x, double y) const;
    // Degrees, 0 level. The plane has one gradient: x and y are not used.
    double EvaluateSlope(double x, double y) const;
    // Degrees clockwise from north of the steepest descent, [0, 360); -1 level.
    double EvaluateAspect(double x, double y) const;

    CPoint3D P0, P1, P2;

private:
    void gradient(double* gx, double* gy) const;
};
