// Feature locks of Oracle Spatial updates on the PostgreSQL stand-in: which
// rows a lock takes and how it asks for them, refusals between two
// connections and two programs, the lock table and its view, the writer's
// message and the end of its update, and editing through the dataset facade.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "FeatureLockProtocol.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseWriter.h"
#include "OracleSDOFeatureLock.h"
#include "OracleSDOUtility.h"
#include "OracleSDOWriter.h"
#include "OracleTestSupport.h"
#include "OrbalDataset.h"

using oratest::OracleStand;

namespace {

std::vector<std::string>& Boxes()
{
    static std::vector<std::string> boxes;
    return boxes;
}

CMap<int, bool> Selection(std::initializer_list<int> ids, bool value = true)
{
    CMap<int, bool> s;
    for (int id : ids) s.SetAt(id, value);
    return s;
}

std::string Refusal(const std::string& host)
{
    return "Attenzione!\n\nUno o più record sono attualmente in stato di lock da parte di " + host +
           ".\nImpossibile procedere con l'editazione!\n";
}

}  // namespace

class OracleLocks : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        if (HasFatalFailure()) return;
        Connect();
        other.Connect(oratest::kSource, user.c_str(), password.c_str());
        ASSERT_TRUE(other.IsConnected());
        log = std::string(::testing::TempDir()) + "pgoci-locks-" + oratest::RandomWord(8) + ".log";
        ::setenv("PGOCI_STATEMENT_LOG", log.c_str(), 1);
        Boxes().clear();
        GeoDatabaseSetMessageBoxHook([](const CString& text) { Boxes().push_back(text.str()); });
        host = GeoDatabaseGetHostName().str();
    }
    void TearDown() override
    {
        GeoDatabaseSetMessageBoxHook(nullptr);
        ::unsetenv("PGOCI_STATEMENT_LOG");
        std::remove(log.c_str());
        other.Disconnect();
        OracleStand::TearDown();
    }

    // A point class with rows 1..count, named "p<i>".
    void MakePoints(const std::string& table, int count, const std::string& extraColumn = "")
    {
        Ok("CREATE TABLE " + table + " (ID NUMBER(10,0) PRIMARY KEY, NAME VARCHAR2(40), " + extraColumn +
           "GEOM MDSYS.SDO_GEOMETRY)");
        Ok("INSERT INTO USER_SDO_GEOM_METADATA VALUES ('" + table + "', 'GEOM', MDSYS.SDO_DIM_ARRAY("
           "MDSYS.SDO_DIM_ELEMENT('X', 0, 1000, 0.005), MDSYS.SDO_DIM_ELEMENT('Y', 0, 1000, 0.005)), NULL)");
        // The stand-in runs this PostgreSQL form as it is: one statement for
        // every row.
        Ok("INSERT INTO " + table + " (ID, NAME, GEOM) SELECT g, 'p' || g, "
           "MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(g, g, NULL), NULL, NULL) "
           "FROM generate_series(1, " + std::to_string(count) + ") g");
        Ok("COMMIT");
    }

    // Counted on the second connection: only committed rows.
    int Count(const std::string& table, const std::string& where = "")
    {
        const auto rows = Rows("SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where), 1, &other);
        return rows.empty() ? -1 : std::atoi(rows[0][0].c_str());
    }
    bool Exists(const std::string& name)
    {
        return COracleSDOUtility::ExistTable(&other, name.c_str()) != 0;
    }

    size_t Statements(const std::string& text)
    {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        const std::string all = s.str();
        size_t n = 0;
        for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
        return n;
    }

    Connection other;
    std::string log, host;
};

