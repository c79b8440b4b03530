// The grouping state of SQL_FC_Group on its own: the cell rule, the cell
// files' layout, flushes, read-back checks and clean-up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "FeatureGrouping.h"
#include "TempFiles.h"
#include "../../tests/OrxTestSupport.h"

namespace fs = std::filesystem;
using orxtest::Arr;
using orxtest::Sizes;

namespace {

struct Group {
    std::string value;
    std::vector<unsigned> parts;
    std::vector<double> x, y, z, m;
    bool operator==(const Group&) const = default;
};

std::vector<Group> ReadAll()
{
    std::vector<Group> out;
    for (const CString& d : GroupCellFiles()) {
        CUIntArray parts;
        CArray<double> x, y, z, m;
        CString value;
        ReadGroupCellFiles(d, parts, x, y, z, m, value);
        out.push_back({value.str(), parts.vec(), x.vec(), y.vec(), z.vec(), m.vec()});
    }
    return out;
}

std::string Bytes(const void* p, size_t n)
{
    return std::string(static_cast<const char*>(p), n);
}

class FeatureGrouping : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFeatureGrouping();
        SetGroupFlushMegabytes(50.0);
        SetGroupGrid(0, 0, 1000);
    }
    void TearDown() override
    {
        const CStringArray folders = GroupFolders();
        ResetFeatureGrouping();
        for (const CString& f : folders) EXPECT_FALSE(fs::exists(f.str())) << f.str();
        SetGroupFlushMegabytes(50.0);
    }
    void Add(const std::string& value, std::vector<unsigned> parts, std::vector<double> x, std::vector<double> y,
             std::vector<double> z = {}, std::vector<double> m = {})
    {
        AddFeatureToGroupCells(Sizes(parts), Arr(x), Arr(y), Arr(z), Arr(m), value.c_str());
    }
};

}  // namespace

TEST_F(FeatureGrouping, CellRule)
{
    const std::vector<std::pair<double, int32_t>> cases = {
        {0, 0}, {500, 0}, {501, 1}, {1500, 1}, {1500.5, 2}, {-499, 0}, {-501, 0}, {2499.9, 2}};
    for (const auto& [x, column] : cases) {
        EXPECT_EQ(GroupCellColumn(x), column) << x;
        EXPECT_EQ(GroupCellRow(x), column) << x;
    }
    SetGroupGrid(100, -50, 10);
    EXPECT_EQ(GroupCellColumn(105), 0);
    EXPECT_EQ(GroupCellColumn(106), 1);
    EXPECT_EQ(GroupCellRow(-50), 0);
    // Beyond the 32-bit range there is no cell: the grouping cannot go on.
    for (double bad : {1e20, -1e20, std::nan("")}) {
        try {
            GroupCellColumn(bad);
            ADD_FAILURE() << bad;
        } catch (const CGroupCellError& e) {
            EXPECT_STREQ(e.what(), "Coordinate outside the grouping grid.");
        }
    }
}

TEST_F(FeatureGrouping, BoundingBoxCellsValuesAndPartOrder)
{
    // A box from 400 to 1600 covers columns 0, 1, 2 of row 0; rows inner.
    Add("D", {2}, {400, 1600}, {0, 0});
    Add("B", {2}, {501, 501}, {0, 1});
    Add("B", {3}, {1500, 1400, 1450}, {2, 3, 4});
    Add("b", {2}, {1000, 1000}, {0, 0});
    Add("E", {2}, {0, 1000}, {0, 1000});
    FlushGroupCellBuffers();
    const std::vector<Group> groups = ReadAll();
    ASSERT_EQ(groups.size(), 9u);
    const std::vector<double> dx = {400, 1600}, dy = {0, 0};
    EXPECT_EQ(groups[0], (Group{"D", {2}, dx, dy, {}, {}}));
    EXPECT_EQ(groups[1], groups[0]);
    EXPECT_EQ(groups[2], groups[0]);
    // Two features of one value and cell: the first's parts, then the second's.
    EXPECT_EQ(groups[3], (Group{"B", {2, 3}, {501, 501, 1500, 1400, 1450}, {0, 1, 2, 3, 4}, {}, {}}));
    // Case makes another group.
    EXPECT_EQ(groups[4].value, "b");
    std::vector<std::string> names;
    for (const CString& d : GroupCellFiles()) names.push_back(fs::path(d.str()).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"X0Y0.D", "X1Y0.D", "X2Y0.D", "X1Y0.D", "X1Y0.D", "X0Y0.D",
                                               "X0Y1.D", "X1Y0.D", "X1Y1.D"}));
    // Folders: one per value, private, named with the prefix, no Z or M files
    // for a flat input.
    EXPECT_EQ(GroupFolders().GetSize(), 4);
    for (const CString& f : GroupFolders()) {
        EXPECT_EQ(fs::path(f.str()).filename().string().substr(0, 3), "FCG");
        EXPECT_EQ(fs::status(f.str()).permissions() & fs::perms::all, fs::perms::owner_all);
        for (const auto& e : fs::directory_iterator(f.str())) {
            const std::string ext = e.path().extension().string();
            EXPECT_TRUE(ext == ".D" || ext == ".X" || ext == ".Y") << e.path();
        }
    }
}

