// Strips of whole meshes: consolidation and greedy joining over 10^5 and
// 10^6 triangles, on a grid with random diagonals and on the Delaunay
// triangulation of random points. Counters: triangles per second, indices
// per triangle of the joined strip, and strips before joining. A full-scan
// join (the greedy order spelled out with the score and merge operations)
// runs on the smaller meshes and must give the same strip index for index.
#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "StripCons.h"
#include "StripJoin.h"

namespace {

// Triangles hold indices into points, so the two arrays belong together. Both mesh builders number
// the points in the order they add them.
struct Mesh {
    CPoint3DArray points;
    CTriangleArray triangles;
};

// Builds a square grid of n by n cells with two triangles each, n being the rounded root of half
// the request. For 100,000 that is sqrt(50,000) = 223.6, so n = 224 and the mesh has 100,352
// triangles; code that needs the true count must ask the array. The fixed seed gives the same
// diagonals in each run.
Mesh GridMesh(int triangles)
{
    const int n = static_cast<int>(std::lround(std::sqrt(triangles / 2.0)));
    Mesh m;
    std::mt19937 rng(11);
    // Points are added row by row with i running fastest, which is the numbering id computes;
    // changing one loop order without the other would scramble the triangles.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.points.Add(CPoint3D(i, j, std::sin(i * 0.1) * std::cos(j * 0.1)));
    auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // One random bit picks the diagonal of the cell. Both branches list their corners
            // counterclockwise, so the winding is the same across the mesh.
            if (rng() % 2) {
                m.triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
                m.triangles.Add(CTriangle(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
            } else {
                m.triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i, j + 1)));
                m.triangles.Add(CTriangle(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)));
            }
        }
    return m;
}

// Triangulates uniform random points in a 1000 by 1000 square. A Delaunay triangulation of n
// points with h on the hull has 2n - 2 - h triangles, so n = triangles / 2 + 2 lands slightly
// under the request: 50,002 points give 100,002 - h.
Mesh DelaunayMesh(int triangles)
{
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, K>;
    using Tds = CGAL::Triangulation_data_structure_2<Vb>;
    using Dt = CGAL::Delaunay_triangulation_2<K, Tds>;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1000);
    std::vector<std::pair<K::Point_2, uint32_t>> pts;
    const int n = triangles / 2 + 2;
    Mesh m;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        // The index travels with the point because CGAL reorders a range while inserting it;
        // info() is what leads from a vertex back to its place in m.points.
        pts.emplace_back(K::Point_2(x, y), static_cast<uint32_t>(i));
        m.points.Add(CPoint3D(x, y, 0.01 * x));
    }
    Dt dt(pts.begin(), pts.end());
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
        m.triangles.Add(CTriangle(f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()));
    return m;
}

// Builds a mesh on first request and keeps it until the program ends, so that benchmarks with the
// same arguments share it. Map nodes do not move on insertion, so references returned earlier stay
// valid.
const Mesh& Cached(int kind, int triangles)
{
    static std::map<std::pair<int, int>, Mesh> cache;
    auto it = cache.find({kind, triangles});
    // The lookup comes first because the arguments of emplace are evaluated even when the key
    // exists, which would build the mesh again.
    if (it == cache.end()) it = cache.emplace(std::make_pair(kind, triangles), kind ? DelaunayMesh(triangles) : GridMesh(triangles)).first;
    return it->second;
}

// The strips of the consolidator, as the joining step receives them.
CStripList Consolidate(const Mesh& m)
{
    StripConsContext* ctx = StripConsNew();
    // Vertex ids run from zero, so the largest one is the point count less one.
    StripConsSetParam(ctx, SC_MAX_VERTEX_ID, m.points.GetSize() - 1);
    StripConsSetParam(ctx, SC_MIN_FAN_VERTICES, INT_MAX);
    StripConsSetParam(ctx, SC_HONOUR_WINDING, 0);
    StripConsOpenInput(ctx);
    for (const CTriangle& t : m.triangles) StripConsAddTriangle(ctx, t.i0, t.i1, t.i2);
    StripConsCloseInput(ctx);
    StripConsOpenOutput(ctx);
    CStripList list;
    uint32_t a = 0, b = 0, v = 0;
    // Each strip arrives as its first two vertices and then one vertex at a time. A negative
    // result ends the list, and anything but SC_OK ends the strip, so each stored strip has at
    // least two vertices.
    while (StripConsFirstVertices(ctx, &a, &b) >= 0) {
        CUIntArray s;
        s.Add(a);
        s.Add(b);
        while (StripConsNextVertex(ctx, &v) == SC_OK) s.Add(v);
        list.Add(s);
    }
    StripConsCloseOutput(ctx);
    StripConsFree(ctx);
    return list;
}