TEST_F(OracleLocks, LocksTakeTheRowsTheUpdateMayTouch)
{
    MakePoints("PTS", 300);
    {
        // 250 selected keys with a clause: three id queries (100, 100, 50),
        // and the rows that meet both are locked, committed at once.
        COracleSDOFeatureLock lock;
        CMap<int, bool> s;
        for (int id = 1; id <= 250; ++id) s.SetAt(id, true);
        CString holder = "untouched";
        ASSERT_EQ(lock.Lock(&connection, "PTS", "ID > 20", &s, 1, &holder), 1);
        EXPECT_EQ(holder, "untouched");
        EXPECT_EQ(lock.IdQueryCount(), 3);
        EXPECT_EQ(Statements("SELECT ID FROM PTS WHERE ( ID > 20 )  AND ( ID IN ( 1, 2,"), 1u);
        EXPECT_EQ(Statements("SELECT ID FROM PTS WHERE ( ID > 20 )  AND ( ID IN ( 101, 102,"), 1u);
        EXPECT_EQ(Statements("SELECT ID FROM PTS WHERE ( ID > 20 )  AND ( ID IN ( 201, 202,"), 1u);
        EXPECT_EQ(lock.ObjectIds().size(), 230u);
        EXPECT_EQ(lock.KeyColumn(), "ID");
        EXPECT_EQ(lock.LockTableName(), "PTS_lock");
        EXPECT_EQ(lock.HostName(), GeoDatabaseGetHostName());
        EXPECT_EQ(Count("PTS_lock"), 230);
        EXPECT_EQ(Count("PTS_lock", "ObjectId <= 20 OR ObjectId > 250"), 0);
        EXPECT_EQ(Count("PTS_locked"), 230);
        const auto row = Rows("SELECT HostName, Locktime FROM PTS_lock WHERE ObjectId = 21", 2, &other);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0], host);
        EXPECT_TRUE(std::regex_match(row[0][1], std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
            << row[0][1];
        const auto view = Rows("SELECT NAME, HostName FROM PTS_locked WHERE ID = 21", 2, &other);
        ASSERT_EQ(view.size(), 1u);
        EXPECT_EQ(view[0][0], "p21");
        EXPECT_EQ(view[0][1], host);
        // Releasing deletes the rows and commits them.
        lock.Release();
        EXPECT_EQ(Count("PTS_lock"), 0);
        EXPECT_TRUE(lock.ObjectIds().empty());
        EXPECT_TRUE(lock.LockTableName().IsEmpty());
    }
    {
        // An empty clause without selection: every row; the destructor
        // releases.
        COracleSDOFeatureLock lock;
        ASSERT_EQ(lock.Lock(&connection, "PTS", "", nullptr, 1, nullptr), 1);
        EXPECT_EQ(Statements("SELECT ID FROM PTS\n"), 1u);
        EXPECT_EQ(Count("PTS_lock"), 300);
    }
    EXPECT_EQ(Count("PTS_lock"), 0);
    {
        COracleSDOFeatureLock lock;
        // Only false entries and no clause: nothing to lock, nothing asked.
        CMap<int, bool> none = Selection({4, 5}, false);
        ASSERT_EQ(lock.Lock(&connection, "PTS", nullptr, &none, 1, nullptr), 1);
        EXPECT_EQ(lock.IdQueryCount(), 0);
        EXPECT_TRUE(lock.ObjectIds().empty());
        // No lock flag: nothing either.
        CMap<int, bool> some = Selection({4, 5});
        ASSERT_EQ(lock.Lock(&connection, "PTS", "ID > 0", &some, 0, nullptr), 1);
        EXPECT_TRUE(lock.ObjectIds().empty());
        // A selection without clause locks its keys without a query.
        ASSERT_EQ(lock.Lock(&connection, "PTS", nullptr, &some, 1, nullptr), 1);
        EXPECT_EQ(lock.IdQueryCount(), 0);
        EXPECT_EQ(Count("PTS_lock"), 2);
        // A query that cannot run adds nothing and does not stop the lock
        // (which first gave back what the object held).
        ASSERT_EQ(lock.Lock(&connection, "PTS", "NOCOLUMN = 3", nullptr, 1, nullptr), 1);
        EXPECT_EQ(lock.IdQueryCount(), 1);
        EXPECT_EQ(Count("PTS_lock"), 0);
        // A clause is one condition, never more statements.
        EXPECT_EQ(lock.Lock(&connection, "PTS", "1=1; DROP TABLE PTS", nullptr, 1, nullptr), 0);
        EXPECT_EQ(lock.Lock(&connection, "PTS", "1=1) OR (1=1", nullptr, 1, nullptr), 0);
        EXPECT_EQ(Count("PTS"), 300);
    }
}

