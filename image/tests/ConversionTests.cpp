// Depth conversions in place, the unpadded pixel export and the save
// preparations per type code.
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "Qzimage.h"

namespace {

// The handle is created anew for each test, and the conversions change its picture in place, so
// within one test a step starts from whatever the step before it left behind.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override { h = Qzimage_New(); }
    void TearDown() override { Qzimage_Delete(h); }
    int h = -1;
};

TEST_F(ConversionTest, GetImageByteFlagMeansOppositeOrdersForTrueColourAndPalettes)
{
    unsigned char out[3], r[256], g[256], b[256];
    // The buffer holds blue first: this one pixel is blue 10, green 20, red 30. The palette entry
    // further down describes the same colour, so the two tables of cases can be compared directly.
    const unsigned char bgr[3] = {10, 20, 30};
    ASSERT_EQ(Qzimage_CreateFromByte24(h, 1, 1, bgr), 1);
    // For true colour, flag 0 swaps to red first (30, 20, 10) and flag 1 hands out the stored
    // order (10, 20, 30).
    struct Case { int flag; unsigned char a, b, c; } trueColour[] = {{0, 30, 20, 10}, {1, 10, 20, 30}};
    for (const Case& c : trueColour) {
        ASSERT_EQ(Qzimage_GetImageByte(h, out, c.flag, 24, r, g, b), 1);
        EXPECT_EQ(out[0], c.a);
        EXPECT_EQ(out[1], c.b);
        EXPECT_EQ(out[2], c.c);
    }
    const unsigned char index[1] = {5};
    ASSERT_EQ(Qzimage_CreateFromByte(h, 1, 1, index), 1);
    unsigned char pr[6] = {0, 0, 0, 0, 0, 30}, pg[6] = {0, 0, 0, 0, 0, 20}, pb[6] = {0, 0, 0, 0, 0, 10};
    ASSERT_EQ(Qzimage_SetPalette(h, 6, pr, pg, pb), 1);
    // With a palette the same flag gives the reverse: index 5 is red 30, green 20, blue 10, and
    // flag 0 returns it blue first while flag 1 returns it red first. A caller must therefore know
    // the source depth before choosing the flag.
    Case paletted[] = {{0, 10, 20, 30}, {1, 30, 20, 10}};
    for (const Case& c : paletted) {
        ASSERT_EQ(Qzimage_GetImageByte(h, out, c.flag, 24, r, g, b), 1);
        EXPECT_EQ(out[0], c.a);
        EXPECT_EQ(out[1], c.b);
        EXPECT_EQ(out[2], c.c);
    }
    // Depth 8 of a grey image: the indexes and a grey ramp.
    std::vector<unsigned char> grey = {0, 7, 200, 255};
    ASSERT_EQ(Qzimage_CreateFromByte(h, 2, 2, grey.data()), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(h), 1);
    std::vector<unsigned char> idx(4);
    ASSERT_EQ(Qzimage_GetImageByte(h, idx.data(), 0, 8, r, g, b), 1);
    // Two pixels per row come back as four consecutive bytes, so the export carries no row
    // padding.
    EXPECT_EQ(idx, grey);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(r[i] == i && g[i] == i && b[i] == i);
    // Depth 8 of a true-colour image: indexes into a reduced palette, in the
    // channel order of the copy.
    const unsigned char two[6] = {1, 2, 3, 9, 8, 7};
    // Two pixels, blue first: 1, 2, 3 and 9, 8, 7. The palette is looked up through idx because
    // the position of a colour in the reduced palette is not promised.
    ASSERT_EQ(Qzimage_CreateFromByte24(h, 2, 1, two), 1);
    ASSERT_EQ(Qzimage_GetImageByte(h, idx.data(), 1, 8, r, g, b), 1);
    EXPECT_EQ(r[idx[0]], 1);  // flag set: stored order, blue in the "red" array
    EXPECT_EQ(b[idx[1]], 7);
}

