// A triangle of the terrain model: three vertex numbers into the point array
// that goes with the triangle array (12 bytes, as stored in element files).
#pragma once

#include <cstdint>

#include "Collections.h"
#include "TinExport.h"

class QZTIN2_API CTriangle {
public:
    CTriangle() = default;
    CTriangle(uint32_t a, uint32_t b, uint32_t c) : i0(a), i1(b), i2(c) {}
    bool operator==(const CTriangle& t) const { return i0 == t.i0 && i1 == t.i1 && i2 == t.i2; }
    uint32_t i0 = 0, i1 = 0, i2 = 0;
};

static_assert(sizeof(CTriangle) == 12, "triangles are stored as three packed uint32");

using CTriangleArray = CArray<CTriangle>;
