/*
 * Turns a base address into a shared address record and fetches files relative to it, over HTTP or
 * from disk. Connect parses the address, fills a new record and swaps it in under a mutex; readers
 * take a snapshot, so a reconnection does not alter a record in use. DownloadEx joins the snapshot
 * with a relative path, and DownloadUrl asks the back-off table, transfers through the thread's
 * downloader or FetchUrl with at most one retry, and notes the result. Failed addresses wait for
 * growing delays, while absent ones are refused until their entry goes.
 */
#include "Server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Clock.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "StreamingHttp.h"
#include "WebGrab.h"

namespace {

constexpr size_t kFilePiece = 16385;
constexpr size_t kHttpPiece = 16384;

// The cast to unsigned char matters: tolower is undefined for the negative values that a plain
// char may hold.
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsDrivePath(const std::string& s)
{
    return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// host[:port] of an authority (user information dropped); FALSE when the
// host is empty or the port is not a number from 1 to 65535.
bool SplitAuthority(std::string authority, uint16_t defaultPort, std::string* host, uint16_t* port)
{
    // The last "@" ends the user information, so "a@b@host:80" is reduced to "host:80".
    const auto at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        // Colons inside brackets belong to the address: "[::1]:8080" gives host "::1" and port
        // 8080. After the bracket only a colon with the port may follow.
        const auto close = authority.find(']');
        if (close == std::string::npos) return false;
        *host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        *host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (host->empty()) return false;
    // A bare colon, as in "host:", leaves the port text empty and so also gets the default port.
    if (portText.empty()) {
        *port = defaultPort;
        return true;
    }
    // Five digits reach 99999 at most, so the sum below cannot overflow before the range check.
    if (portText.size() > 5) return false;
    unsigned value = 0;
    for (char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// Sorts an address into a known scheme with "://", a local path, or a failure. Null or empty
// arguments return before parts is touched; after that it is reset, so a failure leaves nothing of
// an earlier address in it.
BOOL ParseServerUrl(const char* address, ServerUrlParts* parts)
{
    if (!address || !*address || !parts) return FALSE;
    *parts = ServerUrlParts();
    const std::string text = address;
    const auto sep = text.find("://");
    std::string scheme;
    if (sep != std::string::npos && sep >= 2) {
        scheme = Lower(text.substr(0, sep));
        for (char c : scheme)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return FALSE;
    } else if (!IsDrivePath(text)) {
        // "name:rest" without a separator before the colon is a scheme we
        // do not know; anything else is a local path.
        const auto colon = text.find(':');
        const auto slash = text.find_first_of("/\\");
        // "name:rest" fails here, while "dir/a:b" stays a path because its slash comes before the
        // colon.
        if (colon != std::string::npos && colon >= 2 && (slash == std::string::npos || colon < slash)) return FALSE;
    }

    if (scheme.empty()) {
        parts->service = SERVER_SERVICE_FILE;
        parts->object = address;
        return TRUE;
    }
    std::string rest = text.substr(sep + 3);
    if (scheme == "file") {
        // Nine characters are dropped, not ten, to keep the slash: "localhost/dir" becomes "/dir".
        if (Lower(rest.substr(0, 10)) == "localhost/") rest = rest.substr(9);
        // The slash before a drive letter is only URL syntax: "/C:/data" becomes "C:/data".
        if (rest.size() >= 3 && rest[0] == '/' && IsDrivePath(rest.substr(1))) rest = rest.substr(1);
        if (rest.empty()) return FALSE;
        parts->service = SERVER_SERVICE_FILE;
        parts->object = rest.c_str();
        return TRUE;
    }
    uint16_t defaultPort = 0;
    if (scheme == "http") {
        parts->service = SERVER_SERVICE_HTTP;
        defaultPort = 80;
    } else if (scheme == "https") {
        parts->service = SERVER_SERVICE_HTTPS;
        defaultPort = 443;
    } else if (scheme == "ftp") {
        parts->service = SERVER_SERVICE_FTP;
        defaultPort = 21;
    } else {
        parts->service = SERVER_SERVICE_NONE;
        return FALSE;
    }
    const auto slash = rest.find('/');
    std::string host;
    uint16_t port = 0;
    if (!SplitAuthority(rest.substr(0, slash), defaultPort, &host, &port)) {
        parts->service = SERVER_SERVICE_NONE;
        return FALSE;
    }
    parts->host = host.c_str();
    parts->port = port;
    parts->object = slash == std::string::npos ? "/" : rest.substr(slash).c_str();
    return TRUE;
}

// --- the server ----------------------------------------------------------

CServer::CServer() : m_address(std::make_shared<Address>()) {}

CServer::~CServer() = default;

// The lock covers only the copy of the pointer. The record itself is const to readers, and the
// shared count keeps it alive after a swap.
std::shared_ptr<const CServer::Address> CServer::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_address;
}

BOOL CServer::Disconnect()
{
    // The flag drops before the record is emptied, so calls that begin from here on see the gap
    // first.
    m_connected.exchange(0);
    auto empty = std::make_shared<const Address>();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_address = std::move(empty);
    return TRUE;
}

// Makes no transfer itself; it only prepares the record. The old connection goes before the new
// address is parsed, so a FALSE return leaves the server disconnected, not on its former address.
BOOL CServer::Connect(const char* baseAddress, void* viewerControl)
{
    if (m_connected.load() != 0) Disconnect();
    ServerUrlParts parts;
    if (!ParseServerUrl(baseAddress, &parts)) {
        Disconnect();
        return FALSE;
    }
    auto a = std::make_shared<Address>();
    a->service = parts.service;
    switch (parts.service) {
    case SERVER_SERVICE_HTTP:
    case SERVER_SERVICE_HTTPS: {
        a->host = parts.host;
        a->port = parts.port;
        std::string path = parts.object.c_str();
        // The closing slash makes the base a folder: "/maps" becomes "/maps/", to which relative
        // paths can be appended directly.
        if (!path.empty() && path.back() != '/') path += '/';
        a->basePath = path.c_str();
        break;
    }
    case SERVER_SERVICE_FTP:
    case SERVER_SERVICE_FILE: {
        // Drive and folder, then the last component without its extension:
        // a base folder "Scene.old" names the folder "Scene" beside it.
        CString folder, name;
        SplitPath(parts.object, &folder, &name, nullptr);
        std::string base = folder.c_str();
        const std::string object = parts.object.c_str();
        // Back-slashes are used only when the address has them and no forward slash; mixed or
        // plain names get "/".
        const char separator = object.find('\\') != std::string::npos && object.find('/') == std::string::npos ? '\\' : '/';
        if (!base.empty() && base.back() != '/' && base.back() != '\\') base += separator;
        // Keeps a name directly under the root absolute: if "/Scene" yields an empty folder, the
        // base becomes "/" and not a relative path.
        if (base.empty() && !object.empty() && (object[0] == '/' || object[0] == '\\')) base = object.substr(0, 1);
        a->host = parts.host;
        a->port = parts.port;
        a->basePath = base.c_str();
        a->namePart = name;
        break;
    }
    default:
        Disconnect();
        return FALSE;
    }
    a->viewerControl = viewerControl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_address = std::move(a);
    }
    // Delays, the no-reply count and the unusable-file record belong to the former connection, so
    // they are cleared before the flag lets downloads through.
    ForgetBackOffs();
    m_noReply.store(0);
    {
        std::lock_guard<std::mutex> lock(m_unusableMutex);
        m_firstUnusable.clear();
        m_unusable.store(0);
        m_firstUnusableTick.store(0);
    }
    // Set last: a download reads the address only after seeing it.
    m_connected.exchange(1);
    return TRUE;
}

// Gives an empty string for a service it cannot build an address for, which callers treat as a
// failure. A null relative path counts as empty.
CString CServer::FullAddressOf(const Address& a, const char* relativePath)
{
    const std::string rel = relativePath ? relativePath : "";
    std::string out;
    switch (a.service) {
    case SERVER_SERVICE_HTTP:
    case SERVER_SERVICE_HTTPS:
        // The loaders join relative paths with back-slashes; in an address
        // they become "/" so that any static HTTP server finds the file
        // (a server that maps back-slashes itself accepts both).
        out = a.service == SERVER_SERVICE_HTTPS ? "https://" : "http://";
        out += a.host.c_str();
        out += ':' + std::to_string(a.port);
        out += a.basePath.c_str();
        for (char c : rel) out += c == '\\' ? '/' : c;
        break;
    case SERVER_SERVICE_FILE:
        // Folder "/data/", name "Scene" and path "a" give "/data/Scene\a"; FetchFile passes such
        // mixed separators through ResolvePath before opening.
        out = std::string(a.basePath.c_str()) + a.namePart.c_str() + "\\" + rel;
        break;
    default:
        break;
    }
    return CString(out.c_str());
}

CString CServer::GetFullAddress(const char* relativePath) const
{
    if (m_connected.load() == 0) return CString();
    return FullAddressOf(*Snapshot(), relativePath);
}

// Each getter takes its own snapshot, so two calls in a row may straddle a reconnection and pair
// the old host with the new port.
uint32_t CServer::GetService() const { return Snapshot()->service; }
CString CServer::GetHost() const { return Snapshot()->host; }
CString CServer::GetBasePath() const { return Snapshot()->basePath; }
CString CServer::GetNamePart() const { return Snapshot()->namePart; }
uint16_t CServer::GetPort() const { return Snapshot()->port; }
void* CServer::GetViewerControl() const { return Snapshot()->viewerControl; }

// Fetches a path relative to the connected base. The buffer is emptied first, so a failure does
// not leave earlier bytes in it.
BOOL CServer::DownloadEx(CThread* thread, CByteArray* data, const char* relativePath)
{
    if (!data) return FALSE;
    data->RemoveAll();
    // A download that starts in the gap of a reconnection waits for it once.
    // The flag is read before the record: seen set, the record is a whole
    // address (the old or the new one), or the empty one of a disconnection
    // that came in between, which is a gap too.
    bool connected = m_connected.load() != 0;
    auto address = Snapshot();
    if (!connected || address->service == SERVER_SERVICE_NONE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (m_connected.load() == 0) return FALSE;
        address = Snapshot();
    }
    const CString full = FullAddressOf(*address, relativePath);
    // Also catches a disconnection just after the wait, when the second snapshot is the empty
    // record.
    if (full.IsEmpty()) return FALSE;
    return DownloadUrl(thread, data, full);
}

// Asks only the thread's downloader, so a thread without one gets FALSE. Unlike DownloadEx, it
// does not wait for a reconnection.
BOOL CServer::IsCached(CThread* thread, const char* relativePath)
{
    CWebGrab* grab = thread ? thread->GetDownloader() : nullptr;
    if (!grab) return FALSE;
    if (m_connected.load() == 0) return FALSE;
    const CString address = FullAddressOf(*Snapshot(), relativePath);
    if (address.IsEmpty()) return FALSE;
    return grab->IsInCache(address);
}

namespace {
constexpr size_t kMaxBackOffEntries = 8192;
bool IsAbsentStatus(long status) { return status == 404 || status == 410; }
}

// An unknown address may go at once, a failed one once its delay is over, and an absent one not at
// all, however long ago it failed. A changed trust generation empties the table first, so failures
// met under the former one do not hold back a new attempt.
bool CServer::MayTry(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_backOffMutex);
    const uint32_t trust = StreamingTrustGeneration();
    if (trust != m_backOffTrust) {
        m_backOff.clear();
        m_backOffTrust = trust;
    }
    const auto it = m_backOff.find(address);
    if (it == m_backOff.end()) return true;
    return !it->second.absent && std::chrono::steady_clock::now() >= it->second.next;
}

bool CServer::IsKnownAbsent(const char* fullAddress) const
{
    std::lock_guard<std::mutex> lock(m_backOffMutex);
    const auto it = m_backOff.find(fullAddress ? fullAddress : "");
    return it != m_backOff.end() && it->second.absent;
}

// Zero does not promise that MayTry agrees: an absent address is still refused after its delay
// runs out. The cast also cuts a remainder under one millisecond to 0.
long long CServer::BackOffRemainingMs(const char* fullAddress) const
{
    std::lock_guard<std::mutex> lock(m_backOffMutex);
    // As MayTry: the delays of another trust no longer hold.
    const uint32_t trust = StreamingTrustGeneration();
    if (trust != m_backOffTrust) {
        m_backOff.clear();
        m_backOffTrust = trust;
    }
    const auto it = m_backOff.find(fullAddress ? fullAddress : "");
    if (it == m_backOff.end()) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.next -
                                                                            std::chrono::steady_clock::now());
    return left.count() > 0 ? left.count() : 0;
}

