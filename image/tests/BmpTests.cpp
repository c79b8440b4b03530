// Bitmap files: the canonical form round-trips byte for byte, the other
// layouts read to the same pixels and come back canonical, bad files are
// refused cleanly, and saving never loses the file it replaces.
#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "BmpBuilder.h"
#include "Qzimage.h"

namespace qzimage::test {
namespace {

// Runs the image library through its C-style handle functions on bitmap files that the tests build
// themselves, then compares pixels, sizes and saved bytes. Each test gets a fresh handle and a
// temporary folder from the fixture, and SetUp must run before the handle is usable. The usual
// path is a layout turned into bytes, written to the folder, read through the handle, checked
// against the same layout, and saved again for a byte comparison. Layout pictures run from the top
// row down while the handle counts rows from the bottom, so each comparison flips y. Some checks
// also use ImageMagick or GDAL when they are installed.
class BmpTest : public ::testing::Test {
protected:
    void SetUp() override { h = Qzimage_New(); }
    void TearDown() override { Qzimage_Delete(h); }

    // Every pixel of the handle's image against the layout's picture.
    void ExpectPixels(const BmpLayout& s)
    {
        // A failed ASSERT here leaves only this helper, and the calling test carries on. Checking
        // the size and depth first keeps the loop below from comparing pixels of a differently
        // shaped image.
        ASSERT_EQ(Qzimage_GetWidth(h), s.width);
        ASSERT_EQ(Qzimage_GetHeight(h), s.height);
        ASSERT_EQ(Qzimage_GetDepth(h), s.bits);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const uint32_t v = s.pixels[size_t(y) * size_t(s.width) + size_t(x)];
                // Up to 8 bits the layout holds palette indexes, so the expected colour comes from
                // the table; above that the value is already 0xRRGGBB.
                const uint32_t rgb = s.bits <= 8 ? s.palette[v] : v;
                unsigned char r, g, b;
                // The layout's row 0 is the top one and the handle's is the bottom one: with
                // height 3, picture row 0 is read at y = 2.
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
        // Picture gives the same result for the same arguments, so it can be called again below
        // for the expected pixels. At width 7 the rows need padding at every depth but 32: 24 bits
        // take 21 bytes, stored as 24, and the saved padding must be zero to match.
        const std::vector<uint8_t> file = MakeBmp(Picture(bits));
        WriteAll(dir.File("in.bmp"), file);
        ASSERT_EQ(Qzimage_Read(h, dir.File("in.bmp").c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(h), 0);
        // The layout keeps 8 bits a channel but a 16-bit file stores only the top 5, so
        // ExpectPixels would compare against precision the file never had.
        if (bits != 16) {
            ExpectPixels(Picture(bits));
        } else {
            // 5 bits a channel, widened back to 0..255.
            const BmpLayout p = Picture(16);
            for (int i = 0; i < p.width * p.height; ++i) {
                const uint32_t v = p.pixels[size_t(i)];
                unsigned char r, g, b;
                // The flat index splits into column and row before the flip: at width 7 and height
                // 3, i = 8 is column 1 of the second row from the top, read at y = 1.
                ASSERT_EQ(Qzimage_GetRGB(h, i % p.width, p.height - 1 - i / p.width, &r, &g, &b), 1);
                // Red sits in bits 16 to 23, so shifting by 19 leaves its top five bits. The
                // division truncates: level 16 gives 16 * 255 / 31 = 131, and level 31 gives
                // exactly 255.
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
        // Only the storage options change below; palette and pixels stay those of Picture(c.bits).
        // That is why one layout serves for the pixel check and the unmodified one for the
        // canonical bytes.
        BmpLayout s = Picture(c.bits);
        s.header = c.header;
        s.fileHeader = c.fileHeader;
        s.gap = c.gap;
        s.topDown = c.topDown;
        WriteAll(dir.File("odd.bmp"), MakeBmp(s));
        int w = 0, hh = 0, bpp = 0;
        // The info call works from the file alone, without a handle. For the top-down cases the
        // header stores height -3, yet the reported height must be the positive 3.
        EXPECT_EQ(Qzimage_ReadInfo(dir.File("odd.bmp").c_str(), &w, &hh, &bpp), 1);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(hh, s.height);
        EXPECT_EQ(bpp, s.bits);
        ASSERT_EQ(Qzimage_Read(h, dir.File("odd.bmp").c_str(), -1), 1);
        ExpectPixels(s);
        ASSERT_EQ(Qzimage_Save(h, dir.File("canonical.bmp").c_str(), 0), 1);
        // The odd header, gap or row order must not survive the save: the result has the file
        // header, a 40-byte info header, no gap and bottom-up rows.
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
    // The whole path is converted, folder part included, and the file was written as x.jpeg, so
    // this read needs both the separators and the case resolved.
    for (char& ch : windows) if (ch == '/') ch = '\\';
    EXPECT_EQ(Qzimage_Read(h, windows.c_str(), -1), 1);
    // The fallback leaves no temporary file behind and fails on other bytes.
    WriteAll(dir.File("y.jpeg"), std::vector<uint8_t>(100, 0xEE));
    EXPECT_EQ(Qzimage_Read(h, dir.File("y.jpeg").c_str(), -1), 0);
    EXPECT_EQ(Qzimage_ReadInfo(dir.File("y.jpeg").c_str(), &w, &hh, &bpp), 0);
}

TEST_F(BmpTest, BadFilesGiveZeroWithoutReadingPastThem)
{
    // The valid base is 1102 bytes: 14 of file header, 40 of info header, 1024 of colour table and
    // 3 rows of 8 bytes. The cases below are damaged copies of it or of a 24-bit file.
    const std::vector<uint8_t> good = MakeBmp(Picture(8));
    auto with = [&](size_t at, uint32_t value, int bytes = 4) {
        std::vector<uint8_t> v = good;
        if (bytes == 4) Put32(v, at, value);
        else Put16(v, at, value);
        return v;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
    // Offsets are written as 14 plus the field's place in the info header: 4 width, 8 height, 14
    // depth, 16 compression, 32 colour count. The cut lengths stop at or just short of a boundary,
    // such as 1023 of 1024 table bytes. The size cases aim at arithmetic: 0x10000 x 0x10000 is
    // 2^32, which wraps to 0 in 32 bits, and 0x80000000 is the lowest signed height, which has no
    // positive counterpart.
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
        // After a refused read the handle must hold no partial image, so the width is 0 and there
        // is no pixel pointer.
        EXPECT_EQ(Qzimage_GetWidth(h), 0);
        EXPECT_EQ(Qzimage_GetRawImage(h), nullptr);
    }
}

TEST_F(BmpTest, RunLengthBitsAreDecodedOnRead)
{
    // 4 x 2 at 8 bits: bottom row 3 x index 1 then index 2, top row 4 x index 2.
    std::vector<uint8_t> rle = {3, 1, 1, 2, 0, 0, 4, 2, 0, 0, 0, 1};
    // Only the headers and the palette of this layout are used; its own pixels are cut off and
    // replaced by the run-length bytes. In those, a pair is count and index, 0 0 ends a row and 0
    // 1 ends the bitmap.
    BmpLayout s = Picture(8, 4, 2);
    std::vector<uint8_t> file = MakeBmp(s);
    const size_t bitsAt = 14 + 40 + 1024;
    file.resize(bitsAt);
    file.insert(file.end(), rle.begin(), rle.end());
    // The header still describes plain rows, so three fields are patched: the file size to 1078 +
    // 12 = 1090, the compression to 1 (8-bit run-length) and the image size to 12.
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    Put32(file, 14 + 16, 1);
    Put32(file, 14 + 20, static_cast<uint32_t>(rle.size()));
    WriteAll(dir.File("rle.bmp"), file);
    ASSERT_EQ(Qzimage_Read(h, dir.File("rle.bmp").c_str(), -1), 1);
    // The image holds the plain rows, bottom row (row 0) first.
    const std::vector<uint8_t> plain = {1, 1, 1, 2, 2, 2, 2, 2};
    // Four pixels at 8 bits fill a 4-byte row exactly, so the two rows lie back to back with no
    // padding and one comparison covers both.
    EXPECT_EQ(std::memcmp(Qzimage_GetRawImage(h), plain.data(), plain.size()), 0);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 3, 0), 2);
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 1), 2);

