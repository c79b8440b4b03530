// The native vector set reader: records back from the writer, the choice of
// levels, the index and the sequential pass, filters and attribute queries,
// the export to a shapefile and damaged sets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "FileUtils.h"
#include "OrbalReader.h"
#include "OrbalSql.h"
#include "OrbalTestSupport.h"
#include "RecordingDC.h"
#include "ShapeFile.h"

using namespace orbaltest;
using orxtest::FreshDir;
using orxtest::ReadBytes;
using orxtest::RecordingClient;
using orxtest::RunCommand;
using orxtest::WriteBytes;

namespace {

// A grid of n x n square rings, each with 41 points on its outline (many
// near-collinear points that the levels thin away), numbered row by row.
std::vector<Feature> Squares(int n, double side = 10)
{
    std::vector<Feature> out;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // A square covers 0.8 of its cell, which leaves a gap to the next one. With the
            // default side the squares start at 0, 10, 20 and so on and are 8 wide, so the gaps
            // are 2 wide and a grid of 10 ends at 98.
            const double x0 = i * side, y0 = j * side, s = side * 0.8;
            Feature f;
            // The corners run up the left side first and so go round clockwise, with the first
            // corner repeated to give the fourth edge its end.
            const double cx[] = {x0, x0, x0 + s, x0 + s, x0};
            const double cy[] = {y0, y0 + s, y0 + s, y0, y0};
            for (int e = 0; e < 4; ++e)
                for (int k = 0; k < 10; ++k) {
                    // Each edge adds its start and nine points between, leaving its end to the
                    // next edge. Four edges give 40 points, and the closing point below makes 41.
                    f.x.push_back(cx[e] + (cx[e + 1] - cx[e]) * k / 10.0);
                    // Every second point is raised by 0.0001, so the horizontal edges are not
                    // perfectly straight and thinning has to work with a tolerance. It also lifts
                    // the top of the extent by that amount.
                    f.y.push_back(cy[e] + (cy[e + 1] - cy[e]) * k / 10.0 + (k % 2) * 1e-4);
                }
            f.x.push_back(x0);
            f.y.push_back(y0);
            f.parts = {static_cast<unsigned>(f.x.size())};
            out.push_back(f);
        }
    }
    return out;
}

// Numbers divisible by 3 get the name with an apostrophe, which needs care in a query text; the
// remaining odd ones are "north" and the even ones "south". For 1 to 6 this gives north, south,
// O'Brien road, south, north, O'Brien road. The expected numbers in the tests below follow from
// this pattern.
std::vector<std::string> Names(int n)
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(i % 3 == 0 ? "O'Brien road" : i % 2 ? "north" : "south");
    return out;
}

struct Fixture {
    std::filesystem::path dir;
    std::string path;
};

// Writes n * n squares as a polygon set. Without allRows only the first half of the features get
// an attribute row: with n = 2, features 1 and 2 have one, while 3 and 4 have geometry alone. A
// write failure is reported by EXPECT, because ASSERT cannot be used in a function that returns a
// value.
Fixture SquareSet(const char* name, int n, int levels, bool allRows = true)
{
    Fixture f{FreshDir(name), ""};
    f.path = (f.dir / "squares.orx").string();
    SetSpec spec;
    spec.shapeType = 5;
    spec.levels = levels;
    spec.width = spec.height = 10.0 * n;
    std::vector<std::string> names = Names(n * n);
    if (!allRows) names.resize(names.size() / 2);
    EXPECT_TRUE(WriteOrbal(f.path, spec, Squares(n), names));
    return f;
}

// Takes the feature number from each recorded call, which is the word after the first space:
// "World 23 1 parts 1" gives 23. A call without a number there would make stoi throw.
std::vector<int> Ids(const RecordingClient& c)
{
    std::vector<int> out;
    for (const std::string& s : c.calls) out.push_back(std::stoi(s.substr(s.find(' ') + 1)));
    return out;
}

}  // namespace

