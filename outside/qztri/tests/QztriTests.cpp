// The polygon triangulation: results read back, ring edges kept, crossing
// and degenerate rings, refused input.
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Qztri.h"

namespace {

// The library sees points and triangles only as packed doubles and uint32.
CPoint3D* P(double* v) { return reinterpret_cast<CPoint3D*>(v); }
CTriangle* T(unsigned* v) { return reinterpret_cast<CTriangle*>(v); }

// What one polygon call gave, as flat arrays: point i sits at points[3 * i] to points[3 * i + 2],
// and triangle k has its corners at indices[3 * k] to indices[3 * k + 2]. A refused input leaves
// triangles at -1 and both arrays empty.
struct Tri {
    int triangles = -1;
    std::vector<double> points;
    std::vector<unsigned> indices;
};

// Goes through both calls, triangulate and read back, without extra points. n is the vertex count
// on the way in and the result's point count on the way out; it can grow (crossing edges add
// points) or shrink (repeats merge), so the buffers are sized only after the first call.
Tri Triangulate(std::vector<double> pts, std::vector<int> parts)
{
    Tri t;
    int n = static_cast<int>(pts.size() / 3);
    t.triangles = Qztri_TriangolaPoligono(&n, P(pts.data()), static_cast<int>(parts.size()), parts.data(), 0, nullptr);
    // Must come before the resizes: -1 cast to size_t would ask for an enormous array.
    if (t.triangles < 0) return t;
    t.points.resize(3 * static_cast<size_t>(n));
    t.indices.resize(3 * static_cast<size_t>(t.triangles));
    // Read at once, because the next triangulation on this thread replaces the stored result. A
    // result of 0 triangles is read too and has to answer 0, not -1.
    EXPECT_EQ(Qztri_Read(P(t.points.data()), T(t.indices.data())), t.triangles);
    for (unsigned i : t.indices) EXPECT_LT(i, static_cast<unsigned>(n));
    return t;
}

// Signed area of triangle k, half the cross product of its sides from the first corner. It is
// positive when the corners run counter-clockwise: (0,0), (1,0), (0,1) gives 0.5 * (1 * 1 - 0 * 0)
// = 0.5, and swapping two corners gives -0.5.
double Area(const Tri& t, size_t k)
{
    const double* a = &t.points[3 * t.indices[3 * k]];
    const double* b = &t.points[3 * t.indices[3 * k + 1]];
    const double* c = &t.points[3 * t.indices[3 * k + 2]];
    return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

// Sums the areas and checks the orientation of each triangle on the way. With all terms positive
// nothing cancels, so a total equal to the hull's area speaks against both gaps and overlaps.
double TotalArea(const Tri& t)
{
    double s = 0;
    for (size_t k = 0; k < static_cast<size_t>(t.triangles); ++k) {
        EXPECT_GT(Area(t, k), 0.0) << "counter-clockwise";
        s += Area(t, k);
    }
    return s;
}

// Every input ring edge is the edge of some triangle (by coordinates).
bool HasEdge(const Tri& t, double x1, double y1, double x2, double y2)
{
    // Points are compared as exact doubles, which works for ring vertices because they come back
    // unchanged. A ring edge split by a crossing or by a vertex lying on it is not found as a
    // whole.
    auto at = [&](unsigned i) { return std::make_pair(t.points[3 * i], t.points[3 * i + 1]); };
    const auto p = std::make_pair(x1, y1), q = std::make_pair(x2, y2);
    for (size_t k = 0; k < static_cast<size_t>(t.triangles); ++k)
        for (int e = 0; e < 3; ++e) {
            // The index (e + 1) % 3 wraps the third edge back to the first corner. Both directions
            // count as a match, since two triangles sharing an edge run along it in opposite
            // directions.
            const auto a = at(t.indices[3 * k + e]), b = at(t.indices[3 * k + (e + 1) % 3]);
            if ((a == p && b == q) || (a == q && b == p)) return true;
        }
    return false;
}

TEST(Qztri, SquareAndSquareWithHole)
{
    // Four different z values, so that a lost or mixed up z shows. With n points, h of them on the
    // hull's border, a full triangulation has 2n - 2 - h triangles: here 2 * 4 - 2 - 4 = 2.
    const Tri square = Triangulate({0, 0, 1, 0, 1, 2, 1, 1, 3, 1, 0, 4}, {4});
    ASSERT_EQ(square.triangles, 2);
    EXPECT_EQ(square.points.size(), 12u);
    EXPECT_NEAR(TotalArea(square), 1.0, 1e-12);
    std::set<double> zs;
    // Collected in a set because the order of the points is not part of what the polygon call
    // promises.
    for (size_t i = 0; i < 4; ++i) zs.insert(square.points[3 * i + 2]);
    EXPECT_EQ(zs, (std::set<double>{1, 2, 3, 4}));

    // Outer 4 x 4, hole 1..3 x 1..3: the hull is covered, the ring edges
    // are triangle edges, and no triangle crosses the hole's sides.
    const std::vector<double> pts = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0, 1, 1, 5, 1, 3, 5, 3, 3, 5, 3, 1, 5};
    // The inner ring is not cut out: its triangles belong to the result too, so the area is the
    // full 16 and not 16 - 4 = 12. The count is 2 * 8 - 2 - 4 = 10.
    const Tri holed = Triangulate(pts, {4, 4});
    ASSERT_EQ(holed.triangles, 10);  // 2n - 2 - hull points
    EXPECT_NEAR(TotalArea(holed), 16.0, 1e-12);
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 4; ++k) {
            // Ring r starts at vertex 4 * r. The modulo stays inside the ring, so k = 3 tests the
            // closing edge from the last vertex to the first.
            const double* a = &pts[3 * (4 * ring + k)];
            const double* b = &pts[3 * (4 * ring + (k + 1) % 4)];
            EXPECT_TRUE(HasEdge(holed, a[0], a[1], b[0], b[1])) << ring << " " << k;
        }
}

