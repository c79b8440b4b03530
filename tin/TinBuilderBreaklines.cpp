// Forcing segments into the builder's mesh by splitting the triangles they
// cross, and clipping the mesh to a rectangle.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "GeometryPredicates.h"
#include "MinMax.h"
#include "Polygon3D.h"
#include "TinBuilder.h"

namespace {

constexpr uint32_t kDeleted = 0xFFFFFFFFu;
constexpr double kEps = 2.220446049250313e-16;

bool isDeleted(const CTriangle& t) { return t.i0 == kDeleted && t.i1 == kDeleted && t.i2 == kDeleted; }

struct VertexSet {
    uint32_t a, b, c;
    bool operator==(const VertexSet& o) const { return a == o.a && b == o.b && c == o.c; }
};

VertexSet setOf(uint32_t i0, uint32_t i1, uint32_t i2)
{
    if (i0 > i1) std::swap(i0, i1);
    if (i1 > i2) std::swap(i1, i2);
    if (i0 > i1) std::swap(i0, i1);
    return {i0, i1, i2};
}

struct VertexSetHash {
    size_t operator()(const VertexSet& s) const
    {
        uint64_t h = s.a * 0x9E3779B97F4A7C15ull;
        h ^= (s.b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        h ^= (s.c + 0x165667B19E3779F9ull) * 0x27D4EB2F165667C5ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// Planimetric extent of a triangle, or of one of its edges.
CBoundingBox edgeBox(const CPoint3D& a, const CPoint3D& b)
{
    using tinmath::MaxOf, tinmath::MinOf;
    return CBoundingBox(MinOf(a.x, b.x), MinOf(a.y, b.y), MaxOf(a.x, b.x), MaxOf(a.y, b.y));
}

bool overlaps(const CBoundingBox& a, const CBoundingBox& b)
{
    return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

}  // namespace

struct CTinBuilder::InsertIndex {
    // Triangles by the grid cells their extent covers: the triangles at the
    // start in one array per cell run (first, items), the ones appended later
    // in a chain per cell through one pool (laterHead, laterPool: the
    // triangle and the next link), so filing one allocates nothing.
    double x0 = 0, y0 = 0, cell = 1;
    int nx = 1, ny = 1;
    std::vector<uint32_t> first, items;
    std::vector<uint32_t> laterHead;
    std::vector<std::pair<uint32_t, uint32_t>> laterPool;
    // Triangles by vertex set: an open-addressing table of triangle indices
    // (the set is read back from the triangle array, so a deleted triangle
    // matches nothing); rebuilt when half full.
    std::vector<uint32_t> slots;
    size_t used = 0;
    // The segment being inserted: its widened extent and the triangles
    // appended meanwhile that may touch it.
    bool active = false;
    CBoundingBox box;
    std::vector<uint32_t> appended;

    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    // The points made during the insertion, by cells of the tolerance: a
    // point matching another (closer than the tolerance on both axes) lies
    // in its cell or a neighbouring one. Points are filed as they appear:
    // an open-addressing table from a cell's key to its last point, and a
    // link from each point to the one before it in its cell.
    std::vector<std::pair<uint64_t, uint32_t>> cellSlots;
    size_t cellsUsed = 0;
    std::vector<uint32_t> previousInCell;  // by point - filedFrom
    size_t filedFrom = 0, filedTo = 0;

    static size_t slotOf(uint64_t key, size_t size)
    {
        return static_cast<size_t>((key ^ (key >> 31)) * 0xBF58476D1CE4E5B9ull >> 7) & (size - 1);
    }
    void clearNewPoints()
    {
        std::fill(cellSlots.begin(), cellSlots.end(), std::pair<uint64_t, uint32_t>{0, kEmpty});
        cellsUsed = 0;
        previousInCell.clear();
    }
    void fileNewPoint(uint64_t key, uint32_t point)
    {
        if (2 * (cellsUsed + 1) > cellSlots.size()) {
            std::vector<std::pair<uint64_t, uint32_t>> old;
            old.swap(cellSlots);
            cellSlots.assign(std::max<size_t>(64, 2 * old.size()), {0, kEmpty});
            for (const auto& e : old)
                if (e.second != kEmpty) {
                    size_t i = slotOf(e.first, cellSlots.size());
                    while (cellSlots[i].second != kEmpty) i = (i + 1) & (cellSlots.size() - 1);
                    cellSlots[i] = e;
                }
        }
        size_t i = slotOf(key, cellSlots.size());
        while (cellSlots[i].second != kEmpty && cellSlots[i].first != key) i = (i + 1) & (cellSlots.size() - 1);
        if (cellSlots[i].second == kEmpty) ++cellsUsed, cellSlots[i].first = key;
        previousInCell.push_back(cellSlots[i].second);
        cellSlots[i].second = point;
    }
    // The last point filed in the cell of that key, or kEmpty.
    uint32_t lastInCell(uint64_t key) const
    {
        if (cellSlots.empty()) return kEmpty;
        for (size_t i = slotOf(key, cellSlots.size()); cellSlots[i].second != kEmpty; i = (i + 1) & (cellSlots.size() - 1))
            if (cellSlots[i].first == key) return cellSlots[i].second;
        return kEmpty;
    }

    static bool cellKey(double v, double tolerance, int64_t* cell)
    {
        const double q = std::floor(v / tolerance);
        if (!(std::fabs(q) < 4.0e18)) return false;
        *cell = static_cast<int64_t>(q);
        return true;
    }
    static uint64_t mix(int64_t cx, int64_t cy)
    {
        return static_cast<uint64_t>(cx) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(cy) + 0x632BE59BD9B4E019ull);
    }
    // The first point from firstNew on that matches p, or kEmpty; false
    // when the cells cannot serve (the caller then scans).
    bool findNewPoint(const CPoint3D& p, const std::vector<CPoint3D>& pts, size_t firstNew, double tolerance,
                      uint32_t* found)
    {
        if (!(tolerance > 0) || !std::isfinite(tolerance)) return false;
        if (firstNew != filedFrom || filedTo < firstNew || filedTo > pts.size()) {
            clearNewPoints();
            filedFrom = filedTo = firstNew;
        }
        for (; filedTo < pts.size(); ++filedTo) {
            int64_t cx, cy;
            // A point the cells cannot hold leaves the search to the scan.
            if (!cellKey(pts[filedTo].x, tolerance, &cx) || !cellKey(pts[filedTo].y, tolerance, &cy)) {
                clearNewPoints();
                filedFrom = filedTo = ~size_t(0);
                return false;
            }
            fileNewPoint(mix(cx, cy), static_cast<uint32_t>(filedTo));
        }
        int64_t cx, cy;
        if (!cellKey(p.x, tolerance, &cx) || !cellKey(p.y, tolerance, &cy)) return false;
        uint32_t best = kEmpty;
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx)
                for (uint32_t i = lastInCell(mix(cx + dx, cy + dy)); i != kEmpty; i = previousInCell[i - filedFrom])
                    if (i < best && p.Matching2D(pts[i], tolerance)) best = i;
        *found = best;
        return true;
    }

    int column(double x) const { return std::clamp(static_cast<int>(std::floor((x - x0) / cell)), 0, nx - 1); }
    int row(double y) const { return std::clamp(static_cast<int>(std::floor((y - y0) / cell)), 0, ny - 1); }
    size_t cellOf(int c, int r) const { return static_cast<size_t>(r) * static_cast<size_t>(nx) + static_cast<size_t>(c); }

    // Files the listed triangles (ascending indices).
    void build(const std::vector<CPoint3D>& pts, const std::vector<CTriangle>& tris,
               const std::vector<uint32_t>& filed);

    void addLater(uint32_t k, const CBoundingBox& b)
    {
        for (int r = row(b.ymin); r <= row(b.ymax); ++r)
            for (int c = column(b.xmin); c <= column(b.xmax); ++c) {
                uint32_t& head = laterHead[cellOf(c, r)];
                laterPool.emplace_back(k, head);
                head = static_cast<uint32_t>(laterPool.size() - 1);
            }
    }

    // Candidates for a box, ascending, each once, into found (its room kept
    // from one call to the next). A triangle listed in several cells is
    // marked once in a bit set over the span of the numbers found, read back
    // in order (and so left clear); a span far wider than the list is
    // sorted instead.
    mutable std::vector<uint64_t> marks;
    void near(const CBoundingBox& b, std::vector<uint32_t>& found) const
    {
        found.clear();
        uint32_t lo = kEmpty, hi = 0;
        auto add = [&](uint32_t k) {
            found.push_back(k);
            lo = std::min(lo, k);
            hi = std::max(hi, k);
        };
        for (int r = row(b.ymin); r <= row(b.ymax); ++r)
            for (int c = column(b.xmin); c <= column(b.xmax); ++c) {
                const size_t i = cellOf(c, r);
                for (uint32_t j = first[i]; j < first[i + 1]; ++j) add(items[j]);
                for (uint32_t l = laterHead[i]; l != kEmpty; l = laterPool[l].second) add(laterPool[l].first);
            }
        if (found.size() < 2) return;
        const size_t w0 = lo / 64, words = hi / 64 - w0 + 1;
        if (words > 4 * found.size() + 16) {
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            return;
        }
        if (marks.size() < words) marks.resize(words, 0);
        for (uint32_t k : found) marks[k / 64 - w0] |= uint64_t(1) << (k % 64);
        found.clear();
        for (size_t w = 0; w < words; ++w)
            for (uint64_t m = marks[w]; m != 0; m &= m - 1)
                found.push_back(static_cast<uint32_t>((w0 + w) * 64 + static_cast<size_t>(__builtin_ctzll(m))));
        std::fill_n(marks.begin(), words, 0);
    }
    std::vector<uint32_t> near(const CBoundingBox& b) const
    {
        std::vector<uint32_t> found;
        near(b, found);
        return found;
    }

    void insertSlot(const VertexSet& key, uint32_t k, const std::vector<CTriangle>& tris)
    {
        if (2 * (used + 1) > slots.size()) rehash(tris, std::max<size_t>(64, 4 * (used + 1)));
        size_t i = VertexSetHash()(key) & (slots.size() - 1);
        while (slots[i] != kEmpty) i = (i + 1) & (slots.size() - 1);
        slots[i] = k;
        ++used;
    }
    void rehash(const std::vector<CTriangle>& tris, size_t minimum)
    {
        size_t size = 64;
        while (size < minimum) size *= 2;
        std::vector<uint32_t> old;
        old.swap(slots);
        slots.assign(size, kEmpty);
        used = 0;
        for (uint32_t k : old) {
            if (k == kEmpty || isDeleted(tris[k])) continue;
            size_t i = VertexSetHash()(setOf(tris[k].i0, tris[k].i1, tris[k].i2)) & (size - 1);
            while (slots[i] != kEmpty) i = (i + 1) & (size - 1);
            slots[i] = k;
            ++used;
        }
    }
    // The smallest index of a triangle with that vertex set, or -1.
    long long findSet(const VertexSet& key, const std::vector<CTriangle>& tris) const
    {
        long long best = -1;
        if (slots.empty()) return best;
        for (size_t i = VertexSetHash()(key) & (slots.size() - 1); slots[i] != kEmpty; i = (i + 1) & (slots.size() - 1)) {
            const CTriangle& t = tris[slots[i]];
            if (setOf(t.i0, t.i1, t.i2) == key && (best < 0 || slots[i] < best)) best = slots[i];
        }
        return best;
    }
};

namespace {

CBoundingBox triangleBox(const std::vector<CPoint3D>& pts, const CTriangle& t)
{
    const CPoint3D &a = pts[t.i0], &b = pts[t.i1], &c = pts[t.i2];
    using tinmath::MaxOf, tinmath::MinOf;
    return CBoundingBox(MinOf(a.x, MinOf(b.x, c.x)), MinOf(a.y, MinOf(b.y, c.y)), MaxOf(a.x, MaxOf(b.x, c.x)),
                        MaxOf(a.y, MaxOf(b.y, c.y)));
}

bool validTriangle(const CTriangle& t, size_t np) { return t.i0 < np && t.i1 < np && t.i2 < np; }

}  // namespace

void CTinBuilder::InsertIndex::build(const std::vector<CPoint3D>& pts, const std::vector<CTriangle>& tris,
                                     const std::vector<uint32_t>& filed)
{
    const size_t cells = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    first.assign(cells + 1, 0);
    laterHead.assign(cells, kEmpty);
    laterPool.clear();
    // Two passes: count per cell, then place.
    std::vector<uint32_t> ranges;  // column and row ranges per triangle, from the first pass
    ranges.reserve(4 * filed.size());
    for (uint32_t k : filed) {
        const CBoundingBox b = triangleBox(pts, tris[k]);
        const int c0 = column(b.xmin), c1 = column(b.xmax), r0 = row(b.ymin), r1 = row(b.ymax);
        ranges.insert(ranges.end(), {static_cast<uint32_t>(c0), static_cast<uint32_t>(c1), static_cast<uint32_t>(r0),
                                     static_cast<uint32_t>(r1)});
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) ++first[cellOf(c, r) + 1];
    }
    for (size_t i = 1; i <= cells; ++i) first[i] += first[i - 1];
    items.resize(first[cells]);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (size_t w = 0; w < filed.size(); ++w) {
        const uint32_t* range = &ranges[4 * w];
        for (uint32_t r = range[2]; r <= range[3]; ++r)
            for (uint32_t c = range[0]; c <= range[1]; ++c)
                items[fill[cellOf(static_cast<int>(c), static_cast<int>(r))]++] = filed[w];
    }
    rehash(tris, 4 * filed.size());
    for (uint32_t k : filed) insertSlot(setOf(tris[k].i0, tris[k].i1, tris[k].i2), k, tris);
}

double CTinBuilder::GetQuotaByTriangle(double x, double y, UINT triangle)
{
    const auto& tris = m_Triangles.vec();
    const auto& pts = m_Points.vec();
    if (triangle >= tris.size() || isDeleted(tris[triangle]) || !validTriangle(tris[triangle], pts.size()))
        return -DBL_MAX;
    const CTriangle& t = tris[triangle];
    const CPoint3D &p0 = pts[t.i0], &p1 = pts[t.i1], &p2 = pts[t.i2];
    const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
    const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    if (std::fabs(nz) >= kEps) return p0.z - (nx * (x - p0.x) + ny * (y - p0.y)) / nz;
    return (p0.z + p1.z + p2.z) / 3.0;
}

int CTinBuilder::AddTriangle(UINT i0, UINT i1, UINT i2)
{
    if (i0 == kDeleted && i1 == kDeleted && i2 == kDeleted) return -1;
    auto& tris = m_Triangles.vec();
    const VertexSet key = setOf(i0, i1, i2);
    if (m_index && !m_plainScans) {
        const long long found = m_index->findSet(key, tris);
        if (found >= 0) return static_cast<int>(found);
    } else {
        // Equal vertex sets have equal sums: most triangles go on that.
        const uint64_t sum = uint64_t(i0) + i1 + i2;
        for (size_t k = m_newTrianglesFrom; k < tris.size(); ++k) {
            const CTriangle& t = tris[k];
            if (uint64_t(t.i0) + t.i1 + t.i2 == sum && setOf(t.i0, t.i1, t.i2) == key) return static_cast<int>(k);
        }
    }
    const uint32_t k = static_cast<uint32_t>(tris.size());
    tris.push_back(CTriangle(i0, i1, i2));
    if (m_index) {
        m_index->insertSlot(key, k, tris);
        const auto& pts = m_Points.vec();
        if (validTriangle(tris[k], pts.size())) {
            const CBoundingBox b = triangleBox(pts, tris[k]);
            m_index->addLater(k, b);
            if (m_index->active && overlaps(b, m_index->box)) m_index->appended.push_back(k);
        }
    }
    return static_cast<int>(k);
}

void CTinBuilder::deleteTriangle(UINT triangle)
{
    CTriangle& t = m_Triangles.vec()[triangle];
    t = CTriangle(kDeleted, kDeleted, kDeleted);
}

bool CTinBuilder::splitTriangle(UINT triangle, const UINT (*corners)[3], int count)
{
    for (int k = 0; k < count; ++k)
        if (IsDegenere(corners[k][0], corners[k][1], corners[k][2])) return false;
    deleteTriangle(triangle);
    for (int k = 0; k < count; ++k) AddTriangle(corners[k][0], corners[k][1], corners[k][2]);
    return true;
}

double CTinBuilder::shapeOf(UINT i0, UINT i1, UINT i2) const
{
    const CPoint3D &a = m_Points.vec()[i0], &b = m_Points.vec()[i1], &c = m_Points.vec()[i2];
    const double abx = b.x - a.x, aby = b.y - a.y, acx = c.x - a.x, acy = c.y - a.y;
    const double bcx = c.x - b.x, bcy = c.y - b.y;
    const double squares = abx * abx + aby * aby + acx * acx + acy * acy + bcx * bcx + bcy * bcy;
    return squares > 0 ? std::fabs(abx * acy - aby * acx) / squares : 0.0;
}

bool CTinBuilder::insideTriangle(const CPoint3D& p, UINT triangle) const
{
    const CTriangle& t = m_Triangles.vec()[triangle];
    const auto& pts = m_Points.vec();
    const CPoint3D &a = pts[t.i0], &b = pts[t.i1], &c = pts[t.i2];
    const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (det == 0.0) return false;
    const double l1 = ((p.x - a.x) * (c.y - a.y) - (c.x - a.x) * (p.y - a.y)) / det;
    const double l2 = ((b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y)) / det;
    return l1 >= 0 && l2 >= 0 && l1 + l2 <= 1;
}

bool CTinBuilder::segmentEndsAt(const CSegment3D& segment, UINT point) const
{
    const CPoint3D& p = m_Points.vec()[point];
    return p.Matching2D(segment.start, m_Tolerance) || p.Matching2D(segment.end, m_Tolerance);
}

double CTinBuilder::heightOnSegment(const CSegment3D& segment, const CPoint3D& p) const
{
    const double length = segment.start.Distance2D(segment.end);
    if (segment.start.z == segment.end.z || length < 1e-6) return segment.start.z;
    return segment.start.z + (segment.end.z - segment.start.z) * segment.start.Distance2D(p) / length;
}

UINT CTinBuilder::AddVertexFromMesh(CPoint3D& point, CSegment3D& segment, int setHeights, UINT triangle,
                                    UINT firstNewPoint, int* added)
{
    if (added) *added = 0;
    auto& pts = m_Points.vec();
    const CTriangle& t = m_Triangles.vec()[triangle];
    UINT found = kDeleted;
    for (uint32_t v : {t.i0, t.i1, t.i2})
        if (point.Matching2D(pts[v], m_Tolerance)) {
            found = v;
            break;
        }
    // Points made by earlier splits are found again by the neighbour that
    // shares the edge; older points only as vertices of this triangle.
    uint32_t filed = InsertIndex::kEmpty;
    if (found == kDeleted && m_index && m_index->findNewPoint(point, pts, firstNewPoint, m_Tolerance, &filed))
        found = filed == InsertIndex::kEmpty ? kDeleted : filed;
    else if (found == kDeleted)
        for (size_t i = firstNewPoint; i < pts.size(); ++i)
            if (point.Matching2D(pts[i], m_Tolerance)) {
                found = static_cast<UINT>(i);
                break;
            }
    if (found != kDeleted) {
        point = pts[found];
        if (setHeights) point.z = heightOnSegment(segment, point);
        return found;
    }
    point.z = setHeights ? heightOnSegment(segment, point) : GetQuotaByTriangle(point.x, point.y, triangle);
    pts.push_back(point);
    if (added) *added = 1;
    return static_cast<UINT>(pts.size() - 1);
}

int CTinBuilder::UpdateVertexFromMesh(UINT point, CSegment3D& segment, int setHeights)
{
    auto& pts = m_Points.vec();
    if (point >= pts.size() || !setHeights) return 0;
    pts[point].z = heightOnSegment(segment, pts[point]);
    return 1;
}

int CTinBuilder::splitByInnerSegment(UINT triangle, UINT first, UINT second)
{
    const CTriangle t = m_Triangles.vec()[triangle];
    if (first == second) return -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UINT s = attempt == 0 ? first : second, e = attempt == 0 ? second : first;
        const UINT fan[3][3] = {{s, t.i0, t.i1}, {s, t.i1, t.i2}, {s, t.i2, t.i0}};
        if (!splitTriangle(triangle, fan, 3)) continue;
        // The fan triangles that hold the other end (two when it lies on a
        // side they share).
        const CPoint3D pe = m_Points.vec()[e];
        const auto& pts = m_Points.vec();
        int holders[3], held = 0;
        for (int k = 0; k < 3; ++k)
            if (pe.InsideTriangle(pts[fan[k][0]], pts[fan[k][1]], pts[fan[k][2]])) holders[held++] = k;
        if (held == 0) return -1;
        auto indexOf = [&](int k) {
            return static_cast<UINT>(AddTriangle(fan[k][0], fan[k][1], fan[k][2]));  // existing: found again
        };
        if (held == 1) {
            const UINT* f = fan[holders[0]];
            const UINT second_fan[3][3] = {{e, f[0], f[1]}, {e, f[1], f[2]}, {e, f[2], f[0]}};
            splitTriangle(indexOf(holders[0]), second_fan, 3);
        } else {
            // On the side from s to the corner the two fan triangles share.
            const UINT* f = fan[holders[0]];
            const UINT* g = fan[holders[1]];
            const UINT shared = (f[1] == g[2] || f[1] == g[1]) ? f[1] : f[2];
            const UINT otherF = shared == f[1] ? f[2] : f[1];
            const UINT otherG = shared == g[1] ? g[2] : g[1];
            const UINT quad[4][3] = {{e, s, otherF}, {e, otherF, shared}, {e, shared, otherG}, {e, otherG, s}};
            bool ok = true;
            for (const auto& q : quad)
                if (IsDegenere(q[0], q[1], q[2])) ok = false;
            if (ok) {
                const UINT fi = indexOf(holders[0]), gi = indexOf(holders[1]);
                deleteTriangle(fi);
                deleteTriangle(gi);
                for (const auto& q : quad) AddTriangle(q[0], q[1], q[2]);
            }
        }
        return 3;
    }
    return -1;
}

