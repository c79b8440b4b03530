// Opening, scanning and window queries of large shapefile sets: the fast
// reader next to shapelib's SHPOpen/SHPReadObject loop on the same files.
//
// Sets (made once per run in the temporary folder): 1,000,000 points and
// 100,000 polygons of 12 vertices, on a 1000 x 1000 square.
#include <benchmark/benchmark.h>
#include <shapefil.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "ShapeReaderFast.h"
#include "ShapeWriterFast.h"

namespace {

// The folder is made on the first call and the same path returned afterwards, since the static's
// initializer runs once. The process id in the name keeps runs at the same time apart.
std::filesystem::path Folder()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("orx_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Writes the set on first use and returns its path. Later calls find the .shp file and return at
// once, so the orx and shapelib benchmarks read the same files.
std::string MakeSet(bool polygons)
{
    const std::string path = (Folder() / (polygons ? "polygons.shp" : "points.shp")).string();
    if (std::filesystem::exists(path)) return path;
    CShapeWriterFast w;
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id;
    id.strName = "ID";
    id.lType = 3;
    fields.Add(id);
    w.BeginCreate(path.c_str(), fields, polygons ? SHP_POLYGON : SHP_POINT);
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    CArray<COleVariant> values;
    values.Add(COleVariant(int32_t(0)));
    unsigned seed = 12345;
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits. Dropping the low
    // 8 bits leaves 24, so the division gives a value from 0 up to but not including 1. With the
    // fixed seed the first draw is 3554416254, giving about 0.8276 and a first cx near 827.6 in
    // each run.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / double(1u << 24);
    };
    const int count = polygons ? 100000 : 1000000;
    for (int i = 0; i < count; ++i) {
        const double cx = next() * 1000.0, cy = next() * 1000.0;
        X.RemoveAll();
        Y.RemoveAll();
        parts.RemoveAll();
        if (polygons) {
            for (int k = 0; k <= 11; ++k) {
                // The negative angle walks the ring clockwise, as shapefiles want an outer ring.
                // The remainder makes k = 11 repeat k = 0, so the last vertex equals the first
                // exactly and the ring closes without rounding error.
                const double a = -2.0 * M_PI * (k % 11) / 11.0;
                X.Add(cx + 1.5 * std::cos(a));
                Y.Add(cy + 1.5 * std::sin(a));
            }
            parts.Add(12);
        } else {
            X.Add(cx);
            Y.Add(cy);
        }
        // The single value stands for the single ID field and is overwritten in place, so ID
        // equals the record's index.
        values[0] = COleVariant(int32_t(i));
        w.WriteFeature(parts, X, Y, Z, M, values);
    }
    w.EndCreate();
    return path;
}

// Receives what RangeSearch finds. Only the world-coordinate callback counts; it reads X[0], so a
// feature needs at least one vertex, which both sets provide.
class CountingClient : public COrbalDatasetClient {
public:
    long features = 0;
    double sum = 0;
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureWorld(void*, int, EnumFeatureType, CArray<double>& X, CArray<double>&, CArray<double>&,
                           CArray<double>&, CUIntArray&, int) override
    {
        ++features;
        sum += X[0];
        return 1;
    }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
};

// Times opening and a full scan together, as the reader is made inside the loop; MakeSet runs
// before it and is not timed. The feature count adds up over the iterations, as the
// items-per-second rate needs.
void OrxOpenScan(benchmark::State& state, bool polygons)
{
    const std::string path = MakeSet(polygons);
    long features = 0;
    for (auto _ : state) {
        CShapeReaderFast reader;
        reader.Open(path.c_str());
        reader.MoveFirst();
        double sum = 0;
        while (reader.ReadFeature()) {
            sum += reader.m_X[0];
            ++features;
        }
        // Uses the sum, so the compiler cannot drop the coordinate reads as dead work.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(features);
}

// The same work through shapelib, which allocates an object per record; each must be destroyed
// before the next is read or memory grows with the set.
void ShapelibOpenScan(benchmark::State& state, bool polygons)
{
    const std::string path = MakeSet(polygons);
    long features = 0;
    for (auto _ : state) {
        SHPHandle h = SHPOpen(path.c_str(), "rb");
        int count = 0;
        SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            SHPObject* o = SHPReadObject(h, i);
            sum += o->padfX[0];
            SHPDestroyObject(o);
            ++features;
        }
        SHPClose(h);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(features);
}

// A square window in the middle covering the given share of the area.
void Window(double share, double* xmin, double* ymin, double* xmax, double* ymax)
{
    // The side is the root of the share: 0.01 gives 100 and a window from 450 to 550, and 1 gives
    // the whole square.
    const double side = 1000.0 * std::sqrt(share);
    *xmin = *ymin = 500.0 - side / 2;
    *xmax = *ymax = 500.0 + side / 2;
}

// The reader is opened once before the loop, so only the searches are timed. The benchmark's
// argument is the window's share in percent.
void OrxWindow(benchmark::State& state, bool polygons)
{
    const std::string path = MakeSet(polygons);
    CShapeReaderFast reader;
    reader.Open(path.c_str());
    double xmin, ymin, xmax, ymax;
    Window(state.range(0) / 100.0, &xmin, &ymin, &xmax, &ymax);
    long features = 0;
    for (auto _ : state) {
        CountingClient client;
        reader.RangeSearch(&client, xmin, ymin, xmax, ymax, ORX_SEARCH_GEOMETRY, nullptr);
        features += client.features;
        benchmark::DoNotOptimize(client.sum);
    }
    state.SetItemsProcessed(features);
}

// Reads every record in each pass and tests its box afterwards, so a small window saves no reading
// here.
void ShapelibWindow(benchmark::State& state, bool polygons)
{
    const std::string path = MakeSet(polygons);
    SHPHandle h = SHPOpen(path.c_str(), "rb");
    int count = 0;
    SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
    double xmin, ymin, xmax, ymax;
    Window(state.range(0) / 100.0, &xmin, &ymin, &xmax, &ymax);
    long features = 0;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            SHPObject* o = SHPReadObject(h, i);
            // Boxes that only touch the window count too. A polygon centred at x = 449 reaches
            // 450.5 and so meets the 1 percent window in x.
            if (o->dfXMin <= xmax && o->dfXMax >= xmin && o->dfYMin <= ymax && o->dfYMax >= ymin) {
                sum += o->padfX[0];
                ++features;
            }
            SHPDestroyObject(o);
        }
        benchmark::DoNotOptimize(sum);
    }
    SHPClose(h);
    state.SetItemsProcessed(features);
}

}  // namespace

BENCHMARK_CAPTURE(OrxOpenScan, points, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShapelibOpenScan, points, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OrxOpenScan, polygons, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShapelibOpenScan, polygons, true)->Unit(benchmark::kMillisecond);
// The arguments are percentages of the area: 1, 10 and 100.
BENCHMARK_CAPTURE(OrxWindow, points, false)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShapelibWindow, points, false)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OrxWindow, polygons, true)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShapelibWindow, polygons, true)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Runs after the last benchmark, as they share the folder. The error code form does not throw,
    // so a failed removal leaves the exit code at 0.
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
