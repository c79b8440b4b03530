// The request managers over a model folder written here, served as a local
// folder and over HTTP on 127.0.0.1: offers, one action per Processing,
// workers and the project's processing thread filling level-4, level-3 and
// base tiles and a high-resolution model; the disk-cache fall-back of the
// speed rule; failures that end marks and free slots; the map-service
// textures against a GetMap handler; a flight over the demo territory. The
// fixture is the tile loaders' one.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>
#include <thread>

#include "DemoTerritory.h"
#include "tests/TestTerritory.h"
#include "EglContext.h"
#include "TileModelFixture.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/RequestManagers.h"
#include "scene/Scene.h"

namespace {

class RequestFixture : public TileModelFixture {};

// Standing still, throttling on: every offer that beats the proposal wins.
CSpeedReading Standing() { return {}; }
// Flying above the limit: only cached offers are accepted.
CSpeedReading TooFast() { return {false, true, 20000.0}; }

// Frames of offers and Processing until done() holds (at most ~6 s).
template <class Frame, class Done>
bool Frames(Frame frame, Done done, int limit = 6000)
{
    for (int k = 0; k < limit; ++k) {
        frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class RequestManagers : public RequestFixture {
protected:
    void SetUp() override
    {
        RequestFixture::SetUp();
        for (CManagerRequestsCommon* m : std::initializer_list<CManagerRequestsCommon*>{&m_ts4, &m_ts3, &m_base, &m_highRes})
            m->SetSpeedReader(&Standing);
    }
    void TearDown() override
    {
        m_base.Reset();
        m_ts3.Reset();
        m_ts4.Reset();
        m_highRes.Reset();
        RequestFixture::TearDown();
    }
    // The managers of one frame in the project's order (the map service has
    // its own tests).
    void Processing(int* actions = nullptr)
    {
        int n = 0;
        n += m_highRes.Processing(&m_project) ? 1 : 0;
        n += m_ts4.Processing(&m_project) ? 1 : 0;
        n += m_ts3.Processing(&m_project) ? 1 : 0;
        n += m_base.Processing(&m_project) ? 1 : 0;
        if (actions) *actions = n;
    }
    void FillTS3Meshes(CServer* server = nullptr)
    {
        WriteTS4ChildMeshes();
        ASSERT_TRUE(Frames(
            [&] {
                m_ts4.ProposeMeshRequest(TS4(), 0, 100, 1000, 1000);
                Processing();
            },
            [&] { return TS4()->m_nDownloadMeshChildren.load() == 2; }))
            << "level-4 children";
        for (CBlobTS3* c : TS4()->m_aChildren) EXPECT_EQ(c->m_bMeshLoaded.load(), 1);
        (void)server;
    }
    void FillBaseMeshes(CBlobTS3* ts3)
    {
        WriteTS3ChildMeshes(ts3);
        ts3->m_Decision.m_nChildrenState.exchange(1);
        ASSERT_TRUE(Frames(
            [&] {
                m_ts3.ProposeMeshRequest(ts3, 0, 100, 1000, 1000);
                Processing();
            },
            [&] { return ts3->m_nDownloadMeshChildren.load() == 2; }))
            << "level-3 children";
        for (CBlobBase* b : ts3->m_aChildren) EXPECT_EQ(b->m_bMeshLoaded.load(), 1);
    }

    CManagerRequestsModelsHighRes m_highRes{&m_server, &m_scene, nullptr};
    CManagerRequestsBlobsTS4 m_ts4{&m_server, &m_scene, nullptr};
    CManagerRequestsBlobsTS3 m_ts3{&m_server, &m_scene, nullptr};
    CManagerRequestsBlobsBase m_base{&m_server, &m_scene, nullptr};
};

}  // namespace

// From the level-4 tile down to a base tile's finest mesh and texture, each
// through its manager, its workers and the processing thread; every frame
// does at most one action per manager.
TEST_F(RequestManagers, TilesFillFromTheFolder)
{
    FillTS3Meshes();
    CBlobTS3* ts3 = TS3(0);
    FillBaseMeshes(ts3);

    CBlobBase* b = ts3->m_aChildren[0];
    b->m_Decision.m_nMeshState.exchange(1);
    b->m_Decision.m_nTextureLevel.exchange(2);
    WriteBaseLevel(b, 2, NorthRed());
    int most = 0;
    ASSERT_TRUE(Frames(
        [&] {
            m_base.ProposeMeshRequest(b, 0, 100, 1000, 1000);
            m_base.ProposeTextureRequest(b, 0, 100, 1000, 1000);
            int n = 0;
            Processing(&n);
            most = std::max(most, n);
            EXPECT_LE(m_base.GetMeshTable().Count(SLOT_DOWNLOADED) + m_base.GetMeshTable().Count(SLOT_FINISHED) +
                          m_base.GetMeshTable().Count(SLOT_DOWNLOADING) + m_base.GetMeshTable().Count(SLOT_FREE),
                      m_base.GetMeshTable().GetCapacity());
        },
        [&] { return b->m_bMeshTS1Loaded.load() == 1 && b->m_TextureDrape.HasLevel(2, m_model.GetIndex()); }));
    EXPECT_EQ(b->m_bDownloadMeshTS1.load(), 0) << "mark ended after the copy";
    EXPECT_EQ(b->m_bDownloadTexture.load(), 0);
    const auto [north, south] = NorthSouth(b, b->m_TextureDrape);
    EXPECT_TRUE(Near(north, kRed)) << "north edge up: " << Show(north);
    EXPECT_TRUE(Near(south, kBlue)) << Show(south);

    // The level-3 and level-4 textures (".bin", level 0).
    CString path;
    ASSERT_TRUE(ts3->GetUrlRelatifText(path, TEXTURE_FORM_BIN));
    Put(path, Bin(NorthRed()));
    ASSERT_TRUE(TS4()->GetUrlRelatifText(path, TEXTURE_FORM_BIN));
    Put(path, Bin(NorthRed()));
    ASSERT_TRUE(Frames(
        [&] {
            m_ts3.ProposeTextureRequest(ts3, 0, 100, 1000, 1000);
            m_ts4.ProposeTextureRequest(TS4(), 0, 100, 1000, 1000);
            Processing();
        },
        [&] {
            return ts3->m_TextureDrape.HasLevel(0, m_model.GetIndex()) &&
                   TS4()->m_TextureDrape.HasLevel(0, m_model.GetIndex());
        }));
    EXPECT_FALSE(m_ts3.ProposeTextureRequest(ts3, 0, 100, 2000, 2000)) << "a drape holding its level is not offered";
    EXPECT_FALSE(m_ts3.ProposeMeshRequest(ts3, 0, 100, 2000, 2000)) << "children loaded";
    EXPECT_LE(most, 4);

    // After a reset every offer is refused and no worker runs.
    m_base.Reset();
    m_ts3.Reset();
    m_ts4.Reset();
    CBlobBase* other = ts3->m_aChildren[1];
    other->m_Decision.m_nMeshState.exchange(1);
    other->m_Decision.m_nTextureLevel.exchange(1);
    EXPECT_FALSE(m_base.ProposeMeshRequest(other, 0, 100, 1000, 1000));
    EXPECT_FALSE(m_base.ProposeTextureRequest(other, 0, 100, 1000, 1000));
    EXPECT_FALSE(m_base.Processing(&m_project));
    EXPECT_EQ(m_base.GetMeshWorker().GetState(), CThread::kIdle);
    EXPECT_EQ(m_base.GetTextureWorker().GetState(), CThread::kIdle);
    EXPECT_EQ(m_ts4.GetMeshWorker().GetState(), CThread::kIdle);
}

// Every base tile a frame offers is handed over at once (up to the batch, the
// largest on screen first), downloaded one after another by the worker, and
// every texture that has arrived is copied in one frame.
TEST_F(RequestManagers, ABatchOfTexturesPerFrameAllCopiedInOneFrame)
{
    FillTS3Meshes();
    std::vector<CBlobBase*> tiles;
    constexpr int kBatch = CManagerRequestsBlobsBase::kTextureBatch;
    for (int i = 0; int(tiles.size()) <= kBatch && i < int(TS4()->m_aChildren.size()); ++i) {
        FillBaseMeshes(TS3(i));
        for (CBlobBase* b : TS3(i)->m_aChildren) tiles.push_back(b);
    }
    ASSERT_GT(int(tiles.size()), kBatch) << "more offers than one batch";
    for (CBlobBase* b : tiles) {
        b->m_Decision.m_nMeshState.exchange(2);
        b->m_Decision.m_nTextureLevel.exchange(1);
        WriteBaseLevel(b, 1, NorthRed());
    }
    // One frame of offers, the visible areas growing along the list: the
    // last kBatch tiles are the largest on screen.
    const int n = int(tiles.size());
    for (int i = 0; i < n; ++i) m_base.ProposeTextureRequest(tiles[size_t(i)], 0, 100, 1000 + i, 1000 + i);
    EXPECT_EQ(m_base.GetTextureProposal().tile, tiles.back());
    EXPECT_EQ(m_base.GetTextureBatchCount(), kBatch - 1);
    ASSERT_TRUE(m_base.Processing(&m_project));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(tiles[size_t(i)]->m_bDownloadTexture.load() != 0, i >= n - kBatch) << "tile " << i;
    // The worker fetches the whole batch without another frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_base.GetTextureTable().Count(SLOT_DOWNLOADED) < kBatch && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(m_base.GetTextureTable().Count(SLOT_DOWNLOADED), kBatch);
    // One frame copies them all (small pictures, well within the budget);
    // a frame that leaves some waiting has spent its whole budget (a loaded
    // machine), and the next frame goes on with them.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_base.Processing(&m_project));
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    int copied = 0;
    for (int i = n - kBatch; i < n; ++i) copied += tiles[size_t(i)]->m_TextureDrape.HasLevel(1, m_model.GetIndex());
    if (copied < kBatch) {
        EXPECT_GE(spent.count(), CManagerRequestsBlobsBase::kCopyBudgetMs - 1) << copied << " copied";
        for (int k = 0; k < 10 && m_base.GetTextureTable().Count(SLOT_DOWNLOADED) > 0; ++k) m_base.Processing(&m_project);
    }
    for (int i = n - kBatch; i < n; ++i) {
        EXPECT_TRUE(tiles[size_t(i)]->m_TextureDrape.HasLevel(1, m_model.GetIndex())) << "tile " << i;
        EXPECT_EQ(tiles[size_t(i)]->m_bDownloadTexture.load(), 0) << "tile " << i;
    }
    // The rest come with the next frames' offers.
    ASSERT_TRUE(Frames(
        [&] {
            for (int i = 0; i < n - kBatch; ++i) m_base.ProposeTextureRequest(tiles[size_t(i)], 0, 100, 1000 + i, 1000 + i);
            m_base.Processing(&m_project);
        },
        [&] {
            for (CBlobBase* b : tiles)
                if (!b->m_TextureDrape.HasLevel(1, m_model.GetIndex())) return false;
            return true;
        }));
    // After a reset no tile is left marked as downloading.
    m_base.Reset();
    for (CBlobBase* b : tiles) EXPECT_EQ(b->m_bDownloadTexture.load(), 0);
}

// The meshes a frame offers are handed over at once as the textures are, the
// largest on screen first and no more than the free slots: the worker
// fetches them one after another without another frame, and one hand-over to
// the processing thread copies every one that has arrived.
TEST_F(RequestManagers, ABatchOfMeshesPerFrameAllCopiedInOneHandOver)
{
    FillTS3Meshes();
    std::vector<CBlobTS3*> parents;
    for (int i = 0; i < 6; ++i) {
        CBlobTS3* t = TS3(i);
        WriteTS3ChildMeshes(t);
        t->m_Decision.m_nChildrenState.exchange(1);
        parents.push_back(t);
    }
    for (size_t i = 0; i < parents.size(); ++i)
        EXPECT_EQ(m_ts3.ProposeMeshRequest(parents[i], 0, 100, 1000 + uint32_t(i), 1000 + uint32_t(i)), TRUE)
            << "each beats the one before";
    EXPECT_EQ(m_ts3.GetMeshProposal().tile, parents.back());
    EXPECT_EQ(m_ts3.GetMeshBatchCount(), int(parents.size()) - 1);
    ASSERT_TRUE(m_ts3.Processing(&m_project));
    for (CBlobTS3* t : parents) EXPECT_EQ(t->m_nDownloadMeshChildren.load(), 1) << "handed over in one frame";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_ts3.GetMeshTable().Count(SLOT_DOWNLOADED) < int(parents.size()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(m_ts3.GetMeshTable().Count(SLOT_DOWNLOADED), int(parents.size())) << "without another frame";
    // One frame posts the table; the processing thread copies them all.
    ASSERT_TRUE(m_ts3.Processing(&m_project));
    auto copied = [&] {
        for (CBlobTS3* t : parents)
            if (t->m_nDownloadMeshChildren.load() != 2) return false;
        return true;
    };
    while (!copied() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(copied()) << "one hand-over";
    for (CBlobTS3* t : parents)
        for (CBlobBase* b : t->m_aChildren) EXPECT_EQ(b->m_bMeshLoaded.load(), 1);

    // Base tiles: more offers than mesh slots; the largest take the slots,
    // the rest wait unmarked for the next frames.
    std::vector<CBlobBase*> tiles;
    for (CBlobTS3* t : {parents[0], parents[1], parents[2]})
        for (CBlobBase* b : t->m_aChildren) {
            b->m_Decision.m_nMeshState.exchange(1);
            b->m_Decision.m_nTextureLevel.exchange(2);
            tiles.push_back(b);
        }
    const int slots = m_base.GetMeshTable().GetCapacity();
    ASSERT_GT(int(tiles.size()), slots);
    const int n = int(tiles.size());
    for (int i = 0; i < n; ++i) m_base.ProposeMeshRequest(tiles[size_t(i)], 0, 100, 1000 + i, 1000 + i);
    ASSERT_TRUE(m_base.Processing(&m_project));
    const int batch = std::min(slots, CManagerRequestsBlobsBase::kMeshBatch);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(tiles[size_t(i)]->m_bDownloadMeshTS1.load() != 0 || tiles[size_t(i)]->m_bMeshTS1Loaded.load() != 0,
                  i >= n - batch)
            << "tile " << i;
    ASSERT_TRUE(Frames(
        [&] {
            for (int i = 0; i < n; ++i) m_base.ProposeMeshRequest(tiles[size_t(i)], 0, 100, 1000 + i, 1000 + i);
            Processing();
        },
        [&] {
            for (CBlobBase* b : tiles)
                if (b->m_bMeshTS1Loaded.load() != 1) return false;
            return true;
        }));
    m_base.Reset();
    m_ts3.Reset();
    for (CBlobBase* b : tiles) EXPECT_EQ(b->m_bDownloadMeshTS1.load(), 0);
}

// Offer rules of one frame: equal visible areas keep the first; a proposal
// lives for one frame; an offer while the worker works is refused.
TEST_F(RequestManagers, ProposalsOfOneFrame)
{
    FillTS3Meshes();
    CBlobTS3* a = TS3(1);
    CBlobTS3* c = TS3(2);
    for (CBlobTS3* t : {a, c}) t->m_Decision.m_nChildrenState.exchange(1);
    EXPECT_TRUE(m_ts3.ProposeMeshRequest(a, 0, 100, 500, 500));
    EXPECT_FALSE(m_ts3.ProposeMeshRequest(c, 0, 100, 500, 500)) << "same area: the first stays";
    EXPECT_EQ(m_ts3.GetMeshProposal().tile, a);
    EXPECT_TRUE(m_ts3.ProposeMeshRequest(c, 0, 100, 501, 501));
    EXPECT_EQ(m_ts3.GetMeshProposal().tile, c);
    EXPECT_FALSE(m_ts3.ProposeMeshRequest(nullptr, 0, 100, 900, 900));
    // Nothing on the server for these tiles: the download fails, the mark
    // ends and the slot cycles back to free.
    EXPECT_TRUE(m_ts3.Processing(&m_project));
    EXPECT_EQ(m_ts3.GetMeshProposal().tile, nullptr) << "emptied at the end of the frame";
    ASSERT_TRUE(Frames([&] { m_ts3.Processing(&m_project); },
                       [&] {
                           return m_ts3.GetMeshWorker().IsSuspended() && c->m_nDownloadMeshChildren.load() == 0 &&
                                  m_ts3.GetMeshTable().Count(SLOT_FREE) == 10;
                       }));
    EXPECT_TRUE(m_ts3.ProposeMeshRequest(c, 0, 100, 501, 501)) << "offered again after the failure";
    // The texture proposal is forgotten when Processing starts nothing.
    m_ts3.Processing(&m_project);
    EXPECT_EQ(m_ts3.GetTextureProposal().tile, nullptr);
}

// The speed rule's disk-cache fall-back over HTTP, and a folder project
// without downloaders.
TEST_F(RequestManagers, CachedOffersWhileTooFast)
{
    FillTS3Meshes();
    CBlobTS3* ts3 = TS3(3);
    WriteTS3ChildMeshes(ts3);
    ts3->m_Decision.m_nChildrenState.exchange(1);
    HttpTestServer http(HttpTestServer::ServeFolder(m_root.string()));
    CServer server;
    ASSERT_TRUE(server.Connect((http.BaseUrl() + "/").c_str(), m_ctrl.get()));
    CManagerRequestsBlobsTS3 web(&server, &m_scene, nullptr);
    web.SetSpeedReader(&TooFast);
    m_ts3.SetSpeedReader(&TooFast);
    EXPECT_FALSE(m_ts3.ProposeMeshRequest(ts3, 0, 100, 1000, 1000)) << "a folder project has no cache";
    ASSERT_TRUE(web.CreateDownloaders(CProject::kUserAgent, nullptr));
    EXPECT_FALSE(web.ProposeMeshRequest(ts3, 0, 100, 1000, 1000)) << "above 18000 and not cached";
    CString path;
    ASSERT_TRUE(ts3->GetUrlRelatifMeshChildrents(path));
    CByteArray bytes;
    ASSERT_TRUE(server.DownloadEx(&web.GetMeshWorker(), &bytes, path.c_str()));
    EXPECT_TRUE(web.ProposeMeshRequest(ts3, 0, 100, 1000, 1000)) << "cached: accepted at any speed";
    // And the cached archive fills the children over HTTP.
    ASSERT_TRUE(Frames(
        [&] {
            web.ProposeMeshRequest(ts3, 0, 100, 1000, 1000);
            web.Processing(&m_project);
        },
        [&] { return ts3->m_nDownloadMeshChildren.load() == 2; }));
    // Base texture levels 0-2 while moving: only through the cache.
    CBlobBase* b = ts3->m_aChildren[0];
    b->m_Decision.m_nTextureLevel.exchange(1);
    WriteBaseLevel(b, 1, NorthRed());
    CManagerRequestsBlobsBase base(&server, &m_scene, nullptr);
    base.SetSpeedReader([] { return CSpeedReading{false, true, 1.0}; });
    ASSERT_TRUE(base.CreateDownloaders(CProject::kUserAgent, nullptr));
    EXPECT_FALSE(base.ProposeTextureRequest(b, 0, 1000000, 1000, 1000)) << "level 1 while moving";
    ASSERT_TRUE(b->GetUrlRelatifText(1, path, TEXTURE_FORM_DRI));
    ASSERT_TRUE(server.DownloadEx(&base.GetTextureWorker(), &bytes, path.c_str()));
    EXPECT_TRUE(base.ProposeTextureRequest(b, 0, 1000000, 1000, 1000)) << "its zipped level is cached";
    web.Reset();
    base.Reset();
}

// A children copy in which one child cannot take its mesh leaves none of
// them with the new meshes.
TEST_F(RequestManagers, AFailedChildCopyDropsEveryChild)
{
    FillTS3Meshes();
    CBlobTS3* ts3 = TS3(4);
    WriteTS3ChildMeshes(ts3);
    ts3->m_Decision.m_nChildrenState.exchange(1);
    CBlobBase* last = ts3->m_aChildren.back();
    const int32_t key = last->m_nKey.exchange(-1);
    // One offer starts the download; the frames after it copy and fail.
    ASSERT_TRUE(m_ts3.ProposeMeshRequest(ts3, 0, 100, 1000, 1000));
    ASSERT_TRUE(m_ts3.Processing(&m_project));
    ASSERT_EQ(ts3->m_nDownloadMeshChildren.load(), 1);
    ASSERT_TRUE(Frames([&] { Processing(); },
                       [&] {
                           return ts3->m_nDownloadMeshChildren.load() == 0 && m_ts3.GetMeshWorker().IsSuspended();
                       }));
    for (CBlobBase* child : ts3->m_aChildren) EXPECT_EQ(child->m_bMeshLoaded.load(), 0);
    // The archive itself is sound: with the child whole again it fills.
    last->m_nKey.exchange(key);
    ASSERT_TRUE(Frames(
        [&] {
            m_ts3.ProposeMeshRequest(ts3, 0, 100, 1000, 1000);
            Processing();
        },
        [&] { return ts3->m_nDownloadMeshChildren.load() == 2; }));
    for (CBlobBase* child : ts3->m_aChildren) EXPECT_EQ(child->m_bMeshLoaded.load(), 1);
}

// A high-resolution model: archive, structure, build, copy; a failing
// archive leaves the model idle and offered again; a model whose tiles are
// downloading cannot start.
TEST_F(RequestManagers, HighResolutionModel)
{
    CBlobSuperModelXXX cell{&m_superModel, nullptr, 2, 2};
    cell.GetDecision().m_nDetailState.exchange(1);
    CModel fresh{"M", &cell};
    fresh.m_bShow.exchange(1);
    fresh.IncrementActiveDownload();
    EXPECT_TRUE(m_highRes.ProposeModelRequest(&fresh, 0, 100, 1000, 1000));
    EXPECT_FALSE(m_highRes.Processing(&m_project)) << "its tiles are downloading";
    EXPECT_EQ(fresh.m_nActiveDownload.load(), 1);
    EXPECT_EQ(m_highRes.GetProposal().tile, nullptr) << "dropped at the end of the frame";
    fresh.DecrementActiveDownload();
    ASSERT_TRUE(Frames(
        [&] {
            m_highRes.ProposeModelRequest(&fresh, 0, 100, 1000, 1000);
            m_highRes.Processing(&m_project);
        },
        // The download worker takes no new model before it has gone back to
        // waiting, which can come a little after the model is loaded.
        [&] {
            return fresh.IsLoaded() && fresh.m_nActiveDownload.load() == 0 && m_highRes.AllDownloadWorkersIdle();
        }));
    EXPECT_FALSE(m_highRes.ProposeModelRequest(&fresh, 0, 100, 2000, 2000)) << "loaded";

    // A delay long enough to be seen waiting however loaded the machine is
    // (the failure is noted some frames before it is looked at).
    m_server.SetBackOffFirstMs(3000);
    CBlobSuperModelXXX cell2{&m_superModel, nullptr, 3, 3};
    cell2.GetDecision().m_nDetailState.exchange(1);
    CModel missing{"Nowhere", &cell2};
    missing.m_bShow.exchange(1);
    const CString address = m_server.GetFullAddress("Nowhere\\Nowhere_Vec2.zip");
    ASSERT_TRUE(m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000));
    // Offered frame after frame until a worker has tried it: a frame can go
    // to what the first model left (its tables, its build) first. Once it
    // has failed it is not taken again while its delay runs.
    ASSERT_TRUE(Frames(
        [&] {
            m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000);
            m_highRes.Processing(&m_project);
        },
        [&] {
            return m_server.BackOffRemainingMs(address.c_str()) > 0 && missing.m_nActiveDownload.load() == 0 &&
                   m_highRes.AllDownloadWorkersIdle() &&
                   m_highRes.GetDownloadTable().Count(SLOT_FREE) == CManagerRequestsModelsHighRes::kDownloadWorkers;
        }));
    EXPECT_EQ(missing.m_bStructureCreated.load(), 0);
    // Offered again once the failed archive's delay has passed.
    ASSERT_GT(m_server.BackOffRemainingMs(address.c_str()), 0);
    EXPECT_FALSE(m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000)) << "while its archive waits";
    for (int k = 0; k < 5000 && m_server.BackOffRemainingMs(address.c_str()) > 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_server.SetBackOffFirstMs(CServer::kBackOffFirstMs);
    EXPECT_TRUE(m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000)) << "offered again";
    m_highRes.Processing(&m_project);
    m_highRes.Reset();
    EXPECT_FALSE(m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000)) << "after reset";
    fresh.Reset();
}

