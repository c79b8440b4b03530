// Grid point index files (type 1): layout, cells, spills to private cell
// files, the 0.2-cell search margin, empty indexes, damaged files and failed
// writes.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sys/stat.h>

#include "IndexTestSupport.h"
#include "TempFiles.h"

using namespace ndxtest;

namespace {

// Builds grid index files through the public calls and checks them in two ways: by reading the raw
// bytes against a layout worked out here independently, and by opening them and comparing search
// results with a plain scan. A grid is created, filled by stores and written out by its close;
// only then can it be opened and searched. BuildGrid covers the first two steps and leaves the
// close to the test. Pt holds a point and the id its record is made from, which ties a record in a
// file or a hit back to its source.
struct Pt {
    double x, y;
    int32_t id;
};

// Drops the fraction towards zero, so -0.5 and 0.5 both give 0 and cell 0 is twice as wide as the
// others. The value must fit an int32_t.
int32_t Trunc(double v) { return static_cast<int32_t>(v); }

// Cells of the build, in the order the directory lists them: bucket by
// bucket, and within a bucket the cell met last first.
std::vector<std::pair<int32_t, int32_t>> ExpectedCellOrder(const std::vector<Pt>& pts, double ox, double oy,
                                                           double cell)
{
    std::vector<std::vector<std::pair<int32_t, int32_t>>> buckets(2921);
    for (const auto& p : pts) {
        const int32_t ix = Trunc((p.x - ox) / cell), iy = Trunc((p.y - oy) / cell);
        // Blocks of 16 by 16 cells share a bucket: cells (0,0) to (15,15) fall in bucket 0, (16,0)
        // and (0,16) both in bucket 1. Negative indexes wrap to large unsigned values before the
        // division, so -1 gives 268,435,455 and cell (-1,0) lands in bucket 1397. A signed
        // division would give another order.
        auto& b = buckets[(static_cast<uint32_t>(iy) / 16 + static_cast<uint32_t>(ix) / 16) % 2921];
        if (std::find(b.begin(), b.end(), std::pair{ix, iy}) == b.end()) b.push_back({ix, iy});
    }
    std::vector<std::pair<int32_t, int32_t>> order;
    // Cells were appended as they were met, so walking each bucket backwards puts the latest
    // first.
    for (auto& b : buckets) order.insert(order.end(), b.rbegin(), b.rend());
    return order;
}

// Returns the handle still open. The index file is written only by Qzspndx_Close, which the caller
// must call and check.
QzSpatialIndex BuildGrid(const std::string& path, const std::vector<Pt>& pts, int dataSize, double xmin,
                         double ymin, double xmax, double ymax)
{
    auto h = Qzspndx_Create(path.c_str(), 1, dataSize, xmin, ymin, xmax, ymax);
    for (const auto& p : pts) {
        auto rec = Record(p.id, dataSize);
        EXPECT_TRUE(Qzspndx_Store(h, p.x, p.y, rec.data(), dataSize));
    }
    return h;
}

std::vector<fs::path> CellFolders()
{
    std::vector<fs::path> found;
    const auto base = vortana::PrivateTempFolder();
    std::error_code ec;
    // With the error_code, a folder that doesn't exist yet gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(base, ec))
        if (e.is_directory() && e.path().filename().string().rfind("cells", 0) == 0) found.push_back(e.path());
    return found;
}

}  // namespace

