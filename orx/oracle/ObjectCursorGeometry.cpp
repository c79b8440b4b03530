// Decoding of fetched geometry objects into CSDOGeometry, and the reverse.
// Every count and offset read from a geometry is checked against the arrays
// it points into: a malformed geometry decodes as FALSE, never out of bounds.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ObjectCursor.h"

namespace {

// Angles are in radians, and the arc tests work on the range from 0 to a full turn, so the four
// axis directions are 0, kHalfPi, kPi and kThreeHalfPi.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalfPi = 4.71238898038469;

// Collapses the box to a single point, z included. An extent has to be started this way, or copied
// from a started one, before it grows; otherwise its previous corners would count as part of the
// shape.
void StartExtent(SDOExtent& extent, const SDOPoint& p)
{
    extent.min = p;
    extent.max = p;
}

// Only x and y grow. The z values of both corners stay as StartExtent set them, which is why
// callers can pass points with z set to 0.
void GrowExtent(SDOExtent& extent, const SDOPoint& p)
{
    if (p.x < extent.min.x) extent.min.x = p.x;
    if (p.y < extent.min.y) extent.min.y = p.y;
    if (p.x > extent.max.x) extent.max.x = p.x;
    if (p.y > extent.max.y) extent.max.y = p.y;
}

// The two opposite corners are enough to cover the whole of the other box.
void GrowExtent(SDOExtent& extent, const SDOExtent& other)
{
    GrowExtent(extent, other.min);
    GrowExtent(extent, other.max);
}

// Accepted element types for a geometry type (2000 to 2007).
bool AcceptedElement(int gtype, int type)
{
    // An element type refused here is skipped by ElementsFromArrays, not treated as an error. Type
    // 2000 accepts nothing, so a geometry of that type that carries element arrays decodes as
    // FALSE for lack of any element taken.
    switch (gtype) {
    case 2000: return false;
    case 2001:
    case 2005: return type == 1;
    case 2002:
    case 2006: return type == 2 || type == 4;
    case 2003:
    case 2007:
        return type == 3 || type == 5 || type == 1003 || type == 1005 || type == 2003 || type == 2005;
    case 2004: return type != 0;
    default: return false;
    }
}

}  // namespace

// Intersects the perpendicular bisectors of p1-p2 and p2-p3. For (1,0), (0,1), (-1,0) the divisor
// is 2 and both doubled centre coordinates come out as 0, giving centre (0,0) and radius 1. When
// the points lie on a line the divisor becomes 0 and the results are infinite or NaN. The return
// value is TRUE even then, so callers must test centre and radius with isfinite.
BOOL CircleThroughPoints(const SDOPoint& p1, const SDOPoint& p2, const SDOPoint& p3, SDOPoint& centre, double& radius)
{
    const double dx12 = p1.x - p2.x, dx23 = p2.x - p3.x;
    const double dy12 = p1.y - p2.y, dy23 = p2.y - p3.y;
    const double cx2 = ((dy23 + dy12) * dy23 * dy12 + (p1.x + p2.x) * dy23 * dx12 - (p2.x + p3.x) * dy12 * dx23) /
                       (dy23 * dx12 - dy12 * dx23);
    // cx2 and cy2 hold twice the centre coordinates and are halved at the end. The y value comes
    // from one bisector by dividing by that pair's y difference, so the pair p1-p2 is used when p2
    // and p3 are practically level.
    double cy2;
    if (std::fabs(p2.y - p3.y) >= 5e-8)
        cy2 = ((p2.y + p3.y) * dy23 + ((p2.x + p3.x) - cx2) * dx23) / dy23;
    else
        cy2 = ((p1.y + p2.y) * dy12 + ((p1.x + p2.x) - cx2) * dx12) / dy12;
    centre.x = cx2 / 2;
    centre.y = cy2 / 2;
    centre.z = 0;
    radius = std::hypot(p1.x - centre.x, p1.y - centre.y);
    return TRUE;
}

