// Creation data: the element grid, the choice of elements, the spill files,
// cleaning, the item lists handed to the builder, and the model descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DataInput.h"
#include "Errors.h"
#include "IniFile.h"
#include "TinCreator.h"
#include "TinMesh.h"
#include "TinTestSupport.h"

// Sets an item's segment records for the tests (no source kind here reads
// segments from files).
struct CDataAccess {
    // Writes the records as raw bytes to the item's own path, then sets m_nSegments to match. The
    // two must agree, because ReadSegments fails when the file is shorter than the count calls
    // for. The parent folder is created first, so it need not exist yet.
    static void SetSegments(CData& item, const std::vector<CSegment3D>& segments)
    {
        const std::filesystem::path file(item.m_path.c_str());
        std::filesystem::create_directories(file.parent_path());
        std::string bytes(reinterpret_cast<const char*>(segments.data()), segments.size() * sizeof(CSegment3D));
        tintest::WriteText(file, bytes);
        item.m_nSegments = static_cast<int>(segments.size());
    }
};

namespace {

namespace fs = std::filesystem;

// The ini file of one test model, with the two working folders that belong to it. Their parent
// folder takes the ini file's name without the extension.
struct Model {
    explicit Model(const fs::path& folder)
    {
        iniPath = folder / "model.ini";
        tintest::WriteText(iniPath, "[ALL]\n");
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(ini.Open(iniPath.c_str()));
        spill = folder / "model" / "TMP";
        // This path differs from the spill folder only in letter case, so tests that look at both
        // need a file system that tells them apart.
        split = folder / "model" / "Tmp";
    }
    fs::path iniPath, spill, split;
    CIniFile ini;
};

// An XYZ file of a regular lattice over [0, w] x [0, h] with the step.
fs::path Lattice(const fs::path& folder, double w, double h, double step)
{
    std::string text;
    // The 1e-9 absorbs the rounding that builds up as the step is added, so the last column and
    // row are not lost. With w = 30 and step 1 this gives 31 columns.
    for (double x = 0; x <= w + 1e-9; x += step)
        for (double y = 0; y <= h + 1e-9; y += step) text += std::to_string(x) + " " + std::to_string(y) + " 1\n";
    // The far corner exactly, so the extent is w x h.
    text += std::to_string(w) + " " + std::to_string(h) + " 1\n";
    const fs::path file = folder / "lattice.xyz";
    tintest::WriteText(file, text);
    return file;
}

// What Distribute returned and wrote. The start values are ones that no test expects back, so a
// zero in ex or s after a failure shows that Distribute wrote it.
struct Grid {
    int result = 0;
    double cell = -1, x0 = -1, y0 = -1, x1 = -1, y1 = -1, s = -1;
    UINT ex = 99, ey = 99;
};

// Runs Distribute with no clip input of its own and collects the outputs. The tolerance comes last
// here so that it can have a default, but Distribute takes it ahead of the cell size.
Grid DistributeAll(CTinCreator& creator, CIniFile& ini, double cellSize, int cellsPerElement, int cellsAcross,
         double tolerance = 1e-6)
{
    Grid g;
    g.result = creator.Distribute(nullptr, ini, tolerance, cellSize, cellsPerElement, cellsAcross, &g.cell, &g.x0,
                                  &g.y0, &g.x1, &g.y1, &g.ex, &g.ey, &g.s);
    return g;
}

CDataInput XyzSource(const fs::path& file)
{
    return CDataInput(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, -1, -1, -1);
}

// Counts the direct entries of a folder, subfolders included. A missing folder counts as 0, so a
// check for 0 passes whether the folder was emptied or removed.
size_t FilesIn(const fs::path& folder)
{
    // A directory_iterator on a missing folder would throw.
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(TinCreatorDistribute, GridFromExtentAndCellRules)
{
    // Element side s is cell size times cells per element, and the extent divided by s is rounded
    // up: 1000 / 256 = 3.9 gives 4 columns, 400 / 256 = 1.6 gives 2 rows. A nonzero cellsAcross
    // overrides the cell size: 1000 / 2000 = 0.5, so s = 128 and the grid is 8 x 4. The last two
    // rows bracket the slack in the rounding: 0.02 beyond four elements is ignored, 0.03 adds a
    // column.
    struct Case {
        const char* name;
        double w, h, cellSize;
        int cellsPerElement, cellsAcross;
        double cellOut, s;
        UINT ex, ey;
    } cases[] = {
        {"cell size given", 1000, 400, 1, 256, 0, 1, 256, 4, 2},
        {"cells across", 1000, 400, 1, 256, 2000, 0.5, 128, 8, 4},
        {"1024.02 stays at 4 columns", 1024.02, 100, 1, 256, 0, 1, 256, 4, 1},
        {"1024.03 needs 5", 1024.03, 100, 1, 256, 0, 1, 256, 5, 1},
    };
    // With a budget of zero the points go to spill files, which the file counts below depend on.
    const tintest::PointBudget spillEverything(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tintest::TestFolder() / "x";
        fs::create_directories(folder);
        Model model(folder);
        CTinCreator creator;
        creator.AddSource(XyzSource(Lattice(folder, c.w, c.h, 50)));
        const Grid g = DistributeAll(creator, model.ini, c.cellSize, c.cellsPerElement, c.cellsAcross);
        ASSERT_EQ(g.result, 1);
        EXPECT_DOUBLE_EQ(g.cell, c.cellOut);
        EXPECT_DOUBLE_EQ(g.s, c.s);
        EXPECT_EQ(g.ex, c.ex);
        EXPECT_EQ(g.ey, c.ey);
        EXPECT_DOUBLE_EQ(g.x0, 0.0);
        EXPECT_DOUBLE_EQ(g.y0, 0.0);
        // The far corner is that of the points, not of the grid: 1000 in the first case, although
        // four elements of 256 reach 1024.
        EXPECT_NEAR(g.x1, c.w, 1e-6);
        EXPECT_NEAR(g.y1, c.h, 1e-6);
        // Without clip polygons every square gets its item.
        EXPECT_EQ(creator.GetElementItemCount(), static_cast<int>(c.ex * c.ey));
        // The split files have served and are gone; the spill files stay.
        EXPECT_EQ(FilesIn(model.split), 0u);
        EXPECT_GT(FilesIn(model.spill), 0u);
        // RemoveAll has to delete the spill files itself, while the creator is still alive.
        creator.RemoveAll();
        EXPECT_EQ(FilesIn(model.spill), 0u);
    }
}

TEST(TinCreatorDistribute, ElementSpillFileHoldsItsPoints)
{
    const fs::path folder = tintest::TestFolder();
    const tintest::PointBudget spillEverything(0);
    Model model(folder);
    CTinCreator creator;
    creator.AddSource(XyzSource(Lattice(folder, 30, 30, 1)));
    // Ten cells of size 1 make an element 10 wide, so the 30 x 30 lattice needs 3 x 3 elements.
    const Grid g = DistributeAll(creator, model.ini, 1, 10, 0);
    ASSERT_EQ(g.result, 1);
    ASSERT_EQ(g.ex, 3u);
    ASSERT_EQ(g.ey, 3u);
    CData* item = creator.GetElementItem(1, 2);
    ASSERT_NE(item, nullptr);
    // The number in the file name is column * 10000 + row, here 1 * 10000 + 2.
    EXPECT_EQ(fs::path(item->GetPath().c_str()), model.spill / "PTS10002.tmp");
    EXPECT_EQ(item->GetBox().xmin, 10.0);
    EXPECT_EQ(item->GetBox().ymin, 20.0);
    EXPECT_EQ(item->GetBox().xmax, 20.0);
    EXPECT_EQ(item->GetBox().ymax, 30.0);

    const std::string bytes = tintest::ReadText(model.spill / "PTS10002.tmp");
    // The file is bare point records with no header, each three doubles or 24 bytes.
    ASSERT_EQ(bytes.size(), 24u * static_cast<size_t>(item->GetPointCount()));
    std::vector<CPoint3D> file(bytes.size() / 24);
    std::memcpy(file.data(), bytes.data(), bytes.size());
    CPoint3DArray read;
    ASSERT_EQ(item->ReadPoints(read), 1);
    // ReadPoints must return the records in file order, as the vectors are compared element by
    // element.
    EXPECT_EQ(read.vec(), file);
    // Every lattice point of the element's square is there, once; the rest
    // are the neighbours' ring, within one element of the square.
    int inside = 0;
    for (const CPoint3D& p : file) {
        EXPECT_GE(p.x, 0.0);
        EXPECT_LE(p.x, 30.0);
        EXPECT_GE(p.y, 10.0);
        if (p.x >= 10 && p.x <= 20 && p.y >= 20 && p.y <= 30) ++inside;
    }
    // Both edges count, so 10 to 20 holds 11 lattice lines each way. Points on an edge therefore
    // also belong to the neighbouring square.
    EXPECT_EQ(inside, 11 * 11);
    EXPECT_GT(file.size(), static_cast<size_t>(inside));

    CArray<CData*> items;
    // With 0 as first argument the list is the clip item followed by the element's item, in that
    // order.
    EXPECT_EQ(creator.GetData(0, items, 1, 2), 1);
    ASSERT_EQ(items.GetSize(), 2);
    EXPECT_EQ(items[0], creator.GetClipItem());
    EXPECT_EQ(items[1], item);
    // An element outside the grid gives 0 and must also empty the list, which still holds two
    // items from the call before.
    EXPECT_EQ(creator.GetData(0, items, 7, 7), 0);
    EXPECT_EQ(items.GetSize(), 0);
    // With 1 as first argument only the clip item is listed, as this creator has point sources
    // alone.
    EXPECT_EQ(creator.GetData(1, items, 0, 0), 1);
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0], creator.GetClipItem());
    CPolygon3DArray clip;
    // No clip polygon was added, yet the clip item supplies one polygon. It is not backed by a
    // file, hence the empty path.
    EXPECT_EQ(creator.GetClipItem()->ReadPolygons(clip), 1);
    ASSERT_EQ(clip.GetSize(), 1);
    EXPECT_EQ(clip[0].GetNumVertices(), 5);
    EXPECT_TRUE(creator.GetClipItem()->GetPath().IsEmpty());
}

