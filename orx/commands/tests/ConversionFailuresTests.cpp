// What the conversions do with input they cannot use, run through the
// qzorxcmd front end as a user runs it: a selection that cannot be applied,
// records whose geometry cannot be read, GeoDatabase blobs with lying
// counts. The exit status is checked each time; the shapefile cases are
// cross-checked with ogrinfo when it is installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../tests/OrxTestSupport.h"
#include "ShapeConversionSupport.h"
#include "GeographicConverter.h"
#include "ShapeReader.h"

namespace fs = std::filesystem;
using orxtest::Feature;
using orxtest::Field;
using orxtest::FreshDir;
using orxtest::RunCommand;
using shpconv::CmdRun;
using shpconv::Qzorx;

namespace {

// 100 square polygons with NAME "p<i>" and VAL i; record 1 is named 'Ashe'.
std::string WriteSquares(const fs::path& dir, const std::string& title = "squares")
{
    const std::string path = (dir / (title + ".shp")).string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 12));
    fields.Add(Field("VAL", 3, 6));
    std::vector<Feature> features;
    for (int i = 1; i <= 100; ++i) {
        const double x = i * 10.0, y = 5.0;
        features.push_back({{5}, {x, x, x + 5, x + 5, x}, {y, y + 5, y + 5, y, y}, {}, {}});
    }
    EXPECT_TRUE(orxtest::WriteFeatures(path, SHP_POLYGON, fields, features, [](size_t k) {
        CArray<COleVariant> v;
        v.Add(COleVariant(k == 0 ? "Ashe" : ("p" + std::to_string(k + 1)).c_str()));
        v.Add(COleVariant(int32_t(k + 1)));
        return v;
    }));
    return path;
}

int32_t BigEndianAt(const std::string& bytes, size_t at)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

// Record n of the shapefile claims 2^31 - 1 points.
void CorruptRecord(const std::string& shp, int n)
{
    const std::string shx = fs::path(shp).replace_extension(".shx").string();
    const std::string index = orxtest::ReadBytes(shx);
    const int64_t offset = 2 * int64_t(BigEndianAt(index, 100 + 8 * size_t(n - 1)));
    std::fstream f(shp, std::ios::in | std::ios::out | std::ios::binary);
    // Record head (8), shape type (4), box (32), part count (4), point count.
    f.seekp(offset + 8 + 4 + 32 + 4);
    const unsigned char lie[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    f.write(reinterpret_cast<const char*>(lie), 4);
}

// Features of a shapefile as our reader counts its records.
long ShapeRecords(const std::string& shp)
{
    CShapeReader r;
    if (!r.Open(shp.c_str())) return -1;
    const long n = r.GetNumFeatures();
    r.Close();
    return n;
}

std::string Sqlite(const std::string& mdb, const std::string& sql)
{
    return RunCommand("sqlite3 '" + mdb + "' \"" + sql + "\"");
}

bool HaveOgrinfo()
{
    return std::system("command -v ogrinfo >/dev/null 2>&1") == 0;
}

// The features whose geometry ogrinfo can read (it lists an unreadable one
// without geometry, with an error).
long OgrReadable(const std::string& shp)
{
    const std::string out =
        RunCommand("ogrinfo -ro -al '" + shp + "' 2>/dev/null | grep -c '^  \\(MULTI\\)\\?POLYGON (('");
    return std::atol(out.c_str());
}

}  // namespace

