// What the updater does to files, without any window: finding the
// installation through the main control's registration record, writing one
// carried file over its installed copy, and removing a folder tree. The
// dialog (UpdaterDlg.h) runs these in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CString.h"
#include "FileUtils.h"

// The main control, as its registration record names it.
inline constexpr const char* kMainControlTypeLib = "{F5C7BED6-AD1A-438C-975E-4090DE8A1E67}";
inline constexpr const char* kMainControlProgId = "VORTANA3DPLUGIN.Vortana3DpluginCtrl.1";
inline constexpr const char* kMainControlLibrary = "libVortana3Dplugin.so";
// The points-of-interest database kept across the reset of the data folder.
inline constexpr const char* kPoiDatabaseName = "Vortana3Dpoi.dat";

// Error codes of the lookup, as the system's own.
inline constexpr long kErrorFileNotFound = 2;

// One carried file: the bytes to write and the name they get in the
// installation folder. The bytes belong to the caller (the program's
// embedded blobs, or a test's buffers).
struct UpdaterPayloadRow {
    int resource = 0;          // number of the carried file
    std::string folder;        // where the installation loads it from, below
                               // its root: "bin", "lib/vortana3d", "share/vortana3d"
    std::string fileName;      // name in that folder
    int progress = 0;          // bar value once the file is done
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool executable = true;    // programs and libraries; data files are not
};

// The module path registered for the main control: the record of its type
// library first, else the record of its ProgID. 0 with the path, or
// kErrorFileNotFound with the text left empty when neither record names one.
long FindInstallFolder(CString* modulePath);

// The installation folder of a registered module path, or an empty text when
// it cannot be trusted: the path must be absolute and name an existing file,
// and its folder must be canonical, not the root, and hold the main
// control's library. A recursive delete runs under what this answers.
CString InstallFolderOf(const CString& modulePath);

// The root of the installation whose library folder ("<root>/lib/vortana3d")
// holds the main control, or an empty text when `moduleFolder` (as
// InstallFolderOf answers it) is no such folder.
CString InstallRootOf(const CString& moduleFolder);

// Where a carried file goes in the installation under `root`.
CString CarriedFilePath(const CString& root, const UpdaterPayloadRow& row);

// The main control's data folder: "Vortana3Dplugin" under the data folder
// of the home folder.
std::filesystem::path MainControlDataFolder();

// Writes the row's bytes over `path`: a temporary sibling is written whole,
// flushed and renamed over the target, so the target is either the old file
// or the complete new one. A file being replaced keeps its permissions; a
// new file gets 0777 (programs, libraries) or 0666 less the umask. TRUE only
// when every byte was written and the rename succeeded; FALSE for a row
// without bytes, and then nothing is left behind.
BOOL ExtractResourceFile(const UpdaterPayloadRow& row, const char* path);

// Deletes the folder with everything in it. Entries are found relative to
// the opened folder and never through a symbolic link: a link is removed as
// it is, its target stays. Read-only entries are made writable first. FALSE
// (and the rest kept) when anything cannot be deleted, or when the folder
// cannot be opened. A link given as the folder itself is removed.
BOOL DeleteFolderTree(const char* folder);
// Deletes everything in the folder except the entry named `keep`; the
// folder stays. FALSE when anything else cannot be deleted.
BOOL DeleteFolderContentsExcept(const char* folder, const char* keep);

// Copies a file's bytes into an existing file (truncating it) and flushes
// them; TRUE only when the copy is complete.
BOOL CopyFileContents(const std::filesystem::path& source, const std::filesystem::path& target);
// Replaces `target` with a copy of `source` through a temporary sibling: the
// target is either untouched or the complete copy.
BOOL ReplaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// A whole update of an installation: every carried file is first written
// into a staging folder of the installation's root; only when all are there
// are the targets replaced (the old files moved into the staging folder),
// under a journal in the root that names each one. A replacement that fails, or a kill at any point, leaves the old
// installation or the new one whole: RecoverUnfinishedUpdate, run before the
// next update, finishes an update whose replacements were all made and
// rolls back one cut short.
class CUpdateTransaction {
public:
    explicit CUpdateTransaction(const CString& root);
    ~CUpdateTransaction();  // discards what was staged unless committed
    CUpdateTransaction(const CUpdateTransaction&) = delete;
    CUpdateTransaction& operator=(const CUpdateTransaction&) = delete;

    // Writes the row's file into the staging folder; FALSE (nothing left of
    // it) when it cannot be written or the target is no file that can be
    // replaced (a folder in its place).
    BOOL Stage(const UpdaterPayloadRow& row);
    // Replaces every staged target; FALSE with the path that failed, and
    // then every target is as it was before.
    BOOL Commit(CString* failedPath);
    // Removes what was staged; the installation is untouched.
    void Discard();

private:
    struct Entry {
        std::string target;
        bool hadOld = false;
    };
    std::string m_root;
    std::vector<Entry> m_entries;
    bool m_done = false;
};

// The journal of an update in the installation's root.
std::filesystem::path UpdateJournalPath(const CString& root);
// Finishes or rolls back an update cut short under `root`; TRUE when there
// was none or it was brought to an end.
BOOL RecoverUnfinishedUpdate(const CString& root);

// The file work of one update, in the procedure's order: an update cut short
// before is recovered; every row is staged (`stopAfterFailure(path)` is asked
// for a file that cannot be written: true stops with nothing changed, false
// skips that file), `progress(value)` follows each row; the targets are
// replaced together; the main control's data folder is emptied but for the
// points-of-interest database, which never leaves its place.
enum class UpdateOutcome { Done, NotRecovered, Stopped, NotReplaced };
struct UpdateCallbacks {
    std::function<bool(const CString& path)> stopAfterFailure;
    std::function<void(int value)> progress;
};
// `detail`: the journal for NotRecovered, the file that failed for
// NotReplaced.
UpdateOutcome RunUpdate(const CString& root, const std::vector<UpdaterPayloadRow>& rows,
                        const UpdateCallbacks& callbacks, CString* detail);