// Gives the start and end angles around the centre, and direction 1 for counterclockwise or -1 for
// clockwise. The middle point decides: if its angle lies between the other two, the arc runs
// directly from start to end; if not, it crosses angle 0 and the sense is reversed. With start at
// 270 degrees, middle at 0 and end at 90, the middle is below both and end is less than start, so
// the direction is 1.
void ArcDirection(const SDOPoint& start, const SDOPoint& middle, const SDOPoint& end, const SDOPoint& centre,
                  double& startAngle, double& endAngle, int& direction)
{
    auto angle = [&](const SDOPoint& p) {
        double a = std::atan2(p.y - centre.y, p.x - centre.x);
        // atan2 returns negative angles for the lower half plane; shifting them by a full turn
        // makes the three angles comparable and matches the axis angles used by ArcExtent.
        if (a < 0) a += kTwoPi;
        return a;
    };
    startAngle = angle(start);
    endAngle = angle(end);
    const double middleAngle = angle(middle);
    const bool belowBoth = middleAngle < startAngle && middleAngle < endAngle;
    const bool aboveBoth = middleAngle > startAngle && middleAngle > endAngle;
    if (!belowBoth && !aboveBoth)
        direction = startAngle < endAngle ? 1 : -1;
    else
        direction = endAngle <= startAngle ? 1 : -1;
}

// Expects angles and direction as ArcDirection delivers them. The ends belong to the arc, also
// when the two values differ by exactly one full turn.
BOOL AngleOnArc(double angle, double startAngle, double endAngle, int direction)
{
    if (angle == startAngle || angle == endAngle || angle == startAngle + kTwoPi || angle == startAngle - kTwoPi ||
        angle == endAngle + kTwoPi || angle == endAngle - kTwoPi)
        return TRUE;
    // An even h means the arc covers the angles between low and high, an odd h that it covers
    // those outside, across angle 0. From 270 to 90 degrees with direction 1, h is 1: angle 0 lies
    // outside the interval and gives TRUE, while 180 lies inside it and gives FALSE.
    const int h = (direction > 0 ? 1 : 0) + (startAngle < endAngle ? 1 : 0);
    const double low = std::fmin(startAngle, endAngle), high = std::fmax(startAngle, endAngle);
    const bool between = angle > low && angle < high;
    return between ? (h + 1) % 2 : h % 2;
}

// Without a dimension array, 2003 gives 2 by integer division. A gtype below 1000, such as the
// short form 1, has no such digit and falls back to 2, so the result is positive and can be used
// as a divisor.
int ObjectCursor::Dimensions(int gtype) const
{
    if (m_dimensions && m_dimensions->GetSize() > 0) return m_dimensions->GetSize();
    const int digit = gtype / 1000;
    return digit > 0 ? digit : 2;
}

// Lends the caller's dimension array to the decoding steps through m_dimensions and puts the
// previous one back afterwards, on failure too. A null object is not an error: it yields TRUE and
// an empty geometry with gtype 0.
BOOL ObjectCursor::ReadGeometry(void* object, SDOGeometryIndicator* indicator, CArray<CSDODimElement>* dimensions,
                                CSDOGeometry* geometry)
{
    CArray<CSDODimElement>* saved = m_dimensions;
    m_dimensions = dimensions;
    SDOGeometryArrays arrays;
    SDOGeometryIndicator working;
    BOOL ok = GeometryFromObject(object, indicator, arrays, working) && ElementsFromArrays(arrays, working, geometry);
    m_dimensions = saved;
    return ok;
}

