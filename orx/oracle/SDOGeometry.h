// A decoded Oracle Spatial geometry: elements with their own points,
// segment kinds and extent, and the records the decoding goes through.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "OrxExport.h"

struct SDOPoint {
    double x = 0;
    double y = 0;
    double z = 0;
};

struct SDOExtent {
    SDOPoint min;
    SDOPoint max;
};

// The null indicators of MDSYS.SDO_GEOMETRY in the object cache's order
// (-1 null, 0 present).
struct SDOGeometryIndicator {
    short atomic = -1;
    short gtype = -1;
    short srid = -1;
    short pointAtomic = -1;
    short pointX = -1;
    short pointY = -1;
    short pointZ = -1;
    short elemInfo = -1;
    short ordinates = -1;
};

struct SDOGeometryArrays {
    int gtype = 0;
    int srid = 0;
    double pointX = 0;
    double pointY = 0;
    double pointZ = 0;
    CArray<int> elemInfo;
    CArray<double> ordinates;
};

// One element of MDSYS.SDO_DIM_ARRAY: element 0 is X, 1 is Y, a third Z.
class QZORX_API CSDODimElement {
public:
    CString m_name;
    double m_lowerBound = 0;
    double m_upperBound = 0;
    double m_tolerance = 0;
};

class QZORX_API CSDOElement {
public:
    int m_elementType = 0;
    // Points of a point element, sub-elements of a compound one, else 1
    // (straight) or 2 (arcs).
    int m_interpretation = 0;
    SDOExtent m_extent;
    CArray<SDOPoint> m_points;
    // Compound elements only, one per point: 1 a straight segment starts
    // here, 2 an arc starts here, 0 none.
    CArray<int16_t> m_segmentKinds;
};

class QZORX_API CSDOGeometry {
public:
    int m_gtype = 0;
    int m_srid = 0;
    SDOExtent m_extent;
    CArray<CSDOElement> m_elements;
};

// Element types that carry sub-elements: compound line strings and the
// compound rings of both notations.
inline bool IsCompoundElementType(int type) { return type == 4 || type == 5 || type == 1005 || type == 2005; }

// Centre and radius of the circle through three points; the result is not
// finite when the points lie on a line.
QZORX_API BOOL CircleThroughPoints(const SDOPoint& p1, const SDOPoint& p2, const SDOPoint& p3, SDOPoint& centre,
                                   double& radius);
// Angles of start and end around the centre in [0, 2 pi), and the direction
// (+1 counter-clockwise, -1 clockwise) of the arc through the middle point.
QZORX_API void ArcDirection(const SDOPoint& start, const SDOPoint& middle, const SDOPoint& end, const SDOPoint& centre,
                            double& startAngle, double& endAngle, int& direction);
QZORX_API BOOL AngleOnArc(double angle, double startAngle, double endAngle, int direction);