int CTinBuilder::DivideTriangleBySegment(UINT triangle, UINT firstNewPoint, CSegment3D& segment, int setHeights)
{
    const size_t before = m_Triangles.vec().size();
    const CTriangle t = triangle < before ? m_Triangles.vec()[triangle] : CTriangle(kDeleted, kDeleted, kDeleted);
    const int r = divideTriangle(triangle, firstNewPoint, segment, setHeights);
    // A split that ends the segment in this triangle may leave a point on
    // one of its edges that the triangle across never sees: that triangle
    // is split there too, so the mesh keeps no vertex in the middle of an
    // edge (the height there would come from the old, unsplit triangle).
    if (r == 3 && m_endsOnEdgesFirst && !isDeleted(t) && isDeleted(m_Triangles.vec()[triangle]))
        splitNeighboursAcross(t, before);
    return r;
}

void CTinBuilder::splitNeighboursAcross(const CTriangle& original, size_t firstPart)
{
    const UINT V[3] = {original.i0, original.i1, original.i2};
    auto isCorner = [&](UINT v) { return v == V[0] || v == V[1] || v == V[2]; };
    // The outline of the parts: the edges only one of them has.
    std::vector<std::pair<UINT, UINT>> edges;
    for (size_t k = firstPart; k < m_Triangles.vec().size(); ++k) {
        const CTriangle& p = m_Triangles.vec()[k];
        if (isDeleted(p)) continue;
        const UINT w[3] = {p.i0, p.i1, p.i2};
        for (int i = 0; i < 3; ++i) edges.emplace_back(std::min(w[i], w[(i + 1) % 3]), std::max(w[i], w[(i + 1) % 3]));
    }
    std::sort(edges.begin(), edges.end());
    std::vector<std::pair<UINT, UINT>> outline;
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i == 1) outline.push_back(edges[i]);
        i = j;
    }
    auto next = [&](UINT from, UINT previous, UINT* to) {
        for (const auto& [a, b] : outline) {
            const UINT other = a == from ? b : (b == from ? a : kDeleted);
            if (other != kDeleted && other != previous) {
                *to = other;
                return true;
            }
        }
        return false;
    };
    for (int k = 0; k < 3; ++k) {
        const UINT a = V[k], b = V[(k + 1) % 3];
        // The points along the edge from a to b, when the parts have any.
        std::vector<UINT> chain;
        for (const auto& [u, w] : outline) {
            const UINT first = u == a ? w : (w == a ? u : kDeleted);
            if (first == kDeleted || isCorner(first)) continue;
            std::vector<UINT> walk{first};
            UINT previous = a, at = first, to = kDeleted;
            while (walk.size() <= outline.size() && next(at, previous, &to) && !isCorner(to)) {
                walk.push_back(to);
                previous = at, at = to;
            }
            if (to == b) {
                chain = walk;
                break;
            }
        }
        if (chain.empty()) continue;
        // The triangle across the edge.
        const auto& pts = m_Points.vec();
        std::vector<uint32_t> candidates;
        if (m_index) {
            candidates = m_index->near(edgeBox(pts[a], pts[b]));
        } else {
            candidates.resize(firstPart);
            for (size_t i = 0; i < firstPart; ++i) candidates[i] = static_cast<uint32_t>(i);
        }
        for (uint32_t n : candidates) {
            if (n >= firstPart) continue;
            const CTriangle across = m_Triangles.vec()[n];
            if (isDeleted(across)) continue;
            const UINT w[3] = {across.i0, across.i1, across.i2};
            int ia = -1, ib = -1;
            for (int i = 0; i < 3; ++i) {
                if (w[i] == a) ia = i;
                if (w[i] == b) ib = i;
            }
            if (ia < 0 || ib < 0) continue;
            const UINT c = w[3 - ia - ib];
            if (isCorner(c)) continue;
            // The fan from the far corner, turning as the triangle does.
            const bool forward = (ia + 1) % 3 == ib;
            std::vector<UINT> along{a};
            along.insert(along.end(), chain.begin(), chain.end());
            along.push_back(b);
            const size_t count = along.size() - 1;
            auto fan = std::make_unique<UINT[][3]>(count);
            for (size_t i = 0; i < count; ++i) {
                fan[i][0] = forward ? along[i] : along[i + 1];
                fan[i][1] = forward ? along[i + 1] : along[i];
                fan[i][2] = c;
            }
            // Thin parts are better than a vertex in the middle of an edge:
            // the split is refused only when a part would turn over.
            if (splitTriangle(n, fan.get(), static_cast<int>(count))) break;
            auto turn = [&](UINT p, UINT q, UINT r) {
                return (pts[q].x - pts[p].x) * (pts[r].y - pts[p].y) - (pts[q].y - pts[p].y) * (pts[r].x - pts[p].x);
            };
            const double whole = turn(w[0], w[1], w[2]);
            bool sound = whole != 0.0;
            for (size_t i = 0; i < count && sound; ++i) sound = turn(fan[i][0], fan[i][1], fan[i][2]) * whole > 0;
            if (!sound) break;
            deleteTriangle(n);
            for (size_t i = 0; i < count; ++i) AddTriangle(fan[i][0], fan[i][1], fan[i][2]);
            break;
        }
    }
}

