// SQL_FC_Group on a SQL Server-kind GeoDatabase (the PostgreSQL of the test
// fixture): groups read back through the GeoDatabase reader, the transcript,
// commits, failures and the clean-up of the temporary cell files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Commands.h"
#include "FeatureGrouping.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSuite.h"
#include "GeoDatabaseUtility.h"
#include "GeoDatabaseWriter.h"
#include "Home.h"
#include "TempFiles.h"
#include "../../tests/OrxTestSupport.h"

namespace fs = std::filesystem;
using orxtest::Arr;
using orxtest::Field;
using orxtest::Sizes;

namespace {

// Collects what a command sends to its notifier. The hooks are plain function pointers without a
// context argument, so they find their object through s_current, which the constructor points at
// the newest Transcript. An older one keeps the text it has but receives no more, and after a
// destructor has run no object is current; give each run a fresh Transcript and do not hand an
// older notifier to a later run.
class Transcript {
public:
    Transcript()
    {
        s_current = this;
        notifier.m_pfnConsole = [](const char* t) { s_current->console += t; };
        notifier.m_pfnLogfile = [](const char* t) { s_current->log += t; };
    }
    ~Transcript() { s_current = nullptr; }
    // The log opens with a date and a time before a row of 87 stars, which change from run to run.
    // Those two words become TIME, so that the rest can be compared exactly; only the first match
    // is replaced.
    std::string MaskedLog() const
    {
        static const std::regex time("^\\S+ \\S+ (\\*{87})");
        return std::regex_replace(log, time, "TIME $1", std::regex_constants::format_first_only);
    }
    CAdvanceNotifier notifier;
    std::string console, log;

private:
    static Transcript* s_current;
};
Transcript* Transcript::s_current = nullptr;

const std::string kBanner = "Qzorx vector data commands\nCopyright (C) the Vortana3D developers\n\n";
// Must have as many stars as the pattern in MaskedLog asks for, or the expected log text will not
// match.
const std::string kStars(87, '*');
// An unusual text, so that finding it in a console or log can only mean that the password was
// printed.
const char* const kPassword = "pw-Grp42";

// One input feature of a single part; x and y must have the same length, because MakeInput takes
// the part size from x.
struct Line {
    std::string value;
    std::vector<double> x, y;
};

// One feature read back. The x values of its parts follow one another, and parts tells where to
// cut: sizes {2, 2} with four x values are two lines of two vertices.
struct Output {
    std::string value;
    std::vector<unsigned> parts;
    std::vector<double> x;
};

// The temporary folders of the grouping now present.
std::vector<std::string> GroupingFolders()
{
    std::vector<std::string> out;
    const fs::path base = vortana::PrivateTempFolder();
    // directory_iterator throws on a folder that does not exist, and before the first grouping the
    // base folder may not be there yet.
    if (base.empty() || !fs::exists(base)) return out;
    for (const auto& e : fs::directory_iterator(base))
        if (e.path().filename().string().rfind("FCG", 0) == 0) out.push_back(e.path().string());
    return out;
}

// Base of the tests below. It compares the grouping's temporary folders before and after each
// test, so that a test fails when a run leaves one behind, whether that run succeeded or not.
class GridLoadersPostgres : public gdbtest::GeoDatabaseSuite {
protected:
    void SetUp() override
    {
        gdbtest::GeoDatabaseSuite::SetUp();
        info.m_SQLPassword = kPassword;
        // Folders that were there already, perhaps from another process, are noted so that they do
        // not count against this test.
        before = GroupingFolders();
    }
    void TearDown() override
    {
        EXPECT_EQ(GroupingFolders(), before);
        gdbtest::GeoDatabaseSuite::TearDown();
    }
    // A polyline class with a text column VAL (width valueSize).
    void MakeInput(const char* name, const std::vector<Line>& lines, long valueSize = 20)
    {
        // The helper returns void because the ASSERT macros need that; a failed one leaves this
        // function, not the calling test.
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("VAL", adVarWChar, valueSize));
        ASSERT_EQ(w.BeginCreate(info, name, fields, SHP_POLYLINE, "SHAPE", 0, 0, 1000, 0), 1);
        for (const Line& l : lines) {
            // The whole line is one part; z and m stay empty.
            CUIntArray parts = Sizes({static_cast<unsigned>(l.x.size())});
            CArray<double> x = Arr(l.x), y = Arr(l.y), z, m;
            CMap<CString, COleVariant> values;
            values.SetAt("VAL", COleVariant(l.value.c_str()));
            ASSERT_EQ(w.AddFeature(parts, x, y, z, m, values), 1);
        }
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    }
    // Runs the command with fixed grid settings and returns its result, 1 for success and 0 for
    // failure. A null where selects all features, and a cell size of 0 leaves the size to the
    // command.
    int Group(const char* in, const char* attribute, double cell, const char* out, Transcript* t,
              _ORX_ErrorMode mode = ORX_ERRORMODE_STOP, const char* where = nullptr)
    {
        return CCommands::Sql_FC_Group(info.m_SQLServerName, info.m_SQLDatabaseName, "postgres", kPassword, in, where,
                                       attribute, cell, out, t ? &t->notifier : nullptr, mode, 0, 0, 1000, 10000,
                                       nullptr);
    }
    std::vector<Output> ReadOutput(const char* name)
    {
        std::vector<Output> out;
        CGeoDatabaseReader r;
        CString fc = name;
        if (!r.Open(info, fc, nullptr)) {
            // ASSERT cannot be used in a function that returns a value, so a failed open is
            // recorded here and an empty list returned.
            ADD_FAILURE() << "cannot open " << name;
            return out;
        }
        r.MoveFirst();
        while (!r.IsEOF()) {
            r.ReadFeature();
            // The arrays are sized for the feature just read before m_PartSizes and m_X are copied
            // out.
            r.SetArraySize();
            out.push_back({r.GetCurrentFieldValueAsString("VAL").str(), r.m_PartSizes.vec(), r.m_X.vec()});
            r.NextFeature();
        }
        r.Close();
        return out;
    }
    std::string DatabaseText() const { return info.m_SQLServerName.str() + "\\" + info.m_SQLDatabaseName.str(); }

