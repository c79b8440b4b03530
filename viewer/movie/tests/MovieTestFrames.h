// Frames for the movie tests: a grey picture that changes a little from
// frame to frame, a red block in its top-left corner and a blue one in its
// bottom-right corner, so that a decoded picture shows which way up it is.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Gdi.h"

struct BitmapDeleter {
    void operator()(VortanaBitmap* b) const { VortanaBitmapFree(b); }
};
using BitmapPtr = std::unique_ptr<VortanaBitmap, BitmapDeleter>;

constexpr int kBlock = 16;

// bitsPerPixel 32 (blue, green, red, unused) or 24; rows top-down.
inline BitmapPtr MakeFrame(int width, int height, int index, int bitsPerPixel = 32)
{
    BitmapPtr b(VortanaBitmapCreate(width, height));
    if (!b) return b;
    if (bitsPerPixel == 24) {
        b->bitsPerPixel = 24;
        b->stride = (width * 3 + 3) & ~3;
        std::free(b->bits);
        b->bits = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(b->stride), static_cast<size_t>(height)));
    }
    const int bpp = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = b->bits + static_cast<size_t>(y) * b->stride;
        for (int x = 0; x < width; ++x) {
            unsigned char* p = row + x * bpp;
            unsigned char blue = static_cast<unsigned char>(100 + (x + index * 3) % 40);
            unsigned char green = static_cast<unsigned char>(100 + (y + index * 2) % 40);
            unsigned char red = 110;
            if (x < kBlock && y < kBlock) blue = 0, green = 0, red = 255;
            if (x >= width - kBlock && y >= height - kBlock) blue = 255, green = 0, red = 0;
            p[0] = blue;
            p[1] = green;
            p[2] = red;
            if (bpp == 4) p[3] = 0;
        }
    }
    return b;
}

// The same picture as raw rows of a bottom-up bitmap, no row padding.
inline std::vector<uint8_t> BottomUpBits(const VortanaBitmap& b)
{
    const int bpp = b.bitsPerPixel / 8;
    const size_t row = static_cast<size_t>(b.width) * bpp;
    std::vector<uint8_t> out(row * static_cast<size_t>(b.height));
    for (int y = 0; y < b.height; ++y)
        std::copy_n(b.bits + static_cast<size_t>(y) * b.stride, row, out.data() + row * (b.height - 1 - y));
    return out;
}

// RGB of a pixel of a decoded picture (3 bytes a pixel, rows top-down).
struct Rgb {
    int r, g, b;
};
inline Rgb PixelAt(const std::vector<uint8_t>& rgb, int width, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
}
inline bool IsRed(Rgb p) { return p.r > 190 && p.g < 70 && p.b < 70; }
inline bool IsBlue(Rgb p) { return p.b > 190 && p.r < 70 && p.g < 70; }
