// The shapefile reader whose attributes come through the dBase connection:
// opening and the ".ndx" index, table names, filters, queries, values,
// distinct values, drawing thresholds, look-ups, export and damaged sets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "Home.h"
#include "OrxTestSupport.h"
#include "RawShapeSet.h"
#include "RecordingDC.h"
#include "ShapeFile.h"
#include "ShapeReaderFast.h"
#include "ShapeReader.h"
#include "SqlNames.h"
#include "TempFiles.h"

using namespace orxtest;
namespace fs = std::filesystem;

namespace {

// Attributes of one feature. WriteRows pairs rows and features by position, so both lists must
// have the same length.
struct Row {
    int id;
    std::string name;
    std::string code;
};

// Writes the features with the fields ID, NAME and CODE of the rows.
bool WriteRows(const std::string& path, EnumShapeType type, const std::vector<Feature>& features,
               const std::vector<Row>& rows)
{
    // The order of these fields fixes the column numbers used throughout the tests: ID is 0, NAME
    // is 1 and CODE is 2.
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("ID", 3));
    fields.Add(Field("NAME", 200, 20));
    fields.Add(Field("CODE", 200, 10));
    // The callback gets the index of the feature and returns its values in field order. It holds
    // the rows by reference and indexes them directly, so there must be a row for each feature.
    return WriteFeatures(path, type, fields, features, [&rows](size_t i) {
        CArray<COleVariant> values;
        values.Add(COleVariant(int32_t(rows[i].id)));
        values.Add(COleVariant(CString(rows[i].name)));
        values.Add(COleVariant(CString(rows[i].code)));
        return values;
    });
}

// A square of side s with its lower left corner at (x, y).
Feature Square(double x, double y, double s)
{
    // One part of five points, the first repeated at the end to close the ring: Square(100, 10,
    // 10) gives (100,10), (110,10), (110,20), (100,20), (100,10). Z and M stay empty.
    return {{5}, {x, x + s, x + s, x, x}, {y, y, y + s, y + s, y}, {}, {}};
}

Feature PointAt(double x, double y)
{
    return {{1}, {x}, {y}, {}, {}};
}

// Five squares of side 10 along x, 100 apart; rows A X B X C.
std::string FiveSquares(const fs::path& dir, const std::string& title = "parcels")
{
    std::vector<Feature> f;
    std::vector<Row> rows;
    // The repeated values give the filters something to group: X is in records 2 and 4, k1 in 1
    // and 3, k2 in 2 and 5, and k3 in 4. The quote in O'Brien exercises the escaping of SQL
    // literals.
    const char* names[] = {"A", "X", "B", "X", "O'Brien"};
    const char* codes[] = {"k1", "k2", "k1", "k3", "k2"};
    for (int i = 0; i < 5; ++i) {
        // Square i is record i + 1 and starts at (100 i, 10 i). Record 4 thus covers (300,30) to
        // (310,40), and the whole set (0,0) to (410,50); the expected extents in the tests rest on
        // these numbers.
        f.push_back(Square(100.0 * i, 10.0 * i, 10));
        rows.push_back({i + 1, names[i], codes[i]});
    }
    const std::string shp = (dir / (title + ".shp")).string();
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(WriteRows(shp, SHP_POLYGON, f, rows));
    return shp;
}

// The object ids of the client's calls, in order.
std::vector<int> Ids(const RecordingClient& c)
{
    std::vector<int> ids;
    // A recorded call is a text such as "Extent 2 3 100,10,110,20": the first word is the kind of
    // call and the second the object id. Order and repeats are kept, so a feature reported twice
    // shows up as a failure.
    for (const auto& call : c.calls) {
        std::istringstream s(call);
        std::string kind;
        int id = 0;
        s >> kind >> id;
        ids.push_back(id);
    }
    return ids;
}

std::vector<int> Vec(const CArray<int>& a)
{
    // Copied into a standard vector so that the test macros can compare and print it.
    return std::vector<int>(a.begin(), a.end());
}

std::vector<std::string> Strings(const CStringArray& a)
{
    std::vector<std::string> out;
    for (auto& s : a) out.push_back(s.str());
    return out;
}

// Returns the whole log. A test that wants its own entries notes the size first and searches from
// there.
std::string ErrorLog()
{
    return ReadBytes(vortana::LogFilePath("c:\\ADOerror.log"));
}

// The table copies in the private temporary folder (other tests running at
// the same time may leave files of their own there).
std::vector<std::string> PrivateTempFiles()
{
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives an empty list and no
    // exception.
    for (const auto& e : fs::directory_iterator(vortana::PrivateTempFolder(), ec))
        if (e.path().filename().string().rfind("DBF", 0) == 0) out.push_back(e.path().string());
    // A directory is listed in no fixed order; sorting lets two listings be compared with ==.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ShapeReaderNames, BracketedNamesDoubleTheirClosingBracket)
{
    // The outer brackets are added after the doubling: "]]" first becomes four closing brackets
    // and then gets one more on each side. An empty name still gets its pair.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NAME", "[NAME]"}, {"my roads", "[my roads]"}, {"a]b", "[a]]b]"}, {"]]", "[]]]]]"}, {"", "[]"}};
    for (const auto& [name, bracketed] : cases) EXPECT_EQ(BracketName(name).str(), bracketed) << name;
}

TEST(ShapeReaderIndex, BuiltWhenMissingReusedAndRebuiltWhenTheShapesAreNewer)
{
    auto dir = FreshDir("srindex");
    const std::string shp = FiveSquares(dir);
    const fs::path ndx = dir / "parcels.ndx";
    // With the index gone, its presence after Open proves that Open wrote it.
    fs::remove(ndx);
    {
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        ASSERT_TRUE(fs::exists(ndx));
        RecordingClient c;
        // The window spans x from 100 to 320. Square 1 ends at x = 10 and square 5 starts at x =
        // 400, which leaves records 2, 3 and 4.
        r.RangeSearch(&c, 100, 0, 320, 100, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(c), (std::vector<int>{2, 3, 4}));
    }
    // Mark the index as written long ago: no newer than the shapes it stays.
    const auto old = fs::last_write_time(shp) + std::chrono::hours(1);
    // One hour later than the shapes counts as fresh. Finding exactly this time again after Open
    // shows that the index was not rewritten.
    fs::last_write_time(ndx, old);
    {
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        EXPECT_EQ(fs::last_write_time(ndx), old) << "a fresh index is reused";
    }
    const auto stale = fs::last_write_time(shp) - std::chrono::hours(1);
    // One hour earlier than the shapes counts as out of date. The new index must also be complete,
    // so the search that follows covers all five squares.
    fs::last_write_time(ndx, stale);
    {
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        EXPECT_GT(fs::last_write_time(ndx), stale) << "an index older than the shapes is built again";
        RecordingClient c;
        r.RangeSearch(&c, -1, -1, 1000, 1000, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(c), (std::vector<int>{1, 2, 3, 4, 5}));
    }
}

TEST(ShapeReaderIndex, PointSetsUseTheGridAndEmptySetsNoIndex)
{
    auto dir = FreshDir("srpoints");
    const std::string shp = (dir / "wells.shp").string();
    std::vector<Feature> f = {PointAt(1, 1), PointAt(5, 5), PointAt(9, 9), PointAt(5, 1)};
    std::vector<Row> rows = {{1, "a", ""}, {2, "b", ""}, {3, "c", ""}, {4, "d", ""}};
    ASSERT_TRUE(WriteRows(shp, SHP_POINT, f, rows));
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    RecordingClient c;
    // The window runs from (4,0) to (10,6): (5,5) and (5,1) are inside, (1,1) lies to the left and
    // (9,9) above.
    r.RangeSearch(&c, 4, 0, 10, 6, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 4}));
    double d = 0;
    // Point 3 is at (9,9), half a unit away in both x and y, so the distance is sqrt(0.25 + 0.25),
    // about 0.71, and within the limit of 1.
    EXPECT_EQ(r.FindNearest(8.5, 8.5, 1.0, &d), 3);
    EXPECT_NEAR(d, std::sqrt(0.5), 1e-9);
    EXPECT_EQ(r.FindNearest(50, 50, 1.0, &d), -1);
    // When nothing is near enough the distance is set to 1e300, so the value of the earlier search
    // does not linger in the variable.
    EXPECT_EQ(d, 1e300);

    const std::string empty = (dir / "none.shp").string();
    // A set without records opens normally but gets no index file, so the searches have to cope
    // without one and report nothing.
    ASSERT_TRUE(WriteRows(empty, SHP_POLYLINE, {}, {}));
    CShapeReader e;
    EXPECT_EQ(e.Open(empty.c_str()), 1);
    EXPECT_EQ(e.GetNumFeatures(), 0);
    EXPECT_FALSE(fs::exists(dir / "none.ndx"));
    RecordingClient none;
    e.RangeSearch(&none, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(e.SelectByRect(&none, -1e9, -1e9, 1e9, 1e9, ORX_SELECT_TOUCH, nullptr), 0);
    EXPECT_TRUE(none.calls.empty());
}

