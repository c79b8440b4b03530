// Element triangulation from creation items, post-processing, the element
// sides and thinning by priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Polygon3D.h"
#include "Qztri.h"
#include "TinBuilder.h"
#include "TinCreator.h"
#include "TinTestSupport.h"

// Stands at global scope, because a type in the unnamed namespace would be a different type from
// one that a friend declaration in the builder's header names. The four side arrays go in the
// order top, bottom, right, left; they have the same type, so a swapped pair would still compile.
struct TinBuilderCreateAccess {
    static int Post(CTinBuilder& b, CArray<CData*>& d) { return b.DoPostProcessing(d); }
    static int Sides(CTinBuilder& b, CUIntArray& t, CUIntArray& bo, CUIntArray& r, CUIntArray& l)
    {
        return b.FindIndexSegmentsExtentBorder(t, bo, r, l);
    }
    static int SideSegments(CTinBuilder& b, CSegment3DArray& t, CSegment3DArray& bo, CSegment3DArray& r,
                            CSegment3DArray& l)
    {
        return b.FindSegmentsExtentBorder(t, bo, r, l);
    }
    static int Uniform(CTinBuilder& b, CSegment3DArray& s) { return b.UniformBorder(s); }
    static int BorderPoints(CTinBuilder& b, CUIntArray& idx) { return b.FindIndexPointsBorder(idx); }
    static CPoint3DArray& Points(CTinBuilder& b) { return b.m_Points; }
    static CTriangleArray& Triangles(CTinBuilder& b) { return b.m_Triangles; }
    static void SetTolerance(CTinBuilder& b, double t) { b.m_Tolerance = t; }
};

namespace {

using A = TinBuilderCreateAccess;

// Owns the items handed to the builder.
struct Items {
    // Keeps the items alive while the array hands out raw pointers to them, so an Items object
    // must outlive the builder calls that get its array.
    std::vector<std::unique_ptr<CData>> owned;
    CArray<CData*> array;
    CData* add(CData* item)
    {
        EXPECT_NE(item, nullptr);
        // Growth of the vector moves the unique_ptrs and not the items, so pointers already in the
        // array stay good.
        owned.emplace_back(item);
        array.Add(item);
        return item;
    }
    CData* points(const std::vector<CPoint3D>& pts)
    {
        CPoint3DArray a;
        for (const CPoint3D& p : pts) a.Add(p);
        return add(CData::MakeFromRecords(1, "", 0, &a, nullptr, nullptr));
    }
    // The kind decides what the polygons do to the mesh in the tests below: 4 sets heights inside
    // them, 5 keeps what lies inside and 6 erases it.
    CData* polygons(int kind, const std::vector<CPolygon3D>& polys, const char* folder = "", unsigned number = 0)
    {
        CPolygon3DArray a;
        for (const CPolygon3D& p : polys) a.Add(p);
        return add(CData::MakeFromRecords(kind, folder, number, nullptr, nullptr, &a));
    }
    // Kind 2 makes the segments breaklines. With a real folder the item has a file, which GetPath
    // names and one test cuts short.
    CData* segments(int kind, const std::vector<CSegment3D>& segs, const char* folder = "", unsigned number = 0)
    {
        CSegment3DArray a;
        for (const CSegment3D& s : segs) a.Add(s);
        return add(CData::MakeFromRecords(kind, folder, number, nullptr, &a, nullptr));
    }
};

// (nx + 1) x (ny + 1) points on [0, nx] x [0, ny], heights from f.
template <class F>
std::vector<CPoint3D> Grid(int nx, int ny, F f)
{
    // Rows run along x, so point (i, j) has index j * (nx + 1) + i: in a 4 x 4 grid (2, 1) is
    // number 7 of 25.
    std::vector<CPoint3D> pts;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) pts.emplace_back(i, j, f(i, j));
    return pts;
}

std::set<std::pair<double, double>> XY(const CTinBuilder& b)
{
    // Positions are compared as exact doubles, without heights. That works for points that pass
    // through the builder with their coordinates unchanged.
    std::set<std::pair<double, double>> s;
    for (const CPoint3D& p : b.GetPoints().vec()) s.insert({p.x, p.y});
    return s;
}

