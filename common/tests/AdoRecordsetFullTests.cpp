// The recordset's reading, searching and writing sides on real databases:
// SQLite files, dBase folders, recordset files and the loopback gateway.
#include <filesystem>
#include <fstream>

#include "AdoGatewayServer.h"
#include "AdoRecordset.h"
#include "AdoTable.h"
#include "DatabaseTestSupport.h"
#include "DbfFile.h"

namespace fs = std::filesystem;

namespace dbtest {
namespace {

// Fixture that gives a test its own SQLite file with twenty parcels and an open read-write
// connection. Row values follow from the id, so a test can work out expected results: id 7 has
// code 2, name P07, area 7.875, price 7.25 and ok 1. Changing a formula in SetUp shifts the
// numbers that the tests below expect.
class RecordsetWorkTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the file made below relies on what it prepares.
        DatabaseTest::SetUp();
        std::vector<std::string> sql = {
            "BEGIN", "CREATE TABLE parcels (id INTEGER PRIMARY KEY, code INTEGER, name VARCHAR(40), area DOUBLE, "
            "born DATETIME, price DECIMAL, ok YESNO, pic LONGBINARY, note VARCHAR(20) NOT NULL DEFAULT '')",
            "CREATE UNIQUE INDEX by_name ON parcels(name)", "CREATE INDEX by_code ON parcels(code)",
            "CREATE TABLE plain (a INTEGER, b VARCHAR(10))", "CREATE INDEX by_a ON plain(a)"};
        // The code i % 5 gives four parcels for each code from 0 to 4, while the names stay unique
        // as by_name demands. The columns pic and note are left out, so pic is NULL and note takes
        // its default.
        for (int i = 1; i <= 20; ++i) {
            char row[256];
            std::snprintf(row, sizeof row,
                          "INSERT INTO parcels (id, code, name, area, born, price, ok) VALUES (%d, %d, 'P%02d', %.3f, "
                          "'2024-01-%02d 08:00:00', '%d.25', %d)",
                          i, i % 5, i, i * 1.125, i, i, i % 2);
            sql.push_back(row);
        }
        sql.push_back("COMMIT");
        path = MakeSqliteFile("recordset.mdb", sql);
        conn.SetACCESS2000(path.c_str());
        ASSERT_TRUE(conn.Open(adModeReadWrite));
    }

    // Counts through a fresh recordset on the same connection, so the answer comes from the
    // database and not from the edited recordset's own copy. The condition is pasted into the SQL
    // as it stands, so callers write the quotes themselves. A failed open gives -1, which no real
    // count can equal.
    long countWhere(const std::string& where)
    {
        CAdoRecordset rs;
        if (!rs.OpenSQL(conn, ("SELECT count(*) FROM parcels WHERE " + where).c_str())) return -1;
        return VariantToLong(rs.GetFieldValue(0L));
    }

    std::string path;
    // Declared after path, so it is destroyed before it. Recordsets local to a test are gone
    // before either.
    CAdoConnection conn;
};

}  // namespace

