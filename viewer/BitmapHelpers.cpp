/*
 * Draws and builds memory bitmaps one pixel at a time, with colours passed around as 0x00BBGGRR.
 * The drawing functions read through BitmapPixel and write through SetBitmapPixel, which clip
 * against their own bitmap, so rectangles may hang over any edge. That pair also hides the pixel
 * depth, so 24-bit and 32-bit bitmaps can be mixed. The creating functions hand a new bitmap to
 * the caller, or null on failure.
 */
#include "BitmapHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Does no checking, so callers test Inside first. Widening y and x to size_t before multiplying
// keeps the byte offset from overflowing int.
unsigned char* PixelAt(const VortanaBitmap* b, int x, int y)
{
    return b->bits + static_cast<size_t>(y) * b->stride + static_cast<size_t>(x) * (b->bitsPerPixel / 8);
}

bool Inside(const VortanaBitmap* b, int x, int y)
{
    return b && b->bits && x >= 0 && y >= 0 && x < b->width && y < b->height;
}

}  // namespace

VortanaBitmap* CreateDibSection(int width, int height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return nullptr;
    // Rows are rounded up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which gives a
    // stride of 16 bytes, not 15.
    const long long stride = ((static_cast<long long>(width) * bitsPerPixel + 31) / 32) * 4;
    if (stride * height > 0x7FFFFFFFLL) return nullptr;
    auto* b = static_cast<VortanaBitmap*>(std::malloc(sizeof(VortanaBitmap)));
    if (!b) return nullptr;
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bitsPerPixel;
    b->stride = static_cast<int>(stride);
    // calloc supplies the black fill. The bits are a separate block from the struct, so a failure
    // here must still release the struct.
    b->bits = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(stride), static_cast<size_t>(height)));
    if (!b->bits) {
        std::free(b);
        return nullptr;
    }
    return b;
}

uint32_t BitmapPixel(const VortanaBitmap* bitmap, int x, int y)
{
    if (!Inside(bitmap, x, y)) return 0;
    const unsigned char* p = PixelAt(bitmap, x, y);
    // Bytes lie in memory as blue, green, red, so red (p[2]) goes to the low byte: bytes 10 20 30
    // in hex become 0x00102030.
    return static_cast<uint32_t>(p[2]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[0]) << 16);
}

void SetBitmapPixel(VortanaBitmap* bitmap, int x, int y, uint32_t colour)
{
    if (!Inside(bitmap, x, y)) return;
    unsigned char* p = PixelAt(bitmap, x, y);
    // The fourth byte of a 32-bit pixel is left as it was.
    p[0] = (colour >> 16) & 0xFF;
    p[1] = (colour >> 8) & 0xFF;
    p[2] = colour & 0xFF;
}

void DrawTransparentBitmap(VortanaDC* dest, int x, int y, int width, int height, const VortanaBitmap* source,
                           int xSrc, int ySrc, uint32_t transparent)
{
    if (!dest || !dest->bitmap || !source || width <= 0 || height <= 0) return;
    // BitmapPixel leaves the top byte 0, so a key colour with anything there would match no pixel.
    transparent &= 0x00FFFFFFu;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            // The mask is white where the image has the transparent colour:
            // there the destination is kept (AND with white, OR with black).
            const uint32_t c = BitmapPixel(source, xSrc + i, ySrc + j);
            if (c == transparent) continue;
            SetBitmapPixel(dest->bitmap, x + i, y + j, c);
        }
    }
}

void TileTransparentBitmap(VortanaDC* dest, int left, int top, int right, int bottom, int stepX, int stepY,
                           int width, int height, const VortanaBitmap* source, int xSrc, int ySrc,
                           uint32_t transparent)
{
    // A step of 0 or less would keep the loops below from ending.
    if (stepX <= 0 || stepY <= 0) return;
    // The right and bottom limits bound where a tile starts, not where it ends: from 0 to 100 in
    // steps of 40, tiles start at 0, 40 and 80, and one 40 wide reaches 120.
    for (int y = top; y < bottom; y += stepY)
        for (int x = left; x < right; x += stepX)
            DrawTransparentBitmap(dest, x, y, width, height, source, xSrc, ySrc, transparent);
}

void DrawBitmap(VortanaDC* dest, int x, int y, const VortanaBitmap* bitmap)
{
    if (!dest || !dest->bitmap || !bitmap) return;
    for (int j = 0; j < bitmap->height; ++j)
        for (int i = 0; i < bitmap->width; ++i) SetBitmapPixel(dest->bitmap, x + i, y + j, BitmapPixel(bitmap, i, j));
}

void TileBitmap(const VortanaBitmap* bitmap, VortanaDC* dest, int width, int height)
{
    if (!bitmap || !dest || bitmap->width <= 0 || bitmap->height <= 0) return;
    // With a bitmap 10 wide the first tile starts at -9, so just its last column shows, at x = 0,
    // and the next tile starts at 1.
    for (int y = 0; y < height; y += bitmap->height)
        for (int x = 1 - bitmap->width; x < width; x += bitmap->width) DrawBitmap(dest, x, y, bitmap);
}

