// What a level-3 and a level-4 terrain tile of a detailed model have in
// common: a block of 4 x 4 tiles of the level below with its own mesh, a
// drape, a map-service texture and the download states of its children, its
// drape and its map texture. Self is the tile class (CBlobTS3, CBlobTS4),
// Child the class of the level below, Info the record it is built from.
//
// The level's own answers come from Self:
//   kSource, kLevel, kThemeType, kDrawSources;
//   UpperBreaks()        whether the level above (or the model) ends a download;
//   MayTakeMesh()        whether a mesh handed down may be taken now;
//   TraceWmsOff()        whether a map download refused for a tile whose
//                        texture is not wanted from the server is traced;
//   PassWmsFromServer()  hands the server switch to a child;
//   SourceDrape(k, usable) / SourceWms(k)  the drawing sources in order
//                        (the tile's own first, the super-model tile's last);
//   KeepDrape(k, drape) / KeepWms(k, texture)  registers a texture just made
//                        in OpenGL with the sweep that frees it.
// Same threading rules as CBlobBase.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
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
class CThread;
class CManagerRequestsWmsTexture;

template <class Self, class Child, class Info>
class CBlobTSLevel {
public:
    CBlobTSLevel(const CBlobTSLevel&) = delete;
    CBlobTSLevel& operator=(const CBlobTSLevel&) = delete;

    BOOL Reset(BOOL bAll);
    int32_t CreateStructurBase(CThread* thread, CModel* model, const Info& info, CMyAvl<Child>& pool, BOOL throttle);
    BOOL IsBreakDownload();
    BOOL EndDownloadMeshChildrents(BOOL success);
    BOOL BeginDownloadTextureDrape();
    BOOL EndDownloadTextureDrape();
    BOOL BeginDownloadWMSTexture();
    BOOL EndDownloadWMSTexture();
    BOOL CopyMeshFromStructBase(CThread* thread, const CMesh& mesh, BOOL throttle);
    BOOL CopyTextureDrapeFromStructBase(int modelIndex, int level, const CByteArray& buffer);
    BOOL RemoveMeshFromStructBase();
    BOOL RemoveTextureFromStructBase();
    BOOL SetPresentWMSTextureFromServer(BOOL value);
    BOOL GetExtent(double* xMin, double* yMin, double* zMin, double* xMax, double* yMax, double* zMax) const;
    BOOL GetTextGeorefElement(double* left, double* top, double* width, double* height) const;
    BOOL GetUrlRelatifMesh(CString& path) const;
    BOOL GetUrlRelatifMeshChildrents(CString& path) const;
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
    std::vector<Child*> m_aChildren;
    std::atomic<int32_t> m_nDownloadMeshChildren{0};
    std::atomic<int32_t> m_bDownloadTexture{0};
    std::atomic<uint32_t> m_dwTimeMeshChildren{0}, m_dwTimeTexture{0}, m_dwTimeWMS{0};
    CIdentifyInfo m_IdentifyInfo;
    CTileMeasures m_Measures;
    // The source the last DrawBlob took, -1 when the tile did not draw itself.
    int m_nLastDrawSource = -1;

protected:
    CBlobTSLevel() = default;
    ~CBlobTSLevel() = default;

    BOOL Refuse(const char* method) const;
    // The start of a download of the children's meshes; method names the
    // caller in the trace.
    BOOL BeginChildrenDownload(const char* method);

    // A frame of the tile: visible() runs the level's visibility and
    // texture-size step (only for a loaded mesh), drawChild(child) draws one
    // child; the children draw in the tile's place once their meshes are
    // there, else the tile draws itself from the first usable source.
    template <class Visible, class DrawChild>
    BOOL DrawTile(uint32_t frameTick, CManagerRequestsWmsTexture* wms, CIdentify* identify, Visible&& visible,
                  DrawChild&& drawChild)
    {
        try {
            BeginFrame();
            if (m_bMeshLoaded.load(std::memory_order_acquire) == 1 && visible()) {
                ProposeWmsRequest(wms);
                const int state = m_Decision.m_nChildrenState.load();
                if (state == 1 && m_nDownloadMeshChildren.load() == 2) {
                    BOOL any = FALSE;
                    for (Child* child : m_aChildren)
                        if (child && drawChild(child)) any = TRUE;
                    return any;
                }
                if (state == 1 || state == 2) {
                    int source = -1;
                    if (CTextureDrape* drape = UsableDrape(frameTick, source)) return DrawBlob(identify, source, *drape);
                }
            }
            DropForeignLevels();
            return FALSE;
        } catch (const std::exception&) {
            return Refuse("Draw");
        }
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    const Self& self() const { return static_cast<const Self&>(*this); }
    void BeginFrame();
    void ProposeWmsRequest(CManagerRequestsWmsTexture* wms);
    CTextureDrape* UsableDrape(uint32_t frameTick, int& source);
    void DropForeignLevels();
};