// Walks the whole file: a 40-byte header, one 24-byte directory entry for each cell, then the
// cells' records back to back in directory order.
TEST(GridFile, LayoutHeaderDirectoryAndBlocks)
{
    ScratchDir dir;
    const auto path = dir.File("points.ori");
    // Extent 400 x 200: origin (200, 100), cell side 0.025 * 400 = 10.
    std::vector<Pt> pts;
    std::mt19937 gen(7);
    // Reaches beyond the extent on all sides and around the origin, so negative cells and cells
    // outside the extent are covered too.
    std::uniform_real_distribution<double> x(-50, 450), y(-40, 240);
    for (int i = 0; i < 2000; ++i) pts.push_back({x(gen), y(gen), i});
    pts.push_back({200, 100, 5000});  // on the origin
    auto h = BuildGrid(path, pts, 6, 0, 0, 400, 200);
    ASSERT_TRUE(Qzspndx_Close(h));

    const auto f = ReadBytes(path);
    const auto order = ExpectedCellOrder(pts, 200, 100, 10);
    ASSERT_GE(f.size(), 40u);
    // Stored little-endian, the number reads as the bytes Q, 8, R and 0, which the next check
    // looks at as text.
    EXPECT_EQ(At<uint32_t>(f, 0), 0x00523851u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()), 3), "Q8R");
    EXPECT_EQ(At<uint32_t>(f, 4), pts.size());
    EXPECT_EQ(At<uint32_t>(f, 8), 6u);
    EXPECT_EQ(At<double>(f, 12), 200.0);
    EXPECT_EQ(At<double>(f, 20), 100.0);
    EXPECT_EQ(At<double>(f, 28), 10.0);
    ASSERT_EQ(At<uint32_t>(f, 36), order.size());

    // Records of each cell in store order, as the file must hold them.
    std::map<std::pair<int32_t, int32_t>, std::vector<const Pt*>> byCell;
    // Keeps pointers into pts, so pts must not grow from here on.
    for (const auto& p : pts) byCell[{Trunc((p.x - 200) / 10), Trunc((p.y - 100) / 10)}].push_back(&p);

    // The first block starts right behind the directory; with 3 cells that would be 40 + 72 = 112.
    uint64_t offset = 40 + 24 * order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t e = 40 + 24 * i;  // bytes 12-15 of an entry carry no meaning
        SCOPED_TRACE(i);
        ASSERT_EQ(At<int32_t>(f, e), order[i].first);
        ASSERT_EQ(At<int32_t>(f, e + 4), order[i].second);
        const auto& cellPts = byCell[order[i]];
        ASSERT_EQ(At<uint32_t>(f, e + 8), cellPts.size());
        ASSERT_EQ(At<uint64_t>(f, e + 16), offset);
        for (size_t k = 0; k < cellPts.size(); ++k) {
            // A record takes 14 bytes: two 4-byte floats and the 6 data bytes.
            const size_t r = offset + k * 14;
            // Coordinates are kept relative to the origin, so x = 450 is stored as 250.
            ASSERT_EQ(At<float>(f, r), static_cast<float>(cellPts[k]->x - 200));
            ASSERT_EQ(At<float>(f, r + 4), static_cast<float>(cellPts[k]->y - 100));
            const auto rec = Record(cellPts[k]->id, 6);
            ASSERT_EQ(std::vector<uint8_t>(f.begin() + static_cast<long>(r) + 8, f.begin() + static_cast<long>(r) + 14),
                      rec);
        }
        offset += cellPts.size() * 14;
    }
    // The blocks must end exactly at the end of the file, with no gap or trailing bytes.
    EXPECT_EQ(offset, f.size());
}

// Builds one point for each case and reads the directory to see which cell it went to. Rounding
// down would put -0.5 in cell -1; truncation keeps it in cell 0.
TEST(GridFile, CellsTruncateTowardZero)
{
    // Cell side 10 (extent 400 x 400 around the origin 0, 0).
    struct Case {
        double x;
        int32_t ix;
    };
    const Case cases[] = {{0, 0},       {9.99, 0},    {-9.99, 0},  {0.5, 0},     {-0.5, 0},   {10, 1},
                          {19.99, 1},   {20, 2},      {-10, -1},   {-10.5, -1},  {-19.99, -1}, {-20, -2},
                          {1000, 100},  {-1000, -100}};
    ScratchDir dir;
    const auto path = dir.File("cells.ori");
    std::vector<Pt> pts;
    int id = 0;
    // The id equals the index of the case, which is what the lookup at the end relies on. The
    // fixed y of 3 gives 3 / 10, so each cell has iy 0.
    for (const auto& c : cases) pts.push_back({c.x, 3, id++});
    auto h = BuildGrid(path, pts, 4, -200, -200, 200, 200);
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto f = ReadBytes(path);
    ASSERT_EQ(At<double>(f, 28), 10.0);
    std::map<int32_t, std::vector<int32_t>> found;  // ix -> ids
    const uint32_t n = At<uint32_t>(f, 36);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = 40 + 24 * i;
        EXPECT_EQ(At<int32_t>(f, e + 4), 0);
        for (uint32_t k = 0; k < At<uint32_t>(f, e + 8); ++k)
            found[At<int32_t>(f, e)].push_back(At<int32_t>(f, At<uint64_t>(f, e + 16) + 12 * k + 8));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].x);
        // A cell that isn't in the file yields an empty list here, so the check fails without
        // reading out of bounds.
        const auto& ids = found[cases[i].ix];
        EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<int32_t>(i)), ids.end());
    }
    // Points far outside the extent keep cells of their own, nothing clamped.
    EXPECT_EQ(found[100].size(), 1u);
    EXPECT_EQ(found[-100].size(), 1u);
}

