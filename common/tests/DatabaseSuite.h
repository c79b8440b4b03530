// One suite of connection and recordset behaviour, run on every kind of
// database the layer reaches: an SQLite file, a PostgreSQL server through
// ODBC (the SQL Server kind), and an SQLite file behind the loopback gateway.
// Each target gives a fresh database and points a connection at it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"

namespace dbtest {

// The defaults describe a private local database that keeps full timestamps and blanks. A target
// overrides only what differs, and the tests choose their expectations by these answers instead of
// by the kind of database.
class DatabaseTarget {
public:
    virtual ~DatabaseTarget() = default;
    // Points the connection at the target's database (a setter call).
    virtual void Point(CAdoConnection& c) = 0;
    // A table name of this test alone (servers are shared between processes).
    virtual std::string Table(const std::string& base) { return base; }
    // True when the connection goes through the gateway, which changes the expected result of a
    // commit with nothing pending, of OpenTable, of error reports and of what a recordset knows
    // about its source.
    virtual bool Remote() const { return false; }
    // Drops what the test made on a shared server.
    virtual void Drop(const std::string&) {}
    // dBase tables keep dates without their time, and texts without their
    // trailing blanks (an all-blank text reads as null).
    virtual bool DatesOnly() const { return false; }
    virtual bool TrimsTexts() const { return false; }
};

// Holds a factory and not a finished target, because parameters are built when the tests are
// registered; the database itself is made afresh in each SetUp.
struct TargetParam {
    std::string name;
    std::function<std::unique_ptr<DatabaseTarget>()> make;
};

// Lets GoogleTest print the target's name in its messages instead of the raw bytes of the
// parameter.
inline std::ostream& operator<<(std::ostream& o, const TargetParam& p) { return o << p.name; }

// Each test starts with an open connection and an empty parcels table. TEST_P defines its
// functions outside the class and not inline, so a test program includes this header in one source
// file, which also instantiates the suite with its targets.
class DatabaseSuite : public ::testing::TestWithParam<TargetParam> {
protected:
    void SetUp() override
    {
        // Comes before anything touches the database, so that the log file is gone and a test can
        // take its existence as proof of a new report.
        ResetSwitches();
        target = GetParam().make();
        parcels = target->Table("parcels");
        target->Point(conn);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(conn.Open(adModeReadWrite));
        ASSERT_TRUE(conn.Execute(("CREATE TABLE " + parcels +
                                  " (id INTEGER PRIMARY KEY, name VARCHAR(60), area DOUBLE PRECISION, born TIMESTAMP)")
                                     .c_str()));
    }
    void TearDown() override
    {
        // The target is still null if its factory threw.
        if (target) target->Drop(parcels);
        ResetSwitches();
    }

    // Gives -1 when the query fails, so a broken connection is not mistaken for an empty table. It
    // reads through the test's own connection and therefore also sees changes not yet committed.
    long count()
    {
        CAdoRecordset rs;
        if (!rs.OpenSQL(conn, ("SELECT count(*) FROM " + parcels).c_str())) return -1;
        COleVariant v;
        if (!rs.GetFieldValue(0L, v)) return -1;
        return VariantToLong(v);
    }

