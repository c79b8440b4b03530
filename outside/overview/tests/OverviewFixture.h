// Fixtures shared by the overview tests: a north-up picture with its world
// file, an observer arrow pointing east, and a viewer that answers its
// position through the dispatch member the control polls.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dispatch.h"
#include "Qzimage.h"

namespace overview_test {

// 100 x 80 pixels of 10 map units, top-left pixel centred on (500005, 5000795).
constexpr int kPictureW = 100, kPictureH = 80;
constexpr const char* kWorldFile = "10\n0\n0\n-10\n500005\n5000795\n";

// PNG bytes of a w x h picture whose pixel (x, y from the top) is colour(x, y) (0xRRGGBB).
template <class F>
std::vector<uint8_t> Png(int w, int h, F colour)
{
    QzimageHandle img = Qzimage_New();
    Qzimage_Create(img, w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned c = colour(x, y);
            Qzimage_SetRGB(img, x, h - 1 - y, (c >> 16) & 255, (c >> 8) & 255, c & 255);
        }
    std::vector<uint8_t> bytes(static_cast<size_t>(Qzimage_StreamMaxSize(img)));
    int size = static_cast<int>(bytes.size());
    Qzimage_Image2Stream(img, bytes.data(), &size, 3, 0);
    bytes.resize(static_cast<size_t>(size));
    Qzimage_Delete(img);
    return bytes;
}

inline std::vector<uint8_t> PicturePng()
{
    return Png(kPictureW, kPictureH, [](int, int) { return 0x0000C8u; });
}

// 21 x 5: white (left out) around a red bar whose last four columns are green.
inline std::vector<uint8_t> ObserverPng()
{
    return Png(21, 5, [](int x, int y) {
        if (y < 1 || y > 3) return 0xFFFFFFu;
        return x >= 17 ? 0x00FF00u : 0xFF0000u;
    });
}

inline void Write(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void Write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    Write(p, std::string(bytes.begin(), bytes.end()));
}

// A folder with "ov.png", "ov.pgw" and "plane.png".
inline std::filesystem::path MakeFolder(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir);
    Write(dir / "ov.png", PicturePng());
    Write(dir / "ov.pgw", std::string(kWorldFile));
    Write(dir / "plane.png", ObserverPng());
    return dir;
}

// The viewer's side: member 61 writes position and heading while `flying`.
class FakeViewer : public CDispatchTable {
public:
    double x = 500505, y = 5000395, heading = 270;
    bool flying = true;
    int calls = 0;
    FakeViewer()
    {
        AddMethod(61, "GetFlightAttitude", 8, [this](std::vector<DispArg>& a, COleVariant* r) {
            ++calls;
            if (flying) {
                const double values[8] = {x, y, 1200, heading, 0, 0, 0, 0};
                for (int i = 0; i < 8; ++i)
                    if (a[i].byRef) *a[i].byRef = COleVariant(values[i]);
            }
            *r = COleVariant(flying);
            return S_OK;
        });
    }
};

// Blue, green, red of a composed view's pixel as 0xRRGGBB.
inline unsigned PixelOf(const std::vector<uint8_t>& view, int width, int x, int y)
{
    const uint8_t* p = &view[(static_cast<size_t>(y) * width + x) * 4];
    return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}

}  // namespace overview_test