TEST_F(ConversionTest, DepthConversions)
{
    // 8 to 24 without palette: nothing to go through, nothing changes.
    const unsigned char grey[4] = {1, 2, 3, 4};
    ASSERT_EQ(Qzimage_CreateFromByte(h, 2, 2, grey), 1);
    // The answer is 1 although the depth stays 8, so a caller that needs 24 bits has to check the
    // depth and not just the result.
    EXPECT_EQ(Qzimage_Conv8To24(h), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 8);
    // 24 to 8 of an 8-bit image changes nothing either.
    EXPECT_EQ(Qzimage_Conv24To8(h), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 8);

    // 8 to 1: any colour that is not pure black becomes white.
    unsigned char r[4] = {0, 1, 0, 200}, g[4] = {0, 1, 0, 0}, b[4] = {0, 1, 1, 0};
    const unsigned char four[4] = {0, 1, 2, 3};
    ASSERT_EQ(Qzimage_CreateFromByte(h, 4, 1, four), 1);
    ASSERT_EQ(Qzimage_SetPalette(h, 4, r, g, b), 1);
    ASSERT_EQ(Qzimage_Conv8To1(h), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 1);
    // Entry 0 is (0, 0, 0) and stays 0. The others are (1, 1, 1), (0, 0, 1) and (200, 0, 0): one
    // non-zero channel is enough for white, so this is not a brightness threshold.
    const int bits[4] = {0, 1, 1, 1};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Qzimage_GetIndex(h, x, 0), bits[x]);
    int n = 0;
    unsigned char pr[256], pg[256], pb[256];
    ASSERT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(pr[0] + pg[0] + pb[0], 0);
    // A sum of 765 is possible only when the three channels are all 255.
    EXPECT_EQ(pr[1] + pg[1] + pb[1], 3 * 255);

    // 1 to 8 keeps indexes 0 and 1 and the two colours.
    ASSERT_EQ(Qzimage_Conv1To8(h), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 8);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Qzimage_GetIndex(h, x, 0), bits[x]);
    ASSERT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    EXPECT_EQ(n, 2);
    int tr = 0, tg = 0, tb = 0;
    // The result 0 means that widening from 1 bit leaves no transparent colour set.
    EXPECT_EQ(Qzimage_GetTransparentColor(h, &tr, &tg, &tb), 0);

    // 8 to 24 through the palette.
    ASSERT_EQ(Qzimage_Conv8To24(h), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    ASSERT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    // At 24 bits the palette is gone: the call still succeeds but reports 0 entries.
    EXPECT_EQ(n, 0);
    unsigned char cr, cg, cb;
    ASSERT_EQ(Qzimage_GetRGB(h, 1, 0, &cr, &cg, &cb), 1);
    EXPECT_EQ(cr, 255);

    // 4 bits with a palette convert pixel by pixel, both nibbles.
    ASSERT_EQ(Qzimage_Create(h, 3, 1, 4), 1);
    unsigned char r16[16] = {}, g16[16] = {}, b16[16] = {};
    // The three indexes each light a different channel, so two swapped nibbles would read a 0
    // where 90, 100 or 110 is expected.
    r16[9] = 90, g16[10] = 100, b16[11] = 110;
    ASSERT_EQ(Qzimage_SetPalette(h, 16, r16, g16, b16), 1);
    Qzimage_SetIndex(h, 0, 0, 9);
    Qzimage_SetIndex(h, 1, 0, 10);
    Qzimage_SetIndex(h, 2, 0, 11);
    ASSERT_EQ(Qzimage_Conv8To24(h), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    ASSERT_EQ(Qzimage_GetRGB(h, 0, 0, &cr, &cg, &cb), 1);
    EXPECT_EQ(cr, 90);
    ASSERT_EQ(Qzimage_GetRGB(h, 1, 0, &cr, &cg, &cb), 1);
    EXPECT_EQ(cg, 100);
    ASSERT_EQ(Qzimage_GetRGB(h, 2, 0, &cr, &cg, &cb), 1);
    EXPECT_EQ(cb, 110);
}

TEST_F(ConversionTest, Conv24To8KeepsUpTo255ColoursExactly)
{
    for (int colours : {1, 2, 100, 255}) {
        SCOPED_TRACE(colours);
        // A row takes 37 * 3 = 111 bytes, not a multiple of four, so the stored rows need padding
        // that the input lacks.
        const int w = 37, hh = 29;
        std::vector<unsigned char> bgr(size_t(w) * hh * 3);
        for (size_t i = 0; i < size_t(w) * hh; ++i) {
            // 7919 is prime and shares no factor with the four counts, so the first pixels run
            // through every colour once before repeating. The 1073 pixels are enough for 255
            // colours.
            const size_t c = (i * 7919) % size_t(colours);
            bgr[3 * i] = uint8_t(c * 3);
            // Since c stays below 255, green alone already makes the colours distinct.
            bgr[3 * i + 1] = uint8_t(255 - c);
            bgr[3 * i + 2] = uint8_t((c * 57) & 0xFF);
        }
        ASSERT_EQ(Qzimage_CreateFromByte24(h, w, hh, bgr.data()), 1);
        ASSERT_EQ(Qzimage_Conv24To8(h), 1);
        ASSERT_EQ(Qzimage_GetDepth(h), 8);
        int n = 0;
        unsigned char pr[256], pg[256], pb[256];
        ASSERT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
        // The palette has its full 256 entries however few colours the picture uses.
        EXPECT_EQ(n, 256);
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char r, g, b;
                ASSERT_EQ(Qzimage_GetRGB(h, x, y, &r, &g, &b), 1);
                const unsigned char* p = &bgr[(size_t(y) * w + x) * 3];
                ASSERT_TRUE(r == p[2] && g == p[1] && b == p[0]) << x << "," << y;
            }
    }
}

