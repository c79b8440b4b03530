// The conversions into GeoDatabases: SHP2ACC into an SQLite file (the Access
// kind) and SHP2SQL into PostgreSQL (the SQL Server kind, with
// VORTANA_BENCH_PG_PORT set to a local server trusting the user "postgres",
// such as the tests' fixture), next to ogr2ogr loading the same shapefile in
// transactions of the same sizes (-gt 100 into SQLite, -gt 1000 into
// PostgreSQL). A last pair measures one commit with its reopening, the step
// the commands take after every batch.
//
// Input (made once per run in the temporary folder): 100,000 polylines of 8
// vertices with 10 attributes (4 texts, 3 integers, 3 reals).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Commands.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseWriter.h"
#include "Home.h"
#include "PgBench.h"
#include "RunFolder.h"
#include "ShapeWriterFast.h"

namespace {

// Used for the rows written and for the items reported, so both follow a change here.
constexpr int kLines = 100000;

// One folder for the run, made on the first call; the input, the SQLite files and ogr2ogr's output
// go into it.
std::filesystem::path Folder()
{
    static const orxbench::RunFolder folder("orx_gdbcommands_bench_");
    return folder.Path();
}

_ADO_FIELD Field(const char* name, long type, long size)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    return f;
}

// Writes the shapefile on the first call and afterwards returns the path of the existing one, so
// each loader reads the same input.
std::string Input()
{
    const std::string path = (Folder() / "lines.shp").string();
    if (std::filesystem::exists(path)) return path;
    CArray<_ADO_FIELD> fields;
    for (const char* n : {"NAME", "KIND", "ROAD", "NOTE"}) fields.Add(Field(n, 200, 16));
    for (const char* n : {"ID", "CLASS", "LANES"}) fields.Add(Field(n, 3, 4));
    for (const char* n : {"LENGTH", "WIDTH", "SPEED"}) fields.Add(Field(n, 5, 8));
    CShapeWriterFast w;
    w.BeginCreate(path.c_str(), fields, SHP_POLYLINE);
    unsigned seed = 4242;
    // Repeatable pseudo-random numbers: the seed wraps at 2^32, and its upper 24 bits over 2^24
    // give at least 0 and at most 16777215/16777216, just below 1.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / double(1u << 24);
    };
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    CArray<COleVariant> values;
    // Each feature is one part of 8 vertices, 3 apart in x, with y rising by 0, 2 and 4 in turn.
    // The arrays are emptied first, as they are reused; Z and M are never filled.
    for (int i = 0; i < kLines; ++i) {
        X.RemoveAll();
        Y.RemoveAll();
        parts.RemoveAll();
        values.RemoveAll();
        const double x = next() * 10000.0, y = next() * 10000.0;
        parts.Add(8);
        for (int k = 0; k < 8; ++k) {
            X.Add(x + 3.0 * k);
            Y.Add(y + 2.0 * (k % 3));
        }
        // Values are matched to fields by position, so these three loops repeat the order in which
        // the fields were added.
        for (const char* t : {"Via Roma", "strada", "SP 12", "nota"}) values.Add(COleVariant(t));
        for (int v : {i, i % 7, 2}) values.Add(COleVariant(int32_t(v)));
        for (double v : {21.5, 7.25, 50.0}) values.Add(COleVariant(v));
        w.WriteFeature(parts, X, Y, Z, M, values);
    }
    w.EndCreate();
    return path;
}

using pgbench::Psql;
using PgDatabase = pgbench::Database;
// An empty text means that no server was named; the PostgreSQL benchmarks then skip before they
// make the input or a database.
std::string PgPort() { return pgbench::Port(); }

void Finish(benchmark::State& state, bool ok)
{
    if (!ok) state.SkipWithError("the load failed");
    state.SetItemsProcessed(state.iterations() * kLines);
}

