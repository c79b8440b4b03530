// Contour and border lines of a builder's mesh, and the edge and point sets
// the insertion and thinning code works with.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

#include "GeometryPredicates.h"
#include "Polygon3D.h"
#include "TinBuilder.h"
#include "TinSearch.h"
#include "Triangle3D.h"

namespace {

bool isDeleted(const CTriangle& t) { return t.i0 == 0xFFFFFFFFu && t.i1 == 0xFFFFFFFFu && t.i2 == 0xFFFFFFFFu; }

// The edges of the live triangles in the order first met, each with the
// number of triangles that use it (either direction).
struct EdgeCount {
    uint64_t key;
    unsigned count;
};

std::vector<EdgeCount> countEdges(const CTriangleArray& triangles, size_t pointCount,
                                  const std::vector<uint32_t>* only = nullptr)
{
    // Every edge of every live triangle under its undirected key, with its
    // place in the walk (triangle, then edge); sorting groups the uses of an
    // edge, and the first use decides the direction and the output order.
    const uint64_t n1 = static_cast<uint64_t>(pointCount) + 1;
    const auto& tris = triangles.vec();
    struct Use {
        uint64_t undirected;
        uint64_t place;
    };
    const size_t walked = only ? only->size() : tris.size();
    // visit(triangle, edge, from, to) for each edge of each live triangle
    // walked, in the walk's order.
    auto eachEdge = [&](auto visit) {
        for (size_t w = 0; w < walked; ++w) {
            const size_t k = only ? (*only)[w] : w;
            const CTriangle& t = tris[k];
            if (isDeleted(t)) continue;
            const uint64_t v[3] = {t.i0, t.i1, t.i2};
            for (int e = 0; e < 3; ++e) visit(k, e, v[e], v[(e + 1) % 3]);
        }
    };
    // Walked in triangle order, the first use of each edge comes in the
    // output's order already: a table of the edges seen counts the others,
    // with no sort (the same list as sorting the uses, for the small meshes
    // of elements in a fraction of the time).
    if (!only || std::is_sorted(only->begin(), only->end())) {
        size_t slots = 16;
        while (slots < 3 * walked) slots *= 2;  // some 1.5 edges a triangle: half full at most
        const size_t mask = slots - 1;
        std::vector<uint64_t> keyOf(slots);
        std::vector<uint32_t> edgeOf(slots, 0);  // its place in the output + 1; 0: free
        std::vector<EdgeCount> edges;
        edges.reserve(2 * walked + 1);
        eachEdge([&](size_t, int, uint64_t a, uint64_t b) {
            const uint64_t undirected = std::min(a, b) * n1 + std::max(a, b);
            size_t h = static_cast<size_t>((undirected * 0x9E3779B97F4A7C15ull) >> 17) & mask;
            while (edgeOf[h] != 0 && keyOf[h] != undirected) h = (h + 1) & mask;
            if (edgeOf[h] == 0) {
                keyOf[h] = undirected;
                edges.push_back({a * n1 + b, 1});
                edgeOf[h] = static_cast<uint32_t>(edges.size());
            } else {
                ++edges[edgeOf[h] - 1].count;
            }
        });
        return edges;
    }
    std::vector<Use> uses;
    uses.reserve(3 * walked);
    eachEdge([&](size_t k, int e, uint64_t a, uint64_t b) {
        uses.push_back({std::min(a, b) * n1 + std::max(a, b), 3 * static_cast<uint64_t>(k) + static_cast<uint64_t>(e)});
    });
    std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
        return x.undirected < y.undirected || (x.undirected == y.undirected && x.place < y.place);
    });
    struct Group {
        uint64_t place;
        unsigned count;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < uses.size();) {
        size_t j = i + 1;
        while (j < uses.size() && uses[j].undirected == uses[i].undirected) ++j;
        groups.push_back({uses[i].place, static_cast<unsigned>(j - i)});
        i = j;
    }
    std::sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) { return x.place < y.place; });
    std::vector<EdgeCount> edges;
    edges.reserve(groups.size());
    for (const Group& g : groups) {
        const CTriangle& t = tris[static_cast<size_t>(g.place / 3)];
        const uint64_t v[3] = {t.i0, t.i1, t.i2};
        const int e = static_cast<int>(g.place % 3);
        edges.push_back({v[e] * n1 + v[(e + 1) % 3], g.count});
    }
    return edges;
}

}  // namespace

