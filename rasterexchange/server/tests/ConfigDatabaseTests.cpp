// The configuration database: opening (in place and through a private copy),
// the connection table, identification, permissions and parameters.
#include <sys/stat.h>
#include <unistd.h>

#include "PLXsvr2.h"
#include "PrivateProfile.h"
#include "ServerTestSupport.h"

namespace plxtest {
namespace {

// Tests the configuration database both through the exported calls and directly on a
// CPellixDatabase object. Most tests build a small database with MakeConfigDb from the SQL rows
// they need, then open it. PLXsvr2_Init gives an index that later calls use to find the
// connection, while a local object skips that table. Results are checked by return values, by
// reading the file again with QueryText, and by searching the logs. Tests that expect literal
// indexes such as 0, 1 and 2 need an empty table when they start.
const std::vector<std::string> kUsers = {
    "INSERT INTO Utenti VALUES (7, 3, 'mario', 'segreto', '')",
    "INSERT INTO Utenti VALUES (8, 4, 'luisa', 'p''w', '')",
    "INSERT INTO Utenti VALUES (9, 5, 'mario', 'segreto', 'a second row for the same login')",
};

using ConfigDatabaseTest = ServerTest;

TEST_F(ConfigDatabaseTest, IdentificationOutcomes)
{
    const std::string path = MakeConfigDb("users.mdb", kUsers);
    // The login mario has two rows with the same password, ids 7 and 9, and 7 is expected. A login
    // that fails becomes id 1, group 1, with its name replaced. The master login compares numbers,
    // not text: leading blanks, zeros, a plus sign and trailing words are accepted, while a
    // missing minus sign or a number too long to fit is not. Names holding quotes must match as
    // plain text and so find no row.
    struct Case {
        const char* user;
        const char* password;
        long id;
        long group;
        const char* effectiveName;  // what the in/out name reads afterwards
    } cases[] = {
        {"mario", "segreto", 7, 3, "mario"},
        {"luisa", "p'w", 8, 4, "luisa"},
        {"mario", "wrong", 1, 1, "Bvgpq"},
        {"nobody", "", 1, 1, "Bvgpq"},
        {"mario' --", "x", 1, 1, "Bvgpq"},
        {"' OR '1'='1", "' OR '1'='1", 1, 1, "Bvgpq"},
        {"-917", "8310452", -917, -917, "Manager"},
        {"   -917", "8310452", -917, -917, "Manager"},
        {"-917", "8310452 and more", -917, -917, "Manager"},
        {"-917abc", "8310452xyz", -917, -917, "Manager"},
        {"917", "8310452", 1, 1, "Bvgpq"},
        {"-917", "8310453", 1, 1, "Bvgpq"},
        {"-0000917", "+8310452", -917, -917, "Manager"},
        {"-917", "99999999999999999999999999", 1, 1, "Bvgpq"},
    };
    const long index = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "mario", "segreto", nullptr, nullptr);
    ASSERT_GE(index, 0);
    for (const Case& c : cases) {
        // The name is made anew for each case because IdentifyUser overwrites it, for example with
        // Manager for the master login.
        CString name = c.user;
        // A start value that no case expects, so a group left unwritten would fail the check
        // below.
        long group = 12345;
        EXPECT_EQ(plx::IdentifyUser(index, name, c.password, &group), c.id) << c.user << "/" << c.password;
        EXPECT_EQ(group, c.group) << c.user;
        EXPECT_EQ(name.str(), c.effectiveName) << c.user;
        // The export works on a copy: the caller's text stays as it was.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", c.user);
        group = 12345;
        EXPECT_EQ(PLXsvr2_IdentifyUser(index, buffer, c.password, &group), c.id);
        EXPECT_EQ(group, c.group);
        EXPECT_STREQ(buffer, c.user);
        // The group output is optional: a null pointer must give the same id.
        EXPECT_EQ(PLXsvr2_IdentifyUser(index, buffer, c.password, nullptr), c.id);
    }
    // Failures are logged with the user, never with the password.
    const std::string log = ServerLogText();
    // The log puts the user name in double quotes; the two searches after this look for passwords
    // that failed above.
    EXPECT_NE(log.find("\"nobody\""), std::string::npos);
    EXPECT_EQ(log.find("wrong"), std::string::npos);
    EXPECT_EQ(log.find("8310453"), std::string::npos);
}

TEST_F(ConfigDatabaseTest, InitIdentifiesAndOutsideIndexesAnswerTheirFailureValues)
{
    const std::string path = MakeConfigDb("init.mdb", kUsers);
    long user = 0, group = 0;
    const long index = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "luisa", "p'w", &user, &group);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(user, 8);
    EXPECT_EQ(group, 4);
    // A database that does not exist still takes a position; identification
    // then gives the master login or the guest.
    const std::string missing = (vortana::DataFolder() / "missing.mdb").string();
    // User and group still hold 8 and 4 from the first call, so reading 1 and 1 shows that this
    // call wrote them.
    const long second = PLXsvr2_Init(missing.c_str(), nullptr, 0, 0, "mario", "segreto", &user, &group);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(user, 1);
    EXPECT_EQ(group, 1);
    EXPECT_EQ(PLXsvr2_Init(missing.c_str(), nullptr, 0, 0, "-917", "8310452", &user, nullptr), 2);
    EXPECT_EQ(user, -917);
    // Opening a path that is not there must not create an empty database.
    EXPECT_FALSE(std::filesystem::exists(missing));
    CString value;
    // The position holds a connection object even though its database never opened. Reading a
    // parameter fails and the folder size falls back to its default of 200.
    EXPECT_FALSE(plx::ConnectionAt(second)->ReadParameter(2, value));
    EXPECT_EQ(plx::ConnectionAt(second)->FilesPerBlobFolder(), 200);

