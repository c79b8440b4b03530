// A new R-tree filled from a full set is packed when it is first read or
// closed. The packed file answers every window as a scan of the set does,
// reads back through the ordinary paths (read-only, dump), and takes
// further inserts afterwards; a search before the close sees what was
// stored so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "IndexTestSupport.h"
#include "QzSpatialIndex.h"

namespace {

struct Box {
    double x0, y0, x1, y1;
};

std::vector<Box> RandomBoxes(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> pos(0, 10000), size(0, 40);
    std::vector<Box> v;
    for (int i = 0; i < n; ++i) {
        const double x = pos(gen), y = pos(gen);
        // Some points, some boxes sharing a corner with the window bounds.
        const double w = i % 5 == 0 ? 0 : size(gen), h = i % 5 == 0 ? 0 : size(gen);
        v.push_back({x, y, x + w, y + h});
    }
    return v;
}

std::vector<int32_t> Scan(const std::vector<Box>& boxes, const Box& w, int upTo)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < upTo; ++i) {
        const Box& b = boxes[static_cast<size_t>(i)];
        if (b.x0 <= w.x1 && b.x1 >= w.x0 && b.y0 <= w.y1 && b.y1 >= w.y0) ids.push_back(i);
    }
    return ids;
}

std::vector<int32_t> Query(QzSpatialIndex h, const Box& w)
{
    ndxtest::Collector c;
    EXPECT_TRUE(Qzspndx_RangeSearchRect(h, w.x0, w.y0, w.x1, w.y1, &c));
    std::vector<int32_t> ids = c.Ids();
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool Store(QzSpatialIndex h, const Box& b, int32_t id)
{
    uint8_t rec[16] = {};
    std::memcpy(rec, &id, 4);
    return Qzspndx_Store(h, b.x0, b.y0, b.x1, b.y1, rec, 16);
}

}  // namespace

TEST(PackedTree, AFullSetAnswersLikeAScanAndTakesMoreInserts)
{
    ndxtest::ScratchDir dir;
    const std::string path = dir.File("packed.ndx");
    // Four levels of pages: 150,000 entries of 16 bytes, 146 to a page.
    const int n = 150000, more = 3000;
    std::vector<Box> boxes = RandomBoxes(n + more, 3);
    // Whole units, which the query (sent with ten digits) keeps exact.
    boxes[7] = {100, 200, 150, 250};
    std::vector<Box> windows;
    {
        std::mt19937 gen(4);
        std::uniform_real_distribution<double> pos(-50, 10050), side(0, 300);
        for (int k = 0; k < 150; ++k) {
            const double x = pos(gen), y = pos(gen), s = side(gen);
            windows.push_back({x, y, x + s, y + s});
        }
        // A window touching a stored box's corner, and all of it.
        windows.push_back({boxes[7].x1, boxes[7].y1, boxes[7].x1 + 1, boxes[7].y1 + 1});
        windows.push_back({-1, -1, 20000, 20000});
    }

    QzSpatialIndex h = Qzspndx_Create(path.c_str(), 0, 16, 0, 0, 10000, 10000);
    for (int i = 0; i < n / 2; ++i) ASSERT_TRUE(Store(h, boxes[static_cast<size_t>(i)], i));
    // A search in the middle of the filling sees the first half.
    for (size_t k = 0; k < 20; ++k) EXPECT_EQ(Query(h, windows[k]), Scan(boxes, windows[k], n / 2)) << k;
    for (int i = n / 2; i < n; ++i) ASSERT_TRUE(Store(h, boxes[static_cast<size_t>(i)], i));
    ASSERT_TRUE(Qzspndx_Close(h));

    h = Qzspndx_Open(path.c_str(), 0, 16, true);
    for (size_t k = 0; k < windows.size(); ++k) EXPECT_EQ(Query(h, windows[k]), Scan(boxes, windows[k], n)) << k;
    ASSERT_TRUE(Qzspndx_Close(h));

    // Opened again to write: inserts go into the packed pages one by one.
    h = Qzspndx_Open(path.c_str(), 0, 16, false);
    for (int i = n; i < n + more; ++i) ASSERT_TRUE(Store(h, boxes[static_cast<size_t>(i)], i));
    ASSERT_TRUE(Qzspndx_Close(h));
    h = Qzspndx_Open(path.c_str(), 0, 16, true);
    for (size_t k = 0; k < windows.size(); ++k)
        EXPECT_EQ(Query(h, windows[k]), Scan(boxes, windows[k], n + more)) << k;
    ASSERT_TRUE(Qzspndx_Close(h));

    // The dump walks every page and checks its levels.
    ASSERT_TRUE(Qzspndx_Print(path.c_str(), 0, dir.File("dump.txt").c_str()));
    EXPECT_GT(ndxtest::ReadBytes(dir.File("dump.txt")).size(), 1000u);

    // A few entries only: the root page alone.
    const std::string small = dir.File("small.ndx");
    h = Qzspndx_Create(small.c_str(), 0, 16, 0, 0, 10000, 10000);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Store(h, boxes[static_cast<size_t>(i)], i));
    ASSERT_TRUE(Qzspndx_Close(h));
    h = Qzspndx_Open(small.c_str(), 0, 16, true);
    EXPECT_EQ(Query(h, windows.back()), Scan(boxes, windows.back(), 5));
    ASSERT_TRUE(Qzspndx_Close(h));
    EXPECT_EQ(ndxtest::ReadBytes(small).size(), 2u * 8192);
}