void CServer::NoteResult(const std::string& address, bool ok, bool absent)
{
    std::lock_guard<std::mutex> lock(m_backOffMutex);
    if (ok) {
        // Success forgets the whole history, so the next failure starts again from the first
        // delay.
        m_backOff.erase(address);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Only a new address can grow the table, so a known one is updated without pruning.
    if (m_backOff.size() >= kMaxBackOffEntries && m_backOff.find(address) == m_backOff.end()) {
        // Full: the delays that have run out go first; a table of live delays
        // is started again rather than grown.
        for (auto it = m_backOff.begin(); it != m_backOff.end();)
            it = !it->second.absent && it->second.next <= now ? m_backOff.erase(it) : ++it;
        // This drops absent entries too; those addresses may then be asked for again.
        if (m_backOff.size() >= kMaxBackOffEntries) m_backOff.clear();
    }
    BackOff& b = m_backOff[address];
    // Absence is sticky: a later failure of another kind does not reset it, only removal of the
    // entry does.
    if (absent) b.absent = true;
    b.failures = std::min(b.failures + 1, 30);
    long long delay = m_backOffFirstMs.load();
    // Doubles once for each failure after the first: from 1000 ms, the third failure gives 4000
    // ms, if the cap allows it. Stopping at the cap also keeps the product from overflowing.
    for (int i = 1; i < b.failures && delay < kBackOffCapMs; ++i) delay *= 2;
    b.next = now + std::chrono::milliseconds(std::min<long long>(delay, kBackOffCapMs));
}

void CServer::ForgetBackOffs()
{
    std::lock_guard<std::mutex> lock(m_backOffMutex);
    m_backOff.clear();
}

std::string CServer::GetFirstUnusable() const
{
    std::lock_guard<std::mutex> lock(m_unusableMutex);
    return m_firstUnusable;
}

void CServer::NoteUnusable(const std::string& address, const std::string& problem)
{
    std::lock_guard<std::mutex> lock(m_unusableMutex);
    // fetch_add returns the count before this call, so only the first file since the last reset is
    // recorded and printed. The lock keeps count and text in step with the reset in Connect.
    if (m_unusable.fetch_add(1) == 0) {
        m_firstUnusable = address + ": " + problem;
        // Never 0, which means none yet.
        const uint32_t now = GetTickCount();
        m_firstUnusableTick.store(now != 0 ? now : 1);
        // The program's log names the file once; later ones are counted.
        std::fprintf(stderr, "Vortana3D: a file no loader can use: %s\n", m_firstUnusable.c_str());
    }
}

// Fetches a full address into data, which is empty again on failure. An address still in its
// back-off returns FALSE without a transfer, so callers may ask on every frame at little cost.
BOOL CServer::DownloadUrl(CThread* thread, CByteArray* data, const char* fullAddress)
{
    if (!data) return FALSE;
    data->RemoveAll();
    if (!fullAddress) return FALSE;
    const std::string address = fullAddress;
    if (!MayTry(address)) return FALSE;
    try {
        BOOL ok = FALSE;
        CWebGrab* grab = thread ? thread->GetDownloader() : nullptr;
        bool absent = false;
        if (grab) {
            ok = grab->Download(fullAddress, data, thread);
            // A "not found" is the server's answer, not a broken transfer: no
            // second try, and the address is not asked again.
            absent = !ok && IsAbsentStatus(grab->GetLastStatus());
            // Only a broken transfer earns the second try, and a stopping thread skips it so that
            // it can end sooner.
            if (!ok && !absent && !thread->IsStopping()) {
                thread->Throttle();
                ok = grab->Download(fullAddress, data, thread);
                absent = !ok && IsAbsentStatus(grab->GetLastStatus());
            }
            if (!ok && !grab->GetLastUnusable().empty()) NoteUnusable(address, grab->GetLastUnusable());
        } else {
            int answer = FetchUrl(thread, fullAddress, data);
            // Of FetchUrl's results only -2, a transfer error, is worth repeating; 0 and -1 would
            // likely come back the same.
            if (answer == -2 && !(thread && thread->IsStopping())) {
                if (thread) thread->Throttle();
                answer = FetchUrl(thread, fullAddress, data);
            }
            ok = answer == 1 ? TRUE : FALSE;
            // A local file no loader can use is a failure like a missing one
            // (under the back-off below), not a success its loader fails on
            // and asks for again on the next frame.
            if (ok) {
                const std::string problem =
                    streaming::UnusableContent(fullAddress, data->GetData(), static_cast<size_t>(data->GetSize()));
                if (!problem.empty()) {
                    NoteUnusable(address, problem);
                    ok = FALSE;
                }
            }
        }
        if (!ok) data->RemoveAll();
        // A transfer cut off by a stopping thread says nothing about the address, so it must not
        // put a delay on it.
        if (!(thread && thread->IsStopping())) {
            NoteResult(address, ok != FALSE, absent);
            // Any reply, a refusal included, shows the server is there; only
            // the downloader's transfers tell (a direct fetch has no status).
            if (grab) {
                if (ok || grab->GetLastStatus() != 0) m_noReply.store(0);
                else m_noReply.fetch_add(1);
            }
        }
        return ok;
    } catch (...) {
        // An exception, such as a failed allocation, ends as a plain failure. One thrown during
        // the transfer skips NoteResult, so it sets no delay.
        data->RemoveAll();
        return FALSE;
    }
}

// --- direct fetch ----------------------------------------------------------

namespace {

// Returns 1 for a whole file, 0 when it cannot be opened, is not a regular file or ends early, and
// -1 on a read error or an exception.
int FetchFile(CThread* thread, const char* object, CByteArray* data)
{
    const std::string path = vortana::ResolvePath(object).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    // A directory can be opened for reading without an error, so this type check is what turns it
    // away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    int result = 1;
    try {
        // The size is taken once: bytes appended later are not read, and a file that shrinks
        // meanwhile meets the zero read below and fails.
        data->SetSize(st.st_size);
        uint8_t* dst = data->GetData();
        int64_t done = 0;
        while (done < st.st_size) {
            if (thread) thread->Throttle();
            // A file of 40000 bytes is asked for in pieces of 16385, 16385 and 7230 when each read
            // is filled; Throttle runs before each piece.
            const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kFilePiece), st.st_size - done));
            const ssize_t n = ::read(fd, dst + done, want);
            // A signal interrupted the read before any byte arrived, so the same piece is asked
            // for again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = -1;
                break;
            }
            if (n == 0) {
                result = 0;
                break;
            }
            done += n;
        }
    } catch (...) {
        // Caught here so that the descriptor is still closed below when the buffer cannot be
        // allocated.
        result = -1;
    }
    ::close(fd);
    if (result != 1) data->RemoveAll();
    return result;
}

