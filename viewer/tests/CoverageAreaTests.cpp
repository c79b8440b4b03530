#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "CoverageArea.h"
#include "Home.h"
#include "PrivateProfile.h"

namespace {

constexpr double kX0 = 300000.0, kY0 = 3892000.0, kSide = 7200.0;

// The centre of a cell (column, row) given in cells, fractions allowed.
double X(double column) { return kX0 + column * kSide; }
double Y(double row) { return kY0 + row * kSide; }

}  // namespace

TEST(CoverageArea, EightThreadsBuildTheSetOnce)
{
    // The first call of the process may come from several threads at once.
    std::atomic<int> ready{0};
    std::atomic<int> covered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < 8) std::this_thread::yield();
            if (IsInCoverageArea(X(72.5), Y(5.5))) covered.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(covered.load(), 8);
    EXPECT_EQ(CCoverageArea::SharedBuildCount(), 1);
    // The second call does not rebuild.
    EXPECT_TRUE(IsInCoverageArea(X(73.5), Y(5.5)));
    EXPECT_EQ(CCoverageArea::SharedBuildCount(), 1);
}

TEST(CoverageArea, ShippedListEdges)
{
    struct Case {
        double column, row;
        bool covered;
    };
    const Case cases[] = {
        {72.5, 5.5, true},   {74.5, 5.5, false},  // row 5 holds only 72 and 73
        {71.5, 5.5, false},  {73.5, 5.5, true},   {72.0, 5.0, true},   // the cell's corner is inside it
        {62.5, 104.5, false}, {63.5, 104.5, true}, {110.5, 104.5, true}, {111.5, 104.5, false},
        {58.5, 184.5, false}, {59.5, 184.5, true}, {62.5, 184.5, true},  {63.5, 184.5, false},
        {1.5, 100.5, true},   {140.5, 100.5, true}, {141.5, 100.5, false}, {70.5, 185.5, false},
        {70.5, 4.5, false},
        // Up to one cell west or south of the origin truncates to column or
        // row 0, which no cell has.
        {-0.5, 50.5, false}, {50.5, -0.5, false}, {0.5, 50.5, false},
        // Far west or east of the grid a key would alias a covered cell
        // (column -899 of row 50 is column 101 of row 49): never covered.
        {-899.5, 50.5, false}, {1100.5, 50.5, false}, {50.5, -3000.5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInCoverageArea(X(c.column), Y(c.row)), c.covered ? TRUE : FALSE)
            << "column " << c.column << " row " << c.row;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(IsInCoverageArea(nan, Y(50.5)));
    EXPECT_FALSE(IsInCoverageArea(X(50.5), inf));
    EXPECT_FALSE(IsInCoverageArea(1e300, -1e300));
}

TEST(CoverageArea, CellListLines)
{
    CCoverageArea area;
    const int taken = area.LoadFromText(
        "# a comment\n"
        "1 2\n"
        "  3\t4  \r\n"
        "+5 6\n"
        "x y\n"
        "7\n"
        "8 9 10\n"
        "-1 5\n"
        "1000 3\n"
        "999 4294966\n"
        "12 4294967\n"
        "\n"
        "99999999999999999999 1\n"
        "13 14");
    EXPECT_EQ(taken, 5);
    EXPECT_TRUE(area.ContainsCell(1, 2));
    EXPECT_TRUE(area.ContainsCell(3, 4));
    EXPECT_TRUE(area.ContainsCell(5, 6));
    EXPECT_TRUE(area.ContainsCell(999, 4294966));
    EXPECT_TRUE(area.ContainsCell(13, 14));
    EXPECT_FALSE(area.ContainsCell(8, 9));
    EXPECT_FALSE(area.ContainsCell(0, 3));  // 1000 3 was refused, not taken as 0 4
    EXPECT_FALSE(area.ContainsCell(0, 4));
    EXPECT_TRUE(area.Contains(X(1.99), Y(2.01)));
    EXPECT_EQ(area.GetCellCount(), 5);

    EXPECT_FALSE(area.LoadFromFile("/no/such/cells.txt"));
    // The built-in list reads without a skipped line beyond its comments.
    CCoverageArea builtIn;
    EXPECT_GT(builtIn.LoadFromText(CCoverageArea::BuiltInCellList()), 0);
    EXPECT_TRUE(builtIn.ContainsCell(72, 5));
}

TEST(CoverageArea, ProfileSettingReplacesTheBuiltInList)
{
    // A process of its own: the shared set is built once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            namespace fs = std::filesystem;
            const fs::path cells = vortana::ProfileFolder() / "cells.txt";
            std::ofstream(cells) << "10 10\n11 10\nnot a cell\n";
            const std::string settings = (vortana::ProfileFolder() / "Vortana3DViewer.ini").string();
            vortana::ProfileWriteString(settings.c_str(), "COVERAGE", "CellList", cells.c_str());
            const bool ok = IsInCoverageArea(X(10.5), Y(10.5)) && IsInCoverageArea(X(11.5), Y(10.5)) &&
                            !IsInCoverageArea(X(72.5), Y(5.5)) && CCoverageArea::Shared().GetCellCount() == 2;
            std::error_code ec;
            fs::remove_all(vortana::HomeFolder(), ec);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CoverageArea, UnreadableListFallsBackToTheBuiltInOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            namespace fs = std::filesystem;
            const std::string settings = (vortana::ProfileFolder() / "Vortana3DViewer.ini").string();
            vortana::ProfileWriteString(settings.c_str(), "COVERAGE", "CellList", "/no/such/cells.txt");
            const bool ok = IsInCoverageArea(X(72.5), Y(5.5)) && !IsInCoverageArea(X(74.5), Y(5.5));
            std::error_code ec;
            fs::remove_all(vortana::HomeFolder(), ec);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