// A model whose archive the server lacks, seen larger than a model it has:
// after its failure its offers are refused until its delay has passed
// (instead of winning every frame's offer and failing again at once), the
// other model loads, and the missing archive is asked for at most twice
// (the downloader's one retry) within any of its delays.
TEST_F(RequestManagers, AFailingArchiveKeepsNoOtherModelWaiting)
{
    std::mutex mu;
    std::vector<std::chrono::steady_clock::time_point> missingAsked;
    const HttpTestServer::Handler folder = HttpTestServer::ServeFolder(m_root.string());
    HttpTestServer http([&](const HttpRequest& r) {
        if (r.path.find("Gone") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mu);
            missingAsked.push_back(std::chrono::steady_clock::now());
        }
        return folder(r);
    });
    CServer server;
    ASSERT_TRUE(server.Connect((http.BaseUrl() + "/").c_str(), m_ctrl.get()));
    CManagerRequestsModelsHighRes web(&server, &m_scene, nullptr);
    web.SetSpeedReader(&Standing);
    ASSERT_TRUE(web.CreateDownloaders(CProject::kUserAgent, nullptr));
    CBlobSuperModelXXX cellA{&m_superModel, nullptr, 2, 2}, cellB{&m_superModel, nullptr, 3, 3};
    cellA.GetDecision().m_nDetailState.exchange(1);
    cellB.GetDecision().m_nDetailState.exchange(1);
    CModel present{"M", &cellA}, gone{"Gone", &cellB};
    present.m_bShow.exchange(1);
    gone.m_bShow.exchange(1);
    std::vector<std::chrono::steady_clock::time_point> goneAccepted;
    ASSERT_TRUE(Frames(
        [&] {
            if (web.ProposeModelRequest(&gone, 0, 100, 2000, 2000))
                goneAccepted.push_back(std::chrono::steady_clock::now());
            web.ProposeModelRequest(&present, 0, 100, 1000, 1000);
            web.Processing(&m_project);
        },
        [&] { return present.IsLoaded(); }))
        << "the present model behind the missing one";
    ASSERT_GE(goneAccepted.size(), size_t(1));
    for (size_t k = 1; k < goneAccepted.size(); ++k)
        EXPECT_GE(goneAccepted[k] - goneAccepted[k - 1], std::chrono::milliseconds(CServer::kBackOffFirstMs))
            << "offer " << k;
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_GE(missingAsked.size(), size_t(1));
        for (size_t k = 2; k < missingAsked.size(); ++k)
            EXPECT_GE(missingAsked[k] - missingAsked[k - 2], std::chrono::milliseconds(CServer::kBackOffFirstMs))
                << "request " << k;
    }
    EXPECT_EQ(gone.m_nActiveDownload.load(), 0);
    web.Reset();
    present.Reset();
}

