/*
 * Reads HTTP/1.x requests from event-driven connections, hands them to one handler and writes its
 * replies, with or without TLS. A connection works as a state machine: arriving bytes gather in
 * one buffer, process() cuts a head and then a body off its front, dispatch() gets the answer from
 * a worker or on the spot, and reply() queues it. finish() then either ends the connection or
 * returns to waitForRequest(), which first looks at bytes already received. Connection state
 * belongs to the I/O thread; a worker touches just the request and the reply of the job it runs.
 * The server object owns the TLS context and the event service and must outlive its connections.
 */
#include "HttpServerCore.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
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
    // A code missing from the table still gets a non-empty reason, so the status line keeps its
    // usual three parts.
    default: return "Status";
    }
}

std::string lower(std::string s)
{
    // The cast matters: tolower on a negative char, as bytes above 0x7F are where char is signed,
    // is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Characters permitted in a method or header name. Blanks, ':' and other separators are left out,
// and the parser relies on that to reject names with stray blanks.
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
    // An empty name is no token, so a header line beginning with ':' is refused.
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

// Returns a view into the caller's text, not a copy, so it is valid only as long as that text is.
// Inner blanks stay.
std::string_view trimBlanks(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// A Content-Length value: decimal digits only, no sign, no overflow.
bool parseLength(std::string_view v, unsigned long long* n)
{
    // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, while twenty digits
    // might not. Leading zeros count towards the nineteen.
    if (v.empty() || v.size() > 19) return false;
    unsigned long long r = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        r = r * 10 + static_cast<unsigned>(c - '0');
    }
    *n = r;
    return true;
}

// Tells whether a comma-separated header value holds the token as a whole element, ignoring case
// in the list. The token itself must be given in lower case. "Upgrade, Close" is cut into
// "upgrade" and "close", so "close" matches, whereas "closed" would not.
bool hasToken(const std::string& list, const char* token)
{
    size_t pos = 0;
    const std::string l = lower(list);
    while (pos <= l.size()) {
        size_t e = l.find(',', pos);
        if (e == std::string::npos) e = l.size();
        if (trimBlanks(std::string_view(l).substr(pos, e - pos)) == token) return true;
        // After the last element e is the list's size, so pos becomes size + 1 and the loop ends;
        // an empty list gets exactly one pass.
        pos = e + 1;
    }
    return false;
}

}  // namespace

// Returns the index just past the empty line, or npos when it has not arrived. For "A\r\n\r\n" the
// line feed at 2 is followed by CR LF, giving 5. A bare "\n\n" is found as well, so that
// ParseRequestHead can answer it with 400 at once instead of the client waiting for a deadline.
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

