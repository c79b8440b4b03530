// The environment settings of a project (reading, writing, clamping, the
// sky and moon picture copies) and the sky renderer drawn in a real OpenGL
// context: sky colour, fogs, stars, the sun's place and tiled views.
#include <GL/glu.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "../ViewerTestSupport.h"
#include "Clock.h"
#include "IniFile.h"
#include "MemoryIniFile.h"
#include "scene/Environment.h"
#include "scene/EnvironmentSettings.h"
#include "scene/ViewFrustum.h"

namespace fs = std::filesystem;

namespace {

using viewer_test::Image;
using viewer_test::MakeImage;

// Fixture for the settings tests. Its helpers write ini files and pictures to paths from PathOf,
// so each test drives the real loading and copying code through files on disk.
class EnvironmentSettingsTest : public viewer_test::GlTest {
protected:
    // Writes the text to an ini file, parses it with CMemoryIniFile and loads the settings with
    // "proj" as the project folder. Load has to answer TRUE even when the text holds no
    // environment section, since several tests start from a bare [PROJECT] section just to get the
    // folder set.
    CEnvironmentSettings LoadText(const std::string& text)
    {
        const std::string path = PathOf("p.ini");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ini.Load opens it.
        std::ofstream(path) << text;
        CMemoryIniFile ini;
        EXPECT_TRUE(ini.Load(path.c_str()));
        CEnvironmentSettings s;
        EXPECT_TRUE(s.Load(ini, PathOf("proj").c_str()));
        return s;
    }
    // Saves a gradient picture of the given size and returns its path. The modulo keeps each
    // channel within a byte on large pictures: column 1000 would give 1000 - 3 * 256 = 232.
    std::string Picture(const std::string& name, int w, int h, int type)
    {
        Image image;
        MakeImage(image.h, w, h, [](int x, int y) { return std::array<int, 3>{x % 256, y % 256, 128}; });
        const std::string path = PathOf(name);
        EXPECT_TRUE(Qzimage_Save(image.h, path.c_str(), type));
        return path;
    }
};

// Reads in binary so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(EnvironmentSettingsTest, LoadsTheSectionOnlyWithASkyImage)
{
    // SunAzimut and SceneLight are present here but must be ignored, so the expected values are
    // the defaults 0 and 1. The folder is filled in and both change flags are raised all the same.
    CEnvironmentSettings s = LoadText("[ENVIRONMENT]\nSunAzimut=45\nSceneLight=0.3\n");
    EXPECT_EQ(s.m_dSunAzimuth, 0.0) << "no SkyImage: nothing of the section is read";
    EXPECT_EQ(s.m_dSceneLight, 1.0);
    EXPECT_EQ(std::string(s.m_strEnvironmentFolder), PathOf("proj") + "/Environment");
    EXPECT_EQ(s.m_SkyChanged, 1);
    EXPECT_EQ(s.m_MoonChanged, 1);

    // Section and key are spelled in lower case on purpose: the lookup must ignore case. An
    // azimuth of 450 survives loading although SetSunAzimuth would cut it to 360, so code that
    // uses loaded settings cannot count on the setters' ranges.
    s = LoadText(
        "[environment]\nskyimage=Sky.jpg\nSunAzimut=450\nSunElevation=30\nSunShow=1\nMoonAzimut=10\n"
        "StarsShow=1\nStarsDensity=0.25\nFogDensity=0.5\nSceneLight=0.4\n");
    EXPECT_EQ(std::string(s.m_strSkyImage), "Sky.jpg");
    EXPECT_EQ(s.m_dSunAzimuth, 450.0) << "values read stand as written";
    EXPECT_EQ(s.m_dSunElevation, 30.0);
    EXPECT_EQ(s.m_bSunShow, 1);
    EXPECT_EQ(s.m_dMoonAzimuth, 0.0) << "no MoonImage: the moon keys are not read";
    EXPECT_EQ(s.m_bStarsShow, 1);
    EXPECT_EQ(s.m_dStarsDensity, 0.25);
    EXPECT_EQ(s.m_dFogDensity, 0.5);
    EXPECT_EQ(s.m_dSceneLight, 0.4);
    EXPECT_EQ(std::string(s.GetSkyImage()), PathOf("proj") + "/Environment/Sky.jpg");
    // With no moon name the getter must give an empty path, not the bare environment folder.
    EXPECT_TRUE(std::string(s.GetMoonImage()).empty());
}

TEST_F(EnvironmentSettingsTest, SettersClampAndRefuseNotANumber)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pairs a setter with the field it stores into, through pointers to members, so that one loop
    // can check the return value and the stored value of different settings.
    struct Case {
        BOOL (CEnvironmentSettings::*set)(double);
        double CEnvironmentSettings::*field;
        double value, stored;
        BOOL result;
    };
    // A value out of range is cut to the nearest limit and still answers 1, as 120 degrees of
    // elevation becomes 90. Not-a-number answers 0 and leaves the field at its default, 1 for the
    // scene light and 0 for the fog. It needs a test of its own because comparisons with a limit
    // are false for it.
    const Case cases[] = {
        {&CEnvironmentSettings::SetSunElevation, &CEnvironmentSettings::m_dSunElevation, 120, 90, 1},
        {&CEnvironmentSettings::SetSunElevation, &CEnvironmentSettings::m_dSunElevation, -5, 0, 1},
        {&CEnvironmentSettings::SetSunElevation, &CEnvironmentSettings::m_dSunElevation, 33, 33, 1},
        {&CEnvironmentSettings::SetSunAzimuth, &CEnvironmentSettings::m_dSunAzimuth, 400, 360, 1},
        {&CEnvironmentSettings::SetMoonAzimuth, &CEnvironmentSettings::m_dMoonAzimuth, -1, 0, 1},
        {&CEnvironmentSettings::SetMoonElevation, &CEnvironmentSettings::m_dMoonElevation, 91, 90, 1},
        {&CEnvironmentSettings::SetStarsDensity, &CEnvironmentSettings::m_dStarsDensity, 2, 1, 1},
        {&CEnvironmentSettings::SetFogDensity, &CEnvironmentSettings::m_dFogDensity, 0.25, 0.25, 1},
        {&CEnvironmentSettings::SetSceneLight, &CEnvironmentSettings::m_dSceneLight, nan, 1, 0},
        {&CEnvironmentSettings::SetFogDensity, &CEnvironmentSettings::m_dFogDensity, nan, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so that a value left by an earlier row cannot pass for the
        // result of this one.
        CEnvironmentSettings s;
        EXPECT_EQ((s.*c.set)(c.value), c.result) << c.value;
        EXPECT_EQ(s.*c.field, c.stored) << c.value;
    }
}

// Follows one sky picture from copy to removal. 1000 pixels become 1024, which is 24 away, and 700
// become 512, which is 188 away while 1024 is 324 away. Width and height are fitted separately, so
// the proportions of the picture may change.
TEST_F(EnvironmentSettingsTest, SkyPictureIsCopiedAtPowerOfTwoSidesAndDeletedByAnEmptyPath)
{
    CEnvironmentSettings s = LoadText("[PROJECT]\nZFactor=1\n");
    const std::string jpeg = Picture("big.jpg", 1000, 700, -1);
    // Loading only works out the folder's name. The folder must come into being with the first
    // picture that is set.
    ASSERT_FALSE(fs::exists(s.m_strEnvironmentFolder.c_str()));
    // Loading leaves this flag at 1, so it is cleared first; otherwise the check below would pass
    // even if SetSkyImage never raised it.
    s.m_SkyChanged = 0;
    ASSERT_TRUE(s.SetSkyImage(jpeg.c_str()));
    EXPECT_EQ(std::string(s.m_strSkyImage), "Sky.jpg");
    EXPECT_EQ(s.m_SkyChanged, 1);
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(Qzimage_ReadInfo(s.GetSkyImage(), &w, &h, &bpp));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    // Only the picture is left in the folder: no temporary file.
    int files = 0;
    for (const auto& e : fs::directory_iterator(s.m_strEnvironmentFolder.c_str())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // The path is kept in a string of its own because GetSkyImage gives an empty one after the
    // picture is removed.
    const std::string copied = std::string(s.GetSkyImage());
    s.m_SkyChanged = 0;
    // FALSE does not mean that nothing happened: the file is deleted, the name is cleared and the
    // change flag is raised. A caller cannot read this answer as "settings unchanged".
    EXPECT_FALSE(s.SetSkyImage(""));
    EXPECT_FALSE(fs::exists(copied));
    EXPECT_TRUE(std::string(s.GetSkyImage()).empty());
    EXPECT_EQ(s.m_SkyChanged, 1);
}

TEST_F(EnvironmentSettingsTest, FailedCopyKeepsThePictureAndANewKindReplacesIt)
{
    CEnvironmentSettings s = LoadText("[PROJECT]\nZFactor=1\n");
    ASSERT_TRUE(s.SetMoonImage(Picture("moon.png", 64, 64, -1).c_str()));
    const std::string moon = std::string(s.GetMoonImage());
    // The bytes are kept, not just the name, so that a copy which damaged the old file before
    // failing would be noticed.
    const std::string before = ReadAll(moon);

    // A file that is not a picture: FALSE, name and file kept.
    std::ofstream(PathOf("broken.jpg")) << "not a picture";
    // Cleared so that the check after the refused picture shows the flag was left alone. A failed
    // copy must not announce a new moon.
    s.m_MoonChanged = 0;
    EXPECT_FALSE(s.SetMoonImage(PathOf("broken.jpg").c_str()));
    EXPECT_EQ(std::string(s.m_strMoonImage), "Moon.png");
    EXPECT_EQ(ReadAll(moon), before);
    EXPECT_EQ(s.m_MoonChanged, 0);

    // The current picture as its own source changes nothing.
    EXPECT_TRUE(s.SetMoonImage(moon.c_str()));
    EXPECT_EQ(ReadAll(moon), before);

    // Another kind of picture replaces the file of the old kind.
    ASSERT_TRUE(s.SetMoonImage(Picture("m.bmp", 30, 30, -1).c_str()));
    EXPECT_EQ(std::string(s.m_strMoonImage), "Moon.bmp");
    // The variable still holds the path of Moon.png. Name and extension follow the kind of the
    // source, so without this removal the old file would stay beside Moon.bmp.
    EXPECT_FALSE(fs::exists(moon));
    EXPECT_TRUE(fs::exists(std::string(s.GetMoonImage())));
}

TEST_F(EnvironmentSettingsTest, CopyRefusesSidesBeyondTheLargestTexture)
{
    // 8,400,000 + 1 is past 2^23: no power of two to resize to.
    Image wide;
    // One row of 8,400,000 pixels at 3 bytes is about 25 MB, so the side passes the limit while
    // the picture stays small enough for a test.
    ASSERT_TRUE(Qzimage_Create(wide.h, 8400000, 1, 24));
    ASSERT_TRUE(Qzimage_Save(wide.h, PathOf("wide.bmp").c_str(), -1));
    EXPECT_FALSE(CopyImageAsTexture(PathOf("wide.bmp").c_str(), PathOf("out.bmp").c_str()));
    // The refusal must come without a partly written target file.
    EXPECT_FALSE(fs::exists(PathOf("out.bmp")));
    // A picture at power-of-two sides is saved as it is.
    const std::string square = Picture("sq.png", 64, 32, -1);
    ASSERT_TRUE(CopyImageAsTexture(square.c_str(), PathOf("sq2.png").c_str()));
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(Qzimage_ReadInfo(PathOf("sq2.png").c_str(), &w, &h, &bpp));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
}

// Saves twice through one open ini file, first without and then with a sky name, and reads the
// result back with the other ini class.
TEST_F(EnvironmentSettingsTest, SavesTheSectionOnlyWithASkyImage)
{
    CEnvironmentSettings s = LoadText("[PROJECT]\nZFactor=1\n");
    // Moon name and sun angle are set while the sky name stays empty: the sky name alone decides
    // whether the section is written.
    s.m_strMoonImage = "Moon.png";
    s.m_dSunAzimuth = 12.5;
    const std::string path = PathOf("out.ini");
    std::ofstream(path) << "[PROJECT]\nZFactor=1\n";
    CIniFile ini;
    ASSERT_TRUE(ini.Open(path.c_str()));
    // Having nothing to write counts as success, so the answer is TRUE although the section is
    // left out.
    EXPECT_TRUE(s.Save(ini));
    EXPECT_EQ(ReadAll(path).find("ENVIRONMENT"), std::string::npos);

    s.m_strSkyImage = "Sky.jpg";
    s.m_bStarsShow = 1;
    EXPECT_TRUE(s.Save(ini));
    CMemoryIniFile back;
    // The CIniFile is still open here, so what Save wrote must already have reached the disk for
    // this second reader to find it.
    ASSERT_TRUE(back.Load(path.c_str()));
    CEnvironmentSettings r;
    // The folder argument can be anything because the checks below compare bare file names and not
    // the paths built from them.
    r.Load(back, "x");
    EXPECT_EQ(std::string(r.m_strSkyImage), "Sky.jpg");
    EXPECT_EQ(std::string(r.m_strMoonImage), "Moon.png");
    EXPECT_EQ(r.m_dSunAzimuth, 12.5);
    EXPECT_EQ(r.m_bStarsShow, 1);
    EXPECT_EQ(r.m_dSceneLight, 1.0);
}

// ------------------------------------------------------------------ renderer

namespace {

// Fixture for the drawing tests: a 64 by 64 viewport and a camera at the origin. Tests draw with
// CEnvironment and then judge the pixels, or the OpenGL state that Draw leaves behind.
class EnvironmentRender : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        // The base class must run first, since the calls below need a current OpenGL context.
        GlTest::SetUp();
        glViewport(0, 0, 64, 64);
        LookAt(1, 0.3, 0.15);
    }
    // Replaces the modelview matrix with a view from the origin along the given direction. Up is
    // the z axis, so a direction straight up or down would give gluLookAt no usable matrix.
    static void LookAt(double x, double y, double z)
    {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(0, 0, 0, x, y, z, 0, 0, 1);
    }
    static float GetFog(GLenum what)
    {
        GLfloat v = 0;
        glGetFloatv(what, &v);
        return v;
    }
    // Returns RGBA bytes, row by row from the bottom of the window as OpenGL counts them. With
    // four bytes a pixel the rows need no padding under the default pack alignment.
    static std::vector<unsigned char> Read(int x, int y, int w, int h)
    {
        std::vector<unsigned char> p(size_t(w) * h * 4);
        glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
};

}  // namespace

TEST_F(EnvironmentRender, ClearColourFollowsTheSceneLight)
{
    for (double light : {1.0, 0.5}) {
        CEnvironment env;
        CEnvironmentSettings s;
        s.m_dSceneLight = light;
        // Neither a project nor a tile is given: the environment draws the whole view by itself.
        // At light 0.5 the expected clear colour is 0.375, 0.45, 0.5.
        env.Draw(nullptr, s, nullptr);
        GLfloat c[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, c);
        EXPECT_NEAR(c[0], 0.75 * light, 1e-6);
        EXPECT_NEAR(c[1], 0.9 * light, 1e-6);
        EXPECT_NEAR(c[2], light, 1e-6);
        EXPECT_FALSE(env.HasSkyQuadric()) << "no picture: the built-in sky on the dome";
        // Draw has to return with depth test and fog switched on, so code drawing after it starts
        // from that state.
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
        EXPECT_EQ(glIsEnabled(GL_FOG), GL_TRUE);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(EnvironmentRender, FogsForTheSkyTheFarGraphicsAndTheTerrain)
{
    CEnvironment env;
    CEnvironmentSettings s;
    s.m_dFogDensity = 1.0;
    float far = 0;
    int calls = 0;
    // The callback runs in the middle of Draw, the one moment when the fog of the far graphics can
    // be read. After Draw returns, the fog state is that of the terrain.
    env.SetExtraFrustumDraw([&](CProject*) {
        far = GetFog(GL_FOG_DENSITY);
        ++calls;
    });
    env.Draw(nullptr, s, nullptr);
    EXPECT_EQ(calls, 1);
    // The sky fog is 1 + 6/R = 1.0003; the far graphics get it times 250000.
    EXPECT_NEAR(far, 1.0003f * 250000.0f, 0.5f);
    // Read after Draw, so this is the terrain's fog: a setting of 1 gives density 100 and an end
    // at 20000.
    EXPECT_NEAR(GetFog(GL_FOG_DENSITY), 100.0f, 1e-3f);
    EXPECT_EQ(GetFog(GL_FOG_END), 20000.0f);

    s.m_dFogDensity = 0.0;
    env.Draw(nullptr, s, nullptr);
    // The far graphics keep some fog even at setting 0: 6 / 20000 = 0.0003, times 250000 = 75. The
    // terrain's density and end both drop to 0.
    EXPECT_NEAR(far, 6.0f / 20000.0f * 250000.0f, 1e-3f);
    EXPECT_EQ(GetFog(GL_FOG_DENSITY), 0.0f);
    EXPECT_EQ(GetFog(GL_FOG_END), 0.0f);
}

TEST_F(EnvironmentRender, StarsFollowTheDomeAndAreMadeOncePerDensity)
{
    // The count depends on density and dome height. Below the horizon a density of 0.5 gives no
    // stars, while full density still gives three.
    EXPECT_EQ(CEnvironment::StarCount(0.5, 900), 31);
    EXPECT_EQ(CEnvironment::StarCount(0.5, -100), 0);
    EXPECT_EQ(CEnvironment::StarCount(1.0, -100), 3);

    // Seeds the random generator so that the star field is the same on each run.
    SRand15(7);
    CEnvironment env;
    CEnvironmentSettings s;
    s.m_bStarsShow = 1;
    s.m_dStarsDensity = 0.5;
    s.m_dSceneLight = 0.2;
    env.Draw(nullptr, s, nullptr);
    env.Draw(nullptr, s, nullptr);
    EXPECT_EQ(env.GetStarsGenerated(), 1) << "the same density makes the stars once";
    const auto& p = env.GetStarPositions();
    // Positions are stored flat as x, y, z, sizes as one value a star. The loops below rely on
    // this and find the size of the star at k under k / 3.
    ASSERT_EQ(p.size(), env.GetStarSizes().size() * 3);
    ASSERT_FALSE(p.empty());
    // Each cell holds the count its mean dome height gives (none in cells
    // under the horizon), every star on the dome and 5 to 10 in size.
    const double R = 20000, S = 40000, H = 900, step = 2500;
    // Height of the dome above the point x, y: a cap of a sphere of radius 40000 whose top is at
    // 900. It meets the horizon about 8437 from the centre, as 40000² - 39100² = 8437², and lies
    // near -4459 at a distance of 20000.
    auto dome = [&](double x, double y) { return H - (S - std::sqrt(S * S - x * x - y * y)); };
    std::map<std::pair<int, int>, int> counts;
    for (size_t k = 0; k < p.size(); k += 3) {
        // Sorts the star into its 2500-wide cell; x = 0 falls in column 8. The floor matters for a
        // value a little below -R, which a plain cast would round into cell 0.
        ++counts[{int(std::floor((p[k] + R) / step)), int(std::floor((p[k + 1] + R) / step))}];
        EXPECT_NEAR(p[k + 2], dome(p[k], p[k + 1]), 0.5);
        const float size = env.GetStarSizes()[k / 3];
        EXPECT_TRUE(size >= 5.0f && size <= 10.0f) << size;
    }
    int cells = 0, dark = 0;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i <= 16; ++i) {
            const double x = -R + i * step, y = -R + j * step;
            // Mean of the dome heights at the two y edges of the cell, taken on the cell's lower x
            // line. The expected count rests on this mean, not on the height of single stars.
            const double h = (dome(x, y) + dome(x, y + step)) / 2.0;
            const int want = CEnvironment::StarCount(0.5, h);
            // A star drawn on a cell's far edge counts in the next cell.
            const int got = counts[{i, j}];
            EXPECT_NEAR(got, want, 1) << i << "," << j;
            ++cells;
            dark += h <= 0 && got == 0;
            // The tolerance of one above would let a stray star pass, so cells at or under the
            // horizon are held to exactly zero.
            if (h <= 0) {
                EXPECT_EQ(got, 0);
            }
        }
    EXPECT_GT(dark, 0);
    EXPECT_EQ(cells, 17 * 16);
    // Density 1 puts three stars in each cell under the horizon too.
    s.m_dStarsDensity = 1.0;
    // A changed density must make the stars anew, which brings the counter to 2. The position list
    // is fetched again below because its contents are replaced.
    env.Draw(nullptr, s, nullptr);
    EXPECT_EQ(env.GetStarsGenerated(), 2);
    int below = 0;
    for (size_t k = 0; k < env.GetStarPositions().size(); k += 3) below += env.GetStarPositions()[k + 2] < 0;
    EXPECT_GT(below, 0);
    s.m_bStarsShow = 0;
    env.Draw(nullptr, s, nullptr);
    EXPECT_TRUE(env.GetStarPositions().empty());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(EnvironmentRender, SunStandsWhereItsAnglesSay)
{
    // A dark project sky (its sphere has no sky fog at fog density 0).
    // Looking along +x at the horizon: azimuth 90 puts the sun in the middle
    // of the view, azimuth 0 (the +y axis) leaves the middle to the sky.
    Image sky;
    MakeImage(sky.h, 16, 16, [](int, int) { return std::array<int, 3>{0, 0, 128}; });
    fs::create_directories(m_folder / "Environment");
    ASSERT_TRUE(Qzimage_Save(sky.h, (m_folder / "Environment" / "Sky.png").c_str(), -1));
    LookAt(1, 0, 0);
    int red[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        CEnvironment env;
        CEnvironmentSettings s;
        s.m_strEnvironmentFolder = m_folder.string() + "/Environment";
        s.m_strSkyImage = "Sky.png";
        s.m_bSunShow = 1;
        s.m_dSunAzimuth = k == 0 ? 90 : 0;
        env.Draw(nullptr, s, nullptr);
        EXPECT_TRUE(env.HasSkyQuadric());
        // The sky picture has no red at all, so the red of the middle pixel tells sun from sky: at
        // least 250 with the sun there, at most 20 without.
        red[k] = Read(32, 32, 1, 1)[0];
    }
    EXPECT_GE(red[0], 250);
    EXPECT_LE(red[1], 20);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// With the built-in sky (no sky picture) and its default fog the sun and
// the stars show: the sun white in the middle of the view it looks at,
// brighter than the sky beside it; stars at night as points brighter than
// the dark sky around them, none when switched off.
TEST_F(EnvironmentRender, SunAndStarsShowThroughTheBuiltInSky)
{
    LookAt(1, 0, 0);
    {
        CEnvironment env;
        CEnvironmentSettings s;
        s.m_bSunShow = 1;
        s.m_dSunAzimuth = 90;
        s.m_dSunElevation = 0;
        env.Draw(nullptr, s, nullptr);
        EXPECT_FALSE(env.HasSkyQuadric());
        const auto sun = Read(32, 32, 1, 1);
        // Taken from the same row near the left edge, so it shows the sky at the same height as
        // the sun. Without it, a view that was white all over would pass the first check.
        const auto beside = Read(2, 32, 1, 1);
        EXPECT_GE(sun[0] + sun[1] + sun[2], 3 * 240) << "white where the sun stands";
        EXPECT_GT(sun[0] + sun[1] + sun[2], beside[0] + beside[1] + beside[2] + 60);
    }
    // The night sky looked at from below, with and without stars: the
    // stars are the pixels clearly brighter than the same pixel without.
    LookAt(1, 0.2, 0.35);
    std::vector<unsigned char> frames[2];
    for (int on = 0; on < 2; ++on) {
        // Both frames use the same seed and settings apart from the star switch, so pixels at the
        // same place can be compared directly.
        SRand15(3);
        CEnvironment env;
        CEnvironmentSettings s;
        s.m_bSunShow = 0;
        s.m_bStarsShow = on;
        s.m_dStarsDensity = 1.0;
        s.m_dSceneLight = 0.1;
        env.Draw(nullptr, s, nullptr);
        frames[on] = Read(0, 0, 64, 64);
    }
    int stars = 0;
    for (size_t k = 0; k < frames[0].size(); k += 4) {
        const int off = frames[0][k] + frames[0][k + 1] + frames[0][k + 2];
        const int on = frames[1][k] + frames[1][k + 1] + frames[1][k + 2];
        // Counts pixels, not stars. A gain of more than 30 over the three channels together, about
        // 10 each, keeps slight differences out.
        stars += on > off + 30;
    }
    EXPECT_GT(stars, 20) << "stars at night";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(EnvironmentRender, MoonShowsAsTheLightFades)
{
    // A red moon where the view looks (azimuth 90, the +x axis): solid at
    // night, fully transparent at full light, undrawn once its picture is gone.
    Image moon;
    MakeImage(moon.h, 16, 16, [](int, int) { return std::array<int, 3>{255, 0, 0}; });
    fs::create_directories(m_folder / "Environment");
    ASSERT_TRUE(Qzimage_Save(moon.h, (m_folder / "Environment" / "Moon.png").c_str(), -1));
    LookAt(1, 0, 0);
    CEnvironment env;
    CEnvironmentSettings s;
    s.m_strEnvironmentFolder = m_folder.string() + "/Environment";
    s.m_strMoonImage = "Moon.png";
    s.m_bMoonShow = 1;
    s.m_dMoonAzimuth = 90;
    struct Case {
        double light;
        bool red;
    };
    for (const Case& c : {Case{0.0, true}, Case{1.0, false}}) {
        s.m_dSceneLight = c.light;
        env.Draw(nullptr, s, nullptr);
        const auto p = Read(32, 32, 1, 1);
        EXPECT_EQ(p[0] > 200 && p[2] < 50, c.red) << c.light;
    }
    s.m_strMoonImage = "Missing.png";
    // The name was assigned directly and no setter ran, so the change flag is raised by hand.
    s.m_MoonChanged = 1;
    // Light 0 is the case in which the moon was solid above. A dark middle now comes from the
    // missing picture and not from a transparent moon.
    s.m_dSceneLight = 0.0;
    env.Draw(nullptr, s, nullptr);
    EXPECT_LT(Read(32, 32, 1, 1)[0], 50);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Draws the view once whole and once as four 32 by 32 tiles, puts the tiles together and compares
// the two pictures.
TEST_F(EnvironmentRender, TiledViewJoinsIntoTheFullView)
{
    CViewRect window{0, 0, 64, 64};
    CEnvironment env;
    env.SetWindowRect(&window);
    CEnvironmentSettings s;
    s.m_bSunShow = 1;
    s.m_dSunAzimuth = 80;
    s.m_dSunElevation = 5;
    env.Draw(nullptr, s, nullptr);
    const auto full = Read(0, 0, 64, 64);
    std::vector<unsigned char> joined(full.size());
    GLdouble modelview[16];
    // The camera matrix is saved and loaded again before each tile, so that whatever Draw does to
    // the matrix cannot add up from tile to tile.
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
            glViewport(0, 0, 32, 32);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixd(modelview);
            const CViewRect tile{tx * 32, ty * 32, tx * 32 + 32, ty * 32 + 32};
            env.Draw(nullptr, s, &tile);
            const auto part = Read(0, 0, 32, 32);
            // Tile row 0 (top of the view) is the upper half of the rows read.
            const int rowBase = (1 - ty) * 32;
            for (int y = 0; y < 32; ++y)
                std::copy_n(&part[size_t(y) * 32 * 4], 32 * 4, &joined[(size_t(rowBase + y) * 64 + tx * 32) * 4]);
        }
    double sum = 0;
    int large = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        if (i % 4 == 3) continue;
        const int d = std::abs(int(full[i]) - int(joined[i]));
        sum += d;
        // A few strongly different pixels are allowed, for example along edges, but fewer than 40
        // values of the 12288 colour values compared. The mean bounds the rest.
        large += d > 24;
    }
    EXPECT_LT(sum / (full.size() * 3 / 4), 1.5);
    EXPECT_LT(large, 40);
}

// Checks the 256 by 256 glow table at every eighth entry from the left edge, the right edge and
// along the middle column. Entry x and entry 255 - x must agree, so the last sample, 229, is
// expected at 96 and at 159.
TEST(EnvironmentGlow, ProfileAlongTheMiddleRow)
{
    const unsigned char* g = EnvironmentGlowTable();
    const int samples[] = {0, 0, 6, 16, 29, 46, 65, 87, 120, 137, 167, 198, 229};
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(g[128 * 256 + 8 * k], samples[k]) << k;
        EXPECT_EQ(g[128 * 256 + 255 - 8 * k], samples[k]) << "mirrored " << k;
        EXPECT_EQ(g[(8 * k) * 256 + 128], samples[k]) << "middle column " << k;
    }
    // The flat bright middle covers entries 104 to 151, which is again symmetric as 255 - 104 =
    // 151.
    for (int x = 104; x < 152; ++x) EXPECT_EQ(g[128 * 256 + x], 255);
}
