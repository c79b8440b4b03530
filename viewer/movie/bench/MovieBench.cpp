// Movie writing speed: CAviMovie::AddFrame of 300 frames of 1024 x 768
// (32-bit, as the viewer renders them) beside the ffmpeg command line
// encoding the same raw frames with the same encoder and settings into an
// AVI file. Both are wall-clock times of the whole movie, file closed.
//  - msvideo1: key frame every 15 (keyint_min 14: frames between keys);
//  - mpeg4 (FMP4): quality 10000 = fixed quantiser 1 (qmin 1), key frame every 15,
//    no B-frames.
// Target: AddFrame within 1.3x of the command line. On a shared machine run
// with --benchmark_repetitions=3 and compare the medians.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AviMovie.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1024, kHeight = 768, kFrames = 300, kDistinct = 25;

struct Fixture {
    fs::path dir;
    std::vector<VortanaBitmap*> frames;
    fs::path raw;  // the same frames as one raw file, blue, green, red, unused
    Fixture()
    {
        dir = fs::temp_directory_path() / ("movie-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        raw = dir / "frames.raw";
        std::ofstream out(raw, std::ios::binary);
        for (int f = 0; f < kDistinct; ++f) {
            VortanaBitmap* b = VortanaBitmapCreate(kWidth, kHeight);
            // A sky gradient, a ground texture and a block moving across:
            // some of each frame changes, as in a fly-through.
            for (int y = 0; y < kHeight; ++y) {
                unsigned char* row = b->bits + static_cast<size_t>(y) * b->stride;
                for (int x = 0; x < kWidth; ++x) {
                    unsigned char* p = row + x * 4;
                    if (y < kHeight / 2) {
                        p[0] = static_cast<unsigned char>(200 + y * 40 / kHeight);
                        p[1] = static_cast<unsigned char>(140 + y * 60 / kHeight);
                        p[2] = static_cast<unsigned char>(90 + y * 40 / kHeight);
                    } else {
                        const unsigned n = static_cast<unsigned>((x + f * 8) * 73856093u ^ (y * 19349663u)) >> 27;
                        p[0] = static_cast<unsigned char>(40 + n);
                        p[1] = static_cast<unsigned char>(90 + ((x + f * 8) >> 4) % 40 + n);
                        p[2] = static_cast<unsigned char>(60 + (y >> 3) % 30);
                    }
                    if (x >= f * 30 && x < f * 30 + 120 && y >= 300 && y < 420) p[0] = 30, p[1] = 30, p[2] = 220;
                    p[3] = 0;
                }
            }
            out.write(reinterpret_cast<const char*>(b->bits), static_cast<std::streamsize>(b->stride) * kHeight);
            frames.push_back(b);
        }
    }
    ~Fixture()
    {
        for (VortanaBitmap* b : frames) VortanaBitmapFree(b);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& Data()
{
    static Fixture f;
    return f;
}

void AddFrames(benchmark::State& state, const char* code)
{
    Fixture& d = Data();
    const std::string path = (d.dir / "ours.avi").string();
    for (auto _ : state) {
        CAviMovie movie(path.c_str(), 25, 10000, code, "", "");
        for (int i = 0; i < kFrames; ++i)
            if (movie.AddFrame(d.frames[static_cast<size_t>(i % kDistinct)]) != S_OK) state.SkipWithError("AddFrame");
        movie.Close();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

void Command(benchmark::State& state, const std::string& codecArgs)
{
    Fixture& d = Data();
    const fs::path out = d.dir / "cli.avi";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr0 -s " +
                            std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -framerate 25 -stream_loop " +
                            std::to_string(kFrames / kDistinct) + " -i '" + d.raw.string() + "' -frames:v " +
                            std::to_string(kFrames) + " " + codecArgs + " -f avi '" + out.string() + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["MB"] = fs::exists(out) ? static_cast<double>(fs::file_size(out)) / 1e6 : 0;
}

void BM_AddFrame_msvideo1(benchmark::State& state) { AddFrames(state, "MSVC"); }
void BM_AddFrame_mpeg4(benchmark::State& state) { AddFrames(state, "MPG4"); }
void BM_FfmpegCli_msvideo1(benchmark::State& state)
{
    Command(state, "-c:v msvideo1 -g 15 -keyint_min 14");
}
void BM_FfmpegCli_mpeg4(benchmark::State& state)
{
    Command(state, "-c:v mpeg4 -vtag FMP4 -g 15 -keyint_min 15 -bf 0 -qmin 1 -q:v 1");
}

BENCHMARK(BM_AddFrame_msvideo1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegCli_msvideo1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AddFrame_mpeg4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegCli_mpeg4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
