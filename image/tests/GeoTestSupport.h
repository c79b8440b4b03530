// Helpers of the georeferenced-raster tests: images built through the flat
// interface with rows counted from the top, and text files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "Qzimage.h"

namespace qzimage::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A handle freed at the end of the test.
class Handle {
public:
    Handle() : m_h(Qzimage_New()) {}
    ~Handle() { Qzimage_Delete(m_h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator int() const { return m_h; }

private:
    int m_h;
};

// Pixel access with y counted from the top of the picture.
inline Rgb PixelTop(int h, int x, int y)
{
    unsigned char r = 0, g = 0, b = 0;
    Qzimage_GetRGB(h, x, Qzimage_GetHeight(h) - 1 - y, &r, &g, &b);
    return {r, g, b};
}
inline int IndexTop(int h, int x, int y) { return Qzimage_GetIndex(h, x, Qzimage_GetHeight(h) - 1 - y); }
inline void SetPixelTop(int h, int x, int y, Rgb c) { Qzimage_SetRGB(h, x, Qzimage_GetHeight(h) - 1 - y, c.r, c.g, c.b); }
inline void SetIndexTop(int h, int x, int y, int i) { Qzimage_SetIndex(h, x, Qzimage_GetHeight(h) - 1 - y, i); }

// A distinct colour for every position.
inline Rgb ColourAt(int x, int y) { return {(x * 37 + y * 11) & 0xFF, (x * 5 + y * 71 + 9) & 0xFF, (x * 13 ^ y * 29) & 0xFF}; }

inline void Fill24(int h, int w, int height, Rgb (*colour)(int, int) = &ColourAt)
{
    ASSERT_EQ(Qzimage_Create(h, w, height, 24), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetPixelTop(h, x, y, colour(x, y));
}

inline std::string ReadText(const std::string& file)
{
    const std::vector<uint8_t> b = ReadAll(file);
    return std::string(b.begin(), b.end());
}
inline void WriteText(const std::string& file, const std::string& text)
{
    WriteAll(file, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<unsigned char> GreyRamp(int n)
{
    std::vector<unsigned char> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    return v;
}

}  // namespace qzimage::test