// Fills one cell past its memory buffer, looks at the temporary file while the index is still
// being built, then checks that the finished index holds the records in store order.
TEST(GridFile, FullCellSpillsThroughPrivateCellFileInStoreOrder)
{
    ScratchDir dir;
    const auto path = dir.File("spill.ori");
    const auto before = CellFolders();
    // 12-byte records: the buffer reaches 16,384 bytes at the 1,366th point.
    auto h = Qzspndx_Create(path.c_str(), 1, 4, 0, 0, 1000, 1000);  // cell side 25, origin 500
    for (int i = 0; i < 3000; ++i) {
        auto rec = Record(i, 4);
        // x stays within 500 to 519 and y within 500 to 516, less than one cell side from the
        // origin, so all 3,000 points share cell (0,0). Their 36,000 bytes are more than twice the
        // buffer.
        ASSERT_TRUE(Qzspndx_Store(h, 500 + (i % 20), 500 + (i % 17), rec.data(), 4));
        auto other = Record(100000 + i, 4);  // a second cell that never spills
        // (900 - 500) / 25 = 16, so these go to cell (16,16). There are 30 of them, 360 bytes, far
        // below the size that spills.
        if (i % 100 == 0) {
            ASSERT_TRUE(Qzspndx_Store(h, 900, 900, other.data(), 4));
        }
    }
    // While building, the spilled cell lives in a new folder of its own,
    // open to this user only, named after the index.
    auto after = CellFolders();
    std::vector<fs::path> made;
    // Other test processes share the private folder: count only folders that
    // hold this index's cells.
    for (const auto& p : after)
        if (std::find(before.begin(), before.end(), p) == before.end() && fs::exists(p / "spill_0_0.cel")) made.push_back(p);
    ASSERT_EQ(made.size(), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(made[0].c_str(), &st), 0);
    // The mask leaves only the permission bits of the mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(made[0] / "spill_0_0.cel"));
    // Only whole 12-byte records may be written out, or the records after a spill would be
    // shifted.
    EXPECT_EQ(fs::file_size(made[0] / "spill_0_0.cel") % 12, 0u);
    EXPECT_GE(fs::file_size(made[0] / "spill_0_0.cel"), 16384u);
    EXPECT_FALSE(fs::exists(made[0] / "spill_16_16.cel"));
    EXPECT_FALSE(fs::exists(path));  // the index appears only when complete

    ASSERT_TRUE(Qzspndx_Close(h));
    // Closing also removes the folder with the cell files.
    EXPECT_FALSE(fs::exists(made[0]));

    const auto f = ReadBytes(path);
    ASSERT_EQ(At<uint32_t>(f, 36), 2u);
    for (int e = 0; e < 2; ++e) {
        const size_t at = 40 + 24 * static_cast<size_t>(e);
        // Picks the spilled cell by its index, so the test doesn't depend on the order of the two
        // directory entries.
        if (At<int32_t>(f, at) != 0) continue;
        ASSERT_EQ(At<uint32_t>(f, at + 8), 3000u);
        const uint64_t off = At<uint64_t>(f, at + 16);
        for (int i = 0; i < 3000; ++i) {
            const size_t r = off + 12 * static_cast<size_t>(i);
            // The ids must run from 0 to 2,999 without a break, including where spilled records
            // meet those that were still in memory.
            ASSERT_EQ(At<int32_t>(f, r + 8), i);
            ASSERT_EQ(At<float>(f, r), static_cast<float>(i % 20));
            ASSERT_EQ(At<float>(f, r + 4), static_cast<float>(i % 17));
        }
    }
}

