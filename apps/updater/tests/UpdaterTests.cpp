// The updater against a temporary installation: a fake main-control library
// registered in the test's own profile, a data folder with the
// points-of-interest database, other files and a sub-folder, and carried
// files supplied by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <random>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ControlRegistry.h"
#include "TempFiles.h"
#include "UpdaterDlg.h"
#include "UpdaterFiles.h"
#include "UpdaterMessageBox.h"
#include "UpdaterPayload.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps a reference to argc and the argv pointer, so all of them are static and
// outlive it. It is made on the first call and never deleted, since a process may hold only one at
// a time.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "updater_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::string ReadAll(const fs::path& p)
{
    // A file that cannot be opened reads as an empty text, so a comparison with non-empty bytes
    // fails instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteAll(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

struct Message {
    std::string text;
    std::string caption;
    int style;
};

// Every message box of a test: recorded, answered from a queue (IDOK when
// the queue is empty).
class Answers {
public:
    // The hook is one for the whole process and captures this, so only one Answers can be in force
    // at a time and it has to outlive the boxes it answers. Replies go out in the order the boxes
    // come up.
    Answers()
    {
        SetUpdaterMessageBoxHook([this](const CString& text, const CString& caption, int style) {
            seen.push_back({text.str(), caption.str(), style});
            if (replies.empty()) return static_cast<int>(IDOK);
            const int r = replies.front();
            replies.pop_front();
            return r;
        });
    }
    // An empty function unsets the hook, so no later box reaches a destroyed object.
    ~Answers() { SetUpdaterMessageBoxHook({}); }
    std::deque<int> replies;
    std::vector<Message> seen;
};

// The progress values the picture area is painted with, in order.
class ProgressLog : public QObject {
public:
    // The filter sees a paint event before the picture area does, and reads the value the area is
    // about to be drawn with. Paints from before the log was made are not in it.
    explicit ProgressLog(CUpdaterDlg& dlg) : m_dlg(dlg) { dlg.PictureArea()->installEventFilter(this); }
    std::vector<int> values;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) values.push_back(m_dlg.GetProgress());
        return false;
    }

private:
    CUpdaterDlg& m_dlg;
};

const char* const kNotFound =
    "Attenzione!\nImpossibile trovare una installazione precedente di Vortana 3D!\n"
    "Si consiglia di installare il prodotto utilizzando la procedura di setup.";
const char* const kConfirm = "Confermi aggiornamento dell'installazione di Vortana 3D?";

// Builds a small installation, its registration and a data folder before each test, all under the
// folder that VORTANA3D_HOME names. googletest makes a new fixture object for each test, so blobs
// and rows start empty, while files on disk last and are cleared in SetUp.
class UpdaterRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // The path must be canonical: InstallFolderOf refuses a folder whose text differs from its
        // canonical form, so a link anywhere above the home would make the lookup fail. The
        // variable has to be set and name an existing folder.
        home = fs::canonical(std::getenv("VORTANA3D_HOME"));
        // An installation as it is laid out: programs in bin/, libraries and
        // modules in lib/vortana3d/, data in share/vortana3d/.
        root = home / "install";
        // InstallRootOf accepts a library folder only with this ending and cuts it off, which
        // gives root back.
        install = root / "lib" / "vortana3d";
        fs::remove_all(root);
        fs::create_directories(install);
        fs::create_directories(root / "bin");
        // Of the twelve carried files only the control's library and libQzimage.so exist
        // beforehand, so one run covers both cases of a transaction: an old file set aside and a
        // target that was not there.
        WriteAll(install / kMainControlLibrary, "old control");
        WriteAll(install / "libQzimage.so", "old image library");
        Register(install / kMainControlLibrary);

        data = MainControlDataFolder();
        fs::remove_all(data);
        fs::create_directories(data / "P3D" / "XXX");
        poiBytes = RandomBytes(70000, 7);
        WriteAll(data / kPoiDatabaseName, poiBytes);
        WriteAll(data / "Vortana3Dcom.dat", "places");
        WriteAll(data / "P3D" / "XXX.p3d", "[SUPERMODEL]\n");
        WriteAll(data / "P3D" / "XXX" / "tile.ts1", "tile");
        WriteAll(data / "readonly.dat", "ro");
        fs::permissions(data / "readonly.dat", fs::perms::owner_read | fs::perms::group_read);
        outside = home / "outside.txt";
        WriteAll(outside, "must survive");
        // The link lies in the folder to be emptied and points out of it: unlinking must take the
        // link and leave outside.txt.
        fs::create_symlink(outside, data / "link.txt");

        // The carried files, in the order and with the values of the
        // procedure's table as it stands for this system.
        const std::vector<std::pair<std::string, int>> names = {
            {"libKinovo.so", 3},       {"libFotrix.so", 6},     {"Vortana3D", 9},
            {"libVortana3Doverview.so", 12}, {kMainControlLibrary, 20}, {"libVortana3DViewer.so", 23},
            {"libPLXsvr2.so", 44},     {"Qzconv400.dat", 53},   {"libQzconv.so", 59},
            {"libQzimage.so", 80},     {"libQzzip.so", 96},     {"libPindra.so", 97}};
        unsigned seed = 100;
        for (const auto& [name, progress] : names) {
            // Each blob has its own size and bytes, from 1000 + 100 * 37 = 4700 for the first to
            // 1000 + 111 * 37 = 5107 for the twelfth, so a file written under another's name is
            // noticed.
            blobs.push_back(RandomBytes(1000 + seed * 37, seed));
            ++seed;
            UpdaterPayloadRow row;
            row.fileName = name;
            row.progress = progress;
            row.executable = name != "Qzconv400.dat";
            row.folder = name == "Qzconv400.dat" ? "share/vortana3d" : name == "Vortana3D" ? "bin" : "lib/vortana3d";
            rows.push_back(row);
        }
        // The pointers are taken in a second pass, once blobs is full: a push_back that grows the
        // vector moves its strings. The rows only borrow these bytes.
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].data = reinterpret_cast<const uint8_t*>(blobs[i].data());
            rows[i].size = blobs[i].size();
        }
    }

    void TearDown() override
    {
        vortana::com::RemoveRegistration(kMainControlProgId);
        vortana::com::RemoveRegistration("VORTANATEST.Other.1");
    }

    // With the defaults the record answers both lookups of FindInstallFolder, by type library and
    // by ProgID. A failed ASSERT leaves only this helper, not the test that called it.
    static void Register(const fs::path& module, const std::string& progId = kMainControlProgId,
                         const std::string& typeLib = kMainControlTypeLib)
    {
        vortana::com::RegistrationRecord r;
        r.progId = progId;
        r.classId = "{E8559042-11B8-4B1E-899A-C0529C9F9D20}";
        r.typeName = "Vortana3Dplugin Control";
        r.typeLibId = typeLib;
        r.version = "1.0";
        r.modulePath = module.string();
        ASSERT_TRUE(vortana::com::WriteRegistration(r));
    }

    // Records what lies below the folder as file content, the path a link names, or a mark for a
    // folder, so two states compare with one ==. Permissions and times are not part of it.
    std::map<std::string, std::string> Snapshot(const fs::path& folder)
    {
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            const auto rel = fs::relative(it->path(), folder).string();
            // Links are asked for first, because is_regular_file follows a link and would record
            // the bytes of its target.
            if (it->is_symlink()) files[rel] = "->" + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file()) files[rel] = ReadAll(it->path());
            else files[rel] = "<dir>";
        }
        return files;
    }

    std::vector<std::string> Names(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Where a row's file lands.
    fs::path Placed(const UpdaterPayloadRow& row) const { return root / row.folder / row.fileName; }

    fs::path home, root, install, data, outside;
    std::string poiBytes;
    std::vector<std::string> blobs;
    std::vector<UpdaterPayloadRow> rows;
};

