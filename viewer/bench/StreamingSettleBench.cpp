// Time to a settled view: the demo territory served over HTTP on 127.0.0.1,
// loaded by the scene of a viewer control at 1024x768 with the desktop
// program's own quality codes, the airplane still 300 m above the island's
// slope. Measured from the project load to the last frame that had loading
// work in hand (a request answered, a download or copy under way) once the
// view has stayed quiet for 1.5 s (the quiet tail itself is not counted).
//
//   BM_SettleCold      the disk cache empty before each run;
//   BM_SettleWarm      the cache filled by a run before;
//   BM_CurlCold/Warm   the reference: curl --parallel --parallel-max 4 of
//                      the very files that run asked for, plus two frame
//                      times of the settled view (one frame to ask, one to
//                      draw what arrived).
//
// The counter "requests" is the number of requests of the last run, and
// "repeated" how many of them asked for an address already asked in the
// same run (a missing archive form is asked once).
//
// With VORTANA_SETTLE_TRACE set, each run writes to standard error where
// its time went: per kind of file (the address with its numbers folded),
// how many, the first and last arrival and the frames they were spread
// over; per frame, whether work was in hand, and the frames in which
// nothing was in hand and yet more was asked later (frames the view's
// decisions took, not the network's). With VORTANA_SETTLE_FRAMES set, each
// frame writes a line: the files asked so far and, per tile manager, its
// mesh and texture slots downloading/downloaded/finished (a result waiting
// for a frame or for the processing thread shows as "downloaded").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DemoTerritory.h"
#include "EglContext.h"
#include "FotrixCtrl.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "HeadlessViewerHost.h"
#include "HttpTestServer.h"
#include "SorvexViewerCtrl.h"
#include "scene/Project.h"
#include "scene/RequestManagers.h"
#include "scene/Scene.h"
#include "scene/SuperModel.h"
#include "tests/TestTerritory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1024, kHeight = 768;
const demoterritory::Parameters kParameters{1, 3000};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Everything one process needs: a home of its own (its disk cache), the
// shared demo territory served over HTTP, a viewer control and a context.
struct Bench {
    fs::path home;
    fs::path territory;
    std::unique_ptr<vortana::http::HttpServer> server;
    std::unique_ptr<vortana::test::EglContext> context;
    std::unique_ptr<CHeadlessViewerHost> host;
    std::unique_ptr<CSorvexViewerCtrl> ctrl;
    std::string projectFile;
    // Every request's target, in arrival order.
    mutable std::mutex mu;
    std::vector<std::string> asked;
    // Per request: arrival time and the frame being drawn (for the trace).
    std::vector<std::pair<Clock::time_point, int>> askedWhen;
    std::atomic<int> frameIndex{0};
    const bool trace = std::getenv("VORTANA_SETTLE_TRACE") != nullptr;
    const bool frameTrace = std::getenv("VORTANA_SETTLE_FRAMES") != nullptr;
    size_t Asked() const
    {
        std::lock_guard<std::mutex> lock(mu);
        return asked.size();
    }
    std::string error;
    // What the last run of each kind asked for, and its settled frame time.
    std::vector<std::string> coldUrls, warmUrls;
    double frameMs = 0;
    int requests = 0, repeated = 0;

