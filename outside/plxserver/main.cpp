// plxserver: serves one configuration database to raster exchange clients
// over HTTP and the socket protocol until interrupted.
//   plxserver DATABASE [--http PORT] [--socket PORT] [--bind ADDRESS]
//             [--max-connections N] [--max-picture-pixels N]
//             [--max-user-pixels N] [--max-guest-pixels N]
//             [--login-timeout SECONDS] [--idle-timeout SECONDS]
// The bounds' defaults are those of plxserver::ServerOptions.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "PlxExchangeServer.h"

namespace {
// A signal can arrive between any two instructions, so the handler only sets this flag; volatile
// sig_atomic_t is the type the language lets a handler write. The loop at the end of main polls
// it.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DATABASE [--http PORT] [--socket PORT] [--bind ADDRESS] [--max-connections N]\n"
                     "       [--max-picture-pixels N] [--max-user-pixels N] [--max-guest-pixels N]\n"
                     "       [--login-timeout SECONDS] [--idle-timeout SECONDS]\n",
                     argv[0]);
        return 2;
    }
    plxserver::ServerOptions o;
    o.database = argv[1];
    o.httpPort = 8080;
    o.socketPort = 8081;
    // Options are taken as name and value pairs from argv[2] on. A last name without a value is
    // not looked at, and an unknown name is skipped together with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        // The connection count is raised to at least 1 before the cast, since a negative number
        // would become a huge size_t. Timeouts may have fractions: 0.5 becomes 500 ms.
        // --idle-timeout sets the socket and the HTTP bound alike.
        if (!std::strcmp(argv[i], "--http"))
            o.httpPort = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--socket"))
            o.socketPort = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bind"))
            o.bindAddress = argv[i + 1];
        else if (!std::strcmp(argv[i], "--max-connections"))
            o.maxConnections = static_cast<size_t>(std::max(1L, std::atol(argv[i + 1])));
        else if (!std::strcmp(argv[i], "--max-picture-pixels"))
            o.maxPicturePixels = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--max-user-pixels"))
            o.maxUserPicturePixels = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--max-guest-pixels"))
            o.maxGuestPicturePixels = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--login-timeout"))
            o.loginTimeout = std::chrono::milliseconds(static_cast<long long>(std::atof(argv[i + 1]) * 1000));
        else if (!std::strcmp(argv[i], "--idle-timeout"))
            o.socketIdleTimeout = o.httpIdleTimeout =
                std::chrono::milliseconds(static_cast<long long>(std::atof(argv[i + 1]) * 1000));
    }
    plxserver::ExchangeServer server(o);
    if (!server.Start()) {
        std::fprintf(stderr, "plxserver: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("plxserver: HTTP on %s:%d, socket on %s:%d\n", o.bindAddress.c_str(), server.HttpPort(),
                o.bindAddress.c_str(), server.SocketPort());
    // Output to a pipe or file is buffered in full, so without the flush a program waiting for
    // this line would not see it while the server runs.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Reached at most about 200 ms after the signal, the length of one sleep. The stop runs here
    // on the main thread, not in the handler, where locks and allocation are not allowed.
    server.Stop();
    return 0;
}