// Model archives from a server that never answers them: the manager has as
// many in flight as it has download workers, started one per frame, the
// best offer of each frame first; further offers are refused while every
// worker is busy, and a reset ends the hanging transfers and returns every
// model to idle.
TEST_F(RequestManagers, HighResolutionDownloadsRunSideBySideBestFirst)
{
    std::mutex mu;
    std::vector<std::string> asked;
    HttpTestServer http([&](const HttpRequest& r) {
        std::lock_guard<std::mutex> lock(mu);
        asked.push_back(r.path);
        HttpReply rep;
        rep.stall = true;
        return rep;
    });
    auto askedCount = [&] {
        std::lock_guard<std::mutex> lock(mu);
        return asked.size();
    };
    CServer server;
    ASSERT_TRUE(server.Connect((http.BaseUrl() + "/").c_str(), m_ctrl.get()));
    CManagerRequestsModelsHighRes web(&server, &m_scene, nullptr);
    web.SetSpeedReader(&Standing);
    ASSERT_TRUE(web.CreateDownloaders(CProject::kUserAgent, nullptr));

    constexpr int kWorkers = CManagerRequestsModelsHighRes::kDownloadWorkers;
    constexpr int kModels = kWorkers + 2;
    std::vector<std::unique_ptr<CBlobSuperModelXXX>> cells;
    std::vector<std::unique_ptr<CModel>> models;
    for (int i = 0; i < kModels; ++i) {
        cells.push_back(std::make_unique<CBlobSuperModelXXX>(&m_superModel, nullptr, 2 + i, 2));
        cells.back()->GetDecision().m_nDetailState.exchange(1);
        models.push_back(std::make_unique<CModel>(("P" + std::to_string(i)).c_str(), cells.back().get()));
        models.back()->m_bShow.exchange(1);
    }
    // Model i is seen with the area 1000 + 100 i: the last is the best. The
    // offers come in index order, so the best is never the first offered.
    auto offerAll = [&] {
        int accepted = 0;
        for (int i = 0; i < kModels; ++i)
            accepted += web.ProposeModelRequest(models[size_t(i)].get(), 0, 100, 1000 + 100 * i, 1000 + 100 * i);
        return accepted;
    };
    // One frame at a time, each waiting for the request it started.
    for (int k = 0; k < kWorkers; ++k) {
        ASSERT_GT(offerAll(), 0);
        ASSERT_TRUE(web.Processing(&m_project));
        for (int wait = 0; wait < 5000 && askedCount() < size_t(k + 1); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(askedCount(), size_t(k + 1)) << "frame " << k;
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        for (int k = 0; k < kWorkers; ++k) {
            const std::string name = "P" + std::to_string(kModels - 1 - k);
            EXPECT_EQ(asked[size_t(k)], "/" + name + "/" + name + "_Vec2.zip") << "start " << k;
        }
    }
    for (int i = 0; i < kModels; ++i)
        EXPECT_EQ(models[size_t(i)]->m_nActiveDownload.load(), i >= kModels - kWorkers ? -1 : 0) << "model " << i;
    EXPECT_EQ(web.GetDownloadTable().Count(SLOT_DOWNLOADING), kWorkers);
    // Every worker busy: nothing more is accepted or started.
    EXPECT_EQ(offerAll(), 0);
    EXPECT_FALSE(web.Processing(&m_project));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(askedCount(), size_t(kWorkers));

    const auto t0 = std::chrono::steady_clock::now();
    web.Reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    for (int i = 0; i < kModels; ++i) {
        EXPECT_EQ(models[size_t(i)]->m_nActiveDownload.load(), 0) << "model " << i;
        EXPECT_EQ(models[size_t(i)]->m_bStructureCreated.load(), 0);
    }
    EXPECT_EQ(web.GetDownloadTable().Count(SLOT_FREE), kWorkers);
    for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(web.GetDownloadWorker(i).GetState(), CThread::kIdle);
    // A stop is no failure: the addresses may be asked again at once.
    EXPECT_EQ(server.BackOffRemainingMs(server.GetFullAddress("P5\\P5_Vec2.zip")), 0);
    http.Stop();
}

// ------------------------------------------------------------ map service

namespace {

// A GetMap handler on the loopback server: JPEG images with the north half
// red; the first `textAnswers` requests are answered with text instead.
class MapService {
public:
    MapService()
        : m_http([this](const HttpRequest& r) {
              HttpReply reply;
              std::lock_guard<std::mutex> lock(m_mu);
              m_queries.push_back(r.query);
              if (m_textAnswers > 0) {
                  --m_textAnswers;
                  reply.headers.push_back({"Content-Type", "text/plain"});
                  reply.body = "ServiceException: no such layer";
                  return reply;
              }
              reply.headers.push_back({"Content-Type", "image/jpeg"});
              reply.body.assign(m_image.begin(), m_image.end());
              return reply;
          })
    {
        m_image = Jpeg(NorthRed(32));
    }
    // Gives the control's four map-service instances this server.
    void Configure(CSorvexViewerCtrl* ctrl, long type = 1)
    {
        for (int ordinal = 1; ordinal <= 4; ++ordinal) {
            IDispatch* d = ctrl->GetFotrix(ordinal);
            ASSERT_NE(d, nullptr);
            COleVariant r;
            ASSERT_EQ(d->CallMethod(18, {DispArg(COleVariant((m_http.BaseUrl() + "/wms").c_str())),
                                         DispArg(COleVariant(type)), DispArg(COleVariant("ortho")),
                                         DispArg(COleVariant("")), DispArg(COleVariant("")), DispArg(COleVariant(1L)),
                                         DispArg(COleVariant(80L)), DispArg(COleVariant("EPSG:32632"))},
                                  &r),
                      S_OK);
        }
    }
    std::vector<std::string> Queries()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_queries;
    }
    void AnswerText(int n)
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_textAnswers = n;
    }

private:
    std::mutex m_mu;
    std::vector<std::string> m_queries;
    int m_textAnswers = 0;
    std::vector<uint8_t> m_image;
    HttpTestServer m_http;
};

