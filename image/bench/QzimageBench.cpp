// Speed of the raster core: handle look-up under the table lock from 1 to 16
// threads, and 24-to-8-bit colour reduction of a 4096 x 4096 photo-like
// picture side by side with ImageMagick's "convert +dither -colors 255"
// (same picture, no dithering), with the mean colour error of both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Qzimage.h"

namespace {

// Unpadded rows blue, green, red: smooth light, texture and soft shapes, so
// the picture has far more than 32768 colours, as a photograph does.
std::vector<unsigned char> PhotoLike(int w, int h)
{
    std::vector<unsigned char> bgr(size_t(w) * size_t(h) * 3);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Blob { double x, y, r, cr, cg, cb; };
    std::vector<Blob> blobs;
    for (int i = 0; i < 40; ++i) blobs.push_back({u(rng) * w, u(rng) * h, 50 + u(rng) * 600, u(rng), u(rng), u(rng)});
    std::normal_distribution<double> noise(0.0, 6.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double r = 0.45 + 0.25 * std::sin(x * 0.0021) * std::cos(y * 0.0017);
            double g = 0.50 + 0.20 * std::sin((x + y) * 0.0013);
            double b = 0.55 + 0.25 * std::cos(y * 0.0025);
            for (const Blob& bl : blobs) {
                const double dx = x - bl.x, dy = y - bl.y;
                const double d2 = (dx * dx + dy * dy) / (bl.r * bl.r);
                if (d2 < 4.0) {
                    const double k = std::exp(-d2) * 0.6;
                    r += (bl.cr - r) * k;
                    g += (bl.cg - g) * k;
                    b += (bl.cb - b) * k;
                }
            }
            auto px = [&](double v) {
                const double s = v * 255.0 + noise(rng);
                return static_cast<unsigned char>(s < 0 ? 0 : s > 255 ? 255 : s);
            };
            unsigned char* p = &bgr[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[2] = px(r);
            p[1] = px(g);
            p[0] = px(b);
        }
    return bgr;
}

constexpr int kSide = 4096;

const std::vector<unsigned char>& Picture()
{
    static const std::vector<unsigned char> picture = PhotoLike(kSide, kSide);
    return picture;
}

// Mean distance in red-green-blue space between the picture and a reduced
// copy given as unpadded blue-green-red rows.
double MeanError(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double sum = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) {
        const double d0 = double(a[i]) - b[i], d1 = double(a[i + 1]) - b[i + 1], d2 = double(a[i + 2]) - b[i + 2];
        sum += std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    }
    return sum / double(a.size() / 3);
}

void BM_HandleLookup(benchmark::State& state)
{
    static int handle = -1;
    if (state.thread_index() == 0) {
        handle = Qzimage_New();
        Qzimage_Create(handle, 16, 16, 24);
    }
    long sum = 0;
    for (auto _ : state) {
        sum += Qzimage_GetWidth(handle);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) Qzimage_Delete(handle);
}
BENCHMARK(BM_HandleLookup)->ThreadRange(1, 16)->UseRealTime();

void BM_Conv24To8(benchmark::State& state)
{
    const std::vector<unsigned char>& picture = Picture();
    const int h = Qzimage_New();
    double error = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Qzimage_CreateFromByte24(h, kSide, kSide, picture.data());
        state.ResumeTiming();
        if (Qzimage_Conv24To8(h) != 1) state.SkipWithError("reduction failed");
        state.PauseTiming();
        std::vector<unsigned char> out(picture.size());
        unsigned char r[256], g[256], b[256];
        Qzimage_GetImageByte(h, out.data(), 0, 24, r, g, b);  // flag 0: blue, green, red for paletted images
        error = MeanError(picture, out);
        state.ResumeTiming();
    }
    state.counters["mean_colour_error"] = error;
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    Qzimage_Delete(h);
}
BENCHMARK(BM_Conv24To8)->Unit(benchmark::kMillisecond)->Iterations(3);

// ImageMagick on the same picture, PPM in and out so that file handling
// costs as little as it can. Skipped when convert is not installed.
void BM_ImageMagickColors255(benchmark::State& state)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0) {
        state.SkipWithError("convert not installed");
        return;
    }
    const std::vector<unsigned char>& picture = Picture();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qzimage-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.ppm").string(), out = (dir / "out.ppm").string();
    {
        std::ofstream f(in, std::ios::binary);
        f << "P6\n" << kSide << " " << kSide << "\n255\n";
        std::vector<unsigned char> rgb(picture.size());
        for (size_t i = 0; i < picture.size(); i += 3) {
            rgb[i] = picture[i + 2];
            rgb[i + 1] = picture[i + 1];
            rgb[i + 2] = picture[i];
        }
        f.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    }
    const std::string command = "convert " + in + " +dither -colors 255 " + out;
    double error = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (rc != 0) {
            state.SkipWithError("convert failed");
            break;
        }
    }
    // Mean error of ImageMagick's result (PPM rows red, green, blue).
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    int w = 0, hh = 0, maxv = 0;
    f >> magic >> w >> hh >> maxv;
    f.get();
    std::vector<unsigned char> rgb(size_t(w) * size_t(hh) * 3);
    f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    if (w == kSide && hh == kSide) {
        std::vector<unsigned char> bgr(rgb.size());
        for (size_t i = 0; i < rgb.size(); i += 3) {
            bgr[i] = rgb[i + 2];
            bgr[i + 1] = rgb[i + 1];
            bgr[i + 2] = rgb[i];
        }
        error = MeanError(picture, bgr);
    }
    state.counters["mean_colour_error"] = error;
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ImageMagickColors255)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
