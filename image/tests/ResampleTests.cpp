// The resampling engine through the resize exports and caller mappings:
// modes, key protection, palettes, backgrounds, acceptance and progress.
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessingSupport.h"
#include "Qzimage.h"
#include "Resample.h"

using qzimage::test::AllPixels;
using qzimage::test::MakePicture;
using qzimage::test::OwnedHandle;
using qzimage::test::PixelAt;
using qzimage::test::Rgb;

namespace {

// A busy picture without pure white, so background pixels would show.
Rgb Busy(int x, int y) { return {(x * 37 + y * 11) % 250, (x * 5 + y * 53) % 251, (x * y + 7) % 240}; }

TEST(BSpline, WeightsAreTheCubicBSpline)
{
    EXPECT_NEAR(qzimage::BSplineWeight(0), 4.0 / 6, 1e-15);
    EXPECT_NEAR(qzimage::BSplineWeight(1), 1.0 / 6, 1e-15);
    EXPECT_NEAR(qzimage::BSplineWeight(-1), 1.0 / 6, 1e-15);
    EXPECT_EQ(qzimage::BSplineWeight(2), 0);
    EXPECT_EQ(qzimage::BSplineWeight(-2.5), 0);
    for (double f : {0.0, 0.1, 0.25, 0.5, 0.9}) {
        double sum = 0;
        for (int n = -1; n <= 2; ++n) {
            const double w = qzimage::BSplineWeight(f - n);
            EXPECT_GE(w, 0);
            sum += w;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << f;
        EXPECT_NEAR(qzimage::BSplineWeight(f), qzimage::BSplineWeight(-f), 1e-15);
    }
}

TEST(Resize, NeverWritesBackground)
{
    OwnedHandle src, dst;
    MakePicture(src, 13, 9, 24, Busy);
    struct Case {
        int mode, width, height;
    } cases[] = {{0, 29, 17}, {1, 29, 17}, {2, 29, 17}, {0, 5, 4}, {1, 5, 4}, {2, 5, 4}, {1, 13, 9}, {2, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " " << c.width << "x" << c.height);
        ASSERT_EQ(Qzimage_Resize(dst, c.width, c.height, src, c.mode), 1);
        EXPECT_EQ(Qzimage_GetWidth(dst), c.width);
        EXPECT_EQ(Qzimage_GetHeight(dst), c.height);
        EXPECT_EQ(Qzimage_GetDepth(dst), 24);
        for (const Rgb& p : AllPixels(dst)) ASSERT_FALSE(p == (Rgb{255, 255, 255}));
    }
    // Mode 0 at the same size is a copy.
    ASSERT_EQ(Qzimage_Resize(dst, 13, 9, src, 0), 1);
    EXPECT_EQ(AllPixels(dst), AllPixels(src));
}

TEST(Resize, DoublingBilinearKeepsSourcePixels)
{
    OwnedHandle src, dst;
    const int w = 7, h = 5;
    MakePicture(src, w, h, 24, Busy);
    ASSERT_EQ(Qzimage_Resize(dst, 2 * w, 2 * h, src, 1), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(PixelAt(dst, 2 * x, 2 * y), Busy(x, y)) << x << "," << y;
    // The last column and row: the right and lower taps are the pixel
    // itself, so halfway past the last pixel is still that pixel.
    for (int y = 0; y < h; ++y) EXPECT_EQ(PixelAt(dst, 2 * w - 1, 2 * y), Busy(w - 1, y));
    for (int x = 0; x < w; ++x) EXPECT_EQ(PixelAt(dst, 2 * x, 2 * h - 1), Busy(x, h - 1));
    // Between two pixels: the floor of their mean.
    const Rgb a = Busy(2, 1), b = Busy(3, 1);
    EXPECT_EQ(PixelAt(dst, 5, 2), (Rgb{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2}));
}

TEST(Resize, BSplineSmoothsButKeepsFlatRegions)
{
    OwnedHandle src, dst;
    MakePicture(src, 8, 8, 24, [](int, int) { return Rgb{31, 200, 77}; });
    for (int mode : {2, 1}) {
        ASSERT_EQ(Qzimage_Resize(dst, 19, 11, src, mode), 1);
        for (const Rgb& p : AllPixels(dst)) ASSERT_EQ(p, (Rgb{31, 200, 77}));
    }
    // At whole-pixel positions the smoothing spline is a 1-4-1 blend: a
    // single bright pixel in a dark field spreads to its neighbours.
    MakePicture(src, 5, 5, 24, [](int x, int y) { return x == 2 && y == 2 ? Rgb{240, 240, 240} : Rgb{0, 0, 0}; });
    ASSERT_EQ(Qzimage_Resize(dst, 5, 5, src, 2), 1);
    EXPECT_EQ(PixelAt(dst, 2, 2).r, int(std::floor(240 * 16.0 / 36 + 0.5)));
    EXPECT_EQ(PixelAt(dst, 1, 2).r, int(std::floor(240 * 4.0 / 36 + 0.5)));
    EXPECT_EQ(PixelAt(dst, 1, 1).r, int(std::floor(240 * 1.0 / 36 + 0.5)));
    EXPECT_EQ(PixelAt(dst, 0, 0).r, 0);
}

TEST(Resize, KeyColourProtection)
{
    OwnedHandle src, dst;
    // White pixels on a dark checker of two greys.
    auto picture = [](int x, int y) {
        if ((x % 3 == 1) && (y % 3 == 1)) return Rgb{255, 255, 255};
        return (x + y) % 2 ? Rgb{20, 30, 40} : Rgb{60, 50, 40};
    };
    MakePicture(src, 9, 9, 24, picture);
    for (int mode : {4, 5}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Qzimage_ResizeEx(dst, 18, 18, src, mode, 255, 255, 255), 1);
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 18; ++x) {
                const Rgb p = PixelAt(dst, x, y);
                const Rgb s = picture(x / 2, y / 2);
                if (s == (Rgb{255, 255, 255})) {
                    // The white pixel stays exactly white.
                    EXPECT_EQ(p, s) << x << "," << y;
                } else {
                    // Dark pixels never take light from the white ones.
                    EXPECT_LE(p.r, 60) << x << "," << y;
                    EXPECT_LE(p.g, 50) << x << "," << y;
                }
            }
    }
    // Without protection (mode 1) the white bleeds into its neighbours.
    ASSERT_EQ(Qzimage_Resize(dst, 18, 18, src, 1), 1);
    EXPECT_GT(PixelAt(dst, 3, 2).r, 60);
    // With the key flag but no protection (mode 1 of ResizeEx) only pixels
    // centred on the key keep it exactly.
    ASSERT_EQ(Qzimage_ResizeEx(dst, 18, 18, src, 1, 255, 255, 255), 1);
    EXPECT_EQ(PixelAt(dst, 3, 3), (Rgb{255, 255, 255}));
    EXPECT_GT(PixelAt(dst, 1, 2).r, 60);
}

TEST(Resize, ModesOutsideTheRangeWriteNothing)
{
    OwnedHandle src, dst;
    MakePicture(src, 4, 4, 24, Busy);
    for (int mode : {5, 3, 7, -1}) {
        ASSERT_EQ(Qzimage_Resize(dst, 6, 6, src, mode), 1) << mode;
        for (const Rgb& p : AllPixels(dst)) EXPECT_EQ(p, (Rgb{0, 0, 0}));
    }
}

TEST(Resize, PaletteSources)
{
    OwnedHandle src, dst;
    ASSERT_EQ(Qzimage_Create(src, 4, 4, 8), 1);
    std::vector<unsigned char> r(256, 0), g(256, 0), b(256, 0);
    r[3] = 200;
    g[9] = 180;
    b[9] = 10;
    r[17] = 100, g[17] = 90, b[17] = 5;
    ASSERT_EQ(Qzimage_SetPalette(src, 256, r.data(), g.data(), b.data()), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) Qzimage_SetIndex(src, x, y, x < 2 ? 3 : 9);
    // Mode 0 copies indexes.
    ASSERT_EQ(Qzimage_Resize(dst, 8, 8, src, 0), 1);
    EXPECT_EQ(Qzimage_GetDepth(dst), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(Qzimage_GetIndex(dst, x, y), x < 4 ? 3 : 9);
    // Mode 1 samples colours and writes the nearest palette entry: the mean
    // of the two colours (100, 90, 5) is entry 17.
    ASSERT_EQ(Qzimage_Resize(dst, 8, 4, src, 1), 1);
    EXPECT_EQ(Qzimage_GetIndex(dst, 0, 0), 3);
    EXPECT_EQ(Qzimage_GetIndex(dst, 3, 0), 17);
    EXPECT_EQ(Qzimage_GetIndex(dst, 7, 0), 9);
}

TEST(Resize, SixteenBitSourcesKeepTheirColours)
{
    OwnedHandle src, dst;
    // Five bits a channel: multiples of 33 survive the round trip.
    MakePicture(src, 4, 3, 16, [](int x, int y) { return Rgb{x * 66, y * 99, 33}; });
    const Rgb corner = PixelAt(src, 3, 2);
    ASSERT_NE(corner, (Rgb{0, 0, 0}));
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Qzimage_Resize(dst, 8, 6, src, mode), 1);
        EXPECT_EQ(Qzimage_GetDepth(dst), 16);
        // Nearest and bilinear hit the first pixel exactly; the B-spline
        // blends it with its neighbours, but nothing comes out blank.
        if (mode < 2) {
            EXPECT_EQ(PixelAt(dst, 0, 0), PixelAt(src, 0, 0));
        }
        EXPECT_NE(PixelAt(dst, 4, 3), (Rgb{0, 0, 0}));
    }
    ASSERT_EQ(Qzimage_Resize(dst, 8, 6, src, 0), 1);
    EXPECT_EQ(PixelAt(dst, 7, 5), corner);
}

