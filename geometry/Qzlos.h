// Line-of-sight visibility over an elevation grid.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Heights row by row: row 0 is the northern edge (y = ymax), column 0 the
// western edge (x = xmin). Caller-owned, read only.
typedef struct ElevationGrid {
    int32_t* heights;
    int32_t rows;
    int32_t columns;
    double xmin;
    double ymin;
    double xmax;
    double ymax;
    double cellSize;
} ElevationGrid;

// Caller-owned result with the rows and columns of the elevation grid:
// 255 for a visible cell, 0 otherwise.
typedef struct VisibilityGrid {
    uint8_t* values;
    int32_t rows;
    int32_t columns;
} VisibilityGrid;

typedef void (*QzlosProgress)(int percent);

// Marks the cells seen from (x, y), `height` above the ground, up to
// `maxDistance`. Returns 1 when the map was made. Returns 0, with the output
// and the progress callback untouched, when the observer lies outside the
// extent (the edges count as inside), when a grid is empty or its cell size
// is not positive, when the two grids differ in size, or when an argument is
// not a number.
__attribute__((visibility("default"))) int Qzlos_Visibility(double x, double y, double height,
                                                            double maxDistance, const ElevationGrid* grid,
                                                            VisibilityGrid* output, QzlosProgress progress);

#ifdef __cplusplus
}
#endif
