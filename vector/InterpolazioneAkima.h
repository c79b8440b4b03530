// A stored Akima interpolant over a triangulation: nodes, values, the six
// per-node quantities, the adjacency and the triangles, kept and moved
// through an archive as they are. Nothing here evaluates it.
#pragma once

#include <vector>

#include "Archive.h"

class CInterpolazioneAkima {
public:
    // n + 1 entries per node array (element 0 unused), 8(n + 1) adjacency
    // entries; false, leaving the object as it was, when a size disagrees.
    bool Set(int n, const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
             const std::vector<std::vector<double>>& perNode, const std::vector<int>& adjacency,
             const std::vector<int>& first, const std::vector<int>& second, const std::vector<int>& third);
    void Reset();

    void Store(vortana::ArchiveWriter& archive) const;
    // Releases the current content first; false, leaving the object empty,
    // when the data are short or a count is impossible.
    bool Load(vortana::ArchiveReader& archive);

    int GetCount() const { return m_n; }
    int GetSearchStart() const { return m_searchStart; }
    const std::vector<double>& X() const { return m_x; }
    const std::vector<double>& Y() const { return m_y; }
    const std::vector<double>& Z() const { return m_z; }
    const std::vector<double>& PerNode(int k) const { return m_perNode[k]; }
    const std::vector<int>& Adjacency() const { return m_adjacency; }
    const std::vector<int>& TriangleFirst() const { return m_t1; }
    const std::vector<int>& TriangleSecond() const { return m_t2; }
    const std::vector<int>& TriangleThird() const { return m_t3; }

private:
    int m_n = 0;
    std::vector<double> m_x, m_y, m_z;
    std::vector<double> m_perNode[6];
    std::vector<int> m_adjacency;
    int m_searchStart = 1;
    std::vector<int> m_t1, m_t2, m_t3;
};