TEST(ConversionFailures, ASelectionThatCannotBeAppliedWritesNothing)
{
    auto dir = FreshDir("convfail_where");
    const std::string shp = WriteSquares(dir);
    const std::string orx = (dir / "set.orx").string();
    const std::string mdb = (dir / "gdb.mdb").string();
    ASSERT_EQ(Qzorx(dir, "SHP2ORX '" + shp + "' '" + orx + "'").Exit(), 0);
    ASSERT_EQ(Qzorx(dir, "SHP2ACC '" + shp + "' '" + mdb + "' NC").Exit(), 0);

    struct Case {
        std::string args, output;
    };
    const std::vector<Case> cases = {
        {"ORX2SHP '" + orx + "' '" + (dir / "a.shp").string() + "' \"NAME='Ashe' -- x\" GO", (dir / "a.shp").string()},
        {"ACC2SHP '" + mdb + "' NC '" + (dir / "b.shp").string() + "' \"NAME='Ashe'; DROP TABLE GDB_Release\" GO",
         (dir / "b.shp").string()},
        {"SHP2SHP '" + shp + "' '" + (dir / "c.shp").string() + "' \"NAME='Ashe'; DROP TABLE x\" GO",
         (dir / "c.shp").string()},
        {"SHP2SHP '" + shp + "' '" + (dir / "d.shp").string() + "' \"NOSUCHFIELD = 1\"", (dir / "d.shp").string()},
        {"SHP2ACC '" + shp + "' '" + mdb + "' Other \"NAME='Ashe' OR 1=1; DELETE FROM NC\" GO", ""},
    };
    for (const Case& c : cases) {
        const CmdRun r = Qzorx(dir, c.args);
        EXPECT_EQ(r.Exit(), 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find("The feature selection cannot be applied"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("features added"), std::string::npos) << r.out;
        if (!c.output.empty()) {
            EXPECT_FALSE(fs::exists(c.output)) << c.args;
        }
    }
    // Nothing of the GeoDatabase went, and no class was made.
    EXPECT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM GDB_Release"), "1\n");
    EXPECT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM NC"), "100\n");
    EXPECT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM GDB_GeomColumns WHERE TableName = 'Other'"), "0\n");
    // A selection that reads selects as before.
    const CmdRun good = Qzorx(dir, "ORX2SHP '" + orx + "' '" + (dir / "e.shp").string() + "' \"NAME='Ashe'\" GO");
    EXPECT_EQ(good.Exit(), 0) << good.out;
    EXPECT_NE(good.out.find("Done: n. 1 features added to shapefile."), std::string::npos) << good.out;
}

TEST(ConversionFailures, AnUnreadableRecordStopsOrIsSkippedAndCounted)
{
    auto dir = FreshDir("convfail_records");
    for (int bad : {51, 1}) {
        const std::string shp = WriteSquares(dir, "bad" + std::to_string(bad));
        CorruptRecord(shp, bad);
        ASSERT_EQ(ShapeRecords(shp), 100);
        if (HaveOgrinfo()) {
            EXPECT_EQ(OgrReadable(shp), 99) << "ogrinfo reads the geometry of all records but the bad one";
        }

        const std::string tag = std::to_string(bad);
        struct Case {
            std::string word, output, extra, closing;
        };
        const std::vector<Case> cases = {
            {"SHP2SHP", (dir / ("o" + tag + ".shp")).string(), "", "features added to shapefile"},
            {"SHP2ORX", (dir / ("o" + tag + ".orx")).string(), "", "features added to .orx file"},
            {"SHP2ACC", (dir / ("o" + tag + ".mdb")).string(), " NC", "features added to Access GeoDatabase"},
        };
        for (const Case& c : cases) {
            const std::string base = c.word + " '" + shp + "' '" + c.output + "'" + c.extra;
            const CmdRun stop = Qzorx(dir, base + " STOP");
            EXPECT_EQ(stop.Exit(), 1) << base << "\n" << stop.out;
            EXPECT_NE(stop.out.find("Error while processing feature " + tag + ":\n\nGeometry cannot be read."),
                      std::string::npos)
                << stop.out;
            EXPECT_EQ(stop.out.find(c.closing), std::string::npos) << stop.out;

            fs::remove(c.output);
            const CmdRun go = Qzorx(dir, base + " GO");
            EXPECT_EQ(go.Exit(), 3) << base << "\n" << go.out;
            EXPECT_NE(go.out.find("Done: n. 99 " + c.closing + ", 1 skipped."), std::string::npos) << go.out;
        }
        // The shapefile output holds the 99 others, as ogrinfo finds them.
        const std::string out = (dir / ("o" + tag + ".shp")).string();
        EXPECT_EQ(ShapeRecords(out), 99);
        if (HaveOgrinfo()) {
            EXPECT_EQ(OgrReadable(out), 99);
        }
        EXPECT_EQ(Sqlite((dir / ("o" + tag + ".mdb")).string(), "SELECT COUNT(*) FROM NC"), "99\n");
        // The attributes stay with their geometry past the bad record.
        EXPECT_EQ(Sqlite((dir / ("o" + tag + ".mdb")).string(), "SELECT COUNT(*) FROM NC WHERE VAL = " + tag), "0\n");
        EXPECT_EQ(Sqlite((dir / ("o" + tag + ".mdb")).string(), "SELECT NAME FROM NC WHERE VAL = 52"), "p52\n");
    }
}

// A table cut after its 49th row (its header still counting 100) under a
// shapefile of 100 records: STOP is an error at the first record without a
// row, GO counts the 51 as skipped; neither says the whole was converted.
TEST(ConversionFailures, ATableCutShortStopsOrIsCountedAsSkipped)
{
    auto dir = FreshDir("convfail_shortdbf");
    const std::string shp = WriteSquares(dir, "short");
    const std::string dbf = (dir / "short.dbf").string();
    const std::string table = orxtest::ReadBytes(dbf);
    const size_t head = static_cast<unsigned char>(table[8]) | (static_cast<unsigned char>(table[9]) << 8);
    const size_t row = static_cast<unsigned char>(table[10]) | (static_cast<unsigned char>(table[11]) << 8);
    fs::resize_file(dbf, head + 49 * row);
    struct Case {
        std::string word, output, extra, closing;
    };
    const std::vector<Case> cases = {
        {"SHP2SHP", (dir / "o.shp").string(), "", "features added to shapefile"},
        {"SHP2ACC", (dir / "o.mdb").string(), " NC", "features added to Access GeoDatabase"},
    };
    for (const Case& c : cases) {
        const std::string base = c.word + " '" + shp + "' '" + c.output + "'" + c.extra;
        const CmdRun stop = Qzorx(dir, base + " STOP");
        EXPECT_EQ(stop.Exit(), 1) << base << "\n" << stop.out;
        EXPECT_NE(stop.out.find("Error while processing feature 50:\n\nThe attribute table has no row for it."),
                  std::string::npos)
            << stop.out;
        EXPECT_EQ(stop.out.find(c.closing), std::string::npos) << stop.out;
        fs::remove(c.output);
        const CmdRun go = Qzorx(dir, base + " GO");
        EXPECT_EQ(go.Exit(), 3) << base << "\n" << go.out;
        EXPECT_NE(go.out.find("Done: n. 49 " + c.closing + ", 51 skipped."), std::string::npos) << go.out;
    }
    EXPECT_EQ(ShapeRecords((dir / "o.shp").string()), 49);
    EXPECT_EQ(Sqlite((dir / "o.mdb").string(), "SELECT COUNT(*) FROM NC"), "49\n");
    EXPECT_EQ(Sqlite((dir / "o.mdb").string(), "SELECT NAME FROM NC WHERE VAL = 49"), "p49\n");
}

// A conversion into an Access GeoDatabase that fails after some batches were
// committed (a bad record past the first 100 under STOP) adds nothing: into
// a new database, none is left; into an existing class, the class holds what
// it held. The obvious re-run in GO then adds the good rows once.
TEST(ConversionFailures, AFailedConversionIntoAccessAddsNothingAndTheReRunAddsOnce)
{
    auto dir = FreshDir("convfail_allornone");
    // 250 squares, record 180 unreadable: batches of 100 were committed before it.
    const std::string shp = (dir / "many.shp").string();
    {
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("VAL", 3, 6));
        std::vector<Feature> features;
        for (int i = 1; i <= 250; ++i) {
            const double x = i * 10.0, y = 5.0;
            features.push_back({{5}, {x, x, x + 5, x + 5, x}, {y, y + 5, y + 5, y, y}, {}, {}});
        }
        ASSERT_TRUE(orxtest::WriteFeatures(shp, SHP_POLYGON, fields, features, [](size_t k) {
            CArray<COleVariant> v;
            v.Add(COleVariant(int32_t(k + 1)));
            return v;
        }));
    }
    CorruptRecord(shp, 180);
    const std::string fresh = (dir / "fresh.mdb").string();
    const CmdRun first = Qzorx(dir, "SHP2ACC '" + shp + "' '" + fresh + "' NC STOP");
    EXPECT_EQ(first.Exit(), 1) << first.out;
    EXPECT_NE(first.out.find("Error while processing feature 180"), std::string::npos) << first.out;
    EXPECT_FALSE(fs::exists(fresh)) << "a database made for the failed run is not left behind";

    // An existing class of 100 rows.
    const std::string mdb = (dir / "kept.mdb").string();
    const std::string small = WriteSquares(dir, "small");
    ASSERT_EQ(Qzorx(dir, "SHP2ACC '" + small + "' '" + mdb + "' NC").Exit(), 0);
    ASSERT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM NC"), "100\n");
    const std::string before = orxtest::ReadBytes(mdb);
    const CmdRun stop = Qzorx(dir, "SHP2ACC '" + shp + "' '" + mdb + "' NC STOP");
    EXPECT_EQ(stop.Exit(), 1) << stop.out;
    EXPECT_NE(stop.out.find("Nothing was added: the Access database is as it was before the command."),
              std::string::npos)
        << stop.out;
    EXPECT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM NC"), "100\n");
    EXPECT_TRUE(orxtest::ReadBytes(mdb) == before) << "the file byte for byte as before";
    EXPECT_EQ(Sqlite(mdb, "PRAGMA integrity_check"), "ok\n");
    // The re-run that skips the bad record adds the 249 others once.
    const CmdRun go = Qzorx(dir, "SHP2ACC '" + shp + "' '" + mdb + "' NC GO");
    EXPECT_EQ(go.Exit(), 3) << go.out;
    EXPECT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM NC"), "349\n");
}