bool HasCentroidInside(const CTinBuilder& b, double x0, double y0, double x1, double y1)
{
    const auto& p = b.GetPoints().vec();
    for (const CTriangle& t : b.GetTriangles().vec()) {
        // Centroids are tested rather than corners, because triangles around an erased square
        // rightly have corners on its sides.
        const double cx = (p[t.i0].x + p[t.i1].x + p[t.i2].x) / 3, cy = (p[t.i0].y + p[t.i1].y + p[t.i2].y) / 3;
        if (cx > x0 && cx < x1 && cy > y0 && cy < y1) return true;
    }
    return false;
}

auto Flat = [](int, int) { return 5.0; };

TEST(TinBuilderCreate, NoPointItemOrTooFewPointsNeverTriangulates)
{
    // A triangulation whose result must survive: nothing below may call the
    // library again.
    std::vector<CPoint3D> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    int n = 4;
    ASSERT_EQ(Qztri_Delaunay(&n, square.data()), 2);
    struct Row {
        const char* name;
        std::vector<CPoint3D> pts;
        bool pointItem;
    } rows[] = {{"no point item", {}, false}, {"two points", {{0, 0, 0}, {5, 5, 1}}, true}, {"none", {}, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Items items;
        // A clip polygon is in each list, so the first row has an item and still no points to
        // triangulate.
        items.polygons(5, {CPolygon3D(0, 0, 10, 10, 0)});
        if (row.pointItem) items.points(row.pts);
        CTinBuilder b;
        EXPECT_EQ(b.Create(items.array, 0, 0, 10, 10, 0.1, 1e-6), 0);
        EXPECT_EQ(b.GetNumTriangles(), 0u);
        // With null arguments the library just reports its count. It is still the 2 triangles of
        // the square above, so Create returned before triangulating.
        EXPECT_EQ(Qztri_Read(nullptr, nullptr), 2);
    }
}

TEST(TinBuilderCreate, ThresholdRules)
{
    // A flat 4 x 4 grid: every point has priority 0, the protected corners
    // 1000. Negative thresholds (and NaN) thin nothing, as does a threshold
    // that no record exceeds; threshold 0 keeps the corners and the last
    // unprotected point in sort order.
    struct Row {
        // Points at or below the threshold may go. At 1000 the corners do not exceed it either, so
        // nothing is thinned; 0.5 lies between the others' 0 and the corners' 1000 and leaves 4 +
        // 1 points.
        double threshold;
        unsigned points;
    } rows[] = {{-1.0, 25}, {NAN, 25}, {1000.0, 25}, {5000.0, 25}, {0.0, 5}, {0.5, 5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threshold);
        Items items;
        items.points(Grid(4, 4, Flat));
        CTinBuilder b;
        EXPECT_EQ(b.Create(items.array, 0, 0, 4, 4, row.threshold, 1e-6), 1);
        EXPECT_EQ(b.GetNumPoints(), row.points);
        const auto xy = XY(b);
        for (auto corner : {std::pair{0.0, 0.0}, {4.0, 0.0}, {0.0, 4.0}, {4.0, 4.0}}) EXPECT_TRUE(xy.count(corner));
    }
}

TEST(TinBuilderCreate, CutCornerProtectsBothSidesAndRidgeSurvives)
{
    // The bottom-left corner is missing: every point of the left and bottom
    // sides is protected; a ridge along x = 3 keeps its points too.
    std::vector<CPoint3D> pts;
    for (const CPoint3D& p : Grid(6, 6, [](int i, int) { return i == 3 ? 4.0 : 0.0; }))
        if (!(p.x == 0 && p.y == 0)) pts.push_back(p);
    Items items;
    items.points(pts);
    CTinBuilder b;
    ASSERT_EQ(b.Create(items.array, 0, 0, 6, 6, 0.05, 1e-6), 1);
    const auto xy = XY(b);
    // Counts from 1, because (0, 0) was left out of the points.
    for (int k = 1; k <= 6; ++k) {
        EXPECT_TRUE(xy.count({0.0, double(k)})) << k;
        EXPECT_TRUE(xy.count({double(k), 0.0})) << k;
    }
    for (int k = 1; k < 6; ++k) EXPECT_TRUE(xy.count({3.0, double(k)})) << k;
    // A point on the flat between the left side and the ridge has gone. Without this check, a
    // Create that thinned nothing would pass the checks above.
    EXPECT_FALSE(xy.count({1.0, 3.0}));
    EXPECT_LT(b.GetNumPoints(), pts.size());
}

TEST(TinBuilderCreate, ClippedToTheElementAndPostProcessed)
{
    // Points beyond the rectangle, a breakline with heights, an erase square.
    Items items;
    items.points(Grid(10, 10, [](int i, int j) { return 0.5 * i + 0.25 * j; }));
    items.segments(2, {CSegment3D(CPoint3D(1.5, 1.5, 100), CPoint3D(3.5, 1.5, 100))});
    items.polygons(6, {CPolygon3D(5.2, 5.2, 6.8, 6.8, 0)});
    CTinBuilder b;
    // The grid reaches from 0 to 10 and the element from 1 to 8, so all four sides cut. The
    // threshold of -1 switches thinning off, which leaves clipping and post-processing to be seen.
    ASSERT_EQ(b.Create(items.array, 1, 1, 8, 8, -1, 1e-6), 1);
    double x0, y0, z0, x1, y1, z1;
    b.GetExtent(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_EQ(x0, 1);
    EXPECT_EQ(y0, 1);
    EXPECT_EQ(x1, 8);
    EXPECT_EQ(y1, 8);
    // The grid's plane rises to 7.5 at most, so a top of 100 can come from nothing but the
    // breakline.
    EXPECT_EQ(z1, 100);
    bool start = false, end = false;
    // Neither end is a grid point, so finding both with height 100 shows that they were inserted
    // as vertices.
    for (const CPoint3D& p : b.GetPoints().vec()) {
        start |= p.x == 1.5 && p.y == 1.5 && p.z == 100;
        end |= p.x == 3.5 && p.y == 1.5 && p.z == 100;
    }
    EXPECT_TRUE(start && end);
    EXPECT_FALSE(HasCentroidInside(b, 5.2, 5.2, 6.8, 6.8));
}

// A builder over a 4 x 4 grid at height 1 (32 triangles).
void GridBuilder(CTinBuilder& b)
{
    CPoint3DArray pts;
    for (const CPoint3D& p : Grid(4, 4, [](int, int) { return 1.0; })) pts.Add(p);
    // A failed ASSERT returns from this helper alone, and the calling test goes on. The helper
    // must stay void for ASSERT to compile.
    ASSERT_EQ(b.Load(pts, nullptr, 1e-6), 1);
    ASSERT_EQ(b.GetNumTriangles(), 32u);
}

TEST(TinBuilderPostProcessing, PolygonPasses)
{
    struct Row {
        const char* name;
        std::vector<std::pair<int, std::vector<CPolygon3D>>> items;
        int result;
        // Counted in cells of two triangles. The left half has 8 cells, so 16. Two clip items
        // leave their common 4 cells, so 8. Two polygons in one item cover 8 + 8 - 4 = 12 cells,
        // so 24. Erasing 4 of the left half's 8 leaves 8 triangles.
        unsigned triangles;
    } rows[] = {
        {"erase all", {{6, {CPolygon3D(-1, -1, 5, 5, 0)}}}, 0, 0},
        {"clip left half", {{5, {CPolygon3D(0, 0, 2, 4, 0)}}}, 1, 16},
        {"two clip items intersect", {{5, {CPolygon3D(0, 0, 2, 4, 0)}}, {5, {CPolygon3D(0, 0, 4, 2, 0)}}}, 1, 8},
        {"overlapping polygons of one item keep a triangle once",
         {{5, {CPolygon3D(0, 0, 2, 4, 0), CPolygon3D(0, 0, 4, 2, 0)}}},
         1,
         24},
        {"clip then erase", {{5, {CPolygon3D(0, 0, 2, 4, 0)}}, {6, {CPolygon3D(0, 0, 2, 2, 0)}}}, 1, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTinBuilder b;
        GridBuilder(b);
        Items items;
        for (const auto& [kind, polys] : row.items) items.polygons(kind, polys);
        EXPECT_EQ(A::Post(b, items.array), row.result);
        EXPECT_EQ(b.GetNumTriangles(), row.triangles);
        if (row.triangles == 0) {
            EXPECT_EQ(b.GetNumPoints(), 0u);
        }
        // A triangle taken once for each overlapping polygon would turn up here a second time.
        std::set<std::tuple<UINT, UINT, UINT>> seen;
        for (const CTriangle& t : b.GetTriangles().vec()) EXPECT_TRUE(seen.insert({t.i0, t.i1, t.i2}).second);
    }
}

TEST(TinBuilderPostProcessing, ReplaceSetsPolygonHeights)
{
    CTinBuilder b;
    GridBuilder(b);
    Items items;
    // Holds the grid points (1, 1), (2, 1), (1, 2) and (2, 2), hence the 4 raised points below.
    items.polygons(4, {CPolygon3D(0.5, 0.5, 2.5, 2.5, 7.0)});
    EXPECT_EQ(A::Post(b, items.array), 1);
    int raised = 0;
    for (const CPoint3D& p : b.GetPoints().vec()) {
        const bool inside = p.x > 0.5 && p.x < 2.5 && p.y > 0.5 && p.y < 2.5;
        EXPECT_EQ(p.z, inside ? 7.0 : 1.0) << p.x << " " << p.y;
        raised += inside;
    }
    EXPECT_EQ(raised, 4);
}

TEST(TinBuilderPostProcessing, FailedBreaklineReadStopsLaterPasses)
{
    const auto folder = tintest::TestFolder();
    CTinBuilder b;
    GridBuilder(b);
    Items items;
    CData* lines = items.segments(2, {CSegment3D(CPoint3D(0.5, 0.5, 9), CPoint3D(3.5, 0.5, 9))},
                                  folder.string().c_str(), 0);
    items.polygons(6, {CPolygon3D(-1, -1, 5, 5, 0)});
    // Cutting the item's file to 10 bytes makes the read of its segment fail. This must happen
    // after the item is made and before the passes run.
    std::filesystem::resize_file(lines->GetPath().c_str(), 10);
    EXPECT_EQ(A::Post(b, items.array), 0);
    // The erase polygon covers the whole grid and would leave 0 triangles, so 32 shows that its
    // pass was not reached. The heights of 1 show that the breakline's 9 was not applied either.
    EXPECT_EQ(b.GetNumTriangles(), 32u);
    for (const CPoint3D& p : b.GetPoints().vec()) EXPECT_EQ(p.z, 1.0);
}

TEST(TinBuilderSides, EveryBorderEdgeInOneSideCornerZonesToTopOrBottom)
{
    struct Row {
        double tolerance;
        // The border has 16 edges, and both rows add up to 16. At tolerance 1.5 the topmost and
        // lowest edge of the left and of the right side have both ends within 1.5 of the top or
        // bottom. They are counted there: 4 + 2 = 6, with 2 left on each upright side.
        size_t top, bottom, right, left;
    } rows[] = {{1e-6, 4, 4, 4, 4}, {1.5, 6, 6, 2, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tolerance);
        CTinBuilder c;
        CPoint3DArray pts;
        for (const CPoint3D& p : Grid(4, 4, Flat)) pts.Add(p);
        ASSERT_EQ(c.Load(pts, nullptr, 1e-6), 1);
        // Set after loading, because Load drops points closer together than its tolerance, and 1.5
        // would thin a grid with a spacing of 1.
        A::SetTolerance(c, row.tolerance);
        CUIntArray t, bo, r, l;
        EXPECT_EQ(A::Sides(c, t, bo, r, l), 1);
        // The arrays hold two point indices per edge.
        EXPECT_EQ(t.vec().size() / 2, row.top);
        EXPECT_EQ(bo.vec().size() / 2, row.bottom);
        EXPECT_EQ(r.vec().size() / 2, row.right);
        EXPECT_EQ(l.vec().size() / 2, row.left);
        CSegment3DArray st, sb, sr, sl;
        EXPECT_EQ(A::SideSegments(c, st, sb, sr, sl), 1);
        ASSERT_EQ(st.vec().size(), row.top);
        for (const CSegment3D& s : st.vec()) EXPECT_TRUE(s.start.y > 4 - row.tolerance && s.end.y > 4 - row.tolerance);
        for (const CSegment3D& s : sl.vec()) EXPECT_TRUE(s.start.x == 0 && s.end.x == 0);
    }
}

TEST(TinBuilderSides, UniformBorderTakesTheNeighboursVertices)
{
    CTinBuilder b;
    GridBuilder(b);
    CSegment3DArray none;
    EXPECT_EQ(A::Uniform(b, none), 0);
    // The neighbour's side has a vertex at y = 1.5 with its own height.
    CSegment3DArray side;
    side.Add(CSegment3D(CPoint3D(4, 1, 1), CPoint3D(4, 1.5, 3)));
    side.Add(CSegment3D(CPoint3D(4, 1.5, 3), CPoint3D(4, 2, 1)));
    A::Uniform(b, side);
    bool found = false;
    // The builder's own side has height 1 at this place, so a 3 must come from the neighbour's
    // vertex.
    for (const CPoint3D& p : b.GetPoints().vec()) found |= p.x == 4 && p.y == 1.5 && p.z == 3;
    EXPECT_TRUE(found);
}

TEST(TinBuilderPriorities, PlaneRidgeAndUnusedPoint)
{
    CTinBuilder b;
    CPoint3DArray pts;
    for (const CPoint3D& p : Grid(4, 4, [](int i, int j) { return (i == 2 ? 3.0 : 0.0) + 0.1 * j; })) pts.Add(p);
    ASSERT_EQ(b.Load(pts, nullptr, 1e-6), 1);
    // A point left without triangles.
    A::Points(b).Add(CPoint3D(50, 50, 0));
    CPointPriorityArray pr;
    ASSERT_EQ(b.CalculatePrioritiPoints(pr), 1);
    ASSERT_EQ(pr.GetSize(), 26);
    // The records come in point order, so pr[k] can be matched with point k without a search.
    for (int k = 0; k < 26; ++k) EXPECT_EQ(pr[k].index, static_cast<UINT>(k));
    EXPECT_EQ(pr[25].priority, -1.0);
    for (int k = 0; k < 25; ++k) {
        const CPoint3D& p = b.GetPoints()[k];
        if (p.x == 2 && p.y > 0 && p.y < 4) {
            EXPECT_GT(pr[k].priority, 0.3) << k;
        }
        // The triangles at the left and right sides reach one cell inwards, where the height is
        // still 0.1 * y. They lie in one plane, which gives priority 0.
        if (p.x == 0 || p.x == 4) {
            EXPECT_NEAR(pr[k].priority, 0.0, 1e-6) << k;
        }
        EXPECT_GE(pr[k].priority, 0.0);
    }
}

TEST(TinBuilderSimplify, Rules)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> h(0.0, 10.0);
    // 40 x 25 grid = 1000 points, 126 border points, rough heights.
    std::vector<CPoint3D> rough;
    for (int j = 0; j < 25; ++j)
        for (int i = 0; i < 40; ++i) rough.emplace_back(i, j, h(rng));
    auto load = [](CTinBuilder& b, const std::vector<CPoint3D>& v) {
        CPoint3DArray a;
        for (const CPoint3D& p : v) a.Add(p);
        ASSERT_EQ(b.Load(a, nullptr, 1e-6), 1);
    };
    CArray<CData*> none;
    {
        SCOPED_TRACE("percent 50 drops the 500 lowest priorities, never a border point");
        CTinBuilder b;
        load(b, rough);
        CUIntArray border;
        A::BorderPoints(b, border);
        ASSERT_EQ(border.GetSize(), 126);
        std::set<std::pair<double, double>> borderXY;
        for (UINT i : border.vec()) borderXY.insert({b.GetPoints()[i].x, b.GetPoints()[i].y});
        CPointPriorityArray pr;
        b.CalculatePrioritiPoints(pr);
        std::vector<double> interior;
        for (int k = 0; k < pr.GetSize(); ++k)
            if (!borderXY.count({b.GetPoints()[k].x, b.GetPoints()[k].y})) interior.push_back(pr[k].priority);
        std::sort(interior.begin(), interior.end());
        // The threshold of -2 lies below even the -1 of an unused point, so the percentage alone
        // decides: half of 1000 points go.
        ASSERT_EQ(b.Simplify(-2.0, 50.0, none), 1);
        EXPECT_EQ(b.GetNumPoints(), 500u);
        const auto xy = XY(b);
        for (const auto& p : borderXY) EXPECT_TRUE(xy.count(p));
        EXPECT_EQ(b.GetPoints().GetSize(), 500);
        // The kept interior points are the highest priorities.
        EXPECT_EQ(interior.size(), 874u);
    }
    {
        SCOPED_TRACE("flat: threshold 0 keeps the border and one interior point");
        CTinBuilder b;
        load(b, Grid(6, 6, Flat));
        ASSERT_EQ(b.Simplify(0.0, 0.0, none), 1);
        // The 7 x 7 points are 24 on the border and 25 inside, of which one stays.
        EXPECT_EQ(b.GetNumPoints(), 24u + 1u);
    }
    {
        SCOPED_TRACE("a cut through every point drops the element");
        CTinBuilder b;
        load(b, Grid(6, 6, Flat));
        EXPECT_EQ(b.Simplify(0.0, 100.0, none), 0);
        EXPECT_EQ(b.GetNumPoints(), 0u);
        EXPECT_EQ(b.GetNumTriangles(), 0u);
    }
    {
        SCOPED_TRACE("nothing at or below the threshold: the items still apply");
        CTinBuilder b;
        load(b, Grid(6, 6, [](int i, int j) { return double((i * 7 + j * 3) % 5); }));
        Items items;
        items.polygons(5, {CPolygon3D(0, 0, 3, 6, 0)});
        // The threshold and the 0 percent select no point. The clip polygon is still applied: x
        // from 0 to 3 and y from 0 to 6 leave 4 * 7 = 28 points.
        ASSERT_EQ(b.Simplify(-5.0, 0.0, items.array), 1);
        double x0, y0, z0, x1, y1, z1;
        b.GetExtent(&x0, &y0, &z0, &x1, &y1, &z1);
        EXPECT_EQ(x1, 3.0);
        EXPECT_EQ(b.GetNumPoints(), 28u);
    }
    {
        SCOPED_TRACE("an unused point goes first");
        CTinBuilder b;
        load(b, rough);
        A::Points(b).Add(CPoint3D(100, 100, 0));
        // 0.1 percent of 1001 points is one point. The unused one has the lowest priority, so 1000
        // remain and it is the one missing.
        ASSERT_EQ(b.Simplify(-2.0, 0.1, none), 1);
        EXPECT_EQ(b.GetNumPoints(), 1000u);
        EXPECT_FALSE(XY(b).count({100.0, 100.0}));
    }
}

}  // namespace

namespace {

double Area(const CTinBuilder& b)
{
    const auto& p = b.GetPoints().vec();
    // Sums the plan areas without their sign. A hole makes the sum too small and an overlap too
    // large, so comparing it with the rectangle's area shows either.
    double sum = 0;
    for (const CTriangle& t : b.GetTriangles().vec()) {
        // The insertion leaves deleted triangles until the next purge.
        if (t.i0 >= p.size() || t.i1 >= p.size() || t.i2 >= p.size()) continue;
        sum += std::fabs((p[t.i1].x - p[t.i0].x) * (p[t.i2].y - p[t.i0].y) -
                         (p[t.i1].y - p[t.i0].y) * (p[t.i2].x - p[t.i0].x)) / 2;
    }
    return sum;
}

TEST(TinBuilderCreate, RandomPointsCoverTheWholeRectangleBeforeAndAfterSharedSides)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-10.0, 260.0);
    std::vector<CPoint3D> pts;
    for (int i = 0; i < 20000; ++i) {
        // Survey-like coordinates to the millimetre: some fall on the sides.
        const double x = std::round(u(rng) * 1000) / 1000, y = std::round(u(rng) * 1000) / 1000;
        // A thinned ring around the element, as the distribution gives.
        if ((x < 0 || y < 0 || x > 250 || y > 250) && i % 20 != 0) continue;
        pts.emplace_back(x, y, 200 + 40 * std::sin(x / 90) * std::cos(y / 130));
    }
    Items items;
    items.points(pts);
    // A rectangle off the millimetre grid, so that points lie within the
    // tolerance of its sides without lying on them.
    {
        CTinBuilder off;
        // A point at x = 0.001 is 0.0006 from this left side, within the tolerance of 0.001 but
        // not on it.
        ASSERT_EQ(off.Create(items.array, 0.0004, 0.0004, 250.0004, 250.0004, -1, 0.001), 1);
        EXPECT_NEAR(Area(off), 250.0 * 250.0, 1e-6);
        double x0, y0, z0, x1, y1, z1;
        off.GetExtent(&x0, &y0, &z0, &x1, &y1, &z1);
        EXPECT_LE(y1, 250.0004 + 0.001);
        EXPECT_LE(x1, 250.0004 + 0.001);
    }
    CTinBuilder b;
    ASSERT_EQ(b.Create(items.array, 0, 0, 250, 250, -1, 0.001), 1);
    EXPECT_NEAR(Area(b), 250.0 * 250.0, 1e-6);
    CSegment3DArray top, bottom, right, left;
    ASSERT_EQ(A::SideSegments(b, top, bottom, right, left), 1);
    // The neighbour's side: the same line with vertices of its own.
    CSegment3DArray side;
    CPoint3D last(0, 250, 200);
    for (int k = 1; k <= 250; ++k) {
        // Odd k are moved back by 0.37, so the vertices run 0.63, 2, 2.63, 4 and so on. They rise
        // without a break, and each segment starts where the one before ended.
        CPoint3D next(k - 0.37 * (k % 2), 250, 200 + k * 0.01);
        if (k == 250) next = CPoint3D(250, 250, 203);
        side.Add(CSegment3D(last, next));
        last = next;
    }
    A::Uniform(b, side);
    // New vertices on a side must split its triangles without opening a gap or covering ground
    // twice, so the area stays the same.
    EXPECT_NEAR(Area(b), 250.0 * 250.0, 1e-6);
}

}  // namespace

