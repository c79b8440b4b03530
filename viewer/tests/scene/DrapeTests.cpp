// Drape themes and the drape list: listing ".drp" files, the settings with
// their clamps and round trip, the path helpers and their refusals, copies
// that never overwrite, the messages of the unavailable builders, and the
// pyramids the image builders write, read back by the pyramid reader.
#include <gtest/gtest.h>

#include <fstream>

#include "../ViewerTestSupport.h"
#include "Errors.h"
#include "GlExtensions.h"
#include "Home.h"
#include "TexturePiramid.h"
#include "ViewerStrings.h"
#include "scene/Drape.h"

namespace {

namespace fs = std::filesystem;
using viewer_test::GlTest;
using viewer_test::Image;
using viewer_test::MakeImage;

// Fixture for the drape tests. GlTest supplies the scratch folder m_folder, and the helpers fill
// it with ini and ".drp" files. The error list is global state that outlives a test, so it is
// emptied on both sides of each one; the test of the builders' messages compares the whole list
// and would fail on leftovers.
class Drapes : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // WriteDrapeFile does not create missing folders, so "Drapes" must exist before a test
        // writes its first ".drp" file.
        fs::create_directories(m_folder / "Drapes");
        Errors_Reset();
    }
    void TearDown() override
    {
        Errors_Reset();
        // This ini file is looked up through the profile folder rather than m_folder, so it is
        // removed by name. Removing a file that does not exist is not an error here.
        fs::remove(vortana::ProfileFolder() / "Vortana3DViewer.ini");
        GlTest::TearDown();
    }
    std::string Folder() const { return m_folder.string(); }
    // An ini file of the given text, opened.
    void Settings(CIniFile& ini, const std::string& text)
    {
        // Binary mode keeps the "\r\n" of the text as given. The unnamed stream closes at the end
        // of its statement, so the text is on disk before Open reads it. A failed ASSERT in this
        // helper leaves only the helper, and the calling test goes on.
        const fs::path path = m_folder / "settings.ini";
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_TRUE(ini.Open(path.c_str()));
    }
    // Drapes a (5 levels) and b (3 levels), listed.
    void ListAB(CListDrapesInfo& list)
    {
        // The tests rely on the resulting order: a at index 0, b at index 1.
        ASSERT_TRUE(WriteDrapeFile(Folder().c_str(), "a", 5));
        ASSERT_TRUE(WriteDrapeFile(Folder().c_str(), "b", 3));
        ASSERT_TRUE(list.ReadDrapesInfo(Folder().c_str()));
    }
    static std::vector<std::string> ErrorTexts()
    {
        std::vector<std::string> out;
        // Each text is copied into a std::string, so the result does not depend on the error list
        // afterwards.
        for (int i = 0; i < Errors_GetNumber(); ++i) out.emplace_back((const char*)Errors_GetString(i));
        return out;
    }
};

