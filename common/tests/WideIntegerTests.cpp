// Whole numbers past 32 bits through the recordset: SQLite columns declared
// INTEGER (64-bit in SQLite whatever the name) and dBase whole-number fields
// of more than nine digits give every digit, and Find and Filter match them.
// The rows are put in and counted by the sqlite3 shell, the reference here.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"
#include "DbfFile.h"

namespace dbtest {
namespace {

std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

int64_t Whole(const COleVariant& v)
{
    switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_I8: return v.llVal;
    default: return INT64_MIN + 1;  // no whole number: never one of the values
    }
}

std::vector<int64_t> RandomValues(size_t n)
{
    std::mt19937_64 rng(64);
    std::uniform_int_distribution<int64_t> any(INT64_MIN, INT64_MAX);
    std::uniform_int_distribution<int32_t> small(INT32_MIN, INT32_MAX);
    std::vector<int64_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(i % 4 == 0 ? small(rng) : any(rng));
    v[0] = INT64_MAX, v[1] = INT64_MIN, v[2] = 1099511627776, v[3] = 9007199254740993;
    v[4] = int64_t(INT32_MAX) + 1, v[5] = int64_t(INT32_MIN) - 1, v[6] = INT32_MIN, v[7] = 0;
    return v;
}

// What a ten-character field holds of a value: up to ten digits, or nine
// and the minus sign.
int64_t TenWide(int64_t v) { return v >= 0 ? v % 10000000000 : -((-(v + 1)) % 1000000000); }

class WideIntegerTest : public DatabaseTest {};

TEST_F(WideIntegerTest, SqliteIntegerColumnsKeepSixtyFourBits)
{
    ASSERT_EQ(std::system("command -v sqlite3 >/dev/null 2>&1"), 0) << "sqlite3 is installed with the project";
    const std::vector<int64_t> values = RandomValues(20000);
    const std::string path = MakeSqliteFile("wide.mdb");
    {
        std::ofstream sql(vortana::DataFolder() / "wide.sql");
        sql << "BEGIN;\nCREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, w INT, b BIGINT);\n";
        for (size_t i = 0; i < values.size(); ++i)
            sql << "INSERT INTO t VALUES (" << i + 1 << "," << values[i] << "," << values[i] << "," << values[i]
                << ");\n";
        sql << "COMMIT;\n";
    }
    ASSERT_EQ(std::system(("sqlite3 '" + path + "' < '" + (vortana::DataFolder() / "wide.sql").string() + "'").c_str()),
              0);
    std::vector<int64_t> stored;
    {
        std::istringstream in(Shell("sqlite3 '" + path + "' 'SELECT v FROM t ORDER BY id'"));
        for (std::string line; std::getline(in, line);) stored.push_back(std::strtoll(line.c_str(), nullptr, 10));
    }
    ASSERT_EQ(stored, values) << "the file as sqlite3 reads it";

    CAdoConnection conn;
    conn.SetACCESS2000(path.c_str());
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT id, v, w, b FROM t ORDER BY id", adLockOptimistic, adOpenStatic));
    size_t row = 0, wrong = 0;
    for (; !rs.IsEOF(); ++row) {
        for (const char* f : {"v", "w", "b"})
            if (row >= values.size() || Whole(rs.GetFieldValue(f)) != values[row]) ++wrong;
        if (!rs.MoveNext()) break;
    }
    EXPECT_EQ(row + 1, values.size());
    EXPECT_EQ(wrong, 0u);

    // Find and Filter compare the whole values.
    for (size_t k : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(9999)}) {
        SCOPED_TRACE(values[k]);
        const std::string key = std::to_string(values[k]);
        ASSERT_TRUE(rs.MoveFirst());
        ASSERT_TRUE(rs.Find(("v = " + key).c_str()));
        EXPECT_EQ(Whole(rs.GetFieldValue("id")), static_cast<int64_t>(k + 1));
        ASSERT_TRUE(rs.Filter(("v >= " + key).c_str()));
        const long want = std::atol(
            Shell("sqlite3 '" + path + "' 'SELECT COUNT(*) FROM t WHERE v >= " + key + "'").c_str());
        EXPECT_EQ(rs.GetRecordCount(), want);
        ASSERT_TRUE(rs.Filter(nullptr));
    }

    // A value past 32 bits written through the recordset reads back whole.
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.SetFieldValue("v", COleVariant::I8(-4611686018427387905)));
    ASSERT_TRUE(rs.Update());
    rs.Close();
    conn.Close();
    EXPECT_EQ(Shell("sqlite3 '" + path + "' 'SELECT v FROM t WHERE id = 1'"), "-4611686018427387905\n");
}

// dBase whole-number fields: ten digits read as integers past 32 bits,
// nineteen and twenty digits as 64-bit integers, and beyond 64 bits the
// real the text gives (never a cut or saturated integer).
TEST_F(WideIntegerTest, DbaseWholeNumberFieldsKeepTheirDigits)
{
    const std::filesystem::path path = vortana::DataFolder() / "wide.dbf";
    const std::vector<int64_t> values = RandomValues(2000);
    {
        dbf_file f;
        DBFALLOC(&f, 3, 10 + 20 + 21);
        DBFLDSET(&f, 1, "TEN", 'N', 10, 0);
        DBFLDSET(&f, 2, "TWENTY", 'N', 20, 0);
        DBFLDSET(&f, 3, "HUGE", 'N', 21, 0);
        ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
        char ten[16], twenty[32];
        for (size_t i = 0; i < values.size(); ++i) {
            std::snprintf(ten, sizeof ten, "%10" PRId64, TenWide(values[i]));
            std::snprintf(twenty, sizeof twenty, "%20" PRId64, values[i]);
            DBFPUTFLD(&f, 0, 1, ten);
            DBFPUTFLD(&f, 0, 2, twenty);
            DBFPUTFLD(&f, 0, 3, i % 2 ? " 99999999999999999999" : "                   -1");
            ASSERT_EQ(DBFWREC(&f), 0);
        }
        ASSERT_EQ(DBFCLOSE(&f), 0);
    }
    CAdoConnection conn;
    conn.SetDBF(path.c_str());
    ASSERT_TRUE(conn.Open(adModeRead));
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT * FROM wide", adLockReadOnly, adOpenStatic));
    EXPECT_EQ(rs.GetFieldType("TEN"), adInteger);
    EXPECT_EQ(rs.GetFieldType("TWENTY"), adBigInt);
    size_t row = 0, wrong = 0;
    for (; !rs.IsEOF(); ++row) {
        if (Whole(rs.GetFieldValue("TEN")) != TenWide(values[row])) ++wrong;
        if (Whole(rs.GetFieldValue("TWENTY")) != values[row]) ++wrong;
        const COleVariant huge = rs.GetFieldValue("HUGE");
        if (row % 2 ? !(huge.vt == VT_R8 && huge.dblVal == 1e20) : Whole(huge) != -1) ++wrong;
        if (!rs.MoveNext()) break;
    }
    EXPECT_EQ(row + 1, values.size());
    EXPECT_EQ(wrong, 0u);
    ASSERT_TRUE(rs.MoveFirst());
    ASSERT_TRUE(rs.Find(("TWENTY = " + std::to_string(values[3])).c_str()));
    EXPECT_EQ(Whole(rs.GetFieldValue("TWENTY")), values[3]);
}

}  // namespace
}  // namespace dbtest
