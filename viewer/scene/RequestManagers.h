// The request managers of a project. While the scene is drawn every tile
// offers what it needs; each manager keeps the best offer of the frame,
// hands it to a suspended worker thread that downloads and decodes it into
// a slot, and on a later frame copies the result into the tile (OpenGL work
// on the drawing thread, mesh copies on the project's processing thread).
// Hand-overs happen only to suspended threads; slot states move only by
// compare-exchange (RequestSlotTable.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CString.h"
#include "Thread.h"
#include "scene/MeshDownloadBlob.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"
#include "scene/RequestSlotTable.h"
#include "scene/TextureDownloadBlob.h"
#include "scene/ViewFrustum.h"

class CModel;
class CBlobBase;
class CBlobTS3;
class CBlobTS4;
class CBlobSuperModelXXX;
class CProject;
class CServer;
class CSceneExtents;
class CAirplane;
class CSorvexViewerCtrl;

// What one offer carried (the offers a manager received are counted for
// diagnostics, whether they were kept or not).
struct CProposal {
    const void* object = nullptr;
    CTileMeasures measures;
};

// What the managers share beside their pattern: the user agent of their
// downloaders, the offer counter and the speed inputs.
class CManagerRequestsCommon {
public:
    explicit CManagerRequestsCommon(const CAirplane* airplane) : m_pAirplane(airplane) {}
    virtual ~CManagerRequestsCommon() = default;
    const std::string& GetUserAgent() const { return m_userAgent; }
    int GetProposalCount() const { return m_nOffers; }
    const CProposal& GetLastProposal() const { return m_lastOffer; }
    int GetFrameCount() const { return m_nFrames; }
    // Replaces the reading of the no-throttling flag and the airplane.
    void SetSpeedReader(SpeedReader reader) { m_speedReader = std::move(reader); }
    CSpeedReading Speed() const { return m_speedReader ? m_speedReader() : ReadSpeed(m_pAirplane); }

protected:
    void NoteOffer(const void* object, int nearest, int farthest, uint32_t projected, uint32_t visible)
    {
        ++m_nOffers;
        m_lastOffer.object = object;
        m_lastOffer.measures = {nearest, farthest, projected, visible};
    }
    void NoteFrame() { ++m_nFrames; }
    // Stops a worker; a stop asked in the instant of a resume is refused,
    // so it is asked again (bounded).
    static void StopWorker(CThread& worker);

    const CAirplane* m_pAirplane;
    std::string m_userAgent;
    SpeedReader m_speedReader;

private:
    int m_nOffers = 0;
    int m_nFrames = 0;
    CProposal m_lastOffer;
};

// The tile managers' pattern over one tile class; the traits say what the
// class's tiles, loaders and rules are (RequestManagersTiles.cpp).
template <class Traits>
class CManagerRequestsTiles : public CManagerRequestsCommon {
public:
    using Tile = typename Traits::Tile;
    using MeshLoader = typename Traits::MeshLoader;
    using TextureLoader = typename Traits::TextureLoader;
    using MeshTable = CRequestSlotTable<MeshLoader>;
    using TextureTable = CRequestSlotTable<TextureLoader>;

    CManagerRequestsTiles(CServer* server = nullptr, const CSceneExtents* extents = nullptr,
                          const CAirplane* airplane = nullptr, const std::atomic<int32_t>* textureForm = nullptr);
    ~CManagerRequestsTiles() override;
    CManagerRequestsTiles(const CManagerRequestsTiles&) = delete;
    CManagerRequestsTiles& operator=(const CManagerRequestsTiles&) = delete;

    BOOL CreateDownloaders(const char* userAgent, void* statusWindow);
    BOOL ProposeMeshRequest(Tile* tile, int nearest, int farthest, uint32_t projected, uint32_t visible);
    BOOL ProposeTextureRequest(Tile* tile, int nearest, int farthest, uint32_t projected, uint32_t visible);
    BOOL Processing(CProject* project);
    BOOL Reset();
    // Starts the workers again after a Reset (the project object is reused
    // for every load); nothing for running workers.
    void StartWorkers();

