// Connection strings by provider kind, the remote suffix, the older builds'
// setters, assignment, the data-link hook and failing opens.
#include <fstream>

#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"

namespace dbtest {
namespace {

using vortana::Deliverable;
using vortana::SetCurrentDeliverable;

// Adds nothing to DatabaseTest; it only gives these tests a suite name of their own. Googletest
// builds a new fixture object for each test, so the connections below are locals and none is
// carried from one test to the next.
class ConnectionTest : public DatabaseTest {};

// Packs the five kind flags into one number, so that a single comparison shows both that the right
// flag is on and that the others are off. SQL Server alone gives 8; Access 2000 with a leftover
// Oracle flag would give 2 + 16 = 18. This works as long as each flag is 0 or 1.
int kindFlags(const CAdoConnection& c)
{
    return c.m_bAccess97 * 1 + c.m_bAccess2000 * 2 + c.m_bDBase * 4 + c.m_bSQLServer * 8 + c.m_bOracle * 16;
}

TEST_F(ConnectionTest, ConstructionDefaults)
{
    CAdoConnection c;
    EXPECT_EQ(c.m_lAccessMode, 1);
    EXPECT_EQ(c.m_lConnectionTimeout, 10);
    EXPECT_EQ(c.m_lCommandTimeout, 10);
    // -1 stands for no remote handle; 0 would not do as the empty value in these checks.
    EXPECT_EQ(c.m_lRemoteHandle, -1);
    EXPECT_EQ(kindFlags(c), 0);
    EXPECT_FALSE(c.IsOpen());
    // Closing a connection that was never opened counts as success, while the calls below, which
    // need an open one, answer FALSE instead of throwing.
    EXPECT_TRUE(c.Close());
    EXPECT_FALSE(c.BeginTrans());
    EXPECT_FALSE(c.CommitTrans());
    EXPECT_FALSE(c.SetIsolationLevel(adXactReadCommitted));
    EXPECT_FALSE(c.AccessRefreshCache());
    EXPECT_FALSE(c.Execute("SELECT 1"));
}

TEST_F(ConnectionTest, SettersBuildConnectionStrings)
{
    struct Case {
        std::function<void(CAdoConnection&)> set;
        int flags;
        const char* text;
        // For dBase this is the path of the file itself, while the connection string names only
        // its folder: C:\data\sub\roads.dbf gives DBQ=C:\data\sub. A file in the root keeps the
        // backslash of its folder, C:\.
        const char* source;
    } cases[] = {
        {[](CAdoConnection& c) { c.SetACCESS97("C:\\data\\old.mdb"); }, 1,
         "Provider=Microsoft.JET.OLEDB.3.51;Data source = C:\\data\\old.mdb", "C:\\data\\old.mdb"},
        {[](CAdoConnection& c) { c.SetACCESS2000("/srv/db/new.mdb"); }, 2,
         "Provider=Microsoft.JET.OLEDB.4.0;Data source = /srv/db/new.mdb", "/srv/db/new.mdb"},
        {[](CAdoConnection& c) { c.SetDBF("C:\\data\\sub\\roads.dbf"); }, 4,
         "Provider=MSDASQL.1;Persist Security Info=False;Mode=ReadWrite;Extended Properties=\"Driver={Microsoft dBase "
         "Driver (*.dbf)};DBQ=C:\\data\\sub;DefaultDir=C:\\data\\sub\"",
         "C:\\data\\sub\\roads.dbf"},
        {[](CAdoConnection& c) { c.SetDBF("C:\\roads.dbf"); }, 4,
         "Provider=MSDASQL.1;Persist Security Info=False;Mode=ReadWrite;Extended Properties=\"Driver={Microsoft dBase "
         "Driver (*.dbf)};DBQ=C:\\;DefaultDir=C:\\\"",
         "C:\\roads.dbf"},
        {[](CAdoConnection& c) { c.SetORACLE("ORCL", "scott", "tiger"); }, 16,
         "Provider=OraOLEDB.Oracle;Data Source=ORCL;User ID=scott;Password=tiger;", "ORCL"},
        {[](CAdoConnection& c) { c.SetSQLSERVER("dbhost", "gis", "sa", "pw"); }, 8,
         "Provider=sqloledb;Data Source=dbhost;Persist Security Info=False;Initial Catalog=gis;User Id=sa;Password=pw;",
         "dbhost"},
    };
    for (const Case& k : cases) {
        CAdoConnection c;
        c.SetORACLE("x", "y", "z");  // a later setter replaces the kind
        k.set(c);
        // The Oracle setter ran first, so a setter that only added its own flag would show here:
        // SetACCESS97 would give 17 instead of 1.
        EXPECT_EQ(kindFlags(c), k.flags) << k.text;
        EXPECT_EQ(c.GetConnectionString().str(), k.text);
        EXPECT_EQ(c.GetDataSource().str(), k.source);
        EXPECT_EQ(c.m_bRemote, 0);
    }
}

TEST_F(ConnectionTest, RemoteSuffixSplitsTheDataSource)
{
    CAdoConnection c;
    // The text is cut at the "@": what stands before it becomes the data source, what follows
    // becomes the server, and the base URL is the server with the proxy's path added. The
    // connection string still carries the whole text, suffix included.
    c.SetACCESS2000("C:\\data\\a.mdb@http://gw.example:8080");
    EXPECT_EQ(c.m_bRemote, 1);
    EXPECT_EQ(c.GetDataSource(), "C:\\data\\a.mdb");
    EXPECT_EQ(c.m_strServer, "http://gw.example:8080");
    EXPECT_EQ(c.m_strBaseUrl, "http://gw.example:8080/ADOproxy.dll?");
    EXPECT_EQ(c.GetConnectionString(), "Provider=Microsoft.JET.OLEDB.4.0;Data source = C:\\data\\a.mdb@http://gw.example:8080");

    CAdoConnection o;
    o.SetORACLE("ORCL@https://gw", "u", "p");
    EXPECT_EQ(o.m_strBaseUrl, "https://gw/ADOproxy.dll?");
    EXPECT_EQ(o.GetConnectionString(), "Provider=OraOLEDB.Oracle;Data Source=ORCL@https://gw;User ID=u;Password=p;");

    CAdoConnection s;
    s.SetSQLSERVER("dbhost@http://gw", "gis", "sa", "pw");
    EXPECT_EQ(s.m_bRemote, 1);
    EXPECT_EQ(s.GetDataSource(), "dbhost");
    // Unlike Access and Oracle, SQL Server loses the suffix in the connection string too.
    // "Provider=sqloledb;" is 18 characters long, so the source follows it directly, and the
    // semicolon in the searched text shows that nothing is left behind the host name.
    EXPECT_EQ(s.GetConnectionString().Find("Data Source=dbhost;"), 18);

    CAdoConnection lead;
    // An "@" in first place is no separator, as no data source would stand before it; the name
    // stays whole and local.
    lead.SetACCESS2000("@local.mdb");
    EXPECT_EQ(lead.m_bRemote, 0);
    EXPECT_EQ(lead.GetDataSource(), "@local.mdb");

    CAdoConnection trailing;
    // An "@" in last place does separate: the connection is remote with an empty server, so the
    // base URL is the bare path. Open then has to fail and leave no handle.
    trailing.SetACCESS2000("a.mdb@");
    EXPECT_EQ(trailing.m_bRemote, 1);
    EXPECT_EQ(trailing.m_strBaseUrl, "/ADOproxy.dll?");
    EXPECT_FALSE(trailing.Open());
    EXPECT_EQ(trailing.m_lRemoteHandle, -1);

    // A dBase path never goes remote, and a later local setter keeps remote mode.
    CAdoConnection d;
    d.SetDBF("C:\\x@y\\t.dbf");
    EXPECT_EQ(d.m_bRemote, 0);
    c.SetACCESS2000("C:\\other.mdb");
    EXPECT_EQ(c.m_bRemote, 1);
}

TEST_F(ConnectionTest, OlderBuildsKeepTheirSetters)
{
    // The same setters act differently under this deliverable: the "@" stays part of the path, a
    // dBase file in the root gives a folder without its backslash, and SQL Server leaves the data
    // source empty.
    SetCurrentDeliverable(Deliverable::Viewer);
    CAdoConnection c;
    c.SetACCESS2000("C:\\data\\a.mdb@http://gw");
    EXPECT_EQ(c.m_bRemote, 0);
    EXPECT_EQ(c.GetDataSource(), "C:\\data\\a.mdb@http://gw");
    c.SetDBF("C:\\roads.dbf");
    EXPECT_NE(c.GetConnectionString().Find("DBQ=C:;DefaultDir=C:\""), -1) << c.GetConnectionString().str();
    c.SetSQLSERVER("dbhost", "gis", "sa", "pw");
    EXPECT_TRUE(c.GetDataSource().IsEmpty());
    EXPECT_NE(c.GetConnectionString().Find("Data Source=dbhost;"), -1);
}

TEST_F(ConnectionTest, AssignmentCopiesTextsAndRemoteStateOnly)
{
    const std::string path = MakeSqliteFile("assign.mdb");
    CAdoConnection a;
    a.SetACCESS2000((path + "@http://gw").c_str());
    // A made-up handle, there to show that assignment does not pass it on: two connections must
    // not both hold the same one.
    a.m_lRemoteHandle = 4;
    a.m_lAccessMode = 3;
    CAdoConnection b;
    b.SetSQLSERVER("s", "d", "u", "p");
    b.m_lCommandTimeout = 99;
    b = a;
    EXPECT_EQ(b.GetConnectionString(), a.GetConnectionString());
    EXPECT_EQ(b.GetDataSource(), a.GetDataSource());
    EXPECT_EQ(b.m_lAccessMode, 3);
    EXPECT_EQ(b.m_bRemote, 1);
    EXPECT_EQ(b.m_strBaseUrl, a.m_strBaseUrl);
    EXPECT_EQ(b.m_lRemoteHandle, -1);
    // After an assignment the flags and the texts can therefore disagree: b holds an Access string
    // and still counts as SQL Server.
    EXPECT_EQ(b.m_bSQLServer, 1);  // kind flags stay the target's
    EXPECT_EQ(b.m_lCommandTimeout, 99);
    // The made-up handle is taken back before a is destroyed, since no gateway ever gave it out.
    a.m_lRemoteHandle = -1;
    // Self-assignment must not empty the texts while copying them. Comparing with a works because
    // b took its data source from there.
    b = b;
    EXPECT_EQ(b.GetDataSource(), a.GetDataSource());
}

TEST_F(ConnectionTest, ReadModeRefusesWritesAndFailuresLeaveNothingOpen)
{
    const std::string path = MakeSqliteFile("ro.mdb", {"CREATE TABLE t (a INTEGER)"});
    CAdoConnection c;
    c.SetACCESS97(path.c_str());
    ASSERT_TRUE(c.Open(adModeRead));
    EXPECT_EQ(c.m_lAccessMode, 1);
    // Called before the first statement that is meant to fail; the test ends by checking that none
    // of its failures left a log.
    ADO_DisableDumpError();
    EXPECT_FALSE(c.Execute("INSERT INTO t VALUES (1)"));
    EXPECT_FALSE(c.m_strResult.IsEmpty());  // the error's description
    // Opens again without a Close in between: the new mode replaces the old one and writing
    // becomes possible.
    ASSERT_TRUE(c.Open(adModeReadWrite));
    EXPECT_EQ(c.m_lAccessMode, 3);
    EXPECT_TRUE(c.Execute("INSERT INTO t VALUES (1)"));
    // The field has two uses: the error's description after a failure, and "1" after this insert
    // of one row.
    EXPECT_EQ(c.m_strResult, "1");
    EXPECT_TRUE(c.Close());
    EXPECT_EQ(c.m_lAccessMode, 1);

    // Missing files, files that are no database, unknown providers.
    const std::string junk = (vortana::DataFolder() / "junk.mdb").string();
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before Open reads it.
    std::ofstream(junk) << "this is not a database file, only some text of sufficient length to be read as a header";
    const std::vector<std::string> strings = {
        "Provider=Microsoft.JET.OLEDB.4.0;Data source = " + (vortana::DataFolder() / "none.mdb").string(),
        "Provider=Microsoft.JET.OLEDB.4.0;Data source = " + junk,
        "Provider=Microsoft.JET.OLEDB.4.0",
        "Provider=NoSuch.Provider;Data Source=x",
        "",
        "Driver={No Such Driver};Database=x;Pwd=secret",
        // a dBase folder that does not exist
        "Provider=MSDASQL.1;Extended Properties=\"Driver={Microsoft dBase Driver (*.dbf)};DBQ=" +
            (vortana::DataFolder() / "no-folder").string() + ";DefaultDir=" + (vortana::DataFolder() / "no-folder").string() + "\"",
    };
    for (const std::string& s : strings) {
        CAdoConnection bad;
        // The text is set directly and not through a setter, so no kind flag is on and Open has
        // only the string to go by.
        bad.m_strConnectionString = s.c_str();
        EXPECT_FALSE(bad.Open(adModeReadWrite)) << s;
        EXPECT_FALSE(bad.IsOpen()) << s;
        EXPECT_EQ(bad.m_pConnection, nullptr);
    }
    EXPECT_FALSE(LogExists());
}

TEST_F(ConnectionTest, ExecuteNeedsAConnectionString)
{
    const std::string path = MakeSqliteFile("exec.mdb", {"CREATE TABLE t (a INTEGER)"});
    CAdoConnection c;
    c.SetACCESS2000(path.c_str());
    ASSERT_TRUE(c.Open(adModeReadWrite));
    c.m_strResult = "untouched";
    // The database stays open; only the text is emptied. Execute must refuse on that alone.
    c.m_strConnectionString.Empty();
    EXPECT_FALSE(c.Execute("INSERT INTO t VALUES (1)"));
    // The refusal comes before the result is touched, so a caller can still find an earlier
    // statement's text here after a FALSE.
    EXPECT_EQ(c.m_strResult, "untouched");
    EXPECT_EQ(SqliteCount(path, "t"), 0);
}

TEST_F(ConnectionTest, CloseAfterTheCallerEndedTheTransactionItself)
{
    const std::string path = MakeSqliteFile("ended.mdb", {"CREATE TABLE t (a INTEGER)"});
    CAdoConnection c;
    c.SetACCESS2000(path.c_str());
    ASSERT_TRUE(c.Open(adModeReadWrite));
    ASSERT_TRUE(c.BeginTrans());
    ASSERT_TRUE(c.Execute("INSERT INTO t VALUES (1)"));
    // Ends in SQL the transaction that BeginTrans started, without CommitTrans. SQLite reports an
    // error for ending a transaction when none is active, so Close must cope with that, still
    // answer TRUE and keep the inserted row.
    ASSERT_TRUE(c.Execute("COMMIT"));
    EXPECT_TRUE(c.Close());
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(SqliteCount(path, "t"), 1);
}

// Statements run again keep their effect each time: those without values
// too (kept prepared), a failing one fails every time, and a pragma, which
// SQLite applies while preparing it, applies again after another value.
TEST_F(ConnectionTest, RepeatedStatementsActEachTime)
{
    ResetSwitches();
    ADO_DisableDumpError();
    const std::string path = MakeSqliteFile("again.mdb", {"CREATE TABLE t (a INTEGER)", "INSERT INTO t VALUES (0)"});
    CAdoConnection c, other;
    c.SetACCESS2000(path.c_str());
    other.SetACCESS2000(path.c_str());
    ASSERT_TRUE(c.Open(adModeReadWrite));
    ASSERT_TRUE(other.Open(adModeReadWrite));
    // Runs a query and returns its first field as a number. The recordset ends with the call, so
    // no open cursor gets in the way of the statements that follow. It reads lVal, so it suits
    // integer results only.
    auto value = [&](const char* sql) {
        CAdoRecordset rs;
        EXPECT_TRUE(rs.OpenSQL(c, sql)) << sql;
        return rs.GetFieldValue(0L).lVal;
    };
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(c.Execute("SAVEPOINT p"));
        ASSERT_TRUE(c.Execute("UPDATE t SET a = a + 1"));
        ASSERT_TRUE(c.Execute("RELEASE SAVEPOINT p"));
        EXPECT_FALSE(c.Execute("INSERT INTO missing VALUES (1)")) << k;
        // The savepoint was already released above, so a second release must fail. Were a kept
        // statement run without effect, p could still be open and this would succeed.
        EXPECT_FALSE(c.Execute("RELEASE SAVEPOINT p")) << k;
    }
    EXPECT_EQ(value("SELECT a FROM t"), 3);
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(c.Execute("PRAGMA cache_size = -1234"));
        EXPECT_EQ(value("PRAGMA cache_size"), -1234) << k;
        ASSERT_TRUE(c.Execute("PRAGMA cache_size = -999"));
        EXPECT_EQ(value("PRAGMA cache_size"), -999) << k;
    }
    // Another connection's change of the schema is seen by the next run.
    ASSERT_TRUE(c.Execute("UPDATE t SET a = a + 1"));
    // Changes the table under an UPDATE that c has already run with the same text, so a statement
    // kept prepared must be prepared again for the new schema.
    ASSERT_TRUE(other.Execute("ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 7"));
    ASSERT_TRUE(c.Execute("UPDATE t SET a = a + 1"));
    // The loop left a at 3 and the two updates since then make it 5; the new column's default of 7
    // brings the sum to 12.
    EXPECT_EQ(value("SELECT a + b FROM t"), 12);
    EXPECT_TRUE(c.Close());
    EXPECT_TRUE(other.Close());
    EXPECT_EQ(SqliteCount(path, "t"), 1);
    ResetSwitches();
}

