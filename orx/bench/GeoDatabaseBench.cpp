// GeoDatabase reader on an SQLite file (the Access kind): sequential reading
// of 100,000 polygons, window searches on the three candidate paths, field
// values with and without the hint, and the grid rebuild. The reference is
// ogrinfo reading the same features from a GeoPackage. With
// VORTANA_BENCH_PG_PORT set (a local PostgreSQL server trusting the user
// "postgres", such as the tests' fixture) the sequential read also runs on
// the SQL Server kind, with psql copying the same rows to /dev/null beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "GeoDatabaseBlob.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"
#include "Home.h"
#include <fstream>

namespace {

// Sets both the rows inserted and the totals behind several rates, so the two stay in step when it
// is changed.
constexpr int kFeatures = 100000;

// Receives the features a search hands over and only counts them, so the search is timed with next
// to no work on the receiving side. The three feature callbacks each add one to n; the two display
// callbacks leave it alone.
class Counter : public COrbalDatasetClient {
public:
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    // The comma operator raises n first and then returns 1, so the caller gets a constant and not
    // the running count.
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return ++n, 1; }
    int Orbal_FeatureWorld(void*, int, EnumFeatureType, CArray<double>&, CArray<double>&, CArray<double>&,
                           CArray<double>&, CUIntArray&, int) override
    {
        return ++n, 1;
    }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return ++n, 1; }
    long n = 0;
};

// A test database that lives as long as the object: the constructor creates, fills and indexes it,
// and the destructor removes it. The file kind also gets a GeoPackage copy for the reference
// reader.
struct Store {
    std::filesystem::path dir;
    CGeoDatabaseConnectInfo info;
    std::string gpkg;
    std::string pgDatabase, pgPort;

