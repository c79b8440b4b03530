// SQL_FC_Group's reading phase for 10 to 100,000 distinct groups: the hash
// look-up of the grouping state, beside a linear search over the buffers as
// a plain scan would do it (the look-up alone, the same keys). ANT2SQL's
// two passes over 100,000 annotations into the grid, and the whole ANT2SQL
// load into PostgreSQL beside ogr2ogr loading a shapefile of the same cell
// polygons with transactions of 1000 (VORTANA_BENCH_PG_PORT as in PgBench.h).
// Run:
//   orx_gridloaders_bench --benchmark_filter=Group
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AnnotationGrid.h"
#include "Commands.h"
#include "FeatureGrouping.h"
#include "PgBench.h"
#include "ShapeWriterFast.h"

namespace {

// One two-point feature per group: value v<i % 97>, cells spread over a
// square of columns and rows.
void GroupingReadingPhase(benchmark::State& state)
{
    const long groups = static_cast<long>(state.range(0));
    CUIntArray parts;
    parts.Add(2);
    CArray<double> x, y, z, m;
    x.SetSize(2), y.SetSize(2);
    for (auto _ : state) {
        ResetFeatureGrouping();
        SetGroupGrid(0, 0, 10);
        for (long i = 0; i < groups; ++i) {
            const double cx = (i / 97 % 1000) * 10.0, cy = (i / 97 / 1000) * 10.0;
            x[0] = cx, x[1] = cx + 1, y[0] = cy, y[1] = cy + 1;
            const std::string v = "v" + std::to_string(i % 97);
            AddFeatureToGroupCells(parts, x, y, z, m, v.c_str());
        }
        FlushGroupCellBuffers();
        benchmark::DoNotOptimize(GroupCellFiles().GetSize());
    }
    ResetFeatureGrouping();
    state.SetItemsProcessed(state.iterations() * groups);
}

// The same keys found by a walk from the first buffer.
void LinearSearchLookups(benchmark::State& state)
{
    const long groups = static_cast<long>(state.range(0));
    struct Key {
        std::string value;
        int column, row;
    };
    for (auto _ : state) {
        std::vector<Key> buffers;
        for (long i = 0; i < groups; ++i) {
            const Key k{"v" + std::to_string(i % 97), static_cast<int>(i / 97 % 1000), static_cast<int>(i / 97 / 1000)};
            size_t j = 0;
            for (; j < buffers.size(); ++j)
                if (buffers[j].column == k.column && buffers[j].row == k.row && buffers[j].value == k.value) break;
            if (j == buffers.size()) buffers.push_back(k);
        }
        benchmark::DoNotOptimize(buffers.size());
    }
    state.SetItemsProcessed(state.iterations() * groups);
}

constexpr int kAnnotations = 100000;
constexpr double kAnnotationCell = 100;

// 100,000 annotations on a 1000 x 100 lattice, 10 units apart.
std::string AnnotationInput()
{
    // Written once, removed when the program ends.
    static const struct File {
        File() : path("/tmp/gridloaders-bench-" + std::to_string(getpid()) + ".ant")
        {
            std::FILE* f = std::fopen(path.c_str(), "w");
            for (int i = 0; i < kAnnotations; ++i) {
                const double x = (i % 1000) * 10.0, yy = (i / 1000) * 10.0;
                std::fprintf(f, "Label %d\n%.3f %.3f %.3f %.3f 2 0 1 2 3 4 5 1\nsecond\n", i, x, yy, x + 8, yy);
            }
            std::fclose(f);
        }
        ~File() { std::filesystem::remove(path); }
        std::string path;
    } file;
    return file.path;
}

// Both passes of the annotation file into the grid.
CAnnotationGrid GridOf(const std::string& path)
{
    CAnnotationFile file;
    file.Open(path.c_str());
    AnnotationExtent total, e;
    int numbers = 0;
    while (file.ReadExtent(e, numbers)) {
        total.xmin = std::min(total.xmin, e.xmin), total.xmax = std::max(total.xmax, e.xmax);
        total.ymin = std::min(total.ymin, e.ymin), total.ymax = std::max(total.ymax, e.ymax);
    }
    CAnnotationGrid grid;
    grid.Build(total, kAnnotationCell, AnnotationCellLimit());
    file.Rewind();
    grid.AddRecords(file);
    return grid;
}

void AnnotationPasses(benchmark::State& state)
{
    const std::string path = AnnotationInput();
    for (auto _ : state) {
        CAnnotationFile file;
        file.Open(path.c_str());
        AnnotationExtent total, e;
        int numbers = 0;
        while (file.ReadExtent(e, numbers)) {
            total.xmin = std::min(total.xmin, e.xmin), total.xmax = std::max(total.xmax, e.xmax);
            total.ymin = std::min(total.ymin, e.ymin), total.ymax = std::max(total.ymax, e.ymax);
        }
        CAnnotationGrid grid;
        grid.Build(total, 100, AnnotationCellLimit());
        file.Rewind();
        benchmark::DoNotOptimize(grid.AddRecords(file));
    }
    state.SetItemsProcessed(state.iterations() * kAnnotations);
}

void Ant2SqlLoad(benchmark::State& state)
{
    if (pgbench::Port().empty()) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    const std::string path = AnnotationInput();
    pgbench::Database db("ant2sql_bench");
    bool ok = true;
    int round = 0;
    for (auto _ : state) {
        const std::string fc = "Labels" + std::to_string(round++);
        ok = ok && CCommands::Ant2Sql(path.c_str(), kAnnotationCell, db.Server().c_str(), db.name.c_str(), "postgres",
                                      "", fc.c_str(), nullptr, ORX_ERRORMODE_STOP, 0, 0, 1000, 600000,
                                      nullptr) == 1;
    }
    if (!ok) state.SkipWithError("the load failed");
    state.SetItemsProcessed(state.iterations() * kAnnotations);
}

// ogr2ogr loading the grid's non-empty cells as rectangles.
void Ogr2OgrCellPolygons(benchmark::State& state)
{
    if (pgbench::Port().empty()) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    const std::string shp = "/tmp/gridloaders-bench-cells-" + std::to_string(getpid()) + ".shp";
    // The count of cells goes into the label: a counter that only one of the
    // benchmarks of a run has stops the CSV report.
    int n = 0;
    {
        CAnnotationGrid grid = GridOf(AnnotationInput());
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD cell;
        cell.strName = "CELL";
        cell.lType = 3;
        cell.lSize = 4;
        fields.Add(cell);
        CShapeWriterFast w;
        w.BeginCreate(shp.c_str(), fields, SHP_POLYGON);
        CUIntArray parts;
        parts.Add(5);
        CArray<double> X, Y, Z, M;
        CArray<COleVariant> values;
        for (const CAnnotationGrid::Cell& c : grid.Cells()) {
            if (c.records == 0) continue;
            X.RemoveAll(), Y.RemoveAll(), values.RemoveAll();
            for (double v : {c.xmin, c.xmin, c.xmax, c.xmax, c.xmin}) X.Add(v);
            for (double v : {c.ymin, c.ymax, c.ymax, c.ymin, c.ymin}) Y.Add(v);
            values.Add(COleVariant(int32_t(n++)));
            w.WriteFeature(parts, X, Y, Z, M, values);
        }
        w.EndCreate();
    }
    pgbench::Database db("ant2sql_ogr");
    const bool postgis = pgbench::Psql(db.name, "CREATE EXTENSION postgis") == 0;
    bool ok = true;
    int round = 0;
    for (auto _ : state) {
        const std::string command = "ogr2ogr -q -f PostgreSQL -gt 1000 '" + db.OgrSource() + "' '" + shp +
                                    "' -nln cells" + std::to_string(round++) +
                                    (postgis ? "" : " -lco GEOM_TYPE=BYTEA") + " >/dev/null 2>&1";
        ok = ok && std::system(command.c_str()) == 0;
    }
    state.SetLabel((postgis ? "PostGIS, " : "bytea geometry, ") + std::to_string(n) + " cells");
    if (!ok) state.SkipWithError("ogr2ogr failed");
    for (const char* ext : {".shp", ".shx", ".dbf"}) std::filesystem::remove(shp.substr(0, shp.size() - 4) + ext);
}

}  // namespace

BENCHMARK(GroupingReadingPhase)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LinearSearchLookups)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(AnnotationPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(Ant2SqlLoad)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(Ogr2OgrCellPolygons)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
