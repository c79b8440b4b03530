// Decoding of geometry arrays into elements, points, segment kinds and
// extents, and the encoding back into arrays; no client library needed.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "ObjectCursor.h"

namespace {

// Builds the array form of a geometry from literals, leaving the point fields at their defaults.
// The element information comes in triplets of offset, element type and interpretation. Offsets
// count single ordinates from 1, so with two dimensions offset 5 is the third point.
SDOGeometryArrays Arrays(int gtype, std::initializer_list<int> info, std::initializer_list<double> ordinates)
{
    SDOGeometryArrays a;
    a.gtype = gtype;
    for (int v : info) a.elemInfo.Add(v);
    for (double v : ordinates) a.ordinates.Add(v);
    return a;
}

SDOGeometryIndicator Present()
{
    SDOGeometryIndicator i;
    // 0 marks a part as present and -1 as null. The SRID and point indicators keep what the
    // constructor gave them.
    i.atomic = i.gtype = i.elemInfo = i.ordinates = 0;
    return i;
}

// Sets only the number of dimensions; the elements keep their default contents.
CArray<CSDODimElement> Dims(int n)
{
    CArray<CSDODimElement> d;
    d.SetSize(n);
    return d;
}

// Bundles a cursor with its dimensions and the geometry it fills. The cursor gets a null
// connection, since working on arrays needs no database. The dimension array is declared before
// the cursor and so outlives it, which matters because the cursor is given its address. Repeated
// Decode calls write into the same geometry, so a later result must replace the earlier one.
struct Decoder {
    explicit Decoder(int dimensions = 2) : dims(Dims(dimensions)), cursor(nullptr) { cursor.SetDimensions(&dims); }
    BOOL Decode(const SDOGeometryArrays& a, SDOGeometryIndicator ind = Present())
    {
        return cursor.ElementsFromArrays(a, ind, &geometry);
    }
    CArray<CSDODimElement> dims;
    ObjectCursor cursor;
    CSDOGeometry geometry;
};

// Compares with a tolerance because the extents of arcs come from a computed centre and radius,
// which need not be exact.
void ExpectExtent(const SDOExtent& e, double x0, double y0, double x1, double y1)
{
    EXPECT_NEAR(e.min.x, x0, 1e-12);
    EXPECT_NEAR(e.min.y, y0, 1e-12);
    EXPECT_NEAR(e.max.x, x1, 1e-12);
    EXPECT_NEAR(e.max.y, y1, 1e-12);
}

void ExpectPoints(const CSDOElement& e, std::initializer_list<std::pair<double, double>> points)
{
    // Stops before the loop could index past the array. ASSERT leaves only this helper, so the
    // calling test still runs on.
    ASSERT_EQ(e.m_points.GetSize(), static_cast<int>(points.size()));
    int k = 0;
    for (const auto& p : points) {
        EXPECT_NEAR(e.m_points[k].x, p.first, 1e-12) << "point " << k;
        EXPECT_NEAR(e.m_points[k].y, p.second, 1e-12) << "point " << k;
        ++k;
    }
}

}  // namespace

TEST(SdoDecoding, NullAndEmptyGeometries)
{
    Decoder d;
    SDOGeometryArrays arrays;
    SDOGeometryIndicator working;
    // A null object, or one whose atomic indicator is null, is an empty geometry.
    EXPECT_TRUE(d.cursor.GeometryFromObject(nullptr, nullptr, arrays, working));
    // A default-constructed indicator reads as null. Its address also serves as the object, so the
    // atomic indicator has to be checked before any geometry field is read: this record is far too
    // small to hold one.
    SDOGeometryIndicator nullObject;
    EXPECT_TRUE(d.cursor.GeometryFromObject(&nullObject, &nullObject, arrays, working));
    EXPECT_EQ(arrays.gtype, 0);
    // The arrays and indicators left by the null object go on into the second step, which has to
    // accept them and give a geometry without elements.
    EXPECT_TRUE(d.Decode(arrays, working));
    EXPECT_EQ(d.geometry.m_gtype, 0);
    EXPECT_EQ(d.geometry.m_elements.GetSize(), 0);
}

