// R-tree index files (type 0): page layout, free-byte accounting, searches,
// splits that keep the root on page 1, the text dump, damaged files and the
// file-size limit.
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

#include "IndexTestSupport.h"
#include "RectTree.h"

using namespace ndxtest;

namespace {

constexpr int kPage = 8192;

struct PageView {
    const std::vector<uint8_t>& file;
    uint32_t page;
    size_t Base() const { return static_cast<size_t>(page) * kPage; }
    int32_t Number() const { return At<int32_t>(file, Base()); }
    int Free() const { return At<int16_t>(file, Base() + 4); }
    int Slots() const { return At<int16_t>(file, Base() + 8); }
    int SlotOffset(int i) const { return At<int16_t>(file, Base() + 8184 - 4 * i); }
    int SlotLength(int i) const { return At<uint16_t>(file, Base() + 8184 - 4 * i + 2); }
    size_t RecordAt(int i) const { return Base() + 16 + static_cast<size_t>(SlotOffset(i)); }
    int Level() const { return At<int16_t>(file, RecordAt(0) + 4); }
    int Root() const { return At<int32_t>(file, RecordAt(0)); }
    int32_t Child(int i) const { return At<int32_t>(file, RecordAt(i) + 4); }
    double Key(int i, int k) const { return At<double>(file, RecordAt(i) + 8 + 8 * static_cast<size_t>(k)); }
};

int RoundUp8(int n) { return (n + 7) & ~7; }

QzSpatialIndex CreateTree(const std::string& path, int dataSize)
{
    return Qzspndx_Create(path.c_str(), 0, dataSize, 0, 0, 0, 0);
}

void StoreBox(const QzSpatialIndex& h, int32_t id, double x0, double y0, double x1, double y1)
{
    auto rec = Record(id, h.dataSize);
    ASSERT_TRUE(Qzspndx_Store(h, x0, y0, x1, y1, rec.data(), h.dataSize));
}

// Walks the tree from page 1 and checks the invariants every file keeps:
// root on page 1, levels falling by one to the leaves at level 1, every
// internal key bounding the keys of its child page, free bytes matching the
// records. Returns the number of leaf entries.
size_t CheckTree(const std::vector<uint8_t>& file, uint32_t page, int level, int dataSize)
{
    PageView p{file, page};
    EXPECT_EQ(p.Number(), static_cast<int32_t>(page));
    EXPECT_EQ(p.Level(), level);
    EXPECT_EQ(p.Root(), 1);
    const int n = p.Slots() - 1;
    const int entryLength = level == 1 ? 40 + dataSize : 40;
    EXPECT_EQ(p.Free(), 8160 - n * (4 + RoundUp8(entryLength)));
    if (level == 1) return static_cast<size_t>(n);
    size_t total = 0;
    for (int i = 1; i <= n; ++i) {
        const uint32_t child = static_cast<uint32_t>(p.Child(i));
        PageView c{file, child};
        for (int j = 1; j < c.Slots(); ++j) {
            EXPECT_LE(p.Key(i, 0), c.Key(j, 0));
            EXPECT_GE(p.Key(i, 1), c.Key(j, 1));
            EXPECT_LE(p.Key(i, 2), c.Key(j, 2));
            EXPECT_GE(p.Key(i, 3), c.Key(j, 3));
        }
        total += CheckTree(file, child, level - 1, dataSize);
    }
    return total;
}

}  // namespace

TEST(RectTreeFile, NewFileIsHeaderPageAndEmptyRootLeaf)
{
    ScratchDir dir;
    const auto path = dir.File("new.ndx");
    auto h = CreateTree(path, 32);
    EXPECT_EQ(h.type, 0);
    EXPECT_EQ(h.dataSize, 32);
    EXPECT_FALSE(h.readOnly);
    ASSERT_TRUE(Qzspndx_Close(h));

    const auto f = ReadBytes(path);
    ASSERT_EQ(f.size(), 16384u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data())), "Vumex ndx file");
    EXPECT_EQ(f[14], 0);
    EXPECT_EQ(At<int32_t>(f, 15), 1);
    EXPECT_EQ(At<int32_t>(f, 19), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 23)), "rt_rect_ext");
    EXPECT_TRUE(std::all_of(f.begin() + 35, f.begin() + kPage, [](uint8_t b) { return b == 0; }));

    PageView root{f, 1};
    EXPECT_EQ(root.Number(), 1);
    EXPECT_EQ(root.Free(), 8160);
    EXPECT_EQ(At<uint16_t>(f, kPage + 6), 8);  // the header record's end
    EXPECT_EQ(root.Slots(), 1);
    EXPECT_EQ(At<int16_t>(f, kPage + 10), 0);
    EXPECT_EQ(root.SlotOffset(0), 0);
    EXPECT_EQ(root.SlotLength(0), 8);
    EXPECT_EQ(root.Root(), 1);
    EXPECT_EQ(root.Level(), 1);
    // Unused bytes read 0x0F; the last four of an appended page are zero.
    for (size_t i = kPage + 24; i < kPage + 8184; ++i) ASSERT_EQ(f[i], 0x0F) << i;
    EXPECT_EQ(At<int32_t>(f, 2 * kPage - 4), 0);
}

