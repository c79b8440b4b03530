// The conversion commands run on sets generated here, read back by the
// library's readers and by shapelib's and GDAL's tools.
#include <gtest/gtest.h>
#include <unistd.h>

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
    static void Notify(int n) { CCommands::AdvanceNotify(n); }
    static void Start() { CCommands::AdvanceNotifyStart(); }
    static void End() { CCommands::AdvanceNotifyEnd(); }
};

namespace {

// A notifier whose window keeps everything it was sent.
class Recorder : public IAdvanceWindow {
public:
    Recorder()
    {
        notifier.m_hWnd = this;
        notifier.m_strTitle = "T";
        notifier.m_strStep = "S";
    }
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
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

const std::string kBanner = "Qzorx vector data commands\nCopyright (C) the Vortana3D developers\n\n";
const std::string kStars(87, '*');

// The log's first line with its start time replaced by "TIME".
std::string MaskTime(const std::string& log)
{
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
    std::vector<Feature> features = {{{3}, {0, 10, 20}, {0, 5, 0}, {}, {}},
                                     {{2}, {5, 15}, {5, 15}, {}, {}},
                                     {{2, 2}, {30, 40, 50, 60}, {30, 40, 50, 60}, {}, {}}};
    const char* names[] = {"alpha", "beta", "gamma"};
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
    for (int id = 1; id <= count; ++id) {
        CMap<CString, COleVariant> values;
        r.ReadAttributes(id, values);
        std::string row;
        for (auto& [k, v] : values) row += k.str() + "=" + VariantToString(v).str() + ";";
        rows.push_back(row);
    }
    return rows;
}

COrbalHeader OrxHeader(const fs::path& orx)
{
    const std::string b = ReadBytes(orx);
    COrbalHeader h;
    if (b.size() >= ORBAL_HEADER_SIZE) h.Load(reinterpret_cast<const unsigned char*>(b.data()));
    return h;
}

}  // namespace

// --- progress and argument splitting ----------------------------------------------------

TEST(CommandFrame, ProgressFollowsTheTable)
{
    Recorder r;
    CCommands::m_pAdvanceNotifier = &r.notifier;
    r.notifier.m_lLastPercent = 40;
    CCommandsAccess::Start();
    EXPECT_EQ(r.notifier.m_lLastPercent, 0);
    EXPECT_TRUE(r.progress.empty());

    // No maximum: the position grows, nothing is sent.
    CCommands::m_AdvancePos = 0;
    for (int max : {0, -3}) {
        CCommands::m_AdvanceMax = max;
        CCommandsAccess::Notify(1);
    }
    EXPECT_EQ(CCommands::m_AdvancePos, 2);
    EXPECT_TRUE(r.progress.empty());

    CCommands::m_AdvancePos = 0;
    CCommands::m_AdvanceMax = 3;
    for (int i = 0; i < 4; ++i) CCommandsAccess::Notify(1);
    EXPECT_EQ(r.progress, (std::vector<long>{33, 66, 100, 133}));

    // The end sends 100 once, and nothing after a higher percentage.
    r.progress.clear();
    CCommandsAccess::Start();
    CCommandsAccess::End();
    CCommandsAccess::End();
    EXPECT_EQ(r.progress, (std::vector<long>{100}));
    CCommands::m_AdvancePos = 0;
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
        options.SetAt("stale", "x");
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        CCommands::ParseCommandArguments(static_cast<int>(argv.size()), argv.data(), positional, options);
        std::vector<std::string> got;
        for (const CString& p : positional) got.push_back(p.str());
        EXPECT_EQ(got, c.positional) << c.argv[1];
        std::vector<std::pair<std::string, std::string>> opts;
        for (auto& [k, v] : options) opts.emplace_back(k.str(), v.str());
        EXPECT_EQ(opts, c.options) << c.argv[1];
    }
}

