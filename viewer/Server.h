// The place a project's tiles, textures and models come from: an HTTP or
// HTTPS project server or a local folder, kept as the parts of its base
// address. Relative paths become full addresses; downloads go through the
// calling thread's downloader (with the disk cache) or a direct fetch.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <unordered_map>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CString.h"
#include "Collections.h"
#include "Thread.h"

// Services of a base address.
constexpr uint32_t SERVER_SERVICE_NONE = 0;
constexpr uint32_t SERVER_SERVICE_FTP = 1;
constexpr uint32_t SERVER_SERVICE_HTTP = 3;
// HTTP over TLS; full addresses "https://%s:%d%s%s", default port 443.
constexpr uint32_t SERVER_SERVICE_HTTPS = 4;
constexpr uint32_t SERVER_SERVICE_FILE = 4097;

// The parts of an address as the URL parser gives them. Accepts http, https,
// ftp and file URLs and plain local paths (file); a missing port takes the
// service's default. FALSE for an unknown scheme or a malformed address.
struct ServerUrlParts {
    uint32_t service = SERVER_SERVICE_NONE;
    CString host;
    CString object;  // path of the address ("/" when it has none)
    uint16_t port = 0;
};
VIEWER_API BOOL ParseServerUrl(const char* address, ServerUrlParts* parts);

class VIEWER_API CServer {
public:
    CServer();
    virtual ~CServer();
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;

    BOOL Connect(const char* baseAddress, void* viewerControl);
    BOOL Disconnect();
    BOOL DownloadEx(CThread* thread, CByteArray* data, const char* relativePath);
    BOOL IsCached(CThread* thread, const char* relativePath);
    // A failed download of an address is not tried again before its delay
    // has passed (FALSE at once, no request): 0.5 s after the first failure,
    // doubled after each further one up to 30 s; a success forgets it, as
    // does connecting again. A download ended by its thread's stop is no
    // failure. The delays are shared by every thread of the server.
    // An address the server answered with 404 or 410 is absent: it is not
    // asked again (nor retried at once) until the server is connected again,
    // so each missing archive form costs one request per project load.
    // A file no loader can use (streaming::UnusableContent), from a server or
    // a local folder, is a failure under the same delays: a local project
    // does not open a broken archive again on every frame.
    BOOL DownloadUrl(CThread* thread, CByteArray* data, const char* fullAddress);
    static constexpr int kBackOffFirstMs = 500;
    static constexpr int kBackOffCapMs = 30000;
    // Milliseconds until the address may be tried again (0: now).
    long long BackOffRemainingMs(const char* fullAddress) const;
    // True when the address was answered 404/410 since the last connection.
    bool IsKnownAbsent(const char* fullAddress) const;
    // True once kSilentAfter downloads in a row got no reply at all (refused,
    // reset, timed out) since the last reply of any kind or the last
    // connection: the server has stopped answering. The first reply clears
    // it. The viewer shows it once, for as long as it holds.
    static constexpr int kSilentAfter = 3;
    bool IsServerSilent() const { return m_noReply.load() >= kSilentAfter; }
    // Files that arrived whole but that no loader can use (an archive cut or
    // unpacking to too much, a picture whose header lies: the reasons of
    // streaming::UnusableContent), counted since the last connection, from a
    // server or a local folder. The viewer tells the user of them once per
    // project load, from the tick of the first one; the first one's address
    // and reason name it.
    int GetUnusableCount() const { return m_unusable.load(); }
    uint32_t GetFirstUnusableTick() const { return m_firstUnusableTick.load(); }
    std::string GetFirstUnusable() const;
    // The first delay (kBackOffFirstMs unless set): a test on a loaded
    // machine needs a window it can observe before it runs out.
    void SetBackOffFirstMs(int ms) { m_backOffFirstMs.store(ms > 0 ? ms : kBackOffFirstMs); }

    // The full address of a relative path; empty when not connected or the
    // service has none (FTP).
    CString GetFullAddress(const char* relativePath) const;
    BOOL IsConnected() const { return m_connected.load() != 0 ? TRUE : FALSE; }
    uint32_t GetService() const;
    CString GetHost() const;
    CString GetBasePath() const;
    CString GetNamePart() const;
    uint16_t GetPort() const;
    void* GetViewerControl() const;

private:
    struct Address {
        uint32_t service = SERVER_SERVICE_NONE;
        CString host;
        CString basePath;
        uint16_t port = 0;
        CString namePart;
        void* viewerControl = nullptr;
    };
    std::shared_ptr<const Address> Snapshot() const;
    static CString FullAddressOf(const Address& a, const char* relativePath);

    // The address is replaced as one record, so a download never sees half
    // of an old address and half of a new one.
    mutable std::mutex m_mutex;
    std::shared_ptr<const Address> m_address;
    std::atomic<int32_t> m_connected{0};

    struct BackOff {
        int failures = 0;
        bool absent = false;  // answered "not found": never asked again
        std::chrono::steady_clock::time_point next;
    };
    bool MayTry(const std::string& address) const;
    void NoteResult(const std::string& address, bool ok, bool absent = false);
    void ForgetBackOffs();
    mutable std::mutex m_backOffMutex;
    mutable std::unordered_map<std::string, BackOff> m_backOff;
    mutable uint32_t m_backOffTrust = 0;
    std::atomic<int> m_backOffFirstMs{kBackOffFirstMs};
    std::atomic<int> m_noReply{0};
    void NoteUnusable(const std::string& address, const std::string& problem);
    std::atomic<int> m_unusable{0};
    std::atomic<uint32_t> m_firstUnusableTick{0};
    mutable std::mutex m_unusableMutex;
    std::string m_firstUnusable;
};

// 1 success; 0 a local file that cannot be opened or read whole; -1 any
// other failure (no status 200, no or a zero Content-Length, a short body);
// -2 a transfer error of the HTTP client (refused, reset, timed out), worth
// one retry. The array is empty unless the answer is 1.
VIEWER_API int FetchUrl(CThread* thread, const char* fullAddress, CByteArray* data);
// The value of the first "Content-Length" line (name without regard to case)
// of raw response headers; 0 when absent or without leading digits.
VIEWER_API int64_t GetContentLength(const char* rawHeaders);
