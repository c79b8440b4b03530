// The recent-search list: update in place, the 30-entry limit, the file's
// keys, reading that stops at an empty name, the menu's byte order and a
// failed rewrite that keeps the old file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QAction>
#include <QMenu>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "PluginTestSupport.h"
#include "RecentSearches.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

// Exercises one list that lives outside the tests and outlasts each of them, so every test begins
// by clearing it or loading a file over it. Entries go in through Add or AddRecentSearch, out to
// disk through SaveViewpoints, which returns how many it wrote, and back through LoadViewpoints,
// which replaces the list. The files go into a temporary folder named after the process id, which
// keeps parallel runs apart.
fs::path Folder()
{
    const fs::path d = fs::temp_directory_path() / ("recent_tests_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// FlyX is v, with FlyY and FlyZ one and two above it: Add("ROMA", 9) gives 9, 10 and 11. The -30
// is CameraV.
void Add(const char* name, double v = 1, const char* label = "")
{
    AddRecentSearch(name, v, v + 1, v + 2, 0, 0, 0, 0, -30, label, v, v, v, 10, 5);
}

void Clear() { LoadViewpoints(""); }

}  // namespace

TEST(RecentSearches, SameNameIgnoringCaseUpdatesInPlace)
{
    Clear();
    Add("Milano", 1);
    Add("Roma", 2);
    Add("Napoli", 3);
    Add("ROMA", 9);
    ASSERT_EQ(GetViewpointCount(), 3);
    // The match keeps its place at index 1 but takes the new spelling and numbers.
    EXPECT_STREQ(GetViewpoints()[1].name, "ROMA");
    EXPECT_EQ(GetViewpoints()[1].FlyX, 9);
    EXPECT_EQ(GetViewpoints()[1].FlyZ, 11);
}

TEST(RecentSearches, TheThirtyFirstSearchDropsTheOldest)
{
    Clear();
    // i runs from 0 to 30, so 31 names go in and "Luogo 0" falls out.
    for (int i = 0; i < 31; ++i) Add(("Luogo " + std::to_string(i)).c_str(), i);
    ASSERT_EQ(GetViewpointCount(), 30);
    EXPECT_STREQ(GetViewpoints().front().name, "Luogo 1");
    EXPECT_STREQ(GetViewpoints().back().name, "Luogo 30");
    Add("luogo 5", 77);  // an update does not drop anything
    EXPECT_EQ(GetViewpointCount(), 30);
}

TEST(RecentSearches, OneEntryIsWrittenWithoutKeyNumbersAndReadsBack)
{
    Clear();
    const fs::path p = Folder() / "one.dat";
    AddRecentSearch("Roma", 1.5, 2.25, 3, 4, 5, 6, 7, -33.75, "Roma", 8, 9, 10, 11, 12);
    EXPECT_EQ(SaveViewpoints(p.c_str()), 1);
    const std::string text = ReadAll(p);
    for (const char* line : {"Nome=Roma", "FlyX=1.50000000", "FlyY=2.25000000", "FlyZ=3.00000000", "Yaw=4.00000000",
                             "Pitch=5.00000000", "Roll=6.00000000", "CameraH=7.00000000", "CameraV=-33.75000000",
                             "POIScritta=Roma", "POIx=8.00000000", "POIy=9.00000000", "POIz=10.00000000",
                             "POIw=11.00000000", "POIh=12.00000000", "[Settings]"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The first entry's keys bear no number; later entries count from 1, as in gap.dat below.
    EXPECT_EQ(text.find("Nome0"), std::string::npos);
    EXPECT_EQ(text.find("Nome1"), std::string::npos);
    Clear();
    LoadViewpoints(p.c_str());
    ASSERT_EQ(GetViewpointCount(), 1);
    const CViewpoint& v = GetViewpoints()[0];
    // These fractions are exact in binary and fit in eight decimals, so exact equality holds after
    // the round trip.
    EXPECT_EQ(v.FlyY, 2.25);
    EXPECT_EQ(v.CameraV, -33.75);
    EXPECT_STREQ(v.label, "Roma");
    EXPECT_EQ(v.POIh, 12);
}

TEST(RecentSearches, ReadingStopsAtTheFirstEmptyNameAndGarbledNumbersReadZero)
{
    const fs::path p = Folder() / "gap.dat";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // load. Nome2 is empty, so Nome3 is not reached and two entries remain.
    std::ofstream(p) << "[Settings]\nNome=Uno\nFlyX=abc\nFlyY=12.5\n"
                        "Nome1=Due\nFlyX1=3\n"
                        "Nome2=\nFlyX2=4\n"
                        "Nome3=Quattro\nFlyX3=5\n";
    LoadViewpoints(p.c_str());
    ASSERT_EQ(GetViewpointCount(), 2);
    EXPECT_EQ(GetViewpoints()[0].FlyX, 0);
    EXPECT_EQ(GetViewpoints()[0].FlyY, 12.5);
    EXPECT_EQ(GetViewpoints()[1].FlyX, 3);
    EXPECT_EQ(GetViewpoints()[1].Pitch, 0);  // missing key
    LoadViewpoints((Folder() / "missing.dat").c_str());
    EXPECT_EQ(GetViewpointCount(), 0);
}

TEST(RecentSearches, MenuInByteOrderWithCommandIds)
{
    TestApp();
    Clear();
    Add("b");
    Add("a");
    Add("C");
    QMenu menu;
    menu.addAction("Destinazioni recenti");  // the popup's own first item
    FillViewpointsMenu(&menu);
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    // Capital C is byte 0x43 and a is 0x61, so C leads although it was added last.
    const char* names[] = {"C", "a", "b"};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(actions[j + 1]->text().toStdString(), names[j]);
        // The id is 15000 plus the sorted position, the same index GetViewpointForMenuItem takes.
        EXPECT_EQ(actions[j + 1]->data().toInt(), 15000 + j);
        ASSERT_NE(GetViewpointForMenuItem(j), nullptr);
        EXPECT_STREQ(GetViewpointForMenuItem(j)->name, names[j]);
    }
    EXPECT_EQ(GetViewpointForMenuItem(3), nullptr);
    EXPECT_EQ(GetViewpointForMenuItem(-1), nullptr);
    Clear();  // the entries behind the menu are gone
    EXPECT_EQ(GetViewpointForMenuItem(0), nullptr);
}

// With SIGXFSZ ignored, a write past the size limit returns an error instead of ending the
// process.
TEST(RecentSearches, AFailedRewriteLeavesTheOldFileWhole)
{
    Clear();
    const fs::path p = Folder() / "whole.dat";
    Add("Vecchio");
    ASSERT_EQ(SaveViewpoints(p.c_str()), 1);
    const std::string before = ReadAll(p);
    for (int i = 0; i < 30; ++i) Add(("Nuovo " + std::to_string(i)).c_str(), i);
    // A file-size limit below the new list's size makes every write fail,
    // even for a privileged user.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit drops. The hard limit stays as it was, so even an unprivileged process
    // can raise the soft one again.
    small.rlim_cur = before.size() + 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const int written = SaveViewpoints(p.c_str());
    // The limit binds the whole process, so it is lifted before a check can print or leave the
    // test.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadAll(p), before);
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(Folder()))
        if (e.path().filename() != "whole.dat" && e.path().filename().string().find("whole.dat") != std::string::npos) ++leftovers;
    EXPECT_EQ(leftovers, 0);
    // The failed save left the list in memory intact, so the same 30 entries can be written now.
    EXPECT_EQ(SaveViewpoints(p.c_str()), 30);
    LoadViewpoints(p.c_str());
    EXPECT_EQ(GetViewpointCount(), 30);
    EXPECT_STREQ(GetViewpoints()[29].name, "Nuovo 29");
}
