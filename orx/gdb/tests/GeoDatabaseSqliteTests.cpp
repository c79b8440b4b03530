// The GeoDatabase suite on SQLite files (the Access kind), and what belongs
// to the Access kind or to no database at all.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "AdoTable.h"
#include "FileUtils.h"
#include "GeoDatabaseSuite.h"

namespace gdbtest {
namespace {

class SqliteBackend : public Backend {
public:
    void Fresh() override
    {
        static std::atomic<int> n{0};
        dir = std::filesystem::temp_directory_path() /
              ("gdb-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        path = (dir / "store;Provider=x=1.mdb").string();
    }
    void Drop() override { std::filesystem::remove_all(dir); }
    CGeoDatabaseConnectInfo Info(long timeout) override { return CGeoDatabaseConnectInfo(path.c_str(), timeout); }
    CGeoDatabaseConnectInfo OtherPassword() override
    {
        CGeoDatabaseConnectInfo i = Info(10000);
        i.m_SQLPassword = "other";
        return i;
    }
    bool Access() const override { return true; }

    std::filesystem::path dir;
    std::string path;
};

}  // namespace

Backend& TheBackend()
{
    static SqliteBackend backend;
    return backend;
}

}  // namespace gdbtest

namespace vortana::db {}
using namespace vortana::db;

class GeoDatabaseSqlite : public gdbtest::GeoDatabaseSuite {};
#define GDB_SUITE GeoDatabaseSqlite
#include "GeoDatabaseSuite.inc"
#define GDB_READER_SUITE GeoDatabaseSqliteReader
#include "GeoDatabaseReaderSuite.inc"
#define GDB_WRITER_SUITE GeoDatabaseSqliteWriter
#include "GeoDatabaseWriterSuite.inc"

TEST_F(GeoDatabaseSqlite, AccessCreatesTheFileAndTheCatalogueIndexes)
{
    EXPECT_EQ(GeoDatabaseSourceExists(info), 0);
    EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(info), 0);
    ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    EXPECT_EQ(GeoDatabaseSourceExists(info), 1);
    // The file is the one named, ";" and "=" in its name notwithstanding.
    EXPECT_TRUE(std::filesystem::exists(static_cast<gdbtest::SqliteBackend&>(gdbtest::TheBackend()).path));

    auto indexes = [&] {
        GeoDatabaseRows rows = Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite%'");
        std::vector<std::string> names;
        for (auto& r : rows.rows) names.push_back(VariantToString(r[0]).str());
        return names;
    };
    const auto first = indexes();
    // 27 from the table statements, 9 from the catalogue.
    EXPECT_EQ(first.size(), 36u);
    for (const char* name : {"GDB_ObjectClasses_ObjectClassByName", "GDB_UserMetadata_UserMetadataByName",
                             "GDB_GeomColumns_SRID_Index", "GDB_SpatialRefs_SRID_Index", "GDB_Domains_FDO_ID"})
        EXPECT_NE(std::find(first.begin(), first.end(), name), first.end()) << name;
    // Again, with error reports on: the indexes that exist are not asked for.
    EXPECT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    EXPECT_EQ(indexes().size(), 36u);
    // The unique catalogue index holds.
    Run("INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'A', 'c')");
    LibraryDumping(false);
    CGeoDatabaseConnection* w = GeoDatabaseOpenConnection(info, 3);
    EXPECT_FALSE(GeoDatabaseExecute(w->m_Connection, "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (2, 'A', 'c')"));
    GeoDatabaseCloseConnection(w);
}

TEST_F(GeoDatabaseSqlite, AccessMissingFile)
{
    CStringArray names, descriptions;
    EXPECT_EQ(CGeoDatabaseUtility::ListFeatureClass(info, names, descriptions), 0);
    CStringArray messages;
    EXPECT_EQ(CGeoDatabaseUtility::Repair(info, messages), 0);
    EXPECT_EQ(CGeoDatabaseUtility::CanConnectToDatabase(info), 0);
    EXPECT_EQ(CGeoDatabaseUtility::RemoveFeatureClass(info, "x"), 0);
    EXPECT_FALSE(std::filesystem::exists(static_cast<gdbtest::SqliteBackend&>(gdbtest::TheBackend()).path));
}