// The width of a GetMap request's box.
double BoxWidth(const std::string& query)
{
    const size_t at = query.find("BBOX=");
    if (at == std::string::npos) return -1;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (std::sscanf(query.c_str() + at + 5, "%lf,%lf,%lf,%lf", &x0, &y0, &x1, &y1) != 4) return -1;
    return x1 - x0;
}

class MapServiceTextures : public RequestManagers {
protected:
    void SetUp() override
    {
        RequestManagers::SetUp();
        m_wms.SetSpeedReader(&Standing);
        FillTS3Meshes();
        FillBaseMeshes(TS3(0));
        m_base0 = TS3(0)->m_aChildren[0];
        m_base0->m_Decision.m_nTextureLevel.exchange(0);
        // The super-model tile's box: the model's square.
        m_cell.GetDecision().m_nDetailState.exchange(1);
    }
    void TearDown() override
    {
        m_wms.Reset();
        RequestManagers::TearDown();
    }
    // One frame of map-service offers from every level and the manager's
    // Processing; answers which offers were taken.
    std::array<BOOL, 4> Frame()
    {
        std::array<BOOL, 4> taken{
            m_wms.CalculateTheBestTextureRequestFromFrame(&m_cell, 0, 100, 9000, 9000),
            m_wms.CalculateTheBestTextureRequestFromFrame(TS4(), 0, 100, 4000, 4000),
            m_wms.CalculateTheBestTextureRequestFromFrame(TS3(0), 0, 100, 2000, 2000),
            m_wms.CalculateTheBestTextureRequestFromFrame(m_base0, 0, 100, 1000, 1000)};
        m_wms.Processing(&m_project);
        return taken;
    }

    CManagerRequestsWmsTexture m_wms;
    MapService m_service;
    CBlobBase* m_base0 = nullptr;
};

bool HasImage(CWMSTexture& t) { return t.HasTexture() || t.HasPixels(); }

}  // namespace

// Images arrive from the top down: super-model tile, level 4, level 3, base;
// a tile is never offered before the tile above it has its image.
TEST_F(MapServiceTextures, ImagesArriveTopDown)
{
    ASSERT_EQ(CSorvexViewerCtrl::GetViewer(0), m_ctrl.get()) << "the fixture's viewer is in slot 0";
    m_service.Configure(m_ctrl.get());
    EXPECT_FALSE(m_wms.CalculateTheBestTextureRequestFromFrame(&m_cell, 0, 100, 9000, 9000)) << "not connected";
    EXPECT_FALSE(m_wms.Processing(&m_project));
    ASSERT_TRUE(m_wms.Connect(m_ctrl.get()));
    ASSERT_TRUE(Frames(
        [&] {
            const auto taken = Frame();
            if (taken[1]) {
                EXPECT_TRUE(HasImage(m_cell.GetWMSTexture()));
            }
            if (taken[2]) {
                EXPECT_TRUE(HasImage(TS4()->m_WMSTexture));
            }
            if (taken[3]) {
                EXPECT_TRUE(HasImage(TS3(0)->m_WMSTexture)) << "a base tile waits for its level-3 parent";
            }
        },
        [&] { return HasImage(m_base0->m_WMSTexture); }));
    const std::vector<std::string> queries = m_service.Queries();
    ASSERT_EQ(queries.size(), 4u);
    // The super-model tile first, then ever smaller boxes.
    for (size_t i = 2; i < queries.size(); ++i)
        EXPECT_GT(BoxWidth(queries[i - 1]), BoxWidth(queries[i])) << "larger boxes first: " << queries[i];
    for (const std::string& q : queries) EXPECT_NE(q.find("WIDTH=512&HEIGHT=512"), std::string::npos) << q;
    EXPECT_FALSE(m_wms.CalculateTheBestTextureRequestFromFrame(m_base0, 0, 100, 5000, 5000)) << "has its image";

    // The level-4 tile keeps its pixels: BGRA rows after the map control's
    // flip, so the first row is the south edge (blue) and the last the north
    // (red). The OpenGL texture on the second unit holds the same rows.
    CWMSTexture& t4 = TS4()->m_WMSTexture;
    ASSERT_TRUE(t4.HasPixels());
    const int w = t4.GetWidth(), h = t4.GetHeight();
    const uint8_t* south = &t4.GetPixels()[size_t(w / 2) * 4];
    const uint8_t* north = &t4.GetPixels()[(size_t(h - 1) * size_t(w) + size_t(w / 2)) * 4];
    EXPECT_TRUE(Near(Rgb{south[2], south[1], south[0]}, kBlue)) << "south row first";
    EXPECT_TRUE(Near(Rgb{north[2], north[1], north[0]}, kRed)) << "north row last";
    ASSERT_TRUE(t4.Bind());
    auto active = CGlExtensions::ActiveTextureARB();
    active(GL_TEXTURE1);
    std::vector<uint8_t> uploaded(size_t(w) * size_t(h) * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, uploaded.data());
    active(GL_TEXTURE0);
    EXPECT_EQ(uploaded, t4.GetPixels());
    EXPECT_FALSE(m_base0->m_WMSTexture.HasPixels()) << "base tiles keep no pixels";

    // After a reset: not connected, every offer refused, no worker.
    ASSERT_TRUE(m_wms.Reset());
    EXPECT_FALSE(m_wms.IsConnected());
    EXPECT_FALSE(m_wms.CalculateTheBestTextureRequestFromFrame(TS3(1), 0, 100, 9000, 9000));
    for (int c : {0, 3, 4, 5}) EXPECT_EQ(m_wms.GetWorker(c)->GetState(), CThread::kIdle);
}

