// The painter (FreeType text and filled shapes into memory bitmaps) and the
// bitmap helpers of the overlays and movie frames.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "BitmapHelpers.h"
#include "Painter.h"

namespace {

// Lets a unique_ptr release bitmaps through the library's own free function, also when an ASSERT
// leaves the test early.
struct BitmapDeleter {
    void operator()(VortanaBitmap* b) const { VortanaBitmapFree(b); }
};
using Bitmap = std::unique_ptr<VortanaBitmap, BitmapDeleter>;

// The tests rely on a new bitmap being all black, as InkBox counts every other pixel as ink.
Bitmap Make(int w, int h, int bits = 24) { return Bitmap(CreateDibSection(w, h, bits)); }

// Bounding box of the pixels that are not black.
struct Box {
    // Starts inside out, so the first ink pixel sets all four sides. Without ink, right and bottom
    // stay -1 and count stays 0; check count before trusting the sides.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
};
// Both ends of the box are inclusive: a shape covering columns 2 to 11 gives left 2 and right 11,
// a width of 10.
Box InkBox(const VortanaBitmap* b)
{
    Box box;
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x)
            if (BitmapPixel(b, x, y) != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
    return box;
}

TEST(Painter, FaceNamesMapToMetricCompatibleFamilies)
{
    EXPECT_EQ(PainterFamilyFor("Arial"), "Liberation Sans");
    EXPECT_EQ(PainterFamilyFor("Times New Roman"), "Liberation Serif");
    // Points become pixels at 96 per inch, and the negative sign asks for an em height: 13.5 x 96
    // / 72 = 18. Fractions are rounded: 7 points give 9.33, so -9, and 11.6 give 15.47, so -15.
    EXPECT_EQ(PainterHeightFromPoints(13.5), -18);
    EXPECT_EQ(PainterHeightFromPoints(7), -9);
    EXPECT_EQ(PainterHeightFromPoints(11.6), -15);
    Bitmap b = Make(64, 32);
    // The painter gets a raw pointer, so the bitmap is declared first and outlives it.
    CPainter p(b.get());
    // Each SetFont replaces the font before it, and GetFontFile then names the file chosen for the
    // latest request. The checks look for parts of the file name, so the folder of the fonts does
    // not matter.
    ASSERT_TRUE(p.SetFont({"Arial", -12, FW_NORMAL, false, 0}));
    EXPECT_NE(p.GetFontFile().find("LiberationSans"), std::string::npos) << p.GetFontFile();
    ASSERT_TRUE(p.SetFont({"Times New Roman", -12, FW_BOLD, false, 0}));
    EXPECT_NE(p.GetFontFile().find("LiberationSerif-Bold"), std::string::npos) << p.GetFontFile();
    ASSERT_TRUE(p.SetFont({"Arial", -12, FW_SEMIBOLD, true, 0}));
    EXPECT_NE(p.GetFontFile().find("Italic"), std::string::npos) << p.GetFontFile();
    // The black face is the heaviest sans face there is: at least bold.
    ASSERT_TRUE(p.SetFont({"Arial Black", -12, FW_NORMAL, false, 0}));
    EXPECT_NE(p.GetFontFile().find("Bold"), std::string::npos) << p.GetFontFile();
}

// Baseline alignment puts the ink above the reference row; right alignment
// ends it at the reference column, centre alignment straddles it.
TEST(Painter, AlignmentsPlaceTheTextAroundTheReferencePoint)
{
    struct Case {
        unsigned align;
        int x;
    };
    for (const Case& c : {Case{TA_BASELINE | TA_LEFT, 10}, Case{TA_BASELINE | TA_RIGHT, 120},
                          Case{TA_BASELINE | TA_CENTER, 64}}) {
        // A fresh bitmap for each alignment keeps the ink of the previous case out of the box.
        Bitmap b = Make(128, 40);
        CPainter p(b.get());
        ASSERT_TRUE(p.SetFont({"Arial", PainterHeightFromPoints(13.5), FW_NORMAL, false, 0}));
        p.SetTextAlign(c.align);
        p.SetTextColor(0xB4B4B4);
        ASSERT_TRUE(p.TextOut(c.x, 30, "Hxxxxxxxxx"));
        const Box box = InkBox(b.get());
        // Stops here when nothing was drawn, because the sides of an empty box would make the
        // checks below meaningless.
        ASSERT_GT(box.count, 50);
        // Cap height of an 18-pixel em is about 13 pixels; no descender here.
        EXPECT_LE(box.bottom, 30);
        EXPECT_GE(box.bottom, 28);
        EXPECT_NEAR(30 - box.top, 13, 2);
        const int width = p.TextWidth("Hxxxxxxxxx");
        EXPECT_GT(width, 70);
        // TA_CENTER is 6 and TA_RIGHT is 2, so centred text has the right-align bit set too. The
        // two bits must be compared together: testing TA_RIGHT alone would send the centred case
        // into the right-aligned check.
        if (c.align & TA_RIGHT && !((c.align & 6) == TA_CENTER)) EXPECT_NEAR(box.right, c.x, 2);
        else if ((c.align & 6) == TA_CENTER) EXPECT_NEAR((box.left + box.right) / 2.0, c.x, 2);
        else EXPECT_NEAR(box.left, c.x, 2);
        // The colour of the fully covered pixels is the text colour.
        bool full = false;
        // Edge pixels are blended with the black background and so are darker; one pixel with the
        // exact colour is enough.
        for (int y = box.top; y <= box.bottom; ++y)
            for (int x = box.left; x <= box.right; ++x) full |= BitmapPixel(b.get(), x, y) == 0xB4B4B4;
        EXPECT_TRUE(full);
    }
}

TEST(Painter, BoldAndWeightThickenTheStrokes)
{
    // Returns the number of ink pixels of the same text at a given weight. Partly covered edge
    // pixels count in full, so this measures the area touched, not the brightness.
    auto ink = [](int weight) {
        Bitmap b = Make(160, 30);
        CPainter p(b.get());
        EXPECT_TRUE(p.SetFont({"Arial", -16, weight, false, 0}));
        p.SetTextAlign(TA_BASELINE | TA_LEFT);
        p.SetTextColor(0xFFFFFF);
        p.TextOut(2, 22, "Illlllll");
        return InkBox(b.get()).count;
    };
    // Bold must touch more than a quarter more pixels than normal; a slight difference would also
    // pass if only the edges changed.
    EXPECT_GT(ink(FW_BOLD), ink(FW_NORMAL) * 5 / 4);
}

// An escapement of 900 (90 degrees) runs the text upwards from the point.
TEST(Painter, EscapementTurnsTheBaseline)
{
    Bitmap b = Make(60, 120);
    CPainter p(b.get());
    ASSERT_TRUE(p.SetFont({"Times New Roman", -14, FW_BOLD, false, 900}));
    p.SetTextAlign(TA_BASELINE | TA_LEFT);
    p.SetTextColor(0xFFFFFF);
    // Starts near the bottom of a tall bitmap, since the text runs from y = 110 towards y = 0.
    p.TextOut(30, 110, "EEEEEE");
    const Box box = InkBox(b.get());
    EXPECT_GT(box.bottom - box.top, 3 * (box.right - box.left));
    // After the quarter turn the tops of the letters point left, so the ink lies left of the
    // baseline at x = 30, with one pixel to spare.
    EXPECT_LE(box.right, 31);
    EXPECT_NEAR(box.bottom, 110, 2);
}

// Text needs a successful SetFont first; otherwise TextOut returns false and the bitmap stays
// untouched.
TEST(Painter, TextWithoutAFontDrawsNothing)
{
    Bitmap b = Make(16, 16);
    CPainter p(b.get());
    EXPECT_FALSE(p.TextOut(2, 10, "x"));
    EXPECT_EQ(InkBox(b.get()).count, 0);
}

TEST(Painter, PolygonsFillPixelCentresWithoutOutline)
{
    Bitmap b = Make(20, 20, 32);
    CPainter p(b.get());
    const CPainterPoint square[4] = {{2, 3}, {12, 3}, {12, 9}, {2, 9}};
    // Only pixels whose centre lies inside are filled, so the corner at x = 12 ends the fill at
    // column 11 and y = 9 ends it at row 8: 10 x 6 = 60 pixels. An outline would add a column and
    // a row.
    p.Polygon(square, 4, 0x00FF00);
    const Box box = InkBox(b.get());
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.right, 11);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.bottom, 8);
    EXPECT_EQ(box.count, 60);
    EXPECT_EQ(BitmapPixel(b.get(), 5, 5), 0x00FF00u);
    // A triangle covers about half of its box.
    Bitmap t = Make(40, 40);
    CPainter q(t.get());
    const CPainterPoint tri[3] = {{0, 0}, {40, 0}, {0, 40}};
    q.Polygon(tri, 3, 0xFFFFFF);
    // Half of 40 x 40 is 800. The 40 pixels whose centres lie exactly on the slanted edge may fall
    // either way, giving 780 or 820, and the tolerance takes in both.
    EXPECT_NEAR(InkBox(t.get()).count, 800, 40);
    // Draws into b again through the first painter. Column 3 and row 2 are outside the filled
    // area.
    p.FillRect(0, 0, 3, 2, 0x0000FF);
    EXPECT_EQ(BitmapPixel(b.get(), 2, 1), 0x0000FFu);
    EXPECT_EQ(BitmapPixel(b.get(), 3, 1), 0u);
}

