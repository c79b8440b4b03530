// The sector sweep behind Qzlos_Visibility, with interchangeable ways of
// finding the cells that a nearer cell may hide.
#pragma once

#include "Qzlos.h"

namespace qzlos {

enum class SweepMode {
    // Every cell still listed before the current one is tested: the plain
    // form of the sweep, quadratic in the cells of a sector.
    List,
    // Only the listed cells whose azimuth falls inside the current cell's
    // side-cell window and whose elevation angle is below it are tested; the
    // others cannot pass the test, so the hidden cells are the same.
    AzimuthIndex,
    // The cells are judged from the nearest outwards against a per-azimuth
    // record of the nearer cells that may still hide something: close to
    // linear in the cells of a sector, with the same hidden cells.
    Horizon,
};

// The sixteen sectors are swept on up to `threads` worker threads (0: as
// many as the machine has, none for small grids; 1: all on the calling
// thread). The map and the progress calls, always made on the calling
// thread in the same order, do not depend on it.
int Visibility(double x, double y, double height, double maxDistance, const ElevationGrid* grid,
               VisibilityGrid* output, QzlosProgress progress, SweepMode mode, unsigned threads = 0);

}  // namespace qzlos
