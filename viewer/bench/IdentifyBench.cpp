// The identify pass over the demo territory at 1024 x 768 on the software
// rasteriser, beside one normal frame of the same scene: the project's
// DoIdentify as it stands (the terrain registers its tiles), and the same
// pass with 10,000 registered boxes drawn in selection mode among the tiles
// (what the graphics themes will add), each with its terrain refinement.
// The ratio counter is the identify time over the frame time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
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

struct Fixture {
    vortana::test::EglContext context{kWidth, kHeight};
    fs::path folder = fs::temp_directory_path() / ("identify_bench_" + std::to_string(::getpid()));
    volatile int32_t focus = 0;
    CScene scene{&focus};
    bool ok = false;
    CIdentifyInfo boxInfo{"boxes", "Graphics", 8};
    std::vector<CIdentifyEntry> boxEntries;
    std::vector<float> boxCentres;

    Fixture()
    {
        CGlExtensions::Init();
        std::string error;
        bool reused = false;
        const demoterritory::Parameters p{1, 4000};
        if (!demoterritory::Generate((folder / "DemoTerritory").string(), p, &reused, &error)) return;
        scene.SetViewport(kWidth, kHeight);
        ok = scene.ProjectLoad((folder / "DemoTerritory" / demoterritory::kProjectFile).string().c_str());
        const demoterritory::CDemoTerrain t(p);
        scene.GetAirplane().SetPosition(t.CentreX(), t.CentreY() - 2 * t.Radius(), t.Radius(), 1);
        scene.GetAirplane().GetCamera().SetAngles(330, 0, 1);
        for (int k = 0; k < 3; ++k) Frame();
        // Boxes of 20 units on a grid over the island, standing on z = 0.
        const CSceneExtents& e = scene.GetExtents();
        for (int k = 0; k < kBoxes; ++k) {
            boxEntries.push_back(CIdentifyEntry{&boxInfo, k});
            const double x = t.CentreX() + (k % 100 - 50) * 60.0, y = t.CentreY() + (k / 100 - 50) * 60.0;
            boxCentres.push_back(float((x - e.m_centreX) / e.m_largestSize));
            boxCentres.push_back(float((y - e.m_centreY) / e.m_largestSize));
            boxCentres.push_back(float((10.0 - e.m_centreZ) / e.m_largestSize));
        }
    }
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
    void DrawBoxes(CIdentify& identify)
    {
        const float h = float(10.0 / scene.GetExtents().m_largestSize);
        for (int k = 0; k < kBoxes; ++k) {
            identify.RegisterObject(&boxEntries[size_t(k)]);
            const float* c = &boxCentres[size_t(k) * 3];
            glBegin(GL_QUADS);
            for (float z : {c[2] - h, c[2] + h}) {
                glVertex3f(c[0] - h, c[1] - h, z);
                glVertex3f(c[0] + h, c[1] - h, z);
                glVertex3f(c[0] + h, c[1] + h, z);
                glVertex3f(c[0] - h, c[1] + h, z);
            }
            for (float s : {-h, h}) {
                glVertex3f(c[0] + s, c[1] - h, c[2] - h);
                glVertex3f(c[0] + s, c[1] + h, c[2] - h);
                glVertex3f(c[0] + s, c[1] + h, c[2] + h);
                glVertex3f(c[0] + s, c[1] - h, c[2] + h);
                glVertex3f(c[0] - h, c[1] + s, c[2] - h);
                glVertex3f(c[0] + h, c[1] + s, c[2] - h);
                glVertex3f(c[0] + h, c[1] + s, c[2] + h);
                glVertex3f(c[0] - h, c[1] + s, c[2] + h);
            }
            glEnd();
        }
    }
    // DoIdentify's steps with the boxes drawn after the terrain.
    int IdentifyWithBoxes()
    {
        CProject& project = scene.GetProject();
        CIdentify& identify = project.GetIdentify();
        const CViewFrustum& f = scene.GetProjection();
        glClear(GL_DEPTH_BUFFER_BIT);
        int result = 0;
        if (identify.Prepare(kWidth / 2, kHeight / 2, f.GetProjection(), f.GetModelview())) {
            const CRequestManagers managers{&project.m_ManagerModelsHighRes, &project.m_ManagerBlobsTS4,
                                            &project.m_ManagerBlobsTS3, &project.m_ManagerBlobsBase,
                                            &project.m_ManagerWmsTexture};
            project.m_SuperModel.Draw(f, &identify, managers);
            DrawBoxes(identify);
            CString model, theme;
            int type = 0, key = 0;
            result = identify.EndPick(nullptr, model, theme, type, key);
            double x, y, z;
            if (result == 1 && project.PickTerrainHit(nullptr, type, key, model, 1.0, x, y, z, nullptr)) result = 1;
        }
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(f.GetProjection());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(f.GetModelview());
        glFinish();
        return result;
    }
};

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
    state.counters["identify_over_frame"] = identify / frame;
}

void BM_DoIdentifyBesideAFrame(benchmark::State& state)
{
    Beside(state, [](Fixture& f) { return f.Identify(); });
}
BENCHMARK(BM_DoIdentifyBesideAFrame)->Unit(benchmark::kMillisecond);

void BM_IdentifyWith10000BoxesBesideAFrame(benchmark::State& state)
{
    Beside(state, [](Fixture& f) { return f.IdentifyWithBoxes(); });
}
BENCHMARK(BM_IdentifyWith10000BoxesBesideAFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
