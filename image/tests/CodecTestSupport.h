// Helpers of the codec tests: pictures written as portable pixmaps, the
// reference tools run on them, and their decodes read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "Qzimage.h"

namespace qzimage::test {

// A picture as rows from the top, `channels` bytes a pixel (1 grey, 3 RGB,
// 4 RGBA), 8 or 16 bits a sample (16: big-endian pairs).
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;
    int bits = 8;
    std::vector<uint8_t> data;
    const uint8_t* At(int x, int y) const
    {
        return data.data() + (static_cast<size_t>(y) * width + x) * channels * (bits / 8);
    }
};

// A smooth photo-like picture with some hard edges.
inline Picture MakePicture(int width, int height, int channels = 3, int seed = 1)
{
    Picture p{width, height, channels, 8, {}};
    p.data.resize(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = (x * (3 + c) * 255 / (width > 1 ? width : 1) + y * (5 - c) * 255 / (height > 1 ? height : 1) +
                         seed * 37 * c) % 256;
                if (((x / 7) + (y / 5)) % 3 == 0) v = 255 - v;
                if (c == 3) v = (x * 255) / (width > 1 ? width - 1 : 1);  // alpha ramp
                p.data[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<uint8_t>(v);
            }
    return p;
}

// A picture of at most `colours` distinct colours.
inline Picture MakeFewColours(int width, int height, int colours)
{
    Picture p{width, height, 3, 8, {}};
    p.data.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int k = ((x / 3) * 7 + (y / 2) * 3) % colours;
            uint8_t* o = &p.data[(static_cast<size_t>(y) * width + x) * 3];
            o[0] = static_cast<uint8_t>(k * 53);
            o[1] = static_cast<uint8_t>(255 - k * 31);
            o[2] = static_cast<uint8_t>(k * 97);
        }
    return p;
}

// Portable pixmap (P5/P6) or arbitrary map (P7) for alpha.
inline void WriteNetpbm(const std::string& file, const Picture& p)
{
    std::string header;
    const int maxval = p.bits == 16 ? 65535 : 255;
    if (p.channels == 4 || p.channels == 2) {
        header = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) + "\nDEPTH " +
                 std::to_string(p.channels) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                 (p.channels == 4 ? "RGB_ALPHA" : "GRAYSCALE_ALPHA") + "\nENDHDR\n";
    } else {
        header = std::string(p.channels == 1 ? "P5\n" : "P6\n") + std::to_string(p.width) + " " +
                 std::to_string(p.height) + "\n" + std::to_string(maxval) + "\n";
    }
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), p.data.begin(), p.data.end());
    WriteAll(file, bytes);
}

// Reads P5 or P6 files (8 or 16 bits) as the reference tools write them.
inline Picture ReadNetpbm(const std::string& file)
{
    const std::vector<uint8_t> b = ReadAll(file);
    Picture p;
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return p;
    p.channels = b[1] == '5' ? 1 : 3;
    size_t i = 2;
    int fields[3] = {0, 0, 0};
    for (int f = 0; f < 3; ++f) {
        while (i < b.size() && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t' || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n') ++i;
            else
                ++i;
        }
        while (i < b.size() && b[i] >= '0' && b[i] <= '9') fields[f] = fields[f] * 10 + (b[i++] - '0');
    }
    ++i;
    p.width = fields[0];
    p.height = fields[1];
    p.bits = fields[2] > 255 ? 16 : 8;
    p.data.assign(b.begin() + static_cast<long>(i), b.end());
    return p;
}

inline bool Shell(const std::string& command)
{
    const std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

// The handle's image as rows from the top in red, green, blue.
inline Picture HandleRgb(int handle)
{
    Picture p;
    p.width = Qzimage_GetWidth(handle);
    p.height = Qzimage_GetHeight(handle);
    p.channels = 3;
    p.data.resize(static_cast<size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            unsigned char r = 0, g = 0, b = 0;
            Qzimage_GetRGB(handle, x, p.height - 1 - y, &r, &g, &b);
            uint8_t* o = &p.data[(static_cast<size_t>(y) * p.width + x) * 3];
            o[0] = r;
            o[1] = g;
            o[2] = b;
        }
    return p;
}

// Largest difference of any sample between two RGB pictures of one size
// (grey pictures are widened); -1 when the sizes differ.
inline int MaxDifference(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height) return -1;
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int va = a.At(x, y)[a.channels == 1 ? 0 : c];
                const int vb = b.At(x, y)[b.channels == 1 ? 0 : c];
                worst = std::max(worst, std::abs(va - vb));
            }
    return worst;
}

// Mean absolute difference of the samples of two RGB pictures of one size.
inline double MeanDifference(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height || a.width == 0) return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.At(x, y)[a.channels == 1 ? 0 : c]) - int(b.At(x, y)[b.channels == 1 ? 0 : c]));
    return sum / (3.0 * a.width * a.height);
}

// A picture cut to a rectangle (corners inclusive).
inline Picture Cut(const Picture& p, int x0, int y0, int x1, int y1)
{
    Picture out{x1 - x0 + 1, y1 - y0 + 1, p.channels, p.bits, {}};
    const size_t px = static_cast<size_t>(p.channels) * (p.bits / 8);
    for (int y = y0; y <= y1; ++y)
        out.data.insert(out.data.end(), p.At(x0, y), p.At(x0, y) + px * out.width);
    return out;
}

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { h = Qzimage_New(); }
    void TearDown() override { Qzimage_Delete(h); }
    TempFolder dir;
    int h = -1;
};

}  // namespace qzimage::test
