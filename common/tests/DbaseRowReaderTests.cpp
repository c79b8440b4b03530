#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AdoConnection.h"
#include "AdoRecordset.h"
#include "DbaseTables.h"
#include "DbfFile.h"
#include "FreshFolder.h"
#include "Home.h"

namespace fs = std::filesystem;
using vortana::db::DbaseRowReader;

namespace {

fs::path freshDir(const char* name) { return vortana::test::FreshHomeFolder("dbrows", name); }

struct FieldDef {
    const char* name;
    char type;
    int width;
    int decimals;
};

// A table of these fields whose records hold exactly these texts (each cut
// or padded to its width); the records whose numbers are in deleted are
// marked deleted afterwards.
void writeTable(const fs::path& path, const std::vector<FieldDef>& fields,
                const std::vector<std::vector<std::string>>& records, const std::vector<int>& deleted = {})
{
    dbf_file f;
    int length = 0;
    for (const FieldDef& d : fields) length += d.width;
    ASSERT_NE(DBFALLOC(&f, static_cast<int>(fields.size()), length), nullptr);
    for (size_t i = 0; i < fields.size(); ++i)
        DBFLDSET(&f, static_cast<int>(i + 1), fields[i].name, fields[i].type, fields[i].width, fields[i].decimals);
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    for (const auto& r : records) {
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string text = i < r.size() ? r[i] : std::string();
            text.resize(static_cast<size_t>(fields[i].width), ' ');
            DBFPUTFLD(&f, 0, static_cast<int>(i + 1), text.c_str());
        }
        ASSERT_EQ(DBFWREC(&f), 0);
    }
    ASSERT_EQ(DBFCLOSE(&f), 0);
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    char header[12];
    io.read(header, sizeof header);
    const int headerLength = static_cast<unsigned char>(header[8]) | (static_cast<unsigned char>(header[9]) << 8);
    const int recordLength = static_cast<unsigned char>(header[10]) | (static_cast<unsigned char>(header[11]) << 8);
    for (int n : deleted) {
        io.seekp(headerLength + static_cast<std::streamoff>(n) * recordLength);
        io.put('*');
    }
}

// The same variant: its type and, by that type, its value (reals by bits).
::testing::AssertionResult Same(const COleVariant& a, const COleVariant& b)
{
    if (a.vt != b.vt) return ::testing::AssertionFailure() << "types " << a.vt << " and " << b.vt;
    bool same = true;
    switch (a.vt) {
    case VT_I4: same = a.lVal == b.lVal; break;
    case VT_BOOL: same = (a.boolVal != 0) == (b.boolVal != 0); break;
    case VT_R8:
    case VT_DATE: {
        const double x = a.vt == VT_R8 ? a.dblVal : a.date, y = b.vt == VT_R8 ? b.dblVal : b.date;
        same = std::memcmp(&x, &y, sizeof x) == 0;
        break;
    }
    case VT_BSTR: same = a.strVal == b.strVal; break;
    default: break;
    }
    if (!same) return ::testing::AssertionFailure() << "values differ (type " << a.vt << ")";
    return ::testing::AssertionSuccess();
}

// Every row of the table as the reader gives it, beside the recordset's
// rows of "SELECT *" over the same file.
void ExpectSameAsRecordset(const fs::path& path, size_t expectedRows)
{
    CAdoConnection conn;
    conn.SetDBF(path.string().c_str());
    ASSERT_TRUE(conn.Open(adModeRead));
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, ("Select * from [" + path.stem().string() + "]").c_str(), adLockReadOnly,
                           adOpenStatic, nullptr, adUseNone));
    DbaseRowReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    ASSERT_EQ(reader.Fields(), rs.GetFieldCount());
    ASSERT_TRUE(reader.Rewind());
    size_t rows = 0;
    bool more = !rs.IsEOF();
    while (more) {
        ASSERT_TRUE(reader.Next()) << "row " << rows;
        for (int i = 0; i < reader.Fields(); ++i) {
            COleVariant theirs, ours;
            ASSERT_TRUE(rs.GetFieldValue(static_cast<long>(i), theirs));
            reader.Value(i, ours);
            EXPECT_TRUE(Same(ours, theirs)) << "row " << rows << " field " << rs.GetFieldName(i).c_str();
        }
        ++rows;
        more = rs.MoveNext() != 0;
    }
    EXPECT_FALSE(reader.Next());
    EXPECT_FALSE(reader.HasRow());
    EXPECT_EQ(rows, expectedRows);
    rs.Close();
    conn.Close();
}

}  // namespace