TEST(ShapeReaderIndex, AFreshIndexThatDoesNotOpenIsBuiltAgain)
{
    auto dir = FreshDir("srbadndx");
    const std::string shp = FiveSquares(dir);
    const fs::path ndx = dir / "parcels.ndx";
    // Three ways for an index to be useless: no bytes, a short text, and 9000 bytes of one value,
    // enough to get past a mere check for a minimum length of a few bytes.
    for (const std::string& bytes : {std::string(), std::string("not an index at all"), std::string(9000, '\x0f')}) {
        WriteBytes(ndx, bytes);
        // The damaged file is dated after the shapes, so its age alone would let it be reused. The
        // rebuild must come from the failure to open it.
        fs::last_write_time(ndx, fs::last_write_time(shp) + std::chrono::hours(1));
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1) << bytes.size();
        RecordingClient c;
        r.RangeSearch(&c, 100, 0, 320, 100, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(c), (std::vector<int>{2, 3, 4})) << bytes.size();
    }
}

TEST(ShapeReaderTables, LongBlankAndTildeNamesAreReadUnderTheirOwnName)
{
    for (const std::string title : {"roads", "road_network", "my roads", "ROADS~1", "a]b"}) {
        auto dir = FreshDir("srnames");
        const std::string shp = FiveSquares(dir, title);
        // Taken before Open, so that files already in the folder do not count as copies made by
        // this reader.
        const auto before = PrivateTempFiles();
        CShapeReader r;
        const int opened = r.Open(shp.c_str());
        if (title == "a]b") {
            // The bracket is escaped; the SQL engine under the dBase folder
            // does not take such a name, so the table fails cleanly.
            EXPECT_EQ(opened, 0) << title;
            // Open returned 0, yet the shapes stay open without a table. A 0 from Open therefore
            // does not mean that the reader is closed; IsOpen tells the two cases apart.
            EXPECT_EQ(r.IsOpen(), 1);
            CArray<COleVariant> none;
            EXPECT_EQ(r.ReadAttributes(1, none), 0);
            continue;
        }
        ASSERT_EQ(opened, 1) << title;
        CArray<COleVariant> values;
        ASSERT_EQ(r.ReadAttributes(4, values), 1) << title;
        EXPECT_EQ(VariantToString(values[1]).str(), "X");
        CStringArray v;
        CUIntArray n;
        EXPECT_EQ(r.GetFieldDistinctValues("NAME", v, n), 1) << title;
        // Five rows hold four different names, since X occurs twice.
        EXPECT_EQ(v.GetSize(), 4);
        EXPECT_EQ(PrivateTempFiles(), before) << "no copy of the table is made for " << title;
        r.Close();
        EXPECT_EQ(PrivateTempFiles(), before);
    }
}

TEST(ShapeReaderIndex, AnIndexThatCannotBeWrittenIsStillUsed)
{
    auto dir = FreshDir("srronly");
    const std::string shp = FiveSquares(dir);
    {
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
    }
    const fs::path ndx = dir / "parcels.ndx";
    // Write permission is taken away from an index that has just been built. An account such as
    // root can write it all the same, so the test cannot count on a copy being made.
    fs::permissions(ndx, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    RecordingClient c;
    r.RangeSearch(&c, 100, 0, 320, 100, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 3, 4}));
    // The path is read before Close, because the last check needs it after the reader has removed
    // the copy.
    const std::string copy = r.GetNdxCopyPath().str();
    // An empty path means that the index was used where it is. Otherwise the copy belongs to the
    // reader: it lies in the private temporary folder and must be gone after Close.
    if (!copy.empty()) {
        EXPECT_EQ(fs::path(copy).parent_path(), vortana::PrivateTempFolder());
        r.Close();
        EXPECT_FALSE(fs::exists(copy));
    }
}

TEST(ShapeReaderFilter, ConditionsPassTheirRowsOnly)
{
    auto dir = FreshDir("srfilter");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);

    ASSERT_EQ(r.SetFilter("NAME = 'X'"), 1);
    EXPECT_EQ(r.GetNumFeatures(), 2);
    for (int id = 1; id <= 5; ++id) EXPECT_EQ(r.FeatureIsInsideFilter(id), id == 2 || id == 4) << id;
    // The filter's extent is the union of the passing squares: record 2 covers (100,10) to
    // (110,20) and record 4 covers (300,30) to (310,40).
    EXPECT_DOUBLE_EQ(r.m_dFilterXmin, 100);
    EXPECT_DOUBLE_EQ(r.m_dFilterYmin, 10);
    EXPECT_DOUBLE_EQ(r.m_dFilterXmax, 310);
    EXPECT_DOUBLE_EQ(r.m_dFilterYmax, 40);
    CArray<int> ids;
    ASSERT_EQ(r.ReadArrayObjectID(ids), 1);
    // Slot 0 is unused and the passing ids are packed from slot 1. The array keeps one slot for
    // each of the five rows, so the slots after 2 and 4 are 0 and mark the end of the list.
    EXPECT_EQ(Vec(ids), (std::vector<int>{0, 2, 4, 0, 0, 0}));
    RecordingClient c;
    r.RangeSearch(&c, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 4}));
    RecordingClient outside;
    // Record 3 exists but does not pass the filter, so even a look-up by number must refuse it and
    // leave the client uncalled.
    EXPECT_EQ(r.IdentifyByObjectID(&outside, 3, ORX_SEARCH_EXTENT, nullptr), 0);
    EXPECT_TRUE(outside.calls.empty());

    ASSERT_EQ(r.SetFilter(""), 1);
    EXPECT_EQ(r.GetNumFeatures(), 5);
    // Without criteria the filter's extent goes back to that of the whole set.
    EXPECT_DOUBLE_EQ(r.m_dFilterXmax, r.m_dXmax);
    ASSERT_EQ(r.ReadArrayObjectID(ids), 1);
    EXPECT_EQ(Vec(ids), (std::vector<int>{0, 1, 2, 3, 4, 5}));

    struct Case {
        const char* criteria;
        std::vector<int> passing;
    };
    // Within a literal two quotes stand for one, so 'O''Brien' finds O'Brien. In the second case
    // ID > 2 leaves 3, 4 and 5, and the condition on NAME then removes 4.
    const std::vector<Case> cases = {
        {"CODE = 'k1'", {1, 3}},
        {"ID > 2 AND NAME <> 'X'", {3, 5}},
        {"NAME LIKE 'O%'", {5}},
        {"NAME = 'O''Brien'", {5}},
        {"NAME = 'X' OR CODE = 'k1'", {1, 2, 3, 4}},
        {"NAME = 'Z'", {}},
        // A quote cannot end the literal early and add a condition.
        {"NAME = 'Z'' OR ''1''=''1'", {}},
    };
    for (const Case& k : cases) {
        // Each filter replaces the one before without being cleared. If they added up, CODE = 'k1'
        // followed by the second case would leave record 3 alone and not 3 and 5.
        ASSERT_EQ(r.SetFilter(k.criteria), 1) << k.criteria;
        std::vector<int> got;
        for (int id = 1; id <= 5; ++id)
            if (r.FeatureIsInsideFilter(id)) got.push_back(id);
        EXPECT_EQ(got, k.passing) << k.criteria;
        EXPECT_EQ(r.GetNumFeatures(), static_cast<long>(k.passing.size())) << k.criteria;
    }
    // Nothing passes: no feature and the full extent.
    ASSERT_EQ(r.SetFilter("NAME = 'Z'"), 1);
    EXPECT_DOUBLE_EQ(r.m_dFilterXmin, r.m_dXmin);
    EXPECT_DOUBLE_EQ(r.m_dFilterYmax, r.m_dYmax);
    ASSERT_EQ(r.ReadArrayObjectID(ids), 1);
    // With no passing row the list shrinks to its unused slot 0. Code that walks the list must go
    // by its size and not expect a slot for each row.
    EXPECT_EQ(Vec(ids), (std::vector<int>{0}));
    RecordingClient empty;
    r.RangeSearch(&empty, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_TRUE(empty.calls.empty());
    // Opening again starts without the old filter.
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    EXPECT_EQ(r.GetNumFeatures(), 5);
    EXPECT_EQ(r.FeatureIsInsideFilter(3), 1);
}

TEST(ShapeReaderFilter, CriteriaThatCannotBeReadAreReportedAndPassNothing)
{
    auto dir = FreshDir("srbad");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    // The four texts fail in different ways: a doubled operator, an unknown field, a second
    // statement after the condition, and an open parenthesis.
    for (const char* bad : {"NAME = = 'X'", "NOSUCHFIELD = 1", "NAME = 'X'; DROP TABLE parcels", "(NAME = 'X'"}) {
        const size_t before = ErrorLog().size();
        // SetFilter returns 1 even for criteria it cannot read. The caller learns of the failure
        // from the feature count of 0 and from the error log, not from the return value.
        EXPECT_EQ(r.SetFilter(bad), 1) << bad;
        EXPECT_EQ(r.GetNumFeatures(), 0) << bad;
        for (int id = 1; id <= 5; ++id) EXPECT_EQ(r.FeatureIsInsideFilter(id), 0) << bad;
        const std::string log = ErrorLog();
        ASSERT_GT(log.size(), before) << bad;
        // The search starts at the old end of the log, so an entry left by an earlier case cannot
        // satisfy the check.
        EXPECT_NE(log.find("CShapeReader::SetFilter", before), std::string::npos) << bad;
        // The start value -1 shows that the 0 checked below was really written by the call.
        long n = -1;
        EXPECT_EQ(r.CalculateNumFeatures(bad, &n), 1);
        EXPECT_EQ(n, 0) << bad;
    }
    // The table is untouched.
    ASSERT_EQ(r.SetFilter(nullptr), 1);
    EXPECT_EQ(r.GetNumFeatures(), 5);
    long n = 0;
    EXPECT_EQ(r.CalculateNumFeatures("ID >= 1", &n), 1);
    EXPECT_EQ(n, 5);
}