TEST_F(ConnectionTest, CacheRefreshSeesOtherConnectionsAndOtherKindsDoNothing)
{
    const std::string path = MakeSqliteFile("cache.mdb", {"CREATE TABLE t (a INTEGER)"});
    CAdoConnection reader, writer;
    reader.SetACCESS2000(path.c_str());
    writer.SetACCESS2000(path.c_str());
    // The reader is opened before the insert, so the row it finds later was written during its own
    // lifetime.
    ASSERT_TRUE(reader.Open(adModeRead));
    ASSERT_TRUE(writer.Open(adModeReadWrite));
    ASSERT_TRUE(writer.Execute("INSERT INTO t VALUES (5)"));
    EXPECT_TRUE(reader.AccessRefreshCache());
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(reader, "SELECT a FROM t"));
    EXPECT_EQ(rs.GetFieldValue(0L).lVal, 5);

    // The other kinds have no cache to refresh.
    reader.m_bAccess2000 = 0;
    // Only the flags change, the open connection beneath stays the same. The answer is TRUE
    // although nothing is refreshed, whereas a connection that is not open answers FALSE.
    reader.m_bOracle = 1;
    EXPECT_TRUE(reader.AccessRefreshCache());
    reader.m_bOracle = 0;
    reader.m_bDBase = 1;
    EXPECT_TRUE(reader.AccessRefreshCache());
}

