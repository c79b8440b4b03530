// 100,000 polygons fetched and decoded through ObjectCursor on the PostGIS
// stand-in, beside ogrinfo -q -al over the same rows in PostGIS's form.
// The server: VORTANA_BENCH_PG_PORT names a running fixture server (made by
// scripts/pg-fixture.sh), else one is started for the run.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Home.h"
#include "DatabaseStore.h"
#include "ObjectCursor.h"
#include "OracleSDOUtility.h"
#include "OrbalDatasetClient.h"

namespace {

// Times how fast polygons come out of the database, decoded row by row through ObjectCursor or
// delivered as features by a reader, beside ogrinfo commands over a PostGIS copy of the rows. The
// benchmarks share one Stand, built on the first call of Stand::Get: it creates the database,
// role, tables and indexes, and a benchmark gives up with an error when the ready flag is false.
// main sets the home folder first, because Stand writes its oci.ini there. kPolygons is both the
// number of rows made and the count the full reads are checked against.
constexpr int kPolygons = 100000;

// The database under test, alive from the first Get until the program exits. dir stays empty and
// started stays false when the server belongs to someone else, and ready turns true only after
// every set-up step has worked.
struct Stand {
    std::string port, dir, user = "vortana_oci_bench", password, database = "oci_bench";
    bool started = false;
    bool ready = false;