// Copies the object's numbers into plain arrays so that the later steps need no client library.
// The outputs are cleared first, so a null geometry leaves gtype 0, which ElementsFromArrays takes
// as empty. The working indicator tells that step whether to read the point or the arrays.
BOOL ObjectCursor::GeometryFromObject(void* object, SDOGeometryIndicator* indicator, SDOGeometryArrays& arrays,
                                      SDOGeometryIndicator& working)
{
    arrays.gtype = 0;
    arrays.srid = 0;
    arrays.pointX = arrays.pointY = arrays.pointZ = 0;
    arrays.elemInfo.RemoveAll();
    arrays.ordinates.RemoveAll();
    working = SDOGeometryIndicator{};
    if (!object || !indicator || indicator->atomic == OCI_IND_NULL) return TRUE;
    if (!m_connection || !m_connection->Api()) return FALSE;
    const OciApi& oci = *m_connection->Api();
    OCIEnv* env = m_connection->Environment();
    OCIError* error = m_connection->ErrorHandle();
    const OciSdoGeometry* g = static_cast<const OciSdoGeometry*>(object);

    if (indicator->gtype != 0) return FALSE;
    int value = 0;
    oci.OCINumberToInt(error, &g->sdo_gtype, sizeof value, OCI_NUMBER_SIGNED, &value);
    arrays.gtype = value;
    // The variable still holds the gtype; clearing it makes a NULL srid read as 0.
    // ArraysFromGeometry does the reverse and marks an srid of 0 as NULL.
    value = 0;
    if (indicator->srid == 0) oci.OCINumberToInt(error, &g->sdo_srid, sizeof value, OCI_NUMBER_SIGNED, &value);
    arrays.srid = value;
    working = *indicator;
    if (arrays.gtype == 0) return TRUE;

    // One missing collection is enough to select the point form. It is accepted only for 2001 and
    // 2004, and x and y must both be present, while a NULL z is read as 0.
    if (indicator->elemInfo == OCI_IND_NULL || indicator->ordinates == OCI_IND_NULL) {
        if (arrays.gtype != 2001 && arrays.gtype != 2004) return FALSE;
        if (indicator->pointAtomic == OCI_IND_NULL || indicator->pointX == OCI_IND_NULL ||
            indicator->pointY == OCI_IND_NULL)
            return FALSE;
        oci.OCINumberToReal(error, &g->sdo_point.x, sizeof(double), &arrays.pointX);
        oci.OCINumberToReal(error, &g->sdo_point.y, sizeof(double), &arrays.pointY);
        if (indicator->pointZ == 0)
            oci.OCINumberToReal(error, &g->sdo_point.z, sizeof(double), &arrays.pointZ);
        else
            arrays.pointZ = 0;
        working.elemInfo = OCI_IND_NULL;
        working.ordinates = OCI_IND_NULL;
        return TRUE;
    }

    sb4 n = 0;
    if (g->sdo_elem_info) oci.OCICollSize(env, error, g->sdo_elem_info, &n);
    for (sb4 i = 0; i < n; ++i) {
        boolean exists = 0;
        void* item = nullptr;
        void* itemIndicator = nullptr;
        oci.OCICollGetElem(env, error, g->sdo_elem_info, i, &exists, &item, &itemIndicator);
        // A NULL entry fails the whole geometry here, because each entry is an offset, a type or
        // an interpretation, and none of them can be substituted.
        if (!item || (itemIndicator && *static_cast<OCIInd*>(itemIndicator) == OCI_IND_NULL)) return FALSE;
        int number = 0;
        oci.OCINumberToInt(error, static_cast<const OCINumber*>(item), sizeof number, OCI_NUMBER_SIGNED, &number);
        arrays.elemInfo.Add(number);
    }
    n = 0;
    if (g->sdo_ordinates) oci.OCICollSize(env, error, g->sdo_ordinates, &n);
    arrays.ordinates.SetSize(n < 0 ? 0 : n);
    for (sb4 i = 0; i < n; ++i) {
        boolean exists = 0;
        void* item = nullptr;
        void* itemIndicator = nullptr;
        oci.OCICollGetElem(env, error, g->sdo_ordinates, i, &exists, &item, &itemIndicator);
        // A NULL ordinate, in contrast, is kept as 0.0. Its slot must remain, since the element
        // offsets count positions in this array.
        double ordinate = 0.0;
        if (item && !(itemIndicator && *static_cast<OCIInd*>(itemIndicator) == OCI_IND_NULL))
            oci.OCINumberToReal(error, static_cast<const OCINumber*>(item), sizeof ordinate, &ordinate);
        arrays.ordinates[i] = ordinate;
    }
    return TRUE;
}