TEST(RectTreeFile, LeafFreeBytesFollowRecordSize)
{
    // 8160 - n * (4 + (40 + r) rounded up to 8), for several record sizes.
    struct Case {
        int recordSize;
        int perEntry;
        int capacity;
    };
    const Case cases[] = {{32, 76, 107}, {16, 60, 136}, {4, 52, 156}, {20, 68, 120}, {0, 44, 185}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordSize);
        ASSERT_EQ(4 + RoundUp8(40 + c.recordSize), c.perEntry);
        ASSERT_EQ(8160 / c.perEntry, c.capacity);
        ScratchDir dir;
        const auto path = dir.File("leaf.ndx");
        auto h = CreateTree(path, c.recordSize);
        for (int n = 1; n <= c.capacity; ++n) {
            auto rec = Record(n, c.recordSize);
            ASSERT_TRUE(Qzspndx_Store(h, n, n, n + 1, n + 1, rec.data(), c.recordSize));
        }
        ASSERT_TRUE(Qzspndx_Close(h));
        auto f = ReadBytes(path);
        ASSERT_EQ(f.size(), 16384u);  // a full leaf, still the root
        PageView root{f, 1};
        EXPECT_EQ(root.Free(), 8160 - c.capacity * c.perEntry);
        EXPECT_EQ(root.Slots(), c.capacity + 1);
        // Entries in insertion order at multiples of 8, with their lengths.
        for (int i = 1; i <= c.capacity; ++i) {
            EXPECT_EQ(root.SlotOffset(i) % 8, 0);
            EXPECT_EQ(root.SlotLength(i), 40 + c.recordSize);
            EXPECT_EQ(At<uint16_t>(f, root.RecordAt(i)), 32);
            EXPECT_EQ(At<uint16_t>(f, root.RecordAt(i) + 2), c.recordSize);
            EXPECT_EQ(root.Child(i), 0);
            EXPECT_EQ(root.Key(i, 0), i);      // xmin
            EXPECT_EQ(root.Key(i, 1), i + 1);  // xmax
            EXPECT_EQ(root.Key(i, 2), i);      // ymin
            EXPECT_EQ(root.Key(i, 3), i + 1);  // ymax
        }

        // One more entry splits the root: page 1 stays the root one level up.
        h = Qzspndx_Open(path.c_str(), 0, c.recordSize, false);
        auto rec = Record(0, c.recordSize);
        ASSERT_TRUE(Qzspndx_Store(h, 0, 0, 1, 1, rec.data(), c.recordSize));
        ASSERT_TRUE(Qzspndx_Close(h));
        f = ReadBytes(path);
        ASSERT_EQ(f.size(), 4u * kPage);
        PageView top{f, 1};
        EXPECT_EQ(top.Level(), 2);
        EXPECT_EQ(top.Slots(), 3);
        EXPECT_EQ(top.Free(), 8160 - 2 * 44);
        EXPECT_EQ(CheckTree(f, 1, 2, c.recordSize), static_cast<size_t>(c.capacity + 1));
    }
}

TEST(RectTreeSearch, OverlapIncludesTouchingEdgesAndCorners)
{
    ScratchDir dir;
    auto h = CreateTree(dir.File("touch.ndx"), 4);
    StoreBox(h, 1, 0, 0, 10, 10);     // query below-left corner touches at (10,10)
    StoreBox(h, 2, 8, 12, 10, 14);    // shares the query's left edge x = 10
    StoreBox(h, 3, 20, 20, 30, 30);   // top-right corner touches at (20,20)
    StoreBox(h, 4, 20.0000001, 5, 25, 6);  // just right of the query
    StoreBox(h, 5, 12, 12, 14, 14);   // inside
    StoreBox(h, 6, 0, 0, 100, 100);   // covers the query
    StoreBox(h, 7, 15, 25, 16, 26);   // above
    Collector c;
    ASSERT_TRUE(Qzspndx_RangeSearchRect(h, 10, 10, 20, 20, &c));
    auto ids = c.Ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 5, 6}));
    // HitRect receives the key as xmin, ymin, xmax, ymax.
    for (const auto& hit : c.hits)
        if (hit.id == 2) {
            EXPECT_EQ(hit.a, 8);
            EXPECT_EQ(hit.b, 12);
            EXPECT_EQ(hit.c, 10);
            EXPECT_EQ(hit.d, 14);
            EXPECT_EQ(hit.size, 4);
        }
    // RangeSearch reports the same records through Hit.
    Collector plain;
    ASSERT_TRUE(Qzspndx_RangeSearch(h, 10, 10, 20, 20, &plain));
    EXPECT_EQ(plain.plain, 5);
    EXPECT_EQ(plain.rects, 0);
    ASSERT_TRUE(Qzspndx_Close(h));
}