void CTinBuilder::ContoursRemove() { m_Contours.RemoveAll(); }

void CTinBuilder::BordersRemove() { m_Borders.RemoveAll(); }

int CTinBuilder::ContoursCalculate(double interval, double offset)
{
    ContoursRemove();
    if (!(interval > 0)) return 0;
    if (!m_bValid) return 0;
    if (!std::isfinite(interval) || !std::isfinite(offset) || !std::isfinite(m_zMin) || !std::isfinite(m_zMax))
        return 0;
    // Level numbers stay in the 32-bit range, and the interval must still
    // tell levels apart at the largest height; otherwise the levels could not
    // be counted.
    const double lowest = std::floor((m_zMin + offset) / interval);
    const double highest = std::floor((m_zMax + offset) / interval) + 1.0;
    if (lowest < -2147483648.0 || highest > 2147483647.0) return 0;
    const double largest = std::fmax(std::fabs(m_zMin), std::fabs(m_zMax)) + std::fabs(offset);
    if (largest + interval == largest) return 0;
    for (const CTriangle& t : m_Triangles) {
        if (isDeleted(t)) continue;
        FindContourInTriangle(t, m_zMin, m_zMax, interval, offset);
    }
    SetIntersectionTolerance(m_Tolerance);
    JoinTinLines(m_Contours);
    return 1;
}

void CTinBuilder::FindContourInTriangle(const CTriangle& triangle, double zMin, double zMax, double interval,
                                        double offset)
{
    const auto& pts = m_Points.vec();
    if (triangle.i0 >= pts.size() || triangle.i1 >= pts.size() || triangle.i2 >= pts.size()) return;
    int lower, higher, middle, lowestV, highestV;
    const int t1 = static_cast<int>(triangle.i0), t2 = static_cast<int>(triangle.i1), t3 = static_cast<int>(triangle.i2);
    auto z = [&](int i) { return pts[static_cast<size_t>(i)].z; };
    if (z(t1) > z(t2)) {
        lower = t2;
        higher = t1;
    } else {
        lower = t1;
        higher = t2;
    }
    if (z(t3) > z(higher)) {
        highestV = t3;
        middle = higher;
        lowestV = lower;
    } else if (z(t3) < z(lower)) {
        lowestV = t3;
        middle = lower;
        highestV = higher;
    } else {
        middle = t3;
        lowestV = lower;
        highestV = higher;
    }
    const double start = std::fmax(z(lowestV), zMin);
    const double top = std::fmin(z(highestV), zMax);
    // Each level is computed from its number, never by adding the interval
    // level after level: one level is then one double in every triangle, and
    // the segments of neighbouring triangles meet exactly. The first number
    // is the last level at or below the start, whatever the offset.
    const double first = std::floor((start + offset) / interval);
    if (!(first >= -2147483648.0 && first <= 2147483647.0)) return;
    for (long long k = static_cast<long long>(first);; ++k) {
        const double level = static_cast<double>(k) * interval - offset;
        if (!(level < top)) break;
        double x1, y1, x2, y2;
        if (!FindContourInSegment(lowestV, highestV, level, &x1, &y1)) continue;
        const int found = level > z(middle) ? FindContourInSegment(middle, highestV, level, &x2, &y2)
                                            : FindContourInSegment(middle, lowestV, level, &x2, &y2);
        if (!found) continue;
        if (PointDistance(x1, y1, x2, y2) > m_Tolerance) {
            CTinLine line;
            line.m_X.Add(x1);
            line.m_X.Add(x2);
            line.m_Y.Add(y1);
            line.m_Y.Add(y2);
            line.m_Height = level;
            m_Contours.vec().push_back(std::move(line));
        }
    }
}

