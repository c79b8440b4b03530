// Tables and the catalogue on SQLite files, dBase folders and through the
// loopback gateway; dBase tables made from column lists.
#include <filesystem>
#include <fstream>

#include "AdoGatewayServer.h"
#include "AdoRecordset.h"
#include "AdoTable.h"
#include "DatabaseTestSupport.h"
#include "DbfTable.h"

namespace fs = std::filesystem;

namespace dbtest {
namespace {

// Columns are nullable unless the caller passes other attributes: 0 makes a NOT NULL column.
_ADO_FIELD field(const char* name, long type, long size = 0, long attributes = adColNullable)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    f.lAttributes = attributes;
    return f;
}

// Reads in binary so that sizes and offsets match the file on disk. A file that cannot be opened
// gives an empty string, which the size check in the caller then catches.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds an Access 2000 style connection over a SQLite file. Tests for dBase and for the gateway
// make their own connection and leave this one closed.
class AdoTableTest : public DatabaseTest {
protected:
    void openAccess2000(const std::vector<std::string>& statements = {})
    {
        path = MakeSqliteFile("catalog.mdb", statements);
        conn.SetACCESS2000(path.c_str());
        ASSERT_TRUE(conn.Open(adModeReadWrite));
    }
    std::string path;
    CAdoConnection conn;
};

}  // namespace

TEST(AdoTableMapping, TypesByConnectionKind)
{
    struct Case {
        long type;
        long access97, access2000, sqlServer, oracle;
    };
    // Only the character and date types depend on the kind of connection. adDBDate, for example,
    // stays as it is with both flags 0, becomes adDate for Access 2000 and adDBTimeStamp for SQL
    // Server.
    const Case cases[] = {
        {adChar, adChar, adWChar, adWChar, adChar},
        {adVarChar, adVarChar, adVarWChar, adVarWChar, adVarChar},
        {adDBDate, adDBDate, adDate, adDBTimeStamp, adDBDate},
        {adDate, adDate, adDate, adDBTimeStamp, adDate},
        {adDBTime, adDBTime, adDBTime, adDBTimeStamp, adDBTime},
        {adInteger, adInteger, adInteger, adInteger, adInteger},
        {adVarWChar, adVarWChar, adVarWChar, adVarWChar, adVarWChar},
        {adDouble, adDouble, adDouble, adDouble, adDouble},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(AdoColumnTypeForKind(c.type, 0, 0), c.access97);
        EXPECT_EQ(AdoColumnTypeForKind(c.type, 1, 0), c.access2000);
        EXPECT_EQ(AdoColumnTypeForKind(c.type, 0, 1), c.sqlServer);
        // Oracle has no flag of its own here: it passes the same zeros as Access 97, so those two
        // columns of the table must stay equal.
        EXPECT_EQ(AdoColumnTypeForKind(c.type, 0, 0), c.oracle);
    }
}

