// The conversions into Access GeoDatabases (SQLite files at the ".mdb"
// path), read back through the GeoDatabase reader and the sqlite3 tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Apartment.h"
#include "Commands.h"
#include "DatabaseTestSupport.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseDestination.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"
#include "GeographicConverter.h"
#include "../../tests/OrxTestSupport.h"

namespace fs = std::filesystem;
using orxtest::Feature;
using orxtest::Field;
using orxtest::FreshDir;
using orxtest::RunCommand;

namespace {

// Console and log texts of the commands run while it lives.
class Transcript {
public:
    // The two lambdas capture nothing, so they find the object they write to through the static
    // s_current. That allows one living Transcript at a time: a second one would take over the
    // texts of the first, and its destructor would leave the pointer null while the first still
    // handed out its notifier.
    Transcript()
    {
        s_current = this;
        notifier.m_pfnConsole = [](const char* t) { s_current->console += t; };
        notifier.m_pfnLogfile = [](const char* t) { s_current->log += t; };
    }
    // From here on the callbacks would write through a null pointer, so no command may still be
    // using the notifier when the object goes.
    ~Transcript() { s_current = nullptr; }
    // The log with its start time replaced by "TIME".
    std::string MaskedLog() const
    {
        // The start time is two words without blanks in front of the line of 87 stars, as in
        // "<date> <time> ****". Only the first match is replaced, so a log that gathered two runs
        // would still show the time of the second; Clear() between two runs keeps each log to one
        // start line.
        static const std::regex time("^\\S+ \\S+ (\\*{87})");
        return std::regex_replace(log, time, "TIME $1", std::regex_constants::format_first_only);
    }
    // Empties the texts but leaves notifier and callbacks in place, so one Transcript can serve
    // several commands in turn, each compared on its own.
    void Clear() { console.clear(), log.clear(); }

    // Commands get this member by address, so the Transcript has to outlive the call it is passed
    // to.
    CAdvanceNotifier notifier;
    std::string console, log;

private:
    static Transcript* s_current;
};
Transcript* Transcript::s_current = nullptr;

const std::string kBanner = "Qzorx vector data commands\nCopyright (C) the Vortana3D developers\n\n";
// The length has to stay equal to the repeat count in the pattern of MaskedLog(), or the start
// line is no longer masked and the log comparisons fail on the time.
const std::string kStars(87, '*');

// n polylines of two points each: feature i (from 1) runs from (i, 2i) to
// (i + 0.25, 2i + 0.5); VAL = i, NAME = "n<i>", and, when asked, the
// columns OBJECTID (= 1000 + i) and SHAPE_AREA (= 0.5) that a GeoDatabase
// keeps for itself.
std::string WriteNumbered(const fs::path& dir, int n, bool ownColumns = false, const std::string& title = "lines")
{
    // The title names the shapefile, so sets of different sizes can lie side by side in one folder
    // and be used again later in the same test.
    const std::string path = (dir / (title + ".shp")).string();
    // The order of the fields added here is the order in which the lambda below must add its
    // values, since the values carry no names. Both places test ownColumns for that reason.
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 12));
    fields.Add(Field("VAL", 3, 6));
    if (ownColumns) {
        fields.Add(Field("OBJECTID", 3, 6));
        fields.Add(Field("SHAPE_AREA", 5, 8));
    }
    std::vector<Feature> features;
    // Each feature is one part of two points; feature 3 runs from (3, 6) to (3.25, 6.5). The
    // coordinates are multiples of a quarter, which a double holds exactly, so the tests can
    // compare them with == after a trip through the database. With n = 0 the loop adds nothing and
    // the result is a shapefile without features.
    for (int i = 1; i <= n; ++i) features.push_back({{2}, {double(i), i + 0.25}, {2.0 * i, 2.0 * i + 0.5}, {}, {}});
    // The index k counts from 0 while the features are numbered from 1, hence k + 1 for NAME and
    // VAL, and 1001 + k for OBJECTID: k = 0 gives n1, 1 and 1001.
    EXPECT_TRUE(orxtest::WriteFeatures(path, SHP_POLYLINE, fields, features, [&](size_t k) {
        CArray<COleVariant> v;
        v.Add(COleVariant(("n" + std::to_string(k + 1)).c_str()));
        v.Add(COleVariant(int32_t(k + 1)));
        if (ownColumns) {
            v.Add(COleVariant(int32_t(1001 + k)));
            v.Add(COleVariant(0.5));
        }
        return v;
    }));
    return path;
}

// A class as the reader gave it. The entries at one index of ids, x, y and attributes belong to
// one feature, in reading order. The count is what the reader reports by itself, not the length of
// these vectors, so a test can compare the two.
struct ReadBack {
    long count = 0;
    std::vector<long> ids;
    std::vector<std::vector<double>> x, y;
    std::vector<CMap<CString, COleVariant>> attributes;
    std::vector<std::string> columns;  // "NAME:type:size:attributes"
};

// Every feature of a class through the GeoDatabase reader.
ReadBack ReadClass(CGeoDatabaseConnectInfo info, const char* featureClass)
{
    ReadBack out;
    CGeoDatabaseReader r;
    CString fc = featureClass;
    // A class that cannot be opened is recorded as a failure and gives an empty result, not an
    // exception. Callers that go on to index the vectors therefore assert the count or the ids
    // first.
    if (!r.Open(info, fc, nullptr)) {
        ADD_FAILURE() << "cannot open " << featureClass;
        return out;
    }
    out.count = r.GetNumFeatures();
    CArray<_ADO_FIELD> fields;
    r.GetFields(fields);
    // An entry is name, type and size joined by colons, such as "Src:202:10". HasColumn() relies
    // on the name being followed by a colon.
    for (const auto& f : fields)
        out.columns.push_back(f.strName.str() + ":" + std::to_string(f.lType) + ":" + std::to_string(f.lSize));
    r.MoveFirst();
    CMap<CString, COleVariant> map;
    // Reading the attributes is also the test for the end: the loop stops when no current feature
    // is left, and is never entered for an empty class. NextFeature() at the bottom is what moves
    // on, so it must be reached on each pass.
    while (r.ReadCurrentAttributes(map)) {
        out.ids.push_back(r.GetObjectID());
        r.ReadFeature();
        r.SetArraySize();
        // The coordinates are copied out because the result outlives the reader, and only after
        // ReadFeature() and SetArraySize(), since the tests compare whole vectors and so depend on
        // their length as well as their values.
        out.x.emplace_back(r.m_X.begin(), r.m_X.end());
        out.y.emplace_back(r.m_Y.begin(), r.m_Y.end());
        out.attributes.push_back(map);
        r.NextFeature();
    }
    r.Close();
    return out;
}

std::string Value(const CMap<CString, COleVariant>& map, const char* name)
{
    COleVariant v;
    return map.Lookup(name, v) ? VariantToString(v).str() : std::string("<none>");
}

