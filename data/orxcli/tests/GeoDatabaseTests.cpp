/*
 * Exercises the handle interface against small SQLite files that stand in for the Access database,
 * and checks the generated SELECT texts directly on GeoDatabase. The fixture creates a store file
 * and a handle with its source set, but opens nothing, so each of its tests begins with its own
 * open. Results that live in shared buffers are copied by the helpers before they are compared,
 * and thrown texts are turned into strings. Expected numbers come from the rows inserted by
 * makeStore.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GeoDatabase.h"
#include "OrxcliTestSupport.h"
#include "Qzorxcli.h"

namespace {

// Feature 1 has two parts (positions 0,1,2 and 4,5), feature 2 one part,
// feature 3 the text-free key 3.5 (a real identifier); a second coordinate
// table holds other points for the same features.
std::string makeStore(const std::string& name)
{
    // The data is chosen for edge cases: position 3 is missing for feature 1, one name contains
    // quotes, and one key is not a whole number. KIND runs 7, 8, 9 so that a clause can select
    // three, two or one feature. The X values of other_coord differ from those of roads_coord,
    // which shows which table was read.
    return dbtest::MakeSqliteFile(
        name,
        {"CREATE TABLE roads (ID DOUBLE, NAME TEXT(20), KIND LONG)",
         "INSERT INTO roads VALUES (1, 'main', 7), (2, 'O''Neil''s lane', 8), (3.5, 'real', 9)",
         "CREATE TABLE roads_coord (ID DOUBLE, POS LONG, X DOUBLE, Y DOUBLE)",
         "INSERT INTO roads_coord VALUES (1, 0, 0, 0), (1, 1, 1, 0), (1, 2, 2, 0), (1, 4, 10, 10), (1, 5, 11, 10),"
         " (2, 0, 5, 5), (2, 1, 6, 6), (3.5, 0, 9, 9)",
         "CREATE TABLE other_coord (ID DOUBLE, POS LONG, X DOUBLE, Y DOUBLE)",
         "INSERT INTO other_coord VALUES (1, 0, 100, 100), (2, 0, 200, 200), (3.5, 0, 300, 300)"});
}

// Returns the thrown text, or a marker when nothing was thrown, so a test can demand an exact
// message or merely that there was one. Other exception types pass through and fail the test.
std::string thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (char* text) {
        // The conversion to std::string copies the text out of the library's error buffer, which
        // the next failure overwrites.
        return text;
    }
    return "(nothing thrown)";
}

struct Coordinates {
    std::vector<double> x, y;
    std::vector<unsigned> parts;
};

// Copies the arrays because the next coordinate read reuses their storage; without this, comparing
// two reads would compare one buffer with itself. A throw from the read passes through, which lets
// thrown() wrap this helper.
Coordinates coordinatesOf(int h)
{
    double* x = nullptr;
    double* y = nullptr;
    unsigned* parts = nullptr;
    int points = 0, partCount = 0;
    EXPECT_EQ(Qzorxcli_GEODB_GetCoordinates(h, &x, &y, &parts, &points, &partCount), 1);
    Coordinates c;
    c.x.assign(x, x + points);
    c.y.assign(y, y + points);
    c.parts.assign(parts, parts + partCount);
    return c;
}

// Gives each test a store file and a handle of its own, so a changed source or a closed store does
// not carry over.
class GeoDatabaseHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = makeStore("store.mdb");
        h = Qzorxcli_GEODB_New();
        ASSERT_GE(h, 0);
        // Only the feature table is named; the tests thereby also rely on the default coordinate
        // table and field names.
        ASSERT_EQ(Qzorxcli_GEODB_SetSource(h, path.c_str(), "roads", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    }
    void TearDown() override { Qzorxcli_GEODB_Delete(h); }

    std::string path;
    int h = -1;
};

}  // namespace

TEST(GeoDatabaseHandles, SlotsAreReusedAndBadHandlesThrow)
{
    const int a = Qzorxcli_GEODB_New();
    const int b = Qzorxcli_GEODB_New();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(Qzorxcli_GEODB_Delete(a), 1);
    // The freed slot is handed out again, so a stale handle can come to mean a different store.
    EXPECT_EQ(Qzorxcli_GEODB_New(), a);
    EXPECT_EQ(Qzorxcli_GEODB_Delete(b), 1);
    // Slot b is empty but still inside the table, hence the missing object text; -1 and b + 1000
    // lie outside it and give the index text.
    EXPECT_EQ(thrown([&] { Qzorxcli_GEODB_IsOpen(b); }), "GeoDatabase corrispondente all'indice non presente.");
    EXPECT_EQ(thrown([&] { Qzorxcli_GEODB_IsOpen(-1); }), "Indice del GeoDatabase non corretto.");
    EXPECT_EQ(thrown([&] { Qzorxcli_GEODB_IsOpen(b + 1000); }), "Indice del GeoDatabase non corretto.");
    EXPECT_STREQ(Qzorxcli_GEODB_GetDatabaseType(a), "MDB400_EXPLICIT");
    // The object in the reused slot is a new one and shows the default field names.
    EXPECT_STREQ(Qzorxcli_GEODB_GetFieldNameID(a), "ID");
    EXPECT_STREQ(Qzorxcli_GEODB_GetFieldNamePOS(a), "POS");
    Qzorxcli_GEODB_Delete(a);
}

// Compares whole strings, so spacing counts too: the feature SELECT has two spaces before ORDER
// BY, the coordinate SELECT one. Both sort by identifier, the coordinates also by position.
TEST(GeoDatabaseSelects, ExactTextsWithEscapedNames)
{
    qzorxcli::GeoDatabase g;
    g.featureTable = "roads";
    g.coordTable = "roads_coord";
    EXPECT_EQ(g.FeatureSelectFor("KIND > 7", ""), "SELECT * FROM [roads] WHERE KIND > 7  ORDER BY [roads].[ID]");
    // With a field list the identifier is put in front of it, so it is selected even when the
    // caller does not name it.
    EXPECT_EQ(g.FeatureSelectFor("KIND > 7", "NAME"),
              "SELECT [roads].[ID],NAME FROM [roads] WHERE KIND > 7  ORDER BY [roads].[ID]");
    EXPECT_EQ(g.CoordSelectFor("KIND > 7"),
              "SELECT [roads_coord].* FROM [roads] INNER JOIN [roads_coord] ON [roads].[ID] = [roads_coord].[ID]"
              " WHERE KIND > 7 ORDER BY [roads_coord].[ID], [roads_coord].[POS]");
    // A closing bracket inside a name is doubled, otherwise it would end the quoted identifier
    // after "a".
    g.featureTable = "a]b";
    EXPECT_EQ(g.FeatureSelectFor("1=1", ""), "SELECT * FROM [a]]b] WHERE 1=1  ORDER BY [a]]b].[ID]");
}

// Separators, comment marks and brackets count only outside literals and bracketed names, so the
// accepted cases hide them there. The rejected ones put them in the open or leave a quote or
// parenthesis unbalanced.
TEST(GeoDatabaseSelects, ClausesStayOneCondition)
{
    struct Case {
        const char* clause;
        bool ok;
    };
    const Case cases[] = {
        {"KIND > 7", true},
        {"NAME = 'a;b' AND (KIND = 1 OR KIND = 2)", true},
        {"NAME = 'it''s -- fine'", true},
        {"[odd;name] = 1", true},
        {"1=1; DROP TABLE roads", false},
        {"1=1 -- rest", false},
        {"1=1 /* x */", false},
        {"NAME = 'open", false},
        {"(KIND = 1", false},
        {"KIND = 1)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qzorxcli::ClauseIsOneCondition(c.clause), c.ok) << c.clause;
}