// An input whose members are pipes (or a folder) is refused at once, as a
// shapefile that cannot be opened: reading a pipe would wait for ever.
TEST(ConversionFailures, AnInputThatIsNoFileIsRefusedAtOnce)
{
    auto dir = FreshDir("convfail_fifo");
    const std::string good = WriteSquares(dir, "good");
    const std::string fifo = (dir / "pipe.shp").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::copy_file(dir / "good.shx", dir / "pipe.shx");
    fs::copy_file(dir / "good.dbf", dir / "pipe.dbf");
    fs::create_directory(dir / "folder.shp");
    for (const std::string& in : {fifo, (dir / "folder.shp").string()}) {
        const CmdRun r = Qzorx(dir, "SHP2SHP '" + in + "' '" + (dir / "o.shp").string() + "'");
        EXPECT_EQ(r.Exit(), 1) << r.out;
        EXPECT_NE(r.out.find("Error while opening shapefile " + in + ":\n\nAborted."), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "o.shp"));
    }
    // The same set as plain files converts.
    EXPECT_EQ(Qzorx(dir, "SHP2SHP '" + good + "' '" + (dir / "o.shp").string() + "'").Exit(), 0);
}

TEST(ConversionFailures, AGeoDatabaseBlobWithLyingCountsIsAnUnreadableFeature)
{
    auto dir = FreshDir("convfail_blob");
    const std::string shp = WriteSquares(dir);
    const std::string mdb = (dir / "gdb.mdb").string();
    ASSERT_EQ(Qzorx(dir, "SHP2ACC '" + shp + "' '" + mdb + "' NC").Exit(), 0);
    // Bytes 41-44 of a polygon blob: its point count.
    Sqlite(mdb, "UPDATE NC SET Shape = substr(Shape, 1, 40) || X'FFFFFF7F' || substr(Shape, 45) WHERE OBJECTID = 1");
    for (const char* word : {"ACC2SHP", "ACC2ORX"}) {
        const std::string ext = std::strcmp(word, "ACC2SHP") == 0 ? ".shp" : ".orx";
        const std::string out = (dir / (std::string(word) + ext)).string();
        const std::string base = std::string(word) + " '" + mdb + "' NC '" + out + "'";
        const CmdRun stop = Qzorx(dir, base + " STOP");
        EXPECT_EQ(stop.Exit(), 1) << stop.out;
        EXPECT_NE(stop.out.find("Error while processing feature 1:\n\nGeometry cannot be read."), std::string::npos)
            << stop.out;
        fs::remove(out);
        const CmdRun go = Qzorx(dir, base + " GO");
        EXPECT_EQ(go.Exit(), 3) << go.out;
        EXPECT_NE(go.out.find("Done: n. 99 features added"), std::string::npos) << go.out;
        EXPECT_NE(go.out.find(", 1 skipped."), std::string::npos) << go.out;
    }
    // No empty polygon in place of the bad one.
    const std::string out = (dir / "ACC2SHP.shp").string();
    EXPECT_EQ(ShapeRecords(out), 99);
    if (HaveOgrinfo()) {
        const std::string info = RunCommand("ogrinfo -ro -al '" + out + "' | grep -c 'POLYGON EMPTY'");
        EXPECT_EQ(std::atol(info.c_str()), 0) << info;
    }
}

