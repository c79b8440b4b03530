// The fast shapefile reader: scans, searches, look-ups by id, attributes and
// sets that are damaged.
#include <gtest/gtest.h>

#include <algorithm>

#include "DateTime.h"
#include "DbfFile.h"
#include "OrxTestSupport.h"
#include "ShapeFile.h"
#include "ShapeReaderFast.h"

using namespace orxtest;

namespace {

// The lines run from (10i, 0) to (10i + 3, 4), so each is the long side of a 3-4-5 triangle. Their
// boxes lie 7 apart, which lets a test put a point at equal distance from two of them.
std::vector<Feature> Lines(int n)
{
    std::vector<Feature> out;
    for (int i = 0; i < n; ++i) {
        const double x = 10.0 * i;
        out.push_back({{2}, {x, x + 3}, {0, 4}, {}, {}});  // length 5 each
    }
    return out;
}

// Texts go into the record as they stand, from the left edge of the field and cut at the width, so
// a number that should sit at the right must bring its own leading blanks. The first column's
// texts set the number of rows, hence the other columns need at least as many.
struct Column {
    const char* name;
    char type;
    int width;
    int decimals;
    std::vector<std::string> texts;  // one per record
};

// Replaces the set's table with one made field by field.
void WriteTable(const std::filesystem::path& dbf, const std::vector<Column>& columns)
{
    // The assertions below return from this helper alone: after a failure here the calling test
    // still goes on, with its failure recorded.
    dbf_file f;
    int sum = 0;
    for (auto& c : columns) sum += c.width;
    ASSERT_NE(DBFALLOC(&f, static_cast<int>(columns.size()), sum), nullptr);
    // The library numbers fields from 1, so column i is field i + 1 here and again in fld_des
    // below.
    for (size_t i = 0; i < columns.size(); ++i)
        ASSERT_EQ(DBFLDSET(&f, static_cast<int>(i + 1), columns[i].name, columns[i].type, columns[i].width,
                           columns[i].decimals),
                  0);
    std::filesystem::remove(dbf);
    ASSERT_NE(DBFOPEN(&f, "", dbf.c_str()), nullptr);
    for (size_t r = 0; r < columns[0].texts.size(); ++r) {
        // One record buffer serves all rows. Without the blanks a short text would keep the end of
        // the row before it: "b" after "Roma" would read "boma".
        std::memset(f.record, ' ', static_cast<size_t>(f.record_length));
        for (size_t i = 0; i < columns.size(); ++i)
            std::memcpy(f.record + f.fld_des[i + 1]->offset, columns[i].texts[r].data(),
                        std::min<size_t>(columns[i].texts[r].size(), static_cast<size_t>(columns[i].width)));
        ASSERT_EQ(DBFWREC(&f), 0);
    }
    ASSERT_EQ(DBFCLOSE(&f), 0);
    // The library defines decimals for "N" only: set those of "F" in the descriptor.
    std::string bytes = ReadBytes(dbf);
    // A dBase table starts with a 32-byte header and then holds 32 bytes per field, with the
    // decimals at byte 17 of each. For the fifth column that is 32 + 32 * 4 + 17 = 177. The patch
    // has to wait for DBFCLOSE, because it rewrites the finished file as a whole.
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].type == 'F') bytes[32 + 32 * i + 17] = static_cast<char>(columns[i].decimals);
    WriteBytes(dbf, bytes);
}

std::vector<std::string> Strings(const CStringArray& a)
{
    std::vector<std::string> out;
    for (auto& s : a) out.push_back(s.str());
    return out;
}

}  // namespace

