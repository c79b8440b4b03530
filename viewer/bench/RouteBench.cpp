// Fly routes: the curve build of a 100 km route with its resampling and
// Douglas-Peucker thinning of the height profile, the thinning alone beside
// GEOS's GEOSSimplify on the same distance-height profile, and the per-frame
// sampling of position and attitude.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <vector>

#include "DouglasPeucker.h"
#include "QzgeomCurve3d.h"
#include "TinMesh.h"
#include "scene/FlyRoute.h"

namespace {

constexpr int kRoutePoints = 200;

// A winding 100 km route over hilly heights.
void FillRoute(CFlyRoute& route)
{
    double x = 0, y = 0;
    for (int i = 0; i < kRoutePoints; ++i) {
        CRoutePoint* p = route.AddPoint();
        const double heading = 0.6 * std::sin(i * 0.07);
        x += 500.0 * std::cos(heading);
        y += 500.0 * std::sin(heading);
        p->x = x;
        p->y = y;
        p->z = 800 + 300 * std::sin(i * 0.21) + 120 * std::sin(i * 1.3);
        p->speed = 300;
    }
}

// The profile CreateCurve thins: every metre of the first spline.
void Profile(std::vector<double>& d, std::vector<double>& z)
{
    CFlyRoute route;
    FillRoute(route);
    route.CreateCurve();
    const double length = route.GetLength();
    const int n = int(length);
    d.resize(size_t(n));
    z.resize(size_t(n));
    for (int j = 0; j < n; ++j) {
        double x, y;
        d[size_t(j)] = length * j / n;
        route.GetCurve()->GetPosition(d[size_t(j)], &x, &y, &z[size_t(j)]);
    }
}

void BM_CreateCurve100km(benchmark::State& state)
{
    CTinMesh terrain;  // present, so the route is resampled
    int curvePoints = 0;
    double length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CFlyRoute route;
        FillRoute(route);
        route.m_pTerrain = &terrain;
        state.ResumeTiming();
        benchmark::DoNotOptimize(route.CreateCurve());
        curvePoints = route.GetCurvePointCount();
        length = route.GetLength();
    }
    state.counters["route_points"] = kRoutePoints;
    state.counters["curve_points"] = curvePoints;
    state.counters["km"] = length / 1000;
}
BENCHMARK(BM_CreateCurve100km)->Unit(benchmark::kMillisecond);

void BM_ProfileDouglasPeucker(benchmark::State& state)
{
    std::vector<double> d0, z0;
    Profile(d0, z0);
    std::vector<double> d, z;
    int kept = 0;
    for (auto _ : state) {
        d = d0;
        z = z0;
        kept = vortana::SemplificaDouglasPeucker(d.data(), z.data(), int(d.size()), 1.0);
        benchmark::DoNotOptimize(kept);
    }
    state.counters["samples"] = double(d0.size());
    state.counters["kept"] = kept;
}
BENCHMARK(BM_ProfileDouglasPeucker)->Unit(benchmark::kMillisecond);

void BM_ProfileGeosSimplify(benchmark::State& state)
{
    std::vector<double> d, z;
    Profile(d, z);
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, unsigned(d.size()), 2);
    for (size_t i = 0; i < d.size(); ++i) GEOSCoordSeq_setXY_r(ctx, seq, unsigned(i), d[i], z[i]);
    GEOSGeometry* line = GEOSGeom_createLineString_r(ctx, seq);
    int kept = 0;
    for (auto _ : state) {
        GEOSGeometry* s = GEOSSimplify_r(ctx, line, 1.0);
        kept = GEOSGetNumCoordinates_r(ctx, s);
        GEOSGeom_destroy_r(ctx, s);
    }
    state.counters["samples"] = double(d.size());
    state.counters["kept"] = kept;
    GEOSGeom_destroy_r(ctx, line);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_ProfileGeosSimplify)->Unit(benchmark::kMillisecond);

// One frame's sampling: GetPositionAt and GetAttitudeAt at a distance that
// moves along the route as playback would.
void BM_SampleFrame(benchmark::State& state)
{
    CFlyRoute route;
    FillRoute(route);
    route.m_nPitchMode = PITCH_CALCULATE;
    route.m_nRollMode = ROLL_CALCULATE;
    route.m_dRollRate = 0.5;
    route.CreateCurve();
    const double length = route.GetLength();
    double d = 0;
    for (auto _ : state) {
        double x, y, z, yaw, pitch, roll;
        route.GetPositionAt(d, x, y, z);
        route.GetAttitudeAt(d, 0.02, yaw, pitch, roll);
        benchmark::DoNotOptimize(x + yaw);
        d += 7.3;
        if (d > length) d = 0;
    }
}
BENCHMARK(BM_SampleFrame)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
