/*
 * Computes an island's heights from a seed and a radius, and writes them out as a complete viewer
 * project: super-model, drapes, model archives, tile meshes and pictures, place names and project
 * files. Heights and colours come from CDemoTerrain, whose methods used here are const, so that
 * worker threads can share one object. Generate is the way in: it checks the parameters, keeps a
 * folder whose stamp already matches, and otherwise has WriteTerritory build a work folder beside
 * the target, which is renamed into place once complete. WriteProjectTemplate writes a smaller set
 * straight into its folder.
 */
#include "DemoTerritory.h"
#include "DemoPlaces.h"

#include "DemoModel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "IniFile.h"
#include "Qzimage.h"

namespace demoterritory {

namespace fs = std::filesystem;

namespace {

// Must equal the size of the terrain's cosine and sine tables; the constructor asserts it.
constexpr int kOctaves = 6;
// Colour stops of the height classes 1 to 255; class 0 is the sea.
struct Stop {
    int cls;
    uint8_t r, g, b;
};
// The classes have to rise from 1 to 255: Palette interpolates between neighbours and divides by
// their difference.
constexpr Stop kStops[] = {{1, 70, 150, 70}, {80, 150, 170, 90}, {160, 160, 120, 80}, {255, 235, 235, 235}};
constexpr uint8_t kSea[3] = {28, 92, 168};
constexpr double kShadeAltitude = 40.0, kShadeAzimuth = 315.0, kTintWeight = 0.3;
// Relief is drawn steeper than it is, so that the drapes show the ground's form.
constexpr double kShadeExaggeration = 3.0;

// The SplitMix64 step. Each operation in it can be undone, so different inputs give different
// outputs, and neighbouring ones come out unlike each other.
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Four bytes per class: red, green, blue and a fourth left at 0. Colours between two stops are
// interpolated: class 40 lies 39/79 of the way from class 1 to class 80, which gives 109, 160, 80.
std::array<uint8_t, 1024> Palette()
{
    std::array<uint8_t, 1024> p{};
    p[0] = kSea[0];
    p[1] = kSea[1];
    p[2] = kSea[2];
    for (int c = 1; c < 256; ++c) {
        // k ends at the last stop but one at most, so that k + 1 stays inside the table. A class
        // equal to a stop keeps the lower pair: class 80 is the end of the first one, with t = 1.
        int k = 0;
        while (k + 2 < int(std::size(kStops)) && c > kStops[k + 1].cls) ++k;
        const Stop& a = kStops[k];
        const Stop& b = kStops[k + 1];
        const double t = std::clamp(double(c - a.cls) / double(b.cls - a.cls), 0.0, 1.0);
        p[size_t(c) * 4] = uint8_t(std::lround(a.r + t * (b.r - a.r)));
        p[size_t(c) * 4 + 1] = uint8_t(std::lround(a.g + t * (b.g - a.g)));
        p[size_t(c) * 4 + 2] = uint8_t(std::lround(a.b + t * (b.b - a.b)));
    }
    return p;
}

// Hill shade and tint of a grid with a one-cell margin (rows north first);
// answers the inner cells as red, green, blue.
std::vector<uint8_t> ShadeAndTint(const std::vector<float>& dem, int rows, int columns, double cellSize,
                                  double maxHeight)
{
    std::vector<uint8_t> shade(dem.size()), classes(dem.size()), bgr(dem.size() * 3);
    // Dividing by the cell size relates the heights to the width of a cell, so that one slope
    // shades alike at different pixel sizes.
    Qzimage_HillshadingFloat(shade.data(), dem.data(), rows, columns, kShadeAltitude, kShadeAzimuth,
                             kShadeExaggeration / cellSize);
    // Sea is class 0 and land starts at 1, however low: half the maximum height gives 1 + 127 =
    // 128, the maximum itself 255.
    for (size_t i = 0; i < dem.size(); ++i)
        classes[i] = dem[i] <= 0.0f ? 0 : uint8_t(std::clamp(1.0 + 254.0 * dem[i] / maxHeight, 1.0, 255.0));
    const auto palette = Palette();
    Qzimage_Ipsometry(bgr.data(), classes.data(), shade.data(), kTintWeight, rows, columns, palette.data());
    // The margin cells only serve as neighbours for the shading and are dropped, so rows and
    // columns must be at least 3 to leave a pixel.
    std::vector<uint8_t> rgb(size_t(rows - 2) * size_t(columns - 2) * 3);
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < columns - 1; ++c) {
            const uint8_t* s = &bgr[(size_t(r) * size_t(columns) + size_t(c)) * 3];
            uint8_t* d = &rgb[(size_t(r - 1) * size_t(columns - 2) + size_t(c - 1)) * 3];
            // The colouring's result is read blue first, while the callers expect red first.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    return rgb;
}

// Expects side x side pixels of red, green and blue, north row first. Once the handle is made,
// success and failure both reach the one Qzimage_Delete at the end.
bool SaveJpeg(const fs::path& path, const std::vector<uint8_t>& rgb, int side)
{
    const QzimageHandle h = Qzimage_New();
    if (h < 0) return false;
    bool ok = Qzimage_Create(h, side, side, 24) != 0;
    if (ok) {
        unsigned char* raw = Qzimage_GetRawImage(h);
        // Rows are stepped by the image's own row width, which may be more than 3 * side bytes.
        const int stride = Qzimage_GetEffWidth(h);
        for (int y = 0; y < side; ++y) {
            // Image rows run bottom-up: the first row written is the south one.
            unsigned char* dst = raw + size_t(side - 1 - y) * size_t(stride);
            for (int x = 0; x < side; ++x) {
                const uint8_t* s = &rgb[(size_t(y) * size_t(side) + size_t(x)) * 3];
                dst[3 * x] = s[2];
                dst[3 * x + 1] = s[1];
                dst[3 * x + 2] = s[0];
            }
        }
        Qzimage_SetQuality(h, 92);
        ok = Qzimage_Save(h, path.string().c_str(), -1) != 0;
    }
    Qzimage_Delete(h);
    return ok;
}

// A square of the cell's drape (first row north) as a lossless JPEG 2000
// code-stream, the ".bin" texture form the tile loaders read.
bool SaveBin(const fs::path& path, const std::vector<uint8_t>& drape, int drapeSide, int column0, int row0, int side)
{
    const QzimageHandle h = Qzimage_New();
    if (h < 0) return false;
    bool ok = Qzimage_Create(h, side, side, 24) != 0;
    std::vector<uint8_t> bytes;
    if (ok) {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint8_t* s = &drape[(size_t(row0 + y) * size_t(drapeSide) + size_t(column0 + x)) * 3];
                Qzimage_SetRGB(h, x, side - 1 - y, s[0], s[1], s[2]);  // image rows run bottom-up
            }
        // The buffer starts at the largest size the stream may need; the call puts the real length
        // into size, and the buffer is cut to it before writing.
        bytes.resize(size_t(Qzimage_StreamMaxSize(h)));
        int size = int(bytes.size());
        ok = Qzimage_Image2Stream(h, bytes.data(), &size, 15, 65536) != 0 && size > 0;
        if (ok) bytes.resize(size_t(size));
    }
    Qzimage_Delete(h);
    if (!ok) return false;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closed before the state is tested, so that an error in the last flush also counts as a
    // failure.
    f.close();
    return bool(f);
}

// Owns a folder for the length of a scope and removes it with its contents at the end, unless keep
// is set or no folder was made. Removal errors are ignored, as a destructor has nobody to tell.
struct TempFolder {
    fs::path path;
    bool keep = false;
    ~TempFolder()
    {
        std::error_code ec;
        if (!keep && !path.empty()) fs::remove_all(path, ec);
    }
};

bool MakeUniqueFolder(const fs::path& parent, const char* prefix, fs::path& out)
{
    // mkdtemp replaces the six X in place and makes the folder in the same step, so it needs a
    // writable, null-terminated copy of the text. The parent must exist already.
    std::string templ = (parent / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back(0);
    if (!::mkdtemp(buffer.data())) return false;
    out = buffer.data();
    return true;
}

// Work folders of an earlier run that was stopped half-way (this generator's
// own prefixes, untouched for an hour) are removed.
void RemoveStaleWorkFolders(const fs::path& parent)
{
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".DemoTerritory.new-", 0) != 0 && name.rfind(".DemoTerritory.old-", 0) != 0) continue;
        // last_write_time answers the earliest possible time on an error, which would pass as
        // older than the limit; the test of e2 after it keeps such a folder. Symbolic links are
        // left alone.
        std::error_code e2;
        if (entry.is_directory(e2) && !entry.is_symlink(e2) && fs::last_write_time(entry.path(), e2) < limit && !e2)
            fs::remove_all(entry.path(), e2);
    }
}

