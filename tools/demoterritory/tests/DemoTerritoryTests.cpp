// The demo territory: the generator's rules and files, and its three views
// drawn through the viewer control, checked against the drapes' colours.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "DemoRender.h"
#include "DemoModel.h"
#include "DemoTerritory.h"
#include "Home.h"
#include "MemoryIniFile.h"
#include "Qzimage.h"
#include "RunCommand.h"
#include "GlHeaders.h"
#include "KeyState.h"
#include "Pbuffer.h"
#include "SorvexViewerCtrl.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/Airplane.h"
#include "scene/Model.h"
#include "scene/Project.h"
#include "scene/TinXXX.h"

namespace fs = std::filesystem;
using namespace demoterritory;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountEntries(const fs::path& folder, const std::string& prefix)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace

TEST(DemoTerritory, RadiusLimits)
{
    const double limit = 14.5 * kTileSize - kTileSize;  // the outer ring stays sea
    struct Case {
        double radius;
        bool ok;
    } cases[] = {{0, false}, {-5, false}, {NAN, false}, {1.0, true}, {limit, true}, {limit + 0.5, false}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckParameters({1, c.radius}, &error), c.ok) << c.radius;
        EXPECT_EQ(error.empty(), c.ok) << c.radius;
    }
}

// A flat tile must be 0 over its whole closed cell, or its neighbours'
// sides would not meet it; a detailed one must reach into the island.
TEST(DemoTerritory, FlatTilesAreZeroOverTheirClosedCellAndTheOuterRingIsSea)
{
    for (double radius : {1.0, 1500.0, 4000.0, 12150.0}) {
        const CDemoTerrain t({7, radius});
        int detailed = 0;
        for (int i = 0; i < kColumns; ++i)
            for (int j = 0; j < kRows; ++j) {
                const double x0 = kOriginX + i * kTileSize, y0 = kOriginY + j * kTileSize;
                if (t.IsDetailedTile(i, j)) {
                    ++detailed;
                    EXPECT_FALSE(i == 0 || j == 0 || i == kColumns - 1 || j == kRows - 1) << radius;
                    const double nx = std::clamp(t.CentreX(), x0, x0 + kTileSize);
                    const double ny = std::clamp(t.CentreY(), y0, y0 + kTileSize);
                    EXPECT_GT(t.Height(nx, ny), 0.0) << i << "," << j;
                    continue;
                }
                for (int a = 0; a <= 36; ++a)
                    for (int b = 0; b <= 36; ++b)
                        ASSERT_EQ(t.Height(x0 + a * 25.0, y0 + b * 25.0), 0.0) << radius << " " << i << "," << j;
                // The corner nearest the island, exactly.
                const double nx = std::clamp(t.CentreX(), x0, x0 + kTileSize);
                const double ny = std::clamp(t.CentreY(), y0, y0 + kTileSize);
                ASSERT_EQ(t.Height(nx, ny), 0.0);
            }
        EXPECT_GE(detailed, 1) << radius;
    }
}

TEST(DemoTerritory, SeedsGiveOtherIslandsAndTheSameSeedTheSameOne)
{
    const CDemoTerrain a({1, 3000}), b({1, 3000}), c({2, 3000});
    double same = 0, other = 0;
    for (int k = 0; k < 50; ++k) {
        const double x = a.CentreX() + 40.0 * k - 1000, y = a.CentreY() + 17.0 * k - 400;
        same += std::fabs(a.Height(x, y) - b.Height(x, y));
        other += std::fabs(a.Height(x, y) - c.Height(x, y));
    }
    EXPECT_EQ(same, 0.0);
    EXPECT_GT(other, 1.0);
    // The drape's first row is north: its hill shade differs from the south row.
    const auto px = a.DrapePixels(14, 18);
    EXPECT_EQ(px.size(), size_t(kDrapeSide) * kDrapeSide * 3);
}