TEST(GeoDatabaseConnectInfo, ConstructorsAndComparison)
{
    CGeoDatabaseConnectInfo a, b;
    EXPECT_EQ(a.m_Type, -1);
    EXPECT_EQ(a.m_Timeout, 10000);
    EXPECT_TRUE(a == b);
    CGeoDatabaseConnectInfo access("/x.mdb", 500);
    EXPECT_EQ(access.m_Type, 0);
    EXPECT_EQ(access.m_MDBPath, "/x.mdb");
    EXPECT_EQ(access.m_Timeout, 500);
    CGeoDatabaseConnectInfo sql("srv", "db", "u", "p", 7);
    EXPECT_EQ(sql.m_Type, 1);
    EXPECT_EQ(sql.m_SQLServerName, "srv");
    EXPECT_EQ(sql.m_SQLDatabaseName, "db");
    EXPECT_EQ(sql.m_SQLUserID, "u");
    EXPECT_EQ(sql.m_SQLPassword, "p");
    CGeoDatabaseConnectInfo ora("ds", "u", "p", 8);
    EXPECT_EQ(ora.m_Type, 2);
    EXPECT_EQ(ora.m_ORADataSource, "ds");
    EXPECT_EQ(ora.m_ORAPassword, "p");
    CGeoDatabaseConnectInfo copy(sql);
    EXPECT_TRUE(copy == sql);
    copy = copy;
    EXPECT_TRUE(copy == sql);
    copy.m_SQLPassword = "P";  // case matters
    EXPECT_FALSE(copy == sql);
    copy = sql;
    copy.m_MDBPath = "unused";
    EXPECT_FALSE(copy == sql);
    copy = sql;
    copy.m_SQLServerName = "srv ";  // no trimming
    EXPECT_FALSE(copy == sql);
}

TEST(GeoDatabaseConnectInfo, TimeoutsAndConnectionStrings)
{
    EXPECT_EQ(GeoDatabaseTimeoutSeconds(10000), 10);
    EXPECT_EQ(GeoDatabaseTimeoutSeconds(999), 1);  // not 0, which would mean no limit
    EXPECT_EQ(GeoDatabaseTimeoutSeconds(1), 1);
    EXPECT_EQ(GeoDatabaseTimeoutSeconds(0), 0);
    CAdoConnection c;
    ASSERT_EQ(GeoDatabaseSetupConnection(CGeoDatabaseConnectInfo("srv;Trusted_Connection=Yes", "d=b", "u}", "p;w", 999), c), 1);
    EXPECT_EQ(c.m_lConnectionTimeout, 1);
    EXPECT_EQ(c.m_lCommandTimeout, 1);
    const ConnectionParts parts(c.m_strConnectionString);
    EXPECT_EQ(parts.Get("Data Source"), "srv;Trusted_Connection=Yes");
    EXPECT_EQ(parts.Get("Initial Catalog"), "d=b");
    EXPECT_EQ(parts.Get("User Id"), "u}");
    EXPECT_EQ(parts.Get("Password"), "p;w");
    EXPECT_FALSE(parts.Has("Trusted_Connection"));
    CGeoDatabaseConnectInfo bad;
    bad.m_Type = 3;
    EXPECT_EQ(GeoDatabaseSetupConnection(bad, c), 0);
    EXPECT_EQ(GeoDatabaseSetupConnection(CGeoDatabaseConnectInfo("ds", "u", "p;x=1", 10), c), 1);
    EXPECT_EQ(ConnectionParts(c.m_strConnectionString).Get("Password"), "p;x=1");
}

TEST(GeoDatabaseConnectInfo, SourcesAndHostName)
{
    EXPECT_EQ(GeoDatabaseSourceExists(CGeoDatabaseConnectInfo("/no/such/file.mdb", 10)), 0);
    EXPECT_EQ(GeoDatabaseSourceExists(CGeoDatabaseConnectInfo("unreachable.invalid", "db", "u", "p", 10)), 1);
    EXPECT_EQ(GeoDatabaseSourceExists(CGeoDatabaseConnectInfo("ds", "u", "p", 10)), 1);
    EXPECT_FALSE(GeoDatabaseGetHostName().IsEmpty());
}

