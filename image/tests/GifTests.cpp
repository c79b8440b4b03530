#include <algorithm>
#include <cstring>

#include "CodecTestSupport.h"

#ifdef QZIMAGE_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace qzimage::test {
namespace {

class GifTest : public CodecTest {};

#ifdef QZIMAGE_HAVE_GIFLIB
// giflib's decode of the first image: indices (rows from the top, interlace
// undone by giflib), the colour map in use and the transparent index.
struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<uint8_t> rgb;
    int transparent = -1;
    bool ok = false;
};

Reference DecodeWithGiflib(const std::string& file)
{
    Reference ref;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    if (!gif) return ref;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& im = gif->SavedImages[0];
        ref.width = im.ImageDesc.Width;
        ref.height = im.ImageDesc.Height;
        const size_t n = static_cast<size_t>(ref.width) * ref.height;
        ref.indices.assign(im.RasterBits, im.RasterBits + n);
        // DGifSlurp places interlaced rows itself.
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        for (int i = 0; map && i < map->ColorCount; ++i) {
            ref.rgb.push_back(map->Colors[i].Red);
            ref.rgb.push_back(map->Colors[i].Green);
            ref.rgb.push_back(map->Colors[i].Blue);
        }
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) ref.transparent = gcb.TransparentColor;
        ref.ok = true;
    }
    DGifCloseFile(gif, &error);
    return ref;
}

std::vector<uint8_t> HandleIndices(int handle)
{
    const int w = Qzimage_GetWidth(handle), hh = Qzimage_GetHeight(handle);
    std::vector<uint8_t> out;
    for (int y = hh - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) out.push_back(static_cast<uint8_t>(Qzimage_GetIndex(handle, x, y)));
    return out;
}

TEST_F(GifTest, ReferenceFilesDecodeLikeGiflib)
{
    WriteNetpbm(dir.File("few.ppm"), MakeFewColours(53, 37, 13));
    WriteNetpbm(dir.File("photo.ppm"), MakePicture(64, 48));
    struct Case {
        const char* name;
        const char* source;
        const char* options;
    } cases[] = {
        {"plain", "few.ppm", ""},
        {"interlaced", "few.ppm", "-interlace GIF"},
        {"256 colours", "photo.ppm", "-colors 256"},
        {"interlaced photo", "photo.ppm", "-colors 200 -interlace GIF"},
        {"transparent", "few.ppm", "-transparent 'rgb(0,255,0)'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gif = dir.File("case.gif");
        ASSERT_TRUE(Shell("convert " + dir.File(c.source) + " " + c.options + " GIF:" + gif));
        const Reference ref = DecodeWithGiflib(gif);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(Qzimage_Read(h, gif.c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(h), 2);
        EXPECT_EQ(Qzimage_GetDepth(h), 8);
        EXPECT_EQ(Qzimage_GetWidth(h), ref.width);
        EXPECT_EQ(Qzimage_GetHeight(h), ref.height);
        EXPECT_EQ(HandleIndices(h), ref.indices);
        int n = 0;
        unsigned char r[256], g[256], b[256];
        ASSERT_EQ(Qzimage_GetPalette(h, &n, r, g, b), 1);
        const int colours = static_cast<int>(ref.rgb.size() / 3);
        if (ref.transparent >= 0) {
            // The transparent entry is black, the palette has 256 entries.
            EXPECT_EQ(n, 256);
            EXPECT_EQ(r[ref.transparent] + g[ref.transparent] + b[ref.transparent], 0);
            int tr, tg, tb;
            EXPECT_EQ(Qzimage_GetTransparentColor(h, &tr, &tg, &tb), 1);
        } else {
            EXPECT_EQ(n, colours);
        }
        for (int i = 0; i < colours && i < n; ++i) {
            if (i == ref.transparent) continue;
            EXPECT_EQ(r[i], ref.rgb[3 * i]);
            EXPECT_EQ(b[i], ref.rgb[3 * i + 2]);
        }
    }
}

// Writes indices (rows from the top) with giflib, interlaced or not.
bool WriteWithGiflib(const std::string& file, int width, int height, const std::vector<uint8_t>& indices, bool interlaced)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(file.c_str(), false, &error);
    if (!gif) return false;
    GifColorType colours[8];
    for (int i = 0; i < 8; ++i) colours[i] = GifColorType{uint8_t(i * 30), uint8_t(200 - i * 20), uint8_t(i * 9)};
    ColorMapObject* map = GifMakeMapObject(8, colours);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) == GIF_OK;
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; ok && pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? start[pass] : 0; ok && y < height; y += interlaced ? step[pass] : 1)
            ok = EGifPutLine(gif, const_cast<GifPixelType*>(&indices[static_cast<size_t>(y) * width]), width) == GIF_OK;
    GifFreeMapObject(map);
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    return ok;
}