// Regions of the last polygon triangulation: triangles joined across edges
// that are not ring edges.
TEST(Qztri, RegionsFollowTheRingEdges)
{
    // Filled with -7, which is no valid region number, so a call that writes nothing can be told
    // from one that does. It reads the thread's last result, so it has to run after the
    // Triangulate that made t and before any other triangulation.
    auto regionsOf = [](const Tri& t, int& count) {
        std::vector<int> r(static_cast<size_t>(std::max(t.triangles, 0)), -7);
        count = Qztri_ReadRegions(r.data());
        return r;
    };
    // The centroid lies strictly inside its triangle, and no ring edge runs through a triangle, so
    // it never falls on a ring edge and its key is unambiguous.
    auto centroid = [](const Tri& t, size_t k, int axis) {
        return (t.points[3 * t.indices[3 * k] + axis] + t.points[3 * t.indices[3 * k + 1] + axis] +
                t.points[3 * t.indices[3 * k + 2] + axis]) / 3;
    };
    struct Case {
        const char* name;
        std::vector<double> pts;
        std::vector<int> parts;
        // Expected answer of Qztri_ReadRegions; 0 goes with a null key, for rings whose edges
        // cross.
        int regions;
        // Which region a centroid should fall in: triangles with the same key
        // share a region, different keys differ.
        int (*key)(double x, double y);
    };
    const std::vector<Case> cases = {
        {"square with a hole", {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0, 1, 1, 0, 3, 1, 0, 3, 3, 0, 1, 3, 0}, {4, 4}, 2,
         [](double x, double y) { return x > 1 && x < 3 && y > 1 && y < 3 ? 1 : 0; }},
        // A U: its notch is inside the hull but outside the ring.
        {"U", {0, 0, 0, 3, 0, 0, 3, 3, 0, 2, 3, 0, 2, 1, 0, 1, 1, 0, 1, 3, 0, 0, 3, 0}, {8}, 2,
         [](double x, double y) { return x > 1 && x < 2 && y > 1 ? 1 : 0; }},
        // Two squares side by side sharing the side x = 1, given twice.
        {"shared side", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0}, {4, 4}, 2,
         [](double x, double) { return x > 1 ? 1 : 0; }},
        {"bow tie", {0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 2, 2}, {4}, 0, nullptr},
    };
    for (const Case& c : cases) {
        const Tri t = Triangulate(c.pts, c.parts);
        // Has to stop the test on failure: r.front() below needs at least one triangle.
        ASSERT_GT(t.triangles, 0) << c.name;
        int count = -1;
        const std::vector<int> r = regionsOf(t, count);
        EXPECT_EQ(count, c.regions) << c.name;
        if (!c.key) {
            EXPECT_EQ(r.front(), -7) << c.name << ": nothing written";
            continue;
        }
        // Region numbers are not fixed in advance, so the first triangle met with a key decides
        // which number stands for it and the later ones must agree. -1 marks a key not met yet.
        std::vector<int> regionOfKey(2, -1);
        for (size_t k = 0; k < r.size(); ++k) {
            ASSERT_GE(r[k], 0);
            ASSERT_LT(r[k], count);
            const int key = c.key(centroid(t, k, 0), centroid(t, k, 1));
            if (regionOfKey[key] < 0) regionOfKey[key] = r[k];
            EXPECT_EQ(r[k], regionOfKey[key]) << c.name << " triangle " << k;
        }
        // Without this, a result that put all triangles in one region would pass the comparison in
        // the loop.
        EXPECT_NE(regionOfKey[0], regionOfKey[1]) << c.name;
    }
    // A point triangulation replaces the polygon result: there is a result but it has no ring
    // edges, hence 0. The null pointer is allowed here because nothing is written.
    std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    int n = 3;
    ASSERT_EQ(Qztri_Delaunay(&n, P(pts.data())), 1);
    EXPECT_EQ(Qztri_ReadRegions(nullptr), 0) << "after a point triangulation";
    // Refused input also drops the result of the successful call before it, so the answer changes
    // from 0 to -1.
    n = -1;
    ASSERT_EQ(Qztri_Delaunay(&n, P(pts.data())), -1);
    EXPECT_EQ(Qztri_ReadRegions(nullptr), -1) << "no result";
}

