#include "Qztri.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Hilbert_sort_median_2.h>
#include <CGAL/algorithm.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/property_map.h>
#include <boost/random/linear_congruential.hpp>
#include <boost/random/random_number_generator.hpp>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <future>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

struct VertexData {
    double z = 0.0;
    bool given = false;
    int index = -1;
};

using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexData, Kernel>;
// A face carries its region: faces joined across edges that are not ring
// edges share one.
using FaceBase =
    CGAL::Constrained_triangulation_face_base_2<Kernel, CGAL::Triangulation_face_base_with_info_2<int, Kernel>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Crossing constraints are split at their crossing instead of refused.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;

using DelaunayVertexBase = CGAL::Triangulation_vertex_base_with_info_2<unsigned, Kernel>;
using DelaunayTds = CGAL::Triangulation_data_structure_2<DelaunayVertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, DelaunayTds>;

struct Result {
    bool valid = false;
    std::vector<double> points;
    std::vector<unsigned> triangles;
    // Region of each triangle of a polygon triangulation, empty when ring
    // edges crossed (their meeting points are rounded, so the ring edges are
    // no longer exactly the triangles' constrained edges).
    std::vector<int> regions;
    int regionCount = 0;
};

thread_local Result lastResult;

bool allFinite(const double* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

int triangulate(int* pointCount, const double* points, int partCount, const int* partCounts, int extraCount,
                const double* extra)
{
    const int n = *pointCount;
    long long sum = 0;
    for (int p = 0; p < partCount; ++p) {
        if (partCounts[p] < 0) return -1;
        sum += partCounts[p];
    }
    if (sum != n) return -1;
    if (!allFinite(points, 3 * static_cast<size_t>(n))) return -1;
    if (!allFinite(extra, 3 * static_cast<size_t>(extraCount))) return -1;

    Cdt cdt;
    std::vector<Cdt::Vertex_handle> handles(static_cast<size_t>(n));
    // Ring vertices follow each other, so each is located from the face of
    // the one before.
    Cdt::Face_handle hint;
    for (int i = 0; i < n; ++i) {
        const double* p = points + 3 * static_cast<size_t>(i);
        Cdt::Vertex_handle v = cdt.insert(Kernel::Point_2(p[0], p[1]), hint);
        hint = v->face();
        if (!v->info().given) {
            v->info().z = p[2];
            v->info().given = true;
        }
        handles[static_cast<size_t>(i)] = v;
    }
    for (int i = 0; i < extraCount; ++i) {
        const double* p = extra + 3 * static_cast<size_t>(i);
        Cdt::Vertex_handle v = cdt.insert(Kernel::Point_2(p[0], p[1]));
        if (!v->info().given) {
            v->info().z = p[2];
            v->info().given = true;
        }
    }
    size_t start = 0;
    for (int part = 0; part < partCount; ++part) {
        const size_t count = static_cast<size_t>(partCounts[part]);
        for (size_t k = 0; k < count; ++k) {
            Cdt::Vertex_handle a = handles[start + k];
            Cdt::Vertex_handle b = handles[start + (k + 1) % count];
            if (a != b) cdt.insert_constraint(a, b);
        }
        start += count;
    }

    Result result;
    int index = 0;
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) v->info().index = index++;
    // Points made where ring edges cross take the mean z of their neighbours
    // that came with the input.
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
        if (v->info().given) continue;
        double total = 0.0;
        int used = 0;
        auto around = cdt.incident_vertices(v), end = around;
        if (around != nullptr) {
            do {
                if (!cdt.is_infinite(around) && around->info().given) {
                    total += around->info().z;
                    ++used;
                }
            } while (++around != end);
        }
        v->info().z = used ? total / used : 0.0;
    }
    result.points.resize(3 * static_cast<size_t>(index));
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
        double* out = result.points.data() + 3 * static_cast<size_t>(v->info().index);
        out[0] = v->point().x();
        out[1] = v->point().y();
        out[2] = v->info().z;
    }
    bool exact = true;
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end() && exact; ++v) exact = v->info().given;
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
    result.triangles.reserve(3 * cdt.number_of_faces());
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
        for (int k = 0; k < 3; ++k) result.triangles.push_back(static_cast<unsigned>(f->vertex(k)->info().index));
    if (exact) {
        // Regions: flood fill over the finite faces, never across a
        // constrained edge.
        result.regions.reserve(cdt.number_of_faces());
        std::vector<Cdt::Face_handle> stack;
        int region = 0;
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
            if (f->info() < 0) {
                f->info() = region;
                stack.push_back(f);
                while (!stack.empty()) {
                    Cdt::Face_handle g = stack.back();
                    stack.pop_back();
                    for (int k = 0; k < 3; ++k) {
                        Cdt::Face_handle h = g->neighbor(k);
                        if (h->info() >= 0 || g->is_constrained(k) || cdt.is_infinite(h)) continue;
                        h->info() = region;
                        stack.push_back(h);
                    }
                }
                ++region;
            }
            result.regions.push_back(f->info());
        }
        result.regionCount = region;
    }
    result.valid = true;
    lastResult = std::move(result);
    *pointCount = index;
    return static_cast<int>(lastResult.triangles.size() / 3);
}