TEST(GeoDatabaseUtilityNames, QuotingAndSimpleNames)
{
    EXPECT_EQ(CGeoDatabaseUtility::GeoDatabaseQuoteName("Roads"), "Roads");
    EXPECT_EQ(CGeoDatabaseUtility::GeoDatabaseQuoteName("owner.table"), "[owner].[table]");
    EXPECT_EQ(CGeoDatabaseUtility::GeoDatabaseQuoteName("my roads"), "[my roads]");
    EXPECT_EQ(CGeoDatabaseUtility::GeoDatabaseQuoteName("Ro]a'd"), "[Ro]]a'd]");
    EXPECT_EQ(CGeoDatabaseUtility::GeoDatabaseIndexTableName("Roads", "SHAPE"), "Roads_SHAPE_Index");
    EXPECT_EQ(CGeoDatabaseUtility::FeatureClassSimpleName(CGeoDatabaseConnectInfo("s", "d", "u", "p", 1), "db.owner.table"),
              "table");
    EXPECT_EQ(CGeoDatabaseUtility::FeatureClassSimpleName(CGeoDatabaseConnectInfo("/a.mdb", 1), "db.owner.table"),
              "db.owner.table");
}

// Two programs editing one database file: the second is refused while the
// first holds its features, with the first's host name, and goes ahead once
// the first has ended.
TEST_F(GeoDatabaseSqliteWriter, LocksHoldAcrossProcesses)
{
    MakePoints("Pts", 6);
    ASSERT_EQ(GeoDatabasePoolSize(), 0);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        {
            CGeoDatabaseWriter w;
            if (w.BeginUpdate(info, "Pts", nullptr, "OBJECTID <= 3", nullptr, 1, 0) == 1) {
                char c = 1;
                (void)!::write(ready[1], &c, 1);
                (void)!::read(go[0], &c, 1);
                code = w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP) == 1 ? 0 : 2;
            } else {
                char c = 0;
                (void)!::write(ready[1], &c, 1);
            }
        }
        GeoDatabaseCloseAllConnections();
        ::_exit(code);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    EXPECT_EQ(Count("Pts_lock"), 3);
    CGeoDatabaseWriter w;
    CMap<int, bool> s;
    s[2] = true;
    EXPECT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, &s, 1, 0), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("da parte di " + GeoDatabaseGetHostName().str() + "."), std::string::npos);
    c = 1;
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Count("Pts_lock"), 0);
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, &s, 1, 0), 1);
    EXPECT_EQ(w.DeleteFeature(2), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(Count("Pts"), 5);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

namespace {

std::string SqliteCli(const std::string& path, const std::string& sql)
{
    std::string out;
    if (std::FILE* p = popen(("sqlite3 '" + path + "' \"" + sql + "\" 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

// A load's kept write connection commits batch after batch: each commit
// point is in the file for any other program at once (which may also write
// between two of them), a batch not committed is taken back, and once the
// writer lets its connections go the file is in its rollback journal mode
// with nothing beside it (no journal, no write-ahead log).
TEST_F(GeoDatabaseSqliteWriter, ALoadsCommitPointsStandAloneAndLeaveNoJournal)
{
    const std::string path = info.m_MDBPath.str();
    auto beside = [&] {
        std::string found;
        for (const char* end : {"-journal", "-wal", "-shm"})
            if (std::filesystem::exists(path + end)) found += end;
        return found;
    };
    auto add = [](CGeoDatabaseWriter& w, int i) {
        CUIntArray parts;
        CArray<double> X = D({double(i)}), Y = D({2.0 * i}), none;
        CArray<COleVariant> values;
        values.Add(COleVariant(CString("p") + std::to_string(i).c_str()));
        values.Add(COleVariant(double(i)));
        return w.AddFeature(parts, X, Y, none, none, values);
    };
    {
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(true);
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("Name", adVarWChar, 50));
        fields.Add(Field("Value", adDouble));
        ASSERT_EQ(w.BeginCreate(info, "Pts", fields, SHP_POINT, "SHAPE", 0, 0, 10, 0), 1);
        int next = 1;
        for (int batch = 1; batch <= 3; ++batch) {
            for (int k = 0; k < 100; ++k) ASSERT_EQ(add(w, next++), 1);
            ASSERT_EQ(batch == 1 ? w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE)
                                 : w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE),
                      1);
            EXPECT_EQ(SqliteCli(path, "PRAGMA integrity_check; SELECT count(*) FROM Pts; SELECT count(*) FROM "
                                      "Pts_SHAPE_index; SELECT ExtentRight FROM GDB_GeomColumns"),
                      "ok\n" + std::to_string(100 * batch) + "\n" + std::to_string(100 * batch) + "\n" +
                          std::to_string(100 * batch) + ".0\n")
                << batch;
            // The load goes on through a write-ahead log, not a journal.
            EXPECT_EQ(beside(), "-wal-shm") << batch;
            // Another program writes between two commit points.
            if (batch == 2) {
                EXPECT_EQ(SqliteCli(path, "UPDATE Pts SET Value = -1 WHERE OBJECTID = 1"), "");
            }
            ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 1, 0), 1);
        }
        // A batch that is never committed goes with the writer.
        for (int k = 0; k < 50; ++k) ASSERT_EQ(add(w, next++), 1);
    }
    GeoDatabaseCloseAllConnections();
    EXPECT_EQ(beside(), "");
    EXPECT_EQ(SqliteCli(path, "SELECT count(*), min(Value) FROM Pts; PRAGMA journal_mode"), "300|-1.0\ndelete\n");

    // The same end when the load finishes in order.
    {
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(true);
        ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 1, 0), 1);
        for (int i = 301; i <= 400; ++i) ASSERT_EQ(add(w, i), 1);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 1, 0), 1);
        ASSERT_EQ(add(w, 401), 1);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        w.SetHeldBackAdds(false);
        EXPECT_EQ(beside(), "");
        EXPECT_EQ(SqliteCli(path, "PRAGMA journal_mode"), "delete\n");
    }
    EXPECT_EQ(Count("Pts"), 401);
    EXPECT_EQ(Count("Pts_SHAPE_index"), 401);

    // Another connection of this program keeps the file open past the
    // load's end: the file is complete for other programs meanwhile, and
    // left as before once that connection goes too.
    CGeoDatabaseConnection* held = GeoDatabaseOpenConnection(info, 1);
    ASSERT_NE(held, nullptr);
    {
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(true);
        for (int batch = 0; batch < 2; ++batch) {
            ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 1, 0), 1);
            for (int k = 0; k < 10; ++k) ASSERT_EQ(add(w, 402 + 10 * batch + k), 1);
            ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        }
    }
    EXPECT_EQ(SqliteCli(path, "PRAGMA integrity_check; SELECT count(*) FROM Pts"), "ok\n421\n");
    GeoDatabaseCloseConnection(held);
    EXPECT_EQ(beside(), "");
    EXPECT_EQ(SqliteCli(path, "PRAGMA journal_mode"), "delete\n");
    EXPECT_EQ(Count("Pts"), 421);

    // Another program reads in a transaction while the load ends: the end
    // waits for it, as a commit would, and leaves the file as before.
    {
        CGeoDatabaseWriter w;
        w.SetHeldBackAdds(true);
        for (int batch = 0; batch < 2; ++batch) {
            ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 1, 0), 1);
            for (int k = 0; k < 10; ++k) ASSERT_EQ(add(w, 422 + 10 * batch + k), 1);
            ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
        }
        ASSERT_EQ(std::system(("(printf 'BEGIN;\nSELECT count(*) FROM Pts;\n.shell sleep 0.6\nCOMMIT;\n' | sqlite3 '" +
                               path + "' >/dev/null 2>&1) &")
                                  .c_str()),
                  0);
        ::usleep(300000);
    }
    EXPECT_EQ(beside(), "");
    EXPECT_EQ(SqliteCli(path, "PRAGMA integrity_check; SELECT count(*) FROM Pts; PRAGMA journal_mode"),
              "ok\n441\ndelete\n");
}

