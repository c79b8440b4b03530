#include "HttpGet.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <locale.h>
#include <mutex>
#include <strings.h>
#include <sys/mman.h>
#include <thread>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include "AtomicFile.h"
#include "HostIni.h"
#include "PrivateProfile.h"
#include "BuildVariant.h"
#include "Encoding.h"
#include "PathResolve.h"

namespace {

const char* const kUserAgent = "Mozilla/5.0 (Windows; U; Windows NT 6.0; it; rv:1.8.1.12)";
const size_t kChunk = 409600;
const int kTextPiece = 16799;
// The most room taken ahead for an announced body: a server may announce any
// length, and the body grows past this by itself when it really is longer.
const int64_t kReserveCap = int64_t(128) << 20;

std::mutex g_settingsMu;
HttpGetSettings g_settings;
bool g_settingsSet = false;

HttpGetSettings effectiveSettings()
{
    std::lock_guard lock(g_settingsMu);
    if (g_settingsSet) return g_settings;
    HttpGetSettings s;
    if (vortana::HttpUsesLauncherTimeouts()) {
        s.connectTimeoutMs = 7000;
        s.receiveTimeoutMs = 7000;
        s.connectRetries = 2;
        s.retryBackoffMs = 1000;
    }
    return s;
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections to the same server stay open between calls of one thread (a
// gateway conversation of many small requests wants that) through a share
// object of the thread. Each request gets a new easy handle: an easy handle
// reset after a malformed reply keeps state that makes the next transfer
// read freed memory inside libcurl (seen with 7.88), so none is reused.
struct ThreadHandle {
    CURL* h = nullptr;
    CURLSH* share = nullptr;
    ~ThreadHandle()
    {
        if (h) curl_easy_cleanup(h);
        if (share) curl_share_cleanup(share);
    }
};

CURL* threadHandle()
{
    thread_local ThreadHandle t;
    globalInit();
    if (!t.share) {
        t.share = curl_share_init();
        if (t.share) {
            curl_share_setopt(t.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(t.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    }
    if (t.h) curl_easy_cleanup(t.h);
    t.h = curl_easy_init();
    if (t.h && t.share) curl_easy_setopt(t.h, CURLOPT_SHARE, t.share);
    return t.h;
}

// Why a transfer was stopped from inside a callback.
enum class Stop { None, TooLarge, LongHeaders, NoMemory };

struct Transfer {
    CURL* curl = nullptr;
    CByteArray* out = nullptr;
    std::string headerText;  // the final reply's raw header block
    long status = -1;
    bool statusKnown = false;
    int64_t maxBody = 0;  // 0: no bound
    bool keepPrefix = false;
    Stop stop = Stop::None;
};

// What a callback answers to make libcurl end the transfer with an error.
size_t abortTransfer()
{
#ifdef CURL_WRITEFUNC_ERROR
    return CURL_WRITEFUNC_ERROR;
#else
    return 0;
#endif
}

// The callbacks are called from C: nothing may be thrown out of them.
size_t onHeader(char* p, size_t size, size_t n, void* user) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    try {
        // A new status line starts a new header block (redirects, 100 Continue).
        if (len >= 5 && std::strncmp(p, "HTTP/", 5) == 0) t->headerText.clear();
        if (t->headerText.size() + len > (size_t(1) << 20)) {
            t->stop = Stop::LongHeaders;
            return abortTransfer();
        }
        t->headerText.append(p, len);
    } catch (...) {
        t->stop = Stop::NoMemory;
        return abortTransfer();
    }
    return len;
}

// Room for the announced body in one block. Large blocks are asked to be
// backed by huge pages: touching 100 MB of fresh memory page by page costs
// more than receiving it over loopback.
void reserveBody(std::vector<uint8_t>& v, size_t more)
{
    try {
        v.reserve(v.size() + more);
    } catch (const std::bad_alloc&) {
        return;  // the body grows as it arrives instead
    }
    const size_t huge = size_t(2) << 20;
    if (v.capacity() < 2 * huge) return;
    auto begin = (reinterpret_cast<uintptr_t>(v.data()) + huge - 1) & ~(huge - 1);
    auto end = (reinterpret_cast<uintptr_t>(v.data()) + v.capacity()) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

size_t onBody(char* p, size_t size, size_t n, void* user) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (!t->statusKnown) {
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
        t->statusKnown = true;
        if (t->status == 200) {
            curl_off_t expect = -1;
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expect);
            // An announced body over the bound fails before any of it is kept.
            if (t->maxBody > 0 && expect > t->maxBody && !t->keepPrefix) {
                t->stop = Stop::TooLarge;
                return abortTransfer();
            }
            if (expect > 0) reserveBody(t->out->vec(), static_cast<size_t>(std::min<int64_t>(expect, kReserveCap)));
        }
    }
    if (t->status != 200) return len;  // only a 200 reply's body is kept
    auto& v = t->out->vec();
    size_t keep = len;
    if (t->maxBody > 0 && static_cast<int64_t>(v.size() + len) > t->maxBody) {
        t->stop = Stop::TooLarge;
        keep = static_cast<size_t>(t->maxBody - static_cast<int64_t>(v.size()));
    }
    try {
        v.insert(v.end(), reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + keep);
    } catch (...) {
        t->stop = Stop::NoMemory;
        return abortTransfer();
    }
    return t->stop == Stop::None ? len : abortTransfer();
}

// The error codes the callers know from the Windows internet client.
unsigned internetErrorCode(CURLcode rc)
{
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return 12002;        // time-out
    case CURLE_COULDNT_RESOLVE_HOST: return 12007;      // name not resolved
    case CURLE_COULDNT_CONNECT: return 12029;           // cannot connect
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return 12030;               // connection aborted
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return 12157;        // secure channel error
    case CURLE_TOO_MANY_REDIRECTS: return 12156;        // redirect failed
    default: return 12004;                              // internal error
    }
}

bool isScheme(const char* url, const char* scheme)
{
    const size_t n = std::strlen(scheme);
    return strncasecmp(url, scheme, n) == 0;
}

void parseHeaders(const std::string& raw, CMapStringToString* map, bool exactNames)
{
    map->RemoveAll();
    size_t pos = 0;
    while (pos <= raw.size()) {
        size_t end = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? raw.size() + 1 : end + 2;
        const size_t colon = line.find(':');
        CString key(line.substr(0, colon));
        CString value(colon == std::string::npos ? std::string() : line.substr(colon + 1));
        if (key.IsEmpty()) continue;
        key.Trim();
        if (!exactNames) key.MakeUpper();
        value.Trim();
        map->SetAt(key, value);
    }
}

BOOL readLocalFile(std::string path, CByteArray* data, const HttpGetOptions& options, CString* error)
{
    for (char& c : path)
        if (c == '/') c = '\\';
    int64_t len = GetFileLength(path.c_str());
    if (len <= 0) return FALSE;
    if (options.maxBodyBytes > 0 && len > options.maxBodyBytes) {
        if (!options.keepPrefix) {
            if (error) error->Format("File longer than %lld bytes", static_cast<long long>(options.maxBodyBytes));
            return FALSE;
        }
        len = options.maxBodyBytes;
    }
    std::FILE* f = std::fopen(vortana::ResolvePath(path).c_str(), "rb");
    if (!f) return FALSE;
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) return FALSE;
    data->vec().swap(bytes);
    return TRUE;
}

locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

HttpGetSettings GetHttpGetSettings() { return effectiveSettings(); }

std::string HttpsExtraCertificateFile()
{
    return vortana::ProfileReadString(HostIniPath("Vortana3D.ini"), "Vortana3D", "CertificateFile", "").c_str();
}

namespace {

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The system's certificates followed by the extra file's, made again when
// either file changes.
struct TrustBlob {
    std::mutex mu;
    std::string extra, system;
    struct timespec extraTime {}, systemTime {};
    off_t extraSize = -1, systemSize = -1;
    std::string pem;
};

bool SameFile(const std::string& path, const struct timespec& t, off_t size)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec == t.tv_nsec &&
           st.st_size == size;
}

void Remember(const std::string& path, struct timespec& t, off_t& size)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        t = st.st_mtim;
        size = st.st_size;
    } else {
        size = -1;
    }
}

}  // namespace