TEST(ShapeReaderQueries, ExtentsCountsAndSelectionByQuery)
{
    auto dir = FreshDir("srquery");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    double b[4];
    // The values come in the order xmin, ymin, xmax, ymax. Records 2 and 5 have the code k2, so
    // the union runs from (100,10) to (410,50).
    ASSERT_EQ(r.CalculateExtents("CODE = 'k2'", &b[0], &b[1], &b[2], &b[3]), 1);
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{100, 10, 410, 50}));
    ASSERT_EQ(r.CalculateExtents("", &b[0], &b[1], &b[2], &b[3]), 1);
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{0, 0, 410, 50}));
    // Without a matching row the call still succeeds, but the extent is inverted: the minimum is
    // the largest double and the maximum its negative. A caller must check that the minimum does
    // not exceed the maximum before using it.
    ASSERT_EQ(r.CalculateExtents("ID > 9", &b[0], &b[1], &b[2], &b[3]), 1);
    EXPECT_EQ(b[0], 1.7976931348623157e308);
    EXPECT_EQ(b[2], -1.7976931348623157e308);
    long n = 0;
    ASSERT_EQ(r.CalculateNumFeatures("CODE = 'k2'", &n), 1);
    EXPECT_EQ(n, 2);
    RecordingClient c;
    ASSERT_EQ(r.SelectByQuery(&c, "ID <= 2", nullptr), 1);
    // The calls are compared as whole texts, which pins the order of the records and the extent
    // passed with each, not just the ids.
    EXPECT_EQ(c.calls, (std::vector<std::string>{"Extent 1 3 0,0,10,10", "Extent 2 3 100,10,110,20"}));
}

TEST(ShapeReaderQueries, FindSearchesTextsAsOneLiteral)
{
    auto dir = FreshDir("srfind");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    CStringArray fields;
    fields.Add("NAME");
    fields.Add("CODE");
    CStringArray values;
    CArray<int> ids;
    struct Case {
        const char* text;
        int contains;
        int allRows;
        const char* criteria;
        std::vector<std::string> values;
        std::vector<int> ids;
    };
    // With contains set the text may stand anywhere in a value, otherwise it must be the whole
    // value. A result joins the values of the searched fields with '#'. The text with the quote
    // and OR must be looked up as it stands and so finds nothing.
    const std::vector<Case> cases = {
        {"k", 1, 1, "", {"A#k1", "X#k2", "B#k1", "X#k3", "O'Brien#k2"}, {1, 2, 3, 4, 5}},
        {"X", 0, 1, "", {"X#k2", "X#k3"}, {2, 4}},
        {"k2", 0, 1, "ID > 2", {"O'Brien#k2"}, {5}},
        {"O'Brien", 0, 1, "", {"O'Brien#k2"}, {5}},
        {"x' OR NAME like '%", 1, 1, "", {}, {}},
        {"k1", 0, 0, "", {"A#k1", "B#k1"}, {1, 3}},
    };
    for (const Case& k : cases) {
        // The two output arrays are reused from case to case. The case that expects no result
        // follows one that found a row, so leftovers of an earlier search would show.
        ASSERT_EQ(r.Find(fields, k.text, k.contains, 0, k.allRows, k.criteria, values, ids), 1) << k.text;
        EXPECT_EQ(Strings(values), k.values) << k.text;
        EXPECT_EQ(Vec(ids), k.ids) << k.text;
    }
    // One field: equal values collapse onto their first row.
    CStringArray one;
    one.Add("NAME");
    ASSERT_EQ(r.Find(one, "X", 0, 0, 0, "", values, ids), 1);
    EXPECT_EQ(Strings(values), (std::vector<std::string>{"X"}));
    EXPECT_EQ(Vec(ids), (std::vector<int>{2}));
    // The active filter narrows the search.
    ASSERT_EQ(r.SetFilter("CODE = 'k3'"), 1);
    ASSERT_EQ(r.Find(one, "X", 0, 0, 1, "", values, ids), 1);
    EXPECT_EQ(Vec(ids), (std::vector<int>{4}));
}

TEST(ShapeReaderValues, DistinctValuesCountsMapsAndTheColumnCache)
{
    auto dir = FreshDir("srvalues");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    CStringArray v;
    CUIntArray n;
    // Values come sorted and the counts run parallel to them: X is last and has the count 2.
    ASSERT_EQ(r.GetFieldDistinctValues("NAME", v, n), 1);
    EXPECT_EQ(Strings(v), (std::vector<std::string>{"A", "B", "O'Brien", "X"}));
    EXPECT_EQ(std::vector<unsigned>(n.begin(), n.end()), (std::vector<unsigned>{1, 1, 1, 2}));
    // The overload with a number takes a column index from 0, so 2 is CODE.
    ASSERT_EQ(r.GetFieldDistinctValues(2, v, n), 1);
    EXPECT_EQ(Strings(v), (std::vector<std::string>{"k1", "k2", "k3"}));
    EXPECT_EQ(r.GetFieldDistinctValues("NOPE", v, n), 0);
    // A field name that tries to close its bracket and go on as SQL must fail like any unknown
    // name.
    EXPECT_EQ(r.GetFieldDistinctValues("NAME] FROM x --", v, n), 0);

    CMap<int, CString> names;
    ASSERT_EQ(r.GetFieldStringMap("NAME", names), 1);
    EXPECT_EQ(names.GetCount(), 5);
    EXPECT_EQ(names[5].str(), "O'Brien");
    CMap<int, int> numbers;
    ASSERT_EQ(r.SetFilter("NAME = 'X'"), 1);
    // The map is keyed by record number and follows the active filter: records 2 and 4 pass. ID
    // equals the record number in this set, hence numbers[4] is 4.
    ASSERT_EQ(r.GetFieldIntMap("ID", numbers), 1);
    EXPECT_EQ(numbers.GetCount(), 2);
    EXPECT_EQ(numbers[4], 4);
    ASSERT_EQ(r.SetFilter(""), 1);

    CStringArray statics;
    // The static functions take a path and need no open reader. The same array goes to both calls,
    // so the second must replace what the first put there.
    ASSERT_EQ(CShapeReader::GetAttributeDistinctValues(shp.c_str(), "CODE", statics), 1);
    EXPECT_EQ(Strings(statics), (std::vector<std::string>{"k1", "k2", "k3"}));
    ASSERT_EQ(CShapeReader::GetAttributeNames(shp.c_str(), statics), 1);
    EXPECT_EQ(Strings(statics), (std::vector<std::string>{"ID", "NAME", "CODE"}));

    EXPECT_EQ(VariantToString(r.GetFieldValue(2, 1)).str(), "X");
    // The cache belongs to one column, whose index is kept here, and gains an entry with each
    // record asked for. Reading column 1 of record 2 therefore leaves one entry.
    EXPECT_EQ(r.m_nCachedField, 1);
    EXPECT_EQ(r.m_FieldValueCache.GetCount(), 1);
    // Field names are found whatever their case: "name" is the same column, so the cache is kept
    // and grows to two entries.
    EXPECT_EQ(VariantToString(r.GetFieldValue(5, "name")).str(), "O'Brien");
    // Invalid requests give an empty value and leave the cache alone.
    struct Bad {
        int id;
        int field;
    };
    // Valid columns are 0 to 2 and valid records 1 to 5. The pairs go wrong on both sides of each
    // range, with 6 as the first record past the end.
    for (const Bad& b : std::vector<Bad>{{2, 9}, {2, -1}, {0, 1}, {6, 1}, {99, 1}}) {
        const COleVariant& value = r.GetFieldValue(b.id, b.field);
        EXPECT_EQ(value.vt, VT_EMPTY) << b.id << "/" << b.field;
        EXPECT_EQ(r.m_nCachedField, 1);
    }
    EXPECT_EQ(r.GetFieldValue(3, "NOSUCH").vt, VT_EMPTY);
    EXPECT_EQ(r.GetFieldValue(9, "NAME").vt, VT_EMPTY);
    // Still the entries of records 2 and 5: none of the refused requests was stored.
    EXPECT_EQ(r.m_FieldValueCache.GetCount(), 2);
    EXPECT_EQ(VariantToString(r.GetFieldValue(3, "NAME")).str(), "B");

    CMap<CString, COleVariant> keyed;
    ASSERT_EQ(r.ReadAttributes(3, keyed), 1);
    EXPECT_EQ(VariantToString(keyed["CODE"]).str(), "k1");
    EXPECT_EQ(r.ReadAttributes(6, keyed), 0);
}