TEST_F(FeatureGrouping, CellFilesLayoutAndFlushesGiveTheSameGroups)
{
    auto feed = [&] {
        for (int i = 0; i < 300; ++i) {
            const double x = (i % 7) * 1000.0, y = (i % 3) * 1000.0;
            Add("v" + std::to_string(i % 5), {2, 1}, {x, x + 1, x + 2}, {y, y + 1, y + 2}, {1.0 * i, 2, 3},
                {-1.0 * i, 0, 1});
        }
        FlushGroupCellBuffers();
    };
    feed();
    const std::vector<Group> once = ReadAll();
    EXPECT_EQ(GroupFlushCount(), 1);
    ResetFeatureGrouping();
    SetGroupGrid(0, 0, 1000);
    // A threshold of about one feature's payload flushes nearly every add.
    SetGroupFlushMegabytes(100.0 / 1048576.0);
    feed();
    EXPECT_GT(GroupFlushCount(), 100);
    EXPECT_EQ(ReadAll(), once);

    // Byte for byte: uint32 part counts, then doubles, no header.
    const fs::path d = GroupCellFiles()[0].str();
    const Group& g = once[0];
    auto read = [&](const char* ext) {
        return orxtest::ReadBytes(fs::path(d).replace_extension(ext));
    };
    EXPECT_EQ(read(".D"), Bytes(g.parts.data(), g.parts.size() * 4));
    EXPECT_EQ(read(".X"), Bytes(g.x.data(), g.x.size() * 8));
    EXPECT_EQ(read(".Y"), Bytes(g.y.data(), g.y.size() * 8));
    EXPECT_EQ(read(".Z"), Bytes(g.z.data(), g.z.size() * 8));
    EXPECT_EQ(read(".M"), Bytes(g.m.data(), g.m.size() * 8));
    EXPECT_EQ(g.parts.size() % 2, 0u);
    EXPECT_EQ(g.x.size(), g.parts.size() / 2 * 3);
}

TEST_F(FeatureGrouping, FeatureWithoutVerticesIsSkipped)
{
    AddFeatureToGroupCells(CUIntArray(), CArray<double>(), CArray<double>(), CArray<double>(), CArray<double>(), "A");
    FlushGroupCellBuffers();
    EXPECT_EQ(GroupCellFiles().GetSize(), 0);
    EXPECT_EQ(GroupFolders().GetSize(), 0);
}

TEST_F(FeatureGrouping, DamagedCellFilesAreReported)
{
    // Each damage: a file missing, or short against the part counts.
    const std::vector<std::pair<const char*, int>> damages = {
        {".X", -1}, {".Y", -1}, {".D", -1}, {".X", 8}, {".Y", 3}, {".Z", 8}, {".M", 16}};
    for (const auto& [ext, size] : damages) {
        ResetFeatureGrouping();
        SetGroupGrid(0, 0, 1000);
        Add("A", {3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3});
        FlushGroupCellBuffers();
        const fs::path file = fs::path(GroupCellFiles()[0].str()).replace_extension(ext);
        if (size < 0) fs::remove(file);
        else fs::resize_file(file, static_cast<uintmax_t>(size));
        CUIntArray parts;
        CArray<double> x, y, z, m;
        CString value;
        try {
            ReadGroupCellFiles(GroupCellFiles()[0], parts, x, y, z, m, value);
            ADD_FAILURE() << ext << " " << size;
        } catch (const CGroupCellError& e) {
            EXPECT_STREQ(e.what(), "Error in temporary cell files.");
        }
    }
    // A folder that can no longer be written to.
    ResetFeatureGrouping();
    SetGroupGrid(0, 0, 1000);
    Add("A", {1}, {1}, {1});
    FlushGroupCellBuffers();
    const fs::path folder = fs::path(GroupCellFiles()[0].str()).parent_path();
    fs::remove_all(folder);
    Add("A", {1}, {1}, {1});
    EXPECT_THROW(FlushGroupCellBuffers(), CGroupCellError);
}

