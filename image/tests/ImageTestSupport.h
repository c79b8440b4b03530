// Helpers shared by the image tests: a private working folder and small
// builders of pictures and files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace qzimage::test {

// A fresh folder under the test home, removed afterwards.
class TempFolder {
public:
    // Process id and serial together make the name unique, such as img-4711-2 for the second
    // folder of process 4711, so test programs running side by side do not share one.
    TempFolder()
    {
        const char* home = std::getenv("VORTANA3D_HOME");
        std::filesystem::path base = home ? home : std::filesystem::temp_directory_path().string();
        static int serial = 0;
        m_path = base / ("img-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        // The error code form does not throw, which a destructor must not do; a folder that cannot
        // be removed is left behind.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes in place, low byte first: 0x1234 is stored as 34 12. at() throws if the vector
// is too short.
inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v.at(at) = uint8_t(x);
    v.at(at + 1) = uint8_t(x >> 8);
}

inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.at(at + static_cast<size_t>(i)) = uint8_t(x >> (8 * i));
}

// Unlike the Put functions this does not check the range: at + 3 must lie inside the vector.
inline uint32_t Get32(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t(v[at]) | (uint32_t(v[at + 1]) << 8) | (uint32_t(v[at + 2]) << 16) | (uint32_t(v[at + 3]) << 24);
}

}  // namespace qzimage::test