    // The processing thread's copy of the downloaded mesh slots of a table
    // handed over by Processing, lowest index first: every mesh that has
    // arrived is built at once rather than one per frame.
    static void CopyMeshTable(MeshTable* table, CThread* thread);

    CThread& GetMeshWorker() { return m_MeshWorker; }
    CThread& GetTextureWorker() { return m_TextureWorker; }
    MeshTable& GetMeshTable() { return m_MeshTable; }
    TextureTable& GetTextureTable() { return m_TextureTable; }
    const CRequestProposal<Tile>& GetMeshProposal() const { return m_MeshProposal; }
    const CRequestProposal<Tile>& GetTextureProposal() const { return m_TextureProposal; }
    // Textures handed to the worker at once: the frame's best offer and the
    // next best after it, so that every tile the view misses is asked for
    // within a few frames, one after another on the worker's kept-alive
    // connection, instead of one tile per frame.
    static constexpr int kTextureBatch = 32;
    // Offers kept this frame beside the best one (diagnostics and tests).
    int GetTextureBatchCount() const { return m_nTextureExtra; }
    // Meshes handed to the worker at once, as the textures: bounded further
    // by the mesh slots left, which bound the memory of uncopied meshes.
    static constexpr int kMeshBatch = 8;
    int GetMeshBatchCount() const { return m_nMeshExtra; }
    // Time the drawing thread spends per frame copying downloaded textures
    // into their tiles; what is left waits for the next frame.
    static constexpr int kCopyBudgetMs = 6;
    uint32_t GetDeliveryTime(int level) const
    {
        return level >= 0 && level < 10 ? m_dwDeliveryTime[level].load() : 0;
    }
    void SetDeliveryTime(int level, uint32_t ms)
    {
        if (level >= 0 && level < 10) m_dwDeliveryTime[level].store(ms);
    }
    // Counts of offers by kind (diagnostics).
    int m_meshes = 0;
    int m_children = 0;

private:
    static unsigned FunctionThreadDownload(void* parameter);
    static unsigned FunctionThreadDownloadTexture(void* parameter);
    BOOL Download(Tile* tile);
    BOOL FreeObjectDownload(BOOL all);
    BOOL FreeObjectDownloadTexture(BOOL all);
    BOOL CopyTextureDrapeDownloadToBlob();
    BOOL TextureHalf();
    BOOL MeshHalf(CProject* project);
    int Form() const { return m_pTextureForm ? m_pTextureForm->load() : 2; }

    CServer* m_pServer;
    const CSceneExtents* m_pExtents;
    const std::atomic<int32_t>* m_pTextureForm;
    CThread m_MeshWorker;
    MeshTable m_MeshTable;
    // The meshes handed over, taken in order by the worker; written only
    // while the worker is suspended (or stopped).
    Tile* m_AssignedMeshes[kMeshBatch] = {};
    std::atomic<int32_t> m_nAssignedMeshes{0};
    std::atomic<int32_t> m_nNextAssignedMesh{0};
    CRequestProposal<Tile> m_MeshProposal;
    CRequestProposal<Tile> m_MeshExtra[kMeshBatch - 1];
    int m_nMeshExtra = 0;
    void ClearMeshOffers();
    CThread m_TextureWorker;
    TextureTable m_TextureTable;
    // The textures handed over, taken in order by the worker. Written only
    // while the worker is suspended (or stopped); read by it once resumed.
    struct Assigned {
        Tile* tile = nullptr;
        int32_t level = -1;
        uint32_t start = 0;
    };
    Assigned m_AssignedTextures[kTextureBatch];
    std::atomic<int32_t> m_nAssignedTextures{0};
    std::atomic<int32_t> m_nNextAssignedTexture{0};
    CRequestProposal<Tile> m_TextureProposal;
    // The next best offers of the frame, unordered (kTextureBatch - 1 at most).
    CRequestProposal<Tile> m_TextureExtra[kTextureBatch - 1];
    int m_nTextureExtra = 0;
    void KeepExtraTexture(const CRequestProposal<Tile>& offer);
    void ClearTextureOffers();
    BOOL DownloadTexture(const Assigned& job);
    // Start tick of the download held by each texture slot.
    std::unique_ptr<std::atomic<uint32_t>[]> m_TextureStart;
    std::atomic<uint32_t> m_dwDeliveryTime[10];
};