TEST(DemoTerritory, WritesTheProjectOnceAndReusesItByItsStamp)
{
    const fs::path folder = vortana::DataFolder() / "DemoTerritory";
    bool reused = true;
    std::string error;
    ASSERT_TRUE(Generate(folder.string(), {3, 1200}, &reused, &error)) << error;
    EXPECT_FALSE(reused);
    EXPECT_EQ(ReadAll(folder / kStampFile), StampText({3, 1200}));

    CMemoryIniFile ini;
    ASSERT_TRUE(ini.Load((folder / kProjectFile).string().c_str()));
    CString smq, url, drapes, mode;
    EXPECT_TRUE(ini.ReadSection("SUPERMODEL", "smq", smq));
    EXPECT_STREQ(smq, "Demo.smq");
    EXPECT_TRUE(ini.ReadSection("SUPERMODEL", "Url", url));
    EXPECT_EQ(std::string(url), "file://" + (folder / "Demo").string());
    EXPECT_TRUE(ini.ReadSection("SUPERMODEL", "DrapesThemes", drapes));
    EXPECT_STREQ(drapes, "ZE2000");
    EXPECT_TRUE(ini.ReadSection("PROJECT", "ViewMode", mode));
    EXPECT_STREQ(mode, "FLY");
    double z = 0;
    EXPECT_TRUE(ini.ReadDouble("PROJECT", "ZFactor", z));
    EXPECT_EQ(z, 1.0);
    for (const char* key : {"Mode", "KeyboardEnableCameraRotate", "JoystickPitchLevelling", "AirplanePositionZ",
                            "CameraV", "CameraH", "AirplaneSpeed"})
        EXPECT_TRUE(ini.ReadSection("FLY", key, mode)) << key;

    // The start view, in the project and its template alike: over land,
    // clear of every hill, looking down across the island so that the
    // middle of the picture is island ground a few hundred metres to a few
    // kilometres ahead.
    const CDemoTerrain island({3, 1200});
    double sx, sy, sz, sv;
    StartView(island, sx, sy, sz, sv);
    CMemoryIniFile templ0;
    ASSERT_TRUE(templ0.Load((folder / "XXX.p3d").string().c_str()));
    for (CMemoryIniFile* file : {&ini, &templ0}) {
        double fx = 0, fy = 0, fz = 0, fv = 0, yaw = 1, pitch = 1;
        EXPECT_TRUE(file->ReadDouble("FLY", "AirplanePositionX", fx));
        EXPECT_TRUE(file->ReadDouble("FLY", "AirplanePositionY", fy));
        EXPECT_TRUE(file->ReadDouble("FLY", "AirplanePositionZ", fz));
        EXPECT_TRUE(file->ReadDouble("FLY", "CameraV", fv));
        EXPECT_TRUE(file->ReadDouble("FLY", "AirplaneYaw", yaw));
        EXPECT_TRUE(file->ReadDouble("FLY", "AirplanePitch", pitch));
        EXPECT_NEAR(fx, sx, 1e-3);
        EXPECT_NEAR(fy, sy, 1e-3);
        EXPECT_NEAR(fz, sz, 1e-3);
        EXPECT_EQ(fv, sv);
        EXPECT_EQ(yaw, 0.0);
        EXPECT_EQ(pitch, 0.0);
    }
    EXPECT_GT(island.Height(sx, sy), 0.0) << "over land";
    EXPECT_GT(sz, island.MaximumHeight()) << "above every hill";
    EXPECT_GT(sv, 270.0) << "not straight down";
    EXPECT_LT(sv, 360.0) << "below the horizon";
    // The line of sight (north, sv below the horizon) until it meets the
    // ground.
    const double down = (360.0 - sv) * std::acos(-1.0) / 180.0;
    double hit = -1;
    for (double d = 1.0; d < 4.0 * island.Radius(); d += 1.0)
        if (sz - d * std::tan(down) <= island.Height(sx, sy + d)) {
            hit = d;
            break;
        }
    ASSERT_GT(hit, 0.0) << "the middle of the picture is sky or sea";
    EXPECT_GT(island.Height(sx, sy + hit), 0.0) << "it meets the island";
    EXPECT_LT(std::hypot(hit, sz - island.Height(sx, sy + hit)), 2.0 * island.Radius());

    CMemoryIniFile templ;
    ASSERT_TRUE(templ.Load((folder / "XXX.p3d").string().c_str()));
    EXPECT_FALSE(templ.ReadSection("SUPERMODEL", "Url", url));
    EXPECT_FALSE(templ.ReadSection("SUPERMODEL", "DrapesThemes", drapes));
    EXPECT_TRUE(templ.ReadSection("SUPERMODEL", "smq", smq));
    CMemoryIniFile models;
    ASSERT_TRUE(models.Load((folder / "Models.txt").string().c_str()));
    EXPECT_TRUE(models.ReadSection("3DModels", "Name0", smq));
    EXPECT_TRUE(models.ReadSection("3DModels", "Descr0", smq));
    EXPECT_TRUE(models.ReadSection("3DModels", "Drape0", smq));

    // One 256 x 256 drape per detailed tile, and the sea.
    const CDemoTerrain t({3, 1200});
    int detailed = 0;
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j)
            if (t.IsDetailedTile(i, j)) {
                ++detailed;
                int w = 0, h = 0, bpp = 0;
                const fs::path jpg = folder / "Demo" / "Model" / "Drape" / (std::to_string(i) + "_" + std::to_string(j) + ".jpg");
                ASSERT_TRUE(Qzimage_ReadInfo(jpg.string().c_str(), &w, &h, &bpp)) << jpg;
                EXPECT_EQ(w, 256);
                EXPECT_EQ(h, 256);
            }
    EXPECT_EQ(CountEntries(folder / "Demo" / "Model" / "Drape", ""), detailed + 1);

    // One high-resolution archive per detailed tile, each read and played
    // to the end, its level-4 tile holding the cell's heights.
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            const std::string m = std::to_string(i) + "_" + std::to_string(j);
            EXPECT_EQ(fs::exists(folder / "Demo" / m / (m + "_Vec2.zip")), t.IsDetailedTile(i, j)) << m;
        }
    int played = 0, total = 0;
    ASSERT_TRUE(PlayDemoModels(folder.string(), t, &played, &total, &error)) << error;
    EXPECT_EQ(played, detailed);
    EXPECT_EQ(total, detailed);

    // A lossless ".bin" picture for the level-4 tile, each level-3 tile and
    // each level of each base tile of every detailed model: the square of
    // the cell's drape drawn at the picture's pixel size (checked whole on a
    // few tiles of each level), each level finer than the one above it.
    int bins = 0;
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            if (!t.IsDetailedTile(i, j)) continue;
            for (int level : {4, 3, 1}) {
                const int tiles = level == 4 ? 1 : level == 3 ? 4 : 16;
                for (int k = 0; k < (level == 1 ? kBaseBinLevels : 1); ++k)
                    for (int a = 0; a < tiles; ++a)
                        for (int b = 0; b < tiles; ++b)
                            bins += fs::is_regular_file(folder / "Demo" / TileBinPath(i, j, level, a, b, k));
            }
        }
    EXPECT_EQ(bins, detailed * (1 + 16 + 256 * kBaseBinLevels));
    EXPECT_LT(TileBinDrapeSide(4), TileBinDrapeSide(3));
    for (int k = 1; k < kBaseBinPictures; ++k) EXPECT_LT(TileBinDrapeSide(1, k - 1), TileBinDrapeSide(1, k));
    EXPECT_LT(TileBinDrapeSide(3), TileBinDrapeSide(1, kBaseBinPictures - 1));
    int checkedCells = 0;
    for (int i = 0; i < kColumns && checkedCells < 2; ++i)
        for (int j = 0; j < kRows && checkedCells < 2; ++j) {
            if (!t.IsDetailedTile(i, j)) continue;
            ++checkedCells;
            struct Tile { int level, a, b, k; } tiles[] = {{4, 0, 0, 0}, {3, 0, 3, 0}, {3, 2, 1, 0}, {1, 0, 0, 0},
                                                           {1, 15, 0, 1}, {1, 7, 12, 2}, {1, 7, 12, 3},
                                                           {1, 7, 12, 5}};
            for (const Tile& tile : tiles) {
                const int drapeSide = TileBinDrapeSide(tile.level, tile.k);
                const std::vector<uint8_t> drape = t.DrapePixels(i, j, drapeSide);
                const std::string bytes = ReadAll(folder / "Demo" / TileBinPath(i, j, tile.level, tile.a, tile.b, tile.k));
                QzimageHandle img = Qzimage_New();
                ASSERT_TRUE(Qzimage_Stream2Image(img, 15, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 int(bytes.size())));
                int c0 = 0, r0 = 0, side = 0;
                TileBinSquare(tile.level, tile.a, tile.b, c0, r0, side, tile.k);
                ASSERT_EQ(Qzimage_GetWidth(img), side);
                int differing = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        unsigned char r = 0, g = 0, bl = 0;
                        Qzimage_GetRGB(img, x, side - 1 - y, &r, &g, &bl);  // image rows run bottom-up
                        const uint8_t* d = &drape[(size_t(r0 + y) * size_t(drapeSide) + size_t(c0 + x)) * 3];
                        differing += r != d[0] || g != d[1] || bl != d[2];
                    }
                EXPECT_EQ(differing, 0) << "level " << tile.level << "/" << tile.k << " tile " << tile.a << "," << tile.b;
                Qzimage_Delete(img);
            }
        }

    // The finer meshes: every base tile's finest archive, and the children's
    // meshes in one of the two forms, alternating from model to model.
    int children = 0, perChild = 0;
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            if (!t.IsDetailedTile(i, j)) continue;
            const std::string m = std::to_string(i) + "_" + std::to_string(j);
            const fs::path dir = folder / "Demo" / m / m;
            int tsi = 0;
            for (int a = 0; a < 16; ++a)
                for (int b = 0; b < 16; ++b)
                    tsi += fs::is_regular_file(dir / ("El_" + std::to_string(a) + "_" + std::to_string(b) + ".TSI.ZIP"));
            EXPECT_EQ(tsi, 256) << m;
            const bool hasChildren = fs::is_regular_file(dir / "TS3" / "El_0_0.ZIP");
            const bool hasPerChild = fs::is_regular_file(dir / "El_3_3.TS3.ZIP") && fs::is_regular_file(dir / "El_15_15.TS2.ZIP");
            EXPECT_NE(hasChildren, hasPerChild) << m;
            if (hasChildren) {
                EXPECT_EQ(CountEntries(dir / "TS2", "El_"), 16) << m;
            }
            children += hasChildren;
            perChild += hasPerChild;
        }
    EXPECT_GT(children, 0);
    EXPECT_GT(perChild, 0);

    const auto written = fs::last_write_time(folder / kProjectFile);
    ASSERT_TRUE(Generate(folder.string(), {3, 1200}, &reused, &error)) << error;
    EXPECT_TRUE(reused);
    EXPECT_EQ(fs::last_write_time(folder / kProjectFile), written);
    // Another radius makes it anew, in place.
    ASSERT_TRUE(Generate(folder.string(), {3, 1300}, &reused, &error)) << error;
    EXPECT_FALSE(reused);
    EXPECT_EQ(ReadAll(folder / kStampFile), StampText({3, 1300}));
    EXPECT_EQ(CountEntries(vortana::DataFolder(), ".DemoTerritory."), 0) << "no work folder is left";

    // A run stopped half-way left its work folder: an old one is cleared by
    // the next run, a fresh one (maybe another run's) is left alone.
    const fs::path stale = vortana::DataFolder() / ".DemoTerritory.new-abcdef";
    const fs::path fresh = vortana::DataFolder() / ".DemoTerritory.new-ghijkl";
    fs::create_directories(stale / "Demo");
    fs::create_directories(fresh);
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_TRUE(Generate(folder.string(), {3, 1400}, &reused, &error)) << error;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    fs::remove(fresh);
}

namespace {

struct Block {
    std::vector<std::array<double, 3>> points;
};

Block ReadBlock(const std::vector<uint8_t>& bytes)
{
    Block b;
    if (bytes.size() < 4) return b;
    uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    if (bytes.size() < 4 + size_t(n) * 24) return b;
    b.points.resize(n);
    std::memcpy(b.points.data(), bytes.data() + 4, size_t(n) * 24);
    return b;
}

}  // namespace