TEST(CommandFrame, UsageTextsFollowOneLayout)
{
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
        const std::string head = kBanner + c.title + "\n\nUsage:\n" + c.synopsis + "\n\nParameters:\n";
        EXPECT_EQ(text.substr(0, head.size()), head) << c.title;
        EXPECT_NE(text.find("<ErrorMode>"), std::string::npos);
        EXPECT_NE(text.find("\n\n\nOptional parameters:\n"), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
    EXPECT_EQ(CCommands::Orx2OrxUsage().str(),
              kBanner +
                  "ORX2ORX: Conversion between .orx format\n\nUsage:\nORX2ORX <OrxPathInput> <OrxPathOutput> "
                  "{WhereClause} {ErrorMode}\n\nParameters:\n<OrxPathInput>  = Path of input .orx file\n"
                  "<OrxPathOutput> = Path of output .orx file\n<WhereClause>   = Optional where clause to select "
                  "input features\n<ErrorMode>     = STOP to stop at first error, GO to proceed anyway\n\n\n"
                  "Optional parameters:\n-F  <FieldName,Len,Value> = Custom field name and value\n");
}

// --- the failure reports ------------------------------------------------------------------

namespace {

class TestException : public CException {
protected:
    const char* Message() const override { return m_text.c_str(); }

public:
    explicit TestException(std::string t) : m_text(std::move(t)) {}
    std::string m_text;
};

}  // namespace

TEST(CommandFrame, FailureReportsOfBothFamilies)
{
    CAdoException ado;
    ado.m_time = COleDateTime(2024, 3, 5, 10, 20, 30);
    std::strcpy(ado.m_szSource, "Source");
    std::strcpy(ado.m_szMessage, "Message");
    std::strcpy(ado.m_szDescription, "Description");
    const std::string detail = "05/03/2024 10:20:30\nSource\nMessage\nDescription\n\n";
    const std::string longText(1500, 'x');

    struct Case {
        CCommandRun::Family family;
        std::function<void()> raise;
        std::string console, log;
    };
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
            CCommandRun run(&r.notifier);
            run.Echo("", "");
            EXPECT_EQ(CoInitializeBalance(), 1);
            run.m_lFeature = 7;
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
    ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), out.c_str(), "", &r.notifier, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
              1);
    EXPECT_EQ(CoInitializeBalance(), 0);
    const std::string lines = "Input shapefile:         " + in + "\nOutput shapefile:        " + out +
                              "\nInput feature selection: All features\nError mode:              Stop at first error\n";
    EXPECT_EQ(r.console, kBanner + "SHP2SHP: Conversion between shapefile format\n\n" + lines +
                             "\nN. 3 features to process in input shapefile.\n\nProcessing     "
                             "\n\nDone: n. 3 features added to shapefile.\n\n");
    EXPECT_EQ(MaskTime(r.log), "TIME " + kStars + "\n" + lines + "\nDone: n. 3 features added to shapefile.\n\n");
    EXPECT_EQ(r.progress, (std::vector<long>{33, 66, 100}));

    // The same run with no notifier: nothing said, the same files.
    const std::string quiet = (dir / "quiet.shp").string();
    ASSERT_EQ(CCommands::Shp2Shp(in.c_str(), quiet.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr,
                                 SHAPE_OUTPUT_ASINPUT, nullptr, nullptr),
              1);
    EXPECT_EQ(CoInitializeBalance(), 0);
    for (const char* ext : {".shp", ".shx", ".dbf"})
        EXPECT_EQ(ReadBytes(dir / (std::string("out") + ext)), ReadBytes(dir / (std::string("quiet") + ext))) << ext;

    // Outside readers see the three lines and their attributes.
    const std::string dump = RunCommand("shpdump " + out);
    EXPECT_NE(dump.find("Shapefile Type: Arc   # of Shapes: 3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("nVertices=4, nParts=2"), std::string::npos) << dump;
    const std::string dbf = RunCommand("dbfdump " + (dir / "out.dbf").string());
    EXPECT_NE(dbf.find("gamma"), std::string::npos) << dbf;
    const std::string info = RunCommand("ogrinfo -ro -al -q " + out);
    EXPECT_NE(info.find("NAME (String) = beta"), std::string::npos) << info;
    EXPECT_NE(info.find("HGT (Real) = 31.5"), std::string::npos) << info;
}

TEST(FileConversions, Orx2OrxTranscriptDropsTheCounterOnce)
{
    auto dir = FreshDir("cmd_orx2orx");
    const std::string shp = WriteLines(dir);
    const std::string in = (dir / "in.orx").string();
    ASSERT_EQ(CCommands::Shp2Orx(shp.c_str(), in.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    const std::string out = (dir / "out.orx").string();
    Recorder r;
    ASSERT_EQ(CCommands::Orx2Orx(in.c_str(), out.c_str(), "", &r.notifier, ORX_ERRORMODE_GO, nullptr), 1);
    EXPECT_EQ(CoInitializeBalance(), 0);
    const std::string lines = "Input .orx file:         " + in + "\nOutput .orx file:        " + out +
                              "\nInput feature selection: All features\nError mode:              Ignore errors\n";
    const std::string dropped = "\nInvalid column name OrbalCounter: column dropped from destination table.\n";
    EXPECT_EQ(r.console, kBanner + "ORX2ORX: Conversion between .orx format\n\n" + lines +
                             "\nN. 3 features to process from input file.\n" + dropped +
                             "\nProcessing     \n\nDone: n. 3 features added to .orx file.\n\n");
    EXPECT_EQ(MaskTime(r.log), "TIME " + kStars + "\n" + lines + dropped + "\nDone: n. 3 features added to .orx file.\n\n");

    COrbalReader reader;
    ASSERT_TRUE(reader.Open(out.c_str()));
    EXPECT_EQ(reader.GetNumFeatures(), 3);
    EXPECT_EQ(Rows(reader, 3), (std::vector<std::string>{"HGT=10.5;NAME=alpha;OrbalCounter=1;VAL=1;",
                                                          "HGT=21;NAME=beta;OrbalCounter=2;VAL=2;",
                                                          "HGT=31.5;NAME=gamma;OrbalCounter=3;VAL=3;"}));
    CStringArray names;
    reader.GetFieldNames(names);
    EXPECT_EQ(names.GetSize(), 4);  // one counter only
    // Lines get their four levels, appended to the geometry file.
    const COrbalHeader h = OrxHeader(out);
    EXPECT_EQ(h.levels, 4u);
    EXPECT_DOUBLE_EQ(h.resolution, 60 * 5e-10);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("out.orx0"), std::string::npos);
}
