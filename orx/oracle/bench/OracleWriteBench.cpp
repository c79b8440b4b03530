// Writing into Oracle Spatial on the PostGIS stand-in, each beside a
// reference over the same features:
// - the bulk loader's data file for 1,000,000 vertices (MB/s), beside
//   ogr2ogr writing the features as WKT CSV;
// - the writer's inserts (features/s), beside ogr2ogr inserting into PostGIS
//   one statement per feature (PG_USE_COPY=NO).
// The server: VORTANA_BENCH_PG_PORT names a running fixture server (made by
// scripts/pg-fixture.sh), else one is started for the run.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Home.h"
#include "OracleSDOLoader.h"
#include "OracleSDOUtility.h"
#include "OracleSDOWriter.h"
#include "ShapeWriterFast.h"

namespace {

// Times two ways of writing features, the loader's data file and the writer's inserts, each beside
// an ogr2ogr command over the same shapes. On first use, Stand makes the database, the role,
// oci.ini and two shapefiles for ogr2ogr to read. Stand::Line and Stand::Polygon compute the
// coordinates for the shapefiles and for the benchmarks that run in this process, so both sides
// write the same features. Files go into Stand's work folder, which is removed at exit, and main
// must set the home folder before the first benchmark builds Stand.
constexpr int kLines = 10000;        // 100 vertices each: 1,000,000 vertices
constexpr int kLineVertices = 100;
constexpr int kPolygons = 2000;      // inserted one by one

// The role, database and default port differ from those of OracleBench.cpp, so both programs can
// use one fixture server without dropping each other's data. work holds the shapefiles, the output
// files and, when the server is started here, its directory.
struct Stand {
    std::string port, dir, user = "vortana_oci_wbench", password, database = "oci_wbench";
    std::filesystem::path work;
    bool started = false;
    bool ready = false;

