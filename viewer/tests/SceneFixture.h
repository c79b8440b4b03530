// A small real project for tests: a project file with every key, a
// super-model description with one detailed tile (column 1, row 1) and two
// cell textures written ready for OpenGL, so a load runs the whole road
// without the demo generator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TextureBuffer.h"

namespace viewer_test {

// Builds a loadable scene project on disk for a test. SceneProjectOptions picks the variations,
// and WriteSceneProject turns them into a folder tree, a binary description, cell textures made by
// WriteFixtureTexture and the project file, whose path it returns. The description is gathered in
// memory first, so the order of the append calls is the file's layout. Nothing here removes what
// was written.
constexpr double kFixtureOriginX = 600000.0, kFixtureOriginY = 3930000.0;

struct SceneProjectOptions {
    // South-west corner of the super-model.
    double originX = kFixtureOriginX, originY = kFixtureOriginY;
    const char* viewMode = "FLY";
    const char* drapes = "ZE2000";
    bool withUrl = true;
    // The Url; null: the data folder as a file URL.
    const char* url = nullptr;
    // Extra lines appended to [PROJECT].
    std::string projectExtra;
    // Follows the fixed keys in [FLY]; with allFlyKeys false it is all the section holds.
    std::string flyExtra;
    bool allFlyKeys = true;
    // Only the name written into the project file. The description itself is always saved as
    // terrain.smq, so another name here points the project at a file that is not made.
    const char* smq = "terrain.smq";
    // Detailed tiles (1, 1), (2, 1), ... each with its own model.
    int detailedTiles = 1;
};


// Each line ends in a newline, so flyExtra can follow directly.
inline const char* const kFixtureFlyKeys =
    "Mode=KEYBOARD\nShowFlyParameters=0\nKeyboardCameraRotate=3\nKeyboardAirplaneRotate=20\n"
    "KeyboardTraslateUpDown=100\nKeyboardTraslateLeftRight=100\nKeyboardTraslateForwardBackward=100\n"
    "KeyboardEnableFlyMode=1\nKeyboardEnableSpeed=1\nKeyboardEnableReset=1\nKeyboardEnablePause=1\n"
    "KeyboardEnableDriving=1\nKeyboardEnableQuality=1\nKeyboardEnableRoute=1\nKeyboardEnableFog=1\n"
    "KeyboardEnableSceneLight=1\nKeyboardEnableCameraRotate=1\nKeyboardEnableAirplaneTraslate=1\n"
    "KeyboardEnableAirplaneRotate=1\nKeyboardSpeedIncrease=30\nKeyboardPitchIncrease=10\n"
    "KeyboardYawIncrease=10\nKeyboardRollIncrease=0.2\nKeyboardRollLevelling=3\nKeyboardPitchLevelling=3\n"
    "JoystickSpeedIncrease=10\nJoystickPitchIncrease=10\nJoystickYawIncrease=10\nJoystickRollIncrease=0.2\n"
    "JoystickRollLevelling=5\nJoystickPitchLevelling=5\n";

inline void WriteFixtureTexture(const std::filesystem::path& path, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px(size_t(256) * 256 * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    }
    CByteArray buffer;
    BuildRGBTextureBuffer(px.data(), 256, 256, buffer);
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer.vec().data()), std::streamsize(buffer.vec().size()));
}

// Writes <folder>/<name>.p3d and its data folder <folder>/<name>; answers
// the project file's path.
inline std::string WriteSceneProject(const std::filesystem::path& folder, const std::string& name,
                                     const SceneProjectOptions& o = {})
{
    const auto model = folder / name / "Model";
    std::filesystem::create_directories(model / "Drape");
    std::vector<uint8_t> out;
    // Appends raw bytes with no padding, in the host's byte order: 4 for i32, 8 for f64.
    auto put = [&](const void* p, size_t n) {
        const auto* bytes = static_cast<const uint8_t*>(p);
        out.insert(out.end(), bytes, bytes + n);
    };
    auto i32 = [&](int32_t v) { put(&v, 4); };
    auto f64 = [&](double v) { put(&v, 8); };
    i32(7);
    f64(o.originX);
    f64(o.originY);
    f64(1.0);
    f64(900.0);
    f64(150.0);
    i32(901);
    i32(0);
    // Low corner, then high corner, as x, y, z. With the default origin the high corner is 600000
    // + 26100 = 626100 and 3930000 + 33300 = 3963300.
    for (double v : {o.originX, o.originY, 0.0, o.originX + 29 * 900.0, o.originY + 37 * 900.0, 100.0})
        f64(v);
    i32(o.detailedTiles);
    // Seven integers per tile, starting with column and row. The last five match where the height
    // blocks below start: four of 901 values, then one of 25 at 4 * 901 = 3604.
    for (int t = 0; t < o.detailedTiles; ++t)
        for (int32_t v : {1 + t, 1, 0, 901, 1802, 2703, 3604}) i32(v);
    std::vector<float> heights;
    for (int k = 0; k < 4 * 901; ++k) heights.push_back(5.0f);
    for (int k = 0; k < 25; ++k) heights.push_back(50.0f);
    // The count goes before the values: 3604 + 25 = 3629.
    i32(int32_t(heights.size()));
    put(heights.data(), heights.size() * 4);
    std::ofstream(model / "terrain.smq", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    // Blue here and red for the detailed tiles, so the two can be told apart. Tile files are named
    // column_row, as 1_1.txc and 2_1.txc.
    WriteFixtureTexture(model / "Drape" / "Mare.txc", 0, 0, 255);
    for (int t = 0; t < o.detailedTiles; ++t)
        WriteFixtureTexture(model / "Drape" / (std::to_string(1 + t) + "_1.txc"), 255, 0, 0);

    const auto p3d = folder / (name + ".p3d");
    std::ofstream f(p3d);
    f << "[SUPERMODEL]\nsmq=" << o.smq << "\n";
    if (o.withUrl && o.url) f << "Url=" << o.url << "\n";
    else if (o.withUrl) f << "Url=file://" << (folder / name).string() << "\n";
    f << "DrapesThemes=" << o.drapes << "\n";
    // projectExtra must end in a newline, or the [FLY] header would be joined to its last line.
    f << "[PROJECT]\nZFactor=1\nViewMode=" << o.viewMode
      << "\nKeyboardEnableViewMode=1\nKeyboardEnableZFactor=1\nAutoCyclicRoute=0\nBuildingsLightThreshol=0.5\n"
      << o.projectExtra;
    f << "[FLY]\n" << (o.allFlyKeys ? kFixtureFlyKeys : "") << o.flyExtra;
    return p3d.string();
}

}  // namespace viewer_test
