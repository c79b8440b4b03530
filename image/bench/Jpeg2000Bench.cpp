// JPEG 2000 encode and decode of a 4-megapixel colour picture (2048 x 2048)
// beside the reference tools of the codec library. Lossy at the rate target
// of quality 20000 (40 dB) and lossless (quality 65536). The tools' times are
// the wall time of the whole command, reading and writing PPM files in
// memory (/dev/shm when it exists); ours include writing or reading the
// code-stream file there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Qzimage.h"

namespace {

namespace fs = std::filesystem;

// Gives 4,194,304 pixels, or 12,582,912 bytes at three bytes each.
constexpr int kSide = 2048;

fs::path WorkFolder()
{
    // The path is allocated and never freed on purpose: a plain static would be destroyed before
    // the global cleanup object, whose destructor still calls this function.
    static const fs::path* folder = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* p = new fs::path(base / ("qzimage-jp2-bench-" + std::to_string(::getpid())));
        fs::create_directories(*p);
        return p;
    }();
    return *folder;
}

// The global instance removes the folder at normal process exit. If no benchmark asked for the
// folder, the call below creates it first and then deletes it. Errors go to ec, so nothing is
// thrown during exit.
struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        fs::remove_all(WorkFolder(), ec);
    }
} cleanup;

bool HaveTool(const char* name)
{
    // The shell's "command -v" exits with 0 only when it finds the name.
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

std::string File(const char* name) { return (WorkFolder() / name).string(); }

// Smooth shapes with texture, like an aerial photograph; rows top first.
const std::vector<unsigned char>& Picture()
{
    static const std::vector<unsigned char> rgb = [] {
        std::vector<unsigned char> p(size_t(kSide) * kSide * 3);
        // A fixed seed gives the same picture on each run, so sizes and times can be compared
        // between runs.
        unsigned seed = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                seed = seed * 1103515245u + 12345u;
                // Takes four bits of the generator state, 0 to 15, and shifts them to -8 to 7.
                const int noise = int((seed >> 16) & 15) - 8;
                const double a = std::sin(x / 53.0) * std::cos(y / 71.0), b = std::sin((x + y) / 29.0);
                unsigned char* o = &p[(size_t(y) * kSide + x) * 3];
                // With these amplitudes red stays between 128 - 90 - 8 = 30 and 128 + 90 + 7 =
                // 225; the clamp matters only if the constants grow.
                o[0] = (unsigned char)std::clamp(int(128 + 90 * a + noise), 0, 255);
                o[1] = (unsigned char)std::clamp(int(120 + 70 * b + noise), 0, 255);
                o[2] = (unsigned char)std::clamp(int(100 + 60 * a * b + noise), 0, 255);
            }
        return p;
    }();
    return rgb;
}

// Builds the image once and shares it between the benchmarks for the life of the process. The
// quality setting stays on the shared handle, so each user sets it again before saving.
int PictureHandle()
{
    static const int handle = [] {
        const int h = Qzimage_New();
        // Stored rows are bottom-up, blue first.
        std::vector<unsigned char> bgr(Picture().size());
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // Flips the rows: stored row 0 comes from picture row 2047, and row 2047 from row
                // 0.
                const unsigned char* in = &Picture()[(size_t(kSide - 1 - y) * kSide + x) * 3];
                unsigned char* out = &bgr[(size_t(y) * kSide + x) * 3];
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        Qzimage_CreateFromByte24(h, kSide, kSide, bgr.data());
        return h;
    }();
    return handle;
}

const std::string& Ppm()
{
    static const std::string name = [] {
        const std::string file = File("in.ppm");
        std::ofstream out(file, std::ios::binary);
        // PPM wants rows top first and red first, which is how Picture() holds them, so the pixels
        // go out unchanged. The stream closes when the lambda returns, so the file is complete
        // before a command uses it.
        out << "P6\n" << kSide << " " << kSide << "\n255\n";
        out.write(reinterpret_cast<const char*>(Picture().data()), std::streamsize(Picture().size()));
        return file;
    }();
    return name;
}

// Benchmark argument 0 selects lossy and 1 lossless.
bool Lossless(const benchmark::State& state) { return state.range(0) != 0; }

void BM_OursEncode(benchmark::State& state)
{
    const int h = PictureHandle();
    // Set on every run, since the previous benchmark may have left the other quality on the shared
    // handle.
    Qzimage_SetQuality(h, Lossless(state) ? 65536 : 20000);
    const std::string out = File(Lossless(state) ? "ours-ll.j2k" : "ours.j2k");
    for (auto _ : state)
        if (!Qzimage_Save(h, out.c_str(), 15)) state.SkipWithError("save failed");
    // Each iteration counts as about 4.19 megapixels; the flag multiplies by the iterations and
    // divides by the time.
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // Each iteration rewrites the same file, so this is the size of the last one written.
    state.counters["bytes"] = double(fs::file_size(out));
}

void BM_ToolEncode(benchmark::State& state)
{
    if (!HaveTool("opj_compress")) {
        state.SkipWithError("opj_compress (libopenjp2-tools) not installed");
        return;
    }
    const std::string out = File(Lossless(state) ? "tool-ll.j2k" : "tool.j2k");
    // Calling Ppm() here writes the input file before the timed loop starts. The lossy run asks
    // for the irreversible transform and 40 dB; the lossless run relies on the tool's default.
    const std::string command = "opj_compress -i " + Ppm() + " -o " + out + (Lossless(state) ? "" : " -I -q 40") +
                                " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("opj_compress failed");
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(fs::file_size(out));
}

void BM_OursDecode(benchmark::State& state)
{
    const std::string in = File(Lossless(state) ? "ours-ll.j2k" : "ours.j2k");
    const int h = PictureHandle();
    Qzimage_SetQuality(h, Lossless(state) ? 65536 : 20000);
    // Writes its own input, so decoding doesn't depend on the encode benchmark having run before,
    // for example when a filter selects only this one.
    Qzimage_Save(h, in.c_str(), 15);
    // A separate handle, reused by all iterations, so reading doesn't replace the shared source
    // picture.
    const int out = Qzimage_New();
    for (auto _ : state)
        if (!Qzimage_Read(out, in.c_str(), 15)) state.SkipWithError("read failed");
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    Qzimage_Delete(out);
}

void BM_ToolDecode(benchmark::State& state)
{
    if (!HaveTool("opj_decompress")) {
        state.SkipWithError("opj_decompress (libopenjp2-tools) not installed");
        return;
    }
    // The tool decodes a code stream written by our encoder with the same settings as in
    // BM_OursDecode, so both decoders get the same kind of input.
    const std::string in = File(Lossless(state) ? "ours-ll.j2k" : "ours.j2k");
    const int h = PictureHandle();
    Qzimage_SetQuality(h, Lossless(state) ? 65536 : 20000);
    Qzimage_Save(h, in.c_str(), 15);
    const std::string command = "opj_decompress -i " + in + " -o " + File("out.ppm") + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("opj_decompress failed");
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Each benchmark runs twice, lossy and then lossless, with a fixed four iterations.
BENCHMARK(BM_OursEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
// Wall time, because the tool's work happens in a child process.
BENCHMARK(BM_ToolEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_OursDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_ToolDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
