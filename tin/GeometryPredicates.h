// Plane geometry on doubles shared by the terrain classes: scalar maths,
// lines, orientation, segment crossings, point-in-triangle and
// point-in-polygon over parts, and height interpolation. A tolerance serves
// the segment tests; the building code sets it before a run. It is kept per
// thread once a thread sets it (threads that never did read the last value
// set on any thread).
#pragma once

#include "TinExport.h"

QZTIN2_API double MathPow(double base, double exponent);
QZTIN2_API double MathPowInt(double base, int n);
QZTIN2_API double MathExp(double x);
QZTIN2_API double MathLn(double x);
QZTIN2_API double MathLog10(double x);
QZTIN2_API double MathSqrt(double x);
QZTIN2_API double MathSquare(double x);
QZTIN2_API double MathAbs(double x);
QZTIN2_API double DegToRad(double x);
// degrees * 0.017453292519943295
QZTIN2_API double DegreesToRadians(double degrees);
QZTIN2_API double RadToDeg(double x);

QZTIN2_API double PointDistance(double px, double py, double qx, double qy);
QZTIN2_API double PointDistanceSquared(double px, double py, double qx, double qy);
QZTIN2_API double PointSegmentDistance(double px, double py, double ax, double ay, double bx, double by);

QZTIN2_API void SetIntersectionTolerance(double tolerance);
QZTIN2_API double GetIntersectionTolerance();

// a*x + b*y + c = 0 through two points; FALSE when the points coincide.
QZTIN2_API BOOL LineFromPoints(double x1, double y1, double x2, double y2, double* a, double* b, double* c);
QZTIN2_API double LineValue(double x, double y, double a, double b, double c);
QZTIN2_API BOOL LineIntersection(double a1, double b1, double c1, double a2, double b2, double c2, double* x, double* y);

// Positive when a, b, c turn counter-clockwise (x right, y up).
QZTIN2_API double SignedArea2(double ax, double ay, double bx, double by, double cx, double cy);
QZTIN2_API BOOL IsCounterClockwise(double ax, double ay, double bx, double by, double cx, double cy);

// 0 none, 1 one point (returned), 2 collinear overlap.
QZTIN2_API int SegmentsIntersectTol(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                                    double dy, double* x, double* y);
QZTIN2_API double InterpolateSegmentZ(double px, double py, double ax, double ay, double az, double bx, double by,
                                      double bz);
QZTIN2_API BOOL PointsCoincide(double px, double py, double qx, double qy);

// Edge ends relative to the tested point: 0, +-1, +-2, or 4 on the edge.
QZTIN2_API int EdgeCrossing(double x1, double y1, double x2, double y2);
// 0 inside, 1 outside, -1 wound more than once, 2 on the boundary.
QZTIN2_API int PointInPolygonParts(double px, double py, const double* X, const double* Y, const int* partSizes,
                                   int partCount);
QZTIN2_API BOOL PointInTriangle(double px, double py, double ax, double ay, double bx, double by, double cx,
                                double cy);
QZTIN2_API BOOL PointInTriangleStrict(double px, double py, double ax, double ay, double bx, double by, double cx,
                                      double cy);
// Inside or on an edge by the signs of the three turns alone, with no band
// beside the edges: a point a hair outside a thin triangle is not in it.
QZTIN2_API BOOL PointInTriangleExact(double px, double py, double ax, double ay, double bx, double by, double cx,
                                     double cy);
// Trapezoid sum without the closing edge: positive for clockwise rings.
QZTIN2_API double RingArea(const double* X, const double* Y, int n);
QZTIN2_API double InterpolatePlaneZ(double px, double py, double ax, double ay, double az, double bx, double by,
                                    double bz, double cx, double cy, double cz);
QZTIN2_API BOOL PerpendicularFoot(double px, double py, double ax, double ay, double bx, double by, double* x,
                                  double* y);
QZTIN2_API BOOL LineSegmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                        double y4, double* x, double* y);
QZTIN2_API BOOL SegmentIntersection(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                    double y4, double* x, double* y);
QZTIN2_API BOOL SegmentsCross(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                              double tolerance);
QZTIN2_API BOOL SegmentCrossesParts(double ax, double ay, double bx, double by, const double* X, const double* Y,
                                    const int* partSizes, int partCount, double tolerance);