TEST(ConversionFailures, FrontEndKeepsEmptyArgumentsAndTellsOfTheStandardInput)
{
    auto dir = FreshDir("convfail_front");
    // An empty password takes its place: the command runs (and cannot
    // connect) instead of answering with its usage.
    const CmdRun empty =
        Qzorx(dir, "SQL2SHP 127.0.0.1:1 nodb user '' Lines '" + (dir / "o.shp").string() + "' -T 500");
    EXPECT_EQ(empty.Exit(), 1) << empty.out;
    EXPECT_EQ(empty.out.find("Usage:"), std::string::npos) << empty.out;
    // An empty WHERE clause before the error mode is all features.
    const std::string shp = WriteSquares(dir);
    const CmdRun all = Qzorx(dir, "SHP2SHP '" + shp + "' '" + (dir / "all.shp").string() + "' '' GO");
    EXPECT_EQ(all.Exit(), 0) << all.out;
    EXPECT_NE(all.out.find("Done: n. 100 features added to shapefile."), std::string::npos) << all.out;
    // Usage texts of commands with passwords tell of "-".
    const CmdRun usage = Qzorx(dir, "SQL2SHP");
    EXPECT_EQ(usage.Exit(), 2);
    EXPECT_NE(usage.out.find("A password given as - is read from standard input"), std::string::npos) << usage.out;
    EXPECT_NE(usage.out.find("An empty argument ('') is kept"), std::string::npos) << usage.out;
}

