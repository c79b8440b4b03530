/*
 * Gives CBlobTSLevel what is particular to level 4, where no parent tile is asked: the break test
 * goes to the model, and textures come from the tile itself or the super-model's tile, numbered 0
 * and 1. Draw measures the tile and proposes its downloads in one callback and draws the level-3
 * children in the other, which in turn draw base tiles.
 */
#include "scene/BlobTS4.h"

#include "scene/BlobTS3.h"
#include "scene/Model.h"
#include "scene/RequestManagers.h"
#include "scene/SuperModel.h"
#include "scene/ViewFrustum.h"

CBlobTS4::CBlobTS4() = default;
CBlobTS4::~CBlobTS4() = default;

void CBlobTS4::PassWmsFromServer(CBlobTS3& child, BOOL value) { child.SetPresentWMSTextureFromServer(value); }

// Without a model there is no break to report.
bool CBlobTS4::UpperBreaks() { return m_pModel && m_pModel->IsBreakDownload(); }

BOOL CBlobTS4::LockChildrents() { return BeginChildrenDownload("LockChildrents"); }

BOOL CBlobTS4::CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height)
{
    try {
        if (!m_WMSTexture.LoadTextureFromOpenGl(pixels.GetData(), width, height, TRUE))
            return Refuse("CopyWMSTextureFromStructBase");
        // The texture is entered in two lists here, against one at level 3, and only after the
        // load has succeeded.
        if (m_pModel) {
            m_pModel->m_Tin.AddNewWMSTextureBlobFromRam(&m_WMSTexture);
            m_pModel->m_Tin.AddNewWMSTextureBlobTS4FromOpenGl(&m_WMSTexture);
        }
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("CopyWMSTextureFromStructBase");
    }
}

BOOL CBlobTS4::GetUrlRelatifText(CString& path, int form) const
{
    if (!m_pModel) return Refuse("GetUrlRelatifText");
    const char* model = m_pModel->m_strName.c_str();
    const char* texture = m_pModel->GetActiveTextureName();
    if (!IsSafePathName(model) || !IsSafePathName(texture)) return Refuse("GetUrlRelatifText");
    // The DRI form has no case at this level, so it is refused like an unknown form. Cell (3, 5)
    // as BIN ends in BinTS4\X3Y5L4.bin.
    switch (form) {
    case TEXTURE_FORM_JPG: path.Format("%s\\%s\\JpegTS4\\X%uY%uL4.Jpg", model, texture, m_nX, m_nY); return TRUE;
    case TEXTURE_FORM_BIN: path.Format("%s\\%s\\BinTS4\\X%uY%uL4.bin", model, texture, m_nX, m_nY); return TRUE;
    default: return Refuse("GetUrlRelatifText");
    }
}

BOOL CBlobTS4::CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS4* ts4)
{
    const BOOL visible = frustum.MeasureTile(m_fBox, m_Measures);
    CChildrenRequests out;
    const double quality = m_pModel ? m_pModel->m_dQualityTS4 : 0.0;
    // Level 4 also tells the decision whether its drape holds any level, which level 3 does not.
    if (!DecideTS4(visible, m_Measures, m_Decision, quality, m_dAreaUnits, DrapeHoldsAnyLevel(m_TextureDrape), out))
        return FALSE;
    const CTileMeasures& m = m_Measures;
    if (ts4 && out.texture) ts4->ProposeTextureRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    if (ts4 && out.children)
        ts4->ProposeMeshRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    return TRUE;
}

BOOL CBlobTS4::Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS4* ts4,
                    CManagerRequestsBlobsTS3* ts3, CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms,
                    CIdentify* identify)
{
    // ts4 stays at this level: a child gets ts3 for its own requests and passes base on to its
    // children.
    return DrawTile(
        frameTick, wms, identify, [&] { return CalculateVisibilityAndTextureSize(frustum, ts4); },
        [&](CBlobTS3* child) { return child->Draw(frustum, frameTick, ts3, base, wms, identify); });
}

CTextureDrape* CBlobTS4::SourceDrape(int source, bool& mustBeUsable)
{
    // Any source but 0 means the super-model's tile, whose drape comes without the demand to be
    // usable; the result is null when the model has no such tile.
    mustBeUsable = source == 0;
    if (source == 0) return &m_TextureDrape;
    return m_pModel && m_pModel->m_pSuperModelTile ? const_cast<CTextureDrape*>(&m_pModel->m_pSuperModelTile->GetDrape())
                                                   : nullptr;
}

CWMSTexture* CBlobTS4::SourceWms(int source)
{
    if (source == 0) return &m_WMSTexture;
    return m_pModel && m_pModel->m_pSuperModelTile ? &m_pModel->m_pSuperModelTile->GetWMSTexture() : nullptr;
}

void CBlobTS4::KeepDrape(int source, CTextureDrape& drape)
{
    // The super-model tile's drape belongs to the super-model's own sweep.
    if (source == 0) m_pModel->m_Tin.AddNewTextureDrapeBlobTS4FromOpenGl(&drape);
}

void CBlobTS4::KeepWms(int source, CWMSTexture& texture)
{
    // A texture is registered with whoever owns it: the model for source 0, else the super-model,
    // skipped when its tile has no owner.
    if (source == 0) m_pModel->m_Tin.AddNewWMSTextureBlobTS4FromOpenGl(&texture);
    else if (m_pModel->m_pSuperModelTile->GetOwner())
        m_pModel->m_pSuperModelTile->GetOwner()->AddNewWMSTextureBlobSuperModelFromOpenGl(&texture);
}