TEST(Resize, ThirtyTwoBitSamplesAlpha)
{
    OwnedHandle src, dst;
    std::vector<unsigned char> bytes(4 * 2 * 4);
    for (int i = 0; i < 8; ++i) {
        bytes[size_t(i) * 4] = 10;
        bytes[size_t(i) * 4 + 1] = 20;
        bytes[size_t(i) * 4 + 2] = 30;
        bytes[size_t(i) * 4 + 3] = (i % 4) < 2 ? 0 : 200;
    }
    ASSERT_EQ(Qzimage_CreateFromByte32(src, 4, 2, bytes.data()), 1);
    ASSERT_EQ(Qzimage_Resize(dst, 8, 2, src, 1), 1);
    ASSERT_EQ(Qzimage_GetDepth(dst), 32);
    const unsigned char* raw = Qzimage_GetRawImage(dst);
    ASSERT_NE(raw, nullptr);
    // Columns 0..3 come from alpha 0, 1 is halfway to 200 at x = 3, then 200.
    EXPECT_EQ(raw[3], 0);
    EXPECT_EQ(raw[3 * 4 + 3], 100);
    EXPECT_EQ(raw[5 * 4 + 3], 200);
    EXPECT_EQ(PixelAt(dst, 3, 1), (Rgb{30, 20, 10}));
}

