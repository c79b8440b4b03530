// A file named in another case than the stored one, in a folder of 100,000
// files, found through the path look-up, beside one stat of the stored
// name (what the look-up costs when the case is right), 1,000 names an
// iteration. The folder is made before the timing and left unchanged for a
// moment, as a folder of data is.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PathResolve.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

// The folder, made once per run and removed at exit.
const fs::path& Folder()
{
    static const fs::path folder = [] {
        char pattern[] = "/tmp/vortana-resolve-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        const fs::path d = made;
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Tile_%06d.TIF", i);
            const int fd = ::open((d / name).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) ::close(fd);
        }
        static const struct Remove {
            fs::path d;
            ~Remove()
            {
                std::error_code ec;
                fs::remove_all(d, ec);
            }
        } remove{d};
        ::usleep(200000);
        return d;
    }();
    return folder;
}

std::string Name(int i, bool stored)
{
    char name[32];
    std::snprintf(name, sizeof name, stored ? "Tile_%06d.TIF" : "tile_%06d.tif", i);
    return (Folder() / name).string();
}

void BM_ResolveOtherCase(benchmark::State& state)
{
    Folder();
    int i = 0, found = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1000; ++k) {
            const fs::path p = vortana::ResolvePath(Name(i, false));
            found += p.filename().native()[0] == 'T';
            i = (i + 7919) % kFiles;
        }
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_ResolveOtherCase)->Unit(benchmark::kMillisecond);

void BM_StatStoredName(benchmark::State& state)
{
    Folder();
    int i = 0, found = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1000; ++k) {
            struct stat st {};
            found += ::stat(Name(i, true).c_str(), &st) == 0;
            i = (i + 7919) % kFiles;
        }
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_StatStoredName)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