bool WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return bool(out);
}

// A file that can't be read gives an empty text, which never equals a stamp, so Generate then
// builds the territory anew.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The project file, by the ini writer; url empty leaves out the server keys.
bool WriteProjectFile(const fs::path& path, const std::string& url, const CDemoTerrain& t)
{
    // The ini writer writes only into a file it could open.
    if (!WriteText(path, "")) return false;
    CIniFile ini;
    if (!ini.Open(path.string().c_str())) return false;
    // From here on &= is used instead of &&, so that the remaining keys are still written after
    // one has failed; the result tells whether all of them went through.
    bool ok = ini.WriteString("SUPERMODEL", "smq", "Demo.smq");
    if (!url.empty()) {
        ok &= bool(ini.WriteString("SUPERMODEL", "Url", url.c_str()));
        ok &= bool(ini.WriteString("SUPERMODEL", "DrapesThemes", "ZE2000"));
    }
    ok &= bool(ini.WriteDouble("PROJECT", "ZFactor", 1.0));
    ok &= bool(ini.WriteString("PROJECT", "ViewMode", "FLY"));
    ok &= bool(ini.WriteUInt("PROJECT", "KeyboardEnableViewMode", 1));
    ok &= bool(ini.WriteUInt("PROJECT", "KeyboardEnableZFactor", 1));
    ok &= bool(ini.WriteUInt("PROJECT", "AutoCyclicRoute", 0));
    ok &= bool(ini.WriteDouble("PROJECT", "BuildingsLightThreshol", 0.5));
    // The start view: low over the island's southern slopes, looking north
    // and a little down across it, so that the ground in front is near
    // enough for its finer tiles and the island reaches back to its far
    // coast. A little above the highest ground, so that no hill stands in
    // the way.
    double x = 0, y = 0, z = 0, cameraV = 0;
    // The same function places the camera for other callers, so the view is changed there and not
    // in the keys below.
    StartView(t, x, y, z, cameraV);
    ok &= bool(ini.WriteDouble("FLY", "AirplanePositionX", x));
    ok &= bool(ini.WriteDouble("FLY", "AirplanePositionY", y));
    ok &= bool(ini.WriteDouble("FLY", "AirplanePositionZ", z));
    for (const char* key : {"AirplaneYaw", "AirplanePitch", "AirplaneRoll", "CameraH", "AirplaneSpeed"})
        ok &= bool(ini.WriteDouble("FLY", key, 0.0));
    ok &= bool(ini.WriteDouble("FLY", "CameraV", cameraV));
    ok &= bool(ini.WriteString("FLY", "Mode", "KEYBOARD"));
    ok &= bool(ini.WriteUInt("FLY", "ShowFlyParameters", 0));
    const std::pair<const char*, double> doubles1[] = {
        {"KeyboardCameraRotate", 3}, {"KeyboardAirplaneRotate", 20}, {"KeyboardTraslateUpDown", 100},
        {"KeyboardTraslateLeftRight", 100}, {"KeyboardTraslateForwardBackward", 100}};
    for (const auto& [key, value] : doubles1) ok &= bool(ini.WriteDouble("FLY", key, value));
    for (const char* key : {"KeyboardEnableFlyMode", "KeyboardEnableSpeed", "KeyboardEnableReset",
                            "KeyboardEnablePause", "KeyboardEnableDriving", "KeyboardEnableQuality",
                            "KeyboardEnableRoute", "KeyboardEnableFog", "KeyboardEnableSceneLight",
                            "KeyboardEnableCameraRotate", "KeyboardEnableAirplaneTraslate",
                            "KeyboardEnableAirplaneRotate"})
        ok &= bool(ini.WriteUInt("FLY", key, 1));
    const std::pair<const char*, double> doubles2[] = {
        {"KeyboardSpeedIncrease", 30}, {"KeyboardPitchIncrease", 10}, {"KeyboardYawIncrease", 10},
        {"KeyboardRollIncrease", 0.2}, {"KeyboardRollLevelling", 3}, {"KeyboardPitchLevelling", 3},
        {"JoystickSpeedIncrease", 10}, {"JoystickPitchIncrease", 10}, {"JoystickYawIncrease", 10},
        {"JoystickRollIncrease", 0.2}, {"JoystickRollLevelling", 5}, {"JoystickPitchLevelling", 5}};
    for (const auto& [key, value] : doubles2) ok &= bool(ini.WriteDouble("FLY", key, value));
    return ok;
}