// Bitmap helpers ---------------------------------------------------------------

TEST(BitmapHelpers, TransparentPixelsLeaveTheDestinationAndOthersAreCopied)
{
    Bitmap src = Make(4, 3, 32), dst = Make(8, 6, 24);
    // A checkerboard: pixels with an odd x + y get the transparent colour, the others a colour
    // that varies with x, so a shifted copy would show up.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) SetBitmapPixel(src.get(), x, y, (x + y) % 2 ? 0xFF00FF : 0x102030u + x);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) SetBitmapPixel(dst.get(), x, y, 0x445566);
    // The DC only points at the bitmap; dst keeps ownership.
    VortanaDC dc{dst.get()};
    // The 4 x 3 source lands at (2, 1), covering columns 2 to 5 and rows 1 to 3. Source and
    // destination differ in bit depth, so this also covers the conversion from 32 to 24 bits.
    DrawTransparentBitmap(&dc, 2, 1, 4, 3, src.get(), 0, 0, 0xFF00FF);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inRect = x >= 2 && x < 6 && y >= 1 && y < 4;
            // Outside the rectangle the source must not be read, as x - 2 or y - 1 would leave the
            // bitmap.
            const uint32_t s = inRect ? BitmapPixel(src.get(), x - 2, y - 1) : 0;
            const uint32_t expected = inRect && s != 0xFF00FF ? s : 0x445566u;
            EXPECT_EQ(BitmapPixel(dst.get(), x, y), expected) << x << "," << y;
        }
    // A colour that no pixel has copies the whole rectangle unchanged.
    Bitmap dst2 = Make(4, 3, 32);
    VortanaDC dc2{dst2.get()};
    // Now 0xFF00FF is an ordinary colour and is copied like the rest.
    DrawTransparentBitmap(&dc2, 0, 0, 4, 3, src.get(), 0, 0, 0x010101);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(BitmapPixel(dst2.get(), x, y), BitmapPixel(src.get(), x, y));
}

