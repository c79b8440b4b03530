/*
 * Builds the meshes of a detailed model from its unpacked archive entries, on behalf of a running
 * base download. Create checks the model's state, chooses a loader by the level that CModelInfo
 * decided, and records that level only on success. The loader matches entries to tiles by file
 * name, so CModel::CreateStructurBase must have made the tiles first. The finished keys and meshes
 * go to CModel::CopyDataFromStructBase. A set is complete or it is dropped.
 */
#include "scene/ModelStructBase.h"

#include <cstdio>
#include <exception>

#include "FileUtils.h"
#include "SceneExtents.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/SuperModel.h"

namespace {
// Traces from here carry the same source name as those of CModelInfo.
constexpr const char* kSource = "ModelInfo";

BOOL Fail(const CModel* model, const char* method)
{
    if (!model || !model->IsBreakDownload()) TraceError(0, kSource, method, 0);
    return FALSE;
}

// Base download running, structure taken, data not yet, still wanted.
bool ReadyForMeshes(const CModel* model)
{
    // Unlike the check in CModelInfo, this one needs the structure flag at 1, as the loader looks
    // up tiles in m_Tin.
    return model && !model->IsBreakDownload() && model->m_nActiveDownload.load() == -1 &&
           model->m_bStructureCreated.load() == 1 && model->m_bDataCopied.load() == 0;
}
}  // namespace

BOOL CModelStructBase::Reset()
{
    // m_nMeshCount must match the array's length; at 0 the loop does not touch the null pointer.
    for (int k = 0; k < m_nMeshCount; ++k) m_Meshes[size_t(k)].Reset();
    m_Meshes.reset();
    m_nMeshCount = 0;
    m_Keys.RemoveAll();
    m_nLevel = -1;
    m_pModel = nullptr;
    return TRUE;
}

BOOL CModelStructBase::Create(CThread* thread, const CSceneExtents& scene, const CModelInfo& info)
{
    try {
        if (!ReadyForMeshes(info.m_pModel)) {
            Fail(info.m_pModel, "Create");
            Reset();
            return FALSE;
        }
        // The loaders read the model from this member, so it is set before the switch.
        m_pModel = info.m_pModel;
        BOOL ok = FALSE;
        switch (info.m_nLevel) {
        case 4:
            ok = LoadMeshAndTextureDrapeFromAllTS4(thread, scene, info.m_EntryContents, info.m_EntryNames, info.m_TS4,
                                                   info.m_Textures);
            break;
        case 3:
            ok = LoadMeshAndTextureDrapeFromAllTS3(thread, scene, info.m_EntryContents, info.m_EntryNames, info.m_TS3,
                                                   info.m_Textures);
            break;
        case 2:
            ok = LoadMeshAndTextureDrapeFromAllTS2(thread, scene, info.m_EntryContents, info.m_EntryNames, info.m_TS2,
                                                   info.m_Textures);
            break;
        case 1:
            ok = LoadMeshAndTextureDrapeFromAllTS1(thread, scene, info.m_EntryContents, info.m_EntryNames, info.m_TS1,
                                                   info.m_Textures);
            break;
        default: break;
        }
        if (!ok) {
            Fail(m_pModel, "Create");
            Reset();
            return FALSE;
        }
        // Written last, so after a failure the level is -1, which CopyDataFromStructBase rejects.
        m_nLevel = info.m_nLevel;
        return TRUE;
    } catch (const std::exception&) {
        Fail(info.m_pModel, "Create");
        Reset();
        return FALSE;
    }
}