TEST(OrbalReader, RecordsReadBackAsWritten)
{
    const auto dir = FreshDir("orbal_read");
    const std::string path = (dir / "profiles").string();
    SetSpec spec;
    spec.shapeType = 13;  // line with Z and M
    spec.levels = 2;
    spec.resolution = 0.5;  // every coordinate below is a whole number of steps from the origin
    spec.xmin = 4;
    spec.ymin = 4;
    spec.width = 500;
    spec.height = 500;
    ASSERT_TRUE(WriteOrbal(path, spec,
                           {{{2, 3}, {4, 10, 20, 30, 40}, {4, 6, 8, 10, 12}, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
                            {{2}, {100, 200}, {100, 200}, {7, 8}, {0, 0}}},
                           {"a", "b"}));
    COrbalReader r;
    ASSERT_TRUE(r.Open((path + ".oro").c_str()));  // any extension names the set
    EXPECT_EQ(r.GetNumFeatures(), 2);
    EXPECT_EQ(r.GetShapeType(), SHP_POLYLINE_ZM);
    EXPECT_EQ(r.GetFeatureType(), FEATURE_LINE);
    EXPECT_EQ(r.m_bHasZ, 1);
    EXPECT_EQ(r.m_bHasM, 1);
    // The extent comes from the coordinates written, not from the width of 500 given in the
    // description.
    EXPECT_EQ(r.m_dXmax, 200);
    EXPECT_EQ(r.m_dZmin, 1);
    EXPECT_EQ(r.m_dZmax, 8);

    RecordingClient c;
    r.RangeSearch(&c, r.m_dXmin, r.m_dYmin, r.m_dXmax, r.m_dYmax, ORX_SEARCH_GEOMETRY, nullptr);
    // After "parts" come the point counts of the parts, so the five points of the first line are
    // split into 2 and 3.
    EXPECT_EQ(c.calls, std::vector<std::string>(
                           {"World 1 2 parts 2 3 xy 4,4 10,6 20,8 30,10 40,12 z 1 2 3 4 5 m 5 4 3 2 1",
                            "World 2 2 parts 2 xy 100,100 200,200 z 7 8 m 0 0"}));
    c.calls.clear();
    // Features are asked for in reverse order to show that direct access does not depend on
    // reading position. Number 3 lies past the end and must add no call, hence the two calls
    // expected below.
    EXPECT_TRUE(r.IdentifyByObjectID(&c, 2, ORX_SEARCH_EXTENT, nullptr));
    EXPECT_TRUE(r.IdentifyByObjectID(&c, 1, ORX_SEARCH_GEOMETRY, nullptr));
    EXPECT_FALSE(r.IdentifyByObjectID(&c, 3, ORX_SEARCH_GEOMETRY, nullptr));
    ASSERT_EQ(c.calls.size(), 2u);
    EXPECT_EQ(c.calls[0], "Extent 2 2 100,100,200,200");
    double b[4];
    ASSERT_TRUE(r.GetFeatureExtent(1, &b[0], &b[1], &b[2], &b[3]));
    EXPECT_EQ(std::vector<double>(b, b + 4), std::vector<double>({4, 4, 40, 12}));
    // The dimension of a line is its length in the plane. The two points also differ by 1 in z,
    // and counting that would give about 141.425 instead of 141.421, far outside the tolerance.
    EXPECT_NEAR(r.GetFeatureDimension(2), std::sqrt(2.0) * 100, 1e-9);

    // Sequential reading from the first record.
    ASSERT_TRUE(r.MoveFirst());
    ASSERT_TRUE(r.ReadFeature());
    EXPECT_EQ(r.m_nPoints, 5);
    ASSERT_TRUE(r.ReadFeature());
    EXPECT_EQ(r.m_nPoints, 2);
    EXPECT_FALSE(r.ReadFeature());  // the level blocks that follow are no feature records
    int count = 0;
    EXPECT_EQ(COrbalReader::GetDescription((path + ".orx").c_str(), &count),
              "ShapeType = " + GetShapeTypeName(SHP_POLYLINE_ZM) +
                  "\nExtents = (4,4) - (200,200)\nHasZ = 1    HasM = 1");
    EXPECT_EQ(count, 2);
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetNumFeatures(), 0);
}