TEST(RectTreeSearch, QueryIsRoundedToTenSignificantDigits)
{
    ScratchDir dir;
    auto h = CreateTree(dir.File("round.ndx"), 4);
    StoreBox(h, 1, 1.00000000004, 0, 2, 1);  // starts past 1 by less than the rounding step
    StoreBox(h, 2, 1.0000000004, 0, 2, 1);   // starts past 1 by more
    Collector c;
    ASSERT_TRUE(Qzspndx_RangeSearch(h, 0, 0, 1, 1, &c));
    EXPECT_EQ(c.Ids(), std::vector<int32_t>{});
    Collector d;  // the query's xmax 1.00000000004 prints as 1.000000000
    ASSERT_TRUE(Qzspndx_RangeSearch(h, 0, 0, 1.00000000004, 1, &d));
    EXPECT_EQ(d.Ids(), std::vector<int32_t>{});
    Collector e;  // 1.0000000006 prints as 1.000000001
    ASSERT_TRUE(Qzspndx_RangeSearch(h, 0, 0, 1.0000000006, 1, &e));
    auto ids = e.Ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
    // A bound that is not a number makes no query: nothing found, true.
    Collector n;
    EXPECT_TRUE(Qzspndx_RangeSearch(h, std::nan(""), 0, 5, 5, &n));
    EXPECT_TRUE(n.hits.empty());
    // The largest finite values round up past the range and still find all.
    Collector all;
    EXPECT_TRUE(Qzspndx_RangeSearch(h, -1.7976931348623157e308, -1.7976931348623157e308, 1.7976931348623157e308,
                                    1.7976931348623157e308, &all));
    EXPECT_EQ(all.hits.size(), 2u);
    ASSERT_TRUE(Qzspndx_Close(h));
}

TEST(RectTreeSearch, RandomBoxesMatchBruteForce)
{
    ScratchDir dir;
    const auto path = dir.File("random.ori");
    struct Box {
        double x0, y0, x1, y1;
    };
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> pos(0, 100000);
    std::exponential_distribution<double> side(1.0 / 150);
    std::vector<Box> boxes;
    const int n = 100000;
    boxes.reserve(n);
    auto h = Qzspndx_Create(path.c_str(), 0, 32, 0, 0, 0, 0);
    for (int i = 0; i < n; ++i) {
        const double x = pos(gen), y = pos(gen);
        // Some degenerate boxes (points and segments) among the rectangles.
        const double w = (i % 10 == 0) ? 0 : side(gen), hgt = (i % 7 == 0) ? 0 : side(gen);
        boxes.push_back({x, y, x + w, y + hgt});
        auto rec = Record(i, 32);
        ASSERT_TRUE(Qzspndx_Store(h, x, y, x + w, y + hgt, rec.data(), 32));
    }
    ASSERT_TRUE(Qzspndx_Close(h));

    const auto file = ReadBytes(path);
    PageView root{file, 1};
    EXPECT_EQ(CheckTree(file, 1, root.Level(), 32), static_cast<size_t>(n));

    h = Qzspndx_Open(path.c_str(), 0, 32, true);
    std::uniform_real_distribution<double> size(0, 5000);
    for (int q = 0; q < 1000; ++q) {
        // Query bounds already at 10 significant digits, so the rounding of
        // the query text changes nothing.
        const double x0 = std::round(pos(gen) * 1000) / 1000, y0 = std::round(pos(gen) * 1000) / 1000;
        const double x1 = x0 + std::round(size(gen) * 1000) / 1000, y1 = y0 + std::round(size(gen) * 1000) / 1000;
        std::vector<int32_t> expected;
        for (int i = 0; i < n; ++i) {
            const Box& b = boxes[static_cast<size_t>(i)];
            if (b.x0 <= x1 && b.x1 >= x0 && b.y0 <= y1 && b.y1 >= y0) expected.push_back(i);
        }
        Collector c;
        ASSERT_TRUE(Qzspndx_RangeSearchRect(h, x0, y0, x1, y1, &c));
        auto got = c.Ids();
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, expected) << "query " << q;
        for (const auto& hit : c.hits) {
            const Box& b = boxes[static_cast<size_t>(hit.id)];
            ASSERT_EQ(hit.a, b.x0);
            ASSERT_EQ(hit.b, b.y0);
            ASSERT_EQ(hit.c, b.x1);
            ASSERT_EQ(hit.d, b.y1);
        }
    }
    ASSERT_TRUE(Qzspndx_Close(h));
}

