// Height queries on a terrain model of about 1,000,000 triangles: the model's
// TinEvaluate with its elements loaded (cached) and right after opening
// (cold, each element read from disk on first use), side by side with CGAL's
// Delaunay locate plus plane interpolation over the very same triangles; and
// the open of a model file with 10,000 element sections.
#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Projection_traits_xy_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IniFile.h"
#include "TinBuilder.h"
#include "TinMesh.h"
#include "Triangle3D.h"
#include "../../tin/tests/TinModelWriter.h"

namespace {

namespace fs = std::filesystem;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Gt = CGAL::Projection_traits_xy_3<K>;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<unsigned, Gt>;
using Tds = CGAL::Triangulation_data_structure_2<Vb>;
using Delaunay = CGAL::Delaunay_triangulation_2<Gt, Tds>;

constexpr int kSide = 4;              // 4 x 4 elements
constexpr double kElement = 1000.0;   // element side
// With h points on the hull an element has 2 * 31,250 - 2 - h triangles, so the 16 elements
// together stay just under 1,000,000.
constexpr int kPointsPerElement = 31250;  // about 62,500 triangles each

double terrain(double x, double y) { return 100.0 + 30.0 * std::sin(x / 700.0) * std::cos(y / 500.0) + 0.01 * x; }

// Writes the model files and keeps, for each element, the CGAL triangulation they were made from,
// so both sides answer the same queries on the same triangles. The folder lives as long as the
// object.
struct Model {
    fs::path folder, ini;
    std::vector<std::unique_ptr<Delaunay>> reference;  // one per element, column-major
    size_t triangles = 0;
    std::vector<std::pair<double, double>> queries;