TEST_F(GifTest, InterlacedSmallHeightsMatchTheirPlainCopies)
{
    for (int height : {1, 2, 3, 5, 9}) {
        SCOPED_TRACE(height);
        std::vector<uint8_t> indices;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 7; ++x) indices.push_back(static_cast<uint8_t>((x + 3 * y) % 8));
        ASSERT_TRUE(WriteWithGiflib(dir.File("plain.gif"), 7, height, indices, false));
        ASSERT_TRUE(WriteWithGiflib(dir.File("inter.gif"), 7, height, indices, true));
        ASSERT_EQ(Qzimage_Read(h, dir.File("plain.gif").c_str(), 2), 1);
        EXPECT_EQ(HandleIndices(h), indices);
        ASSERT_EQ(Qzimage_Read(h, dir.File("inter.gif").c_str(), 2), 1);
        EXPECT_EQ(HandleIndices(h), indices);
        int n = 0;
        unsigned char r[256], g[256], b[256];
        ASSERT_EQ(Qzimage_GetPalette(h, &n, r, g, b), 1);
        EXPECT_EQ(n, 8);  // an 8-entry table without transparency stays 8 entries
    }
}

TEST_F(GifTest, WrittenFilesHaveTheFixedLayoutAndReadBackInGiflib)
{
    for (int size : {1, 17, 300}) {
        SCOPED_TRACE(size);
        const Picture src = MakePicture(size, size / 2 + 1);
        std::vector<uint8_t> bgr;
        for (int y = src.height - 1; y >= 0; --y)
            for (int x = 0; x < src.width; ++x) bgr.insert(bgr.end(), {src.At(x, y)[2], src.At(x, y)[1], src.At(x, y)[0]});
        ASSERT_EQ(Qzimage_CreateFromByte24(h, src.width, src.height, bgr.data()), 1);
        const std::string gif = dir.File("out.gif");
        ASSERT_EQ(Qzimage_Save(h, gif.c_str(), 2), 1);
        EXPECT_EQ(Qzimage_GetDepth(h), 8);  // reduced for the save
        const std::vector<uint8_t> bytes = ReadAll(gif);
        ASSERT_GT(bytes.size(), 13u + 768 + 10 + 1);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
        EXPECT_EQ(bytes[10], 0xE7);
        EXPECT_EQ(bytes[13 + 768], 0x2C);
        EXPECT_EQ(bytes[13 + 768 + 10], 8);  // initial code size
        // Packets of 254 bytes (the last one shorter).
        if (size == 300) {
            EXPECT_EQ(bytes[13 + 768 + 11], 254);
        } else {
            EXPECT_LE(bytes[13 + 768 + 11], 254);
        }
        EXPECT_EQ(bytes.back(), 0x3B);
        const Reference ref = DecodeWithGiflib(gif);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(ref.indices, HandleIndices(h));
        // And our reader gives the same.
        const int back = Qzimage_New();
        ASSERT_EQ(Qzimage_Read(back, gif.c_str(), 2), 1);
        EXPECT_EQ(HandleIndices(back), ref.indices);
        EXPECT_EQ(MaxDifference(HandleRgb(back), HandleRgb(h)), 0);
        Qzimage_Delete(back);
    }
}

TEST_F(GifTest, TiffToGifKeepsTheColours)
{
    const Picture few = MakeFewColours(50, 430, 40);
    WriteNetpbm(dir.File("few.ppm"), few);
    ASSERT_TRUE(Shell("convert " + dir.File("few.ppm") + " -compress LZW TIFF:" + dir.File("few.tif")));
    ASSERT_EQ(Qzimage_Tiff2Gif(dir.File("few.tif").c_str(), dir.File("few.gif").c_str()), 1);
    ASSERT_EQ(Qzimage_Read(h, dir.File("few.gif").c_str(), 2), 1);
    EXPECT_EQ(MaxDifference(HandleRgb(h), few), 0);
    EXPECT_TRUE(DecodeWithGiflib(dir.File("few.gif")).ok);
    EXPECT_EQ(Qzimage_Tiff2Gif(dir.File("missing.tif").c_str(), dir.File("x.gif").c_str()), 0);
}
#endif