TEST(Qztri, CrossingTouchingAndDegenerateRings)
{
    struct Case {
        const char* name;
        std::vector<double> pts;
        std::vector<int> parts;
        int triangles;
        int points;
    };
    // Counts follow 2n - 2 - h, with h the points on the hull's border. The bow tie has 5 points
    // and h = 4, so 4 triangles. In the self-touching ring (2, 0) comes twice and lies on the
    // hull's lower side, so n = 5, h = 5 and 3 triangles. Inputs without any triangle still report
    // their distinct points, unlike Qztri_Delaunay, which sets the count to 0.
    const std::vector<Case> cases = {
        // A bow tie: its edges cross at (1, 1), which becomes a point.
        {"bow tie", {0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 2, 2}, {4}, 4, 5},
        // A ring that touches itself at (2, 0).
        {"self-touching", {0, 0, 0, 2, 0, 0, 3, 1, 0, 4, 0, 0, 2, 0, 0, 1, 1, 0}, {6}, 3, 5},
        {"repeated points", {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0}, {5}, 1, 3},
        {"all on a line", {0, 0, 0, 1, 1, 0, 2, 2, 0, 3, 3, 0}, {4}, 0, 4},
        {"one point", {5, 5, 1, 5, 5, 2}, {2}, 0, 1},
        {"no points", {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        const Tri t = Triangulate(c.pts, c.parts);
        EXPECT_EQ(t.triangles, c.triangles) << c.name;
        EXPECT_EQ(t.points.size(), 3u * static_cast<size_t>(c.points)) << c.name;
    }
    // The corners have z 0, 2, 0 and 2, so a z taken from the neighbours of the crossing lies
    // strictly between. A new point left at z = 0 would fail. The position gets a tolerance
    // because a crossing is computed and may be rounded.
    const Tri bow = Triangulate({0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 2, 2}, {4});
    bool found = false;
    for (size_t i = 0; i < bow.points.size(); i += 3)
        if (std::abs(bow.points[i] - 1) < 1e-12 && std::abs(bow.points[i + 1] - 1) < 1e-12) {
            found = true;
            EXPECT_GT(bow.points[i + 2], 0.0);
            EXPECT_LT(bow.points[i + 2], 2.0);
        }
    EXPECT_TRUE(found);
}

TEST(Qztri, ManyCrossingsFinish)
{
    // A ring of random points: its edges cross many times.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 100);
    std::vector<double> pts;
    for (int i = 0; i < 400; ++i) pts.insert(pts.end(), {u(rng), u(rng), u(rng)});
    // A loose lower bound, since each crossing inside the hull adds a point and with it two
    // triangles. The main check is that the call comes back with a result at all.
    const Tri t = Triangulate(pts, {400});
    EXPECT_GT(t.triangles, 400);
}

TEST(Qztri, RefusedInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // With ringCount 1 only the 3 is used and matches the three points; with ringCount 2 the sum
    // is 4 and does not.
    int parts[2] = {3, 1};
    int n = 3;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(pts.data()), 2, parts, 0, nullptr), -1);  // counts add to 4
    // With both pointers null nothing is copied, so this only asks whether a result exists.
    EXPECT_EQ(Qztri_Read(nullptr, nullptr), -1);
    n = 3;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(pts.data()), 1, parts, 1, nullptr), -1);  // extra point missing
    n = 3;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(pts.data()), 1, parts, -1, nullptr), -1);
    // These add up to 3, the right total, so a check of the sum alone would accept them; the
    // negative size itself has to be refused.
    int negative[2] = {4, -1};
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(pts.data()), 2, negative, 0, nullptr), -1);
    n = -2;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(pts.data()), 1, parts, 0, nullptr), -1);
    // Index 4 is the y of the second point (3 * 1 + 1).
    pts[4] = nan;
    n = 3;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(pts.data()), 1, parts, 0, nullptr), -1);
    pts[4] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(pts.data()), 1, parts, 0, nullptr), -1);
    EXPECT_EQ(Qztri_Read(nullptr, nullptr), -1);
}

