// Reading a buildings file of 10,000 untextured buildings (faces, scene
// units and the wall merge) beside shapelib reading the 10,000 source
// polygons the file was written from.
#include <benchmark/benchmark.h>

#include <shapefil.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Buildings.h"
#include "OrbalDatasetInfo.h"
#include "SceneExtents.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks draw on one Fixture, built at the first Get() call and kept until exit: it
// writes a polygon shapefile, then has CBuildingsWriter turn that into a buildings file in the
// same temporary folder. One benchmark times CBuildings reading the result, the other times
// shapelib reading the source polygons. Setup stays outside both timed loops.
constexpr int kBuildings = 10000;

struct Fixture {
    fs::path folder = fs::temp_directory_path() / ("bdg_bench_" + std::to_string(::getpid()));
    // Initialised from folder, so folder must stay declared above it.
    std::string shape = (folder / "blocks").string();
    CSceneExtents ext;
    bool ok = false;

    Fixture()
    {
        fs::create_directories(folder / "Buildings");
        SHPHandle shp = SHPCreate(shape.c_str(), SHPT_POLYGON);
        DBFHandle dbf = DBFCreate(shape.c_str());
        if (!shp || !dbf) return;
        DBFAddField(dbf, "BASE", FTDouble, 12, 3);
        for (int i = 0; i < kBuildings; ++i) {
            // A grid of 100 columns at 20-unit spacing: i = 205 gives x = 100, y = 40. Footprints
            // measure 15 by 12, so neighbours never touch, and the last one ends at 1995, 1992,
            // inside the extents set below.
            const double x = (i % 100) * 20.0, y = (i / 100) * 20.0;
            double xs[6] = {x, x, x + 10, x + 15, x + 10, x};
            // The sixth vertex repeats the first to close the ring, which runs clockwise as a
            // shapefile outer ring does.
            double ys[6] = {y, y + 10, y + 12, y + 5, y, y};
            SHPObject* o = SHPCreateSimpleObject(SHPT_POLYGON, 6, xs, ys, nullptr);
            const int id = SHPWriteObject(shp, -1, o);
            SHPDestroyObject(o);
            DBFWriteDoubleAttribute(dbf, id, 0, double(i % 7));
        }
        // Closing completes the files on disk, so it must come before the writer is given their
        // path.
        SHPClose(shp);
        DBFClose(dbf);
        COrbalDatasetInfo info;
        info.Reset();
        info.SourceType = 0;
        info.Path = (shape + ".shp").c_str();
        CBuildingsWriterParams p;
        const CString out = GetBuildingsThemeFile(folder.c_str(), "blocks");
        p.m_outputPath = out;
        p.m_datasetInfo = &info;
        p.m_baseHeightField = "BASE";
        p.m_defaultHeight = 12;
        ok = CBuildingsWriter().Create(p) != 0;
        ext.SetExtents(0, 0, 0, 2000, 2000, 40);
        ext.Calculate();
    }
    ~Fixture() { fs::remove_all(folder); }
};

Fixture& Get()
{
    static Fixture f;
    return f;
}

void BM_ReadBuildingsFile(benchmark::State& state)
{
    Fixture& f = Get();
    if (!f.ok) {
        state.SkipWithError("fixture");
        return;
    }
    for (auto _ : state) {
        CBuildings theme;
        // The count check keeps a partial read from being reported as a fast one.
        if (!theme.ReadFile(f.folder.c_str(), "blocks", &f.ext) || theme.m_buildings.size() != size_t(kBuildings)) {
            state.SkipWithError("read");
            return;
        }
        benchmark::DoNotOptimize(theme.m_buildings.data());
    }
    state.SetItemsProcessed(state.iterations() * kBuildings);
}
BENCHMARK(BM_ReadBuildingsFile)->Unit(benchmark::kMillisecond);

void BM_ShapelibReadPolygons(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state) {
        SHPHandle shp = SHPOpen(f.shape.c_str(), "rb");
        if (!shp) {
            state.SkipWithError("open");
            return;
        }
        // Summing one coordinate per polygon gives the loop a result that DoNotOptimize can keep
        // alive.
        double sum = 0;
        for (int i = 0; i < kBuildings; ++i) {
            SHPObject* o = SHPReadObject(shp, i);
            if (o) sum += o->padfX[0];
            SHPDestroyObject(o);
        }
        SHPClose(shp);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBuildings);
}
BENCHMARK(BM_ShapelibReadPolygons)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