struct CTraitsBlobsBase {
    using Tile = CBlobBase;
    using MeshLoader = CMeshDownloadBlobBase;
    using TextureLoader = CTextureDownloadBlobBase;
};
struct CTraitsBlobsTS3 {
    using Tile = CBlobTS3;
    using MeshLoader = CMeshDownloadBlobTS3;
    using TextureLoader = CTextureDownloadBlobTS3;
};
struct CTraitsBlobsTS4 {
    using Tile = CBlobTS4;
    using MeshLoader = CMeshDownloadBlobTS4;
    using TextureLoader = CTextureDownloadBlobTS4;
};


class CManagerRequestsBlobsBase : public CManagerRequestsTiles<CTraitsBlobsBase> {
public:
    using CManagerRequestsTiles::CManagerRequestsTiles;
};
class CManagerRequestsBlobsTS3 : public CManagerRequestsTiles<CTraitsBlobsTS3> {
public:
    using CManagerRequestsTiles::CManagerRequestsTiles;
};
class CManagerRequestsBlobsTS4 : public CManagerRequestsTiles<CTraitsBlobsTS4> {
public:
    using CManagerRequestsTiles::CManagerRequestsTiles;
};

extern template class CManagerRequestsTiles<CTraitsBlobsBase>;
extern template class CManagerRequestsTiles<CTraitsBlobsTS3>;
extern template class CManagerRequestsTiles<CTraitsBlobsTS4>;

// High-resolution models: a model's description archive is downloaded,
// its tile structure made on the processing thread, its starting level built
// by the build worker and copied into the model on the processing thread.
// Several archives are downloaded at once, each by a download worker of its
// own with its own downloader (kind 0) and kept-alive connection, so that a
// slow transfer holds up only its own model; one model is built at a time.
class CManagerRequestsModelsHighRes : public CManagerRequestsCommon {
public:
    using DownloadTable = CRequestSlotTable<CModelInfo>;
    using BuildTable = CRequestSlotTable<CModelStructBase>;
    // Archives in flight at once (download workers, and download slots).
    static constexpr int kDownloadWorkers = 4;

    CManagerRequestsModelsHighRes(CServer* server = nullptr, const CSceneExtents* extents = nullptr,
                                  const CAirplane* airplane = nullptr);
    ~CManagerRequestsModelsHighRes() override;
    CManagerRequestsModelsHighRes(const CManagerRequestsModelsHighRes&) = delete;
    CManagerRequestsModelsHighRes& operator=(const CManagerRequestsModelsHighRes&) = delete;

    BOOL CreateDownloaders(const char* userAgent, void* statusWindow);
    BOOL ProposeModelRequest(CModel* model, int nearest, int farthest, uint32_t projected, uint32_t visible);
    BOOL Processing(CProject* project);
    BOOL Reset();
    void StartWorkers();

    // Processing-thread steps of a handed-over table.
    static void ProcessModelInfo(DownloadTable* table, CThread* thread);
    static void CopyDataFromStructBase(BuildTable* table, CThread* thread);

