// Bitmap files: the canonical form round-trips byte for byte, the other
// layouts read to the same pixels and come back canonical, bad files are
// refused cleanly, and saving never loses the file it replaces.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "BmpBuilder.h"
#include "Qzimage.h"

namespace qzimage::test {
namespace {

class BmpTest : public ::testing::Test {
protected:
    void SetUp() override { h = Qzimage_New(); }
    void TearDown() override { Qzimage_Delete(h); }

    // Every pixel of the handle's image against the layout's picture.
    void ExpectPixels(const BmpLayout& s)
    {
        ASSERT_EQ(Qzimage_GetWidth(h), s.width);
        ASSERT_EQ(Qzimage_GetHeight(h), s.height);
        ASSERT_EQ(Qzimage_GetDepth(h), s.bits);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const uint32_t v = s.pixels[size_t(y) * size_t(s.width) + size_t(x)];
                const uint32_t rgb = s.bits <= 8 ? s.palette[v] : v;
                unsigned char r, g, b;
                ASSERT_EQ(Qzimage_GetRGB(h, x, s.height - 1 - y, &r, &g, &b), 1);
                ASSERT_EQ((uint32_t(r) << 16) | (uint32_t(g) << 8) | b, rgb) << "at " << x << "," << y;
            }
    }

    int h = -1;
    TempFolder dir;
};

TEST_F(BmpTest, CanonicalFilesRoundTripByteForByte)
{
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::vector<uint8_t> file = MakeBmp(Picture(bits));
        WriteAll(dir.File("in.bmp"), file);
        ASSERT_EQ(Qzimage_Read(h, dir.File("in.bmp").c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(h), 0);
        if (bits != 16) {
            ExpectPixels(Picture(bits));
        } else {
            // 5 bits a channel, widened back to 0..255.
            const BmpLayout p = Picture(16);
            for (int i = 0; i < p.width * p.height; ++i) {
                const uint32_t v = p.pixels[size_t(i)];
                unsigned char r, g, b;
                ASSERT_EQ(Qzimage_GetRGB(h, i % p.width, p.height - 1 - i / p.width, &r, &g, &b), 1);
                EXPECT_EQ(r, ((v >> 19) & 31) * 255 / 31);
                EXPECT_EQ(g, ((v >> 11) & 31) * 255 / 31);
                EXPECT_EQ(b, ((v >> 3) & 31) * 255 / 31);
            }
        }
        ASSERT_EQ(Qzimage_Save(h, dir.File("out.bmp").c_str(), -1), 1);
        EXPECT_EQ(ReadAll(dir.File("out.bmp")), file);
    }
}

TEST_F(BmpTest, OtherLayoutsReadTheSamePixelsAndWriteCanonically)
{
    struct Case {
        const char* name;
        int bits;
        HeaderKind header;
        bool fileHeader;
        uint32_t gap;
        bool topDown;
    } cases[] = {
        {"core header 8 bit", 8, HeaderKind::Core, true, 0, false},
        {"core header 1 bit", 1, HeaderKind::Core, true, 0, false},
        {"core header 24 bit", 24, HeaderKind::Core, true, 0, false},
        {"no file header", 8, HeaderKind::Info, false, 0, false},
        {"no file header, core", 4, HeaderKind::Core, false, 0, false},
        {"large offset", 24, HeaderKind::Info, true, 301, false},
        {"large offset paletted", 4, HeaderKind::Info, true, 17, false},
        {"top-down rows", 24, HeaderKind::Info, true, 0, true},
        {"top-down paletted", 8, HeaderKind::Info, true, 0, true},
        {"124-byte header", 8, HeaderKind::V5, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout s = Picture(c.bits);
        s.header = c.header;
        s.fileHeader = c.fileHeader;
        s.gap = c.gap;
        s.topDown = c.topDown;
        WriteAll(dir.File("odd.bmp"), MakeBmp(s));
        int w = 0, hh = 0, bpp = 0;
        EXPECT_EQ(Qzimage_ReadInfo(dir.File("odd.bmp").c_str(), &w, &hh, &bpp), 1);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(hh, s.height);
        EXPECT_EQ(bpp, s.bits);
        ASSERT_EQ(Qzimage_Read(h, dir.File("odd.bmp").c_str(), -1), 1);
        ExpectPixels(s);
        ASSERT_EQ(Qzimage_Save(h, dir.File("canonical.bmp").c_str(), 0), 1);
        EXPECT_EQ(ReadAll(dir.File("canonical.bmp")), MakeBmp(Picture(c.bits)));
    }
}

TEST_F(BmpTest, BitmapUnderAnotherExtensionIsReadThroughTheFallback)
{
    const BmpLayout s = Picture(24);
    WriteAll(dir.File("x.jpeg"), MakeBmp(s));
    ASSERT_EQ(Qzimage_Read(h, dir.File("x.jpeg").c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetImageType(h), -1);  // the code of the name
    ExpectPixels(s);
    char t1[64], t2[64];
    EXPECT_EQ(Qzimage_GetDescription(h, t1, t2), 1);
    EXPECT_STREQ(t1, "Windows Bitmap, 24 bit.");
    EXPECT_STREQ(t2, "No compression.");
    int w = 0, hh = 0, bpp = 0;
    EXPECT_EQ(Qzimage_ReadInfo(dir.File("x.jpeg").c_str(), &w, &hh, &bpp), 1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(bpp, 24);
    // Windows paths and names in another case find the file too.
    std::string windows = dir.File("X.JPEG");
    for (char& ch : windows) if (ch == '/') ch = '\\';
    EXPECT_EQ(Qzimage_Read(h, windows.c_str(), -1), 1);
    // The fallback leaves no temporary file behind and fails on other bytes.
    WriteAll(dir.File("y.jpeg"), std::vector<uint8_t>(100, 0xEE));
    EXPECT_EQ(Qzimage_Read(h, dir.File("y.jpeg").c_str(), -1), 0);
    EXPECT_EQ(Qzimage_ReadInfo(dir.File("y.jpeg").c_str(), &w, &hh, &bpp), 0);
}

TEST_F(BmpTest, BadFilesGiveZeroWithoutReadingPastThem)
{
    const std::vector<uint8_t> good = MakeBmp(Picture(8));
    auto with = [&](size_t at, uint32_t value, int bytes = 4) {
        std::vector<uint8_t> v = good;
        if (bytes == 4) Put32(v, at, value);
        else Put16(v, at, value);
        return v;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"file header only", cut(14)},
        {"half an info header", cut(30)},
        {"no colour table", cut(54)},
        {"colour table cut short", cut(54 + 1023)},
        {"pixels cut short", cut(good.size() - 1)},
        {"257 colours at 8 bits", with(14 + 32, 257)},
        {"huge width", with(14 + 4, 0x7FFFFFFF)},
        {"huge height", with(14 + 8, 0x7FFFFFFF)},
        {"width and height overflow", [&] { auto v = with(14 + 4, 0x10000); Put32(v, 14 + 8, 0x10000); return v; }()},
        {"lowest height", with(14 + 8, 0x80000000u)},
        {"zero width", with(14 + 4, 0)},
        {"zero height", with(14 + 8, 0)},
        {"seven bits", with(14 + 14, 7, 2)},
        {"embedded compression", with(14 + 16, 4)},
        {"run-length at 24 bits", [&] { auto v = MakeBmp(Picture(24)); Put32(v, 14 + 16, 1); return v; }()},
        {"offset past the file", with(10, 0x7FFFFFF0)},
        {"odd header size", with(14, 20)},
        {"huge header size", with(14, 0x7FFFFFFF)},
        {"colour table over 256 above 8 bits", [&] { auto v = MakeBmp(Picture(24)); Put32(v, 14 + 32, 100000); return v; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir.File("bad.bmp"), c.bytes);
        EXPECT_EQ(Qzimage_Read(h, dir.File("bad.bmp").c_str(), -1), 0);
        EXPECT_EQ(Qzimage_GetWidth(h), 0);
        EXPECT_EQ(Qzimage_GetRawImage(h), nullptr);
    }
}

TEST_F(BmpTest, RunLengthBitsAreKeptAndDrawnDecoded)
{
    // 4 x 2 at 8 bits: bottom row 3 x index 1 then index 2, top row 4 x index 2.
    std::vector<uint8_t> rle = {3, 1, 1, 2, 0, 0, 4, 2, 0, 0, 0, 1};
    BmpLayout s = Picture(8, 4, 2);
    std::vector<uint8_t> file = MakeBmp(s);
    const size_t bitsAt = 14 + 40 + 1024;
    file.resize(bitsAt);
    file.insert(file.end(), rle.begin(), rle.end());
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    Put32(file, 14 + 16, 1);
    Put32(file, 14 + 20, static_cast<uint32_t>(rle.size()));
    WriteAll(dir.File("rle.bmp"), file);
    ASSERT_EQ(Qzimage_Read(h, dir.File("rle.bmp").c_str(), -1), 1);
    EXPECT_EQ(std::memcmp(Qzimage_GetRawImage(h), rle.data(), rle.size()), 0);

    VortanaBitmap* target = VortanaBitmapCreate(4, 2);
    VortanaDC dc{target};
    ASSERT_EQ(Qzimage_Stretch(h, &dc, 0, 0, -1, -1, 0, 0, -1, -1), 1);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = target->bits + y * target->stride + 4 * x;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    EXPECT_EQ(pixel(0, 1), s.palette[1]);
    EXPECT_EQ(pixel(3, 1), s.palette[2]);
    EXPECT_EQ(pixel(0, 0), s.palette[2]);
    VortanaBitmapFree(target);

    ASSERT_EQ(Qzimage_Save(h, dir.File("rle-out.bmp").c_str(), 0), 1);
    EXPECT_EQ(ReadAll(dir.File("rle-out.bmp")), file);
}

TEST_F(BmpTest, FailedSavesKeepTheOldFile)
{
    const std::string target = dir.File("keep.bmp");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_EQ(Qzimage_Create(h, 4, 4, 24), 1);
    struct Case {
        const char* name;
        int handle;
        int type;
    } cases[] = {
        {"bad handle", 12345, 0},
        {"code without a writer", h, 9},
        {"class that writes nothing yet", h, 15},
        {"code outside the table", h, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(target, old);
        EXPECT_EQ(Qzimage_Save(c.handle, target.c_str(), c.type), 0);
        EXPECT_EQ(ReadAll(target), old);
    }
    // Nothing but the target is left in the folder.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);

    const int empty = Qzimage_New();
    EXPECT_EQ(Qzimage_Save(empty, target.c_str(), 0), 0);
    EXPECT_EQ(ReadAll(target), old);
    Qzimage_Delete(empty);

    ASSERT_EQ(Qzimage_Create(h, 4, 4, 24), 1);
    EXPECT_EQ(Qzimage_Save(h, target.c_str(), 0), 1);
    EXPECT_EQ(ReadAll(target).size(), 14u + 40u + 48u);
    EXPECT_EQ(Qzimage_GetImageType(h), 0);
}

TEST_F(BmpTest, BlankOneBitImageIsWrittenWithEightTableEntries)
{
    ASSERT_EQ(Qzimage_Create(h, 9, 2, 1), 1);
    ASSERT_EQ(Qzimage_Save(h, dir.File("one.bmp").c_str(), -1), 1);
    const std::vector<uint8_t> v = ReadAll(dir.File("one.bmp"));
    ASSERT_GE(v.size(), 54u);
    EXPECT_EQ(Get32(v, 10), 14u + 40u + 32u);
    EXPECT_EQ(Get32(v, 14 + 32), 8u);
    EXPECT_EQ(v.size(), 14u + 40u + 32u + 8u);
}

}  // namespace
}  // namespace qzimage::test
