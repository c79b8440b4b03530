// The spatial-index rebuild commands on 100,000 polygons, beside loading the
// same 100,000 index rows with the engines' own bulk loaders: "sqlite3
// .import" for the Access kind (an SQLite file) and "psql \copy" for the SQL
// Server kind. The rebuild reads every feature, works out its grid cells,
// writes the rows and makes the five indexes; the loaders only write rows.
// The "Indexed" loaders also build the same five indexes on the loaded
// rows, in the same program run, so that both sides make the same table.
//
// The SQL Server kind runs when VORTANA_BENCH_PG_PORT names a local
// PostgreSQL server that trusts the user "postgres" (the tests' fixture).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "Commands.h"
#include "GeoDatabaseBlob.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"
#include "Home.h"

namespace {

// Rows inserted, and also the items counted per iteration for rebuilds and loaders alike.
constexpr int kFeatures = 100000;

// A database with one polygon class, its spatial index and a CSV copy of the index rows. The
// constructor prepares everything, so the benchmarks time only the rebuild or the load; the
// destructor takes it all away.
struct Store {
    std::filesystem::path dir;
    CGeoDatabaseConnectInfo info;
    std::string pgDatabase, pgPort;
    std::string csv;  // the index rows, for the bulk loaders

    explicit Store(bool postgres)
    {
        // The process id separates runs, and the ending "-pg" separates the two stores of one run.
        dir = std::filesystem::temp_directory_path() /
              ("gdb-maint-bench-" + std::to_string(::getpid()) + (postgres ? "-pg" : ""));
        std::filesystem::create_directories(dir);
        if (postgres) {
            ::setenv("VORTANA3D_HOME", (dir / "home").c_str(), 1);
            // Points the SQL Server kind at the PostgreSQL ODBC driver. The temporary stream
            // closes at the end of the statement, so the profile is complete before the first
            // connection.
            std::ofstream(vortana::ProfileFolder() / "odbc.ini")
                << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
                   "Uid={user};Pwd={password};\n";
            // Needs the variable to be set, as a std::string cannot take a null pointer;
            // PostgresStore tests it first.
            pgPort = std::getenv("VORTANA_BENCH_PG_PORT");
            pgDatabase = "gdb_maint_bench_" + std::to_string(::getpid());
            // Runs in the "postgres" database, since a database cannot be created from a session
            // inside itself.
            Psql("postgres", "CREATE DATABASE " + pgDatabase);
            info = CGeoDatabaseConnectInfo(("127.0.0.1," + pgPort).c_str(), pgDatabase.c_str(), "postgres", "",
                                           600000);
        } else {
            info = CGeoDatabaseConnectInfo((dir / "bench.mdb").c_str(), 60000);
        }
        CGeoDatabaseUtility::CreateGeoDatabase(info);
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 3);
        GeoDatabaseExecute(c->m_Connection, "CREATE TABLE [Parcels] ([OBJECTID] int NOT NULL, [SHAPE] image NULL)");
        GeoDatabaseExecute(c->m_Connection, "CREATE UNIQUE INDEX [FDO_OBJECTID] ON [Parcels]([OBJECTID])");
        // A fixed seed, so that each run with the same standard library rebuilds the index of the
        // same polygons.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> pos(0, 100000), ext(1, 200);
        // Batches of 200 rows with 2 parameters each make 400 parameters a statement and 500
        // statements in all; the test against kFeatures ends a shorter last batch in time.
        for (int start = 0; start < kFeatures; start += 200) {
            CString sql = "INSERT INTO [Parcels] VALUES ";
            std::vector<COleVariant> params;
            for (int k = start; k < start + 200 && k < kFeatures; ++k) {
                const double x = pos(rng), y = pos(rng), w = ext(rng), h = ext(rng);
                CUIntArray parts;
                parts.Add(5);
                CArray<double> X, Y, Z, M;
                // The fifth vertex repeats the first, which closes the ring.
                for (double v : {x, x + w, x + w, x, x}) X.Add(v);
                for (double v : {y, y, y + h, y + h, y}) Y.Add(v);
                std::vector<unsigned char> blob;
                GeoDatabaseEncodeBlob(SHP_POLYGON, parts, X, Y, Z, M, blob);
                // The variant is marked as a byte array by hand and then given a copy of the
                // encoded shape.
                COleVariant b;
                b.vt = VT_ARRAY | VT_UI1;
                b.bytes.assign(blob.begin(), blob.end());
                sql += k == start ? "(?,?)" : ",(?,?)";
                // Ids run from 1 to 100000, one above k.
                params.emplace_back(long(k + 1));
                params.push_back(b);
            }
            GeoDatabaseExecute(c->m_Connection, sql, params);
        }
        // Registers the class under the names used by CREATE TABLE above. Its upper bound of
        // 100200 is the highest position, 100000, plus the longest side, 200.
        GeoDatabaseExecute(c->m_Connection,
                           "INSERT INTO [GDB_GeomColumns] VALUES ('Parcels', 'SHAPE', 4, 0, 0, 100200, 100200, 0, 0, "
                           "100, 1, 0, 0)");
        GeoDatabaseExecute(c->m_Connection,
                           "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Parcels', '{x}')");
        // The rows have to be committed here, since the index build gets the connection info and
        // not this connection.
        c->m_Connection.CommitTrans();
        GeoDatabaseCloseConnection(c);