TEST_F(RecordsetWorkTest, FieldDescriptions)
{
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic));
    ASSERT_EQ(rs.GetFieldCount(), 9);
    // Starts at a value that neither call returns, so the checks prove that index was written: 2
    // for the third column, found despite the capitals, and -1 for an unknown name.
    long index = 99;
    EXPECT_TRUE(rs.IsFieldNameValid("NAME", &index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(rs.IsFieldNameValid("nope", &index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(rs.IsFieldNameValid("area"));
    EXPECT_FALSE(rs.IsFieldNameValid("nope"));  // nothing reported, even though reporting throws here

    struct Want {
        const char* name;
        long type;
        long size;
        long attributes;  // of GetFields
    };
    // In column order, because the loop below uses the position as the field index. The attributes
    // follow the table definition: the primary key id and the NOT NULL note are adColFixed, the
    // other seven are adColNullable.
    const Want want[] = {{"id", adInteger, 4, adColFixed},       {"code", adInteger, 4, adColNullable},
                         {"name", adVarWChar, 40, adColNullable}, {"area", adDouble, 8, adColNullable},
                         {"born", adDate, 8, adColNullable},      {"price", adNumeric, 19, adColNullable},
                         {"ok", adBoolean, 2, adColNullable},     {"pic", adLongVarBinary, 1073741823, adColNullable},
                         {"note", adVarWChar, 20, adColFixed}};
    CArray<_ADO_FIELD> fields;
    rs.GetFields(fields);
    ASSERT_EQ(fields.GetSize(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(fields[i].strName, want[i].name);
        EXPECT_EQ(fields[i].lType, want[i].type);
        // Type lookups by position and by name must agree with the list that GetFields filled.
        EXPECT_EQ(rs.GetFieldType(static_cast<long>(i)), want[i].type);
        EXPECT_EQ(rs.GetFieldType(want[i].name), want[i].type);
        EXPECT_EQ(fields[i].lSize, want[i].size);
        EXPECT_EQ(fields[i].lAttributes, want[i].attributes);
        EXPECT_EQ(rs.GetFieldIsNullable(static_cast<long>(i)), want[i].attributes == adColNullable);
    }
    EXPECT_TRUE(rs.GetFieldIsKeyColumn("id"));
    EXPECT_FALSE(rs.GetFieldIsKeyColumn("code"));
    EXPECT_TRUE(rs.GetFieldIsUpdatable("name"));

    // At end of file the size reading moves to the first record first.
    ASSERT_TRUE(rs.MoveLast());
    // One step past the last record leaves no current record, which is the state that the size
    // reading has to cope with.
    rs.MoveNext();
    ASSERT_TRUE(rs.IsEOF());
    long defined = -1, actual = -1, scale = -1, precision = -1;
    ASSERT_TRUE(rs.GetFieldSize("name", &defined, &actual, &scale, &precision));
    EXPECT_EQ(defined, 40);
    EXPECT_EQ(actual, 3);  // "P01"
    // The size call has moved the cursor as a side effect: it was at end of file and now stands on
    // record 1. Code that loops until end of file must allow for this.
    EXPECT_EQ(rs.GetAbsolutePosition(), 1);
    ASSERT_TRUE(rs.GetFieldSize(0L, &defined, &actual));
    EXPECT_EQ(actual, 4);

    // Nine fields exist, so index 42 is out of range. With reporting on, this throws; inside the
    // quiet scope below, the same call returns 0.
    EXPECT_THROW(rs.GetFieldType(42L), CAdoException);
    AdoQuietScope quiet;
    EXPECT_EQ(rs.GetFieldType(42L), 0);
    EXPECT_EQ(rs.GetFieldType("nope"), 0);
    EXPECT_FALSE(rs.GetFieldSize("nope", &defined, &actual));
    // A failed size reading also clears its output, so the value from the earlier successful call
    // does not linger.
    EXPECT_EQ(defined, 0);
}

TEST_F(RecordsetWorkTest, CountsMovesPositionsAndBookmarks)
{
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT * FROM parcels ORDER BY id", adLockOptimistic, adOpenStatic));
    // Move takes an offset from zero while GetAbsolutePosition counts from one: Move(4) reaches id
    // 5 at position 5.
    ASSERT_TRUE(rs.Move(4));
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 5);
    EXPECT_EQ(rs.GetRecordCount(), 20);
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 5);  // the count keeps the cursor
    EXPECT_EQ(rs.GetAbsolutePosition(), 5);

    // Move to record numbers from the first one.
    struct Case {
        long to;
        long id;  // 0: end of file
    };
    // The repeated Case{1, 2} tells the two readings of the argument apart: a move relative to the
    // current record would reach id 3 the second time. Offset 20 is one past the last record, and
    // still returns TRUE with the cursor at end of file.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{1, 2}, Case{2, 3}, Case{10, 11}, Case{19, 20}, Case{20, 0}}) {
        SCOPED_TRACE(c.to);
        EXPECT_TRUE(rs.Move(c.to));
        if (c.id) {
            EXPECT_EQ(rs.GetFieldValue("id").lVal, c.id);
        } else {
            EXPECT_TRUE(rs.IsEOF());
        }
    }
    EXPECT_EQ(rs.GetRecordCount(), 20);  // at end of file: the cursor goes to the last record
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 20);
    // MoveNext returns FALSE on the step that reaches end of file, so its result can end a loop.
    // MovePrevious mirrors this at the beginning of the file.
    EXPECT_FALSE(rs.MoveNext());
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_TRUE(rs.MovePrevious());
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 20);
    ASSERT_TRUE(rs.MoveFirst());
    EXPECT_FALSE(rs.MovePrevious());
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_FALSE(rs.MoveNext());  // refuses at beginning of file
    EXPECT_TRUE(rs.IsBOF());

    // Offset 6 is id 7, the record that the bookmark must find again after the moves and the sort
    // below.
    ASSERT_TRUE(rs.Move(6));
    const COleVariant mark = rs.GetBookmark();
    EXPECT_EQ(mark.vt, VT_R8);
    ASSERT_TRUE(rs.MoveLast());
    rs.SetBookmark(mark);
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 7);
    // Bookmarks survive a new order.
    ASSERT_TRUE(rs.Sort("area DESC"));
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 20);
    rs.SetBookmark(mark);
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 7);
    // Area grows with the id, so the descending order runs from 20 down to 1 and id 7 stands at 20
    // - 7 + 1 = 14. The bookmark follows the record, not its position.
    EXPECT_EQ(rs.GetAbsolutePosition(), 14);
    rs.SetAbsolutePosition(1);
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 20);

    CAdoRecordset empty;
    ASSERT_TRUE(empty.OpenSQL(conn, "SELECT * FROM parcels WHERE id < 0"));
    EXPECT_EQ(empty.GetRecordCount(), 0);
    // An empty result is at both ends at once, so neither test alone tells that a recordset has no
    // records.
    EXPECT_TRUE(empty.IsEOF() && empty.IsBOF());
    EXPECT_THROW(empty.GetBookmark(), CAdoException);  // no current record: reported
    {
        AdoQuietScope quiet;
        EXPECT_EQ(empty.GetBookmark().vt, VT_EMPTY);
    }
    // A recordset that was never opened answers these questions with neutral values and does not
    // throw, even though reporting is on here.
    CAdoRecordset none;
    EXPECT_EQ(none.GetRecordCount(), 0);
    EXPECT_TRUE(none.IsEOF());
    EXPECT_EQ(none.GetAbsolutePosition(), 0);
    EXPECT_EQ(none.GetFieldValueAsString(0L), "");
}

