#include "scene/Model.h"

#include "scene/SuperModel.h"

BOOL CModel::Reset()
{
    if (m_nActiveDownload.load() != 0) return FALSE;
    m_Tin.Reset();
    m_dTinCellSize = 0;
    m_nTinMaxTextureDimension = 0;
    m_bDataCopied.exchange(0);
    m_bStructureCreated.exchange(0);
    m_nActiveDownload.exchange(0);
    m_dwTimeStartDownloadBase.exchange(0);
    m_dwTimeEndDownloadBase.exchange(0);
    m_bMarkRelease.exchange(0);
    m_dwTimeMarkRelease.exchange(0);
    m_bReleased.exchange(0);
    return TRUE;
}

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
    if (m_bShow.load() == 0) return TRUE;
    if (m_bMarkRelease.load() != 1) return FALSE;
    if (m_bReleased.load() == 1) return TRUE;
    if (uint32_t(now - m_dwTimeMarkRelease.load()) > kReleaseDelay) {
        m_bReleased.exchange(1);
        return TRUE;
    }
    return FALSE;
}
