// A 100,000-point shapefile (written by the system's writer, with a text
// field) read by the map control's vector project, ORBAL_OPEN followed by
// POINTS_IN_ATTRIBUTE_RANGE, beside ogr2ogr extracting the same coordinates
// and field to CSV. The tool's time is the whole command, including start-up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FotrixCtrl.h"
#include "QzlText.h"
#include "VectorShapeFixture.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPoints = 100000;

fs::path Folder()
{
    // Built on the first call, shapefile included, and the pointer is deliberately never freed, so
    // the clean-up at exit can still read the path. Both benchmarks call this before their loops,
    // which keeps the writing out of the timings.
    static const fs::path* folder = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* p = new fs::path(base / ("fotrix-vector-bench-" + std::to_string(::getpid())));
        fs::create_directories(*p);
        std::vector<fotrix_test::Shape> shapes(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            // The points form a grid 317 wide, using integer remainder and division: i = 318 falls
            // in column 1, row 1, giving x = 600013.25 and y = 5000011.5.
            shapes[static_cast<size_t>(i)].x = {600000.0 + (i % 317) * 13.25};
            shapes[static_cast<size_t>(i)].y = {5000000.0 + (i / 317) * 11.5};
            // Each name is distinct, and the longest, "Punto 99999", has 11 characters and fits
            // the field's width of 24.
            shapes[static_cast<size_t>(i)].values = {"Punto " + std::to_string(i)};
        }
        if (!fotrix_test::WriteShapefile(*p / "punti.shp", SHP_POINT, {{"NOME", adVarWChar, 24}}, shapes))
            std::abort();
        return p;
    }();
    return *folder;
}

struct Cleanup {
    ~Cleanup()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor at
        // exit.
        std::error_code ec;
        fs::remove_all(Folder(), ec);
    }
} g_cleanup;

void BM_OrbalOpenAndAttributeRange(benchmark::State& state)
{
    const fs::path shp = Folder() / "punti.shp";
    CFotrixCtrl c;
    size_t bytes = 0;
    for (auto _ : state) {
        // The project belongs to the process, not to the control, so each pass asks for a new one
        // before adding its theme; this is timed too.
        c.VelkNewProject();
        c.QzLexecute(*qzl::ThemeNew("VECTOR_THEME_1", "Punti", ""));
        // SkipWithError does not leave the body: the request below still runs, and the loop ends
        // at its next check.
        if (!c.QzLexecute(*qzl::OrbalOpen("VECTOR_THEME_1", shp.c_str()))) state.SkipWithError("ORBAL_OPEN failed");
        const CString answer = c.QzLrequest(*qzl::AttributeRange(1, "VECTOR_THEME_1", "NOME"));
        bytes = answer.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_OrbalOpenAndAttributeRange)->Unit(benchmark::kMillisecond);

void BM_Ogr2ogrCsv(benchmark::State& state)
{
    const fs::path shp = Folder() / "punti.shp";
    const fs::path csv = Folder() / "punti.csv";
    const std::string command = "ogr2ogr -f CSV -lco GEOMETRY=AS_XY -select NOME -overwrite '" + csv.string() +
                                "' '" + shp.string() + "' >/dev/null 2>&1";
    if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) {
        state.SkipWithError("ogr2ogr not installed");
        return;
    }
    for (auto _ : state) {
        std::error_code ec;
        // On the first pass there is no CSV yet, and ec absorbs that.
        fs::remove(csv, ec);
        if (std::system(command.c_str()) != 0) state.SkipWithError("ogr2ogr failed");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Ogr2ogrCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
