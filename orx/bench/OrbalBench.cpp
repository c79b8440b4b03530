// Screen range searches of a native vector set, window by window, next to
// the same lines read from a shapefile through CShapeReaderFast.
//
// Data (made once per run in the temporary folder): 10,000 wavy lines of 100
// vertices each (1,000,000 vertices) on a 1000 x 1000 square, written as a
// native set with four levels and as a shapefile. Windows anchored at the
// lower-left corner cover 100 %, 30 %, 10 %, 1 % and 0.5 % of the extent:
// the native reader then reads levels 1, 2, 3, 4 and full detail. Counters:
// features delivered and bytes of geometry read per iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "OrbalReader.h"
#include "OrbalWriter.h"
#include "ShapeReaderFast.h"
#include "ShapeWriterFast.h"

namespace {

std::filesystem::path Folder()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("orbal_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Both files of the same lines; the native set's path.
std::string MakeSets()
{
    const std::string orx = (Folder() / "lines.orx").string();
    if (std::filesystem::exists(orx)) return orx;
    const std::string shp = (Folder() / "lines.shp").string();
    COrbalWriter native;
    CShapeWriterFast shape;
    CArray<_ADO_FIELD> nativeFields, shapeFields;
    _ADO_FIELD id;
    id.strName = "ID";
    id.lType = 3;
    nativeFields.Add(id);
    shapeFields.Add(id);
    native.BeginCreate(orx.c_str(), &nativeFields, SHP_POLYLINE, 0, 0, 5e-10 * 1000, 1000, 1000, 4);
    shape.BeginCreate(shp.c_str(), shapeFields, SHP_POLYLINE);
    unsigned seed = 777;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / double(1u << 24);
    };
    CUIntArray parts;
    parts.Add(100);
    CArray<double> X, Y, none;
    for (int i = 0; i < 10000; ++i) {
        const double x0 = next() * 990, y0 = next() * 990, a = next() * 6.283;
        X.RemoveAll();
        Y.RemoveAll();
        for (int k = 0; k < 100; ++k) {
            const double t = k * 0.1;
            X.Add(x0 + 5 + t * std::cos(a) * 0.45 - std::sin(a) * 0.2 * std::sin(3 * t));
            Y.Add(y0 + 5 + t * std::sin(a) * 0.45 + std::cos(a) * 0.2 * std::sin(3 * t));
        }
        CArray<COleVariant> values;
        values.Add(COleVariant(int32_t(i + 1)));
        native.WriteFeature(parts, X, Y, none, none, values);
        shape.WriteFeature(parts, X, Y, none, none, values);
    }
    native.EndCreate();
    shape.EndCreate();
    return orx;
}

// Counts what a search hands over; for the shapefile it adds up the record
// bytes of each feature read.
struct Counter : COrbalDatasetClient {
    COrbalDatasetSource* source = nullptr;
    int64_t features = 0, bytes = 0;
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override
    {
        ++features;
        bytes += 8 + 44 + 4 * source->m_nParts + 16 * source->m_nPoints;
        return 1;
    }
    int Orbal_FeatureWorld(void*, int, EnumFeatureType, CArray<double>&, CArray<double>&, CArray<double>&,
                           CArray<double>&, CUIntArray&, int) override
    {
        return 1;
    }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
};

double Side(int percentTimesTen) { return 1000.0 * std::sqrt(percentTimesTen / 1000.0); }

void BM_NativeScreenRangeSearch(benchmark::State& state)
{
    COrbalReader r;
    if (!r.Open(MakeSets().c_str())) {
        state.SkipWithError("native set did not open");
        return;
    }
    const double side = Side(static_cast<int>(state.range(0)));
    Counter c;
    c.source = &r;
    int64_t bytes = 0;
    for (auto _ : state) {
        const int64_t before = r.GetBytesRead();
        r.RangeSearch(&c, 1000, 1000, r.m_dXmin, r.m_dYmin, r.m_dXmin + side, r.m_dYmin + side, nullptr, 0);
        bytes += r.GetBytesRead() - before;
    }
    state.counters["level"] = r.GetChosenLevel() + 1;
    state.counters["features"] = benchmark::Counter(static_cast<double>(c.features) / state.iterations());
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
    state.counters["features/s"] = benchmark::Counter(static_cast<double>(c.features), benchmark::Counter::kIsRate);
}

void BM_ShapefileScreenRangeSearch(benchmark::State& state)
{
    MakeSets();
    CShapeReaderFast r;
    if (!r.Open((Folder() / "lines.shp").c_str())) {
        state.SkipWithError("shapefile did not open");
        return;
    }
    const double side = Side(static_cast<int>(state.range(0)));
    Counter c;
    c.source = &r;
    for (auto _ : state)
        r.RangeSearch(&c, 1000, 1000, r.m_dXmin, r.m_dYmin, r.m_dXmin + side, r.m_dYmin + side, nullptr, 0);
    state.counters["features"] = benchmark::Counter(static_cast<double>(c.features) / state.iterations());
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(c.bytes) / state.iterations());
    state.counters["features/s"] = benchmark::Counter(static_cast<double>(c.features), benchmark::Counter::kIsRate);
}

// Window share in tenths of a percent.
#define ORBAL_WINDOWS Arg(1000)->Arg(300)->Arg(100)->Arg(10)->Arg(5)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_NativeScreenRangeSearch)->ORBAL_WINDOWS;
BENCHMARK(BM_ShapefileScreenRangeSearch)->ORBAL_WINDOWS;

}  // namespace

BENCHMARK_MAIN();
