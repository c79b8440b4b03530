// Linear interpolation over a triangulation of control points kept in the
// adjacency layout of Renka's triangulation package: nodes numbered 1 to n,
// every array's element 0 unused; X, Y, Z hold n + 1 doubles; the adjacency
// holds 7n + 1 ints: the neighbours of each node counterclockwise (a 0 closes
// the list of a node on the hull) in elements 1 to 6n, then for each node i
// the position of the end of its list in element 6n + i.
#pragma once

#include <vector>

class CInterpolazioneLineare {
public:
    CInterpolazioneLineare() = default;
    // Borrows the arrays (they must outlive the object) and derives the
    // triangle list.
    CInterpolazioneLineare(int n, double* x, double* y, double* z, int* adjacency);
    // Takes copies of the arrays, in the same layout, and owns them.
    static CInterpolazioneLineare* Owning(int n, const std::vector<double>& x, const std::vector<double>& y,
                                          const std::vector<double>& z, const std::vector<int>& adjacency);
    virtual ~CInterpolazioneLineare();
    CInterpolazioneLineare(const CInterpolazioneLineare&) = delete;
    CInterpolazioneLineare& operator=(const CInterpolazioneLineare&) = delete;

    // 1 with z on the plane of the triangle holding (x, y); 0 with z = 0 when
    // the point lies outside the hull or there is nothing to search. The
    // search keeps its own start, so concurrent calls are safe and a result
    // never depends on the calls before it.
    int Interpolate(double x, double y, double* z) const;

    // Frees what the object owns and empties it.
    void Reset();

    int GetCount() const { return m_n; }
    // Triangles with vertices numbered from 0, each once.
    const std::vector<int>& GetTriangleFirst() const { return m_t1; }
    const std::vector<int>& GetTriangleSecond() const { return m_t2; }
    const std::vector<int>& GetTriangleThird() const { return m_t3; }

private:
    void BuildTriangles();

    int m_borrowed = 0;
    int m_n = 0;
    double* m_x = nullptr;
    double* m_y = nullptr;
    double* m_z = nullptr;
    int* m_adjacency = nullptr;
    int m_searchStart = 1;
    std::vector<int> m_t1, m_t2, m_t3;
};
