// Road geometry: codes, offset lines, the dip filter, the spline factor and
// the joints between sections.
#include <gtest/gtest.h>

#include <cmath>

#include "RoadGeometry.h"

namespace {

CArray<double> A(std::initializer_list<double> v)
{
    CArray<double> a;
    for (double d : v) a.Add(d);
    return a;
}

TEST(RoadGeometry, CodesAreClassifiedWithoutRegardToCase)
{
    struct Case {
        const char* code;
        RoadFamily family;
        RoadKind kind;
    } cases[] = {{"A", ROAD_CARRIAGEWAY, ROAD_AT_GRADE},   {"a r", ROAD_CARRIAGEWAY, ROAD_EMBANKMENT},
                 {"A V", ROAD_CARRIAGEWAY, ROAD_VIADUCT},  {"A G", ROAD_CARRIAGEWAY, ROAD_TUNNEL},
                 {"a gn", ROAD_CARRIAGEWAY, ROAD_NATURAL_TUNNEL}, {"DSX", ROAD_LEFT, ROAD_AT_GRADE},
                 {"dsx V", ROAD_LEFT, ROAD_VIADUCT},       {"DDX GN", ROAD_RIGHT, ROAD_NATURAL_TUNNEL},
                 {"C", ROAD_TOLL, ROAD_AT_GRADE},          {"A SI", ROAD_WIDENING_START, ROAD_AT_GRADE},
                 {"a sf", ROAD_WIDENING_END, ROAD_AT_GRADE}, {"C U SX", ROAD_EXIT, ROAD_AT_GRADE},
                 {"C U DX", ROAD_EXIT, ROAD_AT_GRADE},     {"c i sx", ROAD_ENTRY, ROAD_AT_GRADE},
                 {"A U R", ROAD_NONE, ROAD_AT_GRADE},      {"", ROAD_NONE, ROAD_AT_GRADE},
                 {"A  V", ROAD_NONE, ROAD_AT_GRADE},       {"B", ROAD_NONE, ROAD_AT_GRADE}};
    for (const Case& c : cases) {
        const RoadCode r = RoadClassify(c.code);
        EXPECT_EQ(r.family, c.family) << c.code;
        EXPECT_EQ(r.kind, c.kind) << c.code;
    }
}

TEST(RoadGeometry, OffsetPolylineMitresInteriorVertices)
{
    // North, then east: the right offset by 1 runs inside the corner.
    CArray<double> X = A({0, 0, 10}), Y = A({0, 10, 10}), Z = A({1, 2, 3}), ox, oy, oz;
    OffsetPolyline(X, Y, Z, 1.0, ox, oy, oz);
    ASSERT_EQ(ox.GetSize(), 3);
    EXPECT_NEAR(ox[0], 1, 1e-12);
    EXPECT_NEAR(oy[0], 0, 1e-12);
    EXPECT_NEAR(ox[1], 1, 1e-12);
    EXPECT_NEAR(oy[1], 9, 1e-12);
    EXPECT_NEAR(ox[2], 10, 1e-12);
    EXPECT_NEAR(oy[2], 9, 1e-12);
    EXPECT_EQ(oz.vec(), Z.vec());
    // Left of travel, outside the corner.
    OffsetPolyline(X, Y, Z, -2.0, ox, oy, oz);
    EXPECT_NEAR(ox[1], -2, 1e-12);
    EXPECT_NEAR(oy[1], 12, 1e-12);

    // Fewer than two vertices leave the outputs as they were.
    CArray<double> one = A({5}), keepX = A({7, 7}), keepY, keepZ;
    OffsetPolyline(one, one, one, 1.0, keepX, keepY, keepZ);
    EXPECT_EQ(keepX.GetSize(), 2);
    EXPECT_EQ(keepY.GetSize(), 0);
}

TEST(RoadGeometry, OffsetPolylineStaysFiniteOnRepeatedAndReversedVertices)
{
    CArray<double> X = A({0, 0, 0, 0, 0}), Y = A({0, 5, 5, 10, 5}), Z = A({0, 0, 0, 0, 0}), ox, oy, oz;
    OffsetPolyline(X, Y, Z, 1.0, ox, oy, oz);
    ASSERT_EQ(ox.GetSize(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(std::isfinite(ox[i]) && std::isfinite(oy[i])) << i;
        // Every vertex of this north-going line lies 1 to its side.
        EXPECT_NEAR(std::fabs(ox[i]), 1.0, 1e-9) << i;
    }
    // No length at all: the vertices stay.
    CArray<double> P = A({3, 3}), Q = A({4, 4});
    OffsetPolyline(P, Q, P, 2.0, ox, oy, oz);
    EXPECT_EQ(ox[0], 3);
    EXPECT_EQ(oy[1], 4);
}

TEST(RoadGeometry, DipFilterFillsHollowsAndKeepsPeaks)
{
    CArray<double> Z = A({10, 0, 10});
    EXPECT_TRUE(RoadFillDips(Z, false));
    EXPECT_EQ(Z[1], 10);
    // A peak and a hollow smaller than the tolerance stay.
    CArray<double> peak = A({0, 5, 0});
    EXPECT_FALSE(RoadFillDips(peak, true));
    EXPECT_EQ(peak[1], 5);
    CArray<double> shallow = A({0.00015, 0.0001, 0.00015});
    EXPECT_FALSE(RoadFillDips(shallow, false));
    EXPECT_EQ(shallow[1], 0.0001);
    // Passes repeat until the whole hollow is filled to within the tolerance.
    CArray<double> wide = A({4, 0, 0, 0, 0, 4});
    RoadFillDips(wide, false);
    for (int k = 1; k < 5; ++k) EXPECT_NEAR(wide[k], 4, 0.01) << k;
}

TEST(RoadGeometry, SplineFactorRoundsTheRatioDown)
{
    struct Case {
        double length, step;
        int n;
        double factor;
    } cases[] = {{3, 10, 1, 2.5},  {37, 10, 1, 4.5},  {120, 10, 4, 4.5}, {10, 0, 4, 2.5},
                 {10, -3, 4, 2.5}, {10, NAN, 4, 2.5}, {0, 1, 3, 2.5}};
    for (const Case& c : cases) EXPECT_EQ(RoadSplineFactor(c.length, c.step, c.n), c.factor) << c.length << " " << c.step;
    // A step that is tiny for the line is held to about a million vertices.
    EXPECT_LE(RoadSplineFactor(1e9, 1e-9, 4) * 4, 1e6 + 10);
}

TEST(RoadGeometry, SectionsGetTheEdgesOfTheirCode)
{
    CArray<double> X = A({0, 0, 0}), Y = A({0, 10, 20}), Z = A({1, 1, 1});
    struct Case {
        const char* code;
        double left, right;  // x of the edges; NAN: none
    } cases[] = {{"A", -6, 6},   {"DSX", -6, NAN}, {"DDX V", NAN, 6}, {"C", -18, 18},
                 {"A SI", -9, 9}, {"C U SX", NAN, 4}, {"C I DX", -4, NAN}, {"A U R", NAN, NAN}};
    for (const Case& c : cases) {
        const RoadSection s = RoadMakeSection(c.code, X, Y, Z, 12);
        EXPECT_EQ(s.HasLeft(), !std::isnan(c.left)) << c.code;
        EXPECT_EQ(s.HasRight(), !std::isnan(c.right)) << c.code;
        if (s.HasLeft()) { EXPECT_NEAR(s.leftX[1], c.left, 1e-9) << c.code; }
        if (s.HasRight()) { EXPECT_NEAR(s.rightX[2], c.right, 1e-9) << c.code; }
        EXPECT_EQ(s.parts.GetSize(), 1);
        EXPECT_EQ(s.parts[0], 3u);
    }
}

RoadSection Straight(const char* code, double x0, double y0, double x1, double y1, int n, double z, double width)
{
    CArray<double> X, Y, Z;
    for (int i = 0; i < n; ++i) {
        X.Add(x0 + (x1 - x0) * i / (n - 1));
        Y.Add(y0 + (y1 - y0) * i / (n - 1));
        Z.Add(z);
    }
    return RoadMakeSection(code, X, Y, Z, width);
}

TEST(RoadGeometry, JointsMeetAtTheCrossingOfTheEdges)
{
    // East, then north: the edges cross at the corner's mitre points.
    std::vector<RoadSection> s = {Straight("A", 0, 0, 10, 0, 3, 2, 4), Straight("A", 10, 0, 10, 10, 3, 6, 4)};
    RoadJoinSections(s);
    // Heights take their mean at the joint.
    EXPECT_EQ(s[0].axisZ[2], 4);
    EXPECT_EQ(s[1].axisZ[0], 4);
    // Left edges (north of the first, west of the second) meet at (8, 2),
    // right edges at (12, -2).
    EXPECT_NEAR(s[0].leftX[2], 8, 1e-9);
    EXPECT_NEAR(s[0].leftY[2], 2, 1e-9);
    EXPECT_EQ(s[1].leftX[0], s[0].leftX[2]);
    EXPECT_NEAR(s[0].rightX[2], 12, 1e-9);
    EXPECT_NEAR(s[1].rightY[0], -2, 1e-9);
    // The carriageway ends then centre the axis between the edges.
    EXPECT_NEAR(s[0].axisX[2], 10, 1e-9);
    EXPECT_NEAR(s[0].axisY[2], 0, 1e-9);

    // Parallel edges leave the points where they are.
    std::vector<RoadSection> p = {Straight("DSX", 0, 0, 10, 0, 3, 2, 4), Straight("DSX", 10, 0, 20, 0, 3, 2, 4)};
    RoadJoinSections(p);
    EXPECT_NEAR(p[0].leftX[2], 10, 1e-12);
    EXPECT_NEAR(p[1].leftY[0], 2, 1e-12);
}

TEST(RoadGeometry, TollPlazaTakesItsNeighboursEnds)
{
    std::vector<RoadSection> s = {Straight("A", 0, 0, 10, 0, 3, 5, 4), Straight("C", 10, 0, 30, 0, 3, 1, 4)};
    RoadJoinSections(s);
    // The plaza narrows at its start to the carriageway's end.
    EXPECT_EQ(s[1].axisZ[0], 5);
    EXPECT_NEAR(s[1].leftY[0], 2, 1e-9);
    EXPECT_NEAR(s[1].rightY[0], -2, 1e-9);
    EXPECT_NEAR(s[1].leftY[2], 6, 1e-9);
}

TEST(RoadGeometry, LanesAttachToTheWideningsEdge)
{
    const double W = 4;
    // A widening going east, an entry lane starting on its first axis point.
    RoadSection widening = Straight("A SI", 0, 0, 20, 0, 5, 3, W);
    CArray<double> X, Y, Z;
    for (double x : {0.0, 0.0, 5.0, 10.0, 15.0, 20.0}) X.Add(x), Y.Add(x == 0 ? 0.0 : -8.0), Z.Add(3);
    Y[1] = -2;  // the sideways first step
    std::vector<RoadSection> s = {widening, RoadMakeSection("C I SX", X, Y, Z, W)};
    const int before = s[1].Count();
    RoadJoinSections(s);
    const RoadSection& lane = s[1];
    // Three axis points go, one midpoint comes back; two edge points go.
    EXPECT_EQ(lane.Count(), before - 2);
    EXPECT_EQ(lane.leftX.GetSize(), lane.Count());
    // Entry lane, case start: the widening's right edge points 0 and 1.
    EXPECT_EQ(lane.axisX[0], s[0].rightX[0]);
    EXPECT_EQ(lane.axisY[0], s[0].rightY[0]);
    EXPECT_EQ(lane.leftX[0], s[0].rightX[1]);
    EXPECT_NEAR(lane.axisX[1], (lane.axisX[0] + lane.axisX[2]) / 2, 1e-12);
    EXPECT_EQ(lane.parts[0], static_cast<unsigned>(lane.Count()));

    // A lane touching no widening keeps its first step.
    std::vector<RoadSection> alone = {RoadMakeSection("C I SX", X, Y, Z, W)};
    RoadJoinSections(alone);
    EXPECT_EQ(alone[0].Count(), before);
    EXPECT_EQ(alone[0].axisY[1], -2);
}

TEST(RoadGeometry, ObjectsWithNonFiniteCoordinatesAreNotKept)
{
    RoadObjects o;
    o.Add(ROAD_LIST_PANEL, {CPoint3D(0, 0, 0), CPoint3D(1, 0, 0), CPoint3D(1, 1, NAN), CPoint3D(0, 1, 0)});
    o.Add(ROAD_LIST_PANEL, {CPoint3D(0, 0, 0), CPoint3D(1, 0, 0), CPoint3D(1, 1, INFINITY), CPoint3D(0, 1, 0)});
    o.Add(ROAD_LIST_PANEL, {CPoint3D(0, 0, 0), CPoint3D(1, 0, 0), CPoint3D(1, 1, 0), CPoint3D(0, 1, 0)});
    EXPECT_EQ(o.lists[ROAD_LIST_PANEL].size(), 1u);
}

}  // namespace