TEST(RectTreeFile, ThePoolSizeChangesNoByteOfTheFile)
{
    // The same entries inserted through the small pool (pages written back
    // and read again all the time) and through the default one give the same
    // file, also when the tree is reopened and grown.
    ScratchDir dir;
    std::vector<uint8_t> files[2];
    for (int small = 0; small < 2; ++small) {
        const auto path = dir.File(small ? "small.ndx" : "large.ndx");
        ASSERT_TRUE(qzndx::QzRectTree::CreateFile(path));
        std::mt19937_64 gen(77);
        std::uniform_real_distribution<double> pos(0, 10000);
        for (int round = 0; round < 2; ++round) {
            qzndx::QzRectTree tree;
            ASSERT_EQ(tree.Open(path, false), qzndx::QzRectTree::OpenStatus::Ok);
            if (small) tree.SetPoolLimit(qzndx::QzRectTree::kPoolPages);
            for (int i = 0; i < 30000; ++i) {
                const double x = pos(gen), y = pos(gen);
                const auto rec = Record(i, 24);
                ASSERT_TRUE(tree.Insert({x, x + 5, y, y + 3}, rec.data(), 24));
            }
            ASSERT_TRUE(tree.Close());
        }
        files[small] = ReadBytes(path);
    }
    ASSERT_GT(files[0].size(), 100u * kPage);
    EXPECT_TRUE(files[0] == files[1]);
    PageView root{files[0], 1};
    EXPECT_EQ(CheckTree(files[0], 1, root.Level(), 24), 60000u);
}

TEST(RectTreeSearch, RecordsComeBackIntactAfterReopen)
{
    ScratchDir dir;
    const auto path = dir.File("records.ndx");
    auto h = CreateTree(path, 16);
    for (int i = 0; i < 3000; ++i) StoreBox(h, i, i % 60, i / 60, i % 60 + 0.5, i / 60 + 0.5);
    ASSERT_TRUE(Qzspndx_Close(h));
    // Reopened for writing, more entries go in next to the old ones.
    h = Qzspndx_Open(path.c_str(), 0, 16, false);
    for (int i = 3000; i < 3600; ++i) StoreBox(h, i, i % 60, i / 60, i % 60 + 0.5, i / 60 + 0.5);
    ASSERT_TRUE(Qzspndx_Close(h));

    class Checker : public QzSpatialIndexCaller {
    public:
        int Hit(void* record, int size) override
        {
            int32_t id;
            std::memcpy(&id, record, 4);
            const auto want = Record(id, 16);
            if (size != 16 || std::memcmp(record, want.data(), 16) != 0) ++bad;
            seen.insert(id);
            return 1;
        }
        int HitRect(double, double, double, double, void*, int) override { return 1; }
        int HitPoint(double, double, void*, int) override { return 1; }
        std::set<int32_t> seen;
        int bad = 0;
    } check;
    h = Qzspndx_Open(path.c_str(), 0, 16, true);
    ASSERT_TRUE(Qzspndx_RangeSearch(h, -1, -1, 100, 100, &check));
    EXPECT_EQ(check.bad, 0);
    EXPECT_EQ(check.seen.size(), 3600u);
    ASSERT_TRUE(Qzspndx_Close(h));
}

TEST(RectTreePrint, DumpListsPagesDepthFirst)
{
    ScratchDir dir;
    const auto path = dir.File("print.ndx");
    auto h = CreateTree(path, 4);
    StoreBox(h, 7, 1.5, 2.25, 3, 4);
    StoreBox(h, -3, 0.1234567, -5, 1e7, 12);
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto out = dir.File("print.txt");
    ASSERT_TRUE(Qzspndx_Print(path.c_str(), 0, out.c_str()));
    const auto text = ReadBytes(out);
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "[1] level: 1 #slots: 2 avail: 8056\n"
              "[0] <(1.5, 3, 2.25, 4)> len: 32 data: 7 len: 4\n"
              "[1] <(0.123457, 1e+07, -5, 12)> len: 32 data: -3 len: 4\n");

    // Two levels: the root's entries first, then each child in slot order.
    h = CreateTree(path, 0);
    for (int i = 0; i < 186; ++i) {
        ASSERT_TRUE(Qzspndx_Store(h, i, 0, i, 0, nullptr, 0));
    }
    ASSERT_TRUE(Qzspndx_Close(h));
    ASSERT_TRUE(Qzspndx_Print(path.c_str(), 0, out.c_str()));
    const auto two = ReadBytes(out);
    std::istringstream lines(std::string(two.begin(), two.end()));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    const auto file = ReadBytes(path);
    PageView root{file, 1};
    ASSERT_EQ(root.Level(), 2);
    const int a = PageView{file, static_cast<uint32_t>(root.Child(1))}.Slots() - 1;
    const int b = PageView{file, static_cast<uint32_t>(root.Child(2))}.Slots() - 1;
    EXPECT_EQ(a + b, 186);
    ASSERT_EQ(all.size(), static_cast<size_t>(1 + 2 + 1 + a + 1 + b));
    EXPECT_EQ(all[0], "[1] level: 2 #slots: 2 avail: 8072");
    EXPECT_EQ(all[1].substr(0, 4), "[0] ");
    EXPECT_NE(all[1].find("> len: 32 child: " + std::to_string(root.Child(1))), std::string::npos);
    EXPECT_EQ(all[3], "[" + std::to_string(root.Child(1)) + "] level: 1 #slots: " + std::to_string(a) +
                          " avail: " + std::to_string(8160 - 44 * a));
    EXPECT_NE(all[4].find("> len: 32 data: 0 len: 0"), std::string::npos);
    EXPECT_EQ(all[4 + a], "[" + std::to_string(root.Child(2)) + "] level: 1 #slots: " + std::to_string(b) +
                              " avail: " + std::to_string(8160 - 44 * b));
}