TEST_F(AdoTableTest, CreateMapsTheCallersListAndReadsBack)
{
    // The view is there so that the table list further down can show that views are left out.
    openAccess2000({"CREATE VIEW v_all AS SELECT 1 AS x"});
    CAdoFieldList fields;
    fields.Add(field("NAME", adVarChar, 60));
    fields.Add(field("CODE", adChar, 4, adColFixed));
    fields.Add(field("BORN", adDBDate, 8));
    fields.Add(field("AREA", adDouble));
    fields.Add(field("ID", adInteger, 4, 0));
    CAdoTable t;
    ASSERT_TRUE(t.Create(conn, "parcels", fields));
    // Create writes the mapped types back into the caller's list, so a list that is used again for
    // another kind of connection no longer holds the types it was filled with.
    EXPECT_EQ(fields[0].lType, adVarWChar);
    EXPECT_EQ(fields[1].lType, adWChar);
    EXPECT_EQ(fields[2].lType, adDate);
    // Creating a table does not open it, so the Open below is needed before its columns can be
    // read. That Open finds the name in any case.
    EXPECT_FALSE(t.IsLocalOpen());

    ASSERT_TRUE(t.Open(conn, "PARCELS"));
    EXPECT_TRUE(t.m_bAccess2000);
    ASSERT_EQ(t.GetFieldCount(), 5);
    _ADO_FIELD f = t.GetField(0L);
    EXPECT_EQ(f.strName, "NAME");
    EXPECT_EQ(f.lType, adVarWChar);
    EXPECT_EQ(f.lSize, 60);
    EXPECT_EQ(f.lAttributes, adColNullable);
    EXPECT_EQ(t.GetFieldType(2), adDate);
    EXPECT_EQ(t.GetField("id").lAttributes & adColNullable, 0);  // attributes 0: NOT NULL
    EXPECT_EQ(t.GetFieldName(1), "CODE");
    EXPECT_TRUE(t.ExistField("area"));
    EXPECT_FALSE(t.ExistField("nope"));
    {
        // Failures reported as this build does (thrown here), or quietly.
        EXPECT_THROW(t.GetFieldName(9), CAdoException);
        AdoQuietScope quiet;
        EXPECT_EQ(t.GetFieldName(9), "");
        EXPECT_EQ(t.GetField("nope").lAttributes, adColNullable);  // the defaults
        EXPECT_EQ(t.GetField("nope").lType, 0);
    }

    CAdoTable like;
    // The columns come from the open table t, whose types are already the mapped ones.
    ASSERT_TRUE(like.CreateLike(conn, "parcels2", t));
    EXPECT_TRUE(ADO_ExistTable(conn, "parcels2"));

    // Tables and linked tables only: no views, no system tables.
    EXPECT_STREQ(ADO_TableList(conn, 1), "parcels\nparcels2");
    EXPECT_TRUE(ADO_ExistTable(conn, "Parcels"));
    EXPECT_FALSE(ADO_ExistTable(conn, "missing"));
    EXPECT_TRUE(ADO_RemoveTable(conn, "parcels2"));
    EXPECT_FALSE(ADO_ExistTable(conn, "parcels2"));
    ADO_DisableDumpError();
    EXPECT_FALSE(ADO_RemoveTable(conn, "parcels2"));
    // A text that is more than one table name is refused as a whole, and the table named in it is
    // still there afterwards.
    EXPECT_FALSE(ADO_RemoveTable(conn, "parcels; DROP TABLE parcels"));
    EXPECT_TRUE(ADO_ExistTable(conn, "parcels"));
    ADO_EnableDumpError();

    EXPECT_TRUE(conn.Close());
    // On a closed connection the list is a null pointer and not an empty string, so callers must
    // test it before use.
    EXPECT_EQ(ADO_TableList(conn, 1), nullptr);
    EXPECT_FALSE(ADO_ExistTable(conn, "parcels"));
    CAdoTable closed;
    EXPECT_FALSE(closed.Open(conn, "parcels"));
    EXPECT_FALSE(closed.Create(conn, "x", fields));
}

TEST_F(AdoTableTest, ColumnsAndIndexesOfAnOpenTable)
{
    openAccess2000({"CREATE TABLE roads (id INTEGER, name VARCHAR(40), kind INTEGER)",
                    "CREATE INDEX plain ON roads(kind)"});
    CAdoTable none;
    _ADO_FIELD extra = field("EXTRA", adVarChar, 10);
    EXPECT_TRUE(none.AddField(extra));  // nothing open: TRUE, nothing done
    // With nothing open the type in the caller's record is not mapped either.
    EXPECT_EQ(extra.lType, adVarChar);
    EXPECT_EQ(none.GetIndexCount(), 0);
    EXPECT_FALSE(none.ExistIndex("plain"));

    CAdoTable t;
    ASSERT_TRUE(t.Open(conn, "roads"));
    EXPECT_TRUE(t.AddField(extra));
    EXPECT_EQ(extra.lType, adVarWChar);  // Access 2000 mapping in the caller's record
    CAdoFieldList more;
    more.Add(field("name", adVarChar, 40));  // present: skipped
    more.Add(field("LEN", adDouble));
    EXPECT_TRUE(t.AddFields(more));
    // The three columns of the table, EXTRA and LEN make five. The "name" entry was skipped
    // without failing the call.
    EXPECT_EQ(t.GetFieldCount(), 5);
    EXPECT_TRUE(t.DeleteField("LEN"));
    EXPECT_EQ(t.GetFieldCount(), 4);

    _ADO_FIELD id = field("id", adInteger);
    // The first flag makes the primary key and the second a unique index, so pk_roads is the key
    // and by_name_kind is only unique.
    EXPECT_TRUE(t.CreateIndex("pk_roads", id, TRUE, FALSE, 0));
    CAdoFieldList pair;
    pair.Add(field("name", adVarWChar, 40));
    pair.Add(field("kind", adInteger));
    EXPECT_TRUE(t.CreateIndex("by_name_kind", pair, FALSE, TRUE, 2));
    // The index made by the SQL text counts too: plain, pk_roads and by_name_kind.
    EXPECT_EQ(t.GetIndexCount(), 3);
    EXPECT_TRUE(t.ExistIndex("PLAIN"));
    EXPECT_TRUE(t.ExistIndex("pk_roads"));
    EXPECT_TRUE(t.SetIndexNulls("pk_roads", 1));
    // The call returns TRUE for an index that does not exist, so its result cannot be used to test
    // for one. DeleteIndex differs: it fails below for an index already gone.
    EXPECT_TRUE(t.SetIndexNulls("missing", 1));
    std::vector<std::string> names;
    for (long i = 0; i < t.GetIndexCount(); ++i) names.push_back(t.GetIndexName(i).str());
    // Sorting keeps the test independent of the order in which the backend lists its indexes.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"by_name_kind", "pk_roads", "plain"}));
    EXPECT_TRUE(t.DeleteIndex("plain"));
    EXPECT_FALSE(t.ExistIndex("plain"));

    // The key and the unique index hold: a second row with the same id fails.
    EXPECT_TRUE(conn.Execute("INSERT INTO roads (id, name, kind) VALUES (1, 'a', 1)"));
    ADO_DisableDumpError();
    // Name and kind both differ from the first row, so the unique index is not touched and only
    // the key can refuse this row.
    EXPECT_FALSE(conn.Execute("INSERT INTO roads (id, name, kind) VALUES (1, 'b', 2)"));
    EXPECT_FALSE(t.DeleteIndex("plain"));
    ADO_EnableDumpError();

    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenTable(conn, "roads"));
    EXPECT_TRUE(rs.PrimaryKeyIsPresent(1));
}