// The margin is 0.2 * 10 = 2, so the window really covers 98 to 202 on both axes: 99 is found and
// 97 is not. It applies to each axis separately: (201.5, 201.5) lies about 2.12 from the corner
// and is still found.
TEST(GridSearch, MarginOfTwoTenthsOfACell)
{
    ScratchDir dir;
    const auto path = dir.File("margin.ori");
    // Cell side 10; query (100,100)-(200,200).
    struct Case {
        double x, y;
        bool found;
    };
    const Case cases[] = {
        {150, 150, true},  {99, 150, true},  {201, 150, true},  {150, 98.5, true}, {150, 201.9, true},
        {97, 150, false},  {203, 150, false}, {150, 97.5, false}, {150, 202.5, false}, {203, 203, false},
        {201.5, 201.5, true},
    };
    std::vector<Pt> pts;
    for (size_t i = 0; i < std::size(cases); ++i) pts.push_back({cases[i].x, cases[i].y, static_cast<int32_t>(i)});
    auto h = BuildGrid(path, pts, 4, -200, -200, 200, 200);
    ASSERT_TRUE(Qzspndx_Close(h));
    h = Qzspndx_Open(path.c_str(), 1, 4, true);
    EXPECT_FALSE(h.readOnly);  // an opened grid says nothing of read-only
    // The point search and the general search must give the same answer on a grid.
    for (int pass = 0; pass < 2; ++pass) {
        Collector c;
        const bool ran = pass == 0 ? Qzspndx_RangeSearchPoint(h, 100, 100, 200, 200, &c)
                                   : Qzspndx_RangeSearch(h, 100, 100, 200, 200, &c);
        ASSERT_TRUE(ran);
        EXPECT_EQ(c.points, static_cast<int>(c.hits.size()));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            auto ids = c.Ids();
            EXPECT_EQ(std::find(ids.begin(), ids.end(), static_cast<int32_t>(i)) != ids.end(), cases[i].found);
        }
    }
    ASSERT_TRUE(Qzspndx_Close(h));
}

// Far from zero a float is coarse: near 1,000,000 its steps are 0.0625. Offsets from the origin
// stay within 2,500 here, where steps are at most 1/4096, so little is lost.
TEST(GridSearch, PointsComeBackAsStoredInFloatFromTheOrigin)
{
    ScratchDir dir;
    const auto path = dir.File("float.ori");
    std::vector<Pt> pts;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(1e6, 1e6 + 5000);
    for (int i = 0; i < 5000; ++i) pts.push_back({u(gen), u(gen) - 2e5, i});
    auto h = BuildGrid(path, pts, 8, 1e6, 8e5, 1e6 + 5000, 8e5 + 5000);
    ASSERT_TRUE(Qzspndx_Close(h));
    // Whatever size the caller gives, hits carry the size of the file.
    h = Qzspndx_Open(path.c_str(), 1, 99, false);
    // The handle repeats the caller's size, while the hits below report the file's own 8 bytes.
    EXPECT_EQ(h.dataSize, 99);
    Collector c;
    ASSERT_TRUE(Qzspndx_RangeSearchPoint(h, -1e300, -1e300, 1e300, 1e300, &c));
    ASSERT_EQ(c.hits.size(), pts.size());
    const double ox = 1e6 + 2500, oy = 8e5 + 2500;
    std::sort(c.hits.begin(), c.hits.end());
    for (const auto& hit : c.hits) {
        const Pt& p = pts[static_cast<size_t>(hit.id)];
        EXPECT_EQ(hit.size, 8);
        // The expected value takes the same path as the file: subtract the origin in double, round
        // to float, add the origin back. That makes an exact comparison possible.
        EXPECT_EQ(hit.a, ox + static_cast<double>(static_cast<float>(p.x - ox)));
        EXPECT_EQ(hit.b, oy + static_cast<double>(static_cast<float>(p.y - oy)));
    }
    // Windows compared with a scan of the stored points.
    std::uniform_real_distribution<double> wx(1e6, 1e6 + 5000), wy(8e5, 8e5 + 5000), ws(0, 800);
    for (int q = 0; q < 200; ++q) {
        const double x0 = wx(gen), y0 = wy(gen), x1 = x0 + ws(gen), y1 = y0 + ws(gen);
        // The cell side is 0.025 * 5000 = 125, so the margin is 25.
        const double m = 0.2 * 125;
        std::vector<int32_t> expected;
        for (const auto& p : pts) {
            // Compares the stored position, not the original one, because rounding can move a
            // point across the edge of the window.
            const double sx = ox + static_cast<float>(p.x - ox), sy = oy + static_cast<float>(p.y - oy);
            if (sx >= x0 - m && sx <= x1 + m && sy >= y0 - m && sy <= y1 + m) expected.push_back(p.id);
        }
        Collector w;
        ASSERT_TRUE(Qzspndx_RangeSearch(h, x0, y0, x1, y1, &w));
        auto got = w.Ids();
        // Hits come grouped by cell, whereas expected was filled in rising id order.
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, expected);
    }
    // Stores into an opened grid are refused.
    auto rec = Record(1, 99);
    // Refused although the handle was opened with the read-only flag off.
    EXPECT_FALSE(Qzspndx_Store(h, 1e6, 8e5, rec.data(), 99));
    ASSERT_TRUE(Qzspndx_Close(h));
}