    bool Ready()
    {
        if (ctrl) return true;
        home = fs::temp_directory_path() / ("settle_bench_" + std::to_string(::getpid()));
        fs::create_directories(home);
        ::setenv("VORTANA3D_HOME", home.c_str(), 1);
        territory = demoterritory::testing::SharedTerritory(kParameters, &error);
        if (territory.empty()) return false;
        auto files = vortana::http::HttpServer::ServeFolder(territory.string());
        server = std::make_unique<vortana::http::HttpServer>([this, files](const vortana::http::HttpRequest& r) {
            {
                std::lock_guard<std::mutex> lock(mu);
                asked.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
                askedWhen.emplace_back(Clock::now(), frameIndex.load());
            }
            return files(r);
        });
        // The project file beside the model folder, its tiles from the server.
        const fs::path web = home / "web";
        fs::create_directories(web);
        std::error_code ec;
        fs::create_directory_symlink(territory / "Demo", web / "Demo", ec);
        std::ifstream in(territory / demoterritory::kProjectFile);
        std::ofstream out(web / demoterritory::kProjectFile);
        std::string line;
        while (std::getline(in, line))
            out << (line.rfind("Url=", 0) == 0 ? "Url=" + server->BaseUrl() + "/Demo/" : line) << "\n";
        projectFile = (web / demoterritory::kProjectFile).string();
        CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        host = std::make_unique<CHeadlessViewerHost>(64, 64);
        ctrl = std::make_unique<CSorvexViewerCtrl>(host.get());
        host->Attach(ctrl.get());
        CFotrixCtrl::SetMaxImagePixels(0);
        if (ctrl->OnCreate() != 0) return Fail("the viewer control was not created");
        context = std::make_unique<vortana::test::EglContext>(kWidth, kHeight);
        if (!context->IsValid()) return Fail(context->Error());
        if (!CGlExtensions::Init()) return Fail("no OpenGL extensions");
        return true;
    }
    bool Fail(const std::string& why)
    {
        error = why;
        ctrl.reset();
        return false;
    }
    void ClearCache()
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home, ec))
            if (e.path().filename() != "web") fs::remove_all(e.path(), ec);
    }

    // One load and flight until settled; the settle time in milliseconds,
    // negative when the view did not settle within a minute.
    double Settle(std::vector<std::string>& urls)
    {
        for (auto& sea : g_SeaDrapes) sea.Reset();
        const size_t before = Asked();
        volatile int32_t focus = 0;
        CScene scene(&focus, ctrl.get());
        scene.SetViewport(kWidth, kHeight);
        const auto t0 = Clock::now();
        if (!scene.ProjectLoad(projectFile.c_str())) return -1;
        CProject& project = scene.GetProject();
        for (double q : {1002.0, 2000.8, 3000.8, 4000.8}) project.ModifyQualityAllModels(q);
        const demoterritory::CDemoTerrain terrain(kParameters);
        double hx, hy, hz;
        terrain.HighestPoint(hx, hy, hz);
        const double x = hx, y = hy - 800.0, z = terrain.Height(x, y) + 300.0;
        CAirplane& a = scene.GetAirplane();
        auto frame = [&] {
            a.SetPosition(x, y, z, 1);
            a.SetAngles(0, 0, 0, 1);
            a.GetCamera().SetAngles(340, 0, 1);
            a.SetSpeed(0, 1);
            a.SetMoving(0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            scene.Draw(-90);
            glFinish();
        };
        auto last = t0;
        size_t seen = before;
        double settled = -1;
        // Per frame: its end and whether work was in hand.
        std::vector<std::pair<double, bool>> frames;
        frameIndex.store(0);
        while (Clock::now() - t0 < std::chrono::seconds(60)) {
            frame();
            frameIndex.fetch_add(1);
            const auto now = Clock::now();
            const size_t count = Asked();
            const bool busy =
                count != seen || project.AnyLoaderRunning() || RequestManagersBusy(project.GetRequestManagers());
            if (trace) frames.emplace_back(Ms(now - t0), busy);
            if (frameTrace) {
                const CRequestManagers m = project.GetRequestManagers();
                auto tables = [](auto* x) {
                    char b[64];
                    std::snprintf(b, sizeof b, "m%d/%d/%d t%d/%d/%d", x->GetMeshTable().Count(SLOT_DOWNLOADING),
                                  x->GetMeshTable().Count(SLOT_DOWNLOADED), x->GetMeshTable().Count(SLOT_FINISHED),
                                  x->GetTextureTable().Count(SLOT_DOWNLOADING), x->GetTextureTable().Count(SLOT_DOWNLOADED),
                                  x->GetTextureTable().Count(SLOT_FINISHED));
                    return std::string(b);
                };
                std::fprintf(stderr, "frame %3d %6.0f ms asked %4zu | ts4 %s | ts3 %s | base %s | %s\n", frameIndex.load(),
                             Ms(now - t0), count - before, tables(m.ts4).c_str(), tables(m.ts3).c_str(),
                             tables(m.base).c_str(), busy ? "busy" : "-");
            }
            if (busy) {
                seen = count;
                last = now;
            } else if (now - last > std::chrono::milliseconds(1500)) {
                settled = Ms(last - t0);
                break;
            }
        }
        if (trace) Trace(t0, before, frames, settled);
        // The settled view's frame time, for the reference.
        const auto f0 = Clock::now();
        for (int i = 0; i < 5; ++i) frame();
        frameMs = Ms(Clock::now() - f0) / 5;
        scene.ProjectUnload();
        std::vector<std::string> all;
        {
            std::lock_guard<std::mutex> lock(mu);
            all.assign(asked.begin() + long(before), asked.end());
        }
        urls.clear();
        std::map<std::string, int> times;
        for (const std::string& target : all) {
            const std::string url = server->BaseUrl() + target;
            if (++times[url] == 1) urls.push_back(url);
        }
        requests = int(all.size());
        repeated = requests - int(urls.size());
        return settled;
    }

    // Where the time of one run went, on standard error.
    void Trace(Clock::time_point t0, size_t before, const std::vector<std::pair<double, bool>>& frames,
               double settled)
    {
        struct Kind {
            int count = 0;
            double first = 1e99, last = 0;
            std::map<int, int> perFrame;
        };
        std::map<std::string, Kind> kinds;
        std::vector<double> arrivals;
        {
            std::lock_guard<std::mutex> lock(mu);
            const std::regex digits("[0-9]+");
            for (size_t i = before; i < asked.size(); ++i) {
                Kind& k = kinds[std::regex_replace(asked[i], digits, "#")];
                const double ms = Ms(askedWhen[i].first - t0);
                ++k.count;
                k.first = std::min(k.first, ms);
                k.last = std::max(k.last, ms);
                ++k.perFrame[askedWhen[i].second];
                arrivals.push_back(ms);
            }
        }
        int used = 0, idle = 0, idleBeforeLast = 0;
        const double lastAsked = arrivals.empty() ? 0 : *std::max_element(arrivals.begin(), arrivals.end());
        for (const auto& [end, busy] : frames) {
            if (settled >= 0 && end > settled) break;
            ++used;
            if (!busy) {
                ++idle;
                if (end < lastAsked) ++idleBeforeLast;
            }
        }
        std::fprintf(stderr, "settle trace: settled %.0f ms, %d frames (%.1f ms each), %d frames with nothing in hand"
                             " (%d of them before the last request at %.0f ms)\n",
                     settled, used, used ? settled / used : 0.0, idle, idleBeforeLast, lastAsked);
        for (const auto& [key, k] : kinds) {
            int most = 0;
            for (const auto& [f, n] : k.perFrame) most = std::max(most, n);
            std::fprintf(stderr, "  %-48s %4d  %6.0f..%6.0f ms  over %4zu frames (at most %d a frame)\n", key.c_str(),
                         k.count, k.first, k.last, k.perFrame.size(), most);
        }
    }

    // curl --parallel-max 4 over the addresses, in milliseconds.
    double Curl(const std::vector<std::string>& urls)
    {
        if (urls.empty()) return 0;
        const fs::path config = home / "curl.cfg";
        {
            std::ofstream out(config);
            for (const std::string& u : urls) out << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
        }
        const std::string command =
            "curl --silent --parallel --parallel-max 4 --config '" + config.string() + "' >/dev/null 2>&1";
        const auto t0 = Clock::now();
        const int rc = std::system(command.c_str());
        const double ms = Ms(Clock::now() - t0);
        return rc == 0 ? ms : -1;
    }
};