// Returns 1 for a complete, usable body, -1 when the reply itself is at fault, and -2 for a
// transfer error that DownloadUrl may retry.
int FetchHttp(CThread* thread, const char* url, CByteArray* data)
{
    CURL* curl = curl_easy_init();
    if (!curl) return -2;
    const auto out = streaming::Get(curl, url, nullptr, data, kHttpPiece, thread, thread);
    curl_easy_cleanup(curl);
    if (streaming::IsOk(out)) {
        const int64_t length = GetContentLength(out.headers.c_str());
        // The body must match its declared length exactly. A reply without Content-Length, an
        // empty body or a success status other than 200 therefore fails.
        if (out.status == 200 && length > 0 && data->GetSize() == length &&
            streaming::UnusableContent(url, data->GetData(), static_cast<size_t>(data->GetSize())).empty())
            return 1;
        data->RemoveAll();
        return -1;
    }
    data->RemoveAll();
    // A short body, a body past the bound or an address the client refuses
    // is a failure of the reply; everything else is a transfer error.
    switch (out.curlCode) {
    case CURLE_PARTIAL_FILE:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return -1;
    default:
        return out.tooLarge ? -1 : -2;
    }
}

}  // namespace

// Fetches once, with no back-off and no retry; those belong to DownloadUrl. The result is 1 on
// success and 0 or -1 on failure, while -2 comes only from HTTP. Services without a fetcher, FTP
// included, give -1.
int FetchUrl(CThread* thread, const char* fullAddress, CByteArray* data)
{
    if (!data) return -1;
    data->RemoveAll();
    ServerUrlParts parts;
    if (!ParseServerUrl(fullAddress, &parts)) return -1;
    switch (parts.service) {
    case SERVER_SERVICE_FILE:
        return FetchFile(thread, parts.object, data);
    case SERVER_SERVICE_HTTP:
    case SERVER_SERVICE_HTTPS:
        return FetchHttp(thread, fullAddress, data);
    default:
        return -1;
    }
}