TEST_F(Drapes, ListsDrapeFilesWithDefaultsWhenNoSettings)
{
    // A file with another extension in the same folder; the count of 2 below shows that it is not
    // listed.
    std::ofstream(m_folder / "Drapes" / "notes.txt") << "x";
    CListDrapesInfo list;
    ListAB(list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetName(0), "a");
    EXPECT_STREQ(list.GetName(1), "b");
    EXPECT_EQ(list.GetLevelCount("a"), 5);
    EXPECT_EQ(list.GetLevelCount("B"), 3) << "names compare without case";
    // The ".drp" file is one little-endian 32-bit count.
    std::ifstream in(m_folder / "Drapes" / "a.drp", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The explicit length 4 is needed because the literal contains zero bytes; without it the
    // string would end after "\x05".
    EXPECT_EQ(bytes, std::string("\x05\x00\x00\x00", 4));

    CIniFile ini;
    Settings(ini, "[OTHER]\r\nX=1\r\n");
    // Reading succeeds though the ini has no section for either drape. Each record then gets its
    // defaults: quality 1, minimum 0 and the top level as maximum, which is the level count less
    // one, so 4 for a and 2 for b.
    EXPECT_TRUE(list.ReadSettings(ini, 0));
    EXPECT_EQ(list.GetActive(), -1);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    for (const char* name : {"a", "b"}) {
        EXPECT_DOUBLE_EQ(list.GetQuality(name), 1.0) << name;
        EXPECT_EQ(list.GetMinUsableLevel(name), 0u) << name;
        // The letter gives the index: 'a' - 'a' is 0 and 'b' - 'a' is 1, matching the list order.
        EXPECT_EQ(list.GetAt(name[0] - 'a')->m_maxTextureSize, maxSize);
    }
    EXPECT_EQ(list.GetMaxUsableLevel("a"), 4u);
    EXPECT_EQ(list.GetMaxUsableLevel("b"), 2u);
}

TEST_F(Drapes, EmptyOrMissingDrapesFolderListsNothing)
{
    CListDrapesInfo list;
    // The folder exists but holds no ".drp" file, which gives the same result as a missing folder
    // or a null path.
    EXPECT_FALSE(list.ReadDrapesInfo(Folder().c_str()));
    EXPECT_FALSE(list.ReadDrapesInfo((m_folder / "absent").c_str()));
    EXPECT_FALSE(list.ReadDrapesInfo(nullptr));
    CIniFile ini;
    Settings(ini, "");
    // With no records there is nothing to apply settings to, and the result is false; a filled
    // list returns true even when its sections are missing.
    EXPECT_FALSE(list.ReadSettings(ini, 0));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(Drapes, SettingsAreClampedToTheDrapesLevels)
{
    // Expected values for drape a, whose 5 levels are numbered 0 to 4. In the first row quality
    // 1.7 becomes 1, minimum 9 becomes 3, one below the top level, and maximum 2, now under that
    // minimum, becomes 4. The second row shows the same for a valid minimum: a maximum below it
    // goes to the top level, not to the minimum. In the last row the maximum ends at 0, not at the
    // 4 a drape without a section gets.
    struct Case {
        const char* keys;
        double quality;
        unsigned min, max;
    } cases[] = {
        {"Quality=1.7\r\nMinUsableLevel=9\r\nMaxUsableLevel=2\r\n", 1.0, 3, 4},
        {"Quality=-0.2\r\nMinUsableLevel=3\r\nMaxUsableLevel=2\r\n", 0.0, 3, 4},
        {"Quality=0.5\r\nMinUsableLevel=1\r\nMaxUsableLevel=9\r\n", 0.5, 1, 4},
        {"Quality=0.25\r\nMinUsableLevel=2\r\nMaxUsableLevel=3\r\n", 0.25, 2, 3},
        // A missing key leaves the later ones unread.
        {"Quality=0.5\r\nMaxUsableLevel=1\r\n", 0.5, 0, 0},
    };
    for (const Case& c : cases) {
        // A new list for each case, so that no value of the previous case can pass for a result of
        // this one.
        CListDrapesInfo list;
        ListAB(list);
        CIniFile ini;
        // The section name joins the model number given to ReadSettings and the drape's name, here
        // 2 and "a".
        Settings(ini, std::string("[MODEL_2_a]\r\n") + c.keys);
        EXPECT_TRUE(list.ReadSettings(ini, 2));
        EXPECT_DOUBLE_EQ(list.GetQuality("a"), c.quality) << c.keys;
        EXPECT_EQ(list.GetMinUsableLevel("a"), c.min) << c.keys;
        EXPECT_EQ(list.GetMaxUsableLevel("a"), c.max) << c.keys;
        EXPECT_EQ(list.GetMaxUsableLevel("b"), 2u) << "b has no section";
    }
}

// With 5 levels the minimum read from settings is capped at 3, two less than the count. For a
// single level that would be -1, a huge number once unsigned, so the result has to stop at 0.
TEST_F(Drapes, SingleLevelDrapeNeverWrapsItsMinimum)
{
    ASSERT_TRUE(WriteDrapeFile(Folder().c_str(), "one", 1));
    CListDrapesInfo list;
    ASSERT_TRUE(list.ReadDrapesInfo(Folder().c_str()));
    CIniFile ini;
    Settings(ini, "[MODEL_0_one]\r\nQuality=1\r\nMinUsableLevel=4\r\nMaxUsableLevel=4\r\n");
    list.ReadSettings(ini, 0);
    EXPECT_EQ(list.GetMinUsableLevel("one"), 0u);
    EXPECT_EQ(list.GetMaxUsableLevel("one"), 0u);
}

TEST_F(Drapes, ActiveDrapeByExactName)
{
    // The name in the settings must match in case as well: "B" activates nothing, although the
    // list's accessors accept it for b.
    for (auto [value, active] : {std::pair{"b", 1}, {"c", -1}, {"B", -1}}) {
        CListDrapesInfo list;
        ListAB(list);
        CIniFile ini;
        Settings(ini, std::string("[MODEL_0]\r\nActiveTextureName=") + value + "\r\n");
        list.ReadSettings(ini, 0);
        EXPECT_EQ(list.GetActive(), active) << value;
    }
}

TEST_F(Drapes, SettingsWrittenAreReadBack)
{
    CListDrapesInfo list;
    ListAB(list);
    {
        CIniFile none;
        // An empty ini gives the records their defaults first, so the setters below clamp against
        // levels 0 to 4 for a.
        Settings(none, "");
        list.ReadSettings(none, 7);
    }
    // The lookup ignores case, but the active name stays the record's own "b". That matters for
    // the round trip, because reading the active name back compares exactly.
    ASSERT_TRUE(list.SetActive("B"));
    EXPECT_TRUE(list.IsActive("b"));
    EXPECT_STREQ(list.GetActiveName(), "b");
    ASSERT_TRUE(list.SetQuality("a", 0.75));
    ASSERT_TRUE(list.SetMaxUsableLevel("a", 3));
    ASSERT_TRUE(list.SetMinUsableLevel("a", 2));
    const fs::path path = m_folder / "out.ini";
    // Creates an empty file for Open to find.
    std::ofstream(path).flush();
    {
        // The block destroys the writing ini object before the same file is opened again for
        // reading.
        CIniFile ini;
        ASSERT_TRUE(ini.Open(path.c_str()));
        EXPECT_TRUE(list.WriteSettings(ini, 7));
    }
    CListDrapesInfo again;
    ListAB(again);
    CIniFile ini;
    ASSERT_TRUE(ini.Open(path.c_str()));
    again.ReadSettings(ini, 7);
    EXPECT_EQ(again.GetActive(), 1);
    EXPECT_DOUBLE_EQ(again.GetQuality("a"), 0.75);
    EXPECT_EQ(again.GetMinUsableLevel("a"), 2u);
    EXPECT_EQ(again.GetMaxUsableLevel("a"), 3u);
    EXPECT_EQ(again.GetMaxUsableLevel("b"), 2u);

    // A record without a name cannot be written.
    again.Add(CDrapeInfo{}, FALSE);
    EXPECT_FALSE(again.WriteSettings(ini, 7));
}

TEST_F(Drapes, AccessorsClampAndRefuseUnknownNames)
{
    CListDrapesInfo list;
    ListAB(list);
    CIniFile ini;
    Settings(ini, "");
    list.ReadSettings(ini, 0);
    EXPECT_TRUE(list.SetQuality("a", 3.0));
    EXPECT_DOUBLE_EQ(list.GetQuality("a"), 1.0);
    EXPECT_TRUE(list.SetQuality("a", -1.0));
    EXPECT_DOUBLE_EQ(list.GetQuality("a"), 0.0);
    // An out-of-range value is clamped and still counts as success; only an unknown name makes a
    // setter fail.
    EXPECT_TRUE(list.SetMinUsableLevel("a", -4));
    EXPECT_EQ(list.GetMinUsableLevel("a"), 0u);
    EXPECT_TRUE(list.SetMinUsableLevel("a", 9));
    // The setter's bound is the current maximum, so minimum and maximum may both be 4; the value 9
    // read from settings would stop at 3.
    EXPECT_EQ(list.GetMinUsableLevel("a"), 4u) << "no higher than the maximum";
    EXPECT_TRUE(list.SetMaxUsableLevel("a", 9));
    EXPECT_EQ(list.GetMaxUsableLevel("a"), 4u);
    EXPECT_TRUE(list.SetMinUsableLevel("a", 2));
    // The minimum is 2 at this point, so a maximum of 1 is raised to 2.
    EXPECT_TRUE(list.SetMaxUsableLevel("a", 1));
    EXPECT_EQ(list.GetMaxUsableLevel("a"), 2u) << "no lower than the minimum";

    EXPECT_FALSE(list.SetQuality("zz", 0.5));
    // The getters answer an unknown name with zero, which is also a valid quality, so the value
    // alone does not reveal a missing drape.
    EXPECT_DOUBLE_EQ(list.GetQuality("zz"), 0.0);
    EXPECT_EQ(list.GetLevelCount("zz"), 0);
    EXPECT_FALSE(list.SetActive("zz"));
    EXPECT_TRUE(list.SetActive("a"));
    // Null is accepted and clears the selection, unlike an unknown name, which is refused.
    EXPECT_TRUE(list.SetActive(nullptr));
    EXPECT_EQ(list.GetActive(), -1);
    EXPECT_STREQ(list.GetActiveName(), "");
    EXPECT_STREQ(list.GetName(5), "");

    CDrapeInfo extra;
    extra.m_name = "c";
    // Add returns the index of the new record, and TRUE makes that record the active one.
    EXPECT_EQ(list.Add(extra, TRUE), 2);
    EXPECT_TRUE(list.IsActive("c"));
    EXPECT_EQ(list.RemoveTheme(Folder().c_str(), "c"), 0);
    EXPECT_EQ(list.GetCount(), 3);
}

TEST_F(Drapes, PathHelpersRefuseBadKindsAndEscapingNames)
{
    CString path;
    // The fifth argument is the pixel kind and selects the extension: 3 gives ".tex", 4 gives
    // ".txc", and others such as 5 are refused.
    EXPECT_TRUE(GetDrapeTexturePath("F", "N", 2, 7, 3, path));
    EXPECT_STREQ(path, "F\\Drapes\\N\\X2Y7.tex");
    EXPECT_TRUE(GetDrapeTexturePath("F", "N", 2, 7, 4, path));
    EXPECT_STREQ(path, "F\\Drapes\\N\\X2Y7.txc");
    EXPECT_FALSE(GetDrapeTexturePath("F", "N", 2, 7, 5, path));
    // A refusal also empties the output, so the path of the previous call cannot be mistaken for a
    // result.
    EXPECT_STREQ(path, "");
    // Here the fifth argument is the level, written after "L" in the file name, not a pixel kind.
    EXPECT_TRUE(GetDrapeLevelTexturePath("F", "N", 1, 0, 3, path));
    EXPECT_STREQ(path, "F\\Drapes\\N\\X1Y0L3.txc");
    EXPECT_TRUE(GetDrapeFilePath("F", "N", path));
    EXPECT_STREQ(path, "F\\Drapes\\N.drp");
    EXPECT_TRUE(GetDrapeFolder("F", "N", path));
    EXPECT_STREQ(path, "F\\Drapes\\N");
    // Names that could lead out of the "Drapes" folder: empty, the parent folder, either kind of
    // separator, and a drive colon.
    for (const char* name : {"", "..", "a\\..\\b", "a/b", "c:x"}) {
        EXPECT_FALSE(GetDrapeFolder("F", name, path)) << name;
        EXPECT_STREQ(path, "");
        EXPECT_FALSE(WriteDrapeFile(Folder().c_str(), name, 2)) << name;
    }
    EXPECT_FALSE(GetDrapeFilePath(nullptr, "N", path));
    EXPECT_FALSE(WriteDrapeFile((m_folder / "absent").c_str(), "n", 2));
    EXPECT_FALSE(fs::exists(m_folder / "absent"));
}

TEST_F(Drapes, CopiesNeverOverwrite)
{
    const fs::path src = m_folder / "Drapes" / "s", dst = m_folder / "Drapes" / "t";
    fs::create_directories(src);
    fs::create_directories(dst);
    std::ofstream(src / "X1Y2.tex") << "raw";
    std::ofstream(src / "X1Y2.txc") << "dxt";
    const std::string f = Folder();
    // Kind 3 with a third argument of 1 brings over both the ".tex" and the ".txc" file of the
    // tile.
    EXPECT_TRUE(CopyDrapeTextures(f.c_str(), 3, 1, "s", "t", 1, 2));
    EXPECT_TRUE(fs::exists(dst / "X1Y2.tex"));
    EXPECT_EQ(fs::file_size(dst / "X1Y2.txc"), 3u);
    // The targets now exist: a second copy fails and keeps them.
    std::ofstream(dst / "X1Y2.txc") << "keep me";
    EXPECT_FALSE(CopyDrapeTextures(f.c_str(), 4, 0, "s", "t", 1, 2));
    // The size tells which content survived: "keep me" has 7 bytes, the source's "dxt" has 3.
    EXPECT_EQ(fs::file_size(dst / "X1Y2.txc"), 7u);
    // A missing source leaves no target behind.
    EXPECT_FALSE(CopyDrapeTextures(f.c_str(), 3, 0, "s", "t", 5, 5));
    EXPECT_FALSE(fs::exists(dst / "X5Y5.tex"));
    // Kind 5 and, on the next line, a third argument of 3 are out of range, so both are refused
    // although the source files exist.
    EXPECT_FALSE(CopyDrapeTextures(f.c_str(), 5, 0, "s", "t", 1, 2));
    EXPECT_FALSE(CopyDrapeTextures(f.c_str(), 3, 3, "s", "t", 1, 2));
    EXPECT_TRUE(CopyDrapeTextures(f.c_str(), 3, 2, "s", "u", 1, 2) == FALSE) << "no target folder";
}

TEST_F(Drapes, UnavailableBuildersReportTheirMessages)
{
    EXPECT_STREQ(ViewerString(214), "Impossibile caricare il tema %s");
    EXPECT_STREQ(ViewerString(215), "Impossibile connettersi al tema Pellix %s");
    CDrape drape;
    EXPECT_FALSE(drape.ReadTheme(Folder().c_str(), "ortho"));
    // No default login configured: refused without connecting.
    EXPECT_FALSE(drape.CreateFromRasterServer(Folder().c_str(), "ortho", "127.0.0.1", 3, 0));
    // A caller's login to a server that is not there.
    EXPECT_FALSE(drape.CreateFromRasterServer(Folder().c_str(), "ortho", "127.0.0.1", 3, 0, "u", "p", 1, 1));
    // With the extensions cleared, both calls below need compressed output, one through kind 4 and
    // one through the final conversion 2. They are refused before any connection is tried, so each
    // adds the extension message and no connection message.
    CGlExtensions::Clear();
    EXPECT_FALSE(drape.CreateFromRasterServer(Folder().c_str(), "ortho", "127.0.0.1", 4, 0, "u", "p", 1, 1));
    EXPECT_FALSE(drape.CreateFromRasterServer(Folder().c_str(), "ortho", "127.0.0.1", 3, 2, "u", "p", 1, 1));
    // The list is compared whole and in call order: one message for each of the five refused
    // calls, with the theme's name in place of "%s".
    EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{
                                "Impossibile caricare il tema ortho", "Impossibile connettersi al tema Pellix ortho",
                                "Impossibile connettersi al tema Pellix ortho",
                                "La scheda non supporta l' estensione: TXTS3TC",
                                "La scheda non supporta l' estensione: TXTS3TC"}));
    EXPECT_EQ(drape.CreateTextureFormSuperBlob(), -1);
    EXPECT_EQ(drape.CreateFromColor(), 0);
    // Theme records of a connection that does not exist.
    EXPECT_STREQ(GetActiveThemeName(-1), "");
    EXPECT_STREQ(GetActiveThemeDescription(12345), "");
    EXPECT_EQ(GetActiveThemeCellSize(-1), -1.0);
    EXPECT_EQ(GetActiveThemeDepth(-1), -1);
    EXPECT_EQ(GetActiveThemeColor(-1), 0u);
}

