// The polygon triangulation: results read back, ring edges kept, crossing
// and degenerate rings, refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Qztri.h"

namespace {

struct Tri {
    int triangles = -1;
    std::vector<double> points;
    std::vector<unsigned> indices;
};

Tri Triangulate(std::vector<double> pts, std::vector<int> parts)
{
    Tri t;
    int n = static_cast<int>(pts.size() / 3);
    t.triangles = Qztri_TriangolaPoligono(&n, pts.data(), static_cast<int>(parts.size()), parts.data(), 0, nullptr);
    if (t.triangles < 0) return t;
    t.points.resize(3 * static_cast<size_t>(n));
    t.indices.resize(3 * static_cast<size_t>(t.triangles));
    EXPECT_EQ(Qztri_Read(t.points.data(), t.indices.data()), t.triangles);
    for (unsigned i : t.indices) EXPECT_LT(i, static_cast<unsigned>(n));
    return t;
}

double Area(const Tri& t, size_t k)
{
    const double* a = &t.points[3 * t.indices[3 * k]];
    const double* b = &t.points[3 * t.indices[3 * k + 1]];
    const double* c = &t.points[3 * t.indices[3 * k + 2]];
    return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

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
    auto at = [&](unsigned i) { return std::make_pair(t.points[3 * i], t.points[3 * i + 1]); };
    const auto p = std::make_pair(x1, y1), q = std::make_pair(x2, y2);
    for (size_t k = 0; k < static_cast<size_t>(t.triangles); ++k)
        for (int e = 0; e < 3; ++e) {
            const auto a = at(t.indices[3 * k + e]), b = at(t.indices[3 * k + (e + 1) % 3]);
            if ((a == p && b == q) || (a == q && b == p)) return true;
        }
    return false;
}

TEST(Qztri, SquareAndSquareWithHole)
{
    const Tri square = Triangulate({0, 0, 1, 0, 1, 2, 1, 1, 3, 1, 0, 4}, {4});
    ASSERT_EQ(square.triangles, 2);
    EXPECT_EQ(square.points.size(), 12u);
    EXPECT_NEAR(TotalArea(square), 1.0, 1e-12);
    std::set<double> zs;
    for (size_t i = 0; i < 4; ++i) zs.insert(square.points[3 * i + 2]);
    EXPECT_EQ(zs, (std::set<double>{1, 2, 3, 4}));

    // Outer 4 x 4, hole 1..3 x 1..3: the hull is covered, the ring edges
    // are triangle edges, and no triangle crosses the hole's sides.
    const std::vector<double> pts = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0, 1, 1, 5, 1, 3, 5, 3, 3, 5, 3, 1, 5};
    const Tri holed = Triangulate(pts, {4, 4});
    ASSERT_EQ(holed.triangles, 10);  // 2n - 2 - hull points
    EXPECT_NEAR(TotalArea(holed), 16.0, 1e-12);
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 4; ++k) {
            const double* a = &pts[3 * (4 * ring + k)];
            const double* b = &pts[3 * (4 * ring + (k + 1) % 4)];
            EXPECT_TRUE(HasEdge(holed, a[0], a[1], b[0], b[1])) << ring << " " << k;
        }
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
    const Tri t = Triangulate(pts, {400});
    EXPECT_GT(t.triangles, 400);
}

TEST(Qztri, RefusedInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    int parts[2] = {3, 1};
    int n = 3;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, pts.data(), 2, parts, 0, nullptr), -1);  // counts add to 4
    EXPECT_EQ(Qztri_Read(nullptr, nullptr), -1);
    n = 3;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, pts.data(), 1, parts, 1, nullptr), -1);
    int negative[2] = {4, -1};
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, pts.data(), 2, negative, 0, nullptr), -1);
    n = -2;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, pts.data(), 1, parts, 0, nullptr), -1);
    pts[4] = nan;
    n = 3;
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, pts.data(), 1, parts, 0, nullptr), -1);
    pts[4] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Qztri_TriangolaPoligono(&n, pts.data(), 1, parts, 0, nullptr), -1);
    EXPECT_EQ(Qztri_Read(nullptr, nullptr), -1);
}

}  // namespace
