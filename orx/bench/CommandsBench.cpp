// The file conversions of the command library and the converter's one-call
// copies, next to GDAL's ogr2ogr on the same input (shapefile to shapefile).
//
// Inputs (made once per run in the temporary folder, with their ".ndx"):
// 100,000 polylines of 8 vertices with 10 attributes (4 texts, 3 integers,
// 3 reals), and 1,000,000 points with one integer attribute.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Commands.h"
#include "GeographicConverter.h"
#include "ShapeReader.h"
#include "RunFolder.h"
#include "ShapeWriterFast.h"

namespace {

// The static is built on the first call, so inputs and outputs of the whole run share one folder.
std::filesystem::path Folder()
{
    static const orxbench::RunFolder folder("orx_commands_bench_");
    return folder.Path();
}

// The callers pass type 200 for the text fields, 3 for the integers and 5 for the reals.
_ADO_FIELD Field(const char* name, long type, long size)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    return f;
}

// Returns the path of the polylines or of the points, writing the file on the first call only;
// later benchmarks with the same argument find it in the folder and reuse it.
std::string MakeInput(bool lines)
{
    const std::string path = (Folder() / (lines ? "lines.shp" : "points.shp")).string();
    if (std::filesystem::exists(path)) return path;
    CArray<_ADO_FIELD> fields;
    if (lines) {
        for (const char* n : {"NAME", "KIND", "ROAD", "NOTE"}) fields.Add(Field(n, 200, 16));
        for (const char* n : {"ID", "CLASS", "LANES"}) fields.Add(Field(n, 3, 4));
        for (const char* n : {"LENGTH", "WIDTH", "SPEED"}) fields.Add(Field(n, 5, 8));
    } else {
        fields.Add(Field("ID", 3, 4));
    }
    CShapeWriterFast w;
    w.BeginCreate(path.c_str(), fields, lines ? SHP_POLYLINE : SHP_POINT);
    unsigned seed = 4242;
    // A linear congruential generator with a fixed seed, so every run gets the same coordinates.
    // The unsigned product wraps at 2^32; dropping the low 8 bits leaves 24, and the division by
    // 2^24 gives a value from 0 up to but not including 1. The first call turns 4242 into
    // 3892296291, which gives about 0.906 and so a first x near 9062.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / double(1u << 24);
    };
    // These arrays are reused for all features, so X, Y, parts and values are emptied at the top
    // of each round. Z and M stay empty throughout.
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    CArray<COleVariant> values;
    const int count = lines ? 100000 : 1000000;
    for (int i = 0; i < count; ++i) {
        X.RemoveAll();
        Y.RemoveAll();
        parts.RemoveAll();
        values.RemoveAll();
        const double x = next() * 10000.0, y = next() * 10000.0;
        if (lines) {
            // One part of 8 vertices. The x offsets run from 0 to 21 in steps of 3 and the y
            // offsets go 0, 2, 4, 0, 2, 4, 0, 2, which makes a zigzag.
            parts.Add(8);
            for (int k = 0; k < 8; ++k) {
                X.Add(x + 3.0 * k);
                Y.Add(y + 2.0 * (k % 3));
            }
            // The values carry no names, so they are added in the order of the fields above:
            // texts, then integers, then reals.
            for (const char* t : {"Via Roma", "strada", "SP 12", "nota"}) values.Add(COleVariant(t));
            for (int v : {i, i % 7, 2}) values.Add(COleVariant(int32_t(v)));
            for (double v : {21.5, 7.25, 50.0}) values.Add(COleVariant(v));
        } else {
            parts.Add(1);
            X.Add(x);
            Y.Add(y);
            values.Add(COleVariant(int32_t(i)));
        }
        w.WriteFeature(parts, X, Y, Z, M, values);
    }
    w.EndCreate();
    // The reader makes the set's ".ndx" the first time it opens it: made
    // here once, so that each command's figure is that of its conversion.
    CShapeReader index;
    index.Open(path.c_str());
    index.Close();
    return path;
}

// Converts the shapefile input into an ".orx" once and reuses it. The benchmarks call this ahead
// of their timed loop, so neither the input nor this conversion enters their figures.
std::string MakeSet(bool lines)
{
    const std::string path = (Folder() / (lines ? "lines_in.orx" : "points_in.orx")).string();
    if (!std::filesystem::exists(path)) CCommands::Shp2Orx(MakeInput(lines).c_str(), path.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr);
    return path;
}

