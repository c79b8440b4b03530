// The map-service texture manager: per tile class the best offer of the
// frame, a worker that fetches the image of the tile's ground box through
// the class's hidden map-control instance, and the hand-over of the pixels
// to the tile on the drawing thread. Images come from the top down: a tile
// is offered only once every tile above it has its image.
#include <algorithm>
#include <cstring>
#include <exception>

#include "Clock.h"
#include "Dispatch.h"
#include "SorvexViewerCtrl.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/Project.h"
#include "scene/RequestManagers.h"
#include "scene/SuperModel.h"
#include "scene/TileLoaderSupport.h"

// Elements are read with a runtime index, which odr-uses the array, so before C++17 it needs this
// definition outside the class besides the initialiser in the header.
constexpr int CManagerRequestsWmsTexture::kClasses[4];

namespace {

// Dispatch numbers handed to CallMethod and to the property reads; they have to match the map
// control's own interface, since nothing checks them at compile time.
enum : DISPID {
    kImageWidth = 1,
    kImageHeight = 2,
    kImagePixels = 3,
    kServerType = 6,
    kImageClose = 14,
    kImageFlip = 16,
    kImageOpenFromServer = 17,
};
// Download slots by class index k: 50 for base tiles, 7 for CBlobTS3, 3 for CBlobTS4 and 1 for
// super-model tiles. The constructor sizes each table with them, and a slot stays occupied until
// its picture has been copied and the worker has emptied it.
constexpr int kSlots[4] = {50, 7, 3, 1};
// The hidden map-control instance of each class, by its place in creation
// order (the texture loaders decode through the 9th, 8th and 7th).
constexpr int kOrdinals[4] = {1, 2, 3, 4};
// Image side asked by the viewer in slot 0 and slot 1 of the viewer table.
constexpr long kImageSide = 512;

// Pixels alone already count as an image, so a tile that has pixels but no texture is not fetched
// a second time and no longer holds back the tiles below it.
bool Present(CWMSTexture& t) { return t.HasTexture() || t.HasPixels(); }

// The control's place in the process-wide viewer table, -1 when absent.
int ViewerSlot(const CSorvexViewerCtrl* control)
{
    // A linear search over the live table; its result is cached in Connect, so the workers do not
    // walk the table themselves.
    for (int i = 0; i < CSorvexViewerCtrl::GetViewerCount(); ++i)
        if (CSorvexViewerCtrl::GetViewer(i) == control) return i;
    return -1;
}

CBlobSuperModelXXX* SuperTileOf(CModel* m) { return m ? m->m_pSuperModelTile : nullptr; }
// A missing model or super-model tile counts as having no image, which keeps the tiles below it
// from being offered at all.
bool SuperPresent(CModel* m)
{
    CBlobSuperModelXXX* s = SuperTileOf(m);
    return s && Present(s->GetWMSTexture());
}

// The operations of each tile class.
struct BaseOps {
    // The index k picks the entry in m_class, kSlots, kOrdinals and kClasses, so it must agree
    // with the order used there and in WithTile.
    static constexpr int k = 0;
    static bool Downloading(CBlobBase* t) { return t->m_bDownloadWMS.load() != 0; }
    static CWMSTexture& Texture(CBlobBase* t) { return t->m_WMSTexture; }
    static bool FromServer(CBlobBase* t) { return t->m_bWMSFromServer.load() == 1; }
    static bool Break(CBlobBase* t) { return t->IsBreakDownload() != 0; }
    static bool AboveHaveImages(CBlobBase* t)
    {
        // All three levels above must have an image: parent, grandparent and super-model tile. A
        // missing link gives false instead of being skipped.
        CBlobTS3* p = t->m_pParent;
        CBlobTS4* g = t->GetGrandParent();
        return p && Present(p->m_WMSTexture) && g && Present(g->m_WMSTexture) && SuperPresent(t->m_pModel);
    }
    static BOOL Begin(CBlobBase* t) { return t->BeginDownloadWMSTexture(); }
    static void End(CBlobBase* t) { t->EndDownloadWMSTexture(); }
    static uint32_t Start(CBlobBase* t) { return t->m_dwTimeWMS.load(); }
    static BOOL Copy(CBlobBase* t, CWMSTextureDownload& l)
    {
        return t->CopyWMSTextureFromStructBase(l.m_Pixels, l.m_nWidth, l.m_nHeight);
    }
    static void ClearServerFlag(CBlobBase* t) { t->m_bWMSFromServer.exchange(0); }
    static bool Georef(CBlobBase* t, double g[4]) { return t->GetTextGeorefElement(&g[0], &g[1], &g[2], &g[3]) != 0; }
    static CModel* Model(CBlobBase* t) { return t->m_pModel; }
    // Returns a reference to the typed pointer, so that the shared Fetch can record which tile the
    // loader's pixels belong to.
    static CBlobBase*& Field(CWMSTextureDownload& l) { return l.m_pBlobBase; }
};

template <class Tile>
struct LevelOps {
    // Shared by the two middle levels; what differs between them (the index, the levels above and
    // the loader's field) is added by TS3Ops and TS4Ops.
    static bool Downloading(Tile* t) { return t->m_bDownloadWMS.load() != 0; }
    static CWMSTexture& Texture(Tile* t) { return t->m_WMSTexture; }
    static bool FromServer(Tile* t) { return t->m_bWMSFromServer.load() == 1; }
    static bool Break(Tile* t) { return t->IsBreakDownload() != 0; }
    static BOOL Begin(Tile* t) { return t->BeginDownloadWMSTexture(); }
    static void End(Tile* t) { t->EndDownloadWMSTexture(); }
    static uint32_t Start(Tile* t) { return t->m_dwTimeWMS.load(); }
    static BOOL Copy(Tile* t, CWMSTextureDownload& l)
    {
        return t->CopyWMSTextureFromStructBase(l.m_Pixels, l.m_nWidth, l.m_nHeight);
    }
    // Also clears the flag of the tiles below.
    static void ClearServerFlag(Tile* t) { t->SetPresentWMSTextureFromServer(FALSE); }
    static bool Georef(Tile* t, double g[4]) { return t->GetTextGeorefElement(&g[0], &g[1], &g[2], &g[3]) != 0; }
    static CModel* Model(Tile* t) { return t->m_pModel; }
};

struct TS3Ops : LevelOps<CBlobTS3> {
    static constexpr int k = 1;
    static bool AboveHaveImages(CBlobTS3* t)
    {
        return t->m_pParent && Present(t->m_pParent->m_WMSTexture) && SuperPresent(t->m_pModel);
    }
    static CBlobTS3*& Field(CWMSTextureDownload& l) { return l.m_pBlobTS3; }
};

struct TS4Ops : LevelOps<CBlobTS4> {
    static constexpr int k = 2;
    static bool AboveHaveImages(CBlobTS4* t) { return SuperPresent(t->m_pModel); }
    static CBlobTS4*& Field(CWMSTextureDownload& l) { return l.m_pBlobTS4; }
};

struct SuperOps {
    static constexpr int k = 3;
    static bool Downloading(CBlobSuperModelXXX* t) { return t->IsDownloadingWMSTexture() != 0; }
    static CWMSTexture& Texture(CBlobSuperModelXXX* t) { return t->GetWMSTexture(); }
    static bool FromServer(CBlobSuperModelXXX* t) { return t->GetPresentWMSTextureFromServer() == 1; }
    // A super-model tile is abandoned when it is not drawn.
    static bool Break(CBlobSuperModelXXX* t) { return t->GetDecision().m_nDetailState.load() == 0; }
    static bool AboveHaveImages(CBlobSuperModelXXX*) { return true; }
    static BOOL Begin(CBlobSuperModelXXX* t) { return t->BeginDownloadWMSTexture(); }
    static void End(CBlobSuperModelXXX* t) { t->EndDownloadWMSTexture(); }
    // No start time is supplied for this class, so the 0 must not enter a delivery time: the
    // difference would be the whole tick count.
    static uint32_t Start(CBlobSuperModelXXX*) { return 0; }
    static BOOL Copy(CBlobSuperModelXXX* t, CWMSTextureDownload& l)
    {
        return t->CopyWMSTextureFromStructBase(l.m_Pixels.GetData(), l.m_nWidth, l.m_nHeight);
    }
    static void ClearServerFlag(CBlobSuperModelXXX* t) { t->SetPresentWMSTextureFromServer(FALSE); }
    static bool Georef(CBlobSuperModelXXX* t, double g[4]) { return t->GetTextGeorefElement(g[0], g[1], g[2], g[3]) != 0; }
    static CModel* Model(CBlobSuperModelXXX* t) { return t->m_pModel; }
    static CBlobSuperModelXXX*& Field(CWMSTextureDownload& l) { return l.m_pBlobSuperModel; }
};

// Left without a general definition, so that using a tile type that has no operations fails at
// compile time.
template <class Tile>
struct OpsOf;
template <>
struct OpsOf<CBlobBase> : BaseOps {};
template <>
struct OpsOf<CBlobTS3> : TS3Ops {};
template <>
struct OpsOf<CBlobTS4> : TS4Ops {};
template <>
struct OpsOf<CBlobSuperModelXXX> : SuperOps {};

// Closes the instance's image whichever way the fetch ends.
struct ImageCloser {
    // Borrowed from the control and not released here; it must outlive this object.
    IDispatch* d;
    ~ImageCloser()
    {
        // A destructor may not let an exception out: it would end the process, so a failing close
        // is swallowed.
        try {
            d->CallMethod(kImageClose);
        } catch (...) {
        }
    }
};

// The fetch of one tile's image into the loader.
template <class Tile>
BOOL Fetch(CWMSTextureDownload& l, Tile* tile, CSorvexViewerCtrl* control, int slot)
{
    using Ops = OpsOf<Tile>;
    // Emptied before any check, so that after an early return the loader holds no tile pointer or
    // pixels from its previous use.
    l.Reset();
    if (!tile || !control) return FALSE;
    // The offer made the same checks, but time has passed until the worker came to this tile: it
    // may have been abandoned, or have got its image, in between.
    if (!Ops::Downloading(tile) || Present(Ops::Texture(tile)) || !Ops::FromServer(tile) || Ops::Break(tile))
        return FALSE;
    double g[4] = {0, 0, 0, 0};
    if (!Ops::Georef(tile, g)) return FALSE;
    IDispatch* fotrix = control->GetFotrix(kOrdinals[Ops::k]);
    if (!fotrix) return FALSE;
    // Set up before the image is opened, so the close call is made on every later exit, also when
    // the opening itself fails.
    ImageCloser closer{fotrix};
    bool got = false;
    if (slot == 0 || slot == 1) {
        // Slot 0 asks for 512 by 512 and slot 1 for -512 by -512. With any other slot nothing is
        // opened, got stays false and the fetch ends as a failure.
        const long side = slot == 0 ? kImageSide : -kImageSide;
        COleVariant r;
        // The georeference holds x, upper y, width and height, while the call takes two corners.
        // For example {100, 500, 40, 30} is passed as 100, 470, 140, 500.
        const HRESULT hr = fotrix->CallMethod(
            kImageOpenFromServer,
            {DispArg(COleVariant(side)), DispArg(COleVariant(side)), DispArg(COleVariant(g[0])),
             DispArg(COleVariant(g[1] - g[3])), DispArg(COleVariant(g[0] + g[2])), DispArg(COleVariant(g[1]))},
            &r);
        got = MapControlAnswerTrue(hr, r);
    }
    // The flip works on the image just opened and has to come before the pixels are read; if it
    // fails, the image is not used.
    if (got) {
        COleVariant r;
        got = MapControlAnswerTrue(fotrix->CallMethod(kImageFlip, {DispArg(COleVariant(1L))}, &r), r);
    }
    if (got) {
        // The size is read from the opened image and not assumed from the request, because the
        // copy length below depends on it.
        const long w = MapControlLongProperty(fotrix, kImageWidth);
        const long h = MapControlLongProperty(fotrix, kImageHeight);
        COleVariant pixels;
        // The control hands over the pixel address as a 64-bit integer. Any other variant type
        // leaves p null, and the fetch fails.
        const void* p = nullptr;
        if (SUCCEEDED(fotrix->GetProperty(kImagePixels, &pixels)) && (pixels.vt == VT_I8 || pixels.vt == VT_UI8))
            p = reinterpret_cast<const void*>(static_cast<uintptr_t>(pixels.llVal));
        // The same bound as the texture upload: no image larger than 16384².
        got = p && w > 0 && h > 0 && w <= 16384 && h <= 16384;
        if (got) {
            // Four bytes a pixel: 512 by 512 gives 1,048,576 bytes. The product is formed in
            // size_t, and the bound above limits it to 1 GiB.
            const size_t n = size_t(w) * size_t(h) * 4;
            l.m_Pixels.SetSize(int64_t(n));
            // The pixels must be copied here, because the closer closes the control's image as
            // soon as this function returns.
            std::memcpy(l.m_Pixels.GetData(), p, n);
            l.m_nWidth = int32_t(w);
            l.m_nHeight = int32_t(h);
            // The tile is recorded only on success. LoaderTile therefore gives null for a failed
            // slot, and neither the copy nor the cleanup touches a tile through it.
            Ops::Field(l) = tile;
            l.m_pModel = Ops::Model(tile);
            return TRUE;
        }
    }
    // With map-service type 4 a tile without an image is not asked again.
    if (MapControlLongProperty(fotrix, kServerType) == 4) Ops::ClearServerFlag(tile);
    l.Reset();
    return FALSE;
}

}  // namespace