int CTinBuilder::FindContourInSegment(int i, int j, double level, double* x, double* y)
{
    const auto& pts = m_Points.vec();
    const CPoint3D& a = pts[static_cast<size_t>(i)];
    const CPoint3D& b = pts[static_cast<size_t>(j)];
    if (level == a.z) {
        *x = a.x;
        *y = a.y;
        return 1;
    }
    if (level == b.z) {
        *x = b.x;
        *y = b.y;
        return 1;
    }
    // The two triangles of an edge take it in opposite directions; computing
    // from its lower-numbered end gives both the very same crossing, so their
    // segments meet exactly and join. The point is the same either way.
    const CPoint3D& p = i < j ? a : b;
    const CPoint3D& q = i < j ? b : a;
    const double r = (level - p.z) / (q.z - level);
    if (r < 0) return 0;
    *x = (r * q.x + p.x) / (r + 1);
    *y = (r * q.y + p.y) / (r + 1);
    return 1;
}

int CTinBuilder::BordersCalculate(CTinSearch* search, MeshType level)
{
    BordersRemove();
    if (!m_bValid || !search) return 0;
    // An edge two live triangles of this mesh share has the model on both
    // sides: only the edges of one triangle (the mesh's own outline, where
    // a neighbouring element or nothing may lie beyond) are searched across.
    // The triangles of each vertex, counted then filled (no sort, no hash).
    const auto& tris = m_Triangles.vec();
    const size_t np = m_Points.vec().size();
    auto valid = [np](const CTriangle& t) { return !isDeleted(t) && t.i0 < np && t.i1 < np && t.i2 < np; };
    std::vector<uint32_t> first(np + 1, 0), around;
    for (const CTriangle& t : tris)
        if (valid(t)) ++first[t.i0 + 1], ++first[t.i1 + 1], ++first[t.i2 + 1];
    for (size_t i = 0; i < np; ++i) first[i + 1] += first[i];
    around.resize(first[np]);
    {
        std::vector<uint32_t> at(first.begin(), first.end() - 1);
        for (size_t k = 0; k < tris.size(); ++k) {
            const CTriangle& t = tris[k];
            if (!valid(t)) continue;
            for (uint32_t v : {t.i0, t.i1, t.i2}) around[at[v]++] = static_cast<uint32_t>(k);
        }
    }
    auto shared = [&](size_t self, uint32_t a, uint32_t b) {
        for (uint32_t i = first[a]; i < first[a + 1]; ++i) {
            const uint32_t k = around[i];
            if (k == self) continue;
            const CTriangle& o = tris[k];
            if (o.i0 == b || o.i1 == b || o.i2 == b) return true;
        }
        return false;
    };
    for (size_t k = 0; k < tris.size(); ++k) {
        const CTriangle& t = tris[k];
        if (isDeleted(t)) continue;
        if (valid(t) && shared(k, t.i0, t.i1) && shared(k, t.i1, t.i2) && shared(k, t.i2, t.i0)) continue;
        if (!valid(t)) {
            FindBorderInTriangle(t, search, level);
            continue;
        }
        FindBorderEdges(t, search, level, [&](uint32_t a, uint32_t b) { return !shared(k, a, b); });
    }
    SetIntersectionTolerance(m_Tolerance);
    JoinTinLines(m_Borders);
    return 1;
}

void CTinBuilder::FindBorderInTriangle(const CTriangle& triangle, CTinSearch* search, MeshType level)
{
    FindBorderEdges(triangle, search, level, [](uint32_t, uint32_t) { return true; });
}

