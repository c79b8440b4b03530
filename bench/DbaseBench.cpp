// Reading a dBase table of 1,000,000 records field by field: our library's
// DBFNEXTR/DBFGETFLD loop against shapelib's DBFRead...Attribute loop on the
// same file, side by side in one run. Compare the two lines' real time: ours
// should be at least as fast.
//
// Inserting 100,000 rows in one transaction through CAdoRecordset (AddNew,
// SetFieldValue, Update) into an SQLite table and into a dBase folder, against
// the sqlite3 tool's .import of the same rows from a CSV file. Ours should
// stay within 1.5x of the tool.
#include <benchmark/benchmark.h>
#include <shapefil.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AdoRecordset.h"
#include "DbfFile.h"
#include "TempFiles.h"

namespace {

// Times three things: reading a dBase table field by field with two libraries, inserting rows
// through CAdoRecordset beside the sqlite3 tool, and finding records by key. table and csvRows
// make their input file on the first call and return the same path afterwards, so the cases can
// run in any order or alone. The insert cases rebuild their target in each iteration while the
// timer is paused, and row supplies the same values to all of them.
constexpr int kRecords = 1000000;

// NAME C24, AREA N20.8, CODE N9.0, KIND C4, DAY D8: a typical attribute table.
const std::string& table()
{
    static const std::string path = [] {
        auto p = vortana::PrivateTempFolder() / "bench-1m.dbf";
        dbf_file f;
        // Five fields and the sum of their widths, 65 bytes; both must agree with the DBFLDSET
        // calls that follow, whose field numbers start at 1.
        DBFALLOC(&f, 5, 24 + 20 + 9 + 4 + 8);
        DBFLDSET(&f, 1, "NAME", 'C', 24, 0);
        DBFLDSET(&f, 2, "AREA", 'N', 20, 8);
        DBFLDSET(&f, 3, "CODE", 'N', 9, 0);
        DBFLDSET(&f, 4, "KIND", 'C', 4, 0);
        DBFLDSET(&f, 5, "DAY", 'D', 8, 0);
        DBFOPEN(&f, "", p.c_str());
        char name[32], day[16];
        for (int i = 0; i < kRecords; ++i) {
            std::snprintf(name, sizeof name, "Parcel %d", i);
            // Month stays within 1-12 and day within 1-28, so every date is valid: i = 100 gives
            // 20000517.
            std::snprintf(day, sizeof day, "20%02d%02d%02d", i % 100, i % 12 + 1, i % 28 + 1);
            // The area's constant is 1/256, which has exactly eight decimals like the AREA field,
            // so no rounding is needed: record 1 holds 1.12890625.
            DBPRINTF(&f, 1, name, i * 1.125 + 0.00390625, double(i % 100000), i % 2 ? "AB" : "XYZ", day);
        }
        DBFCLOSE(&f);
        return p.string();
    }();
    return path;
}

void BM_OurLibrary_Read1M(benchmark::State& state)
{
    const std::string& path = table();
    for (auto _ : state) {
        dbf_file f;
        if (!DBFOPEN(&f, path.c_str(), "")) {
            // SkipWithError does not leave the loop by itself, hence the break before the unopened
            // file is used.
            state.SkipWithError("open failed");
            break;
        }
        // One byte more than the field widths 24, 4 and 8, for the closing zero.
        char name[25], kind[5], day[9];
        double area = 0, code = 0, sum = 0;
        for (uint32_t r = 0; r < f.records; ++r) {
            // Comes before the first field read, as the loop relies on it to step onto record one;
            // a nonzero result ends the pass early.
            if (DBFNEXTR(&f) != 0) break;
            DBFGETFLD(&f, 1, 1, name);
            DBFGETFLD(&f, 1, 2, &area);
            DBFGETFLD(&f, 1, 3, &code);
            DBFGETFLD(&f, 1, 4, kind);
            DBFGETFLD(&f, 1, 5, day);
            // Adding something from each field gives every read a use, so the compiler cannot drop
            // any; the shapelib loop does the same.
            sum += area + code + name[0] + kind[0] + day[0];
        }
        benchmark::DoNotOptimize(sum);
        DBFCLOSE(&f);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}

void BM_Shapelib_Read1M(benchmark::State& state)
{
    const std::string& path = table();
    for (auto _ : state) {
        DBFHandle h = DBFOpen(path.c_str(), "rb");
        if (!h) {
            state.SkipWithError("open failed");
            break;
        }
        const int n = DBFGetRecordCount(h);
        double sum = 0;
        for (int r = 0; r < n; ++r) {
            // Shapelib counts fields from 0 where the loop above counts from 1. The returned text
            // lives in the library's own buffer and may change with the next read, so its first
            // character is used at once.
            const char* name = DBFReadStringAttribute(h, r, 0);
            sum += name[0];
            sum += DBFReadDoubleAttribute(h, r, 1);
            sum += DBFReadIntegerAttribute(h, r, 2);
            sum += DBFReadStringAttribute(h, r, 3)[0];
            sum += DBFReadStringAttribute(h, r, 4)[0];
        }
        benchmark::DoNotOptimize(sum);
        DBFClose(h);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}


constexpr int kInserts = 100000;

// Gives the path only and does not create the folder; callers do that before they write into it.
std::filesystem::path benchFolder()
{
    static const std::filesystem::path dir = vortana::PrivateTempFolder() / "bench-insert";
    return dir;
}

// The same rows for every contender.
void row(int i, char* name, size_t n, double* area)
{
    // n is the size of the caller's buffer. Row 3 becomes "Parcel 3" with area 0.875.
    std::snprintf(name, n, "Parcel %d", i);
    *area = i * 0.25 + 0.125;
}

const std::string& csvRows()
{
    static const std::string path = [] {
        std::filesystem::create_directories(benchFolder());
        const auto p = benchFolder() / "rows.csv";
        std::ofstream out(p);
        char name[32];
        double area;
        for (int i = 0; i < kInserts; ++i) {
            row(i, name, sizeof name, &area);
            // There is no header line, because .import into an existing table takes every line as
            // data. Row 3 reads 3,Parcel 3,0.875.
            out << i << "," << name << "," << area << "\n";
        }
        // The stream closes as the lambda returns, so the file is complete before a caller gets
        // its path.
        return p.string();
    }();
    return path;
}

void BM_Recordset_Insert100k_Sqlite(benchmark::State& state)
{
    for (auto _ : state) {
        // Deleting the old file, creating the table and connecting stay out of the time; opening
        // the recordset, the inserts and the commit are in it.
        state.PauseTiming();
        const auto db = benchFolder() / "ours.mdb";
        std::filesystem::create_directories(benchFolder());
        std::filesystem::remove(db);
        std::system(("sqlite3 '" + db.string() + "' 'CREATE TABLE t (id INTEGER, name VARCHAR(40), area DOUBLE)'").c_str());
        CAdoConnection c;
        c.SetACCESS2000(db.c_str());
        c.Open(adModeReadWrite);
        state.ResumeTiming();
        CAdoRecordset rs;
        rs.OpenTable(c, "t", adLockOptimistic, adOpenStatic);
        rs.BeginTrans();
        char name[32];
        double area;
        for (int i = 0; i < kInserts; ++i) {
            row(i, name, sizeof name, &area);
            rs.AddNew();
            // Fields are addressed by position from 0, in the order of the CREATE TABLE columns.
            rs.SetFieldValue(0L, static_cast<long>(i));
            rs.SetFieldValue(1L, name);
            rs.SetFieldValue(2L, area);
            if (!rs.Update()) state.SkipWithError("insert failed");
        }
        // Inside the timed part, since the cost of making the rows durable falls here and the tool
        // pays it as well.
        if (!rs.CommitTrans()) state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInserts);
}

void BM_Recordset_Insert100k_Dbase(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const auto dir = benchFolder() / "dbase";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        CAdoConnection c;
        c.SetDBF((dir / "t.dbf").c_str());
        c.Open(adModeReadWrite);
        // The folder was just emptied, so the table is made through the connection itself; the
        // sqlite3 tool used in the other case writes no dBase files.
        c.Execute("CREATE TABLE t (id INTEGER, name VARCHAR(40), area DOUBLE)");
        state.ResumeTiming();
        CAdoRecordset rs;
        rs.OpenTable(c, "t", adLockOptimistic, adOpenStatic);
        rs.BeginTrans();
        char name[32];
        double area;
        for (int i = 0; i < kInserts; ++i) {
            row(i, name, sizeof name, &area);
            rs.AddNew();
            rs.SetFieldValue(0L, static_cast<long>(i));
            rs.SetFieldValue(1L, name);
            rs.SetFieldValue(2L, area);
            if (!rs.Update()) state.SkipWithError("insert failed");
        }
        if (!rs.CommitTrans()) state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInserts);
}

void BM_Sqlite3Tool_Import100k(benchmark::State& state)
{
    // Fetched before the loop so that writing the CSV file is never timed.
    const std::string& csv = csvRows();
    for (auto _ : state) {
        state.PauseTiming();
        const auto db = benchFolder() / "tool.db";
        std::filesystem::remove(db);
        std::system(("sqlite3 '" + db.string() + "' 'CREATE TABLE t (id INTEGER, name VARCHAR(40), area DOUBLE)'").c_str());
        state.ResumeTiming();
        // The measured time covers starting the process as well as the import.
        if (std::system(("sqlite3 '" + db.string() + "' '.import --csv " + csv + " t'").c_str()) != 0)
            state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInserts);
}

// The value form of Find starts from the first record each time: 100 finds
// of keys spread over 100,000 records (reported as records looked at per second).
void BM_Recordset_FindByValue100k(benchmark::State& state)
{
    const auto db = benchFolder() / "find.mdb";
    std::filesystem::create_directories(benchFolder());
    std::filesystem::remove(db);
    // One sqlite3 call runs both arguments in order: first the table, then the import into it.
    std::system(("sqlite3 '" + db.string() + "' 'CREATE TABLE t (id INTEGER, name VARCHAR(40), area DOUBLE)' '.import --csv " +
                 csvRows() + " t'")
                    .c_str());
    CAdoConnection c;
    c.SetACCESS2000(db.c_str());
    c.Open(adModeRead);
    CAdoRecordset rs;
    // The last argument names the id column; the Find below passes just a value and an operator.
    rs.OpenTable(c, "t", adLockReadOnly, adOpenStatic, nullptr, "id");
    int64_t looked = 0;
    for (auto _ : state) {
        for (int k = 0; k < 100; ++k) {
            // Keys step by 997 from 0 to 98,703, so they are distinct and all exist among ids 0 to
            // 99,999.
            const int32_t key = static_cast<int32_t>((k * 997) % kInserts);
            COleVariant v(key);
            if (!rs.Find(v, "=")) state.SkipWithError("key not found");
            // Ids start at 0 and rise by one, so a search from the first record looks at key + 1
            // of them: key 997 counts 998. The 100 finds add up to 4,935,250.
            looked += key + 1;
        }
    }
    state.SetItemsProcessed(looked);
}

}  // namespace

BENCHMARK(BM_OurLibrary_Read1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Shapelib_Read1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Recordset_Insert100k_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Recordset_Insert100k_Dbase)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time matters most for this case, because the import runs in a child process.
BENCHMARK(BM_Sqlite3Tool_Import100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Recordset_FindByValue100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
