// The terrain calculator on a model built from a 2,000 x 2,000 grid: the
// height sampling at cell centres (time per point; compare with
// BM_CgalLocateAndInterpolate of tin_bench), the slope, aspect and shade
// kernels with the save of their images from the sampled heights, side by
// side with gdaldem on a GeoTIFF of the same samples, and the volume
// difference of two models (cells per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../tin/tests/CalculatorTestSupport.h"
#include "Qzimage.h"
#include "TinCalculator.h"
#include "TinMesh.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCells = 2000;   // grid cells a side
constexpr double kSpacing = 2.0;
constexpr double kX0 = 10000.0, kY0 = 20000.0;

double Hills(double x, double y)
{
    return 300.0 + 60.0 * std::sin(x / 130.0) * std::cos(y / 170.0) + 0.08 * x - 0.05 * y +
           6.0 * std::sin((x + 2 * y) / 37.0);
}

struct Fixture {
    fs::path folder, ini, upperIni, dem;
    std::unique_ptr<CIniFile> iniFile, upperFile;
    std::unique_ptr<CTinMesh> mesh, upper;
    std::vector<float> samples;  // south first

    Fixture()
    {
        std::string tmpl = (fs::temp_directory_path() / "tin-calc-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        calctest::GridModelSpec spec;
        spec.x0 = kX0, spec.y0 = kY0, spec.spacing = kSpacing, spec.cellsPerElement = 250;
        spec.elementsX = spec.elementsY = kCells / 250;
        ini = calctest::MakeGridModel(folder, "dtm", spec, Hills);
        upperIni = calctest::MakeGridModel(folder, "upper", spec, [](double x, double y) { return Hills(x, y) + 3.0; });
        iniFile = std::make_unique<CIniFile>();
        iniFile->Open(ini.c_str());
        mesh = std::make_unique<CTinMesh>();
        mesh->TinOpen(*iniFile, 0, nullptr);
        upperFile = std::make_unique<CIniFile>();
        upperFile->Open(upperIni.c_str());
        upper = std::make_unique<CTinMesh>();
        upper->TinOpen(*upperFile, 0, nullptr);

        samples.resize(static_cast<size_t>(kCells) * kCells);
        std::vector<float> northFirst(samples.size());
        CTinCalculator::SampleHeights(*mesh, MESH_TIN, kX0, kY0, kSpacing, kCells, kCells, samples.data());
        for (int r = 0; r < kCells; ++r)
            std::copy_n(samples.data() + static_cast<size_t>(r) * kCells, kCells,
                        northFirst.data() + static_cast<size_t>(kCells - 1 - r) * kCells);
        dem = folder / "dem.tif";
        calctest::WriteGeoTiff(dem, northFirst, kCells, kCells, kX0, kY0 + kCells * kSpacing, kSpacing);
    }
    ~Fixture() { fs::remove_all(folder); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The model's height at every cell centre, row by row from the south, as
// the raster products sample it; the argument divides the cell size (1:
// cells as wide as the grid the model was built from, 4: a quarter).
void BM_CalculatorSampling(benchmark::State& state)
{
    Fixture& f = fixture();
    const int split = static_cast<int>(state.range(0));
    const double cell = kSpacing / split;
    const int columns = kCells * split;
    const int rows = 250 / split;  // a band of the model per iteration
    const int bands = kCells * split / rows;
    int band = 0;
    double sum = 0;
    for (auto _ : state) {
        const int r0 = (band++ % bands) * rows;
        for (int r = r0; r < r0 + rows; ++r)
            for (int k = 0; k < columns; ++k) {
                double z = 0;
                f.mesh->TinEvaluate(MESH_TIN, kX0 + (k + 0.5) * cell, kY0 + (r + 0.5) * cell, &z);
                sum += z;
            }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows) * columns);
}

// The whole grid of heights by scanning the triangles into the cells, as
// the raster products sample the model now (cells kSpacing / split wide).
void BM_CalculatorGridSampling(benchmark::State& state)
{
    Fixture& f = fixture();
    const int split = static_cast<int>(state.range(0));
    const int n = kCells * split;
    std::vector<float> out(static_cast<size_t>(n) * n);
    for (auto _ : state) {
        CTinCalculator::SampleHeights(*f.mesh, MESH_TIN, kX0, kY0, kSpacing / split, n, n, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}

// Slope, aspect and shade from the samples with the stretches, images and
// saves the calculator makes (no smoothing).
void BM_CalculatorKernelsAndSave(benchmark::State& state)
{
    Fixture& f = fixture();
    const int n = kCells;
    const double factor = 1.0 / kSpacing;
    std::vector<unsigned char> a(f.samples.size()), b(f.samples.size());
    auto save = [&](const char* name) {
        const std::string file = (f.folder / name).string();
        const QzimageHandle h = Qzimage_New();
        Qzimage_CreateFromByte(h, n, n, b.data());
        Qzimage_SetGrayPalette(h);
        Qzimage_Save(h, file.c_str(), -1);
        Qzimage_WriteGeoref(file.c_str(), kX0, kY0 + n * kSpacing, kSpacing);
        Qzimage_Delete(h);
    };
    for (auto _ : state) {
        Qzimage_SlopeFloat(a.data(), f.samples.data(), n, n, factor);
        Qzimage_LinearStretchByte(b.data(), a.data(), n, n, 2.0);
        save("slope.tif");
        Qzimage_AspectFloat(b.data(), f.samples.data(), n, n, factor);
        save("aspect.tif");
        Qzimage_HillshadingFloat(a.data(), f.samples.data(), n, n, 45.0, 315.0, factor);
        Qzimage_LinearStretchByte(b.data(), a.data(), n, n, 2.0);
        save("shade.tif");
    }
    state.SetItemsProcessed(state.iterations() * 3LL * n * n);
}

// The GeoTIFF of the model's heights at the centres of cells kSpacing /
// split wide, north first, made once per split.
const fs::path& DemOf(int split)
{
    static std::map<int, fs::path> made;
    Fixture& f = fixture();
    if (split == 1) return f.dem;
    auto it = made.find(split);
    if (it != made.end()) return it->second;
    const int n = kCells * split;
    const double cell = kSpacing / split;
    std::vector<float> south(static_cast<size_t>(n) * n), north(south.size());
    CTinCalculator::SampleHeights(*f.mesh, MESH_TIN, kX0, kY0, cell, n, n, south.data());
    for (int r = 0; r < n; ++r)
        std::copy_n(south.data() + static_cast<size_t>(r) * n, n, north.data() + static_cast<size_t>(n - 1 - r) * n);
    const fs::path dem = f.folder / ("dem" + std::to_string(split) + ".tif");
    calctest::WriteGeoTiff(dem, north, n, n, kX0, kY0 + kCells * kSpacing, cell);
    return made[split] = dem;
}

// The calculator's slope, aspect and shaded relief of the model, each
// sampled from the model and saved with its world file (no smoothing), on
// cells kSpacing / split wide: what gdaldem below does from a GeoTIFF.
void BM_CalculatorSlopeAspectShadeSaved(benchmark::State& state)
{
    Fixture& f = fixture();
    const int split = static_cast<int>(state.range(0));
    const double cell = kSpacing / split;
    const int n = kCells * split;
    CTinCalculator calc;
    unsigned long colours[9] = {0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF, 0x8000FF, 0xFFFFFF};
    const std::string slope = (f.folder / "c_slope.tif").string(), aspect = (f.folder / "c_aspect.tif").string(),
                      shade = (f.folder / "c_shade.tif").string();
    for (auto _ : state) {
        if (calc.CalculateSlope(*f.mesh, MESH_TIN, cell, 1.0, 0, 2.0, nullptr, slope.c_str()) != 1 ||
            calc.CalculateAspect(*f.mesh, MESH_TIN, cell, 1.0, 0, colours, nullptr, aspect.c_str()) != 1 ||
            calc.CalculateHillshading(*f.mesh, MESH_TIN, cell, 1.0, 0, 2.0, 45.0, 315.0, nullptr, shade.c_str()) != 1)
            state.SkipWithError("a raster product failed");
    }
    state.SetItemsProcessed(state.iterations() * 3LL * n * n);
}

// gdaldem's slope, aspect and hillshade on the GeoTIFF of the same samples.
void BM_GdaldemSlopeAspectHillshade(benchmark::State& state)
{
    if (!calctest::HaveTool("gdaldem")) {
        state.SkipWithError("gdaldem is not installed");
        return;
    }
    Fixture& f = fixture();
    const int split = static_cast<int>(state.range(0));
    const int kCells = ::kCells * split;  // the cells a side of this run
    const std::string in = "'" + DemOf(split).string() + "' ";
    for (auto _ : state) {
        for (const char* what : {"slope", "aspect", "hillshade"}) {
            const std::string command = std::string("gdaldem ") + what + " " + in + "'" +
                                        (f.folder / (std::string("g_") + what + ".tif")).string() +
                                        "' -q -of GTiff > /dev/null 2>&1";
            if (std::system(command.c_str()) != 0) state.SkipWithError("gdaldem failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * 3LL * kCells * kCells);
}

void BM_VolumeDifference(benchmark::State& state)
{
    Fixture& f = fixture();
    CTinCalculator calc;
    // A quarter of the models per iteration.
    const double side = kCells * kSpacing / 2;
    double net = 0;
    for (auto _ : state)
        net += calc.VolumeDifference(*f.mesh, *f.upper, MESH_TIN, kX0, kY0, kX0 + side, kY0 + side, kSpacing, 0,
                                     nullptr, nullptr);
    benchmark::DoNotOptimize(net);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCells / 2) * (kCells / 2));
}

}  // namespace

BENCHMARK(BM_CalculatorSampling)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculatorGridSampling)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalculatorKernelsAndSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CalculatorSlopeAspectShadeSaved)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GdaldemSlopeAspectHillshade)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VolumeDifference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
