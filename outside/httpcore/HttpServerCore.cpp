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
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isTokenChar(unsigned char c)
{
    if (std::isalnum(c)) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    return true;
}

// Visible characters; bytes above 0x7F are let through (clients of ours
// send Windows-1252 text unescaped in queries).
bool isTargetChar(unsigned char c) { return c > 0x20 && c != 0x7F; }

// A field value: visible characters, blanks and tabs; no other control.
bool isValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

std::string_view trimBlanks(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// A Content-Length value: decimal digits only, no sign, no overflow.
bool parseLength(std::string_view v, unsigned long long* n)
{
    if (v.empty() || v.size() > 19) return false;
    unsigned long long r = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        r = r * 10 + static_cast<unsigned>(c - '0');
    }
    *n = r;
    return true;
}

bool hasToken(const std::string& list, const char* token)
{
    size_t pos = 0;
    const std::string l = lower(list);
    while (pos <= l.size()) {
        size_t e = l.find(',', pos);
        if (e == std::string::npos) e = l.size();
        if (trimBlanks(std::string_view(l).substr(pos, e - pos)) == token) return true;
        pos = e + 1;
    }
    return false;
}

}  // namespace

size_t FindHeadEnd(std::string_view buf, size_t from)
{
    // An empty line is a line feed followed by "\r\n" or by "\n"; from is
    // moved back so that such a pair across two reads is still seen.
    size_t i = from >= 2 ? from - 2 : 0;
    for (; i < buf.size(); ++i) {
        if (buf[i] != '\n') continue;
        if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

HeadParse ParseRequestHead(std::string_view head, const HttpServerOptions& limits, HttpRequest& out)
{
    HeadParse r;
    auto fail = [&r](int status, std::string why) {
        r.status = status;
        r.error = std::move(why);
        r.keepAlive = false;
        return r;
    };
    // Cut into lines, each of which must end in CR LF; the last is empty.
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < head.size()) {
        const size_t lf = head.find('\n', pos);
        if (lf == std::string_view::npos) return fail(400, "request head not ended by an empty line");
        if (lf == pos || head[lf - 1] != '\r') return fail(400, "line not ended by CR LF");
        std::string_view line = head.substr(pos, lf - 1 - pos);
        if (line.find('\r') != std::string_view::npos) return fail(400, "bare CR in the request head");
        lines.push_back(line);
        pos = lf + 1;
    }
    if (lines.size() < 2 || !lines.back().empty()) return fail(400, "request head not ended by an empty line");
    lines.pop_back();
    if (lines.size() - 1 > limits.maxHeaders) return fail(431, "too many header lines");

    // The request line: METHOD SP TARGET SP HTTP/x.y
    const std::string_view first = lines[0];
    const size_t sp1 = first.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400, "malformed request line");
    const std::string_view method = first.substr(0, sp1), target = first.substr(sp1 + 1, sp2 - sp1 - 1),
                           version = first.substr(sp2 + 1);
    if (!isToken(method)) return fail(400, "malformed method");
    if (target.empty()) return fail(400, "empty request target");
    for (char c : target)
        if (!isTargetChar(static_cast<unsigned char>(c))) return fail(400, "control character in the request target");
    if (target.front() != '/' && target != "*" && target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0)
        return fail(400, "malformed request target");
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !std::isdigit(static_cast<unsigned char>(version[5])) ||
        version[6] != '.' || !std::isdigit(static_cast<unsigned char>(version[7])))
        return fail(400, "malformed HTTP version");
    if (version[5] != '1') return fail(505, "HTTP version not supported");
    out.method.assign(method);
    out.target.assign(target);
    out.version.assign(version);
    out.headers.clear();

    bool haveLength = false;
    unsigned long long length = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return fail(400, "folded header line");
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail(400, "header line without a colon");
        const std::string_view name = line.substr(0, colon);
        if (!isToken(name)) return fail(400, "malformed header name");
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        for (char c : value)
            if (!isValueChar(static_cast<unsigned char>(c))) return fail(400, "control character in a header value");
        const std::string key = lower(std::string(name));
        if (key == "content-length") {
            unsigned long long n = 0;
            if (!parseLength(value, &n)) return fail(400, "Content-Length is not a decimal number");
            if (haveLength && n != length) return fail(400, "conflicting Content-Length headers");
            haveLength = true;
            length = n;
        } else if (key == "transfer-encoding") {
            return fail(501, "request bodies in transfer codings are not taken");
        } else if (key == "host" && out.headers.count(key)) {
            return fail(400, "more than one Host header");
        }
        auto it = out.headers.find(key);
        if (it == out.headers.end())
            out.headers.emplace(key, std::string(value));
        else if (key != "content-length")
            it->second += ", " + std::string(value);
    }
    if (haveLength && length > limits.maxBodyBytes)
        return fail(413, "request body of " + std::to_string(length) + " bytes is over the bound of " +
                             std::to_string(limits.maxBodyBytes));
    r.contentLength = static_cast<size_t>(length);
    const auto conn = out.headers.find("connection");
    const std::string connection = conn == out.headers.end() ? std::string() : conn->second;
    r.keepAlive = version == "HTTP/1.0" ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    if (const auto e = out.headers.find("expect"); e != out.headers.end())
        r.expectContinue = lower(e->second) == "100-continue";
    const size_t q = out.target.find('?');
    out.path = out.target.substr(0, q);
    out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
    return r;
}

