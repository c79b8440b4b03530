/*
 * Turns a polyline into a smooth curve sampled at n points. The constructor stores the points
 * interleaved and derives one key per point; the spline kinds use those keys, Bezier and B-spline
 * the points alone. The creation methods test their input, evaluate into temporary arrays and copy
 * out only finite results. CreateBezier and CreateBSpline first refill m_control through
 * BuildControlList, and the B-spline helpers read that list, so two such calls must not run at
 * once on one object.
 */
#include "QzgeomCurve2d.h"

#include <algorithm>
#include <cmath>

#include "CurveSolvers.h"

using namespace qzgeom;

namespace {

// Control lists longer than this are refused rather than attempted.
constexpr long long kMaxControl = 1LL << 24;

// Divides the running chord length by the total. Points (0,0), (3,4), (3,9) have segments 5 and 5,
// so the keys are 0, 0.5 and 1. When all points coincide the total is 0 and the keys after the
// first become NaN, which KeysUsable refuses.
void ChordKeys(const std::vector<double>& pts, int count, int dim, std::vector<double>& keys)
{
    keys.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
    double length = 0.0;
    std::vector<double> seg(keys.size(), 0.0);
    for (int i = 1; i < count; ++i) {
        double s = 0.0;
        for (int k = 0; k < dim; ++k) {
            const double d = pts[i * dim + k] - pts[(i - 1) * dim + k];
            s += d * d;
        }
        seg[i] = std::sqrt(s);
        length += seg[i];
    }
    for (int i = 1; i < count; ++i) keys[i] = keys[i - 1] + seg[i] / length;
}

// Samples a curve at t_i = i / (n - 1); a single sample takes t = 0.
template <typename Curve>
void Sample(const Curve& c, int n, double* x, double* y)
{
    for (int i = 0; i < n; ++i) {
        const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
        double p[2];
        c.GetPosition(t, p);
        x[i] = p[0];
        y[i] = p[1];
    }
}

bool AllFinite(const double* x, const double* y, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
    return true;
}

// Writes through temporary arrays so a failure leaves the caller's untouched.
template <typename Fill>
bool WriteChecked(int n, double* x, double* y, Fill&& fill)
{
    std::vector<double> tx(n), ty(n);
    fill(tx.data(), ty.data());
    if (!AllFinite(tx.data(), ty.data(), n)) return false;
    std::copy(tx.begin(), tx.end(), x);
    std::copy(ty.begin(), ty.end(), y);
    return true;
}

}  // namespace

CQzgeomCurve2d::CQzgeomCurve2d(int n, const double* x, const double* y) : m_count(0)
{
    if (n > 0 && x && y) {
        m_count = n;
        m_points.resize(static_cast<size_t>(n) * 2);
        for (int i = 0; i < n; ++i) {
            m_points[i * 2] = x[i];
            m_points[i * 2 + 1] = y[i];
        }
    }
    ChordKeys(m_points, m_count, 2, m_params);
}

CQzgeomCurve2d::~CQzgeomCurve2d() { m_count = 0; }

CQzgeomCurve2d& CQzgeomCurve2d::operator=(const CQzgeomCurve2d& other)
{
    if (this == &other) return *this;
    m_points = other.m_points;
    m_count = other.m_count;
    m_params = other.m_params;
    // The control list is scratch that BuildControlList refills before each use, so it is dropped
    // instead of copied.
    m_control.clear();
    m_controlCount = 0;
    return *this;
}

bool CQzgeomCurve2d::PointsFinite() const
{
    for (double v : m_points)
        if (!std::isfinite(v)) return false;
    return true;
}

bool CQzgeomCurve2d::KeysUsable() const
{
    if (m_count < 2 || !PointsFinite()) return false;
    // The negated comparison also refuses NaN keys. Only neighbours matter: a polyline that
    // returns to its first point passes, while a point repeated in succession adds no length and
    // fails.
    for (int i = 1; i < m_count; ++i)
        if (!(m_params[i] > m_params[i - 1]) || !std::isfinite(m_params[i])) return false;
    return true;
}