// Three lines with known coordinates go through the reader's main calls in turn: the scan,
// look-ups by record number, the nearest feature, a search of the whole plane, and the answers
// after Close.
TEST(FastReader, ScanByIdAndThePerFeatureQueries)
{
    auto dir = FreshDir("scan");
    const std::string shp = (dir / "l.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POLYLINE, Lines(3)));
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    EXPECT_EQ(r.GetNumFeatures(), 3);
    EXPECT_EQ(r.GetFeatureType(), FEATURE_LINE);

    // ReadFeature leaves the coordinates of the record just read in m_X, and its zero result at
    // the end of the set stops the loop.
    ASSERT_EQ(r.MoveFirst(), 1);
    int read = 0;
    while (r.ReadFeature()) {
        EXPECT_EQ(r.m_X[0], 10.0 * read);
        ++read;
    }
    EXPECT_EQ(read, 3);

    // The array starts with an extra 0, so that ids[n] is n for the record numbers, which count
    // from 1.
    CArray<int> ids;
    ASSERT_EQ(r.ReadArrayObjectID(ids), 1);
    EXPECT_EQ(ids.vec(), (std::vector<int>{0, 1, 2, 3}));

    RecordingClient client;
    EXPECT_EQ(r.IdentifyByObjectID(&client, 2, ORX_SEARCH_GEOMETRY, nullptr), 1);
    EXPECT_EQ(r.IdentifyByObjectID(&client, 2, ORX_SEARCH_EXTENT, nullptr), 1);
    // A mode that is neither geometry nor extent still answers 1 for a valid record but reports
    // nothing, which is why three requests leave two calls in the client.
    EXPECT_EQ(r.IdentifyByObjectID(&client, 2, static_cast<ORX_RangeSearchMode>(7), nullptr), 1);
    EXPECT_EQ(client.calls, (std::vector<std::string>{"World 2 2 parts 2 xy 10,0 13,4", "Extent 2 2 10,0,13,4"}));
    // Valid numbers here are 1 to 3, so these lie just below, just above and on the negative side.
    // The null pointers show that the extent call can be made without places for its results.
    for (int bad : {0, 4, -1}) {
        EXPECT_EQ(r.IdentifyByObjectID(&client, bad, ORX_SEARCH_GEOMETRY, nullptr), 0);
        EXPECT_EQ(r.GetFeatureExtent(bad, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(r.GetFeatureDimension(bad), 0.0);
    }
    double box[4];
    // Record 3 is the line made with i = 2, from (20, 0) to (23, 4).
    ASSERT_EQ(r.GetFeatureExtent(3, &box[0], &box[1], &box[2], &box[3]), 1);
    EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{20, 0, 23, 4}));
    EXPECT_EQ(r.GetFeatureDimension(1), 5.0);

    // Two features at the same distance: the lower record number wins.
    double distance = 0;
    // The closest ends are (3, 4) of the first line and (10, 0) of the second. Both are 3.5 away
    // in x and 2 in y, a distance of about 4.03, well within the limit of 10.
    EXPECT_EQ(r.FindNearest(6.5, 2, 10, &distance), 1);
    // With nothing inside the limit the answer is -1, and the distance is set to 1e300 instead of
    // keeping its old value.
    EXPECT_EQ(r.FindNearest(1000, 1000, 1, &distance), -1);
    EXPECT_EQ(distance, 1e300);

    // The whole plane reports every record; filters are accepted and ignored.
    RecordingClient all;
    r.RangeSearch(&all, -1.7976931348623157e308, -1.7976931348623157e308, 1.7976931348623157e308,
                  1.7976931348623157e308, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(all.calls.size(), 3u);
    EXPECT_EQ(r.SetFilter("ID = 1"), 1);
    EXPECT_EQ(r.SelectByQuery(&all, "ID = 1", nullptr), 0);
    long count = 0;
    EXPECT_EQ(r.CalculateNumFeatures("anything", &count), 1);
    EXPECT_EQ(count, 3);

    // The description is asked of a path, without the open reader. Its extents join all three
    // lines, so the right edge is 20 + 3 = 23.
    int records = 0;
    EXPECT_EQ(CShapeReaderFast::GetDescription(shp.c_str(), &records),
              "ShapeType = POLYLINE\nExtents = (0,0) - (23,4)\nHasZ = 0    HasM = 0");
    EXPECT_EQ(records, 3);
    // A set that does not exist gives an empty text.
    EXPECT_EQ(CShapeReaderFast::GetDescription((dir / "missing.shp").c_str(), &records), "");
    // A closed reader may still be asked: it counts no features and finds none.
    r.Close();
    EXPECT_EQ(r.GetNumFeatures(), 0);
    EXPECT_EQ(r.FindNearest(0, 0, 1, nullptr), -1);
}

// Search results are compared with a plain count over the same points, so the expected numbers do
// not depend on the reader.
TEST(FastReader, WindowQueriesFindWhatTheBoxesMeet)
{
    auto dir = FreshDir("window");
    std::vector<Feature> points;
    // A grid of 20 by 20 points. Both operations work on integers: i = 45 gives column 5 and row
    // 2.
    for (int i = 0; i < 400; ++i) points.push_back({{1}, {double(i % 20)}, {double(i / 20)}, {}, {}});
    const std::string shp = (dir / "p.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, points));
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    struct Window {
        double xmin, ymin, xmax, ymax;
    };
    // The windows hold 4, 9, 400 and 0 points. The second has its edges exactly on grid points,
    // and those count as inside: 4, 5 and 6 in each direction.
    for (const Window& w : std::vector<Window>{{0, 0, 1.5, 1.5}, {4, 4, 6, 6}, {-5, -5, 100, 100}, {30, 30, 40, 40}}) {
        RecordingClient client;
        r.RangeSearch(&client, w.xmin, w.ymin, w.xmax, w.ymax, ORX_SEARCH_EXTENT, nullptr);
        size_t expected = 0;
        for (const Feature& p : points)
            if (p.x[0] >= w.xmin && p.x[0] <= w.xmax && p.y[0] >= w.ymin && p.y[0] <= w.ymax) ++expected;
        EXPECT_EQ(client.calls.size(), expected);
    }
    // Both start at -1 so that a flag left unset shows: one set to 1 and the other untouched would
    // add up to 0, not 2.
    int z = -1, m = -1;
    ASSERT_TRUE(WriteSet((dir / "mz.shp").string(), SHP_MULTIPOINT_ZM, {{{1}, {1}, {1}, {1}, {1}}}));
    EXPECT_EQ(CShapeReaderFast::GetHasZHasM((dir / "mz.shp").c_str(), &z, &m), 1);
    EXPECT_EQ(z + m, 2);
}

// One column of each kind is read in three ways: as a field description, as a typed value and as a
// distinct text. The same stored number can differ between the last two.
TEST(FastReader, ValueAndTextFormsOfEveryFieldKind)
{
    auto dir = FreshDir("attrs");
    const std::string shp = (dir / "a.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, {{{1}, {1}, {1}, {}, {}}, {{1}, {2}, {2}, {}, {}}}));
    // Some texts are odd on purpose: a name with trailing blanks, a blank date, and 42.7 in a
    // field declared without decimals.
    WriteTable(dir / "a.dbf", {{"NAME", 'C', 10, 0, {"Roma  ", "b"}},
                               {"DAY", 'D', 8, 0, {"19990315", "        "}},
                               {"COUNT", 'N', 10, 0, {"      42.7", "-3"}},
                               {"AREA", 'N', 10, 2, {"     42.7", "1"}},
                               {"RATIO", 'F', 8, 3, {"0.5", "2"}},
                               {"OK", 'L', 1, 0, {"Y", "f"}}});
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    ASSERT_EQ(r.GetFieldCount(), 6);

    struct Expect {
        int field;
        ORX_DataTypeEnum type;
        long size;
        unsigned precision, scale;
    };
    // In the numeric columns the precision is the width less the decimals less one: 10 - 0 - 1 =
    // 9, 10 - 2 - 1 = 7 and 8 - 3 - 1 = 4. The date reports a size of 10 although its column is 8
    // wide.
    for (const Expect& e : std::vector<Expect>{{0, ORX_adVarChar, 10, 0, 0}, {1, ORX_adDate, 10, 0, 0},
                                                {2, ORX_adInteger, 10, 9, 0}, {3, ORX_adDouble, 10, 7, 2},
                                                {4, ORX_adDouble, 8, 4, 3}, {5, ORX_adBoolean, 1, 0, 0}}) {
        // Starting values that no column expects, so a result left unwritten cannot pass.
        long size = -1, defined = -1;
        unsigned precision = 99, scale = 99;
        EXPECT_EQ(r.GetFieldType(e.field), e.type) << e.field;
        ASSERT_EQ(r.GetFieldSize(e.field, &size, &defined, &precision, &scale), 1);
        EXPECT_EQ(size, e.size) << e.field;
        EXPECT_EQ(defined, e.size);
        EXPECT_EQ(precision, e.precision) << e.field;
        EXPECT_EQ(scale, e.scale) << e.field;
    }
    // Field names are found whatever their case.
    EXPECT_EQ(r.GetFieldType("area"), ORX_adDouble);
    // Fields count from 0, so 6 is the first index past the last column.
    EXPECT_EQ(r.GetFieldSize(6, nullptr, nullptr, nullptr, nullptr), 0);

    CArray<COleVariant> values;
    ASSERT_EQ(r.ReadAttributes(1, values), 1);
    EXPECT_EQ(values[0].strVal, "Roma");
    // Where the kind is asserted first, it is because a variant's members share their storage and
    // just the one that matches vt can be read.
    ASSERT_EQ(values[1].vt, VT_DATE);
    EXPECT_EQ(COleDateTime(values[1].date).GetYear(), 1999);
    EXPECT_EQ(COleDateTime(values[1].date).GetMonth(), 3);
    EXPECT_EQ(COleDateTime(values[1].date).GetDay(), 15);
    ASSERT_EQ(values[2].vt, VT_I4);
    // As a value the fraction is cut off, 42.7 to 42. The text form of the same record, checked
    // below, is rounded to "43".
    EXPECT_EQ(values[2].lVal, 42);
    ASSERT_EQ(values[3].vt, VT_R8);
    EXPECT_DOUBLE_EQ(values[3].dblVal, 42.7);
    EXPECT_DOUBLE_EQ(values[4].dblVal, 0.5);
    ASSERT_EQ(values[5].vt, VT_UI1);
    // A logical value comes as the character '1' or '0', not as the number.
    EXPECT_EQ(values[5].bVal, '1');
    ASSERT_EQ(r.ReadAttributes(2, values), 1);
    EXPECT_TRUE(values[1].IsEmpty());  // a blank date
    EXPECT_EQ(values[5].bVal, '0');
    EXPECT_EQ(r.ReadAttributes(3, values), 0);

    // Distinct values in their text forms.
    CStringArray distinct;
    CUIntArray counts;
    ASSERT_EQ(r.GetFieldDistinctValues("COUNT", distinct, counts), 1);
    // The texts follow the decimals of the field: none for COUNT, two for AREA, where "1" becomes
    // "1.00".
    EXPECT_EQ(Strings(distinct), (std::vector<std::string>{"-3", "43"}));
    ASSERT_EQ(r.GetFieldDistinctValues(3, distinct, counts), 1);
    EXPECT_EQ(Strings(distinct), (std::vector<std::string>{"1.00", "42.70"}));
    ASSERT_EQ(r.GetFieldDistinctValues("DAY", distinct, counts), 1);
    // The blank date keeps its eight blanks as a text, while ReadAttributes gives an empty variant
    // for it.
    EXPECT_EQ(Strings(distinct), (std::vector<std::string>{"        ", "19990315"}));
    EXPECT_EQ(r.GetFieldDistinctValues("NOPE", distinct, counts), 0);
}

// Whole-number fields hold more than 32 bits: each value comes as a 32-bit
// integer while it fits, as a 64-bit one beyond, as a double past 64 bits;
// ogrinfo (looking at what the wide field holds) reads the same digits.
TEST(FastReader, WholeNumbersPastThirtyTwoBitsAreNeverWrapped)
{
    // Each case is one record with a text for both fields, and the value and kind expected from
    // each.
    struct Case {
        const char* ten;   // N(10,0)
        const char* wide;  // N(20,0)
        VARTYPE tenType, wideType;
        int64_t tenValue, wideValue;
    };
    // The numbers sit at the edges. 2147483647 is the last that fits 32 bits and 2147483648 the
    // first that does not. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour
    // through one would show. The wide value 0 of the last case is not compared, since that number
    // is checked as a double.
    const std::vector<Case> cases = {
        {"9999999999", "9223372036854775807", VT_I8, VT_I8, 9999999999, INT64_MAX},
        {"-999999999", "-9223372036854775808", VT_I4, VT_I8, -999999999, INT64_MIN},
        {"2147483647", "9007199254740993", VT_I4, VT_I8, 2147483647, 9007199254740993},
        {"2147483648", "-2147483649", VT_I8, VT_I8, 2147483648, -2147483649LL},
        {"      42.7", "+1099511627776", VT_I4, VT_I8, 42, 1099511627776},
        {"    -1e+10", "99999999999999999999", VT_I8, VT_R8, -10000000000, 0},
    };
    auto dir = FreshDir("wide");
    const std::string shp = (dir / "w.shp").string();
    std::vector<orxtest::Feature> points;
    for (size_t i = 0; i < cases.size(); ++i) points.push_back({{1}, {double(i)}, {0}, {}, {}});
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, points));
    Column ten{"TEN", 'N', 10, 0, {}}, wide{"WIDE", 'N', 20, 0, {}};
    for (const Case& c : cases) {
        ten.texts.push_back(c.ten);
        // Moves the text to the right edge: "-2147483649" has 11 characters and gets 9 blanks. The
        // min keeps the unsigned subtraction from wrapping if a text were longer than 20.
        wide.texts.push_back(std::string(20 - std::min<size_t>(20, std::strlen(c.wide)), ' ') + c.wide);
    }
    WriteTable(dir / "w.dbf", {ten, wide});
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    // The kind of a field does not bind its values: TEN is reported as a 32-bit integer, yet
    // 9999999999 comes out of it as VT_I8.
    EXPECT_EQ(r.GetFieldType("TEN"), ORX_adInteger);
    EXPECT_EQ(r.GetFieldType("WIDE"), ORX_adBigInt);
    // Brings both integer kinds to 64 bits for comparison. It must not be given a VT_R8 value,
    // whose bits it would read as an integer.
    auto whole = [](const COleVariant& v) { return v.vt == VT_I4 ? int64_t(v.lVal) : v.llVal; };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].wide);
        CArray<COleVariant> values;
        ASSERT_EQ(r.ReadAttributes(static_cast<int>(i + 1), values), 1);
        ASSERT_EQ(values[0].vt, cases[i].tenType);
        EXPECT_EQ(whole(values[0]), cases[i].tenValue);
        ASSERT_EQ(values[1].vt, cases[i].wideType);
        // Doubles near 1e20 are 16384 apart, so twenty nines round to exactly 1e20.
        if (cases[i].wideType == VT_R8) EXPECT_EQ(values[1].dblVal, 1e20);
        else EXPECT_EQ(whole(values[1]), cases[i].wideValue);
    }
    // Where ogrinfo is not installed the test ends here, with the reader's own checks already
    // made.
    if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) return;
    // The reference reads the 64-bit values alike: a set of the cases but
    // the last (no 64-bit integer: OGR would make the field a real).
    const std::string other = (dir / "o.shp").string();
    // The points are cut along with the texts, so that the shapes and the table rows still match
    // in number.
    ASSERT_TRUE(WriteSet(other, SHP_POINT, std::vector<orxtest::Feature>(points.begin(), points.end() - 1)));
    Column fewer{"WIDE", 'N', 20, 0, std::vector<std::string>(wide.texts.begin(), wide.texts.end() - 1)};
    WriteTable(dir / "o.dbf", {fewer});
    const std::string dump = orxtest::RunCommand("ogrinfo -ro -al -q -oo ADJUST_TYPE=YES '" + other + "'");
    // The line end in the sought text makes the whole number match, not just its first digits.
    for (size_t i = 0; i + 1 < cases.size(); ++i)
        EXPECT_NE(dump.find("WIDE (Integer64) = " + std::to_string(cases[i].wideValue) + "\n"), std::string::npos)
            << cases[i].wide << "\n" << dump;
}

