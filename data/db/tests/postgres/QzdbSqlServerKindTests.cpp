// The SQL Server kind of table source and join, run against PostgreSQL through
// ODBC: bracketed names reach the server as standard quoted names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "AdoConnection.h"
#include "AdoException.h"
#include "DatabaseTestSupport.h"
#include "Home.h"
#include "QzdbJoin.h"
#include "QzdbRecordset.h"

namespace {

std::string port() { return dbtest::TestPostgresPort(); }

// Creates one small table per test through admin, while the object under test opens its own
// connection from the same server text. Tests reach the table only through the members server and
// table, as its name changes with the process.
class QzdbSqlServerKind : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The template has to be on disk before admin opens. The stream is a temporary, so it is
        // flushed and closed at the end of this statement.
        std::ofstream(vortana::ProfileFolder() / "odbc.ini")
            << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
               "Uid={user};Pwd={password};\n";
        // Host and port are joined by a comma, as SQL Server writes them.
        server = "127.0.0.1," + port();
        // The process id keeps parallel runs on one server apart, and the blanks make the name
        // unusable without quoting.
        table = "Land Use " + std::to_string(::getpid());
        admin.SetSQLSERVER(server.c_str(), "postgres", "postgres", "");
        ASSERT_TRUE(admin.Open(adModeReadWrite));
        // IF EXISTS lets this run on a fresh server and also remove a table left over under the
        // same name.
        drop();
        ASSERT_TRUE(admin.Execute(("CREATE TABLE \"" + table + "\" (\"Code Id\" integer, label varchar(40))").c_str()));
        ASSERT_TRUE(admin.Execute(("INSERT INTO \"" + table +
                                   "\" VALUES (1, 'wood'), (2, 'O''Neil''s farm'), (3, 'water')")
                                      .c_str()));
    }
    void TearDown() override
    {
        // Must come before the close, since the drop runs on admin.
        drop();
        admin.Close();
    }
    void drop()
    {
        AdoQuietScope quiet;
        admin.Execute(("DROP TABLE IF EXISTS \"" + table + "\"").c_str());
    }

    CAdoConnection admin;
    std::string server;
    std::string table;
};

}  // namespace

// Opens the same table by plain name, by bracketed name and through a query, reusing one
// recordset.
TEST_F(QzdbSqlServerKind, TablesAndBracketedQueriesOpen)
{
    CQzdbRecordset r;
    ASSERT_EQ(r.OpenSQLSERVER(server.c_str(), "postgres", "postgres", "", table.c_str(), 1), 1);
    EXPECT_EQ(r.GetRecordCount(), 3);
    EXPECT_EQ(r.GetDescription(), CString(("SQLSERVER:RO:" + server + ":postgres:" + table).c_str()));

    const std::string bracketed = "[" + table + "]";
    ASSERT_EQ(r.OpenSQLSERVER(server.c_str(), "postgres", "postgres", "", bracketed.c_str(), 1), 1);
    EXPECT_EQ(r.GetRecordCount(), 3);

    // The brackets around names have to become quotes, but '[x]' is a text value and must stay as
    // written. No label equals it, so all three rows pass.
    const std::string query = "SELECT [Code Id], label FROM [" + table + "] WHERE label <> '[x]' ORDER BY [Code Id]";
    ASSERT_EQ(r.OpenSQLSERVER(server.c_str(), "postgres", "postgres", "", query.c_str(), 1), 1);
    EXPECT_EQ(r.GetRecordCount(), 3);
    EXPECT_EQ(r.GetFieldName(0), "Code Id");
    r.MoveFirst();
    // Two steps on from the first record in Code Id order lead to row 3, "water".
    EXPECT_EQ(r.Move(2), 1);
    EXPECT_EQ(r.GetFieldValueAsString("label"), "water");
}

TEST_F(QzdbSqlServerKind, JoinFindsQuotedKeys)
{
    CQzdbJoin j;
    j.Initialize("NAME", "label", 1, 0, 0, 120);
    const std::string query = "SELECT * FROM [" + table + "]";
    ASSERT_EQ(j.OpenSQLSERVER(server.c_str(), "postgres", "postgres", "", query.c_str(), "label", 1), 1);
    // The apostrophe has to be doubled in the criterion, or the text value would end after the O.
    COleVariant key("O'Neil's farm");
    ASSERT_EQ(j.Find(key, "="), 1);
    EXPECT_EQ(j.GetFieldValueAsString("Code Id"), "2");
    // Taken as one text value this equals no label. With its quotes left undoubled, the OR part
    // would hold for every row and the search would succeed.
    COleVariant injected("x' OR 'a'='a");
    EXPECT_EQ(j.Find(injected, "="), 0);
}
