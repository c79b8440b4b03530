// Cutting features into a model of 1,000,000 points (4 x 4 elements of a
// 1,000 x 1,000 node grid, levels 1 and 2 on grids of 126 and 51 nodes an
// element side): 1,000 building outlines as cut lines (kind 3) and 1,000
// footprints as replace polygons (kind 4), one level per run. Each run
// starts from a fresh copy of the model; seconds per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../../tin/tests/TinModelWriter.h"
#include "AdoTypes.h"
#include "IniFile.h"
#include "ShapeWriterFast.h"
#include "TinMesh.h"

namespace {

namespace fs = std::filesystem;

// Times TinIntersect cutting a thousand squares into a generated terrain model, one kind of input
// and one level per registered run. The fixture, built on first use, writes an untouched model
// with its two coarser levels, then two shapefiles derived from the same squares. Before each
// timed call the benchmark copies that model to a working folder and opens the copy with the clock
// stopped. The cuts thus meet the same starting files whatever ran before.
constexpr int kElements = 4;
constexpr int kCells = 250;  // full TIN cells an element side, spacing 1
constexpr int kBuildings = 1000;

double Hills(double x, double y) { return 200.0 + 20.0 * std::sin(x / 57.0) * std::cos(y / 43.0) + 0.01 * x; }

// Fills the arrays with a square of n x n cells: (n + 1)² nodes row by row and 2n² triangles. For
// n = 250 that is 63,001 points and 125,000 triangles, for 125 it is 15,876 and 31,250, for 50 it
// is 2,601 and 5,000. The arrays are emptied first because the caller reuses them from level to
// level.
void Grid(double x0, double y0, double size, int n, CPoint3DArray& points, CTriangleArray& triangles)
{
    points.RemoveAll();
    triangles.RemoveAll();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            // Multiplying before dividing makes the last node land exactly on x0 + size, so
            // neighbouring elements get identical coordinates along their common edge.
            const double x = x0 + size * i / n, y = y0 + size * j / n;
            points.Add(CPoint3D(x, y, Hills(x, y)));
        }
    auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Both halves of the cell run counter-clockwise and share the diagonal from (i, j) to
            // (i + 1, j + 1).
            triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
            triangles.Add(CTriangle(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
        }
}

// Writes each ring as one feature of a single part. A ring is a flat list x, y, x, y; features are
// numbered from 1 in the ID field.
void WriteShape(const std::string& path, EnumShapeType type, const std::vector<std::vector<double>>& rings,
                bool withZ)
{
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id;
    id.strName = "ID", id.lType = 3;
    fields.Add(id);
    CShapeWriterFast w;
    w.BeginCreate(path.c_str(), fields, type);
    int n = 0;
    for (const std::vector<double>& r : rings) {
        CUIntArray parts;
        // The part's length in points, not numbers: a closed square has 10 numbers, so 5 points.
        parts.Add(static_cast<unsigned>(r.size() / 2));
        CArray<double> x, y, z, m;
        for (size_t k = 0; k + 1 < r.size(); k += 2) {
            x.Add(r[k]), y.Add(r[k + 1]);
            // Heights sit 8 above the ground at each corner. Without Z the array stays empty, as m
            // does in both cases.
            if (withZ) z.Add(Hills(r[k], r[k + 1]) + 8.0);
        }
        CArray<COleVariant> row;
        row.Add(COleVariant(int32_t(++n)));
        w.WriteFeature(parts, x, y, z, m, row);
    }
    w.EndCreate();
}

struct Fixture {
    fs::path folder, pristine, work;
    std::string outlines, footprints;