TEST(Qztri, ExtraPointsBecomeVertices)
{
    std::vector<double> ring = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};
    std::vector<double> extra = {2, 3, 7, 8, 5, 9};
    int parts[1] = {4};
    // Counts the ring vertices only. The extra points are passed by their own count, and on return
    // n covers both: 4 + 2 = 6.
    int n = 4;
    const int triangles = Qztri_TriangolaPoligono(&n, P(ring.data()), 1, parts, 2, P(extra.data()));
    ASSERT_EQ(n, 6);
    EXPECT_EQ(triangles, 6);  // 2 * 6 - 2 - 4 hull points
    std::vector<double> points(3 * static_cast<size_t>(n));
    std::vector<unsigned> indices(3 * static_cast<size_t>(triangles));
    EXPECT_EQ(Qztri_Read(P(points.data()), T(indices.data())), triangles);
    int found = 0;
    // Searches the whole result, since the place of an extra point in it is not promised. Exact
    // comparison is right here, as given points keep their coordinates and z.
    for (int i = 0; i < n; ++i) {
        const double* p = &points[3 * static_cast<size_t>(i)];
        if (p[0] == 2 && p[1] == 3 && p[2] == 7) ++found;
        if (p[0] == 8 && p[1] == 5 && p[2] == 9) ++found;
    }
    EXPECT_EQ(found, 2);

    // The y of the second extra point: extra points must be finite just like ring vertices.
    extra[4] = std::numeric_limits<double>::quiet_NaN();
    n = 4;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, P(ring.data()), 1, parts, 2, P(extra.data())), -1);
    EXPECT_EQ(Qztri_Read(nullptr, nullptr), -1);
}

