/*
 * Exercises an index that finds the triangle under a point within one square extent. The tests
 * fill a point array and a triangle array, pass both by address to the index, and then read the
 * returned triangle numbers back through those same arrays. Building the index reorders the
 * triangles and their corners in place, so a number or a corner position has a meaning only after
 * CreateIndex. The later tests send the index through temporary files as a binary block, and also
 * patch or assemble such a block byte by byte, so they pin its layout and what a reader must
 * refuse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "GeometryPredicates.h"
#include "TinIndex.h"
#include "Triangle3D.h"
#include "TinTestSupport.h"

namespace {

// Brute force: every triangle containing the point.
std::vector<int> containing(const CPoint3DArray& pts, const CTriangleArray& tris, double x, double y)
{
    // Numbers refer to the array's present order, so this must run after CreateIndex. The result
    // is a list because a point on a shared side may belong to more than one triangle.
    std::vector<int> out;
    for (int t = 0; t < tris.GetSize(); ++t) {
        const CPoint3D& a = pts[static_cast<int>(tris[t].i0)];
        const CPoint3D& b = pts[static_cast<int>(tris[t].i1)];
        const CPoint3D& c = pts[static_cast<int>(tris[t].i2)];
        if (PointInTriangle(x, y, a.x, a.y, b.x, b.y, c.x, c.y)) out.push_back(t);
    }
    return out;
}

}  // namespace

TEST(TinIndex, CreateSortsAndFindsEveryInteriorPoint)
{
    CPoint3DArray pts;
    CTriangleArray tris;
    tintest::GridMesh(0, 0, 10, 7, pts, tris);
    CTinIndex index;
    // Sorts tris in place; the loop below therefore checks the caller's own array, not a copy held
    // by the index.
    ASSERT_TRUE(index.CreateIndex(0, 0, 10, 10, 1e-6, &pts, &tris));
    // Vertices ascend in x inside each triangle; triangles ascend by the first vertex.
    for (int t = 0; t < tris.GetSize(); ++t) {
        const CTriangle& tri = tris[t];
        EXPECT_LE(pts[static_cast<int>(tri.i0)].x, pts[static_cast<int>(tri.i1)].x);
        EXPECT_LE(pts[static_cast<int>(tri.i1)].x, pts[static_cast<int>(tri.i2)].x);
        if (t > 0) {
            // Equality is allowed: triangles in the same column of the grid mesh start at the same
            // x.
            EXPECT_LE(pts[static_cast<int>(tris[t - 1].i0)].x, pts[static_cast<int>(tri.i0)].x);
        }
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    for (int i = 0; i < 2000; ++i) {
        const double x = u(rng), y = u(rng);
        const int found = index.FindTriangle(x, y);
        ASSERT_GE(found, 0) << x << "," << y;
        const std::vector<int> all = containing(pts, tris, x, y);
        // Membership is tested, not a fixed number, because the search may pick either neighbour
        // when the point falls on their common side.
        EXPECT_NE(std::find(all.begin(), all.end(), found), all.end());
    }
    // Cells are 1 x 1 here, so 10 would give column and row 10; both are held to 9, and 9 * 10 + 9
    // = 99. A negative x is held to column 0 in the same way.
    EXPECT_EQ(index.GetIndexCell(10, 10), 99);  // x = xmax falls in column 9
    EXPECT_EQ(index.GetColCell(-5), 0);
}

TEST(TinIndex, SharedEdgePrefersTheLargerSmallestX)
{
    // Two triangles sharing the edge x = 1: the one starting at x = 1 wins.
    CPoint3DArray pts;
    for (const CPoint3D& p : {CPoint3D(0, 0, 0), CPoint3D(1, 0, 0), CPoint3D(1, 2, 0), CPoint3D(2, 1, 0)}) pts.Add(p);
    CTriangleArray tris;
    tris.Add(CTriangle(0, 1, 2));
    // Corners 1, 3, 2 have x values 1, 2, 1, so this one is not yet in ascending order and the
    // index has to rearrange it.
    tris.Add(CTriangle(1, 3, 2));
    CTinIndex index;
    ASSERT_TRUE(index.CreateIndex(0, 0, 2, 2, 1e-6, &pts, &tris));
    const int t = index.FindTriangle(1.0, 1.0);
    ASSERT_GE(t, 0);
    // The winner is recognised by the x of its first corner, the smallest after sorting (1 against
    // 0), since the triangle's number may have changed during the build.
    EXPECT_EQ(pts[static_cast<int>(tris[t].i0)].x, 1.0);
}

TEST(TinIndex, SnappingAndOutsidePoints)
{
    CPoint3DArray pts;
    CTriangleArray tris;
    tintest::GridMesh(0, 0, 10, 2, pts, tris);
    CTinIndex index;
    // With a tolerance of 0.01, x = -0.005 is moved to 0 and found, while x = -0.02 is too far out
    // and gives no triangle.
    ASSERT_TRUE(index.CreateIndex(0, 0, 10, 10, 0.01, &pts, &tris));
    // A point a hair outside is looked up, and its height taken, on the side.
    struct Case {
        double x, y;
        bool found;
        double atX, atY;
    } cases[] = {
        {-0.005, 5, true, 0, 5},     {-0.02, 5, false, 0, 0},   {10.005, 5, true, 10, 5},
        {10.02, 5, false, 0, 0},     {5, -0.005, true, 5, 0},   {5, 10.009, true, 5, 10},
        {5, -0.5, false, 0, 0},      {10, 10, true, 10, 10},    {3.3, 4.4, true, 3.3, 4.4},
    };
    for (const Case& c : cases) {
        double ax = -1, ay = -1;
        const int t = index.FindTriangle(c.x, c.y, &ax, &ay);
        EXPECT_EQ(t >= 0, c.found) << c.x << "," << c.y;
        // The atX and atY of a case that is not found are fillers and are not compared.
        if (t < 0) continue;
        // Exact comparison is meant: a snapped coordinate must be the side itself, and an inside
        // point must come back unchanged.
        EXPECT_EQ(ax, c.atX) << c.x << "," << c.y;
        EXPECT_EQ(ay, c.atY) << c.x << "," << c.y;
        const CTriangle& tri = tris[t];
        const CTriangle3D plane(pts[static_cast<int>(tri.i0)], pts[static_cast<int>(tri.i1)], pts[static_cast<int>(tri.i2)]);
        EXPECT_NEAR(plane.Evaluate(ax, ay), tintest::PlaneZ(c.atX, c.atY), 1e-9);
    }
    CTinIndex notBuilt;
    EXPECT_EQ(notBuilt.FindTriangle(1, 1), -1);
    // The tolerance has a floor: 1e-20 is raised to 1e-10.
    notBuilt.SetTolerance(1e-20);
    EXPECT_EQ(notBuilt.GetTolerance(), 1e-10);
}

// A sliver along the diagonal of a square's lower triangle (a breakline a
// hair beside an edge leaves such): a point just below the diagonal lies in
// the band the edge test allows beside the sliver, but it is the lower
// triangle that holds it, and only its plane gives the point's height.
TEST(TinIndex, HolderPreferredOverAThinNeighbourBesideIt)
{
    CPoint3DArray pts;
    for (const CPoint3D& p : {CPoint3D(0, 0, 0), CPoint3D(10, 0, 0), CPoint3D(10, 10, 0), CPoint3D(5, 5 + 1e-6, 3)})
        pts.Add(p);
    // Both triangles have 0 as their smallest x, so sorting by it cannot separate them; trying
    // both orders shows that the answer does not depend on which was added first.
    for (bool sliverFirst : {true, false}) {
        CPoint3DArray points = pts;
        CTriangleArray tris;
        if (sliverFirst) tris.Add(CTriangle(0, 2, 3));
        tris.Add(CTriangle(0, 1, 2));
        if (!sliverFirst) tris.Add(CTriangle(0, 2, 3));
        CTinIndex index;
        ASSERT_TRUE(index.CreateIndex(0, 0, 10, 10, 1e-6, &points, &tris));
        for (double below : {5e-8, 1e-12, 0.0}) {
            const int t = index.FindTriangle(5.0, 5.0 - below);
            ASSERT_GE(t, 0);
            const CTriangle& tri = tris[t];
            const CTriangle3D plane(points[static_cast<int>(tri.i0)], points[static_cast<int>(tri.i1)],
                                    points[static_cast<int>(tri.i2)]);
            // On x = 5 the sliver's plane is 3 * (y - 5) / 1e-6, so 5e-8 below the diagonal it
            // would give -0.15 and at 1e-12 still -3e-6. Both exceed the 1e-9 allowed here, so
            // taking the sliver by mistake is noticed.
            EXPECT_NEAR(plane.Evaluate(5.0, 5.0 - below), 0.0, 1e-9) << below;
        }
    }
}

TEST(TinIndex, TriangleListedInEveryCellOfItsBox)
{
    // Box from x 3.5 to 5.5 (columns 3..5) and y 0.5 to 1.5 (rows 0..1).
    CPoint3DArray pts;
    for (const CPoint3D& p : {CPoint3D(3.5, 0.5, 0), CPoint3D(5.5, 0.5, 0), CPoint3D(4.5, 1.5, 0)}) pts.Add(p);
    CTriangleArray tris;
    tris.Add(CTriangle(0, 1, 2));
    CTinIndex index;
    ASSERT_TRUE(index.CreateIndex(0, 0, 10, 10, 1e-6, &pts, &tris));
    int cells = 0;
    for (int cell = 0; cell < 100; ++cell) {
        // A cell number is row * 10 + column. Cell 13, row 1 and column 3, is expected although
        // the triangle only touches its corner (4, 1): listing goes by the box, not by the shape.
        const bool expected = (cell % 10 >= 3 && cell % 10 <= 5) && cell / 10 <= 1;
        EXPECT_EQ(index.GetCellTriangles(cell).size(), expected ? 1u : 0u) << cell;
        cells += expected;
    }
    EXPECT_EQ(cells, 6);
}

TEST(TinIndex, BlockRoundTripAnswersAsTheWrittenIndex)
{
    CPoint3DArray pts;
    CTriangleArray tris;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    tintest::GridMesh(0, 0, 20, 9, pts, tris);
    // Only inner vertices move, before the index is built from them, so the outline stays on the
    // 20 x 20 extent.
    for (CPoint3D& p : pts)
        if (p.x > 0 && p.x < 20 && p.y > 0 && p.y < 20) {
            p.x += jitter(rng);
            p.y += jitter(rng);
        }
    CTinIndex written;
    ASSERT_TRUE(written.CreateIndex(0, 0, 20, 20, 1e-6, &pts, &tris));
    std::FILE* fp = std::tmpfile();
    ASSERT_TRUE(written.WriteToBinaryFile(fp));
    const long size = std::ftell(fp);
    std::rewind(fp);
    CTinIndex read;
    // The block carries no tolerance, so the reader must be given the writer's value or the two
    // could differ close to the sides.
    read.SetTolerance(1e-6);
    // The block stores triangle numbers, which are valid only against tris in the order
    // CreateIndex left it.
    ASSERT_TRUE(read.ReadFromBinaryFile(fp, &pts, &tris));
    EXPECT_EQ(std::ftell(fp), size);
    // The range goes half a unit past the extent so that misses are compared as well as hits.
    std::uniform_real_distribution<double> u(-0.5, 20.5);
    for (int i = 0; i < 3000; ++i) {
        const double x = u(rng), y = u(rng);
        EXPECT_EQ(read.FindTriangle(x, y), written.FindTriangle(x, y)) << x << "," << y;
    }
    std::fclose(fp);

    CTinIndex empty;
    std::FILE* out = std::tmpfile();
    // An index that was not built must refuse and leave the file empty, not write a header.
    EXPECT_FALSE(empty.WriteToBinaryFile(out));
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
}

TEST(TinIndex, DamagedBlocksAreRefused)
{
    CPoint3DArray pts;
    CTriangleArray tris;
    tintest::GridMesh(0, 0, 10, 2, pts, tris);
    CTinIndex good;
    ASSERT_TRUE(good.CreateIndex(0, 0, 10, 10, 1e-6, &pts, &tris));
    std::FILE* fp = std::tmpfile();
    ASSERT_TRUE(good.WriteToBinaryFile(fp));
    const long size = std::ftell(fp);
    std::vector<unsigned char> block(static_cast<size_t>(size));
    std::rewind(fp);
    ASSERT_EQ(std::fread(block.data(), 1, block.size(), fp), block.size());
    std::fclose(fp);

    // The block is taken by value, so each case damages its own copy.
    auto patchInt = [](std::vector<unsigned char> b, size_t at, int32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // Cell 0 holds triangles: its n is at 52, its first id after n doubles and m.
    int32_t n0;
    // Six doubles (48 bytes) and the 4-byte cell count come first, hence 52. With n0 = 2, for
    // example, the first id would be at 52 + 4 + 16 + 4 = 76.
    std::memcpy(&n0, block.data() + 52, 4);
    ASSERT_GT(n0, 0);
    const size_t firstId = 52 + 4 + 8 * static_cast<size_t>(n0) + 4;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"cell count 99", patchInt(block, 48, 99)},
        {"truncated", std::vector<unsigned char>(block.begin(), block.end() - 5)},
        {"negative cell size", patchInt(block, 52, -1)},
        {"cell larger than the triangle array", patchInt(block, 52, 1000000)},
        {"triangle number out of range", patchInt(block, firstId, 8)},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::rewind(f);
        CTinIndex index;
        EXPECT_FALSE(index.ReadFromBinaryFile(f, &pts, &tris)) << c.what;
        // A refused read must not leave a half-filled index behind: it counts as not created and
        // finds nothing.
        EXPECT_FALSE(index.IsCreate()) << c.what;
        EXPECT_EQ(index.FindTriangle(5, 5), -1) << c.what;
        std::fclose(f);
    }
    // Triangles naming points that are not there are not indexed.
    CTriangleArray bad = tris;
    bad[0].i2 = 999;
    CTinIndex index;
    EXPECT_FALSE(index.CreateIndex(0, 0, 10, 10, 1e-6, &pts, &bad));
    EXPECT_FALSE(index.IsCreate());
}

TEST(TinIndex, CellWithUnequalCountsIsReadWholeAndAnswersFromTheShorterList)
{
    // Three copies of one triangle over the lower-left half of a 10 x 10
    // extent (a cell may list as many as the array holds); cell 0 lists three
    // smallest x values but one triangle, cell 5 one of each.
    CPoint3DArray pts;
    pts.Add(CPoint3D(0, 0, 1));
    pts.Add(CPoint3D(10, 0, 2));
    pts.Add(CPoint3D(0, 10, 3));
    CTriangleArray tris;
    for (int k = 0; k < 3; ++k) tris.Add(CTriangle(0, 2, 1));  // vertices by x, as the index keeps them
    std::vector<unsigned char> block;
    auto put = [&block](const void* data, size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(data);
        block.insert(block.end(), b, b + bytes);
    };
    const double head[6] = {0, 0, 10, 10, 1, 1};
    put(head, sizeof head);
    const int32_t cells = 100;
    put(&cells, 4);
    for (int c = 0; c < 100; ++c) {
        // The two counts of a cell are stored separately, and here cell 0 has n = 3 and m = 1.
        const int32_t n = c == 0 ? 3 : (c == 5 ? 1 : 0), m = c == 0 || c == 5 ? 1 : 0;
        put(&n, 4);
        for (int k = 0; k < n; ++k) {
            const double x = 0;
            put(&x, 8);
        }
        put(&m, 4);
        for (int k = 0; k < m; ++k) {
            const uint32_t id = 0;
            put(&id, 4);
        }
    }
    std::FILE* fp = std::tmpfile();
    std::fwrite(block.data(), 1, block.size(), fp);
    std::rewind(fp);
    CTinIndex index;
    ASSERT_TRUE(index.ReadFromBinaryFile(fp, &pts, &tris));
    // The block is 48 + 4 + 100 * 8 + 28 + 12 = 892 bytes. Reading one x value in cell 0 instead
    // of three would shift what follows by 16 bytes.
    EXPECT_EQ(std::ftell(fp), static_cast<long>(block.size()));
    std::fclose(fp);
    EXPECT_EQ(index.GetCellTriangles(0).size(), 1u);
    EXPECT_EQ(index.GetCellTriangles(5).size(), 1u);
    EXPECT_EQ(index.GetCellTriangles(1).size(), 0u);
    EXPECT_EQ(index.FindTriangle(0.2, 0.3), 0);
    EXPECT_EQ(index.FindTriangle(5.5, 0.5), 0);
    // The point does lie in the triangle; it is missed because the search looks at the list of the
    // point's own cell and nowhere else.
    EXPECT_EQ(index.FindTriangle(1.5, 0.5), -1);  // cell 1 lists nothing

    // Written again, the block is the one read.
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(index.WriteToBinaryFile(out));
    std::vector<unsigned char> again(static_cast<size_t>(std::ftell(out)));
    std::rewind(out);
    ASSERT_EQ(std::fread(again.data(), 1, again.size(), out), again.size());
    std::fclose(out);
    // Equality requires the index to keep the two surplus x values of cell 0, though they answer
    // no query.
    EXPECT_EQ(again, block);
}