    CThread& GetDownloadWorker(int index = 0) { return m_Download[size_t(ClampWorker(index))].thread; }
    int GetDownloadWorkerCount() const { return kDownloadWorkers; }
    // Every download worker waits with nothing assigned.
    bool AllDownloadWorkersIdle() const;
    CThread& GetBuildWorker() { return m_BuildWorker; }
    DownloadTable& GetDownloadTable() { return m_DownloadTable; }
    BuildTable& GetBuildTable() { return m_BuildTable; }
    const CRequestProposal<CModel>& GetProposal() const { return m_Proposal; }

private:
    struct DownloadWorker {
        CManagerRequestsModelsHighRes* owner = nullptr;
        CThread thread;
        // The model handed over by the drawing thread while the worker waits;
        // the worker clears it once its download has ended either way.
        std::atomic<CModel*> assigned{nullptr};
    };
    static int ClampWorker(int index) { return index < 0 ? 0 : index >= kDownloadWorkers ? kDownloadWorkers - 1 : index; }
    static unsigned FunctionThreadDownload(void* parameter);
    static unsigned FunctionThreadCreate(void* parameter);
    // The first download worker that waits with nothing assigned; null when
    // every one is busy.
    DownloadWorker* IdleDownloadWorker();
    BOOL Download(DownloadWorker& worker);
    BOOL Create();
    BOOL FreeObjectDownload(BOOL all, CThread& worker);
    BOOL FreeObjectCreate(BOOL all);

    CServer* m_pServer;
    const CSceneExtents* m_pExtents;
    DownloadWorker m_Download[kDownloadWorkers];
    // Download workers started and not yet ended: the last one to end
    // empties the table.
    std::atomic<int32_t> m_nLiveDownloadWorkers{0};
    // Models handed to a worker that has not yet claimed its slot: a start
    // needs a free slot beyond these.
    std::atomic<int32_t> m_nUnclaimed{0};
    CThread m_BuildWorker;
    DownloadTable m_DownloadTable;
    BuildTable m_BuildTable;
    CRequestProposal<CModel> m_Proposal;
};

// The loader of one map-service slot: the image of one tile's ground box,
// BGRA rows as the map control gives them after its vertical flip.
class CWMSTextureDownload {
public:
    void Reset();
    // One form per tile class; FALSE when no image was obtained.
    BOOL Download(CBlobBase* tile, CSorvexViewerCtrl* control);
    BOOL Download(CBlobTS3* tile, CSorvexViewerCtrl* control);
    BOOL Download(CBlobTS4* tile, CSorvexViewerCtrl* control);
    BOOL Download(CBlobSuperModelXXX* tile, CSorvexViewerCtrl* control);

    CModel* m_pModel = nullptr;
    CBlobBase* m_pBlobBase = nullptr;
    CBlobTS3* m_pBlobTS3 = nullptr;
    CBlobTS4* m_pBlobTS4 = nullptr;
    CBlobSuperModelXXX* m_pBlobSuperModel = nullptr;
    CByteArray m_Pixels;
    int32_t m_nWidth = 0, m_nHeight = 0;
    // The viewer's place in the viewer table, given by the manager: 512
    // pixels in slot 0, -512 in slot 1, no request in any other.
    int32_t m_nViewerSlot = -1;
};

// Map-service textures: per tile class (0 base, 3 level 3, 4 level 4, 5
// super-model tiles) a worker fetches images through the viewer's hidden
// map-control instance of that class; the drawing thread hands them to the
// tiles. Connected only between Connect and Reset.
class CManagerRequestsWmsTexture : public CManagerRequestsCommon {
public:
    using Table = CRequestSlotTable<CWMSTextureDownload>;
    // Class numbers in the order of the per-class arrays.
    static constexpr int kClasses[4] = {0, 3, 4, 5};

    explicit CManagerRequestsWmsTexture(const CAirplane* airplane = nullptr);
    ~CManagerRequestsWmsTexture() override;
    CManagerRequestsWmsTexture(const CManagerRequestsWmsTexture&) = delete;
    CManagerRequestsWmsTexture& operator=(const CManagerRequestsWmsTexture&) = delete;

