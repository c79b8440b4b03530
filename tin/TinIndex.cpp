/*
 * Builds, searches, writes and reads back a grid index over one element's triangles. Building and
 * searching turn coordinates into cells through the same two functions, so a point is looked up in
 * a cell where its triangle was filed. CreateIndex sorts the caller's triangles in place, and
 * FindTriangle depends on that order, so the arrays must outlive the index and stay unchanged
 * while it is in use. Reading trusts the stored order but checks counts and numbers first. Both
 * ways of filling the index begin by deleting the old one, so a failure leaves it not built.
 */
#include "TinIndex.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BinaryIo.h"
#include "GeometryPredicates.h"
#include "TinBuilder.h"

namespace {
constexpr int kCells = 100;

// The range is tested before the cast because converting NaN or a huge double to int is undefined.
// For example -0.2 gives 0, 3.7 gives 3 and 12.5 gives 9.
int clampCell(double v)
{
    if (!(v >= 0.0)) return 0;  // negative or NaN
    if (v >= 9.0) return 9;
    return static_cast<int>(v);
}
}  // namespace

CTinIndex::~CTinIndex() { DeleteIndex(); }

void CTinIndex::DeleteIndex()
{
    // The arrays belong to the caller, so the pointers are only dropped. The tolerance survives,
    // and a later read goes on using it.
    m_pPoints = nullptr;
    m_pTriangles = nullptr;
    m_xFirst.fill(0);
    m_idFirst.fill(0);
    m_xs.clear();
    m_ids.clear();
    m_bCreated = FALSE;
}

// Adding the tolerance moves a point just short of a cell border into the next cell. With xmin 0,
// cell width 10 and tolerance 1e-6, x = 29.9999999 gives 3, not 2.
int CTinIndex::GetColCell(double x) const { return clampCell((x - m_xmin + m_dTolerance) / m_cellWidth); }

int CTinIndex::GetRowCell(double y) const { return clampCell((y - m_ymin + m_dTolerance) / m_cellHeight); }

BOOL CTinIndex::CreateIndex(double xmin, double ymin, double xmax, double ymax, double tolerance,
                            CPoint3DArray* points, CTriangleArray* triangles)
{
    DeleteIndex();
    if (!points || !triangles) return FALSE;
    const auto& pts = points->vec();
    auto& tris = triangles->vec();
    const size_t np = pts.size();
    // All the numbers are checked before anything is reordered, so a refusal leaves the caller's
    // arrays as they were.
    for (const CTriangle& t : tris)
        if (t.i0 >= np || t.i1 >= np || t.i2 >= np) return FALSE;

    for (CTriangle& t : tris) {
        // Three compare-and-swap steps leave i0 with the smallest x and i2 with the largest. The
        // column range and the x test in FindTriangle read those two directly. The swaps may
        // reverse a triangle's winding.
        if (pts[t.i0].x > pts[t.i1].x) std::swap(t.i0, t.i1);
        if (pts[t.i0].x > pts[t.i2].x) std::swap(t.i0, t.i2);
        if (pts[t.i1].x > pts[t.i2].x) std::swap(t.i1, t.i2);
    }
    CTinBuilder().SortExternalTriangles(*points, *triangles);

    // The tolerance, the origin and the cell sizes must be set before rangeOf runs, since
    // GetColCell and GetRowCell read them.
    m_dTolerance = tolerance;
    m_xmin = xmin;
    m_ymin = ymin;
    m_xmax = xmax;
    m_ymax = ymax;
    m_pPoints = points;
    m_pTriangles = triangles;
    m_cellWidth = (xmax - xmin) * 0.1;
    m_cellHeight = (ymax - ymin) * 0.1;
    // Each cell's count first, then each list filled in place at its start.
    struct Range {
        int c0, c1, r0, r1;
    };
    auto rangeOf = [&](const CTriangle& t) {
        const CPoint3D& p0 = pts[t.i0];
        const CPoint3D& p1 = pts[t.i1];
        const CPoint3D& p2 = pts[t.i2];
        const double ylo = std::min({p0.y, p1.y, p2.y});
        const double yhi = std::max({p0.y, p1.y, p2.y});
        return Range{GetColCell(p0.x), GetColCell(p2.x), GetRowCell(ylo), GetRowCell(yhi)};
    };
    // Counts go one slot too far so that the running sum turns them into starts: counts 2, 0, 3
    // become 0, 2, 2, 5, and the last entry is the total.
    std::array<size_t, kCells + 1> first{};
    for (const CTriangle& t : tris) {
        const Range g = rangeOf(t);
        for (int r = g.r0; r <= g.r1; ++r)
            for (int c = g.c0; c <= g.c1; ++c) ++first[static_cast<size_t>(c + 10 * r) + 1];
    }
    for (size_t cell = 1; cell <= static_cast<size_t>(kCells); ++cell) first[cell] += first[cell - 1];
    // The starts are copied now because the filling loop below advances first as it places
    // entries.
    m_xFirst = first;
    m_idFirst = first;
    m_xs.resize(first[kCells]);
    m_ids.resize(first[kCells]);
    // Going through the sorted array in order is what makes each cell's list ascend by smallest x,
    // as the bisection needs.
    for (size_t n = 0; n < tris.size(); ++n) {
        const Range g = rangeOf(tris[n]);
        const double x0 = pts[tris[n].i0].x;
        for (int r = g.r0; r <= g.r1; ++r)
            for (int c = g.c0; c <= g.c1; ++c) {
                const size_t at = first[static_cast<size_t>(c + 10 * r)]++;
                m_ids[at] = static_cast<uint32_t>(n);
                m_xs[at] = x0;
            }
    }
    m_bCreated = TRUE;
    return TRUE;
}