    // Positions 0 to 2 are taken by the three calls above, so 3 is the first index past the end;
    // the others lie below the table and far beyond it.
    for (long bad : {-1L, 3L, 1000L}) {
        // With an index outside the table the group stays untouched at 77, unlike a failed login
        // on a valid index, which writes 1.
        group = 77;
        EXPECT_EQ(PLXsvr2_IdentifyUser(bad, "mario", "segreto", &group), 1);
        EXPECT_EQ(group, 77);
        EXPECT_FALSE(plx::HasPermission(bad, 7, 3, 1));
        // The master pair is allowed even without a connection, so this answer cannot depend on
        // the permission tables.
        EXPECT_TRUE(plx::HasPermission(bad, -917, -917, 1));
        EXPECT_TRUE(plx::DatabasePath(bad).IsEmpty());
        EXPECT_EQ(plx::ConnectionAt(bad), nullptr);
        // There is no result to check; the call only has to return when no connection exists.
        plx::SetDisplayPixelSize(bad, 1.0);
    }
    EXPECT_EQ(plx::DatabasePath(index).str(), path);
}

TEST_F(ConfigDatabaseTest, CloseAndSlotReuse)
{
    const std::string path = MakeConfigDb("close.mdb", kUsers);
    long user = 0;
    const long a = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &user, nullptr);
    const long b = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &user, nullptr);
    const long c = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &user, nullptr);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    // Close answers 0 for an index outside the table and 1 for a position inside it, even when
    // that position is already closed.
    EXPECT_EQ(PLXsvr2_Close(-1), 0);
    EXPECT_EQ(PLXsvr2_Close(3), 0);
    EXPECT_EQ(PLXsvr2_Close(b), 1);
    EXPECT_EQ(PLXsvr2_Close(b), 1);
    EXPECT_EQ(plx::ConnectionAt(b), nullptr);
    EXPECT_EQ(PLXsvr2_IdentifyUser(b, "mario", "segreto", nullptr), 1);
    // A new connection takes the freed position 1 before the table grows. User 7 shows that the
    // reused position reads its database, and the next call finds no gap and gets 3.
    EXPECT_EQ(PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "mario", "segreto", &user, nullptr), b);
    EXPECT_EQ(user, 7);
    EXPECT_EQ(PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &user, nullptr), 3);
}

TEST_F(ConfigDatabaseTest, PermissionRules)
{
    // The rows read as group or user id, theme id, value. For instance (3, 10, 1) grants theme 10
    // to group 3, and (7, 10, 0) gives user 7 a zero for the same theme.
    const std::string path = MakeConfigDb(
        "perm.mdb", {"INSERT INTO PermessiGruppi VALUES (3, 10, 1)", "INSERT INTO PermessiUtenti VALUES (7, 10, 0)",
                     "INSERT INTO PermessiGruppi VALUES (3, 11, 0)", "INSERT INTO PermessiUtenti VALUES (7, 12, 1)",
                     "INSERT INTO PermessiGruppi VALUES (4, 12, 0)", "INSERT INTO PermessiUtenti VALUES (8, 13, 2)"});
    long indexUser = 0;
    const long index = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &indexUser, nullptr);
    struct Case {
        long user, group, theme;
        bool allowed;
    } cases[] = {
        {7, 3, 10, true},    // the group grant beats the user's 0
        {7, 3, 11, false},   // a group row with 0 alone does not allow
        {7, 3, 12, true},    // a user grant suffices
        {8, 4, 12, false},
        {8, 4, 13, true},    // any non-zero value allows
        {9, 9, 10, false},   // no row at all
        {-917, -917, 999, true},
        {7, 3, 10, true},    // again, from the memo
        {8, 3, 10, true},    // the same group from the memo
        {7, 3, 11, false},
    };
    // The order of the cases matters, because the later ones repeat earlier questions to meet the
    // memo. User 8 with group 3 has no user row for theme 10 and is allowed through the group
    // alone.
    for (const Case& c : cases)
        EXPECT_EQ(plx::HasPermission(index, c.user, c.group, c.theme), c.allowed)
            << c.user << " " << c.group << " " << c.theme;
    // Only an allowing memo answers without a query: a later grant is seen.
    Exec(path, "UPDATE PermessiGruppi SET Permesso = 1 WHERE IDTema = 11");
    EXPECT_TRUE(plx::HasPermission(index, 7, 3, 11));
}