int CTinBuilder::divideTriangle(UINT triangle, UINT firstNewPoint, CSegment3D& segment, int setHeights)
{
    SetIntersectionTolerance(m_Tolerance);
    if (triangle >= m_Triangles.vec().size()) return 0;
    const CTriangle t = m_Triangles.vec()[triangle];
    if (isDeleted(t) || !validTriangle(t, m_Points.vec().size())) return 0;
    const UINT V[3] = {t.i0, t.i1, t.i2};

    int r[3];
    CPoint3D I0[3], I1[3];
    auto intersect = [&](int near) {
        const auto& pts = m_Points.vec();
        for (int k = 0; k < 3; ++k)
            r[k] = segment.Intersect2D(CSegment3D(pts[V[k]], pts[V[(k + 1) % 3]]), m_Tolerance, near, &I0[k], &I1[k]);
    };
    intersect(1);
    int overlapsCount = (r[0] == 2) + (r[1] == 2) + (r[2] == 2);
    if (overlapsCount >= 2) {
        intersect(0);
        overlapsCount = (r[0] == 2) + (r[1] == 2) + (r[2] == 2);
    }
    UINT J0[3] = {kDeleted, kDeleted, kDeleted}, J1[3] = {kDeleted, kDeleted, kDeleted};
    for (int k = 0; k < 3; ++k) {
        if (r[k] >= 1) J0[k] = AddVertexFromMesh(I0[k], segment, setHeights, triangle, firstNewPoint, nullptr);
        if (r[k] == 2) J1[k] = AddVertexFromMesh(I1[k], segment, setHeights, triangle, firstNewPoint, nullptr);
    }
    auto isVertex = [&](UINT i) { return i == V[0] || i == V[1] || i == V[2]; };

    if (overlapsCount >= 2) return -1;
    if (overlapsCount == 1) {
        const int k = r[0] == 2 ? 0 : (r[1] == 2 ? 1 : 2);
        const UINT A = V[k], B = V[(k + 1) % 3], C = V[(k + 2) % 3];
        const UINT i0 = J0[k], i1 = J1[k];
        const bool v0 = isVertex(i0), v1 = isVertex(i1);
        if (i0 == i1) return 0;
        if (!v0 && !v1) {
            const UINT parts[3][3] = {{C, A, i0}, {C, B, i1}, {C, i0, i1}};
            splitTriangle(triangle, parts, 3);
            return 3;
        }
        if (v0 && v1) {
            UpdateVertexFromMesh(i0, segment, setHeights);
            UpdateVertexFromMesh(i1, segment, setHeights);
            const bool same = segment.start.Matching2D(m_Points.vec()[A], m_Tolerance) &&
                              segment.end.Matching2D(m_Points.vec()[B], m_Tolerance);
            const bool reversed = segment.start.Matching2D(m_Points.vec()[B], m_Tolerance) &&
                                  segment.end.Matching2D(m_Points.vec()[A], m_Tolerance);
            return same || reversed ? 3 : 1;
        }
        // From a vertex of the edge to a point inside it.
        const UINT Vx = v0 ? i0 : i1, I = v0 ? i1 : i0;
        const UINT W = Vx == A ? B : A;
        UpdateVertexFromMesh(Vx, segment, setHeights);
        const UINT parts[2][3] = {{C, I, Vx}, {C, I, W}};
        splitTriangle(triangle, parts, 2);
        return segmentEndsAt(segment, Vx) ? 3 : 2;
    }

    int contacts[3], c = 0;
    for (int k = 0; k < 3; ++k)
        if (r[k] == 1) contacts[c++] = k;

    if (c == 3) {
        // Two contacts at one vertex: the segment passes through it and
        // crosses the opposite edge.
        int a = -1, b = -1;
        for (int x = 0; x < 3 && a < 0; ++x)
            for (int y = x + 1; y < 3; ++y)
                if (J0[x] == J0[y]) {
                    a = x;
                    b = y;
                    break;
                }
        if (a < 0) return -1;
        const UINT Vx = J0[a];
        const int other = 3 - a - b;
        const UINT I = J0[other];
        UpdateVertexFromMesh(Vx, segment, setHeights);
        // Room for all three: a contact point that is no vertex of the
        // triangle leaves three, refused just below.
        UINT rest[3], n = 0;
        for (UINT v : V)
            if (v != Vx) rest[n++] = v;
        if (n != 2) return -1;
        const UINT parts[2][3] = {{Vx, I, rest[0]}, {Vx, I, rest[1]}};
        splitTriangle(triangle, parts, 2);
        return segmentEndsAt(segment, I) ? 3 : 2;
    }

    // The end of the segment that lies inside the triangle, start first.
    auto innerEnd = [&](const CPoint3D* skip, UINT* index) {
        for (const CPoint3D* e : {&segment.start, &segment.end}) {
            if (skip && e->Matching2D(*skip, m_Tolerance)) continue;
            if (!insideTriangle(*e, triangle)) continue;
            CPoint3D copy = *e;
            *index = AddVertexFromMesh(copy, segment, setHeights, triangle, firstNewPoint, nullptr);
            return true;
        }
        return false;
    };
    auto fanOf = [&](UINT e) {
        const UINT fan[3][3] = {{e, V[0], V[1]}, {e, V[1], V[2]}, {e, V[2], V[0]}};
        if (!isVertex(e)) splitTriangle(triangle, fan, 3);
    };

    if (c == 2) {
        const int kp = contacts[0], kq = contacts[1];
        const UINT P = J0[kp], Q = J0[kq];
        if (P != Q) {
            if (isVertex(P) || isVertex(Q)) return 0;
            // M is the vertex the two edges share.
            const UINT ep[2] = {V[kp], V[(kp + 1) % 3]}, eq[2] = {V[kq], V[(kq + 1) % 3]};
            const UINT M = (ep[0] == eq[0] || ep[0] == eq[1]) ? ep[0] : ep[1];
            const UINT Pp = ep[0] == M ? ep[1] : ep[0];
            const UINT Qp = eq[0] == M ? eq[1] : eq[0];
            // The four-sided rest beyond P and Q is cut along the diagonal
            // that leaves no needle: a line glancing by M a hair inside one
            // edge would otherwise make a triangle a hair wide, whose two
            // long edges disagree in height right beside that edge. (Not
            // for the sides of the clip to the element's rectangle, whose
            // elements stay as they were.)
            const UINT parts[3][3] = {{P, Q, M}, {P, Q, Qp}, {P, Qp, Pp}};
            const UINT other[3][3] = {{P, Q, M}, {P, Q, Pp}, {Q, Qp, Pp}};
            const bool turn = !m_clippingToRect &&
                              shapeOf(Q, Pp, P) > 2.0 * std::min(shapeOf(P, Q, Qp), shapeOf(P, Qp, Pp)) &&
                              shapeOf(Q, Qp, Pp) > 2.0 * std::min(shapeOf(P, Q, Qp), shapeOf(P, Qp, Pp));
            splitTriangle(triangle, turn ? other : parts, 3);
            return segmentEndsAt(segment, P) && segmentEndsAt(segment, Q) ? 3 : 2;
        }
        // The segment only touches a vertex.
        const UINT Vx = P;
        UpdateVertexFromMesh(Vx, segment, setHeights);
        const CPoint3D vertex = m_Points.vec()[Vx];
        if (!segmentEndsAt(segment, Vx)) {
            UINT e;
            if (innerEnd(nullptr, &e)) fanOf(e);
            return 1;
        }
        const CPoint3D& otherEnd = segment.start.Matching2D(vertex, m_Tolerance) ? segment.end : segment.start;
        for (UINT v : V)
            if (v != Vx && otherEnd.Matching2D(m_Points.vec()[v], m_Tolerance)) {
                UpdateVertexFromMesh(v, segment, setHeights);
                return 3;
            }
        UINT e;
        if (innerEnd(&vertex, &e)) {
            fanOf(e);
            return 3;
        }
        return 1;
    }

    if (c == 1) {
        const int k = contacts[0];
        const UINT A = V[k], B = V[(k + 1) % 3], C = V[(k + 2) % 3];
        const UINT I = J0[k];
        const CPoint3D pi = m_Points.vec()[I];
        UINT e;
        if (!segmentEndsAt(segment, I)) {
            if (innerEnd(nullptr, &e)) {
                const UINT parts[4][3] = {{e, A, I}, {e, B, I}, {e, A, C}, {e, B, C}};
                splitTriangle(triangle, parts, 4);
                return 2;
            }
            if (I == A || I == B) {
                UpdateVertexFromMesh(I, segment, setHeights);
                return 1;
            }
            return -1;
        }
        if (innerEnd(&pi, &e)) {
            const UINT parts[4][3] = {{e, A, I}, {e, B, I}, {e, A, C}, {e, B, C}};
            splitTriangle(triangle, parts, 4);
            return 3;
        }
        const UINT parts[2][3] = {{I, C, A}, {I, C, B}};
        splitTriangle(triangle, parts, 2);
        return 2;
    }

    // No contact: both ends inside, or the segment misses the triangle.
    if (insideTriangle(segment.start, triangle) && insideTriangle(segment.end, triangle)) {
        CPoint3D s = segment.start, e = segment.end;
        const UINT si = AddVertexFromMesh(s, segment, setHeights, triangle, firstNewPoint, nullptr);
        const UINT ei = AddVertexFromMesh(e, segment, setHeights, triangle, firstNewPoint, nullptr);
        return splitByInnerSegment(triangle, si, ei);
    }
    return 0;
}

