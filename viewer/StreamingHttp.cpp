#include "StreamingHttp.h"

#include <algorithm>
#include <curl/curl.h>
#include <mutex>

#include "HttpGet.h"
#include "Server.h"
#include "WebGrab.h"

namespace {
// The agent of requests whose caller names none.
const char* const kDefaultAgent = "Mozilla/5.0 (Windows; U; Windows NT 6.0; it; rv:1.8.1.12)";
std::mutex g_certMutex;
std::string g_certFile;

struct Sink {
    CByteArray* body = nullptr;
    CThread* thread = nullptr;
    int64_t maxBody = 0;
    bool tooLarge = false;
    std::string* headers = nullptr;
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->thread) sink->thread->Throttle();
    auto& v = sink->body->vec();
    if (sink->maxBody > 0 && static_cast<int64_t>(v.size() + n) > sink->maxBody) {
        sink->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    v.insert(v.end(), data, data + n);
    return n;
}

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
        if (announced > 0 && (sink->maxBody <= 0 || announced <= sink->maxBody))
            sink->body->vec().reserve(static_cast<size_t>(announced));
    }
    return n;
}
}  // namespace

void SetStreamingCertificateFile(const char* path)
{
    std::lock_guard<std::mutex> lock(g_certMutex);
    g_certFile = path ? path : "";
}

CString GetStreamingCertificateFile()
{
    std::lock_guard<std::mutex> lock(g_certMutex);
    return CString(g_certFile.c_str());
}

namespace streaming {

TransferOutcome Get(void* handle, const char* url, const char* userAgent, CByteArray* body, size_t pieceSize,
                    CThread* thread)
{
    TransferOutcome out;
    body->RemoveAll();
    CURL* curl = static_cast<CURL*>(handle);
    const HttpGetSettings s = GetHttpGetSettings();
    Sink sink;
    sink.body = body;
    sink.thread = thread;
    sink.maxBody = s.maxBodyBytes;
    sink.headers = &out.headers;
    const std::string cert = GetStreamingCertificateFile().c_str();

    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent && *userAgent ? userAgent : kDefaultAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<size_t>(pieceSize, CURL_MAX_READ_SIZE)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);
    // A server silent for the receive time-out ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (s.receiveTimeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, s.deadlineMs > 0 ? s.deadlineMs : 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!cert.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, cert.c_str());
    if (s.maxBodyBytes > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxBodyBytes));

    const CURLcode rc = curl_easy_perform(curl);
    out.curlCode = static_cast<int>(rc);
    out.tooLarge = sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
    // Leave no pointer into this frame on a handle that lives on.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    return out;
}

bool IsOk(const TransferOutcome& outcome) { return outcome.curlCode == CURLE_OK; }
bool IsPartialBody(const TransferOutcome& outcome) { return outcome.curlCode == CURLE_PARTIAL_FILE; }

}  // namespace streaming
