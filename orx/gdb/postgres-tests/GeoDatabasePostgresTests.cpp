// The GeoDatabase suite on the SQL Server kind, run against PostgreSQL
// through ODBC: one fresh database per test.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "DatabaseTestSupport.h"
#include "GeoDatabaseSuite.h"
#include "Home.h"

namespace gdbtest {

class PostgresBackend : public Backend {
public:
    void Fresh() override
    {
        std::ofstream(vortana::ProfileFolder() / "odbc.ini")
            << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
               "Uid={user};Pwd={password};\n";
        static std::atomic<int> n{0};
        database = "gdb_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
        server = "127.0.0.1," + dbtest::TestPostgresPort();
        admin.SetSQLSERVER(server.c_str(), "postgres", "postgres", "");
        ASSERT_TRUE(admin.Open(adModeReadWrite));
        // Databases made at the same time from the same template collide
        // now and then: try again a little later.
        bool made = false;
        for (int attempt = 0; attempt < 50 && !made; ++attempt) {
            AdoQuietScope quiet;
            made = admin.Execute(("CREATE DATABASE " + database).c_str());
            if (!made) ::usleep(100000);
        }
        ASSERT_TRUE(made);
    }
    void Drop() override
    {
        AdoQuietScope quiet;
        admin.Execute(("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)").c_str());
        admin.Close();
    }
    CGeoDatabaseConnectInfo Info(long timeout) override
    {
        return CGeoDatabaseConnectInfo(server.c_str(), database.c_str(), "postgres", "", timeout);
    }
    CGeoDatabaseConnectInfo OtherPassword() override
    {
        // The fixture's server trusts local logins, so another password
        // still connects: the pool must keep it apart all the same.
        return CGeoDatabaseConnectInfo(server.c_str(), database.c_str(), "postgres", "other", 10000);
    }
    bool Access() const override { return false; }

    CAdoConnection admin;
    std::string database, server;
};

Backend& TheBackend()
{
    static PostgresBackend backend;
    return backend;
}

}  // namespace gdbtest

class GeoDatabasePostgres : public gdbtest::GeoDatabaseSuite {};
#define GDB_SUITE GeoDatabasePostgres
#include "GeoDatabaseSuite.inc"
#define GDB_READER_SUITE GeoDatabasePostgresReader
#include "GeoDatabaseReaderSuite.inc"
#define GDB_WRITER_SUITE GeoDatabasePostgresWriter
#include "GeoDatabaseWriterSuite.inc"

TEST_F(GeoDatabasePostgres, SqlServerKindFoldsNamesAndIgnoresCase)
{
    ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    Register("Roads", 1, 10, "SHAPE", 3, 2);
    // Bare names and any case find the same class and values.
    EXPECT_EQ(CGeoDatabaseUtility::ExistFeatureClass(info, "ROADS"), 1);
    EXPECT_EQ(CGeoDatabaseUtility::ExistFeatureClass(info, "mydb.dbo.roads"), 1);
    GeoDatabaseRows rows = Query("SELECT TOP 1 * FROM GDB_GeomColumns WHERE TableName = 'roads'");
    EXPECT_EQ(rows.rows.size(), 1u);
    // nvarchar (255) is checked to 255 characters.
    LibraryDumping(false);
    CGeoDatabaseConnection* w = GeoDatabaseOpenConnection(info, 3);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(GeoDatabaseExecute(w->m_Connection, "INSERT INTO [GDB_Extensions] VALUES (1, ?, 'c')",
                                    {COleVariant(std::string(256, 'x').c_str())}));
    GeoDatabaseCloseConnection(w);
}

// The Oracle kind's pooled connections, with the Oracle driver template
// pointed at the PostgreSQL driver: read entries run read-only transactions.
TEST_F(GeoDatabasePostgres, OracleKindTransactions)
{
    ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    auto& backend = static_cast<gdbtest::PostgresBackend&>(gdbtest::TheBackend());
    std::ofstream(vortana::ProfileFolder() / "odbc.ini", std::ios::app)
        << "[Oracle]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database=" << backend.database
        << ";Uid={user};Pwd={password};\n";
    const CGeoDatabaseConnectInfo oracle(backend.server.c_str(), "postgres", "", 10000);
    LibraryDumping(false);
    CGeoDatabaseConnection* r = GeoDatabaseOpenConnection(oracle, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(GeoDatabaseExecute(r->m_Connection, "INSERT INTO [GDB_Release] VALUES(9,9,9)"));
    GeoDatabaseCloseConnection(r);
    CGeoDatabaseConnection* w = GeoDatabaseOpenConnection(oracle, 3);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(GeoDatabaseExecute(w->m_Connection, "INSERT INTO [GDB_Release] VALUES(9,9,9)"));
    w->m_Connection.CommitTrans();
    GeoDatabaseCloseConnection(w);
    EXPECT_EQ(Count("GDB_Release"), 2);
}

// The lock wait stays in milliseconds while the connection's own time-outs
// are whole seconds.
TEST_F(GeoDatabasePostgres, LockTimeoutInMilliseconds)
{
    const CGeoDatabaseConnectInfo shortWait = gdbtest::TheBackend().Info(999);
    CGeoDatabaseConnection* w = GeoDatabaseOpenConnection(shortWait, 3);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->m_Connection.m_lCommandTimeout, 1);
    GeoDatabaseRows rows;
    ASSERT_TRUE(GeoDatabaseQuery(w->m_Connection, "SHOW lock_timeout", {}, rows));
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(VariantToString(rows.rows[0][0]), "999ms");
    GeoDatabaseCloseConnection(w);
}

// A failed login is reported without the password, whatever it holds.
TEST_F(GeoDatabasePostgres, FailedConnectionHidesThePassword)
{
    auto& backend = static_cast<gdbtest::PostgresBackend&>(gdbtest::TheBackend());
    const CGeoDatabaseConnectInfo wrong(backend.server.c_str(), "no_such_db_x", "postgres", "s3cr;Database=postgres",
                                        10000);
    try {
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(wrong, 1);
        EXPECT_EQ(c, nullptr) << "the password's text must not pick the database";
        GeoDatabaseCloseConnection(c);
    } catch (CAdoException& e) {
        EXPECT_EQ(std::string(e.m_szMessage).find("s3cr"), std::string::npos);
        EXPECT_EQ(std::string(e.m_szDescription).find("s3cr"), std::string::npos);
        EXPECT_EQ(std::string(e.m_szSource).find("s3cr"), std::string::npos);
    }
    EXPECT_EQ(GeoDatabasePoolSize(), 0);
}

