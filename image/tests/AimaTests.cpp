// The AIMA formats: header bytes, the palette tail and collar of raw
// orthophotos, bilevel maps, and the JPEG and TIFF files behind the long
// header.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "GeoTestSupport.h"
#include "TempFiles.h"

using namespace qzimage::test;

namespace {

// Checks the four AIMA formats from both sides: pictures go through Qzimage_Save and the bytes on
// disk are compared with computed ones, while files, saved or built byte by byte, go through
// Qzimage_Read and are compared as pixels. FOT and MAP lay a 24-byte header over the first pixels;
// GAF and GFC put 72 bytes in front of an embedded JPEG or TIFF. The header settings belong to no
// handle, and reading or describing a file can change them, so the fixture resets them before a
// test and restores TMPDIR after it.
class AimaTest : public ::testing::Test {
protected:
    // The codecs' temporary files go to a folder of this test alone, so that
    // left-overs can be counted while other tests run.
    void SetUp() override
    {
        // Coordinate code 1 and empty texts are the common start. Without this, a test would begin
        // with whatever an earlier one in the same process had set or read.
        QzimageAima_SetHeaderSettings(1, "", "", "");
        // The value is copied into m_oldTmp before setenv runs, because the pointer from getenv
        // may stop being valid once the environment changes.
        const char* old = std::getenv("TMPDIR");
        m_oldTmp = old ? old : "";
        m_hadTmp = old != nullptr;
        ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    }
    void TearDown() override
    {
        // m_hadTmp tells an unset variable from one set to an empty text, so the first ends up
        // unset again and the second empty again.
        if (m_hadTmp) ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    TempFolder dir;
    TempFolder tmp;
    std::string m_oldTmp;
    bool m_hadTmp = false;
    Handle h;
};

// Low byte first: the bytes 0x2C 0x01 give 44 + 256 = 300. Nothing checks the range, so callers
// assert the file size before they look at fields.
uint32_t Get16(const std::vector<uint8_t>& v, size_t at) { return uint32_t(v[at]) | (uint32_t(v[at + 1]) << 8); }

// Takes exactly width bytes, zeros included, so a comparison covers the padding behind a short
// text as well as the text itself.
std::string Field(const std::vector<uint8_t>& v, size_t at, size_t width)
{
    return std::string(reinterpret_cast<const char*>(v.data() + at), width);
}

std::string ThisMonth()
{
    // Four digits of the year and two of the month in local time, which fill the six-byte field at
    // offset 26 of the long header.
    char text[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y%m", &local);
    return text;
}

// A raw orthophoto file: rows top-down, the header over the first bytes.
std::vector<uint8_t> FotFile(int w, int height, const std::vector<uint8_t>& rowsTopDown, int code = 1)
{
    std::vector<uint8_t> f = rowsTopDown;
    // The header replaces the first 24 pixels rather than pushing them back, so 32 by 4 stays at
    // 128 bytes. The minimum of 24 keeps the writes below in range for tiny sizes: 0 by 0 still
    // gives a complete header.
    f.resize(std::max<size_t>(24, size_t(w) * size_t(height)));
    std::fill(f.begin(), f.begin() + 24, 0);
    // Height comes first here, at offset 0, and width at 4. The long header has the opposite
    // order, width at 44 and height at 46.
    Put16(f, 0, uint32_t(height));
    Put16(f, 4, uint32_t(w));
    f[22] = uint8_t(code);
    f[23] = 8;
    return f;
}

// The 24 header bytes and nothing else.
std::vector<uint8_t> HeaderOnly(int w, int height)
{
    // FotFile would allocate the rows as well: 65535 by 65535 needs 4294836225 bytes. This claims
    // such a size in a file of 24.
    std::vector<uint8_t> f(24, 0);
    Put16(f, 0, uint32_t(height));
    Put16(f, 4, uint32_t(w));
    f[23] = 8;
    return f;
}

size_t LeftOverTempFiles(const char* prefix)
{
    size_t n = 0;
    const std::filesystem::path folder = vortana::PrivateTempFolder();
    EXPECT_FALSE(folder.empty());
    std::error_code ec;
    // With start position 0, rfind can match at the beginning of the name alone, which makes this
    // a prefix test that adds 1 or 0. Through ec, a folder that cannot be opened yields no entries
    // instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

TEST_F(AimaTest, FotWritesRowsUnderAShortHeader)
{
    // Thirty columns leave six pixels of the top row visible behind the 24 header bytes. The
    // values 1 + x + 40 * y run from 1 to 150, fit a byte and differ for every pixel, so a shifted
    // or flipped row cannot pass.
    const int w = 30, height = 4;
    ASSERT_EQ(Qzimage_Create(h, w, height, 8), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(h), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetIndexTop(h, x, y, 1 + x + 40 * y);
    QzimageAima_SetHeaderSettings(4, "", "", "");
    const std::string file = dir.File("o.fot");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    const std::vector<uint8_t> bytes = ReadAll(file);
    // A grey picture carries no palette tail.
    ASSERT_EQ(bytes.size(), size_t(w * height));
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 24);
    // Starting from zeros also pins the bytes between the fields, which must be written as 0.
    std::vector<uint8_t> want(24, 0);
    Put16(want, 0, height);
    Put16(want, 4, w);
    want[22] = 4;
    want[23] = 8;
    EXPECT_EQ(header, want);
    for (int y = 0; y < height; ++y)
        for (int x = (y == 0 ? 24 : 0); x < w; ++x) ASSERT_EQ(bytes[size_t(y * w + x)], 1 + x + 40 * y);

    // Reading gives the header bytes as the first pixels of the top row.
    Handle back;
    ASSERT_EQ(Qzimage_Read(back, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(back), 8);
    // The zero bytes of the header must come back as 0. They are not turned white the way a black
    // collar is.
    for (int x = 0; x < 24; ++x) EXPECT_EQ(IndexTop(back, x, 0), want[size_t(x)]) << x;
    for (int x = 24; x < w; ++x) EXPECT_EQ(IndexTop(back, x, 0), 1 + x);
    EXPECT_EQ(IndexTop(back, 5, 3), 1 + 5 + 120);
    char t1[128], t2[128];
    ASSERT_EQ(Qzimage_GetDescription(back, t1, t2), 1);
    EXPECT_STREQ(t1, "File FOT Aima. Coordinate GB15 fuso est");
    EXPECT_STREQ(t2, "Immagine non compressa");
    // Describing a file makes its coordinate code the one written next.
    QzimageAima_SetHeaderSettings(1, "", "", "");
    // Code 1 was set just before, so the 4 found afterwards can only come from describing back,
    // whose file was saved with code 4. Outputs that are not wanted are passed as nullptr.
    ASSERT_EQ(Qzimage_GetDescription(back, t1, t2), 1);
    int code = 0;
    QzimageAima_GetHeaderSettings(&code, nullptr, nullptr, nullptr);
    EXPECT_EQ(code, 4);
}

TEST_F(AimaTest, FotPaletteTailOnlyAtTheExactLength)
{
    // The rows take 32 * 3 = 96 bytes, so a file of 864 bytes has a palette tail. With 865 or 863
    // bytes the picture still reads, but in grey.
    const int w = 32, height = 3;
    std::vector<uint8_t> rows(size_t(w * height), 100);
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[size_t(3 * i)] = uint8_t(255 - i);
        palette[size_t(3 * i + 1)] = uint8_t(i / 3);
        palette[size_t(3 * i + 2)] = 9;
    }
    struct Case {
        const char* name;
        int extra;  // bytes beyond the palette
        bool coloured;
    } cases[] = {{"exact", 0, true}, {"one longer", 1, false}, {"one shorter", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = FotFile(w, height, rows);
        // An extra of -1 moves the end iterator back and drops the last palette byte; an extra of
        // 1 leaves the palette whole and appends a zero after it.
        file.insert(file.end(), palette.begin(), palette.end() + std::min(c.extra, 0));
        if (c.extra > 0) file.push_back(0);
        WriteAll(dir.File("p.fot"), file);
        ASSERT_EQ(Qzimage_Read(h, dir.File("p.fot").c_str(), -1), 1);
        // Row 1 lies clear of the header. Its index 100 maps to 255 - 100 = 155, 100 / 3 = 33 and
        // 9 through the tail, or to plain grey 100 without it.
        EXPECT_EQ(PixelTop(h, 10, 1), c.coloured ? (Rgb{155, 33, 9}) : (Rgb{100, 100, 100}));
    }

    // Writing a coloured palette appends it, padded with white.
    ASSERT_EQ(Qzimage_Create(h, w, height, 8), 1);
    unsigned char r[3] = {10, 20, 30}, g[3] = {1, 2, 3}, b[3] = {7, 8, 9};
    ASSERT_EQ(Qzimage_SetPalette(h, 3, r, g, b), 1);
    ASSERT_EQ(Qzimage_Save(h, dir.File("q.fot").c_str(), -1), 1);
    const std::vector<uint8_t> bytes = ReadAll(dir.File("q.fot"));
    ASSERT_EQ(bytes.size(), size_t(w * height + 768));
    const size_t tail = size_t(w * height);
    // The tail holds red, green and blue side by side for an entry, not three separate tables.
    // Three entries fill 9 bytes, and the remaining 759 are 255.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + tail, bytes.begin() + tail + 9),
              (std::vector<uint8_t>{10, 1, 7, 20, 2, 8, 30, 3, 9}));
    EXPECT_EQ(bytes[tail + 9], 255);
    EXPECT_EQ(bytes.back(), 255);
}

TEST_F(AimaTest, FotBlackCollarReadsWhite)
{
    struct Case {
        const char* name;
        int bottomRows, topRows, leftColumns, rightColumns;
    } cases[] = {
        {"two rows at the bottom, three columns on the left", 2, 0, 3, 0},
        {"frame on every side", 1, 2, 2, 4},
        {"no collar", 0, 0, 0, 0},
    };
    const int w = 40, height = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rows(size_t(w * height));
        // One predicate both paints the collar and predicts the result, so the two loops below
        // cannot disagree about where it lies.
        auto inCollar = [&](int x, int y) {
            return y >= height - c.bottomRows || y < c.topRows || x < c.leftColumns || x >= w - c.rightColumns;
        };
        // Inside the collar the values run from 50 to at most 100. No inner pixel is 0, so the
        // zeros belong to the collar alone, apart from the header bytes.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < w; ++x) rows[size_t(y * w + x)] = inCollar(x, y) ? 0 : uint8_t(50 + (x + y) % 100);
        WriteAll(dir.File("c.fot"), FotFile(w, height, rows));
        ASSERT_EQ(Qzimage_Read(h, dir.File("c.fot").c_str(), -1), 1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < w; ++x) {
                // FotFile overwrote these pixels, so the formula does not hold for them. In the
                // framed case the rest of row 0 must still turn white, although the header beside
                // it has bytes that are not 0.
                if (y == 0 && x < 24) continue;  // header bytes
                const int want = inCollar(x, y) ? 255 : 50 + (x + y) % 100;
                ASSERT_EQ(IndexTop(h, x, y), want) << x << "," << y;
            }
        }
    }
}

TEST_F(AimaTest, MapWritesBitsAndReadsBlackAndWhite)
{
    const int w = 13, height = 3;
    ASSERT_EQ(Qzimage_Create(h, w, height, 1), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetIndexTop(h, x, y, (x * 3 + y) % 4 == 0);
    QzimageAima_SetHeaderSettings(5, "", "", "");
    const std::string file = dir.File("m.map");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    std::vector<uint8_t> bytes = ReadAll(file);
    // Three rows of two bytes are shorter than the header: it makes the file.
    ASSERT_EQ(bytes.size(), 24u);
    // A MAP smaller than its header is written and grows to 24 bytes, whereas a FOT of that kind
    // is refused, as WritersRefuseWhatTheirFilesCannotHold checks.
    EXPECT_EQ(Get16(bytes, 0), uint32_t(height));
    EXPECT_EQ(Get16(bytes, 4), uint32_t(w));
    EXPECT_EQ(bytes[22], 5);
    EXPECT_EQ(bytes[23], 1);

    // A larger picture keeps its rows beyond the header.
    const int w2 = 70, h2 = 6;
    ASSERT_EQ(Qzimage_Create(h, w2, h2, 1), 1);
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) SetIndexTop(h, x, y, (x + 2 * y) % 3 == 0);
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    bytes = ReadAll(file);
    // Seventy pixels take 9 bytes, with rows rounded up to whole bytes and not to a multiple of
    // four.
    ASSERT_EQ(bytes.size(), size_t(9 * h2));
    // The header covers rows 0 and 1 and six bytes of row 2, since 24 = 2 * 9 + 6, so row 3 is the
    // first one left whole. The leftmost pixel sits in the highest bit: x = 10 is bit 5 of byte 1.
    for (int y = 3; y < h2; ++y)
        for (int x = 0; x < w2; ++x)
            ASSERT_EQ((bytes[size_t(y * 9 + x / 8)] >> (7 - x % 8)) & 1, (x + 2 * y) % 3 == 0 ? 1 : 0);
    Handle back;
    ASSERT_EQ(Qzimage_Read(back, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(back), 1);
    // Index 0 reads black and index 1 white. At (3, 4) the sum is 11, not divisible by 3, so the
    // index is 0; at (4, 4) it is 12 and the index is 1.
    EXPECT_EQ(PixelTop(back, 3, 4), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelTop(back, 4, 4), (Rgb{255, 255, 255}));
    char t1[128], t2[128];
    Qzimage_GetDescription(back, t1, t2);
    EXPECT_STREQ(t1, "File MAP Aima. Coordinate Cassini-Soldner");

    // A raw file that says 8 bits is no map.
    bytes[23] = 8;
    WriteAll(file, bytes);
    EXPECT_EQ(Qzimage_Read(back, file.c_str(), -1), 0);
}

// A smooth grey picture that survives JPEG compression closely.
void FillGrey(int h, int w, int height)
{
    ASSERT_EQ(Qzimage_Create(h, w, height, 8), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(h), 1);
    // The ramp changes by one grey level per pixel. For 64 by 48 it ends at 40 + 63 + 47 = 150, so
    // no value wraps around.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetIndexTop(h, x, y, 40 + x + y);
}

TEST_F(AimaTest, GafLongHeaderAndGreyJpeg)
{
    const int w = 64, height = 48;
    FillGrey(h, w, height);
    // The ISTAT code set here is longer than its field: the header keeps 11.
    QzimageAima_SetHeaderSettings(2, "ABCDEFGH", "123456789012", "H501");
    const std::string file = dir.File("g.gaf");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    const std::vector<uint8_t> bytes = ReadAll(file);
    ASSERT_GT(bytes.size(), 72u);
    EXPECT_EQ(Get16(bytes, 0), 1u);
    EXPECT_EQ(Field(bytes, 2, 8), "ABCDEFGH");
    EXPECT_EQ(Field(bytes, 10, 11), "12345678901");
    // The length is given explicitly because a string built from the literal alone would stop at
    // the zero, and the padding would go unchecked.
    EXPECT_EQ(Field(bytes, 21, 5), std::string("H501\0", 5));
    EXPECT_EQ(Field(bytes, 26, 6), ThisMonth());
    // The long header stores the code as a character, '2', while the short one stores the plain
    // number.
    EXPECT_EQ(bytes[32], '2');
    EXPECT_EQ(Get32(bytes, 36), 0u);
    EXPECT_EQ(Get32(bytes, 40), 0u);
    EXPECT_EQ(Get16(bytes, 44), uint32_t(w));
    EXPECT_EQ(Get16(bytes, 46), uint32_t(height));
    EXPECT_EQ(Get16(bytes, 48), 0u);
    EXPECT_EQ(Get16(bytes, 50), 8u);
    EXPECT_EQ(Field(bytes, 52, 20), std::string("BREVANT Qz-Velk\0\0\0\0\0", 20));

    // The embedded file is the grey JPEG at quality 75 that the JPEG class
    // writes for the same picture.
    const std::string reference = dir.File("ref.jpg");
    // The quality is set after the GAF was saved, so it cannot have shaped the embedded file.
    // Equal bytes then show that the GAF writer chooses its own quality.
    ASSERT_EQ(Qzimage_SetQuality(h, 175), 1);
    ASSERT_EQ(Qzimage_Save(h, reference.c_str(), -1), 1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 72, bytes.end()), ReadAll(reference));

    int rw = 0, rh = 0, bits = 0;
    ASSERT_EQ(Qzimage_ReadInfo(file.c_str(), &rw, &rh, &bits), 1);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, height);
    EXPECT_EQ(bits, 8);

