// Files and bytes for the control's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kinovo_test {

namespace fs = std::filesystem;

// A folder of its own for each test.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep parallel runs apart. Removing the folder first
        // clears what an aborted run with the same id may have left.
        dir = fs::temp_directory_path() / ("kinovo-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// A missing file reads as an empty vector, so a comparison with expected bytes fails without an
// exception.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file that is already there.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first on any host: 0x0053881A becomes 1A 88 53 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An options file: magic, the two sizes, eleven record words, then `tail`.
inline std::vector<uint8_t> AvcBytes(uint32_t magic, uint32_t formatSize, uint32_t parmsSize,
                                     const std::vector<uint32_t>& record, const std::vector<uint8_t>& tail)
{
    std::vector<uint8_t> out;
    PutLe32(out, magic);
    PutLe32(out, formatSize);
    PutLe32(out, parmsSize);
    // A short record is filled up with zeros and a longer one cut, so without a tail the file has
    // 12 + 44 = 56 bytes.
    for (size_t i = 0; i < 11; ++i) PutLe32(out, i < record.size() ? record[i] : 0);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Counts direct entries, subfolders included but not what they hold; a missing folder counts as 0.
inline int FileCount(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace kinovo_test