// A hand-made GIF: 4x3 image, 4-colour table, the given LZW bytes.
std::vector<uint8_t> SmallGif(const std::vector<uint8_t>& lzw, bool descriptor = true, int codeSize = 2)
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0x81, 0, 0};
    for (int i = 0; i < 4; ++i) g.insert(g.end(), {uint8_t(i * 80), uint8_t(255 - i * 80), uint8_t(i * 20)});
    if (descriptor) {
        g.insert(g.end(), {0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0, uint8_t(codeSize)});
        g.push_back(static_cast<uint8_t>(lzw.size()));
        g.insert(g.end(), lzw.begin(), lzw.end());
        g.push_back(0);
    }
    g.push_back(0x3B);
    return g;
}

TEST_F(GifTest, DamagedFilesKeepWhatWasDecoded)
{
    // Clear (4), then pixels 1 1 1 1 as literal codes of 3 bits, then end (5).
    // Bits LSB first: 100 001 001 001 001 101 -> bytes.
    // Codes widen from 3 to 4 bits once codes 6 and 7 are defined.
    auto pack = [](const std::vector<int>& codes, int) {
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        int bits = 0;
        int defined = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            const int c = codes[i];
            const int width = defined >= 2 ? 4 : 3;
            if (i >= 2 && c != 4) ++defined;
            acc |= uint32_t(c) << bits;
            bits += width;
            while (bits >= 8) {
                out.push_back(uint8_t(acc));
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits) out.push_back(uint8_t(acc));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"whole", SmallGif(pack({4, 1, 1, 1, 1, 5}, 3)), 1},
        {"stops early", SmallGif(pack({4, 2, 2}, 3)), 1},
        {"bad code size", SmallGif(pack({4, 1}, 3), true, 11), 1},
        {"undefined codes", SmallGif(pack({4, 7, 7, 7, 6, 7}, 3)), 1},
        {"no image descriptor", SmallGif({}, false), 0},
        {"wrong signature", {'G', 'I', 'F', '7'}, 0},
        {"header cut", {'G', 'I', 'F', '8', '9', 'a', 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir.File("d.gif"), c.bytes);
        EXPECT_EQ(Qzimage_Read(h, dir.File("d.gif").c_str(), 2), c.result);
    }
    WriteAll(dir.File("d.gif"), SmallGif(pack({4, 1, 1, 1, 1, 5}, 3)));
    ASSERT_EQ(Qzimage_Read(h, dir.File("d.gif").c_str(), 2), 1);
    EXPECT_EQ(Qzimage_GetIndex(h, 3, 2), 1);  // first row (the top) decoded
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 1), 0);  // rows never reached stay 0

    // A truncated real file keeps its first rows.
    WriteNetpbm(dir.File("p.ppm"), MakePicture(64, 64));
    ASSERT_TRUE(Shell("convert " + dir.File("p.ppm") + " GIF:" + dir.File("full.gif")));
    ASSERT_EQ(Qzimage_Read(h, dir.File("full.gif").c_str(), 2), 1);
    const Picture full = HandleRgb(h);
    std::vector<uint8_t> bytes = ReadAll(dir.File("full.gif"));
    bytes.resize(bytes.size() * 2 / 3);
    WriteAll(dir.File("cut.gif"), bytes);
    ASSERT_EQ(Qzimage_Read(h, dir.File("cut.gif").c_str(), 2), 1);
    EXPECT_EQ(MaxDifference(Cut(HandleRgb(h), 0, 0, 63, 9), Cut(full, 0, 0, 63, 9)), 0);
}

// The exact bytes the writer gives for two small pictures, worked out by hand
// from the format's encoder rules: codes start 9 bits wide after an initial
// code size of 8, the clear code 256 comes first and the end code 257 last,
// new codes are numbered from 258, codes go out least significant bit first,
// and the width grows by one bit once the next free code passes 511.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codes)  // (code, width)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int held = 0;
    for (const auto& [code, width] : codes) {
        bits |= static_cast<uint32_t>(code) << held;
        held += width;
        for (; held >= 8; held -= 8, bits >>= 8) out.push_back(static_cast<uint8_t>(bits));
    }
    if (held > 0) out.push_back(static_cast<uint8_t>(bits));
    return out;
}