// Delaunay of plain points: what comes back for each small input.
struct DelaunayResult {
    int triangles = -1;
    int count = -1;
    std::vector<double> points;
    std::vector<unsigned> indices;
};

DelaunayResult Delaunay(std::vector<double> pts)
{
    DelaunayResult r;
    r.count = static_cast<int>(pts.size() / 3);
    r.triangles = Qztri_Delaunay(&r.count, P(pts.data()));
    // Stops at 0 as well as at -1: without triangles the result has no points to read.
    if (r.triangles <= 0) return r;
    r.points.resize(3 * static_cast<size_t>(r.count));
    r.indices.resize(3 * static_cast<size_t>(r.triangles));
    EXPECT_EQ(Qztri_Read(P(r.points.data()), T(r.indices.data())), r.triangles);
    return r;
}

TEST(QztriDelaunay, SmallInputs)
{
    struct Row {
        const char* name;
        std::vector<double> pts;
        int triangles, count;
        std::vector<double> points;  // expected result points, when triangles > 0
    };
    // In the last row the third and fifth points repeat earlier ones, so input points 0, 1, 3 and
    // 5 remain with z 9, 1, 2 and 3. (3, 3) lies inside the triangle of the others, which gives 2
    // * 4 - 2 - 3 = 3 triangles. The square's corners lie on one circle, so either diagonal is
    // valid and only the count is checked.
    const std::vector<Row> rows = {
        {"none", {}, 0, 0, {}},
        {"one", {1, 2, 3}, 0, 0, {}},
        {"two", {1, 2, 3, 4, 5, 6}, 0, 0, {}},
        {"collinear", {0, 0, 0, 1, 1, 1, 2, 2, 2, 5, 5, 5}, 0, 0, {}},
        {"three equal", {1, 1, 1, 1, 1, 2, 1, 1, 3}, 0, 0, {}},
        {"repeats of two", {0, 0, 0, 1, 0, 0, 0, 0, 5, 1, 0, 6}, 0, 0, {}},
        {"triangle", {0, 0, 1, 4, 0, 2, 0, 3, 3}, 1, 3, {0, 0, 1, 4, 0, 2, 0, 3, 3}},
        {"square", {0, 0, 1, 10, 0, 2, 10, 10, 3, 0, 10, 4}, 2, 4, {0, 0, 1, 10, 0, 2, 10, 10, 3, 0, 10, 4}},
        // The first of equal points stands for them with its z, in input order.
        {"repeats", {3, 3, 9, 0, 0, 1, 3, 3, 7, 10, 0, 2, 0, 0, 8, 0, 10, 3},
         3, 4, {3, 3, 9, 0, 0, 1, 10, 0, 2, 0, 10, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DelaunayResult r = Delaunay(row.pts);
        EXPECT_EQ(r.triangles, row.triangles);
        EXPECT_EQ(r.count, row.count);
        if (row.triangles > 0) {
            EXPECT_EQ(r.points, row.points);
            for (unsigned i : r.indices) EXPECT_LT(i, static_cast<unsigned>(r.count));
            for (size_t k = 0; k < static_cast<size_t>(r.triangles); ++k) {
                const double* a = &r.points[3 * r.indices[3 * k]];
                const double* b = &r.points[3 * r.indices[3 * k + 1]];
                const double* c = &r.points[3 * r.indices[3 * k + 2]];
                EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]), 0.0);
            }
        }
    }
}

