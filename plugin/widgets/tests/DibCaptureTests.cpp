// Pictures painted and captured into 32-bit bitmaps: colour ramps, pictures
// drawn to a size, a bitmap redrawn; and handing a bitmap over.
#include <gtest/gtest.h>

#include <QImage>

#include "DibDraw.h"
#include "DibImage.h"
#include "QtTestApp.h"

namespace {

// The stored value of pixel (x, y), y counted from the top of the picture.
uint32_t Stored(const CDibImage& dib, int x, int y)
{
    const uint8_t* p = dib.Bits().data() + size_t(dib.GetBytesPerRow()) * size_t(dib.GetHeight() - 1 - y) + 4 * x;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t Ref(int r, int g, int b) { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16); }
constexpr uint32_t Packed(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

class DibCapture : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
};

}  // namespace

TEST_F(DibCapture, HorizontalRampPaintsOneBandPerStepWithoutTheEndColour)
{
    CDibImage dib;
    ASSERT_TRUE(dib.CreateColorRamp(Ref(0, 0, 255), Ref(0, 0, 0), Ref(255, 0, 0), 255, 4, 0));
    EXPECT_EQ(dib.GetBitCount(), 32);
    EXPECT_EQ(dib.GetWidth(), 255);
    EXPECT_EQ(dib.GetHeight(), 4);
    EXPECT_TRUE(dib.ColorTable().empty());
    for (int x = 0; x < 255; ++x)
        for (int y : {0, 3}) ASSERT_EQ(Stored(dib, x, y), Packed(x, 0, 0)) << x << "," << y;
    // Wider than the steps: bands of whole pixels from the scaled edges.
    ASSERT_TRUE(dib.CreateColorRamp(0, Ref(10, 20, 30), Ref(14, 20, 30), 10, 1, 0));
    const uint32_t expected[10] = {Packed(10, 20, 30), Packed(10, 20, 30), Packed(11, 20, 30), Packed(11, 20, 30),
                                   Packed(11, 20, 30), Packed(12, 20, 30), Packed(12, 20, 30), Packed(13, 20, 30),
                                   Packed(13, 20, 30), Packed(13, 20, 30)};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(Stored(dib, x, 0), expected[x]) << x;
    // A falling component steps down.
    ASSERT_TRUE(dib.CreateColorRamp(0, Ref(0, 200, 0), Ref(0, 100, 0), 100, 1, 0));
    EXPECT_EQ(Stored(dib, 0, 0), Packed(0, 200, 0));
    EXPECT_EQ(Stored(dib, 99, 0), Packed(0, 101, 0));
}

TEST_F(DibCapture, EqualColoursPaintNothingAndVerticalRampsStartAtTheTop)
{
    CDibImage dib;
    ASSERT_TRUE(dib.CreateColorRamp(Ref(1, 2, 3), Ref(50, 60, 70), Ref(50, 60, 70), 8, 8, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(Stored(dib, x, y), Packed(1, 2, 3));
    ASSERT_TRUE(dib.CreateColorRamp(0, Ref(0, 0, 0), Ref(0, 0, 64), 3, 64, 1));
    for (int y = 0; y < 64; ++y) EXPECT_EQ(Stored(dib, 2, y), Packed(0, 0, y)) << y;
    // The first stored row is the bottom of the picture.
    const uint8_t* first = dib.Bits().data();
    EXPECT_EQ(first[0], 63);
    EXPECT_FALSE(dib.CreateColorRamp(0, 0, Ref(255, 0, 0), 0, 10, 0));
    EXPECT_FALSE(dib.CreateColorRamp(0, 0, Ref(255, 0, 0), 10, 40000, 1));
}

TEST_F(DibCapture, PicturesAndRecapture)
{
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 255, 0));
    picture.setPixel(0, 1, qRgb(0, 0, 255));
    picture.setPixel(1, 1, qRgb(255, 255, 255));
    CDibImage dib;
    ASSERT_TRUE(dib.CreateFromPicture(picture, 4, 4));
    EXPECT_EQ(Stored(dib, 0, 0), Packed(255, 0, 0));
    EXPECT_EQ(Stored(dib, 3, 0), Packed(0, 255, 0));
    EXPECT_EQ(Stored(dib, 0, 3), Packed(0, 0, 255));
    EXPECT_EQ(Stored(dib, 3, 3), Packed(255, 255, 255));
    EXPECT_FALSE(dib.CreateFromPicture(QImage(), 4, 4));

    // A 24-bit picture redrawn becomes 32 bits with the same pixels.
    ASSERT_TRUE(DibFromImage(dib, picture, 24));
    EXPECT_EQ(dib.GetBitCount(), 24);
    ASSERT_TRUE(dib.Recapture());
    EXPECT_EQ(dib.GetBitCount(), 32);
    EXPECT_EQ(dib.GetWidth(), 2);
    EXPECT_EQ(Stored(dib, 1, 0), Packed(0, 255, 0));
    EXPECT_EQ(Stored(dib, 0, 1), Packed(0, 0, 255));
    CDibImage empty;
    EXPECT_FALSE(empty.Recapture());
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(DibCapture, DetachHandsThePictureOver)
{
    CDibImage dib;
    ASSERT_TRUE(dib.CreateColorRamp(0, Ref(0, 0, 0), Ref(9, 0, 0), 9, 2, 0));
    dib.SetDrawDib(1);
    const std::vector<uint8_t> bits = dib.Bits();
    CDibImage taken = dib.Detach();
    EXPECT_TRUE(dib.IsEmpty());
    EXPECT_EQ(dib.GetWidth(), 0);
    EXPECT_FALSE(dib.IsDrawDib());
    EXPECT_EQ(taken.Bits(), bits);
    EXPECT_EQ(taken.GetWidth(), 9);
    EXPECT_EQ(taken.GetBitCount(), 32);
    EXPECT_TRUE(CDibImage().Detach().IsEmpty());
    // Too few pixels for the size: refused, the picture stays.
    const uint32_t three[3] = {1, 2, 3};
    EXPECT_FALSE(taken.CaptureRgb(2, 2, three, 3));
    EXPECT_EQ(taken.Bits(), bits);
}
