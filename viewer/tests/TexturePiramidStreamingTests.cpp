// The pyramid's streaming and editing operations on a real drape (the demo
// territory's hill-shaded drape of an island tile, 256 x 256, written as a
// four-level pyramid): levels read into memory and uploaded to OpenGL, the
// level table kept in another file, an image fused into the finest level,
// one level rewritten; each checked against the file's bytes read here by
// their offsets, and corrupt files and tables refused without a crash.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DemoTerritory.h"
#include "TextureBuffer.h"
#include "TexturePiramid.h"
#include "ViewerTestSupport.h"
#include "scene/ModelTinMesh.h"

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

constexpr int kSide = 256;

// The demo's drape of an island tile, north up.
void DrapeImage(QzimageHandle h)
{
    const demoterritory::CDemoTerrain terrain(demoterritory::Parameters{});
    int column = -1, row = -1;
    for (int c = 0; c < 16 && column < 0; ++c)
        for (int r = 0; r < 16 && column < 0; ++r)
            if (terrain.IsDetailedTile(c, r)) column = c, row = r;
    ASSERT_GE(column, 0);
    const std::vector<uint8_t> rgb = terrain.DrapePixels(column, row, kSide);
    MakeImage(h, kSide, kSide, [&](int x, int y) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    });
}

// A level's place in the file found by walking its headers (not the
// reader's doubling rule): offset of the pixels, size, sides.
struct Place {
    size_t offset, size;
    int width, height;
};
std::vector<Place> WalkLevels(const std::vector<uint8_t>& file)
{
    std::vector<Place> places;
    const int count = IntAt(file, 0), kind = IntAt(file, 4);
    size_t at = 8;
    for (int i = 0; i < count && at + 16 <= file.size(); ++i) {
        const int w = IntAt(file, at + 8), h = IntAt(file, at + 12);
        const size_t size = kind == 3 ? static_cast<size_t>(w) * h * 3 : static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * 8;
        places.push_back({at + 16, size, w, h});
        at += 16 + size;
    }
    return places;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n)
{
    return std::vector<uint8_t>(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n));
}

class Pyramid : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        DrapeImage(drape.h);
        path = PathOf("drape.tex");
        ASSERT_EQ(WriteTexturePiramid(path.c_str(), drape.h, 2, 3, 32), 4);
        bytes = ReadFile(path);
        places = WalkLevels(bytes);
        ASSERT_EQ(places.size(), 4u);
        ASSERT_TRUE(pyramid.Open(path.c_str()));
    }
    Image drape;
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<Place> places;
    CListTexturePiramid pyramid;
};

TEST_F(Pyramid, LevelsReadIntoMemoryAreTheFilesBytes)
{
    EXPECT_EQ(pyramid.GetLevelInRam(), -1);
    for (int level = 0; level < 4; ++level) {
        ASSERT_TRUE(pyramid.LoadDiskToRamEx(level)) << level;
        EXPECT_EQ(pyramid.GetLevelInRam(), level);
        EXPECT_EQ(pyramid.GetRamBuffer().vec(), Slice(bytes, places[level].offset, places[level].size)) << level;
    }
    // Past the finest: clamped to the highest level present.
    ASSERT_TRUE(pyramid.LoadDiskToRamEx(9));
    EXPECT_EQ(pyramid.GetLevelInRam(), 3);
    ASSERT_TRUE(pyramid.LoadDiskToRamEx(0));
    EXPECT_EQ(pyramid.GetRamBuffer().GetSize(), 32 * 32 * 3);
    ASSERT_TRUE(pyramid.UnLoadFromRamEx());
    EXPECT_EQ(pyramid.GetLevelInRam(), -1);
    EXPECT_EQ(pyramid.GetRamBuffer().GetSize(), 0);
    EXPECT_FALSE(pyramid.LoadDiskToRamEx(-1));
}