// Lists every point attraction + 1 times in succession: 4 points with attraction 2 give 12
// entries, and a negative attraction counts as 0. The product is formed in 64 bits so that it
// cannot overflow before the limit test.
bool CQzgeomCurve2d::BuildControlList(int attraction)
{
    const long long reps = static_cast<long long>(std::max(attraction, 0)) + 1;
    const long long m = reps * m_count;
    if (m > kMaxControl) return false;
    m_controlCount = static_cast<int>(m);
    m_control.resize(static_cast<size_t>(m) * 2);
    size_t at = 0;
    for (int i = 0; i < m_count; ++i)
        for (long long r = 0; r < reps; ++r, ++at) {
            m_control[at * 2] = m_points[i * 2];
            m_control[at * 2 + 1] = m_points[i * 2 + 1];
        }
    return true;
}

// Curve2dPolynomial ends in the default branch and gives 0; Create handles that kind, but in turn
// refuses Curve2dBSpline.
int CQzgeomCurve2d::CreateCurve(const CQzgeomCurve2dInfo& info, int n, double* x, double* y)
{
    bool ok = false;
    switch (info.m_type) {
    case Curve2dBezier: ok = CreateBezier(n, x, y, info.m_attraction); break;
    case Curve2dNatural: ok = CreateSpline(Spline2dFree, n, x, y); break;
    case Curve2dNaturalClamped: ok = CreateSpline(Spline2dClamped, n, x, y); break;
    case Curve2dNaturalClosed: ok = CreateSpline(Spline2dClosed, n, x, y); break;
    case Curve2dTCB: ok = CreateTCBSpline(info.m_tension, info.m_continuity, info.m_bias, n, x, y); break;
    case Curve2dBSpline: ok = CreateBSpline(info.m_degree, n, x, y, info.m_attraction); break;
    default: ok = false; break;
    }
    return ok ? 1 : 0;
}

bool CQzgeomCurve2d::CreateBezier(int n, double* x, double* y, int attraction)
{
    if (n < 3 || !x || !y || m_count < 2 || !PointsFinite()) return false;
    if (!BuildControlList(attraction)) return false;
    const BezierCurve2d curve(m_controlCount - 1, m_control.data());
    return WriteChecked(n, x, y, [&](double* tx, double* ty) { Sample(curve, n, tx, ty); });
}

bool CQzgeomCurve2d::CreateSpline(TypeSpline2d kind, int n, double* x, double* y)
{
    if (n < 3 || !x || !y) return false;
    // An end kind outside the three known ones is refused (it used to report
    // success with nothing written).
    if (kind < Spline2dFree || kind > Spline2dClosed) return false;
    if (!KeysUsable()) return false;
    // The cast relies on SplineEnds and TypeSpline2d giving matching end kinds the same numbers.
    const NaturalSpline<2> spline(static_cast<SplineEnds>(kind), m_count - 1, m_params.data(), m_points.data());
    if (!spline.Ok()) return false;
    return WriteChecked(n, x, y, [&](double* tx, double* ty) { Sample(spline, n, tx, ty); });
}

bool CQzgeomCurve2d::CreateTCBSpline(float tension, float continuity, float bias, int n, double* x, double* y)
{
    if (n < 3 || !x || !y || m_count < 3 || !KeysUsable()) return false;
    const std::vector<double> T(m_count, tension), K(m_count, continuity), S(m_count, bias);
    const TCBSpline2d spline(m_count - 1, m_params.data(), m_points.data(), T.data(), K.data(), S.data());
    return WriteChecked(n, x, y, [&](double* tx, double* ty) { Sample(spline, n, tx, ty); });
}

bool CQzgeomCurve2d::CreateBSpline(int order, int n, double* x, double* y, int attraction)
{
    if (n < 3 || !x || !y || m_count < 2 || !PointsFinite()) return false;
    if (!BuildControlList(attraction)) return false;
    // Pieces have degree t - 1. Order 5 with 3 points is lowered to 3; since the control list has
    // at least m_count entries, m - t + 1 in BSpline2d stays at least 1.
    const int t = std::max(2, std::min(order, m_count));
    return WriteChecked(n, x, y, [&](double* tx, double* ty) { BSpline2d(t, n, tx, ty); });
}

