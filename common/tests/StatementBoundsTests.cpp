// What a query text may hold and what a failed one leaves behind: one
// statement per query on the SQLite and dBase backends, no connection kept
// alive by a statement that failed while opening, and no temporary table
// file of a killed rewrite left beside the table.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"
#include "DbfFile.h"

namespace dbtest {
namespace {

namespace fs = std::filesystem;

fs::path FreshFolder(const char* name)
{
    const fs::path dir = vortana::DataFolder() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void MakeDbf(const fs::path& path)
{
    dbf_file f;
    DBFALLOC(&f, 1, 9);
    DBFLDSET(&f, 1, "CODE", 'N', 9, 0);
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    DBPRINTF(&f, 1, 1.0);
    DBPRINTF(&f, 1, 2.0);
    ASSERT_EQ(DBFCLOSE(&f), 0);
}

// Runs each text through OpenSQL: refused texts must leave the table whole.
void ExpectOneStatementOnly(CAdoConnection& conn, const char* table)
{
    ADO_DisableDumpError();  // a refused text answers FALSE instead of throwing
    const CString t = table;
    struct Case {
        CString sql;
        bool opens;
    } cases[] = {
        {"SELECT * FROM " + t + " WHERE 1=1; DROP TABLE " + t, false},
        {"SELECT * FROM " + t + "; DELETE FROM " + t, false},
        {"SELECT * FROM " + t + " WHERE 1=1;;SELECT 1", false},
        {"SELECT * FROM " + t + " WHERE 1=1;  ", true},
        {"SELECT * FROM " + t + " -- a note", true},
        {"SELECT * FROM " + t + "; /* a note */ ;", true},
    };
    for (const Case& c : cases) {
        CAdoRecordset rs;
        EXPECT_EQ(rs.OpenSQL(conn, c.sql.c_str(), adLockReadOnly, adOpenStatic) != FALSE, c.opens) << c.sql.c_str();
        rs.Close();
        CAdoRecordset check;
        ASSERT_TRUE(check.OpenSQL(conn, ("SELECT * FROM " + t).c_str(), adLockReadOnly, adOpenStatic)) << c.sql.c_str();
        EXPECT_EQ(check.GetRecordCount(), 2) << c.sql.c_str();
    }
}

}  // namespace

TEST_F(DatabaseTest, AQueryTextHoldsOneStatementSqlite)
{
    const std::string path = MakeSqliteFile("onestatement.mdb", {"CREATE TABLE t (id INTEGER)",
                                                                 "INSERT INTO t VALUES (1), (2)"});
    CAdoConnection conn;
    conn.SetACCESS2000(path.c_str());
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    ExpectOneStatementOnly(conn, "t");
}

TEST_F(DatabaseTest, AQueryTextHoldsOneStatementDbaseFolder)
{
    const fs::path dir = FreshFolder("onestatement-dbase");
    MakeDbf(dir / "roads.dbf");
    CAdoConnection conn;
    conn.SetDBF((dir / "roads.dbf").c_str());
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    ExpectOneStatementOnly(conn, "roads");
    EXPECT_TRUE(fs::exists(dir / "roads.dbf"));
}

TEST_F(DatabaseTest, AQueryFailingAtItsFirstRowReleasesTheConnection)
{
    // An error while the first row is read (an integer overflow) used to
    // leave the statement open, and with it the whole connection: its page
    // cache and file stayed for the life of the process.
    const std::string path = MakeSqliteFile("firstrow.mdb", {"CREATE TABLE t (id INTEGER)",
                                                             "INSERT INTO t VALUES (1)"});
    ADO_DisableDumpError();
    auto cycle = [&] {
        CAdoConnection conn;
        conn.SetACCESS2000(path.c_str());
        ASSERT_TRUE(conn.Open(adModeRead));
        CAdoRecordset rs;
        EXPECT_FALSE(rs.OpenSQL(conn, "SELECT abs(-9223372036854775807 - 1) FROM t", adLockReadOnly, adOpenStatic));
        conn.Close();
    };
    cycle();
    const sqlite3_int64 before = sqlite3_memory_used();
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_LT(sqlite3_memory_used() - before, 16 * 1024) << "connections kept alive";
}

TEST(DbfRewrite, TheNextWriteClearsWhatAKilledRewriteLeftBeside)
{
    const fs::path dir = FreshFolder("dbf-leftovers");
    const fs::path table = dir / "parcels.dbf";
    MakeDbf(table);
    // What killed rewrites leave: a finished-looking temporary of this
    // table, one that a live writer still holds, and files that only look
    // alike (another table's, another shape of name).
    const fs::path stale = dir / ".parcels.dbf.0badf00d.tmp";
    const fs::path held = dir / ".parcels.dbf.1234abcd.tmp";
    const fs::path others[] = {dir / ".roads.dbf.0badf00d.tmp", dir / ".parcels.dbf.notahex1.tmp",
                               dir / "parcels.dbf.0badf00d.tmp"};
    std::ofstream(stale) << std::string(4096, 'x');
    std::ofstream(held) << "busy";
    for (const fs::path& p : others) std::ofstream(p) << "keep";
    const int holder = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    MakeDbf(table);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(held)) << "a live writer's file stays";
    for (const fs::path& p : others) EXPECT_TRUE(fs::exists(p)) << p;
    ::close(holder);

    MakeDbf(table);
    EXPECT_FALSE(fs::exists(held));
}

}  // namespace dbtest
