/*
 * Fetches one http or https address into a byte array through libcurl, and separately judges
 * whether bytes already in memory form a usable zip archive or picture code-stream. Get points
 * libcurl's callbacks at a Sink on its own stack, drives the transfer on a multi handle kept per
 * thread, and returns code, status and headers as a TransferOutcome. The certificate path is
 * process-wide state under a mutex and is read anew by each Get, so a change reaches the next
 * transfer. UnusableContent picks its check by the address's ending, and the zip check takes its
 * unpacking limit from an ini file whose value is cached until the file changes.
 */
#include "StreamingHttp.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <pthread.h>
#include <string>
#include <curl/curl.h>
#include <sys/stat.h>
#include <atomic>
#include <mutex>

#include "HostIni.h"
#include "HttpGet.h"
#include "PrivateProfile.h"
#include "Server.h"
#include "WebGrab.h"

namespace {
// The agent of requests whose caller names none.
const char* const kDefaultAgent = "Mozilla/5.0 (Windows; U; Windows NT 6.0; it; rv:1.8.1.12)";
// Guards g_certFile; readers take a copy under it, so no reference to the string outlives the
// lock.
std::mutex g_certMutex;
std::string g_certFile;

// The user pointer of the three callbacks. It lives in Get's frame and borrows what it points to,
// so it must not be used once Get has returned.
struct Sink {
    CByteArray* body = nullptr;
    CThread* thread = nullptr;
    int64_t maxBody = 0;
    bool tooLarge = false;
    std::string* headers = nullptr;
    const CThread* stopper = nullptr;
};

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, the same code
// Get's own loop sets on a stop, so callers see one result for both.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* sink = static_cast<Sink*>(user);
    return sink->stopper && sink->stopper->IsStopping() ? 1 : 0;
}

// The transfer engine of the calling thread: its connections stay open
// between the downloads of that thread.
struct Engine {
    // Null when creation fails; Get then falls back to curl_easy_perform.
    CURLM* multi = curl_multi_init();
    ~Engine()
    {
        if (multi) curl_multi_cleanup(multi);
    }
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Throttling inside the callback holds back the reading of further data, since libcurl waits
    // for the return.
    if (sink->thread) sink->thread->Throttle();
    auto& v = sink->body->vec();
    // Checked before the insert, so the array stays within the bound: with a bound of 1000 and 900
    // bytes held, a piece of 200 is refused whole and 900 remain.
    if (sink->maxBody > 0 && static_cast<int64_t>(v.size() + n) > sink->maxBody) {
        sink->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    v.insert(v.end(), data, data + n);
    return n;
}

// libcurl hands over one complete header line per call, which is what lets the status line and the
// closing blank line be recognised by their bytes alone.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // A new status line starts the headers of another reply (after a
    // redirect or an interim 100): only the last reply's headers count.
    if (n >= 5 && std::equal(data, data + 5, "HTTP/")) sink->headers->clear();
    sink->headers->append(data, n);
    // The announced length sizes the array once (within the body bound), so
    // a large body is not copied as the array grows.
    if (n == 2 && data[0] == '\r' && data[1] == '\n') {
        const int64_t announced = GetContentLength(sink->headers->c_str());
        // A length over the bound reserves nothing, so a server cannot cause a huge allocation
        // merely by announcing one.
        if (announced > 0 && (sink->maxBody <= 0 || announced <= sink->maxBody))
            sink->body->vec().reserve(static_cast<size_t>(announced));
    }
    return n;
}
}  // namespace

namespace {
// Atomic, so that comparing generations needs no lock.
std::atomic<uint32_t> g_trustGeneration{0};
}

// Null clears the path. The generation rises after the new path is stored and while the lock is
// held, so whoever sees the new number and then asks for the path gets that path or a later one.
// It rises even when the path is the same.
void SetStreamingCertificateFile(const char* path)
{
    std::lock_guard<std::mutex> lock(g_certMutex);
    g_certFile = path ? path : "";
    g_trustGeneration.fetch_add(1);
}

uint32_t StreamingTrustGeneration() { return g_trustGeneration.load(); }

CString GetStreamingCertificateFile()
{
    std::lock_guard<std::mutex> lock(g_certMutex);
    return CString(g_certFile.c_str());
}

