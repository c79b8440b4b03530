#include "UpdaterFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ControlRegistry.h"
#include "Home.h"
#include "AtomicFile.h"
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

// --- whole updates ----------------------------------------------------------------------------

namespace {

// Staged files and the old files they replace wait in one folder of the
// root, so that whatever a kill leaves of them goes with that folder.
constexpr const char* kStagingName = ".Vortana3DPatch.staging";
constexpr const char* kJournalName = ".Vortana3DPatch.journal";

struct JournalEntry {
    std::string target;
    bool hadOld = false;
};

fs::path stagingFolder(const std::string& root) { return fs::path(root) / kStagingName; }
std::string stagedPath(const std::string& root, size_t i) { return (stagingFolder(root) / std::to_string(i)).string(); }
std::string backupPath(const std::string& root, size_t i)
{
    return (stagingFolder(root) / (std::to_string(i) + ".old")).string();
}

// The journal: a state line, then one line per target: "1" or "0" (whether
// there was an old file), a tab and the target's path; entry i's files are
// "i" and "i.old" in the staging folder.
std::string journalText(const char* state, const std::vector<JournalEntry>& entries)
{
    std::string text = std::string(state) + "\n";
    for (const JournalEntry& e : entries) text += std::string(e.hadOld ? "1" : "0") + "\t" + e.target + "\n";
    return text;
}

bool readJournal(const fs::path& path, std::string* state, std::vector<JournalEntry>* entries)
{
    std::string text;
    if (vortana::ReadExistingFile(path, &text) != vortana::ExistingFile::Read) return false;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;  // written whole or not at all
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            *state = line;
            first = false;
            continue;
        }
        if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != '\t') return false;
        entries->push_back({line.substr(2), line[0] == '1'});
    }
    return !first && (*state == "PREPARED" || *state == "APPLIED");
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts every target back as it was: the old file from its backup, a new one
// removed. The staging folder goes afterwards.
void rollBack(const std::string& root, const std::vector<JournalEntry>& entries)
{
    for (size_t i = entries.size(); i-- > 0;) {
        const JournalEntry& e = entries[i];
        const std::string backup = backupPath(root, i);
        if (e.hadOld) {
            if (exists(backup)) ::rename(backup.c_str(), e.target.c_str());
        } else if (!exists(stagedPath(root, i))) {
            // Its staged file was moved into place: the new file goes.
            ::unlink(e.target.c_str());
        }
    }
}

// Writes the journal whole: through a file of the staging folder (so that a
// kill leaves nothing of it beside the installation), flushed, then renamed.
bool writeJournal(const std::string& root, const fs::path& journal, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(stagingFolder(root), ec);
    const std::string temp = (stagingFolder(root) / "journal").string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), journal.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void removeStaging(const std::string& root)
{
    std::error_code ec;
    fs::remove_all(stagingFolder(root), ec);
}

}  // namespace

fs::path UpdateJournalPath(const CString& root) { return fs::path(root.str()) / kJournalName; }

BOOL RecoverUnfinishedUpdate(const CString& root)
{
    const std::string where = root.str();
    const fs::path journal = UpdateJournalPath(root);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(journal, ec))) {
        std::string state;
        std::vector<JournalEntry> entries;
        if (!readJournal(journal, &state, &entries)) return FALSE;
        // Applied: every target is new, only the old files are left to go.
        if (state != "APPLIED") rollBack(where, entries);
        removeStaging(where);
        if (!fs::remove(journal, ec)) return FALSE;
        return TRUE;
    }
    // Staged files of an update killed before its replacements began.
    removeStaging(where);
    return !fs::exists(fs::symlink_status(stagingFolder(where), ec)) ? TRUE : FALSE;
}

CUpdateTransaction::CUpdateTransaction(const CString& root) : m_root(root.str())
{
    removeStaging(m_root);
}

CUpdateTransaction::~CUpdateTransaction()
{
    if (!m_done) Discard();
}

