/*
 * Tests reading legend tables through CQzdbLCCS and writing databases through CQzdbOutput2MDB,
 * using files with the .mdb extension. The legend tests share one builder whose tables include
 * near misses, so both the row filter and the table filter have something to reject. The output
 * tests create a database step by step, then read it back through a separate connection to check
 * what was stored. Failing calls are tested too: they must empty their results, create no file and
 * leave the error-report switch as it was.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"
#include "QzdbLCCS.h"

namespace {

// Ends without the closing parenthesis so that each table can append its own: Legend1 adds just
// ")", Legend Map first adds a MapCode column.
const char* const kLegendColumns =
    "(LC TEXT(10), LPos LONG, LCCCode TEXT(20), LCCLevel TEXT(10), LCCOwnLabel TEXT(20), LCCOwnDescr TEXT(50),"
    " LCCLabel TEXT(50)";

// Of the seven rows in Legend1 the reader is expected to keep A, C and G; the others include an
// empty code and a NULL one. MapOnly also has seven columns but carries MapCode in place of
// LCCOwnLabel, so a check that merely counted columns would wrongly list it.
std::string makeLegendFile(const std::string& name)
{
    const std::string cols = kLegendColumns;
    return dbtest::MakeSqliteFile(
        name,
        {"CREATE TABLE Legend1 " + cols + ")",
         "INSERT INTO Legend1 VALUES ('A', 1, '7xyz', 'L1', 'own7', 'descr7', 'label7'),"
         " ('B', 2, '00050', 'L2', 'own5', 'd', 'l'), ('C', 3, '0013ab', 'L3', 'own13', 'd13', 'l13'),"
         " ('D', 4, '', 'L4', 'ownE', 'd', 'l'), ('E', 5, NULL, 'L5', 'ownN', 'd', 'l'),"
         " ('F', 6, '9', 'L6', 'own9', 'd', 'l'), ('G', 7, '1', 'L7', 'own1', 'd1', 'l1')",
         "CREATE TABLE [Legend Map] " + cols + ", MapCode TEXT(10))",
         "INSERT INTO [Legend Map] VALUES ('A', 10, '2', 'L', 'own', 'descr', 'label', 'M-2')",
         "CREATE TABLE MapOnly (LC TEXT(10), LPos LONG, LCCCode TEXT(20), LCCLevel TEXT(10), MapCode TEXT(10),"
         " LCCOwnDescr TEXT(50), LCCLabel TEXT(50))",
         "INSERT INTO MapOnly VALUES ('Z', 1, '3', 'L', 'MAP3', 'd', 'l')",
         "CREATE TABLE Other (a LONG)"});
}

// The error-report switch of the library under test (each deliverable keeps its own).
int libraryReportsDisabled()
{
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the state
    // read is that of the running copy. It still takes a reference, which the dlclose below gives
    // back.
    void* self = dlopen("libQzdb.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(self, nullptr);
    // Looked up through the library's handle, because a direct call could bind to another module's
    // function of the same name and read the wrong switch.
    auto get = reinterpret_cast<int (*)()>(dlsym(self, "ADO_GetDisabledDumpError"));
    EXPECT_NE(get, nullptr);
    const int state = get ? get() : -1;
    if (self) dlclose(self);
    return state;
}

std::string fileBytes(const std::string& path)
{
    // Binary mode keeps the bytes untranslated, which the before and after comparison relies on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(QzdbLegend, KeptCodesAndTheMapCodePreference)
{
    const std::string path = makeLegendFile("legend.mdb");
    CQzdbLCCS lccs;
    CArray<_LCCS_LEGEND_ITEM> items;
    ASSERT_EQ(lccs.ReadLCCSLegend(path.c_str(), "Legend1", items), 1);
    ASSERT_EQ(items.GetSize(), 3);
    EXPECT_EQ(items[0].LC, "A");
    EXPECT_EQ(items[0].LPos, 1);
    EXPECT_EQ(items[0].LCCCode, "7xyz");
    EXPECT_EQ(items[0].LCCLevel, "L1");
    EXPECT_EQ(items[0].LCCOwnLabel, "own7");
    EXPECT_EQ(items[0].LCCOwnDescr, "descr7");
    EXPECT_EQ(items[0].LCCLabel, "label7");
    // Row B with code 00050 is dropped, so the second item is row C; its leading zeros must
    // survive as text.
    EXPECT_EQ(items[1].LCCCode, "0013ab");
    EXPECT_EQ(items[2].LPos, 7);

    // The array still holds three items from the first read; ending with one shows that it is
    // cleared and not appended to.
    ASSERT_EQ(lccs.ReadLCCSLegend(path.c_str(), "Legend Map", items), 1);
    ASSERT_EQ(items.GetSize(), 1);
    // The row has "own" in LCCOwnLabel, but where a MapCode column exists its value takes that
    // place.
    EXPECT_EQ(items[0].LCCOwnLabel, "M-2");

    EXPECT_EQ(lccs.ReadLCCSLegend(path.c_str(), "NoSuchTable", items), 0);
    // A failed read must also clear the array, or the caller would go on with the previous legend.
    EXPECT_EQ(items.GetSize(), 0);
    EXPECT_EQ(lccs.ReadLCCSLegend((path + ".missing").c_str(), "Legend1", items), 0);
}

TEST(QzdbLegend, LegendTablesAreThoseWithAllSevenColumns)
{
    const std::string path = makeLegendFile("legendlist.mdb");
    CQzdbLCCS lccs;
    CStringArray tables;
    // Planted to prove that earlier entries are removed: with it kept, the count below would be 3.
    tables.Add("stale");
    ASSERT_EQ(lccs.ReadDatabaseLegendList(path.c_str(), tables), 1);
    ASSERT_EQ(tables.GetSize(), 2);
    // In the catalogue's order.
    const bool order1 = tables[0] == "Legend1" && tables[1] == "Legend Map";
    // Either order is accepted, since the test relies on no sorting of the table names.
    const bool order2 = tables[1] == "Legend1" && tables[0] == "Legend Map";
    EXPECT_TRUE(order1 || order2) << tables[0] << ", " << tables[1];
}

TEST(QzdbLegend, FailedOpensShowNothingAndRestoreTheSwitch)
{
    const std::string missing = (vortana::DataFolder() / "none.mdb").string();
    CQzdbLCCS lccs;
    CStringArray tables;
    // Noted before the failing call, so the check holds whichever state the switch was in when the
    // test began.
    const int before = libraryReportsDisabled();
    EXPECT_EQ(lccs.ReadDatabaseLegendList(missing.c_str(), tables), 0);
    EXPECT_EQ(libraryReportsDisabled(), before);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "reading never creates a database";
    // The password is a setting with its default.
    EXPECT_EQ(QzdbGetLegendPassword().GetLength(), 8);
    // The setter is a free function and its value outlives lccs, so the test sets the password
    // again before it ends; otherwise later legend reads would run with "other".
    QzdbSetLegendPassword("other");
    EXPECT_EQ(QzdbGetLegendPassword(), "other");
    QzdbSetLegendPassword("mv842031");
}

TEST(QzdbOutput, CreatesTheDatabaseTableColumnsAndRecords)
{
    const std::string path = (vortana::DataFolder() / "out.mdb").string();
    // A file left by an earlier run would make CreateDatabase succeed without creating anything.
    std::filesystem::remove(path);
    CQzdbOutput2MDB out;
    ASSERT_EQ(out.CreateDatabase(path.c_str()), 1);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(out.ExistTable(path.c_str(), "Stats"), 0);
    ASSERT_EQ(out.CreateTable(path.c_str(), "Stats"), 1);
    EXPECT_EQ(out.ExistTable(path.c_str(), "Stats"), 1);
    EXPECT_EQ(out.CreateTable(path.c_str(), "Stats"), 1) << "an existing table is kept";
    ASSERT_EQ(out.AddIntegerField(path.c_str(), "Stats", "Count"), 1);
    ASSERT_EQ(out.AddDoubleField(path.c_str(), "Stats", "Area"), 1);
    ASSERT_EQ(out.AddStringField(path.c_str(), "Stats", "Name", 30), 1);
    // Adding a field to a table that does not exist must fail and not create the table on the way.
    EXPECT_EQ(out.AddIntegerField(path.c_str(), "Missing", "Count"), 0);

    CStringArray nothing;
    EXPECT_EQ(out.AddRecord(nothing), 0) << "no table open";
    ASSERT_EQ(out.OpenTable(path.c_str(), "Stats"), 1);
    // Values are matched to fields by position: Count, Area, Name. The partial record fills Count
    // alone.
    CStringArray full, partial;
    full.Add("12");
    full.Add("3.25");
    // Accented UTF-8 bytes and single quotes in one value show that text is stored without
    // re-encoding or broken quoting.
    full.Add("citt\xC3\xA0 'quoted'");
    partial.Add("7");
    ASSERT_EQ(out.AddRecord(full), 1);
    ASSERT_EQ(out.AddRecord(partial), 1);
    ASSERT_EQ(out.CloseTable(), 1);

    CAdoConnection c;
    c.SetACCESS2000(path.c_str());
    ASSERT_TRUE(c.Open(adModeRead));
    CAdoRecordset rs;
    // Descending order puts the full record, with Count 12, ahead of the partial one with 7, so
    // the checks do not depend on storage order.
    ASSERT_TRUE(rs.OpenSQL(c, "SELECT * FROM Stats ORDER BY Count DESC"));
    ASSERT_EQ(rs.GetFieldCount(), 3);
    EXPECT_EQ(rs.GetFieldType(0L), adInteger);
    EXPECT_EQ(rs.GetFieldType(1L), adDouble);
    EXPECT_EQ(rs.GetFieldType(2L), adVarWChar);
    EXPECT_EQ(rs.GetFieldValue(0L).lVal, 12);
    EXPECT_DOUBLE_EQ(rs.GetFieldValue(1L).dblVal, 3.25);
    EXPECT_EQ(rs.GetFieldValueAsString(2L), "citt\xC3\xA0 'quoted'");
    ASSERT_TRUE(rs.MoveNext());
    EXPECT_EQ(rs.GetFieldValue(0L).lVal, 7);
    EXPECT_EQ(rs.GetFieldValue(2L).vt, VT_NULL) << "fields past the list keep their defaults";
    // Recordset and connection are closed before the table is removed, so that no open reader is
    // left on it.
    rs.Close();
    c.Close();

    EXPECT_EQ(out.RemoveTable(path.c_str(), "Stats"), 1);
    EXPECT_EQ(out.ExistTable(path.c_str(), "Stats"), 0);
}

TEST(QzdbOutput, AnExistingFileIsLeftUntouched)
{
    const std::string path = dbtest::MakeSqliteFile("existing.mdb", {"CREATE TABLE t (a LONG)"});
    const std::string before = fileBytes(path);
    CQzdbOutput2MDB out;
    EXPECT_EQ(out.CreateDatabase(path.c_str()), 1);
    // Success for an existing file means it was accepted as it is. Comparing all bytes would
    // reveal even a rewritten header, which a look at the tables would miss.
    EXPECT_EQ(fileBytes(path), before);
}
