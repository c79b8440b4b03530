// Overlay vectors: tile and theme paths, the ".olv" list, zipped ".t32"
// tiles read back by libzip and unzip, the tile request states, a tile laid
// over a drawn quad on the second texture unit through Mesa, theme removal
// and the combining machinery's folder and worker.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../tests/ViewerTestSupport.h"
#include "OverlayVector.h"
#include "OverlayVectorCombine.h"

namespace {

namespace fs = std::filesystem;

// Sets the process-wide flag for one scope. The destructor puts the earlier value back even when a
// failed ASSERT leaves the test early, so other tests still see the value they expect.
class ZippedFlag {
public:
    // exchange stores the new value and returns the old one in a single step, which is what the
    // destructor later restores.
    explicit ZippedFlag(int value) : m_before(ZippedArchivesFlag().exchange(value)) {}
    ~ZippedFlag() { ZippedArchivesFlag().store(m_before); }

private:
    int m_before;
};

class OverlayFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() /
                   ("olv_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        // The theme's folder has to exist before a tile is written, because WriteTile fails when
        // the folder is not there.
        fs::create_directories(m_folder / "OverlayVectors" / "ROADS");
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};

// A 32-bit image whose pixels, top row first, lie in memory as the given
// four bytes: a tile takes the image's memory as it is and OpenGL reads each
// pixel's bytes as red, green, blue, alpha.
void MakeRgbaImage(QzimageHandle h, int width, int height, const std::vector<std::array<uint8_t, 4>>& topFirst)
{
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    // In a 3 by 2 image the top row, y 0, goes to stored row 1 and starts at byte 12, while y 1
    // starts at byte 0. topFirst must hold width x height entries, as its size is not checked.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& c = topFirst[size_t(y) * width + x];
            // Stored rows run from the bottom.
            std::copy(c.begin(), c.end(), &bytes[(size_t(height - 1 - y) * width + x) * 4]);
        }
    // A fatal assertion returns from this helper alone, which is why it is void; the calling test
    // carries on with whatever the image then holds.
    ASSERT_TRUE(Qzimage_CreateFromByte32(h, width, height, bytes.data()));
}

TEST(OverlayPaths, TileNamesFollowTheZippedArchivesFlag)
{
    // Holds in any test order only as long as tests that change the flag restore it, as ZippedFlag
    // does.
    EXPECT_EQ(ZippedArchivesFlag().load(), 1) << "set from start";
    EXPECT_STREQ(COverlayVector::GetThemeFile("P", "ROADS"), "P\\OverlayVectors\\ROADS.olv");
    EXPECT_STREQ(COverlayVector::GetThemeFolder("P", "ROADS"), "P\\OverlayVectors\\ROADS");
    EXPECT_STREQ(COverlayVector::GetTileFile("P", "ROADS", 3, 4), "P\\OverlayVectors\\ROADS\\X3Y4.t32.zip");
    // This form takes the tile folder itself instead of project and theme. Negative tile numbers
    // are written with their sign.
    EXPECT_STREQ(COverlayVector::GetTileFile("D", -1, 12), "D\\X-1Y12.t32.zip");
    // Lives until the end of the test, so the path asked for next is built with the flag at 0 and
    // loses its ".zip".
    ZippedFlag off(0);
    EXPECT_STREQ(COverlayVector::GetTileFile("P", "ROADS", 3, 4), "P\\OverlayVectors\\ROADS\\X3Y4.t32");
}

