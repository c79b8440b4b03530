// Pixel access at every depth, row order of the byte constructors, palettes
// and portions.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Dib.h"
#include "Qzimage.h"
#include "QzimageObject.h"

namespace {

// Gives each test a handle of its own. Creating a picture on it replaces the one before, which
// lets a test run several cases on the same handle.
class PixelTest : public ::testing::Test {
protected:
    void SetUp() override { h = Qzimage_New(); }
    void TearDown() override { Qzimage_Delete(h); }
    int h = -1;
};

// Writes and reads back indexes and colours at each depth, and looks at a neighbouring row and
// pixel to see that packed bits are changed one pixel at a time.
TEST_F(PixelTest, GetAndSetAtEveryDepth)
{
    // depth, index written, index read back (1 bit keeps "not zero"), colour
    // written, colour read back
    struct Case {
        // The values expected back differ where the depth cannot hold the input: 0x1B keeps its
        // low nibble 0x0B in 4 bits, and 5 becomes 1 in one bit. The -1 for 24 and 32 bits is the
        // answer of pictures without a palette.
        int bits;
        int index, indexBack;
        int r, g, b;
        int rBack, gBack, bBack;
    } cases[] = {
        {1, 5, 1, 255, 255, 255, 255, 255, 255},
        {4, 0x1B, 0x0B, 128, 0, 128, 128, 0, 128},
        {8, 200, 200, 10, 20, 30, 10, 20, 30},
        {24, -1, -1, 10, 20, 30, 10, 20, 30},
        {32, -1, -1, 250, 5, 70, 250, 5, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Nine pixels put x = 7 and x = 8 in different bytes of a 1 bit row.
        ASSERT_EQ(Qzimage_Create(h, 9, 3, c.bits), 1);
        if (c.bits <= 8) {
            // A palette of the default colours, so colour writes find an index.
            std::vector<unsigned char> r(1u << c.bits), g(r.size()), b(r.size());
            for (size_t i = 0; i < r.size(); ++i) {
                // Spreads the greys evenly over the palette: 0 and 255 for 1 bit, steps of 17 for
                // 4 bits, and the index itself for 8 bits.
                r[i] = static_cast<unsigned char>(i * 255 / (r.size() - 1));
                g[i] = r[i];
                b[i] = r[i];
            }
            if (c.bits == 4) {
                // Entry 11 is 0x0B, the index expected back, and now also the exact colour written
                // further down.
                r[11] = 128, g[11] = 0, b[11] = 128;
            }
            ASSERT_EQ(Qzimage_SetPalette(h, static_cast<int>(r.size()), r.data(), g.data(), b.data()), 1);
            if (c.bits == 8) {
                r[200] = 10, g[200] = 20, b[200] = 30;
                // Sets the palette a second time, so entry 200 becomes the colour that the 8 bit
                // case writes and expects back exactly.
                ASSERT_EQ(Qzimage_SetPalette(h, 256, r.data(), g.data(), b.data()), 1);
            }
        }
        // Indexes, including both nibbles and bits around a byte edge.
        for (int x : {0, 1, 7, 8}) {
            EXPECT_EQ(Qzimage_SetIndex(h, x, 2, c.index), 1);
            EXPECT_EQ(Qzimage_GetIndex(h, x, 2), c.indexBack) << "x " << x;
            if (c.bits <= 8) {
                EXPECT_EQ(Qzimage_GetIndex(h, x, 1), 0) << "neighbour row untouched";
            }
        }
        if (c.bits <= 8) {
            EXPECT_EQ(Qzimage_GetIndex(h, 2, 2), 0) << "neighbour pixel untouched";
        }
        // Colours.
        EXPECT_EQ(Qzimage_SetRGB(h, 8, 0, c.r, c.g, c.b), 1);
        unsigned char r = 1, g = 1, b = 1;
        EXPECT_EQ(Qzimage_GetRGB(h, 8, 0, &r, &g, &b), 1);
        EXPECT_EQ(r, c.rBack);
        EXPECT_EQ(g, c.gBack);
        EXPECT_EQ(b, c.bBack);
        // Outside: writes answer 1 and change nothing, reads say so.
        EXPECT_EQ(Qzimage_SetIndex(h, 9, 0, 1), 1);
        EXPECT_EQ(Qzimage_SetRGB(h, 0, 3, 1, 1, 1), 1);
        EXPECT_EQ(Qzimage_GetIndex(h, -1, 0), -1);
        EXPECT_EQ(Qzimage_GetRGB(h, 9, 0, &r, &g, &b), 0);
    }
}

// Feeds each constructor and checks that the first input row becomes row 0, the bottom. Shorts and
// ints keep their low byte, so 0x1234 gives 0x34 and 256 gives 0; floats are truncated first, so
// 3.9 gives 3.
TEST_F(PixelTest, FirstInputRowIsTheBottomRow)
{
    const unsigned char bytes8[6] = {1, 2, 3, 4, 5, 6};
    const unsigned char bytes24[6] = {10, 20, 30, 40, 50, 60};  // blue, green, red per pixel
    const short shorts[2] = {0x1234, -1};
    const int ints[2] = {0x7F00AB, 256};
    const float floats[4] = {3.9f, -1.5f, 1e30f, 255.99f};
    unsigned char r, g, b;

    ASSERT_EQ(Qzimage_CreateFromByte(h, 3, 2, bytes8), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 2, 1), 6);
    EXPECT_EQ(Qzimage_GetRawImage(h)[0], 1);
    // Rows in memory are padded, so the second row is found by the effective width and not by the
    // width of 3.
    EXPECT_EQ(Qzimage_GetRawImage(h)[Qzimage_GetEffWidth(h)], 4);

    ASSERT_EQ(Qzimage_CreateFromByte24(h, 1, 2, bytes24), 1);
    ASSERT_EQ(Qzimage_GetRGB(h, 0, 0, &r, &g, &b), 1);
    EXPECT_EQ(r, 30);
    EXPECT_EQ(b, 10);
    ASSERT_EQ(Qzimage_GetRGB(h, 0, 1, &r, &g, &b), 1);
    EXPECT_EQ(r, 60);

    ASSERT_EQ(Qzimage_CreateFromShort(h, 2, 1, shorts), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), 0x34);
    EXPECT_EQ(Qzimage_GetIndex(h, 1, 0), 0xFF);

