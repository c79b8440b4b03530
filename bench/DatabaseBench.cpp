// Database layer throughput: scanning 100,000 rows x 10 columns through
// CAdoRecordset on SQLite and on PostgreSQL (ODBC), side by side with the
// sqlite3 and psql command-line tools reading the same data, and the
// gateway's OpenSQL of 10,000 rows.
//
// The PostgreSQL cases use the server on VORTANA_BENCH_PG_PORT when set, else
// start a throw-away one with scripts/pg-fixture.sh (which needs root or the
// PostgreSQL binaries usable by the caller).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "AdoGatewayServer.h"
#include "AdoRecordset.h"
#include "Home.h"

namespace {

// Times full reads of one ten-column table through CAdoRecordset and sets them beside command-line
// tools that read the same rows. sqliteFile and PgServer build the table through fill on first use
// and keep it for later cases, so that work stays outside the timed loops. The direct scans of
// SQLite and PostgreSQL share scan, whose row count lets a case reject a short read. main points
// the library's home at a private folder before a case runs and clears the temporary folders
// afterwards.
constexpr int kRows = 100000;
const char* kCreate =
    "CREATE TABLE scan (id INTEGER PRIMARY KEY, code INTEGER, name VARCHAR(40), kind VARCHAR(10), area DOUBLE PRECISION, "
    "perimeter DOUBLE PRECISION, height DOUBLE PRECISION, owner VARCHAR(30), flags INTEGER, note VARCHAR(60))";

// Builds one INSERT for the half-open range from..to, which must hold at least one row or the
// statement would end after VALUES. Each value derives from i, so every fill gives the same table:
// row 1 is code 7, kind K1, area 1.5, perimeter 0.25, height 101.5, owner 1, flags 1.
std::string insertRows(int from, int to)
{
    std::string sql = "INSERT INTO scan VALUES ";
    for (int i = from; i < to; ++i) {
        if (i > from) sql += ",";
        sql += "(" + std::to_string(i) + "," + std::to_string(i * 7 % 1000) + ",'Parcel number " + std::to_string(i) +
               "','K" + std::to_string(i % 9) + "'," + std::to_string(i * 1.5) + "," + std::to_string(i * 0.25) + "," +
               std::to_string(100 + i % 50) + ".5,'Owner " + std::to_string(i % 313) + "'," + std::to_string(i % 2) +
               ",'A note of some length for row " + std::to_string(i) + "')";
    }
    return sql;
}

// Expects a connection without a scan table, since the CREATE TABLE has no IF NOT EXISTS.
void fill(CAdoConnection& c, int rows)
{
    c.Execute(kCreate);
    c.BeginTrans();
    // Rows go in by the thousand to save round trips; std::min trims the last batch, so 2,500 rows
    // become 0-999, 1000-1999 and 2000-2499.
    for (int i = 0; i < rows; i += 1000) c.Execute(insertRows(i, std::min(rows, i + 1000)).c_str());
    c.CommitTrans();
}

std::string sqliteFile(int rows)
{
    static std::map<int, std::string> made;
    // The benchmark library may call a case several times while it looks for an iteration count;
    // without this lookup the second call would try to create the table again in the same file.
    if (made.count(rows)) return made[rows];
    const auto dir = std::filesystem::temp_directory_path() / ("vortana3d-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ("scan" + std::to_string(rows) + ".mdb")).string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // sqlite3_open alone puts no database content on disk. Setting user_version forces the header
    // to be written, so the connection below opens a real database file.
    sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    CAdoConnection c;
    c.SetACCESS2000(path.c_str());
    c.Open(adModeReadWrite);
    fill(c, rows);
    return made[rows] = path;
}

// Returns the rows read, or -1 when the query does not open; -1 can never equal kRows, so the
// caller's check catches that too.
long scan(CAdoConnection& c, long cursorType)
{
    CAdoRecordset rs;
    if (!rs.OpenSQL(c, "SELECT * FROM scan", adLockReadOnly, cursorType)) return -1;
    long rows = 0;
    COleVariant v;
    const long n = rs.GetFieldCount();
    while (!rs.IsEOF()) {
        // Every column is fetched, not just stepped over, because the command-line tools also
        // produce every value.
        for (long i = 0; i < n; ++i) rs.GetFieldValue(i, v);
        benchmark::DoNotOptimize(v);
        ++rows;
        rs.MoveNext();
    }
    return rows;
}

void BM_RecordsetScan_Sqlite(benchmark::State& state)
{
    const std::string path = sqliteFile(kRows);
    CAdoConnection c;
    c.SetACCESS2000(path.c_str());
    c.Open();
    long rows = 0;
    for (auto _ : state) rows = scan(c, state.range(0));
    // rows holds the count of the last iteration only, as each one overwrites it.
    if (rows != kRows) state.SkipWithError("scan did not read every row");
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RecordsetScan_Sqlite)->Arg(adOpenForwardOnly)->Arg(adOpenStatic)->Unit(benchmark::kMillisecond);

void BM_Sqlite3Tool_Sqlite(benchmark::State& state)
{
    const std::string cmd = "sqlite3 '" + sqliteFile(kRows) + "' 'SELECT * FROM scan' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 tool failed");
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Real time is needed here: the work happens in a child process, whose CPU time the default clock
// of this process would miss.
BENCHMARK(BM_Sqlite3Tool_Sqlite)->UseRealTime()->Unit(benchmark::kMillisecond);

// The PostgreSQL server of the benchmarks, with the scan table filled once.
struct PgServer {
    std::string port;
    std::string dir;
    // True only when this object launched the server, which makes the destructor responsible for
    // stopping it.
    bool started = false;
    // Stays false on each early return that leaves no usable table; the cases test it before they
    // connect.
    bool ready = false;
    PgServer()
    {
        if (const char* p = std::getenv("VORTANA_BENCH_PG_PORT")) {
            port = p;
        } else {
            port = "55433";
            dir = (std::filesystem::temp_directory_path() / ("vortana3d-bench-pg-" + std::to_string(::getpid()))).string();
            started = std::system((std::string(VORTANA_SOURCE_DIR "/scripts/pg-fixture.sh start ") + dir + " " + port +
                                   " > /dev/null").c_str()) == 0;
            if (!started) return;
        }
        CAdoConnection c;
        c.m_strConnectionString = connectionString().c_str();
        // Returning here still completes the constructor, so a server started above is stopped by
        // the destructor although ready is false.
        if (!c.Open(adModeReadWrite)) return;
        // On a new server the count below fails because the table does not exist. That is
        // expected, so error output is off for the probe and the DROP, and both ways out turn it
        // on again.
        ADO_DisableDumpError();
        {
            // A server given by the caller may hold the table from an earlier run.
            CAdoRecordset rs;
            // Only an exact count is accepted; a table left half filled is dropped and built anew.
            // The enclosing block ends the recordset before the DROP runs on the same connection.
            if (rs.OpenSQL(c, "SELECT count(*) FROM scan") && VariantToLong(rs.GetFieldValue(0L)) == kRows) {
                ADO_EnableDumpError();
                ready = true;
                return;
            }
        }
        c.Execute("DROP TABLE IF EXISTS scan");
        ADO_EnableDumpError();
        fill(c, kRows);
        ready = true;
    }
    ~PgServer()
    {
        if (started) std::system((std::string(VORTANA_SOURCE_DIR "/scripts/pg-fixture.sh stop ") + dir).c_str());
    }
    std::string connectionString() const
    {
        // Only the port varies, so a server named by the environment variable must listen on this
        // machine and have the postgres user and database.
        return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port + ";Database=postgres;Uid=postgres;";
    }
    static PgServer& Get()
    {
        // Built when the first PostgreSQL case asks for it, so a run filtered to the SQLite cases
        // starts no server. Its destructor runs at program exit.
        static PgServer s;
        return s;
    }
};

void BM_RecordsetScan_Postgres(benchmark::State& state)
{
    PgServer& pg = PgServer::Get();
    if (!pg.ready) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    CAdoConnection c;
    c.m_strConnectionString = pg.connectionString().c_str();
    c.Open();
    long rows = 0;
    for (auto _ : state) rows = scan(c, state.range(0));
    if (rows != kRows) state.SkipWithError("scan did not read every row");
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RecordsetScan_Postgres)->Arg(adOpenForwardOnly)->Arg(adOpenStatic)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PsqlTool_Postgres(benchmark::State& state)
{
    PgServer& pg = PgServer::Get();
    if (!pg.ready) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    // -A and -t give unaligned rows without header or footer, which leaves psql little formatting
    // beyond the values themselves.
    const std::string cmd = "psql -h 127.0.0.1 -p " + pg.port + " -U postgres -d postgres -At -c 'SELECT * FROM scan' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("psql failed");
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PsqlTool_Postgres)->UseRealTime()->Unit(benchmark::kMillisecond);

// The scan and psql in turns, so that both see the same load on a busy
// machine: the time is the scan's, and the counters give both and their
// ratio (the ratio of the summed times).
void BM_RecordsetScanBesidePsql_Postgres(benchmark::State& state)
{
    PgServer& pg = PgServer::Get();
    if (!pg.ready) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    CAdoConnection c;
    c.m_strConnectionString = pg.connectionString().c_str();
    c.Open();
    const std::string cmd = "psql -h 127.0.0.1 -p " + pg.port + " -U postgres -d postgres -At -c 'SELECT * FROM scan' > /dev/null";
    using Clock = std::chrono::steady_clock;
    double ours = 0, tool = 0;
    long rows = 0;
    // Flipped after each iteration: the scan goes first in the first, psql in the second, so
    // neither side always finds the caches warmed by the other.
    bool toolFirst = false;
    for (auto _ : state) {
        double scanSeconds = 0;
        auto runScan = [&] {
            const auto t0 = Clock::now();
            rows = scan(c, state.range(0));
            scanSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        };
        auto runTool = [&] {
            const auto t0 = Clock::now();
            if (std::system(cmd.c_str()) != 0) state.SkipWithError("psql failed");
            tool += std::chrono::duration<double>(Clock::now() - t0).count();
        };
        if (toolFirst) {
            runTool();
            runScan();
        } else {
            runScan();
            runTool();
        }
        toolFirst = !toolFirst;
        ours += scanSeconds;
        // With UseManualTime only these seconds count as the iteration's time; psql's share
        // appears in the counters alone.
        state.SetIterationTime(scanSeconds);
    }
    if (rows != kRows) state.SkipWithError("scan did not read every row");
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // Example: 0.6 s of scans and 0.75 s of psql over 3 iterations give 200 ms, 250 ms and a ratio
    // of 0.8; below 1 the scan is the faster.
    state.counters["ours_ms"] = ours * 1000 / n;
    state.counters["psql_ms"] = tool * 1000 / n;
    state.counters["ratio"] = tool > 0 ? ours / tool : 0;
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RecordsetScanBesidePsql_Postgres)->Arg(adOpenForwardOnly)->Arg(adOpenStatic)->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);

void BM_GatewayOpenSql(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    // Declared before the connection, so it is destroyed after it and still runs while the
    // connection closes.
    vortana::test::AdoGatewayServer gateway;
    CAdoConnection c;
    c.SetACCESS2000((sqliteFile(rows) + "@" + gateway.ServerUrl()).c_str());
    if (!c.Open()) {
        state.SkipWithError("gateway open failed");
        return;
    }
    for (auto _ : state) {
        CAdoRecordset rs;
        if (!rs.OpenSQL(c, "SELECT * FROM scan", adLockReadOnly, adOpenStatic, "MAXIMIZESPEED") ||
            rs.GetRecordCount() != rows)
            state.SkipWithError("gateway OpenSQL failed");
    }
    state.SetItemsProcessed(state.iterations() * rows);
    // kIsRate divides by the elapsed time: 20 iterations of 10,000 rows in 4 s show as 50,000
    // rows/s.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GatewayOpenSql)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // A private home, so the benchmark never writes into the user's own logs.
    const auto home = std::filesystem::temp_directory_path() / ("vortana3d-bench-home-" + std::to_string(::getpid()));
    ::setenv("VORTANA3D_HOME", home.c_str(), 1);
    // The home variable is already set at this point, ahead of the cases that open connections.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    // Rebuilds the folder name used by sqliteFile. If no case made the folder, nothing is removed,
    // and the error code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("vortana3d-bench-" + std::to_string(::getpid())), ec);
    return 0;
}
