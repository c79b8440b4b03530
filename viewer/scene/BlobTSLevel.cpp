/*
 * Carries the shared life of the level-3 and level-4 tiles: it is built from a record, filled by
 * downloads, drawn, and emptied again. CreateStructurBase links the tile to its children and
 * publishes m_nKey; while the key is -1 the copy, remove and extent methods refuse. Downloads run
 * as pairs, where a Begin claims a state and raises the model's count of active downloads and the
 * matching End gives both back. CopyMeshFromStructBase has to come before the drape, because
 * CopyTextureDrapeFromStructBase wants a loaded mesh. The header's DrawTile then drives
 * BeginFrame, ProposeWmsRequest, UsableDrape and DrawBlob, with the atomic members carrying state
 * between threads.
 */
#include "scene/BlobTSLevel.h"

#include <algorithm>
#include <cstring>

#include "Clock.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS3Info.h"
#include "scene/BlobTS4.h"
#include "scene/BlobTS4Info.h"
#include "scene/Model.h"
#include "scene/RequestManagers.h"
#include "scene/SuperModel.h"

// Traces the refused call and returns FALSE, so that a caller can write return Refuse(...) in one
// step. The name "Reset" is traced as "Reset(...)".
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::Refuse(const char* method) const
{
    TraceError(0, Self::kSource, (CString(method) + "(...)").c_str(), 0);
    return FALSE;
}

// With bAll FALSE the tile keeps its place, key and children and loses only what was loaded, so it
// can be filled again. With TRUE it also forgets its model, links and record values, and must go
// through CreateStructurBase before further use.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::Reset(BOOL bAll)
{
    try {
        if (bAll) {
            m_pModel = nullptr;
            self().ResetLinks();
            m_nX = m_nY = 0;
            m_nKey.exchange(-1);
            std::fill(std::begin(m_dExtent), std::end(m_dExtent), 0.0);
            std::fill(std::begin(m_fBox), std::end(m_fBox), 0.0f);
            m_nPoints = m_nTriangles = 0;
            std::fill(std::begin(m_dTextGeoref), std::end(m_dTextGeoref), 0.0);
            m_dAreaUnits = 0;
            m_aChildren.clear();
        }
        // Cleared before the mesh is emptied, because DrawTile tests this flag before it touches
        // the mesh.
        m_bMeshLoaded.exchange(0);
        m_Mesh.Reset();
        m_bReleaseTextures.exchange(0);
        m_TextureDrape.Reset();
        m_WMSTexture.UnLoadTextureFromRamAndOpenGl();
        m_Decision.m_nChildrenState.exchange(0);
        m_bWMSFromServer.exchange(1);
        m_dwTimeMeshChildren.exchange(0);
        m_dwTimeTexture.exchange(0);
        m_dwTimeWMS.exchange(0);
        m_Decision.m_nHysteresis = 0;
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("Reset");
    }
}

// Returns the new key, or -1 when the record names no children or one of them is not in the pool.
// A tile is built with all its listed children or not at all. The children must therefore be in
// the pool before their parent is built.
template <class Self, class Child, class Info>
int32_t CBlobTSLevel<Self, Child, Info>::CreateStructurBase(CThread* thread, CModel* model, const Info& info,
                                                            CMyAvl<Child>& pool, BOOL throttle)
{
    try {
        Reset(TRUE);
        m_pModel = model;
        m_nX = uint32_t(info.x);
        m_nY = uint32_t(info.y);
        // Minima first, then maxima: GetExtent hands the six values out by these positions.
        const double e[6] = {info.xMin, info.yMin, info.zMin, info.xMax, info.yMax, info.zMax};
        std::memcpy(m_dExtent, e, sizeof e);
        m_nPoints = info.nPoints;
        m_nTriangles = info.nTriangles;
        m_dTextGeoref[0] = info.xMinTextGeoref;
        m_dTextGeoref[1] = info.yMaxTextGeoref;
        m_dTextGeoref[2] = info.width;
        m_dTextGeoref[3] = info.height;
        m_dAreaUnits = info.m_dArea;
        const int n = info.m_ChildKeys.GetSize();
        bool ok = n > 0;
        for (int k = 0; ok && k < n; ++k) {
            if (throttle && thread) thread->Throttle();
            Child* child = pool.Lookup(int32_t(info.m_ChildKeys[k]));
            if (!child) {
                ok = false;
                break;
            }
            // The child stays owned by the pool; the tile holds a plain pointer, so the pool entry
            // has to outlive it.
            child->m_pParent = &self();
            m_aChildren.push_back(child);
        }
        // Some children may already be in the list by now, so the full reset takes the tile back
        // to its unbuilt state.
        if (!ok) {
            Refuse("CreateStructurBase");
            Reset(TRUE);
            return -1;
        }
        // Column 12 and row 34 give 120034. Keys stay distinct only while rows are below 10000,
        // since column 1 with row 10000 would equal column 2 with row 0. The product is unsigned,
        // so a large column wraps instead of overflowing a signed value.
        const int32_t key = int32_t(m_nX * 10000u + m_nY);
        // Published last, because other methods take any key but -1 as the sign that the fields
        // above are filled.
        m_nKey.exchange(key);
        return key;
    } catch (const std::exception&) {
        Refuse("CreateStructurBase");
        Reset(TRUE);
        return -1;
    }
}

