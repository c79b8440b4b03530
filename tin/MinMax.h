// The smaller and the larger of two doubles as std::fmin and std::fmax give
// them (a NaN loses to a number), written out so that the compiler makes
// them a compare and a select: the library calls cost more than the tests
// around them in the geometry's inner loops. Of two equal values the first
// is given (the sign of a zero may differ from the library's).
#pragma once

namespace tinmath {

inline double MinOf(double a, double b) { return b < a ? b : (a != a ? b : a); }
inline double MaxOf(double a, double b) { return a < b ? b : (a != a ? b : a); }

}  // namespace tinmath
