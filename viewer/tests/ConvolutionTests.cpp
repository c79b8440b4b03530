// The convolution filter and the filtered resize, with ImageMagick's
// convolution as the reference.
#include <cstdio>
#include <cstdlib>

#include "ConvolutionFilter.h"
#include "ViewerTestSupport.h"

namespace {

using viewer_test::Image;
using viewer_test::MakeImage;
using viewer_test::PixelAt;

// The stride is in bytes and may exceed three bytes per pixel; padding gets the fill value too.
std::vector<uint8_t> Grid(int height, int stride, uint8_t value)
{
    return std::vector<uint8_t>(static_cast<size_t>(stride) * height, value);
}

// Points at the first of the pixel's three bytes, so a fill of 6 bytes from here covers two
// pixels.
uint8_t* At(std::vector<uint8_t>& rows, int stride, int x, int y) { return &rows[y * stride + x * 3]; }

// One white pixel on black reads the kernel back: each neighbour receives 255 times its weight
// over the divisor 15, so the centre weight 3 gives 51.
TEST(ConvolutionFilter, WhitePixelSpreadsByTheThreeByThreeWeights)
{
    const int w = 5, h = 5, stride = 16;
    // Five pixels take 15 bytes, which leaves byte 15 of each row as padding.
    std::vector<uint8_t> rows = Grid(h, stride, 0);
    std::fill_n(At(rows, stride, 2, 2), 3, 255);
    ASSERT_TRUE(CConvolutionFilter::Gaussian3x3().Apply(rows.data(), w, h, stride, -1, -1, -1));
    EXPECT_EQ(*At(rows, stride, 2, 2), 51);  // 3/15 of white, truncated
    EXPECT_EQ(*At(rows, stride, 1, 2), 34);  // 2/15
    EXPECT_EQ(*At(rows, stride, 2, 3), 34);
    EXPECT_EQ(*At(rows, stride, 1, 1), 17);  // 1/15
    EXPECT_EQ(*At(rows, stride, 0, 0), 0);
    EXPECT_EQ(rows[15], 0) << "padding bytes stay";
}

TEST(ConvolutionFilter, UniformImagesKeepTheirColourUpToTheEdges)
{
    // Seven pixels fill the 21-byte stride, so the loop below compares pixel bytes only. A kernel
    // that lost its weights beyond the border without correcting the divisor would darken the
    // edge.
    for (auto filter : {CConvolutionFilter::Gaussian3x3(), CConvolutionFilter::Gaussian5x5()}) {
        std::vector<uint8_t> rows = Grid(6, 21, 137);
        ASSERT_TRUE(filter.Apply(rows.data(), 7, 6, 21, -1, -1, -1));
        for (uint8_t v : rows) ASSERT_EQ(v, 137) << filter.m_name.c_str();
    }
}

TEST(ConvolutionFilter, TheKeyColourIsNeitherChangedNorMixedIn)
{
    const int w = 6, h = 4, stride = 18;
    std::vector<uint8_t> rows = Grid(h, stride, 200);
    for (int y = 0; y < h; ++y) std::fill_n(At(rows, stride, 0, y), 6, 0);  // two black columns
    std::vector<uint8_t> keyed = rows;
    // With black as the key colour, the pixels of value 200 beside the black columns must average
    // to 200 again; black entering the sum would lower them, as the run without a key shows.
    ASSERT_TRUE(CConvolutionFilter::Gaussian5x5().Apply(keyed.data(), w, h, stride, 0, 0, 0));
    EXPECT_EQ(keyed, rows) << "black stays black and does not darken its neighbours";
    ASSERT_TRUE(CConvolutionFilter::Gaussian5x5().Apply(rows.data(), w, h, stride, -1, -1, -1));
    // The 5x5 kernel reaches two pixels to each side, so column 0 takes in the bright column 2.
    EXPECT_GT(*At(rows, stride, 0, 0), 0) << "without a key the black is smoothed";
    EXPECT_LT(*At(rows, stride, 2, 0), 200);
}

TEST(ConvolutionFilter, SizesAndWeights)
{
    CConvolutionFilter f = CConvolutionFilter::Gaussian3x3();
    // An even size has no centre. The refusal must leave the old kernel whole, its divisor
    // included.
    EXPECT_FALSE(f.SetSize(4));
    EXPECT_EQ(f.GetSize(), 3);
    EXPECT_EQ(f.GetValue(1, 1), 3.0);
    EXPECT_EQ(f.m_divisor, 15.0);
    ASSERT_TRUE(f.SetSize(5));
    // A new size starts as the identity kernel: 1 in the centre, 0 elsewhere, divisor 1.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(f.GetValue(r, c), r == 2 && c == 2 ? 1.0 : 0.0);
    EXPECT_EQ(f.m_divisor, 1.0);
    f.SetValue(0, 4, 7.5);
    EXPECT_EQ(f.GetValue(0, 4), 7.5);
    CConvolutionFilter copy = f;
    EXPECT_EQ(copy.GetValue(0, 4), 7.5);
    // A non-integer kernel goes through the double-precision path.
    std::vector<uint8_t> rows = Grid(3, 9, 100);
    // Back at size 3 the kernel is the identity again; with 0.5 in the centre and the bias, 100
    // becomes 50 + 10.4 = 60.4, stored as 60.
    f.SetSize(3);
    f.SetValue(1, 1, 0.5);
    f.m_bias = 10.4;
    ASSERT_TRUE(f.Apply(rows.data(), 3, 3, 9, -1, -1, -1));
    EXPECT_EQ(rows[4], 60);
    // Four pixels need 12 bytes and the stride has 9.
    EXPECT_FALSE(f.Apply(rows.data(), 4, 3, 9, -1, -1, -1)) << "stride shorter than a row";
}

// ImageMagick's convolution of the same picture with the edge pixels
// repeated: it rounds where the filter truncates, so they agree within 1.
TEST(ConvolutionFilter, FiveByFiveMatchesImageMagick)
{
    if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    const int w = 37, h = 23;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // The fixed seed gives the same noise picture on each run. The top byte is taken because the
    // low bits of such a generator repeat after short periods.
    uint32_t seed = 99;
    for (auto& v : rgb) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    const std::string dir = std::filesystem::temp_directory_path().string() + "/viewer_im_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    viewer_test::WriteFile(dir + "/in.rgb", rgb);
    const std::string command = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 rgb:" +
                                dir + "/in.rgb -virtual-pixel edge -convolve "
                                "'1,1,2,1,1,1,2,4,2,1,2,4,8,4,2,1,2,4,2,1,1,1,2,1,1' rgb:" + dir + "/out.rgb";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> reference = viewer_test::ReadFile(dir + "/out.rgb");
    std::filesystem::remove_all(dir);
    // Checked before the comparison, which indexes both buffers by the size of rgb.
    ASSERT_EQ(reference.size(), rgb.size());
    // Our rows are blue, green, red: a per-pixel swap, which the filter does
    // not care about.
    ASSERT_TRUE(CConvolutionFilter::Gaussian5x5().Apply(rgb.data(), w, h, w * 3, -1, -1, -1));
    int worst = 0;
    for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(int(rgb[i]) - int(reference[i])));
    EXPECT_LE(worst, 1);
}