TEST_F(AdoTableTest, DbaseTablesFromColumnLists)
{
    const fs::path dir = vortana::DataFolder() / "dbase-catalog";
    // A folder left by an earlier run would hide whether CreateDatabase makes it.
    fs::remove_all(dir);
    CAdoConnection c;
    // The data source is a file, and its parent folder plays the part of the database. The file
    // itself appears only when a table is created.
    c.SetDBF((dir / "parcels.dbf").c_str());
    CAdoTable t;
    EXPECT_TRUE(t.CreateDatabase(c));  // makes the folder
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(t.CreateDatabase(c));  // already there
    ASSERT_TRUE(c.Open(adModeReadWrite));

    CAdoFieldList fields;
    fields.Add(field("NAME", adVarWChar, 30));
    fields.Add(field("AREA", adDouble, 8));
    // Whatever the table name, the file is the data source's.
    ASSERT_TRUE(t.Create(c, "ignored", fields));
    const std::string b = slurp(dir / "parcels.dbf");
    // A 32-byte header, two field descriptors of 32 bytes and the two closing bytes make 98.
    ASSERT_EQ(b.size(), 98u);
    // Bytes 8 and 10 hold the low bytes of the header length and the record length. The header is
    // 32 + 64 + 1 = 97. A record is 1 byte for the deletion mark, 30 for NAME and 20 for AREA, so
    // 51.
    EXPECT_EQ(static_cast<unsigned char>(b[8]), 97);
    EXPECT_EQ(static_cast<unsigned char>(b[10]), 51);
    // Offset 96 holds the end mark of the descriptors. With no records, the end-of-file mark
    // follows at once.
    EXPECT_EQ(b.substr(96), "\x0D\x1A");
    EXPECT_FALSE(fs::exists(dir / "ignored.dbf"));

    // The list shows the dBase files of the folder without their extension.
    EXPECT_STREQ(ADO_TableList(c, 1), "parcels");
    {
        // Made again with other columns, the table shows them at once.
        CAdoRecordset before;
        ASSERT_TRUE(before.OpenTable(c, "parcels"));
        EXPECT_EQ(before.GetFieldCount(), 2);
        CAdoFieldList other;
        other.Add(field("CODE", adInteger, 4));
        ASSERT_TRUE(t.Create(c, "parcels", other));
        CAdoRecordset after;
        ASSERT_TRUE(after.OpenTable(c, "parcels"));
        ASSERT_EQ(after.GetFieldCount(), 1);
        EXPECT_EQ(after.GetFieldName(0), "CODE");
        // The first column list is put back because the checks below need AREA.
        ASSERT_TRUE(t.Create(c, "parcels", fields));
    }
    // The name is accepted with its extension here and without it for "codes" below.
    ASSERT_TRUE(t.Open(c, "parcels.dbf"));
    EXPECT_TRUE(t.m_bDBase);
    EXPECT_EQ(t.GetField("AREA").lType, adDouble);

    // Whole-number fields are integer columns: up to ten digits 32-bit
    // ones, wider ones 64-bit; a field with decimals is a double.
    {
        dbf_file f;
        // The record length is the sum of the four field widths, 50, and the fields are numbered
        // from 1. The widths sit on both sides of the limits: 9 and 10 digits, then 19.
        DBFALLOC(&f, 4, 9 + 10 + 19 + 12);
        DBFLDSET(&f, 1, "N9", 'N', 9, 0);
        DBFLDSET(&f, 2, "N10", 'N', 10, 0);
        DBFLDSET(&f, 3, "N19", 'N', 19, 0);
        DBFLDSET(&f, 4, "N12D2", 'N', 12, 2);
        // An empty first name with a path in the second makes a new file. The column list test
        // below does the reverse to open an existing one.
        ASSERT_NE(DBFOPEN(&f, "", (dir / "codes.dbf").c_str()), nullptr);
        DBFCLOSE(&f);
    }
    ASSERT_TRUE(t.Open(c, "codes"));
    _ADO_FIELD n9 = t.GetField("N9");
    EXPECT_EQ(n9.lType, adInteger);
    // The size is the 4 bytes of the integer and not the 9 digits of the dBase field.
    EXPECT_EQ(n9.lSize, 4);
    EXPECT_EQ(t.GetField(1L).lType, adInteger);
    EXPECT_EQ(t.GetField("N19").lType, adBigInt);
    EXPECT_EQ(t.GetField("N12D2").lType, adDouble);
    // Removing a dBase table deletes its file.
    EXPECT_TRUE(ADO_RemoveTable(c, "codes"));
    EXPECT_FALSE(fs::exists(dir / "codes.dbf"));
}

