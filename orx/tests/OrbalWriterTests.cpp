// The native vector set writer: header, records, offsets, index, levels and
// the attribute database, checked byte by byte against the layout.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cmath>

#include "FileUtils.h"
#include "OrbalFileSet.h"
#include "OrbalTestSupport.h"
#include "QzSpatialIndex.h"

using namespace orbaltest;
using orxtest::FreshDir;
using orxtest::ReadBytes;
using orxtest::DoubleAt;

namespace {

// Gives the value the tests expect in the file for a coordinate: whole resolution steps from the
// origin, rounded half up by adding 0.5 before the cast drops the fraction. With origin 98.4 and
// resolution 0.001, 100 becomes 1600.5 and is stored as 1600. Pass only values at or above the
// origin, because casting a double that truncates below zero to unsigned is undefined.
uint32_t Q(double v, double origin, double resolution)
{
    return static_cast<uint32_t>((v - origin) / resolution + 0.5);
}

// Collects the records of an index search.
struct Collect : QzSpatialIndexCaller {
    std::vector<std::string> records;
    int Hit(void*, int) override { return 1; }
    int HitRect(double, double, double, double, void* r, int size) override
    {
        // The length is passed explicitly because index records are binary and contain zero bytes,
        // which would end a plain C string early.
        records.emplace_back(static_cast<char*>(r), static_cast<size_t>(size));
        return 1;
    }
    // Point hits go through HitRect with a dummy box, so both kinds of hit end up in the same
    // list.
    int HitPoint(double, double, void* r, int size) override { return HitRect(0, 0, 0, 0, r, size); }
};

}  // namespace

