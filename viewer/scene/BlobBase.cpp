/*
 * Carries one terrain tile from its grid record to its drawn triangles. A loader claims a download
 * with a Begin method, hands the data over with the matching Copy method and gives the claim back
 * with End, and the model's count of active downloads follows these claims. On the drawing side,
 * Draw frees dropped textures, measures the tile, files new requests with the managers, picks a
 * drape and passes it to DrawBlob for upload and drawing. The two sides meet in the atomic flags,
 * the key and the decision record. A key of -1 makes the mesh and drape copies refuse.
 */
#include "scene/BlobBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Clock.h"
#include "TextureBuffer.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobBaseInfo.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/RequestManagers.h"
#include "scene/SuperModel.h"
#include "scene/ViewFrustum.h"

namespace {
constexpr const char* kSource = "BlobBase";

// Pick record theme type of base tiles.
constexpr int THEMES_TIN = 1;

CString Method(const char* name)
{
    return CString(name) + "(...)";
}
}  // namespace

// A negative model index in the drape means no owner is recorded, so it never counts as foreign.
// With levels held, index 2 against model 5 gives true, while -1 against 5 gives false.
bool DrapeHoldsForeignLevels(const CTextureDrape& drape, int modelIndex)
{
    const int own = drape.GetModelIndex();
    return DrapeHoldsAnyLevel(drape) && own >= 0 && own != modelIndex;
}

// A higher level number is finer, so the maximum of the three storage places is the answer. With
// kept 1, staged 3 and 2 in OpenGL the result is 3.
int DrapeFinestLevel(const CTextureDrape& drape)
{
    return std::max({drape.GetKeptLevel(), drape.GetStagingLevel(), drape.GetLevelInOpenGl()});
}

// The test for two dots looks at the whole string, so "a..b" is refused as well, while a single
// dot as in "area.1" passes. The colon test catches drive prefixes.
bool IsSafePathName(const char* name)
{
    if (!name || !*name) return false;
    const std::string s(name);
    if (s.find("..") != std::string::npos) return false;
    if (s.find_first_of("\\/:") != std::string::npos) return false;
    return true;
}

namespace {
// The drape holds its levels in the pixel kind the form does not deliver.
bool HoldsOtherKind(const CTextureDrape& drape, int form)
{
    // An empty drape conflicts with nothing. Kind 3 conflicts with the DRI form and kind 4 with
    // JPG and BIN; other pairs count as matching.
    if (!DrapeHoldsAnyLevel(drape)) return false;
    const int kind = drape.GetPixelKind();
    return (kind == 3 && form == TEXTURE_FORM_DRI) ||
           (kind == 4 && (form == TEXTURE_FORM_JPG || form == TEXTURE_FORM_BIN));
}

// The factors are widened to 64 bits before the product, so large sizes cannot overflow. 512 x 512
// = 262144 is small, 1024 x 1024 = 1048576 equals the limit and is not, and a width or height of 0
// counts as small.
bool SmallInOpenGl(const CTextureDrape& drape)
{
    return int64_t(drape.GetWidthInOpenGl()) * int64_t(drape.GetHeightInOpenGl()) < kRefetchPixelLimit;
}
}  // namespace

CBlobBase::CBlobBase() = default;

CBlobBase::~CBlobBase() = default;

// Traces the refusing method and returns FALSE, so that a caller can log and leave in one
// statement. It changes no state; claims and times must be put back by the caller.
BOOL CBlobBase::Refuse(const char* method) const
{
    TraceError(0, kSource, Method(method).c_str(), 0);
    return FALSE;
}

CBlobTS4* CBlobBase::GetGrandParent() const
{
    return m_pParent ? m_pParent->m_pParent : nullptr;
}