// The repeats of each x, y among the input: rep[i] is the first index with
// the same x and y as point i.
std::vector<unsigned> firstOfEqual(const double* pts, size_t n)
{
    std::vector<unsigned> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [pts](unsigned a, unsigned b) {
        const double* p = pts + 3 * static_cast<size_t>(a);
        const double* q = pts + 3 * static_cast<size_t>(b);
        if (p[0] != q[0]) return p[0] < q[0];
        if (p[1] != q[1]) return p[1] < q[1];
        return a < b;
    });
    std::vector<unsigned> rep(n);
    for (size_t k = 0; k < n;) {
        size_t e = k + 1;
        const double* p = pts + 3 * static_cast<size_t>(order[k]);
        while (e < n && pts[3 * static_cast<size_t>(order[e])] == p[0] &&
               pts[3 * static_cast<size_t>(order[e]) + 1] == p[1])
            ++e;
        for (size_t j = k; j < e; ++j) rep[order[j]] = order[k];
        k = e;
    }
    return rep;
}

// CGAL's spatial sort of the pairs, the very same order, with the quadrants
// of the big ranges sorted on several threads: a shuffle, then a Hilbert
// sort by medians of each stage of the multiscale split (the last quarter
// of each range, recursively). The quadrants of one split are disjoint and
// sorted independently, so running them side by side changes nothing.
using Pair = std::pair<Kernel::Point_2, unsigned>;
using PairIt = std::vector<Pair>::iterator;
using SortTraits = CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::First_of_pair_property_map<Pair>>;
using MedianSort = CGAL::Hilbert_sort_median_2<SortTraits, CGAL::Sequential_tag>;

// Splits smaller than this are not worth a thread, nor inputs smaller than
// the second (a busy machine gives threads their turn late).
constexpr std::ptrdiff_t kParallelSplit = 65536;
constexpr size_t kParallelInput = 262144;

template <int x, bool upx, bool upy>
void hilbertSort(const MedianSort& sort, const SortTraits& traits, PairIt begin, PairIt end, int depth)
{
    if (depth <= 0 || end - begin < kParallelSplit) {
        sort.recursive_sort<x, upx, upy>(begin, end);
        return;
    }
    // One level of the median sort, as the sequential one makes it.
    constexpr int y = (x + 1) % 2;
    const PairIt m0 = begin, m4 = end;
    const PairIt m2 = CGAL::internal::hilbert_split(m0, m4, CGAL::internal::Hilbert_cmp_2<SortTraits, x, upx>(traits));
    auto lower = std::async(std::launch::async, [&] {
        return CGAL::internal::hilbert_split(m0, m2, CGAL::internal::Hilbert_cmp_2<SortTraits, y, upy>(traits));
    });
    const PairIt m3 = CGAL::internal::hilbert_split(m2, m4, CGAL::internal::Hilbert_cmp_2<SortTraits, y, !upy>(traits));
    const PairIt m1 = lower.get();
    auto a = std::async(std::launch::async, [&] { hilbertSort<y, upy, upx>(sort, traits, m0, m1, depth - 1); });
    auto b = std::async(std::launch::async, [&] { hilbertSort<x, upx, upy>(sort, traits, m1, m2, depth - 1); });
    auto c = std::async(std::launch::async, [&] { hilbertSort<x, upx, upy>(sort, traits, m2, m3, depth - 1); });
    hilbertSort<y, !upy, !upx>(sort, traits, m3, m4, depth - 1);
    a.get(), b.get(), c.get();
}

void spatialSort(std::vector<Pair>& input)
{
    using Diff = std::iterator_traits<PairIt>::difference_type;
    boost::rand48 random;
    boost::random_number_generator<boost::rand48, Diff> rng(random);
    CGAL::cpp98::random_shuffle(input.begin(), input.end(), rng);
    const SortTraits traits;
    const MedianSort sort(traits, 4);
    // Asked once: each asking reads a system file.
    static const unsigned threads = std::thread::hardware_concurrency();
    const int depth = input.size() < kParallelInput || threads < 4 ? 0 : (threads < 16 ? 1 : 2);
    // The stages of the multiscale split, largest last: each sorts its
    // range on its own.
    std::vector<std::pair<PairIt, PairIt>> stages;
    PairIt end = input.end(), begin = input.begin();
    for (;;) {
        PairIt middle = begin;
        if (end - begin >= 16) middle = begin + static_cast<Diff>(static_cast<double>(end - begin) * 0.25);
        stages.emplace_back(middle, end);
        if (middle == begin) break;
        end = middle;
    }
    for (auto it = stages.rbegin(); it != stages.rend(); ++it) hilbertSort<0, false, false>(sort, traits, it->first, it->second, depth);
}

