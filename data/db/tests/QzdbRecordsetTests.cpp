/*
 * Drives CQzdbRecordset through its public calls in two suites, one for settings and one for
 * opening. The settings tests save to text or a stdio file, load into a second object and compare
 * members, so saving and loading are checked against each other. The opening tests first create
 * small database files through the test support or a plain CAdoConnection, then open them through
 * the recordset and read counts, fields and descriptions. Loading links the two halves: settings
 * marked as initialised open their source as part of the load. The last tests cover re-querying on
 * Move and dBase files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "AdoConnection.h"
#include "DatabaseTestSupport.h"
#include "QzdbRecordset.h"
#include "QzdbText.h"
#include "QzdbUi.h"

namespace {

// The file named .mdb is made by the SQLite helper. The two tables are picked for the selection
// rule: "My Table" holds a blank and needs brackets, and "Selections" begins with the letters of
// SELECT but is a table name. Their row counts differ, 2 against 1, so a count shows which one was
// opened.
std::string makeAccessFile(const std::string& name)
{
    return dbtest::MakeSqliteFile(name, {"CREATE TABLE [My Table] (id INTEGER, name TEXT(20))",
                                         "INSERT INTO [My Table] VALUES (1, 'one'), (2, 'two')",
                                         "CREATE TABLE Selections (id INTEGER, v DOUBLE)",
                                         "INSERT INTO Selections VALUES (10, 1.5)"});
}

// Members a settings text must bring back.
void expectSameSettings(const CQzdbRecordset& a, const CQzdbRecordset& b)
{
    EXPECT_EQ(a.initialized, b.initialized);
    EXPECT_EQ(a.DatabaseType, b.DatabaseType);
    EXPECT_EQ(a.FilePath, b.FilePath);
    EXPECT_EQ(a.DataSource, b.DataSource);
    EXPECT_EQ(a.ServerName, b.ServerName);
    EXPECT_EQ(a.DatabaseName, b.DatabaseName);
    EXPECT_EQ(a.User, b.User);
    EXPECT_EQ(a.Password, b.Password);
    EXPECT_EQ(a.Selection, b.Selection);
    EXPECT_EQ(a.ConnectionString, b.ConnectionString);
    EXPECT_EQ(a.ReadOnlyFlag, b.ReadOnlyFlag);
    EXPECT_EQ(a.RequeryFlag, b.RequeryFlag);
    EXPECT_EQ(a.ResyncFlag, b.ResyncFlag);
    EXPECT_EQ(a.RequeryTimeout, b.RequeryTimeout);
}

// Fills each compared member. The values are the awkward ones for a line-based format: line breaks
// inside Selection and ConnectionString, and a password with a semicolon and a two-byte UTF-8
// character.
void fillUninitialised(CQzdbRecordset& r)
{
    r.initialized = 0;  // nothing is opened on load
    r.DatabaseType = 4;
    r.FilePath = "/data/x.mdb";
    r.DataSource = "ORCL";
    r.ServerName = "db.example";
    r.DatabaseName = "gis";
    r.User = "reader";
    r.Password = "pa;ss\xC3\xA0";
    r.Selection = "SELECT *\r\nFROM [My Table]\r\nWHERE id > 1";
    r.ConnectionString = "Driver={X};\r\nServer=y";
    r.ReadOnlyFlag = 0;
    r.RequeryFlag = 1;
    r.ResyncFlag = 1;
    r.RequeryTimeout = 45;
}

}  // namespace

TEST(QzdbRecordsetSettings, StringFormRoundTripsWithEscapedQueries)
{
    CQzdbRecordset a;
    fillUninitialised(a);
    CString text;
    ASSERT_EQ(a.SaveToString(text), 1);
    CStringArray lines;
    QzdbSplitSettingsText(text, lines);
    // One line for each of the 14 members that expectSameSettings compares. A line break left
    // inside a value would raise the count and shift the members after it.
    ASSERT_EQ(lines.GetSize(), 14);
    EXPECT_EQ(text.Find('\r'), -1);
    // Index 8 is the ninth member, Selection. Each CR LF pair has become one #%$ marker, which
    // keeps the three-line query on one line.
    EXPECT_EQ(lines[8], "SELECT *#%$FROM [My Table]#%$WHERE id > 1");
    EXPECT_EQ(text.Find("pa;ss"), -1) << "the password is never stored in clear";
    CQzdbRecordset b;
    ASSERT_EQ(b.LoadFromString(text), 1);
    expectSameSettings(a, b);

    // A query written with bare line feeds comes back with CR LF.
    a.Selection = "SELECT *\nFROM t";
    // Saving again replaces the old contents of text, and loading into the already filled b
    // overwrites its members.
    a.SaveToString(text);
    ASSERT_EQ(b.LoadFromString(text), 1);
    EXPECT_EQ(b.Selection, "SELECT *\r\nFROM t");
}

TEST(QzdbRecordsetSettings, FileFormRoundTripsLongAndUtf8Values)
{
    CQzdbRecordset a;
    fillUninitialised(a);
    // The path comes to 1511 bytes and the selection below to 2515, so a reader with a short fixed
    // line buffer would cut or split them. The accented letter shows that bytes above 0x7F survive
    // the file form too.
    a.FilePath = CString(std::string(1500, 'p')) + "/citt\xC3\xA0.mdb";
    a.Selection = CString("SELECT ") + CString(std::string(2500, 'c')) + "\r\nFROM t";
    FILE* f = std::tmpfile();
    ASSERT_EQ(a.SaveToFile(f), 1);
    // The stream stands at its end after the save, and C requires a repositioning call between
    // writing and reading the same stream.
    std::rewind(f);
    CQzdbRecordset b;
    ASSERT_EQ(b.LoadFromFile(f), 1);
    std::fclose(f);
    expectSameSettings(a, b);
    EXPECT_EQ(a.SaveToFile(nullptr), 0);
    EXPECT_EQ(b.LoadFromFile(nullptr), 0);
}

TEST(QzdbRecordsetSettings, ShortOrMalformedTextsAndForeignPasswords)
{
    CQzdbRecordset a;
    fillUninitialised(a);
    CString text;
    a.SaveToString(text);
    CStringArray lines;
    QzdbSplitSettingsText(text, lines);

    // Thirteen lines, with or without the final line feed, do not load.
    CString thirteen;
    // Drops only the fourteenth line, the re-query timeout, so every line still present is well
    // formed and the count alone causes the refusal.
    for (int i = 0; i < 13; ++i) thirteen += lines[i] + "\n";
    CQzdbRecordset b;
    EXPECT_EQ(b.LoadFromString(thirteen), 0);
    EXPECT_EQ(b.LoadFromString(thirteen.Left(thirteen.GetLength() - 1)), 0);
    EXPECT_EQ(b.LoadFromString(""), 0);
    FILE* f = std::tmpfile();
    std::fputs(thirteen, f);
    std::rewind(f);
    EXPECT_EQ(b.LoadFromFile(f), 0);
    std::fclose(f);

    // Numbers that are not numbers read as 0; a password line that does not
    // unprotect leaves the password empty.
    CString odd;
    // Listed in saved order: index 0 is the initialised flag, 1 the kind, 7 the password, 8 the
    // selection, 10 to 12 the three flags and 13 the timeout. The leading "0" keeps the load from
    // opening anything.
    const char* values[] = {"0", "four", "", "", "", "", "", "hunter2", "t", "", "x", "", "1", "abc"};
    for (const char* v : values) odd += CString(v) + "\n";
    CQzdbRecordset c;
    // A preset value proves that the failed unprotect clears the member and does not merely leave
    // it alone.
    c.Password = "before";
    ASSERT_EQ(c.LoadFromString(odd), 1);
    EXPECT_EQ(c.DatabaseType, 0);
    EXPECT_EQ(c.Password, "");
    EXPECT_EQ(c.ReadOnlyFlag, 0);
    EXPECT_EQ(c.ResyncFlag, 1);
    EXPECT_EQ(c.RequeryTimeout, 0u);
}

// Setup only records what to open. SetupDBF takes the file name out of the path as the selection
// and marks the object initialised and modified, while IsOpen stays 0. SetupMDB on the same object
// then replaces the kind and empties the selection, so "roads.dbf" does not linger.
TEST(QzdbRecordsetOpen, SetupFormsOpenNothing)
{
    CQzdbRecordset r;
    ASSERT_EQ(r.SetupDBF("C:\\data\\roads.dbf"), 1);
    EXPECT_EQ(r.Selection, "roads.dbf");
    EXPECT_EQ(r.DatabaseType, 0);
    EXPECT_EQ(r.IsOpen(), 0);
    EXPECT_EQ(r.IsInitialized(), 1);
    EXPECT_EQ(r.WasModified(), 1);
    ASSERT_EQ(r.SetupMDB("/data/x.mdb"), 1);
    EXPECT_EQ(r.DatabaseType, 2);
    EXPECT_EQ(r.Selection, "");
    EXPECT_EQ(r.FilePath, "/data/x.mdb");
    EXPECT_EQ(r.IsOpen(), 0);
    EXPECT_EQ(r.Setup(), 0) << "no dialog installed counts as cancelled";
}

// The description reads kind, RO or RW, path, then source. A table name with a blank appears in
// brackets, "Selections" appears bare, and a query appears exactly as given, leading and trailing
// blanks included. The record count proves the source itself: "Selections" must yield its single
// row and not be run as a SELECT.
TEST(QzdbRecordsetOpen, TablesAndQueriesByTheSelectionRule)
{
    const std::string path = makeAccessFile("rs.mdb");
    struct Case {
        int kind;
        const char* selection;
        int readOnly;
        const char* description;
        long records;
    };
    const Case cases[] = {
        {2, "My Table", 1, "MDB2000:RO:%s:[My Table]", 2},
        {2, "My Table", 0, "MDB2000:RW:%s:[My Table]", 2},
        {1, "Selections", 1, "MDB97:RO:%s:Selections", 1},
        {2, "  select id from [My Table] ", 1, "MDB2000:RO:%s:  select id from [My Table] ", 2},
    };
    for (const Case& c : cases) {
        CQzdbRecordset r;
        const int opened = c.kind == 1 ? r.OpenACCESS97(path.c_str(), c.selection, c.readOnly)
                                       : r.OpenACCESS2000(path.c_str(), c.selection, c.readOnly);
        ASSERT_EQ(opened, 1) << c.selection;
        CString expected;
        // The description column of the table is itself a format string, whose %s takes the path
        // known only at run time.
        expected.Format(c.description, path.c_str());
        EXPECT_EQ(r.GetDescription(), expected);
        EXPECT_EQ(r.GetRecordCount(), c.records);
        EXPECT_EQ(r.IsOpen(), 1);
        EXPECT_EQ(r.DatabaseType, c.kind);
    }
    // Kind 5 always runs its selection as a query.
    CQzdbRecordset custom;
    CString cnn;
    cnn.Format("Provider=Microsoft.JET.OLEDB.4.0;Data source = %s", path.c_str());
    ASSERT_EQ(custom.OpenCUSTOM(cnn, "SELECT name FROM [My Table] ORDER BY id", 1), 1);
    EXPECT_EQ(custom.GetDescription(), "CUSTOM:RO:SELECT name FROM [My Table] ORDER BY id");
    EXPECT_EQ(custom.GetFieldCount(), 1);
    // The long argument selects by position; the same method also takes a field name. The value is
    // read without a move, so a fresh open stands on the first record.
    EXPECT_EQ(custom.GetFieldValueAsString(0L), "one");
    // A missing database fails the open.
    CQzdbRecordset missing;
    EXPECT_EQ(missing.OpenACCESS2000((path + ".none").c_str(), "My Table", 1), 0);
}

TEST(QzdbRecordsetOpen, FieldsAndNumericTypes)
{
    const std::string path = makeAccessFile("fields.mdb");
    CQzdbRecordset r;
    ASSERT_EQ(r.OpenACCESS2000(path.c_str(), "Selections", 1), 1);
    ASSERT_EQ(r.GetFieldCount(), 2);
    EXPECT_EQ(r.GetFieldName(0), "id");
    EXPECT_EQ(r.GetFieldIsNumeric(0), 1);
    EXPECT_EQ(r.GetFieldIsNumeric(1), 1);
    // Opening again on the same object replaces the previous source, so field 1 is now the text
    // column "name" and no longer the DOUBLE "v".
    ASSERT_EQ(r.OpenACCESS2000(path.c_str(), "My Table", 1), 1);
    EXPECT_EQ(r.GetFieldIsNumeric(1), 0);
    unsigned scale = 99, precision = 99;
    // The size is the declared width of TEXT(20), not the length of the longest stored value,
    // which is 3.
    EXPECT_EQ(r.GetFieldSize(1, &scale, &precision), 20);
}

// SetupMDB sets the initialised flag without opening, and that flag travels in the text, so the
// load in b opens the table although a was never open itself.
TEST(QzdbRecordsetOpen, LoadOpensInitialisedSettings)
{
    const std::string path = makeAccessFile("load.mdb");
    CQzdbRecordset a;
    a.SetupMDB(path.c_str());
    a.Selection = "My Table";
    CString text;
    a.SaveToString(text);
    CQzdbRecordset b;
    ASSERT_EQ(b.LoadFromString(text), 1);
    EXPECT_EQ(b.IsOpen(), 1);
    EXPECT_EQ(b.GetRecordCount(), 2);
    // An unknown kind counts as success without opening.
    a.DatabaseType = 9;
    a.SaveToString(text);
    CQzdbRecordset c;
    EXPECT_EQ(c.LoadFromString(text), 1);
    EXPECT_EQ(c.IsOpen(), 0);
}

// Rows are added behind the recordset's back, and the record count tells whether a Move has re-run
// the query. The steps build on each other: 2 rows, still 2 after the first insert, 3 once a
// re-query is forced, 4 after the second insert.
TEST(QzdbRecordsetOpen, MoveRequeriesWhenDue)
{
    const std::string path = makeAccessFile("requery.mdb");
    CQzdbRecordset r;
    r.SetupMDB(path.c_str());
    r.Selection = "SELECT * FROM [My Table] ORDER BY id";
    r.ReadOnlyFlag = 1;
    CString text;
    r.SaveToString(text);
    // Loading its own saved text opens the recordset, since SetupMDB left it marked as
    // initialised.
    ASSERT_EQ(r.LoadFromString(text), 1);
    ASSERT_EQ(r.GetRecordCount(), 2);

    // Inserts through a separate connection, so r can learn of the row only by querying again. The
    // ASSERT macros return from the lambda alone, not from the test, which is why it must return
    // void.
    auto addRow = [&](int id) {
        CAdoConnection other;
        other.SetACCESS2000(path.c_str());
        ASSERT_TRUE(other.Open(adModeReadWrite));
        CString sql;
        sql.Format("INSERT INTO [My Table] VALUES (%d, 'more')", id);
        ASSERT_TRUE(other.Execute(sql));
        other.Close();
    };
    // Re-query off: the new row stays unseen.
    addRow(3);
    r.MoveFirst();
    r.Move(1);
    EXPECT_EQ(r.GetRecordCount(), 2);
    // Re-query on with a long timeout: only after RequeryOnNextFind.
    r.RequeryFlag = 1;
    r.RequeryTimeout = 3600;
    // A move by 0 stays on the current record yet still goes through the check whether a re-query
    // is due.
    r.Move(0);
    EXPECT_EQ(r.GetRecordCount(), 2);
    // Makes the next Move re-query although the timeout has not run out. The row with id 3,
    // inserted earlier, shows up only now.
    r.RequeryOnNextFind();
    r.Move(0);
    EXPECT_EQ(r.GetRecordCount(), 3);
    // Timeout 0: every Move re-queries.
    r.RequeryTimeout = 0;
    addRow(4);
    r.Move(0);
    EXPECT_EQ(r.GetRecordCount(), 4);
}

// Covers both forms of a dBase source: the file name left by SetupDBF opens the whole table, and a
// SELECT runs as a query.
TEST(QzdbRecordsetOpen, DbaseFileByItsSetupSelection)
{
    const auto folder = vortana::DataFolder() / "dbf";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "roads.dbf").string();
    {
        // The inner scope closes and destroys the writing connection before the recordset opens
        // the same file.
        CAdoConnection c;
        c.SetDBF(path.c_str());
        ASSERT_TRUE(c.Open(adModeReadWrite));
        ASSERT_TRUE(c.Execute("CREATE TABLE roads (NAME TEXT(20), LEN DOUBLE)"));
        ASSERT_TRUE(c.Execute("INSERT INTO roads VALUES ('main', 1.5)"));
        ASSERT_TRUE(c.Execute("INSERT INTO roads VALUES ('side', 2.5)"));
        c.Close();
    }
    CQzdbRecordset r;
    r.SetupDBF(path.c_str());
    CString text;
    r.SaveToString(text);
    ASSERT_EQ(r.LoadFromString(text), 1);
    // A selection that is just the file's own name is not repeated after the path; the query
    // opened below is appended to it.
    EXPECT_EQ(r.GetDescription(), CString(("DBF:RO:" + path).c_str()));
    EXPECT_EQ(r.GetRecordCount(), 2);
    ASSERT_EQ(r.OpenDBF(path.c_str(), "SELECT NAME FROM roads WHERE LEN > 2", 1), 1);
    EXPECT_EQ(r.GetDescription(), CString(("DBF:RO:" + path + ":SELECT NAME FROM roads WHERE LEN > 2").c_str()));
    // Only 'side' with LEN 2.5 passes LEN > 2; 'main' has 1.5.
    EXPECT_EQ(r.GetRecordCount(), 1);
    EXPECT_EQ(r.GetFieldValueAsString(0L), "side");
}
