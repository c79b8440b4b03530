/*
 * Exports the polyline simplifier under an unmangled C name by forwarding to
 * vortana::SemplificaDouglasPeucker.
 */
#include "BuildVariant.h"
#include "DouglasPeucker.h"
#include "Qzgeom.h"

VORTANA_DELIVERABLE(Geom);

extern "C" int SemplificaDouglasPeucker(double* x, double* y, int n, double tolerance)
{
    return vortana::SemplificaDouglasPeucker(x, y, n, tolerance);
}
