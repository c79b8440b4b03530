// Polygons with parts: point, rectangle and polygon tests, heights through
// the triangulation, and the binary record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Polygon3D.h"
#include "TinTestSupport.h"

namespace {

// Collects rings into flat arrays in the form the polygon constructor takes. A part has no start
// index of its own: it begins where the sizes before it end, so with sizes {5, 5} the second ring
// starts at index 5.
struct Rings {
    std::vector<double> x, y, z;
    std::vector<int> sizes;
    // The closing vertex is stored and counted like any other, so a closed square adds 5 to sizes.
    // A null height still pushes 0.0, which keeps z as long as x and y.
    void ring(std::vector<std::pair<double, double>> pts, double (*height)(double, double))
    {
        for (const auto& p : pts) {
            x.push_back(p.first);
            y.push_back(p.second);
            z.push_back(height ? height(p.first, p.second) : 0.0);
        }
        sizes.push_back(static_cast<int>(pts.size()));
    }
    // The pointers handed over belong to this object. Tests call make() on a temporary that is
    // gone by the next statement, so they rely on the polygon not needing these arrays afterwards.
    CPolygon3D make(bool withZ = true) const
    {
        return CPolygon3D(x.data(), y.data(), withZ ? z.data() : nullptr, sizes.data(), static_cast<int>(sizes.size()));
    }
};

// Being linear, the plane is reproduced by interpolation over whichever triangles the square is
// cut into, so expected heights don't depend on the triangulation. Over 0..10 it runs from 100 to
// 130 and can't be mistaken for the 0.0 given where there is no surface.
double Plane(double x, double y) { return 100.0 + x + 2.0 * y; }

// 0..10 square, clockwise, closed; a counter-clockwise hole 4..6.
Rings SquareWithHole(double (*height)(double, double) = Plane)
{
    Rings r;
    r.ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, height);
    r.ring({{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}}, height);
    return r;
}

// An L: the square 0..10 without its upper right quarter.
Rings LShape(double (*height)(double, double) = Plane)
{
    Rings r;
    r.ring({{0, 0}, {0, 10}, {5, 10}, {5, 5}, {10, 5}, {10, 0}, {0, 0}}, height);
    return r;
}

TEST(Polygon3D, RectangleAndArraysWithoutHeights)
{
    CPolygon3D rect(0, 0, 10, 10, 5);
    EXPECT_TRUE(rect.IsExtentValid());
    EXPECT_TRUE(rect.IsConstantHeight());
    EXPECT_EQ(rect.GetNumVertices(), 5);
    EXPECT_EQ(rect.GetNumParts(), 1);
    EXPECT_DOUBLE_EQ(rect.GetZ(3, 3), 5.0);
    // Outside the extent the answer is 0.0, not the rectangle's height of 5.
    EXPECT_DOUBLE_EQ(rect.GetZ(11, 3), 0.0);
    // The GetZ calls above must not have filled the cache, since a constant height needs no
    // triangles.
    EXPECT_TRUE(rect.GetCachePoints().IsEmpty());

    const CPolygon3D flat = SquareWithHole().make(false);
    EXPECT_TRUE(flat.IsConstantHeight());
    // The copy is queried instead of its source, so the constant-height state has to survive
    // copying. The sample at x = 5.0 lies in the hole.
    CPolygon3D copy = flat;
    for (double x : {0.5, 5.0, 9.5}) EXPECT_DOUBLE_EQ(copy.GetZ(x, 5.0), 0.0);

    const CPolygon3D empty;
    EXPECT_FALSE(empty.IsExtentValid());
    EXPECT_TRUE(empty.IsConstantHeight());
    // The second x, -1, is below the first, 0, which makes the extent invalid.
    EXPECT_FALSE(CPolygon3D(0, 0, -1, 10, 0).IsExtentValid());
    // One negative part size rejects the whole input: no vertices are kept, not even the 3 of the
    // first part.
    const int bad[2] = {3, -1};
    const double xs[3] = {0, 1, 0};
    EXPECT_EQ(CPolygon3D(xs, xs, nullptr, bad, 2).GetNumVertices(), 0);
}