// A load's writer asks for the id counter table only once: when another
// program drops the table between two commit points, the next batch still
// numbers on from the highest id and keeps the counter again; a counter
// raised meanwhile is followed.
TEST_F(GeoDatabaseSqliteWriter, ALoadFollowsTheIdCounterChangedBetweenBatches)
{
    const std::string path = info.m_MDBPath.str();
    CGeoDatabaseWriter w;
    w.SetHeldBackAdds(true);
    auto batch = [&](int count) {
        for (int k = 0; k < count; ++k) {
            CUIntArray parts;
            CArray<double> X = D({double(k)}), Y = D({1.0}), none;
            CArray<COleVariant> values;
            values.Add(COleVariant("p"));
            ASSERT_EQ(w.AddFeature(parts, X, Y, none, none, values), 1);
        }
    };
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("Name", adVarWChar, 50));
    ASSERT_EQ(w.BeginCreate(info, "Pts", fields, SHP_POINT, "SHAPE", 0, 0, 10, 0), 1);
    batch(10);
    ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(SqliteCli(path, "DROP TABLE GDB_ObjectIdCounters"), "");
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 1, 0), 1);
    batch(10);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(SqliteCli(path, "SELECT min(OBJECTID), max(OBJECTID), count(*) FROM Pts; SELECT NextObjectId FROM "
                              "GDB_ObjectIdCounters WHERE TableName = 'Pts'"),
              "1|20|20\n21\n");
    EXPECT_EQ(SqliteCli(path, "UPDATE GDB_ObjectIdCounters SET NextObjectId = 500"), "");
    ASSERT_EQ(w.BeginUpdate(info, "Pts", nullptr, nullptr, nullptr, 1, 0), 1);
    batch(1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    w.SetHeldBackAdds(false);
    EXPECT_EQ(SqliteCli(path, "SELECT max(OBJECTID) FROM Pts; SELECT max(IndexedObjectId) FROM Pts_SHAPE_index; "
                              "SELECT NextObjectId FROM GDB_ObjectIdCounters"),
              "500\n500\n501\n");
}