// The run's bound counts every group and cell file of the run, not one
// feature's: features each well under any per-feature bound are refused once
// the groups together pass it. The feature that would pass it is kept
// nowhere, and groups met again cost no new cells.
TEST_F(FeatureGrouping, TheRunsBoundCountsTheWholeRun)
{
    struct Case {
        GroupRunLimits limits;
        int accepted;  // features of 10 cells each, before the refusal
        const char* says;
    };
    // Each feature: a horizontal line over 10 cells, two values in turn.
    // 3 cell files per group, each at least one block of the folder.
    struct statvfs folder {};
    ASSERT_EQ(::statvfs(vortana::PrivateTempFolder().c_str(), &folder), 0);
    // One feature: 10 cells of 36 bytes (a part count, two vertices) in 30
    // files of a block each.
    const double feature = 10 * 36 + 30 * static_cast<double>(folder.f_bsize);
    const Case cases[] = {
        {{25, 100000}, 2, "would write 30 cells, more than 25."},
        {{1000000, 1.5 * feature / 1048576.0}, 1, "MB of temporary files in "},
        {{1000000, 3.5 * feature / 1048576.0}, 3, "MB of temporary files in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ResetFeatureGrouping();
        SetGroupGrid(0, 0, 1000);
        SetGroupRunLimits(c.limits);
        int accepted = 0;
        std::string refusal;
        for (int i = 0; i < 6 && refusal.empty(); ++i) {
            try {
                Add(i % 2 ? "B" : "A", {2}, {0, 9000}, {1000.0 * i, 1000.0 * i + 1});
                ++accepted;
            } catch (const CGroupBoundError& e) {
                refusal = e.what();
            }
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
        FlushGroupCellBuffers();
        EXPECT_EQ(GroupCellFiles().GetSize(), 10 * c.accepted);
    }
    // The same cells again, of the same value: no new group, still inside.
    ResetFeatureGrouping();
    SetGroupGrid(0, 0, 1000);
    SetGroupRunLimits({10, 100000});
    for (int i = 0; i < 5; ++i) Add("A", {2}, {0, 9000}, {1, 2});
    EXPECT_THROW(Add("B", {2}, {0, 9000}, {1, 2}), CGroupBoundError);
    FlushGroupCellBuffers();
    EXPECT_EQ(GroupCellFiles().GetSize(), 10);
}

// A run ended by SIGTERM, SIGINT or SIGHUP while its folders exist removes
// them on its way out and still ends by that signal.
TEST_F(FeatureGrouping, ASignalRemovesTheRunsFolders)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(report[0]);
            ResetFeatureGrouping();
            SetGroupGrid(0, 0, 1000);
            for (int i = 0; i < 50; ++i) Add("v" + std::to_string(i % 7), {2}, {0, 4500}, {100.0 * i, 100.0 * i});
            FlushGroupCellBuffers();
            std::string folders;
            for (const CString& f : GroupFolders()) folders += f.str() + "\n";
            if (::write(report[1], folders.data(), folders.size()) < 0) ::_exit(2);
            ::close(report[1]);
            ::pause();
            ::_exit(3);
        }
        ::close(report[1]);
        std::string folders;
        char buffer[4096];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) folders.append(buffer, size_t(n));
        ::close(report[0]);
        std::vector<std::string> list;
        std::istringstream lines(folders);
        for (std::string l; std::getline(lines, l);) list.push_back(l);
        ASSERT_EQ(list.size(), 7u);
        for (const std::string& f : list) EXPECT_FALSE(fs::is_empty(f)) << f;
        ASSERT_EQ(::kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        for (const std::string& f : list) EXPECT_FALSE(fs::exists(f)) << f;
    }
}