TEST(Polygon3D, PointTests)
{
    const CPolygon3D p = SquareWithHole().make();
    struct Case {
        double x, y;
        // extentOutside holds only for points within the extent that are neither inside nor on a
        // boundary, so it is false at (11, 5), which is beyond the extent altogether.
        bool inside, insideOrBoundary, extentOutside;
    };
    const std::vector<Case> cases = {
        {2, 2, true, true, false},      // in the ring area
        {5, 5, false, false, true},     // in the hole
        {0, 5, false, true, false},     // on the outer boundary
        {4, 5, false, true, false},     // on the hole's boundary
        {11, 5, false, false, false},   // outside the extent
        {9.9, 0.1, true, true, false},
    };
    for (const Case& c : cases) {
        // The comparison with 0 turns the result into a bool, so any non-zero answer matches true.
        EXPECT_EQ(p.IsPointInside(c.x, c.y) != 0, c.inside) << c.x << "," << c.y;
        EXPECT_EQ(p.IsPointInsideOrOnBoundary(c.x, c.y) != 0, c.insideOrBoundary) << c.x << "," << c.y;
        EXPECT_EQ(p.IsPointInExtentOutside(c.x, c.y) != 0, c.extentOutside) << c.x << "," << c.y;
    }
    const CPolygon3D l = LShape().make();
    // (8, 8) lies in the quarter cut from the L but still within its 0..10 extent.
    EXPECT_TRUE(l.IsPointInExtentOutside(8, 8));
    EXPECT_FALSE(l.IsPointInExtentOutside(2, 8));
}

TEST(Polygon3D, RectangleTests)
{
    const CPolygon3D p = SquareWithHole().make();
    struct Case {
        const char* name;
        double x1, y1, x2, y2;
        bool inside, intersects;
    };
    // Inside means the whole rectangle lies in the ring area, while touching part of it is enough
    // to intersect. For 1,3 to 9,4.5 the centre (5, 3.75) is below the hole, yet the top side at y
    // = 4.5 passes through it between x = 4 and 6.
    const std::vector<Case> cases = {
        {"in the ring area", 1, 1, 3, 3, true, true},
        // Centre and corners are inside, but a side crosses the hole.
        {"side across the hole", 1, 3, 9, 4.5, false, true},
        {"around the hole", 3, 3, 7, 7, false, true},
        {"in the hole", 4.5, 4.5, 5.5, 5.5, false, false},
        {"around everything", -1, -1, 11, 11, false, true},
        {"beside", 12, 0, 14, 2, false, false},
        {"over an edge", 9, 2, 12, 3, false, true},
        // Corners given the other way round: the same area for the inside
        // test, refused by the intersection test.
        {"upside down", 3, 3, 1, 1, true, false},
        // Only a side meets the polygon: no probe point lands inside.
        {"thin strip over a corner", -5, 9.99, 0.001, 10.001, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.IsRectInside(c.x1, c.y1, c.x2, c.y2) != 0, c.inside) << c.name;
        EXPECT_EQ(p.IntersectsRect(c.x1, c.y1, c.x2, c.y2) != 0, c.intersects) << c.name;
    }
}