    Fixture()
    {
        std::string tmpl = (fs::temp_directory_path() / "tin-intersect-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        pristine = folder / "pristine";
        work = folder / "work";
        fs::create_directories(pristine);
        const fs::path ini = pristine / "dtm.ini";
        // Totals over all elements, indexed by level; slot 0 stays unused because the level loops
        // start at 1.
        unsigned levelPoints[3] = {}, levelTriangles[3] = {};
        {
            tintest::ModelWriter writer(ini, kCells, 0.001);
            CIniFile keys;
            keys.Open(ini.c_str());
            for (int r = 0; r < kElements; ++r)
                for (int c = 0; c < kElements; ++c) {
                    CPoint3DArray pts;
                    CTriangleArray tris;
                    Grid(c * kCells, r * kCells, kCells, kCells, pts, tris);
                    CTinBuilder builder;
                    builder.Load(pts, &tris, 0.001);
                    writer.Add(c, r, builder, 0, 0);
                    for (int level = 1; level <= 2; ++level) {
                        // 125 cells give a node every 2 units and 50 cells every 5, against 1 in
                        // the full TIN.
                        Grid(c * kCells, r * kCells, kCells, level == 1 ? 125 : 50, pts, tris);
                        CTinBuilder strips;
                        strips.Load(pts, &tris, 0.001);
                        const std::string name =
                            "El_" + std::to_string(c) + "_" + std::to_string(r) + ".ts" + std::to_string(level);
                        strips.Save((writer.Folder() / name).c_str());
                        keys.WriteElementInt(c, r, ("nPoints_" + std::to_string(level)).c_str(), pts.GetSize());
                        keys.WriteElementInt(c, r, ("nTriangles_" + std::to_string(level)).c_str(), tris.GetSize());
                        // Nodes on shared edges count once for every element holding them: level 1
                        // totals 16 x 15,876 = 254,016 points.
                        levelPoints[level] += static_cast<unsigned>(pts.GetSize());
                        levelTriangles[level] += static_cast<unsigned>(tris.GetSize());
                    }
                }
            writer.Finish();
            for (int level = 1; level <= 2; ++level) {
                keys.WriteUInt("ALL", ("nPoints_" + std::to_string(level)).c_str(), levelPoints[level]);
                keys.WriteUInt("ALL", ("nTriangles_" + std::to_string(level)).c_str(), levelTriangles[level]);
            }
        }
        std::FILE* fp = std::fopen((pristine / "dtm" / "dtm.imd").c_str(), "wb");
        if (fp) {
            std::fputs("[GENERAL]\r\nSUPERMODEL=1\r\n", fp);
            std::fclose(fp);
        }
        // Footprints of 6 to 14 a side on a jittered lattice, outlines one
        // unit outside them.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> side(6.0, 14.0), jitter(-4.0, 4.0);
        std::vector<std::vector<double>> squares, rings;
        // The square root of 1000 rounds up to 32 squares a row, so the pitch is 1000 / 32 =
        // 31.25.
        const int across = static_cast<int>(std::ceil(std::sqrt(kBuildings)));
        const double pitch = kElements * kCells / static_cast<double>(across);
        for (int k = 0; k < kBuildings; ++k) {
            // A square reaches at most 4 (jitter) + 7 (half side) + 1 (outline margin) = 12 from
            // its lattice point. Half the pitch is 15.625, so no two outlines touch and none
            // leaves the model. Raising the count or the sizes has to keep that margin.
            const double cx = (k % across + 0.5) * pitch + jitter(rng), cy = (k / across + 0.5) * pitch + jitter(rng);
            const double h = side(rng) / 2;
            // Corners run clockwise, the direction shapefiles use for outer rings, and the first
            // is repeated to close the ring. The argument widens the square on all sides.
            auto ring = [&](double e) {
                const double a = h + e;
                return std::vector<double>{cx - a, cy - a, cx - a, cy + a, cx + a, cy + a, cx + a, cy - a, cx - a, cy - a};
            };
            squares.push_back(ring(0));
            rings.push_back(ring(1.0));
        }
        footprints = (folder / "footprints.shp").string();
        outlines = (folder / "outlines.shp").string();
        WriteShape(footprints, SHP_POLYGON_Z, squares, true);
        WriteShape(outlines, SHP_POLYLINE, rings, false);
    }
    ~Fixture() { fs::remove_all(folder); }

    void Reset() const
    {
        // On the first call there is no working folder yet, and remove_all simply finds nothing to
        // delete.
        fs::remove_all(work);
        fs::copy(pristine, work, fs::copy_options::recursive);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// range(0): kind (3 outlines, 4 footprints); range(1): level.
void BM_TinIntersect(benchmark::State& state)
{
    Fixture& f = fixture();
    const int kind = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        f.Reset();
        CIniFile ini;
        ini.Open((f.work / "dtm.ini").c_str());
        CTinMesh mesh;
        mesh.TinOpen(ini, 0, nullptr);
        COrbalDatasetInfo source;
        source.Reset();
        source.SourceType = 0;
        source.Path = (kind == 3 ? f.outlines : f.footprints).c_str();
        state.ResumeTiming();
        // Exactly one of the three level flags is true in each run, so every level is timed by
        // itself.
        const int ok = mesh.TinIntersect(89, kind == 3 ? 91 : 92, ini, level == 0, level == 1, level == 2, source,
                                         static_cast<DataType>(kind), nullptr, 1, 1);
        if (!ok) state.SkipWithError("TinIntersect failed");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_TinIntersect)
    ->ArgNames({"kind", "level"})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