TEST(QztriDelaunay, RefusedInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        // Steps of 5 visit indices 0, 5 and 10: the x of the first point, the z of the second and
        // the y of the fourth. So each axis is tried once, including z, which plays no part in the
        // triangulation itself.
        for (size_t k = 0; k < pts.size(); k += 5) {
            std::vector<double> p = pts;
            p[k] = bad;
            int n = 4;
            EXPECT_EQ(Qztri_Delaunay(&n, P(p.data())), -1);
            EXPECT_EQ(Qztri_Read(nullptr, nullptr), -1);
        }
    }
    // Three separate refusals: a negative count, a positive count without points, and no count at
    // all.
    int n = -1;
    EXPECT_EQ(Qztri_Delaunay(&n, nullptr), -1);
    n = 3;
    EXPECT_EQ(Qztri_Delaunay(&n, nullptr), -1);
    EXPECT_EQ(Qztri_Delaunay(nullptr, nullptr), -1);
}

// Exact in-circle sign for integer coordinates below 2^20: the lifted
// determinant fits in 128 bits.
__int128 InCircle(const double* a, const double* b, const double* c, const double* d)
{
    const __int128 adx = static_cast<long long>(a[0]) - static_cast<long long>(d[0]);
    const __int128 ady = static_cast<long long>(a[1]) - static_cast<long long>(d[1]);
    const __int128 bdx = static_cast<long long>(b[0]) - static_cast<long long>(d[0]);
    const __int128 bdy = static_cast<long long>(b[1]) - static_cast<long long>(d[1]);
    const __int128 cdx = static_cast<long long>(c[0]) - static_cast<long long>(d[0]);
    const __int128 cdy = static_cast<long long>(c[1]) - static_cast<long long>(d[1]);
    const __int128 al = adx * adx + ady * ady, bl = bdx * bdx + bdy * bdy, cl = cdx * cdx + cdy * cdy;
    return adx * (bdy * cl - bl * cdy) - ady * (bdx * cl - bl * cdx) + al * (bdx * cdy - bdy * cdx);
}

// Twice the signed area, exact for whole coordinates: positive for a left turn, 0 when the three
// points lie on one line. (0,0), (2,0), (0,2) gives 2 * 2 - 0 * 0 = 4.
__int128 Orient(const double* a, const double* b, const double* c)
{
    const __int128 abx = static_cast<long long>(b[0]) - static_cast<long long>(a[0]);
    const __int128 aby = static_cast<long long>(b[1]) - static_cast<long long>(a[1]);
    const __int128 acx = static_cast<long long>(c[0]) - static_cast<long long>(a[0]);
    const __int128 acy = static_cast<long long>(c[1]) - static_cast<long long>(a[1]);
    return abx * acy - aby * acx;
}

