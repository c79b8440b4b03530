// Vector lines container: a load without its files records the names only; removal of the
// container and of a theme's files, the element lists drawn at their tile's
// level and their lengths summed; the themes information reaching the
// labels, vector lines and overlay-vectors removals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../tests/ViewerTestSupport.h"
#include "GraphicObjectList.h"
#include "OverlayVector.h"
#include "SceneExtents.h"
#include "Vectors.h"
#include "scene/ThemesInfo.h"

namespace {

namespace fs = std::filesystem;

// Builds a folder name from the prefix, the process id and the running test's name, for example
// vtm_1234_ThemeFilesAreRemovedWithTheirFolder, so that parallel runs do not meet. Leftovers are
// deleted first. It must be called from inside a test, since there is no current test info
// elsewhere, and the caller removes the folder.
fs::path PrivateFolder(const char* prefix)
{
    const fs::path folder = fs::temp_directory_path() /
                            (std::string(prefix) + std::to_string(::getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A cube of side 1 centred on the origin: subtracting the centre and dividing by the size both
// leave a coordinate as it is, so the numbers in the list files can be compared directly with what
// is drawn or measured.
CSceneExtents UnitScene()
{
    CSceneExtents ext;
    ext.SetExtents(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
    ext.Calculate();
    return ext;
}

TEST(Vectors, LoadRecordsNamesAndAnEmptyContainerHasNothingToRemove)
{
    CVectors vectors;
    EXPECT_EQ(vectors.m_type, 0);
    EXPECT_FALSE(vectors.Remove());
    // The load fails, yet type, name and path are filled in afterwards. A caller must therefore go
    // by the result and not take a set name as proof of a loaded theme.
    EXPECT_FALSE(vectors.Load("roads", "F\\Vectors\\roads.vtm"));
    EXPECT_EQ(vectors.m_type, 7);
    EXPECT_STREQ(vectors.m_name, "roads");
    EXPECT_STREQ(vectors.m_path, "F\\Vectors\\roads.vtm");
    EXPECT_TRUE(vectors.GetPathFileTexturePiramid().IsEmpty());
    // Without elements nothing is drawn or measured, so the answers are FALSE and 0 even with null
    // for the extents.
    EXPECT_FALSE(CVectors::DrawElements(&vectors, 0, 0, 0, 0, 0, 1, 0, nullptr));
    EXPECT_EQ(CVectors::GetTotalLength(&vectors, nullptr), 0.0);

    // The test keeps no pointer to these elements, it hands them to the container. Remove answers
    // TRUE only when there was something to remove: TRUE with two elements, then FALSE on the
    // emptied container.
    vectors.AddElement(new CVectorsElement);
    vectors.AddElement(new CVectorsElement);
    EXPECT_TRUE(vectors.Remove());
    EXPECT_EQ(vectors.GetCount(), 0);
    EXPECT_FALSE(vectors.Remove());
}

TEST(Vectors, ThemeFilesAreRemovedWithTheirFolder)
{
    // A theme is one .vtm file plus a folder of the same name beside it. These paths are built
    // with backslashes, while the folders below are made with the host's own separator, and the
    // removal has to find them all the same.
    EXPECT_STREQ(CVectors::GetThemeFile("F", "roads"), "F\\Vectors\\roads.vtm");
    EXPECT_STREQ(CVectors::GetThemeFolder("F", "roads"), "F\\Vectors\\roads");
    const fs::path f = PrivateFolder("vtm_");
    fs::create_directories(f / "Vectors" / "roads");
    std::ofstream(f / "Vectors" / "roads.vtm") << "x";
    std::ofstream(f / "Vectors" / "roads" / "a.gra") << "x";
    std::ofstream(f / "Vectors" / "roads" / "b.gra") << "x";
    std::ofstream(f / "Vectors" / "rivers.vtm") << "x";
    // Empty or null arguments are refused before anything is deleted. By the form above, an empty
    // theme name would lead to the Vectors folder itself, which other themes share.
    EXPECT_FALSE(CVectors::RemoveThemeFiles("", "roads"));
    EXPECT_FALSE(CVectors::RemoveThemeFiles(f.c_str(), ""));
    EXPECT_FALSE(CVectors::RemoveThemeFiles(nullptr, "roads"));
    EXPECT_TRUE(fs::exists(f / "Vectors" / "roads.vtm"));
    ASSERT_TRUE(CVectors::RemoveThemeFiles(f.c_str(), "roads"));
    EXPECT_FALSE(fs::exists(f / "Vectors" / "roads.vtm"));
    EXPECT_FALSE(fs::exists(f / "Vectors" / "roads"));
    // The neighbouring theme in the same folder must survive the removal of roads.
    EXPECT_TRUE(fs::exists(f / "Vectors" / "rivers.vtm"));
    fs::remove_all(f);
}

TEST(ThemeRemoval, LabelsVectorsAndOverlayVectorsGoThroughTheirClasses)
{
    const fs::path f = PrivateFolder("rm_");
    fs::create_directories(f / "Labels" / "Texture");
    fs::create_directories(f / "Vectors" / "roads");
    fs::create_directories(f / "OverlayVectors" / "ROADS");
    // The label line names p.png, the texture that the first case below expects to disappear
    // together with the label theme.
    std::ofstream(f / "Labels" / "signs.lbl") << "p.png ? 1 0 0 0 0 0 0 0 0 0\n";
    std::ofstream(f / "Labels" / "Texture" / "p.png") << "x";
    std::ofstream(f / "Vectors" / "roads.vtm") << "x";
    std::ofstream(f / "OverlayVectors" / "ROADS.olv") << "x";
    std::ofstream(f / "OverlayVectors" / "ROADS" / "X0Y0.t32.zip") << "x";
    struct Case {
        int type;
        const char* name;
        fs::path gone;
    };
    // The type number decides which class does the removal. For 4 and 11 the watched path is not
    // the theme file but what belongs to it, a texture and a folder, so deleting the theme file
    // alone would not pass.
    const Case cases[] = {{4, "signs", f / "Labels" / "Texture" / "p.png"},
                          {7, "roads", f / "Vectors" / "roads.vtm"},
                          {11, "ROADS", f / "OverlayVectors" / "ROADS"}};
    for (const Case& c : cases) {
        CThemesInfo info;
        // Only name and type go in, no folder, which is why the same call succeeds again after the
        // files are gone.
        ASSERT_TRUE(info.ReadThemeInfo(c.name, c.type));
        EXPECT_TRUE(info.RemoveTheme(f.c_str(), c.name)) << c.type;
        EXPECT_FALSE(fs::exists(c.gone)) << c.type;
        // The files are gone: a second removal fails where the kind needs
        // its theme file.
        ASSERT_TRUE(info.ReadThemeInfo(c.name, c.type));
        // For type 7 the result of a second removal is left open and not checked.
        if (c.type != 7) {
            EXPECT_FALSE(info.RemoveTheme(f.c_str(), c.name)) << c.type;
        }
    }
    fs::remove_all(f);
}

// The lists are loaded from small text files written on the spot, so that each test decides the
// colour or the length that it later looks for.
class VectorsGl : public viewer_test::GlTest {
protected:
    // A list of one square over the middle of the view in a colour.
    CGraphicObjectList* Square(const char* name, int r, int g, int b)
    {
        // The corners at -0.5 and 0.5 in a view of -1 to 1 cover pixels 16 to 48 of 64 in both
        // directions, so the centre pixel lies well inside.
        const std::string path = PathOf(name);
        std::ofstream(path) << "COLOR " << r << " " << g << " " << b
                            << " 255\nFACE 4\n-0.5 -0.5 0\n0.5 -0.5 0\n0.5 0.5 0\n-0.5 0.5 0\n";
        auto* list = new CGraphicObjectList;
        EXPECT_TRUE(list->Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
        return list;
    }
    CGraphicObjectList* Line(const char* name, double length)
    {
        // Two points on the x axis, from 0 to the given value, so the length of the line is
        // exactly the argument.
        const std::string path = PathOf(name);
        std::ofstream(path) << "LINES 2\n0 0 0\n" << length << " 0 0\n";
        auto* list = new CGraphicObjectList;
        EXPECT_TRUE(list->Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
        return list;
    }
    std::array<int, 3> Centre()
    {
        const auto px = m_context->ReadPixels();
        // Four bytes per pixel and 64 pixels per row: column 32 of row 32 starts at byte 8320.
        // Alpha is left out of the answer.
        const uint8_t* p = &px[(size_t(32) * 64 + 32) * 4];
        return {p[0], p[1], p[2]};
    }
    void Clear()
    {
        // Has to run before each drawing: with identity matrices the view is -1 to 1, and without
        // the clear a colour from the previous case would stay where black is expected.
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    CSceneExtents m_ext = UnitScene();
};

TEST_F(VectorsGl, EachElementDrawsTheListOfItsTilesLevel)
{
    CVectors vectors;
    // The element's function captures this variable by reference, so each case can move the tile
    // to another level without touching the element.
    int level = 1;
    auto* element = new CVectorsElement;
    // The index into m_pLists is the level: red is drawn at level 0 and green at level 1.
    element->m_pLists[0] = Square("red.gra", 255, 0, 0);
    element->m_pLists[1] = Square("green.gra", 0, 255, 0);
    element->m_tileLevel = [&level] { return level; };
    vectors.AddElement(element);
    // A tile at a level without a list, and one drawing at no level.
    auto* empty = new CVectorsElement;
    // Its tile is at level 2, where it has no list. If drawing fell back to another level, this
    // blue square would show over the centre.
    empty->m_pLists[0] = Square("blue.gra", 0, 0, 255);
    empty->m_tileLevel = [] { return 2; };
    vectors.AddElement(empty);
    auto* hidden = new CVectorsElement;
    hidden->m_pLists[0] = Square("white.gra", 255, 255, 255);
    // A level of -1 stands for no drawing and must not be used as an index. White at the centre
    // would give a mistake away.
    hidden->m_tileLevel = [] { return -1; };
    vectors.AddElement(hidden);

    struct Case {
        int level;
        bool drew;
        std::array<int, 3> centre;
    };
    // Only the first element can draw here. Level 1 gives green and level 0 red; at 2 and 3 it has
    // no list and at -1 it draws nothing, so the result is FALSE and the centre stays black.
    const Case cases[] = {{1, true, {0, 255, 0}}, {0, true, {255, 0, 0}}, {2, false, {0, 0, 0}},
                          {3, false, {0, 0, 0}},  {-1, false, {0, 0, 0}}};
    for (const Case& c : cases) {
        level = c.level;
        Clear();
        EXPECT_EQ(CVectors::DrawElements(&vectors, 0, 0, 5, 0, 0, 1.0, 0, nullptr) != 0, c.drew) << c.level;
        EXPECT_EQ(Centre(), c.centre) << c.level;
    }
}

TEST_F(VectorsGl, TotalLengthTakesTheFirstPresentListOfEachElement)
{
    CVectors vectors;
    auto* a = new CVectorsElement;
    a->m_pLists[0] = Line("a0.gra", 0.25);
    a->m_pLists[1] = Line("a1.gra", 100);
    vectors.AddElement(a);
    auto* b = new CVectorsElement;
    b->m_pLists[1] = Line("b1.gra", 0.5);
    b->m_pLists[2] = Line("b2.gra", 100);
    vectors.AddElement(b);
    auto* c = new CVectorsElement;
    c->m_pLists[2] = Line("c2.gra", 0.125);
    vectors.AddElement(c);
    vectors.AddElement(new CVectorsElement);
    // The first element gives its list 0 with 0.25, the second has no list 0 and gives 0.5, the
    // third gives 0.125 and the empty one nothing: 0.875 in all. Counting a second list of an
    // element would add 100.
    EXPECT_DOUBLE_EQ(CVectors::GetTotalLength(&vectors, &m_ext), 0.875);
    EXPECT_EQ(CVectors::GetTotalLength(nullptr, &m_ext), 0.0);
}

}  // namespace
