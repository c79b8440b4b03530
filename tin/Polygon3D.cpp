/*
 * Stores a polygon as parallel x, y and z arrays with a list of part sizes, and answers spatial
 * and height questions about it. The rectangle and polygon tests combine two primitives, pointTest
 * and segmentCrosses, with the extent as an early way out. Heights come from a triangle cache that
 * FindZ fills on first need through Triangulate; GetZ builds on FindZ. The loops walk the arrays
 * by the part sizes, so these must add up to the vertex count.
 */
#include "Polygon3D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "BinaryIo.h"
#include "GeometryPredicates.h"
#include "Qztri.h"

namespace {

constexpr double kSegmentTolerance = 1e-6;

// The sizes are stored unsigned while the predicates take int. Viewing the memory this way keeps
// the values because the constructor refuses negative sizes and Read refuses those above
// INT32_MAX.
const int* sizesOf(const CUIntArray& sizes) { return reinterpret_cast<const int*>(sizes.GetData()); }

}  // namespace

CPolygon3D::CPolygon3D() = default;

CPolygon3D::CPolygon3D(const double* X, const double* Y, const double* Z, const int* partSizes, int partCount)
{
    // A 64-bit sum cannot overflow before the check against INT32_MAX, which is needed because
    // vertices are indexed with int. Sizes 4 and 5 give n = 9 entries to copy from each array.
    long long n = 0;
    bool usable = partCount >= 0 && (partCount == 0 || partSizes);
    for (int p = 0; usable && p < partCount; ++p) {
        if (partSizes[p] < 0) usable = false;
        else n += partSizes[p];
    }
    if (n > 0 && (!X || !Y)) usable = false;
    if (n > INT32_MAX) usable = false;
    if (usable) {
        const size_t count = static_cast<size_t>(n);
        m_x.vec().assign(X, X + count);
        m_y.vec().assign(Y, Y + count);
        // The constant-height flag starts TRUE and is only cleared here: heights 5, 5, 7 clear it
        // at i = 2, a null Z keeps it. FindZ and triangulate take shortcuts on it.
        if (Z) {
            m_z.vec().assign(Z, Z + count);
            for (size_t i = 1; i < count; ++i)
                if (Z[i] != Z[0]) m_constantHeight = FALSE;
        } else {
            m_z.vec().assign(count, 0.0);
        }
        for (int p = 0; p < partCount; ++p) m_partSizes.Add(static_cast<unsigned>(partSizes[p]));
    }
    // Swapped limits let the first vertex set both ends. Without vertices they stay swapped and
    // the extent is not valid; a single point gives equal limits and a valid extent.
    m_xmin = m_ymin = DBL_MAX;
    m_xmax = m_ymax = -DBL_MAX;
    for (int i = 0; i < m_x.GetSize(); ++i) {
        if (m_x[i] < m_xmin) m_xmin = m_x[i];
        if (m_x[i] > m_xmax) m_xmax = m_x[i];
        if (m_y[i] < m_ymin) m_ymin = m_y[i];
        if (m_y[i] > m_ymax) m_ymax = m_y[i];
    }
    m_extentValid = m_xmin <= m_xmax && m_ymin <= m_ymax;
}

CPolygon3D::CPolygon3D(double xmin, double ymin, double xmax, double ymax, double z)
{
    // The fifth vertex repeats the first, so a forced triangulation can split the ring directly.
    // Limits in the wrong order are stored as given, but the extent is then not valid.
    const double xs[5] = {xmin, xmin, xmax, xmax, xmin};
    const double ys[5] = {ymin, ymax, ymax, ymin, ymin};
    m_x.vec().assign(xs, xs + 5);
    m_y.vec().assign(ys, ys + 5);
    m_z.vec().assign(5, z);
    m_partSizes.Add(5);
    m_xmin = xmin;
    m_ymin = ymin;
    m_xmax = xmax;
    m_ymax = ymax;
    m_extentValid = xmin <= xmax && ymin <= ymax;
}

