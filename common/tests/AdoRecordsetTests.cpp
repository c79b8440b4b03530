// Opening and closing recordsets: the table word of SQL texts, the dBase
// shortcut, bracketed table names, reopening, optimised fields by build, and
// recordset files in the XML rowset form.
#include <cmath>
#include <fstream>

#include "AdoRecordset.h"
#include "AdoXml.h"
#include "DatabaseTestSupport.h"

namespace dbtest {
namespace {

using vortana::Deliverable;
using vortana::SetCurrentDeliverable;
using vortana::db::FieldInfo;

// Holds the SQLite file and the connection for the tests below. The connection is a fixture
// member, so it outlives the recordsets that the tests declare as locals and open on it.
class RecordsetTest : public DatabaseTest {
protected:
    // Builds the SQLite file from the statements and opens it through the Access 2000 form of the
    // connection. The ASSERT leaves only this helper when it fails, not the test that called it.
    void openDb(const std::vector<std::string>& statements)
    {
        path = MakeSqliteFile("rs.mdb", statements);
        conn.SetACCESS2000(path.c_str());
        ASSERT_TRUE(conn.Open(adModeReadWrite));
    }
    // Binary mode keeps line ends and control characters as given. The temporary stream is closed
    // at the end of its statement, so the whole text is on disk before the path is returned. A
    // second call with the same name overwrites the file.
    std::string writeFile(const std::string& name, const std::string& text)
    {
        const std::string p = (vortana::DataFolder() / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path;
    CAdoConnection conn;
};

// The table word is what follows the first whole word "from" in either case, up to the next white
// space. Tabs and line ends separate words as blanks do, and no other character ends the word, so
// "T1;" keeps its semicolon and "[my table]" gives "[my". The "from" inside "fromage" does not
// count, and a text with no word after "from" gives an empty name.
TEST_F(RecordsetTest, TableWordOfSqlTexts)
{
    struct Case {
        const char* sql;
        const char* table;
    } cases[] = {
        {"select A, B from Parcels where A > 0", "Parcels"},
        {"SELECT * FROM\tT1;", "T1;"},
        {"SELECT *\r\nFROM\n  roads\nWHERE x=1", "roads"},
        {"select a from", ""},
        {"select 1", ""},
        {"SELECT fromage FROM [my table]", "[my"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CAdoRecordset::TableNameOfSql(c.sql).str(), c.table) << c.sql;
}

TEST_F(RecordsetTest, DbaseShortcutOpensTheFileTable)
{
    // A dBase connection over tables named like the files: "roads.dbf" holds
    // one row, a plain "roads" two, so the two ways of opening tell apart.
    openDb({"CREATE TABLE \"roads.dbf\" (id INTEGER)", "INSERT INTO \"roads.dbf\" VALUES (1)",
            "CREATE TABLE roads (id INTEGER)", "INSERT INTO roads VALUES (1), (2)", "CREATE TABLE other (id INTEGER)"});
    // The flags change only after the open, so the backend stays SQLite while the recordset sees a
    // dBase connection whose data source is roads.dbf.
    conn.m_bAccess2000 = 0;
    conn.m_bDBase = 1;
    conn.m_strDataSource = "C:\\data\\roads.dbf";
    // The shortcut needs exactly "select * from" and the base name of the data source, in either
    // case and with any white space between the words. A leading blank, a condition, another table
    // or a column list each send the text to the SQL path.
    struct Case {
        const char* sql;
        bool direct;
    } cases[] = {
        {"SELECT * FROM roads", true},        {"select  *   from\tROADS", true},
        {" SELECT * FROM roads", false},      {"SELECT * FROM roads WHERE id > 0", false},
        {"SELECT * FROM other", false},       {"SELECT id FROM roads", false},
    };
    for (const Case& c : cases) {
        CAdoRecordset rs;
        ASSERT_TRUE(rs.OpenSQL(conn, c.sql, adLockOptimistic)) << c.sql;
        // One row proves that "roads.dbf" was opened, since the SQL path would find the two rows
        // of "roads". The lock type stays unspecified although an optimistic lock was asked for,
        // which marks an open by table.
        if (c.direct) {
            EXPECT_EQ(rs.GetRecordCount(), 1) << c.sql;
            EXPECT_EQ(rs.GetTableName(), "roads.dbf");
            EXPECT_EQ(rs.GetLockType(), adLockUnspecified);
        } else {
            EXPECT_EQ(rs.GetLockType(), adLockOptimistic) << c.sql;
        }
        // Both paths copy the dBase flag and the file path from the connection into the recordset.
        EXPECT_EQ(rs.m_bDBase, 1);
        EXPECT_EQ(rs.m_strDBaseFile, "C:\\data\\roads.dbf");
    }
}

TEST_F(RecordsetTest, BracketedNamesWithBlanksOpenAsSql)
{
    openDb({"CREATE TABLE [my table] (a INTEGER)", "INSERT INTO [my table] VALUES (3)", "CREATE TABLE [plain] (a INTEGER)"});
    CAdoRecordset rs;
    // The blank inside the brackets is what turns this into an SQL open, so the name reported
    // afterwards is the table word of that SQL text, cut at the blank. No index "ix" exists, and
    // the open succeeds all the same.
    ASSERT_TRUE(rs.OpenTable(conn, "[my table]", adLockPessimistic, adOpenStatic, "ix"));
    EXPECT_EQ(rs.GetLockType(), adLockPessimistic);  // opened as SQL
    EXPECT_EQ(rs.GetTableName(), "[my");
    EXPECT_EQ(rs.GetFieldValue(0L).lVal, 3);
    // The recordset is opened again without a Close in between. Brackets without a blank keep the
    // open by table, and the name is then kept whole with its brackets.
    ASSERT_TRUE(rs.OpenTable(conn, "[plain]", adLockPessimistic));
    EXPECT_EQ(rs.GetLockType(), adLockUnspecified);  // opened as a table
    EXPECT_EQ(rs.GetTableName(), "[plain]");
}

TEST_F(RecordsetTest, CloseAndReopenRules)
{
    openDb({"CREATE TABLE t (a INTEGER, b TEXT(10))", "INSERT INTO t VALUES (1, 'x'), (2, 'y')"});
    CAdoRecordset rs;
    // On a recordset that was never opened, Close succeeds, while reopening and starting a
    // transaction fail because there is no connection to use. EOF and BOF are both true, so a scan
    // loop over it ends at once.
    EXPECT_TRUE(rs.Close());
    EXPECT_FALSE(rs.ReOpenSQL("SELECT * FROM t"));
    EXPECT_FALSE(rs.ReOpenTable("t"));
    EXPECT_FALSE(rs.BeginTrans());
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_EQ(rs.GetFieldCount(), 0);

    // A connection that was never opened is refused by both kinds of open.
    CAdoConnection closed;
    EXPECT_FALSE(rs.OpenSQL(closed, "SELECT * FROM t"));
    EXPECT_FALSE(rs.OpenTable(closed, "t"));

    ASSERT_TRUE(rs.OpenTable(conn, "t", adLockOptimistic, adOpenStatic, nullptr, "a"));
    EXPECT_EQ(rs.GetOptimizedField(), "a");
    // Reopening takes no connection: it uses the one from the previous open. The optimised field
    // is replaced by the new argument.
    ASSERT_TRUE(rs.ReOpenTable("t", adLockOptimistic, adOpenStatic, nullptr, "b"));
    EXPECT_EQ(rs.GetOptimizedField(), "b");
    EXPECT_EQ(rs.GetTableName(), "t");
    // The condition picks the row (2, 'y') and only column b is selected, so field 0 is "y".
    ASSERT_TRUE(rs.ReOpenSQL("SELECT b FROM t WHERE a = 2", adLockReadOnly));
    EXPECT_EQ(rs.GetLockType(), adLockReadOnly);
    EXPECT_EQ(rs.GetFieldValue(0L).strVal, "y");
    // Closing the connection closes the backend connection the recordset
    // shares: reopening fails then.
    EXPECT_TRUE(conn.Close());
    // Error reporting is off while a failure is expected. The error text is still kept in the
    // recordset, as the check after the reopen shows.
    ADO_DisableDumpError();
    EXPECT_FALSE(rs.ReOpenSQL("SELECT count(*) FROM t"));
    EXPECT_FALSE(rs.GetErrorText().IsEmpty());
    ADO_EnableDumpError();
    // Close also clears the lock type and the table name that the earlier opens left behind.
    EXPECT_TRUE(rs.Close());
    EXPECT_EQ(rs.GetLockType(), adLockUnspecified);
    EXPECT_TRUE(rs.GetTableName().IsEmpty());
    EXPECT_FALSE(rs.ReOpenSQL("SELECT * FROM t"));
}

TEST_F(RecordsetTest, OptimisedFieldsOfSqlOpensByBuild)
{
    openDb({"CREATE TABLE t (OBJECTID INTEGER)", "INSERT INTO t VALUES (1)"});
    CAdoRecordset rs;
    // In the build the test starts with, an SQL open succeeds but ignores the optimised field.
    // After the switch to Tin the same call keeps the field and uses a client-side cursor.
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT * FROM t", adLockOptimistic, adOpenDynamic, "OBJECTID"));
    EXPECT_TRUE(rs.GetOptimizedField().IsEmpty());
    SetCurrentDeliverable(Deliverable::Tin);
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT * FROM t", adLockOptimistic, adOpenDynamic, "OBJECTID"));
    EXPECT_EQ(rs.GetOptimizedField(), "OBJECTID");
    EXPECT_EQ(rs.m_pRecordset->cursorLocation, adUseClient);
    // A field that is not there fails the open.
    ADO_DisableDumpError();
    // The failed open also drops the recordset that was open before it, so the object ends up
    // empty and not on the old rows.
    EXPECT_FALSE(rs.OpenTable(conn, "t", adLockOptimistic, adOpenStatic, nullptr, "NOPE"));
    EXPECT_FALSE(rs.HasRecordset());
}

TEST_F(RecordsetTest, ForwardOnlyScanKeepsOneRow)
{
    // The recursive query starts at 1 and adds a row while x is below 5000, so the table holds 1
    // to 5000 once each.
    std::vector<std::string> fill = {"CREATE TABLE n (v INTEGER)", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                                                   "FROM c WHERE x < 5000) INSERT INTO n SELECT x FROM c"};
    openDb(fill);
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT v FROM n ORDER BY v", adLockReadOnly, adOpenForwardOnly));
    long sum = 0, rows = 0;
    COleVariant v;
    while (!rs.IsEOF()) {
        ASSERT_TRUE(rs.GetFieldValue(0L, v));
        sum += v.lVal;
        ++rows;
        rs.MoveNext();
    }
    // The sum is checked besides the count because a skipped row and a repeated one would cancel
    // out in the count. For 1 to 5000 it is 12502500, which fits a 32-bit long.
    EXPECT_EQ(rows, 5000);
    EXPECT_EQ(sum, 5000L * 5001 / 2);
    ADO_DisableDumpError();
    EXPECT_FALSE(rs.MoveFirst());  // no way back
}

TEST_F(RecordsetTest, OpenFromFileReadsTheXmlRowsetForm)
{
    // The columns differ on purpose: c1 has a display name apart from its attribute name, dbtype
    // refines some of the types, and some column elements are written on one line. The rows cover
    // entities, an empty attribute, missing attributes and a row wrapped in rs:insert.
    const std::string xml =
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
        " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
        "<s:Schema id='RowsetSchema'>\n"
        " <s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n"
        "  <s:AttributeType name='ID' rs:number='1' rs:maybenull='false'>\n"
        "   <s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true' rs:maybenull='false'/>\n"
        "  </s:AttributeType>\n"
        "  <s:AttributeType name='c1' rs:name='Street name' rs:number='2' rs:nullable='true'>\n"
        "   <s:datatype dt:type='string' rs:dbtype='str' dt:maxLength='50'/>\n"
        "  </s:AttributeType>\n"
        "  <s:AttributeType name='AREA' rs:number='3' rs:nullable='true'>\n"
        "   <s:datatype dt:type='float' dt:maxLength='8'/>\n"
        "  </s:AttributeType>\n"
        "  <s:AttributeType name='WHEN' rs:number='4' rs:nullable='true'>\n"
        "   <s:datatype dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16'/>\n"
        "  </s:AttributeType>\n"
        "  <s:AttributeType name='OK' rs:number='5'><s:datatype dt:type='boolean' dt:maxLength='2'/></s:AttributeType>\n"
        "  <s:AttributeType name='PRICE' rs:number='6'><s:datatype dt:type='number' rs:dbtype='currency' dt:maxLength='8'/>\n"
        "  </s:AttributeType>\n"
        "  <s:extends type='rs:rowbase'/>\n"
        " </s:ElementType>\n"
        "</s:Schema>\n"
        "<rs:data>\n"
        " <z:row ID='1' c1='Via &apos;Roma&apos; &amp; co' AREA='12.5' WHEN='2001-02-03T04:05:06' OK='True' PRICE='12.3456'/>\n"
        " <z:row ID='2' c1='' OK='False' PRICE='-1'/>\n"
        " <rs:insert><z:row ID='3' c1='two&#xA;lines'/></rs:insert>\n"
        "</rs:data>\n"
        "</xml>\n";
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenFromFile(writeFile("in.xml", xml).c_str()));
    // A recordset read from a file has no connection behind it.
    EXPECT_EQ(rs.m_pConnection, nullptr);
    EXPECT_EQ(rs.GetLockType(), adLockUnspecified);
    ASSERT_EQ(rs.GetFieldCount(), 6);
    // The rs:name of the column wins over its attribute name c1, though the rows still store the
    // value under c1.
    EXPECT_EQ(rs.GetFieldName(1), "Street name");
    const auto& f = rs.m_pRecordset->Fields();
    EXPECT_EQ(f[0].type, adInteger);
    // The column says rs:maybenull='false', so the flag must be clear.
    EXPECT_EQ(f[0].attributes & adFldMayBeNull, 0);
    // The dbtype decides among types of one family: a string with "str" is adVarChar, a dateTime
    // with "variantdate" is adDate, and a number with "currency" is adCurrency.
    EXPECT_EQ(f[1].type, adVarChar);
    EXPECT_EQ(f[1].definedSize, 50);
    EXPECT_EQ(f[3].type, adDate);
    EXPECT_EQ(f[5].type, adCurrency);
    // Two plain rows and the one inside rs:insert are counted alike.
    EXPECT_EQ(rs.GetRecordCount(), 3);

    EXPECT_EQ(rs.GetFieldValue(0L).lVal, 1);
    EXPECT_EQ(rs.GetFieldValue(1L).strVal, "Via 'Roma' & co");
    EXPECT_DOUBLE_EQ(rs.GetFieldValue(2L).dblVal, 12.5);
    // The text form puts the day first, so 3 February 2001 reads 03/02/2001.
    EXPECT_EQ(OleDateToText(rs.GetFieldValue(3L).date), "03/02/2001 04:05:06");
    EXPECT_TRUE(rs.GetFieldValue(4L).boolVal);
    // Currency is held as a whole number of ten-thousandths: 12.3456 becomes 123456, and the -1 of
    // the next row becomes -10000.
    EXPECT_EQ(rs.GetFieldValue(5L).cyVal, 123456);
    rs.MoveNext();
    // An attribute that is present but empty gives an empty string, while the missing AREA
    // attribute gives null. The two must not be merged.
    EXPECT_EQ(rs.GetFieldValue(1L).vt, VT_BSTR);
    EXPECT_EQ(rs.GetFieldValue(1L).strVal, "");
    EXPECT_EQ(rs.GetFieldValue(2L).vt, VT_NULL);
    EXPECT_EQ(rs.GetFieldValue(5L).cyVal, -10000);
    rs.MoveNext();
    EXPECT_EQ(rs.GetFieldValue(1L).strVal, "two\nlines");

    // The older builds read no recordset files.
    SetCurrentDeliverable(Deliverable::Viewer);
    EXPECT_FALSE(rs.OpenFromFile(writeFile("in.xml", xml).c_str()));
}

TEST_F(RecordsetTest, MalformedFilesAreReportedAndOpenNothing)
{
    SetCurrentDeliverable(Deliverable::Plugin);
    // This start is well formed and declares one int column N, so the files built on it can fail
    // only in their row: "12x" is not a number, 99999999999 does not fit 32 bits, and OTHER is not
    // a declared column.
    const std::string head =
        "<xml xmlns:s='s' xmlns:dt='d' xmlns:rs='r' xmlns:z='z'><s:Schema id='RowsetSchema'><s:ElementType name='row'>"
        "<s:AttributeType name='N'><s:datatype dt:type='int'/></s:AttributeType></s:ElementType></s:Schema><rs:data>";
    // The first four fail before any row is read: an empty file, elements left open, a wrong root,
    // and a row type without columns.
    const std::vector<std::string> files = {
        "",
        "<xml><s:Schema>",
        "<root/>",
        "<xml><s:Schema id='RowsetSchema'><s:ElementType name='row'/></s:Schema></xml>",
        head + "<z:row N='12x'/></rs:data></xml>",
        head + "<z:row N='99999999999'/></rs:data></xml>",
        head + "<z:row OTHER='1'/></rs:data></xml>",
    };
    int k = 0;
    for (const std::string& text : files) {
        // A new recordset for each file makes HasRecordset tell about this open alone.
        CAdoRecordset rs;
        EXPECT_FALSE(rs.OpenFromFile(writeFile("bad" + std::to_string(k++) + ".xml", text).c_str())) << text;
        EXPECT_FALSE(rs.HasRecordset());
    }
    CAdoRecordset rs;
    EXPECT_FALSE(rs.OpenFromFile((vortana::DataFolder() / "absent.xml").c_str()));
    const std::string log = LogText();
    // Each failure must log exactly one line: seven files and the absent one make eight. A message
    // with a line break inside, or one logged twice, would break the count.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(files.size()) + 1) << log;
    EXPECT_NE(log.find("(CAdoRecordset::OpenFromFile()) Exe="), std::string::npos);
}

TEST_F(RecordsetTest, XmlRoundTripKeepsEveryValue)
{
    auto field = [](const char* name, long type, long size, long attrs = adFldIsNullable | adFldMayBeNull) {
        FieldInfo f;
        f.name = name;
        f.type = type;
        f.definedSize = size;
        f.attributes = attrs;
        return f;
    };
    // The last two names test the attribute names in the XML: a blank is not allowed in one, and
    // names starting with "xml" are reserved. Both must come back unchanged.
    std::vector<FieldInfo> fields = {
        field("I2", adSmallInt, 2), field("I4", adInteger, 4, adFldKeyColumn | adFldFixed), field("I8", adBigInt, 8),
        field("R4", adSingle, 4), field("R8", adDouble, 8), field("CY", adCurrency, 8), field("DT", adDate, 8),
        field("DD", adDBDate, 6), field("TS", adDBTimeStamp, 16), field("B", adBoolean, 2), field("N", adNumeric, 19),
        field("U1", adUnsignedTinyInt, 1), field("W", adVarWChar, 100), field("S", adVarChar, 10),
        field("BIN", adLongVarBinary, 1000), field("two words", adVarWChar, 5), field("xmlish", adVarWChar, 5),
    };
    DateParts p{2020, 2, 29, 23, 59, 58};
    // The first row holds values that a careless conversion would change. -9007199254740993 is one
    // step beyond what a double holds exactly, 0.1 + 0.2 needs 17 digits, 30 December 1899 is day
    // zero of OLE dates and 1850 lies before it. The text mixes markup, both quotes, line ends and
    // a control character that XML 1.0 does not allow.
    std::vector<std::vector<COleVariant>> rows = {
        {COleVariant(int16_t(-32768)), COleVariant(int32_t(2147483647)), COleVariant::I8(-9007199254740993LL),
         COleVariant(1.25f), COleVariant(0.1 + 0.2), COleVariant::Currency(-922337203685477LL),
         COleVariant::Date(OleDateFromParts(p)), COleVariant::Date(OleDateFromParts({1899, 12, 30, 0, 0, 0})),
         COleVariant::Date(OleDateFromParts({1850, 1, 2, 3, 4, 5})), COleVariant(true),
         COleVariant::FromDecimal(Decimal{-12345678901234567, 6}), COleVariant(uint8_t(255)),
         COleVariant("città <&> \"q\" 'a'\r\n\ttab \x01 end"), COleVariant(""), COleVariant::Bytes({0, 1, 0x7f, 0x80, 0xff}),
         COleVariant("k"), COleVariant("m")},
        std::vector<COleVariant>(fields.size(), COleVariant::Null()),
    };
    // Index 12 is the text column W and 14 the binary column BIN. With the other cells of this row
    // null, empty text and empty bytes must come back as empty and not as null.
    rows[1][12] = COleVariant("");
    rows[1][14] = COleVariant::Bytes({});
    size_t at = 0;
    // The writer pulls its rows through this callback, which fills the row and returns true, or
    // returns false once none are left.
    const std::string xml = vortana::db::WriteRowsetXml(fields, [&](std::vector<COleVariant>& row) {
        if (at == rows.size()) return false;
        row = rows[at++];
        return true;
    });
    auto back = vortana::db::ReadRowsetXml(xml);
    ASSERT_EQ(back->FieldCount(), static_cast<long>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(back->Fields()[i].name, fields[i].name);
        EXPECT_EQ(back->Fields()[i].type, fields[i].type) << fields[i].name.str();
        EXPECT_EQ(back->Fields()[i].definedSize, fields[i].definedSize);
    }
    EXPECT_TRUE(back->Fields()[1].attributes & adFldKeyColumn);
    EXPECT_EQ(back->RecordCount(), 2);
    back->MoveFirst();
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const COleVariant& got = back->Value(static_cast<long>(i));
            const COleVariant& want = rows[r][i];
            // The kinds are compared first because the checks below read the member that belongs
            // to the expected kind.
            EXPECT_EQ(got.vt, want.vt) << r << " " << fields[i].name.str();
            // Floating-point values must match exactly, so the text form has to carry enough
            // digits. Dates may differ by 1e-9 of a day, which is under a tenth of a millisecond.
            if (want.vt == VT_R4) EXPECT_EQ(got.fltVal, want.fltVal);
            else if (want.vt == VT_R8) EXPECT_EQ(got.dblVal, want.dblVal);
            else if (want.vt == VT_DATE) EXPECT_NEAR(got.date, want.date, 1e-9) << fields[i].name.str();
            else EXPECT_TRUE(got == want) << r << " " << fields[i].name.str();
        }
        back->MoveNext();
    }
}

TEST_F(RecordsetTest, RowsetValuesCanBeReplaced)
{
    FieldInfo a, b;
    a.name = "A";
    a.type = adVarWChar;
    b.name = "B";
    b.type = adInteger;
    vortana::db::AdoRowset rs({a, b});
    rs.AppendRow({COleVariant("first"), COleVariant(int32_t(1))});
    rs.AppendRow({COleVariant("second"), COleVariant::Null()});
    rs.MoveFirst();
    EXPECT_EQ(rs.Value(0).strVal, "first");
    // The new text is longer than the one it replaces. The following row must still read "second",
    // so the replacement must not run into its neighbour.
    rs.SetValue(0, COleVariant("a longer replacement text"));
    rs.SetValue(1, COleVariant::Null());
    EXPECT_EQ(rs.Value(0).strVal, "a longer replacement text");
    EXPECT_EQ(rs.Value(1).vt, VT_NULL);
    rs.MoveNext();
    EXPECT_EQ(rs.Value(0).strVal, "second");
    // A decimal goes into a column declared as integer and keeps its own kind, so the stored value
    // is not converted to the column type. Decimal{-5, 2} is -5 with two decimals, hence "-0.05".
    rs.SetValue(1, COleVariant::FromDecimal(Decimal{-5, 2}));
    rs.MoveFirst();
    EXPECT_EQ(rs.Value(0).strVal, "a longer replacement text");
    rs.MoveNext();
    EXPECT_EQ(rs.Value(1).decVal.ToString(), "-0.05");
    // The columns are 0 and 1, so index 2 is out of range and throws even though the current row
    // is valid.
    EXPECT_THROW(rs.SetValue(2, COleVariant(1.0)), AdoError);
    // This step passes the last row. From there on, reading a value throws instead of giving null.
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_THROW(rs.Value(0), AdoError);
}

}  // namespace
}  // namespace dbtest
