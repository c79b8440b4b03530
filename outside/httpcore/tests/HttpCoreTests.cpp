// The HTTP core under hostile clients, on 127.0.0.1 with raw sockets:
// malformed and oversized requests get their error status and the next
// client is still served; half-open and dribbling connections are timed out;
// a full server turns connections away with 503; workers stay bounded over
// thousands of connections; refusals are logged once per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(HttpCoreLimits, AFullServerTurnsConnectionsAwayWith503)
{
    Logged log;
    HttpServerOptions o;
    o.log = log.sink();
    o.maxConnections = 2;
    o.acceptQueue = 2;
    HttpServer server(hello, o);
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectTo(server.Port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const std::string reply = exchange(server.Port(), kGood, std::chrono::milliseconds(2000));
    EXPECT_EQ(statusOf(reply), 503);
    EXPECT_EQ(log.size(), 1u);
    for (int fd : held) ::close(fd);
    // Once they are gone the server answers again.
    bool served = false;
    for (int i = 0; i < 50 && !served; ++i) {
        served = statusOf(exchange(server.Port(), kGood)) == 200;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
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
