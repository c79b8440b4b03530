// Texture pyramid files: sizes and layout, truncated and absurd files, the
// conversion to DXT1 through the driver and back, and failures that must
// leave no file behind.
#include <signal.h>
#include <sys/resource.h>

#include "Errors.h"
#include "TextureBuffer.h"
#include "TextureDrape.h"
#include "TexturePiramid.h"
#include "ViewerStrings.h"
#include "ViewerTestSupport.h"

namespace {

using viewer_test::GlTest;
using viewer_test::Image;
using viewer_test::IntAt;
using viewer_test::MakeImage;
using viewer_test::PixelAt;
using viewer_test::PutInts;
using viewer_test::ReadFile;
using viewer_test::WriteFile;

namespace fs = std::filesystem;

// Picture of four flat quadrants, y counted from the top row: red, green, blue, white. No two
// share a colour, so one sampled pixel tells which quadrant it came from. With side 512, x = 255
// is still left and x = 256 is right.
std::array<int, 3> Quadrants(int x, int y, int side)
{
    const bool left = x < side / 2, top = y < side / 2;
    if (top && left) return {255, 0, 0};
    if (top) return {0, 255, 0};
    if (left) return {0, 0, 255};
    return {255, 255, 255};
}

TEST_F(GlTest, OneLevelFilesOf512HaveTheExpectedSizes)
{
    Image image;
    MakeImage(image.h, 512, 512, [](int x, int y) { return Quadrants(x, y, 512); });
    ASSERT_EQ(WriteTexturePiramid(PathOf("a.tex").c_str(), image.h, 2, 3, -1), 1);
    ASSERT_EQ(WriteTexturePiramid(PathOf("a.txc").c_str(), image.h, 2, 4, -1), 1);
    const std::vector<uint8_t> tex = ReadFile(PathOf("a.tex"));
    const std::vector<uint8_t> txc = ReadFile(PathOf("a.txc"));
    // The 24 bytes are the file's two integers (8) and one level header (16). Raw pixels take 512
    // * 512 * 3 = 786432 bytes; DXT1 takes 8 bytes for each 4 x 4 block, 128 * 128 * 8 = 131072.
    ASSERT_EQ(tex.size(), 24u + 786432u);
    ASSERT_EQ(txc.size(), 24u + 131072u);
    // Six integers in file order: level count and pixel kind, then the level's own header, which
    // ends with width and height.
    const int texHeader[] = {1, 3, GL_BGR_EXT, 3, 512, 512};
    const int txcHeader[] = {1, 4, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 34029, 512, 512};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(IntAt(tex, i * 4), texHeader[i]) << i;
        EXPECT_EQ(IntAt(txc, i * 4), txcHeader[i]) << i;
    }
    // A single-level ".txc" is the level-0 texture buffer of a drape.
    CTextureDrape drape;
    EXPECT_TRUE(drape.LoadTextureFromFile(0, PathOf("a.txc").c_str(), TRUE));
}

TEST_F(GlTest, LevelsHalveFromTheFinestDownToTheCoarsestEdge)
{
    Image image;
    // Dividing by 4 keeps red within a byte across the whole width: column 1023 gives 255.
    MakeImage(image.h, 1024, 512, [](int x, int) { return std::array<int, 3>{x / 4, 100, 50}; });
    // Halving stops when the shorter side reaches the edge of 128: 1024 x 512, 512 x 256, 256 x
    // 128, hence three levels.
    ASSERT_EQ(WriteTexturePiramid(PathOf("b.tex").c_str(), image.h, 1, 3, 128), 3);
    const std::vector<uint8_t> bytes = ReadFile(PathOf("b.tex"));
    ASSERT_EQ(bytes.size(), 8u + 3 * 16 + (256 * 128 + 512 * 256 + 1024 * 512) * 3u);
    // Levels are stored coarsest first. The walk starts after the two file integers; each step
    // skips a 16-byte header and its pixels, so the second header is expected at 8 + 16 + 98304 =
    // 98328.
    size_t at = 8;
    for (auto [w, h] : {std::pair{256, 128}, {512, 256}, {1024, 512}}) {
        EXPECT_EQ(IntAt(bytes, at + 8), w);
        EXPECT_EQ(IntAt(bytes, at + 12), h);
        at += 16 + static_cast<size_t>(w) * h * 3;
    }
    CListTexturePiramid pyramid;
    ASSERT_TRUE(pyramid.Open(PathOf("b.tex").c_str()));
    EXPECT_EQ(pyramid.GetLevelCount(), 3);
    EXPECT_EQ(pyramid.GetHighestLevel(), 2);
    // GetOffset points at the pixels, not at the header before them: level 1 gives 98328 + 16 =
    // 98344.
    EXPECT_EQ(pyramid.GetLevel(1)->GetOffset(), 24 + 256 * 128 * 3 + 16);
    EXPECT_EQ(pyramid.GetLevel(2)->GetSize(), 1024 * 512 * 3);
    // The finest level is the image as it was.
    Image finest;
    ASSERT_TRUE(pyramid.GetLevelImage(finest.h, 2));
    EXPECT_EQ(PixelAt(finest.h, 1000, 7), (std::array<int, 3>{250, 100, 50}));

    Image small;
    MakeImage(small.h, 64, 64, [](int, int) { return std::array<int, 3>{10, 20, 30}; });
    ASSERT_EQ(WriteTexturePiramid(PathOf("c.tex").c_str(), small.h, 1, 3, 256), 1);
    EXPECT_EQ(ReadFile(PathOf("c.tex")).size(), 24u + 256 * 256 * 3u) << "enlarged to the coarsest edge";
}