// Compares without regard to case, and includes the colon so that only a whole name matches: "VAL"
// finds "VAL:3:6" but not "VALUE:3:6".
bool HasColumn(const ReadBack& b, const std::string& name)
{
    for (const auto& c : b.columns)
        if (strncasecmp(c.c_str(), (name + ":").c_str(), name.size() + 1) == 0) return true;
    return false;
}

// Runs the statement in the sqlite3 tool, a process of its own, so it sees only what was committed
// to the file. The statement stands in double quotes for the shell: it may hold single quotes, but
// a double quote, a dollar sign or a backquote would be taken by the shell. The result has columns
// split by "|" and a line feed after each row, and is empty when there are no rows.
std::string Sqlite(const std::string& mdb, const std::string& sql)
{
    return RunCommand("sqlite3 '" + mdb + "' \"" + sql + "\"");
}

// The files a database file has beside it (its journal, a write-ahead log
// and its shared index) and its journal mode, as another program finds them.
std::string Beside(const std::string& mdb)
{
    // The files are looked for before sqlite3 is started, because opening a database can roll back
    // and remove a journal left beside it. A file at rest gives just "delete" and a line feed; one
    // with a journal left behind would give "-journal delete".
    std::string found;
    for (const char* end : {"-journal", "-wal", "-shm"})
        if (fs::exists(mdb + end)) found += std::string(end) + " ";
    return found + Sqlite(mdb, "PRAGMA journal_mode");
}

// The record belongs to the latest load alone, so a test has to ask for it before it starts
// another one.
std::vector<std::string> Calls()
{
    return CGeoDatabaseDestination::LastRunCalls();
}

// Runs the conversion inside the test process with the origin at 0, 0 and a cell size of 10, on
// which the expected grid values and index cells below depend. With t null the command runs
// without a notifier. The selection comes after the error mode here but before the notifier in the
// command itself.
int Shp2Acc(const std::string& shp, const std::string& mdb, const char* fc, Transcript* t,
            _ORX_ErrorMode mode = ORX_ERRORMODE_STOP, const char* where = nullptr, const char* custom = nullptr,
            int timeout = 10000)
{
    return CCommands::Shp2Acc(shp.c_str(), mdb.c_str(), fc, where, t ? &t->notifier : nullptr, mode, 0, 0, 10,
                              timeout, custom);
}

}  // namespace

// --- transcripts and read-back ----------------------------------------------------------------

TEST(GeoDatabaseConversions, Shp2AccTranscriptCreatesTheDatabaseAndReadsBack)
{
    auto dir = FreshDir("gdbconv_shp");
    const std::string shp = WriteNumbered(dir, 3, true);
    const std::string mdb = (dir / "new" / "out.mdb").string();
    fs::create_directories(dir / "new");
    Transcript t;
    // The custom field is given as name, length and value. The set was written with its own
    // OBJECTID and SHAPE_AREA, which is where the two dropped columns in the expected text come
    // from. The timeout is negative, and the load must succeed all the same.
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", &t, ORX_ERRORMODE_GO, nullptr, "Src,10,abc\"def", -5000), 1) << t.console;
    EXPECT_EQ(CoInitializeBalance(), 0);

    // These lines appear on the console and in the log alike. The banner, the title, the number of
    // features to process and the "Processing" line go to the console only, which is why the two
    // expected texts below are put together differently.
    const std::string lines = "Input shapefile:            " + shp + "\nOutput Access database:     " + mdb +
                              "\nOutput Feature Class:       Lines\nInput feature selection:    All features\n"
                              "Error mode:                 Ignore errors\n";
    const std::string dropped = "\nInvalid column name OBJECTID: column dropped from destination table.\n"
                                "\nInvalid column name SHAPE_AREA: column dropped from destination table.\n";
    EXPECT_EQ(t.console, kBanner + "SHP2ACC: Conversion from shapefile format to Access GeoDatabase\n\n" + lines +
                             "\nN. 3 features to process in input shapefile.\n" + dropped +
                             "\nProcessing     \n\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    EXPECT_EQ(t.MaskedLog(),
              "TIME " + kStars + "\n" + lines + dropped + "\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    // Three features never reach the first commit point at 100, so there is a single opening and a
    // single closing call.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "end create"}));

    // The missing database was made with its metadata tables.
    const CGeoDatabaseConnectInfo info(mdb.c_str(), 10000);
    EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(info), 1);
    const ReadBack b = ReadClass(info, "Lines");
    ASSERT_EQ(b.count, 3);
    // The ids are the writer's own; had the input column been taken over, they would be 1001 to
    // 1003.
    ASSERT_EQ(b.ids, (std::vector<long>{1, 2, 3}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(b.x[i - 1], (std::vector<double>{double(i), i + 0.25}));
        EXPECT_EQ(b.y[i - 1], (std::vector<double>{2.0 * i, 2.0 * i + 0.5}));
        EXPECT_EQ(Value(b.attributes[i - 1], "NAME"), "n" + std::to_string(i));
        EXPECT_EQ(Value(b.attributes[i - 1], "VAL"), std::to_string(i));
        // The value keeps what precedes its double quote.
        EXPECT_EQ(Value(b.attributes[i - 1], "Src"), "abc");
    }
    // The shapefile's own OBJECTID and SHAPE_AREA did not become columns:
    // the writer's length column is the only measure, its ids are 1..3.
    EXPECT_EQ(Sqlite(mdb, "SELECT OBJECTID, SHAPE_Length FROM Lines ORDER BY 1"),
              "1|0.559016994374947\n2|0.559016994374947\n3|0.559016994374947\n");
    EXPECT_FALSE(HasColumn(b, "SHAPE_AREA"));
    // LIKE ignores case for ASCII letters in SQLite and the pattern ends in a wildcard, so an
    // input column kept under another spelling or with a suffix would be counted too and make this
    // 2.
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM pragma_table_info('Lines') WHERE name LIKE 'OBJECTID%'"), "1\n");
    // The custom column: text of 10 characters.
    EXPECT_NE(std::find(b.columns.begin(), b.columns.end(), "Src:202:10"), b.columns.end())
        << ::testing::PrintToString(b.columns);
    // The grid given is the class's grid.
    EXPECT_EQ(Sqlite(mdb, "SELECT IdxGridSize FROM GDB_GeomColumns WHERE TableName = 'Lines'"), "10.0\n");
}