// Checks the Delaunay property without a second triangulation: each triangle is counter-clockwise,
// no point lies inside a circumcircle, and the areas add up to that of the separately computed
// hull.
TEST(QztriDelaunay, RandomIntegerPointsAreDelaunay)
{
    std::mt19937_64 rng(2026);
    // The upper limit keeps coordinates below 2^20, the range InCircle is made for. z is the
    // point's number, so a changed order would show in the comparison of the points.
    std::uniform_int_distribution<long long> u(0, (1LL << 20) - 1);
    std::vector<double> pts;
    for (int i = 0; i < 10000; ++i)
        pts.insert(pts.end(), {static_cast<double>(u(rng)), static_cast<double>(u(rng)), static_cast<double>(i)});
    const DelaunayResult r = Delaunay(pts);
    ASSERT_GT(r.triangles, 0);
    ASSERT_EQ(r.count, 10000);  // no repeats at this density with this seed
    EXPECT_EQ(r.points, pts);   // input order, z carried

    // Grid of the points so each triangle checks only the points near its
    // circumcircle; the test itself is exact.
    const int cells = 64;
    const double cell = static_cast<double>(1 << 20) / cells;
    // 64 x 64 cells, each 2^20 / 64 = 16384 wide, stored row by row. The point (20000, 40000) is
    // in column 1 and row 2, so in list 2 * 64 + 1 = 129.
    std::vector<std::vector<unsigned>> grid(cells * cells);
    auto cellOf = [&](double v) { return std::clamp(static_cast<int>(v / cell), 0, cells - 1); };
    for (unsigned i = 0; i < static_cast<unsigned>(r.count); ++i)
        grid[static_cast<size_t>(cellOf(r.points[3 * i + 1]) * cells + cellOf(r.points[3 * i]))].push_back(i);
    __int128 twiceArea = 0;
    long long violations = 0;
    for (size_t k = 0; k < static_cast<size_t>(r.triangles); ++k) {
        const unsigned ia = r.indices[3 * k], ib = r.indices[3 * k + 1], ic = r.indices[3 * k + 2];
        const double *a = &r.points[3 * ia], *b = &r.points[3 * ib], *c = &r.points[3 * ic];
        const __int128 o = Orient(a, b, c);
        // Has to end the test on failure: d below is twice this value, and a flat triangle would
        // divide by zero.
        ASSERT_GT(o, 0) << "counter-clockwise and not flat";
        twiceArea += o;
        // Circumcircle in doubles only to choose the cells (widened by a cell).
        const double d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]));
        const double a2 = a[0] * a[0] + a[1] * a[1], b2 = b[0] * b[0] + b[1] * b[1], c2 = c[0] * c[0] + c[1] * c[1];
        const double ux = (a2 * (b[1] - c[1]) + b2 * (c[1] - a[1]) + c2 * (a[1] - b[1])) / d;
        const double uy = (a2 * (c[0] - b[0]) + b2 * (a[0] - c[0]) + c2 * (b[0] - a[0])) / d;
        // The centre and radius are rounded, so the extra cell width keeps points near the circle
        // among those looked at. Too many cells only cost time, while a missed one could hide a
        // violation.
        const double radius = std::hypot(a[0] - ux, a[1] - uy) + cell;
        const int x0 = cellOf(ux - radius), x1 = cellOf(ux + radius), y0 = cellOf(uy - radius), y1 = cellOf(uy + radius);
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx)
                for (unsigned i : grid[static_cast<size_t>(cy * cells + cx)]) {
                    if (i == ia || i == ib || i == ic) continue;
                    // Strictly greater, because a point exactly on the circle is allowed: four
                    // points on one circle can be split along either diagonal.
                    if (InCircle(a, b, c, &r.points[3 * i]) > 0) ++violations;
                }
    }
    EXPECT_EQ(violations, 0);

    // Convex hull (monotone chain, exact) has the same twice-area.
    std::vector<unsigned> order(static_cast<size_t>(r.count));
    for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
    // The chain below needs the points by x, with ties broken by y.
    std::sort(order.begin(), order.end(), [&](unsigned p, unsigned q) {
        return std::make_pair(r.points[3 * p], r.points[3 * p + 1]) < std::make_pair(r.points[3 * q], r.points[3 * q + 1]);
    });
    // Twice the number of points is enough room, since each of the two passes pushes each point at
    // most once.
    std::vector<unsigned> hull(2 * order.size());
    size_t h = 0;
    // The first pass goes left to right and builds the lower chain, the second goes back and
    // builds the upper one, so the hull comes out counter-clockwise.
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass may only take back its own points; without this limit it could eat into
        // the finished lower chain.
        const size_t start = h;
        for (size_t j = 0; j < order.size(); ++j) {
            const unsigned q = pass == 0 ? order[j] : order[order.size() - 1 - j];
            // Drops the last point while it makes a right turn or lies on a straight line, so only
            // true corners stay.
            while (h >= start + 2 && Orient(&r.points[3 * hull[h - 2]], &r.points[3 * hull[h - 1]], &r.points[3 * q]) <= 0)
                --h;
            hull[h++] = q;
        }
        // The last point of a chain is the first of the other: after the first pass the second
        // pushes it again, and after the second pass it is the starting point hull[0].
        --h;
    }
    __int128 hullArea = 0;
    // A fan of triangles from hull[0] gives the hull's twice-area in exact integers. A gap in the
    // triangulation would make its sum smaller, an overlap larger.
    for (size_t j = 1; j + 1 < h; ++j) hullArea += Orient(&r.points[3 * hull[0]], &r.points[3 * hull[j]], &r.points[3 * hull[j + 1]]);
    EXPECT_TRUE(hullArea == twiceArea);
}

