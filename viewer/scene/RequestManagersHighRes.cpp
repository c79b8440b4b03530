// The high-resolution model manager: one model at a time passes download
// (archive), structure (processing thread), build (build worker) and copy
// (processing thread). Every failure on the way returns the model to its
// empty idle state so that it can be offered again.
#include <exception>

#include "SceneExtents.h"
#include "Server.h"
#include "scene/Model.h"
#include "scene/Project.h"
#include "scene/RequestManagers.h"

namespace {

// The model may go on with its base download: wanted, active, and the
// structure flag as the step expects.
bool ModelGoesOn(const CModel* m, int structure)
{
    return m && !m->IsBreakDownload() && m->m_nActiveDownload.load() == -1 &&
           m->m_bStructureCreated.load() == structure;
}

}  // namespace

CManagerRequestsModelsHighRes::CManagerRequestsModelsHighRes(CServer* server, const CSceneExtents* extents,
                                                             const CAirplane* airplane)
    : CManagerRequestsCommon(airplane),
      m_pServer(server),
      m_pExtents(extents),
      m_DownloadTable(1, this),
      m_BuildTable(1, this)
{
    StartWorkers();
}

CManagerRequestsModelsHighRes::~CManagerRequestsModelsHighRes()
{
    Reset();
    m_DownloadTable.Close();
    m_BuildTable.Close();
}

void CManagerRequestsModelsHighRes::StartWorkers()
{
    if (m_DownloadWorker.GetState() == CThread::kIdle) m_DownloadWorker.Create(&FunctionThreadDownload, this);
    if (m_BuildWorker.GetState() == CThread::kIdle) m_BuildWorker.Create(&FunctionThreadCreate, this);
}

BOOL CManagerRequestsModelsHighRes::CreateDownloaders(const char* userAgent, void* statusWindow)
{
    m_userAgent = userAgent ? userAgent : "";
    m_DownloadWorker.CreateDownloader(0, userAgent, statusWindow);
    return TRUE;
}