// FALSE drops the loaded content and the decision but keeps the tile's place in the grid, so it
// can be loaded again; TRUE also clears key, parent, model and geometry. The download claims stay
// untouched, so a pending End still finds its claim. The textures are freed at once, which ties
// this call to the thread that owns the OpenGL context.
BOOL CBlobBase::Reset(BOOL bAll)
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
        }
        // The flags fall before the meshes are emptied, so a check made from here on finds no
        // mesh.
        m_bMeshLoaded.exchange(0);
        m_bMeshTS1Loaded.exchange(0);
        m_MeshTS2.Reset();
        m_MeshTS1.Reset();
        // A pending release request is withdrawn because the textures are freed right below.
        m_bReleaseTextures.exchange(0);
        m_TextureDrape.Reset();
        m_WMSTexture.UnLoadTextureFromRamAndOpenGl();
        m_bWMSFromServer.exchange(1);
        m_Decision.m_nTextureLevel.exchange(-1);
        m_Decision.m_nMeshState.exchange(-1);
        m_dwTimeMeshTS1.exchange(0);
        m_dwTimeWMS.exchange(0);
        // DrawBlob stores a drape level for the own texture and -1 to -3 for borrowed ones, so -4
        // stands apart from the borrowed sources.
        m_Decision.m_nTextureSource = -4;
        m_Decision.m_nHysteresis = 0;
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("Reset");
    }
}

// Starts from a full reset, so nothing of an earlier tile survives, and returns the record's key,
// or -1 after an exception.
int32_t CBlobBase::CreateStructurBase(CModel* model, const CBlobBaseInfo& info)
{
    try {
        Reset(TRUE);
        m_pModel = model;
        m_nX = uint32_t(info.x);
        m_nY = uint32_t(info.y);
        const double e[6] = {info.xMin, info.yMin, info.zMin, info.xMax, info.yMax, info.zMax};
        // The order is the three minima, then the three maxima; GetExtent reads the array back by
        // these positions.
        std::memcpy(m_dExtent, e, sizeof e);
        m_nPoints = info.nPoints;
        m_nTriangles = info.nTriangles;
        m_nPoints1 = info.nPoints_1;
        m_nTriangles1 = info.nTriangles_1;
        m_nPoints2 = info.nPoints_2;
        m_nTriangles2 = info.nTriangles_2;
        // The texture's reference point is its upper left corner, hence the smallest x paired with
        // the largest y.
        m_dTextGeoref[0] = info.xMinTextGeoref;
        m_dTextGeoref[1] = info.yMaxTextGeoref;
        m_dTextGeoref[2] = info.width;
        m_dTextGeoref[3] = info.height;
        m_dAreaUnits = info.m_dArea;
        // The key is set after the geometry, because the copy and remove methods take a key other
        // than -1 as the sign of a usable tile.
        m_nKey.exchange(info.m_nKey);
        return info.m_nKey;
    } catch (const std::exception&) {
        Refuse("CreateStructurBase");
        return -1;
    }
}

// Tells a loader whether to give up. A tile without a mesh or without a wanted texture level says
// yes at once; otherwise the question climbs to the parent, and a tile without a parent says no.
BOOL CBlobBase::IsBreakDownload()
{
    try {
        if (m_bMeshLoaded.load() == 0 || m_Decision.m_nTextureLevel.load() < 0) return TRUE;
        return m_pParent && m_pParent->IsBreakDownload() ? TRUE : FALSE;
    } catch (const std::exception&) {
        Refuse("IsBreakDownload");
        return FALSE;
    }
}

// Claims the download of the fine mesh. It needs mesh state 1, meaning the fine mesh is wanted,
// and a fine mesh that is not loaded yet. A TRUE result must be paired with one
// EndDownloadMeshTS1, or the model's count stays too high.
BOOL CBlobBase::BeginDownloadMeshTS1()
{
    if (m_Decision.m_nMeshState.load() != 1 || m_bMeshTS1Loaded.load() != 0) {
        m_dwTimeMeshTS1.exchange(0);
        return Refuse("BeginDownloadMeshTS1");
    }
    int32_t expected = 0;
    // The swap from 0 to 1 succeeds for one thread when several try at once; the losers leave
    // without touching the model's count.
    if (!m_bDownloadMeshTS1.compare_exchange_strong(expected, 1)) {
        m_dwTimeMeshTS1.exchange(0);
        return Refuse("BeginDownloadMeshTS1");
    }
    // While the model's own archive loads no tile download may start, and
    // an uncounted one would later lower another download's count.
    if (m_pModel && !m_pModel->IncrementActiveDownload()) {
        m_bDownloadMeshTS1.exchange(0);
        return Refuse("BeginDownloadMeshTS1");
    }
    m_dwTimeMeshTS1.exchange(GetTickCount());
    return TRUE;
}