// The pictures a frame asks for of one class are all drawn from that one
// hand-over, the largest on screen first, with no further offers: a view's
// tiles of one level come in a few frames, not in one frame pair each.
TEST_F(MapServiceTextures, OneFrameHandsOverEveryOfferOfAClass)
{
    m_service.Configure(m_ctrl.get());
    ASSERT_TRUE(m_wms.Connect(m_ctrl.get()));
    // The pictures above the level-3 tiles first.
    ASSERT_TRUE(Frames(
        [&] {
            m_wms.CalculateTheBestTextureRequestFromFrame(&m_cell, 0, 100, 9000, 9000);
            m_wms.CalculateTheBestTextureRequestFromFrame(TS4(), 0, 100, 4000, 4000);
            m_wms.Processing(&m_project);
        },
        [&] { return HasImage(m_cell.GetWMSTexture()) && HasImage(TS4()->m_WMSTexture); }));
    const size_t above = m_service.Queries().size();
    // Tiles the view shows more detail of (else their downloads break off).
    for (int i = 1; i < 3; ++i) TS3(i)->m_Decision.m_nChildrenState.exchange(1);
    // One frame of offers from three level-3 tiles, the largest not first.
    EXPECT_TRUE(m_wms.CalculateTheBestTextureRequestFromFrame(TS3(2), 0, 100, 1000, 1000));
    EXPECT_TRUE(m_wms.CalculateTheBestTextureRequestFromFrame(TS3(0), 0, 100, 3000, 3000));
    EXPECT_FALSE(m_wms.CalculateTheBestTextureRequestFromFrame(TS3(1), 0, 100, 2000, 2000))
        << "kept beside the best, not the proposal";
    EXPECT_FALSE(m_wms.CalculateTheBestTextureRequestFromFrame(TS3(2), 0, 100, 1000, 1000)) << "kept once";
    ASSERT_TRUE(m_wms.Processing(&m_project));
    ASSERT_TRUE(Frames([&] { m_wms.Processing(&m_project); },
                       [&] {
                           return HasImage(TS3(0)->m_WMSTexture) && HasImage(TS3(1)->m_WMSTexture) &&
                                  HasImage(TS3(2)->m_WMSTexture);
                       }));
    const std::vector<std::string> queries = m_service.Queries();
    ASSERT_EQ(queries.size(), above + 3) << "each tile asked once";
    // The boxes tell the tiles apart: the largest on screen first, then the
    // next largest.
    for (int n = 0; n < 2; ++n) {
        const int tile = n == 0 ? 0 : 1;
        double g[4];
        ASSERT_TRUE(TS3(tile)->GetTextGeorefElement(&g[0], &g[1], &g[2], &g[3]));
        const std::string& q = queries[above + size_t(n)];
        const size_t at = q.find("BBOX=");
        ASSERT_NE(at, std::string::npos) << q;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_EQ(std::sscanf(q.c_str() + at + 5, "%lf,%lf,%lf,%lf", &x0, &y0, &x1, &y1), 4) << q;
        EXPECT_NEAR(x0, g[0], 0.01) << q;
        EXPECT_NEAR(y1, g[1], 0.01) << q;
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(TS3(i)->m_bDownloadWMS.load()) << i;
}

// A service answering text: nothing shown, the slot freed, the tile offered
// again; with server type 4 a failed image clears the server flag of the
// tile and of the tiles below it.
TEST_F(MapServiceTextures, FailedImages)
{
    m_service.Configure(m_ctrl.get());
    m_service.AnswerText(1);
    ASSERT_TRUE(m_wms.Connect(m_ctrl.get()));
    ASSERT_TRUE(m_wms.CalculateTheBestTextureRequestFromFrame(&m_cell, 0, 100, 9000, 9000));
    ASSERT_TRUE(m_wms.Processing(&m_project));
    ASSERT_TRUE(Frames([&] { m_wms.Processing(&m_project); },
                       [&] {
                           return !m_cell.IsDownloadingWMSTexture() && m_wms.GetWorker(5)->IsSuspended() &&
                                  m_wms.GetTable(5)->Count(SLOT_FREE) == 1;
                       }));
    EXPECT_FALSE(HasImage(m_cell.GetWMSTexture()));
    EXPECT_EQ(m_cell.GetPresentWMSTextureFromServer(), 1);
    ASSERT_TRUE(Frames([&] { Frame(); }, [&] { return HasImage(m_cell.GetWMSTexture()); })) << "offered again";

    // Type 4: the level-4 tile's failure (the control makes no request for
    // that type) clears its flag and its level-3 children's.
    m_service.Configure(m_ctrl.get(), 4);
    ASSERT_TRUE(m_wms.Connect(m_ctrl.get()));
    ASSERT_TRUE(Frames([&] { Frame(); }, [&] { return TS4()->m_bWMSFromServer.load() == 0; }));
    EXPECT_FALSE(HasImage(TS4()->m_WMSTexture));
    for (CBlobTS3* c : TS4()->m_aChildren) EXPECT_EQ(c->m_bWMSFromServer.load(), 0);
    EXPECT_FALSE(m_wms.CalculateTheBestTextureRequestFromFrame(TS4(), 0, 100, 9000, 9000)) << "not asked again";
    EXPECT_EQ(TS4()->m_bDownloadWMS.load(), 0);
}

// The viewer in slot 1 asks with negated sizes (the control answers the
// same image); a viewer in slot 2 or later gets nothing.
TEST_F(MapServiceTextures, ViewerSlots)
{
    CHeadlessViewerHost host2(64, 64), host3(64, 64);
    CSorvexViewerCtrl second(&host2), third(&host3);
    host2.Attach(&second);
    host3.Attach(&third);
    ASSERT_EQ(second.OnCreate(), 0);
    ASSERT_EQ(third.OnCreate(), 0);
    ASSERT_EQ(CSorvexViewerCtrl::GetViewer(1), &second);
    ASSERT_EQ(CSorvexViewerCtrl::GetViewer(2), &third);
    ASSERT_TRUE(m_context->MakeCurrent()) << "the fixture's context again";
    m_service.Configure(&second);
    m_service.Configure(&third);

    ASSERT_TRUE(m_wms.Connect(&third));
    ASSERT_TRUE(m_wms.CalculateTheBestTextureRequestFromFrame(&m_cell, 0, 100, 9000, 9000));
    ASSERT_TRUE(m_wms.Processing(&m_project));
    ASSERT_TRUE(Frames([&] { m_wms.Processing(&m_project); },
                       [&] { return !m_cell.IsDownloadingWMSTexture() && m_wms.GetWorker(5)->IsSuspended(); }));
    EXPECT_TRUE(m_service.Queries().empty()) << "slot 2 fetches nothing";
    EXPECT_FALSE(HasImage(m_cell.GetWMSTexture()));

    ASSERT_TRUE(m_wms.Connect(&second));
    ASSERT_TRUE(Frames([&] { Frame(); }, [&] { return HasImage(m_cell.GetWMSTexture()); }));
    ASSERT_EQ(m_service.Queries().size(), 1u);
    m_wms.Reset();
    second.OnDestroy();
    third.OnDestroy();
}

// The map-service texture on its own: unload after its time without use
// keeps the pixels; Bind answers FALSE until the texture is made again;
// keep TRUE on a texture that stores pixels uploads the new ones and keeps
// the old copy.
TEST_F(MapServiceTextures, TextureLifecycle)
{
    std::vector<uint8_t> red(16 * 16 * 4), blue(16 * 16 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i + 2] = 255, red[i + 3] = 255;   // BGRA
        blue[i + 0] = 255, blue[i + 3] = 255;
    }
    CWMSTexture t;
    g_tick = 200000;
    ASSERT_TRUE(t.LoadTextureFromOpenGl(red.data(), 16, 16, TRUE));
    EXPECT_FALSE(t.LoadTextureFromOpenGl(red.data(), 16, 16, TRUE)) << "already in OpenGL";
    EXPECT_FALSE(t.UnLoadTextureFromOpenGlIfUnused(200000 + 5000, 5000)) << "5000 ms keeps";
    EXPECT_TRUE(t.HasTexture());
    EXPECT_TRUE(t.UnLoadTextureFromOpenGlIfUnused(200000 + 5001, 5000)) << "5001 ms deletes";
    EXPECT_FALSE(t.HasTexture());
    EXPECT_TRUE(t.HasPixels()) << "pixels kept";
    EXPECT_FALSE(t.Bind()) << "no texture until it is made again";
    ASSERT_TRUE(t.LoadTextureFromOpenGl());
    EXPECT_TRUE(t.Bind());
    // 15000 ms, as the super-model sweeps its tiles.
    g_tick = 300000;
    ASSERT_TRUE(t.Bind());
    EXPECT_FALSE(t.UnLoadTextureFromOpenGlIfUnused(315000, 15000));
    EXPECT_TRUE(t.UnLoadTextureFromOpenGlIfUnused(315001, 15000));

    ASSERT_TRUE(t.LoadTextureFromOpenGl(blue.data(), 16, 16, TRUE));
    EXPECT_EQ(t.GetPixels(), red) << "the stored copy stays as it was";
    ASSERT_TRUE(t.Bind());
    auto active = CGlExtensions::ActiveTextureARB();
    active(GL_TEXTURE1);
    std::vector<uint8_t> uploaded(blue.size());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, uploaded.data());
    active(GL_TEXTURE0);
    EXPECT_EQ(uploaded, blue) << "the new pixels were uploaded";
    t.Reset();
    EXPECT_FALSE(t.HasPixels());
    EXPECT_FALSE(t.Bind());

    // Without the multitexture entry point neither load nor Bind works.
    const auto entry = CGlExtensions::GetSlot(CGlExtensions::kActiveTexture);
    ASSERT_TRUE(t.LoadTextureFromOpenGl(red.data(), 16, 16, TRUE));
    ASSERT_TRUE(t.UnLoadTextureFromOpenGlIfUnused(GetTickCount() + 10, 0));
    CGlExtensions::SetSlot(CGlExtensions::kActiveTexture, nullptr);
    EXPECT_FALSE(t.LoadTextureFromOpenGl());
    EXPECT_FALSE(t.LoadTextureFromOpenGl(blue.data(), 16, 16, FALSE));
    EXPECT_FALSE(t.Bind());
    CGlExtensions::SetSlot(CGlExtensions::kActiveTexture, entry);
    EXPECT_TRUE(t.LoadTextureFromOpenGl());
}