// The result codes, as the callers below read them: 0 is inside, 1 outside and 2 on the boundary.
int CPolygon3D::pointTest(double x, double y) const
{
    return PointInPolygonParts(x, y, m_x.GetData(), m_y.GetData(), sizesOf(m_partSizes), m_partSizes.GetSize());
}

BOOL CPolygon3D::segmentCrosses(double ax, double ay, double bx, double by, double tolerance) const
{
    return SegmentCrossesParts(ax, ay, bx, by, m_x.GetData(), m_y.GetData(), sizesOf(m_partSizes),
                               m_partSizes.GetSize(), tolerance);
}

BOOL CPolygon3D::IsPointInside(double x, double y) const { return pointTest(x, y) == 0 ? TRUE : FALSE; }

BOOL CPolygon3D::IsPointInsideOrOnBoundary(double x, double y) const
{
    const int r = pointTest(x, y);
    return r == 0 || r == 2 ? TRUE : FALSE;
}

BOOL CPolygon3D::IsPointInExtentOutside(double x, double y) const
{
    if (m_extentValid && (x < m_xmin || x > m_xmax || y < m_ymin || y > m_ymax)) return FALSE;
    return pointTest(x, y) == 1 ? TRUE : FALSE;
}

BOOL CPolygon3D::IsRectInside(double x1, double y1, double x2, double y2) const
{
    // The centre must be strictly inside while the corners may touch the outline, so the point
    // tests accept a rectangle that shares sides with the polygon.
    const double xm = (x1 + x2) / 2.0, ym = (y1 + y2) / 2.0;
    if (!IsPointInside(xm, ym)) return FALSE;
    if (!IsPointInsideOrOnBoundary(x1, y1) || !IsPointInsideOrOnBoundary(x1, y2) ||
        !IsPointInsideOrOnBoundary(x2, y2) || !IsPointInsideOrOnBoundary(x2, y1))
        return FALSE;
    // Sides, diagonals, centre lines and the lines from each side's middle
    // to the far corners: any that crosses a ring means a ring enters.
    const double segments[16][4] = {
        {x1, y1, x1, y2}, {x1, y1, x2, y1}, {x2, y2, x1, y2}, {x2, y2, x2, y1},
        {x1, y1, x2, y2}, {x1, y2, x2, y1}, {xm, y1, xm, y2}, {x1, ym, x2, ym},
        {xm, y1, x1, y2}, {xm, y1, x2, y2}, {xm, y2, x1, y1}, {xm, y2, x2, y1},
        {x1, ym, x2, y2}, {x1, ym, x2, y1}, {x2, ym, x1, y2}, {x2, ym, x1, y1},
    };
    for (const auto& s : segments)
        if (segmentCrosses(s[0], s[1], s[2], s[3], kSegmentTolerance)) return FALSE;
    return TRUE;
}