TEST_F(GeoDatabasePostgresReader, TheScreenSearchReconnectsAfterItsConnectionIsKilled)
{
    MakeClass("Sites", 1, 4, Boxes(20, 4), true);
    CGeoDatabaseReader r;
    CString name = "Sites";
    ASSERT_TRUE(r.Open(info, name));
    Recorder first;
    r.RangeSearch(&first, 400, 400, -10, -10, 2000, 2000, nullptr, 0);
    EXPECT_EQ(first.ids.size(), 20u);
    auto& backend = static_cast<gdbtest::PostgresBackend&>(gdbtest::TheBackend());
    ASSERT_TRUE(backend.admin.Execute(("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                       backend.database + "' AND pid <> pg_backend_pid()")
                                          .c_str()));
    LibraryDumping(false);
    Recorder broken;
    r.RangeSearch(&broken, 400, 400, -10, -10, 2000, 2000, nullptr, 0);
    EXPECT_EQ(broken.ids.size(), 0u);
    EXPECT_TRUE(r.IsOpen());
    Recorder again;
    r.RangeSearch(&again, 400, 400, -10, -10, 2000, 2000, nullptr, 0);
    EXPECT_EQ(again.ids.size(), 20u);
}

// Ids taken meanwhile by another connection: the add moves on to higher ids,
// one at a time for twenty attempts, then ten at a time.
TEST_F(GeoDatabasePostgresWriter, AddSkipsIdsCommittedByAnotherConnection)
{
    MakePoints("Pts", 3);
    Run("UPDATE [Pts] SET OBJECTID = 41 WHERE OBJECTID = 3");
    CGeoDatabaseWriter w;
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(w.NextObjectId(), 42);
    for (long id = 42; id <= 70; ++id)
        Run({{"INSERT INTO [Pts] (OBJECTID, Name) VALUES (?, 'other')", {COleVariant(id)}}});
    CUIntArray parts;
    CArray<double> X = gdbwriter::D({5}), Y = gdbwriter::D({5}), none;
    CArray<COleVariant> values;
    values.Add(COleVariant("mine"));
    ASSERT_EQ(w.AddFeature(parts, X, Y, none, none, values), 1);
    std::vector<long> expected;
    for (long id = 42; id <= 62; ++id) expected.push_back(id);
    expected.push_back(63);
    expected.push_back(73);
    EXPECT_EQ(w.LastAddAttempts(), expected);
    EXPECT_EQ(w.GetLastObjectID(), 73);
    ASSERT_EQ(w.AddFeature(parts, X, Y, none, none, values), 1);
    EXPECT_EQ(w.GetLastObjectID(), 83);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Count("Pts"), 3 + 29 + 2);
    GeoDatabaseRows mine = Query("SELECT OBJECTID FROM [Pts] WHERE Name = 'mine' ORDER BY OBJECTID");
    ASSERT_EQ(mine.rows.size(), 2u);
    EXPECT_EQ(VariantToLong(mine.rows[0][0]), 73);
    // Every feature of this edit has its index row, and only those.
    EXPECT_EQ(Count("Pts_SHAPE_index"), 3 + 2);
}

// Two writers adding to one class at once, on two connections: each commits
// its own features under distinct ids.
TEST_F(GeoDatabasePostgresWriter, TwoWritersAddSideBySide)
{
    MakePoints("Pts", 1);
    CGeoDatabaseWriter a, b;
    ASSERT_EQ(a.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 0, 0), 1);
    ASSERT_EQ(b.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 0, 0), 1);
    CUIntArray parts;
    CArray<double> X = gdbwriter::D({5}), Y = gdbwriter::D({5}), none;
    CArray<COleVariant> values;
    ASSERT_EQ(a.AddFeature(parts, X, Y, none, none, values), 1);
    ASSERT_EQ(a.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    // b started at the same id, now taken.
    ASSERT_EQ(b.AddFeature(parts, X, Y, none, none, values), 1);
    EXPECT_EQ(b.LastAddAttempts(), (std::vector<long>{2, 3}));
    ASSERT_EQ(b.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(Ids("Pts"), (std::vector<long>{1, 2, 3}));
}

// Many held-back adds: batches go to the server ahead of the flush while
// more are added. A batch that meets an id taken meanwhile fails the whole
// flush, the batches stored before it included, and every row goes in again
// one at a time in its order.
TEST_F(GeoDatabasePostgresWriter, HeldBackAddsSentAheadAreSettledTogether)
{
    MakePoints("Pts", 3);
    CGeoDatabaseWriter w;
    w.SetHeldBackAdds(true);
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 0, 0), 1);
    CUIntArray parts;
    CArray<double> none;
    auto add = [&](int i) {
        CArray<double> X = gdbwriter::D({double(i)}), Y = gdbwriter::D({2.0 * i});
        CArray<COleVariant> values;
        values.Add(COleVariant(("p" + std::to_string(i)).c_str()));
        values.Add(COleVariant(i / 4.0));
        return w.AddFeature(parts, X, Y, none, none, values);
    };
    // Ids 4 to 603 given ahead; another writer takes 400 meanwhile.
    for (int i = 4; i <= 603; ++i) {
        ASSERT_EQ(add(i), 1);
        if (i == 300) Run({{"INSERT INTO [Pts] (OBJECTID, Name) VALUES (?, 'other')", {COleVariant(400L)}}});
    }
    EXPECT_EQ(w.HeldBackAdds(), 600u);
    EXPECT_EQ(w.FlushAdds(), 0);
    EXPECT_EQ(w.HeldBackAdds(), 0u);
    for (size_t k = 0; k < 600; ++k) ASSERT_EQ(w.AddHeldBackAgain(k), 1) << k;
    w.DropHeldBack();
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Count("Pts"), 3 + 600 + 1);
    EXPECT_EQ(Count("Pts_SHAPE_index"), 3 + 600);
    // The rows after the taken id moved up by one, in order.
    GeoDatabaseRows moved = Query("SELECT OBJECTID FROM [Pts] WHERE Name = 'p400'");
    ASSERT_EQ(moved.rows.size(), 1u);
    EXPECT_EQ(VariantToLong(moved.rows[0][0]), 401);
    EXPECT_EQ(VariantToLong(Query("SELECT OBJECTID FROM [Pts] WHERE Name = 'p603'").rows.at(0).at(0)), 604);

    // Without a conflict the same batches are all kept by the flush.
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 0, 0), 1);
    for (int i = 605; i <= 1204; ++i) ASSERT_EQ(add(i), 1);
    EXPECT_EQ(w.FlushAdds(), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Count("Pts"), 1204);
    EXPECT_EQ(Count("Pts_SHAPE_index"), 1203);
    EXPECT_EQ(VariantToLong(Query("SELECT OBJECTID FROM [Pts] WHERE Name = 'p1204'").rows.at(0).at(0)), 1204);

    // An edit rolled back takes back what was sent ahead.
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 0, 0), 1);
    for (int i = 1205; i <= 1804; ++i) ASSERT_EQ(add(i), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(Count("Pts"), 1204);
}

