// The shared database suite on PostgreSQL through ODBC, as an SQL Server kind
// connection, plus what only a server shows: the retry with the login of the
// running user, plain ODBC strings, bound parameters.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <cstring>
#include <string>
#include <vector>
#include <fstream>

#include "AdoRecordset.h"
#include "FileUtils.h"
#include "DatabaseSuite.h"

namespace dbtest {
namespace {

std::string pgPort() { return TestPostgresPort(); }

// The SQL Server kind reaches the server through the PostgreSQL driver: the
// templates of profile/odbc.ini say how.
void writeOdbcTemplates()
{
    std::ofstream ini(vortana::ProfileFolder() / "odbc.ini");
    ini << "[SqlServer]\n"
        << "Template=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};Uid={user};Pwd={password};\n"
        << "IntegratedTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};Uid={login};\n";
}

std::string pgDirect()
{
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + pgPort() + ";Database=postgres;Uid=postgres;";
}

class PostgresTarget : public DatabaseTarget {
public:
    PostgresTarget() { writeOdbcTemplates(); }
    void Point(CAdoConnection& c) override
    {
        c.SetSQLSERVER(("127.0.0.1," + pgPort()).c_str(), "postgres", "postgres", "not;checked}");
    }
    std::string Table(const std::string& base) override { return base + "_" + std::to_string(::getpid()); }
    void Drop(const std::string& table) override
    {
        CAdoConnection admin;
        admin.m_strConnectionString = pgDirect().c_str();
        if (admin.Open(adModeReadWrite)) admin.Execute(("DROP TABLE IF EXISTS " + table).c_str());
    }
};

INSTANTIATE_TEST_SUITE_P(Server, DatabaseSuite,
                         ::testing::Values(TargetParam{"Postgres", [] { return std::make_unique<PostgresTarget>(); }}),
                         [](const auto& info) { return info.param.name; });

class PostgresTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        writeOdbcTemplates();
    }
};

TEST_F(PostgresTest, FailedSqlLoginIsRetriedWithTheRunningUsersLogin)
{
    // No role of that name exists: the SQL login fails, the second try logs
    // in as the user running the tests (a role the fixture made).
    CAdoConnection c;
    c.SetSQLSERVER(("127.0.0.1," + pgPort()).c_str(), "postgres", "no_such_role", "pw");
    const CString stored = c.GetConnectionString();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    EXPECT_EQ(c.GetConnectionString(), stored);
    EXPECT_NE(stored.Find("Persist Security Info=False"), -1);
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(c, "SELECT current_user"));
    EXPECT_NE(rs.GetFieldValue(0L).strVal, "no_such_role");
    EXPECT_FALSE(LogExists());
}

TEST_F(PostgresTest, FailedRetryIsReportedAndLeavesNothingOpen)
{
    std::ofstream(vortana::ProfileFolder() / "odbc.ini")
        << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database=no_such_db;Uid={user};\n"
        << "IntegratedTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database=no_such_db;Uid={login};\n";
    vortana::SetCurrentDeliverable(vortana::Deliverable::Conv);
    CAdoConnection c;
    c.SetSQLSERVER(("127.0.0.1," + pgPort()).c_str(), "x", "postgres", "secret-pw");
    EXPECT_FALSE(c.Open(adModeReadWrite));
    EXPECT_FALSE(c.IsOpen());
    const std::string log = LogText();
    EXPECT_NE(log.find("Source: ODBC"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-pw"), std::string::npos) << log;
}

TEST_F(PostgresTest, PlainOdbcStringsAndBoundParameters)
{
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    const std::string t = "params_" + std::to_string(::getpid());
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + t + " (k INTEGER, s VARCHAR(40), d NUMERIC(12,3), b BYTEA)").c_str()));
    const std::vector<COleVariant> values = {COleVariant(int32_t(7)), COleVariant("it's a \"test\"; DROP TABLE x"),
                                             COleVariant::FromDecimal(Decimal{1234567, 3}),
                                             COleVariant::Bytes({0, 1, 2, 255})};
    EXPECT_EQ(c.m_pConnection->Execute(("INSERT INTO " + t + " VALUES (?, ?, ?, ?)").c_str(), values), 1);
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(c, ("SELECT k, s, d, b FROM " + t).c_str()));
    EXPECT_EQ(rs.GetFieldValue(0L).lVal, 7);
    EXPECT_EQ(rs.GetFieldValue(1L).strVal, values[1].strVal);
    COleVariant d = rs.GetFieldValue(2L);
    ASSERT_EQ(d.vt, VT_DECIMAL);
    EXPECT_EQ(d.decVal.ToString(), "1234.567");
    EXPECT_EQ(rs.GetFieldValue(3L).bytes, values[3].bytes);
    rs.Close();
    EXPECT_TRUE(c.Execute(("DROP TABLE " + t).c_str()));
}