TEST(OrbalWriter, PolygonSetLayoutWithLevels)
{
    // The expected offsets are worked out by hand from the two features below, so changing a part
    // or point count moves every later offset in this test.
    const auto dir = FreshDir("orbal_layout");
    const std::string path = (dir / "parcels.orx").string();
    SetSpec spec;
    spec.shapeType = 15;  // polygon with Z and M
    spec.levels = 7;      // more than four: four
    spec.xmin = 100;
    spec.ymin = 200;
    spec.width = 400;
    spec.height = 300;
    // The boxes are 100..300 by 200..400 and 400..500 by 300..500. They do not overlap, which lets
    // the index search at the end find the second feature alone.
    std::vector<Feature> features = {
        {{5}, {100, 300, 300, 100, 100}, {200, 200, 400, 400, 200}, {1, 2, 3, 4, 1}, {9, 8, 7, 6, 9}},
        {{4, 4}, {400, 500, 450, 400, 410, 420, 415, 410}, {300, 300, 500, 300, 310, 310, 320, 310},
         {5, 5, 5, 5, 6, 6, 6, 6}, {0, 0, 0, 0, 1, 1, 1, 1}},
    };
    ASSERT_TRUE(WriteOrbal(path, spec, features, {"a", "b"}));

    const std::string orx = ReadBytes(dir / "parcels.orx");
    const std::string oro = ReadBytes(dir / "parcels.oro");
    // The stored origin lies 0.4 percent of the width and height below the requested corner: 100 -
    // 1.6 = 98.4 and 200 - 1.2 = 198.8.
    const double ox = 100 - 0.004 * 400, oy = 200 - 0.004 * 300, r = 0.001;
    EXPECT_EQ(U32At(orx, 0), 0x030387DDu);
    EXPECT_EQ(U32At(orx, 4), 1u);
    EXPECT_EQ(U32At(orx, 8), 3u);
    EXPECT_EQ(U32At(orx, 12), 15u);
    EXPECT_EQ(U32At(orx, 16), 0u);
    EXPECT_DOUBLE_EQ(DoubleAt(orx, 24), ox);
    EXPECT_DOUBLE_EQ(DoubleAt(orx, 32), oy);
    EXPECT_DOUBLE_EQ(DoubleAt(orx, 40), r);
    // The header ranges come from the points written, not from the layout: x and y run 100..500
    // and 200..500 over both features, z 1..6 and m 0..9.
    EXPECT_EQ(DoubleAt(orx, 48), 100);
    EXPECT_EQ(DoubleAt(orx, 56), 200);
    EXPECT_EQ(DoubleAt(orx, 64), 500);
    EXPECT_EQ(DoubleAt(orx, 72), 500);
    EXPECT_EQ(DoubleAt(orx, 80), 1);
    EXPECT_EQ(DoubleAt(orx, 88), 6);
    EXPECT_EQ(DoubleAt(orx, 96), 0);
    EXPECT_EQ(DoubleAt(orx, 104), 9);
    EXPECT_EQ(U32At(orx, 112), 4u);
    // Size of an index record: 16 bytes for number and offset plus 4 for each of the four levels.
    EXPECT_EQ(U32At(orx, 116), 32u);
    // The header takes 400 bytes, so the first feature record starts there.
    EXPECT_EQ(U32At(orx, 120), 400u);
    EXPECT_EQ(U32At(orx, 124), 0u);
    // The tolerance of level k is the smaller side of the set, here the height 300, divided by
    // 2048 and by k. Level 1 gets about 0.146 and level 4 about 0.037, so higher levels keep more
    // detail.
    for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(DoubleAt(orx, 160 + 8 * (k - 1)), 300.0 / 2048 / k) << k;
    EXPECT_EQ(U32At(orx, 192), 2u);

    // Feature 1: box, parts, counts, steps, the Z block, the M block.
    size_t at = 400;
    EXPECT_EQ(U32At(orx, at), Q(100, ox, r));
    EXPECT_EQ(U32At(orx, at + 4), Q(200, oy, r));
    EXPECT_EQ(U32At(orx, at + 8), Q(300, ox, r));
    EXPECT_EQ(U32At(orx, at + 12), Q(400, oy, r));
    EXPECT_EQ(U32At(orx, at + 16), 1u);
    EXPECT_EQ(U32At(orx, at + 20), 5u);
    EXPECT_EQ(U32At(orx, at + 24), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(U32At(orx, at + 28 + 4 * i), Q(features[0].x[i], ox, r));
        EXPECT_EQ(U32At(orx, at + 48 + 4 * i), Q(features[0].y[i], oy, r));
    }
    EXPECT_EQ(DoubleAt(orx, at + 68), 1);
    EXPECT_EQ(DoubleAt(orx, at + 76), 4);
    EXPECT_EQ(DoubleAt(orx, at + 84 + 8 * 2), 3);
    EXPECT_EQ(DoubleAt(orx, at + 124), 6);   // mmin
    EXPECT_EQ(DoubleAt(orx, at + 132), 9);   // mmax
    // Five m values of 8 bytes end the first record, so it is 180 bytes long and the second starts
    // at 580.
    const size_t second = at + 140 + 40;
    EXPECT_EQ(U32At(orx, second + 16), 2u);  // two rings
    EXPECT_EQ(U32At(orx, second + 20), 4u);
    EXPECT_EQ(U32At(orx, second + 24), 4u);
    // The total point count comes after the part sizes, so with two rings it sits at 28 instead of
    // 24.
    EXPECT_EQ(U32At(orx, second + 28), 8u);

    // ".oro": 24 + 4 x 4 bytes per feature.
    ASSERT_EQ(oro.size(), 2u * 40u);
    EXPECT_EQ(U32At(oro, 0), Q(100, ox, r));
    // An entry holds the box in 16 bytes, the 8-byte record offset, then one 4-byte offset per
    // level.
    EXPECT_EQ(I64At(oro, 16), 400);
    EXPECT_EQ(I64At(oro, 40 + 16), static_cast<int64_t>(second));
    // Level offsets count from the start of their own level block, so the first feature has 0 in
    // all four.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(U32At(oro, 24 + 4 * k), 0u);

    // Level blocks follow the records; the first starts where they end.
    const size_t recordsEnd = second + 16 + 4 + 8 + 4 + 64 + 16 + 64 + 16 + 64;
    EXPECT_EQ(I64At(orx, 128), static_cast<int64_t>(recordsEnd));
    for (int k = 1; k <= 4; ++k) {
        // The header keeps the absolute start of each level block as a 64-bit value from 128 on.
        // Adding the feature's 4-byte offset from the \".oro\" entry gives the position of its
        // level record.
        const int64_t block = I64At(orx, 128 + 8 * (k - 1));
        // Level record of feature 2: its full box, then its thinned parts.
        const int64_t rec = block + U32At(oro, 40 + 24 + 4 * (k - 1));
        EXPECT_EQ(U32At(orx, static_cast<size_t>(rec)), Q(400, ox, r)) << k;
        EXPECT_EQ(U32At(orx, static_cast<size_t>(rec) + 16), 2u) << k;
        // Two part sizes precede the point count here too, hence offset 28. The part sizes must
        // add up to it even after thinning.
        const uint32_t n = U32At(orx, static_cast<size_t>(rec) + 28);
        EXPECT_EQ(U32At(orx, static_cast<size_t>(rec) + 20) + U32At(orx, static_cast<size_t>(rec) + 24), n);
        // Rings lose their closing point.
        EXPECT_LE(n, 6u) << k;
    }
    // No length is stored for the last block, so it is checked against the one before: levels 3
    // and 4 come out equally long for these features, and the file must end right after level 4.
    EXPECT_EQ(static_cast<int64_t>(orx.size()), I64At(orx, 128 + 24) + (I64At(orx, 128 + 24) - I64At(orx, 128 + 16)));

    // No temporary level file is left.
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(std::filesystem::exists(path + std::to_string(k))) << k;

    // The index holds the 32-byte records: number, offset, level offsets.
    QzSpatialIndex ix = Qzspndx_Open((dir / "parcels.ori").c_str(), 0, 32, true);
    Collect hits;
    // The search box starts at x = 350, beyond the first feature's right edge at 300, so only the
    // second can match.
    Qzspndx_RangeSearchRect(ix, 350, 250, 600, 600, &hits);
    Qzspndx_Close(ix);
    // This has to be an ASSERT, since the checks after it read element 0.
    ASSERT_EQ(hits.records.size(), 1u);
    EXPECT_EQ(U32At(hits.records[0], 0), 2u);
    EXPECT_EQ(I64At(hits.records[0], 8), static_cast<int64_t>(second));
    // Bytes 16 to 31 of the index record repeat the four level offsets of the second \".oro\"
    // entry, which start at 40 + 24.
    EXPECT_EQ(hits.records[0].substr(16, 16), oro.substr(40 + 24, 16));
}

