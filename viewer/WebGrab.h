// The downloader of a loading thread: fetches full addresses over HTTP or
// HTTPS through one long-lived client handle and keeps every body it fetched
// in a disk cache, one folder per kind of file, each kept under its own share
// of the cache size.
//
// On disk: <cache root>/<kind folder>/<bucket>/<hex name>, where the kind
// folder is the kind name in upper-case hexadecimal, the bucket 1 xor every
// byte of the address (0..255) and the hex name the address byte by byte.
// A cache file holds the body exactly as received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CString.h"
#include "Collections.h"
#include "Thread.h"

enum WebGrabKind : int32_t {
    WEBGRAB_VEC2 = 0,
    WEBGRAB_TS3 = 1,
    WEBGRAB_TS2 = 2,
    WEBGRAB_TS1 = 3,
    WEBGRAB_TEXTURE_TS4 = 4,
    WEBGRAB_TEXTURE_TS3 = 5,
    WEBGRAB_TEXTURE_HIGH = 6,
};
constexpr int kWebGrabKindCount = 7;

// The kind's name ("WEBGRAB_TS1") and share of the cache size in per cent;
// empty text and 0 for a value outside the table.
VIEWER_API CString WebGrabKindName(int kind);
VIEWER_API double WebGrabKindShare(int kind);
// The largest body a download of the kind takes, in bytes (checked while it
// arrives): the setting "MaxDownloadKB<kind name>" (e.g.
// "MaxDownloadKBWEBGRAB_TS1", kilobytes) of section "Vortana3D" in
// "Vortana3D.ini" when above 0, else a default a few times the largest file
// of the kind a project holds (64 MB for model archives and the finest
// textures, 16 MB for tile meshes and tile textures). 0 outside the table.
VIEWER_API int64_t WebGrabKindBodyLimit(int kind);
VIEWER_API int64_t WebGrabKindDefaultBodyLimit(int kind);

// The client of one downloader: an HTTP handle kept open between fetches so
// connections are reused.
class VIEWER_API CWebGrabSession {
public:
    CWebGrabSession(const char* userAgent, void* statusWindow);
    virtual ~CWebGrabSession();
    CWebGrabSession(const CWebGrabSession&) = delete;
    CWebGrabSession& operator=(const CWebGrabSession&) = delete;

    bool IsOpen() const { return m_handle != nullptr; }
    // GET of the address into the array (emptied first). TRUE only for a
    // complete reply with status 200; otherwise the array is empty. Ended
    // (FALSE) as soon as `stopper` is stopping; `maxBody` above 0 bounds it.
    BOOL Fetch(const char* address, CByteArray* data, long* status, const CThread* stopper = nullptr,
               int64_t maxBody = 0);
    void* GetStatusWindow() const { return m_statusWindow; }

private:
    void* m_handle = nullptr;
    CString m_userAgent;
    void* m_statusWindow = nullptr;
};

class VIEWER_API CWebGrab {
public:
    CWebGrab();
    virtual ~CWebGrab();
    CWebGrab(const CWebGrab&) = delete;
    CWebGrab& operator=(const CWebGrab&) = delete;

    // Binds the downloader to a kind; -1 leaves it unbound (TRUE). FALSE for a
    // kind outside the table or when the client cannot be made.
    BOOL Init(int kind, const char* userAgent, void* statusWindow);
    // The file of a full address: from the cache when there, else fetched and
    // stored. FALSE (array empty) for any failure, a broken transfer included.
    // A reply no loader can use (streaming::UnusableContent: an archive that
    // is not whole, unpacks to too much or leads outside the model, a
    // picture code-stream whose header lies) is a failure and is never
    // stored; such a file found in the cache is deleted and fetched again.
    // The transfer ends as soon as `stopper` (may be null) is
    // stopping; the body is bounded by the kind's WebGrabKindBodyLimit.
    BOOL Download(const char* address, CByteArray* data, const CThread* stopper = nullptr);
    // The HTTP status of the last Download's reply: 200 also for a file the
    // cache answered, 0 when no reply came (a broken or refused connection).
    long GetLastStatus() const { return m_lastStatus; }
    // Why the last Download's whole reply was refused as of no use to any
    // loader (streaming::UnusableContent); empty when it was not.
    const std::string& GetLastUnusable() const { return m_lastUnusable; }
    // TRUE when bound and the address's cache file exists with a size above 0.
    BOOL IsInCache(const char* address);
    // Deletes the least recently used files of the kind until the folder
    // holds at most three quarters of the limit.
    void TrimCache();
    // Drops the client and clears every field (unbound).
    void Reset();

    static void GetKindFolderName(const char* kindName, CString& folderName);
    // "%u\%s": the bucket and the address in hexadecimal.
    static void GetCacheFileName(const char* address, CString& fileName);

    int GetKind() const { return m_kind; }
    const CString& GetKindName() const { return m_kindName; }
    double GetLimit() const { return m_limit; }
    double GetShare() const { return m_share; }
    int64_t GetMaxBody() const { return m_maxBody; }
    // The kind folder with a trailing '/'; empty when caching is off (unbound,
    // or the cache root is not usable).
    const CString& GetCacheFolder() const { return m_cacheFolder; }
    // The native path of the address's cache file (empty when caching is off).
    CString GetCachePath(const char* address) const;

private:
    int32_t m_kind = -1;
    CString m_kindName;
    double m_limit = 0.0;
    double m_share = 0.0;
    int64_t m_maxBody = 0;  // read at Init
    long m_lastStatus = 0;
    std::string m_lastUnusable;
    std::unique_ptr<CWebGrabSession> m_session;
    CString m_cacheFolder;
};

// A certificate file (PEM) trusted for HTTPS project servers instead of the
// system's authorities, for private servers; nullptr or "" restores the
// system's. Host names are always checked.
VIEWER_API void SetStreamingCertificateFile(const char* path);
VIEWER_API CString GetStreamingCertificateFile();
// Counts the changes of that file: a server's failures seen under another
// trust are forgotten.
VIEWER_API uint32_t StreamingTrustGeneration();