TEST(Resize, BadArgumentsAndEqualHandles)
{
    OwnedHandle src, dst, empty;
    MakePicture(src, 6, 4, 24, Busy);
    EXPECT_EQ(Qzimage_Resize(dst, 0, 5, src, 1), 0);
    EXPECT_EQ(Qzimage_Resize(dst, 5, -1, src, 1), 0);
    EXPECT_EQ(Qzimage_Resize(dst, 5, 5, empty, 1), 0);
    EXPECT_EQ(Qzimage_Resize(dst, 5, 5, 9999, 1), 0);
    EXPECT_EQ(Qzimage_Resize(-1, 5, 5, src, 1), 0);
    EXPECT_EQ(Qzimage_ResizeEx(dst, 5, 5, -3, 4, 0, 0, 0), 0);
    // A result larger than any image the library makes: 0, and the
    // destination keeps what it had.
    ASSERT_EQ(Qzimage_Resize(dst, 5, 5, src, 0), 1);
    EXPECT_EQ(Qzimage_Resize(dst, 200000, 200000, src, 1), 0);
    EXPECT_EQ(Qzimage_GetWidth(dst), 5);
    // An empty destination is filled.
    EXPECT_EQ(Qzimage_Resize(empty, 3, 2, src, 0), 1);
    EXPECT_EQ(Qzimage_GetWidth(empty), 3);
    // One handle as source and destination: built from the old image.
    ASSERT_EQ(Qzimage_Resize(dst, 12, 8, src, 0), 1);
    ASSERT_EQ(Qzimage_Resize(dst, 6, 4, dst, 0), 1);
    EXPECT_EQ(AllPixels(dst), AllPixels(src));
}

// ---- Caller mappings ---------------------------------------------------------

struct Recorder {
    std::vector<int> progress;
    std::vector<std::pair<double, double>> mapped;
    std::thread::id thread;
    bool otherThread = false;
    double scaleX = 1, scaleY = 1, shift = 0;
} recorder;

