// Movie recording speed at 1024 x 768: reading the view back, composing the
// frame (white fill, view, transparent overlay) and encoding it with
// msvideo1 into an AVI file, per frame, beside the ffmpeg command line
// encoding the same frames from PNG files with the same encoder. The scene
// draw itself is not timed (it happens between frames).
// Target: within 1.5x of the command line's frames per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "HeadlessViewerHost.h"
#include "MovieRecorder.h"
#include "SorvexViewerCtrl.h"
#include "ViewExport.h"
#include "../tests/SceneFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1024, kHeight = 768, kFrames = 60;

struct Fixture {
    fs::path dir;
    std::string project, overlay;
    Fixture()
    {
        dir = fs::temp_directory_path() / ("movie-record-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        project = viewer_test::WriteSceneProject(dir, "fly", {});
        // An overlay of the frame's size: magenta (left out) with a logo block.
        overlay = (dir / "overlay.bmp").string();
        std::vector<unsigned char> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                unsigned char* p = &bgr[(static_cast<size_t>(y) * kWidth + x) * 3];
                const bool logo = x >= 20 && x < 220 && y >= 20 && y < 80;
                p[0] = logo ? 40 : 255;
                p[1] = logo ? 200 : 0;
                p[2] = logo ? 40 : 255;
            }
        const QzimageHandle h = Qzimage_New();
        Qzimage_CreateFromByte24(h, kWidth, kHeight, bgr.data());
        Qzimage_Save(h, overlay.c_str(), 0);
        Qzimage_Delete(h);
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& Data()
{
    static Fixture f;
    return f;
}

struct Viewer {
    CHeadlessViewerHost host{kWidth, kHeight};
    std::unique_ptr<CSorvexViewerCtrl> ctrl;
    Viewer()
    {
        CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        CSorvexViewerCtrl::SetAffinityHook([](uint64_t) {});
        ctrl = std::make_unique<CSorvexViewerCtrl>(&host);
        host.Attach(ctrl.get());
        ctrl->OnCreate();
        ctrl->ProjectLoad(Data().project.c_str(), FALSE);
    }
    // A new view: the airplane turned a little, drawn.
    void Step(int i)
    {
        ctrl->GetScene().GetAirplane().SetAngles(i * 1.5, -5.0, 0.0, 1);
        ctrl->RenderScene();
    }
};

void BM_Recording_msvideo1(benchmark::State& state)
{
    Viewer v;
    const std::string avi = (Data().dir / "ours.avi").string();
    for (auto _ : state) {
        state.PauseTiming();
        v.Step(0);
        state.ResumeTiming();
        CMovieRecorder& movie = v.ctrl->GetMovie();
        movie.MovieStart(avi.c_str(), 0, 25, 0, Data().overlay.c_str(), 0x00FF00FF, FALSE, FALSE, 0, 0, 0, 0);
        for (int i = 1; i < kFrames; ++i) {
            state.PauseTiming();
            v.Step(i);
            state.ResumeTiming();
            const QzimageHandle image = Qzimage_New();
            if (!CViewExport::Render2Qzimage(*v.ctrl, image) || !movie.AddFrameToMovie(image))
                state.SkipWithError("frame");
            Qzimage_Delete(image);
        }
        movie.MovieStop();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_FfmpegCli_msvideo1_from_png(benchmark::State& state)
{
    Viewer v;
    const fs::path pngs = Data().dir / "png";
    fs::create_directories(pngs);
    for (int i = 0; i < kFrames; ++i) {
        v.Step(i);
        const QzimageHandle image = Qzimage_New();
        CViewExport::Render2Qzimage(*v.ctrl, image);
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.png", i);
        Qzimage_Save(image, (pngs / name).c_str(), 3);
        Qzimage_Delete(image);
    }
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -framerate 25 -i '" +
                            (pngs / "f%03d.png").string() + "' -c:v msvideo1 -f avi '" +
                            (Data().dir / "cli.avi").string() + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_Recording_msvideo1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegCli_msvideo1_from_png)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
