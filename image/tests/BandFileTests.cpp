// Raw band files: the exact bytes of each layout, header and colour files,
// depth widening, and the header cases that must fail.
#include <cstring>
#include <filesystem>

#include "GeoTestSupport.h"

using namespace qzimage::test;

namespace {

class BandFileTest : public ::testing::Test {
protected:
    TempFolder dir;
    Handle h;
};

// Here code is the number Qzimage_GetImageType reports after reading. FileNamesFollowTheClass
// passes the same number, 8 for BSQ, to Qzimage_Save to choose the class.
struct LayoutCase {
    const char* ext;
    int code;
    const char* layout;
    const char* description;
};

const LayoutCase kLayouts[] = {
    {"bil", 6, "BIL", "BIL Format, 24 bit."},
    {"bip", 7, "BIP", "BIP Format, 24 bit."},
    {"bsq", 8, "BSQ", "BSQ Format, 24 bit."},
};

// The samples of the picture in the file order of a layout, built here from
// the picture itself.
std::vector<uint8_t> ExpectedSamples(const std::string& layout, int w, int h)
{
    std::vector<uint8_t> out;
    auto band = [](Rgb c, int k) { return uint8_t(k == 0 ? c.r : k == 1 ? c.g : c.b); };
    if (layout == "BSQ") {
        // BSQ stores a whole picture of red, then green, then blue. For pixels p and q in one row,
        // BIP gives pR pG pB qR qG qB and BIL gives pR qR pG qG pB qB.
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) out.push_back(band(ColourAt(x, y), k));
    } else {
        for (int y = 0; y < h; ++y) {
            if (layout == "BIP") {
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) out.push_back(band(ColourAt(x, y), k));
            } else {
                // Whatever is neither BSQ nor BIP ends here as BIL, with three runs of w samples
                // per row.
                for (int k = 0; k < 3; ++k)
                    for (int x = 0; x < w; ++x) out.push_back(band(ColourAt(x, y), k));
            }
        }
    }
    return out;
}

TEST_F(BandFileTest, ColourImagesWriteEachLayoutAndReadBack)
{
    // Seven columns are no multiple of four, so row padding would make the file longer than the
    // expected 7 * 4 * 3 = 84 bytes.
    const int w = 7, height = 4;
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.ext);
        Fill24(h, w, height);
        const std::string base = dir.File(std::string("pic_") + c.ext);
        const std::string pixels = base + "." + c.ext;
        ASSERT_EQ(Qzimage_Save(h, pixels.c_str(), -1), 1);
        EXPECT_EQ(ReadText(base + ".hdr"), std::string("BYTEORDER I\nLAYOUT ") + c.layout +
                                                "\nNROWS 4\nNCOLS 7\nNBANDS 3\nNBITS 8\n");
        EXPECT_EQ(ReadAll(pixels), ExpectedSamples(c.layout, w, height));
        // Colour samples need no palette, so no .clr file may appear.
        EXPECT_FALSE(std::filesystem::exists(base + ".clr"));

        int rw = 0, rh = 0, bits = 0;
        ASSERT_EQ(Qzimage_ReadInfo(pixels.c_str(), &rw, &rh, &bits), 1);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, height);
        // The depth is NBANDS times NBITS, here 3 * 8.
        EXPECT_EQ(bits, 24);

        Handle back;
        ASSERT_EQ(Qzimage_Read(back, pixels.c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(back), c.code);
        ASSERT_EQ(Qzimage_GetDepth(back), 24);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(PixelTop(back, x, y), ColourAt(x, y)) << x << "," << y;
        char t1[256] = {}, t2[256] = {};
        Qzimage_GetDescription(back, t1, t2);
        EXPECT_STREQ(t1, c.description);
        EXPECT_STREQ(t2, "No compression.");
    }
}