    // Declared before conn and so destroyed after it: a gateway owned by the target is still there
    // while the connection is torn down.
    std::unique_ptr<DatabaseTarget> target;
    std::string parcels;
    CAdoConnection conn;
};

TEST_P(DatabaseSuite, ExecuteReportsAffectedRows)
{
    // The cases build on each other: three rows go in, ids 2 and 3 are updated, none is above 100,
    // and id 1 is deleted, which leaves the two rows counted below. A statement that touches no
    // row still succeeds, with "0" as its result.
    struct Case {
        std::string sql;
        const char* result;
    } cases[] = {
        {"INSERT INTO " + parcels + " (id, name, area) VALUES (1, 'a', 1.5), (2, 'b', 2.5), (3, 'c', 3.5)", "3"},
        {"UPDATE " + parcels + " SET area = area * 2 WHERE id >= 2", "2"},
        {"UPDATE " + parcels + " SET area = 0 WHERE id > 100", "0"},
        {"DELETE FROM " + parcels + " WHERE id = 1", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(conn.Execute(c.sql.c_str())) << c.sql;
        EXPECT_EQ(conn.m_strResult, c.result) << c.sql;
    }
    EXPECT_EQ(count(), 2);
    EXPECT_TRUE(conn.Close());
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_FALSE(conn.Execute(("DELETE FROM " + parcels).c_str()));
}

TEST_P(DatabaseSuite, TransactionsCommitAndRollBack)
{
    // Nothing pending: a local connection has nothing to do; the gateway keeps
    // the transaction state of remote ones and refuses.
    EXPECT_EQ(conn.CommitTrans(), target->Remote() ? FALSE : TRUE);
    EXPECT_TRUE(conn.BeginTrans());
    EXPECT_TRUE(conn.Execute(("INSERT INTO " + parcels + " (id, name) VALUES (1, 'gone')").c_str()));
    EXPECT_TRUE(conn.RollbackTrans());
    EXPECT_EQ(count(), 0);

    EXPECT_TRUE(conn.BeginTrans());
    EXPECT_TRUE(conn.Execute(("INSERT INTO " + parcels + " (id, name) VALUES (2, 'kept')").c_str()));
    EXPECT_TRUE(conn.CommitTrans());
    EXPECT_EQ(count(), 1);

    // A transaction still open when the connection closes is rolled back.
    EXPECT_TRUE(conn.BeginTrans());
    EXPECT_TRUE(conn.Execute(("INSERT INTO " + parcels + " (id, name) VALUES (3, 'dropped')").c_str()));
    EXPECT_TRUE(conn.Close());
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(conn.SetIsolationLevel(adXactReadCommitted));
    EXPECT_TRUE(conn.AccessRefreshCache());
}

TEST_P(DatabaseSuite, OpenSqlReadsTypedValues)
{
    ASSERT_TRUE(conn.Execute(("INSERT INTO " + parcels +
                              " (id, name, area, born) VALUES (1, 'Via Roma', 120.25, '2024-03-05 10:20:30'),"
                              " (2, NULL, NULL, NULL), (3, 'Piazza', -7.5, '1999-12-31 23:59:59')")
                                 .c_str()));
    CAdoRecordset rs;
    // The order by matters, since the checks below walk the rows by position.
    const std::string sql = "select id, name, area, born from " + parcels + " where id > 0 order by id";
    ASSERT_TRUE(rs.OpenSQL(conn, sql.c_str(), adLockOptimistic, adOpenStatic));
    ASSERT_EQ(rs.GetFieldCount(), 4);
    const char* names[] = {"id", "name", "area", "born"};
    for (long i = 0; i < 4; ++i) EXPECT_EQ(rs.GetFieldName(i).str(), names[i]);
    EXPECT_EQ(rs.GetRecordCount(), 3);
    EXPECT_FALSE(rs.IsEOF());

    COleVariant v;
    ASSERT_TRUE(rs.GetFieldValue(0L, v));
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 1);
    // The column was created as "name"; fields are found without regard to case.
    ASSERT_TRUE(rs.GetFieldValue("NAME", v));
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.strVal, "Via Roma");
    ASSERT_TRUE(rs.GetFieldValue(2L, v));
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(v.dblVal, 120.25);
    ASSERT_TRUE(rs.GetFieldValue(3L, v));
    EXPECT_EQ(v.vt, VT_DATE);
    // The text is day first: 2024-03-05 becomes 05/03/2024.
    EXPECT_EQ(OleDateToText(v.date), target->DatesOnly() ? "05/03/2024" : "05/03/2024 10:20:30");

    ASSERT_TRUE(rs.MoveNext());
    // Starts at 1 because id is the key and never null. The variant still holds the last row's
    // date, so a null must replace its type as well.
    for (long i = 1; i < 4; ++i) {
        ASSERT_TRUE(rs.GetFieldValue(i, v));
        EXPECT_EQ(v.vt, VT_NULL) << i;
    }
    ASSERT_TRUE(rs.MoveNext());
    EXPECT_EQ(rs.GetFieldValue(1L).strVal, "Piazza");
    // Stepping past the last row returns false, and only then is the end reached.
    EXPECT_FALSE(rs.MoveNext());
    EXPECT_TRUE(rs.IsEOF());

    if (target->Remote()) {
        // The gateway's copy is a recordset without a connection.
        EXPECT_EQ(rs.GetLockType(), adLockUnspecified);
        EXPECT_TRUE(rs.GetTableName().IsEmpty());
        EXPECT_EQ(rs.m_pConnection, nullptr);
    } else {
        EXPECT_EQ(rs.GetLockType(), adLockOptimistic);
        EXPECT_EQ(rs.GetTableName().str(), parcels);
    }
    EXPECT_TRUE(rs.Close());
    EXPECT_FALSE(rs.HasRecordset());
}

