// Shapefile exports of a model of 2,000,000 triangles (a 1,000 x 1,000 grid
// in 4 x 4 elements): the numbered 3D triangles beside a shapelib loop that
// writes the same polygons with their numbers (both read the element files
// the same way), and the contours at interval 10 beside gdal_contour -i 10
// on the grid the model was made from; the elevation bands at interval 10;
// the model's outline in 2D and 3D.
#include <benchmark/benchmark.h>

#include <shapefil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../tin/tests/CalculatorTestSupport.h"
#include "TinBuilder.h"
#include "TinCalculator.h"
#include "TinMesh.h"

namespace {

namespace fs = std::filesystem;

// Times shapefile exports of one generated terrain model and, beside them, outside tools working
// on the same surface. The fixture, built on the first call to Shared(), writes the model, opens
// it and writes the same heights as an ASCII grid. The calculator benchmarks and the shapelib loop
// use the open mesh, while the gdal_contour ones hand the grid's path to a child process. Every
// benchmark fetches the fixture before its timed loop, so building the model is not measured, and
// each writes under its own name in the fixture's folder.
constexpr int kCells = 1000;  // grid cells a side: 2 triangles each
// Must divide kCells without remainder: 1000 / 250 gives 4 elements a side. With a remainder the
// model would cover less ground than the grid, and the triangle counts below, taken from kCells,
// would be too high.
constexpr int kPerElement = 250;
constexpr double kSpacing = 2.0;
constexpr double kX0 = 10000.0, kY0 = 20000.0;

// One height function feeds both the model and the grid, so both sides contour the same surface.
// Over the 2,000-unit square the plane part runs from 0 to 260 and the waves add at most 66 either
// way, so heights stay between -66 and 326, with at most 39 multiples of 10 among them.
double Hills(double x, double y)
{
    return 300.0 + 60.0 * std::sin(x / 130.0) * std::cos(y / 170.0) + 0.08 * x - 0.05 * y +
           6.0 * std::sin((x + 2 * y) / 37.0);
}

struct Fixture {
    fs::path folder, ini, grid;
    std::unique_ptr<CIniFile> iniFile;
    std::unique_ptr<CTinMesh> mesh;