TEST(OrbalWriter, LevelsAndTolerancesByShapeType)
{
    // Line and polygon types accept up to four levels, and both -1 and anything above four give
    // four. The point and multipoint types 1, 8, 11 and 18 get none whatever is asked.
    struct Case {
        int type, asked, levels;
    } cases[] = {{3, 7, 4}, {3, 2, 2}, {3, 3, 3}, {3, -1, 4}, {3, 0, 0}, {5, 4, 4}, {25, 1, 1},
                 {1, 4, 0}, {8, 4, 0}, {18, 2, 0}, {11, 3, 0}};
    const auto dir = FreshDir("orbal_levels");
    for (const Case& c : cases) {
        COrbalWriter w;
        CArray<_ADO_FIELD> fields;
        // The requested level count is part of the name because type 3 occurs several times and
        // each case needs its own set.
        const std::string path = (dir / ("set" + std::to_string(c.type) + "_" + std::to_string(c.asked))).string();
        ASSERT_TRUE(w.BeginCreate(path.c_str(), &fields, c.type, 0, 0, 0.01, 8192, 4096, c.asked));
        EXPECT_EQ(w.GetLevels(), c.levels) << c.type << " " << c.asked;
        // With sides 8192 and 4096 the smaller one counts, giving 2, 1, 0.67 and 0.5. Levels
        // beyond the granted number report 0.
        for (int k = 1; k <= 4; ++k)
            EXPECT_DOUBLE_EQ(w.GetTolerance(k), k <= c.levels ? 4096.0 / 2048 / k : 0.0) << c.type << " " << k;
        ASSERT_TRUE(w.EndCreate());
        const std::string orx = ReadBytes(path + ".orx");
        EXPECT_EQ(U32At(orx, 112), static_cast<uint32_t>(c.levels));
        // Only the single point types 1 and 11 set this flag; multipoints do not.
        EXPECT_EQ(U32At(orx, 16), (c.type == 1 || c.type == 11) ? 1u : 0u);
        // An empty set keeps the empty ranges.
        EXPECT_EQ(DoubleAt(orx, 48), 1.7976931348623157e308);
        // The empty range is inverted, with the largest double as minimum and its negative as
        // maximum, so the first real value replaces both ends.
        EXPECT_EQ(DoubleAt(orx, 64), -1.7976931348623157e308);
    }
    COrbalWriter w;
    CArray<_ADO_FIELD> fields;
    // Shape type 7 is not accepted, and a writer whose BeginCreate failed must also answer false
    // from EndCreate.
    EXPECT_FALSE(w.BeginCreate((dir / "bad").c_str(), &fields, 7, 0, 0, 1, 1, 1, 0));
    EXPECT_FALSE(w.EndCreate());
}

