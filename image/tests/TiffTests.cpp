/*
 * Drives TIFF reading, saving, band appending, QuickBird row reading and georeferencing through
 * the Qzimage_ calls. A known picture or packed sample rows are written with libtiff or convert,
 * often rewritten by tiffcp in another layout, then loaded into a handle and compared with the
 * source or with libtiff's own decode. The fixture makes its temporary folder the process's
 * working directory, so the raster log lands there and the tests cannot share a process in
 * parallel. Window corners are inclusive and rows count from the top, whereas the pixel accessors
 * of a handle count rows from the bottom.
 */
#include <cmath>
#include <cstring>
#include <filesystem>

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include "CodecTestSupport.h"
#include "RasterLog.h"

namespace qzimage::test {
namespace {

// Runs in a folder of its own, where the raster log is written.
class TiffTest : public CodecTest {
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
        // Closed after the change of folder, so a log left open by an earlier test is not carried
        // into this one.
        RasterLogClose();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. The working directory belongs to the whole process, so leaving
        // it changed would affect later tests, and the folder is left before the base class tears
        // down.
        RasterLogClose();
        std::filesystem::current_path(m_previous);
        CodecTest::TearDown();
    }
    // Returns the whole log so far. Messages pile up within a test, so each check has to look for
    // a text that no earlier step has written.
    std::string Log() const
    {
        const std::vector<uint8_t> v = ReadAll(dir.File("RASTER.LOG"));
        return std::string(v.begin(), v.end());
    }
    std::filesystem::path m_previous;
};

// A TIFF written with libtiff: rows from the top, samples as given.
struct TiffSpec {
    int width = 0, height = 0;
    int bps = 8, spp = 1;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int compression = COMPRESSION_NONE;
    int orientation = ORIENTATION_TOPLEFT;
    int rowsPerStrip = 0;  // 0: 3 rows a strip
    int planar = PLANARCONFIG_CONTIG;
    // Stored as the red entries, then the green, then the blue, not as triples.
    std::vector<uint16_t> colourMap;  // 3 x 2^bps entries when given
    // Not owned: the array has to live until WriteTiff returns.
    const double* matrix = nullptr;   // 16 values: a GeoTIFF transform
};

// Expects rows without padding between them, and for separate planes one complete plane after
// another. The size of the vector is not checked, so it must hold planes x height x rowBytes
// bytes. Returns false when the file cannot be opened or a row fails.
bool WriteTiff(const std::string& file, const TiffSpec& s, const std::vector<uint8_t>& rows)
{
    // The XTIFF open registers the GeoTIFF tags; with a plain TIFFOpen the transform tag set below
    // would be unknown to libtiff.
    TIFF* tif = XTIFFOpen(file.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : 3);
    if (!s.colourMap.empty()) {
        const size_t n = s.colourMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, s.colourMap.data(), s.colourMap.data() + n, s.colourMap.data() + 2 * n);
    }
    if (s.matrix) TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, s.matrix);
    const size_t planes = s.planar == PLANARCONFIG_SEPARATE ? static_cast<size_t>(s.spp) : 1;
    // Rounded up to whole bytes: 35 one-bit pixels take (35 + 7) / 8 = 5 bytes. With separate
    // planes a row holds one sample a pixel, so 5 pixels of 16 bits take 10 bytes whatever the
    // sample count.
    const size_t rowBytes = (static_cast<size_t>(s.width) * (planes > 1 ? 1 : s.spp) * s.bps + 7) / 8;
    bool ok = true;
    for (size_t p = 0; p < planes && ok; ++p)
        for (int y = 0; y < s.height && ok; ++y)
            ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(&rows[(p * s.height + y) * rowBytes]), y,
                                   static_cast<uint16_t>(p)) >= 0;
    // Closing writes the directory, so the file is only complete for other readers after this
    // call.
    XTIFFClose(tif);
    return ok;
}

// Gives palette indices with the top row first, the order in which the tests build their samples.
// The handle's row 0 is the bottom one, hence the loop downward from the last row.
std::vector<uint8_t> HandleIndices(int handle)
{
    std::vector<uint8_t> out;
    const int w = Qzimage_GetWidth(handle), hh = Qzimage_GetHeight(handle);
    for (int y = hh - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) out.push_back(static_cast<uint8_t>(Qzimage_GetIndex(handle, x, y)));
    return out;
}

// One uncompressed base file is rewritten by tiffcp into several compressions and arrangements,
// all lossless, so each must give back the source exactly, both whole and as a window.
TEST_F(TiffTest, ColourLayoutsDecodeToTheSourcePixels)
{
    const Picture src = MakePicture(45, 37);
    WriteNetpbm(dir.File("src.ppm"), src);
    ASSERT_TRUE(Shell("convert " + dir.File("src.ppm") + " -compress None TIFF:" + dir.File("base.tif")));
    struct Case {
        const char* name;
        const char* tiffcp;
        int compressionText;  // the description's code
    } cases[] = {
        {"plain", "-c none", 1},
        {"lzw", "-c lzw", 5},
        {"packbits", "-c packbits", 32773},
        {"tiled", "-c lzw -t -w 16 -l 16", 5},
        {"planar", "-p separate -c lzw", 5},
        {"one row a strip", "-r 1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tif = dir.File("case.tif");
        ASSERT_TRUE(Shell("tiffcp " + std::string(c.tiffcp) + " " + dir.File("base.tif") + " " + tif));
        // The type is passed as -1 here, and the image must still report 4, the number the other
        // tests pass for TIFF.
        ASSERT_EQ(Qzimage_Read(h, tif.c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(h), 4);
        EXPECT_EQ(Qzimage_GetDepth(h), 24);
        EXPECT_EQ(MaxDifference(HandleRgb(h), src), 0);
        char t1[2048], t2[256];
        ASSERT_EQ(Qzimage_GetDescription(h, t1, t2), 1);
        // Searching backward from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(t1).rfind("TIFF Format, 24 bit.\n", 0), 0u);
        const int q = Qzimage_GetQuality(h);
        // After a read the quality holds the file's compression code, the same number
        // Qzimage_SetQuality takes before a save.
        EXPECT_EQ(q, c.compressionText);
        // Windows of every layout.
        ASSERT_EQ(Qzimage_ReadPartial(h, tif.c_str(), 4, 17, 5, 40, 30), 1);
        // Both corners belong to the window: columns 17 to 40 and rows 5 to 30 make 24 x 26
        // pixels.
        EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(src, 17, 5, 40, 30)), 0);
    }
}

