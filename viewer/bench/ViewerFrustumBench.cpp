// Screen measures of terrain boxes: mixed boxes (inside, crossing the view's
// sides, behind the camera, straddling the near plane) through the clipping,
// with a count of heap allocations made while measuring.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "scene/Scene.h"
#include "scene/ViewFrustum.h"

namespace {
std::atomic<long> g_allocations{0};
}

// The hook pairs malloc with free on purpose; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void MeasureMixedBoxes(benchmark::State& state)
{
    CAirplane airplane;
    CSceneExtents extents;
    extents.SetExtents(0, 0, 0, 1000, 1000, 100);
    extents.Calculate();
    CViewRect rect{0, 0, 1280, 1024};
    CViewFrustum frustum(airplane, extents, rect);
    const float n = 0.01f, f = 10.0f, h = 0.01f * 0.41421356f;
    float p[16] = {};
    p[0] = n / (h * 1.25f);
    p[5] = n / h;
    p[10] = -(f + n) / (f - n);
    p[11] = -1;
    p[14] = -2 * f * n / (f - n);
    const float mv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -0.5f, 1};
    const int vp[4] = {0, 0, 1280, 1024};
    frustum.SetFrameState(mv, p, vp);
    std::vector<std::array<float, 6>> boxes;
    uint32_t seed = 7;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    for (int i = 0; i < 4096; ++i) {
        const float x = rnd() * 2 - 1, y = rnd() * 2 - 1, z = rnd() * 1.2f - 0.8f, s = 0.01f + rnd() * 0.2f;
        boxes.push_back({x, y, z, x + s, y + s, z + s * 0.3f});
    }
    size_t i = 0;
    long visible = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        uint32_t area, va;
        int lo, hi;
        visible += frustum.CalculateVisibilityAndDistances(boxes[i].data(), &area, &va, &lo, &hi);
        benchmark::DoNotOptimize(area);
        i = (i + 1) & 4095;
    }
    state.counters["allocations"] = double(g_allocations.load() - before);
    state.counters["visible_share"] = double(visible) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureMixedBoxes);

}  // namespace

BENCHMARK_MAIN();