    std::vector<std::string> before;
};

}  // namespace

TEST_F(GridLoadersPostgres, GroupsByValueAndCell)
{
    // The anchor puts the extent's corner, the grid origin, at (0, 0).
    MakeInput("Roads", {{"Z0", {0, 0}, {0, 0.1}},
                        {"A", {500, 500}, {0, 0.1}},
                        {"B", {501, 501}, {0, 0.1}},
                        {"B", {1500, 1499}, {0, 0.1}},
                        {"C", {1500.5, 1500.5}, {0, 0.1}},
                        {"D", {400, 1600}, {0, 0.1}},
                        {"b", {1000, 1000}, {0, 0.1}}});
    // With cell 1000 the expected groups put a boundary at 500 and at 1500, the latter still
    // belonging to the lower cell: the B lines at 501 and at 1500 share a cell, while C at 1500.5
    // is in the next. D runs from 400 to 1600 and so meets three cells.
    Transcript t;
    // The cell size is given as 0 and the transcript shows the 1000 that the command settled on.
    ASSERT_EQ(Group("Roads", "VAL", 0, "Grouped", &t), 1) << t.console;
    const std::string lines = "SQL Server database:        " + DatabaseText() +
                              "\nInput Feature Class:        Roads\nInput feature selection:    All features\n"
                              "Grid Cellsize:              1000\nOutput Feature Class:       Grouped\n"
                              "Error mode:                 Stop at first error\n";
    const std::string done = "\nDone: n. 8 features added to SQL Server GeoDatabase.\n\n";
    // The console gets the banner, the heading and the progress lines on top of what goes to the
    // log, so the two expected texts share the blocks built above.
    EXPECT_EQ(t.console, kBanner + "SQL_FC_Group: Group features in a SQL Server Geodatabase Feature Class\n\n" + lines +
                             "\nN. 7 features to process from input geodatabase.\n\nProcessing     "
                             "\nAdding records     \n" + done + "\nRemoving temporary files...");
    EXPECT_EQ(t.MaskedLog(), "TIME " + kStars + "\n" + lines + "\n" + done);
    EXPECT_EQ(t.console.find(kPassword), std::string::npos);

    const std::vector<Output> out = ReadOutput("Grouped");
    ASSERT_EQ(out.size(), 8u);
    std::vector<std::string> values;
    // Eight groups: one each for Z0, A, B, C and b, and three for D. They stand in the order in
    // which their values first occur in the input, and b is kept apart from B.
    for (const Output& o : out) values.push_back(o.value);
    EXPECT_EQ(values, (std::vector<std::string>{"Z0", "A", "B", "C", "D", "D", "D", "b"}));
    EXPECT_EQ(out[1].x, (std::vector<double>{500, 500}));
    // The two B lines become one feature of two parts; their vertices keep the direction and order
    // they had in the input.
    EXPECT_EQ(out[2].parts, (std::vector<unsigned>{2, 2}));
    EXPECT_EQ(out[2].x, (std::vector<double>{501, 501, 1500, 1499}));
    EXPECT_EQ(out[3].x, (std::vector<double>{1500.5, 1500.5}));
    // The new class holds the grouping attribute only, beside its own columns.
    EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM information_schema.columns WHERE table_name = 'grouped' "
                                  "AND column_name = 'val'")
                                .rows.at(0)
                                .at(0)),
              1);

    // Appending to the existing class, with a selection.
    Transcript t2;
    // The selection leaves the two B lines, which form one group again. It is added to the class
    // made above, so 8 features become 9.
    ASSERT_EQ(Group("Roads", "VAL", 1000, "Grouped", &t2, ORX_ERRORMODE_GO, "VAL = 'B'"), 1) << t2.console;
    EXPECT_NE(t2.console.find("Selecting features... Done: n. 2 features selected.\n\n"), std::string::npos);
    EXPECT_EQ(ReadOutput("Grouped").size(), 9u);
}