BOOL CModelStructBase::LoadMeshAndTextureDrapeFromAllTS4(CThread* thread, const CSceneExtents& scene,
                                                         const CArray<CByteArray>& contents, const CStringArray& names,
                                                         const CUIntArray& meshes, const CUIntArray&)
{
    // Kept in a local, because Reset() below clears m_pModel.
    CModel* model = m_pModel;
    const int M = meshes.GetSize();
    if (!ReadyForMeshes(model) || M == 0) return Fail(model, "LoadMeshAndTextureDrapeFromAllTS4");
    m_Keys.RemoveAll();
    m_Keys.SetSize(M);
    // Allocated once at full size, with slot k belonging to mesh entry k; m_Keys has the same
    // length and order.
    m_Meshes.reset(new CMesh[size_t(M)]);
    m_nMeshCount = M;
    double fatherGeoref[4] = {0, 0, 0, 0};
    CBlobSuperModelXXX* tile = model->m_pSuperModelTile;
    // Without a tile the four values stay 0, and CreateWithFather is told by its flag that there
    // is no father.
    if (tile) tile->GetTextGeorefElement(fatherGeoref[0], fatherGeoref[1], fatherGeoref[2], fatherGeoref[3]);
    int built = 0;
    for (int k = 0; k < M; ++k) {
        if (thread) thread->Throttle();
        const unsigned entry = meshes[k];
        // A skipped entry isn't traced by itself; it shows up in the count after the loop.
        if (entry >= unsigned(names.GetSize()) || entry >= unsigned(contents.GetSize())) continue;
        CString name = GetFileNameFromPath(names[int(entry)].c_str());
        // The pattern below matches its letters by exact case, so the name is put in upper case
        // first.
        name.MakeUpper();
        unsigned i = 0, j = 0;
        char tail = 0;
        // The trailing %c catches surplus characters: "EL_12_34" converts two fields and passes,
        // "EL_12_34X" converts three and is skipped.
        if (std::sscanf(name.c_str(), "EL_%u_%u%c", &i, &j, &tail) != 2) continue;
        // Below 10000 the second number can't spill into the first, so keys are unique per pair:
        // 12 and 34 give 120034. The largest, 99999999, fits an int32_t.
        if (i >= 10000 || j >= 10000) continue;
        const int32_t key = int32_t(i * 10000u + j);
        CBlobTS4* ts4 = model->m_Tin.GetBlobTS4(key);
        if (!ts4) continue;
        double extent[6], georef[4];
        ts4->GetExtent(&extent[0], &extent[1], &extent[2], &extent[3], &extent[4], &extent[5]);
        ts4->GetTextGeorefElement(&georef[0], &georef[1], &georef[2], &georef[3]);
        // The extent and georeference come from the tile already in the model, not from the entry.
        // The key is written only once the mesh is built.
        if (m_Meshes[size_t(k)].CreateWithFather(&scene, contents[int(entry)], model->m_Tin.m_bEvenBlobSize.load(),
                                                  extent, georef, tile ? TRUE : FALSE, fatherGeoref)) {
            m_Keys[k] = unsigned(key);
            ++built;
        }
    }
    // One skipped or failed entry drops the whole set: 15 built out of 16 is a failure.
    if (built != M) {
        Fail(model, "LoadMeshAndTextureDrapeFromAllTS4");
        Reset();
        // Put back after Reset(), so that Create can still ask the model whether it is breaking
        // off before it traces.
        m_pModel = model;
        return FALSE;
    }
    return TRUE;
}

BOOL CModelStructBase::LoadMeshAndTextureDrapeFromAllTS3(CThread*, const CSceneExtents&, const CArray<CByteArray>&,
                                                         const CStringArray&, const CUIntArray&, const CUIntArray&)
{
    TraceError(0, kSource, "LoadMeshAndTextureDrapeFromAllTS3(...)", 0);
    return FALSE;
}

BOOL CModelStructBase::LoadMeshAndTextureDrapeFromAllTS2(CThread*, const CSceneExtents&, const CArray<CByteArray>&,
                                                         const CStringArray&, const CUIntArray&, const CUIntArray&)
{
    TraceError(0, kSource, "LoadMeshAndTextureDrapeFromAllTS2(...)", 0);
    return FALSE;
}

BOOL CModelStructBase::LoadMeshAndTextureDrapeFromAllTS1(CThread*, const CSceneExtents&, const CArray<CByteArray>&,
                                                         const CStringArray&, const CUIntArray&, const CUIntArray&)
{
    TraceError(0, kSource, "LoadMeshAndTextureDrapeFromAllTS1(...)", 0);
    return FALSE;
}
