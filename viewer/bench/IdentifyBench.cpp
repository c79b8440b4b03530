// The identify pass over the demo territory at 1024 x 768 on the software
// rasteriser, beside one normal frame of the same scene: the project's
// DoIdentify over the terrain alone, then with a graphics theme of 10,000
// boxes shown (drawn by the frame too, registered one by one by the pass).
// The ratio counter is the identify time over the frame time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "DemoTerritory.h"
#include "EglContext.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "scene/Scene.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1024, kHeight = 768, kBoxes = 10000;

// Member order matters. The GL context is built before the scene and destroyed after it, and focus
// exists before the scene takes its address.
struct Fixture {
    vortana::test::EglContext context{kWidth, kHeight};
    fs::path folder = fs::temp_directory_path() / ("identify_bench_" + std::to_string(::getpid()));
    volatile int32_t focus = 0;
    CScene scene{&focus};
    bool ok = false;
    bool boxes = false;

    Fixture()
    {
        CGlExtensions::Init();
        std::string error;
        bool reused = false;
        // ShowBoxes repeats these parameters to compute box heights, so both places must change
        // together or the boxes leave the ground.
        const demoterritory::Parameters p{1, 4000};
        // An early return leaves ok false, which makes Beside skip with an error instead of timing
        // an empty scene.
        if (!demoterritory::Generate((folder / "DemoTerritory").string(), p, &reused, &error)) return;
        scene.SetViewport(kWidth, kHeight);
        ok = scene.ProjectLoad((folder / "DemoTerritory" / demoterritory::kProjectFile).string().c_str());
        const demoterritory::CDemoTerrain t(p);
        scene.GetAirplane().SetPosition(t.CentreX(), t.CentreY() - 2 * t.Radius(), t.Radius(), 1);
        scene.GetAirplane().GetCamera().SetAngles(330, 0, 1);
        // Three untimed frames keep first-draw work out of the measurements.
        for (int k = 0; k < 3; ++k) Frame();
    }
    // A theme of boxes of 20 units on a grid over the island.
    bool ShowBoxes()
    {
        // Later calls return here, so the theme is added once. After a failed load boxes stays
        // false and the next call tries again.
        if (boxes) return true;
        const demoterritory::CDemoTerrain t(demoterritory::Parameters{1, 4000});
        const fs::path file = folder / "DemoTerritory" / "Demo" / "Graphics" / "boxes.gra";
        fs::create_directories(file.parent_path());
        {
            // The inner scope closes and flushes the file before AddGraphics asks for the theme.
            std::ofstream out(file);
            // The default six significant digits would round large coordinates: 1234567.5 would be
            // written as 1.23457e+06.
            out.precision(12);
            out << "COLOR 200 100 50 255\n";
            // Column k % 100 and row k / 100, 60 units apart: k = 0 lies at (-3000, -3000) from
            // the centre, k = 9999 at (2940, 2940).
            for (int k = 0; k < kBoxes; ++k)
                out << "CUBOID " << k << "\n"
                    << t.CentreX() + (k % 100 - 50) * 60.0 << " " << t.CentreY() + (k / 100 - 50) * 60.0 << " "
                    << t.Height(t.CentreX() + (k % 100 - 50) * 60.0, t.CentreY() + (k / 100 - 50) * 60.0) + 10
                    << " 20 20 20\n";
        }
        boxes = scene.GetProject().AddGraphics("boxes");
        for (int k = 0; k < 2; ++k) Frame();
        return boxes;
    }
    // The body runs before the members are destroyed, so the project unloads while the context
    // still exists. The error_code overload keeps a failed removal from throwing.
    ~Fixture()
    {
        scene.ProjectUnload();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void Frame()
    {
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        scene.Draw(-90);
        // Waits for the drawing to end, so that none of the frame's cost slips into the identify
        // time measured next.
        glFinish();
    }
    int Identify()
    {
        CString model, theme, text;
        int type = 0, key = 0;
        double x, y, z;
        return scene.GetProject().DoIdentify(&scene.GetSettings(), kWidth / 2, kHeight / 2, nullptr, 1, model, theme,
                                             type, key, 1.0, x, y, z, text);
    }
};

// Built on first use and kept until exit, so both benchmarks share one loaded project.
Fixture& Shared()
{
    static Fixture f;
    return f;
}

template <typename Pass>
void Beside(benchmark::State& state, Pass pass)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("the demo territory does not load");
        return;
    }
    // Sums in milliseconds. The benchmark's own time covers frame and identify together, so the
    // split is reported through counters.
    double frame = 0, identify = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.Frame();
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(pass(f));
        const auto t2 = Clock::now();
        frame += std::chrono::duration<double, std::milli>(t1 - t0).count();
        identify += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["frame_ms"] = frame / n;
    state.counters["identify_ms"] = identify / n;
    // A ratio of sums, not a mean of ratios: 40 ms of identify over 20 ms of frames gives 2.
    state.counters["identify_over_frame"] = identify / frame;
}

void BM_DoIdentifyBesideAFrame(benchmark::State& state)
{
    Beside(state, [](Fixture& f) { return f.Identify(); });
}
BENCHMARK(BM_DoIdentifyBesideAFrame)->Unit(benchmark::kMillisecond);

// Registered after the terrain-only benchmark because the boxes stay in the shared scene once
// shown.
void BM_DoIdentifyWith10000BoxesBesideAFrame(benchmark::State& state)
{
    if (!Shared().ShowBoxes()) {
        state.SkipWithError("the boxes' theme does not load");
        return;
    }
    Beside(state, [](Fixture& f) { return f.Identify(); });
    const CGraphics* theme = Shared().scene.GetProject().GetGraphics("boxes");
    state.counters["objects"] = theme ? theme->GetCount() : 0;
}
BENCHMARK(BM_DoIdentifyWith10000BoxesBesideAFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
