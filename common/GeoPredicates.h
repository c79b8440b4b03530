// Plane geometry in double precision for identifying and selecting features:
// distances, intersections, ring areas, point in polygon and polygon tests.
//
// A multi-part geometry is two coordinate arrays holding every point of every
// part one after another, an array with the number of points of each part and
// the number of parts. A ring repeats its first point at the end.
// Clockwise rings (with y upwards) have a positive RingArea: outer rings run
// clockwise, holes counter-clockwise.
#pragma once

// The same names mean slightly different things in the terrain library's
// exported predicates; these shared-library ones live in their own namespace
// so the two sets can never be bound to each other.
namespace vortana::geo {

constexpr double kGeoNoDistance = 1e300;  // "no result" distance

// Scalar helpers.
double GeoPow(double base, double exponent);
double GeoPowInt(double base, int n);
double GeoExp(double x);
double GeoLn(double x);     // 0 unless x > 1e-20
double GeoLog10(double x);  // 0 unless x > 1e-20
double GeoSqrt(double x);   // 0 for negative x
double GeoSquare(double x);
double GeoAbs(double x);
double DegToRad(double x);
double RadToDeg(double x);

// Points, lines and segments.
double PointDistance(double x1, double y1, double x2, double y2);
// Line a*x + b*y + c = 0 through two points; 0 (and zero coefficients) when
// the points coincide within 1e-20 on both axes.
int LineThroughPoints(double x1, double y1, double x2, double y2, double* a, double* b, double* c);
double LineValue(double x, double y, double a, double b, double c);
double PointSegmentDistance(double px, double py, double ax, double ay, double bx, double by);
// Quicker estimate: when AB is shorter than the longer of PA and PB, the
// distance to the nearer end; otherwise the distance to the line AB.
double PointLineDistance(double px, double py, double ax, double ay, double bx, double by);
// 1 when AB and CD meet with both line parameters inside (-eps, 1 + eps);
// parallel and collinear segments give 0.
int SegmentsIntersect(double ax, double ay, double bx, double by,
                      double cx, double cy, double dx, double dy, double eps);
// Contribution of one edge (ends relative to the test point) to the crossings
// of the half-line towards negative x: -2, -1, 0, 1, 2, or 4 when the test
// point lies on the edge.
int QuadrantCrossing(double x1, double y1, double x2, double y2);

// Rings, polylines and polygons.
double RingArea(const double* x, const double* y, int n);
double PolygonArea(const double* x, const double* y, const int* partSizes, int parts);
double PolylineLength(const double* x, const double* y, const int* partSizes, int parts);
void CalculatePartsExtent(const double* x, const double* y, const int* partSizes, int parts,
                          double* xmin, double* ymin, double* xmax, double* ymax);
// 0 inside, 1 outside, 2 on the boundary, -1 inside a ring that winds round
// the point more than once.
int PolygonContainsPoint(double px, double py, const double* x, const double* y,
                         const int* partSizes, int parts);
int PolylineNearPoint(double px, double py, const double* x, const double* y,
                      const int* partSizes, int parts, double tolerance);
double PointsMinDistance(double px, double py, const double* x, const double* y,
                         const int* partSizes, int parts);
double PolylineDistance(double px, double py, const double* x, const double* y,
                        const int* partSizes, int parts);
double PolygonDistance(double px, double py, const double* x, const double* y,
                       const int* partSizes, int parts);
int PolylineCrossesSegment(double ax, double ay, double bx, double by,
                           const double* x, const double* y, const int* partSizes, int parts,
                           double eps);
double PolylinesDistance(const double* x1, const double* y1, int count1,
                         const double* x2, const double* y2, int count2);
double MultiPolylinesDistance(const double* x1, const double* y1, const int* partSizes1, int parts1,
                              const double* x2, const double* y2, const int* partSizes2, int parts2);
// One-way test: 1 when a point of the first polygon is not outside the second
// or an edge of the first meets an edge of the second.
int PolygonTouchesPolygon(const double* x1, const double* y1, const int* partSizes1, int parts1,
                          const double* x2, const double* y2, const int* partSizes2, int parts2);

}  // namespace vortana::geo
