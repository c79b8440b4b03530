// A point of the terrain model: x, y, z doubles and nothing else, so an array
// of points is the 24-byte records the element files store. The point with
// all three coordinates at DBL_MAX marks an absent point.
#pragma once

#include "Collections.h"
#include "TinExport.h"

class QZTIN2_API CMathVector {
public:
    CMathVector() = default;
    CMathVector(double vx, double vy, double vz) : x(vx), y(vy), z(vz) {}
    ~CMathVector() {}
    double x = 0.0, y = 0.0, z = 0.0;
};

QZTIN2_API CMathVector operator*(double k, const CMathVector& v);

class QZTIN2_API CPoint3D {
public:
    CPoint3D() = default;
    CPoint3D(double px, double py, double pz) : x(px), y(py), z(pz) {}
    CPoint3D(const CPoint3D&) = default;
    CPoint3D& operator=(const CPoint3D&) = default;

    BOOL IsNull() const;
    void SetNull();
    bool operator==(const CPoint3D& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const CPoint3D& p) const { return !(*this == p); }

    double Distance2DSquared(const CPoint3D& p) const;
    double Distance2D(const CPoint3D& p) const;
    double Distance2D(double px, double py) const;
    double Distance(const CPoint3D& p) const;
    double Distance(double px, double py, double pz) const;

    CMathVector operator+(const CPoint3D& p) const { return CMathVector(x + p.x, y + p.y, z + p.z); }
    CPoint3D operator+(const CMathVector& v) const { return CPoint3D(x + v.x, y + v.y, z + v.z); }
    CMathVector operator-(const CPoint3D& p) const { return CMathVector(x - p.x, y - p.y, z - p.z); }

    // Planimetric cross product (b - a) x (this - a), truncated toward zero:
    // positive left of a->b, 0 on the line or when its magnitude is below 1.
    int IsLeft(const CPoint3D& a, const CPoint3D& b) const;
    // Planimetric distance to the line through a and b (a != b); foot, when
    // given, receives the foot of the perpendicular (with a's z).
    double Dist2DToLine(const CPoint3D& a, const CPoint3D& b, CPoint3D* foot) const;
    // Inside the planimetric triangle or on its boundary.
    BOOL InsideTriangle(const CPoint3D& a, const CPoint3D& b, const CPoint3D& c) const;
    // Both planimetric differences strictly below the tolerance.
    BOOL Matching2D(const CPoint3D& p, double tolerance) const;

    double x = 0.0, y = 0.0, z = 0.0;
};

static_assert(sizeof(CPoint3D) == 24, "points are stored as three packed doubles");

using CPoint3DArray = CArray<CPoint3D>;
