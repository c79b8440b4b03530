// A raster exchange server of our own: serves one configuration database
// through the server library PLXsvr2 over HTTP ("ppp.htm" queries and the
// catalogue's theme list) and over the socket protocol of CQzWebMsg
// archives. Bound to 127.0.0.1 unless told otherwise.
//
// Both transports run on the event-driven core of the HTTP server
// (EventCore.h): every connection held by one I/O thread, so idle or slow
// clients take no thread; complete requests and messages are answered by a
// bounded pool of workers with a bounded queue; time-outs. Socket
// messages are read incrementally (each byte once) and bounded in size and
// string count. The server library is single-threaded: one picture is built
// at a time, callers taking turns in arrival order; the encoding of a
// picture and its sending happen outside that turn. A picture larger than
// the bound of the asking user's kind is refused with the "too many pixels"
// error before anything is built. Refusals are logged once per connection,
// rate-bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortana::http {
class HttpServer;
class RefusalLog;
class Connection;
class EventServer;
struct HttpRequest;
struct HttpReply;
}  // namespace vortana::http
class CQzWebMsg;

namespace plxserver {

struct ServerOptions {
    std::string database;             // configuration database path
    std::string bindAddress = "127.0.0.1";
    int httpPort = 0;                 // 0: a free port; -1: no HTTP
    int socketPort = 0;               // 0: a free port; -1: no socket
    size_t maxConnections = 32;       // requests answered at once (workers), per transport
    size_t acceptQueue = 64;          // complete requests waiting for a worker, per transport
    size_t maxMessageBytes = size_t(1) << 20;  // largest socket message taken
    size_t maxMessageStrings = 64;    // most strings in one socket message
    // HTTP: a keep-alive connection idle this long is closed; a request must
    // arrive whole within requestTimeout.
    std::chrono::milliseconds httpIdleTimeout{30000};
    std::chrono::milliseconds requestTimeout{60000};
    // Socket: the login must be complete within loginTimeout of the
    // connection; a message begun must be complete within messageTimeout; a
    // logged-in session with no message for socketIdleTimeout is closed.
    std::chrono::milliseconds loginTimeout{10000};
    std::chrono::milliseconds messageTimeout{30000};
    std::chrono::milliseconds socketIdleTimeout{600000};
    std::chrono::milliseconds sendTimeout{30000};  // a client taking no reply bytes
    // The largest picture built for one request, in pixels (width x height),
    // whoever asks; and by the kind of user: the guest (an unknown user or a
    // failed login) and identified users (the master user included).
    long long maxPicturePixels = 64ll << 20;
    long long maxUserPicturePixels = 16ll << 20;
    long long maxGuestPicturePixels = 4ll << 20;
    // Where refusals are logged (one line each); standard error when empty.
    std::function<void(const std::string&)> log;
    // Misbehaviour for tests of the clients' failure paths: after the login
    // the socket server cuts every reply in the middle and closes, or never
    // answers a request.
    enum class SocketMode { Normal, CutReplies, Silent };
    SocketMode socketMode = SocketMode::Normal;
};

class ExchangeServer {
public:
    explicit ExchangeServer(const ServerOptions& options);
    ~ExchangeServer();
    ExchangeServer(const ExchangeServer&) = delete;
    ExchangeServer& operator=(const ExchangeServer&) = delete;

    // False when the database could not be opened or a port not bound; the
    // reason is in Error().
    bool Start();
    void Stop();
    int HttpPort() const { return m_httpPort; }
    int SocketPort() const { return m_socketPort; }
    const std::string& Error() const { return m_error; }
    // Requests answered so far, by transport.
    long HttpRequests() const { return m_httpRequests; }
    long SocketMessages() const { return m_socketMessages; }
    // Refusals logged so far, both transports.
    long Refusals() const;
    // Worker threads of the socket transport started so far.
    size_t SocketWorkers() const;

    // The HTTP reply to one request (public for the tests of the queries).
    vortana::http::HttpReply Answer(const vortana::http::HttpRequest& request);

private:
    struct Image;
    struct Session;
    // One picture build at a time, in arrival order.
    class FairLock {
    public:
        void lock();
        void unlock();

    private:
        std::mutex m_mu;
        std::condition_variable m_cv;
        unsigned long long m_next = 0, m_serving = 0;
    };
    bool buildImage(const std::string& theme, const std::string& user, const std::string& password, long width,
                    long height, double xmin, double ymin, double xmax, double ymax, double pixelSize, Image& out,
                    const std::string& peer, bool* refusalLogged);
    long long pictureBound(long userId) const;
    class SocketConnection;
    std::shared_ptr<vortana::http::Connection> newSocketConnection();
    bool handleMessage(Session& session, const CQzWebMsg& m, std::string* out);
    std::string themeListBody(const std::string& user, const std::string& password,
                              std::vector<std::string>* records);
    bool themeExtent(const std::string& theme, double e[4]);

    ServerOptions m_options;
    long m_index = -1;
    FairLock m_build;  // one call of the server library at a time
    std::unique_ptr<vortana::http::RefusalLog> m_refusals;
    std::unique_ptr<vortana::http::HttpServer> m_http;
    std::unique_ptr<vortana::http::EventServer> m_socket;
    int m_httpPort = -1;
    int m_socketPort = -1;
    std::atomic<bool> m_stop{false};
    std::string m_error;
    std::atomic<long> m_httpRequests{0};
    std::atomic<long> m_socketMessages{0};
};

}  // namespace plxserver