TEST(DbfCreate, ColumnListRules)
{
    const fs::path dir = vortana::DataFolder() / "dbf-create";
    fs::remove_all(dir);
    fs::create_directories(dir);
    CAdoFieldList fields;
    fields.Add(field("DESCRIPTION", adVarWChar, 300));   // name over 10, size over 254
    fields.Add(field("PRICE", adCurrency, 300));          // capped at 254
    fields.Add(field("WHEN", adDate, 8));
    fields.Add(field("OK", adBoolean, 2));
    fields.Add(field("ID", adInteger, 4));
    fields.Add(field("RATE", adSingle, 4));
    fields.Add(field("ODD", 99, 12));                      // no such ADO type: text of its size
    fields.Add(field("ODD2", 99, 0));
    fields.Add(field("BIG", adBigInt, 8));
    fields.Add(field("STAMP", adDBTimeStamp, 16));
    const std::string path = (dir / "t.dbf").string();
    ASSERT_EQ(DBF_CreateEmpty(path.c_str(), fields.GetData(), fields.GetSize()), 1);
    // An oversized text column is lowered in the caller's list as well as in the file. The
    // currency column is capped only in the file, so its entry still says 300.
    EXPECT_EQ(fields[0].lSize, 254);  // lowered in the list itself
    EXPECT_EQ(fields[1].lSize, 300);

    dbf_file f;
    ASSERT_NE(DBFOPEN(&f, path.c_str(), ""), nullptr);
    struct Want {
        const char* name;
        char type;
        int width, dec;
    };
    // Dates and timestamps are dBase dates; 64-bit integers have room for
    // all their digits and the sign.
    const Want want[] = {{"DESCRIPTIO", 'C', 254, 0}, {"PRICE", 'C', 254, 0}, {"WHEN", 'D', 8, 0},
                         {"OK", 'C', 2, 0},           {"ID", 'N', 10, 0},     {"RATE", 'N', 20, 8},
                         {"ODD", 'C', 12, 0},         {"ODD2", 'C', 254, 0},  {"BIG", 'N', 20, 0},
                         {"STAMP", 'D', 8, 0}};
    // This must stop the test on failure because the loop indexes the field array, which starts at
    // 1 while the expected list starts at 0.
    ASSERT_EQ(f.fields, 10);
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(f.fld_des[i]->name, want[i - 1].name);
        EXPECT_EQ(f.fld_des[i]->type, want[i - 1].type);
        EXPECT_EQ(f.fld_des[i]->width, want[i - 1].width);
        EXPECT_EQ(f.fld_des[i]->dec_pos, want[i - 1].dec);
    }
    DBFCLOSE(&f);
    // The folder "no" does not exist and is not made, so the call returns 0.
    EXPECT_EQ(DBF_CreateEmpty((dir / "no" / "t.dbf").c_str(), fields.GetData(), fields.GetSize()), 0);
}