    explicit Store(bool postgres = false)
    {
        // The process id keeps two runs apart, and "-pg" keeps the two stores of one run apart:
        // process 812 uses gdb-bench-812 and gdb-bench-812-pg.
        dir = std::filesystem::temp_directory_path() /
              ("gdb-bench-" + std::to_string(::getpid()) + (postgres ? "-pg" : ""));
        std::filesystem::create_directories(dir);
        if (postgres) {
            // A private home for the driver profile of the SQL Server kind.
            ::setenv("VORTANA3D_HOME", (dir / "home").c_str(), 1);
            // The profile sends the SQL Server kind through the PostgreSQL ODBC driver. The stream
            // is a temporary, so the file is written out and closed at the end of this statement,
            // before a connection is opened.
            std::ofstream(vortana::ProfileFolder() / "odbc.ini")
                << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
                   "Uid={user};Pwd={password};\n";
            // The variable must be set, since a std::string cannot be made from a null pointer;
            // PostgresStore checks it before building the store.
            pgPort = std::getenv("VORTANA_BENCH_PG_PORT");
            pgDatabase = "gdb_bench_" + std::to_string(::getpid());
            // Sent through the "postgres" database, because the new one does not exist yet to
            // connect to.
            Psql("postgres", "CREATE DATABASE " + pgDatabase);
            info = CGeoDatabaseConnectInfo(("127.0.0.1," + pgPort).c_str(), pgDatabase.c_str(), "postgres", "", 600000);
        } else {
            info = CGeoDatabaseConnectInfo((dir / "bench.mdb").c_str(), 60000);
        }
        // Comes before the inserts into the GDB_ tables below, which no statement here creates.
        CGeoDatabaseUtility::CreateGeoDatabase(info);
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 3);
        GeoDatabaseExecute(c->m_Connection,
                           "CREATE TABLE [Parcels] ([OBJECTID] int NOT NULL, [SHAPE] image NULL, [Name] nvarchar (50) "
                           "NULL, [Value] float NULL)");
        // As a GeoDatabase class has it: the features indexed by OBJECTID.
        GeoDatabaseExecute(c->m_Connection, "CREATE UNIQUE INDEX [FDO_OBJECTID] ON [Parcels]([OBJECTID])");
        // The fixed seed gives the same polygons in each run with the same standard library, so
        // figures can be compared between runs.
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> pos(0, 100000), ext(1, 200);
        // Inserts 200 rows per statement, each with 4 parameters: 800 parameters a time and 500
        // statements for 100,000 features. The second test of k shortens the last batch when the
        // total is no multiple of 200.
        for (int start = 0; start < kFeatures; start += 200) {
            CString sql = "INSERT INTO [Parcels] VALUES ";
            std::vector<COleVariant> params;
            for (int k = start; k < start + 200 && k < kFeatures; ++k) {
                const double x = pos(rng), y = pos(rng), w = ext(rng), h = ext(rng);
                CUIntArray parts;
                parts.Add(5);
                CArray<double> X, Y, Z, M;
                // One closed ring of five vertices: the corners (x, y), (x+w, y), (x+w, y+h), (x,
                // y+h) and then the first corner again.
                for (double v : {x, x + w, x + w, x, x}) X.Add(v);
                for (double v : {y, y, y + h, y + h, y}) Y.Add(v);
                std::vector<unsigned char> blob;
                GeoDatabaseEncodeBlob(SHP_POLYGON, parts, X, Y, Z, M, blob);
                COleVariant b;
                b.vt = VT_ARRAY | VT_UI1;
                b.bytes.assign(blob.begin(), blob.end());
                // The first row of a batch goes without the comma, so two rows give
                // "(?,?,?,?),(?,?,?,?)".
                sql += k == start ? "(?,?,?,?)" : ",(?,?,?,?)";
                // Parameters follow the column order of CREATE TABLE. Ids start at 1 while k
                // starts at 0, so the first row is id 1, "even", value 0.
                params.emplace_back(long(k + 1));
                params.push_back(b);
                params.emplace_back(k % 2 ? "odd" : "even");
                params.emplace_back(double(k));
            }
            GeoDatabaseExecute(c->m_Connection, sql, params);
        }
        // The 100200 is the largest coordinate the generator can reach: a position up to 100000
        // plus a side up to 200.
        GeoDatabaseExecute(c->m_Connection,
                           "INSERT INTO [GDB_GeomColumns] VALUES ('Parcels', 'SHAPE', 4, 0, 0, 100200, 100200, 0, 0, "
                           "100, 1, 0, 0)");
        GeoDatabaseExecute(c->m_Connection,
                           "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Parcels', '{x}')");
        // Committed before the connection is given back, as the index build below is handed only
        // the connection info and not this connection.
        c->m_Connection.CommitTrans();
        GeoDatabaseCloseConnection(c);
        CGeoDatabaseUtility::CreateSpatialIndex(info, "Parcels", 0, 0, 1000, nullptr);
        if (postgres) return;
        // The same features as a GeoPackage for the reference reader.
        CGeoDatabaseReader r;
        CString name = "Parcels";
        r.Open(info, name);
        // The GeoPackage is made by way of a shapefile, which ogr2ogr then converts.
        const std::string shp = (dir / "parcels.shp").string();
        r.Export2Shapefile(shp.c_str(), "", nullptr);
        r.Close();
        gpkg = (dir / "parcels.gpkg").string();
        const std::string convert = "ogr2ogr -q -f GPKG '" + gpkg + "' '" + shp + "' >/dev/null 2>&1";
        // An empty path tells BM_OgrinfoGeoPackageRead that there is nothing to read and makes it
        // skip.
        if (std::system(convert.c_str()) != 0) gpkg.clear();
    }
    // The order matters: this process's connections go first, then the database, then the folder
    // with the files. FORCE makes PostgreSQL end sessions still open on the database, which would
    // otherwise block the drop.
    ~Store()
    {
        GeoDatabaseCloseAllConnections();
        if (!pgDatabase.empty()) Psql("postgres", "DROP DATABASE IF EXISTS " + pgDatabase + " WITH (FORCE)");
        std::filesystem::remove_all(dir);
    }
    // Returns the shell's status, 0 on success. The SQL stands between double quotes in the
    // command, so it must hold no double quote, dollar sign or backtick of its own.
    int Psql(const std::string& database, const std::string& sql) const
    {
        const std::string command = "psql -q -h 127.0.0.1 -p " + pgPort + " -U postgres -d " + database + " -c \"" +
                                    sql + "\" >/dev/null 2>&1";
        return std::system(command.c_str());
    }
};

// Null without the variable, which the callers turn into a skipped benchmark. With it, the store
// is built on the first call and shared by the PostgreSQL benchmarks.
Store* PostgresStore()
{
    if (!std::getenv("VORTANA_BENCH_PG_PORT")) return nullptr;
    static Store store(true);
    return &store;
}

