// The weather's rain of 10,000 drops drawn as one immediate-mode quad each
// (DrawMeteo) beside the same quads from one vertex array, finished with
// glFinish so the driver's work is counted.
#include <benchmark/benchmark.h>

#include <GL/glu.h>

#include <cmath>
#include <vector>

#include "EglContext.h"
#include "SceneExtents.h"
#include "scene/Meteo.h"

namespace {

constexpr int kDrops = 10000;

// Eye at (0, 0, 200) looking along +y with z up, towards the rain centred at y = 1000. The camera
// array passed to DrawMeteo repeats this eye position.
void SetUpView()
{
    glViewport(0, 0, 256, 256);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, 1, 1, 100000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, 200, 0, 1000, 200, 0, 0, 1);
}

// Clears the shared lists first, so the new rain is the only one and sits at index 0, where
// BM_RainVertexArray takes it.
void FillRain()
{
    FreeMeteo();
    auto rain = std::make_unique<CMeteoRain>();
    rain->m_Center[1] = 1000;
    rain->m_Center[2] = 500;
    rain->m_DimX = rain->m_DimY = 300;
    rain->m_DropDimX = 1;
    rain->m_DropDimZ = 4;
    rain->m_Speed = 20;
    rain->m_Drops.resize(kDrops);
    for (auto& d : rain->m_Drops)
        d = {RandomBetween(-300, 300), RandomBetween(700, 1300), RandomBetween(0, 500)};
    // The list owns the rain from here on, until FreeMeteo.
    MeteoLists().rains.push_back(std::move(rain));
}

void BM_RainImmediateQuads(benchmark::State& state)
{
    vortana::test::EglContext context(256, 256);
    if (!context.IsValid()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    SetUpView();
    FillRain();
    CSceneExtents frame;
    frame.m_largestSize = 1;
    const double camera[3] = {0, 0, 200};
    for (auto _ : state) {
        DrawMeteo(frame, 1.0, camera);
        glFinish();
    }
    FreeMeteo();
    state.SetItemsProcessed(state.iterations() * kDrops);
}
// Wall-clock time also counts work on driver threads, which the main thread's CPU time would miss.
BENCHMARK(BM_RainImmediateQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same drops, moved the same way, as one array of quads.
void BM_RainVertexArray(benchmark::State& state)
{
    vortana::test::EglContext context(256, 256);
    if (!context.IsValid()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    SetUpView();
    FillRain();
    // Valid only until FreeMeteo below.
    CMeteoRain& rain = *MeteoLists().rains[0];
    // Four corners of five floats per drop, 200,000 floats in all, allocated once outside the
    // timed loop.
    std::vector<float> vertices(size_t(kDrops) * 4 * 5);
    for (auto _ : state) {
        glColor4f(1, 1, 1, 1);
        glDisable(GL_FOG);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR);
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        // The factors 0.5 and 2.0 are half the drop's width of 1 and height of 4 set in FillRain.
        const float rx = m[0] * 0.5f, ry = m[2] * 0.5f, uz = 2.0f;
        float* v = vertices.data();
        for (auto& d : rain.m_Drops) {
            // The test comes before the move: a drop at 10 is drawn at -10, then restarts between
            // 330 and 500 on the next pass.
            if (d[2] <= 0) d = {RandomBetween(-300, 300), RandomBetween(700, 1300), RandomBetween(330, 500)};
            d[2] -= rain.m_Speed;
            const float x = float(d[0]), y = float(d[1]), z = float(d[2]);
            // Each row is u, v, x, y, z, the order GL_T2F_V3F expects, with corners going round
            // the quad as GL_QUADS needs.
            const float q[4][5] = {{0, 0, x - rx, y - ry, z - uz},
                                   {0, 1, x - rx, y - ry, z + uz},
                                   {1, 1, x + rx, y + ry, z + uz},
                                   {1, 0, x + rx, y + ry, z - uz}};
            for (const auto& c : q)
                for (float f : c) *v++ = f;
        }
        // Stride 0 means tightly packed vertices. This call also enables the vertex and texture
        // coordinate arrays, hence the two disables after the draw.
        glInterleavedArrays(GL_T2F_V3F, 0, vertices.data());
        glDrawArrays(GL_QUADS, 0, kDrops * 4);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_BLEND);
        glFinish();
    }
    FreeMeteo();
    // Counts drops, so the reported rate is drops per second and compares directly with the
    // immediate-mode run.
    state.SetItemsProcessed(state.iterations() * kDrops);
}
BENCHMARK(BM_RainVertexArray)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