template <class Wanted>
void CTinBuilder::FindBorderEdges(const CTriangle& triangle, CTinSearch* search, MeshType level, const Wanted& wanted)
{
    const auto& pts = m_Points.vec();
    if (triangle.i0 >= pts.size() || triangle.i1 >= pts.size() || triangle.i2 >= pts.size()) return;
    const double e = std::fmin(100.0 * m_Tolerance, 1.0);
    const uint32_t v[3] = {triangle.i0, triangle.i1, triangle.i2};
    const double halfPi = 1.5707963267948966;
    for (int k = 0; k < 3; ++k) {
        if (!wanted(v[k], v[(k + 1) % 3])) continue;
        const CPoint3D& a = pts[v[k]];
        const CPoint3D& b = pts[v[(k + 1) % 3]];
        const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
        const double theta = std::atan2(b.y - a.y, b.x - a.x);
        // The probes lie just beside the edge, closer than the search's
        // own tolerance: across an edge no other triangle lies beyond (an
        // erased hole inside the element), the search may answer with this
        // same triangle. On the side away from the third vertex that answer
        // means nothing lies there.
        const CPoint3D& c = pts[v[(k + 2) % 3]];
        const double side = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        auto self = [&](const CTriangle3D& f) {
            auto is = [&](const CPoint3D& p) {
                return (p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y) || (p.x == c.x && p.y == c.y);
            };
            return is(f.P0) && is(f.P1) && is(f.P2);
        };
        auto lies = [&](double angle, bool away) {
            CTriangle3D found;
            if (!search->Search(level, mx + e * std::cos(angle), my + e * std::sin(angle), found)) return false;
            return !(away && self(found));
        };
        bool border = !lies(theta + halfPi, side < 0);
        if (!border) border = !lies(theta - halfPi, side > 0);
        if (!border) continue;
        CTinLine line;
        line.m_X.Add(a.x);
        line.m_X.Add(b.x);
        line.m_Y.Add(a.y);
        line.m_Y.Add(b.y);
        m_Borders.vec().push_back(std::move(line));
    }
}

int CTinBuilder::FindIndexSegmentsBorder(CUIntArray& pairs)
{
    pairs.RemoveAll();
    const uint64_t n1 = static_cast<uint64_t>(m_Points.GetSize()) + 1;
    for (const EdgeCount& e : countEdges(m_Triangles, static_cast<size_t>(m_Points.GetSize())))
        if (e.count == 1) {
            pairs.Add(static_cast<unsigned>(e.key / n1));
            pairs.Add(static_cast<unsigned>(e.key % n1));
        }
    return pairs.IsEmpty() ? 0 : 1;
}

int CTinBuilder::FindSegmentsBorder(CSegment3DArray& segments)
{
    segments.RemoveAll();
    CUIntArray pairs;
    if (!FindIndexSegmentsBorder(pairs)) return 0;
    const auto& pts = m_Points.vec();
    for (int k = 0; k + 1 < pairs.GetSize(); k += 2)
        segments.Add(CSegment3D(pts[pairs.vec()[static_cast<size_t>(k)]], pts[pairs.vec()[static_cast<size_t>(k) + 1]]));
    return 1;
}

int CTinBuilder::FindIndexSegments(CUIntArray& pairs)
{
    pairs.RemoveAll();
    const uint64_t n1 = static_cast<uint64_t>(m_Points.GetSize()) + 1;
    for (const EdgeCount& e : countEdges(m_Triangles, static_cast<size_t>(m_Points.GetSize()))) {
        pairs.Add(static_cast<unsigned>(e.key / n1));
        pairs.Add(static_cast<unsigned>(e.key % n1));
    }
    return pairs.IsEmpty() ? 0 : 1;
}

void CTinBuilder::findIndexSegmentsOf(const std::vector<uint32_t>& triangles, CUIntArray& pairs)
{
    pairs.RemoveAll();
    const uint64_t n1 = static_cast<uint64_t>(m_Points.GetSize()) + 1;
    for (const EdgeCount& e : countEdges(m_Triangles, static_cast<size_t>(m_Points.GetSize()), &triangles)) {
        pairs.Add(static_cast<unsigned>(e.key / n1));
        pairs.Add(static_cast<unsigned>(e.key % n1));
    }
}

