// The HTTP core under hostile clients, on 127.0.0.1 with raw sockets:
// malformed and oversized requests get their error status and the next
// client is still served; half-open and dribbling connections are timed out;
// a full server turns connections away with 503; workers stay bounded over
// thousands of connections; refusals are logged once per connection; idle
// connections and dripping TLS handshakes cost no worker, keep-alive clients
// beyond the workers are all served, big files are streamed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CollectedLines.h"
#include "LoopbackSocket.h"
#include "HttpServerCore.h"

using namespace vortana::http;
using Clock = std::chrono::steady_clock;

namespace {

int connectTo(int port) { return vortana::test::ConnectLoopback(port); }

void sendText(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// Reads one reply: until its head and Content-Length bytes are in, the
// connection closes or the time is up.
std::string readReply(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    std::string in;
    const auto until = Clock::now() + limit;
    char b[65536];
    for (;;) {
        const size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t cl = in.find("Content-Length: ");
            if (cl != std::string::npos && cl < end) {
                const size_t n = std::stoul(in.substr(cl + 16));
                if (in.size() >= end + 4 + n) return in;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return in;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return in;
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) return in;
        in.append(b, static_cast<size_t>(n));
    }
}

int statusOf(const std::string& reply)
{
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return -1;
    return std::stoi(reply.substr(9, 3));
}

// One whole exchange on a fresh connection.
std::string exchange(int port, const std::string& request, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    const int fd = connectTo(port);
    if (fd < 0) return std::string();
    sendText(fd, request);
    std::string r = readReply(fd, limit);
    ::close(fd);
    return r;
}

long statusField(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

HttpReply hello(const HttpRequest& r)
{
    HttpReply rep;
    rep.body = "hello " + r.path + (r.body.empty() ? "" : " body=" + r.body);
    return rep;
}

using Logged = vortana::test::CollectedLines;

const std::string kGood = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";

}  // namespace

TEST(HttpCoreRefusals, MalformedRequestsGetTheirErrorAndTheNextClientIsServed)
{
    Logged log;
    HttpServerOptions o;
    o.log = log.sink();
    o.maxBodyBytes = 1 << 16;
    HttpServer server(hello, o);
    const std::string bigHeader = "X-Big: " + std::string(70 << 10, 'a') + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 101; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"non-numeric length", "POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"negative length", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"length past 64 bits", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        {"length with a sign", "POST /a HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", 400},
        {"conflicting lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"body over the bound", "POST /a HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
        {"a gibibyte announced", "POST /a HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n", 413},
        {"chunked body", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"no version", "GET /a\r\n\r\n", 400},
        {"version 2", "GET /a HTTP/2.0\r\n\r\n", 505},
        {"bad version text", "GET /a HTTP/1.1x\r\n\r\n", 400},
        {"two blanks", "GET  /a HTTP/1.1\r\n\r\n", 400},
        {"bad method", "G(T /a HTTP/1.1\r\n\r\n", 400},
        {"relative target", "GET a HTTP/1.1\r\n\r\n", 400},
        {"control in target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), 400},
        {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n", 400},
        {"bare CR", "GET /a HTTP/1.1\r\nHost: x\ry\r\n\r\n", 400},
        {"header without colon", "GET /a HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"blank before colon", "GET /a HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"folded header", "GET /a HTTP/1.1\r\nX-A: 1\r\n continued\r\n\r\n", 400},
        {"two hosts", "GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"control in value", std::string("GET /a HTTP/1.1\r\nX-A: 1\x02\r\n\r\n"), 400},
        {"head over the bound", "GET /a HTTP/1.1\r\n" + bigHeader + "\r\n", 431},
        {"too many headers", "GET /a HTTP/1.1\r\n" + manyHeaders + "\r\n", 431},
        {"empty lines only", std::string(200, '\n'), 400},
    };
    long refusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = exchange(server.Port(), c.request);
        EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 200);
        EXPECT_NE(reply.find("Connection: close"), std::string::npos);
        ++refusals;
        EXPECT_EQ(server.Refusals(), refusals);
        const std::string next = exchange(server.Port(), kGood);
        EXPECT_EQ(statusOf(next), 200);
        EXPECT_NE(next.find("hello /ok"), std::string::npos);
    }
    // One line per refused connection, naming the client.
    EXPECT_EQ(log.size(), std::size(cases));
    EXPECT_NE(log.lines[0].find("127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.lines[0].find("400"), std::string::npos);
}

TEST(HttpCoreRefusals, GoodRequestsKeepWorking)
{
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    HttpServer server(hello, o);
    // Sent a byte at a time: the head is found however it arrives.
    {
        const int fd = connectTo(server.Port());
        const std::string req = "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
        for (char c : req) sendText(fd, std::string(1, c));
        const std::string reply = readReply(fd);
        EXPECT_EQ(statusOf(reply), 200);
        EXPECT_NE(reply.find("hello /slow body=abc"), std::string::npos);
        ::close(fd);
    }
    // Two pipelined requests on one connection, with empty lines between,
    // a header value with blanks around it and a repeated header.
    {
        const int fd = connectTo(server.Port());
        sendText(fd, "GET /one HTTP/1.1\r\nX-A:  1 \r\nX-A: 2\r\n\r\n\r\nGET /two HTTP/1.1\r\n\r\n");
        std::string both = readReply(fd);
        if (both.find("hello /two") == std::string::npos) both += readReply(fd);
        EXPECT_LT(both.find("hello /one"), both.find("hello /two"));
        EXPECT_NE(both.find("hello /two"), std::string::npos);
        ::close(fd);
        const auto seen = server.Requests();
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen[seen.size() - 2].headers.at("x-a"), "1, 2");
    }
    // Expect: 100-continue gets its interim answer before the body is sent.
    {
        const int fd = connectTo(server.Port());
        sendText(fd, "PUT /put HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
        char b[64] = {};
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        const ssize_t n = ::recv(fd, b, sizeof b - 1, 0);
        EXPECT_EQ(std::string(b, n > 0 ? static_cast<size_t>(n) : 0), "HTTP/1.1 100 Continue\r\n\r\n");
        sendText(fd, "ok");
        EXPECT_NE(readReply(fd).find("hello /put body=ok"), std::string::npos);
        ::close(fd);
    }
    // HTTP/1.0 closes after the reply unless it asks otherwise; the peer is known.
    EXPECT_NE(exchange(server.Port(), "GET /old HTTP/1.0\r\n\r\n").find("Connection: close"), std::string::npos);
    EXPECT_EQ(server.Requests().back().peer.rfind("127.0.0.1:", 0), 0u);
}

TEST(HttpCoreRefusals, AThrowingHandlerAnswers500)
{
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    HttpServer server(
        [](const HttpRequest& r) -> HttpReply {
            if (r.path == "/throw") throw std::runtime_error("broken");
            return hello(r);
        },
        o);
    EXPECT_EQ(statusOf(exchange(server.Port(), "GET /throw HTTP/1.1\r\n\r\n")), 500);
    EXPECT_EQ(statusOf(exchange(server.Port(), kGood)), 200);
}

TEST(HttpCoreTimeouts, HalfOpenConnectionsDoNotStopANormalClient)
{
    Logged log;
    HttpServerOptions o;
    o.log = log.sink();
    o.idleTimeout = std::chrono::milliseconds(1000);
    HttpServer server(hello, o);
    // As many connections as the server serves at once, each with half a
    // request head and then nothing.
    std::vector<int> half;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectTo(server.Port());
        ASSERT_GE(fd, 0);
        sendText(fd, "GET /half HTTP/1.1\r\nHost: x\r\nX-Part");
        half.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    const std::string reply = exchange(server.Port(), kGood, std::chrono::milliseconds(4000));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_LT(seconds, 1.0 + 1.0);
    // Each half-open connection was answered 408 and closed.
    for (int fd : half) {
        EXPECT_EQ(statusOf(readReply(fd, std::chrono::milliseconds(3000))), 408);
        ::close(fd);
    }
    // Every one counted; the log itself stops at its bound of 60 a minute.
    EXPECT_EQ(server.Refusals(), 64);
    EXPECT_EQ(log.size(), 60u);
    EXPECT_LE(server.Workers(), 64u);
}

TEST(HttpCoreTimeouts, ADribblingClientIsCutOffByTheRequestTimeout)
{
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    o.idleTimeout = std::chrono::milliseconds(1000);
    o.requestTimeout = std::chrono::milliseconds(800);
    HttpServer server(hello, o);
    const int fd = connectTo(server.Port());
    const auto t0 = Clock::now();
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        const std::string req = "GET /a HTTP/1.1\r\nX-Long: " + std::string(200, 'x');
        for (size_t i = 0; i < req.size() && !done; ++i) {
            sendText(fd, std::string(1, req[i]));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::string reply = readReply(fd, std::chrono::milliseconds(5000));
    done = true;
    dribble.join();
    ::close(fd);
    EXPECT_EQ(statusOf(reply), 408);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.0);
    // An idle keep-alive connection is closed without a word.
    const int idle = connectTo(server.Port());
    sendText(idle, kGood);
    EXPECT_EQ(statusOf(readReply(idle)), 200);
    char b[16];
    pollfd p{idle, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_EQ(::recv(idle, b, sizeof b, 0), 0);
    ::close(idle);
}

TEST(HttpCoreLimits, AFullServerTurnsRequestsAwayWith503)
{
    Logged log;
    HttpServerOptions o;
    o.log = log.sink();
    o.maxConnections = 2;
    o.acceptQueue = 2;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    int entered = 0;
    HttpServer server(
        [&](const HttpRequest& r) {
            if (r.path == "/block") {
                std::unique_lock lock(mu);
                ++entered;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            }
            return hello(r);
        },
        o);
    // Connections that only wait cost no worker: a hundred of them change nothing.
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(connectTo(server.Port()));
    EXPECT_EQ(statusOf(exchange(server.Port(), kGood)), 200);
    // Two requests in the handler and two waiting for a worker: the next is refused.
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectTo(server.Port()));
        sendText(held.back(), "GET /block HTTP/1.1\r\n\r\n");
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered == 2; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string reply = exchange(server.Port(), kGood, std::chrono::milliseconds(2000));
    EXPECT_EQ(statusOf(reply), 503);
    EXPECT_EQ(log.size(), 1u);
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    // Every held request is answered once the handler lets go.
    for (int fd : held) {
        EXPECT_EQ(statusOf(readReply(fd)), 200);
        ::close(fd);
    }
    EXPECT_EQ(statusOf(exchange(server.Port(), kGood)), 200);
    EXPECT_LE(server.Workers(), 2u);
    for (int fd : idle) ::close(fd);
}

TEST(HttpCoreLimits, APeerAtItsBoundGivesUpItsLongestIdleConnection)
{
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    o.maxPerPeer = 4;
    o.maxOpenConnections = 6;
    HttpServer server(hello, o);
    // Four keep-alive connections, served once and then waiting.
    std::vector<int> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(connectTo(server.Port()));
        sendText(kept.back(), kGood);
        ASSERT_EQ(statusOf(readReply(kept.back())), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A fifth is served, and the one waiting the longest (the first) is closed.
    EXPECT_EQ(statusOf(exchange(server.Port(), kGood)), 200);
    char b[16];
    pollfd p{kept[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(::recv(kept[0], b, sizeof b, 0), 0);
    // The others still work on their connections.
    for (size_t i = 2; i < kept.size(); ++i) {
        sendText(kept[i], kGood);
        EXPECT_EQ(statusOf(readReply(kept[i])), 200) << i;
    }
    for (int fd : kept) ::close(fd);
}

namespace {

// A self-signed certificate for 127.0.0.1 made with the openssl program;
// false when it is missing.
bool makeCertificate(const std::string& dir, std::string* cert, std::string* key)
{
    *cert = dir + "/cert.pem";
    *key = dir + "/key.pem";
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" + *key +
                            "' -out '" + *cert + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// One GET over TLS on a fresh connection; the status, -1 on failure.
int tlsGet(int port, const std::string& path, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    const int fd = connectTo(port);
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    int status = -1;
    if (SSL_connect(ssl) == 1) {
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, req.data(), static_cast<int>(req.size()));
        std::string in;
        char b[4096];
        int n;
        while ((n = SSL_read(ssl, b, sizeof b)) > 0) in.append(b, static_cast<size_t>(n));
        status = statusOf(in);
    }
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return status;
}

// A file of `size` bytes, sparse but for its last mebibyte (byte i is
// i mod 253 there), under the test's temporary folder.
std::string bigFile(const std::string& dir, long long size)
{
    const std::string path = dir + "/big.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) return std::string();
    std::string tail(1 << 20, '\0');
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>((size - (1 << 20) + static_cast<long long>(i)) % 253);
    ::pwrite(fd, tail.data(), tail.size(), size - (1 << 20));
    ::close(fd);
    return path;
}

std::string tempFolder(const char* name)
{
    const char* t = std::getenv("TMPDIR");
    std::string dir = std::string(t && *t ? t : "/tmp") + "/httpcore-" + name + "-" + std::to_string(::getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return dir;
}

void removeFolder(const std::string& dir) { std::system(("rm -rf '" + dir + "'").c_str()); }

}  // namespace

// A thousand connections that send nothing, and two hundred TLS handshakes
// dripping a byte at a time, while a normal client comes and goes: the
// client is answered at once, and the handshakes end at their deadline
// however they pace their bytes.
TEST(HttpCoreLoad, IdleConnectionsAndDrippingHandshakesDoNotDelayANormalClient)
{
    const std::string dir = tempFolder("tls");
    ASSERT_FALSE(dir.empty());
    std::string cert, key;
    if (!makeCertificate(dir, &cert, &key)) {
        removeFolder(dir);
        GTEST_SKIP() << "openssl not available";
    }
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    o.certificateFile = cert;
    o.privateKeyFile = key;
    o.handshakeTimeout = std::chrono::milliseconds(1500);
    o.idleTimeout = std::chrono::milliseconds(20000);
    HttpServer server(hello, o);
    ASSERT_TRUE(server.Tls());
    EXPECT_EQ(server.BaseUrl().rfind("https://", 0), 0u);
    std::vector<int> idle, drip;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(connectTo(server.Port()));
        ASSERT_GE(idle.back(), 0);
    }
    // The start of a ClientHello record, then one byte at a time.
    const std::string hello = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(64, 'r');
    for (int i = 0; i < 200; ++i) {
        drip.push_back(connectTo(server.Port()));
        ASSERT_GE(drip.back(), 0);
    }
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        for (size_t k = 0; k < hello.size() && !stop; ++k) {
            for (int fd : drip) ::send(fd, &hello[k], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto t0 = Clock::now();
    double worst = 0;
    for (int i = 0; i < 5; ++i) {
        const auto s = Clock::now();
        EXPECT_EQ(tlsGet(server.Port(), "/normal"), 200);
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - s).count());
    }
    // Generous for a loaded test machine; the benchmark holds the real figure.
    EXPECT_LT(worst, 1.0);
    // Every dripping handshake is closed once its whole-handshake deadline is past.
    int closed = 0;
    for (int fd : drip) {
        char b[256];
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t0 + std::chrono::seconds(5) - Clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if (::recv(fd, b, sizeof b, 0) <= 0) {
                ++closed;
                break;
            }
        }
    }
    stop = true;
    dripper.join();
    EXPECT_EQ(closed, 200);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
    EXPECT_LE(server.Workers(), o.maxConnections);
    for (int fd : idle) ::close(fd);
    for (int fd : drip) ::close(fd);
    removeFolder(dir);
}

// Many more keep-alive clients than workers, each asking again and again on
// its own connection: every request is answered, none turned away.
TEST(HttpCoreLoad, KeepAliveClientsBeyondTheWorkersAreAllServed)
{
    // One I/O thread, and four sharing the port.
    for (size_t io : {size_t(1), size_t(4)}) {
        SCOPED_TRACE(io);
        HttpServerOptions o;
        o.log = [](const std::string&) {};
        o.maxConnections = 8;
        o.ioThreads = io;
        HttpServer server(hello, o);
        std::atomic<int> good{0}, bad{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 64; ++c) {
            clients.emplace_back([&, c] {
                const int fd = connectTo(server.Port());
                for (int i = 0; i < 50; ++i) {
                    const std::string path = "/c" + std::to_string(c) + "-" + std::to_string(i);
                    sendText(fd, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
                    const std::string r = readReply(fd);
                    if (statusOf(r) == 200 && r.find("hello " + path) != std::string::npos)
                        ++good;
                    else
                        ++bad;
                }
                ::close(fd);
            });
        }
        for (auto& t : clients) t.join();
        EXPECT_EQ(good, 64 * 50);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(server.Refusals(), 0);
        EXPECT_LE(server.Workers(), 8u);
    }
}

// A big file asked for by thirty clients that never read: the server sends
// from disk a piece at a time, so its memory stays flat; a reading client
// gets every byte.
TEST(HttpCoreLoad, ABigFileToClientsThatDoNotReadKeepsMemoryFlat)
{
    const std::string dir = tempFolder("big");
    ASSERT_FALSE(dir.empty());
    const long long size = 1ll << 30;
    const std::string path = bigFile(dir, size);
    ASSERT_FALSE(path.empty());
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    HttpServer server(HttpServer::ServeFolder(dir), o);
    const long rss0 = statusField("VmRSS:");
    std::vector<int> stalled;
    for (int i = 0; i < 30; ++i) {
        stalled.push_back(connectTo(server.Port()));
        sendText(stalled.back(), "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long grown = statusField("VmRSS:") - rss0;
    EXPECT_LT(grown, 64 * 1024) << "kB";
    // One that reads: the length announced and the last mebibyte as written.
    {
        const int fd = connectTo(server.Port());
        sendText(fd, "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        std::string head;
        long long body = 0;
        std::string tail;
        char b[1 << 16];
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < until) {
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) break;
            size_t off = 0;
            if (head.find("\r\n\r\n") == std::string::npos) {
                head.append(b, static_cast<size_t>(n));
                const size_t e = head.find("\r\n\r\n");
                if (e == std::string::npos) continue;
                off = static_cast<size_t>(n) - (head.size() - e - 4);
                head.resize(e + 4);
            }
            const long long start = body;
            body += n - static_cast<long long>(off);
            if (body > size - (1 << 20)) {
                const long long from = std::max(start, size - (1 << 20));
                tail.append(b + off + (from - start), static_cast<size_t>(body - from));
            }
        }
        ::close(fd);
        EXPECT_NE(head.find("Content-Length: " + std::to_string(size)), std::string::npos);
        EXPECT_EQ(body, size);
        ASSERT_EQ(tail.size(), size_t(1) << 20);
        bool same = true;
        for (size_t i = 0; i < tail.size() && same; ++i)
            same = static_cast<unsigned char>(tail[i]) == (size - (1 << 20) + static_cast<long long>(i)) % 253;
        EXPECT_TRUE(same);
    }
    for (int fd : stalled) ::close(fd);
    removeFolder(dir);
}

TEST(HttpCoreLimits, WorkersStayBoundedOverThousandsOfConnections)
{
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    o.maxConnections = 8;
    HttpServer server(hello, o);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(statusOf(exchange(server.Port(), kGood)), 200);
    const long threads0 = statusField("Threads:"), vm0 = statusField("VmSize:");
    const long workers0 = static_cast<long>(server.Workers());
    for (int i = 0; i < 3000; ++i) {
        const int fd = connectTo(server.Port());
        ASSERT_GE(fd, 0);
        // Every third closes before asking anything.
        if (i % 3) {
            sendText(fd, kGood);
            ASSERT_EQ(statusOf(readReply(fd)), 200);
        }
        ::close(fd);
    }
    const long grown = static_cast<long>(server.Workers()) - workers0;
    EXPECT_LE(server.Workers(), 8u);
    EXPECT_LE(statusField("Threads:"), threads0 + grown);
    // kB: at most what the pool's new workers take (an 8 MiB stack and a
    // 64 MiB allocator arena each) and a little more.
    EXPECT_LE(statusField("VmSize:"), vm0 + 16 * 1024 + grown * 72 * 1024);
}

TEST(HttpCoreLimits, TheRefusalLogIsBounded)
{
    std::vector<std::string> lines;
    RefusalLog log([&](const std::string& l) { lines.push_back(l); }, 5);
    for (int i = 0; i < 20; ++i) log.Note("127.0.0.1:" + std::to_string(i), "400: bad");
    EXPECT_EQ(log.Count(), 20);
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "127.0.0.1:0: 400: bad");
}

TEST(HttpCoreParser, HeadEndIsFoundAcrossPieces)
{
    const std::string head = "GET / HTTP/1.1\r\nA: b\r\n\r\nrest";
    for (size_t cut = 0; cut <= head.size(); ++cut) {
        const size_t first = FindHeadEnd(std::string_view(head).substr(0, cut));
        const size_t end = first != std::string_view::npos ? first : FindHeadEnd(head, cut);
        EXPECT_EQ(end, head.size() - 4) << cut;
    }
    HttpRequest r;
    HttpServerOptions limits;
    const HeadParse p = ParseRequestHead(std::string_view(head).substr(0, head.size() - 4), limits, r);
    EXPECT_EQ(p.status, 0) << p.error;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.at("a"), "b");
}

// Files of every size around the ways a reply leaves (an empty one, one
// gathered with its head into one write, one just too long for that, and
// several megabytes sent by the kernel in steps), one after the other on a
// keep-alive connection: each arrives whole and byte for byte, and the
// connection goes on to the next.
TEST(HttpCoreFiles, FilesOfEverySizeArriveWholeOnOneConnection)
{
    const std::string dir = tempFolder("sizes");
    ASSERT_FALSE(dir.empty());
    const std::vector<size_t> sizes = {0, 1, 8192, 65536, 65536 + 4096 - 200, 65536 + 4096 + 1, 200000,
                                       (size_t(3) << 20) + 7};
    for (size_t n : sizes) {
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + n) % 251);
        std::ofstream(dir + "/f" + std::to_string(n), std::ios::binary) << bytes;
    }
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    HttpServer server(HttpServer::ServeFolder(dir), o);
    const int fd = connectTo(server.Port());
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 2; ++round) {
        for (size_t n : sizes) {
            SCOPED_TRACE(n);
            sendText(fd, "GET /f" + std::to_string(n) + " HTTP/1.1\r\nHost: x\r\n\r\n");
            const std::string r = readReply(fd, std::chrono::milliseconds(10000));
            ASSERT_EQ(statusOf(r), 200);
            const size_t end = r.find("\r\n\r\n");
            EXPECT_NE(r.find("Content-Length: " + std::to_string(n) + "\r\n"), std::string::npos);
            EXPECT_NE(r.find("Connection: keep-alive\r\n"), std::string::npos);
            ASSERT_EQ(r.size() - end - 4, n);
            bool same = true;
            for (size_t i = 0; i < n && same; ++i) same = r[end + 4 + i] == static_cast<char>((i * 7 + n) % 251);
            EXPECT_TRUE(same);
        }
    }
    ::close(fd);
    removeFolder(dir);
}

// Thousands of small requests sent in one go, each answered at once: every
// one gets its reply, in order, and the server goes on serving (answers
// written at once must not nest one inside the next).
TEST(HttpCoreLoad, ALongRunOfPipelinedRequestsIsAnsweredInOrder)
{
    HttpServerOptions o;
    o.log = [](const std::string&) {};
    o.answerOnIoThread = true;
    HttpServer server(hello, o);
    server.KeepRequests(false);
    const int fd = connectTo(server.Port());
    ASSERT_GE(fd, 0);
    const int count = 20000;
    std::string all;
    for (int i = 0; i < count; ++i) all += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::thread writer([&] {
        for (size_t at = 0; at < all.size();) {
            const ssize_t n = ::send(fd, all.data() + at, all.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    });
    std::string in;
    char b[65536];
    int answered = 0;
    bool inOrder = true;
    size_t at = 0;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (answered < count && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        in.append(b, static_cast<size_t>(n));
        for (;;) {
            const size_t end = in.find("\r\n\r\n", at);
            if (end == std::string::npos) break;
            const size_t cl = in.find("Content-Length: ", at);
            const size_t len = std::stoul(in.substr(cl + 16));
            if (in.size() < end + 4 + len) break;
            inOrder = inOrder && in.compare(end + 4, len, "hello /" + std::to_string(answered)) == 0;
            ++answered;
            at = end + 4 + len;
        }
        in.erase(0, at);
        at = 0;
    }
    writer.join();
    EXPECT_EQ(answered, count);
    EXPECT_TRUE(inOrder);
    ::close(fd);
    EXPECT_EQ(statusOf(exchange(server.Port(), kGood)), 200);
}
