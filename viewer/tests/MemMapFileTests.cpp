#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "MemMapFile.h"

namespace fs = std::filesystem;

namespace {

fs::path Folder()
{
    const fs::path folder = fs::temp_directory_path() / "memmap";
    fs::create_directories(folder);
    return folder;
}

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>((k * 131 + k / 977) & 0xFF);
    return bytes;
}

fs::path WriteFile(const char* name, const std::vector<uint8_t>& bytes)
{
    const fs::path path = Folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace

TEST(MemMapFile, RefusedFiles)
{
    CMemMapFile map;
    const fs::path empty = WriteFile("empty.bin", {});
    EXPECT_FALSE(map.Open(empty.c_str()));
    EXPECT_FALSE(map.IsOpen());
    EXPECT_FALSE(map.Open((Folder() / "missing.bin").c_str()));
    EXPECT_FALSE(map.Open(Folder().c_str()));
    EXPECT_FALSE(map.Open(nullptr));
    // A named pipe neither blocks nor maps.
    const fs::path fifo = Folder() / "pipe";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(map.Open(fifo.c_str()));
    // A sparse file of 4 GB is refused; so is nothing smaller than it by
    // chance of the 32-bit size.
    const fs::path big = Folder() / "big.bin";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
        ::close(fd);
    }
    EXPECT_FALSE(map.Open(big.c_str()));
    EXPECT_FALSE(map.IsOpen());
    fs::remove(big);
    // Nothing open: no range.
    EXPECT_EQ(map.MapRange(0, 1), nullptr);
    EXPECT_EQ(map.Lock(), nullptr);
    EXPECT_FALSE(map.Unlock());
}

TEST(MemMapFile, WholeFileViewAndLocking)
{
    const std::vector<uint8_t> bytes = Pattern(3 * CMemMapFile::AllocationGranularity() + 123);
    const fs::path path = WriteFile("whole.bin", bytes);
    CMemMapFile map;
    EXPECT_STREQ(map.GetRuntimeClassName(), "CMemMapFile");
    ASSERT_TRUE(map.Open(path.c_str()));
    EXPECT_EQ(map.GetFileSize(), bytes.size());
    EXPECT_FALSE(map.Unlock());  // Lock was not called
    const uint8_t* view = map.Lock();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(map.Unlock());
    EXPECT_FALSE(map.Unlock());

    // Any range inside the file answers into the whole-file view.
    const uint32_t ranges[][2] = {{0, 1}, {100, 5000}, {0, static_cast<uint32_t>(bytes.size())},
                                  {static_cast<uint32_t>(bytes.size()) - 1, 1}};
    for (const auto& r : ranges) {
        EXPECT_EQ(map.MapRange(r[0], r[1]), view + r[0]);
        EXPECT_EQ(map.GetView(), view);
        EXPECT_EQ(map.GetViewSize(), bytes.size());
    }
    map.Close();
    EXPECT_FALSE(map.IsOpen());
    EXPECT_EQ(map.GetView(), nullptr);
    EXPECT_EQ(map.GetFileSize(), 0u);
}

TEST(MemMapFile, RangesOutsideTheView)
{
    const uint32_t g = CMemMapFile::AllocationGranularity();
    const std::vector<uint8_t> bytes = Pattern(4 * g + 77);
    const fs::path path = WriteFile("ranges.bin", bytes);
    CMemMapFile map;
    ASSERT_TRUE(map.Open(path.c_str()));
    map.UnmapView();
    EXPECT_EQ(map.GetView(), nullptr);
    EXPECT_EQ(map.Lock(), nullptr);

    // An offset off the granularity: a pointer d bytes into a new view that
    // starts at the offset rounded down.
    const uint8_t* p = map.MapRange(g + 10, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(map.GetViewOffset(), g);
    EXPECT_EQ(map.GetViewSize(), 110u);
    EXPECT_EQ(p - map.GetView(), 10);
    EXPECT_TRUE(map.IsInUse());
    EXPECT_EQ(std::memcmp(p, bytes.data() + g + 10, 100), 0);
    // Inside that view: no remapping.
    EXPECT_EQ(map.MapRange(g + 50, 60), p + 40);
    // Past it: a new view.
    const uint8_t* q = map.MapRange(3 * g + 5, g + 72);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(map.GetViewOffset(), 3 * g);
    EXPECT_EQ(std::memcmp(q, bytes.data() + 3 * g + 5, g + 72), 0);

    // Ranges that leave the file, including sums that wrap in 32 bits.
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const uint32_t outside[][2] = {{0xFFFFFF00u, 0x200u}, {0xFFFFFFFFu, 1}, {1, 0xFFFFFFFFu},
                                   {size - 10, 11},       {size, 1},         {0, size + 1}};
    for (const auto& r : outside) {
        EXPECT_EQ(map.MapRange(r[0], r[1]), nullptr) << r[0] << "+" << r[1];
        EXPECT_EQ(map.GetView(), q - 5);  // the view in place stays usable
    }
    EXPECT_NE(map.MapRange(size - 10, 10), nullptr);

    // The same on a small file.
    const fs::path small = WriteFile("small.bin", Pattern(100));
    CMemMapFile tiny;
    ASSERT_TRUE(tiny.Open(small.c_str()));
    EXPECT_EQ(tiny.MapRange(0xFFFFFF00u, 0x200u), nullptr);
    tiny.UnmapView();
    EXPECT_EQ(tiny.MapRange(0xFFFFFF00u, 0x200u), nullptr);
    EXPECT_NE(tiny.MapRange(99, 1), nullptr);
}
