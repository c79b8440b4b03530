// GeoDatabase writer: 100,000 polygons read from a shapefile added with
// AddFeature in one edit (one transaction, committed by EndCreate with the
// extent recomputed), on an SQLite file (the Access kind) and, with
// VORTANA_BENCH_PG_PORT set (a local PostgreSQL trusting the user
// "postgres", such as the tests' fixture), on the SQL Server kind. The
// references are ogr2ogr loading the same shapefile into a GeoPackage and
// into PostgreSQL (geometry as bytea when PostGIS is not installed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "GeoDatabaseConnection.h"
#include "GeoDatabaseWriter.h"
#include "Home.h"
#include "OrbalDataset.h"
#include "OrbalDatasetInfo.h"
#include "ShapeWriter.h"

namespace {

// Serves two ends: the number of polygons generated, and the amount the ogr2ogr benchmarks add per
// load, since they cannot see how many rows the child process wrote.
constexpr int kFeatures = 100000;

// One polygon held in memory: parts has the vertex count of each part, X and Y run in parallel
// over all the vertices, and values is keyed by field name.
struct Feature {
    CUIntArray parts;
    CArray<double> X, Y;
    CMap<CString, COleVariant> values;
};

// Keeps what a search delivers.
class Collector : public COrbalDatasetClient {
public:
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureWorld(void* user, int id, EnumFeatureType, CArray<double>& X, CArray<double>& Y, CArray<double>&,
                           CArray<double>&, CUIntArray& parts, int partCount) override
    {
        Feature f;
        for (int i = 0; i < partCount; ++i) f.parts.Add(parts[i]);
        f.X = X;
        f.Y = Y;
        // The user pointer must be the COrbalDataset being searched, which is why SearchAll gets
        // &ds as its last argument. Passing anything else would make this cast invalid.
        static_cast<COrbalDataset*>(user)->ReadAttributes(id, f.values);
        features.push_back(std::move(f));
        return 1;
    }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
    std::vector<Feature> features;
};

// Owns the temporary folder and the polygons that the benchmarks share. The constructor writes the
// shapefile and reads it back, so AddFeature gets the same data that ogr2ogr loads from disk.
struct Source {
    std::filesystem::path dir;
    std::string shp;
    std::vector<Feature> features;

