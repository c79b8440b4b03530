// Clipping of world geometry to a rectangular window, with the result in
// pixels of a screen whose y axis points down.
//
// Qzclip_Start sets the window for every following call of the process until
// Qzclip_End. World (x, y) maps to pixel ((x - originX) * scale,
// screenHeight - (y - originY) * scale), each truncated toward zero: one scale
// for both axes. Lines are clipped segment by segment (Liang-Barsky), rings
// edge by edge against the four sides (Sutherland-Hodgman).
//
// Results point into buffers of the library, valid until the next call.
#pragma once

#include <cstdint>

#ifndef VORTANA_POINT_DEFINED
#define VORTANA_POINT_DEFINED
// A pixel position, as screen drawing calls take it.
struct POINT {
    int32_t x;
    int32_t y;
};
#endif

// firstInt is not used; lastInt is not used.
void Qzclip_Start(double xmin, double ymin, double xmax, double ymax, int firstInt, int screenHeight,
                  double scale, double originX, double originY, int lastInt);
void Qzclip_End();

// True when the point lies in the window (bounds included); *pixel then holds it.
bool Qzclip_ClipPoint(double x, double y, POINT* pixel);

// Runs of the polyline inside the window, each of at least two points. The
// extent is the polyline's box (a quick accept or reject).
bool Qzclip_ClipPolyline(const double* x, const double* y, int count, double exmin, double eymin,
                         double exmax, double eymax, POINT** points, int** runCounts, int* runs);
bool Qzclip_ClipPolyPolyline(const double* x, const double* y, const int* partSizes, int parts,
                             double exmin, double eymin, double exmax, double eymax, POINT** points,
                             int** runCounts, int* runs);
// Rings clipped to the window; a ring left with fewer than three points is dropped.
bool Qzclip_ClipPolygon(const double* x, const double* y, const int* partSizes, int parts, double exmin,
                        double eymin, double exmax, double eymax, POINT** points, int** ringCounts,
                        int* rings);