// Fills m + t knots, with t equal ones at each end so that the curve begins and ends on the outer
// control points. For m = 5 and t = 3 they are 0 0 0 1 2 3 3 3.
void CQzgeomCurve2d::ComputeIntervals(int* u, int t)
{
    const int m = m_controlCount;
    for (int j = 0; j < m + t; ++j) {
        if (j < t)
            u[j] = 0;
        else if (j < m)
            u[j] = j - t + 1;
        else
            u[j] = m - t + 1;
    }
}

double CQzgeomCurve2d::Blend(int k, int t, const int* u, double v)
{
    // Cox-de Boor, level by level over the basis functions that can be non-zero
    // at v. The terms are those of the textbook recursion in the same order,
    // so the values are the same; the table only avoids its 2^t calls.
    if (t == 1) return (u[k] <= v && v < u[k + 1]) ? 1.0 : 0.0;
    std::vector<double> level(static_cast<size_t>(t) + 1);
    // With knots 0 0 0 1 2 3 3 3, k = 0, t = 3 and v = 0.5, only level[2] starts at 1; the pass p
    // = 2 makes level[1] 0.5, and p = 3 makes level[0] 0.25.
    for (int j = 0; j < t; ++j) level[j] = (u[k + j] <= v && v < u[k + j + 1]) ? 1.0 : 0.0;
    for (int p = 2; p <= t; ++p) {
        for (int j = 0; j + p <= t; ++j) {
            const int kk = k + j;
            const double d1 = u[kk + p - 1] - u[kk];
            const double d2 = u[kk + p] - u[kk + 1];
            double r = 0.0;
            // Repeated knots can make a width 0; that term is then left out, since dividing by it
            // would bring in NaN or infinity.
            if (d1 != 0.0) r += (v - u[kk]) / d1 * level[j];
            if (d2 != 0.0) r += (u[kk + p] - v) / d2 * level[j + 1];
            // Overwriting in place works because j rises: later steps read entries from j + 1 on,
            // which still hold the previous level.
            level[j] = r;
        }
    }
    return level[0];
}

void CQzgeomCurve2d::ComputePoint(const int* u, int t, double v, double* point)
{
    const int m = m_controlCount;
    point[0] = 0.0;
    point[1] = 0.0;
    // Only the t basis functions whose support holds v can be non-zero.
    int span = static_cast<int>(std::upper_bound(u, u + m + t, v) - u) - 1;
    // With knots 0 0 0 1 2 3 3 3, t = 3 and v = 1.5, span is 3 and k runs from 1 to 3. The limits
    // keep k inside the control list.
    const int first = std::max(0, span - t + 1);
    const int last = std::min(m - 1, span);
    for (int k = first; k <= last; ++k) {
        const double b = Blend(k, t, u, v);
        point[0] += b * m_control[k * 2];
        point[1] += b * m_control[k * 2 + 1];
    }
}

void CQzgeomCurve2d::BSpline2d(int t, int n, double* x, double* y)
{
    const int m = m_controlCount;
    std::vector<int> knots(static_cast<size_t>(m) + t);
    ComputeIntervals(knots.data(), t);
    // For m = 5, t = 3 and n = 7 the step is 3 / 6 = 0.5, and the loop covers v from 0 to 2.5.
    // CreateBSpline's demand for n of at least 3 keeps the divisor above 0.
    const double step = static_cast<double>(m - t + 1) / (n - 1);
    double v = 0.0;
    for (int i = 0; i < n - 1; ++i) {
        double p[2];
        ComputePoint(knots.data(), t, v, p);
        x[i] = p[0];
        y[i] = p[1];
        v += step;
    }
    // No half-open interval in Blend contains the end knot, so ComputePoint would give (0, 0)
    // there; the last control point is written directly instead.
    x[n - 1] = m_control[(m - 1) * 2];
    y[n - 1] = m_control[(m - 1) * 2 + 1];
}

