/*
 * Runs the library's JPEG calls against the command-line tools cjpeg and djpeg, which must be
 * installed along with ImageMagick's convert. A generated picture is usually written as a netpbm
 * file into the folder dir, encoded by a tool or by the library, and decoded on both sides so that
 * pixels can be compared. The handle h and the folder come from the base fixture, and h is reused
 * from one read to the next within a test. Other handles are created and deleted by the tests
 * themselves.
 */
#include "CodecTestSupport.h"

namespace qzimage::test {
namespace {

class JpegTest : public CodecTest {};

TEST_F(JpegTest, ReferenceFilesDecodeToTheReferencePixels)
{
    // Neither side is a multiple of 8 (61 = 7 * 8 + 5, 47 = 5 * 8 + 7), so the blocks at the right
    // and bottom edges are only partly used and must be cropped.
    WriteNetpbm(dir.File("src.ppm"), MakePicture(61, 47));
    struct Case {
        const char* name;
        const char* options;
        int depth;
        // Quality the handle reports after a read, which is not the one in the options: files made
        // at 85, 75 and 60 all give 100. Grey adds 100 to mark itself, so 170 stands for grey at
        // 70.
        int quality;
    } cases[] = {
        {"baseline", "-quality 85", 24, 100},
        {"progressive", "-progressive -quality 75", 24, 100},
        {"grey", "-grayscale -quality 90", 8, 170},
        {"optimised", "-optimize -quality 60", 24, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpg = dir.File(std::string(c.name) + ".jpg");
        const std::string ref = dir.File(std::string(c.name) + ".pnm");
        ASSERT_TRUE(Shell("cjpeg " + std::string(c.options) + " -outfile " + jpg + " " + dir.File("src.ppm")));
        // With -pnm djpeg writes PPM for colour and PGM for grey, so one extension serves all the
        // cases.
        ASSERT_TRUE(Shell("djpeg -pnm -outfile " + ref + " " + jpg));
        int w = 0, hh = 0, bits = 0;
        ASSERT_EQ(Qzimage_ReadInfo(jpg.c_str(), &w, &hh, &bits), 1);
        EXPECT_EQ(w, 61);
        EXPECT_EQ(hh, 47);
        EXPECT_EQ(bits, c.depth);
        // Type -1 names no format, so the library has to recognise the file itself; the type 1
        // checked next is the value other tests pass for JPEG.
        ASSERT_EQ(Qzimage_Read(h, jpg.c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(h), 1);
        EXPECT_EQ(Qzimage_GetDepth(h), c.depth);
        EXPECT_EQ(Qzimage_GetQuality(h), c.quality);
        // Zero tolerance: another inverse DCT or chroma upsampling than djpeg's defaults would
        // already fail here.
        EXPECT_EQ(MaxDifference(HandleRgb(h), ReadNetpbm(ref)), 0);
        char t1[256], t2[256];
        ASSERT_EQ(Qzimage_GetDescription(h, t1, t2), 1);
        EXPECT_STREQ(t1, c.depth == 8 ? "Jpeg Grayscale, 8 bit." : "Jpeg RGB, 24 bit.");
        EXPECT_EQ(std::string(t2), "Compression " + std::to_string(c.quality) + ".");
    }
}

TEST_F(JpegTest, WindowsAreClampedAndOrdered)
{
    WriteNetpbm(dir.File("src.ppm"), MakePicture(40, 30));
    const std::string jpg = dir.File("w.jpg");
    ASSERT_TRUE(Shell("cjpeg -quality 90 -outfile " + jpg + " " + dir.File("src.ppm")));
    ASSERT_TRUE(Shell("djpeg -pnm -outfile " + dir.File("w.pnm") + " " + jpg));
    const Picture ref = ReadNetpbm(dir.File("w.pnm"));
    struct Case {
        int x0, y0, x1, y1;
        // Expected window, with both corners inclusive and y counted from the top. On the 40 x 30
        // picture, x is held to 0..39 and y to 0..29, so (-10, -3, 100, 100) yields the whole
        // picture.
        int ex0, ey0, ex1, ey1;
    } cases[] = {
        {5, 4, 20, 12, 5, 4, 20, 12},
        {-10, -3, 100, 100, 0, 0, 39, 29},
        {25, 10, 7, 20, 7, 10, 7, 20},  // x1 < x0: one column at x1
        {0, 29, 39, 29, 0, 29, 39, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1);
        ASSERT_EQ(Qzimage_ReadPartial(h, jpg.c_str(), 1, c.x0, c.y0, c.x1, c.y1), 1);
        EXPECT_EQ(MaxDifference(HandleRgb(h), Cut(ref, c.ex0, c.ey0, c.ex1, c.ey1)), 0);
    }
    // No subsampled reading of JPEG files.
    EXPECT_EQ(Qzimage_ReadPartialEx(h, jpg.c_str(), 1, 0, 0, 39, 29, 2), 0);
}

TEST_F(JpegTest, WrittenFilesAreReadByTheReferenceDecoder)
{
    const Picture src = MakePicture(33, 21);
    ASSERT_EQ(Qzimage_Create(h, src.width, src.height, 24), 1);
    // SetRGB counts rows from the bottom and At from the top, hence the flip: source row 0 goes to
    // row 20 of 21.
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            Qzimage_SetRGB(h, x, src.height - 1 - y, src.At(x, y)[0], src.At(x, y)[1], src.At(x, y)[2]);
    ASSERT_EQ(Qzimage_SetQuality(h, 95), 1);
    const std::string out = dir.File("out.jpg");
    ASSERT_EQ(Qzimage_Save(h, out.c_str(), 1), 1);
    ASSERT_TRUE(Shell("djpeg -pnm -outfile " + dir.File("out.pnm") + " " + out));
    const Picture back = ReadNetpbm(dir.File("out.pnm"));
    EXPECT_EQ(back.channels, 3);
    // The same library with the same settings: cjpeg's file decodes alike.
    WriteNetpbm(dir.File("src.ppm"), src);
    // JPEG is lossy, so the result cannot be expected to equal src. The yardstick is cjpeg's own
    // file at the same quality.
    ASSERT_TRUE(Shell("cjpeg -quality 95 -outfile " + dir.File("ref.jpg") + " " + dir.File("src.ppm")));
    ASSERT_TRUE(Shell("djpeg -pnm -outfile " + dir.File("ref.pnm") + " " + dir.File("ref.jpg")));
    EXPECT_EQ(MaxDifference(back, ReadNetpbm(dir.File("ref.pnm"))), 0);

    // An 8-bit grey image with quality 150 is written grey at quality 50.
    const int g = Qzimage_New();
    ASSERT_EQ(Qzimage_Create(g, 16, 16, 8), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(g), 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) Qzimage_SetIndex(g, x, y, x * 16);
    ASSERT_EQ(Qzimage_SetQuality(g, 150), 1);
    ASSERT_EQ(Qzimage_Save(g, dir.File("grey.jpg").c_str(), 1), 1);
    // Saving must not convert the image in memory: the handle is still 8 bit afterwards.
    EXPECT_EQ(Qzimage_GetDepth(g), 8);
    ASSERT_TRUE(Shell("djpeg -pnm -outfile " + dir.File("grey.pnm") + " " + dir.File("grey.jpg")));
    EXPECT_EQ(ReadNetpbm(dir.File("grey.pnm")).channels, 1);
    // Read back: grey at 170, so a plain save writes grey at 70.
    ASSERT_EQ(Qzimage_Read(g, dir.File("grey.jpg").c_str(), 1), 1);
    EXPECT_EQ(Qzimage_GetQuality(g), 170);
    Qzimage_Delete(g);
}

TEST_F(JpegTest, StripWriterJoinsImagesOfOneWidth)
{
    const Picture top = MakePicture(24, 16, 3, 1), bottom = MakePicture(24, 8, 3, 2);
    const int a = Qzimage_New(), b = Qzimage_New(), narrow = Qzimage_New();
    ASSERT_EQ(Qzimage_CreateFromByte24(a, 24, 16, top.data.data()), 1);
    ASSERT_EQ(Qzimage_CreateFromByte24(b, 24, 8, bottom.data.data()), 1);
    ASSERT_EQ(Qzimage_Create(narrow, 10, 8, 24), 1);
    const std::string out = dir.File("strips.jpg");
    EXPECT_EQ(Qzimage_JPEGOpen(out.c_str(), 90, 25, 24, a), nullptr);  // width mismatch
    EXPECT_EQ(Qzimage_JPEGOpen(out.c_str(), 90, 24, 24, 9999), nullptr);
    // Opening already takes a as the first strip. Its 16 rows and the 8 rows of b make up the
    // declared height of 24.
    void* w = Qzimage_JPEGOpen(out.c_str(), 100, 24, 24, a);
    ASSERT_NE(w, nullptr);
    // A refused image must not use up rows or spoil the writer, since b still has to fit
    // afterwards.
    EXPECT_EQ(Qzimage_JPEGAppend(w, narrow), 0);
    EXPECT_EQ(Qzimage_JPEGAppend(w, b), 1);
    Qzimage_JPEGClose(w, 1);
    ASSERT_TRUE(Shell("djpeg -pnm -outfile " + dir.File("strips.pnm") + " " + out));
    const Picture back = ReadNetpbm(dir.File("strips.pnm"));
    EXPECT_EQ(back.width, 24);
    EXPECT_EQ(back.height, 24);
    // The first image is the top strip (input row 0 is the bottom row).
    ASSERT_EQ(Qzimage_Read(h, out.c_str(), 1), 1);
    const Picture whole = HandleRgb(h);
    // Compares means because the file is lossy. Both windows are 16 rows high, like a. Were the
    // strips swapped, b would fill rows 0 to 7 and a rows 8 to 23, and the second mean would be
    // the smaller one.
    EXPECT_LT(MeanDifference(Cut(whole, 0, 0, 23, 15), HandleRgb(a)), MeanDifference(Cut(whole, 0, 8, 23, 23), HandleRgb(a)));
    // Closing without finishing leaves an unfinished file but no leak or crash.
    void* w2 = Qzimage_JPEGOpen(dir.File("open.jpg").c_str(), 0, 24, 100, a);
    ASSERT_NE(w2, nullptr);
    Qzimage_JPEGClose(w2, 1);
    Qzimage_Delete(a);
    Qzimage_Delete(b);
    Qzimage_Delete(narrow);
}

TEST_F(JpegTest, FourComponentFilesBecomeRgb)
{
    const Picture src = MakePicture(20, 12);
    WriteNetpbm(dir.File("src.ppm"), src);
    const std::string jpg = dir.File("cmyk.jpg");
    ASSERT_TRUE(Shell("convert " + dir.File("src.ppm") + " -colorspace CMYK -quality 100 " + jpg));
    ASSERT_EQ(Qzimage_Read(h, jpg.c_str(), 1), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    // The detour through CMYK and lossy coding shifts the colours, so only the mean difference is
    // bounded.
    EXPECT_LE(MeanDifference(HandleRgb(h), src), 8.0);
}

TEST_F(JpegTest, DamagedFilesGiveNothing)
{
    WriteNetpbm(dir.File("src.ppm"), MakePicture(64, 64));
    ASSERT_TRUE(Shell("cjpeg -outfile " + dir.File("ok.jpg") + " " + dir.File("src.ppm")));
    std::vector<uint8_t> bytes = ReadAll(dir.File("ok.jpg"));
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2))},
        {"header only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20)},
        {"not a jpeg", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        WriteAll(dir.File("bad.jpg"), c.second);
        // libjpeg by default merely warns about a file that ends early and fills in the rest; here
        // a truncated file has to count as a failure.
        EXPECT_EQ(Qzimage_Read(h, dir.File("bad.jpg").c_str(), 1), 0);
        // A window that reaches the damaged part fails too.
        EXPECT_EQ(Qzimage_ReadPartial(h, dir.File("bad.jpg").c_str(), 1, 0, 0, 63, 63), 0);
        int w, hh, b;
        // Selects the 5-byte text and the empty file. The truncated file can still hold an intact
        // header, so no result of ReadInfo is demanded for it, nor for the 20-byte one.
        if (c.second.size() < 20) {
            EXPECT_EQ(Qzimage_ReadInfo(dir.File("bad.jpg").c_str(), &w, &hh, &b), 0);
        }
    }
}

}  // namespace
}  // namespace qzimage::test
