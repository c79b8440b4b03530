// A 1,000,000-triangle TRISET drawn through its object list beside the same
// arrays drawn by a bare glDrawElements call; the file loaded in its text and
// binary forms (bytes per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EglContext.h"
#include "GlHeaders.h"
#include "GraphicObjectList.h"
#include "GraphicsFileWriter.h"
#include "TriSetGl.h"

namespace {

// One Fixture, shared by all the benchmarks, creates the GL context and writes the same mesh to a
// text and a binary file. The two draw benchmarks load the binary file before timing and differ
// only in how the triangles reach GL, while BM_Load times the loading itself. The GL calls rely on
// the fixture's context, so Shared() has to run before Setup().
constexpr int kSide = 708;  // (708 - 1)^2 x 2 = 999,698 triangles, about a million

struct Fixture {
    std::unique_ptr<vortana::test::EglContext> context;
    std::string textPath, binaryPath;
    CSceneExtents ext;
    size_t textBytes = 0, binaryBytes = 0;

    Fixture()
    {
        context = std::make_unique<vortana::test::EglContext>(256, 256);
        const std::string dir =
            (std::filesystem::temp_directory_path() / ("gra_bench_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        textPath = dir + "/mesh.txt.gra";
        binaryPath = dir + "/mesh.bin.gra";
        CPoint3DArray points;
        CTriangleArray triangles;
        // Points go in row by row, so point (x, y) has index y * kSide + x. Heights run from 0 to
        // 10, matching the extents below: x = 2, y = 1 gives 17 % 11 = 6.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) points.Add(CPoint3D(x, y, (x * 7 + y * 3) % 11));
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                // The corners of one cell: x = 1, y = 2 gives a = 1417, b = 1418, c = 2125, d =
                // 2126. Both triangles share the diagonal a-d and wind the same way.
                const uint32_t a = uint32_t(y * kSide + x), b = a + 1, c = a + kSide, d = c + 1;
                triangles.Add(CTriangle(a, b, d));
                triangles.Add(CTriangle(a, d, c));
            }
        for (bool binary : {false, true}) {
            CGraphicsFileWriter w;
            w.Open((binary ? binaryPath : textPath).c_str(), binary, FALSE, FALSE, FALSE, FALSE);
            w.WriteColor(200, 180, 120, 255);
            w.WriteTriSet(points, triangles, -1);
            w.Close();
        }
        // Sizes are taken after Close(), once the files are complete; BM_Load turns them into
        // bytes per second.
        textBytes = std::filesystem::file_size(textPath);
        binaryBytes = std::filesystem::file_size(binaryPath);
        ext.SetExtents(0, 0, 0, kSide, kSide, 10);
        ext.Calculate();
    }
    ~Fixture()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(std::filesystem::path(textPath).parent_path(), ec);
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

void Setup()
{
    glViewport(0, 0, 256, 256);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.6, 0.6, -0.6, 0.6, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void BM_ListDraw(benchmark::State& state)
{
    Fixture& f = Shared();
    CGraphicObjectList list;
    list.Load(nullptr, f.binaryPath.c_str(), &f.ext, nullptr, nullptr, 0);
    Setup();
    // An untimed first draw keeps one-time costs out of the measurement.
    list.Draw(0, 0, 0, 0, 0, 1.0, 1.0f, nullptr);
    glFinish();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        list.Draw(0, 0, 0, 0, 0, 1.0, 1.0f, nullptr);
        // Without glFinish the loop could time only the queuing of commands, not the drawing.
        glFinish();
    }
    state.counters["triangles"] = double((kSide - 1) * (kSide - 1) * 2);
}
BENCHMARK(BM_ListDraw)->Unit(benchmark::kMillisecond);

void BM_BareDrawElements(benchmark::State& state)
{
    Fixture& f = Shared();
    CGraphicObjectList list;
    list.Load(nullptr, f.binaryPath.c_str(), &f.ext, nullptr, nullptr, 0);
    // The cast is unchecked, so index 2 has to be the triangle set; changing what the fixture
    // writes can move it. The mesh belongs to list, which must outlive the draws.
    auto* mesh = static_cast<CTriSetGl*>(list.GetAt(2));
    Setup();
    // The same colour as the fixture writes to the file, set by hand because this path bypasses
    // the list's drawing.
    glColor4ub(200, 180, 120, 255);
    glInterleavedArrays(GL_V3F, 0, mesh->m_geo.m_plain.GetData());
    glDrawElements(GL_TRIANGLES, 3 * mesh->m_triangles.GetSize(), GL_UNSIGNED_INT, mesh->m_triangles.GetData());
    glFinish();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glInterleavedArrays(GL_V3F, 0, mesh->m_geo.m_plain.GetData());
        glDrawElements(GL_TRIANGLES, 3 * mesh->m_triangles.GetSize(), GL_UNSIGNED_INT, mesh->m_triangles.GetData());
        glFinish();
    }
}
BENCHMARK(BM_BareDrawElements)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state)
{
    Fixture& f = Shared();
    const bool binary = state.range(0) != 0;
    const std::string& path = binary ? f.binaryPath : f.textPath;
    for (auto _ : state) {
        // Built inside the loop, so each pass starts empty and its destruction is timed too.
        CGraphicObjectList list;
        benchmark::DoNotOptimize(list.Load(nullptr, path.c_str(), &f.ext, nullptr, nullptr, 0));
    }
    // The two forms differ in size, so compare time per iteration as well as the byte rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(binary ? f.binaryBytes : f.textBytes));
    state.SetLabel(binary ? "binary" : "text");
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
