// Precise label points of 10,000-vertex polygons with holes beside GEOS's
// maximum inscribed circle on the same rings (tolerance 1/1000 of the
// extent). Counter "quality": the boundary distance our point reaches over
// GEOS's radius (1 would be the best possible placement).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <random>
#include <vector>

#include "Geometria.h"
#include "Poligono.h"
#include "PuntoEtichetta.h"

namespace {

// Points go round by equal angle steps with a positive radius, so the ring cannot cross itself.
// The radius stays between 0.6 * 0.85 = 0.51 and 1.0 times the nominal one. With reverse false the
// angle falls and the ring runs clockwise; holes pass true. A fixed seed gives the same ring on
// every run.
std::vector<std::pair<double, double>> Blob(int n, double cx, double cy, double radius, unsigned seed, bool reverse)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> wobble(0.85, 1.0);
    std::vector<std::pair<double, double>> pts;
    for (int k = 0; k < n; ++k) {
        const double a = (reverse ? 1 : -1) * 2 * M_PI * k / n;
        const double r = radius * (0.8 + 0.2 * std::sin(7 * a)) * wobble(rng);
        pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    // An exact copy of the first point closes the ring, since GEOS rejects a linear ring whose
    // ends differ.
    pts.push_back(pts.front());
    return pts;
}

struct Fixture {
    CPoligono polygon;
    GEOSContextHandle_t ctx = nullptr;
    GEOSGeometry* geos = nullptr;
    double extent = 0;

    // The outer ring never comes nearer the origin than about 510, and the holes reach at most 450
    // and 467 from it, so both lie inside and apart from each other.
    Fixture()
    {
        SetTolleranza(1e-5);
        const auto outer = Blob(9000, 0, 0, 1000, 1, false);
        for (const auto& [x, y] : outer) polygon.Aggiungi(x, y);
        std::vector<std::vector<std::pair<double, double>>> holes = {Blob(500, -300, 0, 150, 2, true),
                                                                     Blob(500, 300, 100, 150, 3, true)};
        for (const auto& h : holes) {
            CPoligono hole;
            for (const auto& [x, y] : h) hole.Aggiungi(x, y);
            hole.CalcolaEstensione();
            polygon.AggiungiBuco(hole);
        }
        polygon.CalcolaEstensione();
        extent = std::max(polygon.Estensione.xmax - polygon.Estensione.xmin,
                          polygon.Estensione.ymax - polygon.Estensione.ymin);

        ctx = GEOS_init_r();
        // The ring takes over the coordinate sequence, and the polygon later takes over the rings,
        // so destroying geos frees them all.
        auto ring = [&](const std::vector<std::pair<double, double>>& pts) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(pts.size()), 2);
            for (size_t i = 0; i < pts.size(); ++i)
                GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(i), pts[i].first, pts[i].second);
            return GEOSGeom_createLinearRing_r(ctx, seq);
        };
        std::vector<GEOSGeometry*> inner;
        for (const auto& h : holes) inner.push_back(ring(h));
        geos = GEOSGeom_createPolygon_r(ctx, ring(outer), inner.data(), static_cast<unsigned>(inner.size()));
    }
    // The geometry goes first because its destruction still needs the context.
    ~Fixture()
    {
        GEOSGeom_destroy_r(ctx, geos);
        GEOS_finish_r(ctx);
    }
};

// Built on the first call and then kept, so the benchmarks share one polygon and its construction
// stays outside their timed loops.
Fixture& Shared()
{
    static Fixture f;
    return f;
}

// GEOS returns a two-point line from the centre to the nearest boundary point, so its length is
// the radius.
double GeosRadius(Fixture& f)
{
    GEOSGeometry* line = GEOSMaximumInscribedCircle_r(f.ctx, f.geos, f.extent / 1000);
    double length = 0;
    GEOSLength_r(f.ctx, line, &length);
    GEOSGeom_destroy_r(f.ctx, line);
    return length;
}

void BM_PreciseLabelPoint(benchmark::State& state)
{
    Fixture& f = Shared();
    double x = 0, y = 0;
    for (auto _ : state) {
        PuntoEtichettaPoligono(f.polygon, x, y, 1);
        benchmark::DoNotOptimize(x);
    }
    // x and y hold the last iteration's point; both distances are computed after timing ends.
    state.counters["quality"] = DistanzaDalBordo(x, y, f.polygon) / GeosRadius(f);
}
BENCHMARK(BM_PreciseLabelPoint)->Unit(benchmark::kMillisecond);

void BM_FastLabelPoint(benchmark::State& state)
{
    Fixture& f = Shared();
    double x = 0, y = 0;
    for (auto _ : state) {
        PuntoEtichettaPoligono(f.polygon, x, y, 0);
        benchmark::DoNotOptimize(x);
    }
    state.counters["quality"] = DistanzaDalBordo(x, y, f.polygon) / GeosRadius(f);
}
BENCHMARK(BM_FastLabelPoint)->Unit(benchmark::kMillisecond);

void BM_GeosMaximumInscribedCircle(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(GeosRadius(f));
}
BENCHMARK(BM_GeosMaximumInscribedCircle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
