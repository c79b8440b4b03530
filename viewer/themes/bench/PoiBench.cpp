// A frame of 10,000 points of interest (colour, shared texture and turning
// billboard each, sorted back to front) beside the same quads drawn from one
// vertex array with one texture; and the per-frame distance and sort step
// alone, to compare with the whole pass.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EglContext.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "GraphicObjectSet.h"
#include "Qzimage.h"
#include "Texture.h"
#include "TextureGl.h"
#include "scene/Airplane.h"
#include "scene/Project.h"
#include "scene/ViewFrustum.h"

namespace {

// This must stay the square of kGrid: the constructor takes k % kGrid and k / kGrid as column and
// row, which fill a 100 by 100 grid only for 10000 points.
constexpr int kPoints = 10000;
constexpr int kGrid = 100;

// Members are destroyed in reverse order of declaration, so the context, declared first, outlives
// the texture and the project.
struct Fixture {
    std::unique_ptr<vortana::test::EglContext> context;
    std::filesystem::path dir;
    CSceneExtents ext;
    CViewRect rect{0, 0, 512, 512};
    std::unique_ptr<CAirplane> airplane;
    std::unique_ptr<CViewFrustum> frustum;
    std::unique_ptr<CProject> project;
    std::vector<CVertexUV> quads;
    CTexture texture;

    Fixture()
    {
        context = std::make_unique<vortana::test::EglContext>(512, 512);
        // Needs the context made just above, as do all GL calls after it.
        CGlExtensions::Init();
        dir = std::filesystem::temp_directory_path() / ("poi_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string image = (dir / "marker.png").string();
        std::vector<uint8_t> bgr(32 * 32 * 3, 200);
        QzimageHandle h = Qzimage_New();
        Qzimage_CreateFromByte24(h, 32, 32, bgr.data());
        Qzimage_Save(h, image.c_str(), 3);
        Qzimage_Delete(h);
        ext.SetExtents(0, 0, 0, 10000, 10000, 1000);
        ext.Calculate();
        airplane = std::make_unique<CAirplane>(&ext, &rect);
        frustum = std::make_unique<CViewFrustum>(*airplane, ext, rect);
        // SetView must run before the two reads below, since the frustum is given the matrices
        // that GL holds at that moment.
        SetView();
        float modelview[16], projection[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        const int viewport[4] = {0, 0, 512, 512};
        frustum->SetFrameState(modelview, projection, viewport);
        project = std::make_unique<CProject>(nullptr, nullptr, frustum.get(), &ext);
        for (int k = 0; k < kPoints; ++k) {
            // Point 205 falls in column 5 and row 2, so x is 550 and y is 250; the last one, at
            // 9950, still lies inside the 10000 wide extents.
            const double x = 50 + 100 * (k % kGrid), y = 50 + 100 * (k / kGrid);
            project->POIadd(999999, x, y, 10, 20, 40, image.c_str(), 1, 1, 0, 0, 0, 0, 255);
            const float sx = float((x - ext.m_centreX) / ext.m_largestSize);
            const float sy = float((y - ext.m_centreY) / ext.m_largestSize);
            const float sz = float((10 - ext.m_centreZ) / ext.m_largestSize);
            const float u = float(20 / ext.m_largestSize), w = float(40 / ext.m_largestSize);
            // The plain quad stands in a plane of constant y, u to either side and w upwards, so
            // 20 and 40 make a square of 40 before scaling. It does not turn to the camera.
            const float xs[4] = {-u, u, u, -u}, zs[4] = {0, 0, w, w}, ss[4] = {0, 1, 1, 0}, ts[4] = {0, 0, 1, 1};
            for (int i = 0; i < 4; ++i) {
                CVertexUV v;
                v.Set(sx + xs[i], sy, sz + zs[i], ss[i], ts[i]);
                quads.push_back(v);
            }
        }
        texture.Load(image.c_str(), 3, 1, 0, 0, 0, 0);
    }
    ~Fixture()
    {
        // The project holds pointers to the frustum and the extents, so it goes first. The removal
        // below takes an error code, so a failure cannot throw out of the destructor.
        project.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static void SetView()
    {
        glViewport(0, 0, 512, 512);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.1, 0.1, -0.1, 0.1, 0.1, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // GL applies the translation to the vertices first, which puts the eye at (0, -0.6, 0.4),
        // the position the benchmarks pass on for the distances.
        glRotatef(-60, 1, 0, 0);
        glTranslatef(0, 0.6f, -0.4f);
    }
};

// Built on the first call and shared by the three benchmarks, so the loading of 10000 points stays
// outside their timed loops.
Fixture& Shared()
{
    static Fixture f;
    return f;
}

void BM_PointsOfInterestFrame(benchmark::State& state)
{
    Fixture& f = Shared();
    Fixture::SetView();
    int frame = 0;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The camera drifts, so every frame sorts anew.
        const float dx = 0.001f * float(frame++ % 100);
        f.project->m_PointsOfInterest.Draw(dx, -0.6f, 0.4f, -60, 0, 0.95, nullptr);
        // Waits until GL has carried out the frame, so the time covers the drawing and not just
        // the issuing of commands.
        glFinish();
    }
    state.counters["points"] = kPoints;
}
BENCHMARK(BM_PointsOfInterestFrame)->Unit(benchmark::kMillisecond);

void BM_SortAlone(benchmark::State& state)
{
    Fixture& f = Shared();
    CArray<CDrawOrderItem> entries;
    // Sorts a copy, leaving the project's own entries alone. The copy carries over between
    // iterations, so later sorts start from the order of the previous frame.
    for (const CDrawOrderItem& item : f.project->m_PointsOfInterest.GetDrawEntries()) entries.Add(item);
    int frame = 0;
    for (auto _ : state) {
        const float dx = 0.001f * float(frame++ % 100);
        for (CDrawOrderItem& item : entries) item.SetDistance(dx, -0.6f, 0.4f);
        SortDrawOrderItems(entries);
        benchmark::DoNotOptimize(entries.GetData());
    }
}
BENCHMARK(BM_SortAlone)->Unit(benchmark::kMillisecond);

void BM_SameQuadsOneArray(benchmark::State& state)
{
    Fixture& f = Shared();
    Fixture::SetView();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        f.texture.Bind(GL_MODULATE);
        glColor4ub(242, 242, 242, 255);
        // Stride 0 means tightly packed vertices, so CVertexUV must hold s, t, x, y, z as five
        // floats in that order.
        glInterleavedArrays(GL_T2F_V3F, 0, f.quads.data());
        glDrawArrays(GL_QUADS, 0, GLsizei(f.quads.size()));
        glFinish();
    }
    glDisable(GL_TEXTURE_2D);
    state.counters["points"] = kPoints;
}
BENCHMARK(BM_SameQuadsOneArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