bool CQzgeomCurve2d::Create(TypeCurve2d kind, int n, double* xy)
{
    switch (kind) {
    case Curve2dBezier:
    case Curve2dNatural:
    case Curve2dNaturalClamped:
    case Curve2dNaturalClosed:
    case Curve2dPolynomial:
    case Curve2dTCB: break;
    default: return false;
    }
    // Tested after the kind but before xy: asking for no points succeeds even with a null array,
    // while an unknown kind fails for any n.
    if (n < 1) return true;
    if (!xy) return false;

    std::vector<double> x(n), y(n);
    bool ok = false;
    switch (kind) {
    case Curve2dBezier:
        if (m_count >= 1 && PointsFinite()) {
            const BezierCurve2d curve(m_count - 1, m_points.data());
            Sample(curve, n, x.data(), y.data());
            ok = true;
        }
        break;
    case Curve2dNatural:
    case Curve2dNaturalClamped:
    case Curve2dNaturalClosed:
        if (KeysUsable()) {
            // The subtraction relies on each natural kind being numbered one above its SplineEnds
            // value.
            const NaturalSpline<2> spline(static_cast<SplineEnds>(kind - 1), m_count - 1, m_params.data(),
                                          m_points.data());
            if (spline.Ok()) {
                Sample(spline, n, x.data(), y.data());
                ok = true;
            }
        }
        break;
    case Curve2dPolynomial: {
        // Least-squares cubic in the chord parameter (lower degree when there
        // are fewer than four points), so the curve follows the polyline's
        // overall course.
        if (!KeysUsable()) break;
        // Three points give a parabola and two a line, so there are never more unknowns than
        // points.
        const int deg = std::min(3, m_count - 1);
        const int q = deg + 1;
        double cx[4] = {0, 0, 0, 0}, cy[4] = {0, 0, 0, 0};
        std::vector<double> a(q * q), bx(q), by(q);
        // Builds the normal equations: entry (r, c) sums key^(r + c). Keys 0, 0.5 and 1 give 3,
        // 1.5, 1.25 as the first row; pow(0, 0) is 1, so the first point counts too.
        for (int r = 0; r < q; ++r)
            for (int c = 0; c < q; ++c) {
                double s = 0.0;
                for (int i = 0; i < m_count; ++i) s += std::pow(m_params[i], r + c);
                a[r * q + c] = s;
            }
        for (int r = 0; r < q; ++r) {
            double sx = 0.0, sy = 0.0;
            for (int i = 0; i < m_count; ++i) {
                const double w = std::pow(m_params[i], r);
                sx += w * m_points[i * 2];
                sy += w * m_points[i * 2 + 1];
            }
            bx[r] = sx;
            by[r] = sy;
        }
        // The solver receives a writable matrix, so the y system gets its own copy, taken before
        // the first solve.
        std::vector<double> a2 = a;
        if (!SolveGaussJordan(q, a.data(), bx.data()) || !SolveGaussJordan(q, a2.data(), by.data())) break;
        std::copy(bx.begin(), bx.end(), cx);
        std::copy(by.begin(), by.end(), cy);
        const PolynomialCurve2d curve(cx, cy);
        Sample(curve, n, x.data(), y.data());
        ok = true;
        break;
    }
    case Curve2dTCB:
        if (m_count >= 3 && KeysUsable()) {
            const std::vector<double> zero(m_count, 0.0);
            const TCBSpline2d spline(m_count - 1, m_params.data(), m_points.data(), zero.data(), zero.data(),
                                     zero.data());
            Sample(spline, n, x.data(), y.data());
            ok = true;
        }
        break;
    default: break;
    }
    // Nothing has been written to xy yet, so a failed fit or a non-finite sample leaves it as it
    // was.
    if (!ok || !AllFinite(x.data(), y.data(), n)) return false;
    for (int i = 0; i < n; ++i) {
        xy[i * 2] = x[i];
        xy[i * 2 + 1] = y[i];
    }
    return true;
}
