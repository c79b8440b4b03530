#include "ImageDecode.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <png.h>

#include "Qzimage.h"

namespace fotrix {
namespace {

constexpr int kTypeBmp = 0, kTypeJpeg = 1, kTypeGif = 2, kTypePng = 3, kTypeJpeg2000 = 15;

// One raster-library image, deleted on every path out.
struct ImageHandle {
    QzimageHandle h = Qzimage_New();
    ~ImageHandle()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

constexpr int64_t kDefaultMaxPixels = int64_t(1) << 26;
std::atomic<int64_t> g_maxPixels{kDefaultMaxPixels};

uint32_t BigEndian32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The raster library reads what it can of a cut PNG or JPEG file and keeps
// the rows that arrived. A cut download must fail here instead, so the file
// must reach its end marker: the PNG chunks up to IEND within the bytes, the
// JPEG end-of-image marker among its last bytes.
bool IsComplete(int type, const uint8_t* b, size_t n)
{
    if (type == kTypePng) {
        size_t pos = 8;
        while (pos + 12 <= n) {
            const uint64_t length = BigEndian32(b + pos);
            if (std::memcmp(b + pos + 4, "IEND", 4) == 0) return true;
            pos += 12 + length;
        }
        return false;
    }
    if (type == kTypeJpeg) {
        const size_t from = n > 64 ? n - 64 : 0;
        for (size_t i = n; i-- > from + 1;)
            if (b[i - 1] == 0xFF && b[i] == 0xD9) return true;
        return false;
    }
    return true;
}

// A code-stream starts with its size marker: a tiny stream may claim a huge
// picture, and decoding it would take minutes and gigabytes.
bool CodeStreamSizeAccepted(const uint8_t* b, size_t n)
{
    if (n < 24 || b[0] != 0xFF || b[1] != 0x4F || b[2] != 0xFF || b[3] != 0x51) return false;
    const uint32_t xsiz = BigEndian32(b + 8), ysiz = BigEndian32(b + 12);
    const uint32_t xo = BigEndian32(b + 16), yo = BigEndian32(b + 20);
    if (xsiz <= xo || ysiz <= yo) return false;
    // Two 32-bit sides: their product fits an unsigned 64-bit value.
    const uint64_t pixels = uint64_t(xsiz - xo) * uint64_t(ysiz - yo);
    int64_t limit = g_maxPixels.load(std::memory_order_relaxed);
    const long long library = Qzimage_GetMaxImagePixels();
    if (library > 0 && library < limit) limit = library;
    return limit > 0 && pixels <= static_cast<uint64_t>(limit);
}

}  // namespace

void SetMaxDecodePixels(int64_t pixels) { g_maxPixels.store(pixels > 0 ? pixels : kDefaultMaxPixels); }

int64_t GetMaxDecodePixels() { return g_maxPixels.load(); }

int ImageTypeOfBytes(const uint8_t* b, size_t n)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(b, png, 8) == 0) return kTypePng;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return kTypeJpeg;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return kTypeGif;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return kTypeBmp;
    return kTypeJpeg2000;
}

bool DecodeImageBytes(const uint8_t* bytes, size_t count, PixelLayout layout, DecodedImage* out)
{
    *out = DecodedImage();
    if (!bytes || count == 0 || count > static_cast<size_t>(INT_MAX)) return false;
    ImageHandle image;
    if (image.h < 0) return false;
    const int type = ImageTypeOfBytes(bytes, count);
    if (!IsComplete(type, bytes, count)) return false;
    if (type == kTypeJpeg2000 && !CodeStreamSizeAccepted(bytes, count)) return false;
    if (!Qzimage_Stream2Image(image.h, type, bytes, static_cast<int>(count))) return false;
    return DecodeImageHandle(image.h, layout, out);
}