TEST_F(OracleLocks, OverlappingUpdatesAreRefusedWithTheHolder)
{
    MakePoints("PTS", 10);
    COracleSDOFeatureLock first;
    ASSERT_EQ(first.Lock(&connection, "PTS", "ID <= 5", nullptr, 1, nullptr), 1);
    EXPECT_EQ(Count("PTS_lock"), 5);
    {
        // The check does not compare hosts: the same computer in another
        // update is refused too, and nothing of the refused call is written.
        COracleSDOFeatureLock second;
        CMap<int, bool> s = Selection({5, 6});
        CString holder;
        EXPECT_EQ(second.Lock(&other, "PTS", nullptr, &s, 1, &holder), 0);
        EXPECT_EQ(holder, GeoDatabaseGetHostName());
        EXPECT_TRUE(second.ObjectIds().empty());
        EXPECT_EQ(Count("PTS_lock"), 5);
        // Rows nobody holds can be locked beside the first update.
        s = Selection({6, 7});
        ASSERT_EQ(second.Lock(&other, "PTS", nullptr, &s, 1, &holder), 1);
        EXPECT_EQ(Count("PTS_lock"), 7);
    }
    EXPECT_EQ(Count("PTS_lock"), 5);
    first.Release();
    COracleSDOFeatureLock second;
    CMap<int, bool> s = Selection({5});
    ASSERT_EQ(second.Lock(&other, "PTS", nullptr, &s, 1, nullptr), 1);
    EXPECT_EQ(Count("PTS_lock"), 1);
}

TEST_F(OracleLocks, TheKeyDecidesBetweenUpdatesThatPassTheCheckTogether)
{
    MakePoints("PTS", 5);
    {
        COracleSDOFeatureLock made;  // makes the lock table
        ASSERT_EQ(made.Lock(&connection, "PTS", "ID = 5", nullptr, 1, nullptr), 1);
    }
    // Another update's row, written but not yet committed: the check cannot
    // see it, and the insert of the same key waits for its end and fails.
    const oratest::Outcome written =
        Run("INSERT INTO PTS_lock VALUES (2, 'elsewhere', '01/01/2026 00:00:00')", &other);
    ASSERT_EQ(written.error, 0) << written.message;
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Run("COMMIT", &other);
    });
    COracleSDOFeatureLock lock;
    CString holder;
    EXPECT_EQ(lock.Lock(&connection, "PTS", "ID <= 3", nullptr, 1, &holder), 0);
    committer.join();
    // Usually the insert lost the race (no holder known); a slow start sees
    // the committed row in the check instead.
    EXPECT_TRUE(holder.IsEmpty() || holder == "elsewhere") << holder.str();
    EXPECT_TRUE(lock.ObjectIds().empty());
    // None of the refused call's rows stays.
    EXPECT_EQ(Count("PTS_lock"), 1);
    EXPECT_EQ(Count("PTS_lock", "ObjectId = 2"), 1);
}

TEST_F(OracleLocks, TablesAndConnectionsThatCannotBeLocked)
{
    MakePoints("PTS", 3);
    Ok("CREATE TABLE NOKEY (ID NUMBER(10,0), GEOM MDSYS.SDO_GEOMETRY)");
    Ok("INSERT INTO NOKEY VALUES (1, NULL)");
    Ok("COMMIT");
    COracleSDOFeatureLock lock;
    Connection closed;
    CMap<int, bool> s = Selection({1});
    EXPECT_EQ(lock.Lock(nullptr, "PTS", nullptr, &s, 1, nullptr), 0);
    EXPECT_EQ(lock.Lock(&closed, "PTS", nullptr, &s, 1, nullptr), 0);
    // A table without primary key has nothing to name its rows by.
    EXPECT_EQ(lock.Lock(&connection, "NOKEY", "", nullptr, 1, nullptr), 0);
    EXPECT_FALSE(Exists("NOKEY_lock"));
    // Names stand bare in the statements: only plain names are taken.
    for (const char* table : {"PTS WHERE 1=1", "PTS;DROP TABLE PTS", "\"PTS\"", ""})
        EXPECT_EQ(lock.Lock(&connection, table, "", nullptr, 1, nullptr), 0) << table;
    EXPECT_FALSE(Exists("PTS_lock"));
    EXPECT_EQ(Count("PTS"), 3);
}

