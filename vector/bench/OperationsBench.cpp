// The arc clean beside GEOSNode on the same random crossing segments, and
// the polygon build of an N x N grid beside GEOSPolygonize.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "Buffer.h"
#include "Topologia.h"

namespace {

// The square's side grows with the root of n, so the density stays at one segment per 100 square
// units: 10000 segments give a side of 1000. Crossings per segment thus stay about the same at
// each size. The fixed seed hands BM_Clean and BM_GeosNode identical input.
std::vector<std::array<double, 4>> Segments(int n)
{
    std::mt19937 rng(4);
    const double side = std::sqrt(static_cast<double>(n)) * 10;
    std::uniform_real_distribution<double> u(0, side), d(-8, 8);
    std::vector<std::array<double, 4>> out;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        // A braced list is evaluated left to right, so the x offset is drawn before the y offset
        // with any compiler.
        out.push_back({x, y, x + d(rng), y + d(rng)});
    }
    return out;
}

void BM_Clean(benchmark::State& state)
{
    SetTolleranza(1e-5);
    const auto segs = Segments(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The list is rebuilt with the clock stopped, so each timed clean starts from the same raw
        // arcs. Its destruction at the end of the loop body does fall inside the timing.
        state.PauseTiming();
        CListaArchi arcs;
        // A new arc list may already hold fields loaded from a template in the data folder;
        // emptying them keeps the attribute table out of the measurement.
        arcs.SvuotaCampi();
        for (const auto& s : segs) {
            auto a = std::make_unique<CArco>();
            a->Alloca(2, 0, 0);
            a->SetVertice(1, s[0], s[1]);
            a->SetVertice(2, s[2], s[3]);
            // The arc's extent needs both vertices in place, and the list's extent below needs the
            // last arc added.
            a->CalcolaEstensione();
            arcs.Aggiungi(std::move(a));
        }
        arcs.Estensione.DaLista(arcs);
        state.ResumeTiming();
        arcs.PulisciArchi(static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(arcs.GetSize());
    }
}
BENCHMARK(BM_Clean)->Args({10000, 0})->Args({10000, 1})->Args({50000, 0})->Args({50000, 1})->Args({200000, 0})->Unit(benchmark::kMillisecond);

void BM_GeosNode(benchmark::State& state)
{
    const auto segs = Segments(static_cast<int>(state.range(0)));
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> lines;
    for (const auto& s : segs) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, 2, 2);
        GEOSCoordSeq_setXY_r(ctx, seq, 0, s[0], s[1]);
        GEOSCoordSeq_setXY_r(ctx, seq, 1, s[2], s[3]);
        lines.push_back(GEOSGeom_createLineString_r(ctx, seq));
    }
    // The collection takes over the lines, so destroying it frees them and the pointers left in
    // the vector must not be freed again.
    GEOSGeometry* all = GEOSGeom_createCollection_r(ctx, GEOS_MULTILINESTRING, lines.data(), static_cast<unsigned>(lines.size()));
    for (auto _ : state) {
        GEOSGeometry* noded = GEOSNode_r(ctx, all);
        // Noding leaves separate pieces between crossings; the merge joins those that meet where
        // only two ends come together.
        GEOSGeometry* merged = GEOSLineMerge_r(ctx, noded);
        benchmark::DoNotOptimize(merged);
        GEOSGeom_destroy_r(ctx, merged);
        GEOSGeom_destroy_r(ctx, noded);
    }
    GEOSGeom_destroy_r(ctx, all);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosNode)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The grid has 2 * n * (n + 1) unit arcs around n * n cells: n = 300 gives 180600 arcs and 90000
// cells. Arcs and polygon list are set up with the clock stopped.
void BM_BuildGrid(benchmark::State& state)
{
    SetTolleranza(1e-5);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        CListaArchi arcs;
        arcs.SvuotaCampi();
        for (int k = 0; k <= n; ++k)
            for (int i = 0; i < n; ++i) {
                // For k = 2 and i = 0 this gives the horizontal arc (0,2)-(1,2) and the vertical
                // arc (2,0)-(2,1). Neighbours meet only at their ends.
                for (bool horizontal : {true, false}) {
                    auto a = std::make_unique<CArco>();
                    a->Alloca(2, 0, 0);
                    a->SetVertice(1, horizontal ? i : k, horizontal ? k : i);
                    a->SetVertice(2, horizontal ? i + 1 : k, horizontal ? k : i + 1);
                    a->CalcolaEstensione();
                    arcs.Aggiungi(std::move(a));
                }
            }
        arcs.Estensione.DaLista(arcs);
        CListaPoligoni polygons;
        state.ResumeTiming();
        // range(1): the clean first, as the exported build does (grid-aligned
        // input: many segments share each coordinate).
        if (state.range(1)) polygons.CostruisciDaArchi(arcs, 0, 0);
        else TopoCostruisciPoligoni(arcs, 0, 0, polygons);
        state.counters["polygons"] = polygons.GetSize();
    }
}
BENCHMARK(BM_BuildGrid)->Args({100, 0})->Args({200, 0})->Args({300, 0})->Args({150, 1})->Args({300, 1})->Args({600, 1})->Unit(benchmark::kMillisecond);