TEST_F(Pyramid, CorruptFilesAreRefusedWhenRead)
{
    // Cut inside level 2's pixels: level 2 is present but cannot be read;
    // the clamp to it fails cleanly and level 1 still reads.
    const std::string cut = PathOf("cut.tex");
    WriteFile(cut, Slice(bytes, 0, places[2].offset + 100));
    CListTexturePiramid truncated;
    ASSERT_TRUE(truncated.Open(cut.c_str()));
    EXPECT_EQ(truncated.GetHighestLevel(), 2);
    EXPECT_FALSE(truncated.LoadDiskToRamEx(3));
    EXPECT_EQ(truncated.GetLevelInRam(), -1);
    EXPECT_TRUE(truncated.LoadDiskToRamEx(1));
    // No level count: no levels, nothing to stream or upload.
    const std::string empty = PathOf("empty.tex");
    std::vector<uint8_t> none;
    PutInts(none, {0, 3});
    WriteFile(empty, none);
    CListTexturePiramid nothing;
    ASSERT_TRUE(nothing.Open(empty.c_str()));
    EXPECT_FALSE(nothing.LoadDiskToRamEx(0));
    EXPECT_FALSE(nothing.LoadFromOpenGlEx(0, nullptr));
    Image image;
    EXPECT_FALSE(nothing.GetLevelImageClamped(image.h, 0));
    EXPECT_FALSE(nothing.WriteLevelFromImage(0, drape.h));
    // The file removed under an opened pyramid.
    fs::remove(cut);
    EXPECT_FALSE(truncated.LoadDiskToRamEx(0));
}

// The texture bound now as blue, green, red rows.
std::vector<uint8_t> BoundPixels(int w, int h)
{
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR_EXT, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
}

TEST_F(Pyramid, TheLevelNearestTheWantedOneGoesToOpenGlOnce)
{
    CModelTinMesh mesh;
    EXPECT_FALSE(pyramid.LoadFromOpenGlEx(3, &mesh)) << "nothing in memory";
    ASSERT_TRUE(pyramid.LoadDiskToRamEx(1));
    ASSERT_TRUE(pyramid.LoadFromOpenGlEx(3, &mesh));
    EXPECT_EQ(pyramid.GetLevelInOpenGl(), 1);
    ASSERT_TRUE(pyramid.Bind(TRUE));
    EXPECT_EQ(BoundPixels(64, 64), Slice(bytes, places[1].offset, places[1].size));
    // The finest level read: nearer to 3 than level 1, so it replaces it.
    ASSERT_TRUE(pyramid.LoadDiskToRamEx(3));
    ASSERT_TRUE(pyramid.LoadFromOpenGlEx(3, &mesh));
    EXPECT_EQ(pyramid.GetLevelInOpenGl(), 3);
    EXPECT_EQ(pyramid.GetLevel(1)->GetTextureName(), static_cast<GLuint>(-1)) << "the old texture is deleted";
    ASSERT_TRUE(pyramid.Bind(TRUE));
    EXPECT_EQ(BoundPixels(kSide, kSide), Slice(bytes, places[3].offset, places[3].size));
    // A coarser level in memory is not nearer: the finest stays.
    ASSERT_TRUE(pyramid.LoadDiskToRamEx(0));
    ASSERT_TRUE(pyramid.LoadFromOpenGlEx(3, &mesh));
    EXPECT_EQ(pyramid.GetLevelInOpenGl(), 3);
    // The first upload entered the pyramid in the mesh's register, which
    // unloads it.
    EXPECT_TRUE(mesh.UnLoadAllPyramids());
    EXPECT_EQ(pyramid.GetLevelInOpenGl(), -1);
}

