// The dataset facade over native vector sets: opening by description, the
// cache, filters, attribute helpers and the export to a shapefile set.
#include <gtest/gtest.h>

#include <filesystem>

#include "OrbalDataset.h"
#include "OrbalTestSupport.h"

using namespace orxtest;
using namespace orbaltest;
namespace fs = std::filesystem;

namespace {

// An empty orx path means the set could not be written, so the tests assert on it before opening
// anything.
struct NativeSet {
    fs::path dir;
    std::string orx;
};

NativeSet MakeSquares(const std::string& name)
{
    NativeSet s;
    s.dir = FreshDir(name);
    s.orx = (s.dir / "squares.orx").string();
    std::vector<Feature> features;
    // Feature i is a closed ring 20 units wide and high, with its left edge at 100 * i + 10. For i
    // = 2 it runs from 210 to 230 in x and from 50 to 70 in y. The first point is repeated at the
    // end, which gives the five vertices that the export test looks for.
    for (int i = 0; i < 4; ++i) {
        double x = 100.0 * i + 10, y = 50;
        features.push_back({{5}, {x, x, x + 20, x + 20, x}, {y, y + 20, y + 20, y, y}, {}, {}});
    }
    SetSpec spec;
    spec.shapeType = SHP_POLYGON;
    if (!WriteOrbal(s.orx, spec, features, {"alpha", "beta", "gamma", "delta"}))
        s.orx.clear();
    return s;
}

COrbalDatasetInfo NativeInfo(const std::string& orx, const char* filter = "")
{
    COrbalDatasetInfo i;
    i.SourceType = 1;
    i.Path = orx.c_str();
    i.FilterWhereClause = filter;
    return i;
}

}  // namespace

// Closing the facade must not discard its reader: the pointer taken before Close is compared with
// the one after the second Open, and equality shows that the cache served the same object.
TEST(DatasetNative, OpensByDescriptionAndReusesTheReader)
{
    NativeSet set = MakeSquares("facade_native_open");
    ASSERT_FALSE(set.orx.empty());
    COrbalDataset facade;
    COrbalDatasetInfo info = NativeInfo(set.orx);
    ASSERT_EQ(facade.Open(info, 0), 1);
    EXPECT_EQ(facade.GetDatasetInfo().SourceType, 1);
    EXPECT_EQ(facade.GetNumFeatures(), 4);
    EXPECT_EQ(facade.GetFeatureType(), FEATURE_POLYGON);
    EXPECT_FALSE(facade.IsEditable());
    EXPECT_EQ(facade.FieldNameIsValid("name"), 1);
    // The row holds "gamma" in lower case, so this match ignores case. The result is a feature
    // number counted from 1, which makes the third square 3.
    EXPECT_EQ(facade.FindFeature("GAMMA", 0, 0), 3);
    COrbalDatasetSource* reader = facade.GetSource();
    facade.Close();
    ASSERT_EQ(facade.Open(info, 0), 1);
    EXPECT_EQ(facade.GetSource(), reader);

    // The description's helpers read the set's table.
    CStringArray names, values;
    ASSERT_TRUE(info.GetAttributeNames(names));
    bool hasName = false;
    for (int i = 0; i < names.GetSize(); ++i)
        hasName = hasName || names[i].CompareNoCase("NAME") == 0;
    EXPECT_TRUE(hasName);
    ASSERT_TRUE(info.GetAttributeDistinctValues("NAME", values));
    EXPECT_EQ(values.GetSize(), 4);
    EXPECT_EQ(info.GetFeatureClass().str(), "squares");
}

TEST(DatasetNative, FilterFromTheDescription)
{
    NativeSet set = MakeSquares("facade_native_filter");
    ASSERT_FALSE(set.orx.empty());
    // The opened field serves twice, as the expected result of Open and as the expected number of
    // datasets in the cache: a refused clause must leave no entry behind.
    struct Case {
        const char* clause;
        int opened;
        long inFilter;  // features the world search delivers
    };
    // VALUE is ten times the feature number, so the four rows hold 10, 20, 30 and 40. The first
    // clause therefore admits features 3 and 4, and the third, which spans two lines, admits only
    // feature 1.
    const Case cases[] = {
        {"VALUE >= 30", 1, 2},
        {"NAME = 'beta'", 1, 1},
        {"VALUE > 0\nAND VALUE < 20", 1, 1},
        {"1=1; DROP TABLE x", 0, 0},
        {"NO_SUCH_FIELD = 1", 0, 0},
    };
    for (const Case& c : cases) {
        COrbalDataset facade;
        COrbalDatasetInfo info = NativeInfo(set.orx, c.clause);
        EXPECT_EQ(facade.Open(info, 0), c.opened) << c.clause;
        EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), c.opened) << c.clause;
        if (!c.opened)
            continue;
        RecordingClient client;
        // Counting the delivered features shows that the filter reaches the search itself and not
        // just the feature count.
        facade.SearchAll(&client, ORX_RangeSearchMode(0), nullptr);
        EXPECT_EQ(static_cast<long>(client.calls.size()), c.inFilter) << c.clause;
    }
    // The set itself is untouched by the refused clause.
    COrbalDataset facade;
    COrbalDatasetInfo plain = NativeInfo(set.orx);
    ASSERT_EQ(facade.Open(plain, 0), 1);
    EXPECT_EQ(facade.GetNumFeatures(), 4);
}

TEST(DatasetNative, ClientFormExportIsReadByTheShapefileTools)
{
    NativeSet set = MakeSquares("facade_native_export");
    ASSERT_FALSE(set.orx.empty());
    COrbalDataset facade;
    COrbalDatasetInfo info = NativeInfo(set.orx);
    ASSERT_EQ(facade.Open(info, 0), 1);
    std::string shp = (set.dir / "exported.shp").string();
    RecordingClient client;
    ASSERT_EQ(facade.Export2Shapefile(&client, nullptr, shp.c_str(), nullptr), 1);

    int status = -1;
    std::string dump = RunCommand("shpdump " + shp, &status);
    ASSERT_EQ(status, 0) << dump;
    EXPECT_NE(dump.find("Shapefile Type: Polygon   # of Shapes: 4"), std::string::npos) << dump;
    // shpdump numbers shapes from 0, so Shape:3 is the fourth and last square.
    EXPECT_NE(dump.find("Shape:3 (Polygon)  nVertices=5, nParts=1"), std::string::npos) << dump;
    std::string table = RunCommand("dbfdump " + (set.dir / "exported.dbf").string(), &status);
    ASSERT_EQ(status, 0) << table;
    EXPECT_NE(table.find("gamma"), std::string::npos) << table;

    // The same export through a description of the result, read back by our reader.
    COrbalDataset back;
    COrbalDatasetInfo shape;
    shape.SourceType = 0;
    shape.Path = shp.c_str();
    ASSERT_EQ(back.Open(shape, 0), 1);
    EXPECT_EQ(back.GetNumFeatures(), 4);
    EXPECT_EQ(back.FindFeature("delta", 0, 1), 4);

    // The other two forms are not served by this reader.
    std::string other = (set.dir / "other.shp").string();
    EXPECT_EQ(facade.Export2Shapefile(other.c_str(), "VALUE > 10", nullptr), 0);
    // The cast picks the overload that takes a map of feature numbers; a bare nullptr would also
    // fit the overload that takes a clause.
    EXPECT_EQ(facade.Export2Shapefile(other.c_str(), static_cast<CMap<int, bool>*>(nullptr), nullptr), 0);
    EXPECT_FALSE(fs::exists(other));
}
