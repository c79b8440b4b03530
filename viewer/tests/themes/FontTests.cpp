// OpenGL fonts and route-event overlays in a real context: bitmap glyphs
// against FreeType's own rendering, text cut and literal messages, outline
// glyph metrics and modes, and the fades of overlay images and messages.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <string>
#include <vector>

#include "../ViewerTestSupport.h"
#include "themes/EventOverlay.h"
#include "themes/FontFace.h"
#include "themes/GlFont.h"
#include "themes/GlOutlineFont.h"

namespace {

using viewer_test::Image;
using viewer_test::MakeImage;

// Fixture that gives each test the same 64 x 64 view with identity matrices, so raster coordinates
// run from -1 to 1 across 64 pixels. The black background and white drawing colour let the helpers
// judge a pixel by a single channel.
class Fonts : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glColor4f(1, 1, 1, 1);
    }
    // Lit pixels of the view, rows from the bottom.
    static std::vector<bool> Lit()
    {
        std::vector<unsigned char> p(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        std::vector<bool> lit(64 * 64);
        // Red alone decides, since the tests that use this draw white on black; 127 splits the
        // byte range in half.
        for (int i = 0; i < 64 * 64; ++i) lit[i] = p[i * 4] > 127;
        return lit;
    }
    static int Count(const std::vector<bool>& lit)
    {
        int n = 0;
        for (bool b : lit) n += b;
        return n;
    }
    // The current raster position is in window pixels. Bitmap glyphs move it on by their advance,
    // even past the edge of the view, so after a print it measures the width of the text.
    static float RasterX()
    {
        GLfloat r[4];
        glGetFloatv(GL_CURRENT_RASTER_POSITION, r);
        return r[0];
    }
};

}  // namespace

TEST_F(Fonts, ArialIsLiberationSansAndAnUnknownFaceFallsBackToSans)
{
    EXPECT_NE(FindFontFile("Arial", true).path.find("LiberationSans-Bold"), std::string::npos);
    EXPECT_FALSE(FindFontFile("No Such Face 1234", true).path.empty());
    // Three cases of the code page: 0x80 is the euro sign and needs the table, 0xE9 equals its
    // Unicode value, and 0x81 is unassigned and gives 0.
    EXPECT_EQ(Windows1252ToUnicode(0x80), 0x20ACu);
    EXPECT_EQ(Windows1252ToUnicode(0xE9), 0xE9u);
    EXPECT_EQ(Windows1252ToUnicode(0x81), 0u);
}

TEST_F(Fonts, BitmapGlyphMatchesFreeTypeAtItsPlace)
{
    CGlFont font("Arial", 20);
    ASSERT_NE(font.GetListBase(), 0u);
    EXPECT_EQ(std::string(font.GetFaceName()), "Arial");
    // Raster (-0.5, -0.5, 1) lands on pixel (16, 16) of the 64 x 64 view.
    font.m_fRasterX = -0.5f;
    font.m_fRasterY = -0.5f;
    font.m_fRasterZ = 1.0f;
    font.Printf("%c", 'R');
    const std::vector<bool> lit = Lit();

    // The reference glyph comes from the same file and face index that the lookup gives for Arial
    // bold, so the comparison can be exact.
    const CFontFile file = FindFontFile("Arial", true);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, file.path.c_str(), file.index, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, 20);
    // Mono rendering gives one bit per pixel without grey edges, which can be matched bit for bit
    // with the lit pixels.
    ASSERT_EQ(FT_Load_Char(face, 'R', FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    std::vector<bool> want(64 * 64);
    for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned c = 0; c < b.width; ++c) {
            // Rows are packed with the leftmost pixel in the highest bit: column 10 is byte 1,
            // shifted right by 5.
            const bool on = (b.buffer[r * b.pitch + c / 8] >> (7 - c % 8)) & 1;
            const int x = 16 + face->glyph->bitmap_left + int(c);
            // bitmap_top counts up from the baseline while bitmap rows run down. With a top of 14,
            // row 0 lands on y = 29 and row 1 on 28, matching the bottom-first rows of Lit.
            const int y = 16 + face->glyph->bitmap_top - 1 - int(r);
            if (x >= 0 && x < 64 && y >= 0 && y < 64) want[y * 64 + x] = on;
        }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Guards against two empty pictures comparing equal.
    EXPECT_GT(Count(want), 20);
    EXPECT_EQ(lit, want);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Fonts, LongTextsAreCutAt255AndOtherBytesDrawNothing)
{
    CGlFont font("Arial", 8);
    auto advance = [&](const std::string& text) {
        font.m_fRasterX = -1.0f;
        font.m_fRasterY = 0.0f;
        font.m_fRasterZ = 1.0f;
        font.Printf("%s", text.c_str());
        return RasterX();
    };
    const float cut = advance(std::string(255, 'x'));
    // The 255th character still adds width, so the limit is exactly 255 and not lower.
    EXPECT_GT(cut, advance(std::string(254, 'x')));
    EXPECT_EQ(advance(std::string(300, 'x')), cut);
    // Neither the control byte nor 0xE9 moves the raster position in this bitmap font; the outline
    // font below does have a glyph for 0xE9.
    EXPECT_EQ(advance("x\x01\xE9x"), advance("xx"));
    // Kept before Delete, which zeroes the member, so that the display list itself can be checked
    // as released.
    const unsigned base = font.GetListBase();
    font.Delete();
    EXPECT_EQ(font.GetListBase(), 0u);
    EXPECT_FALSE(glIsList(base));
}