TEST_F(ConnectionTest, DataLinkPromptEditsTheStringThroughTheHook)
{
    CAdoConnection c;
    c.SetACCESS2000("a.mdb");
    const CString before = c.GetConnectionString();
    EXPECT_FALSE(c.PromptConnectionString(nullptr));  // no user interface
    // Only its address matters: it shows that the parent pointer reaches the hook unchanged.
    int dummyWindow = 0;
    void* seenParent = nullptr;
    CString seenText;
    // The hook gets the text by reference, and its return value tells whether the user accepted.
    // On false the connection keeps its string.
    SetDataLinkPromptHook([&](void* parent, CString& text) {
        seenParent = parent;
        seenText = text;
        return false;
    });
    EXPECT_FALSE(c.PromptConnectionString(&dummyWindow));
    EXPECT_EQ(seenParent, &dummyWindow);
    EXPECT_EQ(seenText, before);
    EXPECT_EQ(c.GetConnectionString(), before);

    // This hook captures nothing, while the one it replaces refers to locals of this test; the
    // hook left set at the end thus holds no dangling reference.
    SetDataLinkPromptHook([](void*, CString& text) {
        text = "Provider=sqloledb;Data Source=h;User Id=sa;Password=typed;Initial Catalog=\"a;b\"";
        return true;
    });
    EXPECT_TRUE(c.PromptConnectionString(nullptr));
    // The typed password is dropped from the stored string and the other parts keep their order.
    // The semicolon inside the quotes does not split "a;b", and a closing semicolon is added.
    EXPECT_EQ(c.GetConnectionString(), "Provider=sqloledb;Data Source=h;User Id=sa;Initial Catalog=\"a;b\";");
    EXPECT_EQ(c.m_bAccess2000, 1);  // kind flags unchanged
}

