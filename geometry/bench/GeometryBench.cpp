// Throughput of line of sight, polyline thinning and point in polygon, each
// beside a reference: gdal_viewshed (a separate process, so its timings carry
// process start-up and file I/O) and GEOS through its C interface.
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DouglasPeucker.h"
#include "GeoPredicates.h"
#include "LosSweep.h"
#include "Qzlos.h"
#include "SyntheticTerrain.h"

using namespace vortana::geo;

namespace {

// Returns the one temporary folder of this process, or an empty string when it could not be
// created. The static initialiser runs on the first call, so the GDAL benchmarks and the clean-up
// in main see the same path.
std::string ScratchFolder()
{
    static std::string folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vortana-geombench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, which is why the template has to be a
        // writable string.
        const char* made = ::mkdtemp(tmpl.data());
        return std::string(made ? made : "");
    }();
    return folder;
}

// Full visibility run through the exported function with the observer at the centre cell. The
// terrain is built before the loop, so its cost is not timed.
void BM_QzlosVisibility(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    bench::Terrain t = bench::MakeTerrain(size);
    const double x = t.CentreX(size / 2), y = t.CentreY(size / 2);
    for (auto _ : state) {
        // The 2.0 matches the -oz 2 given to gdal_viewshed. The terrain is 10 km wide at every
        // size, so a limit of 1e12 cuts nothing off.
        const int ok = Qzlos_Visibility(x, y, 2.0, 1e12, &t.grid, &t.vis, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    // Counted after the timed loop from the map of the last run; a visible cell holds 255.
    size_t visible = 0;
    for (uint8_t v : t.out) visible += v == 255;
    state.counters["visible_share"] = static_cast<double>(visible) / t.out.size();
    // This counter flag multiplies the cells of one run by the number of iterations and divides by
    // the elapsed time, which gives cells per second.
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.out.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is measured because CPU time of the calling thread would leave out work done by other
// threads.
BENCHMARK(BM_QzlosVisibility)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The indexed sweep with every sector on the calling thread: the cost of
// the index itself, without the worker threads.
void BM_QzlosIndexedOneThread(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    bench::Terrain t = bench::MakeTerrain(size);
    const double x = t.CentreX(size / 2), y = t.CentreY(size / 2);
    for (auto _ : state) {
        // The final argument 1 keeps the work on the calling thread; the mode is named here
        // because Qzlos_Visibility fixes it to Horizon.
        const int ok =
            qzlos::Visibility(x, y, 2.0, 1e12, &t.grid, &t.vis, nullptr, qzlos::SweepMode::AzimuthIndex, 1);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.out.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_QzlosIndexedOneThread)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The outward sweep behind Qzlos_Visibility with every sector on the calling
// thread.
void BM_QzlosHorizonOneThread(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    bench::Terrain t = bench::MakeTerrain(size);
    const double x = t.CentreX(size / 2), y = t.CentreY(size / 2);
    for (auto _ : state) {
        const int ok = qzlos::Visibility(x, y, 2.0, 1e12, &t.grid, &t.vis, nullptr, qzlos::SweepMode::Horizon, 1);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.out.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_QzlosHorizonOneThread)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An observer in a corner: only four sectors hold cells, so at most four
// threads share the work.
void BM_QzlosVisibilityCorner(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    bench::Terrain t = bench::MakeTerrain(size);
    // The observer stands at the centre of cell (0, 0), half a cell inside the extent, and not on
    // its outer corner.
    const double x = t.CentreX(0), y = t.CentreY(0);
    for (auto _ : state) {
        const int ok = Qzlos_Visibility(x, y, 2.0, 1e12, &t.grid, &t.vis, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.out.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_QzlosVisibilityCorner)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same sweep testing every listed cell against each nearer one (no
// azimuth index), on one thread: the quadratic-per-sector cost the index
// removes.
void BM_QzlosListSweep(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    bench::Terrain t = bench::MakeTerrain(size);
    const double x = t.CentreX(size / 2), y = t.CentreY(size / 2);
    for (auto _ : state) {
        const int ok = qzlos::Visibility(x, y, 2.0, 1e12, &t.grid, &t.vis, nullptr, qzlos::SweepMode::List, 1);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.out.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// The sizes stop at 500 because doubling the side gives four times the cells in a sector and so
// about sixteen times the pair tests.
BENCHMARK(BM_QzlosListSweep)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// gdal_viewshed on the same terrain, the observer at the centre cell or at
// the corner cell (0, 0) as the two Qzlos benchmarks above place it.
void GdalViewshed(benchmark::State& state, bool corner)
{
    const int size = static_cast<int>(state.range(0));
    const std::string folder = ScratchFolder();
    // The shell returns non-zero when the program is not on the PATH. The check comes before the
    // terrain is built, so a machine without GDAL skips at once.
    if (folder.empty() || std::system("command -v gdal_viewshed >/dev/null 2>&1") != 0) {
        state.SkipWithError("gdal_viewshed not available");
        return;
    }
    bench::Terrain t = bench::MakeTerrain(size);
    // The size is part of the name, so terrains of different sizes do not overwrite one another in
    // the shared folder.
    const std::string base = folder + "/terrain" + std::to_string(size);
    if (!bench::WriteBil(t, base)) {
        state.SkipWithError("cannot write the terrain");
        return;
    }
    const int cell = corner ? 0 : size / 2;
    char cmd[1024];
    // -cc 0 switches the curvature correction off. The observer is given in map coordinates at the
    // same cell centre the Qzlos benchmarks use, and the quotes keep a temporary path with spaces
    // in one piece.
    std::snprintf(cmd, sizeof cmd, "gdal_viewshed -q -cc 0 -oz 2 -ox %.6f -oy %.6f '%s.bil' '%s.tif' >/dev/null 2>&1",
                  t.CentreX(cell), t.CentreY(cell), base.c_str(), base.c_str());
    for (auto _ : state) {
        // Timed by hand because the work happens in a child process, whose CPU time is not that of
        // this one. std::system returns after the child ends, so the interval covers its start-up,
        // reading and writing.
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(cmd);
        const auto end = std::chrono::steady_clock::now();
        // A failed run must not be reported as a fast one, so the benchmark is marked as an error
        // and the loop is left.
        if (rc != 0) {
            state.SkipWithError("gdal_viewshed failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.heights.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GdalViewshed(benchmark::State& state) { GdalViewshed(state, false); }
void BM_GdalViewshedCorner(benchmark::State& state) { GdalViewshed(state, true); }
// UseManualTime makes the library take the durations handed to SetIterationTime in place of its
// own clock.
BENCHMARK(BM_GdalViewshed)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GdalViewshedCorner)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseManualTime();

// A wandering line of n points with small-scale noise over large bends.
void MakeLine(int n, std::vector<double>& x, std::vector<double>& y)
{
    // The fixed seed gives both simplifiers the same line, so their timings and kept counts can be
    // compared.
    std::mt19937 rng(99);
    std::normal_distribution<double> jitter(0.0, 0.5);
    x.resize(n);
    y.resize(n);
    for (int i = 0; i < n; ++i) {
        // Steps advance x by 0.01 while its jitter has a deviation of 0.1, so x can run backwards
        // between neighbours. The y noise has a deviation of 0.5 over bends of height 50 and 10.
        const double s = i * 0.01;
        x[i] = s + jitter(rng) * 0.2;
        y[i] = 50.0 * std::sin(s * 0.013) + 10.0 * std::sin(s * 0.21) + jitter(rng);
    }
}

constexpr int kLinePoints = 1000000;
// In coordinate units: twice the 0.5 deviation of the noise in y, so much of the noise is thinned
// away while the large bends remain.
constexpr double kTolerance = 1.0;

// The simplifier takes writable arrays, so x0 and y0 keep the untouched line and x and y are
// refilled from them for each iteration.
void BM_DouglasPeucker(benchmark::State& state)
{
    std::vector<double> x0, y0;
    MakeLine(kLinePoints, x0, y0);
    std::vector<double> x(x0.size()), y(y0.size());
    int kept = 0;
    for (auto _ : state) {
        // The two copies of a million doubles are kept out of the measured time.
        state.PauseTiming();
        std::copy(x0.begin(), x0.end(), x.begin());
        std::copy(y0.begin(), y0.end(), y.begin());
        state.ResumeTiming();
        kept = vortana::SemplificaDouglasPeucker(x.data(), y.data(), kLinePoints, kTolerance);
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = kept;
    state.counters["points/s"] = benchmark::Counter(kLinePoints, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DouglasPeucker)->Unit(benchmark::kMillisecond);

// GEOS counterpart on the same line and tolerance. The input geometry is not modified, so no copy
// is needed between iterations; freeing the result is part of the timed work.
void BM_GeosSimplify(benchmark::State& state)
{
    std::vector<double> x, y;
    MakeLine(kLinePoints, x, y);
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, kLinePoints, 2);
    for (int i = 0; i < kLinePoints; ++i) GEOSCoordSeq_setXY_r(ctx, seq, i, x[i], y[i]);
    // The line string takes ownership of the sequence, so destroying the line later frees both.
    GEOSGeometry* line = GEOSGeom_createLineString_r(ctx, seq);
    int kept = 0;
    for (auto _ : state) {
        GEOSGeometry* s = GEOSSimplify_r(ctx, line, kTolerance);
        kept = GEOSGetNumCoordinates_r(ctx, s);
        GEOSGeom_destroy_r(ctx, s);
    }
    state.counters["kept"] = kept;
    state.counters["points/s"] = benchmark::Counter(kLinePoints, benchmark::Counter::kIsIterationInvariantRate);
    GEOSGeom_destroy_r(ctx, line);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosSimplify)->Unit(benchmark::kMillisecond);

// Star-shaped clockwise ring of n vertices (closed), and query points over
// its bounding box.
struct PipCase {
    // x and y hold the ring, qx and qy the query points. sizes has the vertex count of the single
    // ring, in the array form PolygonContainsPoint expects.
    std::vector<double> x, y, qx, qy;
    int sizes[1];
};

// The seed is fixed, so the benchmarks get identical rings and queries for the same n and their
// inside counters can be compared. The queries for 100 and 10000 vertices differ, because the
// radii are drawn first from the same generator.
PipCase MakePip(int n)
{
    PipCase c;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> radius(60.0, 100.0), q(-100.0, 100.0);
    for (int i = 0; i < n; ++i) {
        // With n = 4 the angles are 0, -90, -180 and -270 degrees, which runs clockwise when y
        // points up.
        const double a = -2.0 * M_PI * i / n;  // clockwise
        const double r = radius(rng);
        c.x.push_back(r * std::cos(a));
        c.y.push_back(r * std::sin(a));
    }
    // The first vertex is repeated to close the ring, which a GEOS linear ring requires; the count
    // below is therefore n + 1.
    c.x.push_back(c.x[0]);
    c.y.push_back(c.y[0]);
    c.sizes[0] = n + 1;
    for (int i = 0; i < 1024; ++i) {
        c.qx.push_back(q(rng));
        c.qy.push_back(q(rng));
    }
    return c;
}

void BM_PolygonContainsPoint(benchmark::State& state)
{
    const PipCase c = MakePip(static_cast<int>(state.range(0)));
    int inside = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the hits among the 1024 queries and not a
        // running total.
        inside = 0;
        // A return of 0 is what counts as inside here, whereas the GEOS version below counts a
        // return of 1.
        for (size_t i = 0; i < c.qx.size(); ++i)
            inside += PolygonContainsPoint(c.qx[i], c.qy[i], c.x.data(), c.y.data(), c.sizes, 1) == 0;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(c.qx.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PolygonContainsPoint)->Arg(100)->Arg(10000);

// One body for plain and prepared containment. The prepared geometry and the query points are
// created before the loop, so the figures cover the containment calls without the setup.
template <bool Prepared>
void GeosContains(benchmark::State& state)
{
    const PipCase c = MakePip(static_cast<int>(state.range(0)));
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, c.sizes[0], 2);
    for (int i = 0; i < c.sizes[0]; ++i) GEOSCoordSeq_setXY_r(ctx, seq, i, c.x[i], c.y[i]);
    // Ownership passes from sequence to ring to polygon, so a single destroy of the polygon
    // releases all three.
    GEOSGeometry* poly = GEOSGeom_createPolygon_r(ctx, GEOSGeom_createLinearRing_r(ctx, seq), nullptr, 0);
    const GEOSPreparedGeometry* prep = Prepared ? GEOSPrepare_r(ctx, poly) : nullptr;
    std::vector<GEOSGeometry*> points;
    for (size_t i = 0; i < c.qx.size(); ++i) points.push_back(GEOSGeom_createPointFromXY_r(ctx, c.qx[i], c.qy[i]));
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        // The comparison with 1 matters: GEOS returns 2 on an exception, which would otherwise
        // inflate the sum.
        for (GEOSGeometry* p : points)
            inside += (Prepared ? GEOSPreparedContains_r(ctx, prep, p) : GEOSContains_r(ctx, poly, p)) == 1;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(c.qx.size()), benchmark::Counter::kIsIterationInvariantRate);
    for (GEOSGeometry* p : points) GEOSGeom_destroy_r(ctx, p);
    // The prepared geometry refers to the polygon, so it goes first; the context is needed by all
    // these calls and is released last.
    if (prep) GEOSPreparedGeom_destroy_r(ctx, prep);
    GEOSGeom_destroy_r(ctx, poly);
    GEOS_finish_r(ctx);
}

void BM_GeosContains(benchmark::State& state) { GeosContains<false>(state); }
void BM_GeosPreparedContains(benchmark::State& state) { GeosContains<true>(state); }
BENCHMARK(BM_GeosContains)->Arg(100)->Arg(10000);
BENCHMARK(BM_GeosPreparedContains)->Arg(100)->Arg(10000);

}  // namespace

// Runs the selected benchmarks and then deletes the scratch folder. If no GDAL benchmark asked for
// the folder, the call below creates it just before it is removed.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv; whatever is left over is reported and ends
    // the program before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string folder = ScratchFolder();
    if (!folder.empty()) {
        std::error_code ec;
        // The error_code overload does not throw on a file system error, so a failed removal
        // leaves the exit code at 0.
        std::filesystem::remove_all(folder, ec);
    }
    return 0;
}
