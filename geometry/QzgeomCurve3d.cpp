/*
 * Copies separate x, y and z arrays into triples, gives points a key equal to their share of the
 * polyline length, and fits a spline over those keys on request. The solver is handed pointers
 * into m_params and m_points, so assignment drops the spline before replacing the arrays and then
 * builds a new one. A position query turns a distance into a key and asks the solver.
 */
#include "QzgeomCurve3d.h"

#include <cmath>

#include "CurveSolvers.h"

using namespace qzgeom;

CQzgeomCurve3d::CQzgeomCurve3d(int n, const double* x, const double* y, const double* z)
    : m_count(0), m_length(0.0)
{
    if (n > 0 && x && y && z) {
        m_count = n;
        m_points.resize(static_cast<size_t>(n) * 3);
        for (int i = 0; i < n; ++i) {
            m_points[i * 3] = x[i];
            m_points[i * 3 + 1] = y[i];
            m_points[i * 3 + 2] = z[i];
        }
    }
    m_params.assign(static_cast<size_t>(m_count), 0.0);
    std::vector<double> seg(m_params.size(), 0.0);
    for (int i = 1; i < m_count; ++i) {
        const double dx = m_points[i * 3] - m_points[(i - 1) * 3];
        const double dy = m_points[i * 3 + 1] - m_points[(i - 1) * 3 + 1];
        const double dz = m_points[i * 3 + 2] - m_points[(i - 1) * 3 + 2];
        seg[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
        m_length += seg[i];
    }
    // Segments of length 3 and 9 give the keys 0, 0.25 and 1. When all points coincide the
    // division yields NaN, which CreateNaturalFree3d refuses.
    for (int i = 1; i < m_count; ++i) m_params[i] = m_params[i - 1] + seg[i] / m_length;
}

CQzgeomCurve3d::CQzgeomCurve3d(const CQzgeomCurve3d& other)
    : m_points(other.m_points), m_count(other.m_count), m_params(other.m_params), m_length(other.m_length)
{
    if (other.m_spline) CreateNaturalFree3d();
}

CQzgeomCurve3d::~CQzgeomCurve3d()
{
    m_spline.reset();  // the spline refers to the arrays: it goes first
    m_count = 0;
}

CQzgeomCurve3d& CQzgeomCurve3d::operator=(const CQzgeomCurve3d& other)
{
    if (this == &other) return *this;
    m_spline.reset();
    m_points = other.m_points;
    m_count = other.m_count;
    m_params = other.m_params;
    m_length = other.m_length;
    if (other.m_spline) CreateNaturalFree3d();
    return *this;
}

bool CQzgeomCurve3d::CreateNaturalFree3d()
{
    if (m_count < 3) return false;
    m_spline.reset();
    for (double v : m_points)
        if (!std::isfinite(v)) return false;
    // The negated comparison also catches NaN keys, which compare false with everything.
    for (int i = 1; i < m_count; ++i)
        if (!(m_params[i] > m_params[i - 1]) || !std::isfinite(m_params[i])) return false;
    auto spline = std::make_unique<NaturalSpline3dSolver>(m_count - 1, m_params.data(), m_points.data());
    if (!spline->Ok()) return false;
    m_spline = std::move(spline);
    return true;
}

bool CQzgeomCurve3d::GetPosition(double distance, double* x, double* y, double* z) const
{
    if (!m_spline) return false;
    double u = distance / m_length;
    // Negated so that a NaN key fails too. A key such as -1e-11 passes and is clamped to 0 below.
    if (!(u > -1e-10 && u < 1.0000000001)) return false;
    if (u < 0.0) u = 0.0;
    if (u > 1.0) u = 1.0;
    double p[3];
    m_spline->GetPosition(u, p);
    if (x) *x = p[0];
    if (y) *y = p[1];
    if (z) *z = p[2];
    return true;
}
