#include "WebGrab.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CacheSettings.h"
#include "HostIni.h"
#include "PrivateProfile.h"
#include "StreamingHttp.h"

namespace {

struct KindEntry {
    const char* name;
    double share;
};
// Kinds 0 and 4 have shares so large that their folders are never trimmed.
constexpr KindEntry kKinds[kWebGrabKindCount] = {
    {"WEBGRAB_VEC2", 999999999.9},        {"WEBGRAB_TS3", 10.0},         {"WEBGRAB_TS2", 10.0},
    {"WEBGRAB_TS1", 10.0},                {"WEBGRAB_TEXTURE_TS4", 999999999.9},
    {"WEBGRAB_TEXTURE_TS3", 10.0},        {"WEBGRAB_TEXTURE_HIGH", 50.0},
};

constexpr size_t kDownloadPiece = 524288;

// "%X" of each byte taken as a signed character: two digits for bytes below
// 0x80 (one below 0x10), eight ("FFFFFF80".."FFFFFFFF") from 0x80.
std::string HexOfSignedChars(const char* text)
{
    std::string out;
    char buf[16];
    for (const char* p = text; p && *p; ++p) {
        const int value = static_cast<signed char>(*p);
        std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
        out += buf;
    }
    return out;
}

unsigned BucketOf(const char* address)
{
    unsigned bucket = 1;
    for (const char* p = address; p && *p; ++p) bucket ^= static_cast<unsigned char>(*p);
    return bucket & 0xFF;
}

bool ReadWholeFile(const std::string& path, CByteArray* data)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (ok) {
        data->SetSize(st.st_size);
        auto* dst = data->GetData();
        int64_t done = 0;
        while (done < st.st_size) {
            const ssize_t n = ::read(fd, dst + done, static_cast<size_t>(st.st_size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        ok = done == st.st_size;
        if (ok) {
            // A hit stamps its own access time: mounts with relatime or
            // noatime would leave it old and the file would be trimmed first.
            const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
            ::futimens(fd, times);
        }
    }
    ::close(fd);
    if (!ok) data->RemoveAll();
    return ok;
}

// Written under a temporary name in the bucket and renamed into place, so a
// reader never sees half a file; any failure leaves nothing behind.
void WriteCacheFile(const std::string& path, const CByteArray& data)
{
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos) return;
    std::string temp = path.substr(0, cut + 1) + ".part.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return;
    const uint8_t* src = data.GetData();
    int64_t done = 0;
    const int64_t size = data.GetSize();
    while (done < size) {
        const ssize_t n = ::write(fd, src + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    const bool ok = ::close(fd) == 0 && done == size;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

CString WebGrabKindName(int kind)
{
    return kind >= 0 && kind < kWebGrabKindCount ? CString(kKinds[kind].name) : CString();
}

double WebGrabKindShare(int kind) { return kind >= 0 && kind < kWebGrabKindCount ? kKinds[kind].share : 0.0; }

int64_t WebGrabKindDefaultBodyLimit(int kind)
{
    switch (kind) {
    case WEBGRAB_VEC2:
    case WEBGRAB_TEXTURE_HIGH:
        return int64_t(64) << 20;
    case WEBGRAB_TS3:
    case WEBGRAB_TS2:
    case WEBGRAB_TS1:
    case WEBGRAB_TEXTURE_TS4:
    case WEBGRAB_TEXTURE_TS3:
        return int64_t(16) << 20;
    default:
        return 0;
    }
}

int64_t WebGrabKindBodyLimit(int kind)
{
    if (kind < 0 || kind >= kWebGrabKindCount) return 0;
    const std::string key = std::string("MaxDownloadKB") + kKinds[kind].name;
    const CString text = vortana::ProfileReadString(HostIniPath("Vortana3D.ini"), "Vortana3D", key.c_str(), "");
    const long long kb = std::atoll(text.c_str());
    if (kb > 0 && kb < (int64_t(1) << 40)) return static_cast<int64_t>(kb) * 1024;
    return WebGrabKindDefaultBodyLimit(kind);
}

// --- the session ---------------------------------------------------------

CWebGrabSession::CWebGrabSession(const char* userAgent, void* statusWindow)
    : m_handle(curl_easy_init()), m_userAgent(userAgent ? userAgent : ""), m_statusWindow(statusWindow)
{
}

CWebGrabSession::~CWebGrabSession()
{
    if (m_handle) curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

BOOL CWebGrabSession::Fetch(const char* address, CByteArray* data, long* status, const CThread* stopper,
                            int64_t maxBody)
{
    if (status) *status = 0;
    data->RemoveAll();
    if (!m_handle || !address) return FALSE;
    const auto out = streaming::Get(m_handle, address, m_userAgent, data, kDownloadPiece, nullptr, stopper, maxBody);
    if (status) *status = out.status;
    // Only a whole reply with status 200 is a file; a transfer broken on the
    // way (a short body included) is a failure, never a partial file.
    if (!streaming::IsOk(out) || out.status != 200) {
        data->RemoveAll();
        return FALSE;
    }
    data->vec().shrink_to_fit();
    return TRUE;
}

// --- the downloader ------------------------------------------------------

CWebGrab::CWebGrab() = default;

CWebGrab::~CWebGrab()
{
    if (m_session) {
        TrimCache();
        Reset();
    }
}

void CWebGrab::Reset()
{
    m_session.reset();
    m_kind = -1;
    m_kindName.Empty();
    m_limit = 0.0;
    m_share = 0.0;
    m_maxBody = 0;
    m_cacheFolder.Empty();
}

void CWebGrab::GetKindFolderName(const char* kindName, CString& folderName)
{
    folderName = CString(HexOfSignedChars(kindName).c_str());
}

void CWebGrab::GetCacheFileName(const char* address, CString& fileName)
{
    char bucket[16];
    std::snprintf(bucket, sizeof bucket, "%u\\", BucketOf(address));
    fileName = CString((bucket + HexOfSignedChars(address)).c_str());
}

CString CWebGrab::GetCachePath(const char* address) const
{
    if (m_cacheFolder.IsEmpty() || !address) return CString();
    char bucket[16];
    std::snprintf(bucket, sizeof bucket, "%u/", BucketOf(address));
    std::string path = m_cacheFolder.c_str();
    path += bucket;
    path += HexOfSignedChars(address);
    return CString(path.c_str());
}

BOOL CWebGrab::Init(int kind, const char* userAgent, void* statusWindow)
{
    Reset();
    if (kind == -1) return TRUE;
    if (kind < 0 || kind >= kWebGrabKindCount) return FALSE;
    m_session = std::make_unique<CWebGrabSession>(userAgent, statusWindow);
    if (!m_session->IsOpen()) {
        Reset();
        return FALSE;
    }
    m_kind = kind;
    m_kindName = kKinds[kind].name;
    m_share = kKinds[kind].share;

    const double size = CacheSizeMegabytes();

    // The kind folder and its 256 buckets, private like the root. Without a
    // usable root the downloader still fetches, caching nothing.
    CString root = CacheRootFolder();
    if (!root.IsEmpty()) {
        CString folderName;
        GetKindFolderName(m_kindName, folderName);
        std::string folder = std::string(root.c_str()) + folderName.c_str();
        ::mkdir(folder.c_str(), 0700);
        if (IsPrivateFolder(folder.c_str())) {
            folder += '/';
            for (int bucket = 0; bucket < 256; ++bucket) ::mkdir((folder + std::to_string(bucket)).c_str(), 0700);
            m_cacheFolder = CString(folder.c_str());
        }
    }
    m_limit = size * m_share * 0.01;
    m_maxBody = WebGrabKindBodyLimit(kind);
    return TRUE;
}

BOOL CWebGrab::Download(const char* address, CByteArray* data, const CThread* stopper)
{
    data->RemoveAll();
    m_lastStatus = 0;
    m_lastUnusable.clear();
    if (!m_session || !address) return FALSE;
    const CString path = GetCachePath(address);
    auto unusable = [&] {
        return streaming::UnusableContent(address, data->GetData(), static_cast<size_t>(data->GetSize()));
    };
    if (!path.IsEmpty() && ReadWholeFile(path.c_str(), data)) {
        if (unusable().empty()) {
            m_lastStatus = 200;
            return TRUE;
        }
        // A file in the cache no loader can read (written by an older
        // version, or damaged on disk) is dropped and fetched again.
        ::unlink(path.c_str());
    }
    data->RemoveAll();
    long status = 0;
    const BOOL fetched = m_session->Fetch(address, data, &status, stopper, m_maxBody);
    m_lastStatus = status;
    if (!fetched) return FALSE;
    // A whole reply can still be of no use: an archive the server cut and
    // announced at the cut length, a zip bomb, entries that lead outside
    // the model, a picture whose header lies. Kept, it would answer every
    // later session from the cache and that model would never load; not
    // kept, the next attempt asks the server again.
    if (data->GetSize() > 0) {
        m_lastUnusable = unusable();
        if (!m_lastUnusable.empty()) {
            data->RemoveAll();
            return FALSE;
        }
    }
    // An empty body is answered but never cached; a failed write never fails
    // the download.
    if (!path.IsEmpty() && data->GetSize() > 0) WriteCacheFile(path.c_str(), *data);
    return TRUE;
}

BOOL CWebGrab::IsInCache(const char* address)
{
    if (!m_session || !address) return FALSE;
    const CString path = GetCachePath(address);
    if (path.IsEmpty()) return FALSE;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return FALSE;
    return S_ISREG(st.st_mode) && st.st_size > 0 ? TRUE : FALSE;
}

void CWebGrab::TrimCache()
{
    if (m_cacheFolder.IsEmpty()) return;
    const double keep = 0.75 * m_limit;

    struct Entry {
        struct timespec atime;
        double megabytes;
        int bucket;
        std::string name;
    };
    std::vector<Entry> entries;
    double total = 0.0;

    // Every descent opens the next folder relative to the last with
    // O_NOFOLLOW, and only regular files are listed: a symbolic link planted
    // in the cache is never followed, so trimming stays inside the kind folder.
    const int kindFd = ::open(m_cacheFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (kindFd < 0) return;
    std::vector<int> bucketFds(256, -1);
    for (int bucket = 0; bucket < 256; ++bucket) {
        const std::string name = std::to_string(bucket);
        const int fd = ::openat(kindFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        bucketFds[bucket] = fd;
        DIR* dir = ::fdopendir(::dup(fd));
        if (!dir) continue;
        while (struct dirent* e = ::readdir(dir)) {
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            const double mb = static_cast<double>(st.st_size) * (1.0 / 1048576.0);
            entries.push_back({st.st_atim, mb, bucket, e->d_name});
            total += mb;
        }
        ::closedir(dir);
    }

    if (!(keep >= total)) {
        // Least recently used first.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.atime.tv_sec != b.atime.tv_sec) return a.atime.tv_sec < b.atime.tv_sec;
            return a.atime.tv_nsec < b.atime.tv_nsec;
        });
        for (const Entry& e : entries) {
            if (total <= keep) break;
            ::unlinkat(bucketFds[e.bucket], e.name.c_str(), 0);
            // A file that could not be deleted still counts as removed, so a
            // stuck file cannot make the trim delete everything else.
            total -= e.megabytes;
        }
    }
    for (int fd : bucketFds)
        if (fd >= 0) ::close(fd);
    ::close(kindFd);
}