    // An early return still leaves a complete object with ready false, so the destructor runs and
    // cleans up whatever had been made.
    Stand()
    {
        std::random_device device;
        // Lowercase letters only, so the password needs no escaping in the CREATE ROLE literal.
        for (int i = 0; i < 24; ++i) password += static_cast<char>('a' + device() % 26);
        if (const char* p = std::getenv("VORTANA_BENCH_PG_PORT")) {
            port = p;
        } else {
            port = "55434";
            dir = (std::filesystem::temp_directory_path() / ("vortana3d-oci-bench-" + std::to_string(::getpid()))).string();
            started = std::system((std::string(VORTANA_SOURCE_DIR "/scripts/pg-fixture.sh start ") + dir + " " + port +
                                   " > /dev/null").c_str()) == 0;
            if (!started) return;
            // The script's port file has the last word on the port. If it cannot be opened, the
            // extraction changes nothing and port keeps 55434.
            std::ifstream(dir + "/port") >> port;
        }
        // Leftovers of an earlier run go first, the database before the role, because PostgreSQL
        // refuses to drop a role that still owns a database. The || chain stops at the first
        // statement that fails.
        if (!Admin("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)") ||
            !Admin("postgres", "DROP ROLE IF EXISTS " + user) ||
            !Admin("postgres", "CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "' IN ROLE vortana_oci") ||
            !Admin("postgres", "CREATE DATABASE " + database + " OWNER " + user + " TEMPLATE template_postgis"))
            return;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Connect looks up BENCH.
        std::ofstream(vortana::ProfileFolder() / "oci.ini")
            << "[Client]\nLibrary=" QZPGOCI_PATH "\n[DataSources]\nBENCH=host=127.0.0.1 port=" << port
            << " dbname=" << database << "\n";
        {
            Connection c;  // makes the compatibility schema
            c.Connect("BENCH", user.c_str(), password.c_str());
            if (!c.IsConnected()) return;
        }
        // Nine-vertex polygons around a grid of centres.
        ready = Admin(database,
                      "CREATE TABLE polys AS SELECT i AS id, mdsys.sdo_geometry(2003, NULL, NULL, "
                      "ARRAY[1, 1003, 1]::numeric[], ARRAY(SELECT v FROM generate_series(0, 8) k, "
                      "LATERAL (VALUES (1, (i % 1000) * 10 + 4 * cos(2 * pi() * (k % 8) / 8)), "
                      "(2, (i / 1000) * 10 + 4 * sin(2 * pi() * (k % 8) / 8))) AS o(n, v) ORDER BY k, n)::float8[]) "
                      "AS geom FROM generate_series(1, " + std::to_string(kPolygons) + ") i") &&
                Admin(database, "ALTER TABLE polys OWNER TO " + user) &&
                Admin(database, "CREATE TABLE polys_pg AS SELECT id, ST_CurveToLine(mdsys.sdo_to_postgis(geom)) AS geom "
                                "FROM polys");
        // The same rows as a feature class for the reader, with the spatial
        // index its window searches need; PostGIS's copy gets its own.
        ready = ready && Admin(database, "ALTER TABLE polys ADD PRIMARY KEY (id)") &&
                Admin(database, "INSERT INTO mdsys.user_sdo_geom_metadata VALUES ('POLYS', 'GEOM', "
                                "ARRAY[mdsys.sdo_dim_element('X', -10, 10000, 0.005), "
                                "mdsys.sdo_dim_element('Y', -10, 1000, 0.005)], NULL)") &&
                Admin(database, "CREATE INDEX ON polys_pg USING gist (geom)") &&
                Admin(database, "ANALYZE polys_pg");
        if (ready) {
            Connection c;
            c.Connect("BENCH", user.c_str(), password.c_str());
            ready = COracleSDOUtility::CreateSpatialIndex(&c, "POLYS", ORX_SDO_RTREE, 0, nullptr) &&
                    Admin(database, "ANALYZE polys");
        }
    }
    // Runs after main has returned and the home folder is gone, so it relies on libpq and the
    // script alone, not on oci.ini. A server that was already running is left up.
    ~Stand()
    {
        Admin("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
        Admin("postgres", "DROP ROLE IF EXISTS " + user);
        if (started) std::system((std::string(VORTANA_SOURCE_DIR "/scripts/pg-fixture.sh stop ") + dir).c_str());
    }
    // Runs one statement as postgres on a connection of its own, so successive calls can go to
    // different databases. CREATE DATABASE and DROP DATABASE cannot run inside a transaction
    // block, so each needs its own call. PQfinish is due even when the connection failed.
    bool Admin(const std::string& db, const std::string& sql)
    {
        PGconn* c = PQconnectdb(("host=127.0.0.1 port=" + port + " dbname=" + db + " user=postgres").c_str());
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        PQfinish(c);
        return ok;
    }
    // The set-up waits for the first benchmark that runs and happens once; a failed one is not
    // tried again.
    static Stand& Get()
    {
        static Stand s;
        return s;
    }
};

// Reads the whole table once per iteration with a new cursor. The steps must keep their order:
// open, prepare, bind the output variables, execute, then read.
void BM_ObjectCursorPolygons(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    if (!stand.ready) {
        state.SkipWithError("no PostGIS fixture server");
        return;
    }
    Connection connection;
    connection.Connect("BENCH", stand.user.c_str(), stand.password.c_str());
    CArray<CSDODimElement> dims;
    dims.SetSize(2);
    int64_t decoded = 0;
    for (auto _ : state) {
        ObjectCursor cursor(&connection);
        int id = 0;
        short idInd = 0;
        void* object = nullptr;
        void* indicator = nullptr;
        try {
            cursor.Open();
            cursor.Prepare("SELECT id, geom FROM polys");
            cursor.DefineByPos(1, &id, sizeof id, &idInd, SQLT_INT);
            cursor.DefineGeometryByPos(2, &object, &indicator);
            cursor.Execute(1, 100);
            for (;;) {
                // Decoding comes before fetching, so the first row has to arrive with Execute.
                CSDOGeometry g;
                if (cursor.ReadGeometry(object, static_cast<SDOGeometryIndicator*>(indicator), &dims, &g)) ++decoded;
                // The row's object is given back before Fetch puts the next one in the same
                // variable.
                cursor.FreeObject(object);
                cursor.Fetch(1);
            }
        } catch (CCursorDataException* e) {
            // The normal way out of the endless loop: running out of rows arrives as this
            // exception. If it came early, the count check after the timing loop would show it.
            e->Delete();
        } catch (CCursorGeneralException* e) {
            // The message is read before Delete destroys the exception that holds it.
            state.SkipWithError(static_cast<const char*>(e->m_message));
            e->Delete();
        }
        cursor.Close();
    }
    if (decoded != static_cast<int64_t>(state.iterations()) * kPolygons) state.SkipWithError("not every polygon decoded");
    state.SetItemsProcessed(decoded);
}
BENCHMARK(BM_ObjectCursorPolygons)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each iteration pays for a new shell, process and connection as well as the read. The item count
// is assumed from kPolygons, since the output is thrown away.
void BM_OgrinfoPolygons(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    if (!stand.ready) {
        state.SkipWithError("no PostGIS fixture server");
        return;
    }
    const std::string cmd = "ogrinfo -q -al 'PG:host=127.0.0.1 port=" + stand.port + " dbname=" + stand.database +
                            " user=postgres' polys_pg > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ogrinfo failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPolygons);
}
// Real time is needed because the work happens in a child process and the server, which this
// process's CPU time would miss.
BENCHMARK(BM_OgrinfoPolygons)->UseRealTime()->Unit(benchmark::kMillisecond);

// Counts what a search delivers.
struct Counter : COrbalDatasetClient {
    int64_t features = 0;
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    // The only callback that counts; features delivered through the video or extent callbacks
    // would be missed.
    int Orbal_FeatureWorld(void*, int, EnumFeatureType, CArray<double>&, CArray<double>&, CArray<double>&,
                           CArray<double>&, CUIntArray&, int) override
    {
        ++features;
        return 1;
    }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
};

// The window of one percent of the class's area: 1000 by 100 of 10000 by 1000.
constexpr double kWindow[4] = {2000, 400, 3000, 500};

// Returns a reader the caller must delete, or null. A reader that was created but could not be
// opened is deleted here.
COrbalDatasetSource* OpenReader(Stand& stand)
{
    COrbalDatabaseStore* store = Orbal_GetDatabaseStore();
    if (!store) return nullptr;
    COrbalDatasetSource* reader = store->CreateReader(4);
    CGeoDatabaseConnectInfo info("BENCH", stand.user.c_str(), stand.password.c_str(), 10000);
    CString name = "POLYS";
    if (!reader || !store->OpenReader(4, reader, info, name, nullptr)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

// The reader is opened once, outside the timed loop, so connecting is not measured, while the
// ogrinfo counterpart connects in every iteration.
void BM_ReaderWindowOnePercent(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    COrbalDatasetSource* reader = stand.ready ? OpenReader(stand) : nullptr;
    if (!reader) {
        state.SkipWithError("no PostGIS fixture server or the class does not open");
        return;
    }
    int64_t delivered = 0;
    for (auto _ : state) {
        Counter counter;
        // Columns 200 to 300 and rows 40 to 50 of the grid have their centres in the window, edges
        // included: 101 * 11 = 1111 polygons.
        reader->RangeSearch(&counter, kWindow[0], kWindow[1], kWindow[2], kWindow[3], ORX_SEARCH_GEOMETRY, nullptr);
        delivered += counter.features;
    }
    state.counters["features"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(delivered);
    delete reader;
}
BENCHMARK(BM_ReaderWindowOnePercent)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OgrinfoWindowOnePercent(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    if (!stand.ready) {
        state.SkipWithError("no PostGIS fixture server");
        return;
    }
    // The numbers after -spat repeat kWindow and must change with it, or the two benchmarks search
    // different areas.
    const std::string cmd = "ogrinfo -q -al -spat 2000 400 3000 500 'PG:host=127.0.0.1 port=" + stand.port +
                            " dbname=" + stand.database + " user=postgres' polys_pg > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ogrinfo failed");
}
BENCHMARK(BM_OgrinfoWindowOnePercent)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReaderSearchAll(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    COrbalDatasetSource* reader = stand.ready ? OpenReader(stand) : nullptr;
    if (!reader) {
        state.SkipWithError("no PostGIS fixture server or the class does not open");
        return;
    }
    int64_t delivered = 0;
    for (auto _ : state) {
        Counter counter;
        reader->SearchAll(&counter, ORX_SEARCH_GEOMETRY, nullptr);
        delivered += counter.features;
    }
    // Three iterations, for example, must deliver 300,000 features in total.
    if (delivered != static_cast<int64_t>(state.iterations()) * kPolygons) state.SkipWithError("not every feature");
    state.SetItemsProcessed(delivered);
    delete reader;
}
BENCHMARK(BM_ReaderSearchAll)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // A private home folder: the run writes its own oci.ini.
    std::string home = (std::filesystem::temp_directory_path() / "vortana3d-oci-bench-home-XXXXXX").string();
    // mkdtemp replaces the X characters inside home itself, so home then names the real folder for
    // setenv and for the removal below.
    if (::mkdtemp(home.data())) ::setenv("VORTANA3D_HOME", home.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