// The records and heights are gathered first and the file is put together afterwards, because the
// extent in the header needs the greatest height and each record needs the positions of its
// heights.
bool WriteSuperModel(const fs::path& path, const CDemoTerrain& t)
{
    std::vector<int32_t> records;
    std::vector<float> heights;
    float zMax = 0.0f;
    // zMax follows the sampled points only, not the terrain's theoretical maximum.
    auto sample = [&](double x, double y) {
        const float h = float(t.Height(x, y));
        zMax = std::max(zMax, h);
        heights.push_back(h);
    };
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            if (!t.IsDetailedTile(i, j)) continue;
            const double x0 = kOriginX + i * kTileSize, y0 = kOriginY + j * kTileSize;
            const double x1 = x0 + kTileSize, y1 = y0 + kTileSize;
            // Index of the tile's first height in the common array. Each detailed tile adds 4 *
            // kFineSamples + 25 heights, so the second one starts at that number.
            const int32_t base = int32_t(heights.size());
            // Left, bottom, right, top runs, then the 5 x 5 inner points.
            for (int k = 0; k < kFineSamples; ++k) sample(x0, y0 + k * kFineSpacing);
            // The order of the four runs and the inner points must match the offsets put into the
            // record below. Corner points occur in two runs each, so that every run is complete by
            // itself.
            for (int k = 0; k < kFineSamples; ++k) sample(x0 + k * kFineSpacing, y0);
            for (int k = 0; k < kFineSamples; ++k) sample(x1, y0 + k * kFineSpacing);
            for (int k = 0; k < kFineSamples; ++k) sample(x0 + k * kFineSpacing, y1);
            for (int a = 0; a < 5; ++a)
                for (int b = 0; b < 5; ++b) sample(x0 + (a + 1) * kCoarseSpacing, y0 + (b + 1) * kCoarseSpacing);
            // Column, row, then the first index of the left, bottom, right and top runs and of the
            // inner points. The inner points go up each column, from the west column to the east
            // one.
            const int32_t r[7] = {i, j, base, base + kFineSamples, base + 2 * kFineSamples,
                                  base + 3 * kFineSamples, base + 4 * kFineSamples};
            records.insert(records.end(), r, r + 7);
        }
    std::vector<uint8_t> out;
    // Copies the bytes as they lie in memory, field after field, so the file has no padding and
    // takes the byte order of the machine.
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    auto i32 = [&](int32_t v) { put(&v, 4); };
    auto f64 = [&](double v) { put(&v, 8); };
    i32(7);
    f64(kOriginX);
    f64(kOriginY);
    f64(kFineSpacing);
    f64(kTileSize);
    f64(kCoarseSpacing);
    i32(kFineSamples);
    i32(0);
    // Low corner, then high corner, of the whole grid and not just of the detailed tiles; the
    // lowest height is 0, the sea.
    for (double v : {kOriginX, kOriginY, 0.0, kOriginX + kColumns * kTileSize, kOriginY + kRows * kTileSize,
                     double(zMax)})
        f64(v);
    // The records lie flat, seven integers each, so their number is the size divided by 7.
    i32(int32_t(records.size() / 7));
    put(records.data(), records.size() * 4);
    i32(int32_t(heights.size()));
    put(heights.data(), heights.size() * 4);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    f.close();
    return bool(f);
}

}  // namespace