TEST_F(Drapes, ImageBuildersWritePyramidsTheReaderOpens)
{
    const std::string f = Folder();
    fs::create_directories(m_folder / "Drapes" / "d");
    Image image;
    MakeImage(image.h, 256, 256, [](int x, int) { return std::array<int, 3>{x < 128 ? 200 : 10, 40, 90}; });
    CDrape drape;
    CDrapeBlend blend;
    // The return value is the number of levels written: 256, 128, 64 and 32 make 4. The tile
    // numbers 1 and 2 become the file name X1Y2.
    EXPECT_EQ(drape.CreateTextureFromImage(image.h, 1, 2, nullptr, f.c_str(), "d", 3, 2, blend, 0), 4);
    CListTexturePiramid pyramid;
    ASSERT_TRUE(pyramid.Open((m_folder / "Drapes" / "d" / "X1Y2.tex").c_str()));
    EXPECT_EQ(pyramid.GetLevelCount(), 4) << "256 down to 32";
    pyramid.Reset();

    // Afterwards 2: converted to ".txc", the ".tex" removed.
    EXPECT_EQ(drape.CreateTextureFromImage(image.h, 3, 3, nullptr, f.c_str(), "d", 3, 2, blend, 2), 4);
    EXPECT_FALSE(fs::exists(m_folder / "Drapes" / "d" / "X3Y3.tex"));
    ASSERT_TRUE(pyramid.Open((m_folder / "Drapes" / "d" / "X3Y3.txc").c_str()));
    EXPECT_EQ(pyramid.GetPixelKind(), 4);
    pyramid.Reset();

    // Writes one level of tile X0Y1 to a file of its own, so the pyramid read back has a single
    // level and no ".tex" file is present afterwards.
    EXPECT_TRUE(drape.CreateLevelTextureFromImage(image.h, 0, 1, 2, f.c_str(), "d"));
    EXPECT_FALSE(fs::exists(m_folder / "Drapes" / "d" / "X0Y1L2.tex"));
    ASSERT_TRUE(pyramid.Open((m_folder / "Drapes" / "d" / "X0Y1L2.txc").c_str()));
    EXPECT_EQ(pyramid.GetLevelCount(), 1);
    pyramid.Reset();

    // Bad arguments.
    EXPECT_EQ(drape.CreateTextureFromImage(-1, 0, 0, nullptr, f.c_str(), "d", 3, 2, blend, 0), -1);
    EXPECT_EQ(drape.CreateTextureFromImage(image.h, 0, 0, nullptr, "", "d", 3, 2, blend, 0), -1);
    EXPECT_EQ(drape.CreateTextureFromImage(image.h, 0, 0, nullptr, f.c_str(), "d", 5, 2, blend, 0), -1);
    EXPECT_FALSE(drape.CreateLevelTextureFromImage(-3, 0, 0, 0, f.c_str(), "d"));
    EXPECT_FALSE(drape.CreateLevelTextureFromImage(image.h, 0, 0, 0, nullptr, "d"));
}