TEST(DemoModel, FinerMeshesFollowTheHeightFieldAndRefineLevelByLevel)
{
    const CDemoTerrain t({1, 4000});
    for (const auto& [column, row] : {std::pair{14, 18}, std::pair{15, 18}}) {
        const ModelPlan plan = DemoModelPlan(t, column, row);
        const std::vector<MeshArchive> archives = TileMeshArchives(plan);
        // Which meshes each level holds, by the archive's own form.
        std::map<std::string, std::vector<uint8_t>> byEntry;
        int children = 0;
        for (const MeshArchive& a : archives) {
            EXPECT_EQ(a.path.rfind(plan.name + "/" + plan.name + "/", 0), 0u) << a.path;
            children += a.entries.size() > 1;
            for (const ArchiveEntry& e : a.entries) {
                EXPECT_EQ(e.name, [&] { std::string u = e.name; for (char& c : u) c = char(std::toupper((unsigned char)c)); return u; }());
                byEntry[e.name] = e.bytes;
            }
        }
        EXPECT_EQ(children, plan.childrenArchives ? 1 + 16 : 0) << plan.name;
        EXPECT_EQ(archives.size(), plan.childrenArchives ? size_t(256 + 16 + 1) : size_t(256 * 2 + 16));
        // Points per level and their spacing: each level finer than the one
        // above it, every height the height field's.
        double previous = 1e300;
        const std::pair<const char*, int> levels[] = {{"EL_1_2.TS3", 3}, {"EL_5_9.TS2", 2}, {"EL_5_9.TSI", 1}};
        for (const auto& [name, level] : levels) {
            ASSERT_TRUE(byEntry.count(name)) << name;
            const Block b = ReadBlock(byEntry[name]);
            const int n = MeshSamples(plan, level);
            ASSERT_EQ(b.points.size(), size_t(n) * size_t(n)) << name;
            const double spacing = b.points[1][0] - b.points[0][0];
            EXPECT_LT(spacing, previous) << name;
            previous = spacing;
            int wrong = 0;
            for (const auto& p : b.points) wrong += p[2] != t.Height(p[0], p[1]);
            EXPECT_EQ(wrong, 0) << name;
        }
        const Block top = ReadBlock(ModelArchiveEntries(plan)[3].bytes);
        ASSERT_EQ(top.points.size(), size_t(plan.samples) * size_t(plan.samples));
        EXPECT_LT(top.points[1][0] - top.points[0][0], kCoarseSpacing) << "level 4 finer than the coarse tile";
        EXPECT_GT(top.points[1][0] - top.points[0][0], ReadBlock(byEntry["EL_1_2.TS3"]).points[1][0] -
                                                          ReadBlock(byEntry["EL_1_2.TS3"]).points[0][0]);
        // Neighbouring base tiles share their edge points exactly.
        const Block left = ReadBlock(byEntry["EL_5_9.TSI"]), right = ReadBlock(byEntry["EL_6_9.TSI"]);
        const int n = MeshSamples(plan, 1);
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(left.points[size_t(k * n + n - 1)], right.points[size_t(k * n)]) << k;
    }
}

TEST(DemoTerritory, NeverReplacesAFolderItDidNotMakeAndLeavesNothingWhenItFails)
{
    const fs::path folder = vortana::DataFolder() / "Mine";
    fs::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "keep";
    std::string error;
    bool reused = false;
    EXPECT_FALSE(Generate(folder.string(), {1, 1000}, &reused, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(folder / "notes.txt"), "keep");
    EXPECT_EQ(CountEntries(folder, ""), 1);

    // A parent that is a file: nothing can be made, nothing is left.
    const fs::path blocked = vortana::DataFolder() / "blocked";
    std::ofstream(blocked) << "x";
    EXPECT_FALSE(Generate((blocked / "DemoTerritory").string(), {1, 1000}, &reused, &error));
    EXPECT_TRUE(fs::is_regular_file(blocked));
    // A bad radius writes nothing at all.
    EXPECT_FALSE(Generate((vortana::DataFolder() / "Bad").string(), {1, -1}, &reused, &error));
    EXPECT_FALSE(fs::exists(vortana::DataFolder() / "Bad"));
    EXPECT_EQ(CountEntries(vortana::DataFolder(), ".DemoTerritory."), 0);
}

// ---------------------------------------------------------------- views

namespace {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

double Distance(const Rgb& a, const Rgb& b)
{
    return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

// Inverse of a 4 x 4 column-order matrix (cofactors); false when singular.
bool Invert(const double m[16], double out[16])
{
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0) return false;
    for (int k = 0; k < 16; ++k) out[k] = inv[k] / det;
    return true;
}

void Apply(const double m[16], const double in[4], double out[4])
{
    for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
}

// What the drapes show at a world point: the mean of the drape pixels within
// a radius (in pixels) of the point; the sea outside the detailed tiles.
Rgb DrapeColour(const CDemoTerrain& t, double x, double y, int radius, bool flipNorthSouth = false)
{
    const int i = int(std::floor((x - kOriginX) / kTileSize)), j = int(std::floor((y - kOriginY) / kTileSize));
    if (!t.IsDetailedTile(i, j)) {
        const auto s = t.SeaColour();
        return {double(s[0]), double(s[1]), double(s[2])};
    }
    // Drapes are made once per tile and kept.
    static std::map<std::pair<const CDemoTerrain*, int>, std::vector<uint8_t>> cache;
    auto& px = cache[{&t, i * 1000 + j}];
    if (px.empty()) px = t.DrapePixels(i, j);
    const double u = (x - (kOriginX + i * kTileSize)) / kTileSize, v = (y - (kOriginY + j * kTileSize)) / kTileSize;
    const int col = std::clamp(int(u * kDrapeSide), 0, kDrapeSide - 1);
    int row = std::clamp(int((1.0 - v) * kDrapeSide), 0, kDrapeSide - 1);  // first row north
    if (flipNorthSouth) row = kDrapeSide - 1 - row;
    Rgb sum;
    int n = 0;
    for (int r = row - radius; r <= row + radius; ++r)
        for (int c = col - radius; c <= col + radius; ++c) {
            if (r < 0 || c < 0 || r >= kDrapeSide || c >= kDrapeSide) continue;
            const uint8_t* p = &px[(size_t(r) * kDrapeSide + size_t(c)) * 3];
            sum.r += p[0];
            sum.g += p[1];
            sum.b += p[2];
            ++n;
        }
    return {sum.r / n, sum.g / n, sum.b / n};
}

// The drape's colour at a point as linear filtering samples it, for views
// that show a drape pixel over several screen pixels.
Rgb DrapeSample(const CDemoTerrain& t, double x, double y)
{
    const double texel = kTileSize / kDrapeSide;
    const int i = int(std::floor((x - kOriginX) / kTileSize)), j = int(std::floor((y - kOriginY) / kTileSize));
    const double x0 = kOriginX + i * kTileSize, y1 = kOriginY + (j + 1) * kTileSize;
    const double fc = (x - x0) / texel - 0.5, fr = (y1 - y) / texel - 0.5;
    const double c0 = std::floor(fc), r0 = std::floor(fr);
    const double sc = fc - c0, sr = fr - r0;
    // The four texel centres.
    auto at = [&](double c, double r) {
        return DrapeColour(t, x0 + (std::clamp(c, 0.0, kDrapeSide - 1.0) + 0.5) * texel,
                           y1 - (std::clamp(r, 0.0, kDrapeSide - 1.0) + 0.5) * texel, 0);
    };
    const Rgb a = at(c0, r0), b = at(c0 + 1, r0), c = at(c0, r0 + 1), d = at(c0 + 1, r0 + 1);
    auto mix = [&](double pa, double pb, double pc, double pd) {
        return (pa * (1 - sc) + pb * sc) * (1 - sr) + (pc * (1 - sc) + pd * sc) * sr;
    };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b)};
}

// The ground as the coarse mesh draws it, near enough: the heights of the
// 150 m grid's vertices, interpolated.
double CoarseGround(const CDemoTerrain& t, double x, double y)
{
    const double gx = (x - kOriginX) / kCoarseSpacing, gy = (y - kOriginY) / kCoarseSpacing;
    const double fx = std::floor(gx), fy = std::floor(gy);
    const double sx = gx - fx, sy = gy - fy;
    auto h = [&](double i, double j) { return t.Height(kOriginX + i * kCoarseSpacing, kOriginY + j * kCoarseSpacing); };
    return (h(fx, fy) * (1 - sx) + h(fx + 1, fy) * sx) * (1 - sy) + (h(fx, fy + 1) * (1 - sx) + h(fx + 1, fy + 1) * sx) * sy;
}

// The mean colour of the 3 x 3 window pixels around (wx, wy) (window
// coordinates, origin at the bottom left, as the image's raw rows run).
// The demo territory of the parameters, made or reused, opened in the
// renderer at the main program's quality codes (the detail the desktop
// program asks for). Empty when it opened; else why not.
std::string OpenAtProgramQuality(CDemoRenderer& renderer, const Parameters& p)
{
    const fs::path folder = vortana::DataFolder() / "DemoTerritory";
    std::string error;
    bool reused = false;
    if (!Generate(folder.string(), p, &reused, &error)) return "not made: " + error;
    if (!renderer.Open((folder / kProjectFile).string(), &error)) return "not opened: " + error;
    for (double code : {-999999.0, 1002.0, 2000.8, 3000.8, 4000.8}) renderer.Control()->SetModelQuality("", "", code);
    return {};
}

