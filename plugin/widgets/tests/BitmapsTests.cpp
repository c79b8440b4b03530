/*
 * Checks the bitmap, picture and GIF code by building small inputs in memory, passing them through
 * the library and comparing exact bytes or pixels. The CDibImage tests save a picture, patch
 * header fields at known offsets and load the bytes again, with Qt and gdal_translate as outside
 * readers. The GIF tests scan generated blocks, then play similar data in CAnimatedGifCtrl and
 * watch its playing thread through a wait function. That function shares a mutex and a vector with
 * the test body, so Stop has to come before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "AnimatedGifCtrl.h"
#include "DibDraw.h"
#include "DibImage.h"
#include "GifBlocks.h"
#include "GifTestData.h"
#include "PictureLoad.h"
#include "QtTestApp.h"
#include "WaitBannerGif.h"

namespace {

// Reads four bytes, lowest first, whatever the byte order of the host. There is no bounds check,
// so callers compare the size of the buffer with ASSERT before they index into it.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// The counterpart of Le32, overwriting four bytes in place without growing the vector. The value
// 1078 (0x436) is stored as 36 04 00 00.
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A file that cannot be opened yields an empty vector, because the iterator of a failed stream
// equals the end iterator. The failure then shows up in the caller's size check.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A w x h picture whose pixels all differ.
QImage Gradient(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // 7 and 13 are odd, so red does not repeat within 256 columns nor green within 256 rows. Pixel
    // (2, 1) is (14, 13, 9). A shifted, flipped or transposed picture therefore fails a
    // comparison.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x + y) * 3 % 256));
    return img;
}

// An 8-bit image of w x h whose index is (x + 3y) mod 256, with a table of
// its own colours.
CDibImage Indexed8(int w, int h)
{
    QImage img(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    // Red equals the index, so no two entries share a colour and a wrong index cannot pass as the
    // right one after conversion to RGB.
    for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, 255 - i, (i * 5) % 256));
    img.setColorTable(table);
    // Rows are reached through scanLine because QImage pads them to a multiple of four bytes: 19
    // pixels take 20 bytes. Pixel (18, 10) gets index 18 + 30 = 48.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.scanLine(y)[x] = uchar((x + 3 * y) % 256);
    CDibImage dib;
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns something.
    EXPECT_TRUE(DibFromImage(dib, img, 8));
    return dib;
}

// gtest builds a new fixture for each test, so each has its own temporary directory, removed with
// the object, and file names may repeat between tests. A failed ASSERT in SetUp keeps the test
// body from running.
class BitmapsTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); ASSERT_TRUE(m_dir.isValid()); }
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    QTemporaryDir m_dir;
};

TEST_F(BitmapsTest, TrueColourSavesWithoutTableAndPixelsAt58)
{
    const QImage src = Gradient(7, 5);
    CDibImage dib;
    ASSERT_TRUE(DibFromImage(dib, src));
    EXPECT_EQ(dib.GetColorCount(), 0);
    ASSERT_TRUE(dib.SaveBmp(path("rgb.bmp")));
    const std::vector<uint8_t> b = ReadAll(path("rgb.bmp"));
    // Seven pixels of three bytes make 21, rounded up to a multiple of four: 24. Five such rows
    // after 58 bytes give a file of 178 bytes.
    const uint32_t row = CDibImage::BytesPerRow(7, 24);
    EXPECT_EQ(row, 24u);
    ASSERT_EQ(b.size(), 58 + row * 5);
    // The offsets are those of the BMP headers: file size at 2, pixel offset at 10, info header
    // size at 14. With 14 + 40 bytes of headers and four spare ones the pixels begin at 58.
    EXPECT_EQ(Le32(b, 2), b.size());
    EXPECT_EQ(Le32(b, 10), 58u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 54), 0u);  // the four spare bytes
    CDibImage back;
    ASSERT_TRUE(back.LoadBmp(path("rgb.bmp")));
    EXPECT_EQ(back.GetWidth(), 7);
    EXPECT_EQ(back.GetHeight(), 5);
    // QImage equality compares size and format as well as pixels, so DibToImage has to return
    // Format_RGB32 for a 24-bit bitmap.
    EXPECT_EQ(DibToImage(back), src);
    // Qt's reader honours the pixel offset too.
    EXPECT_EQ(QImage(QString::fromStdString(path("rgb.bmp"))).convertToFormat(QImage::Format_RGB32), src);
}

TEST_F(BitmapsTest, EightBitFileReadsInOtherReadersWithEqualPixels)
{
    CDibImage dib = Indexed8(19, 11);
    ASSERT_TRUE(dib.SaveBmp(path("idx.bmp")));
    const std::vector<uint8_t> b = ReadAll(path("idx.bmp"));
    // 256 table entries of four bytes stand between the headers and the pixels, which puts the
    // pixels at 58 + 1024 = 1082.
    EXPECT_EQ(Le32(b, 10), 58u + 4 * 256);
    // The expected picture comes from the bitmap in memory, and both outside readers are compared
    // with this one image. Converting to RGB32 removes differences in how a reader stores its
    // result.
    const QImage expected = DibToImage(dib).convertToFormat(QImage::Format_RGB32);

    QImageReader reader(QString::fromStdString(path("idx.bmp")));
    const QImage viaQt = reader.read();
    ASSERT_FALSE(viaQt.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(viaQt.convertToFormat(QImage::Format_RGB32), expected);

    const std::string cmd = "gdal_translate -q -of PNG -expand rgb '" + path("idx.bmp") + "' '" + path("idx.png") + "' 2>/dev/null";
    // The skip comes after the Qt comparison, so a machine without the tool still runs that half
    // of the test. A failure recorded earlier still counts.
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdal_translate not installed";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const QImage viaGdal(QString::fromStdString(path("idx.png")));
    ASSERT_FALSE(viaGdal.isNull());
    EXPECT_EQ(viaGdal.convertToFormat(QImage::Format_RGB32), expected);
}

TEST_F(BitmapsTest, ReadsPixelsAtTheStoredOffset)
{
    // The common layout without the four spare bytes: pixels at 54 + 4c.
    CDibImage dib = Indexed8(5, 3);
    std::vector<uint8_t> b = dib.SaveBmpBytes();
    // Removes the four spare bytes between table and pixels, at 1078 to 1081. The pixel offset and
    // the file size are then rewritten to match; a loader that assumed 1082 would read the pixels
    // four bytes late.
    b.erase(b.begin() + 54 + 1024, b.begin() + 58 + 1024);
    PutLe32(b, 10, 54 + 1024);
    PutLe32(b, 2, uint32_t(b.size()));
    b[54 + 3] = 0x7A;  // a stray reserved byte in the table is not kept
    CDibImage back;
    ASSERT_TRUE(back.LoadBmpBytes(b.data(), b.size()));
    EXPECT_EQ(back.Bits(), dib.Bits());
    EXPECT_EQ(back.ColorTable(), dib.ColorTable());
}

TEST_F(BitmapsTest, RefusesBadHeadersAndLeavesTheObjectEmpty)
{
    CDibImage good;
    ASSERT_TRUE(DibFromImage(good, Gradient(4, 4)));
    // The base is a valid 24-bit file of 58 + 4 * 12 = 106 bytes. Each case spoils one field of a
    // fresh copy, so a refusal can be put down to that field.
    const std::vector<uint8_t> base = good.SaveBmpBytes();
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        int width;  // bytes written at `at`: 4 or 2
    };
    // The offsets are pixel offset 10, header size 14, width 18, height 22, bit count 28 and
    // compression 30. A height of 40 would need 480 bytes of pixels where 48 are present.
    const Case cases[] = {
        {"version-5 header", 14, 124, 4},
        {"version-4 header", 14, 108, 4},
        {"compressed", 30, 1, 4},
        {"zero width", 18, 0, 4},
        {"negative width", 18, uint32_t(-4), 4},
        {"zero height", 22, 0, 4},
        {"absurd height", 22, 1u << 30, 4},
        {"odd depth", 28, 7, 2},
        {"pixels beyond the file", 22, 40, 4},
        {"offset beyond the file", 10, 100000, 4},
        {"offset inside the header", 10, 20, 4},
        {"not BM", 0, 0x4141, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = base;
        if (c.width == 4) PutLe32(b, c.at, c.value);
        else {
            // Two-byte fields are written as two bytes to leave the next field alone: the file
            // size follows the signature at 2, and the compression follows the bit count at 30.
            b[c.at] = uint8_t(c.value);
            b[c.at + 1] = uint8_t(c.value >> 8);
        }
        CDibImage dib;
        // The object holds a picture before the bad load, so IsEmpty proves that a failed load
        // clears earlier contents and not just that nothing was read.
        ASSERT_TRUE(DibFromImage(dib, Gradient(2, 2)));
        EXPECT_FALSE(dib.LoadBmpBytes(b.data(), b.size())) << c.name;
        EXPECT_TRUE(dib.IsEmpty()) << c.name;
    }
    // The cuts fall at nothing, inside the file header, one byte short of the 54 header bytes, two
    // bytes into the pixels, and one byte before the end.
    for (size_t cut : {size_t(0), size_t(10), size_t(53), size_t(60), base.size() - 1}) {
        CDibImage dib;
        EXPECT_FALSE(dib.LoadBmpBytes(base.data(), cut)) << cut;
        EXPECT_TRUE(dib.IsEmpty());
    }
    CDibImage missing;
    EXPECT_FALSE(missing.LoadBmp(path("none.bmp")));
}

TEST_F(BitmapsTest, TopDownRowsAreStoredBottomUp)
{
    DibInfoHeader h;
    h.biWidth = 1;
    // A negative height marks rows given top first. The object stores them bottom first and
    // reports the height as positive, so the two four-byte rows change places.
    h.biHeight = -2;
    h.biBitCount = 32;
    const uint8_t rows[8] = {1, 2, 3, 0, 4, 5, 6, 0};  // top row first
    CDibImage dib;
    ASSERT_TRUE(dib.SetBitmap(h, nullptr, rows, sizeof rows));
    EXPECT_EQ(dib.GetHeight(), 2);
    EXPECT_EQ(dib.Bits(), (std::vector<uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
    // The bytes of a pixel are blue, green, red, so the top row 1, 2, 3 reads back as red 3, green
    // 2, blue 1.
    EXPECT_EQ(DibToImage(dib).pixel(0, 0), qRgb(3, 2, 1));
    EXPECT_FALSE(dib.SetBitmap(h, nullptr, rows, 7));  // fewer bytes than the rows
    EXPECT_TRUE(dib.IsEmpty());
}

TEST_F(BitmapsTest, ColourTableAndPalette)
{
    CDibImage dib = Indexed8(4, 4);
    // This is a copy, because plain auto drops a reference. It keeps the old table for comparison
    // while the calls below change the object.
    const auto before = dib.ColorTable();
    // The source really holds 257 entries, so the refusal is about the count exceeding 256. Later
    // a count of 2 replaces entries 0 and 1 and leaves entry 2 as it was.
    std::vector<DibRgbQuad> many(257, DibRgbQuad{1, 2, 3, 0});
    EXPECT_FALSE(dib.SetColorTable(257, many.data()));
    EXPECT_FALSE(dib.SetColorTable(0, many.data()));
    EXPECT_EQ(dib.ColorTable(), before);
    EXPECT_TRUE(dib.SetColorTable(2, many.data()));
    EXPECT_EQ(dib.ColorTable()[1], (DibRgbQuad{1, 2, 3, 0}));
    EXPECT_EQ(dib.ColorTable()[2], before[2]);

    // Palette entries go into the table with red and blue swapped.
    const DibPaletteEntry pe[1] = {{10, 20, 30, 0}};
    EXPECT_TRUE(dib.SetPaletteEntries(1, pe));
    EXPECT_EQ(dib.ColorTable()[0], (DibRgbQuad{30, 20, 10, 0}));
    EXPECT_FALSE(dib.SetPaletteEntries(0, pe));
    EXPECT_FALSE(dib.SetPaletteFrom({}));
    EXPECT_TRUE(dib.SetPaletteFrom(CDibImage::HalftonePalette(256)));
    EXPECT_EQ(dib.ColorTable()[15], (DibRgbQuad{192, 192, 192, 0}));
    EXPECT_EQ(dib.Palette(), CDibImage::HalftonePalette(256));

    CDibImage missing;
    EXPECT_FALSE(DibLoadFromResource(missing, QStringLiteral(":/no/such.bmp")));

    CDibImage rgb;
    ASSERT_TRUE(DibFromImage(rgb, Gradient(2, 2)));
    EXPECT_FALSE(rgb.SetColorTable(1, many.data()));  // no table
    // A 24-bit picture has no table to build a palette from, so Palette falls back to the 256
    // halftone colours.
    EXPECT_EQ(rgb.Palette(), CDibImage::HalftonePalette(256));
}

TEST_F(BitmapsTest, HalftonePaletteOrder)
{
    const auto p = CDibImage::HalftonePalette(256);
    ASSERT_EQ(p.size(), 256u);
    struct Case {
        int index;
        DibPaletteEntry colour;
    };
    // Entries 16 to 231 form a 6 x 6 x 6 cube in steps of 51 with red changing fastest: index = 16
    // + r + 6g + 36b, so 22 is green 51 and 52 is blue 51. The greys start again at 232, and 233
    // is 255 / 23 = 11.
    const Case cases[] = {{0, {0, 0, 0, 0}}, {1, {255, 255, 255, 0}}, {5, {255, 0, 0, 0}}, {15, {192, 192, 192, 0}},
        {16, {0, 0, 0, 0}}, {17, {51, 0, 0, 0}}, {22, {0, 51, 0, 0}}, {52, {0, 0, 51, 0}}, {231, {255, 255, 255, 0}},
        {232, {0, 0, 0, 0}}, {233, {11, 11, 11, 0}}, {255, {255, 255, 255, 0}}};
    for (const Case& c : cases) EXPECT_EQ(p[size_t(c.index)], c.colour) << c.index;
    // A size from the valid range shortens the palette, while 0 and 300 both fall back to the full
    // 256 entries.
    EXPECT_EQ(CDibImage::HalftonePalette(20).size(), 20u);
    EXPECT_EQ(CDibImage::HalftonePalette(0).size(), 256u);
    EXPECT_EQ(CDibImage::HalftonePalette(300).size(), 256u);
}

TEST_F(BitmapsTest, DrawDibFlagIsKeptAndDrawingUsesThePlainPath)
{
    CDibImage dib;
    EXPECT_TRUE(dib.SetDrawDib(1));
    EXPECT_TRUE(dib.IsDrawDib());
    QImage target(4, 4, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter p(&target);
    EXPECT_FALSE(DibDraw(dib, p, 0, 0));  // empty
    ASSERT_TRUE(DibFromImage(dib, Gradient(2, 2)));
    EXPECT_TRUE(DibDraw(dib, p, 1, 1));
    // This stretch touches pixel (0, 0) alone. The copy drawn at (1, 1) covers (1, 1) to (2, 2),
    // so target pixel (2, 2) still shows source pixel (1, 1).
    EXPECT_TRUE(DibStretch(dib, p, 0, 0, 1, 1));
    p.end();
    EXPECT_EQ(target.pixel(2, 2), Gradient(2, 2).pixel(1, 1));
}

TEST_F(BitmapsTest, FittedDrawing)
{
    // The picture is scaled by the smaller ratio and centred: 200 x 100 in a square of 100 becomes
    // 100 x 50, with (100 - 50) / 2 = 25 rows left free above.
    EXPECT_EQ(FittedRect(100, 100, 200, 100), QRect(0, 25, 100, 50));
    EXPECT_EQ(FittedRect(100, 100, 100, 200), QRect(25, 0, 50, 100));
    EXPECT_EQ(FittedRect(300, 100, 100, 100), QRect(100, 0, 100, 100));
    EXPECT_EQ(FittedRect(10, 10, 3, 1), QRect(0, 3, 10, 3));  // 3.33 and 3.5 truncated
    EXPECT_TRUE(FittedRect(10, 10, 0, 5).isEmpty());

    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QImage target(100, 100, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter p(&target);
    DrawBitmapFitted(p, 0, 0, 100, 100, picture);
    DrawBitmapFitted(p, 0, 0, 100, 100, QImage());  // nothing
    p.end();
    // The red band covers rows 25 to 74. Testing the rows on both sides of its two edges catches
    // an error of one pixel, and also shows that the null picture painted nothing.
    EXPECT_EQ(target.pixel(50, 24), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(50, 25), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(50, 74), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(50, 75), qRgb(255, 255, 255));
}

TEST_F(BitmapsTest, LoadPictureFileReadsCommonFormatsOnly)
{
    const QImage src = Gradient(6, 4);
    for (const char* fmt : {"png", "bmp", "jpeg", "ico"}) {
        const QString p = m_dir.filePath(QString("pic.") + fmt);
        ASSERT_TRUE(src.save(p, fmt)) << fmt;
        QImage img;
        EXPECT_TRUE(LoadPictureFile(p, img)) << fmt;
        // Only the size is compared, since JPEG does not keep exact pixel values.
        EXPECT_EQ(img.size(), src.size()) << fmt;
    }
    // Qt reads GIF but does not write it, so this file is made from blocks. Colour index 2 of the
    // test table is green.
    WriteAll(path("pic.gif"), MakeTestGif(3, 2, {SolidFrame(0, 0, 3, 2, 2)}));
    QImage gif;
    EXPECT_TRUE(LoadPictureFile(m_dir.filePath("pic.gif"), gif));
    EXPECT_EQ(gif.pixel(1, 1), qRgb(0, 255, 0));

    // A picture kept in a format outside the list, a text file, a missing file.
    ASSERT_TRUE(src.save(m_dir.filePath("pic.ppm"), "ppm"));
    WriteAll(path("pic.txt"), {'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"pic.ppm", "pic.txt", "none.png"}) {
        // The output starts with a picture in it, so a null result shows that a failed load clears
        // it.
        QImage img = src;
        EXPECT_FALSE(LoadPictureFile(m_dir.filePath(name), img)) << name;
        EXPECT_TRUE(img.isNull()) << name;
    }
}

// ---- GIF block reading and the animated control

TEST(GifBlocks, FrameDelays)
{
    // Delays count hundredths of a second, so 5 is 50 ms. Values below 5 become 100 ms, as does
    // -1, which the scan reports for a frame without a delay.
    const std::pair<int, int> cases[] = {{-1, 100}, {0, 100}, {3, 100}, {4, 100}, {5, 50}, {10, 100}, {100, 1000}};
    for (auto [delay, ms] : cases) EXPECT_EQ(gifblocks::FrameDelayMs(delay), ms) << delay;
}

TEST(GifBlocks, FramesPositionsAndControlBlocks)
{
    const auto gif = MakeTestGif(8, 6, {SolidFrame(0, 0, 8, 6, 0, 7, 1), SolidFrame(2, 1, 3, 2, 1), SolidFrame(1, 1, 1, 1, 2, 20, 3)});
    gifblocks::Scan s;
    ASSERT_TRUE(gifblocks::ScanGif(gif.data(), gif.size(), s));
    EXPECT_EQ(s.width, 8);
    EXPECT_EQ(s.height, 6);
    // 13 header bytes plus a global table of four 3-byte colours end at 25, where the first frame
    // starts. Frames then join without gaps, up to the trailer byte.
    EXPECT_EQ(s.tableEnd, 25u);
    EXPECT_EQ(s.bgRed, 255);
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(s.frames[0].delay, 7);
    EXPECT_EQ(s.frames[0].disposal, 1);
    EXPECT_EQ(s.frames[1].delay, -1);
    EXPECT_EQ(s.frames[1].left, 2);
    EXPECT_EQ(s.frames[1].height, 2);
    EXPECT_EQ(s.frames[2].disposal, 3);
    EXPECT_EQ(s.frames[0].start, 25u);
    EXPECT_EQ(s.frames[1].start, s.frames[0].end);
    EXPECT_EQ(gif[s.frames[2].end], ';');
}

TEST(GifBlocks, HostileLengthsEndTheCount)
{
    const auto gif = MakeTestGif(4, 4, {SolidFrame(0, 0, 4, 4, 0, 5), SolidFrame(0, 0, 4, 4, 1, 5)});
    gifblocks::Scan full;
    ASSERT_TRUE(gifblocks::ScanGif(gif.data(), gif.size(), full));
    ASSERT_EQ(full.frames.size(), 2u);
    // Cut inside the second frame's sub-blocks: one frame remains.
    gifblocks::Scan cut;
    // The scan still succeeds here, but the damaged frame is dropped and the whole one before it
    // is kept.
    ASSERT_TRUE(gifblocks::ScanGif(gif.data(), full.frames[1].end - 2, cut));
    EXPECT_EQ(cut.frames.size(), 1u);
    // A local colour table larger than the data left.
    auto hostile = gif;
    // Skips the 8-byte control block to byte 9 of the image descriptor, its flags. 0x87 announces
    // a local table of 256 colours, 768 bytes, more than is left. The result object is reused, so
    // a scan must replace old frames, not add to them.
    hostile[full.frames[1].start + 8 + 9] = 0x87;
    ASSERT_TRUE(gifblocks::ScanGif(hostile.data(), hostile.size(), cut));
    EXPECT_EQ(cut.frames.size(), 1u);
    // A global table the data cannot hold.
    std::vector<uint8_t> tiny(gif.begin(), gif.begin() + 20);
    EXPECT_FALSE(gifblocks::ScanGif(tiny.data(), tiny.size(), cut));
    // Another version is not a GIF here.
    auto other = gif;
    other[4] = '8';
    EXPECT_FALSE(gifblocks::IsGif(other.data(), other.size()));
}

class GifCtrlTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
};

TEST_F(GifCtrlTest, OneImageBlockIsAStill)
{
    const auto gif = MakeTestGif(5, 3, {SolidFrame(0, 0, 5, 3, 3, 10)});
    CAnimatedGifCtrl ctrl;
    ASSERT_TRUE(ctrl.Load(gif.data(), gif.size()));
    EXPECT_TRUE(ctrl.IsGIF());
    EXPECT_FALSE(ctrl.IsAnimatedGIF());
    // The frame count belongs to animations: a single image gives 0 even though it carries a
    // delay. The control still takes on the picture's size.
    EXPECT_EQ(ctrl.GetFrameCount(), 0);
    EXPECT_EQ(ctrl.GetSize(), QSize(5, 3));
    EXPECT_EQ(ctrl.size(), QSize(5, 3));
    EXPECT_TRUE(ctrl.Draw());
    EXPECT_EQ(ctrl.Surface().pixel(2, 1), qRgb(0, 0, 255));
}

TEST_F(GifCtrlTest, LoadFailures)
{
    CAnimatedGifCtrl ctrl;
    const std::vector<uint8_t> noFrames = MakeTestGif(4, 4, {});
    EXPECT_FALSE(ctrl.Load(noFrames.data(), noFrames.size()));
    EXPECT_FALSE(ctrl.IsGIF());
    EXPECT_EQ(ctrl.GetBkColor(), QColor(83, 83, 83));
    EXPECT_FALSE(ctrl.Draw());
    const char junk[] = "not a picture";
    EXPECT_FALSE(ctrl.Load(junk, sizeof junk));
    EXPECT_FALSE(ctrl.LoadFile(QStringLiteral("/nonexistent/x.gif")));
    EXPECT_FALSE(ctrl.SetBkColor(Qt::red));
}

TEST_F(GifCtrlTest, AnotherVersionLoadsAsAStill)
{
    auto gif = MakeTestGif(4, 2, {SolidFrame(0, 0, 4, 2, 1, 5), SolidFrame(0, 0, 4, 2, 2, 5)});
    // The signature now reads GIF88a. The control still decodes the picture but does not treat it
    // as a GIF, so the second image is ignored.
    gif[3] = '8';
    gif[4] = '8';
    CAnimatedGifCtrl ctrl;
    ASSERT_TRUE(ctrl.Load(gif.data(), gif.size()));
    EXPECT_FALSE(ctrl.IsGIF());
    EXPECT_FALSE(ctrl.IsAnimatedGIF());
    EXPECT_EQ(ctrl.GetFrameCount(), 0);
    EXPECT_EQ(ctrl.GetSize(), QSize(4, 2));
    EXPECT_TRUE(ctrl.Draw());
    EXPECT_EQ(ctrl.Surface().pixel(0, 0), qRgb(255, 0, 0));  // the first image
}

TEST_F(GifCtrlTest, StillPictureAtItsPixelSizeAndPaintRect)
{
    const QImage src = Gradient(60, 40);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    src.save(&buf, "PNG");
    CAnimatedGifCtrl ctrl;
    ASSERT_TRUE(ctrl.Load(png.constData(), size_t(png.size())));
    EXPECT_FALSE(ctrl.IsGIF());
    EXPECT_EQ(ctrl.GetSize(), QSize(60, 40));
    ASSERT_TRUE(ctrl.Draw());
    // RECT (10, 10, 50, 30): a 40 x 20 part shown at the top-left corner.
    ctrl.SetPaintRect(QRect(QPoint(10, 10), QPoint(49, 29)));
    const QImage shown = ctrl.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(0, 0), src.pixel(10, 10));
    EXPECT_EQ(shown.pixel(39, 19), src.pixel(49, 29));
    // Column 40 is the first one right of the 40-pixel part, so source pixel (50, 10) must not
    // appear there. An empty rectangle later brings the whole picture back.
    EXPECT_NE(shown.pixel(40, 0), src.pixel(50, 10));
    ctrl.SetPaintRect(QRect());
    EXPECT_EQ(ctrl.grab().toImage().convertToFormat(QImage::Format_RGB32), src);
}

TEST_F(GifCtrlTest, FrameWaitsFollowTheDelays)
{
    const auto gif = MakeTestGif(4, 4, {SolidFrame(0, 0, 4, 4, 1, 3), SolidFrame(0, 0, 4, 4, 2, 5), SolidFrame(0, 0, 4, 4, 3)});
    CAnimatedGifCtrl ctrl;
    ASSERT_TRUE(ctrl.Load(gif.data(), gif.size()));
    EXPECT_TRUE(ctrl.IsAnimatedGIF());
    EXPECT_EQ(ctrl.GetFrameCount(), 3);
    std::mutex m;
    std::vector<int> waits;
    // Replaces the real wait, so the delays are recorded without being spent. After the fourth one
    // the thread is parked in WaitFor, which keeps a fifth entry out of the list.
    ctrl.SetWaitFunction([&](int ms) {
        bool enough;
        {
            // The lock ends with this block, before WaitFor. Held longer, it would block the
            // polling loop below, and Stop would not be reached while the thread sleeps.
            std::lock_guard<std::mutex> lock(m);
            waits.push_back(ms);
            enough = waits.size() >= 4;
        }
        if (enough) ctrl.WaitFor(60000);
    });
    EXPECT_FALSE(ctrl.Draw());  // playing starts on the thread
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (waits.size() >= 4) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ctrl.IsPlaying());
    // Stop wakes the parked thread. It has to run before the mutex and the vector go away: both
    // are declared after the control, so they are destroyed first, and the wait function refers to
    // them.
    ctrl.Stop();
    EXPECT_FALSE(ctrl.IsPlaying());
    std::lock_guard<std::mutex> lock(m);
    // Delays 3, 5 and none give 100, 50 and 100 ms. The fourth entry is the first frame again,
    // which shows that playing loops.
    EXPECT_EQ(waits, (std::vector<int>{100, 50, 100, 100}));
}

TEST_F(GifCtrlTest, StopEndsALongFrameAtOnce)
{
    const auto gif = MakeTestGif(4, 4, {SolidFrame(0, 0, 4, 4, 1, 1000), SolidFrame(0, 0, 4, 4, 2, 1000)});
    CAnimatedGifCtrl ctrl;
    ASSERT_TRUE(ctrl.Load(gif.data(), gif.size()));
    ctrl.Draw();
    for (int i = 0; i < 500 && !ctrl.IsPlaying(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // IsPlaying may turn true before the first frame is drawn, so the thread gets a moment to
    // reach its long wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    ctrl.Stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(5));  // well under the 10-second frame
    EXPECT_EQ(ctrl.Surface().pixel(0, 0), qRgb(255, 0, 0));  // the first frame stays
    ctrl.UnLoad();
    EXPECT_FALSE(ctrl.IsGIF());
    EXPECT_EQ(ctrl.GetBkColor(), QColor(83, 83, 83));
}

TEST_F(GifCtrlTest, DisposalRestoresTheAreaOrTheBackground)
{
    // Frame 0 fills red; frame 1 paints a green 2 x 2 square with disposal 3
    // (restore what was below) or 2 (fill with the background colour);
    // frame 2 is a blue dot elsewhere.
    for (int disposal : {3, 2}) {
        const auto gif = MakeTestGif(6, 6,
            {SolidFrame(0, 0, 6, 6, 1, 5, 1), SolidFrame(1, 1, 2, 2, 2, 5, disposal), SolidFrame(5, 5, 1, 1, 3, 5, 1)});
        CAnimatedGifCtrl ctrl;
        ASSERT_TRUE(ctrl.Load(gif.data(), gif.size()));
        const QColor bk = ctrl.GetBkColor();
        std::mutex m;
        std::vector<QImage> shots;
        ctrl.SetWaitFunction([&](int) {
            bool enough;
            {
                std::lock_guard<std::mutex> lock(m);
                // The surface is taken during the wait, when the current frame is complete and the
                // next has not begun. Shot n therefore shows the picture after frame n.
                shots.push_back(ctrl.Surface());
                enough = shots.size() >= 3;
            }
            if (enough) ctrl.WaitFor(60000);
        });
        ctrl.Draw();
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (shots.size() >= 3) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ctrl.Stop();
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(shots.size(), 3u);
        EXPECT_EQ(shots[1].pixel(1, 1), qRgb(0, 255, 0));
        EXPECT_EQ(shots[2].pixel(5, 5), qRgb(0, 0, 255));
        EXPECT_EQ(shots[2].pixel(0, 0), qRgb(255, 0, 0));
        // The square's area is checked in shot 2, because disposal happens when the next frame
        // replaces this one. Red comes back from below with 3, the background colour fills it with
        // 2.
        const QRgb under = disposal == 3 ? qRgb(255, 0, 0) : bk.rgb();
        EXPECT_EQ(shots[2].pixel(1, 1), under) << disposal;
        EXPECT_EQ(shots[2].pixel(2, 2), under) << disposal;
    }
}

}  // namespace

namespace {

TEST(WaitBanner, ThreeLoopingAnimationsThatQtReads)
{
    TestApp();
    // The ids on either side of 285 to 287 yield no data, and loading one of them into a control
    // fails.
    EXPECT_TRUE(waitbanner::BannerGif(284).empty());
    EXPECT_TRUE(waitbanner::BannerGif(288).empty());
    CAnimatedGifCtrl none;
    EXPECT_FALSE(none.LoadFromResource(288));
    for (int id : {285, 286, 287}) {
        const std::vector<uint8_t> gif = waitbanner::BannerGif(id);
        ASSERT_GT(gif.size(), 13u);
        EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
        gifblocks::Scan scan;
        ASSERT_TRUE(gifblocks::ScanGif(gif.data(), gif.size(), scan));
        EXPECT_EQ(scan.width, 279);
        EXPECT_EQ(scan.height, 170);
        ASSERT_EQ(int(scan.frames.size()), waitbanner::kFrames);
        // Every frame decodes whole: the centre is background, the top dot
        // is brightest in frame 0 and dim in frame 1.
        QByteArray bytes(reinterpret_cast<const char*>(gif.data()), qsizetype(gif.size()));
        QBuffer buf(&bytes);
        buf.open(QIODevice::ReadOnly);
        QImageReader reader(&buf, "gif");
        EXPECT_EQ(reader.imageCount(), waitbanner::kFrames);
        const QImage f0 = reader.read();
        const QImage f1 = reader.read();
        ASSERT_FALSE(f0.isNull());
        ASSERT_FALSE(f1.isNull());
        EXPECT_EQ(f0.pixel(139, 85), qRgb(83, 83, 83));
        EXPECT_NE(f0.pixel(139, 33), f1.pixel(139, 33));
        // The bright dot moves one place round: the next dot in frame 1.
        EXPECT_EQ(f0.pixel(139, 33), f1.pixel(165, 39));
        if (id == 285) {
            EXPECT_EQ(f0.pixel(139, 33), qRgb(60, 140, 230));
        }

        CAnimatedGifCtrl ctrl;
        ASSERT_TRUE(ctrl.LoadFromResource(id));
        EXPECT_EQ(ctrl.GetFrameCount(), waitbanner::kFrames);
        EXPECT_EQ(ctrl.GetSize(), QSize(279, 170));
    }
}

TEST(WaitBanner, LzwCodesRoundTripThroughQt)
{
    TestApp();
    // Long and varied enough to fill the code table and clear it.
    const int w = 300, h = 200;
    std::vector<uint8_t> px(size_t(w * h));
    uint32_t s = 7;
    // A fixed seed gives the same pixels on each run. Unsigned arithmetic wraps by definition, and
    // the remainder keeps indices within 0 to 15.
    for (auto& p : px) {
        s = s * 1103515245u + 12345u;
        p = uint8_t((s >> 16) % 16);
    }
    std::vector<uint8_t> gif = MakeTestGif(w, h, {});
    gif.pop_back();  // the trailer
    // The flag bit plus size 3 announces 2^(3 + 1) = 16 colours, so the 12 bytes of the old table
    // must be replaced by 48 or the decoder would misread what follows.
    gif[10] = 0x83;  // a 16-entry table
    std::vector<uint8_t> table(48);
    for (int i = 0; i < 16; ++i) table[size_t(i * 3)] = uint8_t(i * 16);
    gif.erase(gif.begin() + 13, gif.begin() + 25);
    gif.insert(gif.begin() + 13, table.begin(), table.end());
    // The width 300 needs both bytes, 0x2C and 0x01, while 200 fits in one. The last byte is the
    // LZW minimum code size, 4 bits for 16 colours, and must agree with the argument passed to
    // GifLzwSubBlocks.
    const uint8_t desc[] = {',', 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), 0, 0, 4};
    gif.insert(gif.end(), desc, desc + sizeof desc);
    const auto data = waitbanner::GifLzwSubBlocks(px.data(), px.size(), 4);
    gif.insert(gif.end(), data.begin(), data.end());
    gif.push_back(';');
    const QImage img = QImage::fromData(QByteArray(reinterpret_cast<const char*>(gif.data()), qsizetype(gif.size())), "GIF");
    ASSERT_FALSE(img.isNull());
    // Mismatches are counted so that a broken encoder gives one failure and not up to 60000. Index
    // i was stored as red i * 16.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (qRed(img.pixel(x, y)) != px[size_t(y * w + x)] * 16) ++wrong;
    EXPECT_EQ(wrong, 0);
}

}  // namespace