TEST(RectTreeBadFiles, OpenAndSearchReportTheirTexts)
{
    ScratchDir dir;
    const auto good = dir.File("good.ndx");
    auto h = CreateTree(good, 4);
    for (int i = 0; i < 500; ++i) StoreBox(h, i, i, i, i + 1, i + 1);
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto bytes = ReadBytes(good);
    ASSERT_GT(bytes.size(), 3u * kPage);

    struct Case {
        const char* name;
        std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
        const char* openText;
    };
    const Case cases[] = {
        {"magic", [](std::vector<uint8_t> f) { f[0] = 'W'; return f; }, "Error Qzspndx_Open: cannot open index file"},
        {"ext-id", [](std::vector<uint8_t> f) { SetAt<int32_t>(f, 15, 2); return f; },
         "Error Qzspndx_Open: wrong type of index file"},
        {"ext-name", [](std::vector<uint8_t> f) { f[26] = 'x'; return f; },
         "Error Qzspndx_Open: cannot open index file"},
        {"short-header", [](std::vector<uint8_t> f) { f.resize(4000); return f; },
         "Error Qzspndx_Open: cannot open index file"},
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; },
         "Error Qzspndx_Open: cannot open index file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.File(std::string(c.name) + ".ndx");
        WriteBytes(path, c.damage(bytes));
        EXPECT_EQ(ThrownText([&] { Qzspndx_Open(path.c_str(), 0, 4, true); }), c.openText);
        EXPECT_EQ(ThrownText([&] { Qzspndx_Print(path.c_str(), 0, dir.File("x.txt").c_str()); }),
                  "Error Qzspndx_Print: cannot open index");
    }
    EXPECT_EQ(ThrownText([&] { Qzspndx_Open(dir.File("missing.ndx").c_str(), 0, 4, true); }),
              "Error Qzspndx_Open: cannot open index file");

    // Damage below the header opens fine and fails while fetching.
    struct Fetch {
        const char* name;
        std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
    };
    const Fetch fetches[] = {
        {"truncated", [](std::vector<uint8_t> f) { f.resize(2 * kPage + 100); return f; }},
        {"header-only", [](std::vector<uint8_t> f) { f.resize(kPage); return f; }},
        {"slot-count", [](std::vector<uint8_t> f) { SetAt<int16_t>(f, 2 * kPage + 8, 3000); return f; }},
        {"slot-offset", [](std::vector<uint8_t> f) { SetAt<int16_t>(f, 2 * kPage + 8184 - 4, 8170); return f; }},
        {"child-page", [](std::vector<uint8_t> f) {
             // The root's first entry points past the end of the file.
             const size_t rec = kPage + 16 + static_cast<size_t>(At<int16_t>(f, kPage + 8184 - 4));
             SetAt<int32_t>(f, rec + 4, 999999);
             return f;
         }},
        {"page-number", [](std::vector<uint8_t> f) { SetAt<int32_t>(f, 2 * kPage, 77); return f; }},
    };
    for (const auto& c : fetches) {
        SCOPED_TRACE(c.name);
        const auto path = dir.File(std::string(c.name) + ".ndx");
        WriteBytes(path, c.damage(bytes));
        auto r = Qzspndx_Open(path.c_str(), 0, 4, true);
        Collector hits;
        EXPECT_EQ(ThrownText([&] { Qzspndx_RangeSearch(r, -1, -1, 1000, 1000, &hits); }),
                  "Error Qzspndx_RangeSearch: can't fetch from cursor");
        EXPECT_EQ(ThrownText([&] { Qzspndx_RangeSearchRect(r, -1, -1, 1000, 1000, &hits); }),
                  "Error Qzspndx_RangeSearch: can't fetch from cursor");
        EXPECT_TRUE(Qzspndx_Close(r));
    }

    // A handle whose record size is not the stored one cannot fetch either.
    auto wrong = Qzspndx_Open(good.c_str(), 0, 8, true);
    Collector hits;
    EXPECT_EQ(ThrownText([&] { Qzspndx_RangeSearch(wrong, 0, 0, 5, 5, &hits); }),
              "Error Qzspndx_RangeSearch: can't fetch from cursor");
    EXPECT_TRUE(Qzspndx_Close(wrong));
}