TEST(ShapeReaderValues, LongNamesFromTheAttFileWhenThereIsOneForEachField)
{
    auto dir = FreshDir("sratt");
    const std::string shp = FiveSquares(dir);
    CMap<CString, COleVariant> keyed;
    {
        // The file has one line for each of the three fields. The part of a line before its first
        // blank becomes the key, so "Full_name of the parcel" is found as "Full_name".
        WriteBytes(dir / "parcels.att", "Identifier\nFull_name of the parcel\nCadastral_code\n");
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        ASSERT_EQ(r.ReadAttributes(2, keyed), 1);
        EXPECT_EQ(VariantToString(keyed["Full_name"]).str(), "X");
        EXPECT_EQ(VariantToString(keyed["Cadastral_code"]).str(), "k2");
        r.MoveFirst();
        ASSERT_EQ(r.ReadCurrentAttributes(keyed), 1);
        // Reading the current row keys the values by the table's own field names; the long names
        // apply to ReadAttributes by record number.
        EXPECT_EQ(VariantToString(keyed["NAME"]).str(), "A");
    }
    // Two lines for three fields: the file is then ignored as a whole. NAME keeps its own name
    // even though the second line offers another one for it.
    WriteBytes(dir / "parcels.att", "Identifier\nFull_name\n");
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    ASSERT_EQ(r.ReadAttributes(2, keyed), 1);
    EXPECT_EQ(VariantToString(keyed["NAME"]).str(), "X");
}

TEST(ShapeReaderDisplay, MinimumHitAreaAndMinimumPixelSize)
{
    auto dir = FreshDir("srdisplay");
    const std::string shp = (dir / "sizes.shp").string();
    // Squares of area 400, 900 and 2500 inside a 3000-unit window.
    std::vector<Feature> f = {Square(0, 0, 20), Square(500, 500, 30), Square(1000, 1000, 50), Square(2900, 2900, 100)};
    std::vector<Row> rows = {{1, "a", ""}, {2, "b", ""}, {3, "c", ""}, {4, "d", ""}};
    ASSERT_TRUE(WriteRows(shp, SHP_POLYGON, f, rows));
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    RecordingClient c;
    CRecordingDC dc;
    // With 3000 units on 300 pixels a pixel is 10 units, and a square of 3 pixels a side has an
    // area of 900. Square 1 with 400 is left out, while square 2 with exactly 900 is still drawn.
    r.Display(&dc, &c, 300, 300, 0, 0, 3000, 3000, nullptr, 3);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"Fixed 2 3", "Fixed 3 3", "Fixed 4 3"}));
    RecordingClient styled;
    // A field name makes the client get "Attribute" calls in place of the "Fixed" ones, and with 0
    // as the last argument even the smallest square is drawn.
    r.Display(&dc, &styled, 300, 300, 0, 0, 3000, 3000, "NAME", 0);
    EXPECT_EQ(styled.calls,
              (std::vector<std::string>{"Attribute 1 3", "Attribute 2 3", "Attribute 3 3", "Attribute 4 3"}));
    RecordingClient world;
    r.RangeSearch(&world, 0, 0, 3000, 3000, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(Ids(world), (std::vector<int>{1, 2, 3, 4})) << "the world search leaves nothing out";

    // The window's area against the whole extent (3000 x 3000) sets the minimum pixel size.
    struct Case {
        double side;
        int minPixels;
    };
    // The last square ends at 2900 + 100, so the whole extent is 3000 units wide.
    const double full = r.m_dXmax - r.m_dXmin;
    // The sides are square roots so that the window covers 1.0, 0.6, 0.4 and 0.1 of the whole
    // area. The minimum size falls with this share from 4 pixels to 1.
    for (const Case& k : std::vector<Case>{{1.0, 4}, {std::sqrt(0.6), 3}, {std::sqrt(0.4), 2}, {std::sqrt(0.1), 1}}) {
        RecordingClient any;
        r.Display(&dc, &any, 300, 300, 0, 0, full * k.side, full * k.side, nullptr, 0);
        EXPECT_EQ(r.m_nMinPixelSize, k.minPixels) << k.side;
    }

    // Points are never left out.
    const std::string pts = (dir / "pts.shp").string();
    ASSERT_TRUE(WriteRows(pts, SHP_POINT, {PointAt(10, 10), PointAt(20, 20)}, {{1, "", ""}, {2, "", ""}}));
    CShapeReader p;
    ASSERT_EQ(p.Open(pts.c_str()), 1);
    RecordingClient pc;
    // Points have no area, so a size limit applied to them would drop both; the same last argument
    // 3 must have no effect here.
    p.Display(&dc, &pc, 300, 300, 0, 0, 3000, 3000, nullptr, 3);
    EXPECT_EQ(pc.calls.size(), 2u);
}

TEST(ShapeReaderLookups, ByNumberAndSelections)
{
    auto dir = FreshDir("srlookup");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    RecordingClient c;
    ASSERT_EQ(r.IdentifyByObjectID(&c, 3, ORX_SEARCH_EXTENT, nullptr), 1);
    EXPECT_EQ(c.calls.back(), "Extent 3 3 200,20,210,30");
    // Record numbers run from 1 to 5, so 6 and 0 are the nearest invalid ones on either side.
    EXPECT_EQ(r.IdentifyByObjectID(&c, 6, ORX_SEARCH_EXTENT, nullptr), 0);
    EXPECT_EQ(r.IdentifyByObjectID(&c, 0, ORX_SEARCH_EXTENT, nullptr), 0);
    double b[4];
    ASSERT_EQ(r.GetFeatureExtent(4, &b[0], &b[1], &b[2], &b[3]), 1);
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{300, 30, 310, 40}));
    // For a polygon the dimension is its area, here 10 x 10.
    EXPECT_DOUBLE_EQ(r.GetFeatureDimension(1), 100.0);

    RecordingClient s;
    // The point (105,15) is the middle of square 2, which covers (100,10) to (110,20).
    EXPECT_EQ(r.SelectByPoint(&s, 105, 15, 0.5, nullptr), 1);
    EXPECT_EQ(Ids(s), (std::vector<int>{2}));
    RecordingClient rect;
    // Three squares are hit and the result is still 1: it says whether something was selected, not
    // how much.
    EXPECT_EQ(r.SelectByRect(&rect, 0, 0, 250, 100, ORX_SELECT_TOUCH, nullptr), 1);
    EXPECT_EQ(Ids(rect), (std::vector<int>{1, 2, 3}));
    RecordingClient id;
    // The rectangle is all zeros, and the point (305,35) in the middle of square 4 decides the
    // hit.
    EXPECT_EQ(r.Identify(&id, 0, 0, 0, 0, 305, 35, 1.0, nullptr), 1);
    EXPECT_EQ(Ids(id), (std::vector<int>{4}));
    // A line across the last square selects it; one above it nothing.
    double lx[2] = {395, 415}, ly[2] = {45, 45};
    int sizes[1] = {2};
    RecordingClient near;
    EXPECT_EQ(r.SelectByArc(&near, lx, ly, sizes, 1, 3.0, nullptr), 1);
    EXPECT_EQ(Ids(near), (std::vector<int>{5}));
    // At y = 80 the line is 30 units above the top edge of the last square, far more than the
    // distance of 1.0 passed below.
    ly[0] = ly[1] = 80;
    RecordingClient far;
    EXPECT_EQ(r.SelectByArc(&far, lx, ly, sizes, 1, 1.0, nullptr), 0);
}

TEST(ShapeReaderNullRecords, NumbersCountEveryRecord)
{
    auto dir = FreshDir("srnull");
    const std::string shp = FiveSquares(dir);
    // Record 2 becomes a null record of the same length.
    std::string bytes = ReadBytes(shp);
    const std::string shx = ReadBytes(dir / "parcels.shx");
    // After the 100-byte header the ".shx" has 8 bytes for each record, so the entry of record 2
    // is at 108. It starts with the big-endian offset of the record in 16-bit words, hence the
    // factor 2 to get bytes.
    const size_t second = static_cast<size_t>(BigAt(shx, 100 + 8)) * 2;
    const int32_t zero = 0;
    // The shape type follows the 8-byte record header. Setting it to 0 makes a null record, while
    // the length stays as it was, so the records after it keep their offsets.
    std::memcpy(&bytes[second + 8], &zero, 4);
    WriteBytes(shp, bytes);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    RecordingClient all;
    r.RangeSearch(&all, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(Ids(all), (std::vector<int>{1, 3, 4, 5}));
    RecordingClient c;
    EXPECT_EQ(r.IdentifyByObjectID(&c, 2, ORX_SEARCH_EXTENT, nullptr), 0);
    // Row 3 must still belong to record 3. If the null record were left out of the numbering, this
    // would give the X of row 4.
    EXPECT_EQ(VariantToString(r.GetFieldValue(3, "NAME")).str(), "B");
    ASSERT_EQ(r.SetFilter("NAME = 'B'"), 1);
    RecordingClient filtered;
    r.RangeSearch(&filtered, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(filtered.calls, (std::vector<std::string>{"Extent 3 3 200,20,210,30"}));
    ASSERT_EQ(r.SetFilter(""), 1);
    // Sequential reading gives each record's number.
    r.MoveFirst();
    std::vector<int> numbers;
    while (r.ReadFeature()) numbers.push_back(r.GetCurrentRecordNumber());
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4, 5}));
    // The export keeps each record with its own row.
    RecordingClient accept;
    const std::string out = (dir / "out.shp").string();
    ASSERT_EQ(r.Export2Shapefile(&accept, nullptr, out.c_str(), nullptr), 1);
    CShapeReader back;
    ASSERT_EQ(back.Open(out.c_str()), 1);
    // The null record is not exported, so the new set has four records and the old record 3
    // becomes record 2. It must bring its own row B along and not the X of the row that was
    // skipped.
    EXPECT_EQ(back.GetNumFeatures(), 4);
    EXPECT_EQ(VariantToString(back.GetFieldValue(2, "NAME")).str(), "B");
}

