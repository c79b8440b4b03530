// Typed sample arrays: statistics, linear stretches; stretch tables and the
// fixed-palette reduction of handle images.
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

TEST(SampleArrays, AllocationAndRelease)
{
    unsigned char* b = Qzimage_CreateArrayByte(3, 5);
    short* s = Qzimage_CreateArrayShort(3, 5);
    int* i = Qzimage_CreateArrayInt(3, 5);
    float* f = Qzimage_CreateArrayFloat(3, 5);
    ASSERT_TRUE(b && s && i && f);
    // The whole block is usable.
    std::memset(b, 1, 15);
    std::memset(s, 1, 30);
    std::memset(i, 1, 60);
    std::memset(f, 1, 60);
    // Any release name frees any array.
    Qzimage_DeleteArrayFloat(b);
    Qzimage_DeleteArrayByte(s);
    Qzimage_DeleteArrayShort(i);
    Qzimage_DeleteArrayInt(f);
    EXPECT_EQ(Qzimage_CreateArrayByte(0, 5), nullptr);
    EXPECT_EQ(Qzimage_CreateArrayInt(-1, 5), nullptr);
    // Sizes beyond any memory give null, not a short block.
    EXPECT_EQ(Qzimage_CreateArrayFloat(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()), nullptr);
}

