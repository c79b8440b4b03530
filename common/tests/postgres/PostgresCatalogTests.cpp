// Tables, the catalogue and recordset edits on PostgreSQL through ODBC, as an
// SQL Server kind connection.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "AdoRecordset.h"
#include "AdoTable.h"
#include "DatabaseTestSupport.h"

namespace dbtest {
namespace {

// Runs table creation, catalogue queries, index handling, recordset edits and bound parameters
// against a live PostgreSQL server. The fixture writes an ODBC template that sends SQL Server
// connections to the PostgreSQL driver, then opens the one connection that the test body and the
// cleanup share. Each test creates the table under the fixture's name itself, and the fixture
// drops it before and after.
std::string port() { return TestPostgresPort(); }

class PostgresCatalogTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Open needs the template.
        std::ofstream(vortana::ProfileFolder() / "odbc.ini")
            << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
               "Uid={user};Pwd={password};\n";
        // The server is given in SQL Server's "host,port" form, while the template has separate
        // places for the two.
        conn.SetSQLSERVER(("127.0.0.1," + port()).c_str(), "postgres", "postgres", "");
        ASSERT_TRUE(conn.Open(adModeReadWrite));
        // The process id keeps test processes that share one server off each other's tables.
        table = "cat_" + std::to_string(::getpid());
        drop();
    }
    void TearDown() override
    {
        drop();
        DatabaseTest::TearDown();
    }
    void drop()
    {
        AdoQuietScope quiet;
        // The view goes first: PostgreSQL refuses to drop a table that a view still selects from.
        conn.Execute(("DROP VIEW IF EXISTS v_" + table).c_str());
        conn.Execute(("DROP TABLE IF EXISTS " + table).c_str());
    }

    CAdoConnection conn;
    std::string table;
};

// Columns are nullable unless the caller passes other attributes; the "id" column passes 0 to
// become NOT NULL.
_ADO_FIELD field(const char* name, long type, long size = 0, long attributes = adColNullable)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    f.lAttributes = attributes;
    return f;
}

}  // namespace

TEST_F(PostgresCatalogTest, CreateMapsTypesForTheServerKindAndKeepsIndexRules)
{
    CAdoFieldList fields;
    fields.Add(field("name", adVarChar, 40));
    fields.Add(field("code", adChar, 4));
    fields.Add(field("born", adDate));
    fields.Add(field("day", adDBDate));
    fields.Add(field("area", adDouble));
    fields.Add(field("id", adInteger, 4, 0));
    CAdoTable t;
    ASSERT_TRUE(t.Create(conn, table.c_str(), fields));
    // Create changes the caller's list in place: narrow text types turn wide and both date types
    // become timestamps, while the double stays.
    EXPECT_EQ(fields[0].lType, adVarWChar);
    EXPECT_EQ(fields[1].lType, adWChar);
    EXPECT_EQ(fields[2].lType, adDBTimeStamp);
    EXPECT_EQ(fields[3].lType, adDBTimeStamp);
    EXPECT_EQ(fields[4].lType, adDouble);

    ASSERT_TRUE(conn.Execute(("CREATE VIEW v_" + table + " AS SELECT id FROM " + table).c_str()));
    const std::string list = ADO_TableList(conn, 1);
    // The view's name contains the table's name, so this check proves the table is listed only
    // together with the next one.
    EXPECT_NE(list.find(table), std::string::npos) << list;
    EXPECT_EQ(list.find("v_" + table), std::string::npos) << list;  // no views
    EXPECT_EQ(list.find("pg_"), std::string::npos) << list;         // no system tables
    EXPECT_TRUE(ADO_ExistTable(conn, table.c_str()));

    ASSERT_TRUE(t.Open(conn, table.c_str()));
    EXPECT_TRUE(t.m_bSQLServer);
    ASSERT_EQ(t.GetFieldCount(), 6);
    EXPECT_EQ(t.GetField("name").lSize, 40);
    EXPECT_EQ(t.GetField("id").lAttributes & adColNullable, 0);
    EXPECT_NE(t.GetField("born").lType, 0);

    _ADO_FIELD id = field("id", adInteger);
    EXPECT_TRUE(t.CreateIndex(("pk_" + table).c_str(), id, TRUE, FALSE, 0));
    CAdoFieldList byName;
    byName.Add(field("name", adVarWChar, 40));
    EXPECT_TRUE(t.CreateIndex(("u_" + table).c_str(), byName, FALSE, TRUE, 0));
    EXPECT_EQ(t.GetIndexCount(), 2);
    // Created as "pk_", looked up as "PK_": index names are matched without regard to case.
    EXPECT_TRUE(t.ExistIndex(("PK_" + table).c_str()));

    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenTable(conn, table.c_str(), adLockOptimistic, adOpenStatic));
    EXPECT_TRUE(rs.PrimaryKeyIsPresent(1));
    rs.Close();
    EXPECT_TRUE(t.DeleteIndex(("pk_" + table).c_str()));
    EXPECT_TRUE(t.DeleteIndex(("u_" + table).c_str()));
    EXPECT_EQ(t.GetIndexCount(), 0);
    // Opened again after the index is gone, so the key check does not rest on what the earlier
    // opening read.
    ASSERT_TRUE(rs.OpenTable(conn, table.c_str()));
    EXPECT_FALSE(rs.PrimaryKeyIsPresent(1));
}

