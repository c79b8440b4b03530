// A small HTTP/1.1 server: each request is answered by a handler function.
// It is the one HTTP core under every server of ours (the stand-in servers,
// the tests' HTTP servers); a new server builds on it the same way:
//
//     vortana::http::HttpServerOptions o;        // limits: see below
//     o.port = 8080;
//     vortana::http::HttpServer server([](const HttpRequest& r) {
//         HttpReply rep;
//         rep.body = "hello " + r.path;
//         return rep;
//     }, o);                                     // throws when not bound
//
// Bound to 127.0.0.1 unless told otherwise, on the port given (0: one the
// system chooses). Connections are held by the event-driven core
// (EventCore.h): one I/O thread for all of them, so idle, slow or dripping
// clients cost a socket each and no thread. Only complete requests reach the
// handler, on at most maxConnections worker threads at once; at most
// acceptQueue complete requests wait for a worker, and a request beyond that
// gets 503. At most maxOpenConnections connections are open, maxPerPeer of
// them from one address; a new connection past either bound closes the one
// waiting for a request the longest (keep-alive connections yield to new
// clients), or gets 503 when every one is busy. The handler must guard its
// own shared state.
//
// With a certificate and its private key the server speaks HTTPS only; the
// whole TLS handshake must end within handshakeTimeout of the accept.
//
// Requests are parsed strictly (ParseRequestHead below): a malformed request
// line or header, a head or body over its bound, a Content-Length that is
// not a plain decimal number, or a request body sent in chunks is answered
// with an error status (400, 413, 431, 501, 505) and the connection closed.
// A connection that sends nothing for idleTimeout is closed (408 when it was
// in the middle of a request); a request must arrive whole within
// requestTimeout of its first byte; a reply the client does not take within
// sendTimeout ends the connection. Every refusal is logged once (RefusalLog:
// one line per connection at most, rate-bounded). A handler that throws gets
// 500. The destructor stops the server and joins every thread.
//
// A reply's body may be a file (HttpReply::file), sent from disk (with its
// head in one write when short, by sendfile when long), never held whole.
//
// Replies can also be slow, cut off mid-body or stalled, which the tests use
// to exercise clients' failure paths.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "EventCore.h"
#include "TcpService.h"

namespace vortana::http {

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // before '?'
    std::string query;   // after '?', undecoded
    std::string version;  // "HTTP/1.0" or "HTTP/1.1"
    // Names lower-cased; a repeated header's values joined with ", ".
    std::map<std::string, std::string> headers;
    std::string body;
    std::string peer;  // "ADDRESS:PORT" of the client
};

// A reply body read from an open file; the descriptor is closed with the
// last copy of the reply.
struct FileBody {
    FileBody(int descriptor, long long bytes) : fd(descriptor), size(bytes) {}
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    int fd;
    long long size;  // sent from the start of the file
};

struct HttpReply {
    int status = 200;
    std::string reason;  // default from the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool sendContentLength = true;
    // Close the connection after this many body bytes (a cut-off reply).
    long long cutAfter = -1;
    // Pause between body pieces of pieceSize bytes (a slow reply).
    std::chrono::milliseconds pieceDelay{0};
    size_t pieceSize = 65536;
    // Accept the request and send nothing until the server stops.
    bool stall = false;
    // A body of this many bytes made while sending (byte i is i mod 251)
    // instead of body, so that huge or endless bodies need no memory;
    // kEndless never ends (sent without a length). -1: body is sent.
    long long generatedBytes = -1;
    static constexpr long long kEndless = 0x7FFFFFFFFFFFFFFFll;
    // A Content-Length to announce instead of the true one (a lying server);
    // the connection is closed after the body. -1: the true length.
    long long announcedLength = -1;
    // The body from a file instead of body (streamed from disk).
    std::shared_ptr<FileBody> file;
};