bool DecodeImageHandle(int handle, PixelLayout layout, DecodedImage* out)
{
    *out = DecodedImage();
    if (handle < 0) return false;
    const int w = Qzimage_GetWidth(handle), h = Qzimage_GetHeight(handle);
    if (w <= 0 || h <= 0 || int64_t(w) * h > g_maxPixels.load(std::memory_order_relaxed)) return false;
    // The palette's transparent entry is known only before the pixels lose
    // their palette.
    long transparent = -1;
    if (Qzimage_GetDepth(handle) <= 8) {
        int r = 0, g = 0, b = 0;
        if (Qzimage_GetTransparentColor(handle, &r, &g, &b))
            transparent = long(r & 0xFF) | (long(g & 0xFF) << 8) | (long(b & 0xFF) << 16);
    }
    if (Qzimage_GetDepth(handle) == 1 || Qzimage_GetDepth(handle) == 4) Qzimage_Conv1To8(handle);
    if (Qzimage_GetDepth(handle) == 8) Qzimage_Conv8To24(handle);
    const int depth = Qzimage_GetDepth(handle);
    if (depth != 24 && depth != 32) return false;
    const unsigned char* raw = Qzimage_GetRawImage(handle);
    const size_t stride = static_cast<size_t>(Qzimage_GetEffWidth(handle));
    const size_t inPixel = static_cast<size_t>(depth / 8);
    if (!raw || stride < static_cast<size_t>(w) * inPixel) return false;

    const size_t outPixel = layout == PixelLayout::Bgra ? 4 : 3;
    out->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * outPixel);
    // The library keeps rows bottom first with blue, green, red per pixel:
    // the last stored row is the top of the picture.
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = raw + static_cast<size_t>(h - 1 - y) * stride;
        uint8_t* dst = out->pixels.data() + static_cast<size_t>(y) * w * outPixel;
        if (layout == PixelLayout::Bgra) {
            for (int x = 0; x < w; ++x, src += inPixel, dst += 4) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = 255;
            }
        } else {
            for (int x = 0; x < w; ++x, src += inPixel, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
    }
    out->width = w;
    out->height = h;
    out->bytesPerPixel = static_cast<int>(outPixel);
    out->transparentColour = transparent;
    return true;
}

bool DecodeImageBytesWithAlpha(const uint8_t* bytes, size_t count, DecodedImage* out)
{
    *out = DecodedImage();
    if (!bytes || count == 0 || count > static_cast<size_t>(INT_MAX)) return false;
    if (ImageTypeOfBytes(bytes, count) != kTypePng) {
        if (!DecodeImageBytes(bytes, count, PixelLayout::Bgra, out)) return false;
        if (out->transparentColour >= 0) MakeColourTransparent(out, static_cast<uint32_t>(out->transparentColour));
        return true;
    }
    // The raster library lays a PNG's transparency over a light colour; the
    // alpha is read here instead, with the same size limits.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, count)) return false;
    int64_t limit = g_maxPixels.load(std::memory_order_relaxed);
    const long long library = Qzimage_GetMaxImagePixels();
    if (library > 0 && library < limit) limit = library;
    if (image.width == 0 || image.height == 0 || int64_t(image.width) * image.height > limit) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(PNG_IMAGE_SIZE(image));
    } catch (const std::bad_alloc&) {
        png_image_free(&image);
        return false;
    }
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->bytesPerPixel = 4;
    out->pixels = std::move(pixels);
    return true;
}

void ComposeOver(DecodedImage* dst, const DecodedImage& src)
{
    if (!dst || dst->bytesPerPixel != 4) return;
    if (src.width <= 0 || src.height <= 0 || src.bytesPerPixel != 4) return;
    const int w = dst->width, h = dst->height;
    for (int y = 0; y < h; ++y) {
        // A service that answers another size is stretched over the box.
        const int sy = static_cast<int>(int64_t(y) * src.height / h);
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>(int64_t(x) * src.width / w);
            const uint8_t* s = &src.pixels[(size_t(sy) * src.width + sx) * 4];
            uint8_t* d = &dst->pixels[(size_t(y) * w + x) * 4];
            const int sa = s[3], da = d[3];
            if (sa == 0) continue;
            if (sa == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            // Straight (not premultiplied) alpha, source over destination.
            const int oa = sa * 255 + da * (255 - sa);  // alpha x 255
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>((s[c] * sa * 255 + d[c] * da * (255 - sa) + oa / 2) / oa);
            d[3] = static_cast<uint8_t>((oa + 127) / 255);
        }
    }
}

void MakeColourTransparent(DecodedImage* image, uint32_t colourRef)
{
    if (!image || image->bytesPerPixel != 4) return;
    const uint8_t r = colourRef & 0xFF, g = (colourRef >> 8) & 0xFF, b = (colourRef >> 16) & 0xFF;
    for (size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        uint8_t* p = &image->pixels[i];
        if (p[0] == b && p[1] == g && p[2] == r) p[3] = 0;
    }
}

}  // namespace fotrix
