// In-memory extraction of a tile-sized archive (200 entries, 20 MB in all,
// compressible texture-like bytes) beside unzip -p of the same archive to
// /dev/null, in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "QzzipArchive.h"

namespace {

// The archive is built once, on the first call, and stays in the temp folder; later calls give the
// same path. The benchmarks call this before their timed loops, so building it is not measured.
const std::filesystem::path& Archive()
{
    static const std::filesystem::path path = [] {
        const auto p = std::filesystem::temp_directory_path() / "qzzip_bench.zip";
        CQzzipArchive archive;
        archive.NewArchive(p.c_str());
        // A fixed seed gives the same bytes on every run, so the timings of different runs compare
        // like with like.
        std::mt19937 rng(3);
        for (int i = 0; i < 200; ++i) {
            CByteArray data;
            data.SetSize(100000);
            // Smooth ramps with noise: compresses like an orthophoto tile.
            for (int k = 0; k < data.GetSize(); ++k)
                data[k] = static_cast<uint8_t>((k / 7 + i) % 251 + (rng() % 4));
            archive.AddFileEx(data, ("X" + std::to_string(i) + "Y0_3.bin").c_str(), "Bin");
        }
        archive.Close();
        return p;
    }();
    return path;
}

CByteArray ArchiveBytes()
{
    std::ifstream in(Archive(), std::ios::binary);
    CByteArray a;
    a.vec().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return a;
}

void BM_ExtractAllInMemory(benchmark::State& state)
{
    CByteArray zip = ArchiveBytes();
    for (auto _ : state) {
        CStringArray names;
        CArray<CByteArray> out;
        if (!CQzzipArchive::ExtractAll(zip, names, out)) state.SkipWithError("extraction failed");
        // Counts as a use of the result, so the optimiser cannot drop the work that made it.
        benchmark::DoNotOptimize(out.GetData());
    }
    // Uncompressed bytes: 200 entries of 100000 each, 20 MB an iteration. The two numbers must
    // follow those in Archive, here and in the other benchmarks.
    state.SetBytesProcessed(state.iterations() * 200 * 100000);
}
BENCHMARK(BM_ExtractAllInMemory)->Unit(benchmark::kMillisecond);

void BM_ExtractFileEachInMemory(benchmark::State& state)
{
    CByteArray zip = ArchiveBytes();
    for (auto _ : state) {
        // Unlike the benchmark above, this hands over the whole archive 200 times, so whatever a
        // call costs before it reaches its entry is paid 200 times an iteration.
        for (uint16_t i = 0; i < 200; ++i) {
            CByteArray out;
            CQzzipArchive::ExtractFile(zip, i, out);
            benchmark::DoNotOptimize(out.GetData());
        }
    }
    state.SetBytesProcessed(state.iterations() * 200 * 100000);
}
BENCHMARK(BM_ExtractFileEachInMemory)->Unit(benchmark::kMillisecond);

void BM_UnzipPipeToDevNull(benchmark::State& state)
{
    const std::string command = "unzip -p " + Archive().string() + " > /dev/null";
    for (auto _ : state) {
        // The wall time takes in starting a shell and unzip as well as the extraction itself.
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(state.iterations() * 200 * 100000);
}
BENCHMARK(BM_UnzipPipeToDevNull)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
