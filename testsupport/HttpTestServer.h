// A real HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests: each request
// is answered by a script function. Replies can be slow, cut off mid-body or
// stalled, to exercise clients' failure paths. Every connection is served on
// its own thread; the destructor stops the server and joins them all.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortana::test {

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

class HttpTestServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit HttpTestServer(Handler handler);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int Port() const { return m_port; }
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT"
    void Stop();

    // Requests received so far, in arrival order.
    std::vector<HttpRequest> Requests() const;

    // A handler that serves the files of a folder by request path (404 when
    // missing); back-slashes and "%5C" in the path name folders, ".." is 403.
    static Handler ServeFolder(const std::string& folder);

private:
    void acceptLoop();
    void serve(int fd);

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mu;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openFds;
    std::vector<HttpRequest> m_requests;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call
// (the system's choice of a free one); 0 when none could be had.
int UnusedLoopbackPort();

}  // namespace vortana::test
