// The weather read from a project's Meteo.txt and drawn in a real OpenGL
// context: skipped sections, lightning frames, falling drops, the order of
// clouds and flashes, the light and the untouched state without weather.
#include <GL/glu.h>

#include <cmath>
#include <fstream>
#include <map>

#include "../ViewerTestSupport.h"
#include "Clock.h"
#include "SceneExtents.h"
#include "scene/Meteo.h"

namespace fs = std::filesystem;

namespace {

using viewer_test::Image;
using viewer_test::MakeImage;

// Each test goes through one cycle: write a Meteo.txt below m_folder, load it, then look into
// MeteoLists() or draw with DrawMeteo and read back what OpenGL did. The loaded weather is shared
// state outside the fixture, so it is emptied both before and after a test.
class Meteo : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        FreeMeteo();
        fs::create_directories(m_folder / "Environment");
        m_frame.m_largestSize = 1.0;
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(60, 1, 1, 100000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The eye sits at the origin, as m_camera does, and looks along +y with z up, so areas
        // with CenterX=0 and CenterY=1000 or 5000 lie ahead, well within the far plane.
        gluLookAt(0, 0, 0, 0, 1, 0, 0, 0, 1);
    }
    void TearDown() override
    {
        FreeMeteo();
        GlTest::TearDown();
    }
    // A 16 x 16 picture of one colour; its path in Windows form, in capitals.
    std::string Picture(const std::string& name, int red)
    {
        Image image;
        MakeImage(image.h, 16, 16, [red](int, int) { return std::array<int, 3>{red, 128, 128}; });
        EXPECT_TRUE(Qzimage_Save(image.h, PathOf(name).c_str(), -1));
        std::string windows = PathOf("");
        for (char& c : windows)
            if (c == '/') c = '\\';
        // Only the file name is put in capitals. The saved file keeps its own letters, so on a
        // case-sensitive file system the loader must both turn the backslashes round and match the
        // name without regard to case.
        std::string upper = name;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        return windows + upper;
    }
    void Write(const std::string& text)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before LoadMeteo reads it. Opening truncates, so a second Write in a test
        // replaces the earlier text.
        std::ofstream(m_folder / "Environment" / "Meteo.txt") << text;
        LoadMeteo(m_folder.c_str());
    }
    CSceneExtents m_frame;
    const double m_camera[3] = {0, 0, 0};
};

std::string Cloud(int i, double y, const std::string& texture)
{
    return "[CLOUD" + std::to_string(i) + "]\nCenterX=0\nCenterY=" + std::to_string(y) +
           "\nCenterZ=0\nDimX=200\nDimZ=100\nTexture=" + texture + "\n";
}

std::string Rain(const char* kind, int i, const std::string& drops, const std::string& texture)
{
    return std::string("[") + kind + std::to_string(i) +
           "]\nCenterX=0\nCenterY=1000\nCenterZ=500\nDimX=50\nDimY=50\nTexture=" + texture +
           "\nDropNumber=" + drops + "\nDropDimX=1\nDropDimZ=3\nSpeed=20\n";
}

}  // namespace