TEST_F(TiffTest, JpegCompressedYCbCrFollowsTheColourConversion)
{
    const Picture src = MakePicture(48, 32);
    WriteNetpbm(dir.File("src.ppm"), src);
    ASSERT_TRUE(Shell("convert " + dir.File("src.ppm") + " -compress None TIFF:" + dir.File("base.tif")));
    // JPEG strips must hold whole blocks. With chroma halved in both directions a block group is
    // 16 rows high, so the 32 rows make two full strips.
    ASSERT_TRUE(Shell("tiffcp -c jpeg:90 -r 16 " + dir.File("base.tif") + " " + dir.File("j.tif")));
    ASSERT_EQ(Qzimage_Read(h, dir.File("j.tif").c_str(), 4), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    // libtiff's own RGBA decode of the same file as the reference.
    TIFF* tif = TIFFOpen(dir.File("j.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint32_t> rgba(48 * 32);
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, 48, 32, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tif);
    Picture ref{48, 32, 3, 8, {}};
    for (uint32_t v : rgba) ref.data.insert(ref.data.end(), {uint8_t(TIFFGetR(v)), uint8_t(TIFFGetG(v)), uint8_t(TIFFGetB(v))});
    // The two decoders may round the colour conversion and spread the shared chroma differently,
    // so a small mean and a bounded peak are accepted instead of equality.
    EXPECT_LE(MeanDifference(HandleRgb(h), ref), 1.5);
    EXPECT_LE(MaxDifference(HandleRgb(h), ref), 12);
}

TEST_F(TiffTest, UncompressedYCbCrFollowsTheColourConversion)
{
    // 4 x 2 pixels in two 2 x 2 blocks: Y00 Y01 Y10 Y11 Cb Cr each.
    TiffSpec s;
    s.width = 4;
    s.height = 2;
    s.spp = 3;
    s.photometric = PHOTOMETRIC_YCBCR;
    s.rowsPerStrip = 2;
    // The left block has luma 10 and 60 above 120 and 250, with Cb 90 and Cr 200. The right block
    // is 128 throughout, which is neutral grey.
    const std::vector<uint8_t> blocks = {10, 60, 120, 250, 90, 200, 128, 128, 128, 128, 128, 128};
    TIFF* tif = XTIFFOpen(dir.File("ycc.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A raw strip goes to the file without passing through an encoder, so the packed block order
    // is kept. Two blocks of 6 bytes make the 12.
    ASSERT_GT(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(blocks.data()), 12), 0);
    XTIFFClose(tif);
    ASSERT_EQ(Qzimage_Read(h, dir.File("ycc.tif").c_str(), 4), 1);
    const Picture got = HandleRgb(h);
    // R = Y + 1.402 Cr', G = Y - 0.344 Cb' - 0.714 Cr', B = Y + 1.772 Cb'.
    auto clamp = [](double v) { v += 0.5; return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); };
    const double LR = 0.299, LG = 0.587, LB = 0.114;
    // The same factors at full precision from the luma weights: D1 = 1.402, D2 = 0.714, D3 =
    // 1.772, D4 = 0.344. The rounded ones could move an exact comparison by one.
    const double D1 = 2 - 2 * LR, D2 = D1 * LR / LG, D3 = 2 - 2 * LB, D4 = D3 * LB / LG;
    const int ys[2][4] = {{10, 60, 128, 128}, {120, 250, 128, 128}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const double Y = ys[y][x];
            // The four pixels of the left block share one chroma pair, here -38 and 72 after
            // removing the 128 offset. The right block has none, so its pixels must equal their
            // luma.
            const double cb = x < 2 ? 90 - 128 : 0, cr = x < 2 ? 200 - 128 : 0;
            // Pixel (0, 0) gives 10 + 1.402 x 72 = 110.9, so red 111, while green and blue fall
            // below 0 and clamp to 0. Pixel (1, 1) exceeds 255 in red, so both ends of the clamp
            // are used.
            EXPECT_EQ(got.At(x, y)[0], clamp(Y + D1 * cr)) << x << "," << y;
            EXPECT_EQ(got.At(x, y)[1], clamp(Y - D4 * cb - D2 * cr)) << x << "," << y;
            EXPECT_EQ(got.At(x, y)[2], clamp(Y + D3 * cb)) << x << "," << y;
        }
}

// The file's bits mean the opposite of the image's, so the read has to turn them over. The save
// then has to declare the new meaning, or the picture would come back as a negative.
TEST_F(TiffTest, BilevelFilesReadAsBlackAndWhite)
{
    Picture bits{35, 21, 1, 8, {}};
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 35; ++x) bits.data.push_back(((x * x + y * 3) % 7) < 3 ? 0 : 255);
    // Written min-is-white: a set bit is black.
    TiffSpec s;
    s.width = 35;
    s.height = 21;
    s.bps = 1;
    s.photometric = PHOTOMETRIC_MINISWHITE;
    std::vector<uint8_t> rows;
    for (int y = 0; y < 21; ++y) {
        std::vector<uint8_t> row(5, 0);
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 in byte 1. The last 5 bits
        // of each 5-byte row are padding and stay 0.
        for (int x = 0; x < 35; ++x)
            if (bits.data[static_cast<size_t>(y) * 35 + x] == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        rows.insert(rows.end(), row.begin(), row.end());
    }
    ASSERT_TRUE(WriteTiff(dir.File("b.tif"), s, rows));
    for (const char* c : {"none", "g3", "g4", "packbits"}) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(Shell("tiffcp -c " + std::string(c) + " " + dir.File("b.tif") + " " + dir.File("bc.tif")));
        ASSERT_EQ(Qzimage_Read(h, dir.File("bc.tif").c_str(), 4), 1);
        EXPECT_EQ(Qzimage_GetDepth(h), 1);
        EXPECT_EQ(MaxDifference(HandleRgb(h), bits), 0);
        // Entry 0 black, entry 1 white whatever the file's photometric.
        int n = 0;
        unsigned char r[256], g[256], b[256];
        ASSERT_EQ(Qzimage_GetPalette(h, &n, r, g, b), 1);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 255);
    }
    // Written back as min-is-black, read by libtiff with the same pixels.
    ASSERT_EQ(Qzimage_Save(h, dir.File("back.tif").c_str(), 4), 1);
    TIFF* tif = TIFFOpen(dir.File("back.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Starts at a value that is no photometric code used here, so a tag missing from the file
    // fails the comparison.
    uint16_t photometric = 9;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(tif);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    ASSERT_EQ(Qzimage_Read(h, dir.File("back.tif").c_str(), 4), 1);
    EXPECT_EQ(MaxDifference(HandleRgb(h), bits), 0);
}

TEST_F(TiffTest, OneSampleLayoutsMapAsTheTablesSay)
{
    const int w = 10, hh = 6;
    struct Case {
        const char* name;
        int bps;
        int photometric;
        // 2-bit samples are widened to a 4-bit image and 16-bit samples reduced to an 8-bit one;
        // the other depths stay.
        int depth;  // image depth
    } cases[] = {
        {"2-bit grey", 2, PHOTOMETRIC_MINISBLACK, 4},
        {"4-bit grey", 4, PHOTOMETRIC_MINISBLACK, 4},
        {"8-bit min-is-white", 8, PHOTOMETRIC_MINISWHITE, 8},
        {"16-bit grey", 16, PHOTOMETRIC_MINISBLACK, 8},
        {"8-bit palette", 8, PHOTOMETRIC_PALETTE, 8},
        {"4-bit palette", 4, PHOTOMETRIC_PALETTE, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s;
        s.width = w;
        s.height = hh;
        s.bps = c.bps;
        s.photometric = c.photometric;
        s.compression = COMPRESSION_LZW;
        std::vector<int> values;
        const int levels = c.bps == 16 ? 65536 : 1 << c.bps;
        // The 16-bit values wrap so that both branches of the check below are reached: i = 38
        // gives 65474 + 80 = 65554, which becomes 18.
        for (int i = 0; i < w * hh; ++i) values.push_back(c.bps == 16 ? (i * 1723 + (i % 3) * 40) % 65536 : (i * 7) % levels);
        // Pack rows MSB first.
        std::vector<uint8_t> rows;
        const size_t rowBytes = (static_cast<size_t>(w) * c.bps + 7) / 8;
        for (int y = 0; y < hh; ++y) {
            std::vector<uint8_t> row(rowBytes, 0);
            for (int x = 0; x < w; ++x) {
                const int v = values[static_cast<size_t>(y) * w + x];
                if (c.bps == 16) {
                    const uint16_t u = static_cast<uint16_t>(v);
                    // Copied in the machine's own byte order, which is how libtiff expects 16-bit
                    // samples to be handed over.
                    std::memcpy(&row[2 * x], &u, 2);
                } else {
                    const int bit = x * c.bps;
                    // For 4 bits, x = 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low
                    // half. An even x gets shift 4, the high half.
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - c.bps - bit % 8));
                }
            }
            rows.insert(rows.end(), row.begin(), row.end());
        }
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            // TIFF colour maps hold 16-bit values. The factor 257 repeats the byte in both halves,
            // so 255 becomes 65535 and the upper byte is the 8-bit colour expected back.
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < levels; ++i) s.colourMap.push_back(static_cast<uint16_t>(((i * (37 + 50 * k)) % 256) * 257));
        }
        ASSERT_TRUE(WriteTiff(dir.File("s.tif"), s, rows));
        int iw, ih, bits;
        ASSERT_EQ(Qzimage_ReadInfo(dir.File("s.tif").c_str(), &iw, &ih, &bits), 1);
        // The info call reports the bits stored in the file, not the depth the image will have: 2
        // and 16 here, against 4 and 8 after the read.
        EXPECT_EQ(bits, c.bps);
        ASSERT_EQ(Qzimage_Read(h, dir.File("s.tif").c_str(), 4), 1);
        EXPECT_EQ(Qzimage_GetDepth(h), c.depth);
        const std::vector<uint8_t> got = HandleIndices(h);
        int n = 0;
        unsigned char r[256], g[256], b[256];
        ASSERT_EQ(Qzimage_GetPalette(h, &n, r, g, b), 1);
        // The palette length follows the image depth, so a 2-bit file yields 16 entries of which
        // its samples can use only the first four.
        EXPECT_EQ(n, 1 << c.depth);
        for (size_t i = 0; i < values.size(); ++i) {
            const int v = values[i];
            if (c.bps == 16) {
                // Through the grey table: i x 255 / 65535, the first 256 kept.
                const int expected = v < 256 ? v : v * 255 / 65535;
                // 18 stays 18 but 1763 becomes 1763 x 255 / 65535 = 6, so the mapping is not
                // monotonic around 256.
                ASSERT_EQ(got[i], expected) << i;
            } else {
                // Samples become indices unchanged, min-is-white ones too; their inversion is in
                // the palette, which runs from 255 down to 0.
                ASSERT_EQ(got[i], v) << i;
            }
        }
        if (c.photometric == PHOTOMETRIC_MINISWHITE) {
            EXPECT_EQ(r[0], 255);
            EXPECT_EQ(r[255], 0);
        } else if (c.bps == 2) {
            // Four grey levels are spaced 255 / 3 = 85 apart.
            EXPECT_EQ(r[1], 85);
            EXPECT_EQ(r[2], 170);
            EXPECT_EQ(r[3], 255);
        } else if (c.photometric == PHOTOMETRIC_PALETTE) {
            // Green is the second channel, k = 1, whose factor is 37 + 50 = 87: entry 5 is 435
            // modulo 256 = 179.
            EXPECT_EQ(g[5], (5 * 87) % 256);
        }
    }
}