TEST_F(PostgresTest, TextsLongerThanTheirReportedSizeArriveWhole)
{
    // An unbounded varchar is reported with a default size; values longer
    // than it, and values full of multi-byte characters, come back whole.
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    const std::string t = "texts_" + std::to_string(::getpid());
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + t + " (k INTEGER, free VARCHAR, short VARCHAR(4), n NUMERIC(30,10))").c_str()));
    std::string longText;
    for (int i = 0; i < 700; ++i) longText += static_cast<char>('a' + i % 26);
    longText += "è𝄞end";
    const std::vector<COleVariant> values = {COleVariant(int32_t(1)), COleVariant(longText), COleVariant("𝄞è𝄞è"),
                                             COleVariant::FromDecimal(Decimal{(__int128)123456789012345678LL * 1000, 10})};
    EXPECT_EQ(c.m_pConnection->Execute(("INSERT INTO " + t + " VALUES (?, ?, ?, ?)").c_str(), values), 1);
    for (long cursor : {adOpenForwardOnly, adOpenStatic}) {
        CAdoRecordset rs;
        ASSERT_TRUE(rs.OpenSQL(c, ("SELECT k, free, short, n FROM " + t).c_str(), adLockReadOnly, cursor));
        EXPECT_EQ(rs.GetFieldValue(1L).strVal.str(), longText);
        EXPECT_EQ(rs.GetFieldValue(2L).strVal.str(), "𝄞è𝄞è");
        EXPECT_EQ(rs.GetFieldValue(3L).decVal.ToString(), "12345678901.2345678000");
    }
    EXPECT_TRUE(c.Execute(("DROP TABLE " + t).c_str()));
}


// Two values alike to the bit (a NaN equals a NaN).
bool sameValue(const COleVariant& a, const COleVariant& b)
{
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_BSTR: return a.strVal.str() == b.strVal.str();
    case VT_R8: return std::memcmp(&a.dblVal, &b.dblVal, sizeof a.dblVal) == 0;
    case VT_R4: return std::memcmp(&a.fltVal, &b.fltVal, sizeof a.fltVal) == 0;
    case VT_I2: return a.iVal == b.iVal;
    case VT_I4: return a.lVal == b.lVal;
    case VT_I8: return a.llVal == b.llVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_DATE: return a.date == b.date;
    case VT_DECIMAL: return a.decVal.ToString() == b.decVal.ToString();
    case VT_ARRAY | VT_UI1: return a.bytes == b.bytes;
    default: return true;
    }
}

// Every field description and value of a query, in reading order.
struct Snapshot {
    std::vector<std::string> fields;
    std::vector<COleVariant> values;
};

