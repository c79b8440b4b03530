// One frame of a detailed model of 16 x 16 base tiles at 1280 x 1024 on the
// software rasteriser (every base tile drawn with its own texture), beside
// a bare loop that binds the same textures and draws the same meshes; the
// model's frame is also counted for heap allocations.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "Clock.h"
#include "DemoModel.h"
#include "EglContext.h"
#include "GlExtensions.h"
#include "Server.h"
#include "TextureBuffer.h"
#include "scene/Airplane.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"
#include "scene/RequestManagers.h"
#include "scene/ViewFrustum.h"

namespace {
// Raised by every call of the replaced operator new, on whichever thread; relaxed order is enough
// because only the count is read.
std::atomic<long> g_allocations{0};
}

// The hook pairs malloc with free on purpose; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhausted memory, so a size of 0 asks for
    // one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
// Shared by the plan, its height function and the scene extents, which must agree. At offset (900,
// 900) the height is 20 + 18 + 9 = 47, within the 0 to 100 given to the scene.
constexpr double kX0 = 600000.0, kY0 = 3930000.0;

// Members are built in declaration order: the context comes first and is destroyed last, and the
// frustum must follow the airplane, scene and rect it is constructed from.
struct Fixture {
    vortana::test::EglContext context{1280, 1024};
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("detail_bench_" + std::to_string(::getpid()));
    demoterritory::ModelPlan plan;
    CSceneExtents scene;
    CModel model{"M", nullptr};
    CServer server;
    CAirplane airplane;
    CViewRect rect{0, 0, 1280, 1024};
    CViewFrustum frustum{airplane, scene, rect};
    CManagerRequestsBlobsTS4 ts4;
    CManagerRequestsBlobsTS3 ts3;
    CManagerRequestsBlobsBase base;
    CManagerRequestsWmsTexture wms;
    // Stays false when the constructor returns early, so a benchmark must check it before drawing.
    bool ok = false;

    Fixture()
    {
        CGlExtensions::Init();
        plan.name = "M";
        plan.x0 = kX0;
        plan.y0 = kY0;
        plan.size = 900;
        plan.samples = 9;
        plan.height = [](double x, double y) { return 20 + 0.02 * (x - kX0) + 0.01 * (y - kY0); };
        scene.SetExtents(kX0, kY0, 0, kX0 + 900, kY0 + 900, 100);
        scene.Calculate();
        std::string error;
        if (!demoterritory::WriteModelArchive(folder.string(), plan, &error)) return;
        server.Connect(folder.string().c_str(), nullptr);
        model.m_bShow.exchange(1);
        CModelInfo info;
        CModelStructBase structure;
        if (!demoterritory::PlayHighResolutionSequence(nullptr, model, server, scene, info, structure, nullptr)) return;
        CBlobTS4* top = model.m_Tin.m_BlobsTS4.GetAt(0);
        if (!demoterritory::HandChildMeshes(plan, model, scene, top->m_nKey.load())) return;
        model.m_dQualityTS4 = 500;
        model.m_dQualityTS3 = 500;
        model.m_dQualityTexture = 0.001;
        // Frames until the base tiles draw, then their own textures.
        for (int k = 0; k < 20; ++k) Frame();
        std::vector<uint8_t> rgb(64 * 64 * 3, 180);
        for (int k = 0; k < model.m_Tin.m_BlobsBase.GetCount(); ++k) {
            CBlobBase* b = model.m_Tin.m_BlobsBase.GetAt(k);
            // Read only after the frames above, whose decisions set which level is filled; a tile
            // with a negative level gets no texture.
            const int level = b->m_Decision.m_nTextureLevel.load();
            if (level < 0) continue;
            CByteArray buffer;
            BuildRGBTextureBuffer(rgb.data(), 64, 64, buffer, level == 0);
            b->BeginDownloadTextureDrape(1);
            b->CopyTextureDrapeFromStructBase(-1, level, buffer, 1);
            b->EndDownloadTextureDrape();
        }
        // Lets the model draw with the textures just handed over before a benchmark reads
        // m_nLastDrawSource.
        for (int k = 0; k < 5; ++k) Frame();
        ok = true;
    }
    ~Fixture()
    {
        // The error_code overload does not throw, which matters in a destructor; this also runs
        // after an early return from the constructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Both benchmarks call this in each iteration, so clearing and matrix setup weigh equally on
    // both times.
    void Camera()
    {
        glViewport(0, 0, 1280, 1024);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -1.1f);
        frustum.SetupProjection(0, 0, 0, 1.0f);
    }
    BOOL Frame()
    {
        Camera();
        return model.Draw(frustum, GetTickCount(), &ts4, &ts3, &base, &wms, nullptr);
    }
};

Fixture& Get()
{
    // Built on the first call, which each benchmark makes before its timed loop, and then shared,
    // so the model is loaded once.
    static Fixture f;
    return f;
}

void BM_DetailedModelFrame(benchmark::State& state)
{
    Fixture& f = Get();
    if (!f.ok) {
        state.SkipWithError("the model did not load");
        return;
    }
    long drawnBase = 0;
    // Counts from the last frame drawn before the timed loop; each comparison adds 0 or 1.
    for (int k = 0; k < f.model.m_Tin.m_BlobsBase.GetCount(); ++k)
        drawnBase += f.model.m_Tin.m_BlobsBase.GetAt(k)->m_nLastDrawSource == 0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load();
        f.Frame();
        // Waits for the rasteriser, so the drawing itself falls inside the measured time and the
        // allocation count.
        glFinish();
        allocations += g_allocations.load() - before;
    }
    state.counters["base_tiles_own_texture"] = double(drawnBase);
    state.counters["base_tiles"] = double(f.model.m_Tin.m_BlobsBase.GetCount());
    // An average: 30 allocations over 10 iterations give 3.
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_DetailedModelFrame)->Unit(benchmark::kMillisecond);

// The same meshes and textures without decisions or protocol.
void BM_BareLoopSameMeshes(benchmark::State& state)
{
    Fixture& f = Get();
    if (!f.ok) {
        state.SkipWithError("the model did not load");
        return;
    }
    // Gathered before timing, so the loop holds no tile selection; the mesh pointers still belong
    // to the model's tiles.
    std::vector<std::pair<GLuint, const CMesh*>> draws;
    for (int k = 0; k < f.model.m_Tin.m_BlobsBase.GetCount(); ++k) {
        CBlobBase* b = f.model.m_Tin.m_BlobsBase.GetAt(k);
        if (b->m_nLastDrawSource == 0) draws.push_back({b->m_TextureDrape.GetTextureName(), &b->m_MeshTS2});
    }
    for (auto _ : state) {
        f.Camera();
        glEnable(GL_TEXTURE_2D);
        for (const auto& [name, mesh] : draws) {
            glBindTexture(GL_TEXTURE_2D, name);
            // Stride 0 means tightly packed vertices: two texture and three position floats, 20
            // bytes each. The call also enables both client arrays.
            glInterleavedArrays(GL_T2F_V3F, 0, mesh->GetVertices().GetData());
            mesh->GetStrip().DrawOpenGl();
        }
        // Undoes what glInterleavedArrays enabled, once per frame after the last mesh.
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glFinish();
    }
}
BENCHMARK(BM_BareLoopSameMeshes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
