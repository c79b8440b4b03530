/*
 * Replaces files through a temporary sibling and reads existing ones whole. A writer opens its
 * temporary file on construction, remembers any failed write, and ends in either a commit, which
 * renames, or a discard, which deletes. The destructor discards, so leaving early cleans up.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFiles.h"

namespace fs = std::filesystem;

namespace vortana {

AtomicFileWriter::AtomicFileWriter(fs::path target) : m_target(std::move(target))
{
    // If either step fails, m_fp stays null and m_temp empty, and Write and Commit then answer
    // false.
    m_temp = CreateTempSibling(m_target);
    if (m_temp.empty()) return;
    m_fp = std::fopen(m_temp.c_str(), "wb");
    if (!m_fp) {
        std::error_code ec;
        fs::remove(m_temp, ec);
        m_temp.clear();
        return;
    }
    // Held until the file is closed: tells a later cleanup of leftovers of
    // killed writers that this one is alive.
    ::flock(::fileno(m_fp), LOCK_EX | LOCK_NB);
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::Write(const void* data, size_t size)
{
    if (!m_fp) return false;
    // A failure sticks: later writes cannot clear it, and Commit will not rename.
    if (size && std::fwrite(data, 1, size, m_fp) != size) m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::Commit()
{
    if (!m_fp) return false;
    // fflush hands the buffer to the system and fsync puts it on disk. Both come before the
    // rename, so the target's name does not pass to data still unwritten.
    bool ok = !m_failed && std::fflush(m_fp) == 0 && ::fsync(::fileno(m_fp)) == 0;
    // fclose stands first so that it runs even after a failure.
    ok = std::fclose(m_fp) == 0 && ok;
    m_fp = nullptr;
    if (ok) {
        // Keep the permissions of the file being replaced; new files get the
        // usual 0666 less umask rather than the temporary file's 0600.
        struct stat st{};
        mode_t mode;
        if (::stat(m_target.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            // umask can only be read by setting it, so the next line puts it back. A mask of 022
            // gives 0644.
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::chmod(m_temp.c_str(), mode);
        std::error_code ec;
        fs::rename(m_temp, m_target, ec);
        ok = !ec;
    }
    if (!ok) {
        std::error_code ec;
        fs::remove(m_temp, ec);
    }
    // Leaves nothing for the destructor's Discard to delete.
    m_temp.clear();
    return ok;
}

void AtomicFileWriter::Discard()
{
    if (m_fp) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    if (!m_temp.empty()) {
        std::error_code ec;
        fs::remove(m_temp, ec);
        m_temp.clear();
    }
}

bool WriteFileAtomic(const fs::path& target, std::string_view bytes)
{
    AtomicFileWriter w(target);
    return w.Write(bytes.data(), bytes.size()) && w.Commit();
}

ExistingFile ReadExistingFile(const fs::path& path, std::string* content)
{
    content->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOTDIR means that a part of the path is no folder, so the file cannot exist. A folder at
    // the path itself opens, but read then fails and gives Unreadable.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ExistingFile::Missing : ExistingFile::Unreadable;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal arrived before any data was read; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            content->clear();
            return ExistingFile::Unreadable;
        }
        if (n == 0) break;
        content->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ExistingFile::Read;
}

}  // namespace vortana