// Checks a complete head, its empty line included, and fills out. A nonzero status in the result
// is the refusal to send; out may then be partly filled and must not be used. Parsing is strict
// because a doubtful length or line end would shift where the next request on the connection
// begins.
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
        // The test for lf == pos comes first: with a line feed at index 0, head[lf - 1] would lie
        // outside the view.
        if (lf == pos || head[lf - 1] != '\r') return fail(400, "line not ended by CR LF");
        std::string_view line = head.substr(pos, lf - 1 - pos);
        if (line.find('\r') != std::string_view::npos) return fail(400, "bare CR in the request head");
        lines.push_back(line);
        pos = lf + 1;
    }
    // The smallest valid head is a request line and the empty line. After the pop, lines holds the
    // request line and the headers, so size() - 1 below is the header count and cannot wrap.
    if (lines.size() < 2 || !lines.back().empty()) return fail(400, "request head not ended by an empty line");
    lines.pop_back();
    if (lines.size() - 1 > limits.maxHeaders) return fail(431, "too many header lines");

    // The request line: METHOD SP TARGET SP HTTP/x.y
    const std::string_view first = lines[0];
    const size_t sp1 = first.find(' ');
    // Without a first blank the search is skipped, because npos + 1 wraps to 0 and would search
    // from the start again. A third blank is refused too, so the target cannot contain one.
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400, "malformed request line");
    const std::string_view method = first.substr(0, sp1), target = first.substr(sp1 + 1, sp2 - sp1 - 1),
                           version = first.substr(sp2 + 1);
    if (!isToken(method)) return fail(400, "malformed method");
    if (target.empty()) return fail(400, "empty request target");
    for (char c : target)
        if (!isTargetChar(static_cast<unsigned char>(c))) return fail(400, "control character in the request target");
    // Accepted are a path, "*" or an absolute http or https URL with a lower-case scheme; the
    // "host:port" form gets 400.
    if (target.front() != '/' && target != "*" && target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0)
        return fail(400, "malformed request target");
    // The length is tested first so that the fixed positions 5, 6 and 7 exist. Any minor digit
    // passes: "HTTP/1.7" is taken and later handled like 1.1.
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
        // A line starting with a blank would continue the previous header's value; it is refused
        // rather than joined.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return fail(400, "folded header line");
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail(400, "header line without a colon");
        const std::string_view name = line.substr(0, colon);
        // This also catches a blank before the colon: in "Host : x" the name is "Host " and fails.
        if (!isToken(name)) return fail(400, "malformed header name");
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        for (char c : value)
            if (!isValueChar(static_cast<unsigned char>(c))) return fail(400, "control character in a header value");
        const std::string key = lower(std::string(name));
        if (key == "content-length") {
            unsigned long long n = 0;
            if (!parseLength(value, &n)) return fail(400, "Content-Length is not a decimal number");
            // Repeating the same length is harmless and the first value is kept; two different
            // lengths leave the body's end undecided, so the request is refused.
            if (haveLength && n != length) return fail(400, "conflicting Content-Length headers");
            haveLength = true;
            length = n;
        } else if (key == "transfer-encoding") {
            // The body's end is known here only from Content-Length. Letting a coded body through
            // would leave its bytes in the buffer to be read as the next request.
            return fail(501, "request bodies in transfer codings are not taken");
        } else if (key == "host" && out.headers.count(key)) {
            return fail(400, "more than one Host header");
        }
        // Repeated headers are joined in order of arrival: "Accept: a" and "Accept: b" become "a,
        // b". Keys are stored in lower case, so lookups must use lower case.
        auto it = out.headers.find(key);
        if (it == out.headers.end())
            out.headers.emplace(key, std::string(value));
        else if (key != "content-length")
            it->second += ", " + std::string(value);
    }
    // Checked from the head alone, before any of the body is waited for, and before the length is
    // narrowed to size_t. Without the header the length is 0, meaning no body.
    if (haveLength && length > limits.maxBodyBytes)
        return fail(413, "request body of " + std::to_string(length) + " bytes is over the bound of " +
                             std::to_string(limits.maxBodyBytes));
    r.contentLength = static_cast<size_t>(length);
    const auto conn = out.headers.find("connection");
    const std::string connection = conn == out.headers.end() ? std::string() : conn->second;
    // HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it
    // asks for close.
    r.keepAlive = version == "HTTP/1.0" ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    if (const auto e = out.headers.find("expect"); e != out.headers.end())
        r.expectContinue = lower(e->second) == "100-continue";
    // "/a?b=1" gives path "/a" and query "b=1"; without '?' the npos count makes substr take the
    // whole target. Neither part is percent-decoded.
    const size_t q = out.target.find('?');
    out.path = out.target.substr(0, q);
    out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
    return r;
}

FileBody::~FileBody()
{
    // The object owns the descriptor, and replies share it through a shared_ptr, so it closes when
    // the last holder lets go. A negative fd means there is nothing to close.
    if (fd >= 0) ::close(fd);
}

// One client connection, its events on the I/O thread: a request head and
// body are gathered, the complete request goes to a worker, the reply is
// queued for writing, and a keep-alive connection waits for the next one.
class HttpConnection : public Connection {
public:
    explicit HttpConnection(HttpServer* server) : m_server(server), m_options(server->m_options) {}

protected:
    // The first idle period counts from the accept, so time spent in a TLS handshake is part of
    // it.
    void OnStart() override { waitForRequest(Accepted()); }