TEST_F(TiffTest, WindowsAndSteps)
{
    TiffSpec s;
    s.width = 20;
    s.height = 12;
    s.bps = 4;
    std::vector<uint8_t> rows;
    // Each byte packs two pixels, the even column in the high half, and a pixel's value is column
    // plus row modulo 16, so a shift by one column changes every sample.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 10; ++x) rows.push_back(static_cast<uint8_t>(((2 * x + y) % 16) << 4 | ((2 * x + 1 + y) % 16)));
    ASSERT_TRUE(WriteTiff(dir.File("g4.tif"), s, rows));
    // A 4-bit window starts at the byte that holds x0: column 5 falls back to 4.
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("g4.tif").c_str(), 4, 5, 2, 9, 4), 1);
    // The width stays as asked, 9 - 5 + 1 = 5, so the window covers columns 4 to 8 and not 4 to 9.
    EXPECT_EQ(Qzimage_GetWidth(h), 5);
    // Rows 2 to 4 give a height of 3, so handle row 2 is the top one, file row 2.
    EXPECT_EQ(Qzimage_GetIndex(h, 0, 2), (4 + 2) % 16);
    EXPECT_EQ(Qzimage_ReadPartialEx(h, dir.File("g4.tif").c_str(), 4, 0, 0, 9, 9, 2), 0);  // 4-bit, step 2

    const Picture src = MakePicture(10, 10);
    WriteNetpbm(dir.File("c.ppm"), src);
    ASSERT_TRUE(Shell("convert " + dir.File("c.ppm") + " -compress LZW TIFF:" + dir.File("c.tif")));
    // A step of 3 over 10 pixels gives 10 / 3 = 3 samples a side, at 0, 3 and 6; position 9 is
    // dropped.
    ASSERT_EQ(Qzimage_ReadPartialEx(h, dir.File("c.tif").c_str(), 4, 0, 0, 9, 9, 3), 1);
    EXPECT_EQ(Qzimage_GetWidth(h), 3);
    EXPECT_EQ(Qzimage_GetHeight(h), 3);
    const Picture got = HandleRgb(h);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(got.At(c, r)[1], src.At(3 * c, 3 * r)[1]);
    // The step is longer than the distance between the corners, and the read has to refuse it.
    EXPECT_EQ(Qzimage_ReadPartialEx(h, dir.File("c.tif").c_str(), 4, 0, 0, 9, 9, 10), 0);
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("c.tif").c_str(), 4, 7, 1, 3, 8), 1);  // x1 < x0
    // Reversed corners are put in order: columns 7 to 3 read as 3 to 7.
    EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(src, 3, 1, 3, 8)), 0);
}