TEST(SampleArrays, StatisticsSampleEveryStepAcrossTypes)
{
    // 3 x 3 with step 2: the four corners 1, 3, 7, 9.
    const unsigned char b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const short s[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int i[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float f[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double expectedDev = std::sqrt(((1 - 5.0) * (1 - 5.0) * 2 + (3 - 5.0) * (3 - 5.0) * 2) / 3.0);
    double mean = 0, dev = 0, mn = 0, mx = 0;
    Qzimage_StatisticsByte(b, 3, 3, 2, &mean, &dev);
    EXPECT_DOUBLE_EQ(mean, 5);
    EXPECT_DOUBLE_EQ(dev, expectedDev);
    Qzimage_StatisticsShort(s, 3, 3, 2, &mean, &dev);
    EXPECT_DOUBLE_EQ(dev, expectedDev);
    Qzimage_StatisticsInt(i, 3, 3, 2, &mean, &dev);
    EXPECT_DOUBLE_EQ(dev, expectedDev);
    Qzimage_StatisticsFloat(f, 3, 3, 2, &mean, &dev);
    EXPECT_DOUBLE_EQ(dev, expectedDev);
    Qzimage_StatisticsExInt(i, 3, 3, 2, &mn, &mean, &mx, &dev);
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(mx, 9);
    EXPECT_DOUBLE_EQ(mean, 5);
    // A step below 1 counts as 1: all nine values.
    Qzimage_StatisticsExShort(s, 3, 3, 0, &mn, &mean, &mx, &dev);
    EXPECT_DOUBLE_EQ(mean, 5);
    EXPECT_DOUBLE_EQ(dev, std::sqrt(60.0 / 8));
    // Negative values keep their sign.
    const short neg[4] = {-300, -100, 100, 300};
    Qzimage_StatisticsExShort(neg, 2, 2, 1, &mn, &mean, &mx, &dev);
    EXPECT_EQ(mn, -300);
    EXPECT_EQ(mx, 300);
    EXPECT_DOUBLE_EQ(mean, 0);
}

TEST(SampleArrays, SingleSampleAndNotANumber)
{
    const float one[1] = {42.5f};
    double mn = 0, mean = 0, mx = 0, dev = 0;
    Qzimage_StatisticsExFloat(one, 1, 1, 1, &mn, &mean, &mx, &dev);
    EXPECT_EQ(mn, 42.5);
    EXPECT_EQ(mean, 42.5);
    EXPECT_EQ(mx, 42.5);
    EXPECT_TRUE(std::isnan(dev));
    // A NaN sample spoils the mean but nothing crashes, and the stretch
    // writes defined bytes.
    const float withNan[4] = {1, std::numeric_limits<float>::quiet_NaN(), 3, 4};
    Qzimage_StatisticsFloat(withNan, 2, 2, 1, &mean, &dev);
    EXPECT_TRUE(std::isnan(mean));
    unsigned char out[4] = {9, 9, 9, 9};
    Qzimage_LinearStretchFloat(out, withNan, 2, 2, 2.0);
    for (unsigned char v : out) EXPECT_EQ(v, 0);
}

TEST(SampleArrays, LinearStretches)
{
    // A constant array: low = high = the constant, every byte 0.
    const int flat[6] = {7, 7, 7, 7, 7, 7};
    unsigned char out[6];
    std::memset(out, 99, sizeof out);
    Qzimage_LinearStretchInt(out, flat, 2, 3, 2.0);
    for (unsigned char v : out) EXPECT_EQ(v, 0);

    // Extended with k = 0: minimum to 0, maximum to 255, bounds reported.
    const short ramp[5] = {-10, 0, 10, 20, 30};
    double low = 0, high = 0;
    unsigned char r[5];
    Qzimage_LinearStretchExShort(r, ramp, 1, 5, 0, &low, &high);
    EXPECT_EQ(low, -10);
    EXPECT_EQ(high, 30);
    const unsigned char expected[5] = {0, 63, 127, 191, 255};
    EXPECT_EQ(0, std::memcmp(r, expected, 5));

    // k > 0: mean +- k deviations, the same in both families.
    const unsigned char bytes[4] = {0, 100, 200, 255};
    const double mean = 138.75;
    double s = 0;
    for (unsigned char v : bytes) s += (v - mean) * (v - mean);
    const double dev = std::sqrt(s / 3);
    unsigned char a[4], e[4];
    Qzimage_LinearStretchByte(a, bytes, 2, 2, 1.0);
    Qzimage_LinearStretchExByte(e, bytes, 2, 2, 1.0, &low, &high);
    EXPECT_DOUBLE_EQ(low, mean - dev);
    EXPECT_DOUBLE_EQ(high, mean + dev);
    EXPECT_EQ(0, std::memcmp(a, e, 4));
    for (int i = 0; i < 4; ++i) {
        const double x = bytes[i];
        const int want = x <= low ? 0 : x >= high ? 255 : int((x - low) * 255 / (high - low));
        EXPECT_EQ(a[i], want) << i;
    }
    const float fl[3] = {0.f, 0.5f, 1.f};
    unsigned char fo[3];
    Qzimage_LinearStretchExFloat(fo, fl, 3, 1, -1, &low, &high);
    EXPECT_EQ(fo[0], 0);
    EXPECT_EQ(fo[1], 127);
    EXPECT_EQ(fo[2], 255);
}

TEST(StretchTables, CalculateAndApply)
{
    OwnedHandle h;
    // All near white: no samples, low = high = 0.
    MakePicture(h, 4, 4, 24, [](int, int) { return Rgb{250, 240, 236}; });
    unsigned char rt[256], gt[256], bt[256];
    ASSERT_EQ(Qzimage_CalculateStretching(h, rt, gt, bt, 1, 2.0), 1);
    for (unsigned char* t : {rt, gt, bt}) {
        EXPECT_EQ(t[0], 0);
        for (int v = 1; v < 256; ++v) ASSERT_EQ(t[v], 255) << v;
    }

    // Two grey levels 100 and 140 (plus ignored black and white pixels):
    // mean 120, population deviation 20; k = 1 gives 100..140.
    MakePicture(h, 4, 4, 24, [](int x, int y) {
        if (y == 3) return x < 2 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        return (x + y) % 2 ? Rgb{100, 100, 100} : Rgb{140, 140, 140};
    });
    ASSERT_EQ(Qzimage_CalculateStretching(h, rt, gt, bt, 1, 1.0), 1);
    EXPECT_EQ(rt[100], 0);
    EXPECT_EQ(rt[101], int((101 - 100) * 255.0 / 40));
    EXPECT_EQ(rt[120], int(20 * 255.0 / 40));
    EXPECT_EQ(rt[140], 255);
    EXPECT_EQ(0, std::memcmp(rt, gt, 256));
    EXPECT_EQ(0, std::memcmp(rt, bt, 256));

    // Identity tables change nothing; others map each channel.
    const auto before = AllPixels(h);
    unsigned char id[256], inv[256], zero[256] = {};
    for (int v = 0; v < 256; ++v) id[v] = uint8_t(v), inv[v] = uint8_t(255 - v);
    ASSERT_EQ(Qzimage_ApplyStretching(h, id, id, id), 1);
    EXPECT_EQ(AllPixels(h), before);
    ASSERT_EQ(Qzimage_ApplyStretching(h, inv, id, zero), 1);
    EXPECT_EQ(PixelAt(h, 0, 0), (Rgb{115, 140, 0}));

    // 8-bit images, empty and bad handles: 0.
    OwnedHandle grey, empty;
    ASSERT_EQ(Qzimage_Create(grey, 2, 2, 8), 1);
    EXPECT_EQ(Qzimage_CalculateStretching(grey, rt, gt, bt, 1, 1), 0);
    EXPECT_EQ(Qzimage_ApplyStretching(grey, id, id, id), 0);
    EXPECT_EQ(Qzimage_CalculateStretching(empty, rt, gt, bt, 1, 1), 0);
    EXPECT_EQ(Qzimage_ApplyStretching(-5, id, id, id), 0);
}

TEST(StretchTables, ThirtyTwoBitImagesKeepAlpha)
{
    OwnedHandle h;
    std::vector<unsigned char> bytes(2 * 2 * 4);
    for (int i = 0; i < 4; ++i) {
        bytes[size_t(i) * 4] = 10;
        bytes[size_t(i) * 4 + 1] = 20;
        bytes[size_t(i) * 4 + 2] = 30;
        bytes[size_t(i) * 4 + 3] = 77;
    }
    ASSERT_EQ(Qzimage_CreateFromByte32(h, 2, 2, bytes.data()), 1);
    unsigned char inv[256];
    for (int v = 0; v < 256; ++v) inv[v] = uint8_t(255 - v);
    ASSERT_EQ(Qzimage_ApplyStretching(h, inv, inv, inv), 1);
    EXPECT_EQ(PixelAt(h, 1, 1), (Rgb{225, 235, 245}));
    EXPECT_EQ(Qzimage_GetRawImage(h)[3], 77);
}

TEST(FixedPalette, ExactNearestAndBadPalettes)
{
    OwnedHandle h;
    const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 10, 10}};
    MakePicture(h, 4, 3, 24, [&](int x, int) { return colours[x]; });
    const unsigned char reds[5] = {0, 255, 0, 0, 10};
    const unsigned char greens[5] = {0, 0, 255, 0, 10};
    const unsigned char blues[5] = {255, 0, 0, 255, 10};
    // Entry 3 repeats entry 0 (blue): the later index wins the exact match.
    ASSERT_EQ(Qzimage_Conv24To8_Precalcolata(h, reds, greens, blues, 5), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 8);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(Qzimage_GetIndex(h, 0, y), 1);
        EXPECT_EQ(Qzimage_GetIndex(h, 1, y), 2);
        EXPECT_EQ(Qzimage_GetIndex(h, 2, y), 3);
        EXPECT_EQ(Qzimage_GetIndex(h, 3, y), 4);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(h, x, y), colours[x]);
    }
    int n = 0;
    unsigned char pr[256], pg[256], pb[256];
    ASSERT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 1);
    EXPECT_EQ(n, 5);
    // Already 8 bits: unchanged, 1.
    EXPECT_EQ(Qzimage_Conv24To8_Precalcolata(h, reds, greens, blues, 2), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 1, 0), 2);

    // A colour missing from the palette goes to the nearest entry by the sum
    // of channel differences, the first one on ties.
    MakePicture(h, 3, 1, 24, [](int x, int) {
        const Rgb c[3] = {{200, 30, 30}, {100, 100, 100}, {5, 5, 5}};
        return c[x];
    });
    const unsigned char r2[3] = {255, 0, 150}, g2[3] = {0, 0, 50}, b2[3] = {0, 0, 50};
    ASSERT_EQ(Qzimage_Conv24To8_Precalcolata(h, r2, g2, b2, 3), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), 2);  // |50|+|20|+|20| = 90 against 115
    EXPECT_EQ(Qzimage_GetIndex(h, 1, 0), 2);  // 50+50+50 against 300 and 455
    EXPECT_EQ(Qzimage_GetIndex(h, 2, 0), 1);

    // Palettes of no entries or more than 256 cannot index a byte: 0, nothing
    // changed; bad handles 0.
    MakePicture(h, 2, 2, 24, [](int, int) { return Rgb{1, 2, 3}; });
    std::vector<unsigned char> big(300, 7);
    EXPECT_EQ(Qzimage_Conv24To8_Precalcolata(h, big.data(), big.data(), big.data(), 300), 0);
    EXPECT_EQ(Qzimage_Conv24To8_Precalcolata(h, big.data(), big.data(), big.data(), 0), 0);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    EXPECT_EQ(Qzimage_Conv24To8_Precalcolata(12345, r2, g2, b2, 3), 0);
}

}  // namespace
