// The locator's hot paths beside their references:
// - a full scan of 8,000 municipalities of about 200 vertices (extent test,
//   then the point-in-polygon test) beside the same scan with CGAL's
//   bounded_side_2 after the same extent test. Target: within 1.5 times.
// - ordering 100,000 labels by distance from the camera beside std::sort of
//   the same keys with their distances already known. Target: within 1.2
//   times.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2_algorithms.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "PositionLocator.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

struct Table {
    std::vector<plugin::CMunicipalPolygon> polygons;
    std::vector<std::vector<K::Point_2>> cgal;
    std::vector<std::pair<double, double>> points;
};

// A grid of 100 x 80 cells of 5 km, each holding a wavy outline of 200
// vertices that nearly fills it, so extents overlap their neighbours' a
// little and several outlines are tested per point.
const Table& Municipalities()
{
    static const Table t = [] {
        Table t;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double cell = 5000;
        for (int j = 0; j < 80; ++j)
            for (int i = 0; i < 100; ++i) {
                plugin::CMunicipalPolygon p;
                const double cx = 400000 + (i + 0.5) * cell, cy = 4400000 + (j + 0.5) * cell;
                const double phase = unit(rng) * 6.28;
                std::vector<K::Point_2> pts;
                for (int v = 0; v < 200; ++v) {
                    const double a = v * 2 * M_PI / 200;
                    const double r = cell * (0.55 + 0.12 * std::sin(7 * a + phase));
                    const double x = double(float(cx + r * std::cos(a))), y = double(float(cy + r * std::sin(a)));
                    p.x.push_back(x);
                    p.y.push_back(y);
                    p.minX = std::min(p.minX, x);
                    p.maxX = std::max(p.maxX, x);
                    p.minY = std::min(p.minY, y);
                    p.maxY = std::max(p.maxY, y);
                    pts.emplace_back(x, y);
                }
                p.count = 200;
                t.polygons.push_back(std::move(p));
                t.cgal.push_back(std::move(pts));
            }
        for (int k = 0; k < 256; ++k)
            t.points.emplace_back(400000 + unit(rng) * 500000, 4400000 + unit(rng) * 400000);
        return t;
    }();
    return t;
}

void BM_LocatorScan(benchmark::State& state)
{
    const Table& t = Municipalities();
    size_t k = 0;
    for (auto _ : state) {
        const auto& [x, y] = t.points[k++ & 255];
        int found = 0;
        for (const plugin::CMunicipalPolygon& p : t.polygons) found += p.Contains(x, y);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LocatorScan);

void BM_CgalScan(benchmark::State& state)
{
    const Table& t = Municipalities();
    size_t k = 0;
    for (auto _ : state) {
        const auto& [x, y] = t.points[k++ & 255];
        const K::Point_2 q(x, y);
        int found = 0;
        for (size_t i = 0; i < t.polygons.size(); ++i) {
            const plugin::CMunicipalPolygon& p = t.polygons[i];
            if (x < p.minX || x > p.maxX || y < p.minY || y > p.maxY) continue;
            found += CGAL::bounded_side_2(t.cgal[i].begin(), t.cgal[i].end(), q, K()) != CGAL::ON_UNBOUNDED_SIDE;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_CgalScan);

// 100,000 labels over 600 km (about a third within three cells of the
// camera), or all of them within 300 km (every one near: nothing set apart).
std::vector<plugin::LabelKey> Labels(bool allNear)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<plugin::LabelKey> keys(100000);
    const double span = allNear ? 300000 : 600000;
    for (uint32_t i = 0; i < keys.size(); ++i) {
        const double x = 600000 - span / 2 + unit(rng) * span, y = 4600000 - span / 2 + unit(rng) * span;
        keys[i] = {0.0, plugin::LabelCell(x), plugin::LabelCell(y), x, y, i};
    }
    return keys;
}

void BM_OrderLabelKeys(benchmark::State& state)
{
    const std::vector<plugin::LabelKey> source = Labels(state.range(0) != 0);
    std::vector<plugin::LabelKey> keys;
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        state.ResumeTiming();
        plugin::OrderLabelKeys(keys, 600000, 4600000);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_OrderLabelKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StdSortKeys(benchmark::State& state)
{
    std::vector<plugin::LabelKey> source = Labels(state.range(0) != 0);
    plugin::OrderLabelKeys(source, 600000, 4600000);  // the same distances
    std::shuffle(source.begin(), source.end(), std::mt19937(3));
    std::vector<plugin::LabelKey> keys;
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end(),
                  [](const plugin::LabelKey& a, const plugin::LabelKey& b) { return a.distance < b.distance; });
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_StdSortKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
