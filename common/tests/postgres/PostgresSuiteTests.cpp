// The shared database suite on PostgreSQL through ODBC, as an SQL Server kind
// connection, plus what only a server shows: the retry with the login of the
// running user, plain ODBC strings, bound parameters.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "AdoRecordset.h"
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

}  // namespace
}  // namespace dbtest
