// The three tile managers: base tiles (finest mesh, one texture level at a
// time), level-3 and level-4 tiles (their children's meshes in one archive,
// their single texture level). One pattern; what differs per class is in
// the operations below.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>
#include <type_traits>

#include "Clock.h"
#include "Server.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/Project.h"
#include "scene/RequestManagers.h"

// Polls about once a millisecond until the worker is idle or Terminate reports success, and gives
// up after 3000 rounds, so a stuck worker holds the caller for roughly three seconds at least but
// not forever. A worker that is already idle costs nothing.
void CManagerRequestsCommon::StopWorker(CThread& worker)
{
    for (int k = 0; k < 3000 && worker.GetState() != CThread::kIdle; ++k) {
        if (worker.Terminate()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

// Declared without a body, so a Traits class that has no specialization fails to compile. The
// manager below calls these static functions by name, which makes their names and parameters a
// contract that each specialization has to meet.
template <class Traits>
struct Ops;

// Base tiles: the finest mesh "El_x_y.TSI.ZIP" and one level of the drape.
template <>
struct Ops<CTraitsBlobsBase> {
    using Tile = CBlobBase;
    // A low view wants some fifty finest meshes: sixteen slots let a batch
    // from the disk cache fill in three or four frames instead of ten, and
    // still bound the memory of meshes downloaded but not yet copied.
    static constexpr int kMeshSlots = 16, kTextureSlots = 32, kMeshKind = 3, kTextureKind = 6;
    // These go to the speed rule as its first number, the mesh value through ProposeMeshRequest
    // and the texture value through TextureRule.
    static constexpr double kMeshT = 10, kTextureT = 7;
    static constexpr bool kMeshFirst = false;

    // A tile qualifies when the decision asks for the mesh (state 1), it is not loaded yet and no
    // download mark is set. The mark test keeps a tile that is already handed over from entering a
    // second batch.
    static bool MeshOfferable(Tile* t)
    {
        return t->m_bDownloadMeshTS1.load() == 0 && !t->IsBreakDownload() && t->m_Decision.m_nMeshState.load() == 1 &&
               t->m_bMeshTS1Loaded.load() == 0;
    }
    static bool MeshPath(Tile* t, CString& path) { return t->GetUrlRelatifMesh(1, path) != 0; }
    static BOOL BeginMesh(Tile* t) { return t->BeginDownloadMeshTS1(); }
    // The success flag is dropped here; the parameter exists because the shared code also serves
    // the levels whose end call needs it.
    static void EndMesh(Tile* t, BOOL) { t->EndDownloadMeshTS1(); }
    // Asked by the worker just before it claims a slot. Time passes between hand-over and
    // download, so the mark may have been withdrawn or a break requested meanwhile.
    static bool MeshStillWanted(Tile* t) { return !t->IsBreakDownload() && t->m_bDownloadMeshTS1.load() == 1; }
    static BOOL DownloadMesh(CMeshDownloadBlobBase& l, CThread* w, Tile* t, CServer* s, const CSceneExtents* e)
    {
        return l.DownloadAndTransform(w, t, 1, s, e);
    }
    // Looks at the break request alone, whereas the children's variant also demands that the mark
    // still reads 1.
    static bool CopyAbandoned(Tile* t) { return t->IsBreakDownload() != 0; }
    static BOOL CopyMesh(CMeshDownloadBlobBase& l, Tile* t, CThread* thread)
    {
        return t->CopyMeshFromStructBase(thread, 1, l.m_Mesh, TRUE);
    }
    // Without a project nothing is posted and FALSE comes back; MeshHalf still goes on to its
    // hand-over.
    static BOOL Post(CProject* p, CRequestSlotTable<CMeshDownloadBlobBase>* table)
    {
        return p ? p->PostMeshTableBase(table) : FALSE;
    }
    // Read once when the tile is offered and again when it is handed over, so the two values can
    // differ. The job keeps the later one.
    static int WantedLevel(Tile* t) { return t->m_Decision.m_nTextureLevel.load(); }
    // A negative level means there is nothing to fetch. A tile without a model is looked up under
    // index -1, the same value CopyTexture passes when the loader has no model, so both sides
    // agree on the key.
    static bool TextureOfferable(Tile* t, int level)
    {
        if (t->m_bDownloadTexture.load() != 0 || t->IsBreakDownload() || level < 0) return false;
        const int index = t->m_pModel ? t->m_pModel->GetIndex() : -1;
        return !t->m_TextureDrape.HasLevel(level, index);
    }
    // The last member is true for levels 0 to 2: level 2 gives {7, false, true}, level 3 gives {7,
    // false, false}.
    static CSpeedRuleCase TextureRule(int level) { return {kTextureT, false, level >= 0 && level <= 2}; }
    // Keeps the index into the delivery times between 0 and 9. Level 4 uses entry 4, while -1 and
    // 10 both fall back to entry 0.
    static int DeliveryIndex(int level) { return level >= 0 && level < 10 ? level : 0; }
    // Only a positive answer counts as cached; zero and negative results are both taken as a no.
    static bool TextureCached(CThread* w, Tile* t, int level, CServer* s, int form)
    {
        return IsTextureBlobBaseCached(w, t, level, s, form) > 0;
    }
    static BOOL BeginTexture(Tile* t, int form) { return t->BeginDownloadTextureDrape(form); }
    static void EndTexture(Tile* t) { t->EndDownloadTextureDrape(); }
    static bool TextureStillWanted(Tile* t) { return !t->IsBreakDownload() && t->m_bDownloadTexture.load() == 1; }
    static BOOL DownloadTexture(CTextureDownloadBlobBase& l, CThread* w, Tile* t, int level, CServer* s, int form)
    {
        return l.Download(w, t, level, s, form);
    }
    // Passes the level the loader actually holds, not the level the job asked for, so the drape is
    // filed under what was loaded.
    static BOOL CopyTexture(CTextureDownloadBlobBase& l, Tile* t, int form)
    {
        return t->CopyTextureDrapeFromStructBase(l.m_pModel ? l.GetModelIndex() : -1, l.m_nLoadedLevel, l.m_Buffer,
                                                 form);
    }
};

// Level-3 and level-4 tiles share their operations but for the names.
template <class T, class MeshLoader, class TextureLoader>
struct ChildrenOps {
    using Tile = T;
    // Shared by both levels, unlike the mesh value, which each specialization sets for itself.
    static constexpr double kTextureT = 10;
    // State 1 is the running download that MeshStillWanted looks for, and 2 is refused as well.
    // Other values, such as 0, let the tile be offered.
    static bool MeshOfferable(Tile* t)
    {
        const int32_t state = t->m_nDownloadMeshChildren.load();
        return state != 1 && state != 2 && !t->IsBreakDownload();
    }
    static bool MeshPath(Tile* t, CString& path) { return t->GetUrlRelatifMeshChildrents(path) != 0; }
    // Here the outcome matters: CopyMeshTable passes TRUE after a complete copy, and the paths
    // that fail or give up pass FALSE.
    static void EndMesh(Tile* t, BOOL success) { t->EndDownloadMeshChildrents(success); }
    static bool MeshStillWanted(Tile* t) { return !t->IsBreakDownload() && t->m_nDownloadMeshChildren.load() == 1; }
    static BOOL DownloadMesh(MeshLoader& l, CThread* w, Tile* t, CServer* s, const CSceneExtents* e)
    {
        return l.Download(w, t, s, e);
    }
    // The processing thread asks this before it copies. A mark that no longer reads 1 means the
    // download was ended elsewhere, and the children must not receive its meshes.
    static bool CopyAbandoned(Tile* t) { return t->IsBreakDownload() || t->m_nDownloadMeshChildren.load() != 1; }
    // These tiles have a single texture level, so the level parameters of the functions below are
    // ignored and 0 is used throughout.
    static int WantedLevel(Tile*) { return 0; }
    static bool TextureOfferable(Tile* t, int)
    {
        if (t->m_bDownloadTexture.load() != 0 || t->IsBreakDownload()) return false;
        const int index = t->m_pModel ? t->m_pModel->GetIndex() : -1;
        return !t->m_TextureDrape.HasLevel(0, index);
    }
    static CSpeedRuleCase TextureRule(int) { return {kTextureT, false, false}; }
    static int DeliveryIndex(int) { return 0; }
    // The server is tested first, so without one no path is built. The path depends on the texture
    // form, so a picture cached in another form does not count unless both share a path.
    static bool TextureCached(CThread* w, Tile* t, int, CServer* s, int form)
    {
        CString path;
        return s && t->GetUrlRelatifText(path, form) && s->IsCached(w, path.c_str());
    }
    // The form is accepted to match the base tiles' signature but is not needed to set this mark.
    static BOOL BeginTexture(Tile* t, int) { return t->BeginDownloadTextureDrape(); }
    static void EndTexture(Tile* t) { t->EndDownloadTextureDrape(); }
    static bool TextureStillWanted(Tile* t) { return !t->IsBreakDownload() && t->m_bDownloadTexture.load() == 1; }
    static BOOL DownloadTexture(TextureLoader& l, CThread* w, Tile* t, int, CServer* s, int form)
    {
        return l.Download(w, t, 0, s, form);
    }
    // A loader that reports a negative level is filed under level 0: -1 becomes 0, while 0 and
    // above pass unchanged.
    static BOOL CopyTexture(TextureLoader& l, Tile* t, int)
    {
        return t->CopyTextureDrapeFromStructBase(l.m_pModel ? l.GetModelIndex() : -1, l.m_nLoadedLevel < 0 ? 0 : l.m_nLoadedLevel,
                                                 l.m_Buffer);
    }
};

// Adds to the shared operations what depends on the child type: how the mark is set, how one child
// takes its mesh and which project call receives the table.
template <>
struct Ops<CTraitsBlobsTS3> : ChildrenOps<CBlobTS3, CMeshDownloadBlobTS3, CTextureDownloadBlobTS3> {
    // Ten texture slots as the level-4 manager has: with three, a view of a
    // dozen level-3 tiles took its pictures three per two frames.
    static constexpr int kMeshSlots = 10, kTextureSlots = 10, kMeshKind = 2, kTextureKind = 5;
    static constexpr double kMeshT = 10;
    static constexpr bool kMeshFirst = false;
    static BOOL BeginMesh(Tile* t) { return t->BeginDownloadMeshChildrents(); }
    // Child i takes the loader's level-2 mesh i as its coarse mesh.
    static BOOL CopyChild(CMeshDownloadBlobTS3& l, Tile* t, int i, CThread* thread)
    {
        CBlobBase* child = t->m_aChildren[size_t(i)];
        return child ? child->CopyMeshFromStructBase(thread, 2, l.GetMesh(i), TRUE) : FALSE;
    }
    static BOOL Post(CProject* p, CRequestSlotTable<CMeshDownloadBlobTS3>* table)
    {
        return p ? p->PostMeshTableTS3(table) : FALSE;
    }
};

// The children here are level-3 tiles, which take a mesh without a level number. Everything not
// defined in this struct comes from ChildrenOps.
template <>
struct Ops<CTraitsBlobsTS4> : ChildrenOps<CBlobTS4, CMeshDownloadBlobTS4, CTextureDownloadBlobTS4> {
    // Three mesh slots also limit how much MeshHalf hands over: with one slot still downloaded and
    // two free or finished, at most two tiles are assigned.
    static constexpr int kMeshSlots = 3, kTextureSlots = 10, kMeshKind = 1, kTextureKind = 4;
    static constexpr double kMeshT = 20;
    // Makes Processing run the mesh half before the texture half, the reverse of the other two
    // managers.
    static constexpr bool kMeshFirst = true;
    // Starting means locking the children, and a tile whose lock fails is left out of the batch.
    // The download then proceeds only if the children's mark reads 1, because MeshStillWanted
    // tests it.
    static BOOL BeginMesh(Tile* t) { return t->LockChildrents(); }
    // A missing child yields FALSE, which makes the copy of the whole tile count as failed.
    static BOOL CopyChild(CMeshDownloadBlobTS4& l, Tile* t, int i, CThread* thread)
    {
        CBlobTS3* child = t->m_aChildren[size_t(i)];
        return child ? child->CopyMeshFromStructBase(thread, l.GetMesh(i), TRUE) : FALSE;
    }
    static BOOL Post(CProject* p, CRequestSlotTable<CMeshDownloadBlobTS4>* table)
    {
        return p ? p->PostMeshTableTS4(table) : FALSE;
    }
};

// The processing thread's copy of one slot: a single mesh for base tiles,
// every child for the other levels (all or none).
BOOL CopyMeshIntoTile(CMeshDownloadBlobBase& l, CBlobBase* t, CThread* thread)
{
    // For base tiles this plain function wins over the template below, which could not serve them
    // because it walks a list of children.
    return Ops<CTraitsBlobsBase>::CopyMesh(l, t, thread);
}
template <class Loader, class Tile>
BOOL CopyMeshIntoTile(Loader& l, Tile* t, CThread* thread)
{
    const int count = int(t->m_aChildren.size());
    // Checked before any child is touched: a tile with four children and a loader with three
    // meshes is refused with nothing copied. A tile without children is refused too.
    if (count <= 0 || l.GetMeshCount() < count) return FALSE;
    int copied = 0;
    // A child that fails does not end the loop; the others are still tried. Only the final
    // comparison decides, so three copies out of four give FALSE.
    for (int i = 0; i < count; ++i) {
        if (Ops<typename std::conditional<std::is_same<Tile, CBlobTS3>::value, CTraitsBlobsTS3,
                                          CTraitsBlobsTS4>::type>::CopyChild(l, t, i, thread))
            ++copied;
        // Called after each child, so a long copy gives way between meshes. The thread may be
        // null, and then the copy runs at full speed.
        if (thread) thread->Throttle();
    }
    return copied == count ? TRUE : FALSE;
}

}  // namespace

template <class Traits>
CManagerRequestsTiles<Traits>::CManagerRequestsTiles(CServer* server, const CSceneExtents* extents,
                                                     const CAirplane* airplane,
                                                     const std::atomic<int32_t>* textureForm)
    : CManagerRequestsCommon(airplane),
      m_pServer(server),
      m_pExtents(extents),
      m_pTextureForm(textureForm),
      m_MeshTable(Ops<Traits>::kMeshSlots, this),
      m_TextureTable(Ops<Traits>::kTextureSlots, this),
      m_TextureStart(new std::atomic<uint32_t>[size_t(Ops<Traits>::kTextureSlots)])
{
    // The array has one entry per texture slot, so a slot number is a valid index in both. Freshly
    // allocated atomics need not hold a defined value, hence the explicit zeros.
    for (int i = 0; i < Ops<Traits>::kTextureSlots; ++i) m_TextureStart[size_t(i)].store(0);
    for (auto& d : m_dwDeliveryTime) d.store(0);
    // Comes last because the threads receive this object and use the tables and counters at once.
    StartWorkers();
}

// Creates a thread only where the worker is idle, so a repeated call leaves running workers alone.
// Reset stops both workers and does not restart them; this call is what brings them back.
template <class Traits>
void CManagerRequestsTiles<Traits>::StartWorkers()
{
    if (m_MeshWorker.GetState() == CThread::kIdle) m_MeshWorker.Create(&FunctionThreadDownload, this);
    if (m_TextureWorker.GetState() == CThread::kIdle) m_TextureWorker.Create(&FunctionThreadDownloadTexture, this);
}

// The order matters: Reset stops the workers and gives back open marks first, because the threads
// still use the tables that are closed afterwards.
template <class Traits>
CManagerRequestsTiles<Traits>::~CManagerRequestsTiles()
{
    Reset();
    m_MeshTable.Close();
    m_TextureTable.Close();
}

// Each worker gets its own downloader, of the kind its Ops number selects. A null user agent is
// stored as an empty string, and the answer is TRUE in every case.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::CreateDownloaders(const char* userAgent, void* statusWindow)
{
    m_userAgent = userAgent ? userAgent : "";
    m_MeshWorker.CreateDownloader(Ops<Traits>::kMeshKind, userAgent, statusWindow);
    m_TextureWorker.CreateDownloader(Ops<Traits>::kTextureKind, userAgent, statusWindow);
    return TRUE;
}

// Collects candidates between two calls of Processing. An offer is accepted by the speed rule or
// because its file is already cached, and then becomes the best or joins the next best. TRUE means
// it is now the best; FALSE may still mean it was kept.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::ProposeMeshRequest(Tile* tile, int nearest, int farthest, uint32_t projected,
                                                       uint32_t visible)
{
    // Noted and counted before any test, so refused offers and offers made while the worker is
    // busy are included.
    NoteOffer(tile, nearest, farthest, projected, visible);
    ++m_meshes;
    ++m_children;
    try {
        // Offers are taken only while the worker sleeps, since a running one cannot receive a new
        // batch. The cache lookup below is also made with this worker's thread object.
        if (!m_MeshWorker.IsSuspended() || !tile) return FALSE;
        // Beaten by the best offer: still one of the next best, handed over
        // in the same batch (the answer stays FALSE: not the proposal).
        const bool best = visible > m_MeshProposal.visible;
        // For an offer that is not the best, RoomAmongNextBest supplies the visible area the speed
        // rule compares with. For a new best, the old best's area is used and this stays 0.
        uint32_t floor = 0;
        if (!best && !RoomAmongNextBest(m_MeshProposal, m_MeshExtra, m_nMeshExtra, kMeshBatch - 1, tile, visible, floor))
            return FALSE;
        if (!Ops<Traits>::MeshOfferable(tile)) return FALSE;
        // Delivery times are measured for textures alone, so the rule receives a zero here.
        std::atomic<uint32_t> none{0};
        const CSpeedRuleCase rule{Ops<Traits>::kMeshT, false, false};
        BOOL accept =
            SpeedRuleAccepts(Speed(), rule, visible, best ? m_MeshProposal.visible : floor, farthest, none);
        // The path is built and the cache asked only after the rule has refused. A cached file
        // needs no transfer, so it is accepted despite the speed.
        if (!accept) {
            CString path;
            accept = m_pServer && Ops<Traits>::MeshPath(tile, path) && m_pServer->IsCached(&m_MeshWorker, path.c_str());
        }
        if (!accept) return FALSE;
        CRequestProposal<Tile> offer;
        offer.Set(tile, nearest, farthest, projected, visible);
        if (!best) {
            KeepNextBest(m_MeshExtra, m_nMeshExtra, kMeshBatch - 1, offer);
            return FALSE;
        }
        // The old best moves down rather than being lost. With 500 as best, an offer of 300 is
        // kept as an extra and answered FALSE; an offer of 800 moves 500 to the extras, takes its
        // place and returns TRUE. The extras hold one less than the batch because the best fills
        // the remaining place.
        if (m_MeshProposal.tile) KeepNextBest(m_MeshExtra, m_nMeshExtra, kMeshBatch - 1, m_MeshProposal);
        m_MeshProposal = offer;
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

// Same scheme as for meshes, with the wanted level added: it decides whether the tile may be
// offered, which rule case applies and which delivery time is compared. The comparison is strict,
// so of two offers with equal area the earlier one stays best.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::ProposeTextureRequest(Tile* tile, int nearest, int farthest,
                                                          uint32_t projected, uint32_t visible)
{
    NoteOffer(tile, nearest, farthest, projected, visible);
    try {
        if (!m_TextureWorker.IsSuspended() || !tile) return FALSE;
        // Beaten by the best offer: still one of the next best while the
        // batch has room or it beats the least of them.
        const bool best = visible > m_TextureProposal.visible;
        uint32_t floor = 0;
        if (!best &&
            !RoomAmongNextBest(m_TextureProposal, m_TextureExtra, m_nTextureExtra, kTextureBatch - 1, tile, visible, floor))
            return FALSE;
        const int level = Ops<Traits>::WantedLevel(tile);
        if (!Ops<Traits>::TextureOfferable(tile, level)) return FALSE;
        // The delivery time is the last one measured for this level, from hand-over to finished
        // copy, and 0 until the first texture of that level has been copied.
        BOOL accept = SpeedRuleAccepts(Speed(), Ops<Traits>::TextureRule(level), visible,
                                       best ? m_TextureProposal.visible : floor, farthest,
                                       m_dwDeliveryTime[Ops<Traits>::DeliveryIndex(level)]);
        if (!accept) accept = Ops<Traits>::TextureCached(&m_TextureWorker, tile, level, m_pServer, Form());
        if (!accept) return FALSE;
        CRequestProposal<Tile> offer;
        offer.Set(tile, nearest, farthest, projected, visible);
        if (!best) {
            KeepExtraTexture(offer);
            return FALSE;
        }
        if (m_TextureProposal.tile) KeepExtraTexture(m_TextureProposal);
        m_TextureProposal = offer;
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

template <class Traits>
void CManagerRequestsTiles<Traits>::KeepExtraTexture(const CRequestProposal<Tile>& offer)
{
    KeepNextBest(m_TextureExtra, m_nTextureExtra, kTextureBatch - 1, offer);
}

// Entries beyond the count are already empty, so clearing the used ones is enough to leave no tile
// pointer behind.
template <class Traits>
void CManagerRequestsTiles<Traits>::ClearMeshOffers()
{
    m_MeshProposal.Clear();
    for (int i = 0; i < m_nMeshExtra; ++i) m_MeshExtra[i].Clear();
    m_nMeshExtra = 0;
}

template <class Traits>
void CManagerRequestsTiles<Traits>::ClearTextureOffers()
{
    m_TextureProposal.Clear();
    for (int i = 0; i < m_nTextureExtra; ++i) m_TextureExtra[i].Clear();
    m_nTextureExtra = 0;
}

// Copies first, then hands the best offers to the sleeping worker, and finally drops all offers.
// TRUE means something was copied or the worker was woken.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::TextureHalf()
{
    // Every texture that arrived is copied within the frame's budget; the
    // hand-over below does not wait for a frame without copies.
    BOOL result = FALSE;
    // The budget is tested after a copy, so at least one waiting texture is tried per frame.
    // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives 32
    // ms. A copy that fails also ends the loop, and the remaining ones wait for the next frame.
    const uint32_t copyStart = GetTickCount();
    while (CopyTextureDrapeDownloadToBlob()) {
        result = TRUE;
        if (GetTickCount() - copyStart >= uint32_t(kCopyBudgetMs)) break;
    }
    if (m_TextureWorker.IsSuspended()) {
        // Finished slots are not counted, unlike in MeshHalf: the texture worker empties them
        // after its downloads, so they are no room for this batch.
        const int free = m_TextureTable.Count(SLOT_FREE);
        // The best offer first, then the others by visible area.
        CRequestProposal<Tile>* order[kTextureBatch];
        const int n = BatchOrder(m_TextureProposal, m_TextureExtra, m_nTextureExtra, order);
        int assigned = 0;
        // One start time serves the whole batch, so the measured delivery time includes the wait
        // behind earlier textures of the same batch.
        const uint32_t now = GetTickCount();
        for (int i = 0; i < n && assigned < free && assigned < kTextureBatch; ++i) {
            Tile* tile = order[i]->tile;
            const int level = Ops<Traits>::WantedLevel(tile);
            // A tile that refuses the mark is skipped without using up a place, and the next best
            // one moves up.
            if (!Ops<Traits>::BeginTexture(tile, Form())) continue;
            m_AssignedTextures[assigned++] = Assigned{tile, level, now};
        }
        if (assigned > 0) {
            // The jobs, the index and the count are all in place before Resume, so the worker
            // wakes to a complete batch.
            m_nNextAssignedTexture.store(0);
            m_nAssignedTextures.store(assigned);
            m_TextureWorker.Resume();
            result = TRUE;
        } else if (m_TextureTable.Count(SLOT_FINISHED) > 0) {
            // Nothing new to fetch, but the worker is woken to empty the finished slots; otherwise
            // they would never count as free again for a later batch.
            m_TextureWorker.Resume();
            result = TRUE;
        }
    }
    // Offers last for one frame, even when none could be handed over. Tiles must offer themselves
    // again with their current visible area.
    ClearTextureOffers();
    return result;
}

// Posts the table to the project for copying, wakes the mesh worker with a new batch and drops the
// offers. TRUE means the post was accepted or the worker was woken.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::MeshHalf(CProject* project)
{
    // The copy of what arrived and the start of the next downloads in the
    // same frame: the processing thread takes only downloaded slots, the
    // worker only free ones.
    BOOL result = Ops<Traits>::Post(project, &m_MeshTable);
    if (m_MeshWorker.IsSuspended()) {
        // The worker empties the finished slots before it downloads.
        const int room = m_MeshTable.Count(SLOT_FREE) + m_MeshTable.Count(SLOT_FINISHED);
        CRequestProposal<Tile>* order[kMeshBatch];
        const int n = BatchOrder(m_MeshProposal, m_MeshExtra, m_nMeshExtra, order);
        int assigned = 0;
        for (int i = 0; i < n && assigned < room && assigned < kMeshBatch; ++i)
            if (Ops<Traits>::BeginMesh(order[i]->tile)) m_AssignedMeshes[assigned++] = order[i]->tile;
        if (assigned > 0) {
            // The worker compares these two numbers to see what is left of the batch, so both are
            // set before it wakes.
            m_nNextAssignedMesh.store(0);
            m_nAssignedMeshes.store(assigned);
            m_MeshWorker.Resume();
            result = TRUE;
        } else if (m_MeshTable.Count(SLOT_FINISHED) > 0) {
            // As with textures, a pass without downloads still recycles the finished slots.
            m_MeshWorker.Resume();
            result = TRUE;
        }
    }
    ClearMeshOffers();
    return result;
}

template <class Traits>
BOOL CManagerRequestsTiles<Traits>::Processing(CProject* project)
{
    NoteFrame();
    try {
        // Both halves every frame: a frame that copied a texture still hands
        // the next meshes over, and the other way round.
        if (Ops<Traits>::kMeshFirst) {
            // The first half's result is stored and the second half is called on the left of the
            // "or", so short-circuit evaluation cannot skip either of them.
            const BOOL mesh = MeshHalf(project);
            return TextureHalf() || mesh ? TRUE : FALSE;
        }
        const BOOL texture = TextureHalf();
        return MeshHalf(project) || texture ? TRUE : FALSE;
    } catch (const std::exception&) {
        // The base manager's mesh proposal waits for the next Processing.
        ClearTextureOffers();
        if (!std::is_same<Traits, CTraitsBlobsBase>::value) ClearMeshOffers();
        return FALSE;
    }
}

// Stops both workers, then gives back the marks of tiles that were assigned but not started, and
// empties the batches and offers. Slots are not touched here; each thread function empties its own
// table on the way out.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::Reset()
{
    try {
        // Must precede the rest: the loops below read the same batch arrays and indexes that the
        // running workers change.
        StopWorker(m_MeshWorker);
        StopWorker(m_TextureWorker);
        // A hand-over that found the worker gone is ended here: the marks of
        // assigned but never started downloads.
        for (int i = m_nNextAssignedMesh.load(); i < m_nAssignedMeshes.load(); ++i)
            if (Tile* t = m_AssignedMeshes[i]) Ops<Traits>::EndMesh(t, FALSE);
        // Clears the whole array, not just the open part, so that no pointer to a tile outlives
        // the reset.
        for (Tile*& t : m_AssignedMeshes) t = nullptr;
        m_nAssignedMeshes.store(0);
        m_nNextAssignedMesh.store(0);
        // The worker is stopped: the textures handed over but not started
        // are ours again.
        for (int i = m_nNextAssignedTexture.load(); i < m_nAssignedTextures.load(); ++i)
            if (Tile* t = m_AssignedTextures[i].tile) Ops<Traits>::EndTexture(t);
        m_nAssignedTextures.store(0);
        m_nNextAssignedTexture.store(0);
        ClearMeshOffers();
        ClearTextureOffers();
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

// Moves one downloaded texture into its tile. Whether the copy succeeds or not, the tile's mark is
// ended and the slot becomes finished, so neither stays blocked. FALSE covers both an empty table
// and a failed copy.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::CopyTextureDrapeDownloadToBlob()
{
    if (m_TextureTable.Count(SLOT_DOWNLOADED) == 0) return FALSE;
    const int i = m_TextureTable.FindFirst(SLOT_DOWNLOADED);
    // Take can fail if the slot's state changed after it was found, and then the slot is left
    // alone.
    if (i < 0 || !m_TextureTable.Take(i, SLOT_DOWNLOADED)) return FALSE;
    TextureLoader& loader = m_TextureTable.GetLoader(i);
    Tile* tile = loader.m_pBlob;
    if (tile && !tile->IsBreakDownload() && Ops<Traits>::CopyTexture(loader, tile, Form())) {
        Ops<Traits>::EndTexture(tile);
        const int level = loader.m_nLoadedLevel;
        // Runs only after a successful copy: handed over at tick 1000 and copied at 1450, the
        // level's delivery time becomes 450. Failed textures leave the old value in place.
        m_dwDeliveryTime[Ops<Traits>::DeliveryIndex(level)].store(GetTickCount() - m_TextureStart[size_t(i)].load());
        m_TextureTable.Release(i, SLOT_DOWNLOADED, SLOT_FINISHED);
        return TRUE;
    }
    if (tile) Ops<Traits>::EndTexture(tile);
    m_TextureTable.Release(i, SLOT_DOWNLOADED, SLOT_FINISHED);
    return FALSE;
}

template <class Traits>
void CManagerRequestsTiles<Traits>::CopyMeshTable(MeshTable* table, CThread* thread)
{
    if (!table) return;
    // At most one pass over the table: a worker that keeps filling slots
    // meanwhile leaves the rest to the next hand-over.
    for (int pass = 0; pass < table->GetCapacity() && table->Count(SLOT_DOWNLOADED) > 0; ++pass) {
        // Slots not reached stay downloaded. If the mesh worker ends, its final cleanup ends their
        // marks and empties them.
        if (thread && thread->IsStopping()) return;
        const int i = table->FindFirst(SLOT_DOWNLOADED);
        // Held in the changing state while the copy runs: a worker that ends
        // meanwhile waits before it empties the slot.
        if (i < 0 || !table->Take(i, SLOT_DOWNLOADED)) return;
        MeshLoader& loader = table->GetLoader(i);
        Tile* tile = loader.m_pBlob;
        // The abandon test comes before the copy, so a tile that is no longer wanted costs no
        // copying. Both outcomes end the mark, with TRUE or FALSE for the tile.
        if (tile && !Ops<Traits>::CopyAbandoned(tile) && CopyMeshIntoTile(loader, tile, thread)) {
            Ops<Traits>::EndMesh(tile, TRUE);
        } else if (tile) {
            Ops<Traits>::EndMesh(tile, FALSE);
        }
        // Finished rather than free: the loader still holds its data, and the worker has to reset
        // it before the slot can be claimed again.
        table->Release(i, SLOT_DOWNLOADED, SLOT_FINISHED);
    }
}

// Each wake-up is one pass: empty finished slots, download the batch, give back what did not fit,
// sleep. The exit code is 0 after a stop, -1 after an exception and -2 without a manager.
template <class Traits>
unsigned CManagerRequestsTiles<Traits>::FunctionThreadDownload(void* parameter)
{
    auto* m = static_cast<CManagerRequestsTiles*>(parameter);
    if (!m) return unsigned(-2);
    try {
        while (!m->m_MeshWorker.IsStopping()) {
            // The slots copied since the last pass are room for this batch.
            if (m->m_MeshTable.Count(SLOT_FINISHED) > 0) m->FreeObjectDownload(FALSE);
            while (!m->m_MeshWorker.IsStopping() && m->m_nNextAssignedMesh.load() < m->m_nAssignedMeshes.load() &&
                   m->m_MeshTable.Count(SLOT_FREE) > 0) {
                const int i = m->m_nNextAssignedMesh.load();
                // The index advances only after the download has returned, so an entry at or
                // beyond it has not been completed. Reset relies on this to find the marks it must
                // give back.
                m->Download(m->m_AssignedMeshes[i]);
                m->m_AssignedMeshes[i] = nullptr;
                m->m_nNextAssignedMesh.store(i + 1);
            }
            // Skipped on a stop, when the rest of the batch is left to Reset.
            if (!m->m_MeshWorker.IsStopping()) {
                // No slot left for the rest: their marks are given back, so
                // that the tiles offer themselves again.
                for (int i = m->m_nNextAssignedMesh.load(); i < m->m_nAssignedMeshes.load(); ++i) {
                    if (Tile* t = m->m_AssignedMeshes[i]) Ops<Traits>::EndMesh(t, FALSE);
                    m->m_AssignedMeshes[i] = nullptr;
                }
                m->m_nNextAssignedMesh.store(m->m_nAssignedMeshes.load());
            }
            // Slots copied or failed during the downloads are emptied before sleeping, so the next
            // hand-over finds them free.
            if (m->m_MeshTable.Count(SLOT_FINISHED) > 0) m->FreeObjectDownload(FALSE);
            m->m_MeshWorker.Suspend();
        }
    } catch (const std::exception&) {
        // Leaves no slot occupied and no mark open for the tiles held in the table, just as the
        // normal exit does.
        m->FreeObjectDownload(TRUE);
        return unsigned(-1);
    }
    m->FreeObjectDownload(TRUE);
    return 0;
}

// The counterpart of the mesh thread, except that finished slots are emptied only after the batch.
// The batch was sized by free slots alone, so it does not depend on them.
template <class Traits>
unsigned CManagerRequestsTiles<Traits>::FunctionThreadDownloadTexture(void* parameter)
{
    auto* m = static_cast<CManagerRequestsTiles*>(parameter);
    if (!m) return unsigned(-2);
    try {
        while (!m->m_TextureWorker.IsStopping()) {
            // The batch in order; what it could not start (no free slot, a
            // stop) is ended by the next hand-over's Reset or below.
            while (!m->m_TextureWorker.IsStopping() &&
                   m->m_nNextAssignedTexture.load() < m->m_nAssignedTextures.load() &&
                   m->m_TextureTable.Count(SLOT_FREE) > 0) {
                const int i = m->m_nNextAssignedTexture.load();
                m->DownloadTexture(m->m_AssignedTextures[i]);
                m->m_AssignedTextures[i].tile = nullptr;
                m->m_nNextAssignedTexture.store(i + 1);
            }
            if (!m->m_TextureWorker.IsStopping()) {
                // No slot left for the rest: their marks are given back, so
                // that the tiles offer themselves again.
                for (int i = m->m_nNextAssignedTexture.load(); i < m->m_nAssignedTextures.load(); ++i) {
                    if (Tile* t = m->m_AssignedTextures[i].tile) Ops<Traits>::EndTexture(t);
                    m->m_AssignedTextures[i].tile = nullptr;
                }
                m->m_nNextAssignedTexture.store(m->m_nAssignedTextures.load());
            }
            // Covers both textures already copied into tiles and downloads that failed in this
            // pass.
            if (m->m_TextureTable.Count(SLOT_FINISHED) > 0) m->FreeObjectDownloadTexture(FALSE);
            m->m_TextureWorker.Suspend();
        }
    } catch (const std::exception&) {
        m->FreeObjectDownloadTexture(TRUE);
        return unsigned(-1);
    }
    m->FreeObjectDownloadTexture(TRUE);
    return 0;
}

// On success the slot becomes downloaded and the tile's mark stays set, because the copy on the
// other thread will end it. On failure both are settled here.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::Download(Tile* tile)
{
    if (!tile) return FALSE;
    int slot = -1;
    if (Ops<Traits>::MeshStillWanted(tile)) {
        slot = m_MeshTable.Claim();
        if (slot >= 0 &&
            Ops<Traits>::DownloadMesh(m_MeshTable.GetLoader(slot), &m_MeshWorker, tile, m_pServer, m_pExtents)) {
            m_MeshTable.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_DOWNLOADED);
            return TRUE;
        }
    }
    Ops<Traits>::EndMesh(tile, FALSE);
    // A failed download passes through finished instead of going straight to free, so that
    // FreeObjectDownload resets whatever the loader already holds.
    if (slot >= 0) m_MeshTable.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_FINISHED);
    return FALSE;
}

// Follows the same success and failure paths as Download, with the level fixed at hand-over but
// the texture form read now.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::DownloadTexture(const Assigned& job)
{
    Tile* tile = job.tile;
    if (!tile) return FALSE;
    int slot = -1;
    if (Ops<Traits>::TextureStillWanted(tile)) {
        slot = m_TextureTable.Claim();
        if (slot >= 0) {
            // Stored before the slot becomes downloaded, because the copying side reads it as soon
            // as it finds that state.
            m_TextureStart[size_t(slot)].store(job.start);
            if (Ops<Traits>::DownloadTexture(m_TextureTable.GetLoader(slot), &m_TextureWorker, tile, job.level,
                                             m_pServer, Form())) {
                m_TextureTable.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_DOWNLOADED);
                return TRUE;
            }
        }
    }
    Ops<Traits>::EndTexture(tile);
    if (slot >= 0) m_TextureTable.ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_FINISHED);
    return FALSE;
}

// With all FALSE, only finished slots are recycled between batches. With TRUE, used when the
// thread ends, every slot is emptied and marks still open are ended. The result tells whether any
// slot became free.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::FreeObjectDownload(BOOL all)
{
    BOOL freed = FALSE;
    if (!all && m_MeshTable.Count(SLOT_FINISHED) == 0) return FALSE;
    for (int i = 0; i < m_MeshTable.GetCapacity(); ++i) {
        MeshLoader& loader = m_MeshTable.GetLoader(i);
        if (all) {
            // The processing thread may be copying from this loader; resetting it before the copy
            // lets go would pull the mesh away underneath it.
            WaitWhileChanging(m_MeshTable, i);
            const int32_t state = m_MeshTable.GetState(i);
            if (!loader.m_pBlob && state == SLOT_FREE) continue;
            // A finished slot had its mark ended when it was copied or when its download failed.
            // Ending it again could hit a newer download of the same tile.
            if (loader.m_pBlob && state != SLOT_FINISHED) Ops<Traits>::EndMesh(loader.m_pBlob, FALSE);
            loader.Reset();
            if (m_MeshTable.Change(i, SLOT_FREE)) freed = TRUE;
        } else if (m_MeshTable.GetState(i) == SLOT_FINISHED) {
            // Reset comes before the state change, since a free slot may be claimed and its loader
            // filled anew.
            loader.Reset();
            if (m_MeshTable.ChangeFrom(i, SLOT_FINISHED, SLOT_FREE)) freed = TRUE;
        }
    }
    return freed;
}

// Works like FreeObjectDownload on the texture table; here the wait protects a copy running in
// CopyTextureDrapeDownloadToBlob.
template <class Traits>
BOOL CManagerRequestsTiles<Traits>::FreeObjectDownloadTexture(BOOL all)
{
    BOOL freed = FALSE;
    if (!all && m_TextureTable.Count(SLOT_FINISHED) == 0) return FALSE;
    for (int i = 0; i < m_TextureTable.GetCapacity(); ++i) {
        TextureLoader& loader = m_TextureTable.GetLoader(i);
        if (all) {
            WaitWhileChanging(m_TextureTable, i);
            const int32_t state = m_TextureTable.GetState(i);
            if (!loader.m_pBlob && state == SLOT_FREE) continue;
            // As with meshes, finished slots are left out because their marks have already been
            // ended.
            if (loader.m_pBlob && state != SLOT_FINISHED) Ops<Traits>::EndTexture(loader.m_pBlob);
            loader.Reset();
            if (m_TextureTable.Change(i, SLOT_FREE)) freed = TRUE;
        } else if (m_TextureTable.GetState(i) == SLOT_FINISHED) {
            loader.Reset();
            if (m_TextureTable.ChangeFrom(i, SLOT_FINISHED, SLOT_FREE)) freed = TRUE;
        }
    }
    return freed;
}

namespace {
// Any slot that is not free counts, including finished ones waiting to be emptied: nine free out
// of ten gives true.
template <class Table>
bool InHand(Table& table)
{
    return table.Count(SLOT_FREE) != table.GetCapacity();
}
// The workers are asked as well as the tables, because a woken worker that has not claimed a slot
// yet leaves every slot free. A null manager counts as idle.
template <class Manager>
bool TilesBusy(Manager* m)
{
    if (!m) return false;
    return InHand(m->GetMeshTable()) || InHand(m->GetTextureTable()) || m->GetMeshWorker().IsRunning() ||
           m->GetTextureWorker().IsRunning();
}
}  // namespace

// True as soon as one table holds a slot or one worker runs. Managers that are null are passed
// over, so a partly filled set can be asked too. The tables and workers are read one after
// another, not as a single snapshot.
bool RequestManagersBusy(const CRequestManagers& managers)
{
    if (TilesBusy(managers.ts4) || TilesBusy(managers.ts3) || TilesBusy(managers.base)) return true;
    if (CManagerRequestsModelsHighRes* h = managers.highRes) {
        if (InHand(h->GetDownloadTable()) || InHand(h->GetBuildTable()) || h->GetBuildWorker().IsRunning()) return true;
        for (int i = 0; i < h->GetDownloadWorkerCount(); ++i)
            if (h->GetDownloadWorker(i).IsRunning()) return true;
    }
    if (CManagerRequestsWmsTexture* w = managers.wms) {
        // Table and worker are looked up separately for each number, and either may be null
        // without hiding the other.
        for (int k : {0, 3, 4, 5}) {
            if (auto* table = w->GetTable(k); table && InHand(*table)) return true;
            if (CThread* t = w->GetWorker(k); t && t->IsRunning()) return true;
        }
    }
    return false;
}

// The member templates are defined in this source file, so these lines generate the code other
// sources link against. A further Traits class needs its own Ops specialization and its own line
// here.
template class CManagerRequestsTiles<CTraitsBlobsBase>;
template class CManagerRequestsTiles<CTraitsBlobsTS3>;
template class CManagerRequestsTiles<CTraitsBlobsTS4>;
