// The web GIS stand-in under hostile requests: extents that put every
// feature absurdly far outside the picture answer at once, and a slow
// drawing holds up no other request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LoopbackSocket.h"
#include "StandInShapes.h"
#include "WebGisServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vortana::webgis::WebGisServer;

namespace {

// Returns all that arrives, headers and body together, until the server closes or the limit
// passes. A failed connect gives an empty string, and a timeout or socket error gives whatever
// came before it, so callers judge the text itself.
std::string get(int port, const std::string& target, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    const int fd = vortana::test::ConnectLoopback(port);
    if (fd < 0) return std::string();
    // "Connection: close" asks the server to hang up after its answer, and that makes recv return
    // 0, the normal end of the loop below.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string in;
    const auto until = Clock::now() + limit;
    for (;;) {
        // Worked out anew in each round, so the limit covers the whole exchange and not each wait.
        // The test for left <= 0 also keeps a negative timeout from poll, which would wait without
        // end.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char b[65536];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        in.append(b, static_cast<size_t>(n));
    }
    ::close(fd);
    return in;
}

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Gives each test its own data folder and a fresh server, so session numbers start again and no
// test sees another's state.
class WebGisHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folders.
        dir = fs::temp_directory_path() / ("webgis-hostile-" + std::to_string(::getpid()));
        fs::create_directories(dir / "data");
        writeShapes(dir / "data/regions.shp", SHP_POLYGON,
                    {{{0, 0}, {0, 50}, {50, 50}, {50, 0}, {0, 0}}, {{50, 0}, {50, 50}, {100, 50}, {100, 0}, {50, 0}}},
                    {{"North", "N1"}, {"South", "S2"}}, {"NAME", "CODE"});
        // The second road starts at (-3, -7) and ends at (1e6, 2e6), far beyond the other shapes.
        // The first test relies on both ends: one for its deep zoom, the other for the
        // 1000000.000000 in the extent answer.
        writeShapes(dir / "data/roads.shp", SHP_POLYLINE, {{{0, 75}, {100, 75}}, {{-3, -7}, {1e6, 2e6}}},
                    {{"Via Emilia", "A1"}, {"Long", "L"}}, {"NAME", "CODE"});
        writeShapes(dir / "data/towns.shp", SHP_POINT, {{{20, 20}}, {{80, 30}}}, {{"Roma", "RM"}, {"Bari", "BA"}},
                    {"NAME", "CODE"});
        std::ofstream(dir / "webgis.txt") << "user|anna|pw\n"
                                             "project|demo/italy|Italy demo|gif\n"
                                             "theme|regions|Regioni|data/regions.shp|3|1|0,160,0\n"
                                             "theme|roads||data/roads.shp|1|1|0,0,200\n"
                                             "theme|towns|Towns|data/towns.shp|7|1|200,0,0\n";
        server = std::make_unique<WebGisServer>(dir.string());
        // A fatal failure here skips the test body, so no test talks to a server that did not
        // load.
        ASSERT_TRUE(server->Ok()) << server->Error();
    }
    void TearDown() override
    {
        // The server goes first, so that it is no longer running when its folder is deleted.
        server.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::unique_ptr<WebGisServer> server;
};

}  // namespace

TEST_F(WebGisHostile, DegenerateExtentsAnswerWithinASecond)
{
    // With dx=400, a width of 1e-300 means 4e302 pixels per map unit: still a finite double, but
    // no integer type holds it. A width of 1e-310 would need 4e312, past the largest double (about
    // 1.8e308), and so does the width 1.7e308 + 1e308.
    const char* const extents[] = {
        "xmin=0&ymin=0&xmax=1e-300&ymax=1e-300",      // the probe's: pixel coordinates far past any integer
        "xmin=0&ymin=0&xmax=1e-310&ymax=1e-310",      // a scale that is not finite at all
        "xmin=-1e300&ymin=-1e300&xmax=1e300&ymax=1e300",
        "xmin=-1e308&ymin=0&xmax=1.7e308&ymax=1e-300",  // a width that overflows
        "xmin=nan&ymin=nan&xmax=nan&ymax=nan",
        "xmin=1&ymin=1&xmax=1&ymax=1",                  // empty
        "xmin=-3&ymin=-7&xmax=-2.99999999999&ymax=-6.99999999999",  // on the long road's end, deep zoom
    };
    for (const char* e : extents) {
        SCOPED_TRACE(e);
        const auto t0 = Clock::now();
        // The 3 s limit lies above the 1 s allowed, so a late answer can still be looked at, while
        // a hanging one costs 3 s instead of the default 20.
        const std::string r =
            get(server->Port(), std::string("/demo/italy?cmd=draw&dx=400&dy=300&") + e + "&user=anna&pwd=pw",
                std::chrono::milliseconds(3000));
        EXPECT_LT(seconds(t0), 1.0);
        // rfind from position 0 can only match at the very start, so this is a prefix test.
        EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r.substr(0, 100);
        EXPECT_NE(r.find("Content-type: image/gif"), std::string::npos);
        EXPECT_NE(r.find("GIF8"), std::string::npos);
    }
    // Sizes past the bound, or that would overflow once multiplied, are refused.
    for (const char* q : {"cmd=draw&dx=8001&dy=10", "cmd=draw&dx=4294967696&dy=300", "cmd=lgnd&width=0&itemh=1073741824",
                          "cmd=lgnd&width=60&itemh=3000", "cmd=draw&dx=-1&dy=10"}) {
        SCOPED_TRACE(q);
        // 4294967696 is 2^32 + 400 and would pass for a width of 400 if cut to 32 bits. 1073741824
        // is 2^30, which wraps to 0 in 32 bits when multiplied by 4. Three themes at 3000 each
        // come to 9000, past 8000.
        EXPECT_EQ(get(server->Port(), std::string("/demo/italy?") + q + "&user=anna&pwd=pw").rfind("HTTP/1.1 400", 0), 0u);
    }
    // The next request is answered as usual.
    EXPECT_NE(get(server->Port(), "/demo/italy?cmd=extn&user=anna&pwd=pw").find("1000000.000000"), std::string::npos);
}

TEST_F(WebGisHostile, ASlowDrawingHoldsUpNoOtherRequest)
{
    // Atomic because this thread reads it while the other may be writing. The plain bigSeconds is
    // read only after join, which orders the two accesses.
    std::atomic<bool> bigDone{false};
    double bigSeconds = 0;
    std::thread big([&] {
        const auto t0 = Clock::now();
        const std::string r =
            get(server->Port(), "/demo/italy?cmd=draw&dx=8000&dy=8000&all=1&user=anna&pwd=pw");
        bigSeconds = seconds(t0);
        bigDone = true;
        EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u);
    });
    // Gives the big request time to reach the server and start drawing before the small one is
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    const std::string small = get(server->Port(), "/sess_open");
    const double smallSeconds = seconds(t0);
    // Must be read before join, since afterwards bigDone is always true.
    const bool overtook = !bigDone;
    big.join();
    EXPECT_FALSE(small.empty());
    // 4711 is the first session number of a new server, so finding it shows that the session was
    // really opened.
    EXPECT_NE(small.find("4711"), std::string::npos);
    // Only telling when the big picture takes a while; it does (64 M pixels).
    if (bigSeconds > 0.3) {
        // A drawing of more than 0.3 s, less the 0.05 s head start, leaves about 0.25 s. A small
        // request that had to wait for its end would take about that long or longer.
        EXPECT_TRUE(overtook);
        EXPECT_LT(smallSeconds, 0.25);
    }
}