// The level follows from the share of the set's area that the window covers: the smaller the
// share, the higher the level number, until -1 stands for full detail. Only the overload that
// takes a size in pixels chooses a level; the other one reads the full records.
TEST(OrbalReader, ScreenOperationsChooseTheLevelByWindowArea)
{
    const Fixture f = SquareSet("orbal_levels_read", 10, 4);
    COrbalReader r;
    ASSERT_TRUE(r.Open(f.path.c_str()));
    const double w = r.m_dXmax - r.m_dXmin, h = r.m_dYmax - r.m_dYmin;
    // The raised points make the height slightly more than 98, so the area is compared with a
    // tolerance.
    ASSERT_NEAR(w * h, 98.0 * 98.0, 0.1);
    struct Case {
        double share;
        int level;
    } cases[] = {{1.0, 0}, {0.6, 0}, {0.3, 1}, {0.1, 2}, {0.01, 3}, {0.005, -1}};
    std::vector<size_t> pointsPerLevel;
    for (const Case& c : cases) {
        // The square root turns a share of the area into a side. For 0.3 the side is about 53.7,
        // and 53.7 squared is about 0.3 of 98 squared. The width serves for both directions
        // because the set is almost square.
        const double side = std::sqrt(c.share) * w;
        RecordingClient client;
        r.RangeSearch(&client, 800, 800, r.m_dXmin, r.m_dYmin, r.m_dXmin + side, r.m_dYmin + side, nullptr, 0);
        EXPECT_EQ(r.GetChosenLevel(), c.level) << c.share;
        // Each window starts at the lower left corner of the set, so even the smallest, about 6.9
        // wide, touches the first square.
        ASSERT_FALSE(client.calls.empty()) << c.share;
    }
    // The same window at level 1 and at full detail: thinned records read fewer bytes.
    RecordingClient a, b;
    // The byte counter keeps running across searches, so the cost of each search is taken as a
    // difference.
    const int64_t before = r.GetBytesRead();
    r.RangeSearch(&a, 800, 800, r.m_dXmin, r.m_dYmin, r.m_dXmax, r.m_dYmax, nullptr, 0);
    const int64_t level = r.GetBytesRead() - before;
    // m_nPoints still describes the last record read, so it tells how detailed the records of the
    // search were.
    EXPECT_LE(r.m_nPoints, 6);  // a thinned square: its corners, without the closing point
    EXPECT_EQ(r.m_Z.GetSize(), 0);
    r.RangeSearch(&b, r.m_dXmin, r.m_dYmin, r.m_dXmax, r.m_dYmax, ORX_SEARCH_GEOMETRY, nullptr);
    const int64_t full = r.GetBytesRead() - before - level;
    EXPECT_EQ(r.m_nPoints, 41);
    EXPECT_EQ(a.calls.size(), 100u);
    EXPECT_LT(level * 4, full);
    // Each square at level 1 keeps only its corners.
    const std::string world = b.calls[0];
    EXPECT_NE(world.find("parts 41 "), std::string::npos);
}

