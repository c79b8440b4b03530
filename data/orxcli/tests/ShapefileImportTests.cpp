/*
 * Imports small shapefiles written on the spot into SQLite stores and checks what the import
 * leaves behind. A test empties its own folder, writes the shapefile there, runs
 * Qzorxcli_GEODB_AddShapefileToDatabase, then reads the feature and coordinate tables back with
 * SQL, a field list, a row count or the library's handles. The two tables are tied together by ID,
 * so the cases with missing or deleted records join on it to prove that a row kept its own shape.
 * No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "AdoRecordset.h"
#include "OrxcliTestSupport.h"
#include "Qzorxcli.h"
#include "RawShapeSet.h"

using orxclitest::FreshDir;
using orxclitest::MakeShapefile;
using orxclitest::Shape;

namespace {

// Keeps the progress messages in arrival order as "number:text". The lParam is read as a pointer
// to a C string and copied during the call, so the test does not depend on how long the sender
// keeps its buffer.
class RecordingWindow : public IAdvanceWindow {
public:
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        messages.push_back(std::to_string(message) + ":" + reinterpret_cast<const char*>(lParam));
    }
    std::vector<std::string> messages;
};

// Three polylines of 7, 2 and 2 points. The first has two parts, which exposes the numbering
// across a part border, and the apostrophe in the second name would break an SQL text pasted
// together without quoting. The last number reaches the file just when MakeShapefile is asked for
// the EXTRA field.
std::vector<Shape> threeRoads()
{
    return {
        {{{{0, 0}, {1, 0}, {2, 0}}, {{10, 10}, {11, 10}, {12, 10}, {13, 10}}}, "two parts", 1},
        {{{{5, 5}, {6, 6}}}, "O'Neil", 2},
        {{{{7, 7}, {8, 8}}}, "third", 3},
    };
}

// Opens a connection of its own for the query, so it sees what the import has left in the file and
// not the state of the import's connection. A query that cannot be opened gives an empty list,
// which then fails the caller's comparison. A failed MoveNext ends the loop, as the cursor would
// otherwise stay on the same row.
std::vector<std::string> column(const std::string& db, const std::string& sql, long field = 0)
{
    CAdoConnection c;
    c.SetACCESS2000(db.c_str());
    EXPECT_TRUE(c.Open(adModeRead));
    CAdoRecordset rs;
    std::vector<std::string> values;
    if (!rs.OpenSQL(c, sql.c_str())) return values;
    while (!rs.IsEOF()) {
        values.push_back(rs.GetFieldValueAsString(field).str());
        if (!rs.MoveNext()) break;
    }
    return values;
}

}  // namespace

TEST(ShapefileImport, NewDatabaseWithPositionGapsBetweenParts)
{
    const auto dir = FreshDir("import-new");
    const std::string shp = MakeShapefile(dir, "roads", threeRoads());
    const std::string db = (dir / "store.mdb").string();
    RecordingWindow window;
    // The store does not exist yet, so the import has to create it. The null names select the
    // defaults seen below: coordinate table roads_coord, position column POS.
    ASSERT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(shp.c_str(), db.c_str(), "roads", nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, &window),
              1);
    EXPECT_EQ(column(db, "SELECT ID FROM roads ORDER BY ID"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(column(db, "SELECT NAME FROM roads ORDER BY ID"),
              (std::vector<std::string>{"two parts", "O'Neil", "third"}));
    // One position is skipped at a part border: the first part takes 0 to 2, 3 stays free, and the
    // second part takes 4 to 7. That gap is how the part border shows in this table.
    EXPECT_EQ(column(db, "SELECT POS FROM roads_coord WHERE ID = 1 ORDER BY POS"),
              (std::vector<std::string>{"0", "1", "2", "4", "5", "6", "7"}));

    const std::string title = "Aggiunta di uno shapefile ad un GeoDatabase...";
    const std::vector<std::string> steps = {"Apertura dello shapefile...", "Creazione del GeoDatabase...",
                                            "Elaborazione della tabella delle Feature...",
                                            "Elaborazione della tabella delle Coordinate...",
                                            "Apertura del GeoDatabase...", "Aggiunta delle feature al GeoDatabase..."};
    std::vector<std::string> expected;
    for (const auto& s : steps) expected.push_back("1960:" + title + "\n" + s + "\n0");
    // The six steps are announced at 0, then the last step reports once per feature with the
    // percentage cut to a whole number: 1 of 3 gives 33, 2 of 3 gives 66, 3 of 3 gives 100.
    for (int p : {33, 66, 100}) expected.push_back("1960:" + title + "\n" + steps.back() + "\n" + std::to_string(p));
    EXPECT_EQ(window.messages, expected);

    // Read back through the handles: parts of 3 and 4 points.
    const int h = Qzorxcli_GEODB_New();
    ASSERT_EQ(Qzorxcli_GEODB_SetSource(h, db.c_str(), "roads", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(Qzorxcli_GEODB_OpenWhereClause(h, "1=1", nullptr, 0, nullptr), 1);
    ASSERT_EQ(Qzorxcli_GEODB_MoveFirst(h), 1);
    double *x = nullptr, *y = nullptr;
    unsigned* parts = nullptr;
    int points = 0, partCount = 0;
    ASSERT_EQ(Qzorxcli_GEODB_GetCoordinates(h, &x, &y, &parts, &points, &partCount), 1);
    ASSERT_EQ(partCount, 2);
    EXPECT_EQ(parts[0], 3u);
    EXPECT_EQ(parts[1], 4u);
    EXPECT_EQ(points, 7);
    // The arrays come back packed, without the position gap: index 3 is the first point of the
    // second part, although its POS is 4.
    EXPECT_EQ(x[3], 10);
    Qzorxcli_GEODB_Delete(h);
}

TEST(ShapefileImport, IdentifiersContinueAndMissingColumnsAreAdded)
{
    const auto dir = FreshDir("import-more");
    // Ten rows with IDs 1 to 10 are there before the import and neither table has an EXTRA column,
    // so the import must number on from 11 and widen the table.
    const std::string db = dbtest::MakeSqliteFile(
        "import-more.mdb", {"CREATE TABLE parcels (ID LONG, NAME TEXT(20))",
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)"
                            " INSERT INTO parcels SELECT i, 'old' FROM n",
                            "CREATE TABLE empty (ID LONG, NAME TEXT(20))"});
    const std::string shp = MakeShapefile(dir, "more", threeRoads(), true);
    ASSERT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(shp.c_str(), db.c_str(), "parcels", "parcel_points", nullptr,
                                                    "SEQ", nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(column(db, "SELECT ID FROM parcels WHERE NAME <> 'old' ORDER BY ID"),
              (std::vector<std::string>{"11", "12", "13"}));
    EXPECT_EQ(column(db, "SELECT EXTRA FROM parcels WHERE ID = 12"), std::vector<std::string>{"2"});
    // Adding the column leaves the ten old rows with NULL in it.
    EXPECT_EQ(column(db, "SELECT count(*) FROM parcels WHERE EXTRA IS NULL"), std::vector<std::string>{"10"});
    // ID 12 is the second road, a single part of two points, so its positions run without a gap.
    // The coordinate table and its position column carry the names given in the call.
    EXPECT_EQ(column(db, "SELECT SEQ FROM parcel_points WHERE ID = 12 ORDER BY SEQ"),
              (std::vector<std::string>{"0", "1"}));

    // A table that exists but has no rows starts its numbering at 1.
    ASSERT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(shp.c_str(), db.c_str(), "empty", nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(column(db, "SELECT ID FROM empty ORDER BY ID"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(ShapefileImport, EmptyShapefileMakesTheTables)
{
    const auto dir = FreshDir("import-empty");
    const std::string shp = MakeShapefile(dir, "none", {});
    const std::string db = (dir / "empty.mdb").string();
    RecordingWindow window;
    ASSERT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(shp.c_str(), db.c_str(), "t", nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, &window),
              1);
    ASSERT_FALSE(window.messages.empty());
    // With no features there is no per-record progress, yet the last message must still carry 100,
    // so that a progress window reaches its end.
    EXPECT_NE(window.messages.back().find("\n100"), std::string::npos);
    EXPECT_STREQ(Qzorxcli_UTIL_FieldList(db.c_str(), "t_coord"), "ID\nPOS\nX\nY");
    EXPECT_STREQ(Qzorxcli_UTIL_FieldList(db.c_str(), "t"), "ID\nNAME");
}

TEST(ShapefileImport, FailuresReturnZero)
{
    const auto dir = FreshDir("import-bad");
    // A record that cannot be written ends the import and takes back what it wrote.
    const std::string db = dbtest::MakeSqliteFile(
        "import-bad.mdb",
        {"CREATE TABLE roads (ID LONG, NAME TEXT(20) UNIQUE)", "INSERT INTO roads VALUES (1, 'third')"});
    const std::string shp = MakeShapefile(dir, "roads", threeRoads());
    EXPECT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(shp.c_str(), db.c_str(), "roads", nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(dbtest::SqliteCount(db, "roads"), 1);
    EXPECT_EQ(dbtest::SqliteCount(db, "roads_coord"), 0) << "the table made before the records stays, empty";

    // Unreadable shapefiles.
    const std::string garbage = (dir / "garbage.shp").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the import opens the file.
    std::ofstream(garbage) << "not a shapefile";
    EXPECT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(garbage.c_str(), db.c_str(), "roads", nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase((dir / "missing.shp").c_str(), db.c_str(), "roads", nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
}

TEST(ShapefileImport, NullRecordKeepsEachRowWithItsOwnShape)
{
    // Record 2 is null: it delivers no shape, and row 3 must stay with shape 3.
    const auto dir = FreshDir("import-null");
    // The null entry still has a row in the attribute table, so from there on a count of delivered
    // shapes runs one behind the row number. Pairing by that count would give shape 3 the name
    // "second".
    const std::string shp =
        rawshp::WritePointSet(dir.string(), "sites", {rawshp::Point{1, 10}, std::nullopt, rawshp::Point{3, 30}},
                              {"first", "second", "third"}, 3);
    const std::string db = (dir / "sites.mdb").string();
    ASSERT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(shp.c_str(), db.c_str(), "sites", nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(column(db, "SELECT NAME FROM sites ORDER BY ID"), (std::vector<std::string>{"first", "third"}));
    // The join goes from coordinates to name and does not fix which IDs the import assigns.
    EXPECT_EQ(column(db, "SELECT s.NAME FROM sites s JOIN sites_coord c ON c.ID = s.ID WHERE c.X = 3 AND c.Y = 30"),
              std::vector<std::string>{"third"});
    EXPECT_EQ(column(db, "SELECT s.NAME FROM sites s JOIN sites_coord c ON c.ID = s.ID WHERE c.X = 1 AND c.Y = 10"),
              std::vector<std::string>{"first"});
    EXPECT_EQ(column(db, "SELECT count(*) FROM sites WHERE NAME = 'second'"), std::vector<std::string>{"0"});
    // One coordinate row for each of the two points; the null record adds none.
    EXPECT_EQ(column(db, "SELECT count(*) FROM sites_coord"), std::vector<std::string>{"2"});
}

TEST(ShapefileImport, DeletedRowsTakeTheirShapesAwayAndTheOthersKeepTheirOwn)
{
    // Rows 1, 4 and 6 (the first and the last among them) marked deleted,
    // record 3 null: the import holds the shapes of records 2 and 5 only,
    // each with its own row.
    const auto dir = FreshDir("import-deleted");
    std::vector<std::optional<rawshp::Point>> points;
    std::vector<std::string> names;
    // Record n is named after n and has X equal to n, so a name and an X that differ reveal a
    // wrong pairing.
    for (int n = 1; n <= 6; ++n) {
        if (n == 3) points.push_back(std::nullopt);
        else points.push_back(rawshp::Point{double(n), 10.0 * n});
        names.push_back("n" + std::to_string(n));
    }
    const std::string shp = rawshp::WritePointSet(dir.string(), "sites", points, names, 6);
    // Record numbers count from 1 here, as in the loop above. Without the marks five features
    // would be imported and the lists below could not match.
    ASSERT_TRUE(rawshp::MarkDeleted((dir / "sites.dbf").string(), {1, 4, 6}));
    const std::string db = (dir / "sites.mdb").string();
    ASSERT_EQ(Qzorxcli_GEODB_AddShapefileToDatabase(shp.c_str(), db.c_str(), "sites", nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(column(db, "SELECT NAME FROM sites ORDER BY ID"), (std::vector<std::string>{"n2", "n5"}));
    EXPECT_EQ(column(db, "SELECT s.NAME FROM sites s JOIN sites_coord c ON c.ID = s.ID ORDER BY c.X"),
              (std::vector<std::string>{"n2", "n5"}));
    // Together with the names in the same order, this proves the pairs n2 with 2 and n5 with 5.
    EXPECT_EQ(column(db, "SELECT c.X FROM sites s JOIN sites_coord c ON c.ID = s.ID ORDER BY c.X"),
              (std::vector<std::string>{"2", "5"}));
}
