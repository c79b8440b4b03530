// Any bytes as a viewpoint file (".v3d", section "FLY"): read the two ways
// the viewer reads one (the values alone, and applied to an airplane over a
// scene), then saved again over itself. Missing keys, texts in place of
// numbers and huge values must end in a refusal or a clamped view, never a
// crash; the airplane's orientation stays finite whatever the angles were.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzFiles.h"
#include "SceneExtents.h"
#include "scene/Airplane.h"
#include "scene/ViewFrustum.h"

namespace {

const char* const kSeeds[] = {
    "[FLY]\r\nAirplanePositionX=1000.5\r\nAirplanePositionY=2000.25\r\nAirplanePositionZ=300\r\n"
    "AirplaneYaw=45\r\nAirplanePitch=-10\r\nAirplaneRoll=0\r\nCameraH=30\r\nCameraV=-5\r\n",
    "[fly]\nairplanepositionx=1e308\nAirplanePositionY=-1e308\nAirplanePositionZ=nan\nAirplaneYaw=1e300\n"
    "AirplanePitch=inf\nAirplaneRoll=-720\nCameraH=99999\nCameraV=-1e-300\n",
    "[FLY]\nAirplaneYaw=12\n[OTHER]\nAirplanePositionX=5\n",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        int i = 0;
        for (const char* s : kSeeds) vortana::fuzz::WriteFile(dir / ("viewpoint" + std::to_string(i++)), s);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = (vortana::fuzz::Folder() / "view.v3d").string();
    vortana::fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0, v = 0, h = 0;
    CAirplane::ReadViewpoint(path.c_str(), x, y, z, yaw, pitch, roll, v, h);
    CSceneExtents extents;
    extents.SetExtents(-1000, -1000, 0, 1000, 1000, 500);
    extents.Calculate();
    CViewRect viewport{0, 0, 64, 64};
    CAirplane airplane(&extents, &viewport);
    if (airplane.ViewpointLoad(path.c_str())) {
        double angles[3] = {0, 0, 0};
        airplane.GetAngles(angles[0], angles[1], angles[2]);
        for (double a : angles)
            if (!std::isfinite(a)) __builtin_trap();
        airplane.ViewpointSave(path.c_str());
    }
    return 0;
}