TEST_F(PostgresCatalogTest, RecordsetEditsFindTheirRowByItsValues)
{
    ASSERT_TRUE(conn.Execute(("CREATE TABLE " + table +
                              " (id INTEGER, name VARCHAR(40) UNIQUE, area DOUBLE PRECISION, born TIMESTAMP)")
                                 .c_str()));
    // There is no primary key, so the old values must identify a row. Row 2 holds NULLs, which "="
    // never matches in SQL, and row 3 holds 0.1, which has no exact binary form.
    ASSERT_TRUE(conn.Execute(("INSERT INTO " + table +
                              " VALUES (1, 'a', 1.25, '2024-03-05 10:20:30'), (2, 'b', NULL, NULL), (3, 'c', 0.1, NULL)")
                                 .c_str()));
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, ("SELECT * FROM " + table + " ORDER BY id").c_str(), adLockOptimistic, adOpenStatic));
    ASSERT_TRUE(rs.Find("id = 2"));
    ASSERT_TRUE(rs.SetFieldValue("area", 7.5));
    ASSERT_TRUE(rs.Update());
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.SetFieldValue("name", "renamed"));
    ASSERT_TRUE(rs.Update());
    ASSERT_TRUE(rs.Find("id = 3"));
    ASSERT_TRUE(rs.Delete());
    ASSERT_TRUE(rs.AddNew());
    ASSERT_TRUE(rs.SetFieldValue("id", 4L));
    ASSERT_TRUE(rs.SetFieldValue("name", "d"));
    ASSERT_TRUE(rs.Update());
    // A unique-key violation drops the changes.
    ASSERT_TRUE(rs.MoveFirst());
    // "d" already belongs to the row just added, so the server rejects this update and the field
    // must show "renamed" again.
    ASSERT_TRUE(rs.SetFieldValue("name", "d"));
    EXPECT_FALSE(rs.Update(0));
    EXPECT_EQ(rs.GetFieldValue("name").strVal, "renamed");

    // A second recordset reads the rows from the server, so the result does not depend on what rs
    // holds in memory.
    CAdoRecordset check;
    ASSERT_TRUE(check.OpenSQL(conn, ("SELECT id, name, area FROM " + table + " ORDER BY id").c_str()));
    std::vector<std::string> rows;
    for (; !check.IsEOF(); check.MoveNext())
        rows.push_back(check.GetFieldValueAsString(0L).str() + "|" + check.GetFieldValueAsString(1L).str() + "|" +
                       check.GetFieldValueAsString(2L).str());
    // Row 3 is deleted, and row 4 never got an area, so its NULL reads as empty text after the
    // last bar.
    EXPECT_EQ(rows, (std::vector<std::string>{"1|renamed|1.25", "2|b|7.5", "4|d|"}));
}

TEST_F(PostgresCatalogTest, BoundValuesReachTheServerAsValues)
{
    ASSERT_TRUE(conn.Execute(("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(40))").c_str()));
    ASSERT_TRUE(conn.Execute(("INSERT INTO " + table + " VALUES (1, 'anna'), (2, 'o''neil')").c_str()));
    const std::string sql = "SELECT * FROM " + table + " WHERE name = ? AND id >= ?";
    // Values fill the question marks in order. "anna" has id 1, so a minimum of 2 gives no rows.
    // "o'neil" needs no doubled quote when bound. The last text equals no stored name and gives 0
    // rows; pasted into the statement between quotes, it would match both.
    struct Case {
        const char* name;
        long minId;
        long rows;
    } cases[] = {{"anna", 0, 1}, {"o'neil", 2, 1}, {"anna", 2, 0}, {"' OR '1'='1", 0, 0}};
    for (const Case& c : cases) {
        CAdoRecordset rs;
        ASSERT_TRUE(rs.OpenCommand(conn, sql.c_str(), {COleVariant(c.name), COleVariant(c.minId)})) << c.name;
        EXPECT_EQ(rs.GetRecordCount(), c.rows) << c.name;
    }
}

}  // namespace dbtest