// Tells a running download whether to stop. A tile without a mesh, or with children state 0 (not
// visible), ends it at once; otherwise the level above decides. If that question throws, the
// answer is FALSE and the download goes on.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::IsBreakDownload()
{
    try {
        if (m_bMeshLoaded.load() == 0 || m_Decision.m_nChildrenState.load() == 0) return TRUE;
        return self().UpperBreaks() ? TRUE : FALSE;
    } catch (const std::exception&) {
        Refuse("IsBreakDownload");
        return FALSE;
    }
}

// Moves the children's state from 0 (idle) to 1 (running). State 2 (children loaded) is refused as
// well, so finished children are not fetched twice. The claim comes before the model's count is
// raised, and it is taken back if the model declines.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::BeginChildrenDownload(const char* method)
{
    int32_t expected = 0;
    // A compare and exchange, not a test followed by a store: of two threads starting at the same
    // moment only one gets through.
    if (!m_nDownloadMeshChildren.compare_exchange_strong(expected, 1)) {
        m_dwTimeMeshChildren.exchange(0);
        return Refuse(method);
    }
    // While the model's own archive loads no tile download may start, and
    // an uncounted one would later lower another download's count.
    if (m_pModel && !m_pModel->IncrementActiveDownload()) {
        m_nDownloadMeshChildren.exchange(0);
        return Refuse(method);
    }
    m_dwTimeMeshChildren.exchange(GetTickCount());
    return TRUE;
}

