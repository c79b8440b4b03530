// The request managers' share of a frame: 1,000 tile offers and the five
// Processing calls (the budget is 1% of a 16.7 ms frame), and the map-service
// texture upload beside a raw glTexImage2D of the same 512² BGRA pixels.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "EglContext.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/Project.h"
#include "scene/RequestManagers.h"
#include "scene/WMSTexture.h"

namespace {

CSpeedReading Flying() { return {false, true, 50.0}; }

void BM_ThousandOffersAndFiveProcessing(benchmark::State& state)
{
    // The tiles outlive the managers. Base tiles that want a texture level and their finest mesh; without a
    // server every started download fails at once and the tile is offered
    // again, as a frame of a busy flight does.
    std::vector<std::unique_ptr<CBlobBase>> tiles;
    for (int i = 0; i < 500; ++i) {
        auto t = std::make_unique<CBlobBase>();
        t->m_bMeshLoaded.store(1);
        t->m_Decision.m_nTextureLevel.store(3);
        t->m_Decision.m_nMeshState.store(1);
        tiles.push_back(std::move(t));
    }
    CProject project;
    CManagerRequestsModelsHighRes highRes;
    CManagerRequestsBlobsTS4 ts4;
    CManagerRequestsBlobsTS3 ts3;
    CManagerRequestsBlobsBase base;
    CManagerRequestsWmsTexture wms;
    for (CManagerRequestsCommon* m : std::initializer_list<CManagerRequestsCommon*>{&highRes, &ts4, &ts3, &base, &wms})
        m->SetSpeedReader(&Flying);
    for (auto _ : state) {
        uint32_t area = 1;
        for (auto& t : tiles) {
            base.ProposeTextureRequest(t.get(), 10, 5000 + int(area), area, area);
            base.ProposeMeshRequest(t.get(), 10, 5000 + int(area), area, area);
            ++area;
        }
        highRes.Processing(&project);
        ts4.Processing(&project);
        ts3.Processing(&project);
        benchmark::DoNotOptimize(base.Processing(&project));
        wms.Processing(&project);
    }
    state.counters["offers/frame"] = 1000;
}
BENCHMARK(BM_ThousandOffersAndFiveProcessing)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> Pixels()
{
    std::vector<uint8_t> p(512 * 512 * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7);
    return p;
}

void BM_WmsTextureUpload(benchmark::State& state)
{
    vortana::test::EglContext context(64, 64);
    if (!context.IsValid() || !CGlExtensions::Init()) {
        state.SkipWithError("no EGL context");
        return;
    }
    const std::vector<uint8_t> pixels = Pixels();
    CWMSTexture texture;
    for (auto _ : state) {
        texture.LoadTextureFromOpenGl(pixels.data(), 512, 512, FALSE);
        glFinish();
        texture.UnLoadTextureFromRamAndOpenGl();
    }
}
BENCHMARK(BM_WmsTextureUpload)->Unit(benchmark::kMicrosecond);

void BM_RawTexImage2D(benchmark::State& state)
{
    vortana::test::EglContext context(64, 64);
    if (!context.IsValid()) {
        state.SkipWithError("no EGL context");
        return;
    }
    const std::vector<uint8_t> pixels = Pixels();
    for (auto _ : state) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 512, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
    }
}
BENCHMARK(BM_RawTexImage2D)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
