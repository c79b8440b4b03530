// Lights themes: ".lht" files written from generated point shapefiles, the
// lighting modes and blinking, additive drawing through Mesa, and removal of
// the textures their lines name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tin/tests/CalculatorTestSupport.h"
#include "../../tests/ViewerTestSupport.h"
#include "Lights.h"
#include "SceneExtents.h"

namespace {

namespace fs = std::filesystem;

// Splits at "\n" alone, so a file ending in a newline gives no empty last element. A file that
// cannot be opened gives an empty list, not an error.
std::vector<std::string> Lines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Gives a test its own folder, named by process id and test name so that runs side by side do not
// meet, with the Lights folders and a two-feature dataset already in place.
class LightsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() /
                   ("lht_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "Lights" / "Texture");
        // A point and a multipoint of three points.
        calctest::ShapeFeature a{{5}, {6}, {1}, {COleVariant(100.0), COleVariant(3L), COleVariant(4L), COleVariant(9L)}};
        calctest::ShapeFeature b{{1, 2, 3}, {1, 2, 3}, {3}, {COleVariant(50.0), COleVariant(7L), COleVariant(2L), COleVariant(8L)}};
        m_info = calctest::ShapeInfo(calctest::WriteShape(
            m_folder / "p.shp", SHP_MULTIPOINT,
            {calctest::Field("BASE", 5), calctest::Field("ON", 3), calctest::Field("OFF", 3), calctest::Field("ID", 3)},
            {a, b}));
    }
    void TearDown() override { fs::remove_all(m_folder); }
    CLightsWriterParams Params()
    {
        CLightsWriterParams p;
        m_out = GetLightsThemeFile(m_folder.c_str(), "port");
        p.m_outputPath = m_out;
        p.m_datasetInfo = &m_info;
        p.m_baseHeightField = "BASE";
        p.m_idField = "ID";
        // 0x180 is 384, too large for one byte: its low byte is 0x80, the 128 expected in the
        // written lines.
        p.m_red = 10, p.m_green = 20, p.m_blue = 30, p.m_alpha = 0x180;
        p.m_width = 2.5, p.m_height = 4;
        return p;
    }
    fs::path OutputPath() const { return m_folder / "Lights" / "port.lht"; }
    fs::path m_folder;
    COrbalDatasetInfo m_info;
    CString m_out;
};