TEST_F(RecordsetWorkTest, FindByCriteriaAndByValue)
{
    CAdoRecordset rs;
    // The last argument names the optimized field, the one that the value form of Find compares
    // with. The criteria form names its own fields and does not depend on it.
    ASSERT_TRUE(rs.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic, nullptr, "code"));
    ASSERT_EQ(rs.GetOptimizedField(), "code");

    // Each next match skips the record found last.
    std::vector<long> ids;
    // The first search skips nothing, and the later ones skip one record. Without that skip the
    // search would stop on the current match again and the loop would not end. Code 3 belongs to
    // ids 3, 8, 13 and 18, of which 3 and 13 are odd and so have ok = 1.
    for (BOOL found = rs.Find("code = 3 AND ok = 1"); found; found = rs.Find("code = 3 AND ok = 1", 1))
        ids.push_back(rs.GetFieldValue("id").lVal);
    EXPECT_EQ(ids, (std::vector<long>{3, 13}));
    EXPECT_TRUE(rs.IsEOF());
    // Unknown fields and unreadable texts give FALSE without a report.
    EXPECT_FALSE(rs.Find("nope = 1"));
    EXPECT_FALSE(rs.Find("code = = 1"));
    ASSERT_TRUE(rs.MoveLast());
    // Direction -1 searches backwards from the last record: P20 does not match the pattern, and
    // P19 is the next one met.
    EXPECT_TRUE(rs.Find("name LIKE 'P1*'", 0, -1));
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 19);

    struct Case {
        COleVariant value;
        const char* op;
        long id;  // 0: not found
    };
    // Codes run 1, 2, 3, 4, 0 from id 1 on, so the first match is easy to read off. The true row
    // shows that true compares as 1: compared as -1, the first record would already differ and id
    // 1 would be found.
    const Case cases[] = {
        {COleVariant(int32_t(3)), "=", 3},
        {COleVariant(int16_t(4)), ">=", 4},
        {COleVariant(true), "<>", 2},  // code <> 1: the first record whose code is not 1
        {COleVariant(uint8_t(2)), "=", 2},
        {COleVariant(3.0), "=", 3},
        {COleVariant(3.0f), "=", 3},
        {COleVariant("3"), "=", 3},
        {COleVariant(), "=", 0},
        {COleVariant::Null(), "=", 0},
        {COleVariant(int32_t(9)), "=", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.vt);
        // Starts on id 8, past the expected matches, so finding ids 2 to 4 proves that the search
        // went back to the first record. Id 8 has code 3 itself, so a search from the cursor would
        // stop there.
        ASSERT_TRUE(rs.Move(7));
        const BOOL found = rs.Find(const_cast<COleVariant&>(c.value), c.op);
        EXPECT_EQ(found, c.id != 0);
        if (c.id) {
            EXPECT_EQ(rs.GetFieldValue("id").lVal, c.id);
        } else if (c.value.vt == VT_EMPTY || c.value.vt == VT_NULL) {
            // An empty or NULL key is turned down before the cursor moves. For the key 9, which is
            // searched and not found, this test leaves the final position open.
            EXPECT_EQ(rs.GetFieldValue("id").lVal, 8);  // not moved
        }
    }
    // The value form always starts from the first record.
    COleVariant three(int32_t(3));
    ASSERT_TRUE(rs.Find(three, "="));
    ASSERT_TRUE(rs.Find(three, "="));
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 3);

    // Keys of other fields: texts with quotes, reals to the last digit,
    // decimals exactly, dates.
    ASSERT_TRUE(conn.Execute("UPDATE parcels SET name = 'O''Brien', area = 1234567.125 WHERE id = 9"));
    CAdoRecordset byName;
    ASSERT_TRUE(byName.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic, nullptr, "name"));
    COleVariant quoted("O'Brien");
    ASSERT_TRUE(byName.Find(quoted, "="));
    EXPECT_EQ(byName.GetFieldValue("id").lVal, 9);
    // Pasted unchanged between quotes, this text would read as name = 'x' OR name <> '' and match
    // the first record. FALSE shows that the key is compared as one whole text.
    COleVariant breakout("x' OR name <> '");
    EXPECT_FALSE(byName.Find(breakout, "="));
    CAdoRecordset byArea;
    ASSERT_TRUE(byArea.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic, nullptr, "area"));
    // The two keys differ by 0.125. Written with six significant digits both would become
    // 1.23457e+06, so the key must keep its full precision for one to match and the other to fail.
    COleVariant exact(1234567.125), near(1234567.0);
    ASSERT_TRUE(byArea.Find(exact, "="));
    EXPECT_EQ(byArea.GetFieldValue("id").lVal, 9);
    EXPECT_FALSE(byArea.Find(near, "="));
    CAdoRecordset byPrice;
    ASSERT_TRUE(byPrice.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic, nullptr, "price"));
    Decimal d;
    ASSERT_TRUE(Decimal::Parse("12.25", d));
    COleVariant dec = COleVariant::FromDecimal(d);
    ASSERT_TRUE(byPrice.Find(dec, "="));
    EXPECT_EQ(byPrice.GetFieldValue("id").lVal, 12);
    // Currency counts ten-thousandths, so 132500 / 10000 = 13.25, the price of id 13.
    COleVariant cash = COleVariant::Currency(132500);  // 13.25
    ASSERT_TRUE(byPrice.Find(cash, "="));
    EXPECT_EQ(byPrice.GetFieldValue("id").lVal, 13);
    CAdoRecordset byBorn;
    ASSERT_TRUE(byBorn.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic, nullptr, "born"));
    COleVariant day = COleVariant::Date(OleDateFromParts({2024, 1, 6, 8, 0, 0}));
    ASSERT_TRUE(byBorn.Find(day, ">="));
    EXPECT_EQ(byBorn.GetFieldValue("id").lVal, 6);
}