// Reference for JoinStrips: the strip at head absorbs the best scoring later strip until none can
// be joined, then goes to the output. Each step scans all the remaining strips, so the cost grows
// at least with the square of their number.
CUIntArray FullScanJoin(const CStripList& strips)
{
    std::vector<CUIntArray> l(strips.begin(), strips.end());
    CUIntArray out;
    size_t head = 0;
    while (head < l.size()) {
        long best = -1;
        double bestEfficiency = 0;
        for (size_t i = head + 1; i < l.size(); ++i) {
            int len, m;
            double e;
            // The strict comparison leaves ties with the earliest strip, and best < 0 accepts the
            // first joinable one whatever its efficiency. Both decide the index order that is
            // compared later.
            if (StripJoinScore(l[head], l[i], &len, &m, &e) && (best < 0 || e > bestEfficiency)) {
                best = static_cast<long>(i);
                bestEfficiency = e;
            }
        }
        // Candidates start at head + 1, so a found index is at least 1 and -1 means none.
        if (best > 0) {
            MergeStrips(l[head], l[static_cast<size_t>(best)]);
            // Erasing keeps the order of the rest, on which ties depend, and leaves head valid
            // because best lies behind it. The same head is then scored again with its new ends.
            l.erase(l.begin() + best);
            continue;
        }
        // Strips that cannot be merged are linked by repeating the last and the next first index:
        // a b c and d e f become a b c c d d e f. The four triangles across the link each repeat a
        // vertex and so have no area.
        if (!out.IsEmpty()) {
            const uint32_t last = out[out.GetSize() - 1];
            out.Add(last);
            out.Add(l[head][0]);
        }
        out.Append(l[head]);
        ++head;
    }
    return out;
}

void BM_TrianglesToStrip(benchmark::State& state)
{
    const Mesh& m = Cached(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    CStrip strip;
    for (auto _ : state) {
        TrianglesToStrip(m.points, m.triangles, strip);
        benchmark::DoNotOptimize(strip.GetNumIndex());
    }
    state.SetItemsProcessed(state.iterations() * m.triangles.GetSize());
    state.counters["triangles"] = m.triangles.GetSize();
    // Read from the strip of the last iteration. A plain triangle list would give 3.0.
    state.counters["indices_per_triangle"] = static_cast<double>(strip.GetNumIndex()) / m.triangles.GetSize();
    state.counters["strips"] = static_cast<double>(Consolidate(m).GetSize());
}

void BM_Consolidate(benchmark::State& state)
{
    const Mesh& m = Cached(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    size_t strips = 0;
    for (auto _ : state) strips = static_cast<size_t>(Consolidate(m).GetSize());
    state.SetItemsProcessed(state.iterations() * m.triangles.GetSize());
    state.counters["strips"] = static_cast<double>(strips);
}

void BM_JoinStrips(benchmark::State& state)
{
    const Mesh& m = Cached(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Consolidated before the loop, so only the joining is timed, with the same input in each
    // iteration.
    const CStripList strips = Consolidate(m);
    CStrip out;
    for (auto _ : state) {
        JoinStrips(strips, out);
        benchmark::DoNotOptimize(out.GetNumIndex());
    }
    state.SetItemsProcessed(state.iterations() * m.triangles.GetSize());
    state.counters["strips"] = static_cast<double>(strips.GetSize());
}

void BM_JoinFullScan(benchmark::State& state)
{
    const Mesh& m = Cached(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const CStripList strips = Consolidate(m);
    CStrip fast;
    JoinStrips(strips, fast);
    CUIntArray slow;
    for (auto _ : state) slow = FullScanJoin(strips);
    // Compares length, values and order after the timed loop, so the check does not count in the
    // time.
    if (slow.vec() != fast.GetIndices().vec()) state.SkipWithError("full scan and indexed join differ");
    state.SetItemsProcessed(state.iterations() * m.triangles.GetSize());
    state.counters["strips"] = static_cast<double>(strips.GetSize());
}

// Arguments: mesh kind (0 grid, 1 Delaunay), triangles.
BENCHMARK(BM_TrianglesToStrip)->ArgsProduct({{0, 1}, {100000, 1000000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Consolidate)->ArgsProduct({{0, 1}, {100000, 1000000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinStrips)->ArgsProduct({{0, 1}, {100000, 1000000}})->Unit(benchmark::kMillisecond);
// One iteration is enough for the check and keeps the slow scan from being repeated to fill the
// usual measuring time.
BENCHMARK(BM_JoinFullScan)->ArgsProduct({{0, 1}, {100000}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