// Scans the header lines and returns the first Content-Length, whatever its letter case. 0 stands
// for a missing header as well as a value without leading digits, so callers cannot tell these
// from a true zero.
int64_t GetContentLength(const char* rawHeaders)
{
    if (!rawHeaders) return 0;
    const std::string text = rawHeaders;
    size_t start = 0;
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(' ');
        if (b == std::string::npos) return std::string();
        const auto e = s.find_last_not_of(' ');
        return s.substr(b, e - b + 1);
    };
    while (start <= text.size()) {
        auto end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = trim(line.substr(0, colon));
            const auto second = line.find(':', colon + 1);
            const std::string value =
                trim(line.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1));
            if (Lower(name) == "content-length") {
                int64_t n = 0;
                for (char c : value) {
                    // Reading stops at the first character that is not a digit: "1024 bytes" gives
                    // 1024.
                    if (!std::isdigit(static_cast<unsigned char>(c))) break;
                    // Up to this limit n * 10 + 9 still fits in 64 bits; a longer number keeps
                    // only the digits read so far.
                    if (n > (INT64_MAX - 9) / 10) break;
                    n = n * 10 + (c - '0');
                }
                return n;
            }
        }
        // The last line may lack a line end; it has been examined by now, so the scan can stop.
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return 0;
}