    Model()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string and not the
        // temporary path itself.
        std::string tmpl = (fs::temp_directory_path() / "tin-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        ini = folder / "dtm.ini";
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> u(0.0, kElement);
        tintest::ModelWriter writer(ini, kElement, 0.001);
        reference.resize(kSide * kSide);
        for (int c = 0; c < kSide; ++c)
            for (int r = 0; r < kSide; ++r) {
                const double x0 = c * kElement, y0 = r * kElement;
                std::vector<std::pair<K::Point_3, unsigned>> pts;
                // The number given to a point is the size of pts before it is added, so it equals
                // the point's position.
                auto add = [&](double x, double y) {
                    pts.emplace_back(K::Point_3(x, y, terrain(x, y)), static_cast<unsigned>(pts.size()));
                };
                // The four corners make the hull of each element its full square. Without them the
                // random points would leave uncovered slivers along the borders, where queries
                // would find no triangle.
                add(x0, y0);
                add(x0 + kElement, y0);
                add(x0, y0 + kElement);
                add(x0 + kElement, y0 + kElement);
                while (static_cast<int>(pts.size()) < kPointsPerElement) add(x0 + u(rng), y0 + u(rng));
                auto dt = std::make_unique<Delaunay>(pts.begin(), pts.end());
                CPoint3DArray points;
                points.SetSize(static_cast<int>(pts.size()));
                // CGAL visits vertices in its own order; info() puts each one back at its original
                // index, to which the triangles below refer.
                for (auto v = dt->finite_vertices_begin(); v != dt->finite_vertices_end(); ++v)
                    points[static_cast<int>(v->info())] = CPoint3D(v->point().x(), v->point().y(), v->point().z());
                CTriangleArray tris;
                for (auto f = dt->finite_faces_begin(); f != dt->finite_faces_end(); ++f)
                    tris.Add(CTriangle(f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()));
                triangles += static_cast<size_t>(tris.GetSize());
                CTinBuilder builder;
                // The builder receives the triangles of the reference instead of making its own,
                // which could differ where four points lie on one circle.
                builder.Load(points, &tris, 0.001);
                writer.Add(static_cast<unsigned>(c), static_cast<unsigned>(r), builder, 0.0, 0.0);
                // Column first: column 2, row 1 is stored at 2 * 4 + 1 = 9. The CGAL benchmark
                // computes the same index. The move comes last because the loops above still read
                // dt.
                reference[static_cast<size_t>(c * kSide + r)] = std::move(dt);
            }
        writer.Finish();
        // Queries cover the whole model, 4000 by 4000, and follow from the same seeded generator,
        // so each run asks for the same places.
        std::uniform_real_distribution<double> q(0.0, kSide * kElement);
        for (int i = 0; i < 200000; ++i) queries.emplace_back(q(rng), q(rng));
    }
    ~Model() { fs::remove_all(folder); }
};

// Built by the first benchmark that asks for it, before its timed loop, and shared by the others;
// its destructor removes the folder at program exit.
Model& model()
{
    static Model m;
    return m;
}

void BM_TinEvaluateCached(benchmark::State& state)
{
    Model& m = model();
    CIniFile ini;
    ini.Open(m.ini.c_str());
    CTinMesh mesh;
    mesh.TinOpen(ini, 0, nullptr);
    double z = 0, sum = 0;
    // The 200,000 queries put about 12,500 in each of the 16 elements, so the elements are in
    // memory before timing starts.
    for (const auto& [x, y] : m.queries) mesh.TinEvaluate(MESH_TIN, x, y, &z);  // load every element
    size_t i = 0;
    for (auto _ : state) {
        // The modulo starts the list again when there are more iterations than queries: iteration
        // 200,000 uses query 0.
        const auto& [x, y] = m.queries[i++ % m.queries.size()];
        mesh.TinEvaluate(MESH_TIN, x, y, &z);
        sum += z;
    }
    // Consuming the sum keeps the compiler from dropping the evaluations as unused.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["triangles"] = static_cast<double>(m.triangles);
}

// Cold means a new mesh in each iteration; nothing here empties the operating system's file cache.
// Opening the model is left out of the time, while the element loads caused by the queries are
// counted.
void BM_TinEvaluateCold(benchmark::State& state)
{
    Model& m = model();
    const size_t batch = 20000;
    double sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CIniFile ini;
        ini.Open(m.ini.c_str());
        // Held by pointer so that it can be destroyed by reset() while the clock is stopped.
        auto mesh = std::make_unique<CTinMesh>();
        mesh->TinOpen(ini, 0, nullptr);
        state.ResumeTiming();
        double z = 0;
        // 20,000 queries over 16 elements are about 1,250 each, so the reported time per query
        // contains a share of the loading.
        for (size_t i = 0; i < batch; ++i) {
            mesh->TinEvaluate(MESH_TIN, m.queries[i].first, m.queries[i].second, &z);
            sum += z;
        }
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}

void BM_CgalLocateAndInterpolate(benchmark::State& state)
{
    Model& m = model();
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = m.queries[i++ % m.queries.size()];
        // Dividing by the element side gives the column: x = 2345 gives 2. The minimum keeps a
        // coordinate of exactly 4000, which rounding in the distribution can produce, in the last
        // column instead of a fifth one.
        const int c = std::min(kSide - 1, static_cast<int>(x / kElement));
        const int r = std::min(kSide - 1, static_cast<int>(y / kElement));
        const Delaunay& dt = *m.reference[static_cast<size_t>(c * kSide + r)];
        // The traits project onto the xy plane, so the z of the query plays no part in the search.
        const auto face = dt.locate(K::Point_3(x, y, 0));
        // A point outside the hull yields an infinite face, one of whose vertices has no usable
        // coordinates, so it must be skipped before the corners are read.
        if (!dt.is_infinite(face)) {
            const auto& a = face->vertex(0)->point();
            const auto& b = face->vertex(1)->point();
            const auto& d = face->vertex(2)->point();
            const CTriangle3D t(CPoint3D(a.x(), a.y(), a.z()), CPoint3D(b.x(), b.y(), b.z()),
                                CPoint3D(d.x(), d.y(), d.z()));
            sum += t.Evaluate(x, y);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_IniOpen10kSections(benchmark::State& state)
{
    // Being static, the file is written once, although the library may call this function several
    // times while it settles the iteration count.
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("tin-bench-ini-" + std::to_string(::getpid()) + ".ini");
        // Binary mode keeps the line ends exactly as written in the format.
        std::ofstream out(p, std::ios::binary);
        char line[512];
        for (int r = 0; r < 100; ++r)
            for (int c = 0; c < 100; ++c) {
                // Column before row in the names, as in the coordinates: c = 3, r = 7 gives
                // [El_3_7] with xMin 3000, yMin 7000, xMax 4000 and yMax 8000.
                std::snprintf(line, sizeof line,
                              "[El_%d_%d]\r\nPath=El_%d_%d.tin\r\nxMin=%lf\r\nyMin=%lf\r\nzMin=%lf\r\nxMax=%lf\r\n"
                              "yMax=%lf\r\nzMax=%lf\r\nnPoints=%d\r\nnTriangles=%d\r\nxMinTextGeoref=%lf\r\n"
                              "yMaxTextGeoref=%lf\r\n",
                              c, r, c, r, c * 1000.0, r * 1000.0, 12.5, c * 1000.0 + 1000, r * 1000.0 + 1000, 99.0,
                              30000, 60000, c * 1000.0, r * 1000.0 + 1000);
                out << line;
            }
        out << "[ALL]\r\nElementsX=100\r\nElementsY=100\r\nTolerance=0.001000\r\n";
        return p;
    }();
    for (auto _ : state) {
        CIniFile ini;
        benchmark::DoNotOptimize(ini.Open(path.c_str()));
    }
    // 100 * 100 element sections and the closing [ALL].
    state.counters["sections"] = 10001;
}

}  // namespace

BENCHMARK(BM_TinEvaluateCached);
// One iteration is a batch of 20,000 queries, hence milliseconds; the cached and CGAL runs time a
// single query per iteration.
BENCHMARK(BM_TinEvaluateCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalLocateAndInterpolate);
BENCHMARK(BM_IniOpen10kSections)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