TEST_F(GridLoadersPostgres, CommitsEveryHundredGroupsAndRepeatsAfterAFailureUnderGo)
{
    // Each line has its own value and its own place on the diagonal, so 250 lines make 250 groups.
    std::vector<Line> lines;
    for (int i = 0; i < 250; ++i) {
        // Group 101 (zero-based 100) carries a value too long for the output.
        const std::string v = i == 100 ? "TOO-LONG-VALUE" : "v" + std::to_string(i);
        lines.push_back({v, {double(i) * 1000, double(i) * 1000}, {0, 0.1}});
    }
    MakeInput("Many", lines);
    Transcript t;
    ASSERT_EQ(Group("Many", "VAL", 1000, "Out", &t), 1) << t.console;
    // Returns the counts named in the commit messages, in the order of the messages. The pattern
    // is static because the iterator keeps a pointer to it.
    auto commits = [](const std::string& s) {
        std::vector<std::string> out;
        static const std::regex re("Committing and reopening in update mode \\(added (\\d+) features\\)");
        for (std::sregex_iterator it(s.begin(), s.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
        return out;
    };
    // A message comes after 100 and after 200 groups; the last 50 are committed by the normal end
    // of the run, without one.
    EXPECT_EQ(commits(t.console), (std::vector<std::string>{"100", "200"}));
    EXPECT_EQ(commits(t.log), (std::vector<std::string>{"100", "200"}));
    EXPECT_EQ(ReadOutput("Out").size(), 250u);

    // An output whose VAL column is too narrow for group 101.
    MakeInput("Narrow", {{"v0", {0, 0}, {0, 0.1}}}, 5);
    Transcript g;
    // The output column holds 5 characters: the values up to v249 fit, the long one does not. The
    // input column is 20 wide, so the fault shows when the group is added and not when it is read.
    ASSERT_EQ(Group("Many", "VAL", 1000, "Narrow", &g, ORX_ERRORMODE_GO), 1) << g.console;
    // The number in this message counts from zero, so the 101st group is called 100.
    EXPECT_NE(g.console.find("\nError while processing feature 100 of 250:\n\n"), std::string::npos) << g.console;
    // After the refused group the number added still stands at 100, so the commit at 100 is
    // reported a second time before the run gets to 200.
    EXPECT_EQ(commits(g.console), (std::vector<std::string>{"100", "100", "200"}));
    EXPECT_NE(g.console.find("Done: n. 249 features added"), std::string::npos);
    // One feature was there before the run and 249 of the 250 groups were added to it.
    EXPECT_EQ(ReadOutput("Narrow").size(), 250u);
}

TEST_F(GridLoadersPostgres, FailuresReportAndLeaveNoTemporaryFiles)
{
    MakeInput("Roads", {{"AA", {0, 10}, {0, 10}}, {"BB", {5, 20}, {0, 3}}});
    {
        // The input lacks the grouping attribute: the output is made
        // without it, the first read fails.
        Transcript t;
        // Even in a failing case the check in TearDown applies, so these blocks also show that the
        // temporary folders are gone.
        EXPECT_EQ(Group("Roads", "NOSUCH", 1000, "Out", &t), 0);
        EXPECT_NE(t.console.find("\nError while processing feature 1 (Proc: 0 of 2, Added: 0):\n\nItem cannot be found"),
                  std::string::npos)
            << t.console;
    }
    {
        Transcript t;
        EXPECT_EQ(Group("Absent", "VAL", 1000, "Out2", &t), 0);
        EXPECT_NE(t.console.find("\nFeature Class Absent is not present in input GeoDatabase.\n\n"),
                  std::string::npos);
    }
    {
        // A STOP run that fails in the adding phase: a too narrow column.
        MakeInput("Narrow", {{"x", {0, 0}, {0, 0.1}}}, 1);
        Transcript t;
        EXPECT_EQ(Group("Roads", "VAL", 1000, "Narrow", &t), 0);
        // Both input features were processed before the first addition failed: AA does not fit a
        // column one character wide.
        EXPECT_NE(t.console.find("(Proc: 2 of 2, Added: 0)"), std::string::npos) << t.console;
        // Still the single feature that MakeInput put there.
        EXPECT_EQ(ReadOutput("Narrow").size(), 1u);
    }
}

TEST_F(GridLoadersPostgres, CommandLineWord)
{
    MakeInput("Roads", {{"A", {0, 10}, {0, 10}}, {"A", {5, 1200}, {0, 3}}, {"B", {0, 1}, {0, 1}}});
    char pattern[] = "/tmp/gridloadXXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string log = (dir / "run.log").string();
    // The password goes in through standard input, with a dash in its place among the arguments.
    // The doubled backslash leaves the line break for the shell's printf to make.
    const std::string command = "printf '" + std::string(kPassword) + "\\n' | " + std::string(QZORXCMD) +
                                " sql_fc_group '" + info.m_SQLServerName.str() + "' " +
                                info.m_SQLDatabaseName.str() + " postgres - Roads VAL 1000 Out \"VAL = 'A'\" GO -LOG '" +
                                log + "'";
    int status = -1;
    const std::string out = orxtest::RunCommand(command, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Input feature selection:    VAL = 'A'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error mode:                 Ignore errors\n"), std::string::npos) << out;
    // A from (0..10) is in column 0, the second A reaches column 1.
    EXPECT_NE(out.find("\nDone: n. 2 features added to SQL Server GeoDatabase.\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    EXPECT_EQ(orxtest::ReadBytes(log).find(kPassword), std::string::npos);
    // The selection drops the B line. The two A lines share column 0, and the part of the second
    // one in column 1 makes the other group.
    EXPECT_EQ(ReadOutput("Out").size(), 2u);
    fs::remove_all(dir);
}

// --- ANT2SQL ---------------------------------------------------------------------------------------

namespace {

// One record as the command stores it (both texts present).
std::string AntRecord(const std::string& text, std::vector<double> d, double v12, const std::string& text2)
{
    // The layout is: length of the text as a 4-byte integer, the text without a terminator, the
    // doubles, five 4-byte integers, one more double, then the second text with its length. For
    // "Left" and "l2" with six doubles that is 4 + 4 + 48 + 20 + 8 + 4 + 2 = 90 bytes.
    std::string out;
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    const int32_t n1 = int32_t(text.size()), n2 = int32_t(text2.size());
    put(&n1, 4), out += text;
    for (double v : d) put(&v, 8);
    // The integers are fixed at 1 to 5, so an input line checked against this record must have 1 2
    // 3 4 5 in those places.
    for (uint32_t u : {1u, 2u, 3u, 4u, 5u}) put(&u, 4);
    put(&v12, 8);
    put(&n2, 4), out += text2;
    return out;
}

}  // namespace

TEST_F(GridLoadersPostgres, Ant2SqlCellsHoldTheirRecords)
{
    char pattern[] = "/tmp/antpgXXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string ant = (dir / "labels.ant").string();
    // Extent 0..20 × 0..10, cell 10: the cells [0,10] and [10,20] of one row
    // (a row starts only below the top). "Edge" ends on x = 10 and lands in
    // both.
    orxtest::WriteBytes(ant, "Left\n0 0 5 0 0 0 1 2 3 4 5 2.5\nl2\n"
                             "Edge\n4 1 10 1 0 0 1 2 3 4 5\ne2\n"
                             "Top\n15 10 20 10 0 0 1 2 3 4 5 0\nt2\n");
    // The cells have no attribute of their own to compare; the test reads the stored bytes back
    // and checks them against records built by AntRecord.
    Transcript t;
    ASSERT_EQ(CCommands::Ant2Sql(ant.c_str(), 10, info.m_SQLServerName, info.m_SQLDatabaseName, "postgres", kPassword,
                                 "Labels", &t.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              1)
        << t.console;
    EXPECT_NE(t.console.find("\n\nN. 3 annotations to process in input file.\n"), std::string::npos) << t.console;
    EXPECT_NE(t.console.find("\nDone: n. 2 features added to SQL Server GeoDatabase.\n\n"), std::string::npos);
    EXPECT_EQ(t.console.find(kPassword), std::string::npos);

    const std::string left = AntRecord("Left", {0, 0, 5, 0, 0, 0}, 2.5, "l2");
    // The line for Edge ends after eleven numbers. The twelfth is optional, and the record then
    // holds 1.0 in its place.
    const std::string edge = AntRecord("Edge", {4, 1, 10, 1, 0, 0}, 1.0, "e2");
    const std::string top = AntRecord("Top", {15, 10, 20, 10, 0, 0}, 0, "t2");
    CGeoDatabaseReader r;
    CString fc = "Labels";
    ASSERT_TRUE(r.Open(info, fc, nullptr));
    std::vector<std::string> blobs;
    std::vector<std::vector<double>> xs;
    r.MoveFirst();
    while (!r.IsEOF()) {
        r.ReadFeature();
        r.SetArraySize();
        const int id = r.GetObjectID();
        const long size = r.GetBinaryFieldSize(id, "___ANT_TEXT_FIELD___");
        // A size below zero would turn into a huge length when cast, so it is raised to 0 first
        // and the value is then not fetched.
        std::string b(static_cast<size_t>(std::max(size, 0L)), '\0');
        if (size > 0) r.GetBinaryFieldValue(id, "___ANT_TEXT_FIELD___", reinterpret_cast<unsigned char*>(b.data()), size);
        blobs.push_back(b);
        xs.push_back(r.m_X.vec());
        r.NextFeature();
    }
    r.Close();
    // A cell holds its records one after the other in the order of the file. Edge reaches x = 10,
    // the border of both cells, and is stored twice.
    EXPECT_EQ(blobs, (std::vector<std::string>{left + edge, edge + top}));
    ASSERT_EQ(xs.size(), 2u);
    // The shape of a cell is its rectangle as a closed ring of five vertices, the first repeated
    // at the end.
    EXPECT_EQ(xs[1], (std::vector<double>{10, 20, 20, 10, 10}));

    // An empty file: nothing written, no cell-size check.
    const std::string empty = (dir / "empty.ant").string();
    orxtest::WriteBytes(empty, "");
    // A cell size of 0 is accepted here because there is nothing to lay a grid over; the same 0 is
    // refused below once there are annotations without height.
    Transcript e;
    EXPECT_EQ(CCommands::Ant2Sql(empty.c_str(), 0, info.m_SQLServerName, info.m_SQLDatabaseName, "postgres",
                                 kPassword, "Empty", &e.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              1);
    EXPECT_NE(e.console.find("\nDone: n. 0 features added to SQL Server GeoDatabase.\n\n"), std::string::npos);

    // All annotations on one horizontal line: the automatic size is 0.
    orxtest::WriteBytes(empty, "a\n0 0 10 0 0 0 0 0 0 0 0\nb\n");
    Transcript z;
    EXPECT_EQ(CCommands::Ant2Sql(empty.c_str(), 0, info.m_SQLServerName, info.m_SQLDatabaseName, "postgres",
                                 kPassword, "Flat", &z.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              0);
    EXPECT_NE(z.console.find("\nInvalid annotation cell size.\n\n"), std::string::npos) << z.console;
    // The destination opens while the file is read; a refused grid leaves it
    // as it was: no new class, an existing one unchanged.
    EXPECT_EQ(CGeoDatabaseUtility::ExistFeatureClass(info, "Flat"), 0);
    // The same refused input, this time aimed at the class that was filled above.
    Transcript z2;
    EXPECT_EQ(CCommands::Ant2Sql(empty.c_str(), 0, info.m_SQLServerName, info.m_SQLDatabaseName, "postgres",
                                 kPassword, "Labels", &z2.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              0);
    EXPECT_EQ(ReadOutput("Labels").size(), 2u);

    // A missing input file is reported with its full path and ends the run with 0.
    Transcript m;
    EXPECT_EQ(CCommands::Ant2Sql((dir / "none.ant").c_str(), 0, info.m_SQLServerName, info.m_SQLDatabaseName,
                                 "postgres", kPassword, "None", &m.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000,
                                 nullptr),
              0);
    EXPECT_NE(m.console.find("\nError while opening input file " + (dir / "none.ant").string() + ":\n\nAborted.\n\n"),
              std::string::npos);
    fs::remove_all(dir);
}

// A load refused before its creation leaves a database without a
// GeoDatabase as it was, though its connections, stage and system tables
// were made while the input was read; the next load creates them.
TEST_F(GridLoadersPostgres, Ant2SqlRefusedIntoANewDatabaseLeavesItAsItWas)
{
    char pattern[] = "/tmp/antnewXXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string ant = (dir / "flat.ant").string();
    // Counts the entries of pg_class in the public schema. Indexes and sequences are listed there
    // as well as tables, so a leftover of those kinds would show too.
    auto relations = [&] {
        return VariantToLong(
            Query("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
                  "'public'")
                .rows.at(0)
                .at(0));
    };
    // Taken before the first load, since that load is what might leave something behind.
    const long before = relations();
    orxtest::WriteBytes(ant, "a\n0 0 10 0 0 0 0 0 0 0 0\nb\n");
    Transcript t;
    EXPECT_EQ(CCommands::Ant2Sql(ant.c_str(), 0, info.m_SQLServerName, info.m_SQLDatabaseName, "postgres", kPassword,
                                 "Flat", &t.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              0);
    EXPECT_NE(t.console.find("\nInvalid annotation cell size.\n\n"), std::string::npos) << t.console;
    EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(info), 0);
    // The count is the same as before, so the tables prepared while the input was read are gone
    // again, not just unregistered.
    EXPECT_EQ(relations(), before);

    // Differs from the refused input in the fifth number, 1 in place of 0, and the cell size is
    // now given as 5. With these the load goes through.
    orxtest::WriteBytes(ant, "a\n0 0 10 0 1 0 0 0 0 0 0\nb\n");
    Transcript u;
    EXPECT_EQ(CCommands::Ant2Sql(ant.c_str(), 5, info.m_SQLServerName, info.m_SQLDatabaseName, "postgres", kPassword,
                                 "Labels", &u.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              1)
        << u.console;
    EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(info), 1);
    EXPECT_EQ(CGeoDatabaseUtility::ExistFeatureClass(info, "Labels"), 1);
    EXPECT_GT(Count("Labels"), 0);
    // Exactly one row: the refused load left none that the second creation would have doubled.
    EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM GDB_Release").rows.at(0).at(0)), 1);
    fs::remove_all(dir);
}

// 2,500 cells in batches of 1,000, a trigger refusing cell 1,500: the cells
// go in many to a statement, and the batch holding the refused one is
// written again cell by cell, with the report, count and commits that
// writing each cell on its own gives.
TEST_F(GridLoadersPostgres, Ant2SqlRefusedCellUnderStopAndGo)
{
    char pattern[] = "/tmp/antrefXXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string ant = (dir / "labels.ant").string();
    std::string text;
    // Text k runs from 10k + 2 to 10k + 5 and from 1 to 8 in height. The extent is 2 to 24995 wide
    // and 7 high, so a cell size of 10 gives 2,500 columns in a single row.
    for (int k = 0; k < 2500; ++k)
        text += "A" + std::to_string(k) + "\n" + std::to_string(10 * k + 2) + " 1 " + std::to_string(10 * k + 5) +
                " 8 0 0 1 2 3 4 5\nb\n";
    orxtest::WriteBytes(ant, text);
    const std::string empty = (dir / "empty.ant").string();
    orxtest::WriteBytes(empty, "");
    // Each mode gets a class of its own, so that what the first run stored does not enter the
    // counts of the second.
    for (const _ORX_ErrorMode mode : {ORX_ERRORMODE_STOP, ORX_ERRORMODE_GO}) {
        const std::string fc = mode == ORX_ERRORMODE_GO ? "CellsGo" : "CellsStop";
        std::string table = fc;
        // The server keeps table names in lower case, so the trigger statement names the table
        // that way. The cast is needed because tolower is undefined for negative character values.
        for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Loading an empty file creates the class without cells. The table has to exist before the
        // trigger can be put on it, and the trigger before the real load starts.
        ASSERT_EQ(CCommands::Ant2Sql(empty.c_str(), 10, info.m_SQLServerName, info.m_SQLDatabaseName, "postgres",
                                     kPassword, fc.c_str(), nullptr, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
                  1);
        // OR REPLACE because the second pass of the loop defines the same function again. An
        // exception raised in the trigger fails the whole INSERT statement, including the other
        // rows sent with it.
        Run("CREATE OR REPLACE FUNCTION refuse_1500() RETURNS trigger AS $$ BEGIN IF NEW.objectid = 1500 THEN "
            "RAISE EXCEPTION 'cell refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        Run(("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION refuse_1500()").c_str());
        Transcript t;
        const int result = CCommands::Ant2Sql(ant.c_str(), 10, info.m_SQLServerName, info.m_SQLDatabaseName,
                                              "postgres", kPassword, fc.c_str(), &t.notifier, mode, 0, 0, 100, 10000,
                                              nullptr);
        // After the heading come a line of two words and two more lines, and the server's message
        // must be in the fourth.
        const std::regex report("\\nError while processing feature 1500:\\n\\n\\S+ \\S+\\n[^\\n]*\\n[^\\n]*\\n[^\\n]*cell refused");
        EXPECT_TRUE(std::regex_search(t.console, report)) << t.console;
        // Cells 1499 and 1501 travel in the same batch as the refused one, so a report on either
        // would mean that the batch failure had been pinned on the wrong cell.
        EXPECT_EQ(t.console.find("Error while processing feature 1499"), std::string::npos);
        EXPECT_EQ(t.console.find("Error while processing feature 1501"), std::string::npos);
        if (mode == ORX_ERRORMODE_STOP) {
            EXPECT_EQ(result, 0);
            // The first batch was committed; the work after it is gone.
            EXPECT_EQ(Count(fc.c_str()), 1000);
        } else {
            EXPECT_EQ(result, 1) << t.console;
            // 2,500 cells less the refused one.
            EXPECT_NE(t.console.find("\nDone: n. 2499 features added to SQL Server GeoDatabase.\n\n"), std::string::npos)
                << t.console;
            EXPECT_EQ(Count(fc.c_str()), 2499);
            // The spatial index must agree with the table: an entry for the refused cell, or one
            // missing from the repeated batch, would change this count.
            EXPECT_EQ(Count((fc + "_ANNO_RECT_SHAPE_index").c_str()), 2499);
            // The refused cell leaves a gap: 1499 and 1501 are present with 1500 missing, so the
            // later cells keep the ids they would have had without the failure.
            const GeoDatabaseRows ids = Query(("SELECT MIN(OBJECTID), MAX(OBJECTID), COUNT(*) FROM [" + fc +
                                               "] WHERE OBJECTID BETWEEN 1499 AND 1501")
                                                  .c_str());
            EXPECT_EQ(VariantToLong(ids.rows.at(0).at(0)), 1499);
            EXPECT_EQ(VariantToLong(ids.rows.at(0).at(1)), 1501);
            EXPECT_EQ(VariantToLong(ids.rows.at(0).at(2)), 2);
        }
    }
    fs::remove_all(dir);
}

TEST_F(GridLoadersPostgres, Ant2SqlCommandLineWordAndTranscript)
{
    char pattern[] = "/tmp/antwordXXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string ant = (dir / "a.ant").string(), log = (dir / "run.log").string();
    orxtest::WriteBytes(ant, "A\n0 0 100 0 0 0 0 0 0 0 0 1\nx\nB\n0 40 1 40 0 0 0 0 0 0 0 1\ny\n");
    // The cell size 0 asks for the automatic choice.
    const std::string command = "printf '" + std::string(kPassword) + "\\n' | " + std::string(QZORXCMD) +
                                " ant2sql '" + ant + "' 0 '" + info.m_SQLServerName.str() + "' " +
                                info.m_SQLDatabaseName.str() + " postgres - Labels GO -LOG '" + log + "'";
    int status = -1;
    const std::string out = orxtest::RunCommand(command, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // Extent 100 × 40: cells of 4, 25 columns of 10 rows; A runs along the
    // bottom row (25 cells), B touches the top edge of the first column.
    const std::string lines = "Input .ant file:            " + ant + "\nOutput SQL Server database: " + DatabaseText() +
                              "\nOutput Feature Class:       Labels\nError mode:                 Ignore errors\n";
    // The output is compared as a whole, so an extra or changed line anywhere in it fails the
    // test.
    EXPECT_EQ(out, kBanner + "ANT2SQL: Conversion from .ant format to SQL Server GeoDatabase\n\n" + lines +
                       "\n\nAnalyzing input data...\n\nN. 2 annotations to process in input file.\n"
                       "\nProcessing     \nWriting        \n\nDone: n. 26 features added to SQL Server GeoDatabase.\n\n");
    const std::string logText = orxtest::ReadBytes(log);
    EXPECT_NE(logText.find(lines + "\nDone: n. 26 features added to SQL Server GeoDatabase.\n\n"), std::string::npos)
        << logText;
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    EXPECT_EQ(logText.find(kPassword), std::string::npos);
    fs::remove_all(dir);
}

// --- what the grid loaders refuse, through the front end --------------------------------------------

namespace {

// An exit of -1 means that the command did not end through a normal exit.
struct FrontEndRun {
    int exit = -1;
    std::string out;
};

}  // namespace

// Runs the command-line program itself, so that exit codes and printed text are checked together,
// while the database helpers of the base class show what was stored.
class GridLoadersFrontEnd : public GridLoadersPostgres {
protected:
    // env: variables of the run ("NAME='value' ").
    FrontEndRun Qzorx(const std::string& words, const std::string& env = "")
    {
        char pattern[] = "/tmp/gridfrontXXXXXX";
        const fs::path dir = mkdtemp(pattern);
        FrontEndRun r;
        int status = -1;
        // The variables stand after the pipe sign, directly before the program, because a shell
        // applies such a prefix to that one command; before printf they would not reach the
        // program.
        r.out = orxtest::RunCommand("printf '" + std::string(kPassword) + "\\n' | " + env + std::string(QZORXCMD) + " " +
                                        words + " -LOG '" + (dir / "run.log").string() + "'",
                                    &status);
        // WEXITSTATUS has a meaning only after a normal exit, so that is tested first.
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        fs::remove_all(dir);
        return r;
    }
    std::string Server() const
    {
        return "'" + info.m_SQLServerName.str() + "' " + info.m_SQLDatabaseName.str() + " postgres -";
    }
    bool Registered(const char* name)
    {
        try {
            // The library throws when the database has no GeoDatabase, which for these tests is
            // the same answer as a class that is not registered.
            return CGeoDatabaseUtility::ExistFeatureClass(info, name) != 0;
        } catch (...) {
            return false;  // no GeoDatabase at all
        }
    }
};

TEST_F(GridLoadersFrontEnd, GroupingRefusesACellSizeThatGivesAFeatureTooManyCells)
{
    // Two 100 m lines; a cell size in the wrong units (1e-7) would give each
    // a thousand million cells.
    MakeInput("Roads", {{"A", {0, 100}, {0, 0}}, {"B", {0, 0}, {0, 100}}});
    // GO passes over features that fail, but a refused cell size still ends the run with exit 1.
    FrontEndRun r = Qzorx("SQL_FC_Group " + Server() + " Roads VAL 1e-7 Out GO");
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_NE(r.out.find("cells, more than 1000000.\n\nAborted."), std::string::npos) << r.out;
    EXPECT_FALSE(Registered("Out"));

    // The limit is a setting of the profile.
    const fs::path ini = vortana::ProfileFolder() / "qzorx.ini";
    fs::create_directories(ini.parent_path());
    // The profile belongs to the account that runs the tests, so an existing file is read here and
    // written back at the end; otherwise the small limit would stay in force for later runs.
    const bool had = fs::exists(ini);
    const std::string saved = had ? orxtest::ReadBytes(ini) : "";
    orxtest::WriteBytes(ini.string(), "[Grouping]\nMaxCellsPerFeature=5\n");
    r = Qzorx("SQL_FC_Group " + Server() + " Roads VAL 20 Out");  // 6 cells for each line
    // 100 / 20 = 5, and with column 0 the line covers columns 0 to 5, six cells against a limit of
    // 5.
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_NE(r.out.find("gives the feature 6 cells, more than 5."), std::string::npos) << r.out;
    EXPECT_FALSE(Registered("Out"));
    r = Qzorx("SQL_FC_Group " + Server() + " Roads VAL 25 Out");  // 5 cells
    // 100 / 25 = 4 gives columns 0 to 4. Five cells equal the limit, which is still allowed.
    EXPECT_EQ(r.exit, 0) << r.out;
    // Two lines of five cells each, with different values, so no two of them share a group.
    EXPECT_EQ(ReadOutput("Out").size(), 10u);
    if (had) orxtest::WriteBytes(ini.string(), saved);
    else fs::remove(ini);
}

TEST_F(GridLoadersFrontEnd, GroupingTakesALyingBlobForAnUnreadableFeature)
{
    MakeInput("Roads", {{"A", {0, 10}, {0, 0}}, {"A", {20, 30}, {0, 0}}, {"B", {0, 0}, {0, 10}}});
    // Bytes 41-44 of a polyline blob: its point count.
    Run("UPDATE [Roads] SET [SHAPE] = overlay([SHAPE] placing decode('ffffff7f', 'hex') from 41 for 4) "
        "WHERE OBJECTID = 2");
    // Feature 2 now claims a point count that its stored bytes do not bear out. Under STOP that
    // ends the run before the output is registered.
    FrontEndRun stop = Qzorx("SQL_FC_Group " + Server() + " Roads VAL 1000 Out STOP");
    EXPECT_EQ(stop.exit, 1) << stop.out;
    EXPECT_NE(stop.out.find("Error while processing feature 2:\n\nGeometry cannot be read."), std::string::npos)
        << stop.out;
    EXPECT_FALSE(Registered("Out"));
    FrontEndRun go = Qzorx("SQL_FC_Group " + Server() + " Roads VAL 1000 Out GO");
    // Exit 3 is neither success nor the 1 of an aborted run: the work was finished, but with a
    // feature skipped.
    EXPECT_EQ(go.exit, 3) << go.out;
    EXPECT_NE(go.out.find("Done: n. 2 features added to SQL Server GeoDatabase, 1 skipped."), std::string::npos)
        << go.out;
    const std::vector<Output> out = ReadOutput("Out");
    // The skipped line shares value and cell with the first A, so the groups are still A and B.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].x, (std::vector<double>{0, 10}));  // the group of A holds its readable line only
}

TEST_F(GridLoadersFrontEnd, AnnotationsAlongOneLineAreRefusedWhateverTheCellSize)
{
    char pattern[] = "/tmp/antflatXXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string ant = (dir / "flat.ant").string();
    orxtest::WriteBytes(ant, "A\n0 0 100 0 0 0 0 0 0 0 0 1\nx\nB\n200 0 300 0 0 0 0 0 0 0 0 1\ny\n");
    // Both texts lie on y = 0, so the extent has no height. Neither a given size nor the automatic
    // one can make a row of cells from that, and GO does not change it.
    for (const char* cell : {"10", "0"}) {
        const FrontEndRun r = Qzorx("ANT2SQL '" + ant + "' " + cell + " " + Server() + " Flat GO");
        EXPECT_EQ(r.exit, 1) << cell << "\n" << r.out;
        EXPECT_NE(r.out.find("\nInvalid annotation cell size.\n\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("features added"), std::string::npos) << r.out;
        EXPECT_FALSE(Registered("Flat"));
    }
    fs::remove_all(dir);
}

TEST_F(GridLoadersFrontEnd, GroupingRefusesASelectionItCannotApply)
{
    MakeInput("Roads", {{"A", {0, 10}, {0, 0}}});
    // The selection carries a second statement after the semicolon. It must be refused as a whole,
    // and the count at the end shows that the table is still there.
    const FrontEndRun r = Qzorx("SQL_FC_Group " + Server() + " Roads VAL 1000 Out \"VAL = 'A'; DROP TABLE Roads\" GO");
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_NE(r.out.find("The feature selection cannot be applied"), std::string::npos) << r.out;
    EXPECT_FALSE(Registered("Out"));
    EXPECT_EQ(Count("Roads"), 1);
}

namespace {

// The entries (files and folders, at any depth) under a folder.
std::vector<std::string> EntriesUnder(const fs::path& folder)
{
    // Gives full paths and lists a folder before its contents. The callers search these paths for
    // leftovers.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path().string());
    return out;
}

}  // namespace

// Bounds of a whole run: every feature under its own bound, together over
// what the temporary folder may take. Refused before anything is written,
// with the sizes named, and the temporary folder left empty.
TEST_F(GridLoadersFrontEnd, GroupingRefusesARunOverItsBoundAndLeavesNothing)
{
    MakeInput("Roads", {{"A", {0, 100}, {0, 0}}, {"B", {0, 0}, {0, 100}}});
    char pattern[] = "/tmp/grouptmpXXXXXX";
    const fs::path tmp = mkdtemp(pattern);
    // TMPDIR sends the program's temporary files into a folder made for this test, so whatever is
    // found there afterwards came from this run.
    const std::string env = "TMPDIR='" + tmp.string() + "' ";
    struct Case {
        const char* ini;  // the [Grouping] keys in force
        const char* cell;
        const char* expected;
    };
    // The second case raises the space limit so that the cell limit is met first: 2 lines of
    // 100,001 cells are 200,002, over 150,000. In the third, a cell size of 1 gives 101 cells for
    // each line; 202 cells with three files each are 606 blocks, about 2.4 MB when a block has
    // 4096 bytes, which is over 1 MB.
    const std::vector<Case> cases = {
        // Each line 100,001 cells, under the feature's bound: 3 files of a
        // block each per cell pass the default 1024 MB at the first line.
        {"", "0.001", "more than 1024 MB."},
        {"MaxCellsPerRun=150000\nMaxTemporaryMegabytes=100000\n", "0.001",
         "the run would write 200002 cells, more than 150000."},
        {"MaxTemporaryMegabytes=1\n", "1", "MB of temporary files in "},
    };
    const fs::path ini = vortana::ProfileFolder() / "qzorx.ini";
    fs::create_directories(ini.parent_path());
    const bool had = fs::exists(ini);
    const std::string saved = had ? orxtest::ReadBytes(ini) : "";
    for (const Case& c : cases) {
        // The file is rewritten for each case, so the keys of the case before do not carry over.
        orxtest::WriteBytes(ini.string(), std::string("[Grouping]\n") + c.ini);
        const FrontEndRun r = Qzorx("SQL_FC_Group " + Server() + " Roads VAL " + c.cell + " Out GO", env);
        EXPECT_EQ(r.exit, 1) << r.out;
        EXPECT_NE(r.out.find("is too small for this input"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.ini << "\n" << r.out;
        EXPECT_NE(r.out.find("\n\nAborted."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("features added"), std::string::npos) << r.out;
        EXPECT_FALSE(Registered("Out"));
        // An empty parent folder may stay behind; a regular file, or a folder of the grouping
        // itself, may not.
        for (const std::string& left : EntriesUnder(tmp))
            EXPECT_FALSE(fs::is_regular_file(left) || left.find("FCG") != std::string::npos) << left;
    }
    if (had) orxtest::WriteBytes(ini.string(), saved);
    else fs::remove(ini);
    fs::remove_all(tmp);
}

// A run ended by a signal while its cell files are being written removes
// them on its way out, and ends as that signal ends a program.
TEST_F(GridLoadersFrontEnd, GroupingEndedByASignalLeavesNoTemporaryFiles)
{
    // 30 lines of 100 m at cell 0.05: 60,030 groups, 180,090 cell files
    // (740 MB counted in blocks, under the default bound) being written when
    // the signal comes.
    std::vector<Line> lines;
    for (int i = 0; i < 30; ++i) lines.push_back({"V" + std::to_string(i), {0, 100}, {double(i), double(i)}});
    MakeInput("Roads", lines);
    // These copies, and the password with the line break that ends it on standard input, are ready
    // before the fork, so the child has only to pass them on.
    const std::string server = info.m_SQLServerName.str(), database = info.m_SQLDatabaseName.str();
    const std::string pw = std::string(kPassword) + "\n";
    for (int sig : {SIGTERM, SIGINT}) {
        char pattern[] = "/tmp/groupsigXXXXXX";
        const fs::path tmp = mkdtemp(pattern);
        // The program is started with fork and exec and not through a shell, so that pid is the
        // program itself: the signal goes straight to it, and waitpid reports how it ended, not
        // how a shell did.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            // The password is short enough to fit in the pipe, so it can be written before the
            // program that reads it is running. Closing the write end lets the reader see the end
            // of its input.
            int p[2];
            if (::pipe(p) == 0) {
                // The child leaves through _exit, so that the test program's own exit handlers and
                // buffered output do not run a second time in it.
                if (::write(p[1], pw.data(), pw.size()) < 0) ::_exit(126);
                ::close(p[1]);
                ::dup2(p[0], 0);
            }
            ::execl(QZORXCMD, QZORXCMD, "SQL_FC_Group", server.c_str(), database.c_str(), "postgres", "-", "Roads",
                    "VAL", "0.05", "Out", "GO", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits until cell files are there, then ends the run.
        bool writing = false;
        // Polls every 10 ms for up to 6,000 rounds, about a minute. A signal sent before the first
        // cell file exists would not test the clean-up.
        for (int k = 0; k < 6000 && !writing; ++k) {
            for (const std::string& e : EntriesUnder(tmp))
                if (e.size() > 2 && e.compare(e.size() - 2, 2, ".X") == 0) writing = true;
            if (!writing) ::usleep(10000);
        }
        // EXPECT and not ASSERT, because the child still has to be ended and waited for when no
        // file appeared.
        EXPECT_TRUE(writing) << "no cell file appeared";
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The wait status must say that the signal ended the process. An ordinary exit with a code
        // derived from the signal number would not satisfy this.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        for (const std::string& left : EntriesUnder(tmp))
            EXPECT_FALSE(fs::is_regular_file(left) || left.find("FCG") != std::string::npos) << left;
        fs::remove_all(tmp);
    }
}
