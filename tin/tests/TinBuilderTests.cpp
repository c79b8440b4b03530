// The terrain builder: loading points and triangles, purges, contour and
// border lines, line joining, segment intersection, breakline insertion and
// rectangle clipping, and the indexed insertion against the plain scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "BoundingBox.h"
#include "GeometryPredicates.h"
#include "IniFile.h"
#include "Polygon3D.h"
#include "Qztin2ResourceState.h"
#include "Segment3D.h"
#include "TinBuilder.h"
#include "TinLine.h"
#include "TinMesh.h"
#include "TinSearch.h"
#include "TinTestSupport.h"

// Reaches the builder's private members for the tests.
struct TinBuilderAccess {
    // A reference to the builder's own array: a test can add points or mark triangles deleted
    // through it, but nothing kept beside the array, such as the extent, follows the change.
    static CPoint3DArray& Points(CTinBuilder& b) { return b.m_Points; }
    static CTriangleArray& Triangles(CTinBuilder& b) { return b.m_Triangles; }
    static void SetPlain(CTinBuilder& b, bool plain) { b.setPlainScans(plain); }
    static void SetGeneralClip(CTinBuilder& b, bool general) { b.m_generalClip = general; }
    static bool ClipSides(CTinBuilder& b, double x0, double y0, double x1, double y1)
    {
        // True when the sides could be put in directly, false when they are left to the general
        // insertion.
        return b.insertClipSides(x0, y0, x1, y1);
    }
    static int PurgeUnusedPoints(CTinBuilder& b) { return b.PurgeUnusedPoints(); }
    static int IsDegenere(CTinBuilder& b, UINT i0, UINT i1, UINT i2) { return b.IsDegenere(i0, i1, i2); }
    static int Divide(CTinBuilder& b, UINT t, UINT first, CSegment3D s, int setHeights)
    {
        return b.DivideTriangleBySegment(t, first, s, setHeights);
    }
    static int Intersect(CTinBuilder& b, std::vector<CSegment3D> s, int setHeights, int checkEdges)
    {
        CSegment3DArray a;
        // Takes a plain vector, so that a test can write its segments in braces.
        for (const CSegment3D& x : s) a.Add(x);
        return b.IntersectWithSegments(a, setHeights, checkEdges);
    }
    static int Clip(CTinBuilder& b, double x0, double y0, double x1, double y1) { return b.ClipByRect(x0, y0, x1, y1); }
    static double Quota(CTinBuilder& b, double x, double y, UINT t) { return b.GetQuotaByTriangle(x, y, t); }
    static int AddTriangle(CTinBuilder& b, UINT a, UINT c, UINT d) { return b.AddTriangle(a, c, d); }
    static int BorderPairs(CTinBuilder& b, CUIntArray& pairs) { return b.FindIndexSegmentsBorder(pairs); }
    static int AllPairs(CTinBuilder& b, CUIntArray& pairs) { return b.FindIndexSegments(pairs); }
    static int BorderPoints(CTinBuilder& b, CUIntArray& idx) { return b.FindIndexPointsBorder(idx); }
    static int BorderSegments(CTinBuilder& b, CSegment3DArray& s) { return b.FindSegmentsBorder(s); }
    static int PointsInside(CTinBuilder& b, CPolygon3D& p, CUIntArray& idx) { return b.FindIndexPointsInsidePolygon(p, idx); }
    // Returns a height and not a status: the mean over the points of the triangles found, or 0
    // when there are none.
    static double TrianglesInside(CTinBuilder& b, CPolygon3D& p, CUIntArray& idx)
    {
        return b.FindIndexTrianglesInsidePolygon(p, idx);
    }
};