TEST(SdoDecoding, PointFormKeepsZOnlyOnThreeDimensionalLayers)
{
    SDOGeometryArrays a;
    a.gtype = 2001;
    a.pointX = 3;
    a.pointY = 4;
    a.pointZ = 5;
    SDOGeometryIndicator ind = Present();
    // Null indicators for both arrays are what select the point form.
    ind.elemInfo = ind.ordinates = -1;
    Decoder flat(2);
    ASSERT_TRUE(flat.Decode(a, ind));
    ASSERT_EQ(flat.geometry.m_elements.GetSize(), 1);
    const CSDOElement& e = flat.geometry.m_elements[0];
    EXPECT_EQ(e.m_elementType, 1);
    EXPECT_EQ(e.m_interpretation, 1);
    // The layer has two dimensions, so the stored z of 5 is dropped and reads as 0.
    EXPECT_EQ(e.m_points[0].z, 0);
    ExpectExtent(flat.geometry.m_extent, 3, 4, 3, 4);
    Decoder deep(3);
    ASSERT_TRUE(deep.Decode(a, ind));
    EXPECT_EQ(deep.geometry.m_elements[0].m_points[0].z, 5);
    // The point form belongs to points and collections only.
    a.gtype = 2002;
    EXPECT_FALSE(flat.Decode(a, ind));
}

TEST(SdoDecoding, RectangleBecomesFivePoints)
{
    Decoder d;
    ASSERT_TRUE(d.Decode(Arrays(2003, {1, 1003, 3}, {0, 0, 10, 5})));
    const CSDOElement& e = d.geometry.m_elements[0];
    // The two corners (0,0) and (10,5) are expanded into a closed ring that goes up the left side
    // first. Interpretation 3 becomes 1, since the result is an ordinary ring of straight
    // segments.
    ExpectPoints(e, {{0, 0}, {0, 5}, {10, 5}, {10, 0}, {0, 0}});
    EXPECT_EQ(e.m_interpretation, 1);
    ExpectExtent(d.geometry.m_extent, 0, 0, 10, 5);
    // Six ordinates are three points, and a rectangle takes exactly two.
    EXPECT_FALSE(d.Decode(Arrays(2003, {1, 1003, 3}, {0, 0, 10, 5, 20, 20})));
}

TEST(SdoDecoding, CircleBecomesTwoHalfCircles)
{
    Decoder d;
    ASSERT_TRUE(d.Decode(Arrays(2003, {1, 2003, 4}, {0, -1, 1, 0, 0, 1})));
    const CSDOElement& e = d.geometry.m_elements[0];
    // The circle through (0,-1), (1,0) and (0,1) has its centre at the origin and radius 1. It
    // comes back as two arcs that share their ends, one over (-1,0) and one over (1,0), hence
    // interpretation 2.
    ExpectPoints(e, {{0, -1}, {-1, 0}, {0, 1}, {1, 0}, {0, -1}});
    EXPECT_EQ(e.m_interpretation, 2);
    ExpectExtent(d.geometry.m_extent, -1, -1, 1, 1);
    // Two points do not determine a circle.
    EXPECT_FALSE(d.Decode(Arrays(2003, {1, 2003, 4}, {0, -1, 1, 0})));
}

TEST(SdoDecoding, CollinearPointsNeverStopDecoding)
{
    Decoder d;
    // A circle through three points on a line has no centre: malformed.
    EXPECT_FALSE(d.Decode(Arrays(2003, {1, 1003, 4}, {0, 0, 1, 1, 2, 2})));
    // An arc through three points on a line has the box of its points.
    ASSERT_TRUE(d.Decode(Arrays(2002, {1, 2, 2}, {0, 0, 1, 1, 2, 2})));
    ExpectExtent(d.geometry.m_extent, 0, 0, 2, 2);
    // For points on a line the divisor in the centre formula is zero, which would put infinities
    // or NaN into the extent. The decoder is the one used above, so the maximum y also has to come
    // down from 2 to 0.
    ASSERT_TRUE(d.Decode(Arrays(2002, {1, 2, 2}, {0, 0, 2, 0, 4, 0})));
    ExpectExtent(d.geometry.m_extent, 0, 0, 4, 0);
    EXPECT_TRUE(std::isfinite(d.geometry.m_extent.max.y));
}