// The picture as libtiff itself decodes it, rows from the top in red, green,
// blue.
Picture LibtiffRgb(const std::string& file)
{
    // Returned as it is when the file cannot be opened or decoded; callers check the width before
    // they compare.
    Picture p;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return p;
    uint32_t w = 0, hh = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &hh);
    // Widened before the multiplication, so the pixel count is not limited to 32 bits.
    std::vector<uint32_t> rgba(size_t(w) * hh);
    if (TIFFReadRGBAImageOriented(tif, w, hh, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        p = Picture{static_cast<int>(w), static_cast<int>(hh), 3, 8, {}};
        for (uint32_t v : rgba) {
            p.data.push_back(static_cast<uint8_t>(TIFFGetR(v)));
            p.data.push_back(static_cast<uint8_t>(TIFFGetG(v)));
            p.data.push_back(static_cast<uint8_t>(TIFFGetB(v)));
        }
    }
    TIFFClose(tif);
    return p;
}

// Windows that start at the first column but are narrower than the file:
// each stored row is converted whole and only the window's part is kept.
TEST_F(TiffTest, WindowsFromTheFirstColumnKeepToTheirWidth)
{
    const Picture colour = MakePicture(200, 100);
    WriteNetpbm(dir.File("c.ppm"), colour);
    ASSERT_TRUE(Shell("convert " + dir.File("c.ppm") + " -compress None TIFF:" + dir.File("rgb.tif")));
    ASSERT_TRUE(Shell("tiffcp -c lzw " + dir.File("rgb.tif") + " " + dir.File("rgb-lzw.tif")));
    ASSERT_TRUE(Shell("tiffcp -c lzw -t -w 32 -l 32 " + dir.File("rgb.tif") + " " + dir.File("rgb-tiled.tif")));
    TiffSpec grey;
    grey.width = 200;
    grey.height = 100;
    std::vector<uint8_t> greyRows(200 * 100);
    // i / 200 is the row. One row down adds 1400 + 13 = 1413, which is 133 modulo 256, so a window
    // taken from the wrong row cannot pass.
    for (size_t i = 0; i < greyRows.size(); ++i) greyRows[i] = static_cast<uint8_t>((i * 7 + i / 200 * 13) % 256);
    ASSERT_TRUE(WriteTiff(dir.File("grey.tif"), grey, greyRows));
    TiffSpec bilevel = grey;
    bilevel.bps = 1;
    // 200 one-bit pixels fill exactly 25 bytes, so these rows have no padding bits.
    std::vector<uint8_t> bits(25 * 100);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 37 + 11);
    ASSERT_TRUE(WriteTiff(dir.File("bits.tif"), bilevel, bits));

    struct Window {
        // The windows start at column 0 and x1 is included, so they are 10, 50 and 199 pixels
        // wide. The last is one short of the file, where an overrun would be a single pixel.
        int x1, y0, y1;
    } windows[] = {{9, 0, 99}, {49, 10, 59}, {198, 0, 20}};
    for (const char* name : {"grey.tif", "bits.tif", "rgb.tif", "rgb-lzw.tif", "rgb-tiled.tif"}) {
        const std::string file = dir.File(name);
        const Picture ref = LibtiffRgb(file);
        ASSERT_EQ(ref.width, 200) << name;
        for (const Window& w : windows) {
            SCOPED_TRACE(std::string(name) + " to column " + std::to_string(w.x1));
            ASSERT_EQ(Qzimage_ReadPartial(h, file.c_str(), 4, 0, w.y0, w.x1, w.y1), 1);
            EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(ref, 0, w.y0, w.x1, w.y1)), 0);
            // Step 1 goes through the stepping call but must equal the plain read, for the 1-bit
            // file as well.
            ASSERT_EQ(Qzimage_ReadPartialEx(h, file.c_str(), 4, 0, w.y0, w.x1, w.y1, 1), 1);
            EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(ref, 0, w.y0, w.x1, w.y1)), 0);
            if (std::string(name) == "bits.tif") continue;  // a step needs 8 bits or more
            ASSERT_EQ(Qzimage_ReadPartialEx(h, file.c_str(), 4, 0, w.y0, w.x1, w.y1, 2), 1);
            const Picture got = HandleRgb(h);
            // An incomplete last step is dropped: 199 columns at step 2 give 99, and window rows 0
            // to 20 give 21 / 2 = 10.
            ASSERT_EQ(got.width, (w.x1 + 1) / 2);
            ASSERT_EQ(got.height, (w.y1 - w.y0 + 1) / 2);
            // The largest difference is gathered first, so a broken layout reports one failure and
            // not thousands.
            int worst = 0;
            for (int r = 0; r < got.height; ++r)
                for (int c = 0; c < got.width; ++c)
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(got.At(c, r)[k] - ref.At(2 * c, w.y0 + 2 * r)[k]));
            EXPECT_EQ(worst, 0);
        }
    }
}

