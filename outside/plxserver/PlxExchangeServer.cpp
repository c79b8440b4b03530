/*
 * Answers theme-list, theme-extent and picture requests from one configuration database, over HTTP
 * queries and over archive messages on a socket. Start opens the database before either transport,
 * because handlers on both use m_index, and Stop takes them down in the opposite order. HTTP
 * requests enter through Answer and socket messages through SocketConnection and handleMessage;
 * both end in themeListBody, themeExtent and buildImage. Those three take the m_build turn around
 * their calls to the PLXsvr2 library. A socket session remembers its user, password and active
 * theme between messages, while an HTTP query carries all its fields itself.
 */
#include "PlxExchangeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "ClientTexts.h"
#include "Collections.h"
#include "Encoding.h"
#include "HttpServerCore.h"
#include "EventCore.h"
#include "ImageBuilder.h"
#include "PLXsvr2.h"
#include "Qzimage.h"
#include "QzWebMsg.h"
#include "ReplyParsers.h"
#include "ThemeDisplay.h"

namespace plxserver {

using vortana::http::HttpReply;
using vortana::http::HttpRequest;

namespace {

// Percent escapes decoded; the peer writes its fields in Windows-1252.
std::string decodeField(const std::string& s)
{
    // Escapes are turned into raw bytes first and the whole string is converted afterwards, since
    // one escape stands for one Windows-1252 byte: "%E9" becomes byte E9 and then the two UTF-8
    // bytes of é. An escape that is cut short or not hexadecimal stays as written.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // Both digits were tested above, so stoi cannot throw here.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return WindowsTextToUtf8(out);
}

std::vector<std::string> split(const std::string& s, char c)
{
    // There is one part more than there are separators, empty ones included: "a,,b" gives "a", ""
    // and "b", and an empty string gives one empty part. Callers rely on this when they read part
    // 0 without a size check.
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        const size_t e = s.find(c, pos);
        parts.push_back(s.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    return parts;
}

std::string number(double v)
{
    // to_chars ignores the locale, so the decimal sign stays a point, and it writes the shortest
    // text that reads back as the same double. It adds no terminating zero, so the string is
    // bounded by r.ptr.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string errorTextFor(long code)
{
    // Codes -1 to -5 map to entries 0 to 4, so -3 picks kText26117. Anything outside that range
    // gets the same text as -2.
    static const char* const kTexts[] = {plxcli::kText26115, plxcli::kText26116, plxcli::kText26117,
                                         plxcli::kText26118, plxcli::kText26119};
    return code >= -5 && code <= -1 ? kTexts[-code - 1] : plxcli::kText26116;
}

// The guest's id: an unknown user or a failed login is served as the guest.
constexpr long kGuestUserId = 1;

}  // namespace

struct ExchangeServer::Image {
    long code = 0;  // the build's result, negative on failure
    std::vector<uint8_t> bytes;
    long transportType = 3;
    long width = 0, height = 0, userId = 0, themeId = 0, layer = 0;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0, cell = 0;
};

void ExchangeServer::FairLock::lock()
{
    // Each caller draws a number and waits until it is served: the first draws 0, which equals the
    // initial m_serving, and passes at once. A plain mutex would not promise arrival order.
    std::unique_lock lock(m_mu);
    const unsigned long long ticket = m_next++;
    m_cv.wait(lock, [&] { return m_serving == ticket; });
}

void ExchangeServer::FairLock::unlock()
{
    {
        std::lock_guard lock(m_mu);
        ++m_serving;
    }
    // Every waiter has to be woken, because only the one holding the next number can go on;
    // notify_one might wake another, which would go back to sleep and leave the turn unused.
    m_cv.notify_all();
}

ExchangeServer::ExchangeServer(const ServerOptions& options)
    : m_options(options), m_refusals(std::make_unique<vortana::http::RefusalLog>(options.log))
{
}

ExchangeServer::~ExchangeServer() { Stop(); }

// Refusals noted in this code, which include those of the socket side, are added to the ones the
// HTTP server counts itself.
long ExchangeServer::Refusals() const { return m_refusals->Count() + (m_http ? m_http->Refusals() : 0); }

size_t ExchangeServer::SocketWorkers() const { return m_socket ? m_socket->Workers() : 0; }

bool ExchangeServer::Start()
{
    // A failure part way leaves what was already opened in place; Stop or the destructor releases
    // it.
    long userId = 0, groupId = 0;
    char unused[1] = {0};
    // The database is opened as the guest: every request identifies its own user.
    m_index = PLXsvr2_Init(m_options.database.c_str(), unused, 0, 0, "", "", &userId, &groupId);
    if (m_index < 0) {
        m_error = "configuration database not opened: " + m_options.database;
        return false;
    }
    // A negative port leaves the transport out, and its reported port then stays -1.
    if (m_options.httpPort >= 0) {
        vortana::http::HttpServerOptions o;
        o.bindAddress = m_options.bindAddress;
        o.port = m_options.httpPort;
        o.maxConnections = m_options.maxConnections;
        o.acceptQueue = m_options.acceptQueue;
        o.idleTimeout = m_options.httpIdleTimeout;
        o.requestTimeout = m_options.requestTimeout;
        o.sendTimeout = m_options.sendTimeout;
        // Queries are GET requests: no body is taken.
        o.maxBodyBytes = 0;
        o.log = m_options.log;
        try {
            m_http = std::make_unique<vortana::http::HttpServer>([this](const HttpRequest& r) { return Answer(r); },
                                                                 o);
            // The queries carry passwords: the server keeps no record of them.
            m_http->KeepRequests(false);
        } catch (const std::exception& e) {
            m_error = e.what();
            return false;
        }
        // Read back from the server, because a configured port of 0 means that a free one was
        // chosen.
        m_httpPort = m_http->Port();
    }
    if (m_options.socketPort >= 0) {
        vortana::http::EventServerOptions o;
        o.bindAddress = m_options.bindAddress;
        o.port = m_options.socketPort;
        // maxConnections sets the number of workers here, not a limit on open sockets, and
        // acceptQueue bounds the messages waiting for a worker.
        o.workers = m_options.maxConnections;
        o.maxQueuedWork = m_options.acceptQueue;
        o.sendTimeout = m_options.sendTimeout;
        vortana::http::EventServer::Factory f;
        f.make = [this] { return newSocketConnection(); };
        f.refuse = [this](const std::string& peer) {
            m_refusals->Note(peer, "socket connection turned away: too many open and none idle");
            return std::string();
        };
        try {
            m_socket = std::make_unique<vortana::http::EventServer>(std::move(f), o);
        } catch (const std::exception&) {
            m_error = "socket port not bound on " + m_options.bindAddress;
            return false;
        }
        m_socketPort = m_socket->Port();
    }
    return true;
}

void ExchangeServer::Stop()
{
    // Only the first call does the work, so the destructor may follow an explicit Stop.
    if (m_stop.exchange(true)) return;
    // Both servers go before the database is closed, since their handlers call the library with
    // m_index.
    m_http.reset();
    m_socket.reset();
    if (m_index >= 0) {
        std::lock_guard lock(m_build);
        PLXsvr2_Close(m_index);
        m_index = -1;
    }
}

// --- the server library's answers ---------------------------------------------------------

std::string ExchangeServer::themeListBody(const std::string& user, const std::string& password,
                                          std::vector<std::string>* records)
{
    // PLXsvr2_GetThemeSized is given a position but no user, so it depends on the preceding count
    // call. One turn therefore covers the count and all the reads; otherwise another caller's list
    // could come in between.
    std::lock_guard lock(m_build);
    char name[256];
    plxcli::CopyText(name, sizeof name, user);
    const long n = PLXsvr2_GetNumThemesSized(m_index, name, sizeof name, password.c_str());
    std::string body;
    std::vector<char> buffer(4096);
    for (long i = 0; i < n; ++i) {
        long length = PLXsvr2_GetThemeSized(i, buffer.data(), static_cast<long>(buffer.size()));
        // A negative length ends the list early; the records gathered so far are still returned.
        if (length < 0) break;
        // A length equal to the buffer size leaves no room for the terminating zero, so 4096
        // already counts as too long for 4096 bytes: the buffer grows to 4097 and the record is
        // read again. The larger buffer serves the later records too.
        if (static_cast<size_t>(length) >= buffer.size()) {
            buffer.resize(static_cast<size_t>(length) + 1);
            PLXsvr2_GetThemeSized(i, buffer.data(), static_cast<long>(buffer.size()));
        }
        std::string record(buffer.data());
        // The caller's records keep the library's text as it came, with any trailing newline and
        // without conversion; only the body is normalised to one newline per record and turned
        // into Windows-1252.
        if (records) records->push_back(record);
        if (!record.empty() && record.back() == '\n') record.pop_back();
        body += Utf8ToCp1252(record) + "\n";
    }
    return body;
}

long long ExchangeServer::pictureBound(long userId) const
{
    // With the defaults a guest may ask for 4194304 pixels, exactly 2048 x 2048, and an identified
    // user for 16777216. The overall maximum caps both, so raising a kind's bound above it has no
    // effect.
    const long long kind = userId == kGuestUserId ? m_options.maxGuestPicturePixels : m_options.maxUserPicturePixels;
    return std::min(kind, m_options.maxPicturePixels);
}

bool ExchangeServer::buildImage(const std::string& theme, const std::string& user, const std::string& password,
                                long width, long height, double xmin, double ymin, double xmax, double ymax,
                                double pixelSize, Image& out, const std::string& peer, bool* refusalLogged)
{
    // The size is judged before anything is built or taken: first against
    // the largest bound of any user, without waiting for a turn, then
    // against the bound of the user's kind once the user is known.
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // Returns true when the size is over the bound, having set code -3, for which errorTextFor has
    // the text. Sizes of zero or less pass through and are left to the library. The product is
    // taken in double, so huge sides cannot overflow an integer. With a refusalLogged flag only
    // the first refusal is logged; with null, each one is.
    auto tooLarge = [&](long long bound) {
        if (width <= 0 || height <= 0 || pixels <= static_cast<double>(bound)) return false;
        out.code = -3;
        if (refusalLogged && *refusalLogged) return true;
        if (refusalLogged) *refusalLogged = true;
        m_refusals->Note(peer, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels refused: over the bound of " + std::to_string(bound));
        return true;
    };
    // With the defaults this bound is 16777216: 5000 x 4000 is refused here for anyone, while 3000
    // x 2000 goes on and is refused below only if the user turns out to be the guest.
    if (tooLarge(std::min(std::max(m_options.maxUserPicturePixels, m_options.maxGuestPicturePixels),
                          m_options.maxPicturePixels)))
        return false;
    long h = -1;
    long userId = 0, themeId = 0, layer = 0, transport = 3, subtype = 0;
    double outXmax = xmax, outYmax = ymax, cell = 0;
    {
        // Identifying the user, setting the pixel dimension and creating the picture share one
        // turn. The dimension is set in the library by a separate call, so another request for the
        // same theme could otherwise change it before the picture is made.
        std::lock_guard lock(m_build);
        long group = 0;
        userId = PLXsvr2_IdentifyUser(m_index, user.c_str(), password.c_str(), &group);
        if (tooLarge(pictureBound(userId))) return false;
        PLXsvr2_SetThemeDisplayPixelDimension(m_index, theme.c_str(), pixelSize);
        CArray<int> blobs;
        blobs.SetSize(20);
        for (int i = 0; i < 20; ++i) blobs[i] = 0;
        // The upper corner is passed by address and may come back changed, whereas xmin and ymin
        // go in by value. The reply therefore reports the lower corner as asked and the upper one
        // as the library left it.
        h = PLXsvr2_CreateImage(m_index, theme.c_str(), userId, group, width, height, xmin, ymin, &outXmax, &outYmax,
                                &cell, &themeId, &layer, &blobs, nullptr, &transport, &subtype, nullptr, nullptr);
    }
    // The picture is this caller's own from here: it is encoded while the
    // next caller builds.
    out.code = h;
    // A negative handle is the error code itself and is already in out.code; there is no picture
    // to delete on this path.
    if (h < 0) return false;
    out.width = Qzimage_GetWidth(static_cast<int>(h));
    out.height = Qzimage_GetHeight(static_cast<int>(h));
    out.userId = userId;
    out.themeId = themeId;
    out.layer = layer;
    out.xmin = xmin, out.ymin = ymin, out.xmax = outXmax, out.ymax = outYmax, out.cell = cell;
    // The capacity is an upper limit for the encoded stream. The buffer is made that large first
    // and cut to the real size once encoding has succeeded.
    const int capacity = Qzimage_StreamMaxSize(static_cast<int>(h));
    out.bytes.resize(capacity > 0 ? static_cast<size_t>(capacity) : 0);
    int size = 0;
    // A transport type the image library cannot write goes as PNG.
    const int quality = subtype > 0 && subtype <= 100 ? static_cast<int>(subtype) : 75;
    // The tests run left to right, so the encoder is not called with a type outside 0 to 8 or with
    // an empty buffer.
    bool ok = transport >= 0 && transport <= 8 && !out.bytes.empty() &&
              Qzimage_Image2Stream(static_cast<int>(h), out.bytes.data(), &size, static_cast<int>(transport),
                                   quality) &&
              size > 0;
    // This second try also covers a type within range whose encoding failed. transport is set to 3
    // so that the reply names the format really sent.
    if (!ok) {
        transport = 3;
        ok = !out.bytes.empty() &&
             Qzimage_Image2Stream(static_cast<int>(h), out.bytes.data(), &size, 3, quality) && size > 0;
    }
    // Deleted before the result is judged, so the failing return below releases the picture as
    // well.
    Qzimage_Delete(static_cast<int>(h));
    if (!ok) {
        // out.code still holds the valid handle here, so it is replaced by an error code that
        // errorTextFor can translate.
        out.code = -1;
        return false;
    }
    out.bytes.resize(static_cast<size_t>(size));
    out.transportType = transport;
    return true;
}

bool ExchangeServer::themeExtent(const std::string& theme, double e[4])
{
    std::lock_guard lock(m_build);
    // The library's zero means failure; callers then ignore the four values.
    return PLXsvr2_GetThemeExtent(m_index, theme.c_str(), &e[0], &e[1], &e[2], &e[3]) != 0;
}

// --- HTTP ---------------------------------------------------------------------------------

HttpReply ExchangeServer::Answer(const HttpRequest& request)
{
    ++m_httpRequests;
    HttpReply reply;
    // Set before any check, so error replies carry it too.
    reply.headers.push_back({"Content-Type", "application/octet-stream"});
    if (request.method != "GET") {
        reply.status = 405;
        return reply;
    }
    if (request.path == "/ThemeList") {
        std::string user, password;
        // Fields come as name=value in any order. A repeated name takes its last value, and a part
        // without "=" counts as a name with an empty value.
        for (const std::string& pair : split(request.query, '&')) {
            const size_t eq = pair.find('=');
            const std::string key = pair.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : decodeField(pair.substr(eq + 1));
            if (key == "user") user = value;
            if (key == "passwd") password = value;
        }
        reply.body = themeListBody(user, password, nullptr);
        return reply;
    }
    if (request.path != "/ppp.htm") {
        reply.status = 404;
        return reply;
    }
    // Fields here are known by position, the first being the request kind. Splitting comes before
    // decoding so that a comma sent as %2C stays inside its field, for instance in a password.
    std::vector<std::string> f = split(request.query, ',');
    for (std::string& s : f) s = decodeField(s);
    double d[5] = {0, 0, 0, 0, 0};
    long w = 0, h = 0;
    if (f[0] == "0" && f.size() == 3) {
        reply.body = themeListBody(f[1], f[2], nullptr);
        return reply;
    }
    // "3,theme" is answered with a line "1" and four lines of numbers, or with a single line "0"
    // when the extent cannot be had.
    if (f[0] == "3" && f.size() == 2) {
        double e[4] = {0, 0, 0, 0};
        if (themeExtent(f[1], e))
            reply.body = "1\n" + number(e[0]) + "\n" + number(e[1]) + "\n" + number(e[2]) + "\n" + number(e[3]) + "\n";
        else
            reply.body = "0\n";
        return reply;
    }
    // The field order is 1, theme, width, height, xmin, ymin, xmax, ymax, user, password, pixel
    // size. The pixel size comes after the credentials, which is why field 10 fills d[4]. A wrong
    // count or an unreadable number falls through to the 400 reply.
    if (f[0] == "1" && f.size() == 11 && plxcli::ScanLong(f[2], &w) && plxcli::ScanLong(f[3], &h) &&
        plxcli::ScanNumbers(f[4], &d[0], 1) == 1 && plxcli::ScanNumbers(f[5], &d[1], 1) == 1 &&
        plxcli::ScanNumbers(f[6], &d[2], 1) == 1 && plxcli::ScanNumbers(f[7], &d[3], 1) == 1 &&
        plxcli::ScanNumbers(f[10], &d[4], 1) == 1) {
        Image image;
        if (!buildImage(f[1], f[8], f[9], w, h, d[0], d[1], d[2], d[3], d[4], image, request.peer, nullptr)) {
            // A failed picture is told by transport type 999 and the PLXerror header, not by the
            // HTTP status, which is left untouched. Width and height are those asked for.
            reply.headers.push_back({"PLXtransport-type", "999"});
            reply.headers.push_back({"PLXerror", Utf8ToCp1252(errorTextFor(image.code))});
            reply.headers.push_back({"PLXwidth", std::to_string(w)});
            reply.headers.push_back({"PLXheight", std::to_string(h)});
            reply.body = "PLXerror";
            return reply;
        }
        // From here the values are those of the picture as built, which may differ from the
        // request.
        reply.headers.push_back({"PLXtransport-type", std::to_string(image.transportType)});
        reply.headers.push_back({"PLXidtheme", std::to_string(image.themeId)});
        reply.headers.push_back({"PLXiduser", std::to_string(image.userId)});
        reply.headers.push_back({"PLXidlayer", std::to_string(image.layer)});
        reply.headers.push_back({"PLXwidth", std::to_string(image.width)});
        reply.headers.push_back({"PLXheight", std::to_string(image.height)});
        reply.headers.push_back({"PLXxmin", number(image.xmin)});
        reply.headers.push_back({"PLXymin", number(image.ymin)});
        reply.headers.push_back({"PLXxmax", number(image.xmax)});
        reply.headers.push_back({"PLXymax", number(image.ymax)});
        reply.headers.push_back({"PLXcellsize", number(image.cell)});
        reply.body.assign(image.bytes.begin(), image.bytes.end());
        return reply;
    }
    reply.status = 400;
    reply.body = "bad request";
    return reply;
}

// --- socket -------------------------------------------------------------------------------

struct ExchangeServer::Session {
    // The login fills user and password, and QZWEB_SETACTIVETHEME fills activeTheme; later extent
    // and picture messages name none of these and read them from here.
    std::string peer, user, password, activeTheme;
    bool loggedIn = false;
    bool refusedPicture = false;  // an oversized picture was logged already
};

// Answers one message with the bytes to send in *out; false when the
// connection is to be closed after them.
bool ExchangeServer::handleMessage(Session& session, const CQzWebMsg& m, std::string* out)
{
    // Appends the reply to the output and returns whether the connection stays open. In CutReplies
    // mode a 101-byte reply sends 50 bytes and closes; the theme list is spared, so that the login
    // itself still completes.
    auto send = [&](const CQzWebMsg& reply) {
        std::vector<uint8_t> bytes = reply.Bytes();
        if (m_options.socketMode == ServerOptions::SocketMode::CutReplies && session.loggedIn &&
            reply.m_code != QZWEB_THEMELIST) {
            out->append(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
            return false;
        }
        out->append(bytes.begin(), bytes.end());
        return true;
    };
    ++m_socketMessages;
    // A message text has the form "user: text". Without a colon the whole text is taken as the
    // user.
    const std::string user = m.m_text.substr(0, m.m_text.find(':'));
    CQzWebMsg reply;
    reply.m_code = m.m_code;
    // Skips the user, the colon and the blank after it: "anna: Hello" is echoed as "PLXserver:
    // Hello". The min keeps substr from throwing on a text that ends sooner.
    reply.m_text = "PLXserver: " + m.m_text.substr(std::min(m.m_text.size(), user.size() + 2));
    if (m.m_endFlag) {
        reply.m_endFlag = 1;
        reply.m_text = "PLXserver" + std::string(plxcli::kText26127);
        send(reply);
        return false;
    }
    // The opening message gets no reply; the connection simply stays open.
    if (m.m_code == QZWEB_OPEN) return true;
    if (m.m_code == QZWEB_LOGIN) {
        // The password travels in the login's strings; it is kept
        // for the session only and never shown or logged.
        session.user = user;
        session.password = m.m_strings.empty() ? std::string() : m.m_strings[0];
        // Set without judging the password, since an unknown user is served as the guest. From
        // here the idle time-out replaces the login time-out.
        session.loggedIn = true;
        CQzWebMsg list;
        list.m_code = QZWEB_THEMELIST;
        list.m_flag = 1;
        list.m_text = "PLXserver: ThemeList";
        // Only the records are wanted here; the returned body is for HTTP and is dropped.
        themeListBody(session.user, session.password, &list.m_strings);
        return send(list);
    }
    // Standing below the end, open and login branches, this leaves those working in Silent mode
    // and drops every other request.
    if (m_options.socketMode == ServerOptions::SocketMode::Silent) return true;
    if (m.m_code == QZWEB_SETACTIVETHEME) {
        // A message without strings keeps the theme chosen before. Either way the plain echo
        // prepared above is the reply.
        if (!m.m_strings.empty()) session.activeTheme = m.m_strings[0];
    } else if (m.m_code == QZWEB_GETTHEMEEXTENT) {
        double e[4] = {0, 0, 0, 0};
        const bool ok = themeExtent(session.activeTheme, e);
        reply.m_text2 = ok ? "1" : "0";
        for (int i = 0; ok && i < 4; ++i) reply.m_d[i] = e[i];
    } else if (m.m_code == QZWEB_GETIMAGERECT) {
        Image image;
        // Sizes travel unsigned; one past the signed range is no picture.
        const long width = m.m_int1 > 0x7FFFFFFFu ? -1 : static_cast<long>(m.m_int1);
        const long height = m.m_int2 > 0x7FFFFFFFu ? -1 : static_cast<long>(m.m_int2);
        // One log line per session for its oversized pictures.
        if (!buildImage(session.activeTheme, session.user, session.password, width, height, m.m_d[0], m.m_d[1],
                        m.m_d[2], m.m_d[3], m.m_d[4], image, session.peer, &session.refusedPicture)) {
            // The same 999 mark that HTTP puts in its transport-type header.
            reply.m_flag = 999;
            reply.m_text2 = errorTextFor(image.code);
        } else {
            reply.m_flag = static_cast<uint32_t>(image.transportType);
            reply.m_int1 = static_cast<uint32_t>(image.width);
            reply.m_int2 = static_cast<uint32_t>(image.height);
            reply.m_d[0] = image.xmin, reply.m_d[1] = image.ymin;
            reply.m_d[2] = image.xmax, reply.m_d[3] = image.ymax, reply.m_d[4] = image.cell;
            reply.m_data = std::move(image.bytes);
            // The client gets the ids by position: user, theme, layer.
            reply.m_strings = {std::to_string(image.userId), std::to_string(image.themeId),
                               std::to_string(image.layer)};
        }
    } else {
        reply.m_flag = 999;
        reply.m_text2 = "Richiesta sconosciuta";
    }
    return send(reply);
}

// One socket session, its events on the I/O thread of the core: bytes are
// fed to the message reader as they come; a complete message is answered on
// a worker (the reading waits meanwhile), its reply queued for writing.
class ExchangeServer::SocketConnection : public vortana::http::Connection {
public:
    explicit SocketConnection(ExchangeServer* server)
        : m_server(server), m_reader(server->m_options.maxMessageBytes, server->m_options.maxMessageStrings)
    {
    }
    ~SocketConnection() override { std::fill(m_session.password.begin(), m_session.password.end(), '\0'); }

protected:
    void OnStart() override
    {
        m_session.peer = Peer();
        m_lastMessage = vortana::http::Clock::now();
        SetIdle(true);
        armDeadline();
    }

    void OnBytes(const char* data, size_t size) override
    {
        // Bytes that arrive while a worker is answering only pile up here; the completion step in
        // answer feeds them to the reader later.
        m_pending.append(data, size);
        if (!m_working) feed();
    }

    void OnDeadline() override
    {
        // A logged-in session that was merely idle between messages is closed without a log line.
        if (!m_session.loggedIn)
            m_server->m_refusals->Note(Peer(), "socket connection closed: no login in time");
        else if (m_reader.InMessage())
            m_server->m_refusals->Note(Peer(), "socket connection closed: a message not complete in time");
        Abort();
    }

private:
    void armDeadline()
    {
        const auto& o = m_server->m_options;
        // Before the login the time runs from the accept, so other messages do not extend it;
        // afterwards it runs from the last complete message.
        auto deadline = m_session.loggedIn ? m_lastMessage + o.socketIdleTimeout : Accepted() + o.loginTimeout;
        // The earlier limit wins. With the defaults, a message begun 10 seconds after the previous
        // one must be complete at 40 seconds, not at 600.
        if (m_reader.InMessage()) deadline = std::min(deadline, m_messageStart + o.messageTimeout);
        SetDeadline(deadline);
    }

    void feed()
    {
        size_t off = 0;
        while (off < m_pending.size()) {
            // Taken only between messages, so a message trickling in piece by piece keeps its
            // first start time and cannot push its deadline back.
            if (!m_reader.InMessage()) m_messageStart = vortana::http::Clock::now();
            auto msg = std::make_shared<CQzWebMsg>();
            size_t used = 0;
            const auto r = m_reader.Feed(reinterpret_cast<const uint8_t*>(m_pending.data()) + off,
                                         m_pending.size() - off, &used, *msg);
            off += used;
            if (r == CQzWebMsg::ReadResult::NeedMore) break;
            if (r == CQzWebMsg::ReadResult::Invalid) {
                m_server->m_refusals->Note(Peer(), std::string("socket message refused: ") + m_reader.Failure());
                Abort();
                return;
            }
            m_lastMessage = vortana::http::Clock::now();
            // Only the consumed bytes go; the start of a following message stays in m_pending.
            // Returning after one message keeps the replies in the order of the requests.
            m_pending.erase(0, off);
            answer(std::move(msg));
            return;
        }
        m_pending.erase(0, off);
        // Reached only when no complete message is left: the connection counts as idle unless the
        // reader holds part of one.
        SetIdle(!m_reader.InMessage());
        armDeadline();
    }

    void answer(std::shared_ptr<CQzWebMsg> msg)
    {
        m_working = true;
        SetIdle(false);
        // No deadline runs while a worker is busy, so a slow picture does not cost the client its
        // connection; feed arms it again.
        SetDeadline(vortana::http::Clock::time_point::max());
        PauseReading(true);
        // Both lambdas hold self, so the connection outlives the work even if it is dropped
        // meanwhile. The reply and the open flag are shared because the first lambda writes them
        // and the second reads them.
        auto self = std::static_pointer_cast<SocketConnection>(shared_from_this());
        auto out = std::make_shared<std::string>();
        auto open = std::make_shared<bool>(true);
        const bool queued = Work(
            [self, msg, out, open] { *open = self->m_server->handleMessage(self->m_session, *msg, out.get()); },
            [self, out, open] {
                // Cleared before feed runs, because feed may find another complete message and set
                // it again through answer.
                self->m_working = false;
                self->Send(std::move(*out));
                if (!*open) {
                    self->Close();
                    return;
                }
                self->PauseReading(false);
                // Bytes already in m_pending would cause no new event, so they are taken up here.
                // With nothing pending, the call still restores the idle mark and the deadline.
                self->feed();
            });
        // With the work not accepted, no completion would resume reading, so the connection is
        // ended here.
        if (!queued) {
            m_server->m_refusals->Note(Peer(), "socket message refused: every worker busy and the queue full");
            Abort();
        }
    }

    // Not owned: the server object has to outlive its connections.
    ExchangeServer* m_server;
    CQzWebMsgReader m_reader;
    Session m_session;
    std::string m_pending;
    // True from handing a message to a worker until its completion step. It allows one message at
    // a time, so m_session is not used by two workers at once.
    bool m_working = false;
    vortana::http::Clock::time_point m_lastMessage{}, m_messageStart{};
};

std::shared_ptr<vortana::http::Connection> ExchangeServer::newSocketConnection()
{
    return std::make_shared<SocketConnection>(this);
}

}  // namespace plxserver
