// Any bytes as a project file (".p3d") and as the super-model file its
// "smq" key names: the input holds the two files one after the other
// (FuzzFiles.h). Read as the viewer reads a project: the project itself
// (super-model, models, drape server), the settings and the airplane's start,
// with the server address never fetched from.
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzFiles.h"
#include "MemoryIniFile.h"
#include "SceneExtents.h"
#include "scene/Airplane.h"
#include "scene/Project.h"
#include "scene/ProjectSettings.h"

namespace {

const char* const kProject =
    "[SUPERMODEL]\r\nsmq=sm.smq\r\nUrl=file:///nowhere/Scene.old\r\nDrapesThemes=ZE2000\r\n"
    "[PROJECT]\r\nZFactor=1.5\r\nViewMode=ORTHO\r\nKeyboardEnableViewMode=1\r\nKeyboardEnableZFactor=0\r\n"
    "[ENVIRONMENT]\r\nSkyImage=sky.jpg\r\nSunAzimut=120\r\nMoonImage=moon.png\r\nFogDensity=0.2\r\n"
    "[FLY]\r\nAirplanePositionX=10\r\nAirplanePositionY=20\r\nAirplanePositionZ=30\r\nAirplaneSpeed=1e300\r\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        // The super-model part comes from that target's kept seeds.
        const std::filesystem::path sm = std::filesystem::path(VIEWER_FUZZ_SEEDS) / "supermodel";
        int i = 0;
        for (const char* name : {"flat_only.smq", "two_detailed.smq"})
            vortana::fuzz::WriteFile(dir / ("project" + std::to_string(i++)),
                                     vortana::fuzz::JoinParts({kProject, vortana::fuzz::ReadFile(sm / name)}));
        vortana::fuzz::WriteFile(dir / "project-no-model", kProject);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = vortana::fuzz::SplitInput(data, size, 2);
    const std::filesystem::path& folder = vortana::fuzz::Folder();
    vortana::fuzz::ClearFolder();
    const std::filesystem::path file = folder / "proj.p3d";
    vortana::fuzz::WriteFile(file, parts[0]);
    CMemoryIniFile ini;
    if (!ini.Load(file.c_str())) return 0;
    // The super-model goes where the project looks for it, when the name
    // stays inside the project's folder.
    CString smq;
    if (ini.ReadSection("SUPERMODEL", "smq", smq)) {
        const std::string name = static_cast<const char*>(smq);
        if (!name.empty() && name.find("..") == std::string::npos && name.find('/') == std::string::npos &&
            name.find('\\') == std::string::npos && name.size() < 200) {
            std::filesystem::create_directories(folder / "proj" / "Model");
            vortana::fuzz::WriteFile(folder / "proj" / "Model" / name, parts[1]);
        }
    }
    CSceneExtents extents;
    {
        CProject project(nullptr, nullptr, nullptr, &extents);
        project.Load(nullptr, ini, file.c_str());
        CProjectSettings settings;
        settings.Read(ini, project.GetDataFolder());
        CAirplane airplane(&extents);
        airplane.Load(&project, ini);
        project.Reset();
    }
    return 0;
}