void CWMSTextureDownload::Reset()
{
    // The viewer slot is left as it is; DownloadTexture sets it before each download.
    m_pModel = nullptr;
    m_pBlobBase = nullptr;
    m_pBlobTS3 = nullptr;
    m_pBlobTS4 = nullptr;
    m_pBlobSuperModel = nullptr;
    m_Pixels.RemoveAll();
    m_nWidth = m_nHeight = 0;
}

// The overloads only select the tile type for Fetch. The slot goes by value, so the reset inside
// Fetch cannot affect it.
BOOL CWMSTextureDownload::Download(CBlobBase* tile, CSorvexViewerCtrl* control) { return Fetch(*this, tile, control, m_nViewerSlot); }
BOOL CWMSTextureDownload::Download(CBlobTS3* tile, CSorvexViewerCtrl* control) { return Fetch(*this, tile, control, m_nViewerSlot); }
BOOL CWMSTextureDownload::Download(CBlobTS4* tile, CSorvexViewerCtrl* control) { return Fetch(*this, tile, control, m_nViewerSlot); }
BOOL CWMSTextureDownload::Download(CBlobSuperModelXXX* tile, CSorvexViewerCtrl* control)
{
    return Fetch(*this, tile, control, m_nViewerSlot);
}

CManagerRequestsWmsTexture::CManagerRequestsWmsTexture(const CAirplane* airplane) : CManagerRequestsCommon(airplane)
{
    // The table index is the class index k, not the class number; the lookups below translate from
    // one to the other through kClasses.
    for (int k = 0; k < 4; ++k) m_class[k].table = std::make_unique<Table>(kSlots[k], this);
    for (auto& d : m_dwDeliveryTime) d.store(0);
}