BOOL CPolygon3D::IntersectsRect(double x1, double y1, double x2, double y2) const
{
    if (m_extentValid) {
        if (x1 > x2 || y1 > y2) return FALSE;
        if (x1 > m_xmax || x2 < m_xmin || y1 > m_ymax || y2 < m_ymin) return FALSE;
    }
    auto inRect = [&](double x, double y) { return x >= x1 && x <= x2 && y >= y1 && y <= y2; };
    // An extent wholly in the rectangle settles it. A polygon from (1.2, 1.2) to (1.8, 1.8) in a
    // rectangle from (0, 0) to (4, 4) needs this step: the probes lie at multiples of 1 and no
    // side is crossed.
    if (inRect(m_xmin, m_ymin) && inRect(m_xmin, m_ymax) && inRect(m_xmax, m_ymax) && inRect(m_xmax, m_ymin))
        return TRUE;
    const double xm = (x1 + x2) / 2.0, ym = (y1 + y2) / 2.0, w = x2 - x1, h = y2 - y1;
    const double probes[17][2] = {
        {x1, y1}, {x1, y2}, {x2, y2}, {x2, y1},
        {xm, ym}, {x1, ym}, {x2, ym}, {xm, y1}, {xm, y2},
        {xm, y1 + 0.75 * h}, {xm, y1 + 0.25 * h}, {x1 + 0.75 * w, ym}, {x1 + 0.25 * w, ym},
        {x1 + 0.25 * w, y1 + 0.25 * h}, {x1 + 0.75 * w, y1 + 0.25 * h},
        {x1 + 0.25 * w, y1 + 0.75 * h}, {x1 + 0.75 * w, y1 + 0.75 * h},
    };
    for (const auto& p : probes)
        if (IsPointInsideOrOnBoundary(p[0], p[1])) return TRUE;
    const double sides[4][4] = {{x1, y1, x1, y2}, {x1, y2, x2, y2}, {x2, y2, x2, y1}, {x2, y1, x1, y1}};
    for (const auto& s : sides)
        if (segmentCrosses(s[0], s[1], s[2], s[3], kSegmentTolerance)) return TRUE;
    return FALSE;
}

BOOL CPolygon3D::IntersectsPolygon(const CPolygon3D& other, double tolerance) const
{
    if (m_extentValid) {
        if (!other.m_extentValid) return FALSE;
        if (other.m_xmin > m_xmax || other.m_xmax < m_xmin || other.m_ymin > m_ymax || other.m_ymax < m_ymin)
            return FALSE;
    }
    // Both directions are needed, since either polygon may hold the other without crossing edges.
    // These tests are strict; only the edge test below uses the tolerance.
    for (int i = 0; i < m_x.GetSize(); ++i)
        if (other.IsPointInside(m_x[i], m_y[i])) return TRUE;
    for (int i = 0; i < other.m_x.GetSize(); ++i)
        if (IsPointInside(other.m_x[i], other.m_y[i])) return TRUE;
    int start = 0;
    for (unsigned size : m_partSizes) {
        // Edges join stored neighbours within one part: 5 entries give 4 edges. One step further
        // would join the end of this part to the start of the next.
        for (int k = start; k + 1 < start + static_cast<int>(size); ++k)
            if (other.segmentCrosses(m_x[k], m_y[k], m_x[k + 1], m_y[k + 1], tolerance)) return TRUE;
        start += static_cast<int>(size);
    }
    return FALSE;
}

double CPolygon3D::GetZ(double x, double y)
{
    // This check has no margin, unlike the one in FindZ. The 0.0 can also be a real height, so
    // callers that must tell the two apart need FindZ.
    if (m_extentValid && (x < m_xmin || x > m_xmax || y < m_ymin || y > m_ymax)) return 0.0;
    double z = 0.0;
    return FindZ(x, y, z) ? z : 0.0;
}

