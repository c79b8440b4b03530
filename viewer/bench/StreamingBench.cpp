// The streaming downloader beside the command-line tools doing the same work,
// side by side in one run:
//  - cache hits of 1 KB to 2 MB files against `cat` of the same cache files
//    (compare MB/s; target at least 0.8x);
//  - misses from the loopback server against `curl` fetching the same URLs
//    over one connection into files (target at least 0.9x);
//  - the files of a view (8 KB each, the size of the demo's tile archives)
//    fetched by four downloaders of their own kinds on four threads, as the
//    tile managers' workers do, against `curl --parallel --parallel-max 4`
//    (the limit; target within 1.5x), and the same from a warm cache;
//  - trimming a kind folder of 100,000 files against
//    `find -printf '%A@ %s %p' | sort -n` over it (target within 1.5x).
// On a shared machine run with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true and compare the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "HostIni.h"
#include "HttpTestServer.h"
#include "PrivateProfile.h"
#include "WebGrab.h"

namespace fs = std::filesystem;

namespace {

fs::path g_home;

struct FileSet {
    std::unique_ptr<vortana::test::HttpTestServer> server;
    std::vector<std::string> urls;
    int64_t size = 0;
};

// count files of `size` bytes served from their own folder.
FileSet& Files(int64_t size)
{
    static std::map<int64_t, FileSet> sets;
    FileSet& set = sets[size];
    if (set.server) return set;
    const fs::path folder = g_home / ("files" + std::to_string(size));
    fs::create_directories(folder);
    const int64_t count = std::max<int64_t>(16, std::min<int64_t>(2000, (64ll << 20) / size));
    const std::string body(static_cast<size_t>(size), 'q');
    for (int64_t i = 0; i < count; ++i) std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << body;
    set.server = std::make_unique<vortana::test::HttpTestServer>(vortana::test::HttpTestServer::ServeFolder(folder.string()));
    for (int64_t i = 0; i < count; ++i) set.urls.push_back(set.server->BaseUrl() + "/f" + std::to_string(i));
    set.size = size;
    return set;
}

CWebGrab& Grab()
{
    static CWebGrab grab;
    static bool bound = grab.Init(WEBGRAB_TEXTURE_HIGH, "bench", nullptr);
    (void)bound;
    return grab;
}

void DropCached(const FileSet& set)
{
    for (const auto& u : set.urls) ::unlink(Grab().GetCachePath(u.c_str()).c_str());
}

void BM_CacheHit(benchmark::State& state)
{
    FileSet& set = Files(state.range(0));
    CByteArray data;
    for (const auto& u : set.urls) Grab().Download(u.c_str(), &data);
    for (auto _ : state) {
        for (const auto& u : set.urls) {
            if (!Grab().Download(u.c_str(), &data) || data.GetSize() != set.size) state.SkipWithError("hit failed");
            benchmark::DoNotOptimize(data.GetData());
        }
    }
    state.SetBytesProcessed(state.iterations() * set.size * static_cast<int64_t>(set.urls.size()));
}

void BM_CatOfCacheFiles(benchmark::State& state)
{
    FileSet& set = Files(state.range(0));
    CByteArray data;
    const fs::path list = g_home / ("cat" + std::to_string(set.size));
    {
        std::ofstream out(list);
        for (const auto& u : set.urls) {
            Grab().Download(u.c_str(), &data);
            out << Grab().GetCachePath(u.c_str()).c_str() << '\n';
        }
    }
    const std::string cmd = "xargs -a '" + list.string() + "' cat > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
    state.SetBytesProcessed(state.iterations() * set.size * static_cast<int64_t>(set.urls.size()));
}

void BM_Miss(benchmark::State& state)
{
    FileSet& set = Files(state.range(0));
    CByteArray data;
    for (auto _ : state) {
        state.PauseTiming();
        DropCached(set);
        state.ResumeTiming();
        for (const auto& u : set.urls)
            if (!Grab().Download(u.c_str(), &data) || data.GetSize() != set.size) state.SkipWithError("miss failed");
    }
    state.SetBytesProcessed(state.iterations() * set.size * static_cast<int64_t>(set.urls.size()));
}

void BM_CurlOneConnection(benchmark::State& state)
{
    FileSet& set = Files(state.range(0));
    const fs::path out = g_home / ("curl" + std::to_string(set.size));
    fs::create_directories(out);
    const fs::path config = g_home / ("curl" + std::to_string(set.size) + ".cfg");
    {
        std::ofstream cfg(config);
        for (size_t i = 0; i < set.urls.size(); ++i)
            cfg << "url = \"" << set.urls[i] << "\"\noutput = \"" << (out / std::to_string(i)).string() << "\"\n";
    }
    const std::string cmd = "curl -s -K '" + config.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * set.size * static_cast<int64_t>(set.urls.size()));
}

// Four downloaders of the tile managers' kinds, each on a thread of its own,
// share the files of the set out among them (file i to downloader i % 4).
std::vector<std::unique_ptr<CWebGrab>>& ManagerGrabs()
{
    static std::vector<std::unique_ptr<CWebGrab>> grabs;
    if (grabs.empty())
        for (int kind : {WEBGRAB_TS3, WEBGRAB_TS2, WEBGRAB_TS1, WEBGRAB_TEXTURE_TS3}) {
            grabs.push_back(std::make_unique<CWebGrab>());
            grabs.back()->Init(kind, "bench", nullptr);
        }
    return grabs;
}