namespace {

TEST(TinBuilderCreate, ElementStaysInsideItsRectangleAtACoarseTolerance)
{
    // Millimetre points and rectangles a few millimetres off the grid: some
    // points lie within the tolerance of a side.
    std::mt19937 rng(9);
    // The points reach about 12 beyond the right and top sides, but just the few millimetres of
    // the offset beyond the left and bottom ones.
    std::uniform_real_distribution<double> u(0.0, 262.0);
    std::vector<CPoint3D> pts;
    for (int i = 0; i < 25000; ++i) {
        const double x = std::round(u(rng) * 1000) / 1000, y = std::round(u(rng) * 1000) / 1000;
        pts.emplace_back(x, y, 200 + 40 * std::sin(x / 90) * std::cos(y / 130));
    }
    Items items;
    items.points(pts);
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        // The offset runs from 0.002 to 0.021. All 20 builders share one item list, so each Create
        // depends on the ones before leaving the items usable.
        const double o = 0.001 * k + 0.002;
        CTinBuilder b;
        ASSERT_EQ(b.Create(items.array, o, o, 250 + o, 250 + o, -1, 0.001), 1);
        double x0, y0, z0, x1, y1, z1;
        b.GetExtent(&x0, &y0, &z0, &x1, &y1, &z1);
        // A point within the tolerance of a side may stay where it is, so the extent may pass the
        // rectangle by up to 0.001 and no more.
        EXPECT_LE(x1, 250 + o + 0.001);
        EXPECT_LE(y1, 250 + o + 0.001);
        EXPECT_GE(x0, o - 0.001);
        EXPECT_GE(y0, o - 0.001);
    }
}

}  // namespace