TEST(Polygon3D, PolygonTests)
{
    const CPolygon3D p = SquareWithHole().make();
    auto rect = [](double x1, double y1, double x2, double y2) { return CPolygon3D(x1, y1, x2, y2, 0); };
    struct Case {
        const char* name;
        CPolygon3D other;
        bool meets;
    };
    const std::vector<Case> cases = {
        {"overlapping", rect(8, 8, 12, 12), true},
        {"apart", rect(20, 20, 30, 30), false},
        {"around", rect(-5, -5, 15, 15), true},
        {"in the hole", rect(4.5, 4.5, 5.5, 5.5), false},
        {"no extent", CPolygon3D(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.IntersectsPolygon(c.other, 1e-6) != 0, c.meets) << c.name;
        // Swapping the operands must not change the answer, including when the polygon without an
        // extent is the one being asked.
        EXPECT_EQ(c.other.IntersectsPolygon(p, 1e-6) != 0, c.meets) << c.name << " (reversed)";
    }
    // A cross: neither holds a vertex of the other, the edges cross.
    const CPolygon3D wide = rect(0, 4, 10, 6), tall = rect(4, 0, 6, 10);
    EXPECT_TRUE(wide.IntersectsPolygon(tall, 1e-6));
}

TEST(Polygon3D, HeightsThroughTheTriangulation)
{
    CPolygon3D p = SquareWithHole().make();
    EXPECT_FALSE(p.IsConstantHeight());
    // The plane's heights come back anywhere in the ring area.
    for (double x = 0.25; x < 10; x += 0.5)
        for (double y = 0.25; y < 10; y += 0.5) {
            // Samples fall at 0.25, 0.75 and so on up to 9.75, so none lands on a ring edge where
            // the expected value would be ambiguous. Of the 400 points, the 16 between 4.25 and
            // 5.75 on both axes are in the hole.
            if (x > 4 && x < 6 && y > 4 && y < 6) {
                EXPECT_DOUBLE_EQ(p.GetZ(x, y), 0.0) << "hole " << x << "," << y;
            } else {
                EXPECT_NEAR(p.GetZ(x, y), Plane(x, y), 1e-9) << x << "," << y;
            }
        }
    // The triangles come from the GetZ calls above, as nothing here calls Triangulate directly. An
    // empty list has to stop the test, or the loop below would pass without checking anything.
    ASSERT_FALSE(p.GetCacheTriangles().IsEmpty());
    // No kept triangle has its centroid in the hole.
    const auto& pts = p.GetCachePoints();
    for (const CTriangle& t : p.GetCacheTriangles()) {
        // Triangle corners are indices into the cached points, not into the polygon's own vertex
        // arrays, which also hold the closing vertices.
        const double cx = (pts[static_cast<int>(t.i0)].x + pts[static_cast<int>(t.i1)].x + pts[static_cast<int>(t.i2)].x) / 3;
        const double cy = (pts[static_cast<int>(t.i0)].y + pts[static_cast<int>(t.i1)].y + pts[static_cast<int>(t.i2)].y) / 3;
        EXPECT_FALSE(cx > 4 && cx < 6 && cy > 4 && cy < 6);
    }
    EXPECT_DOUBLE_EQ(p.GetZ(12, 5), 0.0);

    // The L drops the triangles of its missing quarter.
    CPolygon3D l = LShape().make();
    EXPECT_NEAR(l.GetZ(2, 8), Plane(2, 8), 1e-9);
    EXPECT_DOUBLE_EQ(l.GetZ(8, 8), 0.0);

    // Constant height answers everywhere in the extent, hole included.
    CPolygon3D level = SquareWithHole([](double, double) { return 7.5; }).make();
    EXPECT_TRUE(level.IsConstantHeight());
    // With a constant height the call succeeds without building anything, so success alone doesn't
    // mean that the cache has content.
    EXPECT_TRUE(level.Triangulate(FALSE));
    EXPECT_TRUE(level.GetCachePoints().IsEmpty());
    for (auto xy : std::vector<std::pair<double, double>>{{5, 5}, {2, 2}, {10, 10}})
        EXPECT_DOUBLE_EQ(level.GetZ(xy.first, xy.second), 7.5);
    // The same point (8, 8) gave 0.0 for the sloping L. At constant height the answer depends on
    // the extent alone, so the missing quarter returns 3.0.
    CPolygon3D levelL = LShape([](double, double) { return 3.0; }).make();
    EXPECT_DOUBLE_EQ(levelL.GetZ(8, 8), 3.0);
}

TEST(Polygon3D, SmallClosedRingsNeedNoLibrary)
{
    Rings tri;
    tri.ring({{0, 0}, {4, 0}, {0, 4}, {0, 0}}, Plane);
    CPolygon3D t = tri.make();
    ASSERT_TRUE(t.Triangulate(TRUE));
    // Four vertices went in and three points come out: the closing duplicate is dropped before
    // triangulation.
    EXPECT_EQ(t.GetCachePoints().GetSize(), 3);
    ASSERT_EQ(t.GetCacheTriangles().GetSize(), 1);
    EXPECT_EQ(t.GetCacheTriangles()[0], CTriangle(0, 1, 2));
    EXPECT_NEAR(t.GetZ(1, 1), Plane(1, 1), 1e-9);

    Rings quad;
    quad.ring({{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 0}}, Plane);
    CPolygon3D q = quad.make();
    ASSERT_TRUE(q.Triangulate(TRUE));
    EXPECT_EQ(q.GetCachePoints().GetSize(), 4);
    ASSERT_EQ(q.GetCacheTriangles().GetSize(), 2);
    // The quad is split as a fan from vertex 0, giving (0, 1, 2) and then (0, 2, 3). The point (3,
    // 1) queried next lies in this second triangle, where the plane gives 105.
    EXPECT_EQ(q.GetCacheTriangles()[1], CTriangle(0, 2, 3));
    EXPECT_NEAR(q.GetZ(3, 1), Plane(3, 1), 1e-9);
}

TEST(Polygon3D, DegenerateRingsTriangulateOrFailCleanly)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> ring;
        bool triangles;  // some triangle is kept
    };
    // The bow tie's two diagonals cross at (2, 2), which is not a vertex. The spike runs out to
    // (9, 2) and back along the same line, so it adds no area.
    const std::vector<Case> cases = {
        {"bow tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}, {0, 0}}, true},
        {"touches itself", {{0, 0}, {2, 0}, {3, 2}, {4, 0}, {6, 0}, {3, 5}, {2, 0}, {1, 1}, {0, 0}}, true},
        {"repeated vertices", {{0, 0}, {0, 0}, {0, 3}, {0, 3}, {3, 3}, {3, 0}, {3, 0}, {0, 0}}, true},
        {"on a line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 0}}, false},
        {"one point", {{1, 1}, {1, 1}, {1, 1}}, false},
        {"spike", {{0, 0}, {0, 4}, {4, 4}, {4, 2}, {9, 2}, {4, 2}, {4, 0}, {0, 0}}, true},
    };
    for (const Case& c : cases) {
        Rings r;
        r.ring(c.ring, Plane);
        CPolygon3D p = r.make();
        const BOOL ok = p.Triangulate(TRUE);
        if (c.triangles) {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_FALSE(p.GetCacheTriangles().IsEmpty()) << c.name;
        } else {
            // For rings without area only the empty triangle list is required; the return value is
            // left open.
            EXPECT_TRUE(p.GetCacheTriangles().IsEmpty()) << c.name;
        }
        // Heights stay finite wherever they are asked.
        for (double x = -1; x <= 10; x += 0.7) EXPECT_TRUE(std::isfinite(p.GetZ(x, 1.3))) << c.name;
        EXPECT_TRUE(std::isfinite(p.GetZ(1, 1))) << c.name;
    }
    // Values that are not numbers: the library refuses them.
    Rings nan;
    // Five distinct vertices take this ring past the triangle and quad shapes tested earlier.
    nan.ring({{0, 0}, {0, 4}, {NAN, 4}, {4, 0}, {2, 2}, {0, 0}}, Plane);
    CPolygon3D n = nan.make();
    EXPECT_FALSE(n.Triangulate(TRUE));
    EXPECT_FALSE(CPolygon3D().Triangulate(TRUE));
}

// The caller owns the handle and closes it. Passing c_str() to fopen compiles only where native
// paths use char, as on POSIX systems.
std::FILE* Open(const std::filesystem::path& p, const char* mode) { return std::fopen(p.c_str(), mode); }

TEST(Polygon3D, RecordRoundTrip)
{
    const auto folder = tintest::TestFolder();
    const CPolygon3D rect(1, 2, 3, 4, 5);
    std::FILE* fp = Open(folder / "rect.bin", "wb");
    ASSERT_TRUE(rect.Write(fp));
    std::fclose(fp);
    // The size follows from the layout: 4 bytes of vertex count, 5 * 3 doubles (120), 4 of part
    // count, 4 for the one part size, three 32-bit integers (12) and four doubles (32), 176 in
    // all.
    EXPECT_EQ(std::filesystem::file_size(folder / "rect.bin"), 176u);

    const CPolygon3D two = SquareWithHole().make();
    fp = Open(folder / "two.bin", "wb");
    ASSERT_TRUE(two.Write(fp));
    ASSERT_TRUE(rect.Write(fp));  // records follow one another
    std::fclose(fp);

    fp = Open(folder / "two.bin", "rb");
    CPolygon3D a, b;
    ASSERT_TRUE(a.Read(fp));
    // This read starts where the previous one stopped, so a Read that consumed too much or too
    // little of the first record would spoil the second.
    ASSERT_TRUE(b.Read(fp));
    std::fclose(fp);
    for (const auto& [got, want] : {std::pair{&a, &two}, std::pair{&b, &rect}}) {
        // Exact equality is intended here: doubles stored in binary come back bit for bit, so no
        // tolerance is needed.
        EXPECT_EQ(got->GetX().vec(), want->GetX().vec());
        EXPECT_EQ(got->GetY().vec(), want->GetY().vec());
        EXPECT_EQ(got->GetZArray().vec(), want->GetZArray().vec());
        EXPECT_EQ(got->GetPartSizes().vec(), want->GetPartSizes().vec());
        EXPECT_EQ(got->IsConstantHeight(), want->IsConstantHeight());
        EXPECT_EQ(got->IsExtentValid(), want->IsExtentValid());
        double e1[4], e2[4];
        got->GetExtent(&e1[0], &e1[1], &e1[2], &e1[3]);
        want->GetExtent(&e2[0], &e2[1], &e2[2], &e2[3]);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(e1[k], e2[k]);
    }
    // A polygon that was read back must still be able to triangulate and interpolate; the plane
    // gives 106 here.
    EXPECT_NEAR(a.GetZ(2, 2), Plane(2, 2), 1e-9);

    fp = Open(folder / "empty.bin", "wb");
    EXPECT_FALSE(CPolygon3D().Write(fp));
    std::fclose(fp);
    EXPECT_FALSE(CPolygon3D().Write(nullptr));
    EXPECT_FALSE(a.Read(nullptr));
}

TEST(Polygon3D, DamagedRecords)
{
    const auto folder = tintest::TestFolder();
    // n claimed vertices, with their X, Y and Z values unless a huge n
    // claims more than the record holds.
    auto record = [](int32_t n, int32_t m, std::vector<int32_t> sizes, bool tail) {
        tintest::Bytes b;
        b.i32(n);
        // A huge count writes just 3 values per axis, so the claim far exceeds the data. A
        // negative count writes none, and the count itself is stored unchanged in both cases.
        const int32_t values = n > 1000 ? 3 : std::max(n, 0);
        for (int k = 0; k < 3 * values; ++k) b.f64(k);
        b.i32(m);
        // The sizes are written as given, independently of m, which lets a case make the two
        // disagree.
        for (int32_t s : sizes) b.i32(s);
        if (tail) {
            b.i32(1).i32(1).i32(0);
            for (int k = 0; k < 4; ++k) b.f64(k);
        }
        return b;
    };
    struct Case {
        const char* name;
        tintest::Bytes bytes;
        bool ok;
    };
    // Part sizes must add up to the vertex count. With 3 vertices, {3} is accepted, while {2}
    // falls short and {3, 5} claims 8.
    const std::vector<Case> cases = {
        {"sound", record(3, 1, {3}, true), true},
        {"count 0", record(0, 0, {}, true), false},
        {"negative count", record(-4, 1, {3}, true), false},
        {"huge count", record(0x7FFFFFFF, 0, {}, false), false},
        {"no tail", record(3, 1, {3}, false), false},
        {"sizes short of the count", record(3, 1, {2}, true), false},
        {"sizes past the count", record(3, 2, {3, 5}, true), false},
        {"negative part count", record(3, -1, {}, true), false},
        {"empty file", tintest::Bytes{}, false},
    };
    for (const Case& c : cases) {
        const auto path = folder / "r.bin";
        c.bytes.save(path);
        std::FILE* fp = Open(path, "rb");
        // A new polygon for each case keeps one record's result from affecting the next.
        CPolygon3D p;
        EXPECT_EQ(p.Read(fp) != 0, c.ok) << c.name;
        std::fclose(fp);
    }
}

}  // namespace