TEST_F(RecordsetWorkTest, SeekSortFilterRequeryResync)
{
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic));
    EXPECT_TRUE(rs.GetIndex().IsEmpty());
    // Puts the cursor on id 4, so that a Seek without an index can be seen to leave it there. With
    // an index chosen, a failed Seek goes to end of file instead.
    ASSERT_TRUE(rs.Move(3));
    EXPECT_FALSE(rs.Seek(COleVariant("P05")));  // no index: not moved
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 4);
    ASSERT_TRUE(rs.PutIndex("by_name"));
    EXPECT_EQ(rs.GetIndex(), "by_name");
    EXPECT_TRUE(rs.Seek(COleVariant("P05")));
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 5);
    EXPECT_FALSE(rs.Seek(COleVariant("Q")));
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_FALSE(rs.PutIndex(nullptr));

    // Code 4 comes first, held by ids 4, 9, 14 and 19, and the second key puts id 4 in front.
    ASSERT_TRUE(rs.Sort("code DESC, id"));
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 4);
    // Area is id * 1.125, so id 8 gives 9.0 and id 9 gives 10.125. The limit of 10 thus keeps ids
    // up to 8, and ok = 1 leaves the four odd ones.
    ASSERT_TRUE(rs.Filter("ok = 1 AND area < 10"));
    EXPECT_EQ(rs.GetRecordCount(), 4);  // 1, 3, 5, 7
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 3);  // still sorted: code 3 first
    // A null filter brings back the hidden records, just as the empty sort text further down
    // restores the opening order.
    ASSERT_TRUE(rs.Filter(nullptr));
    EXPECT_EQ(rs.GetRecordCount(), 20);
    EXPECT_THROW(rs.Sort("nope"), CAdoException);
    EXPECT_THROW(rs.Filter("nope = 1"), CAdoException);

    // Requery runs the open again; the filter stays.
    ASSERT_TRUE(rs.Filter("code = 0"));
    EXPECT_EQ(rs.GetRecordCount(), 4);
    // Goes through the connection, behind the recordset's back. The static recordset takes in the
    // new row at Requery, and the filter that stayed on then lets five records through: 5, 10, 15,
    // 20 and 21.
    ASSERT_TRUE(conn.Execute("INSERT INTO parcels (id, code, name) VALUES (21, 0, 'P21')"));
    ASSERT_TRUE(rs.Requery());
    EXPECT_EQ(rs.GetRecordCount(), 5);

    // Resync reads the current record again.
    ASSERT_TRUE(rs.Filter(nullptr));
    ASSERT_TRUE(rs.Sort(""));
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(conn.Execute("UPDATE parcels SET name = 'changed' WHERE id = 1"));
    // The old name is still shown, since the recordset holds its own copy until Resync reads the
    // row again.
    EXPECT_EQ(rs.GetFieldValue("name").strVal, "P01");
    ASSERT_TRUE(rs.Resync(1));
    EXPECT_EQ(rs.GetFieldValue("name").strVal, "changed");
    rs.MovePrevious();
    EXPECT_FALSE(rs.Resync(1));  // beginning of file
    EXPECT_TRUE(rs.ResyncIsSupported());

    CAdoRecordset joined;
    // The table plain has no rows, but the LEFT JOIN still returns the parcels. What rules out
    // Resync here is a row made from two tables.
    ASSERT_TRUE(joined.OpenSQL(conn, "SELECT p.id, q.a FROM parcels p LEFT JOIN plain q ON p.id = q.a"));
    EXPECT_FALSE(joined.ResyncIsSupported());
}

