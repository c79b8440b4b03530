// Solvers behind the curve classes. Each one computes its coefficients once
// when built and then answers the position at a parameter. Keyed solvers
// refer to the caller's points and key times (they never copy them), so they
// must not outlive the curve object that built them. Points are stored as D
// consecutive doubles (x, y[, z]).
#pragma once

#include <vector>

namespace qzgeom {

// Gauss-Jordan elimination with full pivoting for one right-hand side, on an
// n x n row-major matrix. On success rhs holds the solution and the matrix
// the inverse; false when no non-zero pivot remains.
bool SolveGaussJordan(int n, double* matrix, double* rhs);

// Key times t_0 .. t_N (non-decreasing) and the segment look-up over them.
class KeyedCurve {
public:
    KeyedCurve(int segments, const double* keys) : m_n(segments), m_t(keys) {}
    // Segment index and offset from its start; times outside the keys give
    // the end points.
    void FindKey(double t, int& segment, double& offset) const;
    int Segments() const { return m_n; }

protected:
    int m_n;
    const double* m_t;
};

enum class SplineEnds { Free = 0, Clamped = 1, Closed = 2 };

// Space spline seen through the curve object that keeps it.
class SpaceCurveSolver {
public:
    virtual ~SpaceCurveSolver() = default;
    virtual void GetPosition(double t, double* out) const = 0;
};

// Natural cubic spline A_i + B_i d + C_i d^2 + D_i d^3 on each segment, in
// D dimensions. N segments join N + 1 points (N >= 1).
template <int D>
class NaturalSpline : public KeyedCurve {
public:
    NaturalSpline(SplineEnds ends, int segments, const double* keys, const double* points);
    // False when the coefficients could not be computed (a singular closed
    // system or a result that is not finite).
    bool Ok() const { return m_ok; }
    void GetPosition(double t, double* out) const;

    // Rows of the closed system for one coordinate, exposed to check their
    // assembly: (N + 1) x (N + 1) row-major, and its right side.
    static void AssembleClosed(int segments, const double* keys, const double* points, int coord,
                               std::vector<double>& matrix, std::vector<double>& rhs);

    const std::vector<double>& B() const { return m_b; }
    const std::vector<double>& C() const { return m_c; }
    const std::vector<double>& Dcoef() const { return m_d; }

private:
    SplineEnds m_ends;
    const double* m_p;
    std::vector<double> m_b, m_c, m_d;  // B, D: N entries of D values; C: N + 1
    bool m_ok = true;
};

class NaturalSpline3dSolver : public SpaceCurveSolver {
public:
    NaturalSpline3dSolver(int segments, const double* keys, const double* points)
        : m_spline(SplineEnds::Free, segments, keys, points) {}
    bool Ok() const { return m_spline.Ok(); }
    void GetPosition(double t, double* out) const override { m_spline.GetPosition(t, out); }

private:
    NaturalSpline<3> m_spline;
};

// Kochanek-Bartels spline in the plane; needs N >= 2 (three points).
class TCBSpline2d : public KeyedCurve {
public:
    TCBSpline2d(int segments, const double* keys, const double* points, const double* tension,
                const double* continuity, const double* bias);
    void GetPosition(double t, double* out) const;

private:
    std::vector<double> m_coef;  // per segment: A, B, C, D, each x and y
};

// One Bezier curve of degree d over d + 1 plane control points.
class BezierCurve2d {
public:
    BezierCurve2d(int degree, const double* points);
    void GetPosition(double t, double* out) const;

private:
    int m_degree;
    const double* m_q;
    std::vector<double> m_binomial;  // row d of the binomial table
    bool m_binomialFinite;
};

// Parametric cubic x(t), y(t), coefficients lowest power first.
class PolynomialCurve2d {
public:
    PolynomialCurve2d(const double* xcoef, const double* ycoef);
    void GetPosition(double t, double* out) const;

private:
    double m_x[4];
    double m_y[4];
};

extern template class NaturalSpline<2>;
extern template class NaturalSpline<3>;

}  // namespace qzgeom