// Windows of tiled files anywhere in the picture: only the tiles under the
// window are decoded into a band as wide as they are, and the window is
// taken from it with and without a step, as libtiff decodes the whole.
TEST_F(TiffTest, TiledWindowsAnywhereMatchTheWholeDecode)
{
    const Picture colour = MakePicture(200, 100);
    WriteNetpbm(dir.File("c.ppm"), colour);
    ASSERT_TRUE(Shell("convert " + dir.File("c.ppm") + " -compress None TIFF:" + dir.File("rgb.tif")));
    TiffSpec grey;
    grey.width = 200;
    grey.height = 100;
    std::vector<uint8_t> greyRows(200 * 100);
    for (size_t i = 0; i < greyRows.size(); ++i) greyRows[i] = static_cast<uint8_t>((i * 7 + i / 200 * 13) % 256);
    ASSERT_TRUE(WriteTiff(dir.File("grey.tif"), grey, greyRows));
    TiffSpec bilevel = grey;
    bilevel.bps = 1;
    std::vector<uint8_t> bits(25 * 100);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 37 + 11);
    ASSERT_TRUE(WriteTiff(dir.File("bits.tif"), bilevel, bits));
    // The source file named in from is rewritten with the tiffcp options to give name. The tile
    // sizes differ, so one window meets different tile edges in each file.
    struct Source {
        const char* name;
        const char* from;
        const char* tiffcp;
    } sources[] = {
        {"grey-tiled.tif", "grey.tif", "-c lzw -t -w 32 -l 16"},
        {"bits-tiled.tif", "bits.tif", "-c none -t -w 16 -l 16"},
        {"rgb-tiled.tif", "rgb.tif", "-c lzw -t -w 48 -l 32"},
        {"rgb-planar-tiled.tif", "rgb.tif", "-p separate -c none -t -w 32 -l 32"},
    };
    struct Window {
        // Columns 40 to 71 straddle a tile edge at each width used, and 8 to 8 is a single pixel.
        // The start columns are multiples of 8, so on the 1-bit file each window begins on a whole
        // byte and needs no falling back.
        int x0, y0, x1, y1;
    } windows[] = {{40, 3, 71, 50}, {64, 0, 199, 99}, {128, 17, 135, 25}, {96, 60, 191, 97}, {8, 8, 8, 8}};
    for (const Source& src : sources) {
        const std::string file = dir.File(src.name);
        ASSERT_TRUE(Shell("tiffcp " + std::string(src.tiffcp) + " " + dir.File(src.from) + " " + file));
        // The reference is decoded from the tiled file itself, so tiffcp's rewriting cannot be
        // mistaken for a reading error.
        const Picture ref = LibtiffRgb(file);
        ASSERT_EQ(ref.width, 200) << src.name;
        const bool bilevelFile = std::string(src.name) == "bits-tiled.tif";
        for (const Window& w : windows) {
            SCOPED_TRACE(std::string(src.name) + " from column " + std::to_string(w.x0));
            ASSERT_EQ(Qzimage_ReadPartial(h, file.c_str(), 4, w.x0, w.y0, w.x1, w.y1), 1);
            EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(ref, w.x0, w.y0, w.x1, w.y1)), 0);
            // A step needs 8 bits or more and a window of three pixels a side.
            if (bilevelFile || w.x1 - w.x0 < 2 || w.y1 - w.y0 < 2) continue;
            ASSERT_EQ(Qzimage_ReadPartialEx(h, file.c_str(), 4, w.x0, w.y0, w.x1, w.y1, 3), 1);
            const Picture got = HandleRgb(h);
            // For columns 40 to 71 this is 32 / 3 = 10, and the last sample comes from column 40 +
            // 27 = 67.
            ASSERT_EQ(got.width, (w.x1 - w.x0 + 1) / 3);
            int worst = 0;
            for (int r = 0; r < got.height; ++r)
                for (int c = 0; c < got.width; ++c)
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(got.At(c, r)[k] - ref.At(w.x0 + 3 * c, w.y0 + 3 * r)[k]));
            EXPECT_EQ(worst, 0);
        }
    }
}

TEST_F(TiffTest, BottomFirstFilesAreTurnedOver)
{
    const Picture src = MakeFewColours(9, 7, 5);
    TiffSpec s;
    s.width = 9;
    s.height = 7;
    s.spp = 3;
    s.photometric = PHOTOMETRIC_RGB;
    s.orientation = ORIENTATION_BOTLEFT;
    std::vector<uint8_t> rows;
    // A bottom-left file stores its lowest row first, so the source goes in from row 6 up. A row
    // is 9 pixels x 3 bytes = 27.
    for (int y = 6; y >= 0; --y) rows.insert(rows.end(), src.At(0, y), src.At(0, y) + 27);
    ASSERT_TRUE(WriteTiff(dir.File("bl.tif"), s, rows));
    ASSERT_EQ(Qzimage_Read(h, dir.File("bl.tif").c_str(), 4), 1);
    EXPECT_EQ(MaxDifference(HandleRgb(h), src), 0);
    // Window rows count from the top of the upright picture, so rows 1 to 4 have to be fetched
    // from stored rows 5 to 2.
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("bl.tif").c_str(), 4, 1, 1, 5, 4), 1);
    EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(src, 1, 1, 5, 4)), 0);
}

