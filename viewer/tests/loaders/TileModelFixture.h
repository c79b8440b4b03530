// A model folder written for the loader tests: a model "M" of one level-4
// tile, 16 level-3 tiles and 256 base tiles with their archives and
// textures, served as a local folder or over HTTP on 127.0.0.1, and the
// viewer control whose hidden map controls decode the pictures. Shared by
// the tile-loader and request-manager tests (one test program each).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../ViewerTestSupport.h"
#include "Clock.h"
#include "DemoModel.h"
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
        std::atomic<bool> done{false};
    } job{std::forward<F>(body), nullptr};
    CThread own;
    job.thread = thread ? thread : &own;
    auto run = [](void* p) -> unsigned {
        auto* j = static_cast<Job*>(p);
        j->result = j->body(j->thread);
        j->done = true;
        return 0;
    };
    EXPECT_TRUE(job.thread->Create(run, &job));
    EXPECT_TRUE(job.thread->Resume());
    // The call ends by itself; a stop would cancel its downloads.
    while (!job.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.thread->Terminate();
    return job.result;
}

// A folder (and optionally HTTP) project with one detailed model "M" of one
// level-4 tile, 16 level-3 tiles and 256 base tiles, its drape theme "T",
// and a viewer control whose hidden map controls decode the pictures.
class TileModelFixture : public viewer_test::GlTest {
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