namespace {

// The mesh edges by their end points: a grid of the points no finer than the
// tolerance, so points within the tolerance lie in the same or a
// neighbouring cell, and each point's edges.
class EdgeFinder {
public:
    EdgeFinder(const std::vector<CPoint3D>& pts, const std::vector<unsigned>& pairs, double tolerance)
        : m_pts(pts), m_pairs(pairs), m_tol(tolerance)
    {
        const size_t edges = pairs.size() / 2;
        // Each point's edges, ascending, in one array.
        m_first.assign(pts.size() + 1, 0);
        for (unsigned v : pairs) ++m_first[v + 1];
        for (size_t i = 1; i < m_first.size(); ++i) m_first[i] += m_first[i - 1];
        m_edges.resize(pairs.size());
        std::vector<uint32_t> fill(m_first.begin(), m_first.end() - 1);
        for (size_t k = 0; k < edges; ++k)
            for (int end = 0; end < 2; ++end) m_edges[fill[pairs[2 * k + static_cast<size_t>(end)]]++] = static_cast<uint32_t>(k);

        double xmin = DBL_MAX, ymin = DBL_MAX, xmax = -DBL_MAX, ymax = -DBL_MAX;
        for (size_t v = 0; v < pts.size(); ++v) {
            if (m_first[v] == m_first[v + 1]) continue;
            xmin = std::fmin(xmin, pts[v].x);
            ymin = std::fmin(ymin, pts[v].y);
            xmax = std::fmax(xmax, pts[v].x);
            ymax = std::fmax(ymax, pts[v].y);
        }
        m_x0 = xmin;
        m_y0 = ymin;
        const double side = std::fmax(xmax - xmin, ymax - ymin);
        m_cell = std::fmax(side / std::sqrt(static_cast<double>(edges) + 1.0), tolerance);
        if (!(m_cell > 0) || !std::isfinite(m_cell)) m_cell = 1.0;
        for (size_t v = 0; v < pts.size(); ++v)
            if (m_first[v] != m_first[v + 1])
                m_cells.emplace_back(cellKey(cellOf(pts[v].x, m_x0), cellOf(pts[v].y, m_y0)), static_cast<uint32_t>(v));
        std::sort(m_cells.begin(), m_cells.end());
    }

    // The first edge (in pair order) whose ends coincide with the segment's,
    // in either order; -1 when none.
    long long find(const CSegment3D& s) const
    {
        long long best = -1;
        const long long cx = cellOf(s.start.x, m_x0), cy = cellOf(s.start.y, m_y0);
        for (long long dy = -1; dy <= 1; ++dy)
            for (long long dx = -1; dx <= 1; ++dx) {
                const uint64_t key = cellKey(cx + dx, cy + dy);
                auto it = std::lower_bound(m_cells.begin(), m_cells.end(), std::make_pair(key, uint32_t{0}));
                for (; it != m_cells.end() && it->first == key; ++it) {
                    const uint32_t v = it->second;
                    if (!m_pts[v].Matching2D(s.start, m_tol)) continue;
                    for (uint32_t e = m_first[v]; e < m_first[v + 1]; ++e) {
                        const uint32_t k = m_edges[e];
                        if (best >= 0 && k >= best) break;
                        if (matches(k, s)) {
                            best = k;
                            break;
                        }
                    }
                }
            }
        return best;
    }

    bool matches(size_t k, const CSegment3D& s) const
    {
        const CPoint3D &a = m_pts[m_pairs[2 * k]], &b = m_pts[m_pairs[2 * k + 1]];
        return (a.Matching2D(s.start, m_tol) && b.Matching2D(s.end, m_tol)) ||
               (a.Matching2D(s.end, m_tol) && b.Matching2D(s.start, m_tol));
    }

private:
    long long cellOf(double v, double origin) const
    {
        const double c = std::floor((v - origin) / m_cell);
        return static_cast<long long>(std::clamp(c, -1e15, 1e15));
    }
    // Distinct cells may share a key: that only adds candidates.
    static uint64_t cellKey(long long x, long long y)
    {
        return static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y);
    }

    const std::vector<CPoint3D>& m_pts;
    const std::vector<unsigned>& m_pairs;
    double m_tol;
    double m_x0 = 0, m_y0 = 0, m_cell = 1;
    std::vector<uint32_t> m_first, m_edges;
    std::vector<std::pair<uint64_t, uint32_t>> m_cells;
};

}  // namespace

void CTinBuilder::splitEdgesAtEnds(const CSegment3D& s, InsertIndex& index)
{
    const double tol = m_Tolerance;
    if (!(tol > 0)) return;
    for (const CPoint3D* end : {&s.start, &s.end}) {
        const CPoint3D e = *end;
        auto& pts = m_Points.vec();
        const auto& tris = m_Triangles.vec();
        std::vector<uint32_t> candidates;
        const CBoundingBox box(e.x - tol, e.y - tol, e.x + tol, e.y + tol);
        if (m_index) {
            candidates = index.near(box);
        } else {
            candidates.resize(tris.size());
            for (size_t k = 0; k < tris.size(); ++k) candidates[k] = static_cast<uint32_t>(k);
        }
        // The nearest edge within the tolerance of the end, unless a vertex
        // already takes the end or a triangle holds it well inside.
        bool taken = false;
        double best = tol;
        UINT ea = kDeleted, eb = kDeleted;
        for (uint32_t k : candidates) {
            const CTriangle& t = tris[k];
            if (isDeleted(t) || !validTriangle(t, pts.size())) continue;
            const UINT v[3] = {t.i0, t.i1, t.i2};
            for (int i = 0; i < 3; ++i) {
                const CPoint3D &a = pts[v[i]], &b = pts[v[(i + 1) % 3]];
                if (a.Matching2D(e, tol)) taken = true;
                const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
                if (!(len2 > 0)) continue;
                const double f = ((e.x - a.x) * dx + (e.y - a.y) * dy) / len2;
                if (!(f > 0 && f < 1)) continue;
                const double d = std::fabs((e.x - a.x) * dy - (e.y - a.y) * dx) / std::sqrt(len2);
                if (d < best) best = d, ea = v[i], eb = v[(i + 1) % 3];
            }
        }
        if (taken) continue;
        auto turn = [&](UINT i, UINT j, UINT k) {
            return (pts[j].x - pts[i].x) * (pts[k].y - pts[i].y) - (pts[j].y - pts[i].y) * (pts[k].x - pts[i].x);
        };
        if (ea == kDeleted) {
            // Far from every edge: the end goes in as a vertex of the
            // triangle holding it now, before vertices move onto the line
            // and bring an edge within the tolerance of it.
            for (uint32_t k : candidates) {
                const CTriangle t = tris[k];
                if (isDeleted(t) || !validTriangle(t, pts.size()) || !insideTriangle(e, k)) continue;
                const UINT pi = static_cast<UINT>(pts.size());
                pts.push_back(e);
                const double whole = turn(t.i0, t.i1, t.i2);
                const UINT fan[3][3] = {{t.i0, t.i1, pi}, {t.i1, t.i2, pi}, {t.i2, t.i0, pi}};
                bool sound = whole != 0.0;
                for (const auto& f : fan) sound = sound && turn(f[0], f[1], f[2]) * whole > 0;
                if (!sound) {
                    m_Points.vec().pop_back();
                    break;
                }
                deleteTriangle(k);
                for (const auto& f : fan) AddTriangle(f[0], f[1], f[2]);
                break;
            }
            continue;
        }
        // The end itself becomes the vertex, where it is: moved onto the
        // edge it would shift the line's start by up to the tolerance.
        const CPoint3D p = e;
        if (p.Matching2D(pts[ea], tol) || p.Matching2D(pts[eb], tol)) continue;
        // The one or two triangles on the edge, each halved at the point.
        std::vector<std::pair<uint32_t, std::array<UINT, 6>>> halves;
        for (uint32_t k : candidates) {
            const CTriangle& t = tris[k];
            if (isDeleted(t) || !validTriangle(t, pts.size())) continue;
            const UINT v[3] = {t.i0, t.i1, t.i2};
            for (int i = 0; i < 3; ++i) {
                const UINT u = v[i], w = v[(i + 1) % 3], c = v[(i + 2) % 3];
                if ((u == ea && w == eb) || (u == eb && w == ea)) halves.push_back({k, {u, 0, c, 0, w, c}});
            }
        }
        // A border edge stays whole (the end goes in beside it as it is),
        // but for an end on an element side, within the fine tolerance the
        // lines by the sides go in at: it becomes a vertex of the side, as
        // it is in the element across, which holds the line beyond it.
        const bool onSide = halves.size() == 1 && m_haveSides && tol <= sidesFineTolerance();
        if (halves.size() != 2 && !onSide) continue;
        const UINT pi = static_cast<UINT>(pts.size());
        pts.push_back(p);
        // Each half turns as its triangle does (the point lies off the
        // edge, on one side): thin halves are kept, turned ones refuse.
        bool sound = true;
        for (auto& [k, h] : halves) {
            h[1] = pi, h[3] = pi;
            const double whole = turn(tris[k].i0, tris[k].i1, tris[k].i2);
            // h lists (u, p, c) and (p, w, c) for the edge u -> w of the
            // triangle, so each half turns the way (u, w, c) does.
            sound = sound && whole != 0.0 && turn(h[0], h[1], h[2]) * whole > 0 && turn(h[3], h[4], h[5]) * whole > 0;
        }
        if (!sound) {
            m_Points.vec().pop_back();
            continue;
        }
        for (const auto& [k, h] : halves) {
            deleteTriangle(k);
            AddTriangle(h[0], h[1], h[2]);
            AddTriangle(h[3], h[4], h[5]);
        }
    }
}