TEST(RectTreeLimits, FileNeverGrowsPast262144Pages)
{
    ScratchDir dir;
    const auto path = dir.File("big.ndx");
    auto h = CreateTree(path, 32);
    for (int i = 0; i < 107; ++i) StoreBox(h, i, i, 0, i + 1, 1);  // a full root leaf
    ASSERT_TRUE(Qzspndx_Close(h));

    // Stretch the file (sparsely) to exactly 262,144 pages: it still opens,
    // but a split would need pages beyond 2 GiB, so the store is refused and
    // the tree is left as it was.
    ASSERT_EQ(::truncate(path.c_str(), 262144LL * kPage), 0);
    h = Qzspndx_Open(path.c_str(), 0, 32, false);
    auto rec = Record(500, 32);
    EXPECT_FALSE(Qzspndx_Store(h, 0, 0, 1, 1, rec.data(), 32));
    Collector c;
    ASSERT_TRUE(Qzspndx_RangeSearch(h, -10, -10, 1000, 1000, &c));
    EXPECT_EQ(c.hits.size(), 107u);
    ASSERT_TRUE(Qzspndx_Close(h));
    EXPECT_EQ(fs::file_size(path), 262144ull * kPage);
    const auto head = ReadHead(path, 2 * kPage);
    EXPECT_EQ((PageView{head, 1}.Slots()), 108);

    // One page more and the file no longer opens.
    ASSERT_EQ(::truncate(path.c_str(), 262145LL * kPage), 0);
    EXPECT_EQ(ThrownText([&] { Qzspndx_Open(path.c_str(), 0, 32, true); }),
              "Error Qzspndx_Open: cannot open index file");
}

TEST(RectTreeLimits, FailedWritesMakeCloseAnswerFalse)
{
    ScratchDir dir;
    const auto path = dir.File("full.ndx");
    auto h = CreateTree(path, 32);
    {
        // Room for a few pages only: the buffer pool's write-backs and the
        // close cannot all complete.
        FileSizeLimit limit(6 * kPage);
        bool stored = true;
        for (int i = 0; i < 5000 && stored; ++i) {
            auto rec = Record(i, 32);
            stored = Qzspndx_Store(h, i % 100, i / 100, i % 100 + 1, i / 100 + 1, rec.data(), 32);
        }
        EXPECT_FALSE(Qzspndx_Close(h));
    }
}

TEST(RectTreeSearch, CallerMaySearchAgainFromInsideAHit)
{
    // Hits are handed over as copies, so a caller that searches the same
    // index from its callback sees consistent results in both searches.
    ScratchDir dir;
    const auto path = dir.File("nested.ndx");
    auto h = CreateTree(path, 4);
    for (int i = 0; i < 2000; ++i) StoreBox(h, i, i % 50, i / 50, i % 50 + 0.5, i / 50 + 0.5);
    ASSERT_TRUE(Qzspndx_Close(h));
    h = Qzspndx_Open(path.c_str(), 0, 4, true);

    class Nested : public QzSpatialIndexCaller {
    public:
        explicit Nested(QzSpatialIndex index) : m_index(index) {}
        int Hit(void* record, int) override
        {
            int32_t id;
            std::memcpy(&id, record, 4);
            outer.push_back(id);
            Collector inner;
            Qzspndx_RangeSearch(m_index, id % 50, id / 50, id % 50 + 0.25, id / 50 + 0.25, &inner);
            if (inner.Ids() != std::vector<int32_t>{id}) ++mismatches;
            return 1;
        }
        int HitRect(double, double, double, double, void*, int) override { return 1; }
        int HitPoint(double, double, void*, int) override { return 1; }
        std::vector<int32_t> outer;
        int mismatches = 0;

    private:
        QzSpatialIndex m_index;
    } nested(h);
    ASSERT_TRUE(Qzspndx_RangeSearch(h, -1, -1, 60, 60, &nested));
    EXPECT_EQ(nested.outer.size(), 2000u);
    EXPECT_EQ(nested.mismatches, 0);
    ASSERT_TRUE(Qzspndx_Close(h));
}

namespace {

// What a search must report, taken from the file itself: the leaf entries
// overlapping the window, walking the pages depth first from the root in
// slot order, each as its key and its whole record.
struct FileHit {
    qzndx::QzRectTree::Key key;
    std::vector<uint8_t> record;
    bool operator==(const FileHit& o) const { return key == o.key && record == o.record; }
};

void WalkFile(const std::vector<uint8_t>& file, uint32_t page, const qzndx::QzRectTree::Key& q,
              std::vector<FileHit>* out)
{
    PageView p{file, page};
    for (int i = 1; i < p.Slots(); ++i) {
        const qzndx::QzRectTree::Key k{p.Key(i, 0), p.Key(i, 1), p.Key(i, 2), p.Key(i, 3)};
        if (!(k[0] <= q[1] && k[1] >= q[0] && k[2] <= q[3] && k[3] >= q[2])) continue;
        if (p.Level() > 1) {
            WalkFile(file, static_cast<uint32_t>(p.Child(i)), q, out);
            continue;
        }
        const size_t at = p.RecordAt(i) + 8 + 32;
        const size_t size = static_cast<size_t>(At<uint16_t>(file, p.RecordAt(i) + 2));
        out->push_back({k, std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                                                file.begin() + static_cast<std::ptrdiff_t>(at + size))});
    }
}

}  // namespace

