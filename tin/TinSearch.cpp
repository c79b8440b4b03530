#include "TinSearch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "GeometryPredicates.h"
#include "TinMesh.h"

namespace {

constexpr double kMaxLoadedMB = 300.0;

uint64_t keyOf(unsigned column, unsigned row) { return (static_cast<uint64_t>(column) << 32) | row; }

// trunc((v - origin) / size) as an element index; false when it does not fit.
bool cellOf(double v, double origin, double size, unsigned* out)
{
    const double q = std::trunc((v - origin) / size);
    if (!(q >= 0.0 && q < 4294967295.0)) return false;
    *out = static_cast<unsigned>(q);
    return true;
}

}  // namespace

CTinSearch::~CTinSearch() { Close(); }

void CTinSearch::Close()
{
    m_loaded.clear();
    m_grid.clear();
    m_pModel = nullptr;
    m_elementsX = m_elementsY = 0;
    m_elementWidth = m_elementHeight = 0;
    m_xmin = m_ymin = m_zmin = m_xmax = m_ymax = m_zmax = 0;
    m_limit = 0;
    m_loadedSize = 0;
    m_hintValid = false;
    m_hintLevel = -1;
}

void CTinSearch::Initialize(CTinMesh* model, int limit)
{
    Close();
    m_limit = limit;
    m_pModel = model;
    if (!model) return;
    model->TinGetNumberElements(&m_elementsX, &m_elementsY);
    model->TinGetBounds(&m_xmin, &m_ymin, &m_zmin, &m_xmax, &m_ymax, &m_zmax);
    // Elements are squares of the model's element size, the last column and
    // row cut short by the bounds; a point located with the bounds divided
    // evenly would go to the wrong element near every side but the first.
    // Only a model without a usable size falls back to the even division.
    const double size = model->GetElementSize();
    if (size > 0.0) {
        m_elementWidth = m_elementHeight = size;
    } else {
        if (m_elementsX) m_elementWidth = (m_xmax - m_xmin) / m_elementsX;
        if (m_elementsY) m_elementHeight = (m_ymax - m_ymin) / m_elementsY;
    }
    // Elements the model does not list cannot load anything: they are not made.
    model->ForEachElement([&](unsigned c, unsigned r) {
        m_grid[keyOf(c, r)] = std::make_unique<CTinElement>(model, c, r, 0);
    });
}

CTinElement* CTinSearch::element(unsigned column, unsigned row) const
{
    auto it = m_grid.find(keyOf(column, row));
    return it == m_grid.end() ? nullptr : it->second.get();
}

void CTinSearch::ensureOpen(CTinElement& e, int level)
{
    if (e.IsOpen(level)) return;
    if ((m_loadedSize >= kMaxLoadedMB || static_cast<int>(m_loaded.size()) >= m_limit) && !m_loaded.empty()) {
        CTinElement* oldest = m_loaded.front();
        m_loadedSize -= oldest->GetFileSize();
        oldest->Close();
        m_loaded.pop_front();
    }
    if (e.Open(level)) {
        m_loadedSize += e.GetFileSize();
        m_loaded.push_back(&e);
    }
}

BOOL CTinSearch::SearchElement(int level, unsigned column, unsigned row, double x, double y, CTriangle3D& triangle)
{
    if (column >= m_elementsX || row >= m_elementsY) return FALSE;
    CTinElement* e = element(column, row);
    if (!e) return FALSE;
    ensureOpen(*e, level);
    double ax = x, ay = y;
    if (!e->Search(level, x, y, triangle, &ax, &ay)) return FALSE;
    m_shiftX = ax - x;
    m_shiftY = ay - y;
    return TRUE;
}

BOOL CTinSearch::ElementMesh(int level, unsigned column, unsigned row, const CPoint3DArray** points,
                             const CTriangleArray** triangles)
{
    *points = nullptr;
    *triangles = nullptr;
    if (!m_pModel || column >= m_elementsX || row >= m_elementsY) return FALSE;
    if (level != MESH_TIN && level != MESH_TS1 && level != MESH_TS2) return FALSE;
    CTinElement* e = element(column, row);
    if (!e) return FALSE;
    ensureOpen(*e, level);
    if (e->IsOpen(level)) {
        *points = level == MESH_TIN ? &e->GetTINPoints() : level == MESH_TS1 ? &e->GetTS1Points() : &e->GetTS2Points();
        *triangles = level == MESH_TIN      ? &e->GetTINTriangles()
                     : level == MESH_TS1 ? &e->GetTS1Triangles()
                                         : &e->GetTS2Triangles();
    } else if (level != MESH_TIN && e->IsOpen(MESH_TIN)) {
        *points = &e->GetTINPoints();
        *triangles = &e->GetTINTriangles();
    } else {
        return FALSE;
    }
    return TRUE;
}