// Pixels along one tile's picture. Level 4 takes the full drape side, level 3 half of it, and base
// tiles start at 1/32 and double with each texture level. Texture levels beyond the drawn ones get
// the size of the last, which fits the links WriteModelTiles makes for them.
int TileBinSide(int level, int textureLevel)
{
    if (level == 4) return kDrapeSide;
    if (level == 3) return kDrapeSide / 2;
    return (kDrapeSide / 32) << std::clamp(textureLevel, 0, kBaseBinPictures - 1);
}

// Side of a drape that holds the whole cell at this picture's pixel size: level 3 has 4 tiles of
// half a side, so twice kDrapeSide; base level 0 has 16 tiles of 1/32, so half of it.
int TileBinDrapeSide(int level, int textureLevel)
{
    const int tiles = level == 4 ? 1 : level == 3 ? 4 : 16;
    return tiles * TileBinSide(level, textureLevel);
}

// The path is relative to the Demo folder. Column 3, row 2, level 3, tile (1, 2) ends in
// "BinTS3/X1Y2L3.bin" below "3_2" and the theme's folder. Any level other than 4 and 3 is named as
// a base tile, the only kind whose name carries the texture level.
std::string TileBinPath(int column, int row, int level, int i, int j, int textureLevel)
{
    const std::string model = std::to_string(column) + "_" + std::to_string(row);
    char name[64];
    if (level == 4)
        std::snprintf(name, sizeof name, "BinTS4/X%uY%uL4.bin", unsigned(i), unsigned(j));
    else if (level == 3)
        std::snprintf(name, sizeof name, "BinTS3/X%uY%uL3.bin", unsigned(i), unsigned(j));
    else
        std::snprintf(name, sizeof name, "Bin/X%uY%u_%u.bin", unsigned(i), unsigned(j), unsigned(textureLevel));
    return model + "/" + kDemoDrapeTheme + "/" + name;
}

void TileBinSquare(int level, int i, int j, int& column0, int& row0, int& side, int textureLevel)
{
    const int tiles = level == 4 ? 1 : level == 3 ? 4 : 16;
    side = TileBinSide(level, textureLevel);
    column0 = i * side;
    // At level 3 the southern tile j = 0 starts at drape row 3 * side, and the northern one, j =
    // 3, at row 0.
    row0 = (tiles - 1 - j) * side;  // tile rows count northwards, drape rows southwards
}

