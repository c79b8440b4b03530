/*
 * Drives the dBase table layer through SQLite and ADO and checks the results against the bytes on
 * disk. Small tables are written with the DBF functions, attached to an in-memory SQLite
 * connection as virtual tables, and queried or changed by SQL. The tests then read the file again,
 * raw, through the DBF functions, through a second connection or with an external tool. A commit
 * has to swap in a whole new file, so the last two tests break commits with a file size limit and
 * with SIGKILL and look for a torn table or stray files. Those two fork, because limits, build
 * settings and kills must not reach the test process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "AdoConnection.h"
#include "AdoException.h"
#include "BuildVariant.h"
#include "DbaseTables.h"
#include "DbfFile.h"
#include "FreshFolder.h"
#include "Home.h"

namespace fs = std::filesystem;
using vortana::db::AttachDbaseTable;
using vortana::db::ListDbaseFiles;
using vortana::db::RegisterDbaseModule;

namespace {

fs::path freshDir(const char* name) { return vortana::test::FreshHomeFolder("dbtab", name); }

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// parcels.dbf: NAME C12, AREA N10.2, CODE N5.0, OK L1, DAY D8; four records,
// the third deleted.
fs::path writeParcels(const fs::path& dir)
{
    const fs::path path = dir / "parcels.dbf";
    dbf_file f;
    // The third argument is the sum of the field widths, 36 here; the deletion flag adds one byte,
    // so a record takes 37.
    DBFALLOC(&f, 5, 12 + 10 + 5 + 1 + 8);
    DBFLDSET(&f, 1, "NAME", 'C', 12, 0);
    DBFLDSET(&f, 2, "AREA", 'N', 10, 2);
    DBFLDSET(&f, 3, "CODE", 'N', 5, 0);
    DBFLDSET(&f, 4, "OK", 'L', 1, 0);
    DBFLDSET(&f, 5, "DAY", 'D', 8, 0);
    EXPECT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    DBPRINTF(&f, 1, "Via Roma", 120.25, 7.0, 'T', "20240305");
    // The 0 switch stores the arguments as text without conversion, which lets this record hold a
    // Windows-1252 letter and the null forms of a number (asterisks), a logical ('?') and a date
    // (blanks).
    DBPRINTF(&f, 0, "Citt\xE0", "", "*****", "?", "        ");
    DBPRINTF(&f, 1, "Gone", 1.0, 1.0, 0, "20000101");
    DBPRINTF(&f, 1, "Piazza", -7.5, 12.0, 0, "19991231");
    EXPECT_EQ(DBFCLOSE(&f), 0);
    // Mark the third record deleted, as dBase does.
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    // The header is 32 bytes plus 32 for each of five fields plus the carriage return, 193 in all.
    // Two records of 37 bytes follow, so the third record's flag byte sits at 193 + 74 = 267.
    io.seekp(32 * 6 + 1 + 2 * 37);
    io.put('*');
    return path;
}

// Owns one in-memory connection with the dBase module registered on it, so a test only has to
// attach files. Two of these on the same file act as two independent users of it.
struct Db {
    sqlite3* db = nullptr;
    Db()
    {
        sqlite3_open(":memory:", &db);
        RegisterDbaseModule(db);
    }
    ~Db() { sqlite3_close(db); }

    // Rows of a query, each value as text ("NULL" for null), joined with '|'.
    std::vector<std::string> rows(const std::string& sql, std::string* error = nullptr)
    {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        // A statement that cannot be prepared gives an empty list, the same as a query without
        // rows; only error tells the two apart.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            if (error) *error = sqlite3_errmsg(db);
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) r += "|";
                // SQLite owns this text and may drop it at the next step, so it is copied into the
                // row at once. A null pointer stands for SQL NULL, which keeps it distinct from an
                // empty string.
                const auto* t = sqlite3_column_text(st, i);
                r += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(r);
        }
        // The loop ends on SQLITE_DONE or on a failure. Rows fetched before a failure are still
        // returned, with the message in error.
        if (rc != SQLITE_DONE && error) *error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return out;
    }

    bool exec(const std::string& sql, std::string* error = nullptr)
    {
        char* err = nullptr;
        // SQLite allocates the message, so it has to go back through sqlite3_free, which accepts
        // the null pointer left by a success.
        bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
        if (!ok && error) *error = err ? err : "";
        sqlite3_free(err);
        return ok;
    }
};

}  // namespace

TEST(DbaseTables, ReadsFieldsAsSqlValues)
{
    auto dir = freshDir("read");
    auto path = writeParcels(dir);
    Db d;
    std::string err;
    ASSERT_TRUE(AttachDbaseTable(d.db, "parcels", path.string(), &err)) << err;

    EXPECT_EQ(d.rows("SELECT NAME, AREA, CODE, OK, DAY, typeof(AREA), typeof(CODE) FROM parcels"),
              (std::vector<std::string>{"Via Roma|120.25|7|1|2024-03-05|real|integer",
                                        "Città|NULL|NULL|NULL|NULL|null|null",
                                        "Piazza|-7.5|12|0|1999-12-31|real|integer"}));
    // Names match in any letter case. Via Roma passes by its area and Piazza, at -7.5, by its
    // code; the row with nulls fails both comparisons and drops out.
    EXPECT_EQ(d.rows("SELECT name FROM parcels WHERE area > 0 OR code = 12 ORDER BY name DESC"),
              (std::vector<std::string>{"Via Roma", "Piazza"}));
    // The sum is 7 + 12 = 19. The deleted record's code of 1 would make it 20, and the null code
    // adds nothing.
    EXPECT_EQ(d.rows("SELECT count(*), sum(code) FROM parcels"), (std::vector<std::string>{"3|19"}));
    // The rowid is the record's position in the file from 0, with deleted records counted: Piazza
    // is the fourth record and keeps rowid 3 although only three rows are visible.
    EXPECT_EQ(d.rows("SELECT rowid, name FROM parcels WHERE rowid = 3"), (std::vector<std::string>{"3|Piazza"}));
    EXPECT_EQ(d.rows("SELECT name FROM parcels WHERE rowid = 2"), std::vector<std::string>{});  // deleted
    // Column types are derived from the field definitions: a numeric field with decimals becomes
    // DOUBLE and one without becomes INTEGER.
    EXPECT_EQ(d.rows("SELECT name, type FROM pragma_table_info('parcels')"),
              (std::vector<std::string>{"NAME|TEXT(12)", "AREA|DOUBLE", "CODE|INTEGER", "OK|YESNO", "DAY|DATE"}));
}

TEST(DbaseTables, WritesCommitToTheFileAndRollBack)
{
    auto dir = freshDir("write");
    auto path = writeParcels(dir);
    const std::string before = slurp(path);
    Db d;
    ASSERT_TRUE(AttachDbaseTable(d.db, "parcels", path.string(), nullptr));

    ASSERT_TRUE(d.exec("BEGIN"));
    // AREA has two decimals, so 3.333 is kept as 3.33, and a date field takes only the day from a
    // value with a time.
    ASSERT_TRUE(d.exec("INSERT INTO parcels VALUES ('Nuova', 3.333, 99, 1, '2025-01-02 10:00:00')"));
    ASSERT_TRUE(d.exec("UPDATE parcels SET area = area * 2 WHERE name = 'Via Roma'"));
    ASSERT_TRUE(d.exec("DELETE FROM parcels WHERE code = 12"));
    // Inside the transaction the connection sees its own pending changes: 120.25 doubled, Piazza
    // gone and the new row last, with the area already rounded as the field will hold it.
    EXPECT_EQ(d.rows("SELECT name, area FROM parcels"),
              (std::vector<std::string>{"Via Roma|240.5", "Città|NULL", "Nuova|3.33"}));
    EXPECT_EQ(slurp(path), before);  // nothing written before the commit
    ASSERT_TRUE(d.exec("ROLLBACK"));
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(d.rows("SELECT count(*) FROM parcels"), std::vector<std::string>{"3"});

    // Autocommit statements write at once; the file stays a valid table.
    ASSERT_TRUE(d.exec("INSERT INTO parcels (NAME, CODE, DAY) VALUES ('Nuova', 99, '20250102')"));
    // The logical field accepts 'Y' and stores it as T, as the raw record checked below shows.
    ASSERT_TRUE(d.exec("UPDATE parcels SET area = 1.5, ok = 'Y' WHERE code = 7"));
    ASSERT_TRUE(d.exec("DELETE FROM parcels WHERE code = 12"));

    dbf_file f;
    ASSERT_NE(DBFOPEN(&f, path.c_str(), ""), nullptr);
    // Deleting only marks a record, so the four original ones remain and the insert makes five.
    EXPECT_EQ(f.records, 5u);
    std::vector<std::string> recs;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(DBFNEXTR(&f), 0);
        // Copied with its explicit length, flag byte included, because the next DBFNEXTR fills the
        // same buffer again.
        recs.emplace_back(f.record, static_cast<size_t>(f.record_length));
    }
    DBFCLOSE(&f);
    // Flag, 12 bytes of name, 10 of area, 5 of code, 1 logical and 8 of date. Numbers are set to
    // the right and text to the left.
    EXPECT_EQ(recs[0], " Via Roma          1.50    7T20240305");
    EXPECT_EQ(recs[3][0], '*');
    // Fields the INSERT did not name, AREA and OK, are stored as blanks, which read back as null.
    EXPECT_EQ(recs[4], " Nuova       " + std::string(10, ' ') + "   99" + " " + "20250102");
    const std::string after = slurp(path);
    // Header 193, five records of 37 and the end mark: 193 + 185 + 1 = 379 bytes.
    EXPECT_EQ(after.size(), 32u * 6 + 1 + 5 * 37 + 1);
    EXPECT_EQ(after.back(), '\x1A');

    // A second connection sees the records the first one appended.
    Db other;
    ASSERT_TRUE(AttachDbaseTable(other.db, "p", path.string(), nullptr));
    EXPECT_EQ(other.rows("SELECT count(*) FROM p"), std::vector<std::string>{"3"});
    ASSERT_TRUE(d.exec("INSERT INTO parcels (NAME) VALUES ('Ultima')"));
    // This connection attached before the insert, so it must pick up the changed file instead of
    // answering from what it read earlier.
    EXPECT_EQ(other.rows("SELECT name FROM p WHERE name = 'Ultima'"), std::vector<std::string>{"Ultima"});
}

TEST(DbaseTables, ValuesThatDoNotFitFailTheStatement)
{
    auto dir = freshDir("nofit");
    auto path = writeParcels(dir);
    const std::string before = slurp(path);
    Db d;
    ASSERT_TRUE(AttachDbaseTable(d.db, "parcels", path.string(), nullptr));
    struct Case {
        const char* sql;
        const char* message;
    };
    // Each statement breaks one rule: six digits for a field five wide, text in a number, a date
    // in an unaccepted form, a month 13, a word that is no logical value, and a changed rowid,
    // which is fixed by the record's position.
    const Case cases[] = {
        {"INSERT INTO parcels (CODE) VALUES (123456)", "does not fit the field CODE"},
        {"INSERT INTO parcels (AREA) VALUES ('abc')", "numeric field AREA is not a number"},
        {"INSERT INTO parcels (DAY) VALUES ('31/12/1999')", "date field DAY is not a date"},
        {"INSERT INTO parcels (DAY) VALUES ('2024-13-01')", "date field DAY is not a date"},
        {"INSERT INTO parcels (OK) VALUES ('maybe')", "logical field OK"},
        {"UPDATE parcels SET rowid = 10 WHERE code = 7", "cannot be changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string err;
        // The DBF functions report errors on standard output as well, so the capture keeps
        // expected failures out of the test log.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(d.exec(c.sql, &err));
        testing::internal::GetCapturedStdout();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_EQ(slurp(path), before);
    // Decimals give way before the integer part does.
    ASSERT_TRUE(d.exec("UPDATE parcels SET area = 1234567.891 WHERE code = 7"));
    // With both decimals the value takes exactly the ten characters of the field, so only the
    // third decimal is lost.
    EXPECT_EQ(d.rows("SELECT area FROM parcels WHERE code = 7"), std::vector<std::string>{"1234567.89"});
    // Two decimals would need 12 characters and one would need 11. Only the form without decimals
    // fits in ten, so the value is rounded to 123456790.
    ASSERT_TRUE(d.exec("UPDATE parcels SET area = 123456789.5 WHERE code = 7"));
    EXPECT_EQ(d.rows("SELECT area FROM parcels WHERE code = 7"), std::vector<std::string>{"123456790"});
}

TEST(DbaseTables, FilesThatAreNoTablesAreRefused)
{
    auto dir = freshDir("bad");
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    };
    // The header is padded below to 65 bytes, long enough to be read, so the version byte alone
    // causes the refusal. The second case is too short to get that far.
    std::string h(32, '\0');
    h[0] = 0x30;
    const Case cases[] = {
        {"v.dbf", h + std::string(33, '\0'), "DBF error 17 - DBFRHDR: Not dBase III format"},
        {"short.dbf", std::string("\x03\x01", 2), "DBF error 16 - DBFRHDR: read error"},
    };
    Db d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the attach reads them.
        std::ofstream(dir / c.file, std::ios::binary) << c.bytes;
        std::string err;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(AttachDbaseTable(d.db, "t", (dir / c.file).string(), &err));
        testing::internal::GetCapturedStdout();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(slurp(dir / c.file), c.bytes);
    }
    std::string err;
    EXPECT_FALSE(AttachDbaseTable(d.db, "t", (dir / "none.dbf").string(), &err));
    EXPECT_NE(err.find("cannot be found"), std::string::npos) << err;
}

TEST(DbaseTables, ShapelibToolsReadWhatSqlWrote)
{
    auto dir = freshDir("tools");
    auto path = writeParcels(dir);
    {
        // The inner scope closes the connection before the external tool opens the file.
        Db d;
        ASSERT_TRUE(AttachDbaseTable(d.db, "parcels", path.string(), nullptr));
        ASSERT_TRUE(d.exec("INSERT INTO parcels VALUES ('Lago d''Iseo', 65.3, 4, 0, '2023-07-14')"));
    }
    // popen hands the command to a shell, hence the quotes around the path.
    const std::string cmd = "dbfdump -m '" + path.string() + "'";
    // pclose is the deleter, so the pipe is closed and the tool waited for even when an assertion
    // leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    // The tool counts records from 0, so the fifth is number 4. Padding shows the stored widths:
    // the 11 letters of the name get one blank to reach 12.
    EXPECT_NE(out.find("Record: 4\nNAME: Lago d'Iseo \nAREA:      65.30\nCODE:     4\n"),
              std::string::npos)
        << out;
}

TEST(DbaseTables, DropRemovesTheFileAndListingFindsAnyCase)
{
    auto dir = freshDir("drop");
    writeParcels(dir);
    fs::copy_file(dir / "parcels.dbf", dir / "ROADS.DBF");
    std::ofstream(dir / "notes.txt") << "x";
    auto files = ListDbaseFiles(dir.string());
    ASSERT_EQ(files.size(), 2u);
    // The list is ordered without regard to case. In plain byte order 'R' sorts before 'p' and
    // ROADS.DBF would come first.
    EXPECT_EQ(fs::path(files[0]).filename(), "parcels.dbf");
    EXPECT_EQ(fs::path(files[1]).filename(), "ROADS.DBF");
    Db d;
    ASSERT_TRUE(AttachDbaseTable(d.db, "roads", files[1], nullptr));
    ASSERT_TRUE(d.exec("DROP TABLE roads"));
    EXPECT_FALSE(fs::exists(dir / "ROADS.DBF"));
    EXPECT_TRUE(fs::exists(dir / "parcels.dbf"));
}

TEST(DbaseTables, CreateTableStatementsMakeDbaseFiles)
{
    auto dir = freshDir("ddl");
    std::string name, err;
    EXPECT_TRUE(vortana::db::IsCreateTableStatement("  create\ttable x (a int)"));
    EXPECT_FALSE(vortana::db::IsCreateTableStatement("CREATE INDEX i ON x(a)"));
    // The keyword must end where TABLE ends; a longer word that merely starts with it does not
    // count.
    EXPECT_FALSE(vortana::db::IsCreateTableStatement("CREATE TABLESPACE t"));
    ASSERT_TRUE(vortana::db::CreateDbaseTableFromSql(
        dir.string(),
        "CREATE TABLE Parcels (id INTEGER PRIMARY KEY, name VARCHAR(60), area DOUBLE PRECISION, born TIMESTAMP, "
        "note TEXT, big BIGINT, price DECIMAL(8,2), cash CURRENCY, ok BIT, verylongcolumnname CHAR(300))",
        &name, &err))
        << err;
    EXPECT_EQ(name, "Parcels");
    dbf_file f;
    ASSERT_NE(DBFOPEN(&f, (dir / "Parcels.dbf").c_str(), ""), nullptr);
    struct Want {
        const char* name;
        char type;
        int width, dec;
    };
    // DECIMAL(8,2) becomes ten wide, which leaves room for the sign and the point beside eight
    // digits. CHAR(300) is capped at 254 and the long column name is cut to ten characters. A
    // TIMESTAMP becomes a date field, so its time of day is not kept.
    const Want want[] = {{"id", 'N', 9, 0},      {"name", 'C', 60, 0}, {"area", 'N', 20, 8}, {"born", 'D', 8, 0},
                         {"note", 'C', 254, 0},  {"big", 'N', 18, 0},  {"price", 'N', 10, 2}, {"cash", 'N', 20, 4},
                         {"ok", 'L', 1, 0},      {"verylongco", 'C', 254, 0}};
    ASSERT_EQ(f.fields, 10);
    // Entry 0 of fld_des is the deletion flag, so the fields start at 1 and the expected list is
    // read at i - 1.
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(f.fld_des[i]->name, want[i - 1].name);
        EXPECT_EQ(f.fld_des[i]->type, want[i - 1].type);
        EXPECT_EQ(f.fld_des[i]->width, want[i - 1].width);
        EXPECT_EQ(f.fld_des[i]->dec_pos, want[i - 1].dec);
    }
    DBFCLOSE(&f);

    // The file is Parcels.dbf, yet parcels counts as the same table, so names are compared without
    // regard to case. IF NOT EXISTS turns the same clash into a success.
    EXPECT_FALSE(vortana::db::CreateDbaseTableFromSql(dir.string(), "CREATE TABLE parcels (a INT)", &name, &err));
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_TRUE(vortana::db::CreateDbaseTableFromSql(dir.string(), "CREATE TABLE IF NOT EXISTS parcels (a INT)", &name, &err));
    // A column type with no dBase counterpart fails the whole statement before any file appears.
    EXPECT_FALSE(vortana::db::CreateDbaseTableFromSql(dir.string(), "CREATE TABLE pics (img BLOB)", &name, &err));
    EXPECT_NE(err.find("binary"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "pics.dbf"));
    EXPECT_FALSE(vortana::db::CreateDbaseTableFromSql(dir.string(), "CREATE TABLE (", &name, &err));

    // The new table takes rows through SQL.
    Db d;
    ASSERT_TRUE(AttachDbaseTable(d.db, "Parcels", (dir / "Parcels.dbf").string(), &err)) << err;
    ASSERT_TRUE(d.exec("INSERT INTO parcels (id, name, born, ok) VALUES (7, 'x', '2024-03-05 10:20:30', 1)", &err)) << err;
    EXPECT_EQ(d.rows("SELECT id, typeof(id), name, born, ok FROM parcels"),
              std::vector<std::string>{"7|integer|x|2024-03-05|1"});
}

TEST(DbaseTables, ReadOnlyTablesRefuseChanges)
{
    auto dir = freshDir("readonly");
    auto path = writeParcels(dir);
    const std::string before = slurp(path);
    Db d;
    // The last argument attaches the table for reading only: changes fail with a message, while
    // queries go on working.
    ASSERT_TRUE(AttachDbaseTable(d.db, "parcels", path.string(), nullptr, true));
    std::string err;
    EXPECT_FALSE(d.exec("DELETE FROM parcels", &err));
    EXPECT_NE(err.find("reading only"), std::string::npos) << err;
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(d.rows("SELECT count(*) FROM parcels"), std::vector<std::string>{"3"});
}

TEST(DbaseTables, UnknownFieldTypesReadAsText)
{
    // Later dBase versions' letters (here I and @) are not dBase III types:
    // the library hands their bytes over as text, typed reads store nothing,
    // and SQL sees them as text columns.
    auto dir = freshDir("unknown");
    const fs::path path = dir / "t.dbf";
    dbf_file f;
    DBFALLOC(&f, 2, 4 + 8);
    DBFLDSET(&f, 1, "COUNT", 'I', 4, 0);
    DBFLDSET(&f, 2, "STAMP", '@', 8, 0);
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    ASSERT_EQ(DBPRINTF(&f, 0, "ab", "12345678"), 0);
    ASSERT_EQ(DBFCLOSE(&f), 0);

    ASSERT_NE(DBFOPEN(&f, path.c_str(), ""), nullptr);
    ASSERT_EQ(DBFNEXTR(&f), 0);
    double untouched = 7;
    // Returns 0, the success value, even though nothing is stored, so a caller must give the
    // destination a value beforehand.
    EXPECT_EQ(DBFGETFLD(&f, 1, 1, &untouched), 0);
    EXPECT_EQ(untouched, 7);
    char text[9];
    DBFGETFLD(&f, 0, 2, text);
    EXPECT_STREQ(text, "12345678");
    DBFCLOSE(&f);

    Db d;
    ASSERT_TRUE(AttachDbaseTable(d.db, "t", path.string(), nullptr));
    // "ab" fills two of four bytes, and the padding blanks are trimmed on the way to SQL.
    EXPECT_EQ(d.rows("SELECT COUNT, STAMP, typeof(STAMP) FROM t"), std::vector<std::string>{"ab|12345678|text"});
    EXPECT_EQ(d.rows("SELECT type FROM pragma_table_info('t')"), (std::vector<std::string>{"TEXT(4)", "TEXT(8)"}));
}

// --- the old file survives a failed or interrupted commit ----------------------

namespace {

// big.dbf: NAME C40, CODE N9; count records named "R<i>" with code i.
fs::path writeBig(const fs::path& dir, int count)
{
    const fs::path path = dir / "big.dbf";
    dbf_file f;
    DBFALLOC(&f, 2, 40 + 9);
    DBFLDSET(&f, 1, "NAME", 'C', 40, 0);
    DBFLDSET(&f, 2, "CODE", 'N', 9, 0);
    EXPECT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string name = "R" + std::to_string(i);
        // A typed numeric field takes its value as a double, so the integer has to be converted
        // before it is passed.
        DBPRINTF(&f, 1, name.c_str(), static_cast<double>(i));
    }
    EXPECT_EQ(DBFCLOSE(&f), 0);
    return path;
}

// The NAME of every record, or an empty list when the file is no whole table
// (record count, length and end mark must agree).
std::vector<std::string> namesOf(const fs::path& path)
{
    const std::string b = slurp(path);
    if (b.size() < 32) return {};
    // Header numbers are little-endian. The unsigned casts matter: 6100 is 0x17D4, and 0xD4 as a
    // signed char would spoil the sum.
    auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8)); };
    const size_t n = u16(4) | (u16(6) << 16), header = u16(8), len = u16(10);
    // For 6100 records of 50 bytes behind a 97-byte header, the file must be 97 + 305000 + 1 =
    // 305098 bytes long. A cut or half-written file fails here.
    if (len == 0 || b.size() != header + n * len + 1 || b.back() != '\x1A') return {};
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        // Skips the flag byte and takes the 40 bytes of NAME, a width that holds for big.dbf
        // alone.
        std::string name = b.substr(header + i * len + 1, 40);
        // An all-blank name gives npos, and npos + 1 wraps to 0, so the whole string is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        out.push_back(name);
    }
    return out;
}

// Lists whatever lies beside big.dbf. An empty list means that no temporary or other helper file
// was left, so a test must not put files of its own in the folder.
std::vector<std::string> leftovers(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "big.dbf") out.push_back(e.path().filename().string());
    return out;
}

// Runs body in a child process (its exit status is the result); limit bounds
// the size of any file it writes (0: no bound), with SIGXFSZ ignored so a
// write past the bound fails with EFBIG as on a full disk.
template <class F>
int inChild(rlim_t limit, F&& body)
{
    // Buffered output is written before the fork; otherwise the child would inherit it and could
    // print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (limit) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status from 0 to 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to the folder, not to one file; the tables are then named in SQL by their file names
// without the extension, such as big.
CString dbaseConnection(const fs::path& dir)
{
    return ("Provider=MSDASQL.1;Extended Properties=\"Driver={Microsoft dBase Driver (*.dbf)};DBQ=" + dir.string() +
            ";DefaultDir=" + dir.string() + "\"")
        .c_str();
}

}  // namespace

TEST(DbaseTables, CommitThatCannotBeWrittenLeavesTheFileAsItWas)
{
    auto dir = freshDir("fsize");
    const int count = 6100;
    const fs::path path = writeBig(dir, count);
    const std::string before = slurp(path);
    ASSERT_GT(before.size(), 290000u);
    // Half the table's size, so a commit that writes the whole table hits the bound partway
    // through.
    const rlim_t limit = before.size() / 2;
    struct Case {
        const char* what;
        vortana::Deliverable build;
        const char* sql;
        int exit;  // 0 FALSE, 3 the report thrown
    };
    // The in-place build answers FALSE; the throwing build's report is its
    // CAdoException (exit 3 below); neither leaves a change on disk.
    const Case cases[] = {
        {"update, reported in place", vortana::Deliverable::Plugin, "UPDATE big SET NAME = 'ZZZZ'", 0},
        {"delete, reported in place", vortana::Deliverable::Viewer, "DELETE FROM big WHERE CODE > 100", 0},
        {"insert, reported in place", vortana::Deliverable::Tin, "INSERT INTO big VALUES ('new', 1)", 0},
        {"update, reporting off", vortana::Deliverable::Conv, "UPDATE big SET CODE = CODE + 1", 0},
        {"update, reported by a throw", vortana::Deliverable::Orx, "UPDATE big SET NAME = 'ZZZZ'", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool reportingOff = c.build == vortana::Deliverable::Conv;
        const int rc = inChild(limit, [&] {
            // Set inside the child, so the chosen build and the reporting switch vanish with it
            // and the next case starts afresh.
            vortana::SetCurrentDeliverable(c.build);
            if (reportingOff) ADO_DisableDumpError();
            CAdoConnection conn;
            conn.m_strConnectionString = dbaseConnection(dir);
            // Status 2 keeps a failed open apart from a failed statement, and 1 below marks an
            // unexpected success.
            if (!conn.Open(adModeReadWrite)) return 2;
            try {
                return conn.Execute(c.sql) ? 1 : 0;
            } catch (const CAdoException&) {
                return 3;
            }
        });
        EXPECT_EQ(rc, c.exit);
        // Compared through EXPECT_TRUE, since EXPECT_EQ would print both 300 KB strings on a
        // mismatch.
        EXPECT_TRUE(slurp(path) == before);
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
    // With room enough the same statement is written whole.
    EXPECT_EQ(inChild(before.size() * 2, [&] {
                  vortana::SetCurrentDeliverable(vortana::Deliverable::Plugin);
                  CAdoConnection conn;
                  conn.m_strConnectionString = dbaseConnection(dir);
                  // Here 0 means success, unlike in the cases above.
                  return conn.Open(adModeReadWrite) && conn.Execute("UPDATE big SET NAME = 'ZZZZ'") ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(namesOf(path) == std::vector<std::string>(count, "ZZZZ"));
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST(DbaseTables, WriterKilledAnywhereLeavesTheOldFileOrTheNewOne)
{
    auto dir = freshDir("kill");
    // 20000 records make a file of about 1 MB, so each commit takes long enough for a kill to land
    // inside it.
    const int count = 20000;
    const fs::path path = writeBig(dir, count);
    std::vector<std::string> original;
    for (int i = 0; i < count; ++i) original.push_back("R" + std::to_string(i));
    ASSERT_TRUE(namesOf(path) == original);
    // The child renames every record, again and again, each time to a name of
    // its own; the test kills it when a new file has just been started beside
    // the table (-1), just after a new table has been swapped in (-2), or
    // after a delay.
    const int delaysUs[] = {-1, -1, -1, -2, -2, 0, 300, 1000, 3000, 7000, 15000, 40000};
    int sawOld = 0, sawNew = 0;
    for (int delay : delaysUs) {
        SCOPED_TRACE(delay);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            vortana::SetCurrentDeliverable(vortana::Deliverable::Plugin);
            sqlite3* db = nullptr;
            sqlite3_open(":memory:", &db);
            RegisterDbaseModule(db);
            if (!AttachDbaseTable(db, "big", path.string(), nullptr)) ::_exit(2);
            // Runs until killed. Both ways out through an error use _exit, which the WIFSIGNALED
            // check below reports as a failure.
            for (int k = 0;; ++k) {
                const std::string sql = "UPDATE big SET NAME = 'K" + std::to_string(k) + "'";
                if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(1);
            }
        }
        // A commit replaces the table by another file, so a changed inode number shows that the
        // swap has happened.
        const auto inode = [&] {
            struct stat st{};
            ::stat(path.c_str(), &st);
            return st.st_ino;
        };
        if (delay == -1) {
            // As soon as a new file exists beside the table.
            for (int spin = 0; spin < 200000 && leftovers(dir).empty(); ++spin) {
            }
        } else if (delay == -2) {
            const auto old = inode();
            // The bound, at least five seconds of sleep in total, keeps the test from hanging if
            // no commit ever comes.
            for (int spin = 0; spin < 100000 && inode() == old; ++spin) ::usleep(50);
        } else {
            ::usleep(static_cast<useconds_t>(delay));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        const std::vector<std::string> names = namesOf(path);
        // namesOf gives an empty list for a torn file, so this check is the one that catches a
        // half-written table.
        ASSERT_EQ(names.size(), static_cast<size_t>(count));
        if (names == original) {
            ++sawOld;
        } else {
            // One statement's result, all of it.
            EXPECT_EQ(std::count(names.begin(), names.end(), names[0]), count);
            EXPECT_EQ(names[0][0], 'K');
            ++sawNew;
            // The surviving table becomes the old state for the next round.
            original = names;
        }
        // The next writer clears what a killed one left.
        Db d;
        ASSERT_TRUE(AttachDbaseTable(d.db, "big", path.string(), nullptr));
        ASSERT_TRUE(d.exec("UPDATE big SET NAME = 'clean' WHERE CODE = 0"));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        // Besides mirroring the update of record 0, the odd name makes this state differ from any
        // result of the child, where all names are equal. Old and new therefore cannot be confused
        // in the next round.
        original[0] = "clean";
        EXPECT_TRUE(namesOf(path) == original);
    }
    // The rounds that wait for a swap make a new table certain to be seen, so the test cannot pass
    // on kills that all came too early.
    EXPECT_GT(sawNew, 0);
}
