/*
 * Finds crossings among plan edges and turns them into messages for the error list. Both reports
 * convert their input to plain edges and pass them to one grid search, which calls back with the
 * two edge indices and the crossing point. The breakline report then compares heights at that
 * point and collects its findings before naming them. The polygon report adds an area test for
 * each part and stops its search at the first crossing.
 */
#include "InputChecks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "Errors.h"

namespace {

struct Edge {
    double ax, ay, bx, by;
};

// Twice the signed area of triangle a, b, c: positive when c lies left of a->b. For (0,0), (1,0),
// (0,1) it gives 1.
double orient(double ax, double ay, double bx, double by, double cx, double cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether a and b cross inside both (touching at an end or running along
// each other is no crossing); the crossing point when they do.
bool crossInside(const Edge& a, const Edge& b, double* x, double* y)
{
    const double o1 = orient(a.ax, a.ay, a.bx, a.by, b.ax, b.ay), o2 = orient(a.ax, a.ay, a.bx, a.by, b.bx, b.by);
    const double o3 = orient(b.ax, b.ay, b.bx, b.by, a.ax, a.ay), o4 = orient(b.ax, b.ay, b.bx, b.by, a.bx, a.by);
    // Each edge must have its ends strictly on opposite sides of the other. A zero, from an end on
    // the line, fails, and so does a NaN.
    if (!((o1 < 0 && o2 > 0) || (o1 > 0 && o2 < 0)) || !((o3 < 0 && o4 > 0) || (o3 > 0 && o4 < 0))) return false;
    // The share of a's length at which b's line is met. The signs differ, so the divisor is not
    // zero: o3 = 1 and o4 = -3 give t = 0.25, a quarter of the way along a.
    const double t = o3 / (o3 - o4);
    *x = a.ax + t * (a.bx - a.ax);
    *y = a.ay + t * (a.by - a.ay);
    return true;
}

// Every pair of edges that cross inside both, each pair once, in no set
// order: the edges are filed by the grid cells their extents cover, and a
// pair is tested only in the lowest cell the two extents share.
void forEachCrossing(const std::vector<Edge>& edges, const std::function<bool(size_t, size_t, double, double)>& f)
{
    if (edges.size() < 2) return;
    double xmin = DBL_MAX, ymin = DBL_MAX, xmax = -DBL_MAX, ymax = -DBL_MAX, length = 0;
    size_t finite = 0;
    // Edges with a NaN or infinite end are left out: they would spoil the extents, and their cell
    // numbers could not be converted to int. They keep their index, so the indices passed to f
    // still match the input.
    std::vector<char> usable(edges.size(), 0);
    for (size_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        if (!std::isfinite(e.ax) || !std::isfinite(e.ay) || !std::isfinite(e.bx) || !std::isfinite(e.by)) continue;
        usable[i] = 1, ++finite;
        xmin = std::min({xmin, e.ax, e.bx}), xmax = std::max({xmax, e.ax, e.bx});
        ymin = std::min({ymin, e.ay, e.by}), ymax = std::max({ymax, e.ay, e.by});
        length += std::hypot(e.bx - e.ax, e.by - e.ay);
    }
    if (finite < 2) return;
    const double side = std::max(xmax - xmin, ymax - ymin);
    // The larger of an even share of the area and the mean edge length, so that a typical edge
    // covers few cells. For 100 edges over 1000 by 1000 with mean length 30, the cell is 100 and
    // each axis gets 11 cells.
    double cell = std::max(side / std::sqrt(static_cast<double>(finite)), length / static_cast<double>(finite));
    if (!(cell > 0) || !std::isfinite(cell)) cell = 1.0;
    // The cap bounds the memory of the grid, however many edges come in.
    const int nx = std::clamp(static_cast<int>((xmax - xmin) / cell) + 1, 1, 2048);
    const int ny = std::clamp(static_cast<int>((ymax - ymin) / cell) + 1, 1, 2048);
    // The cell size is fitted again to the clamped count. An axis without extent gets 1.0, which
    // avoids dividing by zero in col and row.
    const double cx = (xmax - xmin) / nx > 0 ? (xmax - xmin) / nx : 1.0;
    const double cy = (ymax - ymin) / ny > 0 ? (ymax - ymin) / ny : 1.0;
    // A point at xmax computes to column nx, so the clamp puts it in the last one.
    auto col = [&](double x) { return std::clamp(static_cast<int>((x - xmin) / cx), 0, nx - 1); };
    auto row = [&](double y) { return std::clamp(static_cast<int>((y - ymin) / cy), 0, ny - 1); };
    std::vector<std::vector<uint32_t>> cells(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    for (size_t i = 0; i < edges.size(); ++i) {
        if (!usable[i]) continue;
        const Edge& e = edges[i];
        // An edge is filed in every cell of its bounding box, not just those the line passes
        // through; the test for the shared corner below depends on this.
        for (int r = row(std::min(e.ay, e.by)); r <= row(std::max(e.ay, e.by)); ++r)
            for (int c = col(std::min(e.ax, e.bx)); c <= col(std::max(e.ax, e.bx)); ++c)
                cells[static_cast<size_t>(r) * nx + c].push_back(static_cast<uint32_t>(i));
    }
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) {
            const std::vector<uint32_t>& list = cells[static_cast<size_t>(r) * nx + c];
            for (size_t p = 0; p < list.size(); ++p)
                for (size_t q = p + 1; q < list.size(); ++q) {
                    const Edge &a = edges[list[p]], &b = edges[list[q]];
                    // The lower corner of the overlap of the two extents. Both edges were filed in
                    // its cell, so testing the pair there alone misses nothing and reports nothing
                    // twice.
                    const double lx = std::max(std::min(a.ax, a.bx), std::min(b.ax, b.bx));
                    const double ly = std::max(std::min(a.ay, a.by), std::min(b.ay, b.by));
                    if (lx > std::min(std::max(a.ax, a.bx), std::max(b.ax, b.bx)) ||
                        ly > std::min(std::max(a.ay, a.by), std::max(b.ay, b.by)))
                        continue;
                    if (col(lx) != c || row(ly) != r) continue;
                    double x, y;
                    if (crossInside(a, b, &x, &y) && !f(std::min(list[p], list[q]), std::max(list[p], list[q]), x, y))
                        return;
                }
        }
}

// Limits the messages for one item; further crossings share one closing line.
constexpr size_t kNamedAtMost = 20;

}  // namespace

namespace tincheck {

size_t ReportCrossingBreaklines(const CSegment3DArray& segments)
{
    const auto& s = segments.vec();
    std::vector<Edge> edges;
    edges.reserve(s.size());
    // One edge for each segment in the same order, so an edge index is also a segment index.
    for (const CSegment3D& g : s) edges.push_back({g.start.x, g.start.y, g.end.x, g.end.y});
    // Height by linear interpolation over plan length: from 10 to 20 over a length of 100, the
    // point 25 from the start gets 12.5. A segment without plan length gives its start height.
    auto heightAt = [&](const CSegment3D& g, double x, double y) {
        const double length = std::hypot(g.end.x - g.start.x, g.end.y - g.start.y);
        if (!(length > 0)) return g.start.z;
        return g.start.z + (g.end.z - g.start.z) * std::hypot(x - g.start.x, y - g.start.y) / length;
    };
    struct Found {
        size_t i, j;
        double x, y, zi, zj;
    };
    std::vector<Found> found;
    size_t count = 0;
    forEachCrossing(edges, [&](size_t i, size_t j, double x, double y) {
        // The tolerance below grows with the heights, to about 2e-6 at 1000. The negated
        // comparison also passes over NaN heights.
        const double zi = heightAt(s[i], x, y), zj = heightAt(s[j], x, y);
        // Lines meeting at one height agree: nothing to name.
        if (!(std::fabs(zi - zj) > 1e-6 + 1e-9 * std::max(std::fabs(zi), std::fabs(zj)))) return true;
        ++count;
        found.push_back({i, j, x, y, zi, zj});
        return true;
    });
    // The search reports in grid order; sorting makes the messages, and the choice of the first
    // twenty, follow the segment numbers.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
    for (size_t k = 0; k < found.size() && k < kNamedAtMost; ++k) {
        const Found& f = found[k];
        char text[320];
        std::snprintf(text, sizeof text,
                      "Breakline segments %zu and %zu cross at (%.3f, %.3f) with heights %.3f and %.3f: the model "
                      "holds only one of them there",
                      f.i + 1, f.j + 1, f.x, f.y, f.zi, f.zj);
        Errors_Add(text);
    }
    // With 25 crossings, 20 are named and this line reports 5 more.
    if (found.size() > kNamedAtMost) {
        char text[160];
        std::snprintf(text, sizeof text, "Breaklines cross at different heights at %zu more places", found.size() - kNamedAtMost);
        Errors_Add(text);
    }
    return count;
}

size_t ReportBadPolygons(const CArray<CPolygon3D>& polygons, const char* what)
{
    size_t named = 0;
    const auto& all = polygons.vec();
    for (size_t k = 0; k < all.size(); ++k) {
        const CPolygon3D& polygon = all[k];
        const auto& X = polygon.GetX().vec();
        const auto& Y = polygon.GetY().vec();
        const auto& parts = polygon.GetPartSizes().vec();
        // Holds the edges of all parts together, so one part crossing another counts as the
        // polygon crossing itself.
        std::vector<Edge> edges;
        bool flat = false;
        size_t at = 0;
        for (UINT n : parts) {
            // A part size running past the coordinates ends the walk; edges gathered so far are
            // still checked.
            if (at + n > X.size() || at + n > Y.size()) break;
            double area = 0, extent = 0;
            for (size_t i = 0; i < n; ++i) {
                // The last point of a part joins back to its first, so the outline need not repeat
                // it.
                const size_t a = at + i, b = at + (i + 1) % n;
                // Sums to twice the signed area: a square of side 2 at the origin gives 8.
                area += X[a] * Y[b] - X[b] * Y[a];
                extent = std::max({extent, std::fabs(X[a] - X[at]), std::fabs(Y[a] - Y[at])});
                // Repeated points, such as an explicit closing point, would make edges without
                // length and are skipped.
                if (X[a] != X[b] || Y[a] != Y[b]) edges.push_back({X[a], Y[a], X[b], Y[b]});
            }
            // Rounding leaves a hair of area on a flat outline far from the
            // origin: measured against the part's own size.
            if (n < 3 || !(std::fabs(area) > 1e-12 * extent * extent) || !std::isfinite(area)) flat = true;
            at += n;
        }
        bool crossed = false;
        double cx = 0, cy = 0;
        forEachCrossing(edges, [&](size_t, size_t, double x, double y) {
            crossed = true, cx = x, cy = y;
            // One crossing is enough to name the polygon, so the search stops.
            return false;
        });
        char text[256];
        // A figure of eight sums to no area too: it is named for its
        // crossing.
        if (flat && !crossed) {
            std::snprintf(text, sizeof text, "%s %zu has a part without area: it encloses nothing there", what, k + 1);
            Errors_Add(text);
        }
        if (crossed) {
            std::snprintf(text, sizeof text, "%s %zu crosses itself at (%.3f, %.3f): its inside is not defined there",
                          what, k + 1, cx, cy);
            Errors_Add(text);
        }
        // A polygon with both faults counts once.
        if (flat || crossed) ++named;
    }
    return named;
}

}  // namespace tincheck
