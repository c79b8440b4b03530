// Tile information and tile meshes:
//  - a model's TIN information for 10,000 base tiles from the compact form
//    against its text twin, from the bytes (parse and read) and from a
//    parsed description (read only), with the ratio measured side by side;
//  - the build of a 65 x 65-vertex tile mesh with three ancestor arrays;
//  - the deep copy of that mesh beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MemoryIniFile.h"
#include "scene/Mesh.h"
#include "scene/TinInfo.h"

namespace {

constexpr int kSide = 100;  // 100 x 100 = 10,000 base tiles
// The edge of a tile in ground units. The text form below spells it out as a literal 256, so a
// change here must be made there too.
constexpr double kBlob = 256;
constexpr double kCellSize = 2.0;
constexpr uint32_t kTextureSide = 128;

// Makes the numbers of one base tile from its indices, so both forms can be filled from the same
// values. Element(2, 3) has XMin 600512.1, 4205 points at level 0 and 1005 at level 4. The indices
// must fit a byte and the counts 16 bits; with 100 tiles a side the largest triangle count is 2 *
// 4398 - 3 = 8793.
CTinInfoElement Element(int i, int j)
{
    CTinInfoElement e;
    e.I = static_cast<uint8_t>(i);
    e.J = static_cast<uint8_t>(j);
    e.XMin = 600000.1 + i * kBlob;
    e.YMin = 4900000.3 + j * kBlob;
    e.XMax = e.XMin + kBlob;
    e.YMax = e.YMin + kBlob;
    e.ZMin = 100 + 0.37 * i;
    e.ZMax = e.ZMin + 80.5 + 0.11 * j;
    for (int k = 0; k < 5; ++k) {
        e.NPoints[k] = static_cast<uint16_t>(4200 - 800 * k + i + j);
        e.NTriangles[k] = static_cast<uint16_t>(2 * e.NPoints[k] - 3);
    }
    return e;
}

std::string Num(double v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The same description in two encodings. A field changed in one has to be changed in the other, or
// the two benchmarks no longer read equal data.
struct Twins {
    std::string text;
    CByteArray compact;
};

// The lambda runs once, on the first call, and later callers get the same constant object. The
// text is appended in the same pass that packs the compact records, so both hold the tiles in the
// same order, with j running fastest.
const Twins& Descriptions()
{
    static const Twins twins = [] {
        Twins t;
        CTinInfoHeader h;
        h.ElementsX = h.ElementsY = kSide;
        h.XMin = 600000.1;
        h.YMin = 4900000.3;
        h.XMax = h.XMin + kSide * kBlob;
        h.YMax = h.YMin + kSide * kBlob;
        h.ZMin = 100;
        h.ZMax = 300;
        for (int k = 0; k < 5; ++k) {
            // Each level has a quarter of the points of the one before: 40000000, 10000000,
            // 2500000, 625000, 156250. These are round totals, not sums over the tiles.
            h.NPoints[k] = 40000000 >> (2 * k);
            h.NTriangles[k] = 2 * h.NPoints[k];
        }
        h.Tolerance = 0.25;
        h.BlobSize = kBlob;
        std::string& s = t.text;
        s = "[ALL]\r\nElementsX=" + std::to_string(kSide) + "\r\nElementsY=" + std::to_string(kSide) + "\r\n";
        // The heights and the tolerance are written as literals here and must agree with the
        // header fields set above.
        s += "xMin=" + Num(h.XMin) + "\r\nyMin=" + Num(h.YMin) + "\r\nzMin=100\r\nxMax=" + Num(h.XMax) +
             "\r\nyMax=" + Num(h.YMax) + "\r\nzMax=300\r\nTolerance=0.25\r\n";
        // Level 0 has no suffix, so its key is nPoints while level 1 is nPoints_1.
        const char* suffix[5] = {"", "_1", "_2", "_3", "_4"};
        for (int k = 0; k < 5; ++k) {
            s += std::string("nPoints") + suffix[k] + "=" + std::to_string(h.NPoints[k]) + "\r\n";
            s += std::string("nTriangles") + suffix[k] + "=" + std::to_string(h.NTriangles[k]) + "\r\n";
        }
        s += "BlobSize=256\r\n";
        std::vector<uint8_t>& bytes = t.compact.vec();
        // The compact layout is the header record, a 32-bit tile count and then the tile records
        // back to back. The kRecordSize constants, not sizeof, set how many bytes of each struct
        // are copied, and the values keep the byte order of the machine.
        bytes.resize(CTinInfoHeader::kRecordSize + 4);
        std::memcpy(bytes.data(), &h, CTinInfoHeader::kRecordSize);
        const int32_t count = kSide * kSide;
        std::memcpy(bytes.data() + CTinInfoHeader::kRecordSize, &count, 4);
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j) {
                const CTinInfoElement e = Element(i, j);
                const auto* raw = reinterpret_cast<const uint8_t*>(&e);
                bytes.insert(bytes.end(), raw, raw + CTinInfoElement::kRecordSize);
                const std::string name = "El_" + std::to_string(i) + "_" + std::to_string(j);
                s += "[" + name + "]\r\nPath=" + name + ".tin\r\n";
                s += "xMin=" + Num(e.XMin) + "\r\nyMin=" + Num(e.YMin) + "\r\nzMin=" + Num(e.ZMin) + "\r\n";
                s += "xMax=" + Num(e.XMax) + "\r\nyMax=" + Num(e.YMax) + "\r\nzMax=" + Num(e.ZMax) + "\r\n";
                // The texture corner repeats the tile's own XMin and YMax. The compact record gets
                // no separate value for it, nor for the path.
                s += "xMinTextGeoref=" + Num(e.XMin) + "\r\nyMaxTextGeoref=" + Num(e.YMax) + "\r\n";
                for (int k = 0; k < 5; ++k) {
                    s += std::string("nPoints") + suffix[k] + "=" + std::to_string(e.NPoints[k]) + "\r\n";
                    s += std::string("nTriangles") + suffix[k] + "=" + std::to_string(e.NTriangles[k]) + "\r\n";
                }
            }
        return t;
    }();
    return twins;
}

// The whole road from the bytes of a description to the three pools.
bool ReadFromText(CTinInfo& info)
{
    CByteArray bytes;
    // The text is copied into a fresh array on each call, so that copy counts in the measured
    // time. The compact reader passes the shared bytes directly.
    bytes.vec().assign(Descriptions().text.begin(), Descriptions().text.end());
    CMemoryIniFile ini;
    // Read runs only if the parse succeeded, so false can mean that either step refused.
    return ini.LoadFromBuffer(bytes) && info.Read(nullptr, ini, kCellSize, kTextureSide);
}

bool ReadFromCompact(CTinInfo& info)
{
    CMemoryIniFile ini;
    return ini.ReadTinInfo(nullptr, Descriptions().compact) && info.Read(nullptr, ini, kCellSize, kTextureSide);
}

void BM_TinInfoFromBytes_Compact(benchmark::State& state)
{
    CTinInfo info;
    for (auto _ : state)
        if (!ReadFromCompact(info)) state.SkipWithError("compact description refused");
    // One iteration handles 10,000 tiles, so the reported rate is tiles per second, not
    // descriptions per second.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_TinInfoFromBytes_Compact)->Unit(benchmark::kMillisecond);

void BM_TinInfoFromBytes_Text(benchmark::State& state)
{
    CTinInfo info;
    for (auto _ : state)
        if (!ReadFromText(info)) state.SkipWithError("text description refused");
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_TinInfoFromBytes_Text)->Unit(benchmark::kMillisecond);

// CTinInfo::Read alone over descriptions parsed once.
void BM_TinInfoRead(benchmark::State& state)
{
    // The benchmark argument picks the form: 1 for compact, 0 for text. Only the chosen one is
    // parsed into ini.
    const bool compact = state.range(0) == 1;
    CMemoryIniFile ini;
    CByteArray bytes;
    bytes.vec().assign(Descriptions().text.begin(), Descriptions().text.end());
    if (!(compact ? ini.ReadTinInfo(nullptr, Descriptions().compact) : ini.LoadFromBuffer(bytes))) {
        state.SkipWithError("description refused");
        return;
    }
    CTinInfo info;
    for (auto _ : state)
        if (!info.Read(nullptr, ini, kCellSize, kTextureSide)) state.SkipWithError("read failed");
    state.SetLabel(compact ? "compact" : "text");
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_TinInfoRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Both forms in every iteration, so the ratio comes from the same run.
void BM_TinInfoCompactSpeedup(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CTinInfo info;
    double text = 0, compact = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ReadFromText(info);
        // One clock reading ends the text half and starts the compact half, so no time falls
        // between them.
        const auto t1 = Clock::now();
        ReadFromCompact(info);
        const auto t2 = Clock::now();
        text += std::chrono::duration<double>(t1 - t0).count();
        compact += std::chrono::duration<double>(t2 - t1).count();
    }
    // The sums are in seconds over all iterations. With 50 iterations, 2.0 s of text and 0.1 s of
    // compact give 40 ms, 2 ms and a speedup of 20.
    state.counters["text_ms"] = 1000 * text / state.iterations();
    state.counters["compact_ms"] = 1000 * compact / state.iterations();
    state.counters["speedup"] = compact > 0 ? text / compact : 0;
}
BENCHMARK(BM_TinInfoCompactSpeedup)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- tile mesh ------------------------------------------------------------------

constexpr int kGrid = 65;

// Packs the mesh as a vertex count, three doubles per vertex, a strip count and the strips. That
// is 4 + 4225 * 24 bytes of vertices, then 4 + 64 * 528 bytes of strips, 135200 in all.
std::vector<uint8_t> TileBlock()
{
    std::vector<uint8_t> b;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto putDouble = [&](double d) {
        uint8_t raw[8];
        std::memcpy(raw, &d, 8);
        b.insert(b.end(), raw, raw + 8);
    };
    put32(kGrid * kGrid);
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            // Vertices stand 4 units apart, so 64 steps span the 256 units of the tile's extent in
            // TileFrames. Heights run from 84 to 132, inside its range of 0 to 200.
            putDouble(600000.0 + 4.0 * i);
            putDouble(4900000.0 + 4.0 * j);
            putDouble(100.0 + 0.5 * i - 0.25 * j);
        }
    put32(kGrid - 1);
    for (int j = 0; j + 1 < kGrid; ++j) {
        put32(1);
        put32(2 * kGrid);
        for (int i = 0; i < kGrid; ++i) {
            // Each strip zigzags between two vertex rows, starting on the higher-numbered one: 65,
            // 0, 66, 1 and so on for the first. Its 130 indices make 128 triangles, or 8192 over
            // the 64 strips.
            put32(static_cast<uint32_t>((j + 1) * kGrid + i));
            put32(static_cast<uint32_t>(j * kGrid + i));
        }
    }
    return b;
}

// The extent is the low corner followed by the high corner. The other frames are left edge, top
// edge and two side lengths, so own starts at y 4900256 and reaches down to 4900000. Each ancestor
// frame encloses the tile; in father it covers a quarter of each side.
struct TileFrames {
    CSceneExtents scene;
    double extent[6] = {600000, 4900000, 0, 600256, 4900256, 200};
    double own[4] = {600000, 4900256, 256, 256};
    double father[4] = {600000, 4901024, 1024, 1024};
    double grand[4] = {599000, 4904096, 4096, 4096};
    double grandGrand[4] = {590000, 4940000, 40000, 40000};
    TileFrames() { scene.SetExtents(580000, 4880000, 0, 640000, 4940000, 2000), scene.Calculate(); }
};

void BM_MeshCreateWithGrandGrandFather(benchmark::State& state)
{
    const std::vector<uint8_t> block = TileBlock();
    const TileFrames f;
    // One mesh serves every iteration, so after the first pass each build replaces an existing
    // mesh.
    CMesh mesh;
    for (auto _ : state)
        if (!mesh.CreateWithGrandGrandFather(&f.scene, block.data(), block.size(), TRUE, f.extent, f.own, f.father,
                                             f.grand, TRUE, f.grandGrand))
            state.SkipWithError("mesh refused");
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    state.SetLabel("items = vertices");
}
BENCHMARK(BM_MeshCreateWithGrandGrandFather);

// Adds up the vertex array, the strip at 4 bytes an index and the three ancestor coordinate
// arrays. Both copy benchmarks use this figure, so their byte rates can be compared; an array
// added to the mesh copy should be added here as well.
size_t MeshBytes(const CMesh& m)
{
    return m.GetVertices().vec().size() * sizeof(CVertexUV) + m.GetStrip().GetNumIndex() * 4u +
           (m.GetFatherCoords().vec().size() + m.GetGrandFatherCoords().vec().size() +
            m.GetGrandGrandFatherCoords().vec().size()) *
               sizeof(float);
}

void BM_MeshCopyFrom(benchmark::State& state)
{
    const std::vector<uint8_t> block = TileBlock();
    const TileFrames f;
    CMesh source, tile;
    source.CreateWithGrandGrandFather(&f.scene, block.data(), block.size(), TRUE, f.extent, f.own, f.father, f.grand,
                                      TRUE, f.grandGrand);
    for (auto _ : state) {
        tile.CopyFrom(source, nullptr, 7);
        // Handing the vertex pointer to the library keeps the compiler from dropping a copy whose
        // result is not read.
        benchmark::DoNotOptimize(tile.GetVertices().GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MeshBytes(source)));
}
BENCHMARK(BM_MeshCopyFrom);

// The same bytes copied into fresh buffers with memcpy, as a copy into a
// mesh allocates its arrays anew.
void BM_MeshCopyFrom_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t> block = TileBlock();
    const TileFrames f;
    CMesh source;
    source.CreateWithGrandGrandFather(&f.scene, block.data(), block.size(), TRUE, f.extent, f.own, f.father, f.grand,
                                      TRUE, f.grandGrand);
    const size_t bytes = MeshBytes(source);
    // Filling the source writes to all its pages beforehand, so the loop does not pay for their
    // first use.
    std::vector<uint8_t> from(bytes, 1);
    for (auto _ : state) {
        // Plain new leaves the bytes unset, where make_unique would zero them first and add a
        // second pass over the memory. Freeing the buffer also falls inside the iteration.
        std::unique_ptr<uint8_t[]> to(new uint8_t[bytes]);
        std::memcpy(to.get(), from.data(), bytes);
        benchmark::DoNotOptimize(to.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MeshCopyFrom_Memcpy);

}  // namespace

BENCHMARK_MAIN();
