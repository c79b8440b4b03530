// Shared pieces of the viewer tests: a real OpenGL context (surfaceless EGL,
// llvmpipe), a private folder, and raster images built in memory.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EglContext.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "Qzimage.h"

namespace viewer_test {

class GlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context = std::make_unique<vortana::test::EglContext>(64, 64);
        ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
        ASSERT_TRUE(CGlExtensions::Init());
        m_folder = std::filesystem::temp_directory_path() /
                   ("viewer_test_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        CGlExtensions::Clear();
    }
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

    std::unique_ptr<vortana::test::EglContext> m_context;
    std::filesystem::path m_folder;
};

// An image handle deleted with the object.
struct Image {
    QzimageHandle h = Qzimage_New();
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

// A 24-bit image whose pixel (x, y), y counted from the top, has the colour
// the function gives as {red, green, blue}.
inline void MakeImage(QzimageHandle h, int width, int height,
                      const std::function<std::array<int, 3>(int x, int y)>& colour)
{
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = colour(x, y);
            // Stored rows run from the bottom.
            uint8_t* p = &bgr[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(c[2]);
            p[1] = static_cast<uint8_t>(c[1]);
            p[2] = static_cast<uint8_t>(c[0]);
        }
    ASSERT_TRUE(Qzimage_CreateFromByte24(h, width, height, bgr.data()));
}

// {red, green, blue} of pixel (x, y), y counted from the top.
inline std::array<int, 3> PixelAt(QzimageHandle h, int x, int y)
{
    unsigned char r = 0, g = 0, b = 0;
    Qzimage_GetRGB(h, x, Qzimage_GetHeight(h) - 1 - y, &r, &g, &b);
    return {r, g, b};
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutInts(std::vector<uint8_t>& out, std::initializer_list<int32_t> values)
{
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

inline int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    return static_cast<int32_t>(bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                                static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace viewer_test
