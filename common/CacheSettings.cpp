#include "CacheSettings.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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
    if (!folder || ::lstat(folder, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0;
}

CString CacheRootFolder()
{
    std::string root = vortana::CacheFolder().string();
    if (root.empty()) return CString();
    if (root.back() != '/') root += '/';
    root += "QzC";
    if (!MakePrivateFolder(root) || !IsPrivateFolder(root.c_str())) return CString();
    root += '/';
    return CString(root.c_str());
}

double ReadMaxCacheSetting()
{
    CString ini = HostIniPath("Vortana3D.ini");
    CString text = vortana::ProfileReadString(ini, "Vortana3D", "MaxCache", "");
    if (text.IsEmpty()) return 0.0;
    return std::strtod(text.c_str(), nullptr);
}

bool GetDiskFreeBytes(const char* folder, uint64_t* bytes)
{
    {
        std::lock_guard<std::mutex> lock(g_freeMutex);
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