TEST(ConversionFailures, AnAttributeNamedAsTheGeometryColumnIsRenamedInANewClass)
{
    auto dir = FreshDir("convfail_shape");
    const std::string shp = (dir / "named.shp").string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("SHAPE", 200, 12));
    fields.Add(Field("SHAPE_", 200, 12));
    std::vector<Feature> features;
    for (int i = 1; i <= 3; ++i) features.push_back({{2}, {double(i), i + 1.0}, {0.0, 1.0}, {}, {}});
    ASSERT_TRUE(orxtest::WriteFeatures(shp, SHP_POLYLINE, fields, features, [](size_t k) {
        CArray<COleVariant> v;
        v.Add(COleVariant(("kind" + std::to_string(k + 1)).c_str()));
        v.Add(COleVariant("other"));
        return v;
    }));
    const std::string mdb = (dir / "named.mdb").string();
    const CmdRun r = Qzorx(dir, "SHP2ACC '" + shp + "' '" + mdb + "' Lines");
    EXPECT_EQ(r.Exit(), 0) << r.out;
    EXPECT_NE(r.out.find("Column name SHAPE is the geometry column: column renamed SHAPE__ in destination table."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Sqlite(mdb, "SELECT group_concat(SHAPE__) || '|' || group_concat(SHAPE_) FROM Lines"),
              "kind1,kind2,kind3|other,other,other\n");
    // The geometry stayed the geometry.
    EXPECT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM Lines WHERE length(Shape) > 40"), "3\n");
}

TEST(ConversionFailures, TheConvertersCopyOfAnUnreadableRecordIsNoCopy)
{
    auto dir = FreshDir("convfail_converter");
    const std::string shp = WriteSquares(dir);
    CorruptRecord(shp, 51);
    const std::string mdb = (dir / "copy.mdb").string();
    EXPECT_EQ(CGeographicConverter::Shapefile2Orbal(shp.c_str(), (dir / "copy.orx").string().c_str()), 0);
    EXPECT_EQ(CGeographicConverter::Shapefile2GeoDatabaseACCESS(shp.c_str(), mdb.c_str(), "NC"), 0);
    if (fs::exists(mdb)) {
        EXPECT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM GDB_GeomColumns WHERE TableName = 'NC'"), "0\n");
    }
    // An intact input still converts whole.
    const std::string good = WriteSquares(dir, "good");
    const std::string set = (dir / "good_copy.orx").string();
    EXPECT_EQ(CGeographicConverter::Shapefile2Orbal(good.c_str(), set.c_str()), 1);
    EXPECT_EQ(CGeographicConverter::Orbal2Shapefile(set.c_str(), (dir / "back.shp").string().c_str()), 1);
    EXPECT_EQ(ShapeRecords((dir / "back.shp").string()), 100);
}
