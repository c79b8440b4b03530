// Any bytes as a lights theme (".lht" of the project's "Lights" folder): read
// with every light accepted by the terrain, stepped through its blinking,
// then the theme's files removed, which must touch nothing outside the
// theme's own texture folder.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "FuzzFiles.h"
#include "Lights.h"
#include "SceneExtents.h"

namespace {

const char* const kSeeds[] = {
    "0 1\n1 lamp.bmp 5 3 16777215 200 10 10 50 50 20\n2 lamp.bmp 0 0 255 255 4 4 10 90 5\n",
    "1\n7 blink.png 1 1 65280 128 2.5 2.5 25 25 1\n",
    "2 0\n1 a.bmp 2 2 1 1 1 1 0 0 0\n2 b.bmp 3 0 2 2 2 2 100 100 100\n3 c.bmp 0 4 3 3 3 3 50 50 50\n",
    "0\nnot a light line\n1 ../../x.bmp 1 1 1 1 1 1 1 1 1\n",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        int i = 0;
        for (const char* s : kSeeds) vortana::fuzz::WriteFile(dir / ("lights" + std::to_string(i++)), s);
    });
    SetLightTileLookup([](double, double, double, double) { return 1; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CSceneExtents ext = [] {
        CSceneExtents e;
        e.SetExtents(0, 0, 0, 100, 100, 100);
        e.Calculate();
        return e;
    }();
    const std::filesystem::path& folder = vortana::fuzz::Folder();
    vortana::fuzz::ClearFolder();
    std::filesystem::create_directories(folder / "Lights" / "Texture");
    vortana::fuzz::WriteFile(folder / "Lights" / "t.lht", std::string_view(reinterpret_cast<const char*>(data), size));
    vortana::fuzz::WriteFile(folder / "Lights" / "Texture" / "lamp.bmp", "kept unless named");
    CLights lights;
    if (lights.ReadFile(folder.c_str(), "t", &ext)) {
        for (int frame = 0; frame < 8; ++frame)
            for (auto& light : lights.m_lights) light->Step(lights.m_mode);
        if (!lights.m_lights.empty()) lights.Select(lights.m_lights.front()->m_id, 1);
    }
    lights.Reset();
    CLights::RemoveThemeFiles(folder.c_str(), "t");
    // Nothing outside the theme's folder may have gone.
    if (!std::filesystem::is_directory(folder / "Lights" / "Texture")) __builtin_trap();
    return 0;
}