TEST(TinCreatorDistribute, ElementPointsStayInMemoryWithinTheBudget)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path lattice = Lattice(folder, 40, 40, 1);
    // Each element's points after the distribution, by key, for a budget.
    struct Run {
        std::map<UINT, std::vector<CPoint3D>> points;
        std::set<UINT> held;
        size_t files = 0;
    };
    // Distributes the same lattice, 4 x 4 elements of 10 units, under the given budget and records
    // where each element's points ended up. Each budget has its own folder, so the file counts do
    // not mix.
    auto run = [&](size_t budget) {
        // Declared before the creator, so it is destroyed after it and the budget stays in force
        // for the creator's whole life.
        const tintest::PointBudget scoped(budget);
        const fs::path at = folder / std::to_string(budget);
        fs::create_directories(at);
        Model model(at);
        CTinCreator creator;
        creator.AddSource(XyzSource(lattice));
        Run r;
        EXPECT_EQ(DistributeAll(creator, model.ini, 1, 10, 0, 0.001).result, 1);
        for (UINT c = 0; c < 4; ++c)
            for (UINT row = 0; row < 4; ++row) {
                CData* item = creator.GetElementItem(c, row);
                // A lambda that returns a value cannot use ASSERT, so a missing item is reported
                // and skipped instead of being dereferenced.
                if (!item) {
                    ADD_FAILURE() << c << "," << row;
                    continue;
                }
                CPoint3DArray read;
                EXPECT_EQ(item->ReadPoints(read), 1);
                EXPECT_EQ(static_cast<int>(read.vec().size()), item->GetPointCount());
                r.points[c * 10000 + row] = read.vec();
                const bool file = fs::exists(model.spill / ("PTS" + std::to_string(c * 10000 + row) + ".tmp"));
                // Exactly one of the two must be true: an element's points are either in memory or
                // in its file.
                EXPECT_NE(file, item->PointsHeld()) << c << "," << row;
                if (item->PointsHeld()) r.held.insert(c * 10000 + row);
            }
        // Counted before RemoveAll, which deletes the files.
        r.files = FilesIn(model.spill);
        creator.RemoveAll();
        EXPECT_EQ(FilesIn(model.spill), 0u);
        return r;
    };
    const Run spilled = run(0), held = run(kDefaultCreationPointBudget);
    EXPECT_TRUE(spilled.held.empty());
    EXPECT_EQ(spilled.files, 16u);
    EXPECT_EQ(held.held.size(), 16u);
    EXPECT_EQ(held.files, 0u);
    // Compares keys, coordinates and point order, so the place of storage must not affect any of
    // them.
    EXPECT_EQ(held.points, spilled.points);
    // A budget for about half the points: the first elements stay in
    // memory, the rest spill, and every element has the same points.
    size_t total = 0;
    // The sum is in bytes because that is the unit of the budget. A point in several elements'
    // rings counts once for each of them.
    for (const auto& [key, points] : spilled.points) total += points.size() * sizeof(CPoint3D);
    const Run half = run(total / 2);
    EXPECT_GT(half.held.size(), 0u);
    EXPECT_LT(half.held.size(), 16u);
    EXPECT_EQ(half.files, 16u - half.held.size());
    EXPECT_EQ(half.points, spilled.points);
}

