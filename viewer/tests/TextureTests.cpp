// The texture object: ".txc" files handed to OpenGL as they are, images
// through the raster library, built-in bitmaps, transparency and filters.
#include <cstring>

#include "Texture.h"
#include "TextureBuffer.h"
#include "ViewerResources.h"
#include "ViewerTestSupport.h"

namespace {

using viewer_test::GlTest;
using viewer_test::Image;
using viewer_test::MakeImage;
using viewer_test::PutInts;
using viewer_test::WriteFile;

// Builds a file of six ints followed by filler. The first two words are the markers 1 and 4 that
// the loader insists on, and the sides come last. The amount of data is not derived from the
// sides, so a test can declare a size that its data does not fill.
std::vector<uint8_t> TxcFile(int format, int width, int height, size_t dataBytes)
{
    std::vector<uint8_t> bytes;
    PutInts(bytes, {1, 4, format, 3, width, height});
    bytes.resize(bytes.size() + dataBytes, 0x55);
    return bytes;
}

// Reads from whatever texture is bound to GL_TEXTURE_2D, so the caller must have had a successful
// Bind just before. The result stays 0 if OpenGL rejects the query.
GLint BoundParameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

// Asks about level 0 alone. A test for mipmaps has to query level 1 itself.
GLint LevelParameter(GLenum name)
{
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    return value;
}

TEST(NearestPowerOfTwo, RoundsToTheNearerPowerWithTiesGoingDown)
{
    // The tie between 512 and 1024 is 768, which goes down, while 769 goes up. In the same way 3
    // lies midway between 2 and 4 and gives 2. The last two cases mark the upper limit: 2^23 is
    // still answered, one more gives -1.
    const std::pair<int, int> cases[] = {{513, 512}, {1000, 1024}, {767, 512}, {768, 512}, {769, 1024}, {257, 256},
                                         {384, 256}, {385, 512},   {2, 2},      {3, 2},      {8388608, 8388608},
                                         {8388609, -1}};
    for (auto [v, expected] : cases) EXPECT_EQ(NearestPowerOfTwo(v), expected) << v;
    // Callers pass a side + 1.
    EXPECT_EQ(NearestPowerOfTwo(256 + 1), 256);
    // The added one shifts the tie for the side itself: 383 becomes 384, the exact middle of 256
    // and 512, and goes down, while a side of 384 becomes 385 and goes up.
    EXPECT_EQ(NearestPowerOfTwo(383 + 1), 256);
    EXPECT_EQ(NearestPowerOfTwo(384 + 1), 512);
}

TEST_F(GlTest, TxcFilesUploadTheirBlocksAsTheyAre)
{
    struct Case {
        const char* name;
        int format, width, height;
        int size;
    };
    // Sizes follow from 4 x 4 blocks, with partial blocks rounded up: 8 bytes a block for DXT1, 16
    // for DXT5. So 256 x 256 is 64 x 64 x 8 = 32768, 100 x 60 is 25 x 15 x 16 = 6000, and 5 x 3 is
    // 2 x 1 x 8 = 16. The mixed-case suffixes show that the file kind is recognised whatever the
    // case.
    const Case cases[] = {
        {"a.TXC", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 256, 256, 32768},
        {"b.txc", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 100, 60, 6000},
        {"c.Txc", GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 5, 3, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(PathOf(c.name), TxcFile(c.format, c.width, c.height, static_cast<size_t>(c.size)));
        CTexture texture;
        ASSERT_TRUE(texture.Load(PathOf(c.name).c_str(), 1, 0, 0, 0, 0, 0));
        EXPECT_EQ(texture.GetSize(), c.size);
        EXPECT_EQ(texture.GetWidth(), c.width);
        EXPECT_EQ(texture.GetHeight(), c.height);
        EXPECT_EQ(texture.GetFileName(), CString(PathOf(c.name).c_str()));
        ASSERT_TRUE(texture.Bind(GL_MODULATE));
        // Format and size are asked of OpenGL, not of the object, so a load that unpacked the
        // blocks and uploaded plain pixels would fail here.
        EXPECT_EQ(LevelParameter(GL_TEXTURE_INTERNAL_FORMAT), c.format);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_COMPRESSED_IMAGE_SIZE), c.size);
        EXPECT_EQ(BoundParameter(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
        EXPECT_EQ(BoundParameter(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    }
}

TEST_F(GlTest, BadTxcFilesLeaveTheTextureAsItWas)
{
    std::vector<uint8_t> wrongMarker = TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 8);
    // The words are stored low byte first, so changing byte 0 turns the first word from 1 into 2.
    // Byte 4 does the same for the second word below.
    wrongMarker[0] = 2;
    std::vector<uint8_t> wrongKind = TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 8);
    wrongKind[4] = 3;
    std::vector<uint8_t> headerCut = TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 8);
    // The header takes 24 bytes; with 20 the height is missing.
    headerCut.resize(20);
    // An 8 x 8 DXT1 image needs 2 x 2 blocks of 8 bytes, 32 in all, so 31 is one short. Sides of
    // 2^30 would need 2^59 bytes, which overflows 32-bit arithmetic and could then seem to fit the
    // 8 bytes present.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"short data", TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 8, 31)},
        {"huge sides", TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1 << 30, 1 << 30, 8)},
        {"negative side", TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, -4, 4, 8)},
        {"zero side", TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 4, 8)},
        {"header cut", headerCut},
        {"marker not 1", wrongMarker},
        {"second word not 4", wrongKind},
    };
    WriteFile(PathOf("good.txc"), TxcFile(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 8));
    CTexture texture;
    ASSERT_TRUE(texture.Load(PathOf("good.txc").c_str(), 1, 0, 0, 0, 0, 0));
    // The same name and width after each failure show that a file is checked before the current
    // texture is given up.
    const GLint name = texture.GetTextureName();
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        WriteFile(PathOf("bad.txc"), bytes);
        EXPECT_FALSE(texture.Load(PathOf("bad.txc").c_str(), 1, 0, 0, 0, 0, 0));
        EXPECT_EQ(texture.GetTextureName(), name);
        EXPECT_EQ(texture.GetWidth(), 4);
    }
    EXPECT_FALSE(texture.Load(PathOf("missing.txc").c_str(), 1, 0, 0, 0, 0, 0));
    EXPECT_FALSE(texture.Load("", 1, 0, 0, 0, 0, 0));
    EXPECT_EQ(texture.GetTextureName(), name);
}