void BM_GeosPolygonizeGrid(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> lines;
    for (int k = 0; k <= n; ++k)
        for (int i = 0; i < n; ++i)
            for (bool horizontal : {true, false}) {
                GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, 2, 2);
                GEOSCoordSeq_setXY_r(ctx, seq, 0, horizontal ? i : k, horizontal ? k : i);
                GEOSCoordSeq_setXY_r(ctx, seq, 1, horizontal ? i + 1 : k, horizontal ? k : i + 1);
                lines.push_back(GEOSGeom_createLineString_r(ctx, seq));
            }
    for (auto _ : state) {
        // GEOSPolygonize expects lines that already meet only at their ends, which the unit
        // segments do. It leaves their ownership with the caller, so one set serves all iterations
        // and is freed line by line after the loop.
        GEOSGeometry* faces = GEOSPolygonize_r(ctx, lines.data(), static_cast<unsigned>(lines.size()));
        state.counters["polygons"] = GEOSGetNumGeometries_r(ctx, faces);
        GEOSGeom_destroy_r(ctx, faces);
    }
    for (GEOSGeometry* l : lines) GEOSGeom_destroy_r(ctx, l);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosPolygonizeGrid)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

// The points are made once before the loop; only the output list is new in each iteration.
void BM_BufferPoints(benchmark::State& state)
{
    SetTolleranza(1e-5);
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0, 1000);
    CListaPunti points;
    points.SvuotaCampi();
    for (int i = 0; i < state.range(0); ++i) points.Aggiungi(std::make_unique<CPunto>(u(rng), u(rng), 0));
    for (auto _ : state) {
        CListaPoligoni out;
        GeneraBuffer(&points, nullptr, nullptr, 5, 10, 1e-6, BufferGrow, out);
        state.counters["polygons"] = out.GetSize();
    }
}
BENCHMARK(BM_BufferPoints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_GeosBufferPoints(benchmark::State& state)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0, 1000);
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> pts;
    for (int i = 0; i < state.range(0); ++i) {
        const double x = u(rng), y = u(rng);
        pts.push_back(GEOSGeom_createPointFromXY_r(ctx, x, y));
    }
    GEOSGeometry* all = GEOSGeom_createCollection_r(ctx, GEOS_MULTIPOINT, pts.data(), static_cast<unsigned>(pts.size()));
    for (auto _ : state) {
        // Nine segments per quarter circle make 36 edges of 10 degrees each. Circles that overlap
        // are merged, so the count below is of the merged parts and can be lower than the number
        // of points.
        GEOSGeometry* b = GEOSBuffer_r(ctx, all, 5, 9);
        state.counters["polygons"] = GEOSGetNumGeometries_r(ctx, b);
        GEOSGeom_destroy_r(ctx, b);
    }
    GEOSGeom_destroy_r(ctx, all);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosBufferPoints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);


// Polygon building from arcs that touch nothing: short segments on a
// lattice, every one a dangle; and open two-segment polylines.
void BM_BuildDangling(benchmark::State& state)
{
    SetTolleranza(1e-5);
    const int n = static_cast<int>(state.range(0));
    // Rounded up so the lattice has room for all n arcs: n = 50000 has a root of about 223.6 and
    // gets 224 columns.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const bool polylines = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        CListaArchi arcs;
        arcs.SvuotaCampi();
        for (int i = 0; i < n; ++i) {
            // Column and row come from the remainder and the integer quotient: with side 224, i =
            // 225 lands at (3, 3). An arc reaches at most 1.5 across and 2 up from its origin,
            // less than the spacing of 3, so no two can touch.
            const double x = (i % side) * 3.0, y = (i / side) * 3.0;
            auto a = std::make_unique<CArco>();
            a->Alloca(polylines ? 3 : 2, 0, 0);
            a->SetVertice(1, x, y);
            a->SetVertice(2, x + 1, y + 0.5);
            if (polylines) a->SetVertice(3, x + 1.5, y + 2);
            a->CalcolaEstensione();
            arcs.Aggiungi(std::move(a));
        }
        arcs.Estensione.DaLista(arcs);
        CListaPoligoni polygons;
        state.ResumeTiming();
        polygons.CostruisciDaArchi(arcs, 0, 0);
        state.counters["polygons"] = polygons.GetSize();
    }
}
// A single iteration is fixed for each case, so the library does not repeat the build to reach its
// minimum time.
BENCHMARK(BM_BuildDangling)->Args({50000, 0})->Args({200000, 0})->Args({40000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