TEST(FastReader, FieldValuesThroughTheCacheAndTheHint)
{
    auto dir = FreshDir("hint");
    const std::string shp = (dir / "h.shp").string();
    std::vector<Feature> pts(5, Feature{{1}, {1}, {1}, {}, {}});
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, pts));
    WriteTable(dir / "h.dbf", {{"NAME", 'C', 8, 0, {"a", "b", "c", "d", "e"}},
                               {"CODE", 'N', 4, 0, {"1", "2", "3", "4", "5"}}});
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    // While a hint is set, GetFieldValue answers from the hinted field and disregards the name it
    // is given.
    r.RangeSearchHint("NAME");
    EXPECT_EQ(r.GetFieldValue(5, "CODE").strVal, "e");  // the hinted field, whatever the name
    EXPECT_EQ(r.GetFieldValue(4, "CODE").strVal, "d");
    // Record 5 once more after record 4: a value asked for in between must not change the answer.
    EXPECT_EQ(r.GetFieldValue(5, "CODE").strVal, "e");
    r.RangeSearchHint(nullptr);
    // Without the hint the named field again, not the hinted values kept in the cache.
    EXPECT_EQ(r.GetFieldValue(5, "code").lVal, 5);
    // By index, fields count from 0 but records from 1: this is CODE of the second record.
    EXPECT_EQ(r.GetFieldValue(2, 1).lVal, 2);
    EXPECT_EQ(r.GetFieldValue(2, 0).strVal, "b");

    // A record that cannot be read gives an empty value and is not remembered.
    EXPECT_EQ(r.GetFieldValue(3, "CODE").lVal, 3);
    // The count is taken after a successful read, so an equal count later shows that the two
    // failed reads added nothing.
    const int cachedBefore = r.m_FieldValueCache.GetCount();
    EXPECT_TRUE(r.GetFieldValue(99, "CODE").IsEmpty());
    EXPECT_TRUE(r.GetFieldValue(0, 1).IsEmpty());
    EXPECT_EQ(r.m_FieldValueCache.GetCount(), cachedBefore);
    EXPECT_TRUE(r.GetFieldValue(1, "UNKNOWN").IsEmpty());
}