// Walks the triplets of offset, type and interpretation, turning each accepted one into an element
// and merging its box into the geometry's. The dimension array must already be set if it is to be
// used. After a FALSE the geometry may still hold the elements decoded before the failure.
BOOL ObjectCursor::ElementsFromArrays(const SDOGeometryArrays& arrays, const SDOGeometryIndicator& working,
                                      CSDOGeometry* geometry)
{
    if (!geometry) return FALSE;
    geometry->m_elements.RemoveAll();
    geometry->m_extent = SDOExtent{};
    geometry->m_gtype = arrays.gtype;
    geometry->m_srid = arrays.srid;
    if (arrays.gtype == 0) return TRUE;

    if (working.elemInfo == OCI_IND_NULL || working.ordinates == OCI_IND_NULL) {
        if (arrays.gtype != 2001 && arrays.gtype != 2004) return FALSE;
        // The point form becomes an ordinary point element, so users of the geometry see one
        // representation. Here z depends on the dimension array alone: without one of at least
        // three entries it is 0.
        CSDOElement element;
        element.m_elementType = 1;
        element.m_interpretation = 1;
        SDOPoint p{arrays.pointX, arrays.pointY, 0};
        if (m_dimensions && m_dimensions->GetSize() >= 3) p.z = arrays.pointZ;
        element.m_points.Add(p);
        StartExtent(element.m_extent, p);
        geometry->m_extent = element.m_extent;
        geometry->m_elements.Add(element);
        return TRUE;
    }

    const int count = arrays.elemInfo.GetSize();
    if (count == 0 || count % 3 != 0) return FALSE;
    if (arrays.gtype < 2000 || arrays.gtype > 2007) return FALSE;
    const int triplets = count / 3;
    bool taken = false;
    for (int i = 0; i < triplets;) {
        const int offset = arrays.elemInfo[3 * i];
        const int type = arrays.elemInfo[3 * i + 1];
        const int interpretation = arrays.elemInfo[3 * i + 2];
        // A sub-element count that does not fit the triplets is malformed.
        const int64_t subElements = IsCompoundElementType(type) ? interpretation : 0;
        if (subElements < 0 || subElements >= triplets - i) {
            // A bad count is fatal only in an element that would be decoded. In a skipped type it
            // does no harm, because next is capped at the number of triplets and the sum is formed
            // in 64 bits.
            if (IsCompoundElementType(type) && AcceptedElement(arrays.gtype, type)) return FALSE;
        }
        const int next = static_cast<int>(std::min<int64_t>(i + subElements + 1, triplets));
        // A point element of interpretation 0 is the orientation of the
        // oriented point before it: no position of its own, passed over.
        const bool orientation = type == 1 && interpretation == 0;
        if (AcceptedElement(arrays.gtype, type) && !orientation) {
            CSDOElement element;
            element.m_elementType = type;
            element.m_interpretation = interpretation;
            if (!ElementPoints(arrays, triplets, offset, i, i + static_cast<int>(subElements) + 1, element))
                return FALSE;
            if (IsCompoundElementType(type) &&
                !CompoundSegments(arrays, offset, i, i + static_cast<int>(subElements) + 1, element))
                return FALSE;
            if (!ElementExtent(element)) return FALSE;
            // The first element replaces the cleared extent instead of growing it, so that the
            // cleared corners do not enter the result.
            if (!taken)
                geometry->m_extent = element.m_extent;
            else
                GrowExtent(geometry->m_extent, element.m_extent);
            geometry->m_elements.Add(element);
            taken = true;
        }
        // A negative count in a skipped compound element can put next at or before i; stepping by
        // at least one triplet guarantees that the loop ends.
        i = next > i ? next : i + 1;
    }
    return taken ? TRUE : FALSE;
}