Rgb ScreenColour(QzimageHandle image, int wx, int wy)
{
    const unsigned char* raw = Qzimage_GetRawImage(image);
    const int stride = Qzimage_GetEffWidth(image);
    Rgb sum;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const unsigned char* p = raw + size_t(wy + dy) * size_t(stride) + size_t(wx + dx) * 3;
            sum.b += p[0];
            sum.g += p[1];
            sum.r += p[2];
        }
    return {sum.r / 9, sum.g / 9, sum.b / 9};
}

}  // namespace

// The drapes, compressed to DXT1 after a JPEG round trip and filtered by
// OpenGL, stay within this many levels per channel of the drape pixels.
constexpr double kTolerance = 24.0;

TEST(DemoViews, LandPointsShowTheirDrapeColourInEveryView)
{
    const Parameters p{5, 3000};
    const fs::path folder = vortana::DataFolder() / "DemoTerritory";
    std::string error;
    bool reused = false;
    ASSERT_TRUE(Generate(folder.string(), p, &reused, &error)) << error;
    CDemoRenderer renderer;
    ASSERT_TRUE(renderer.Open((folder / kProjectFile).string(), &error)) << error;
    EXPECT_EQ(renderer.Control()->GetScene().GetLoadState(), 2);
    const CDemoTerrain t(p);
    const CSceneExtents& e = renderer.Control()->GetScene().GetExtents();
    const double L = e.m_largestSize;

    for (const CDemoView& view : renderer.StandardViews(t)) {
        SCOPED_TRACE(view.name);
        QzimageHandle image = -1;
        float wf[16];
        ASSERT_TRUE(renderer.Render(view, image, wf));
        ASSERT_EQ(Qzimage_GetWidth(image), 1024);
        ASSERT_EQ(Qzimage_GetHeight(image), 768);
        if (const char* out = std::getenv("DEMO_VIEWS_OUT"))
            Qzimage_Save(image, (std::string(out) + "_" + view.name + ".png").c_str(), -1);
        double w[16], inv[16];
        for (int k = 0; k < 16; ++k) w[k] = wf[k];
        ASSERT_TRUE(Invert(w, inv));
        auto project = [&](double x, double y, double z, double& sx, double& sy, double& depth) {
            const double in[4] = {(x - e.m_centreX) / L, (y - e.m_centreY) / L, (z - e.m_centreZ) / L, 1.0};
            double out[4];
            Apply(w, in, out);
            if (out[3] <= 0) return false;
            sx = out[0] / out[3];
            sy = out[1] / out[3];
            depth = out[2] / out[3];
            return sx >= 4 && sy >= 4 && sx < 1020 && sy < 764 && depth > 0 && depth < 1;
        };
        // Where a flat terrain would have shown the world point seen at a
        // pixel: the line of sight met with the plane of height 0.
        auto flatPoint = [&](double sx, double sy, double& x, double& y) {
            double a[4], b[4];
            const double n0[4] = {sx, sy, 0.0, 1.0}, n1[4] = {sx, sy, 1.0, 1.0};
            Apply(inv, n0, a);
            Apply(inv, n1, b);
            for (int k = 0; k < 3; ++k) {
                a[k] /= a[3];
                b[k] /= b[3];
            }
            const double z0 = (0.0 - e.m_centreZ) / L;
            if (b[2] == a[2]) return false;
            const double s = (z0 - a[2]) / (b[2] - a[2]);
            x = (a[0] + s * (b[0] - a[0])) * L + e.m_centreX;
            y = (a[1] + s * (b[1] - a[1])) * L + e.m_centreY;
            return true;
        };
        // Candidates: inner coarse vertices of the detailed tiles (where the
        // drawn mesh has the DEM's height), nearest the camera first.
        struct Candidate {
            double x, y, z, distance;
        };
        std::vector<Candidate> candidates;
        for (int i = 0; i < kColumns; ++i)
            for (int j = 0; j < kRows; ++j) {
                if (!t.IsDetailedTile(i, j)) continue;
                for (int a = 1; a <= 5; ++a)
                    for (int b = 1; b <= 5; ++b) {
                        const double x = kOriginX + i * kTileSize + a * kCoarseSpacing;
                        const double y = kOriginY + j * kTileSize + b * kCoarseSpacing;
                        const double z = t.Height(x, y);
                        if (z <= 0.2 * t.MaximumHeight()) continue;
                        candidates.push_back({x, y, z, std::hypot(x - view.x, y - view.y, z - view.z)});
                    }
            }
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
        const bool perspective = view.name != "top";
        int checked = 0;
        for (const Candidate& c : candidates) {
            if (checked == 3) break;
            double sx, sy, depth;
            if (!project(c.x, c.y, c.z, sx, sy, depth)) continue;
            // Drape pixels under one screen pixel, for the filtered colour.
            double sx2, sy2, d2;
            if (!project(c.x + 3.0, c.y, c.z, sx2, sy2, d2)) continue;
            const double texelsPerPixel = (3.0 / (kTileSize / kDrapeSide)) / std::max(1e-6, std::hypot(sx2 - sx, sy2 - sy));
            const int radius = std::clamp(int(std::ceil(texelsPerPixel * 1.5)), 1, 12);
            // Magnified: the filtered sample at the point; else the mean of
            // the drape pixels under the screen pixels, and only where the
            // drape is even around the point.
            const bool magnified = texelsPerPixel < 1.0;
            const Rgb expected = magnified ? DrapeSample(t, c.x, c.y) : DrapeColour(t, c.x, c.y, radius);
            if (!magnified) {
                const double step = (radius + 1) * kTileSize / kDrapeSide;
                bool even = true;
                for (const auto& [ox, oy] : {std::pair{step, 0.0}, {-step, 0.0}, {0.0, step}, {0.0, -step}})
                    even = even && Distance(expected, DrapeColour(t, c.x + ox, c.y + oy, radius)) <= kTolerance / 2;
                if (!even) continue;
            }
            // Nothing in front: the line of sight clears the coarse ground.
            bool clear = true;
            for (int k = 2; k < 95 && clear; ++k) {
                const double f = k / 100.0;
                const double px = view.x + f * (c.x - view.x), py = view.y + f * (c.y - view.y);
                const double pz = view.z + f * (c.z - view.z);
                clear = pz > CoarseGround(t, px, py) + 10.0;
            }
            if (!clear) continue;
            // A point is kept only when a flipped drape would show another
            // colour there, and (in the perspective views) when a flat
            // terrain would show another place's colour.
            if (Distance(expected, DrapeColour(t, c.x, c.y, radius, true)) <= 2 * kTolerance) continue;
            if (perspective) {
                double fx, fy;
                if (!flatPoint(sx, sy, fx, fy)) continue;
                if (Distance(expected, DrapeColour(t, fx, fy, radius)) <= 2 * kTolerance) continue;
                // Not on the land's outline: the ground behind it shows above it.
                double bx, by, bd;
                const double behindY = c.y + kCoarseSpacing;
                if (!project(c.x, behindY, t.Height(c.x, behindY), bx, by, bd) || by < sy + 4.0) continue;
            }
            const Rgb shown = ScreenColour(image, int(std::lround(sx)), int(std::lround(sy)));
            EXPECT_LE(Distance(shown, expected), kTolerance)
                << "point " << c.x << "," << c.y << "," << c.z << " at pixel " << sx << "," << sy << " shows "
                << shown.r << "," << shown.g << "," << shown.b << " for " << expected.r << "," << expected.g << ","
                << expected.b;
            ++checked;
        }
        EXPECT_EQ(checked, 3) << "three discriminating land points in view";
    }
}

TEST(DemoViews, TheProgramWritesThreeViewsAndARerunReusesTheTerritory)
{
    const fs::path home = vortana::HomeFolder();
    const std::string run = "VORTANA3D_HOME='" + home.string() + "' '" + DEMO_PROGRAM + "' --seed 9 --radius 1000";
    const std::string first = vortana::test::RunCommand(run + " 2>&1; echo \"exit=$?\"");
    ASSERT_NE(first.find("exit=0"), std::string::npos) << first;
    EXPECT_NE(first.find("territory made"), std::string::npos) << first;
    std::vector<std::string> pngs;
    for (const char* name : {"top", "oblique", "low"}) {
        const fs::path png = home / "renders" / (std::string(name) + ".png");
        EXPECT_NE(first.find(png.string()), std::string::npos) << "the path is printed";
        int w = 0, h = 0, bpp = 0;
        ASSERT_TRUE(Qzimage_ReadInfo(png.string().c_str(), &w, &h, &bpp)) << png;
        EXPECT_EQ(w, 1024);
        EXPECT_EQ(h, 768);
        pngs.push_back(ReadAll(png));
    }
    const std::string second = vortana::test::RunCommand(run + " 2>&1; echo \"exit=$?\"");
    ASSERT_NE(second.find("exit=0"), std::string::npos) << second;
    EXPECT_NE(second.find("territory reused"), std::string::npos) << second;
    int k = 0;
    for (const char* name : {"top", "oblique", "low"})
        EXPECT_EQ(ReadAll(home / "renders" / (std::string(name) + ".png")), pngs[size_t(k++)]) << name;
    const std::string bad = vortana::test::RunCommand(run + " --radius 0 2>&1; echo \"exit=$?\"");
    EXPECT_NE(bad.find("exit=1"), std::string::npos) << bad;
}

