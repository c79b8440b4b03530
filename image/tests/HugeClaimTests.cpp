// Tiny files whose headers claim huge pictures: each format ends as its rules
// say (TIFF, JPEG and PNG fail, GIF keeps what it decoded), fast and without
// taking memory for the claim; rows never reached hold what image creation
// gave them. The largest-image setting refuses a claim before anything is
// allocated.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

#include <zlib.h>

#include "CodecTestSupport.h"
#include "ImageLimits.h"
#include "QzimageGif.h"
#include "QzimageJpeg.h"
#include "QzimagePng.h"
#include "QzimageTiff.h"
#include "RasterLog.h"

namespace qzimage::test {
namespace {

// Peak resident size of the process so far, in bytes.
int64_t PeakResident()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return int64_t(u.ru_maxrss) * 1024;
}

void Le16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void Le32(std::vector<uint8_t>& v, uint32_t x)
{
    Le16(v, x & 0xFFFF);
    Le16(v, x >> 16);
}

void Be32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// A classic little-endian TIFF of one strip of 8-bit grey that claims the
// size and holds 8 bytes of data.
std::vector<uint8_t> TinyTiff(uint32_t width, uint32_t height, uint16_t compression)
{
    std::vector<uint8_t> f = {'I', 'I', 42, 0};
    Le32(f, 8);
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {
        {256, 4, width},  {257, 4, height}, {258, 3, 8},       {259, 3, compression},
        {262, 3, 1},      {273, 4, 0},      {277, 3, 1},       {278, 4, height},
        {279, 4, uint32_t(std::min<uint64_t>(uint64_t(width) * height, 0xFFFFFFF0u))},
    };
    const uint32_t count = sizeof entries / sizeof entries[0];
    const uint32_t dataAt = 8 + 2 + count * 12 + 4;
    Le16(f, count);
    for (const Entry& e : entries) {
        Le16(f, e.tag);
        Le16(f, e.type);
        Le32(f, 1);
        const uint32_t v = e.tag == 273 ? dataAt : e.value;
        if (e.type == 3) {
            Le16(f, v);
            Le16(f, 0);
        } else {
            Le32(f, v);
        }
    }
    Le32(f, 0);
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<uint8_t>(0x80 + i));
    return f;
}