TEST_F(RecordsetWorkTest, PrimaryKeysAndUniqueIndexes)
{
    CAdoRecordset keyed, plain;
    ASSERT_TRUE(keyed.OpenSQL(conn, "SELECT id FROM parcels"));
    EXPECT_TRUE(keyed.PrimaryKeyIsPresent(1));
    ASSERT_TRUE(plain.OpenTable(conn, "plain"));
    EXPECT_FALSE(plain.PrimaryKeyIsPresent(1));  // only a non-unique index
    // The answer turns from FALSE to TRUE with no key added to the table, so a TRUE under this
    // flag says nothing about the table itself.
    plain.m_bOracle = 1;
    EXPECT_TRUE(plain.PrimaryKeyIsPresent(1));  // not asked
    ASSERT_TRUE(conn.Execute("CREATE UNIQUE INDEX u_b ON plain(b)"));
    ASSERT_TRUE(plain.OpenTable(conn, "plain"));
    EXPECT_TRUE(plain.PrimaryKeyIsPresent(1));
}

TEST_F(RecordsetWorkTest, EditingWritesBackAndFailedUpdatesDropTheChanges)
{
    // With a read-only lock, edits are refused by a plain FALSE, not by an exception.
    CAdoRecordset ro;
    ASSERT_TRUE(ro.OpenSQL(conn, "SELECT * FROM parcels", adLockReadOnly));
    EXPECT_FALSE(ro.SetFieldValue("name", "x"));
    EXPECT_FALSE(ro.AddNew());

    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic));
    ASSERT_TRUE(rs.AddNew());
    // Values collect in the new record until Update sends them to the table. The record gives no
    // note, which is possible because that NOT NULL column has a default.
    EXPECT_TRUE(rs.SetFieldValue("id", 30));
    EXPECT_TRUE(rs.SetFieldValue("name", "Nuova"));
    EXPECT_TRUE(rs.SetFieldValue("area", 2.5));
    EXPECT_TRUE(rs.SetFieldValue("born", COleDateTime(2025, 2, 3, 4, 5, 6)));
    EXPECT_TRUE(rs.SetFieldValue("code", COleVariant::Null()));  // not written
    ASSERT_TRUE(rs.Update());
    EXPECT_EQ(countWhere("id = 30 AND name = 'Nuova' AND area = 2.5 AND born = '2025-02-03 04:05:06'"), 1);

    // The integer form stores a 4-byte integer, whatever the field.
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.Find("id = 2"));
    EXPECT_TRUE(rs.SetFieldValue("area", 7L));
    EXPECT_EQ(rs.GetFieldValue("area").vt, VT_I4);
    ASSERT_TRUE(rs.Update());
    EXPECT_EQ(countWhere("id = 2 AND area = 7"), 1);

    // A unique-key violation: FALSE, nothing reported, the changes dropped.
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.Find("id = 3"));
    // P04 belongs to id 4 and by_name is unique, so the database refuses this row. The field
    // itself accepts the value, and the refusal comes at Update.
    EXPECT_TRUE(rs.SetFieldValue("name", "P04"));
    EXPECT_FALSE(rs.Update(0));
    EXPECT_EQ(rs.GetFieldValue("name").strVal, "P03");
    EXPECT_FALSE(LogExists());
    // Reported: the changes are dropped before the report.
    EXPECT_TRUE(rs.SetFieldValue("name", "P04"));
    // Argument 1 asks for a report, which throws here, while 0 above made the same failure a quiet
    // FALSE. The record reads P03 again either way, so a caller that wants to retry must set the
    // fields anew.
    EXPECT_THROW(rs.Update(1), CAdoException);
    EXPECT_EQ(rs.GetFieldValue("name").strVal, "P03");
    EXPECT_EQ(countWhere("name = 'P03'"), 1);
    // A new record that fails is dropped as a whole.
    ASSERT_TRUE(rs.AddNew());
    rs.SetFieldValue("name", "P05");
    EXPECT_FALSE(rs.Update(0));
    // The twenty parcels plus id 30. The failed new record no longer counts.
    EXPECT_EQ(rs.GetRecordCount(), 21);

    EXPECT_TRUE(rs.SetFieldValue("name", "gone soon"));
    EXPECT_TRUE(rs.CancelUpdate(1));
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.Find("id = 10"));
    ASSERT_TRUE(rs.Delete());
    EXPECT_EQ(countWhere("id = 10"), 0);
    // Deleting leaves the cursor at the place of the deleted record, so the step forward lands on
    // id 11 and skips nothing.
    EXPECT_TRUE(rs.MoveNext());
    EXPECT_EQ(rs.GetFieldValue("id").lVal, 11);

    // Copy a record into another recordset by field names.
    ASSERT_TRUE(conn.Execute("CREATE TABLE copy (name VARCHAR(40), area DOUBLE, other INTEGER)"));
    CAdoRecordset target;
    ASSERT_TRUE(target.OpenTable(conn, "copy", adLockOptimistic, adOpenStatic));
    ASSERT_TRUE(target.AddNew());
    {
        AdoQuietScope quiet;  // the target lacks most of the fields
        // Copies from the current record, id 11. Name and area exist on both sides; the target's
        // column other has no source and is not checked.
        rs.CopyFieldValues(target);
    }
    ASSERT_TRUE(target.Update());
    CAdoRecordset check;
    ASSERT_TRUE(check.OpenSQL(conn, "SELECT name, area FROM copy"));
    EXPECT_EQ(check.GetFieldValue(0L).strVal, "P11");
    EXPECT_DOUBLE_EQ(check.GetFieldValue(1L).dblVal, 11 * 1.125);
}