// Creates an image of each kind, saves it with a chosen compression and inspects the tags through
// libtiff. Then tiffinfo and tiffcp have to accept the file, and a second handle has to read the
// same pixels back.
TEST_F(TiffTest, WrittenTagsFollowTheImage)
{
    struct Case {
        const char* name;
        int depth;
        bool greyRamp;
        int compression;
        int photometric;
        bool colourMap;
    } cases[] = {
        {"grey ramp", 8, true, 1, PHOTOMETRIC_MINISBLACK, false},
        {"palette", 8, false, 5, PHOTOMETRIC_PALETTE, true},
        {"4-bit palette", 4, false, 32773, PHOTOMETRIC_PALETTE, true},
        {"rgb", 24, false, 5, PHOTOMETRIC_RGB, false},
        {"bilevel g3", 1, false, 3, PHOTOMETRIC_MINISBLACK, false},
        {"bilevel g4", 1, false, 4, PHOTOMETRIC_MINISBLACK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Qzimage_Create(h, 23, 13, c.depth), 1);
        if (c.depth <= 8) {
            const int n = 1 << c.depth;
            std::vector<unsigned char> r(n), g(n), b(n);
            for (int i = 0; i < n; ++i) {
                // With 256 entries the ramp is i itself, and with two it is 0 and 255. The
                // palettes use a different factor for each channel, so they are not grey and need
                // a colour map in the file.
                r[i] = static_cast<unsigned char>(c.greyRamp || c.depth == 1 ? i * 255 / (n - 1) : (i * 41) % 256);
                g[i] = static_cast<unsigned char>(c.greyRamp || c.depth == 1 ? i * 255 / (n - 1) : (i * 13) % 256);
                b[i] = static_cast<unsigned char>(c.greyRamp || c.depth == 1 ? i * 255 / (n - 1) : (i * 7) % 256);
            }
            ASSERT_EQ(Qzimage_SetPalette(h, n, r.data(), g.data(), b.data()), 1);
        }
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 23; ++x) {
                if (c.depth == 24) Qzimage_SetRGB(h, x, y, x * 10, y * 19, (x * y) % 256);
                else Qzimage_SetIndex(h, x, y, (x + 2 * y) % (1 << c.depth));
            }
        // Taken before the save, so the comparison would also show a save that altered its own
        // image.
        const Picture before = HandleRgb(h);
        ASSERT_EQ(Qzimage_SetQuality(h, c.compression), 1);
        const std::string file = dir.File("w.tif");
        ASSERT_EQ(Qzimage_Save(h, file.c_str(), 4), 1);
        ASSERT_TRUE(Shell("tiffinfo " + file));
        ASSERT_TRUE(Shell("tiffcp " + file + " " + dir.File("copy.tif")));
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // The start values differ from what is expected, so a tag absent from the file cannot pass
        // by chance.
        uint16_t photometric = 99, compression = 0, unit = 0;
        float xres = 0, yres = 0;
        uint16_t *cr, *cg, *cb;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
        EXPECT_EQ(photometric, c.photometric);
        EXPECT_EQ(compression, c.compression);
        EXPECT_EQ(unit, RESUNIT_INCH);
        EXPECT_EQ(xres, 1200.0f);
        EXPECT_EQ(yres, 1200.0f);
        // Only the presence of the map is tested: TIFFGetField returns 0 when the tag is absent. A
        // grey ramp has to be saved without one, although the image carries a palette.
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &cr, &cg, &cb) != 0, c.colourMap);
        if (c.compression == 3) {
            uint32_t options = 0;
            TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
            // A bit field: 1 for two-dimensional coding plus 4 for fill bits before the
            // end-of-line codes.
            EXPECT_EQ(options, 5u);
        }
        TIFFClose(tif);
        const int back = Qzimage_New();
        ASSERT_EQ(Qzimage_Read(back, file.c_str(), 4), 1);
        EXPECT_EQ(MaxDifference(HandleRgb(back), before), 0);
        Qzimage_Delete(back);
    }
    // 32-bit images are not written, and no file appears.
    ASSERT_EQ(Qzimage_Create(h, 4, 4, 32), 1);
    EXPECT_EQ(Qzimage_Save(h, dir.File("no.tif").c_str(), 4), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("no.tif")));
}