void CTinBuilder::splitAtNearVertices(const CSegment3D& s, int setHeights, InsertIndex& index,
                                      std::vector<CSegment3D>& pieces)
{
    if (m_endsOnEdgesFirst && setHeights) splitEdgesAtEnds(s, index);
    (void)setHeights;
    pieces.clear();
    auto& pts = m_Points.vec();
    const auto& tris = m_Triangles.vec();
    const double tol = m_Tolerance;
    const double dx = s.end.x - s.start.x, dy = s.end.y - s.start.y, len2 = dx * dx + dy * dy;
    if (!(len2 > 0) || !std::isfinite(len2) || !(tol > 0)) {
        pieces.push_back(s);
        return;
    }
    const double len = std::sqrt(len2);
    const CBoundingBox box = CBoundingBox::FromSegment(s, tol * 1.5);
    std::vector<uint32_t> candidates;
    if (m_index) {
        candidates = index.near(box);
    } else {
        candidates.resize(tris.size());
        for (size_t k = 0; k < tris.size(); ++k) candidates[k] = static_cast<uint32_t>(k);
    }
    // The vertices within the tolerance of the segment's inside, with the
    // triangles around each.
    std::unordered_map<UINT, std::vector<uint32_t>> around;
    for (uint32_t k : candidates) {
        const CTriangle& t = tris[k];
        if (isDeleted(t) || !validTriangle(t, pts.size())) continue;
        for (UINT v : {t.i0, t.i1, t.i2}) {
            const CPoint3D& p = pts[v];
            if (p.x < box.xmin || p.x > box.xmax || p.y < box.ymin || p.y > box.ymax) continue;
            around[v].push_back(k);
        }
    }
    auto orient = [](const CPoint3D& a, const CPoint3D& b, const CPoint3D& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    // Moves vertex v to (qx, qy) when no triangle around it turns over or
    // flattens; true when it is there.
    auto moveTo = [&](UINT v, double qx, double qy) {
        CPoint3D& p = pts[v];
        if (p.x == qx && p.y == qy) return true;
        const std::vector<uint32_t>& list = around.at(v);
        const CPoint3D moved(qx, qy, p.z);
        for (uint32_t k : list) {
            const CTriangle& t = tris[k];
            const CPoint3D& a = t.i0 == v ? moved : pts[t.i0];
            const CPoint3D& b = t.i1 == v ? moved : pts[t.i1];
            const CPoint3D& e = t.i2 == v ? moved : pts[t.i2];
            const double before = orient(pts[t.i0], pts[t.i1], pts[t.i2]);
            const double after = orient(a, b, e);
            if (!(before * after > 0) || std::fabs(after) < std::fabs(before) * 1e-6) return false;
        }
        p.x = qx, p.y = qy;
        if (m_index)
            for (uint32_t k : list) index.addLater(k, triangleBox(pts, tris[k]));
        return true;
    };
    // Whether v is inside the mesh (each neighbour shared by two of its
    // triangles); else the neighbours along the border, when it has two.
    auto innerOrBorder = [&](UINT v, UINT* w1, UINT* w2) {
        std::unordered_map<UINT, int> edgeUse;
        for (uint32_t k : around.at(v)) {
            const CTriangle& t = tris[k];
            for (UINT w : {t.i0, t.i1, t.i2})
                if (w != v) ++edgeUse[w];
        }
        bool inner = true;
        int ends = 0;
        for (const auto& [w, n] : edgeUse) {
            if (n == 2) continue;
            inner = false;
            if (n == 1 && ends < 2) (ends++ == 0 ? *w1 : *w2) = w;
        }
        if (!inner && ends != 2) *w1 = *w2 = kDeleted;
        return inner;
    };
    // A border vertex on a straight side parallel to an axis (an element
    // side) may slide along it to where the segment crosses it, so the
    // line keeps its place and height where it leaves the element: the
    // neighbour element computes the same crossing from the same segment.
    auto alongSide = [&](UINT v, UINT w1, UINT w2, double* qx, double* qy) {
        if (w1 == kDeleted) return false;
        const CPoint3D &p = pts[v], &a = pts[w1], &b = pts[w2];
        if (a.y == p.y && b.y == p.y && dy != 0.0) {
            const double x = s.start.x + (p.y - s.start.y) * dx / dy;
            if (!(x > std::fmin(a.x, b.x) && x < std::fmax(a.x, b.x))) return false;
            *qx = x, *qy = p.y;
            return true;
        }
        if (a.x == p.x && b.x == p.x && dx != 0.0) {
            const double y = s.start.y + (p.x - s.start.x) * dy / dx;
            if (!(y > std::fmin(a.y, b.y) && y < std::fmax(a.y, b.y))) return false;
            *qx = p.x, *qy = y;
            return true;
        }
        return false;
    };
    // A vertex the segment is cut at, or (v kDeleted) a point of its own
    // at (x, y) on the segment.
    struct Cut {
        double f;
        UINT v;
        double x = 0, y = 0;
    };
    std::vector<Cut> cuts;
    std::vector<std::pair<UINT, const CPoint3D*>> atEnds;
    for (const auto& [v, list] : around) {
        const CPoint3D& p = pts[v];
        const double f = ((p.x - s.start.x) * dx + (p.y - s.start.y) * dy) / len2;
        if (f * len < tol || (1.0 - f) * len < tol) {
            // A vertex the insertion will take for an end of the segment.
            for (const CPoint3D* e : {&s.start, &s.end})
                if (p.Matching2D(*e, tol) && (p.x != e->x || p.y != e->y)) atEnds.emplace_back(v, e);
            continue;
        }
        // Points match within the tolerance on each axis, so a vertex up to
        // the tolerance times the square root of two away can take a
        // contact point of the segment.
        const double d = std::fabs((p.x - s.start.x) * dy - (p.y - s.start.y) * dx) / len;
        if (!(d < tol * 1.5)) continue;
        UINT w1, w2;
        const bool inner = innerOrBorder(v, &w1, &w2);
        // A border vertex cannot move onto the line, which bends through
        // it instead: at the model's tolerance only when a point of the
        // segment matches it (its distance on the farther axis, at the
        // segment's slant, under the tolerance). One a little farther the
        // line passes by as it is. (At the fine tolerance of the lines by
        // the sides, the splits need the bend at every such vertex.)
        const bool coarse = m_haveSides && tol > sidesFineTolerance();
        if (!inner && coarse && !(d < tol * (std::fabs(dx) + std::fabs(dy)) / len)) continue;
        cuts.push_back({f, v});
        // A side vertex the segment glances by, crossing the side beside it
        // (too far for the vertex to slide there): the line bends through
        // the vertex and runs along the side to the crossing, which becomes
        // a point of the line too. Without it the element the line enters
        // there takes it from the vertex, up to the tolerance off its
        // course, and the line's true course runs through the thin
        // triangles between it and the side, whose far corners keep the
        // terrain's height; the element across puts the crossing on its
        // side as well, with the line's height.
        double sx, sy;
        if (!inner && alongSide(v, w1, w2, &sx, &sy) &&
            !(std::fabs(sx - p.x) < tol * 1.5 && std::fabs(sy - p.y) < tol * 1.5)) {
            const double fc = ((sx - s.start.x) * dx + (sy - s.start.y) * dy) / len2;
            if (fc * len >= tol && (1.0 - fc) * len >= tol) cuts.push_back({fc, kDeleted, sx, sy});
        }
    }
    // The vertex nearest each end goes to the end itself, where it can, so
    // the line's own vertices keep their place and height rather than
    // moving up to the tolerance onto a neighbour.
    std::sort(atEnds.begin(), atEnds.end(), [&](const auto& a, const auto& b) {
        const double da = pts[a.first].Distance2D(*a.second), db = pts[b.first].Distance2D(*b.second);
        return a.second != b.second ? a.second == &s.start : (da != db ? da < db : a.first < b.first);
    });
    for (size_t i = 0; i < atEnds.size(); ++i) {
        if (i > 0 && atEnds[i].second == atEnds[i - 1].second) continue;
        const auto [v, e] = atEnds[i];
        UINT w1, w2;
        if (innerOrBorder(v, &w1, &w2)) {
            moveTo(v, e->x, e->y);
        } else if (w1 != kDeleted) {
            const CPoint3D &p = pts[v], &a = pts[w1], &b = pts[w2];
            const bool onSide = (a.y == p.y && b.y == p.y && e->y == p.y) || (a.x == p.x && b.x == p.x && e->x == p.x);
            if (onSide) moveTo(v, e->x, e->y);
        }
    }
    if (cuts.empty()) {
        pieces.push_back(s);
        return;
    }
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.f < b.f || (a.f == b.f && a.v < b.v); });
    CPoint3D from = s.start;
    double lastAlong = 0.0;
    for (const Cut& c : cuts) {
        if ((c.f * len) - lastAlong < tol) continue;
        if (c.v == kDeleted) {
            const CPoint3D to(c.x, c.y, s.start.z + std::clamp(c.f, 0.0, 1.0) * (s.end.z - s.start.z));
            pieces.emplace_back(from, to);
            from = to;
            lastAlong = c.f * len;
            continue;
        }
        CPoint3D& p = pts[c.v];
        const double qx = s.start.x + c.f * dx, qy = s.start.y + c.f * dy;
        // The vertex moves onto the line (less than the tolerance) when it is
        // inside the mesh and no triangle around it turns over; a vertex of
        // the mesh's border slides along a straight side to the crossing,
        // else it stays and the line bends through it.
        UINT w1, w2;
        if (innerOrBorder(c.v, &w1, &w2)) {
            moveTo(c.v, qx, qy);
        } else {
            double sx, sy;
            if (alongSide(c.v, w1, w2, &sx, &sy) && std::fabs(sx - p.x) < tol * 1.5 && std::fabs(sy - p.y) < tol * 1.5)
                moveTo(c.v, sx, sy);
        }
        const double f = std::clamp(((p.x - s.start.x) * dx + (p.y - s.start.y) * dy) / len2, 0.0, 1.0);
        const CPoint3D to(p.x, p.y, s.start.z + f * (s.end.z - s.start.z));
        pieces.emplace_back(from, to);
        from = to;
        lastAlong = c.f * len;
    }
    if ((1.0 * len) - lastAlong < tol && pieces.size() > 0) {
        pieces.back().end = s.end;
    } else {
        pieces.emplace_back(from, s.end);
    }
}

bool CTinBuilder::nearFixedSides(const CSegment3D& s) const
{
    if (!m_haveSides || !(m_Tolerance > sidesFineTolerance())) return false;
    const double reach = 1.5 * m_Tolerance;
    const double x0 = m_sides[0], y0 = m_sides[1], x1 = m_sides[2], y1 = m_sides[3];
    const double dx = s.end.x - s.start.x, dy = s.end.y - s.start.y, len2 = dx * dx + dy * dy;
    // The corners: the two sides meeting there hold the vertex in place.
    for (const auto& [cx, cy] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
        double f = len2 > 0 ? ((cx - s.start.x) * dx + (cy - s.start.y) * dy) / len2 : 0.0;
        f = std::clamp(f, 0.0, 1.0);
        if (std::hypot(s.start.x + f * dx - cx, s.start.y + f * dy - cy) < reach * std::sqrt(2.0)) return true;
    }
    // A vertex on a side the segment passes within the reach of a match:
    // at the model's tolerance a crossing of an edge from that vertex is
    // taken to the vertex, and the line bends through it, in this element
    // but not always in the one across (whose edges from the vertex lie
    // elsewhere). Bent by a tenth of a metre at 0.1, the line's course
    // runs through triangles of the terrain's height.
    {
        const double near = reach * std::sqrt(2.0);
        const double bx0 = tinmath::MinOf(s.start.x, s.end.x) - near, bx1 = tinmath::MaxOf(s.start.x, s.end.x) + near;
        const double by0 = tinmath::MinOf(s.start.y, s.end.y) - near, by1 = tinmath::MaxOf(s.start.y, s.end.y) + near;
        for (const auto& [vx, vy] : m_sideVertices) {
            if (vx < bx0 || vx > bx1 || vy < by0 || vy > by1) continue;
            double f = len2 > 0 ? ((vx - s.start.x) * dx + (vy - s.start.y) * dy) / len2 : 0.0;
            f = std::clamp(f, 0.0, 1.0);
            if (std::hypot(s.start.x + f * dx - vx, s.start.y + f * dy - vy) < near) return true;
        }
    }
    // An end by a side: the element across sees it by the same side and
    // must treat it alike. At the model's tolerance the end would be taken
    // to a side vertex here, while the element across, which the line
    // enters at a fine tolerance or not at all, keeps the vertex where and
    // as high as it was.
    for (const CPoint3D* e : {&s.start, &s.end}) {
        const bool byX = (std::fabs(e->x - x0) < reach || std::fabs(e->x - x1) < reach) && e->y > y0 - reach &&
                         e->y < y1 + reach;
        const bool byY = (std::fabs(e->y - y0) < reach || std::fabs(e->y - y1) < reach) && e->x > x0 - reach &&
                         e->x < x1 + reach;
        if (byX || byY) return true;
    }
    // The sides: the part of the segment within reach of a side line and
    // beside the side (not beyond its ends), long enough that the side's
    // vertices there cannot slide to one crossing.
    auto along = [&](double a0, double a1, double b0, double b1, double at, double lo, double hi) {
        // a: across the side, b: along it.
        const double da = a1 - a0;
        double f0 = 0.0, f1 = 1.0;
        if (da == 0.0) {
            if (!(std::fabs(a0 - at) < reach)) return false;
        } else {
            double g0 = (at - reach - a0) / da, g1 = (at + reach - a0) / da;
            if (g0 > g1) std::swap(g0, g1);
            f0 = std::max(f0, g0), f1 = std::min(f1, g1);
            if (!(f0 < f1)) return false;
        }
        double p = b0 + f0 * (b1 - b0), q = b0 + f1 * (b1 - b0);
        if (p > q) std::swap(p, q);
        p = std::max(p, lo - reach), q = std::min(q, hi + reach);
        return q - p > 2.0 * reach;
    };
    return along(s.start.y, s.end.y, s.start.x, s.end.x, y0, x0, x1) ||
           along(s.start.y, s.end.y, s.start.x, s.end.x, y1, x0, x1) ||
           along(s.start.x, s.end.x, s.start.y, s.end.y, x0, y0, y1) ||
           along(s.start.x, s.end.x, s.start.y, s.end.y, x1, y0, y1);
}