std::vector<uint8_t> GifWithPalette(int width, int height, const std::vector<uint8_t>& lzw)
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '7', 'a', static_cast<uint8_t>(width), 0,
                              static_cast<uint8_t>(height), 0, 0xE7, 0, 0};
    for (int i = 0; i < 256; ++i)
        g.insert(g.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x55)});
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(width), 0, static_cast<uint8_t>(height), 0, 0});
    g.push_back(8);  // initial code size
    for (size_t at = 0; at < lzw.size(); at += 254) {  // packets of 254 bytes
        const size_t n = std::min<size_t>(254, lzw.size() - at);
        g.push_back(static_cast<uint8_t>(n));
        g.insert(g.end(), lzw.begin() + static_cast<long>(at), lzw.begin() + static_cast<long>(at + n));
    }
    g.insert(g.end(), {0, 0x3B});
    return g;
}

TEST_F(GifTest, WriterEmitsTheExactLzwStream)
{
    std::vector<uint8_t> red(256), green(256), blue(256);
    for (int i = 0; i < 256; ++i) {
        red[i] = static_cast<uint8_t>(i);
        green[i] = static_cast<uint8_t>(255 - i);
        blue[i] = static_cast<uint8_t>(i ^ 0x55);
    }
    struct Case {
        const char* name;
        int width, height;
        std::vector<uint8_t> lzw;
    };
    // 4 x 1 of index 0: clear, 0, then the string "0 0" as the new code 258,
    // the last 0 and the end code; 45 bits, the last byte padded with zeros.
    const std::vector<uint8_t> fourZeros = {0x00, 0x01, 0x08, 0x04, 0x10, 0x10};
    EXPECT_EQ(PackCodes({{256, 9}, {0, 9}, {258, 9}, {0, 9}, {257, 9}}), fourZeros);
    // 16 x 16 holding 0, 1, ..., 255 from the top row down: no pair repeats,
    // so every pixel but the last is sent as itself. Sending 253 enters code
    // 511; 254 still goes out at 9 bits, and since the next free code (512)
    // then passes 511 the last pixel and the end code take 10 bits.
    std::vector<std::pair<int, int>> ramp = {{256, 9}};
    for (int i = 0; i <= 254; ++i) ramp.push_back({i, 9});
    ramp.push_back({255, 10});
    ramp.push_back({257, 10});
    const std::vector<uint8_t> rampLzw = PackCodes(ramp);
    ASSERT_EQ(rampLzw.size(), 291u);  // 2304 + 20 bits: one packet of 254 bytes and one of 37
    const Case cases[] = {{"four zeros", 4, 1, fourZeros}, {"ramp", 16, 16, rampLzw}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Qzimage_Create(h, c.width, c.height, 8), 1);
        ASSERT_EQ(Qzimage_SetPalette(h, 256, red.data(), green.data(), blue.data()), 1);
        for (int row = 0; row < c.height; ++row)  // row 0 is the top one (the last DIB row)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(Qzimage_SetIndex(h, x, c.height - 1 - row, c.width == 16 ? row * 16 + x : 0), 1);
        const std::string gif = dir.File("exact.gif");
        ASSERT_EQ(Qzimage_Save(h, gif.c_str(), 2), 1);
        const std::vector<uint8_t> expected = GifWithPalette(c.width, c.height, c.lzw);
        const std::vector<uint8_t> written = ReadAll(gif);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_EQ(written, expected);
        const int back = Qzimage_New();
        ASSERT_EQ(Qzimage_Read(back, gif.c_str(), 2), 1);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(Qzimage_GetIndex(back, x, y), Qzimage_GetIndex(h, x, y));
        Qzimage_Delete(back);
    }
}

TEST_F(GifTest, InfoGivesTheFirstImageSize)
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 100, 0, 90, 0, 0, 0, 0};
    g.insert(g.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 0});  // a comment first
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0, 2, 0, 0x3B});
    WriteAll(dir.File("i.gif"), g);
    int w = 0, hh = 0, bits = 0;
    ASSERT_EQ(Qzimage_ReadInfo(dir.File("i.gif").c_str(), &w, &hh, &bits), 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(hh, 3);
    EXPECT_EQ(bits, 8);
    char t1[64], t2[64];
    ASSERT_EQ(Qzimage_Read(h, dir.File("i.gif").c_str(), 2), 1);
    ASSERT_EQ(Qzimage_GetDescription(h, t1, t2), 1);
    EXPECT_STREQ(t1, "GIF Format, 8 bit.");
}

}  // namespace
}  // namespace qzimage::test
