// The texture drape: hand-overs and their refusals, stepping towards the
// wanted level, idle unloading, level choice, and the uploads read back.
#include "Clock.h"
#include "TextureDrape.h"
#include "ViewerTestSupport.h"

namespace {

using viewer_test::GlTest;
using viewer_test::PutInts;

// Shared by FakeTick and the tests that hold a TickOverride. They assign it directly to move time
// on, so no test has to wait for real milliseconds.
uint32_t g_now = 0;
uint32_t FakeTick() { return g_now; }

// Scope guard around the fake clock. The start value is stored before the source is switched, so
// the first read through FakeTick already sees it, and the destructor passes nullptr so that the
// fake does not stay installed for later tests.
struct TickOverride {
    explicit TickOverride(uint32_t start)
    {
        g_now = start;
        SetTickCountSource(&FakeTick);
    }
    ~TickOverride() { SetTickCountSource(nullptr); }
};

// A buffer of one level: level 0 carries the level count and the kind.
CByteArray Buffer(int level, int format, int components, int width, int height, int count = 1, int extra = 0,
                  uint8_t fill = 0x40)
{
    std::vector<uint8_t> bytes;
    // Level 0 has a header of 24 bytes (count, kind, format, components, width, height). Other
    // levels start at the format and have 16.
    if (level == 0) PutInts(bytes, {count, 3});
    PutInts(bytes, {format, components, width, height});
    // S3TC data is counted in 4x4 blocks of 8 bytes with the sides rounded up, so 8x8 gives 2 * 2
    // * 8 = 32. The raw size is multiplied in 64 bits because 4 * 65536 * 65536 is 2^34, too large
    // for an int.
    int64_t size = PixelKindOfFormat(format) == kPixelKindS3TC
                       ? ((width + 3) / 4) * ((height + 3) / 4) * 8
                       : static_cast<int64_t>(components) * width * height;
    // A negative side makes the product negative, as 3 * 4 * -4 = -48. The buffer then holds the
    // header alone.
    if (size < 0) size = 0;
    if (size > (1 << 24)) size = 64;  // sides too large for memory: a short buffer
    // A negative extra cuts bytes off the end: a 4x4 RGB level with extra -1 has 47 bytes of
    // pixels where 48 are needed.
    bytes.resize(bytes.size() + static_cast<size_t>(size + extra), fill);
    CByteArray out;
    out.vec() = bytes;
    return out;
}

CByteArray Rgb(int level, int side = 4, int count = 1) { return Buffer(level, GL_RGB, 3, side, side, count); }

// The third argument of LoadTextureFromMemory picks the slot: TRUE keeps the level, FALSE stages
// it. A bad staged hand-over must clear the good kept level as well, even though both are for the
// same model index.
TEST(TextureDrape, RefusedHandOversResetTheWholeDrape)
{
    struct Case {
        const char* name;
        int level;
        CByteArray buffer;
    };
    // Levels run from 0 to 5, so 6 is the first one outside. The side of 1 << 20 comes with its
    // full 3 MB of pixels, so a short buffer cannot be the reason for that refusal. In the last
    // case the size is 2^34, which would wrap to 0 in 32 bits and seem to fit the 64 bytes
    // supplied.
    std::vector<Case> cases = {
        {"unknown pixel format", 1, Buffer(1, GL_LUMINANCE, 1, 4, 4)},
        {"level beyond the count", 6, Rgb(6)},
        {"negative level", -1, Rgb(1)},
        {"level count 0", 0, Rgb(0, 4, 0)},
        {"level count 7", 0, Rgb(0, 4, 7)},
        {"zero width", 1, Buffer(1, GL_RGB, 3, 0, 4)},
        {"negative height", 1, Buffer(1, GL_RGB, 3, 4, -4)},
        {"side above the largest texture", 1, Buffer(1, GL_RGB, 3, 1 << 20, 1)},
        {"one byte short", 1, Buffer(1, GL_RGB, 3, 4, 4, 1, -1)},
        {"DXT1 one byte short", 1, Buffer(1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 8, 8, 1, -1)},
        {"header only", 0, [] {
             CByteArray b;
             // Twenty bytes are four short of a level 0 header, so even the height cannot be read.
             b.vec().resize(20);
             return b;
         }()},
        {"components below the format's bytes", 1, Buffer(1, GL_RGBA, 3, 4, 4)},
        {"huge sides overflowing the size", 1, Buffer(1, GL_RGBA, 4, 1 << 16, 1 << 16, 1, 0)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextureDrape drape;
        // A level is held first, since on an empty drape the checks for -1 below would pass
        // without any reset.
        ASSERT_TRUE(drape.LoadTextureFromMemory(2, 3, Rgb(3), TRUE));
        ASSERT_EQ(drape.GetKeptLevel(), 3);
        EXPECT_FALSE(drape.LoadTextureFromMemory(2, c.level, c.buffer, FALSE));
        EXPECT_EQ(drape.GetKeptLevel(), -1) << "both slots emptied";
        EXPECT_EQ(drape.GetStagingLevel(), -1);
        EXPECT_EQ(drape.GetPixelKind(), 0);
    }
}

TEST(TextureDrape, SlotRulesAndTheLevelCount)
{
    CTextureDrape drape;
    // Six is the count as long as no level 0 has supplied another.
    EXPECT_EQ(drape.GetLevelCount(), 6);
    ASSERT_TRUE(drape.LoadTextureFromMemory(1, 0, Rgb(0, 8, 3), TRUE));
    EXPECT_EQ(drape.GetLevelCount(), 3) << "level 0 carries the count";
    EXPECT_EQ(drape.GetPixelKind(), kPixelKindRaw);
    ASSERT_TRUE(drape.LoadTextureFromMemory(1, 2, Rgb(2), FALSE));
    EXPECT_EQ(drape.GetLevelCount(), 6) << "another level sets it back";
    // The same level again is refused and resets.
    EXPECT_FALSE(drape.LoadTextureFromMemory(1, 2, Rgb(2), FALSE));
    // The kept level 0 is gone too, not just the staged level 2 that was handed over twice.
    EXPECT_EQ(drape.GetKeptLevel(), -1);
    // Keeping while a level is staged is refused and resets.
    ASSERT_TRUE(drape.LoadTextureFromMemory(1, 1, Rgb(1), FALSE));
    EXPECT_FALSE(drape.LoadTextureFromMemory(1, 4, Rgb(4), TRUE));
    EXPECT_EQ(drape.GetStagingLevel(), -1);
    // The pixel kind follows the format, not the written kind.
    ASSERT_TRUE(drape.LoadTextureFromMemory(1, 0, Buffer(0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 3, 8, 8), FALSE));
    // Buffer writes the same kind, 3, for every level 0, so the raw result above and the S3TC
    // result here can only come from the format.
    EXPECT_EQ(drape.GetPixelKind(), kPixelKindS3TC);
    EXPECT_EQ(drape.GetPixelFormat(), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
}

// HasLevel takes the level first and the model index second, the reverse of LoadTextureFromMemory.
TEST(TextureDrape, HasLevelAnswersForItsOwnModel)
{
    CTextureDrape drape;
    EXPECT_FALSE(drape.HasLevel(0, 5));
    drape.LoadTextureFromMemory(-1, 1, Rgb(1), FALSE);
    EXPECT_TRUE(drape.HasLevel(1, 0));
    EXPECT_TRUE(drape.HasLevel(1, 7)) << "index -1 answers for any model";
    EXPECT_FALSE(drape.HasLevel(2, 7));
    // This hand-over replaces index -1 by 2, and from here on the drape answers for model 2 alone.
    drape.LoadTextureFromMemory(2, 3, Rgb(3), FALSE);
    EXPECT_TRUE(drape.HasLevel(3, 2));
    EXPECT_FALSE(drape.HasLevel(3, 3)) << "another model's levels";
}

TEST(TextureDrape, ChooseLevelByAreaAndQuality)
{
    CTextureDrape drape;
    // The limits grow by a factor of four per level: up to 1024 gives level 0, up to 4096 level 1.
    // The last value, 4e9, fits an unsigned but not a signed 32-bit int, and must still end at
    // level 5.
    const std::pair<double, int> cases[] = {{0, 0}, {1024, 0}, {1025, 1}, {4096, 1}, {4097, 2}, {4000000, 5}, {4e9, 5}};
    for (auto [r, level] : cases) EXPECT_EQ(drape.ChooseLevel(static_cast<unsigned>(r), 1.0, 1.0), level) << r;
    // 2048 alone would give level 1. A second argument of 2 lowers the choice to 0, while a third
    // argument of 2 lifts 1000 from level 0 to 1.
    EXPECT_EQ(drape.ChooseLevel(2048, 2.0, 1.0), 0);
    EXPECT_EQ(drape.ChooseLevel(1000, 1.0, 2.0), 1);
    drape.LoadTextureFromMemory(0, 0, Rgb(0, 4, 3), TRUE);
    // With a count of 3 the finest level is 2, so an area that gave 5 above is capped there.
    EXPECT_EQ(drape.ChooseLevel(4000000, 1.0, 1.0), 2) << "never past the finest level";
}

TEST(TextureDrape, RecentlyFailedLevelsGiveWayToCoarserOnes)
{
    TickOverride tick(100000);
    CTextureDrape drape;
    const unsigned r = 100000;  // level 4
    ASSERT_EQ(drape.ChooseLevel(r, 1, 1), 4);
    // A stamp is the tick of a failed attempt. At an age of 4999 ms it still counts, and the
    // choice falls from 4 to 3.
    drape.SetLevelStamp(4, 100000 - 4999);
    EXPECT_EQ(drape.ChooseLevel(r, 1, 1), 3);
    drape.SetLevelStamp(3, 100000 - 10);
    EXPECT_EQ(drape.ChooseLevel(r, 1, 1), 2) << "the nearest coarser level without a recent failure";
    drape.SetLevelStamp(2, 99999);
    drape.SetLevelStamp(1, 99999);
    drape.SetLevelStamp(0, 99999);
    EXPECT_EQ(drape.ChooseLevel(r, 1, 1), 0) << "0 when every coarser level failed";
    // The clock now reads 100001 and the stamp of level 4 is 95001, an age of exactly 5000 ms.
    // This is the first age that no longer counts.
    g_now = 100000 - 4999 + 5000;
    drape.SetLevelStamp(3, 0);
    EXPECT_EQ(drape.ChooseLevel(r, 1, 1), 4) << "a failure 5000 ms old changes nothing";
    // At tick 6000 a stamp of 5000 is only 1000 ms old. Judged by age alone it would pass for a
    // recent failure and push the choice below 4.
    CTextureDrape fresh;
    g_now = 6000;  // initial stamps (5000) are no failures, even soon after start
    EXPECT_EQ(fresh.ChooseLevel(r, 1, 1), 4);
}

// An upload must bring OpenGL nearer to the wanted level without passing it, and among several
// candidates the nearest to the wanted level wins. With 2 in OpenGL and 5 wanted, slot 1 lies the
// wrong way and slot 4 is taken; with 4 in OpenGL and 0 wanted, slot 5 is no step at all and the
// call fails.
TEST_F(GlTest, UploadsStepTowardsTheWantedLevel)
{
    struct Case {
        const char* name;
        int inOpenGl;  // -1 none
        std::vector<int> slots;  // levels handed over (first kept, second staged)
        int wanted;
        BOOL result;
        int after;
    };
    const Case cases[] = {
        {"none in GL, 1 and 3, want 2", -1, {1, 3}, 2, TRUE, 1},
        {"none in GL, 1 and 3, want 5", -1, {1, 3}, 5, TRUE, 3},
        {"2 in GL, slot 3, want 5", 2, {3}, 5, TRUE, 3},
        {"4 in GL, slot 1, want 0", 4, {1}, 0, TRUE, 1},
        {"4 in GL, slot 5, want 0", 4, {5}, 0, FALSE, 4},
        {"2 in GL, slots 1 and 4, want 5", 2, {1, 4}, 5, TRUE, 4},
        {"2 in GL, slots 3 and 4, want 5", 2, {3, 4}, 5, TRUE, 4},
        {"3 in GL, slots 1 and 2, want 0", 3, {2, 1}, 0, TRUE, 1},
        {"want the level held", -1, {2}, 2, TRUE, 2},
        {"nothing held", -1, {}, 2, FALSE, -1},
        {"want outside", -1, {1}, 6, FALSE, -1},
        {"want what GL holds", 2, {4}, 2, FALSE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextureDrape drape;
        if (c.inOpenGl >= 0) {
            // The level travels through the staging slot, which the upload empties, so both slots
            // are free for the levels of the case.
            ASSERT_TRUE(drape.LoadTextureFromMemory(0, c.inOpenGl, Rgb(c.inOpenGl), FALSE));
            ASSERT_TRUE(drape.CreateTextureFromOpenGl(c.inOpenGl));
        }
        // With two levels the first must be the kept one, because keeping is refused while a level
        // is staged. A single level is staged.
        for (size_t i = 0; i < c.slots.size(); ++i)
            ASSERT_TRUE(drape.LoadTextureFromMemory(0, c.slots[i], Rgb(c.slots[i]), i == 0 && c.slots.size() > 1));
        EXPECT_EQ(drape.LoadFromOpenGl(c.wanted), c.result);
        EXPECT_EQ(drape.GetLevelInOpenGl(), c.after);
        if (c.result) {
            EXPECT_EQ(drape.GetStagingLevel(), -1) << "staging emptied by the upload";
        }
    }
}

TEST_F(GlTest, StagingIsEmptiedByEveryAttemptAndKeptBytesStay)
{
    CTextureDrape drape;
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 1, Rgb(1), TRUE));
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 3, Rgb(3), FALSE));
    // A failed attempt (a level no slot holds, a level outside) still
    // empties the staging slot.
    EXPECT_FALSE(drape.CreateTextureFromOpenGl(2));
    EXPECT_EQ(drape.GetStagingLevel(), -1);
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 3, Rgb(3), FALSE));
    EXPECT_FALSE(drape.CreateTextureFromOpenGl(9));
    EXPECT_EQ(drape.GetStagingLevel(), -1);
    EXPECT_EQ(drape.GetKeptLevel(), 1);
    // Uploading from the kept slot does not use it up, unlike the staging slot.
    ASSERT_TRUE(drape.CreateTextureFromOpenGl(1));
    EXPECT_EQ(drape.GetKeptLevel(), 1);
    // After an unload the kept level uploads again without a new hand-over.
    EXPECT_TRUE(drape.UnLoadFromOpenGlIfIdle(drape.GetTimeOfUse() + 10, 5));
    EXPECT_EQ(drape.GetLevelInOpenGl(), -1);
    EXPECT_TRUE(drape.LoadFromOpenGl(1));
    EXPECT_EQ(drape.GetLevelInOpenGl(), 1);
    // IsUsable holds back uploads while the level in OpenGL is wanted.
    drape.IsUsable(1, 0);
    EXPECT_EQ(drape.GetMayUpload(), 0);
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 2, Rgb(2), FALSE));
    // A held-back upload is no attempt: level 2 stays staged, which is why the call after the next
    // IsUsable succeeds without a new hand-over.
    EXPECT_FALSE(drape.LoadFromOpenGl(2));
    drape.IsUsable(2, 0);
    EXPECT_TRUE(drape.LoadFromOpenGl(2));
}

