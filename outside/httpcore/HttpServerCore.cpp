#include "HttpServerCore.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vortana::http {

namespace {

const char* reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool sendAll(int fd, const char* p, size_t n)
{
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

HttpServer::HttpServer(Handler handler, const HttpServerOptions& options)
    : m_handler(std::move(handler)), m_options(options)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, m_options.bindAddress.c_str(), &addr.sin_addr) != 1) {
        ::close(m_listen);
        throw std::runtime_error("bad bind address " + m_options.bindAddress);
    }
    addr.sin_port = htons(static_cast<uint16_t>(m_options.port));
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 64) != 0) {
        ::close(m_listen);
        throw std::runtime_error("bind/listen on " + m_options.bindAddress);
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::BaseUrl() const { return "http://" + m_options.bindAddress + ":" + std::to_string(m_port); }

void HttpServer::Stop()
{
    if (m_stop.exchange(true)) return;
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    ::close(m_listen);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mu);
        for (int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
        workers.swap(m_workers);
    }
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

std::vector<HttpRequest> HttpServer::Requests() const
{
    std::lock_guard lock(m_mu);
    return m_requests;
}

void HttpServer::acceptLoop()
{
    while (!m_stop) {
        pollfd pfd{m_listen, POLLIN, 0};
        int r = ::poll(&pfd, 1, 100);
        if (r <= 0) continue;
        reapFinished();
        {
            std::lock_guard lock(m_mu);
            if (m_openFds.size() >= m_options.maxConnections) {
                // Full: the connection waits in the backlog.
                ::usleep(5000);
                continue;
            }
        }
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(m_mu);
        if (m_stop) {
            ::close(fd);
            break;
        }
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd)
{
    std::string buf;
    char chunk[65536];
    bool keepAlive = true;
    while (keepAlive && !m_stop) {
        // Read one request head.
        size_t headEnd;
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) {
                if (m_stop) goto done;
                continue;
            }
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) goto done;
            buf.append(chunk, static_cast<size_t>(n));
            if (buf.size() > (1u << 20)) goto done;
        }
        HttpRequest req;
        {
            std::istringstream head(buf.substr(0, headEnd));
            std::string line;
            std::getline(head, line);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream first(line);
            std::string version;
            first >> req.method >> req.target >> version;
            while (std::getline(head, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string v = line.substr(colon + 1);
                v.erase(0, v.find_first_not_of(" \t"));
                req.headers[lower(line.substr(0, colon))] = v;
            }
            if (lower(version) == "http/1.0" || lower(req.headers["connection"]) == "close") keepAlive = false;
        }
        buf.erase(0, headEnd + 4);
        size_t want = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end()) want = std::stoul(it->second);
        while (buf.size() < want) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) goto done;
            buf.append(chunk, static_cast<size_t>(n));
        }
        req.body = buf.substr(0, want);
        buf.erase(0, want);
        {
            auto q = req.target.find('?');
            req.path = req.target.substr(0, q);
            req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        }
        if (m_keepRequests) {
            std::lock_guard lock(m_mu);
            if (m_requests.size() >= 1000) m_requests.erase(m_requests.begin());
            m_requests.push_back(req);
        }

        HttpReply rep = m_handler(req);
        if (rep.stall) {
            while (!m_stop) ::usleep(20000);
            goto done;
        }
        std::string head = "HTTP/1.1 " + std::to_string(rep.status) + " " +
                           (rep.reason.empty() ? reasonFor(rep.status) : rep.reason) + "\r\n";
        bool hasType = false;
        for (auto& [k, v] : rep.headers) {
            head += k + ": " + v + "\r\n";
            if (lower(k) == "content-type") hasType = true;
        }
        if (!hasType) head += "Content-Type: application/octet-stream\r\n";
        const bool generated = rep.generatedBytes >= 0;
        const unsigned long long bodySize =
            generated ? static_cast<unsigned long long>(rep.generatedBytes) : rep.body.size();
        const bool endless = generated && rep.generatedBytes == HttpReply::kEndless;
        if (rep.announcedLength >= 0)
            head += "Content-Length: " + std::to_string(rep.announcedLength) + "\r\n";
        else if (rep.sendContentLength && !endless)
            head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
        if (!rep.sendContentLength || rep.cutAfter >= 0 || endless || rep.announcedLength >= 0) keepAlive = false;
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (!sendAll(fd, head.data(), head.size())) goto done;
        unsigned long long total = bodySize;
        if (rep.cutAfter >= 0) total = std::min(total, static_cast<unsigned long long>(rep.cutAfter));
        std::string filler;
        if (generated) {
            // A whole number of 251-byte periods, so every piece continues the pattern.
            filler.resize(251 * 261);
            for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>(i % 251);
        }
        const size_t piece = rep.pieceSize ? rep.pieceSize : (generated ? filler.size() : rep.body.size());
        for (unsigned long long off = 0; off < total && !m_stop;) {
            size_t n = static_cast<size_t>(std::min<unsigned long long>(piece, total - off));
            if (generated) {
                n = std::min(n, filler.size() - static_cast<size_t>(off % 251));
                if (!sendAll(fd, filler.data() + off % 251, n)) goto done;
            } else if (!sendAll(fd, rep.body.data() + off, n)) {
                goto done;
            }
            off += n;
            if (rep.pieceDelay.count() && off < total) std::this_thread::sleep_for(rep.pieceDelay);
        }
    }
done:
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(m_mu);
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
    m_finished.push_back(std::this_thread::get_id());
}

void HttpServer::reapFinished()
{
    std::vector<std::thread> done;
    {
        std::lock_guard lock(m_mu);
        for (auto id : m_finished) {
            auto it = std::find_if(m_workers.begin(), m_workers.end(), [id](const std::thread& t) { return t.get_id() == id; });
            if (it != m_workers.end()) {
                done.push_back(std::move(*it));
                m_workers.erase(it);
            }
        }
        m_finished.clear();
    }
    for (auto& t : done) t.join();
}

HttpServer::Handler HttpServer::ServeFolder(const std::string& folder)
{
    return [folder](const HttpRequest& req) {
        HttpReply rep;
        // Percent escapes decoded; a back-slash (sent raw or as "%5C")
        // separates folders as "/" does; ".." is refused.
        std::string rel;
        for (size_t i = 0; i < req.path.size(); ++i) {
            char c = req.path[i];
            if (c == '%' && i + 2 < req.path.size() && std::isxdigit(static_cast<unsigned char>(req.path[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(req.path[i + 2]))) {
                c = static_cast<char>(std::stoi(req.path.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            rel += c == '\\' ? '/' : c;
        }
        if (rel.find("..") != std::string::npos || rel.find('\0') != std::string::npos) {
            rep.status = 403;
            return rep;
        }
        std::ifstream in(folder + rel, std::ios::binary);
        if (!in) {
            rep.status = 404;
            rep.body = "not found";
            return rep;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        rep.body = ss.str();
        return rep;
    };
}

}  // namespace vortana::http
