// The process-wide affine model fitted from control points, and its solver.
#pragma once

#include <vector>

namespace qzimage {

struct AffineModel {
    int fitted = 0;
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    // x' = a x + b y + c, y' = d x + e y + f; an unfitted model leaves the
    // point alone and answers 0.
    int Apply(double* x, double* y) const;
};

// Least squares for an m x n system (row-major, m >= n): the exact solution
// when m == n, else that of the normal equations. 1 with x filled, or 0 with
// x zeroed when the system is singular or memory runs out.
int SolveLeastSquares(const std::vector<double>& a, const std::vector<double>& b, int m, int n,
                      std::vector<double>* x);

// Fits x' = a u + b v + c, y' = d u + e v + f through the points. 0 (and the
// model unfitted, coefficients 0) with fewer than three points, points that
// are coincident or on one line, or a singular system; with fewer than three
// points the model is left as it was.
int FitAffine(const std::vector<double>& u, const std::vector<double>& v, const std::vector<double>& s,
              const std::vector<double>& t, AffineModel* model);

}  // namespace qzimage