namespace streaming {

// Sets up the handle, runs the transfer to its end or to a stop, then detaches the handle from
// this frame. Failures are reported in the outcome; the body may hold a part of the data unless
// the transfer was abandoned.
TransferOutcome Get(void* handle, const char* url, const char* userAgent, CByteArray* body, size_t pieceSize,
                    CThread* thread, const CThread* stopper, int64_t maxBody)
{
    TransferOutcome out;
    body->RemoveAll();
    CURL* curl = static_cast<CURL*>(handle);
    const HttpGetSettings s = GetHttpGetSettings();
    Sink sink;
    sink.body = body;
    sink.thread = thread;
    sink.maxBody = s.maxBodyBytes;
    // The tighter bound wins, and 0 or less means none: settings of 0 with maxBody 500 give 500,
    // settings of 300 with maxBody 500 stay at 300.
    if (maxBody > 0 && (sink.maxBody <= 0 || maxBody < sink.maxBody)) sink.maxBody = maxBody;
    sink.stopper = stopper;
    sink.headers = &out.headers;
    const std::string cert = GetStreamingCertificateFile().c_str();

    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent && *userAgent ? userAgent : kDefaultAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<size_t>(pieceSize, CURL_MAX_READ_SIZE)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);
    // A server silent for the receive time-out ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds here, so the time is rounded up: 1500 ms gives 2. The floor of 1
    // matters because 0 would switch the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (s.receiveTimeoutMs + 999) / 1000));
    // 0 tells libcurl to set no limit on the whole transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, s.deadlineMs > 0 ? s.deadlineMs : 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two protocols, so a reply cannot lead the transfer to a local
    // file or another scheme.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The streaming certificate file replaces the system's store; without one
    // the system's and the host's "CertificateFile" are trusted.
    HttpGetSettings trust = s;
    trust.caFile = cert;
    ApplyHttpsTrust(curl, trust);
    // Lets libcurl refuse an oversized reply by its announced length; the count in OnBody also
    // covers replies that announce none. 0 means no limit.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maxBody > 0 ? sink.maxBody : 0));

    // libcurl calls the progress callback only while this is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);