Bench& Shared()
{
    static Bench b;
    return b;
}

void Report(benchmark::State& state, Bench& b)
{
    state.counters["requests"] = b.requests;
    state.counters["repeated"] = b.repeated;
    state.counters["frame_ms"] = b.frameMs;
}

void BM_SettleCold(benchmark::State& state)
{
    Bench& b = Shared();
    if (!b.Ready()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    for (auto _ : state) {
        b.ClearCache();
        const double ms = b.Settle(b.coldUrls);
        if (ms < 0) {
            state.SkipWithError("the view did not settle");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    Report(state, b);
}
BENCHMARK(BM_SettleCold)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SettleWarm(benchmark::State& state)
{
    Bench& b = Shared();
    if (!b.Ready()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        b.ClearCache();
        std::vector<std::string> filling;
        b.Settle(filling);
        state.ResumeTiming();
        const double ms = b.Settle(b.warmUrls);
        if (ms < 0) {
            state.SkipWithError("the view did not settle");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    Report(state, b);
}
BENCHMARK(BM_SettleWarm)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference of a kind: the files its last run asked for (a run of its
// own first when there was none), fetched by curl, plus two frames.
void CurlRun(benchmark::State& state, bool warm)
{
    Bench& b = Shared();
    if (!b.Ready()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    std::vector<std::string>& urls = warm ? b.warmUrls : b.coldUrls;
    if (urls.empty()) {
        b.ClearCache();
        std::vector<std::string> filling;
        if (warm) b.Settle(filling);
        b.Settle(urls);
    }
    for (auto _ : state) {
        const double ms = b.Curl(urls);
        if (ms < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime((ms + 2 * b.frameMs) / 1000.0);
    }
    state.counters["files"] = double(urls.size());
    state.counters["frame_ms"] = b.frameMs;
}
void BM_CurlCold(benchmark::State& state) { CurlRun(state, false); }
void BM_CurlWarm(benchmark::State& state) { CurlRun(state, true); }
BENCHMARK(BM_CurlCold)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlWarm)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Bench& b = Shared();
    if (b.ctrl) b.ctrl->OnDestroy();
    b.ctrl.reset();
    b.host.reset();
    b.context.reset();
    CSorvexViewerCtrl::SetSpeedTest(nullptr);
    std::error_code ec;
    if (!b.home.empty()) fs::remove_all(b.home, ec);
    return 0;
}
