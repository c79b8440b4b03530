#include "InterpolazioneLineare.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

CInterpolazioneLineare::CInterpolazioneLineare(int n, double* x, double* y, double* z, int* adjacency)
    : m_borrowed(1), m_n(n), m_x(x), m_y(y), m_z(z), m_adjacency(adjacency)
{
    BuildTriangles();
}

CInterpolazioneLineare* CInterpolazioneLineare::Owning(int n, const std::vector<double>& x,
                                                       const std::vector<double>& y, const std::vector<double>& z,
                                                       const std::vector<int>& adjacency)
{
    auto* result = new CInterpolazioneLineare();
    if (n <= 0) return result;
    const size_t nodes = static_cast<size_t>(n) + 1, adj = 7 * static_cast<size_t>(n) + 1;
    if (x.size() < nodes || y.size() < nodes || z.size() < nodes || adjacency.size() < adj) return result;
    result->m_n = n;
    result->m_x = new double[nodes];
    result->m_y = new double[nodes];
    result->m_z = new double[nodes];
    result->m_adjacency = new int[adj];
    std::copy_n(x.begin(), nodes, result->m_x);
    std::copy_n(y.begin(), nodes, result->m_y);
    std::copy_n(z.begin(), nodes, result->m_z);
    std::copy_n(adjacency.begin(), adj, result->m_adjacency);
    result->BuildTriangles();
    return result;
}

CInterpolazioneLineare::~CInterpolazioneLineare() { Reset(); }

void CInterpolazioneLineare::Reset()
{
    if (!m_borrowed) {
        delete[] m_x;
        delete[] m_y;
        delete[] m_z;
        delete[] m_adjacency;
    }
    m_x = m_y = m_z = nullptr;
    m_adjacency = nullptr;
    m_t1.clear();
    m_t2.clear();
    m_t3.clear();
    m_n = 0;
}

// Every pair of consecutive neighbours (c, d) of node i, d not the closing 0,
// makes the counterclockwise triangle (i, c, d); an interior node's list is
// circular, so its last and first neighbours close one more. Each triangle
// is kept once whichever vertex it was reached from.
void CInterpolazioneLineare::BuildTriangles()
{
    m_t1.clear();
    m_t2.clear();
    m_t3.clear();
    if (m_n < 3 || !m_adjacency) return;
    const int n = m_n;
    std::set<std::tuple<int, int, int>> seen;
    auto add = [&](int a, int b, int c) {
        if (a < 1 || b < 1 || c < 1 || a > n || b > n || c > n) return;
        // The rotation that starts at the smallest vertex names the triangle.
        int r0 = a, r1 = b, r2 = c;
        if (b < r0 && b < c) r0 = b, r1 = c, r2 = a;
        else if (c < r0 && c < b) r0 = c, r1 = a, r2 = b;
        if (!seen.insert({r0, r1, r2}).second) return;
        m_t1.push_back(a - 1);
        m_t2.push_back(b - 1);
        m_t3.push_back(c - 1);
    };
    int begin = 1;
    for (int i = 1; i <= n; ++i) {
        const int end = m_adjacency[6 * n + i];
        if (end < begin || end > 6 * n) break;  // a damaged table: keep what was read
        for (int k = begin; k < end; ++k) {
            const int c = m_adjacency[k], d = m_adjacency[k + 1];
            if (c != 0 && d != 0) add(i, c, d);
        }
        if (end > begin && m_adjacency[end] != 0) add(i, m_adjacency[end], m_adjacency[begin]);
        begin = end + 1;
    }
}

int CInterpolazioneLineare::Interpolate(double x, double y, double* z) const
{
    *z = 0;
    if (m_n < 3 || m_searchStart < 1 || m_searchStart > m_n) return 0;
    const double* X = m_x;
    const double* Y = m_y;
    const double* Z = m_z;
    for (size_t t = 0; t < m_t1.size(); ++t) {
        const int i1 = m_t1[t] + 1, i2 = m_t2[t] + 1, i3 = m_t3[t] + 1;
        const double x1 = X[i1], y1 = Y[i1], x2 = X[i2], y2 = Y[i2], x3 = X[i3], y3 = Y[i3];
        const double area = (x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1);
        if (area <= 0) continue;
        // A point on a shared edge may land in either neighbour: both planes
        // agree there.
        const double eps = -1e-12 * area;
        const double w1 = (x2 - x) * (y3 - y) - (y2 - y) * (x3 - x);
        const double w2 = (x3 - x) * (y1 - y) - (y3 - y) * (x1 - x);
        const double w3 = (x1 - x) * (y2 - y) - (y1 - y) * (x2 - x);
        if (w1 < eps || w2 < eps || w3 < eps) continue;
        if (x == x2 && y == y2) return *z = Z[i2], 1;
        if (x == x3 && y == y3) return *z = Z[i3], 1;
        const double z1 = Z[i1], z2 = Z[i2], z3 = Z[i3];
        *z = z1 - (((x3 - x1) * (z2 - z1) - (z3 - z1) * (x2 - x1)) * (y - y1) +
                   ((z3 - z1) * (y2 - y1) - (z2 - z1) * (y3 - y1)) * (x - x1)) /
                      area;
        return 1;
    }
    return 0;
}