namespace {

using A = TinBuilderAccess;
// A triangle is deleted by setting all three of its indices to this value. It keeps its place in
// the array until the next purge, so a loop over triangles must test for it before looking up
// points.
constexpr uint32_t kDel = 0xFFFFFFFFu;

CPoint3DArray Pts(std::initializer_list<CPoint3D> list)
{
    CPoint3DArray a;
    for (const CPoint3D& p : list) a.Add(p);
    return a;
}

CTriangleArray Tris(std::initializer_list<CTriangle> list)
{
    CTriangleArray a;
    for (const CTriangle& t : list) a.Add(t);
    return a;
}

// Live triangles as sets of corner coordinates (x, y), independent of the
// numbering.
using Corner = std::pair<double, double>;
using Shape = std::array<Corner, 3>;
std::multiset<Shape> Live(CTinBuilder& b)
{
    std::multiset<Shape> out;
    const auto& pts = A::Points(b).vec();
    for (const CTriangle& t : A::Triangles(b).vec()) {
        // Tested before the corners are read, since the deleted mark would index far past the
        // points.
        if (t.i0 == kDel && t.i1 == kDel && t.i2 == kDel) continue;
        Shape s = {Corner{pts[t.i0].x, pts[t.i0].y}, Corner{pts[t.i1].x, pts[t.i1].y}, Corner{pts[t.i2].x, pts[t.i2].y}};
        // Sorting the corners removes the starting vertex and the winding, so neither is checked
        // by a comparison of shapes. The multiset keeps repeats, so a triangle stored twice is
        // still noticed.
        std::sort(s.begin(), s.end());
        out.insert(s);
    }
    return out;
}

Shape T(Corner p, Corner q, Corner r)
{
    // Must sort just as Live does, or equal triangles would compare as different.
    Shape s = {p, q, r};
    std::sort(s.begin(), s.end());
    return s;
}

std::multiset<Shape> Expect(std::initializer_list<Shape> list) { return std::multiset<Shape>(list.begin(), list.end()); }

bool IndicesInRange(CTinBuilder& b)
{
    const size_t n = A::Points(b).vec().size();
    for (const CTriangle& t : A::Triangles(b).vec()) {
        // Three marks mean deleted. A triangle with one or two of them is damaged and falls
        // through to the range test, which fails it.
        if (t.i0 == kDel && t.i1 == kDel && t.i2 == kDel) continue;
        if (t.i0 >= n || t.i1 >= n || t.i2 >= n) return false;
    }
    return true;
}

void ExpectEmptyExtent(const CTinBuilder& b)
{
    double e[6];
    b.GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
    // The empty extent is turned inside out, lows at the largest double and highs at the smallest,
    // so that taking minimum and maximum with the first point sets both.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e[k], DBL_MAX);
    for (int k = 3; k < 6; ++k) EXPECT_EQ(e[k], -DBL_MAX);
}

// ---------------------------------------------------------------- Load

TEST(TinBuilderLoad, RefusedAndEmptyInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        CPoint3DArray points;
        // A flag of its own, because the two cases differ: a null pointer asks Load to triangulate
        // the points, while a pointer to an empty array is refused.
        bool withTriangles;
        CTriangleArray triangles;
    };
    const CPoint3DArray square = Pts({{0, 0, 1}, {10, 0, 2}, {10, 10, 3}, {0, 10, 4}});
    const std::vector<Row> rows = {
        {"two points", Pts({{0, 0, 0}, {1, 1, 1}}), false, {}},
        {"two points with triangles", Pts({{0, 0, 0}, {1, 1, 1}}), true, Tris({{0, 1, 0}})},
        {"empty triangle array", square, true, {}},
        {"collinear", Pts({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}), false, {}},
        {"nan", Pts({{0, 0, 0}, {10, 0, 0}, {0, nan, 0}, {5, 5, 5}}), false, {}},
        {"infinite", Pts({{0, 0, 0}, {10, 0, 0}, {0, 10, HUGE_VAL}}), false, {}},
        {"index past the points", square, true, Tris({{0, 1, 2}, {0, 2, 4}})},
        {"all deleted", square, true, Tris({{kDel, kDel, kDel}, {kDel, kDel, kDel}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTinBuilder b;
        CPoint3DArray pts = row.points;
        CTriangleArray tris = row.triangles;
        EXPECT_EQ(b.Load(pts, row.withTriangles ? &tris : nullptr, 1e-6), 0);
        EXPECT_EQ(b.IsValid(), 0);
        EXPECT_EQ(b.GetNumTriangles(), 0u);
        // Collinear points are valid coordinates and fail for want of a triangle. How many of them
        // are left behind is therefore not checked.
        if (std::string(row.name) != "collinear") {
            EXPECT_EQ(b.GetNumPoints(), 0u);
        }
        ExpectEmptyExtent(b);
    }
}

TEST(TinBuilderLoad, NearDuplicatesBelowTheToleranceGo)
{
    // The corners of a square around the origin and one point beside the
    // centre; the first in x-then-y order stays with its own z, whatever the
    // input order.
    auto load = [](CPoint3D beside) {
        // The extra point comes first in the input, so if the centre survives it is through the
        // sorting and not through its place in the list.
        CPoint3DArray pts = Pts({beside, {-100, -100, 1}, {100, -100, 2}, {100, 100, 3}, {-100, 100, 4}, {0, 0, 7}});
        CTinBuilder b;
        EXPECT_EQ(b.Load(pts, nullptr, 1e-6), 1);
        return b;
    };
    CTinBuilder close = load(CPoint3D(0.5e-6, 0.5e-6, 9));
    EXPECT_EQ(close.GetNumPoints(), 5u);
    // Four corners and one centre give a fan of 4 triangles; a second point left at the centre
    // would add more.
    EXPECT_EQ(close.GetNumTriangles(), 4u);
    int centre = 0;
    for (const CPoint3D& p : close.GetPoints())
        if (p.x == 0 && p.y == 0 && p.z == 7) ++centre;
    EXPECT_EQ(centre, 1);

    // Equal x: the lower y stays; a lower x stays, negative or not.
    for (const auto& [beside, survivor] :
         std::vector<std::pair<CPoint3D, CPoint3D>>{{CPoint3D(0, 0.5e-6, 9), CPoint3D(0, 0, 7)},
                                                     {CPoint3D(-0.5e-6, 0, 9), CPoint3D(-0.5e-6, 0, 9)},
                                                     {CPoint3D(-0.5e-6, 0.5e-6, 9), CPoint3D(-0.5e-6, 0.5e-6, 9)}}) {
        CTinBuilder b = load(beside);
        EXPECT_EQ(b.GetNumPoints(), 5u);
        // Comparing whole points includes the height, so the survivor must bring its own z: 9 for
        // the point at x = -0.5e-6, not the centre's 7.
        EXPECT_EQ(std::count(b.GetPoints().begin(), b.GetPoints().end(), survivor), 1);
    }

    CTinBuilder apart = load(CPoint3D(1e-6, 0, 9));  // exactly the tolerance in x: both stay
    EXPECT_EQ(apart.GetNumPoints(), 6u);
    EXPECT_TRUE(IndicesInRange(apart));
}

TEST(TinBuilderLoad, GivenTrianglesDropUnusedPointsAndRenumberInFirstUse)
{
    CPoint3DArray pts = Pts({{50, 50, 0}, {10, 0, 1}, {10, 10, 2}, {0, 0, 3}, {0, 10, 4}});
    // The order of first use is 3, 1, 4, 2, which become 0, 1, 2, 3. The second triangle (1, 2, 4)
    // therefore turns into (1, 3, 2). Point 0 is in no triangle and goes.
    CTriangleArray tris = Tris({{3, 1, 4}, {1, 2, 4}});
    CTinBuilder b;
    ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
    const std::vector<CPoint3D> expected = {{0, 0, 3}, {10, 0, 1}, {0, 10, 4}, {10, 10, 2}};
    EXPECT_EQ(b.GetPoints().vec(), expected);
    ASSERT_EQ(b.GetNumTriangles(), 2u);
    EXPECT_EQ(b.GetTriangles()[0], CTriangle(0, 1, 2));
    EXPECT_EQ(b.GetTriangles()[1], CTriangle(1, 3, 2));
    double e[6];
    b.GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
    // The lowest height is 1 and the highest x is 10, so the dropped point (50, 50, 0) does not
    // count in the extent.
    EXPECT_EQ(std::vector<double>(e, e + 6), (std::vector<double>{0, 0, 1, 10, 10, 4}));
    EXPECT_EQ(b.GetTolerance(), 1e-6);

    // Degenerate triangles go with the purge too.
    CPoint3DArray line = Pts({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {0, 10, 0}});
    CTriangleArray withFlat = Tris({{0, 1, 2}, {0, 2, 3}});
    // The builder still holds the first mesh, and loading replaces it. The first triangle lies on
    // one line and goes, and with it point 1, which no other triangle uses.
    ASSERT_EQ(b.Load(line, &withFlat, 1e-6), 1);
    EXPECT_EQ(b.GetNumTriangles(), 1u);
    EXPECT_EQ(b.GetNumPoints(), 3u);
}

TEST(TinBuilderLoad, PurgeOfAllDeletedEmptiesTheBuilder)
{
    CPoint3DArray pts = Pts({{0, 0, 3}, {10, 0, 1}, {0, 10, 4}});
    CTriangleArray tris = Tris({{0, 1, 2}});
    CTinBuilder b;
    ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
    A::Triangles(b)[0] = CTriangle(kDel, kDel, kDel);
    // A purge that finds no live triangle reports 0 and clears the points and the extent as well,
    // so the builder ends as if nothing had been loaded.
    EXPECT_EQ(A::PurgeUnusedPoints(b), 0);
    EXPECT_EQ(b.GetNumPoints(), 0u);
    EXPECT_EQ(b.GetNumTriangles(), 0u);
    ExpectEmptyExtent(b);
}

TEST(TinBuilderLoad, DegeneracyAndStateReset)
{
    CPoint3DArray pts =
        Pts({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {5, 0.5e-9, 0}, {5e-10, 5e-10, 0}, {5, 0.5e-6, 0}});
    CTriangleArray tris = Tris({{0, 1, 2}, {0, 1, 3}, {0, 4, 2}});
    CTinBuilder b;
    b.SetLastError("old");
    ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
    EXPECT_EQ(b.GetLastError(), "");  // Load starts from the empty state
    EXPECT_EQ(b.GetNumTriangles(), 1u);
    // Load dropped and renumbered points, so the full list is put back to make the indices below
    // mean the table above. Point 5 is 0.5e-6 from the line, less than the tolerance of 1e-6, and
    // its triangle is still accepted: the degeneracy test works on a much finer scale than the
    // tolerance.
    A::Points(b) = pts;
    EXPECT_EQ(A::IsDegenere(b, kDel, kDel, kDel), 1);
    EXPECT_EQ(A::IsDegenere(b, 0, 1, 2), 0);
    EXPECT_EQ(A::IsDegenere(b, 0, 1, 3), 1);  // a vertex within the fine scale of the opposite line
    EXPECT_EQ(A::IsDegenere(b, 0, 4, 2), 1);  // two vertices coincide
    EXPECT_EQ(A::IsDegenere(b, 0, 1, 5), 0);  // thin, but kept: a breakline a hair beside a side leaves such
    EXPECT_EQ(A::IsDegenere(b, 0, 1, 9), 1);  // past the points

    b.SetLastError(IDS_TIN_BAD_MODEL_FILE, "x.tin");
    EXPECT_EQ(b.GetLastError(), "Il file %s non è corretto");
    // An id without a text sets an empty message, so the one before does not linger.
    b.SetLastError(12345, "x");
    EXPECT_EQ(b.GetLastError(), "");
    b.RemoveAll();
    EXPECT_EQ(b.GetTolerance(), 1e-6);
    EXPECT_EQ(b.IsValid(), 0);
    ExpectEmptyExtent(b);
}

// Large meshes look for their first degenerate triangle in pieces side by
// side: one in a late piece only, one in a late and one in an early piece,
// and none, each give the triangles a plain pass keeps, in their order.
TEST(TinBuilderLoad, DegenerateTrianglesFoundInEveryPieceOfALargeMesh)
{
    const int side = 700;  // some 980,000 triangles
    CPoint3DArray grid;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) grid.vec().emplace_back(i, j, 0.01 * i);
    CTriangleArray whole;
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            // The corners of cell (i, j): a and b on the lower row, c and d above them. Both
            // triangles share the diagonal a-d and run counterclockwise.
            const UINT a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            whole.vec().push_back(CTriangle(a, b, d));
            whole.vec().push_back(CTriangle(a, d, c));
        }
    const size_t n = whole.vec().size();
    // Positions are given from the back, from a third of the way in and near the front. The second
    // list is not in order, so the first bad triangle by position is the last one written there.
    for (const std::vector<size_t>& bad : {std::vector<size_t>{n - 5}, std::vector<size_t>{n - 3, n / 3, 7},
                                           std::vector<size_t>{}}) {
        SCOPED_TRACE(bad.size());
        CTriangleArray tris = whole;
        for (size_t k : bad) tris.vec()[k].i2 = tris.vec()[k].i0;  // two vertices the same
        std::vector<CTriangle> want;
        // In the whole mesh the three indices of a triangle differ, so this test picks out exactly
        // the ones spoiled above.
        for (const CTriangle& t : tris.vec())
            if (t.i0 != t.i2) want.push_back(t);
        CPoint3DArray pts = grid;
        CTinBuilder b;
        ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
        ASSERT_EQ(b.GetNumTriangles(), want.size());
        // Renumbered by first use: compare the triangles by their corners.
        const auto& got = A::Triangles(b).vec();
        const auto& at = A::Points(b).vec();
        bool same = true;
        // Walks both lists in step, so a triangle kept at the wrong place fails as well as one
        // that is missing.
        for (size_t k = 0; k < want.size() && same; ++k)
            same = at[got[k].i0] == grid.vec()[want[k].i0] && at[got[k].i1] == grid.vec()[want[k].i1] &&
                   at[got[k].i2] == grid.vec()[want[k].i2];
        EXPECT_TRUE(same);
    }
}

TEST(TinBuilderLoad, SortExternalTrianglesByFirstVertexX)
{
    CPoint3DArray pts = Pts({{5, 0, 0}, {1, 0, 0}, {3, 0, 0}});
    // The first vertices have x = 5, 1 and 3, so the sorted order begins with points 1, 2 and 0.
    // The builder itself is empty, since the method works on the arrays passed to it.
    CTriangleArray tris = Tris({{0, 1, 2}, {1, 2, 0}, {2, 0, 1}});
    CTinBuilder().SortExternalTriangles(pts, tris);
    EXPECT_EQ(tris[0].i0, 1u);
    EXPECT_EQ(tris[1].i0, 2u);
    EXPECT_EQ(tris[2].i0, 0u);
}

// ---------------------------------------------------------------- Contours

struct Seg {
    double h, x1, y1, x2, y2;
};

std::vector<Seg> ContourSegments(const CTinBuilder& b)
{
    std::vector<Seg> out;
    for (const CTinLine& l : b.GetContours())
        for (int k = 0; k + 1 < l.m_X.GetSize(); ++k)
            out.push_back({l.m_Height, l.m_X[k], l.m_Y[k], l.m_X[k + 1], l.m_Y[k + 1]});
    return out;
}

TEST(TinBuilderContours, EdgeCases)
{
    struct Row {
        const char* name;
        CPoint3DArray points;
        CTriangleArray triangles;
        // The levels are the offset plus whole multiples of the interval. Interval 2 with offset 1
        // gives 1 and 3 between heights 0 and 4, and offset -3 gives the same two, as -3 + 2 * 2 =
        // 1.
        double interval, offset, tolerance;
        // A level that touches a triangle in one vertex gives nothing, and neither does a flat
        // triangle. An edge lying at a level is drawn for the triangle above it and not for the
        // one below, so an edge shared by the two appears once.
        std::vector<Seg> expected;  // in any direction
    };
    const std::vector<Row> rows = {
        {"vertex at a level", Pts({{0, 0, 0}, {10, 0, 10}, {0, 10, 5}}), Tris({{0, 1, 2}}), 5, 0, 1e-6,
         {{5, 0, 10, 5, 0}}},
        {"levels at lowest and highest vertex", Pts({{0, 0, 0}, {10, 0, 10}, {0, 10, 5}}), Tris({{0, 1, 2}}), 10, 0,
         1e-6, {}},
        {"level at the lowest with the middle as low", Pts({{0, 0, 0}, {10, 0, 0}, {0, 10, 10}}), Tris({{0, 1, 2}}),
         10, 0, 1e-6, {{0, 0, 0, 10, 0}}},
        {"horizontal edge belongs to the triangle above",
         Pts({{0, 0, 5}, {10, 0, 5}, {5, 5, 10}, {5, -5, 0}}), Tris({{0, 1, 2}, {0, 3, 1}}), 5, 0, 1e-6,
         {{5, 0, 0, 10, 0}}},
        {"flat at a level", Pts({{0, 0, 5}, {10, 0, 5}, {0, 10, 5}}), Tris({{0, 1, 2}}), 5, 0, 1e-6, {}},
        {"flat between levels", Pts({{0, 0, 3}, {10, 0, 3}, {0, 10, 3}}), Tris({{0, 1, 2}}), 5, 0, 1e-6, {}},
        {"half interval offset", Pts({{0, 0, 0}, {10, 0, 4}, {0, 10, 4}}), Tris({{0, 1, 2}}), 2, 1, 1e-6,
         {{1, 2.5, 0, 0, 2.5}, {3, 7.5, 0, 0, 7.5}}},
        {"offset beyond the interval", Pts({{0, 0, 0}, {10, 0, 4}, {0, 10, 4}}), Tris({{0, 1, 2}}), 2, -3, 1e-6,
         {{1, 2.5, 0, 0, 2.5}, {3, 7.5, 0, 0, 7.5}}},
        // Segments no longer than the tolerance go: 0.5 * sqrt(2) < 1.
        {"short segments", Pts({{0, 0, 0}, {10, 0, 10}, {0, 10, 10}}), Tris({{0, 1, 2}}), 0.5, 0, 1,
         {{5, 5, 0, 0, 5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTinBuilder b;
        CPoint3DArray pts = row.points;
        CTriangleArray tris = row.triangles;
        ASSERT_EQ(b.Load(pts, &tris, row.tolerance), 1);
        ASSERT_EQ(b.ContoursCalculate(row.interval, row.offset), 1);
        std::vector<Seg> got = ContourSegments(b);
        // Level h cuts this triangle from (h, 0) to (0, h), a length of h * sqrt(2): 0.71 at 0.5,
        // which goes, and 1.41 at 1, which stays. From 1 to 9.5 in steps of 0.5 there are 18
        // levels. Level 10 runs along the upper edge with no triangle above it.
        if (std::string(row.name) == "short segments") {
            // Every level from 1 up to 9.5 is kept; 0.5 is too short.
            EXPECT_EQ(got.size(), 18u);
            for (const Seg& s : got) EXPECT_GE(s.h, 1.0);
            continue;
        }
        ASSERT_EQ(got.size(), row.expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            const Seg &g = got[k], &e = row.expected[k];
            EXPECT_EQ(g.h, e.h);
            const bool same = g.x1 == e.x1 && g.y1 == e.y1 && g.x2 == e.x2 && g.y2 == e.y2;
            const bool reversed = g.x1 == e.x2 && g.y1 == e.y2 && g.x2 == e.x1 && g.y2 == e.y1;
            EXPECT_TRUE(same || reversed) << g.x1 << "," << g.y1 << " " << g.x2 << "," << g.y2;
        }
    }
}

TEST(TinBuilderContours, RefusedIntervals)
{
    CPoint3DArray pts = Pts({{0, 0, 0}, {10, 0, 100}, {0, 10, 50}});
    CTriangleArray tris = Tris({{0, 1, 2}});
    CTinBuilder b;
    ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
    // A good run first, so that the refused ones below have contours to clear.
    ASSERT_EQ(b.ContoursCalculate(10, 0), 1);
    EXPECT_FALSE(b.GetContours().IsEmpty());
    // Besides zero, negative and NaN, intervals far too small for the height range are refused:
    // 1e-8 over a height of 100 would mean 10^10 levels.
    for (double interval : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e-8, 1e-300}) {
        EXPECT_EQ(b.ContoursCalculate(interval, 0), 0) << interval;
        EXPECT_TRUE(b.GetContours().IsEmpty());
    }
    // Heights where adding the interval changes nothing.
    CPoint3DArray high = Pts({{0, 0, 1e17}, {10, 0, 1e17 + 64}, {0, 10, 1e17 + 32}});
    // Near 1e17 neighbouring doubles are 16 apart, so adding 4 rounds back to the same value, and
    // stepping from level to level would not advance.
    ASSERT_EQ(b.Load(high, &tris, 1e-6), 1);
    EXPECT_EQ(b.ContoursCalculate(4, 0), 0);
    CTinBuilder empty;
    EXPECT_EQ(empty.ContoursCalculate(1, 0), 0);
}

TEST(TinBuilderContours, FractionalIntervalGivesOneLinePerLevel)
{
    // A tilted plane over a grid of 40 x 40 cells: every level crosses it in
    // one straight line, so each must come out joined as one line.
    CPoint3DArray pts;
    CTriangleArray tris;
    tintest::GridMesh(0, 0, 40, 40, pts, tris);
    for (CPoint3D& p : pts) p.z = 0.0371 * p.x + 0.0113 * p.y + 0.00123;
    CTinBuilder b;
    ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
    ASSERT_EQ(b.ContoursCalculate(0.1, 0), 1);
    // The map tells heights apart by their exact bits, so two levels that differ in the last digit
    // would count as two.
    std::map<double, int> perLevel;
    for (const CTinLine& l : b.GetContours()) ++perLevel[l.m_Height];
    EXPECT_GT(perLevel.size(), 15u);
    for (const auto& [h, n] : perLevel) {
        EXPECT_EQ(n, 1) << h;
        // Each level must be a whole multiple times the interval. Adding 0.1 again and again
        // drifts in the last bits, and pieces of one level with different heights would not join.
        EXPECT_EQ(h, std::round(h / 0.1) * 0.1) << "one double per level";
    }
}

// ---------------------------------------------------------------- Joining

CTinLine Line(std::vector<std::pair<double, double>> v, double h = 0)
{
    CTinLine l;
    for (auto [x, y] : v) {
        l.m_X.Add(x);
        l.m_Y.Add(y);
    }
    l.m_Height = h;
    return l;
}

std::vector<std::pair<double, double>> Vertices(const CTinLine& l)
{
    std::vector<std::pair<double, double>> v;
    for (int k = 0; k < l.m_X.GetSize(); ++k) v.emplace_back(l.m_X[k], l.m_Y[k]);
    return v;
}

TEST(JoinTinLines, EachEndPairKeepsTheFirstLinesDirection)
{
    // The tolerance is not an argument of JoinTinLines but is set separately, so each test sets it
    // before joining.
    SetIntersectionTolerance(1e-6);
    using V = std::vector<std::pair<double, double>>;
    // d comes first in the array; M = (5, 5) is where they meet.
    struct Row {
        const char* name;
        // The result runs the way d does, and c is turned round where needed. When the two starts
        // meet, c is reversed and put in front; when the two ends meet, it is reversed and put
        // behind. An end that both share exactly is kept once, so 2 + 2 vertices give 3.
        V d, c, joined;
    };
    const std::vector<Row> rows = {
        {"start of d, start of c", {{5, 5}, {9, 1}}, {{5, 5}, {1, 2}}, {{1, 2}, {5, 5}, {9, 1}}},
        {"start of d, end of c", {{5, 5}, {9, 1}}, {{1, 2}, {5, 5}}, {{1, 2}, {5, 5}, {9, 1}}},
        {"end of d, start of c", {{1, 2}, {5, 5}}, {{5, 5}, {9, 1}}, {{1, 2}, {5, 5}, {9, 1}}},
        {"end of d, end of c", {{1, 2}, {5, 5}}, {{9, 1}, {5, 5}}, {{1, 2}, {5, 5}, {9, 1}}},
        // Ends that meet within the tolerance both stay.
        {"near ends", {{1, 2}, {5, 5}}, {{5 + 4e-7, 5}, {9, 1}}, {{1, 2}, {5, 5}, {5 + 4e-7, 5}, {9, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTinLineArray lines;
        lines.Add(Line(row.d, 3));
        lines.Add(Line(row.c, 3));
        ASSERT_EQ(JoinTinLines(lines), 1);
        ASSERT_EQ(lines.GetSize(), 1);
        EXPECT_EQ(Vertices(lines[0]), row.joined);
        EXPECT_EQ(lines[0].m_Height, 3);
    }
}

TEST(JoinTinLines, ThreeEndsDifferentHeightsAndClosedLines)
{
    SetIntersectionTolerance(1e-6);
    CTinLineArray three;
    three.Add(Line({{0, 0}, {5, 5}}));
    three.Add(Line({{5, 5}, {10, 0}}));
    three.Add(Line({{5, 5}, {5, 10}}));
    ASSERT_EQ(JoinTinLines(three), 1);
    // Where three ends meet there is no single partner, so none of the lines is joined.
    EXPECT_EQ(three.GetSize(), 3);

    CTinLineArray heights;
    heights.Add(Line({{0, 0}, {5, 5}}, 1));
    heights.Add(Line({{5, 5}, {10, 0}}, 2));
    JoinTinLines(heights);
    // The ends are equal, but lines of different heights belong to different levels and stay
    // apart.
    EXPECT_EQ(heights.GetSize(), 2);

    CTinLineArray ring;
    ring.Add(Line({{0, 0}, {10, 0}}));
    ring.Add(Line({{10, 0}, {5, 8}}));
    ring.Add(Line({{5, 8}, {0, 0}}));
    JoinTinLines(ring);
    ASSERT_EQ(ring.GetSize(), 1);
    const auto v = Vertices(ring[0]);
    // Three pieces with three corners make four vertices, because a closed line repeats its first
    // vertex at the end.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v.front(), v.back());

    CTinLineArray none;
    EXPECT_EQ(JoinTinLines(none), 1);
}

TEST(JoinTinLines, EndsAHairApartJoinWithOtherEndsBetweenThemInX)
{
    // Two pieces meet at an element side x = 10, one end a rounding error
    // to the right; ends of other lines lie on the side exactly, above, and
    // come between them in x.
    SetIntersectionTolerance(1e-6);
    CTinLineArray lines;
    lines.Add(Line({{5, 3}, {10, 3}}, 7));
    // In an order by x and then y, the ends at (10, 4) to (10, 7) stand between the two that
    // belong together. A search that looked just at the next end would miss the partner.
    for (int k = 1; k <= 4; ++k) lines.Add(Line({{10, 3.0 + k}, {12, 3.5 + k}}, 7));
    lines.Add(Line({{10 + 1e-12, 3 + 1e-12}, {15, 3}}, 7));
    ASSERT_EQ(JoinTinLines(lines), 1);
    // Six lines with one join leave five.
    ASSERT_EQ(lines.GetSize(), 5);
    // Both ends at the join stay: they are not equal.
    const auto v = Vertices(lines[0]);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v.front(), (std::pair<double, double>{5, 3}));
    EXPECT_EQ(v.back(), (std::pair<double, double>{15, 3}));
}

TEST(JoinTinLines, ShuffledChainBecomesOneLine)
{
    SetIntersectionTolerance(1e-6);
    std::mt19937 rng(11);
    std::vector<std::pair<double, double>> chain;
    // x grows with each step by at least 1.44, so no two points of the chain meet and each inner
    // one has exactly two ends.
    for (int i = 0; i <= 200; ++i) chain.emplace_back(i * 1.5 + (i % 7) * 0.01, std::sin(i * 0.3) * 10);
    std::vector<CTinLine> parts;
    // About half the pieces are turned round, so joining has to cope with the four pairings of
    // starts and ends.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        parts.push_back(rng() % 2 ? Line({chain[i], chain[i + 1]}) : Line({chain[i + 1], chain[i]}));
    std::shuffle(parts.begin(), parts.end(), rng);
    CTinLineArray lines;
    for (const CTinLine& l : parts) lines.Add(l);
    ASSERT_EQ(JoinTinLines(lines), 1);
    ASSERT_EQ(lines.GetSize(), 1);
    auto v = Vertices(lines[0]);
    // The joined line may run either way, since it depends on which piece came first after the
    // shuffle.
    if (v.front() != chain.front()) std::reverse(v.begin(), v.end());
    EXPECT_EQ(v, chain);
}

// ---------------------------------------------------------------- Borders and index sets

TEST(TinBuilderBorders, OuterEdgesOfTwoElementsAreBordersTheSharedOneIsNot)
{
    // Two elements side by side: the one loaded below has a neighbour on its right side and none
    // on the other three.
    tintest::ModelSpec spec;
    spec.columns = 2;
    spec.rows = 1;
    spec.stripCells = 0;
    const auto folder = tintest::TestFolder();
    const auto ini = tintest::MakeModel(folder, spec);
    CIniFile file;
    ASSERT_TRUE(file.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(file, 0, nullptr));
    CTinSearch search;
    search.Initialize(&mesh, 10);

    CTinBuilder b;
    ASSERT_EQ(b.Load((folder / "dtm" / "El_0_0.tin").c_str()), 1);
    EXPECT_EQ(b.IsValid(), 1);
    // The search over the whole mesh finds the neighbour, which takes the right side out of the
    // borders. From its own triangles alone the element could not tell.
    ASSERT_EQ(b.BordersCalculate(&search, MESH_TIN), 1);
    const double x0 = spec.x0, y0 = spec.y0, x1 = spec.x0 + spec.size, y1 = spec.y0 + spec.size;
    double length = 0;
    for (const CTinLine& l : b.GetBorders()) {
        EXPECT_EQ(l.m_Height, 0.0);
        for (int k = 0; k + 1 < l.m_X.GetSize(); ++k) {
            const double ax = l.m_X[k], ay = l.m_Y[k], bx = l.m_X[k + 1], by = l.m_Y[k + 1];
            // x1 is the side shared with the second element, and an edge with both ends on it must
            // not be reported.
            EXPECT_FALSE(std::fabs(ax - x1) < 1e-9 && std::fabs(bx - x1) < 1e-9) << "shared edge is no border";
            const bool outer = (std::fabs(ax - x0) < 1e-9 && std::fabs(bx - x0) < 1e-9) ||
                               (std::fabs(ay - y0) < 1e-9 && std::fabs(by - y0) < 1e-9) ||
                               (std::fabs(ay - y1) < 1e-9 && std::fabs(by - y1) < 1e-9);
            EXPECT_TRUE(outer) << ax << "," << ay << " " << bx << "," << by;
            length += std::hypot(bx - ax, by - ay);
        }
    }
    // Together with the check that each edge is on an outer side, the total length shows that none
    // is missing or doubled.
    EXPECT_NEAR(length, 3 * spec.size, 1e-9);
    // Consistent winding: the three sides join into one line.
    EXPECT_EQ(b.GetBorders().GetSize(), 1);

    // The element's own one-triangle edges are all four sides.
    CUIntArray pairs, points, all;
    // No mesh is asked here, so the shared side counts too: 4 sides of spec.cells edges with two
    // indices each.
    ASSERT_EQ(A::BorderPairs(b, pairs), 1);
    EXPECT_EQ(pairs.GetSize(), 2 * 4 * spec.cells);
    ASSERT_EQ(A::BorderPoints(b, points), 1);
    // Around a closed border there are as many points as edges, so each corner must be listed
    // once.
    EXPECT_EQ(points.GetSize(), 4 * spec.cells);
    ASSERT_EQ(A::AllPairs(b, all), 1);
    const int n = spec.cells;
    // Each edge is listed once although two triangles use it. For a single cell that is 4 sides
    // and 1 diagonal, or 10 indices.
    EXPECT_EQ(all.GetSize(), 2 * (2 * n * (n + 1) + n * n));  // grid edges plus one diagonal per cell
    CSegment3DArray segments;
    ASSERT_EQ(A::BorderSegments(b, segments), 1);
    EXPECT_EQ(segments.GetSize(), 4 * spec.cells);

    CTinBuilder none;
    EXPECT_EQ(none.BordersCalculate(&search, MESH_TIN), 0);
    EXPECT_EQ(A::BorderPairs(none, pairs), 0);
    // The array was full from the calls above, so a failing call must clear what the caller passes
    // in.
    EXPECT_TRUE(pairs.IsEmpty());
}

TEST(TinBuilderBorders, PointsAndTrianglesInsidePolygon)
{
    CPoint3DArray pts;
    CTriangleArray tris;
    tintest::GridMesh(0, 0, 10, 10, pts, tris);
    CTinBuilder b;
    ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
    CUIntArray idx;
    CPolygon3D whole(-1, -1, 11, 11, 0);
    double mean = A::TrianglesInside(b, whole, idx);
    EXPECT_EQ(idx.GetSize(), 200);
    double sum = 0;
    for (const CPoint3D& p : b.GetPoints()) sum += p.z;
    // The mean counts each point once, however many triangles meet in it.
    EXPECT_DOUBLE_EQ(mean, sum / b.GetNumPoints());

    CPolygon3D part(0, 0, 2, 2, 0);
    A::TrianglesInside(b, part, idx);
    // The polygon covers 2 x 2 cells of two triangles. Its sides lie on grid lines, and triangles
    // touching them from inside count as inside.
    EXPECT_EQ(idx.GetSize(), 8);
    EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end()));
    EXPECT_EQ(A::PointsInside(b, part, idx), 1);
    // The 3 x 3 points of those cells; leaving out the ones on the sides would give 1.
    EXPECT_EQ(idx.GetSize(), 9);  // boundary points count

    CPolygon3D away(50, 50, 60, 60, 0);
    EXPECT_EQ(A::PointsInside(b, away, idx), 0);
    EXPECT_EQ(A::TrianglesInside(b, away, idx), 0.0);
    EXPECT_TRUE(idx.IsEmpty());
}

// ---------------------------------------------------------------- Segments

TEST(Segment3D, Intersect2D)
{
    struct Row {
        const char* name;
        CSegment3D s1, s2;
        double tol;
        int near;
        // 0 for no contact, 1 for a single point in i0, 2 for an overlap with its ends in i0 and
        // i1. The overlap runs in the direction of s2, whichever way s1 goes, and where ends agree
        // within the tolerance the coordinates are those of s2.
        int result;
        CPoint3D i0, i1;
    };
    auto S = [](double x0, double y0, double x1, double y1) {
        // The heights 7 and 8 are there to show that they are not passed on: the points found have
        // z = 0.
        return CSegment3D(CPoint3D(x0, y0, 7), CPoint3D(x1, y1, 8));
    };
    const CPoint3D o;
    const std::vector<Row> rows = {
        {"identical", S(0, 0, 10, 0), S(0, 0, 10, 0), 1e-6, 1, 2, {0, 0, 0}, {10, 0, 0}},
        {"identical reversed", S(10, 0, 0, 0), S(0, 0, 10, 0), 1e-6, 1, 2, {0, 0, 0}, {10, 0, 0}},
        {"crossing", S(0, 0, 10, 10), S(0, 10, 10, 0), 1e-6, 1, 1, {5, 5, 0}, o},
        {"end touch", S(0, 0, 5, 5), S(5, 5, 10, 0), 1e-6, 1, 1, {5, 5, 0}, o},
        {"end on the other's inside", S(5, -3, 5, 5), S(0, 5, 10, 5), 1e-6, 0, 1, {5, 5, 0}, o},
        {"end within the tolerance of an end", S(0, 0, 5 - 4e-7, 5), S(5, 5, 10, 0), 1e-6, 1, 1, {5, 5, 0}, o},
        {"apart", S(0, 0, 1, 1), S(5, 0, 6, -1), 1e-6, 1, 0, o, o},
        {"short of the other", S(0, 0, 4, 4), S(0, 10, 10, 0), 1e-6, 1, 0, o, o},
        {"collinear overlap inside", S(2, 0, 8, 0), S(0, 0, 10, 0), 1e-6, 1, 2, {2, 0, 0}, {8, 0, 0}},
        {"collinear overlap across an end", S(-5, 0, 5, 0), S(0, 0, 10, 0), 1e-6, 1, 2, {0, 0, 0}, {5, 0, 0}},
        {"collinear reversed", S(8, 0, 2, 0), S(0, 0, 10, 0), 1e-6, 1, 2, {2, 0, 0}, {8, 0, 0}},
        {"collinear apart", S(11, 0, 12, 0), S(0, 0, 10, 0), 1e-6, 1, 0, o, o},
        {"collinear end to end", S(10, 0, 12, 0), S(0, 0, 10, 0), 1e-6, 1, 1, {10, 0, 0}, o},
        {"parallel within tolerance", S(0, 0, 10, 0), S(2, 1e-7, 8, 1e-7), 1e-6, 1, 2, {2, 1e-7, 0}, {8, 1e-7, 0}},
        {"parallel beyond tolerance", S(0, 0, 10, 0), S(2, 1e-5, 8, 1e-5), 1e-6, 1, 0, o, o},
        {"nearly collinear, tolerant", S(0, 0, 10, 0), S(2, 1e-7, 8, 3e-7), 1e-6, 1, 2, {2, 1e-7, 0}, {8, 3e-7, 0}},
        {"nearly collinear, strict", S(0, 0, 10, 0), S(2, 1e-7, 8, 3e-7), 1e-6, 0, 0, o, o},
        {"vertical overlap", S(0, 1, 0, 3), S(0, 0, 0, 10), 1e-6, 1, 2, {0, 1, 0}, {0, 3, 0}},
        {"point on a segment", S(4, 0, 4, 0), S(0, 0, 10, 0), 1e-6, 1, 1, {4, 0, 0}, o},
        // An edge whose two x differ by a rounding: a segment starting on
        // its line 4.6e-4 beyond its end does not touch it.
        {"beyond the end of a nearly vertical edge", S(28, 49.999538675727322, 57.686638122697438, 66.816898281700588),
         S(28, 51, 28.000000000000004, 50), 1e-9, 1, 0, o, o},
        {"beyond the end of a nearly vertical edge, strict",
         S(28, 49.999538675727322, 57.686638122697438, 66.816898281700588), S(28, 51, 28.000000000000004, 50), 1e-9,
         0, 0, o, o},
        {"on a nearly vertical edge", S(28, 50.5, 57.686638122697438, 66.816898281700588),
         S(28, 51, 28.000000000000004, 50), 1e-9, 1, 1, {28, 50.5, 0}, o},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CPoint3D i0, i1;
        const int r = row.s1.Intersect2D(row.s2, row.tol, row.near, &i0, &i1);
        ASSERT_EQ(r, row.result);
        if (r >= 1) {
            EXPECT_NEAR(i0.x, row.i0.x, 1e-12);
            EXPECT_NEAR(i0.y, row.i0.y, 1e-12);
            EXPECT_EQ(i0.z, 0.0);
        }
        // i1 is compared for an overlap alone, since for a single point it carries no result.
        if (r == 2) {
            EXPECT_NEAR(i1.x, row.i1.x, 1e-12);
            EXPECT_NEAR(i1.y, row.i1.y, 1e-12);
        }
    }
}

TEST(BoundingBox, FromSegmentAndIntersects)
{
    // The segment runs towards lower x, and the box still has its corners in order: x from 2 to 5
    // and y from 1 to 4, each widened by 0.5.
    const CBoundingBox b = CBoundingBox::FromSegment(CSegment3D(CPoint3D(5, 1, 0), CPoint3D(2, 4, 0)), 0.5);
    EXPECT_TRUE(b.valid);
    EXPECT_EQ(b.xmin, 1.5);
    EXPECT_EQ(b.ymin, 0.5);
    EXPECT_EQ(b.xmax, 5.5);
    EXPECT_EQ(b.ymax, 4.5);
    EXPECT_TRUE(b.Intersects(CBoundingBox(5.5, 4.5, 9, 9)));  // touching counts
    EXPECT_FALSE(b.Intersects(CBoundingBox(5.6, 0, 9, 9)));
    const CBoundingBox invalid(1, 1, 0, 0);
    EXPECT_FALSE(invalid.valid);
    // Not symmetric: an invalid box asked about a valid one says yes, the other way round the
    // answer is no. A caller must mind which box it asks.
    EXPECT_TRUE(invalid.Intersects(b));
    EXPECT_FALSE(b.Intersects(invalid));
    CBoundingBox c;
    c.xmin = 0;
    c.xmax = -1;
    EXPECT_FALSE(c.CheckValid());
    EXPECT_EQ(DegreesToRadians(180.0), 180.0 * 0.017453292519943295);
}

// ---------------------------------------------------------------- Dividing one triangle

// One triangle A (0,0), B (10,0), C (0,10) at height 1 (z of the plane).
CTinBuilder OneTriangle()
{
    // The corners get indices 0, 1 and 2, so the first point added by a division is number 3. The
    // load is checked with EXPECT, because ASSERT cannot be used in a function that returns a
    // value.
    CTinBuilder b;
    CPoint3DArray pts = Pts({{0, 0, 1}, {10, 0, 1}, {0, 10, 1}});
    CTriangleArray tris = Tris({{0, 1, 2}});
    EXPECT_EQ(b.Load(pts, &tris, 1e-6), 1);
    return b;
}

TEST(TinBuilderDivide, ConfigurationTable)
{
    const Corner a{0, 0}, bb{10, 0}, c{0, 10};
    struct Row {
        const char* name;
        CSegment3D segment;
        // In these rows 3 means that the segment lies wholly in the triangle. 2 means that it goes
        // on outside and needed a new point on an edge, 1 that it goes on outside without one, and
        // 0 that it does not touch. So "through a vertex, ending inside" gives 1 although the
        // triangle is divided.
        int result;
        // An inner end is joined to the three corners. For (2, 2) to (3, 4) the first end gives 3
        // triangles, and the second divides one of them into 3 again: 3 - 1 + 3 = 5. An end on a
        // side between two of them, as (1, 6) is, divides both in two: 3 + 2 = 5.
        std::multiset<Shape> triangles;
    };
    auto S = [](double x0, double y0, double x1, double y1) {
        return CSegment3D(CPoint3D(x0, y0, 5), CPoint3D(x1, y1, 5));
    };
    const std::multiset<Shape> whole = Expect({T(a, bb, c)});
    const std::vector<Row> rows = {
        {"edge overlapped inside", S(2, 0, 6, 0), 3, Expect({T(c, a, {2, 0}), T(c, bb, {6, 0}), T(c, {2, 0}, {6, 0})})},
        {"edge overlapped from a vertex, ending there", S(0, 0, 6, 0), 3, Expect({T(c, {6, 0}, a), T(c, {6, 0}, bb)})},
        {"edge overlapped from a vertex, passing it", S(-5, 0, 6, 0), 2, Expect({T(c, {6, 0}, a), T(c, {6, 0}, bb)})},
        {"whole edge", S(0, 0, 10, 0), 3, whole},
        {"whole edge reversed", S(10, 0, 0, 0), 3, whole},
        {"whole edge and beyond", S(-5, 0, 15, 0), 1, whole},
        {"through a vertex and the opposite edge", S(-1, -1, 8, 8), 2, Expect({T(a, {5, 5}, bb), T(a, {5, 5}, c)})},
        {"from a vertex to the opposite edge", S(0, 0, 5, 5), 3, Expect({T(a, {5, 5}, bb), T(a, {5, 5}, c)})},
        {"across two edges", S(2, -1, -1, 2), 2, Expect({T({1, 0}, {0, 1}, a), T({1, 0}, {0, 1}, c), T({1, 0}, c, bb)})},
        {"between two edges", S(1, 0, 0, 1), 3, Expect({T({1, 0}, {0, 1}, a), T({1, 0}, {0, 1}, c), T({1, 0}, c, bb)})},
        {"touching a vertex", S(-1, 1, 1, -1), 1, whole},
        {"through a vertex, ending inside", S(-2, -2, 2, 2), 1,
         Expect({T({2, 2}, a, bb), T({2, 2}, bb, c), T({2, 2}, c, a)})},
        {"from a vertex to inside", S(0, 0, 2, 3), 3, Expect({T({2, 3}, a, bb), T({2, 3}, bb, c), T({2, 3}, c, a)})},
        {"from a vertex outward", S(0, 0, -3, -2), 1, whole},
        {"across one edge, ending inside", S(3, -2, 3, 3), 2,
         Expect({T({3, 3}, a, {3, 0}), T({3, 3}, bb, {3, 0}), T({3, 3}, a, c), T({3, 3}, bb, c)})},
        {"from an edge to inside", S(3, 0, 3, 3), 3,
         Expect({T({3, 3}, a, {3, 0}), T({3, 3}, bb, {3, 0}), T({3, 3}, a, c), T({3, 3}, bb, c)})},
        {"from an edge outward", S(3, 0, 3, -3), 2, Expect({T({3, 0}, c, a), T({3, 0}, c, bb)})},
        {"wholly inside", S(2, 2, 3, 4), 3,
         Expect({T({2, 2}, a, bb), T({2, 2}, c, a), T({3, 4}, {2, 2}, bb), T({3, 4}, bb, c), T({3, 4}, c, {2, 2})})},
        {"inside, ending on a fan side", S(2, 2, 1, 6), 3,
         Expect({T({2, 2}, a, bb), T({1, 6}, {2, 2}, bb), T({1, 6}, bb, c), T({1, 6}, c, a), T({1, 6}, a, {2, 2})})},
        {"elsewhere", S(20, 20, 30, 30), 0, whole},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTinBuilder b = OneTriangle();
        // Triangle 0, with 3 points present before the call, and heights taken from the segment.
        EXPECT_EQ(A::Divide(b, 0, 3, row.segment, 1), row.result);
        EXPECT_EQ(Live(b), row.triangles);
        EXPECT_TRUE(IndicesInRange(b));
    }
}

TEST(TinBuilderDivide, HeightsOfVerticesAndNewPoints)
{
    // Breakline heights: new points along the segment, touched vertices
    // updated.
    CTinBuilder b = OneTriangle();
    const CSegment3D inside(CPoint3D(2, 2, 10), CPoint3D(3, 4, 20));
    // New points go to the end of the array in the segment's order, so start and end are points 3
    // and 4.
    ASSERT_EQ(A::Divide(b, 0, 3, inside, 1), 3);
    ASSERT_EQ(b.GetNumPoints(), 5u);
    EXPECT_EQ(b.GetPoints()[3], CPoint3D(2, 2, 10));
    EXPECT_EQ(b.GetPoints()[4], CPoint3D(3, 4, 20));

    CTinBuilder v = OneTriangle();
    // The height rises from 0 at x = -5 to 20 at x = 15, one for each unit of x. The vertex at x =
    // 0 gets 5 and the one at x = 10 gets 15, although no point is added.
    ASSERT_EQ(A::Divide(v, 0, 3, CSegment3D(CPoint3D(-5, 0, 0), CPoint3D(15, 0, 20)), 1), 1);
    EXPECT_EQ(v.GetPoints()[0].z, 5.0);
    EXPECT_EQ(v.GetPoints()[1].z, 15.0);

    // Without heights a new point takes the plane's.
    CTinBuilder p;
    CPoint3DArray pts = Pts({{0, 0, 0}, {10, 0, 10}, {0, 10, 20}});
    CTriangleArray tris = Tris({{0, 1, 2}});
    ASSERT_EQ(p.Load(pts, &tris, 1e-6), 1);
    ASSERT_EQ(A::Divide(p, 0, 3, CSegment3D(CPoint3D(3, -1, 99), CPoint3D(3, 2, 99)), 0), 2);
    bool found = false;
    for (const CPoint3D& q : p.GetPoints())
        if (q.x == 3 && q.y == 2) {
            // The triangle's plane is z = x + 2y, so (3, 2) gets 7 and the segment's 99 is not
            // used.
            EXPECT_DOUBLE_EQ(q.z, 3 + 2 * 2);
            found = true;
        }
    EXPECT_TRUE(found);
}

TEST(TinBuilderDivide, InconsistentConfigurationsKeepIndicesInRange)
{
    // A triangle whose three corners lie on one line: the segment overlaps
    // two of its edges even in the strict test.
    CTinBuilder b = OneTriangle();
    // Put in after loading, because Load would drop a triangle with its corners on one line. The
    // result of -1 reports that no consistent division was found.
    A::Points(b) = Pts({{0, 0, 0}, {10, 0, 0}, {5, 0, 0}});
    EXPECT_EQ(A::Divide(b, 0, 3, CSegment3D(CPoint3D(-1, 0, 0), CPoint3D(11, 0, 0)), 1), -1);
    EXPECT_TRUE(IndicesInRange(b));

    // Both inner ends resolve to one vertex.
    CTinBuilder same = OneTriangle();
    // The ends are 1e-7 apart, less than the tolerance of 1e-6, so there is no segment left to
    // divide by.
    EXPECT_EQ(A::Divide(same, 0, 3, CSegment3D(CPoint3D(2, 2, 0), CPoint3D(2 + 1e-7, 2, 0)), 1), -1);
    EXPECT_TRUE(IndicesInRange(same));

    // Deleted or missing triangles are left alone.
    CTinBuilder gone = OneTriangle();
    EXPECT_EQ(A::Divide(gone, 7, 3, CSegment3D(CPoint3D(2, 2, 0), CPoint3D(3, 4, 0)), 1), 0);
}

TEST(TinBuilderDivide, PlaneHeightAndAddTriangle)
{
    CTinBuilder b;
    // The plane through the first three points is z = x + 2y, which gives 8 at (2, 3). -DBL_MAX
    // stands for no height, both for a triangle past the end and for a deleted one.
    CPoint3DArray pts = Pts({{0, 0, 0}, {10, 0, 10}, {0, 10, 20}, {5, 0, 7}});
    CTriangleArray tris = Tris({{0, 1, 2}});
    ASSERT_EQ(b.Load(pts, &tris, 1e-6), 1);
    EXPECT_DOUBLE_EQ(A::Quota(b, 2, 3, 0), 2 + 2 * 3);
    EXPECT_EQ(A::Quota(b, 2, 3, 1), -DBL_MAX);
    // A triangle flat in plan: the mean of its three heights.
    A::Points(b) = Pts({{0, 0, 0}, {10, 0, 10}, {5, 0, 20}});
    EXPECT_DOUBLE_EQ(A::Quota(b, 2, 3, 0), 10.0);
    A::Triangles(b)[0] = CTriangle(kDel, kDel, kDel);
    EXPECT_EQ(A::Quota(b, 2, 3, 0), -DBL_MAX);

    CTinBuilder t = OneTriangle();
    // Becomes point 3, so that a second, different triangle can be added.
    A::Points(t).Add(CPoint3D(5, 5, 0));
    EXPECT_EQ(A::AddTriangle(t, 2, 0, 1), 0);  // the same vertex set in another order
    // 1 for a triangle added, 0 for one already there in some vertex order, -1 for one that cannot
    // be used. The count of 2 below shows that the other two calls stored nothing.
    EXPECT_EQ(A::AddTriangle(t, 0, 1, 3), 1);
    EXPECT_EQ(A::AddTriangle(t, kDel, kDel, kDel), -1);
    EXPECT_EQ(t.GetNumTriangles(), 2u);
}

// ---------------------------------------------------------------- Inserting segments

// A square of two triangles with the diagonal (0,0)-(10,10).
CTinBuilder Square()
{
    CTinBuilder b;
    // Vertices 0 and 2 are the ends of the diagonal that both triangles share, and the tests below
    // lean on this numbering.
    CPoint3DArray pts = Pts({{0, 0, 0}, {10, 0, 1}, {10, 10, 2}, {0, 10, 3}});
    CTriangleArray tris = Tris({{0, 1, 2}, {0, 2, 3}});
    EXPECT_EQ(b.Load(pts, &tris, 1e-6), 1);
    return b;
}

TEST(TinBuilderInsert, BreaklineOnAnEdgeSetsItsHeights)
{
    for (bool reversed : {false, true}) {
        CTinBuilder b = Square();
        CSegment3D s(CPoint3D(0, 0, 50), CPoint3D(10, 10, 60));
        if (reversed) std::swap(s.start, s.end);
        // 0 says that no triangle was divided and not that nothing changed: the heights of the two
        // vertices are set all the same.
        EXPECT_EQ(A::Intersect(b, {s}, 1, 1), 0);
        EXPECT_EQ(b.GetNumTriangles(), 2u);
        // Each end's height goes to the vertex at that end, whichever way the
        // breakline runs against the edge.
        EXPECT_EQ(b.GetPoints()[0].z, 50);
        EXPECT_EQ(b.GetPoints()[2].z, 60);
        // Without heights nothing changes.
        CTinBuilder c = Square();
        EXPECT_EQ(A::Intersect(c, {s}, 0, 1), 0);
        EXPECT_EQ(c.GetPoints()[0].z, 0);
    }
}

TEST(TinBuilderInsert, InsideOneTriangleAndAcrossTwo)
{
    CTinBuilder b = Square();
    // Both ends lie below the diagonal, in the first triangle, so the second must come through
    // untouched.
    EXPECT_EQ(A::Intersect(b, {CSegment3D(CPoint3D(6, 2, 30), CPoint3D(8, 3, 40))}, 1, 1), 1);
    EXPECT_EQ(Live(b).size(), 6u);  // 5 in the split triangle, the other whole
    ASSERT_EQ(b.GetNumPoints(), 6u);
    EXPECT_EQ(b.GetPoints()[4], CPoint3D(6, 2, 30));
    EXPECT_EQ(b.GetPoints()[5], CPoint3D(8, 3, 40));

    // Across the square: the point on the diagonal is made once and shared.
    CTinBuilder c = Square();
    EXPECT_EQ(A::Intersect(c, {CSegment3D(CPoint3D(-1, 4, 0), CPoint3D(11, 6, 0))}, 1, 1), 1);
    EXPECT_EQ(Live(c).size(), 6u);
    // The segment crosses the left side, the diagonal and the right side: 4 + 3 = 7 points. If
    // each triangle made its own point on the diagonal there would be 8.
    EXPECT_EQ(c.GetNumPoints(), 7u);
    EXPECT_TRUE(IndicesInRange(c));
    int onDiagonal = 0;
    for (const CPoint3D& p : c.GetPoints())
        if (std::fabs(p.x - p.y) < 1e-9 && p.x > 0 && p.x < 10) ++onDiagonal;
    EXPECT_EQ(onDiagonal, 1);

    // A breakline shorter than the tolerance is skipped; one outside the
    // extent is not even considered.
    CTinBuilder d = Square();
    // The segment is 5e-7 * sqrt(2), about 7e-7, long.
    EXPECT_EQ(A::Intersect(d, {CSegment3D(CPoint3D(5, 2, 0), CPoint3D(5 + 5e-7, 2 + 5e-7, 0))}, 1, 1), 0);
    EXPECT_EQ(A::Intersect(d, {CSegment3D(CPoint3D(50, 50, 0), CPoint3D(60, 60, 0))}, 1, 1), 0);
    EXPECT_EQ(d.GetNumTriangles(), 2u);
}

TEST(TinBuilderInsert, ClipByRect)
{
    CTinBuilder inside = Square();
    // A rectangle around the whole mesh is a success that changes nothing, while one that misses
    // it returns 0 and empties the builder.
    EXPECT_EQ(A::Clip(inside, -1, -1, 11, 11), 1);
    EXPECT_EQ(Live(inside), Live(*std::make_unique<CTinBuilder>(Square())));

    CTinBuilder outside = Square();
    EXPECT_EQ(A::Clip(outside, 20, 20, 30, 30), 0);
    EXPECT_EQ(outside.GetNumTriangles(), 0u);

    // Half the square: what remains lies in the rectangle, with its area.
    CTinBuilder half = Square();
    EXPECT_EQ(A::Clip(half, 0, 0, 5, 10), 1);
    double area = 0;
    for (const Shape& s : Live(half)) {
        for (const Corner& p : s) {
            EXPECT_GE(p.first, -1e-9);
            EXPECT_LE(p.first, 5 + 1e-9);
        }
        // The corners were sorted, so the sign of the product says nothing and is dropped.
        area += 0.5 * std::fabs((s[1].first - s[0].first) * (s[2].second - s[0].second) -
                                (s[2].first - s[0].first) * (s[1].second - s[0].second));
    }
    // The bounds above would also hold for a mesh with holes; the area of 5 * 10 rules them out.
    EXPECT_NEAR(area, 50, 1e-9);

    CTinBuilder empty;
    EXPECT_EQ(A::Clip(empty, 0, 0, 1, 1), 0);
}

// Random mesh and segments: the indexed insertion and the plain scans give
// the same arrays.
TEST(TinBuilderInsert, IndexedInsertionMatchesThePlainScans)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1000);
        CPoint3DArray pts;
        for (int i = 0; i < 1500; ++i) pts.Add(CPoint3D(u(rng), u(rng), u(rng) / 10));
        CTinBuilder base;
        ASSERT_EQ(base.Load(pts, nullptr, 1e-6), 1);
        std::vector<CSegment3D> segs;
        for (int i = 0; i < 40; ++i) {
            const double x = u(rng), y = u(rng);
            // Each step is u / 8 - 60, between -60 and 65, so the segments are short against the
            // field of 1000 and may leave it.
            segs.emplace_back(CPoint3D(x, y, u(rng)), CPoint3D(x + u(rng) / 8 - 60, y + u(rng) / 8 - 60, u(rng)));
        }
        // Some segments are mesh edges, some run through vertices.
        for (int i = 0; i < 10; ++i) {
            const CTriangle& t = base.GetTriangles()[static_cast<int>(rng() % base.GetNumTriangles())];
            // An existing edge, run backwards, so that overlap with an edge is met as well as
            // crossing.
            segs.emplace_back(base.GetPoints()[static_cast<int>(t.i1)], base.GetPoints()[static_cast<int>(t.i0)]);
            const CPoint3D& p = base.GetPoints()[static_cast<int>(t.i2)];
            segs.emplace_back(p, CPoint3D(p.x + 40, p.y + 13, 0));
        }
        std::shuffle(segs.begin(), segs.end(), rng);
        for (int heights = 0; heights < 2; ++heights) {
            // Both start as copies of one mesh, so a difference can come from the way of searching
            // alone.
            CTinBuilder plain = base, indexed = base;
            A::SetPlain(plain, true);
            const int rp = A::Intersect(plain, segs, heights, 1);
            const int ri = A::Intersect(indexed, segs, heights, 1);
            EXPECT_EQ(rp, ri);
            // The arrays are compared element by element. The indexed way must also create points
            // and triangles in the same order, not just the same surface.
            EXPECT_EQ(plain.GetPoints().vec(), indexed.GetPoints().vec());
            EXPECT_EQ(plain.GetTriangles().vec(), indexed.GetTriangles().vec());
            // Guards against a run in which the segments divided nothing and the comparison would
            // say little.
            EXPECT_GT(plain.GetNumTriangles(), base.GetNumTriangles());
            EXPECT_TRUE(IndicesInRange(indexed));
            A::SetPlain(plain, true);
            // Clips the meshes as the insertion left them, so the clip starts from many small
            // triangles and a finished purge is not a condition.
            EXPECT_EQ(A::Clip(plain, 100, 150, 900, 850), A::Clip(indexed, 100, 150, 900, 850));
            EXPECT_EQ(plain.GetPoints().vec(), indexed.GetPoints().vec());
            EXPECT_EQ(plain.GetTriangles().vec(), indexed.GetTriangles().vec());
        }
    }
}

