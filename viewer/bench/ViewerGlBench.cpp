// DXT1 compression through the OpenGL driver beside libsquish (time and
// PSNR of the decoded result), and the 5x5 Gaussian beside ImageMagick's
// convolution, one thread each.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvolutionFilter.h"
#include "EglContext.h"
#include "GlExtensions.h"

namespace {

// Must stay a multiple of 4, because DXT1 stores 4 x 4 pixel blocks and the buffers are sized from
// kSide / 4. The ImageMagick command line spells the size out as 2048x2048, so it has to change
// together with this value.
constexpr int kSide = 2048;

// A photograph-like test picture: smooth fields, edges and fine texture.
std::vector<uint8_t> Picture(int channels)
{
    std::vector<uint8_t> p(static_cast<size_t>(kSide) * kSide * channels);
    // The fixed seed makes every call return the same picture. The noise advances once per pixel,
    // not per channel, so the first three bytes of a pixel are the same for three and for four
    // channels.
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) % 24);
            const double u = x / 97.0, v = y / 61.0;
            uint8_t* q = &p[(static_cast<size_t>(y) * kSide + x) * channels];
            q[0] = static_cast<uint8_t>(std::clamp(110 + 70 * std::sin(u) * std::cos(v) + n, 0.0, 255.0));
            // The checkerboard has squares of 64 pixels: at x = 64, y = 0 the sum 1 + 0 is odd and
            // 40 is added, while at x = 64, y = 64 it is even and nothing is. These hard edges are
            // difficult for a block that holds only a few colours.
            q[1] = static_cast<uint8_t>(std::clamp(130 + 60 * std::sin(u + v) + ((x / 64 + y / 64) % 2) * 40 + n, 0.0, 255.0));
            q[2] = static_cast<uint8_t>(std::clamp(90 + 80 * std::cos(v * 1.7) + n, 0.0, 255.0));
            if (channels == 4) q[3] = 255;
        }
    return p;
}