HttpServer::HttpServer(Handler handler, const HttpServerOptions& options)
    : m_handler(std::move(handler)), m_options(options), m_refusals(options.log)
{
    TcpServiceOptions t;
    t.bindAddress = m_options.bindAddress;
    t.port = m_options.port;
    t.maxConnections = m_options.maxConnections;
    t.acceptQueue = m_options.acceptQueue;
    m_service = std::make_unique<TcpService>(
        [this](int fd, const std::string& peer, std::chrono::steady_clock::time_point accepted) {
            serve(fd, peer, accepted);
        },
        [this](int fd, const std::string& peer) {
            static const char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                "Connection: close\r\nRetry-After: 1\r\n\r\nserver busy\n";
            m_refusals.Note(peer, "503: every connection busy and the queue full");
            ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        },
        t);
    m_port = m_service->Port();
}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::BaseUrl() const { return "http://" + m_options.bindAddress + ":" + std::to_string(m_port); }

void HttpServer::Stop()
{
    m_stop = true;
    if (m_service) m_service->Stop();
}

size_t HttpServer::Workers() const { return m_service ? m_service->Workers() : 0; }

std::vector<HttpRequest> HttpServer::Requests() const
{
    std::lock_guard lock(m_mu);
    return m_requests;
}

void HttpServer::refuse(int fd, const std::string& peer, int status, const std::string& why)
{
    // Logged before the answer goes out, so that whoever reads the answer
    // finds the line already there.
    m_refusals.Note(peer, std::to_string(status) + ": " + why);
    const std::string body = why + "\n";
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    SendAll(fd, (head + body).data(), head.size() + body.size());
    // Closing with unread bytes would reset the connection and could drop
    // the answer on the client's side: the sending side is closed and what
    // the client still sends is read away, briefly and boundedly.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (int i = 0; i < 64 && WaitReadable(fd, until); ++i)
        if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
}