Snapshot readAll(CAdoConnection& c, const std::string& sql, long cursor)
{
    Snapshot s;
    CAdoRecordset rs;
    const bool open = rs.OpenSQL(c, sql.c_str(), adLockReadOnly, cursor);
    EXPECT_TRUE(open) << sql;
    if (!open) return s;
    for (long i = 0; i < rs.GetFieldCount(); ++i) {
        long defined = 0, actual = 0, scale = 0, precision = 0;
        rs.GetFieldSize(i, &defined, &actual, &scale, &precision);
        s.fields.push_back(rs.GetFieldName(i).str() + " type " + std::to_string(rs.GetFieldType(i)) + " size " +
                           std::to_string(defined) + " scale " + std::to_string(scale) + " precision " +
                           std::to_string(precision) + " nullable " + std::to_string(rs.GetFieldIsNullable(i)) +
                           " updatable " + std::to_string(rs.GetFieldIsUpdatable(i)) + " key " +
                           std::to_string(rs.GetFieldIsKeyColumn(i)));
    }
    while (!rs.IsEOF()) {
        for (long i = 0; i < rs.GetFieldCount(); ++i) s.values.push_back(rs.GetFieldValue(i));
        rs.MoveNext();
    }
    return s;
}

TEST_F(PostgresTest, QueriesOutsideTransactionsReadTheSameAsThroughTheDriver)
{
    // Outside a transaction a query of numbers and texts is read from the
    // server directly; inside one it goes through the driver. Both must give
    // the same fields and the same values to the bit: extreme and special
    // floating-point values, every integer width, numerics, padded, long,
    // multi-byte and multi-line texts, and nulls in every column. Columns of
    // other types (truth values, dates) and queries the server refuses take
    // the driver's way and still read the same.
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    const std::string t = "alike_" + std::to_string(::getpid());
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + t +
                           " (k INTEGER, s SMALLINT, b BIGINT, r REAL, d DOUBLE PRECISION, n NUMERIC(20,6), f NUMERIC,"
                           " v VARCHAR(12), c CHAR(6), x TEXT, flag BOOLEAN, day DATE)")
                              .c_str()));
    ASSERT_TRUE(c.Execute(("INSERT INTO " + t + " VALUES"
                           " (1, -32768, -9223372036854775808, 0.1, 0.1, -12345678901234.123456, 1e-20, 'short', 'ab',"
                           "  'line one' || chr(10) || 'line two' || chr(13) || chr(10) || 'end', true, '2024-02-29'),"
                           " (2, 32767, 9223372036854775807, 'NaN', 'Infinity', 0, 123456789012345678901234567890.5,"
                           "  'è𝄞', 'éé', repeat('long text ', 500), false, '1999-12-31'),"
                           " (3, 0, 0, '-Infinity', '-Infinity', 0.000001, -0.5, '', '', '', null, null),"
                           " (4, null, null, 3.4028235e38, 4.9e-324, null, null, null, null, null, null, null),"
                           " (5, 1, 1, 1.17549435e-38, 'NaN', 1, 1, 'x', 'y', 'z', true, '2000-01-01'),"
                           " (6, 2, 2, -0.0, 1.7976931348623157e308, 2, 2, 'tab' || chr(9), 'q', 'a''b\\c', false, null)")
                              .c_str()));
    const std::string queries[] = {
        "SELECT k, s, b, r, d, n, f, v, c, x FROM " + t + " ORDER BY k",
        "SELECT k, flag, day, v FROM " + t + " ORDER BY k",
        "SELECT k * 2 AS twice, -d AS minus, upper(v) AS loud, length(x) AS size FROM " + t + " ORDER BY k",
        "SELECT * FROM " + t + " WHERE k > 100",
    };
    for (const std::string& q : queries) {
        for (long cursor : {adOpenForwardOnly, adOpenStatic}) {
            const Snapshot direct = readAll(c, q, cursor);
            ASSERT_TRUE(c.BeginTrans());
            const Snapshot driver = readAll(c, q, cursor);
            ASSERT_TRUE(c.CommitTrans());
            EXPECT_EQ(direct.fields, driver.fields) << q;
            ASSERT_EQ(direct.values.size(), driver.values.size()) << q;
            for (size_t i = 0; i < direct.values.size(); ++i)
                EXPECT_TRUE(sameValue(direct.values[i], driver.values[i])) << q << " value " << i;
        }
    }
    // A failing query fails the same way, and the connection stays usable.
    CAdoRecordset bad;
    ADO_DisableDumpError();
    EXPECT_FALSE(bad.OpenSQL(c, ("SELECT k / 0 FROM " + t).c_str()));
    EXPECT_FALSE(bad.OpenSQL(c, "SELECT * FROM no_such_table_anywhere"));
    ADO_EnableDumpError();
    EXPECT_EQ(readAll(c, "SELECT count(*) AS n FROM " + t, adOpenStatic).values.size(), 1u);
    EXPECT_TRUE(c.Execute(("DROP TABLE " + t).c_str()));
}

