// Reads arbitrary bytes as a detailed model's high-resolution archive: the
// entries are unpacked and sorted, the descriptions read, and when the read
// succeeds the structure and the level-4 meshes are built and copied.
#include <cstdint>

#include "SceneExtents.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CModel model("10_15", nullptr);
    model.m_bShow.exchange(1);
    if (!model.StartActiveDownloadModelBase()) return 0;
    CModelInfo info;
    info.m_Archive.vec().assign(data, data + size);
    if (info.UnZip(nullptr, &model) && model.CreateStructurBase(nullptr, info, FALSE)) {
        CSceneExtents scene;
        scene.SetExtents(600000, 3930000, 0, 626100, 3963300, 1000);
        scene.Calculate();
        CModelStructBase structure;
        if (structure.Create(nullptr, scene, info)) model.CopyDataFromStructBase(nullptr, scene, structure, FALSE);
    }
    model.EndActiveDownloadModelBase(TRUE);
    return 0;
}