TEST_F(GlTest, ImageSidesFollowTheFilterType)
{
    Image image;
    MakeImage(image.h, 300, 200, [](int x, int y) { return std::array<int, 3>{x % 256, y % 256, 90}; });
    struct Case {
        int type, width, height;
        GLint minFilter;
    };
    // For types 0, 1 and 3 the sides go to the nearest power of two: 300 is looked up as 301,
    // below the middle 384, and gives 256; 200 is looked up as 201, above the middle 192, and also
    // gives 256. Type 2 keeps the image's own sides.
    const Case cases[] = {{0, 256, 256, GL_NEAREST},
                          {1, 256, 256, GL_NEAREST},
                          {2, 300, 200, GL_LINEAR_MIPMAP_NEAREST},
                          {3, 256, 256, GL_LINEAR_MIPMAP_LINEAR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CTexture texture;
        ASSERT_TRUE(texture.CreateFromImage(image.h, c.type, 0, 0, 0, 0, 0));
        EXPECT_EQ(texture.GetWidth(), c.width);
        EXPECT_EQ(texture.GetHeight(), c.height);
        // The size counts three bytes a pixel for level 0 only; the mipmaps of types 2 and 3 are
        // not added.
        EXPECT_EQ(texture.GetSize(), c.width * c.height * 3);
        ASSERT_TRUE(texture.Bind(GL_REPLACE));
        EXPECT_EQ(BoundParameter(GL_TEXTURE_MIN_FILTER), c.minFilter);
        EXPECT_EQ(BoundParameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
        GLint level1 = 0;
        // OpenGL reports a width of 0 for a level that was never defined, which tells whether
        // mipmaps were built.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
        EXPECT_EQ(level1 > 0, c.type >= 2) << "mipmaps only for types 2 and 3";
    }
    EXPECT_EQ(Qzimage_GetWidth(image.h), 300) << "the caller's image is untouched";
}

TEST_F(GlTest, TransparentColourWithToleranceBecomesClearBlack)
{
    Image image;
    // Four pixels a row: (5, 9, 10) inside tolerance 10 of black, (5, 9, 11) outside.
    MakeImage(image.h, 4, 1, [](int x, int) {
        return x == 0 ? std::array<int, 3>{5, 9, 10} : x == 1 ? std::array<int, 3>{5, 9, 11}
                                                              : std::array<int, 3>{200, 100, 50};
    });
    CTexture texture;
    // The arguments are filter type 2, transparency kind 3, the colour (0, 0, 0) and the tolerance
    // 10. The tolerance applies to each channel by itself and includes the limit: (5, 9, 10)
    // differs by 24 in sum yet still matches, and (5, 9, 11) fails on its last channel alone.
    ASSERT_TRUE(texture.CreateFromImage(image.h, 2, 3, 0, 0, 0, 10));
    ASSERT_TRUE(texture.Bind(GL_MODULATE));
    EXPECT_EQ(BoundParameter(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    uint8_t rgba[4 * 4];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The colour is cleared along with the alpha; pixels that do not match keep their colour and
    // get alpha 255.
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rgba + 4, rgba + 8), (std::vector<uint8_t>{5, 9, 11, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rgba + 8, rgba + 12), (std::vector<uint8_t>{200, 100, 50, 255}));
    EXPECT_EQ(texture.GetSize(), 4 * 1 * 4);
}

TEST_F(GlTest, ImageWithoutTransparentColourStaysOpaqueForKindOne)
{
    Image image;
    MakeImage(image.h, 8, 8, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    CTexture texture;
    // The colour passed is the one that fills the whole image, so if kind 1 applied it, every
    // pixel would turn clear. Three bytes a pixel and no alpha bits show that it is ignored.
    ASSERT_TRUE(texture.CreateFromImage(image.h, 1, 1, 1, 2, 3, 0));
    ASSERT_TRUE(texture.Bind(GL_MODULATE));
    EXPECT_EQ(texture.GetSize(), 8 * 8 * 3);
    EXPECT_EQ(BoundParameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_ALPHA_SIZE), 0);
}

TEST_F(GlTest, RowsOfNarrowImagesAreWalkedWithTheirPadding)
{
    // Two pixels a row take six bytes, padded to eight in the image.
    Image image;
    MakeImage(image.h, 2, 2, [](int x, int y) { return std::array<int, 3>{10 + x, 20 + y, 30 + x + y}; });
    // The padding is what this test depends on: with rows of six bytes, a walk that ignored the
    // row width would give the right result too.
    ASSERT_EQ(Qzimage_GetEffWidth(image.h), 8);
    CTexture texture;
    ASSERT_TRUE(texture.CreateFromImage(image.h, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(texture.GetWidth(), 2);
    ASSERT_TRUE(texture.Bind(GL_MODULATE));
    uint8_t rgb[2 * 2 * 3];
    // With the default alignment of 4, OpenGL would place the second row at byte 8 and write past
    // the 12-byte buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    // Texture row 0 is the image's stored row 0, the bottom one (y = 1).
    const uint8_t expected[] = {10, 21, 31, 11, 21, 32, 10, 20, 30, 11, 20, 31};
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 12), std::vector<uint8_t>(expected, expected + 12));
}

TEST_F(GlTest, BindAndDeleteOnAnEmptyTexture)
{
    CTexture texture;
    // Bind is tried with texturing on and then off, because a failing Bind that switched it either
    // way would go unnoticed in one of the two states.
    glEnable(GL_TEXTURE_2D);
    EXPECT_FALSE(texture.Bind(GL_MODULATE));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glDisable(GL_TEXTURE_2D);
    EXPECT_FALSE(texture.Bind(GL_MODULATE));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(texture.Delete());
    EXPECT_EQ(texture.GetTextureName(), -1);
}

TEST_F(GlTest, BuiltInSkyBitmapMakesATexture)
{
    CTexture texture;
    ASSERT_TRUE(texture.LoadFromResource(IDB_SKY, 3, 0, 0, 0, 0, 0));
    EXPECT_EQ(texture.GetWidth(), 256);
    EXPECT_EQ(texture.GetHeight(), 256);
    const GLint name = texture.GetTextureName();
    EXPECT_FALSE(texture.LoadFromResource(4711, 3, 0, 0, 0, 0, 0));
    EXPECT_EQ(texture.GetTextureName(), name) << "an unknown resource leaves the texture";
    // The sky tiles: its left and right columns, top and bottom rows are near.
    VortanaBitmap* sky = LoadViewerBitmap(IDB_SKY);
    // This is a separate copy of the bitmap, owned by the test and freed at the end. The checks
    // after this one are EXPECT, so a failure still reaches the free.
    ASSERT_NE(sky, nullptr);
    int worst = 0;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            // Pixels take four bytes, of which the first three are compared. This line sets column
            // 0 against column 255 in row i, the next one row 0 against row 255 in column i.
            worst = std::max(worst, std::abs(sky->bits[i * sky->stride + c] - sky->bits[i * sky->stride + 255 * 4 + c]));
            worst = std::max(worst, std::abs(sky->bits[i * 4 + c] - sky->bits[255 * sky->stride + i * 4 + c]));
        }
    EXPECT_LT(worst, 16);
    // Saves the sky as a picture for viewing by eye, only when the variable names a folder.
    if (const char* dir = std::getenv("VIEWER_TEST_PNG_DIR")) {
        Image picture;
        Qzimage_CreateFromBitmap(picture.h, sky);
        Qzimage_Save(picture.h, (std::string(dir) + "/sky.png").c_str(), 3);
    }
    VortanaBitmapFree(sky);
}

TEST_F(GlTest, ImageFilesLoadThroughTheRasterLibrary)
{
    Image image;
    MakeImage(image.h, 16, 16, [](int x, int) { return std::array<int, 3>{x * 16, 0, 0}; });
    ASSERT_EQ(Qzimage_Save(image.h, PathOf("pic.png").c_str(), 3), 1);
    CTexture texture;
    ASSERT_TRUE(texture.Load(PathOf("pic.png").c_str(), 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(texture.GetWidth(), 16);
    EXPECT_EQ(texture.GetFileName(), CString(PathOf("pic.png").c_str()));
    // Unlike a bad ".txc" file, which keeps the old texture, a failed image load drops both the
    // texture and the file name.
    EXPECT_FALSE(texture.Load(PathOf("none.png").c_str(), 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(texture.GetTextureName(), -1) << "a failed image load empties the object";
    EXPECT_EQ(texture.GetFileName(), CString(""));
}

}  // namespace