TEST(BitmapHelpers, QuarterTurnOfATwoByThreePicture)
{
    Bitmap src = Make(2, 3, 32);
    // a b / c d / e f
    const uint32_t v[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) SetBitmapPixel(src.get(), x, y, v[y][x]);
    // The result is a new bitmap that the caller must free, hence the wrapper. Width and height
    // change places.
    Bitmap turned(GetRotatedBitmap(src.get(), M_PI / 2, 0xFFFFFF));
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->width, 3);
    ASSERT_EQ(turned->height, 2);
    // Counter-clockwise: the right column becomes the top row.
    const uint32_t expected[2][3] = {{2, 4, 6}, {1, 3, 5}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(BitmapPixel(turned.get(), x, y), expected[y][x]) << x << "," << y;
    // Half a turn keeps the size; 45 degrees widens it and fills the corners.
    Bitmap half(GetRotatedBitmap(src.get(), M_PI, 0));
    // The last pixel, 6 at the bottom right, comes to the top left.
    EXPECT_EQ(BitmapPixel(half.get(), 0, 0), 6u);
    Bitmap diag(GetRotatedBitmap(src.get(), M_PI / 4, 0xABCDEF));
    // The turned box is (2 + 3) x 0.707 = 3.54 pixels wide, rounded up to 4. Its corner lies
    // outside the turned picture and takes the fill colour.
    EXPECT_EQ(diag->width, 4);
    EXPECT_EQ(BitmapPixel(diag.get(), 0, 0), 0xABCDEFu);
}