// An index without points is just the header, with the origin at the middle of the extent (50, 25)
// and a cell side of 0.025 * 100 = 2.5.
TEST(GridFile, EmptyIndexAndOnePointExtent)
{
    ScratchDir dir;
    const auto path = dir.File("empty.ori");
    auto h = Qzspndx_Create(path.c_str(), 1, 12, 0, 0, 100, 50);
    Collector early;
    EXPECT_FALSE(Qzspndx_RangeSearch(h, 0, 0, 100, 100, &early));  // still being built
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto f = ReadBytes(path);
    ASSERT_EQ(f.size(), 40u);
    EXPECT_EQ(At<uint32_t>(f, 0), 0x00523851u);
    EXPECT_EQ(At<uint32_t>(f, 4), 0u);
    EXPECT_EQ(At<uint32_t>(f, 8), 12u);
    EXPECT_EQ(At<double>(f, 12), 50.0);
    EXPECT_EQ(At<double>(f, 20), 25.0);
    EXPECT_EQ(At<double>(f, 28), 2.5);
    EXPECT_EQ(At<uint32_t>(f, 36), 0u);
    h = Qzspndx_Open(path.c_str(), 1, 12, true);
    Collector c;
    // True means that the search ran, not that it found something.
    EXPECT_TRUE(Qzspndx_RangeSearchPoint(h, -1e9, -1e9, 1e9, 1e9, &c));
    EXPECT_TRUE(c.hits.empty());
    EXPECT_TRUE(Qzspndx_Close(h));

    // An extent of a single point still gives a usable grid.
    const auto one = dir.File("one.ori");
    // The usual rule gives 0.025 * 0 = 0 here, and cell indexes come from dividing by the side, so
    // the library has to choose another. The test asks only that it is positive.
    h = Qzspndx_Create(one.c_str(), 1, 4, 7, 7, 7, 7);
    auto rec = Record(42, 4);
    ASSERT_TRUE(Qzspndx_Store(h, 7, 7, rec.data(), 4));
    ASSERT_TRUE(Qzspndx_Store(h, 8, 9, rec.data(), 4));
    // A refused point doesn't spoil the index: the close below must still succeed.
    EXPECT_FALSE(Qzspndx_Store(h, std::nan(""), 9, rec.data(), 4));
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto g = ReadBytes(one);
    EXPECT_GT(At<double>(g, 28), 0.0);
    h = Qzspndx_Open(one.c_str(), 1, 4, true);
    Collector d;
    EXPECT_TRUE(Qzspndx_RangeSearchPoint(h, 6, 6, 7, 7, &d));
    // Both points carry id 42, so a single hit shows that (8, 9) stayed outside, which holds as
    // long as the margin is below 2.
    EXPECT_EQ(d.Ids(), std::vector<int32_t>{42});
    EXPECT_TRUE(Qzspndx_Close(h));
}