void CTinBuilder::findIndexSegmentsBorderOf(const std::vector<uint32_t>& triangles, CUIntArray& pairs)
{
    pairs.RemoveAll();
    const uint64_t n1 = static_cast<uint64_t>(m_Points.GetSize()) + 1;
    for (const EdgeCount& e : countEdges(m_Triangles, static_cast<size_t>(m_Points.GetSize()), &triangles))
        if (e.count == 1) {
            pairs.Add(static_cast<unsigned>(e.key / n1));
            pairs.Add(static_cast<unsigned>(e.key % n1));
        }
}

int CTinBuilder::FindIndexPointsBorder(CUIntArray& indices)
{
    indices.RemoveAll();
    const uint64_t n1 = static_cast<uint64_t>(m_Points.GetSize()) + 1;
    const std::vector<EdgeCount> edges = countEdges(m_Triangles, static_cast<size_t>(m_Points.GetSize()));
    std::unordered_set<unsigned> seen;
    seen.reserve(edges.size() + 17);
    for (const EdgeCount& e : edges) {
        if (e.count != 1) continue;
        for (unsigned v : {static_cast<unsigned>(e.key / n1), static_cast<unsigned>(e.key % n1)})
            if (seen.insert(v).second) indices.Add(v);
    }
    return indices.IsEmpty() ? 0 : 1;
}

namespace {

// The builder's extent is invalid or misses the valid extent of the polygon.
bool outsidePolygonExtent(const CPolygon3D& polygon, double xMin, double yMin, double xMax, double yMax)
{
    if (!polygon.IsExtentValid()) return false;
    if (xMin > xMax || yMin > yMax) return true;
    double px0, py0, px1, py1;
    polygon.GetExtent(&px0, &py0, &px1, &py1);
    return xMax < px0 || xMin > px1 || yMax < py0 || yMin > py1;
}

}  // namespace

int CTinBuilder::FindIndexPointsInsidePolygon(CPolygon3D& polygon, CUIntArray& indices)
{
    indices.RemoveAll();
    if (outsidePolygonExtent(polygon, m_xMin, m_yMin, m_xMax, m_yMax)) return 0;
    const auto& pts = m_Points.vec();
    for (size_t i = 0; i < pts.size(); ++i)
        if (polygon.IsPointInsideOrOnBoundary(pts[i].x, pts[i].y)) indices.Add(static_cast<unsigned>(i));
    return indices.IsEmpty() ? 0 : 1;
}

double CTinBuilder::FindIndexTrianglesInsidePolygon(CPolygon3D& polygon, CUIntArray& indices)
{
    indices.RemoveAll();
    if (outsidePolygonExtent(polygon, m_xMin, m_yMin, m_xMax, m_yMax)) return 0.0;
    const auto& pts = m_Points.vec();
    const auto& tris = m_Triangles.vec();
    if (polygon.IsRectInside(m_xMin, m_yMin, m_xMax, m_yMax)) {
        for (size_t k = 0; k < tris.size(); ++k) indices.Add(static_cast<unsigned>(k));
        if (pts.empty()) return 0.0;
        double sum = 0.0;
        for (const CPoint3D& p : pts) sum += p.z;
        return sum / static_cast<double>(pts.size());
    }
    double sum = 0.0;
    for (size_t k = 0; k < tris.size(); ++k) {
        const CTriangle& t = tris[k];
        if (isDeleted(t) || t.i0 >= pts.size() || t.i1 >= pts.size() || t.i2 >= pts.size()) continue;
        const CPoint3D &a = pts[t.i0], &b = pts[t.i1], &c = pts[t.i2];
        if (!polygon.IsPointInside((a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0)) continue;
        indices.Add(static_cast<unsigned>(k));
        sum += (a.z + b.z + c.z) / 3.0;
    }
    return indices.IsEmpty() ? 0.0 : sum / static_cast<double>(indices.GetSize());
}