TEST_F(Fonts, OutlineMetricsAreInEmUnitsAndAdd)
{
    CGlOutlineFont font("Arial", 12, 0.1f);
    ASSERT_NE(font.m_nFilledBase, 0u);
    float wa, ha, wb, hb, wab, hab;
    font.GetTextExtent("A", wa, ha);
    font.GetTextExtent("B", wb, hb);
    font.GetTextExtent("AB", wab, hab);
    EXPECT_GT(wa, 0.5f);
    EXPECT_LT(wa, 0.9f);
    EXPECT_EQ(ha, 0.0f);
    // Widths simply add up, with no kerning between the pair.
    EXPECT_FLOAT_EQ(wab, wa + wb);
    float w0, h0;
    font.GetTextExtent("", w0, h0);
    EXPECT_EQ(w0, 0.0f);
    EXPECT_GT(font.m_Metrics[0xE9].gmfCellIncX, 0.3f);
    EXPECT_GT(font.m_Metrics[0x80].gmfCellIncX, 0.3f);
    EXPECT_GT(font.m_Metrics['A'].gmfBlackBoxY, 0.5f);
}

TEST_F(Fonts, OutlineGlyphsDrawFilledOrOnlyTheirEdges)
{
    CGlOutlineFont font("Arial", 12, 0.1f);
    // Both matrices are reloaded on each call because printing moves the modelview origin. The
    // projection spans 1.2 em over 64 pixels, about 53 pixels per em.
    auto draw = [&](const char* text, int mode) {
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.1, 1.1, -0.3, 0.9, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        font.m_nMode = mode;
        font.Print(text);
        return Lit();
    };
    const auto filledI = draw("I", 0);
    const auto edgesI = draw("I", 1);
    // The middle of the bar of "I" (x about 0.14 em, y 0.35 em).
    const int middle = int((0.35 + 0.3) / 1.2 * 64) * 64 + int((0.14 + 0.1) / 1.2 * 64);
    // The sample is row 34 (0.65 / 1.2 * 64), column 12 (0.24 / 1.2 * 64), index 2188. It is
    // inside the bar, so filled mode lights it and edge mode leaves it dark.
    EXPECT_TRUE(filledI[middle]);
    EXPECT_FALSE(edgesI[middle]);
    EXPECT_GT(Count(edgesI), 10);
    EXPECT_LT(Count(edgesI), Count(filledI));
    EXPECT_GT(Count(draw("\xE9", 0)), 50);
    EXPECT_GT(Count(draw("\x80", 0)), 50);
    // Each list moves the origin on by the glyph's increment.
    GLfloat m[16];
    // The last draw began from an identity matrix, so the x translation in m[12] is the increment
    // of glyph 0x80 alone.
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[12], font.m_Metrics[0x80].gmfCellIncX);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    font.Delete();
    EXPECT_EQ(font.m_nFilledBase, 0u);
    EXPECT_TRUE(std::string(font.m_strFaceName).empty());
}