namespace {

// The tiles of one detailed model: the finer meshes' archives and the
// ".bin" pictures of its level-4 tile, its 16 level-3 tiles and its 256
// base tiles (each of their levels), each the square of the cell's drape
// drawn at the picture's pixel size.
bool WriteModelTiles(const fs::path& demo, const CDemoTerrain& terrain, int column, int row, std::string* error)
{
    if (!WriteTileMeshArchives(demo.string(), DemoModelPlan(terrain, column, row), error)) return false;
    // Drapes already drawn for this cell, by side. Levels whose tiles add up to the same side
    // share one: 16 base tiles of 1/16 make the same drape as the level-4 tile.
    std::vector<std::pair<int, std::vector<uint8_t>>> drapes;
    auto drapeOf = [&](int side) -> const std::vector<uint8_t>& {
        for (const auto& d : drapes)
            if (d.first == side) return d.second;
        // Growing the vector can move its elements, so a reference answered earlier doesn't
        // outlive the next drawing. The loop below uses one drape at a time and asks for the next
        // only when done with it.
        drapes.emplace_back(side, terrain.DrapePixels(column, row, side));
        return drapes.back().second;
    };
    struct Level {
        int level, textureLevel;
    };
    std::vector<Level> levels = {{4, 0}, {3, 0}};
    for (int k = 0; k < kBaseBinPictures; ++k) levels.push_back({1, k});
    for (const Level& l : levels) {
        const int tiles = l.level == 4 ? 1 : l.level == 3 ? 4 : 16;
        const int drapeSide = TileBinDrapeSide(l.level, l.textureLevel);
        const std::vector<uint8_t>& drape = drapeOf(drapeSide);
        std::error_code ec;
        // A failure here is reported in the loop, under the path of the first picture.
        fs::create_directories((demo / TileBinPath(column, row, l.level, 0, 0, l.textureLevel)).parent_path(), ec);
        for (int i = 0; i < tiles; ++i)
            for (int j = 0; j < tiles; ++j) {
                const fs::path path = demo / TileBinPath(column, row, l.level, i, j, l.textureLevel);
                int c0 = 0, r0 = 0, side = 0;
                TileBinSquare(l.level, i, j, c0, r0, side, l.textureLevel);
                if (ec || !SaveBin(path, drape, drapeSide, c0, r0, side)) {
                    if (error) *error = "cannot write " + path.string();
                    return false;
                }
            }
    }
    // The finest base levels: the last picture again (a hard link, a copy
    // where the file system has none).
    for (int k = kBaseBinPictures; k < kBaseBinLevels; ++k)
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                const fs::path from = demo / TileBinPath(column, row, 1, i, j, kBaseBinPictures - 1);
                const fs::path to = demo / TileBinPath(column, row, 1, i, j, k);
                std::error_code ec;
                fs::create_hard_link(from, to, ec);
                // Making a link also fails when the target exists; the copy then overwrites it.
                if (ec) {
                    ec.clear();
                    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
                }
                if (ec) {
                    if (error) *error = "cannot write " + to.string();
                    return false;
                }
            }
    return true;
}

// Every detailed model's tiles, the models shared out among a few threads
// (the code-streams are most of the generator's work).
bool WriteAllModelTiles(const fs::path& demo, const CDemoTerrain& terrain, std::string* error)
{
    std::vector<std::pair<int, int>> cells;
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j)
            if (terrain.IsDetailedTile(i, j)) cells.emplace_back(i, j);
    // Shared counter of the next cell: each increment hands an index to one worker only, so no two
    // threads write the same model. Workers that are quick simply take more cells.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mu;
    std::string firstError;
    auto work = [&] {
        // The flag is looked at before each cell, so after a failure the other workers finish the
        // model in hand and then stop.
        for (size_t k = next++; k < cells.size() && !failed; k = next++) {
            std::string e;
            if (!WriteModelTiles(demo, terrain, cells[k].first, cells[k].second, &e)) {
                std::lock_guard<std::mutex> lock(mu);
                // exchange answers the earlier value, so only the first failure stores its
                // message; later ones leave it alone.
                if (!failed.exchange(true)) firstError = e;
            }
        }
    };
    // hardware_concurrency may answer 0, which the lower bound turns into 1. The calling thread
    // works too: with 4 there are 3 new threads.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(work);
    work();
    // All workers must have ended before firstError is read, and before the locals they refer to
    // go away.
    for (std::thread& t : threads) t.join();
    if (failed && error) *error = firstError;
    return !failed;
}