int delaunay(int* count, const double* pts)
{
    const size_t n = static_cast<size_t>(*count);
    if (!allFinite(pts, 3 * n)) return -1;
    *count = 0;
    if (n < 3) return 0;
    std::vector<std::pair<Kernel::Point_2, unsigned>> input;
    input.reserve(n);
    for (size_t i = 0; i < n; ++i)
        input.emplace_back(Kernel::Point_2(pts[3 * i], pts[3 * i + 1]), static_cast<unsigned>(i));
    // Points go in along a space-filling curve, each located from the last
    // one's face; the pairs are sorted in place rather than through an index
    // (CGAL's range insertion of pairs sorts indices and is slower).
    spatialSort(input);
    Delaunay dt;
    Delaunay::Face_handle hint;
    for (const Pair& p : input) {
        Delaunay::Vertex_handle v = dt.insert(p.first, hint);
        v->info() = p.second;
        hint = v->face();
    }
    std::vector<Pair>().swap(input);
    if (dt.dimension() < 2) return 0;

    Result result;
    std::vector<unsigned> newIndex;
    if (dt.number_of_vertices() == n) {
        result.points.assign(pts, pts + 3 * n);
    } else {
        // A repeated point went in as one vertex that carries the index of
        // whichever copy came last; the first copy stands for all of them.
        const std::vector<unsigned> rep = firstOfEqual(pts, n);
        newIndex.assign(n, UINT_MAX);
        unsigned next = 0;
        result.points.reserve(3 * dt.number_of_vertices());
        for (size_t i = 0; i < n; ++i) {
            if (rep[i] != i) continue;
            newIndex[i] = next++;
            result.points.insert(result.points.end(), pts + 3 * i, pts + 3 * i + 3);
        }
        for (auto v = dt.finite_vertices_begin(); v != dt.finite_vertices_end(); ++v)
            v->info() = newIndex[rep[v->info()]];
    }
    result.triangles.reserve(3 * dt.number_of_faces());
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
        for (int k = 0; k < 3; ++k) result.triangles.push_back(f->vertex(k)->info());
    result.valid = true;
    *count = static_cast<int>(result.points.size() / 3);
    lastResult = std::move(result);
    return static_cast<int>(lastResult.triangles.size() / 3);
}

}  // namespace

extern "C" int Qztri_Delaunay(int* count, CPoint3D* points)
{
    lastResult = Result();
    if (!count || *count < 0) return -1;
    if (*count > 0 && !points) return -1;
    const int given = *count;
    try {
        return delaunay(count, reinterpret_cast<const double*>(points));
    } catch (...) {
        lastResult = Result();
        *count = given;
        return -1;
    }
}

extern "C" int Qztri_TriangolaPoligono(int* count, const CPoint3D* vertices, int ringCount, const int* ringSizes,
                                       int extraCount, const CPoint3D* extraPoints)
{
    lastResult = Result();
    if (!count || *count < 0 || ringCount < 0 || extraCount < 0) return -1;
    if (*count > 0 && (!vertices || !ringSizes)) return -1;
    if (ringCount > 0 && !ringSizes) return -1;
    if (extraCount > 0 && !extraPoints) return -1;
    try {
        return triangulate(count, reinterpret_cast<const double*>(vertices), ringCount, ringSizes, extraCount,
                           reinterpret_cast<const double*>(extraPoints));
    } catch (...) {
        lastResult = Result();
        return -1;
    }
}

extern "C" int Qztri_ReadRegions(int* regions)
{
    if (!lastResult.valid) return -1;
    if (lastResult.regions.empty()) return 0;
    if (regions) std::memcpy(regions, lastResult.regions.data(), lastResult.regions.size() * sizeof(int));
    return lastResult.regionCount;
}

extern "C" int Qztri_Read(CPoint3D* points, CTriangle* triangles)
{
    if (!lastResult.valid) return -1;
    if (points && !lastResult.points.empty())
        std::memcpy(points, lastResult.points.data(), lastResult.points.size() * sizeof(double));
    if (triangles && !lastResult.triangles.empty())
        std::memcpy(triangles, lastResult.triangles.data(), lastResult.triangles.size() * sizeof(unsigned));
    return static_cast<int>(lastResult.triangles.size() / 3);
}