TEST_F(GeoDatabaseHandle, OpensAgainOnlyWhenSomethingChanged)
{
    int reopened = -1;
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "KIND >= 7", nullptr, 0, &reopened), 1);
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(Qzorxcli_GEODB_IsOpen(h), 1);
    EXPECT_EQ(Qzorxcli_GEODB_GetRecordCount(h), 3);
    // The clause is the same and only the fields differ, so the recordsets are kept and the new
    // list has no effect.
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "KIND >= 7", "NAME", 0, &reopened), 1);
    EXPECT_EQ(reopened, 0) << "the field list is not compared";
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "KIND >= 8", nullptr, 0, &reopened), 1);
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(Qzorxcli_GEODB_GetRecordCount(h), 2);
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "KIND >= 8", nullptr, 1, &reopened), 1);
    EXPECT_EQ(reopened, 1) << "forced";
    // Clause and force flag stay as they were, so the reopen expected below can only come from the
    // changed source.
    ASSERT_EQ(Qzorxcli_GEODB_SetSource(h, path.c_str(), "roads", "other_coord", nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "KIND >= 8", nullptr, 0, &reopened), 1);
    EXPECT_EQ(reopened, 1);
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    // KIND >= 8 leaves features 2 and 3; the first is feature 2, whose single point in other_coord
    // has X 200.
    EXPECT_EQ(coordinatesOf(h).x, std::vector<double>{200});
    EXPECT_STREQ(Qzorxcli_GEODB_GetTableNameCoords(h), "other_coord");
    EXPECT_STREQ(Qzorxcli_GEODB_GetDatabaseName(h), path.c_str());
}