TEST_F(Fonts, MessageFadesInToItsAlphaAndOutToNothing)
{
    CEventOverlay overlay;
    ASSERT_TRUE(overlay.SetMessage("100% sure", 4, 4, 255, 255, 255, 200, 12, ""));
    EXPECT_EQ(std::string(overlay.m_pFont->GetFaceName()), "Arial");
    // Draw leaves its colour current, so the alpha it used can be read back; adding 0.5 rounds it
    // to the nearest byte.
    auto drawnAlpha = [&]() {
        GLfloat c[4];
        glGetFloatv(GL_CURRENT_COLOR, c);
        return int(c[3] * 255.0f + 0.5f);
    };
    std::vector<int> seen;
    for (int k = 0; k < 40; ++k) {
        EXPECT_TRUE(overlay.Draw());
        seen.push_back(drawnAlpha());
    }
    // Alpha starts at 0 and gains 6 per frame: frame 33 shows 198, frame 34 would be 204 and is
    // held at 200.
    for (int k = 0; k < 40; ++k) EXPECT_EQ(seen[k], std::min(6 * k, 200)) << k;
    overlay.m_bFadingOut = 1;
    int frames = 0;
    while (overlay.Draw()) {
        // Counts only the draws that return true; the bound ends the test if the fade never
        // finishes.
        ASSERT_LT(++frames, 100);
        EXPECT_GT(drawnAlpha(), 0);
    }
    EXPECT_EQ(drawnAlpha(), 0) << "it finishes on the frame where alpha reaches 0";
    // Fits a step of 7 from 200: the 29th frame shows 200 - 28 * 7 = 4, and the next draw reaches
    // 0 and returns false.
    EXPECT_EQ(frames, 29);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Fonts, MessageTextIsShownLiterally)
{
    CEventOverlay overlay;
    overlay.SetMessage("%d%s%%", 0, 32, 255, 255, 255, 255, 12, "Arial");
    overlay.Draw();
    // Only the horizontal end position is compared, so the differing heights of the two texts
    // don't matter.
    const float literal = RasterX();
    CGlFont font("Arial", 12);
    // Both start at the left edge of the view.
    font.m_fRasterX = -1.0f;
    font.m_fRasterZ = 1.0f;
    font.Print("%d%s%%");
    const float printed = RasterX();
    font.Printf("%d%s%%", 7, "");
    EXPECT_FLOAT_EQ(literal, printed);
    // Formatting turns the same string into "7%", which is shorter. This proves that the equality
    // above can tell literal text from formatted text.
    EXPECT_NE(RasterX(), printed);
}

TEST_F(Fonts, ImageFadesBetweenItsFloorAndFull)
{
    Image picture;
    MakeImage(picture.h, 16, 16, [](int, int) { return std::array<int, 3>{200, 100, 50}; });
    ASSERT_TRUE(Qzimage_Save(picture.h, PathOf("i.png").c_str(), -1));
    CEventOverlay overlay;
    EXPECT_FALSE(overlay.LoadImage(PathOf("none.png").c_str(), 1, 1));
    ASSERT_TRUE(overlay.LoadImage(PathOf("i.png").c_str(), 8, 8));
    auto drawnAlpha = [&]() {
        GLfloat c[4];
        glGetFloatv(GL_CURRENT_COLOR, c);
        return int(c[3] * 255.0f + 0.5f);
    };
    std::vector<int> seen;
    for (int k = 0; k < 70; ++k) {
        ASSERT_TRUE(overlay.Draw());
        seen.push_back(drawnAlpha());
    }
    // The fade in starts at the floor of 40, not at 0: frame 53 shows 252, and frame 54 would be
    // 256 and is held at 255.
    for (int k = 0; k < 70; ++k) EXPECT_EQ(seen[k], std::min(40 + 4 * k, 255)) << k;
    // The picture is shown at its texture size from (8, 8).
    std::vector<unsigned char> p(4);
    // Pixel (15, 15) lies inside the 16 x 16 picture, which covers 8 to 23. It must be read before
    // the fade out, while alpha is full and blending leaves the red of 200 unchanged.
    glReadPixels(15, 15, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    EXPECT_NEAR(p[0], 200, 2);
    overlay.m_bFadingOut = 1;
    int frames = 0;
    while (overlay.Draw()) ASSERT_LT(++frames, 100);
    // Unlike a message, an image ends its fade at the floor it started from.
    EXPECT_EQ(drawnAlpha(), 40);
    // Fits a step of 5 from 255: the 43rd frame shows 255 - 42 * 5 = 45, and the next draw reaches
    // 40 and returns false.
    EXPECT_EQ(frames, 43);
}