TEST_F(Meteo, SectionsWithMissingKeysOrAbsurdCountsAreSkipped)
{
    const std::string tex = Picture("cloud.png", 255);
    Write("[METEO]\nCloudNumber=3\nRainNumber=4\nSnowNumber=1\n" + Cloud(0, 1000, tex) + Cloud(2, 5000, tex) +
          Rain("RAIN", 0, "10", tex) + Rain("RAIN", 1, "-5", tex) + Rain("RAIN", 2, "2000000", tex) +
          "[RAIN3]\nCenterX=0\n" + Rain("SNOW", 0, "7", PathOf("missing.png")));
    CMeteoLists& l = MeteoLists();
    ASSERT_EQ(l.clouds.size(), 2u) << "section 1 is missing";
    EXPECT_EQ(l.clouds[1]->m_Center[1], 5000.0);
    EXPECT_GT(l.clouds[0]->m_Texture.GetTextureName(), 0) << "a Windows path in other letters loads";
    ASSERT_EQ(l.rains.size(), 1u) << "negative, absurd and incomplete areas are skipped";
    EXPECT_EQ(l.rains[0]->m_Drops.size(), 10u);
    ASSERT_EQ(l.snows.size(), 1u);
    EXPECT_LE(l.snows[0]->m_Texture.GetTextureName(), 0);
    // DimX and DimY reach to both sides of the centre, so y runs from 1000 - 50 to 1000 + 50,
    // while z runs from the ground at 0 up to CenterZ, here 500.
    for (const auto& d : l.rains[0]->m_Drops) {
        EXPECT_TRUE(d[0] >= -50 && d[0] <= 50);
        EXPECT_TRUE(d[1] >= 950 && d[1] <= 1050);
        EXPECT_TRUE(d[2] >= 0 && d[2] <= 500);
    }
    // A snow area whose picture did not load is drawn untextured.
    l.clouds.clear();
    l.rains.clear();
    glEnable(GL_TEXTURE_2D);
    EXPECT_TRUE(DrawMeteo(m_frame, 1.0, m_camera));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // A missing file leaves no weather.
    fs::remove(m_folder / "Environment" / "Meteo.txt");
    LoadMeteo(m_folder.c_str());
    EXPECT_TRUE(l.snows.empty());
}

// Counts far beyond the sections the file holds read only those sections
// (in any letters): a count of a hundred million once spun for minutes.
TEST_F(Meteo, HugeCountsReadOnlyTheSectionsTheFileHolds)
{
    const std::string tex = Picture("drop.png", 200);
    Write("[METEO]\nRainNumber=100000000\nCloudNumber=2147483647\nSnowNumber=-3\n" + Rain("RAIN", 0, "5", tex) +
          Rain("rain", 7, "3", tex) + Rain("SNOW", 0, "2", tex));
    const CMeteoLists& l = MeteoLists();
    ASSERT_EQ(l.rains.size(), 2u) << "sections 0 and 7";
    EXPECT_EQ(l.rains[0]->m_Drops.size(), 5u);
    EXPECT_EQ(l.rains[1]->m_Drops.size(), 3u);
    EXPECT_TRUE(l.clouds.empty());
    EXPECT_TRUE(l.snows.empty()) << "a negative count reads nothing";

    // One section numbered just below a huge count: only that section is
    // visited, not the twenty million numbers before it.
    Write("[METEO]\nRainNumber=20000000\nCloudNumber=2147483647\n" + Rain("RAIN", 19999999, "4", tex) +
          Cloud(2147483646, 700, tex) + Rain("RAIN", 20000000, "9", tex));
    // Indices run from 0 to count - 1, so with a count of 20000000 the last one read is 19999999.
    // The cloud index 2147483646 is likewise the last one below the largest int, where counting
    // one too far would overflow.
    ASSERT_EQ(l.rains.size(), 1u) << "the section past the count is not read";
    EXPECT_EQ(l.rains[0]->m_Drops.size(), 4u);
    ASSERT_EQ(l.clouds.size(), 1u);
    EXPECT_EQ(l.clouds[0]->m_Center[1], 700.0);
}

// The drops of all areas together stay within the bound of one area: many
// areas of the most drops each cannot take the machine's memory.
TEST_F(Meteo, DropsOfAllAreasShareOneBound)
{
    const std::string tex = Picture("drop.png", 200);
    const std::string most = std::to_string(kMaxMeteoDrops);
    std::string text = "[METEO]\nRainNumber=50\nSnowNumber=50\n";
    // Each of the hundred areas asks for exactly the allowed maximum, which is still accepted.
    // Once RAIN0 has used it up, the other 99 are left out altogether rather than listed with no
    // drops.
    for (int i = 0; i < 50; ++i) text += Rain("RAIN", i, most, tex) + Rain("SNOW", i, most, tex);
    Write(text);
    const CMeteoLists& l = MeteoLists();
    size_t drops = 0;
    for (const auto& r : l.rains) drops += r->m_Drops.size();
    for (const auto& r : l.snows) drops += r->m_Drops.size();
    EXPECT_EQ(l.rains.size(), 1u) << "the first area takes the whole bound";
    EXPECT_TRUE(l.snows.empty());
    EXPECT_EQ(drops, size_t(kMaxMeteoDrops));
}

