// The web map client's transport beside the curl command-line tool on the
// same URLs of the same loopback servers, in one run:
// - a 10 MB body fetched and saved to a file (HttpGet + SaveReplyAsBinary
//   against "curl -o");
// - 1,000 small text answers of the web GIS stand-in (the theme list), each
//   written to a file (QzwebCli_ThemeList against one curl run over the
//   same 1,000 URLs, which keeps its connection open as the client does).
// Compare the real time of each pair: the client should stay within 1.5x.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "AdoTypes.h"
#include "HttpTestServer.h"
#include "QzwebCli.h"
#include "ShapeWriterFast.h"
#include "Transport.h"
#include "WebGisServer.h"

namespace fs = std::filesystem;

namespace {

const size_t kBig = 10u << 20;
const int kSmall = 1000;

fs::path work()
{
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("qzweb-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

vortana::test::HttpTestServer& bodyServer()
{
    static auto body = std::make_shared<std::string>(kBig, 'v');
    static vortana::test::HttpTestServer s([](const vortana::test::HttpRequest&) {
        vortana::test::HttpReply r;
        r.body = *body;
        r.pieceSize = 1 << 20;
        return r;
    });
    return s;
}

// A project of one theme of 100 points.
vortana::webgis::WebGisServer& gis()
{
    static std::unique_ptr<vortana::webgis::WebGisServer> s = [] {
        const fs::path dir = work() / "gis";
        fs::create_directories(dir);
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD f;
        f.strName = "NAME";
        f.lType = adVarWChar;
        f.lSize = 20;
        fields.Add(f);
        CShapeWriterFast w;
        w.BeginCreate((dir / "pts.shp").c_str(), fields, SHP_POINT);
        for (int i = 0; i < 100; ++i) {
            CUIntArray parts;
            CArray<double> X, Y, Z, M;
            X.Add(i);
            Y.Add(i);
            CArray<COleVariant> v;
            v.Add(COleVariant(("p" + std::to_string(i)).c_str()));
            w.WriteFeature(parts, X, Y, Z, M, v);
        }
        w.EndCreate();
        std::ofstream(dir / "webgis.txt") << "user|u|w\nproject|bench|Bench|gif\ntheme|pts|Points|pts.shp|1|1|1,2,3\n";
        return std::make_unique<vortana::webgis::WebGisServer>(dir.string());
    }();
    return *s;
}

void BM_Client_10MB_ToFile(benchmark::State& state)
{
    const std::string url = bodyServer().BaseUrl() + "/body";
    const std::string out = (work() / "client.bin").string();
    for (auto _ : state) {
        CByteArray reply;
        uint32_t err = 0;
        if (qzweb::HttpGet(url.c_str(), &reply, qzweb::kFlagReload, nullptr) != 0 || reply.GetSize() != int(kBig) ||
            !qzweb::SaveReplyAsBinary(&reply, out.c_str(), &err))
            state.SkipWithError("fetch failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBig));
}

void BM_CurlCommandLine_10MB_ToFile(benchmark::State& state)
{
    const std::string cmd = "curl -s -o " + (work() / "curl.bin").string() + " " + bodyServer().BaseUrl() + "/body";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBig));
}

std::string themeListUrl() { return "http://" + gis().Host() + "/bench?user=u&pwd=w&cmd=ltem"; }

void BM_Client_1000ThemeLists(benchmark::State& state)
{
    const std::string out = (work() / "client.txt").string();
    const std::string host = gis().Host();
    for (auto _ : state)
        for (int i = 0; i < kSmall; ++i)
            if (QzwebCli_ThemeList(out.c_str(), host.c_str(), "bench", "u", "w", 1, nullptr) != 1) {
                state.SkipWithError("request failed");
                break;
            }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmall);
}

void BM_CurlCommandLine_1000ThemeLists(benchmark::State& state)
{
    // The same URL and no-cache headers, 1,000 times, each to the same file.
    const fs::path config = work() / "curl.cfg";
    {
        std::ofstream cfg(config);
        cfg << "silent\nheader = \"Cache-Control: no-cache\"\nheader = \"Pragma: no-cache\"\n";
        for (int i = 0; i < kSmall; ++i)
            cfg << "url = \"" << themeListUrl() << "\"\noutput = \"" << (work() / "curl.txt").string() << "\"\n";
    }
    const std::string cmd = "curl -K " + config.string();
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmall);
}

}  // namespace

BENCHMARK(BM_Client_10MB_ToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CurlCommandLine_10MB_ToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Client_1000ThemeLists)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CurlCommandLine_1000ThemeLists)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    setenv("no_proxy", "127.0.0.1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work(), ec);
    return 0;
}
