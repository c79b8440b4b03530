// The conversion commands run on sets generated here, read back by the
// library's readers and by shapelib's and GDAL's tools.
#include <gtest/gtest.h>
#include <shapefil.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "AdoException.h"
#include "Apartment.h"
#include "CommandRun.h"
#include "Commands.h"
#include "Destinations.h"
#include "Exception.h"
#include "GeoDatabaseBlob.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"
#include "OrbalFileSet.h"
#include "OrbalReader.h"
#include "ShapeFile.h"
#include "ShapeReader.h"
#include "../../tests/OrbalTestSupport.h"
#include "../../tests/OrxTestSupport.h"
#include "../../tests/RawShapeSet.h"

namespace fs = std::filesystem;
using orxtest::Feature;
using orxtest::Field;
using orxtest::FreshDir;
using orxtest::ReadBytes;
using orxtest::RunCommand;

// The three statics the frame uses in private.
struct CCommandsAccess {
    // These forward to statics that work on CCommands' shared position, maximum and notifier, so a
    // test has to set those three itself before it calls them.
    static void Notify(int n) { CCommands::AdvanceNotify(n); }
    static void Start() { CCommands::AdvanceNotifyStart(); }
    static void End() { CCommands::AdvanceNotifyEnd(); }
};

namespace {

// A notifier whose window keeps everything it was sent.
class Recorder : public IAdvanceWindow {
public:
    // The notifier points back at the recorder that contains it. A recorder must therefore stay
    // where it was built and outlive the command that reports to it, which is why the tests keep
    // it as a local.
    Recorder()
    {
        notifier.m_hWnd = this;
        notifier.m_strTitle = "T";
        notifier.m_strStep = "S";
    }
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        // The message's long parameter is taken as a C string for each kind of message. A progress
        // text ends in its number after the last line feed; without a line feed rfind gives npos,
        // npos + 1 wraps to 0, and the whole text is parsed. A text without a number makes
        // std::stol throw and so fails the test.
        const std::string text = reinterpret_cast<const char*>(lParam);
        if (message == WM_ADVANCE_PROGRESS) progress.push_back(std::stol(text.substr(text.rfind('\n') + 1)));
        else if (message == WM_ADVANCE_CONSOLE) console += text;
        else if (message == WM_ADVANCE_LOGFILE) log += text;
        else other.push_back(message);
    }
    CAdvanceNotifier notifier;
    std::string console, log;
    std::vector<long> progress;
    std::vector<unsigned> other;
};

// The console transcripts begin with this text, while the logs do not hold it. The usage texts
// begin with it too, so a change of the banner is made here once.
const std::string kBanner = "Qzorx vector data commands\nCopyright (C) the Vortana3D developers\n\n";
// The row of stars that follows the start time on a log's first line. The comparison is exact, so
// the count of 87 matters.
const std::string kStars(87, '*');

// The log's first line with its start time replaced by "TIME".
std::string MaskTime(const std::string& log)
{
    // The pattern is anchored at the start and replaces one match, so a time further down the log
    // stays as it is. When the log does not begin with a time the text comes back unchanged, and
    // the comparison with "TIME " then fails as it should.
    static const std::regex time("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d ");
    return std::regex_replace(log, time, "TIME ", std::regex_constants::format_first_only);
}

// Lines with text NAME, integer VAL, real HGT, in three features.
std::string WriteLines(const fs::path& dir, const std::string& title = "lines")
{
    const std::string path = (dir / (title + ".shp")).string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 12));
    fields.Add(Field("VAL", 3, 4));
    fields.Add(Field("HGT", 5, 8));
    // Each feature is its part sizes, then x, y, z and m. The third has two parts of two vertices,
    // which gives the "nVertices=4, nParts=2" looked for later. Together the three span 0 to 60 in
    // both directions, the figure the resolution check uses.
    std::vector<Feature> features = {{{3}, {0, 10, 20}, {0, 5, 0}, {}, {}},
                                     {{2}, {5, 15}, {5, 15}, {}, {}},
                                     {{2, 2}, {30, 40, 50, 60}, {30, 40, 50, 60}, {}, {}}};
    const char* names[] = {"alpha", "beta", "gamma"};
    // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
    // value. The index counts from 0, so VAL runs 1, 2, 3 and HGT runs 10.5, 21, 31.5.
    EXPECT_TRUE(orxtest::WriteFeatures(path, SHP_POLYLINE, fields, features, [&](size_t i) {
        CArray<COleVariant> v;
        v.Add(COleVariant(names[i]));
        v.Add(COleVariant(int32_t(i + 1)));
        v.Add(COleVariant(10.5 * double(i + 1)));
        return v;
    }));
    return path;
}

// The attributes of every feature of a set, as "NAME=value" joined by ";".
std::vector<std::string> Rows(COrbalDatasetSource& r, int count)
{
    std::vector<std::string> rows;
    // Feature ids count from 1 while the result counts from 0, so the row of feature 3 is at index
    // 2.
    for (int id = 1; id <= count; ++id) {
        CMap<CString, COleVariant> values;
        r.ReadAttributes(id, values);
        std::string row;
        // The names come in the map's own order, not in the order of the table's columns: the
        // expected rows have HGT before NAME although NAME was added first.
        for (auto& [k, v] : values) row += k.str() + "=" + VariantToString(v).str() + ";";
        rows.push_back(row);
    }
    return rows;
}

COrbalHeader OrxHeader(const fs::path& orx)
{
    const std::string b = ReadBytes(orx);
    COrbalHeader h;
    // A file shorter than the header is not parsed; the default header goes back and the caller's
    // comparison decides.
    if (b.size() >= ORBAL_HEADER_SIZE) h.Load(reinterpret_cast<const unsigned char*>(b.data()));
    return h;
}

}  // namespace

// --- progress and argument splitting ----------------------------------------------------

TEST(CommandFrame, ProgressFollowsTheTable)
{
    Recorder r;
    // The notifier is a static shared by the commands, and this one lives in a local recorder. The
    // test sets it back to null before it ends, since the pointer would otherwise outlive the
    // recorder.
    CCommands::m_pAdvanceNotifier = &r.notifier;
    // A percentage left from an earlier run. Start has to bring it back to 0 without sending a
    // message.
    r.notifier.m_lLastPercent = 40;
    CCommandsAccess::Start();
    EXPECT_EQ(r.notifier.m_lLastPercent, 0);
    EXPECT_TRUE(r.progress.empty());

    // No maximum: the position grows, nothing is sent.
    CCommands::m_AdvancePos = 0;
    // A maximum of zero or below gives no percentage to work out, so the two calls just move the
    // position from 0 to 2.
    for (int max : {0, -3}) {
        CCommands::m_AdvanceMax = max;
        CCommandsAccess::Notify(1);
    }
    EXPECT_EQ(CCommands::m_AdvancePos, 2);
    EXPECT_TRUE(r.progress.empty());

    CCommands::m_AdvancePos = 0;
    CCommands::m_AdvanceMax = 3;
    // With a maximum of 3 the percentages are 100/3, 200/3, 300/3 and 400/3 with the fraction
    // dropped. The fourth call goes past the maximum and is expected to be reported as 133, not
    // held at 100.
    for (int i = 0; i < 4; ++i) CCommandsAccess::Notify(1);
    EXPECT_EQ(r.progress, (std::vector<long>{33, 66, 100, 133}));

    // The end sends 100 once, and nothing after a higher percentage.
    r.progress.clear();
    CCommandsAccess::Start();
    CCommandsAccess::End();
    // The first End has already brought the last percentage to 100, so this one must send nothing.
    CCommandsAccess::End();
    EXPECT_EQ(r.progress, (std::vector<long>{100}));
    CCommands::m_AdvancePos = 0;
    // The maximum is still 3, so a step of 5 gives 500/3, that is 166. The End that follows finds
    // a percentage above 100 and must not send a lower one.
    CCommandsAccess::Notify(5);
    CCommandsAccess::End();
    EXPECT_EQ(r.progress, (std::vector<long>{100, 166}));
    EXPECT_TRUE(r.other.empty());

    // Without a notifier nothing is reported and nothing fails.
    CCommands::m_pAdvanceNotifier = nullptr;
    CCommandsAccess::Notify(1);
    CCommandsAccess::End();
}

TEST(CommandFrame, ArgumentSplitting)
{
    // In the table the program name is skipped and an empty argument is dropped. "-5" and a lone
    // "-" are positional, since no letter follows the dash. An option at the end of the line gets
    // an empty value, and a repeated one keeps its last value. Values are turned to upper case
    // except in the "-O" case, while "-t" and "-T" remain two different options.
    struct Case {
        std::vector<const char*> argv;
        std::vector<std::string> positional;
        std::vector<std::pair<std::string, std::string>> options;
    } cases[] = {
        {{"prog", "c:\\data\\in.shp", "-T", "5000", "-F", "name,10,value", "-5", ""},
         {"c:\\data\\in.shp", "-5"},
         {{"F", "NAME,10,VALUE"}, {"T", "5000"}}},
        {{"prog", "-T"}, {}, {{"T", ""}}},
        {{"prog", "-T", "1", "-T", "2"}, {}, {{"T", "2"}}},
        {{"prog", "-t", "a", "-T", "b", "-", "x"}, {"-", "x"}, {{"T", "B"}, {"t", "A"}}},
        // A path keeps its case.
        {{"prog", "-O", "/data/Out.ctl", "-C", "1"}, {}, {{"C", "1"}, {"O", "/data/Out.ctl"}}},
    };
    for (const Case& c : cases) {
        CStringArray positional;
        CMapStringToString options;
        // A leftover entry. It appears in none of the expected lists, so the parser must clear the
        // map before it fills it.
        options.SetAt("stale", "x");
        std::vector<char*> argv;
        // The parser takes argv in the form main gets it, as pointers to non-const char, so the
        // literals are cast. They must not be written through.
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        CCommands::ParseCommandArguments(static_cast<int>(argv.size()), argv.data(), positional, options);
        std::vector<std::string> got;
        for (const CString& p : positional) got.push_back(p.str());
        EXPECT_EQ(got, c.positional) << c.argv[1];
        // Copied into plain pairs so the lists can be compared and printed. The pairs come in the
        // map's order, which is why the table lists F before T whatever their order on the command
        // line.
        std::vector<std::pair<std::string, std::string>> opts;
        for (auto& [k, v] : options) opts.emplace_back(k.str(), v.str());
        EXPECT_EQ(opts, c.options) << c.argv[1];
    }
}