    // Reading restores the picture and the identification.
    QzimageAima_SetHeaderSettings(1, "other", "x", "y");
    // The settings now hold other texts, so finding the original ones below proves that reading
    // the file put them there.
    Handle back;
    ASSERT_EQ(Qzimage_Read(back, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(back), 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) ASSERT_NEAR(PixelTop(back, x, y).g, 40 + x + y, 3) << x << "," << y;
    int code = 0;
    // Each buffer is the field width plus a terminator: 8 + 1, 11 + 1 and 5 + 1.
    char id[9], istat[12], belfiore[6];
    QzimageAima_GetHeaderSettings(&code, id, istat, belfiore);
    EXPECT_EQ(code, 2);
    EXPECT_STREQ(id, "ABCDEFGH");
    EXPECT_STREQ(istat, "12345678901");
    EXPECT_STREQ(belfiore, "H501");
    char t1[128], t2[128];
    ASSERT_EQ(Qzimage_GetDescription(back, t1, t2), 1);
    EXPECT_STREQ(t1, "File GAF Aima. Coordinate UTM33");
    EXPECT_EQ(std::string(t2), "Id:ABCDEFGH, Istat:12345678901, Belfiore:H501, Data:" + ThisMonth() +
                                   ", Autore:BREVANT Qz-Velk");

    // Saved again, the file keeps the eight-character identifier.
    ASSERT_EQ(Qzimage_Save(back, dir.File("again.gaf").c_str(), -1), 1);
    // The identifier fills its field with no zero behind it, so reading has to end the text by
    // width for the second file to match.
    EXPECT_EQ(Field(ReadAll(dir.File("again.gaf")), 2, 8), "ABCDEFGH");

    // A code digit outside 1..5 reads as UTM zone 32.
    std::vector<uint8_t> odd = bytes;
    odd[32] = '7';
    WriteAll(dir.File("odd.gaf"), odd);
    ASSERT_EQ(Qzimage_Read(back, dir.File("odd.gaf").c_str(), -1), 1);
    Qzimage_GetDescription(back, t1, t2);
    EXPECT_STREQ(t1, "File GAF Aima. Coordinate UTM32");
    EXPECT_EQ(LeftOverTempFiles("gaf"), 0u);
}

TEST_F(AimaTest, GafWithAColourJpegReadsAsEightBits)
{
    // The file is assembled by hand because the GAF writer refuses 24-bit pictures.
    Fill24(h, 16, 16, [](int x, int y) { return Rgb{x * 16, y * 16, 128}; });
    ASSERT_EQ(Qzimage_SetQuality(h, 95), 1);
    ASSERT_EQ(Qzimage_Save(h, dir.File("c.jpg").c_str(), -1), 1);
    std::vector<uint8_t> file(72, 0);
    Put16(file, 0, 1);
    file[32] = '1';
    Put16(file, 44, 16);
    Put16(file, 46, 16);
    Put16(file, 50, 8);
    const std::vector<uint8_t> jpeg = ReadAll(dir.File("c.jpg"));
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    WriteAll(dir.File("c.gaf"), file);
    Handle back;
    ASSERT_EQ(Qzimage_Read(back, dir.File("c.gaf").c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(back), 8);
    const Rgb c = PixelTop(back, 8, 4);
    // Pixel (8, 4) was painted 8 * 16 = 128, 4 * 16 = 64 and 128. The margin of 24 leaves room for
    // JPEG loss and for the step from 24 bits to 8.
    EXPECT_NEAR(c.r, 128, 24);
    EXPECT_NEAR(c.g, 64, 24);
    EXPECT_NEAR(c.b, 128, 24);
}

TEST_F(AimaTest, GfcHoldsAGroupFourTiff)
{
    const int w = 50, height = 20;
    ASSERT_EQ(Qzimage_Create(h, w, height, 1), 1);
    unsigned char bw[2] = {0, 255};
    ASSERT_EQ(Qzimage_SetPalette(h, 2, bw, bw, bw), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetIndexTop(h, x, y, (x / 5 + y / 4) % 2);
    QzimageAima_SetHeaderSettings(3, "ID", "058091", "H501X");
    const std::string file = dir.File("b.gfc");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    const std::vector<uint8_t> bytes = ReadAll(file);
    ASSERT_GT(bytes.size(), 72u);
    EXPECT_EQ(bytes[32], '3');
    EXPECT_EQ(Get16(bytes, 50), 1u);
    // Five characters fill the field completely, leaving no terminating zero in the file.
    EXPECT_EQ(Field(bytes, 21, 5), "H501X");

    // What follows the header is a TIFF file of its own, Group 4 coded.
    const std::string tif = dir.File("inner.tif");
    // Offsets inside a TIFF count from its own first byte, so the part cut out at 72 reads
    // correctly only if they ignore the AIMA header.
    WriteAll(tif, std::vector<uint8_t>(bytes.begin() + 72, bytes.end()));
    Handle inner;
    ASSERT_EQ(Qzimage_Read(inner, tif.c_str(), -1), 1);
    char t1[512], t2[512];
    Qzimage_GetDescription(inner, t1, t2);
    EXPECT_STREQ(t2, "CCITT Group 4 fax encoding.");

    Handle back;
    ASSERT_EQ(Qzimage_Read(back, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(back), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) {
            // Index 1 is white in the palette set above, so a polarity swapped on the way through
            // the TIFF would show. At (5, 0) the sum is 1 and the pixel white; at (5, 4) it is 2
            // and the pixel black.
            const int v = (x / 5 + y / 4) % 2 ? 255 : 0;
            ASSERT_EQ(PixelTop(back, x, y), (Rgb{v, v, v})) << x << "," << y;
        }
    Qzimage_GetDescription(back, t1, t2);
    EXPECT_STREQ(t1, "File GFC Aima. Coordinate GB9 fuso ovest");
    EXPECT_EQ(LeftOverTempFiles("gfc"), 0u);
}

TEST_F(AimaTest, WritersRefuseWhatTheirFilesCannotHold)
{
    // Three reasons for refusal are covered: a depth the format does not hold, a width of 70000
    // that exceeds the 65535 of a 16-bit field, and a FOT whose rows are shorter than its header.
    struct Case {
        const char* ext;
        int bits;
        int width;
    } cases[] = {
        {"fot", 24, 40}, {"map", 24, 40}, {"gaf", 24, 40}, {"gfc", 24, 40},
        {"fot", 1, 40},  {"map", 8, 40},  {"gaf", 1, 40},  {"gfc", 8, 40},
        {"fot", 8, 70000}, {"map", 1, 70000}, {"gaf", 8, 70000}, {"gfc", 1, 70000},
        {"fot", 8, 4},  // smaller than the header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.bits) + " " + std::to_string(c.width));
        // A single row of 40 bytes already covers the FOT header, so the depth is what fails
        // there. The last case has 4 * 2 = 8 bytes and fails on size.
        ASSERT_EQ(Qzimage_Create(h, c.width, c.width == 4 ? 2 : 1, c.bits), 1);
        const std::string file = dir.File(std::string("r.") + c.ext);
        EXPECT_EQ(Qzimage_Save(h, file.c_str(), -1), 0);
        // A refused save must not leave an empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(AimaTest, ShortAndDamagedFilesAnswerZero)
{
    std::vector<uint8_t> fot = FotFile(32, 4, std::vector<uint8_t>(128, 9));
    std::vector<uint8_t> gafHeader(72, 0);
    Put16(gafHeader, 0, 1);
    Put16(gafHeader, 44, 8);
    Put16(gafHeader, 46, 8);
    Put16(gafHeader, 50, 8);
    gafHeader[32] = '1';
    // The data starts like a JPEG and breaks off after five bytes, so the header is accepted and
    // the decoding fails.
    std::vector<uint8_t> gafBroken = gafHeader;
    for (uint8_t b : {0xFF, 0xD8, 0xFF, 0xE0, 0x00}) gafBroken.push_back(b);
    // The same bytes serve two cases: one bit is the wrong depth for a GAF, but the right one for
    // a GFC, which then fails for want of a TIFF.
    std::vector<uint8_t> gafWrongBits = gafHeader;
    Put16(gafWrongBits, 50, 1);
    struct Case {
        const char* name;
        const char* ext;
        std::vector<uint8_t> bytes;
        // Expected answer of Qzimage_ReadInfo. It is 1 wherever the header is complete, even if
        // the pixels are missing or unusable, because the info comes from the header alone.
        int info;
    } cases[] = {
        {"fot shorter than its header", "fot", std::vector<uint8_t>(10, 1), 0},
        {"fot shorter than its rows", "fot", std::vector<uint8_t>(fot.begin(), fot.end() - 1), 1},
        {"fot of size zero", "fot", FotFile(0, 0, {}), 1},
        {"fot header of a huge size alone", "fot", HeaderOnly(65535, 65535), 1},
        {"map shorter than its header", "map", std::vector<uint8_t>(23, 1), 0},
        {"gaf shorter than its header", "gaf", std::vector<uint8_t>(71, 1), 0},
        {"gaf with a cut JPEG", "gaf", gafBroken, 1},
        {"gaf saying one bit", "gaf", gafWrongBits, 1},
        {"gfc with nothing after the header", "gfc", gafWrongBits, 1},
        {"empty gfc", "gfc", {}, 0},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("bad" + std::to_string(++serial) + "." + c.ext);
        WriteAll(file, c.bytes);
        int w = 0, hh = 0, bits = 0;
        EXPECT_EQ(Qzimage_ReadInfo(file.c_str(), &w, &hh, &bits), c.info);
        EXPECT_EQ(Qzimage_Read(h, file.c_str(), -1), 0);
    }
    EXPECT_EQ(Qzimage_Read(h, dir.File("none.fot").c_str(), -1), 0);
    // Counted after the failures above, so a temporary file must also be removed when decoding the
    // embedded part goes wrong.
    EXPECT_EQ(LeftOverTempFiles("gaf"), 0u);
    EXPECT_EQ(LeftOverTempFiles("gfc"), 0u);
}

}  // namespace
