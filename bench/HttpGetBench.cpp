// HttpGetData against the curl command-line tool fetching the same 100 MB
// body from the same loopback server, side by side in one run. Compare the
// two lines' real time: the helper should stay within 1.2x of the tool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "HttpGet.h"
#include "HttpTestServer.h"

namespace {

vortana::test::HttpTestServer& server()
{
    static auto body = std::make_shared<std::string>(100u << 20, 'v');
    static vortana::test::HttpTestServer s([](const vortana::test::HttpRequest&) {
        vortana::test::HttpReply r;
        r.body = *body;
        r.pieceSize = 1 << 20;
        return r;
    });
    return s;
}

void BM_HttpGetData_100MB(benchmark::State& state)
{
    const std::string url = server().BaseUrl() + "/body";
    for (auto _ : state) {
        CByteArray data;
        if (!HttpGetData(url.c_str(), &data, INTERNET_FLAG_RELOAD, nullptr, nullptr) || data.GetSize() != (100 << 20))
            state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(data.GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}

void BM_CurlCommandLine_100MB(benchmark::State& state)
{
    const std::string cmd = "curl -s -o /dev/null " + server().BaseUrl() + "/body";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}

}  // namespace

BENCHMARK(BM_HttpGetData_100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlCommandLine_100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