int CTinIndex::FindTriangle(double x, double y, double* atX, double* atY) const
{
    if (!m_bCreated) return -1;
    const double t = m_dTolerance;
    if (x < m_xmin && x + t >= m_xmin) x = m_xmin;
    if (y < m_ymin && y + t >= m_ymin) y = m_ymin;
    if (x > m_xmax && x - t <= m_xmax) x = m_xmax;
    if (y > m_ymax && y - t <= m_ymax) y = m_ymax;
    if (atX) *atX = x;
    if (atY) *atY = y;
    // Written as a negated test so that NaN coordinates are refused too.
    if (!(x >= m_xmin && x <= m_xmax && y >= m_ymin && y <= m_ymax)) return -1;

    const size_t cell = static_cast<size_t>(GetIndexCell(x, y));
    const double* xs = m_xs.data() + m_xFirst[cell];
    const uint32_t* ids = m_ids.data() + m_idFirst[cell];
    const int n = static_cast<int>(std::min(m_xFirst[cell + 1] - m_xFirst[cell], m_idFirst[cell + 1] - m_idFirst[cell]));
    if (n == 0) return -1;
    int lo = 0, hi = n - 1, mid = 0;
    while (hi >= lo) {
        mid = (lo + hi) / 2;
        if (x >= xs[static_cast<size_t>(mid)]) lo = mid + 1;
        else hi = mid - 1;
    }
    // The last entry with smallest x not above x is mid or mid - 1, so starting one higher misses
    // nothing. For 1, 3, 5, 7 and x = 5 the bisection ends with mid = 3; entry 3 is skipped by the
    // x test and entry 2 is tried next.
    const int start = mid < n - 1 ? mid + 1 : mid;
    const auto& pts = m_pPoints->vec();
    const auto& tris = m_pTriangles->vec();
    // A triangle that holds the point by the signs of its turns is taken at
    // once; one that only has it in the narrow band the edge test allows
    // beside its edges is kept for when none does. Beside a thin triangle
    // (a breakline a hair from a vertex or a side) that band reaches over
    // the neighbour, and the thin triangle's steep plane, carried out of
    // it, gives a height far off.
    int nearby = -1;
    // The scan may have to run down to 0, because a triangle that starts far to the left can still
    // reach x.
    for (int k = start; k >= 0; --k) {
        const uint32_t id = ids[static_cast<size_t>(k)];
        const CTriangle& tri = tris[id];
        const CPoint3D& p0 = pts[tri.i0];
        const CPoint3D& p1 = pts[tri.i1];
        const CPoint3D& p2 = pts[tri.i2];
        if (x < p0.x || x > p2.x) continue;
        if (y < p0.y && y < p1.y && y < p2.y) continue;
        if (y > p0.y && y > p1.y && y > p2.y) continue;
        if (!PointInTriangle(x, y, p0.x, p0.y, p1.x, p1.y, p2.x, p2.y)) continue;
        if (PointInTriangleExact(x, y, p0.x, p0.y, p1.x, p1.y, p2.x, p2.y)) return static_cast<int>(id);
        if (nearby < 0) nearby = static_cast<int>(id);
    }
    return nearby;
}

