// One bitmap-mode frame of the viewer at 1280 x 1024 (draw, read-back into
// the off-screen image, drawing into the paint target) beside a bare
// glReadPixels of the same size from the same kind of pbuffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "EglContext.h"
#include "GlHeaders.h"
#include "HeadlessViewerHost.h"
#include "../tests/SceneFixture.h"
#include "SorvexViewerCtrl.h"

namespace {

constexpr int kWidth = 1280, kHeight = 1024;

// The baseline for the viewer's frame. Each iteration clears first so that there is fresh drawing
// to wait for, and glReadPixels returns only when the pixels are in the buffer.
void BM_BareReadPixels(benchmark::State& state)
{
    vortana::test::EglContext context(kWidth, kHeight);
    if (!context.IsValid()) {
        state.SkipWithError(context.Error().c_str());
        return;
    }
    std::vector<unsigned char> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glReadPixels(0, 0, kWidth, kHeight, GL_BGR_EXT, GL_UNSIGNED_BYTE, bgr.data());
        benchmark::DoNotOptimize(bgr.data());
    }
}
BENCHMARK(BM_BareReadPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BitmapModePaintView(benchmark::State& state)
{
    // Both hooks are static and are set before the control exists. The speed test then reports a
    // fixed 60 and the affinity hook does nothing, so neither varies the result between machines.
    // They stay set after this function.
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) { fps = 60; return TRUE; });
    CSorvexViewerCtrl::SetAffinityHook([](uint64_t) {});
    const auto folder = std::filesystem::temp_directory_path() / "viewer_paint_bench";
    const std::filesystem::path project = viewer_test::WriteSceneProject(folder, "bench");
    // Host and control refer to each other. The host is declared first, so it is destroyed after
    // the control that holds its address.
    CHeadlessViewerHost host(kWidth, kHeight);
    CSorvexViewerCtrl ctrl(&host);
    host.Attach(&ctrl);
    // The steps run in this order and stop at the first failure: create, choose the bitmap, load
    // the project.
    if (ctrl.OnCreate() != 0 || !ctrl.RenderingSetBitmap(kWidth, kHeight, 24) ||
        !ctrl.ProjectLoad(project.string().c_str(), FALSE)) {
        state.SkipWithError("no bitmap-mode viewer");
        return;
    }
    for (auto _ : state) ctrl.PaintView();
    // The control is shut down before its project folder is deleted. The error_code form keeps a
    // failed deletion from throwing.
    ctrl.OnDestroy();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_BitmapModePaintView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