        // The rows a rebuild writes, as the loaders read them.
        CGeoDatabaseUtility::CreateSpatialIndex(info, "Parcels", 0, 0, 0, nullptr);
        c = GeoDatabaseOpenConnection(info, 1);
        GeoDatabaseRows rows;
        // Reads the whole index table into memory. SELECT * makes the column order that of the
        // table, and the CSV and kLoadTable rely on it: object id, then the least and greatest
        // cell numbers.
        GeoDatabaseQuery(c->m_Connection, "SELECT * FROM [Parcels_SHAPE_index]", {}, rows);
        GeoDatabaseCloseConnection(c);
        csv = (dir / "index.csv").string();
        // Five whole numbers a line and no header line, because the loaders fill a table that
        // already exists and take the first line as data. The stream is closed when the
        // constructor ends, before a loader opens the file.
        std::ofstream out(csv);
        for (const auto& r : rows.rows)
            out << VariantToLong(r[0]) << ',' << VariantToLong(r[1]) << ',' << VariantToLong(r[2]) << ','
                << VariantToLong(r[3]) << ',' << VariantToLong(r[4]) << '\n';
        // Leaves no connection of this process on the database when sqlite3 or psql begins to work
        // on it.
        GeoDatabaseCloseAllConnections();
    }
    // Connections are closed before the database is dropped, and FORCE ends sessions that remain
    // on it. The folder goes last, with the database file and the CSV in it.
    ~Store()
    {
        GeoDatabaseCloseAllConnections();
        if (!pgDatabase.empty()) Psql("postgres", "DROP DATABASE IF EXISTS " + pgDatabase + " WITH (FORCE)");
        std::filesystem::remove_all(dir);
    }
    // Gives back the shell's status, 0 on success. As the SQL is put between double quotes, it
    // must not hold characters that the shell treats specially there.
    int Psql(const std::string& database, const std::string& sql) const
    {
        const std::string command = "psql -q -h 127.0.0.1 -p " + pgPort + " -U postgres -d " + database + " -c \"" +
                                    sql + "\" >/dev/null 2>&1";
        return std::system(command.c_str());
    }
};

// One store serves the rebuild and the sqlite3 loaders. They work in the same file but on
// different tables, so neither disturbs the other's rows.
Store& AccessStore()
{
    static Store store(false);
    return store;
}

// The variable is tested on every call, the store built only once; callers skip their benchmark on
// null.
Store* PostgresStore()
{
    if (!std::getenv("VORTANA_BENCH_PG_PORT")) return nullptr;
    static Store store(true);
    return &store;
}

// The columns stand in the order of the CSV. The text is pasted between single quotes in shell
// commands, so neither it nor the index statements may contain a single quote.
const char* const kLoadTable = "CREATE TABLE load_index (IndexedObjectId int NOT NULL, MinGX int NOT NULL, MinGY int "
                               "NOT NULL, MaxGX int NOT NULL, MaxGY int NOT NULL)";

// The five indexes a rebuild makes, on the loaders' table.
const char* const kLoadIndexes[] = {
    "CREATE INDEX load_index_id ON load_index (IndexedObjectId)",
    "CREATE INDEX load_index_minx ON load_index (MinGX)",
    "CREATE INDEX load_index_miny ON load_index (MinGY)",
    "CREATE INDEX load_index_maxx ON load_index (MaxGX)",
    "CREATE INDEX load_index_maxy ON load_index (MaxGY)",
};