TEST(TinCreatorData, HeldPointsSpillWholeWhenAnAppendPassesTheBudget)
{
    const fs::path folder = tintest::TestFolder();
    double x[] = {1, 2, 3, 4, 5}, y[] = {1, 1, 1, 1, 1}, z[] = {0, 1, 2, 3, 4};
    // A point source gives an element nothing from three points or fewer.
    double x2[] = {1, 2.0001, 7, 8}, y2[] = {2, 1, 2, 2}, z2[] = {9, 8, 7, 6};
    // Room for six points, 144 bytes. The first five leave 24 bytes free, too little for the 96
    // that four more need.
    const size_t budget = 6 * sizeof(CPoint3D);
    // The item keeps this address and updates the value up to its destruction, so the variable is
    // declared outside the item's block.
    size_t left = budget;
    const fs::path file = folder / "m" / "TMP" / "PTS5.tmp";
    {
        CData item(1, (folder / "m").c_str(), 5, 0);
        // Set before the first append, so that the points can stay in memory from the start.
        item.HoldPointsWithin(&left);
        item.SetBox(CBoundingBox(0, 0, 10, 10));
        CDataInput first(DATA_POINTS, 5, x, y, z);
        ASSERT_EQ(first.BeginCreate(nullptr, 1), 1);
        ASSERT_EQ(item.Append(first), 1);
        EXPECT_TRUE(item.PointsHeld());
        EXPECT_EQ(left, budget - 5 * sizeof(CPoint3D));
        EXPECT_FALSE(fs::exists(file));
        // A clean gives back what it drops.
        ASSERT_EQ(item.Clean(0.5), 1);
        // Neighbouring points are 1 apart, more than the tolerance of 0.5, so nothing is dropped
        // and the budget stays as it was.
        EXPECT_EQ(item.GetPointCount(), 5);
        // Four more do not fit: everything goes to the file, in order, and
        // the budget is whole again.
        CDataInput second(DATA_POINTS, 4, x2, y2, z2);
        ASSERT_EQ(second.BeginCreate(nullptr, 1), 1);
        ASSERT_EQ(item.Append(second), 1);
        EXPECT_FALSE(item.PointsHeld());
        EXPECT_EQ(left, budget);
        ASSERT_EQ(fs::file_size(file), 9u * sizeof(CPoint3D));
        CPoint3DArray read;
        ASSERT_EQ(item.ReadPoints(read), 1);
        ASSERT_EQ(read.GetSize(), 9);
        // Indexes 0 and 4 are the ends of the points that were held, and 8 is the last new one:
        // the held points are written first, then the appended ones.
        EXPECT_EQ(read[0], CPoint3D(1, 1, 0));
        EXPECT_EQ(read[4], CPoint3D(5, 1, 4));
        EXPECT_EQ(read[8], CPoint3D(8, 2, 6));
        ASSERT_EQ(item.Clean(0.001), 1);
        EXPECT_EQ(item.GetPointCount(), 8);  // (2.0001, 1) goes with (2, 1)
        // Cleaning spilled points shortens the file as well, so its size keeps matching the count.
        EXPECT_EQ(fs::file_size(file), 8u * sizeof(CPoint3D));
    }
    // The item's destructor removes its spill file.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(left, budget);
    {
        // Held points go back to the budget with their item, and a clean
        // of held points gives back what it drops.
        double x3[] = {1, 1.005, 7, 8}, y3[] = {2, 2, 2, 2}, z3[] = {9, 8, 7, 6};
        CData item(1, (folder / "m").c_str(), 6, 0);
        item.HoldPointsWithin(&left);
        item.SetBox(CBoundingBox(0, 0, 10, 10));
        CDataInput third(DATA_POINTS, 4, x3, y3, z3);
        ASSERT_EQ(third.BeginCreate(nullptr, 1), 1);
        ASSERT_EQ(item.Append(third), 1);
        ASSERT_EQ(item.Clean(0.001), 1);
        // The first two points are 0.005 apart, so they both survive a tolerance of 0.001 and
        // merge at 0.01. The free budget goes from 144 - 96 = 48 bytes to 144 - 72 = 72.
        EXPECT_EQ(item.GetPointCount(), 4);
        EXPECT_EQ(left, budget - 4 * sizeof(CPoint3D));
        ASSERT_EQ(item.Clean(0.01), 1);
        EXPECT_EQ(item.GetPointCount(), 3);
        EXPECT_EQ(left, budget - 3 * sizeof(CPoint3D));
        EXPECT_TRUE(item.PointsHeld());
    }
    EXPECT_EQ(left, budget);
    EXPECT_FALSE(fs::exists(folder / "m" / "TMP" / "PTS6.tmp"));
}