// Held-back adds: the ids are given ahead and the rows stored together by a
// flush, values as given (texts with quotes, backslashes, line ends and
// accents; doubles to the last bit), each with its index row. A flush that
// meets an id taken meanwhile stores none of its rows: they go in again one
// at a time under the id rule. The end of the edit stores what is left.
TEST_F(GeoDatabasePostgresWriter, HeldBackAddsGoInTogetherOrAgainOneByOne)
{
    MakePoints("Pts", 3);
    CGeoDatabaseWriter w;
    w.SetHeldBackAdds(true);
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 0, 0), 1);
    CUIntArray parts;
    CArray<double> none;
    auto add = [&](int i, const char* name) {
        CArray<double> X = gdbwriter::D({10.0 * i + 1}), Y = gdbwriter::D({20.0 * i + 1});
        CArray<COleVariant> values;
        values.Add(COleVariant(name));
        values.Add(COleVariant(i / 3.0));
        return w.AddFeature(parts, X, Y, none, none, values);
    };
    const char* odd = "q\"uote\\ back\nline \xc3\xa9 {x,y}";
    for (int i = 4; i <= 8; ++i) {
        ASSERT_EQ(add(i, i == 5 ? odd : i == 6 ? "NULL" : i == 7 ? "" : "held"), 1);
        EXPECT_EQ(w.GetLastObjectID(), i);
    }
    EXPECT_EQ(w.HeldBackAdds(), 5u);
    EXPECT_EQ(Count("Pts"), 3);
    EXPECT_EQ(w.FlushAdds(), 1);
    EXPECT_EQ(w.HeldBackAdds(), 0u);

    ASSERT_EQ(add(9, "late"), 1);
    ASSERT_EQ(add(10, "late"), 1);
    Run({{"INSERT INTO [Pts] (OBJECTID, Name) VALUES (?, 'other')", {COleVariant(9L)}}});
    Run({{"INSERT INTO [Pts] (OBJECTID, Name) VALUES (?, 'other')", {COleVariant(10L)}}});
    EXPECT_EQ(w.FlushAdds(), 0);
    EXPECT_EQ(w.HeldBackAdds(), 0u);
    ASSERT_EQ(w.AddHeldBackAgain(0), 1);
    EXPECT_EQ(w.LastAddAttempts(), (std::vector<long>{9, 10, 11}));
    ASSERT_EQ(w.AddHeldBackAgain(1), 1);
    EXPECT_EQ(w.GetLastObjectID(), 12);
    w.DropHeldBack();
    EXPECT_EQ(w.AddHeldBackAgain(0), 0);

    ASSERT_EQ(add(13, "last"), 1);
    EXPECT_EQ(w.GetLastObjectID(), 13);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Ids("Pts"), (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(Count("Pts_SHAPE_index"), 3 + 5 + 2 + 1);
    // A text that reads as the word NULL and an empty text stay texts.
    EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM [Pts] WHERE OBJECTID = 6 AND Name = 'NULL'").rows.at(0).at(0)) +
                  VariantToLong(Query("SELECT count(*) FROM [Pts] WHERE OBJECTID = 7 AND Name = ''").rows.at(0).at(0)),
              2);
    for (const auto& [id, x] : std::vector<std::pair<long, int>>{{4, 4}, {5, 5}, {8, 8}, {11, 9}, {12, 10}, {13, 13}}) {
        GeoDatabaseRows row = Query("SELECT Name, Value, SHAPE FROM [Pts] WHERE OBJECTID = ?", {COleVariant(id)});
        ASSERT_EQ(row.rows.size(), 1u) << id;
        EXPECT_EQ(VariantToString(row.rows[0][0]), x == 5 ? odd : x <= 8 ? "held" : x <= 10 ? "late" : "last") << id;
        EXPECT_EQ(VariantToDouble(row.rows[0][1]), x / 3.0) << id;
        double x1, y1, x2, y2;
        ASSERT_TRUE(GeoDatabaseBlobExtent(row.rows[0][2].bytes.data(), row.rows[0][2].bytes.size(), x1, y1, x2, y2));
        EXPECT_EQ(x1, 10.0 * x + 1);
        EXPECT_EQ(y2, 20.0 * x + 1);
        GeoDatabaseRows cells =
            Query("SELECT MinGX, MinGY, MaxGX, MaxGY FROM [Pts_SHAPE_index] WHERE IndexedObjectId = ?", {COleVariant(id)});
        ASSERT_EQ(cells.rows.size(), 1u) << id;
        EXPECT_EQ(VariantToLong(cells.rows[0][0]), x);
        EXPECT_EQ(VariantToLong(cells.rows[0][1]), 2 * x);
        EXPECT_EQ(VariantToLong(cells.rows[0][3]), 2 * x);
    }
}

// Loads the values into a point class "Plain" added one at a time and "Held"
// held back and flushed at once, and checks that each comes back as the plain
// add stores it, with its one index row.
void ExpectHeldBinaryValuesAsPlain(CGeoDatabaseConnectInfo& info, std::vector<std::vector<uint8_t>> values,
                                   const std::function<GeoDatabaseRows(const CString&)>& Query)
{
    auto load = [&](const char* name, bool held) {
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(held);
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("Data", adLongVarBinary));
        ASSERT_EQ(w.BeginCreate(info, name, fields, SHP_POINT, "SHAPE", 0, 0, 10, 0), 1);
        CUIntArray parts;
        CArray<double> none;
        CMap<CString, COleVariant> attributes;
        for (size_t i = 0; i < values.size(); ++i) {
            CArray<double> X = D({25.0 * i + 1}), Y = D({-5.0 * i - 1});
            ASSERT_EQ(w.AddFeatureEx(parts, X, Y, none, none, attributes, "Data", values[i].data(),
                                     static_cast<long>(values[i].size())),
                      1);
        }
        if (held) {
            EXPECT_EQ(w.HeldBackAdds(), values.size());
            EXPECT_EQ(w.FlushAdds(), 1);
        }
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    };
    load("Plain", false);
    load("Held", true);
    GeoDatabaseRows plain = Query("SELECT OBJECTID, Data FROM [Plain] ORDER BY OBJECTID");
    GeoDatabaseRows held = Query("SELECT OBJECTID, Data FROM [Held] ORDER BY OBJECTID");
    ASSERT_EQ(held.rows.size(), values.size());
    ASSERT_EQ(plain.rows.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(VariantToLong(held.rows[i][0]), long(i + 1)) << i;
        const COleVariant& h = held.rows[i][1];
        const COleVariant& p = plain.rows[i][1];
        EXPECT_EQ(h.vt, p.vt) << i;
        EXPECT_TRUE(h.bytes == p.bytes) << i;
        if (!values[i].empty()) {
            EXPECT_TRUE(h.bytes == values[i]) << i;
        }
    }
    const char* const index = "SELECT IndexedObjectId, MinGX, MinGY, MaxGX, MaxGY FROM [%s_SHAPE_index] ORDER BY 1";
    CString sql;
    sql.Format(index, "Held");
    GeoDatabaseRows heldCells = Query(sql);
    sql.Format(index, "Plain");
    GeoDatabaseRows plainCells = Query(sql);
    ASSERT_EQ(heldCells.rows.size(), values.size());
    ASSERT_EQ(plainCells.rows.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        for (size_t f = 0; f < 5; ++f)
            EXPECT_EQ(VariantToLong(heldCells.rows[i][f]), VariantToLong(plainCells.rows[i][f])) << i << " " << f;
    // The points step across cells: the index rows are not all alike.
    EXPECT_NE(VariantToLong(heldCells.rows[0][1]), VariantToLong(heldCells.rows[39][1]));
}

// Long binary values go ahead through the stage, many rows to a statement
// that also carries their index rows. Each value comes back byte for byte as a
// plain add stores it (every byte value, an empty value, more than a
// megabyte, short values amid long ones), and each record has its one index
// row with the cells of its point.
TEST_F(GeoDatabasePostgresWriter, HeldBackLongBinaryValuesReadBackAsPlainAddsStoreThem)
{
    std::vector<std::vector<uint8_t>> values;
    std::vector<uint8_t> every;
    for (int round = 0; round < 12; ++round)
        for (int b = 0; b < 256; ++b) every.push_back(static_cast<uint8_t>(round % 2 ? 255 - b : b));
    std::vector<uint8_t> big(1300000);
    uint32_t x = 12345;
    for (uint8_t& b : big) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    for (int i = 0; i < 40; ++i) {
        switch (i % 5) {
        case 0: values.push_back(every); break;
        case 1: values.emplace_back(); break;
        case 2: values.push_back(i == 2 ? big : std::vector<uint8_t>(3000 + i, static_cast<uint8_t>('\\'))); break;
        case 3: values.push_back({0, 1, 0}); break;
        default: values.push_back(std::vector<uint8_t>(2049, static_cast<uint8_t>(i))); break;
        }
    }
    ExpectHeldBinaryValuesAsPlain(info, values, [this](const CString& sql) { return Query(sql); });
}

// Short binary values only (every byte value, empty values, the longest an
// array carries) go in the statement itself, each binary column as one joined
// value cut into the rows: each comes back as a plain add stores it.
TEST_F(GeoDatabasePostgresWriter, HeldBackShortBinaryValuesReadBackAsPlainAddsStoreThem)
{
    std::vector<std::vector<uint8_t>> values;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> v;
        switch (i % 4) {
        case 0: for (int b = 0; b < 256; ++b) v.push_back(static_cast<uint8_t>((b + i) % 256)); break;
        case 1: break;
        case 2: v.assign(2048, static_cast<uint8_t>('\\')); break;
        default: v = {0, 1, 0, static_cast<uint8_t>(i)}; break;
        }
        values.push_back(std::move(v));
    }
    ExpectHeldBinaryValuesAsPlain(info, values, [this](const CString& sql) { return Query(sql); });
}

namespace {

// Long values for the stage tests: each of its own length and bytes.
std::vector<std::vector<uint8_t>> StageValues(int count, size_t base)
{
    std::vector<std::vector<uint8_t>> values;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> v(base + static_cast<size_t>(i) * 7);
        for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint8_t>(i * 31 + k * 7 + k / 251);
        values.push_back(std::move(v));
    }
    return values;
}

