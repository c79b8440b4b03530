// Texture decode through the map control: a 512 x 512 JPEG 2000 code-stream
// (lossy at quality 20000 and lossless) opened from memory into 4-byte pixels
// and flipped, as the viewer's loaders do, beside the codec library's own
// tool decoding the same file (the tool's time is the whole command, writing
// a PPM file into memory-backed /dev/shm when it exists).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "FotrixCtrl.h"
#include "Qzimage.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSide = 512;

fs::path Folder()
{
    // Never destroyed: the clean-up at exit still needs it.
    static const fs::path* folder = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* p = new fs::path(base / ("fotrix-bench-" + std::to_string(::getpid())));
        fs::create_directories(*p);
        return p;
    }();
    return *folder;
}

struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        fs::remove_all(Folder(), ec);
    }
} cleanup;

// An aerial-like picture: smooth shapes with a little noise.
const std::vector<uint8_t>& CodeStream(bool lossless)
{
    static std::vector<uint8_t> streams[2];
    std::vector<uint8_t>& s = streams[lossless ? 1 : 0];
    if (!s.empty()) return s;
    const int h = Qzimage_New();
    Qzimage_Create(h, kSide, kSide, 24);
    unsigned seed = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 15) - 8;
            const double a = std::sin(x / 53.0) * std::cos(y / 71.0), b = std::sin((x + y) / 29.0);
            Qzimage_SetRGB(h, x, y, std::clamp(int(128 + 90 * a + noise), 0, 255),
                           std::clamp(int(120 + 70 * b + noise), 0, 255), std::clamp(int(100 + 60 * a * b + noise), 0, 255));
        }
    s.resize(static_cast<size_t>(Qzimage_StreamMaxSize(h)));
    int size = static_cast<int>(s.size());
    Qzimage_Image2Stream(h, s.data(), &size, 15, lossless ? 65536 : 20000);
    s.resize(static_cast<size_t>(size));
    Qzimage_Delete(h);
    std::ofstream(Folder() / (lossless ? "ll.j2k" : "lossy.j2k"), std::ios::binary)
        .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    return s;
}

void BM_FotrixDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& stream = CodeStream(state.range(0) != 0);
    CFotrixCtrl control;
    for (auto _ : state) {
        if (!control.ImageOpenFromBuffer(stream.data(), static_cast<long>(stream.size()))) state.SkipWithError("decode failed");
        control.ImageFlip(1);
        benchmark::DoNotOptimize(control.GetImagePixels());
        control.ImageClose();
    }
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(stream.size());
}

void BM_ToolDecode(benchmark::State& state)
{
    if (std::system("command -v opj_decompress > /dev/null 2>&1") != 0) {
        state.SkipWithError("opj_decompress (libopenjp2-tools) not installed");
        return;
    }
    const bool lossless = state.range(0) != 0;
    CodeStream(lossless);
    const std::string command = "opj_decompress -i " + (Folder() / (lossless ? "ll.j2k" : "lossy.j2k")).string() +
                                " -o " + (Folder() / "out.ppm").string() + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("opj_decompress failed");
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FotrixDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