// Writes everything below folder. finalFolder only goes into the project's server address, as the
// work folder is renamed after this and its own path would no longer hold.
bool WriteTerritory(const fs::path& folder, const fs::path& finalFolder, const Parameters& p, std::string* error)
{
    const CDemoTerrain terrain(p);
    const fs::path model = folder / "Demo" / "Model";
    const fs::path drape = model / "Drape";
    std::error_code ec;
    fs::create_directories(drape, ec);
    if (ec) {
        if (error) *error = "cannot make " + drape.string() + ": " + ec.message();
        return false;
    }
    if (!WriteSuperModel(model / "Demo.smq", terrain)) {
        if (error) *error = "cannot write the super-model description";
        return false;
    }
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            if (!terrain.IsDetailedTile(i, j)) continue;
            char name[64];
            std::snprintf(name, sizeof name, "%ld_%ld.jpg", long(i), long(j));
            if (!SaveJpeg(drape / name, terrain.DrapePixels(i, j), kDrapeSide)) {
                if (error) *error = std::string("cannot write the drape ") + name;
                return false;
            }
        }
    // The colour goes through the same shading as the drapes, so that the plain sea tiles match
    // the water in the detailed cells.
    const auto sea = terrain.SeaColour();
    std::vector<uint8_t> seaPixels(size_t(kDrapeSide) * kDrapeSide * 3);
    for (size_t k = 0; k < seaPixels.size(); k += 3) std::memcpy(&seaPixels[k], sea.data(), 3);
    if (!SaveJpeg(drape / "Mare.jpg", seaPixels, kDrapeSide)) {
        if (error) *error = "cannot write the sea drape";
        return false;
    }
    // Each detailed cell's model archive, where the project's server (the
    // Demo folder) serves "<m>\<m>_Vec2.zip".
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            if (!terrain.IsDetailedTile(i, j)) continue;
            if (!WriteModelArchive((folder / "Demo").string(), DemoModelPlan(terrain, i, j), error)) return false;
        }
    if (!WriteAllModelTiles(folder / "Demo", terrain, error)) return false;
    // The place names of each municipality, where the place-name search
    // looks for them beside the model ("<model>/Toponimi/<code>.zip").
    if (!WriteDemoPlaceNameArchives((folder / "Demo" / "Toponimi").string(), terrain, error)) return false;
    const std::string url = "file://" + (finalFolder / "Demo").string();
    // The conditions run from left to right and stop at the first failure, so the stamp is written
    // last: a folder that has one got through every earlier step.
    if (!WriteProjectFile(folder / kProjectFile, url, terrain) || !WriteProjectFile(folder / "XXX.p3d", "", terrain) ||
        !WriteText(folder / "Models.txt",
                   "[3DModels]\r\nName0=Demo\r\nDescr0=Territorio dimostrativo\r\nDrape0=ZE2000\r\n") ||
        !WriteText(folder / kStampFile, StampText(p))) {
        if (error) *error = "cannot write the project files";
        return false;
    }
    return true;
}

}  // namespace

// Writes the project without a server address, the super-model and its drapes, but no archives and
// no tile pictures. It works directly in the given folder, so a failure can leave part of the
// files there.
bool WriteProjectTemplate(const std::string& folderText, const Parameters& p, std::string* error)
{
    const CDemoTerrain terrain(p);
    const fs::path folder(folderText);
    std::error_code ec;
    const fs::path drape = folder / "XXX" / "Model" / "Drape";
    fs::create_directories(drape, ec);
    bool ok = !ec && WriteProjectFile(folder / "XXX.p3d", "", terrain) &&
              WriteSuperModel(folder / "XXX" / "Model" / "Demo.smq", terrain);
    // The super-model's drapes live beside its description.
    for (int i = 0; ok && i < kColumns; ++i)
        for (int j = 0; ok && j < kRows; ++j) {
            if (!terrain.IsDetailedTile(i, j)) continue;
            char name[64];
            std::snprintf(name, sizeof name, "%ld_%ld.jpg", long(i), long(j));
            ok = SaveJpeg(drape / name, terrain.DrapePixels(i, j), kDrapeSide);
        }
    if (ok) {
        const auto sea = terrain.SeaColour();
        std::vector<uint8_t> seaPixels(size_t(kDrapeSide) * kDrapeSide * 3);
        for (size_t k = 0; k < seaPixels.size(); k += 3) std::memcpy(&seaPixels[k], sea.data(), 3);
        ok = SaveJpeg(drape / "Mare.jpg", seaPixels, kDrapeSide);
    }
    if (!ok) {
        if (error) *error = "cannot write the project template in " + folder.string();
        return false;
    }
    return true;
}

std::string StampText(const Parameters& p)
{
    char text[160];
    // 17 significant digits bring a double back exactly, so two stamps are equal only when the
    // version, seed and radius are. Raising kGeneratorVersion makes Generate rebuild existing
    // territories.
    std::snprintf(text, sizeof text, "generator=%d\nseed=%u\nradius=%.17g\n", kGeneratorVersion, unsigned(p.seed),
                  p.radius);
    return text;
}