    VortanaBitmap* target = VortanaBitmapCreate(4, 2);
    VortanaDC dc{target};
    ASSERT_EQ(Qzimage_Stretch(h, &dc, 0, 0, -1, -1, 0, 0, -1, -1), 1);
    // The target holds four bytes a pixel in blue, green, red order with its top row first, so the
    // image's row 0 shows up at y = 1.
    auto pixel = [&](int x, int y) {
        const uint8_t* p = target->bits + y * target->stride + 4 * x;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    EXPECT_EQ(pixel(0, 1), s.palette[1]);
    EXPECT_EQ(pixel(3, 1), s.palette[2]);
    EXPECT_EQ(pixel(0, 0), s.palette[2]);
    VortanaBitmapFree(target);

    // Saved, it is the plain bitmap of the same picture.
    ASSERT_EQ(Qzimage_Save(h, dir.File("rle-out.bmp").c_str(), 0), 1);
    const std::vector<uint8_t> out = ReadAll(dir.File("rle-out.bmp"));
    EXPECT_EQ(Get32(out, 14 + 16), 0u);
    // The decoded picture takes 8 bytes where the run-length data took 12, so the saved file is
    // 1078 + 8 = 1086 bytes.
    ASSERT_EQ(out.size(), bitsAt + plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin() + static_cast<long>(bitsAt)));
}

// Run-length bitmaps of real size from the reference tools: ImageMagick's
// RLE8 and a hand-encoded RLE4 (runs, absolute runs, deltas, short rows).
// Read and saved as PNG, every pixel is the one ImageMagick decodes.
TEST_F(BmpTest, RunLengthBitmapsMatchImageMagickPixelForPixel)
{
    if (std::system("command -v convert >/dev/null 2>&1 && command -v compare >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    // Collects a command's standard output. If the command cannot be started the result is empty,
    // which fails the comparison with "0" below.
    auto shell = [](const std::string& command) {
        std::string out;
        if (std::FILE* p = ::popen(command.c_str(), "r")) {
            char b[256];
            while (std::fgets(b, sizeof b, p)) out += b;
            ::pclose(p);
        }
        return out;
    };
    // RLE8 by ImageMagick: bands and noise in 200 colours, 509 x 333.
    const std::string rle8 = dir.File("im8.bmp");
    ASSERT_EQ(std::system(("convert -size 509x333 plasma:fractal -seed 7 -colors 200 -type Palette -compress RLE "
                           "BMP3:'" + rle8 + "' 2>/dev/null").c_str()),
              0);
    // Confirms the file really is run-length coded; otherwise the comparison would pass without
    // exercising the decoder.
    ASSERT_EQ(Get32(ReadAll(rle8), 14 + 16), 1u) << "ImageMagick wrote no RLE8";
    // RLE4 by hand: each row mixes encoded runs and absolute runs, some rows
    // end early (the rest stays index 0) and a delta skips a block.
    const int w = 301, hgt = 97;
    std::vector<uint8_t> bits;
    for (int y = 0; y < hgt; ++y) {
        int x = 0;
        // The previous row's end marker has left the decoder at column 0 of row 40. The delta
        // moves it to column 10 of row 42, so y and x are advanced to match; rows 40 and 41 and
        // the first ten pixels of row 42 are never written and stay index 0.
        if (y == 40) {  // delta: 10 right, 2 up, then go on from there
            bits.insert(bits.end(), {0, 2, 10, 2});
            y += 2;
            x = 10;
        }
        // Every seventh row, starting with row 3, stops after 150 of its 301 pixels.
        const int end = y % 7 == 3 ? w / 2 : w;
        while (x < end) {
            // Runs are 3 to 31 pixels long, which fits the count byte, but the last one of a row
            // may be cut to 1 or 2.
            const int n = std::min(end - x, 3 + (x + y) % 29);
            // After a zero byte the values 0, 1 and 2 mean end of row, end of bitmap and delta, so
            // an absolute run needs at least 3 pixels. Shorter tails go to the encoded form.
            if ((x / 7 + y) % 3 == 0 && n >= 3) {  // absolute run of n pixels
                bits.push_back(0);
                bits.push_back(static_cast<uint8_t>(n));
                std::vector<uint8_t> run((n + 1) / 2, 0);
                for (int k = 0; k < n; ++k) {
                    const int v = (x + k + 3 * y) % 16;
                    // Two pixels share a byte, the first in the high half.
                    run[k / 2] |= static_cast<uint8_t>(k % 2 ? v : v << 4);
                }
                // Absolute runs are padded to an even number of bytes: 5 pixels take 3 bytes and
                // get one more. Without it the decoder would read the next pair one byte off.
                if (run.size() % 2) run.push_back(0);
                bits.insert(bits.end(), run.begin(), run.end());
            } else {  // encoded run alternating two indexes
                bits.push_back(static_cast<uint8_t>(n));
                bits.push_back(static_cast<uint8_t>(((x + y) % 16) << 4 | ((y * 5) % 16)));
            }
            x += n;
        }
        bits.insert(bits.end(), {0, 0});
    }
    bits.insert(bits.end(), {0, 1});
    BmpLayout s = Picture(4, w, hgt);
    std::vector<uint8_t> file = MakeBmp(s);
    // The 4-bit colour table has 16 entries of 4 bytes, so the bits start at 118. As in the 8-bit
    // test, the plain rows are dropped there and the header is patched, this time with compression
    // 2.
    const size_t bitsAt = 14 + 40 + 64;
    file.resize(bitsAt);
    file.insert(file.end(), bits.begin(), bits.end());
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    Put32(file, 14 + 16, 2);
    Put32(file, 14 + 20, static_cast<uint32_t>(bits.size()));
    const std::string rle4 = dir.File("hand4.bmp");
    WriteAll(rle4, file);

    for (const std::string& bmp : {rle8, rle4}) {
        SCOPED_TRACE(bmp);
        const std::string ours = bmp + ".ours.png", theirs = bmp + ".im.png";
        ASSERT_EQ(std::system(("convert '" + bmp + "' PNG24:'" + theirs + "' 2>/dev/null").c_str()), 0);
        ASSERT_EQ(Qzimage_Read(h, bmp.c_str(), -1), 1);
        ASSERT_EQ(Qzimage_Save(h, ours.c_str(), -1), 1);
        // ImageMagick prints the count of differing pixels on the error stream, hence the
        // redirection; null: discards the difference picture.
        const std::string differing =
            shell("compare -metric AE '" + ours + "' '" + theirs + "' null: 2>&1");
        EXPECT_EQ(differing, "0") << "pixels that differ";
    }
}

TEST_F(BmpTest, FailedSavesKeepTheOldFile)
{
    const std::string target = dir.File("keep.bmp");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // The handle holds a real image, so the cases with a valid handle fail because of the type
    // code and not for lack of pixels.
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
        // Rewritten for each case, so damage done by one cannot hide or cause a failure in the
        // next.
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
    // A failed save must also clean up any temporary file it made beside the target.
    EXPECT_EQ(files, 1u);

    const int empty = Qzimage_New();
    // Here the handle and the type code are both valid, and the save fails because there is no
    // image.
    EXPECT_EQ(Qzimage_Save(empty, target.c_str(), 0), 0);
    EXPECT_EQ(ReadAll(target), old);
    Qzimage_Delete(empty);

    ASSERT_EQ(Qzimage_Create(h, 4, 4, 24), 1);
    EXPECT_EQ(Qzimage_Save(h, target.c_str(), 0), 1);
    // A row of 4 pixels at 24 bits is 12 bytes with no padding, and 4 rows make 48. The exact size
    // also shows that nothing of the old content remains.
    EXPECT_EQ(ReadAll(target).size(), 14u + 40u + 48u);
    EXPECT_EQ(Qzimage_GetImageType(h), 0);
}

// A 1-bit bitmap is written with its two colours, which ImageMagick and
// GDAL read (a longer table they refuse); the pixels come back as set.
TEST_F(BmpTest, OneBitImagesAreWrittenWithTheirTwoColours)
{
    ASSERT_EQ(Qzimage_Create(h, 9, 2, 1), 1);
    ASSERT_EQ(Qzimage_Save(h, dir.File("one.bmp").c_str(), -1), 1);
    const std::vector<uint8_t> v = ReadAll(dir.File("one.bmp"));
    // Guards the header reads below, the last of which ends at byte 50.
    ASSERT_GE(v.size(), 54u);
    EXPECT_EQ(Get32(v, 10), 14u + 40u + 8u);
    EXPECT_EQ(Get32(v, 14 + 32), 2u);
    // Nine pixels need 2 bytes, padded to 4, and two rows make 8, after a table of two 4-byte
    // colours: 70 bytes in all.
    EXPECT_EQ(v.size(), 14u + 40u + 8u + 8u);

    // A picture of real size: white on black stripes and a diagonal.
    const int w = 333, hgt = 211;
    ASSERT_EQ(Qzimage_Create(h, w, hgt, 1), 1);
    uint8_t r[2] = {0, 255}, g[2] = {0, 255}, b[2] = {0, 255};
    ASSERT_EQ(Qzimage_SetPalette(h, 2, r, g, b), 1);
    // Blocks of 5 x 3 pixels alternate, and the diagonal is always set: (5, 0) is off since 1 + 0
    // is odd, while (3, 3) is on only because x equals y.
    auto on = [](int x, int y) { return (x / 5 + y / 3) % 2 == 0 || x == y; };
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) Qzimage_SetIndex(h, x, y, on(x, y) ? 1 : 0);
    const std::string bmp = dir.File("stripes.bmp");
    ASSERT_EQ(Qzimage_Save(h, bmp.c_str(), -1), 1);
    auto shell = [](const std::string& command, int* status = nullptr) {
        std::string out;
        if (std::FILE* p = ::popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, p)) out += line;
            const int rc = ::pclose(p);
            if (status) *status = rc;
        }
        return out;
    };
    if (std::system("command -v gdalinfo >/dev/null 2>&1") == 0) {
        int status = -1;
        const std::string info = shell("gdalinfo '" + bmp + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("Size is 333, 211"), std::string::npos) << info;
    }
    // Ends the test as passed without ImageMagick; the checks above have already run.
    if (std::system("command -v convert >/dev/null 2>&1") != 0) return;
    // ImageMagick's text dump of every pixel: "x,y: (v,v,v)".
    const std::string dump = shell("convert '" + bmp + "' -depth 8 -colorspace Gray txt:- 2>&1");
    ASSERT_NE(dump.find("333,211"), std::string::npos) << dump.substr(0, 300);
    size_t wrong = 0, seen = 0;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        int x, y, v;
        // Lines that are not pixels, such as the dump's heading, do not match the pattern and are
        // skipped.
        if (std::sscanf(line.c_str(), "%d,%d: (%d", &x, &y, &v) != 3) continue;
        ++seen;
        if ((v > 127) != on(x, hgt - 1 - y)) ++wrong;  // the image's row 0 is the bottom one
    }
    // Requires all 333 * 211 = 70263 pixels to have been parsed, so that a short or unreadable
    // dump cannot pass with zero wrong ones.
    EXPECT_EQ(seen, static_cast<size_t>(w) * hgt);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace qzimage::test