TEST_F(RecordsetWorkTest, BinaryFieldsInWholeBlocks)
{
    std::vector<uint8_t> big(1 << 20);
    // The term i * 7 repeats after 256 bytes, so alone it would hide blocks that were swapped or
    // read twice. Adding i >> 12 shifts the pattern for each 4096-byte stretch: byte 0 is 0 and
    // byte 4096 is 1. The 256 stretches of this megabyte all differ.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    const std::vector<std::pair<long, std::vector<uint8_t>>> cases = {
        {1, {}}, {2, std::vector<uint8_t>(1000, 0xA5)}, {3, big}};
    {
        CAdoRecordset rs;
        ASSERT_TRUE(rs.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic));
        for (const auto& [id, bytes] : cases) {
            // The ids rise from case to case, so a forward search from the cursor finds them
            // without a MoveFirst.
            ASSERT_TRUE(rs.Find(("id = " + std::to_string(id)).c_str()));
            ASSERT_TRUE(rs.SetBinaryFieldValue("pic", bytes.data(), static_cast<long>(bytes.size())));
            ASSERT_TRUE(rs.Update());
        }
    }
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT id, pic FROM parcels WHERE id <= 3 ORDER BY id", adLockOptimistic));
    for (const auto& [id, bytes] : cases) {
        SCOPED_TRACE(id);
        ASSERT_EQ(rs.GetFieldValue(0L).lVal, id);
        ASSERT_EQ(rs.GetBinaryFieldSize(1L), static_cast<long>(bytes.size()));
        // The sixteen extra bytes are a guard. The byte just past the field must still be 0xEE
        // after each read, both with length 0 and with a length larger than the field.
        std::vector<uint8_t> got(bytes.size() + 16, 0xEE);
        ASSERT_TRUE(rs.GetBinaryFieldValue("pic", got.data(), 0));  // 0: the whole field
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
        EXPECT_EQ(got[bytes.size()], 0xEE);
        std::fill(got.begin(), got.end(), 0xEE);
        ASSERT_TRUE(rs.GetBinaryFieldValue(1L, got.data(), static_cast<long>(got.size())));  // more than the field
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
        EXPECT_EQ(got[bytes.size()], 0xEE);
        // The pointer locks the field until it is released, so the release has to come before the
        // next record's request. Even the empty field must give a pointer that is not null.
        const auto* p = static_cast<const uint8_t*>(rs.BinaryFieldGetPointer(1));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), p));
        EXPECT_TRUE(rs.BinaryFieldReleasePointer());
        rs.MoveNext();
    }
    EXPECT_FALSE(rs.BinaryFieldReleasePointer());
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_NE(rs.BinaryFieldGetPointer(1), nullptr);
    // The refused second request leaves the first lock in place, which is why the release below
    // still returns TRUE.
    EXPECT_THROW(rs.BinaryFieldGetPointer(1), CAdoException);  // still locked
    EXPECT_TRUE(rs.BinaryFieldReleasePointer());
}