BOOL CBlobBase::EndDownloadMeshTS1()
{
    // Swapping 1 back to 0 makes a second End for the same claim refuse, so the model's count is
    // not lowered twice.
    int32_t expected = 1;
    if (!m_bDownloadMeshTS1.compare_exchange_strong(expected, 0)) {
        m_dwTimeMeshTS1.exchange(0);
        return Refuse("EndDownloadMeshTS1");
    }
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

// Claims the download of the level the last decision wanted. A level already held is normally
// refused, but two cases let it be fetched again: the held pixels are of the kind the form does
// not deliver, or the finest level is to come as JPG and the texture in OpenGL is still small.
BOOL CBlobBase::BeginDownloadTextureDrape(int form)
{
    try {
        const int level = m_Decision.m_nTextureLevel.load();
        if (m_bDownloadTexture.load() != 0 || level < 0) return Refuse("BeginDownloadTextureDrape");
        const int index = m_pModel ? m_pModel->GetIndex() : -1;
        if (m_TextureDrape.HasLevel(level, index)) {
            bool again = false;
            if (form == TEXTURE_FORM_DRI || form == TEXTURE_FORM_JPG) {
                // With six levels, a JPG request for level 5 passes when 512 x 512 pixels are in
                // OpenGL, since 5 + 1 = 6 and 262144 is below the limit. The BIN form does not get
                // here, so a held level is not fetched again in that form.
                again = HoldsOtherKind(m_TextureDrape, form) ||
                        (form == TEXTURE_FORM_JPG && level + 1 == m_TextureDrape.GetLevelCount() &&
                         SmallInOpenGl(m_TextureDrape));
            }
            if (!again) return Refuse("BeginDownloadTextureDrape");
        }
        int32_t expected = 0;
        // The load at the top is an early way out; this swap decides between threads that both saw
        // 0 there.
        if (!m_bDownloadTexture.compare_exchange_strong(expected, 1)) return Refuse("BeginDownloadTextureDrape");
        if (m_pModel && !m_pModel->IncrementActiveDownload()) {
            m_bDownloadTexture.exchange(0);
            return Refuse("BeginDownloadTextureDrape");
        }
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("BeginDownloadTextureDrape");
    }
}

BOOL CBlobBase::EndDownloadTextureDrape()
{
    int32_t expected = 1;
    if (!m_bDownloadTexture.compare_exchange_strong(expected, 0)) return Refuse("EndDownloadTextureDrape");
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

// Claims the map-service download. Pixels that still wait for their upload count as present, just
// like a finished texture, so the same image is not requested twice.
BOOL CBlobBase::BeginDownloadWMSTexture()
{
    if (m_bDownloadWMS.load() != 0 || m_WMSTexture.HasTexture() || m_WMSTexture.HasPixels()) {
        m_dwTimeWMS.exchange(0);
        return Refuse("BeginDownloadWMSTexture");
    }
    // A tile whose map texture is not to come from the server is an ordinary case, so it leaves
    // without a trace entry.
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

BOOL CBlobBase::EndDownloadWMSTexture()
{
    int32_t expected = 1;
    if (!m_bDownloadWMS.compare_exchange_strong(expected, 0)) {
        m_dwTimeWMS.exchange(0);
        return Refuse("EndDownloadWMSTexture");
    }
    if (m_pModel) m_pModel->DecrementActiveDownload();
    return TRUE;
}

// Type 1 is the fine mesh, type 2 the coarse one; other types are a misfit. A misfit, an unloaded
// source or an exception drops everything the tile holds, not just the rejected mesh, so loading
// starts over from the coarse mesh.
BOOL CBlobBase::CopyMeshFromStructBase(CThread* thread, int type, const CMesh& mesh, BOOL throttle)
{
    try {
        m_IdentifyInfo.m_modelName = m_pModel ? m_pModel->m_strName : CString();
        m_IdentifyInfo.m_themeName = "";
        m_IdentifyInfo.m_type = THEMES_TIN;
        const int32_t key = m_nKey.load();
        bool fits = false;
        // The fine mesh may only join a coarse one that is already there. The coarse mesh needs an
        // empty tile and a parent whose child download is running, because it arrives through that
        // download.
        if (type == 1)
            fits = key != -1 && m_bMeshLoaded.load() == 1;
        else if (type == 2)
            fits = key != -1 && m_bMeshLoaded.load() == 0 && m_pParent &&
                   m_pParent->m_nDownloadMeshChildren.load() == 1;
        if (!fits || !mesh.IsLoaded()) {
            Refuse("CopyMeshFromStructBase");
            DropAfterMisfit();
            return FALSE;
        }
        if (throttle && thread) thread->Throttle();
        CMesh& target = type == 1 ? m_MeshTS1 : m_MeshTS2;
        target.CopyFrom(mesh, &m_IdentifyInfo, key);
        // The box comes from the copied vertices and replaces the previous one; the visibility
        // measurement works with this box and not with the extent from the grid record.
        float b[6];
        target.GetExtent(b[0], b[1], b[2], b[3], b[4], b[5]);
        std::memcpy(m_fBox, b, sizeof b);
        // Published last: a reader that sees the flag sees the whole mesh.
        if (type == 1) m_bMeshTS1Loaded.store(1, std::memory_order_release);
        m_bMeshLoaded.store(1, std::memory_order_release);
        return TRUE;
    } catch (const std::exception&) {
        Refuse("CopyMeshFromStructBase");
        DropAfterMisfit();
        return FALSE;
    }
}

// Needs an open claim from BeginDownloadTextureDrape. Levels of another drape theme are dropped
// first, so that levels of two themes do not mix in one drape.
BOOL CBlobBase::CopyTextureDrapeFromStructBase(int modelIndex, int level, const CByteArray& buffer, int form)
{
    try {
        if (m_nKey.load() == -1 || m_bDownloadTexture.load() == 0) return Refuse("CopyTextureDrapeFromStructBase");
        const int tinLevel = m_pModel ? m_pModel->m_Tin.m_nLevel.load() : -1;
        // At these two terrain levels the drape is loaded with the keep flag and also entered in
        // the terrain's own list further down.
        const BOOL keep = tinLevel == 1 || tinLevel == 2;
        const int index = m_pModel ? m_pModel->GetIndex() : modelIndex;
        if (DrapeHoldsForeignLevels(m_TextureDrape, index)) m_TextureDrape.Reset();
        // These are the conditions under which BeginDownloadTextureDrape lets a held level be
        // fetched again, so the two tests must stay in step. The reset makes room for the
        // replacement, since the level would otherwise still count as held.
        if (m_TextureDrape.HasLevel(level, index) && (form == TEXTURE_FORM_DRI || form == TEXTURE_FORM_JPG) &&
            (HoldsOtherKind(m_TextureDrape, form) ||
             (form == TEXTURE_FORM_JPG && level + 1 == m_TextureDrape.GetLevelCount() &&
              SmallInOpenGl(m_TextureDrape))))
            m_TextureDrape.Reset();
        if (!m_TextureDrape.LoadTextureFromMemory(modelIndex, level, buffer, keep))
            return Refuse("CopyTextureDrapeFromStructBase");
        if (keep && m_pModel) m_pModel->m_Tin.AddNewTextureDrapeFromRamAndOpenGl(&m_TextureDrape);
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("CopyTextureDrapeFromStructBase");
    }
}

// Stores the pixels in the tile's map texture and enters it in the terrain's list. If no OpenGL
// texture exists yet, DrawBlob creates it at the first draw that uses it.
BOOL CBlobBase::CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height)
{
    try {
        if (!m_WMSTexture.LoadTextureFromOpenGl(pixels.GetData(), width, height, FALSE))
            return Refuse("CopyWMSTextureFromStructBase");
        if (m_pModel) m_pModel->m_Tin.AddNewWMSTextureBlobBaseFromOpenGl(&m_WMSTexture);
        return TRUE;
    } catch (const std::exception&) {
        return Refuse("CopyWMSTextureFromStructBase");
    }
}

// Removes both meshes but leaves textures and decision alone. Draw skips the tile from then on,
// because the loaded flag is down.
BOOL CBlobBase::RemoveMeshFromStructBase()
{
    if (m_nKey.load() == -1 || m_bMeshLoaded.load() == 0) return Refuse("RemoveMeshFromStructBase");
    m_bMeshLoaded.exchange(0);
    m_bMeshTS1Loaded.exchange(0);
    m_MeshTS2.Reset();
    m_MeshTS1.Reset();
    return TRUE;
}

BOOL CBlobBase::RemoveTextureFromStructBase()
{
    if (m_nKey.load() == -1 || m_bMeshLoaded.load() == 0) return Refuse("RemoveTextureFromStructBase");
    // The textures live in the drawing thread's OpenGL context: they are
    // dropped there, at the tile's next draw.
    m_bReleaseTextures.exchange(1);
    // Opens the map service again, so the dropped map texture can be requested anew.
    m_bWMSFromServer.exchange(1);
    return TRUE;
}

// Called on the copying thread after a failed mesh copy. Key, parent and extents stay, which lets
// a later coarse mesh fit again.
void CBlobBase::DropAfterMisfit()
{
    // The same as Reset(FALSE), except that the textures go at the next draw.
    m_bMeshLoaded.exchange(0);
    m_bMeshTS1Loaded.exchange(0);
    m_MeshTS2.Reset();
    m_MeshTS1.Reset();
    m_bReleaseTextures.exchange(1);
    m_bWMSFromServer.exchange(1);
    m_Decision.m_nTextureLevel.exchange(-1);
    m_Decision.m_nMeshState.exchange(-1);
    m_dwTimeMeshTS1.exchange(0);
    m_dwTimeWMS.exchange(0);
}

void CBlobBase::ReleasePendingTextures()
{
    // Reading and clearing in one step keeps a request that arrives during the release; it is
    // served at the next draw.
    if (m_bReleaseTextures.exchange(0) == 0) return;
    m_TextureDrape.Reset();
    m_WMSTexture.UnLoadTextureFromRamAndOpenGl();
}

// Without a model the tile was never set up, so the call refuses and leaves the outputs as they
// were. All six pointers must be valid.
BOOL CBlobBase::GetExtent(double* x0, double* y0, double* z0, double* x1, double* y1, double* z1) const
{
    if (!m_pModel) return Refuse("GetExtent");
    *x0 = m_dExtent[0];
    *y0 = m_dExtent[1];
    *z0 = m_dExtent[2];
    *x1 = m_dExtent[3];
    *y1 = m_dExtent[4];
    *z1 = m_dExtent[5];
    return TRUE;
}

// Follows the same rule as GetExtent: no model, no output. The values are left, top, width and
// height.
BOOL CBlobBase::GetTextGeorefElement(double* left, double* top, double* width, double* height) const
{
    if (!m_pModel) return Refuse("GetTextGeorefElement");
    *left = m_dTextGeoref[0];
    *top = m_dTextGeoref[1];
    *width = m_dTextGeoref[2];
    *height = m_dTextGeoref[3];
    return TRUE;
}

// Builds the path below the model's folder, with the model name used twice. Tile 3, 7 of model
// "area" with type 2 gives area\area\El_3_7.TS2.ZIP. The name is checked first because it becomes
// part of the path.
BOOL CBlobBase::GetUrlRelatifMesh(int type, CString& path) const
{
    if (!m_pModel || !IsSafePathName(m_pModel->m_strName.c_str())) return Refuse("GetUrlRelatifMesh");
    const char* model = m_pModel->m_strName.c_str();
    if (type == 1)
        path.Format("%s\\%s\\El_%u_%u.TSI.ZIP", model, model, m_nX, m_nY);
    else if (type == 2)
        path.Format("%s\\%s\\El_%u_%u.TS2.ZIP", model, model, m_nX, m_nY);
    else
        return Refuse("GetUrlRelatifMesh");
    return TRUE;
}

// The path depends on the model's active texture at the time of the call, and both names are
// checked before use. On a refusal the path is left as it was.
BOOL CBlobBase::GetUrlRelatifText(int level, CString& path, int form) const
{
    if (!m_pModel) return Refuse("GetUrlRelatifText");
    const char* model = m_pModel->m_strName.c_str();
    const char* texture = m_pModel->GetActiveTextureName();
    if (!IsSafePathName(model) || !IsSafePathName(texture)) return Refuse("GetUrlRelatifText");
    switch (form) {
    case TEXTURE_FORM_DRI:
        // Level 0 has no suffix in this form: tile 3, 7 gives X3Y7.dri.zip at level 0 and
        // X3Y7_2.dri.zip at level 2. The other two forms write the level even when it is 0, so
        // their level must not be negative.
        if (level > 0)
            path.Format("%s\\%s\\X%uY%u_%u.dri.zip", model, texture, m_nX, m_nY, unsigned(level));
        else
            path.Format("%s\\%s\\X%uY%u.dri.zip", model, texture, m_nX, m_nY);
        return TRUE;
    case TEXTURE_FORM_JPG:
        path.Format("%s\\%s\\%s\\X%uY%u_%u.jpg", model, texture, "JPGmid", m_nX, m_nY, unsigned(level));
        return TRUE;
    case TEXTURE_FORM_BIN:
        path.Format("%s\\%s\\%s\\X%uY%u_%u.bin", model, texture, "Bin", m_nX, m_nY, unsigned(level));
        return TRUE;
    default:
        return Refuse("GetUrlRelatifText");
    }
}

// Measures the tile, lets DecideBase update the stored decision and then carries out the requests
// it asks for. Null managers are skipped, so a caller can draw without starting downloads. Draw
// relies on this call having refreshed the wanted level.
BOOL CBlobBase::CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS3* ts3,
                                                  CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms)
{
    const BOOL visible = frustum.MeasureTile(m_fBox, m_Measures);
    CBaseInputs in;
    const int index = m_pModel ? m_pModel->GetIndex() : -1;
    CBlobTS4* grandParent = GetGrandParent();
    // For an invisible tile the inputs keep their defaults, but DecideBase still runs, so the
    // stored decision also follows tiles that leave the view.
    if (visible) {
        const double quality = m_pModel ? m_pModel->m_dQualityTexture : 0.0;
        in.wantedLevel = m_TextureDrape.ChooseLevel(m_Measures.m_nArea, m_dAreaUnits, quality);
        in.ts4ParentHoldsLevel = grandParent && DrapeHoldsAnyLevel(grandParent->m_TextureDrape);
        in.ts3ParentHoldsLevel = m_pParent && DrapeHoldsAnyLevel(m_pParent->m_TextureDrape);
        in.levelCount = m_TextureDrape.GetLevelCount();
        in.drapeHoldsWanted = m_TextureDrape.HasLevel(in.wantedLevel, index);
        in.drapeHoldsLast = m_TextureDrape.HasLevel(in.levelCount - 1, index);
    }
    CBaseRequests out;
    if (!DecideBase(visible, m_Decision, in, out)) return FALSE;
    const uint32_t now = GetTickCount();
    if (out.stampTS4Parent && grandParent) grandParent->m_TextureDrape.SetTimeOfUse(now);
    if (out.stampTS3Parent && m_pParent) m_pParent->m_TextureDrape.SetTimeOfUse(now);
    // The parent's texture is proposed with the parent's own measures, since it covers more ground
    // than this tile and has its own distance and area.
    if (out.ts3ParentTexture && ts3 && m_pParent) {
        const CTileMeasures& p = m_pParent->m_Measures;
        ts3->ProposeTextureRequest(m_pParent, p.m_nMinDistance, p.m_nMaxDistance, p.m_nArea, p.m_nVisibleArea);
    }
    // Foreign levels go before the new texture is proposed, so the request starts from a drape
    // without another theme's levels.
    if (out.resetForeignTheme && DrapeHoldsForeignLevels(m_TextureDrape, index)) m_TextureDrape.Reset();
    const CTileMeasures& m = m_Measures;
    if (out.baseTexture && base) base->ProposeTextureRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    if (out.baseMesh && base)
        base->ProposeMeshRequest(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea, m.m_nVisibleArea);
    if (out.wmsFrame && wms)
        wms->CalculateTheBestTextureRequestFromFrame(this, m.m_nMinDistance, m.m_nMaxDistance, m.m_nArea,
                                                     m.m_nVisibleArea);
    return TRUE;
}

// Chooses which drape covers the tile: its own, an ancestor's or the super-model tile's. It
// returns FALSE when the mesh is missing, the tile is not to be drawn or no drape is ready; the
// same call may still have filed requests that mend this for later frames.
BOOL CBlobBase::Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS3* ts3,
                     CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms, CIdentify* identify)
{
    try {
        m_nLastDrawSource = -1;
        // Runs before the source is chosen, so a texture marked for release is not picked in this
        // frame.
        ReleasePendingTextures();
        int source = -1;
        CTextureDrape* drape = nullptr;
        // The acquire read pairs with the release store in CopyMeshFromStructBase and makes the
        // copied mesh and its box visible here.
        if (m_bMeshLoaded.load(std::memory_order_acquire) == 1 &&
            CalculateVisibilityAndTextureSize(frustum, ts3, base, wms)) {
            const int L = m_Decision.m_nTextureLevel.load();
            CBlobTS4* grandParent = GetGrandParent();
            CTextureDrape* d4 = grandParent ? &grandParent->m_TextureDrape : nullptr;
            CTextureDrape* d3 = m_pParent ? &m_pParent->m_TextureDrape : nullptr;
            // P4 and P3 place the ancestors' drapes on this tile's level scale, so they compare
            // directly with the wanted level L; -1 means there is nothing to borrow.
            const int P4 = d4 && DrapeHoldsAnyLevel(*d4) ? GetTextureLevelIndex(4, 512) : -1;
            const int P3 = d3 && DrapeHoldsAnyLevel(*d3) ? GetTextureLevelIndex(3, 512) : -1;
            // The level test comes first because it also guards against a null drape pointer.
            auto usable4 = [&] { return P4 >= 0 && d4->IsUsable(0, frameTick); };
            auto usable3 = [&] { return P3 >= 0 && d3->IsUsable(0, frameTick); };
            // An ancestor that is at least as fine as wanted spares the own texture, and the
            // grandparent is asked first. With L = 1 and P4 = 1 the grandparent serves; with L =
            // 2, P4 = 1 and P3 = 2 the parent does, provided each is usable.
            if (L <= P4 && usable4()) {
                source = 2;
            } else if (L <= P3 && usable3()) {
                source = 1;
            } else if (DrapeHoldsAnyLevel(m_TextureDrape) && m_TextureDrape.IsUsable(L, frameTick)) {
                const int E = DrapeFinestLevel(m_TextureDrape);
                // The own drape stays when it holds something finer than wanted or the grandparent
                // is unusable. Otherwise an ancestor must beat the own finest level E: with L = E
                // = 3, P4 = 1 and P3 = 2 neither does, and the own drape is drawn.
                if (L < E || !usable4())
                    source = 0;
                else if (P4 > E && P4 > P3)
                    source = 2;
                else if (P3 > E && P3 > P4)
                    source = 1;
                else
                    source = 0;
            } else if (P4 >= 0 && P3 >= 0) {
                if (P3 > P4 && usable3())
                    source = 1;
                else if (P4 > P3 && usable4())
                    source = 2;
            } else if (P4 >= 0) {
                if (usable4()) source = 2;
            } else if (P3 >= 0) {
                if (usable3()) source = 1;
            }
            // The last resort, reached when tile, parent and grandparent gave no source.
            if (source < 0 && m_pModel && m_pModel->m_pSuperModelTile &&
                DrapeHoldsAnyLevel(m_pModel->m_pSuperModelTile->GetDrape()))
                source = 3;
            switch (source) {
            case 0: drape = &m_TextureDrape; break;
            case 1: drape = d3; break;
            case 2: drape = d4; break;
            case 3: drape = const_cast<CTextureDrape*>(&m_pModel->m_pSuperModelTile->GetDrape()); break;
            default: Refuse("Draw"); break;
            }
        }
        // Also reached when the mesh is missing or the tile is not visible. Foreign levels are
        // dropped here so that they do not linger in a tile that is not drawn.
        if (!drape) {
            const int index = m_pModel ? m_pModel->GetIndex() : -1;
            if (DrapeHoldsForeignLevels(m_TextureDrape, index)) m_TextureDrape.Reset();
            return FALSE;
        }
        return DrawBlob(identify, source, *drape);
    } catch (const std::exception&) {
        return Refuse("Draw");
    }
}