    void OnBytes(const char* data, size_t size) override
    {
        if (m_state != State::Head && m_state != State::Body) {
            // Pipelined bytes wait for the reply; bounded like a head.
            m_buf.append(data, size);
            if (m_buf.size() > m_options.maxHeadBytes + m_options.maxBodyBytes) PauseReading(true);
            return;
        }
        // Reads that arrive while bytes are already held leave m_requestStart alone, whereas
        // m_idleFrom moves with each read below. armDeadline() weighs the two.
        if (m_buf.empty()) m_requestStart = Clock::now();
        m_buf.append(data, size);
        m_idleFrom = Clock::now();
        process();
    }

    // The answer depends on how far the request has come: a client that has begun one is told 408,
    // one that has sent nothing is just disconnected.
    void OnDeadline() override
    {
        if (m_state == State::Head && m_buf.empty()) {
            Abort();  // an idle connection is closed without a word
            return;
        }
        if (m_state == State::Head) refuse(408, "request head not complete in time");
        else if (m_state == State::Body) refuse(408, "request body not complete in time");
        else Abort();
    }

    void OnPeerClosed() override { Abort(); }

private:
    // The usual round is Head, Body, Working, Replying and back to Head, and a request without a
    // body passes through Body at once. Done is entered by refuse() and not left again.
    enum class State { Head, Body, Working, Replying, Done };

    // Starts the wait for a request, at the start and after each kept-alive reply. The counters
    // are reset before process() because bytes of the next request may already be in the buffer.
    // The connection counts as idle from here until dispatch() or refuse(), thus also while a
    // request is partly received.
    void waitForRequest(Clock::time_point from)
    {
        m_state = State::Head;
        m_idleFrom = from;
        m_skipped = 0;
        m_searched = 0;
        SetIdle(true);
        PauseReading(false);
        // Leftover bytes had to wait for our own reply, so their request time starts now and not
        // when they arrived.
        if (!m_buf.empty()) m_requestStart = Clock::now();
        process();
        // process() may have dispatched a request already, which removed the deadline; arming it
        // then would time out a running handler.
        if (m_state == State::Head || m_state == State::Body) armDeadline();
    }

    void armDeadline()
    {
        // The earlier of two limits counts. Say idle is 60 s and request 30 s: with bytes held
        // since second 0 and the last read at second 25, the candidates are 85 and 30, so the
        // deadline is 30. In Body the buffer can be empty right after the head is cut off, hence
        // the test of the state.
        Clock::time_point t = m_idleFrom + m_options.idleTimeout;
        if (!m_buf.empty() || m_state == State::Body) t = std::min(t, m_requestStart + m_options.requestTimeout);
        SetDeadline(t);
    }

