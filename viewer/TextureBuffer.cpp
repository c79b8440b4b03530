/*
 * Writes texture levels as byte buffers and answers the size, format and level questions that the
 * texture classes share. The two public builders differ in kind and format and meet in
 * BuildBuffer, which writes the header and then copies raw rows or compresses them to DXT1.
 * TextureDataSize is the common size check: a result of -1 has to stop the caller before it
 * allocates or reads.
 */
#include "TextureBuffer.h"

#include <squish.h>

#include <climits>
#include <cstring>
#include <vector>

int PixelKindOfFormat(int format)
{
    switch (format) {
    case GL_RGB:
    case GL_RGBA:
    case GL_BGR_EXT:
    case GL_BGRA_EXT:
        return kPixelKindRaw;
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
        return kPixelKindS3TC;
    default:
        return 0;
    }
}

int BytesPerPixelOfFormat(int format)
{
    switch (format) {
    case GL_RGB:
    case GL_BGR_EXT:
        return 3;
    case GL_RGBA:
    case GL_BGRA_EXT:
        return 4;
    default:
        return 0;
    }
}

int64_t TextureDataSize(int kind, int components, int width, int height, int blockBytes)
{
    if (width <= 0 || height <= 0) return -1;
    int64_t size = -1;
    if (kind == kPixelKindRaw) {
        if (components <= 0) return -1;
        // Each factor is below 2^31: the first product fits, the second is
        // checked before it is made.
        const int64_t row = static_cast<int64_t>(components) * width;
        // Division keeps the test itself from overflowing: with 30000 x 30000 pixels of 3 bytes,
        // row is 90000 and INT_MAX / 30000 is 71582, so the size is refused.
        if (row > INT_MAX / height) return -1;
        size = row * height;
    } else if (kind == kPixelKindS3TC) {
        // Sides round up to whole 4 x 4 blocks: 5 x 4 pixels take 2 blocks, 16 bytes for DXT1.
        size = static_cast<int64_t>((width + 3LL) / 4) * ((height + 3LL) / 4) * blockBytes;
    }
    return size >= 0 && size <= INT_MAX ? size : -1;
}

int NearestPowerOfTwo(int v)
{
    for (int i = 0; i <= 23; ++i) {
        const int p = 1 << i;
        if (p >= v) {
            const int lower = i == 0 ? 0 : p / 2;
            // 6 lies 2 away from both 4 and 8 and gives 4; 7 gives 8. Zero and negative values
            // give 0.
            return p - v < v - lower ? p : lower;
        }
    }
    return -1;
}

int GetTextureLevelIndex(int pixelKind, int edge)
{
    const int first = pixelKind == kPixelKindRaw ? 128 : pixelKind == kPixelKindS3TC ? 512 : 0;
    if (!first) return -1;
    int level = 0;
    for (int e = first; e <= 4096; e *= 2, ++level)
        if (e == edge) return level;
    return -1;
}

void AppendInt32(CByteArray& out, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.Add(static_cast<uint8_t>(u >> (8 * i)));
}

int32_t ReadInt32(const uint8_t* p)
{
    // Built byte by byte, so neither alignment nor the host's byte order matters; p needs four
    // readable bytes.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

namespace {

BOOL BuildBuffer(int kind, int format, const unsigned char* pixels, int width, int height, CByteArray& out,
                 BOOL levelZero)
{
    out.RemoveAll();
    const int64_t rawSize = TextureDataSize(kPixelKindRaw, 3, width, height);
    if (!pixels || rawSize < 0) return FALSE;
    if (levelZero) {
        AppendInt32(out, 1);
        AppendInt32(out, kind);
    }
    AppendInt32(out, format);
    AppendInt32(out, 3);
    AppendInt32(out, width);
    AppendInt32(out, height);
    auto& bytes = out.vec();
    const size_t header = bytes.size();
    if (kind == kPixelKindRaw) {
        bytes.insert(bytes.end(), pixels, pixels + rawSize);
        return TRUE;
    }
    const int64_t blockSize = TextureDataSize(kPixelKindS3TC, 3, width, height);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
        std::memcpy(&rgba[i * 4], pixels + i * 3, 3);
        // libsquish takes four bytes a pixel, and its DXT1 mode turns low alpha into transparent
        // texels, so alpha is set to opaque.
        rgba[i * 4 + 3] = 255;
    }
    // The output grows before its address is taken, since growing may move the bytes.
    bytes.resize(header + static_cast<size_t>(blockSize));
    squish::CompressImage(rgba.data(), width, height, bytes.data() + header, squish::kDxt1);
    return TRUE;
}

}  // namespace

BOOL BuildRGBTextureBuffer(const unsigned char* pixels, int width, int height, CByteArray& out, BOOL levelZero)
{
    return BuildBuffer(kPixelKindRaw, GL_RGB, pixels, width, height, out, levelZero);
}

BOOL BuildS3TCTextureBuffer(const unsigned char* pixels, int width, int height, CByteArray& out, BOOL levelZero)
{
    return BuildBuffer(kPixelKindS3TC, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, pixels, width, height, out, levelZero);
}