    ASSERT_EQ(Qzimage_CreateFromInt(h, 2, 1, ints), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), 0xAB);
    EXPECT_EQ(Qzimage_GetIndex(h, 1, 0), 0);

    ASSERT_EQ(Qzimage_CreateFromFloat(h, 2, 2, floats), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), 3);
    EXPECT_EQ(Qzimage_GetIndex(h, 1, 0), 0xFF);  // -1 truncated from -1.5
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 1), 0);     // no integer of 8 bits' reach: 0
    EXPECT_EQ(Qzimage_GetIndex(h, 1, 1), 255);

    std::vector<unsigned char> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Qzimage_CreateFromByte32(h, 1, 2, rgba.data()), 1);
    EXPECT_EQ(Qzimage_GetImageType(h), 3);
    // One pixel per row fills four bytes exactly, so there is no padding and the whole buffer can
    // be compared at once.
    EXPECT_EQ(std::memcmp(Qzimage_GetRawImage(h), rgba.data(), 8), 0);
}

TEST_F(PixelTest, NewOneBitImageHasEightTableEntries)
{
    qzimage::CQzimageObject object;
    ASSERT_EQ(object.Create(33, 2, 1, -1), 1);
    EXPECT_EQ(object.GetTypeCode(), 0);
    uint8_t* dib = object.GetFormat()->GetDib();
    // The header takes 40 bytes and the colour table 8 entries of 4 bytes, so the pixels start at
    // offset 72 although one bit can address just two entries.
    EXPECT_EQ(object.GetBits(), dib + 40 + 32);
    EXPECT_EQ(qzimage::DibHeader(dib)->biClrUsed, 8u);

    qzimage::CQzimageObject wide;
    ASSERT_EQ(wide.Create(2, 2, 32, -1), 1);
    EXPECT_EQ(wide.GetTypeCode(), 3);
}

