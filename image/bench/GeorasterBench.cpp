// Mosaic speed: four 4000 x 4000 georeferenced tiles pasted into an
// 8000 x 8000 target, colour tiles (row path) and paletted tiles (palette
// path), side by side with gdalwarp mosaicking the same tiles from disk
// (nearest neighbour, same grid). The gdalwarp figure includes its reading
// of the tiles and writing of the target; "ours_with_files" adds reading the
// four tiles from bitmap files to our mosaic for the nearest comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Qzimage.h"

namespace {

// Two tiles per side fill the target exactly, 2 x 4000 = 8000. The gdalwarp command spells out
// 8000 and the cell size as literals, so a change to these constants must be made there too.
constexpr int kTile = 4000;
constexpr int kTarget = 8000;
constexpr double kCell = 1.0;

// Tile k covers one quadrant of the target, which spans (0, 0)-(8000, 8000).
double TileUlx(int k) { return (k % 2) * kTile * kCell; }
// Northings grow upwards, so tiles 0 and 1 start at the top edge, 8000, and tiles 2 and 3 at 4000.
// Tile 3 thus has its upper-left corner at (4000, 4000).
double TileUly(int k) { return kTarget * kCell - (k / 2) * kTile * kCell; }

void FillTile(int h, int k, int bits)
{
    // The image must have its size and depth before the palette, buffer pointer and stride are
    // asked for.
    Qzimage_Create(h, kTile, kTile, bits);
    if (bits == 8) {
        unsigned char r[256], g[256], b[256];
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<unsigned char>(i);
            g[i] = static_cast<unsigned char>(255 - i);
            // The mask keeps the product in a byte: entry 40 gives 280, stored as 24.
            b[i] = static_cast<unsigned char>((i * 7) & 0xFF);
        }
        Qzimage_SetPalette(h, 256, r, g, b);
    }
    unsigned char* bits8 = Qzimage_GetRawImage(h);
    // Rows are stepped by this stride rather than by kTile, and the loop fills whole strides, so
    // it works on bytes whatever the pixel depth.
    const size_t stride = static_cast<size_t>(Qzimage_GetEffWidth(h));
    for (int y = 0; y < kTile; ++y) {
        unsigned char* row = bits8 + stride * size_t(y);
        // The term in k makes the tiles differ. Byte 100 of row 2 in tile 1 is 300 + 10 + 40 =
        // 350, stored as 94.
        for (size_t i = 0; i < stride; ++i) row[i] = static_cast<unsigned char>((i * 3 + size_t(y) * 5 + size_t(k) * 40) & 0xFF);
    }
}

// Owns the five image handles and, once WriteFiles has run, the folder of tile files. Each
// benchmark keeps one as a local, so everything is released when it returns, on a failed run as
// well.
struct Scene {
    int bits;
    int target = -1;
    int tiles[4] = {-1, -1, -1, -1};
    // Empty until WriteFiles runs; the destructor then has no folder to remove.
    std::filesystem::path folder;

    explicit Scene(int b) : bits(b)
    {
        target = Qzimage_New();
        Qzimage_Create(target, kTarget, kTarget, bits);
        if (bits == 8) Qzimage_SetGrayPalette(target);
        for (int k = 0; k < 4; ++k) {
            tiles[k] = Qzimage_New();
            FillTile(tiles[k], k, bits);
        }
        // Must follow the loop, because tile 0 gets its palette in FillTile. The four tiles have
        // equal palettes, so one of them can stand for all.
        if (bits == 8) Qzimage_CopyPalette(target, tiles[0]);
    }
    ~Scene()
    {
        Qzimage_Delete(target);
        for (int t : tiles) Qzimage_Delete(t);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    int Paste(int tileHandle, int k) const
    {
        // The target's upper-left corner is (0, 8000). Const holds because only the image behind
        // the handle changes, not the handle.
        return Qzimage_Mosaica(target, tileHandle, 0, kTarget * kCell, kCell, TileUlx(k), TileUly(k), kCell, 0, 0, 0, 0);
    }
    // Writes the tiles as bitmaps with world files (once).
    void WriteFiles()
    {
        if (!folder.empty()) return;
        const char* shm = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        // Process id and depth in the name keep concurrent runs and the 8-bit and 24-bit scenes
        // apart.
        folder = std::filesystem::path(shm) / ("georaster-bench-" + std::to_string(::getpid()) + "-" + std::to_string(bits));
        std::filesystem::create_directories(folder);
        for (int k = 0; k < 4; ++k) {
            const std::string file = TileFile(k);
            Qzimage_Save(tiles[k], file.c_str(), 0);
            Qzimage_WriteGeoref(file.c_str(), TileUlx(k), TileUly(k), kCell);
        }
    }
    // Gives a path inside the folder only after WriteFiles has set it.
    std::string TileFile(int k) const { return (folder / ("tile" + std::to_string(k) + ".bmp")).string(); }
};

void Mosaic(benchmark::State& state, int bits)
{
    Scene scene(bits);
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) benchmark::DoNotOptimize(scene.Paste(scene.tiles[k], k));
    }
    // One iteration pastes 8000 x 8000 / 1e6 = 64 megapixels; the flag scales that by the
    // iteration count and divides by the time.
    state.counters["MP/s"] = benchmark::Counter(double(kTarget) * kTarget / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void MosaicWithFiles(benchmark::State& state, int bits)
{
    Scene scene(bits);
    scene.WriteFiles();
    const int tile = Qzimage_New();
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            Qzimage_Read(tile, scene.TileFile(k).c_str(), -1);
            double x = 0, y = 0, cell = 0;
            // The position comes from the world file here, not from TileUlx and TileUly, so
            // parsing it is part of the measured time.
            Qzimage_ReadGeoref(scene.TileFile(k).c_str(), &x, &y, &cell);
            benchmark::DoNotOptimize(Qzimage_Mosaica(scene.target, tile, 0, kTarget * kCell, kCell, x, y, cell, 0, 0, 0, 0));
        }
    }
    Qzimage_Delete(tile);
}

void Gdalwarp(benchmark::State& state, int bits)
{
    // Checked before the scene is built, so a machine without the tool doesn't generate and save
    // the tiles for nothing.
    if (std::system("command -v gdalwarp >/dev/null 2>&1") != 0) {
        state.SkipWithError("gdalwarp not installed");
        return;
    }
    Scene scene(bits);
    scene.WriteFiles();
    // The extent and the cell of 1 give the same 8000 x 8000 grid as our target. Overwriting lets
    // each iteration reuse one output name.
    std::string command = "gdalwarp -q -overwrite -r near -te 0 0 8000 8000 -tr 1 1 -of ENVI";
    for (int k = 0; k < 4; ++k) command += " '" + scene.TileFile(k) + "'";
    // The output lies in the scene's folder, so the destructor removes it with the tiles.
    command += " '" + (scene.folder / "out.bil").string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("gdalwarp failed");
            break;
        }
    }
}

BENCHMARK_CAPTURE(Mosaic, row_path_24bit, 24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Mosaic, palette_path_8bit, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MosaicWithFiles, ours_with_files_24bit, 24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MosaicWithFiles, ours_with_files_8bit, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed because gdalwarp runs in a child process, whose work doesn't count as CPU
// time of this one.
BENCHMARK_CAPTURE(Gdalwarp, gdalwarp_24bit, 24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Gdalwarp, gdalwarp_8bit, 8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