TEST_F(GeoDatabaseHandle, PositionGapsStartNewPartsAndTheCursorStays)
{
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "1=1", nullptr, 0, nullptr), 1);
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    const Coordinates first = coordinatesOf(h);
    // Positions 0, 1, 2, 4, 5 jump from 2 to 4, which closes a part of three points and starts one
    // of two.
    EXPECT_EQ(first.parts, (std::vector<unsigned>{3, 2}));
    EXPECT_EQ(first.x, (std::vector<double>{0, 1, 2, 10, 11}));
    // A second read without a move must give the same points: reading coordinates may not shift
    // the feature the caller is on.
    const Coordinates again = coordinatesOf(h);
    EXPECT_EQ(again.x, first.x);
    EXPECT_EQ(again.parts, first.parts);

    ASSERT_EQ(Qzorxcli_GEODB_MoveNext(h), 1);
    EXPECT_EQ(VariantToString(Qzorxcli_GEODB_GetFieldValue(h, "NAME")), "O'Neil's lane");
    EXPECT_EQ(coordinatesOf(h).x, (std::vector<double>{5, 6}));
    ASSERT_EQ(Qzorxcli_GEODB_MoveNext(h), 1);
    EXPECT_EQ(coordinatesOf(h).y, (std::vector<double>{9}));
    // Stepping past the third feature returns 0 and sets EOF. MoveLast then brings the cursor
    // back, and coordinates must follow it backwards as well as forwards.
    EXPECT_EQ(Qzorxcli_GEODB_MoveNext(h), 0);
    EXPECT_EQ(Qzorxcli_GEODB_IsEOF(h), 1);

    ASSERT_EQ(Qzorxcli_GEODB_MoveLast(h), 1);
    EXPECT_EQ(coordinatesOf(h).x, (std::vector<double>{9}));
    ASSERT_EQ(Qzorxcli_GEODB_MovePrevious(h), 1);
    EXPECT_EQ(coordinatesOf(h).x, (std::vector<double>{5, 6}));
    ASSERT_EQ(Qzorxcli_GEODB_MovePrevious(h), 1);
    EXPECT_EQ(coordinatesOf(h).parts, (std::vector<unsigned>{3, 2}));
    // From the first feature there is nothing before, so the step back reports 0.
    EXPECT_EQ(Qzorxcli_GEODB_MovePrevious(h), 0);
}

TEST_F(GeoDatabaseHandle, FindIdMatchesKeysLiterally)
{
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "1=1", "NAME, [KIND]", 0, nullptr), 1);
    // Two fields were asked for and the identifier comes in front, which makes three and puts NAME
    // at index 1.
    EXPECT_EQ(Qzorxcli_GEODB_GetFieldCount(h), 3);
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    ASSERT_EQ(Qzorxcli_GEODB_FindID(h, COleVariant(3.5)), 1);
    EXPECT_EQ(VariantToString(Qzorxcli_GEODB_GetFieldValue(h, "NAME")), "real");
    EXPECT_EQ(coordinatesOf(h).x, (std::vector<double>{9}));
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    // The key differs from 3.5 only in the tenth decimal place, so a search that rounded or
    // shortened the number would wrongly find feature 3.
    EXPECT_EQ(Qzorxcli_GEODB_FindID(h, COleVariant(3.5000000001)), 0) << "every digit counts";
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    // Pasted unescaped into a quoted condition, this text would match every row; taken as one
    // value it equals no identifier.
    EXPECT_EQ(Qzorxcli_GEODB_FindID(h, COleVariant("1' OR '1'='1")), 0);
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    EXPECT_EQ(Qzorxcli_GEODB_FindID(h, COleVariant(2L)), 1);
    EXPECT_EQ(VariantToString(Qzorxcli_GEODB_GetFieldValue(h, 1L)), "O'Neil's lane");
    // A VARIANT that was never given a value finds no feature, and the search returns 0 without
    // throwing.
    VARIANT nothing;
    EXPECT_EQ(Qzorxcli_GEODB_FindID(h, nothing), 0);
}

