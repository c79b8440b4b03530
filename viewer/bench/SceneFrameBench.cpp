// One frame of the scene over the demo territory at 1280 x 1024 on the
// software rasteriser, beside the super-model's draw alone with the same
// matrices: the difference is the scene's own steps (flags, camera, sky,
// projection, theme pass). Heap allocations are counted per frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "DemoTerritory.h"
#include "EglContext.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "scene/Scene.h"

namespace {
// Counts calls from every thread of the process, so a difference of two readings also includes
// what other threads allocated in between.
std::atomic<long> g_allocations{0};
}

// The hook pairs malloc with free on purpose; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    // Relaxed order is enough because the counter guards no other data. The default array form of
    // new forwards here and is counted too; direct malloc calls are not.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for a failure here, so a request for zero
    // bytes asks for one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

struct Fixture {
    // Members are built in this order and destroyed in reverse, so the context exists before the
    // scene and outlives it, and focus exists before the scene takes its address.
    vortana::test::EglContext context{1280, 1024};
    fs::path folder = fs::temp_directory_path() / ("scene_bench_" + std::to_string(::getpid()));
    volatile int32_t focus = 0;
    CScene scene{&focus};
    // Stays false when the constructor returns early, and the benchmarks then skip with an error.
    bool ok = false;

    Fixture()
    {
        CGlExtensions::Init();
        std::string error;
        bool reused = false;
        const demoterritory::Parameters p{1, 4000};
        if (!demoterritory::Generate((folder / "DemoTerritory").string(), p, &reused, &error)) return;
        scene.SetViewport(1280, 1024);
        ok = scene.ProjectLoad((folder / "DemoTerritory" / demoterritory::kProjectFile).string().c_str());
        // The oblique view of the README.
        const demoterritory::CDemoTerrain t(p);
        scene.GetAirplane().SetPosition(t.CentreX(), t.CentreY() - 2 * t.Radius(), t.Radius(), 1);
        scene.GetAirplane().GetCamera().SetAngles(330, 0, 1);
        // These frames run before any timing, and glFinish waits for their rendering so that none
        // of it spills into the first measured frame.
        for (int k = 0; k < 3; ++k) scene.Draw(-90);
        glFinish();
    }
    ~Fixture()
    {
        // The project is unloaded before its files are deleted, while the scene and context
        // members are still alive.
        scene.ProjectUnload();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void SuperModelAlone()
    {
        CProject& project = scene.GetProject();
        const CRequestManagers managers{&project.m_ManagerModelsHighRes, &project.m_ManagerBlobsTS4,
                                        &project.m_ManagerBlobsTS3, &project.m_ManagerBlobsBase,
                                        &project.m_ManagerWmsTexture};
        // Takes the projection as the last scene.Draw left it, so a scene draw has to come first.
        project.m_SuperModel.Draw(scene.GetProjection(), nullptr, managers);
    }
};

Fixture& Shared()
{
    // Built on the first call and then shared by all the benchmarks, so the territory is generated
    // and loaded once per process.
    static Fixture f;
    return f;
}

void BM_SceneDraw(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("the demo territory does not load");
        return;
    }
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load();
        benchmark::DoNotOptimize(f.scene.Draw(-90));
        // Waits inside the timed region, so the frame's rendering is measured and not just the
        // issuing of its commands.
        glFinish();
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_SceneDraw)->Unit(benchmark::kMillisecond);

void BM_SuperModelDrawAlone(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("the demo territory does not load");
        return;
    }
    // One untimed scene draw sets the projection that the loop below reuses.
    f.scene.Draw(-90);
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load();
        f.SuperModelAlone();
        glFinish();
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_SuperModelDrawAlone)->Unit(benchmark::kMillisecond);

// Both, interleaved, so that the share of the scene's own steps is measured
// on the same machine state.
void BM_SceneOwnShare(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("the demo territory does not load");
        return;
    }
    using clock = std::chrono::steady_clock;
    double scene = 0, alone = 0;
    long sceneAllocations = 0, aloneAllocations = 0;
    for (auto _ : state) {
        long a0 = g_allocations.load();
        auto t0 = clock::now();
        // The full draw goes first in each pass because the lone draw after it reuses its
        // matrices.
        f.scene.Draw(-90);
        glFinish();
        auto t1 = clock::now();
        long a1 = g_allocations.load();
        f.SuperModelAlone();
        glFinish();
        auto t2 = clock::now();
        long a2 = g_allocations.load();
        scene += std::chrono::duration<double>(t1 - t0).count();
        alone += std::chrono::duration<double>(t2 - t1).count();
        sceneAllocations += a1 - a0;
        aloneAllocations += a2 - a1;
    }
    // With 2.0 s for the scene and 1.5 s for the model alone this gives 25. Noise can make it
    // negative when the two are close.
    state.counters["own_steps_percent"] = scene > 0 ? 100.0 * (scene - alone) / scene : 0.0;
    state.counters["own_allocations_per_frame"] =
        double(sceneAllocations - aloneAllocations) / double(state.iterations());
}
BENCHMARK(BM_SceneOwnShare)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
