/*
 * Gives CBlobTSLevel what is particular to level 3: the break test, the texture paths, the
 * download requests and the places a texture may come from. Draw passes DrawTile two callbacks,
 * one that measures the tile and proposes downloads, one that draws a base child. The Source and
 * Keep methods share one numbering: 0 is the tile itself, 1 its level-4 parent, 2 the
 * super-model's tile.
 */
#include "scene/BlobTS3.h"

#include "scene/BlobBase.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/RequestManagers.h"
#include "scene/SuperModel.h"
#include "scene/ViewFrustum.h"

CBlobTS3::CBlobTS3() = default;
CBlobTS3::~CBlobTS3() = default;

void CBlobTS3::PassWmsFromServer(CBlobBase& child, BOOL value) { child.m_bWMSFromServer.exchange(value ? 1 : 0); }

bool CBlobTS3::UpperBreaks() { return m_pParent && m_pParent->IsBreakDownload(); }

bool CBlobTS3::MayTakeMesh() const
{
    // A base mesh comes only with the download of its parent's children.
    return m_pParent && m_pParent->m_nDownloadMeshChildren.load() == 1;
}

BOOL CBlobTS3::BeginDownloadMeshChildrents() { return BeginChildrenDownload("BeginDownloadMeshChildrents"); }

BOOL CBlobTS3::CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height)
{
    try {
        if (!m_WMSTexture.LoadTextureFromOpenGl(pixels.GetData(), width, height, FALSE))
            return Refuse("CopyWMSTextureFromStructBase");
        // Registered only once the load has succeeded. A standard exception from either step ends
        // as a refusal instead of leaving the method.
        if (m_pModel) m_pModel->m_Tin.AddNewWMSTextureBlobTS3FromOpenGl(&m_WMSTexture);
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("CopyWMSTextureFromStructBase");
    }
}

BOOL CBlobTS3::GetUrlRelatifText(CString& path, int form) const
{
    if (!m_pModel) return Refuse("GetUrlRelatifText");
    const char* model = m_pModel->m_strName.c_str();
    const char* texture = m_pModel->GetActiveTextureName();
    // Both names become parts of the path, so they are tested before anything is formatted, and
    // path stays unwritten on a refusal. Cell (3, 5) as JPG ends in JpegTS3\X3Y5L3.jpg.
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
    // Texture and children are proposed independently of each other. With ts3 null the tile is
    // still measured and decided, only nothing is proposed.
    if (ts3 && out.texture) ts3->ProposeTextureRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    if (ts3 && out.children)
        ts3->ProposeMeshRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    return TRUE;
}

BOOL CBlobTS3::Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS3* ts3,
                    CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms, CIdentify* identify)
{
    // The callbacks hold Draw's parameters by reference, so DrawTile may run them only before it
    // returns.
    return DrawTile(
        frameTick, wms, identify, [&] { return CalculateVisibilityAndTextureSize(frustum, ts3, wms); },
        [&](CBlobBase* child) { return child->Draw(frustum, frameTick, ts3, base, wms, identify); });
}

CTextureDrape* CBlobTS3::SourceDrape(int source, bool& mustBeUsable)
{
    // Sources 0 and 1 set mustBeUsable; the super-model's drape is handed out without that demand.
    // A null result means the source does not exist.
    mustBeUsable = source < 2;
    switch (source) {
    case 0: return &m_TextureDrape;
    case 1: return m_pParent ? &m_pParent->m_TextureDrape : nullptr;
    default:
        return m_pModel && m_pModel->m_pSuperModelTile
                   ? const_cast<CTextureDrape*>(&m_pModel->m_pSuperModelTile->GetDrape())
                   : nullptr;
    }
}

CWMSTexture* CBlobTS3::SourceWms(int source)
{
    switch (source) {
    case 0: return &m_WMSTexture;
    case 1: return m_pParent ? &m_pParent->m_WMSTexture : nullptr;
    default: return m_pModel && m_pModel->m_pSuperModelTile ? &m_pModel->m_pSuperModelTile->GetWMSTexture() : nullptr;
    }
}

// The list follows the level of the tile that owns the drape, not of the tile drawing it, so a
// parent's drape goes to the level-4 list. The model must be set for sources 0 and 1.
void CBlobTS3::KeepDrape(int source, CTextureDrape& drape)
{
    // The super-model tile's drape belongs to the super-model's own sweep.
    if (source == 0) m_pModel->m_Tin.AddNewTextureDrapeBlobTS3FromOpenGl(&drape);
    else if (source == 1) m_pModel->m_Tin.AddNewTextureDrapeBlobTS4FromOpenGl(&drape);
}

void CBlobTS3::KeepWms(int source, CWMSTexture& texture)
{
    // Source 2, unlike its drape, is registered too, but with the super-model that owns the tile,
    // and not at all when there is no owner.
    if (source == 0) m_pModel->m_Tin.AddNewWMSTextureBlobTS3FromOpenGl(&texture);
    else if (source == 1) m_pModel->m_Tin.AddNewWMSTextureBlobTS4FromOpenGl(&texture);
    else if (m_pModel->m_pSuperModelTile->GetOwner())
        m_pModel->m_pSuperModelTile->GetOwner()->AddNewWMSTextureBlobSuperModelFromOpenGl(&texture);
}