// The box of an arc is that of its ends widened by those points at 0, 90, 180 and 270 degrees that
// lie on it. In the last case the arc runs from 0 to 270 degrees: its ends give x up to 1 and y
// down to -1, the point at 90 degrees gives y = 1 and the one at 180 degrees x = -1.
TEST(SdoDecoding, ArcExtentTakesAxisPointsOnTheArc)
{
    struct Case {
        std::initializer_list<double> ordinates;
        double x0, y0, x1, y1;
    };
    const Case cases[] = {
        // Counter-clockwise upper half: (0,1) is on it, (0,-1) is not.
        {{1, 0, 0, 1, -1, 0}, -1, 0, 1, 1},
        // The same half drawn clockwise.
        {{-1, 0, 0, 1, 1, 0}, -1, 0, 1, 1},
        // Lower half, clockwise from (1,0) through (0,-1).
        {{1, 0, 0, -1, -1, 0}, -1, -1, 1, 0},
        // A quarter that crosses no axis point between its ends.
        {{1, 0, std::sqrt(0.5), std::sqrt(0.5), 0, 1}, 0, 0, 1, 1},
        // Three quarters: from (1,0) counter-clockwise to (0,-1), crossing 90 and 180 degrees.
        {{1, 0, -1, 0, 0, -1}, -1, -1, 1, 1},
    };
    for (const Case& c : cases) {
        Decoder d;
        SDOGeometryArrays a = Arrays(2002, {1, 2, 2}, {});
        for (double v : c.ordinates) a.ordinates.Add(v);
        ASSERT_TRUE(d.Decode(a));
        // A failure inside the helper would report the helper's line, so the trace adds the start
        // point of the arc concerned.
        SCOPED_TRACE(::testing::Message() << "arc " << c.ordinates.begin()[0] << "," << c.ordinates.begin()[1]);
        ExpectExtent(d.geometry.m_extent, c.x0, c.y0, c.x1, c.y1);
    }
}