TEST_F(OracleLocks, TheLockTableAndItsView)
{
    // A class with a HostName column: its view cannot be made, and locking
    // goes on without it.
    MakePoints("HOSTED", 4, "HOSTNAME VARCHAR2(20), ");
    COracleSDOFeatureLock lock;
    ASSERT_EQ(lock.Lock(&connection, "HOSTED", "ID >= 2", nullptr, 1, nullptr), 1);
    EXPECT_EQ(Count("HOSTED_lock"), 3);
    EXPECT_FALSE(Exists("HOSTED_locked"));
    lock.Release();

    // A lock table made by someone else without the view: used as it is.
    MakePoints("OTHER", 4);
    Ok("CREATE TABLE OTHER_lock ( ObjectId int NOT NULL, HostName varchar2(255), Locktime varchar2(30) )");
    Ok("ALTER TABLE OTHER_lock ADD CONSTRAINT OTHER_lock_OBJECTID_PK PRIMARY KEY(OBJECTID)");
    ASSERT_EQ(lock.Lock(&connection, "OTHER", "ID >= 2", nullptr, 1, nullptr), 1);
    EXPECT_EQ(Count("OTHER_lock"), 3);
    EXPECT_FALSE(Exists("OTHER_locked"));
    lock.Release();

    // The key cannot be added (its index name is taken): a lock table
    // without it could not keep two updates apart, so the lock fails and
    // the table is taken away again.
    MakePoints("KEYLESS", 4);
    Ok("CREATE TABLE KEYLESS_lock_OBJECTID_PK (A NUMBER(10,0))");
    EXPECT_EQ(lock.Lock(&connection, "KEYLESS", "", nullptr, 1, nullptr), 0);
    EXPECT_FALSE(Exists("KEYLESS_lock"));
    EXPECT_TRUE(lock.ObjectIds().empty());
    Ok("DROP TABLE KEYLESS_lock_OBJECTID_PK");
    ASSERT_EQ(lock.Lock(&connection, "KEYLESS", "", nullptr, 1, nullptr), 1);
    EXPECT_EQ(Count("KEYLESS_lock"), 4);
    EXPECT_EQ(Count("KEYLESS_locked"), 4);
}

TEST_F(OracleLocks, ReleaseCommitsWhatIsPendingOnTheConnection)
{
    MakePoints("PTS", 3);
    COracleSDOFeatureLock lock;
    ASSERT_EQ(lock.Lock(&connection, "PTS", "ID = 1", nullptr, 1, nullptr), 1);
    Ok("UPDATE PTS SET NAME = 'pending' WHERE ID = 1");
    EXPECT_EQ(Count("PTS", "NAME = 'pending'"), 0);
    lock.Release();
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS", "NAME = 'pending'"), 1);
    // With nothing held, releasing touches nothing.
    Ok("UPDATE PTS SET NAME = 'later' WHERE ID = 2");
    lock.Release();
    Ok("ROLLBACK");
    EXPECT_EQ(Count("PTS", "NAME = 'later'"), 0);
}