TEST_F(ConversionTest, SavePreparationsFollowTheTypeCode)
{
    qzimage::test::TempFolder dir;
    const std::string file = dir.File("prep.out");
    // code, starting depth, save quality, depth afterwards, quality afterwards
    struct Case { int code, depth, quality, after, qualityAfter; } cases[] = {
        {1, 8, 0, 24, 70},   {1, 8, 150, 8, 150}, {1, 1, 0, 24, 70}, {1, 24, 0, 24, 70},
        {2, 24, 0, 8, 0},    {2, 1, 0, 8, 0},     {2, 8, 0, 8, 0},
        {4, 24, 0, 24, 1},   {4, 24, 5, 24, 5},
        {11, 1, 0, 8, 0},    {11, 24, 0, 8, 0},   {14, 24, 0, 8, 0},
        {12, 24, 0, 1, 0},   {13, 8, 0, 1, 0},
        {15, 1, 0, 24, 0},   {15, 8, 0, 24, 0},
        {0, 24, 0, 24, 0},   {-1, 24, 0, 24, 0},
    };
    for (const Case& c : cases) {
        // The trace number combines both inputs: code 12 at depth 24 shows as 1224.
        SCOPED_TRACE(c.code * 100 + c.depth);
        // The handle is reused, and the cases of code 1 leave a quality behind while code 2
        // expects 0, so an old quality must not carry over into the new picture.
        ASSERT_EQ(Qzimage_Create(h, 4, 3, c.depth), 1);
        // The palette matters: an 8-bit picture without one is left at 8 bits by Conv8To24, as the
        // test above shows.
        if (c.depth <= 8) {
            ASSERT_EQ(Qzimage_SetGrayPalette(h), 1);
        }
        // A zero leaves the quality unset, which lets codes 1 and 4 fill in 70 and 1. A preset
        // value is kept, and with code 1 a preset of 150 also keeps the picture at 8 bits.
        if (c.quality) {
            ASSERT_EQ(Qzimage_SetQuality(h, c.quality), 1);
        }
        // The result is not checked, since the subject is what saving does to the picture in
        // memory: depth and quality stay changed afterwards.
        Qzimage_Save(h, file.c_str(), c.code);
        EXPECT_EQ(Qzimage_GetDepth(h), c.after);
        EXPECT_EQ(Qzimage_GetQuality(h), c.qualityAfter);
    }
}

}  // namespace