// Follows palettes through pictures with and without one: a 24 bit picture reports 0 entries, and
// copying a palette to it answers 1 without effect.
TEST_F(PixelTest, PalettesAndTransparentColour)
{
    ASSERT_EQ(Qzimage_Create(h, 4, 4, 24), 1);
    int n = -1;
    unsigned char pr[256], pg[256], pb[256];
    EXPECT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), -1);

    const int other = Qzimage_New();
    ASSERT_EQ(Qzimage_Create(other, 4, 4, 8), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(other), 1);
    // No palette on the target: nothing changes.
    EXPECT_EQ(Qzimage_CopyPalette(h, other), 1);
    EXPECT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    EXPECT_EQ(n, 0);

    // Both paletted: the target gets the source's colours.
    ASSERT_EQ(Qzimage_Create(h, 4, 4, 4), 1);
    const unsigned char two[2] = {9, 99};
    ASSERT_EQ(Qzimage_SetPalette(h, 2, two, nullptr, nullptr), 1);
    EXPECT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(pb[1], 99);  // null green means red, null blue means green
    EXPECT_EQ(Qzimage_CopyPalette(h, other), 1);
    EXPECT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    // The number of entries is copied along with the colours, so a 4 bit target that had 2 now
    // reports 256.
    EXPECT_EQ(n, 256);
    EXPECT_EQ(pg[77], 77);

    // Without a transparent index nothing is written.
    int ir = 0x11111100, ig = 0x22222200, ib = 0x33333300;
    EXPECT_EQ(Qzimage_GetTransparentColor(h, &ir, &ig, &ib), 0);
    EXPECT_EQ(ir, 0x11111100);
    Qzimage_Delete(other);
}

TEST_F(PixelTest, ExtractPortionClampsAndCountsRowsFromTheTop)
{
    // 10 x 10 grey picture: value = 10 x (row from the top) + column.
    std::vector<unsigned char> bytes(100);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) bytes[static_cast<size_t>((9 - y) * 10 + x)] = static_cast<unsigned char>(10 * y + x);
    // Corners count from the top and are inclusive: 2 to 4 by 3 to 5 is 3 x 3, and its top left
    // pixel is 3 * 10 + 2 = 32. Corners outside the picture are pulled to its edge.
    struct Case { int x0, y0, x1, y1, w, h, topLeft; } cases[] = {
        {5, 0, 2, 9, 1, 10, 2},      // x1 < x0: one column at x1, all rows
        {2, 3, 4, 5, 3, 3, 32},
        {-5, -5, 100, 100, 10, 10, 0},
        {0, 7, 9, 2, 10, 1, 20},     // y1 < y0: one row, at y1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x0 * 1000 + c.y0);
        // Extraction replaces the handle's picture with the portion, so the full one is made again
        // for each case.
        ASSERT_EQ(Qzimage_CreateFromByte(h, 10, 10, bytes.data()), 1);
        EXPECT_EQ(Qzimage_ExtractPortion(h, c.x0, c.y0, c.x1, c.y1), 1);
        EXPECT_EQ(Qzimage_GetWidth(h), c.w);
        EXPECT_EQ(Qzimage_GetHeight(h), c.h);
        EXPECT_EQ(Qzimage_GetImageType(h), 0);
        // Index rows count from the bottom, so the top row of the portion is its height minus one.
        EXPECT_EQ(Qzimage_GetIndex(h, 0, c.h - 1), c.topLeft);
    }
    // A 32-bit portion keeps its alpha.
    std::vector<unsigned char> rgba(4 * 4 * 4, 0);
    rgba[4 * 5 + 3] = 200;  // pixel (1, 1)
    ASSERT_EQ(Qzimage_CreateFromByte32(h, 4, 4, rgba.data()), 1);
    // Pixel (1, 1) counted from the bottom of 4 rows is row 2 from the top, so this cuts out that
    // single pixel.
    ASSERT_EQ(Qzimage_ExtractPortion(h, 1, 2, 1, 2), 1);
    EXPECT_EQ(Qzimage_GetRawImage(h)[3], 200);
}

}  // namespace