    // The work folder is made first, since the server's directory and the shapefiles go inside it.
    // Any early return leaves ready false.
    Stand()
    {
        std::random_device device;
        for (int i = 0; i < 24; ++i) password += static_cast<char>('a' + device() % 26);
        work = std::filesystem::temp_directory_path() / ("vortana3d-oci-wbench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(work);
        if (const char* p = std::getenv("VORTANA_BENCH_PG_PORT")) {
            port = p;
        } else {
            port = "55435";
            dir = (work / "pg").string();
            started = std::system((std::string(VORTANA_SOURCE_DIR "/scripts/pg-fixture.sh start ") + dir + " " + port +
                                   " > /dev/null").c_str()) == 0;
            if (!started) return;
            std::ifstream(dir + "/port") >> port;
        }
        // Clears what a previous run may have left under these fixed names, then creates both
        // anew. The PostGIS template gives the database the geometry type that ogr2ogr writes to.
        if (!Admin("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)") ||
            !Admin("postgres", "DROP ROLE IF EXISTS " + user) ||
            !Admin("postgres", "CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "' IN ROLE vortana_oci") ||
            !Admin("postgres", "CREATE DATABASE " + database + " OWNER " + user + " TEMPLATE template_postgis"))
            return;
        std::ofstream(vortana::ProfileFolder() / "oci.ini")
            << "[Client]\nLibrary=" QZPGOCI_PATH "\n[DataSources]\nWBENCH=host=127.0.0.1 port=" << port
            << " dbname=" << database << "\n";
        Connection c;
        c.Connect("WBENCH", user.c_str(), password.c_str());
        // The shapefiles are written only when the client layer can connect, and ready needs both.
        ready = c.IsConnected() && WriteSources();
    }
    // The server is stopped before work is removed, because its directory may lie inside that
    // folder.
    ~Stand()
    {
        Admin("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
        Admin("postgres", "DROP ROLE IF EXISTS " + user);
        if (started) std::system((std::string(VORTANA_SOURCE_DIR "/scripts/pg-fixture.sh stop ") + dir).c_str());
        std::filesystem::remove_all(work);
    }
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

    static void Line(int i, CUIntArray& parts, CArray<double>& x, CArray<double>& y)
    {
        parts.RemoveAll();
        x.RemoveAll();
        y.RemoveAll();
        parts.Add(kLineVertices);
        for (int k = 0; k < kLineVertices; ++k) {
            x.Add(1000.0 * (i % 100) + k * 7.123456789);
            y.Add(1000.0 * (i / 100) + 50 * std::sin(k * 0.37));
        }
    }
    // Polygon i has radius 4 around ((i % 100) * 10, (i / 100) * 10); polygon 1999 is centred on
    // (990, 190). The negative angle makes the ring clockwise, the order a shapefile expects of an
    // outer ring, and k % 8 closes it by repeating the first vertex.
    static void Polygon(int i, CUIntArray& parts, CArray<double>& x, CArray<double>& y)
    {
        parts.RemoveAll();
        x.RemoveAll();
        y.RemoveAll();
        parts.Add(9);
        for (int k = 0; k < 9; ++k) {
            x.Add((i % 100) * 10 + 4 * std::cos(-2 * M_PI * (k % 8) / 8));
            y.Add((i / 100) * 10 + 4 * std::sin(-2 * M_PI * (k % 8) / 8));
        }
    }

    // The shapefiles the references read.
    bool WriteSources()
    {
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD f;
        f.strName = "NAME";
        f.lType = 200;
        f.lSize = 20;
        fields.Add(f);
        // Pass 0 writes the lines and pass 1 the polygons. File name, shape type, count and
        // generator all follow kind and must stay in step.
        for (int kind = 0; kind < 2; ++kind) {
            CShapeWriterFast w;
            const std::string path = (work / (kind ? "polys.shp" : "lines.shp")).string();
            if (!w.BeginCreate(path.c_str(), fields, kind ? SHP_POLYGON : SHP_POLYLINE)) return false;
            const int n = kind ? kPolygons : kLines;
            for (int i = 0; i < n; ++i) {
                CUIntArray parts;
                // z and m stay empty because the shapes are two-dimensional.
                CArray<double> x, y, z, m;
                (kind ? Polygon : Line)(i, parts, x, y);
                CArray<COleVariant> row;
                row.Add(COleVariant(CString("feature ") + CString(std::to_string(i))));
                if (!w.WriteFeature(parts, x, y, z, m, row)) return false;
            }
            // A file counts as written only once EndCreate has returned 1; ogr2ogr reads it later
            // from disk.
            if (w.EndCreate() != 1) return false;
        }
        return true;
    }
    CGeoDatabaseConnectInfo Info() { return CGeoDatabaseConnectInfo("WBENCH", user.c_str(), password.c_str(), 10000); }
    static Stand& Get()
    {
        static Stand s;
        return s;
    }
};

// Builds the whole data file anew in every iteration, with loader set-up and End inside the
// timing.
void BM_LoaderDataFileMillionVertices(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    if (!stand.ready) {
        state.SkipWithError("no PostGIS fixture server");
        return;
    }
    const std::string base = (stand.work / "load.shp").string();
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD f;
    f.strName = "NAME";
    f.lType = 200;
    f.lSize = 20;
    fields.Add(f);
    int64_t bytes = 0;
    for (auto _ : state) {
        COracleSDOLoader loader;
        CGeoDatabaseConnectInfo info = stand.Info();
        if (!loader.BeginCreate(info, base.c_str(), 0, "LINES", fields, SHP_POLYLINE, 0, "GEOM")) {
            state.SkipWithError("BeginCreate failed");
            return;
        }
        CUIntArray parts;
        CArray<double> x, y, z, m;
        for (int i = 0; i < kLines; ++i) {
            Stand::Line(i, parts, x, y);
            // The key must match the field name declared above.
            CMap<CString, COleVariant> row;
            row["NAME"] = COleVariant(CString("feature ") + CString(std::to_string(i)));
            loader.AddFeature(parts, x, y, z, m, row);
        }
        loader.End();
        // Measured after End, when the file is complete. The base name ends in .shp, but the
        // loader's data file is expected beside it as load.dat; file_size throws if it is missing.
        bytes += static_cast<int64_t>(std::filesystem::file_size(stand.work / "load.dat"));
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LoaderDataFileMillionVertices)->UseRealTime()->Unit(benchmark::kMillisecond);

// The byte rate counts CSV text, which differs in length from the loader's file for the same
// vertices, so time per iteration is the closer comparison.
void BM_Ogr2ogrCsvWktMillionVertices(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    if (!stand.ready) {
        state.SkipWithError("no PostGIS fixture server");
        return;
    }
    const std::string out = (stand.work / "lines.csv").string();
    const std::string cmd = "ogr2ogr -overwrite -f CSV -lco GEOMETRY=AS_WKT " + out + " " +
                            (stand.work / "lines.shp").string() + " > /dev/null 2>&1";
    int64_t bytes = 0;
    for (auto _ : state) {
        // Every run starts without an output file, so the size read below belongs to this run.
        std::filesystem::remove(out);
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ogr2ogr failed");
        bytes += static_cast<int64_t>(std::filesystem::file_size(out));
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Ogr2ogrCsvWktMillionVertices)->UseRealTime()->Unit(benchmark::kMillisecond);

// Creates the table outside the timed loop, then inserts kPolygons rows per iteration. The table
// is not emptied between iterations, so it grows by 2000 rows each time.
void BM_WriterInserts(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    if (!stand.ready) {
        state.SkipWithError("no PostGIS fixture server");
        return;
    }
    Connection c;
    c.Connect("WBENCH", stand.user.c_str(), stand.password.c_str());
    // The library may call this function several times while it settles on an iteration count, so
    // an earlier table and its metadata are dropped first. On a new database there is nothing to
    // drop, and the result is ignored.
    COracleSDOUtility::OCIExecuteCommand(&c, "DROP TABLE POLYS", 1);
    COracleSDOUtility::OCIExecuteCommand(&c, "DELETE FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = 'POLYS'", 1);
    COracleSDOUtility::OCIExecuteCommand(
        &c, "CREATE TABLE POLYS (ID NUMBER(10,0) PRIMARY KEY, NAME VARCHAR2(20), GEOM MDSYS.SDO_GEOMETRY)", 1);
    COracleSDOUtility::OCIExecuteCommand(
        &c, "INSERT INTO POLYS (ID, GEOM) VALUES (0, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, "
            "MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1), MDSYS.SDO_ORDINATE_ARRAY(0,0, 1,0, 1,1, 0,0)))", 1);
    COracleSDOUtility::OCIExecuteCommand(
        &c, "INSERT INTO USER_SDO_GEOM_METADATA VALUES ('POLYS', 'GEOM', MDSYS.SDO_DIM_ARRAY("
            "MDSYS.SDO_DIM_ELEMENT('X', 0, 1000, 0.005), MDSYS.SDO_DIM_ELEMENT('Y', 0, 1000, 0.005)), NULL)", 1);
    int64_t added = 0;
    for (auto _ : state) {
        COracleSDOWriter w;
        if (!w.BeginUpdate(&c, "POLYS", nullptr, nullptr, nullptr, 0, 0)) {
            state.SkipWithError("BeginUpdate failed");
            return;
        }
        CUIntArray parts;
        CArray<double> x, y, z, m;
        for (int i = 0; i < kPolygons; ++i) {
            Stand::Polygon(i, parts, x, y);
            // Only NAME is supplied. ID is the primary key, so the writer has to provide a
            // distinct value for each row.
            CMap<CString, COleVariant> row;
            row["NAME"] = COleVariant(CString("feature ") + CString(std::to_string(i)));
            // The check after the loop relies on AddFeature returning 1 for each row inserted.
            added += w.AddFeature(parts, x, y, z, m, row);
        }
        // The commit falls inside the timing, so each iteration pays for it once per 2000 inserts.
        w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP);
    }
    if (added != static_cast<int64_t>(state.iterations()) * kPolygons) state.SkipWithError("not every insert ran");
    state.SetItemsProcessed(added);
}
BENCHMARK(BM_WriterInserts)->UseRealTime()->Unit(benchmark::kMillisecond);

// -overwrite replaces polys_ogr on each run, so this table stays at 2000 rows while the writer's
// table grows. The variable before the command applies to that one process.
void BM_Ogr2ogrPostgisInserts(benchmark::State& state)
{
    Stand& stand = Stand::Get();
    if (!stand.ready) {
        state.SkipWithError("no PostGIS fixture server");
        return;
    }
    const std::string cmd = "PG_USE_COPY=NO ogr2ogr -overwrite -f PostgreSQL 'PG:host=127.0.0.1 port=" + stand.port +
                            " dbname=" + stand.database + " user=postgres' -nln polys_ogr " +
                            (stand.work / "polys.shp").string() + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ogr2ogr failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPolygons);
}
BENCHMARK(BM_Ogr2ogrPostgisInserts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
int main(int argc, char** argv)
{
    // A private home folder: the run writes its own oci.ini.
    std::string home = (std::filesystem::temp_directory_path() / "vortana3d-oci-wbench-home-XXXXXX").string();
    // Must come before the benchmarks, since Stand's constructor writes into the profile folder.
    if (::mkdtemp(home.data())) ::setenv("VORTANA3D_HOME", home.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
