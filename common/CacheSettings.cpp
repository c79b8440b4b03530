/*
 * Locates the user's private cache folder, decides how many megabytes it may hold and empties it
 * on request. A positive MaxCache setting decides the size; otherwise it follows from the free
 * disk space. CacheRootFolder creates and checks the folder on each call, and both the automatic
 * size and the purge give 0 when it returns an empty path. The purge works relative to open folder
 * descriptors and leaves the folders themselves in place.
 */
#include "CacheSettings.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "Home.h"
#include "HostIni.h"
#include "PrivateProfile.h"

namespace {
std::mutex g_freeMutex;
std::function<bool(const char*, uint64_t*)> g_freeSource;

// Makes the folder private when it does not exist yet; an existing one is
// taken as it is (and then checked).
bool MakePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    return errno == EEXIST;
}
}  // namespace

bool IsPrivateFolder(const char* folder)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is refused.
    if (!folder || ::lstat(folder, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return false;
    // No group or other permission bit may be set: 0700 passes, 0750 does not.
    return (st.st_mode & 077) == 0;
}

CString CacheRootFolder()
{
    std::string root = vortana::CacheFolder().string();
    if (root.empty()) return CString();
    if (root.back() != '/') root += '/';
    root += "QzC";
    // Checked before the slash is added, because with a trailing slash lstat would follow a link.
    if (!MakePrivateFolder(root) || !IsPrivateFolder(root.c_str())) return CString();
    root += '/';
    return CString(root.c_str());
}

double ReadMaxCacheSetting()
{
    CString ini = HostIniPath("Vortana3D.ini");
    CString text = vortana::ProfileReadString(ini, "Vortana3D", "MaxCache", "");
    if (text.IsEmpty()) return 0.0;
    // Text that does not start with a number gives 0, which the caller treats as no setting.
    return std::strtod(text.c_str(), nullptr);
}

bool GetDiskFreeBytes(const char* folder, uint64_t* bytes)
{
    {
        std::lock_guard<std::mutex> lock(g_freeMutex);
        // The source runs with the mutex held, so it must not call GetDiskFreeBytes or
        // SetDiskFreeBytesSource itself.
        if (g_freeSource) return g_freeSource(folder, bytes);
    }
    struct statvfs vfs {};
    if (!folder || ::statvfs(folder, &vfs) != 0) return false;
    if (bytes) *bytes = static_cast<uint64_t>(vfs.f_bfree) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}

void SetDiskFreeBytesSource(std::function<bool(const char*, uint64_t*)> source)
{
    std::lock_guard<std::mutex> lock(g_freeMutex);
    g_freeSource = std::move(source);
}

double AutomaticCacheSize(uint64_t freeBytes)
{
    // A quarter of the whole megabytes free, at most 8192: 10240 free gives 2560, while 40960
    // would give 10240 and is cut to 8192.
    double size = static_cast<double>(freeBytes >> 20) * 0.25;
    return size > 8192.0 ? 8192.0 : size;
}

double CacheSizeMegabytes()
{
    double size = ReadMaxCacheSetting();
    if (size > 0.0) return size;
    CString root = CacheRootFolder();
    uint64_t freeBytes = 0;
    if (root.IsEmpty() || !GetDiskFreeBytes(root, &freeBytes)) return 0.0;
    return AutomaticCacheSize(freeBytes);
}

namespace {
// Deletes the non-folder entries of an open folder; with `descend`, also
// those of its real sub-folders (links to folders are deleted as links).
int PurgeFolder(int dirFd, bool descend)
{
    int deleted = 0;
    // closedir closes the descriptor given to fdopendir, so it gets a duplicate; dirFd is still
    // needed below and belongs to the caller.
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir) return 0;
    std::vector<std::string> subfolders;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (descend) subfolders.push_back(name);
        } else if (::unlinkat(dirFd, e->d_name, 0) == 0) {
            ++deleted;
        }
    }
    ::closedir(dir);
    // Passing false stops the descent here, so files in folders one level deeper remain.
    for (const auto& name : subfolders) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        deleted += PurgeFolder(fd, false);
        ::close(fd);
    }
    return deleted;
}
}  // namespace

int PurgeCache()
{
    const CString root = CacheRootFolder();
    if (root.IsEmpty()) return 0;
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) return 0;
    int deleted = 0;
    DIR* dir = ::fdopendir(::dup(rootFd));
    std::vector<std::string> kinds;
    while (dir) {
        struct dirent* e = ::readdir(dir);
        if (!e) break;
        const std::string name = e->d_name;
        struct stat st {};
        // Only real folders are collected, so files lying directly in the root are kept.
        if (name != "." && name != ".." && ::fstatat(rootFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            kinds.push_back(name);
    }
    if (dir) ::closedir(dir);
    for (const auto& name : kinds) {
        const int fd = ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        deleted += PurgeFolder(fd, true);
        ::close(fd);
    }
    ::close(rootFd);
    return deleted;
}
