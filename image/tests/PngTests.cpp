/*
 * Checks PNG reading and writing against ImageMagick and against pictures built in memory. The
 * reading tests write a known Picture as a Netpbm file in dir, let the convert program turn it
 * into a PNG, read that through the exported calls on the shared handle h, and compare the
 * samples. The writing test goes the other way: it saves h and has ReferenceRgb decode the file.
 * Picture rows run from the top while handle rows run from the bottom, so checks on single pixels
 * flip y. The steps are ordered, because each read replaces what h held before.
 */
#include <cmath>

#include "CodecTestSupport.h"
#include "QzimagePng.h"

namespace qzimage::test {
namespace {

class PngTest : public CodecTest {};

// The reference decode of a PNG: ImageMagick's raw samples.
Picture ReferenceRgb(const std::string& png, const std::string& raw, int width, int height, int channels = 3)
{
    // When convert fails, the picture comes back with its dimensions set but no samples, which the
    // alpha test detects by comparing data sizes.
    Picture p{width, height, channels, 8, {}};
    // The prefix fixes how many bytes convert writes for each pixel, so it has to agree with
    // channels: a 30 by 20 picture gives 2400 bytes with "rgba:" and 1800 with "rgb:".
    const char* map = channels == 4 ? "rgba:" : channels == 1 ? "gray:" : "rgb:";
    if (!Shell("convert " + png + " -depth 8 " + map + raw)) return p;
    p.data = ReadAll(raw);
    return p;
}

TEST_F(PngTest, ColourPaletteAndInterlacedFilesDecodeToTheReference)
{
    // Neither side is a multiple of 8, so the interlaced cases also meet incomplete blocks at the
    // right and bottom edges. A row of 37 * 3 = 111 bytes is not a multiple of 4 either.
    const Picture colour = MakePicture(37, 29);
    const Picture few = MakeFewColours(37, 29, 6);
    WriteNetpbm(dir.File("colour.ppm"), colour);
    WriteNetpbm(dir.File("few.ppm"), few);
    struct Case {
        const char* name;
        const char* source;
        const char* options;
        int depth;
        const Picture* pixels;
    } cases[] = {
        {"rgb", "colour.ppm", "", 24, &colour},
        {"interlaced", "colour.ppm", "-interlace PNG", 24, &colour},
        {"palette", "few.ppm", "-type Palette", 8, &few},
        {"interlaced palette", "few.ppm", "-interlace PNG -type Palette", 8, &few},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = dir.File("case.png");
        ASSERT_TRUE(Shell("convert " + dir.File(c.source) + " " + c.options + " PNG:" + png));
        // Format -1 leaves the choice of decoder to the library. The type 3 checked next shows
        // that it settled on PNG, the number the other tests pass themselves.
        ASSERT_EQ(Qzimage_Read(h, png.c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(h), 3);
        EXPECT_EQ(Qzimage_GetDepth(h), c.depth);
        EXPECT_EQ(MaxDifference(HandleRgb(h), *c.pixels), 0);
    }
    // A palette file: its entries in front of a grey ramp, 256 in all.
    ASSERT_TRUE(Shell("convert " + dir.File("few.ppm") + " -type Palette PNG8:" + dir.File("p.png")));
    ASSERT_EQ(Qzimage_Read(h, dir.File("p.png").c_str(), 3), 1);
    int n = 0;
    unsigned char r[256], g[256], b[256];
    ASSERT_EQ(Qzimage_GetPalette(h, &n, r, g, b), 1);
    EXPECT_EQ(n, 256);
    // Indices this high lie beyond the few colours of the file, so they belong to the ramp, where
    // entry i holds grey i.
    EXPECT_EQ(r[255], 255);
    EXPECT_EQ(g[200], 200);
}

TEST_F(PngTest, AlphaIsCompositedOnTheLightBackground)
{
    const Picture rgba = MakePicture(30, 20, 4);
    WriteNetpbm(dir.File("a.pam"), rgba);
    ASSERT_TRUE(Shell("convert " + dir.File("a.pam") + " PNG32:" + dir.File("a.png")));
    int w, hh, bits;
    ASSERT_EQ(Qzimage_ReadInfo(dir.File("a.png").c_str(), &w, &hh, &bits), 1);
    // ReadInfo reports the file's own 32 bits, whereas the image read below has 24, since the
    // alpha is used up by the compositing.
    EXPECT_EQ(bits, 32);
    ASSERT_EQ(Qzimage_Read(h, dir.File("a.png").c_str(), 3), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    const Picture ref = ReferenceRgb(dir.File("a.png"), dir.File("a.raw"), 30, 20, 4);
    ASSERT_EQ(ref.data.size(), rgba.data.size());
    const int bg[3] = {245, 249, 253};
    Picture expected{30, 20, 3, 8, {}};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            // Each channel is a mean of pixel and background weighted by alpha, and adding 127
            // rounds to nearest. With p = 200, alpha 128 and background 245 the sum is 25600 +
            // 31115 + 127 = 56842, which gives 222. Alpha 255 returns the pixel exactly and alpha
            // 0 the background.
            const uint8_t* p = ref.At(x, y);
            for (int c = 0; c < 3; ++c)
                expected.data.push_back(static_cast<uint8_t>((p[c] * p[3] + bg[c] * (255 - p[3]) + 127) / 255));
        }
    // One step of difference is allowed, so the decoder may round its blend differently from the
    // formula above.
    EXPECT_LE(MaxDifference(HandleRgb(h), expected), 1);
    // Fully transparent pixels show the background itself.
    unsigned char r, g, b;
    // Handle rows count from the bottom, so (0, 19) is the top-left pixel of the 20 rows. The
    // check needs MakePicture to leave that pixel transparent.
    ASSERT_EQ(Qzimage_GetRGB(h, 0, 19, &r, &g, &b), 1);
    EXPECT_EQ(r, 245);
    EXPECT_EQ(g, 249);
    EXPECT_EQ(b, 253);
}

TEST_F(PngTest, SixteenBitGreyGoesThroughTheStatisticsWindow)
{
    Picture grey{40, 25, 1, 16, {}};
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            // Values start at 1000 and cannot pass 1000 + 19500 + 888 + 16000 = 37388, so they fit
            // in 16 bits. The jumps of 4000 scatter neighbouring pixels.
            const int v = 1000 + x * 500 + y * 37 + ((x * 7 + y) % 5) * 4000;
            // The high byte goes first, the order that 16-bit Netpbm samples use.
            grey.data.push_back(static_cast<uint8_t>(v >> 8));
            grey.data.push_back(static_cast<uint8_t>(v & 255));
        }
    WriteNetpbm(dir.File("g.pgm"), grey);
    ASSERT_TRUE(Shell("convert " + dir.File("g.pgm") + " -depth 16 PNG:" + dir.File("g.png")));
    int w, hh, bits;
    ASSERT_EQ(Qzimage_ReadInfo(dir.File("g.png").c_str(), &w, &hh, &bits), 1);
    EXPECT_EQ(bits, 16);
    ASSERT_EQ(Qzimage_Read(h, dir.File("g.png").c_str(), 3), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 8);
    // The window from the file's mean and deviation.
    double sum = 0, squares = 0;
    const double n = 40 * 25;
    for (size_t i = 0; i < grey.data.size(); i += 2) {
        const double v = (grey.data[i] << 8) | grey.data[i + 1];
        sum += v;
        squares += v * v;
    }
    // The running sums give the sample deviation, as squares - n * mean * mean equals the sum of
    // squared distances from the mean. The divisor is n - 1 = 999; dividing by n could move the
    // truncated bounds, and these are compared exactly.
    const double mean = sum / n, dev = std::sqrt((squares - n * mean * mean) / (n - 1));
    const int low = std::max(0, static_cast<int>(mean - 2 * dev)), high = std::min(65535, static_cast<int>(mean + 2 * dev));
    int l2, h2;
    // The call takes no handle, so it has to come right after the read whose window is wanted,
    // before the flat picture is read.
    CQzimagePng::GetSixteenBitWindow(&l2, &h2);
    EXPECT_EQ(l2, low);
    EXPECT_EQ(h2, high);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            const int v = (grey.At(x, y)[0] << 8) | grey.At(x, y)[1];
            // The scale is 256 because v stays below high here. With low 1000 and high 3000, 2000
            // maps to 128 and 2999 to 255, while 3000 would give 256 without the test for high.
            // The two tests also keep the division from running when low equals high.
            const int expected = v <= low ? 0 : v >= high ? 255 : (v - low) * 256 / (high - low);
            ASSERT_EQ(Qzimage_GetIndex(h, x, 24 - y), expected) << x << "," << y;
        }

