// A raster exchange server of our own: serves one configuration database
// through the server library PLXsvr2 over HTTP ("ppp.htm" queries and the
// catalogue's theme list) and over the socket protocol of CQzWebMsg
// archives. Bound to 127.0.0.1 unless told otherwise. The server library is
// single-threaded: one request is built at a time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortana::http {
class HttpServer;
struct HttpRequest;
struct HttpReply;
}  // namespace vortana::http

namespace plxserver {

struct ServerOptions {
    std::string database;             // configuration database path
    std::string bindAddress = "127.0.0.1";
    int httpPort = 0;                 // 0: a free port; -1: no HTTP
    int socketPort = 0;               // 0: a free port; -1: no socket
    size_t maxConnections = 32;       // at once, per transport
    size_t maxMessageBytes = size_t(16) << 20;  // largest socket message taken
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

    // The HTTP reply to one request (public for the tests of the queries).
    vortana::http::HttpReply Answer(const vortana::http::HttpRequest& request);

private:
    struct Image;
    bool buildImage(const std::string& theme, const std::string& user, const std::string& password, long width,
                    long height, double xmin, double ymin, double xmax, double ymax, double pixelSize, Image& out);
    std::string themeListBody(const std::string& user, const std::string& password,
                              std::vector<std::string>* records);
    bool themeExtent(const std::string& theme, double e[4]);
    void acceptLoop();
    void serveSocket(int fd);

    ServerOptions m_options;
    long m_index = -1;
    std::mutex m_build;  // one call of the server library at a time
    std::unique_ptr<vortana::http::HttpServer> m_http;
    int m_httpPort = -1;
    int m_socketPort = -1;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_mu;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openFds;
    std::string m_error;
    std::atomic<long> m_httpRequests{0};
    std::atomic<long> m_socketMessages{0};
};

}  // namespace plxserver