// A host that never ran the desktop program (a fresh home, no record of any
// control): the viewer made by the demo renderer finds the helper controls
// of its own build (the map controls that decode the tiles' pictures), and
// writes no record for it.
TEST(DemoViews, AFreshHomeFindsTheControlsOfItsOwnBuild)
{
    std::error_code ec;
    fs::remove(vortana::ProfileFolder() / "ComRegistry.ini", ec);
    const Parameters p{9, 1000};
    const fs::path folder = vortana::DataFolder() / "DemoTerritory";
    std::string error;
    bool reused = false;
    ASSERT_TRUE(Generate(folder.string(), p, &reused, &error)) << error;
    CDemoRenderer renderer;
    ASSERT_TRUE(renderer.Open((folder / kProjectFile).string(), &error)) << error;
    EXPECT_EQ(renderer.Control()->GetFotrixCount(), 9);
    EXPECT_FALSE(fs::exists(vortana::ProfileFolder() / "ComRegistry.ini")) << "no record was needed";
}

// What shows through the terrain: at the start view and along a low flight
// over the island (20 positions), with the main program's quality codes, no
// pixel below the horizon is left to the sky. A pixel is below the horizon
// when its line of sight reaches sea level before the far plane (inside the
// territory's grid or beyond it, where the sea goes on); it is the sky when
// nothing drawn wrote its depth (the sky is drawn without depth, so the
// depth stays at the cleared far value). Cracks between tiles of different
// levels (T-junctions their meshes do not match, other heights along a
// shared side) and the grid's outer edge show as such pixels.
TEST(DemoViews, NoSkyShowsThroughTheTerrainAlongALowFlight)
{
    const Parameters p{5, 3000};
    CDemoRenderer renderer;
    {
        const std::string why = OpenAtProgramQuality(renderer, p);
        ASSERT_TRUE(why.empty()) << why;
    }
    const CDemoTerrain t(p);
    const CSceneExtents& e = renderer.Control()->GetScene().GetExtents();
    const double L = e.m_largestSize;

    std::vector<CDemoView> views;
    CDemoView start;
    start.name = "start";
    StartView(t, start.x, start.y, start.z, start.cameraV);
    views.push_back(start);
    // South to north over the island, weaving, 60 m above the highest
    // ground within 300 m of the track, the camera 10 degrees down.
    for (int k = 0; k < 20; ++k) {
        CDemoView v;
        v.name = "flight " + std::to_string(k);
        v.x = t.CentreX() + 0.15 * t.Radius() * std::sin(k * 0.7);
        v.y = t.CentreY() - 0.9 * t.Radius() + k * 1.8 * t.Radius() / 19.0;
        double top = 0;
        for (double dy = -300; dy <= 300; dy += 30)
            for (double dx = -300; dx <= 300; dx += 30) top = std::max(top, t.Height(v.x + dx, v.y + dy));
        v.z = top + 60.0;
        v.cameraV = 350.0;
        v.yaw = (k % 4) * 25.0 - 30.0;
        views.push_back(v);
    }
    int total = 0, belowHorizon = 0;
    for (size_t n = 0; n < views.size(); ++n) {
        const CDemoView& view = views[n];
        SCOPED_TRACE(view.name);
        QzimageHandle image = -1;
        float wf[16];
        ASSERT_TRUE(renderer.Render(view, image, wf));
        const int W = Qzimage_GetWidth(image), H = Qzimage_GetHeight(image);
        CPbuffer* target = renderer.Control()->GetBitmapTarget();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->MakeCurrent());
        std::vector<float> depth(size_t(W) * size_t(H), -1.0f);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        const GLenum glError = glGetError();
        target->ReleaseCurrent();
        ASSERT_EQ(glError, GLenum(GL_NO_ERROR));
        double w[16], inv[16];
        for (int k = 0; k < 16; ++k) w[k] = wf[k];
        ASSERT_TRUE(Invert(w, inv));
        const double sea = (0.0 - e.m_centreZ) / L;
        int sky = 0, below = 0, far = 0;
        for (int sy = 0; sy < H; ++sy)
            for (int sx = 0; sx < W; ++sx) {
                const bool isSky = depth[size_t(sy) * size_t(W) + size_t(sx)] >= 1.0f;
                far += isSky;
                double a[4], b[4];
                const double n0[4] = {sx + 0.5, sy + 0.5, 0.0, 1.0}, n1[4] = {sx + 0.5, sy + 0.5, 1.0, 1.0};
                Apply(inv, n0, a);
                Apply(inv, n1, b);
                for (int k = 0; k < 3; ++k) {
                    a[k] /= a[3];
                    b[k] /= b[3];
                }
                if (!(a[2] > sea && b[2] < sea)) continue;
                // Not where the depth of the sea itself would round to the
                // far value (the depth buffer's steps grow with distance).
                const double f = (sea - a[2]) / (b[2] - a[2]);
                const double cross[4] = {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), sea, 1.0};
                double win[4];
                Apply(w, cross, win);
                if (win[2] / win[3] > 1.0 - 1e-5) continue;
                ++below;
                sky += isSky;
            }
        // The sky itself is there (the depth read is the frame's).
        EXPECT_GT(far, W) << "sky above the horizon";
        if (sky > 0)
            if (const char* out = std::getenv("DEMO_VIEWS_OUT"))
                Qzimage_Save(image, (std::string(out) + "_sky_" + std::to_string(n) + ".png").c_str(), -1);
        EXPECT_EQ(sky, 0) << "sky pixels below the horizon, of " << below;
        total += sky;
        belowHorizon += below;
    }
    EXPECT_GT(belowHorizon, int(views.size()) * 100000) << "the views look at the ground";
    std::printf("sky pixels below the horizon: %d of %d\n", total, belowHorizon);
}