TEST(RectTreeSearch, AReopenedTreeAnswersInPageOrderWhateverItsPool)
{
    // Windows of every kind on a tree opened to read: random ones, the
    // exact bounds of pages, windows that only touch a page's bounds from
    // outside, windows in a gap between the data and off all of it, and the
    // whole plane. Each is answered through the default pool and through
    // one of two pages (pages decoded again all the time, the leaf whose
    // hits go out kept), with the keys and records the file holds, in the
    // order of a depth-first walk of its pages.
    ScratchDir dir;
    const auto path = dir.File("order.ndx");
    constexpr int kSize = 20;
    std::mt19937_64 gen(77);
    std::uniform_real_distribution<double> pos(0, 20000), side(0, 60);
    std::vector<qzndx::QzRectTree::Key> boxes;
    auto h = CreateTree(path, kSize);
    for (int i = 0; i < 30000; ++i) {
        // Two clusters with a gap between them; some boxes are points.
        const double x = pos(gen) + (i % 2 ? 30000 : 0), y = pos(gen);
        const double w = i % 9 == 0 ? 0 : side(gen), hgt = i % 11 == 0 ? 0 : side(gen);
        boxes.push_back({x, x + w, y, y + hgt});
        StoreBox(h, i, x, y, x + w, y + hgt);
    }
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto file = ReadBytes(path);
    PageView root{file, 1};
    ASSERT_GE(root.Level(), 3);

    using Key = qzndx::QzRectTree::Key;
    std::vector<Key> windows;
    for (int k = 0; k < 60; ++k) {
        const double x = pos(gen) * 2.6 - 1000, y = pos(gen) - 500, s = side(gen) * 40;
        windows.push_back({x, x + s, y, y + s});
    }
    // Bounds of pages at every level below the root, taken from their
    // parents' entries, and the same bounds moved just outside on each side.
    const uint32_t first = static_cast<uint32_t>(root.Child(1));
    const uint32_t last = static_cast<uint32_t>(root.Child(root.Slots() - 1));
    for (uint32_t page : {1u, first, last}) {
        PageView p{file, page};
        for (int i = 1; i < p.Slots(); i += std::max(1, p.Slots() / 6)) {
            const Key b{p.Key(i, 0), p.Key(i, 1), p.Key(i, 2), p.Key(i, 3)};
            windows.push_back(b);
            windows.push_back({b[1], b[1] + 10, b[2], b[3]});  // touching its right side
            windows.push_back({b[0] - 10, b[0], b[3], b[3] + 10});  // touching its upper left corner
            windows.push_back({std::nextafter(b[1], 1e300), b[1] + 10, b[2], b[3]});  // just right of it
        }
    }
    windows.push_back({20100, 29900, 0, 20000});       // the gap
    windows.push_back({-5000, -100, -5000, -100});     // off the data
    windows.push_back({-1e300, 1e300, -1e300, 1e300});  // everything

    size_t empty = 0, total = 0;
    for (size_t pool : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(pool ? "pool of two pages" : "default pool");
        qzndx::QzRectTree tree;
        ASSERT_EQ(tree.Open(path, true), qzndx::QzRectTree::OpenStatus::Ok);
        if (pool) tree.SetPoolLimit(pool);
        for (size_t w = 0; w < windows.size(); ++w) {
            const Key& q = windows[w];
            std::vector<FileHit> expected;
            WalkFile(file, 1, q, &expected);
            std::vector<FileHit> got;
            ASSERT_TRUE(tree.Search(q, kSize, [&](const Key& k, const uint8_t* data, int size) {
                got.push_back({k, std::vector<uint8_t>(data, data + size)});
            }));
            ASSERT_EQ(got, expected) << "window " << w;
            // The walk itself agrees with a scan of what was stored.
            size_t scanned = 0;
            for (const Key& b : boxes) scanned += b[0] <= q[1] && b[1] >= q[0] && b[2] <= q[3] && b[3] >= q[2];
            ASSERT_EQ(expected.size(), scanned) << "window " << w;
            empty += expected.empty();
            total += expected.size();
        }
        if (pool) {
            // A search from inside each hit, whose pages take the two
            // buffers, leaves the outer search's leaf as it was.
            for (size_t w = 0; w < 4; ++w) {
                std::vector<FileHit> expected, got;
                WalkFile(file, 1, windows[w], &expected);
                size_t inner = 0;
                ASSERT_TRUE(tree.Search(windows[w], kSize, [&](const Key& k, const uint8_t* data, int size) {
                    got.push_back({k, std::vector<uint8_t>(data, data + size)});
                    // In the other cluster, mirrored in y: other pages.
                    const double x = k[0] < 25000 ? k[0] + 30000 : k[0] - 30000, y = 20000 - k[2];
                    const Key far{x - 1500, x + 1500, y - 1500, y + 1500};
                    EXPECT_TRUE(tree.Search(far, kSize, [&](const Key&, const uint8_t*, int) { ++inner; }));
                    got.back().record.assign(data, data + size);
                }));
                ASSERT_EQ(got, expected) << "window " << w;
                EXPECT_EQ(inner > 0, !expected.empty());
            }
        }
        EXPECT_TRUE(tree.Close());
    }
    EXPECT_GE(empty, 2 * 3u);
    EXPECT_GE(total, 2 * 30000u);
}

