// Element triangulation from creation items, post-processing with breaklines
// and polygons, the shared element sides, and thinning by priority.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Errors.h"
#include "GeometryPredicates.h"
#include "Polygon3D.h"
#include "Qztri.h"
#include "TinBuilder.h"
#include "TinCreator.h"
#include "TinMesh.h"

namespace {

// A triangle is erased in place by setting its three indices to this value, so the numbers of the
// other triangles hold until the mesh is purged.
constexpr UINT kDeletedIndex = 0xFFFFFFFFu;
// Computed priorities are spreads of unit normal components and never exceed 1, so 1000 sorts
// protected points behind all the others. The cut of 999 then tells the two groups apart without
// an exact comparison.
constexpr double kProtected = 1000.0;
constexpr double kProtectedCut = 999.0;

bool deleted(const CTriangle& t) { return t.i0 == kDeletedIndex && t.i1 == kDeletedIndex && t.i2 == kDeletedIndex; }

// The least important points come first, so thinning means dropping a run from the front.
void sortAscending(CPointPriorityArray& records)
{
    // Stable, so equal priorities keep point order and the result repeats.
    std::stable_sort(records.vec().begin(), records.vec().end(),
                     [](const CPointPriority& a, const CPointPriority& b) { return a.priority < b.priority; });
}

}  // namespace

// Replaces the triangles with a triangulation of m_Points. The count n goes in by address and is
// read back afterwards, so both arrays must be resized before Qztri_Read writes into their
// buffers. With fewer than three points or no triangles it returns false before touching either
// array or the extents.
bool CTinBuilder::triangulatePoints()
{
    int n = static_cast<int>(m_Points.GetSize());
    if (n < 3) return false;
    const int count = Qztri_Delaunay(&n, m_Points.GetData());
    if (count <= 0) return false;
    m_Triangles.SetSize(count);
    m_Points.SetSize(n);
    Qztri_Read(m_Points.GetData(), m_Triangles.GetData());
    PurgeTriangles();
    CalculateExtents();
    return true;
}

// Lists the border points that thinning must keep. If all four corners of the border's bounding
// box have a point within the tolerance, those are enough. Otherwise the points along the two
// sides meeting at each missing corner are added too. The list may hold a point twice, which does
// no harm because the caller only sets a priority through it.
void CTinBuilder::protectCorners(const CUIntArray& border, CUIntArray& protectedPoints) const
{
    const auto& pts = m_Points.vec();
    double bxMin = DBL_MAX, byMin = DBL_MAX, bxMax = -DBL_MAX, byMax = -DBL_MAX;
    for (UINT i : border.vec()) {
        bxMin = std::min(bxMin, pts[i].x);
        byMin = std::min(byMin, pts[i].y);
        bxMax = std::max(bxMax, pts[i].x);
        byMax = std::max(byMax, pts[i].y);
    }
    const double t = m_Tolerance;
    auto left = [&](UINT i) { return pts[i].x < bxMin + t; };
    auto right = [&](UINT i) { return pts[i].x > bxMax - t; };
    auto bottom = [&](UINT i) { return pts[i].y < byMin + t; };
    auto top = [&](UINT i) { return pts[i].y > byMax - t; };
    bool tl = false, tr = false, br = false, bl = false;
    for (UINT i : border.vec()) {
        if (tl && tr && br && bl) break;
        if (top(i)) {
            if (left(i)) protectedPoints.Add(i), tl = true;
            else if (right(i)) protectedPoints.Add(i), tr = true;
        }
        if (bottom(i)) {
            if (right(i)) protectedPoints.Add(i), br = true;
            if (left(i)) protectedPoints.Add(i), bl = true;
        }
    }
    if (tl && tr && br && bl) return;
    // A corner cut away: both sides that meet there are kept whole.
    for (UINT i : border.vec()) {
        // For a missing top left corner, all border points off the right and bottom sides are
        // kept. In a box from 0 to 10 that takes (0, 4) and (3, 10), and also a point such as (2,
        // 8) on the slanted cut itself.
        if ((!tl && !right(i) && !bottom(i)) || (!tr && !left(i) && !bottom(i)) || (!br && !left(i) && !top(i)) ||
            (!bl && !right(i) && !top(i)))
            protectedPoints.Add(i);
    }
}