void HttpServer::serve(int fd, const std::string& peer, std::chrono::steady_clock::time_point accepted)
{
    using Clock = std::chrono::steady_clock;
    SetSendTimeout(fd, m_options.sendTimeout);
    std::string buf;
    char chunk[16384];
    bool keepAlive = true;
    // Reads more bytes into buf before the deadlines (idleTimeout after the
    // last byte, requestTimeout after the request's first); 0: closed or
    // failed, -1: timed out.
    Clock::time_point requestStart{};
    // The first request's idle time counts from the accept, and what the
    // first read finds is taken as sent then: bytes a client sent before it
    // waited in the queue do not make it look active.
    Clock::time_point idleFrom = accepted;
    bool firstRead = true;
    auto readMore = [&]() -> int {
        Clock::time_point deadline = idleFrom + m_options.idleTimeout;
        if (!buf.empty()) deadline = std::min(deadline, requestStart + m_options.requestTimeout);
        if (!WaitReadable(fd, deadline)) return -1;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        if (!firstRead) idleFrom = Clock::now();
        if (buf.empty()) requestStart = firstRead ? accepted : Clock::now();
        firstRead = false;
        buf.append(chunk, static_cast<size_t>(n));
        return 1;
    };
    while (keepAlive && !m_stop) {
        // Empty lines between requests are passed over, a few of them.
        size_t skip = 0, skipped = 0;
        size_t headEnd = std::string::npos, searched = 0;
        for (;;) {
            while (skip < buf.size() && (buf[skip] == '\r' || buf[skip] == '\n')) ++skip;
            if (skip) {
                buf.erase(0, skip);
                searched = 0;
                skipped += skip;
                skip = 0;
                if (skipped > 64) {
                    refuse(fd, peer, 400, "empty lines instead of a request");
                    return;
                }
            }
            if (!buf.empty() && (headEnd = FindHeadEnd(buf, searched)) != std::string::npos) break;
            searched = buf.size();
            if (buf.size() > m_options.maxHeadBytes) {
                refuse(fd, peer, 431, "request head over " + std::to_string(m_options.maxHeadBytes) + " bytes");
                return;
            }
            const int r = readMore();
            if (r == 0) return;
            if (r < 0) {
                if (!buf.empty()) refuse(fd, peer, 408, "request head not complete in time");
                return;
            }
        }
        if (headEnd > m_options.maxHeadBytes) {
            refuse(fd, peer, 431, "request head over " + std::to_string(m_options.maxHeadBytes) + " bytes");
            return;
        }
        HttpRequest req;
        req.peer = peer;
        const HeadParse parsed = ParseRequestHead(std::string_view(buf).substr(0, headEnd), m_options, req);
        if (parsed.status) {
            refuse(fd, peer, parsed.status, parsed.error);
            return;
        }
        keepAlive = parsed.keepAlive;
        buf.erase(0, headEnd);
        const size_t want = parsed.contentLength;
        if (want && buf.size() < want && parsed.expectContinue) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!SendAll(fd, kContinue, sizeof kContinue - 1)) return;
        }
        while (buf.size() < want) {
            const int r = readMore();
            if (r == 0) return;
            if (r < 0) {
                refuse(fd, peer, 408, "request body not complete in time");
                return;
            }
        }
        req.body = buf.substr(0, want);
        buf.erase(0, want);
        if (m_keepRequests) {
            std::lock_guard lock(m_mu);
            if (m_requests.size() >= 1000) m_requests.erase(m_requests.begin());
            m_requests.push_back(req);
        }

        HttpReply rep;
        try {
            rep = m_handler(req);
        } catch (const std::exception& e) {
            rep = HttpReply{};
            rep.status = 500;
            rep.body = "internal error\n";
            keepAlive = false;
            m_refusals.Note(peer, std::string("500: the handler failed: ") + e.what());
        }
        if (rep.stall) {
            while (!m_stop) ::usleep(20000);
            return;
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
        if (!SendAll(fd, head.data(), head.size())) return;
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
                if (!SendAll(fd, filler.data() + off % 251, n)) return;
            } else if (!SendAll(fd, rep.body.data() + off, n)) {
                return;
            }
            off += n;
            if (rep.pieceDelay.count() && off < total) std::this_thread::sleep_for(rep.pieceDelay);
        }
        // The wait for the next request starts when this reply is out.
        idleFrom = Clock::now();
    }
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