TEST(ResizeImageFiltered, SameSizeLeavesTheDestinationAlone)
{
    Image src, dst;
    MakeImage(src.h, 8, 8, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    MakeImage(dst.h, 2, 2, [](int, int) { return std::array<int, 3>{9, 9, 9}; });
    for (int filter : {-1, 0, 1, 2}) {
        // The target size equals the source size, so the call answers 1 without writing: dst stays
        // 2 x 2 and grey, whatever the filter.
        EXPECT_EQ(ResizeImageFiltered(dst.h, 8, 8, src.h, 1, filter, -1, -1, -1), 1);
        EXPECT_EQ(Qzimage_GetWidth(dst.h), 2);
        EXPECT_EQ(PixelAt(dst.h, 0, 0), (std::array<int, 3>{9, 9, 9}));
    }
}

TEST(ResizeImageFiltered, SmoothsACopyAndNeverTheSource)
{
    Image src, dst;
    // A one-pixel checkerboard: halving without smoothing keeps its extremes,
    // the 5x5 Gaussian first brings every pixel near the middle grey.
    MakeImage(src.h, 16, 16, [](int x, int y) {
        const int v = (x + y) % 2 ? 255 : 0;
        return std::array<int, 3>{v, v, v};
    });
    ASSERT_TRUE(ResizeImageFiltered(dst.h, 8, 8, src.h, 0, 2, -1, -1, -1));
    EXPECT_EQ(Qzimage_GetWidth(dst.h), 8);
    // The 5x5 weights split 28 to 24 between the two colours of the board, so smoothed pixels lie
    // near 137 or 117. The outer ring is skipped because there the kernel reaches past the border.
    for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x) EXPECT_NEAR(PixelAt(dst.h, x, y)[0], 127, 20);
    EXPECT_EQ(PixelAt(src.h, 0, 0)[0], 0) << "the source is untouched";
    EXPECT_EQ(PixelAt(src.h, 1, 0)[0], 255);
    Image plain;
    ASSERT_TRUE(ResizeImageFiltered(plain.h, 8, 8, src.h, 0, 0, -1, -1, -1));
    const int v = PixelAt(plain.h, 3, 3)[0];
    // Filter 0 does not smooth; a value in between would mean that pixels had been averaged.
    EXPECT_TRUE(v == 0 || v == 255) << v;
}

}  // namespace
