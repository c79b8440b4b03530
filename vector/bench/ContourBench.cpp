// Contour lines as input: gdal_contour draws them from a generated terrain
// of 500 x 500 cells (its own run timed as the reference of how long making
// them takes); then our polygon build of the contours, framed by the
// terrain's border, beside GEOS noding and polygonizing the same lines.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Geometria.h"
#include "ListaElementi.h"
#include "ShapefileTopologia.h"
#include "Topologia.h"

namespace fs = std::filesystem;

namespace {

// The terrain is square with cells of size 1, so this is also its width and height in map units;
// the frame is derived from it.
constexpr int kCells = 500;

// The terrain is written on the first call only; later calls just return the path. The stream
// closes when the lambda ends, so the grid is complete on disk before a caller can pass it to
// gdal_contour.
const fs::path& Folder()
{
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "vector-contour-bench";
        fs::create_directories(d);
        std::ofstream dem(d / "dem.asc");
        dem << "ncols " << kCells << "\nnrows " << kCells << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
        for (int r = 0; r < kCells; ++r)
            for (int c = 0; c < kCells; ++c) {
                // Heights are taken at cell centres, and the grid format lists rows from the top:
                // row 0 has y = 499.5 and row 499 has y = 0.5.
                const double x = c + 0.5, y = kCells - r - 0.5;
                // Two rounded hills, 80 and 60 high, plus a ripple of up to 10 that adds small
                // closed contours and bends.
                const double z = 80 * std::exp(-((x - 180) * (x - 180) + (y - 200) * (y - 200)) / 6000) +
                                 60 * std::exp(-((x - 350) * (x - 350) + (y - 320) * (y - 320)) / 9000) +
                                 10 * std::sin(x / 17) * std::cos(y / 23);
                dem << z << (c + 1 < kCells ? ' ' : '\n');
            }
        return d;
    }();
    return dir;
}

bool Contour(const char* name)
{
    const std::string command = "gdal_contour -q -i 2 " + (Folder() / "dem.asc").string() + " " +
                                (Folder() / name).string() + " > /dev/null 2>&1";
    fs::remove(Folder() / (std::string(name) + ".shp"));
    fs::remove(Folder() / (std::string(name) + ".shx"));
    fs::remove(Folder() / (std::string(name) + ".dbf"));
    return std::system(command.c_str()) == 0;
}

// Appends the contours and a closed square to arcs. gdal_contour runs once per process, and each
// call reads its file again. If the run failed, arcs stays as it was, without even the frame.
void Framed(CListaArchi& arcs)
{
    static const bool made = Contour("lines.shp");
    if (!made) return;
    LeggiShapeArchi((Folder() / "lines.shp").c_str(), arcs);
    auto frame = std::make_unique<CArco>();
    // The frame passes through the centres of the outermost cells, from 0.5 to 499.5.
    const double lo = 0.5, hi = kCells - 0.5;
    frame->Alloca(5, 0, 0);
    frame->SetVertice(1, lo, lo);
    frame->SetVertice(2, lo, hi);
    frame->SetVertice(3, hi, hi);
    frame->SetVertice(4, hi, lo);
    frame->SetVertice(5, lo, lo);
    frame->CalcolaEstensione();
    arcs.Aggiungi(std::move(frame));
    // Taken last, so that the extent includes the frame.
    arcs.Estensione.DaLista(arcs);
}

void BM_GdalContour(benchmark::State& state)
{
    // A separate output name keeps this run away from the lines.shp that the other benchmarks
    // read.
    for (auto _ : state) benchmark::DoNotOptimize(Contour("again.shp"));
}
BENCHMARK(BM_GdalContour)->Unit(benchmark::kMillisecond);

void BM_ContourBuild(benchmark::State& state)
{
    SetTolleranza(1e-6);
    for (auto _ : state) {
        // Reading is kept off the clock. Every pass gets newly read arcs, so a build starts from
        // the same input whatever the previous one did to its list.
        state.PauseTiming();
        CListaArchi arcs;
        Framed(arcs);
        state.counters["segments"] = arcs.NumeroSegmenti();
        CListaPoligoni polygons;
        state.ResumeTiming();
        polygons.CostruisciDaArchi(arcs, 0, 0);
        state.counters["polygons"] = polygons.GetSize();
    }
}
BENCHMARK(BM_ContourBuild)->Unit(benchmark::kMillisecond);

void BM_GeosContourPolygonize(benchmark::State& state)
{
    CListaArchi arcs;
    Framed(arcs);
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> lines;
    for (const auto& a : arcs.Elementi) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(a->NumVertici), 2);
        // The X and Y arrays count from 0, unlike SetVertice, which counts from 1.
        for (int k = 0; k < a->NumVertici; ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), a->X[k], a->Y[k]);
        lines.push_back(GEOSGeom_createLineString_r(ctx, seq));
    }
    GEOSGeometry* all = GEOSGeom_createCollection_r(ctx, GEOS_MULTILINESTRING, lines.data(), static_cast<unsigned>(lines.size()));
    for (auto _ : state) {
        // Polygonizing needs lines that meet only at their ends, so they are noded first, and that
        // cost is timed too. The input is left unchanged, so one collection serves all passes.
        GEOSGeometry* noded = GEOSNode_r(ctx, all);
        // The array only borrows the noded lines; the polygonizer does not take them over, so both
        // they and the faces are destroyed below.
        const GEOSGeometry* parts[] = {noded};
        GEOSGeometry* faces = GEOSPolygonize_r(ctx, parts, 1);
        state.counters["polygons"] = GEOSGetNumGeometries_r(ctx, faces);
        GEOSGeom_destroy_r(ctx, faces);
        GEOSGeom_destroy_r(ctx, noded);
    }
    GEOSGeom_destroy_r(ctx, all);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosContourPolygonize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