TEST(TinCreatorDistribute, FailuresReleaseEverything)
{
    // In the last row an element is 0.1 * 10 = 1 unit high, so a height of 10000 asks for 10000
    // rows. File keys are column * 10000 + row, which leaves room for row numbers below 10000
    // only. The lattice step of 100 keeps the input small, and its added far corner supplies the
    // width of 2.
    struct Case {
        const char* name;
        int blocked;  // 1: "Tmp" is a plain file; 2: every element spill name is a folder
        double w, h, step;
        double cellSize;
    } cases[] = {
        {"split file cannot be written", 1, 30, 30, 1, 1},
        {"spill file cannot be written", 2, 30, 30, 1, 1},
        {"10000 rows or more", 0, 2, 10000, 100, 0.1},
    };
    const tintest::PointBudget spillEverything(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tintest::TestFolder() / "x";
        fs::create_directories(folder);
        Model model(folder);
        fs::create_directories(folder / "model");
        // A plain file of this name stops the split folder from being created.
        if (c.blocked == 1) tintest::WriteText(folder / "model" / "Tmp", "");
        if (c.blocked == 2) {
            fs::create_directories(folder / "model" / "Tmp");
            // The keys of all nine elements of the 3 x 3 grid. A folder that already has the
            // file's name makes opening it for writing fail.
            for (int key : {0, 1, 2, 10000, 10001, 10002, 20000, 20001, 20002})
                fs::create_directories(folder / "model" / "TMP" / ("PTS" + std::to_string(key) + ".tmp"));
        }
        CTinCreator creator;
        creator.AddSource(XyzSource(Lattice(folder, c.w, c.h, c.step)));
        const Grid g = DistributeAll(creator, model.ini, c.cellSize, 10, 0);
        EXPECT_EQ(g.result, 0);
        // A failure must overwrite the outputs with zeros, not leave the start values of 99 and
        // -1.
        EXPECT_EQ(g.ex, 0u);
        EXPECT_EQ(g.s, 0.0);
        EXPECT_EQ(creator.GetClipItem(), nullptr);
        EXPECT_EQ(creator.GetElementItemCount(), 0);
        // In the first case this is a plain file, which cannot be listed, and it may not exist at
        // all in the last.
        if (fs::is_directory(folder / "model" / "Tmp")) {
            EXPECT_EQ(FilesIn(folder / "model" / "Tmp"), 0u);
        }
        if (fs::is_directory(folder / "model" / "TMP")) {
            // The folders that block the names may remain, but no spill file may be left beside
            // them.
            for (const auto& e : fs::directory_iterator(folder / "model" / "TMP")) EXPECT_TRUE(e.is_directory());
        }
    }
}