TEST_F(Pyramid, TheLevelTableKeptInAnotherFileReadsBackAsOpened)
{
    const std::string table = PathOf("drape.drp");
    std::FILE* out = std::fopen(table.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_TRUE(pyramid.WriteTexturesInfoFromDrapeFile(out));
    std::fclose(out);
    const std::vector<uint8_t> written = ReadFile(table);
    ASSERT_EQ(written.size(), 12u + 4 * 16u);
    EXPECT_EQ(IntAt(written, 0), 4);
    EXPECT_EQ(IntAt(written, 4), GL_BGR_EXT);
    EXPECT_EQ(IntAt(written, 8), 3);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<size_t>(IntAt(written, 12 + 16 * i)), places[i].size);
        EXPECT_EQ(static_cast<size_t>(IntAt(written, 16 + 16 * i)), places[i].offset);
        EXPECT_EQ(IntAt(written, 20 + 16 * i), places[i].width);
        EXPECT_EQ(IntAt(written, 24 + 16 * i), places[i].height);
    }
    auto read = [&](const std::vector<uint8_t>& tableBytes, const std::string& pyramidPath, CListTexturePiramid& p) {
        const std::string f = PathOf("t.drp");
        WriteFile(f, tableBytes);
        std::FILE* in = std::fopen(f.c_str(), "rb");
        const BOOL ok = p.ReadTexturesInfoFromDrapeFile(in, pyramidPath.c_str(), 3);
        std::fclose(in);
        return ok;
    };
    CListTexturePiramid back;
    ASSERT_TRUE(read(written, path, back));
    EXPECT_EQ(back.GetTableRead(), 1);
    ASSERT_EQ(back.GetLevelCount(), 4);
    EXPECT_EQ(back.GetHighestLevel(), 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back.GetLevel(i)->GetOffset(), pyramid.GetLevel(i)->GetOffset());
        EXPECT_EQ(back.GetLevel(i)->GetSize(), pyramid.GetLevel(i)->GetSize());
        EXPECT_EQ(back.GetLevel(i)->GetWidth(), pyramid.GetLevel(i)->GetWidth());
    }
    Image finest;
    ASSERT_TRUE(back.GetLevelImage(finest.h, 3));
    EXPECT_EQ(PixelAt(finest.h, 100, 60), PixelAt(drape.h, 100, 60));
    // The pyramid file cut inside level 3's pixels: level 3 still begins
    // before the end, cut before them it does not.
    const std::string cut = PathOf("cut.tex");
    WriteFile(cut, Slice(bytes, 0, places[3].offset + 1));
    ASSERT_TRUE(read(written, cut, back));
    EXPECT_EQ(back.GetHighestLevel(), 3);
    WriteFile(cut, Slice(bytes, 0, places[3].offset - 16));
    ASSERT_TRUE(read(written, cut, back));
    EXPECT_EQ(back.GetHighestLevel(), 2);

    // No count: TRUE with no levels. Corrupt tables: FALSE with no levels.
    std::vector<uint8_t> zero;
    PutInts(zero, {0});
    ASSERT_TRUE(read(zero, path, back));
    EXPECT_EQ(back.GetLevelCount(), 0);
    struct Case {
        const char* what;
        size_t at;  // byte to overwrite with value (or the length to cut to when value is -99)
        int value;
    } cases[] = {
        {"lying size", 12 + 16 * 2, 1000},
        {"offset off the layout", 16 + 16 * 1, 24},
        {"sides not doubling", 20 + 16 * 3, 200},
        {"negative side", 24 + 16 * 0, -32},
        {"count beyond any file", 0, 1 << 30},
        {"cut inside an entry", 12 + 16 * 2 + 6, -99},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = written;
        if (c.value == -99) {
            bad.resize(c.at);
        } else {
            for (int i = 0; i < 4; ++i) bad[c.at + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.value) >> (8 * i));
        }
        CListTexturePiramid refused;
        EXPECT_FALSE(read(bad, path, refused)) << c.what;
        EXPECT_EQ(refused.GetLevelCount(), 0) << c.what;
        EXPECT_FALSE(refused.LoadDiskToRamEx(0)) << c.what;
    }
}

TEST_F(Pyramid, ClampedLevelImagesStopAtTheFinest)
{
    Image finest, clamped, coarse;
    ASSERT_TRUE(pyramid.GetLevelImage(finest.h, 3));
    ASSERT_TRUE(pyramid.GetLevelImageClamped(clamped.h, 12));
    ASSERT_EQ(Qzimage_GetWidth(clamped.h), kSide);
    for (int y = 0; y < kSide; y += 17)
        for (int x = 0; x < kSide; x += 13) ASSERT_EQ(PixelAt(clamped.h, x, y), PixelAt(drape.h, x, y));
    ASSERT_TRUE(pyramid.GetLevelImageClamped(coarse.h, 0));
    EXPECT_EQ(Qzimage_GetWidth(coarse.h), 32);
    EXPECT_FALSE(pyramid.GetLevelImageClamped(coarse.h, -1));
}

