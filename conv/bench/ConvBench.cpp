// Points per second of UTM 32 ED50 -> geographic WGS84, through the library's
// conversion export and, side by side, through PROJ's proj_trans with the same
// datum shift (Molodensky, ellipsoidal height 0).
#include "Qzconv.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr size_t kPoints = 1000000;

// One set of input points shared by the benchmarks, so that the library and PROJ are timed on the
// same data.
struct Points {
    std::vector<double> x, y;
    Points()
    {
        // The fixed seed gives the same points on each run, which keeps timings comparable.
        std::mt19937_64 rng(17);
        // Eastings lie around the 500000 m of the zone's central meridian; northings run from
        // about 36 to 47 degrees north.
        std::uniform_real_distribution<double> ex(300000.0, 800000.0), ny(4000000.0, 5200000.0);
        x.resize(kPoints);
        y.resize(kPoints);
        for (size_t i = 0; i < kPoints; ++i) {
            x[i] = ex(rng);
            y[i] = ny(rng);
        }
    }
};

const Points& TestPoints()
{
    // Built at the first call. The benchmarks call this before their timing loop, so filling the
    // arrays is not measured.
    static Points p;
    return p;
}

void BM_QzconvUtm32Ed50ToWgs84(benchmark::State& state)
{
    if (Qzconv_Init() != 1) {
        state.SkipWithError("catalogue not loaded");
        return;
    }
    const int c = Qzconv_Conversion_New();
    // Catalogue IDs: 11 is UTM zone 32 on ED50, 33 is geographic on WGS 84.
    Qzconv_Conversion_SetInputSystemID(c, 11);
    Qzconv_Conversion_SetOutputSystemID(c, 33);
    const Points& p = TestPoints();
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i) {
            // Convert writes its result over its arguments, so each point is copied and the shared
            // arrays stay as they are for the next pass.
            double x = p.x[i], y = p.y[i];
            Qzconv_Conversion_Convert(c, &x, &y, nullptr, nullptr);
            sink += x + y;
        }
    }
    // The sum and this call keep the results in use, so the compiler cannot drop the loop as dead
    // code.
    benchmark::DoNotOptimize(sink);
    // One iteration converts the whole set, so the points done are iterations times kPoints.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
    Qzconv_Conversion_Delete(c);
}

// International 1924 -> WGS 84: da and df are the differences of the two.
const char* kPipeline =
    "+proj=pipeline +step +inv +proj=utm +zone=32 +a=6378388 +rf=297 "
    "+step +proj=molodensky +a=6378388 +rf=297 +dx=-87 +dy=-98 +dz=-121 "
    "+da=-251 +df=-1.41927094e-05 "
    "+step +proj=unitconvert +xy_in=rad +xy_out=deg";

// Times PROJ on the pipeline above, after comparing its results with the library's. The comparison
// runs before the timing loop; if the catalogue does not load, only the max_diff_mm counter is
// missing.
void BM_ProjTransUtm32Ed50ToWgs84(benchmark::State& state)
{
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, kPipeline);
    if (!pj) {
        state.SkipWithError("PROJ pipeline not created");
        proj_context_destroy(ctx);
        return;
    }
    const Points& p = TestPoints();
    // The two pipelines must be the same conversion: their largest difference
    // over the first thousand points, in millimetres, goes with the timing.
    if (Qzconv_Init() == 1) {
        const int c = Qzconv_Conversion_New();
        Qzconv_Conversion_SetInputSystemID(c, 11);
        Qzconv_Conversion_SetOutputSystemID(c, 33);
        double worst = 0;
        for (size_t i = 0; i < 1000; ++i) {
            double x = p.x[i], y = p.y[i];
            Qzconv_Conversion_Convert(c, &x, &y, nullptr, nullptr);
            const PJ_COORD out = proj_trans(pj, PJ_FWD, proj_coord(p.x[i], p.y[i], 0, 0));
            // Both results are in degrees, and a degree of latitude is taken as 111320 m; for
            // longitude that shrinks with the cosine of the latitude. A latitude difference of
            // 1e-8 degrees counts as about 1.1 mm.
            const double d = std::hypot((x - out.xy.x) * 111320.0 * std::cos(y * 0.017453292519943295),
                                        (y - out.xy.y) * 111320.0);
            worst = std::max(worst, d);
        }
        state.counters["max_diff_mm"] = worst * 1000.0;
        Qzconv_Conversion_Delete(c);
    }
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i) {
            PJ_COORD in = proj_coord(p.x[i], p.y[i], 0, 0);
            PJ_COORD out = proj_trans(pj, PJ_FWD, in);
            sink += out.xy.x + out.xy.y;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
    // The transformation was created in this context, so it is destroyed before it.
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

// Two conversions used alternately: every call initialises the engine again.
void BM_QzconvAlternatingConversions(benchmark::State& state)
{
    if (Qzconv_Init() != 1) {
        state.SkipWithError("catalogue not loaded");
        return;
    }
    const int a = Qzconv_Conversion_New();
    const int b = Qzconv_Conversion_New();
    Qzconv_Conversion_SetInputSystemID(a, 11);
    Qzconv_Conversion_SetOutputSystemID(a, 33);
    // The second conversion goes from system 1, Gauss-Boaga, to system 21, UTM zone 32 on WGS 84,
    // so it shares neither end with the first.
    Qzconv_Conversion_SetInputSystemID(b, 1);
    Qzconv_Conversion_SetOutputSystemID(b, 21);
    const Points& p = TestPoints();
    double sink = 0;
    size_t i = 0;
    for (auto _ : state) {
        double x = p.x[i % kPoints], y = p.y[i % kPoints];
        // Even steps use b and odd steps a, so no two calls in a row use the same conversion.
        Qzconv_Conversion_Convert((i & 1) ? a : b, &x, &y, nullptr, nullptr);
        sink += x;
        ++i;
    }
    benchmark::DoNotOptimize(sink);
    // Here an iteration is a single point, unlike the two benchmarks above.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    Qzconv_Conversion_Delete(a);
    Qzconv_Conversion_Delete(b);
}

}  // namespace

BENCHMARK(BM_QzconvUtm32Ed50ToWgs84)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjTransUtm32Ed50ToWgs84)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QzconvAlternatingConversions);

BENCHMARK_MAIN();