// Corrupt and truncated files: the download fails, the tile's mark ends,
// the slot cycles back to free and the tile is offered again.
TEST_F(RequestManagers, BadFilesEndMarksAndFreeSlots)
{
    FillTS3Meshes();
    CBlobTS3* ts3 = TS3(5);
    FillBaseMeshes(ts3);
    CBlobBase* b = ts3->m_aChildren[2];
    b->m_Decision.m_nMeshState.exchange(1);
    b->m_Decision.m_nTextureLevel.exchange(2);
    CString path;
    ASSERT_TRUE(b->GetUrlRelatifMesh(1, path));
    Put(path, {'P', 'K', 3, 4, 0, 0, 1, 2, 3});
    ASSERT_TRUE(b->GetUrlRelatifText(2, path, TEXTURE_FORM_BIN));
    std::vector<uint8_t> bin = Bin(NorthRed());
    bin.resize(bin.size() / 3);
    Put(path, bin);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(m_base.ProposeMeshRequest(b, 0, 100, 1000, 1000)) << round;
        ASSERT_TRUE(m_base.ProposeTextureRequest(b, 0, 100, 1000, 1000)) << round;
        // Both halves hand their download over in the same frame.
        ASSERT_TRUE(m_base.Processing(&m_project));
        ASSERT_TRUE(Frames([&] { m_base.Processing(&m_project); },
                           [&] {
                               return b->m_bDownloadTexture.load() == 0 && m_base.GetTextureWorker().IsSuspended() &&
                                      m_base.GetTextureTable().Count(SLOT_FREE) == 32 &&
                                      b->m_bDownloadMeshTS1.load() == 0 && m_base.GetMeshWorker().IsSuspended() &&
                                      m_base.GetMeshTable().Count(SLOT_FREE) == m_base.GetMeshTable().GetCapacity();
                           }));
        EXPECT_EQ(b->m_bMeshTS1Loaded.load(), 0);
        EXPECT_FALSE(b->m_TextureDrape.HasLevel(2, m_model.GetIndex()));
    }
}

// ------------------------------------------------------ a flight over the demo

namespace {

// The demo territory, made once for the suite, flown over by the scene with
// its project's five managers and processing thread.
class DemoFlight : public viewer_test::GlTest {
protected:
    static void SetUpTestSuite()
    {
        s_folder = fs::temp_directory_path() / ("request_demo_" + std::to_string(::getpid()));
        s_made = demoterritory::testing::PrivateCopy(s_parameters, s_folder / "DemoTerritory", &s_error);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(s_folder, ec);
    }
    void SetUp() override
    {
        viewer_test::GlTest::SetUp();
        ASSERT_TRUE(s_made) << s_error;
        // A viewer control whose hidden map controls decode the ".bin"
        // pictures for the project's texture loaders.
        CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        m_host = std::make_unique<CHeadlessViewerHost>(64, 64);
        m_ctrl = std::make_unique<CSorvexViewerCtrl>(m_host.get());
        m_host->Attach(m_ctrl.get());
        CFotrixCtrl::SetMaxImagePixels(0);
        ASSERT_EQ(m_ctrl->OnCreate(), 0);
        m_context = std::make_unique<vortana::test::EglContext>(128, 128);
        ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
        ASSERT_TRUE(CGlExtensions::Init());
        for (auto& sea : g_SeaDrapes) sea.Reset();
    }
    void TearDown() override
    {
        for (auto& sea : g_SeaDrapes) sea.Reset();
        LoaderThrottleActive = 0;
        viewer_test::GlTest::TearDown();
        if (m_ctrl) m_ctrl->OnDestroy();
        m_ctrl.reset();
        CSorvexViewerCtrl::SetSpeedTest(nullptr);
    }
    std::unique_ptr<CHeadlessViewerHost> m_host;
    std::unique_ptr<CSorvexViewerCtrl> m_ctrl;
    // The project file of the territory, or a copy beside the same data
    // whose tiles come from a server address.
    std::string ProjectFile(const std::string& url = {})
    {
        const fs::path original = s_folder / "DemoTerritory" / demoterritory::kProjectFile;
        if (url.empty()) return original.string();
        const fs::path web = m_folder / "web";
        fs::create_directories(web);
        std::error_code ec;
        fs::create_directory_symlink(s_folder / "DemoTerritory" / "Demo", web / "Demo", ec);
        std::ifstream in(original);
        std::ofstream out(web / demoterritory::kProjectFile);
        std::string line;
        while (std::getline(in, line)) out << (line.rfind("Url=", 0) == 0 ? "Url=" + url : line) << "\n";
        return (web / demoterritory::kProjectFile).string();
    }

