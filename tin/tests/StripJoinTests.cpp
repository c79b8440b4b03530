// Joining strips: the join rules, the greedy order, whole meshes to one
// strip, and strip element files written from a builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "StripJoin.h"
#include "TinBuilder.h"
#include "TinTestSupport.h"

namespace {

using V = std::vector<uint32_t>;

CUIntArray Arr(const V& v)
{
    CUIntArray a;
    a.vec() = v;
    return a;
}

// One row or more for each rule, with the score and the merge checked apart because they do not
// agree everywhere: the score turns down the first few rows, yet MergeStrips still joins them.
TEST(StripJoin, JoinRules)
{
    struct Case {
        int rule;
        V a, b, joined;
        // l is the length of the joined strip and m the triangles of both strips together: for
        // rule 5 that is 7 indices and 3 + 2 triangles. Where the score says no, both describe a
        // alone, as in 5 and 3 for a5.
        int l, m;
        bool longer;
    };
    const V a5 = {1, 2, 3, 4, 5};
    const std::vector<Case> cases = {
        // Over a shared end triangle: the score refuses strips that share
        // a triangle where its scan in steps of three looks.
        {1, a5, {3, 2, 1, 9}, {5, 4, 3, 2, 1, 9}, 5, 3, false},
        {2, a5, {9, 1, 2, 3}, {5, 4, 3, 2, 1, 9}, 5, 3, false},
        {3, a5, {3, 4, 5, 9}, {1, 2, 3, 4, 5, 9}, 5, 3, false},
        {3, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 9}, {1, 2, 3, 4, 5, 6, 9}, 7, 6, true},
        {4, a5, {9, 5, 4, 3}, {1, 2, 3, 4, 5, 9}, 5, 3, false},
        // Over a shared end edge.
        {5, a5, {2, 1, 8, 9}, {5, 4, 3, 2, 1, 8, 9}, 7, 5, true},
        {6, a5, {8, 9, 1, 2}, {5, 4, 3, 2, 1, 9, 8}, 7, 5, true},
        {7, a5, {4, 5, 8, 9}, {1, 2, 3, 4, 5, 8, 9}, 7, 5, true},
        {8, a5, {9, 8, 5, 4}, {1, 2, 3, 4, 5, 8, 9}, 7, 5, true},
        // Over a shared end edge, one index repeated.
        {9, a5, {1, 2, 8, 9}, {5, 4, 3, 2, 1, 2, 8, 9}, 8, 5, true},
        {10, a5, {8, 9, 2, 1}, {5, 4, 3, 2, 1, 2, 9, 8}, 8, 5, true},
        {11, a5, {5, 4, 8, 9}, {1, 2, 3, 4, 5, 4, 8, 9}, 8, 5, true},
        {12, a5, {9, 8, 4, 5}, {1, 2, 3, 4, 5, 4, 8, 9}, 8, 5, true},
        // Over a shared end vertex.
        {13, a5, {1, 7, 8, 9}, {5, 4, 3, 2, 1, 1, 7, 8, 9}, 9, 5, true},
        {14, a5, {9, 8, 7, 1}, {5, 4, 3, 2, 1, 1, 7, 8, 9}, 9, 5, true},
        {15, a5, {5, 7, 8, 9}, {1, 2, 3, 4, 5, 5, 7, 8, 9}, 9, 5, true},
        {16, a5, {9, 8, 7, 5}, {1, 2, 3, 4, 5, 5, 7, 8, 9}, 9, 5, true},
        // A single triangle turned to end or start at the shared vertex.
        {17, {1, 2, 3}, {7, 2, 8}, {1, 3, 2, 2, 7, 8}, 6, 2, true},
        {18, a5, {7, 1, 8}, {5, 4, 3, 2, 1, 1, 7, 8}, 8, 4, true},
        {19, a5, {7, 5, 8}, {1, 2, 3, 4, 5, 5, 7, 8}, 8, 4, true},
        {20, {1, 2, 3}, {7, 8, 9, 2}, {1, 3, 2, 2, 9, 8, 7}, 7, 3, true},
        {21, {1, 2, 3}, {2, 5, 6, 7}, {1, 3, 2, 2, 5, 6, 7}, 7, 3, true},
        {22, {1, 2, 3}, {7, 8, 9}, {1, 2, 3}, 3, 1, false},
    };
    for (const Case& c : cases) {
        int l = -1, m = -1;
        double efficiency = -1;
        EXPECT_EQ(StripJoinScore(Arr(c.a), Arr(c.b), &l, &m, &efficiency) != 0, c.longer) << "rule " << c.rule;
        EXPECT_EQ(l, c.l) << "rule " << c.rule;
        EXPECT_EQ(m, c.m) << "rule " << c.rule;
        EXPECT_DOUBLE_EQ(efficiency, static_cast<double>(c.m) / c.l) << "rule " << c.rule;
        CUIntArray a = Arr(c.a), b = Arr(c.b);
        // Rule 22 stands for no match at all. It is the one row where the merge refuses, and a
        // must then keep its indices.
        EXPECT_EQ(MergeStrips(a, b) != 0, c.rule != 22) << "rule " << c.rule;
        EXPECT_EQ(a.vec(), c.joined) << "rule " << c.rule;
    }
}