TEST_F(ConnectionTest, OdbcStringsFromTemplates)
{
    // Built-in templates, then the profile's.
    CString s = vortana::db::OdbcConnectionString(
        "Provider=sqloledb;Data Source=h,1433;Persist Security Info=False;Initial Catalog=gis;User Id=sa;Password=p;w;");
    // An unquoted semicolon ends a value, so the password is p and the stray w is dropped. The
    // server is put in braces because of its comma.
    EXPECT_EQ(s, "Driver={ODBC Driver 18 for SQL Server};Server={h,1433};Database=gis;Uid=sa;Pwd=p;");
    // Written after the first conversion, so the next call must read the templates from the
    // profile again and not keep the built-in ones.
    std::ofstream(vortana::ProfileFolder() / "odbc.ini")
        << "[SqlServer]\nTemplate=Driver={X};Host={host};Port={port};Db={database};Uid={user};Pwd={password};\n"
        << "IntegratedTemplate=Driver={X};Host={host};Uid={login};\n[Oracle]\nTemplate=Driver={O};Dbq={server};Uid={user};\n";
    s = vortana::db::OdbcConnectionString(
        "Provider=sqloledb;Data Source=h,1433;Persist Security Info=False;Initial Catalog=g;b;User Id=a}b;Password=x;");
    // Here "h,1433" is split into host and port, and the database ends at its semicolon as g. The
    // user a}b contains a brace, so it is wrapped in braces with the inner one doubled: {a}}b}.
    EXPECT_EQ(s, "Driver={X};Host=h;Port=1433;Db=g;Uid={a}}b};Pwd=x;");
    s = vortana::db::OdbcConnectionString("Provider=sqloledb;Data Source=h;Integrated Security='SSPI';Initial Catalog=g;");
    // The quoted 'SSPI' selects the integrated template. The 22 characters compared end right
    // after "Uid=", because the login put there depends on who runs the test.
    EXPECT_EQ(s.Left(22), "Driver={X};Host=h;Uid=");
    // The Oracle template has no password mark, so the password does not appear in the result: a
    // value is used only where the template asks for it.
    EXPECT_EQ(vortana::db::OdbcConnectionString("Provider=OraOLEDB.Oracle;Data Source=ORCL;User ID=scott;Password=t;"),
              "Driver={O};Dbq=ORCL;Uid=scott;");
    // A text that names no provider comes back unchanged.
    EXPECT_EQ(vortana::db::OdbcConnectionString("DSN=mine;UID=u"), "DSN=mine;UID=u");
}

}  // namespace
}  // namespace dbtest
