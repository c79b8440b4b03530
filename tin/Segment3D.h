// A segment between two terrain points (48 bytes in arrays and spill files).
// Only x and y decide its geometry; z carries breakline heights.
#pragma once

#include "Collections.h"
#include "Point3D.h"
#include "TinExport.h"

class QZTIN2_API CSegment3D {
public:
    CSegment3D() = default;
    CSegment3D(const CPoint3D& s, const CPoint3D& e) : start(s), end(e) {}

    // Planimetric contact of this segment (P0, P1) with other (Q0, Q1).
    // near = 1 tolerates ends within tolerance of the other segment as
    // touching it and nearly collinear pairs as collinear; near = 0 is
    // strict. 0: no contact; 1: one point in *i0; 2: an overlap from *i0 to
    // *i1, *i0 nearer Q0. Contact points near an end of other take that end's
    // coordinates. Result points have z 0.
    int Intersect2D(const CSegment3D& other, double tolerance, int near, CPoint3D* i0, CPoint3D* i1) const;

    CPoint3D start, end;
};

static_assert(sizeof(CSegment3D) == 48, "segments are stored as two packed points");

using CSegment3DArray = CArray<CSegment3D>;