TEST_F(GlTest, IdleTexturesUnloadOnlyAfterTheWait)
{
    TickOverride tick(50000);
    CTextureDrape drape;
    // The level is kept so that it can be uploaded again after the unload further down.
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 0, Rgb(0), TRUE));
    ASSERT_TRUE(drape.LoadFromOpenGl(0));
    ASSERT_TRUE(drape.Bind(TRUE));
    EXPECT_EQ(drape.GetTimeOfUse(), 50000u);
    // The idle time must exceed the wait: 55000 - 50000 is exactly 5000 and keeps the texture, one
    // millisecond more unloads it.
    EXPECT_FALSE(drape.UnLoadFromOpenGlIfIdle(55000, 5000));
    EXPECT_EQ(drape.GetLevelInOpenGl(), 0);
    EXPECT_TRUE(drape.UnLoadFromOpenGlIfIdle(55001, 5000));
    EXPECT_EQ(drape.GetLevelInOpenGl(), -1);
    EXPECT_EQ(drape.GetWidthInOpenGl(), 0);
    EXPECT_EQ(drape.GetTimeOfUse(), 0u);
    EXPECT_FALSE(drape.Bind(TRUE));
    // The tick wraps: a use just before the wrap is still recent after it.
    g_now = 0xFFFFFF00u;
    ASSERT_TRUE(drape.LoadFromOpenGl(0));
    // In unsigned arithmetic the span from 0xFFFFFF00 to 100 is 256 + 100 = 356 ms, far below the
    // wait.
    EXPECT_FALSE(drape.UnLoadFromOpenGlIfIdle(100, 5000));
    // Reset reports whether there was anything to clear, so the second call in a row returns
    // FALSE.
    EXPECT_TRUE(drape.Reset());
    EXPECT_FALSE(drape.Reset());
}

