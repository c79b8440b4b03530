// Polyline thinning by the Douglas-Peucker rule, shared by every library that
// thins geometry. The curve library re-exports it under the same name as a
// plain C function; code inside the project calls this one.
#pragma once

namespace vortana {

// Thins the n points (x[i], y[i]) in place and returns how many are kept. The
// first and last points always stay; an intermediate point stays when it lies
// strictly farther than |tolerance| from the chord that would replace it.
// Kept points are moved to the front of x and y in their original order; the
// entries after them are left as they were. n below 2 returns n untouched.
//
// A chord whose ends coincide (a ring closing on its start) keeps none of its
// intermediate points: callers that thin rings drop the closing point first.
int SemplificaDouglasPeucker(double* x, double* y, int n, double tolerance);

// The same rule on x and y, with heights z and measures m (either may be
// null) moved along with the points that are kept.
int SemplificaDouglasPeucker(double* x, double* y, double* z, double* m, int n, double tolerance);

}  // namespace vortana