// Finds the element's slice of the ordinates: from its 1-based offset up to the offset of triplet
// end, or to the end of the array for the last element. With two dimensions, offset 1 and a
// following offset of 7, the slice is 0 to 6 and gives three points. The 64-bit arithmetic keeps
// products of untested counts from overflowing.
BOOL ObjectCursor::ElementPoints(const SDOGeometryArrays& arrays, int triplets, int offset, int index, int end,
                                 CSDOElement& element)
{
    const int64_t d = Dimensions(arrays.gtype);
    const int64_t ordinates = arrays.ordinates.GetSize();
    const int64_t start = static_cast<int64_t>(offset) - 1;
    if (d <= 0 || start < 0 || start > ordinates) return FALSE;
    (void)index;
    int64_t limit = ordinates;
    if (end < triplets) {
        if (end < 0) return FALSE;
        limit = static_cast<int64_t>(arrays.elemInfo[3 * end]) - 1;
    }
    int64_t stop = limit;
    // For a point element the interpretation is the number of points, so it fixes the end of the
    // slice: 3 points in two dimensions take 6 ordinates. It must not run into the next element,
    // and a negative count is caught by the test of stop against start.
    if (element.m_elementType == 1) {
        stop = start + static_cast<int64_t>(element.m_interpretation) * d;
        if (stop > ordinates || (end < triplets && stop > limit)) return FALSE;
    }
    if (stop < start || stop > ordinates) return FALSE;
    // Ordinates left over after the last whole point are dropped: 7 of them in two dimensions give
    // three points. Zero points pass this step and are refused by ElementExtent or
    // CompoundSegments.
    const int64_t n = (stop - start) / d;
    element.m_points.RemoveAll();
    element.m_points.SetSize(static_cast<int>(n));
    for (int64_t k = 0; k < n; ++k) {
        SDOPoint p;
        // Ordinates past the third are not kept, but k * d still steps over them, so that the next
        // point starts at the right place.
        for (int64_t j = 0; j < d && j < 3; ++j) {
            const int64_t at = start + k * d + j;
            if (at < 0 || at >= ordinates) return FALSE;
            const double v = arrays.ordinates[static_cast<int>(at)];
            if (j == 0) p.x = v;
            else if (j == 1) p.y = v;
            else p.z = v;
        }
        element.m_points[static_cast<int>(k)] = p;
    }

    const bool ring = element.m_elementType == 1003 || element.m_elementType == 2003;
    // Expands a rectangle from two opposite corners into a closed ring of straight lines. Corners
    // (0,0) and (4,2) become (0,0), (0,2), (4,2), (4,0), (0,0). Changing the interpretation to 1
    // lets the extent and encoding steps treat it like any other ring.
    if (ring && element.m_interpretation == 3) {
        if (element.m_points.GetSize() != 2) return FALSE;
        // The corners are copied by value because the array is emptied before they are added
        // again.
        const SDOPoint p0 = element.m_points[0], p1 = element.m_points[1];
        element.m_points.RemoveAll();
        element.m_points.Add(p0);
        element.m_points.Add(SDOPoint{p0.x, p1.y, 0});
        element.m_points.Add(p1);
        element.m_points.Add(SDOPoint{p1.x, p0.y, 0});
        element.m_points.Add(p0);
        element.m_interpretation = 1;
    } else if (ring && element.m_interpretation == 4) {
        if (element.m_points.GetSize() != 3) return FALSE;
        SDOPoint c;
        double r = 0;
        CircleThroughPoints(element.m_points[0], element.m_points[1], element.m_points[2], c, r);
        // Three points on a line give no circle: malformed like any other
        // element that cannot be drawn.
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(r)) return FALSE;
        // The circle is rewritten as two half-circle arcs sharing the top point: bottom, left,
        // top, then top, right, bottom. Interpretation 2 marks the five points as arcs, which
        // ElementExtent reads as the triples starting at 0 and 2.
        element.m_points.RemoveAll();
        element.m_points.Add(SDOPoint{c.x, c.y - r, 0});
        element.m_points.Add(SDOPoint{c.x - r, c.y, 0});
        element.m_points.Add(SDOPoint{c.x, c.y + r, 0});
        element.m_points.Add(SDOPoint{c.x + r, c.y, 0});
        element.m_points.Add(SDOPoint{c.x, c.y - r, 0});
        element.m_interpretation = 2;
    }
    return TRUE;
}

// Gives each point the kind of the segment that starts there: 1 for a straight one, 2 for an arc,
// and 0 for an arc's middle point and for the last point. ElementPoints must have filled the
// points first. Five 2D points with sub-elements (1,2,1) and (5,2,2) give the kinds 1, 1, 2, 0, 0.
BOOL ObjectCursor::CompoundSegments(const SDOGeometryArrays& arrays, int offset, int header, int end,
                                    CSDOElement& element)
{
    element.m_segmentKinds.RemoveAll();
    const int64_t d = Dimensions(arrays.gtype);
    const int triplets = arrays.elemInfo.GetSize() / 3;
    const int64_t n = element.m_points.GetSize();
    const int first = header + 1;
    if (d <= 0 || first >= end || first >= triplets || end > triplets || n == 0) return FALSE;
    if (arrays.elemInfo[3 * first + 1] != 2) return FALSE;
    // The first sub-element has to begin at the element's own first vertex, otherwise the leading
    // points would belong to no segment.
    if ((static_cast<int64_t>(arrays.elemInfo[3 * first]) - offset) / d != 0) return FALSE;
    int kind = arrays.elemInfo[3 * first + 2];
    int64_t current = 0;
    // Extends the kinds up to the given vertex. An arc advances by two, so it can overshoot: going
    // from vertex 2 to 3 as an arc adds two kinds and makes 4. The size checks after each call
    // turn that into a failure.
    auto run = [&](int64_t until) {
        while (current < until) {
            if (kind == 2) {
                element.m_segmentKinds.Add(2);
                element.m_segmentKinds.Add(0);
                current += 2;
            } else {
                element.m_segmentKinds.Add(1);
                current += 1;
            }
        }
    };
    for (int j = first + 1; j < end; ++j) {
        if (arrays.elemInfo[3 * j + 1] != 2) return FALSE;
        const int64_t v = (static_cast<int64_t>(arrays.elemInfo[3 * j]) - offset) / d;
        // Sub-elements follow one another inside the element; an arc run must
        // end on a vertex.
        if (v < current || v > n - 1) return FALSE;
        // The previous run ends at the vertex where this sub-element starts; the shared vertex
        // gets its kind from the new run.
        run(v);
        if (element.m_segmentKinds.GetSize() != v) return FALSE;
        kind = arrays.elemInfo[3 * j + 2];
    }
    run(n - 1);
    if (element.m_segmentKinds.GetSize() != n - 1) return FALSE;
    // The last point starts no segment. Its 0 brings the list to one kind per point, which
    // ElementExtent and ArraysFromGeometry both require.
    element.m_segmentKinds.Add(0);
    return TRUE;
}