BOOL CUpdateTransaction::Stage(const UpdaterPayloadRow& row)
{
    const CString path = CarriedFilePath(CString(m_root.c_str()), row);
    const std::string target = path.str();
    for (const Entry& e : m_entries)
        if (e.target == target) return FALSE;  // one file, one row
    struct stat st {};
    const bool hadOld = ::lstat(target.c_str(), &st) == 0;
    // Only a file (or a link, replaced as it is) can be replaced by a file.
    if (hadOld && S_ISDIR(st.st_mode)) return FALSE;
    CreateFolderTree(GetFolderFromPath(path));
    std::error_code ec;
    fs::create_directories(stagingFolder(m_root), ec);
    const std::string staged = stagedPath(m_root, m_entries.size());
    if (!ExtractResourceFile(row, staged.c_str())) {
        ::unlink(staged.c_str());
        return FALSE;
    }
    // The file being replaced keeps its permissions.
    struct stat real {};
    if (hadOld && ::stat(target.c_str(), &real) == 0 && S_ISREG(real.st_mode))
        ::chmod(staged.c_str(), real.st_mode & 07777);
    m_entries.push_back({target, hadOld});
    return TRUE;
}

void CUpdateTransaction::Discard()
{
    removeStaging(m_root);
    m_entries.clear();
    m_done = true;
}

BOOL CUpdateTransaction::Commit(CString* failedPath)
{
    m_done = true;
    std::vector<JournalEntry> entries;
    for (const Entry& e : m_entries) entries.push_back({e.target, e.hadOld});
    const fs::path journal = UpdateJournalPath(CString(m_root.c_str()));
    if (entries.empty()) {
        removeStaging(m_root);
        return TRUE;
    }
    // The journal is whole before the first target is touched.
    if (!writeJournal(m_root, journal, journalText("PREPARED", entries))) {
        if (failedPath) *failedPath = journal.string().c_str();
        removeStaging(m_root);
        return FALSE;
    }
    std::error_code ec;
    for (size_t i = 0; i < entries.size(); ++i) {
        const JournalEntry& e = entries[i];
        const std::string staged = stagedPath(m_root, i), backup = backupPath(m_root, i);
        bool ok = true;
        if (e.hadOld) ok = ::rename(e.target.c_str(), backup.c_str()) == 0;
        if (ok && ::rename(staged.c_str(), e.target.c_str()) != 0) {
            ok = false;
            if (e.hadOld) ::rename(backup.c_str(), e.target.c_str());
        }
        if (!ok) {
            if (failedPath) *failedPath = e.target.c_str();
            rollBack(m_root, entries);
            removeStaging(m_root);
            fs::remove(journal, ec);
            return FALSE;
        }
    }
    // Every target is new: from here the update only has to be finished.
    writeJournal(m_root, journal, journalText("APPLIED", entries));
    removeStaging(m_root);
    fs::remove(journal, ec);
    return TRUE;
}

UpdateOutcome RunUpdate(const CString& root, const std::vector<UpdaterPayloadRow>& rows,
                        const UpdateCallbacks& callbacks, CString* detail)
{
    // An update cut short before (a kill, a power loss) is finished or
    // rolled back first, so that this one starts from a whole installation.
    if (!RecoverUnfinishedUpdate(root)) {
        if (detail) *detail = UpdateJournalPath(root).string().c_str();
        return UpdateOutcome::NotRecovered;
    }
    CUpdateTransaction update(root);
    for (const UpdaterPayloadRow& row : rows) {
        if (!update.Stage(row) && callbacks.stopAfterFailure &&
            callbacks.stopAfterFailure(CarriedFilePath(root, row))) {
            update.Discard();
            return UpdateOutcome::Stopped;
        }
        if (callbacks.progress) callbacks.progress(row.progress);
    }
    if (!update.Commit(detail)) return UpdateOutcome::NotReplaced;
    // The control rebuilds the data folder's contents when it next starts.
    const fs::path dataFolder = MainControlDataFolder();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dataFolder / kPoiDatabaseName, ec)))
        DeleteFolderContentsExcept(dataFolder.c_str(), kPoiDatabaseName);
    else
        DeleteFolderTree(dataFolder.c_str());
    if (callbacks.progress) callbacks.progress(100);
    return UpdateOutcome::Done;
}