TEST_F(OverlayFiles, ThemeFileRoundTripsAndRefusesCountsBeyondItsBytes)
{
    CUIntArray values;
    // The last two values have the top bit set, so a detour through signed or narrower numbers
    // would show up when they are compared.
    for (unsigned v : {0u, 1u, 7u, 0x80000000u, 0xffffffffu}) values.Add(v);
    ASSERT_TRUE(COverlayVector::WriteThemeFile(m_folder.c_str(), "ROADS", &values));
    const fs::path file = m_folder / "OverlayVectors" / "ROADS.olv";
    const auto bytes = viewer_test::ReadFile(file.string());
    // A four-byte count and five four-byte values: 4 + 5 x 4 = 24.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(viewer_test::IntAt(bytes, 0), 5);
    CUIntArray back;
    ASSERT_TRUE(COverlayVector::ReadThemeFile(m_folder.c_str(), "ROADS", &back));
    ASSERT_EQ(back.GetSize(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(back[i], values[i]);

    struct Case {
        const char* what;
        std::vector<int32_t> ints;
        bool ok;
        int count;
    };
    // The first number is the count, the others are the values. A count of 3 with two values is
    // refused, while a count of 1 with two values reads one and ignores the rest. The huge count
    // must not be multiplied by four in 32 bits, where it would overflow.
    const Case cases[] = {
        {"empty list", {0}, true, 0},
        {"negative count", {-1, 5}, false, 0},
        {"count beyond the values", {3, 1, 2}, false, 0},
        {"huge count", {0x7fffffff}, false, 0},
        {"extra bytes after the values", {1, 9, 10}, true, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw;
        for (int32_t v : c.ints) viewer_test::PutInts(raw, {v});
        viewer_test::WriteFile(file.string(), raw);
        CUIntArray read;
        EXPECT_EQ(COverlayVector::ReadThemeFile(m_folder.c_str(), "ROADS", &read) != 0, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(read.GetSize(), c.count) << c.what;
        }
    }
    // Two bytes cannot hold the four-byte count, so reading has to stop before using it.
    viewer_test::WriteFile(file.string(), {1, 0});
    EXPECT_FALSE(COverlayVector::ReadThemeFile(m_folder.c_str(), "ROADS", &back)) << "cut count";
    EXPECT_FALSE(COverlayVector::ReadThemeFile(m_folder.c_str(), "NONE", &back));
    EXPECT_FALSE(COverlayVector::WriteThemeFile((m_folder / "missing").c_str(), "ROADS", &values));
}

TEST_F(OverlayFiles, TileIsOneZipEntryNamedAfterItsFile)
{
    viewer_test::Image image;
    MakeRgbaImage(image.h, 3, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20},
                                  {21, 22, 23, 24}});
    const CString path = COverlayVector::GetTileFile(m_folder.c_str(), "ROADS", 3, 4);
    ASSERT_TRUE(COverlayVector::WriteTile(image.h, path));
    const fs::path zipFile = m_folder / "OverlayVectors" / "ROADS" / "X3Y4.t32.zip";
    // GetTileFile joins with backslashes, yet the file must turn up under real folders, so writing
    // has to treat them as separators.
    ASSERT_TRUE(fs::exists(zipFile));

    int error = 0;
    // Reading with libzip directly keeps the check independent of the class's own reader, which
    // could share a mistake with its writer.
    zip_t* zip = zip_open(zipFile.c_str(), ZIP_RDONLY, &error);
    ASSERT_TRUE(zip) << error;
    ASSERT_EQ(zip_get_num_entries(zip, 0), 1);
    EXPECT_STREQ(zip_get_name(zip, 0, 0), "X3Y4.t32");
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(zip, 0, 0, &st), 0);
    // Two four-byte sides, then four bytes a pixel: 8 + 3 x 2 x 4 = 32.
    EXPECT_EQ(st.size, 8u + 3 * 2 * 4);
    std::vector<uint8_t> tile(size_t(st.size));
    zip_file_t* entry = zip_fopen_index(zip, 0, 0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(zip_fread(entry, tile.data(), st.size), zip_int64_t(st.size));
    zip_fclose(entry);
    zip_close(zip);
    EXPECT_EQ(viewer_test::IntAt(tile, 0), 3);
    EXPECT_EQ(viewer_test::IntAt(tile, 4), 2);
    // The rows as the raster library holds them: bottom row first.
    EXPECT_EQ((std::array<int, 4>{tile[8], tile[9], tile[10], tile[11]}), (std::array<int, 4>{13, 14, 15, 16}));
    // The top row is stored last, so the final byte is the alpha of its third pixel, {9, 10, 11,
    // 12}.
    EXPECT_EQ(tile.back(), 12);

    // If the pipe cannot be opened the check is skipped. Where unzip is not installed the shell
    // still starts, and the exit status then fails the test. Errors are sent into the listing so
    // that they appear in the message.
    if (FILE* p = ::popen(("unzip -l '" + zipFile.string() + "' 2>&1").c_str(), "r")) {
        std::string listing;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) listing += buffer;
        EXPECT_EQ(::pclose(p), 0) << listing;
        // The line end after the name matters: an entry called X3Y4.t32.zip would not match.
        EXPECT_NE(listing.find("X3Y4.t32\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
    }

    // Nothing to write or nowhere to write it; an image without four bytes
    // a pixel.
    EXPECT_FALSE(COverlayVector::WriteTile(image.h, ""));
    EXPECT_FALSE(COverlayVector::WriteTile(image.h, nullptr));
    EXPECT_FALSE(COverlayVector::WriteTile(-1, path));
    EXPECT_FALSE(COverlayVector::WriteTile(image.h, (m_folder / "no" / "X0Y0.t32.zip").c_str()));
    viewer_test::Image rgb;
    viewer_test::MakeImage(rgb.h, 2, 2, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    EXPECT_FALSE(COverlayVector::WriteTile(rgb.h, (m_folder / "X1Y1.t32.zip").c_str()));
}

TEST(OverlayTileBytes, SidesAreCheckedAgainstThePixels)
{
    struct Case {
        const char* what;
        std::vector<int32_t> head;
        size_t pixelBytes;
        bool ok;
    };
    // Sides 2 and 3 need 24 bytes, so 23 is refused, while 1 by 1 needs 4 and ignores the other 5.
    // The last row asks for 2^62 bytes, which wraps to 0 in 32 bits; counted that way, 16 bytes
    // would seem enough.
    const Case cases[] = {
        {"exact", {2, 3}, 24, true},         {"spare bytes", {1, 1}, 9, true},
        {"one byte short", {2, 3}, 23, false}, {"negative width", {-2, 3}, 24, false},
        {"zero height", {2, 0}, 0, false},   {"overflowing sides", {0x40000000, 0x40000000}, 16, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw;
        viewer_test::PutInts(raw, {c.head[0], c.head[1]});
        raw.resize(raw.size() + c.pixelBytes, 7);
        CByteArray bytes;
        bytes.SetSize(int64_t(raw.size()));
        std::copy(raw.begin(), raw.end(), bytes.GetData());
        int w = 0, h = 0;
        const uint8_t* px = nullptr;
        EXPECT_EQ(COverlayVector::ParseTile(bytes, &w, &h, &px) != 0, c.ok) << c.what;
    }
    CByteArray shortHead;
    shortHead.SetSize(7);
    // Seven bytes cannot hold the two sides, and the call must refuse them without writing through
    // the null outputs.
    EXPECT_FALSE(COverlayVector::ParseTile(shortHead, nullptr, nullptr, nullptr));
}

TEST_F(OverlayFiles, RequestStatesRowByRow)
{
    const fs::path present = m_folder / "X0Y0.t32.zip";
    // The content is no archive and need not be: a request looks at whether the file exists, not
    // at what is in it.
    std::ofstream(present) << "z";
    const std::string file = present.string(), missing = (m_folder / "none.zip").string();
    enum Path { kNone, kEmpty, kMissing, kPresent };
    struct Case {
        int from;
        int kind;
        Path path;
        int to;
        bool changed;
        bool keepsPath;  // the stored path afterwards is the present file
    };
    // State 1 means asked for without a file, state 2 with one. Kind 1 asks, kind 0 drops, and
    // kinds 5 and 2 change nothing. From state 2 a path to no file keeps the old path and state,
    // but a null or empty path falls back to state 1.
    const Case cases[] = {
        // state 0
        {0, 1, kPresent, 2, true, true},   {0, 1, kMissing, 1, true, false}, {0, 1, kNone, 1, true, false},
        {0, 0, kPresent, 0, false, false}, {0, 5, kPresent, 0, false, false},
        // state 1
        {1, 1, kPresent, 2, true, true},   {1, 1, kMissing, 1, false, false}, {1, 1, kNone, 1, false, false},
        {1, 0, kNone, 0, true, false},
        // state 2
        {2, 1, kPresent, 2, false, true},  {2, 1, kMissing, 2, false, true}, {2, 1, kNone, 1, true, false},
        {2, 1, kEmpty, 1, true, false},    {2, 0, kPresent, 0, true, false}, {2, 2, kNone, 2, false, true},
    };
    for (const Case& c : cases) {
        COverlayVectorTile tile;
        // Reach the starting state through requests.
        if (c.from >= 1) tile.Request(1, nullptr);
        // The tile passes through state 1 first, so this also relies on the row that leads from 1
        // to 2.
        if (c.from == 2) tile.Request(1, file.c_str());
        ASSERT_EQ(tile.GetState(), c.from);
        const char* path = c.path == kNone      ? nullptr
                           : c.path == kEmpty   ? ""
                           : c.path == kMissing ? missing.c_str()
                                                : file.c_str();
        SCOPED_TRACE(std::to_string(c.from) + " kind " + std::to_string(c.kind) + " path " + std::to_string(c.path));
        EXPECT_EQ(tile.Request(c.kind, path) != 0, c.changed);
        EXPECT_EQ(tile.GetState(), c.to);
        EXPECT_EQ(std::string(tile.m_zipPath), c.keepsPath ? file : std::string());
    }
}

TEST_F(OverlayFiles, RemovingAThemeNeedsItsFileAndGoesOneLevelDeep)
{
    const fs::path folder = m_folder / "OverlayVectors" / "ROADS";
    fs::create_directories(folder / "L1");
    // L1 holds a plain file and can be emptied and removed; L2 holds another folder, which stops
    // its removal.
    fs::create_directories(folder / "L2" / "deeper");
    std::ofstream(folder / "X0Y0.t32.zip") << "z";
    std::ofstream(folder / "L1" / "a") << "a";
    std::ofstream(folder / "L2" / "deeper" / "b") << "b";
    // No ".olv": nothing goes, not even the folder.
    EXPECT_FALSE(COverlayVector::RemoveTheme(m_folder.c_str(), "ROADS"));
    EXPECT_TRUE(fs::exists(folder / "X0Y0.t32.zip"));
    EXPECT_TRUE(fs::exists(folder / "L1" / "a"));

    CUIntArray values;
    values.Add(1);
    ASSERT_TRUE(COverlayVector::WriteThemeFile(m_folder.c_str(), "ROADS", &values));
    // The lower-case name must match ROADS.olv and ROADS even on a file system that tells case
    // apart.
    EXPECT_TRUE(COverlayVector::RemoveTheme(m_folder.c_str(), "roads")) << "names in any case";
    EXPECT_FALSE(fs::exists(m_folder / "OverlayVectors" / "ROADS.olv"));
    EXPECT_FALSE(fs::exists(folder / "X0Y0.t32.zip"));
    EXPECT_FALSE(fs::exists(folder / "L1"));
    // Two levels down is not visited, so its folders stay.
    EXPECT_TRUE(fs::exists(folder / "L2" / "deeper" / "b"));
    EXPECT_FALSE(COverlayVector::CreateTheme());
}

class OverlayGl : public viewer_test::GlTest {};

TEST_F(OverlayGl, TileDecalsItsPixelsOverADrawnQuad)
{
    fs::create_directories(m_folder / "OverlayVectors" / "ROADS");
    // Left column opaque red, right column fully transparent green, over a
    // blue quad drawn by the first unit.
    viewer_test::Image image;
    MakeRgbaImage(image.h, 2, 1, {{255, 0, 0, 255}, {0, 255, 0, 0}});
    const CString path = COverlayVector::GetTileFile(m_folder.c_str(), "ROADS", 3, 4);
    ASSERT_TRUE(COverlayVector::WriteTile(image.h, path));
    COverlayVectorTile tile;
    ASSERT_TRUE(tile.Request(1, path));
    ASSERT_EQ(tile.GetState(), 2);
    // Loads the texture, which moves the tile from state 2 to 3, and notes the given mark. Bind
    // comes after it.
    ASSERT_TRUE(tile.Use(7));
    EXPECT_EQ(tile.GetMark(), 7);
    EXPECT_EQ(tile.GetState(), 3);
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(tile.Bind());
    auto multiTexCoord = CGlExtensions::MultiTexCoord2fARB();
    ASSERT_TRUE(multiTexCoord);
    glColor3ub(0, 0, 255);
    glBegin(GL_QUADS);
    // A vertex takes the coordinates current at the time of the glVertex call, so the second
    // unit's pair has to be given before it.
    multiTexCoord(GL_TEXTURE1_ARB, 0, 0);
    glVertex2f(-1, -1);
    multiTexCoord(GL_TEXTURE1_ARB, 1, 0);
    glVertex2f(1, -1);
    multiTexCoord(GL_TEXTURE1_ARB, 1, 1);
    glVertex2f(1, 1);
    multiTexCoord(GL_TEXTURE1_ARB, 0, 1);
    glVertex2f(-1, 1);
    glEnd();
    // glDisable acts on the active texture unit, so it has to come before the switch back to the
    // first one.
    glDisable(GL_TEXTURE_2D);
    CGlExtensions::ActiveTextureARB()(GL_TEXTURE0_ARB);
    const auto px = m_context->ReadPixels();
    auto at = [&](int x, int y) {
        const uint8_t* p = &px[(size_t(y) * 64 + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    {
        std::vector<uint8_t> bgr(64 * 64 * 3);
        // The pixels read back are red, green, blue, alpha, while the 24-bit image takes blue,
        // green, red; 2 - c turns the order round.
        for (size_t i = 0; i < 64 * 64; ++i)
            for (int c = 0; c < 3; ++c) bgr[i * 3 + size_t(c)] = px[i * 4 + size_t(2 - c)];
        viewer_test::Image shot;
        ASSERT_TRUE(Qzimage_CreateFromByte24(shot.h, 64, 64, bgr.data()));
        // With the variable set the picture outlives the test. Otherwise it goes into the test's
        // own folder. Saving is a help for the eye, so its result is not checked.
        const char* keep = std::getenv("VORTANA_TEST_PNG_DIR");
        Qzimage_Save(shot.h, ((keep ? fs::path(keep) : m_folder) / "overlay_decal.png").c_str(), 3);
    }
    // Opaque tile pixels replace the quad's colour; transparent ones let it
    // through; between the two texel centres they blend linearly.
    EXPECT_EQ(at(4, 32), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(60, 32), (std::array<int, 3>{0, 0, 255}));
    // The centre lies at u 32.5 / 64 = 0.508, between texel centres 0.25 and 0.75, so red weighs
    // about 0.484. Colour and alpha are both blended, giving red near 255 x 0.484 x 0.484 = 60 and
    // blue near 255 x 0.516 = 131, well above the limits.
    const auto mid = at(32, 32);
    EXPECT_GT(mid[0], 40);
    EXPECT_GT(mid[2], 100);

    // Dropping the file-present tile deletes its texture.
    EXPECT_TRUE(tile.Request(0, nullptr));
    EXPECT_EQ(tile.m_texture, -1);
    EXPECT_EQ(tile.GetState(), 0);
    // The request has already let the texture go, so there is nothing left to release.
    EXPECT_FALSE(tile.Release(0));
}

TEST_F(OverlayGl, WithoutMultitextureUseFailsAndBindOnlyUnbinds)
{
    fs::create_directories(m_folder / "OverlayVectors" / "ROADS");
    viewer_test::Image image;
    MakeRgbaImage(image.h, 1, 1, {{1, 2, 3, 4}});
    const CString path = COverlayVector::GetTileFile(m_folder.c_str(), "ROADS", 0, 0);
    ASSERT_TRUE(COverlayVector::WriteTile(image.h, path));
    COverlayVectorTile tile;
    tile.Request(1, path);
    // Drops the extension functions while the context stays, which stands for a driver without
    // multitexture.
    CGlExtensions::Clear();
    GLuint other = 0;
    glGenTextures(1, &other);
    // Another texture is bound first, so that the 0 read back later proves Bind unbound it and did
    // not just find nothing there.
    glBindTexture(GL_TEXTURE_2D, other);
    EXPECT_FALSE(tile.Use(1));
    // A failed Use keeps state 2 and the path, so the tile can be tried again.
    EXPECT_EQ(tile.GetState(), 2);
    EXPECT_FALSE(tile.Bind());
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glDeleteTextures(1, &other);

    // A broken archive loads nothing.
    ASSERT_TRUE(CGlExtensions::Init());
    COverlayVectorTile broken;
    const fs::path bad = m_folder / "bad.t32.zip";
    std::ofstream(bad) << "not a zip";
    broken.Request(1, bad.c_str());
    EXPECT_FALSE(broken.LoadTexture());
    EXPECT_EQ(broken.GetState(), 2);
    tile.Reset();
    EXPECT_EQ(tile.GetState(), 0);
    EXPECT_TRUE(tile.m_zipPath.IsEmpty());
}

TEST(OverlayCombine, PrivateFolderWorkerAndOwner)
{
    // Declared outside the block because the folder's name is needed after the object is gone.
    CString folder;
    {
        // The value is not used here; what counts is an address that is not null, since without an
        // owner AddFile, SetTarget and Run refuse.
        int owner = 0;
        COverlayVectorCombine combine(&owner);
        folder = combine.GetTemporaryFolder();
        ASSERT_FALSE(folder.IsEmpty());
        struct stat st;
        ASSERT_EQ(::stat(folder, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(fs::path(std::string(folder)) / "part") << "x";

        EXPECT_EQ(combine.GetTarget(), -1);
        EXPECT_FALSE(combine.SetTarget(3)) << "no file yet";
        EXPECT_FALSE(combine.Stop()) << "nothing started";
        // With no file Run answers TRUE but starts nothing, so TRUE does not prove that a worker
        // is running; the state stays 0.
        EXPECT_TRUE(combine.Run()) << "no file: nothing to start";
        EXPECT_EQ(combine.GetState(), 0);
        // SetState returns the state it replaces, so the second call both checks the 5 and puts 0
        // back before the worker runs.
        EXPECT_EQ(combine.SetState(5), 0);
        EXPECT_EQ(combine.SetState(0), 5);
        ASSERT_TRUE(combine.AddFile("a.t32"));
        // The same call failed above; it works now because a file has been added first.
        ASSERT_TRUE(combine.SetTarget(3));
        EXPECT_EQ(combine.GetTarget(), 3);
        ASSERT_TRUE(combine.Run());
        ASSERT_TRUE(combine.Stop());
        EXPECT_EQ(combine.GetState(), 0) << "the worker returned";
        // Started again and left to the destructor to stop.
        ASSERT_TRUE(combine.Start());
        // Begin refuses while the worker started just before has not been stopped.
        EXPECT_FALSE(combine.Begin());
    }
    // The destructor has to stop the worker and then remove the folder, including the "part" file
    // put there by the test.
    EXPECT_FALSE(fs::exists(std::string(folder))) << "removed with its files";

    COverlayVectorCombine orphan(nullptr);
    EXPECT_FALSE(orphan.AddFile("a"));
    EXPECT_FALSE(orphan.SetTarget(1));
    EXPECT_FALSE(orphan.Run());
    COverlayVectorCombine other(nullptr);
    // Both objects are alive at once, so their folders must differ or one would remove the other's
    // files.
    EXPECT_NE(std::string(orphan.GetTemporaryFolder()), std::string(other.GetTemporaryFolder()));
}

}  // namespace
