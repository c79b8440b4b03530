#include "Qztri.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

struct VertexData {
    double z = 0.0;
    bool given = false;
    int index = -1;
};

using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexData, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Crossing constraints are split at their crossing instead of refused.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;

struct Result {
    bool valid = false;
    std::vector<double> points;
    std::vector<unsigned> triangles;
};

thread_local Result lastResult;

int triangulate(int* pointCount, const double* points, int partCount, const int* partCounts)
{
    const int n = *pointCount;
    long long sum = 0;
    for (int p = 0; p < partCount; ++p) {
        if (partCounts[p] < 0) return -1;
        sum += partCounts[p];
    }
    if (sum != n) return -1;
    for (long long i = 0; i < 3LL * n; ++i)
        if (!std::isfinite(points[i])) return -1;

    Cdt cdt;
    std::vector<Cdt::Vertex_handle> handles(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double* p = points + 3 * static_cast<size_t>(i);
        Cdt::Vertex_handle v = cdt.insert(Kernel::Point_2(p[0], p[1]));
        if (!v->info().given) {
            v->info().z = p[2];
            v->info().given = true;
        }
        handles[static_cast<size_t>(i)] = v;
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
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
        for (int k = 0; k < 3; ++k) result.triangles.push_back(static_cast<unsigned>(f->vertex(k)->info().index));
    result.valid = true;
    lastResult = std::move(result);
    *pointCount = index;
    return static_cast<int>(lastResult.triangles.size() / 3);
}

}  // namespace

extern "C" int Qztri_TriangolaPoligono(int* pointCount, const double* points, int partCount, const int* partCounts,
                                       int flags, void* reserved)
{
    lastResult = Result();
    if (!pointCount || *pointCount < 0 || partCount < 0 || flags != 0 || reserved) return -1;
    if (*pointCount > 0 && (!points || !partCounts)) return -1;
    if (partCount > 0 && !partCounts) return -1;
    try {
        return triangulate(pointCount, points, partCount, partCounts);
    } catch (...) {
        lastResult = Result();
        return -1;
    }
}

extern "C" int Qztri_Read(double* points, unsigned int* triangles)
{
    if (!lastResult.valid) return -1;
    if (points && !lastResult.points.empty())
        std::memcpy(points, lastResult.points.data(), lastResult.points.size() * sizeof(double));
    if (triangles && !lastResult.triangles.empty())
        std::memcpy(triangles, lastResult.triangles.data(), lastResult.triangles.size() * sizeof(unsigned));
    return static_cast<int>(lastResult.triangles.size() / 3);
}