// A PNG chunk with its length and CRC.
void Chunk(std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& data)
{
    Be32(f, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    f.insert(f.end(), body.begin(), body.end());
    Be32(f, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit grey PNG claiming the size whose data holds `rows` rows of value 7
// (interlaced: rows of the first pass, an eighth of the width).
std::vector<uint8_t> TinyPng(uint32_t width, uint32_t height, int rows, bool interlaced = false)
{
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    Chunk(f, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    for (int r = 0; r < rows; ++r) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), interlaced ? (width + 7) / 8 : width, 7);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    Chunk(f, "IDAT", packed);
    Chunk(f, "IEND", {});
    return f;
}

// A GIF whose first image claims the size and codes two pixels of index 1.
std::vector<uint8_t> TinyGif(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
    Le16(f, width);
    Le16(f, height);
    f.insert(f.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour table: black, white
    f.push_back(0x2C);
    Le16(f, 0);
    Le16(f, 0);
    Le16(f, width);
    Le16(f, height);
    f.push_back(0);
    // Code size 2: clear (4), 1, 1, end (5) in 3-bit codes.
    f.insert(f.end(), {2, 2, 0x4C, 0x0A, 0, 0x3B});
    return f;
}

// A real 16 x 16 JPEG whose frame header is made to claim the size.
std::vector<uint8_t> TinyJpeg(const TempFolder& dir, uint16_t width, uint16_t height)
{
    WriteNetpbm(dir.File("small.ppm"), MakePicture(16, 16));
    if (!Shell("cjpeg -outfile " + dir.File("small.jpg") + " " + dir.File("small.ppm"))) return {};
    std::vector<uint8_t> f = ReadAll(dir.File("small.jpg"));
    for (size_t i = 0; i + 8 < f.size(); ++i)
        if (f[i] == 0xFF && (f[i + 1] == 0xC0 || f[i + 1] == 0xC2)) {
            f[i + 5] = static_cast<uint8_t>(height >> 8);
            f[i + 6] = static_cast<uint8_t>(height);
            f[i + 7] = static_cast<uint8_t>(width >> 8);
            f[i + 8] = static_cast<uint8_t>(width);
            return f;
        }
    return {};
}

class HugeClaimTest : public CodecTest {
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());  // the raster log goes here
        RasterLogClose();
    }
    void TearDown() override
    {
        SetMaxImagePixels(0);
        RasterLogClose();
        std::filesystem::current_path(m_previous);
        CodecTest::TearDown();
    }
    std::filesystem::path m_previous;
};

// Sanitizer builds mark every large block they hand out, which alone takes
// a good part of a second for a claimed gigabyte.
// (gcc names the sanitizer with a macro, clang through __has_feature.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORTANA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VORTANA_TEST_ASAN)
constexpr double kSlow = 6.0;
#else
constexpr double kSlow = 1.0;
#endif

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

TEST_F(HugeClaimTest, TiffFailsBeforeTakingMemoryAndKeepsNoImage)
{
    // 40000 x 40000 grey claimed by a file of under 200 bytes, uncompressed
    // and LZW-coded.
    for (uint16_t compression : {uint16_t(1), uint16_t(5)}) {
        SCOPED_TRACE(compression);
        const std::vector<uint8_t> bytes = TinyTiff(40000, 40000, compression);
        ASSERT_LT(bytes.size(), 200u);
        WriteAll(dir.File("claim.tif"), bytes);
        const int64_t peak = PeakResident();
        const auto t0 = Clock::now();
        CQzimageTiff tiff;
        EXPECT_EQ(tiff.Read(dir.File("claim.tif")), 0);
        EXPECT_FALSE(tiff.HasImage());
        EXPECT_EQ(tiff.GetWidth(), 0);
        EXPECT_EQ(tiff.ReadPartial(dir.File("claim.tif"), 0, 0, 39999, 39999), 0);
        EXPECT_FALSE(tiff.HasImage());
        EXPECT_EQ(tiff.ReadPartialEx(dir.File("claim.tif"), 0, 0, 39999, 39999, 2), 0);
        EXPECT_EQ(Qzimage_Read(h, dir.File("claim.tif").c_str(), 4), 0);
        EXPECT_LT(SecondsSince(t0), 5.0 * kSlow);
        EXPECT_LT(PeakResident() - peak, int64_t(200) << 20);
    }
}

TEST_F(HugeClaimTest, JpegEndingEarlyFailsKeepingTheRowsItDecoded)
{
    const std::vector<uint8_t> bytes = TinyJpeg(dir, 20000, 20000);
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.size(), 2000u);
    WriteAll(dir.File("claim.jpg"), bytes);
    const auto t0 = Clock::now();
    CQzimageJpeg jpeg;
    EXPECT_EQ(jpeg.Read(dir.File("claim.jpg")), 0);
    EXPECT_LT(SecondsSince(t0), 10.0 * kSlow);
    // The image made for the claim stays; the rows the data never reached
    // hold what its creation gave them.
    ASSERT_TRUE(jpeg.HasImage());
    EXPECT_EQ(jpeg.GetWidth(), 20000);
    uint8_t r = 1, g = 1, b = 1;
    jpeg.GetRGB(19999, 0, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0);
    jpeg.GetRGB(10000, 10000, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0);
    // A window of the same file fails too.
    CQzimageJpeg window;
    EXPECT_EQ(window.ReadPartial(dir.File("claim.jpg"), 0, 0, 99, 19999), 0);
    EXPECT_EQ(Qzimage_Read(h, dir.File("claim.jpg").c_str(), 1), 0);
}