TEST(RectTreeSearch, LeavesWithRecordsOfTwoSizes)
{
    // Entries stored through a handle of another record size share the
    // leaves of the first ones: a search of either size reads the records
    // of its size and fails on a hit of the other, handing out no hit of
    // that leaf.
    ScratchDir dir;
    const auto path = dir.File("mixed.ndx");
    auto h = CreateTree(path, 4);
    for (int i = 0; i < 60; ++i) StoreBox(h, i, i, 0, i + 0.5, 1);
    ASSERT_TRUE(Qzspndx_Close(h));
    h = Qzspndx_Open(path.c_str(), 0, 12, false);
    StoreBox(h, 1000, 100, 0, 101, 1);
    StoreBox(h, 1001, 102, 0, 103, 1);
    ASSERT_TRUE(Qzspndx_Close(h));
    ASSERT_EQ(ReadBytes(path).size(), 2u * kPage);  // one leaf holds them all

    auto small = Qzspndx_Open(path.c_str(), 0, 4, true);
    Collector c;
    ASSERT_TRUE(Qzspndx_RangeSearchRect(small, 10, 0, 12, 1, &c));
    ASSERT_EQ(c.Ids(), (std::vector<int32_t>{10, 11, 12}));
    EXPECT_EQ(c.hits[1].a, 11);
    EXPECT_EQ(c.hits[1].c, 11.5);
    Collector none;
    EXPECT_EQ(ThrownText([&] { Qzspndx_RangeSearch(small, 50, 0, 100, 1, &none); }),
              "Error Qzspndx_RangeSearch: can't fetch from cursor");
    EXPECT_TRUE(none.hits.empty());
    EXPECT_TRUE(Qzspndx_Close(small));

    qzndx::QzRectTree tree;
    ASSERT_EQ(tree.Open(path, true), qzndx::QzRectTree::OpenStatus::Ok);
    std::vector<std::vector<uint8_t>> records;
    ASSERT_TRUE(tree.Search({100, 103, 0, 1}, 12, [&](const qzndx::QzRectTree::Key&, const uint8_t* data, int size) {
        records.emplace_back(data, data + size);
    }));
    EXPECT_EQ(records, (std::vector<std::vector<uint8_t>>{Record(1000, 12), Record(1001, 12)}));
    EXPECT_FALSE(tree.Search({0, 200, 0, 1}, 12, [](const qzndx::QzRectTree::Key&, const uint8_t*, int) {}));
    EXPECT_TRUE(tree.Close());
}

TEST(RectTreeSearch, CallerMayCloseTheTreeFromInsideAHit)
{
    // The leaf whose hits are going out stays readable to the end of them;
    // the next page cannot be fetched from the closed tree.
    ScratchDir dir;
    const auto path = dir.File("closing.ndx");
    auto h = CreateTree(path, 4);
    for (int i = 0; i < 3000; ++i) StoreBox(h, i, i % 60, i / 60, i % 60 + 0.5, i / 60 + 0.5);
    ASSERT_TRUE(Qzspndx_Close(h));
    const qzndx::QzRectTree::Key all{-1, 100, -1, 100};
    qzndx::QzRectTree tree;
    std::vector<int32_t> whole, ids;
    ASSERT_EQ(tree.Open(path, true), qzndx::QzRectTree::OpenStatus::Ok);
    ASSERT_TRUE(tree.Search(all, 4, [&](const qzndx::QzRectTree::Key&, const uint8_t* data, int) {
        int32_t id;
        std::memcpy(&id, data, 4);
        whole.push_back(id);
    }));
    ASSERT_EQ(whole.size(), 3000u);
    ASSERT_TRUE(tree.Close());
    ASSERT_EQ(tree.Open(path, true), qzndx::QzRectTree::OpenStatus::Ok);
    const bool ok = tree.Search(all, 4, [&](const qzndx::QzRectTree::Key&, const uint8_t* data, int) {
        int32_t id;
        std::memcpy(&id, data, 4);
        ids.push_back(id);
        if (ids.size() == 1) {
            EXPECT_TRUE(tree.Close());
        }
    });
    EXPECT_FALSE(ok);
    // The rest of the first leaf, as the open tree gave it.
    ASSERT_GT(ids.size(), 1u);
    ASSERT_LT(ids.size(), whole.size());
    EXPECT_EQ(ids, std::vector<int32_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(ids.size())));
    EXPECT_FALSE(tree.IsOpen());
}