TEST_F(ConfigDatabaseTest, ParameterDefaults)
{
    // Parameter 2 is the number of files per folder and parameter 3 the folder base. The number is
    // read from the start of the text, so "  42 files" gives 42, while "0", "-5" and "abc" give no
    // positive number and fall back to 200. An empty base counts as none.
    struct Case {
        const char* row2;  // null: no row
        const char* row3;
        long files;
        const char* base;
    } cases[] = {
        {nullptr, nullptr, 200, "blobdir"},
        {"0", "tiles", 200, "tiles"},
        {"-5", "", 200, "blobdir"},
        {"abc", nullptr, 200, "blobdir"},
        {"350", "b", 350, "b"},
        {"  42 files", nullptr, 42, "blobdir"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> rows;
        if (c.row2) rows.push_back(std::string("INSERT INTO Parametri VALUES (2, '") + c.row2 + "')");
        if (c.row3) rows.push_back(std::string("INSERT INTO Parametri VALUES (3, '") + c.row3 + "')");
        // Each case gets its own file name, param0.mdb, param1.mdb and so on, so rows of one case
        // cannot reach the next.
        const std::string path = MakeConfigDb("param" + std::to_string(n++) + ".mdb", rows);
        CPellixDatabase db;
        ASSERT_TRUE(db.Open(path.c_str()));
        EXPECT_EQ(db.FilesPerBlobFolder(), c.files) << (c.row2 ? c.row2 : "(none)");
        EXPECT_EQ(db.BlobFolderBase().str(), c.base);
    }
}

TEST_F(ConfigDatabaseTest, ParametersReadAndWriteExistingRowsOnly)
{
    const std::string path = MakeConfigDb("rw.mdb", {"INSERT INTO Parametri VALUES (1, 'old')"});
    CPellixDatabase db;
    ASSERT_TRUE(db.Open(path.c_str()));
    CString value;
    ASSERT_TRUE(db.ReadParameter(1, value));
    EXPECT_EQ(value.str(), "old");
    EXPECT_TRUE(db.WriteParameter(1, "17/12/2026 10:00:00"));
    // Writing changes a row that exists and never adds one: row 5 is refused, and the listing
    // below still shows row 1 alone.
    EXPECT_FALSE(db.WriteParameter(5, "never"));
    EXPECT_EQ(QueryText(path, "SELECT IDParametro, ParametroValore FROM Parametri ORDER BY 1"),
              "1|17/12/2026 10:00:00\n");
}

TEST_F(ConfigDatabaseTest, ReadOnlyDatabaseIsUsedThroughAPrivateCopy)
{
    const std::string path = MakeConfigDb("readonly.mdb", {"INSERT INTO Parametri VALUES (1, 'before')"});
    int inPlaceTries = 0;
    // Refusing this one path forces the copy even for root, whom file modes would not stop. The
    // counter shows that opening in place is tried once.
    CPellixDatabase::SetInPlaceOpenFilter([&](const char* p) {
        ++inPlaceTries;
        return std::string(p) != path;
    });
    long indexUser = 0;
    const long index = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &indexUser, nullptr);
    CPellixDatabase* db = plx::ConnectionAt(index);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->IsOpen());
    ASSERT_TRUE(db->WorksOnCopy());
    EXPECT_EQ(inPlaceTries, 1);
    // Path still names the file the caller gave; only CopyPath tells where the data is now.
    EXPECT_EQ(db->Path().str(), path);
    const std::filesystem::path copy = db->CopyPath().str();
    EXPECT_EQ(copy.filename().string(), "readonly.mdb");
    EXPECT_NE(copy.parent_path(), std::filesystem::path(path).parent_path());
    struct stat st {};
    // The folder two levels above the copy is open to its owner only, and so is the copy itself,
    // since it holds the same data as the original.
    ASSERT_EQ(::stat(copy.parent_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Writes land in the copy; the file itself is untouched. One warning.
    EXPECT_TRUE(db->WriteParameter(1, "after"));
    EXPECT_TRUE(db->WriteParameter(1, "again"));
    EXPECT_EQ(QueryText(path, "SELECT ParametroValore FROM Parametri"), "before\n");
    EXPECT_EQ(QueryText(copy.string(), "SELECT ParametroValore FROM Parametri"), "again\n");
    const std::string log = ServerLogText();
    size_t warnings = 0;
    // Counts every occurrence; searching on from one past the last hit keeps the loop moving. Two
    // writes must leave a single warning.
    for (size_t at = log.find("changes stay in the copy"); at != std::string::npos;
         at = log.find("changes stay in the copy", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);

    // Two connections on the same file get two copies; closing removes them.
    long otherUser = 0;
    const long other = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &otherUser, nullptr);
    const std::filesystem::path copy2 = plx::ConnectionAt(other)->CopyPath().str();
    EXPECT_NE(copy2, copy);
    PLXsvr2_Close(index);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::exists(copy2));
}