BOOL CTinSearch::LowLevelSearch(int level, double x, double y, CTriangle3D& triangle)
{
    if (!m_pModel) return FALSE;
    if (!(x >= m_xmin && x <= m_xmax && y >= m_ymin && y <= m_ymax)) return FALSE;
    unsigned c, r;
    if (!cellOf(x, m_xmin, m_elementWidth, &c) || !cellOf(y, m_ymin, m_elementHeight, &r)) return FALSE;
    return SearchElement(level, c, r, x, y, triangle);
}

BOOL CTinSearch::Search(int level, double x, double y, CTriangle3D& triangle, double* atX, double* atY)
{
    m_shiftX = m_shiftY = 0;
    const BOOL found = Search(level, x, y, triangle);
    *atX = x + m_shiftX;
    *atY = y + m_shiftY;
    return found;
}

BOOL CTinSearch::Search(int level, double x, double y, CTriangle3D& triangle)
{
    if (!m_pModel) return FALSE;
    if (!(x >= m_xmin && x <= m_xmax && y >= m_ymin && y <= m_ymax)) return FALSE;
    if (m_hintValid && m_hintLevel == level &&
        PointInTriangleExact(x, y, m_hint.P0.x, m_hint.P0.y, m_hint.P1.x, m_hint.P1.y, m_hint.P2.x, m_hint.P2.y)) {
        triangle = m_hint;
        m_shiftX = m_shiftY = 0;
        return TRUE;
    }
    if (!searchUncached(level, x, y, triangle)) return FALSE;
    m_hint = triangle;
    m_hintLevel = level;
    m_hintValid = true;
    return TRUE;
}

BOOL CTinSearch::searchUncached(int level, double x, double y, CTriangle3D& triangle)
{
    if (SearchHolding(level, x, y, triangle)) return TRUE;

    // Nothing holds the point itself (a gap, the outline): the triangles
    // around it, nearest rings first.
    const double h = m_pModel->GetTolerance();
    auto probe = [&](double px, double py) { return LowLevelSearch(level, px, py, triangle); };
    auto ring = [&](double d) {
        const double pts[8][2] = {{x - d, y + d}, {x, y + d}, {x + d, y + d}, {x - d, y},
                                  {x + d, y},     {x - d, y - d}, {x, y - d}, {x + d, y - d}};
        for (const auto& p : pts)
            if (probe(p[0], p[1])) return true;
        return false;
    };
    if (ring(h)) return TRUE;
    const double h2 = 2 * h;
    const double second[16][2] = {{x - h2, y + h2}, {x - h, y + h2}, {x, y + h2},     {x + h, y + h2},
                                  {x + h2, y + h2}, {x - h2, y - h}, {x + h2, y - h}, {x - h2, y},
                                  {x + h2, y},      {x - h2, y + h}, {x + h2, y + h}, {x - h2, y - h2},
                                  {x - h, y - h2},  {x, y - h2},     {x + h, y - h2}, {x + h2, y - h2}};
    for (const auto& p : second)
        if (probe(p[0], p[1])) return TRUE;
    for (double k : {3.0, 15.0, 150.0})
        if (ring(k * h)) return TRUE;

    // Last, every neighbour about the point itself: elements whose meshes
    // reach past their squares (models laid out without an element size).
    unsigned c = 0, r = 0;
    if (cellOf(x, m_xmin, m_elementWidth, &c) && cellOf(y, m_ymin, m_elementHeight, &r)) {
        const int dc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
        const int dr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
        for (int i = 0; i < 8; ++i)
            if (SearchElement(level, c + static_cast<unsigned>(dc[i]), r + static_cast<unsigned>(dr[i]), x, y, triangle))
                return TRUE;
    }
    return FALSE;
}