void RecordingMap(double x, double y, double* sx, double* sy)
{
    if (std::this_thread::get_id() != recorder.thread) recorder.otherThread = true;
    recorder.mapped.emplace_back(x, y);
    *sx = x * recorder.scaleX + recorder.shift;
    *sy = y * recorder.scaleY + recorder.shift;
}

void RecordingProgress(int percent)
{
    if (std::this_thread::get_id() != recorder.thread) recorder.otherThread = true;
    recorder.progress.push_back(percent);
}

int RefuseDiagonal(int x, int y) { return x != y; }

void ResetRecorder(double sx, double sy, double shift)
{
    recorder = Recorder{};
    recorder.thread = std::this_thread::get_id();
    recorder.scaleX = sx;
    recorder.scaleY = sy;
    recorder.shift = shift;
}

TEST(Modify, ProgressAndMappingOrder)
{
    OwnedHandle src, dst;
    MakePicture(src, 10, 10, 24, Busy);
    MakePicture(dst, 5, 7, 24, [](int, int) { return Rgb{1, 1, 1}; });
    ResetRecorder(1, 1, 0);
    ASSERT_EQ(Qzimage_Modify(dst, src, 1, RecordingMap, nullptr, RecordingProgress, 0, 0, 0), 1);
    // 0, each row start (y x 100 / 7), then exactly 100.
    EXPECT_EQ(recorder.progress, (std::vector<int>{0, 14, 28, 42, 57, 71, 85, 100}));
    ASSERT_EQ(recorder.mapped.size(), 35u);
    for (size_t i = 0; i < recorder.mapped.size(); ++i) {
        EXPECT_EQ(recorder.mapped[i].first, double(i % 5));
        EXPECT_EQ(recorder.mapped[i].second, double(i / 5));
    }
    EXPECT_FALSE(recorder.otherThread);
    // Size and depth of the destination stay.
    EXPECT_EQ(Qzimage_GetWidth(dst), 5);
    EXPECT_EQ(PixelAt(dst, 4, 6), Busy(4, 6));

    // A mode that samples nothing: no progress at all, no pixel written.
    ResetRecorder(1, 1, 0);
    MakePicture(dst, 5, 7, 24, [](int, int) { return Rgb{1, 1, 1}; });
    ASSERT_EQ(Qzimage_Modify(dst, src, 4, RecordingMap, nullptr, RecordingProgress, 0, 0, 0), 1);
    EXPECT_TRUE(recorder.progress.empty());
    EXPECT_EQ(PixelAt(dst, 2, 2), (Rgb{1, 1, 1}));
}

