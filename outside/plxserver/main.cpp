// plxserver: serves one configuration database to raster exchange clients
// over HTTP and the socket protocol until interrupted.
//   plxserver DATABASE [--http PORT] [--socket PORT] [--bind ADDRESS]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "PlxExchangeServer.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATABASE [--http PORT] [--socket PORT] [--bind ADDRESS]\n", argv[0]);
        return 2;
    }
    plxserver::ServerOptions o;
    o.database = argv[1];
    o.httpPort = 8080;
    o.socketPort = 8081;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--http"))
            o.httpPort = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--socket"))
            o.socketPort = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bind"))
            o.bindAddress = argv[i + 1];
    }
    plxserver::ExchangeServer server(o);
    if (!server.Start()) {
        std::fprintf(stderr, "plxserver: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("plxserver: HTTP on %s:%d, socket on %s:%d\n", o.bindAddress.c_str(), server.HttpPort(),
                o.bindAddress.c_str(), server.SocketPort());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.Stop();
    return 0;
}