void ApplyHttpsTrust(void* handle, const HttpGetSettings& s)
{
    CURL* curl = static_cast<CURL*>(handle);
    // A handle used again forgets what an earlier request trusted.
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, nullptr);
    if (!s.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, s.caFile.c_str());
        return;
    }
    const std::string extra = HttpsExtraCertificateFile();
    if (extra.empty()) return;
    const char* builtIn = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &builtIn);
    const std::string system = builtIn && *builtIn ? builtIn : "/etc/ssl/certs/ca-certificates.crt";
    static TrustBlob blob;
    std::lock_guard lock(blob.mu);
    if (blob.extra != extra || blob.system != system || !SameFile(extra, blob.extraTime, blob.extraSize) ||
        !SameFile(system, blob.systemTime, blob.systemSize)) {
        blob.extra = extra;
        blob.system = system;
        Remember(extra, blob.extraTime, blob.extraSize);
        Remember(system, blob.systemTime, blob.systemSize);
        const std::string own = ReadWholeFile(extra);
        // An unreadable extra file adds nothing: the system's store stays.
        blob.pem = own.empty() ? std::string() : ReadWholeFile(system) + "\n" + own;
    }
    if (blob.pem.empty()) return;
    struct curl_blob b;
    b.data = const_cast<char*>(blob.pem.data());
    b.len = blob.pem.size();
    b.flags = CURL_BLOB_COPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &b);
}

