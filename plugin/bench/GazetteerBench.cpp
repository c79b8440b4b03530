// The first-size gazetteer load (four queries into the maps and the
// completion entries) beside the sqlite3 command running the same four
// queries on the same file. Target: the load within 1.5 times the command.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DataFiles.h"
#include "PluginResources.h"

namespace fs = std::filesystem;

namespace {

// The product gazetteer (8,000 towns) written out once.
const std::string& GazetteerFile()
{
    static const std::string path = [] {
        const fs::path dir = fs::temp_directory_path() / "vortana-gazetteer-bench";
        fs::create_directories(dir);
        const fs::path file = dir / "Vortana3Dcap.dat";
        fs::remove(file);
        plugin::WriteResourceToFile(255, "CAPOLUOGHI", file.c_str());
        return file.string();
    }();
    return path;
}

void BM_LoadGazetteer(benchmark::State& state)
{
    const std::string& path = GazetteerFile();
    plugin::Gazetteer g;
    std::vector<std::pair<CString, int>> entries;
    for (auto _ : state) {
        entries.clear();
        plugin::LoadGazetteer(path.c_str(), g, [&](const CString& t, int d) { entries.emplace_back(t, d); });
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["towns"] = double(g.towns.size());
    if (g.towns.size() != 8000) state.SkipWithError("the gazetteer did not load");
}
BENCHMARK(BM_LoadGazetteer)->Unit(benchmark::kMillisecond);

void BM_Sqlite3Command(benchmark::State& state)
{
    const std::string& path = GazetteerFile();
    std::string command = "sqlite3 '" + path + "'";
    for (const char* q : plugin::kGazetteerQueries) command += std::string(" \"") + q + "\"";
    std::vector<char> buffer(1 << 16);
    size_t bytes = 0;
    for (auto _ : state) {
        FILE* p = popen(command.c_str(), "r");
        if (!p) {
            state.SkipWithError("sqlite3 did not start");
            break;
        }
        bytes = 0;
        while (size_t n = fread(buffer.data(), 1, buffer.size(), p)) bytes += n;
        if (pclose(p) != 0) state.SkipWithError("sqlite3 failed");
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Sqlite3Command)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