// The one field of the stage tests' classes: "Data", long binary.
CArray<_ADO_FIELD> DataField()
{
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD data;
    data.strName = "Data";
    data.lType = adLongVarBinary;
    data.lAttributes = adColNullable;
    fields.Add(data);
    return fields;
}

// A held-back load of long values into a new point class "name" with a
// binary field: Add(i) adds the i-th value at (3i, 2i).
struct StageLoad {
    StageLoad(CGeoDatabaseConnectInfo& info, const char* name, std::vector<std::vector<uint8_t>>& v)
        : values(v)
    {
        writer.SetHeldBackAdds(true);
        CArray<_ADO_FIELD> fields = DataField();
        began = writer.BeginCreate(info, name, fields, SHP_POINT, "SHAPE", 0, 0, 10, 0) == 1;
    }
    int Add(size_t i)
    {
        CArray<double> X, Y, none;
        X.Add(3.0 * i), Y.Add(2.0 * i);
        return writer.AddFeatureEx(parts, X, Y, none, none, attributes, "Data", values[i].data(),
                                   static_cast<long>(values[i].size()));
    }
    CGeoDatabaseWriter writer;
    std::vector<std::vector<uint8_t>>& values;
    CUIntArray parts;
    CMap<CString, COleVariant> attributes;
    bool began = false;
};

// Rows of OBJECTID and Data in id order: the ids 1, 2, … each with its value.
void ExpectIdsAndValues(const GeoDatabaseRows& rows, const std::vector<std::vector<uint8_t>>& values)
{
    ASSERT_EQ(rows.rows.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(VariantToLong(rows.rows[i][0]), long(i + 1)) << i;
        EXPECT_TRUE(rows.rows[i][1].bytes == values[i]) << i;
    }
}

const char* const kStageTables = "SELECT relname FROM pg_class WHERE relname LIKE 'gdb_stage_%' AND relkind = 'r'";

}  // namespace

// Long values of every size and kind through the stage: ones that stay in
// its rows once compressed, ones that do not compress and stay there whole,
// and ones too long for a row either way. The class stores each one as the
// server stores it from its plain bytes: the same bytes, compressed (or not)
// in the same way and to the same size; the stage is left empty.
TEST_F(GeoDatabasePostgresWriter, StagedValuesOfEverySizeAndKindAreStoredAsFromTheirPlainBytes)
{
    std::vector<std::vector<uint8_t>> values;
    uint32_t seed = 12345;
    auto noise = [&seed](size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        return v;
    };
    auto pattern = [](size_t n, int k) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 97 < 60 ? k : i * 13);
        return v;
    };
    for (int round = 0; round < 120; ++round) {
        for (size_t n : {2100, 5000, 7900, 8300, 30000}) values.push_back(noise(n + round));
        for (size_t n : {3000, 12000, 60000, 400000}) values.push_back(pattern(n + round * 3, round));
    }
    {
        StageLoad load(info, "Staged", values);
        ASSERT_TRUE(load.began);
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(load.Add(i), 1) << i;
        EXPECT_EQ(load.writer.FlushAdds(), 1);
        ASSERT_EQ(load.writer.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        GeoDatabaseRows made = Query(kStageTables);
        ASSERT_EQ(made.rows.size(), 1u);
        EXPECT_EQ(Count(made.rows[0][0].strVal), 0);
    }
    // The same values stored afresh by the server in a session asking for
    // the same compression: each one compressed from its plain bytes.
    using Statement = std::pair<CString, std::vector<COleVariant>>;
    Run({Statement{"SET default_toast_compression = 'lz4'", {}},
         Statement{"CREATE TABLE [Direct] AS SELECT [OBJECTID], [Data] || CAST('' AS bytea) AS [Data] FROM [Staged]", {}}});
    EXPECT_TRUE(Query(kStageTables).rows.empty());
    ExpectIdsAndValues(Query("SELECT OBJECTID, Data FROM [Staged] ORDER BY OBJECTID"), values);
    const std::string storage = "SELECT OBJECTID, pg_column_size(Data), pg_column_compression(Data) FROM ";
    GeoDatabaseRows staged = Query((storage + "[Staged] ORDER BY OBJECTID").c_str());
    GeoDatabaseRows direct = Query((storage + "[Direct] ORDER BY OBJECTID").c_str());
    ASSERT_EQ(staged.rows.size(), direct.rows.size());
    for (size_t i = 0; i < staged.rows.size(); ++i) {
        EXPECT_EQ(VariantToLong(staged.rows[i][1]), VariantToLong(direct.rows[i][1])) << i;
        EXPECT_EQ(VariantToString(staged.rows[i][2]), VariantToString(direct.rows[i][2])) << i;
    }
}

// A load of a few megabytes of long values: several statements, their values
// sent over several stage connections side by side. The statements take the
// values back out of the stage, so a committed load leaves it empty; a
// rolled-back edit keeps nothing in the class; the stage table goes with the
// writer.
TEST_F(GeoDatabasePostgresWriter, LongValuesPassThroughAStageThatIsEmptiedAndRemoved)
{
    std::vector<std::vector<uint8_t>> values = StageValues(700, 4000);
    {
        StageLoad load(info, "Staged", values);
        CGeoDatabaseWriter& w = load.writer;
        ASSERT_TRUE(load.began);
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(load.Add(i), 1) << i;
        EXPECT_EQ(w.FlushAdds(), 1);
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        GeoDatabaseRows made = Query(kStageTables);
        ASSERT_EQ(made.rows.size(), 1u);
        EXPECT_EQ(Count(made.rows[0][0].strVal), 0);

        ASSERT_EQ(w.BeginUpdate(info, "Staged", nullptr, nullptr, nullptr, 0, 0), 1);
        for (size_t i = 0; i < 200; ++i) ASSERT_EQ(load.Add(i), 1) << i;
        EXPECT_EQ(w.FlushAdds(), 1);
        ASSERT_EQ(w.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP), 1);
        EXPECT_EQ(Count("Staged"), 700);
        EXPECT_EQ(Count("Staged_SHAPE_index"), 700);
        // The creating edit made the class's unique index on OBJECTID at
        // its end.
        EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM pg_indexes WHERE tablename = 'staged' AND "
                                      "indexdef LIKE 'CREATE UNIQUE%'")
                                    .rows.at(0)
                                    .at(0)),
                  1);
    }
    EXPECT_TRUE(Query(kStageTables).rows.empty());
    GeoDatabaseRows rows = Query("SELECT OBJECTID, Data FROM [Staged] ORDER BY OBJECTID");
    ExpectIdsAndValues(rows, values);
    GeoDatabaseRows cells = Query("SELECT MinGX, MinGY FROM [Staged_SHAPE_index] WHERE IndexedObjectId = 700");
    ASSERT_EQ(cells.rows.size(), 1u);
    EXPECT_EQ(VariantToLong(cells.rows[0][0]), 3 * 699 / 10);
    EXPECT_EQ(VariantToLong(cells.rows[0][1]), 2 * 699 / 10);
}