TEST(ShapeReaderExport, AcceptedFeaturesGoToANewSet)
{
    auto dir = FreshDir("srexport");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    ASSERT_EQ(r.SetFilter("NAME = 'X'"), 1);  // the export ignores the filter
    struct Case {
        int stopAfter;
        int expected;
    };
    // With -1 the client accepts all features, with 2 it accepts the first two.
    for (const Case& k : std::vector<Case>{{-1, 5}, {2, 2}}) {
        RecordingClient c;
        c.stopAfter = k.stopAfter;
        const std::string out = (dir / ("copy" + std::to_string(k.expected) + ".shp")).string();
        CStringArray names;
        ASSERT_EQ(r.Export2Shapefile(&c, nullptr, out.c_str(), &names), 1);
        // The client is asked about all five features even when it refuses the last three: a
        // refusal leaves out one feature and does not end the export.
        EXPECT_EQ(c.calls.size(), 5u);
        EXPECT_EQ(Strings(names), (std::vector<std::string>{"ID", "NAME", "CODE"}));
        CShapeReader back;
        ASSERT_EQ(back.Open(out.c_str()), 1);
        EXPECT_EQ(back.GetNumFeatures(), k.expected);
        EXPECT_EQ(back.GetShapeType(), SHP_POLYGON);
        EXPECT_EQ(VariantToString(back.GetFieldValue(2, "NAME")).str(), "X");
        double b[4];
        ASSERT_EQ(back.GetFeatureExtent(2, &b[0], &b[1], &b[2], &b[3]), 1);
        EXPECT_EQ(b[0], 100);
    }
    // A table longer than the shapes: the export stops with the last shape.
    const std::string shorter = (dir / "short.shp").string();
    ASSERT_TRUE(WriteRows(shorter, SHP_POLYGON, {Square(0, 0, 1), Square(5, 5, 1)}, {{1, "p", ""}, {2, "q", ""}}));
    // The table with five rows replaces the one with two, so rows 3 to 5 have no shape.
    fs::copy_file(dir / "parcels.dbf", dir / "short.dbf", fs::copy_options::overwrite_existing);
    CShapeReader s;
    ASSERT_EQ(s.Open(shorter.c_str()), 1);
    RecordingClient c;
    const std::string out = (dir / "short_copy.shp").string();
    ASSERT_EQ(s.Export2Shapefile(&c, nullptr, out.c_str(), nullptr), 1);
    EXPECT_EQ(Ids(c), (std::vector<int>{1, 2}));
    CShapeReader back;
    ASSERT_EQ(back.Open(out.c_str()), 1);
    EXPECT_EQ(back.GetNumFeatures(), 2);
    // A path that cannot be written.
    EXPECT_EQ(r.Export2Shapefile(&c, nullptr, (dir / "no" / "such" / "x.shp").c_str(), nullptr), 0);
}