namespace {

// What drew each piece of ground in the last frame, on the grid of the base
// tiles (kTileSize / 16): 10 x the tile's level (4, 3, or 1 for a base tile)
// plus the source of the texture it drew with (0 its own drape, 1 and up an
// ancestor's), or 0 where no tile of a detailed model drew itself (the coarse
// tiles). Read from what each tile reports it drew with.
struct DrawnGround {
    static constexpr double kCell = kTileSize / 16;
    std::map<std::pair<int, int>, int> levels;
    // The tile that drew the cell, to tell the borders between tiles from a
    // tile's inside.
    std::map<std::pair<int, int>, const void*> tiles;
    int At(int gx, int gy) const
    {
        const auto it = levels.find({gx, gy});
        return it == levels.end() ? 0 : it->second;
    }
    const void* TileAt(int gx, int gy) const
    {
        const auto it = tiles.find({gx, gy});
        return it == tiles.end() ? nullptr : it->second;
    }
    void Fill(const double* extent, int level, const void* tile)
    {
        const int a0 = int(std::lround((extent[0] - kOriginX) / kCell)), a1 = int(std::lround((extent[3] - kOriginX) / kCell));
        const int b0 = int(std::lround((extent[1] - kOriginY) / kCell)), b1 = int(std::lround((extent[4] - kOriginY) / kCell));
        for (int a = a0; a < a1; ++a)
            for (int b = b0; b < b1; ++b) {
                levels[{a, b}] = level;
                tiles[{a, b}] = tile;
            }
    }
};

// Draws one more frame of the settled view, with every tile's record of its
// last draw cleared first, and answers what drew where in it.
DrawnGround DrawAndRecord(CSorvexViewerCtrl& control)
{
    CProject& project = control.GetScene().GetProject();
    for (auto& [name, model] : project.m_Models) {
        CTinXXX& tin = model->m_Tin;
        for (int k = 0; k < tin.m_BlobsTS4.GetCount(); ++k) tin.m_BlobsTS4.GetAt(k)->m_nLastDrawSource = -1;
        for (int k = 0; k < tin.m_BlobsTS3.GetCount(); ++k) tin.m_BlobsTS3.GetAt(k)->m_nLastDrawSource = -1;
        for (int k = 0; k < tin.m_BlobsBase.GetCount(); ++k) tin.m_BlobsBase.GetAt(k)->m_nLastDrawSource = -1;
    }
    control.PaintView();
    DrawnGround ground;
    for (auto& [name, model] : project.m_Models) {
        CTinXXX& tin = model->m_Tin;
        for (int k = 0; k < tin.m_BlobsTS4.GetCount(); ++k)
            if (const CBlobTS4* b = tin.m_BlobsTS4.GetAt(k); b->m_nLastDrawSource >= 0)
                ground.Fill(b->m_dExtent, 40 + b->m_nLastDrawSource, b);
        for (int k = 0; k < tin.m_BlobsTS3.GetCount(); ++k)
            if (const CBlobTS3* b = tin.m_BlobsTS3.GetAt(k); b->m_nLastDrawSource >= 0)
                ground.Fill(b->m_dExtent, 30 + b->m_nLastDrawSource, b);
        for (int k = 0; k < tin.m_BlobsBase.GetCount(); ++k)
            if (const CBlobBase* b = tin.m_BlobsBase.GetAt(k); b->m_nLastDrawSource >= 0)
                ground.Fill(b->m_dExtent, 10 + b->m_nLastDrawSource, b);
    }
    return ground;
}

// The mean grey on the two sides of the borders between two kinds of drawn
// ground, in a band of pixels along them, and the same means of the drapes'
// own pixels at the ground those pixels show.
struct BorderBand {
    int sideA = 0, sideB = 0;  // sideA >= sideB
    double shownA = 0, shownB = 0, drapeA = 0, drapeB = 0;
    int samples = 0;
    double Step() const { return samples ? (shownA - shownB) / samples : 0; }
    double DrapeStep() const { return samples ? (drapeA - drapeB) / samples : 0; }
};

// One border: the two tiles (a coarse side by the index of its coarse cell).
using BorderKey = std::pair<std::uintptr_t, std::uintptr_t>;

std::map<BorderKey, BorderBand> MeasureBorders(const CDemoTerrain& t, const CSceneExtents& e,
                                                         QzimageHandle image, const std::vector<float>& depth,
                                                         const float wf[16], const DrawnGround& ground)
{
    std::map<BorderKey, BorderBand> bands;
    const int W = Qzimage_GetWidth(image), H = Qzimage_GetHeight(image);
    const double L = e.m_largestSize;
    double w[16], inv[16];
    for (int k = 0; k < 16; ++k) w[k] = wf[k];
    if (!Invert(w, inv)) return bands;
    auto project = [&](double x, double y, double& sx, double& sy) {
        const double in[4] = {(x - e.m_centreX) / L, (y - e.m_centreY) / L, (t.Height(x, y) - e.m_centreZ) / L, 1.0};
        double out[4];
        Apply(w, in, out);
        if (out[3] <= 0) return false;
        sx = out[0] / out[3];
        sy = out[1] / out[3];
        return true;
    };
    // The ground point drawn at a pixel, from its depth.
    auto groundAt = [&](int px, int py, double& x, double& y) {
        const float d = depth[size_t(py) * size_t(W) + size_t(px)];
        if (!(d < 1.0f)) return false;
        const double in[4] = {px + 0.5, py + 0.5, double(d), 1.0};
        double out[4];
        Apply(inv, in, out);
        x = out[0] / out[3] * L + e.m_centreX;
        y = out[1] / out[3] * L + e.m_centreY;
        return true;
    };
    const unsigned char* raw = Qzimage_GetRawImage(image);
    const int stride = Qzimage_GetEffWidth(image);
    auto grey = [&](int px, int py) {
        const unsigned char* q = raw + size_t(py) * size_t(stride) + size_t(px) * 3;
        return (double(q[0]) + q[1] + q[2]) / 3.0;
    };
    const double cell = DrawnGround::kCell;
    for (const auto& [key, kind] : ground.levels) {
        (void)kind;
        for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{-1, 0}, std::pair{0, -1}}) {
            const int ax = key.first, ay = key.second, bx = ax + dx, by = ay + dy;
            const int la = ground.At(ax, ay), lb = ground.At(bx, by);
            // Each border once, and only between two tiles.
            if (la < lb || (la == lb && (dx < 0 || dy < 0))) continue;
            if (ground.TileAt(ax, ay) == ground.TileAt(bx, by)) continue;
            const double x0 = kOriginX + (dx > 0 ? ax + 1 : ax) * cell, y0 = kOriginY + (dy > 0 ? ay + 1 : ay) * cell;
            const double ex = dx != 0 ? 0 : cell, ey = dx != 0 ? cell : 0;
            auto id = [&](int gx, int gy) {
                if (const void* tile = ground.TileAt(gx, gy)) return reinterpret_cast<std::uintptr_t>(tile);
                return std::uintptr_t(1 + (gx / 16) * 1000 + gy / 16);
            };
            BorderBand& band = bands[{id(ax, ay), id(bx, by)}];
            band.sideA = la;
            band.sideB = lb;
            for (int k = 1; k < 16; ++k) {
                const double px = x0 + k / 16.0 * ex, py = y0 + k / 16.0 * ey;
                double sx, sy, sx2, sy2;
                if (!project(px, py, sx, sy) || !project(px + 10 * dx, py + 10 * dy, sx2, sy2)) continue;
                if (sx < 12 || sy < 12 || sx >= W - 12 || sy >= H - 12) continue;
                // The border's normal on the screen, from A to B.
                double nx = sx2 - sx, ny = sy2 - sy;
                const double n = std::hypot(nx, ny);
                if (n < 0.01) continue;
                nx /= n;
                ny /= n;
                // The band: 2 to 6 pixels off the border on each side, each
                // pixel showing ground on its own side near the border (not
                // ground in front of or behind it).
                double shown[2] = {0, 0}, drape[2] = {0, 0};
                bool ok = true;
                for (int off = 2; off <= 6 && ok; ++off)
                    for (int side : {-1, 1}) {
                        const int qx = int(std::lround(sx + side * off * nx)), qy = int(std::lround(sy + side * off * ny));
                        double gx, gy;
                        if (!groundAt(qx, qy, gx, gy)) {
                            ok = false;
                            break;
                        }
                        const double across = (gx - px) * dx + (gy - py) * dy, along = (gx - px) * dy - (gy - py) * dx;
                        if (side * across <= 0 || std::fabs(across) > 4 * cell || std::fabs(along) > 2 * cell) {
                            ok = false;
                            break;
                        }
                        const Rgb c = DrapeColour(t, gx, gy, 0);
                        shown[side > 0] += grey(qx, qy);
                        drape[side > 0] += (c.r + c.g + c.b) / 3.0;
                    }
                if (!ok) continue;
                band.shownA += shown[0] / 5;
                band.shownB += shown[1] / 5;
                band.drapeA += drape[0] / 5;
                band.drapeB += drape[1] / 5;
                ++band.samples;
            }
        }
    }
    return bands;
}

std::string GroundName(int kind)
{
    if (kind == 0) return "coarse";
    const char* level = kind / 10 == 4 ? "level-4" : kind / 10 == 3 ? "level-3" : "base";
    return std::string(level) + (kind % 10 == 0 ? " own drape" : " drape of ancestor " + std::to_string(kind % 10));
}

}  // namespace

// The largest step in grey allowed across a tile border: 3 % of full scale.
constexpr double kSeamStep = 0.03 * 255.0;