void SetHttpGetSettings(const HttpGetSettings& s)
{
    std::lock_guard lock(g_settingsMu);
    g_settings = s;
    g_settingsSet = true;
}

void ResetHttpGetSettings()
{
    std::lock_guard lock(g_settingsMu);
    g_settings = HttpGetSettings();
    g_settingsSet = false;
}

BOOL HttpGetData(const char* url, CByteArray* data, uint32_t flags, CMapStringToString* headers, CString* error)
{
    return HttpGetData(url, data, flags, headers, error, nullptr);
}

BOOL HttpGetData(const char* url, CByteArray* data, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* statusOut)
{
    return HttpGetData(url, data, flags, headers, error, statusOut, HttpGetOptions());
}

BOOL HttpGetData(const char* url, CByteArray* data, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* statusOut, const HttpGetOptions& options)
{
    if (statusOut) *statusOut = 0;
    CByteArray scratch;
    if (!data) data = &scratch;
    if (!url) url = "";
    if (isScheme(url, "file://")) return readLocalFile(std::string(url).substr(7), data, options, error);
    data->RemoveAll();

    // Only http and https with a host are taken; ftp, other schemes and
    // unparsable texts are refused before anything goes out.
    bool valid = false;
    if (CURLU* u = curl_url()) {
        if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
            char* scheme = nullptr;
            char* host = nullptr;
            if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
                valid = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
            curl_free(scheme);
            curl_free(host);
        }
        curl_url_cleanup(u);
    }
    if (!valid || !isScheme(url, "http")) {
        if (error) *error = "HTTP address not valid";
        return FALSE;
    }

    const HttpGetSettings s = effectiveSettings();
    CURL* curl = threadHandle();
    if (!curl) {
        if (error) error->Format("%s: %u (%s)", "Error in HTTP connection", 12004u, "cannot start the HTTP client");
        return FALSE;
    }
    Transfer t;
    t.curl = curl;
    t.out = data;
    t.maxBody = s.maxBodyBytes > 0 ? s.maxBodyBytes : 0;
    if (options.maxBodyBytes > 0 && (t.maxBody == 0 || options.maxBodyBytes < t.maxBody)) t.maxBody = options.maxBodyBytes;
    t.keepPrefix = options.keepPrefix;
    char errbuf[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent ? options.userAgent : kUserAgent);
    struct curl_slist* headerList = nullptr;
    for (const std::string& line : options.headerLines) headerList = curl_slist_append(headerList, line.c_str());
    if (headerList) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    if (options.exactHeaderNames) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk) > CURL_MAX_READ_SIZE ? static_cast<long>(CURL_MAX_READ_SIZE) : static_cast<long>(kChunk));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);
    // A reply that stays silent longer than the receive time-out is cut off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (s.receiveTimeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    ApplyHttpsTrust(curl, s);

    // One deadline for the whole request, retries and pauses included: a
    // body that keeps dripping in never stays silent long enough for the
    // receive time-out, but it ends here.
    using Clock = std::chrono::steady_clock;
    const bool bounded = s.deadlineMs > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? s.deadlineMs : 0);
    auto remainingMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };
    CURLcode rc = CURLE_OK;
    for (int attempt = 0;; ++attempt) {
        if (bounded) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, remainingMs())));
        rc = curl_easy_perform(curl);
        const bool connectFailure = rc == CURLE_COULDNT_CONNECT || (rc == CURLE_OPERATION_TIMEDOUT && t.headerText.empty());
        if (!connectFailure || attempt >= s.connectRetries) break;
        if (bounded && remainingMs() <= s.retryBackoffMs) {
            rc = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(errbuf, sizeof errbuf, "Request took longer than %ld milliseconds", s.deadlineMs);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(s.retryBackoffMs));
        t.headerText.clear();
        t.statusKnown = false;
    }
    // A reply cut at the bound by the caller's choice ends as a whole one.
    if (rc != CURLE_OK && t.stop == Stop::TooLarge && t.keepPrefix) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        curl_slist_free_all(headerList);
        if (error) {
            unsigned code = internetErrorCode(rc);
            CString msg(errbuf[0] ? errbuf : curl_easy_strerror(rc));
            if (t.stop == Stop::TooLarge) {
                code = 12030;
                msg.Format("Reply longer than %lld bytes", static_cast<long long>(t.maxBody));
            } else if (t.stop == Stop::LongHeaders) {
                code = 12030;
                msg = "Reply headers too long";
            } else if (t.stop == Stop::NoMemory) {
                code = 12030;
                msg = "Not enough memory for the reply";
            }
            error->Format("%s: %u (%s)", "Error in HTTP connection", code, msg.Left(255).c_str());
        }
        return FALSE;
    }
    curl_slist_free_all(headerList);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (statusOut) *statusOut = status;
    if (status != 200) {
        data->RemoveAll();
        return TRUE;
    }
    if (headers) {
        // The raw block ends with an empty line; drop the final CR LF pair so
        // the split sees the same lines the server sent.
        std::string raw = t.headerText;
        while (raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0) raw.resize(raw.size() - 2);
        parseHeaders(raw, headers, options.exactHeaderNames);
    }
    return TRUE;
}