// Builds the element in a fixed order: gather points, triangulate, thin, clip to the rectangle,
// then apply the other items. A negative threshold turns thinning off. The result is 1 only if
// triangles remain at the end.
int CTinBuilder::Create(CArray<CData*>& data, double xMin, double yMin, double xMax, double yMax, double threshold,
                        double tolerance)
{
    RemoveAll();
    m_Tolerance = tolerance;
    for (CData* item : data.vec()) {
        // Only items of kind 1 supply points here; kinds 2 to 6 are applied by DoPostProcessing
        // once a mesh exists. An item whose points cannot be read is passed over.
        if (!item || item->GetKind() != 1) continue;
        CPoint3DArray points;
        if (item->ReadPoints(points)) m_Points.vec().insert(m_Points.vec().end(), points.vec().begin(), points.vec().end());
    }
    bool triangulated = m_Points.GetSize() >= 3 && triangulatePoints();
    if (triangulated && threshold >= 0.0) {
        CUIntArray border;
        if (FindIndexPointsBorder(border)) {
            CUIntArray protectedPoints;
            protectCorners(border, protectedPoints);
            CPointPriorityArray records;
            CalculatePrioritiPoints(records);
            // The records are still in point order, so record i belongs to point i. This must come
            // before the sort, which breaks that link and leaves only the index field.
            for (UINT i : protectedPoints.vec()) records.vec()[i].priority = kProtected;
            sortAscending(records);
            const auto& r = records.vec();
            const size_t n = r.size();
            size_t j0 = 0;
            while (j0 < n && !(r[j0].priority > threshold)) ++j0;
            // No record above the threshold (a threshold of 1000 or more):
            // nothing is thinned rather than scanning from past the end.
            size_t start = 0;
            if (j0 > 0 && j0 < n) {
                // The walk back begins at the first record above the threshold and stops at one
                // that is not protected. With priorities 0.1, 0.2, 0.5, 1000 and a threshold of
                // 0.3, it stops at once at 0.5 and drops two points. With a threshold of 0.6 it
                // starts on 1000 and steps back to 0.5, so that point stays as well.
                for (size_t s = j0; s >= 1; --s)
                    if (r[s].priority <= kProtectedCut) {
                        start = s;
                        break;
                    }
            }
            if (start > 0) {
                // The kept points are stored in priority order, which renumbers them. The old
                // triangles would then refer to the wrong points, so they are removed before the
                // points are triangulated again.
                CPoint3DArray kept;
                kept.vec().reserve(n - start);
                for (size_t k = start; k < n; ++k) kept.vec().push_back(m_Points.vec()[r[k].index]);
                m_Points.vec().swap(kept.vec());
                m_Triangles.RemoveAll();
                triangulated = triangulatePoints();
                // A failed triangulation returns before it updates the extents, so they are
                // brought in line with the thinned points here. No triangles are left in this
                // case, and the clip below is skipped.
                if (!triangulated) CalculateExtents();
            }
        }
    }
    if (triangulated || !m_Triangles.IsEmpty()) {
        // With a coarse tolerance the side insertion can pass a triangle by
        // when a point lies within the tolerance of a side; the triangle
        // then stays whole across the side, and the next element leaves a
        // hole beside it. Such a clip is made again at a fine tolerance.
        const CPoint3DArray points = m_Points;
        const CTriangleArray triangles = m_Triangles;
        ClipByRect(xMin, yMin, xMax, yMax);
        // Looks only at points that triangles use, since leftover points beyond the rectangle say
        // nothing about the clip. The range check on v also passes over the indices of erased
        // triangles.
        auto outside = [&]() {
            const double t = m_Tolerance;
            for (const CTriangle& tr : m_Triangles.vec())
                for (UINT v : {tr.i0, tr.i1, tr.i2}) {
                    if (v >= m_Points.vec().size()) continue;
                    const CPoint3D& p = m_Points.vec()[v];
                    if (p.x < xMin - t || p.x > xMax + t || p.y < yMin - t || p.y > yMax + t) return true;
                }
            return false;
        };
        if (m_Tolerance > 1e-6 && outside()) {
            const double tolerance = m_Tolerance;
            // The second clip has to start from the mesh as it was before the first, with matching
            // extents. The caller's tolerance is put back afterwards because the later steps use
            // it.
            m_Points = points;
            m_Triangles = triangles;
            CalculateExtents();
            m_Tolerance = 1e-6;
            ClipByRect(xMin, yMin, xMax, yMax);
            m_Tolerance = tolerance;
        }
        if (!m_Triangles.IsEmpty()) {
            // The rectangle counts as known only while the post-processing runs; the flag is
            // lowered straight after, so later calls do not take these sides for their own.
            m_haveSides = true;
            m_sides[0] = xMin, m_sides[1] = yMin, m_sides[2] = xMax, m_sides[3] = yMax;
            DoPostProcessing(data);
            m_haveSides = false;
        }
    }
    m_bValid = m_Triangles.IsEmpty() ? 0 : 1;
    return m_bValid;
}