// Where two tiles meet in the view (tiles of two levels, a tile drawn with
// its own drape beside one drawn with an ancestor's or the coarse tile's, or
// two tiles of one level), the ground on the two sides is as bright as the
// drapes say: over a band of pixels 2 to 6 pixels off one border on either
// side, the difference of the mean grey of the two sides stays within 3 % of
// full scale (7.65 grey levels) of the same difference of the drapes' own
// pixels at the ground those pixels show, so the ground's own shading across
// a border is not counted. A level whose drape were brighter or darker than
// its neighbour's (another filter, gamma or source image, or lighting that
// depends on the level) shows as such a step along its borders: level-4
// tiles of one model drawn 10 % darker gave steps of 8.7 to 11.5 levels at
// their borders, where the drawing as it is stays within 3. Only borders with at least 30 samples are
// judged: fewer leave the ground's own shading in the means. Views: the
// start view and two low views along the flight of the sky test, at the main
// program's quality codes.
TEST(DemoViews, GroundIsAsBrightAsItsDrapesOnBothSidesOfEveryTileBorder)
{
    const Parameters p{5, 3000};
    CDemoRenderer renderer;
    {
        const std::string why = OpenAtProgramQuality(renderer, p);
        ASSERT_TRUE(why.empty()) << why;
    }
    const CDemoTerrain t(p);
    std::vector<CDemoView> views;
    CDemoView start;
    start.name = "start";
    StartView(t, start.x, start.y, start.z, start.cameraV);
    views.push_back(start);
    for (int k : {2, 6}) {
        CDemoView v;
        v.name = "flight " + std::to_string(k);
        v.x = t.CentreX() + 0.15 * t.Radius() * std::sin(k * 0.7);
        v.y = t.CentreY() - 0.9 * t.Radius() + k * 1.8 * t.Radius() / 19.0;
        double top = 0;
        for (double dy = -300; dy <= 300; dy += 30)
            for (double dx = -300; dx <= 300; dx += 30) top = std::max(top, t.Height(v.x + dx, v.y + dy));
        v.z = top + 60.0;
        v.cameraV = 350.0;
        v.yaw = (k % 4) * 25.0 - 30.0;
        views.push_back(v);
    }
    int betweenKinds = 0;
    for (const CDemoView& view : views) {
        SCOPED_TRACE(view.name);
        QzimageHandle image = -1;
        float wf[16];
        ASSERT_TRUE(renderer.Render(view, image, wf));
        const DrawnGround ground = DrawAndRecord(*renderer.Control());
        image = renderer.Control()->GetOffscreenImage();
        ASSERT_GE(image, 0);
        const int W = Qzimage_GetWidth(image), H = Qzimage_GetHeight(image);
        CPbuffer* target = renderer.Control()->GetBitmapTarget();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->MakeCurrent());
        std::vector<float> depth(size_t(W) * size_t(H), 1.0f);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        const GLenum glError = glGetError();
        target->ReleaseCurrent();
        ASSERT_EQ(glError, GLenum(GL_NO_ERROR));
        if (const char* out = std::getenv("DEMO_VIEWS_OUT"))
            Qzimage_Save(image, (std::string(out) + "_borders_" + view.name + ".png").c_str(), -1);
        int measured = 0;
        for (const auto& [tiles, band] : MeasureBorders(t, renderer.Control()->GetScene().GetExtents(), image, depth, wf, ground)) {
            // Too few samples leave the ground's own shading in the means.
            if (band.samples < 30) continue;
            std::printf("%s: %s | %s: %d samples, step %.2f, drapes' step %.2f\n", view.name.c_str(),
                        GroundName(band.sideA).c_str(), GroundName(band.sideB).c_str(), band.samples, band.Step(),
                        band.DrapeStep());
            measured += band.samples;
            if (band.sideA != band.sideB) betweenKinds += band.samples;
            EXPECT_LE(std::fabs(band.Step() - band.DrapeStep()), kSeamStep)
                << GroundName(band.sideA) << " beside " << GroundName(band.sideB) << " over " << band.samples << " samples";
        }
        EXPECT_GE(measured, 30) << "a tile border judged in the view";
    }
    // How much of what was measured lay between two kinds of ground (two
    // levels, or a tile's own drape beside an ancestor's or a coarse tile).
    std::printf("border samples between two kinds of ground: %d\n", betweenKinds);
}

namespace {

// How a tile's own drape, as the viewer holds it in OpenGL and lays it on
// the tile's mesh, lines up with the ground it should show: the shift of
// the texture (in its own pixels, east and north) that best matches the
// generator's drape drawn at the same pixel size, and the mean difference
// (largest channel) at no shift and at the best one.
struct Registration {
    int dx = 0, dy = 0;
    double atZero = 0, best = 0;
    int texels = 0;
    int width = 0;
};

constexpr int kShiftSearch = 3;
// The drapes reach OpenGL without loss; a little room for a filter.
constexpr double kRegistrationTolerance = 4.0;

// False when the tile's mesh or texture cannot be read, or its texture
// coordinates are not a georeference (a linear map of x and of y).
bool MeasureRegistration(const CDemoTerrain& t, const CSceneExtents& e, const CArray<CVertexUV>& vertices,
                         GLuint texture, const double extent[6], Registration& out, std::string& why)
{
    const double L = e.m_largestSize;
    const auto& v = vertices.vec();
    if (v.size() < 4) return why = "no mesh", false;
    // s = as x + bs, t = at y + bt, from the vertices farthest apart.
    size_t xl = 0, xh = 0, yl = 0, yh = 0;
    for (size_t k = 1; k < v.size(); ++k) {
        if (v[k].x < v[xl].x) xl = k;
        if (v[k].x > v[xh].x) xh = k;
        if (v[k].y < v[yl].y) yl = k;
        if (v[k].y > v[yh].y) yh = k;
    }
    auto X = [&](const CVertexUV& p) { return p.x * L + e.m_centreX; };
    auto Y = [&](const CVertexUV& p) { return p.y * L + e.m_centreY; };
    const double as = (v[xh].s - v[xl].s) / (X(v[xh]) - X(v[xl])), bs = v[xl].s - as * X(v[xl]);
    const double at = (v[yh].t - v[yl].t) / (Y(v[yh]) - Y(v[yl])), bt = v[yl].t - at * Y(v[yl]);
    if (!(std::fabs(as) > 0) || !(std::fabs(at) > 0)) return why = "flat texture coordinates", false;
    for (const CVertexUV& p : v)
        if (std::fabs(as * X(p) + bs - p.s) > 1e-3 || std::fabs(at * Y(p) + bt - p.t) > 1e-3)
            return why = "texture coordinates not linear in x and y", false;
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint W = 0, H = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &W);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &H);
    if (W < 8 || H < 8 || W != H) return why = "texture of " + std::to_string(W) + " x " + std::to_string(H), false;
    std::vector<uint8_t> tex(size_t(W) * size_t(H) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, tex.data());
    if (glGetError() != GL_NO_ERROR) return why = "texture not readable", false;
    // The generator's drape of the cell at the texture's pixel size.
    const double side = extent[3] - extent[0];
    const int column = int(std::floor((0.5 * (extent[0] + extent[3]) - kOriginX) / kTileSize));
    const int row = int(std::floor((0.5 * (extent[1] + extent[4]) - kOriginY) / kTileSize));
    const int drapeSide = int(std::lround(kTileSize / side)) * W;
    static std::map<std::tuple<int, int, int>, std::vector<uint8_t>> cache;
    auto& drape = cache[{column, row, drapeSide}];
    if (drape.empty()) drape = t.DrapePixels(column, row, drapeSide);
    const double pixel = kTileSize / drapeSide, cx0 = kOriginX + column * kTileSize,
                 cy1 = kOriginY + (row + 1) * kTileSize;
    double sum[2 * kShiftSearch + 1][2 * kShiftSearch + 1] = {};
    int n = 0;
    const int margin = kShiftSearch + 1;
    for (int r = margin; r < H - margin; ++r)
        for (int c = margin; c < W - margin; ++c) {
            // The ground under the texel's centre by the tile's texture coordinates.
            const double x = ((c + 0.5) / W - bs) / as, y = ((r + 0.5) / H - bt) / at;
            const int gc = int(std::floor((x - cx0) / pixel)), gr = int(std::floor((cy1 - y) / pixel));
            if (gc < 0 || gr < 0 || gc >= drapeSide || gr >= drapeSide) continue;
            const uint8_t* g = &drape[(size_t(gr) * size_t(drapeSide) + size_t(gc)) * 3];
            for (int dy = -kShiftSearch; dy <= kShiftSearch; ++dy)
                for (int dx = -kShiftSearch; dx <= kShiftSearch; ++dx) {
                    const uint8_t* q = &tex[(size_t(r + dy) * size_t(W) + size_t(c + dx)) * 3];
                    sum[dy + kShiftSearch][dx + kShiftSearch] +=
                        std::max({std::abs(q[0] - g[0]), std::abs(q[1] - g[1]), std::abs(q[2] - g[2])});
                }
            ++n;
        }
    if (n < 16) return why = "too few texels over the tile", false;
    out.texels = n;
    out.width = W;
    out.atZero = sum[kShiftSearch][kShiftSearch] / n;
    out.best = out.atZero;
    for (int dy = -kShiftSearch; dy <= kShiftSearch; ++dy)
        for (int dx = -kShiftSearch; dx <= kShiftSearch; ++dx)
            if (sum[dy + kShiftSearch][dx + kShiftSearch] / n < out.best) {
                out.best = sum[dy + kShiftSearch][dx + kShiftSearch] / n;
                out.dx = dx;
                out.dy = dy;
            }
    return true;
}

}  // namespace