// Times the whole load into a new file in each round.
void BM_Shp2Acc(benchmark::State& state)
{
    const std::string in = Input();
    const std::string mdb = (Folder() / "shp2acc.mdb").string();
    bool ok = true;
    for (auto _ : state) {
        // The clock stops while the last round's file is deleted. Connections are closed first, so
        // that none kept by this process still refers to the removed file.
        state.PauseTiming();
        GeoDatabaseCloseAllConnections();
        std::filesystem::remove(mdb);
        state.ResumeTiming();
        // After one failure the && stops further loads from running, and ok stays false until
        // Finish reports it.
        ok = ok && CCommands::Shp2Acc(in.c_str(), mdb.c_str(), "Lines", nullptr, nullptr, ORX_ERRORMODE_STOP, 0, 0, 1000,
                                      600000, nullptr) == 1;
    }
    Finish(state, ok);
}
BENCHMARK(BM_Shp2Acc)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Ogr2OgrSqlite(benchmark::State& state)
{
    const std::string in = Input();
    const std::string out = (Folder() / "ogr.sqlite").string();
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts without a file, as in BM_Shp2Acc, so both sides pay for creating the
        // database.
        std::filesystem::remove(out);
        state.ResumeTiming();
        ok = ok && std::system(("ogr2ogr -q -f SQLite -gt 100 '" + out + "' '" + in + "' >/dev/null 2>&1").c_str()) == 0;
    }
    Finish(state, ok);
}
BENCHMARK(BM_Ogr2OgrSqlite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Shp2Sql(benchmark::State& state)
{
    if (PgPort().empty()) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    const std::string in = Input();
    PgDatabase db("gdbcmd_bench");
    bool ok = true;
    int round = 0;
    for (auto _ : state) {
        // Every round loads into a class of its own, Lines0 and then Lines1, so nothing has to be
        // dropped between rounds.
        const std::string fc = "Lines" + std::to_string(round++);
        ok = ok && CCommands::Shp2Sql(in.c_str(), db.Server().c_str(), db.name.c_str(), "postgres", "", fc.c_str(),
                                      nullptr, nullptr, ORX_ERRORMODE_STOP, 0, 0, 1000, 600000, nullptr) == 1;
    }
    Finish(state, ok);
}
BENCHMARK(BM_Shp2Sql)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Ogr2OgrPostgres(benchmark::State& state)
{
    if (PgPort().empty()) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    const std::string in = Input();
    PgDatabase db("gdbcmd_ogr");
    // Tries to add PostGIS to the new database. Where that fails, the geometry goes into a bytea
    // column through GEOM_TYPE=BYTEA, and the label set at the end tells which of the two was
    // measured.
    const bool postgis = Psql(db.name, "CREATE EXTENSION postgis") == 0;
    bool ok = true;
    int round = 0;
    for (auto _ : state) {
        // The counter gives the tables the names lines0 and lines1, so a later round does not run
        // into the table of an earlier one.
        const std::string command = "ogr2ogr -q -f PostgreSQL -gt 1000 'PG:host=127.0.0.1 port=" + PgPort() +
                                    " dbname=" + db.name + " user=postgres' '" + in + "' -nln lines" +
                                    std::to_string(round++) + (postgis ? "" : " -lco GEOM_TYPE=BYTEA") +
                                    " >/dev/null 2>&1";
        ok = ok && std::system(command.c_str()) == 0;
    }
    state.SetLabel(postgis ? "PostGIS" : "bytea geometry");
    Finish(state, ok);
}
// ogr2ogr and the server do the work outside this process, hence the wall time.
BENCHMARK(BM_Ogr2OgrPostgres)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One commit (EndCreate with the extent enlarged) and the reopening for
// appending (BeginUpdate), after one feature added; argument 0 the SQLite
// file, 1 PostgreSQL.
void BM_CommitAndReopen(benchmark::State& state)
{
    const bool server = state.range(0) != 0;
    if (server && PgPort().empty()) {
        state.SkipWithError("VORTANA_BENCH_PG_PORT not set");
        return;
    }
    // Filled only for the server case. It is declared before the writer, so on return the writer
    // is destroyed first and the database object after it.
    std::unique_ptr<PgDatabase> db;
    CGeoDatabaseConnectInfo info;
    if (server) {
        db = std::make_unique<PgDatabase>("gdbcmd_commit");
        info = CGeoDatabaseConnectInfo(db->Server().c_str(), db->name.c_str(), "postgres", "", 600000);
    } else {
        const std::string mdb = (Folder() / "commit.mdb").string();
        // Makes sure that the class is created in a new file; nothing happens when there is none.
        std::filesystem::remove(mdb);
        info = CGeoDatabaseConnectInfo(mdb.c_str(), 600000);
    }
    CGeoDatabaseWriter w;
    // As the commands' writer: held-back adds, which also keep the
    // connections from one batch to the next.
    w.SetHeldBackAdds(true);
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", adVarWChar, 16));
    // Creates the class once, outside the timing. The first EndCreate in the loop ends this
    // creation; each later one ends the BeginUpdate of the round before.
    if (!w.BeginCreate(info, "Lines", fields, SHP_POLYLINE, "SHAPE", 0, 0, 1000, 0)) {
        state.SkipWithError("cannot create the class");
        return;
    }
    // The same line from (1, 1) to (2, 2) is added in each round, so the 200 iterations add 200
    // features and the extent stays as the first one set it.
    CUIntArray parts;
    parts.Add(2);
    CArray<double> X, Y, Z, M;
    X.Add(1);
    X.Add(2);
    Y.Add(1);
    Y.Add(2);
    CMap<CString, COleVariant> values;
    values.SetAt("NAME", COleVariant("a"));
    bool ok = true;
    for (auto _ : state) {
        // Adding the feature is kept off the clock; only the commit and the reopening are
        // measured.
        state.PauseTiming();
        ok = ok && w.AddFeature(parts, X, Y, Z, M, values) == 1;
        state.ResumeTiming();
        w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE);
        ok = ok && w.BeginUpdate(info, "Lines", nullptr, nullptr, nullptr, 1, 0) == 1;
    }
    // The last round leaves the class open for updating, so this closes it, after the timing has
    // ended.
    w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE);
    if (!ok) state.SkipWithError("a commit or a reopening failed");
    state.SetLabel(server ? "PostgreSQL" : "SQLite");
}
BENCHMARK(BM_CommitAndReopen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