TEST_F(TiffTest, RotatedGeoTiffIsStraightenedWithWhiteOutside)
{
    // 30 degrees, cell 2 m, upper-left corner at (1000, 5000).
    const double a = std::cos(M_PI / 6) * 2, b = std::sin(M_PI / 6) * 2;
    // Row by row: x = a column + b row + 1000 and y = b column - a row + 5000. Both axes have
    // length 2, which is the cell size, and y falls as rows go down.
    const double matrix[16] = {a, b, 0, 1000, b, -a, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 1};
    const Picture src = MakePicture(40, 30);
    TiffSpec s;
    s.width = 40;
    s.height = 30;
    s.spp = 3;
    s.photometric = PHOTOMETRIC_RGB;
    s.matrix = matrix;
    ASSERT_TRUE(WriteTiff(dir.File("geo.tif"), s, src.data));
    int w = 0, hh = 0, bits = 0;
    ASSERT_EQ(Qzimage_ReadInfo(dir.File("geo.tif").c_str(), &w, &hh, &bits), 1);
    // The footprint's bounding box in cells.
    const double cw = 40 * std::cos(M_PI / 6) + 30 * std::sin(M_PI / 6);
    const double ch = 40 * std::sin(M_PI / 6) + 30 * std::cos(M_PI / 6);
    // 34.64 + 15 = 49.64 rounds to 50 columns, and 20 + 25.98 = 45.98 rounds to 46 rows.
    EXPECT_EQ(w, static_cast<int>(cw + 0.4999999));
    EXPECT_EQ(hh, static_cast<int>(ch + 0.4999999));
    ASSERT_EQ(Qzimage_Read(h, dir.File("geo.tif").c_str(), 4), 1);
    EXPECT_EQ(Qzimage_GetWidth(h), w);
    EXPECT_EQ(Qzimage_GetHeight(h), hh);
    const Picture got = HandleRgb(h);
    // Corners of the box lie outside the rotated footprint.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, hh - 1}, std::pair{w - 1, 0}, std::pair{0, hh - 1}})
        EXPECT_EQ(got.At(x, y)[0] + got.At(x, y)[1] + got.At(x, y)[2], 3 * 255) << x << "," << y;
    // The footprint keeps about the stored pixel count, and the pixel at the
    // box's centre is the stored picture's centre pixel.
    int inside = 0;
    for (int r = 0; r < hh; ++r)
        for (int c = 0; c < w; ++c) {
            const uint8_t* p = got.At(c, r);
            if (p[0] != 255 || p[1] != 255 || p[2] != 255) ++inside;
        }
    // The cell size is kept, so the turned picture still covers about 40 x 30 = 1200 cells. The
    // tenth of slack takes up the ragged edges and any stored pixels that are themselves white.
    EXPECT_NEAR(inside, 40 * 30, 40 * 30 / 10);
    const uint8_t* centre = got.At(w / 2, hh / 2);
    int nearest = 1 << 30;
    // Searches the 4 x 4 stored pixels about the centre, since rounding may select a neighbour of
    // the exact one.
    for (int y = 13; y <= 16; ++y)
        for (int x = 18; x <= 21; ++x) {
            int d = 0;
            for (int k = 0; k < 3; ++k) d += std::abs(int(centre[k]) - int(src.At(x, y)[k]));
            nearest = std::min(nearest, d);
        }
    // An exact match shows that a stored pixel was copied and not blended with those around it.
    EXPECT_EQ(nearest, 0);
    char t1[2048], t2[128];
    ASSERT_EQ(Qzimage_GetDescription(h, t1, t2), 1);
    EXPECT_NE(std::string(t1).find("Upper left"), std::string::npos);
    // Straightening cannot be combined with a step, so the call has to fail.
    EXPECT_EQ(Qzimage_ReadPartialEx(h, dir.File("geo.tif").c_str(), 4, 0, 0, 20, 20, 2), 0);
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("geo.tif").c_str(), 4, 0, 0, w - 1, hh - 1), 1);
    // The window is given in the straightened picture's coordinates, so it can be wider than the
    // 40 stored columns.
    EXPECT_GT(Qzimage_GetWidth(h), 40);

    // The georeference given for the image is that of the straightened one:
    // the upper-left corner of the footprint's box, as the four corners
    // gdalinfo reports for the rotated file place it, and the same cell.
    double x = 0, y = 0, cell = 0;
    ASSERT_EQ(Qzimage_ReadGeoref(dir.File("geo.tif").c_str(), &x, &y, &cell), 1);
    EXPECT_NEAR(cell, 2.0, 1e-12);
    // Without the tool the test ends here and passes on the checks made so far.
    if (std::system("command -v gdalinfo >/dev/null 2>&1") != 0) return;
    std::string info;
    if (std::FILE* p = ::popen(("gdalinfo '" + dir.File("geo.tif") + "' 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) info += buffer;
        ::pclose(p);
    }
    double left = 1e300, top = -1e300;
    // The labels include their padding and the opening bracket, so the numbers start right behind
    // the match.
    for (const char* corner : {"Upper Left  (", "Lower Left  (", "Upper Right (", "Lower Right ("}) {
        const size_t at = info.find(corner);
        ASSERT_NE(at, std::string::npos) << info;
        double cx = 0, cy = 0;
        ASSERT_EQ(std::sscanf(info.c_str() + at + std::strlen(corner), "%lf,%lf", &cx, &cy), 2) << info;
        // The corners of a turned picture do not name the sides of its box. Here the left side
        // comes from the upper-left corner, x = 1000, but the top from the upper-right one, y =
        // 5000 + 40 x 1 = 5040.
        left = std::min(left, cx);
        top = std::max(top, cy);
    }
    EXPECT_NEAR(x, left, 1e-3);  // gdalinfo prints three decimals
    EXPECT_NEAR(y, top, 1e-3);
}

TEST_F(TiffTest, BandWriterAppendsImagesOfOneWidth)
{
    const Picture a = MakePicture(31, 10, 3, 1), b = MakePicture(31, 7, 3, 2);
    // Builds a 24-bit image from blue, green, red bytes with the bottom row first and no padding,
    // so a row of 31 pixels is 93 bytes. The caller owns the returned handle.
    auto load = [](const Picture& p) {
        const int handle = Qzimage_New();
        std::vector<uint8_t> bgr;
        for (int y = p.height - 1; y >= 0; --y)
            for (int x = 0; x < p.width; ++x) bgr.insert(bgr.end(), {p.At(x, y)[2], p.At(x, y)[1], p.At(x, y)[0]});
        Qzimage_CreateFromByte24(handle, p.width, p.height, bgr.data());
        return handle;
    };
    const int ha = load(a), hb = load(b), grey = Qzimage_New();
    ASSERT_EQ(Qzimage_Create(grey, 31, 2, 8), 1);
    const std::string file = dir.File("bands.tif");
    // The declared width, 30, differs from the image's 31, so no writer is returned.
    EXPECT_EQ(Qzimage_TIFFOpen(file.c_str(), 5, 30, 17, ha), nullptr);
    // Opening also writes the first image: its 10 rows and the 7 appended below fill the declared
    // height of 17.
    void* w = Qzimage_TIFFOpen(file.c_str(), 5, 31, 17, ha);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Qzimage_TIFFAppend(w, grey), 0);  // another depth
    EXPECT_EQ(Qzimage_TIFFAppend(w, hb), 1);
    EXPECT_EQ(Qzimage_TIFFAppend(w, hb), 0);  // past the declared height
    Qzimage_TIFFClose(w);
    Qzimage_TIFFClose(nullptr);
    ASSERT_EQ(Qzimage_Read(h, file.c_str(), 4), 1);
    // Bands follow one another downward, so the expected picture is the rows of a with those of b
    // beneath.
    Picture both = a;
    both.height = 17;
    both.data.insert(both.data.end(), b.data.begin(), b.data.end());
    EXPECT_EQ(MaxDifference(HandleRgb(h), both), 0);
    Qzimage_Delete(ha);
    Qzimage_Delete(hb);
    Qzimage_Delete(grey);
}

