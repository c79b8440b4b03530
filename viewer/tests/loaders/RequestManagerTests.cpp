// The request managers over a model folder written here, served as a local
// folder and over HTTP on 127.0.0.1: offers, one action per Processing,
// workers and the project's processing thread filling level-4, level-3 and
// base tiles and a high-resolution model; the disk-cache fall-back of the
// speed rule; failures that end marks and free slots; the map-service
// textures against a GetMap handler; a flight over the demo territory. The
// fixture is the tile loaders' one (a model "M" of one level-4 tile, 16 level-3 tiles and
// 256 base tiles, decoded by the viewer control's hidden map controls).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../ViewerTestSupport.h"
#include "Clock.h"
#include "DemoModel.h"
#include "DemoTerritory.h"
#include "EglContext.h"
#include "scene/Scene.h"
#include "FotrixCtrl.h"
#include "GlExtensions.h"
#include "HeadlessViewerHost.h"
#include "HttpTestServer.h"
#include "Qzimage.h"
#include "SceneExtents.h"
#include "Server.h"
#include "SorvexViewerCtrl.h"
#include "TextureBuffer.h"
#include "Thread.h"
#include "WebGrab.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/MeshDownloadBlob.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"
#include "scene/Project.h"
#include "scene/RequestManagers.h"
#include "scene/SuperModel.h"
#include "scene/TextureDownloadBlob.h"
#include "scene/TileLoaderSupport.h"

namespace fs = std::filesystem;
using demoterritory::ArchiveEntry;
using demoterritory::ModelPlan;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

constexpr double kX0 = 600000.0, kY0 = 3930000.0;
constexpr int kSide = 64;  // picture side of the test textures

std::atomic<uint32_t> g_tick{100000};
uint32_t InjectedTick() { return g_tick.load(); }

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255};

// RGB rows, top row first.
struct Picture {
    int w = kSide, h = kSide;
    std::vector<uint8_t> rgb;
    Rgb At(int x, int y) const
    {
        const size_t k = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {rgb[k], rgb[k + 1], rgb[k + 2]};
    }
    // The rows bottom first, as a texture buffer holds them.
    std::vector<uint8_t> BottomFirst() const
    {
        std::vector<uint8_t> out(rgb.size());
        const size_t row = size_t(w) * 3;
        for (int y = 0; y < h; ++y) std::copy_n(&rgb[size_t(y) * row], row, &out[size_t(h - 1 - y) * row]);
        return out;
    }
};

// North (top) half red, south half blue.
Picture NorthRed(int side = kSide)
{
    Picture p;
    p.w = p.h = side;
    p.rgb.resize(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const Rgb c = y < side / 2 ? kRed : kBlue;
            std::copy(c.begin(), c.end(), &p.rgb[(size_t(y) * side + x) * 3]);
        }
    return p;
}

// Encodes through the raster library: type 1 JPEG, type 15 JPEG 2000 code-
// stream (quality 65536 is reversible, lossless coding).
std::vector<uint8_t> Encode(const Picture& p, int type, int quality)
{
    QzimageHandle img = Qzimage_New();
    EXPECT_TRUE(Qzimage_Create(img, p.w, p.h, 24));
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const Rgb c = p.At(x, y);
            Qzimage_SetRGB(img, x, p.h - 1 - y, c[0], c[1], c[2]);  // the library counts rows from the bottom
        }
    std::vector<uint8_t> bytes(size_t(Qzimage_StreamMaxSize(img)));
    int size = int(bytes.size());
    EXPECT_TRUE(Qzimage_Image2Stream(img, bytes.data(), &size, type, quality));
    bytes.resize(size_t(size));
    Qzimage_Delete(img);
    return bytes;
}
std::vector<uint8_t> Jpeg(const Picture& p) { return Encode(p, 1, 95); }
std::vector<uint8_t> Bin(const Picture& p) { return Encode(p, 15, 65536); }

