// Helpers of the terrain kernels that tests reach directly.
#pragma once

#include <cstdint>

namespace qzimage {

// The aspect class of a direction of steepest descent in degrees, measured
// from +row toward +column: 0 around +row, 2 around +column, ..., in 45 degree
// sectors whose lower edge (22.5 + 45 n) belongs to the higher sector; 8 for a
// value that is not a number.
uint8_t AspectClassOfDegrees(double a);

}  // namespace qzimage
