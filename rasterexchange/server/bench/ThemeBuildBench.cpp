// Theme building of one 8192 x 8192 RGB image into 256 x 256 JPEG blobs over
// three layers: blobs per second and the share of the checksums, beside
// GDAL writing the same image as a tiled JPEG GeoTIFF with overviews 2 and 4
// (tiles per second over the same number of tiles).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BlobRecord.h"
#include "Connections.h"
#include "Qzimage.h"
#include "ThemeBuilder.h"

namespace fs = std::filesystem;

namespace {

// Keep kSize a multiple of 4 * kBlob, so that the GDAL tile count divides without remainder: 8192
// / 256 = 32 tiles a side, then 16 and 8.
constexpr int kSize = 8192;
constexpr int kBlob = 256;

const fs::path& workFolder()
{
    static const fs::path dir = fs::temp_directory_path() / "plx_theme_bench";
    return dir;
}

// The source image, made once: a smooth pattern JPEG with its side file.
const std::string& sourceImage()
{
    static const std::string path = [] {
        fs::create_directories(workFolder());
        const std::string p = (workFolder() / "source.jpg").string();
        // The file outlives the process, so later runs skip the drawing. Only the JPEG itself is
        // looked for: after a change to the pattern, size or quality the old source.jpg must be
        // deleted, or it goes on being used.
        if (!fs::exists(p)) {
            std::vector<unsigned char> rgb(static_cast<size_t>(kSize) * kSize * 3);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    unsigned char* px = &rgb[(static_cast<size_t>(y) * kSize + x) * 3];
                    // The divisors fit 8192 pixels into one byte: x = 8191 gives 255 and x + y =
                    // 16382 gives 16382 / 64 = 255, so no channel wraps round and the pattern
                    // stays smooth.
                    px[0] = static_cast<unsigned char>(x / 32);
                    px[1] = static_cast<unsigned char>(y / 32);
                    px[2] = static_cast<unsigned char>((x + y) / 64);
                }
            const QzimageHandle h = Qzimage_New();
            Qzimage_CreateFromByte24(h, kSize, kSize, rgb.data());
            Qzimage_SetQuality(h, 90);
            Qzimage_Save(h, p.c_str(), 1);
            Qzimage_Delete(h);
            Qzimage_WriteGeoref(p.c_str(), 0.0, kSize * 1.0, 1.0);
        }
        return p;
    }();
    return path;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened inserts nothing, so the caller gets an empty string and no
    // error.
    s << in.rdbuf();
    return s.str();
}

long countBlobs(const std::string& db, std::vector<std::string>* files)
{
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT Locazione FROM Blob", -1, &st, nullptr);
    long n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++n;
        // SQLite may reuse the text at the next step, so the path is copied into a string at once.
        // A null list means counting only.
        if (files) files->push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

void BuildTheme(benchmark::State& state)
{
    const std::string image = sourceImage();
    long blobs = 0;
    double crcSeconds = 0, buildSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = workFolder() / "theme";
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string db = (dir / "config.mdb").string();
        {
            sqlite3* h = nullptr;
            sqlite3_open(db.c_str(), &h);
            sqlite3_exec(h, readText(PLXSVR2_SCHEMA_PATH).c_str(), nullptr, nullptr, nullptr);
            sqlite3_exec(h, "INSERT INTO Parametri VALUES (1, '')", nullptr,
                         nullptr, nullptr);
            // The schema goes in through a handle of its own, closed before the server opens the
            // same file.
            sqlite3_close(h);
        }
        const long index = plx::OpenConnection(db.c_str());
        PLXsvr2_NewTheme(index, "bench", "", (dir / "blobs").c_str(), 1.0, 24, kBlob, kBlob, 0.0, 0.0, 64, 0, 0, 0,
                         2, 1, 75, 1, 75, 0, 0, "", "");
        state.ResumeTiming();
        // A second clock beside the benchmark's timer, because the checksum pass below is measured
        // while that timer is paused and the two durations are later divided.
        const auto t0 = std::chrono::steady_clock::now();
        if (PLXsvr2_AddImageToTheme(index, "bench", image.c_str(), 0, 0, 0, 0) != 1) {
            state.SkipWithError("theme building failed");
            break;
        }
        buildSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        std::vector<std::string> files;
        blobs += countBlobs(db, &files);
        const auto c0 = std::chrono::steady_clock::now();
        uint32_t sink = 0;
        // The checksums are computed a second time over the finished files, apart from the build.
        // The XOR and DoNotOptimize give the results a use, so the calls cannot be dropped as dead
        // code.
        for (const std::string& f : files) sink ^= FileCRC(f.c_str());
        benchmark::DoNotOptimize(sink);
        crcSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
        plx::CloseConnection(index);
        // The timer must run again when the round ends, since the next one begins by pausing it.
        state.ResumeTiming();
    }
    state.counters["blobs"] = static_cast<double>(blobs) / std::max<int64_t>(1, state.iterations());
    state.counters["blobs_per_s"] = benchmark::Counter(static_cast<double>(blobs), benchmark::Counter::kIsRate);
    // A ratio of two separate measurements, not a part cut out of the build time: 0.2 s of
    // checksums beside 4 s of building gives 0.05.
    state.counters["crc_share"] = buildSeconds > 0 ? crcSeconds / buildSeconds : 0;
}

void GdalTiledJpegWithOverviews(benchmark::State& state)
{
    if (std::system("command -v gdal_translate >/dev/null 2>&1 && command -v gdaladdo >/dev/null 2>&1") != 0) {
        state.SkipWithError("GDAL tools not installed");
        return;
    }
    const std::string image = sourceImage();
    const std::string out = (workFolder() / "gdal.tif").string();
    // Tiles of the full image and the two overviews, as GDAL writes them.
    const long tiles = (kSize / kBlob) * (kSize / kBlob) + (kSize / kBlob / 2) * (kSize / kBlob / 2) +
                       (kSize / kBlob / 4) * (kSize / kBlob / 4);
    long total = 0;
    for (auto _ : state) {
        fs::remove(out);
        // The && keeps gdaladdo from running after a failed translation, and its exit status then
        // becomes that of the whole command.
        const std::string command = "gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 "
                                    "-co COMPRESS=JPEG -co JPEG_QUALITY=75 '" + image + "' '" + out +
                                    "' && gdaladdo -q -r nearest '" + out + "' 2 4";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("GDAL failed");
            return;
        }
        total += tiles;
    }
    state.counters["tiles_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BuildTheme)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Wall time is essential here: the work happens in child processes, which this process's CPU time
// would miss.
BENCHMARK(GdalTiledJpegWithOverviews)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