TEST(Modify, BackgroundsAndAcceptance)
{
    OwnedHandle src, dst;
    MakePicture(src, 6, 6, 24, Busy);
    MakePicture(dst, 6, 6, 24, [](int, int) { return Rgb{1, 1, 1}; });
    // Shifted by 3: the right and top parts map outside and get the
    // background; the diagonal is refused and gets it too.
    ResetRecorder(1, 1, 3);
    ASSERT_EQ(Qzimage_Modify(dst, src, 0, RecordingMap, RefuseDiagonal, nullptr, 9, 8, 7), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool outside = x + 3 >= 6 || y + 3 >= 6 || x == y;
            EXPECT_EQ(PixelAt(dst, x, y), (outside ? Rgb{9, 8, 7} : Busy(x + 3, y + 3))) << x << "," << y;
        }
    // The refused pixels were never mapped.
    for (const auto& m : recorder.mapped) EXPECT_NE(m.first, m.second);

    // Cubic B-spline on three channels: positions just left of 0 are outside.
    ResetRecorder(1, 1, -0.5);
    ASSERT_EQ(Qzimage_Modify(dst, src, 2, RecordingMap, nullptr, nullptr, 9, 8, 7), 1);
    EXPECT_EQ(PixelAt(dst, 0, 3), (Rgb{9, 8, 7}));
    EXPECT_NE(PixelAt(dst, 1, 3), (Rgb{9, 8, 7}));

    // Index path: a background colour missing from the palette is index 255,
    // one that is there is its first index.
    OwnedHandle p8, d8;
    ASSERT_EQ(Qzimage_Create(p8, 4, 4, 8), 1);
    ASSERT_EQ(Qzimage_Create(d8, 4, 4, 8), 1);
    std::vector<unsigned char> r(16, 0), g(16, 0), b(16, 0);
    r[5] = 9, g[5] = 8, b[5] = 7;
    r[6] = 9, g[6] = 8, b[6] = 7;
    ASSERT_EQ(Qzimage_SetPalette(d8, 16, r.data(), g.data(), b.data()), 1);
    ResetRecorder(1, 1, 100);
    ASSERT_EQ(Qzimage_Modify(d8, p8, 0, RecordingMap, nullptr, nullptr, 9, 8, 7), 1);
    EXPECT_EQ(Qzimage_GetIndex(d8, 1, 1), 5);
    ASSERT_EQ(Qzimage_Modify(d8, p8, 0, RecordingMap, nullptr, nullptr, 1, 2, 3), 1);
    EXPECT_EQ(Qzimage_GetIndex(d8, 1, 1), 255);

    // Four channels: the background has alpha 0.
    OwnedHandle s32, d32;
    std::vector<unsigned char> bytes(4 * 4 * 4, 200);
    ASSERT_EQ(Qzimage_CreateFromByte32(s32, 4, 4, bytes.data()), 1);
    ASSERT_EQ(Qzimage_CreateFromByte32(d32, 4, 4, bytes.data()), 1);
    ResetRecorder(1, 1, 2);
    ASSERT_EQ(Qzimage_Modify(d32, s32, 1, RecordingMap, nullptr, nullptr, 9, 8, 7), 1);
    const unsigned char* raw = Qzimage_GetRawImage(d32);
    EXPECT_EQ(raw[(3 * 4 + 3) * 4 + 3], 0);
    EXPECT_EQ(raw[(3 * 4 + 3) * 4 + 2], 9);
    EXPECT_EQ(raw[3], 200);
}

TEST(Modify, BadHandlesAndTheSameImage)
{
    OwnedHandle src, empty;
    MakePicture(src, 4, 4, 24, Busy);
    ResetRecorder(1, 1, 0);
    EXPECT_EQ(Qzimage_Modify(empty, src, 0, RecordingMap, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(Qzimage_Modify(src, empty, 0, RecordingMap, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(Qzimage_Modify(src, 777, 0, RecordingMap, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(Qzimage_Modify(src, src, 0, nullptr, nullptr, nullptr, 0, 0, 0), 0);
    // One image for both: pixels already rewritten are read again. A shift
    // by one column to the left copies column 0 rightward across the row.
    ResetRecorder(1, 1, 0);
    recorder.shift = 0;
    ASSERT_EQ(Qzimage_Modify(src, src, 0,
                             [](double x, double y, double* sx, double* sy) {
                                 *sx = x > 0 ? x - 1 : 0;
                                 *sy = y;
                             },
                             nullptr, nullptr, 0, 0, 0),
              1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(src, x, 2), Busy(0, 2));
}

TEST(Modify, ResizeOnSeveralThreadsMatchesTheCallerPath)
{
    // Large enough for the resize to be split across threads; the caller's
    // mapping runs row by row on this thread. Both must agree exactly.
    // Shrinking too, and at 32 bits: the resize works out its sampling
    // positions and weights once per column and row, the caller path per
    // pixel.
    for (auto [ws, hs, wd, hd, depth] : {std::tuple{157, 131, 611, 503, 24}, std::tuple{611, 503, 157, 131, 24},
                                          std::tuple{157, 131, 611, 503, 32}})
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " to " << wd << "x" << hd << " at " << depth);
        OwnedHandle src, fast, slow;
        MakePicture(src, ws, hs, depth, Busy);
        ASSERT_EQ(Qzimage_Resize(fast, wd, hd, src, mode), 1);
        ASSERT_EQ(Qzimage_Create(slow, wd, hd, depth), 1);
        ResetRecorder(double(ws) / wd, double(hs) / hd, 0);
        ASSERT_EQ(Qzimage_Modify(slow, src, mode, RecordingMap, nullptr, nullptr, 255, 255, 255), 1);
        EXPECT_FALSE(recorder.otherThread);
        const unsigned char* a = Qzimage_GetRawImage(fast);
        const unsigned char* b = Qzimage_GetRawImage(slow);
        const size_t bytes = size_t(Qzimage_GetEffWidth(fast)) * size_t(hd);
        ASSERT_EQ(0, std::memcmp(a, b, bytes));
    }
}

}  // namespace
