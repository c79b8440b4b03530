// Builds bitmap files byte by byte for the tests, in every layout the reader
// accepts, independently of the library's writer.
#pragma once

#include <cstdint>
#include <vector>

#include "ImageTestSupport.h"

namespace qzimage::test {

enum class HeaderKind { Core, Info, V5 };

struct BmpLayout {
    int bits = 24;
    int width = 5;
    int height = 3;
    std::vector<uint32_t> palette;  // 0xRRGGBB entries
    std::vector<uint32_t> pixels;   // rows top-down: an index, or 0xRRGGBB above 8 bits
    HeaderKind header = HeaderKind::Info;
    bool fileHeader = true;
    uint32_t gap = 0;     // bytes between the table and the bits (offset grows)
    bool topDown = false;
};

inline size_t RowSize(int bits, int width) { return ((size_t(bits) * size_t(width) + 31) / 32) * 4; }

inline std::vector<uint8_t> MakeBmp(const BmpLayout& s)
{
    const size_t row = RowSize(s.bits, s.width);
    const bool core = s.header == HeaderKind::Core;
    const uint32_t headerSize = core ? 12 : s.header == HeaderKind::V5 ? 124 : 40;
    const uint32_t entry = core ? 3 : 4;
    const uint32_t table = static_cast<uint32_t>(s.palette.size()) * entry;
    const uint32_t fileHeader = s.fileHeader ? 14 : 0;
    const uint32_t offset = fileHeader + headerSize + table + s.gap;
    const size_t image = row * size_t(s.height);
    std::vector<uint8_t> v(offset + image, 0);
    size_t at = 0;
    if (s.fileHeader) {
        v[0] = 'B';
        v[1] = 'M';
        Put32(v, 2, static_cast<uint32_t>(v.size()));
        Put32(v, 10, 14 + headerSize + table + s.gap);
        at = 14;
    }
    Put32(v, at, headerSize);
    if (core) {
        Put16(v, at + 4, static_cast<uint32_t>(s.width));
        Put16(v, at + 6, static_cast<uint32_t>(s.height));
        Put16(v, at + 8, 1);
        Put16(v, at + 10, static_cast<uint32_t>(s.bits));
    } else {
        Put32(v, at + 4, static_cast<uint32_t>(s.width));
        Put32(v, at + 8, static_cast<uint32_t>(s.topDown ? -s.height : s.height));
        Put16(v, at + 12, 1);
        Put16(v, at + 14, static_cast<uint32_t>(s.bits));
        Put32(v, at + 20, static_cast<uint32_t>(image));
        Put32(v, at + 32, static_cast<uint32_t>(s.palette.size()));
    }
    at += headerSize;
    for (uint32_t c : s.palette) {
        v[at] = uint8_t(c);
        v[at + 1] = uint8_t(c >> 8);
        v[at + 2] = uint8_t(c >> 16);
        at += entry;
    }
    const size_t bitsAt = offset;
    for (int y = 0; y < s.height; ++y) {
        // Stored row of picture row y (0 at the top).
        const int stored = s.topDown ? y : s.height - 1 - y;
        uint8_t* p = v.data() + bitsAt + size_t(stored) * row;
        for (int x = 0; x < s.width; ++x) {
            const uint32_t value = s.pixels[size_t(y) * size_t(s.width) + size_t(x)];
            switch (s.bits) {
            case 1: p[x / 8] = uint8_t(p[x / 8] | ((value & 1) << (7 - x % 8))); break;
            case 4: p[x / 2] = uint8_t(p[x / 2] | ((x & 1) ? (value & 15) : ((value & 15) << 4))); break;
            case 8: p[x] = uint8_t(value); break;
            case 16: {
                const uint32_t r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
                const uint32_t w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                p[2 * x] = uint8_t(w);
                p[2 * x + 1] = uint8_t(w >> 8);
                break;
            }
            case 24:
            case 32: {
                uint8_t* q = p + x * (s.bits / 8);
                q[0] = uint8_t(value);
                q[1] = uint8_t(value >> 8);
                q[2] = uint8_t(value >> 16);
                break;
            }
            }
        }
    }
    return v;
}

// A picture of width x height values that uses every index of the depth (or
// a spread of colours above 8 bits), with a full palette for 8 bits or fewer.
inline BmpLayout Picture(int bits, int width = 7, int height = 3)
{
    BmpLayout s;
    s.bits = bits;
    s.width = width;
    s.height = height;
    if (bits <= 8) {
        for (uint32_t i = 0; i < (1u << bits); ++i) s.palette.push_back(((i * 37) & 0xFF) << 16 | ((i * 91) & 0xFF) << 8 | ((i * 13 + 5) & 0xFF));
    }
    for (int i = 0; i < width * height; ++i) {
        const uint32_t k = static_cast<uint32_t>(i);
        s.pixels.push_back(bits <= 8 ? k % (1u << bits) : ((k * 40503u) ^ (k << 9)) & 0xFFFFFF);
    }
    return s;
}

}  // namespace qzimage::test