TEST(GeoDatabaseConversions, AnExistingClassIsAppendedToWithItsOwnLayout)
{
    auto dir = FreshDir("gdbconv_append");
    const std::string shp = WriteNumbered(dir, 2);
    const std::string mdb = (dir / "out.mdb").string();
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", nullptr), 1);
    Transcript t;
    // Another grid, a custom column the class lacks, a count text without
    // drop texts: the class keeps its columns and its grid.
    ASSERT_EQ(CCommands::Shp2Acc(shp.c_str(), mdb.c_str(), "Lines", "", &t.notifier, ORX_ERRORMODE_STOP, 5, 5, 77,
                                 10000, "EXTRA,4,zz"),
              1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update", "end create"}));
    EXPECT_EQ(t.console.find("Invalid column name"), std::string::npos);
    const ReadBack b = ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Lines");
    // The second load goes on numbering after the two features already there. Index 3 is thus the
    // second feature of the second load, which is why its NAME below is n2 and not n4.
    EXPECT_EQ(b.ids, (std::vector<long>{1, 2, 3, 4}));
    EXPECT_FALSE(HasColumn(b, "EXTRA"));
    EXPECT_EQ(Value(b.attributes[3], "NAME"), "n2");
    // The grid stays at the 10 of the first load although the second one asked for 77.
    EXPECT_EQ(Sqlite(mdb, "SELECT IdxGridSize FROM GDB_GeomColumns WHERE TableName = 'Lines'"), "10.0\n");
}

TEST(GeoDatabaseConversions, Acc2AccAndOrx2AccTranscriptsAndValues)
{
    auto dir = FreshDir("gdbconv_acc");
    const std::string shp = WriteNumbered(dir, 5, false);
    const std::string in = (dir / "in.mdb").string();
    ASSERT_EQ(Shp2Acc(shp, in, "Source", nullptr), 1);

    // ACC2ACC with a selection: the selection text with its second line
    // feed, the input's own columns dropped without a word.
    const std::string out = (dir / "out.mdb").string();
    Transcript t;
    // The class Source holds VAL 1 to 5, so the selection takes 3, 4 and 5. The first feature of
    // the copy is therefore source feature 3, and its third is n5.
    ASSERT_EQ(CCommands::Acc2Acc(in.c_str(), "Source", "VAL >= 3", out.c_str(), "Copy", &t.notifier,
                                 ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              1)
        << t.console;
    const std::string lines = "Input Access database:    " + in + "\nInput Feature Class:      Source\n"
                              "Input feature selection:  VAL >= 3\nOutput Access database:   " + out +
                              "\nOutput Feature Class:     Copy\nError mode:               Stop at first error\n";
    // With a selection, the line "Selecting features..." with its count takes the place of "N. ...
    // features to process".
    EXPECT_EQ(t.console, kBanner + "ACC2ACC: Conversion from Access GeoDatabase to Access GeoDatabase\n\n" + lines +
                             "\nSelecting features... Done: n. 3 features selected.\n\n"
                             "\nProcessing     \n\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    EXPECT_EQ(t.MaskedLog(), "TIME " + kStars + "\n" + lines + "\n\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    const ReadBack copy = ReadClass(CGeoDatabaseConnectInfo(out.c_str(), 10000), "Copy");
    ASSERT_EQ(copy.count, 3);
    EXPECT_EQ(copy.x[0], (std::vector<double>{3, 3.25}));
    EXPECT_EQ(Value(copy.attributes[2], "NAME"), "n5");
    // Source has a Shape_Length of its own. Just one such column in the copy, at the end, shows
    // that the writer made it and the old one was not carried over as an attribute.
    EXPECT_EQ(Sqlite(out, "SELECT group_concat(name, ',') FROM pragma_table_info('Copy')"),
              "OBJECTID,SHAPE,NAME,VAL,Shape_Length\n");

    // ORX2ACC: the counter column travels with record numbers, with gaps
    // under a selection.
    const std::string orx = (dir / "set.orx").string();
    ASSERT_EQ(CCommands::Shp2Orx(shp.c_str(), orx.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    // Without this the second comparison would see the texts of both commands, and MaskedLog()
    // would mask only the first start time.
    t.Clear();
    ASSERT_EQ(CCommands::Orx2Acc(orx.c_str(), out.c_str(), "Numbered", "VAL <> 2 AND VAL <> 4", &t.notifier,
                                 ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              1)
        << t.console;
    const std::string orxLines = "Input .orx file:            " + orx + "\nOutput Access database:     " + out +
                                 "\nOutput Feature Class:       Numbered\nInput feature selection:    VAL <> 2 AND VAL <> 4\n"
                                 "Error mode:                 Stop at first error\n";
    EXPECT_EQ(t.console, kBanner + "ORX2ACC: Conversion from .orx format to Access GeoDatabase\n\n" + orxLines +
                             "\nSelecting features... Done: n. 3 features selected.\n"
                             "\nProcessing     \n\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    EXPECT_EQ(t.MaskedLog(), "TIME " + kStars + "\n" + orxLines + "\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    const ReadBack set = ReadClass(CGeoDatabaseConnectInfo(out.c_str(), 10000), "Numbered");
    ASSERT_EQ(set.count, 3);
    // Records 2 and 4 are left out by the selection. The numbers 1, 3 and 5 show that the counter
    // is the record's place in the set and not a count of the features written.
    std::vector<std::string> counters;
    for (const auto& a : set.attributes) counters.push_back(Value(a, "OrbalCounter"));
    EXPECT_EQ(counters, (std::vector<std::string>{"1", "3", "5"}));
    // The set keeps coordinates in steps of its resolution.
    ASSERT_EQ(set.y[1].size(), 2u);
    // Index 1 is record 3, because record 2 was not selected: y runs from 2 * 3 = 6 to 6.5.
    EXPECT_NEAR(set.y[1][0], 6, 1e-6);
    EXPECT_NEAR(set.y[1][1], 6.5, 1e-6);

    // Without a selection the count text names the .orx file.
    t.Clear();
    ASSERT_EQ(CCommands::Orx2Acc(orx.c_str(), out.c_str(), "Numbered", nullptr, &t.notifier, ORX_ERRORMODE_STOP, 0, 0, 100,
                                 10000, nullptr),
              1);
    EXPECT_NE(t.console.find("\nN. 5 features to process from input .orx file.\n"), std::string::npos) << t.console;
}

// --- commits ---------------------------------------------------------------------------------------

TEST(GeoDatabaseConversions, CommitsEveryHundredFeatures)
{
    auto dir = FreshDir("gdbconv_commit");
    // What each size of load has to call. With 250 features the count passes 100 and 200, each
    // time with a commit and a reopening; the last 50 are closed by "end update", since the class
    // was last opened by a reopening. A load that never reopens is closed by "end create", even
    // when it began with "update", as the append further down shows.
    struct Case {
        int features;
        std::vector<std::string> calls;
    } cases[] = {
        {250, {"create", "commit 100", "reopen", "commit 200", "reopen", "end update"}},
        {99, {"create", "end create"}},
        // The last record's attribute move ends the loop before its commit
        // point: the end commits the 100th.
        {100, {"create", "end create"}},
    };
    for (const Case& c : cases) {
        // The size is part of the file name, so n99.shp is still there for the append after the
        // loop.
        const std::string shp = WriteNumbered(dir, c.features, false, "n" + std::to_string(c.features));
        const std::string mdb = (dir / ("c" + std::to_string(c.features) + ".mdb")).string();
        Transcript t;
        ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", &t), 1);
        EXPECT_EQ(Calls(), c.calls) << c.features;
        EXPECT_NE(t.console.find("\nDone: n. " + std::to_string(c.features) + " features added to Access GeoDatabase.\n\n"),
                  std::string::npos);
        const ReadBack b = ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Lines");
        ASSERT_EQ(b.count, c.features);
        EXPECT_EQ(Value(b.attributes.back(), "VAL"), std::to_string(c.features));
    }
    // 99 more into the existing class: opened for update, ended by EndCreate.
    const std::string mdb = (dir / "c99.mdb").string();
    ASSERT_EQ(Shp2Acc((dir / "n99.shp").string(), mdb, "Lines", nullptr), 1);
    // The class grows to 198 rows, yet there is no commit on the way: the commit points go by the
    // features added in this load, not by the rows in the table.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update", "end create"}));
    EXPECT_EQ(ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Lines").count, 198);
    // The stored extent covers what the commits wrote.
    EXPECT_EQ(Sqlite((dir / "c250.mdb").string(),
                     "SELECT ExtentLeft, ExtentBottom, ExtentRight, ExtentTop FROM GDB_GeomColumns"),
              "1.0|2.0|250.25|500.5\n");
}

// A load keeps its connections to the file from one commit point to the
// next (a new one parses the whole schema again); they end with the load:
// afterwards no descriptor of the process refers to the file, and another
// connection can take the file for itself at once.
TEST(GeoDatabaseConversions, ALoadKeepsNoConnectionToTheFileOnceDone)
{
    auto dir = FreshDir("gdbconv_kept");
    const std::string shp = WriteNumbered(dir, 450, false, "n450");
    const std::string mdb = (dir / "kept.mdb").string();
    // Counts the descriptors of this process that lead to the database. The comparison is with the
    // start of the path, so a journal or write-ahead log beside the file counts as well. The links
    // in /proc hold resolved paths, hence weakly_canonical on the other side, and a link that
    // cannot be read is passed over. It works because the command runs in the test's own process.
    auto openOnTheFile = [&] {
        int n = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(fd.path(), ec);
            if (!ec && target.string().rfind(fs::weakly_canonical(mdb).string(), 0) == 0) ++n;
        }
        return n;
    };
    Transcript t;
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", &t), 1) << t.console;
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 100", "reopen", "commit 200", "reopen", "commit 300",
                                                 "reopen", "commit 400", "reopen", "end update"}));
    EXPECT_EQ(openOnTheFile(), 0);
    EXPECT_EQ(Beside(mdb), "delete\n");
    EXPECT_EQ(Sqlite(mdb, "PRAGMA busy_timeout = 0; BEGIN EXCLUSIVE; SELECT count(*) FROM Lines; COMMIT;"), "0\n450\n");
    // Appending again reuses nothing left from the first load.
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", nullptr), 1);
    EXPECT_EQ(openOnTheFile(), 0);
    EXPECT_EQ(Beside(mdb), "delete\n");
    EXPECT_EQ(ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Lines").count, 900);
}

TEST(GeoDatabaseConversions, ARefusedFeatureUnderStopAndGo)
{
    auto dir = FreshDir("gdbconv_trigger");
    const std::string shp = WriteNumbered(dir, 250);
    for (const _ORX_ErrorMode mode : {ORX_ERRORMODE_STOP, ORX_ERRORMODE_GO}) {
        // Each mode gets its own database, as the trigger and the rows of the first run would
        // otherwise be there for the second.
        const std::string mdb = (dir / (mode == ORX_ERRORMODE_GO ? "go.mdb" : "stop.mdb")).string();
        // An empty class first, then a trigger that refuses feature 150.
        ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", nullptr, ORX_ERRORMODE_STOP, "VAL < 0"), 1);
        // RAISE(ABORT) takes back only the statement that fired it and leaves the transaction
        // open. That is what lets a load under GO carry on with feature 151 and keep the features
        // before 150.
        Sqlite(mdb, "CREATE TRIGGER refuse BEFORE INSERT ON Lines WHEN NEW.VAL = 150 "
                    "BEGIN SELECT RAISE(ABORT, 'feature refused'); END");
        Transcript t;
        const int result = Shp2Acc(shp, mdb, "Lines", &t, mode);
        // The report is the heading, a blank line, a line of two words, two lines of any text and
        // one that holds the trigger's message, then a blank line. The parts that vary from run to
        // run are matched only by their shape.
        const std::regex report("\\nError while processing feature 150:\\n\\n"
                                "\\S+ \\S+\\n[^\\n]*\\n[^\\n]*\\n[^\\n]*feature refused[^\\n]*\\n\\n");
        EXPECT_TRUE(std::regex_search(t.console, report)) << t.console;
        EXPECT_TRUE(std::regex_search(t.log, report)) << t.log;
        // A load that stopped leaves the file as one that went to its end.
        EXPECT_EQ(Beside(mdb), "delete\n") << mode;
        const long stored = ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Lines").count;
        if (mode == ORX_ERRORMODE_STOP) {
            EXPECT_EQ(result, 0);
            // The first batch was committed on the way, and undone with the
            // rest: a load that stops adds nothing.
            EXPECT_EQ(stored, 0);
            EXPECT_NE(t.console.find("Nothing was added: the Access database is as it was before the command."),
                      std::string::npos)
                << t.console;
            EXPECT_EQ(t.console.find("Done:"), std::string::npos);
        } else {
            // Under GO the load counts as done although a feature was refused; the number in the
            // text, 250 less 1, is what tells of it.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(stored, 249);
            EXPECT_NE(t.console.find("\nDone: n. 249 features added to Access GeoDatabase.\n\n"), std::string::npos);
            EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM Lines WHERE VAL = 150"), "0\n");
        }
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
}

TEST(GeoDatabaseConversions, ACountThatStaysAtAMultipleCommitsAgain)
{
    auto dir = FreshDir("gdbconv_again");
    const std::string shp = WriteNumbered(dir, 103);
    const std::string mdb = (dir / "out.mdb").string();
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", nullptr, ORX_ERRORMODE_STOP, "VAL < 0"), 1);
    Sqlite(mdb, "CREATE TRIGGER refuse BEFORE INSERT ON Lines WHEN NEW.VAL = 101 "
                "BEGIN SELECT RAISE(ABORT, 'feature refused'); END");
    Transcript t;
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", &t, ORX_ERRORMODE_GO), 1);
    // The count is looked at after each feature, written or not. Feature 100 brings it to 100 and
    // commits; feature 101 is refused, so the count is still 100 and the same commit point is met
    // again. Features 102 and 103 then bring it to 102, and the end closes the rest.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update", "commit 100", "reopen", "commit 100", "reopen", "end update"}));
    EXPECT_NE(t.console.find("\nDone: n. 102 features added to Access GeoDatabase.\n\n"), std::string::npos);
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM Lines"), "102\n");
}

TEST(GeoDatabaseConversions, AReopeningThatFailsStopsWithTheCommittedBatch)
{
    auto dir = FreshDir("gdbconv_reopen");
    const std::string shp = WriteNumbered(dir, 150);
    const std::string mdb = (dir / "out.mdb").string();
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", nullptr, ORX_ERRORMODE_STOP, "VAL < 0"), 1);
    // The 100th feature takes the class out of the metadata: the commit
    // goes through, the class can no longer be opened.
    Sqlite(mdb, "CREATE TRIGGER unregister AFTER INSERT ON Lines WHEN NEW.VAL = 100 "
                "BEGIN DELETE FROM GDB_GeomColumns WHERE TableName = 'Lines'; END");
    Transcript t;
    // GO passes over features that fail, but a destination that cannot be reopened ends the load
    // even so, with 0 as the result.
    EXPECT_EQ(Shp2Acc(shp, mdb, "Lines", &t, ORX_ERRORMODE_GO), 0);
    // No closing call follows the failed reopening.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update", "commit 100", "reopen"}));
    const std::string end = "Processing     \n\nError while opening destination GeoDatabase\n\n"
                            "\n\nNothing was added: the Access database is as it was before the command.\n\n";
    // Asserted and not just expected: with a shorter text the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(t.console.size(), end.size());
    EXPECT_EQ(t.console.substr(t.console.size() - end.size()), end);
    EXPECT_EQ(t.console.find("Done:"), std::string::npos);
    // The committed batch is undone with the rest; the class is registered again.
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM Lines"), "0\n");
    // The trigger's DELETE was committed together with the first 100 features. Finding the row
    // here shows that the undoing reaches the metadata tables and not only the class's own rows.
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM GDB_GeomColumns WHERE TableName = 'Lines'"), "1\n");
}

// --- the spatial-index table's indexes ------------------------------------------------------------

namespace {

// The spatial-index table's indexes as the file keeps them, one line each,
// and whether every index agrees with its table.
void ExpectIndexTableIndexes(const std::string& mdb, const std::string& indexTable)
{
    // Cuts the stored statement down to what follows its first bracket, the indexed column, so the
    // wording in front of it does not matter. SQLite keeps no statement for an index it makes by
    // itself, so such a one would show up as an empty line and fail the comparison. Sorting by
    // name makes the order fixed.
    EXPECT_EQ(Sqlite(mdb, "SELECT name || ' ' || substr(sql, instr(sql, '(')) FROM sqlite_master WHERE type = "
                          "'index' AND tbl_name = '" + indexTable + "' ORDER BY name"),
              indexTable + "_IndexedObjectId_Index ([IndexedObjectId])\n" + indexTable + "_MaxGX_Index ([MaxGX])\n" +
                  indexTable + "_MaxGY_Index ([MaxGY])\n" + indexTable + "_MinGX_Index ([MinGX])\n" + indexTable +
                  "_MinGY_Index ([MinGY])\n");
    // This check also compares the entries of every index with the rows of its table, so an index
    // that was made but lacks rows is found here.
    EXPECT_EQ(Sqlite(mdb, "PRAGMA integrity_check"), "ok\n");
}

}  // namespace

// A new class is loaded without its index rows' indexes, which are made
// once at the end: they are there, and right, after the batches.
TEST(GeoDatabaseConversions, ANewClassHasItsIndexTableIndexesAfterTheLoad)
{
    auto dir = FreshDir("gdbconv_indexes");
    const std::string shp = WriteNumbered(dir, 250);
    const std::string mdb = (dir / "out.mdb").string();
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", nullptr), 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 100", "reopen", "commit 200", "reopen", "end update"}));
    ExpectIndexTableIndexes(mdb, "Lines_SHAPE_index");
    // Cell bounds of the grid of 10 used by Shp2Acc: feature i spans x from
    // i to i + 0.25, y from 2i to 2i + 0.5.
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM Lines_SHAPE_index INDEXED BY Lines_SHAPE_index_MinGX_Index "
                          "WHERE MinGX = 3"),
              "10\n");
    // INDEXED BY makes SQLite use the named index or refuse the query, so the answer comes by way
    // of that index. Feature 137 has x from 137 to 137.25 and y from 274 to 274.5; divided by the
    // cell size of 10 and rounded down, that is 13 and 27 at both ends. In the same way features
    // 30 to 39 are the ten with MinGX 3 above.
    EXPECT_EQ(Sqlite(mdb, "SELECT MinGX, MinGY, MaxGX, MaxGY FROM Lines_SHAPE_index INDEXED BY "
                          "Lines_SHAPE_index_IndexedObjectId_Index WHERE IndexedObjectId = 137"),
              "13|27|13|27\n");
    // Appending to the class makes no second set.
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", nullptr), 1);
    ExpectIndexTableIndexes(mdb, "Lines_SHAPE_index");
    // One index row for each feature: 250 from the first load and 250 from the second.
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM Lines_SHAPE_index"), "500\n");
}

// A load that stops after its first commit still leaves a complete class.
TEST(GeoDatabaseConversions, ALoadThatStopsLeavesTheDatabaseAsBeforeWithItsIndexes)
{
    auto dir = FreshDir("gdbconv_indexes_stop");
    const std::string shp = WriteNumbered(dir, 250);
    const std::string mdb = (dir / "out.mdb").string();
    // The GeoDatabase first, then an empty table of the class's name (which
    // the creation completes) that refuses feature 150.
    ASSERT_EQ(Shp2Acc(shp, mdb, "Other", nullptr, ORX_ERRORMODE_STOP, "VAL < 0"), 1);
    // The table exists but has no row in GDB_GeomColumns, so the load takes the way of a new class
    // ("create" below) while the trigger is already in place. A trigger could not be put on a
    // table that the load itself has yet to make.
    Sqlite(mdb, "CREATE TABLE Lines (NAME TEXT, VAL INTEGER); CREATE TRIGGER refuse BEFORE INSERT ON Lines WHEN "
                "NEW.VAL = 150 BEGIN SELECT RAISE(ABORT, 'feature refused'); END");
    Transcript t;
    EXPECT_EQ(Shp2Acc(shp, mdb, "Lines", &t), 0);
    EXPECT_NE(t.console.find("\nError while processing feature 150:\n\n"), std::string::npos) << t.console;
    // The load stops at feature 150, after the commit at 100, with no closing call.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 100", "reopen"}));
    // The batch committed on the way is undone with the class it made: the
    // table is as it was, the other class keeps all its indexes.
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM Lines"), "0\n");
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'Lines_SHAPE_index%'"), "0\n");
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM GDB_GeomColumns WHERE TableName = 'Lines'"), "0\n");
    ExpectIndexTableIndexes(mdb, "Other_SHAPE_index");
    EXPECT_EQ(CoInitializeBalance(), 0);
    // A load that stops before its first commit leaves no class at all.
    Sqlite(mdb, "CREATE TABLE Early (NAME TEXT, VAL INTEGER); CREATE TRIGGER refuse_early BEFORE INSERT ON Early WHEN "
                "NEW.VAL = 50 BEGIN SELECT RAISE(ABORT, 'feature refused'); END");
    // Feature 50 comes before the first commit point, so here nothing had been committed when the
    // load stopped. The case above had a committed batch to undo; both must end without index
    // table and metadata row.
    EXPECT_EQ(Shp2Acc(shp, mdb, "Early", nullptr), 0);
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'Early_SHAPE_index%'"), "0\n");
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM GDB_GeomColumns WHERE TableName = 'Early'"), "0\n");
}

// --- bad input ----------------------------------------------------------------------------------------

TEST(GeoDatabaseConversions, BadInputsAndRefusedDestinations)
{
    auto dir = FreshDir("gdbconv_bad");
    const std::string shp = WriteNumbered(dir, 3);
    const std::string mdb = (dir / "out.mdb").string();
    Transcript t;

    // Inputs that are not there.
    EXPECT_EQ(Shp2Acc((dir / "none.shp").string(), mdb, "Lines", &t), 0);
    EXPECT_NE(t.log.find("\nError while opening shapefile " + (dir / "none.shp").string() + ":\n\nAborted.\n\n"),
              std::string::npos);
    // The input is opened before the destination is made, so a wrong input path leaves no new
    // database behind.
    EXPECT_FALSE(fs::exists(mdb));
    t.Clear();
    EXPECT_EQ(CCommands::Acc2Acc((dir / "none.mdb").c_str(), "Lines", nullptr, mdb.c_str(), "Copy", &t.notifier,
                                 ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              0);
    // An input database that does not exist is reported in the same words as a missing class.
    EXPECT_NE(t.log.find("\nFeature Class Lines is not present in input GeoDatabase.\n\n"), std::string::npos);
    t.Clear();
    EXPECT_EQ(CCommands::Orx2Acc((dir / "none.orx").c_str(), mdb.c_str(), "Lines", nullptr, &t.notifier,
                                 ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              0);
    EXPECT_NE(t.log.find("\nError while opening file " + (dir / "none.orx").string() + ":\n\nAborted.\n\n"),
              std::string::npos);

    // A new database in a folder that cannot be written.
    if (geteuid() != 0) {
        // Run for ordinary users only, because root may write into the folder whatever its mode
        // says. Mode 0500 lets the owner list and enter it but not create a file there.
        fs::create_directories(dir / "locked");
        chmod((dir / "locked").c_str(), 0500);
        t.Clear();
        EXPECT_EQ(Shp2Acc(shp, (dir / "locked" / "out.mdb").string(), "Lines", &t), 0);
        EXPECT_NE(t.console.find("\nError while opening destination GeoDatabase\n\n"), std::string::npos) << t.console;
        // Gives the write permission back, so that the folder and what may lie in it can be
        // removed later.
        chmod((dir / "locked").c_str(), 0700);
    }

    // Points appended to a polygon class: no write is taken, none counts.
    const std::string squares = (dir / "squares.shp").string();
    const std::string points = (dir / "points.shp").string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("VAL", 3, 4));
    auto values = [](size_t i) {
        CArray<COleVariant> v;
        v.Add(COleVariant(int32_t(i)));
        return v;
    };
    // One closed square: five points, the last equal to the first, going round clockwise as a
    // shapefile wants its outer rings.
    ASSERT_TRUE(orxtest::WriteFeatures(squares, SHP_POLYGON, fields, {{{5}, {0, 0, 1, 1, 0}, {0, 1, 1, 0, 0}, {}, {}}},
                                       values));
    ASSERT_TRUE(orxtest::WriteFeatures(points, SHP_POINT, fields, {{{1}, {1}, {1}, {}, {}}, {{1}, {2}, {2}, {}, {}}},
                                       values));
    ASSERT_EQ(Shp2Acc(squares, mdb, "Areas", nullptr), 1);
    t.Clear();
    // The shape type does not fit the class, so both points are refused. Under GO the result is
    // still 1 even though nothing was added; only the count of 0 and the reports say so.
    EXPECT_EQ(Shp2Acc(points, mdb, "Areas", &t, ORX_ERRORMODE_GO), 1);
    EXPECT_NE(t.console.find("\nError while processing feature 1:\n\nFeature not written.\n\n"), std::string::npos)
        << t.console;
    EXPECT_NE(t.console.find("\nError while processing feature 2:\n\nFeature not written.\n\n"), std::string::npos);
    EXPECT_NE(t.console.find("\nDone: n. 0 features added to Access GeoDatabase.\n\n"), std::string::npos);
    t.Clear();
    EXPECT_EQ(Shp2Acc(points, mdb, "Areas", &t, ORX_ERRORMODE_STOP), 0);
    // The one feature is the square itself, after two attempts to append points.
    EXPECT_EQ(ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Areas").count, 1);
    EXPECT_EQ(CoInitializeBalance(), 0);
}

TEST(GeoDatabaseConversions, ACustomFieldUnderTheWritersOwnNameIsDropped)
{
    auto dir = FreshDir("gdbconv_custom");
    const std::string shp = WriteNumbered(dir, 2);
    const std::string mdb = (dir / "out.mdb").string();
    Transcript t;
    // The name is spelled differently from the writer's OBJECTID and must be caught all the same,
    // since SQLite does not tell column names apart by case.
    ASSERT_EQ(Shp2Acc(shp, mdb, "Lines", &t, ORX_ERRORMODE_STOP, nullptr, "ObjectId,10,x"), 1) << t.console;
    EXPECT_NE(t.console.find("\nInvalid column name ObjectId: column dropped from destination table.\n"),
              std::string::npos);
    EXPECT_EQ(Sqlite(mdb, "SELECT group_concat(OBJECTID) FROM Lines"), "1,2\n");
    EXPECT_EQ(Sqlite(mdb, "SELECT group_concat(name, ',') FROM pragma_table_info('Lines')"),
              "OBJECTID,SHAPE,NAME,VAL,Shape_Length\n");
}

// --- usage texts and the front end ----------------------------------------------------------------

TEST(GeoDatabaseConversions, UsageTexts)
{
    // The block that ends each of the eight usage texts. It is written once here, and the loop
    // below compares it with the tail of each text.
    const std::string options =
        "Optional parameters:\n"
        "-GX <GridOriginX>         = X coordinate of spatial index origin (only new FC)\n"
        "-GY <GridOriginY>         = Y coordinate of spatial index origin (only new FC)\n"
        "-GS <GridSize>            = Size of spatial index cell (only new FC)\n"
        "-T  <Timeout>             = Timeout in milliseconds for database operations\n"
        "-F  <FieldName,Len,Value> = Custom field name and value\n";
    EXPECT_EQ(CCommands::Shp2SqlUsage().str(),
              kBanner + "SHP2SQL: Conversion from shapefile format to SQL Server GeoDatabase\n\nUsage:\n"
                        "SHP2SQL <ShapePath> <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass> "
                        "{WhereClause} {ErrorMode}\n\nParameters:\n"
                        "<ShapePath>    = Path of input shapefile\n"
                        "<ServerName>   = Name of SQL server host\n"
                        "<DatabaseName> = SQL server destination database name\n"
                        "<UserID>       = User login to SQL server host\n"
                        "<Password>     = User password\n"
                        "<FeatureClass> = Name of destination SQL Server Feature Class table\n"
                        "<WhereClause>  = Optional where clause to select input features\n"
                        "<ErrorMode>    = STOP to stop at first error, GO to proceed anyway\n\n\n" +
                  options);
    EXPECT_EQ(CCommands::Acc2AccUsage().str(),
              kBanner + "ACC2ACC: Conversion between Access GeoDatabases\n\nUsage:\n"
                        "ACC2ACC <InputMDBFilePath> <InputFeatureClass> <OutputMDBFilePath> <OutputFeatureClass> "
                        "{WhereClause} {ErrorMode}\n\nParameters:\n"
                        "<InputMDBFilePath>   = Path of input MDB Access database\n"
                        "<InputFeatureClass>  = Name of input Feature Class table\n"
                        "<OutputMDBFilePath>  = Path of output MDB Access database\n"
                        "<OutputFeatureClass> = Name of output Feature Class table\n"
                        "<WhereClause>        = Optional where clause to select input features\n"
                        "<ErrorMode>          = STOP to stop at first error, GO to proceed anyway\n\n\n" +
                  options);
    // Every text: the head, the SQL lines padded to 20 where the Part says,
    // and the option block at the end.
    const std::pair<CString (*)(), const char*> all[] = {
        {CCommands::Acc2AccUsage, "ACC2ACC"}, {CCommands::Shp2AccUsage, "SHP2ACC"},
        {CCommands::Sql2AccUsage, "SQL2ACC"}, {CCommands::Orx2AccUsage, "ORX2ACC"},
        {CCommands::Acc2SqlUsage, "ACC2SQL"}, {CCommands::Shp2SqlUsage, "SHP2SQL"},
        {CCommands::Sql2SqlUsage, "SQL2SQL"}, {CCommands::Orx2SqlUsage, "ORX2SQL"},
    };
    for (const auto& [usage, word] : all) {
        const std::string text = usage().str();
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the text begins with the banner and the command's word.
        EXPECT_EQ(text.rfind(kBanner + word + ": ", 0), 0u) << word;
        EXPECT_NE(text.find("\nUsage:\n" + std::string(word) + " <"), std::string::npos) << word;
        EXPECT_EQ(text.substr(text.size() - options.size()), options) << word;
    }
    // <OutputDatabaseName> is itself 20 characters long and so gets a single space before the
    // equals sign, while the 9 characters of <MDBPath> in the next check are filled up with 11
    // more.
    EXPECT_NE(CCommands::Sql2SqlUsage().str().find("\n<OutputDatabaseName> = SQL server output database name\n"
                                                   "<OutputUserID>       = User login to output SQL server host\n"),
              std::string::npos);
    EXPECT_NE(CCommands::Acc2SqlUsage().str().find("\n<MDBPath>            = Path of input ACCESS Geodatabase\n"),
              std::string::npos);
}

TEST(GeoDatabaseConversions, FrontEndRunsShp2AccWithItsOptions)
{
    auto dir = FreshDir("gdbconv_front");
    const std::string shp = WriteNumbered(dir, 4);
    const std::string mdb = (dir / "out.mdb").string();
    const std::string log = (dir / "run.log").string();
    int status = -1;
    // Goes through the program as a process of its own, unlike Shp2Acc(), so the reading of the
    // command line is tested too: the command word in small letters, the selection and error mode
    // by place, and the options after them in any case by their letters.
    const std::string out = RunCommand(std::string(QZORXCMD) + " shp2acc '" + shp + "' '" + mdb +
                                           "' Lines 'VAL > 1' GO -GS 25 -F 'Tag,6,front' -T 3000 -LOG '" + log +
                                           "'",
                                       &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Input feature selection:    VAL > 1\nError mode:                 Ignore errors\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nDone: n. 3 features added to Access GeoDatabase.\n\n"), std::string::npos) << out;
    // The cell size comes from -GS; the console text does not mention it, so the metadata is the
    // place to see that it arrived.
    EXPECT_EQ(Sqlite(mdb, "SELECT IdxGridSize FROM GDB_GeomColumns"), "25.0\n");
    // The value was given as "front" and is stored in capitals when it comes through the front
    // end. Called directly, the command kept the "abc" of the first test as it was given.
    EXPECT_EQ(Sqlite(mdb, "SELECT group_concat(Tag) FROM Lines"), "FRONT,FRONT,FRONT\n");
    EXPECT_NE(orxtest::ReadBytes(log).find("Done: n. 3 features added to Access GeoDatabase."), std::string::npos);
}

// --- the converter's copies into GeoDatabases -------------------------------------------------------

namespace {

// The percentages a conversion reports.
std::vector<long>* g_percents = nullptr;

// Collects the progress of a conversion while it lives. The converter takes its notifier through a
// static call and the callback captures nothing, so both it and g_percents are shared by the whole
// process: only one Percents may live at a time. The tests put it in a block of its own to end it
// before they go on.
struct Percents {
    Percents()
    {
        g_percents = &values;
        notifier.m_pfnProgress = [](const char* text) {
            const std::string s = text;
            // The number is read from the last line of the text. If there is no line feed, rfind
            // gives npos, adding 1 wraps to 0, and the whole text is read. Anything after the
            // digits is ignored, but a text without a number there would make stol throw.
            g_percents->push_back(std::stol(s.substr(s.rfind('\n') + 1)));
        };
        CGeographicConverter::SetAdvanceNotifier(&notifier);
    }
    ~Percents()
    {
        // Taken from the converter first, which would otherwise be left with the address of a
        // notifier about to be destroyed.
        CGeographicConverter::SetAdvanceNotifier(nullptr);
        g_percents = nullptr;
    }
    CAdvanceNotifier notifier;
    std::vector<long> values;
};

}  // namespace

TEST(GeoDatabaseConverter, FilesAndAccessClassesIntoAccess)
{
    auto dir = FreshDir("gdbconv_converter");
    const std::string shp = WriteNumbered(dir, 5, true);
    const std::string mdb = (dir / "out.mdb").string();
    {
        Percents p;
        ASSERT_EQ(CGeographicConverter::Shapefile2GeoDatabaseACCESS(shp.c_str(), mdb.c_str(), "Lines"), 1);
        // One report per feature: each of the five is 20 percent.
        EXPECT_EQ(p.values, (std::vector<long>{20, 40, 60, 80, 100}));
    }
    const CGeoDatabaseConnectInfo info(mdb.c_str(), 10000);
    const ReadBack lines = ReadClass(info, "Lines");
    ASSERT_EQ(lines.count, 5);
    EXPECT_EQ(lines.x[4], (std::vector<double>{5, 5.25}));
    EXPECT_EQ(lines.y[4], (std::vector<double>{10, 10.5}));
    EXPECT_EQ(Value(lines.attributes[4], "NAME"), "n5");
    EXPECT_EQ(Sqlite(mdb, "SELECT group_concat(name, ',') FROM pragma_table_info('Lines')"),
              "OBJECTID,SHAPE,NAME,VAL,Shape_Length\n");
    // No grid is passed to the converter, so these are its own values: origin 0, 0 and a cell size
    // of 1000, against the 10 that the command tests pass.
    EXPECT_EQ(Sqlite(mdb, "SELECT IdxOriginX, IdxOriginY, IdxGridSize FROM GDB_GeomColumns WHERE TableName = 'Lines'"),
              "0.0|0.0|1000.0\n");
    EXPECT_EQ(Sqlite(mdb, "SELECT group_concat(OBJECTID) FROM Lines"), "1,2,3,4,5\n");

    // A class that exists already is refused.
    EXPECT_EQ(CGeographicConverter::Shapefile2GeoDatabaseACCESS(shp.c_str(), mdb.c_str(), "Lines"), 0);
    // SHP2ACC appends to a class that exists; the converter gives 0 and leaves the five features
    // as they were.
    EXPECT_EQ(ReadClass(info, "Lines").count, 5);

    // Between Access classes: the source's object ids and measures stay
    // behind, the writer numbers the copy.
    const std::string other = (dir / "other.mdb").string();
    ASSERT_EQ(CGeographicConverter::GeoDatabaseACCESS2GeoDatabaseACCESS(mdb.c_str(), "Lines", other.c_str(), "Copy"), 1);
    EXPECT_EQ(Sqlite(other, "SELECT group_concat(name, ',') FROM pragma_table_info('Copy')"),
              "OBJECTID,SHAPE,NAME,VAL,Shape_Length\n");
    const ReadBack copy = ReadClass(CGeoDatabaseConnectInfo(other.c_str(), 10000), "Copy");
    ASSERT_EQ(copy.count, 5);
    EXPECT_EQ(copy.x, lines.x);
    EXPECT_EQ(Value(copy.attributes[2], "VAL"), "3");

    // A file set: its counter column holds the record numbers.
    const std::string orx = (dir / "set.orx").string();
    ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(shp.c_str(), orx.c_str()), 1);
    ASSERT_EQ(CGeographicConverter::Orbal2GeoDatabaseACCESS(orx.c_str(), mdb.c_str(), "Numbered"), 1);
    const ReadBack set = ReadClass(info, "Numbered");
    ASSERT_EQ(set.count, 5);
    // Index 3 is record 4, as the record numbers start at 1.
    EXPECT_EQ(Value(set.attributes[3], "OrbalCounter"), "4");
    EXPECT_EQ(Value(set.attributes[3], "NAME"), "n4");
    EXPECT_NEAR(set.x[3][1], 4.25, 1e-6);
}

TEST(GeoDatabaseConverter, EmptySourcesMissingSourcesAndRefusedFeatures)
{
    dbtest::ResetSwitches();
    auto dir = FreshDir("gdbconv_converter_bad");
    const std::string mdb = (dir / "out.mdb").string();
    const std::string empty = WriteNumbered(dir, 0, false, "empty");
    {
        Percents p;
        EXPECT_EQ(CGeographicConverter::Shapefile2GeoDatabaseACCESS(empty.c_str(), mdb.c_str(), "Empty"), 1);
        // Progress is reported as features are copied, so an empty source gives none at all, yet
        // the conversion succeeds and the class is there to be read with no features.
        EXPECT_TRUE(p.values.empty());
        EXPECT_EQ(ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Empty").count, 0);
    }
    {
        Percents p;
        EXPECT_EQ(CGeographicConverter::Shapefile2GeoDatabaseACCESS((dir / "none.shp").c_str(), mdb.c_str(), "X"), 0);
        // Source and destination are the same existing database here, so it is the missing class
        // alone that makes the call fail.
        EXPECT_EQ(CGeographicConverter::GeoDatabaseACCESS2GeoDatabaseACCESS(mdb.c_str(), "None", mdb.c_str(), "X"), 0);
        EXPECT_TRUE(p.values.empty());
        EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM GDB_GeomColumns WHERE TableName = 'X'"), "0\n");
    }
    // A table waiting under the class's name refuses feature 3: the copy
    // gives 0, one report goes to the database error log, and no class is
    // registered.
    const std::string shp = WriteNumbered(dir, 5);
    Sqlite(mdb, "CREATE TABLE Lines (NAME text, VAL int); CREATE TRIGGER refuse BEFORE INSERT ON Lines WHEN "
                "NEW.VAL = 3 BEGIN SELECT RAISE(ABORT, 'feature refused'); END");
    dbtest::ResetSwitches();
    EXPECT_EQ(CGeographicConverter::Shapefile2GeoDatabaseACCESS(shp.c_str(), mdb.c_str(), "Lines"), 0);
    const std::string log = dbtest::LogText();
    const size_t at = log.find("feature refused");
    EXPECT_NE(at, std::string::npos) << log;
    // Looks for a second report just behind the start of the first: the failure must be logged
    // once, not again on the way out.
    EXPECT_EQ(log.find("feature refused", at + 1), std::string::npos) << log;
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM GDB_GeomColumns WHERE TableName = 'Lines'"), "0\n");
    // Features 1 and 2 passed the trigger before feature 3 was refused. An empty table shows that
    // they were taken back as well.
    EXPECT_EQ(Sqlite(mdb, "SELECT count(*) FROM Lines"), "0\n");
}

// --- object ids through the front end -----------------------------------------------------------

TEST(GeoDatabaseConversions, FrontEndNeverGivesADeletedIdAgain)
{
    auto dir = FreshDir("gdbconv_ids");
    const std::string three = WriteNumbered(dir, 3, false, "three");
    const std::string one = WriteNumbered(dir, 1, false, "one");
    const std::string mdb = (dir / "ids.mdb").string();
    const std::string log = " -LOG '" + (dir / "run.log").string() + "'";
    int status = -1;
    // Each step is a separate run of the program, so nothing held in memory can carry the highest
    // id over to the next one; it has to come from the file.
    std::string out = RunCommand(std::string(QZORXCMD) + " SHP2ACC '" + three + "' '" + mdb + "' Lines" + log, &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    out = RunCommand(std::string(QZORXCMD) + " ACC_FC_DeleteFeatures '" + mdb + "' Lines" + log, &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    ASSERT_EQ(Sqlite(mdb, "SELECT COUNT(*) FROM Lines"), "0\n");
    out = RunCommand(std::string(QZORXCMD) + " SHP2ACC '" + one + "' '" + mdb + "' Lines" + log, &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    // The first load used ids 1 to 3 and the deletion emptied the table. Numbering from the
    // highest id still present would start at 1 again; the new feature must get 4.
    EXPECT_EQ(Sqlite(mdb, "SELECT OBJECTID FROM Lines"), "4\n");
    // The index row has to carry the same new id, or a spatial search would not lead to the
    // feature. SQLite ignores case in table names, so this is the table called Lines_SHAPE_index
    // elsewhere.
    EXPECT_EQ(Sqlite(mdb, "SELECT IndexedObjectId FROM Lines_Shape_index"), "4\n");
}