TEST_F(AdoTableTest, CatalogueRequestsThroughTheGateway)
{
    // Declared before the connection, so it is destroyed after it and still answers while the
    // connection is being torn down.
    vortana::test::AdoGatewayServer gateway;
    path = MakeSqliteFile("remote.mdb", {"CREATE TABLE roads (id INTEGER, name VARCHAR(40))",
                                         "CREATE TABLE towns (id INTEGER)", "CREATE VIEW v AS SELECT 1"});
    CAdoConnection c;
    // The part after "@" is the server address, which turns this into a remote connection. The
    // path before it names the database on the server's side.
    c.SetACCESS2000((path + "@" + gateway.ServerUrl()).c_str());

    // Before Open the database request carries handle -1.
    CAdoTable t;
    t.CreateDatabase(c);
    auto created = gateway.RequestsFor("CreateDatabase");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].args["handle"], "-1");
    EXPECT_FALSE(ADO_ExistTable(c, "roads"));  // no handle: nothing sent
    EXPECT_TRUE(gateway.RequestsFor("ExistTable").empty());

    // From here on the connection has a handle, so the same question about "roads" is sent and
    // answered.
    ASSERT_TRUE(c.Open(adModeReadWrite));
    EXPECT_TRUE(ADO_ExistTable(c, "roads"));
    EXPECT_FALSE(ADO_ExistTable(c, "rivers"));
    EXPECT_EQ(gateway.RequestsFor("ExistTable").back().args["TableName"], "rivers");
    const std::string list = ADO_TableList(c, 0);
    EXPECT_NE(list.find("roads"), std::string::npos);
    EXPECT_NE(list.find("towns"), std::string::npos);

    ASSERT_TRUE(t.Open(c, "roads"));
    EXPECT_TRUE(t.IsRemoteOpen());
    EXPECT_EQ(t.GetFieldCount(), 2);
    EXPECT_EQ(t.GetFieldName(1), "name");
    EXPECT_TRUE(t.ExistField("NAME"));
    _ADO_FIELD extra = field("X", adInteger);
    // Here AddField returns FALSE, whereas on a table with nothing open it returns TRUE without
    // doing anything.
    EXPECT_FALSE(t.AddField(extra));  // remote definitions are not changed
    EXPECT_FALSE(t.CreateIndex("i", extra, FALSE, FALSE, 0));
    CAdoFieldList none;
    EXPECT_FALSE(t.Create(c, "new", none));  // no request exists for it

    // Replies with carriage-return line ends keep them in the names.
    vortana::test::HttpReply listReply;
    // Only the last newline is dropped. The carriage return before it stays, so the second name is
    // "towns" followed by "\r".
    listReply.body = "roads\r\ntowns\r\n";
    gateway.Script("TableList", listReply);
    EXPECT_STREQ(ADO_TableList(c, 0), "roads\r\ntowns\r");
    vortana::test::HttpReply tableReply;
    // Five flag lines come first, the second being the Access 2000 flag, then the dBase path, then
    // two lines for each column: its name and three numbers, of which the middle one is the size.
    // BAD has no readable numbers and LAST has no second line, so both are dropped and only NAME
    // remains.
    tableReply.body = "0\r\n1\r\n0\r\n0\r\n0\r\nC:\\data\\roads.dbf\r\nNAME\r\n202 40 2\r\nBAD\r\nnot numbers\r\nLAST\r\n";
    gateway.Script("OpenTable", tableReply);
    ASSERT_TRUE(t.Open(c, "roads"));
    EXPECT_TRUE(t.m_bAccess2000);
    EXPECT_EQ(t.m_strDBasePath, "C:\\data\\roads.dbf\r");
    ASSERT_EQ(t.GetFieldCount(), 1);
    EXPECT_EQ(t.GetField(0L).lSize, 40);

    EXPECT_TRUE(ADO_RemoveTable(c, "towns"));
    EXPECT_EQ(gateway.RequestsFor("RemoveTable").back().args["TableName"], "towns");
    // The count is taken from the SQLite file itself, not through the gateway, and -1 means that
    // the table is gone.
    EXPECT_EQ(SqliteCount(path, "towns"), -1);
}

}  // namespace dbtest
