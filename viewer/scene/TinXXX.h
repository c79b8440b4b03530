// The tiles of one detailed model: three keyed pools (level 4, level 3 and
// base tiles) built from the model's TIN information, the copy of one
// level's meshes, drawing from the top level down, height queries from the
// tile boxes, and the registers of the textures the tiles hold in memory
// and in OpenGL so that idle ones can be swept.
//
// The registers are added to by worker threads (while taking over
// downloads) and swept by the drawing thread; one mutex per tile set keeps
// those apart. The registers never own what they list.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "Collections.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/MyAvl.h"

using BOOL = int;

class CModel;
class CTinInfo;
class CThread;
class CSceneExtents;
class CViewFrustum;
class CIdentify;
class CManagerRequestsBlobsTS4;
class CManagerRequestsBlobsTS3;
class CManagerRequestsBlobsBase;
class CManagerRequestsWmsTexture;
class CMemoryIniFile;
class CBlobBaseInfo;
class CBlobTS3Info;
class CBlobTS4Info;

class CTinXXX {
public:
    // Milliseconds between timed sweeps, and the idle time a texture may
    // stay in OpenGL.
    static constexpr uint32_t kSweepInterval = 5000;

    CTinXXX();
    ~CTinXXX();
    CTinXXX(const CTinXXX&) = delete;
    CTinXXX& operator=(const CTinXXX&) = delete;

    BOOL Reset();
    BOOL CreateStructurBase(CThread* thread, CModel* model, const CTinInfo& info, BOOL throttle);
    BOOL CopyDataFromStructBase(CThread* thread, const CSceneExtents& scene, int level, const CUIntArray& keys,
                                const CMesh* meshes, int meshCount, const void* unused, BOOL throttle);

    CBlobBase* GetBlobBase(int32_t key) const;
    CBlobTS3* GetBlobTS3(int32_t key) const;
    CBlobTS4* GetBlobTS4(int32_t key) const;
    // mode -1 lowest, 0 middle, 1 highest of the finest box holding the
    // point; -100000 for any other mode or no box.
    double TinEvaluate(double x, double y, int mode, const CModel* model) const;
    BOOL IsPointInside(double x, double y, int type, const CModel* model) const;

    BOOL Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS4* ts4,
              CManagerRequestsBlobsTS3* ts3, CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms,
              CIdentify* identify);

    BOOL AddNewTextureDrapeFromRamAndOpenGl(CTextureDrape* drape);
    BOOL AddNewTextureDrapeBlobTS4FromOpenGl(CTextureDrape* drape);
    BOOL AddNewTextureDrapeBlobTS3FromOpenGl(CTextureDrape* drape);
    BOOL AddNewTextureDrapeBlobBaseFromOpenGl(CTextureDrape* drape);
    BOOL AddNewWMSTextureBlobFromRam(CWMSTexture* texture);
    BOOL AddNewWMSTextureBlobTS4FromOpenGl(CWMSTexture* texture);
    BOOL AddNewWMSTextureBlobTS3FromOpenGl(CWMSTexture* texture);
    BOOL AddNewWMSTextureBlobBaseFromOpenGl(CWMSTexture* texture);

    BOOL UnLoadAllTextureDrapeFromOpenGl(BOOL all);
    BOOL UnLoadAllWMSTextureFromOpenGl(BOOL all);
    BOOL UnLoadAllTextureDrapeFromRamAndOpenGl();
    BOOL UnLoadAllWMSTextureFromRamAndOpenGl();
    BOOL WMSDisconnect();
    BOOL SetPresentWMSTextureFromServer(BOOL value);
    BOOL IsAnyTextureDrapeLoaded() const;
    BOOL LoadTinTS1();
    BOOL LoadTinTS2();
    BOOL LoadTinTS3();

    // The model values from section "ALL" of a TIN description (text form):
    // ElementsX, ElementsY, the extent, Tolerance, nPoints and nTriangles
    // required, then BlobSize and the level counts while each level's point
    // count is there. A missing required value resets the object: FALSE.
    BOOL ReadTinInfo(const CMemoryIniFile& ini);
    // The record of base tile (i, j) from its section "El_i_j", with the blob
    // size as texture sides and the area in units of (cell size x maximum
    // texture dimension) squared of the model. FALSE with an empty record
    // when a required value is missing; without a model the object is reset.
    BOOL GetInfoBlobBase(int i, int j, const CMemoryIniFile& ini, CBlobBaseInfo& info);
    // The record of level-3 (level-4) tile (i, j) from the loaded base
    // (level-3) tiles of its 4 x 4 block: child keys, joined extent, texture
    // place and the level's counts from "El_i_j" when the model has them.
    // FALSE with an empty record when no child is loaded.
    BOOL GetInfoBlobTS3(int i, int j, const CMemoryIniFile& ini, CBlobTS3Info& info);
    BOOL GetInfoBlobTS4(int i, int j, const CMemoryIniFile& ini, CBlobTS4Info& info);

    // Register sizes, for the sweeps' callers and tests.
    enum Register {
        kDrapeRam = 0, kDrapeTS4, kDrapeTS3, kDrapeBase,
        kWmsRam, kWmsTS4, kWmsTS3, kWmsBase, kRegisterCount
    };
    size_t GetRegisterSize(Register r) const;
    bool IsRegistered(Register r, const void* object) const;

    CModel* m_pModel = nullptr;
    std::atomic<int32_t> m_bEvenBlobSize{0};
    std::atomic<int32_t> m_nLevel{-1};
    int ElementsX = 0, ElementsY = 0;
    double xMin = 0, yMin = 0, zMin = 0, xMax = 0, yMax = 0, zMax = 0;
    float m_fBox[6] = {0, 0, 0, 0, 0, 0};
    double Tolerance = 0, BlobSize = 0;
    int nPoints = 0, nPoints_1 = 0, nPoints_2 = 0, nPoints_3 = 0, nPoints_4 = 0;
    int nTriangles = 0, nTriangles_1 = 0, nTriangles_2 = 0, nTriangles_3 = 0, nTriangles_4 = 0;
    CMyAvl<CBlobBase> m_BlobsBase;
    CMyAvl<CBlobTS3> m_BlobsTS3;
    CMyAvl<CBlobTS4> m_BlobsTS4;
    uint32_t m_dwLastUnloadTextureDrape = 0;
    uint32_t m_dwLastUnloadWMSTexture = 0;

private:
    BOOL Add(std::unordered_set<void*>& set, void* object, const char* method);
    void ClearValues();

    mutable std::mutex m_registersMutex;
    std::unordered_set<void*> m_TextureDrapeFromRamAndOpenGl;
    std::unordered_set<void*> m_TextureDrapeBlobTS4FromOpenGl;
    std::unordered_set<void*> m_TextureDrapeBlobTS3FromOpenGl;
    std::unordered_set<void*> m_TextureDrapeBlobBaseFromOpenGl;
    std::unordered_set<void*> m_WMSTextureBlobFromRam;
    std::unordered_set<void*> m_WMSTextureBlobTS4FromOpenGl;
    std::unordered_set<void*> m_WMSTextureBlobTS3FromOpenGl;
    std::unordered_set<void*> m_WMSTextureBlobBaseFromOpenGl;
};