    // A constant picture collapses the window: every pixel reads 0.
    Picture flat{8, 8, 1, 16, {}};
    // Equal samples of 0x3031, or 12337, have no deviation, so both bounds meet at that value. The
    // lower bound is tested first, which gives 0 and not 255.
    for (int i = 0; i < 64; ++i) flat.data.insert(flat.data.end(), {0x30, 0x31});
    WriteNetpbm(dir.File("flat.pgm"), flat);
    ASSERT_TRUE(Shell("convert " + dir.File("flat.pgm") + " -depth 16 PNG:" + dir.File("flat.png")));
    ASSERT_EQ(Qzimage_Read(h, dir.File("flat.png").c_str(), 3), 1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(Qzimage_GetIndex(h, i % 8, i / 8), 0);
}

TEST_F(PngTest, SixteenBitColourKeepsTheHighByte)
{
    Picture deep{12, 9, 3, 16, {}};
    Picture high{12, 9, 3, 8, {}};
    for (int i = 0; i < 12 * 9 * 3; ++i) {
        // The varied low bytes tell cutting from rounding: i = 1 gives 2748, or 0x0ABC, whose high
        // byte is 10, while scaling to 8 bits with rounding would give 11.
        const int v = (i * 2731 + 17) % 65536;
        deep.data.push_back(static_cast<uint8_t>(v >> 8));
        deep.data.push_back(static_cast<uint8_t>(v & 255));
        high.data.push_back(static_cast<uint8_t>(v >> 8));
    }
    WriteNetpbm(dir.File("d.ppm"), deep);
    ASSERT_TRUE(Shell("convert " + dir.File("d.ppm") + " -depth 16 PNG48:" + dir.File("d.png")));
    ASSERT_EQ(Qzimage_Read(h, dir.File("d.png").c_str(), 3), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    EXPECT_EQ(MaxDifference(HandleRgb(h), high), 0);

    // 64-bit files with an opaque alpha give the same colours.
    Picture withAlpha{12, 9, 4, 16, {}};
    // Six bytes are one pixel of three 16-bit samples, and the two 0xFF bytes after them are its
    // full alpha of 65535.
    for (size_t i = 0; i < deep.data.size(); i += 6) {
        withAlpha.data.insert(withAlpha.data.end(), deep.data.begin() + static_cast<long>(i), deep.data.begin() + static_cast<long>(i) + 6);
        withAlpha.data.insert(withAlpha.data.end(), {0xFF, 0xFF});
    }
    WriteNetpbm(dir.File("d.pam"), withAlpha);
    ASSERT_TRUE(Shell("convert " + dir.File("d.pam") + " -depth 16 PNG64:" + dir.File("d64.png")));
    int w, hh, bits;
    ASSERT_EQ(Qzimage_ReadInfo(dir.File("d64.png").c_str(), &w, &hh, &bits), 1);
    EXPECT_EQ(bits, 64);
    ASSERT_EQ(Qzimage_Read(h, dir.File("d64.png").c_str(), 3), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    EXPECT_EQ(MaxDifference(HandleRgb(h), high), 0);
}

TEST_F(PngTest, WindowsAndSteps)
{
    const Picture colour = MakePicture(30, 20);
    WriteNetpbm(dir.File("c.ppm"), colour);
    ASSERT_TRUE(Shell("convert " + dir.File("c.ppm") + " PNG24:" + dir.File("c.png")));
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("c.png").c_str(), 3, 4, 3, 17, 11), 1);
    EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(colour, 4, 3, 17, 11)), 0);
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("c.png").c_str(), 3, 25, 2, 9, 40), 1);  // x1 < x0, y1 clamped
    // A right edge left of the left edge does not swap the two: the left edge moves to 9, leaving
    // a window one column wide. The bottom edge of 40 becomes the last row, 19.
    EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(colour, 9, 2, 9, 19)), 0);

    // Step 2 over rows 1..10 samples rows 2, 4, 6, 8 and 10.
    ASSERT_EQ(Qzimage_ReadPartialEx(h, dir.File("c.png").c_str(), 3, 0, 1, 19, 10, 2), 1);
    EXPECT_EQ(Qzimage_GetWidth(h), 10);
    EXPECT_EQ(Qzimage_GetHeight(h), 5);
    const Picture got = HandleRgb(h);
    // Result pixel (c, r) comes from source pixel (2c, 2 + 2r), so (3, 1) holds the source's (6,
    // 4). Columns start at the window's left edge, rows one below its top edge.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 10; ++c)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(got.At(c, r)[k], colour.At(2 * c, 2 + 2 * r)[k]) << c << "," << r;
    struct Refused {
        int step;
        const char* why;
    } refused[] = {{0, "step below 1"}, {10, "step at the window's smaller side"}, {-3, "negative"}};
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Qzimage_ReadPartialEx(h, dir.File("c.png").c_str(), 3, 0, 1, 19, 10, c.step), 0);
    }
}