TEST(TinCreatorDistribute, ArrayPointsAloneDoNotMakeAModel)
{
    const fs::path folder = tintest::TestFolder();
    Model model(folder);
    double x[] = {0, 10, 0, 10, 5}, y[] = {0, 0, 10, 10, 5}, z[] = {1, 1, 1, 1, 2};
    CTinCreator creator;
    creator.AddSource(CDataInput(DATA_POINTS, 5, x, y, z));
    EXPECT_EQ(DistributeAll(creator, model.ini, 1, 4, 0).result, 0);
    // Next to a counted file source, array points are distributed too.
    tintest::WriteText(folder / "one.xyz", "0 0 1\n10 10 1\n");
    // Clears the sources of the failed attempt, so the same creator can be used again.
    creator.RemoveAll();
    creator.AddSource(CDataInput(DATA_POINTS, 5, x, y, z));
    creator.AddSource(XyzSource(folder / "one.xyz"));
    // One element of 20 units covers the whole 10 x 10 extent.
    const Grid g = DistributeAll(creator, model.ini, 1, 20, 0);
    ASSERT_EQ(g.result, 1);
    CData* item = creator.GetElementItem(0, 0);
    ASSERT_NE(item, nullptr);
    CPoint3DArray points;
    ASSERT_EQ(item->ReadPoints(points), 1);
    // The file counts towards the extent but adds no points here: it has only two, and both
    // coincide with corners of the array.
    EXPECT_EQ(points.GetSize(), 5);
}