TEST_F(Drapes, BlendIntoBaseDrapeOrLeaveNoFile)
{
    const std::string f = Folder();
    fs::create_directories(m_folder / "Drapes" / "base");
    fs::create_directories(m_folder / "Drapes" / "over");
    Image red, blue;
    MakeImage(red.h, 128, 128, [](int, int) { return std::array<int, 3>{255, 0, 0}; });
    MakeImage(blue.h, 64, 64, [](int, int) { return std::array<int, 3>{0, 0, 255}; });
    CDrape drape;
    CDrapeBlend half;
    half.opacity = 0.5;
    // The base tile is 128 wide, so it has 3 levels: 128, 64 and 32.
    ASSERT_EQ(drape.CreateTextureFromImage(red.h, 0, 0, nullptr, f.c_str(), "base", 3, 2, half, 0), 3);

    // The smaller image is brought to the base level's size and blended in:
    // the new pyramid has as many levels as the base, in a mix of both.
    CDrape base;
    // The base is given by name alone; its pyramid for the same tile is found under "Drapes/base",
    // which is why tile 4,4 fails further down.
    base.SetName("base");
    base.SetBlendIntoBase(1);
    // On its own the 64 wide image would give 2 levels, 64 and 32. The result 3 shows that the
    // base's size was used.
    ASSERT_EQ(drape.CreateTextureFromImage(blue.h, 0, 0, &base, f.c_str(), "over", 3, 2, half, 0), 3);
    CListTexturePiramid pyramid;
    ASSERT_TRUE(pyramid.Open((m_folder / "Drapes" / "over" / "X0Y0.tex").c_str()));
    Image level;
    // Levels are ordered from small to large, so the last index is the full 128 wide image.
    ASSERT_TRUE(pyramid.GetLevelImage(level.h, pyramid.GetLevelCount() - 1));
    EXPECT_EQ(Qzimage_GetWidth(level.h), 128);
    // An even mix of 255 and 0 is about 127 in both red and blue; the limit of 60 leaves room for
    // rounding while still failing if either image were absent.
    const auto mixed = viewer_test::PixelAt(level.h, 64, 64);
    EXPECT_GT(mixed[0], 60) << "red of the base kept";
    EXPECT_GT(mixed[2], 60) << "blue of the image added";
    pyramid.Reset();

    // Without the base pyramid of that tile, nothing is written.
    EXPECT_EQ(drape.CreateTextureFromImage(blue.h, 4, 4, &base, f.c_str(), "over", 3, 2, half, 0), -1);
    EXPECT_FALSE(fs::exists(m_folder / "Drapes" / "over" / "X4Y4.tex"));
}

}  // namespace