TEST(LightingMode, FromDefaultsAndNamedAttributes)
{
    struct Case {
        int on, off, onNamed, offNamed, mode;
    };
    // A row holds on, off, whether each is named by an attribute, and the mode. Fixed counts such
    // as 10 and 5 give 1, both attributes with off -1 give 2, and -1 marks settings without a
    // mode, such as one attribute named without the other.
    const Case cases[] = {{0, 0, 0, 0, 0},  {10, 5, 0, 0, 1}, {1, 0, 0, 0, 1},  {0, 0, 1, 1, 1},
                          {3, -1, 1, 1, 2}, {0, -1, 1, 0, -1}, {0, 0, 1, 0, -1}, {10, 5, 1, 1, -1},
                          {-1, 0, 0, 0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(CLightsWriter::LightingMode(c.on, c.off, c.onNamed, c.offNamed), c.mode)
            << c.on << " " << c.off << " " << c.onNamed << c.offNamed;
}

TEST_F(LightsFiles, WritesOneLinePerFeatureAtItsFirstPoint)
{
    CTextureSet pictures;
    // The backslash counts as a folder separator here: the lines written below hold just
    // TSab12.png.
    pictures.AddPicture("/x/Lights/Texture\\TSab12.png");
    CLightsWriterParams p = Params();
    p.m_textures = &pictures;
    p.m_onFrames = 10, p.m_offFrames = 5;
    p.m_headerFlag = 3;
    ASSERT_TRUE(CLightsWriter().Create(p));
    const auto lines = Lines(OutputPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1 3");
    // Colour blue x 65536 + green x 256 + red; the alpha's low byte.
    EXPECT_EQ(lines[1], "9 TSab12.png 10 5 1971210 128 2.5 4 5 6 100");
    EXPECT_EQ(lines[2], "8 TSab12.png 10 5 1971210 128 2.5 4 1 1 50");
    EXPECT_EQ(pictures.GetPictures()[0].second, 1);

    // Both attributes with on 0 and off 0: blinking by the attributes.
    p.m_textures = nullptr;
    p.m_onFrames = 0, p.m_offFrames = 0;
    p.m_onFramesField = "ON", p.m_offFramesField = "OFF";
    ASSERT_TRUE(CLightsWriter().Create(p));
    const auto perLight = Lines(OutputPath());
    ASSERT_EQ(perLight.size(), 3u);
    EXPECT_EQ(perLight[0], "1 3");
    // The nine characters hold id 9, "." for no picture, this feature's own 3 on and 4 off, and
    // the first digit of the colour.
    EXPECT_EQ(perLight[1].substr(0, 9), "9 . 3 4 1");
}

TEST_F(LightsFiles, SettingsOfNoModeFailAfterCreatingAnEmptyFile)
{
    CLightsWriterParams p = Params();
    p.m_offFrames = -1;
    // Off -1 fits mode 2, which needs both attributes named; with one of them named there is no
    // mode.
    p.m_onFramesField = "ON";
    EXPECT_FALSE(CLightsWriter().Create(p));
    ASSERT_TRUE(fs::exists(OutputPath()));
    EXPECT_EQ(fs::file_size(OutputPath()), 0u);
    p = Params();
    // A fixed width of 2.5 is still set, yet naming a field the dataset lacks fails the whole run.
    p.m_widthField = "MISSING";
    EXPECT_FALSE(CLightsWriter().Create(p));
    // Without terrain or base height nothing is written but the header.
    p = Params();
    p.m_baseHeightField = nullptr;
    // The answer is TRUE even so, which means a caller cannot tell from it whether a light was
    // written.
    ASSERT_TRUE(CLightsWriter().Create(p));
    EXPECT_EQ(Lines(OutputPath()), std::vector<std::string>{"0 0"});
}

TEST(LightBlink, TenOnFiveOffCycles)
{
    CLight light;
    light.m_onFrames = 10;
    light.m_offFrames = 5;
    std::string seen;
    // The first lit stretch lasts the 10 calls of the on count, but later ones last 11 and dark
    // ones 6, one more than their counts. A full cycle is therefore 17 calls, not 15.
    for (int i = 0; i < 10 + 6 + 11 + 6 + 2; ++i) seen += light.Step(1) ? '1' : '0';
    EXPECT_EQ(seen, std::string(10, '1') + std::string(6, '0') + std::string(11, '1') + std::string(6, '0') + "11");
    // Mode 2 answers FALSE only in the dark frame that ends the off count.
    CLight turn;
    turn.m_onFrames = 1;
    turn.m_offFrames = 2;
    std::string steps;
    for (int i = 0; i < 6; ++i) steps += turn.Step(2) ? '1' : '0';
    EXPECT_EQ(steps, "111011");
    CLight steady;
    steady.m_lit = 0;
    EXPECT_TRUE(steady.Step(0));
    EXPECT_EQ(steady.m_lit, 1);
}

TEST_F(LightsFiles, RemovalDeletesOnlyPlainNamesInTheTextureFolder)
{
    const fs::path tex = m_folder / "Lights" / "Texture";
    for (const char* n : {"a.png", "b.png", "kept.png"}) std::ofstream(tex / n) << "x";
    std::ofstream(m_folder / "secret.txt") << "x";
    // The picture is the second word of a line. CR LF and LF endings are mixed, and so are full
    // and short lines; a.png and b.png must be found in either kind.
    std::ofstream(OutputPath(), std::ios::binary) << "1 0\r\n1 a.png 1 1 0 255 1 1 0 0 0\r\n"
                                                     "2 ../../secret.txt 1 1 0 255 1 1 0 0 0\n"
                                                     "3 b.png\n4 /etc/hostname 1\n";
    ASSERT_TRUE(CLights::RemoveThemeFiles(m_folder.c_str(), "port"));
    EXPECT_FALSE(fs::exists(OutputPath()));
    EXPECT_FALSE(fs::exists(tex / "a.png"));
    EXPECT_FALSE(fs::exists(tex / "b.png"));
    EXPECT_TRUE(fs::exists(tex / "kept.png"));
    // From Lights/Texture the name ../../secret.txt leads to this very file, so joining names to
    // the folder without a check would delete it.
    EXPECT_TRUE(fs::exists(m_folder / "secret.txt"));
    EXPECT_FALSE(CLights::RemoveThemeFiles(m_folder.c_str(), "port"));
    // Only the header: only the theme file goes.
    std::ofstream(OutputPath()) << "0 0\n";
    ASSERT_TRUE(CLights::RemoveThemeFiles(m_folder.c_str(), "port"));
    EXPECT_TRUE(fs::exists(tex / "kept.png"));
    EXPECT_FALSE(fs::exists(OutputPath()));
}

TEST_F(LightsFiles, LoadAndCreateAnswerFalse)
{
    CLights l;
    EXPECT_FALSE(l.Create());
    EXPECT_FALSE(l.Load(nullptr, "port"));
    EXPECT_EQ(l.m_type, 5);
}

class LightsGl : public viewer_test::GlTest {
protected:
    void TearDown() override
    {
        // The lookup is not held by a CLights object, so without this reset one test's lambda
        // would still answer in the next.
        SetLightTileLookup(nullptr);
        GlTest::TearDown();
    }
};

TEST_F(LightsGl, LitSquaresAddTheirColour)
{
    fs::create_directories(m_folder / "Lights" / "Texture");
    // The texture replaces the colour: a red and a green picture.
    viewer_test::Image red, green;
    viewer_test::MakeImage(red.h, 8, 8, [](int, int) { return std::array<int, 3>{200, 0, 0}; });
    viewer_test::MakeImage(green.h, 8, 8, [](int, int) { return std::array<int, 3>{0, 200, 0}; });
    ASSERT_EQ(Qzimage_Save(red.h, (m_folder / "Lights" / "Texture" / "red.png").c_str(), 3), 1);
    ASSERT_EQ(Qzimage_Save(green.h, (m_folder / "Lights" / "Texture" / "green.png").c_str(), 3), 1);
    // Two overlapping lights; one far off to the side.
    std::ofstream(m_folder / "Lights" / "port.lht") << "0 0\n"
                                                       "1 red.png 0 0 200 255 4 4 0 0 -2\n"
                                                       "2 green.png 0 0 51200 255 4 4 1 0 -2\n"
                                                       "3 red.png 0 0 255 255 1 1 100 100 0\n";
    CSceneExtents ext;
    // The ten units of x become one scene unit, so a light of width 4 is 0.4 wide and x 1 lands at
    // 0.1.
    ext.SetExtents(-5, -5, -5, 5, 5, 5);
    ext.Calculate();
    CLights lights;
    // No tile under any light: nothing is set.
    ASSERT_TRUE(lights.ReadFile(m_folder.c_str(), "port", &ext));
    EXPECT_TRUE(lights.m_lights.empty());
    // Answers 1 for an area that overlaps x -0.5 to 0.5. The light at x 100 lies at 10 in scene
    // units, gets 0 and is left out, so two of three remain.
    SetLightTileLookup([](double x0, double, double x1, double) { return x0 < 0.5 && x1 > -0.5 ? 1 : 0; });
    ASSERT_TRUE(lights.ReadFile(m_folder.c_str(), "port", &ext));
    ASSERT_EQ(lights.m_lights.size(), 2u);
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.5, 0.5, -0.5, 0.5, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Blue 0.2 is stored as 0.2 x 255 = 51. Additive drawing must leave that 51 under the lights;
    // plain replacement would lose it.
    glClearColor(0, 0, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(lights.Draw(nullptr));
    const auto px = m_context->ReadPixels();
    auto at = [&](int x, int y) {
        const uint8_t* p = &px[(size_t(y) * 64 + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Squares 0.4 wide centred at x 0 and 0.1 (scene units): red alone on
    // the left, red plus green where they overlap, the background added to.
    EXPECT_EQ(at(22, 32), (std::array<int, 3>{200, 0, 51}));
    EXPECT_EQ(at(32, 32), (std::array<int, 3>{200, 200, 51}));
    EXPECT_EQ(at(60, 32), (std::array<int, 3>{0, 0, 51}));
}

TEST_F(LightsGl, InTurnLightsOneAfterAnother)
{
    CLights lights;
    lights.m_mode = 2;
    for (int i = 0; i < 3; ++i) {
        auto l = std::make_unique<CLight>();
        l->m_onFrames = 1;
        l->m_offFrames = 0;
        lights.m_lights.push_back(std::move(l));
    }
    // Six draws give three lights time to take their turns. The checks fix the first index and
    // that the last one, 2, comes up, but not the frame in which it does.
    std::vector<int> current;
    for (int frame = 0; frame < 6; ++frame) {
        lights.Draw(nullptr);
        current.push_back(lights.m_current);
    }
    EXPECT_EQ(current.front(), 0) << "mode 2 starts at the first light";
    EXPECT_NE(std::find(current.begin(), current.end(), 2), current.end()) << "the turn goes round";
}

}  // namespace
