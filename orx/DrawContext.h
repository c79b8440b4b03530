// The drawing surface the vector sources paint on: the pen and brush are
// selected by the client before each feature, the source only draws shapes
// in pixel coordinates. Implementations: CRecordingDC (keeps the calls) and
// the painter adapter of the user-interface target.
#pragma once

#include <cstdint>

#include "OrxTypes.h"

class QZORX_API CDC {
public:
    virtual ~CDC();
    // Ellipse inscribed in the box (right and bottom excluded).
    virtual void Ellipse(int left, int top, int right, int bottom) = 0;
    // counts[i] points of run i, the runs one after the other.
    virtual void PolyPolyline(const POINT* points, const int* counts, int runs) = 0;
    virtual void PolyPolygon(const POINT* points, const int* counts, int rings) = 0;
    // Fills the box with one colour (0x00bbggrr), ignoring the brush.
    virtual void FillSolidRect(int left, int top, int width, int height, uint32_t colour) = 0;
};