// A load that asks for its connections ahead with long values gets the
// stage then, its lanes logged in, made on while the caller goes on (the
// class's checks and creation): the load's values go through it, the
// committed load leaves it empty and the writer takes it away. A writer
// that connected ahead and made no edit leaves nothing behind either, also
// one that goes while its stage is still being made; without long values
// nothing is made ahead.
TEST_F(GeoDatabasePostgresWriter, AStageMadeAheadServesTheLoadAndGoesWithTheWriter)
{
    // The stage of a writer that connected ahead, once it is there (it is
    // made without any edit asking for it).
    auto madeStage = [&] {
        GeoDatabaseRows made;
        for (int i = 0; i < 500 && made.rows.empty(); ++i) {
            made = Query(kStageTables);
            if (made.rows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return made;
    };
    auto nothingMade = [&] {
        EXPECT_TRUE(Query(kStageTables).rows.empty());
        EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(info), 0);
        EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM pg_class WHERE relname LIKE 'gdb%'").rows.at(0).at(0)),
                  0);
    };
    for (int round = 0; round < 3; ++round) {
        // Gone at once: whatever the thread was making goes with the writer.
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(true);
        w.ConnectAhead(info, true);
    }
    nothingMade();
    {
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(true);
        w.ConnectAhead(info);
        EXPECT_TRUE(Query(kStageTables).rows.empty());
        w.ConnectAhead(info, true);
        EXPECT_EQ(madeStage().rows.size(), 1u);
        // The system tables made ahead are not there for anyone else yet.
        EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(info), 0);
    }
    nothingMade();

    std::vector<std::vector<uint8_t>> values = StageValues(400, 5000);
    {
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(true);
        w.ConnectAhead(info, true);
        GeoDatabaseRows made = madeStage();
        ASSERT_EQ(made.rows.size(), 1u);
        const CString stage = made.rows[0][0].strVal;
        CArray<_ADO_FIELD> fields = DataField();
        ASSERT_EQ(w.BeginCreate(info, "Ahead", fields, SHP_POINT, "SHAPE", 0, 0, 10, 0), 1);
        CUIntArray parts;
        CMap<CString, COleVariant> attributes;
        for (size_t i = 0; i < values.size(); ++i) {
            CArray<double> X, Y, none;
            X.Add(3.0 * i), Y.Add(2.0 * i);
            ASSERT_EQ(w.AddFeatureEx(parts, X, Y, none, none, attributes, "Data", values[i].data(),
                                     static_cast<long>(values[i].size())),
                      1);
        }
        EXPECT_EQ(w.FlushAdds(), 1);
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        // The same stage, emptied by the statements that stored the rows.
        made = Query(kStageTables);
        ASSERT_EQ(made.rows.size(), 1u);
        EXPECT_EQ(CString(made.rows[0][0].strVal), stage);
        EXPECT_EQ(Count(stage), 0);
    }
    EXPECT_TRUE(Query(kStageTables).rows.empty());
    GeoDatabaseRows rows = Query("SELECT OBJECTID, Data FROM [Ahead] ORDER BY OBJECTID");
    ExpectIdsAndValues(rows, values);
    EXPECT_EQ(Count("Ahead_SHAPE_index"), 400);
    // The creation committed the system tables made ahead: all of them.
    for (int i = 0; i < kGeoDatabaseSystemTableCount; ++i)
        EXPECT_EQ(Count(GeoDatabaseSystemTables()[i]) >= 0, true) << GeoDatabaseSystemTables()[i];
    EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM GDB_Release").rows.at(0).at(0)), 1);
}

// The catalogue rows of new classes on the server: each class numbered
// after the largest class id and spatial-reference id there, its geometry
// column row pointing at its reference, and one field row for the id, the
// shape and each computed column (the caller's fields get none).
TEST_F(GeoDatabasePostgresWriter, NewClassesGetTheirCatalogueRows)
{
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", adVarWChar, 20));
    CGeoDatabaseWriter w;
    ASSERT_EQ(w.BeginCreate(info, "Parcels", fields, SHP_POLYGON, "SHAPE", 5, 6, 250, 0), 1);
    const int parcels = w.ClassId(), parcelsRef = w.Srid();
    ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    CArray<_ADO_FIELD> none;
    ASSERT_EQ(w.BeginCreate(info, "Wells", none, SHP_POINT_Z, "SHAPE", 0, 0, 100, 0), 1);
    const int wells = w.ClassId(), wellsRef = w.Srid();
    ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(parcels, 1);
    EXPECT_EQ(parcelsRef, 1);
    EXPECT_EQ(wells, 2);
    EXPECT_EQ(wellsRef, 2);

    auto text = [](const COleVariant& v) { return VariantToString(v).str(); };
    GeoDatabaseRows classes = Query("SELECT ObjectClassID, FeatureType, GeometryType, ShapeField, GeomNetworkID, "
                                    "GraphID FROM GDB_FeatureClasses ORDER BY ObjectClassID");
    ASSERT_EQ(classes.rows.size(), 2u);
    EXPECT_EQ(VariantToLong(classes.rows[0][1]), 1);
    EXPECT_EQ(VariantToLong(classes.rows[0][2]), 4);
    EXPECT_EQ(text(classes.rows[0][3]), "SHAPE");
    EXPECT_EQ(classes.rows[0][4].vt, VT_NULL);
    EXPECT_EQ(classes.rows[0][5].vt, VT_NULL);
    EXPECT_EQ(VariantToLong(classes.rows[1][2]), 1);

    GeoDatabaseRows objects = Query("SELECT ID, Name, CLSID, DatabaseName, Owner FROM GDB_ObjectClasses ORDER BY ID");
    ASSERT_EQ(objects.rows.size(), 2u);
    EXPECT_EQ(VariantToLong(objects.rows[0][0]), 1);
    EXPECT_EQ(text(objects.rows[0][1]), "Parcels");
    EXPECT_EQ(text(objects.rows[0][2]), "{52353152-891A-11D0-BEC6-00805F7C4268}");
    EXPECT_EQ(objects.rows[0][3].vt, VT_NULL);
    EXPECT_EQ(objects.rows[0][4].vt, VT_NULL);
    EXPECT_EQ(text(objects.rows[1][1]), "Wells");

    GeoDatabaseRows refs = Query("SELECT SRID, SRTEXT, FalseX, FalseY, XYUnits, FalseZ, ZUnits, FalseM, MUnits "
                                 "FROM GDB_SpatialRefs ORDER BY SRID");
    ASSERT_EQ(refs.rows.size(), 2u);
    EXPECT_EQ(text(refs.rows[1][1]), "{B286C06B-0879-11D2-AACA-00C04FA33C20}");
    EXPECT_EQ(VariantToLong(refs.rows[1][0]), 2);

    GeoDatabaseRows geometry = Query("SELECT TableName, FieldName, ShapeType, IdxOriginX, IdxOriginY, IdxGridSize, "
                                     "SRID, HasZ, HasM FROM GDB_GeomColumns ORDER BY SRID");
    ASSERT_EQ(geometry.rows.size(), 2u);
    EXPECT_EQ(text(geometry.rows[0][0]), "Parcels");
    EXPECT_EQ(text(geometry.rows[0][1]), "SHAPE");
    EXPECT_EQ(VariantToLong(geometry.rows[0][2]), 4);
    EXPECT_EQ(VariantToDouble(geometry.rows[0][3]), 5);
    EXPECT_EQ(VariantToDouble(geometry.rows[0][4]), 6);
    EXPECT_EQ(VariantToDouble(geometry.rows[0][5]), 250);
    EXPECT_EQ(VariantToLong(geometry.rows[0][6]), 1);
    EXPECT_EQ(VariantToLong(geometry.rows[0][7]), 0);
    EXPECT_EQ(text(geometry.rows[1][0]), "Wells");
    EXPECT_EQ(VariantToLong(geometry.rows[1][6]), 2);
    EXPECT_EQ(VariantToLong(geometry.rows[1][7]), -1);

    GeoDatabaseRows fieldRows = Query("SELECT ClassID, FieldName, AliasName, ModelName, DefaultDomainName, "
                                      "DefaultValueString, DefaultValueNumber, IsRequired, IsSubtypeFixed, IsEditable "
                                      "FROM GDB_FieldInfo ORDER BY ClassID, FieldName");
    std::vector<std::string> seen;
    for (const auto& r : fieldRows.rows) {
        std::string row = std::to_string(VariantToLong(r[0]));
        for (size_t k = 1; k < r.size(); ++k) row += "|" + (r[k].vt == VT_NULL ? std::string("-") : text(r[k]));
        seen.push_back(row);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1|OBJECTID|OBJECTID|OBJECTID|-|-|-|1|1|0",
                                              "1|Shape|Shape|Shape|-|-|-|1|1|1",
                                              "1|Shape_Area|Shape_Area|Shape_Area|-|-|-|1|0|0",
                                              "1|Shape_Length|Shape_Length|Shape_Length|-|-|-|1|0|0",
                                              "2|OBJECTID|OBJECTID|OBJECTID|-|-|-|1|1|0",
                                              "2|Shape|Shape|Shape|-|-|-|1|1|1"}));
}