TEST_F(RecordsetWorkTest, SaveToFileAndOpenFromFile)
{
    const std::string file = (vortana::DataFolder() / "saved.xml").string();
    // An existing file must be replaced by the save, not block it or be added to.
    std::ofstream(file) << "old content";
    const uint8_t blob[] = {0, 1, 2, 255};
    {
        CAdoRecordset rs;
        ASSERT_TRUE(rs.OpenTable(conn, "parcels", adLockOptimistic, adOpenStatic));
        ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.Find("id = 2"));
        // The ampersand, angle brackets and quotes have a meaning in XML and the accented letter
        // lies outside ASCII, so each must survive the round trip through the file.
        ASSERT_TRUE(rs.SetFieldValue("name", "Città & <co> \"q\""));
        ASSERT_TRUE(rs.SetBinaryFieldValue("pic", blob, 4));
        ASSERT_TRUE(rs.Update());
        // The filter decides what is saved: three of the twenty records go into the file, as the
        // count after reading it back shows.
        ASSERT_TRUE(rs.Filter("id <= 3"));
        ASSERT_TRUE(rs.SaveToFile(file.c_str()));
        // Disconnected: edits stay in the recordset.
        ASSERT_TRUE(rs.MoveFirst());
        ASSERT_TRUE(rs.SetFieldValue("name", "local only"));
        ASSERT_TRUE(rs.Update());
        EXPECT_EQ(countWhere("name = 'local only'"), 0);
        EXPECT_TRUE(rs.ReOpenTable("parcels"));  // the connection is still known
    }
    CAdoRecordset back;
    ASSERT_TRUE(back.OpenFromFile(file.c_str()));
    ASSERT_EQ(back.GetRecordCount(), 3);
    ASSERT_EQ(back.GetFieldCount(), 9);
    ASSERT_TRUE(back.MoveFirst());
    EXPECT_EQ(back.GetFieldValue("id").lVal, 1);
    // A NULL must come back as NULL, not as an empty block of bytes.
    EXPECT_EQ(back.GetFieldValue("pic").vt, VT_NULL);
    ASSERT_TRUE(back.MoveNext());
    EXPECT_EQ(back.GetFieldValue("name").strVal, "Città & <co> \"q\"");
    EXPECT_DOUBLE_EQ(back.GetFieldValue("area").dblVal, 2.25);
    // The text puts the day before the month: this is 2 January, the date of id 2.
    EXPECT_EQ(OleDateToText(back.GetFieldValue("born").date), "02/01/2024 08:00:00");
    EXPECT_EQ(back.GetFieldValue("ok").vt, VT_BOOL);
    EXPECT_EQ(back.GetFieldValue("price").decVal.ToString(), "2.25");
    const COleVariant pic = back.GetFieldValue("pic");
    EXPECT_EQ(pic.bytes, std::vector<uint8_t>(blob, blob + 4));
    // Edits of a file's recordset change the copy only.
    EXPECT_TRUE(back.SetFieldValue("name", "copy"));
    EXPECT_TRUE(back.Update());
    EXPECT_EQ(back.GetFieldValue("name").strVal, "copy");

    CAdoRecordset none;
    // A save that fails still costs the old file, because the deletion comes before the check that
    // there is something to save.
    EXPECT_FALSE(none.SaveToFile(file.c_str()));
    EXPECT_FALSE(fs::exists(file));  // deleted first
}

TEST_F(RecordsetWorkTest, RemoteCopiesTakeEditsLocally)
{
    // Declared before the connection and the recordset, so it is destroyed after them and still
    // runs while they close.
    vortana::test::AdoGatewayServer gateway;
    CAdoConnection remote;
    remote.SetACCESS2000((path + "@" + gateway.ServerUrl()).c_str());
    ASSERT_TRUE(remote.Open(adModeReadWrite));
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(remote, "SELECT id, name FROM parcels WHERE id < 4", adLockOptimistic));
    ASSERT_TRUE(rs.AddNew());
    // The new record needs no id, since Update changes the local copy alone. Three records read
    // plus this one make the four counted below.
    ASSERT_TRUE(rs.SetFieldValue("name", "local"));
    ASSERT_TRUE(rs.Update());
    EXPECT_EQ(rs.GetRecordCount(), 4);
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.Delete());
    // Counted in the SQLite file itself: neither the added nor the deleted record has reached it.
    EXPECT_EQ(SqliteCount(path, "parcels"), 20);
}

