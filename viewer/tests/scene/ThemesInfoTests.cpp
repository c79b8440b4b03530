// Theme lists: filled from a model's kind folders (generated in the test),
// added by name, show flags, name lists and the removal of a theme's files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scene/ThemesInfo.h"
#include "themes/Lights.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the temporary directory. The process id and the test name
// go into the folder name, so test programs running side by side don't share files.
class ThemesInfoFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() /
                   ("themes_info_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        // With an error code remove_all reports a failure there instead of throwing, so a folder
        // that can't be deleted doesn't fail the test.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    // Creates the parent folders first, because ofstream doesn't make them. The temporary stream
    // closes at the end of its statement, so the file is complete before a list is read.
    void Touch(const std::string& relative)
    {
        fs::create_directories((m_folder / relative).parent_path());
        std::ofstream(m_folder / relative) << "x";
    }
    fs::path m_folder;
};

}  // namespace

TEST_F(ThemesInfoFolder, KindFoldersGiveThemesByExtension)
{
    Touch("OverlayVectors/Roads.olv");
    Touch("OverlayVectors/Aqueducts.olv");
    Touch("OverlayVectors/notes.txt");
    Touch("Lights/Port.lht");
    Touch("Buildings/Town.BDG");  // patterns ignore case, as on Windows
    // The last field says whether themes start shown. Type 11 finds two .olv files, skips
    // notes.txt and starts them hidden, so its shown list is empty despite a count of 2. Type 4
    // has no folder yet and still succeeds with a count of 0.
    struct Case {
        int type;
        BOOL answer;
        int count;
        int show;
    } cases[] = {{11, 1, 2, 0}, {5, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 0, 1}};
    for (const Case& c : cases) {
        CThemesInfo info;
        EXPECT_EQ(info.ReadThemesInfo(m_folder.string().c_str(), c.type), c.answer) << c.type;
        EXPECT_EQ(info.GetCount(), c.count) << c.type;
        EXPECT_EQ(info.GetType(), c.type);
        CStringArray shown;
        info.GetShownNames(shown);
        EXPECT_EQ(shown.GetSize(), c.show ? c.count : 0) << c.type;
    }
    CThemesInfo overlay;
    overlay.ReadThemesInfo(m_folder.string().c_str(), 11);
    // Listing order: Aqueducts before Roads.
    EXPECT_EQ(overlay.GetThemeIndex("aqueducts"), 0);
    EXPECT_EQ(overlay.GetThemeIndex("ROADS"), 1);
    EXPECT_EQ(std::string(overlay.GetThemeName(1)), "ROADS");
    EXPECT_EQ(std::string(overlay.GetHiddenNamesText()), "AQUEDUCTS;ROADS");

    // Two files whose names differ only in case give one theme: FALSE.
    Touch("Labels/Streets.lbl");
    // Needs a file system that tells case apart; elsewhere this call would rewrite the first file
    // and leave no duplicate to find.
    Touch("Labels/STREETS.LBL");
    CThemesInfo labels;
    EXPECT_FALSE(labels.ReadThemesInfo(m_folder.string().c_str(), 4));
    EXPECT_EQ(labels.GetCount(), 1);
}

TEST_F(ThemesInfoFolder, GraphicsAndUnknownKindsHaveNoFolder)
{
    CThemesInfo info;
    // Starts from a filled list, so the first refused reading must clear both the count and the
    // type.
    ASSERT_TRUE(info.ReadThemeInfo("Old", 5));
    for (int type : {8, 0, 2, 12}) {
        EXPECT_FALSE(info.ReadThemesInfo(m_folder.string().c_str(), type)) << type;
        EXPECT_EQ(info.GetCount(), 0) << type;
        EXPECT_EQ(info.GetType(), 0) << type;
    }
}