TEST_F(PngTest, PaletteEntryReplacementOnlyOnWholeReads)
{
    // Entry 0 is (200, 200, 255): whole reads show the background colour,
    // windows keep the file's palette.
    Picture p{6, 4, 3, 8, {}};
    for (int i = 0; i < 24; ++i) {
        // With six pixels to a row, the first colour falls on columns 0 and 3 of each row, and so
        // on the top-left pixel tested below.
        const bool first = i % 3 == 0;
        p.data.push_back(first ? 200 : 10);
        p.data.push_back(first ? 200 : 20);
        p.data.push_back(first ? 255 : 30);
    }
    WriteNetpbm(dir.File("p.ppm"), p);
    ASSERT_TRUE(Shell("convert " + dir.File("p.ppm") + " -type Palette PNG8:" + dir.File("p.png")));
    ASSERT_EQ(Qzimage_Read(h, dir.File("p.png").c_str(), 3), 1);
    unsigned char r, g, b;
    const int x0 = 0, y0 = 3;  // top-left pixel holds (200, 200, 255)
    ASSERT_EQ(Qzimage_GetRGB(h, x0, y0, &r, &g, &b), 1);
    // The encoder chooses the order of the palette, so the background colour is expected only when
    // this colour landed on entry 0.
    const bool replaced = Qzimage_GetIndex(h, x0, y0) == 0;
    if (replaced) {
        EXPECT_EQ(r, 245);
        EXPECT_EQ(g, 249);
        EXPECT_EQ(b, 253);
    }
    // This window covers the whole 6 by 4 picture and still keeps the file's colour, so the call
    // used decides about the replacement and not the area read.
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("p.png").c_str(), 3, 0, 0, 5, 3), 1);
    ASSERT_EQ(Qzimage_GetRGB(h, x0, y0, &r, &g, &b), 1);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(b, 255);
}

