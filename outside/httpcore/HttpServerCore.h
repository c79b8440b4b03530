// A small HTTP/1.1 server: each request is answered by a handler function.
// Bound to 127.0.0.1 unless told otherwise, on the port given (0: one the
// system chooses). Every connection is served on its own thread, at most
// maxConnections at once (further ones wait in the backlog); request heads
// are bounded. The destructor stops the server and joins every thread.
// Replies can also be slow, cut off mid-body or stalled, which the tests use
// to exercise clients' failure paths.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortana::http {

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // before '?'
    std::string query;   // after '?', undecoded
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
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
};

struct HttpServerOptions {
    std::string bindAddress = "127.0.0.1";
    int port = 0;
    size_t maxConnections = 64;
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Throws std::runtime_error when the address cannot be bound.
    explicit HttpServer(Handler handler, const HttpServerOptions& options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return m_port; }
    std::string BaseUrl() const;  // "http://ADDRESS:PORT"
    void Stop();

    // Requests received so far, in arrival order (the last 1000 kept).
    std::vector<HttpRequest> Requests() const;
    void KeepRequests(bool keep) { m_keepRequests = keep; }

    // A handler that serves the files of a folder by request path (404 when
    // missing); back-slashes and "%5C" in the path name folders, ".." is 403.
    static Handler ServeFolder(const std::string& folder);

private:
    void acceptLoop();
    void serve(int fd);

    void reapFinished();

    Handler m_handler;
    HttpServerOptions m_options;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mu;
    std::vector<std::thread> m_workers;
    std::vector<std::thread::id> m_finished;
    std::vector<int> m_openFds;
    std::vector<HttpRequest> m_requests;
    bool m_keepRequests = true;
};


}  // namespace vortana::http