BOOL HttpGetText(const char* url, CString* text, uint32_t flags, CMapStringToString* headers, CString* error)
{
    return HttpGetText(url, text, flags, headers, error, nullptr);
}

BOOL HttpGetText(const char* url, CString* text, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* status)
{
    return HttpGetText(url, text, flags, headers, error, status, HttpGetOptions());
}

BOOL HttpGetText(const char* url, CString* text, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* status, const HttpGetOptions& options)
{
    CString scratch;
    if (!text) text = &scratch;
    text->Empty();
    CByteArray bytes;
    if (!HttpGetData(url, &bytes, flags, headers, error, status, options)) return FALSE;

    // Read the body back as a text file would be: CR LF is one line end, a
    // 0x1A byte ends the text, a NUL cuts its piece, a line longer than the
    // piece length comes back as several lines.
    const auto& b = bytes.vec();
    size_t end = b.size();
    for (size_t i = 0; i < b.size(); ++i)
        if (b[i] == 0x1A) { end = i; break; }
    std::string norm;
    norm.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        if (b[i] == '\r' && i + 1 < end && b[i + 1] == '\n') continue;
        norm += static_cast<char>(b[i]);
    }
    std::string out;
    bool any = false;
    size_t pos = 0;
    while (pos < norm.size()) {
        size_t lf = norm.find('\n', pos);
        size_t pieceEnd = lf == std::string::npos ? norm.size() : lf + 1;
        pieceEnd = std::min(pieceEnd, pos + kTextPiece);
        std::string piece = norm.substr(pos, pieceEnd - pos);
        pos = pieceEnd;
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        if (auto nul = piece.find('\0'); nul != std::string::npos) piece.resize(nul);
        if (!any) {
            out = piece;
            any = !out.empty();
        } else {
            out += '\n';
            out += piece;
        }
    }
    *text = CString(WindowsTextToUtf8(out));
    return TRUE;
}

CString HttpGetString(const char* url)
{
    CString s;
    if (!HttpGetText(url, &s, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, nullptr, nullptr)) return CString();
    return s;
}

int HttpGetInt(const char* url)
{
    const CString s = HttpGetString(url);
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

double HttpGetDouble(const char* url)
{
    const CString s = HttpGetString(url);
    return strtod_l(s.c_str(), nullptr, cLocale());
}

BOOL ExtractLineFromBuffer(CByteArray* buffer, CString* line)
{
    if (line) line->Empty();
    if (!buffer || buffer->IsEmpty()) return FALSE;
    auto& v = buffer->vec();
    auto lf = std::find(v.begin(), v.end(), static_cast<uint8_t>('\n'));
    if (line) *line = CString(std::string(v.begin(), lf));
    if (lf == v.end()) v.clear();
    else v.erase(v.begin(), lf + 1);
    return TRUE;
}

BOOL WriteBufferLines(CByteArray* buffer, const char* path, CString* error)
{
    // The whole text is made first and the file replaced only when complete;
    // the buffer is consumed only when the file has been written.
    std::string text;
    if (buffer) {
        CByteArray copy = *buffer;
        CString line;
        while (ExtractLineFromBuffer(&copy, &line)) {
            text += line.str();
            text += '\n';
        }
    }
    if (!path || !*path || !vortana::WriteFileAtomic(vortana::ResolvePath(path), text)) {
        if (error) *error = "Cannot open file for writing";
        return FALSE;
    }
    if (buffer) buffer->RemoveAll();
    return TRUE;
}

BOOL WriteBufferToFile(CByteArray* buffer, const char* path, CString* error)
{
    std::string_view bytes;
    if (buffer && !buffer->IsEmpty()) bytes = std::string_view(reinterpret_cast<const char*>(buffer->GetData()), static_cast<size_t>(buffer->GetSize()));
    if (!path || !*path || !vortana::WriteFileAtomic(vortana::ResolvePath(path), bytes)) {
        if (error) *error = "Cannot open file for writing";
        return FALSE;
    }
    return TRUE;
}
