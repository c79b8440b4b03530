/*
 * Keeps the load, show and release state of one detailed model and hands drawing and texture work
 * to its tile set. A load takes the lock word with StartActiveDownloadModelBase, builds the tiles,
 * copies the meshes in and gives the word back with EndActiveDownloadModelBase; the two flags set
 * on the way are part of what makes the model drawable. Release runs beside this: a mark follows
 * the tile's detail decision and becomes final after a delay. Loaders ask IsBreakDownload whether
 * to go on.
 */
#include "scene/Model.h"

#include <exception>

#include "Clock.h"
#include "MemoryIniFile.h"
#include "Trace.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"
#include "scene/Project.h"
#include "scene/SuperModel.h"

namespace {
constexpr const char* kSource = "Model";
BOOL Fail(const char* method)
{
    TraceError(0, kSource, method, 0);
    return FALSE;
}
}  // namespace

// Clears what a load or a release mark has set; m_bShow, m_nUsers and the quality factors keep
// their values.
void CModel::ClearLoadState()
{
    m_dTinCellSize = 0;
    m_nTinMaxTextureDimension = 0;
    m_bMarkRelease.exchange(0);
    m_dwTimeMarkRelease.exchange(0);
    m_bReleased.exchange(0);
    m_bDataCopied.exchange(0);
    m_bStructureCreated.exchange(0);
    m_nActiveDownload.exchange(0);
    m_dwTimeStartDownloadBase.exchange(0);
    m_dwTimeEndDownloadBase.exchange(0);
}

BOOL CModel::Reset()
{
    try {
        // Refuses at -1 (base archive loading) and above 0 (tile downloads running), since either
        // may still be using the tile set.
        if (m_nActiveDownload.load() != 0) return Fail("Reset(...)");
        m_Tin.Reset();
        ClearLoadState();
        return TRUE;
    } catch (const std::exception&) {
        return Fail("Reset(...)");
    }
}

// Sets both flags, so IsReleaseDue skips the delay and answers TRUE at once if structure or data
// is present. UpdateReleaseMark can't withdraw this mark, because it returns early once
// m_bReleased is set.
void CModel::MarkForRelease()
{
    m_bMarkRelease.exchange(1);
    m_bReleased.exchange(1);
    m_dwTimeMarkRelease.exchange(0);
}

void CModel::UpdateReleaseMark(uint32_t now)
{
    if (m_bReleased.load() != 0 || !m_pSuperModelTile) return;
    const int state = m_pSuperModelTile->GetDecision().m_nDetailState.load();
    const bool marked = m_bMarkRelease.load() == 1;
    // Marks only when unmarked: stamping the time again on each call would keep restarting the
    // delay. State 1 withdraws the mark; a state other than 0, 1 or 2 leaves it as it is.
    if ((state == 0 || state == 2) && !marked) {
        m_bMarkRelease.exchange(1);
        m_dwTimeMarkRelease.exchange(now);
    } else if (state == 1 && marked) {
        m_bMarkRelease.exchange(0);
        m_dwTimeMarkRelease.exchange(0);
    }
}

BOOL CModel::IsReleaseDue(uint32_t now)
{
    if (m_bStructureCreated.load() == 0 && m_bDataCopied.load() == 0) return FALSE;
    // A hidden model is due without mark or delay.
    if (m_bShow.load() == 0) return TRUE;
    if (m_bMarkRelease.load() != 1) return FALSE;
    if (m_bReleased.load() == 1) return TRUE;
    // The unsigned difference survives a wrap of the tick count: marked at 0xFFFFFF00 and asked at
    // 0x1400, it gives 0x1500, or 5376 ms, which is due. Exactly 5000 is not yet due. Setting
    // m_bReleased then makes the decision final.
    if (uint32_t(now - m_dwTimeMarkRelease.load()) > kReleaseDelay) {
        m_bReleased.exchange(1);
        return TRUE;
    }
    return FALSE;
}