TEST(FastReader, DistinctTextsSortIgnoringCaseWithUpperCaseFirst)
{
    auto dir = FreshDir("distinct");
    const std::string shp = (dir / "d.shp").string();
    std::vector<Feature> pts(6, Feature{{1}, {1}, {1}, {}, {}});
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, pts));
    WriteTable(dir / "d.dbf", {{"T", 'C', 4, 0, {"b", "A", "a", "B", "a", "c"}},
                               {"N", 'N', 5, 0, {"10", "9", "100", "9", "10", "10"}}});
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    CStringArray values;
    CUIntArray counts;
    ASSERT_EQ(r.GetFieldDistinctValues("T", values, counts), 1);
    // "A" and "a" stay separate values although the case hardly matters to their order, and
    // counts[i] belongs to values[i]: "a" occurs twice.
    EXPECT_EQ(Strings(values), (std::vector<std::string>{"A", "a", "B", "b", "c"}));
    EXPECT_EQ(counts.vec(), (std::vector<unsigned>{1, 2, 1, 1, 1}));
    ASSERT_EQ(r.GetFieldDistinctValues("N", values, counts), 1);
    // Numbers sort by value; as texts "10" and "100" would come before "9".
    EXPECT_EQ(Strings(values), (std::vector<std::string>{"9", "10", "100"}));
    EXPECT_EQ(counts.vec(), (std::vector<unsigned>{2, 3, 1}));

    CStringArray statics;
    ASSERT_EQ(CShapeReaderFast::GetAttributeDistinctValues(shp.c_str(), "N", statics), 1);
    EXPECT_EQ(Strings(statics), (std::vector<std::string>{"9", "10", "100"}));
    ASSERT_EQ(CShapeReaderFast::GetAttributeDistinctValues(shp.c_str(), "T", statics), 1);
    // The static call orders texts differently from the member call above: capitals come first as
    // a group, "A", "B", "a", "b", "c".
    EXPECT_EQ(Strings(statics), (std::vector<std::string>{"A", "B", "a", "b", "c"}));
    // An unknown field still succeeds and empties the list left from the call before, whereas a
    // missing set gives 0.
    EXPECT_EQ(CShapeReaderFast::GetAttributeDistinctValues(shp.c_str(), "NONE", statics), 1);
    EXPECT_TRUE(statics.IsEmpty());
    EXPECT_EQ(CShapeReaderFast::GetAttributeDistinctValues((dir / "x.shp").c_str(), "T", statics), 0);
    CStringArray names;
    ASSERT_EQ(CShapeReaderFast::GetAttributeNames(shp.c_str(), names), 1);
    EXPECT_EQ(Strings(names), (std::vector<std::string>{"T", "N"}));
}