TEST(SdoDecoding, CompoundLineGetsOneKindPerPoint)
{
    Decoder d;
    // Straight over points 0-2, an arc over points 2-4.
    ASSERT_TRUE(d.Decode(Arrays(2002, {1, 4, 2, 1, 2, 1, 5, 2, 2}, {0, 0, 1, 0, 2, 0, 3, 1, 4, 0})));
    const CSDOElement& e = d.geometry.m_elements[0];
    ASSERT_EQ(e.m_segmentKinds.GetSize(), 5);
    // A kind describes the segment that starts at its point, 1 for straight and 2 for an arc.
    // Offset 5 is point 2, which ends the straight part and begins the arc. The arc uses up points
    // 3 and 4, so these get 0.
    const int16_t expected[] = {1, 1, 2, 0, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(e.m_segmentKinds[k], expected[k]) << k;
    EXPECT_EQ(e.m_interpretation, 2);
    ExpectExtent(d.geometry.m_extent, 0, 0, 4, 1);
    // Sub-elements must be line strings, the first starting with the element.
    EXPECT_FALSE(d.Decode(Arrays(2002, {1, 4, 2, 1, 3, 1, 5, 2, 2}, {0, 0, 1, 0, 2, 0, 3, 1, 4, 0})));
    EXPECT_FALSE(d.Decode(Arrays(2002, {1, 4, 2, 3, 2, 1, 5, 2, 2}, {0, 0, 1, 0, 2, 0, 3, 1, 4, 0})));
}

TEST(SdoDecoding, CompoundRingsSplitLikeCompoundLines)
{
    Decoder d;
    // A ring: straight from (0,0) to (2,0), an arc round the centre (2,1)
    // through its point at -45 degrees to (2,2), straight back over (0,2).
    const double h = std::sqrt(0.5);
    // The first triplet announces three sub-elements. Their offsets 1, 3 and 7 are points 0, 1 and
    // 3, and each part ends on the point where the next begins.
    SDOGeometryArrays a = Arrays(2003, {1, 1005, 3, 1, 2, 1, 3, 2, 2, 7, 2, 1}, {0, 0, 2, 0});
    for (double v : {2 + h, 1 - h, 2.0, 2.0, 0.0, 2.0, 0.0, 0.0}) a.ordinates.Add(v);
    ASSERT_TRUE(d.Decode(a));
    const CSDOElement& e = d.geometry.m_elements[0];
    ASSERT_EQ(e.m_points.GetSize(), 6);
    // The arc starts at point 1, so its middle point 2 gets 0. Point 3 starts a straight segment
    // again, and the last point starts nothing.
    const int16_t expected[] = {1, 2, 0, 1, 1, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(e.m_segmentKinds[k], expected[k]) << k;
    // The arc passes the circle's rightmost point (3, 1), no vertex of it.
    ExpectExtent(d.geometry.m_extent, 0, 0, 3, 2);
}

TEST(SdoDecoding, ElementsTheGeometryTypeDoesNotTakeArePassedOver)
{
    Decoder d;
    // Passing over the only element leaves nothing to return, which counts as a failure and not as
    // an empty geometry.
    EXPECT_FALSE(d.Decode(Arrays(2002, {1, 1, 1}, {1, 2})));
    EXPECT_FALSE(d.Decode(Arrays(2000, {1, 2, 1}, {0, 0, 1, 1})));
    // A polygon with a stray point element keeps its ring.
    ASSERT_TRUE(d.Decode(Arrays(2003, {1, 1, 1, 3, 1003, 1}, {9, 9, 0, 0, 1, 0, 1, 1, 0, 0})));
    ASSERT_EQ(d.geometry.m_elements.GetSize(), 1);
    // The skipped point (9,9) must not widen the box either.
    ExpectExtent(d.geometry.m_extent, 0, 0, 1, 1);
    // Several elements: the extent covers all.
    ASSERT_TRUE(d.Decode(Arrays(2006, {1, 2, 1, 5, 2, 1}, {0, 0, 1, 1, 5, -2, 6, 3})));
    EXPECT_EQ(d.geometry.m_elements.GetSize(), 2);
    ExpectExtent(d.geometry.m_extent, 0, -2, 6, 3);
}

TEST(SdoDecoding, OrientedPointKeepsItsPositionOnly)
{
    Decoder d;
    // The point (5,6) and its orientation vector (0.6,0.8).
    ASSERT_TRUE(d.Decode(Arrays(2001, {1, 1, 1, 3, 1, 0}, {5, 6, 0.6, 0.8})));
    ASSERT_EQ(d.geometry.m_elements.GetSize(), 1);
    ExpectPoints(d.geometry.m_elements[0], {{5, 6}});
    ExpectExtent(d.geometry.m_extent, 5, 6, 5, 6);
}

TEST(SdoDecoding, NullOrdinateIsZero)
{
    // Through the object path the null ordinate becomes 0.0 before this
    // step; here the arrays already hold it.
    Decoder d;
    ASSERT_TRUE(d.Decode(Arrays(2002, {1, 2, 1}, {0.0, 5, 4, 0.0})));
    ExpectExtent(d.geometry.m_extent, 0, 0, 4, 5);
}

TEST(SdoDecoding, MalformedArraysAnswerFalse)
{
    struct Case {
        const char* what;
        SDOGeometryArrays arrays;
    };
    // With four ordinates the usable offsets are 1 to 4, so 9, 0 and -5 fail. For point elements
    // the interpretation is a count: 3 points need six ordinates where four exist. A compound
    // header's count must match the triplets after it, so 9 with a single one left is refused, and
    // offsets must not run backwards.
    const Case cases[] = {
        {"count not a multiple of 3", Arrays(2002, {1, 2}, {0, 0, 1, 1})},
        {"no element information", Arrays(2002, {}, {0, 0, 1, 1})},
        {"gtype out of range", Arrays(3002, {1, 2, 1}, {0, 0, 1, 1})},
        {"offset past the ordinates", Arrays(2002, {9, 2, 1}, {0, 0, 1, 1})},
        {"offset zero", Arrays(2002, {0, 2, 1}, {0, 0, 1, 1})},
        {"negative offset", Arrays(2002, {-5, 2, 1}, {0, 0, 1, 1})},
        {"points beyond the ordinates", Arrays(2001, {1, 1, 3}, {0, 0, 1, 1})},
        {"negative point count", Arrays(2001, {1, 1, -3}, {0, 0, 1, 1})},
        {"interpretation 7", Arrays(2002, {1, 2, 7}, {0, 0, 1, 1})},
        {"compound count beyond the triplets", Arrays(2002, {1, 4, 9, 1, 2, 1}, {0, 0, 1, 1})},
        {"compound count negative", Arrays(2002, {1, 4, -1, 1, 2, 1}, {0, 0, 1, 1})},
        {"sub-element backwards", Arrays(2002, {1, 4, 2, 1, 2, 1, -7, 2, 1}, {0, 0, 1, 1, 2, 2})},
        {"sub-element past the end", Arrays(2002, {1, 4, 2, 1, 2, 1, 99, 2, 1}, {0, 0, 1, 1, 2, 2})},
        {"element without points", Arrays(2002, {3, 2, 1, 3, 2, 1}, {0, 0, 1, 1})},
        {"next element before this one", Arrays(2002, {5, 2, 1, 1, 2, 1}, {0, 0, 1, 1, 2, 2})},
    };
    for (const Case& c : cases) {
        Decoder d;
        EXPECT_FALSE(d.Decode(c.arrays)) << c.what;
    }
}

TEST(SdoDecoding, EmptyDimensionArrayTakesTheGtypesFirstDigit)
{
    // Without dimension elements the first digit of 2002 gives two dimensions, so four ordinates
    // make two points.
    CArray<CSDODimElement> none;
    ObjectCursor cursor(nullptr);
    cursor.SetDimensions(&none);
    CSDOGeometry g;
    ASSERT_TRUE(cursor.ElementsFromArrays(Arrays(2002, {1, 2, 1}, {0, 0, 3, 4}), Present(), &g));
    ExpectPoints(g.m_elements[0], {{0, 0}, {3, 4}});
}

TEST(SdoDecoding, ThreeDimensionalOrdinatesKeepZ)
{
    // The layer's three dimensions outweigh the leading 2 of gtype 2002, so six ordinates are read
    // as two points with z and not as three flat ones.
    Decoder d(3);
    ASSERT_TRUE(d.Decode(Arrays(2002, {1, 2, 1}, {0, 0, 7, 3, 4, 8})));
    const CSDOElement& e = d.geometry.m_elements[0];
    ASSERT_EQ(e.m_points.GetSize(), 2);
    EXPECT_EQ(e.m_points[0].z, 7);
    EXPECT_EQ(e.m_points[1].z, 8);
}

TEST(SdoEncoding, ArraysFromGeometryRoundTrip)
{
    Decoder d;
    // Three rings of ten ordinates each start at offsets 1, 11 and 21: a straight one, one of arcs
    // and a compound one. Rectangles and circles are left out because decoding expands them, so
    // their triplets could not come back unchanged.
    const SDOGeometryArrays source =
        Arrays(2007, {1, 1003, 1, 11, 2003, 2, 21, 1005, 3, 21, 2, 1, 23, 2, 2, 27, 2, 1},
               {0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 2, 5, 3, 4, 4, 5, 3, 6, 2, 5, 20, 0, 22, 0, 23, 1, 22, 2, 20, 0});
    ASSERT_TRUE(d.Decode(source));
    SDOGeometryArrays back;
    SDOGeometryIndicator ind;
    // FALSE asks for the array form, which leaves the point null; the next test passes TRUE for
    // the point form.
    ASSERT_TRUE(d.cursor.ArraysFromGeometry(d.geometry, FALSE, back, ind));
    EXPECT_EQ(ind.pointAtomic, -1);
    EXPECT_EQ(ind.elemInfo, 0);
    ASSERT_EQ(back.elemInfo.GetSize(), source.elemInfo.GetSize());
    for (int i = 0; i < back.elemInfo.GetSize(); ++i) EXPECT_EQ(back.elemInfo[i], source.elemInfo[i]) << i;
    ASSERT_EQ(back.ordinates.GetSize(), source.ordinates.GetSize());
    // Exact comparison is right here, as these ordinates are carried through without arithmetic.
    for (int i = 0; i < back.ordinates.GetSize(); ++i) EXPECT_EQ(back.ordinates[i], source.ordinates[i]) << i;
}

TEST(SdoEncoding, PointFormNeedsOnePointElement)
{
    Decoder d;
    CSDOGeometry g;
    g.m_gtype = 2001;
    CSDOElement e;
    e.m_elementType = 1;
    e.m_interpretation = 1;
    e.m_points.Add(SDOPoint{1, 2, 3});
    g.m_elements.Add(e);
    SDOGeometryArrays a;
    SDOGeometryIndicator ind;
    ASSERT_TRUE(d.cursor.ArraysFromGeometry(g, TRUE, a, ind));
    EXPECT_EQ(a.gtype, 2001);
    EXPECT_EQ(a.pointX, 1);
    // The decoder has two dimensions, so z is written as null although the point holds 3.
    EXPECT_EQ(ind.pointZ, -1);
    EXPECT_EQ(ind.elemInfo, -1);
    // The point form has room for a single point, so a second element makes it impossible.
    g.m_elements.Add(e);
    EXPECT_FALSE(d.cursor.ArraysFromGeometry(g, TRUE, a, ind));
}

TEST(SdoHelpers, AngleOnArcAndDirection)
{
    const double pi = 3.141592653589793;
    // The arguments are the angle, the start, the end and the direction, 1 for counter-clockwise
    // and -1 for clockwise. From 0 to pi the first way covers pi/2 and the second 3*pi/2. The
    // start itself counts as on the arc.
    EXPECT_TRUE(AngleOnArc(0, 0, pi, 1));
    EXPECT_TRUE(AngleOnArc(pi / 2, 0, pi, 1));
    EXPECT_FALSE(AngleOnArc(3 * pi / 2, 0, pi, 1));
    EXPECT_FALSE(AngleOnArc(pi / 2, 0, pi, -1));
    EXPECT_TRUE(AngleOnArc(3 * pi / 2, 0, pi, -1));
    SDOPoint c{0, 0, 0};
    double s = 0, e = 0;
    int dir = 0;
    // The middle point decides the direction: from (1,0) over (0,1) to (-1,0) is
    // counter-clockwise, and swapping the ends reverses the sign.
    ArcDirection(SDOPoint{1, 0, 0}, SDOPoint{0, 1, 0}, SDOPoint{-1, 0, 0}, c, s, e, dir);
    EXPECT_EQ(dir, 1);
    ArcDirection(SDOPoint{-1, 0, 0}, SDOPoint{0, 1, 0}, SDOPoint{1, 0, 0}, c, s, e, dir);
    EXPECT_EQ(dir, -1);
    SDOPoint centre;
    double r = 0;
    CircleThroughPoints(SDOPoint{3, 0, 0}, SDOPoint{0, 3, 0}, SDOPoint{-3, 0, 0}, centre, r);
    EXPECT_NEAR(centre.x, 0, 1e-12);
    EXPECT_NEAR(centre.y, 0, 1e-12);
    EXPECT_NEAR(r, 3, 1e-12);
}
