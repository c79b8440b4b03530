// The high-resolution model manager: a model passes download (archive, on
// one of several download workers), structure (processing thread), build
// (build worker, one model at a time) and copy (processing thread). Every
// failure on the way returns the model to its empty idle state so that it
// can be offered again.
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
      m_DownloadTable(kDownloadWorkers, this),
      m_BuildTable(1, this)
{
    for (DownloadWorker& w : m_Download) w.owner = this;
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
    for (DownloadWorker& w : m_Download) {
        if (w.thread.GetState() != CThread::kIdle) continue;
        // Counted before the thread can run, so that it cannot end as the
        // last one while another is still being made.
        m_nLiveDownloadWorkers.fetch_add(1);
        if (!w.thread.Create(&FunctionThreadDownload, &w)) m_nLiveDownloadWorkers.fetch_sub(1);
    }
    if (m_BuildWorker.GetState() == CThread::kIdle) m_BuildWorker.Create(&FunctionThreadCreate, this);
}

BOOL CManagerRequestsModelsHighRes::CreateDownloaders(const char* userAgent, void* statusWindow)
{
    m_userAgent = userAgent ? userAgent : "";
    // One downloader per worker: each keeps its own connection to the
    // server. They share the kind's cache folder, whose files are written
    // whole under a temporary name and renamed; no two workers fetch the
    // same model at once.
    for (DownloadWorker& w : m_Download) w.thread.CreateDownloader(0, userAgent, statusWindow);
    return TRUE;
}

bool CManagerRequestsModelsHighRes::AllDownloadWorkersIdle() const
{
    for (const DownloadWorker& w : m_Download)
        if (!w.thread.IsSuspended() || w.assigned.load()) return false;
    return true;
}

CManagerRequestsModelsHighRes::DownloadWorker* CManagerRequestsModelsHighRes::IdleDownloadWorker()
{
    for (DownloadWorker& w : m_Download)
        if (w.thread.IsSuspended() && !w.assigned.load()) return &w;
    return nullptr;
}

