// National datum conversion on one million points per pass, beside PROJ's
// proj_trans_generic running pipelines of the same steps:
//   1003 -> 1001 through a sheet grid (NTv2 copy of it for PROJ),
//   1001 -> 1005 through the regional Molodensky shift,
//   1010 -> 1003 outside every sheet (regional shift back, then the mean
//   Roma40 shift).
// The "max_diff_m" counter is the largest distance between the two results.
#include <benchmark/benchmark.h>
#include <proj.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ConvertCoordinates.h"
#include "DatumGrid.h"
#include "Ellissoidi.h"
#include "ModelliSpostamento.h"
#include "../tests/Ntv2Writer.h"
#include "SpostamentoRegionale.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPoints = 1000000;
// South-west corner of the sheet in degrees, shared by both grid files and by the box the 1003
// points are drawn from.
constexpr double kWest = 9.5, kSouth = 44.0;

// Value k of a block seen as 6 columns by 6 rows, rising along a row and falling from row to row.
// Block 1, k = 8 is column 2 of row 1: 2.4 + 0.02 - 0.02 + 0.3 = 2.7.
double Seconds(int block, int k) { return (block % 2 ? 2.4 : 6.1) + 0.01 * (k % 6) - 0.02 * (k / 6) + 0.3 * block; }

void WriteNtv2(const fs::path& path)
{
    // Only blocks 0 and 1 go into the NTv2 copy; blocks 2 and 3 exist in the ".gr1" file alone.
    // Both files draw on Seconds, so their common values agree.
    WriteNtv2Sheet(
        path, kWest, kSouth, 6, [](int k) { return Seconds(0, k); }, [](int k) { return Seconds(1, k); });
}

// The sheet as a ".gr1" file and as NTv2, loaded once.
const fs::path& GridFolder()
{
    // Besides writing the files, the first call creates the shift models and loads the grid into
    // the converter, so it has to come before any conversion. The process id keeps simultaneous
    // runs out of each other's folder.
    static const fs::path folder = [] {
        const fs::path dir = fs::temp_directory_path() / ("vortana-datum-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream f(dir / "foglio.gr1");
        f.precision(12);
        f << "FOGLIO\n-\n";
        for (int b = 0; b < 4; ++b) {
            // A second separator splits the 144 values into two halves of 72, blocks 0 and 1
            // before it and blocks 2 and 3 after it.
            if (b == 2) f << "-\n";
            for (int k = 0; k < 36; ++k) f << Seconds(b, k) << "\n";
        }
        f << kSouth << "\n" << kWest << "\n";
        // Closed by hand because the stream is still in scope when the folder is loaded below;
        // text left in its buffer would be missing from the file.
        f.close();
        WriteNtv2(dir / "foglio.gsb");
        CreateCoarseShiftModels();
        LoadDatumGridsFrom(dir.c_str());
        return dir;
    }();
    return folder;
}

struct Points {
    std::vector<double> x, y;
};

// Points of system code drawn from the given geographic box.
Points MakePoints(int code, double lon0, double lon1, double lat0, double lat1)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> lon(lon0, lon1), lat(lat0, lat1);
    Points p;
    p.x.resize(kPoints);
    p.y.resize(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const double a = lon(random), b = lat(random);
        if (code == 1010) {
            p.x[i] = a;
            p.y[i] = b;
        } else {
            const int datum = code == 1003 ? DatumRoma40 : DatumED50;
            TransverseMercatorForward(datum, a, b, 9, 1, 0, &p.x[i], &p.y[i]);
        }
    }
    return p;
}

// The first two projections differ only in the false easting, so the same longitude and latitude
// give x values 1,000,000 m apart. The third uses the WGS84 axis and its own flattening.
const char* const kGbWest = "+proj=tmerc +lon_0=9 +k=0.9996 +x_0=1500000 +a=6378388 +rf=297";
const char* const kEd32 = "+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +a=6378388 +rf=297";
const char* const kWgs32 = "+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +a=6378137 +rf=298.25716435";

// PROJ wants the ellipsoid change as target minus source: going from an axis of 6378388 to 6378137
// gives da = -251. The flattening change is tiny, so it is printed with 17 digits. e2 is filled
// only because GetEllipsoid returns it.
std::string Molodensky(int set)
{
    const RegionalShiftParameters* p = GetRegionalShiftParameters(set);
    double as = 0, rfs = 0, at = 0, rft = 0, e2 = 0;
    GetEllipsoid(p->sourceEllipsoid, &as, &rfs, &e2);
    GetEllipsoid(p->targetEllipsoid, &at, &rft, &e2);
    char def[300];
    std::snprintf(def, sizeof def, "+proj=molodensky +a=%.3f +rf=%.10f +da=%.3f +df=%.17g +dx=%g +dy=%g +dz=%g", as,
                  rfs, at - as, 1 / rft - 1 / rfs, p->dX, p->dY, p->dZ);
    return def;
}