// DXT1 blocks of RGB rows, compressed by the OpenGL driver (a context is
// current in the tests).
std::vector<uint8_t> DriverS3TC(const std::vector<uint8_t>& rows, int w, int h)
{
    auto getCompressed = CGlExtensions::GetCompressedTexImageARB();
    EXPECT_NE(getCompressed, nullptr);
    if (!getCompressed) return {};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    GLint size = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
    std::vector<uint8_t> blocks(size_t(std::max(size, 0)));
    EXPECT_EQ(int64_t(blocks.size()), TextureDataSize(kPixelKindS3TC, 3, w, h));
    if (!blocks.empty()) getCompressed(GL_TEXTURE_2D, 0, blocks.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
    return blocks;
}

// A drape buffer of the picture, S3TC (kind 4, compressed by the driver) or
// raw (kind 3); level 0 with the drape's level count.
std::vector<uint8_t> DriBuffer(const Picture& p, bool s3tc, bool levelZero)
{
    CByteArray out;
    const std::vector<uint8_t> rows = p.BottomFirst();
    if (!s3tc) {
        BuildRGBTextureBuffer(rows.data(), p.w, p.h, out, levelZero ? TRUE : FALSE);
        if (levelZero) out.GetData()[0] = kMaxDrapeLevels;
        return out.vec();
    }
    if (levelZero) {
        AppendInt32(out, kMaxDrapeLevels);
        AppendInt32(out, kPixelKindS3TC);
    }
    AppendInt32(out, GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    AppendInt32(out, 3);
    AppendInt32(out, p.w);
    AppendInt32(out, p.h);
    const std::vector<uint8_t> blocks = DriverS3TC(rows, p.w, p.h);
    out.vec().insert(out.vec().end(), blocks.begin(), blocks.end());
    return out.vec();
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A loader call on its own worker thread, as the request managers run them.
template <class F>
BOOL OnThread(F&& body, CThread* thread = nullptr)
{
    struct Job {
        std::function<BOOL(CThread*)> body;
        CThread* thread;
        BOOL result = FALSE;
    } job{std::forward<F>(body), nullptr};
    CThread own;
    job.thread = thread ? thread : &own;
    auto run = [](void* p) -> unsigned {
        auto* j = static_cast<Job*>(p);
        j->result = j->body(j->thread);
        return 0;
    };
    EXPECT_TRUE(job.thread->Create(run, &job));
    EXPECT_TRUE(job.thread->Resume());
    job.thread->Terminate();
    return job.result;
}

// A folder (and optionally HTTP) project with one detailed model "M" of one
// level-4 tile, 16 level-3 tiles and 256 base tiles, its drape theme "T",
// and a viewer control whose hidden map controls decode the pictures.
class RequestFixture : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        SetViewerTickCountSource(&InjectedTick);
        CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        m_host = std::make_unique<CHeadlessViewerHost>(64, 64);
        m_ctrl = std::make_unique<CSorvexViewerCtrl>(m_host.get());
        m_host->Attach(m_ctrl.get());
        // Keeps the map control's component loaded: its module registers
        // the class the viewer control creates its hidden instances from.
        CFotrixCtrl::SetMaxImagePixels(0);
        ASSERT_EQ(m_ctrl->OnCreate(), 0);
        ASSERT_EQ(m_ctrl->GetFotrixCount(), 9) << "the map control's component is linked in";
        viewer_test::GlTest::SetUp();
        m_root = m_folder / "project";

        m_project.m_DrapeThemeNames = {"T"};
        m_project.m_nDrapeThemeIndex.exchange(0);
        m_superModel.SetProject(&m_project);
        m_cell.GetDecision().m_nDetailState.exchange(1);
        m_model.m_bShow.exchange(1);

        m_plan.name = "M";
        m_plan.x0 = kX0;
        m_plan.y0 = kY0;
        m_plan.size = 900;
        m_plan.ts4Side = 1;
        m_plan.height = [](double x, double y) { return 20.0 + 0.01 * (x - kX0) + 0.005 * (y - kY0); };
        m_scene.SetExtents(kX0, kY0, 0, kX0 + 900, kY0 + 900, 100);
        m_scene.Calculate();
        std::string error;
        fs::create_directories(m_root / "M");
        ASSERT_TRUE(demoterritory::WriteZip((m_root / "M" / "M_Vec2.zip").string(),
                                            demoterritory::ModelArchiveEntries(m_plan), &error))
            << error;
        ASSERT_TRUE(m_server.Connect(m_root.string().c_str(), m_ctrl.get()));
        std::string step;
        ASSERT_TRUE(demoterritory::PlayHighResolutionSequence(nullptr, m_model, m_server, m_scene, m_info,
                                                              m_structure, &step))
            << step;
        // The view wants the level-4 tile's children.
        TS4()->m_Decision.m_nChildrenState.exchange(1);
    }
    void TearDown() override
    {
        m_model.Reset();
        viewer_test::GlTest::TearDown();
        if (m_ctrl) m_ctrl->OnDestroy();
        m_ctrl.reset();
        CSorvexViewerCtrl::SetSpeedTest(nullptr);
        SetViewerTickCountSource(nullptr);
    }

    CBlobTS4* TS4() { return m_model.m_Tin.m_BlobsTS4.GetAt(0); }
    CBlobTS3* TS3(int i = 0) { return TS4()->m_aChildren[size_t(i)]; }

    // Writes bytes under the project folder at a relative path of the tiles.
    void Put(const CString& relative, const std::vector<uint8_t>& bytes)
    {
        std::string r = relative.c_str();
        std::replace(r.begin(), r.end(), '\\', '/');
        WriteFile(m_root / r, bytes);
    }
    void Remove(const CString& relative)
    {
        std::string r = relative.c_str();
        std::replace(r.begin(), r.end(), '\\', '/');
        fs::remove(m_root / r);
    }
    std::vector<uint8_t> Zip(const std::vector<ArchiveEntry>& entries)
    {
        const fs::path tmp = m_folder / "zip.tmp";
        std::string error;
        EXPECT_TRUE(demoterritory::WriteZip(tmp.string(), entries, &error)) << error;
        std::ifstream in(tmp, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> Block(int level, uint32_t x, uint32_t y)
    {
        double x0, y0, x1, y1;
        demoterritory::TileSquare(m_plan, level, int(x), int(y), x0, y0, x1, y1);
        return demoterritory::TileMeshBlock(m_plan, x0, y0, x1, y1);
    }
    // Entry names of the mesh archives, upper-case as the builder writes them.
    static std::string Name(uint32_t x, uint32_t y, const char* ext)
    {
        return "EL_" + std::to_string(x) + "_" + std::to_string(y) + ext;
    }

    // Mesh files of the level-4 tile's children and of one level-3 tile's
    // children: the children's archives and one archive per child.
    void WriteTS4ChildMeshes()
    {
        std::vector<ArchiveEntry> entries;
        for (CBlobTS3* c : TS4()->m_aChildren) {
            entries.push_back({Name(c->m_nX, c->m_nY, ".TS3"), Block(3, c->m_nX, c->m_nY)});
            CString path;
            ASSERT_TRUE(c->GetUrlRelatifMesh(path));
            Put(path, Zip({{Name(c->m_nX, c->m_nY, ".TS3"), Block(3, c->m_nX, c->m_nY)}}));
        }
        CString path;
        ASSERT_TRUE(TS4()->GetUrlRelatifMeshChildrents(path));
        Put(path, Zip(entries));
    }
    void WriteTS3ChildMeshes(CBlobTS3* ts3, bool childrenArchive = true, bool perChild = true)
    {
        std::vector<ArchiveEntry> entries;
        for (CBlobBase* b : ts3->m_aChildren) {
            entries.push_back({Name(b->m_nX, b->m_nY, ".TS2"), Block(1, b->m_nX, b->m_nY)});
            CString path;
            ASSERT_TRUE(b->GetUrlRelatifMesh(2, path));
            if (perChild) Put(path, Zip({{Name(b->m_nX, b->m_nY, ".TS2"), Block(1, b->m_nX, b->m_nY)}}));
            ASSERT_TRUE(b->GetUrlRelatifMesh(1, path));
            Put(path, Zip({{Name(b->m_nX, b->m_nY, ".TSI"), Block(1, b->m_nX, b->m_nY)}}));
        }
        CString path;
        ASSERT_TRUE(ts3->GetUrlRelatifMeshChildrents(path));
        if (childrenArchive) Put(path, Zip(entries));
    }

    // The level-3 meshes through the level-4 loader and the tiles' Copy.
    void LoadTS3Meshes()
    {
        WriteTS4ChildMeshes();
        CBlobTS4* ts4 = TS4();
        ASSERT_TRUE(ts4->LockChildrents());
        CMeshDownloadBlobTS4 loader;
        ASSERT_TRUE(OnThread([&](CThread* t) { return loader.Download(t, ts4, &m_server, &m_scene); }));
        bool ok = true;
        for (size_t i = 0; i < ts4->m_aChildren.size(); ++i)
            ok = ts4->m_aChildren[i]->CopyMeshFromStructBase(nullptr, loader.GetMesh(int(i)), FALSE) && ok;
        ASSERT_TRUE(ts4->EndDownloadMeshChildrents(ok ? TRUE : FALSE));
        ASSERT_TRUE(ok);
    }
    // The base meshes below one level-3 tile; the tile wants its children.
    void LoadBaseMeshes(CBlobTS3* ts3)
    {
        WriteTS3ChildMeshes(ts3);
        ts3->m_Decision.m_nChildrenState.exchange(1);
        ASSERT_TRUE(ts3->BeginDownloadMeshChildrents());
        CMeshDownloadBlobTS3 loader;
        ASSERT_TRUE(OnThread([&](CThread* t) { return loader.Download(t, ts3, &m_server, &m_scene); }));
        bool ok = true;
        for (size_t i = 0; i < ts3->m_aChildren.size(); ++i)
            ok = ts3->m_aChildren[i]->CopyMeshFromStructBase(nullptr, 2, loader.GetMesh(int(i)), FALSE) && ok;
        ASSERT_TRUE(ts3->EndDownloadMeshChildrents(ok ? TRUE : FALSE));
        ASSERT_TRUE(ok);
    }
    // A base tile with its coarse mesh, wanting texture level `level`.
    CBlobBase* ReadyBase(int level)
    {
        LoadTS3Meshes();
        LoadBaseMeshes(TS3(0));
        CBlobBase* b = TS3(0)->m_aChildren[0];
        b->m_Decision.m_nTextureLevel.exchange(level);
        return b;
    }
    // Writes the base tile's picture files for a level in all three forms.
    void WriteBaseLevel(CBlobBase* b, int level, const Picture& p, bool s3tc = true)
    {
        CString path;
        ASSERT_TRUE(b->GetUrlRelatifText(level, path, TEXTURE_FORM_DRI));
        Put(path, Zip({{"t.dri", DriBuffer(p, s3tc, level == 0)}}));
        ASSERT_TRUE(b->GetUrlRelatifText(level, path, TEXTURE_FORM_JPG));
        Put(path, Jpeg(p));
        ASSERT_TRUE(b->GetUrlRelatifText(level, path, TEXTURE_FORM_BIN));
        Put(path, Bin(p));
    }
    // Loads a base texture level and hands it to the tile: Begin, Copy, End.
    BOOL LoadBaseTexture(CBlobBase* b, int level, int form, CTextureDownloadBlobBase& loader)
    {
        if (!b->BeginDownloadTextureDrape(form)) return FALSE;
        BOOL ok = OnThread([&](CThread* t) { return loader.Download(t, b, level, &m_server, form); });
        if (ok) ok = b->CopyTextureDrapeFromStructBase(loader.GetModelIndex(), loader.m_nLoadedLevel, loader.m_Buffer, form);
        b->EndDownloadTextureDrape();
        return ok;
    }

    // Draws one tile from straight above over its own box and reads the
    // colours a quarter in from its north and south edges.
    template <class Tile>
    std::pair<Rgb, Rgb> NorthSouth(Tile* tile, CTextureDrape& drape)
    {
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glColor3f(1, 1, 1);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const float* f = tile->m_fBox;
        glOrtho(f[0], f[3], f[1], f[4], -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        EXPECT_TRUE(tile->DrawBlob(nullptr, 0, drape));
        glFinish();
        uint8_t north[4], south[4];
        glReadPixels(32, 48, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, north);  // row 0 is the bottom
        glReadPixels(32, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, south);
        if (const char* dir = std::getenv("VIEWER_TEST_PNG_DIR")) SaveFrame(dir);
        return {Rgb{north[0], north[1], north[2]}, Rgb{south[0], south[1], south[2]}};
    }

    // The 64 x 64 frame as a PNG named after the test and a counter.
    void SaveFrame(const char* dir)
    {
        std::vector<uint8_t> px(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        QzimageHandle img = Qzimage_New();
        Qzimage_Create(img, 64, 64, 24);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint8_t* p = &px[(size_t(y) * 64 + x) * 4];
                Qzimage_SetRGB(img, x, y, p[0], p[1], p[2]);  // both count rows from the bottom
            }
        const std::string name = std::string(dir) + "/" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                 std::to_string(m_frames++) + ".png";
        Qzimage_Save(img, name.c_str(), 3);
        Qzimage_Delete(img);
    }

    int m_frames = 0;
    std::unique_ptr<CHeadlessViewerHost> m_host;
    std::unique_ptr<CSorvexViewerCtrl> m_ctrl;
    fs::path m_root;
    CProject m_project;
    CSuperModelXXX m_superModel{nullptr};
    CBlobSuperModelXXX m_cell{&m_superModel, nullptr, 1, 1};
    CModel m_model{"M", &m_cell};
    ModelPlan m_plan;
    CSceneExtents m_scene;
    CServer m_server;
    CModelInfo m_info;
    CModelStructBase m_structure;
};

bool Near(const Rgb& a, const Rgb& b, int tolerance = 40)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

std::string Show(const Rgb& c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

}  // namespace

namespace {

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
                      5);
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
        [&] { return fresh.IsLoaded() && fresh.m_nActiveDownload.load() == 0; }));
    EXPECT_FALSE(m_highRes.ProposeModelRequest(&fresh, 0, 100, 2000, 2000)) << "loaded";

    CBlobSuperModelXXX cell2{&m_superModel, nullptr, 3, 3};
    cell2.GetDecision().m_nDetailState.exchange(1);
    CModel missing{"Nowhere", &cell2};
    missing.m_bShow.exchange(1);
    ASSERT_TRUE(m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000));
    ASSERT_TRUE(m_highRes.Processing(&m_project));
    ASSERT_TRUE(Frames([&] { m_highRes.Processing(&m_project); },
                       [&] {
                           return missing.m_nActiveDownload.load() == 0 && m_highRes.GetDownloadWorker().IsSuspended() &&
                                  m_highRes.GetDownloadTable().Count(SLOT_FREE) == 1;
                       }));
    EXPECT_EQ(missing.m_bStructureCreated.load(), 0);
    EXPECT_TRUE(m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000)) << "offered again";
    m_highRes.Processing(&m_project);
    m_highRes.Reset();
    EXPECT_FALSE(m_highRes.ProposeModelRequest(&missing, 0, 100, 1000, 1000)) << "after reset";
    fresh.Reset();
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
        ASSERT_TRUE(m_base.Processing(&m_project)) << "the texture half acts first";
        ASSERT_TRUE(Frames([&] { m_base.Processing(&m_project); },
                           [&] {
                               return b->m_bDownloadTexture.load() == 0 && m_base.GetTextureWorker().IsSuspended() &&
                                      m_base.GetTextureTable().Count(SLOT_FREE) == 32;
                           }));
        ASSERT_TRUE(m_base.ProposeMeshRequest(b, 0, 100, 1000, 1000));
        ASSERT_TRUE(m_base.Processing(&m_project)) << "now the mesh half";
        ASSERT_TRUE(Frames([&] { m_base.Processing(&m_project); },
                           [&] {
                               return b->m_bDownloadMeshTS1.load() == 0 && m_base.GetMeshWorker().IsSuspended() &&
                                      m_base.GetMeshTable().Count(SLOT_FREE) == 5;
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
        bool reused = false;
        s_made = demoterritory::Generate((s_folder / "DemoTerritory").string(), s_parameters, &reused, &s_error);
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
    // The demo territory holds the models' archives and every level's
    // ".bin" pictures but no tile mesh archives: over it a flight fills the
    // detailed models and their level-4 textures (the meshes of the lower
    // levels are filled by the tests over the written model above).
    bool Filled(CProject& project)
    {
        m_loaded = m_ts4 = 0;
        for (auto& [name, model] : project.m_Models) {
            if (!model->IsLoaded()) continue;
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
        EXPECT_EQ(project.m_ManagerModelsHighRes.GetDownloadWorker().GetState(), CThread::kIdle);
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