BOOL CModel::IsBreakDownload() const
{
    if (m_bShow.load() == 0 || m_bMarkRelease.load() == 1) return TRUE;
    // Breaks off as soon as the detail state leaves 1, even before UpdateReleaseMark has set a
    // mark.
    if (m_pSuperModelTile && m_pSuperModelTile->GetDecision().m_nDetailState.load() != 1) return TRUE;
    return FALSE;
}

BOOL CModel::StartActiveDownloadModelBase()
{
    int32_t expected = 0;
    // Only 0 can become -1, so a base load can't begin while tile downloads run or another base
    // load holds the word.
    if (!m_nActiveDownload.compare_exchange_strong(expected, -1)) return Fail("StartActiveDownloadModelBase(...)");
    m_dwTimeStartDownloadBase.exchange(GetTickCount());
    return TRUE;
}

BOOL CModel::EndActiveDownloadModelBase(BOOL failed)
{
    try {
        if (!failed) {
            int32_t expected = -1;
            // Success keeps the tiles and flags and only gives the word back; from here
            // IncrementActiveDownload is accepted again.
            if (!m_nActiveDownload.compare_exchange_strong(expected, 0))
                return Fail("EndActiveDownloadModelBase(...)");
            m_dwTimeEndDownloadBase.exchange(GetTickCount());
            return TRUE;
        }
        if (m_nActiveDownload.load() != -1) return Fail("EndActiveDownloadModelBase(...)");
        // Reset() refuses while the word is -1, so the failure path empties the tile set and
        // clears the fields itself.
        m_Tin.Reset();
        // The lock word is cleared last, so no tile download can start
        // while the tile set is being emptied.
        m_dTinCellSize = 0;
        m_nTinMaxTextureDimension = 0;
        m_bMarkRelease.exchange(0);
        m_dwTimeMarkRelease.exchange(0);
        m_bReleased.exchange(0);
        m_bDataCopied.exchange(0);
        m_bStructureCreated.exchange(0);
        m_dwTimeStartDownloadBase.exchange(0);
        m_dwTimeEndDownloadBase.exchange(0);
        m_nActiveDownload.exchange(0);
        return TRUE;
    } catch (const std::exception&) {
        return Fail("EndActiveDownloadModelBase(...)");
    }
}

BOOL CModel::IncrementActiveDownload()
{
    int32_t value = m_nActiveDownload.load();
    do {
        // A failed exchange reloads value, so the test for -1 is repeated before each new try and
        // a base load starting in between is noticed.
        if (value == -1) return Fail("IncrementActiveDownload(...)");
    } while (!m_nActiveDownload.compare_exchange_weak(value, value + 1));
    return TRUE;
}

BOOL CModel::DecrementActiveDownload()
{
    int32_t value = m_nActiveDownload.load();
    do {
        // Stopping at 0 keeps an unmatched call from producing -1, which would read as a running
        // base load.
        if (value <= 0) return Fail("DecrementActiveDownload(...)");
    } while (!m_nActiveDownload.compare_exchange_weak(value, value - 1));
    return TRUE;
}

BOOL CModel::CreateStructurBase(CThread* thread, const CModelInfo& info, BOOL throttle)
{
    try {
        if (m_nActiveDownload.load() != -1 || m_bStructureCreated.load() != 0 || m_bDataCopied.load() != 0) {
            Fail("CreateStructurBase(...)");
            Reset();
            return FALSE;
        }
        m_dTinCellSize = info.m_dTinCellSize;
        m_nTinMaxTextureDimension = info.m_nTinMaxTextureDimension;
        if (!m_Tin.CreateStructurBase(thread, this, info.m_TinInfo, throttle)) {
            Fail("CreateStructurBase(...)");
            Reset();
            return FALSE;
        }
        // Set only after the tile set is built, because mesh loading and copying take this flag as
        // proof that the tiles exist.
        m_bStructureCreated.exchange(1);
        return TRUE;
    } catch (const std::exception&) {
        Fail("CreateStructurBase(...)");
        Reset();
        return FALSE;
    }
}