// Reads level 0 of the named texture as tight RGB; OpenGL expands compressed textures on the way.
// The sides must match those of the texture, since glGetTexImage writes the whole image whatever
// the size of the vector.
std::vector<uint8_t> ReadBack(GLuint name, int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    glBindTexture(GL_TEXTURE_2D, name);
    // With the default alignment of 4, rows of 18 bytes would be written 20 apart, and a 6x5 image
    // would run past its 90 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return rgb;
}

// Four flat quadrants: red tells left from right and green tells the first rows from the last, so
// swapped or flipped axes show up in a comparison. With sides of 8 or 16 the borders fall on 4x4
// block edges.
std::vector<uint8_t> Pattern(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = x < width / 2 ? 220 : 20;
            p[1] = y < height / 2 ? 200 : 40;
            p[2] = 90;
        }
    return rgb;
}

TEST_F(GlTest, RgbAndDxt1BuffersReadBackFromOpenGl)
{
    const int w = 6, h = 5;  // rows of 18 bytes: no four-byte padding in the buffer
    const std::vector<uint8_t> rgb = Pattern(w, h);
    CByteArray buffer;
    ASSERT_TRUE(BuildRGBTextureBuffer(rgb.data(), w, h, buffer));
    ASSERT_EQ(buffer.GetSize(), 24 + w * h * 3);
    // Offset 8 skips the count and the kind of the level 0 header.
    EXPECT_EQ(viewer_test::IntAt(buffer.vec(), 8), GL_RGB);
    CTextureDrape drape;
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 0, buffer, FALSE));
    ASSERT_TRUE(drape.LoadFromOpenGl(0));
    // Raw pixels must come back exactly. Rows read with four-byte padding on upload would shift
    // the image from the second row on.
    EXPECT_EQ(ReadBack(drape.GetTextureName(), w, h), rgb);

    const std::vector<uint8_t> big = Pattern(16, 16);
    CByteArray compressed;
    ASSERT_TRUE(BuildS3TCTextureBuffer(big.data(), 16, 16, compressed, FALSE));
    // FALSE leaves out the level 0 fields, so the header is 16 bytes and the format sits at offset
    // 0. The 16x16 image has 16 blocks of 8 bytes.
    ASSERT_EQ(compressed.GetSize(), 16 + 16 * 8);
    EXPECT_EQ(viewer_test::IntAt(compressed.vec(), 0), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    CTextureDrape dxt;
    ASSERT_TRUE(dxt.LoadTextureFromMemory(0, 2, compressed, FALSE));
    ASSERT_TRUE(dxt.LoadFromOpenGl(2));
    // Every 4x4 block is one colour here: DXT1 keeps it exactly up to its
    // 5-6-5 precision.
    const std::vector<uint8_t> back = ReadBack(dxt.GetTextureName(), 16, 16);
    // Five bits per channel put neighbouring values about 8 apart (255 / 31), which sets the
    // tolerance.
    for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], big[i], 8) << i;

    CByteArray empty;
    EXPECT_FALSE(BuildRGBTextureBuffer(nullptr, 4, 4, empty));
    EXPECT_FALSE(BuildS3TCTextureBuffer(big.data(), 0, 4, empty));
    EXPECT_EQ(empty.GetSize(), 0);
}