TEST_F(PostgresTest, CaseInsensitiveTextsReadTheSameAsThroughTheDriver)
{
    // The case-insensitive text of the citext extension (the GeoDatabase's
    // name columns) is read from the server directly like text, also when
    // the extension is made after the connection's first direct read: short,
    // empty, multi-byte, multi-line and long values and nulls arrive as
    // through the driver, beside columns of the built-in types.
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    EXPECT_EQ(readAll(c, "SELECT 1 AS one", adOpenForwardOnly).values.size(), 1u);
    ASSERT_TRUE(c.Execute("CREATE EXTENSION IF NOT EXISTS citext"));
    const std::string t = "names_" + std::to_string(::getpid());
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + t + " (k INTEGER, name CITEXT, note CITEXT, d DOUBLE PRECISION)").c_str()));
    ASSERT_TRUE(c.Execute(("INSERT INTO " + t + " VALUES (1, 'Mixed Case', '', 0.1), (2, null, 'è𝄞 ' || chr(10) || 'x', -0.0),"
                           " (3, 'tab' || chr(9) || 'q''\\', repeat('Long é ', 300), null), (4, '', null, 1e300)")
                              .c_str()));
    for (const std::string q : {"SELECT k, name, note, d FROM " + t + " ORDER BY k",
                                "SELECT k FROM " + t + " WHERE name = 'MIXED case'"}) {
        const Snapshot direct = readAll(c, q, adOpenForwardOnly);
        ASSERT_TRUE(c.BeginTrans());
        const Snapshot driver = readAll(c, q, adOpenForwardOnly);
        ASSERT_TRUE(c.CommitTrans());
        EXPECT_EQ(direct.fields, driver.fields) << q;
        ASSERT_EQ(direct.values.size(), driver.values.size()) << q;
        ASSERT_GT(direct.values.size(), 0u) << q;
        for (size_t i = 0; i < direct.values.size(); ++i)
            EXPECT_TRUE(sameValue(direct.values[i], driver.values[i])) << q << " value " << i;
    }
    EXPECT_TRUE(c.Execute(("DROP TABLE " + t).c_str()));
}

TEST_F(PostgresTest, SessionSettingsAndTemporaryTablesAreSeenByLaterQueries)
{
    // A session that changes its own state (its search path, a temporary
    // table) must keep reading what that state says.
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    const std::string schema = "own_" + std::to_string(::getpid());
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + schema + "_t (v INTEGER)").c_str()));
    ASSERT_TRUE(c.Execute(("INSERT INTO " + schema + "_t VALUES (1)").c_str()));
    EXPECT_EQ(readAll(c, "SELECT v FROM " + schema + "_t", adOpenStatic).values.at(0).lVal, 1);
    ASSERT_TRUE(c.Execute(("CREATE SCHEMA " + schema).c_str()));
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + schema + "." + schema + "_t (v INTEGER)").c_str()));
    ASSERT_TRUE(c.Execute(("INSERT INTO " + schema + "." + schema + "_t VALUES (2)").c_str()));
    ASSERT_TRUE(c.Execute(("SET search_path TO " + schema + ", public").c_str()));
    EXPECT_EQ(readAll(c, "SELECT v FROM " + schema + "_t", adOpenStatic).values.at(0).lVal, 2);
    ASSERT_TRUE(c.Execute("CREATE TEMPORARY TABLE scratch_rows (v INTEGER)"));
    ASSERT_TRUE(c.Execute("INSERT INTO scratch_rows VALUES (3)"));
    EXPECT_EQ(readAll(c, "SELECT v FROM scratch_rows", adOpenStatic).values.at(0).lVal, 3);
    EXPECT_TRUE(c.Execute(("DROP SCHEMA " + schema + " CASCADE").c_str()));
    EXPECT_TRUE(c.Execute(("DROP TABLE public." + schema + "_t").c_str()));
}

