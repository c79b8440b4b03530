/*
 * Merges triangulated pieces into one mesh through a hash map from point to mesh index, which must
 * stay in step with m_MeshPoints. The first piece is copied whole; later ones add only vertices
 * that are new and have their triangles renumbered.
 */
#include "DrapeMesh.h"

#include <cmath>
#include <cstdint>

namespace {

// Truncation toward zero into int64, clamped to its range (NaN counts 0).
int64_t truncated(double v)
{
    if (!(v == v)) return 0;
    // Converting a double outside the int64 range is undefined in C++, so both ends, at 2 to the
    // power 63, are caught first.
    if (v >= 9.2233720368547758e18) return INT64_MAX;
    if (v <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

}  // namespace

size_t CDrapeVertexHash::operator()(const CPoint3D& p) const noexcept
{
    const uint64_t sum = static_cast<uint64_t>(truncated(p.x)) + static_cast<uint64_t>(truncated(p.y)) +
                         static_cast<uint64_t>(truncated(p.z));
    // Points whose sum lies between 0 and 15 all hash to 0; equality tells them apart.
    return static_cast<uint32_t>(sum) / 16u;
}

void CDrapeMesh::RemoveAll()
{
    m_MeshPoints.RemoveAll();
    m_MeshTriangles.RemoveAll();
    m_PointIndex.clear();
}

void CDrapeMesh::Append(CPoint3DArray& points, CTriangleArray& triangles)
{
    const uint32_t n = static_cast<uint32_t>(points.GetSize());
    if (m_MeshPoints.GetSize() == 0) {
        m_MeshPoints.Copy(points);
        m_MeshTriangles.Copy(triangles);
        m_PointIndex.clear();
        m_PointIndex.reserve(50978);
        // Repeated points in this first piece stay separate vertices, and later pieces join the
        // last of them.
        for (uint32_t i = 0; i < n; ++i) m_PointIndex[points[static_cast<int>(i)]] = static_cast<int>(i);
        return;
    }
    auto indexOf = [&](uint32_t k) -> uint32_t {
        const CPoint3D& p = points[static_cast<int>(k)];
        auto it = m_PointIndex.find(p);
        if (it != m_PointIndex.end()) return static_cast<uint32_t>(it->second);
        const int at = m_MeshPoints.Add(p);
        m_PointIndex.emplace(p, at);
        return static_cast<uint32_t>(at);
    };
    for (const CTriangle& t : triangles) {
        // A triangle naming a point the piece does not hold is dropped.
        if (t.i0 >= n || t.i1 >= n || t.i2 >= n) continue;
        const uint32_t a = indexOf(t.i0), b = indexOf(t.i1), c = indexOf(t.i2);
        m_MeshTriangles.Add(CTriangle(a, b, c));
    }
}
