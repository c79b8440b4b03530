// Speed of the raster processing: shaded relief and slope of a 10,000 x
// 10,000 elevation grid beside gdaldem, and resizing an 8,000 x 8,000 picture
// to 10,000 x 10,000 in each mode beside gdal_translate. The tools read their
// input from and write their output to files in memory (/dev/shm when it
// exists); their time is the wall time of the whole command.
#include <benchmark/benchmark.h>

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

// 100 million cells; as floats the grid takes 400 MB, both in memory and in the work folder.
constexpr int kDemSide = 10000;
constexpr int kPictureSide = 8000;
// Enlarges each side by 10000 / 8000 = 1.25, so most target pixels fall between source pixels.
constexpr int kResizeSide = 10000;

fs::path WorkFolder()
{
    // Kept for the life of the process: the clean-up at exit still needs it.
    static const fs::path* folder = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* p = new fs::path(base / ("qzimage-processing-bench-" + std::to_string(::getpid())));
        fs::create_directories(*p);
        return p;
    }();
    return *folder;
}

// Removes the work folder with all inputs and tool outputs at normal exit. The error_code keeps a
// failed removal from throwing during shutdown.
struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        fs::remove_all(WorkFolder(), ec);
    }
} cleanup;

bool HaveTool(const char* name)
{
    // Only the shell's exit status counts: 0 when the name is found.
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// Hills over a tilt, in metres, with cells of one unit.
const std::vector<float>& Dem()
{
    static const std::vector<float> dem = [] {
        std::vector<float> z(size_t(kDemSide) * kDemSide);
        // The sine depends only on the column and the cosine only on the row, so tabulating them
        // takes 20,000 calls instead of two for each of 100 million cells.
        std::vector<double> sx(kDemSide), cy(kDemSide);
        for (int i = 0; i < kDemSide; ++i) {
            sx[size_t(i)] = std::sin(i / 37.0);
            cy[size_t(i)] = std::cos(i / 53.0);
        }
        // The last term adds a fine, repeatable roughness of 0 to 0.8. At row 1, column 2 it is (7
        // + 26) % 5 = 3, times 0.2 = 0.6.
        for (int r = 0; r < kDemSide; ++r)
            for (int c = 0; c < kDemSide; ++c)
                z[size_t(r) * kDemSide + size_t(c)] =
                    float(300 + 40 * sx[size_t(c)] * cy[size_t(r)] + 0.05 * c - 0.03 * r + ((r * 7 + c * 13) % 5) * 0.2);
        return z;
    }();
    return dem;
}

// The grid as a raw band with a header the tools read.
const std::string& DemFile()
{
    static const std::string file = [] {
        const fs::path bil = WorkFolder() / "dem.bil";
        // The temporary stream closes at the end of this statement, so the data is on file before
        // the header is written.
        std::ofstream(bil, std::ios::binary)
            .write(reinterpret_cast<const char*>(Dem().data()), std::streamsize(Dem().size() * sizeof(float)));
        std::ofstream hdr(WorkFolder() / "dem.hdr");
        hdr << "BYTEORDER I\nLAYOUT BIL\nNROWS " << kDemSide << "\nNCOLS " << kDemSide
            << "\nNBANDS 1\nNBITS 32\nPIXELTYPE FLOAT\nULXMAP 0.5\nULYMAP " << kDemSide - 0.5
            << "\nXDIM 1\nYDIM 1\n";
        return bil.string();
    }();
    return file;
}

// Times a command as the manual time of one iteration.
void TimeCommand(benchmark::State& state, const std::string& command)
{
    // Benchmarks that call this must be registered with UseManualTime, or the times set here
    // aren't the ones reported.
    for (auto _ : state) {
        // A steady clock can't jump when the system time is adjusted. The two readings enclose
        // only the command, so building messages and checking the result stay out of the figure.
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        const auto end = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_Hillshade(benchmark::State& state)
{
    // The grid and the output buffer are made before the loop; the first call to Dem() is slow and
    // must not be timed.
    const auto& dem = Dem();
    std::vector<unsigned char> out(dem.size());
    for (auto _ : state) {
        // The 135 is the azimuth that BM_GdaldemHillshade converts for gdaldem; change both
        // together or the two shade different light directions.
        Qzimage_HillshadingFloat(out.data(), dem.data(), kDemSide, kDemSide, 45, 135, 1);
        // Keeps the compiler from treating the result buffer as unused.
        benchmark::DoNotOptimize(out.data());
    }
    // Counts cells, 100 million per iteration, so the report shows cells per second that compare
    // directly with the gdaldem runs.
    state.SetItemsProcessed(state.iterations() * int64_t(dem.size()));
}

void BM_Slope(benchmark::State& state)
{
    const auto& dem = Dem();
    std::vector<unsigned char> out(dem.size());
    for (auto _ : state) {
        Qzimage_SlopeFloat(out.data(), dem.data(), kDemSide, kDemSide, 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(dem.size()));
}

void BM_GdaldemHillshade(benchmark::State& state)
{
    // Tested before DemFile() is called, so a missing tool doesn't cost writing the 400 MB grid.
    if (!HaveTool("gdaldem")) return state.SkipWithError("gdaldem is not installed");
    // Azimuth 135 here is 180 - 135 = 45 there.
    TimeCommand(state, "gdaldem hillshade -q -of ENVI -az 45 -alt 45 '" + DemFile() + "' '" +
                           (WorkFolder() / "shade.envi").string() + "'");
    state.SetItemsProcessed(state.iterations() * int64_t(kDemSide) * kDemSide);
}

void BM_GdaldemSlope(benchmark::State& state)
{
    if (!HaveTool("gdaldem")) return state.SkipWithError("gdaldem is not installed");
    // DemFile() is evaluated while the command string is built, so writing the grid on first use
    // falls outside the timing.
    TimeCommand(state, "gdaldem slope -q -of ENVI '" + DemFile() + "' '" + (WorkFolder() / "slope.envi").string() +
                           "'");
    state.SetItemsProcessed(state.iterations() * int64_t(kDemSide) * kDemSide);
}

// An 8,000 x 8,000 true-colour picture with gradients and edges.
int Picture()
{
    // Built on first use and kept until exit, since both BM_Resize and PictureFile() need the same
    // image.
    static const int handle = [] {
        std::vector<unsigned char> bgr(size_t(kPictureSide) * kPictureSide * 3);
        for (int y = 0; y < kPictureSide; ++y)
            for (int x = 0; x < kPictureSide; ++x) {
                unsigned char* p = &bgr[(size_t(y) * kPictureSide + size_t(x)) * 3];
                // Blue rises by one every 32 steps of x * 3 + y and wraps at 256: at the far
                // corner 31996 >> 5 = 999, stored as 231.
                p[0] = uint8_t((x * 3 + y) >> 5);
                // Green is a checkerboard of 64-pixel squares, which gives the hard edges: (0, 0)
                // is 40 and (64, 0) is 200.
                p[1] = uint8_t(((x / 64 + y / 64) % 2) ? 200 : 40);
                p[2] = uint8_t((x ^ y) & 0xFF);
            }
        const int h = Qzimage_New();
        Qzimage_CreateFromByte24(h, kPictureSide, kPictureSide, bgr.data());
        return h;
    }();
    return handle;
}

// The same picture as a raw pixel-interleaved file for gdal_translate.
const std::string& PictureFile()
{
    static const std::string file = [] {
        // The pixels are read back from the image itself, so gdal_translate gets the same picture
        // as Qzimage_Resize.
        const int h = Picture();
        const fs::path bil = WorkFolder() / "picture.bil";
        std::ofstream out(bil, std::ios::binary);
        std::vector<unsigned char> row(size_t(kPictureSide) * 3);
        // Stored row 0 is the bottom of the picture; files start at the top.
        for (int y = kPictureSide - 1; y >= 0; --y) {
            for (int x = 0; x < kPictureSide; ++x) {
                unsigned char r, g, b;
                Qzimage_GetRGB(h, x, y, &r, &g, &b);
                // The file holds red first, while the buffer given to Qzimage_CreateFromByte24 has
                // blue first.
                row[size_t(x) * 3] = r;
                row[size_t(x) * 3 + 1] = g;
                row[size_t(x) * 3 + 2] = b;
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        std::ofstream hdr(WorkFolder() / "picture.hdr");
        // BIP means the three bands of a pixel lie together, matching the r, g, b order of each
        // row above.
        hdr << "BYTEORDER I\nLAYOUT BIP\nNROWS " << kPictureSide << "\nNCOLS " << kPictureSide
            << "\nNBANDS 3\nNBITS 8\n";
        return bil.string();
    }();
    return file;
}

void BM_Resize(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const int src = Picture();
    // One destination handle serves all iterations and is deleted after the loop.
    const int dst = Qzimage_New();
    for (auto _ : state) {
        if (!Qzimage_Resize(dst, kResizeSide, kResizeSide, src, mode)) state.SkipWithError("resize failed");
    }
    Qzimage_Delete(dst);
    // Counts target pixels, not source pixels: 100 million per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(kResizeSide) * kResizeSide);
}

void BM_GdalTranslateResize(benchmark::State& state)
{
    if (!HaveTool("gdal_translate")) return state.SkipWithError("gdal_translate is not installed");
    // Indexed by the same number that BM_Resize passes as its mode, so the order must match those
    // modes. The registered arguments 0 to 2 cover the array; a further one needs a new entry
    // here.
    static const char* modes[] = {"near", "bilinear", "cubicspline"};
    const std::string size = std::to_string(kResizeSide);
    TimeCommand(state, std::string("gdal_translate -q -of ENVI -r ") + modes[state.range(0)] + " -outsize " + size +
                           " " + size + " '" + PictureFile() + "' '" + (WorkFolder() / "resized.envi").string() +
                           "'");
    state.SetItemsProcessed(state.iterations() * int64_t(kResizeSide) * kResizeSide);
}

BENCHMARK(BM_Hillshade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Manual time takes the value that TimeCommand sets for each iteration.
BENCHMARK(BM_GdaldemHillshade)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Slope)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GdaldemSlope)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Resize)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Uses the same three arguments as BM_Resize, so each of our modes has a counterpart in the
// report.
BENCHMARK(BM_GdalTranslateResize)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