BOOL CPolygon3D::FindZ(double x, double y, double& z)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return FALSE;
    // Rounding of coordinates far from the origin: a few units of the last
    // place of the largest coordinate involved.
    double scale = std::max({1.0, std::fabs(x), std::fabs(y)});
    if (m_extentValid)
        scale = std::max({scale, std::fabs(m_xmin), std::fabs(m_xmax), std::fabs(m_ymin), std::fabs(m_ymax)});
    // For coordinates near 5,000,000 this is about 0.00005. It bounds the extent check and both
    // nearest-edge searches below.
    const double eps = scale * 1e-11 + 1e-9;
    if (m_extentValid && (x < m_xmin - eps || x > m_xmax + eps || y < m_ymin - eps || y > m_ymax + eps)) return FALSE;
    if (m_constantHeight) {
        if (m_z.IsEmpty()) return FALSE;
        z = m_z[0];
        return TRUE;
    }
    // The first query that needs triangles computes them. The outcome is not checked here: without
    // triangles their loops do nothing and the outline search can still answer.
    if (m_cachePoints.IsEmpty()) {
        if (m_cacheTriangles.IsEmpty()) Triangulate(FALSE);
    }
    const int np = m_cachePoints.GetSize();
    for (const CTriangle& t : m_cacheTriangles) {
        if (t.i0 >= static_cast<unsigned>(np) || t.i1 >= static_cast<unsigned>(np) ||
            t.i2 >= static_cast<unsigned>(np))
            continue;
        const CPoint3D& c0 = m_cachePoints[static_cast<int>(t.i0)];
        const CPoint3D& c1 = m_cachePoints[static_cast<int>(t.i1)];
        const CPoint3D& c2 = m_cachePoints[static_cast<int>(t.i2)];
        const double e1x = c1.x - c0.x, e1y = c1.y - c0.y, e2x = c2.x - c0.x, e2y = c2.y - c0.y;
        const double qx = x - c0.x, qy = y - c0.y;
        const double d11 = e1x * e1x + e1y * e1y, d22 = e2x * e2x + e2y * e2y, d12 = e1x * e2x + e1y * e2y;
        const double q1 = e1x * qx + e1y * qy, q2 = e2x * qx + e2y * qy;
        // u and v are the weights of c1 and c2 times the determinant d11 * d22 - d12 * d12, which
        // avoids a division. For (0, 0), (4, 0), (0, 4) and the point (1, 1), u = v = 64, and
        // their sum 128 is within 256.
        const double u = q1 * d22 - q2 * d12, v = q2 * d11 - q1 * d12;
        if (u >= 0 && v >= 0 && u + v <= d11 * d22 - d12 * d12) {
            z = InterpolatePlaneZ(x, y, c0.x, c0.y, c0.z, c1.x, c1.y, c1.z, c2.x, c2.y, c2.z);
            return TRUE;
        }
    }
    // Not strictly in a kept triangle: a point on the outline (or a hair
    // off it) takes the height along the nearest outline edge, and one
    // beside a triangle the plane of the nearest.
    double best = DBL_MAX, bestZ = 0.0;
    int start = 0;
    for (unsigned size : m_partSizes) {
        const int end = start + static_cast<int>(size);
        for (int k = start; k < end; ++k) {
            const int n = k + 1 < end ? k + 1 : start;
            const double ax = m_x[k], ay = m_y[k], bx = m_x[n], by = m_y[n];
            const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
            // The nearest point's position along the edge; an edge without length uses its start.
            // From (0, 0) at height 10 to (10, 0) at height 20, the point (3, 0) gives f = 30 /
            // 100 = 0.3 and height 13.
            double f = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0;
            f = std::clamp(f, 0.0, 1.0);
            const double d = std::hypot(x - (ax + f * dx), y - (ay + f * dy));
            if (d < best) best = d, bestZ = m_z[k] + f * (m_z[n] - m_z[k]);
        }
        start = end;
    }
    if (best <= eps) {
        z = bestZ;
        return TRUE;
    }
    // Rounding can leave a point on a shared edge outside both triangles, far from the outline.
    // Each triangle is therefore measured by its nearest side, and its plane is evaluated at the
    // point itself.
    best = DBL_MAX;
    for (const CTriangle& t : m_cacheTriangles) {
        if (t.i0 >= static_cast<unsigned>(np) || t.i1 >= static_cast<unsigned>(np) ||
            t.i2 >= static_cast<unsigned>(np))
            continue;
        const CPoint3D* c[3] = {&m_cachePoints[static_cast<int>(t.i0)], &m_cachePoints[static_cast<int>(t.i1)],
                                &m_cachePoints[static_cast<int>(t.i2)]};
        double d = DBL_MAX;
        for (int k = 0; k < 3; ++k) {
            const CPoint3D &a = *c[k], &b = *c[(k + 1) % 3];
            const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
            const double f = len2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
            d = std::min(d, std::hypot(x - (a.x + f * dx), y - (a.y + f * dy)));
        }
        if (d < best) {
            best = d;
            bestZ = InterpolatePlaneZ(x, y, c[0]->x, c[0]->y, c[0]->z, c[1]->x, c[1]->y, c[1]->z, c[2]->x, c[2]->y,
                                      c[2]->z);
        }
    }
    if (best <= eps) {
        z = bestZ;
        return TRUE;
    }
    return FALSE;
}