// Gathers the triangles inside at least one of the item's polygons, each listed once even where
// polygons overlap. The centroid decides, except that a polygon covering the whole extent takes
// every triangle, erased ones included. False means the polygons could not be read; true may come
// with an empty list.
bool CTinBuilder::trianglesInsideItem(CData& item, std::vector<UINT>& triangles)
{
    triangles.clear();
    CPolygon3DArray polygons;
    if (!item.ReadPolygons(polygons)) return false;
    std::vector<char> listed(m_Triangles.vec().size(), 0);
    for (CPolygon3D& polygon : polygons.vec()) {
        CUIntArray inside;
        FindIndexTrianglesInsidePolygon(polygon, inside);
        for (UINT k : inside.vec())
            if (k < listed.size() && !listed[k]) listed[k] = 1, triangles.push_back(k);
    }
    return true;
}

// Applies the items by kind, not in list order: breaklines (3, then 2), replacement heights (4),
// clips (5), holes (6). Clips and holes only drop triangles, so the unused points are purged last.
int CTinBuilder::DoPostProcessing(CArray<CData*>& data)
{
    // These are handed to Simplify, which calls this method again. As the list holds kind 5 alone,
    // the inner call meets no replacement polygon and the recursion ends there.
    CArray<CData*> clips;
    for (CData* item : data.vec())
        if (item && item->GetKind() == 5) clips.Add(item);
    // Breaklines without heights take the model's, then breaklines with
    // heights give theirs to the model.
    for (int kind : {3, 2}) {
        for (CData* item : data.vec()) {
            if (!item || item->GetKind() != kind) continue;
            CSegment3DArray segments;
            // An unreadable breakline ends the whole pass, with the clips, holes and purge not yet
            // done. Unreadable polygon items further down are merely skipped.
            if (!item->ReadSegments(segments)) return 0;
            m_endsOnEdgesFirst = true;
            const int inserted = IntersectWithSegments(segments, kind == 2 ? 1 : 0, 1);
            m_endsOnEdgesFirst = false;
            // A result of -1 still leaves a mesh to go on with. The segments that failed are
            // listed by zero-based number in m_failedSegments, hence the i + 1 in the message.
            if (inserted == -1) {
                for (size_t i : m_failedSegments) {
                    const CSegment3D& g = segments.vec()[i];
                    char text[256];
                    std::snprintf(text, sizeof text,
                                  "Breakline segment %zu from (%.3f, %.3f) to (%.3f, %.3f) could not be fully inserted",
                                  i + 1, g.start.x, g.start.y, g.end.x, g.end.y);
                    Errors_Add(text);
                }
            }
        }
    }
    for (CData* item : data.vec()) {
        if (!item || item->GetKind() != 4) continue;
        CPolygon3DArray polygons;
        if (!item->ReadPolygons(polygons)) continue;
        bool changed = false;
        for (size_t k = 0; k < polygons.vec().size(); ++k) {
            CPolygon3D& polygon = polygons.vec()[k];
            CUIntArray inside;
            if (!FindIndexPointsInsidePolygon(polygon, inside)) continue;
            changed = true;
            // The points were picked inside or on the outline, so each has a
            // height there; one that has none keeps its own and is named.
            size_t missing = 0;
            // Points into m_Points, which must not grow or be reordered until the message below is
            // written. Simplify does reorder the points, and so runs only after all polygons of
            // the item are done.
            const CPoint3D* first = nullptr;
            for (UINT i : inside.vec()) {
                CPoint3D& p = m_Points.vec()[i];
                double z = p.z;
                if (polygon.FindZ(p.x, p.y, z) && std::isfinite(z)) p.z = z;
                else if (missing++ == 0) first = &p;
            }
            if (missing > 0) {
                char text[256];
                std::snprintf(text, sizeof text,
                              "Replace polygon %zu: %zu points, the first at (%.3f, %.3f), have no height on it and "
                              "keep the terrain's",
                              k + 1, missing, first->x, first->y);
                Errors_Add(text);
            }
        }
        // With both limits at zero, only points of priority 0 or less go: those whose surrounding
        // triangles share one normal, as on a newly levelled area, and those no triangle uses.
        // Border points stay.
        if (changed) Simplify(0.0, 0.0, clips);
    }
    for (CData* item : data.vec()) {
        if (!item || item->GetKind() != 5) continue;
        std::vector<UINT> inside;
        if (!trianglesInsideItem(*item, inside)) continue;
        // Polygons of one item add up, while separate items narrow each other down: after two clip
        // items only triangles inside both are left. An item that is read but covers no triangle
        // empties the mesh.
        CTriangleArray kept;
        kept.vec().reserve(inside.size());
        for (UINT k : inside) kept.vec().push_back(m_Triangles.vec()[k]);
        m_Triangles.vec().swap(kept.vec());
    }
    for (CData* item : data.vec()) {
        if (!item || item->GetKind() != 6) continue;
        std::vector<UINT> inside;
        if (!trianglesInsideItem(*item, inside)) continue;
        // Erasing in place keeps the remaining numbers in the list valid; removing the triangle
        // would shift those behind it.
        for (UINT k : inside) m_Triangles.vec()[k] = CTriangle{kDeletedIndex, kDeletedIndex, kDeletedIndex};
    }
    return PurgeUnusedPoints();
}