// Walks the segments, adding the start point of each straight one and the full box of each arc.
// Compound elements need their segment kinds first, so CompoundSegments has to run before this.
BOOL ObjectCursor::ElementExtent(CSDOElement& element)
{
    const int n = element.m_points.GetSize();
    // An element without points has no extent to give.
    if (n == 0) return FALSE;
    const bool compound = IsCompoundElementType(element.m_elementType);
    if (compound && element.m_segmentKinds.GetSize() != n) return FALSE;
    bool started = false;
    auto include = [&](const SDOPoint& p) {
        if (!started) StartExtent(element.m_extent, p);
        else GrowExtent(element.m_extent, p);
        started = true;
    };
    for (int k = 0; k <= n - 2;) {
        int segment;  // 0 point, 1 straight, 2 arc
        if (element.m_elementType == 1)
            segment = 0;
        else if (compound) {
            const int kind = element.m_segmentKinds[k];
            // Arcs advance by two points, so the 0 of an arc's middle is jumped over. Meeting a 0
            // here means the kinds do not line up with the points.
            if (kind != 1 && kind != 2) return FALSE;
            segment = kind;
        } else {
            if (element.m_interpretation != 1 && element.m_interpretation != 2) return FALSE;
            segment = element.m_interpretation;
        }
        // An arc needs three points; a trailing pair of an arc element with
        // an even number of points counts as a straight segment.
        if (segment == 2 && k + 2 <= n - 1) {
            SDOExtent arc;
            ArcExtent(element.m_points[k], element.m_points[k + 1], element.m_points[k + 2], arc);
            if (!started) {
                element.m_extent = arc;
                started = true;
            } else
                GrowExtent(element.m_extent, arc);
            k += 2;
        } else {
            include(element.m_points[k]);
            k += 1;
        }
    }
    // The loop adds only the start of a straight segment, so the final point is added here. For a
    // single point the loop does not run at all and this is its whole extent.
    include(element.m_points[n - 1]);
    return TRUE;
}

// Starts with the box of the three points, then adds each of the circle's four axis extremes that
// lies on the arc. For (1,0), (0.6,0.8), (-1,0) the centre is (0,0) and the radius 1; the top
// (0,1) is on the arc and raises the largest y from 0.8 to 1, while the bottom is not and stays
// out.
void ObjectCursor::ArcExtent(const SDOPoint& start, const SDOPoint& middle, const SDOPoint& end, SDOExtent& extent)
{
    StartExtent(extent, start);
    GrowExtent(extent, middle);
    GrowExtent(extent, end);
    SDOPoint c;
    double r = 0;
    CircleThroughPoints(start, middle, end, c, r);
    // Three points on a line have no circle: their box is the extent, so a
    // degenerate arc never ends a search loop.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(r)) return;
    double startAngle = 0, endAngle = 0;
    int direction = 1;
    ArcDirection(start, middle, end, c, startAngle, endAngle, direction);
    if (AngleOnArc(0, startAngle, endAngle, direction)) GrowExtent(extent, SDOPoint{c.x + r, c.y, 0});
    if (AngleOnArc(kHalfPi, startAngle, endAngle, direction)) GrowExtent(extent, SDOPoint{c.x, c.y + r, 0});
    if (AngleOnArc(kPi, startAngle, endAngle, direction)) GrowExtent(extent, SDOPoint{c.x - r, c.y, 0});
    if (AngleOnArc(kThreeHalfPi, startAngle, endAngle, direction)) GrowExtent(extent, SDOPoint{c.x, c.y - r, 0});
}