TEST_F(HugeClaimTest, PngEndingEarlyFailsKeepingTheRowsItDecoded)
{
    const std::vector<uint8_t> bytes = TinyPng(30000, 30000, 2);
    ASSERT_LT(bytes.size(), 500u);
    WriteAll(dir.File("claim.png"), bytes);
    const int64_t peak = PeakResident();
    const auto t0 = Clock::now();
    CQzimagePng png;
    EXPECT_EQ(png.Read(dir.File("claim.png")), 0);
    EXPECT_LT(SecondsSince(t0), 5.0 * kSlow);
    EXPECT_LT(PeakResident() - peak, int64_t(200) << 20);
    ASSERT_TRUE(png.HasImage());
    // The two rows of the file (the top of the picture, the last stored rows).
    EXPECT_EQ(png.GetIndex(0, 29999), 7);
    EXPECT_EQ(png.GetIndex(29999, 29998), 7);
    EXPECT_EQ(png.GetIndex(5, 29997), 0);
    EXPECT_EQ(png.GetIndex(29999, 0), 0);
    EXPECT_EQ(Qzimage_Read(h, dir.File("claim.png").c_str(), 3), 0);

    // Interlaced, the whole picture is gathered before it is converted: that
    // room is not filled ahead either.
    WriteAll(dir.File("claim-interlaced.png"), TinyPng(30000, 30000, 2, true));
    const int64_t before = PeakResident();
    const auto t1 = Clock::now();
    CQzimagePng interlaced;
    EXPECT_EQ(interlaced.Read(dir.File("claim-interlaced.png")), 0);
    EXPECT_LT(SecondsSince(t1), 5.0 * kSlow);
    EXPECT_LT(PeakResident() - before, int64_t(200) << 20);
}

TEST_F(HugeClaimTest, GifEndingEarlyKeepsTheRowsItDecoded)
{
    WriteAll(dir.File("claim.gif"), TinyGif(40000, 40000));
    const int64_t peak = PeakResident();
    CQzimageGif gif;
    EXPECT_EQ(gif.Read(dir.File("claim.gif")), 1);
    EXPECT_LT(PeakResident() - peak, int64_t(200) << 20);
    ASSERT_TRUE(gif.HasImage());
    EXPECT_EQ(gif.GetWidth(), 40000);
    EXPECT_EQ(gif.GetIndex(39999, 0), 0);
    EXPECT_EQ(gif.GetIndex(20000, 20000), 0);
}

TEST_F(HugeClaimTest, LargestImageSettingRefusesClaimsAtOnce)
{
    SetMaxImagePixels(1000000);
    EXPECT_EQ(Qzimage_GetMaxImagePixels(), 1000000);
    WriteAll(dir.File("claim.tif"), TinyTiff(40000, 40000, 1));
    WriteAll(dir.File("claim.png"), TinyPng(30000, 30000, 2));
    WriteAll(dir.File("claim.gif"), TinyGif(40000, 40000));
    const std::vector<uint8_t> jpg = TinyJpeg(dir, 20000, 20000);
    ASSERT_FALSE(jpg.empty());
    WriteAll(dir.File("claim.jpg"), jpg);
    const int64_t peak = PeakResident();
    const auto t0 = Clock::now();
    CQzimageTiff tiff;
    CQzimageJpeg jpeg;
    CQzimagePng png;
    CQzimageGif gif;
    EXPECT_EQ(tiff.Read(dir.File("claim.tif")), 0);
    EXPECT_EQ(jpeg.Read(dir.File("claim.jpg")), 0);
    EXPECT_EQ(png.Read(dir.File("claim.png")), 0);
    EXPECT_EQ(gif.Read(dir.File("claim.gif")), 0);
    EXPECT_EQ(png.ReadPartial(dir.File("claim.png"), 0, 0, 10, 10), 0);
    EXPECT_EQ(jpeg.ReadPartial(dir.File("claim.jpg"), 0, 0, 10, 10), 0);
    for (const CQzimageFormat* f : std::initializer_list<const CQzimageFormat*>{&tiff, &jpeg, &png, &gif})
        EXPECT_FALSE(f->HasImage());
    EXPECT_LT(SecondsSince(t0), 2.0 * kSlow);
    EXPECT_LT(PeakResident() - peak, int64_t(50) << 20);
    // The headers are still read as they are.
    int w = 0, hh = 0, bits = 0;
    EXPECT_EQ(Qzimage_ReadInfo(dir.File("claim.gif").c_str(), &w, &hh, &bits), 1);
    EXPECT_EQ(w, 40000);
    // Images up to the setting are read; back at the default, the claim is
    // read as far as its data goes.
    WriteAll(dir.File("small.gif"), TinyGif(1000, 1000));
    EXPECT_EQ(gif.Read(dir.File("small.gif")), 1);
    Qzimage_SetMaxImagePixels(0);
    EXPECT_EQ(Qzimage_GetMaxImagePixels(), kDefaultMaxImagePixels);
    EXPECT_EQ(gif.Read(dir.File("claim.gif")), 1);
}

}  // namespace
}  // namespace qzimage::test
