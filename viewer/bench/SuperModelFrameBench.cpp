// One frame of a 29 x 37 super-model of detailed tiles at 1280 x 1024 on the
// software rasteriser, beside a bare loop that draws the same vertex arrays
// with the same textures; and the check of an up-to-date Drape folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "EglContext.h"
#include "GlExtensions.h"
#include "scene/Scene.h"
#include "TextureBuffer.h"
#include "scene/Project.h"
#include "scene/SuperModel.h"

namespace {

namespace fs = std::filesystem;

// Members are built in the order they are declared, and that order matters. The EGL context comes
// first because the constructor body and the model make GL calls, and it goes last for the same
// reason. The project takes the address of focus, model refers into project, and the frustum is
// given airplane, scene and rect, so each of these must stand after what it uses.
struct Fixture {
    vortana::test::EglContext context{1280, 1024};
    fs::path folder = fs::temp_directory_path() / ("supermodel_bench_" + std::to_string(::getpid()));
    int32_t focus = 0;
    CSceneExtents scene;
    CProject project{&focus};
    CSuperModelXXX& model = project.m_SuperModel;
    CAirplane airplane;
    CViewRect rect{0, 0, 1280, 1024};
    CViewFrustum frustum{airplane, scene, rect};

    Fixture()
    {
        CGlExtensions::Init();
        fs::create_directories(folder / "Drape");
        std::vector<uint8_t> bytes;
        auto put = [&](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        auto i32 = [&](int32_t v) { put(&v, 4); };
        auto f64 = [&](double v) { put(&v, 8); };
        // The terrain file is packed by hand with no padding, so widths and order here must match
        // what Load reads. Each tile record is seven 32-bit integers. The five after i and j are
        // the same for all tiles and step by 901 up to 3604, which is 25 short of the 3629 heights
        // written below.
        i32(0);
        for (double v : {0.0, 0.0, 1.0, 900.0, 150.0}) f64(v);
        i32(901);
        i32(0);
        for (double v : {0.0, 0.0, 0.0, 29 * 900.0, 37 * 900.0, 400.0}) f64(v);
        i32(29 * 37);
        for (int i = 0; i < 29; ++i)
            for (int j = 0; j < 37; ++j)
                for (int32_t v : {i, j, 0, 901, 1802, 2703, 3604}) i32(v);
        i32(4 * 901 + 25);
        for (int k = 0; k < 4 * 901 + 25; ++k) {
            // The remainder runs from 0 to 10, so heights lie between 100 and 600 and neighbours
            // differ sharply: k = 0, 1, 2, 3 give 100, 300, 500 and 150.
            const float h = 100.0f + 50.0f * float((k * 37) % 11);
            put(&h, 4);
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Load opens the same path.
        std::ofstream((folder / "terrain.smq").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::vector<uint8_t> px(32 * 32 * 3);
        for (int i = 0; i < 29; ++i)
            for (int j = 0; j < 37; ++j) {
                // The sum wraps at 256. Tile (1, 2) starts at 8 + 10 = 18, so adjacent tiles get
                // shifted pictures.
                for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t(i * 8 + j * 5 + k);
                CByteArray buffer;
                BuildRGBTextureBuffer(px.data(), 32, 32, buffer);
                std::ofstream((folder / "Drape" / (std::to_string(i) + "_" + std::to_string(j) + ".txc")).string(),
                              std::ios::binary)
                    .write(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
            }
        model.Load(scene, (folder / "terrain.smq").string().c_str());
        model.CreateModels(project);
        glViewport(0, 0, 1280, 1024);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -1.3f);
        glRotatef(-50, 1, 0, 0);
        frustum.SetupProjection(0, 0, 0, 1.0f);
    }
    ~Fixture()
    {
        // The overload with an error code reports failure instead of throwing, which matters
        // because an exception leaving a destructor ends the process.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The fixture is built on the first call, outside the timed loops, and lives until the process
// exits. The benchmarks here share its GL state, so what one leaves switched on is seen by the
// next.
Fixture& Shared()
{
    static Fixture f;
    return f;
}

void SuperModelFrame(benchmark::State& state)
{
    Fixture& f = Shared();
    // The constructor does not look at the result of Load, so the tile count, 1073 when all is
    // well, is what shows that there is something to draw.
    if (f.model.GetDetailedTileCount() != 29 * 37) {
        state.SkipWithError("super-model did not load");
        return;
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        f.model.Draw(f.frustum, nullptr);
        // GL calls may only queue work. Waiting here puts the rasterising itself inside the
        // measured frame.
        glFinish();
    }
}
BENCHMARK(SuperModelFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BareLoopFrame(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<std::vector<CVertexUV>> arrays;
    std::vector<GLuint> textures;
    std::vector<uint32_t> strip;
    // The same tiles as the super-model draws: those its last frame found visible.
    f.model.Draw(f.frustum, nullptr);
    for (int i = 0; i < 29; ++i)
        for (int j = 0; j < 37; ++j) {
            // A tile's key is i * 10000 + j, so tile (3, 12) is 30012; keys stay distinct as long
            // as j is below 10000.
            CBlobSuperModelXXX* tile = f.model.GetBlob(uint32_t(i) * 10000u + uint32_t(j));
            if (tile->GetDecision().m_nDetailState.load() == 0) continue;
            std::vector<CVertexUV> v;
            std::vector<CTriangle> t;
            tile->GetVertexAndTriangleLastDraw(v, t);
            // The strip is rebuilt from the triangle list by taking two indices of the first
            // triangle and then the last index of each one, so n triangles give n + 2 indices. It
            // is taken from one tile and used for them all, which relies on the tiles sharing the
            // same vertex order.
            if (strip.empty()) {
                strip = {t[0].i0, t[0].i1};
                for (const CTriangle& tri : t) strip.push_back(tri.i2);
            }
            arrays.push_back(std::move(v));
            textures.push_back(tile->GetDrape().GetTextureName());
        }
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (size_t k = 0; k < arrays.size(); ++k) {
            glBindTexture(GL_TEXTURE_2D, textures[k]);
            // This format with stride 0 means five packed floats per vertex, texture coordinates
            // before position, so CVertexUV must keep that layout. The pointer is to client
            // memory, and arrays must not change while the loop runs.
            glInterleavedArrays(GL_T2F_V3F, 0, arrays[k].data());
            glDrawElements(GL_TRIANGLE_STRIP, GLsizei(strip.size()), GL_UNSIGNED_INT, strip.data());
        }
        glFinish();
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    state.counters["tiles"] = double(arrays.size());
}
BENCHMARK(BareLoopFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void UpToDateDrapeFolder(benchmark::State& state)
{
    Fixture& f = Shared();
    const fs::path prep = f.folder / "Prep";
    fs::create_directories(prep);
    // Each .jpg is written before its .txc, so the .txc is not the older of the two. The folder
    // lies inside the fixture's, which removes it at exit.
    for (int k = 0; k < 200; ++k) {
        std::ofstream((prep / (std::to_string(k) + "_0.jpg")).string()) << "x";
        std::ofstream((prep / (std::to_string(k) + "_0.txc")).string()) << "x";
    }
    for (auto _ : state) benchmark::DoNotOptimize(f.model.PrepareDrapeTextures(prep.string().c_str()));
}
BENCHMARK(UpToDateDrapeFolder)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