BOOL CTinSearch::SearchHolding(int level, double x, double y, CTriangle3D& triangle)
{
    if (!m_pModel) return FALSE;
    if (!(x >= m_xmin && x <= m_xmax && y >= m_ymin && y <= m_ymax)) return FALSE;
    unsigned c = 0, r = 0;
    const bool inGrid = cellOf(x, m_xmin, m_elementWidth, &c) && cellOf(y, m_ymin, m_elementHeight, &r);
    if (!inGrid) return FALSE;
    if (SearchElement(level, c, r, x, y, triangle)) return TRUE;
    // A point on an element's side, or a hair past the last one's, belongs
    // as much to the neighbour: the neighbours are asked about the point
    // itself before any probe around it, so that the height comes from a
    // triangle holding it and not from a plane carried over from beside.
    // Only the neighbours whose squares come within the tolerance are
    // loaded.
    const double reach = std::max(m_pModel->GetTolerance(), 1e-9 * (std::fabs(x) + std::fabs(y) + 1.0));
    const double left = m_xmin + c * m_elementWidth, bottom = m_ymin + r * m_elementHeight;
    const bool nearW = x - left <= reach, nearE = left + m_elementWidth - x <= reach;
    const bool nearS = y - bottom <= reach, nearN = bottom + m_elementHeight - y <= reach;
    const int dc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    const int dr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    for (int i = 0; i < 8; ++i) {
        if ((dc[i] < 0 && !nearW) || (dc[i] > 0 && !nearE) || (dr[i] < 0 && !nearS) || (dr[i] > 0 && !nearN)) continue;
        // -1 wraps to a huge unsigned value and is skipped as out of range.
        const unsigned nc = c + static_cast<unsigned>(dc[i]);
        const unsigned nr = r + static_cast<unsigned>(dr[i]);
        if (SearchElement(level, nc, nr, x, y, triangle)) return TRUE;
    }
    return FALSE;
}

BOOL CTinSearch::InterpolateZ(int level, const CArray<double>& x, const CArray<double>& y, CArray<double>& z,
                              double offset)
{
    const int n = x.GetSize();
    z.vec().resize(static_cast<size_t>(n), 0.0);
    BOOL all = TRUE;
    for (int i = 0; i < n; ++i) {
        CTriangle3D t;
        const double yi = i < y.GetSize() ? y[i] : 0.0;
        if (Search(level, x[i], yi, t)) z[i] = offset + t.Evaluate(x[i], yi);
        else all = FALSE;
    }
    return all;
}

BOOL CTinSearch::ReadPointsOnRect(int level, double xmin, double ymin, double xmax, double ymax, double zmin,
                                  double zmax, CArray<double>& x, CArray<double>& y, CArray<double>& z)
{
    x.RemoveAll();
    y.RemoveAll();
    z.RemoveAll();
    if (!m_pModel) return FALSE;
    const double x0 = std::max(xmin, m_xmin), y0 = std::max(ymin, m_ymin);
    const double x1 = std::min(xmax, m_xmax), y1 = std::min(ymax, m_ymax);
    unsigned c0, c1, r0, r1;
    if (!cellOf(x0, m_xmin, m_elementWidth, &c0) || !cellOf(x1, m_xmin, m_elementWidth, &c1)) return TRUE;
    if (!cellOf(y0, m_ymin, m_elementHeight, &r0) || !cellOf(y1, m_ymin, m_elementHeight, &r1)) return TRUE;
    c1 = std::min(c1, m_elementsX - 1);
    r1 = std::min(r1, m_elementsY - 1);
    if (c1 < c0 || r1 < r0) return TRUE;

    // The listed elements inside the range, columns outer and rows inner.
    std::vector<uint64_t> keys;
    for (const auto& entry : m_grid) {
        const unsigned c = static_cast<unsigned>(entry.first >> 32), r = static_cast<unsigned>(entry.first);
        if (c >= c0 && c <= c1 && r >= r0 && r <= r1) keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    for (uint64_t key : keys) {
        CTinElement& e = *m_grid[key];
        ensureOpen(e, level);
        const CPoint3DArray& pts = level == MESH_TS1 ? e.GetTS1Points() : level == MESH_TS2 ? e.GetTS2Points() : e.GetTINPoints();
        for (const CPoint3D& p : pts) {
            if (p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && p.z >= zmin && p.z <= zmax) {
                x.Add(p.x);
                y.Add(p.y);
                z.Add(p.z);
            }
        }
    }
    return TRUE;
}