TEST(QztriDelaunay, SameInputSameResult)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1000);
    std::vector<double> pts;
    // Only x and y are rounded. Merged points therefore differ in z, and the comparison also
    // covers which z is kept.
    for (int i = 0; i < 3000; ++i) pts.insert(pts.end(), {std::round(u(rng)), std::round(u(rng)), u(rng)});
    // Delaunay copies each result out before returning, so the second call does not overwrite what
    // the first one gave.
    const DelaunayResult a = Delaunay(pts), b = Delaunay(pts);
    EXPECT_GT(a.triangles, 0);
    EXPECT_LT(a.count, 3000);  // rounding made repeats
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.indices, b.indices);
}

// The triangles come in the order of CGAL's own spatial sort and insertion
// from each point's predecessor (the sort runs its quadrants on several
// threads): on a grid, where every insertion order gives other diagonals,
// and on random points, both large enough for the threads.
TEST(QztriDelaunay, SameTrianglesInTheSameOrderAsCgalsOwnSort)
{
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Vb = CGAL::Triangulation_vertex_base_with_info_2<unsigned, K>;
    using Dt = CGAL::Delaunay_triangulation_2<K, CGAL::Triangulation_data_structure_2<Vb>>;
    using Pair = std::pair<K::Point_2, unsigned>;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 5000);
    std::vector<std::vector<double>> inputs(2);
    // 450 x 450 = 202500 points. The four corners of each grid square lie on one circle, so its
    // diagonal depends on the insertion order, and a different order would show in the triangles.
    for (int j = 0; j < 450; ++j)
        for (int i = 0; i < 450; ++i) inputs[0].insert(inputs[0].end(), {i * 2.0, j * 2.0, 1.0 * (i ^ j)});
    // The grid's rows come shuffled, as a file may give them.
    std::vector<size_t> order(inputs[0].size() / 3);
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<double> shuffled;
    for (size_t k : order) shuffled.insert(shuffled.end(), inputs[0].begin() + 3 * k, inputs[0].begin() + 3 * k + 3);
    inputs[0].swap(shuffled);
    for (int i = 0; i < 300000; ++i) inputs[1].insert(inputs[1].end(), {u(rng), u(rng), u(rng)});
    for (const std::vector<double>& pts : inputs) {
        const size_t n = pts.size() / 3;
        std::vector<Pair> pairs;
        // Each point takes its input number along through the sort, so that the triangles can
        // later be written in input indices.
        for (size_t i = 0; i < n; ++i) pairs.emplace_back(K::Point_2(pts[3 * i], pts[3 * i + 1]), static_cast<unsigned>(i));
        CGAL::spatial_sort(pairs.begin(), pairs.end(),
                           CGAL::Spatial_sort_traits_adapter_2<K, CGAL::First_of_pair_property_map<Pair>>());
        Dt dt;
        Dt::Face_handle hint;
        for (const Pair& p : pairs) {
            Dt::Vertex_handle v = dt.insert(p.first, hint);
            v->info() = p.second;
            // The search for the next point starts at a face of the one just inserted. After the
            // spatial sort that is usually close by, and the insertion has to go the same way as
            // in the tested library for the faces to come in the same order.
            hint = v->face();
        }
        std::vector<unsigned> want;
        for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
            for (int k = 0; k < 3; ++k) want.push_back(f->vertex(k)->info());
        const DelaunayResult got = Delaunay(pts);
        // No point may have been merged: only then is an index of the result the same as the input
        // number kept in info().
        ASSERT_EQ(got.count, static_cast<int>(n));
        ASSERT_EQ(got.indices.size(), want.size());
        // Compares the plain sequence, so the triangles, their order and the corner each one
        // starts with must all agree.
        EXPECT_TRUE(got.indices == want);
    }
}

}  // namespace