TEST(ShapeReaderDamaged, CorruptSetsFailOrStopCleanly)
{
    auto dir = FreshDir("srdamage");
    const std::string shp = FiveSquares(dir);
    const std::string good = ReadBytes(shp);
    const std::string shx = ReadBytes(dir / "parcels.shx");
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // The shape type, counts and part starts are little-endian, so the bytes are copied as they
    // are on a little-endian machine. The file code and the record header are big-endian and get
    // swapped first.
    auto setLittle = [](std::string& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
    auto setBig = [](std::string& b, size_t at, int32_t v) {
        ShapeSwap4(&v);
        std::memcpy(&b[at], &v, 4);
    };
    // Byte position of record 3, from its ".shx" entry: 16 bytes past the header, and the offset
    // counts 16-bit words.
    const size_t third = static_cast<size_t>(BigAt(shx, 100 + 16)) * 2;
    // Positions within a polygon record: 8 bytes of header, 4 of type and 32 of bounding box put
    // the part count at 44, the point count at 48 and the first part start at 52. The content
    // length is at 4, in the header.
    const std::vector<Case> cases = {
        {"truncated in the third record", [&](std::string& b) { b.resize(third + 30); }},
        {"content length past the end", [&](std::string& b) { setBig(b, third + 4, 0x7fffffff); }},
        {"part count beyond the record", [&](std::string& b) { setLittle(b, third + 44, 100000); }},
        {"point count beyond the record", [&](std::string& b) { setLittle(b, third + 48, 1 << 28); }},
        {"negative part count", [&](std::string& b) { setLittle(b, third + 44, -3); }},
        {"part start past the points", [&](std::string& b) { setLittle(b, third + 52, 99); }},
        {"header only", [&](std::string& b) { b.resize(100); }},
        {"not a shapefile", [&](std::string& b) { setBig(b, 0, 1234); }},
    };
    for (const Case& k : cases) {
        // Each case damages a new copy of the intact bytes, so the damages do not add up.
        std::string bytes = good;
        k.damage(bytes);
        WriteBytes(shp, bytes);
        // An index kept from the previous case could be reused; without it Open has to build one
        // from the damaged shapes.
        fs::remove(dir / "parcels.ndx");
        CShapeReader r;
        if (r.Open(shp.c_str()) == 0 && !r.IsOpen()) continue;  // refused as a whole
        r.MoveFirst();
        // The loop below stops at 10, so a reader that fails to notice the end gives a failed
        // check and not a hanging test.
        int read = 0;
        while (r.ReadFeature() && read < 10) ++read;
        // Records 1 and 2 lie before the damage and may be read. Reading must stop at the third,
        // even though intact records follow it in some of the cases.
        EXPECT_LE(read, 2) << k.what;
        RecordingClient c;
        r.RangeSearch(&c, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_GEOMETRY, nullptr);
        EXPECT_LE(c.calls.size(), 2u) << k.what;
        double b[4];
        // The results of these two calls are not checked, since they may differ with the damage.
        // The calls just have to return without crashing on record 3.
        r.GetFeatureExtent(3, &b[0], &b[1], &b[2], &b[3]);
        r.IdentifyByObjectID(&c, 3, ORX_SEARCH_GEOMETRY, nullptr);
    }
    // The ".shx" of a set that lost its ".dbf" or its ".shx" opens nothing.
    WriteBytes(shp, good);
    // The shapes are intact again, so the missing table alone makes Open fail. Unlike a table that
    // is present but cannot be read, it leaves the reader closed.
    fs::remove(dir / "parcels.dbf");
    CShapeReader r;
    EXPECT_EQ(r.Open(shp.c_str()), 0);
    EXPECT_EQ(r.IsOpen(), 0);
}

TEST(ShapeReaderStatics, DescriptionAndFlags)
{
    auto dir = FreshDir("srstatic");
    const std::string shp = (dir / "z.shp").string();
    // The square covers (1,2) to (4,5), the extent expected in the description. The lists of Z and
    // M need five entries, one for each point and the closing one included.
    Feature f = Square(1, 2, 3);
    f.z = {1, 2, 3, 4, 5};
    f.m = {0, 0, 0, 0, 0};
    ASSERT_TRUE(WriteRows(shp, SHP_POLYGON_ZM, {f}, {{1, "a", ""}}));
    int count = 0;
    const std::string text = CShapeReader::GetDescription(shp.c_str(), &count).str();
    EXPECT_EQ(text.substr(0, text.find('\n')), "ShapeType = " + GetShapeTypeName(SHP_POLYGON_ZM).str());
    EXPECT_NE(text.find("Extents = (1,2) - (4,5)"), std::string::npos) << text;
    // Taken from the last line break on, so the flags must be the final line with no line break
    // after it.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "HasZ = 1    HasM = 1");
    EXPECT_EQ(count, 1);
    // Starting from -1 shows that both flags are written by the call.
    int z = -1, m = -1;
    EXPECT_EQ(CShapeReader::GetHasZHasM(shp.c_str(), &z, &m), 1);
    EXPECT_EQ(z, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(CShapeReader::GetHasZHasM((dir / "none.shp").c_str(), &z, &m), 0);
    EXPECT_EQ(CShapeReader::GetDescription((dir / "none.shp").c_str(), &count).str(), "");

    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    r.MoveFirst();
    ASSERT_EQ(r.ReadFeature(), 1);
    EXPECT_EQ(std::vector<double>(r.m_Z.begin(), r.m_Z.end()), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.ReadFeature(), 0);
}

TEST(ShapeReaderSequential, RecordsPairWithRowsAndTheFilterPicksThem)
{
    auto dir = FreshDir("srseq");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    ASSERT_EQ(r.SetFilter("CODE = 'k2'"), 1);
    std::vector<std::string> seen;
    r.MoveFirst();
    // ReadFeature walks through the records whatever the filter is, so the caller has to ask
    // FeatureIsInsideFilter for each number.
    for (int number = 1; r.ReadFeature(); ++number) {
        if (r.FeatureIsInsideFilter(number)) {
            CArray<COleVariant> values;
            ASSERT_EQ(r.ReadCurrentAttributes(values), 1);
            seen.push_back(std::to_string(number) + ":" + VariantToString(values[1]).str() + "@" +
                           std::to_string(static_cast<int>(r.m_dFeatXmin)));
        }
        // ReadCurrentAttributes reads the row that NextFeature steps to. The step is made for
        // refused records too; otherwise record 5 would be paired with an earlier row.
        r.NextFeature();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2:X@100", "5:O'Brien@400"}));
    CArray<COleVariant> past;
    EXPECT_EQ(r.ReadCurrentAttributes(past), 0) << "past the last row";
    EXPECT_EQ(r.Close(), 1);
    EXPECT_EQ(r.IsOpen(), 0);
    EXPECT_EQ(r.GetNumFeatures(), 0);
    EXPECT_EQ(r.ReadFeature(), 0);
    // Criteria need an open table, while clearing the filter below succeeds on a closed reader as
    // well.
    EXPECT_EQ(r.SetFilter("ID = 1"), 0) << "a closed reader takes no filter";
    EXPECT_EQ(r.SetFilter(""), 1);
}

// Sequential reading and look-ups share one current row: a look-up by
// number moves it there, and the rows read next follow that one; a new
// walk starts again at the first row.
TEST(ShapeReaderSequential, ALookUpMovesTheRowTheWalkReadsNext)
{
    auto dir = FreshDir("srseqlookup");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    // Gives the current row as "ID:NAME", or "none" when there is no row to read, so each step of
    // the walk can be checked with one text.
    auto current = [&r] {
        CMap<CString, COleVariant> map;
        if (r.ReadCurrentAttributes(map) != 1) return std::string("none");
        COleVariant id;
        map.Lookup("ID", id);
        return std::to_string(VariantToLong(id)) + ":" + VariantToString(r.CurrentFieldValue("name")).str();
    };
    // The first pass runs past the last row; the second shows that MoveFirst brings the reader
    // back from there.
    for (int pass = 0; pass < 2; ++pass) {
        r.MoveFirst();
        EXPECT_EQ(current(), "1:A");
        ASSERT_EQ(r.NextFeature(), 1);
        EXPECT_EQ(current(), "2:X");
        // GetFieldValue is not a plain read: it leaves the reader on the row it looked up. Code
        // that looks up values during a walk must expect the walk to go on from there.
        EXPECT_EQ(VariantToString(r.GetFieldValue(4, "CODE")).str(), "k3");
        EXPECT_EQ(current(), "4:X");
        EXPECT_EQ(VariantToString(r.GetFieldValue(3, 1)).str(), "B");
        EXPECT_EQ(current(), "3:B");
        CArray<COleVariant> fourth;
        ASSERT_EQ(r.ReadAttributes(4, fourth), 1);
        EXPECT_EQ(VariantToString(fourth[2]).str(), "k3");
        EXPECT_EQ(current(), "4:X") << "the look-up's row is the current one";
        // The row after 4 is 5. The walk does not return to row 2, where it stood before the
        // look-ups.
        ASSERT_EQ(r.NextFeature(), 1);
        EXPECT_EQ(current(), "5:O'Brien");
        EXPECT_EQ(r.NextFeature(), 0);
        EXPECT_EQ(current(), "none");
        EXPECT_EQ(r.CurrentFieldValue("NAME").vt, VT_EMPTY);
    }
    r.MoveFirst();
    EXPECT_EQ(r.CurrentFieldValue("NO_SUCH").vt, VT_EMPTY);
    CArray<COleVariant> row;
    ASSERT_EQ(r.ReadCurrentAttributes(row), 1);
    ASSERT_EQ(row.GetSize(), 3);
    EXPECT_EQ(VariantToLong(row[0]), 1);
    EXPECT_EQ(r.Close(), 1);
    EXPECT_EQ(r.CurrentFieldValue("NAME").vt, VT_EMPTY);
}

TEST(ShapeReaderExport, ProgressFollowsTheRecords)
{
    // The progress callback is a plain function pointer, so the lambda cannot capture anything; it
    // can reach this list because the list is static. Being static, it is also cleared first, in
    // case the test runs twice in one process.
    static std::vector<std::string> texts;
    texts.clear();
    auto dir = FreshDir("srprogress");
    const std::string shp = FiveSquares(dir);
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    CAdvanceNotifier notifier;
    notifier.m_strTitle = "Export";
    notifier.m_strStep = "parcels";
    notifier.m_pfnProgress = [](const char* text) { texts.emplace_back(text); };
    r.SetAdvanceNotifier(&notifier);  // after Open, which detaches any notifier
    RecordingClient c;
    ASSERT_EQ(r.Export2Shapefile(&c, nullptr, (dir / "p.shp").c_str(), nullptr), 1);
    // Each of the five records adds 100 / 5 = 20 percent, and the text is made of the title, the
    // step and the percentage on separate lines.
    EXPECT_EQ(texts, (std::vector<std::string>{"Export\nparcels\n20", "Export\nparcels\n40", "Export\nparcels\n60",
                                               "Export\nparcels\n80", "Export\nparcels\n100"}));
    // A failed start still ends the progress.
    texts.clear();
    EXPECT_EQ(r.Export2Shapefile(&c, nullptr, (dir / "none" / "p.shp").c_str(), nullptr), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"Export\nparcels\n100"}));
}

TEST(ShapeReaderTables, SetsNamedInAnyCaseAndWindowsPaths)
{
    auto dir = FreshDir("srcase");
    FiveSquares(dir, "tmp");
    // The set is now called ROADS with extensions in lower case. Neither path tried below matches
    // that spelling exactly: one differs in the extension, the other in the name.
    for (const char* ext : {"shp", "shx", "dbf"})
        fs::rename(dir / (std::string("tmp.") + ext), dir / (std::string("ROADS.") + ext));
    for (const std::string& path : {(dir / "ROADS.SHP").string(), (dir / "roads.shp").string()}) {
        CShapeReader r;
        ASSERT_EQ(r.Open(path.c_str()), 1) << path;
        EXPECT_EQ(r.GetNumFeatures(), 5);
        EXPECT_EQ(VariantToString(r.GetFieldValue(4, "NAME")).str(), "X") << path;
        RecordingClient c;
        r.RangeSearch(&c, 100, 0, 320, 100, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(c), (std::vector<int>{2, 3, 4})) << path;
    }
}

TEST(ShapeReaderRecords, MultipointRecordsReadByBothReaders)
{
    // A multipoint record holds its points right after the count: no part
    // index word, so a record of exactly that size must be read.
    auto dir = FreshDir("srmultipoint");
    const std::string shp = (dir / "wells.shp").string();
    // Three points take 4 bytes for the type, 32 for the box, 4 for the count and 3 x 16 for the
    // coordinates, 88 in all. A reader that also asked for a part index would want 92 and refuse
    // the record.
    ASSERT_TRUE(WriteSet(shp, SHP_MULTIPOINT, {Feature{{3}, {1, 2, 3}, {4, 5, 6}, {}, {}}}));
    {
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        r.MoveFirst();
        EXPECT_EQ(r.ReadFeature(), 1);
        RecordingClient c;
        r.RangeSearch(&c, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_GEOMETRY, nullptr);
        EXPECT_EQ(Ids(c), (std::vector<int>{1}));
    }
    {
        CShapeReaderFast r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        r.MoveFirst();
        EXPECT_EQ(r.ReadFeature(), 1);
    }
}

TEST(ShapeReaderRecords, APointWithoutZAndMInASetThatHasThemReadsZero)
{
    // Two PointZ records; the second is turned into a plain point record, as
    // some writers leave them. Its Z and M must read 0, never the values of
    // the record read before it.
    auto dir = FreshDir("srpointzm");
    const std::string shp = (dir / "poles.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POINT_ZM, {Feature{{1}, {1}, {2}, {30}, {40}}, Feature{{1}, {5}, {6}, {70}, {80}}}));
    std::string bytes = ReadBytes(shp);
    // Record 1 takes 8 + 36 bytes from offset 100; record 2's type follows its header.
    const size_t type2 = 100 + 8 + 36 + 8;
    ASSERT_EQ(LittleAt(bytes, type2), 11);
    // The type is little-endian, so changing its first byte turns 11 into 1. The record keeps its
    // length of 36 bytes, and the old values 70 and 80 stay in the file behind X and Y, where they
    // must not be picked up.
    bytes[type2] = 1;
    WriteBytes(shp, bytes);
    // A generic lambda, so the same steps run on both reader classes. A failed ASSERT leaves the
    // lambda alone, and the second reader is still checked.
    auto check = [&](auto& r, const char* which) {
        SCOPED_TRACE(which);
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        r.MoveFirst();
        ASSERT_EQ(r.ReadFeature(), 1);
        ASSERT_EQ(r.ReadFeature(), 1);
        ASSERT_GE(r.m_Z.GetSize(), 1);
        ASSERT_GE(r.m_M.GetSize(), 1);
        EXPECT_EQ(r.m_Z[0], 0.0);
        EXPECT_EQ(r.m_M[0], 0.0);
    };
    CShapeReader database;
    check(database, "database reader");
    CShapeReaderFast fast;
    check(fast, "fast reader");
}

TEST(ShapeReaderIndex, PointWindowsFindOnlyThePointsInside)
{
    // Over 1000 units the grid cells are 25 wide and a search looks 5 units
    // beyond its window: points 4, 6 and 7 lie in that margin, outside.
    auto dir = FreshDir("srpointwindow");
    const std::string shp = (dir / "towns.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POINT,
                         {PointAt(0, 0), PointAt(1000, 1000), PointAt(200, 150), PointAt(203, 150), PointAt(150, 150),
                          PointAt(98, 150), PointAt(150, 204)}));
    struct Window {
        double xmin, ymin, xmax, ymax;
        std::vector<int> ids;
    };
    // The borders belong to the window: point 3 at x = 200 is found in the first one. Points 4, 6
    // and 7 miss that window by 3, 2 and 4 units. The fourth window fits between x = 200 and x =
    // 203 and must stay empty although both points are near.
    const std::vector<Window> windows = {
        {100, 100, 200, 200, {3, 5}},
        {150, 0, 150, 1000, {5, 7}},  // no width
        {203, 150, 203, 150, {4}},    // a single point
        {201, 140, 202.9, 160, {}},
        {-1, -1, 1001, 1001, {1, 2, 3, 4, 5, 6, 7}},
    };
    CShapeReader database;
    ASSERT_EQ(database.Open(shp.c_str()), 1);
    CShapeReaderFast fast;
    ASSERT_EQ(fast.Open(shp.c_str()), 1);
    for (const Window& w : windows) {
        SCOPED_TRACE(::testing::Message() << w.xmin << " " << w.ymin << " " << w.xmax << " " << w.ymax);
        RecordingClient a, b;
        database.RangeSearch(&a, w.xmin, w.ymin, w.xmax, w.ymax, ORX_SEARCH_EXTENT, nullptr);
        fast.RangeSearch(&b, w.xmin, w.ymin, w.xmax, w.ymax, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(a), w.ids);
        EXPECT_EQ(Ids(b), w.ids);
    }
}

TEST(ShapeReaderTables, ATableWithoutFieldsOpensWithItsRows)
{
    auto dir = FreshDir("srnofields");
    // The empty list means no fields, and the final 3 asks for three rows all the same.
    const std::string shp = rawshp::WritePointSet(
        dir.string(), "marks", {rawshp::Point{1, 1}, rawshp::Point{2, 2}, rawshp::Point{3, 3}}, {}, 3);
    CShapeReader database;
    ASSERT_EQ(database.Open(shp.c_str()), 1);
    EXPECT_EQ(database.GetNumFeatures(), 3);
    EXPECT_EQ(database.GetFieldCount(), 0);
    CArray<COleVariant> values;
    // A row without fields is read successfully and gives no values. The 0 for record 4 below
    // shows that this success still depends on the row being there.
    EXPECT_EQ(database.ReadAttributes(2, values), 1);
    EXPECT_EQ(values.GetSize(), 0);
    EXPECT_EQ(database.ReadAttributes(4, values), 0);
    RecordingClient c;
    database.RangeSearch(&c, 1.5, 1.5, 5, 5, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 3}));
    database.MoveFirst();
    ASSERT_EQ(database.ReadFeature(), 1);
    EXPECT_EQ(database.ReadCurrentAttributes(values), 1);
    EXPECT_EQ(values.GetSize(), 0);

    // A filter can name no field: it passes nothing, never everything.
    ASSERT_EQ(database.SetFilter("NAME = 'x'"), 1);
    EXPECT_EQ(database.GetNumFeatures(), 0);
    RecordingClient filtered;
    database.RangeSearch(&filtered, 0, 0, 5, 5, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_TRUE(filtered.calls.empty());
    ASSERT_EQ(database.SetFilter(""), 1);
    EXPECT_EQ(database.GetNumFeatures(), 3);

    CShapeReaderFast fast;
    ASSERT_EQ(fast.Open(shp.c_str()), 1);
    EXPECT_EQ(fast.GetFieldCount(), 0);
}