// Each case changes one thing in a copy of a good file. Opening must throw the same message for
// all of them, and for a missing file, rather than return a handle.
TEST(GridFile, DamagedFilesDoNotOpen)
{
    ScratchDir dir;
    const auto good = dir.File("good.ori");
    std::vector<Pt> pts;
    for (int i = 0; i < 300; ++i) pts.push_back({static_cast<double>(i % 30), static_cast<double>(i / 30), i});
    auto h = BuildGrid(good, pts, 4, 0, 0, 30, 10);
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto bytes = ReadBytes(good);
    const uint32_t n = At<uint32_t>(bytes, 36);
    // The directory-cut case keeps two entries, so the good file needs more than two for the cut
    // to fall inside the directory.
    ASSERT_GT(n, 2u);

    struct Case {
        const char* name;
        std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
    };
    // Offsets starting at 40 address the first directory entry: its record count is at +8 and its
    // block offset at +16. A count of 0xFFFFFFFF would need about 51 GB of 12-byte records, far
    // past the end of the file.
    const Case cases[] = {
        {"magic", [](std::vector<uint8_t> f) { f[1] = 0; return f; }},
        {"short-header", [](std::vector<uint8_t> f) { f.resize(39); return f; }},
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }},
        {"directory-cut", [](std::vector<uint8_t> f) { f.resize(40 + 24 * 2); return f; }},
        {"last-block-cut", [](std::vector<uint8_t> f) { f.resize(f.size() - 1); return f; }},
        {"cell-count", [](std::vector<uint8_t> f) { SetAt<uint32_t>(f, 36, 0x7FFFFFFF); return f; }},
        {"offset-past-end", [](std::vector<uint8_t> f) { SetAt<uint64_t>(f, 40 + 16, 1ull << 40); return f; }},
        {"offset-in-directory", [](std::vector<uint8_t> f) { SetAt<uint64_t>(f, 40 + 16, 8); return f; }},
        {"record-count", [](std::vector<uint8_t> f) { SetAt<uint32_t>(f, 40 + 8, 0xFFFFFFFF); return f; }},
        {"data-size", [](std::vector<uint8_t> f) { SetAt<uint32_t>(f, 8, 0xFFFFFFF0); return f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.File(std::string(c.name) + ".ori");
        WriteBytes(path, c.damage(bytes));
        EXPECT_EQ(ThrownText([&] { Qzspndx_Open(path.c_str(), 1, 4, true); }),
                  "Error Qzspndx_Open: cannot open index file");
    }
    EXPECT_EQ(ThrownText([&] { Qzspndx_Open(dir.File("missing.ori").c_str(), 1, 4, true); }),
              "Error Qzspndx_Open: cannot open index file");
}

// Rebuilds an existing index under a file size limit that the new file can't meet, and expects the
// close to report failure and the old file to survive byte for byte.
TEST(GridFile, FailedCloseKeepsTheOldIndex)
{
    ScratchDir dir;
    const auto path = dir.File("keep.ori");
    std::vector<Pt> small{{1, 1, 1}, {2, 2, 2}};
    auto h = BuildGrid(path, small, 4, 0, 0, 10, 10);
    ASSERT_TRUE(Qzspndx_Close(h));
    const auto old = ReadBytes(path);

    std::vector<Pt> many;
    for (int i = 0; i < 20000; ++i) many.push_back({static_cast<double>(i % 100), static_cast<double>(i / 100), i});
    // Same path as the finished index; the old file stays in place while the new one is being
    // built.
    h = BuildGrid(path, many, 4, 0, 0, 100, 200);
    {
        // The limit covers the close alone and ends with this block. The fullest cell holds 81
        // points, 972 bytes, so none spills and it is the final file that runs into the limit.
        FileSizeLimit limit(64 * 1024);  // the final file needs about 240 KB
        EXPECT_FALSE(Qzspndx_Close(h));
    }
    EXPECT_EQ(ReadBytes(path), old);
    // No half-written sibling is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++files;
    // The one file is keep.ori itself.
    EXPECT_EQ(files, 1u);
}