TEST_F(PngTest, WrittenFilesMatchTheImage)
{
    struct Case {
        const char* name;
        int depth;
        const char* map;
        int channels;
    } cases[] = {{"rgb", 24, "rgb:", 3}, {"rgba", 32, "rgba:", 4}, {"palette", 8, "rgb:", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture src = MakePicture(17, 11, c.channels == 4 ? 4 : 3);
        if (c.depth == 32) {
            // The samples go in as red, green, blue, alpha from the top row, but the call takes
            // them as blue, green, red, alpha from the bottom row. The comparison at the end
            // allows for both.
            ASSERT_EQ(Qzimage_CreateFromByte32(h, 17, 11, src.data.data()), 1);
        } else {
            // Rows are packed at 17 * 3 = 51 bytes with no padding, bottom row first and blue
            // first, so the image in h looks the same as src.
            std::vector<uint8_t> bgr;
            for (int y = 10; y >= 0; --y)
                for (int x = 0; x < 17; ++x) {
                    bgr.push_back(src.At(x, y)[2]);
                    bgr.push_back(src.At(x, y)[1]);
                    bgr.push_back(src.At(x, y)[0]);
                }
            ASSERT_EQ(Qzimage_CreateFromByte24(h, 17, 11, bgr.data()), 1);
            if (c.depth == 8) {
                ASSERT_EQ(Qzimage_Conv24To8(h), 1);
            }
        }
        // Taken after the conversion to 8 bits, which may change colours, so the comparison
        // measures the saving alone.
        const Picture before = HandleRgb(h);
        const std::string png = dir.File(std::string(c.name) + ".png");
        ASSERT_EQ(Qzimage_Save(h, png.c_str(), 3), 1);
        const Picture ref = ReferenceRgb(png, dir.File("out.raw"), 17, 11, c.channels);
        if (c.depth == 32) {
            // Bytes as built: blue, green, red, alpha with input row 0 at the bottom.
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 17; ++x) {
                    const uint8_t* in = src.At(x, 10 - y);
                    const uint8_t* out = ref.At(x, y);
                    ASSERT_EQ(out[0], in[2]);
                    ASSERT_EQ(out[2], in[0]);
                    ASSERT_EQ(out[3], in[3]);
                }
        } else {
            EXPECT_EQ(MaxDifference(ref, before), 0);
        }
    }
}

TEST_F(PngTest, DamagedFilesGiveNothing)
{
    WriteNetpbm(dir.File("c.ppm"), MakePicture(64, 64));
    ASSERT_TRUE(Shell("convert " + dir.File("c.ppm") + " PNG24:" + dir.File("c.png")));
    const std::vector<uint8_t> bytes = ReadAll(dir.File("c.png"));
    std::vector<uint8_t> flipped = bytes;
    // Exclusive-or with a nonzero mask cannot leave the byte as it was, and a PNG chunk carries a
    // checksum that reveals a single changed byte.
    flipped[bytes.size() / 2] ^= 0x55;
    // The first case loses the end of the file. The last keeps just the 8 bytes of the PNG
    // signature, so the file is recognisable but has no chunk to decode.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2))},
        {"bad data", flipped},
        {"signature only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        WriteAll(dir.File("bad.png"), c.second);
        // Whole and partial reads are both tried, and each has to report the damage instead of
        // returning the rows decoded so far.
        EXPECT_EQ(Qzimage_Read(h, dir.File("bad.png").c_str(), 3), 0);
        EXPECT_EQ(Qzimage_ReadPartial(h, dir.File("bad.png").c_str(), 3, 0, 0, 63, 63), 0);
    }
}

}  // namespace
}  // namespace qzimage::test