    Source()
    {
        dir = std::filesystem::temp_directory_path() / ("gdbw-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("VORTANA3D_HOME", (dir / "home").c_str(), 1);
        shp = (dir / "parcels.shp").string();
        CShapeWriter w;
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD name, value;
        name.strName = "NAME";
        name.lType = adVarChar;
        name.lSize = 20;
        value.strName = "VALUE";
        value.lType = adDouble;
        fields.Add(name);
        fields.Add(value);
        // The extent covers the largest possible corner: a position below 100000 plus a side below
        // 200 stays under 100200.
        w.BeginCreate(shp.c_str(), fields, SHP_POLYGON, 0, 0, 100200, 100200);
        // The fixed seed gives the same polygons on every run, so timings from different runs of
        // one build can be compared.
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> pos(0, 100000), ext(1, 200);
        for (int k = 0; k < kFeatures; ++k) {
            const double x = pos(rng), y = pos(rng), dx = ext(rng), dy = ext(rng);
            CUIntArray parts;
            parts.Add(5);
            CArray<double> X, Y, none;
            // Five vertices make a closed clockwise ring, the shapefile order for an outer ring.
            // With x=10, y=20, dx=3, dy=4 they are (10,20), (10,24), (13,24), (13,20), (10,20).
            for (double v : {x, x, x + dx, x + dx, x}) X.Add(v);
            for (double v : {y, y + dy, y + dy, y, y}) Y.Add(v);
            CMap<CString, COleVariant> values;
            values["NAME"] = COleVariant(k % 2 ? "odd" : "even");
            values["VALUE"] = COleVariant(double(k));
            w.WriteFeature(parts, X, Y, none, none, values);
        }
        // The shapefile has to be finished here, because it is opened for reading just below.
        w.EndCreate();
        COrbalDatasetInfo info;
        info.SourceType = 0;
        info.Path = shp.c_str();
        COrbalDataset ds;
        ds.Open(info, 0);
        Collector c;
        ds.SearchAll(&c, ORX_SEARCH_GEOMETRY, &ds);
        features = std::move(c.features);
    }
    // Runs at normal program exit, as the object is static. Connections are closed first because
    // the SQLite file lies in the folder being deleted.
    ~Source()
    {
        GeoDatabaseCloseAllConnections();
        std::filesystem::remove_all(dir);
    }
};

// Builds the source on the first call. Callers do this before their timed loop, which keeps
// generating and reading the polygons out of the measurements.
Source& TheSource()
{
    static Source source;
    return source;
}

// An unset variable and an empty one both give "", which the PostgreSQL benchmarks take as the
// signal to skip.
std::string PgPort() { return std::getenv("VORTANA_BENCH_PG_PORT") ? std::getenv("VORTANA_BENCH_PG_PORT") : ""; }

// Connects to the "postgres" database, since PostgreSQL cannot drop the database a session is
// connected to. The statement sits inside double quotes in a shell command, so it must not contain
// double quotes, dollar signs or backticks.
int Psql(const std::string& sql)
{
    const std::string command =
        "psql -q -h 127.0.0.1 -p " + PgPort() + " -U postgres -d postgres -c \"" + sql + "\" >/dev/null 2>&1";
    return std::system(command.c_str());
}

void Load(benchmark::State& state, CGeoDatabaseConnectInfo info)
{
    Source& s = TheSource();
    long written = 0;
    for (auto _ : state) {
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD name, value;
        name.strName = "NAME";
        name.lType = adVarWChar;
        name.lSize = 20;
        value.strName = "VALUE";
        value.lType = adDouble;
        fields.Add(name);
        fields.Add(value);
        // The running total doubles as a suffix that keeps class names distinct within a run:
        // Parcels0, then Parcels100000.
        const CString cls = ("Parcels" + std::to_string(written)).c_str();
        if (!w.BeginCreate(info, cls, fields, SHP_POLYGON, "SHAPE", 0, 0, 1000, 0)) {
            state.SkipWithError("BeginCreate failed");
            return;
        }
        CArray<double> none;
        for (Feature& f : s.features)
            if (!w.AddFeature(f.parts, f.X, f.Y, none, none, f.values)) {
                state.SkipWithError("AddFeature failed");
                return;
            }
        // Ending the edit lies inside the timed loop, so the commit and the extent work count
        // towards each load.
        if (!w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE)) {
            state.SkipWithError("EndCreate failed");
            return;
        }
        written += static_cast<long>(s.features.size());
    }
    state.SetItemsProcessed(written);
}

void BM_WriterAddFeatureSqlite(benchmark::State& state)
{
    const auto path = TheSource().dir / "bench.mdb";
    std::filesystem::remove(path);
    Load(state, CGeoDatabaseConnectInfo(path.c_str(), 600000));
}
// Two iterations mean two full loads. Real time makes the rate follow the wall clock, including
// waits for disk or server.
BENCHMARK(BM_WriterAddFeatureSqlite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Ogr2OgrGpkg(benchmark::State& state)
{
    Source& s = TheSource();
    const std::string gpkg = (s.dir / "parcels.gpkg").string();
    long written = 0;
    for (auto _ : state) {
        // Each iteration has to create its file anew; the deletion is part of the measured time.
        std::filesystem::remove(gpkg);
        const std::string command = "ogr2ogr -q -f GPKG '" + gpkg + "' '" + s.shp + "' >/dev/null 2>&1";
        // Any nonzero status ends up here, a failed load as well as a missing program.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ogr2ogr not available");
            return;
        }
        written += kFeatures;
    }
    state.SetItemsProcessed(written);
}
// Real time is essential here: the work happens in a child process, whose CPU time the benchmark's
// own thread does not show.
BENCHMARK(BM_Ogr2OgrGpkg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_WriterAddFeaturePostgres(benchmark::State& state)
{
    if (PgPort().empty()) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    // Called for its side effects: the folder exists and VORTANA3D_HOME is set before
    // ProfileFolder is asked for a path.
    TheSource();
    // The temporary stream closes at the end of this statement, so the template is on disk before
    // Load connects.
    std::ofstream(vortana::ProfileFolder() / "odbc.ini")
        << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
           "Uid={user};Pwd={password};\n";
    const std::string database = "gdbw_bench_" + std::to_string(::getpid());
    Psql("CREATE DATABASE " + database);
    Load(state, CGeoDatabaseConnectInfo(("127.0.0.1," + PgPort()).c_str(), database.c_str(), "postgres", "", 600000));
    // Connections are closed before the drop; FORCE ends any session still open on the database.
    GeoDatabaseCloseAllConnections();
    Psql("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}
BENCHMARK(BM_WriterAddFeaturePostgres)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Ogr2OgrPostgres(benchmark::State& state)
{
    if (PgPort().empty()) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    Source& s = TheSource();
    const std::string database = "gdbw_ogr_" + std::to_string(::getpid());
    Psql("CREATE DATABASE " + database);
    // Extensions belong to a single database, so this connects to the new one instead of using
    // Psql. The exit status then selects the geometry type and the label.
    const bool postgis = std::system(("psql -q -h 127.0.0.1 -p " + PgPort() + " -U postgres -d " + database +
                                      " -c 'CREATE EXTENSION postgis' >/dev/null 2>&1")
                                         .c_str()) == 0;
    long written = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string command = "ogr2ogr -q -f PostgreSQL 'PG:host=127.0.0.1 port=" + PgPort() + " dbname=" +
                                    database + " user=postgres' '" + s.shp + "' -nln parcels" +
                                    std::to_string(round++) + (postgis ? "" : " -lco GEOM_TYPE=BYTEA") +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ogr2ogr into PostgreSQL failed");
            // Leaves the loop instead of returning, so that the database is still dropped below.
            break;
        }
        written += kFeatures;
    }
    state.SetItemsProcessed(written);
    state.SetLabel(postgis ? "PostGIS" : "bytea geometry");
    Psql("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}
BENCHMARK(BM_Ogr2OgrPostgres)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