// Each kind of field, with the texts that read as values, as nulls and as
// the odd cases between (numbers SQLite would not store, dates that are no
// calendar day, Windows-1252 letters, padding of zeros), and deleted
// records among them.
TEST(DbaseRowReaderTests, ValuesMatchTheRecordsetField)
{
    const fs::path dir = freshDir("values");
    const fs::path path = dir / "mixed.dbf";
    const std::vector<FieldDef> fields = {
        {"NAME", 'C', 12, 0}, {"CODE", 'N', 9, 0}, {"BIG", 'N', 20, 0}, {"AREA", 'N', 12, 3},
        {"RATE", 'F', 10, 4}, {"OK", 'L', 1, 0},  {"DAY", 'D', 8, 0},  {"NOTE", 'M', 10, 0},
    };
    const std::vector<std::vector<std::string>> records = {
        {"Via Roma", "7", "12345678901234", "120.250", "0.5", "T", "20240305", "12"},
        {"Citt\xE0", "", "", "", "", "?", "        ", ""},
        {"  lead", "+42", "99999999999999999999", "-7.5", "1e5", "y", "20230230", "abc"},
        {"gone", "1", "1", "1", "1", "F", "20000101", "x"},
        {"nan", "nan", "nan", "inf", "-inf", "n", "00000000", " "},
        {"inf", "inf", "-inf", "1.5e300", "*********", "N", "2023ab01", "7"},
        {"frac", "1.5", "-2.5", "3", "-0", "t", "99991231", "0"},
        {"neg", "-99999999", "-9223372036854775808", "  12  ", "+1", "Y", "19000101", "m"},
        {"zeros", "*****", "0", "0.000", "0", "f", "21000101", "z"},
    };
    writeTable(path, fields, records, {3});
    // Zero padding after a text, and a text of one zero byte.
    {
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        char header[12];
        io.read(header, sizeof header);
        const int headerLength = static_cast<unsigned char>(header[8]) | (static_cast<unsigned char>(header[9]) << 8);
        const int recordLength = static_cast<unsigned char>(header[10]) | (static_cast<unsigned char>(header[11]) << 8);
        io.seekp(headerLength + 6 * recordLength + 1 + 4);
        io.write("\0\0\0", 3);
        io.seekp(headerLength + 8 * recordLength + 1 + 12 + 9 + 20 + 12 + 10 + 1 + 8);
        io.put('\0');
    }
    ExpectSameAsRecordset(path, records.size() - 1);
}

TEST(DbaseRowReaderTests, EmptyAndAllDeletedTables)
{
    const fs::path dir = freshDir("empty");
    const std::vector<FieldDef> fields = {{"NAME", 'C', 5, 0}, {"N", 'N', 4, 0}};
    writeTable(dir / "none.dbf", fields, {});
    ExpectSameAsRecordset(dir / "none.dbf", 0);
    writeTable(dir / "gone.dbf", fields, {{"a", "1"}, {"b", "2"}}, {0, 1});
    ExpectSameAsRecordset(dir / "gone.dbf", 0);
}

// A rewind reads the record count again, as a new query does: records
// another writer added are read, and a file replaced by one of other fields
// is refused.
TEST(DbaseRowReaderTests, RewindReadsTheFileAgain)
{
    const fs::path dir = freshDir("rewind");
    const fs::path path = dir / "t.dbf";
    const std::vector<FieldDef> fields = {{"NAME", 'C', 5, 0}, {"N", 'N', 4, 0}};
    writeTable(path, fields, {{"a", "1"}, {"b", "2"}});
    DbaseRowReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    auto count = [&] {
        int n = 0;
        EXPECT_TRUE(reader.Rewind());
        while (reader.Next()) ++n;
        return n;
    };
    EXPECT_EQ(count(), 2);
    writeTable(path, fields, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    EXPECT_EQ(count(), 3);
    ASSERT_TRUE(reader.Rewind());
    ASSERT_TRUE(reader.Next());
    ASSERT_TRUE(reader.Next());
    ASSERT_TRUE(reader.Next());
    COleVariant v;
    reader.Value(0, v);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.strVal, CString("c"));
    reader.Value(1, v);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 3);
    writeTable(path, {{"NAME", 'C', 6, 0}}, {{"a"}});
    EXPECT_FALSE(reader.Rewind());
    EXPECT_FALSE(reader.Next());
    reader.Close();
    EXPECT_FALSE(reader.Open((dir / "missing.dbf").string()));
}

// An F field narrow enough for an integer column keeps its decimals: its
// values read as reals, by the reader and the recordset alike.
TEST(DbaseRowReaderTests, ANarrowFFieldWithDecimalsReadsAsReals)
{
    const fs::path dir = freshDir("narrowf");
    const fs::path path = dir / "rates.dbf";
    writeTable(path, {{"RATE", 'F', 8, 3}, {"CODE", 'N', 4, 0}}, {{"2.625", "1"}, {"-0.125", "2"}, {"7", "3"}});
    {
        // The decimals in the header whatever the definition kept.
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(32 + 17);
        io.put(3);
    }
    ExpectSameAsRecordset(path, 3);
    DbaseRowReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    ASSERT_TRUE(reader.Rewind());
    std::vector<double> rates;
    while (reader.Next()) {
        COleVariant v;
        reader.Value(0, v);
        ASSERT_EQ(v.vt, VT_R8);
        rates.push_back(v.dblVal);
    }
    EXPECT_EQ(rates, (std::vector<double>{2.625, -0.125, 7.0}));
}

// The place of each live record in the file, deleted ones counted.
TEST(DbaseRowReaderTests, EachRowKnowsItsRecord)
{
    const fs::path dir = freshDir("records");
    const fs::path path = dir / "some.dbf";
    writeTable(path, {{"N", 'N', 4, 0}}, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}, {0, 2, 3, 5});
    DbaseRowReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    EXPECT_EQ(reader.Record(), -1);
    ASSERT_TRUE(reader.Rewind());
    std::vector<int64_t> records;
    while (reader.Next()) {
        COleVariant v;
        reader.Value(0, v);
        EXPECT_EQ(v.lVal, reader.Record() + 1);
        records.push_back(reader.Record());
    }
    EXPECT_EQ(records, (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(reader.Record(), -1) << "past the last row";
}