// --- a whole run -------------------------------------------------------------

TEST_F(UpdaterRun, FullRunWritesEveryFileKeepsTheDatabaseAndEndsWithClose)
{
    Answers answers;
    answers.replies = {IDYES};
    CUpdaterDlg dlg(rows);
    // A hidden widget gets no paint events, so the log needs the dialog on the screen. It starts
    // after the window is exposed, so that the opening paint with -1 stays out.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ProgressLog log(dlg);
    EXPECT_EQ(dlg.GetProgress(), -1);
    dlg.UpdateButton()->click();

    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(ReadAll(Placed(rows[i])), blobs[i]) << rows[i].fileName;
    // The bar follows the rows, jumps from 12 to 20 around the control's
    // library, reaches 100 with the data folder and disappears at the end.
    std::vector<int> expected;
    // The list is exact: twelve row values, then 100 from the end of RunUpdate, then -1 when the
    // bar goes, with one paint for each value. An extra repaint fails the test too.
    for (const auto& r : rows) expected.push_back(r.progress);
    expected.push_back(100);
    expected.push_back(-1);
    EXPECT_EQ(log.values, expected);
    auto at12 = std::find(log.values.begin(), log.values.end(), 12);
    ASSERT_NE(at12, log.values.end());
    EXPECT_EQ(*(at12 + 1), 20);

    // Only the database is left in the data folder, byte for byte; the file
    // a link pointed at is untouched.
    EXPECT_EQ(Names(data), std::vector<std::string>{kPoiDatabaseName});
    EXPECT_EQ(ReadAll(data / kPoiDatabaseName), poiBytes);
    EXPECT_EQ(ReadAll(outside), "must survive");
    // The private copy is gone, and nothing temporary stays in the installation.
    for (const auto& e : fs::directory_iterator(vortana::PrivateTempFolder()))
        EXPECT_NE(e.path().filename().string().rfind("POI", 0), 0u) << e.path();
    for (const auto& e : fs::directory_iterator(install))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    // Programs and libraries can be run and loaded, data files are not marked so.
    EXPECT_TRUE(fs::status(root / "bin" / "Vortana3D").permissions() != fs::perms::none &&
                (fs::status(root / "bin" / "Vortana3D").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Neither file was there before, so newFileMode sets the permissions. The umask only takes
    // bits away, so 0666 can never gain an execute bit.
    EXPECT_EQ(fs::status(root / "share" / "vortana3d" / "Qzconv400.dat").permissions() & fs::perms::owner_exec, fs::perms::none);

    ASSERT_EQ(answers.seen.size(), 2u);
    EXPECT_EQ(answers.seen[0].text, kConfirm);
    EXPECT_EQ(answers.seen[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(answers.seen[0].caption, "Aggiornamento di Vortana 3D");
    EXPECT_EQ(answers.seen[1].text, "Aggiornamento terminato.");
    EXPECT_EQ(answers.seen[1].style, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(dlg.CancelButton()->text(), "Chiudi");
    EXPECT_EQ(dlg.GetProgress(), -1);
}

TEST_F(UpdaterRun, SecondRunFromTheDialogWritesEveryFileAgain)
{
    Answers answers;
    answers.replies = {IDYES, IDOK, IDYES, IDOK};
    CUpdaterDlg dlg(rows);
    dlg.UpdateButton()->click();
    // Other contents make the second run prove itself. By now every target exists, so Commit sets
    // an old file aside for each row, not just for two as in the first run.
    for (const auto& r : rows) WriteAll(Placed(r), "changed since");
    WriteAll(data / "Vortana3Dcom.dat", "made again by the control");
    dlg.UpdateButton()->click();
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(ReadAll(Placed(rows[i])), blobs[i]);
    EXPECT_EQ(Names(data), std::vector<std::string>{kPoiDatabaseName});
    EXPECT_EQ(ReadAll(data / kPoiDatabaseName), poiBytes);
    EXPECT_EQ(answers.seen.size(), 4u);
}

TEST_F(UpdaterRun, WithoutDatabaseTheDataFolderIsNotMadeAgain)
{
    // Without the database RunUpdate takes its other branch, DeleteFolderTree, which removes the
    // folder itself and not just its contents.
    fs::remove(data / kPoiDatabaseName);
    Answers answers;
    answers.replies = {IDYES};
    CUpdaterDlg dlg(rows);
    dlg.UpdateButton()->click();
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_EQ(ReadAll(outside), "must survive");
    EXPECT_EQ(answers.seen.back().text, "Aggiornamento terminato.");
}

// When no private copy of the database can be made, the database stays
// where it is and only the rest of the data folder goes.
TEST_F(UpdaterRun, DatabaseStaysInPlaceWhenItCannotBeCopiedAside)
{
    const fs::path blocked = home / "blocked-tmp";
    fs::create_directories(blocked);
    // A plain file takes the name of the private temporary folder, so that folder cannot be made.
    // The assertion below makes sure of this before the update runs.
    WriteAll(blocked / ("vortana3d-" + std::to_string(::getuid())), "not a folder");
    const std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", blocked.c_str(), 1);
    ASSERT_TRUE(vortana::CreateUniqueTempFile("POI").empty());
    Answers answers;
    answers.replies = {IDYES};
    CUpdaterDlg dlg(rows);
    dlg.UpdateButton()->click();
    ::setenv("TMPDIR", oldTmp.c_str(), 1);
    // The update does not depend on a copy: DeleteFolderContentsExcept passes over the database by
    // name and deletes the rest around it.
    EXPECT_EQ(Names(data), std::vector<std::string>{kPoiDatabaseName});
    EXPECT_EQ(ReadAll(data / kPoiDatabaseName), poiBytes);
    EXPECT_EQ(ReadAll(outside), "must survive");
    EXPECT_EQ(answers.seen.back().text, "Aggiornamento terminato.");
}

TEST_F(UpdaterRun, AnsweringNoToTheConfirmationWritesNothing)
{
    const auto installBefore = Snapshot(root);
    const auto dataBefore = Snapshot(data);
    Answers answers;
    answers.replies = {IDNO};
    CUpdaterDlg dlg(rows);
    dlg.UpdateButton()->click();
    EXPECT_EQ(Snapshot(root), installBefore);
    EXPECT_EQ(Snapshot(data), dataBefore);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0].text, kConfirm);
    EXPECT_EQ(dlg.CancelButton()->text(), "Annulla");
}

// A file that cannot be replaced: a folder in its place makes the rename
// fail (for every user, root included).
TEST_F(UpdaterRun, FileThatCannotBeReplacedAsksAndYesStopsAtOnce)
{
    // Stage sees the folder with lstat and refuses the row before writing anything for it, so the
    // failure comes while staging, with no target touched yet.
    fs::create_directory(install / "libVortana3DViewer.so");
    const auto dataBefore = Snapshot(data);
    // Taken with the blocking folder already there. Stage creates missing target folders and
    // Discard leaves them, but the rows before the viewer go to bin and lib/vortana3d, which
    // exist, so the two snapshots can be equal.
    const auto installBefore = Snapshot(root);
    Answers answers;
    answers.replies = {IDYES, IDYES};
    CUpdaterDlg dlg(rows);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ProgressLog log(dlg);
    dlg.UpdateButton()->click();

    ASSERT_EQ(answers.seen.size(), 2u);
    const std::string path = (install / "libVortana3DViewer.so").string();
    EXPECT_EQ(answers.seen[1].text,
              "Attenzione!\nImpossibile sovrascrivere il file " + path + ".\n\nEsco dalla procedura di aggiornamento?");
    EXPECT_EQ(answers.seen[1].style, MB_YESNO | MB_ICONQUESTION);
    // Nothing was replaced: the installation is the old one, whole, with no
    // staged file left; the bar keeps its value.
    EXPECT_EQ(Snapshot(root), installBefore);
    // The viewer's own value, 23, is missing: on a stop RunUpdate returns before it reports the
    // row's progress.
    EXPECT_EQ(log.values, (std::vector<int>{3, 6, 9, 12, 20}));
    EXPECT_EQ(dlg.GetProgress(), 20);
    // The data folder is emptied only after a successful Commit, which a stop never reaches.
    EXPECT_EQ(Snapshot(data), dataBefore);
    EXPECT_EQ(dlg.CancelButton()->text(), "Annulla");
    EXPECT_TRUE(fs::is_directory(install / "libVortana3DViewer.so"));
    for (const auto& e : fs::directory_iterator(install))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(UpdaterRun, FileThatCannotBeReplacedAndNoSkipsItAndGoesOn)
{
    fs::create_directory(install / "libVortana3DViewer.so");
    Answers answers;
    // The no makes RunUpdate drop this row and carry on; Commit then replaces the targets of the
    // eleven rows that were staged.
    answers.replies = {IDYES, IDNO};
    CUpdaterDlg dlg(rows);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ProgressLog log(dlg);
    dlg.UpdateButton()->click();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].fileName == "libVortana3DViewer.so") continue;
        EXPECT_EQ(ReadAll(Placed(rows[i])), blobs[i]) << rows[i].fileName;
    }
    // The skipped file still moves the bar.
    EXPECT_NE(std::find(log.values.begin(), log.values.end(), 23), log.values.end());
    EXPECT_EQ(Names(data), std::vector<std::string>{kPoiDatabaseName});
    EXPECT_EQ(answers.seen.back().text, "Aggiornamento terminato.");
    EXPECT_EQ(dlg.GetProgress(), -1);
}

// --- the installation lookup ---------------------------------------------------

TEST_F(UpdaterRun, InstallationsThatCannotBeTrustedShowNotFoundAndWriteNothing)
{
    fs::create_directories(home / "other");
    WriteAll(home / "other" / "libSomething.so", "x");
    fs::create_directories(home / "flat");
    // This folder passes InstallFolderOf, being canonical and holding the library, and is refused
    // by InstallRootOf for not ending in lib/vortana3d.
    WriteAll(home / "flat" / kMainControlLibrary, "flat");
    // The link leads to the real installation, but the canonical path then differs from the
    // registered one, and InstallFolderOf answers an empty text.
    fs::create_directory_symlink(install, home / "linked");
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // The cases break the lookup at different steps: no record or an empty path in
    // FindInstallFolder; a missing file, a relative path, an unresolved folder or an absent
    // library in InstallFolderOf; and a wrong ending in InstallRootOf.
    const std::vector<Case> cases = {
        {"no registration", [&] { vortana::com::RemoveRegistration(kMainControlProgId); }},
        {"file missing", [&] { Register(install / "libGone.so"); }},
        {"relative path", [&] { Register(fs::path(kMainControlLibrary)); }},
        {"empty path", [&] { Register(fs::path()); }},
        {"dot-dot in the folder", [&] { Register(install / ".." / "vortana3d" / kMainControlLibrary); }},
        {"a folder that is no installation's lib/vortana3d", [&] { Register(home / "flat" / kMainControlLibrary); }},
        {"folder through a link", [&] { Register(home / "linked" / kMainControlLibrary); }},
        {"folder without the control's library", [&] { Register(home / "other" / "libSomething.so"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const auto installBefore = Snapshot(root);
        const auto dataBefore = Snapshot(data);
        Answers answers;
        // The error box is the only one and takes this reply. Were the confirmation shown instead,
        // the yes would let the update go on and the snapshots would differ.
        answers.replies = {IDYES};
        CUpdaterDlg dlg(rows);
        dlg.UpdateButton()->click();
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0].text, kNotFound);
        EXPECT_EQ(answers.seen[0].style, MB_OK | MB_ICONERROR);
        EXPECT_EQ(Snapshot(root), installBefore);
        EXPECT_EQ(Snapshot(data), dataBefore);
        Register(install / kMainControlLibrary);
    }
}

TEST_F(UpdaterRun, TypeLibraryRecordComesBeforeTheProgIdRecord)
{
    // Another installation, registered by type library under another name.
    const fs::path second = home / "second" / "lib" / "vortana3d";
    fs::create_directories(second);
    WriteAll(second / kMainControlLibrary, "second control");
    vortana::com::RemoveRegistration(kMainControlProgId);
    // The two records now disagree: the control's type library leads to the second installation
    // and its ProgID to the first, whose record carries a different type library. The answer shows
    // which lookup came first.
    Register(second / kMainControlLibrary, "VORTANATEST.Other.1");
    Register(install / kMainControlLibrary, kMainControlProgId, "{00000000-0000-0000-0000-000000000000}");
    CString module;
    ASSERT_EQ(FindInstallFolder(&module), 0);
    EXPECT_EQ(module.str(), (second / kMainControlLibrary).string());
    EXPECT_EQ(InstallFolderOf(module).str(), second.string());
    // Without the type library's record, the ProgID's.
    vortana::com::RemoveRegistration("VORTANATEST.Other.1");
    ASSERT_EQ(FindInstallFolder(&module), 0);
    EXPECT_EQ(module.str(), (install / kMainControlLibrary).string());
    vortana::com::RemoveRegistration(kMainControlProgId);
    // With both records gone the text has to be empty, not the path of the call before:
    // FindInstallFolder empties it before looking.
    EXPECT_EQ(FindInstallFolder(&module), kErrorFileNotFound);
    EXPECT_TRUE(module.IsEmpty());
}

// The second path names a folder whose text, /etc/../etc, is not its canonical form. Neither file
// has to exist, as a missing one is refused earlier by the is_regular_file check.
TEST(UpdaterInstallFolder, RootAndUnresolvedFoldersAreRefused)
{
    // A file that exists directly under the root: its folder would be "/".
    for (const char* p : {"/.dockerenv", "/etc/../etc/hostname"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(InstallFolderOf(p).IsEmpty());
    }
}

// --- writing one file ------------------------------------------------------------

TEST(UpdaterExtract, RowsWithoutBytesWriteNothing)
{
    const fs::path dir = fs::path(std::getenv("VORTANA3D_HOME")) / "extract-empty";
    fs::create_directories(dir);
    // A fresh row has a null pointer and size 0; the second try has a valid pointer and size 0, so
    // the size is checked on its own as well.
    UpdaterPayloadRow row;
    row.fileName = "x";
    EXPECT_FALSE(ExtractResourceFile(row, (dir / "x").c_str()));
    const uint8_t byte = 1;
    row.data = &byte;
    row.size = 0;
    EXPECT_FALSE(ExtractResourceFile(row, (dir / "x").c_str()));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(UpdaterExtract, ReplacesWholeKeepsPermissionsAndNeverHalfWrites)
{
    const fs::path dir = fs::path(std::getenv("VORTANA3D_HOME")) / "extract";
    fs::create_directories(dir);
    const std::string bytes = RandomBytes(3 << 20, 3);
    UpdaterPayloadRow row;
    row.data = reinterpret_cast<const uint8_t*>(bytes.data());
    row.size = bytes.size();

    // A read-only file is replaced (the rename does not need it writable)
    // and stays read-only.
    WriteAll(dir / "ro.so", "old");
    fs::permissions(dir / "ro.so", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The row is marked executable, but an existing file's mode wins: replaceWith puts 0444 on the
    // temporary file before the rename.
    ASSERT_TRUE(ExtractResourceFile(row, (dir / "ro.so").c_str()));
    EXPECT_EQ(ReadAll(dir / "ro.so"), bytes);
    EXPECT_EQ(fs::status(dir / "ro.so").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // New files: executable for programs and libraries, not for data.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(ExtractResourceFile(row, (dir / "new.so").c_str()));
    row.executable = false;
    ASSERT_TRUE(ExtractResourceFile(row, (dir / "new.dat").c_str()));
    ::umask(mask);
    // A new file starts from 0777 or 0666 and loses the umask's bits: 0777 & ~022 is 0755, 0666 &
    // ~022 is 0644.
    EXPECT_EQ(fs::status(dir / "new.so").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(dir / "new.dat").permissions(), static_cast<fs::perms>(0644));

    // A folder in the way: FALSE, the folder stays, no temporary file left.
    fs::create_directories(dir / "busy.so" / "inside");
    // All bytes reach the temporary file here; it is the rename of a file over a folder that
    // fails, after which the temporary file is unlinked.
    EXPECT_FALSE(ExtractResourceFile(row, (dir / "busy.so").c_str()));
    EXPECT_TRUE(fs::is_directory(dir / "busy.so" / "inside"));
    // A missing folder: FALSE.
    EXPECT_FALSE(ExtractResourceFile(row, (dir / "nofolder" / "x.so").c_str()));
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

    // A link in the target's place is replaced by the file; its target stays.
    WriteAll(dir / "real.txt", "real");
    fs::create_symlink(dir / "real.txt", dir / "link.so");
    // rename acts on the link itself. The new file's mode comes from stat, which does follow the
    // link, so it takes over the permissions of real.txt.
    ASSERT_TRUE(ExtractResourceFile(row, (dir / "link.so").c_str()));
    EXPECT_FALSE(fs::is_symlink(dir / "link.so"));
    EXPECT_EQ(ReadAll(dir / "real.txt"), "real");
}

TEST(UpdaterExtract, UnwritableFolderFails)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const fs::path dir = fs::path(std::getenv("VORTANA3D_HOME")) / "locked";
    fs::create_directories(dir);
    WriteAll(dir / "a.so", "old");
    // Without write permission on the folder no temporary sibling can be made in it, and the old
    // file is left alone.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const uint8_t bytes[3] = {1, 2, 3};
    UpdaterPayloadRow row;
    row.data = bytes;
    row.size = 3;
    EXPECT_FALSE(ExtractResourceFile(row, (dir / "a.so").c_str()));
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(ReadAll(dir / "a.so"), "old");
}

// --- deleting a folder tree --------------------------------------------------------

TEST(UpdaterDeleteTree, DeletesEverythingFollowsNoLinkAndMakesReadOnlyWritable)
{
    const fs::path base = fs::path(std::getenv("VORTANA3D_HOME")) / "tree";
    const fs::path top = base / "top";
    fs::create_directories(top / "a" / "b");
    fs::create_directories(base / "keepdir");
    WriteAll(base / "keep.txt", "keep");
    WriteAll(base / "keepdir" / "inner.txt", "inner");
    WriteAll(top / "f1", "1");
    WriteAll(top / "a" / "f2", "2");
    WriteAll(top / "a" / "b" / "ro", "3");
    // Names that sort around "." and "..", and a hidden file.
    WriteAll(top / ".hidden", "h");
    WriteAll(top / "-", "dash");
    WriteAll(top / "...", "dots");
    fs::permissions(top / "a" / "b" / "ro", fs::perms::owner_read);
    // Removing an entry needs write permission on its folder, not on the file. emptyFolder
    // therefore adds owner write to the opened folder before it reads the entries.
    fs::permissions(top / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_symlink(base / "keep.txt", top / "linkfile");
    fs::create_directory_symlink(base / "keepdir", top / "a" / "linkdir");
    fs::create_symlink(base / "missing", top / "dangling");

    EXPECT_TRUE(DeleteFolderTree(top.c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(ReadAll(base / "keep.txt"), "keep");
    EXPECT_EQ(ReadAll(base / "keepdir" / "inner.txt"), "inner");

    EXPECT_FALSE(DeleteFolderTree((base / "top").c_str()));
    EXPECT_FALSE(DeleteFolderTree(""));
    // A link given as the folder: the link goes, what it names stays.
    fs::create_directory_symlink(base / "keepdir", base / "alias");
    EXPECT_TRUE(DeleteFolderTree((base / "alias").c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "alias")));
    EXPECT_EQ(ReadAll(base / "keepdir" / "inner.txt"), "inner");
}

TEST(UpdaterDeleteTree, ContentsExceptOneNameKeepsThatEntryAndTheFolder)
{
    const fs::path top = fs::path(std::getenv("VORTANA3D_HOME")) / "except";
    fs::create_directories(top / "sub");
    WriteAll(top / kPoiDatabaseName, "db");
    WriteAll(top / "other", "o");
    // The kept name counts only in the folder itself: emptyFolder passes a null name on to
    // sub-folders, so a file of the same name deeper down is deleted.
    WriteAll(top / "sub" / kPoiDatabaseName, "deeper copy goes");
    EXPECT_TRUE(DeleteFolderContentsExcept(top.c_str(), kPoiDatabaseName));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(top)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{kPoiDatabaseName});
    EXPECT_EQ(ReadAll(top / kPoiDatabaseName), "db");
}

// --- the picture area ----------------------------------------------------------------

TEST(UpdaterBar, GeometryFollowsTheWidthThirdsAndTheBottomEdge)
{
    struct Case {
        QRect client;
        int progress;
        QRect fill, frame;
    };
    // The sizes are worked out in whole numbers: 336 * 12 / 100 is 40.32 and gives 40. At 100 the
    // fill covers columns 84 to 419, exactly the frame's width, as a QRect made from two points
    // includes both.
    const std::vector<Case> cases = {
        // d = 168, g = 252: white 2*168*p/100 wide from (84, 315), frame to (419, 330).
        {QRect(0, 0, 504, 340), 0, QRect(84, 315, 0, 16), QRect(QPoint(84, 315), QPoint(419, 330))},
        {QRect(0, 0, 504, 340), 12, QRect(84, 315, 40, 16), QRect(QPoint(84, 315), QPoint(419, 330))},
        {QRect(0, 0, 504, 340), 100, QRect(84, 315, 336, 16), QRect(QPoint(84, 315), QPoint(419, 330))},
        // d = 33, g = 50: 2*33*97/100 = 64 (integer division).
        {QRect(0, 0, 100, 60), 97, QRect(17, 35, 64, 16), QRect(QPoint(17, 35), QPoint(82, 50))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        const UpdaterBar bar = UpdaterBarGeometry(c.client, c.progress);
        EXPECT_EQ(bar.fill, c.fill);
        EXPECT_EQ(bar.frame, c.frame);
    }
}

TEST(UpdaterBar, PictureAreaDrawsTheBarOverThePicture)
{
    App();
    Answers answers;
    CUpdaterDlg dlg({});
    // The same client size as in the geometry test, so the bar lies in columns 84 to 419 and rows
    // 315 to 330 here.
    dlg.PictureArea()->setFixedSize(504, 340);
    dlg.show();
    QImage none = dlg.PictureArea()->grab().toImage();
    dlg.SetProgress(50);
    const QImage img = dlg.PictureArea()->grab().toImage();
    ASSERT_EQ(img.size(), QSize(504, 340));
    // White inside the filled half, black on the frame, the picture
    // elsewhere in the bar and nowhere changed without a bar.
    EXPECT_EQ(img.pixelColor(150, 322), QColor(Qt::white));
    // At 50 the fill is 336 * 50 / 100 = 168 columns wide, so 84 + 167 = 251 is its last white
    // one; column 300 below lies in the unfilled part.
    EXPECT_EQ(img.pixelColor(84 + 167, 320), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(84, 320), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(419, 320), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(300, 315), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(300, 330), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(300, 322), none.pixelColor(300, 322));
    // Row 331 and column 420 are the first ones outside the frame, so a bar drawn one pixel too
    // large is caught.
    EXPECT_EQ(img.pixelColor(300, 331), none.pixelColor(300, 331));
    EXPECT_EQ(img.pixelColor(420, 320), none.pixelColor(420, 320));
    // Values out of range are held to the bar's range.
    dlg.SetProgress(250);
    EXPECT_EQ(dlg.GetProgress(), 100);
    EXPECT_EQ(dlg.PictureArea()->grab().toImage().pixelColor(418, 322), QColor(Qt::white));
    dlg.SetProgress(-7);
    EXPECT_EQ(dlg.GetProgress(), -1);
    EXPECT_EQ(dlg.PictureArea()->grab().toImage(), none);
}

// --- the dialogs ---------------------------------------------------------------------

TEST(UpdaterDialog, TextsPictureAndLayout)
{
    App();
    CUpdaterDlg dlg({});
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Aggiornamento installazione di Vortana 3D..."));
    EXPECT_EQ(dlg.UpdateButton()->text(),
              QString::fromUtf8("Esegui l'aggiornamento dell'installazione alla versione 1.6.2..."));
    EXPECT_EQ(dlg.CancelButton()->text(), "Annulla");
    EXPECT_EQ(dlg.Picture().GetWidth(), 585);
    EXPECT_EQ(dlg.Picture().GetHeight(), 388);
    EXPECT_EQ(dlg.Picture().GetBitCount(), 24);
    EXPECT_EQ(QString::fromUtf8(CUpdaterDlg::AboutMenuText()),
              QString::fromUtf8("Infor&mazioni sull'aggiornamento di Vortana 3D..."));
    // The picture area on top, the buttons under it, left and right.
    const QRect pic = dlg.PictureArea()->geometry(), upd = dlg.UpdateButton()->geometry(),
                can = dlg.CancelButton()->geometry();
    EXPECT_GT(pic.width(), pic.height());
    EXPECT_LT(pic.bottom(), upd.top());
    EXPECT_EQ(upd.top(), can.top());
    EXPECT_LT(upd.right(), can.left());
    EXPECT_LE(can.right(), dlg.width());
    EXPECT_LE(upd.bottom(), dlg.height());
    // 240 and 79 units wide, 336 x 209 units for the picture.
    EXPECT_NEAR(double(upd.width()) / can.width(), 240.0 / 79.0, 0.1);
    EXPECT_NEAR(double(pic.width()) / upd.width(), 336.0 / 240.0, 0.05);
}

// The about box is modal and holds up OnSysCommand until it closes, so the checks inside it are
// queued first, with a zero timer that fires in the box's own event loop.
TEST(UpdaterDialog, AboutItemOpensTheAboutBox)
{
    App();
    CUpdaterDlg dlg({});
    QString title, texts;
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        title = about->windowTitle();
        for (auto* label : about->findChildren<QLabel*>()) texts += label->text() + "|";
        about->accept();
    });
    // 0x0010 | 0x3 is 0x13, or 19: a command from 16 to 31 opens the box whatever its low four
    // bits are.
    dlg.OnSysCommand(IDM_ABOUTBOX | 0x3);
    EXPECT_EQ(title, QString::fromUtf8("Informazioni sull'aggiornamento di Vortana 3D..."));
    EXPECT_TRUE(texts.contains(
        QString::fromUtf8("Aggiornamento delle intallazioni di Vortana 3D alla versione 1.6.2 - Aprile 2009.")));
    // Other commands open nothing.
    dlg.OnSysCommand(0xF060);
}

TEST(UpdaterDialog, ContextMenuCarriesTheAboutItem)
{
    App();
    CUpdaterDlg dlg({});
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QString item, aboutTitle;
    // Two timers are nested: this one fires while the menu is open, the inner one once the about
    // box runs its loop. The inner one is set before the key press, as the box may hold that call
    // up.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        item = menu->actions()[0]->text();
        // Choosing it opens the about box, which is then closed.
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            aboutTitle = about->windowTitle();
            about->accept();
        });
        menu->setActiveAction(menu->actions()[0]);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), dlg.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&dlg, &event);
    EXPECT_EQ(item, QString::fromUtf8("Infor&mazioni sull'aggiornamento di Vortana 3D..."));
    EXPECT_EQ(aboutTitle, QString::fromUtf8("Informazioni sull'aggiornamento di Vortana 3D..."));
}

// --- what the program carries ----------------------------------------------------------

TEST(UpdaterPayload, EmbeddedRowsKeepTheProcedureOrderAndCarryWholeFiles)
{
    const auto& rows = EmbeddedPayload();
    ASSERT_FALSE(rows.empty());
    // Pairs of resource number and bar value. The payload may lack rows of this list, but those it
    // has must come in this order.
    const std::vector<std::pair<int, int>> order = {
        {131, 3}, {132, 6}, {133, 9}, {134, 12}, {135, 20}, {136, 23}, {142, 41}, {143, 44}, {146, 50},
        {150, 53}, {152, 59}, {155, 68}, {156, 71}, {157, 74}, {158, 77}, {159, 80}, {160, 83},
        {161, 86}, {162, 88}, {163, 89}, {164, 90}, {165, 91}, {166, 92}, {167, 93}, {149, 96}, {147, 97}};
    // k only moves forward. After row 131 a row 133 takes it from 0 to 2, past the absent 132; a
    // row 132 after that would run it to the end and fail the assertion.
    size_t k = 0;
    int lastProgress = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fileName);
        if (row.resource < 200) {
            while (k < order.size() && order[k].first != row.resource) ++k;
            ASSERT_LT(k, order.size()) << "row out of order: " << row.resource;
            EXPECT_EQ(row.progress, order[k].second);
        } else {
            // The installation's other deliverables follow the table's rows.
            EXPECT_GE(row.progress, 97);
            EXPECT_LE(row.progress, 99);
        }
        EXPECT_GE(row.progress, lastProgress);
        lastProgress = row.progress;
        ASSERT_GT(row.size, 4u);
        const std::string head(reinterpret_cast<const char*>(row.data), 16);
        if (row.fileName == "Qzconv400.dat") {
            // The length is given because the text ends in a NUL: 15 characters and the NUL make
            // the 16 bytes compared.
            EXPECT_EQ(head, std::string("SQLite format 3\0", 16));
            EXPECT_FALSE(row.executable);
            EXPECT_EQ(row.folder, "share/vortana3d");
        } else {
            // The literal is split because \x7fE would be read as one longer hex escape, E being a
            // hex digit.
            EXPECT_EQ(head.substr(0, 4), "\x7f" "ELF");
            EXPECT_TRUE(row.executable);
            // Libraries, and the helper programs they start from their own
            // folder, beside each other; the user's programs in bin/.
            const bool library = (row.fileName.size() > 3 && row.fileName.compare(row.fileName.size() - 3, 3, ".so") == 0) ||
                                 row.fileName == "Qzabout" || row.fileName == "Qzhelp";
            EXPECT_EQ(row.folder, library ? "lib/vortana3d" : "bin");
        }
    }
    auto named = [&](const char* name) {
        return std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.fileName == name; }) != rows.end();
    };
    // Deliverables this build always makes, those of the table and the rest
    // of the installation alike; never the updater itself.
    for (const char* name : {"libKinovo.so", "libFotrix.so", "libVortana3Doverview.so", "libVortana3DViewer.so",
                             "libQzconv.so", "Qzconv400.dat", "libQzimage.so", "libPindra.so", "libQzzip.so",
                             "libVortana3Dcom.so", "libQzconvUi.so", "Vortana3D", "vortana3d-regsvr", "vortana3d-demo"})
        EXPECT_TRUE(named(name)) << name;
    EXPECT_FALSE(named("Vortana3DPatch"));
}