bool CTinBuilder::clipToSides(CSegment3D& s, double reach) const
{
    const double w = sidesFineTolerance();
    const double x0 = m_sides[0] - w, y0 = m_sides[1] - w, x1 = m_sides[2] + w, y1 = m_sides[3] + w;
    const auto inside = [&](const CPoint3D& p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
    if (inside(s.start) && inside(s.end)) return false;
    const double dx = s.end.x - s.start.x, dy = s.end.y - s.start.y, len = std::hypot(dx, dy);
    double f0 = 0.0, f1 = 1.0;
    int k0 = -1, k1 = -1;
    // Each side as p * f <= q.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {s.start.x - x0, x1 - s.start.x, s.start.y - y0, y1 - s.start.y};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return false;
            continue;
        }
        const double f = q[k] / p[k];
        if (p[k] < 0.0 && f > f0) f0 = f, k0 = k;
        else if (p[k] > 0.0 && f < f1) f1 = f, k1 = k;
    }
    if (!(f0 < f1)) return false;
    // Only an end more than a hair (the finest tolerance the builder
    // takes) beyond the side, on a segment that leaves the side clearly
    // behind: one running along it, or ending a hair beyond it, is left
    // to the side handling, which keeps it off the side's vertices.
    const auto away = [&](int k, double f) {
        return std::fabs(p[k]) * f > 1e-6 && std::fabs(p[k]) * (1.0 - f) > 2.0 * reach;
    };
    if (k0 >= 0 && !away(k0, f0)) f0 = 0.0;
    if (k1 >= 0 && !away(k1, 1.0 - f1)) f1 = 1.0;
    const CPoint3D a = s.start, b = s.end;
    auto at = [&](double f) {
        return CPoint3D(a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z));
    };
    // The cut is made on the side itself, not on the widened rectangle: a
    // hair beyond it, the end would go onto the side's edge at its foot,
    // which on a slanting line lies off the crossing the element across
    // finds (by the hair over the line's slant: 1.8e-7 at 1:176), and the
    // two would split the side at different places.
    const double sideOf[4] = {m_sides[0], m_sides[2], m_sides[1], m_sides[3]};
    auto onSide = [&](int k) {
        CPoint3D e = at(std::clamp((q[k] - w) / p[k], 0.0, 1.0));
        (k < 2 ? e.x : e.y) = sideOf[k];
        return e;
    };
    bool cut = false;
    if (f0 > 0.0 && f0 * len < reach) s.start = onSide(k0), cut = true;
    if (f1 < 1.0 && (1.0 - f1) * len < reach) s.end = onSide(k1), cut = true;
    return cut;
}

void CTinBuilder::liftSideVerticesBeside(const std::vector<CSegment3D>& segments)
{
    const double reach = liftReach(), w = sidesFineTolerance();
    const double x0 = m_sides[0], y0 = m_sides[1], x1 = m_sides[2], y1 = m_sides[3];
    // The segments that come within reach of a side, beside it.
    std::vector<const CSegment3D*> near;
    for (const CSegment3D& s : segments) {
        if (!std::isfinite(s.start.z) || !std::isfinite(s.end.z)) continue;
        const double sx0 = tinmath::MinOf(s.start.x, s.end.x), sx1 = tinmath::MaxOf(s.start.x, s.end.x);
        const double sy0 = tinmath::MinOf(s.start.y, s.end.y), sy1 = tinmath::MaxOf(s.start.y, s.end.y);
        if (sx1 < x0 - reach || sx0 > x1 + reach || sy1 < y0 - reach || sy0 > y1 + reach) continue;
        const bool byX = (sx0 <= x0 + reach && sx1 >= x0 - reach) || (sx0 <= x1 + reach && sx1 >= x1 - reach);
        const bool byY = (sy0 <= y0 + reach && sy1 >= y0 - reach) || (sy0 <= y1 + reach && sy1 >= y1 - reach);
        if (byX || byY) near.push_back(&s);
    }
    if (near.empty()) return;
    for (CPoint3D& p : m_Points.vec()) {
        const bool onX = (std::fabs(p.x - x0) <= w || std::fabs(p.x - x1) <= w) && p.y >= y0 - w && p.y <= y1 + w;
        const bool onY = (std::fabs(p.y - y0) <= w || std::fabs(p.y - y1) <= w) && p.x >= x0 - w && p.x <= x1 + w;
        if (!onX && !onY) continue;
        double best = reach, z = p.z;
        for (const CSegment3D* s : near) {
            const double dx = s->end.x - s->start.x, dy = s->end.y - s->start.y, len2 = dx * dx + dy * dy;
            double f = len2 > 0 ? ((p.x - s->start.x) * dx + (p.y - s->start.y) * dy) / len2 : 0.0;
            f = std::clamp(f, 0.0, 1.0);
            const double d = std::hypot(s->start.x + f * dx - p.x, s->start.y + f * dy - p.y);
            if (d < best) best = d, z = s->start.z + f * (s->end.z - s->start.z);
        }
        p.z = z;
    }
}

