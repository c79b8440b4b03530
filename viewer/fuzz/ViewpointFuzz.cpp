// Any bytes as a viewpoint file (.v3d): read the two ways the viewer reads
// one (the values alone, and applied to an airplane), then saved again over
// itself. Missing keys, texts in place of numbers and huge values must end
// in a refusal or a clamped view, never a crash.
#include <cstdint>
#include <string>

#include "FuzzFiles.h"
#include "SceneExtents.h"
#include "scene/Airplane.h"
#include "scene/ViewFrustum.h"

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
    if (airplane.ViewpointLoad(path.c_str())) airplane.ViewpointSave(path.c_str());
    return 0;
}
