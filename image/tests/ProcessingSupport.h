// Small helpers of the processing tests: an owned handle and picture
// builders over the exported interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "Qzimage.h"

namespace qzimage::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A handle deleted at the end of the test.
class OwnedHandle {
public:
    OwnedHandle() : m_handle(Qzimage_New()) {}
    ~OwnedHandle() { Qzimage_Delete(m_handle); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    operator int() const { return m_handle; }

private:
    int m_handle;
};

inline Rgb PixelAt(int handle, int x, int y)
{
    unsigned char r = 0, g = 0, b = 0;
    EXPECT_EQ(Qzimage_GetRGB(handle, x, y, &r, &g, &b), 1) << "pixel " << x << "," << y;
    return {r, g, b};
}

// A true-colour picture whose pixel (x, y) is colour(x, y).
inline void MakePicture(int handle, int width, int height, int bits, const std::function<Rgb(int, int)>& colour)
{
    ASSERT_EQ(Qzimage_Create(handle, width, height, bits), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            Qzimage_SetRGB(handle, x, y, c.r, c.g, c.b);
        }
}

// Every pixel of a handle's image, row by row.
inline std::vector<Rgb> AllPixels(int handle)
{
    std::vector<Rgb> out;
    for (int y = 0; y < Qzimage_GetHeight(handle); ++y)
        for (int x = 0; x < Qzimage_GetWidth(handle); ++x) out.push_back(PixelAt(handle, x, y));
    return out;
}

}  // namespace qzimage::test