    // Flies down over the island's highest point until a detailed model and
    // its level-4 textures have filled (or the frames run out).
    void Fly(CScene& scene)
    {
        const demoterritory::CDemoTerrain terrain(s_parameters);
        double hx, hy, hz;
        terrain.HighestPoint(hx, hy, hz);
        CProject& project = scene.GetProject();
        // The detail qualities the main control sends (super-model, level 4,
        // level 3, texture).
        for (double q : {1020.0, 2020.0, 3020.0, 4005.0}) ASSERT_TRUE(project.ModifyQualityAllModels(q));
        CAirplane& a = scene.GetAirplane();
        bool filled = false;
        for (int frame = 0; frame < 4000 && !filled; ++frame) {
            const double t = std::min(1.0, frame / 400.0);
            a.SetPosition(hx, hy - 200.0, hz + 3000.0 * (1.0 - t) + 150.0, 1);
            a.SetAngles(0, 0, 0, 1);
            a.GetCamera().SetAngles(300, 0, 1);
            a.SetSpeed(0, 1);
            a.SetMoving(0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ASSERT_TRUE(scene.Draw(-90));
            glFinish();
            filled = Filled(project);
            if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int shown = 0, active = 0, structured = 0, detail = 0;
        for (auto& [name, model] : project.m_Models) {
            shown += model->m_bShow.load();
            active += model->m_nActiveDownload.load() != 0;
            structured += model->m_bStructureCreated.load();
            detail += model->m_pSuperModelTile && model->m_pSuperModelTile->GetDecision().m_nDetailState.load() == 1;
        }
        EXPECT_TRUE(filled) << "offers " << project.m_ManagerModelsHighRes.GetProposalCount() << " models "
                            << project.m_Models.size() << " shown " << shown << " active " << active << " structured "
                            << structured << " detail " << detail << "; models loaded " << m_loaded << ", level-4 textures " << m_ts4;
    }
    // Over the demo territory a flight fills the detailed models and their
    // level-4 textures first (the meshes of the lower levels are checked by
    // the tests over the written model above and by the program's
    // end-to-end test against the project server).
    bool Filled(CProject& project)
    {
        m_loaded = m_ts4 = 0;
        for (auto& [name, model] : project.m_Models) {
            // A model past its release mark is being emptied by the release
            // thread: only the drawn ones are walked.
            if (!model->IsDrawable()) continue;
            ++m_loaded;
            for (int i = 0; i < model->m_Tin.m_BlobsTS4.GetCount(); ++i) {
                CBlobTS4* t4 = model->m_Tin.m_BlobsTS4.GetAt(i);
                if (t4 && t4->m_TextureDrape.HasLevel(0, model->GetIndex())) ++m_ts4;
            }
        }
        return m_loaded > 0 && m_ts4 > 0;
    }
    static void ExpectStopped(CProject& project)
    {
        EXPECT_EQ(project.GetProcessingThread().GetState(), CThread::kIdle);
        for (int i = 0; i < project.m_ManagerModelsHighRes.GetDownloadWorkerCount(); ++i)
            EXPECT_EQ(project.m_ManagerModelsHighRes.GetDownloadWorker(i).GetState(), CThread::kIdle);
        EXPECT_EQ(project.m_ManagerModelsHighRes.GetBuildWorker().GetState(), CThread::kIdle);
        for (CThread* t : {&project.m_ManagerBlobsTS4.GetMeshWorker(), &project.m_ManagerBlobsTS4.GetTextureWorker(),
                           &project.m_ManagerBlobsTS3.GetMeshWorker(), &project.m_ManagerBlobsTS3.GetTextureWorker(),
                           &project.m_ManagerBlobsBase.GetMeshWorker(),
                           &project.m_ManagerBlobsBase.GetTextureWorker()})
            EXPECT_EQ(t->GetState(), CThread::kIdle);
        for (int c : {0, 3, 4, 5}) EXPECT_EQ(project.m_ManagerWmsTexture.GetWorker(c)->GetState(), CThread::kIdle);
    }

    int m_loaded = 0, m_ts4 = 0;
    static inline fs::path s_folder;
    static inline bool s_made = false;
    static inline std::string s_error;
    static inline const demoterritory::Parameters s_parameters{1, 3000};
};

}  // namespace

TEST_F(DemoFlight, ModelsAndLevel4TexturesFillFromTheFolder)
{
    volatile int32_t focus = 0;
    CScene scene(&focus, m_ctrl.get());
    scene.SetViewport(128, 128);
    ASSERT_TRUE(scene.ProjectLoad(ProjectFile().c_str()));
    Fly(scene);
    CProject& project = scene.GetProject();
    scene.ProjectUnload();
    ExpectStopped(project);
    CModel probe;
    probe.m_bShow.exchange(1);
    EXPECT_FALSE(project.m_ManagerModelsHighRes.ProposeModelRequest(&probe, 0, 100, 1000, 1000))
        << "after unload every offer is refused";
}

TEST_F(DemoFlight, ModelsAndLevel4TexturesFillOverHttp)
{
    HttpTestServer http(HttpTestServer::ServeFolder((s_folder / "DemoTerritory").string()));
    volatile int32_t focus = 0;
    CScene scene(&focus, m_ctrl.get());
    scene.SetViewport(128, 128);
    ASSERT_TRUE(scene.ProjectLoad(ProjectFile(http.BaseUrl() + "/Demo/").c_str()));
    ASSERT_EQ(scene.GetProject().m_Server.GetService(), uint32_t(SERVER_SERVICE_HTTP));
    Fly(scene);
    CProject& project = scene.GetProject();
    EXPECT_EQ(project.m_ManagerBlobsBase.GetUserAgent(), CProject::kUserAgent);
    scene.ProjectUnload();
    ExpectStopped(project);
}

namespace {

// The depth buffer of the current surface, row 0 at the bottom.
std::vector<uint32_t> ReadDepth(int width, int height)
{
    std::vector<uint32_t> depth(size_t(width) * size_t(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, depth.data());
    return depth;
}

// The share of ground pixels of the lower half where the drawn surface
// bends: inside one flat facet the window depth changes evenly across the
// screen (its second difference along a row or a column is zero but for
// rounding), so a bend marks an edge between facets of different slope. A
// coarse mesh seen from close by is a few large facets; the finer meshes
// bend every few pixels.
double Bends(const std::vector<uint32_t>& depth, int width, int height, double threshold)
{
    auto at = [&](int x, int y) { return double(depth[size_t(y) * size_t(width) + size_t(x)]); };
    long bends = 0, ground = 0;
    for (int y = 1; y + 1 < height / 2; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            const double d = at(x, y);
            if (d >= 4294967295.0) continue;  // nothing drawn
            ++ground;
            const double h = std::fabs(at(x - 1, y) - 2 * d + at(x + 1, y));
            const double v = std::fabs(at(x, y - 1) - 2 * d + at(x, y + 1));
            if (std::max(h, v) > threshold) ++bends;
        }
    return ground > 0 ? double(bends) / double(ground) : 0.0;
}

}  // namespace

// Low over the island the finer levels arrive from the territory's folder:
// level-3 meshes, base meshes and base textures loaded, and base tiles drawn
// (with their own texture or a parent's), within a bounded number of frames.
// The ground drawn there bends far more often (Bends above, a measure of the
// meshes' detail along every row and column of the picture) than in the
// same view drawn from the coarse level alone, as the first frame after the
// load draws it, before any detailed model has arrived.
TEST_F(DemoFlight, LowFlightLoadsLevel3AndBaseTilesFromTheFolder)
{
    constexpr int kWidth = 256, kHeight = 192;
    m_context = std::make_unique<vortana::test::EglContext>(kWidth, kHeight);
    ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
    ASSERT_TRUE(CGlExtensions::Init());
    volatile int32_t focus = 0;
    CScene scene(&focus, m_ctrl.get());
    scene.SetViewport(kWidth, kHeight);
    ASSERT_TRUE(scene.ProjectLoad(ProjectFile().c_str()));
    CProject& project = scene.GetProject();
    CAirplane& a = scene.GetAirplane();
    const demoterritory::CDemoTerrain terrain(s_parameters);
    double hx, hy, hz;
    terrain.HighestPoint(hx, hy, hz);
    // The low view of the flight below, as Fly leaves the camera.
    auto lowFrame = [&] {
        a.SetPosition(hx, hy - 200.0, hz + 150.0, 1);
        a.SetAngles(0, 0, 0, 1);
        a.GetCamera().SetAngles(300, 0, 1);
        a.SetSpeed(0, 1);
        a.SetMoving(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const bool drawn = scene.Draw(-90);
        glFinish();
        return drawn;
    };
    ASSERT_TRUE(lowFrame());
    for (auto& [name, model] : project.m_Models) ASSERT_FALSE(model->IsLoaded()) << "coarse only: " << name;
    const auto coarseDepth = ReadDepth(kWidth, kHeight);

    Fly(scene);
    int ts3Meshes = 0, baseMeshes = 0, finest = 0, baseTextures = 0, baseDrawn = 0;
    auto count = [&] {
        ts3Meshes = baseMeshes = finest = baseTextures = baseDrawn = 0;
        for (auto& [name, model] : project.m_Models) {
            // A model past its release mark is being emptied by the release
            // thread: only the drawn ones are walked.
            if (!model->IsDrawable()) continue;
            for (int i = 0; i < model->m_Tin.m_BlobsTS4.GetCount(); ++i) {
                CBlobTS4* t4 = model->m_Tin.m_BlobsTS4.GetAt(i);
                if (!t4) continue;
                for (CBlobTS3* t3 : t4->m_aChildren) {
                    if (!t3) continue;
                    ts3Meshes += t3->m_bMeshLoaded.load() == 1;
                    for (CBlobBase* b : t3->m_aChildren) {
                        if (!b) continue;
                        baseMeshes += b->m_bMeshLoaded.load() == 1;
                        finest += b->m_bMeshTS1Loaded.load() == 1;
                        bool any = false;
                        for (int k = 0; k < b->m_TextureDrape.GetLevelCount() && !any; ++k)
                            any = b->m_TextureDrape.HasLevel(k, model->GetIndex());
                        baseTextures += any;
                        baseDrawn += b->m_nLastDrawSource >= 0;
                    }
                }
            }
        }
        return ts3Meshes > 0 && baseMeshes > 0 && baseTextures > 0 && baseDrawn > 0;
    };
    bool filled = false;
    for (int frame = 0; frame < 3000 && !filled; ++frame) {
        ASSERT_TRUE(lowFrame());
        filled = count();
        if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(filled) << "level-3 meshes " << ts3Meshes << ", base meshes " << baseMeshes << ", finest meshes "
                        << finest << ", base textures " << baseTextures << ", base tiles drawn " << baseDrawn;
    // A few frames more for the finer tiles around the first ones.
    for (int frame = 0; frame < 60; ++frame) {
        ASSERT_TRUE(lowFrame());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A bend is a second difference above four steps of the depth buffer.
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    ASSERT_GE(depthBits, 16);
    const double step = std::ldexp(1.0, 32 - std::min(depthBits, 32));
    const double coarse = Bends(coarseDepth, kWidth, kHeight, 4 * step);
    const double detailed = Bends(ReadDepth(kWidth, kHeight), kWidth, kHeight, 4 * step);
    std::printf("ground bending: coarse level %.4f, detailed levels %.4f\n", coarse, detailed);
    EXPECT_GT(detailed, 0.05) << "the finer meshes bend every few pixels";
    EXPECT_GT(detailed, 4 * coarse) << "coarse " << coarse << ", detailed " << detailed;
    scene.ProjectUnload();
    ExpectStopped(project);
}

// The qualities the desktop program sends to its viewers after a load (the
// super-model, level-4, level-3 and texture factors), not the test's finer
// ones: a user 300 m above the ground at the program's window size sees the
// detailed model below, its level-3 meshes and base tiles with their own
// textures, within a bounded number of frames.
TEST_F(DemoFlight, ProgramQualitiesAt300MetresLoadLevel3AndBaseTiles)
{
    constexpr int kWidth = 1024, kHeight = 768;
    m_context = std::make_unique<vortana::test::EglContext>(kWidth, kHeight);
    ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
    ASSERT_TRUE(CGlExtensions::Init());
    volatile int32_t focus = 0;
    CScene scene(&focus, m_ctrl.get());
    scene.SetViewport(kWidth, kHeight);
    ASSERT_TRUE(scene.ProjectLoad(ProjectFile().c_str()));
    CProject& project = scene.GetProject();
    for (double q : {1002.0, 2000.8, 3000.8, 4000.8}) ASSERT_TRUE(project.ModifyQualityAllModels(q));
    CAirplane& a = scene.GetAirplane();
    const demoterritory::CDemoTerrain terrain(s_parameters);
    double hx, hy, hz;
    terrain.HighestPoint(hx, hy, hz);
    // Half-way down the island's slope, looking along it and down a little.
    const double x = hx, y = hy - 800.0;
    const double ground = terrain.Height(x, y);
    int models = 0, ts3Meshes = 0, baseMeshes = 0, baseTextures = 0;
    auto count = [&] {
        models = ts3Meshes = baseMeshes = baseTextures = 0;
        for (auto& [name, model] : project.m_Models) {
            // A model past its release mark is being emptied by the release
            // thread: only the drawn ones are walked.
            if (!model->IsDrawable()) continue;
            ++models;
            for (int i = 0; i < model->m_Tin.m_BlobsTS4.GetCount(); ++i) {
                CBlobTS4* t4 = model->m_Tin.m_BlobsTS4.GetAt(i);
                if (!t4) continue;
                for (CBlobTS3* t3 : t4->m_aChildren) {
                    if (!t3) continue;
                    ts3Meshes += t3->m_bMeshLoaded.load() == 1;
                    for (CBlobBase* b : t3->m_aChildren) {
                        if (!b) continue;
                        baseMeshes += b->m_bMeshLoaded.load() == 1;
                        bool own = false;
                        for (int k = 0; k < b->m_TextureDrape.GetLevelCount() && !own; ++k)
                            own = b->m_TextureDrape.HasLevel(k, model->GetIndex());
                        baseTextures += own && b->m_nLastDrawSource >= 0;
                    }
                }
            }
        }
        return models > 0 && ts3Meshes > 0 && baseMeshes > 0 && baseTextures > 0;
    };
    bool filled = false;
    for (int frame = 0; frame < 1500 && !filled; ++frame) {
        a.SetPosition(x, y, ground + 300.0, 1);
        a.SetAngles(0, 0, 0, 1);
        a.GetCamera().SetAngles(340, 0, 1);
        a.SetSpeed(0, 1);
        a.SetMoving(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ASSERT_TRUE(scene.Draw(-90));
        glFinish();
        filled = count();
        if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(filled) << "models " << models << ", level-3 meshes " << ts3Meshes << ", base meshes " << baseMeshes
                        << ", base tiles drawn with their own texture " << baseTextures;
    scene.ProjectUnload();
    ExpectStopped(project);
}

// A server that serves the models and the level-4 pictures but never answers
// the finer tiles (headers never sent): with transfers of the level-3 and
// base managers hanging, the unload still ends within a second, and the
// hanging transfers held up neither the models nor the level-4 textures.
TEST_F(DemoFlight, UnloadEndsWithinASecondWhileFinerTilesHang)
{
    std::atomic<int> hanging{0};
    const HttpTestServer::Handler folder = HttpTestServer::ServeFolder((s_folder / "DemoTerritory").string());
    HttpTestServer http([&](const HttpRequest& r) {
        const std::string& p = r.path;
        for (const char* finer : {"/TS3/", ".TS3.ZIP", "/TS2/", ".TS2.ZIP", ".TSI.ZIP", "/Bin/", "/BinTS3/"})
            if (p.find(finer) != std::string::npos) {
                ++hanging;
                HttpReply rep;
                rep.stall = true;
                return rep;
            }
        return folder(r);
    });
    volatile int32_t focus = 0;
    CScene scene(&focus, m_ctrl.get());
    scene.SetViewport(128, 128);
    ASSERT_TRUE(scene.ProjectLoad(ProjectFile(http.BaseUrl() + "/Demo/").c_str()));
    Fly(scene);
    CProject& project = scene.GetProject();
    // Low over the island until a finer tile's transfer hangs.
    CAirplane& a = scene.GetAirplane();
    const demoterritory::CDemoTerrain terrain(s_parameters);
    double hx, hy, hz;
    terrain.HighestPoint(hx, hy, hz);
    for (int frame = 0; frame < 3000 && hanging.load() == 0; ++frame) {
        a.SetPosition(hx, hy - 200.0, hz + 150.0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ASSERT_TRUE(scene.Draw(-90));
        glFinish();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(hanging.load(), 0) << "no finer tile was asked";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    scene.ProjectUnload();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms with " << hanging.load()
        << " hanging transfers";
    ExpectStopped(project);
}

// The first model archive asked for drips (a few bytes at long intervals,
// far from its end within the test): the other models of the view load
// meanwhile through the other download workers, while the dripping model
// stays in its download with its one request. The workers keep their
// connections: the archives come over at most one connection per worker.
// The unload ends the dripping transfer at once.
TEST_F(DemoFlight, ADrippingModelArchiveHoldsUpNoOtherModel)
{
    std::mutex mu;
    std::string dripping;  // the dripping archive's path
    std::vector<std::string> archives, peers;
    const HttpTestServer::Handler folder = HttpTestServer::ServeFolder((s_folder / "DemoTerritory").string());
    HttpTestServer http([&](const HttpRequest& r) {
        HttpReply rep = folder(r);
        if (r.path.find("_Vec2.zip") == std::string::npos) return rep;
        std::lock_guard<std::mutex> lock(mu);
        archives.push_back(r.path);
        peers.push_back(r.peer);
        if (dripping.empty() && rep.status == 200) dripping = r.path;
        if (r.path == dripping) {
            rep.pieceSize = 8;
            rep.pieceDelay = std::chrono::milliseconds(500);
        }
        return rep;
    });
    volatile int32_t focus = 0;
    CScene scene(&focus, m_ctrl.get());
    scene.SetViewport(128, 128);
    ASSERT_TRUE(scene.ProjectLoad(ProjectFile(http.BaseUrl() + "/Demo/").c_str()));
    CProject& project = scene.GetProject();
    for (double q : {1020.0, 2020.0, 3020.0, 4005.0}) ASSERT_TRUE(project.ModifyQualityAllModels(q));

    // The dripping model by the name in its path ("/Demo/<m>/<m>_Vec2.zip").
    auto drippingModel = [&]() -> CModel* {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mu);
            path = dripping;
        }
        if (path.empty()) return nullptr;
        const auto end = path.rfind('/');
        const auto begin = path.rfind('/', end - 1);
        const std::string name = path.substr(begin + 1, end - begin - 1);
        for (auto& [n, model] : project.m_Models)
            if (std::string(model->m_strName.c_str()) == name) return model;
        return nullptr;
    };
    // Stations along the island, each held until the models in sight there
    // (but the dripping one) have loaded: the view passes over more models
    // than there are workers. The camera jumps between stations and stands
    // still at each, so the speed rule accepts the offers.
    const demoterritory::CDemoTerrain terrain(s_parameters);
    double hx, hy, hz;
    terrain.HighestPoint(hx, hy, hz);
    CAirplane& a = scene.GetAirplane();
    std::set<CModel*> others;
    CModel* slow = nullptr;
    const size_t wanted = size_t(CManagerRequestsModelsHighRes::kDownloadWorkers) + 2;
    for (double dx : {0.0, -1800.0, -900.0, 900.0, 1800.0}) {
        if (others.size() >= wanted) break;
        int settled = 0;
        for (int frame = 0; frame < 1500 && settled < 30; ++frame) {
            a.SetPosition(hx + dx, hy - 200.0, hz + 600.0, 1);
            a.SetAngles(0, 0, 0, 1);
            a.GetCamera().SetAngles(300, 0, 1);
            a.SetSpeed(0, 1);
            a.SetMoving(0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ASSERT_TRUE(scene.Draw(-90));
            glFinish();
            slow = drippingModel();
            bool all = slow != nullptr;
            for (auto& [name, model] : project.m_Models) {
                if (model == slow) continue;
                if (model->IsLoaded()) others.insert(model);
                else if (model->m_pSuperModelTile &&
                         model->m_pSuperModelTile->GetDecision().m_nDetailState.load() == 1)
                    all = false;  // in sight and wanted in detail
            }
            settled = all ? settled + 1 : 0;
            if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_NE(slow, nullptr) << "no model archive was asked";
    EXPECT_GE(others.size(), wanted) << "models loaded beside the dripping one";
    // The dripping transfer is still the first and only one of its model.
    EXPECT_FALSE(slow->IsLoaded());
    EXPECT_EQ(slow->m_nActiveDownload.load(), -1) << "its download goes on";
    std::set<std::string> distinctPeers;
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(std::count(archives.begin(), archives.end(), dripping), 1);
        distinctPeers.insert(peers.begin(), peers.end());
        EXPECT_GT(archives.size(), size_t(CManagerRequestsModelsHighRes::kDownloadWorkers));
    }
    EXPECT_LE(distinctPeers.size(), size_t(CManagerRequestsModelsHighRes::kDownloadWorkers))
        << "connections of the model archives";

    const auto t0 = std::chrono::steady_clock::now();
    scene.ProjectUnload();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ExpectStopped(project);
}