BOOL CManagerRequestsModelsHighRes::ProposeModelRequest(CModel* model, int nearest, int farthest,
                                                        uint32_t projected, uint32_t visible)
{
    NoteOffer(model, nearest, farthest, projected, visible);
    try {
        if (!IdleDownloadWorker() || visible <= m_Proposal.visible) return FALSE;
        if (!model || model->m_nActiveDownload.load() == -1 || model->IsBreakDownload() ||
            model->m_bShow.load() == 0 || model->m_bStructureCreated.load() != 0 || model->m_bDataCopied.load() != 0)
            return FALSE;
        CString path;
        const bool named = CModelInfo::GetArchivePath(model->m_strName.c_str(), path) != FALSE;
        // An archive whose last download failed waits out its delay here:
        // it would fail again at once, and as the best offer of every frame
        // it would keep the models behind it from starting.
        if (named && m_pServer && m_pServer->BackOffRemainingMs(m_pServer->GetFullAddress(path.c_str()).c_str()) > 0)
            return FALSE;
        std::atomic<uint32_t> none{0};
        BOOL accept =
            SpeedRuleAccepts(Speed(), CSpeedRuleCase{10, true, false}, visible, m_Proposal.visible, farthest, none);
        if (!accept) accept = named && m_pServer && m_pServer->IsCached(&m_Download[0].thread, path.c_str());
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
        } else if (DownloadWorker* w = IdleDownloadWorker()) {
            CModel* model = m_Proposal.tile;
            // The handed-over models not yet in a slot are read first: a
            // worker claims its slot before it counts itself out, so the
            // difference never shows a slot that is not there.
            const int32_t unclaimed = m_nUnclaimed.load();
            if (model && m_DownloadTable.Count(SLOT_FREE) > unclaimed) {
                if (model->StartActiveDownloadModelBase()) {
                    m_nUnclaimed.fetch_add(1);
                    w->assigned.store(model);
                    if (!w->thread.Resume()) {
                        // Not woken (being stopped): the model goes back,
                        // unless the ending worker took it back already.
                        if (w->assigned.exchange(nullptr) == model) {
                            m_nUnclaimed.fetch_sub(1);
                            model->EndActiveDownloadModelBase(TRUE);
                        }
                    } else {
                        result = TRUE;
                    }
                }
            } else if (m_DownloadTable.Count(SLOT_FINISHED) > 0) {
                w->thread.Resume();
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
        for (DownloadWorker& w : m_Download) StopWorker(w.thread);
        for (DownloadWorker& w : m_Download)
            if (CModel* m = w.assigned.exchange(nullptr)) {
                m->EndActiveDownloadModelBase(TRUE);
                m_nUnclaimed.fetch_sub(1);
            }
        m_Proposal.Clear();
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

unsigned CManagerRequestsModelsHighRes::FunctionThreadDownload(void* parameter)
{
    auto* w = static_cast<DownloadWorker*>(parameter);
    CManagerRequestsModelsHighRes* m = w ? w->owner : nullptr;
    if (!m) return unsigned(-2);
    unsigned answer = 0;
    try {
        while (!w->thread.IsStopping()) {
            // A hand-over is downloaded whatever the free count reads: the
            // slot was counted for it when it was handed over.
            if (w->assigned.load()) m->Download(*w);
            if (m->m_DownloadTable.Count(SLOT_FINISHED) > 0) m->FreeObjectDownload(FALSE, w->thread);
            w->thread.Suspend();
        }
    } catch (const std::exception&) {
        answer = unsigned(-1);
    }
    // A worker leaves nothing of its own behind (its download ended before
    // it suspended); the slots are emptied by the last one to end, while no
    // other download runs.
    if (CModel* model = w->assigned.exchange(nullptr)) {
        model->EndActiveDownloadModelBase(TRUE);
        m->m_nUnclaimed.fetch_sub(1);
    }
    if (m->m_nLiveDownloadWorkers.fetch_sub(1) == 1) m->FreeObjectDownload(TRUE, w->thread);
    return answer;
}

unsigned CManagerRequestsModelsHighRes::FunctionThreadCreate(void* parameter)
{
    auto* m = static_cast<CManagerRequestsModelsHighRes*>(parameter);
    if (!m) return unsigned(-2);
    try {
        while (!m->m_BuildWorker.IsStopping()) {
            // The finished build slot is emptied first: a processed model
            // waiting beside it would otherwise find no free slot and be
            // dropped (with several downloads in flight it often waits).
            if (m->m_BuildTable.Count(SLOT_FINISHED) > 0) m->FreeObjectCreate(FALSE);
            if (m->m_DownloadTable.Count(SLOT_PROCESSED) > 0) m->Create();
            m->m_BuildWorker.Suspend();
        }
    } catch (const std::exception&) {
        m->FreeObjectCreate(TRUE);
        return unsigned(-1);
    }
    m->FreeObjectCreate(TRUE);
    return 0;
}

BOOL CManagerRequestsModelsHighRes::Download(DownloadWorker& worker)
{
    CModel* model = worker.assigned.load();
    if (!model) return FALSE;
    const int slot = m_DownloadTable.Claim();
    m_nUnclaimed.fetch_sub(1);
    BOOL ok = FALSE;
    if (slot >= 0 && ModelGoesOn(model, 0)) {
        CModelInfo& info = m_DownloadTable.GetLoader(slot);
        try {
            ok = info.DownloadAndUnZip(&worker.thread, model, m_pServer);
        } catch (const std::exception&) {
            ok = FALSE;
        }
        if (ok) {
            info.m_pModel = model;
            worker.assigned.store(nullptr);
            m_DownloadTable.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_DOWNLOADED);
            return TRUE;
        }
    }
    model->EndActiveDownloadModelBase(TRUE);
    worker.assigned.store(nullptr);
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

BOOL CManagerRequestsModelsHighRes::FreeObjectDownload(BOOL all, CThread& worker)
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
            worker.Throttle();
            // Several workers empty the table: the slot is held while its
            // loader is reset, so only one of them does it.
            if (!m_DownloadTable.Take(i, SLOT_FINISHED)) continue;
            info.Reset();
            m_DownloadTable.Release(i, SLOT_FINISHED, SLOT_FREE);
            freed = TRUE;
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