void BM_GdbSequentialReadPostgres(benchmark::State& state)
{
    Store* s = PostgresStore();
    if (!s) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    CGeoDatabaseReader r;
    CString name = "Parcels";
    long n = 0;
    for (auto _ : state) {
        r.Open(s->info, name);
        // The EOF test after MoveFirst keeps an empty class out of the loop; n sums what
        // ReadFeature returns.
        for (BOOL more = r.MoveFirst() && !r.IsEOF(); more; more = r.NextFeature()) n += r.ReadFeature();
        r.Close();
    }
    state.counters["features/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdbSequentialReadPostgres)->Unit(benchmark::kMillisecond);

void BM_PsqlCopyPostgres(benchmark::State& state)
{
    Store* s = PostgresStore();
    if (!s) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    // \copy is carried out by psql itself, so the rows do travel to the client before they are
    // dropped.
    for (auto _ : state)
        benchmark::DoNotOptimize(s->Psql(s->pgDatabase, "\\copy (SELECT * FROM parcels ORDER BY objectid) TO /dev/null"));
    state.counters["features/s"] =
        benchmark::Counter(double(kFeatures) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PsqlCopyPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built on first use. The benchmarks call it ahead of their loop, so filling the database is not
// timed.
Store& TheStore()
{
    static Store store;
    return store;
}

void BM_GdbSequentialRead(benchmark::State& state)
{
    Store& s = TheStore();
    CGeoDatabaseReader r;
    CString name = "Parcels";
    // Opened once beforehand, so that the Close at the start of the first round has an open reader
    // to close, as in later rounds.
    r.Open(s.info, name);
    long n = 0;
    for (auto _ : state) {
        r.Close();
        r.Open(s.info, name);
        for (BOOL more = r.MoveFirst() && !r.IsEOF(); more; more = r.NextFeature()) n += r.ReadFeature();
    }
    state.counters["features/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdbSequentialRead)->Unit(benchmark::kMillisecond);

void BM_OgrinfoGeoPackageRead(benchmark::State& state)
{
    Store& s = TheStore();
    if (s.gpkg.empty()) {
        state.SkipWithError("ogr2ogr not available");
        return;
    }
    const std::string command = "ogrinfo -q -al '" + s.gpkg + "' >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.counters["features/s"] =
        benchmark::Counter(double(kFeatures) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// The reading happens in a child process, so the rate has to rest on wall time.
BENCHMARK(BM_OgrinfoGeoPackageRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Window sizes that pick the candidate paths: 0 whole extent, 1 the
// two-step id list (at most 4 cells each way), 2 the join.
void BM_GdbWindowSearch(benchmark::State& state)
{
    Store& s = TheStore();
    CGeoDatabaseReader r;
    CString name = "Parcels";
    r.Open(s.info, name);
    std::mt19937 rng(2);
    // Corners stop at 90000 so that even a window of side 10000 ends by 100000, within the range
    // of the polygons' positions.
    std::uniform_real_distribution<double> pos(0, 90000);
    // Side 2500 stays within the four cells of the id list and 10000 goes beyond them. Argument 0
    // does not use this size.
    const double size = state.range(0) == 1 ? 2500 : 10000;
    long n = 0;
    for (auto _ : state) {
        Counter c;
        // This window encloses every polygon, as their coordinates lie between 0 and 100200.
        if (state.range(0) == 0) r.RangeSearch(&c, -1, -1, 200000, 200000, ORX_SEARCH_EXTENT, nullptr);
        else {
            const double x = pos(rng), y = pos(rng);
            r.RangeSearch(&c, x, y, x + size, y + size, ORX_SEARCH_EXTENT, nullptr);
        }
        n += c.n;
    }
    state.counters["features/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdbWindowSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_GdbFieldValue(benchmark::State& state)
{
    Store& s = TheStore();
    CGeoDatabaseReader r;
    CString name = "Parcels";
    r.Open(s.info, name);
    CArray<int> ids, fields;
    // 2000 ids spaced 7 apart, from 7 to 14000, all of them present in the table.
    for (int i = 1; i <= 2000; ++i) ids.Add(i * 7);
    fields.Add(2);
    fields.Add(3);
    for (auto _ : state) {
        // With argument 1 the hint is given anew in each round and inside the timing, so its own
        // cost counts against what it saves.
        if (state.range(0)) r.GetFieldValueHint(ids, fields);
        double sum = 0;
        // The sum is passed to DoNotOptimize so that the compiler cannot drop the reads.
        for (int i = 0; i < ids.GetSize(); ++i) sum += VariantToDouble(COleVariant(r.GetFieldValue(ids[i], 3)));
        benchmark::DoNotOptimize(sum);
    }
    state.counters["values/s"] =
        benchmark::Counter(2000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdbFieldValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GdbCreateSpatialIndex(benchmark::State& state)
{
    Store& s = TheStore();
    // Uses the same arguments as the Store constructor, so the class keeps an equal index for any
    // benchmark run afterwards.
    for (auto _ : state) benchmark::DoNotOptimize(CGeoDatabaseUtility::CreateSpatialIndex(s.info, "Parcels", 0, 0, 1000, nullptr));
    state.counters["rows/s"] =
        benchmark::Counter(double(kFeatures) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdbCreateSpatialIndex)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The stores are function statics, so their destructors clean up at normal program exit, after the
// last benchmark.
BENCHMARK_MAIN();
