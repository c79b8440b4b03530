// A planimetric box with a validity flag: valid when xmin <= xmax and
// ymin <= ymax.
#pragma once

#include "Segment3D.h"
#include "TinExport.h"

class QZTIN2_API CBoundingBox {
public:
    CBoundingBox() = default;
    CBoundingBox(double x0, double y0, double x1, double y1) : xmin(x0), ymin(y0), xmax(x1), ymax(y1)
    {
        CheckValid();
    }

    // Sets the flag from the coordinates; answers it.
    BOOL CheckValid()
    {
        valid = xmin <= xmax && ymin <= ymax ? TRUE : FALSE;
        return valid;
    }
    // The segment's extent widened by margin on every side.
    static CBoundingBox FromSegment(const CSegment3D& segment, double margin);
    // TRUE when this box is not valid (it stands for everything), or when
    // other is valid and the closed boxes overlap (touching counts).
    BOOL Intersects(const CBoundingBox& other) const;

    BOOL valid = FALSE;
    double xmin = 0.0, ymin = 0.0, xmax = 0.0, ymax = 0.0;
};