// A stage that is gone when the next values are sent fails that flush: the
// rows go in again one at a time, intact, and the load goes on without a
// stage.
TEST_F(GeoDatabasePostgresWriter, AStageLostMidLoadFailsOneFlushAndTheLoadGoesOn)
{
    std::vector<std::vector<uint8_t>> values = StageValues(150, 3000);
    StageLoad load(info, "Lost", values);
    CGeoDatabaseWriter& w = load.writer;
    ASSERT_TRUE(load.began);
    auto add = [&](size_t i) { return load.Add(i); };
    for (size_t i = 0; i < 50; ++i) ASSERT_EQ(add(i), 1);
    EXPECT_EQ(w.FlushAdds(), 1);
    ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    GeoDatabaseRows made = Query(kStageTables);
    ASSERT_EQ(made.rows.size(), 1u);
    Run("DROP TABLE [" + made.rows[0][0].strVal + "]");

    ASSERT_EQ(w.BeginUpdate(info, "Lost", nullptr, nullptr, nullptr, 0, 0), 1);
    for (size_t i = 50; i < 100; ++i) ASSERT_EQ(add(i), 1);
    EXPECT_EQ(w.FlushAdds(), 0);
    for (size_t k = 0; k < 50; ++k) ASSERT_EQ(w.AddHeldBackAgain(k), 1) << k;
    w.DropHeldBack();
    for (size_t i = 100; i < 150; ++i) ASSERT_EQ(add(i), 1);
    EXPECT_EQ(w.FlushAdds(), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    GeoDatabaseRows rows = Query("SELECT OBJECTID, Data FROM [Lost] ORDER BY OBJECTID");
    ExpectIdsAndValues(rows, values);
    EXPECT_EQ(Count("Lost_SHAPE_index"), 150);
}

// A creating edit keeps the rows the server is sure to store and sends them
// many at a time; every other row goes in at once, after those kept before
// it. A load of several thousand polygons, with rows of both kinds (a name
// too long for its column, which is refused at once; an empty value; accents; an integer
// for a double; a NaN), stores what an update of an empty class stores row
// by row: the same answers and ids, records, blobs, index rows and extent,
// and the index table gets its five indexes. A deletion and a replacement in
// the creating edit, after the load, find their rows through those indexes.
namespace {

// What psql's COPY prints of a query on the test's database: the server's
// own text of every value, compared byte for byte.
std::string PsqlCopy(const std::string& database, const std::string& query)
{
    const std::string command = "psql -X -q -h 127.0.0.1 -p " + dbtest::TestPostgresPort() +
                                " -U postgres -d " + database + " -c 'COPY (" + query + ") TO STDOUT' 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace

// A load of real size through the stage's row tables (whole rows copied in
// the binary format over the stage's connections, several statements in
// flight) stores, as psql reads it back, exactly what the same features
// added one at a time store: every record, blob and index row. The values
// are the awkward ones for the copy and array forms: tabs, line ends,
// backslashes, quotes, multi-byte texts, empty texts, NULLs, -0, the
// smallest and largest doubles, integers at the column's limits.
TEST_F(GeoDatabasePostgresWriter, ALoadThroughTheStageStoresWhatRowByRowAddsStoreAsPsqlReadsThem)
{
    constexpr int kCount = 10000;
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("Name", adVarWChar, 20));
    fields.Add(Field("Value", adDouble));
    fields.Add(Field("Rank", adInteger));
    const char* const names[] = {"plain", "tab\there", "line\nend", "back\\slash", "quote \"q\" 'a'",
                                 "caf\xc3\xa9 \xe2\x82\xac", "", "{braces},comma", "NULL", "\\N"};
    const double values[] = {0.1, -0.0, 1e-300, 1.7976931348623157e308, -2.5e-12, 123456789.125, 4.9e-324};
    auto value = [&](int k) {
        CMap<CString, COleVariant> v;
        // Empty values in the last rows only: a row with one is never held
        // back; it settles what is held before it and goes in alone, which
        // needs the class's unique index on OBJECTID made at that point.
        const bool last = k >= kCount - 300;
        if (!last || k % 37 != 11) v["Name"] = COleVariant(names[k % 10]);
        if (last && k % 41 == 13) v["Value"] = COleVariant();
        else if (k % 7 == 6) v["Value"] = COleVariant(k * 3.25);
        else v["Value"] = COleVariant(values[k % 7]);
        v["Rank"] = COleVariant(static_cast<long>(k % 3 == 0 ? 2147483647 : k % 3 == 1 ? -2147483647 - 1 : k));
        return v;
    };
    auto load = [&](CGeoDatabaseWriter& w) {
        CArray<double> none;
        for (int k = 0; k < kCount; ++k) {
            // Rings of 4 to 30 corners, some features with a second part.
            const int corners = 4 + k % 27;
            const double cx = (k % 300) * 33.0, cy = (k / 300) * 29.0, r = 3 + k % 11;
            CUIntArray parts;
            CArray<double> X, Y;
            for (int ring = 0; ring < (k % 5 == 0 ? 2 : 1); ++ring) {
                const double rr = ring ? r / 3 : r;
                for (int i = 0; i <= corners; ++i) {
                    const double a = 2 * M_PI * (ring ? -i : i) / corners;
                    X.Add(cx + rr * std::cos(a));
                    Y.Add(cy + rr * std::sin(a));
                }
                parts.Add(static_cast<unsigned>(corners + 1));
            }
            CMap<CString, COleVariant> v = value(k);
            ASSERT_EQ(w.AddFeature(parts, X, Y, none, none, v), 1) << k;
        }
    };
    {
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> f = fields;
        ASSERT_EQ(w.BeginCreate(info, "RowByRow", f, SHP_POLYGON, "SHAPE", 0, 0, 100, 0), 1);
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        // An update edit adds each feature at once.
        ASSERT_EQ(w.BeginUpdate(info, "RowByRow", nullptr, nullptr, nullptr, 0, 0), 1);
        load(w);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_RECOMPUTE), 1);
    }
    {
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> f = fields;
        ASSERT_EQ(w.BeginCreate(info, "Staged", f, SHP_POLYGON, "SHAPE", 0, 0, 100, 0), 1);
        load(w);
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_RECOMPUTE), 1);
        // The row table was used, and the load left it empty.
        GeoDatabaseRows made = Query(kStageTables + CString(" AND relname LIKE '%\\_r0'"));
        ASSERT_EQ(made.rows.size(), 1u);
        EXPECT_EQ(Count(made.rows[0][0].strVal), 0);
    }
    EXPECT_TRUE(Query(kStageTables).rows.empty());
    for (const char* table : {"rowbyrow", "staged"}) {
        CString unique;
        unique.Format("SELECT count(*) FROM pg_indexes WHERE tablename = '%s' AND indexdef LIKE 'CREATE UNIQUE%%'", table);
        EXPECT_EQ(VariantToLong(Query(unique).rows.at(0).at(0)), 1) << table;
    }
    const std::string& database = static_cast<gdbtest::PostgresBackend&>(gdbtest::TheBackend()).database;
    for (const char* sql :
         {"SELECT objectid, shape, name, value, rank, shape_length, shape_area FROM %s ORDER BY objectid",
          "SELECT * FROM %s_shape_index ORDER BY 1",
          "SELECT extentleft, extentbottom, extentright, extenttop FROM gdb_geomcolumns WHERE lower(tablename) = $$%s$$"}) {
        char a[512], b[512];
        std::snprintf(a, sizeof a, sql, "rowbyrow");
        std::snprintf(b, sizeof b, sql, "staged");
        const std::string ref = PsqlCopy(database, a), got = PsqlCopy(database, b);
        EXPECT_GT(std::count(ref.begin(), ref.end(), '\n'), 0) << a << ": " << ref.substr(0, 200);
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), std::count(ref.begin(), ref.end(), '\n')) << b;
        EXPECT_TRUE(got == ref) << b;
    }
}