int CTinBuilder::IntersectWithSegments(CSegment3DArray& segments, int setHeights, int checkEdges)
{
    // 1. Segments that reach the mesh's extent (all of them when it has none).
    CBoundingBox extent(m_xMin, m_yMin, m_xMax, m_yMax);
    m_failedSegments.clear();
    std::vector<CSegment3D> kept;
    std::vector<size_t> keptSource;
    for (size_t i = 0; i < segments.vec().size(); ++i) {
        const CSegment3D& s = segments.vec()[i];
        if (extent.Intersects(CBoundingBox::FromSegment(s, 0.0))) kept.push_back(s), keptSource.push_back(i);
    }
    if (kept.empty()) {
        // A line a hair beyond a side still reaches the side's vertices.
        if (m_haveSides && setHeights) liftSideVerticesBeside(segments.vec());
        return 0;
    }

    // The triangles the segments can reach: those whose cells meet a
    // segment's extent widened well past what the insertion looks at (the
    // pieces bend up to one and a half tolerances off a segment and are
    // looked up a tolerance wider). The others are neither split nor
    // matched, so they are left out of the edge list and the index: both
    // give the same answers, without a pass over the whole mesh each.
    InsertIndex index;
    std::vector<uint32_t> reachable;
    {
        const auto& pts = m_Points.vec();
        const auto& tris = m_Triangles.vec();
        double xmin = m_xMin, ymin = m_yMin, xmax = m_xMax, ymax = m_yMax;
        if (!(xmin <= xmax && ymin <= ymax)) {
            xmin = ymin = 0;
            xmax = ymax = 1;
        }
        const double side = std::fmax(xmax - xmin, ymax - ymin);
        const double cells = std::clamp(static_cast<double>(tris.size()) / 2.0, 1.0, 1.0e6);
        index.cell = side > 0 ? side / std::sqrt(cells) : 1.0;
        index.x0 = xmin;
        index.y0 = ymin;
        index.nx = std::clamp(static_cast<int>((xmax - xmin) / index.cell) + 1, 1, 4096);
        index.ny = std::clamp(static_cast<int>((ymax - ymin) / index.cell) + 1, 1, 4096);
        std::vector<char> marked(static_cast<size_t>(index.nx) * static_cast<size_t>(index.ny), 0);
        const double margin = 4.0 * m_Tolerance + 1e-9 * std::fmax(1.0, std::fmax(std::fabs(xmin), std::fabs(ymin)) + side);
        for (const CSegment3D& s : kept) {
            const CBoundingBox b = CBoundingBox::FromSegment(s, margin);
            for (int r = index.row(b.ymin); r <= index.row(b.ymax); ++r)
                std::fill_n(marked.begin() + static_cast<std::ptrdiff_t>(index.cellOf(index.column(b.xmin), r)),
                            index.column(b.xmax) - index.column(b.xmin) + 1, 1);
        }
        // Each point's cell once, then each triangle by its vertices' cells.
        std::vector<uint32_t> colOf(pts.size()), rowOf(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            colOf[i] = static_cast<uint32_t>(index.column(pts[i].x));
            rowOf[i] = static_cast<uint32_t>(index.row(pts[i].y));
        }
        for (size_t k = 0; k < tris.size(); ++k) {
            const CTriangle& t = tris[k];
            if (isDeleted(t) || !validTriangle(t, pts.size())) continue;
            const uint32_t c0 = std::min({colOf[t.i0], colOf[t.i1], colOf[t.i2]});
            const uint32_t c1 = std::max({colOf[t.i0], colOf[t.i1], colOf[t.i2]});
            const uint32_t r0 = std::min({rowOf[t.i0], rowOf[t.i1], rowOf[t.i2]});
            const uint32_t r1 = std::max({rowOf[t.i0], rowOf[t.i1], rowOf[t.i2]});
            bool meets = false;
            for (uint32_t r = r0; r <= r1 && !meets; ++r)
                for (uint32_t c = c0; c <= c1 && !meets; ++c) meets = marked[index.cellOf(static_cast<int>(c), static_cast<int>(r))] != 0;
            if (meets) reachable.push_back(static_cast<uint32_t>(k));
        }
    }

    // 2. Segments that are already mesh edges only give their heights.
    std::vector<CSegment3D> queue;
    std::vector<size_t> queueSource;
    if (checkEdges) {
        CUIntArray pairs;
        if (m_plainScans) FindIndexSegments(pairs);
        else findIndexSegmentsOf(reachable, pairs);
        const auto& pv = pairs.vec();
        auto& pts = m_Points.vec();
        std::unique_ptr<EdgeFinder> finder;
        if (!m_plainScans && !pv.empty()) finder = std::make_unique<EdgeFinder>(pts, pv, m_Tolerance);
        for (size_t ki = 0; ki < kept.size(); ++ki) {
            const CSegment3D& s = kept[ki];
            long long edge = -1;
            if (finder) {
                edge = finder->find(s);
            } else {
                for (size_t k = 0; 2 * k + 1 < pv.size() && edge < 0; ++k) {
                    const CPoint3D &a = pts[pv[2 * k]], &b = pts[pv[2 * k + 1]];
                    if ((a.Matching2D(s.start, m_Tolerance) && b.Matching2D(s.end, m_Tolerance)) ||
                        (a.Matching2D(s.end, m_Tolerance) && b.Matching2D(s.start, m_Tolerance)))
                        edge = static_cast<long long>(k);
                }
            }
            if (edge < 0) {
                queue.push_back(s);
                queueSource.push_back(keptSource[ki]);
                continue;
            }
            if (setHeights) {
                CPoint3D& a = pts[pv[2 * static_cast<size_t>(edge)]];
                CPoint3D& b = pts[pv[2 * static_cast<size_t>(edge) + 1]];
                if (a.Matching2D(s.start, m_Tolerance) && b.Matching2D(s.end, m_Tolerance)) {
                    a.z = s.start.z;
                    b.z = s.end.z;
                } else {
                    a.z = s.end.z;
                    b.z = s.start.z;
                }
            }
        }
    } else {
        queue = kept;
        queueSource = keptSource;
    }

    // 3. Each segment splits the triangles it crosses, new ones included.
    auto& tris = m_Triangles.vec();
    if (tris.empty()) return 0;
    UINT firstNew = static_cast<UINT>(m_Points.vec().size());
    // Room for the new points and triangles, in proportion to the mesh: a
    // small element given its sides adds a few dozen, and room for
    // thousands cost it more than the insertion (the vectors are shrunk
    // again at the end).
    const size_t room = std::min<size_t>(8192, 64 + tris.size() / 2);
    m_Points.vec().reserve(m_Points.vec().size() + room);
    tris.reserve(tris.size() + room);

    if (!m_plainScans) index.build(m_Points.vec(), tris, reachable);
    m_index = m_plainScans ? nullptr : &index;

    bool changed = false;
    int result = 0;
    // The index's answers for the piece being inserted and the one checked.
    std::vector<uint32_t> pieceCandidates, inCandidates;
    // One piece through the triangles it meets; false when a split refused
    // it (the splits made so far stay).
    auto insertPiece = [&](CSegment3D& s) {
        const CBoundingBox box = CBoundingBox::FromSegment(s, m_Tolerance);
        // Visits one triangle; false when the segment is done.
        auto visit = [&](size_t k, bool* stop) {
            const auto& pts = m_Points.vec();
            const CTriangle t = m_Triangles.vec()[k];
            if (isDeleted(t) || !validTriangle(t, pts.size())) return true;
            if (!overlaps(edgeBox(pts[t.i0], pts[t.i1]), box) && !overlaps(edgeBox(pts[t.i1], pts[t.i2]), box) &&
                !overlaps(edgeBox(pts[t.i2], pts[t.i0]), box))
                return true;
            const int r = DivideTriangleBySegment(static_cast<UINT>(k), firstNew, s, setHeights);
            if (r == -1) {
                *stop = true;
                return false;
            }
            if (r >= 1) changed = true;
            return r != 3;
        };
        bool stop = false;
        if (m_index) {
            index.active = true;
            index.box = box;
            index.appended.clear();
            index.near(box, pieceCandidates);
            const std::vector<uint32_t>& candidates = pieceCandidates;
            bool go = true;
            for (size_t i = 0; go && i < candidates.size(); ++i) go = visit(candidates[i], &stop);
            for (size_t i = 0; go && i < index.appended.size(); ++i) go = visit(index.appended[i], &stop);
            index.active = false;
        } else {
            for (size_t k = 0; k < m_Triangles.vec().size(); ++k)
                if (!visit(k, &stop)) break;
        }
        return !stop;
    };
    // A piece is in when no triangle near it still has it running through
    // its inside: a split refused as degenerate leaves such a triangle
    // whole. A passage that runs along one side (within the tolerance, as
    // ends snapped to vertices make it) is no crossing.
    auto pieceIn = [&](const CSegment3D& s) {
        const auto& pts = m_Points.vec();
        const auto& tris = m_Triangles.vec();
        const double tol = m_Tolerance;
        const double eps = 1e-9 * std::max({1.0, std::fabs(s.start.x), std::fabs(s.start.y), std::fabs(s.end.x),
                                            std::fabs(s.end.y)});
        auto crossesInside = [&](const CTriangle& t) {
            const CPoint3D* v[3] = {&pts[t.i0], &pts[t.i1], &pts[t.i2]};
            const double area = (v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[1]->y - v[0]->y) * (v[2]->x - v[0]->x);
            if (area == 0.0) return false;
            if (area < 0) std::swap(v[1], v[2]);
            double t0 = 0.0, t1 = 1.0;
            for (int k = 0; k < 3; ++k) {
                const CPoint3D &p = *v[k], &q = *v[(k + 1) % 3];
                const double nx = -(q.y - p.y), ny = q.x - p.x;  // inward for a counter-clockwise triangle
                const double nlen = std::hypot(nx, ny);
                if (!(nlen > 0)) return false;
                const double num = nx * (s.start.x - p.x) + ny * (s.start.y - p.y) - eps * nlen;
                const double den = nx * (s.end.x - s.start.x) + ny * (s.end.y - s.start.y);
                if (den == 0.0) {
                    if (num < 0) return false;
                    continue;
                }
                const double at = -num / den;
                if (den > 0) t0 = std::max(t0, at);
                else t1 = std::min(t1, at);
                if (t0 >= t1) return false;
            }
            const double ex = s.start.x + t0 * (s.end.x - s.start.x), ey = s.start.y + t0 * (s.end.y - s.start.y);
            const double xx = s.start.x + t1 * (s.end.x - s.start.x), xy = s.start.y + t1 * (s.end.y - s.start.y);
            if (std::hypot(xx - ex, xy - ey) < tol) return false;
            for (int k = 0; k < 3; ++k) {
                const CPoint3D &p = *v[k], &q = *v[(k + 1) % 3];
                const double len = std::hypot(q.x - p.x, q.y - p.y);
                auto dist = [&](double x, double y) {
                    return std::fabs((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x)) / len;
                };
                if (dist(ex, ey) < tol && dist(xx, xy) < tol) return false;
            }
            return true;
        };
        // A triangle whose extent stays clear of the segment's (widened by
        // the margin its inside is shrunk by) has none of the segment inside.
        const CBoundingBox reach = CBoundingBox::FromSegment(s, eps);
        auto test = [&](size_t k) {
            const CTriangle& t = tris[k];
            return !isDeleted(t) && validTriangle(t, pts.size()) && overlaps(triangleBox(pts, t), reach) &&
                   crossesInside(t);
        };
        if (m_index) {
            index.near(CBoundingBox::FromSegment(s, 0.0), inCandidates);
            for (uint32_t k : inCandidates)
                if (test(k)) return false;
            return true;
        }
        for (size_t k = 0; k < tris.size(); ++k)
            if (test(k)) return false;
        return true;
    };
    // A piece the splits refuse (it grazes vertices or edges within the
    // tolerance in a way one triangle cannot take) goes in as two halves,
    // the middle becoming a vertex of its own.
    std::function<bool(CSegment3D&, int)> insertHalving = [&](CSegment3D& s, int depth) {
        if (!(std::fabs(s.end.x - s.start.x) >= m_Tolerance || std::fabs(s.end.y - s.start.y) >= m_Tolerance))
            return true;
        if (insertPiece(s) && pieceIn(s)) return true;
        // Splits refused as degenerate at a coarse tolerance (a crossing a
        // little more than the tolerance from a vertex) are made at finer
        // ones; the points already made stay where they are.
        if (depth == 0 && m_Tolerance > 1e-6) {
            const double tolerance = m_Tolerance;
            bool held = false;
            for (double t = tolerance / 10; !held && t >= 1e-6 * 0.999; t /= 10) {
                m_Tolerance = t;
                index.filedFrom = ~size_t(0);
                held = insertPiece(s) && pieceIn(s);
            }
            m_Tolerance = tolerance;
            index.filedFrom = ~size_t(0);
            SetIntersectionTolerance(m_Tolerance);
            if (held) return true;
        }
        // A last bit the splits refuse (it runs off the mesh, or along a
        // side within the tolerance) is in when its heights are.
        if (depth >= 6) return pieceIn(s);
        const CPoint3D mid((s.start.x + s.end.x) / 2, (s.start.y + s.end.y) / 2, (s.start.z + s.end.z) / 2);
        CSegment3D a(s.start, mid), b(mid, s.end);
        const bool first = insertHalving(a, depth + 1);
        const bool second = insertHalving(b, depth + 1);
        return first && second;
    };
    // The vertices on the element's sides, for the lines that pass by them.
    m_sideVertices.clear();
    if (m_haveSides && m_Tolerance > sidesFineTolerance()) {
        const double w = sidesFineTolerance();
        const double x0 = m_sides[0], y0 = m_sides[1], x1 = m_sides[2], y1 = m_sides[3];
        for (const CPoint3D& p : m_Points.vec()) {
            const bool onX = (std::fabs(p.x - x0) <= w || std::fabs(p.x - x1) <= w) && p.y >= y0 - w && p.y <= y1 + w;
            const bool onY = (std::fabs(p.y - y0) <= w || std::fabs(p.y - y1) <= w) && p.x >= x0 - w && p.x <= x1 + w;
            if (onX || onY) m_sideVertices.emplace_back(p.x, p.y);
        }
    }
    for (size_t q = 0; q < queue.size(); ++q) {
        CSegment3D& s = queue[q];
        if (m_pointsNewPerSegment) firstNew = static_cast<UINT>(m_Points.vec().size());
        if (!(std::fabs(s.end.x - s.start.x) >= m_Tolerance || std::fabs(s.end.y - s.start.y) >= m_Tolerance)) continue;
        const double tolerance = m_Tolerance;
        // An end a little outside the element is taken to where the
        // segment crosses the side: inserted as it is, the end, within the
        // tolerance of the side's edges, could become a vertex beyond the
        // side, the triangles there overlapping the element across.
        CSegment3D own = s;
        if (m_haveSides) clipToSides(own, 1.5 * m_Tolerance);
        const bool fine = nearFixedSides(s);
        if (fine) {
            m_Tolerance = sidesFineTolerance();
            index.filedFrom = ~size_t(0);
        }
        std::vector<CSegment3D> pieces;
        splitAtNearVertices(own, setHeights, index, pieces);
        bool ok = true;
        for (CSegment3D& piece : pieces) ok = insertHalving(piece, 0) && ok;
        if (fine) {
            m_Tolerance = tolerance;
            index.filedFrom = ~size_t(0);
            SetIntersectionTolerance(m_Tolerance);
        }
        if (!ok) {
            // Reported by the caller; the other segments still go in.
            m_failedSegments.push_back(queueSource[q]);
            result = -1;
        }
    }
    m_index = nullptr;
    if (m_haveSides && setHeights) liftSideVerticesBeside(segments.vec());
    // The clip to the element's rectangle keeps a copy of the triangles it
    // keeps and its few spare points: nothing to give back there.
    if (!m_pointsNewPerSegment) {
        m_Points.vec().shrink_to_fit();
        m_Triangles.vec().shrink_to_fit();
    }
    return result == -1 ? -1 : (changed ? 1 : 0);
}

namespace {

// The sides of a clip rectangle in the order they go in: top, bottom,
// right, left.
std::array<CSegment3D, 4> clipSides(double xmin, double ymin, double xmax, double ymax)
{
    return {CSegment3D(CPoint3D(xmin, ymax, 0), CPoint3D(xmax, ymax, 0)),
            CSegment3D(CPoint3D(xmin, ymin, 0), CPoint3D(xmax, ymin, 0)),
            CSegment3D(CPoint3D(xmax, ymin, 0), CPoint3D(xmax, ymax, 0)),
            CSegment3D(CPoint3D(xmin, ymin, 0), CPoint3D(xmin, ymax, 0))};
}

}  // namespace

