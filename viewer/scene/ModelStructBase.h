// The meshes of one level of a detailed model, built from its archive's
// entries on a loading thread and then copied into the model's tiles.
#pragma once

#include <cstdint>
#include <memory>

#include "CString.h"
#include "Collections.h"
#include "scene/Mesh.h"

using BOOL = int;

class CModel;
class CModelInfo;
class CThread;
class CSceneExtents;

class CModelStructBase {
public:
    CModelStructBase() = default;
    ~CModelStructBase() = default;
    CModelStructBase(const CModelStructBase&) = delete;
    CModelStructBase& operator=(const CModelStructBase&) = delete;

    BOOL Reset();
    BOOL Create(CThread* thread, const CSceneExtents& scene, const CModelInfo& info);
    BOOL LoadMeshAndTextureDrapeFromAllTS4(CThread* thread, const CSceneExtents& scene,
                                           const CArray<CByteArray>& contents, const CStringArray& names,
                                           const CUIntArray& meshes, const CUIntArray& textures);
    BOOL LoadMeshAndTextureDrapeFromAllTS3(CThread*, const CSceneExtents&, const CArray<CByteArray>&,
                                           const CStringArray&, const CUIntArray&, const CUIntArray&);
    BOOL LoadMeshAndTextureDrapeFromAllTS2(CThread*, const CSceneExtents&, const CArray<CByteArray>&,
                                           const CStringArray&, const CUIntArray&, const CUIntArray&);
    BOOL LoadMeshAndTextureDrapeFromAllTS1(CThread*, const CSceneExtents&, const CArray<CByteArray>&,
                                           const CStringArray&, const CUIntArray&, const CUIntArray&);

    CModel* m_pModel = nullptr;
    int32_t m_nLevel = -1;
    CUIntArray m_Keys;
    // One mesh per key, same order; meshes are not copyable, so they live
    // in one array made once per Create.
    std::unique_ptr<CMesh[]> m_Meshes;
    int m_nMeshCount = 0;
};