TEST_F(Meteo, LightningShowsItsTexturesThenWaits)
{
    struct Case {
        const char* wait;
        std::string frames;
    };
    // FrameToWait is the length of the whole cycle, not of the pause. With 40, the pictures take 2
    // + 3 + 3 + 3 + 4 = 15 frames, 25 empty ones follow and the cycle starts again. With 10, it is
    // cut after 2 + 3 + 3 + 2 frames, so picture 4 never shows.
    const Case cases[] = {
        {"40", "001112223334444" + std::string(25, '.') + "00111"},
        {"10", "0011122233001112223300111222330011122233001112"},
    };
    for (const Case& c : cases) {
        std::string text = "[METEO]\nLighteningNumber=1\n[LIGHTENING0]\nCenterX=0\nCenterY=1000\nCenterZ=0\n"
                           "DimX=10\nDimZ=10\nFrameToWait=" + std::string(c.wait) + "\n";
        for (int k = 0; k < 5; ++k)
            text += "Texture" + std::to_string(k) + "=" + Picture("f" + std::to_string(k) + ".png", 40 * k) + "\n";
        Write(text);
        ASSERT_EQ(MeteoLists().flashes.size(), 1u);
        CMeteoLightening& f = *MeteoLists().flashes[0];
        std::map<GLint, int> index;
        // Maps texture names back to picture numbers; five entries prove that no two pictures
        // share a name. A bound texture outside the map makes at() throw, which fails the test.
        for (int k = 0; k < 5; ++k) index[f.m_Textures[k].GetTextureName()] = k;
        ASSERT_EQ(index.size(), 5u);
        std::string seen;
        for (size_t frame = 0; frame < c.frames.size(); ++frame) {
            // Unbinding first lets the binding after the draw tell whether this frame drew a
            // flash: 0 means a waiting frame, recorded as a dot.
            glBindTexture(GL_TEXTURE_2D, 0);
            DrawMeteo(m_frame, 1.0, m_camera);
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            seen += bound == 0 ? '.' : char('0' + index.at(bound));
        }
        EXPECT_EQ(seen, c.frames) << c.wait;
    }
}

TEST_F(Meteo, DropsFallToTheGroundAndComeBackFromTheTopPart)
{
    SRand15(3);
    Write("[METEO]\nRainNumber=1\n" + Rain("RAIN", 0, "300", Picture("drop.png", 200)));
    CMeteoRain& rain = *MeteoLists().rains[0];
    std::vector<double> last(rain.m_Drops.size());
    std::vector<bool> grounded(rain.m_Drops.size(), false);
    for (size_t k = 0; k < last.size(); ++k) last[k] = rain.m_Drops[k][2];
    int respawns = 0;
    for (int frame = 1; frame <= 60; ++frame) {
        DrawMeteo(m_frame, 1.0, m_camera);
        for (size_t k = 0; k < last.size(); ++k) {
            const double z = rain.m_Drops[k][2];
            // A drop that rose was placed anew and then moved by the Speed of 20 within the same
            // frame. Adding 20 gives back the height it was placed at, which must lie between 330
            // and 500.
            if (z > last[k]) {
                ++respawns;
                EXPECT_LE(last[k], 0.0) << "only a drop on the ground goes back up";
                EXPECT_GE(z + 20, 330.0);
                EXPECT_LE(z + 20, 500.0);
            } else {
                EXPECT_DOUBLE_EQ(z, last[k] - 20);
            }
            if (z <= 0) grounded[k] = true;
            last[k] = z;
        }
        // The highest start is 500, and 25 frames of 20 cover exactly 500, so by now every drop
        // must have touched 0.
        if (frame == 25) {
            for (size_t k = 0; k < last.size(); ++k) EXPECT_TRUE(grounded[k]) << k;
        }
    }
    // Even a drop starting at 500 can land in frame 25, rise in frame 26 to 480 at most, land
    // again by frame 50 and rise in frame 51. Two returns each make 600, so the limit of 300
    // leaves ample room.
    EXPECT_GT(respawns, 300);
}