    BOOL Connect(CSorvexViewerCtrl* control);
    // The raster overlay's settings are kept (never the credentials); the
    // manager connects when the control and the address are given.
    BOOL Connect(CSorvexViewerCtrl* control, const char* address, long type, const char* layers, const char* user,
                 const char* password, const char* imageType, long quality, const char* srs);
    BOOL Reset();
    BOOL CalculateTheBestTextureRequestFromFrame(CBlobBase* tile, int nearest, int farthest, uint32_t projected,
                                                 uint32_t visible);
    BOOL CalculateTheBestTextureRequestFromFrame(CBlobTS3* tile, int nearest, int farthest, uint32_t projected,
                                                 uint32_t visible);
    BOOL CalculateTheBestTextureRequestFromFrame(CBlobTS4* tile, int nearest, int farthest, uint32_t projected,
                                                 uint32_t visible);
    BOOL CalculateTheBestTextureRequestFromFrame(CBlobSuperModelXXX* tile, int nearest, int farthest,
                                                 uint32_t projected, uint32_t visible);
    BOOL Processing(CProject* project);

    BOOL IsConnected() const { return m_bConnected.load() != 0; }
    // By class number (0, 3, 4, 5); null for another number.
    Table* GetTable(int classNumber);
    CThread* GetWorker(int classNumber);
    const void* GetProposal(int classNumber) const;
    uint32_t GetDeliveryTime(int classNumber) const
    {
        return classNumber >= 0 && classNumber < 6 ? m_dwDeliveryTime[classNumber].load() : 0;
    }

    std::string m_address, m_layers, m_imageType, m_srs;
    long m_type = 0, m_quality = 0;

private:
public:
    // Pictures handed to a class's worker at once: the frame's best offer
    // and the next best ones, drawn one after another by the worker without
    // waiting for a frame each (bounded further by the free slots).
    static constexpr int kBatch = 8;
    // Time the drawing thread spends per frame copying drawn pictures into
    // their tiles; what is left waits for the next frame.
    static constexpr int kCopyBudgetMs = 6;

private:
    struct ClassState {
        CThread worker;
        std::unique_ptr<Table> table;
        // The tiles handed over, taken in order by the worker; written only
        // while the worker is suspended (or stopped).
        void* assigned[kBatch] = {};
        std::atomic<int32_t> assignedCount{0};
        std::atomic<int32_t> nextAssigned{0};
        CRequestProposal<void> proposal;
        CRequestProposal<void> extra[kBatch - 1];
        int extraCount = 0;
        void ClearOffers()
        {
            proposal.Clear();
            for (auto& e : extra) e.Clear();
            extraCount = 0;
        }
    };
    // The marks of the tiles handed over but not started are given back.
    void EndAssigned(int k);
    static unsigned FunctionThreadDownloadWMSTextureFromBlobBase(void* parameter);
    static unsigned FunctionThreadDownloadWMSTextureFromBlobTS3(void* parameter);
    static unsigned FunctionThreadDownloadWMSTextureFromBlobTS4(void* parameter);
    static unsigned FunctionThreadDownloadWMSTextureFromBlobSuperModel(void* parameter);
    unsigned RunWorker(int k);
    template <class Tile>
    BOOL Offer(int k, Tile* tile, int nearest, int farthest, uint32_t projected, uint32_t visible);
    BOOL DownloadTexture(int k, void* tile);
    BOOL FreeObjectDownloadTexture(int k, BOOL all);
    BOOL CopyWMSTextureDownloadToBlob();
    BOOL CopyOne(int k);

    std::atomic<CSorvexViewerCtrl*> m_pControl{nullptr};
    std::atomic<int32_t> m_nViewerSlot{-1};
    std::atomic<int32_t> m_bConnected{0};
    ClassState m_class[4];
    std::atomic<uint32_t> m_dwDeliveryTime[6];
};

// The five managers a frame hands to the terrain.
struct CRequestManagers {
    CManagerRequestsModelsHighRes* highRes = nullptr;
    CManagerRequestsBlobsTS4* ts4 = nullptr;
    CManagerRequestsBlobsTS3* ts3 = nullptr;
    CManagerRequestsBlobsBase* base = nullptr;
    CManagerRequestsWmsTexture* wms = nullptr;
};

// True while any manager holds work in hand: a slot of any table not free
// (a download under way, a result waiting to be copied or freed) or a worker
// running. A still view is settled only when this has stayed false for a
// while (the tiles' decisions change after a few frames of hysteresis).
bool RequestManagersBusy(const CRequestManagers& managers);