struct HttpServerOptions {
    std::string bindAddress = "127.0.0.1";
    int port = 0;
    size_t maxConnections = 64;               // requests worked on at once (worker threads)
    size_t acceptQueue = 64;                  // complete requests waiting for a worker; beyond: 503
    size_t maxOpenConnections = 4096;         // connections held open at once
    size_t maxPerPeer = 1024;                 // of them from one client address
    size_t ioThreads = 1;                     // I/O threads sharing the connections (and the bounds)
    // The handler runs on the I/O thread that read the request, not on a
    // worker: for handlers that never wait long (files from disk).
    bool answerOnIoThread = false;
    size_t maxHeadBytes = size_t(64) << 10;   // request line and headers: 431 beyond
    size_t maxHeaders = 100;                  // header lines: 431 beyond
    size_t maxBodyBytes = size_t(1) << 20;    // request body: 413 beyond
    std::chrono::milliseconds idleTimeout{30000};     // no byte at all for this long
    std::chrono::milliseconds requestTimeout{60000};  // one whole request, from its first byte
    std::chrono::milliseconds sendTimeout{30000};     // the client takes no reply bytes
    // HTTPS: PEM files (the certificate may hold the chain); both or none.
    std::string certificateFile, privateKeyFile;
    std::chrono::milliseconds handshakeTimeout{10000};  // the whole TLS handshake
    // Where refusals are logged (one line each, no line end); standard error
    // when empty.
    std::function<void(const std::string&)> log;
};

// What the parse of one request head found.
struct HeadParse {
    int status = 0;          // 0: a good head; else the error status to answer
    std::string error;       // why, for the refusal's log line and body
    size_t contentLength = 0;
    bool keepAlive = true;
    bool expectContinue = false;
};

// The offset just past the empty line that ends a request head in buf
// (after a line feed, "\r\n" or a bare "\n"), looking from offset `from` on
// (give the size already searched so that no byte is looked at twice);
// std::string_view::npos while it has not arrived.
size_t FindHeadEnd(std::string_view buf, size_t from = 0);

// Parses one request head (request line and headers, up to and including
// the empty line) into `out` (method, target, path, query, version,
// headers). Lines end in CR LF; the request line is METHOD SP TARGET SP
// HTTP/1.x with a token method and a target of visible characters; header
// names are tokens followed at once by ":"; folded lines, bare CR or LF, and
// control characters are refused with 400. Content-Length must be decimal
// digits (several must agree): 400 otherwise, 413 past maxBodyBytes;
// Transfer-Encoding is refused with 501; an HTTP version other than 1.x
// with 505; more than maxHeaders headers with 431. Lenient on purpose: bytes
// above 0x7F in the target and in values (clients of ours send Windows-1252
// text unescaped), and a missing Host header. Keep-alive: HTTP/1.1 unless
// "Connection: close", HTTP/1.0 only with "Connection: keep-alive". The
// server answers "Expect: 100-continue" before reading the body and passes
// over a few empty lines between requests (more than 64 bytes of them: 400).
HeadParse ParseRequestHead(std::string_view head, const HttpServerOptions& limits, HttpRequest& out);

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Throws std::runtime_error when the address cannot be bound or the
    // certificate or key cannot be loaded (or do not match).
    explicit HttpServer(Handler handler, const HttpServerOptions& options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return m_port; }
    std::string BaseUrl() const;  // "http://ADDRESS:PORT" (https with TLS)
    void Stop();

    // Requests received so far, in arrival order (the last 1000 kept).
    std::vector<HttpRequest> Requests() const;
    void KeepRequests(bool keep) { m_keepRequests = keep; }

    // A handler that serves the files of a folder by request path (404 when
    // missing); back-slashes and "%5C" in the path name folders, ".." is 403.
    static Handler ServeFolder(const std::string& folder);

    // Refusals logged so far (malformed, too large or too slow requests,
    // connections turned away when full).
    long Refusals() const { return m_refusals.Count(); }
    // Worker threads started so far (never more than maxConnections).
    size_t Workers() const;
    // Connections open at the moment.
    size_t OpenConnections() const;
    bool Tls() const { return m_tls != nullptr; }

private:
    friend class HttpConnection;

    Handler m_handler;
    HttpServerOptions m_options;
    RefusalLog m_refusals;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mu;
    std::vector<HttpRequest> m_requests;
    std::atomic<bool> m_keepRequests{true};
    void* m_tls = nullptr;  // SSL_CTX*
    std::unique_ptr<EventServer> m_service;  // last: stopped first
    int m_port = 0;
};


}  // namespace vortana::http