CManagerRequestsWmsTexture::~CManagerRequestsWmsTexture()
{
    // Running workers use the tables, so Reset has to stop them before the tables are closed.
    Reset();
    for (auto& c : m_class) c.table->Close();
}

CManagerRequestsWmsTexture::Table* CManagerRequestsWmsTexture::GetTable(int classNumber)
{
    // Takes a class number as listed in kClasses; an unlisted number gives null, which the caller
    // has to expect.
    for (int k = 0; k < 4; ++k)
        if (kClasses[k] == classNumber) return m_class[k].table.get();
    return nullptr;
}

CThread* CManagerRequestsWmsTexture::GetWorker(int classNumber)
{
    for (int k = 0; k < 4; ++k)
        if (kClasses[k] == classNumber) return &m_class[k].worker;
    return nullptr;
}

const void* CManagerRequestsWmsTexture::GetProposal(int classNumber) const
{
    for (int k = 0; k < 4; ++k)
        if (kClasses[k] == classNumber) return m_class[k].proposal.tile;
    return nullptr;
}

BOOL CManagerRequestsWmsTexture::Connect(CSorvexViewerCtrl* control)
{
    // An earlier connection is ended first, so its workers are stopped before new ones are
    // created. With a null control the manager then simply stays disconnected.
    Reset();
    if (!control) return FALSE;
    m_class[0].worker.Create(&FunctionThreadDownloadWMSTextureFromBlobBase, this);
    m_class[1].worker.Create(&FunctionThreadDownloadWMSTextureFromBlobTS3, this);
    m_class[2].worker.Create(&FunctionThreadDownloadWMSTextureFromBlobTS4, this);
    m_class[3].worker.Create(&FunctionThreadDownloadWMSTextureFromBlobSuperModel, this);
    m_pControl.store(control);
    // The slot is read here, on the drawing thread that owns the table.
    m_nViewerSlot.store(ViewerSlot(control));
    // Set last: Processing hands out no tiles before it, so control and viewer slot are in place
    // by then. A worker that starts earlier finds an empty batch, since Reset closed the old one.
    m_bConnected.exchange(1);
    return TRUE;
}