BOOL CModel::CopyDataFromStructBase(CThread* thread, const CSceneExtents& scene, const CModelStructBase& structure,
                                    BOOL throttle)
{
    try {
        // The tests before the copy short-circuit, so the tile set is not touched without a
        // structure or with a level outside 0 to 4. An unbuilt CModelStructBase has level -1 and
        // is turned away here.
        if (m_bStructureCreated.load() != 1 || structure.m_nLevel < 0 || structure.m_nLevel > 4 ||
            !m_Tin.CopyDataFromStructBase(thread, scene, structure.m_nLevel, structure.m_Keys, structure.m_Meshes.get(),
                                          structure.m_nMeshCount,
                                          nullptr, throttle)) {
            Fail("CopyDataFromStructBase(...)");
            Reset();
            return FALSE;
        }
        // Set last: with both flags at 1 IsLoaded() turns true and Draw may use the tiles.
        m_bDataCopied.exchange(1);
        return TRUE;
    } catch (const std::exception&) {
        Fail("CopyDataFromStructBase(...)");
        Reset();
        return FALSE;
    }
}

BOOL CModel::Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS4* ts4,
                  CManagerRequestsBlobsTS3* ts3, CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms,
                  CIdentify* identify)
{
    if (!IsDrawable()) return Fail("Draw(...)");
    return m_Tin.Draw(frustum, frameTick, ts4, ts3, base, wms, identify);
}

BOOL CModel::UnLoadAllTextureFromOpenGl(BOOL all)
{
    try {
        // Both calls run before the results are combined; joining them directly with || would skip
        // the WMS textures whenever a drape was unloaded.
        const BOOL drapes = m_Tin.UnLoadAllTextureDrapeFromOpenGl(all);
        const BOOL wms = m_Tin.UnLoadAllWMSTextureFromOpenGl(all);
        return drapes || wms ? TRUE : FALSE;
    } catch (const std::exception&) {
        return Fail("UnLoadAllTextureFromOpenGl(...)");
    }
}

BOOL CModel::UnLoadAllTextureFromRamAndOpenGl()
{
    try {
        m_Tin.UnLoadAllTextureDrapeFromRamAndOpenGl();
        m_Tin.UnLoadAllWMSTextureFromRamAndOpenGl();
        return TRUE;
    } catch (const std::exception&) {
        return Fail("UnLoadAllTextureFromRamAndOpenGl(...)");
    }
}

const char* CModel::GetActiveTextureName() const
{
    if (!m_pSuperModelTile || !m_pSuperModelTile->GetOwner()) return nullptr;
    const CProject* project = m_pSuperModelTile->GetOwner()->GetProject();
    return project ? project->GetActiveDrapeThemeName() : nullptr;
}

int CModel::GetIndex() const
{
    if (!m_pSuperModelTile || !m_pSuperModelTile->GetOwner()) return -1;
    const CProject* project = m_pSuperModelTile->GetOwner()->GetProject();
    return project ? project->m_nDrapeThemeIndex.load() : -1;
}

BOOL CModel::ReadFileM3D(const CByteArray& bytes)
{
    CMemoryIniFile ini;
    double cell = 0;
    unsigned dimension = 0;
    // The parser gets a copy, so the caller's bytes stay unchanged.
    CByteArray copy = bytes;
    if (!ini.LoadFromBuffer(copy) || !ini.ReadDouble("MODEL", "TinCellSize", cell) ||
        !ini.ReadUInt("MODEL", "TinMaxTextureDimension", dimension))
        return Fail("ReadFileM3D(...)");
    // Stored only after both values were read, so a failed read leaves the earlier ones in place.
    m_dTinCellSize = cell;
    m_nTinMaxTextureDimension = dimension;
    return TRUE;
}