// Each slot uploads with its own format: a kept DXT1 level and a staged RGB
// level go to OpenGL in turn, each read back as handed over.
TEST_F(GlTest, KeptCompressedAndStagedRgbLevelsUploadEachWithItsOwnFormat)
{
    const std::vector<uint8_t> coarse = Pattern(8, 8);
    const std::vector<uint8_t> fine = Pattern(16, 16);
    CByteArray kept, staged;
    // The last argument decides on the level 0 header: TRUE for the level 0 buffer, FALSE for the
    // one handed over as level 1.
    ASSERT_TRUE(BuildS3TCTextureBuffer(coarse.data(), 8, 8, kept, TRUE));
    ASSERT_TRUE(BuildRGBTextureBuffer(fine.data(), 16, 16, staged, FALSE));
    CTextureDrape drape;
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 0, kept, TRUE));
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 1, staged, FALSE));
    EXPECT_EQ(drape.GetLevelCount(), 6);

    ASSERT_TRUE(drape.LoadFromOpenGl(0));
    GLint format = 0;
    glBindTexture(GL_TEXTURE_2D, drape.GetTextureName());
    // The RGB level was handed over last, so a format remembered per drape rather than per slot
    // would show up here as the wrong internal format.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    EXPECT_EQ(drape.GetStagingLevel(), -1) << "the attempt empties the staging slot";

    // Hand the fine level over again and step up to it.
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 1, staged, FALSE));
    ASSERT_TRUE(drape.LoadFromOpenGl(1));
    EXPECT_EQ(drape.GetWidthInOpenGl(), 16);
    // An exact match is possible because this level is uncompressed; the DXT1 level below needs
    // the tolerance.
    EXPECT_EQ(ReadBack(drape.GetTextureName(), 16, 16), fine);
    // And back down to the kept compressed level, from its own bytes.
    ASSERT_TRUE(drape.LoadFromOpenGl(0));
    EXPECT_EQ(drape.GetWidthInOpenGl(), 8);
    const std::vector<uint8_t> back = ReadBack(drape.GetTextureName(), 8, 8);
    for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], coarse[i], 8) << i;
    // OpenGL keeps an error until it is asked for, so this one check covers the uploads and
    // read-backs above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTest, SingleLevelTextureFilesLoadAsLevelZero)
{
    const std::vector<uint8_t> rgb = Pattern(8, 8);
    CByteArray buffer;
    // Without the last argument the buffer gets the level 0 header with a count of 1, which the
    // drape reports after loading.
    ASSERT_TRUE(BuildS3TCTextureBuffer(rgb.data(), 8, 8, buffer));
    viewer_test::WriteFile(PathOf("sea.txc"), buffer.vec());
    CTextureDrape drape;
    ASSERT_TRUE(drape.LoadTextureFromFile(0, PathOf("sea.txc").c_str(), TRUE));
    EXPECT_EQ(drape.GetKeptLevel(), 0);
    EXPECT_EQ(drape.GetLevelCount(), 1);
    // Unlike a refused buffer, which resets the drape, a file that cannot be read leaves the kept
    // level in place.
    EXPECT_FALSE(drape.LoadTextureFromFile(0, PathOf("missing.txc").c_str(), TRUE));
    EXPECT_EQ(drape.GetKeptLevel(), 0) << "a missing file changes nothing";
}

// Edges double from level to level. For a first argument of 3 they start at 128, so 4096 = 128 *
// 2^5 is level 5; for 4 they start at 512, so 4096 is level 3 and 256 is too small. An edge
// between two steps, such as 300, gives -1 and is not rounded.
TEST(TextureBuffers, LevelIndexOfAnEdge)
{
    EXPECT_EQ(GetTextureLevelIndex(3, 128), 0);
    EXPECT_EQ(GetTextureLevelIndex(3, 512), 2);
    EXPECT_EQ(GetTextureLevelIndex(3, 4096), 5);
    EXPECT_EQ(GetTextureLevelIndex(4, 512), 0);
    EXPECT_EQ(GetTextureLevelIndex(4, 4096), 3);
    EXPECT_EQ(GetTextureLevelIndex(4, 256), -1);
    EXPECT_EQ(GetTextureLevelIndex(3, 300), -1);
    EXPECT_EQ(GetTextureLevelIndex(5, 512), -1);
}

}  // namespace