TEST(OrbalWriter, PointAndMultipointRecords)
{
    const auto dir = FreshDir("orbal_points");
    SetSpec spec;
    spec.shapeType = 11;  // point with Z and M
    const std::string points = (dir / "wells").string();
    ASSERT_TRUE(WriteOrbal(points, spec, {{{1}, {10.5}, {20.25}, {3.5}, {7}}, {{1}, {30}, {40}, {1}, {2}}}));
    const std::string orx = ReadBytes(points + ".orx");
    const std::string oro = ReadBytes(points + ".oro");
    // The default layout starts at 0 and is 1000 wide and high, so the origin is 0 - 0.004 * 1000
    // = -4 on both axes.
    const double o = -4, r = 0.001;
    EXPECT_EQ(U32At(orx, 8), 1u);
    EXPECT_EQ(U32At(orx, 16), 1u);  // grid of points
    EXPECT_EQ(U32At(orx, 112), 0u);
    // These eight values cover the four block starts at 128 and the four tolerances at 160, and
    // stop just before the feature count at 192.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(I64At(orx, 128 + 8 * k), 0) << k;
    // A point record has no box or counts: two 4-byte steps, then z and m as doubles, 24 bytes in
    // all.
    ASSERT_EQ(orx.size(), 400u + 2 * 24);
    EXPECT_EQ(U32At(orx, 400), Q(10.5, o, r));
    EXPECT_EQ(U32At(orx, 404), Q(20.25, o, r));
    EXPECT_EQ(DoubleAt(orx, 408), 3.5);
    EXPECT_EQ(DoubleAt(orx, 416), 7);
    // Without levels an entry is only the box and the record offset.
    ASSERT_EQ(oro.size(), 2u * 24);
    EXPECT_EQ(U32At(oro, 0), U32At(oro, 8));  // the point twice
    EXPECT_EQ(I64At(oro, 24 + 16), 424);
    EXPECT_EQ(DoubleAt(orx, 80), 1);
    EXPECT_EQ(DoubleAt(orx, 88), 3.5);

    spec.shapeType = 18;  // multipoint with Z and M: class 1, R-tree
    const std::string multi = (dir / "clusters").string();
    ASSERT_TRUE(WriteOrbal(multi, spec, {{{}, {1, 5, 3}, {2, 0, 9}, {4, 6, 5}, {1, 1, 0}}}));
    const std::string m = ReadBytes(multi + ".orx");
    EXPECT_EQ(U32At(m, 8), 1u);
    EXPECT_EQ(U32At(m, 16), 0u);
    EXPECT_EQ(U32At(m, 400), Q(1, o, r));
    EXPECT_EQ(U32At(m, 404), Q(0, o, r));
    EXPECT_EQ(U32At(m, 408), Q(5, o, r));
    EXPECT_EQ(U32At(m, 412), Q(9, o, r));
    // A multipoint record goes straight from the box to the point count, with no part count or
    // sizes. Three x steps then start at 420 and three y steps at 432.
    EXPECT_EQ(U32At(m, 416), 3u);
    EXPECT_EQ(U32At(m, 420 + 4), Q(5, o, r));
    EXPECT_EQ(U32At(m, 432 + 8), Q(9, o, r));
    EXPECT_EQ(DoubleAt(m, 444), 4);  // zmin
    EXPECT_EQ(DoubleAt(m, 452), 6);  // zmax
    EXPECT_EQ(DoubleAt(m, 460 + 16), 5);
    EXPECT_EQ(DoubleAt(m, 484), 0);  // mmin
    EXPECT_EQ(DoubleAt(m, 492), 1);  // mmax
    // The last of three m values ends at 524, which makes the record 124 bytes long.
    EXPECT_EQ(m.size(), 400u + 524 - 400);
}

