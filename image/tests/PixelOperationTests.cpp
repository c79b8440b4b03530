// Fill, fusion, luminance, painting through a mask image, byte masks and the
// 3 x 3 smoothing of sample arrays.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessingSupport.h"
#include "Qzimage.h"

using qzimage::test::AllPixels;
using qzimage::test::MakePicture;
using qzimage::test::OwnedHandle;
using qzimage::test::PixelAt;
using qzimage::test::Rgb;

namespace {

// Different factors for x and y make swapped axes visible, and the values stay below 256 for the
// small pictures used here.
Rgb Ramp(int x, int y) { return {x * 20, y * 30, 100}; }

// One handle is taken through all depths, each creation replacing the previous picture. Paletted
// depths receive the index of the nearest entry, the others the colour itself.
TEST(Fill, EveryDepth)
{
    OwnedHandle h;
    // 24 bits: blue, green, red in every pixel.
    MakePicture(h, 5, 3, 24, Ramp);
    ASSERT_EQ(Qzimage_Fill(h, 10, 20, 30), 1);
    for (const Rgb& p : AllPixels(h)) EXPECT_EQ(p, (Rgb{10, 20, 30}));
    EXPECT_EQ(Qzimage_GetRawImage(h)[0], 30);

    // 1 bit, a colour nearest to entry 1: every bit set, padding included.
    ASSERT_EQ(Qzimage_Create(h, 13, 2, 1), 1);
    // Entry 0 is black and entry 1 is (250, 250, 250). The fill colour (200, 220, 240) is at most
    // 50 away from entry 1 in any channel, and at least 200 away from black.
    const unsigned char two[2] = {0, 250};
    ASSERT_EQ(Qzimage_SetPalette(h, 2, two, two, two), 1);
    ASSERT_EQ(Qzimage_Fill(h, 200, 220, 240), 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(Qzimage_GetIndex(h, x, y), 1);
    EXPECT_EQ(Qzimage_GetRawImage(h)[0], 0xFF);

    // 4 and 8 bits: the nearest entry in both nibbles, and in each byte.
    for (int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        // An odd width leaves the last byte of a 4 bit row half used, so both the high and the low
        // nibble are checked at the row's end.
        ASSERT_EQ(Qzimage_Create(h, 7, 3, bits), 1);
        std::vector<unsigned char> r(size_t(1) << bits, 0), g(r.size(), 0), b(r.size(), 0);
        // Entry 9 is the one colour that is not black. The fill colour (118, 64, 33) differs from
        // it by 2, 4 and 3, so the nearest entry is not in doubt.
        r[9] = 120, g[9] = 60, b[9] = 30;
        ASSERT_EQ(Qzimage_SetPalette(h, int(r.size()), r.data(), g.data(), b.data()), 1);
        ASSERT_EQ(Qzimage_Fill(h, 118, 64, 33), 1);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(Qzimage_GetIndex(h, x, y), 9) << x << "," << y;
    }

    // 32 bits: the colour, opaque.
    std::vector<unsigned char> bytes(3 * 2 * 4, 0);
    ASSERT_EQ(Qzimage_CreateFromByte32(h, 3, 2, bytes.data()), 1);
    ASSERT_EQ(Qzimage_Fill(h, 1, 2, 3), 1);
    const unsigned char* raw = Qzimage_GetRawImage(h);
    // Pixel 5 is the last of the 3 x 2 picture, as 32 bit rows need no padding. Its alpha was 0 on
    // input, so the 255 below must come from the fill.
    EXPECT_EQ(raw[4 * 5 + 0], 3);
    EXPECT_EQ(raw[4 * 5 + 2], 1);
    EXPECT_EQ(raw[4 * 5 + 3], 255);

    OwnedHandle empty;
    EXPECT_EQ(Qzimage_Fill(empty, 1, 2, 3), 0);
    EXPECT_EQ(Qzimage_Fill(-4, 1, 2, 3), 0);
}

// Each channel becomes source * opacity + destination * (1 - opacity), truncated, and the opacity
// is held to the range 0 to 1. With the flag set, source pixels of the key colour leave the
// destination as it is.
TEST(Fusion, OpacityAndTransparentColour)
{
    OwnedHandle dst, src;
    // Fusion writes into the destination, so both pictures are rebuilt before each call. Column 0
    // of the source is the key green, the other columns are black.
    auto reset = [&] {
        MakePicture(dst, 4, 3, 24, [](int, int) { return Rgb{255, 255, 255}; });
        MakePicture(src, 4, 3, 24, [](int x, int) { return x == 0 ? Rgb{0, 255, 0} : Rgb{0, 0, 0}; });
    };
    // Expected destination colours in column 0, under the green, and in column 1, under black.
    // Green over white at 0.5 keeps its green channel at 127.5 + 127.5 = 255, while red and blue
    // fall to 127. A NaN opacity has to behave like 0.
    struct Case {
        double opacity;
        int flag;
        Rgb atZero, atOne;
    } cases[] = {
        {0.5, 0, {127, 255, 127}, {127, 127, 127}},  // black into white: trunc(127.5)
        {1.0, 0, {0, 255, 0}, {0, 0, 0}},            // a copy of the source
        {7.0, 0, {0, 255, 0}, {0, 0, 0}},            // above 1 counts as 1
        {1.0, 1, {255, 255, 255}, {0, 0, 0}},        // the transparent green stays out
        {0.0, 0, {255, 255, 255}, {255, 255, 255}},  // nothing happens
        {-1.0, 0, {255, 255, 255}, {255, 255, 255}},
        {std::numeric_limits<double>::quiet_NaN(), 0, {255, 255, 255}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "opacity " << c.opacity << " flag " << c.flag);
        reset();
        ASSERT_EQ(Qzimage_Fusion(dst, src, c.flag, 0, 255, 0, c.opacity), 1);
        EXPECT_EQ(PixelAt(dst, 0, 1), c.atZero);
        EXPECT_EQ(PixelAt(dst, 1, 1), c.atOne);
        // Tolerance 0 is the plain fusion.
        reset();
        ASSERT_EQ(Qzimage_FusionEx(dst, src, c.flag, 0, 255, 0, 0, c.opacity), 1);
        EXPECT_EQ(PixelAt(dst, 0, 1), c.atZero);
        EXPECT_EQ(PixelAt(dst, 1, 1), c.atOne);
    }
    // A tolerance takes near colours as transparent too (low byte counts).
    reset();
    // The low byte of 0x105 is 5. Source green (0, 255, 0) differs from the key (3, 250, 4) by 3,
    // 5 and 4, all within 5, so it counts as transparent and the white stays.
    ASSERT_EQ(Qzimage_FusionEx(dst, src, 1, 3, 250, 4, 0x105, 1.0), 1);
    EXPECT_EQ(PixelAt(dst, 0, 0), (Rgb{255, 255, 255}));
    reset();
    // With tolerance 4 the green difference of 5 is too large, so the pixel is copied.
    ASSERT_EQ(Qzimage_FusionEx(dst, src, 1, 3, 250, 4, 4, 1.0), 1);
    EXPECT_EQ(PixelAt(dst, 0, 0), (Rgb{0, 255, 0}));
}

// Fusion needs two existing pictures of equal size and answers 0 otherwise, except that opacity 0
// succeeds even with handles that do not exist.
TEST(Fusion, RefusalsAndOtherDepths)
{
    OwnedHandle dst, src, small, empty;
    MakePicture(dst, 4, 3, 24, Ramp);
    MakePicture(src, 4, 3, 24, Ramp);
    MakePicture(small, 3, 3, 24, Ramp);
    EXPECT_EQ(Qzimage_Fusion(dst, small, 0, 0, 0, 0, 0.5), 0);
    EXPECT_EQ(Qzimage_Fusion(dst, empty, 0, 0, 0, 0, 0.5), 0);
    EXPECT_EQ(Qzimage_Fusion(empty, src, 0, 0, 0, 0, 0.5), 0);
    EXPECT_EQ(Qzimage_FusionEx(dst, 999, 0, 0, 0, 0, 0, 0.5), 0);
    // Opacity 0 answers 1 before any look-up.
    EXPECT_EQ(Qzimage_Fusion(999, 998, 0, 0, 0, 0, 0.0), 1);
    // A palette destination takes the nearest palette colour.
    OwnedHandle p8;
    ASSERT_EQ(Qzimage_Create(p8, 4, 3, 8), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(p8), 1);
    MakePicture(src, 4, 3, 24, [](int, int) { return Rgb{200, 200, 200}; });
    // The new 8 bit picture is black, so half of 200 over it gives 100, which is also the index
    // because entry i of the grey palette is the grey i.
    ASSERT_EQ(Qzimage_Fusion(p8, src, 0, 0, 0, 0, 0.5), 1);
    EXPECT_EQ(Qzimage_GetIndex(p8, 2, 2), 100);
    // Fused with itself, an image stays as it was.
    const auto before = AllPixels(dst);
    // Both handles are the same, so pixels are read and written in one buffer; v * 0.5 + v * 0.5
    // gives v back.
    ASSERT_EQ(Qzimage_Fusion(dst, dst, 0, 0, 0, 0, 0.5), 1);
    EXPECT_EQ(AllPixels(dst), before);
}

// The offset is added to each channel and the sum held to 0 to 255: 250 + 40 gives 255, 100 - 120
// gives 0. Offsets beyond 255 either way change nothing yet still answer 1. With the flag set,
// pixels of the key colour are left out.
TEST(Luminance, OffsetsAndLimits)
{
    OwnedHandle h;
    struct Case {
        int offset;
        int flag;
        Rgb plain, keyed;  // results for (100, 150, 250) and for the key (10, 20, 30)
    } cases[] = {
        {40, 0, {140, 190, 255}, {50, 60, 70}},
        {40, 1, {140, 190, 255}, {10, 20, 30}},
        {-120, 0, {0, 30, 130}, {0, 0, 0}},
        {-255, 0, {0, 0, 0}, {0, 0, 0}},
        {255, 0, {255, 255, 255}, {255, 255, 255}},
        {300, 0, {100, 150, 250}, {10, 20, 30}},  // out of range: nothing
        {256, 0, {100, 150, 250}, {10, 20, 30}},
        {-256, 0, {100, 150, 250}, {10, 20, 30}},
        {0, 0, {100, 150, 250}, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " flag " << c.flag);
        // Column 0 holds the ordinary colour and column 1 the key.
        MakePicture(h, 2, 2, 24, [](int x, int) { return x ? Rgb{10, 20, 30} : Rgb{100, 150, 250}; });
        ASSERT_EQ(Qzimage_Luminance(h, c.flag, 10, 20, 30, c.offset), 1);
        EXPECT_EQ(PixelAt(h, 0, 1), c.plain);
        EXPECT_EQ(PixelAt(h, 1, 1), c.keyed);
    }
    OwnedHandle empty;
    EXPECT_EQ(Qzimage_Luminance(empty, 0, 0, 0, 0, 10), 0);
    // The handle is looked up before the offset is judged: an unknown handle answers 0 even with
    // 300, an offset that would be ignored on a real picture.
    EXPECT_EQ(Qzimage_Luminance(-1, 0, 0, 0, 0, 300), 0);
}

// Without inversion a pixel is painted when at least one mask channel is zero, with inversion when
// at least one is not zero. The two are not opposites: red (255, 0, 0) meets both conditions and
// is painted either way.
TEST(ApplyMask, PaintsWhereTheMaskSays)
{
    OwnedHandle dst, mask;
    // Mask columns: black, white, red (one channel zero), grey.
    const Rgb maskColours[4] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {90, 90, 90}};
    MakePicture(mask, 4, 2, 24, [&](int x, int) { return maskColours[x]; });
    struct Case {
        int invert;
        bool painted[4];
    } cases[] = {
        {0, {true, false, true, false}},
        {1, {false, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invert);
        MakePicture(dst, 4, 2, 24, Ramp);
        ASSERT_EQ(Qzimage_ApplyMask(dst, mask, c.invert, 1, 2, 3), 1);
        // Unpainted pixels are compared with Ramp, which shows that they kept their old colour.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(dst, x, 1), (c.painted[x] ? Rgb{1, 2, 3} : Ramp(x, 1))) << x;
    }
    OwnedHandle other, empty;
    // One row more than the mask, so the sizes no longer match.
    MakePicture(other, 4, 3, 24, Ramp);
    EXPECT_EQ(Qzimage_ApplyMask(dst, other, 0, 1, 2, 3), 0);
    EXPECT_EQ(Qzimage_ApplyMask(dst, empty, 0, 1, 2, 3), 0);
    EXPECT_EQ(Qzimage_ApplyMask(empty, mask, 0, 1, 2, 3), 0);
}

// A zero mask byte selects an element for overwriting; any other value, be it 1, 9 or 255,
// protects it. The arrays are packed, with no padding between rows.
TEST(ArrayMasks, ByteAndColourMasks)
{
    unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    const unsigned char mask[6] = {0, 1, 0, 255, 0, 9};
    Qzimage_Mask(data, mask, 2, 3, 77);
    const unsigned char want[6] = {77, 2, 77, 4, 77, 6};
    EXPECT_EQ(0, std::memcmp(data, want, 6));

    unsigned char rgb[2 * 3 * 3];
    std::memset(rgb, 5, sizeof rgb);
    // The colour is passed as red, green, blue but stored blue first, so 10, 20, 30 appears in
    // memory as 30, 20, 10.
    Qzimage_Mask24(rgb, mask, 2, 3, 10, 20, 30);
    for (int i = 0; i < 6; ++i) {
        const bool hit = mask[i] == 0;
        EXPECT_EQ(rgb[i * 3], hit ? 30 : 5);  // blue first
        EXPECT_EQ(rgb[i * 3 + 1], hit ? 20 : 5);
        EXPECT_EQ(rgb[i * 3 + 2], hit ? 10 : 5);
    }
    // No rows: nothing written.
    Qzimage_Mask(data, mask, 0, 3, 1);
    Qzimage_Mask24(rgb, mask, 2, -1, 1, 1, 1);
    EXPECT_EQ(data[0], 77);
    EXPECT_EQ(rgb[0], 30);
}

// Runs the same grid through the byte, short, int and float versions and compares them with a
// reference computed in double.
TEST(Convolution, WeightedMeanOfTwelfths)
{
    // 4 x 5 grids: the interior is (8 neighbours + 4 x centre) / 12,
    // truncated for integers, the border copied.
    const int rows = 4, columns = 5;
    std::vector<int> values(rows * columns);
    // The remainder keeps the values within 0 to 100, so they fit the byte array as well, and
    // scatters them so that a wrong neighbour would change the sum.
    for (int i = 0; i < rows * columns; ++i) values[size_t(i)] = (i * 37) % 101;
    // Computes the reference for one cell. The weights add up to 8 + 4 = 12, so a flat area keeps
    // its value apart from rounding.
    auto expected = [&](int r, int c) {
        if (r == 0 || c == 0 || r == rows - 1 || c == columns - 1) return double(values[size_t(r * columns + c)]);
        double sum = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                sum += values[size_t((r + dr) * columns + c + dc)] * (dr == 0 && dc == 0 ? 4 : 1);
        return sum * 0.08333333333333333;
    };
    std::vector<unsigned char> b(values.begin(), values.end()), bo(values.size());
    std::vector<short> s(values.begin(), values.end()), so(values.size());
    std::vector<int> io(values.size());
    std::vector<float> f(values.begin(), values.end()), fo(values.size());
    Qzimage_Convolute3x3Byte(bo.data(), b.data(), rows, columns);
    Qzimage_Convolute3x3Short(so.data(), s.data(), rows, columns);
    Qzimage_Convolute3x3Int(io.data(), values.data(), rows, columns);
    Qzimage_Convolute3x3Float(fo.data(), f.data(), rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const size_t i = size_t(r * columns + c);
            const double e = expected(r, c);
            // The integer versions must drop the fraction, not round it: a mean of 41.9 has to
            // come out as 41.
            EXPECT_EQ(bo[i], int(e));
            EXPECT_EQ(so[i], int(e));
            EXPECT_EQ(io[i], int(e));
            EXPECT_EQ(fo[i], float(e));
        }
    // Negative values truncate toward zero.
    const short neg[9] = {-7, -7, -7, -7, -7, -7, -7, -7, -8};
    short negOut[9];
    Qzimage_Convolute3x3Short(negOut, neg, 3, 3);
    // The weighted sum is 11 * -7 - 8 = -85, and a twelfth of it is about -7.08. Truncation gives
    // -7, where rounding down would give -8.
    EXPECT_EQ(negOut[4], short((-7 * 11 - 8) * 0.08333333333333333));
    // Near the ends of the 32-bit range: no overflow on the way, held to it.
    std::vector<int> big(9, std::numeric_limits<int>::max());
    int bigOut[9];
    Qzimage_Convolute3x3Int(bigOut, big.data(), 3, 3);
    // Twelve times the largest int does not fit in 32 bits, so the sum needs a wider type. One
    // less is accepted because the product may fall just short of the whole number before it is
    // truncated.
    EXPECT_GE(bigOut[4], std::numeric_limits<int>::max() - 1);
}

// An interior cell needs at least three rows and three columns. Each case falls short in one
// direction or both, so every cell is border and is copied.
TEST(Convolution, NarrowArraysAreCopiedAndEmptyOnesUntouched)
{
    struct Case {
        int rows, columns;
    } cases[] = {{1, 6}, {6, 2}, {2, 6}, {6, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns);
        std::vector<float> in(size_t(c.rows * c.columns));
        for (size_t i = 0; i < in.size(); ++i) in[i] = float(i) * 1.5f - 3;
        // The filler -99 does not occur in the input, which starts at -3 and rises, so an element
        // left unwritten would show.
        std::vector<float> out(in.size(), -99);
        Qzimage_Convolute3x3Float(out.data(), in.data(), c.rows, c.columns);
        EXPECT_EQ(out, in);
    }
    unsigned char untouched[4] = {9, 9, 9, 9};
    const unsigned char src[4] = {1, 2, 3, 4};
    // Zero rows and negative columns both mean nothing to do, and the output must keep its old
    // content.
    Qzimage_Convolute3x3Byte(untouched, src, 0, 4);
    Qzimage_Convolute3x3Byte(untouched, src, 4, -2);
    EXPECT_EQ(untouched[0], 9);
}

}  // namespace