// Each round rebuilds an index that already exists, as the store's constructor made one, so
// replacing the old rows is part of the time.
void BM_AccRebuildSpatialIndex(benchmark::State& state)
{
    Store& s = AccessStore();
    for (auto _ : state) {
        if (CCommands::Acc_FC_RebuildSpatialIndex(s.info.m_MDBPath, "Parcels", 0, 0, 0, nullptr, 60000) != 1)
            state.SkipWithError("rebuild failed");
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_AccRebuildSpatialIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sqlite3Import(benchmark::State& state)
{
    Store& s = AccessStore();
    const std::string db = s.info.m_MDBPath.str();
    for (auto _ : state) {
        // sqlite3 runs its arguments in order: drop, create, import. The drop, which is timed too,
        // lets every round start with an empty table; without it CREATE TABLE would fail from the
        // second round on.
        const std::string command = "sqlite3 '" + db + "' 'DROP TABLE IF EXISTS load_index' '" + kLoadTable +
                                    "' '.import --csv " + s.csv + " load_index' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
// The load runs in a child process, so its cost shows in wall time and not in this process's CPU
// time.
BENCHMARK(BM_Sqlite3Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sqlite3ImportIndexed(benchmark::State& state)
{
    Store& s = AccessStore();
    const std::string db = s.info.m_MDBPath.str();
    std::string indexes;
    // Each statement becomes one more quoted argument with a space before it, run after the
    // import. Indexes are built on the finished rows, not kept up to date row by row.
    for (const char* sql : kLoadIndexes) indexes += std::string(" '") + sql + "'";
    for (auto _ : state) {
        // One transaction, as the rebuild's rows and indexes go in one.
        const std::string command = "sqlite3 '" + db + "' 'DROP TABLE IF EXISTS load_index' 'BEGIN' '" + kLoadTable +
                                    "' '.import --csv " + s.csv + " load_index'" + indexes +
                                    " 'COMMIT' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_Sqlite3ImportIndexed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// SQLite's own five index builds alone, on rows loaded beforehand (not
// timed), in one transaction rolled back at the end: the part of the
// "Indexed" loader's time that is the index builds, for comparison with the
// rebuild's time beside the bare loader's.
void BM_Sqlite3IndexesOnly(benchmark::State& state)
{
    Store& s = AccessStore();
    const std::string db = s.info.m_MDBPath.str();
    // Loads the rows once, ahead of the loop, and leaves them in the table without indexes for the
    // rounds below.
    const std::string load = "sqlite3 '" + db + "' 'DROP TABLE IF EXISTS load_index' '" + kLoadTable +
                             "' '.import --csv " + s.csv + " load_index' >/dev/null 2>&1";
    if (std::system(load.c_str()) != 0) {
        state.SkipWithError("sqlite3 failed");
        return;
    }
    std::string indexes;
    for (const char* sql : kLoadIndexes) indexes += std::string(" '") + sql + "'";
    // The rollback takes the five indexes away again, so their names are free and each round
    // starts from the same bare table.
    const std::string command = "sqlite3 '" + db + "' 'BEGIN'" + indexes + " 'ROLLBACK' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_Sqlite3IndexesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SqlRebuildSpatialIndex(benchmark::State& state)
{
    Store* s = PostgresStore();
    if (!s) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    for (auto _ : state) {
        // Signs in with the user and the empty password that the store was set up with; anything
        // but 1 counts as a failure.
        if (CCommands::Sql_FC_RebuildSpatialIndex(s->info.m_SQLServerName, s->info.m_SQLDatabaseName, "postgres", "",
                                                  "Parcels", 0, 0, 0, nullptr, 600000) != 1)
            state.SkipWithError("rebuild failed");
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_SqlRebuildSpatialIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reading part of a rebuild alone: every feature's box through the
// reader, as the rebuild takes them.
void BM_SqlReadBoxes(benchmark::State& state)
{
    Store* s = PostgresStore();
    if (!s) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    for (auto _ : state) {
        // A new reader in each round, so opening and closing the class are timed along with the
        // reading.
        CGeoDatabaseReader reader;
        CGeoDatabaseConnectInfo info = s->info;
        CString name = "Parcels";
        if (!reader.Open(info, name, nullptr)) state.SkipWithError("open failed");
        double sum = 0;
        // Goes through the class without any grid work or writing, so its time can be set against
        // that of BM_SqlRebuildSpatialIndex. The sum uses each box, which keeps the compiler from
        // dropping the reads.
        for (BOOL more = reader.MoveFirst() && !reader.IsEOF(); more; more = reader.NextFeature())
            if (reader.ReadFeature()) sum += reader.m_dFeatXmin;
        reader.Close();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_SqlReadBoxes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PsqlCopy(benchmark::State& state)
{
    Store* s = PostgresStore();
    if (!s) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    for (auto _ : state) {
        // The -c options run in order in one session. \copy makes psql read the CSV and send it,
        // so the server itself needs no access to the file. The drop clears the table of the round
        // before.
        const std::string command = "psql -q -h 127.0.0.1 -p " + s->pgPort + " -U postgres -d " + s->pgDatabase +
                                    " -c 'DROP TABLE IF EXISTS load_index' -c '" + kLoadTable +
                                    "' -c \"\\copy load_index FROM '" + s->csv + "' WITH (FORMAT csv)\" >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) state.SkipWithError("psql failed");
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_PsqlCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PsqlCopyIndexed(benchmark::State& state)
{
    Store* s = PostgresStore();
    if (!s) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    std::string indexes;
    // Adds each index statement as a further -c option, after the copy. Dropping the table in the
    // next round drops its indexes too, so their names can be used again.
    for (const char* sql : kLoadIndexes) indexes += std::string(" -c '") + sql + "'";
    for (auto _ : state) {
        const std::string command = "psql -q -h 127.0.0.1 -p " + s->pgPort + " -U postgres -d " + s->pgDatabase +
                                    " -c 'DROP TABLE IF EXISTS load_index' -c '" + kLoadTable +
                                    "' -c \"\\copy load_index FROM '" + s->csv + "' WITH (FORMAT csv)\"" + indexes +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) state.SkipWithError("psql failed");
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_PsqlCopyIndexed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Both stores are function statics, so the database and the folders are removed at normal exit,
// once all benchmarks have run.
BENCHMARK_MAIN();