TEST_F(ConfigDatabaseTest, WriteProtectedFileIsUsedThroughACopy)
{
    // File modes stop nothing for root; this runs for other users only.
    if (::geteuid() == 0) GTEST_SKIP() << "file modes do not apply to root";
    const std::string path = MakeConfigDb("protected.mdb", {"INSERT INTO Parametri VALUES (1, 'before')"});
    // Replacing the mode with owner read alone makes the system itself refuse writing, with no
    // filter involved.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
    CPellixDatabase db;
    ASSERT_TRUE(db.Open(path.c_str()));
    EXPECT_TRUE(db.WorksOnCopy());
    EXPECT_TRUE(db.WriteParameter(1, "after"));
    EXPECT_EQ(QueryText(path, "SELECT ParametroValore FROM Parametri"), "before\n");
}

TEST_F(ConfigDatabaseTest, SecretsAreSettingsAndNeverLogged)
{
    // A file that is not a database fails every open step, the password
    // step included; nothing of the password reaches a log.
    const std::string bogus = (vortana::DataFolder() / "bogus.mdb").string();
    std::filesystem::create_directories(vortana::DataFolder());
    // The temporary stream closes at the end of this statement, so the text is on disk before Open
    // reads it.
    std::ofstream(bogus) << "not a database at all, just text that is long enough to be a file";
    CPellixDatabase db;
    EXPECT_FALSE(db.Open(bogus.c_str()));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(AdoLogText().find("07jun1984"), std::string::npos);
    EXPECT_EQ(ServerLogText().find("07jun1984"), std::string::npos);

    // The master login follows its settings; the file is put back as it was
    // however the test ends, or every later login in this process would meet
    // the changed master.
    struct SettingsFileRestore {
        // Members are initialised in the order declared: the path first, then whether the file
        // exists, then its bytes, each using the one before. Moving them would read a member not
        // yet set.
        std::filesystem::path path = plx::SettingsFilePath().str();
        bool existed = std::filesystem::exists(path);
        std::string bytes = existed ? ReadFile(path) : std::string();
        ~SettingsFileRestore()
        {
            // The error code form of remove does not throw on a file system error, which matters
            // inside a destructor.
            std::error_code ec;
            if (existed) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            else std::filesystem::remove(path, ec);
        }
    } restore;
    ASSERT_TRUE(vortana::ProfileWriteString(plx::SettingsFilePath(), "Settings", "MasterUser", "-5"));
    ASSERT_TRUE(vortana::ProfileWriteString(plx::SettingsFilePath(), "Settings", "MasterPassword", "1234"));
    CString name = "-917";
    // The database is not open here, so these logins are decided by the settings alone: the former
    // master is now the guest, id 1.
    EXPECT_EQ(db.IdentifyUser(name, "8310452", nullptr), 1);
    name = "-5";
    long group = 0;
    // The settings change what must be typed, not who the master is: logging in as -5 still gives
    // -917 for user and group.
    EXPECT_EQ(db.IdentifyUser(name, "1234", &group), -917);
    EXPECT_EQ(group, -917);
    EXPECT_EQ(plx::DefaultLoginWord().str(), "bvgpq");
    EXPECT_EQ(plx::DatabasePassword().str(), "07jun1984");
}

}  // namespace
}  // namespace plxtest