TEST_F(UpdaterRun, TheProgramsOwnPayloadInstallsByteForByte)
{
    Answers answers;
    answers.replies = {IDYES};
    CUpdaterDlg dlg(EmbeddedPayload());
    dlg.UpdateButton()->click();
    for (const auto& row : EmbeddedPayload()) {
        const std::string got = ReadAll(Placed(row));
        ASSERT_EQ(got.size(), row.size) << row.fileName;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), reinterpret_cast<const char*>(row.data))) << row.fileName;
    }
    EXPECT_EQ(answers.seen.back().text, "Aggiornamento terminato.");
}

// An update killed at fifty random points, then the next start: the
// installation is the old one or the new one, each whole (never some files
// of each), nothing staged is left, and the points-of-interest database is
// in place byte for byte.
TEST_F(UpdaterRun, AnUpdateKilledAnywhereLeavesOneWholeInstallationAndTheDatabase)
{
    // Bigger files, so that the kills fall inside the writing as well.
    for (size_t i = 0; i < rows.size(); ++i) {
        blobs[i] = RandomBytes(400000 + i * 1000, 500 + static_cast<unsigned>(i));
        rows[i].data = reinterpret_cast<const uint8_t*>(blobs[i].data());
        rows[i].size = blobs[i].size();
    }
    const CString where(root.string().c_str());
    // How long a whole run takes here: the kills fall anywhere inside it.
    const auto t0 = std::chrono::steady_clock::now();
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit skips exit handlers and stream flushing, which after fork would act on state
        // inherited from the parent. With no callbacks, a row that cannot be staged is skipped
        // without a question.
        if (child == 0) ::_exit(RunUpdate(where, rows, {}, nullptr) == UpdateOutcome::Done ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // At least 1000 microseconds, so that the range of the random delays is never empty. The
    // delays reach 1.2 times this value: for a run of 10000 they go from 0 to 11999, so a kill may
    // also come after the end.
    const long runMicros = std::max<long>(
        1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    std::mt19937 random(135);
    int oldSeen = 0, newSeen = 0;
    for (int round = 0; round < 50; ++round) {
        // Back to the old installation, data folder as before.
        for (const auto& r : rows) fs::remove(Placed(r));
        WriteAll(install / kMainControlLibrary, "old control");
        WriteAll(install / "libQzimage.so", "old image library");
        WriteAll(data / "Vortana3Dcom.dat", "places");
        // The measuring run has already created share/vortana3d. Rolling back removes files but no
        // folders, so that folder has to be part of this snapshot for a rolled-back round to match
        // it.
        const auto before = Snapshot(root);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const UpdateOutcome o = RunUpdate(where, rows, {}, nullptr);
            ::_exit(o == UpdateOutcome::Done ? 0 : 1);
        }
        ::usleep(static_cast<useconds_t>(random() % static_cast<unsigned long>(runMicros + runMicros / 5)));
        ::kill(child, SIGKILL);
        // Waiting reaps the child, so none of its file work can still be going on when the
        // recovery starts. A child that had already finished stays a zombie until here, so the
        // kill could not hit another process.
        int status = 0;
        ::waitpid(child, &status, 0);
        // The next start.
        ASSERT_TRUE(RecoverUnfinishedUpdate(where)) << round;
        EXPECT_FALSE(fs::exists(UpdateJournalPath(where))) << round;
        const auto after = Snapshot(root);
        size_t fresh = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            if (fs::exists(Placed(rows[i])) && ReadAll(Placed(rows[i])) == blobs[i]) ++fresh;
        // Stays false for a mixture, such as five of the twelve files new and the rest missing or
        // old.
        bool whole = false;
        if (fresh == rows.size()) {
            ++newSeen;
            whole = true;
            for (const auto& [name, bytes] : after)
                EXPECT_EQ(name.find(".Vortana3DPatch"), std::string::npos) << round << " " << name;
        } else if (after == before) {
            ++oldSeen;
            whole = true;
        }
        EXPECT_TRUE(whole) << round << ": " << fresh << " of " << rows.size() << " new";
        EXPECT_TRUE(ReadAll(data / kPoiDatabaseName) == poiBytes) << round;
    }
    // Both ends were reached among the kills.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

// The replacement failing half-way (a file beyond the first that cannot be
// renamed into place) puts every file back as it was.
TEST_F(UpdaterRun, AReplacementFailingHalfWayPutsEveryFileBack)
{
    const CString where(root.string().c_str());
    CUpdateTransaction update(where);
    // Staging leaves the targets alone but creates their folders, so the state to compare with is
    // taken after it and without the staging folder's entries.
    for (const auto& r : rows) ASSERT_TRUE(update.Stage(r)) << r.fileName;
    const auto before = [&] {
        auto s = Snapshot(root);
        for (auto it = s.begin(); it != s.end();)
            it = it->first.find(".Vortana3DPatch") != std::string::npos ? s.erase(it) : std::next(it);
        return s;
    }();
    // A folder takes the place of one staged file's target after staging.
    fs::create_directory(Placed(rows[7]));
    // rows[7] is Qzconv400.dat, staged as a target without an old file, so Commit sets nothing
    // aside and the rename over the folder fails.
    auto expected = before;
    expected[fs::relative(Placed(rows[7]), root).string()] = "<dir>";
    CString failed;
    // rollBack runs from the last entry to the first: the control's library returns from its
    // backup, the other files of rows 0 to 6 are unlinked, and rows 7 to 11 are left alone, since
    // their staged files have not moved. So the folder stays too.
    EXPECT_FALSE(update.Commit(&failed));
    EXPECT_EQ(failed.str(), Placed(rows[7]).string());
    EXPECT_TRUE(Snapshot(root) == expected);
    EXPECT_FALSE(fs::exists(UpdateJournalPath(where)));
}

}  // namespace