TEST(OrbalWriter, QuantizationRoundsHalfUpAndRefusesWhatCannotBeStored)
{
    uint32_t q = 0;
    EXPECT_TRUE(OrbalQuantize(2.5, 0, 1, &q));
    EXPECT_EQ(q, 3u);
    EXPECT_TRUE(OrbalQuantize(2.4999, 0, 1, &q));
    EXPECT_EQ(q, 2u);
    EXPECT_TRUE(OrbalQuantize(-0.5, 0, 1, &q));  // half a step below rounds up to 0
    EXPECT_EQ(q, 0u);
    // -0.6 + 0.5 is -0.1, which a bare cast would turn into 0, so the range has to be tested
    // before converting.
    EXPECT_FALSE(OrbalQuantize(-0.6, 0, 1, &q));
    EXPECT_TRUE(OrbalQuantize(4294967295.0, 0, 1, &q));
    EXPECT_EQ(q, 4294967295u);
    // Adding 0.5 gives 4294967296, one more than 32 bits can hold.
    EXPECT_FALSE(OrbalQuantize(4294967295.5, 0, 1, &q));
    EXPECT_FALSE(OrbalQuantize(std::nan(""), 0, 1, &q));

    // A refused feature takes no number and leaves no trace.
    const auto dir = FreshDir("orbal_refuse");
    const std::string path = (dir / "roads").string();
    COrbalWriter w;
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 10));
    ASSERT_TRUE(w.BeginCreate(path.c_str(), &fields, 3, 0, 0, 0.001, 100, 100, 2));
    CUIntArray parts = Sizes({2});
    CArray<double> none;
    CArray<COleVariant> values;
    values.Add(COleVariant(CString("x")));
    // The first point of each pair can be stored and the second cannot, so the writer meets the
    // bad value only after a good one. With resolution 0.001, 5e6 needs 5e9 steps, more than the
    // 4.29e9 available.
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> refused = {
        {{0, -10}, {0, 0}},            // below the origin
        {{0, 5e6}, {0, 0}},            // past 2^32 steps
        {{0, 1}, {0, std::nan("")}},   // not a number
    };
    for (const auto& [x, y] : refused) {
        CArray<double> X = Arr(x), Y = Arr(y);
        EXPECT_FALSE(w.WriteFeature(parts, X, Y, none, none, values));
    }
    CArray<double> missing;
    CArray<double> X = Arr({1, 2}), Y = Arr({1, 2});
    EXPECT_FALSE(w.WriteFeature(parts, X, missing, none, none, values));  // no Y
    EXPECT_EQ(w.GetFeatureCount(), 0);
    EXPECT_TRUE(w.WriteFeature(parts, X, Y, none, none, values));
    EXPECT_EQ(w.GetFeatureCount(), 1);
    ASSERT_TRUE(w.EndCreate());
    EXPECT_EQ(U32At(ReadBytes(path + ".orx"), 192), 1u);
    // One entry only: 24 bytes plus 4 for each of the two levels.
    EXPECT_EQ(ReadBytes(path + ".oro").size(), 24u + 8);
    // The accepted feature gets number 1, which shows that the four refusals before it used up no
    // numbers and left no rows.
    EXPECT_EQ(QueryOrb(path + ".orb", "SELECT * FROM Attributes"), std::vector<std::string>({"1|x"}));
}