TEST(ShapeReaderTables, ABareFileNameIsInTheCurrentFolder)
{
    auto dir = FreshDir("srbarename");
    ASSERT_TRUE(WriteSet((dir / "wells.shp").string(), SHP_POINT, {PointAt(1, 1), PointAt(2, 2)}));
    const fs::path before = fs::current_path();
    // The current folder is shared by the whole process. The results are therefore stored and
    // checked after it has been set back, so a failed check cannot leave later tests in the wrong
    // folder.
    fs::current_path(dir);
    CShapeReader r;
    const int opened = r.Open("wells.shp");
    const long fields = r.GetFieldCount();
    CStringArray values;
    const int distinct = CShapeReader::GetAttributeDistinctValues("wells.shp", "NAME", values);
    r.Close();
    fs::current_path(before);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(distinct, 1);
    EXPECT_EQ(Strings(values), (std::vector<std::string>{"feature 1", "feature 2"}));
}

TEST(ShapeReaderValues, BothReadersListDistinctTextsInOneOrder)
{
    auto dir = FreshDir("srdistinctorder");
    const std::string shp = (dir / "names.shp").string();
    const std::vector<std::string> names = {"Beta", "alpha", "beta", "Alpha", "gamma", "Beta", "B"};
    std::vector<Feature> f;
    std::vector<Row> rows;
    for (size_t i = 0; i < names.size(); ++i) {
        f.push_back(PointAt(static_cast<double>(i), 0));
        // The ids run from 10 down to 4. Sorted as texts "10" would come first; sorted by value it
        // comes last, which the final checks rely on.
        rows.push_back({static_cast<int>(10 - i), names[i], ""});
    }
    ASSERT_TRUE(WriteRows(shp, SHP_POINT, f, rows));
    // Ignoring case, and texts that differ only in case by their bytes.
    const std::vector<std::string> expected = {"Alpha", "alpha", "B", "Beta", "beta", "gamma"};
    const std::vector<unsigned> counts = {1, 1, 1, 2, 1, 1};
    CShapeReader database;
    ASSERT_EQ(database.Open(shp.c_str()), 1);
    CShapeReaderFast fast;
    ASSERT_EQ(fast.Open(shp.c_str()), 1);
    CStringArray v;
    CUIntArray n;
    ASSERT_EQ(database.GetFieldDistinctValues("NAME", v, n), 1);
    EXPECT_EQ(Strings(v), expected);
    EXPECT_EQ(std::vector<unsigned>(n.begin(), n.end()), counts);
    ASSERT_EQ(fast.GetFieldDistinctValues("NAME", v, n), 1);
    EXPECT_EQ(Strings(v), expected);
    EXPECT_EQ(std::vector<unsigned>(n.begin(), n.end()), counts);
    // Numbers by value in both.
    ASSERT_EQ(database.GetFieldDistinctValues("ID", v, n), 1);
    CStringArray w;
    ASSERT_EQ(fast.GetFieldDistinctValues("ID", w, n), 1);
    ASSERT_EQ(v.GetSize(), 7);
    ASSERT_EQ(w.GetSize(), 7);
    // Compared as numbers, because the two readers need not write the same value with the same
    // digits.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(std::stod(v[i].str()), std::stod(w[i].str())) << i;
    EXPECT_EQ(std::stod(v[0].str()), 4.0);
    EXPECT_EQ(std::stod(v[6].str()), 10.0);
}

