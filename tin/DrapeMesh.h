// One triangle set built from many triangulated pieces: vertices equal in x,
// y and z are shared, so a polygon cut along the terrain's triangles is
// written as one set.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "Point3D.h"
#include "TinExport.h"
#include "Triangle.h"

struct QZTIN2_API CDrapeVertexHash {
    // The sum of the three coordinates cut to 64-bit integers (clamped, so
    // huge or non-finite values stay defined), as unsigned 32 bits over 16.
    size_t operator()(const CPoint3D& p) const noexcept;
};

class QZTIN2_API CDrapeMesh {
public:
    void Append(CPoint3DArray& points, CTriangleArray& triangles);
    void RemoveAll();

    CPoint3DArray m_MeshPoints;
    CTriangleArray m_MeshTriangles;
    std::unordered_map<CPoint3D, int, CDrapeVertexHash> m_PointIndex;
};