TEST_P(DatabaseSuite, TextsWithQuotesAmpersandsAndEmptyStringsTravelUnchanged)
{
    // The texts go into the statement as they stand, so a quote must already be doubled. Those
    // with &, = and % are ones a form-style request would split or decode if they were not escaped
    // on the way.
    const std::vector<std::string> texts = {
        "O''Brien & \"Co\" #1 %20 = 100%",  // as an SQL literal: one quote
        "", "  blanks  ", "a&handle=0&exec=CloseConnection", "città è più", "line\nbreak\ttab",
    };
    long id = 1;
    for (const std::string& t : texts) {
        const std::string sql = "INSERT INTO " + parcels + " (id, name) VALUES (" + std::to_string(id++) + ", '" + t + "')";
        EXPECT_TRUE(conn.Execute(sql.c_str())) << sql;
        EXPECT_EQ(conn.m_strResult, "1");
    }
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, ("SELECT name FROM " + parcels + " ORDER BY id").c_str()));
    for (const std::string& t : texts) {
        std::string expected = t;
        // Undoes the doubling, O''Brien to O'Brien, as the database stores one quote. Each pass
        // removes a character, so the loop ends.
        for (size_t p; (p = expected.find("''")) != std::string::npos;) expected.erase(p, 1);
        // "  blanks  " keeps its leading blanks only. For an all-blank or empty text the search
        // gives npos, and npos + 1 is 0, so everything is erased.
        if (target->TrimsTexts()) expected.erase(expected.find_last_not_of(' ') + 1);
        ASSERT_FALSE(rs.IsEOF());
        COleVariant v = rs.GetFieldValue(0L);
        if (target->TrimsTexts() && expected.empty()) {
            EXPECT_EQ(v.vt, VT_NULL);
            rs.MoveNext();
            continue;
        }
        // Elsewhere an empty text stays a string of length zero and does not turn into null.
        EXPECT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(v.strVal.str(), expected);
        rs.MoveNext();
    }
    EXPECT_TRUE(rs.IsEOF());
}

TEST_P(DatabaseSuite, SqlErrorsGiveFalseAndLeaveTheConnectionUsable)
{
    vortana::SetCurrentDeliverable(vortana::Deliverable::Plugin);  // reports in place
    EXPECT_FALSE(conn.Execute("INSERT INTO no_such_table VALUES (1)"));
    CAdoRecordset rs;
    EXPECT_FALSE(rs.OpenSQL(conn, "SELECT * FROM no_such_table"));
    EXPECT_FALSE(rs.HasRecordset());
    if (target->Remote()) {
        // The gateway's refusals are never reported.
        EXPECT_FALSE(LogExists());
    } else {
        // Locally the failed Execute leaves its message in the connection, the failed OpenSQL in
        // the recordset.
        EXPECT_FALSE(conn.m_strResult.IsEmpty());
        EXPECT_FALSE(rs.GetErrorText().IsEmpty());
        const std::string log = LogText();
        EXPECT_NE(log.find("Code = 80004005"), std::string::npos) << log;
        EXPECT_NE(log.find("(CAdoRecordset::OpenSQL(...)) Exe="), std::string::npos) << log;
    }
    EXPECT_TRUE(conn.IsOpen());
    // Only the refused statements are lost: this row goes in on the same connection, without
    // reopening it.
    EXPECT_TRUE(conn.Execute(("INSERT INTO " + parcels + " (id) VALUES (9)").c_str()));
    EXPECT_EQ(count(), 1);
}

TEST_P(DatabaseSuite, TablesOpenDirectlyLocallyOnly)
{
    ASSERT_TRUE(conn.Execute(("INSERT INTO " + parcels + " (id, name) VALUES (1, 'x'), (2, 'y')").c_str()));
    CAdoRecordset rs;
    if (target->Remote()) {
        EXPECT_FALSE(rs.OpenTable(conn, parcels.c_str()));
        return;
    }
    ASSERT_TRUE(rs.OpenTable(conn, parcels.c_str(), adLockOptimistic, adOpenStatic, nullptr, "id"));
    EXPECT_EQ(rs.GetRecordCount(), 2);
    EXPECT_EQ(rs.GetTableName().str(), parcels);
    // Unlike OpenSQL, OpenTable does not report the lock type it was given: adLockOptimistic was
    // passed above.
    EXPECT_EQ(rs.GetLockType(), adLockUnspecified);
    EXPECT_EQ(rs.GetOptimizedField(), "id");
    // No connection is passed, so the recordset uses the one it was opened on. The new query also
    // clears the optimized field "id".
    ASSERT_TRUE(rs.ReOpenSQL(("SELECT name FROM " + parcels + " WHERE id = 2").c_str()));
    EXPECT_TRUE(rs.GetOptimizedField().IsEmpty());
    EXPECT_EQ(rs.GetFieldValue(0L).strVal, "y");
    // The recordset's own transaction, on the connection it keeps.
    EXPECT_TRUE(rs.BeginTrans());
    // Runs on conn although the recordset began the transaction. The rollback brings both rows
    // back only because the two share one connection.
    EXPECT_TRUE(conn.Execute(("DELETE FROM " + parcels).c_str()));
    EXPECT_TRUE(rs.RollbackTrans());
    EXPECT_EQ(count(), 2);
}

}  // namespace dbtest