TEST(CommandFrame, UsageTextsFollowOneLayout)
{
    // Each row pairs a usage function with the two texts that differ between commands; the frame
    // around them is built once in the loop below.
    struct Case {
        CString (*usage)();
        const char* title;
        const char* synopsis;
    } cases[] = {
        {CCommands::Acc2ShpUsage, "ACC2SHP: Conversion from Access GeoDatabase to shapefile format",
         "ACC2SHP <MDBFilePath> <FeatureClass> <OutputShpPath> {WhereClause} {ErrorMode}"},
        {CCommands::Shp2ShpUsage, "SHP2SHP: Conversion between shapefile format",
         "SHP2SHP <ShapePathInput> <ShapePathOutput> {WhereClause} {ErrorMode}"},
        {CCommands::Sql2ShpUsage, "SQL2SHP: Conversion from SQL Server GeoDatabase to shapefile format",
         "SQL2SHP <ServerName> <DatabaseName> <UserID> <Password> <InputFeatureClass> <OutputShpPath> {WhereClause} "
         "{ErrorMode}"},
        {CCommands::Orx2ShpUsage, "ORX2SHP: Conversion from .orx format to shapefile format",
         "ORX2SHP <OrxPathInput> <ShapePathOutput> {WhereClause} {ErrorMode}"},
        {CCommands::Acc2OrxUsage, "ACC2ORX: Conversion from Access GeoDatabase to .ORX file format",
         "ACC2ORX <MDBFilePath> <FeatureClass> <OutputOrxPath> {WhereClause} {ErrorMode}"},
        {CCommands::Shp2OrxUsage, "SHP2ORX: Conversion from shapefile to .orx format",
         "SHP2ORX <ShapePath> <OrxPath> {WhereClause} {ErrorMode}"},
        {CCommands::Sql2OrxUsage, "SQL2ORX: Conversion from SQL Server GeoDatabase to .ORX file format",
         "SQL2ORX <ServerName> <DatabaseName> <UserID> <Password> <InputFeatureClass> <OutputOrxPath> {WhereClause} "
         "{ErrorMode}"},
        {CCommands::Orx2OrxUsage, "ORX2ORX: Conversion between .orx format",
         "ORX2ORX <OrxPathInput> <OrxPathOutput> {WhereClause} {ErrorMode}"},
    };
    // Called before any command and without a notifier.
    CCommands::m_pAdvanceNotifier = nullptr;
    for (const Case& c : cases) {
        const std::string text = c.usage().str();
        // Everything up to the parameter list is compared as one piece, so a missing blank line or
        // a changed heading shows here. The parameter lists themselves differ by command and are
        // probed just for the parts they share.
        const std::string head = kBanner + c.title + "\n\nUsage:\n" + c.synopsis + "\n\nParameters:\n";
        EXPECT_EQ(text.substr(0, head.size()), head) << c.title;
        EXPECT_NE(text.find("<ErrorMode>"), std::string::npos);
        // Three line feeds in a row: the end of the last parameter line and two empty lines before
        // the optional part.
        EXPECT_NE(text.find("\n\n\nOptional parameters:\n"), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
    // One usage text is compared in full to pin the column layout. The names are padded to 16
    // characters, one more than the 15 of "<OrxPathOutput>", so the equal signs stand under each
    // other.
    EXPECT_EQ(CCommands::Orx2OrxUsage().str(),
              kBanner +
                  "ORX2ORX: Conversion between .orx format\n\nUsage:\nORX2ORX <OrxPathInput> <OrxPathOutput> "
                  "{WhereClause} {ErrorMode}\n\nParameters:\n<OrxPathInput>  = Path of input .orx file\n"
                  "<OrxPathOutput> = Path of output .orx file\n<WhereClause>   = Optional where clause to select "
                  "input features\n<ErrorMode>     = STOP to stop at first error, GO to proceed anyway\n\n\n"
                  "Optional parameters:\n-F  <FieldName,Len,Value> = Custom field name and value\n");
}

TEST(CommandFrame, MaintenanceUsageTitles)
{
    // Only the heading is checked for these commands. The titles are compared as written,
    // including the mixed case of "Ora_FC_Remove" and "Ora_Stats" among names in capitals.
    struct Case {
        CString (*usage)();
        const char* title;
    } cases[] = {
        {CCommands::Acc_FC_CreateIndexUsage, "ACC_FC_CreateIndex: Create database index for an ACCESS GeoDatabase Feature Class"},
        {CCommands::Acc_FC_DeleteFeaturesUsage, "ACC_FC_DeleteFeatures: Delete feature from a Feature Class of an ACCESS GeoDatabase"},
        {CCommands::Acc_FC_DropIndexUsage, "ACC_FC_DropIndex: Drop database index from ACCESS GeoDatabase Feature Class"},
        {CCommands::Acc_FC_RebuildSpatialIndexUsage, "ACC_FC_RebuildSpatialIndex: Rebuild spatial index for an ACCESS GeoDatabase Feature Class"},
        {CCommands::Acc_FC_RemoveUsage, "ACC_FC_Remove: Remove a Feature Class from an ACCESS GeoDatabase"},
        {CCommands::Acc_GDB_InitUsage, "ACC_GDB_Init: Initialize ACCESS GeoDatabase tables"},
        {CCommands::Acc_GDB_RemoveUsage, "ACC_GDB_Remove: Remove all ACCESS GeoDatabase tables"},
        {CCommands::Acc_GDB_RepairUsage, "ACC_GDB_Repair: Repair metadata in Access GeoDatabase"},
        {CCommands::Acc_GDB_StatsUsage, "ACC_GDB_Stats: Statistics about Access GeoDatabase"},
        {CCommands::Sql_FC_CreateIndexUsage, "SQL_FC_CreateIndex: Create database index for a SQL Server GeoDatabase Feature Class"},
        {CCommands::Sql_FC_DeleteFeaturesUsage, "SQL_FC_DeleteFeatures: Delete feature from a Feature Class of a SQL Server GeoDatabase"},
        {CCommands::Sql_FC_DropIndexUsage, "SQL_FC_DropIndex: Drop database index from SQL Server GeoDatabase Feature Class"},
        {CCommands::Sql_FC_RebuildSpatialIndexUsage, "SQL_FC_RebuildSpatialIndex: Rebuild spatial index for a SQL Server GeoDatabase Feature Class"},
        {CCommands::Sql_FC_RemoveUsage, "SQL_FC_Remove: Remove a Feature Class from a SQL Server GeoDatabase"},
        {CCommands::Sql_GDB_InitUsage, "SQL_GDB_Init: Initialize SQL Server GeoDatabase tables"},
        {CCommands::Sql_GDB_RemoveUsage, "SQL_GDB_Remove: Remove all SQL Server GeoDatabase tables"},
        {CCommands::Sql_GDB_RepairUsage, "SQL_GDB_Repair: Repair metadata in SQL Server GeoDatabase"},
        {CCommands::Sql_GDB_StatsUsage, "SQL_GDB_Stats: Statistics about SQL Server GeoDatabase"},
        {CCommands::Sql_FC_GroupUsage, "SQL_FC_Group: Group features in a SQL Server Geodatabase Feature Class"},
        {CCommands::Ora_FC_CreateSpatialIndexUsage, "ORA_FC_CreateSpatialIndex: Create spatial index for a Feature Class of a ORACLE database"},
        {CCommands::Ora_FC_DeleteFeaturesUsage, "ORA_FC_DeleteFeatures: Delete feature from a Feature Class of a ORACLE database"},
        {CCommands::Ora_FC_DropSpatialIndexUsage, "ORA_FC_DropSpatialIndex: Remove spatial index for a Feature Class of a ORACLE database"},
        {CCommands::Ora_FC_RemoveUsage, "Ora_FC_Remove: Remove a Feature Class from an ORACLE database"},
        {CCommands::Ora_StatsUsage, "Ora_Stats: Statistics about ORACLE spatial database"},
    };
    for (const Case& c : cases) {
        const std::string text = c.usage().str();
        // The 2 stands for the two line feeds after the title. Comparing them as well makes sure
        // that the title ends there and is not the beginning of a longer one.
        EXPECT_EQ(text.substr(0, kBanner.size() + std::strlen(c.title) + 2), kBanner + c.title + "\n\n") << c.title;
    }
}

// --- the failure reports ------------------------------------------------------------------

namespace {

class TestException : public CException {
protected:
    // The pointer leads into m_text, so it is valid for as long as the exception object lives and
    // the string is not changed.
    const char* Message() const override { return m_text.c_str(); }

public:
    explicit TestException(std::string t) : m_text(std::move(t)) {}
    std::string m_text;
};

}  // namespace

TEST(CommandFrame, FailureReportsOfBothFamilies)
{
    CAdoException ado;
    // A fixed time makes the report predictable. Its day and month differ on purpose in the
    // expected text: 5 March comes out as "05/03/2024", day first.
    ado.m_time = COleDateTime(2024, 3, 5, 10, 20, 30);
    std::strcpy(ado.m_szSource, "Source");
    std::strcpy(ado.m_szMessage, "Message");
    std::strcpy(ado.m_szDescription, "Description");
    const std::string detail = "05/03/2024 10:20:30\nSource\nMessage\nDescription\n\n";
    // Longer than the 1022 characters a report keeps, so the expected text has to be cut where the
    // command cuts it.
    const std::string longText(1500, 'x');

    // The family chooses the heading: a conversion names the feature, the two maintenance families
    // do not. The console text has one more line feed in front than the log text, so both are
    // spelled out.
    struct Case {
        CCommandRun::Family family;
        std::function<void()> raise;
        std::string console, log;
    };
    // The rows cover an exception thrown by value and by pointer, a standard exception and things
    // that are no exception at all, such as 3. The last kind has no message and gives "Generic
    // error."; in the generic maintenance family it also comes without a heading. The lambdas hold
    // ado and longText by reference, so both have to stay alive until the loop is done.
    std::vector<Case> cases = {
        {CCommandRun::Conversion, [&] { throw ado; }, "\n\nError while processing feature 7:\n\n" + detail,
         "\nError while processing feature 7:\n\n" + detail},
        {CCommandRun::Conversion, [] { throw TestException("broken"); },
         "\n\nError while processing feature 7:\n\nbroken\n\n", "\nError while processing feature 7:\n\nbroken\n\n"},
        {CCommandRun::Conversion, [] { throw new TestException("by pointer"); },
         "\n\nError while processing feature 7:\n\nby pointer\n\n",
         "\nError while processing feature 7:\n\nby pointer\n\n"},
        {CCommandRun::Conversion, [] { throw std::runtime_error("std"); },
         "\n\nError while processing feature 7:\n\nstd\n\n", "\nError while processing feature 7:\n\nstd\n\n"},
        {CCommandRun::Conversion, [] { throw 3; }, "\n\nError while processing feature 7:\n\nGeneric error.\n\n",
         "\nError while processing feature 7:\n\nGeneric error.\n\n"},
        // A message is cut to 1022 characters.
        {CCommandRun::Conversion, [&] { throw TestException(longText); },
         "\n\nError while processing feature 7:\n\n" + longText.substr(0, 1022) + "\n\n",
         "\nError while processing feature 7:\n\n" + longText.substr(0, 1022) + "\n\n"},
        {CCommandRun::MaintenanceException, [&] { throw ado; }, "\n\nDatabase error:\n\n" + detail,
         "\nDatabase error:\n\n" + detail},
        {CCommandRun::MaintenanceException, [] { throw TestException("m"); }, "\n\nException:\n\nm\n\n",
         "\nException:\n\nm\n\n"},
        {CCommandRun::MaintenanceGeneric, [] { throw TestException("m"); }, "\n\nGeneric exception:\n\nm\n\n",
         "\nGeneric exception:\n\nm\n\n"},
        {CCommandRun::MaintenanceGeneric, [] { throw "text"; }, "\n\nGeneric error.\n\n", "\nGeneric error.\n\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Recorder r;
        {
            // The run has a scope of its own so that the apartment balance can be read at three
            // points: 1 while it is active, 0 after the failure was handled, and still 0 after the
            // destructor, which must not release a second time.
            CCommandRun run(&r.notifier);
            run.Echo("", "");
            EXPECT_EQ(CoInitializeBalance(), 1);
            // This is the number that appears in "Error while processing feature 7".
            run.m_lFeature = 7;
            // Each raise function throws, so the return of 1 is not reached and Guard has to turn
            // the exception into 0.
            EXPECT_EQ(run.Guard(cases[i].family, [&] {
                cases[i].raise();
                return 1;
            }),
                      0);
            EXPECT_EQ(CoInitializeBalance(), 0) << i;
        }
        EXPECT_EQ(CoInitializeBalance(), 0) << i;
        EXPECT_EQ(r.console, kBanner + cases[i].console) << i;
        EXPECT_EQ(r.log, cases[i].log) << i;
    }
}

// --- transcripts ----------------------------------------------------------------------------

TEST(FileConversions, Shp2ShpTranscriptAndTheSilentRun)
{
    auto dir = FreshDir("cmd_shp2shp");
    const std::string in = WriteLines(dir);
    const std::string out = (dir / "out.shp").string();
    Recorder r;
    r.notifier.m_strTitle = "SHP2SHP";
    // The selection is an empty text here and a null pointer in the quiet run below. Both are
    // expected to mean all features.
    ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), out.c_str(), "", &r.notifier, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
              1);
    EXPECT_EQ(CoInitializeBalance(), 0);
    // The settings block goes to both console and log, so it is built once. The feature count and
    // the "Processing" line are expected on the console alone.
    const std::string lines = "Input shapefile:         " + in + "\nOutput shapefile:        " + out +
                              "\nInput feature selection: All features\nError mode:              Stop at first error\n";
    EXPECT_EQ(r.console, kBanner + "SHP2SHP: Conversion between shapefile format\n\n" + lines +
                             "\nN. 3 features to process in input shapefile.\n\nProcessing     "
                             "\n\nDone: n. 3 features added to shapefile.\n\n");
    EXPECT_EQ(MaskTime(r.log), "TIME " + kStars + "\n" + lines + "\nDone: n. 3 features added to shapefile.\n\n");
    // Three features give 33, 66 and 100. The end of the run adds no second 100, because the last
    // feature has already reached it.
    EXPECT_EQ(r.progress, (std::vector<long>{33, 66, 100}));

    // The same run with no notifier: nothing said, the same files.
    const std::string quiet = (dir / "quiet.shp").string();
    // The notifier is optional. Comparing the bytes of the two results shows that reporting has no
    // influence on what is written.
    ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), quiet.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
              1);
    EXPECT_EQ(CoInitializeBalance(), 0);
    for (const char* ext : {".shp", ".shx", ".dbf"})
        EXPECT_EQ(ReadBytes(dir / (std::string("out") + ext)), ReadBytes(dir / (std::string("quiet") + ext))) << ext;

    // Outside readers see the three lines and their attributes.
    const std::string dump = RunCommand("shpdump " + out);
    // The third feature's two parts must come through as two parts of one shape, not as two
    // shapes, so both the count and the part line are checked.
    EXPECT_NE(dump.find("Shapefile Type: Arc   # of Shapes: 3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("nVertices=4, nParts=2"), std::string::npos) << dump;
    const std::string dbf = RunCommand("dbfdump " + (dir / "out.dbf").string());
    EXPECT_NE(dbf.find("gamma"), std::string::npos) << dbf;
    const std::string info = RunCommand("ogrinfo -ro -al -q " + out);
    EXPECT_NE(info.find("NAME (String) = beta"), std::string::npos) << info;
    // The third feature's height, 10.5 times 3.
    EXPECT_NE(info.find("HGT (Real) = 31.5"), std::string::npos) << info;
}

TEST(FileConversions, Orx2OrxTranscriptDropsTheCounterOnce)
{
    auto dir = FreshDir("cmd_orx2orx");
    const std::string shp = WriteLines(dir);
    const std::string in = (dir / "in.orx").string();
    // Creating the set adds an OrbalCounter column to the three input fields. The copy below
    // therefore reads a table that already has the column it is about to add itself, and has to
    // drop the one it read.
    ASSERT_EQ(CCommands::Shp2Orx(shp.c_str(), in.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    const std::string out = (dir / "out.orx").string();
    Recorder r;
    ASSERT_EQ(CCommands::Orx2Orx(in.c_str(), out.c_str(), "", &r.notifier, ORX_ERRORMODE_GO, nullptr), 1);
    EXPECT_EQ(CoInitializeBalance(), 0);
    const std::string lines = "Input .orx file:         " + in + "\nOutput .orx file:        " + out +
                              "\nInput feature selection: All features\nError mode:              Ignore errors\n";
    // The message must appear exactly once, in both transcripts. On the console it stands between
    // the count and the "Processing" line, that is, before the first feature is handled.
    const std::string dropped = "\nInvalid column name OrbalCounter: column dropped from destination table.\n";
    EXPECT_EQ(r.console, kBanner + "ORX2ORX: Conversion between .orx format\n\n" + lines +
                             "\nN. 3 features to process from input file.\n" + dropped +
                             "\nProcessing     \n\nDone: n. 3 features added to .orx file.\n\n");
    EXPECT_EQ(MaskTime(r.log), "TIME " + kStars + "\n" + lines + dropped + "\nDone: n. 3 features added to .orx file.\n\n");

    COrbalReader reader;
    ASSERT_TRUE(reader.Open(out.c_str()));
    EXPECT_EQ(reader.GetNumFeatures(), 3);
    // The counter in the copy is numbered afresh from 1 and here agrees with the input, since no
    // feature was left out.
    EXPECT_EQ(Rows(reader, 3), (std::vector<std::string>{"HGT=10.5;NAME=alpha;OrbalCounter=1;VAL=1;",
                                                          "HGT=21;NAME=beta;OrbalCounter=2;VAL=2;",
                                                          "HGT=31.5;NAME=gamma;OrbalCounter=3;VAL=3;"}));
    CStringArray names;
    reader.GetFieldNames(names);
    EXPECT_EQ(names.GetSize(), 4);  // one counter only
    // Lines get their four levels, appended to the geometry file.
    const COrbalHeader h = OrxHeader(out);
    EXPECT_EQ(h.levels, 4u);
    // The larger side of the extent times 5e-10. The lines span 0 to 60 both ways, so a step is
    // 3e-8.
    EXPECT_DOUBLE_EQ(h.resolution, 60 * 5e-10);
    // Looks through the folder for a leftover working file whose name contains "out.orx0"; none
    // may remain next to the finished set.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("out.orx0"), std::string::npos);
}

// --- SHP2SHP output modes --------------------------------------------------------------------

namespace {

// One feature per input kind with the attributes ZV and MV (12.5 and 7 for
// the first feature, 13.5 and 8 for the second).
std::string WriteModeInput(const fs::path& dir, EnumShapeType code)
{
    // The code is part of the name, so inputs of different types can stand in one folder.
    const std::string path = (dir / ("in" + std::to_string(code) + ".shp")).string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("ZV", 5, 8));
    fields.Add(Field("MV", 5, 8));
    std::vector<Feature> features;
    const int kind = GetFeatureTypeFromShapeType(code);
    for (int i = 0; i < 2; ++i) {
        // Moves the second feature 100 units away from the first, so the two cannot be confused.
        const double o = 100.0 * i;
        Feature f;
        // Multipoints are asked for by their code and share the one-vertex feature with the
        // points. A line gets three vertices, and what remains is a ring of five whose last vertex
        // repeats the first to close it.
        if (code == SHP_MULTIPOINT || kind == FEATURE_POINT) f = {{1}, {o + 1}, {o + 2}, {}, {}};
        else if (kind == FEATURE_LINE) f = {{3}, {o, o + 1, o + 2}, {o, o + 2, o}, {}, {}};
        else f = {{5}, {o, o + 4, o + 4, o, o}, {o, o, o + 4, o + 4, o}, {}, {}};
        for (size_t k = 0; k < f.x.size(); ++k) {
            // The values of the geometry start at 1000 and 2000, far from the attribute values
            // around 12.5 and 7. A reader can tell from the number alone where a Z or M came from.
            // They are filled in for flat types as well.
            f.z.push_back(1000 + double(k));  // the input's own Z and M
            f.m.push_back(2000 + double(k));
        }
        features.push_back(f);
    }
    // Gives the first feature 12.5 and 7 and the second 13.5 and 8, so a value taken from the
    // wrong feature is noticed.
    EXPECT_TRUE(orxtest::WriteFeatures(path, code, fields, features, [](size_t i) {
        CArray<COleVariant> v;
        v.Add(COleVariant(12.5 + double(i)));
        v.Add(COleVariant(7.0 + double(i)));
        return v;
    }));
    return path;
}

}  // namespace

TEST(FileConversions, Shp2ShpOutputModes)
{
    auto dir = FreshDir("cmd_modes");
    // One input each with Z and M, with Z, with neither and with M, over points, lines and
    // polygons. The multipoint is there because it has no counterpart in the converting modes.
    const EnumShapeType inputs[] = {SHP_POINT_ZM, SHP_POLYLINE_Z, SHP_POLYGON, SHP_POLYLINE_M, SHP_MULTIPOINT};
    for (EnumShapeType code : inputs) {
        const std::string in = WriteModeInput(dir, code);
        // The modes 1 to 4 convert. The -1 and 5 lie just outside the range on either side and are
        // expected to act as 0, which keeps the input's type.
        for (int mode : {-1, 0, 1, 2, 3, 4, 5}) {
            SCOPED_TRACE("input " + std::to_string(code) + " mode " + std::to_string(mode));
            // One is added to the mode so that -1 gives the suffix "_0" and no minus sign gets
            // into a file name.
            const std::string out = (dir / ("out" + std::to_string(code) + "_" + std::to_string(mode + 1))).string();
            Recorder r;
            const int result = CCommands::Shp2Shp(in.c_str(), (out + ".shp").c_str(), nullptr, &r.notifier,
                                                  ORX_ERRORMODE_STOP, nullptr, static_cast<_ShapeOutputMode>(mode),
                                                  "ZV", "MV");
            EXPECT_EQ(CoInitializeBalance(), 0);
            // A multipoint can be copied as it is but not converted, so it is expected to fail in
            // modes 1 to 4 and in no others.
            const bool converts = mode < 1 || mode > 4 || code != SHP_MULTIPOINT;
            if (!converts) {
                // Nothing written and nothing said after the count.
                EXPECT_EQ(result, 0);
                EXPECT_FALSE(fs::exists(out + ".shp"));
                EXPECT_TRUE(r.console.ends_with("\nProcessing     ")) << r.console;
                continue;
            }
            ASSERT_EQ(result, 1) << r.console;
            // The mode the command should really follow: -1 and 5 fall back to 0.
            const int effective = mode < 0 || mode > 4 ? 0 : mode;
            const int kind = code == SHP_POINT_ZM ? 0 : code == SHP_POLYGON ? 2 : 1;
            // The rows are the effective modes (as input, 2D, Z, M, Z with M) and the columns are
            // point, line and polygon. A SHP_POLYLINE_Z in mode 3 reads row 3, column 1, and must
            // become 23. Row 0 repeats the input's own code.
            const int expected[5][3] = {{code, code, code}, {1, 3, 5}, {9, 10, 19}, {21, 23, 25}, {11, 13, 15}};
            const int want = code == SHP_MULTIPOINT ? SHP_MULTIPOINT : expected[effective][kind];
            // The header's Z and M ranges as shapelib reads them: 0 for a
            // type without them, the values' range for a type with them.
            {
                // shapelib is used as an independent reader of the header. Its handle is closed
                // before the library's own reader opens the same file.
                SHPHandle h = SHPOpen((out + ".shp").c_str(), "rb");
                ASSERT_TRUE(h);
                int count = 0, type = 0;
                double lo[4] = {}, hi[4] = {};
                SHPGetInfo(h, &count, &type, lo, hi);
                SHPClose(h);
                // Z without M is stored under the standard Z types.
                const int stored = want == 9 ? 11 : want == 10 ? 13 : want == 19 ? 15 : want;
                // For a line with Z alone want is 10, but the file itself must carry 13, so that
                // outside readers know the type.
                EXPECT_EQ(type, stored);
                // A type without Z must have a plain 0 range, even when the input did have Z
                // values. With Z the lower bound may not exceed the upper one, and a bound of
                // 1e300 or more, as an unfilled range could leave behind, is refused.
                if (!ShapeTypeHasZ(want)) {
                    EXPECT_EQ(lo[2], 0.0);
                    EXPECT_EQ(hi[2], 0.0);
                } else {
                    EXPECT_LE(lo[2], hi[2]);
                    EXPECT_LT(std::fabs(hi[2]), 1e300);
                }
                if (!ShapeTypeHasM(want)) {
                    EXPECT_EQ(lo[3], 0.0);
                    EXPECT_EQ(hi[3], 0.0);
                } else {
                    // The two M bounds are checked for size alone; unlike Z, their order is not
                    // tested.
                    EXPECT_LT(std::fabs(lo[3]), 1e300);
                    EXPECT_LT(std::fabs(hi[3]), 1e300);
                }
            }
            CShapeReader reader;
            ASSERT_TRUE(reader.Open((out + ".shp").c_str()));
            // The library's reader has to tell the types with Z alone from those with both,
            // although they share a stored code: here it returns 10 where shapelib saw 13.
            ASSERT_EQ(reader.GetShapeType(), want);
            ASSERT_EQ(reader.GetNumFeatures(), 2);
            reader.MoveFirst();
            for (int i = 0; i < 2; ++i) {
                ASSERT_TRUE(reader.ReadFeature());
                // Called before the loops use GetSize() as the vertex count, so that the arrays
                // stand for the feature just read.
                reader.SetArraySize();
                for (int k = 0; k < reader.m_X.GetSize(); ++k) {
                    // Z and M from the attributes replace the input's own.
                    if (effective == 2 || effective == 4) {
                        EXPECT_EQ(reader.m_Z[k], 12.5 + i);
                    } else if (reader.m_bHasZ) {
                        EXPECT_EQ(reader.m_Z[k], 1000 + k);
                    }
                    // The same rule for M, with modes 3 and 4 as the ones that take it from the
                    // attribute. In mode 2 a Z from the attribute can thus stand beside no M at
                    // all.
                    if (effective == 3 || effective == 4) {
                        EXPECT_EQ(reader.m_M[k], 7.0 + i);
                    } else if (reader.m_bHasM) {
                        EXPECT_EQ(reader.m_M[k], 2000 + k);
                    }
                }
            }
        }
    }
}

TEST(FileConversions, Shp2ShpMeansAndAttributeFallbacks)
{
    auto dir = FreshDir("cmd_means");
    // The first input has Z and M in its geometry and the second has neither. Both have the
    // attributes ZV and MV, so the difference in the results comes from the geometry.
    const std::string zm = WriteModeInput(dir, SHP_POLYGON_ZM);
    const std::string flat = WriteModeInput(dir, SHP_POLYLINE);

    // A flat copy of a PolygonZM: two numeric 20/8 columns with the means.
    const std::string out = (dir / "means.shp").string();
    // In the 2D mode the last two arguments name columns to be created for the means. In the Z and
    // M modes the same arguments name columns to be read.
    ASSERT_EQ(CCommands::Shp2Shp(zm.c_str(), out.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_2D, "ZMEAN", "MMEAN"),
              1);
    const std::string dbf = ReadBytes(dir / "means.dbf");
    // A dBASE header has 32 bytes, followed by 32 for each field. With four fields the descriptors
    // end at byte 160, so this check makes the reads below stay inside the text.
    ASSERT_GT(dbf.size(), 32u * 5);
    // Fields ZV, MV, then ZMEAN and MMEAN: type, width and decimals.
    for (int f = 2; f < 4; ++f) {
        // Field 2 starts at byte 96 and field 3 at 128. Inside a descriptor the name comes first,
        // the type is at byte 11, the width at 16 and the number of decimals at 17.
        const size_t at = 32 + 32 * static_cast<size_t>(f);
        EXPECT_EQ(dbf.substr(at, 5), f == 2 ? "ZMEAN" : "MMEAN");
        EXPECT_EQ(dbf[at + 11], 'N');
        EXPECT_EQ(static_cast<unsigned char>(dbf[at + 16]), 20);
        EXPECT_EQ(static_cast<unsigned char>(dbf[at + 17]), 8);
    }
    CShapeReader reader;
    ASSERT_TRUE(reader.Open(out.c_str()));
    EXPECT_EQ(reader.GetShapeType(), SHP_POLYGON);
    // The ring's Z are 1000..1004, M 2000..2004.
    EXPECT_EQ(Rows(reader, 1)[0], "MMEAN=2002;MV=7;ZMEAN=1002;ZV=12.5;");
    reader.Close();

    // A custom field under a mean's name: its column and its value win.
    const std::string clash = (dir / "clash.shp").string();
    // The custom field takes the name ZMEAN, so its text "given" must be there instead of 1002.
    // MMEAN has no such clash and is still worked out.
    ASSERT_EQ(CCommands::Shp2Shp(zm.c_str(), clash.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, "ZMEAN,8,given",
                                 SHAPE_OUTPUT_2D, "ZMEAN", "MMEAN"),
              1);
    ASSERT_TRUE(reader.Open(clash.c_str()));
    EXPECT_EQ(Rows(reader, 1)[0], "MMEAN=2002;MV=7;ZMEAN=given;ZV=12.5;");
    reader.Close();

    // A 2D input has no means to give: no column, no value.
    const std::string out2 = (dir / "flat.shp").string();
    ASSERT_EQ(CCommands::Shp2Shp(flat.c_str(), out2.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_2D, "ZMEAN", "MMEAN"),
              1);
    ASSERT_TRUE(reader.Open(out2.c_str()));
    // Just ZV and MV, the input's own columns.
    EXPECT_EQ(reader.GetFieldCount(), 2);
    reader.Close();

    // Z from an attribute the input does not have: every Z is 0.
    const std::string out3 = (dir / "zero.shp").string();
    // The attribute does not exist, and the run must still succeed. The result has to be 0 and not
    // the 1000 and upwards of the input's geometry, since the mode asks for the attribute's value.
    ASSERT_EQ(CCommands::Shp2Shp(zm.c_str(), out3.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_Z, "NOSUCH", nullptr),
              1);
    ASSERT_TRUE(reader.Open(out3.c_str()));
    EXPECT_EQ(reader.GetShapeType(), SHP_POLYGON_Z);
    reader.MoveFirst();
    ASSERT_TRUE(reader.ReadFeature());
    reader.SetArraySize();
    for (int k = 0; k < reader.m_Z.GetSize(); ++k) EXPECT_EQ(reader.m_Z[k], 0.0);
    reader.Close();
    // GDAL reads the Z and M written from the attributes (named in any case).
    const std::string zOut = (dir / "zattr.shp").string();
    // The names are given as "zv" and "Mv" for the columns ZV and MV. The input is flat, so the Z
    // and M that GDAL reports can have come from the attributes alone.
    ASSERT_EQ(CCommands::Shp2Shp(flat.c_str(), zOut.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_ZM, "zv", "Mv"),
              1);
    const std::string info = RunCommand("ogrinfo -ro -al " + zOut);
    EXPECT_NE(info.find("LINESTRING ZM (0 0 12.5 7,1 2 12.5 7,2 0 12.5 7)"), std::string::npos) << info;
}

// --- output names ------------------------------------------------------------------------------

TEST(FileConversions, OutputNamesAndOldIndexes)
{
    auto dir = FreshDir("cmd_names");
    const std::string in = WriteLines(dir);
    // Any extension, or none, names the same four files; an old ".sbn" and
    // ".sbx" of that name go; a long name keeps its table name.
    for (const char* given : {"roads.shp", "roads", "roads.txt", "boundaries.shp"}) {
        SCOPED_TRACE(given);
        // The part of the given name that must survive: "roads" for the first three and
        // "boundaries" for the last.
        const std::string stem = fs::path(given).stem().string();
        // Plants index files of an earlier shapefile under the same name. They would describe
        // other geometry than the new file, so the command has to remove them.
        orxtest::WriteBytes(dir / (stem + ".sbn"), "old");
        orxtest::WriteBytes(dir / (stem + ".sbx"), "old");
        ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), (dir / given).c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP,
                                     nullptr, SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
                  1);
        for (const char* ext : {".shp", ".shx", ".dbf", ".ndx"}) EXPECT_TRUE(fs::exists(dir / (stem + ext))) << ext;
        for (const char* ext : {".sbn", ".sbx"}) EXPECT_FALSE(fs::exists(dir / (stem + ext))) << ext;
    }
    // "boundaries" has ten characters. A table name cut to eight would show up as "boundari.dbf".
    EXPECT_FALSE(fs::exists(dir / "boundari.dbf"));
    EXPECT_FALSE(fs::exists(dir / "roads.txt"));

    // Windows separators are accepted in both paths.
    std::string windows = (dir / "win.shp").string();
    // The path was built with forward slashes, so each is turned into a backslash to get the
    // Windows form. The checks below still look under the original folder, which shows that the
    // separators were understood and not taken as part of a file name.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    std::string input = in;
    std::replace(input.begin(), input.end(), '/', '\\');
    ASSERT_EQ(CCommands::Shp2Orx(input.c_str(), windows.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    // The given extension was ".shp", yet the four members of a file set must appear, so the
    // extension is replaced here as well.
    for (const char* ext : {".orx", ".oro", ".ori", ".orb"}) EXPECT_TRUE(fs::exists(dir / (std::string("win") + ext)));
}

TEST(FileConversions, AnOutputThatNamesTheInputIsRefused)
{
    auto dir = FreshDir("cmd_same");
    const std::string in = WriteLines(dir, "a");
    // Kept to prove afterwards that a refused run did not touch the input.
    const std::string before = ReadBytes(dir / "a.shp");
    // "a.txt" leads to "a.shp" once the extension is replaced, and "A.SHP" differs from the input
    // in case alone. Both must be refused, the second even on a file system where the two names
    // would be different files.
    struct Case {
        std::function<int(CAdvanceNotifier*)> run;
        const char* text;
    } cases[] = {
        {[&](CAdvanceNotifier* n) {
             return CCommands::Shp2Shp(in.c_str(), (dir / "a.txt").c_str(), nullptr, n, ORX_ERRORMODE_GO, nullptr,
                                       SHAPE_OUTPUT_ASINPUT, nullptr, nullptr);
         },
         "\nError while opening destination shapefile\n\n"},
        {[&](CAdvanceNotifier* n) {
             return CCommands::Shp2Shp(in.c_str(), (dir / "A.SHP").c_str(), nullptr, n, ORX_ERRORMODE_GO, nullptr,
                                       SHAPE_OUTPUT_ASINPUT, nullptr, nullptr);
         },
         "\nError while opening destination shapefile\n\n"},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_EQ(c.run(&r.notifier), 0);
        EXPECT_TRUE(r.console.ends_with("\n" + std::string(c.text))) << r.console;
        EXPECT_TRUE(r.log.ends_with(c.text));
        // No feature was handled, so the closing 100 is the one percentage sent, also for a
        // refused run.
        EXPECT_EQ(r.progress, (std::vector<long>{100}));
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
    EXPECT_EQ(ReadBytes(dir / "a.shp"), before);

    // The same for a file set copied onto itself.
    const std::string set = (dir / "s.orx").string();
    ASSERT_EQ(CCommands::Shp2Orx(in.c_str(), set.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    const std::string orx = ReadBytes(dir / "s.orx");
    Recorder r;
    // The output is given without an extension and still has to be recognised as the set it is
    // read from.
    EXPECT_EQ(CCommands::Orx2Orx(set.c_str(), (dir / "s").c_str(), nullptr, &r.notifier, ORX_ERRORMODE_STOP, nullptr),
              0);
    EXPECT_TRUE(r.log.ends_with("\nError while opening destination .orx file\n\n")) << r.log;
    EXPECT_EQ(ReadBytes(dir / "s.orx"), orx);
}

// --- bad inputs ---------------------------------------------------------------------------------

TEST(FileConversions, MissingTruncatedAndUnwritable)
{
    auto dir = FreshDir("cmd_bad");
    const std::string in = WriteLines(dir);
    // A truncated copy: its ".shx" claims records the ".shp" has no room for.
    for (const char* ext : {".shp", ".shx", ".dbf"}) fs::copy_file(dir / (std::string("lines") + ext), dir / (std::string("cut") + ext));
    // The header of a ".shp" takes 100 bytes, so 20 are left, fewer than the first line's record
    // needs. The copied ".shx" still lists three records.
    fs::resize_file(dir / "cut.shp", 120);
    const std::string missing = (dir / "none.shp").string();
    const std::string cut = (dir / "cut.shp").string();
    const std::string out = (dir / "out.shp").string();
    const std::string outOrx = (dir / "out.orx").string();

    struct Case {
        std::string name;
        std::function<int(CAdvanceNotifier*)> run;
        std::string text;
    };
    // A folder that cannot be written, for root as for anyone: its name is
    // taken by a plain file.
    const fs::path locked = dir / "locked";
    // Opening a path below a plain file fails for any user, whereas a folder's permission bits
    // would not hold back root.
    orxtest::WriteBytes(locked, "not a folder");
    // The missing and cut inputs have to end with "Aborted." and the path. The runs go in GO mode,
    // which skips failed features but must not get past an input that cannot be opened. The
    // selection "X=1" of the last row is not complained about, because the set it would apply to
    // does not open.
    std::vector<Case> cases = {
        {"missing shapefile",
         [&](CAdvanceNotifier* n) {
             return CCommands::Shp2Shp(missing.c_str(), out.c_str(), nullptr, n, ORX_ERRORMODE_GO, nullptr,
                                       SHAPE_OUTPUT_ASINPUT, nullptr, nullptr);
         },
         "\nError while opening shapefile " + missing + ":\n\nAborted.\n\n"},
        {"truncated shapefile",
         [&](CAdvanceNotifier* n) { return CCommands::Shp2Orx(cut.c_str(), outOrx.c_str(), nullptr, n, ORX_ERRORMODE_GO, nullptr); },
         "\nError while opening shapefile " + cut + ":\n\nAborted.\n\n"},
        {"missing set",
         [&](CAdvanceNotifier* n) {
             return CCommands::Orx2Shp((dir / "none.orx").c_str(), out.c_str(), nullptr, n, ORX_ERRORMODE_GO, nullptr);
         },
         "\nError while opening file " + (dir / "none.orx").string() + ":\n\nAborted.\n\n"},
        {"missing set to set",
         [&](CAdvanceNotifier* n) {
             return CCommands::Orx2Orx((dir / "none.orx").c_str(), outOrx.c_str(), "X=1", n, ORX_ERRORMODE_GO, nullptr);
         },
         "\nError while opening file " + (dir / "none.orx").string() + ":\n\nAborted.\n\n"},
    };
    {
        // With these two the input is good and the output fails, so the message is that of the
        // destination and names no path.
        cases.push_back({"unwritable shapefile folder",
                         [&](CAdvanceNotifier* n) {
                             return CCommands::Shp2Shp(in.c_str(), (locked / "o.shp").c_str(), nullptr, n,
                                                       ORX_ERRORMODE_GO, nullptr, SHAPE_OUTPUT_ASINPUT, nullptr, nullptr);
                         },
                         "\nError while opening destination shapefile\n\n"});
        cases.push_back({"unwritable set folder",
                         [&](CAdvanceNotifier* n) {
                             return CCommands::Shp2Orx(in.c_str(), (locked / "o.orx").c_str(), nullptr, n,
                                                       ORX_ERRORMODE_GO, nullptr);
                         },
                         "\nError while opening destination .orx file\n\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(c.run(&r.notifier), 0);
        // The console holds one line feed more before the message than the log, hence the added
        // "\n" here and not in the next check.
        EXPECT_TRUE(r.console.ends_with("\n" + c.text)) << r.console;
        EXPECT_TRUE(r.log.ends_with(c.text)) << r.log;
        EXPECT_EQ(r.console.find("Done: n."), std::string::npos);
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
    // Neither run may have replaced or changed the file that stands where the folder should be.
    EXPECT_EQ(ReadBytes(locked), "not a folder");
}

// --- custom field ---------------------------------------------------------------------------------

TEST(FileConversions, CustomFieldTable)
{
    auto dir = FreshDir("cmd_custom");
    const std::string in = WriteLines(dir);
    // The text is name, width and value. Without a value ("TAG,8") no column is added, and a
    // fourth part is dropped. A width that is no positive number becomes 254, and a double quote
    // ends the value, so ab"cd gives "ab". A name the input already has, in any case, adds no
    // column: NAME keeps its width of 12 and gets the new value.
    struct Case {
        const char* text;
        int columns;           // columns of the output
        const char* column;    // the custom column, null when none is added
        char type;
        int width;
        const char* value;     // value of the first feature in that column (or NAME)
    } cases[] = {
        {"TAG,8,hello", 4, "TAG", 'C', 8, "hello"},
        {"TAG,8", 3, nullptr, 0, 0, nullptr},
        {"TAG,6,abc,def", 4, "TAG", 'C', 6, "abc"},
        {"TAG,x,val", 4, "TAG", 'C', 254, "val"},
        {"TAG,-3,v", 4, "TAG", 'C', 254, "v"},
        {"TAG,8,ab\"cd", 4, "TAG", 'C', 8, "ab"},
        {"name,5,zzz", 3, "NAME", 'C', 12, "zzz"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string stem = "c" + std::to_string(n++);
        const std::string out = (dir / (stem + ".shp")).string();
        ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), out.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, c.text,
                                     SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
                  1);
        const std::string dbf = ReadBytes(dir / (stem + ".dbf"));
        // The header size is stored in bytes 8 and 9, low byte first. It is 32 bytes, 32 for each
        // field and one closing byte, so four columns give 161 and (161 - 33) / 32 is 4 again.
        const int headerSize = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
        EXPECT_EQ((headerSize - 33) / 32, c.columns);
        CShapeReader reader;
        ASSERT_TRUE(reader.Open(out.c_str()));
        // Without a custom column there is nothing more to compare; the column count and the
        // successful opening have been checked by now.
        if (!c.column) continue;
        for (int f = 0; f < c.columns; ++f) {
            const size_t at = 32 + 32 * static_cast<size_t>(f);
            // The zero byte after the name is checked too, so a longer name that just begins the
            // same way is not taken for the column.
            if (dbf.substr(at, std::strlen(c.column)) != c.column || dbf[at + std::strlen(c.column)] != '\0') continue;
            EXPECT_EQ(dbf[at + 11], c.type);
            EXPECT_EQ(static_cast<unsigned char>(dbf[at + 16]), c.width);
        }
        // Read from the first and the third feature, since the given value has to fill the column
        // from top to bottom and, for NAME, replace both "alpha" and "gamma".
        EXPECT_EQ(VariantToString(reader.GetFieldValue(1, c.column)).str(), c.value);
        EXPECT_EQ(VariantToString(reader.GetFieldValue(3, c.column)).str(), c.value);
    }

    // The same text reaches a file set's table.
    const std::string orx = (dir / "custom.orx").string();
    // The column is given as "Tag" and is asked for in that spelling from the set's table.
    ASSERT_EQ(CCommands::Shp2Orx(in.c_str(), orx.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, "Tag,8,hello"), 1);
    EXPECT_EQ(orbaltest::QueryOrb((dir / "custom.orb").string(), "SELECT OrbalCounter, NAME, Tag FROM Attributes"),
              (std::vector<std::string>{"1|alpha|hello", "2|beta|hello", "3|gamma|hello"}));
}

// --- record numbers, selections and failed features -----------------------------------------

TEST(FileConversions, NullRecordsKeepEveryAttributeInPlace)
{
    auto dir = FreshDir("cmd_null");
    // Records 1..5, the second and fourth null; row n belongs to record n.
    const std::string in = rawshp::WritePointSet(dir.string(), "pts",
                                                 {rawshp::Point{1, 1}, std::nullopt, rawshp::Point{3, 3}, std::nullopt,
                                                  rawshp::Point{5, 5}},
                                                 {"one", "two", "three", "four", "five"}, 5);
    // A selection that takes record 3 and 5 but not 1.
    const char* where = "NAME = 'three' OR NAME = 'five'";

    const std::string shp = (dir / "sel.shp").string();
    Recorder r;
    // The selection has to count records, not shapes. The null records 2 and 4 have rows of their
    // own, and skipping them in the count would pair the point of record 3 with the row "two".
    ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), shp.c_str(), where, &r.notifier, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
              1);
    EXPECT_NE(r.console.find("Selecting features... Done: n. 2 features selected.\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("Done: n. 2 features added to shapefile."), std::string::npos);
    // Every record passes through the progress, null ones included.
    EXPECT_EQ(r.progress.back(), 100);
    CShapeReader reader;
    ASSERT_TRUE(reader.Open(shp.c_str()));
    // The output has two records without gaps: null records of the input leave no empty place
    // behind.
    ASSERT_EQ(reader.GetNumFeatures(), 2);
    EXPECT_EQ(Rows(reader, 2), (std::vector<std::string>{"NAME=three;", "NAME=five;"}));
    reader.MoveFirst();
    ASSERT_TRUE(reader.ReadFeature());
    // The coordinate proves the pairing: the point (3, 3) belongs to "three" and (5, 5) to "five".
    EXPECT_EQ(reader.m_X[0], 3);
    ASSERT_TRUE(reader.ReadFeature());
    EXPECT_EQ(reader.m_X[0], 5);
    reader.Close();

    const std::string orx = (dir / "sel.orx").string();
    ASSERT_EQ(CCommands::Shp2Orx(in.c_str(), orx.c_str(), where, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    // The counter numbers the features written, so the input's records 3 and 5 become 1 and 2.
    EXPECT_EQ(orbaltest::QueryOrb((dir / "sel.orb").string(), "SELECT OrbalCounter, NAME FROM Attributes"),
              (std::vector<std::string>{"1|three", "2|five"}));

    // Without a selection every shape keeps its own row.
    const std::string all = (dir / "all.shp").string();
    ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), all.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
              1);
    ASSERT_TRUE(reader.Open(all.c_str()));
    // Five records hold three shapes, so three features come out, and "two" and "four" must not
    // appear as anybody's attributes.
    EXPECT_EQ(Rows(reader, 3), (std::vector<std::string>{"NAME=one;", "NAME=three;", "NAME=five;"}));
}

TEST(FileConversions, SelectionsThatTakeNothing)
{
    auto dir = FreshDir("cmd_none");
    const std::string in = WriteLines(dir);
    Recorder r;
    const std::string orx = (dir / "none.orx").string();
    // The highest VAL is 3, so nothing matches. An empty selection is a success with an empty
    // output, not an error.
    ASSERT_EQ(CCommands::Shp2Orx(in.c_str(), orx.c_str(), "VAL > 100", &r.notifier, ORX_ERRORMODE_STOP, nullptr), 1);
    EXPECT_NE(r.console.find(" Done: n. 0 features selected.\n"), std::string::npos);
    EXPECT_TRUE(r.console.ends_with("\n\nDone: n. 0 features added to .orx file.\n\n"));
    // The progress still runs over every record of the input.
    EXPECT_EQ(r.progress, (std::vector<long>{33, 66, 100}));
    COrbalReader reader;
    ASSERT_TRUE(reader.Open(orx.c_str()));
    // The empty set must open like any other, because the two runs below use it as their input.
    EXPECT_EQ(reader.GetNumFeatures(), 0);
    reader.Close();

    Recorder r2;
    const std::string back = (dir / "back.orx").string();
    // With no features the copy has a count of 0 to divide by and an empty extent to work from,
    // and still has to return 1.
    ASSERT_EQ(CCommands::Orx2Orx(orx.c_str(), back.c_str(), nullptr, &r2.notifier, ORX_ERRORMODE_STOP, nullptr), 1);
    EXPECT_NE(r2.console.find("N. 0 features to process from input file.\n"), std::string::npos);
    const std::string shp = (dir / "none.shp").string();
    ASSERT_EQ(CCommands::Orx2Shp(orx.c_str(), shp.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    const std::string info = RunCommand("ogrinfo -ro -so -al " + shp);
    // The shapefile made from an empty set has to be one that GDAL opens and counts as 0 features.
    EXPECT_NE(info.find("Feature Count: 0"), std::string::npos) << info;
}

TEST(FileConversions, GoLeavesFailedFeaturesOutAndStopStops)
{
    auto dir = FreshDir("cmd_go");
    // The header's box claims less than the third line covers: its
    // coordinates fall outside what the set's steps can hold (the steps of
    // a 20-wide box reach about 43 units).
    const std::string in = WriteLines(dir);
    {
        std::string shp = ReadBytes(dir / "lines.shp");
        // The box in a shapefile header is xmin, ymin, xmax, ymax as four little-endian doubles
        // from byte 36, here claiming 20 by 5. A step is then 20 * 5e-10, or 1e-8, and 2^32 steps
        // reach 42.9 units. The second line ends at 15 and fits; the third runs to 60 and does
        // not.
        const double box[4] = {0, 0, 20, 5};
        std::memcpy(shp.data() + 36, box, sizeof box);
        orxtest::WriteBytes(dir / "lines.shp", shp);
    }
    Recorder go;
    const std::string out = (dir / "go.orx").string();
    // GO counts the run as a success although one feature was left out; the report and the final
    // count tell the difference.
    ASSERT_EQ(CCommands::Shp2Orx(in.c_str(), out.c_str(), nullptr, &go.notifier, ORX_ERRORMODE_GO, nullptr), 1);
    const std::string failed2 = "\nError while processing feature 2:\n\nFeature not written.\n\n";
    const std::string failed3 = "\nError while processing feature 3:\n\nFeature not written.\n\n";
    EXPECT_NE(go.console.find("\n" + failed3), std::string::npos) << go.console;
    EXPECT_NE(go.log.find(failed3), std::string::npos);
    // The second feature also lies partly outside the claimed height of 5, but within reach of the
    // steps, so no failure may be reported for it.
    EXPECT_EQ(go.log.find(failed2), std::string::npos);
    EXPECT_TRUE(go.console.ends_with("\n\nDone: n. 2 features added to .orx file.\n\n"));
    // The counters stay 1 and 2 with each row beside its own shape, and "gamma" is left out of the
    // table together with its geometry.
    EXPECT_EQ(orbaltest::QueryOrb((dir / "go.orb").string(), "SELECT OrbalCounter, NAME FROM Attributes"),
              (std::vector<std::string>{"1|alpha", "2|beta"}));
    EXPECT_EQ(CoInitializeBalance(), 0);

    Recorder stop;
    const std::string out2 = (dir / "stop.orx").string();
    // The same input in STOP mode: the failure of feature 3 ends the run, the result is 0 and the
    // report is the last thing in the log.
    EXPECT_EQ(CCommands::Shp2Orx(in.c_str(), out2.c_str(), nullptr, &stop.notifier, ORX_ERRORMODE_STOP, nullptr), 0);
    EXPECT_TRUE(stop.log.ends_with(failed3)) << stop.log;
    EXPECT_EQ(stop.console.find("Done: n."), std::string::npos);
    EXPECT_EQ(CoInitializeBalance(), 0);
    // A stopped set is never put in place.
    EXPECT_FALSE(fs::exists(dir / "stop.orx"));

    // Error mode 2 acts as STOP.
    Recorder two;
    // A value that is neither of the two named modes. The run must end in failure like a STOP run,
    // and the transcript must also say so.
    EXPECT_EQ(CCommands::Shp2Orx(in.c_str(), out2.c_str(), nullptr, &two.notifier, static_cast<_ORX_ErrorMode>(2),
                                 nullptr),
              0);
    EXPECT_NE(two.console.find("Error mode:              Stop at first error\n"), std::string::npos);
}

TEST(FileConversions, FileSetInputsAndLevels)
{
    auto dir = FreshDir("cmd_orxin");
    // A set whose table has columns the shapefile output drops.
    const std::string set = (dir / "in.orx").string();
    {
        // The set is built with the writer directly, because its table needs columns that the
        // conversions would drop on the way in. The block ends the writer's life before the
        // command opens the set.
        COrbalWriter w;
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("OBJECTID", 3, 4));
        fields.Add(Field("NAME", 200, 10));
        fields.Add(Field("Shape_Area", 5, 8));
        // The origin is 0, 0 and a step 1e-6, so the squares, which reach 25, lie well within
        // range.
        ASSERT_TRUE(w.BeginCreate(set.c_str(), &fields, SHP_POLYGON, 0, 0, 1e-6, 100, 100, 4));
        for (int i = 0; i < 3; ++i) {
            const double o = 10.0 * i;
            CUIntArray parts = orxtest::Sizes({5});
            // One ring of five vertices per square, closed by its first vertex. Z and M stay empty
            // for a flat polygon type.
            CArray<double> x = orxtest::Arr({o, o + 5, o + 5, o, o}), y = orxtest::Arr({o, o, o + 5, o + 5, o}), z, m;
            CMap<CString, COleVariant> values;
            values.SetAt("OBJECTID", COleVariant(int32_t(100 + i)));
            values.SetAt("NAME", COleVariant(std::string(1, char('p' + i))));
            values.SetAt("Shape_Area", COleVariant(25.0));
            ASSERT_TRUE(w.WriteFeature(parts, x, y, z, m, values));
        }
        // The set is complete only after EndCreate has succeeded, so the conversion must not start
        // before it.
        ASSERT_TRUE(w.EndCreate());
    }
    Recorder r;
    const std::string shp = (dir / "out.shp").string();
    // The selection leaves out the second of the three squares, "q". The remaining ones are
    // records 1 and 3, which makes the numbering below visible.
    ASSERT_EQ(CCommands::Orx2Shp(set.c_str(), shp.c_str(), "NAME <> 'q'", &r.notifier, ORX_ERRORMODE_STOP, nullptr), 1);
    // A pattern for CString::Format; the column name takes the place of %s.
    const std::string dropped = "\nInvalid column name %s: column dropped from destination table.\n";
    for (const char* name : {"OBJECTID", "Shape_Area"}) {
        CString text;
        text.Format(dropped.c_str(), name);
        EXPECT_NE(r.log.find(text.str()), std::string::npos) << name;
    }
    // The counter column stays, holding the number of each record read.
    EXPECT_LT(r.console.find("Shape_Area"), r.console.find("\nProcessing     "));
    const std::string info = RunCommand("ogrinfo -ro -al -q " + shp);
    // A dBASE field name holds ten characters, so OrbalCounter is cut to OrbalCount. The values
    // are 1 and 3, the input's record numbers: a 2 would mean that the output had counted afresh.
    EXPECT_NE(info.find("OrbalCount (Integer64) = 3"), std::string::npos) << info;
    EXPECT_EQ(info.find("OrbalCount (Integer64) = 2"), std::string::npos) << info;
    EXPECT_NE(info.find("NAME (String) = r"), std::string::npos) << info;
    EXPECT_EQ(info.find("OBJECTID"), std::string::npos) << info;

    // Polygons and lines get levels, points and multipoints none.
    struct Case {
        EnumShapeType code;
        unsigned levels;
    } cases[] = {{SHP_POLYGON, 4}, {SHP_POLYLINE_Z, 4}, {SHP_POINT_ZM, 0}, {SHP_MULTIPOINT, 0}};
    for (const Case& c : cases) {
        // The inputs are the two-feature files of the mode tests, so the folder gets one per shape
        // code.
        const std::string input = WriteModeInput(dir, c.code);
        const std::string out = (dir / ("lv" + std::to_string(c.code) + ".orx")).string();
        ASSERT_EQ(CCommands::Shp2Orx(input.c_str(), out.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
        const COrbalHeader h = OrxHeader(out);
        // The set keeps the exact shape code of its input, with Z and M variants told apart.
        EXPECT_EQ(h.shapeType, static_cast<uint32_t>(c.code));
        EXPECT_EQ(h.levels, c.levels) << c.code;
        COrbalReader reader;
        ASSERT_TRUE(reader.Open(out.c_str()));
        EXPECT_EQ(reader.GetNumFeatures(), 2);
    }
}

TEST(FileConversions, ResolutionKeepsEveryExtentInSteps)
{
    // The width normally sets the step. At 1000 by 2130 the height needs 2130 / 5e-7, or 4.26e9
    // steps, just under 2^32, so the width still rules. At 1000 by 3000 it would need 6e9, so the
    // height takes over. A width of 0 also leaves it to the height, and with both 0 the step is
    // that of an extent of 1.
    struct Case {
        double width, height, resolution;
    } cases[] = {
        {1000, 1000, 1000 * 5e-10},
        {1000, 2130, 1000 * 5e-10},
        {1000, 3000, 3000 * 5e-10},
        {0, 500, 500 * 5e-10},
        {0, 0, 5e-10},
        {1e-9, 0, 1e-9 * 5e-10},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(COrbalDestination::Resolution(c.width, c.height), c.resolution) << c.width << " " << c.height;

    // A single point and a tall north-south line come through whole.
    auto dir = FreshDir("cmd_res");
    // The point has an extent of 0 both ways and the vertical line has a width of 0, the two
    // shapes for which a step taken from the width alone would be 0.
    for (const auto& [name, f] : std::vector<std::pair<std::string, Feature>>{
             {"point", {{1}, {7}, {9}, {}, {}}}, {"tall", {{2}, {5, 5}, {0, 100000}, {}, {}}}}) {
        const std::string shp = (dir / (name + ".shp")).string();
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("ID", 3, 4));
        ASSERT_TRUE(orxtest::WriteFeatures(shp, name == "point" ? SHP_POINT : SHP_POLYLINE, fields, {f}, [](size_t) {
            CArray<COleVariant> v;
            v.Add(COleVariant(int32_t(1)));
            return v;
        }));
        const std::string orx = (dir / (name + ".orx")).string();
        Recorder r;
        ASSERT_EQ(CCommands::Shp2Orx(shp.c_str(), orx.c_str(), nullptr, &r.notifier, ORX_ERRORMODE_STOP, nullptr), 1)
            << r.console;
        EXPECT_TRUE(r.console.ends_with("Done: n. 1 features added to .orx file.\n\n")) << r.console;
        COrbalReader reader;
        ASSERT_TRUE(reader.Open(orx.c_str()));
        reader.MoveFirst();
        ASSERT_TRUE(reader.ReadFeature());
        for (size_t k = 0; k < f.x.size(); ++k) {
            // The line's step is 100000 * 5e-10, or 5e-5, so y is allowed 1e-4. Its x stays
            // constant at the edge of the extent, so no rounding is expected there and 1e-6 will
            // do.
            EXPECT_NEAR(reader.m_X[static_cast<int>(k)], f.x[k], 1e-6) << name;
            EXPECT_NEAR(reader.m_Y[static_cast<int>(k)], f.y[k], 1e-4) << name;
        }
    }
}

// --- GeoDatabase inputs --------------------------------------------------------------------------

namespace {

COleVariant BlobValue(EnumShapeType code, std::vector<unsigned> parts, std::vector<double> x, std::vector<double> y)
{
    std::vector<unsigned char> blob;
    // The two empty arrays are Z and M, so the helper serves flat shapes.
    EXPECT_TRUE(GeoDatabaseEncodeBlob(code, orxtest::Sizes(parts), orxtest::Arr(x), orxtest::Arr(y), CArray<double>(),
                                      CArray<double>(), blob));
    COleVariant v;
    // The type has to be set along with the bytes, so that the value is bound as binary data for
    // the SHAPE column.
    v.vt = VT_ARRAY | VT_UI1;
    v.bytes = blob;
    return v;
}

// An Access-kind GeoDatabase with the line class "Roads": object ids 11, 12,
// 13, names, a stored length.
CGeoDatabaseConnectInfo MakeRoads(const fs::path& dir)
{
    CGeoDatabaseConnectInfo info((dir / "store.mdb").c_str(), 10000);
    EXPECT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 3);
    EXPECT_NE(c, nullptr);
    // ASSERT cannot be used in a function with a result, so the helper leaves by hand before the
    // pointer is used. The failure has been recorded by the line above.
    if (!c) return info;
    // The mix of columns is deliberate: an object id, the geometry, an ordinary name and a stored
    // length, of which the conversions are to keep the first and the third.
    EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection,
                                   "CREATE TABLE [Roads] ([OBJECTID] int NOT NULL, [SHAPE] image NULL, "
                                   "[Name] nvarchar (20) NULL, [SHAPE_Length] float NULL)",
                                   {}));
    for (int i = 0; i < 3; ++i) {
        // The lines go from (0, 0) to (5, 1), then from (10, 10) and from (20, 20). Each is the
        // square root of 26 long, about 5.1, which is the stored length. The ids start at 11 so
        // that they cannot be mistaken for record numbers.
        const double o = 10.0 * i;
        EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection, "INSERT INTO [Roads] VALUES (?, ?, ?, ?)",
                                       {COleVariant(int32_t(11 + i)),
                                        BlobValue(SHP_POLYLINE, {2}, {o, o + 5}, {o, o + 1}),
                                        COleVariant(std::string(1, char('a' + i))), COleVariant(5.1)}));
    }
    // Enters the table's geometry column in the store's own list. The numbers 0, 0, 25, 21 are the
    // extent of the three lines, whose last one ends at (25, 21).
    EXPECT_TRUE(GeoDatabaseExecute(
        c->m_Connection, "INSERT INTO [GDB_GeomColumns] VALUES ('Roads', 'SHAPE', 3, 0, 0, 25, 21, 0, 0, 100, 1, 0, 0)",
        {}));
    EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection,
                                   "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Roads', '{x}')",
                                   {}));
    // Committed before the connection closes, because the index below is built through the connect
    // info and not through this connection, and it has to find the rows.
    c->m_Connection.CommitTrans();
    GeoDatabaseCloseConnection(c);
    EXPECT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(info, "Roads", 0, 0, 100, nullptr), 1);
    return info;
}

}  // namespace

TEST(GeoDatabaseConversions, AccessIntoShapefileAndFileSet)
{
    auto dir = FreshDir("cmd_gdb");
    const CGeoDatabaseConnectInfo info = MakeRoads(dir);
    const std::string mdb = info.m_MDBPath.str();

    Recorder r;
    const std::string shp = (dir / "roads.shp").string();
    // The selection drops the second line, and the custom field adds a column SRC that the source
    // table does not have.
    ASSERT_EQ(CCommands::Acc2Shp(mdb.c_str(), "Roads", "Name <> 'b'", shp.c_str(), &r.notifier, ORX_ERRORMODE_STOP,
                                 5000, "SRC,6,gdb"),
              1)
        << r.console;
    EXPECT_EQ(CoInitializeBalance(), 0);
    // The labels of the GeoDatabase commands are one blank wider than those of the file commands,
    // so the block is spelled out here again.
    const std::string lines = "Input Access database:    " + mdb +
                              "\nInput Feature Class:      Roads\nInput feature selection:  Name <> 'b'\n"
                              "Output .shp file path:    " +
                              shp + "\nError mode:               Stop at first error\n";
    EXPECT_EQ(r.console, kBanner + "ACC2SHP: Conversion from Access GeoDatabase to shapefile format\n\n" + lines +
                             "\nSelecting features... Done: n. 2 features selected.\n\nProcessing     "
                             "\n\nDone: n. 2 features added to shapefile.\n\n");
    EXPECT_EQ(MaskTime(r.log), "TIME " + kStars + "\n" + lines + "\nDone: n. 2 features added to shapefile.\n\n");
    // The percentages go by the selected features, two of them, so 50 and 100. With a shapefile as
    // input they run over all records, selected or not.
    EXPECT_EQ(r.progress, (std::vector<long>{50, 100}));
    // The object id lands in its own column; the geometry and the stored
    // length leave the table.
    const std::string info1 = RunCommand("ogrinfo -ro -al -q " + shp);
    // The id of the last line. It must be the source's 13 and not a number given by the output.
    EXPECT_NE(info1.find("OBJECTID (Integer64) = 13"), std::string::npos) << info1;
    EXPECT_NE(info1.find("SRC (String) = gdb"), std::string::npos) << info1;
    EXPECT_NE(info1.find("LINESTRING (20 20,25 21)"), std::string::npos) << info1;
    EXPECT_EQ(info1.find("SHAPE_Len"), std::string::npos) << info1;
    EXPECT_EQ(info1.find("SHAPE (String)"), std::string::npos) << info1;

    const std::string orx = (dir / "roads.orx").string();
    ASSERT_EQ(CCommands::Acc2Orx(mdb.c_str(), "Roads", nullptr, orx.c_str(), nullptr, ORX_ERRORMODE_GO, 5000, nullptr), 1);
    // Reading all columns shows that three remain: the counter, the object id and the name. The
    // geometry and the stored length must be gone from the table.
    EXPECT_EQ(orbaltest::QueryOrb((dir / "roads.orb").string(), "SELECT * FROM Attributes"),
              (std::vector<std::string>{"1|11|a", "2|12|b", "3|13|c"}));

    // A selection of nothing: an empty extent, outputs that open with no
    // feature, no percentage before the end.
    for (bool toSet : {false, true}) {
        Recorder none;
        const std::string out = (dir / (toSet ? "empty.orx" : "empty.shp")).string();
        const int result = toSet ? CCommands::Acc2Orx(mdb.c_str(), "Roads", "Name = 'zzz'", out.c_str(), &none.notifier,
                                                      ORX_ERRORMODE_STOP, 5000, nullptr)
                                 : CCommands::Acc2Shp(mdb.c_str(), "Roads", "Name = 'zzz'", out.c_str(), &none.notifier,
                                                      ORX_ERRORMODE_STOP, 5000, nullptr);
        ASSERT_EQ(result, 1) << none.console;
        EXPECT_NE(none.console.find(" Done: n. 0 features selected.\n"), std::string::npos);
        // No feature was handled, so the one message is the closing 100.
        EXPECT_EQ(none.progress, (std::vector<long>{100}));
        // Both readers share this base, which lets the check of the feature count be written once
        // for sets and shapefiles.
        std::unique_ptr<COrbalDatasetSource> reader;
        if (toSet) {
            auto r = std::make_unique<COrbalReader>();
            ASSERT_TRUE(r->Open(out.c_str()));
            reader = std::move(r);
        } else {
            auto r = std::make_unique<CShapeReader>();
            ASSERT_TRUE(r->Open(out.c_str()));
            reader = std::move(r);
        }
        EXPECT_EQ(reader->GetNumFeatures(), 0);
    }
    // An empty selection has no extent to take an origin from, so the header must hold 0.
    EXPECT_EQ(OrxHeader(dir / "empty.orx").originX, 0.0);

    // A class that is not there.
    Recorder missing;
    EXPECT_EQ(CCommands::Acc2Orx(mdb.c_str(), "Rivers", nullptr, orx.c_str(), &missing.notifier, ORX_ERRORMODE_GO, 5000,
                                 nullptr),
              0);
    EXPECT_TRUE(missing.log.ends_with("\nFeature Class Rivers is not present in input GeoDatabase.\n\n"));
    // This run ends before any progress was started, so not even the closing 100 is expected.
    EXPECT_TRUE(missing.progress.empty());
    // A database file that is not there.
    Recorder nofile;
    // A missing database file is expected to give the same message as a missing class: the class
    // is simply not present.
    EXPECT_EQ(CCommands::Acc2Shp((dir / "none.mdb").c_str(), "Roads", nullptr, shp.c_str(), &nofile.notifier,
                                 ORX_ERRORMODE_GO, 5000, nullptr),
              0);
    EXPECT_TRUE(nofile.log.ends_with("\nFeature Class Roads is not present in input GeoDatabase.\n\n"));
    EXPECT_EQ(CoInitializeBalance(), 0);
    GeoDatabaseCloseAllConnections();
}

// --- the command-line front end ---------------------------------------------------------------------

namespace {

// The standard output of one call and its exit status, or -1 when the process did not end by
// itself.
struct Ran {
    std::string out;
    int status;
};

Ran RunFrontEnd(const std::string& arguments, const std::string& input = "")
{
    int status = 0;
    // The input travels through the shell's printf, so an escaped line feed in it becomes a real
    // one. The status of a pipeline is that of its last command, here the front end. Standard
    // error is thrown away, so the transcripts are compared against standard output alone.
    const std::string command = (input.empty() ? "" : "printf '" + input + "' | ") + std::string(QZORXCMD) + " " +
                                arguments + " 2>/dev/null";
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // Closed after the reading loop has met the end of the output, so the program is not cut
        // off while it still writes.
        status = pclose(p);
    }
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Quoted(const std::string& s)
{
    // Single quotes keep blanks and backslashes from the shell. The text itself must not contain a
    // single quote, which holds for the paths built here.
    return "'" + s + "'";
}

}  // namespace

// A real field written as an F field with decimals, as other writers give
// them: the set opens without a word on those decimals and keeps its values.
TEST(FrontEnd, Shp2ShpOfAnFFieldWithDecimalsIsSilent)
{
    auto dir = FreshDir("cmd_ffield");
    const std::string in = (dir / "rates.shp").string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("VAL", 5));
    // These numbers have exact binary forms and few decimals, so the values read back can be
    // compared for equality.
    const std::vector<double> values = {0.125, 2.5, -3.75};
    std::vector<Feature> points;
    for (size_t i = 0; i < values.size(); ++i) points.push_back({{1}, {double(i)}, {1.0}, {}, {}});
    ASSERT_TRUE(orxtest::WriteFeatures(in, SHP_POINT, fields, points, [&](size_t i) {
        CArray<COleVariant> v;
        v.Add(COleVariant(values[i]));
        return v;
    }));
    const fs::path dbf = dir / "rates.dbf";
    std::string bytes = orxtest::ReadBytes(dbf);
    // Byte 17 of the first field's descriptor, which starts at 32. Without decimals in the file
    // the test would prove nothing, so this is checked before the type is changed.
    ASSERT_GT(static_cast<unsigned char>(bytes[32 + 17]), 0) << "a real field has decimals";
    // Changes the type letter of the field at byte 11 of its descriptor. The stored numbers are
    // text and need no change.
    bytes[32 + 11] = 'F';
    orxtest::WriteBytes(dbf, bytes);

    const std::string out = (dir / "out.shp").string();
    // A log of its own: the default one belongs to the tests that read it.
    const Ran ran = RunFrontEnd("SHP2SHP " + Quoted(in) + " " + Quoted(out) + " -LOG " + Quoted((dir / "run.log").string()));
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out.find("DBF error"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Done: n. 3 features added to shapefile."), std::string::npos) << ran.out;
    DBFHandle h = DBFOpen((dir / "out.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DBFGetRecordCount(h), 3);
    int width = 0, decimals = 0;
    DBFGetFieldInfo(h, 0, nullptr, &width, &decimals);
    // The output field needs decimals of its own, or 0.125 could not come back.
    EXPECT_GT(decimals, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DBFReadDoubleAttribute(h, i, 0), values[static_cast<size_t>(i)]) << i;
    DBFClose(h);
    fs::remove_all(dir);
}

TEST(FrontEnd, Shp2ShpWithGoAndItsLog)
{
    auto dir = FreshDir("cmd_front");
    const std::string in = WriteLines(dir);
    const std::string out = (dir / "out.shp").string();
    // GO stands where a selection could stand. It must be taken as the error mode, and the
    // transcript has to say "All features" and "Ignore errors".
    const Ran ran = RunFrontEnd("SHP2SHP " + Quoted(in) + " " + Quoted(out) + " GO");
    EXPECT_EQ(ran.status, 0);
    const std::string lines = "Input shapefile:         " + in + "\nOutput shapefile:        " + out +
                              "\nInput feature selection: All features\nError mode:              Ignore errors\n";
    EXPECT_EQ(ran.out, kBanner + "SHP2SHP: Conversion between shapefile format\n\n" + lines +
                           "\nN. 3 features to process in input shapefile.\n\nProcessing     "
                           "\n\nDone: n. 3 features added to shapefile.\n\n");
    const fs::path log = fs::path(std::getenv("VORTANA3D_HOME")) / "logs" / "qzorxcmd.log";
    // The whole file is compared, so the default log may hold this one run and nothing from
    // before. This is why another test that runs the front end names a log of its own.
    EXPECT_EQ(MaskTime(ReadBytes(log)), "TIME " + kStars + "\n" + lines + "\nDone: n. 3 features added to shapefile.\n\n");
    const std::string dump = RunCommand("shpdump " + out);
    EXPECT_NE(dump.find("# of Shapes: 3"), std::string::npos);

    // A word in any case, a selection, options, and a log of one's own
    // whose name keeps its case; a second run appends to it.
    const std::string ownLog = (dir / "Own.Log").string();
    for (int i = 0; i < 2; ++i) {
        // The double quotes keep the selection together as one argument. "-Z hgt" names the height
        // column in lower case and turns the flat lines into lines with Z.
        const Ran z = RunFrontEnd("shp2shp " + Quoted(in) + " " + Quoted((dir / "z.shp").string()) +
                                  " \"VAL > 1\" -Z hgt -LOG " + Quoted(ownLog));
        EXPECT_EQ(z.status, 0) << z.out;
        EXPECT_NE(z.out.find("Input feature selection: VAL > 1\nError mode:              Stop at first error\n"),
                  std::string::npos);
    }
    const std::string own = ReadBytes(ownLog);
    // The first and the last place of the line differ, so it is there twice: the second run added
    // to the log instead of starting it over.
    EXPECT_NE(own.find("Done: n. 2 features added to shapefile."), own.rfind("Done: n. 2 features added to shapefile."));
    CShapeReader reader;
    ASSERT_TRUE(reader.Open((dir / "z.shp").c_str()));
    EXPECT_EQ(reader.GetShapeType(), SHP_POLYLINE_Z);
    reader.MoveFirst();
    ASSERT_TRUE(reader.ReadFeature());
    // The selection leaves out the first line, so the first feature written is "beta" with its
    // height of 21.
    EXPECT_EQ(reader.m_Z[0], 21.0);
}

TEST(FrontEnd, UsageErrorsAndResults)
{
    auto dir = FreshDir("cmd_front2");
    const std::string in = WriteLines(dir);
    const Ran alone = RunFrontEnd("");
    // The exit status is 2 for a call that cannot be carried out as written. The list of commands
    // still goes to standard output, one to a line after two blanks.
    EXPECT_EQ(alone.status, 2);
    for (const char* word : {"ACC2SHP", "SHP2SHP", "SQL2SHP", "ORX2SHP", "ACC2ORX", "SHP2ORX", "SQL2ORX", "ORX2ORX"})
        EXPECT_NE(alone.out.find(std::string("  ") + word + "\n"), std::string::npos) << word;

    // A status of 2 goes with the usage text or an unknown command, while 1 is for a command that
    // was started properly and then failed. Four positionals are too many for ORX2ORX when the
    // last is no error mode, and "a GO" leaves just one path. An empty start text leaves the
    // output unchecked.
    struct Case {
        std::string arguments;
        int status;
        std::string starts;
    } cases[] = {
        {"SHP2ORX", 2, CCommands::Shp2OrxUsage().str()},
        {"SHP2ORX " + Quoted(in), 2, CCommands::Shp2OrxUsage().str()},
        {"ORX2ORX a b c d", 2, CCommands::Orx2OrxUsage().str()},
        // A trailing error mode does not count among the positionals.
        {"ORX2ORX a GO", 2, CCommands::Orx2OrxUsage().str()},
        {"NOSUCH a b", 2, ""},
        {"ORX2ORX " + Quoted((dir / "none.orx").string()) + " " + Quoted((dir / "o.orx").string()) + " STOP", 1,
         kBanner + "ORX2ORX"},
    };
    for (const Case& c : cases) {
        const Ran ran = RunFrontEnd(c.arguments);
        EXPECT_EQ(ran.status, c.status) << c.arguments;
        EXPECT_EQ(ran.out.substr(0, c.starts.size()), c.starts) << c.arguments;
    }

    // A password given as "-" comes from standard input and is shown nowhere.
    const Ran sql = RunFrontEnd("SQL2SHP 127.0.0.1 nodb someone - Roads " + Quoted((dir / "s.shp").string()) +
                                    " -T 500",
                                "Secret-Word\\n");
    EXPECT_EQ(sql.status, 1);
    // Server and database are shown joined by a backslash, and the user's password has no line of
    // its own in the transcript.
    EXPECT_NE(sql.out.find("Input SQL Server database:  127.0.0.1\\nodb\n"), std::string::npos) << sql.out;
    // A server that cannot be used is reported like a class that is not there, and the exit status
    // is 1.
    EXPECT_NE(sql.out.find("\nFeature Class Roads is not present in input GeoDatabase.\n\n"), std::string::npos);
    EXPECT_EQ(sql.out.find("Secret-Word"), std::string::npos);
    const fs::path log = fs::path(std::getenv("VORTANA3D_HOME")) / "logs" / "qzorxcmd.log";
    // The log is searched as well as the console, since it receives the same settings block.
    EXPECT_EQ(ReadBytes(log).find("Secret-Word"), std::string::npos);
}

TEST(FileConversions, AnOutputThatCannotBePutInPlaceFails)
{
    auto dir = FreshDir("cmd_close");
    const std::string in = WriteLines(dir);
    // A folder holds the name of one member: the finished member cannot
    // take its place.
    fs::create_directories(dir / "c.dbf" / "keep");
    // The folder has something in it, so it cannot be replaced by a file of the same name. The
    // output is therefore written without trouble and fails only when it is closed. The table is
    // the member concerned in both formats.
    fs::create_directories(dir / "d.orb" / "keep");
    struct Case {
        std::function<int(CAdvanceNotifier*)> run;
        std::string text;
    } cases[] = {
        {[&](CAdvanceNotifier* n) {
             return CCommands::Shp2Shp(in.c_str(), (dir / "c.shp").c_str(), nullptr, n, ORX_ERRORMODE_GO, nullptr,
                                       SHAPE_OUTPUT_ASINPUT, nullptr, nullptr);
         },
         "\nError while closing destination shapefile\n\n"},
        {[&](CAdvanceNotifier* n) {
             return CCommands::Shp2Orx(in.c_str(), (dir / "d.orx").c_str(), nullptr, n, ORX_ERRORMODE_GO, nullptr);
         },
         "\nError while closing destination .orx file\n\n"},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_EQ(c.run(&r.notifier), 0);
        EXPECT_TRUE(r.console.ends_with("\n" + c.text)) << r.console;
        EXPECT_TRUE(r.log.ends_with(c.text)) << r.log;
        EXPECT_EQ(r.console.find("Done: n."), std::string::npos);
        // The features themselves were processed to the end, so the percentage has reached 100
        // although the result is 0. Progress alone therefore does not tell whether a run
        // succeeded.
        EXPECT_EQ(r.progress.back(), 100);
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
}