TEST_F(GlTest, RefusedWritesLeaveNoFile)
{
    // 600 is not a power of two, unlike the sides of the images that these tests write
    // successfully.
    Image wide;
    MakeImage(wide.h, 600, 512, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    EXPECT_EQ(WriteTexturePiramid(PathOf("d.tex").c_str(), wide.h, 1, 3, -1), 0);
    EXPECT_FALSE(fs::exists(PathOf("d.tex")));

    Image square;
    MakeImage(square.h, 64, 64, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    // Kind 5 is neither of the kinds written elsewhere here, 3 (raw) and 4 (DXT1); the image
    // itself is acceptable.
    EXPECT_EQ(WriteTexturePiramid(PathOf("e.tex").c_str(), square.h, 1, 5, -1), 0);
    EXPECT_FALSE(fs::exists(PathOf("e.tex")));

    // Without the S3TC entry points the compressed write reports 216.
    CGlExtensions::Clear();
    // Emptied first so that the single error counted below can only come from this write.
    Errors_Reset();
    EXPECT_EQ(WriteTexturePiramid(PathOf("f.txc").c_str(), square.h, 1, 4, -1), 0);
    EXPECT_FALSE(fs::exists(PathOf("f.txc")));
    ASSERT_EQ(Errors_GetNumber(), 1);
    // The reported text is string 216 with its %s filled by the extension's name; both are checked
    // so that neither can change alone.
    EXPECT_STREQ(Errors_GetString(0), "La scheda non supporta l' estensione: TXTS3TC");
    EXPECT_STREQ(ViewerString(216), "La scheda non supporta l' estensione: %s");
    Errors_Reset();

    // A failing write (the file-size limit) is reported, not a partial file.
    CGlExtensions::Init();
    Image big;
    MakeImage(big.h, 256, 256, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the file-size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write call fail with an error instead, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without privileges.
    struct rlimit limited = old;
    // Well below the 24 + 256 * 256 * 3 = 196632 bytes the pyramid needs, so the write must fail
    // part way.
    limited.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked only after the limit is restored, since the limit applies to
    // every file the process writes.
    const int written = WriteTexturePiramid(PathOf("g.tex").c_str(), big.h, 1, 3, -1);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(fs::exists(PathOf("g.tex")));
    // A search for the name inside each entry also finds leftovers with something added to it,
    // such as a temporary file.
    for (const auto& entry : fs::directory_iterator(m_folder))
        EXPECT_EQ(entry.path().filename().string().find("g.tex"), std::string::npos) << entry.path();
}

// A raw pyramid built by hand, without the writer, with sides 2, 4, 8 and 16. It takes 8 + 4 * 16
// + (12 + 48 + 192 + 768) = 1092 bytes, and each level is filled with its own value, 40 * i.
std::vector<uint8_t> FourLevelFile()
{
    std::vector<uint8_t> bytes;
    PutInts(bytes, {4, 3});
    int side = 2;
    for (int i = 0; i < 4; ++i, side *= 2) {
        PutInts(bytes, {GL_BGR_EXT, 3, side, side});
        bytes.resize(bytes.size() + static_cast<size_t>(side) * side * 3, static_cast<uint8_t>(40 * i));
    }
    return bytes;
}

// Opening separates two situations: a file that ends early opens with the levels that begin inside
// it, while impossible header values are refused and leave no levels.
TEST_F(GlTest, OpenPlacesTheLevelsOfTruncatedAndOddFiles)
{
    const std::vector<uint8_t> whole = FourLevelFile();
    // Level offsets: 24, 24+12+16=52, 52+48+16=116, 116+192+16=324.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        BOOL opened;
        // The count comes from the file's header even when later levels are cut off; highest is
        // the last level whose pixels begin before the end of the file, or -1.
        int levels;
        int highest;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + n); };
    std::vector<uint8_t> zeroCount, badKind, zeroSide, hugeSides, manyLevels;
    PutInts(zeroCount, {0, 3, GL_BGR_EXT, 3, 2, 2});
    PutInts(badKind, {1, 5, GL_BGR_EXT, 3, 2, 2});
    PutInts(zeroSide, {1, 3, GL_BGR_EXT, 3, 0, 2});
    // Each side fits a signed 32-bit integer, but the byte size, width * height * 3, is about
    // 1.3e19 and overflows even a signed 64-bit one.
    PutInts(hugeSides, {3, 3, GL_BGR_EXT, 3, 2080440321, 2088533116});
    // The first side is 1 and each level doubles it, so level 31 would already need 2^31, beyond a
    // signed 32-bit integer, long before the 40th level.
    PutInts(manyLevels, {40, 4, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 34029, 1, 1});
    // Cut at 150, level 2 (pixels from 116) has begun and level 3 (from 324) has not, so the
    // highest is 2. Cut at exactly 52, level 1 has no pixel byte at all and does not count.
    const Case cases[] = {
        {"whole", whole, TRUE, 4, 3},
        {"cut inside level 2's pixels", cut(150), TRUE, 4, 2},
        {"cut inside level 1's pixels", cut(60), TRUE, 4, 1},
        {"cut inside level 1's header", cut(44), TRUE, 4, 0},
        {"cut right at level 1's pixels", cut(52), TRUE, 4, 0},
        {"header only", cut(8), TRUE, 0, -1},
        {"level count 0", zeroCount, TRUE, 0, -1},
        {"empty file", {}, TRUE, 0, -1},
        {"kind 5", badKind, FALSE, 0, -1},
        {"zero side", zeroSide, FALSE, 0, -1},
        {"sides past the 32-bit range", hugeSides, FALSE, 0, -1},
        {"doubling past the 32-bit range", manyLevels, FALSE, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(PathOf("p.tex"), c.bytes);
        CListTexturePiramid pyramid;
        EXPECT_EQ(pyramid.Open(PathOf("p.tex").c_str()), c.opened);
        EXPECT_EQ(pyramid.GetLevelCount(), c.levels);
        EXPECT_EQ(pyramid.GetHighestLevel(), c.highest);
        // Reading the levels never goes past the file.
        Image image;
        for (int i = 0; i < pyramid.GetLevelCount(); ++i) {
            const CRichiestaTexture* level = pyramid.GetLevel(i);
            // A level can be placed yet unreadable. Cut at 150, level 1 ends at 52 + 48 = 100 and
            // reads, while level 2 would end at 116 + 192 = 308 and must fail.
            const bool complete = static_cast<size_t>(level->GetOffset() + level->GetSize()) <= c.bytes.size();
            EXPECT_EQ(pyramid.GetLevelImage(image.h, i), complete ? TRUE : FALSE) << i;
        }
    }
    CListTexturePiramid pyramid;
    EXPECT_FALSE(pyramid.Open(""));
    EXPECT_FALSE(pyramid.Open(PathOf("missing.tex").c_str()));
}

TEST_F(GlTest, ConversionToDxt1KeepsEachQuadrantInItsPlace)
{
    Image image;
    MakeImage(image.h, 512, 512, [](int x, int y) { return Quadrants(x, y, 512); });
    ASSERT_EQ(WriteTexturePiramid(PathOf("q.tex").c_str(), image.h, 2, 3, -1), 1);
    CListTexturePiramid pyramid;
    ASSERT_TRUE(pyramid.Open(PathOf("q.tex").c_str()));
    // The converted copy goes to a second file of the same name with the extension .txc; the open
    // pyramid is not switched to it.
    ASSERT_TRUE(pyramid.ConvertToFormat(4));
    ASSERT_TRUE(fs::exists(PathOf("q.txc")));
    EXPECT_EQ(ReadFile(PathOf("q.txc")).size(), 24u + 131072u);
    EXPECT_EQ(pyramid.GetPixelKind(), 3) << "the pyramid still describes its own file";
    EXPECT_TRUE(pyramid.ConvertToFormat(3)) << "its own kind at once";

    CListTexturePiramid compressed;
    ASSERT_TRUE(compressed.Open(PathOf("q.txc").c_str()));
    EXPECT_EQ(compressed.GetPixelKind(), 4);
    EXPECT_EQ(compressed.GetPixelFormat(), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    EXPECT_TRUE(compressed.ConvertToFormat(4));
    EXPECT_FALSE(compressed.ConvertToFormat(3)) << "compressed pyramids are not converted";
    Image back;
    ASSERT_TRUE(compressed.GetLevelImage(back.h, 0));
    ASSERT_EQ(Qzimage_GetWidth(back.h), 512);
    // Sample each quadrant away from its edges: a red/blue swap or a row
    // flip would put another quadrant's colour here.
    for (auto [x, y] : {std::pair{100, 100}, {400, 100}, {100, 400}, {400, 400}, {250, 30}, {30, 480}}) {
        const auto expected = Quadrants(x, y, 512);
        const auto got = PixelAt(back.h, x, y);
        // DXT1 keeps its block colours in 5, 6 and 5 bits, so small differences are allowed; a
        // wrong quadrant would differ by 255 in some channel.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], 8) << x << "," << y << " channel " << c;
    }
    Qzimage_Save(back.h, PathOf("back.png").c_str(), 3);
    if (const char* keep = std::getenv("VIEWER_TEST_PNG_DIR"))
        fs::copy_file(PathOf("back.png"), std::string(keep) + "/pyramid_dxt1_quadrants.png",
                      fs::copy_options::overwrite_existing);
}

TEST_F(GlTest, NarrowLevelsRoundTripThroughTheDriver)
{
    // A 16 x 16 image down to an edge of 1: the levels of 1, 2 and 4 pixels
    // have rows shorter than four bytes.
    Image image;
    // Colours on one line of colour space, which DXT1 blocks represent well.
    MakeImage(image.h, 16, 16, [](int x, int y) {
        // At most 8 * 15 + 4 * 15 = 180, so red and 255 - v both stay within a byte.
        const int v = 8 * x + 4 * y;
        return std::array<int, 3>{v, 255 - v, 128};
    });
    // 16, 8, 4, 2, 1 makes five levels. Raw rows of 1 and 2 pixels take 3 and 6 bytes, not
    // multiples of OpenGL's default row alignment of four, so a transfer that assumed it would
    // misplace rows.
    ASSERT_EQ(WriteTexturePiramid(PathOf("n.tex").c_str(), image.h, 1, 3, 1), 5);
    CListTexturePiramid pyramid;
    ASSERT_TRUE(pyramid.Open(PathOf("n.tex").c_str()));
    ASSERT_EQ(pyramid.GetHighestLevel(), 4);
    ASSERT_TRUE(pyramid.ConvertToFormat(4));
    CListTexturePiramid compressed;
    ASSERT_TRUE(compressed.Open(PathOf("n.txc").c_str()));
    for (int level = 0; level < 5; ++level) {
        Image raw, decoded;
        // The decoded level is compared with the raw level, not with the source image, so the
        // smoothing done while halving does not count as a compression error.
        ASSERT_TRUE(pyramid.GetLevelImage(raw.h, level));
        ASSERT_TRUE(compressed.GetLevelImage(decoded.h, level)) << level;
        const int side = 1 << level;
        ASSERT_EQ(Qzimage_GetWidth(decoded.h), side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(PixelAt(decoded.h, x, y)[c], PixelAt(raw.h, x, y)[c], 24) << level;
    }
}

}  // namespace

namespace {

TEST_F(GlTest, CoarseLevelsAreSmoothedBeforeHalving)
{
    // A one-pixel checkerboard halved by nearest pixel alone would stay black
    // or white; smoothed first, the coarse levels come out grey.
    Image image;
    MakeImage(image.h, 16, 16, [](int x, int y) {
        const int v = (x + y) % 2 ? 255 : 0;
        return std::array<int, 3>{v, v, v};
    });
    ASSERT_EQ(WriteTexturePiramid(PathOf("s.tex").c_str(), image.h, 0, 3, 4), 3);
    CListTexturePiramid pyramid;
    ASSERT_TRUE(pyramid.Open(PathOf("s.tex").c_str()));
    // Only the two coarse levels, of sides 4 and 8; level 2 is the unhalved image and is checked
    // separately.
    for (int level = 0; level < 2; ++level) {
        Image coarse;
        ASSERT_TRUE(pyramid.GetLevelImage(coarse.h, level));
        const int side = Qzimage_GetWidth(coarse.h);
        // The outermost pixels are left out, as smoothing has fewer neighbours there. The
        // tolerance accepts 87 to 167, which excludes both black and white.
        for (int y = 1; y < side - 1; ++y)
            for (int x = 1; x < side - 1; ++x) EXPECT_NEAR(PixelAt(coarse.h, x, y)[1], 127, 40) << level;
    }
    Image finest;
    ASSERT_TRUE(pyramid.GetLevelImage(finest.h, 2));
    EXPECT_EQ(PixelAt(finest.h, 1, 0)[0], 255) << "the finest level is the image itself";
}

}  // namespace