// Searches from the nearest tile outwards, and the first hit wins. The position in the list
// becomes the set number: 0 own, 1 parent, 2 grandparent, 3 super-model tile. Pixels without a
// texture count too, because DrawBlob can still upload them.
bool CBlobBase::HasMapServiceTexture(CWMSTexture*& texture, int& set) const
{
    CBlobTS4* grandParent = GetGrandParent();
    CWMSTexture* candidates[4] = {const_cast<CWMSTexture*>(&m_WMSTexture),
                                  m_pParent ? &m_pParent->m_WMSTexture : nullptr,
                                  grandParent ? &grandParent->m_WMSTexture : nullptr,
                                  m_pModel && m_pModel->m_pSuperModelTile
                                      ? &m_pModel->m_pSuperModelTile->GetWMSTexture()
                                      : nullptr};
    for (int k = 0; k < 4; ++k) {
        if (candidates[k] && (candidates[k]->HasTexture() || candidates[k]->HasPixels())) {
            texture = candidates[k];
            set = k;
            return true;
        }
    }
    return false;
}

// Uploads the chosen drape if needed, picks the mesh and draws with one or two textures. It must
// run on the drawing thread, as it creates and binds OpenGL textures.
BOOL CBlobBase::DrawBlob(CIdentify* identify, int source, CTextureDrape& drape)
{
    if (source < 0 || source > 3) return Refuse("DrawBlob");
    // The wanted level applies to the tile's own drape; a borrowed drape is loaded at level 0.
    const BOOL created = drape.LoadFromOpenGl(source == 0 ? m_Decision.m_nTextureLevel.load() : 0);
    // A newly created texture is entered in the list for the kind of tile that owns it, not the
    // tile that borrows it. Source 3 gets no entry here.
    if (created && m_pModel) {
        if (source == 0) m_pModel->m_Tin.AddNewTextureDrapeBlobBaseFromOpenGl(&drape);
        else if (source == 1) m_pModel->m_Tin.AddNewTextureDrapeBlobTS3FromOpenGl(&drape);
        else if (source == 2) m_pModel->m_Tin.AddNewTextureDrapeBlobTS4FromOpenGl(&drape);
    }
    // One number holds both facts: own level 2 is stored as 2, while the grandparent as source 2
    // is stored as -2.
    m_Decision.m_nTextureSource = source == 0 ? drape.GetLevelInOpenGl() : -source;
    m_nLastDrawSource = source;
    // The fine mesh goes with the tile's own drape; borrowed drapes are drawn on the coarse mesh.
    // The flag is checked too, because state 1 says the fine mesh is wanted, not that it has
    // arrived.
    CMesh& mesh = source == 0 && m_Decision.m_nMeshState.load() == 1 &&
                          m_bMeshTS1Loaded.load(std::memory_order_acquire) == 1
                      ? m_MeshTS1
                      : m_MeshTS2;
    CWMSTexture* wms = nullptr;
    int set = 0;
    BOOL drawn = FALSE;
    // An identify pass draws with the drape alone. The search for a map texture stands last, so it
    // is skipped when the earlier tests already settle the matter.
    if (identify || m_bWMSFromServer.load() != 1 || !HasMapServiceTexture(wms, set)) {
        drape.Bind(FALSE);
        drawn = mesh.Draw(identify, source);
    } else {
        // The upload happens at first use, and the entry in the owner's list follows only if it
        // succeeded, so later draws do not enter it again.
        if (!wms->HasTexture() && wms->LoadTextureFromOpenGl() && m_pModel) {
            if (set == 0) m_pModel->m_Tin.AddNewWMSTextureBlobBaseFromOpenGl(wms);
            else if (set == 1) m_pModel->m_Tin.AddNewWMSTextureBlobTS3FromOpenGl(wms);
            else if (set == 2) m_pModel->m_Tin.AddNewWMSTextureBlobTS4FromOpenGl(wms);
            else if (m_pModel->m_pSuperModelTile && m_pModel->m_pSuperModelTile->GetOwner())
                m_pModel->m_pSuperModelTile->GetOwner()->AddNewWMSTextureBlobSuperModelFromOpenGl(wms);
        }
        drape.Bind(TRUE);
        wms->Bind();
        // Source 3 is passed as 2, while the map texture's set keeps its full range up to 3.
        drawn = mesh.Draw(nullptr, std::min(source, 2), set);
    }
    if (!drawn) return Refuse("DrawBlob");
    return TRUE;
}

// Both arrays are emptied first, so nothing from an earlier call remains if the mesh has no data.
// The fine mesh is read when it is wanted and loaded, otherwise the coarse one.
BOOL CBlobBase::GetVertexAndTriangleLastDraw(CArray<CVertexUV>& vertices, CTriangleArray& triangles) const
{
    try {
        vertices.RemoveAll();
        triangles.RemoveAll();
        const CMesh& mesh = m_Decision.m_nMeshState.load() == 1 && m_bMeshTS1Loaded.load() == 1 ? m_MeshTS1
                                                                                              : m_MeshTS2;
        return mesh.GetVertexAndTriangle(vertices, triangles);
    } catch (const std::exception&) {
        return Refuse("GetVertexAndTriangleLastDraw");
    }
}