// Element-like meshes (a rectangle's points and some around it, on a grid of
// millimetres, near the origin and far from it) clipped to the rectangle:
// the sides put in directly give the very arrays of their general
// insertion, point for point and triangle for triangle. Some meshes have
// points on a side, a hair beside one or by a corner, which the direct way
// leaves to the general one; both ways are seen.
TEST(TinBuilderInsert, DirectClipSidesGiveTheGeneralInsertionsArrays)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double tolerances[] = {1e-6, 1e-3, 1e-2, 0.1};
    int direct = 0, general = 0;
    for (int n = 0; n < 3000; ++n) {
        // The run number picks the setting: n = 6 gives tolerance 1e-2, side 100 and the origin
        // far out.
        const double tolerance = tolerances[n % 4];
        const double side = n % 3 == 0 ? 100.0 : (n % 3 == 1 ? 20.0 : 7.3);
        const double ox = n % 2 ? 0.0 : 512000.0, oy = n % 2 ? 0.0 : 4180000.0;
        const double x0 = ox + std::round(unit(rng) * 1000.0) * side, y0 = oy + std::round(unit(rng) * 1000.0) * side;
        auto mm = [](double v) { return std::round(v * 1000.0) / 1000.0; };
        CPoint3DArray pts;
        const int count = 6 + static_cast<int>(unit(rng) * 80);
        for (int i = 0; i < count; ++i) {
            // Points fall in a square three sides wide with the rectangle in its middle, so about
            // one in nine lies inside it. Rounding to millimetres is done on the final coordinate.
            const double x = mm(x0 - side + 3.0 * side * unit(rng)), y = mm(y0 - side + 3.0 * side * unit(rng));
            pts.Add(CPoint3D(x, y, mm(100.0 + 10.0 * unit(rng))));
        }
        // Now and then a point on a side, a few tolerances beside it or by a
        // corner.
        if (unit(rng) < 0.4) {
            const double hairs[] = {0.0, 0.5, 1.4, 1.6, 2.4, 2.6, 3.0, 5.0};
            // A distance from 0 to 5 tolerances. The % 8 keeps the index in the table should the
            // product come out as 8.
            const double hair = tolerance * hairs[static_cast<size_t>(unit(rng) * 8) % 8];
            // The place along the side: half the time anywhere on it, otherwise exactly at one of
            // its two ends, by a corner.
            const double a = unit(rng) < 0.5 ? side * unit(rng) : (unit(rng) < 0.5 ? 0.0 : side);
            if (unit(rng) < 0.5) pts.Add(CPoint3D(x0 + a, y0 + side + hair, 100.0));
            else pts.Add(CPoint3D(x0 + hair, y0 + a, 100.0));
        }
        CTinBuilder base;
        // Some random sets do not load, for instance for want of a triangle. They are passed over,
        // and the counts at the end make sure that enough remain.
        if (base.Load(pts, nullptr, tolerance) != 1) continue;
        SCOPED_TRACE(n);
        // The probe finds out which way is taken. It is a copy of its own because the direct
        // insertion works on the builder it is called on, and the other two must start from the
        // untouched mesh.
        CTinBuilder plain = base, direct_ = base, probe = base;
        A::SetGeneralClip(plain, true);
        (A::ClipSides(probe, x0, y0, x0 + side, y0 + side) ? direct : general)++;
        EXPECT_EQ(A::Clip(plain, x0, y0, x0 + side, y0 + side), A::Clip(direct_, x0, y0, x0 + side, y0 + side));
        ASSERT_EQ(plain.GetPoints().vec(), direct_.GetPoints().vec());
        ASSERT_EQ(plain.GetTriangles().vec(), direct_.GetTriangles().vec());
    }
    // Without these bounds the test could pass with one of the ways hardly used, and equal arrays
    // would then prove nothing about it.
    EXPECT_GT(direct, 1000);
    EXPECT_GT(general, 300);
}

}  // namespace