TEST(DbaseRecordset, EditsReachTheDbaseFile)
{
    const fs::path dir = vortana::DataFolder() / "dbase-recordset";
    // Clears what an earlier run may have left, so the record count checked at the end starts from
    // a new file.
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        dbf_file f;
        // The second number is the sum of the four field widths, 48 bytes. It must follow any
        // change to the field list below.
        DBFALLOC(&f, 4, 9 + 10 + 9 + 20);
        DBFLDSET(&f, 1, "CODE", 'N', 9, 0);
        DBFLDSET(&f, 2, "WIDE", 'N', 10, 0);
        DBFLDSET(&f, 3, "SCALED", 'N', 9, 2);
        DBFLDSET(&f, 4, "NAME", 'C', 20, 0);
        ASSERT_NE(DBFOPEN(&f, "", (dir / "roads.dbf").c_str()), nullptr);
        DBPRINTF(&f, 1, 1.0, 10.0, 1.5, "Via Roma");
        DBPRINTF(&f, 1, 2.0, 20.0, 2.5, "Via Po");
        DBFCLOSE(&f);
    }
    CAdoConnection c;
    c.SetDBF((dir / "roads.dbf").c_str());
    ASSERT_TRUE(c.Open(adModeReadWrite));
    CAdoRecordset rs;
    // The four-word form opens the table directly.
    ASSERT_TRUE(rs.OpenSQL(c, "select *  FROM roads", adLockOptimistic, adOpenStatic));
    EXPECT_EQ(rs.GetTableName(), "roads.dbf");
    EXPECT_EQ(rs.GetFieldType("CODE"), adInteger);
    // Ten digits and no decimals still hold whole numbers only.
    EXPECT_EQ(rs.GetFieldType(1L), adInteger);
    EXPECT_EQ(rs.GetFieldType("SCALED"), adDouble);
    CArray<_ADO_FIELD> fields;
    rs.GetFields(fields);
    // The size is that of the 4-byte integer handed to the caller, not the nine digits stored in
    // the file.
    EXPECT_EQ(fields[0].lSize, 4);
    EXPECT_FALSE(rs.PutIndex("any"));  // dBase tables here have no indexes

    ASSERT_TRUE(rs.Find("NAME = 'Via Po'"));
    ASSERT_TRUE(rs.SetFieldValue("WIDE", 99.0));
    ASSERT_TRUE(rs.Update());
    // WIDE and SCALED are left unset on purpose: the file must hold blanks for them, not zeros.
    ASSERT_TRUE(rs.AddNew());
    ASSERT_TRUE(rs.SetFieldValue("CODE", 3L));
    ASSERT_TRUE(rs.SetFieldValue("NAME", "Corso Italia"));
    ASSERT_TRUE(rs.Update());
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.Delete());
    // A value too wide for its field fails the update, which is dropped.
    ASSERT_TRUE(rs.MoveLast());
    // Ten digits do not fit the nine positions of CODE. The recordset takes the value, and Update
    // is where it fails; afterwards the field reads 3 again.
    ASSERT_TRUE(rs.SetFieldValue("CODE", 1234567890.0));
    EXPECT_FALSE(rs.Update(0));
    EXPECT_EQ(VariantToLong(rs.GetFieldValue("CODE")), 3);
    // The recordset and then its connection are closed before the file is read directly, so that
    // the check below sees the finished file.
    rs.Close();
    c.Close();

    dbf_file f;
    ASSERT_NE(DBFOPEN(&f, (dir / "roads.dbf").c_str(), ""), nullptr);
    // Two records written at the start plus one added. The deleted one still counts, because dBase
    // marks a record as deleted and leaves it in place.
    ASSERT_EQ(f.records, 3u);
    std::vector<std::string> recs;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(DBFNEXTR(&f), 0);
        // Copied by length and not as a terminated text. A record is 49 bytes: one deletion flag
        // and the 48 bytes of the fields.
        recs.emplace_back(f.record, static_cast<size_t>(f.record_length));
    }
    DBFCLOSE(&f);
    EXPECT_EQ(recs[0][0], '*');
    // Read by widths: a blank flag, 2 in nine places, 99 in ten, 2.50 in nine, then the name
    // filled up to twenty. The real 99.0 was written without decimals, as the field defines.
    EXPECT_EQ(recs[1], "         2        99     2.50Via Po              ");
    EXPECT_EQ(recs[2], "         3                   Corso Italia        ");
}

}  // namespace dbtest