BOOL CPolygon3D::Triangulate(BOOL force)
{
    try {
        return triangulate(force);
    } catch (...) {
        return FALSE;
    }
}

BOOL CPolygon3D::triangulate(BOOL force)
{
    if (!force && m_constantHeight) return TRUE;
    if (m_partSizes.IsEmpty()) return FALSE;
    m_cachePoints.RemoveAll();
    m_cacheTriangles.RemoveAll();
    auto same3 = [this](int a, int b) { return m_x[a] == m_x[b] && m_y[a] == m_y[b] && m_z[a] == m_z[b]; };
    // A single closed ring of three or four corners skips Qztri and the centroid test. The closing
    // entry must match the first in height too; 5 entries give 4 points and two triangles.
    if (m_partSizes.GetSize() == 1 && (m_partSizes[0] == 4 || m_partSizes[0] == 5) &&
        same3(static_cast<int>(m_partSizes[0]) - 1, 0)) {
        const int corners = static_cast<int>(m_partSizes[0]) - 1;
        for (int i = 0; i < corners; ++i) m_cachePoints.Add(CPoint3D(m_x[i], m_y[i], m_z[i]));
        m_cacheTriangles.Add(CTriangle(0, 1, 2));
        if (corners == 4) m_cacheTriangles.Add(CTriangle(0, 2, 3));
        return TRUE;
    }

    // Closing vertices are dropped, and so is every vertex at the x and y of
    // the vertex taken just before it.
    std::vector<double> input;
    // Vertices kept in each part, not its stored size. The ring A, B, B, C, A gives 3: the closing
    // A and the second B are dropped.
    std::vector<int> counts;
    input.reserve(3 * static_cast<size_t>(m_x.GetSize()));
    // The previous vertex carries over between parts, so a part starting at the last kept vertex
    // loses its first one. Height is not compared: the first of two heights at one place stays.
    bool havePrevious = false;
    double px = 0.0, py = 0.0;
    int start = 0;
    for (unsigned size : m_partSizes) {
        int end = start + static_cast<int>(size);
        if (size > 1 && m_x[end - 1] == m_x[start] && m_y[end - 1] == m_y[start]) --end;
        int taken = 0;
        for (int i = start; i < end; ++i) {
            if (havePrevious && m_x[i] == px && m_y[i] == py) continue;
            input.insert(input.end(), {m_x[i], m_y[i], m_z[i]});
            px = m_x[i];
            py = m_y[i];
            havePrevious = true;
            ++taken;
        }
        counts.push_back(taken);
        start += static_cast<int>(size);
    }
    int pointCount = static_cast<int>(input.size() / 3);
    const int triangles = Qztri_TriangolaPoligono(&pointCount, reinterpret_cast<const CPoint3D*>(input.data()),
                                                  static_cast<int>(counts.size()), counts.data(), 0, nullptr);
    if (triangles < 0 || pointCount < 0) return FALSE;
    m_cachePoints.SetSize(pointCount);
    std::vector<CTriangle> found(static_cast<size_t>(triangles));
    // Qztri_Read fills both arrays from the result of the call above, so they must be sized first.
    // A differing count empties the cache again.
    if (Qztri_Read(m_cachePoints.GetData(), found.data()) !=
        triangles) {
        m_cachePoints.RemoveAll();
        return FALSE;
    }
    // Triangles in holes and outside concave parts go.
    for (const CTriangle& t : found) {
        const CPoint3D& a = m_cachePoints[static_cast<int>(t.i0)];
        const CPoint3D& b = m_cachePoints[static_cast<int>(t.i1)];
        const CPoint3D& c = m_cachePoints[static_cast<int>(t.i2)];
        // The centroid decides for the whole triangle, which is kept only when that point is
        // strictly inside.
        const double cx = (a.x + b.x + c.x) * 0.333333333333333, cy = (a.y + b.y + c.y) * 0.333333333333333;
        if (pointTest(cx, cy) == 0) m_cacheTriangles.Add(t);
    }
    return TRUE;
}