BOOL CManagerRequestsWmsTexture::Connect(CSorvexViewerCtrl* control, const char* address, long type,
                                         const char* layers, const char*, const char*, const char* imageType,
                                         long quality, const char* srs)
{
    // Null texts become empty ones. The settings are stored before the check, so they are kept
    // even when the connection is refused.
    m_address = address ? address : "";
    m_type = type;
    m_layers = layers ? layers : "";
    m_imageType = imageType ? imageType : "";
    m_quality = quality;
    m_srs = srs ? srs : "";
    // The map control's own vector project (type 4) is drawn locally and
    // needs no address; every other map service does.
    if (!control || (m_address.empty() && type != 4)) {
        // A refused connection also ends the previous one, so no worker goes on fetching under the
        // old settings.
        Reset();
        return FALSE;
    }
    return Connect(control);
}

BOOL CManagerRequestsWmsTexture::Reset()
{
    try {
        if (m_bConnected.load() != 0) {
            // Workers go first: they read and clear the same assigned lists that EndAssigned walks
            // below.
            for (auto& c : m_class) StopWorker(c.worker);
            m_bConnected.exchange(0);
        }
        for (int k = 0; k < 4; ++k) {
            // An assigned tile whose worker never took it ends its download.
            EndAssigned(k);
            m_class[k].ClearOffers();
        }
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

template <class Tile>
BOOL CManagerRequestsWmsTexture::Offer(int k, Tile* tile, int nearest, int farthest, uint32_t projected,
                                       uint32_t visible)
{
    using Ops = OpsOf<Tile>;
    // Called for every offer, before the checks, so refused tiles are noted too.
    NoteOffer(tile, nearest, farthest, projected, visible);
    try {
        ClassState& c = m_class[k];
        if (m_bConnected.load() == 0 || !tile || visible == 0) return FALSE;
        // Beaten by the best offer: still one of the next best, handed over
        // in the same batch (the answer stays FALSE: not the proposal).
        const bool best = visible > c.proposal.visible;
        // For a tile that is not the best, RoomAmongNextBest supplies the visible size it has to
        // beat; the speed rule then compares against this value instead of the proposal's.
        uint32_t floor = 0;
        if (!best && !RoomAmongNextBest(c.proposal, c.extra, c.extraCount, kBatch - 1, tile, visible, floor))
            return FALSE;
        if (Ops::Downloading(tile) || Present(Ops::Texture(tile)) || !Ops::FromServer(tile) || Ops::Break(tile))
            return FALSE;
        // This keeps the order from the top down: a tile waits, frame after frame, until the
        // levels above it have their images.
        if (!Ops::AboveHaveImages(tile)) return FALSE;
        // The class numbered 5 skips the speed rule; for the others the rule decides from speed,
        // distance and the last delivery time.
        BOOL accept = kClasses[k] == 5 ? TRUE : FALSE;
        if (!accept)
            accept = SpeedRuleAccepts(Speed(), CSpeedRuleCase{0.0, false, false}, visible,
                                      best ? c.proposal.visible : floor, farthest, m_dwDeliveryTime[kClasses[k]]);
        if (!accept) return FALSE;
        CRequestProposal<void> offer;
        offer.Set(tile, nearest, farthest, projected, visible);
        // Kept for the batch, but the answer is FALSE, because TRUE means that the tile became the
        // proposal.
        if (!best) {
            KeepNextBest(c.extra, c.extraCount, kBatch - 1, offer);
            return FALSE;
        }
        // The beaten proposal moves down to the next best instead of being lost. With a proposal
        // of visible size 300, an offer of 500 takes its place and the 300 becomes a candidate for
        // the remaining kBatch - 1 places.
        if (c.proposal.tile) KeepNextBest(c.extra, c.extraCount, kBatch - 1, c.proposal);
        c.proposal = offer;
        return TRUE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

BOOL CManagerRequestsWmsTexture::CalculateTheBestTextureRequestFromFrame(CBlobBase* tile, int n, int f, uint32_t p,
                                                                         uint32_t v)
{
    return Offer(0, tile, n, f, p, v);
}
BOOL CManagerRequestsWmsTexture::CalculateTheBestTextureRequestFromFrame(CBlobTS3* tile, int n, int f, uint32_t p,
                                                                         uint32_t v)
{
    return Offer(1, tile, n, f, p, v);
}
BOOL CManagerRequestsWmsTexture::CalculateTheBestTextureRequestFromFrame(CBlobTS4* tile, int n, int f, uint32_t p,
                                                                         uint32_t v)
{
    return Offer(2, tile, n, f, p, v);
}
BOOL CManagerRequestsWmsTexture::CalculateTheBestTextureRequestFromFrame(CBlobSuperModelXXX* tile, int n, int f,
                                                                         uint32_t p, uint32_t v)
{
    return Offer(3, tile, n, f, p, v);
}

namespace {

// The class-specific steps on an untyped tile of class index k.
template <class F>
auto WithTile(int k, void* t, F&& f)
{
    // A void pointer carries no type, so k must be the index under which the tile was stored; a
    // wrong k would cast to the wrong class. Every index other than 0 to 2 is taken as a
    // super-model tile.
    switch (k) {
    case 0: return f(static_cast<CBlobBase*>(t));
    case 1: return f(static_cast<CBlobTS3*>(t));
    case 2: return f(static_cast<CBlobTS4*>(t));
    default: return f(static_cast<CBlobSuperModelXXX*>(t));
    }
}

// Null means that the slot holds no fetched picture, for instance after a failed download.
void* LoaderTile(int k, CWMSTextureDownload& l)
{
    switch (k) {
    case 0: return l.m_pBlobBase;
    case 1: return l.m_pBlobTS3;
    case 2: return l.m_pBlobTS4;
    default: return l.m_pBlobSuperModel;
    }
}

}  // namespace

BOOL CManagerRequestsWmsTexture::Processing(CProject*)
{
    // Runs on the drawing thread once a frame: it copies finished pictures, then gives each idle
    // worker a batch, then drops the frame's offers.
    NoteFrame();
    if (m_bConnected.load() == 0) return FALSE;
    BOOL result = FALSE;
    try {
        // The copy of what was drawn and the start of the next pictures in
        // the same frame: the drawing thread takes only drawn slots, the
        // workers only free ones.
        result = CopyWMSTextureDownloadToBlob();
        for (int k = 3; k >= 0; --k) {
            ClassState& c = m_class[k];
            // A running worker still reads its assigned list, so the list may be rewritten only
            // while the worker is suspended. Offers for a busy class are dropped and must come
            // again in a later frame.
            if (!c.worker.IsSuspended()) continue;
            // The worker empties the finished slots before it draws.
            const int room = c.table->Count(SLOT_FREE) + c.table->Count(SLOT_FINISHED);
            // With 2 free and 3 finished slots, at most 5 tiles are assigned, however many offers
            // there are.
            CRequestProposal<void>* order[kBatch];
            const int n = BatchOrder(c.proposal, c.extra, c.extraCount, order);
            int assigned = 0;
            for (int i = 0; i < n && assigned < room; ++i) {
                void* tile = order[i]->tile;
                // Begin marks the tile as downloading. A tile that refuses is passed over without
                // using up room, so the next in order gets its chance.
                if (WithTile(k, tile, [](auto* t) { return OpsOf<std::remove_pointer_t<decltype(t)>>::Begin(t); }))
                    c.assigned[assigned++] = tile;
            }
            if (assigned > 0) {
                // List and counters are complete before the worker is resumed, as it starts
                // reading them at once.
                c.nextAssigned.store(0);
                c.assignedCount.store(assigned);
                c.worker.Resume();
                result = TRUE;
            } else if (c.table->Count(SLOT_FINISHED) > 0) {
                // Nothing new to fetch, but the worker is woken to free the pixel buffers of the
                // copied slots.
                c.worker.Resume();
                result = TRUE;
            }
        }
    } catch (const std::exception&) {
        result = FALSE;
    }
    // Offers are valid for one frame only. They are cleared even after an exception, so no tile
    // pointer from this frame is kept as an offer into the next.
    for (auto& c : m_class) c.ClearOffers();
    return result;
}

BOOL CManagerRequestsWmsTexture::CopyWMSTextureDownloadToBlob()
{
    // Every picture drawn so far, the upper levels first, within the frame's
    // budget: one a frame left a view of some fifty base tiles showing their
    // parents' coarser pictures (wider lines, blurred edges) for as many
    // frames.
    const uint32_t copyStart = GetTickCount();
    BOOL any = FALSE;
    for (int k = 3; k >= 0; --k) {
        Table& table = *m_class[k].table;
        // The capacity bounds the passes: a copy can fail, and workers may add new pictures
        // meanwhile, so the count alone might not end the loop.
        for (int pass = 0; pass < table.GetCapacity() && table.Count(SLOT_DOWNLOADED) > 0; ++pass) {
            // The budget applies only after one successful copy, so a slow frame still makes
            // progress. The unsigned difference stays right when the tick count wraps around.
            if (any && GetTickCount() - copyStart >= uint32_t(kCopyBudgetMs)) return any;
            if (CopyOne(k)) any = TRUE;
        }
    }
    return any;
}

BOOL CManagerRequestsWmsTexture::CopyOne(int k)
{
    {
        Table& table = *m_class[k].table;
        const int i = table.FindFirst(SLOT_DOWNLOADED);
        // Take puts the slot into the changing state, which keeps the worker from clearing the
        // loader while its pixels are being copied.
        if (i < 0 || !table.Take(i, SLOT_DOWNLOADED)) return FALSE;
        CWMSTextureDownload& l = table.GetLoader(i);
        void* tile = LoaderTile(k, l);
        const BOOL copied = tile && WithTile(k, tile, [&](auto* t) -> BOOL {
            using Ops = OpsOf<std::remove_pointer_t<decltype(t)>>;
            // A tile abandoned since the fetch is not given the picture. Its download is ended all
            // the same, or it would stay marked as downloading and be refused by Offer.
            if (Ops::Break(t) || !Ops::Copy(t, l)) {
                Ops::End(t);
                return FALSE;
            }
            Ops::End(t);
            // Time from the start of the download to this copy, waiting included: started at tick
            // 10000 and copied at 10250 gives 250. Offer passes it to the speed rule.
            if (kClasses[k] != 5) m_dwDeliveryTime[kClasses[k]].store(GetTickCount() - Ops::Start(t));
            return TRUE;
        });
        // Finished after a failed copy as well, so the slot always returns to use; the worker, not
        // the drawing thread, empties it.
        table.Release(i, SLOT_DOWNLOADED, SLOT_FINISHED);
        return copied;
    }
}

unsigned CManagerRequestsWmsTexture::FunctionThreadDownloadWMSTextureFromBlobBase(void* p)
{
    // The four entry points differ only in the class index; a null argument ends the thread with
    // -2.
    return p ? static_cast<CManagerRequestsWmsTexture*>(p)->RunWorker(0) : unsigned(-2);
}
unsigned CManagerRequestsWmsTexture::FunctionThreadDownloadWMSTextureFromBlobTS3(void* p)
{
    return p ? static_cast<CManagerRequestsWmsTexture*>(p)->RunWorker(1) : unsigned(-2);
}
unsigned CManagerRequestsWmsTexture::FunctionThreadDownloadWMSTextureFromBlobTS4(void* p)
{
    return p ? static_cast<CManagerRequestsWmsTexture*>(p)->RunWorker(2) : unsigned(-2);
}
unsigned CManagerRequestsWmsTexture::FunctionThreadDownloadWMSTextureFromBlobSuperModel(void* p)
{
    return p ? static_cast<CManagerRequestsWmsTexture*>(p)->RunWorker(3) : unsigned(-2);
}

unsigned CManagerRequestsWmsTexture::RunWorker(int k)
{
    ClassState& c = m_class[k];
    try {
        while (!c.worker.IsStopping()) {
            // The slots copied since the last pass are room for this batch.
            if (c.table->Count(SLOT_FINISHED) > 0) FreeObjectDownloadTexture(k, FALSE);
            // Stopping is checked before every tile, so a stop request waits for one fetch at
            // most, not for the whole batch.
            while (!c.worker.IsStopping() && c.nextAssigned.load() < c.assignedCount.load() &&
                   c.table->Count(SLOT_FREE) > 0) {
                const int i = c.nextAssigned.load();
                void* tile = c.assigned[i];
                // The entry is cleared before the download starts: from here DownloadTexture
                // answers for the tile's mark, and EndAssigned must not end it a second time.
                c.assigned[i] = nullptr;
                DownloadTexture(k, tile);
                c.nextAssigned.store(i + 1);
            }
            // No slot left for the rest: their marks are given back, so that
            // the tiles offer themselves again.
            if (!c.worker.IsStopping()) EndAssigned(k);
            if (c.table->Count(SLOT_FINISHED) > 0) FreeObjectDownloadTexture(k, FALSE);
            // Sleeps until Processing resumes it with a new batch or with finished slots to empty.
            c.worker.Suspend();
        }
    } catch (const std::exception&) {
        FreeObjectDownloadTexture(k, TRUE);
        return unsigned(-1);
    }
    // At the end every slot is emptied, including pictures not yet copied, so that their tiles are
    // no longer marked as downloading.
    FreeObjectDownloadTexture(k, TRUE);
    return 0;
}

void CManagerRequestsWmsTexture::EndAssigned(int k)
{
    ClassState& c = m_class[k];
    // Starts at the first tile not yet processed; earlier ones were already dealt with by
    // DownloadTexture.
    for (int i = c.nextAssigned.load(); i < c.assignedCount.load(); ++i) {
        if (void* t = c.assigned[i])
            WithTile(k, t, [](auto* tile) {
                OpsOf<std::remove_pointer_t<decltype(tile)>>::End(tile);
                return 0;
            });
        c.assigned[i] = nullptr;
    }
    // Closes the batch, so a second call finds nothing left to end.
    c.nextAssigned.store(c.assignedCount.load());
}

BOOL CManagerRequestsWmsTexture::DownloadTexture(int k, void* tile)
{
    ClassState& c = m_class[k];
    if (!tile) return FALSE;
    CSorvexViewerCtrl* control = m_pControl.load();
    return WithTile(k, tile, [&](auto* t) -> BOOL {
        using Ops = OpsOf<std::remove_pointer_t<decltype(t)>>;
        int slot = -1;
        if (Ops::Downloading(t) && !Ops::Break(t)) {
            // Abandoned tiles do not get this far, so they use up no slot.
            slot = c.table->Claim();
            // Without a slot the reference is bound to loader 0 only because it must refer to
            // something; Download is not called then.
            CWMSTextureDownload& loader = c.table->GetLoader(slot >= 0 ? slot : 0);
            loader.m_nViewerSlot = m_nViewerSlot.load();
            if (slot >= 0 && loader.Download(t, control)) {
                // This state offers the picture to the drawing thread, so it comes after the
                // loader is completely filled. The tile keeps its downloading mark until CopyOne
                // ends it.
                c.table->ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_DOWNLOADED);
                return TRUE;
            }
        }
        // On failure the mark is given back here, as no copy will follow, and a claimed slot goes
        // to finished so that it is emptied before reuse.
        Ops::End(t);
        if (slot >= 0) c.table->ChangeFrom(slot, SLOT_DOWNLOADING, SLOT_FINISHED);
        return FALSE;
    });
}

BOOL CManagerRequestsWmsTexture::FreeObjectDownloadTexture(int k, BOOL all)
{
    Table& table = *m_class[k].table;
    BOOL freed = FALSE;
    if (!all && table.Count(SLOT_FINISHED) == 0) return FALSE;
    for (int i = 0; i < table.GetCapacity(); ++i) {
        CWMSTextureDownload& l = table.GetLoader(i);
        if (all) {
            // The drawing thread may be copying from this loader; clearing it before that ends
            // would free the pixels under the copy.
            WaitWhileChanging(table, i);
            const int32_t state = table.GetState(i);
            void* tile = LoaderTile(k, l);
            if (!tile && state == SLOT_FREE) continue;
            // A finished slot has already ended its tile's download in CopyOne; only the other
            // states still owe that call.
            if (tile && state != SLOT_FINISHED)
                WithTile(k, tile, [](auto* t) {
                    OpsOf<std::remove_pointer_t<decltype(t)>>::End(t);
                    return 0;
                });
            l.Reset();
            if (table.Change(i, SLOT_FREE)) freed = TRUE;
        } else if (table.GetState(i) == SLOT_FINISHED) {
            // Emptied before the slot becomes free, so a later claim does not find old pixels.
            // Downloaded slots are left alone here, as they still wait for the drawing thread.
            l.Reset();
            if (table.ChangeFrom(i, SLOT_FINISHED, SLOT_FREE)) freed = TRUE;
        }
    }
    return freed;
}