// Runs JoinStrips on plain vectors. The return value has to agree with the output: true exactly
// when there are indices, so an empty list, or one of empty strips, gives false and an empty
// vector.
V Joined(const std::vector<V>& list)
{
    CStripList strips;
    for (const V& s : list) strips.Add(Arr(s));
    CStrip out;
    const BOOL ok = JoinStrips(strips, out);
    EXPECT_EQ(ok != 0, out.GetNumIndex() > 0);
    if (ok) {
        EXPECT_EQ(out.GetType(), PRIM_TRIANGLE_STRIP);
    }
    return out.GetIndices().vec();
}

TEST(StripJoin, JoinExamples)
{
    struct Case {
        const char* name;
        std::vector<V> list;
        V joined;
    };
    // Strips that do not join are chained by repeating the last index written and the first of the
    // next strip: {1, 2, 3} and {7, 8, 9} get 3, 7 between them, and the triangles across the seam
    // have a repeated index. In "best efficiency wins", {3, 4, 5, 6} scores 4 / 6 over the shared
    // edge and beats {4, 8, 9} with 3 / 7, although that one comes earlier.
    const std::vector<Case> cases = {
        {"nothing in common", {{1, 2, 3}, {7, 8, 9}}, {1, 2, 3, 3, 7, 7, 8, 9}},
        {"single triangle to a strip's middle vertex", {{1, 2, 3}, {2, 5, 6, 7}}, {1, 3, 2, 2, 5, 6, 7}},
        // Both candidates join at the end vertex 3 with the same efficiency:
        // the earlier one is absorbed, the other is chained after.
        {"tie goes to the earlier", {{1, 2, 3}, {3, 4, 5}, {3, 6, 7}}, {1, 2, 3, 3, 4, 5, 5, 3, 3, 6, 7}},
        {"tie goes to the earlier, swapped", {{1, 2, 3}, {3, 6, 7}, {3, 4, 5}}, {1, 2, 3, 3, 6, 7, 7, 3, 3, 4, 5}},
        {"best efficiency wins", {{1, 2, 3, 4}, {4, 8, 9}, {3, 4, 5, 6}}, {1, 2, 3, 4, 5, 6, 6, 4, 4, 8, 9}},
        {"one strip", {{4, 5, 6, 7}}, {4, 5, 6, 7}},
        {"empty strips are skipped", {{}, {1, 2, 3}, {}}, {1, 2, 3}},
        {"empty list", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Joined(c.list), c.joined) << c.name;
}

// The greedy order spelled out with the public score and merge: the first
// strip absorbs the best candidate (strictly greater efficiency, so the
// earlier on a tie) until none is left, then goes to the output.
V LiteralJoin(std::vector<V> list)
{
    // Empty strips are dropped here, so that l[0][0] and the ends of each strip exist further
    // down.
    std::vector<CUIntArray> l;
    for (const V& s : list)
        if (!s.empty()) l.push_back(Arr(s));
    V out;
    while (!l.empty()) {
        if (l.size() > 1) {
            long best = -1;
            double bestEfficiency = 0;
            // Starts at 1 because strip 0 is the one that absorbs. That is also why best > 0 below
            // means that a candidate was found.
            for (size_t i = 1; i < l.size(); ++i) {
                int len, m;
                double e;
                // The score decides, not the merge: a pair that MergeStrips could join over a
                // shared triangle is passed over when the score says no.
                if (StripJoinScore(l[0], l[i], &len, &m, &e) && (best < 0 || e > bestEfficiency)) {
                    best = static_cast<long>(i);
                    bestEfficiency = e;
                }
            }
            if (best > 0) {
                EXPECT_TRUE(MergeStrips(l[0], l[static_cast<size_t>(best)]));
                // Erasing keeps the others in their order, which the tie rule depends on; swapping
                // with the last strip would change later choices. The scan then starts afresh,
                // because the merge gave strip 0 new ends and a new efficiency.
                l.erase(l.begin() + best);
                continue;
            }
        }
        if (!out.empty()) {
            const uint32_t last = out.back();
            // The link is two indices long whatever the length of the output, so after an odd
            // number of indices the next strip starts at an odd place and its triangles come out
            // turned around.
            out.push_back(last);
            out.push_back(l[0][0]);
        }
        out.insert(out.end(), l[0].vec().begin(), l[0].vec().end());
        l.erase(l.begin());
    }
    return out;
}

TEST(StripJoin, SameOrderAsTheFullScan)
{
    // Small vertex ranges make shared ends, edges and triangles common.
    for (unsigned seed = 1; seed <= 600; ++seed) {
        std::mt19937 rng(seed);
        // From 4 to 15 vertices, for strips of 1 to at most 20 indices. Strips too short for a
        // triangle and strips with repeated indices therefore occur too, and both versions must
        // treat them alike.
        const uint32_t range = 4 + seed % 12;
        std::uniform_int_distribution<uint32_t> vertex(0, range - 1);
        std::uniform_int_distribution<int> length(1, 4 + static_cast<int>(seed % 17)), count(1, 24);
        std::vector<V> list(static_cast<size_t>(count(rng)));
        for (V& s : list) {
            s.resize(static_cast<size_t>(length(rng)));
            for (uint32_t& v : s) v = vertex(rng);
        }
        // Each seed has its own generator, so a failing one can be run alone. The comparison is
        // index by index, which also pins the tie choices and the links.
        ASSERT_EQ(Joined(list), LiteralJoin(list)) << "seed " << seed;
    }
}

// Drops the orientation and the order but keeps duplicates. Joining may reverse strips, so the
// winding cannot be compared.
std::vector<std::array<uint32_t, 3>> SortedTriangles(const CTriangleArray& tris)
{
    std::vector<std::array<uint32_t, 3>> out;
    for (const CTriangle& t : tris) {
        std::array<uint32_t, 3> a = {t.i0, t.i1, t.i2};
        std::sort(a.begin(), a.end());
        out.push_back(a);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Triangle lists: a grid with random diagonals and orientations, a fan,
// two halves apart, a strip of slivers, one triangle.
CTriangleArray Mesh(int kind, CPoint3DArray& points)
{
    CTriangleArray tris;
    // The triangles number the points from 0, so points left from an earlier call would shift
    // them.
    points.RemoveAll();
    std::mt19937 rng(static_cast<unsigned>(kind) + 40);
    if (kind == 0 || kind == 2) {
        const int n = 14;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) points.Add(CPoint3D(i, j, 0));
        auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Without column 7 the left half uses the points up to i = 7 and the right half
                // those from i = 8, so the halves share no vertex and have to be chained.
                if (kind == 2 && i == n / 2) continue;  // a gap: two halves
                CTriangle t1(id(i, j), id(i + 1, j), id(i + 1, j + 1)), t2(id(i, j), id(i + 1, j + 1), id(i, j + 1));
                if (rng() % 2) {
                    t1 = CTriangle(id(i, j), id(i + 1, j), id(i, j + 1));
                    t2 = CTriangle(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
                }
                // Turns one triangle of about a third of the cells, so neighbours pass their
                // common edge in the same direction there.
                if (rng() % 3 == 0) std::swap(t1.i1, t1.i2);
                tris.Add(t1);
                tris.Add(t2);
            }
    } else if (kind == 1) {
        points.Add(CPoint3D(0, 0, 0));
        for (int k = 0; k < 12; ++k) points.Add(CPoint3D(k, 1, 0));
        // The last triangle is (0, 12, 1), which closes the ring in the indices; the rim points
        // themselves lie on one line.
        for (uint32_t k = 0; k < 12; ++k) tris.Add(CTriangle(0, 1 + k, 1 + (k + 1) % 12));
    } else if (kind == 3) {
        for (int k = 0; k < 40; ++k) points.Add(CPoint3D(k, k % 2, 0));
        // 38 triangles, each listed as (k, k + 1, k + 2) without the alternating swap, so
        // neighbours such as (0, 1, 2) and (1, 2, 3) both pass their common edge from 1 to 2.
        for (uint32_t k = 0; k + 2 < 40; ++k) tris.Add(CTriangle(k, k + 1, k + 2));
    } else {
        for (int k = 0; k < 3; ++k) points.Add(CPoint3D(k, k * k, 0));
        tris.Add(CTriangle(0, 1, 2));
    }
    return tris;
}

TEST(StripJoin, TrianglesToStripKeepsEveryTriangle)
{
    for (int kind = 0; kind < 5; ++kind) {
        CPoint3DArray points;
        const CTriangleArray tris = Mesh(kind, points);
        CStrip strip;
        ASSERT_TRUE(TrianglesToStrip(points, tris, strip)) << kind;
        EXPECT_EQ(strip.GetType(), PRIM_TRIANGLE_STRIP);
        CTriangleArray back;
        ASSERT_TRUE(strip.GetTriangles(back));
        // Links between strips bring triangles with a repeated index. The lists match just when
        // GetTriangles leaves those out and no mesh triangle is lost or doubled.
        EXPECT_EQ(SortedTriangles(back), SortedTriangles(tris)) << "mesh " << kind;
        if (kind == 4) {
            EXPECT_EQ(strip.GetNumIndex(), 3u);
        }
        // Joined strips cost well under three indices a triangle.
        if (kind == 0) {
            // 392 triangles must fit in fewer than 784 indices, where a plain list takes 1176.
            EXPECT_LT(strip.GetNumIndex(), 2 * tris.GetSize());
        }
    }
}

TEST(StripJoin, TrianglesToStripBadInput)
{
    CPoint3DArray points;
    CTriangleArray tris;
    CStrip strip;
    // No triangles is a failure, not an empty success, and the strip stays empty.
    EXPECT_FALSE(TrianglesToStrip(points, tris, strip));
    EXPECT_EQ(strip.GetNumIndex(), 0u);
    tris.Add(CTriangle(0, 1, 2));
    EXPECT_FALSE(TrianglesToStrip(points, tris, strip)) << "triangles without points";
    tris.RemoveAll();
    // A triangle naming a point beyond the array is left out.
    for (int k = 0; k < 4; ++k) points.Add(CPoint3D(k, k % 2, 0));
    tris.Add(CTriangle(0, 1, 2));
    // Index 7 does not exist among four points. It costs just this triangle; the call still
    // succeeds with the other two.
    tris.Add(CTriangle(1, 2, 7));
    tris.Add(CTriangle(1, 3, 2));
    ASSERT_TRUE(TrianglesToStrip(points, tris, strip));
    CTriangleArray back;
    ASSERT_TRUE(strip.GetTriangles(back));
    CTriangleArray expected;
    expected.Add(CTriangle(0, 1, 2));
    expected.Add(CTriangle(1, 3, 2));
    EXPECT_EQ(SortedTriangles(back), SortedTriangles(expected));
}

TEST(StripJoin, StripElementFileFromTheBuilder)
{
    const auto folder = tintest::TestFolder();
    CPoint3DArray points;
    CTriangleArray tris;
    tintest::GridMesh(10, 20, 8, 6, points, tris);
    points.Add(CPoint3D(500, 500, 500));  // used by no triangle: dropped
    CTinBuilder builder;
    builder.Load(points, &tris, 1e-6);
    const auto path = folder / "El_0_0.ts1";
    ASSERT_TRUE(builder.WriteSimplifyTinFile(path.c_str()));

    // Layout: point count, points, one record of type 1.
    const std::string bytes = tintest::ReadText(path);
    int32_t np = 0;
    std::memcpy(&np, bytes.data(), 4);
    // Must stop the test on a mismatch, since the offsets below are worked out from 49 points. It
    // also shows that the extra point was not written.
    ASSERT_EQ(np, 49);
    uint32_t records = 0, type = 0, count = 0;
    // The count takes 4 bytes and each point 24, three doubles, so the record count is at 4 + 1176
    // = 1180, the type at 1184, the index count at 1188 and the indices from 1192 on. The size
    // check further down makes sure that nothing follows them.
    std::memcpy(&records, bytes.data() + 4 + 24 * 49, 4);
    std::memcpy(&type, bytes.data() + 8 + 24 * 49, 4);
    std::memcpy(&count, bytes.data() + 12 + 24 * 49, 4);
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(bytes.size(), 16u + 24u * 49u + 4u * count);

    // The same triangles come back, compared by their corner points.
    CPoint3DArray readPoints;
    CTriangleArray readTris;
    ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles(path.c_str(), readPoints, readTris));
    // Writing may number the points anew, so triangles are compared by the x and y of their
    // corners, sorted to ignore the orientation. The doubles are compared exactly and must survive
    // the file unchanged; z is not looked at.
    auto corners = [](const CPoint3DArray& p, const CTriangleArray& t) {
        std::vector<std::array<double, 6>> out;
        for (const CTriangle& tr : t) {
            std::array<std::pair<double, double>, 3> c = {
                std::make_pair(p[static_cast<int>(tr.i0)].x, p[static_cast<int>(tr.i0)].y),
                std::make_pair(p[static_cast<int>(tr.i1)].x, p[static_cast<int>(tr.i1)].y),
                std::make_pair(p[static_cast<int>(tr.i2)].x, p[static_cast<int>(tr.i2)].y)};
            std::sort(c.begin(), c.end());
            out.push_back({c[0].first, c[0].second, c[1].first, c[1].second, c[2].first, c[2].second});
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(corners(readPoints, readTris), corners(points, tris));

    // Load through Save's counterpart, and the refusals.
    CTinBuilder loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_EQ(loaded.GetNumTriangles(), static_cast<unsigned>(tris.GetSize()));
    CTinBuilder empty;
    // A builder with nothing loaded must refuse before it creates the file, as the next line
    // checks.
    EXPECT_FALSE(empty.WriteSimplifyTinFile((folder / "empty.ts2").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder / "empty.ts2"));
    // The folder in this path does not exist, and the call has to report that as a failure.
    EXPECT_FALSE(builder.WriteSimplifyTinFile((folder / "missing" / "x.ts1").c_str()));
}

}  // namespace