// Sorts the outline edges that run along the mesh's extent into four lists of index pairs, two
// entries per edge. An edge needs both ends within the tolerance of the same side, and goes into
// one list at most. Returns 1 if at least one list has an edge.
int CTinBuilder::FindIndexSegmentsExtentBorder(CUIntArray& top, CUIntArray& bottom, CUIntArray& right,
                                               CUIntArray& left)
{
    top.RemoveAll();
    bottom.RemoveAll();
    right.RemoveAll();
    left.RemoveAll();
    const auto& pts = m_Points.vec();
    const double t = m_Tolerance;
    // Only a triangle with two corners by the extent's sides can have an
    // edge along one; both triangles of such an edge are among them, so the
    // edges of these alone are counted as in the whole mesh.
    auto bySide = [&](const CPoint3D& p) {
        return p.y > m_yMax - t || p.y < m_yMin + t || p.x > m_xMax - t || p.x < m_xMin + t;
    };
    std::vector<uint32_t> ring;
    {
        const auto& tris = m_Triangles.vec();
        std::vector<char> near(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) near[i] = bySide(pts[i]) ? 1 : 0;
        for (size_t k = 0; k < tris.size(); ++k) {
            const CTriangle& tr = tris[k];
            if (deleted(tr)) continue;
            if (tr.i0 >= pts.size() || tr.i1 >= pts.size() || tr.i2 >= pts.size()) {
                // Left to the whole count, which knows what to make of it.
                ring.clear();
                break;
            }
            if (near[tr.i0] + near[tr.i1] + near[tr.i2] >= 2) ring.push_back(static_cast<uint32_t>(k));
        }
    }
    CUIntArray pairs;
    // Edges on the inner rim of the ring also count once, because their other triangle was left
    // out. That triangle has at most one corner by the sides, so such an edge has an end away from
    // them and fails every test below. An empty ring falls back to counting the whole mesh.
    if (ring.empty()) FindIndexSegmentsBorder(pairs);
    else findIndexSegmentsBorderOf(ring, pairs);
    for (size_t k = 0; k + 1 < pairs.vec().size(); k += 2) {
        const UINT a = pairs.vec()[k], b = pairs.vec()[k + 1];
        const CPoint3D &p = pts[a], &q = pts[b];
        CUIntArray* side = nullptr;
        // The order of the tests settles short edges at a corner. With an extent of 0 to 10 and a
        // tolerance of 0.5, the edge from (0, 10) to (0, 9.6) fits both top and left, and goes to
        // the top.
        if (p.y > m_yMax - t && q.y > m_yMax - t) side = &top;
        else if (p.y < m_yMin + t && q.y < m_yMin + t) side = &bottom;
        else if (p.x > m_xMax - t && q.x > m_xMax - t) side = &right;
        else if (p.x < m_xMin + t && q.x < m_xMin + t) side = &left;
        if (side) side->Add(a), side->Add(b);
    }
    for (CUIntArray* side : {&top, &bottom, &right, &left}) side->vec().shrink_to_fit();
    return top.IsEmpty() && bottom.IsEmpty() && right.IsEmpty() && left.IsEmpty() ? 0 : 1;
}

