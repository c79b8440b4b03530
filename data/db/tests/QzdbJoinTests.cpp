/*
 * Exercises CQzdbJoin against small SQLite files that are opened through the Access 2000 path. The
 * usual course is to build a file, set the join's options, open a table or query, call Find with a
 * key and read fields from the record it stopped on. Each test that needs data builds a file under
 * its own name, so rows added in one do not show up in another. Further tests cover saved
 * settings, connection reuse and a set-up without a dialog.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "AdoConnection.h"
#include "DatabaseTestSupport.h"
#include "QzdbJoin.h"

namespace {

// The owners table holds text keys with quotes inside; the doubled quotes are SQL escapes, so the
// second key is stored as x' OR '1'='1. The parcels table has two real keys that differ in the
// thirteenth decimal alone. Write-ahead logging lets a second connection insert while a join still
// has the file open for reading.
std::string makeKeysFile(const std::string& name)
{
    return dbtest::MakeSqliteFile(
        name, {"PRAGMA journal_mode=WAL", "CREATE TABLE owners (code TEXT(40), label TEXT(40), area DOUBLE)",
               "INSERT INTO owners VALUES ('O''Brien', 'quoted', 1.0), ('x'' OR ''1''=''1', 'tricky', 2.0),"
               " ('plain', 'plain one', 3.0), ('a\"b', 'double quote', 4.0)",
               "CREATE TABLE parcels (k DOUBLE, label TEXT(20))",
               "INSERT INTO parcels VALUES (0.1234567890123, 'first'), (0.1234567890124, 'second'),"
               " (12345678.875, 'third')"});
}

}  // namespace

TEST(QzdbJoin, InitializeTakesResyncBeforeRequery)
{
    CQzdbJoin j;
    EXPECT_EQ(j.IsWritable(), 0);
    EXPECT_EQ(j.RequeryTimeout, 120u);
    // The flags follow the order read-only, resync, requery. All are ints, so a swap would still
    // compile; giving resync 1 and requery 0 makes it show.
    j.Initialize("ID", "CODE", 1, 1, 0, 60);
    EXPECT_EQ(j.IsWritable(), 0);
    EXPECT_EQ(j.ResyncFlag, 1);
    EXPECT_EQ(j.RequeryFlag, 0);
    EXPECT_EQ(j.RequeryTimeout, 60u);
    EXPECT_EQ(j.GetJoinFieldName(), "ID");
    EXPECT_EQ(j.GetForeignKeyFieldName(), "CODE");
    // Initialize stores options without opening anything, and the join counts as initialized after
    // a successful open.
    EXPECT_EQ(j.IsInitialized(), 0);
    // Null names are accepted and become empty, and the reversed flags show that the earlier
    // values are replaced.
    j.Initialize(nullptr, nullptr, 0, 0, 1, 5);
    EXPECT_EQ(j.GetJoinFieldName(), "");
    EXPECT_EQ(j.IsWritable(), 1);
    EXPECT_EQ(j.RequeryFlag, 1);
}

TEST(QzdbJoin, TextKeysMatchLiterally)
{
    const std::string path = makeKeysFile("join.mdb");
    CQzdbJoin j;
    j.Initialize("OWNER", "code", 1, 0, 0, 120);
    ASSERT_EQ(j.OpenACCESS2000(path.c_str(), "owners", "code", 1), 1);
    struct Case {
        const char* key;
        const char* label;  // null: not found
    };
    // The key "zz' OR 'a'='a" would match each row if it were pasted unescaped into a filter, so
    // finding nothing proves that keys are compared as plain text. "Obrien" checks that a quote is
    // not simply dropped.
    const Case cases[] = {
        {"O'Brien", "quoted"},
        {"x' OR '1'='1", "tricky"},
        {"plain", "plain one"},
        {"a\"b", "double quote"},
        {"zz' OR 'a'='a", nullptr},
        {"Obrien", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        COleVariant key(c.key);
        const int found = j.Find(key, "=");
        if (c.label) {
            // A hard assertion, because the label read next belongs to the record Find stopped on
            // and means nothing after a miss.
            ASSERT_EQ(found, 1) << c.key;
            EXPECT_EQ(j.GetFieldValueAsString("label"), c.label);
        } else {
            EXPECT_EQ(found, 0) << c.key;
        }
    }
}

TEST(QzdbJoin, RealKeysKeepEveryDigit)
{
    const std::string path = makeKeysFile("realkeys.mdb");
    CQzdbJoin j;
    ASSERT_EQ(j.OpenACCESS2000(path.c_str(), "SELECT * FROM parcels", "k", 1), 1);
    struct Case {
        double key;
        const char* label;
    };
    // The second row is sought first: at six significant digits both small keys become 0.123457,
    // and the search would stop at "first" or miss. 12345678.875 would likewise shrink to
    // 1.23457e+07.
    const Case cases[] = {{0.1234567890124, "second"}, {0.1234567890123, "first"}, {12345678.875, "third"}};
    for (const Case& c : cases) {
        COleVariant key(c.key);
        ASSERT_EQ(j.Find(key, "="), 1) << c.key;
        EXPECT_EQ(j.GetFieldValueAsString("label"), c.label);
    }
    // A gap of 1e-13 has to be enough for "greater", and the key must not count as greater than
    // itself. The expected hit is "second", although "third" is greater as well.
    COleVariant greater(0.1234567890123);
    ASSERT_EQ(j.Find(greater, ">"), 1);
    EXPECT_EQ(j.GetFieldValueAsString("label"), "second");
}

TEST(QzdbJoin, FindRequeriesAfterRequeryOnNextFind)
{
    const std::string path = makeKeysFile("requery-join.mdb");
    CQzdbJoin j;
    // An hour's timeout cannot run out during the test, so a requery can come solely from the
    // explicit request.
    j.Initialize("OWNER", "code", 1, 0, 1, 3600);
    ASSERT_EQ(j.OpenACCESS2000(path.c_str(), "owners", "code", 1), 1);
    {
        // The row is written through a separate connection after the join has loaded its records,
        // so the join can't see it until it requeries.
        CAdoConnection other;
        other.SetACCESS2000(path.c_str());
        ASSERT_TRUE(other.Open(adModeReadWrite));
        ASSERT_TRUE(other.Execute("INSERT INTO owners VALUES ('late', 'added later', 5.0)"));
        other.Close();
    }
    COleVariant late("late");
    EXPECT_EQ(j.Find(late, "="), 0) << "the timeout has not run out";
    j.RequeryOnNextFind();
    ASSERT_EQ(j.Find(late, "="), 1);
    EXPECT_EQ(j.GetFieldValueAsString("label"), "added later");
}

TEST(QzdbJoin, SavedJoinRoundTripsAndReopens)
{
    const std::string path = makeKeysFile("saved-join.mdb");
    CQzdbJoin a;
    // Requery 1 and timeout 30 differ from the defaults 0 and 120, so the reloaded join can't pass
    // by simply keeping its defaults.
    a.Initialize("OWNER", "code", 1, 0, 1, 30);
    ASSERT_EQ(a.OpenACCESS2000(path.c_str(), "SELECT *\r\nFROM owners", "code", 1), 1);
    EXPECT_EQ(a.IsInitialized(), 1);
    FILE* f = std::tmpfile();
    ASSERT_EQ(a.SaveToFile(f), 1);
    std::rewind(f);
    char buffer[4096] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    const std::string stored(buffer, n);
    EXPECT_NE(stored.find("SELECT *#%$FROM owners\n"), std::string::npos);
    // Reading the text moved the file position to the end; without this second rewind the load
    // would find no lines.
    std::rewind(f);
    CQzdbJoin b;
    ASSERT_EQ(b.LoadFromFile(f), 1);
    std::fclose(f);
    EXPECT_EQ(b.Selection, a.Selection);
    EXPECT_EQ(b.Password, "");
    EXPECT_EQ(b.JoinFieldName, "OWNER");
    EXPECT_EQ(b.ForeignKeyFieldName, "code");
    EXPECT_EQ(b.RequeryFlag, 1);
    EXPECT_EQ(b.RequeryTimeout, 30u);
    // No Open call was made on b: loading the settings also opens the source.
    EXPECT_EQ(b.IsOpen(), 1);
    COleVariant key("plain");
    ASSERT_EQ(b.Find(key, "="), 1);
    EXPECT_EQ(b.GetFieldValueAsString("label"), "plain one");

    // Fifteen lines do not load.
    FILE* g = std::tmpfile();
    // Starting at size minus 2 skips the final line feed, so the search finds the one that ends
    // the line before. For "a\nb\n" it starts at index 2 and finds index 1; writing cut + 1 bytes
    // then keeps "a\n".
    const size_t cut = stored.rfind('\n', stored.size() - 2);
    std::fwrite(stored.data(), 1, cut + 1, g);
    std::rewind(g);
    CQzdbJoin c;
    EXPECT_EQ(c.LoadFromFile(g), 0);
    std::fclose(g);
}

TEST(QzdbJoin, CustomConnectionIsReusedForTheSameStringAndMode)
{
    const std::string path = makeKeysFile("custom-join.mdb");
    CString cnn;
    cnn.Format("Provider=Microsoft.JET.OLEDB.4.0;Data source = %s", path.c_str());
    CQzdbJoin j;
    ASSERT_EQ(j.OpenCUSTOM(cnn, "SELECT * FROM owners", "code", 1), 1);
    // The query changes while string and mode stay the same, so the open count has to remain at 1.
    ASSERT_EQ(j.OpenCUSTOM(cnn, "SELECT * FROM owners WHERE area > 1", "code", 1), 1);
    EXPECT_EQ(j.ConnectionOpenCount(), 1);
    ASSERT_EQ(j.OpenCUSTOM(cnn, "SELECT * FROM owners", "code", 0), 1);
    EXPECT_EQ(j.ConnectionOpenCount(), 2) << "another access mode opens again";
    COleVariant key("O'Brien");
    EXPECT_EQ(j.Find(key, "="), 1);
}

TEST(QzdbJoin, SetupWithoutDialogIsCancelled)
{
    CQzdbJoin j;
    CStringArray names;
    names.Add("ID");
    names.Add("NAME");
    j.SetAttributeNames(names);
    EXPECT_EQ(j.GetAttributeNames().GetSize(), 2);
    // With no dialog hook installed a set-up counts as cancelled, and it must leave the modified
    // mark alone.
    EXPECT_EQ(j.Setup(), 0);
    EXPECT_EQ(j.WasModified(), 0);
}