BOOL CPolygon3D::Write(std::FILE* fp) const
{
    if (!fp) return FALSE;
    const int32_t n = m_x.GetSize();
    if (!tinio::WriteValue(fp, n)) return FALSE;
    const size_t bytes = static_cast<size_t>(n) * sizeof(double);
    // A polygon without vertices has no X block to write.
    if (bytes == 0) return FALSE;
    for (const CArray<double>* a : {&m_x, &m_y, &m_z})
        if (std::fwrite(a->GetData(), bytes, 1, fp) != 1) return FALSE;
    const int32_t m = m_partSizes.GetSize();
    if (!tinio::WriteValue(fp, m)) return FALSE;
    if (m > 0 && std::fwrite(m_partSizes.GetData(), sizeof(uint32_t) * static_cast<size_t>(m), 1, fp) != 1)
        return FALSE;
    const int32_t flags[3] = {m_constantHeight ? 1 : 0, m_extentValid ? 1 : 0, 0};
    const double extent[4] = {m_xmin, m_ymin, m_xmax, m_ymax};
    if (std::fwrite(flags, sizeof flags, 1, fp) != 1) return FALSE;
    return std::fwrite(extent, sizeof extent, 1, fp) == 1 ? TRUE : FALSE;
}

BOOL CPolygon3D::Read(std::FILE* fp)
{
    if (!fp) return FALSE;
    int32_t n = 0;
    if (!tinio::ReadValue(fp, n) || n <= 0) return FALSE;
    // From here on the old contents are gone, even if a later read fails. Keeping the cache would
    // let FindZ answer from the previous polygon's triangles.
    m_x.RemoveAll();
    m_y.RemoveAll();
    m_z.RemoveAll();
    m_partSizes.RemoveAll();
    m_cachePoints.RemoveAll();
    m_cacheTriangles.RemoveAll();
    // Counts from a file size nothing up front: a damaged count ends in a
    // short read.
    for (CArray<double>* a : {&m_x, &m_y, &m_z})
        if (!tinio::ReadItems(fp, a->vec(), static_cast<uint64_t>(n))) return FALSE;
    int32_t m = 0;
    if (!tinio::ReadValue(fp, m) || m < 0) return FALSE;
    if (!tinio::ReadItems(fp, m_partSizes.vec(), static_cast<uint64_t>(m))) return FALSE;
    // The parts must cover the vertices exactly, or the tests would walk
    // past the arrays.
    uint64_t sum = 0;
    // The sizes are later viewed as int, hence the limit. With n = 9, parts of 4 and 5 pass, while
    // 4 and 4 are refused.
    for (unsigned size : m_partSizes) {
        if (size > static_cast<unsigned>(INT32_MAX)) return FALSE;
        sum += size;
    }
    if (sum != static_cast<uint64_t>(n)) {
        m_partSizes.RemoveAll();
        return FALSE;
    }
    int32_t flags[3] = {0, 0, 0};
    double extent[4] = {0, 0, 0, 0};
    if (!tinio::ReadExact(fp, flags, sizeof flags)) return FALSE;
    m_constantHeight = flags[0] ? TRUE : FALSE;
    m_extentValid = flags[1] ? TRUE : FALSE;
    if (!tinio::ReadExact(fp, extent, sizeof extent)) return FALSE;
    m_xmin = extent[0];
    m_ymin = extent[1];
    m_xmax = extent[2];
    m_ymax = extent[3];
    return TRUE;
}