// Gives the same edges as FindIndexSegmentsExtentBorder, but as coordinates, which still mean
// something once this mesh is renumbered or when another mesh is to be matched to them.
// UniformBorder takes segments of this form.
int CTinBuilder::FindSegmentsExtentBorder(CSegment3DArray& top, CSegment3DArray& bottom, CSegment3DArray& right,
                                          CSegment3DArray& left)
{
    CUIntArray it, ib, ir, il;
    const int any = FindIndexSegmentsExtentBorder(it, ib, ir, il);
    const auto& pts = m_Points.vec();
    auto fill = [&](const CUIntArray& pairs, CSegment3DArray& out) {
        out.RemoveAll();
        out.vec().reserve(pairs.vec().size() / 2);
        for (size_t k = 0; k + 1 < pairs.vec().size(); k += 2)
            out.vec().push_back(CSegment3D(pts[pairs.vec()[k]], pts[pairs.vec()[k + 1]]));
    };
    fill(it, top);
    fill(ib, bottom);
    fill(ir, right);
    fill(il, left);
    return any;
}

// Fits the element's border to the given side segments in two passes: border vertices move onto
// nearby side vertices, then the side vertices left over split border edges. Returns 1 if a point
// or triangle changed. Triangles that lost their area stay in the mesh, since no purge is done
// here.
int CTinBuilder::UniformBorder(CSegment3DArray& segments)
{
    if (segments.IsEmpty()) return 0;
    // Only the element's border is touched: each border vertex within the
    // tolerance of a side vertex takes it (place and height), the side
    // vertices no border vertex took split the border edge they lie on.
    // Vertices inside stay where they are, however near a side: they may be
    // a breakline's, kept closer than the tolerance to the side on purpose.
    auto& pts = m_Points.vec();
    auto& tris = m_Triangles.vec();
    // Sorted by x so that the search below can start at p.x - t. Vertices that agree in x and y
    // are merged into one, even if their heights differ.
    std::vector<CPoint3D> side;
    side.reserve(segments.vec().size() * 2);
    for (const CSegment3D& s : segments.vec()) side.push_back(s.start), side.push_back(s.end);
    std::sort(side.begin(), side.end(), [](const CPoint3D& a, const CPoint3D& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    side.erase(std::unique(side.begin(), side.end(),
                           [](const CPoint3D& a, const CPoint3D& b) { return a.x == b.x && a.y == b.y; }),
               side.end());
    CUIntArray pairs;
    FindIndexSegmentsBorder(pairs);
    std::vector<UINT> border(pairs.vec().begin(), pairs.vec().end());
    std::sort(border.begin(), border.end());
    border.erase(std::unique(border.begin(), border.end()), border.end());
    const double t = m_Tolerance;
    // Each border vertex within the tolerance of side vertices takes the
    // nearest. Two may take the same one (the element had a vertex of its
    // own beside one both elements hold): the triangle between them then
    // has no area and goes when the mesh is purged.
    std::vector<char> taken(side.size(), 0);
    bool changed = false;
    for (UINT v : border) {
        if (v >= pts.size()) continue;
        CPoint3D& p = pts[v];
        auto it = std::lower_bound(side.begin(), side.end(), p.x - t,
                                   [](const CPoint3D& a, double x) { return a.x < x; });
        long long best = -1;
        double bestD = DBL_MAX;
        for (; it != side.end() && it->x <= p.x + t; ++it)
            if (std::fabs(it->x - p.x) < t && std::fabs(it->y - p.y) < t) {
                // The tolerance is tested per axis, the distance only picks the nearest. With a
                // tolerance of 0.1, a side vertex 0.08 off in both x and y still counts, although
                // it is 0.113 away.
                const double d = std::hypot(it->x - p.x, it->y - p.y);
                if (d < bestD) bestD = d, best = it - side.begin();
            }
        if (best < 0) continue;
        const CPoint3D& q = side[static_cast<size_t>(best)];
        if (p.x != q.x || p.y != q.y || p.z != q.z) changed = true;
        p = q;
        taken[static_cast<size_t>(best)] = 1;
    }
    // The border edges by their ends, with the triangle of each.
    struct Edge {
        UINT a, b, c;  // the edge a-b and the triangle's third vertex
        size_t triangle;
    };
    std::vector<Edge> edges;
    {
        std::vector<char> onBorder(pts.size(), 0);
        for (UINT v : border)
            if (v < pts.size()) onBorder[v] = 1;
        // The key puts the smaller index in the upper 32 bits, so an edge 3-7 and its reverse 7-3
        // give the same key. The ends alone would not do: an inner edge can also join two border
        // vertices.
        std::vector<std::pair<uint64_t, size_t>> wanted;
        for (size_t k = 0; k + 1 < pairs.vec().size(); k += 2) {
            const UINT a = pairs.vec()[k], b = pairs.vec()[k + 1];
            wanted.push_back({static_cast<uint64_t>(std::min(a, b)) << 32 | std::max(a, b), k / 2});
        }
        std::sort(wanted.begin(), wanted.end());
        for (size_t k = 0; k < tris.size(); ++k) {
            const CTriangle& tr = tris[k];
            const UINT v[3] = {tr.i0, tr.i1, tr.i2};
            // This passes over erased triangles too, as their indices lie beyond the points.
            if (v[0] >= pts.size() || v[1] >= pts.size() || v[2] >= pts.size()) continue;
            for (int i = 0; i < 3; ++i) {
                const UINT a = v[i], b = v[(i + 1) % 3];
                if (!onBorder[a] || !onBorder[b]) continue;
                const uint64_t key = static_cast<uint64_t>(std::min(a, b)) << 32 | std::max(a, b);
                auto it = std::lower_bound(wanted.begin(), wanted.end(), std::pair<uint64_t, size_t>{key, 0});
                if (it != wanted.end() && it->first == key) edges.push_back({a, b, v[(i + 2) % 3], k});
            }
        }
    }
    // The side vertices left over, each on the border edge that holds it.
    auto turn = [&](const CPoint3D& a, const CPoint3D& b, const CPoint3D& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    for (size_t k = 0; k < side.size(); ++k) {
        if (taken[k]) continue;
        const CPoint3D& q = side[k];
        for (size_t e = 0; e < edges.size(); ++e) {
            // Taken as a copy because the entry is overwritten and the list grows below. The
            // references a, b and c are likewise finished with before pts.push_back, which may
            // move the points.
            const Edge ed = edges[e];
            const CPoint3D &a = pts[ed.a], &b = pts[ed.b];
            const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
            if (!(len2 > 0)) continue;
            // f is the place along the edge and off the distance from it. For an edge from (0, 0)
            // to (10, 0) and q at (4, 0.01), f is 0.4 and off is 0.01. A vertex level with an end
            // or beyond it is left to the other edges.
            const double f = ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2;
            if (!(f > 0 && f < 1)) continue;
            const double off = std::fabs((q.x - a.x) * dy - (q.y - a.y) * dx) / std::sqrt(len2);
            if (!(off < t)) continue;
            // A split this close to an end would only make a sliver, so the vertex is given up
            // without trying further edges.
            if (q.Matching2D(a, t * 1e-3) || q.Matching2D(b, t * 1e-3)) break;
            const CPoint3D& c = pts[ed.c];
            const double whole = turn(a, b, c);
            // Both halves must turn the same way as the whole triangle. Otherwise q lies past one
            // of the other two sides and the split would fold the mesh over. A triangle without
            // area fails this as well.
            if (!(turn(a, q, c) * whole > 0) || !(turn(q, b, c) * whole > 0)) break;
            const UINT qi = static_cast<UINT>(pts.size());
            pts.push_back(q);
            CTriangle& tr = tris[ed.triangle];
            // The first half keeps the triangle's turn: (a, q, c) as (a, b, c).
            tr.i0 = ed.a, tr.i1 = qi, tr.i2 = ed.c;
            tris.push_back(CTriangle{qi, ed.b, ed.c});
            // Both halves go back into the list so that further side vertices can split them. With
            // vertices at 4 and 7 on an edge from 0 to 10, the first leaves 0-4 and 4-10, and the
            // second then splits 4-10.
            edges[e] = Edge{ed.a, qi, ed.c, ed.triangle};
            edges.push_back(Edge{qi, ed.b, ed.c, tris.size() - 1});
            changed = true;
            break;
        }
    }
    if (changed) CalculateExtents();
    return changed ? 1 : 0;
}

// Rates each point by how much the surface bends there: the larger standard deviation of the x and
// y components of the unit normals around it. Two triangles with x components 0.6 and -0.6 give
// sxx 0.72 and sx 0, so sqrt(2 * 0.72) / 2 = 0.6. A plane gives 0. Records come out in point
// order, which callers rely on when they set protected priorities.
int CTinBuilder::CalculatePrioritiPoints(CPointPriorityArray& priorities)
{
    const auto& pts = m_Points.vec();
    const size_t n = pts.size();
    struct Sums {
        double sx = 0, sy = 0, sxx = 0, syy = 0;
        unsigned k = 0;
    };
    std::vector<Sums> sums(n);
    for (const CTriangle& t : m_Triangles.vec()) {
        if (deleted(t) || t.i0 >= n || t.i1 >= n || t.i2 >= n) continue;
        UINT i0 = t.i0, i1 = t.i1, i2 = t.i2;
        // All normals must point up. A clockwise triangle would have its components negated and
        // make a plain slope look like a bend.
        if (!IsCounterClockwise(pts[i0].x, pts[i0].y, pts[i1].x, pts[i1].y, pts[i2].x, pts[i2].y)) std::swap(i1, i2);
        const CPoint3D &p0 = pts[i0], &p1 = pts[i1], &p2 = pts[i2];
        const double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
        const double bx = p2.x - p1.x, by = p2.y - p1.y, bz = p2.z - p1.z;
        double nx = ay * bz - az * by, ny = az * bx - ax * bz;
        const double nz = ax * by - ay * bx;
        double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A triangle without area has a zero normal; dividing by 1 keeps it zero instead of making
        // it NaN, and it counts like a level triangle.
        if (len == 0.0) len = 1.0;
        nx /= len;
        ny /= len;
        for (UINT v : {i0, i1, i2}) {
            Sums& s = sums[v];
            s.sx += nx, s.sy += ny, s.sxx += nx * nx, s.syy += ny * ny, ++s.k;
        }
    }
    priorities.SetSize(static_cast<int>(n));
    auto& out = priorities.vec();
    for (size_t i = 0; i < n; ++i) {
        const Sums& s = sums[i];
        // Points that no live triangle uses stay at -1, below any threshold from zero up, and so
        // are the first to go.
        double p = -1.0;
        if (s.k > 0) {
            const double k = s.k;
            // On a plane the two terms are nearly equal and rounding can push the difference below
            // zero, which would make the square root NaN and upset the sort.
            const double vx = std::max(0.0, k * s.sxx - s.sx * s.sx);
            const double vy = std::max(0.0, k * s.syy - s.sy * s.sy);
            p = std::max(0.0, std::max(std::sqrt(vx), std::sqrt(vy)) / k);
        }
        out[i] = CPointPriority{static_cast<UINT>(i), p};
    }
    return out.empty() ? 0 : 1;
}

// Rates the points, raises the whole border to the protected priority and sorts. The border thus
// forms the tail of the records, and must be marked before the sort while record i is still point
// i.
bool CTinBuilder::sortedPriorities(CPointPriorityArray& records)
{
    CUIntArray border;
    FindIndexPointsBorder(border);
    CalculatePrioritiPoints(records);
    for (UINT i : border.vec()) records.vec()[i].priority = kProtected;
    sortAscending(records);
    return true;
}

// Drops the points up to the threshold or the given percentage of all points, whichever is more,
// but never the border. The mesh counts as invalid until the end, and a failure on the way leaves
// the builder empty.
int CTinBuilder::Simplify(double threshold, double percent, CArray<CData*>& data)
{
    m_bValid = 0;
    const size_t n = m_Points.vec().size();
    if (n > 2 && !m_Triangles.IsEmpty()) {
        CPointPriorityArray records;
        sortedPriorities(records);
        const auto& r = records.vec();
        size_t c = 0;
        while (c < n && r[c].priority <= threshold) ++c;
        // With 200 points, 40 under the threshold and a percentage of 30, the share is 20, so c
        // rises to 60. If 150 of the 200 are border points and 50 percent is asked for, c starts
        // at 100 and backs off to 49, the last record not protected, which stays too.
        if (static_cast<double>(c) * 100.0 / static_cast<double>(n) < percent) {
            const double want = std::trunc(static_cast<double>(n) * percent * 0.01);
            c = want >= static_cast<double>(n) ? n : static_cast<size_t>(std::max(0.0, want));
        }
        // A cut that reaches every point leaves nothing to triangulate: the
        // element goes (no record past the end is read).
        if (c >= n) {
            RemoveAll();
            return 0;
        }
        while (c > 0 && r[c].priority > kProtectedCut) --c;
        // Nothing is to be dropped, so the present triangles are kept and only the items are
        // applied.
        if (c == 0) {
            DoPostProcessing(data);
            m_bValid = m_Triangles.IsEmpty() ? 0 : 1;
        } else {
            CPoint3DArray kept;
            kept.vec().reserve(n - c);
            for (size_t k = c; k < n; ++k) kept.vec().push_back(m_Points.vec()[r[k].index]);
            if (Load(kept, nullptr, 1e-6)) {
                DoPostProcessing(data);
                m_bValid = m_Triangles.IsEmpty() ? 0 : 1;
            }
        }
    }
    if (!m_bValid) RemoveAll();
    return m_bValid;
}

// Thins hard for a coarse level: the border and some 25 (level 3) or 50 of the most telling inner
// points stay, and a regular grid sampled from the mesh fills in when enough points were dropped.
int CTinBuilder::SimplifySuper(CTinMesh& mesh, CArray<CData*>& data, int level)
{
    m_bValid = 0;
    const size_t n = m_Points.vec().size();
    if (n <= 2 || m_Triangles.IsEmpty()) {
        RemoveAll();
        return 0;
    }
    CUIntArray border;
    FindIndexPointsBorder(border);
    CPointPriorityArray records;
    sortedPriorities(records);
    const auto& r = records.vec();
    const long long interior = level == 3 ? 25 : 50;
    // d is the number of points to drop. With 1000 points, 100 on the border and level 3, it is
    // 875 and 125 points stay. A small element gives a negative number, set to 0, and keeps
    // everything.
    long long d = static_cast<long long>(n) - static_cast<long long>(border.GetSize()) - interior;
    if (d < 0) d = 0;
    while (d > 0 && r[static_cast<size_t>(d)].priority > kProtectedCut) --d;
    CPoint3DArray kept;
    for (size_t k = static_cast<size_t>(d); k < n; ++k) kept.vec().push_back(m_Points.vec()[r[k].index]);
    const long long e = level == 3 ? 25 : 37;
    // The grid adds at most (e - 1) squared points, fewer than the d dropped, so the element never
    // ends up with more points than before. For the 875 above, 625 is less, and up to 576 are
    // added.
    if (e * e < d) {
        for (long long i = 1; i < e; ++i)
            for (long long k = 1; k < e; ++k) {
                // i and k run from 1 to e - 1, so no grid point falls on the edge of the extent,
                // where the border's own points decide. The extents are still those from before
                // Load.
                const double x = m_xMin + static_cast<double>(i) * (m_xMax - m_xMin) / static_cast<double>(e);
                const double y = m_yMin + static_cast<double>(k) * (m_yMax - m_yMin) / static_cast<double>(e);
                double z = 0.0;
                // Places where the mesh gives no height are left out of the grid.
                if (mesh.TinEvaluate(MESH_TS2, x, y, &z)) kept.Add(CPoint3D(x, y, z));
            }
    }
    if (Load(kept, nullptr, 1e-6)) {
        DoPostProcessing(data);
        m_bValid = m_Triangles.IsEmpty() ? 0 : 1;
    }
    if (!m_bValid) RemoveAll();
    return m_bValid;
}
