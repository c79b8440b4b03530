// Recordsets opened from SQL with bound values: caller texts that look like
// SQL stay values, a requery binds the same values again, edits through such
// a recordset reach the right row, and a failing open answers FALSE.
#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"

namespace dbtest {
namespace {

class BoundParameterTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        path = MakeSqliteFile("bound.mdb",
                              {"CREATE TABLE users (id INTEGER, name TEXT, pwd TEXT)",
                               "INSERT INTO users VALUES (1, 'anna', 'x1'), (2, 'bruno', 'y''2'), (3, 'carla', 'z3')"});
        conn.SetACCESS2000(path.c_str());
        ASSERT_TRUE(conn.Open(adModeReadWrite));
    }
    std::string path;
    CAdoConnection conn;
};

TEST_F(BoundParameterTest, ValuesMatchOnlyAsValues)
{
    struct Case {
        const char* name;
        const char* pwd;
        long rows;
    } cases[] = {
        {"anna", "x1", 1},
        {"bruno", "y'2", 1},            // a quote inside the value is just a byte
        {"anna", "' OR '1'='1", 0},     // the classic injection finds nothing
        {"x' OR 1=1 --", "", 0},
        {"ANNA", "x1", 0},              // SQLite's own comparison decides the case
        {"carla", "z3; DROP TABLE users", 0},
    };
    for (const Case& c : cases) {
        CAdoRecordset rs;
        ASSERT_TRUE(rs.OpenCommand(conn, "SELECT * FROM users WHERE name = ? AND pwd = ?",
                                   {COleVariant(c.name), COleVariant(c.pwd)}))
            << c.name;
        EXPECT_EQ(rs.GetRecordCount(), c.rows) << c.name << " / " << c.pwd;
    }
    CAdoRecordset all;
    ASSERT_TRUE(all.OpenSQL(conn, "SELECT * FROM users"));
    EXPECT_EQ(all.GetRecordCount(), 3);
}

TEST_F(BoundParameterTest, RequeryBindsTheSameValues)
{
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenCommand(conn, "SELECT * FROM users WHERE id >= ?", {COleVariant(2L)}));
    EXPECT_EQ(rs.GetRecordCount(), 2);
    ASSERT_TRUE(conn.Execute("INSERT INTO users VALUES (4, 'dario', 'w4')"));
    ASSERT_TRUE(conn.Execute("INSERT INTO users VALUES (0, 'ezio', 'v0')"));
    ASSERT_TRUE(rs.Requery());
    EXPECT_EQ(rs.GetRecordCount(), 3);
}

TEST_F(BoundParameterTest, EditsThroughABoundOpenReachTheirRow)
{
    {
        CAdoRecordset rs;
        ASSERT_TRUE(rs.OpenCommand(conn, "SELECT * FROM users WHERE name = ?", {COleVariant("bruno")}, adLockOptimistic,
                                   adOpenStatic));
        ASSERT_EQ(rs.GetRecordCount(), 1);
        ASSERT_TRUE(rs.SetFieldValue("pwd", "new"));
        ASSERT_TRUE(rs.Update());
        // A new row added through the same recordset lands in the table.
        ASSERT_TRUE(rs.AddNew());
        ASSERT_TRUE(rs.SetFieldValue("id", 9L));
        ASSERT_TRUE(rs.SetFieldValue("name", "bruno"));
        ASSERT_TRUE(rs.Update());
    }
    CAdoRecordset check;
    ASSERT_TRUE(check.OpenSQL(conn, "SELECT * FROM users ORDER BY id"));
    std::vector<std::string> seen;
    for (; !check.IsEOF(); check.MoveNext())
        seen.push_back(check.GetFieldValueAsString("id").str() + ":" + check.GetFieldValueAsString("pwd").str());
    EXPECT_EQ(seen, (std::vector<std::string>{"1:x1", "2:new", "3:z3", "9:"}));
}

TEST_F(BoundParameterTest, FailuresAnswerFalse)
{
    vortana::SetCurrentDeliverable(vortana::Deliverable::RasterServer);
    CAdoRecordset rs;
    // Too few values for the marks, a missing table, a closed connection.
    EXPECT_FALSE(rs.OpenCommand(conn, "SELECT * FROM nowhere WHERE a = ?", {COleVariant(1L)}));
    EXPECT_FALSE(rs.HasRecordset());
    EXPECT_TRUE(LogExists());
    CAdoConnection closed;
    EXPECT_FALSE(rs.OpenCommand(closed, "SELECT * FROM users WHERE id = ?", {COleVariant(1L)}));
}

}  // namespace
}  // namespace dbtest
