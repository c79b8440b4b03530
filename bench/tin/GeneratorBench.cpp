// Graphics generator: polygon triangulation of a 100,000-vertex polygon with
// 100 holes beside CGAL's constrained Delaunay triangulation of the same
// rings with the inside marked by nesting, and drapes (features × elements).
#include <benchmark/benchmark.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <list>
#include <random>
#include <vector>

#include "CalculatorTestSupport.h"
#include "GeometricAlgos.h"
#include "Qztri.h"

namespace {

// The coordinates of all rings one after another, outer ring first. parts holds the number of
// points of each ring, its repeated first point included, so the parts add up to the size of x.
struct Polygon {
    CArray<double> x, y, z;
    CUIntArray parts;
};

// A wavy outer ring (radius 900 to 1000 varying along it, with a little
// noise) and 100 square holes of 4 vertices on a grid.
const Polygon& BigPolygon()
{
    // Built at the first call and shared from then on. The benchmarks fetch it before their loops,
    // so making it is not timed.
    static Polygon p = [] {
        Polygon q;
        // The fixed seed gives the same polygon on each run, which keeps times comparable.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        // 100,000 less 400 hole corners leaves 99,600 outer vertices. With the closing points the
        // arrays hold 99,601 + 500 = 100,101 entries.
        const int holes = 100, outer = 100000 - holes * 4;
        for (int k = 0; k < outer; ++k) {
            // The minus sign makes the ring run clockwise. The angle only ever moves one way and
            // the radius stays between 904.5 and 995.5, so the ring can't cross itself despite the
            // noise.
            const double a = -2 * M_PI * k / outer, r = 950 + 45 * std::sin(13 * a) + noise(rng);
            q.x.Add(r * std::cos(a)), q.y.Add(r * std::sin(a)), q.z.Add(0);
        }
        q.x.Add(q.x[0]), q.y.Add(q.y[0]), q.z.Add(0);
        q.parts.Add(static_cast<unsigned>(outer + 1));
        for (int h = 0; h < holes; ++h) {
            // Centres run from -450 to 450 in steps of 100 and the half side is 20, so holes are
            // 60 apart. The farthest corner, 470, 470, is about 665 from the centre, well inside
            // the outer ring.
            const double cx = -450 + 100 * (h % 10), cy = -450 + 100 * (h / 10), s = 20;
            // Anticlockwise, against the direction of the outer ring.
            const double xs[5] = {cx - s, cx + s, cx + s, cx - s, cx - s}, ys[5] = {cy - s, cy - s, cy + s, cy + s, cy - s};
            for (int k = 0; k < 5; ++k) q.x.Add(xs[k]), q.y.Add(ys[k]), q.z.Add(0);
            q.parts.Add(5);
        }
        return q;
    }();
    return p;
}

void BM_TriangulatePolygon(benchmark::State& state)
{
    // A copy, so the shared polygon stays the same for the other benchmarks whatever the call does
    // with its arguments.
    Polygon p = BigPolygon();
    size_t kept = 0;
    for (auto _ : state) {
        CPoint3DArray points;
        CTriangleArray triangles;
        CGeometricAlgos::TriangulatePolygon(p.parts, p.x, p.y, p.z, points, triangles);
        kept = static_cast<size_t>(triangles.GetSize());
        benchmark::DoNotOptimize(triangles.GetData());
    }
    // A check on the work done, to be set beside the CGAL figure: a polygon of 100,000 vertices
    // with 100 holes splits into 100,000 + 2 x 100 - 2 = 100,198 triangles.
    state.counters["triangles"] = static_cast<double>(kept);
}
BENCHMARK(BM_TriangulatePolygon)->Unit(benchmark::kMillisecond);

// The triangulation alone, without keeping the inside.
void BM_QztriPolygonOnly(benchmark::State& state)
{
    const Polygon& p = BigPolygon();
    std::vector<CPoint3D> buffer;
    std::vector<int> rings;
    int start = 0;
    for (unsigned n : p.parts) {
        // The closing point of each ring is left out, so a hole of 5 entries gives 4 points. start
        // still moves on by the full 5, because the source arrays contain it.
        for (unsigned k = 0; k + 1 < n; ++k) buffer.emplace_back(p.x[start + static_cast<int>(k)], p.y[start + static_cast<int>(k)], 0);
        rings.push_back(static_cast<int>(n) - 1);
        start += static_cast<int>(n);
    }
    for (auto _ : state) {
        // Passed by address, so it is set again for each iteration.
        int count = static_cast<int>(buffer.size());
        benchmark::DoNotOptimize(
            Qztri_TriangolaPoligono(&count, buffer.data(), static_cast<int>(rings.size()), rings.data(), 0, nullptr));
    }
}
BENCHMARK(BM_QztriPolygonOnly)->Unit(benchmark::kMillisecond);

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
// -1 means not yet visited, 0 outside, 1 between outer ring and holes, 2 in a hole. Odd is inside;
// an unvisited face is not, as -1 % 2 is -1 in C++.
struct FaceInfo {
    int nesting = -1;
    bool inside() const { return nesting % 2 == 1; }
};
using Fbb = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbb>;
using Tds = CGAL::Triangulation_data_structure_2<CGAL::Triangulation_vertex_base_2<K>, Fb>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

// Gives index to all faces reachable from start without crossing a constrained edge. The
// constrained edges it meets go to border, from which the caller starts the next level.
void markDomains(Cdt& cdt, Cdt::Face_handle start, int index, std::list<Cdt::Edge>& border)
{
    if (start->info().nesting != -1) return;
    std::list<Cdt::Face_handle> queue{start};
    while (!queue.empty()) {
        Cdt::Face_handle f = queue.front();
        queue.pop_front();
        // A face can be queued by several neighbours before its turn comes, so it may already be
        // marked.
        if (f->info().nesting != -1) continue;
        f->info().nesting = index;
        for (int i = 0; i < 3; ++i) {
            Cdt::Edge e(f, i);
            Cdt::Face_handle n = f->neighbor(i);
            if (n->info().nesting == -1) {
                // The edge is stored from the marked side, so the caller can read this level from
                // e.first.
                if (cdt.is_constrained(e)) border.push_back(e);
                else queue.push_back(n);
            }
        }
    }
}

void BM_CgalConstrainedDelaunayMarked(benchmark::State& state)
{
    const Polygon& p = BigPolygon();
    size_t kept = 0;
    for (auto _ : state) {
        // Built inside the loop: inserting, marking and counting are all timed.
        Cdt cdt;
        int start = 0;
        for (unsigned n : p.parts) {
            std::vector<K::Point_2> ring;
            for (unsigned k = 0; k + 1 < n; ++k) ring.emplace_back(p.x[start + static_cast<int>(k)], p.y[start + static_cast<int>(k)]);
            // The last argument closes the ring, which is why the repeated point was left out
            // above.
            cdt.insert_constraint(ring.begin(), ring.end(), true);
            start += static_cast<int>(n);
        }
        std::list<Cdt::Edge> border;
        // The infinite face is outside by definition, so the levels count from it.
        markDomains(cdt, cdt.infinite_face(), 0, border);
        while (!border.empty()) {
            Cdt::Edge e = border.front();
            border.pop_front();
            Cdt::Face_handle n = e.first->neighbor(e.second);
            // Many edges of a ring lead to the same region, and the first one marks it all.
            // Crossing the outer ring goes from 0 to 1, crossing a hole's edge from 1 to 2.
            if (n->info().nesting == -1) markDomains(cdt, n, e.first->info().nesting + 1, border);
        }
        kept = 0;
        // Faces in the dents between the ring and its convex hull have level 0 and those in holes
        // 2, so neither is counted.
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
            if (f->info().inside()) ++kept;
        benchmark::DoNotOptimize(kept);
    }
    state.counters["triangles"] = static_cast<double>(kept);
}
BENCHMARK(BM_CgalConstrainedDelaunayMarked)->Unit(benchmark::kMillisecond);

// Drapes: a grid of small squares over a model of 4 × 4 elements (each of
// 20 × 20 cells, 800 triangles), written at level 0.
void BM_DrapePolygons(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("drape_bench_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    calctest::GridModelSpec spec;
    spec.cellsPerElement = 20;
    spec.elementsX = spec.elementsY = 4;
    const fs::path ini = calctest::MakeGridModel(folder, "model", spec, [](double x, double y) { return 0.01 * x * y; });
    CTinMesh mesh;
    calctest::OpenModel model;
    model.Open(mesh, ini);
    const int side = static_cast<int>(state.range(0));
    std::vector<calctest::ShapeFeature> features;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            calctest::ShapeFeature f;
            // The squares are about half as wide as their spacing, so they don't touch: with side
            // 4 they are 10 wide and 19.75 apart. The last one ends at 69.55, or at 76.86 with
            // side 16.
            const double x = 0.3 + i * 79.0 / side, y = 0.3 + j * 79.0 / side, s = 40.0 / side;
            calctest::AddRing(f, {{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}});
            f.values = {COleVariant(1L)};
            features.push_back(f);
        }
    COrbalDatasetInfo info = calctest::ShapeInfo(
        calctest::WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)}, features));
    for (auto _ : state) {
        // Clears the last iteration's output so that each drape starts without it. The removal is
        // part of the measured time.
        fs::remove_all(folder / "drape");
        CGeometricAlgos g;
        g.DrapeCreate(mesh, folder.c_str(), info, 1, 0, 0, "drape", 1, 0, 1, 2, 3, 4, 0, 1, 0, nullptr, 0, 0, 0, 0, "",
                      0, 0, "");
    }
    // Features times elements of the model.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(side) * side * 16);
    fs::remove_all(folder);
}
// The argument is the number of squares along one side: 4 gives 16 features and 256 items an
// iteration, 16 gives 256 features and 4,096 items.
BENCHMARK(BM_DrapePolygons)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