// Builds the PROJ steps for a source code. Between steps the angles are in radians: "+inv" turns
// metres into longitude and latitude, and a plain projection turns them back.
std::string Pipeline(int from)
{
    const std::string s = " +step ";
    if (from == 1003)
        return "+proj=pipeline" + s + "+inv " + kGbWest + s + "+proj=hgridshift +grids=" +
               (GridFolder() / "foglio.gsb").string() + s + kEd32;
    if (from == 1001) return "+proj=pipeline" + s + "+inv " + kEd32 + s + Molodensky(0) + s + kWgs32;
    char shift[160];
    // The mean shift is given in arc seconds but applied to radians, hence / 3600 * pi / 180: -2.6
    // seconds become about -1.26e-5.
    std::snprintf(shift, sizeof shift, "+proj=affine +xoff=%.17g +yoff=%.17g", -2.6 / 3600 * M_PI / 180,
                  -5.9 / 3600 * M_PI / 180);
    // Projecting to WGS84 metres and straight back cancels in value but keeps the cost of both
    // steps in the pipeline; the ED50 pair after the Molodensky step does the same.
    return "+proj=pipeline" + s + kWgs32 + s + "+inv " + kWgs32 + s + Molodensky(2) + s + kEd32 + s + "+inv " +
           kEd32 + s + shift + s + kGbWest;
}

struct Case {
    int from, to;
    Points in;
};

// Returns the one shared case for a source code, so both libraries convert identical points. The
// points are drawn on first use and kept. A code other than 1003 or 1001 gets the geographic case.
Case& GetCase(int from)
{
    static Case grid{1003, 1001, {}}, regional{1001, 1005, {}}, geographic{1010, 1003, {}};
    GridFolder();
    Case& c = from == 1003 ? grid : from == 1001 ? regional : geographic;
    if (c.in.x.empty()) {
        if (from == 1003) c.in = MakePoints(1003, kWest, kWest + 0.62, kSouth, kSouth + 0.41);
        else if (from == 1001) c.in = MakePoints(1001, 6.5, 9.4, 37.0, 46.5);  // beside the sheet
        else c.in = MakePoints(1010, 6.5, 9.3, 37.0, 43.5);
    }
    return c;
}

void BM_DatumConvert(benchmark::State& state)
{
    Case& c = GetCase(static_cast<int>(state.range(0)));
    CConvertCoordinates converter;
    Points out;
    for (auto _ : state) {
        // Convert overwrites its arguments, so every pass starts from a new copy; otherwise the
        // second pass would convert results. The PROJ loop makes the same copy inside its timing.
        out = c.in;
        for (int i = 0; i < kPoints; ++i)
            converter.Convert(static_cast<CoordinateSystem>(c.from), static_cast<CoordinateSystem>(c.to), &out.x[i],
                              &out.y[i]);
        benchmark::DoNotOptimize(out.x.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ProjPipeline(benchmark::State& state)
{
    Case& c = GetCase(static_cast<int>(state.range(0)));
    PJ* pj = proj_create(PJ_DEFAULT_CTX, Pipeline(c.from).c_str());
    if (!pj) {
        state.SkipWithError("PROJ pipeline not created");
        return;
    }
    Points out;
    for (auto _ : state) {
        out = c.in;
        // PROJ expects angles in radians, and only this case starts from degrees; the others start
        // from metres.
        if (c.from == 1010)
            for (int i = 0; i < kPoints; ++i) {
                out.x[i] *= M_PI / 180;
                out.y[i] *= M_PI / 180;
            }
        // Converts both arrays in place, one double apart; height and time are absent, so their
        // pointers are null and their counts 0.
        proj_trans_generic(pj, PJ_FWD, out.x.data(), sizeof(double), kPoints, out.y.data(), sizeof(double), kPoints,
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(out.x.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    // Agreement of the two results.
    Points ours = c.in;
    CConvertCoordinates converter;
    double worst = 0;
    for (int i = 0; i < kPoints; ++i) {
        converter.Convert(static_cast<CoordinateSystem>(c.from), static_cast<CoordinateSystem>(c.to), &ours.x[i],
                          &ours.y[i]);
        worst = std::max(worst, std::hypot(ours.x[i] - out.x[i], ours.y[i] - out.y[i]));
    }
    state.counters["max_diff_m"] = worst;
    proj_destroy(pj);
}

// One projection step alone, both ways.
void BM_TransverseMercatorStep(benchmark::State& state)
{
    Case& c = GetCase(1010);
    // The copy only gives out its size. Each pass reads c.in and writes out, so nothing is copied
    // in the loop, while the PROJ counterpart copies the points and converts them to radians
    // inside it.
    Points out = c.in;
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            double e = 0, n = 0;
            TransverseMercatorForward(DatumWGS84, c.in.x[i], c.in.y[i], 9, 31, 0, &e, &n);
            out.x[i] = e;
            out.y[i] = n;
        }
        benchmark::DoNotOptimize(out.x.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ProjTransverseMercatorStep(benchmark::State& state)
{
    Case& c = GetCase(1010);
    PJ* pj = proj_create(PJ_DEFAULT_CTX, kWgs32);
    Points out;
    for (auto _ : state) {
        out = c.in;
        for (int i = 0; i < kPoints; ++i) {
            out.x[i] *= M_PI / 180;
            out.y[i] *= M_PI / 180;
        }
        proj_trans_generic(pj, PJ_FWD, out.x.data(), sizeof(double), kPoints, out.y.data(), sizeof(double), kPoints,
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(out.x.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    proj_destroy(pj);
}

}  // namespace

BENCHMARK(BM_TransverseMercatorStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjTransverseMercatorStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatumConvert)->Arg(1003)->Arg(1001)->Arg(1010)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjPipeline)->Arg(1003)->Arg(1001)->Arg(1010)->Unit(benchmark::kMillisecond);

// A main of its own, because the grids must be unloaded and the temporary folder deleted after the
// last benchmark.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UnloadDatumGrids();
    fs::remove_all(GridFolder());
    return 0;
}