TEST(TinCreatorData, CleanKeepsFirstPointOfEachCluster)
{
    const fs::path folder = tintest::TestFolder();
    // The first in x-then-y order stays with its own height.
    double x[] = {5.0005, 5.0, 5.0, 1, 9, 1, 9}, y[] = {5.0, 5.0005, 5.0, 1, 1, 9, 9},
           z[] = {3, 2, 1, 0, 0, 0, 0};
    CDataInput source(DATA_POINTS, 7, x, y, z);
    ASSERT_EQ(source.BeginCreate(nullptr, 1), 1);
    // HoldPointsWithin is not called, so the points go straight to the spill file, whose size is
    // checked below.
    CData item(1, (folder / "m").c_str(), 3, 0);
    item.SetBox(CBoundingBox(0, 0, 10, 10));
    ASSERT_EQ(item.Append(source), 1);
    EXPECT_EQ(item.GetPointCount(), 7);
    // Three points lie within 0.001 of each other around (5, 5). The one at exactly (5, 5) comes
    // first by x and then y, so its height 1 is kept although it was added last of the three.
    // Seven points become five.
    ASSERT_EQ(item.Clean(0.001), 1);
    EXPECT_EQ(item.GetPointCount(), 5);
    CPoint3DArray points;
    ASSERT_EQ(item.ReadPoints(points), 1);
    // Cleaning leaves the points sorted by x and then y, not in the order they were added.
    const std::vector<CPoint3D> expected = {{1, 1, 0}, {1, 9, 0}, {5, 5, 1}, {9, 1, 0}, {9, 9, 0}};
    EXPECT_EQ(points.vec(), expected);
    EXPECT_EQ(fs::file_size(folder / "m" / "TMP" / "PTS3.tmp"), 5u * 24u);

    // A kind that differs from the source's type is refused.
    CData lines(2, (folder / "m").c_str(), 0, 1);
    EXPECT_EQ(lines.Append(source), 0);
}

TEST(TinCreatorData, CleanDropsShortAndRepeatedSegments)
{
    const fs::path folder = tintest::TestFolder();
    CData item(2, (folder / "m").c_str(), 0, 1);
    const CPoint3D a(0, 0, 1), b(10, 0, 2), c(10, 10, 3);
    // Only the first and fourth segments survive. The second, fifth and sixth repeat them, and
    // direction does not matter. The third is about 0.00014 long in plan, below the tolerance, and
    // is dropped although its heights differ by 4, so length is measured without z.
    CDataAccess::SetSegments(item, {{a, b}, {b, a}, {a, CPoint3D(0.0001, 0.0001, 5)}, {b, c}, {a, b}, {c, b}});
    ASSERT_EQ(item.Clean(0.001), 1);
    EXPECT_EQ(item.GetSegmentCount(), 2);
    CSegment3DArray segments;
    ASSERT_EQ(item.ReadSegments(segments), 1);
    ASSERT_EQ(segments.GetSize(), 2);
    // A kept segment retains the direction of its first occurrence.
    EXPECT_EQ(segments[0].start, a);
    EXPECT_EQ(segments[0].end, b);
    EXPECT_EQ(segments[1].start, b);
    EXPECT_EQ(segments[1].end, c);
    EXPECT_EQ(fs::file_size(folder / "m" / "TMP" / "BKL0.tmp"), 2u * 48u);
}

