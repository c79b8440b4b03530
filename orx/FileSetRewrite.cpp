#include "FileSetRewrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFiles.h"

namespace fs = std::filesystem;

namespace {

// New members get the permissions of the files they replace (or the usual
// ones less umask); temporary files may have been made private.
void TakeMode(const fs::path& temp, const fs::path& target)
{
    struct stat st{};
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::chmod(temp.c_str(), mode);
}

}  // namespace

CFileSetRewrite::~CFileSetRewrite() { Abandon(); }

bool CFileSetRewrite::Begin(const fs::path& folder, const std::string& name, const std::string& kind)
{
    Abandon();
    m_folder = folder.empty() ? fs::path(".") : folder;
    m_prefix = "." + name + "." + kind + "-new.";
    m_lockPath = m_folder / (m_prefix + "lock");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another writer of this set is at work
            ::close(fd);
            return false;
        }
        // The lock counts only while the name still leads to the file locked:
        // a writer that just finished removes its lock file.
        struct stat held{}, named{};
        if (::fstat(fd, &held) == 0 && ::stat(m_lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            m_lockFd = fd;
            RemoveLeftovers();
            return true;
        }
        ::close(fd);
    }
    return false;
}

void CFileSetRewrite::RemoveLeftovers()
{
    // The members of an interrupted write and the side files made from their
    // names (a database journal, a temporary file of a member's own writer).
    const std::string lockName = m_lockPath.filename().string();
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file == lockName) continue;
        if (file.compare(0, m_prefix.size(), m_prefix) == 0 ||
            (file.size() > m_prefix.size() && file[0] == '.' && file.compare(1, m_prefix.size(), m_prefix) == 0))
            doomed.push_back(it->path());
    }
    for (const fs::path& p : doomed) fs::remove(p, ec);
}

fs::path CFileSetRewrite::Member(const fs::path& target)
{
    std::string ext = target.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    const fs::path temp = m_folder / (m_prefix + ext);
    m_members.emplace_back(temp, target);
    return temp;
}

bool CFileSetRewrite::Commit()
{
    if (!Active()) return false;
    bool ok = true;
    for (const auto& [temp, target] : m_members) ok = ok && vortana::FlushFileToDisk(temp);
    if (ok) {
        for (const auto& [temp, target] : m_members) {
            TakeMode(temp, target);
            std::error_code ec;
            fs::rename(temp, target, ec);
            if (ec) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        std::error_code ec;
        for (const fs::path& p : m_obsolete) fs::remove(p, ec);
        // The renames themselves reach the disk with the folder.
        const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    Abandon();
    return ok;
}

void CFileSetRewrite::Abandon()
{
    if (Active()) {
        std::error_code ec;
        for (const auto& [temp, target] : m_members) fs::remove(temp, ec);
        RemoveLeftovers();
        Unlock();
    }
    m_members.clear();
    m_obsolete.clear();
}

void CFileSetRewrite::Unlock()
{
    if (m_lockFd < 0) return;
    std::error_code ec;
    fs::remove(m_lockPath, ec);
    ::close(m_lockFd);
    m_lockFd = -1;
}
