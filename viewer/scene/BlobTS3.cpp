#include "scene/BlobTS3.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Clock.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3Info.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/RequestManagers.h"
#include "scene/SuperModel.h"
#include "scene/ViewFrustum.h"

namespace {
constexpr const char* kSource = "BlobTS3";
constexpr int THEMES_TS3 = 14;
}  // namespace

CBlobTS3::CBlobTS3() = default;
CBlobTS3::~CBlobTS3() = default;

BOOL CBlobTS3::Refuse(const char* method) const
{
    TraceError(0, kSource, (CString(method) + "(...)").c_str(), 0);
    return FALSE;
}

BOOL CBlobTS3::Reset(BOOL bAll)
{
    try {
        if (bAll) {
            m_pModel = nullptr;
            m_pParent = nullptr;
            m_nX = m_nY = 0;
            m_nKey.exchange(-1);
            std::fill(std::begin(m_dExtent), std::end(m_dExtent), 0.0);
            std::fill(std::begin(m_fBox), std::end(m_fBox), 0.0f);
            m_nPoints = m_nTriangles = 0;
            std::fill(std::begin(m_dTextGeoref), std::end(m_dTextGeoref), 0.0);
            m_dAreaUnits = 0;
            m_aChildren.clear();
        }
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

int32_t CBlobTS3::CreateStructurBase(CThread* thread, CModel* model, const CBlobTS3Info& info,
                                     CMyAvl<CBlobBase>& pool, BOOL throttle)
{
    try {
        Reset(TRUE);
        m_pModel = model;
        m_nX = uint32_t(info.x);
        m_nY = uint32_t(info.y);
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
            CBlobBase* child = pool.Lookup(int32_t(info.m_ChildKeys[k]));
            if (!child) {
                ok = false;
                break;
            }
            child->m_pParent = this;
            m_aChildren.push_back(child);
        }
        if (!ok) {
            Refuse("CreateStructurBase");
            Reset(TRUE);
            return -1;
        }
        const int32_t key = int32_t(m_nX * 10000u + m_nY);
        m_nKey.exchange(key);
        return key;
    } catch (const std::exception&) {
        Refuse("CreateStructurBase");
        Reset(TRUE);
        return -1;
    }
}

BOOL CBlobTS3::IsBreakDownload()
{
    try {
        if (m_bMeshLoaded.load() == 0 || m_Decision.m_nChildrenState.load() == 0) return TRUE;
        return m_pParent && m_pParent->IsBreakDownload() ? TRUE : FALSE;
    } catch (const std::exception&) {
        Refuse("IsBreakDownload");
        return FALSE;
    }
}

BOOL CBlobTS3::BeginDownloadMeshChildrents()
{
    int32_t expected = 0;
    if (!m_nDownloadMeshChildren.compare_exchange_strong(expected, 1)) {
        m_dwTimeMeshChildren.exchange(0);
        return Refuse("BeginDownloadMeshChildrents");
    }
    // While the model's own archive loads no tile download may start, and
    // an uncounted one would later lower another download's count.
    if (m_pModel && !m_pModel->IncrementActiveDownload()) {
        m_nDownloadMeshChildren.exchange(0);
        return Refuse("BeginDownloadMeshChildrents");
    }
    m_dwTimeMeshChildren.exchange(GetTickCount());
    return TRUE;
}

BOOL CBlobTS3::EndDownloadMeshChildrents(BOOL success)
{
    if (m_nDownloadMeshChildren.load() != 1) {
        m_dwTimeMeshChildren.exchange(0);
        return Refuse("EndDownloadMeshChildrents");
    }
    if (success) {
        m_nDownloadMeshChildren.exchange(2);
    } else {
        for (CBlobBase* child : m_aChildren) {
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

BOOL CBlobTS3::BeginDownloadTextureDrape()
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

BOOL CBlobTS3::EndDownloadTextureDrape()
{
    int32_t expected = 1;
    if (!m_bDownloadTexture.compare_exchange_strong(expected, 0)) {
        m_dwTimeTexture.exchange(0);
        return Refuse("EndDownloadTextureDrape");
    }
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

BOOL CBlobTS3::BeginDownloadWMSTexture()
{
    if (m_bDownloadWMS.load() != 0 || m_WMSTexture.HasTexture() || m_WMSTexture.HasPixels()) {
        m_dwTimeWMS.exchange(0);
        return Refuse("BeginDownloadWMSTexture");
    }
    if (m_bWMSFromServer.load() != 1) {
        m_dwTimeWMS.exchange(0);
        return FALSE;
    }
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

BOOL CBlobTS3::EndDownloadWMSTexture()
{
    int32_t expected = 1;
    if (!m_bDownloadWMS.compare_exchange_strong(expected, 0)) {
        m_dwTimeWMS.exchange(0);
        return Refuse("EndDownloadWMSTexture");
    }
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

BOOL CBlobTS3::CopyMeshFromStructBase(CThread* thread, const CMesh& mesh, BOOL throttle)
{
    try {
        const int32_t key = m_nKey.load();
        if (key == -1 || m_bMeshLoaded.load() != 0 || !m_pParent ||
            m_pParent->m_nDownloadMeshChildren.load() != 1 || !mesh.IsLoaded()) {
            Refuse("CopyMeshFromStructBase");
            if (m_bMeshLoaded.load() == 1 && key != -1) RemoveMeshFromStructBase();
            return FALSE;
        }
        if (throttle && thread) thread->Throttle();
        m_IdentifyInfo.m_modelName = m_pModel ? m_pModel->m_strName : CString();
        m_IdentifyInfo.m_themeName = "";
        m_IdentifyInfo.m_type = THEMES_TS3;
        m_Mesh.CopyFrom(mesh, &m_IdentifyInfo, key);
        m_Decision.m_nChildrenState.exchange(0);
        float b[6];
        m_Mesh.GetExtent(b[0], b[1], b[2], b[3], b[4], b[5]);
        std::memcpy(m_fBox, b, sizeof b);
        m_bMeshLoaded.store(1, std::memory_order_release);
        return TRUE;
    } catch (const std::exception&) {
        Refuse("CopyMeshFromStructBase");
        return FALSE;
    }
}

BOOL CBlobTS3::CopyTextureDrapeFromStructBase(int modelIndex, int level, const CByteArray& buffer)
{
    try {
        if (!m_pModel || m_nKey.load() == -1 || m_bMeshLoaded.load() == 0)
            return Refuse("CopyTextureDrapeFromStructBase");
        const int index = m_pModel->GetIndex();
        if (m_TextureDrape.HasLevel(level, index)) return Refuse("CopyTextureDrapeFromStructBase");
        const BOOL keep = m_pModel->m_Tin.m_nLevel.load() == 3;
        if (DrapeHoldsForeignLevels(m_TextureDrape, index)) m_TextureDrape.Reset();
        if (!m_TextureDrape.LoadTextureFromMemory(modelIndex, level, buffer, keep))
            return Refuse("CopyTextureDrapeFromStructBase");
        if (keep) m_pModel->m_Tin.AddNewTextureDrapeFromRamAndOpenGl(&m_TextureDrape);
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("CopyTextureDrapeFromStructBase");
    }
}

BOOL CBlobTS3::CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height)
{
    try {
        if (!m_WMSTexture.LoadTextureFromOpenGl(pixels.GetData(), width, height, FALSE))
            return Refuse("CopyWMSTextureFromStructBase");
        if (m_pModel) m_pModel->m_Tin.AddNewWMSTextureBlobTS3FromOpenGl(&m_WMSTexture);
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("CopyWMSTextureFromStructBase");
    }
}

BOOL CBlobTS3::RemoveMeshFromStructBase()
{
    if (m_nKey.load() == -1 || m_bMeshLoaded.load() == 0) return Refuse("RemoveMeshFromStructBase");
    m_bMeshLoaded.exchange(0);
    m_Mesh.Reset();
    m_Decision.m_nChildrenState.exchange(0);
    return TRUE;
}

BOOL CBlobTS3::RemoveTextureFromStructBase()
{
    if (m_nKey.load() == -1 || m_bMeshLoaded.load() == 0) return Refuse("RemoveTextureFromStructBase");
    // Freed by the drawing thread at the tile's next draw.
    m_bReleaseTextures.exchange(1);
    m_bWMSFromServer.exchange(1);
    return TRUE;
}

BOOL CBlobTS3::SetPresentWMSTextureFromServer(BOOL value)
{
    // Published so that a reader never sees this tile cleared above a child
    // still set: cleared from the bottom up, set from the top down.
    if (value) m_bWMSFromServer.exchange(1);
    for (CBlobBase* child : m_aChildren)
        if (child) child->m_bWMSFromServer.exchange(value ? 1 : 0);
    if (!value) m_bWMSFromServer.exchange(0);
    return TRUE;
}

BOOL CBlobTS3::GetExtent(double* x0, double* y0, double* z0, double* x1, double* y1, double* z1) const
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

BOOL CBlobTS3::GetTextGeorefElement(double* left, double* top, double* width, double* height) const
{
    if (m_nKey.load() == -1) return Refuse("GetTextGeorefElement");
    *left = m_dTextGeoref[0];
    *top = m_dTextGeoref[1];
    *width = m_dTextGeoref[2];
    *height = m_dTextGeoref[3];
    return TRUE;
}

BOOL CBlobTS3::GetUrlRelatifMesh(CString& path) const
{
    if (!m_pModel || !IsSafePathName(m_pModel->m_strName.c_str())) return Refuse("GetUrlRelatifMesh");
    const char* model = m_pModel->m_strName.c_str();
    path.Format("%s\\%s\\El_%u_%u.TS3.ZIP", model, model, m_nX, m_nY);
    return TRUE;
}

BOOL CBlobTS3::GetUrlRelatifMeshChildrents(CString& path) const
{
    if (!m_pModel || !IsSafePathName(m_pModel->m_strName.c_str())) return Refuse("GetUrlRelatifMeshChildrents");
    const char* model = m_pModel->m_strName.c_str();
    path.Format("%s\\%s\\TS2/El_%u_%u.ZIP", model, model, m_nX, m_nY);
    return TRUE;
}

BOOL CBlobTS3::GetUrlRelatifText(CString& path, int form) const
{
    if (!m_pModel) return Refuse("GetUrlRelatifText");
    const char* model = m_pModel->m_strName.c_str();
    const char* texture = m_pModel->GetActiveTextureName();
    if (!IsSafePathName(model) || !IsSafePathName(texture)) return Refuse("GetUrlRelatifText");
    switch (form) {
    case TEXTURE_FORM_DRI: path.Format("%s\\%s\\X%uY%uL3.DRI.ZIP", model, texture, m_nX, m_nY); return TRUE;
    case TEXTURE_FORM_JPG:
        path.Format("%s\\%s\\%s\\X%uY%uL3.jpg", model, texture, "JpegTS3", m_nX, m_nY);
        return TRUE;
    case TEXTURE_FORM_BIN:
        path.Format("%s\\%s\\%s\\X%uY%uL3.bin", model, texture, "BinTS3", m_nX, m_nY);
        return TRUE;
    default: return Refuse("GetUrlRelatifText");
    }
}

BOOL CBlobTS3::CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS3* ts3,
                                                 CManagerRequestsWmsTexture*)
{
    const BOOL visible = frustum.MeasureTile(m_fBox, m_Measures);
    CChildrenRequests out;
    const double quality = m_pModel ? m_pModel->m_dQualityTS3 : 0.0;
    if (!DecideTS3(visible, m_Measures, m_Decision, quality, m_dAreaUnits, out)) return FALSE;
    const CTileMeasures& m = m_Measures;
    if (ts3 && out.texture) ts3->ProposeTextureRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    if (ts3 && out.children)
        ts3->ProposeMeshRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    return TRUE;
}

BOOL CBlobTS3::Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS3* ts3,
                    CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms, CIdentify* identify)
{
    try {
        m_nLastDrawSource = -1;
        if (m_bReleaseTextures.exchange(0) == 1) {
            m_TextureDrape.Reset();
            m_WMSTexture.UnLoadTextureFromRamAndOpenGl();
        }
        if (m_bMeshLoaded.load(std::memory_order_acquire) == 1 &&
            CalculateVisibilityAndTextureSize(frustum, ts3, wms)) {
            const CTileMeasures& m = m_Measures;
            if (wms)
                wms->CalculateTheBestTextureRequestFromFrame(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea,
                                                             m.m_nVisibleArea);
            const int state = m_Decision.m_nChildrenState.load();
            if (state == 1 && m_nDownloadMeshChildren.load() == 2) {
                BOOL any = FALSE;
                for (CBlobBase* child : m_aChildren)
                    if (child && child->Draw(frustum, frameTick, ts3, base, wms, identify)) any = TRUE;
                return any;
            }
            if (state == 1 || state == 2) {
                if (DrapeHoldsAnyLevel(m_TextureDrape) && m_TextureDrape.IsUsable(0, frameTick))
                    return DrawBlob(identify, 0, m_TextureDrape);
                if (m_pParent && DrapeHoldsAnyLevel(m_pParent->m_TextureDrape) &&
                    m_pParent->m_TextureDrape.IsUsable(0, frameTick))
                    return DrawBlob(identify, 1, m_pParent->m_TextureDrape);
                if (m_pModel && m_pModel->m_pSuperModelTile &&
                    DrapeHoldsAnyLevel(m_pModel->m_pSuperModelTile->GetDrape()))
                    return DrawBlob(identify, 2,
                                    const_cast<CTextureDrape&>(m_pModel->m_pSuperModelTile->GetDrape()));
            }
        }
        const int index = m_pModel ? m_pModel->GetIndex() : -1;
        if (DrapeHoldsForeignLevels(m_TextureDrape, index)) m_TextureDrape.Reset();
        return FALSE;
    } catch (const std::exception&) {
        return Refuse("Draw");
    }
}

BOOL CBlobTS3::DrawBlob(CIdentify* identify, int source, CTextureDrape& drape)
{
    if (source < 0 || source > 2) return Refuse("DrawBlob");
    const BOOL created = drape.LoadFromOpenGl(0);
    if (created && m_pModel) {
        if (source == 0) m_pModel->m_Tin.AddNewTextureDrapeBlobTS3FromOpenGl(&drape);
        else if (source == 1) m_pModel->m_Tin.AddNewTextureDrapeBlobTS4FromOpenGl(&drape);
    }
    m_nLastDrawSource = source;
    CWMSTexture* candidates[3] = {&m_WMSTexture, m_pParent ? &m_pParent->m_WMSTexture : nullptr,
                                  m_pModel && m_pModel->m_pSuperModelTile
                                      ? &m_pModel->m_pSuperModelTile->GetWMSTexture()
                                      : nullptr};
    CWMSTexture* wms = nullptr;
    int set = 0;
    if (!identify && m_bWMSFromServer.load() == 1)
        for (int k = 0; k < 3 && !wms; ++k)
            if (candidates[k] && (candidates[k]->HasTexture() || candidates[k]->HasPixels())) {
                wms = candidates[k];
                set = k;
            }
    BOOL drawn = FALSE;
    if (!wms) {
        drape.Bind(FALSE);
        drawn = m_Mesh.Draw(identify, source);
    } else {
        if (!wms->HasTexture() && wms->LoadTextureFromOpenGl() && m_pModel) {
            if (set == 0) m_pModel->m_Tin.AddNewWMSTextureBlobTS3FromOpenGl(wms);
            else if (set == 1) m_pModel->m_Tin.AddNewWMSTextureBlobTS4FromOpenGl(wms);
            else if (m_pModel->m_pSuperModelTile->GetOwner())
                m_pModel->m_pSuperModelTile->GetOwner()->AddNewWMSTextureBlobSuperModelFromOpenGl(wms);
        }
        drape.Bind(TRUE);
        wms->Bind();
        drawn = m_Mesh.Draw(nullptr, source, set);
    }
    return drawn ? TRUE : Refuse("DrawBlob");
}

BOOL CBlobTS3::GetVertexAndTriangleLastDraw(CArray<CVertexUV>& vertices, CTriangleArray& triangles) const
{
    try {
        vertices.RemoveAll();
        triangles.RemoveAll();
        return m_Mesh.GetVertexAndTriangle(vertices, triangles);
    } catch (const std::exception&) {
        return Refuse("GetVertexAndTriangleLastDraw");
    }
}
