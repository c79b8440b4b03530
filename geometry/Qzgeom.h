// The curve library: plane and space curves, their settings, and the polyline
// thinning of the shared library exported as a plain function.
#pragma once

#include "QzgeomCurve2d.h"
#include "QzgeomCurve2dInfo.h"
#include "QzgeomCurve3d.h"
#include "QzgeomExport.h"

extern "C" {
// Douglas-Peucker thinning in place; returns the number of points kept.
QZGEOM_API int SemplificaDouglasPeucker(double* x, double* y, int n, double tolerance);
}