// Lays the geometry out either as a single point or as element triplets with ordinates, and sets
// the null indicators to match, since ObjectFromArrays chooses what to write by them. Elements
// expanded while decoding, such as rectangles and circles, are written in their expanded form.
BOOL ObjectCursor::ArraysFromGeometry(const CSDOGeometry& geometry, BOOL pointForm, SDOGeometryArrays& arrays,
                                      SDOGeometryIndicator& indicator)
{
    arrays = SDOGeometryArrays{};
    indicator = SDOGeometryIndicator{};
    const int d = Dimensions(geometry.m_gtype);
    if (pointForm) {
        // A single point: the point gtype, given as 2001 or as its short form 1.
        if (geometry.m_elements.GetSize() != 1 || (geometry.m_gtype != 1 && geometry.m_gtype != 2001)) return FALSE;
        if (geometry.m_elements[0].m_points.GetSize() < 1) return FALSE;
    }
    arrays.gtype = pointForm ? 2001 : geometry.m_gtype;
    arrays.srid = geometry.m_srid;
    indicator.atomic = 0;
    indicator.gtype = 0;
    indicator.srid = geometry.m_srid ? 0 : -1;
    if (pointForm) {
        const SDOPoint& p = geometry.m_elements[0].m_points[0];
        indicator.pointAtomic = 0;
        indicator.pointX = indicator.pointY = 0;
        arrays.pointX = p.x;
        arrays.pointY = p.y;
        // In two dimensions z is marked NULL, so that the stored point does not claim a height of
        // 0.
        if (d >= 3) {
            arrays.pointZ = p.z;
            indicator.pointZ = 0;
        } else {
            arrays.pointZ = 0;
            indicator.pointZ = -1;
        }
        indicator.elemInfo = indicator.ordinates = -1;
        return TRUE;
    }
    indicator.pointAtomic = -1;
    indicator.elemInfo = indicator.ordinates = 0;
    // The 1-based offset of the current element's first ordinate. A first element of five 2D
    // points takes 10 ordinates, so the second starts at 11.
    int o = 1;
    for (int e = 0; e < geometry.m_elements.GetSize(); ++e) {
        const CSDOElement& element = geometry.m_elements[e];
        const int n = element.m_points.GetSize();
        if (element.m_segmentKinds.GetSize() == 0) {
            arrays.elemInfo.Add(o);
            arrays.elemInfo.Add(element.m_elementType);
            arrays.elemInfo.Add(element.m_interpretation);
        } else {
            if (element.m_segmentKinds.GetSize() != n) return FALSE;
            // Runs: maximal sequences of points whose kinds have the same
            // parity (1 straight; 2 and 0 an arc), the last point excluded.
            CArray<int> runStarts, runKinds;
            // Reverses CompoundSegments. Kinds 1, 1, 2, 0, 0 give runs at points 0 and 2; with o =
            // 1 and d = 2 that writes a header with count 2, then (1,2,1) and (5,2,2). Consecutive
            // arcs share even parity and merge into one run.
            for (int k = 0; k < n - 1; ++k) {
                const int kind = element.m_segmentKinds[k];
                const int parity = kind % 2;
                if (runKinds.GetSize() == 0 || runKinds[runKinds.GetUpperBound()] % 2 != parity) {
                    runStarts.Add(k);
                    runKinds.Add(kind);
                }
            }
            arrays.elemInfo.Add(o);
            arrays.elemInfo.Add(element.m_elementType);
            arrays.elemInfo.Add(runStarts.GetSize());
            for (int r = 0; r < runStarts.GetSize(); ++r) {
                arrays.elemInfo.Add(o + runStarts[r] * d);
                arrays.elemInfo.Add(2);
                arrays.elemInfo.Add(runKinds[r]);
            }
        }
        for (int k = 0; k < n; ++k) {
            const SDOPoint& p = element.m_points[k];
            // Exactly d ordinates are written per point, with 0.0 past the third, because the
            // offsets above are computed from n * d.
            for (int j = 0; j < d; ++j) arrays.ordinates.Add(j == 0 ? p.x : j == 1 ? p.y : j == 2 ? p.z : 0.0);
        }
        o += n * d;
    }
    return TRUE;
}

