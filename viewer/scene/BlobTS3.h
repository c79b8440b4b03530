// A level-3 terrain tile of a detailed model: a block of 4 x 4 base cells
// with its own mesh, a one-level texture drape and a map-service texture.
// When the view comes close it downloads the meshes of its base children at
// once and lets them draw in its place. Same threading rules as CBlobBase.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Collections.h"
#include "Identify.h"
#include "TextureDrape.h"
#include "scene/LevelOfDetail.h"
#include "scene/Mesh.h"
#include "scene/MyAvl.h"
#include "scene/WMSTexture.h"

using BOOL = int;

class CModel;
class CBlobBase;
class CBlobTS4;
class CBlobTS3Info;
class CThread;
class CViewFrustum;
class CManagerRequestsBlobsTS3;
class CManagerRequestsBlobsBase;
class CManagerRequestsWmsTexture;

class CBlobTS3 {
public:
    CBlobTS3();
    ~CBlobTS3();
    CBlobTS3(const CBlobTS3&) = delete;
    CBlobTS3& operator=(const CBlobTS3&) = delete;

    BOOL Reset(BOOL bAll);
    int32_t CreateStructurBase(CThread* thread, CModel* model, const CBlobTS3Info& info, CMyAvl<CBlobBase>& pool,
                               BOOL throttle);
    BOOL IsBreakDownload();
    BOOL BeginDownloadMeshChildrents();
    BOOL EndDownloadMeshChildrents(BOOL success);
    BOOL BeginDownloadTextureDrape();
    BOOL EndDownloadTextureDrape();
    BOOL BeginDownloadWMSTexture();
    BOOL EndDownloadWMSTexture();
    BOOL CopyMeshFromStructBase(CThread* thread, const CMesh& mesh, BOOL throttle);
    BOOL CopyTextureDrapeFromStructBase(int modelIndex, int level, const CByteArray& buffer);
    BOOL CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height);
    BOOL RemoveMeshFromStructBase();
    BOOL RemoveTextureFromStructBase();
    BOOL SetPresentWMSTextureFromServer(BOOL value);
    BOOL GetExtent(double* xMin, double* yMin, double* zMin, double* xMax, double* yMax, double* zMax) const;
    BOOL GetTextGeorefElement(double* left, double* top, double* width, double* height) const;
    BOOL GetUrlRelatifMesh(CString& path) const;
    BOOL GetUrlRelatifMeshChildrents(CString& path) const;
    BOOL GetUrlRelatifText(CString& path, int form) const;
    BOOL CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS3* ts3,
                                           CManagerRequestsWmsTexture* wms);
    BOOL Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS3* ts3,
              CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms, CIdentify* identify);
    BOOL DrawBlob(CIdentify* identify, int source, CTextureDrape& drape);
    BOOL GetVertexAndTriangleLastDraw(CArray<CVertexUV>& vertices, CTriangleArray& triangles) const;

    CModel* m_pModel = nullptr;
    CBlobTS4* m_pParent = nullptr;
    uint32_t m_nX = 0, m_nY = 0;
    std::atomic<int32_t> m_nKey{-1};
    double m_dExtent[6] = {0, 0, 0, 0, 0, 0};
    float m_fBox[6] = {0, 0, 0, 0, 0, 0};
    int32_t m_nPoints = 0, m_nTriangles = 0;
    double m_dTextGeoref[4] = {0, 0, 0, 0};
    double m_dAreaUnits = 0;
    // Children state (0 not visible, 1 children wanted, 2 own level) and
    // the frame counter of the switch.
    CChildrenDecision m_Decision;
    std::atomic<int32_t> m_bMeshLoaded{0};
    // Textures to free at the next draw (dropped by another thread).
    std::atomic<int32_t> m_bReleaseTextures{0};
    CMesh m_Mesh;
    CTextureDrape m_TextureDrape;
    CWMSTexture m_WMSTexture;
    std::atomic<int32_t> m_bDownloadWMS{0};
    std::atomic<int32_t> m_bWMSFromServer{1};
    std::vector<CBlobBase*> m_aChildren;
    std::atomic<int32_t> m_nDownloadMeshChildren{0};
    std::atomic<int32_t> m_bDownloadTexture{0};
    std::atomic<uint32_t> m_dwTimeMeshChildren{0}, m_dwTimeTexture{0}, m_dwTimeWMS{0};
    CIdentifyInfo m_IdentifyInfo;
    CTileMeasures m_Measures;
    // The source the last DrawBlob took, -1 when the tile did not draw itself.
    int m_nLastDrawSource = -1;

private:
    BOOL Refuse(const char* method) const;
};