TEST(OrbalWriter, ThinningOfLinesAndRings)
{
    // The part arrays hold point counts per part, and the coordinates of all parts run on in one
    // list. When {3, 2} is thinned to {2, 2}, the second part's points therefore move from index 3
    // to index 2.
    struct Case {
        const char* name;
        bool polygon;
        double tolerance;
        std::vector<unsigned> parts;
        std::vector<double> x, y;
        std::vector<unsigned> keptParts;
        std::vector<double> keptX, keptY;
    } cases[] = {
        {"two points stay", false, 10, {2}, {0, 1}, {0, 1}, {2}, {0, 1}, {0, 1}},
        {"closed three points thinned over the first two", false, 10, {3}, {0, 5, 0}, {0, 0, 0}, {2}, {0, 5}, {0, 0}},
        {"line within tolerance", false, 1, {4}, {0, 1, 2, 3}, {0, 0.1, -0.1, 0}, {2}, {0, 3}, {0, 0}},
        {"first part thinned, second kept, both moved", false, 1, {3, 2}, {0, 1, 2, 10, 20}, {0, 0.2, 0, 5, 5},
         {2, 2}, {0, 2, 10, 20}, {0, 0, 5, 5}},
        // A clockwise square ring with a small inward notch on its bottom
        // edge: the notch tip turns left between two short edges and goes;
        // the closing point goes as well.
        {"notch removed", true, 1, {8}, {0, 0, 10, 10, 6, 5, 4, 0}, {0, 10, 10, 0, 0, 1.5, 0, 0}, {6},
         {0, 0, 10, 10, 6, 4}, {0, 10, 10, 0, 0, 0}},
        // The same spike pointing out of the ring: its tip turns right and
        // stays, the point before it turns left next to a short edge and goes.
        {"outward spike", true, 1, {8}, {0, 0, 10, 10, 6, 5, 4, 0}, {0, 10, 10, 0, 0, -1.5, 0, 0}, {6},
         {0, 0, 10, 10, 5, 4}, {0, 10, 10, 0, -1.5, 0}},
    };
    for (const Case& c : cases) {
        CUIntArray parts = Sizes(c.parts);
        CArray<double> x = Arr(c.x), y = Arr(c.y);
        // The arrays are thinned in place, so from here on they hold the result and the input
        // survives only in the case itself.
        COrbalWriter::SimplifyParts(c.polygon, c.tolerance, parts, x, y);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parts.GetSize(), static_cast<int>(c.keptParts.size()));
        std::vector<unsigned> gotParts(parts.GetData(), parts.GetData() + parts.GetSize());
        std::vector<double> gx(x.GetData(), x.GetData() + x.GetSize()), gy(y.GetData(), y.GetData() + y.GetSize());
        EXPECT_EQ(gotParts, c.keptParts);
        // Exact comparison of doubles is right here, because thinning drops points but never
        // computes new coordinates.
        EXPECT_EQ(gx, c.keptX);
        EXPECT_EQ(gy, c.keptY);
    }
}

TEST(OrbalWriter, AttributeDatabaseColumnsIndexAndRows)
{
    const auto dir = FreshDir("orbal_db");
    const std::string path = (dir / "towns").string();
    COrbalWriter w;
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("A", 200, 20));
    fields.Add(Field("A", 3));
    fields.Add(Field("A", 5));
    fields.Add(Field("OrbalCounter", 3));
    ASSERT_TRUE(w.BeginCreate(path.c_str(), &fields, 1, 0, 0, 0.001, 100, 100, 0));
    std::vector<std::string> names;
    for (int i = 0; i < fields.GetSize(); ++i) names.push_back(fields[i].strName.str());
    // BeginCreate changes the caller's array: it puts the counter in front and renames duplicates,
    // comparing with names already taken. The third A meets A and then A1, so it ends as A12, and
    // the caller's own OrbalCounter becomes OrbalCounter1.
    EXPECT_EQ(names, std::vector<std::string>({"OrbalCounter", "A", "A1", "A12", "OrbalCounter1"}));
    EXPECT_EQ(fields[0].lType, 3);
    EXPECT_EQ(fields[0].lSize, 4);

    CUIntArray parts;
    CArray<double> none, x = Arr({1}), y = Arr({2});
    CArray<COleVariant> byPosition;
    // Values by position leave out the counter, so the first goes to A and the second to A1. The
    // columns without a value stay empty.
    byPosition.Add(COleVariant(CString("first")));
    byPosition.Add(COleVariant(int32_t(7)));
    ASSERT_TRUE(w.WriteFeature(parts, x, y, none, none, byPosition));
    CArray<COleVariant> empty;
    // The feature still takes number 2, which is why the rows read back at the end are 1, 3 and 4.
    ASSERT_TRUE(w.WriteFeature(parts, x, y, none, none, empty));  // no row
    CMap<CString, COleVariant> byName;
    // Names match without regard to case, so this fills A1. A name that is no column is ignored
    // and does not make the write fail.
    byName.SetAt("a1", COleVariant(int32_t(9)));
    byName.SetAt("ORBALCOUNTER", COleVariant(int32_t(999)));  // never the counter
    byName.SetAt("missing", COleVariant(int32_t(1)));
    ASSERT_TRUE(w.WriteFeature(parts, x, y, none, none, byName));
    CMap<CString, COleVariant> nothing;
    ASSERT_TRUE(w.WriteFeature(parts, x, y, none, none, nothing));  // a row with the number only
    ASSERT_TRUE(w.EndCreate());

    const std::string orb = path + ".orb";
    EXPECT_EQ(QueryOrb(orb, "SELECT name FROM pragma_table_info('Attributes') ORDER BY cid"),
              std::vector<std::string>({"OrbalCounter", "A", "A1", "A12", "OrbalCounter1"}));
    // The word unique is quoted because it is an SQL keyword. The 1 after the index name marks the
    // index as unique.
    EXPECT_EQ(QueryOrb(orb, "SELECT name, \"unique\" FROM pragma_index_list('Attributes')"),
              std::vector<std::string>({"OrbalCounter|1"}));
    EXPECT_EQ(QueryOrb(orb, "SELECT name FROM pragma_index_info('OrbalCounter')"),
              std::vector<std::string>({"OrbalCounter"}));
    EXPECT_EQ(QueryOrb(orb, "SELECT [OrbalCounter], [A], [A1] FROM Attributes ORDER BY 1"),
              std::vector<std::string>({"1|first|7", "3||9", "4||"}));
}