// Expects 1 for success, the value the conversions are checked against. The two counts here have
// to stay equal to those in MakeInput: two iterations over the polylines report 200,000 items.
void Finish(benchmark::State& state, bool lines, int result)
{
    if (result != 1) state.SkipWithError("the command failed");
    state.SetItemsProcessed(state.iterations() * (lines ? 100000 : 1000000));
}

void BM_Shp2Shp(benchmark::State& state)
{
    const bool lines = state.range(0) != 0;
    const std::string in = MakeInput(lines);
    // The output name is the same in every iteration, so from the second one on the command meets
    // the set written before.
    const std::string out = (Folder() / "shp2shp.shp").string();
    int result = 0;
    for (auto _ : state)
        result = CCommands::Shp2Shp(in.c_str(), out.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                    SHAPE_OUTPUT_ASINPUT, nullptr, nullptr);
    Finish(state, lines, result);
}

void BM_Shp2Orx(benchmark::State& state)
{
    const bool lines = state.range(0) != 0;
    const std::string in = MakeInput(lines);
    const std::string out = (Folder() / "shp2orx.orx").string();
    int result = 0;
    for (auto _ : state) result = CCommands::Shp2Orx(in.c_str(), out.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr);
    Finish(state, lines, result);
}

void BM_Orx2Shp(benchmark::State& state)
{
    const bool lines = state.range(0) != 0;
    // Reads the ".orx" made from the same features, so the two directions can be compared item for
    // item.
    const std::string in = MakeSet(lines);
    const std::string out = (Folder() / "orx2shp.shp").string();
    int result = 0;
    for (auto _ : state) result = CCommands::Orx2Shp(in.c_str(), out.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr);
    Finish(state, lines, result);
}

// The converter's one-call copies of the same inputs.
void BM_Shapefile2Orbal(benchmark::State& state)
{
    const bool lines = state.range(0) != 0;
    const std::string in = MakeInput(lines);
    const std::string out = (Folder() / "shapefile2orbal.orx").string();
    int result = 0;
    for (auto _ : state) result = CGeographicConverter::Shapefile2Orbal(in.c_str(), out.c_str());
    Finish(state, lines, result);
}

void BM_Orbal2Shapefile(benchmark::State& state)
{
    const bool lines = state.range(0) != 0;
    const std::string in = MakeSet(lines);
    const std::string out = (Folder() / "orbal2shapefile.shp").string();
    int result = 0;
    for (auto _ : state) result = CGeographicConverter::Orbal2Shapefile(in.c_str(), out.c_str());
    Finish(state, lines, result);
}

// The reference: GDAL's shapefile to shapefile copy of the same input.
void BM_Ogr2ogr(benchmark::State& state)
{
    const bool lines = state.range(0) != 0;
    const std::string in = MakeInput(lines);
    // A folder, not a ".shp" path: ogr2ogr writes its shapefile into it.
    const std::string out = (Folder() / "ogr").string();
    int result = 0;
    for (auto _ : state) {
        // Clears the previous round's output so that ogr2ogr creates its layer anew; this removal
        // is part of the timed loop.
        std::filesystem::remove_all(out);
        const std::string command = "ogr2ogr -f \"ESRI Shapefile\" " + out + " " + in + " > /dev/null 2>&1";
        // An exit status of 0 becomes 1, the success value Finish looks for; a missing ogr2ogr
        // gives another status and is reported as a failure.
        result = std::system(command.c_str()) == 0 ? 1 : 0;
    }
    Finish(state, lines, result);
}

}  // namespace

// Argument 1: the polylines, 0: the points.
BENCHMARK(BM_Shp2Shp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Shp2Orx)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Orx2Shp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Shapefile2Orbal)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Orbal2Shapefile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// Wall time matters most here: ogr2ogr runs in a child process, whose work does not show in this
// process's own CPU time.
BENCHMARK(BM_Ogr2ogr)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Written out in place of BENCHMARK_MAIN because the folder has to be removed after the last
// benchmark; the inputs in it are shared, so no single benchmark may delete them.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
