// One 2048 x 2048 PNG picture of the same request through each transport:
// in-process (the build alone), HTTP and socket to the stand-in exchange
// server on 127.0.0.1, and beside them the curl program fetching the same
// HTTP body from the stand-in (the HTTP route's reference: curl's fetch
// plus the in-process build).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "PLXcli2.h"
#include "PLXsvr2.h"
#include "PlxExchangeServer.h"
#include "Qzimage.h"
#include "ServerSupport.h"
#include "ThemeBuilder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Side of the picture in pixels and also in ground units, since the theme and the image both use a
// cell size of 1.0.
constexpr int kSide = 2048;

struct Setup {
    fs::path home;
    std::string db;
    std::unique_ptr<plxserver::ExchangeServer> server;
    // In the order in-process, HTTP, socket, which is also the transport number given to
    // picture(); a negative entry means there is no connection.
    long index[3] = {-1, -1, -1};
    std::string url;
};

// Opens and closes its own connection on every call, so none is left open on the file when the
// library or the server uses it.
void exec(const std::string& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Setup& setup()
{
    // Built once, by whichever benchmark runs first, and then shared by all of them; the server
    // lives in it and so stays up between benchmarks.
    static Setup s = [] {
        Setup s;
        std::string tmpl = (fs::temp_directory_path() / "plxcli-bench-XXXXXX").string();
        s.home = ::mkdtemp(tmpl.data());
        ::setenv("VORTANA3D_HOME", s.home.c_str(), 1);
        s.db = (s.home / "config.mdb").string();
        // The schema has to be in place before the rows below can be inserted.
        exec(s.db, readText(PLXSVR2_SCHEMA_PATH));
        exec(s.db, "INSERT INTO Parametri VALUES (1, 'never'); INSERT INTO Utenti VALUES (7, 3, 'mario', 'segreto', '')");
        // Returns the answer it is handed, so a message box does not hold up the run.
        plx::SetMessageBoxHook([](const char*, const char*, unsigned, int answer) { return answer; });
        PLXsvr2_NoProgress();
        const fs::path image = s.home / "in.png";
        const QzimageHandle h = Qzimage_New();
        Qzimage_Create(h, kSide, kSide, 24);
        // The colours change across the picture, so it does not compress to almost nothing as a
        // plain one would; the final | 1 keeps the last channel above 0.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                Qzimage_SetRGB(h, x, y, (x / 8 + y / 16) & 255, (x * 3 / 16) & 255, ((x ^ y) / 32 & 255) | 1);
        Qzimage_Save(h, image.c_str(), 3);
        Qzimage_Delete(h);
        // With 1.0 per pixel the image covers x 1000 to 3048 and y 2000 to 4048, the rectangle
        // that the requests below ask for.
        Qzimage_WriteGeoref(image.c_str(), 1000, 2000 + kSide, 1.0);
        long user = 0, group = 0;
        char unused[1] = {0};
        const long i = PLXsvr2_Init(s.db.c_str(), unused, 0, 0, "mario", "segreto", &user, &group);
        PLXsvr2_NewTheme(i, "orto", "bench", (s.home / "store").c_str(), 1.0, 24, 256, 256, 1000, 2000, 64, 0, 0, 0,
                         2, 3, 75, 3, 95, 0, 5000, "", "");
        PLXsvr2_AddImageToTheme(i, "orto", image.c_str(), 0, 0, 0, 0);
        PLXsvr2_Close(i);
        // Takes the theme ids from TemiRaster, so it must come after the theme has been created;
        // on an empty table it would insert nothing.
        exec(s.db, "INSERT INTO PermessiGruppi SELECT 3, IDTema, 1 FROM TemiRaster");
        plxserver::ServerOptions o;
        o.database = s.db;
        s.server = std::make_unique<plxserver::ExchangeServer>(o);
        // Started before the connections below, which ask it for its ports.
        s.server->Start();
        // The in-process route is given the database path where the other two give a host and
        // port.
        s.index[0] = PLXcli2_Connect("mario", "segreto", s.db.c_str(), 0, 0);
        s.index[1] = PLXcli2_Connect("mario", "segreto", "127.0.0.1", s.server->HttpPort(), 1);
        s.index[2] = PLXcli2_Connect("mario", "segreto", "127.0.0.1", s.server->SocketPort(), 0);
        // PLXcli2_GetImageRect is not told a theme, so each connection needs its active one set
        // beforehand.
        for (long c : s.index) PLXcli2_SetActiveTheme(c, "orto");
        char url[512];
        std::snprintf(url, sizeof url,
                      "http://127.0.0.1:%d/ppp.htm?1,orto,%d,%d,1000.0,2000.0,%d.0,%d.0,mario,segreto,0.00028",
                      s.server->HttpPort(), kSide, kSide, 1000 + kSide, 2000 + kSide);
        s.url = url;
        return s;
    }();
    return s;
}

void picture(benchmark::State& state, int transport)
{
    // Called before the timed loop, so building the theme and starting the server are not
    // measured.
    Setup& s = setup();
    const long c = s.index[transport];
    if (c < 0) {
        state.SkipWithError("not connected");
        return;
    }
    double x = 0;
    for (auto _ : state) {
        // A rectangle moved by a pixel fraction each time, so that no
        // request is answered from the last image.
        x = x == 0 ? 1e-6 : 0;
        // Both x edges move together, by 1e-6 and back to 0 in turn, so the width stays at 2048
        // units.
        const long h = PLXcli2_GetImageRect(c, kSide, kSide, 1000 + x, 2000, 1000 + kSide + x, 2000 + kSide, nullptr);
        if (h < 0) {
            state.SkipWithError("no picture");
            return;
        }
        benchmark::DoNotOptimize(h);
    }
}

void BM_InProcess(benchmark::State& state) { picture(state, 0); }
void BM_Http(benchmark::State& state) { picture(state, 1); }
void BM_Socket(benchmark::State& state) { picture(state, 2); }

// The curl program fetching the stand-in's HTTP body for the same request.
void BM_CurlReference(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        // The body is thrown away, so no disk write enters the time.
        const char* argv[] = {"curl", "-s", "-o", "/dev/null", s.url.c_str(), nullptr};
        pid_t pid = 0;
        // The start of the curl process falls inside the timed loop and is part of the figure.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("curl not found");
            return;
        }
        int status = 0;
        // Waits for each fetch, so they run one after the other and no ended process is left
        // behind.
        waitpid(pid, &status, 0);
    }
}

}  // namespace

// Wall-clock time is needed because much of the work can happen outside the calling thread; for
// curl it is done in another process, which this thread's CPU time would not show.
BENCHMARK(BM_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Http)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Socket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