// This reader has no handle: open, row reads and close share one current file, and each read moves
// on to the next row.
TEST_F(TiffTest, QuickBirdRowsComeFromTheTop)
{
    const int w = 5, hh = 7;
    TiffSpec s;
    s.width = w;
    s.height = hh;
    s.bps = 16;
    s.spp = 4;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    s.planar = PLANARCONFIG_SEPARATE;
    s.rowsPerStrip = 3;
    std::vector<uint8_t> planes;
    // Limited to 11 bits, 0 to 2047, so that a shift by 3 fits a byte: 1000 becomes 125 and 2047
    // becomes 255.
    auto value = [](int p, int x, int y) { return static_cast<uint16_t>(((p + 1) * 1000 + x * 64 + y * 8) & 0x7FF); };
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x) {
                const uint16_t v = value(p, x, y);
                // Low byte first, the native order of a little-endian machine, which is what the
                // scanline writer takes.
                planes.insert(planes.end(), {uint8_t(v & 255), uint8_t(v >> 8)});
            }
    ASSERT_TRUE(WriteTiff(dir.File("qb.tif"), s, planes));
    ASSERT_EQ(Qzimage_QuickBird_Open(dir.File("qb.tif").c_str()), 1);
    unsigned char row[3 * w];
    unsigned char t1[256], t2[256], t3[256];
    // The tables invert, halve and keep the value, so a table applied to the wrong band shows up.
    for (int i = 0; i < 256; ++i) {
        t1[i] = static_cast<unsigned char>(255 - i);
        t2[i] = static_cast<unsigned char>(i / 2);
        t3[i] = static_cast<unsigned char>(i);
    }
    for (int y = 0; y < hh; ++y) {
        // The tables are passed in the opposite order to the row's bytes: the last one serves byte
        // 0. Even rows leave out only the first, yet the whole row has to come back unmapped, so
        // one null turns mapping off for the three bands.
        ASSERT_EQ(Qzimage_QuickBird_ReadRow(row, y % 2 ? t3 : nullptr, t2, t1), 1);
        for (int x = 0; x < w; ++x) {
            const int a = (value(0, x, y) >> 3) & 255, b = (value(1, x, y) >> 3) & 255, c = (value(2, x, y) >> 3) & 255;
            if (y % 2) {
                EXPECT_EQ(row[3 * x], t1[a]);
                EXPECT_EQ(row[3 * x + 1], t2[b]);
                EXPECT_EQ(row[3 * x + 2], t3[c]);
            } else {
                EXPECT_EQ(row[3 * x], a);
                EXPECT_EQ(row[3 * x + 1], b);
                EXPECT_EQ(row[3 * x + 2], c);
            }
        }
    }
    EXPECT_EQ(Qzimage_QuickBird_ReadRow(row, nullptr, nullptr, nullptr), 0);  // all delivered
    EXPECT_EQ(Qzimage_QuickBird_Close(), 1);

    // Three samples: the open fails and no reader stays open.
    s.spp = 3;
    // Drops the fourth plane, leaving 3 x 5 x 7 samples of 2 bytes.
    planes.resize(static_cast<size_t>(3) * w * hh * 2);
    ASSERT_TRUE(WriteTiff(dir.File("qb3.tif"), s, planes));
    // A good file is opened first, so the failing open that follows has a current reader to give
    // up.
    ASSERT_EQ(Qzimage_QuickBird_Open(dir.File("qb.tif").c_str()), 1);
    EXPECT_EQ(Qzimage_QuickBird_Open(dir.File("qb3.tif").c_str()), 0);
    EXPECT_EQ(Qzimage_QuickBird_ReadRow(row, nullptr, nullptr, nullptr), 0);
}

TEST_F(TiffTest, FailuresAreWrittenToTheRasterLog)
{
    EXPECT_EQ(Qzimage_Read(h, dir.File("missing.tif").c_str(), 4), 0);
    EXPECT_NE(Log().find("LoadTIFF(): couldn't open file."), std::string::npos);

    TiffSpec s;
    s.width = 4;
    s.height = 4;
    s.bps = 8;
    s.spp = 2;
    // 4 x 4 pixels of two 8-bit samples make 32 bytes; the 32-bit file below needs 64.
    ASSERT_TRUE(WriteTiff(dir.File("two.tif"), s, std::vector<uint8_t>(32, 7)));
    EXPECT_EQ(Qzimage_Read(h, dir.File("two.tif").c_str(), 4), 0);
    EXPECT_NE(Log().find("Sorry, can not handle 2-channel images."), std::string::npos);

    s.spp = 1;
    s.bps = 32;
    ASSERT_TRUE(WriteTiff(dir.File("wide.tif"), s, std::vector<uint8_t>(64, 7)));
    EXPECT_EQ(Qzimage_Read(h, dir.File("wide.tif").c_str(), 4), 0);
    EXPECT_NE(Log().find("Sorry, can not handle 32-bit pictures."), std::string::npos);

    // A truncated compressed file: the read fails, nothing partial is kept.
    WriteNetpbm(dir.File("c.ppm"), MakePicture(64, 64));
    ASSERT_TRUE(Shell("convert " + dir.File("c.ppm") + " -compress LZW TIFF:" + dir.File("c.tif")));
    std::vector<uint8_t> bytes = ReadAll(dir.File("c.tif"));
    // In a classic TIFF header, bytes 4 to 7 hold the position of the first directory.
    const uint32_t ifd = Get32(bytes, 4);
    // With the directory at the end, shortening the file would lose the directory and test a
    // different failure, so the compressed data are altered in place.
    if (ifd > bytes.size() / 2) {
        // Data first, directory last: cut inside the data instead.
        for (size_t i = 200; i < bytes.size() / 2; ++i) bytes[i] ^= 0xA5;
    } else {
        // With the directory near the front, losing the last third removes pixel data and leaves
        // the tags readable.
        bytes.resize(bytes.size() * 2 / 3);
    }
    WriteAll(dir.File("cut.tif"), bytes);
    EXPECT_EQ(Qzimage_Read(h, dir.File("cut.tif").c_str(), 4), 0);
}

}  // namespace
}  // namespace qzimage::test
