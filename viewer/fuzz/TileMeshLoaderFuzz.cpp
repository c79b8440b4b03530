// Hands arbitrary bytes to the tile mesh loaders as the archives they fetch:
// the level-4 tile's children's archive, a level-3 tile's children's
// archive and a base tile's fine-mesh archive, all read from a project
// folder made once per process. The per-child archives are absent, so a
// refused children's archive ends in the fall-back's misses.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "DemoModel.h"
#include "SceneExtents.h"
#include "Server.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/MeshDownloadBlob.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"

namespace fs = std::filesystem;

namespace {

struct Project {
    fs::path root;
    CSceneExtents scene;
    CServer server;
    CModel model{"M", nullptr};
    CModelInfo info;
    CModelStructBase structure;
    bool ready = false;

    Project()
    {
        root = fs::temp_directory_path() / ("tile_mesh_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(root / "M" / "M" / "TS3");
        fs::create_directories(root / "M" / "M" / "TS2");
        demoterritory::ModelPlan plan;
        plan.name = "M";
        plan.x0 = 600000;
        plan.y0 = 3930000;
        plan.size = 900;
        std::string error;
        if (!demoterritory::WriteModelArchive(root.string(), plan, &error)) return;
        scene.SetExtents(plan.x0, plan.y0, 0, plan.x0 + plan.size, plan.y0 + plan.size, 100);
        scene.Calculate();
        model.m_bShow.exchange(1);
        if (!server.Connect(root.string().c_str(), nullptr)) return;
        std::string step;
        ready = demoterritory::PlayHighResolutionSequence(nullptr, model, server, scene, info, structure, &step);
    }
    ~Project()
    {
        model.Reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Put(const CString& relative, const uint8_t* data, size_t size)
    {
        std::string r = relative.c_str();
        for (char& c : r)
            if (c == '\\') c = '/';
        std::ofstream(root / r, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Project project;
    if (!project.ready) return 0;
    CBlobTS4* ts4 = project.model.m_Tin.m_BlobsTS4.GetAt(0);
    if (!ts4 || ts4->m_aChildren.empty()) return 0;
    CBlobTS3* ts3 = ts4->m_aChildren[0];
    if (ts3->m_aChildren.empty()) return 0;
    CBlobBase* base = ts3->m_aChildren[0];

    // The tiles as the managers leave them while a load runs.
    ts4->m_Decision.m_nChildrenState.store(1);
    ts4->m_nDownloadMeshChildren.store(1);
    ts3->m_bMeshLoaded.store(1);
    ts3->m_Decision.m_nChildrenState.store(1);
    ts3->m_nDownloadMeshChildren.store(1);
    base->m_bMeshLoaded.store(1);
    base->m_Decision.m_nTextureLevel.store(0);
    base->m_bDownloadMeshTS1.store(1);

    CString path;
    if (ts4->GetUrlRelatifMeshChildrents(path)) project.Put(path, data, size);
    if (ts3->GetUrlRelatifMeshChildrents(path)) project.Put(path, data, size);
    if (base->GetUrlRelatifMesh(1, path)) project.Put(path, data, size);

    CMeshDownloadBlobTS4 l4;
    l4.Download(nullptr, ts4, &project.server, &project.scene);
    CMeshDownloadBlobTS3 l3;
    l3.Download(nullptr, ts3, &project.server, &project.scene);
    CMeshDownloadBlobBase lb;
    lb.DownloadAndTransform(nullptr, base, 1, &project.server, &project.scene);
    return 0;
}