// Compares the first three bytes of each pixel and ignores a fourth. The strides are bytes per
// pixel, so 3 suits BGR and 4 suits RGBA.
double Psnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[i * strideA + c]) - double(b[i * strideB + c]);
            sum += d * d;
        }
    const double mse = sum / (pixels * 3.0);
    // Identical pictures have no error to divide by and are reported as 99 dB. Otherwise a mean
    // squared error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void BM_Dxt1ThroughDriver(benchmark::State& state)
{
    vortana::test::EglContext context(16, 16);
    // The order matters: the extension entry points are looked up only once a context is there,
    // and the read-back function is tested before the loop calls it through its pointer.
    if (!context.IsValid() || !CGlExtensions::Init() || !CGlExtensions::GetCompressedTexImageARB()) {
        state.SkipWithError("no OpenGL context with S3TC");
        return;
    }
    const std::vector<uint8_t> bgr = Picture(3);
    // One block takes 8 bytes, so 512 x 512 blocks need 2097152 bytes.
    std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 8);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state) {
        // The source is plain BGR and the internal format is DXT1, so the driver has to compress
        // during the upload. Reading the blocks back inside the loop makes it finish that work
        // within the measured time, which therefore also covers both transfers.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kSide, kSide, 0, GL_BGR_EXT,
                     GL_UNSIGNED_BYTE, bgr.data());
        CGlExtensions::GetCompressedTexImageARB()(GL_TEXTURE_2D, 0, blocks.data());
        benchmark::DoNotOptimize(blocks.data());
    }
    std::vector<uint8_t> decoded(bgr.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Asking for BGR makes the driver decode the texture left by the last iteration. This runs
    // after the loop and does not count in the time.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR_EXT, GL_UNSIGNED_BYTE, decoded.data());
    glDeleteTextures(1, &name);
    state.counters["PSNR_dB"] = Psnr(bgr.data(), 3, decoded.data(), 3, size_t(kSide) * kSide);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
// Wall-clock time is used because a driver may work on other threads or on the GPU, which the CPU
// time of this thread would not show.
BENCHMARK(BM_Dxt1ThroughDriver)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dxt1Squish(benchmark::State& state)
{
    // squish takes four bytes per pixel. The colour bytes equal those given to the driver, so the
    // two PSNR figures describe the same picture.
    const std::vector<uint8_t> rgba = Picture(4);
    std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 8);
    for (auto _ : state) {
        squish::CompressImage(rgba.data(), kSide, kSide, blocks.data(), squish::kDxt1);
        benchmark::DoNotOptimize(blocks.data());
    }
    std::vector<uint8_t> decoded(rgba.size());
    squish::DecompressImage(decoded.data(), kSide, kSide, blocks.data(), squish::kDxt1);
    state.counters["PSNR_dB"] = Psnr(rgba.data(), 4, decoded.data(), 4, size_t(kSide) * kSide);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Dxt1Squish)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gaussian5x5(benchmark::State& state)
{
    std::vector<uint8_t> rows = Picture(3);
    const CConvolutionFilter filter = CConvolutionFilter::Gaussian5x5();
    for (auto _ : state) {
        // The buffer is not refilled between iterations, so whatever the filter writes into it is
        // the input of the next one.
        filter.Apply(rows.data(), kSide, kSide, kSide * 3, -1, -1, -1);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Gaussian5x5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Differs from BM_Gaussian5x5 only in the last three arguments, 0, 0, 0 in place of -1, -1, -1.
// The test picture has no black pixel, since its channel formulas go no lower than 40, 70 and 10.
void BM_Gaussian5x5_KeyColour(benchmark::State& state)
{
    std::vector<uint8_t> rows = Picture(3);
    const CConvolutionFilter filter = CConvolutionFilter::Gaussian5x5();
    for (auto _ : state) {
        filter.Apply(rows.data(), kSide, kSide, kSide * 3, 0, 0, 0);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Gaussian5x5_KeyColour)->Unit(benchmark::kMillisecond)->UseRealTime();

// ImageMagick on one thread; the time of reading and writing a raw file is
// measured separately with an identity kernel and taken off.
void BM_Gaussian5x5_ImageMagick(benchmark::State& state)
{
    const std::string in = "/tmp/viewer_bench_in.rgb", out = "/tmp/viewer_bench_out.rgb";
    {
        const std::vector<uint8_t> rows = Picture(3);
        std::FILE* f = std::fopen(in.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot write the input");
            return;
        }
        std::fwrite(rows.data(), 1, rows.size(), f);
        std::fclose(f);
    }
    const std::string common = "convert -limit thread 1 -size 2048x2048 -depth 8 rgb:" + in + " -virtual-pixel edge ";
    // Returns the wall time in seconds of one whole convert process, start-up included, or -1 when
    // the command ends with a nonzero status.
    auto run = [&](const std::string& kernel) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system((common + "-convolve '" + kernel + "' rgb:" + out).c_str());
        return rc == 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
    };
    // Only the centre weight of this 3 x 3 kernel is set, so the pixels stay as they are and what
    // remains is mostly process start and file access. The run also shows whether convert can be
    // used at all.
    const double io = run("0,0,0,0,1,0,0,0,0");
    if (io < 0) {
        state.SkipWithError("ImageMagick convert not available");
        return;
    }
    double convolve = 0;
    for (auto _ : state) {
        // The 25 weights are listed row by row, with 8 in the centre, and add up to 52.
        const double t = run("1,1,2,1,1,1,2,4,2,1,2,4,8,4,2,1,2,4,2,1,1,1,2,1,1");
        state.SetIterationTime(t);
        convolve += t;
    }
    state.counters["io_s"] = io;
    // Only this counter has the file time taken off; the reported iteration time still includes
    // it. With three runs of 0.9 s and an io of 0.3 s it shows 2.7 / 3 - 0.3 = 0.6 s.
    state.counters["convolve_minus_io_s"] = convolve / state.iterations() - io;
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    std::remove(in.c_str());
    std::remove(out.c_str());
}
// Manual time makes the framework report what SetIterationTime is given. The count is fixed
// because every iteration starts a process.
BENCHMARK(BM_Gaussian5x5_ImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