// Both outputs are nulled first and set only on success, when the new instance passes to the
// caller. Null arrays ask for no object and count as success.
BOOL ObjectCursor::ObjectFromArrays(const SDOGeometryArrays* arrays, const SDOGeometryIndicator& indicator,
                                    void** object, SDOGeometryIndicator** objectIndicator)
{
    if (object) *object = nullptr;
    if (objectIndicator) *objectIndicator = nullptr;
    if (!arrays) return TRUE;
    if (!object || !objectIndicator || !m_connection || !m_connection->Api()) return FALSE;
    const OciApi& oci = *m_connection->Api();
    OCIEnv* env = m_connection->Environment();
    OCIError* error = m_connection->ErrorHandle();
    // The type is looked up on the first call and kept for later ones. A failed lookup arrives as
    // a thrown CException, which has to be deleted here, and becomes FALSE like the other
    // failures.
    OCIType* type = m_pinnedType;
    if (!type) {
        try {
            type = PinType("mdsys.sdo_geometry");
        } catch (CException* e) {
            e->Delete();
            return FALSE;
        }
        m_pinnedType = type;
    }
    void* instance = nullptr;
    if (oci.OCIObjectNew(env, error, m_connection->ServiceContext(), OCI_TYPECODE_OBJECT, type, nullptr,
                         OCI_DURATION_DEFAULT, 1, &instance) != OCI_SUCCESS || !instance)
        return FALSE;
    void* nulls = nullptr;
    if (oci.OCIObjectGetInd(env, error, instance, &nulls) != OCI_SUCCESS || !nulls) {
        // The instance has not been handed out yet, so it must be freed here or it would leak.
        oci.OCIObjectFree(env, error, instance, OCI_OBJECTFREE_FORCE);
        return FALSE;
    }
    OciSdoGeometry* g = static_cast<OciSdoGeometry*>(instance);
    // The indicator structure belongs to the instance. It is handed to the caller below as an
    // SDOGeometryIndicator, so the two structures must keep the same layout.
    OciSdoGeometryInd* ind = static_cast<OciSdoGeometryInd*>(nulls);
    ind->atomic = indicator.atomic;
    ind->sdo_gtype = indicator.gtype;
    ind->sdo_srid = indicator.srid;
    ind->sdo_point.atomic = indicator.pointAtomic;
    ind->sdo_point.x = indicator.pointX;
    ind->sdo_point.y = indicator.pointY;
    ind->sdo_point.z = indicator.pointZ;
    ind->sdo_elem_info = indicator.elemInfo;
    ind->sdo_ordinates = indicator.ordinates;
    oci.OCINumberFromInt(error, &arrays->gtype, sizeof(int), OCI_NUMBER_SIGNED, &g->sdo_gtype);
    oci.OCINumberFromInt(error, &arrays->srid, sizeof(int), OCI_NUMBER_SIGNED, &g->sdo_srid);
    if (indicator.elemInfo == OCI_IND_NULL || indicator.ordinates == OCI_IND_NULL) {
        oci.OCINumberFromReal(error, &arrays->pointX, sizeof(double), &g->sdo_point.x);
        oci.OCINumberFromReal(error, &arrays->pointY, sizeof(double), &g->sdo_point.y);
        if (indicator.pointZ == 0) oci.OCINumberFromReal(error, &arrays->pointZ, sizeof(double), &g->sdo_point.z);
    } else {
        // One indicator serves all entries, since the arrays hold plain numbers without NULLs.
        // Appending in array order matters: the triplets and the offsets into the ordinates depend
        // on position.
        const OCIInd present = OCI_IND_NOTNULL;
        for (int i = 0; i < arrays->elemInfo.GetSize(); ++i) {
            OCINumber number;
            const int value = arrays->elemInfo[i];
            oci.OCINumberFromInt(error, &value, sizeof value, OCI_NUMBER_SIGNED, &number);
            oci.OCICollAppend(env, error, &number, &present, g->sdo_elem_info);
        }
        for (int i = 0; i < arrays->ordinates.GetSize(); ++i) {
            OCINumber number;
            const double value = arrays->ordinates[i];
            oci.OCINumberFromReal(error, &value, sizeof value, &number);
            oci.OCICollAppend(env, error, &number, &present, g->sdo_ordinates);
        }
    }
    *object = instance;
    *objectIndicator = reinterpret_cast<SDOGeometryIndicator*>(ind);
    return TRUE;
}

// The counterpart of ReadGeometry, with the same temporary loan of the dimension array. If
// ArraysFromGeometry refuses the geometry, ObjectFromArrays is not called and the caller's two
// output pointers keep their previous values.
BOOL ObjectCursor::WriteGeometry(CSDOGeometry& geometry, BOOL pointForm, CArray<CSDODimElement>* dimensions,
                                 void** object, SDOGeometryIndicator** indicator)
{
    CArray<CSDODimElement>* saved = m_dimensions;
    m_dimensions = dimensions;
    SDOGeometryArrays arrays;
    SDOGeometryIndicator nulls;
    BOOL ok = ArraysFromGeometry(geometry, pointForm, arrays, nulls) && ObjectFromArrays(&arrays, nulls, object, indicator);
    m_dimensions = saved;
    return ok;
}