TEST(OrbalWriter, TemporaryLevelFilesGoWhenTheWriterStopsMidWrite)
{
    const auto dir = FreshDir("orbal_temp");
    const std::string path = (dir / "rivers").string();
    CArray<_ADO_FIELD> fields;
    {
        // The inner block destroys the writer without EndCreate, so removing the level files is
        // left to its destructor.
        COrbalWriter w;
        ASSERT_TRUE(w.BeginCreate(path.c_str(), &fields, 3, 0, 0, 0.001, 100, 100, 3));
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::filesystem::exists(path + ".orx" + std::to_string(k))) << k;
    }
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::filesystem::exists(path + ".orx" + std::to_string(k))) << k;

    COrbalWriter w;
    ASSERT_TRUE(w.BeginCreate(path.c_str(), &fields, 3, 0, 0, 0.001, 100, 100, 2));
    const std::string other = (dir / "lakes").string();
    ASSERT_TRUE(w.BeginCreate(other.c_str(), &fields, 5, 0, 0, 0.001, 100, 100, 1));  // resets the first
    for (int k = 0; k < 2; ++k) EXPECT_FALSE(std::filesystem::exists(path + ".orx" + std::to_string(k))) << k;
    // The set being written keeps its temporary file until EndCreate, which removes it.
    EXPECT_TRUE(std::filesystem::exists(other + ".orx0"));
    ASSERT_TRUE(w.EndCreate());
    EXPECT_FALSE(std::filesystem::exists(other + ".orx0"));
}

namespace {

int FillUp(const std::string& path)
{
    // By default, exceeding the file size limit kills the process with this signal. Ignoring it
    // makes the write call fail instead, which is the case under test.
    std::signal(SIGXFSZ, SIG_IGN);
    COrbalWriter w;
    CArray<_ADO_FIELD> fields;
    if (!w.BeginCreate(path.c_str(), &fields, 3, 0, 0, 0.001, 1000, 1000, 1)) return 10;
    // The limit is set only after BeginCreate, so creating the set cannot be what fails. It
    // applies to the whole process and lowers the hard limit too, so this function belongs in a
    // child process.
    rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<double> xs, ys;
    // A record of 20000 points takes 28 + 160000 bytes, so the first fits into 262144 bytes and
    // the second does not. Ten tries leave room for buffering that delays the error.
    for (int i = 0; i < 20000; ++i) {
        xs.push_back(i * 0.01);
        ys.push_back((i % 2) * 5.0);
    }
    CUIntArray parts = Sizes({20000});
    CArray<double> X = Arr(xs), Y = Arr(ys), none;
    CArray<COleVariant> values;
    int failedAt = -1;
    for (int f = 0; f < 10; ++f)
        if (!w.WriteFeature(parts, X, Y, none, none, values) && failedAt < 0) failedAt = f;
    // One more write after the loop must fail as well, which shows that the error sticks.
    const bool later = !w.WriteFeature(parts, X, Y, none, none, values);
    const bool end = w.EndCreate();
    // Exit code 0 means the failure was seen, lasted and reached EndCreate; 1 means one of these
    // did not hold, and 10 that the set could not be created.
    return failedAt >= 0 && later && !end ? 0 : 1;
}

}  // namespace

TEST(OrbalWriterDeathTest, AFailedWriteIsLatchedAndEndCreateAnswersFalse)
{
    // In this style the child starts the test program again and runs this test from the top, so it
    // makes a folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = FreshDir("orbal_full");
    const std::string path = (dir / "big").string();
    // In a child process whose files may not grow past 256 KB: the geometry
    // file fills up, every later feature fails and so does EndCreate.
    EXPECT_EXIT(std::_Exit(FillUp(path)), ::testing::ExitedWithCode(0), "");
}
