// A detailed model's high-resolution archive ("<m>\<m>_Vec2.zip"): fetched
// from the project server, unpacked in memory, its entries sorted by
// extension, the model description ("M3D") and the TIN description ("T3D",
// or the compact "B3D") read, and the level of the meshes it carries
// decided from the counts of mesh and texture entries.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "scene/TinInfo.h"

using BOOL = int;

class CModel;
class CThread;
class CServer;

class CModelInfo {
public:
    CModelInfo() = default;
    ~CModelInfo() = default;
    CModelInfo(const CModelInfo&) = delete;
    CModelInfo& operator=(const CModelInfo&) = delete;

    BOOL Reset();
    BOOL DownloadAndUnZip(CThread* thread, CModel* model, CServer* server);
    // The model's whole archive "<m>.zip" beside the project, read like the
    // high-resolution one.
    BOOL DownloadModel(CThread* thread, CModel* model, CServer* server);
    // "<m>_jpg.zip", read, and then every texture entry decoded into a raw
    // RGB texture buffer (level-0 header: 1, 3, GL_RGB, 3, width, height;
    // rows from the bottom) in place of its contents. FALSE when one texture
    // cannot be decoded.
    BOOL DownloadModelWithJPG(CThread* thread, CModel* model, CServer* server);
    // Unpacks archive bytes already held (the tail of DownloadAndUnZip).
    BOOL UnZip(CThread* thread, CModel* model);
    BOOL Read(CThread* thread);

    // The archive's relative path for a model name; FALSE for a name that
    // must not become part of a path.
    static BOOL GetArchivePath(const char* modelName, CString& path);

    CModel* m_pModel = nullptr;
    CByteArray m_Archive;
    CStringArray m_EntryNames;
    CArray<CByteArray> m_EntryContents;
    double m_dTinCellSize = 0;
    uint32_t m_nTinMaxTextureDimension = 0;
    CTinInfo m_TinInfo;
    int32_t m_nLevel = -1;
    int32_t m_nM3D = -1;
    int32_t m_nT3D = -1;
    int32_t m_nB3D = -1;
    int32_t m_nIMD = -1;
    CUIntArray m_TS4, m_TS3, m_TS2, m_TS1, m_Textures;
};