TEST_F(Meteo, FartherCloudsComeFirstWithTheLightAsAlpha)
{
    const std::string tex = Picture("c.png", 255);
    // The nearer cloud is listed first.
    Write("[METEO]\nCloudNumber=2\n" + Cloud(0, 1000, tex) + Cloud(1, 5000, tex));
    std::vector<GLfloat> buffer(4096);
    // The feedback buffer has to be set before GL_FEEDBACK mode is entered. In that mode nothing
    // is rasterised; the transformed polygons are written to the buffer as floats. Leaving the
    // mode returns how many were written, or a negative number if they did not fit.
    glFeedbackBuffer(GLsizei(buffer.size()), GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    DrawMeteo(m_frame, 0.475, m_camera);
    const GLint n = glRenderMode(GL_RENDER);
    ASSERT_GT(n, 0);
    // Polygons of 7 values a vertex: x, y, depth, red, green, blue, alpha.
    std::vector<std::pair<float, float>> polygons;  // depth, alpha of the first vertex
    for (GLint i = 0; i < n;) {
        ASSERT_EQ(GLenum(buffer[i]), GLenum(GL_POLYGON_TOKEN));
        const int count = int(buffer[i + 1]);
        polygons.push_back({buffer[i + 2 + 2], buffer[i + 2 + 6]});
        i += 2 + 7 * count;
    }
    ASSERT_GE(polygons.size(), 2u);
    EXPECT_GT(polygons.front().first, polygons.back().first) << "the farther cloud is drawn first";
    // Alpha is the square root of the light rather than the light itself: 0.475 gives about 0.689.
    for (const auto& p : polygons) EXPECT_NEAR(p.second, std::sqrt(0.475f), 1e-3);
}

TEST_F(Meteo, NoWeatherLeavesTheStateAlone)
{
    Write("[METEO]\nCloudNumber=0\nRainNumber=0\nSnowNumber=0\nLighteningNumber=0\n");
    // These values differ from OpenGL's defaults, where the colour is white and fog and blending
    // are off, so a reset to the defaults would show as well as any other change.
    glColor4f(0.2f, 0.3f, 0.4f, 0.5f);
    glEnable(GL_FOG);
    glEnable(GL_BLEND);
    EXPECT_FALSE(DrawMeteo(m_frame, 0.5, m_camera));
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 0.2f);
    EXPECT_FLOAT_EQ(c[3], 0.5f);
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST_F(Meteo, BillboardFacesTheViewerAndTilts)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The view is 20 units wide on the 64 pixel viewport of SetUp, that is 3.2 pixels a unit with
    // x = 0 at pixel 32. The loop below undoes this: pixel 22.4 becomes (22.4 - 32) / 3.2 = -3.
    glOrtho(-10, 10, -10, 10, -10, 10);
    std::vector<GLfloat> buffer(256);
    glFeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    const float p[3] = {0, 0, 0};
    DrawBillboard(p, 4, 2, 90);
    const GLint n = glRenderMode(GL_RENDER);
    ASSERT_GT(n, 0);
    // Tilted by 90 degrees the half-height (1) lies along -x and the
    // half-width (2) along x: every corner sits on x = -3, -1, 1 or 3, at z 0.
    float minX = 1e9f, maxX = -1e9f;
    for (GLint i = 0; i < n;) {
        const int count = int(buffer[i + 1]);
        for (int v = 0; v < count; ++v) {
            const float x = (buffer[i + 2 + 3 * v] - 32.0f) / 3.2f;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
        i += 2 + 3 * count;
    }
    EXPECT_NEAR(minX, -3.0f, 0.01f);
    EXPECT_NEAR(maxX, 3.0f, 0.01f);
}
