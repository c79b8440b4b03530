/*
 * Evaluates several kinds of parametric curve and holds the linear solver that one of them needs.
 * The keyed curves compute cubic coefficients per segment in their constructors; GetPosition then
 * asks FindKey for the segment and offset and evaluates one cubic per coordinate. Only the closed
 * spline goes through SolveGaussJordan, while the other end types use a tridiagonal sweep. The
 * Bezier and polynomial curves have no keys and work on the parameter directly. Points are stored
 * interleaved, so coordinate k of point i is at i * D + k.
 */
#include "CurveSolvers.h"

#include <algorithm>
#include <cmath>

namespace qzgeom {

// Solves a * x = b in place by Gauss-Jordan elimination with full pivoting. The matrix is n by n,
// row by row; on success b holds x and a holds the inverse. On false both may be partly reduced
// and must not be used. An empty system succeeds.
bool SolveGaussJordan(int n, double* a, double* b)
{
    if (n <= 0) return true;
    std::vector<int> used(n, 0), indxr(n), indxc(n);
    for (int step = 0; step < n; ++step) {
        double big = 0.0;
        int irow = -1, icol = -1;
        for (int j = 0; j < n; ++j) {
            if (used[j]) continue;
            for (int k = 0; k < n; ++k) {
                if (used[k]) continue;
                const double v = std::fabs(a[j * n + k]);
                // Takes the largest remaining entry as pivot. For rows (0, 2) and (4, 0) with b =
                // (2, 8), the first pivot is 4, the rows are swapped, and the result is x = (2,
                // 1).
                if (v > big) {
                    big = v;
                    irow = j;
                    icol = k;
                }
            }
        }
        // No nonzero pivot is left, so the matrix is singular. NaN entries never compare greater
        // and so can't become pivots.
        if (!(big > 0.0)) return false;
        used[icol] = 1;
        // Swapping rows brings the pivot onto the diagonal. b is swapped along with them, which is
        // why it ends in the order of the unknowns and needs no reordering later.
        if (irow != icol) {
            for (int l = 0; l < n; ++l) std::swap(a[irow * n + l], a[icol * n + l]);
            std::swap(b[irow], b[icol]);
        }
        indxr[step] = irow;
        indxc[step] = icol;
        const double pivinv = 1.0 / a[icol * n + icol];
        // Writing 1 before the scaling leaves 1/pivot in this cell, and the zero written in the
        // other rows works the same way: the inverse grows in the space of the eliminated columns.
        a[icol * n + icol] = 1.0;
        for (int l = 0; l < n; ++l) a[icol * n + l] *= pivinv;
        b[icol] *= pivinv;
        for (int ll = 0; ll < n; ++ll) {
            if (ll == icol) continue;
            const double dum = a[ll * n + icol];
            if (dum == 0.0) continue;
            a[ll * n + icol] = 0.0;
            for (int l = 0; l < n; ++l) a[ll * n + l] -= a[icol * n + l] * dum;
            b[ll] -= b[icol] * dum;
        }
    }
    // Undo the column interchanges so the matrix holds the inverse.
    for (int l = n - 1; l >= 0; --l) {
        if (indxr[l] == indxc[l]) continue;
        for (int k = 0; k < n; ++k) std::swap(a[k * n + indxr[l]], a[k * n + indxc[l]]);
    }
    return true;
}

// Maps t to a segment and the distance from its start, clamped to the key range. Keys must ascend
// for the binary search. With keys 0, 1, 3, t = 1 gives segment 1 and offset 0, and t = 5 gives
// segment 1 and offset 2.
void KeyedCurve::FindKey(double t, int& segment, double& offset) const
{
    // Written as a negation so that NaN also lands on the first key.
    if (!(t > m_t[0])) {
        segment = 0;
        offset = 0.0;
        return;
    }
    if (t >= m_t[m_n]) {
        segment = m_n - 1;
        offset = m_t[m_n] - m_t[m_n - 1];
        return;
    }
    // First segment i with t < t_{i+1}.
    const double* it = std::upper_bound(m_t + 1, m_t + m_n + 1, t);
    segment = static_cast<int>(it - (m_t + 1));
    offset = t - m_t[segment];
}

// Builds the dense system for the quadratic coefficients of coordinate k on a closed curve. Row 0
// states c[0] = c[N]; the inner rows make the slopes of neighbouring segments meet; the last row
// does the same across the seam.
template <int D>
void NaturalSpline<D>::AssembleClosed(int N, const double* t, const double* P, int k,
                                      std::vector<double>& m, std::vector<double>& r)
{
    const int n = N + 1;
    m.assign(static_cast<size_t>(n) * n, 0.0);
    r.assign(n, 0.0);
    auto h = [&](int i) { return t[i + 1] - t[i]; };
    auto p = [&](int i) { return P[i * D + k]; };
    m[0] = 1.0;
    m[N] = -1.0;
    for (int i = 1; i < N; ++i) {
        m[i * n + i - 1] = h(i - 1);
        m[i * n + i] = 2.0 * (h(i - 1) + h(i));
        m[i * n + i + 1] = h(i);
        r[i] = 3.0 * ((p(i + 1) - p(i)) / h(i) - (p(i) - p(i - 1)) / h(i - 1));
    }
    // Last row: later entries overwrite earlier ones in the same column.
    m[N * n + N - 1] = h(N - 1);
    m[N * n + 0] = 2.0 * (h(N - 1) + h(0));
    m[N * n + 1] = h(0);
    // The seam takes p(0) as the end of the last segment, while the constructor uses point N
    // there. The two agree only if the last point repeats the first.
    r[N] = 3.0 * ((p(1) - p(0)) / h(0) - (p(0) - p(N - 1)) / h(N - 1));
}

// Finds c for all keys first, then derives b and d per segment, so that segment i is p + b*x +
// c*x^2 + d*x^3 with x measured from key i.
template <int D>
NaturalSpline<D>::NaturalSpline(SplineEnds ends, int N, const double* t, const double* P)
    : KeyedCurve(N, t), m_ends(ends), m_p(P)
{
    m_b.assign(static_cast<size_t>(N) * D, 0.0);
    m_c.assign(static_cast<size_t>(N + 1) * D, 0.0);
    m_d.assign(static_cast<size_t>(N) * D, 0.0);
    std::vector<double> h(N);
    for (int i = 0; i < N; ++i) h[i] = t[i + 1] - t[i];

    // Needs c[i] and c[i + 1] in their final form. Natural ends with keys 0, 1, 2 and values 0, 1,
    // 0 give c[1] = -1.5, hence b[0] = 1.5 and d[0] = -0.5.
    auto finishBD = [&](int i, int k) {
        const double* p = P;
        m_b[i * D + k] = (p[(i + 1) * D + k] - p[i * D + k]) / h[i] -
                         h[i] * (m_c[(i + 1) * D + k] + 2.0 * m_c[i * D + k]) / 3.0;
        m_d[i * D + k] = (m_c[(i + 1) * D + k] - m_c[i * D + k]) / (3.0 * h[i]);
    };

    if (ends == SplineEnds::Closed) {
        std::vector<double> mat, rhs;
        for (int k = 0; k < D; ++k) {
            // Rebuilt for each coordinate although the matrix part is the same, because the solver
            // overwrites it with the inverse.
            AssembleClosed(N, t, P, k, mat, rhs);
            if (!SolveGaussJordan(N + 1, mat.data(), rhs.data())) {
                m_ok = false;
                return;
            }
            for (int i = 0; i <= N; ++i) m_c[i * D + k] = rhs[i];
        }
        for (int k = 0; k < D; ++k)
            for (int i = N - 1; i >= 0; --i) finishBD(i, k);
    } else {
        std::vector<double> alpha(N + 1), l(N + 1), mu(N + 1), z(N + 1);
        for (int k = 0; k < D; ++k) {
            auto p = [&](int i) { return P[i * D + k]; };
            for (int i = 1; i < N; ++i)
                alpha[i] = 3.0 * (h[i - 1] * p(i + 1) - (t[i + 1] - t[i - 1]) * p(i) + h[i] * p(i - 1)) /
                           (h[i - 1] * h[i]);
            if (ends == SplineEnds::Clamped) {
                // These end equations fix the end slopes to the plain point differences, not
                // divided by the key spacing. With h = 2 and a difference of 4, alpha[0] is -6 and
                // b[0] becomes 4.
                alpha[0] = 3.0 * (1.0 / h[0] - 1.0) * (p(1) - p(0));
                alpha[N] = 3.0 * (1.0 - 1.0 / h[N - 1]) * (p(N) - p(N - 1));
                l[0] = 2.0 * h[0];
                mu[0] = 0.5;
                z[0] = alpha[0] / l[0];
            } else {
                l[0] = 1.0;
                mu[0] = 0.0;
                z[0] = 0.0;
            }
            // Forward elimination of the tridiagonal system: each row uses mu and z of the row
            // before it.
            for (int i = 1; i < N; ++i) {
                l[i] = 2.0 * (t[i + 1] - t[i - 1]) - h[i - 1] * mu[i - 1];
                mu[i] = h[i] / l[i];
                z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
            }
            if (ends == SplineEnds::Clamped) {
                l[N] = h[N - 1] * (2.0 - mu[N - 1]);
                z[N] = (alpha[N] - h[N - 1] * z[N - 1]) / l[N];
                m_c[N * D + k] = z[N];
            } else {
                m_c[N * D + k] = 0.0;
            }
            // Runs downwards because c[i] depends on c[i + 1], which also lets finishBD be called
            // at once.
            for (int i = N - 1; i >= 0; --i) {
                m_c[i * D + k] = z[i] - mu[i] * m_c[(i + 1) * D + k];
                finishBD(i, k);
            }
        }
    }
    // Equal neighbouring keys make a spacing zero and the divisions infinite or NaN; this is where
    // that turns m_ok false.
    for (double v : m_b) m_ok = m_ok && std::isfinite(v);
    for (double v : m_c) m_ok = m_ok && std::isfinite(v);
    for (double v : m_d) m_ok = m_ok && std::isfinite(v);
}

template <int D>
void NaturalSpline<D>::GetPosition(double t, double* out) const
{
    int i;
    double d;
    FindKey(t, i, d);
    for (int k = 0; k < D; ++k)
        out[k] = m_p[i * D + k] + m_b[i * D + k] * d + m_c[i * D + k] * d * d + m_d[i * D + k] * d * d * d;
}

// The template bodies are in this source file, so only the dimensions instantiated here can be
// linked from elsewhere.
template class NaturalSpline<2>;
template class NaturalSpline<3>;

// Turns each segment into a cubic in u from 0 to 1, with four coefficients for x followed by four
// for y. T, K and S at a key weight the chords before and after it to form the tangents.
TCBSpline2d::TCBSpline2d(int N, const double* t, const double* P, const double* T, const double* K,
                         const double* S)
    : KeyedCurve(N, t), m_coef(static_cast<size_t>(N) * 8, 0.0)
{
    for (int i = 0; i < N; ++i) {
        int i0 = i - 1, i1 = i, i2 = i + 1, i3 = i + 2;
        // At the ends the missing neighbour is replaced by the end key itself, so its chord is
        // zero and the factor a or b becomes 2.
        if (i == 0) i0 = 0, i1 = 0, i2 = 1, i3 = 2;
        if (i == N - 1) i0 = N - 2, i1 = N - 1, i2 = N, i3 = N;
        const double h = t[i2] - t[i1];
        // Scales the tangent for uneven key spacing. Even spacing gives 1, and with T, K and S
        // zero the tangent is then half the difference of the two neighbouring points.
        const double a = 2.0 * h / (t[i2] - t[i0]);
        const double b = 2.0 * h / (t[i3] - t[i1]);
        const double wPrev = 0.5 * a * (1 - T[i1]) * (1 + K[i1]) * (1 + S[i1]);
        const double wNext = 0.5 * a * (1 - T[i1]) * (1 - K[i1]) * (1 - S[i1]);
        const double vPrev = 0.5 * b * (1 - T[i2]) * (1 - K[i2]) * (1 + S[i2]);
        const double vNext = 0.5 * b * (1 - T[i2]) * (1 + K[i2]) * (1 - S[i2]);
        for (int k = 0; k < 2; ++k) {
            const double delta = P[i2 * 2 + k] - P[i1 * 2 + k];
            const double rOut = wNext * delta + wPrev * (P[i1 * 2 + k] - P[i0 * 2 + k]);
            const double rIn = vPrev * delta + vNext * (P[i3 * 2 + k] - P[i2 * 2 + k]);
            double* c = &m_coef[i * 8 + k * 4];
            c[0] = P[i1 * 2 + k];
            c[1] = rOut;
            // Hermite form: the coefficients add up to the next point at u = 1, with slope rOut at
            // the start and rIn at the end.
            c[2] = 3.0 * delta - 2.0 * rOut - rIn;
            c[3] = -2.0 * delta + rOut + rIn;
        }
    }
}

void TCBSpline2d::GetPosition(double t, double* out) const
{
    int i;
    double d;
    FindKey(t, i, d);
    // The coefficients expect a fraction of the segment, unlike the spline above, which uses the
    // raw offset.
    const double u = d / (m_t[i + 1] - m_t[i]);
    for (int k = 0; k < 2; ++k) {
        const double* c = &m_coef[i * 8 + k * 4];
        out[k] = c[0] + u * (c[1] + u * (c[2] + u * c[3]));
    }
}

BezierCurve2d::BezierCurve2d(int degree, const double* points)
    : m_degree(degree), m_q(points), m_binomial(static_cast<size_t>(degree) + 1, 0.0)
{
    // Row d of Pascal's triangle, built row by row in place.
    m_binomial[0] = 1.0;
    for (int k = 1; k <= degree; ++k) {
        m_binomial[k] = 1.0;
        // Goes from high to low j so that m_binomial[j - 1] still holds the previous row's value.
        for (int j = k - 1; j >= 1; --j) m_binomial[j] += m_binomial[j - 1];
    }
    // The middle coefficient is the largest in its row, so testing it covers the others.
    m_binomialFinite = std::isfinite(m_binomial[degree / 2]);
}

void BezierCurve2d::GetPosition(double t, double* out) const
{
    const int d = m_degree;
    const double s = 1.0 - t;
    if (m_binomialFinite) {
        // Nested evaluation: each pass adds one weighted point and multiplies by s, so earlier
        // points collect the powers of s they need. For degree 2, x values 0, 1, 4 and t = 0.5, r
        // goes from 0 to 0.5 and the result is 1.5.
        double r[2] = {s * m_q[0], s * m_q[1]};
        double p = t;
        for (int j = 1; j <= d - 1; ++j) {
            for (int k = 0; k < 2; ++k) r[k] = (r[k] + m_binomial[j] * p * m_q[j * 2 + k]) * s;
            p *= t;
        }
        out[0] = r[0] + p * m_q[d * 2];
        out[1] = r[1] + p * m_q[d * 2 + 1];
        return;
    }
    // Beyond degree ~1030 the binomial coefficients overflow. The Bernstein
    // weights themselves stay in range: walk them outwards from the largest
    // one by their ratios and normalise by their sum (which is 1 exactly).
    if (!(t > 0.0)) {
        out[0] = m_q[0];
        out[1] = m_q[1];
        return;
    }
    if (!(t < 1.0)) {
        out[0] = m_q[d * 2];
        out[1] = m_q[d * 2 + 1];
        return;
    }
    // Index of the largest weight, which is taken as 1. Starting there keeps the other weights at
    // or below it, and each loop stops once they underflow to zero.
    const int mode = std::clamp(static_cast<int>(t * (d + 1)), 0, d);
    const double up = t / s, down = s / t;
    double sum = 1.0, x = m_q[mode * 2], y = m_q[mode * 2 + 1];
    double w = 1.0;
    for (int j = mode; j < d && w > 0.0; ++j) {
        w *= static_cast<double>(d - j) / (j + 1) * up;
        sum += w;
        x += w * m_q[(j + 1) * 2];
        y += w * m_q[(j + 1) * 2 + 1];
    }
    w = 1.0;
    for (int j = mode; j > 0 && w > 0.0; --j) {
        w *= static_cast<double>(j) / (d - j + 1) * down;
        sum += w;
        x += w * m_q[(j - 1) * 2];
        y += w * m_q[(j - 1) * 2 + 1];
    }
    out[0] = x / sum;
    out[1] = y / sum;
}

// Takes four coefficients per coordinate, constant term first, and copies them, so the caller's
// arrays need not outlive the curve.
PolynomialCurve2d::PolynomialCurve2d(const double* xcoef, const double* ycoef)
{
    std::copy(xcoef, xcoef + 4, m_x);
    std::copy(ycoef, ycoef + 4, m_y);
}

// Horner's scheme from the cubic term down; t is not limited to a range.
void PolynomialCurve2d::GetPosition(double t, double* out) const
{
    out[0] = ((m_x[3] * t + m_x[2]) * t + m_x[1]) * t + m_x[0];
    out[1] = ((m_y[3] * t + m_y[2]) * t + m_y[1]) * t + m_y[0];
}

}  // namespace qzgeom
