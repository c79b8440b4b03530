/*
 * Creates temporary files under unused names, in a per-user folder or beside a target file, and
 * clears away leftovers of the second kind. Both creators start from a random number, try names
 * until an exclusive create succeeds, and return an empty path on failure. The new file comes back
 * closed and empty. The cleanup takes a sibling for stale when it can lock it, so a writer must
 * hold an flock on its file to keep it.
 */
#include "TempFiles.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vortana {

namespace {

// O_EXCL makes the test for an existing name and the creation one step. On failure errno must
// reach the callers intact: they try another name only after EEXIST.
bool createExclusive(const fs::path& p)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

unsigned randomStart()
{
    static thread_local std::mt19937 gen(std::random_device{}());
    return gen();
}

}  // namespace

fs::path PrivateTempFolder()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    fs::path dir = base / ("vortana3d-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st{};
    // An existing folder is accepted only when it is a real directory of this user, closed to
    // group and others; lstat keeps a symbolic link from passing as one.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return dir;
}

fs::path CreateUniqueTempFile(const std::string& prefix, const std::string& extension)
{
    const fs::path dir = PrivateTempFolder();
    if (dir.empty()) return {};
    const std::string pre = prefix.substr(0, 3);
    const std::string ext = extension.empty() ? "" : "." + extension;
    unsigned start = randomStart();
    char hex[8];
    for (unsigned k = 0; k < 0x10000; ++k) {
        // The mask wraps the count: from FFFE the names run FFFE, FFFF, 0000, so each of the 65536
        // is tried once.
        std::snprintf(hex, sizeof hex, "%04X", (start + k) & 0xFFFF);
        fs::path p = dir / (pre + hex + ext);
        if (createExclusive(p)) return p;
        if (errno != EEXIST) return {};
    }
    return {};
}

fs::path CreateTempSibling(const fs::path& target)
{
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string stem = "." + target.filename().string() + ".";
    unsigned start = randomStart();
    char tag[16];
    for (unsigned k = 0; k < 1000; ++k) {
        // The odd multiplier keeps the tags distinct modulo 2^32. Their eight digits must match
        // what isTempSiblingName expects.
        std::snprintf(tag, sizeof tag, "%08x", start + k * 2654435761u);
        fs::path p = dir / (stem + tag + ".tmp");
        if (createExclusive(p)) return p;
        if (errno != EEXIST) return {};
    }
    return {};
}

namespace {

// ".NAME." followed by eight hexadecimal digits and ".tmp", nothing after.
bool isTempSiblingName(const std::string& file, const std::string& name)
{
    const std::string head = "." + name + ".";
    // For "a.shp" the head ".a.shp." has 7 characters, so only names of 19 can match.
    if (file.size() != head.size() + 8 + 4 || file.compare(0, head.size(), head) != 0) return false;
    for (size_t i = head.size(); i < head.size() + 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(file[i]))) return false;
    return file.compare(head.size() + 8, 4, ".tmp") == 0;
}

}  // namespace

bool FlushFileToDisk(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    // close comes first in the condition so that it runs even after a failed fsync.
    return ::close(fd) == 0 && ok;
}

int RemoveStaleTempSiblings(const fs::path& target)
{
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    if (name.empty()) return 0;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (!isTempSiblingName(p.filename().string(), name)) continue;
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A writer that is still alive holds the lock: its file stays.
        const bool stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale) {
            std::error_code rc;
            if (fs::remove(p, rc)) ++removed;
        }
        ::close(fd);
        // A killed writer may have been rewriting the sibling itself through
        // a temporary of its own (a table written into a set's member):
        // that one is named after the sibling and would be found by nothing
        // else once the sibling is gone.
        if (stale) removed += RemoveStaleTempSiblings(p);
    }
    return removed;
}

}  // namespace vortana