// Closes what BeginChildrenDownload opened and must be called once for each successful begin. Any
// state but 1 is refused before the model's count is touched.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::EndDownloadMeshChildrents(BOOL success)
{
    if (m_nDownloadMeshChildren.load() != 1) {
        m_dwTimeMeshChildren.exchange(0);
        return Refuse("EndDownloadMeshChildrents");
    }
    if (success) {
        // State 2 is what DrawTile waits for before it draws the children in this tile's place, so
        // the meshes must be handed over before this call.
        m_nDownloadMeshChildren.exchange(2);
    } else {
        // After a failure the children that did arrive are emptied too: the block is shown
        // complete or not at all. State 0 then allows a new attempt.
        for (Child* child : m_aChildren) {
            if (child && child->m_bMeshLoaded.load() == 1) {
                // Textures first: their removal needs the mesh still there.
                child->RemoveTextureFromStructBase();
                child->RemoveMeshFromStructBase();
            }
        }
        m_nDownloadMeshChildren.exchange(0);
        m_dwTimeMeshChildren.exchange(0);
    }
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

// The drape state knows only 0 and 1. Unlike the children's state it keeps no mark of success, so
// a later download, for instance of a finer level, can start as soon as this one has ended.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::BeginDownloadTextureDrape()
{
    int32_t expected = 0;
    if (!m_bDownloadTexture.compare_exchange_strong(expected, 1)) {
        m_dwTimeTexture.exchange(0);
        return Refuse("BeginDownloadTextureDrape");
    }
    // While the model's own archive loads no tile download may start, and
    // an uncounted one would later lower another download's count.
    if (m_pModel && !m_pModel->IncrementActiveDownload()) {
        m_bDownloadTexture.exchange(0);
        return Refuse("BeginDownloadTextureDrape");
    }
    m_dwTimeTexture.exchange(GetTickCount());
    return TRUE;
}

template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::EndDownloadTextureDrape()
{
    // Swapping 1 for 0 in one step lets only one of two competing calls lower the model's count.
    int32_t expected = 1;
    if (!m_bDownloadTexture.compare_exchange_strong(expected, 0)) {
        m_dwTimeTexture.exchange(0);
        return Refuse("EndDownloadTextureDrape");
    }
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

// Refuses when a map texture is on its way or already there, as pixels in memory or as an OpenGL
// texture, and when the server's texture is not wanted. The start time is set only once the
// download has been claimed and counted.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::BeginDownloadWMSTexture()
{
    if (m_bDownloadWMS.load() != 0 || m_WMSTexture.HasTexture() || m_WMSTexture.HasPixels()) {
        m_dwTimeWMS.exchange(0);
        return Refuse("BeginDownloadWMSTexture");
    }
    if (m_bWMSFromServer.load() != 1) {
        m_dwTimeWMS.exchange(0);
        // Both outcomes are FALSE; Self only decides whether the refusal leaves a line in the
        // trace.
        return Self::TraceWmsOff() ? Refuse("BeginDownloadWMSTexture") : FALSE;
    }
    // The test at the top was a plain read, and another thread may have started since. This
    // exchange settles who downloads.
    int32_t expected = 0;
    if (!m_bDownloadWMS.compare_exchange_strong(expected, 1)) {
        m_dwTimeWMS.exchange(0);
        return Refuse("BeginDownloadWMSTexture");
    }
    // While the model's own archive loads no tile download may start, and
    // an uncounted one would later lower another download's count.
    if (m_pModel && !m_pModel->IncrementActiveDownload()) {
        m_bDownloadWMS.exchange(0);
        return Refuse("BeginDownloadWMSTexture");
    }
    m_dwTimeWMS.exchange(GetTickCount());
    return TRUE;
}

template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::EndDownloadWMSTexture()
{
    int32_t expected = 1;
    if (!m_bDownloadWMS.compare_exchange_strong(expected, 0)) {
        m_dwTimeWMS.exchange(0);
        return Refuse("EndDownloadWMSTexture");
    }
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

// Takes a copy of a downloaded mesh. The tile must be built, must have no mesh yet and must be
// allowed one by MayTakeMesh, and the source itself must be loaded.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::CopyMeshFromStructBase(CThread* thread, const CMesh& mesh, BOOL throttle)
{
    try {
        const int32_t key = m_nKey.load();
        if (key == -1 || m_bMeshLoaded.load() != 0 || !self().MayTakeMesh() || !mesh.IsLoaded()) {
            Refuse("CopyMeshFromStructBase");
            if (m_bMeshLoaded.load() == 1 && key != -1) RemoveMeshFromStructBase();
            return FALSE;
        }
        if (throttle && thread) thread->Throttle();
        // Filled before CopyFrom, which is given the address of this member together with the
        // tile's key.
        m_IdentifyInfo.m_modelName = m_pModel ? m_pModel->m_strName : CString();
        m_IdentifyInfo.m_themeName = "";
        m_IdentifyInfo.m_type = Self::kThemeType;
        m_Mesh.CopyFrom(mesh, &m_IdentifyInfo, key);
        // A new mesh starts as not visible; the next visibility step has to choose between the
        // children and the tile's own level.
        m_Decision.m_nChildrenState.exchange(0);
        float b[6];
        m_Mesh.GetExtent(b[0], b[1], b[2], b[3], b[4], b[5]);
        std::memcpy(m_fBox, b, sizeof b);
        // The release store pairs with the acquire load in DrawTile: a drawing thread that reads 1
        // also sees the finished mesh and box. Moving it above the copy would let a half-filled
        // mesh be drawn.
        m_bMeshLoaded.store(1, std::memory_order_release);
        return TRUE;
    } catch (const std::exception&) {
        Refuse("CopyMeshFromStructBase");
        return FALSE;
    }
}

// Adds one drape level to the tile. A level already held for this model is refused, so the same
// buffer is not loaded twice.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::CopyTextureDrapeFromStructBase(int modelIndex, int level,
                                                                     const CByteArray& buffer)
{
    try {
        if (!m_pModel || m_nKey.load() == -1 || m_bMeshLoaded.load() == 0)
            return Refuse("CopyTextureDrapeFromStructBase");
        const int index = m_pModel->GetIndex();
        if (m_TextureDrape.HasLevel(level, index)) return Refuse("CopyTextureDrapeFromStructBase");
        // A model whose top level is this one keeps the drape in memory.
        const BOOL keep = m_pModel->m_Tin.m_nLevel.load() == Self::kLevel;
        // Levels left from another model go before the new one is added, so that one drape does
        // not mix the images of two models.
        if (DrapeHoldsForeignLevels(m_TextureDrape, index)) m_TextureDrape.Reset();
        if (!m_TextureDrape.LoadTextureFromMemory(modelIndex, level, buffer, keep))
            return Refuse("CopyTextureDrapeFromStructBase");
        if (keep) m_pModel->m_Tin.AddNewTextureDrapeFromRamAndOpenGl(&m_TextureDrape);
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("CopyTextureDrapeFromStructBase");
    }
}

// Has to come after RemoveTextureFromStructBase when both are wanted, since that method refuses
// once the loaded flag is 0.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::RemoveMeshFromStructBase()
{
    if (m_nKey.load() == -1 || m_bMeshLoaded.load() == 0) return Refuse("RemoveMeshFromStructBase");
    m_bMeshLoaded.exchange(0);
    m_Mesh.Reset();
    m_Decision.m_nChildrenState.exchange(0);
    return TRUE;
}

template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::RemoveTextureFromStructBase()
{
    if (m_nKey.load() == -1 || m_bMeshLoaded.load() == 0) return Refuse("RemoveTextureFromStructBase");
    // Freed by the drawing thread at the tile's next draw.
    m_bReleaseTextures.exchange(1);
    m_bWMSFromServer.exchange(1);
    return TRUE;
}

template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::SetPresentWMSTextureFromServer(BOOL value)
{
    // Published so that a reader never sees this tile cleared above a child
    // still set: cleared from the bottom up, set from the top down.
    if (value) m_bWMSFromServer.exchange(1);
    for (Child* child : m_aChildren)
        if (child) Self::PassWmsFromServer(*child, value);
    if (!value) m_bWMSFromServer.exchange(0);
    return TRUE;
}

// On a refusal the six outputs stay as the caller left them, so the return value has to be tested
// before they are used.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::GetExtent(double* x0, double* y0, double* z0, double* x1, double* y1,
                                                double* z1) const
{
    if (m_nKey.load() == -1) return Refuse("GetExtent");
    *x0 = m_dExtent[0];
    *y0 = m_dExtent[1];
    *z0 = m_dExtent[2];
    *x1 = m_dExtent[3];
    *y1 = m_dExtent[4];
    *z1 = m_dExtent[5];
    return TRUE;
}

template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::GetTextGeorefElement(double* left, double* top, double* width,
                                                           double* height) const
{
    if (m_nKey.load() == -1) return Refuse("GetTextGeorefElement");
    *left = m_dTextGeoref[0];
    *top = m_dTextGeoref[1];
    *width = m_dTextGeoref[2];
    *height = m_dTextGeoref[3];
    return TRUE;
}

// For a model "Alps" and level-3 tile 12, 34 the path is Alps\Alps\El_12_34.TS3.ZIP. The model's
// name becomes a folder twice, hence the check of the name before it is used.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::GetUrlRelatifMesh(CString& path) const
{
    if (!m_pModel || !IsSafePathName(m_pModel->m_strName.c_str())) return Refuse("GetUrlRelatifMesh");
    const char* model = m_pModel->m_strName.c_str();
    path.Format("%s\\%s\\El_%u_%u.TS%d.ZIP", model, model, m_nX, m_nY, Self::kLevel);
    return TRUE;
}

// For the same "Alps" tile the result is Alps\Alps\TS2/El_12_34.ZIP: the file carries the parent's
// column and row, and one archive serves the whole block.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::GetUrlRelatifMeshChildrents(CString& path) const
{
    if (!m_pModel || !IsSafePathName(m_pModel->m_strName.c_str())) return Refuse("GetUrlRelatifMeshChildrents");
    const char* model = m_pModel->m_strName.c_str();
    // The children's archive lies in the folder of the level below.
    path.Format("%s\\%s\\TS%d/El_%u_%u.ZIP", model, model, Self::kLevel - 1, m_nX, m_nY);
    return TRUE;
}

// The source is set to -1 first, so a frame in which the tile draws nothing, or its children draw
// instead, does not report the source of an earlier frame.
template <class Self, class Child, class Info>
void CBlobTSLevel<Self, Child, Info>::BeginFrame()
{
    m_nLastDrawSource = -1;
    // The exchange reads and clears the request in one step, so a request raised just afterwards
    // stays set for the next frame.
    if (m_bReleaseTextures.exchange(0) == 1) {
        m_TextureDrape.Reset();
        m_WMSTexture.UnLoadTextureFromRamAndOpenGl();
    }
}

// Reads m_Measures, so DrawTile calls it only after visible() has succeeded.
template <class Self, class Child, class Info>
void CBlobTSLevel<Self, Child, Info>::ProposeWmsRequest(CManagerRequestsWmsTexture* wms)
{
    const CTileMeasures& m = m_Measures;
    if (wms)
        wms->CalculateTheBestTextureRequestFromFrame(&self(), m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea,
                                                     m.m_nVisibleArea);
}

// Returns the first source that holds any level and, unless SourceDrape lowers mustBeUsable for
// it, is usable at this tick. When it returns null, source is left unchanged.
template <class Self, class Child, class Info>
CTextureDrape* CBlobTSLevel<Self, Child, Info>::UsableDrape(uint32_t frameTick, int& source)
{
    for (int k = 0; k < Self::kDrawSources; ++k) {
        bool mustBeUsable = true;
        CTextureDrape* drape = self().SourceDrape(k, mustBeUsable);
        if (drape && DrapeHoldsAnyLevel(*drape) && (!mustBeUsable || drape->IsUsable(0, frameTick))) {
            source = k;
            return drape;
        }
    }
    return nullptr;
}

template <class Self, class Child, class Info>
void CBlobTSLevel<Self, Child, Info>::DropForeignLevels()
{
    const int index = m_pModel ? m_pModel->GetIndex() : -1;
    if (DrapeHoldsForeignLevels(m_TextureDrape, index)) m_TextureDrape.Reset();
}

// Draws the tile's own mesh with the drape alone or with a map texture on top. Identify drawing
// takes the drape alone, and so does a tile whose server switch is off.
template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::DrawBlob(CIdentify* identify, int source, CTextureDrape& drape)
{
    if (source < 0 || source >= Self::kDrawSources) return Refuse("DrawBlob");
    const BOOL created = drape.LoadFromOpenGl(0);
    // Only a texture made by this very call is registered, so the sweep is not told of the same
    // one at every frame.
    if (created && m_pModel) self().KeepDrape(source, drape);
    m_nLastDrawSource = source;
    CWMSTexture* wms = nullptr;
    int set = 0;
    if (!identify && m_bWMSFromServer.load() == 1)
        for (int k = 0; k < Self::kDrawSources && !wms; ++k) {
            CWMSTexture* candidate = self().SourceWms(k);
            if (candidate && (candidate->HasTexture() || candidate->HasPixels())) {
                wms = candidate;
                set = k;
            }
        }
    BOOL drawn = FALSE;
    if (!wms) {
        drape.Bind(FALSE);
        drawn = m_Mesh.Draw(identify, source);
    } else {
        // With only pixels in memory the OpenGL texture is made here, at its first use, and then
        // registered like the drape.
        if (!wms->HasTexture() && wms->LoadTextureFromOpenGl() && m_pModel) self().KeepWms(set, *wms);
        drape.Bind(TRUE);
        wms->Bind();
        drawn = m_Mesh.Draw(nullptr, source, set);
    }
    return drawn ? TRUE : Refuse("DrawBlob");
}

template <class Self, class Child, class Info>
BOOL CBlobTSLevel<Self, Child, Info>::GetVertexAndTriangleLastDraw(CArray<CVertexUV>& vertices,
                                                                   CTriangleArray& triangles) const
{
    try {
        vertices.RemoveAll();
        triangles.RemoveAll();
        return m_Mesh.GetVertexAndTriangle(vertices, triangles);
    } catch (const std::exception&) {
        return Refuse("GetVertexAndTriangleLastDraw");
    }
}

// The template bodies live in this source file, so other units can link only against these two
// instantiations. A further tile level needs its own line here.
template class CBlobTSLevel<CBlobTS3, CBlobBase, CBlobTS3Info>;
template class CBlobTSLevel<CBlobTS4, CBlobTS3, CBlobTS4Info>;
