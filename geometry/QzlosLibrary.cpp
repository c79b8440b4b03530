/*
 * Exports the visibility sweep under a C name with the mode fixed to Horizon; benchmarks call
 * other modes directly.
 */
#include "BuildVariant.h"
#include "LosSweep.h"
#include "Qzlos.h"

VORTANA_DELIVERABLE(Los);

extern "C" int Qzlos_Visibility(double x, double y, double height, double maxDistance, const ElevationGrid* grid,
                                VisibilityGrid* output, QzlosProgress progress)
{
    return qzlos::Visibility(x, y, height, maxDistance, grid, output, progress, qzlos::SweepMode::Horizon);
}