// The rows of one query on the reference class "Ref" and on "Load"
// (the query names its class by %s): the same count, none missing, each
// value of the same kind and text (blobs byte by byte).
static void ExpectSameRowsAsTheReference(const std::function<GeoDatabaseRows(const CString&)>& query, const char* sql)
{
    CString a, b;
    a.Format(sql, "Ref");
    b.Format(sql, "Load");
    GeoDatabaseRows ref = query(a), got = query(b);
    ASSERT_EQ(got.rows.size(), ref.rows.size()) << sql;
    ASSERT_GT(got.rows.size(), 0u) << sql;
    for (size_t i = 0; i < ref.rows.size(); ++i)
        for (size_t f = 0; f < ref.rows[i].size(); ++f) {
            const COleVariant &r = ref.rows[i][f], &g = got.rows[i][f];
            EXPECT_EQ(g.vt, r.vt) << sql << " " << i << " " << f;
            if (r.vt == (VT_ARRAY | VT_UI1)) EXPECT_TRUE(g.bytes == r.bytes) << i;
            else EXPECT_EQ(VariantToString(g), VariantToString(r)) << sql << " " << i << " " << f;
        }
}

TEST_F(GeoDatabasePostgresWriter, ACreatingLoadStoresWhatRowByRowAddsStore)
{
    constexpr int kCount = 4000;
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("Name", adVarWChar, 20));
    fields.Add(Field("Value", adDouble));
    fields.Add(Field("Rank", adInteger));
    // Rows of both kinds mixed in the first thousand; after them only rows
    // that are held, a few batches of them.
    auto value = [](int k) {
        const bool mixed = k < 1000;
        CMap<CString, COleVariant> v;
        v["Name"] = COleVariant(mixed && k % 197 == 5 ? "twenty-one characters"
                                : k % 13 == 0         ? "caf\xc3\xa9 \"x\""
                                                      : "plain");
        if (mixed && k % 101 == 7) v["Value"] = COleVariant();
        else if (k % 89 == 3) v["Value"] = COleVariant(static_cast<long>(k));
        else if (k == 500) v["Value"] = COleVariant(std::nan(""));
        else v["Value"] = COleVariant(k / 7.0);
        v["Rank"] = COleVariant(static_cast<long>(k % 50));
        return v;
    };
    auto load = [&](CGeoDatabaseWriter& w, std::vector<int>& answers, std::vector<long>& ids) {
        CUIntArray parts;
        parts.Add(5);
        CArray<double> none;
        for (int k = 0; k < kCount; ++k) {
            const double x = (k % 200) * 37.5, y = (k / 200) * 41.25, d = 5 + k % 17;
            CArray<double> X = D({x, x, x + d, x + d, x}), Y = D({y, y + d, y + d, y, y});
            CMap<CString, COleVariant> v = value(k);
            // A refused row raises the database error (-1 here).
            int answer = -1;
            try {
                answer = w.AddFeature(parts, X, Y, none, none, v);
            } catch (const CAdoException&) {
            }
            answers.push_back(answer);
            ids.push_back(w.GetLastObjectID());
        }
        CArray<double> X = D({1, 1, 2, 2, 1}), Y = D({1, 2, 2, 1, 1});
        CMap<CString, COleVariant> v = value(1);
        EXPECT_EQ(w.ReplaceFeature(10, parts, X, Y, none, none, v), 1);
        EXPECT_EQ(w.DeleteFeature(20), 1);
    };
    std::vector<int> refAnswers, loadAnswers;
    std::vector<long> refIds, loadIds;
    {
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> f = fields;
        ASSERT_EQ(w.BeginCreate(info, "Ref", f, SHP_POLYGON, "SHAPE", 0, 0, 100, 0), 1);
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        ASSERT_EQ(w.BeginUpdate(info, "Ref", nullptr, "OBJECTID > 0", nullptr, 0, 0), 1);
        load(w, refAnswers, refIds);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_RECOMPUTE), 1);
    }
    {
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> f = fields;
        ASSERT_EQ(w.BeginCreate(info, "Load", f, SHP_POLYGON, "SHAPE", 0, 0, 100, 0), 1);
        load(w, loadAnswers, loadIds);
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_RECOMPUTE), 1);
    }
    EXPECT_EQ(loadAnswers, refAnswers);
    EXPECT_EQ(loadIds, refIds);
    EXPECT_EQ(std::count(loadAnswers.begin(), loadAnswers.end(), -1), 6);
    const char* const records =
        "SELECT OBJECTID, SHAPE, Name, Value, Rank, Shape_Length, Shape_Area FROM [%s] ORDER BY OBJECTID";
    const char* const cells = "SELECT IndexedObjectId, MinGX, MinGY, MaxGX, MaxGY FROM [%s_SHAPE_index] ORDER BY 1";
    const char* const extent =
        "SELECT ExtentLeft, ExtentBottom, ExtentRight, ExtentTop FROM [GDB_GeomColumns] WHERE TableName = '%s'";
    for (const char* sql : {records, cells, extent})
        ExpectSameRowsAsTheReference([this](const CString& text) { return Query(text); }, sql);
    EXPECT_EQ(Count("Load"), kCount - 6 - 1);
    EXPECT_EQ(Count("Load_SHAPE_index"), kCount - 6 - 1);
    EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM pg_indexes WHERE tablename = 'load_shape_index'").rows.at(0).at(0)),
              5);
}