TEST(OrbalReader, WholeWindowReadsInFeatureOrderAndPartialWindowsUseTheIndex)
{
    const Fixture f = SquareSet("orbal_search", 4, 0);
    COrbalReader r;
    ASSERT_TRUE(r.Open(f.path.c_str()));
    RecordingClient all;
    // The window is one unit larger than the set on every side, so it contains everything and the
    // features arrive in the order of their numbers.
    r.RangeSearch(&all, r.m_dXmin - 1, r.m_dYmin - 1, r.m_dXmax + 1, r.m_dYmax + 1, ORX_SEARCH_EXTENT, nullptr);
    std::vector<int> expected;
    for (int i = 1; i <= 16; ++i) expected.push_back(i);
    EXPECT_EQ(Ids(all), expected);

    // The squares of the first row cover 0 to 8, 10 to 18, 20 to 28 and 30 to 38. The window from
    // 15,5 to 25,15 therefore cuts the second and third squares of the first two rows, which are
    // 2, 3, 6 and 7.
    struct Case {
        double xmin, ymin, xmax, ymax;
        std::vector<int> ids;
    } cases[] = {
        {1, 1, 2, 2, {1}},
        {8.5, 8.5, 9.5, 9.5, {}},  // between the squares
        {15, 5, 25, 15, {2, 3, 6, 7}},
        {0, 30, 40, 31, {13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        RecordingClient client;
        r.RangeSearch(&client, c.xmin, c.ymin, c.xmax, c.ymax, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(Ids(client), c.ids) << c.xmin << "," << c.ymin;
    }
    EXPECT_EQ(r.FindNearest(9, 4, 5, nullptr), 1);  // 1 from squares 1 and 2: the first stays
    EXPECT_EQ(r.FindNearest(9.5, 4, 5, nullptr), 2);
    double d = 0;
    // The nearest corner is at about 38,38, well outside the radius of 1. The result is then -1,
    // and the distance is set to a huge value instead of being left alone.
    EXPECT_EQ(r.FindNearest(50, 50, 1, &d), -1);
    EXPECT_EQ(d, 1e300);

    RecordingClient sel;
    // Selecting by "inside" needs the whole square in the window. Squares 1 and 2 end at 18 and
    // fit into 19, while the third starts at 20.
    EXPECT_TRUE(r.SelectByRect(&sel, 0, 0, 19, 9, ORX_SELECT_INSIDE, nullptr));
    EXPECT_EQ(Ids(sel), std::vector<int>({1, 2}));

    // Drawing: every square as one polygon in pixels.
    CRecordingDC dc;
    RecordingClient style;
    r.Display(&dc, &style, 400, 400, r.m_dXmin, r.m_dYmin, r.m_dXmax, r.m_dYmax, "NAME", 0);
    EXPECT_EQ(dc.calls.size(), 16u);
    ASSERT_EQ(style.calls.size(), 16u);
    EXPECT_EQ(style.calls[0], "Attribute 1 3");
    style.calls.clear();
    dc.calls.clear();
    // An unknown column does not stop the drawing; the client is asked for a fixed style instead
    // of one by attribute.
    r.Display(&dc, &style, 400, 400, r.m_dXmin, r.m_dYmin, r.m_dXmax, r.m_dYmax, "no such column", 0);
    EXPECT_EQ(style.calls[0], "Fixed 1 3");
}

TEST(OrbalReader, PointSetsUseTheGridAndReadOneRecordEach)
{
    const auto dir = FreshDir("orbal_pointset");
    const std::string path = (dir / "wells.orx").string();
    SetSpec spec;
    spec.shapeType = 9;
    spec.resolution = 0.25;
    spec.xmin = 4;
    spec.ymin = 4;
    std::vector<Feature> pts;
    // Ten wells to a row, 20 apart, starting at 4,4. For i = 22 the well is at 44,44 with z 22,
    // and its number is 23. The coordinates are whole steps of the resolution, so they can be
    // compared as exact text.
    for (int i = 0; i < 50; ++i) pts.push_back({{1}, {4.0 + 20 * (i % 10)}, {4.0 + 20 * (i / 10)}, {double(i)}, {}});
    ASSERT_TRUE(WriteOrbal(path, spec, pts));
    COrbalReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    RecordingClient c;
    r.RangeSearch(&c, 40, 40, 70, 50, ORX_SEARCH_GEOMETRY, nullptr);
    EXPECT_EQ(c.calls, std::vector<std::string>({"World 23 1 parts 1 xy 44,44 z 22", "World 24 1 parts 1 xy 64,44 z 23"}));
    RecordingClient id;
    // The window arguments are all zero here. The hit depends on the point alone, which is 0.1
    // from well 24 and within the tolerance of 0.5.
    EXPECT_TRUE(r.Identify(&id, 0, 0, 0, 0, 64.1, 44, 0.5, nullptr));
    EXPECT_EQ(id.calls.size(), 1u);
}

TEST(OrbalReader, FilterRunsAsOneReadOnlyCondition)
{
    const Fixture f = SquareSet("orbal_filter", 4, 2);
    COrbalReader r;
    ASSERT_TRUE(r.Open(f.path.c_str()));
    // VALUE is ten times the number, so "> 60" leaves features from 7 on, and the even ones not
    // divisible by 3 are 8, 10, 14 and 16.
    ASSERT_TRUE(r.SetFilter("[NAME] = 'south' AND [VALUE] > 60"));
    EXPECT_EQ(r.GetNumFeatures(), 4);
    CArray<int> ids;
    r.ReadArrayObjectID(ids);
    // The array starts with a 0 that is no feature; the admitted numbers begin at index 1. Code
    // that walks this array has to skip the first element, as the comparison below does.
    EXPECT_EQ(ids.vec(), std::vector<int>({0, 8, 10, 14, 16}));
    RecordingClient all;
    r.RangeSearch(&all, -100, -100, 1000, 1000, ORX_SEARCH_EXTENT, nullptr);
    std::vector<int> admitted(ids.vec().begin() + 1, ids.vec().end());
    EXPECT_EQ(Ids(all), admitted);
    // The filter also hides features from direct access by number: feature 1 exists but is not
    // admitted.
    EXPECT_FALSE(r.IdentifyByObjectID(&all, 1, ORX_SEARCH_EXTENT, nullptr));
    double b[4];
    EXPECT_FALSE(r.GetFeatureExtent(1, &b[0], &b[1], &b[2], &b[3]));

    // The filtered extent decides between the index and the sequential pass.
    const double fx = r.m_dFilterXmin, fy = r.m_dFilterYmin;
    // The admitted squares lie in the second and fourth columns and from the second row up, so the
    // filtered extent starts near 10,10, inside the extent of the set.
    EXPECT_GT(fx, r.m_dXmin - 1e-9);
    EXPECT_GT(fy, r.m_dYmin);

    // Texts that are more than one condition never run.
    const std::string before = ReadBytes(f.dir / "squares.orb");
    for (const char* bad : {"1=1; DELETE FROM Attributes", "1=1 -- and more", "1=1 /* x */", "[NAME] = 'x",
                            "1=1) ; DROP TABLE Attributes; SELECT (1"}) {
        EXPECT_FALSE(r.SetFilter(bad)) << bad;
        // A refused text does not leave the earlier filter in force. The four features admitted
        // above turn back into all 16, so a caller must not go on as if the old filter still held.
        EXPECT_FALSE(r.m_bFilterActive) << bad;
        EXPECT_EQ(r.GetNumFeatures(), 16) << bad;
    }
    // A condition that writes cannot run on the read-only connection.
    EXPECT_FALSE(r.SetFilter("[OrbalCounter] IN (SELECT 1 FROM (SELECT load_extension('x')))"));
    EXPECT_EQ(ReadBytes(f.dir / "squares.orb"), before);
    // Semicolons inside literals are values, not statements.
    EXPECT_TRUE(r.SetFilter("[NAME] = 'a;b'"));
    // A valid condition that matches nothing is a success with no features. The filtered extent
    // then equals that of the whole set, and the number array holds only its leading 0.
    EXPECT_EQ(r.GetNumFeatures(), 0);
    EXPECT_EQ(r.m_dFilterXmax, r.m_dXmax);
    r.ReadArrayObjectID(ids);
    EXPECT_EQ(ids.vec(), std::vector<int>({0}));
    EXPECT_TRUE(r.SetFilter(""));
    EXPECT_EQ(r.GetNumFeatures(), 16);

    long n = 0;
    // Counting and measuring take their own condition and need no active filter. Of 16 features,
    // numbers 1, 5, 7, 11 and 13 are "north".
    EXPECT_TRUE(r.CalculateNumFeatures("[NAME] = 'north'", &n));
    EXPECT_EQ(n, 5);
    double e[4];
    // Feature 6 is the second square of the second row, so it runs from 10 to 18 in x.
    EXPECT_TRUE(r.CalculateExtents("[OrbalCounter] = 6", &e[0], &e[1], &e[2], &e[3]));
    EXPECT_NEAR(e[0], 10, 1e-9);
    EXPECT_NEAR(e[2], 18, 1e-9);
    RecordingClient q;
    // The column in this clause is not among the set's fields, yet the query accepts it as the
    // feature number.
    EXPECT_TRUE(r.SelectByQuery(&q, "QZVELKUNIQUEID IN (3, 5)", nullptr));
    EXPECT_EQ(Ids(q), std::vector<int>({3, 5}));
}

TEST(OrbalReader, IdentifiersAreQuotedAndSplitConditionsRefused)
{
    // Semicolons and comment signs split a condition only when they stand outside quotes and
    // brackets. A doubled quote inside a literal does not end it, while a literal left open is
    // refused, since whatever follows it in a larger statement would become part of it.
    struct Case {
        const char* text;
        bool single;
    } cases[] = {{"[a] = 1", true},          {"[a;] = 1", true},     {"x = ';--/*'", true}, {"x = 1;", false},
                 {"x = 1 -- c", false},      {"x /* c */ = 1", false}, {"x = 'open", false}, {"x = 'it''s'", true},
                 {"\"a;b\" = 1", true},      {"[a]] ; x", false}};
    for (const Case& c : cases) EXPECT_EQ(OrbalIsSingleCondition(c.text), c.single) << c.text;

    const auto dir = FreshDir("orbal_names");
    const std::string path = (dir / "odd.orx").string();
    COrbalWriter w;
    CArray<_ADO_FIELD> fields;
    // Both names hold a closing bracket, which would end a bracketed name early if it were put
    // into a statement as it stands. The second would even go on as a statement of its own.
    fields.Add(Field("we]ird", 200, 20));
    fields.Add(Field("x] FROM Attributes; --", 3));
    ASSERT_TRUE(w.BeginCreate(path.c_str(), &fields, 1, 0, 0, 0.01, 10, 10, 0));
    CUIntArray parts;
    CArray<double> x = Arr({1}), y = Arr({1}), none;
    CArray<COleVariant> v;
    // Values are given in the order in which the fields were added. The counter column is not
    // supplied here, though the set lists it as its first column below.
    v.Add(COleVariant(CString("p")));
    v.Add(COleVariant(int32_t(4)));
    ASSERT_TRUE(w.WriteFeature(parts, x, y, none, none, v));
    ASSERT_TRUE(w.EndCreate());
    COrbalReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    CStringArray values;
    CUIntArray counts;
    ASSERT_TRUE(r.GetFieldDistinctValues("we]ird", values, counts));
    EXPECT_EQ(values.vec(), std::vector<CString>({"p"}));
    EXPECT_EQ(VariantToLong(r.GetFieldValue(1, "x] FROM Attributes; --")), 4);
    CStringArray names;
    EXPECT_EQ(COrbalReader::GetAttributeNames(path.c_str(), names), 1);
    EXPECT_EQ(names.vec(), std::vector<CString>({"OrbalCounter", "we]ird", "x] FROM Attributes; --"}));
}

TEST(OrbalReader, FindTakesTheSearchTextAsAValue)
{
    const Fixture f = SquareSet("orbal_find", 3, 0);
    COrbalReader r;
    ASSERT_TRUE(r.Open(f.path.c_str()));
    CStringArray columns;
    columns.Add("NAME");
    CStringArray texts;
    CArray<int> ids;
    // With nine features, "O'Brien road" belongs to 3, 6 and 9 and "north" to 1, 5 and 7. A search
    // that is not partial must match the whole value, so "O'Brien" finds nothing. The last text
    // would match every row if it were pasted into the statement; as a value it matches none, and
    // the search still succeeds.
    struct Case {
        const char* text;
        int partial, all;
        std::vector<int> ids;
    } cases[] = {
        {"O'Brien road", 0, 1, {3, 6, 9}},
        {"O'Brien", 0, 1, {}},
        {"'Bri", 1, 1, {3, 6, 9}},
        {"orth", 1, 1, {1, 5, 7}},
        {"orth", 1, 0, {1}},
        {"' OR '1'='1", 1, 1, {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(r.Find(columns, c.text, c.partial, 0, c.all, nullptr, texts, ids)) << c.text;
        EXPECT_EQ(ids.vec(), c.ids) << c.text;
    }
    // Without the "all" flag each distinct text is reported once, with its first feature. VALUE >=
    // 50 leaves features 5 to 9, whose names are north, O'Brien road, north, south and O'Brien
    // road, so 5, 6 and 8 remain.
    ASSERT_TRUE(r.Find(columns, "o", 1, 0, 0, "[VALUE] >= 50", texts, ids));
    EXPECT_EQ(texts.vec(), std::vector<CString>({"north", "O'Brien road", "south"}));
    EXPECT_EQ(ids.vec(), std::vector<int>({5, 6, 8}));
    columns.Add("VALUE");
    // The text is looked for in both columns, and the reported text joins the values of both with
    // "#", whichever of them matched.
    ASSERT_TRUE(r.Find(columns, "90", 0, 0, 1, nullptr, texts, ids));
    EXPECT_EQ(texts.vec(), std::vector<CString>({"O'Brien road#90"}));
    CStringArray none;
    EXPECT_FALSE(r.Find(none, "x", 1, 0, 1, nullptr, texts, ids));
}

TEST(OrbalReader, AttributeValuesRowsAndStatics)
{
    const Fixture f = SquareSet("orbal_attr", 2, 0, false);  // rows for features 1 and 2 only
    COrbalReader r;
    ASSERT_TRUE(r.Open(f.path.c_str()));
    EXPECT_EQ(r.GetFieldCount(), 3);
    EXPECT_EQ(r.GetFieldName(0), "OrbalCounter");
    // Field names are matched without regard to case. Field numbers count from 0 with the counter
    // column first, so 1 is NAME and 2 is VALUE.
    EXPECT_EQ(r.GetFieldType("value"), ORX_adInteger);
    EXPECT_EQ(r.GetFieldType(1), ORX_adVarWChar);
    long size = 0;
    ASSERT_TRUE(r.GetFieldSize("NAME", &size, nullptr, nullptr, nullptr));
    EXPECT_EQ(size, 40);

    CArray<COleVariant> row;
    // Reading by feature number returns the counter as the first value, three in all. Reading the
    // current row below leaves it out and returns two, so row[0] is then the name. An index valid
    // for one of the calls is off by one for the other.
    ASSERT_TRUE(r.ReadAttributes(2, row));
    ASSERT_EQ(row.GetSize(), 3);
    EXPECT_EQ(VariantToLong(row[0]), 2);
    // Feature 3 has geometry but no attribute row, so the read fails even though the number is
    // valid.
    EXPECT_FALSE(r.ReadAttributes(3, row));
    CMap<CString, COleVariant> map;
    ASSERT_TRUE(r.ReadAttributes(1, map));
    EXPECT_EQ(map.GetCount(), 3);
    ASSERT_TRUE(r.MoveFirst());
    ASSERT_TRUE(r.ReadCurrentAttributes(row));
    ASSERT_EQ(row.GetSize(), 2);
    EXPECT_EQ(VariantToString(row[0]), "north");
    ASSERT_TRUE(r.NextFeature());
    ASSERT_TRUE(r.ReadCurrentAttributes(map));
    EXPECT_EQ(VariantToString(map["NAME"]), "south");
    // The walk ends after the second row, although the set has four features.
    EXPECT_FALSE(r.NextFeature());
    EXPECT_FALSE(r.ReadCurrentAttributes(row));

    // Values by number: a number without a row gives an empty value, and
    // the value before it is not cached under that number.
    EXPECT_EQ(VariantToString(r.GetFieldValue(1, "NAME")), "north");
    EXPECT_EQ(r.GetFieldValue(3, "NAME").vt, VT_EMPTY);
    EXPECT_EQ(r.GetFieldValue(3, "name").vt, VT_EMPTY);
    // Asking for feature 4 between two reads of feature 2 shows that a missing row neither returns
    // the previous value nor spoils it.
    EXPECT_EQ(VariantToLong(r.GetFieldValue(2, 2)), 20);
    EXPECT_EQ(r.GetFieldValue(4, 2).vt, VT_EMPTY);
    EXPECT_EQ(VariantToLong(r.GetFieldValue(2, 2)), 20);

    CStringArray values;
    CUIntArray counts;
    ASSERT_TRUE(r.GetFieldDistinctValues(1, values, counts));
    EXPECT_EQ(values.vec(), std::vector<CString>({"north", "south"}));
    EXPECT_EQ(counts.vec(), std::vector<unsigned>({1, 1}));
    CMap<int, int> ints;
    ASSERT_TRUE(r.GetFieldIntMap("VALUE", ints));
    // The maps are keyed by feature number and hold only features that have a row.
    EXPECT_EQ(ints.GetCount(), 2);
    EXPECT_EQ(ints[2], 20);
    CMap<int, CString> texts;
    ASSERT_TRUE(r.GetFieldStringMap("NAME", texts));
    EXPECT_EQ(texts[1], "north");

    CStringArray names;
    EXPECT_EQ(COrbalReader::GetAttributeNames(f.path.c_str(), names), 1);
    EXPECT_EQ(names.vec(), std::vector<CString>({"OrbalCounter", "NAME", "VALUE"}));
    CStringArray distinct;
    EXPECT_EQ(COrbalReader::GetAttributeDistinctValues(f.path.c_str(), "NAME", distinct), 1);
    EXPECT_EQ(distinct.vec(), std::vector<CString>({"north", "south"}));
    EXPECT_EQ(COrbalReader::GetAttributeNames((f.dir / "none.orx").c_str(), names), 0);
    EXPECT_EQ(COrbalReader::GetAttributeDistinctValues(f.path.c_str(), "missing", distinct), 0);
}

TEST(OrbalReader, ExportToAShapefileReadByTheShapefileTools)
{
    const Fixture f = SquareSet("orbal_export", 2, 1, false);
    COrbalReader r;
    ASSERT_TRUE(r.Open(f.path.c_str()));
    const std::string shp = (f.dir / "out.shp").string();
    CStringArray fields;
    RecordingClient c;
    ASSERT_TRUE(r.Export2Shapefile(&c, nullptr, shp.c_str(), &fields));
    // The list returned leaves out the counter column.
    EXPECT_EQ(fields.vec(), std::vector<CString>({"NAME", "VALUE"}));
    // The client is asked about each of the four features, including the two without an attribute
    // row, and those are exported as well.
    EXPECT_EQ(c.calls.size(), 4u);
    int status = -1;
    const std::string shpdump = RunCommand("shpdump " + shp, &status);
    ASSERT_EQ(status, 0) << shpdump;
    EXPECT_NE(shpdump.find("Shapefile Type: Polygon   # of Shapes: 4"), std::string::npos) << shpdump;
    // All 41 points arrive, so the export uses the full records even though the set has a thinned
    // level.
    EXPECT_NE(shpdump.find("Shape:3 (Polygon)  nVertices=41, nParts=1"), std::string::npos) << shpdump;
    const std::string dbfdump = RunCommand("dbfdump " + (f.dir / "out.dbf").string(), &status);
    ASSERT_EQ(status, 0) << dbfdump;
    EXPECT_NE(dbfdump.find("north"), std::string::npos) << dbfdump;
    EXPECT_NE(dbfdump.find("south"), std::string::npos) << dbfdump;

    // A client that refuses a feature leaves it out.
    c.calls.clear();
    // The client accepts one feature and refuses the rest. A refusal is not an error: the export
    // still succeeds and holds one shape.
    c.stopAfter = 1;
    ASSERT_TRUE(r.Export2Shapefile(&c, nullptr, (f.dir / "part.shp").c_str(), nullptr));
    EXPECT_NE(RunCommand("shpdump " + (f.dir / "part.shp").string()).find("# of Shapes: 1"), std::string::npos);
}

TEST(OrbalReader, DamagedSetsFailCleanly)
{
    const Fixture f = SquareSet("orbal_bad", 2, 1);
    const std::string orx = ReadBytes(f.dir / "squares.orx");
    COrbalReader r;
    // The header takes the first 400 bytes, with the shape type at 12. In the first record the
    // part count is at 416 and the point count at 424. Open checks the header only, so damage to
    // the header makes it fail, while damage to the records shows up when they are read. The
    // explicit length of 4 keeps the zero bytes in the patched strings.
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"header cut", orx.substr(0, 399), false},
        {"wrong magic", std::string("\x01\x02\x03\x04", 4) + orx.substr(4), false},
        {"unknown shape type", orx.substr(0, 12) + std::string("\x07\0\0\0", 4) + orx.substr(16), false},
        {"records cut", orx.substr(0, 500), true},
        {"point count past the end", orx.substr(0, 400 + 24) + std::string("\xff\xff\xff\x7f", 4) + orx.substr(428), true},
        {"part count past the end", orx.substr(0, 416) + std::string("\xff\xff\xff\x3f", 4) + orx.substr(420), true},
    };
    for (const Case& c : cases) {
        WriteBytes(f.dir / "squares.orx", c.bytes);
        // One reader serves all the cases, so Open is also called while the set of the previous
        // case is still open and has to replace it.
        const int opened = r.Open(f.path.c_str());
        EXPECT_EQ(opened != 0, c.opens) << c.name;
        if (!opened) {
            EXPECT_FALSE(r.IsOpen()) << c.name;
            continue;
        }
        ASSERT_TRUE(r.MoveFirst());
        EXPECT_FALSE(r.ReadFeature()) << c.name;
        RecordingClient client;
        // Each way of reading must end without delivering anything: the sequential read, the
        // search over the whole set and the drawing of a small window. A huge count must not be
        // trusted as a size to read.
        r.RangeSearch(&client, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_GEOMETRY, nullptr);
        EXPECT_TRUE(client.calls.empty()) << c.name;
        CRecordingDC dc;
        r.Display(&dc, &client, 100, 100, 0, 0, 0.5, 0.5, nullptr, 0);  // full detail
        EXPECT_TRUE(dc.calls.empty()) << c.name;
    }
    // The good geometry file is put back first, so the missing attribute database is the only
    // reason left for Open to fail.
    WriteBytes(f.dir / "squares.orx", orx);
    std::filesystem::remove(f.dir / "squares.orb");
    EXPECT_FALSE(r.Open(f.path.c_str()));
}

TEST(OrbalReader, AReadOnlyIndexOpensThroughAPrivateCopy)
{
    const Fixture f = SquareSet("orbal_ro", 3, 0);
    const auto ori = f.dir / "squares.ori";
    ::chmod(ori.c_str(), 0444);
    COrbalReader r;
    ASSERT_TRUE(r.Open(f.path.c_str()));
    // The path is saved before Close, because closing both deletes the copy and clears the path.
    const std::string copy = r.GetIndexCopyPath().str();
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(std::filesystem::path(copy).filename().string().substr(0, 3), "ORI");
    // Only the owner may read and write the copy, although the index it was made from is readable
    // by everyone.
    EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    RecordingClient c;
    // The search shows that the copy is a working index and not just a file that exists.
    r.RangeSearch(&c, 1, 1, 2, 2, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(Ids(c), std::vector<int>({1}));
    r.Close();
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(r.GetIndexCopyPath().IsEmpty());

    ::chmod(ori.c_str(), 0644);
    // Once the index is writable again it is opened directly, and no copy is made.
    ASSERT_TRUE(r.Open(f.path.c_str()));
    EXPECT_TRUE(r.GetIndexCopyPath().IsEmpty());
}
