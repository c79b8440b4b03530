/*
 * Exercises the reading, scaling, pixel access and export of MrSID pictures against a synthetic
 * decoder whose pixels can be computed from their coordinates. Most tests register a path and a
 * layout with the decoder, go through the handle functions or a format object, then compare the
 * pixels and the decoder's recorded calls with computed values. The decoder, the message box hook
 * and the list of recorded boxes are shared state, so the fixture sets them up before a test and
 * detaches decoder and hook after it. Decoder rows count from the top while handle rows count from
 * the bottom, hence the many flipped y values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"
#include "Qzimage.h"
#include "QzimageMrSid.h"
#include "SyntheticDecoders.h"

namespace qzimage {
namespace {

using test::PyramidLayout;
using test::ReadAll;
using test::SyntheticMrSid;
using test::TempFolder;

// Holds its own copies of both strings, so a box can be compared after the callback has returned.
struct Box {
    std::string text, title;
};
// Outlives the individual tests, so a test that checks it has to start from an empty list: the
// fixture clears it in SetUp, and the test without a fixture clears it by hand.
std::vector<Box> g_boxes;

// Neither pointer may be null, because a std::string is built from each.
void RecordBox(void*, const char* text, const char* title) { g_boxes.push_back({text, title}); }

// A decoder attached for the test's length, with a recorder for message boxes.
class MrSidTest : public ::testing::Test {
protected:
    // A new decoder per test starts the recorded calls and the start and end counters afresh,
    // which the exact counts in the tests depend on.
    void SetUp() override
    {
        decoder = std::make_shared<SyntheticMrSid>();
        SetMrSidDecoder(decoder);
        // Value-initialised, so any member not assigned here is zero.
        QzimageUiHook hook{};
        hook.messageBox = &RecordBox;
        QzimageUi_SetHook(&hook);
        g_boxes.clear();
    }
    // Both settings outlast the fixture object. A decoder left attached would also break the later
    // test that expects opening to fail without one.
    void TearDown() override
    {
        SetMrSidDecoder(nullptr);
        QzimageUi_SetHook(nullptr);
    }
    // A file the decoder knows (the file itself exists, empty, so that names
    // resolve as they are).
    std::string AddFile(const std::string& name, PyramidLayout layout)
    {
        // The full path is the key in the decoder's table, so tests must open the file by the
        // returned string.
        const std::string path = dir.File(name);
        test::WriteAll(path, {});
        // The layout lists width, height, bands and pyramid levels: {4000, 3000, 3, 3} is a 24 bit
        // picture with reductions down to level 3, an eighth of each side.
        decoder->files[path] = layout;
        return path;
    }

    TempFolder dir;
    // Shared with the library, so the test can read the recorded calls or switch on a decoding
    // failure while the library uses the same object.
    std::shared_ptr<SyntheticMrSid> decoder;
};

// The level rises by one, halving the ratio, for as long as the ratio of source to destination is
// above 1.5. 1500 to 1000 is exactly 1.5 and stays at level 0, while 1501 goes on to level 1.
TEST(MrSidLevels, LevelChoice)
{
    struct Case {
        int source, destination, levels, level;
    };
    const Case cases[] = {
        {4000, 1000, 8, 2},  // ratio 4, then 2, then 1
        {4000, 2500, 8, 1},  // 1.6 then 0.8
        {4000, 3000, 8, 0},  // 1.33
        {4000, 40, 3, 3},    // ratio 100, capped at the pyramid's levels
        {1000, 4000, 8, 0},  // enlarged
        {1500, 1000, 8, 0},  // exactly 1.5
        {1501, 1000, 8, 1},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(CQzimageMrSid::ChooseLevel(c.source, c.destination, c.levels, &w, &h, c.source), c.level)
            << c.source << " -> " << c.destination;
        // The width reported is the source width at that level, halved by shifting: 1501 at level
        // 1 gives 750, and 4000 at level 3 gives 500.
        EXPECT_EQ(w, std::max(c.source >> c.level, 1));
    }
}

// Checks that stretching asks the decoder for a reduced view instead of the full picture, and that
// the view lands the right way up in the bitmap.
TEST_F(MrSidTest, StretchDecodesTheViewAtTheChosenLevel)
{
    const std::string file = AddFile("big.sid", {4000, 3000, 3, 3});
    const int h = Qzimage_New();
    // Type -1 leaves the format to be found by the library; the 9 answered below is the MrSID type
    // code, which other tests pass explicitly.
    ASSERT_EQ(Qzimage_Read(h, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetImageType(h), 9);
    EXPECT_EQ(Qzimage_GetWidth(h), 4000);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    EXPECT_TRUE(decoder->calls.empty());  // reading decodes nothing

    VortanaBitmap* bitmap = VortanaBitmapCreate(1000, 750);
    VortanaDC dc{bitmap};
    // The whole picture into 1000 x 750: level 2, a 1000 x 750 view.
    ASSERT_EQ(Qzimage_Stretch(h, &dc, 0, 0, 1000, 750, 0, 0, 4000, 3000), 1);
    ASSERT_EQ(decoder->calls.size(), 1u);
    // Copied, so that it does not depend on the list, which is cleared further down.
    const test::DecodeCall c = decoder->calls[0];
    // The ratio 4 halves to 2 and then 1, so two levels. Each side is then a quarter: 4000 / 4 =
    // 1000 and 3000 / 4 = 750.
    EXPECT_EQ(c.level, 2);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.width, 1000);
    EXPECT_EQ(c.height, 750);
    // The display shows the picture top row first: pixel (i, j) is the
    // full-resolution pixel (4i, 4j).
    for (int j : {0, 1, 377, 749})
        for (int i : {0, 5, 999}) {
            uint8_t r, g, b;
            test::SyntheticPixel(4 * i, 4 * j, &r, &g, &b);
            // Display pixels take four bytes, blue first, and rows are stride bytes apart: pixel
            // (5, 1) begins at stride + 20.
            const unsigned char* p = bitmap->bits + static_cast<size_t>(j) * bitmap->stride + i * 4;
            ASSERT_EQ(p[0], b);
            ASSERT_EQ(p[1], g);
            ASSERT_EQ(p[2], r);
        }
    // A source rectangle (rows counted from the bottom) at ratio 100: level 3
    // at most, and the view still covers the whole rectangle.
    decoder->calls.clear();
    // Ratio 100 would need seven halvings to fall to 1.5 or below, but the layout offers three
    // levels, so the view is 2000 / 8 = 250 by 1000 / 8 = 125 and is shrunk further on the way to
    // 20 x 10.
    ASSERT_EQ(Qzimage_Stretch(h, &dc, 0, 0, 20, 10, 800, 1000, 2000, 1000), 1);
    ASSERT_EQ(decoder->calls.size(), 1u);
    EXPECT_EQ(decoder->calls[0].level, 3);
    EXPECT_EQ(decoder->calls[0].width, 2000 / 8);
    EXPECT_EQ(decoder->calls[0].height, 1000 / 8);
    EXPECT_EQ(decoder->calls[0].x, 800 / 8);
    // The rectangle starts 1000 rows above the bottom and is 1000 high, so its top edge lies 3000
    // - 1000 - 1000 = 1000 rows below the top, which is row 125 at level 3.
    EXPECT_EQ(decoder->calls[0].y, (3000 - 1000 - 1000) / 8);
    VortanaBitmapFree(bitmap);
    Qzimage_Delete(h);
}

// Counts decoder calls to show that single pixel reads share decoded blocks of 64 full-width rows,
// whichever way the rows are walked.
TEST_F(MrSidTest, PixelReadsGoThroughTheRowCache)
{
    const std::string file = AddFile("rows.sid", {300, 200, 3, 4});
    const int h = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(h, file.c_str(), 9), 1);
    const int y = 150;
    // Walks down from row 150 to row 87, which are decoder rows 49 to 112: exactly 64 rows, the
    // height of one block.
    for (int k = 0; k < 64; ++k) {
        unsigned char r, g, b;
        ASSERT_EQ(Qzimage_GetRGB(h, 17, y - k, &r, &g, &b), 1);
        uint8_t er, eg, eb;
        test::SyntheticPixel(17, 200 - 1 - (y - k), &er, &eg, &eb);  // decoder rows count from the top
        ASSERT_EQ(r, er);
        ASSERT_EQ(g, eg);
        ASSERT_EQ(b, eb);
    }
    ASSERT_EQ(decoder->calls.size(), 1u);  // rows y .. y - 63: one block
    EXPECT_EQ(decoder->calls[0].level, 0);
    EXPECT_EQ(decoder->calls[0].width, 300);
    EXPECT_EQ(decoder->calls[0].height, 64);
    EXPECT_EQ(decoder->calls[0].y, 200 - 1 - y);
    unsigned char r, g, b;
    // Row 86 is decoder row 113, the first one past the block that began at 49.
    ASSERT_EQ(Qzimage_GetRGB(h, 0, y - 64, &r, &g, &b), 1);
    EXPECT_EQ(decoder->calls.size(), 2u);  // y - 64: the next block
    // Reads going up the picture also decode one block per 64 rows.
    decoder->calls.clear();
    // Row 10 is decoder row 189, beyond the block held from 113 to 176, so it decodes. Going up
    // then needs a block that reaches back over earlier decoder rows; blocks that always began at
    // the row asked for would miss on every step.
    for (int yy = 10; yy < 10 + 64; ++yy) ASSERT_EQ(Qzimage_GetRGB(h, 3, yy, &r, &g, &b), 1);
    EXPECT_EQ(decoder->calls.size(), 2u);  // the first read, then the block ending at it
    for (int yy = 10 + 64; yy < 10 + 64 + 60; ++yy) ASSERT_EQ(Qzimage_GetRGB(h, 3, yy, &r, &g, &b), 1);
    EXPECT_EQ(decoder->calls.size(), 3u);
    // Bottom and top rows, GetIndex as the red value; outside: 0.
    ASSERT_EQ(Qzimage_GetRGB(h, 299, 0, &r, &g, &b), 1);
    uint8_t er, eg, eb;
    test::SyntheticPixel(299, 199, &er, &eg, &eb);
    EXPECT_EQ(r, er);
    EXPECT_EQ(Qzimage_GetIndex(h, 299, 0), er);
    EXPECT_EQ(Qzimage_GetRGB(h, 300, 0, &r, &g, &b), 0);
    EXPECT_EQ(Qzimage_GetRGB(h, 0, -1, &r, &g, &b), 0);
    Qzimage_Delete(h);

    // Grey images give the one byte for all three.
    const std::string grey = AddFile("grey.sid", {50, 40, 1, 2});
    const int hg = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(hg, grey.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(hg), 8);
    ASSERT_EQ(Qzimage_GetRGB(hg, 9, 3, &r, &g, &b), 1);
    // Row 3 from the bottom of 40 rows is decoder row 40 - 1 - 3 = 36.
    EXPECT_EQ(r, test::SyntheticGrey(9, 36));
    EXPECT_TRUE(r == g && g == b);
    Qzimage_Delete(hg);
}

// A partial read decodes its window once and then serves pixels without the decoder. The corners
// are inclusive and count from the top: 100 to 139 is 40 columns, 50 to 79 is 30 rows.
TEST_F(MrSidTest, WindowReadsHoldTheWindowInMemory)
{
    struct Case {
        int bands, depth;
    };
    for (const Case& c : {Case{3, 24}, Case{1, 8}}) {
        const std::string file = AddFile("win" + std::to_string(c.bands) + ".sid", {500, 400, c.bands, 3});
        const int h = Qzimage_New();
        // The decoder is shared by both cases, so the calls of the first must go before the second
        // is counted.
        decoder->calls.clear();
        ASSERT_EQ(Qzimage_ReadPartial(h, file.c_str(), -1, 100, 50, 139, 79), 1);
        EXPECT_EQ(Qzimage_GetWidth(h), 40);
        EXPECT_EQ(Qzimage_GetHeight(h), 30);
        EXPECT_EQ(Qzimage_GetDepth(h), c.depth);
        ASSERT_EQ(decoder->calls.size(), 1u);
        for (int yy = 0; yy < 30; ++yy)
            for (int xx = 0; xx < 40; ++xx) {
                unsigned char r, g, b;
                ASSERT_EQ(Qzimage_GetRGB(h, xx, yy, &r, &g, &b), 1);
                // Row 0 maps to picture row 50 + 29 = 79, and row 29 to picture row 50.
                const int fx = 100 + xx, fy = 50 + (29 - yy);  // stored row 0 is the window's bottom
                if (c.bands == 1) {
                    ASSERT_EQ(r, test::SyntheticGrey(fx, fy));
                } else {
                    uint8_t er, eg, eb;
                    test::SyntheticPixel(fx, fy, &er, &eg, &eb);
                    ASSERT_TRUE(r == er && g == eg && b == eb);
                }
            }
        EXPECT_EQ(decoder->calls.size(), 1u);  // answered from memory
        if (c.bands == 1) {
            int n = 0;
            unsigned char pr[256], pg[256], pb[256];
            // A one-band window comes with a full grey palette, in which entry 200 is the grey
            // 200.
            Qzimage_GetPalette(h, &n, pr, pg, pb);
            EXPECT_EQ(n, 256);
            EXPECT_EQ(pr[200], 200);
        }
        VortanaBitmap* bitmap = VortanaBitmapCreate(10, 10);
        VortanaDC dc{bitmap};
        // Stretching is refused for a window held in memory, even when the source rectangle is the
        // whole 40 x 30.
        EXPECT_EQ(Qzimage_Stretch(h, &dc, 0, 0, 10, 10, 0, 0, 40, 30), 0);
        VortanaBitmapFree(bitmap);
        Qzimage_Delete(h);
    }
}

// Saves one picture in several formats and reads the results back. At 130 pixels a 24 bit row has
// 390 bytes, which BMP pads to 392, so a mistake in row padding would shift the pixels.
TEST_F(MrSidTest, ExportsThroughTheLibrarysWriters)
{
    const std::string file = AddFile("exp.sid", {130, 70, 3, 2});
    const int h = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(h, file.c_str(), -1), 1);
    char text1[64], text2[64];
    Qzimage_GetDescription(h, text1, text2);
    EXPECT_STREQ(text1, "MrSID Format, 24 bit.");
    EXPECT_STREQ(text2, "Read Only");
    // The last argument is the type code of the target: 9 MrSID, 2 GIF, 0 BMP, 4 TIFF, 1 JPEG and
    // 7 BIP in this test.
    EXPECT_EQ(Qzimage_Save(h, dir.File("copy.sid").c_str(), 9), 0);  // read only
    EXPECT_EQ(Qzimage_Save(h, dir.File("copy.gif").c_str(), 2), 0);  // no export to GIF

    // BMP: the whole image at full resolution.
    const std::string bmp = dir.File("copy.bmp");
    ASSERT_EQ(Qzimage_Save(h, bmp.c_str(), 0), 1);
    EXPECT_EQ(Qzimage_GetImageType(h), 9);  // the handle still serves the MrSID file
    const int back = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(back, bmp.c_str(), -1), 1);
    ASSERT_EQ(Qzimage_GetWidth(back), 130);
    ASSERT_EQ(Qzimage_GetHeight(back), 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 130; ++x) {
            unsigned char r, g, b;
            Qzimage_GetRGB(back, x, y, &r, &g, &b);
            uint8_t er, eg, eb;
            test::SyntheticPixel(x, 69 - y, &er, &eg, &eb);
            ASSERT_TRUE(r == er && g == eg && b == eb) << x << "," << y;
        }

    // TIFF and JPEG through the library's writers of those formats.
    const std::string tif = dir.File("copy.tif");
    ASSERT_EQ(Qzimage_Save(h, tif.c_str(), 4), 1);
    const int fromTiff = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(fromTiff, tif.c_str(), -1), 1);
    ASSERT_EQ(Qzimage_GetWidth(fromTiff), 130);
    unsigned char tr, tg, tb;
    Qzimage_GetRGB(fromTiff, 7, 60, &tr, &tg, &tb);
    uint8_t xr, xg, xb;
    // Row 60 from the bottom is row 70 - 1 - 60 = 9 from the top.
    test::SyntheticPixel(7, 9, &xr, &xg, &xb);
    EXPECT_TRUE(tr == xr && tg == xg && tb == xb);
    Qzimage_Delete(fromTiff);
    const std::string jpg = dir.File("copy.jpg");
    ASSERT_EQ(Qzimage_Save(h, jpg.c_str(), 1), 1);
    int jw = 0, jh = 0, jbits = 0;
    // JPEG is lossy, so the size is compared and the pixels are not.
    ASSERT_EQ(Qzimage_ReadInfo(jpg.c_str(), &jw, &jh, &jbits), 1);
    EXPECT_EQ(jw, 130);
    EXPECT_EQ(jh, 70);

    // BIP: red, green, blue bytes, rows from the top, and the header.
    const std::string bip = dir.File("copy.bip");
    ASSERT_EQ(Qzimage_Save(h, bip.c_str(), 7), 1);
    const std::vector<uint8_t> raw = ReadAll(bip);
    ASSERT_EQ(raw.size(), 130u * 70u * 3u);
    uint8_t er, eg, eb;
    test::SyntheticPixel(5, 2, &er, &eg, &eb);
    // Rows are packed without padding: pixel (5, 2) starts at byte (260 + 5) * 3 = 795.
    const size_t at = (2 * 130 + 5) * 3;
    EXPECT_TRUE(raw[at] == er && raw[at + 1] == eg && raw[at + 2] == eb);
    // The header is a second file next to the data, with the same base name and the extension hdr.
    const std::vector<uint8_t> header = ReadAll(dir.File("copy.hdr"));
    const std::string text(header.begin(), header.end());
    EXPECT_EQ(text, "BYTEORDER I\nLAYOUT BIP\nNROWS 70\nNCOLS 130\nNBANDS 3\nNBITS 8\n");
    Qzimage_Delete(back);
    Qzimage_Delete(h);
}

// The nested scopes set the order of destruction: the decoder is initialised once for two
// overlapping objects and terminated when the outer one, the last, goes.
TEST_F(MrSidTest, DecoderStartsWithTheFirstObjectAndEndsWithTheLast)
{
    const std::string file = AddFile("life.sid", {10, 10, 3, 1});
    {
        // Braces are needed: with parentheses the line would declare a function taking a CString.
        CQzimageMrSid a{CString(file)};
        EXPECT_EQ(decoder->initialised, 1);
        {
            CQzimageMrSid b{CString(file)};
            EXPECT_EQ(decoder->initialised, 1);
        }
        EXPECT_EQ(decoder->terminated, 0);
    }
    EXPECT_EQ(decoder->terminated, 1);
}

// Failures are reported in two shapes: the constructor puts the reason in the text and the action
// in the caption, while Read and Stretch join both in the text. ReadInfo fails without a box.
TEST_F(MrSidTest, DecoderErrorsShowTheirMessages)
{
    const std::string file = AddFile("bad.sid", {64, 64, 3, 2});
    const std::string missing = dir.File("missing.sid");
    const std::string text = "File not found: " + missing;
    {
        CQzimageMrSid format{CString(missing)};
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text, text);
        EXPECT_EQ(g_boxes[0].title, "Error opening MrSID file");
        g_boxes.clear();
        int w, h, bits;
        EXPECT_EQ(format.ReadInfo(CString(missing), &w, &h, &bits), 0);
        EXPECT_TRUE(g_boxes.empty());  // silent
        EXPECT_EQ(format.Read(CString(missing)), 0);
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text, text + ". Error opening MrSID file");
    }
    g_boxes.clear();
    CQzimageMrSid format{CString(file)};
    // Set after the object has opened the file, so the opening succeeds and the failure comes from
    // decoding.
    decoder->failDecode = true;
    VortanaBitmap* bitmap = VortanaBitmapCreate(8, 8);
    VortanaDC dc{bitmap};
    EXPECT_EQ(format.Stretch(&dc, 0, 0, 8, 8, 0, 0, 64, 64), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "Damaged block. Error decompressing image");
    uint8_t r;
    // Null is passed for the channels that are not wanted; the decoding failure reaches pixel
    // reads as the answer 0.
    EXPECT_EQ(format.GetRGB(0, 0, &r, nullptr, nullptr), 0);
    VortanaBitmapFree(bitmap);
}

// Uses no fixture because it needs the state with no decoder attached. The file does exist, so the
// failure does not come from a missing file.
TEST(MrSidWithoutDecoder, OpeningFailsWithTheWarnings)
{
    TempFolder dir;
    const std::string file = dir.File("a.sid");
    test::WriteAll(file, {'x'});
    g_boxes.clear();
    QzimageUiHook hook{};
    hook.messageBox = &RecordBox;
    QzimageUi_SetHook(&hook);
    const int h = Qzimage_New();
    EXPECT_EQ(Qzimage_Read(h, file.c_str(), -1), 0);
    // The factory's object shows the caption box, Read the text box.
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[0].title, "Error opening MrSID file");
    EXPECT_EQ(g_boxes[1].text, g_boxes[0].text + ". Error opening MrSID file");
    g_boxes.clear();
    int w, ht, bits;
    // Built without a path, so it opens nothing and shows no box of its own; the empty list below
    // therefore speaks for ReadInfo alone.
    CQzimageMrSid format;
    EXPECT_EQ(format.ReadInfo(CString(file), &w, &ht, &bits), 0);
    EXPECT_TRUE(g_boxes.empty());
    QzimageUi_SetHook(nullptr);
    Qzimage_Delete(h);
}

}  // namespace
}  // namespace qzimage