TEST_F(PostgresTest, BinaryValuesAndTheIsolationLevelReadTheSameOutsideTransactions)
{
    // Binary columns are read from the server directly as well: every byte
    // value, an empty value, a null and a long value arrive as through the
    // driver. A session's default isolation level holds for its direct
    // reads too.
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    const std::string t = "bytes_" + std::to_string(::getpid());
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + t + " (k INTEGER, g BYTEA)").c_str()));
    ASSERT_TRUE(c.Execute(("INSERT INTO " + t + " VALUES (1, (SELECT string_agg(set_byte('\\x00'::bytea, 0, b), ''::bytea "
                           "ORDER BY b) FROM generate_series(0, 255) b)), (2, ''::bytea), (3, null), "
                           "(4, decode(repeat('00ff7f80', 50000), 'hex'))")
                              .c_str()));
    const std::string q = "SELECT k, g FROM " + t + " ORDER BY k";
    const Snapshot direct = readAll(c, q, adOpenForwardOnly);
    ASSERT_TRUE(c.BeginTrans());
    const Snapshot driver = readAll(c, q, adOpenForwardOnly);
    ASSERT_TRUE(c.CommitTrans());
    EXPECT_EQ(direct.fields, driver.fields);
    ASSERT_EQ(direct.values.size(), 8u);
    ASSERT_EQ(direct.values.size(), driver.values.size());
    for (size_t i = 0; i < direct.values.size(); ++i)
        EXPECT_TRUE(sameValue(direct.values[i], driver.values[i])) << "value " << i;
    ASSERT_EQ(direct.values[1].vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(direct.values[1].bytes.size(), 256u);
    for (size_t b = 0; b < 256; ++b) EXPECT_EQ(direct.values[1].bytes[b], b);
    EXPECT_EQ(direct.values[3].vt, VT_ARRAY | VT_UI1);
    EXPECT_TRUE(direct.values[3].bytes.empty());
    EXPECT_EQ(direct.values[5].vt, VT_NULL);
    EXPECT_EQ(direct.values[7].bytes.size(), 200000u);

    const std::string level = "SELECT current_setting('transaction_isolation') AS l";
    EXPECT_EQ(VariantToString(readAll(c, level, adOpenForwardOnly).values.at(0)).str(), "read committed");
    ASSERT_TRUE(c.Execute("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
    EXPECT_EQ(VariantToString(readAll(c, level, adOpenForwardOnly).values.at(0)).str(), "repeatable read");
    EXPECT_EQ(readAll(c, q, adOpenForwardOnly).values.size(), 8u);
    EXPECT_TRUE(c.Execute(("DROP TABLE " + t).c_str()));
}

TEST_F(PostgresTest, StatementsWithParametersArePreparedOncePerConnection)
{
    // A statement with parameters run again is not prepared again on the
    // server; what it reads and changes stays right through open results of
    // the same text, transactions rolled back, failures, and schema changes
    // made by this session or by another one.
    CAdoConnection c, other;
    c.m_strConnectionString = pgDirect().c_str();
    other.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    ASSERT_TRUE(other.Open(adModeReadWrite));
    auto& s = *c.m_pConnection;
    const std::string t = "kept_" + std::to_string(::getpid());
    ASSERT_TRUE(c.Execute(("CREATE TABLE " + t + " (k INTEGER PRIMARY KEY, v VARCHAR(20))").c_str()));
    const CString insert = ("INSERT INTO " + t + " VALUES (?, ?)").c_str();
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(s.Execute(insert, {COleVariant(int32_t(k)), COleVariant(("v" + std::to_string(k)).c_str())}), 1);
    auto preparedCount = [&](const std::string& text) {
        // With a parameter, so that it runs on this session's connection.
        auto cur = s.Query("SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE ?",
                           {COleVariant(("%" + text + "%").c_str())});
        std::vector<COleVariant> row;
        EXPECT_TRUE(cur->Fetch(row));
        return row.at(0).vt == VT_I8 ? row[0].llVal : row[0].lVal;
    };
    EXPECT_EQ(preparedCount("INSERT INTO " + t), 1);

    auto values = [&](const CString& sql, const std::vector<COleVariant>& params) {
        std::vector<std::string> out;
        auto cur = s.Query(sql, params);
        std::vector<COleVariant> row;
        while (cur->Fetch(row)) {
            std::string line;
            for (const COleVariant& v : row) line += (v.vt == VT_BSTR ? v.strVal.str() : std::to_string(v.lVal)) + "|";
            out.push_back(line);
        }
        return out;
    };
    const CString below = ("SELECT k, v FROM " + t + " WHERE k < ? ORDER BY k").c_str();
    {
        // The first result still open while the same text runs again.
        auto open = s.Query(below, {COleVariant(int32_t(4))});
        std::vector<COleVariant> row;
        ASSERT_TRUE(open->Fetch(row));
        EXPECT_EQ(row[0].lVal, 1);
        EXPECT_EQ(values(below, {COleVariant(int32_t(3))}), (std::vector<std::string>{"1|v1|", "2|v2|"}));
        ASSERT_TRUE(open->Fetch(row));
        EXPECT_EQ(row[0].lVal, 2);
    }
    EXPECT_EQ(values(below, {COleVariant(int32_t(2))}), (std::vector<std::string>{"1|v1|"}));

    // Rolled back, and failing on a duplicate key: the kept statement still
    // runs afterwards.
    s.BeginTrans();
    EXPECT_EQ(s.Execute(insert, {COleVariant(int32_t(6)), COleVariant("v6")}), 1);
    s.RollbackTrans();
    EXPECT_THROW(s.Execute(insert, {COleVariant(int32_t(1)), COleVariant("again")}), AdoError);
    EXPECT_EQ(s.Execute(insert, {COleVariant(int32_t(6)), COleVariant("v6")}), 1);
    EXPECT_EQ(preparedCount("INSERT INTO " + t), 1);

    // Another session changes the shape of the rows a kept query reads.
    const CString star = ("SELECT * FROM " + t + " WHERE k = ?").c_str();
    EXPECT_EQ(values(star, {COleVariant(int32_t(6))}), (std::vector<std::string>{"6|v6|"}));
    ASSERT_TRUE(other.Execute(("ALTER TABLE " + t + " ADD COLUMN w INTEGER DEFAULT 9").c_str()));
    EXPECT_EQ(values(star, {COleVariant(int32_t(6))}), (std::vector<std::string>{"6|v6|9|"}));
    // And this session does, inside a transaction.
    s.BeginTrans();
    s.Execute(("ALTER TABLE " + t + " DROP COLUMN v").c_str(), {});
    EXPECT_EQ(values(star, {COleVariant(int32_t(6))}), (std::vector<std::string>{"6|9|"}));
    s.CommitTrans();
    EXPECT_EQ(values(star, {COleVariant(int32_t(5))}), (std::vector<std::string>{"5|9|"}));
    other.Close();
    EXPECT_TRUE(c.Execute(("DROP TABLE " + t).c_str()));
}

TEST_F(PostgresTest, TheTableListNamesEveryKindOfRelationAsTheDriverDoes)
{
    // Tables, views, materialised and partitioned tables, one in another
    // schema, one whose name looks like a system table's, the catalogue's
    // own; no sequences or indexes. A table made in an open transaction is
    // listed inside it, and gone after its rollback.
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    auto& s = *c.m_pConnection;
    const std::string p = std::to_string(::getpid());
    const std::string schema = "listed_" + p;
    auto drop = [&] {
        s.Execute(("DROP SCHEMA IF EXISTS " + schema + " CASCADE").c_str(), {});
        for (const std::string& n : {"lt_", "lp_", "pg_lx_"}) s.Execute(("DROP TABLE IF EXISTS " + n + p + " CASCADE").c_str(), {});
        s.Execute(("DROP SEQUENCE IF EXISTS ls_" + p).c_str(), {});
    };
    drop();
    for (const std::string& sql : {"CREATE TABLE lt_" + p + " (k INTEGER PRIMARY KEY)",
                                   "CREATE VIEW lv_" + p + " AS SELECT k FROM lt_" + p,
                                   "CREATE MATERIALIZED VIEW lm_" + p + " AS SELECT k FROM lt_" + p,
                                   "CREATE TABLE lp_" + p + " (k INTEGER) PARTITION BY RANGE (k)",
                                   "CREATE TABLE lp_" + p + "_1 PARTITION OF lp_" + p + " FOR VALUES FROM (0) TO (10)",
                                   "CREATE TABLE pg_lx_" + p + " (k INTEGER)", "CREATE SEQUENCE ls_" + p,
                                   "CREATE SCHEMA " + schema, "CREATE TABLE " + schema + ".lo_" + p + " (k INTEGER)"})
        s.Execute(sql.c_str(), {});
    auto listed = [&] {
        std::map<std::string, std::string> out;
        for (const vortana::db::CatalogTable& t : s.Tables()) {
            const std::string n = t.name.str();
            if (n.find(p) != std::string::npos || n == "pg_class" || n == "tables" || n == "pg_tables")
                out[n] += (out.count(n) && !out[n].empty() ? "," : "") + t.type.str();
        }
        return out;
    };
    const std::map<std::string, std::string> expected = {
        {"lt_" + p, "TABLE"}, {"lv_" + p, "VIEW"}, {"lm_" + p, "MATVIEW"}, {"lp_" + p, "TABLE"},
        {"lp_" + p + "_1", "TABLE"}, {"pg_lx_" + p, "TABLE"}, {"lo_" + p, "TABLE"},
        {"pg_class", "SYSTEM TABLE"}, {"pg_tables", "SYSTEM TABLE"}, {"tables", "SYSTEM TABLE"}};
    EXPECT_EQ(listed(), expected);
    s.BeginTrans();
    s.Execute(("CREATE TABLE ln_" + p + " (k INTEGER)").c_str(), {});
    EXPECT_EQ(listed().count("ln_" + p), 1u);
    s.RollbackTrans();
    EXPECT_EQ(listed().count("ln_" + p), 0u);
    drop();
}

TEST_F(PostgresTest, BulkCopyOutStreamsRowsAndStopsWhenAsked)
{
    // The rows of a query come as the server sends them, each whole, in the
    // order asked for; stopping takes the bulk connection down (a later
    // statement on it fails), and a statement the server refuses throws.
    CAdoConnection c;
    c.m_strConnectionString = pgDirect().c_str();
    ASSERT_TRUE(c.Open(adModeReadWrite));
    auto& s = *c.m_pConnection;
    const std::string t = "copied_" + std::to_string(::getpid());
    s.Execute(("DROP TABLE IF EXISTS " + t).c_str(), {});
    s.Execute(("CREATE TABLE " + t + " (k INTEGER, v TEXT)").c_str(), {});
    s.Execute(("INSERT INTO " + t + " SELECT g, 'row ' || g FROM generate_series(1, 5000) g").c_str(), {});
    const CString copy = ("COPY (SELECT k, v FROM " + t + " ORDER BY k DESC) TO STDOUT").c_str();

    auto bulk = s.BeginBulkTransaction();
    ASSERT_TRUE(bulk);
    std::vector<std::string> rows;
    bulk->CopyOut(copy, [&](const char* data, size_t size) {
        rows.emplace_back(data, size);
        return true;
    });
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(rows.front(), "5000\trow 5000\n");
    EXPECT_EQ(rows.back(), "1\trow 1\n");
    // The transaction goes on after a whole copy.
    bulk->Execute(("SELECT count(*) FROM " + t).c_str());
    bulk->Commit();

    bulk = s.BeginBulkTransaction();
    ASSERT_TRUE(bulk);
    size_t taken = 0;
    bulk->CopyOut(copy, [&](const char*, size_t) { return ++taken < 3; });
    EXPECT_EQ(taken, 3u);
    EXPECT_THROW(bulk->Execute("SELECT 1"), AdoError);

    bulk = s.BeginBulkTransaction();
    ASSERT_TRUE(bulk);
    EXPECT_THROW(bulk->CopyOut("COPY (SELECT * FROM no_such_table_anywhere) TO STDOUT",
                               [](const char*, size_t) { return true; }),
                 AdoError);
    s.Execute(("DROP TABLE " + t).c_str(), {});
}

// A bulk transaction opened from an SQL Server kind connection string
// without a session first reaches the same server with the same settings
// as the session's own (what it commits, the session sees); a template of
// another driver, another kind of string or one whose settings libpq would
// not read the same gives none; a refused login throws.
TEST_F(PostgresTest, ServerBulkTransactionsOpenWithoutASessionFirst)
{
    CAdoConnection c;
    c.SetSQLSERVER(("127.0.0.1," + pgPort()).c_str(), "postgres", "postgres", "");
    vortana::db::OpenOptions options;
    const std::string t = "direct_" + std::to_string(::getpid());
    {
        auto bulk = vortana::db::OpenServerBulkTransaction(c.m_strConnectionString, options);
        ASSERT_TRUE(bulk);
        bulk->Execute(("CREATE TABLE " + t + " (k INTEGER)").c_str());
        bulk->Execute(("INSERT INTO " + t + " VALUES (7)").c_str());
        bulk->Commit();
    }
    ASSERT_TRUE(c.Open(adModeReadWrite));
    auto cursor = c.m_pConnection->Query(("SELECT k FROM " + t).c_str(), {});
    std::vector<COleVariant> row;
    ASSERT_TRUE(cursor->Fetch(row));
    EXPECT_EQ(VariantToLong(row.at(0)), 7);
    cursor.reset();
    c.m_pConnection->Execute(("DROP TABLE " + t).c_str(), {});
    c.Close();

    // Not rolled into a transaction of anyone else: gone with its object.
    {
        auto bulk = vortana::db::OpenServerBulkTransaction(c.m_strConnectionString, options);
        ASSERT_TRUE(bulk);
        bulk->Execute(("CREATE TABLE " + t + " (k INTEGER)").c_str());
    }
    ASSERT_TRUE(c.Open(adModeReadWrite));
    cursor = c.m_pConnection->Query("SELECT count(*) FROM pg_class WHERE relname = ?",
                                    {COleVariant(CString(t.c_str()))});
    ASSERT_TRUE(cursor->Fetch(row));
    EXPECT_EQ(VariantToLong(row.at(0)), 0);
    cursor.reset();
    c.Close();

    EXPECT_FALSE(vortana::db::OpenServerBulkTransaction(pgDirect().c_str(), options));
    EXPECT_FALSE(vortana::db::OpenServerBulkTransaction("Provider=Microsoft.JET.OLEDB.4.0;Data source = x.mdb", options));
    {
        std::ofstream ini(vortana::ProfileFolder() / "odbc.ini");
        ini << "[SqlServer]\nTemplate=Driver={ODBC Driver 18 for SQL Server};Server={server};Database={database};"
               "Uid={user};Pwd={password};\n";
    }
    EXPECT_FALSE(vortana::db::OpenServerBulkTransaction(c.m_strConnectionString, options));
    {
        std::ofstream ini(vortana::ProfileFolder() / "odbc.ini");
        ini << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
               "Uid={user};Pwd={password};BoolsAsChar=0;\n";
    }
    EXPECT_FALSE(vortana::db::OpenServerBulkTransaction(c.m_strConnectionString, options));
    writeOdbcTemplates();
    CAdoConnection wrong;
    wrong.SetSQLSERVER(("127.0.0.1," + pgPort()).c_str(), "no_such_database_here", "postgres", "");
    EXPECT_THROW(vortana::db::OpenServerBulkTransaction(wrong.m_strConnectionString, options), AdoError);
}

}  // namespace
}  // namespace dbtest
