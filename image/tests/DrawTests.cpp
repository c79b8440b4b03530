// Drawing into memory bitmaps, display bitmaps, and the user-interface side
// (window capture and clipboard) through a registered hook.
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ImageTable.h"
#include "Qzimage.h"

namespace {

uint32_t PixelAt(const VortanaBitmap* b, int x, int y)
{
    const uint8_t* p = b->bits + y * b->stride + 4 * x;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override { h = Qzimage_New(); }
    void TearDown() override
    {
        Qzimage_Delete(h);
        QzimageUi_SetHook(nullptr);
    }

    // A 24-bit picture whose colour encodes its position: red = x, green =
    // row from the top, blue = 7.
    void MakeGradient(int width, int height)
    {
        ASSERT_EQ(Qzimage_Create(h, width, height, 24), 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) Qzimage_SetRGB(h, x, height - 1 - y, x & 0xFF, y & 0xFF, 7);
    }

    int h = -1;
};

TEST_F(DrawTest, StretchScalesWithNearestPixels)
{
    MakeGradient(4, 3);
    VortanaBitmap* target = VortanaBitmapCreate(10, 8);
    VortanaDC dc{target};
    // Twice the size at (1, 1).
    ASSERT_EQ(Qzimage_Stretch(h, &dc, 1, 1, 8, 6, 0, 0, 4, 3), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(target, 1 + x, 1 + y), (uint32_t(x / 2) << 16) | (uint32_t(y / 2) << 8) | 7);
    EXPECT_EQ(PixelAt(target, 0, 0), 0u);
    EXPECT_EQ(PixelAt(target, 9, 7), 0u);

    // A source rectangle counts its rows from the bottom of the picture:
    // (1, 1, 2, 1) is the middle row, columns 1 and 2.
    VortanaBitmap* small = VortanaBitmapCreate(2, 1);
    VortanaDC dc2{small};
    ASSERT_EQ(Qzimage_Stretch(h, &dc2, 0, 0, 2, 1, 1, 1, 2, 1), 1);
    EXPECT_EQ(PixelAt(small, 0, 0), 0x010107u);
    EXPECT_EQ(PixelAt(small, 1, 0), 0x020107u);

    // Draw copies one to one; a null context draws nothing and answers 1.
    ASSERT_EQ(Qzimage_Draw(h, &dc2, 0, 0, -1, -1, 0, 0), 1);
    EXPECT_EQ(PixelAt(small, 1, 0), 0x010007u);
    EXPECT_EQ(Qzimage_Draw(h, nullptr, 0, 0, -1, -1, 0, 0), 1);
    EXPECT_EQ(Qzimage_Stretch(h, nullptr, 0, 0, -1, -1, 0, 0, -1, -1), 0);
    // Sizes and places no picture has draw nothing, without overflowing.
    EXPECT_EQ(Qzimage_Stretch(h, &dc2, 0, 0, 2, 1, 0, 0, INT_MAX, INT_MAX), 0);
    EXPECT_EQ(Qzimage_Stretch(h, &dc2, INT_MIN, INT_MAX, 2, 1, INT_MIN, 0, -1, -1), 0);
    EXPECT_EQ(Qzimage_Stretch(h, &dc2, 0, 0, 2, 1, 0, 0, 2000, -7), 0);
    EXPECT_EQ(PixelAt(small, 1, 0), 0x010007u);
    VortanaBitmapFree(small);
    VortanaBitmapFree(target);
}

TEST_F(DrawTest, LargeSourcesSplitIntoQuadrantsWithoutSeams)
{
    for (int size : {1025, 2050, 1500}) {
        SCOPED_TRACE(size);
        const int width = size, height = size == 1500 ? 1031 : 3;
        MakeGradient(width, height);
        VortanaBitmap* target = VortanaBitmapCreate(width, height);
        VortanaDC dc{target};
        ASSERT_EQ(Qzimage_Stretch(h, &dc, 0, 0, -1, -1, 0, 0, -1, -1), 1);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (PixelAt(target, x, y) != ((uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | 7)) ++wrong;
        EXPECT_EQ(wrong, 0);
        VortanaBitmapFree(target);
    }
}

TEST_F(DrawTest, TransparentIndexShowsTheBackgroundAndKeepsTheIndexes)
{
    // 8-bit: index 0 black, 1 white, 2 red, 3 green (the transparent one).
    std::vector<unsigned char> idx(64 * 40);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<unsigned char>((i % 3 == 0) ? 3 : 2);
    ASSERT_EQ(Qzimage_CreateFromByte(h, 64, 40, idx.data()), 1);
    unsigned char r[4] = {0, 255, 255, 0}, g[4] = {0, 255, 0, 255}, b[4] = {0, 255, 0, 0};
    ASSERT_EQ(Qzimage_SetPalette(h, 4, r, g, b), 1);
    // Formats that store a transparent index (GIF, PNG) set it on reading.
    qzimage::LookupHandle(h)->GetFormat()->SetTransparentIndex(3);
    int tr = 0, tg = 0, tb = 0;
    EXPECT_EQ(Qzimage_GetTransparentColor(h, &tr, &tg, &tb), 1);
    EXPECT_EQ(tg, 255);

    VortanaBitmap* target = VortanaBitmapCreate(128, 80);
    for (int i = 0; i < 128 * 80; ++i) {
        target->bits[4 * i] = 0x40;  // a blue background
    }
    VortanaDC dc{target};
    ASSERT_EQ(Qzimage_Stretch(h, &dc, 0, 0, 128, 80, 0, 0, -1, -1), 1);
    int wrong = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 128; ++x) {
            // Destination row y shows picture row y / 2 from the top, which
            // is input row 39 - y / 2.
            const size_t i = size_t(39 - y / 2) * 64 + size_t(x / 2);
            const uint32_t expected = idx[i] == 3 ? 0x000040u : 0xFF0000u;
            if (PixelAt(target, x, y) != expected) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // The pixels hold their indexes again.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(Qzimage_GetIndex(h, x, y), idx[size_t(y) * 64 + size_t(x)]);
    VortanaBitmapFree(target);
}

TEST_F(DrawTest, DisplayBitmapsAndCopies)
{
    MakeGradient(3, 2);
    VortanaBitmap* bitmap = Qzimage_Copy2HBitmap(h);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->bitsPerPixel, 32);
    EXPECT_EQ(PixelAt(bitmap, 2, 1), 0x020107u);
    const int other = Qzimage_New();
    ASSERT_EQ(Qzimage_CreateFromBitmap(other, bitmap), 1);
    EXPECT_EQ(Qzimage_GetDepth(other), 24);
    unsigned char r, g, b;
    ASSERT_EQ(Qzimage_GetRGB(other, 2, 0, &r, &g, &b), 1);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(g, 1);
    VortanaBitmapFree(bitmap);
    EXPECT_EQ(Qzimage_CreateFromBitmap(other, nullptr), 0);
    Qzimage_Delete(other);
}

// A UI side of our own: windows are bitmaps, the clipboard one slot.
struct FakeUi {
    VortanaBitmap* window = nullptr;
    VortanaBitmap* clipboard = nullptr;
    int messages = 0;
    static VortanaBitmap* Capture(void* ctx, VortanaWindow w)
    {
        auto* ui = static_cast<FakeUi*>(ctx);
        if (w != ui) return nullptr;
        VortanaBitmap* copy = VortanaBitmapCreate(ui->window->width, ui->window->height);
        memcpy(copy->bits, ui->window->bits, size_t(copy->stride) * size_t(copy->height));
        return copy;
    }
    static int SetClipboard(void* ctx, VortanaWindow, VortanaBitmap* b)
    {
        auto* ui = static_cast<FakeUi*>(ctx);
        VortanaBitmapFree(ui->clipboard);
        ui->clipboard = b;
        return 1;
    }
    static void Message(void* ctx, const char*, const char*) { ++static_cast<FakeUi*>(ctx)->messages; }
};

TEST_F(DrawTest, CaptureAndClipboardGoThroughTheUiHook)
{
    MakeGradient(3, 2);
    // Without a hook both fail cleanly.
    EXPECT_EQ(Qzimage_CopyToClipboard(h, nullptr), 0);
    const int shot = Qzimage_New();
    EXPECT_EQ(Qzimage_CreateFromWindow(shot, nullptr), 0);

    FakeUi ui;
    ui.window = VortanaBitmapCreate(6, 5);
    for (int i = 0; i < 6 * 5; ++i) memset(ui.window->bits + 4 * i, 0x20, 3);
    QzimageUiHook hook{&ui, &FakeUi::Capture, &FakeUi::SetClipboard, &FakeUi::Message};
    QzimageUi_SetHook(&hook);

    EXPECT_EQ(Qzimage_CopyToClipboard(h, &ui), 1);
    ASSERT_NE(ui.clipboard, nullptr);
    EXPECT_EQ(PixelAt(ui.clipboard, 1, 0), 0x010007u);
    const int empty = Qzimage_New();
    EXPECT_EQ(Qzimage_CopyToClipboard(empty, &ui), 0);
    Qzimage_Delete(empty);

    ASSERT_EQ(Qzimage_CreateFromWindow(shot, &ui), 1);
    EXPECT_EQ(Qzimage_GetWidth(shot), 6);
    EXPECT_EQ(Qzimage_GetDepth(shot), 32);
    EXPECT_EQ(Qzimage_GetImageType(shot), 0);
    // A red polyline of pen width 1 along the top row, window coordinates.
    const int xs[2] = {0, 5}, ys[2] = {0, 0};
    ASSERT_EQ(Qzimage_CreateFromWindowEX(shot, &ui, 2, xs, ys, 1, 0x0000FF), 1);
    unsigned char r, g, b;
    ASSERT_EQ(Qzimage_GetRGB(shot, 2, 4, &r, &g, &b), 1);  // top row is stored row 4
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    ASSERT_EQ(Qzimage_GetRGB(shot, 2, 3, &r, &g, &b), 1);
    EXPECT_EQ(r, 0x20);
    // No polyline with n = 0: the same as a plain capture.
    ASSERT_EQ(Qzimage_CreateFromWindowEX(shot, &ui, 0, xs, ys, 3, 0x0000FF), 1);
    ASSERT_EQ(Qzimage_GetRGB(shot, 2, 4, &r, &g, &b), 1);
    EXPECT_EQ(r, 0x20);
    // A pen far wider than the window covers it, and stops at its edges.
    ASSERT_EQ(Qzimage_CreateFromWindowEX(shot, &ui, 2, xs, ys, INT_MAX, 0x00FF00), 1);
    ASSERT_EQ(Qzimage_GetRGB(shot, 5, 0, &r, &g, &b), 1);
    EXPECT_EQ(g, 255);
    // A window the UI cannot capture.
    EXPECT_EQ(Qzimage_CreateFromWindow(shot, nullptr), 0);

    Qzimage_Delete(shot);
    VortanaBitmapFree(ui.window);
    VortanaBitmapFree(ui.clipboard);
}

}  // namespace