TEST_F(GeoDatabaseHandle, FailedOpensAndClosesThrowTheirTexts)
{
    EXPECT_EQ(thrown([&] { Qzorxcli_GEODB_OpenWhereClause(h, "1=1; DROP TABLE roads", nullptr, 0, nullptr); }),
              "Errore nella apertura del GeoDatabase con la clausola where:\n 1=1; DROP TABLE roads");
    // All three rows are still there, so the second statement of the refused clause did not run.
    EXPECT_EQ(dbtest::SqliteCount(path, "roads"), 3);
    // NAME exists but nosuch does not: one unknown name is enough to fail the open. The force flag
    // keeps an earlier state from being reused.
    EXPECT_NE(thrown([&] { Qzorxcli_GEODB_OpenWhereClause(h, "1=1", "NAME, nosuch", 1, nullptr); }),
              "(nothing thrown)");
    // This clause is well formed as a condition and fails only because the column does not exist.
    EXPECT_NE(thrown([&] { Qzorxcli_GEODB_OpenWhereClause(h, "nosuch = 1", nullptr, 1, nullptr); }),
              "(nothing thrown)");
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "1=1", nullptr, 1, nullptr), 1);
    EXPECT_EQ(Qzorxcli_GEODB_Close(h), 1);
    EXPECT_EQ(Qzorxcli_GEODB_IsOpen(h), 0);
    // The clause equals the last one opened, yet after Close it is neither reported as kept nor
    // opened again without force; the call throws.
    EXPECT_EQ(thrown([&] { Qzorxcli_GEODB_OpenWhereClause(h, "1=1", nullptr, 0, nullptr); }),
              "Errore nella apertura del GeoDatabase con la clausola where:\n 1=1");
    EXPECT_EQ(thrown([&] { Qzorxcli_GEODB_OpenCustomSQLselect(h, "SELECT * FROM nosuch", "SELECT 1", 0, nullptr); }),
              "Errore nella apertura del GeoDatabase con select custom.");
    // An unusable database is reported by a return of 0, not by a throw.
    EXPECT_EQ(Qzorxcli_GEODB_SetSource(h, (path + ".none").c_str(), "roads", nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              0);
    // Nothing to read: the coordinate error.
    EXPECT_EQ(thrown([&] { coordinatesOf(h); }), "Errore nella lettura delle coordinate dal GeoDatabase.");
}

// KIND = 8 and ID = 2 select the same feature, since custom texts must themselves keep the two
// recordsets on matching records and in the same order.
TEST_F(GeoDatabaseHandle, CustomSelectsCompareBothTexts)
{
    const char* f = "SELECT * FROM roads WHERE KIND = 8 ORDER BY ID";
    const char* c = "SELECT * FROM roads_coord WHERE ID = 2 ORDER BY ID, POS";
    int reopened = -1;
    ASSERT_EQ(Qzorxcli_GEODB_OpenCustomSQLselect(h, f, c, 0, &reopened), 1);
    EXPECT_EQ(reopened, 1);
    ASSERT_EQ(Qzorxcli_GEODB_OpenCustomSQLselect(h, f, c, 0, &reopened), 1);
    EXPECT_EQ(reopened, 0);
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    EXPECT_EQ(coordinatesOf(h).x, (std::vector<double>{5, 6}));
    // Only the coordinate text changes here; the feature text is the same, so the record count
    // stays at 1.
    ASSERT_EQ(Qzorxcli_GEODB_ReOpenCustomSQLselect(h, f, "SELECT * FROM roads_coord ORDER BY ID, POS"), 1);
    EXPECT_EQ(Qzorxcli_GEODB_GetRecordCount(h), 1);
}

TEST(GeoDatabaseUtilities, TableAndFieldLists)
{
    const std::string path = makeStore("lists.mdb");
    const char* tables = Qzorxcli_UTIL_TableList(path.c_str());
    ASSERT_NE(tables, nullptr);
    // The exact text also shows that no line feed follows the last name.
    EXPECT_EQ(std::string(tables), "roads\nroads_coord\nother_coord");
    const char* fields = Qzorxcli_UTIL_FieldList(path.c_str(), "roads_coord");
    ASSERT_NE(fields, nullptr);
    EXPECT_STREQ(fields, "ID\nPOS\nX\nY");
    // An unknown table gives an empty text, while a database that cannot be opened gives null, so
    // callers must test for both.
    EXPECT_STREQ(Qzorxcli_UTIL_FieldList(path.c_str(), "nosuch"), "");
    EXPECT_EQ(Qzorxcli_UTIL_FieldList((path + ".none").c_str(), "roads"), nullptr);
    EXPECT_EQ(Qzorxcli_UTIL_TableList((path + ".none").c_str()), nullptr);
}