TEST_F(BandFileTest, PalettedImagesWriteIndexesAndColourFile)
{
    const int w = 5, height = 3;
    ASSERT_EQ(Qzimage_Create(h, w, height, 8), 1);
    std::vector<unsigned char> r(256), g(256), b(256);
    // The three ramps differ, so swapped channels would show. Green wraps at 256: entry 100 holds
    // 300 - 256 = 44.
    for (int i = 0; i < 256; ++i) {
        r[i] = uint8_t(255 - i);
        g[i] = uint8_t(i * 3);
        b[i] = uint8_t(i / 2);
    }
    ASSERT_EQ(Qzimage_SetPalette(h, 256, r.data(), g.data(), b.data()), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetIndexTop(h, x, y, y * 50 + x);
    const std::string file = dir.File("idx.bsq");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    EXPECT_EQ(ReadText(dir.File("idx.hdr")), "BYTEORDER I\nLAYOUT BSQ\nNROWS 3\nNCOLS 5\nNBANDS 1\nNBITS 8\n");
    std::vector<uint8_t> expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) expected.push_back(uint8_t(y * 50 + x));
    EXPECT_EQ(ReadAll(file), expected);
    const std::string clr = ReadText(dir.File("idx.clr"));
    // Two lines of 11 characters make the 22 compared. The index is followed by two spaces and the
    // colours by one.
    EXPECT_EQ(clr.substr(0, 22), "0  255 0 0\n1  254 3 0\n");
    // The leading line break ties the match to the start of a line. Entry 255 has green 765 & 255
    // = 253 and blue 255 / 2 = 127.
    EXPECT_NE(clr.find("\n255  0 253 127\n"), std::string::npos);

    Handle back;
    ASSERT_EQ(Qzimage_Read(back, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(back), 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(IndexTop(back, x, y), y * 50 + x);
            const int i = y * 50 + x;
            EXPECT_EQ(PixelTop(back, x, y), (Rgb{255 - i, (i * 3) & 0xFF, i / 2}));
        }
}

TEST_F(BandFileTest, FourBitImagesWidenToOneBytePerPixel)
{
    const int w = 9, height = 2;
    ASSERT_EQ(Qzimage_Create(h, w, height, 4), 1);
    std::vector<unsigned char> r(16), g(16), b(16);
    for (int i = 0; i < 16; ++i) {
        r[i] = uint8_t(200 + i);
        g[i] = uint8_t(i * 16);
        b[i] = uint8_t(7);
    }
    ASSERT_EQ(Qzimage_SetPalette(h, 16, r.data(), g.data(), b.data()), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetIndexTop(h, x, y, (x + 5 * y) % 16);
    const std::string file = dir.File("four.bil");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    EXPECT_EQ(ReadText(dir.File("four.hdr")), "BYTEORDER I\nLAYOUT BIL\nNROWS 2\nNCOLS 9\nNBANDS 1\nNBITS 8\n");
    const std::vector<uint8_t> samples = ReadAll(file);
    ASSERT_EQ(samples.size(), size_t(w * height));
    // One byte holds one index. Packed four-bit samples would take 5 bytes per row instead of 9.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(samples[size_t(y * w + x)], (x + 5 * y) % 16);

    Handle back;
    ASSERT_EQ(Qzimage_Read(back, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(back), 8);
    int n = 0;
    unsigned char pr[256], pg[256], pb[256];
    ASSERT_EQ(Qzimage_GetPalette(back, &n, pr, pg, pb), 1);
    ASSERT_EQ(n, 256);
    for (int i = 0; i < 256; ++i) {
        // The 16 saved entries come back first, and the rest of the table is a grey ramp, so entry
        // 17 is (17, 17, 17).
        const Rgb want = i < 16 ? Rgb{200 + i, i * 16, 7} : Rgb{i, i, i};
        EXPECT_EQ((Rgb{pr[i], pg[i], pb[i]}), want) << i;
    }
}

TEST_F(BandFileTest, FileNamesFollowTheClass)
{
    // The BSQ class given x.dat writes x.bsq, x.hdr and x.clr.
    ASSERT_EQ(Qzimage_Create(h, 4, 4, 8), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(h), 1);
    // Type 8 overrides the unknown extension, whereas -1 elsewhere leaves the choice to the file
    // name.
    ASSERT_EQ(Qzimage_Save(h, dir.File("x.dat").c_str(), 8), 1);
    for (const char* name : {"x.bsq", "x.hdr", "x.clr"}) EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.dat")));
    size_t files = 0;
    // Counting the files catches extra ones under names the checks above do not ask for.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);

    // A colour image saved over a paletted one leaves no stale colour file.
    Fill24(h, 4, 4);
    // This writes over the x.bsq and x.hdr of the paletted picture, whose x.clr must then
    // disappear.
    ASSERT_EQ(Qzimage_Save(h, dir.File("x.bsq").c_str(), -1), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.clr")));
}

TEST_F(BandFileTest, HeaderAndSampleFileCases)
{
    const std::vector<uint8_t> samples(12, 100);
    // The info column depends on the header alone, so it can be 1 where reading fails. NCOLS, with
    // NBANDS, is required even for that, while LAYOUT and BYTEORDER may be absent. With two bands
    // the reported depth is 2 * 8 = 16. In the last case the product of 4 * 10^18 does not fit an
    // int, and the depth is reported as 0.
    struct Case {
        const char* name;
        std::string header;
        size_t sampleBytes;
        int info;     // ReadInfo answer
        int bits;     // bits it reports
        int read;     // Read answer
    } cases[] = {
        {"plain", "NCOLS 4\nNROWS 3\nNBANDS 1\nNBITS 8\n", 12, 1, 8, 1},
        {"keys in any case and order", "nbits 8\nNbands 1\nnrows 3\nncols 4\n", 12, 1, 8, 1},
        {"sixteen-bit samples", "NCOLS 4\nNROWS 3\nNBANDS 1\nNBITS 16\n", 24, 1, 16, 0},
        {"no NBANDS", "NCOLS 4\nNROWS 3\nNBITS 8\n", 12, 0, 0, 0},
        {"no NCOLS", "NROWS 3\nNBANDS 1\nNBITS 8\n", 12, 0, 0, 0},
        {"short sample file", "NCOLS 4\nNROWS 3\nNBANDS 1\nNBITS 8\n", 11, 1, 8, 0},
        {"two bands", "NCOLS 4\nNROWS 3\nNBANDS 2\nNBITS 8\n", 24, 1, 16, 0},
        {"huge size", "NCOLS 2000000000\nNROWS 2000000000\nNBANDS 3\nNBITS 8\n", 12, 1, 24, 0},
        {"negative size", "NCOLS -4\nNROWS 3\nNBANDS 1\nNBITS 8\n", 12, 1, 8, 0},
        {"huge band count", "NCOLS 4\nNROWS 3\nNBANDS 2000000000\nNBITS 2000000000\n", 12, 1, 0, 0},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir.File("case" + std::to_string(++serial));
        WriteText(base + ".hdr", c.header);
        WriteAll(base + ".bil", std::vector<uint8_t>(c.sampleBytes, 100));
        // Starting at -1 makes the expected 0 of the huge band count meaningful, since the call
        // has to write it.
        int w = -1, hh = -1, bits = -1;
        EXPECT_EQ(Qzimage_ReadInfo((base + ".bil").c_str(), &w, &hh, &bits), c.info);
        // The depth counts only after a successful answer; the zeros in the failing cases are not
        // compared.
        if (c.info) {
            EXPECT_EQ(bits, c.bits);
        }
        EXPECT_EQ(Qzimage_Read(h, (base + ".bil").c_str(), -1), c.read);
    }
    EXPECT_EQ(Qzimage_Read(h, dir.File("missing.bil").c_str(), -1), 0);
}

TEST_F(BandFileTest, TheExtensionDecidesTheLayout)
{
    // A header that says BSQ, read through the BIL class, is read as BIL.
    const int w = 2, height = 2;
    WriteText(dir.File("l.hdr"), "BYTEORDER I\nLAYOUT BSQ\nNROWS 2\nNCOLS 2\nNBANDS 3\nNBITS 8\n");
    // BIL rows: red row, green row, blue row.
    WriteAll(dir.File("l.bil"), {1, 2, 10, 20, 100, 200, 3, 4, 30, 40, 130, 140});
    // Taken as BSQ, the first four bytes would all be red, and the top left pixel would come out
    // as (1, 100, 30) instead of (1, 10, 100).
    ASSERT_EQ(Qzimage_Read(h, dir.File("l.bil").c_str(), -1), 1);
    ASSERT_EQ(Qzimage_GetWidth(h), w);
    ASSERT_EQ(Qzimage_GetHeight(h), height);
    EXPECT_EQ(PixelTop(h, 0, 0), (Rgb{1, 10, 100}));
    EXPECT_EQ(PixelTop(h, 1, 0), (Rgb{2, 20, 200}));
    EXPECT_EQ(PixelTop(h, 0, 1), (Rgb{3, 30, 130}));
    EXPECT_EQ(PixelTop(h, 1, 1), (Rgb{4, 40, 140}));
}

TEST_F(BandFileTest, ColourFileLinesOutsideTheTableAreIgnored)
{
    WriteText(dir.File("c.hdr"), "NCOLS 3\nNROWS 1\nNBANDS 1\nNBITS 8\n");
    WriteAll(dir.File("c.bip"), {0, 1, 2});
    WriteText(dir.File("c.clr"), "0  10 20 30\n300 1 1 1\n-1 5 5 5\nnot a line\n1 40 50 60\n");
    // Indexes 300 and -1 and the line without numbers are skipped without ending the reading,
    // since the entry for 1 after them still counts. Index 2 has no line and keeps its grey (2, 2,
    // 2).
    ASSERT_EQ(Qzimage_Read(h, dir.File("c.bip").c_str(), -1), 1);
    EXPECT_EQ(PixelTop(h, 0, 0), (Rgb{10, 20, 30}));
    EXPECT_EQ(PixelTop(h, 1, 0), (Rgb{40, 50, 60}));
    EXPECT_EQ(PixelTop(h, 2, 0), (Rgb{2, 2, 2}));
}

TEST_F(BandFileTest, DepthsWithoutALayoutAreRefused)
{
    // The accepted depths widen to one or three bands of 8 bits, as tested above; these two must
    // be refused before anything is written.
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(Qzimage_Create(h, 3, 3, bits), 1);
        const std::string file = dir.File("deep" + std::to_string(bits) + ".bil");
        EXPECT_EQ(Qzimage_Save(h, file.c_str(), -1), 0);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // An empty folder shows that no .hdr or .clr file was left behind either, which the check on
    // the sample file alone would miss.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
}

}  // namespace