TEST(FastReader, LongNamesFromTheAttFileOnlyWhenTheyCountEveryField)
{
    auto dir = FreshDir("att");
    const std::string shp = (dir / "s.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, {{{1}, {1}, {1}, {}, {}}}));
    // The keys are listed in the order of the map, which is sorted, and not in the order of the
    // file.
    struct Case {
        std::string att;
        std::vector<std::string> keys;
    };
    // 7 + 300 = 307 characters: the first run takes 254 of them (7 and 247 x) and leaves 53 for
    // the second.
    const std::string longLine = "LONGEST" + std::string(300, 'x') + "\n";
    // The set has two fields, ID and NAME. Long names replace them if the file gives exactly two,
    // counting the first word of each line and skipping blank lines; with one name or three the
    // table's own names stay.
    for (const Case& c : std::vector<Case>{
             {"Identifier of the feature\nFeatureName  with words after\n", {"FeatureName", "Identifier"}},
             {"OnlyOne\n", {"ID", "NAME"}},
             {"\n  \nFirst\nSecond\n", {"First", "Second"}},
             {"A\nB\nC\n", {"ID", "NAME"}},
             // Read in runs of 254 characters: one long line names two fields.
             {longLine, {"LONGEST" + std::string(247, 'x'), std::string(53, 'x')}},
         }) {
        WriteBytes(dir / "s.att", c.att);
        CShapeReaderFast r;
        ASSERT_EQ(r.Open(shp.c_str()), 1);
        CMap<CString, COleVariant> byName;
        ASSERT_EQ(r.ReadAttributes(1, byName), 1);
        std::vector<std::string> keys;
        for (auto& [k, v] : byName) keys.push_back(k.str());
        EXPECT_EQ(keys, c.keys) << c.att;
        CMap<CString, COleVariant> current;
        ASSERT_EQ(r.ReadCurrentAttributes(current), 1);
        EXPECT_EQ(current.GetCount(), 2);
        // ReadCurrentAttributes keeps the names of the table, even in the cases where the ".att"
        // file renamed the fields above.
        EXPECT_TRUE(current.map().count("ID"));
    }
}

TEST(FastReader, DamagedSetsFailCleanly)
{
    auto dir = FreshDir("damaged");
    const std::string shp = (dir / "g.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POLYLINE, Lines(3)));
    const std::string goodShp = ReadBytes(shp), goodShx = ReadBytes(dir / "g.shx"), goodDbf = ReadBytes(dir / "g.dbf");
    // The file header takes 100 bytes and the record header 8; the content length at byte 104
    // counts 16-bit words. A line of one part and two points has 80 bytes, so 40 words put the
    // second record at 100 + 8 + 80 = 188.
    const size_t second = 100 + 8 + 2 * static_cast<size_t>(BigAt(goodShp, 104));  // second record header

    // Works on a copy, so the sound bytes stay usable for the next case. Lengths and offsets are
    // big-endian in these files, while the shape type and the counts inside a record are
    // little-endian.
    auto setInt = [](std::string b, size_t at, int32_t v, bool big) {
        if (big) ShapeSwap4(&v);
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::string shp, shx;
        bool dbf;
        int opens;     // Open's result
        int features;  // features a scan reads
    };
    // Damage in the second record ends the scan after the first, and the intact third is not
    // reached. A shortened index or a wrong offset for record 2 (its entry starts at 100 + 8)
    // still lets the scan read all three. Inside a record, after its 8-byte header, the part count
    // is at 36, the point count at 40 and the first part start at 44.
    const std::vector<Case> cases = {
        {"sound", goodShp, goodShx, true, 1, 3},
        {"no dbf", goodShp, goodShx, false, 0, 0},
        {"shx of 92 bytes", goodShp, goodShx.substr(0, 92), true, 0, 0},
        {"shx of 93 bytes", goodShp, goodShx.substr(0, 93), true, 1, 3},
        {"shx of 100 bytes", goodShp, goodShx.substr(0, 100), true, 1, 3},
        {"shp cut in the second record", goodShp.substr(0, second + 20), goodShx, true, 1, 1},
        // An index claiming records where the shapes have no room for one.
        {"shp of a header only", goodShp.substr(0, 100), goodShx, true, 0, 0},
        {"shp shorter than a header", goodShp.substr(0, 60), goodShx, true, 0, 0},
        {"wrong file code", setInt(goodShp, 0, 9995, true), goodShx, true, 0, 0},
        {"multipatch", setInt(goodShp, 32, 31, false), goodShx, true, 0, 0},
        {"content length past the end", setInt(goodShp, second + 4, 1 << 28, true), goodShx, true, 1, 1},
        {"negative content length", setInt(goodShp, second + 4, -8, true), goodShx, true, 1, 1},
        {"part count beyond the record", setInt(goodShp, second + 8 + 36, 1 << 20, false), goodShx, true, 1, 1},
        {"point count beyond the record", setInt(goodShp, second + 8 + 40, 1 << 20, false), goodShx, true, 1, 1},
        {"negative point count", setInt(goodShp, second + 8 + 40, -1, false), goodShx, true, 1, 1},
        {"part start past the points", setInt(goodShp, second + 8 + 44, 7, false), goodShx, true, 1, 1},
        {"shx offset past the end", goodShp, setInt(goodShx, 108, 1 << 24, true), true, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The files are all written or removed anew, because the case before may have damaged or
        // deleted them.
        WriteBytes(shp, c.shp);
        WriteBytes(dir / "g.shx", c.shx);
        if (c.dbf) WriteBytes(dir / "g.dbf", goodDbf);
        else std::filesystem::remove(dir / "g.dbf");
        CShapeReaderFast r;
        ASSERT_EQ(r.Open(shp.c_str()), c.opens);
        if (!c.opens) {
            // A refused set leaves no shape type behind, and there is nothing further to ask of
            // it.
            EXPECT_EQ(r.GetShapeType(), 0);
            continue;
        }
        int features = 0;
        r.MoveFirst();
        while (r.ReadFeature()) ++features;
        EXPECT_EQ(features, c.features);
        // Searches and look-ups stay inside the file whatever the index says.
        RecordingClient client;
        r.SearchAll(&client, ORX_SEARCH_GEOMETRY, nullptr);
        r.RangeSearch(&client, 100, 100, -100, -100, 1000, 1000, nullptr, 0);
        // The numbers go one past each end of 1 to 3. The results are not compared, as they depend
        // on the damage; the calls just have to return.
        for (int id = 0; id <= 4; ++id) {
            r.IdentifyByObjectID(&client, id, ORX_SEARCH_GEOMETRY, nullptr);
            r.GetFeatureDimension(id);
            double a, b, cc, d;
            r.GetFeatureExtent(id, &a, &b, &cc, &d);
        }
        r.FindNearest(5, 2, 100, nullptr);
    }
}

TEST(FastReader, ConvertedSourcesDeliverViewerCoordinates)
{
    auto dir = FreshDir("convert");
    const std::string shp = (dir / "c.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POLYLINE, Lines(2)));
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(shp.c_str()), 1);
    // Dataset to viewer adds 1000 to x; back subtracts it.
    r.SetCoordinateConversion(1, 2, [](int from, int, double* x, double*) { *x += from == 1 ? 1000.0 : -1000.0; });
    double xmin = 0, xmax = 0;
    // Extents nobody wants may be null. The right edge is 10 + 3 + 1000 = 1013.
    ASSERT_EQ(r.CalculateExtents(nullptr, &xmin, nullptr, &xmax, nullptr), 1);
    EXPECT_EQ(xmin, 1000);
    EXPECT_EQ(xmax, 1013);
    RecordingClient client;
    // The window is given in viewer coordinates and means x from 9 to 20 in the file. The first
    // line ends at 3 and stays out; the second is delivered with the 1000 added.
    r.RangeSearch(&client, 1009, -1, 1020, 5, ORX_SEARCH_GEOMETRY, nullptr);  // the second line only
    EXPECT_EQ(client.calls, std::vector<std::string>{"World 2 2 parts 2 xy 1010,0 1013,4"});
    // (1010, 0) is (10, 0) in the file, where the second line starts.
    EXPECT_EQ(r.FindNearest(1010, 0, 1, nullptr), 2);
}

TEST(FastReader, WindowsFormPathsAndTextsInTheWesternCodePage)
{
    auto dir = FreshDir("paths");
    const std::string shp = (dir / "roads.shp").string();
    CShapeWriterFast w;
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD name;
    name.strName = "NOME";
    name.lType = 200;
    name.lSize = 12;
    fields.Add(name);
    ASSERT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POINT), 1);
    // A point needs no part sizes, and Z and M stay empty for a plain point set.
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    X.Add(1);
    Y.Add(2);
    CArray<COleVariant> values;
    values.Add(COleVariant("città"));
    ASSERT_EQ(w.WriteFeature(parts, X, Y, Z, M, values), 1);
    ASSERT_EQ(w.EndCreate(), 1);
    // In the table the accented letter is the single byte E0, looked for once EndCreate has
    // finished the set.
    EXPECT_NE(ReadBytes(dir / "roads.dbf").find("citt\xE0"), std::string::npos);

    // Both the separators and the case of the name differ from the file on disk, and Open has to
    // find "roads.shp" all the same.
    std::string windowsForm = (dir / "ROADS.SHP").string();
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    CShapeReaderFast r;
    ASSERT_EQ(r.Open(windowsForm.c_str()), 1);
    // The text comes back equal to the literal that was written, so the conversion to the code
    // page is undone on reading.
    EXPECT_EQ(r.GetFieldValue(1, "nome").strVal, "città");
}