    Fixture()
    {
        std::string tmpl = (fs::temp_directory_path() / "tin-export-bench-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, hence the named, writable string
        // instead of a temporary path.
        folder = ::mkdtemp(tmpl.data());
        calctest::GridModelSpec spec;
        spec.x0 = kX0, spec.y0 = kY0, spec.spacing = kSpacing, spec.cellsPerElement = kPerElement;
        spec.elementsX = spec.elementsY = kCells / kPerElement;
        ini = calctest::MakeGridModel(folder, "dtm", spec, Hills);
        iniFile = std::make_unique<CIniFile>();
        iniFile->Open(ini.c_str());
        mesh = std::make_unique<CTinMesh>();
        mesh->TinOpen(*iniFile, 0, nullptr);

        // The same nodes as cell centres of an ASCII grid.
        grid = folder / "grid.asc";
        std::FILE* fp = std::fopen(grid.c_str(), "wb");
        // The header gives the corner of the lower left cell, not its centre. Half a spacing is
        // taken off so that centres fall on nodes: 10000 - 1 = 9999, and the first centre is again
        // at 10000. There are 1,001 nodes a side for 1,000 cells.
        std::fprintf(fp, "ncols %d\nnrows %d\nxllcorner %.17g\nyllcorner %.17g\ncellsize %.17g\n", kCells + 1,
                     kCells + 1, kX0 - kSpacing / 2, kY0 - kSpacing / 2, kSpacing);
        // ASCII grids list the northernmost row first, so j runs down from 1000 (y = 22000) to 0
        // (y = 20000).
        for (int j = kCells; j >= 0; --j) {
            for (int i = 0; i <= kCells; ++i) std::fprintf(fp, "%.17g ", Hills(kX0 + i * kSpacing, kY0 + j * kSpacing));
            std::fputc('\n', fp);
        }
        std::fclose(fp);
    }
    ~Fixture()
    {
        // The mesh is let go before the files it was opened from are deleted. The error code
        // overload keeps a failed removal from throwing out of a destructor.
        mesh.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

void BM_ExportTrianglesShapefile3D(benchmark::State& state)
{
    Fixture& f = Shared();
    CTinCalculator calc;
    const fs::path out = f.folder / "tri3d.shp";
    int64_t triangles = 0;
    for (auto _ : state) {
        if (!calc.ExportTrianglesShapefile3D(*f.mesh, out.c_str())) state.SkipWithError("export failed");
        // Counted from the grid's size, not from the export: 2 x 1000 x 1000 = 2,000,000 a run.
        // The LL makes the product 64-bit.
        triangles += 2LL * kCells * kCells;
    }
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportTrianglesShapefile3D)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: shapelib writes polygons with Z and an integer number,
// element by element from the same files.
void BM_ShapelibTriangles(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string base = (f.folder / "shapelib").string();
    int64_t triangles = 0;
    for (auto _ : state) {
        SHPHandle shp = SHPCreate(base.c_str(), SHPT_POLYGONZ);
        DBFHandle dbf = DBFCreate(base.c_str());
        DBFAddField(dbf, "ID", FTInteger, 10, 0);
        // The number starts at 1 and the DBF record at 0. Each triangle appends one shape and one
        // row, so shape and record indexes stay in step.
        int id = 1, record = 0;
        unsigned columns = 0, rows = 0;
        f.mesh->TinGetNumberElements(&columns, &rows);
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < columns; ++c) {
                CTinBuilder b;
                if (!b.Load(f.mesh->GetPathAbsoluteFileElement(c, r, ".tin"))) continue;
                const CPoint3DArray& p = b.GetPoints();
                for (const CTriangle& t : b.GetTriangles()) {
                    // A polygon ring in a shapefile has to end on its first point, so i0 comes
                    // again and a triangle takes four vertices.
                    const uint32_t v[4] = {t.i0, t.i1, t.i2, t.i0};
                    double x[4], y[4], z[4];
                    for (int k = 0; k < 4; ++k) {
                        x[k] = p[static_cast<int>(v[k])].x;
                        y[k] = p[static_cast<int>(v[k])].y;
                        z[k] = p[static_cast<int>(v[k])].z;
                    }
                    SHPObject* o = SHPCreateSimpleObject(SHPT_POLYGONZ, 4, x, y, z);
                    // Shape index -1 appends. The object is the caller's and is destroyed after
                    // each write, otherwise two million would pile up in a run.
                    SHPWriteObject(shp, -1, o);
                    SHPDestroyObject(o);
                    DBFWriteIntegerAttribute(dbf, record++, 0, id++);
                }
            }
        // Closing belongs to the timed work, because shapelib completes the file headers there.
        SHPClose(shp);
        DBFClose(dbf);
        triangles += 2LL * kCells * kCells;
    }
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShapelibTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportContoursShapefile2D(benchmark::State& state)
{
    Fixture& f = Shared();
    CTinCalculator calc;
    const fs::path out = f.folder / "contours.shp";
    for (auto _ : state)
        if (!calc.ExportContoursShapefile2D(*f.mesh, 10, out.c_str(), "QUOTA")) state.SkipWithError("export failed");
}
BENCHMARK(BM_ExportContoursShapefile2D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_GdalContour(benchmark::State& state)
{
    Fixture& f = Shared();
    // The shell's command -v returns non-zero when the tool is absent; the benchmark is then
    // marked as skipped before any iteration starts.
    if (std::system("command -v gdal_contour > /dev/null 2>&1") != 0) {
        state.SkipWithError("gdal_contour is not installed");
        return;
    }
    const fs::path out = f.folder / "gdal.shp";
    const std::string command =
        "gdal_contour -q -i 10 -a ELEV '" + f.grid.string() + "' '" + out.string() + "' > /dev/null 2>&1";
    for (auto _ : state) {
        std::error_code ec;
        // Clears the previous run's output so that each run creates its files anew.
        // replace_extension works on a copy, leaving out as it is.
        for (const char* ext : {".shp", ".shx", ".dbf", ".prj"}) fs::remove(fs::path(out).replace_extension(ext), ec);
        if (std::system(command.c_str()) != 0) state.SkipWithError("gdal_contour failed");
    }
}
BENCHMARK(BM_GdalContour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ExportElevationBandsShapefile2D(benchmark::State& state)
{
    Fixture& f = Shared();
    CTinCalculator calc;
    const fs::path out = f.folder / "bands.shp";
    for (auto _ : state)
        if (!calc.ExportElevationBandsShapefile2D(*f.mesh, MESH_TIN, 10, out.c_str(), "FASCIA"))
            state.SkipWithError("export failed");
}
BENCHMARK(BM_ExportElevationBandsShapefile2D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// gdal_contour's polygons between the contours of the same grid.
void BM_GdalContourPolygons(benchmark::State& state)
{
    Fixture& f = Shared();
    if (std::system("command -v gdal_contour > /dev/null 2>&1") != 0) {
        state.SkipWithError("gdal_contour is not installed");
        return;
    }
    const fs::path out = f.folder / "gdal-bands.shp";
    // With -p the tool writes polygons, and -amin and -amax name the fields that take each band's
    // lower and upper height.
    const std::string command = "gdal_contour -q -p -i 10 -amin LOW -amax HIGH '" + f.grid.string() + "' '" +
                                out.string() + "' > /dev/null 2>&1";
    for (auto _ : state) {
        std::error_code ec;
        for (const char* ext : {".shp", ".shx", ".dbf", ".prj"}) fs::remove(fs::path(out).replace_extension(ext), ec);
        if (std::system(command.c_str()) != 0) state.SkipWithError("gdal_contour failed");
    }
}
BENCHMARK(BM_GdalContourPolygons)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The outlines: every triangle of an element merged as it comes (2D), or
// the outline of each element's mesh built from its one-triangle edges (3D).
void BM_ExportBordersShapefile2D(benchmark::State& state)
{
    Fixture& f = Shared();
    CTinCalculator calc;
    const fs::path out = f.folder / "borders2d.shp";
    for (auto _ : state)
        if (!calc.ExportBordersShapefile2D(*f.mesh, out.c_str())) state.SkipWithError("export failed");
}
BENCHMARK(BM_ExportBordersShapefile2D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExportBordersShapefile3D(benchmark::State& state)
{
    Fixture& f = Shared();
    CTinCalculator calc;
    const fs::path out = f.folder / "borders3d.shp";
    for (auto _ : state)
        if (!calc.ExportBordersShapefile3D(*f.mesh, out.c_str())) state.SkipWithError("export failed");
}
BENCHMARK(BM_ExportBordersShapefile3D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