TEST_F(OracleLocks, TheWriterLocksItsRowsForTheUpdate)
{
    MakePoints("PTS", 10);
    COracleSDOWriter first;
    // "OBJECTID" in the clause stands for the key column.
    ASSERT_EQ(first.BeginUpdate(&connection, "PTS", nullptr, "OBJECTID <= 3", nullptr, 1, 0), 1);
    ASSERT_NE(first.FeatureLock(), nullptr);
    EXPECT_EQ(first.FeatureLock()->ObjectIds().size(), 3u);
    EXPECT_EQ(Statements("SELECT ID FROM PTS WHERE ( ID <= 3 ) "), 1u);
    EXPECT_EQ(Count("PTS_lock"), 3);

    COracleSDOWriter second;
    CMap<int, bool> s = Selection({3, 4});
    EXPECT_EQ(second.BeginUpdate(&other, "PTS", nullptr, nullptr, &s, 1, 0), 0);
    EXPECT_EQ(second.IsOpen(), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], Refusal(host));
    EXPECT_EQ(Count("PTS_lock"), 3);

    COleVariant name("edited");
    EXPECT_EQ(first.SetFieldValue(2, "NAME", name), 1);
    ASSERT_EQ(first.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(first.FeatureLock(), nullptr);
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS", "NAME = 'edited'"), 1);

    // Once the first has ended the second goes ahead; rolled back, it leaves
    // no edit and no lock row.
    ASSERT_EQ(second.BeginUpdate(&other, "PTS", nullptr, nullptr, &s, 1, 0), 1);
    EXPECT_EQ(Count("PTS_lock"), 2);
    EXPECT_EQ(second.DeleteFeature(4), 1);
    EXPECT_EQ(second.DeleteFeature(5), 0);  // not selected
    ASSERT_EQ(second.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS"), 10);

    {
        // A writer destroyed in the middle of its update rolls back and
        // releases.
        COracleSDOWriter w;
        ASSERT_EQ(w.BeginUpdate(&connection, "PTS", nullptr, "", nullptr, 1, 0), 1);
        EXPECT_EQ(Count("PTS_lock"), 10);
        EXPECT_EQ(w.DeleteFeatures(nullptr, nullptr), 1);
        // A new update on the same connection first ends the earlier one.
        ASSERT_EQ(w.BeginUpdate(&connection, "PTS", nullptr, "ID = 1", nullptr, 1, 0), 1);
        EXPECT_EQ(Count("PTS"), 10);
        EXPECT_EQ(Count("PTS_lock"), 1);
        EXPECT_EQ(w.DeleteFeature(1), 1);
    }
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS"), 10);

    // Committing with the extent: the locks go first, then the metadata.
    COracleSDOWriter w;
    ASSERT_EQ(w.BeginUpdate(&connection, "PTS", nullptr, "ID = 1", nullptr, 1, 0), 1);
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    X.Add(500);
    Y.Add(700);
    CArray<COleVariant> none;
    ASSERT_EQ(w.AddFeature(parts, X, Y, Z, M, none), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS"), 11);
}

// Two programs editing one schema: the second is refused while the first
// holds its rows, with the first's host name, and goes ahead once the first
// has ended.
TEST_F(OracleLocks, LocksHoldAcrossProcesses)
{
    MakePoints("PTS", 6);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        {
            Connection own;
            own.Connect(oratest::kSource, user.c_str(), password.c_str());
            {
                COracleSDOWriter w;
                char c = 0;
                if (own.IsConnected() && w.BeginUpdate(&own, "PTS", nullptr, "OBJECTID <= 3", nullptr, 1, 0) == 1) {
                    c = 1;
                    (void)!::write(ready[1], &c, 1);
                    (void)!::read(go[0], &c, 1);
                    COleVariant name("child");
                    code = w.SetFieldValue(3, "NAME", name) == 1 &&
                                   w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP) == 1
                               ? 0
                               : 2;
                } else {
                    (void)!::write(ready[1], &c, 1);
                }
            }
            own.Disconnect();
        }
        ::_exit(code);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    EXPECT_EQ(Count("PTS_lock"), 3);
    COracleSDOWriter w;
    CMap<int, bool> s = Selection({3});
    EXPECT_EQ(w.BeginUpdate(&connection, "PTS", nullptr, nullptr, &s, 1, 0), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], Refusal(host));
    c = 1;
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS", "NAME = 'child'"), 1);
    ASSERT_EQ(w.BeginUpdate(&connection, "PTS", nullptr, nullptr, &s, 1, 0), 1);
    EXPECT_EQ(w.DeleteFeature(3), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(Count("PTS"), 5);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(OracleLocks, TheFacadeEditsAnOracleClassUnderLocks)
{
    MakePoints("PTS", 10);
    COrbalDataset first, second;
    CString name = "PTS";
    ASSERT_TRUE(first.OpenGeoDatabaseORACLE(oratest::kSource, user.c_str(), password.c_str(), name, nullptr, 10000));
    ASSERT_TRUE(second.OpenGeoDatabaseORACLE(oratest::kSource, user.c_str(), password.c_str(), name, nullptr, 10000));
    CMap<int, bool> s = Selection({1, 2});
    ASSERT_EQ(first.BeginUpdate(nullptr, &s, 1, 0), 1);
    EXPECT_EQ(Count("PTS_lock"), 2);
    EXPECT_EQ(second.BeginUpdate("OBJECTID = 2", nullptr, 1, 0), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], Refusal(host));

    COleVariant value("facade");
    EXPECT_EQ(first.SetFieldValue(1, "NAME", value), 1);
    EXPECT_EQ(first.SetFieldValue(3, "NAME", value), 0);  // outside the selection
    EXPECT_EQ(first.DeleteFeature(2), 1);
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    X.Add(40);
    Y.Add(50);
    CMap<CString, COleVariant> values;
    values["name"] = COleVariant("added");
    ASSERT_EQ(first.AddFeature(parts, X, Y, Z, M, values), 1);
    const long added = first.GetLastAddedFeatureObjectID();
    EXPECT_GT(added, 10);
    ASSERT_EQ(first.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS", "ID = 1 AND NAME = 'facade'"), 1);
    EXPECT_EQ(Count("PTS", "ID = 2"), 0);
    EXPECT_EQ(Count("PTS", "ID = " + std::to_string(added) + " AND NAME = 'added'"), 1);
    // The reader was queried again: it sees the committed rows.
    EXPECT_EQ(first.GetNumFeatures(), 10);

    // Now free, the second goes ahead; closing the facade in the middle of
    // an update rolls it back and releases its rows.
    ASSERT_EQ(second.BeginUpdate("OBJECTID = 3", nullptr, 1, 0), 1);
    EXPECT_EQ(Count("PTS_lock"), 1);
    EXPECT_EQ(second.DeleteFeature(3), 1);
    second.Close();
    EXPECT_EQ(Count("PTS_lock"), 0);
    EXPECT_EQ(Count("PTS", "ID = 3"), 1);
}