// A load that commits in batches reopens its class each time on the
// connections it kept: what another connection changed in between is seen
// by the next batch (a record with a higher id, the id-counter table gone
// and made again). The index table's indexes owed by the load are built
// together or not at all: one of them already there fails the build, the
// writer still owes all five and builds them once the way is clear.
TEST_F(GeoDatabasePostgresWriter, ABatchedLoadSeesChangesBetweenItsCommitsAndBuildsItsIndexesTogether)
{
    using gdbwriter::D;
    CGeoDatabaseWriter w;
    w.SetHeldBackAdds(true);
    w.SetDeferredIndexes(true);
    CArray<_ADO_FIELD> fields;
    fields.Add(gdbwriter::Field("Name", adVarWChar, 20));
    ASSERT_EQ(w.BeginCreate(info, "Lines", fields, SHP_POLYLINE, "SHAPE", 0, 0, 100, 0), 1);
    CUIntArray parts;
    parts.Add(2);
    CArray<double> none;
    auto add = [&](int i) {
        CArray<double> X = D({10.0 * i, 10.0 * i + 5}), Y = D({3.0 * i, 3.0 * i + 4});
        CMap<CString, COleVariant> values;
        values["Name"] = COleVariant(("l" + std::to_string(i)).c_str());
        return w.AddFeature(parts, X, Y, none, none, values);
    };
    auto indexes = [&] {
        return VariantToLong(
            Query("SELECT count(*) FROM pg_indexes WHERE tablename = 'lines_shape_index'").rows.at(0).at(0));
    };
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(i), 1);
    ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_TRUE(w.OwesIndexes());

    // Between two batches.
    Run({{"INSERT INTO [Lines] (OBJECTID, Name) VALUES (?, 'other')", {COleVariant(50L)}}});
    Run("DROP TABLE [GDB_ObjectIdCounters]");
    ASSERT_EQ(w.BeginUpdate(info, "Lines", nullptr, nullptr, nullptr, 1, 0), 1);
    for (int i = 4; i <= 5; ++i) ASSERT_EQ(add(i), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    GeoDatabaseRows ids = Query("SELECT OBJECTID FROM [Lines] WHERE Name IN ('l4', 'l5') ORDER BY OBJECTID");
    ASSERT_EQ(ids.rows.size(), 2u);
    EXPECT_EQ(VariantToLong(ids.rows[0][0]), 51);
    EXPECT_EQ(VariantToLong(ids.rows[1][0]), 52);
    GeoDatabaseRows counter =
        Query("SELECT NextObjectId FROM [GDB_ObjectIdCounters] WHERE TableName = ?", {COleVariant("Lines")});
    ASSERT_EQ(counter.rows.size(), 1u);
    EXPECT_EQ(VariantToLong(counter.rows[0][0]), 53);
    // The next batch goes on from the counter kept by the last.
    ASSERT_EQ(w.BeginUpdate(info, "Lines", nullptr, nullptr, nullptr, 1, 0), 1);
    ASSERT_EQ(add(6), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(VariantToLong(Query("SELECT OBJECTID FROM [Lines] WHERE Name = 'l6'").rows.at(0).at(0)), 53);
    EXPECT_EQ(Count("Lines_SHAPE_index"), 6);

    // One of the owed indexes made by someone else: none of the others stays.
    Run("CREATE INDEX [MinGY_Index] ON [Lines_SHAPE_index]([MinGY])");
    ASSERT_EQ(indexes(), 1);
    LibraryDumping(false);
    EXPECT_EQ(w.CreateDeferredIndexes(), 0);
    LibraryDumping(true);
    EXPECT_TRUE(w.OwesIndexes());
    EXPECT_EQ(indexes(), 1);
    Run("DROP INDEX [MinGY_Index] ON [Lines_SHAPE_index]");
    ASSERT_EQ(indexes(), 0);
    EXPECT_EQ(w.CreateDeferredIndexes(), 1);
    EXPECT_FALSE(w.OwesIndexes());
    EXPECT_EQ(indexes(), 5);
    GeoDatabaseRows unique = Query(
        "SELECT count(*) FROM pg_indexes WHERE tablename = 'lines_shape_index' AND indexname = "
        "'lines_shape_index_indexedobjectid_index'");
    EXPECT_EQ(VariantToLong(unique.rows.at(0).at(0)), 1);
}

// A load that commits in batches copies the rows of its later batches into
// the class it created. What it stores is what row-by-row adds store (texts
// with tabs, line ends, backslashes and accents; doubles to the last bit;
// nulls; ids; index rows; the id counter). A batch whose copy the server
// refuses part-way fails its flush as a whole, also for the rows an earlier
// flush of the same batch had copied; they stay, and the refused batch goes
// in again one row at a time, the refused row alone left out. A copy that
// cannot be committed makes the end of the edit fail, with nothing of its
// batch stored.
TEST_F(GeoDatabasePostgresWriter, ABatchedLoadCopiesItsLaterBatchesAsRowByRowAddsStoreThem)
{
    using gdbwriter::D;
    CArray<_ADO_FIELD> fields;
    fields.Add(gdbwriter::Field("Name", adVarWChar, 12));
    fields.Add(gdbwriter::Field("Value", adDouble));
    fields.Add(gdbwriter::Field("Rank", adInteger));
    CUIntArray parts;
    parts.Add(2);
    CArray<double> none;
    // Feature k (1 added, 0 refused); 1450 has a name too long for its column.
    auto add = [&](CGeoDatabaseWriter& w, int k) {
        CArray<double> X = D({10.0 * k, 10.0 * k + 5 + k % 7}), Y = D({3.0 * k, 3.0 * k + 4});
        CMap<CString, COleVariant> v;
        const char* names[] = {"tab\there", "line\nend", "back\\slash", "caf\xc3\xa9 \"x\"", "\\N", "plain"};
        if (k == 1450) v["Name"] = COleVariant("far too long a name");
        else if (k % 11 == 0) v["Name"] = COleVariant();
        else v["Name"] = COleVariant(names[k % 6]);
        v["Value"] = k % 13 == 0 ? COleVariant(static_cast<long>(k)) : COleVariant(k / 7.0 - 1e-9 * k);
        v["Rank"] = COleVariant(static_cast<long>(k % 5 == 0 ? -k : k));
        int answer = -1;
        try {
            answer = w.AddFeature(parts, X, Y, none, none, v);
        } catch (const CAdoException&) {
        }
        return answer;
    };
    LibraryDumping(false);
    // The reference: plain adds, one at a time.
    {
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> f = fields;
        ASSERT_EQ(w.BeginCreate(info, "Ref", f, SHP_POLYLINE, "SHAPE", 0, 0, 100, 0), 1);
        for (int k = 1; k <= 1700; ++k) EXPECT_EQ(add(w, k), k == 1450 ? 0 : 1) << k;
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    }
    CGeoDatabaseWriter w;
    w.SetHeldBackAdds(true);
    w.SetDeferredIndexes(true);
    CArray<_ADO_FIELD> f = fields;
    ASSERT_EQ(w.BeginCreate(info, "Load", f, SHP_POLYLINE, "SHAPE", 0, 0, 100, 0), 1);
    for (int k = 1; k <= 300; ++k) ASSERT_EQ(add(w, k), 1);
    ASSERT_EQ(w.FlushAdds(), 1);
    ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    // Batches copied: several rows sent ahead, then the rest by the flush.
    ASSERT_EQ(w.BeginUpdate(info, "Load", nullptr, nullptr, nullptr, 1, 0), 1);
    for (int k = 301; k <= 1300; ++k) ASSERT_EQ(add(w, k), 1);
    ASSERT_EQ(w.FlushAdds(), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Count("Load"), 1300);
    // A flush copied, then one the server refuses part-way.
    ASSERT_EQ(w.BeginUpdate(info, "Load", nullptr, nullptr, nullptr, 1, 0), 1);
    for (int k = 1301; k <= 1400; ++k) ASSERT_EQ(add(w, k), 1);
    ASSERT_EQ(w.FlushAdds(), 1);
    for (int k = 1401; k <= 1700; ++k) ASSERT_EQ(add(w, k), 1);
    EXPECT_EQ(w.FlushAdds(), 0);
    for (size_t i = 0; i < 300; ++i) {
        int again = -1;
        try {
            again = w.AddHeldBackAgain(i);
        } catch (const CAdoException&) {
        }
        EXPECT_EQ(again, i == 49 ? 0 : 1) << i;
    }
    w.DropHeldBack();
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Count("Load"), 1699);
    const char* const records =
        "SELECT OBJECTID, SHAPE, Name, Value, Rank, Shape_Length FROM [%s] ORDER BY OBJECTID";
    const char* const cells = "SELECT IndexedObjectId, MinGX, MinGY, MaxGX, MaxGY FROM [%s_SHAPE_index] ORDER BY 1";
    const char* const counter = "SELECT NextObjectId FROM [GDB_ObjectIdCounters] WHERE TableName = '%s'";
    for (const char* sql : {records, cells, counter})
        ExpectSameRowsAsTheReference([this](const CString& text) { return Query(text); }, sql);

    // The copy's connection lost before the end: the end fails and the
    // batch leaves nothing; the next batch goes on.
    ASSERT_EQ(w.BeginUpdate(info, "Load", nullptr, nullptr, nullptr, 1, 0), 1);
    for (int k = 1701; k <= 1750; ++k) ASSERT_EQ(add(w, k), 1);
    ASSERT_EQ(w.FlushAdds(), 1);
    GeoDatabaseRows killed = Query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid() AND query ILIKE 'copy %'");
    ASSERT_EQ(killed.rows.size(), 1u);
    EXPECT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 0);
    EXPECT_EQ(Count("Load"), 1699);
    EXPECT_EQ(Count("Load_SHAPE_index"), 1699);
    ASSERT_EQ(w.BeginUpdate(info, "Load", nullptr, nullptr, nullptr, 1, 0), 1);
    for (int k = 1751; k <= 1760; ++k) ASSERT_EQ(add(w, k), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Count("Load"), 1709);
    EXPECT_EQ(w.CreateDeferredIndexes(), 1);
    LibraryDumping(true);
}