TEST(ThemesInfo, AddShowAndNames)
{
    CThemesInfo info;
    EXPECT_FALSE(info.RemoveAll()) << "already empty";
    for (int type : {2, 12}) {
        EXPECT_FALSE(info.ReadThemeInfo("X", type)) << type;
        EXPECT_EQ(info.GetCount(), 0);
    }
    ASSERT_TRUE(info.ReadThemeInfo("Roads", 8));
    EXPECT_EQ(info.GetType(), 8);
    EXPECT_FALSE(info.ReadThemeInfo("ROADS", 8)) << "present in capitals";
    EXPECT_EQ(info.GetShow("roads"), 1);
    EXPECT_TRUE(info.Exists("rOaDs"));
    EXPECT_EQ(info.GetThemeIndex("roads"), 0);

    ASSERT_TRUE(info.ReadThemeInfo("A", 8));
    ASSERT_TRUE(info.ReadThemeInfo("B", 8));
    ASSERT_TRUE(info.ReadThemeInfo("C", 8));
    // Indices follow the order of adding: Roads 0, A 1, B 2, C 3.
    EXPECT_EQ(info.GetThemeIndex("C"), 3);
    EXPECT_TRUE(info.SetShow("a", 0));
    EXPECT_TRUE(info.SetShow("c", 0));
    EXPECT_FALSE(info.SetShow("missing", 0));
    EXPECT_EQ(info.GetShow("missing"), 0);
    EXPECT_EQ(std::string(info.GetHiddenNamesText()), "A;C");
    CStringArray shown, hidden;
    EXPECT_TRUE(info.GetShownNames(shown));
    ASSERT_EQ(shown.GetSize(), 2);
    // B comes before ROADS although ROADS has the lower index, so positions in this list are not
    // theme indices.
    EXPECT_EQ(std::string(shown[0]), "B");
    EXPECT_EQ(std::string(shown[1]), "ROADS");
    EXPECT_TRUE(info.GetHiddenNames(hidden));
    EXPECT_EQ(hidden.GetSize(), 2);

    CStringArray none;
    EXPECT_TRUE(info.SetThemeShow(none));
    CStringArray some;
    some.Add("roads");
    some.Add("nowhere");
    EXPECT_FALSE(info.SetThemeShow(some));
    EXPECT_EQ(info.GetShow("ROADS"), 0) << "the listed theme that exists is hidden all the same";
    // ROADS is now hidden as well as A and C, which leaves B. The array still holds two names from
    // the earlier call, so a successful call that appended to them would fail here.
    EXPECT_FALSE(info.GetShownNames(shown) && shown.GetSize() > 1);

    EXPECT_EQ(std::string(info.GetThemeName(-1)), "");
    // Four themes have indices 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(std::string(info.GetThemeName(4)), "");
    EXPECT_EQ(info.GetThemeIndex("nowhere"), -1);
    EXPECT_TRUE(info.RemoveAll());
    EXPECT_EQ(info.GetCount(), 0);
}

namespace {
int g_removals = 0;
// Deletes nothing and fails for one name. The comparison respects case, so the test relies on the
// name arriving as the caller spelled it, not in the list's capitals.
BOOL RemoveLightsFiles(const char*, const char* name)
{
    ++g_removals;
    return std::string(name) != "Locked" ? 1 : 0;
}
}  // namespace

TEST(ThemesInfo, RemovalGoesThroughTheKindsFileRemoval)
{
    CThemesInfo info;
    EXPECT_FALSE(info.RemoveTheme("/m", "x")) << "empty";
    ASSERT_TRUE(info.ReadThemeInfo("Port", 5));
    ASSERT_TRUE(info.ReadThemeInfo("Locked", 5));
    // The lights theme's own removal: no theme file, nothing removed.
    EXPECT_FALSE(info.RemoveTheme("/m", "Port"));
    EXPECT_EQ(info.GetCount(), 2);

    CThemesInfo::SetRemoveFilesFunction(5, &RemoveLightsFiles);
    EXPECT_FALSE(info.RemoveTheme("/m", "absent"));
    // Still 0: an absent theme is refused before the removal function is called.
    EXPECT_EQ(g_removals, 0);
    EXPECT_FALSE(info.RemoveTheme("/m", "Locked")) << "the deletion failed";
    EXPECT_TRUE(info.RemoveTheme("/m", "Port"));
    EXPECT_FALSE(info.Exists("Port"));
    EXPECT_EQ(info.GetCount(), 1);
    // One call for Locked and one for Port.
    EXPECT_EQ(g_removals, 2);
    // The function is set per kind for the whole class, so it must be put back for later tests.
    // The checks since it was replaced are EXPECT ones, as a failed ASSERT would return before
    // this line.
    CThemesInfo::SetRemoveFilesFunction(5, &CLights::RemoveThemeFiles);

    CThemesInfo graphics;
    ASSERT_TRUE(graphics.ReadThemeInfo("Roads", 8));
    EXPECT_FALSE(graphics.RemoveTheme("/m", "Roads")) << "graphics themes have no file removal here";
}