bool CheckParameters(const Parameters& p, std::string* error)
{
    const double cx = kOriginX + kColumns * kTileSize / 2.0, cy = kOriginY + kRows * kTileSize / 2.0;
    // Half the shorter side of the grid less one tile, so that at least one tile's width of sea
    // stays round the island. A grid of 10 x 10 tiles would allow a radius of 4 tiles.
    const double limit = std::min(cx - kOriginX, cy - kOriginY) - kTileSize;
    // Both tests are negated comparisons, so that a NaN radius is refused as well.
    if (!(p.radius > 0.0) || !(p.radius <= limit)) {
        if (error) {
            char text[160];
            std::snprintf(text, sizeof text, "the island radius must lie above 0 and at most %.0f m", limit);
            *error = text;
        }
        return false;
    }
    return true;
}

CDemoTerrain::CDemoTerrain(const Parameters& p)
    : m_seed(p.seed),
      m_radius(p.radius),
      m_cx(kOriginX + kColumns * kTileSize / 2.0),
      m_cy(kOriginY + kRows * kTileSize / 2.0),
      m_maxHeight(std::max(1.0, 0.15 * p.radius))
{
    static_assert(kOctaves == std::tuple_size_v<decltype(m_cos)>);
    // Octave o is turned by 0.9 * o radians. The values are worked out once, since Noise needs
    // them for every height.
    for (int o = 0; o < kOctaves; ++o) {
        m_cos[size_t(o)] = std::cos(0.9 * o);
        m_sin[size_t(o)] = std::sin(0.9 * o);
    }
}

// A repeatable value for a lattice point, with nothing stored. Negative indices wrap to large
// unsigned numbers, which is well defined. The top 53 bits of the hash fit a double exactly, so
// the result lies from 0 to below 1.
double CDemoTerrain::Lattice(int64_t i, int64_t j, int octave) const
{
    const uint64_t h = Mix(Mix(Mix(uint64_t(m_seed) * 0x100000001B3ull + uint64_t(octave)) ^ uint64_t(i)) ^
                           uint64_t(j) * 0x9E3779B1ull);
    return double(h >> 11) / double(1ull << 53);
}

double CDemoTerrain::Noise(double x, double y) const
{
    // The first octave's waves are the radius / 2.5 long, and each further one is half as long: a
    // radius of 5000 m gives 2000 m down to 62.5 m.
    double sum = 0.0, weight = 0.0, amplitude = 1.0, wavelength = m_radius / 2.5;
    for (int o = 0; o < kOctaves; ++o) {
        // Each octave's lattice is turned, so that no grid shows through.
        const double ct = m_cos[size_t(o)], st = m_sin[size_t(o)];
        const double rx = (x - m_cx) * ct - (y - m_cy) * st, ry = (x - m_cx) * st + (y - m_cy) * ct;
        const double u = rx / wavelength, v = ry / wavelength;
        // floor and not a cast, which would round towards zero: u = -0.3 belongs to cell -1 with a
        // fraction of 0.7.
        const double fu = std::floor(u), fv = std::floor(v);
        const int64_t i = int64_t(fu), j = int64_t(fv);
        double s = u - fu, t = v - fv;
        // The smoothstep curve is flat at 0 and 1, so that the slope has no kink where two lattice
        // cells meet.
        s = s * s * (3.0 - 2.0 * s);
        t = t * t * (3.0 - 2.0 * t);
        const double a = Lattice(i, j, o), b = Lattice(i + 1, j, o), c = Lattice(i, j + 1, o),
                     d = Lattice(i + 1, j + 1, o);
        const double n = (a * (1 - s) + b * s) * (1 - t) + (c * (1 - s) + d * s) * t;
        // Ridges from the third octave on.
        sum += amplitude * (o >= 2 ? 1.0 - std::fabs(2.0 * n - 1.0) : n);
        // Dividing by the sum of the amplitudes keeps the result between 0 and 1, which Height
        // relies on for its upper bound.
        weight += amplitude;
        amplitude *= 0.55;
        wavelength *= 0.5;
    }
    return sum / weight;
}

double CDemoTerrain::Height(double x, double y) const
{
    const double dx = x - m_cx, dy = y - m_cy;
    // Square of the distance as a share of the radius. The factor 1 - q brings the land down to 0
    // at the coast without a step: halfway out q is 0.25, and a maximum of 450 leaves between 67.5
    // and 337.5, depending on the noise.
    const double q = (dx * dx + dy * dy) / (m_radius * m_radius);
    if (!(q < 1.0)) return 0.0;
    return m_maxHeight * (1.0 - q) * (0.2 + 0.8 * Noise(x, y));
}

bool CDemoTerrain::IsDetailedTile(int column, int row) const
{
    const double x0 = kOriginX + column * kTileSize, y0 = kOriginY + row * kTileSize;
    // The point of the tile nearest to the centre: if even that lies outside the circle, the tile
    // holds sea only. A tile that merely touches the circle doesn't count.
    const double nx = std::clamp(m_cx, x0, x0 + kTileSize), ny = std::clamp(m_cy, y0, y0 + kTileSize);
    const double dx = nx - m_cx, dy = ny - m_cy;
    return dx * dx + dy * dy < m_radius * m_radius;
}