    // Advances as far as the buffered bytes allow and is called again when more arrive. Head falls
    // through to Body in the same call, so a request that came in one read is dispatched without
    // waiting for another event.
    void process()
    {
        if (m_state == State::Head) {
            // Empty lines between requests are passed over, a few of them.
            size_t skip = 0;
            while (skip < m_buf.size() && (m_buf[skip] == '\r' || m_buf[skip] == '\n')) ++skip;
            if (skip) {
                m_buf.erase(0, skip);
                m_searched = 0;
                // Counts bytes across reads until the next waitForRequest(): 32 CR LF pairs make
                // 64 and pass, the 33rd makes 66 and is refused.
                m_skipped += skip;
                if (m_skipped > 64) {
                    refuse(400, "empty lines instead of a request");
                    return;
                }
            }
            // Only blank lines came. The deadline is not renewed here, so they do not by
            // themselves prolong the wait.
            if (m_buf.empty()) return;
            const size_t headEnd = FindHeadEnd(m_buf, m_searched);
            if (headEnd == std::string::npos) {
                // The next search resumes here, so a head arriving in small pieces is not scanned
                // from its start each time.
                m_searched = m_buf.size();
                if (m_buf.size() > m_options.maxHeadBytes)
                    refuse(431, "request head over " + std::to_string(m_options.maxHeadBytes) + " bytes");
                else
                    armDeadline();
                return;
            }
            // The check above bounds a head still incomplete; this one catches a head that is
            // complete but too long, as when it arrives in a single read.
            if (headEnd > m_options.maxHeadBytes) {
                refuse(431, "request head over " + std::to_string(m_options.maxHeadBytes) + " bytes");
                return;
            }
            m_req = HttpRequest{};
            m_req.peer = Peer();
            // The parser's views point into m_buf. What is kept is copied into m_req, which must
            // happen before the erase below.
            const HeadParse parsed = ParseRequestHead(std::string_view(m_buf).substr(0, headEnd), m_options, m_req);
            if (parsed.status) {
                refuse(parsed.status, parsed.error);
                return;
            }
            m_keepAlive = parsed.keepAlive;
            m_buf.erase(0, headEnd);
            m_want = parsed.contentLength;
            m_state = State::Body;
            // Sent only if part of the body is still missing. A body over the bound was refused
            // during parsing, so such a client gets 413 and no invitation to send.
            if (m_want && m_buf.size() < m_want && parsed.expectContinue) Send("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (m_state != State::Body) return;
        if (m_buf.size() < m_want) {
            armDeadline();
            return;
        }
        // Exactly m_want bytes are taken. With 30 buffered and 20 wanted, the other 10 stay as the
        // start of the next request.
        m_req.body = m_buf.substr(0, m_want);
        m_buf.erase(0, m_want);
        dispatch();
    }

    // Hands over the complete request. No deadline runs while the handler works, and reading
    // pauses so that a client sending ahead does not fill the buffer; waitForRequest() resumes it.
    void dispatch()
    {
        m_state = State::Working;
        SetIdle(false);
        SetDeadline(Clock::time_point::max());
        PauseReading(true);
        if (m_server->m_keepRequests) {
            // Connections on several I/O threads may record here while Requests() copies the list
            // from another thread. Beyond 1000 the oldest entry is dropped.
            std::lock_guard lock(m_server->m_mu);
            if (m_server->m_requests.size() >= 1000) m_server->m_requests.erase(m_server->m_requests.begin());
            m_server->m_requests.push_back(m_req);
        }
        // Both callbacks hold the connection, so it outlives the job even if the client leaves
        // meanwhile. The worker may read m_req without a lock because in Working the I/O thread
        // only appends to m_buf.
        auto self = std::static_pointer_cast<HttpConnection>(shared_from_this());
        auto reply = std::make_shared<HttpReply>();
        if (m_options.answerOnIoThread) {
            // A handler that never blocks for long (files from disk) answers
            // where the request was read: no hand-over to a worker and back.
            answer(*reply);
            this->reply(std::move(*reply));
            return;
        }
        const bool queued = Work(
            [self, reply] { self->answer(*reply); },
            [self, reply] { self->reply(std::move(*reply)); });
        if (!queued) refuse(503, "every worker busy and the queue full");
    }

    // The handler's reply to the request read, or 500 when it throws.
    void answer(HttpReply& reply)
    {
        try {
            reply = m_server->m_handler(m_req);
        } catch (const std::exception& e) {
            reply = HttpReply{};
            reply.status = 500;
            reply.body = "internal error\n";
            reply.headers.push_back({"Connection", "close"});
            // The exception's text goes to the log only; the client sees a plain "internal error".
            // The header added above makes reply() end the connection afterwards.
            m_server->m_refusals.Note(Peer(), std::string("500: the handler failed: ") + e.what());
        }
    }

    // Runs on the I/O thread. Decides keep-alive, writes the head, then sends the body in one go
    // or through nextPiece() when it is generated or delayed.
    void reply(HttpReply rep)
    {
        m_state = State::Replying;
        if (rep.stall) return;  // nothing until the server stops
        for (auto& [k, v] : rep.headers)
            if (lower(k) == "connection" && lower(v) == "close") m_keepAlive = false;
        std::string head = "HTTP/1.1 " + std::to_string(rep.status) + " " +
                           (rep.reason.empty() ? reasonFor(rep.status) : rep.reason) + "\r\n";
        bool hasType = false;
        for (auto& [k, v] : rep.headers) {
            // The handler's own Connection lines are dropped, since the single line written below
            // carries the final decision, in which a handler's "close" was already counted.
            if (lower(k) == "connection") continue;
            head += k + ": " + v + "\r\n";
            if (lower(k) == "content-type") hasType = true;
        }
        if (!hasType) head += "Content-Type: application/octet-stream\r\n";
        const bool generated = rep.generatedBytes >= 0;
        // Where several body sources are set, generated bytes win over a file and a file over the
        // text body.
        const unsigned long long bodySize = generated  ? static_cast<unsigned long long>(rep.generatedBytes)
                                            : rep.file ? static_cast<unsigned long long>(rep.file->size)
                                                       : rep.body.size();
        const bool endless = generated && rep.generatedBytes == HttpReply::kEndless;
        if (rep.announcedLength >= 0)
            head += "Content-Length: " + std::to_string(rep.announcedLength) + "\r\n";
        else if (rep.sendContentLength && !endless)
            head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
        // In these cases the client cannot rely on the length to find the reply's end, so only the
        // end of the connection can mark it.
        if (!rep.sendContentLength || rep.cutAfter >= 0 || endless || rep.announcedLength >= 0) m_keepAlive = false;
        if (m_server->m_stop) m_keepAlive = false;
        head += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        // The head and a body that fits leave in one write.
        HoldWrites(true);
        Send(std::move(head));
        unsigned long long total = bodySize;
        if (rep.cutAfter >= 0) total = std::min(total, static_cast<unsigned long long>(rep.cutAfter));
        // With a 1000-byte body and cutAfter 300, the head still announces 1000, total is 300 and
        // cut is true. With cutAfter 2000 the total stays 1000 and nothing is cut, though the
        // connection still closes.
        const bool cut = rep.cutAfter >= 0 && total < bodySize;
        if (rep.file && rep.pieceDelay.count() == 0) {
            // Streamed from disk; the reply's descriptor stays open until
            // the core has sent what it was asked to.
            const int fd = rep.file->fd;
            SendFile(std::shared_ptr<void>(rep.file), fd, 0, static_cast<long long>(total));
            finish(cut);
            HoldWrites(false);
            return;
        }
        if (!generated && !rep.file && rep.pieceDelay.count() == 0) {
            if (total < rep.body.size()) rep.body.resize(static_cast<size_t>(total));
            Send(std::move(rep.body));
            finish(cut);
            HoldWrites(false);
            return;
        }
        HoldWrites(false);
        // Piece by piece: slow replies and bodies made while sending.
        m_pieces = std::make_shared<Pieces>();
        // The reply moves into m_pieces because sending now spans several callbacks, long after
        // this call has returned.
        m_pieces->rep = std::move(rep);
        m_pieces->total = total;
        m_pieces->cut = cut;
        if (generated) {
            // A whole number of 251-byte periods, so every piece continues the pattern.
            m_pieces->filler.resize(251 * 261);
            for (size_t i = 0; i < m_pieces->filler.size(); ++i) m_pieces->filler[i] = static_cast<char>(i % 251);
        }
        nextPiece();
    }

    // Progress of a reply sent in parts. off counts the bytes already queued and never passes
    // total.
    struct Pieces {
        HttpReply rep;
        unsigned long long total = 0, off = 0;
        bool cut = false;
        std::string filler;
    };

    // Queues one piece and asks to be called again once it is out, so a large or endless body
    // never has more than one piece waiting.
    void nextPiece()
    {
        Pieces& p = *m_pieces;
        if (p.off >= p.total || m_server->m_stop) {
            // Stopping the server midway counts as a cut, because the reply is shorter than
            // intended. The value is worked out before the reset, which destroys what p refers to.
            const bool cut = p.cut || p.off < p.total;
            m_pieces.reset();
            finish(cut);
            return;
        }
        const bool generated = p.rep.generatedBytes >= 0;
        size_t piece = p.rep.pieceSize ? p.rep.pieceSize : (generated ? p.filler.size() : p.total);
        size_t n = static_cast<size_t>(std::min<unsigned long long>(piece, p.total - p.off));
        if (generated) {
            // Starts inside the filler where the pattern left off: after 1000 bytes, 1000 % 251 is
            // 247, and the next byte must be 247. The cap keeps n within the filler; otherwise
            // substr would return fewer bytes than off is advanced by.
            n = std::min(n, p.filler.size() - static_cast<size_t>(p.off % 251));
            Send(p.filler.substr(static_cast<size_t>(p.off % 251), n));
        } else if (p.rep.file) {
            std::string chunk(n, '\0');
            const ssize_t got = ::pread(p.rep.file->fd, chunk.data(), n, static_cast<off_t>(p.off));
            // A read error, or a file that has become shorter, means the announced length cannot
            // be met, so the connection is dropped. A short read is fine: n becomes what was read
            // and the rest follows in the next piece.
            if (got <= 0) {
                Abort();
                return;
            }
            chunk.resize(static_cast<size_t>(got));
            n = static_cast<size_t>(got);
            Send(std::move(chunk));
        } else {
            Send(p.rep.body.substr(static_cast<size_t>(p.off), n));
        }
        p.off += n;
        const auto delay = p.rep.pieceDelay;
        WhenSent([this, delay] {
            // The delay falls between pieces only; after the last one nextPiece() runs directly to
            // finish the reply.
            if (delay.count() && m_pieces && m_pieces->off < m_pieces->total)
                After(delay, [this] { nextPiece(); });
            else
                nextPiece();
        });
    }

    // Called when the body is queued but perhaps not yet sent, so ending or reuse has to wait for
    // the queue; a direct Abort() could lose the bytes before it.
    void finish(bool cut)
    {
        if (cut) {
            // A reply cut off on purpose: the connection just ends.
            WhenSent([this] { Abort(); });
            return;
        }
        if (!m_keepAlive) {
            Close();
            return;
        }
        // The wait for the next request starts when this reply is out.
        WhenSent([this] { waitForRequest(Clock::now()); });
    }

    // Answers without the handler and ends the connection. Callers must return right after it, as
    // the state has changed. Clearing the idle mark keeps the connection from being picked to make
    // room while its answer is going out.
    void refuse(int status, const std::string& why)
    {
        // Logged before the answer goes out, so that whoever reads the answer
        // finds the line already there.
        m_server->m_refusals.Note(Peer(), std::to_string(status) + ": " + why);
        m_state = State::Done;
        SetIdle(false);
        const std::string body = why + "\n";
        Send("HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) +
             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body);
        Close();
    }

    HttpServer* m_server;
    const HttpServerOptions& m_options;
    State m_state = State::Head;
    // Bytes received and not yet consumed; the front is the start of the current head or body.
    std::string m_buf;
    // m_searched is how much of m_buf is known to hold no head end, m_skipped the blank-line bytes
    // passed over, m_want the body length from the head.
    size_t m_searched = 0, m_skipped = 0, m_want = 0;
    Clock::time_point m_requestStart{}, m_idleFrom{};
    HttpRequest m_req;
    bool m_keepAlive = true;
    // Set only while a reply goes out piece by piece.
    std::shared_ptr<Pieces> m_pieces;
};

namespace {

std::string sslError()
{
    // Takes the oldest entry off OpenSSL's error queue for this thread, so a second call gives the
    // next one. Callers fetch the text before freeing the context.
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return buf;
}

}  // namespace

HttpServer::HttpServer(Handler handler, const HttpServerOptions& options)
    : m_handler(std::move(handler)), m_options(options), m_refusals(options.log)
{
    if (!m_options.certificateFile.empty() || !m_options.privateKeyFile.empty()) {
        if (m_options.certificateFile.empty() || m_options.privateKeyFile.empty())
            throw std::runtime_error("TLS: both a certificate and its private key are needed");
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) throw std::runtime_error("TLS: no context: " + sslError());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(ctx, m_options.certificateFile.c_str()) != 1) {
            const std::string e = sslError();
            SSL_CTX_free(ctx);
            throw std::runtime_error("TLS: the certificate " + m_options.certificateFile + " cannot be loaded: " + e);
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, m_options.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            const std::string e = sslError();
            SSL_CTX_free(ctx);
            throw std::runtime_error("TLS: the private key " + m_options.privateKeyFile +
                                     " cannot be loaded or does not match the certificate: " + e);
        }
        // Stored only once fully loaded; the failures above free the context themselves.
        m_tls = ctx;
    }
    EventServerOptions e;
    e.bindAddress = m_options.bindAddress;
    e.port = m_options.port;
    e.maxConnections = m_options.maxOpenConnections;
    e.maxPerPeer = m_options.maxPerPeer;
    e.ioThreads = m_options.ioThreads;
    // The names differ between the two option sets: maxConnections here bounds the worker threads
    // and acceptQueue the jobs waiting for them, while open sockets are bounded by
    // maxOpenConnections.
    e.workers = m_options.maxConnections;
    e.maxQueuedWork = m_options.acceptQueue;
    e.sendTimeout = m_options.sendTimeout;
    e.tlsContext = m_tls;
    e.handshakeTimeout = m_options.handshakeTimeout;
    EventServer::Factory f;
    f.make = [this] { return std::make_shared<HttpConnection>(this); };
    f.refuse = [this](const std::string& peer) {
        m_refusals.Note(peer, "503: every connection busy");
        // Content-Length is written by hand: "server busy" and its line feed are 12 bytes, so a
        // change of text needs a change of number.
        return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                           "Connection: close\r\nRetry-After: 1\r\n\r\nserver busy\n");
    };
    try {
        // The service starts inside its constructor, so connections may use this object before the
        // next statement runs; what they read must be set by now.
        m_service = std::make_unique<EventServer>(std::move(f), e);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the context has to be freed here.
        if (m_tls) SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
        m_tls = nullptr;
        throw;
    }
    m_port = m_service->Port();
}

