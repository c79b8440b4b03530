// The mesh loaders of the terrain tiles: each fetches one tile's mesh data
// through the project's server connection, unzips it in memory and builds
// the meshes with the texture coordinates of the tile's ancestors. The
// result stays in the loader until the request manager hands it to the tile
// (the tile's Copy operation) and resets the loader. A loader is used by one
// thread at a time; it only reads the tile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Collections.h"
#include "scene/Mesh.h"

using BOOL = int;

class CModel;
class CBlobBase;
class CBlobTS3;
class CBlobTS4;
class CServer;
class CThread;
class CSceneExtents;

// The fine (TS1) mesh of a base tile.
class CMeshDownloadBlobBase {
public:
    CMeshDownloadBlobBase() = default;
    ~CMeshDownloadBlobBase() { Reset(); }
    CMeshDownloadBlobBase(const CMeshDownloadBlobBase&) = delete;
    CMeshDownloadBlobBase& operator=(const CMeshDownloadBlobBase&) = delete;

    void Reset();
    // Fetches the tile's mesh archive of the type (1: "El_x_y.TSI.ZIP") and
    // builds m_Mesh. FALSE on any failure or a break; a failed load keeps
    // what the loader had.
    BOOL DownloadAndTransform(CThread* thread, CBlobBase* tile, int type, CServer* server,
                              const CSceneExtents* scene);

    CModel* m_pModel = nullptr;
    CBlobBase* m_pBlob = nullptr;
    CMesh m_Mesh;
    int32_t m_nType = -1;
};

// The meshes of a level-3 tile's base children: the children's archive
// "TS2/El_x_y.ZIP" first, one "El_x_y.TS2.ZIP" per child when that fails.
class CMeshDownloadBlobTS3 {
public:
    CMeshDownloadBlobTS3() = default;
    ~CMeshDownloadBlobTS3() { Reset(); }
    CMeshDownloadBlobTS3(const CMeshDownloadBlobTS3&) = delete;
    CMeshDownloadBlobTS3& operator=(const CMeshDownloadBlobTS3&) = delete;

    void Reset();
    BOOL Download(CThread* thread, CBlobTS3* tile, CServer* server, const CSceneExtents* scene);
    // Mesh i belongs to the tile's child i.
    int GetMeshCount() const { return int(m_aMesh.size()); }
    CMesh& GetMesh(int i) { return *m_aMesh[size_t(i)]; }

    CModel* m_pModel = nullptr;
    CBlobTS3* m_pBlob = nullptr;
    std::vector<std::unique_ptr<CMesh>> m_aMesh;
};

// The meshes of a level-4 tile's level-3 children: "TS3/El_x_y.ZIP" first,
// one "El_x_y.TS3.ZIP" per child when that fails.
class CMeshDownloadBlobTS4 {
public:
    CMeshDownloadBlobTS4() = default;
    ~CMeshDownloadBlobTS4() { Reset(); }
    CMeshDownloadBlobTS4(const CMeshDownloadBlobTS4&) = delete;
    CMeshDownloadBlobTS4& operator=(const CMeshDownloadBlobTS4&) = delete;

    void Reset();
    BOOL Download(CThread* thread, CBlobTS4* tile, CServer* server, const CSceneExtents* scene);
    int GetMeshCount() const { return int(m_aMesh.size()); }
    CMesh& GetMesh(int i) { return *m_aMesh[size_t(i)]; }

    CModel* m_pModel = nullptr;
    CBlobTS4* m_pBlob = nullptr;
    std::vector<std::unique_ptr<CMesh>> m_aMesh;
};
