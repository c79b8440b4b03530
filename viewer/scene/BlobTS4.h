// A level-4 terrain tile of a detailed model: a block of 4 x 4 level-3
// cells, the top level a model archive delivers. Like CBlobTS3 one level up;
// its break test asks the model.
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
class CBlobTS3;
class CBlobTS4Info;
class CThread;
class CViewFrustum;
class CManagerRequestsBlobsTS4;
class CManagerRequestsBlobsTS3;
class CManagerRequestsBlobsBase;
class CManagerRequestsWmsTexture;

class CBlobTS4 {
public:
    CBlobTS4();
    ~CBlobTS4();
    CBlobTS4(const CBlobTS4&) = delete;
    CBlobTS4& operator=(const CBlobTS4&) = delete;

    BOOL Reset(BOOL bAll);
    int32_t CreateStructurBase(CThread* thread, CModel* model, const CBlobTS4Info& info, CMyAvl<CBlobTS3>& pool,
                               BOOL throttle);
    BOOL IsBreakDownload();
    BOOL LockChildrents();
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
    BOOL CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS4* ts4);
    BOOL Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS4* ts4,
              CManagerRequestsBlobsTS3* ts3, CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms,
              CIdentify* identify);
    BOOL DrawBlob(CIdentify* identify, int source, CTextureDrape& drape);
    BOOL GetVertexAndTriangleLastDraw(CArray<CVertexUV>& vertices, CTriangleArray& triangles) const;

    CModel* m_pModel = nullptr;
    uint32_t m_nX = 0, m_nY = 0;
    std::atomic<int32_t> m_nKey{-1};
    double m_dExtent[6] = {0, 0, 0, 0, 0, 0};
    float m_fBox[6] = {0, 0, 0, 0, 0, 0};
    int32_t m_nPoints = 0, m_nTriangles = 0;
    double m_dTextGeoref[4] = {0, 0, 0, 0};
    double m_dAreaUnits = 0;
    CChildrenDecision m_Decision;
    std::atomic<int32_t> m_bMeshLoaded{0};
    // Textures to free at the next draw (dropped by another thread).
    std::atomic<int32_t> m_bReleaseTextures{0};
    CMesh m_Mesh;
    CTextureDrape m_TextureDrape;
    CWMSTexture m_WMSTexture;
    std::atomic<int32_t> m_bDownloadWMS{0};
    std::atomic<int32_t> m_bWMSFromServer{1};
    std::vector<CBlobTS3*> m_aChildren;
    std::atomic<int32_t> m_nDownloadMeshChildren{0};
    std::atomic<int32_t> m_bDownloadTexture{0};
    std::atomic<uint32_t> m_dwTimeMeshChildren{0}, m_dwTimeTexture{0}, m_dwTimeWMS{0};
    CIdentifyInfo m_IdentifyInfo;
    CTileMeasures m_Measures;
    int m_nLastDrawSource = -1;

private:
    BOOL Refuse(const char* method) const;
};