TEST(BitmapHelpers, RunsTilesAndBitmapFiles)
{
    Bitmap src = Make(3, 2, 32);
    SetBitmapPixel(src.get(), 0, 0, 0x0000FF);
    SetBitmapPixel(src.get(), 1, 0, 0x0000FF);
    SetBitmapPixel(src.get(), 2, 1, 0x00FF00);
    Bitmap dst = Make(6, 4, 32);
    // A grey that is neither black nor a source colour shows which pixels were left alone.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) SetBitmapPixel(dst.get(), x, y, 0x111111);
    VortanaDC dc{dst.get()};
    // The source is shifted by (1, 1): its pixel (0, 0) goes to (1, 1) and (2, 1) to (3, 2).
    ASSERT_TRUE(PaintBitmapAsRegions(&dc, src.get(), 0, 1, 1));
    EXPECT_EQ(BitmapPixel(dst.get(), 1, 1), 0x0000FFu);
    EXPECT_EQ(BitmapPixel(dst.get(), 2, 1), 0x0000FFu);
    EXPECT_EQ(BitmapPixel(dst.get(), 3, 1), 0x111111u);  // black is skipped
    EXPECT_EQ(BitmapPixel(dst.get(), 3, 2), 0x00FF00u);
    // Tiles start one pixel short of a whole bitmap to the left.
    Bitmap tiles = Make(5, 2, 32);
    VortanaDC tdc{tiles.get()};
    // The bitmap is 3 wide, so the first tile begins at x = -2 and only its column 2 is visible.
    // The next tile begins at x = 1.
    TileBitmap(src.get(), &tdc, 5, 2);
    EXPECT_EQ(BitmapPixel(tiles.get(), 0, 0), 0u);  // column 2 of the first tile
    EXPECT_EQ(BitmapPixel(tiles.get(), 1, 0), 0x0000FFu);
    EXPECT_EQ(BitmapPixel(tiles.get(), 0, 1), 0x00FF00u);

    // A 24-bit file of 2 x 2 pixels, bottom row first.
    const std::string path = ::testing::TempDir() + "/helpers_2x2.bmp";
    {
        std::ofstream f(path, std::ios::binary);
        const unsigned char header[54] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
                                          2, 0, 0, 0, 1, 0, 24, 0};
        f.write(reinterpret_cast<const char*>(header), 54);
        // Two pixels take 6 bytes, and bitmap files pad each row to a multiple of 4, so each row
        // has 8 bytes and both together 16.
        const unsigned char rows[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
        f.write(reinterpret_cast<const char*>(rows), 16);
    }
    Bitmap loaded(LoadBitmapFile(path));
    ASSERT_TRUE(loaded);
    // The file stores blue, green, red, while BitmapPixel returns red in the low byte: the bytes
    // 0, 0, 255 read back as 0x0000FF.
    EXPECT_EQ(BitmapPixel(loaded.get(), 0, 1), 0x0000FFu);  // bottom-left red
    EXPECT_EQ(BitmapPixel(loaded.get(), 1, 0), 0xFFFFFFu);  // top-right white
    EXPECT_FALSE(Bitmap(LoadBitmapFile(path + ".missing")));
    // Overwrites the good file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the load, which must return null for it as for a missing file.
    std::ofstream(path, std::ios::binary) << "XX not a bitmap";
    EXPECT_FALSE(Bitmap(LoadBitmapFile(path)));
}

}  // namespace
