// The finest terrain tile of a detailed model: one cell of the model's grid
// with a coarse (TS2) and a fine (TS1) mesh of the same ground, a texture
// drape of up to six levels and a map-service texture. Loader threads fill
// it through Begin / Copy / End; the drawing thread decides, draws and
// uploads. Flags and state words are 32-bit atomics; a mesh is published by
// its loaded flag (stored after the copy, read before a draw), so the
// drawing thread never sees a mesh half copied.
#pragma once

#include <atomic>
#include <cstdint>

#include "Collections.h"
#include "Identify.h"
#include "TextureDrape.h"
#include "scene/LevelOfDetail.h"
#include "scene/Mesh.h"
#include "scene/WMSTexture.h"

using BOOL = int;

class CModel;
class CBlobTS3;
class CBlobTS4;
class CBlobBaseInfo;
class CThread;
class CViewFrustum;
class CManagerRequestsBlobsTS3;
class CManagerRequestsBlobsBase;
class CManagerRequestsWmsTexture;

// Texture forms of the request managers: zipped drape buffer, JPEG, ".bin".
enum { TEXTURE_FORM_DRI = 0, TEXTURE_FORM_JPG = 1, TEXTURE_FORM_BIN = 2 };
// Pixel count from which a finest JPEG level is not fetched again.
constexpr int kRefetchPixelLimit = 1024 * 1024;

// True when the drape holds a level loaded for another drape theme.
bool DrapeHoldsForeignLevels(const CTextureDrape& drape, int modelIndex);
// The finest level a drape holds (kept, staged or in OpenGL), -1 none.
int DrapeFinestLevel(const CTextureDrape& drape);
// True when a model or texture name may become part of a relative path: not
// empty, no "..", no separator, no drive or absolute prefix.
bool IsSafePathName(const char* name);

class CBlobBase {
public:
    CBlobBase();
    ~CBlobBase();
    CBlobBase(const CBlobBase&) = delete;
    CBlobBase& operator=(const CBlobBase&) = delete;

    BOOL Reset(BOOL bAll);
    int32_t CreateStructurBase(CModel* model, const CBlobBaseInfo& info);
    BOOL IsBreakDownload();
    BOOL BeginDownloadMeshTS1();
    BOOL EndDownloadMeshTS1();
    BOOL BeginDownloadTextureDrape(int form);
    BOOL EndDownloadTextureDrape();
    BOOL BeginDownloadWMSTexture();
    BOOL EndDownloadWMSTexture();
    BOOL CopyMeshFromStructBase(CThread* thread, int type, const CMesh& mesh, BOOL throttle);
    BOOL CopyTextureDrapeFromStructBase(int modelIndex, int level, const CByteArray& buffer, int form);
    BOOL CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height);
    BOOL RemoveMeshFromStructBase();
    BOOL RemoveTextureFromStructBase();
    BOOL GetExtent(double* xMin, double* yMin, double* zMin, double* xMax, double* yMax, double* zMax) const;
    BOOL GetTextGeorefElement(double* left, double* top, double* width, double* height) const;
    BOOL GetUrlRelatifMesh(int type, CString& path) const;
    BOOL GetUrlRelatifText(int level, CString& path, int form) const;
    BOOL CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS3* ts3,
                                           CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms);
    BOOL Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS3* ts3,
              CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms, CIdentify* identify);
    BOOL DrawBlob(CIdentify* identify, int source, CTextureDrape& drape);
    BOOL GetVertexAndTriangleLastDraw(CArray<CVertexUV>& vertices, CTriangleArray& triangles) const;

    // The level-4 tile above the parent, or null.
    CBlobTS4* GetGrandParent() const;

    CModel* m_pModel = nullptr;
    CBlobTS3* m_pParent = nullptr;
    uint32_t m_nX = 0, m_nY = 0;
    std::atomic<int32_t> m_nKey{-1};
    double m_dExtent[6] = {0, 0, 0, 0, 0, 0};
    float m_fBox[6] = {0, 0, 0, 0, 0, 0};
    int32_t m_nPoints = 0, m_nTriangles = 0, m_nPoints1 = 0, m_nTriangles1 = 0, m_nPoints2 = 0, m_nTriangles2 = 0;
    double m_dTextGeoref[4] = {0, 0, 0, 0};
    double m_dAreaUnits = 0;
    CMesh m_MeshTS2;
    CMesh m_MeshTS1;
    CTextureDrape m_TextureDrape;
    CWMSTexture m_WMSTexture;
    std::atomic<int32_t> m_bDownloadWMS{0};
    std::atomic<int32_t> m_bWMSFromServer{1};
    std::atomic<int32_t> m_bMeshLoaded{0};
    // Published after the fine mesh is copied; the drawing thread uses the
    // fine mesh only once it reads 1 here.
    std::atomic<int32_t> m_bMeshTS1Loaded{0};
    std::atomic<int32_t> m_bDownloadMeshTS1{0};
    std::atomic<int32_t> m_bDownloadTexture{0};
    std::atomic<uint32_t> m_dwTimeMeshTS1{0};
    std::atomic<uint32_t> m_dwTimeWMS{0};
    // Set by a thread other than the drawing thread that drops the tile's
    // textures (a misfit mesh, a parent's failed child download): the
    // drawing thread frees them at the tile's next draw.
    std::atomic<int32_t> m_bReleaseTextures{0};
    // Texture level, mesh state, hysteresis and texture source.
    CBaseDecision m_Decision;
    CTileMeasures m_Measures;
    CIdentifyInfo m_IdentifyInfo;
    // The source the last DrawBlob took (0 own, 1 parent, 2 grandparent,
    // 3 super-model tile), -1 when nothing was drawn; for tests and picking.
    int m_nLastDrawSource = -1;

private:
    BOOL Refuse(const char* method) const;
    bool HasMapServiceTexture(CWMSTexture*& texture, int& set) const;
    void DropAfterMisfit();
    void ReleasePendingTextures();
};
