// Sets and conditions that come from outside: an index file that claims more
// records than its shapes can hold, and filter texts that try to be more than
// one condition of the reader's own statement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include "OrbalReader.h"
#include "OrbalWriter.h"
#include "OrxTestSupport.h"
#include "ShapeReader.h"
#include "ShapeReaderFast.h"

using namespace orxtest;
namespace fs = std::filesystem;

namespace {

// A two-point set whose ".shx" is then made a sparse file of the given size.
std::string SetWithIndexOf(const std::string& name, off_t shxSize)
{
    const fs::path dir = FreshDir(name);
    const std::string shp = (dir / "two.shp").string();
    if (!WriteSet(shp, SHP_POINT, {{{1}, {1}, {2}, {}, {}}, {{1}, {3}, {4}, {}, {}}})) return "";
    if (shxSize > 0) {
        const int fd = ::open((dir / "two.shx").c_str(), O_WRONLY);
        if (fd < 0 || ::ftruncate(fd, shxSize) != 0) return "";
        ::close(fd);
    }
    return shp;
}

}  // namespace

TEST(ShapeIndexBound, AnIndexClaimingMoreRecordsThanTheShapesHoldIsRefused)
{
    struct Case {
        const char* what;
        off_t shxSize;  // 0: as written
        long features;  // -1: refused
    };
    const Case cases[] = {
        {"as written", 0, 2},
        // 56 bytes of records: room for four of the smallest (12 bytes) at most.
        {"as many as the shapes could hold", 100 + 8 * 4, 4},
        {"one record more than the shapes can hold", 100 + 8 * 5, -1},
        {"a sparse gigabyte", (off_t(1) << 30) + 100, -1},
        {"a sparse sixteen gigabytes", (off_t(16) << 30) + 100, -1},
    };
    for (const Case& c : cases) {
        const std::string shp = SetWithIndexOf("shxbound", c.shxSize);
        ASSERT_FALSE(shp.empty()) << c.what;
        CShapeReaderFast fast;
        const int opened = fast.Open(shp.c_str());
        EXPECT_EQ(opened ? fast.GetNumFeatures() : -1, c.features) << "fast reader, " << c.what;
        CShapeReader reader;
        const int opened2 = reader.Open(shp.c_str());
        EXPECT_EQ(opened2 ? reader.GetNumFeatures() : -1, c.features) << "reader, " << c.what;
    }
}

namespace {

std::string NativeSetOfThree()
{
    const fs::path dir = FreshDir("filter");
    const std::string path = (dir / "towns").string();
    COrbalWriter w;
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 20));
    if (!w.BeginCreate(path.c_str(), &fields, 1, 0, 0, 0.001, 100, 100, 0)) return "";
    for (int i = 1; i <= 3; ++i) {
        CUIntArray parts;
        CArray<double> x = Arr({double(i)}), y = Arr({double(i)}), none;
        CArray<COleVariant> row;
        row.Add(COleVariant(CString("town ") + CString(std::to_string(i))));
        if (!w.WriteFeature(parts, x, y, none, none, row)) return "";
    }
    return w.EndCreate() ? path + ".orx" : "";
}

}  // namespace

TEST(NativeSetFilter, AFilterIsOneConditionAndNeverAddsRows)
{
    const std::string orx = NativeSetOfThree();
    ASSERT_FALSE(orx.empty());
    COrbalReader r;
    ASSERT_TRUE(r.Open(orx.c_str()));

    // Texts that would add rows, run a second statement or close the
    // parenthesis around them: refused, or at least no feature beyond 1 to 3.
    const char* hostile[] = {
        "1=0 UNION SELECT 99 FROM sqlite_master WHERE 1=1",
        "1=0) UNION SELECT 99 FROM sqlite_master WHERE (1=1",
        "1=0 UNION ALL SELECT 99",
        "1=1; DROP TABLE Attributes",
        "1=1 -- the rest",
        "(1=1",
    };
    for (const char* text : hostile) {
        r.SetFilter(text);
        CArray<int> ids;
        r.ReadArrayObjectID(ids);
        for (int i = 0; i < ids.GetSize(); ++i) EXPECT_LE(ids[i], 3) << text;
        long count = -1;
        r.CalculateNumFeatures(text, &count);
        EXPECT_LE(count, 3) << text;
        RecordingClient client;
        r.SelectByQuery(&client, text, nullptr);
        EXPECT_LE(client.calls.size(), 3u) << text;
        r.SetFilter(nullptr);
    }

    // Ordinary conditions still work, parentheses and quotes included.
    ASSERT_TRUE(r.SetFilter("(NAME = 'town 2' OR NAME = 'town (3' OR [NAME] = 'town 3') AND OrbalCounter > 1"));
    CArray<int> ids;
    r.ReadArrayObjectID(ids);
    EXPECT_EQ(std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize()), (std::vector<int>{0, 2, 3}));
    long count = 0;
    EXPECT_TRUE(r.CalculateNumFeatures("NAME LIKE 'town%'", &count));
    EXPECT_EQ(count, 3);

    // The table is still there for a new reader.
    r.Close();
    COrbalReader again;
    ASSERT_TRUE(again.Open(orx.c_str()));
    EXPECT_EQ(again.GetNumFeatures(), 3);
}