TEST(ShapeReaderSequential, DeletedRowsAreLeftOutAndAReusedMapIsRefilled)
{
    auto dir = FreshDir("srdeleted");
    const std::string shp = FiveSquares(dir);
    // Record 2 ("X") marked deleted: the feature goes, the others keep their rows.
    ASSERT_TRUE(rawshp::MarkDeleted((dir / "parcels.dbf").string(), {2}));
    CShapeReader r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    EXPECT_EQ(VariantToString(r.GetFieldValue(4, "NAME")).str(), "X");
    EXPECT_EQ(VariantToString(r.GetFieldValue(5, "NAME")).str(), "O'Brien");
    EXPECT_EQ(r.GetFieldValue(2, "NAME").vt, VT_EMPTY) << "a deleted row has no values";
    EXPECT_EQ(r.GetFieldValue(6, "NAME").vt, VT_EMPTY) << "past the rows the table holds";
    r.MoveFirst();
    CMap<CString, COleVariant> map;
    std::vector<std::string> seen;
    while (r.ReadFeature()) {
        const int number = r.GetCurrentRecordNumber();
        EXPECT_EQ(r.GetCurrentRowNumber(), number);
        if (r.ReadCurrentAttributes(map) == 1) {
            // The same map each time, with an entry of another step left in
            // it: the read leaves the table's fields only, as a fresh map.
            CArray<COleVariant> row;
            ASSERT_EQ(r.ReadCurrentAttributes(row), 1);
            // The map was left with an EXTRA entry by the previous step. Equal counts prove that
            // it was dropped, as the row has just the table's fields.
            ASSERT_EQ(map.GetCount(), row.GetSize());
            for (int i = 0; i < row.GetSize(); ++i) {
                COleVariant v;
                ASSERT_TRUE(map.Lookup(r.GetFieldName(i), v));
                EXPECT_EQ(v, row[i]);
            }
            COleVariant name;
            map.Lookup("NAME", name);
            seen.push_back(std::to_string(number) + ":" + VariantToString(name).str());
            map.SetAt("EXTRA", COleVariant(int32_t(7)));
        } else {
            // Reaching this branch adds a text that the expected list does not have, so a record
            // without a row fails the test with its number in the message.
            seen.push_back(std::to_string(number) + ": none, " + std::to_string(map.GetCount()) + " entries");
        }
        r.NextFeature();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:A", "3:B", "4:X", "5:O'Brien"}));
    EXPECT_EQ(r.GetCurrentRowNumber(), 0) << "past the last row";
}

// Eight points, record n at (10 n, n) with ID n and NAME "n<n>", with the
// records of the case marked deleted.
struct DeletedCase {
    const char* name;
    std::vector<int> deleted;
};

// The runs at the edges matter most: a deleted first row affects where a walk starts, a deleted
// last row how it ends, and with all rows deleted the set must still open and give nothing.
const DeletedCase kDeletedCases[] = {
    {"none", {}},
    {"first", {1}},
    {"last", {8}},
    {"several in a row", {3, 4, 5}},
    {"spread, first and last among them", {1, 4, 6, 8}},
    {"all", {1, 2, 3, 4, 5, 6, 7, 8}},
};

std::string EightPoints(const fs::path& dir, const DeletedCase& c)
{
    std::vector<Feature> f;
    std::vector<Row> rows;
    for (int n = 1; n <= 8; ++n) {
        // Position, ID and name all derive from n, so any mix-up of shapes and rows shows in the
        // values themselves.
        f.push_back(PointAt(10.0 * n, n));
        rows.push_back({n, "n" + std::to_string(n), "c"});
    }
    const std::string shp = (dir / "eight.shp").string();
    EXPECT_TRUE(WriteRows(shp, SHP_POINT, f, rows));
    EXPECT_TRUE(rawshp::MarkDeleted((dir / "eight.dbf").string(), c.deleted));
    return shp;
}

std::vector<int> LiveOf(const DeletedCase& c)
{
    // Ascending list of the records not marked: for {1, 4, 6, 8} it gives 2, 3, 5 and 7.
    std::vector<int> live;
    for (int n = 1; n <= 8; ++n)
        if (std::find(c.deleted.begin(), c.deleted.end(), n) == c.deleted.end()) live.push_back(n);
    return live;
}

TEST(ShapeReaderDeletedRows, EachRecordKeepsItsOwnRowAndDeletedOnesAreNoFeatures)
{
    for (const DeletedCase& c : kDeletedCases) {
        SCOPED_TRACE(c.name);
        auto dir = FreshDir("srdeletedcases");
        const std::string shp = EightPoints(dir, c);
        const std::vector<int> live = LiveOf(c);
        CShapeReader r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        EXPECT_EQ(r.GetNumFeatures(), 8) << "every record counts, as the index has them";
        // Sequential reading: the live records, each with its own row.
        std::vector<int> read;
        r.MoveFirst();
        while (r.ReadFeature()) {
            const int n = r.GetCurrentRecordNumber();
            read.push_back(n);
            // Record and row numbers must agree after a jump over deleted rows as well, since the
            // shape and the table are advanced separately.
            EXPECT_EQ(r.GetCurrentRowNumber(), n);
            EXPECT_EQ(VariantToString(r.CurrentFieldValue("NAME")).str(), "n" + std::to_string(n));
            EXPECT_EQ(r.m_X[0], 10.0 * n);
            r.NextFeature();
        }
        EXPECT_EQ(read, live);
        // Look-ups by number.
        for (int n = 1; n <= 8; ++n) {
            const bool isLive = std::find(live.begin(), live.end(), n) != live.end();
            CArray<COleVariant> values;
            EXPECT_EQ(r.ReadAttributes(n, values), isLive ? 1 : 0) << n;
            if (isLive) {
                EXPECT_EQ(VariantToString(values[1]).str(), "n" + std::to_string(n));
            }
            EXPECT_EQ(VariantToString(r.GetFieldValue(n, "NAME")).str(), isLive ? "n" + std::to_string(n) : "") << n;
            // A deleted row gives an empty value, which converts to 0. No row has the ID 0, so
            // this cannot be mistaken for a real one.
            EXPECT_EQ(VariantToLong(r.GetFieldValue(n, 0)), isLive ? n : 0) << n;
            double a, b, cc, d;
            EXPECT_EQ(r.GetFeatureExtent(n, &a, &b, &cc, &d), isLive ? 1 : 0) << n;
            RecordingClient one;
            EXPECT_EQ(r.IdentifyByObjectID(&one, n, ORX_SEARCH_EXTENT, nullptr) != 0, isLive) << n;
        }
        // Searches and queries give record numbers of live records only.
        RecordingClient all;
        r.RangeSearch(&all, 0, 0, 100, 100, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(all), live);
        RecordingClient query;
        r.SelectByQuery(&query, "ID > 0", nullptr);
        EXPECT_EQ(Ids(query), live);
        RecordingClient named;
        r.SelectByQuery(&named, "NAME = 'n7'", nullptr);
        // Record 7 is deleted just in the "all" case, where the query must find nothing.
        EXPECT_EQ(Ids(named), std::count(live.begin(), live.end(), 7) ? std::vector<int>{7} : std::vector<int>{});
        CMap<int, int> ids;
        r.GetFieldIntMap("ID", ids);
        std::vector<int> keys;
        for (auto& [k, v] : ids.map()) {
            keys.push_back(k);
            EXPECT_EQ(v, k);
        }
        EXPECT_EQ(keys, live);
        long count = -1;
        r.CalculateNumFeatures("ID > 0", &count);
        EXPECT_EQ(count, static_cast<long>(live.size()));
        ASSERT_EQ(r.SetFilter("ID <> 2"), 1);
        CArray<int> filtered;
        r.ReadArrayObjectID(filtered);
        // Starts with the unused slot 0 of the list, followed by the live records except 2, which
        // the filter excludes.
        std::vector<int> expected{0};
        for (int n : live)
            if (n != 2) expected.push_back(n);
        // The list has room for every row; those past the passing ones are 0.
        std::vector<int> listed = Vec(filtered);
        ASSERT_GE(listed.size(), expected.size());
        listed.resize(expected.size());
        EXPECT_EQ(listed, expected);
        CStringArray found;
        CArray<int> foundIds;
        CStringArray fields;
        fields.Add("NAME");
        // Find respects the active filter, so ID <> 2 has to be cleared before the result can be
        // compared with all live records.
        r.SetFilter("");
        r.Find(fields, "n", 1, 0, 1, "", found, foundIds);
        EXPECT_EQ(Vec(foundIds), live);
        // The reader lets go of its files before the folder is removed; the next case sets up a
        // folder of the same name.
        r.Close();
        fs::remove_all(dir);
    }
}

TEST(ShapeReaderDeletedRows, TheFastReaderPassesOverDeletedRecordsToo)
{
    for (const DeletedCase& c : kDeletedCases) {
        SCOPED_TRACE(c.name);
        auto dir = FreshDir("srfastdeleted");
        const std::string shp = EightPoints(dir, c);
        const std::vector<int> live = LiveOf(c);
        CShapeReaderFast r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        // As in the other reader, the count includes deleted records, so it is not the number of
        // features that a walk gives.
        EXPECT_EQ(r.GetNumFeatures(), 8);
        std::vector<int> read;
        r.MoveFirst();
        // There is no NextFeature in this walk: the attributes are read by record number, so no
        // separate row has to be kept in step.
        while (r.ReadFeature()) {
            const int n = r.GetCurrentRecordNumber();
            read.push_back(n);
            EXPECT_EQ(r.m_X[0], 10.0 * n);
            CArray<COleVariant> values;
            ASSERT_EQ(r.ReadAttributes(n, values), 1);
            EXPECT_EQ(VariantToString(values[1]).str(), "n" + std::to_string(n));
        }
        EXPECT_EQ(read, live);
        for (int n = 1; n <= 8; ++n) {
            const bool isLive = std::find(live.begin(), live.end(), n) != live.end();
            CArray<COleVariant> values;
            EXPECT_EQ(r.ReadAttributes(n, values), isLive ? 1 : 0) << n;
            EXPECT_EQ(VariantToString(r.GetFieldValue(n, "NAME")).str(), isLive ? "n" + std::to_string(n) : "") << n;
            double a, b, cc, d;
            EXPECT_EQ(r.GetFeatureExtent(n, &a, &b, &cc, &d), isLive ? 1 : 0) << n;
        }
        RecordingClient all;
        r.RangeSearch(&all, 0, 0, 100, 100, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(all), live);
        CStringArray values;
        CUIntArray counts;
        ASSERT_EQ(r.GetFieldDistinctValues("NAME", values, counts), 1);
        std::vector<std::string> names;
        // The names have one digit each, so their order as texts is the order of the records and
        // can be compared with the sorted result.
        for (int n : live) names.push_back("n" + std::to_string(n));
        EXPECT_EQ(Strings(values), names);
        CStringArray listed;
        // The static function reads the table without this reader and must leave out the deleted
        // rows by itself.
        ASSERT_EQ(CShapeReaderFast::GetAttributeDistinctValues(shp.c_str(), "NAME", listed), 1);
        EXPECT_EQ(Strings(listed), names);
        r.Close();
        fs::remove_all(dir);
    }
}
