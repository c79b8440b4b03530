#include "UpdaterFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ControlRegistry.h"
#include "Home.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

long FindInstallFolder(CString* modulePath)
{
    modulePath->Empty();
    vortana::com::RegistrationRecord record;
    if ((vortana::com::ReadRegistrationByTypeLib(kMainControlTypeLib, &record) && !record.modulePath.empty()) ||
        (vortana::com::ReadRegistration(kMainControlProgId, &record) && !record.modulePath.empty())) {
        // The whole path: a path cut at a fixed length would name another file.
        *modulePath = record.modulePath.c_str();
        return 0;
    }
    return kErrorFileNotFound;
}

CString InstallFolderOf(const CString& modulePath)
{
    const std::string module = modulePath.str();
    if (module.empty() || module[0] != '/') return CString();
    std::error_code ec;
    if (!fs::is_regular_file(module, ec)) return CString();
    const CString folder = GetFolderFromPath(module.c_str());
    const std::string text = folder.str();
    if (text.empty() || text[0] != '/') return CString();
    // The folder as the file system knows it: no "." or ".." parts, no
    // doubled separators, no links on the way, and never the root itself.
    const fs::path canonical = fs::canonical(text, ec);
    if (ec || canonical.string() != text || canonical == canonical.root_path()) return CString();
    if (!fs::is_regular_file(canonical / kMainControlLibrary, ec)) return CString();
    return folder;
}

CString InstallRootOf(const CString& moduleFolder)
{
    const std::string folder = moduleFolder.str();
    const std::string tail = "/lib/vortana3d";
    if (folder.size() <= tail.size() || folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0)
        return CString();
    return CString(folder.substr(0, folder.size() - tail.size()).c_str());
}

CString CarriedFilePath(const CString& root, const UpdaterPayloadRow& row)
{
    CString path = root;
    if (!row.folder.empty()) path += CString(("/" + row.folder).c_str());
    return path + CString(("/" + row.fileName).c_str());
}

fs::path MainControlDataFolder() { return vortana::DataFolder() / "Vortana3Dplugin"; }

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

mode_t newFileMode(bool executable)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return (executable ? 0777 : 0666) & ~mask;
}

// Writes bytes to a new sibling of target and renames it over the target.
bool replaceWith(const fs::path& target, const uint8_t* data, size_t size, bool executable,
                 int (*fill)(int fd, const void* ctx) = nullptr, const void* ctx = nullptr)
{
    // Leftovers of a run that was killed half-way are not worth keeping.
    vortana::RemoveStaleTempSiblings(target);
    const fs::path temp = vortana::CreateTempSibling(target);
    if (temp.empty()) return false;
    bool ok = false;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ok = fill ? fill(fd, ctx) != 0 : writeAll(fd, data, size);
        // The replaced file's permissions, else those of a new file.
        struct stat st{};
        const mode_t mode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777)
                                                                                   : newFileMode(executable);
        ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
    }
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

int copyFromFd(int out, const void* ctx)
{
    const int in = *static_cast<const int*>(ctx);
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) return 1;
        if (!writeAll(out, buffer, static_cast<size_t>(n))) return 0;
    }
}

// Empties the opened folder (fd is consumed). Links are removed, not
// followed; read-only entries get their owner's write permission first.
bool emptyFolder(int fd, const char* keep)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Our own write permission on the folder, or nothing in it can go.
    struct stat self{};
    if (::fstat(fd, &self) == 0 && !(self.st_mode & S_IWUSR)) ::fchmod(fd, (self.st_mode & 07777) | S_IWUSR | S_IXUSR);
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) ok = false;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (keep && std::strcmp(name, keep) == 0) continue;
        struct stat st{};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !emptyFolder(sub, nullptr) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                ok = false;
                break;
            }
        } else {
            if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
                ::fchmodat(fd, name, (st.st_mode & 07777) | S_IWUSR, 0);
            if (::unlinkat(fd, name, 0) != 0) {
                ok = false;
                break;
            }
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

BOOL ExtractResourceFile(const UpdaterPayloadRow& row, const char* path)
{
    if (!row.data || row.size == 0 || !path || !*path) return FALSE;
    return replaceWith(path, row.data, row.size, row.executable) ? TRUE : FALSE;
}

BOOL DeleteFolderTree(const char* folder)
{
    if (!folder || !*folder) return FALSE;
    struct stat st{};
    if (::lstat(folder, &st) != 0) return FALSE;
    if (S_ISLNK(st.st_mode)) return ::unlink(folder) == 0 ? TRUE : FALSE;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FALSE;
    if (!emptyFolder(fd, nullptr)) return FALSE;
    return ::rmdir(folder) == 0 ? TRUE : FALSE;
}

BOOL DeleteFolderContentsExcept(const char* folder, const char* keep)
{
    if (!folder || !*folder) return FALSE;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FALSE;
    return emptyFolder(fd, keep) ? TRUE : FALSE;
}

BOOL CopyFileContents(const fs::path& source, const fs::path& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FALSE;
    const int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    bool ok = out >= 0 && copyFromFd(out, &in) && ::fsync(out) == 0;
    if (out >= 0) ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok ? TRUE : FALSE;
}

BOOL ReplaceFileWithCopy(const fs::path& source, const fs::path& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FALSE;
    const bool ok = replaceWith(target, nullptr, 0, false, copyFromFd, &in);
    ::close(in);
    return ok ? TRUE : FALSE;
}