BOOL CTinIndex::WriteToBinaryFile(std::FILE* fp) const
{
    // An index with empty lists takes 48 + 4 + 800 = 852 bytes, and each listing of a triangle in
    // a cell adds 12.
    if (!m_bCreated || !fp) return FALSE;
    // The block is put together in memory and written at once.
    const size_t total = 6 * sizeof(double) + sizeof(int32_t) + kCells * 2 * sizeof(int32_t) +
                         m_xs.size() * sizeof(double) + m_ids.size() * sizeof(uint32_t);
    std::vector<unsigned char> block(total);
    unsigned char* at = block.data();
    auto put = [&at](const void* data, size_t bytes) {
        if (bytes > 0) std::memcpy(at, data, bytes);
        at += bytes;
    };
    const double head[6] = {m_xmin, m_ymin, m_xmax, m_ymax, m_cellWidth, m_cellHeight};
    put(head, sizeof head);
    const int32_t cells = kCells;
    put(&cells, sizeof cells);
    for (size_t c = 0; c < kCells; ++c) {
        const int32_t n = static_cast<int32_t>(m_xFirst[c + 1] - m_xFirst[c]);
        put(&n, sizeof n);
        put(m_xs.data() + m_xFirst[c], static_cast<size_t>(n) * sizeof(double));
        const int32_t m = static_cast<int32_t>(m_idFirst[c + 1] - m_idFirst[c]);
        put(&m, sizeof m);
        put(m_ids.data() + m_idFirst[c], static_cast<size_t>(m) * sizeof(uint32_t));
    }
    return std::fwrite(block.data(), 1, block.size(), fp) == block.size() ? TRUE : FALSE;
}

BOOL CTinIndex::ReadFromBinaryFile(std::FILE* fp, CPoint3DArray* points, CTriangleArray* triangles)
{
    DeleteIndex();
    if (!fp || !points || !triangles) return FALSE;
    double head[6];
    int32_t cells = 0;
    if (!tinio::ReadExact(fp, head, sizeof head) || !tinio::ReadValue(fp, cells) || cells != kCells) return FALSE;
    // A triangle is listed at most once per cell.
    const uint64_t maxPerCell = static_cast<uint64_t>(triangles->GetSize());
    const size_t np = static_cast<size_t>(points->GetSize());
    for (const CTriangle& t : triangles->vec())
        if (t.i0 >= np || t.i1 >= np || t.i2 >= np) return FALSE;
    // Everything is read into locals and moved into the members at the end, so a short or damaged
    // block leaves the index empty.
    std::array<size_t, kCells + 1> xFirst{}, idFirst{};
    std::vector<double> xs;
    std::vector<uint32_t> ids;
    for (size_t c = 0; c < kCells; ++c) {
        int32_t n = 0, m = 0;
        // The count is bounded before it is used, so a damaged one cannot ask for more entries
        // than there are triangles.
        if (!tinio::ReadValue(fp, n) || n < 0 || static_cast<uint64_t>(n) > maxPerCell) return FALSE;
        if (!tinio::ReadItems(fp, xs, static_cast<uint64_t>(n))) return FALSE;
        if (!tinio::ReadValue(fp, m) || m < 0 || static_cast<uint64_t>(m) > maxPerCell) return FALSE;
        const size_t from = ids.size();
        if (!tinio::ReadItems(fp, ids, static_cast<uint64_t>(m))) return FALSE;
        for (size_t k = from; k < ids.size(); ++k)
            if (ids[k] >= maxPerCell) return FALSE;
        xFirst[c + 1] = xs.size();
        idFirst[c + 1] = ids.size();
    }
    m_xmin = head[0];
    m_ymin = head[1];
    m_xmax = head[2];
    m_ymax = head[3];
    m_cellWidth = head[4];
    m_cellHeight = head[5];
    m_xFirst = xFirst;
    m_idFirst = idFirst;
    m_xs.swap(xs);
    m_ids.swap(ids);
    m_pPoints = points;
    m_pTriangles = triangles;
    m_bCreated = TRUE;
    return TRUE;
}
