// Colour reduction: the exact path, median cut, the scaling for pictures of
// many colours, and the raster log on failure.
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ColourReduction.h"

namespace qzimage {
namespace {

struct Reduced {
    std::vector<uint8_t> indexes;
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    int count = 0;
    char message[128] = {};
};

Reduced Reduce(const std::vector<uint8_t>& rgb, int width, int height)
{
    Reduced out;
    uint8_t* idx = ReduceColours(rgb.data(), width, height, 255, out.r, out.g, out.b, out.message, sizeof out.message,
                                 &out.count);
    EXPECT_NE(idx, nullptr);
    if (idx) {
        out.indexes.assign(idx, idx + size_t(width) * size_t(height));
        std::free(idx);
    }
    return out;
}

std::vector<uint8_t> Distinct(int colours, int pixels)
{
    std::vector<uint8_t> rgb(size_t(pixels) * 3);
    for (int i = 0; i < pixels; ++i) {
        const uint32_t c = uint32_t(i % colours) * 2654435761u;  // spread over the cube
        rgb[3 * size_t(i)] = uint8_t(c >> 24);
        rgb[3 * size_t(i) + 1] = uint8_t(c >> 16);
        rgb[3 * size_t(i) + 2] = uint8_t(c >> 8);
    }
    return rgb;
}

TEST(ColourReduction, ExactPathSortsThePalette)
{
    const std::vector<uint8_t> rgb = Distinct(255, 255 * 3);
    const Reduced out = Reduce(rgb, 255, 3);
    EXPECT_EQ(out.count, 255);
    EXPECT_STREQ(out.message, "Compressione dei colori non necessaria.");
    for (int k = 1; k < out.count; ++k) {
        const uint32_t prev = (uint32_t(out.r[k - 1]) << 16) | (uint32_t(out.g[k - 1]) << 8) | out.b[k - 1];
        const uint32_t cur = (uint32_t(out.r[k]) << 16) | (uint32_t(out.g[k]) << 8) | out.b[k];
        ASSERT_LT(prev, cur);
    }
    for (size_t i = 0; i < out.indexes.size(); ++i) {
        ASSERT_LE(out.indexes[i], 254);
        ASSERT_EQ(out.r[out.indexes[i]], rgb[3 * i]);
        ASSERT_EQ(out.g[out.indexes[i]], rgb[3 * i + 1]);
        ASSERT_EQ(out.b[out.indexes[i]], rgb[3 * i + 2]);
    }
}

TEST(ColourReduction, SingleColourAndMedianCut)
{
    const Reduced one = Reduce(std::vector<uint8_t>(30, 77), 5, 2);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.r[0], 77);
    for (uint8_t i : one.indexes) EXPECT_EQ(i, 0);

    // 256 colours: median cut, at most 255 entries, each pixel mapped to its
    // nearest entry.
    const std::vector<uint8_t> rgb = Distinct(256, 256 * 4);
    const Reduced cut = Reduce(rgb, 256, 4);
    EXPECT_LE(cut.count, 255);
    EXPECT_GT(cut.count, 200);
    EXPECT_STREQ(cut.message, "");
    for (size_t i = 0; i < cut.indexes.size(); ++i) {
        const int k = cut.indexes[i];
        ASSERT_LT(k, cut.count);
        const auto dist = [&](int e) {
            const int dr = rgb[3 * i] - cut.r[e], dg = rgb[3 * i + 1] - cut.g[e], db = rgb[3 * i + 2] - cut.b[e];
            return dr * dr + dg * dg + db * db;
        };
        for (int e = 0; e < cut.count; ++e) ASSERT_LE(dist(k), dist(e));
    }
}

TEST(ColourReduction, ManyColoursAreScaledFirst)
{
    // 40000 distinct colours do not fit the histogram: the picture is first
    // brought to 128 levels a channel, so every palette value is c x 255 / 127.
    const int w = 200, h = 200;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int i = 0; i < w * h; ++i) {
        rgb[3 * size_t(i)] = uint8_t(i & 0xFF);
        rgb[3 * size_t(i) + 1] = uint8_t((i >> 8) & 0xFF);
        rgb[3 * size_t(i) + 2] = uint8_t((i * 7) & 0xFF);
    }
    const Reduced out = Reduce(rgb, w, h);
    EXPECT_EQ(out.count, 255);
    std::set<int> onScale;
    for (int c = 0; c <= 127; ++c) onScale.insert(c * 255 / 127);
    for (int k = 0; k < out.count; ++k) {
        ASSERT_TRUE(onScale.count(out.r[k]) && onScale.count(out.g[k]) && onScale.count(out.b[k])) << k;
    }
}

TEST(ColourReduction, MedianCutSplitsTheWidestWeightedChannel)
{
    // Two clusters far apart in green: the first split separates them, and
    // each representative is its cluster's weighted mean.
    std::vector<HistColour> colours = {{10, 0, 0, 3}, {12, 0, 0, 1}, {10, 200, 0, 2}, {14, 200, 0, 2}};
    const std::vector<HistColour> reps = MedianCut(colours, 8, 255, 2);
    ASSERT_EQ(reps.size(), 2u);
    std::set<std::pair<int, int>> got;
    for (const HistColour& c : reps) got.insert({c.r, c.g});
    EXPECT_TRUE(got.count({10, 0}));   // (10 x 3 + 12) / 4 = 10 (integer)
    EXPECT_TRUE(got.count({12, 200}));
}

}  // namespace
}  // namespace qzimage