    // The multi interface with short waits, so that a stop is seen at once
    // even while the server sends nothing.
    thread_local Engine engine;
    // The multi interface, unlike a plain perform, leaves SIGPIPE to the
    // caller: blocked for this thread while the transfer runs, so a write
    // to a server that has gone fails instead of ending the process, and
    // taken away if raised.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    // Restores the signal mask on leaving Get. A pending SIGPIPE must be consumed before the mask
    // is restored, or it would be delivered at that moment.
    struct RestorePipe {
        sigset_t pipe, previous;
        ~RestorePipe()
        {
            const struct timespec none {0, 0};
            // If the caller already had SIGPIPE blocked, a pending one may be the caller's own and
            // is left alone.
            if (!sigismember(&previous, SIGPIPE)) {
                while (sigtimedwait(&pipe, nullptr, &none) > 0) {
                }
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    } restorePipe{pipe, previous};
    CURLcode rc = CURLE_OK;
    // Without a usable multi handle the transfer still runs, blocking, and OnProgress is then the
    // one place where a stop is noticed.
    if (!engine.multi || curl_multi_add_handle(engine.multi, curl) != CURLM_OK) {
        rc = curl_easy_perform(curl);
    } else {
        bool done = false;
        while (!done) {
            int running = 0;
            if (curl_multi_perform(engine.multi, &running) != CURLM_OK) {
                // A failure of the multi handle itself has no CURLcode, so this one stands in to
                // keep the outcome from reading as a success.
                rc = CURLE_OUT_OF_MEMORY;
                break;
            }
            int queued = 0;
            // The result of a transfer comes only through this queue, so it is drained after each
            // perform step.
            while (CURLMsg* msg = curl_multi_info_read(engine.multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
                    rc = msg->data.result;
                    done = true;
                }
            }
            // Looked at before the stopper, so a transfer that has just finished keeps its result
            // even if a stop arrives at the same time.
            if (done) break;
            if (stopper && stopper->IsStopping()) {
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Returns early on socket activity and after at most 50 ms otherwise, which bounds how
            // late a stop is noticed.
            curl_multi_poll(engine.multi, nullptr, 0, 50, nullptr);
        }
        // Reached on each way out of the loop. The handle must leave the multi handle before the
        // Sink goes out of scope and before the caller uses it again.
        curl_multi_remove_handle(engine.multi, curl);
    }
    // Other failures keep the bytes received, so that a caller can make use of a partial body.
    if (rc == CURLE_ABORTED_BY_CALLBACK) body->RemoveAll();
    out.curlCode = static_cast<int>(rc);
    // The bound can be hit in OnBody, which surfaces as a write error, or in libcurl's own size
    // check; both are reported the same way.
    out.tooLarge = sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
    // Leave no pointer into this frame on a handle that lives on.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    return out;
}

// Judges the transfer alone: an HTTP error such as 404 is told by outcome.status, not here.
bool IsOk(const TransferOutcome& outcome) { return outcome.curlCode == CURLE_OK; }
bool IsPartialBody(const TransferOutcome& outcome) { return outcome.curlCode == CURLE_PARTIAL_FILE; }

namespace {
// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
// Each byte is widened before its shift, as a shift by 24 could overflow a signed int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

bool IsWholeZip(const uint8_t* data, size_t size)
{
    constexpr size_t kEnd = 22;
    if (!data || size < kEnd) return false;
    // The end record is within the last 64 KiB + 22 bytes (its comment).
    const size_t lowest = size > kEnd + 0xFFFF ? size - kEnd - 0xFFFF : 0;
    // The decrement happens in the test, so the first position tried is size - 22 and the last is
    // lowest. For 100 bytes, that is 78 down to 0, without the unsigned index wrapping inside the
    // body.
    for (size_t at = size - kEnd + 1; at-- > lowest;) {
        const uint8_t* e = data + at;
        if (Le32(e) != 0x06054b50u) continue;
        // The signature can also occur by chance inside a comment, so a candidate whose comment
        // length does not reach the exact end is passed over.
        if (at + kEnd + Le16(e + 20) != size) continue;  // the comment ends the file
        const uint32_t dirSize = Le32(e + 12);
        const uint32_t dirOffset = Le32(e + 16);
        const uint16_t entries = Le16(e + 10);
        if (dirOffset == 0xFFFFFFFFu || dirSize == 0xFFFFFFFFu || entries == 0xFFFF) return true;  // zip64: trusted
        // Added in 64 bits so the sum cannot wrap. A directory at 60 of 50 bytes needs its end
        // record at 110; bytes missing or inserted between them break the equality.
        if (uint64_t(dirOffset) + dirSize != at) return false;
        if (entries == 0) return dirSize == 0;
        // The size is tested first: 46 bytes are the fixed part of a directory entry, so the
        // signature read stays inside the data.
        return dirSize >= 46 && Le32(data + dirOffset) == 0x02014b50u;
    }
    return false;
}

namespace {

uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Only the address is lowered, so the tail must be given in lower case. The query is cut first:
// "a/b.ZIP?x=1" ends with ".zip".
bool EndsWithNoCase(const char* address, const char* tail)
{
    std::string a = address ? address : "";
    const auto q = a.find('?');
    if (q != std::string::npos) a.resize(q);
    const size_t n = std::strlen(tail);
    if (a.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[a.size() - n + i])) != tail[i]) return false;
    return true;
}

// A name that, unpacked beside the model, stays there.
bool IsSafeEntryName(const uint8_t* name, size_t n)
{
    if (n == 0 || name[0] == '/' || name[0] == '\\') return false;
    if (n >= 2 && name[1] == ':') return false;
    size_t start = 0;
    // Runs one step past the last byte so that the final part is checked too. In "a/../b" the part
    // from 2 to 4 is ".." and is refused, while "a..b" passes because its dots are not a whole
    // part.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && name[i] == 0) return false;
        if (i == n || name[i] == '/' || name[i] == '\\') {
            if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
            start = i + 1;
        }
    }
    return true;
}

// Returns the first problem met, or "" for none. It compares the directory with the local headers
// and the claimed sizes; no entry is unpacked.
std::string ZipProblem(const uint8_t* d, size_t n)
{
    if (!IsWholeZip(d, n)) return "archive not whole";
    constexpr size_t kEnd = 22;
    size_t at = n - kEnd + 1;
    const size_t lowest = n > kEnd + 0xFFFF ? n - kEnd - 0xFFFF : 0;
    // Repeats the search of IsWholeZip, whose success guarantees that this one stops at a record,
    // so the reads below are in range.
    while (at-- > lowest)
        if (Le32(d + at) == 0x06054b50u && at + kEnd + Le16(d + at + 20) == n) break;
    uint64_t entries = Le16(d + at + 10), dirSize = Le32(d + at + 12), dirOffset = Le32(d + at + 16);
    if (entries == 0xFFFF || dirSize == 0xFFFFFFFFu || dirOffset == 0xFFFFFFFFu) {
        // The 64-bit record, found through its locator just before.
        if (at < 20 || Le32(d + at - 20) != 0x07064b50u) return "64-bit archive without its locator";
        // The locator starts 20 bytes before the end record and holds the record's offset at its
        // byte 8, hence at - 12.
        const uint64_t record = Le64(d + at - 12);
        // The order matters: once record is known not to exceed n, the subtraction cannot wrap,
        // and 56 bytes cover the fields read below.
        if (record > n || n - record < 56 || Le32(d + record) != 0x06064b50u) return "64-bit archive without its record";
        entries = Le64(d + record + 32);
        dirSize = Le64(d + record + 40);
        dirOffset = Le64(d + record + 48);
        if (dirOffset > record || dirSize > record - dirOffset) return "central directory outside the archive";
    }
    const uint64_t dirEnd = dirOffset + dirSize;
    const int64_t limit = MaxUnzippedBytes();
    uint64_t total = 0;
    uint64_t p = dirOffset;
    for (uint64_t i = 0; i < entries; ++i) {
        // Each entry must fit before dirEnd, so an inflated entry count ends here instead of
        // reading past the directory.
        if (p + 46 > dirEnd || Le32(d + p) != 0x02014b50u) return "central directory shorter than its entries";
        const uint8_t* e = d + p;
        const uint16_t method = Le16(e + 10);
        uint64_t packed = Le32(e + 20), unpacked = Le32(e + 24), local = Le32(e + 42);
        const size_t nameLen = Le16(e + 28), extraLen = Le16(e + 30), commentLen = Le16(e + 32);
        if (p + 46 + nameLen + extraLen + commentLen > dirEnd) return "central directory shorter than its entries";
        if (!IsSafeEntryName(e + 46, nameLen)) return "entry name leading outside the model";
        // 64-bit sizes and offset stand in the extra field, in this order,
        // for each 32-bit field that holds all ones.
        if (unpacked == 0xFFFFFFFFu || packed == 0xFFFFFFFFu || local == 0xFFFFFFFFu) {
            const uint8_t* x = e + 46 + nameLen;
            const uint8_t* xEnd = x + extraLen;
            bool found = false;
            // Each block is a 2-byte id, a 2-byte length and its data, so a block with 5 bytes of
            // data moves x on by 9.
            while (x + 4 <= xEnd) {
                const uint16_t id = Le16(x), len = Le16(x + 2);
                if (x + 4 + len > xEnd) break;
                if (id == 0x0001) {
                    const uint8_t* v = x + 4;
                    const uint8_t* vEnd = v + len;
                    for (uint64_t* field : {&unpacked, &packed, &local}) {
                        // A field that fits in 32 bits takes up no room in the block: if packed
                        // alone is all ones, the first 8 bytes are the packed size.
                        if (*field != 0xFFFFFFFFu) continue;
                        if (v + 8 > vEnd) return "entry without its 64-bit sizes";
                        *field = Le64(v);
                        v += 8;
                    }
                    found = true;
                    break;
                }
                x += 4 + len;
            }
            if (!found) return "entry without its 64-bit sizes";
        }
        if (method == 0 && packed != unpacked) return "stored entry whose sizes differ";
        // Comparing before subtracting avoids a wrap, and the 30 bytes required cover the fixed
        // local header, including the two lengths read next.
        if (local > dirOffset || dirOffset - local < 30 || Le32(d + local) != 0x04034b50u)
            return "entry without its local header";
        // The local header's own name and extra lengths are used, as they may differ from those in
        // the directory.
        const uint64_t dataAt = local + 30 + Le16(d + local + 26) + Le16(d + local + 28);
        // Written as a subtraction because a 64-bit packed size added to dataAt could wrap and
        // appear to fit.
        if (dataAt > dirOffset || packed > dirOffset - dataAt) return "entry data outside the archive";
        // Testing the single size first keeps the sum from wrapping, as both terms are then within
        // the limit. With 1024 MB, entries of 600 and 500 MB pass singly and fail together.
        if (unpacked > static_cast<uint64_t>(limit) || (total += unpacked) > static_cast<uint64_t>(limit))
            return "archive unpacking to more than " + std::to_string(limit) + " bytes";
        p += 46 + nameLen + extraLen + commentLen;
    }
    return "";
}

std::string CodeStreamProblem(const uint8_t* d, size_t n)
{
    // The decoder knows the other picture kinds by their first bytes and
    // reads them whatever the name says: they are its to judge.
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if ((n >= 8 && std::memcmp(d, png, 8) == 0) || (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) ||
        (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) ||
        (n >= 2 && d[0] == 'B' && d[1] == 'M'))
        return "";
    // 47 bytes are the least possible: 42 up to the component list, 3 for one component and 2 for
    // the end marker. This also makes the fixed fields readable.
    if (n < 42 + 3 + 2 || d[0] != 0xFF || d[1] != 0x4F || d[2] != 0xFF || d[3] != 0x51)
        return "no picture code-stream header";
    const uint32_t length = Be16(d + 4), components = Be16(d + 40);
    // Three components need a length of 47 and at least 53 bytes in all, which keeps the component
    // loop below in range.
    if (components < 1 || components > 4 || length != 38 + 3 * components || n < 4 + length + 2)
        return "code-stream header not matching its components";
    const uint32_t xsiz = Be32(d + 8), ysiz = Be32(d + 12), xo = Be32(d + 16), yo = Be32(d + 20);
    const uint32_t xt = Be32(d + 24), yt = Be32(d + 28), xto = Be32(d + 32), yto = Be32(d + 36);
    // The picture spans from its offset to its size, and the first tile must reach into it: an
    // offset of 100 with a tile origin of 0 and width of 100 is refused. The sums are 64-bit so
    // that large values cannot wrap.
    if (xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo || uint64_t(xto) + xt <= xo ||
        uint64_t(yto) + yt <= yo)
        return "code-stream header with an empty picture";
    // Relies on the check above for differences that do not wrap. 8192 x 8192 is exactly the bound
    // and passes; 8193 x 8192 does not.
    if (uint64_t(xsiz - xo) * uint64_t(ysiz - yo) > static_cast<uint64_t>(kMaxCodeStreamPixels))
        return "code-stream picture of " + std::to_string(xsiz - xo) + " x " + std::to_string(ysiz - yo) +
               " pixels, over the decoder's bound";
    for (uint32_t c = 0; c < components; ++c) {
        const uint8_t* k = d + 42 + 3 * c;
        if ((k[0] & 0x7F) + 1 > 38 || k[1] == 0 || k[2] == 0) return "code-stream header with a bad component";
    }
    if (d[n - 2] != 0xFF || d[n - 1] != 0xD9) return "code-stream not whole";
    return "";
}

}  // namespace

int64_t MaxUnzippedBytes()
{
    // Asked for every archive the loaders take, cache hits included: the
    // file is read again only when it has changed (a new inode, time or
    // size; the settings writer replaces it by a rename).
    struct Seen {
        // What the file looked like when bound was computed. A bound of 0 means that nothing has
        // been read yet.
        dev_t dev = 0;
        ino_t ino = 0;
        int64_t size = -1;
        timespec mtime{};
        bool exists = false;
        std::string path;
        int64_t bound = 0;
    };
    static std::mutex mu;
    static Seen seen;
    const CString file = HostIniPath("Vortana3D.ini");
    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lock(mu);
    // A missing file counts as a state too: while it stays missing under the same path, the
    // default is returned without another read.
    if (seen.bound > 0 && exists == seen.exists && seen.path == file.str() &&
        (!exists || (st.st_dev == seen.dev && st.st_ino == seen.ino && st.st_size == seen.size &&
                     st.st_mtim.tv_sec == seen.mtime.tv_sec && st.st_mtim.tv_nsec == seen.mtime.tv_nsec)))
        return seen.bound;
    const CString text = vortana::ProfileReadString(file.c_str(), "Vortana3D", "MaxUnzippedMB", "");
    const long long mb = std::atoll(text.c_str());
    // Megabytes become bytes by the shift, so 2 gives 2097152. Zero, negative, non-numeric or
    // values from 2^24 up fall back to 1024 MB, and the upper limit keeps the shift far from
    // overflowing.
    seen.bound = mb > 0 && mb < (1ll << 24) ? static_cast<int64_t>(mb) << 20 : int64_t(1024) << 20;
    seen.exists = exists;
    seen.path = file.str();
    // These values were taken before the text was read, so a file replaced in between no longer
    // matches on the next call and is read again.
    if (exists) {
        seen.dev = st.st_dev;
        seen.ino = st.st_ino;
        seen.size = st.st_size;
        seen.mtime = st.st_mtim;
    }
    return seen.bound;
}

// Null data is treated as empty, and is thus unusable under a ".zip" or ".bin" address but
// accepted under other names.
std::string UnusableContent(const char* address, const uint8_t* data, size_t size)
{
    if (!data) size = 0;
    // Gives the checks a valid pointer even when there is no data; with size 0 they do not read
    // it.
    static const uint8_t none = 0;
    if (!data) data = &none;
    if (EndsWithNoCase(address, ".zip")) return ZipProblem(data, size);
    if (EndsWithNoCase(address, ".bin")) return CodeStreamProblem(data, size);
    return "";
}

// Follows the same rule as the content check: the query is cut and case ignored, so
// "model.ZIP?v=2" counts. Null and addresses under four characters do not.
bool IsZipAddress(const char* address)
{
    if (!address) return false;
    std::string a = address;
    const auto q = a.find('?');
    if (q != std::string::npos) a.resize(q);
    if (a.size() < 4) return false;
    std::string tail = a.substr(a.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".zip";
}

}  // namespace streaming