bool PaintBitmapAsRegions(VortanaDC* dest, const VortanaBitmap* bitmap, uint32_t skip, int x, int y)
{
    if (!dest || !dest->bitmap || !bitmap) return false;
    skip &= 0x00FFFFFFu;
    for (int row = bitmap->height - 1; row >= 0; --row) {
        int start = 0;
        while (start < bitmap->width) {
            const uint32_t c = BitmapPixel(bitmap, start, row);
            // A run holds at least one pixel, so start moves on each time round.
            int end = start + 1;
            while (end < bitmap->width && BitmapPixel(bitmap, end, row) == c) ++end;
            if (c != skip)
                for (int i = start; i < end; ++i) SetBitmapPixel(dest->bitmap, x + i, y + row, c);
            start = end;
        }
    }
    return true;
}

VortanaBitmap* LoadBitmapFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test comes first, so the signature bytes and the header copied below are known to
    // be there.
    if (data.size() < 14 + sizeof(vortana::BITMAPINFOHEADER) || data[0] != 'B' || data[1] != 'M') return nullptr;
    vortana::BITMAPINFOHEADER info;
    std::memcpy(&info, data.data() + 14, sizeof(info));
    // Longer header variants are accepted as long as they fit in the file; their extra bytes are
    // stepped over through biSize.
    if (info.biSize < sizeof(info) || info.biSize > data.size() - 14) return nullptr;
    if (info.biWidth <= 0 || info.biHeight == 0 || info.biWidth > 65535 || std::abs(info.biHeight) > 65535)
        return nullptr;
    // Colour count: the header's, else 2 to the bit count for 8 bits or fewer;
    // bit fields bring three masks in place of a table.
    size_t colours = info.biClrUsed;
    if (colours == 0 && info.biBitCount <= 8) colours = size_t(1) << info.biBitCount;
    if (info.biCompression == vortana::BI_BITFIELDS) colours += 3;
    // 14 bytes of file header, the info header, then 4 bytes per entry: a 40-byte header with 256
    // colours puts the bits at 14 + 40 + 1024 = 1078.
    const size_t bitsOffset = 14 + info.biSize + colours * 4;
    // Top-down files, which have a negative height, are refused here, so the height is positive
    // from here on.
    if (bitsOffset > data.size() || info.biHeight < 0) return nullptr;
    const size_t row = ((static_cast<size_t>(info.biBitCount) * info.biWidth + 31) / 32) * 4;
    // The subtraction relies on the check above that bitsOffset lies within the data.
    if (info.biCompression == vortana::BI_RGB && row * static_cast<size_t>(info.biHeight) > data.size() - bitsOffset)
        return nullptr;
    // The platform reads the header, its table or masks and the bits as one packed block.
    std::vector<unsigned char> packed(data.begin() + 14, data.end());
    auto* header = reinterpret_cast<vortana::BITMAPINFOHEADER*>(packed.data());
    // The packed block starts after the 14-byte file header, so the offset into it is that much
    // smaller.
    return vortana::CreateDIBitmap(header, packed.data() + (bitsOffset - 14));
}

VortanaBitmap* GetRotatedBitmap(const VortanaBitmap* bitmap, double radians, uint32_t background)
{
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return nullptr;
    const double c = std::cos(radians), s = std::sin(radians);
    // On the screen (y down) a counter-clockwise turn maps (x, y) to
    // (x c + y s, -x s + y c).
    const double cx[4] = {0, double(bitmap->width), 0, double(bitmap->width)};
    const double cy[4] = {0, 0, double(bitmap->height), double(bitmap->height)};
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (int k = 0; k < 4; ++k) {
        // A 4 x 2 picture turned by 90 degrees (c = 0, s = 1) has corners at x 0 to 2 and y -4 to
        // 0, so the result is 2 wide and 4 high.
        const double rx = cx[k] * c + cy[k] * s, ry = -cx[k] * s + cy[k] * c;
        minX = std::min(minX, rx);
        maxX = std::max(maxX, rx);
        minY = std::min(minY, ry);
        maxY = std::max(maxY, ry);
    }
    // Rounding to nearest absorbs the tiny errors of cos and sin; rounding up could add an empty
    // column at a right angle.
    const int width = static_cast<int>(std::lround(maxX - minX));
    const int height = static_cast<int>(std::lround(maxY - minY));
    VortanaBitmap* out = CreateDibSection(std::max(width, 1), std::max(height, 1), bitmap->bitsPerPixel == 24 ? 24 : 32);
    if (!out) return nullptr;
    for (int y = 0; y < out->height; ++y) {
        for (int x = 0; x < out->width; ++x) {
            // The centre of the new pixel turned back into the picture.
            const double px = x + 0.5 + minX, py = y + 0.5 + minY;
            // The inverse turn. In the 4 x 2 example, new pixel (0, 0) has px = 0.5 and py = -3.5,
            // giving sx = 3.5 and sy = 0.5, which is source pixel (3, 0). Walking the new pixels
            // rather than the old ones leaves no holes.
            const double sx = px * c - py * s, sy = px * s + py * c;
            // floor, not a plain cast: a cast would turn -0.5 into 0 and repeat the edge pixels
            // outside the picture.
            const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
            // Inside is asked separately because BitmapPixel gives black, not the background,
            // outside the source.
            SetBitmapPixel(out, x, y, Inside(bitmap, ix, iy) ? BitmapPixel(bitmap, ix, iy) : background);
        }
    }
    return out;
}