TEST_F(Pyramid, AnImageFusedIntoTheFinestLevelMakesANewPyramid)
{
    // Half over the drape, white left out.
    Image overlay;
    MakeImage(overlay.h, kSide, kSide, [](int x, int y) {
        if ((x / 32 + y / 32) % 2 == 0) return std::array<int, 3>{255, 255, 255};
        return std::array<int, 3>{x, 40, 255 - y};
    });
    CPiramidFusion blend;
    blend.skipColour = 1;
    blend.red = blend.green = blend.blue = 255;
    blend.opacity = 0.5;
    const std::string target = PathOf("fused.tex");
    ASSERT_TRUE(pyramid.FuseImage(target.c_str(), overlay.h, 2, 3, blend));
    CListTexturePiramid fused;
    ASSERT_TRUE(fused.Open(target.c_str()));
    ASSERT_EQ(fused.GetLevelCount(), 4);
    Image finest;
    ASSERT_TRUE(fused.GetLevelImage(finest.h, 3));
    int worst = 0;
    for (int y = 0; y < kSide; y += 3)
        for (int x = 0; x < kSide; x += 5) {
            const auto d = PixelAt(drape.h, x, y), o = PixelAt(overlay.h, x, y), f = PixelAt(finest.h, x, y);
            const bool skipped = o == std::array<int, 3>{255, 255, 255};
            for (int c = 0; c < 3; ++c) {
                const int want = skipped ? d[c] : static_cast<int>(0.5 * d[c] + 0.5 * o[c]);
                worst = std::max(worst, std::abs(f[c] - want));
            }
        }
    EXPECT_LE(worst, 1);
    // The source pyramid is untouched.
    EXPECT_EQ(ReadFile(path), bytes);

    // A smaller image is resized to the level: still four levels.
    Image small;
    MakeImage(small.h, 64, 64, [](int, int) { return std::array<int, 3>{0, 0, 200}; });
    blend.skipColour = 0;
    blend.opacity = 1.0;
    ASSERT_TRUE(pyramid.FuseImage(target.c_str(), small.h, 2, 3, blend));
    ASSERT_TRUE(fused.Open(target.c_str()));
    ASSERT_TRUE(fused.GetLevelImage(finest.h, 3));
    EXPECT_EQ(Qzimage_GetWidth(finest.h), kSide);
    EXPECT_EQ(PixelAt(finest.h, 128, 128), (std::array<int, 3>{0, 0, 200}));
    // The level resized to a larger image gives five levels: refused, and
    // the target keeps what it held.
    const std::vector<uint8_t> before = ReadFile(target);
    Image large;
    MakeImage(large.h, 512, 512, [](int, int) { return std::array<int, 3>{9, 9, 9}; });
    blend.resizeImage = 0;
    EXPECT_FALSE(pyramid.FuseImage(target.c_str(), large.h, 2, 3, blend));
    EXPECT_EQ(ReadFile(target), before);
    for (const auto& e : fs::directory_iterator(m_folder))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Pyramid, OneLevelRewrittenLeavesTheOthersAsTheyWere)
{
    Image flat;
    MakeImage(flat.h, 128, 128, [](int x, int) { return std::array<int, 3>{x, 7, 200}; });
    ASSERT_TRUE(pyramid.LoadDiskToRamEx(2));
    ASSERT_TRUE(pyramid.WriteLevelFromImage(2, flat.h));
    EXPECT_EQ(pyramid.GetLevelInRam(), -1) << "the old copy in memory is dropped";
    const std::vector<uint8_t> after = ReadFile(path);
    ASSERT_EQ(after.size(), bytes.size());
    const Place& p = places[2];
    EXPECT_EQ(Slice(after, 0, p.offset - 16), Slice(bytes, 0, p.offset - 16));
    EXPECT_EQ(Slice(after, p.offset + p.size, bytes.size() - p.offset - p.size),
              Slice(bytes, p.offset + p.size, bytes.size() - p.offset - p.size));
    EXPECT_EQ(IntAt(after, p.offset - 8), 128);
    // Blue, green, red rows of the new image.
    for (int x = 0; x < 128; x += 9) {
        EXPECT_EQ(after[p.offset + 3 * x], 200);
        EXPECT_EQ(after[p.offset + 3 * x + 1], 7);
        EXPECT_EQ(after[p.offset + 3 * x + 2], x);
    }
    // An image of another size, or a level that does not exist: refused, the
    // file as it was.
    EXPECT_FALSE(pyramid.WriteLevelFromImage(1, flat.h));
    EXPECT_FALSE(pyramid.WriteLevelFromImage(4, flat.h));
    EXPECT_EQ(ReadFile(path), after);

    // A compressed pyramid: the level is compressed by the driver again.
    const std::string txc = PathOf("drape.txc");
    ASSERT_EQ(WriteTexturePiramid(txc.c_str(), drape.h, 2, 4, 32), 4);
    CListTexturePiramid compressed;
    ASSERT_TRUE(compressed.Open(txc.c_str()));
    Image red;
    MakeImage(red.h, 64, 64, [](int, int) { return std::array<int, 3>{255, 0, 0}; });
    ASSERT_TRUE(compressed.WriteLevelFromImage(1, red.h));
    CListTexturePiramid reopened;
    ASSERT_TRUE(reopened.Open(txc.c_str()));
    Image level;
    ASSERT_TRUE(reopened.GetLevelImage(level.h, 1));
    EXPECT_EQ(PixelAt(level.h, 30, 30), (std::array<int, 3>{255, 0, 0}));
}

}  // namespace