TEST(TinCreatorData, ShortSpillFileReadsFail)
{
    const fs::path folder = tintest::TestFolder();
    CData item(2, (folder / "m").c_str(), 0, 0);
    CDataAccess::SetSegments(item, {{CPoint3D(0, 0, 0), CPoint3D(1, 1, 1)}, {CPoint3D(2, 2, 2), CPoint3D(3, 3, 3)}});
    // Leaves one whole record of 48 bytes and part of the second, while the item still counts two.
    fs::resize_file(folder / "m" / "TMP" / "BKL0.tmp", 48 + 20);
    CSegment3DArray segments;
    // An old entry, so that the empty array below proves the failed read cleared it. The one
    // record that is whole must not be returned either.
    segments.Add(CSegment3D());
    EXPECT_EQ(item.ReadSegments(segments), 0);
    EXPECT_EQ(segments.GetSize(), 0);
}

TEST(TinCreatorDescriptor, PathAndMissingFiles)
{
    const fs::path folder = tintest::TestFolder();
    Model model(folder);
    // The descriptor lies in the model's folder and shares its name: model.ini leads to
    // model/model.imd.
    EXPECT_EQ(fs::path(CTinCreator::DescriptorPath(model.ini).c_str()), folder / "model" / "model.imd");
    CTinMesh mesh;
    CTinCreator creator;
    // The error list is shared by the whole program, so it is cleared before each attempt whose
    // last message is checked.
    Errors_Reset();
    EXPECT_EQ(creator.LoadDescriptor(mesh, model.ini, 1e-6, 1, 1, 1, 1), 0);
    // Stops the test here if nothing was reported, as the index below would otherwise be -1.
    ASSERT_GT(Errors_GetNumber(), 0);
    EXPECT_EQ(std::string(Errors_GetString(Errors_GetNumber() - 1).c_str()),
              "Impossibile caricare il file " + (folder / "model" / "model.imd").string());

    fs::create_directories(folder / "model");
    tintest::WriteText(folder / "model" / "model.imd", "[TIN]\nNUMBER=1\n[TIN_1]\nType=1\nFileName=nofile.shp\n");
    Errors_Reset();
    EXPECT_EQ(creator.LoadDescriptor(mesh, model.ini, 1e-6, 1, 1, 1, 1), 0);
    // The message gives the file name as the descriptor spells it, without a folder, unlike the
    // message for the descriptor itself.
    EXPECT_EQ(std::string(Errors_GetString(Errors_GetNumber() - 1).c_str()), "Impossibile caricare il file nofile.shp");

    // A super-model needs an open model.
    tintest::WriteText(folder / "model" / "model.imd", "[GENERAL]\nSUPERMODEL=1\n");
    Errors_Reset();
    EXPECT_EQ(creator.LoadDescriptor(mesh, model.ini, 1e-6, 1, 1, 1, 1), 0);
    // The mesh has not been opened, and the message carries the key's name in place of a file
    // name.
    EXPECT_EQ(std::string(Errors_GetString(Errors_GetNumber() - 1).c_str()), "Impossibile caricare il file SUPERMODEL");
}

TEST(TinCreatorMesh, ExtentToCreateFromThePointSources)
{
    const fs::path folder = tintest::TestFolder();
    tintest::WriteText(folder / "a.xyz", "0 0 1\n5 2 1\n");
    tintest::WriteText(folder / "b.xyz", "-3 1 1\n4 9 1\n");
    CTinMesh mesh;
    // Started at 1 so that the zero checked below must have been written by the call.
    double x0 = 1, y0 = 1, x1 = 1, y1 = 1;
    EXPECT_FALSE(mesh.TinGetExtentToCreate(&x0, &y0, &x1, &y1));  // not creating
    ASSERT_TRUE(mesh.TinBeginCreate((folder / "m.ini").c_str(), 100, 1e-6));
    // Creation has begun but there are no sources yet: the call fails and sets the output to zero.
    EXPECT_FALSE(mesh.TinGetExtentToCreate(&x0, &y0, &x1, &y1));
    EXPECT_EQ(x0, 0.0);
    mesh.GetCreator().AddSource(XyzSource(folder / "a.xyz"));
    mesh.GetCreator().AddSource(XyzSource(folder / "b.xyz"));
    // The result is the union of both files. The first spans x 0 to 5 and y 0 to 2, the second x
    // -3 to 4 and y 1 to 9, so each file supplies two of the four limits.
    ASSERT_TRUE(mesh.TinGetExtentToCreate(&x0, &y0, &x1, &y1));
    EXPECT_EQ(x0, -3.0);
    EXPECT_EQ(y0, 0.0);
    EXPECT_EQ(x1, 5.0);
    EXPECT_EQ(y1, 9.0);
}