bool CTinBuilder::insertClipSides(double xmin, double ymin, double xmax, double ymax)
{
    // Where every vertex keeps a few tolerances (the reach below) from the
    // sides and every edge from the corners, the general insertion of a side
    // meets only three kinds of split, each made by the triangle it crosses
    // alone: a triangle the side crosses, the one holding a corner, and (the
    // last two sides) one with a corner as vertex. It looks at the parts
    // again without a change, finds no vertex to move onto the side nor a
    // piece left to put in. Here the old triangles go through the same
    // split, in the same order, each checked to be of those kinds; the
    // parts are not looked at again. Anything else gives the mesh back to
    // the general insertion as it was.
    const double tol = m_Tolerance;
    if (m_generalClip || !(tol > 0) || !std::isfinite(tol) || !(xmin < xmax && ymin < ymax)) return false;
    auto& pts = m_Points.vec();
    auto& tris = m_Triangles.vec();
    using tinmath::MaxOf;
    const double scale = MaxOf(MaxOf(std::fabs(xmin), std::fabs(xmax)), MaxOf(std::fabs(ymin), std::fabs(ymax)));
    if (!std::isfinite(scale)) return false;
    // Past every reach of the general insertion: its look-ups of vertices
    // by a side (a tolerance and a half on each axis), of points matching
    // (a tolerance on each axis) and of contacts (a tolerance).
    const double reach = 2.5 * tol + 1e-8 * (1.0 + scale);
    if (!(xmax - xmin > 8.0 * reach && ymax - ymin > 8.0 * reach)) return false;
    if (!(m_xMin < xmin - reach && m_xMax > xmax + reach && m_yMin < ymin - reach && m_yMax > ymax + reach))
        return false;
    const size_t oldPoints = pts.size();
    for (const CPoint3D& p : pts) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        const bool besideX = p.x >= xmin - reach && p.x <= xmax + reach;
        const bool besideY = p.y >= ymin - reach && p.y <= ymax + reach;
        if (besideX && (std::fabs(p.y - ymin) <= reach || std::fabs(p.y - ymax) <= reach)) return false;
        if (besideY && (std::fabs(p.x - xmin) <= reach || std::fabs(p.x - xmax) <= reach)) return false;
    }
    const double cornerX[4] = {xmin, xmax, xmax, xmin}, cornerY[4] = {ymax, ymax, ymin, ymin};
    auto clear = [&](double px, double py, const CPoint3D& a, const CPoint3D& b) {
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        const double f = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
        return std::hypot(a.x + f * dx - px, a.y + f * dy - py) > reach;
    };
    // The old triangles whose extent meets a side's box, by side: the
    // others have no edge whose box meets it, and are passed by.
    const std::array<CSegment3D, 4> sides = clipSides(xmin, ymin, xmax, ymax);
    CBoundingBox sideBoxes[4];
    for (int i = 0; i < 4; ++i) sideBoxes[i] = CBoundingBox::FromSegment(sides[i], tol);
    std::vector<uint32_t> meeting[4];
    for (size_t k = 0; k < tris.size(); ++k) {
        const CTriangle& t = tris[k];
        if (isDeleted(t) || !validTriangle(t, pts.size())) continue;
        const CBoundingBox b = triangleBox(pts, t);
        for (int i = 0; i < 4; ++i)
            if (overlaps(b, sideBoxes[i])) meeting[i].push_back(static_cast<uint32_t>(k));
        const CPoint3D &p0 = pts[t.i0], &p1 = pts[t.i1], &p2 = pts[t.i2];
        for (int c = 0; c < 4; ++c) {
            const double x = cornerX[c], y = cornerY[c];
            if (x < b.xmin - reach || x > b.xmax + reach || y < b.ymin - reach || y > b.ymax + reach) continue;
            if (!clear(x, y, p0, p1) || !clear(x, y, p1, p2) || !clear(x, y, p2, p0)) return false;
        }
    }

    const size_t oldTriangles = tris.size();
    const std::vector<CPoint3D> pointsBefore = pts;
    const std::vector<CTriangle> trianglesBefore = tris;
    // Without the index the splits look for the points a side made from
    // its first on, as the index does, and for a triangle of the same
    // vertices among the side's parts alone: every part has a point the
    // side made, which no older triangle has.
    m_index = nullptr;
    struct WholeScansAfter {
        size_t& from;
        ~WholeScansAfter() { from = 0; }
    } wholeScansAfter{m_newTrianglesFrom};
    auto giveBack = [&]() {
        pts = pointsBefore;
        tris = trianglesBefore;
        return false;
    };
    m_failedSegments.clear();
    SetIntersectionTolerance(tol);

    for (int sideIndex = 0; sideIndex < 4; ++sideIndex) {
        CSegment3D s = sides[sideIndex];
        const bool horizontal = s.start.y == s.end.y;
        const double line = horizontal ? s.start.y : s.start.x;
        const double from = horizontal ? s.start.x : s.start.y, to = horizontal ? s.end.x : s.end.y;
        auto offset = [&](const CPoint3D& p) { return horizontal ? p.y - line : p.x - line; };
        auto along = [&](const CPoint3D& p) { return horizontal ? p.x : p.y; };
        auto isEnd = [&](const CPoint3D& p) {
            return (p.x == s.start.x && p.y == s.start.y) || (p.x == s.end.x && p.y == s.end.y);
        };
        // The points the sides before made lie on their own sides, clear of
        // this one but for its corners.
        const CBoundingBox near = CBoundingBox::FromSegment(s, reach);
        for (size_t i = oldPoints; i < pts.size(); ++i) {
            const CPoint3D& p = pts[i];
            if (p.x >= near.xmin && p.x <= near.xmax && p.y >= near.ymin && p.y <= near.ymax && !isEnd(p))
                return giveBack();
        }
        const UINT firstNew = static_cast<UINT>(pts.size());
        const size_t sideStart = tris.size();
        m_newTrianglesFrom = sideStart;
        const CBoundingBox box = sideBoxes[sideIndex];
        std::vector<double> made;  // where this side's points lie along it
        // The old triangles in order: those of the mesh as it came that
        // meet the side's box, then the parts the sides before made.
        const std::vector<uint32_t>& first = meeting[sideIndex];
        for (size_t n = 0; n < first.size() + (sideStart - oldTriangles); ++n) {
            const size_t k = n < first.size() ? first[n] : oldTriangles + (n - first.size());
            const CTriangle t = tris[k];
            if (isDeleted(t) || !validTriangle(t, pts.size())) continue;
            if (!overlaps(edgeBox(pts[t.i0], pts[t.i1]), box) && !overlaps(edgeBox(pts[t.i1], pts[t.i2]), box) &&
                !overlaps(edgeBox(pts[t.i2], pts[t.i0]), box))
                continue;
            double o[3];
            int on = 0, above = 0, below = 0;
            for (int i = 0; i < 3; ++i) {
                const CPoint3D& p = pts[i == 0 ? t.i0 : (i == 1 ? t.i1 : t.i2)];
                o[i] = offset(p);
                if (o[i] == 0.0) {
                    if (!isEnd(p)) return giveBack();
                    ++on;
                } else if (o[i] > reach) {
                    ++above;
                } else if (o[i] < -reach) {
                    ++below;
                } else {
                    return giveBack();
                }
            }
            const int holds = (insideTriangle(s.start, static_cast<UINT>(k)) ? 1 : 0) +
                              (insideTriangle(s.end, static_cast<UINT>(k)) ? 1 : 0);
            if (holds > 1) return giveBack();
            const size_t np = pts.size(), nt = tris.size();
            const int r = DivideTriangleBySegment(static_cast<UINT>(k), firstNew, s, 0);
            if (r == 0 || r == 1) {
                if (pts.size() != np || tris.size() != nt || isDeleted(tris[k]) || (holds && on == 0)) return giveBack();
                if (above && below) {
                    // Left whole, it lies beyond the side's ends.
                    const UINT v[3] = {t.i0, t.i1, t.i2};
                    for (int i = 0; i < 3; ++i) {
                        const int j = (i + 1) % 3;
                        if (!((o[i] > 0 && o[j] < 0) || (o[i] < 0 && o[j] > 0))) continue;
                        const double ai = along(pts[v[i]]), aj = along(pts[v[j]]);
                        const double at = ai + (aj - ai) * (-o[i]) / (o[j] - o[i]);
                        if (at >= from - reach && at <= to + reach) return giveBack();
                    }
                }
                continue;
            }
            if (r != 2 || !isDeleted(tris[k]) || tris.size() - nt < 2 || tris.size() - nt > 4) return giveBack();
            for (size_t i = np; i < pts.size(); ++i) {
                const CPoint3D& p = pts[i];
                if (offset(p) != 0.0) return giveBack();
                if (isEnd(p)) {
                    for (size_t q = firstNew; q < i; ++q)
                        if (pts[q].x == p.x && pts[q].y == p.y) return giveBack();
                    continue;
                }
                const double w = along(p);
                if (!(w > from + reach && w < to - reach)) return giveBack();
                for (double u : made)
                    if (std::fabs(u - w) <= reach) return giveBack();
                made.push_back(w);
            }
            for (size_t q = nt; q < tris.size(); ++q) {
                const CTriangle& part = tris[q];
                int onLine = 0;
                for (UINT v : {part.i0, part.i1, part.i2})
                    if (offset(pts[v]) == 0.0) ++onLine;
                if (onLine < 1 || onLine > 2) return giveBack();
            }
        }
        // Both corners of the side are vertices now.
        for (const CPoint3D* end : {&s.start, &s.end}) {
            bool there = false;
            for (size_t i = oldPoints; i < pts.size() && !there; ++i) there = pts[i].x == end->x && pts[i].y == end->y;
            if (!there) return giveBack();
        }
    }
    return true;
}

int CTinBuilder::ClipByRect(double xmin, double ymin, double xmax, double ymax)
{
    if (m_Triangles.IsEmpty()) return 0;
    m_clippingToRect = true;
    struct ClipEnd {
        bool& flag;
        ~ClipEnd() { flag = false; }
    } clipEnd{m_clippingToRect};
    if (!insertClipSides(xmin, ymin, xmax, ymax)) {
        // The four sides in one pass over the mesh, each as if alone.
        CSegment3DArray all;
        for (const CSegment3D& side : clipSides(xmin, ymin, xmax, ymax)) all.Add(side);
        m_pointsNewPerSegment = true;
        IntersectWithSegments(all, 0, 0);
        m_pointsNewPerSegment = false;
    }
    // The triangles whose centre the rectangle holds. A centre clearly
    // inside or outside it (farther from its sides than the polygon test's
    // band along an edge, with room for rounding) is decided by comparing
    // coordinates; one near a side, and a mesh the rectangle covers whole or
    // misses, by the polygon test.
    CPolygon3D rectangle(xmin, ymin, xmax, ymax, 0.0);
    const bool meets = m_xMin <= m_xMax && m_yMin <= m_yMax && !(m_xMax < xmin || m_xMin > xmax || m_yMax < ymin || m_yMin > ymax);
    std::vector<CTriangle> kept;
    if (xmin < xmax && ymin < ymax && meets && !rectangle.IsRectInside(m_xMin, m_yMin, m_xMax, m_yMax)) {
        using tinmath::MaxOf;
        const double band = 1e-6 + 1e-12 * MaxOf(MaxOf(std::fabs(xmin), std::fabs(xmax)), MaxOf(std::fabs(ymin), std::fabs(ymax)));
        const auto& pts = m_Points.vec();
        for (const CTriangle& t : m_Triangles.vec()) {
            if (isDeleted(t) || !validTriangle(t, pts.size())) continue;
            const CPoint3D &a = pts[t.i0], &b = pts[t.i1], &c = pts[t.i2];
            const double cx = (a.x + b.x + c.x) / 3.0, cy = (a.y + b.y + c.y) / 3.0;
            bool in;
            if (cx > xmin + band && cx < xmax - band && cy > ymin + band && cy < ymax - band) in = true;
            else if (cx < xmin - band || cx > xmax + band || cy < ymin - band || cy > ymax + band) in = false;
            else in = rectangle.IsPointInside(cx, cy) != FALSE;
            if (in) kept.push_back(t);
        }
    } else {
        CUIntArray inside;
        FindIndexTrianglesInsidePolygon(rectangle, inside);
        kept.reserve(static_cast<size_t>(inside.GetSize()));
        for (unsigned k : inside) kept.push_back(m_Triangles.vec()[k]);
    }
    m_Triangles.vec().swap(kept);
    return m_Triangles.IsEmpty() ? 0 : 1;
}
