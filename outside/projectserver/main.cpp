// vortana3d-projectserver: serves a project folder to the viewer until
// interrupted.
//   vortana3d-projectserver FOLDER [--bind ADDRESS] [--port PORT]
//       [--key-file FILE] [--cert FILE --key FILE]
//       [--max-connections N] [--idle-timeout SECONDS] [--log-requests]
// --log-requests writes one line per request to standard error. --key-file names the file (mode 0600) holding the handshake key shared
// with the viewer; the key itself is never taken from the command line.
// --cert and --key (PEM) make it serve HTTPS. Bound to 127.0.0.1 unless
// --bind says otherwise; port 0 (the default) lets the system choose. The
// address served is printed on the first line of standard output.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "ProjectServer.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s FOLDER [--bind ADDRESS] [--port PORT] [--key-file FILE] [--cert FILE --key FILE]\n"
                 "       [--max-connections N] [--idle-timeout SECONDS] [--log-requests]\n",
                 self);
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-') return Usage(argv[0]);
    projectserver::Options o;
    o.folder = argv[1];
    std::string keyFile;
    for (int i = 2; i < argc; i += 2) {
        if (!std::strcmp(argv[i], "--log-requests")) {
            o.requestLog = [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
                std::fflush(stderr);
            };
            --i;
            continue;
        }
        if (i + 1 >= argc) return Usage(argv[0]);
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--bind")
            o.bindAddress = value;
        else if (name == "--port")
            o.port = std::atoi(value);
        else if (name == "--key-file")
            keyFile = value;
        else if (name == "--cert")
            o.certificateFile = value;
        else if (name == "--key")
            o.privateKeyFile = value;
        else if (name == "--max-connections")
            o.maxConnections = static_cast<size_t>(std::max(1L, std::atol(value)));
        else if (name == "--idle-timeout")
            o.idleTimeout = std::chrono::milliseconds(static_cast<long long>(std::atof(value) * 1000));
        else
            return Usage(argv[0]);
    }
    if (!keyFile.empty()) {
        std::string error;
        if (!projectserver::ReadHandshakeKeyFile(keyFile, &o.handshakeKey, &error)) {
            std::fprintf(stderr, "vortana3d-projectserver: %s\n", error.c_str());
            return 1;
        }
    } else {
        std::fprintf(stderr, "vortana3d-projectserver: no --key-file: the viewer's handshake will be refused\n");
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        projectserver::Server server(o);
        std::printf("%s\n", server.BaseUrl().c_str());
        std::fflush(stdout);
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vortana3d-projectserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
