// Feeds the HTTP helpers arbitrary replies: a small server on 127.0.0.1
// answers each request with the input bytes as they are (status line,
// headers and body, however malformed) and closes the connection. An input
// may hold two replies (FuzzFiles.h parts), given to the requests in turn. The reply
// goes through the byte, text and number fetches, and the body through the
// line splitter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "FuzzFiles.h"
#include "HttpGet.h"

namespace {

struct Server {
    int fd = -1;
    int port = 0;
    Server()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
};

Server& TheServer()
{
    static Server server;
    return server;
}

// Answers every connection after its request head, with the first reply and
// (when there is one) the second in turn, until
// stop is set (each poll waits at most 20 ms), so that no connection of one
// input is left for the next.
std::thread Serve(const std::string& first, const std::string& second, const std::atomic<bool>& stop)
{
    return std::thread([&first, &second, &stop] {
        for (int served = 0; !stop;) {
            pollfd p{TheServer().fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(TheServer().fd, nullptr, nullptr);
            if (c < 0) continue;
            const std::string& reply = (served++ % 2 == 1 && !second.empty()) ? second : first;
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    });
}

// True when every "Location:" header of the reply holds a path.
bool LocalRedirectsOnly(const std::string& reply)
{
    std::string lower = reply;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = lower.find("location"); at != std::string::npos; at = lower.find("location", at + 1)) {
        size_t v = lower.find_first_not_of(" \t:", at + 8);
        if (v == std::string::npos) return false;
        if (lower[v] != '/' || (v + 1 < lower.size() && lower[v + 1] == '/')) return false;
    }
    return true;
}

void WriteSeeds(const std::filesystem::path& out)
{
    namespace fz = vortana::fuzz;
    fz::WriteFile(out / "ok-text", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n\r\nfirst\r\nsecond\nlast");
    fz::WriteFile(out / "chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Name: v\r\n\r\n4\r\n12.5\r\n0\r\n\r\n");
    fz::WriteFile(out / "not-found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    fz::WriteFile(out / "close-delimited", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n42\n");
    fz::WriteFile(out / "redirect", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    fz::WriteFile(out / "gzip-claimed", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked(WriteSeeds);
    HttpGetSettings settings = GetHttpGetSettings();
    settings.connectTimeoutMs = 2000;
    settings.receiveTimeoutMs = 2000;
    settings.connectRetries = 0;
    SetHttpGetSettings(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = vortana::fuzz::SplitInput(data, size, 2);
    const std::string reply(parts[0]), second(parts[1]);
    const std::string url = "http://127.0.0.1:" + std::to_string(TheServer().port) + "/data?x=1";
    std::atomic<bool> stop{false};
    std::thread server = Serve(reply, second, stop);
    CByteArray bytes;
    CMapStringToString headers;
    CString error, text;
    long status = 0;
    HttpGetData(url.c_str(), &bytes, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT, &headers, &error, &status);
    HttpGetText(url.c_str(), &text, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT, &headers, &error, &status);
    // Redirects are followed only back to this server (a path), never to a
    // host an input names.
    if (LocalRedirectsOnly(reply) && LocalRedirectsOnly(second)) {
        CByteArray followed;
        HttpGetData(url.c_str(), &followed, INTERNET_FLAG_RELOAD, &headers, &error, &status);
    }
    stop = true;
    server.join();
    CString line;
    for (int i = 0; i < 100000 && ExtractLineFromBuffer(&bytes, &line); ++i) {
    }
    return 0;
}