BOOL CManagerRequestsModelsHighRes::ProposeModelRequest(CModel* model, int nearest, int farthest,
                                                        uint32_t projected, uint32_t visible)
{
    NoteOffer(model, nearest, farthest, projected, visible);
    try {
        if (!m_DownloadWorker.IsSuspended() || visible <= m_Proposal.visible) return FALSE;
        if (!model || model->m_nActiveDownload.load() == -1 || model->IsBreakDownload() ||
            model->m_bShow.load() == 0 || model->m_bStructureCreated.load() != 0 || model->m_bDataCopied.load() != 0)
            return FALSE;
        std::atomic<uint32_t> none{0};
        BOOL accept =
            SpeedRuleAccepts(Speed(), CSpeedRuleCase{10, true, false}, visible, m_Proposal.visible, farthest, none);
        if (!accept) {
            CString path;
            accept = m_pServer && CModelInfo::GetArchivePath(model->m_strName.c_str(), path) &&
                     m_pServer->IsCached(&m_DownloadWorker, path.c_str());
        }
        if (!accept) return FALSE;
        m_Proposal.Set(model, nearest, farthest, projected, visible);
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

BOOL CManagerRequestsModelsHighRes::Processing(CProject* project)
{
    NoteFrame();
    BOOL result = FALSE;
    try {
        if (project && project->PostModelBuildTable(&m_BuildTable)) {
            result = TRUE;
        } else if (project && project->PostModelInfoTable(&m_DownloadTable)) {
            result = TRUE;
        } else if (m_BuildWorker.IsSuspended() &&
                   ((m_DownloadTable.Count(SLOT_PROCESSED) > 0 && m_BuildTable.Count(SLOT_FREE) > 0) ||
                    m_BuildTable.Count(SLOT_FINISHED) > 0)) {
            m_BuildWorker.Resume();
            result = TRUE;
        } else if (m_DownloadWorker.IsSuspended()) {
            CModel* model = m_Proposal.tile;
            if (model && m_DownloadTable.Count(SLOT_FREE) > 0) {
                if (model->StartActiveDownloadModelBase()) {
                    m_pAssigned.store(model);
                    m_DownloadWorker.Resume();
                    result = TRUE;
                }
            } else if (m_DownloadTable.Count(SLOT_FINISHED) > 0) {
                m_DownloadWorker.Resume();
                result = TRUE;
            }
        }
    } catch (const std::exception&) {
        result = FALSE;
    }
    m_Proposal.Clear();
    return result;
}

BOOL CManagerRequestsModelsHighRes::Reset()
{
    try {
        StopWorker(m_BuildWorker);
        StopWorker(m_DownloadWorker);
        if (CModel* m = m_pAssigned.exchange(nullptr)) m->EndActiveDownloadModelBase(TRUE);
        m_Proposal.Clear();
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

unsigned CManagerRequestsModelsHighRes::FunctionThreadDownload(void* parameter)
{
    auto* m = static_cast<CManagerRequestsModelsHighRes*>(parameter);
    if (!m) return unsigned(-2);
    try {
        while (!m->m_DownloadWorker.IsStopping()) {
            if (m->m_pAssigned.load() && m->m_DownloadTable.Count(SLOT_FREE) > 0) m->Download();
            if (m->m_DownloadTable.Count(SLOT_FINISHED) > 0) m->FreeObjectDownload(FALSE);
            m->m_DownloadWorker.Suspend();
        }
    } catch (const std::exception&) {
        m->FreeObjectDownload(TRUE);
        return unsigned(-1);
    }
    m->FreeObjectDownload(TRUE);
    return 0;
}

unsigned CManagerRequestsModelsHighRes::FunctionThreadCreate(void* parameter)
{
    auto* m = static_cast<CManagerRequestsModelsHighRes*>(parameter);
    if (!m) return unsigned(-2);
    try {
        while (!m->m_BuildWorker.IsStopping()) {
            if (m->m_DownloadTable.Count(SLOT_PROCESSED) > 0) m->Create();
            if (m->m_BuildTable.Count(SLOT_FINISHED) > 0) m->FreeObjectCreate(FALSE);
            m->m_BuildWorker.Suspend();
        }
    } catch (const std::exception&) {
        m->FreeObjectCreate(TRUE);
        return unsigned(-1);
    }
    m->FreeObjectCreate(TRUE);
    return 0;
}

BOOL CManagerRequestsModelsHighRes::Download()
{
    CModel* model = m_pAssigned.load();
    if (!model) return FALSE;
    int slot = -1;
    if (ModelGoesOn(model, 0)) {
        slot = m_DownloadTable.Claim();
        if (slot >= 0 && m_DownloadTable.GetLoader(slot).DownloadAndUnZip(&m_DownloadWorker, model, m_pServer)) {
            m_DownloadTable.GetLoader(slot).m_pModel = model;
            m_pAssigned.store(nullptr);
            m_DownloadTable.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_DOWNLOADED);
            return TRUE;
        }
    }
    model->EndActiveDownloadModelBase(TRUE);
    m_pAssigned.store(nullptr);
    if (slot >= 0) m_DownloadTable.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_FINISHED);
    return FALSE;
}

void CManagerRequestsModelsHighRes::ProcessModelInfo(DownloadTable* table, CThread* thread)
{
    if (!table || table->Count(SLOT_DOWNLOADED) == 0) return;
    const int i = table->FindFirst(SLOT_DOWNLOADED);
    if (i < 0 || !table->Take(i, SLOT_DOWNLOADED)) return;
    CModelInfo& info = table->GetLoader(i);
    CModel* model = info.m_pModel;
    if (ModelGoesOn(model, 0) && model->CreateStructurBase(thread, info, TRUE)) {
        table->Release(i, SLOT_DOWNLOADED, SLOT_PROCESSED);
        return;
    }
    if (model) model->EndActiveDownloadModelBase(TRUE);
    table->Release(i, SLOT_DOWNLOADED, SLOT_FINISHED);
}

BOOL CManagerRequestsModelsHighRes::Create()
{
    const int d = m_DownloadTable.FindFirst(SLOT_PROCESSED);
    if (d < 0) return FALSE;
    CModelInfo& info = m_DownloadTable.GetLoader(d);
    CModel* model = info.m_pModel;
    const int b = m_BuildTable.Claim();
    if (b < 0) {
        // The processed description finds the build slot taken: the model
        // goes back to idle and may be offered again.
        if (model) model->EndActiveDownloadModelBase(TRUE);
        m_DownloadTable.ChangeFrom(d, SLOT_PROCESSED, SLOT_FINISHED);
        return FALSE;
    }
    CModelStructBase& build = m_BuildTable.GetLoader(b);
    BOOL ok = FALSE;
    if (ModelGoesOn(model, 1) && m_pExtents) ok = build.Create(&m_BuildWorker, *m_pExtents, info);
    if (!ok) {
        // The copy step ends the model's download on the drawing side.
        build.Reset();
        build.m_pModel = model;
    }
    m_BuildTable.ChangeFrom(b, SLOT_DOWNLOADING, SLOT_DOWNLOADED);
    m_DownloadTable.ChangeFrom(d, SLOT_PROCESSED, SLOT_FINISHED);
    return ok;
}

void CManagerRequestsModelsHighRes::CopyDataFromStructBase(BuildTable* table, CThread* thread)
{
    if (!table || table->Count(SLOT_DOWNLOADED) == 0) return;
    const int i = table->FindFirst(SLOT_DOWNLOADED);
    if (i < 0 || !table->Take(i, SLOT_DOWNLOADED)) return;
    auto* manager = static_cast<CManagerRequestsModelsHighRes*>(table->GetOwner());
    CModelStructBase& build = table->GetLoader(i);
    CModel* model = build.m_pModel;
    if (ModelGoesOn(model, 1) && model->m_bDataCopied.load() == 0 && manager && manager->m_pExtents &&
        build.m_nMeshCount > 0 &&
        model->CopyDataFromStructBase(thread, *manager->m_pExtents, build, TRUE)) {
        model->EndActiveDownloadModelBase(FALSE);
    } else if (model) {
        model->EndActiveDownloadModelBase(TRUE);
    }
    table->Release(i, SLOT_DOWNLOADED, SLOT_FINISHED);
}

BOOL CManagerRequestsModelsHighRes::FreeObjectDownload(BOOL all)
{
    BOOL freed = FALSE;
    if (!all && m_DownloadTable.Count(SLOT_FINISHED) == 0) return FALSE;
    for (int i = 0; i < m_DownloadTable.GetCapacity(); ++i) {
        CModelInfo& info = m_DownloadTable.GetLoader(i);
        if (all) {
            WaitWhileChanging(m_DownloadTable, i);
            const int32_t state = m_DownloadTable.GetState(i);
            if (!info.m_pModel && state == SLOT_FREE) continue;
            if (info.m_pModel && state != SLOT_FINISHED) info.m_pModel->EndActiveDownloadModelBase(TRUE);
            info.Reset();
            if (m_DownloadTable.Change(i, SLOT_FREE)) freed = TRUE;
        } else {
            m_DownloadWorker.Throttle();
            if (m_DownloadTable.GetState(i) != SLOT_FINISHED) continue;
            info.Reset();
            if (m_DownloadTable.ChangeFrom(i, SLOT_FINISHED, SLOT_FREE)) freed = TRUE;
        }
    }
    return freed;
}

BOOL CManagerRequestsModelsHighRes::FreeObjectCreate(BOOL all)
{
    BOOL freed = FALSE;
    if (!all && m_BuildTable.Count(SLOT_FINISHED) == 0) return FALSE;
    for (int i = 0; i < m_BuildTable.GetCapacity(); ++i) {
        CModelStructBase& build = m_BuildTable.GetLoader(i);
        if (all) {
            WaitWhileChanging(m_BuildTable, i);
            const int32_t state = m_BuildTable.GetState(i);
            if (!build.m_pModel && state == SLOT_FREE) continue;
            if (build.m_pModel && state != SLOT_FINISHED) build.m_pModel->EndActiveDownloadModelBase(TRUE);
            build.Reset();
            if (m_BuildTable.Change(i, SLOT_FREE)) freed = TRUE;
        } else {
            m_BuildWorker.Throttle();
            if (m_BuildTable.GetState(i) != SLOT_FINISHED) continue;
            build.Reset();
            if (m_BuildTable.ChangeFrom(i, SLOT_FINISHED, SLOT_FREE)) freed = TRUE;
        }
    }
    return freed;
}