// ACC_GDB_Init killed at moments spread over its run: under the name asked
// for there is either nothing or a whole GeoDatabase (sqlite3 finds it
// sound, with every table and index of one made without a kill); a run
// after a kill makes it whole.
TEST(GeoDatabaseAccessCreation, AKilledCreationLeavesNoHalfFile)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gdb-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto start = [&](const std::filesystem::path& mdb) {
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string words = std::string(QZORXCMD) + " ACC_GDB_Init '" + mdb.string() + "' -LOG '" +
                                      (dir / "run.log").string() + "' >/dev/null 2>&1";
            ::execl("/bin/sh", "sh", "-c", ("exec " + words).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    };
    auto schema = [&](const std::filesystem::path& mdb) {
        return SqliteCli(mdb.string(), "PRAGMA integrity_check; SELECT type, name FROM sqlite_master ORDER BY 1, 2;");
    };
    // A whole one, and how long it takes.
    const std::filesystem::path whole = dir / "whole.mdb";
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t first = start(whole);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(std::filesystem::exists(whole));
    const std::string expected = schema(whole);
    ASSERT_EQ(expected.rfind("ok\n", 0), 0u) << expected;
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 50);

    int killedEarly = 0, made = 0;
    // Twelve kills spread over the first run's time; on a loaded machine
    // later runs can all take longer than that one, so while none has got
    // its file in place the waits go on doubling (up to 32 times the first
    // run's time).
    for (int k = 0; k < 12 || (made == 0 && k < 16); ++k) {
        SCOPED_TRACE(k);
        const std::filesystem::path mdb = dir / ("Kill" + std::to_string(k) + ".mdb");
        const pid_t child = start(mdb);
        const double wait = k <= 10 ? took * k / 10 : took * double(1 << (k - 10));
        ::usleep(static_cast<useconds_t>(wait * 1e6));
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!std::filesystem::exists(mdb)) {
            ++killedEarly;
            // Run again: the name is free, the creation whole.
            const pid_t again = start(mdb);
            ASSERT_EQ(::waitpid(again, &status, 0), again);
            ASSERT_TRUE(WIFEXITED(status));
        } else {
            ++made;
        }
        EXPECT_EQ(schema(mdb), expected);
    }
    // The kills fell both before and after the file was in place.
    EXPECT_GT(killedEarly, 0);
    EXPECT_GT(made, 0);
    std::filesystem::remove_all(dir);
}
