// One contour or border line of a terrain builder: vertex coordinates in line
// order and the level (0 for borders).
#pragma once

#include "Collections.h"
#include "TinExport.h"

class QZTIN2_API CTinLine {
public:
    CTinLine() = default;
    CTinLine(const CTinLine&) = default;
    CTinLine& operator=(const CTinLine&) = default;
    CTinLine(CTinLine&&) noexcept = default;
    CTinLine& operator=(CTinLine&&) noexcept = default;
    ~CTinLine() {}

    CArray<double> m_X;
    CArray<double> m_Y;
    double m_Height = 0.0;
};

using CTinLineArray = CArray<CTinLine>;

// Joins lines of equal height whose ends meet (both coordinate differences
// below the 2D geometry tolerance, SetIntersectionTolerance) where exactly
// two ends lie together; where three or more meet nothing is joined there.
// A joined line keeps the direction of the line that comes first at the
// join. Lines left without vertices go. 1, or 0 (lines untouched) when the
// work lists cannot be had.
QZTIN2_API int JoinTinLines(CTinLineArray& lines);
