// Terrain input, one thread:
//  - the split of a 2,000 x 2,000 ASCII grid and of a 4,000,000-line
//    gridded XYZ file into binary point files, side by side with
//    gdal_translate -of GTiff of the same files (run as a process, when
//    installed; its time includes the process start);
//  - the distribution of 3,000,000 points over 100 elements, in points/s.
// The input files are written once per run into a private temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "DataInput.h"
#include "IniFile.h"
#include "TinCreator.h"

namespace {

namespace fs = std::filesystem;

// Times the reading of terrain points from text files, with gdal_translate on the same inputs for
// comparison, and the spreading of random points over elements. GridFile() and XyzFile() each
// write their input on first call into the directory from Folder(), and both take their heights
// from Height(). The split and GDAL benchmarks only choose an input and pass it to Split() or
// Gdal(), which hold the timed loops; the input is therefore written before timing starts.
constexpr int kGridSide = 2000;

const fs::path& Folder()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tininput_bench_XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        const fs::path folder(made ? made : "/tmp");
        // A model description with nothing but an empty section, enough for Split() and
        // BM_Distribute() to open.
        std::FILE* fp = std::fopen((folder / "model.ini").c_str(), "w");
        if (fp) std::fputs("[ALL]\n", fp), std::fclose(fp);
        return folder;
    }();
    return dir;
}

// Heights on a smooth surface, written with two decimals.
double Height(int c, int r) { return 100.0 + 0.01 * c + 0.02 * r + ((c * 7 + r * 13) % 100) * 0.01; }

const fs::path& GridFile()
{
    static const fs::path file = [] {
        const fs::path f = Folder() / "grid.asc";
        std::FILE* fp = std::fopen(f.c_str(), "w");
        // The corner (1000, 2000) and cell size 1 put the first cell centre at (1000.5, 2000.5),
        // which is where XyzFile() starts its lattice.
        std::fprintf(fp, "NCOLS %d\nNROWS %d\nXLLCORNER 1000\nYLLCORNER 2000\nCELLSIZE 1\nNODATA_VALUE -9999\n",
                     kGridSide, kGridSide);
        for (int r = kGridSide - 1; r >= 0; --r) {
            // The blank goes before each value except the first, so lines have neither a leading
            // nor a trailing one.
            for (int c = 0; c < kGridSide; ++c) std::fprintf(fp, c ? " %.2f" : "%.2f", Height(c, r));
            std::fputc('\n', fp);
        }
        std::fclose(fp);
        return f;
    }();
    return file;
}

// The same lattice as XYZ lines, row by row from the top, as gridded XYZ
// files are laid out.
const fs::path& XyzFile()
{
    static const fs::path file = [] {
        const fs::path f = Folder() / "grid.xyz";
        std::FILE* fp = std::fopen(f.c_str(), "w");
        // Same row order and same Height() calls as the grid file, so the two inputs hold the same
        // 4,000,000 points.
        for (int r = kGridSide - 1; r >= 0; --r)
            for (int c = 0; c < kGridSide; ++c)
                std::fprintf(fp, "%.1f %.1f %.2f\n", 1000.5 + c, 2000.5 + r, Height(c, r));
        std::fclose(fp);
        return f;
    }();
    return file;
}

void Split(benchmark::State& state, CDataInput source)
{
    CIniFile ini;
    ini.Open((Folder() / "model.ini").c_str());
    int64_t points = 0;
    for (auto _ : state) {
        CStringArray files;
        if (!source.SubdivideByFiles(ini, files)) state.SkipWithError("split failed");
        state.PauseTiming();
        // The files just produced are deleted with the clock stopped; otherwise each run would
        // leave another set on the disk.
        for (int i = 0; i < files.GetSize(); ++i) std::remove(files[i].c_str());
        state.ResumeTiming();
        // Widened before multiplying, as the running total is 64-bit: 4,000,000 a run, 12,000,000
        // after the three registered ones.
        points += int64_t(kGridSide) * kGridSide;
    }
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

void BM_SplitAsciiGrid(benchmark::State& state)
{
    Split(state, CDataInput(DATA_POINTS, DATA_FILE_ASCII_GRID, GridFile().c_str(), 0.0, -1, -1, -1));
}

void BM_SplitXyz(benchmark::State& state)
{
    Split(state, CDataInput(DATA_POINTS, DATA_FILE_XYZ, XyzFile().c_str(), 0.0, -1, -1, -1));
}

void Gdal(benchmark::State& state, const fs::path& input)
{
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0) {
        state.SkipWithError("gdal_translate not installed");
        return;
    }
    const fs::path out = Folder() / "out.tif";
    const std::string command =
        "gdal_translate -q -of GTiff '" + input.string() + "' '" + out.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("gdal_translate failed");
        state.PauseTiming();
        // The output is removed off the clock, so each run creates the TIFF from nothing.
        fs::remove(out);
        state.ResumeTiming();
    }
}

void BM_GdalTranslateAsciiGrid(benchmark::State& state) { Gdal(state, GridFile()); }
void BM_GdalTranslateXyz(benchmark::State& state) { Gdal(state, XyzFile()); }

// 3,000,000 random points over 10 x 10 elements.
void BM_Distribute(benchmark::State& state)
{
    constexpr int kPoints = 3000000;
    const fs::path file = Folder() / "random.xyz";
    // The function can be entered more than once in a process, for instance with repetitions, and
    // the file is then reused.
    if (!fs::exists(file)) {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0.0, 10000.0);
        std::FILE* fp = std::fopen(file.c_str(), "w");
        // Two fixed corners pin the extent to exactly 0 to 10000 both ways, which random points
        // would only come near. With cells of 10 and 100 cells an element side, an element is
        // 1,000 wide and the model gets 10 x 10. They count as points, so the loop below starts at
        // 2.
        std::fprintf(fp, "0 0 0\n10000 10000 0\n");
        for (int i = 2; i < kPoints; ++i) std::fprintf(fp, "%.3f %.3f %.2f\n", u(rng), u(rng), u(rng) * 0.01);
        std::fclose(fp);
    }
    CIniFile ini;
    ini.Open((Folder() / "model.ini").c_str());
    int64_t points = 0;
    for (auto _ : state) {
        CTinCreator creator;
        creator.AddSource(CDataInput(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, -1, -1, -1));
        double cell, x0, y0, x1, y1, s;
        UINT ex, ey;
        if (!creator.Distribute(nullptr, ini, 1e-6, 10.0, 100, 0, &cell, &x0, &y0, &x1, &y1, &ex, &ey, &s))
            state.SkipWithError("distribute failed");
        // Guards the figure being measured: another extent or cell size would give another number
        // of elements, and the rates could no longer be compared.
        if (ex * ey != 100) state.SkipWithError("not 100 elements");
        state.PauseTiming();
        creator.RemoveAll();
        state.ResumeTiming();
        points += kPoints;
    }
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SplitAsciiGrid)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GdalTranslateAsciiGrid)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SplitXyz)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GdalTranslateXyz)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Distribute)->Unit(benchmark::kMillisecond)->Iterations(2);

// Written out instead of using BENCHMARK_MAIN so that the folder of inputs can be removed once the
// last benchmark has finished with it.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