HttpServer::~HttpServer()
{
    // Order matters: the service's threads and connections must be gone before the TLS context
    // they use is freed.
    Stop();
    m_service.reset();
    if (m_tls) SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

std::string HttpServer::BaseUrl() const
{
    // Uses the port actually bound, so it is also right when port 0 let the system choose.
    return std::string(m_tls ? "https://" : "http://") + m_options.bindAddress + ":" + std::to_string(m_port);
}

void HttpServer::Stop()
{
    // Set first, so that replies under way announce close and nextPiece() stops while the service
    // is shutting down.
    m_stop = true;
    if (m_service) m_service->Stop();
}

size_t HttpServer::Workers() const { return m_service ? m_service->Workers() : 0; }

size_t HttpServer::OpenConnections() const { return m_service ? m_service->OpenConnections() : 0; }

std::vector<HttpRequest> HttpServer::Requests() const
{
    // Returns a copy made under the lock, which the caller can read while requests keep arriving.
    std::lock_guard lock(m_mu);
    return m_requests;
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
            // Needs two hex digits after '%'. In "/a%20b" the digits "20" give 32, a blank, and i
            // skips to the last digit. An incomplete or non-hex escape is kept as it stands.
            if (c == '%' && i + 2 < req.path.size() && std::isxdigit(static_cast<unsigned char>(req.path[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(req.path[i + 2]))) {
                c = static_cast<char>(std::stoi(req.path.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            rel += c == '\\' ? '/' : c;
        }
        // Tested after decoding, so "%2e%2e" is caught as well; a name such as "a..b" is refused
        // too. A NUL would end the path early in c_str().
        if (rel.find("..") != std::string::npos || rel.find('\0') != std::string::npos) {
            rep.status = 403;
            return rep;
        }
        // Streamed from disk: a folder of big files costs no memory per client.
        const int fd = ::open((folder + rel).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // fstat asks about the opened descriptor and not the path, so type and size belong to the
        // very file that is sent. Folders and other non-regular files get 404.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            rep.status = 404;
            rep.body = "not found";
            return rep;
        }
        // From here FileBody owns fd. The size is the one at opening, so bytes appended later are
        // not sent.
        rep.file = std::make_shared<FileBody>(fd, static_cast<long long>(st.st_size));
        return rep;
    };
}

}  // namespace vortana::http
