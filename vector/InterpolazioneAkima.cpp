/*
 * Keeps an interpolant's arrays as plain data and moves them in and out of an archive, evaluating
 * nothing. Set and Load both check sizes against the node count before they fill the members, so
 * the arrays always agree with one another. Store writes in exactly the order Load reads: count,
 * coordinates, per-node quantities, adjacency, triangle count, triangles. A change to one of the
 * two must be made in the other as well.
 */
#include "InterpolazioneAkima.h"

bool CInterpolazioneAkima::Set(int n, const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<double>& z, const std::vector<std::vector<double>>& perNode,
                               const std::vector<int>& adjacency, const std::vector<int>& first,
                               const std::vector<int>& second, const std::vector<int>& third)
{
    if (n < 0) return false;
    // Element 0 is unused, so n = 5 needs 6 entries per node array and 48 adjacency entries; n = 0
    // needs empty arrays.
    const size_t nodes = n == 0 ? 0 : static_cast<size_t>(n) + 1;
    if (x.size() != nodes || y.size() != nodes || z.size() != nodes || perNode.size() != 6) return false;
    for (const auto& a : perNode)
        if (a.size() != nodes) return false;
    if (adjacency.size() != 8 * nodes) return false;
    if (second.size() != first.size() || third.size() != first.size()) return false;
    m_n = n;
    m_x = x;
    m_y = y;
    m_z = z;
    for (int k = 0; k < 6; ++k) m_perNode[k] = perNode[k];
    m_adjacency = adjacency;
    m_t1 = first;
    m_t2 = second;
    m_t3 = third;
    m_searchStart = 1;
    return true;
}

void CInterpolazioneAkima::Reset()
{
    m_n = 0;
    m_x.clear();
    m_y.clear();
    m_z.clear();
    for (auto& a : m_perNode) a.clear();
    m_adjacency.clear();
    m_t1.clear();
    m_t2.clear();
    m_t3.clear();
    m_searchStart = 1;
}

void CInterpolazioneAkima::Store(vortana::ArchiveWriter& archive) const
{
    archive.Int(m_n);
    // An empty interpolant is the single integer 0, and Load stops at the same place.
    if (m_n == 0) return;
    for (int i = 0; i <= m_n; ++i) {
        archive.Double(m_x[i]);
        archive.Double(m_y[i]);
        archive.Double(m_z[i]);
    }
    // The six quantities go out node by node, although memory holds them as six separate arrays.
    for (int i = 0; i <= m_n; ++i)
        for (const auto& a : m_perNode) archive.Double(a[i]);
    for (int v : m_adjacency) archive.Int(v);
    archive.Int(static_cast<int32_t>(m_t1.size()));
    for (size_t t = 0; t < m_t1.size(); ++t) {
        archive.Int(m_t1[t]);
        archive.Int(m_t2[t]);
        archive.Int(m_t3[t]);
    }
}

bool CInterpolazioneAkima::Load(vortana::ArchiveReader& archive)
{
    Reset();
    int32_t n = 0;
    if (!archive.Int(n) || n < 0) return false;
    if (n == 0) return true;
    // Each node needs at least 9 doubles and 8 ints: a count beyond what the
    // data can hold is refused before anything is allocated.
    const size_t nodes = static_cast<size_t>(n) + 1;
    // One node takes 72 + 32 = 104 bytes, so n = 9, which is 10 nodes, needs at least 1040 bytes
    // left.
    if (nodes > archive.Remaining() / (9 * sizeof(double) + 8 * sizeof(int32_t))) return false;
    std::vector<double> x(nodes), y(nodes), z(nodes);
    std::vector<double> per[6];
    for (auto& a : per) a.resize(nodes);
    for (size_t i = 0; i < nodes; ++i)
        if (!archive.Double(x[i]) || !archive.Double(y[i]) || !archive.Double(z[i])) return false;
    for (size_t i = 0; i < nodes; ++i)
        for (auto& a : per)
            if (!archive.Double(a[i])) return false;
    std::vector<int> adjacency(8 * nodes);
    for (auto& v : adjacency) {
        int32_t value = 0;
        if (!archive.Int(value)) return false;
        v = value;
    }
    int32_t m = 0;
    // A triangle takes 12 bytes, so a count of 10 is refused with fewer than 120 bytes left.
    if (!archive.Int(m) || m < 0 || static_cast<size_t>(m) > archive.Remaining() / (3 * sizeof(int32_t))) return false;
    std::vector<int> t1(m), t2(m), t3(m);
    for (int32_t t = 0; t < m; ++t) {
        int32_t a = 0, b = 0, c = 0;
        if (!archive.Int(a) || !archive.Int(b) || !archive.Int(c)) return false;
        t1[t] = a;
        t2[t] = b;
        t3[t] = c;
    }
    // The members are filled only after the last read has succeeded; a return before this point
    // leaves the empty state made by Reset.
    m_n = n;
    m_x = std::move(x);
    m_y = std::move(y);
    m_z = std::move(z);
    for (int k = 0; k < 6; ++k) m_perNode[k] = std::move(per[k]);
    m_adjacency = std::move(adjacency);
    m_t1 = std::move(t1);
    m_t2 = std::move(t2);
    m_t3 = std::move(t3);
    return true;
}