std::vector<uint8_t> CDemoTerrain::DrapePixels(int column, int row, int side) const
{
    side = std::max(1, side);
    // One more cell on each side, taken from the terrain beyond the tile, so that the shading runs
    // on across the edges of neighbouring drapes. Column 1 samples half a pixel inside the west
    // edge, column 0 half a pixel outside it.
    const int n = side + 2;
    const double pixel = kTileSize / side;
    const double x0 = kOriginX + column * kTileSize, y1 = kOriginY + (row + 1) * kTileSize;
    std::vector<float> dem(size_t(n) * size_t(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            dem[size_t(r) * size_t(n) + size_t(c)] = float(Height(x0 + (c - 0.5) * pixel, y1 - (r - 0.5) * pixel));
    return ShadeAndTint(dem, n, n, pixel, m_maxHeight);
}

std::array<uint8_t, 3> CDemoTerrain::SeaColour() const
{
    // Nine flat cells are the smallest grid that leaves one inner cell.
    const std::vector<float> flat(9, 0.0f);
    const auto rgb = ShadeAndTint(flat, 3, 3, kTileSize / kDrapeSide, m_maxHeight);
    return {rgb[0], rgb[1], rgb[2]};
}

void CDemoTerrain::HighestPoint(double& x, double& y, double& z) const
{
    x = m_cx;
    y = m_cy;
    z = Height(x, y);
    // A search on a 10 m grid, so the answer can lie a little below the true summit. The cost
    // grows with the square of the radius: 3000 m takes about 361,000 heights. Of equal heights
    // the first one found stays.
    for (double py = m_cy - m_radius; py <= m_cy + m_radius; py += 10.0)
        for (double px = m_cx - m_radius; px <= m_cx + m_radius; px += 10.0) {
            const double h = Height(px, py);
            if (h > z) {
                x = px;
                y = py;
                z = h;
            }
        }
}

void StartView(const CDemoTerrain& t, double& x, double& y, double& z, double& cameraV)
{
    x = t.CentreX();
    y = t.CentreY() - 0.6 * t.Radius();
    // MaximumHeight is the bound of the height formula, so no search for the summit is needed: a
    // radius of 3000 m gives a bound of 450 and a view at 500.
    z = t.MaximumHeight() + 50.0;
    cameraV = 340.0;
}

bool Generate(const std::string& folderText, const Parameters& p, bool* reused, std::string* error)
{
    if (reused) *reused = false;
    if (!CheckParameters(p, error)) return false;
    // Made absolute because the path goes into the project's server address and its parent is
    // needed for the work folders.
    const fs::path folder = fs::absolute(folderText);
    std::error_code ec;
    const bool exists = fs::exists(folder, ec);
    if (exists) {
        const fs::path stamp = folder / kStampFile;
        // A folder without the stamp may hold somebody's own files, so it is neither reused nor
        // replaced.
        if (!fs::is_regular_file(stamp, ec)) {
            if (error) *error = folder.string() + " holds no demo territory: it is left as it is";
            return false;
        }
        // The stamp alone isn't enough: a territory whose project file was deleted is built again.
        if (ReadText(stamp) == StampText(p) && fs::is_regular_file(folder / kProjectFile, ec)) {
            if (reused) *reused = true;
            return true;
        }
    }
    const fs::path parent = folder.parent_path();
    fs::create_directories(parent, ec);
    RemoveStaleWorkFolders(parent);
    // Lies in the target's parent, so that the final rename stays within one folder and needs no
    // copying. On each failure below, the destructor removes what was written.
    TempFolder work;
    if (!MakeUniqueFolder(parent, ".DemoTerritory.new-", work.path)) {
        if (error) *error = "cannot make a folder in " + parent.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteTerritory(work.path, folder, p, error)) return false;
    // Declared outside the block so that it lives until the function returns: the old territory is
    // removed only after the new one is in place.
    TempFolder old;
    if (exists) {
        // The old territory moves aside (over an empty folder made for it)
        // only once the new one is complete.
        if (!MakeUniqueFolder(parent, ".DemoTerritory.old-", old.path) || ::rename(folder.c_str(), old.path.c_str()) != 0) {
            if (error) *error = "cannot move the old territory aside: " + std::string(std::strerror(errno));
            return false;
        }
    }
    if (::rename(work.path.c_str(), folder.c_str()) != 0) {
        // Saved first, because the rename that puts the old territory back can change errno.
        const std::string reason = std::strerror(errno);
        if (exists) ::rename(old.path.c_str(), folder.c_str());
        if (error) *error = "cannot move the territory into place: " + reason;
        return false;
    }
    // The folder now goes by its final name, so the destructor has nothing left to remove.
    work.keep = true;
    return true;
}

}  // namespace demoterritory