// Every tile that draws with its own drape in the start view (at the main
// program's quality codes) shows the ground its texture coordinates put it
// on: its texture, read back from OpenGL, matches the generator's drape at
// the same pixel size best at no shift (of up to 3 pixels either way), and
// there within a few levels. A drape cut from
// another square than the tile's georeference says, or coordinates off by a
// pixel or turned over, match best elsewhere or not at all.
TEST(DemoViews, EveryTileDrapeLiesOnTheGroundItShows)
{
    const Parameters p{5, 3000};
    CDemoRenderer renderer;
    {
        const std::string why = OpenAtProgramQuality(renderer, p);
        ASSERT_TRUE(why.empty()) << why;
    }
    const CDemoTerrain t(p);
    CDemoView start;
    start.name = "start";
    StartView(t, start.x, start.y, start.z, start.cameraV);
    std::map<int, int> judged;  // by level
    std::map<int, double> worst;
    for (const CDemoView& view : {start}) {
        SCOPED_TRACE(view.name);
        QzimageHandle image = -1;
        float wf[16];
        ASSERT_TRUE(renderer.Render(view, image, wf));
        DrawAndRecord(*renderer.Control());
        CPbuffer* target = renderer.Control()->GetBitmapTarget();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->MakeCurrent());
        const CSceneExtents& e = renderer.Control()->GetScene().GetExtents();
        auto judge = [&](int level, const auto* tile) {
            if (tile->m_nLastDrawSource != 0) return;
            const GLuint name = const_cast<CTextureDrape&>(tile->m_TextureDrape).GetTextureName();
            if (name == GLuint(-1) || name == 0) return;
            CArray<CVertexUV> vertices;
            CTriangleArray triangles;
            if (!tile->GetVertexAndTriangleLastDraw(vertices, triangles)) return;
            Registration r;
            std::string why;
            if (!MeasureRegistration(t, e, vertices, name, tile->m_dExtent, r, why)) {
                ADD_FAILURE() << "level " << level << " tile at " << tile->m_dExtent[0] << "," << tile->m_dExtent[1]
                              << ": " << why;
                return;
            }
            EXPECT_TRUE(r.dx == 0 && r.dy == 0 && r.atZero <= kRegistrationTolerance)
                << "level " << level << " tile at " << tile->m_dExtent[0] << "," << tile->m_dExtent[1] << " ("
                << r.width << " px): best match " << r.best << " at a shift of " << r.dx << "," << r.dy
                << " pixels, " << r.atZero << " at none";
            worst[level] = std::max(worst[level], r.atZero);
            ++judged[level];
        };
        CProject& project = renderer.Control()->GetScene().GetProject();
        for (auto& [name, model] : project.m_Models) {
            CTinXXX& tin = model->m_Tin;
            for (int k = 0; k < tin.m_BlobsTS4.GetCount(); ++k) judge(4, tin.m_BlobsTS4.GetAt(k));
            for (int k = 0; k < tin.m_BlobsTS3.GetCount(); ++k) judge(3, tin.m_BlobsTS3.GetAt(k));
            for (int k = 0; k < tin.m_BlobsBase.GetCount(); ++k) judge(1, tin.m_BlobsBase.GetAt(k));
        }
        target->ReleaseCurrent();
    }
    for (int level : {4, 3, 1})
        std::printf("level %d: %d tiles judged, largest mean difference %.2f\n", level, judged[level], worst[level]);
    // The start view draws level-3 and base tiles with their own drapes.
    EXPECT_GT(judged[3], 0);
    EXPECT_GT(judged[1], 0);
}

namespace {

// The clock the frame timer reads during a simulated flight: it moves on by
// one frame's time per frame, however long the frame took to draw here.
int64_t g_flightClock = 0;
int64_t FlightClock() { return g_flightClock; }

}  // namespace

// Two minutes at full speed from the start, in eight headings, with the
// start's camera (looking 20 degrees down) and with the camera turned up
// 30 degrees (sky under the bottom of the view, where the clearance raises
// its minimum height every frame): the airplane never goes above the
// highest ground of the territory + 1,000 m. Full speed is the top of the desktop
// program's speed slider (its "SpeedMax" default, 1,000 km/h), given as the
// program gives it (the speed code 20000 + speed). The frames are the
// control's own timer ticks (keys, clearance, airplane step, drawing) with
// the window active; the frame timer reads a clock that moves on 40 ms per
// frame, so the airplane steps as in a user's flight at 25 frames a second,
// 3,000 frames per flight, whatever this machine's drawing speed. After each
// flight the Home key puts the airplane over the ground at its new position,
// at once and in the frames after.
TEST(DemoViews, TwoMinutesAtFullSpeedStayWithin1000mOfTheHighestGroundAndHomeLandsAboveIt)
{
    const Parameters p{5, 3000};
    CDemoRenderer renderer(320, 240);
    {
        const std::string why = OpenAtProgramQuality(renderer, p);
        ASSERT_TRUE(why.empty()) << why;
    }
    const CDemoTerrain t(p);
    CSorvexViewerCtrl& control = *renderer.Control();
    CScene& scene = control.GetScene();
    CAirplane& airplane = scene.GetAirplane();
    double sx, sy, sz, sv;
    StartView(t, sx, sy, sz, sv);
    {
        double x, y, z, v, h;
        airplane.GetPosition(x, y, z);
        airplane.GetCamera().GetAngles(v, h);
        ASSERT_NEAR(x, sx, 1e-6) << "the project opens at the start";
        ASSERT_NEAR(y, sy, 1e-6);
        ASSERT_NEAR(z, sz, 1e-6);
        ASSERT_NEAR(v, sv, 1e-9);
    }
    double hx, hy, top;
    t.HighestPoint(hx, hy, top);
    ASSERT_NEAR(scene.GetExtents().m_maxZ, top, 0.05 * top) << "the scene knows the territory's highest ground";

    constexpr double kFullSpeed = 1000.0;  // km/h
    constexpr int64_t kFrame = 40000000;   // ns
    constexpr int kFrames = 3000;          // 2 minutes
    g_flightClock = 1000000000;
    CPerformanceTimer::SetClockSource(&FlightClock);
    struct Restore {
        ~Restore() { CPerformanceTimer::SetClockSource(nullptr); }
    } restore;
    // What a frame of the control does: one tick of its timer.
    auto frame = [&] {
        g_flightClock += kFrame;
        control.OnTimer(1);
    };

    double highest = 0, highestMinimum = 0;
    for (double cameraV : {sv, 30.0})
        for (int heading = 0; heading < 360; heading += 45) {
            SCOPED_TRACE("heading " + std::to_string(heading) + ", camera " + std::to_string(cameraV));
            airplane.SetSpeed(0.0, 1);
            airplane.SetPosition(sx, sy, sz, 1);
            airplane.SetAngles(heading, 0.0, 0.0, 1);
            airplane.GetCamera().SetAngles(cameraV, 0.0, 1);
            scene.SetMinimumHeight(0);
            control.SetModelQuality("", "", 20000.0 + kFullSpeed);
            airplane.SetMoving(1);  // the timer starts on the flight's clock
            ASSERT_EQ(airplane.GetSpeed(), kFullSpeed);
            double flightTop = sz, flightMinimum = 0, x = 0, y = 0, z = 0;
            for (int k = 0; k < kFrames; ++k) {
                frame();
                airplane.GetPosition(x, y, z);
                flightTop = std::max(flightTop, z);
                flightMinimum = std::max(flightMinimum, scene.GetMinimumHeight());
                if (z > top + 1000.0) {
                    ADD_FAILURE() << "at " << z << " m after " << (k + 1) * 0.04 << " s, at " << x << "," << y;
                    break;
                }
            }
            // The flight went the whole way at full speed (2 minutes at
            // 1,000 km/h: 33.3 km).
            EXPECT_NEAR(std::hypot(x - sx, y - sy), kFullSpeed / 3.6 * 120.0, 50.0);
            highest = std::max(highest, flightTop);
            highestMinimum = std::max(highestMinimum, flightMinimum);
            // Looking up, the sky under the view raised the minimum height
            // frame after frame, as high as the rule lets it go.
            if (cameraV != sv) EXPECT_GE(flightMinimum, scene.GetExtents().m_maxZ) << "the sky rule acted";

            // Home, pressed in flight.
            control.KeyPressed(10000 + VK_HOME);
            airplane.GetPosition(x, y, z);
            EXPECT_GT(z, t.Height(x, y) + 10.0) << "Home at " << x << "," << y;
            for (int k = 0; k < 5; ++k) {
                frame();
                airplane.GetPosition(x, y, z);
                EXPECT_GT(z, t.Height(x, y) + 10.0) << "frame " << k << " after Home at " << x << "," << y;
            }
            control.KeyReleased(VK_HOME);
        }
    airplane.SetSpeed(0.0, 1);
    std::printf("highest airplane in 16 two-minute flights: %.1f m, highest minimum height %.1f m (highest ground "
                "%.1f m, start %.1f m)\n",
                highest, highestMinimum, top, sz);
}