bool FetchByManagers(const FileSet& set)
{
    auto& grabs = ManagerGrabs();
    std::vector<int> ok(grabs.size(), 1);
    std::vector<std::thread> threads;
    for (size_t g = 0; g < grabs.size(); ++g)
        threads.emplace_back([&, g] {
            CByteArray data;
            for (size_t i = g; i < set.urls.size(); i += grabs.size())
                if (!grabs[g]->Download(set.urls[i].c_str(), &data) || data.GetSize() != set.size) ok[g] = 0;
        });
    for (auto& t : threads) t.join();
    return std::all_of(ok.begin(), ok.end(), [](int v) { return v == 1; });
}

void BM_ViewMissFourManagers(benchmark::State& state)
{
    FileSet& set = Files(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < set.urls.size(); ++i)
            ::unlink(ManagerGrabs()[i % 4]->GetCachePath(set.urls[i].c_str()).c_str());
        state.ResumeTiming();
        if (!FetchByManagers(set)) state.SkipWithError("miss failed");
    }
    state.SetBytesProcessed(state.iterations() * set.size * static_cast<int64_t>(set.urls.size()));
}

void BM_ViewHitFourManagers(benchmark::State& state)
{
    FileSet& set = Files(state.range(0));
    FetchByManagers(set);
    for (auto _ : state)
        if (!FetchByManagers(set)) state.SkipWithError("hit failed");
    state.SetBytesProcessed(state.iterations() * set.size * static_cast<int64_t>(set.urls.size()));
}

void BM_CurlParallel4(benchmark::State& state)
{
    FileSet& set = Files(state.range(0));
    const fs::path out = g_home / ("curlp" + std::to_string(set.size));
    const fs::path config = g_home / ("curlp" + std::to_string(set.size) + ".cfg");
    {
        std::ofstream cfg(config);
        for (size_t i = 0; i < set.urls.size(); ++i)
            cfg << "url = \"" << set.urls[i] << "\"\noutput = \"" << (out / std::to_string(i)).string() << "\"\n";
    }
    const std::string cmd = "curl -s --parallel --parallel-max 4 -K '" + config.string() + "' 2>/dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * set.size * static_cast<int64_t>(set.urls.size()));
}

// 100,000 files of 1 KB in the kind folder of WEBGRAB_TS1, with a limit that
// makes the trim list, sort and delete a handful of them.
struct TrimSet {
    std::vector<std::string> paths;
    CString folder;
};

TrimSet& Trim100k()
{
    static TrimSet set;
    if (!set.paths.empty()) return set;
    const double totalMb = 100000.0 * 1024.0 / 1048576.0;
    // limit = MaxCache x 10 %; keep = 0.75 x limit, just below the total.
    const double maxCache = (totalMb - 0.05) / 0.75 / 0.1;
    vortana::ProfileWriteString(HostIniWritePath("Vortana3D.ini"), "Vortana3D", "MaxCache",
                                std::to_string(maxCache).c_str());
    CWebGrab probe;
    probe.Init(WEBGRAB_TS1, "bench", nullptr);
    set.folder = probe.GetCacheFolder();
    for (int i = 0; i < 100000; ++i) set.paths.push_back(probe.GetCachePath(("http://h/t/" + std::to_string(i)).c_str()).c_str());
    return set;
}

void Refill(const TrimSet& set)
{
    for (const auto& p : set.paths) {
        if (::access(p.c_str(), F_OK) == 0) continue;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) {
            if (::ftruncate(fd, 1024) != 0) break;
            ::close(fd);
        }
    }
}

void BM_TrimCache100k(benchmark::State& state)
{
    TrimSet& set = Trim100k();
    Refill(set);
    for (auto _ : state) {
        state.PauseTiming();
        Refill(set);
        CWebGrab grab;
        grab.Init(WEBGRAB_TS1, "bench", nullptr);
        state.ResumeTiming();
        grab.TrimCache();
        state.PauseTiming();
        grab.Reset();  // no second trim from the destructor
        state.ResumeTiming();
    }
}

void BM_FindSort100k(benchmark::State& state)
{
    TrimSet& set = Trim100k();
    Refill(set);
    const std::string cmd = "find '" + std::string(set.folder.c_str()) + "' -type f -printf '%A@ %s %p\\n' | sort -n > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
}

}  // namespace

BENCHMARK(BM_CacheHit)->Arg(1 << 10)->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatOfCacheFiles)->Arg(1 << 10)->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Miss)->Arg(1 << 10)->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOneConnection)->Arg(1 << 10)->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewMissFourManagers)->Arg(8 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewHitFourManagers)->Arg(8 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlParallel4)->Arg(8 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrimCache100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindSort100k)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // A private home of its own, removed afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vortana3d-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    g_home = tmpl;
    ::setenv("VORTANA3D_HOME", tmpl.c_str(), 1);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_home, ec);
    return 0;
}
