// The Oracle Spatial commands on the PostgreSQL stand-in: SHP2ORA writes its
// file set, runs the script and starts the load program named by the
// settings (the tests' stand-in, or scripted stubs for the program's exit
// states), and the maintenance commands act on feature classes made here.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "Commands.h"
#include "Home.h"
#include "OracleLoadRun.h"
#include "OracleSDOUtility.h"
#include "OracleTestSupport.h"
#include "OrbalDataset.h"
#include "OrbalDatasetClient.h"
#include "ShapeWriterFast.h"

namespace fs = std::filesystem;
using oratest::OracleStand;

namespace {

const std::string kBanner = "Qzorx vector data commands\nCopyright (C) the Vortana3D developers\n\n";
// MaskedLog looks for this ruler to find where the comparable part of a log begins, so its length
// has to match the one the commands write.
const std::string kStars(87, '*');

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A notifier whose window keeps all it was sent; a hook sees each console text.
class Recorder : public IAdvanceWindow {
public:
    // The notifier keeps the address of this object as its window, so a Recorder must stay where
    // it was built and outlive the command it is passed to.
    Recorder()
    {
        notifier.m_hWnd = this;
        notifier.m_strTitle = "T";
        notifier.m_strStep = "S";
    }
    // lParam carries a pointer to text, which is copied at once because nothing here shows it
    // outliving the call. The message number decides which of the three records it joins.
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        const std::string text = reinterpret_cast<const char*>(lParam);
        if (message == WM_ADVANCE_PROGRESS) {
            // The percentage is what follows the last line break: a text ending in a line break
            // and 20 gives 20. Without a line break, rfind answers npos and adding 1 wraps to 0,
            // so the whole text is read as the number.
            progress.push_back(std::stol(text.substr(text.rfind('\n') + 1)));
        } else if (message == WM_ADVANCE_CONSOLE) {
            console += text;
            // The hook runs inside the command's own send, so the command waits for it. A test can
            // therefore change the database at an exact point of a run.
            if (onConsole) onConsole(text);
        } else if (message == WM_ADVANCE_LOGFILE) {
            log += text;
        }
    }
    // The log with its start time replaced by "TIME".
    std::string MaskedLog() const
    {
        // Everything before the ruler, the start time included, becomes "TIME ". A log without a
        // ruler is returned as it is, so the comparison then fails with the full text shown.
        const size_t stars = log.find(kStars);
        return stars == std::string::npos ? log : "TIME " + log.substr(stars);
    }
    CAdvanceNotifier notifier;
    std::string console, log;
    std::vector<long> progress;
    std::function<void(const std::string&)> onConsole;
};

// One feature as a dataset hands it over, attributes by upper-case name.
struct Read {
    std::vector<unsigned> parts;
    std::vector<double> x, y;
    std::map<std::string, std::string> values;
};

struct Collector : COrbalDatasetClient {
    COrbalDataset* dataset = nullptr;
    std::vector<Read> features;
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
    // Called by SearchAll for a feature; dataset must be set first, since the attributes are
    // fetched from it by id. The M and Z values are not kept.
    int Orbal_FeatureWorld(void*, int id, EnumFeatureType, CArray<double>& X, CArray<double>& Y, CArray<double>&,
                           CArray<double>&, CUIntArray& sizes, int count) override
    {
        Read r;
        r.parts.assign(sizes.GetData(), sizes.GetData() + count);
        r.x.assign(X.GetData(), X.GetData() + X.GetSize());
        r.y.assign(Y.GetData(), Y.GetData() + Y.GetSize());
        CMap<CString, COleVariant> row;
        dataset->ReadAttributes(id, row);
        // Values are turned into text here, so a shapefile and an Oracle table can be compared
        // even if they deliver different variant types. The upper-case key makes the field name
        // match on both sides.
        for (auto& [k, v] : row) r.values[CString(k).MakeUpper().c_str()] = VariantToString(v).c_str();
        features.push_back(r);
        return 1;
    }
};

struct SourceFeature {
    std::string name;
    double area;
    int rank;
};

// Clockwise outer ring with a counter-clockwise hole.
std::vector<std::vector<double>> Poly(double x0, double y0, double size)
{
    // Rings are flat x, y lists closed by repeating the first point. For x0 = 100, y0 = 10 and
    // size 21, h is 5.25: the outer ring reaches (121,31) and the hole runs from (105.25,15.25) to
    // (110.5,20.5).
    const double s = size, h = size / 4;
    return {{x0, y0, x0, y0 + s, x0 + s, y0 + s, x0 + s, y0, x0, y0},
            {x0 + h, y0 + h, x0 + 2 * h, y0 + h, x0 + 2 * h, y0 + 2 * h, x0 + h, y0 + 2 * h, x0 + h, y0 + h}};
}

// The ranks 0, 3, 6, 9 and 12 let a condition such as RANK >= 6 pick out exactly three. The names
// test the bar, quotes, an apostrophe and an empty text on their way through the load file.
const std::vector<SourceFeature> kParcels = {
    {"Via Roma", 1234.5, 0}, {"a|b \"quoted\"", -0.25, 3}, {"Corso d'Italia", 7, 6}, {"", 0, 9}, {"12.5 m", 1e6, 12}};

}  // namespace

class OracleCommands : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be looked for before connecting.
        if (HasFatalFailure()) return;
        Connect();
        dir = fs::path(::testing::TempDir()) / ("ora-cmd-" + oratest::RandomWord(8));
        fs::create_directories(dir);
        UseLoadProgram(LOAD_STANDIN_PATH);
    }
    void TearDown() override
    {
        ::unsetenv("PGOCI_STATEMENT_LOG");
        // PostgreSQL refuses to drop a database while a session is open on it, so the
        // administrator's session is closed before the base class tears down.
        if (database_admin) PQfinish(database_admin);
        fs::remove_all(dir);
        OracleStand::TearDown();
    }

    // Writes the connection settings and then appends the section that OracleLoadProgram reads the
    // program from. A test may call it again to switch programs between runs.
    void UseLoadProgram(const std::string& program)
    {
        WriteSettings(QZPGOCI_PATH);
        std::ofstream(vortana::ProfileFolder() / "oci.ini", std::ios::app) << "[Loader]\nProgram=" << program << "\n";
    }

    // A superuser session on the test's own database (triggers on the
    // stand-in's metadata table).
    bool DatabaseAdmin(const std::string& sql)
    {
        // The session is opened on first use and kept for the rest of the test. If the connection
        // fails, PQexec gives a null result, which libpq reports as a fatal error, so ok ends up
        // false and the message is printed.
        if (!database_admin)
            database_admin = PQconnectdb(("host=127.0.0.1 port=" + port + " dbname=" + database + " user=postgres").c_str());
        PGresult* r = PQexec(database_admin, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        EXPECT_TRUE(ok) << sql << ": " << PQerrorMessage(database_admin);
        PQclear(r);
        return ok;
    }

    // The shape depends only on a feature's position in the list: feature i lies at (100i, 10i)
    // with size 20 + i. The attribute values must be added in the order of the fields declared
    // above them.
    std::string WriteShapefile(const std::string& name, const std::vector<SourceFeature>& features)
    {
        const std::string shp = (dir / (name + ".shp")).string();
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD f;
        f.strName = "NAME"; f.lType = 200; f.lSize = 30; fields.Add(f);
        f.strName = "AREA"; f.lType = 5; f.lSize = 0; fields.Add(f);
        f.strName = "RANK"; f.lType = 3; fields.Add(f);
        CShapeWriterFast w;
        EXPECT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POLYGON), 1);
        for (size_t i = 0; i < features.size(); ++i) {
            CUIntArray parts;
            CArray<double> x, y, z, m;
            for (auto& ring : Poly(i * 100.0, i * 10.0, 20.0 + i)) {
                parts.Add(static_cast<unsigned>(ring.size() / 2));
                for (size_t k = 0; k < ring.size(); k += 2) {
                    x.Add(ring[k]);
                    y.Add(ring[k + 1]);
                }
            }
            CArray<COleVariant> row;
            row.Add(COleVariant(CString(features[i].name.c_str())));
            row.Add(COleVariant(features[i].area));
            row.Add(COleVariant(int32_t(features[i].rank)));
            EXPECT_EQ(w.WriteFeature(parts, x, y, z, m, row), 1);
        }
        EXPECT_EQ(w.EndCreate(), 1);
        return shp;
    }

    // Expected values are read back from the shapefile instead of being taken from kParcels, so a
    // comparison with Oracle sets one reader's output against the other's and is free of what the
    // file format itself does to a value.
    std::vector<Read> ReadShapefile(const std::string& shp)
    {
        COrbalDataset source;
        EXPECT_TRUE(source.OpenSHAPE(shp.c_str()));
        Collector c;
        c.dataset = &source;
        source.SearchAll(&c, ORX_SEARCH_GEOMETRY, nullptr);
        return c.features;
    }

    // Opens the feature class with a logon of its own, apart from the test's connection, so it
    // sees what the command has committed.
    std::vector<Read> ReadOracle(const char* featureClass)
    {
        COrbalDataset loaded;
        CString name = featureClass;
        EXPECT_TRUE(loaded.OpenGeoDatabaseORACLE(oratest::kSource, user.c_str(), password.c_str(), name, nullptr, 10000));
        Collector c;
        c.dataset = &loaded;
        loaded.SearchAll(&c, ORX_SEARCH_GEOMETRY, nullptr);
        return c.features;
    }

    // The defaults describe a plain run: no selection, stop at the first error, temporary files,
    // no custom field and the decimal point. Each test then passes only what it changes.
    int Shp2Ora(const std::string& shp, const char* featureClass, Recorder& r, const char* where = "",
                _ORX_ErrorMode mode = ORX_ERRORMODE_STOP, const char* ctl = nullptr, const char* custom = nullptr,
                const char* source = oratest::kSource, int useComma = 0)
    {
        return CCommands::Shp2Ora(shp.c_str(), source, user.c_str(), password.c_str(), featureClass, where,
                                  &r.notifier, mode, ctl, useComma, 0.000005, custom);
    }

    // The files a run left in the private temporary folder.
    std::vector<std::string> TemporaryLeftovers()
    {
        // The search covers TMPDIR with its subfolders, or /tmp when the variable is unset. It
        // goes by the prefixes SDO and PAR alone, so files of other programs with such names would
        // count as leftovers too.
        std::vector<std::string> names;
        const char* tmp = std::getenv("TMPDIR");
        for (auto& e : fs::recursive_directory_iterator(tmp ? tmp : "/tmp")) {
            const std::string n = e.path().filename().string();
            if (n.rfind("SDO", 0) == 0 || n.rfind("PAR", 0) == 0) names.push_back(e.path().string());
        }
        return names;
    }

    // Runs in the test's own session. PostgreSQL holds the read lock on the table until that
    // transaction ends, so a command that truncates or drops the table afterwards would wait
    // unless the test commits first.
    std::string Count(const char* table) { return One(std::string("SELECT COUNT(*) FROM ") + table); }

    // A script standing in for the load program: it keeps its arguments and
    // the parameter file's mode and text, writes the log it is given, and
    // ends with the status given.
    std::string StubProgram(int status)
    {
        // The status is part of the name, so stubs with different endings can stand side by side
        // in one test.
        const fs::path script = dir / ("stub-" + std::to_string(status) + ".sh");
        // The parameter file is copied while the stub runs because the command deletes it
        // afterwards. Arguments are appended one to a line, so the args file grows over several
        // runs, while the mode and par copies are overwritten. The rejected rows go beside the
        // log, with .log replaced by .bad.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "out='" << dir.string() << "'\n"
                              << "for a in \"$@\"; do\n"
                                 "  echo \"$a\" >> \"$out/args\"\n"
                                 "  case \"$a\" in\n"
                                 "    parfile=*) p=\"${a#parfile=}\"; stat -c %a \"$p\" > \"$out/mode\"; cat \"$p\" > \"$out/par\";;\n"
                                 "    log=*) l=\"${a#log=}\"; echo 'stub log' > \"$l\"; echo 'bad row' > \"${l%.log}.bad\";;\n"
                                 "  esac\n"
                                 "done\n"
                                 "echo 'stub running'\n"
                              << "exit " << status << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    // The transcript of a run that created or appended and loaded.
    std::string LoadTranscript(const std::string& shp, const char* verb, long count, long loaded,
                               const std::string& program)
    {
        // Database TESTDB and class PARCELS are fixed in the text, so this fits only runs that use
        // them. The caller's verb brings its own leading line break, and the control file appears
        // as CTL, so the console has to go through MaskControl first. count is the number of
        // features in the input, loaded the number added.
        return kBanner +
               "SHP2ORA: Conversion from shapefile format to ORACLE Spatial database\n\nInput shapefile:          " +
               shp + "\nOutput ORACLE database:   TESTDB\nOutput Feature Class:     PARCELS\n"
                     "Input feature selection:  All features\nError mode:               Stop at first error\n\n"
                     "N. " + std::to_string(count) + " features to process in input shapefile.\n" + verb +
               " PARCELS...\n\nReading input features and storing in intermediate file:\nCTL\n\nProcessing     "
               "\n\nExecuting DDL commands...\n\nLoading data...\n\n" + program +
               "\n\nDone: n. " + std::to_string(loaded) + " features added to Oracle Spatial database.\n\n";
    }

    static std::string MaskControl(const std::string& console)
    {
        // Replaces the whole path up to SDO, four hexadecimal digits and .ctl, because the
        // temporary name differs from run to run. A path the caller asked for, such as Load.ctl,
        // does not match and stays readable.
        return std::regex_replace(console, std::regex("[^\n]*/SDO[0-9A-F]{4}\\.ctl"), "CTL");
    }

    fs::path dir;
    PGconn* database_admin = nullptr;
};

// --- SHP2ORA --------------------------------------------------------------------------

TEST_F(OracleCommands, Shp2OraCreatesThenAppendsAndReadsBackEqual)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    const std::vector<Read> source = ReadShapefile(shp);
    ASSERT_EQ(source.size(), kParcels.size());

    // A lower-case name is echoed, created and loaded in upper case.
    Recorder create;
    ASSERT_EQ(Shp2Ora(shp, "parcels", create), 1) << create.console;
    // The whole console text is compared, so an extra or missing blank line fails the test as
    // well.
    EXPECT_EQ(MaskControl(create.console),
              LoadTranscript(shp, "\nCREATING NEW FEATURE CLASS", 5, 5,
                             "Commit point reached - logical record count 5\n"));
    // The log holds the heading and the result but neither the steps in between nor the load
    // program's output.
    EXPECT_EQ(create.MaskedLog(),
              "TIME " + kStars + "\nInput shapefile:          " + shp +
                  "\nOutput ORACLE database:   TESTDB\nOutput Feature Class:     PARCELS\n"
                  "Input feature selection:  All features\nError mode:               Stop at first error\n"
                  "\nDone: n. 5 features added to Oracle Spatial database.\n\n");
    EXPECT_EQ(create.progress.back(), 100);
    // The console must show neither the password nor the parameter file argument that leads to it.
    EXPECT_EQ(create.console.find(password), std::string::npos);
    EXPECT_EQ(create.console.find("parfile"), std::string::npos);

    std::vector<Read> back = ReadOracle("PARCELS");
    ASSERT_EQ(back.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        EXPECT_EQ(back[i].parts, source[i].parts) << i;
        EXPECT_EQ(back[i].x, source[i].x) << i;
        EXPECT_EQ(back[i].y, source[i].y) << i;
        for (const char* field : {"NAME", "AREA", "RANK"})
            EXPECT_EQ(back[i].values.at(field), source[i].values.at(field)) << i << " " << field;
    }
    // The temporary base, its six files and the logon file are gone.
    EXPECT_TRUE(TemporaryLeftovers().empty()) << TemporaryLeftovers()[0];

    Recorder append;
    // "Parcels" has to be recognised as the PARCELS made by the first run. If it were not, the run
    // would announce a new class instead of appending.
    ASSERT_EQ(Shp2Ora(shp, "Parcels", append), 1) << append.console;
    EXPECT_EQ(MaskControl(append.console),
              LoadTranscript(shp, "\nAPPENDING TO EXISTING FEATURE CLASS", 5, 5,
                             "Commit point reached - logical record count 5\n"));
    back = ReadOracle("PARCELS");
    ASSERT_EQ(back.size(), 2 * source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        // The appended copies follow the first five, so feature i is expected at 5 + i. Their
        // OBJECTID values go on from the highest one present, which is why the maximum checked
        // below is 10.
        EXPECT_EQ(back[5 + i].x, source[i].x) << i;
        EXPECT_EQ(back[5 + i].values.at("NAME"), source[i].values.at("NAME")) << i;
    }
    EXPECT_EQ(One("SELECT MAX(OBJECTID) FROM PARCELS"), "10");
    EXPECT_TRUE(TemporaryLeftovers().empty());

    Recorder stats;
    ASSERT_EQ(CCommands::Ora_Stats(oratest::kSource, user.c_str(), password.c_str(), &stats.notifier), 1);
    // The last column is blank because no spatial index has been created; a class with one shows
    // YES there.
    EXPECT_NE(stats.console.find("PARCELS                        10       POLYGON      SHAPE      \n"),
              std::string::npos)
        << stats.console;
    EXPECT_NE(stats.console.find("\nN. 10 records present in database.\n\n"), std::string::npos);
}

TEST_F(OracleCommands, Shp2OraSelectionCountsEveryRecordAndWritesTheSelected)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    Recorder r;
    // Ranks 6, 9 and 12 pass the condition, so three of the five records are written.
    ASSERT_EQ(Shp2Ora(shp, "PARCELS", r, "RANK >= 6"), 1) << r.console;
    EXPECT_NE(r.console.find("Selecting features... Done: n. 3 features selected.\n\nCREATING"), std::string::npos)
        << r.console;
    EXPECT_NE(r.log.find("Input feature selection:  RANK >= 6\n"), std::string::npos);
    EXPECT_NE(r.console.find("\nDone: n. 3 features added to Oracle Spatial database.\n\n"), std::string::npos);
    // Progress runs over all five records: 20 % a record.
    EXPECT_EQ(r.progress, (std::vector<long>{20, 40, 60, 80, 100}));
    EXPECT_EQ(Count("PARCELS"), "3");
    EXPECT_EQ(One("SELECT MIN(RANK) FROM PARCELS"), "6");
}

TEST_F(OracleCommands, Shp2OraEmptyShapefileStillRunsScriptAndProgram)
{
    const std::string shp = WriteShapefile("empty", {});
    Recorder r;
    // The script creates the table, so it must run even when there is nothing to load; otherwise
    // the class checked below would not exist.
    ASSERT_EQ(Shp2Ora(shp, "EMPTY", r), 1) << r.console;
    EXPECT_NE(r.console.find("N. 0 features to process in input shapefile.\n"), std::string::npos);
    EXPECT_NE(r.console.find("Commit point reached - logical record count 0\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("\nDone: n. 0 features added to Oracle Spatial database.\n\n"), std::string::npos);
    EXPECT_TRUE(COracleSDOUtility::ExistFeatureClass(&connection, "EMPTY"));
    EXPECT_EQ(Count("EMPTY"), "0");
}

TEST_F(OracleCommands, Shp2OraOutputFileKeepsTheSetAndAnUnwritableOneFallsBack)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    const std::string ctl = (dir / "Kept" / "Load.ctl").string();
    fs::create_directories(dir / "Kept");
    Recorder r;
    // With a requested control file the whole set is kept beside it under the same base name, and
    // the path is echoed with its case unchanged. The folder has to exist beforehand.
    ASSERT_EQ(Shp2Ora(shp, "PARCELS", r, "", ORX_ERRORMODE_STOP, ctl.c_str()), 1) << r.console;
    EXPECT_NE(r.console.find("intermediate file:\n" + ctl + "\n"), std::string::npos) << r.console;
    for (const char* ext : {".sql", ".ctl", ".dat", ".log"})
        EXPECT_TRUE(fs::exists(dir / "Kept" / (std::string("Load") + ext))) << ext;
    EXPECT_NE(ReadText(dir / "Kept" / "Load.log").find("5 Rows successfully loaded."), std::string::npos);
    EXPECT_TRUE(TemporaryLeftovers().empty());

    // A folder that is not there cannot take the file: temporary files,
    // removed at the end.
    Recorder fallback;
    const std::string missing = (dir / "missing" / "load.ctl").string();
    ASSERT_EQ(Shp2Ora(shp, "OTHER", fallback, "", ORX_ERRORMODE_STOP, missing.c_str()), 1) << fallback.console;
    EXPECT_EQ(MaskControl(fallback.console).find(missing), std::string::npos);
    EXPECT_NE(MaskControl(fallback.console).find("intermediate file:\nCTL\n"), std::string::npos);
    // The command falls back without creating the folder that was asked for.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(TemporaryLeftovers().empty());
    EXPECT_EQ(Count("OTHER"), "5");
}

TEST_F(OracleCommands, Shp2OraDecimalCommaLoadsTheSameCoordinates)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    const std::vector<Read> source = ReadShapefile(shp);
    // The load program reads numbers in the client's decimal form.
    ::setenv("NLS_NUMERIC_CHARACTERS", ",.", 1);
    Recorder r;
    // The final 1 makes the loader write decimal commas, to match the setting above. The result is
    // stored and the variable cleared before any ASSERT, because a failed one would leave the test
    // with the comma still in force.
    const int result = Shp2Ora(shp, "COMMAS", r, "", ORX_ERRORMODE_STOP, nullptr, nullptr, oratest::kSource, 1);
    ::unsetenv("NLS_NUMERIC_CHARACTERS");
    ASSERT_EQ(result, 1) << r.console;
    const std::vector<Read> back = ReadOracle("COMMAS");
    ASSERT_EQ(back.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        EXPECT_EQ(back[i].x, source[i].x) << i;
        EXPECT_EQ(back[i].values.at("AREA"), source[i].values.at("AREA")) << i;
    }
}

TEST_F(OracleCommands, Shp2OraCustomFieldIsAddedAndFilled)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    Recorder r;
    // The custom field comes as three parts separated by commas, with the name first and the value
    // last. The value is cut at the double quote, so survey"cut is stored as survey in all five
    // rows.
    ASSERT_EQ(Shp2Ora(shp, "PARCELS", r, "", ORX_ERRORMODE_STOP, nullptr, "SOURCE,12,survey\"cut"), 1) << r.console;
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS WHERE SOURCE = 'survey'"), "5");
    // Two parts only: no custom field.
    Recorder two;
    // The run still succeeds when the third part is missing; the table is simply made without the
    // extra column.
    ASSERT_EQ(Shp2Ora(shp, "PLAIN", two, "", ORX_ERRORMODE_STOP, nullptr, "SOURCE,12"), 1);
    CStringArray names;
    ASSERT_TRUE(COracleSDOUtility::GetAttributeNames(&connection, "PLAIN", names));
    for (int i = 0; i < names.GetSize(); ++i) EXPECT_STRNE(names[i].c_str(), "SOURCE");
}

TEST_F(OracleCommands, Shp2OraRefusedFeatureGoesOnUnderGoAndStopsUnderStop)
{
    std::vector<SourceFeature> features = kParcels;
    // A line break inside a value makes the loader refuse the feature. Index 1 is reported as
    // feature 2, because the report counts from one.
    features[1].name = "two\nlines";
    const std::string shp = WriteShapefile("broken", features);

    Recorder go;
    // Under GO the refused feature is reported on the console and in the log, and the other four
    // are loaded.
    ASSERT_EQ(Shp2Ora(shp, "GOCLASS", go, "", ORX_ERRORMODE_GO), 1) << go.console;
    const std::string report = "\nError while processing feature 2:\n\nFeature not written.\n\n";
    EXPECT_NE(go.console.find("\n" + report), std::string::npos) << go.console;
    EXPECT_NE(go.log.find(report), std::string::npos);
    EXPECT_NE(go.console.find("\nDone: n. 4 features added to Oracle Spatial database.\n\n"), std::string::npos);
    EXPECT_EQ(Count("GOCLASS"), "4");

    Recorder stop;
    // Under STOP the run ends while the files are being written. The DDL step is not reached, so
    // the table must not exist, and the unfinished files have to be gone.
    EXPECT_EQ(Shp2Ora(shp, "STOPCLASS", stop, "", ORX_ERRORMODE_STOP), 0);
    EXPECT_NE(stop.console.find(report), std::string::npos);
    EXPECT_EQ(stop.console.find("Executing DDL"), std::string::npos);
    EXPECT_FALSE(COracleSDOUtility::ExistTable(&connection, "STOPCLASS"));
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(OracleCommands, Shp2OraOpeningFailures)
{
    Recorder missing;
    const std::string nowhere = (dir / "none.shp").string();
    EXPECT_EQ(Shp2Ora(nowhere, "X", missing), 0);
    // Skips to the end of the "Error mode:" line and compares all that follows, so anything extra
    // written after the failure would show up.
    EXPECT_EQ(missing.log.substr(missing.log.find('\n', missing.log.find("Error mode:")) + 1),
              "\nError while opening shapefile " + nowhere + ":\n\nAborted.\n\n");

    // The loader asks the database first: an unknown source stops there.
    const std::string shp = WriteShapefile("parcels", kParcels);
    Recorder unknown;
    EXPECT_EQ(Shp2Ora(shp, "X", unknown, "", ORX_ERRORMODE_STOP, nullptr, nullptr, "NOSUCHSOURCE"), 0);
    EXPECT_NE(unknown.console.find("\nCREATING NEW FEATURE CLASS X...\n\n\nError while opening destination database\n\n"),
              std::string::npos)
        << unknown.console;
    EXPECT_TRUE(TemporaryLeftovers().empty());

    // A feature class name that would end a statement is refused before
    // anything is written or run.
    Ok("CREATE TABLE KEEP (N NUMBER)");
    Ok("COMMIT");
    Recorder hostile;
    EXPECT_EQ(Shp2Ora(shp, "x; DROP TABLE KEEP; --", hostile), 0);
    EXPECT_NE(hostile.console.find("\nError while opening destination database\n\n"), std::string::npos);
    EXPECT_TRUE(COracleSDOUtility::ExistTable(&connection, "KEEP"));
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(OracleCommands, Shp2OraLogonRefusedAfterTheFilesStopsBeforeTheScript)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    Recorder r;
    // The loader's logons pass; the one for the script is refused.
    r.onConsole = [&](const std::string& text) {
        if (text.find("Executing DDL commands") != std::string::npos) Admin("ALTER ROLE " + user + " NOLOGIN");
    };
    EXPECT_EQ(Shp2Ora(shp, "PARCELS", r), 0);
    // The role gets its logon right back before the checks, so a failing one cannot leave it
    // locked.
    Admin("ALTER ROLE " + user + " LOGIN");
    EXPECT_NE(r.console.find("\n\nExecuting DDL commands...\n\n\nError while connecting to Oracle after files creation\n\n"),
              std::string::npos)
        << r.console;
    EXPECT_NE(r.log.find("\nError while connecting to Oracle after files creation\n\n"), std::string::npos);
    EXPECT_EQ(r.console.find("Loading data"), std::string::npos);
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(OracleCommands, Shp2OraPassesOverOneFailingStatementButNotTwo)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    ASSERT_TRUE(DatabaseAdmin("CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS "
                              "$$BEGIN RAISE EXCEPTION 'refused'; END$$"));
    // A statement-level trigger fires even when the DELETE matches no row, so the script meets an
    // error although the class has no metadata yet. This single failure must not stop the load.
    ASSERT_TRUE(DatabaseAdmin("CREATE TRIGGER refuse_delete BEFORE DELETE ON mdsys.user_sdo_geom_metadata "
                              "FOR EACH STATEMENT EXECUTE FUNCTION public.refuse()"));
    Recorder one;
    ASSERT_EQ(Shp2Ora(shp, "PARCELS", one), 1) << one.console;
    EXPECT_EQ(Count("PARCELS"), "5");
    EXPECT_TRUE(COracleSDOUtility::ExistFeatureClass(&connection, "PARCELS"));

    ASSERT_TRUE(DatabaseAdmin("CREATE TRIGGER refuse_insert BEFORE INSERT ON mdsys.user_sdo_geom_metadata "
                              "FOR EACH STATEMENT EXECUTE FUNCTION public.refuse()"));
    // The stub would end with status 0, so its exit could not explain a failed run. The args file
    // it writes on starting is the evidence the test looks for.
    const std::string marker = StubProgram(0);
    UseLoadProgram(marker);
    Recorder two;
    // With the INSERT refused as well, two statements fail. The run has to stop before the load
    // program starts.
    EXPECT_EQ(Shp2Ora(shp, "SECOND", two), 0);
    EXPECT_NE(two.console.find("\n\nExecuting DDL commands...\n\n\nError while executing commands after files creation\n\n"),
              std::string::npos)
        << two.console;
    EXPECT_NE(two.log.find("\nError while executing commands after files creation\n\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "args"));  // the program never ran
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(OracleCommands, Shp2OraLoadProgramStates)
{
    const std::string shp = WriteShapefile("parcels", kParcels);

    // Status 2: rows rejected. The run counts, and its log is kept where
    // logs live; the logon went through a private file.
    UseLoadProgram(StubProgram(2));
    Recorder rejected;
    ASSERT_EQ(Shp2Ora(shp, "PARCELS", rejected), 1) << rejected.console;
    // The match holds iterators into rejected.console, so that string must stay unchanged while
    // found is in use. If nothing matched, found is empty and the size check below stops the test
    // before the path is read.
    const std::smatch found = [&] {
        std::smatch m;
        std::regex_search(rejected.console, m, std::regex("\n\nSQL\\*Loader rejected or discarded rows: see ([^\n]+)\n"));
        return m;
    }();
    ASSERT_EQ(found.size(), 2u) << rejected.console;
    const fs::path kept = found[1].str();
    EXPECT_EQ(kept.parent_path(), vortana::LogsFolder());
    EXPECT_EQ(ReadText(kept), "stub log\n");
    // The rejected rows are kept along with the log, under the same base name. Without them the
    // message would point to a log whose rows are gone.
    EXPECT_TRUE(fs::exists(fs::path(kept).replace_extension(".bad")));
    EXPECT_NE(rejected.log.find("\nSQL*Loader rejected or discarded rows: see " + kept.string() + "\n"),
              std::string::npos);
    EXPECT_NE(rejected.console.find("stub running\n"), std::string::npos);
    // Mode 600 lets the owner alone read the logon. The stub noted it during the run, since the
    // file no longer exists here.
    EXPECT_EQ(ReadText(dir / "mode"), "600\n");
    EXPECT_EQ(ReadText(dir / "par"), "userid=" + user + "/" + password + "@TESTDB\n");
    const std::string args = ReadText(dir / "args");
    // The pattern covers the whole text, so it fixes the arguments, their order and their number.
    // The password may appear in none of them, because other users of a machine can often list a
    // program's arguments.
    EXPECT_TRUE(std::regex_search(args, std::regex("^control=[^\n]*/SDO[0-9A-F]{4}\\.ctl\nlog=[^\n]*/SDO[0-9A-F]{4}\\.log\n"
                                                   "errors=999999999\nparfile=[^\n]+\n$")))
        << args;
    EXPECT_EQ(args.find(password), std::string::npos);
    EXPECT_TRUE(TemporaryLeftovers().empty());

    // With the requested file set the log named is the one beside it.
    Recorder inPlace;
    const std::string ctl = (dir / "set.ctl").string();
    // The files stay where the caller wanted them, so the message names set.log there and nothing
    // is copied to the logs folder for it.
    ASSERT_EQ(Shp2Ora(shp, "PARCELS2", inPlace, "", ORX_ERRORMODE_STOP, ctl.c_str()), 1);
    EXPECT_NE(inPlace.console.find("rejected or discarded rows: see " + (dir / "set.log").string() + "\n"),
              std::string::npos);

    // Any other status, and a program that cannot start: the load failed.
    int run = 0;
    // One program starts and ends with status 3, the other cannot be started; the command has to
    // report both the same way and still clean up its temporary files.
    for (const std::string& program : {StubProgram(3), (dir / "no-such-program").string()}) {
        UseLoadProgram(program);
        Recorder failed;
        // A fresh name for each run, FAILED1 and FAILED2, keeps a class left by the first from
        // turning the second into an append.
        const std::string name = "FAILED" + std::to_string(++run);
        EXPECT_EQ(Shp2Ora(shp, name.c_str(), failed), 0) << program;
        EXPECT_NE(failed.console.find("\nLoading data...\n\n"), std::string::npos);
        EXPECT_NE(failed.console.find("\n\nError running SQL*Loader\n\n"), std::string::npos) << failed.console;
        EXPECT_NE(failed.log.find("\nError running SQL*Loader\n\n"), std::string::npos);
        EXPECT_EQ(failed.console.find("Done: n."), std::string::npos);
        EXPECT_TRUE(TemporaryLeftovers().empty());
    }
}

TEST(OracleLoadScript, StatementsSplitAtSemicolonsOutsideQuotes)
{
    struct Case {
        std::string joined;
        std::vector<std::string> statements;
    };
    // Blanks before a statement are dropped and those after it are kept, as the CREATE TABLE case
    // shows, unlike OracleSplitScript, which trims both ends. Pieces holding only blanks give no
    // statement. An apostrophe that is never closed swallows the rest, so 'open; COMMIT stays one
    // statement.
    const std::vector<Case> cases = {
        {"", {}},
        {" ; ;;  ", {}},
        {";;  DROP TABLE A;   CREATE TABLE A (X NUMBER)   ", {"DROP TABLE A", "CREATE TABLE A (X NUMBER)   "}},
        {"COMMIT", {"COMMIT"}},
        {"DELETE FROM T WHERE N = 'a;b' ;INSERT INTO \"X;Y\" VALUES (1)",
         {"DELETE FROM T WHERE N = 'a;b' ", "INSERT INTO \"X;Y\" VALUES (1)"}},
        {"SELECT 'it''s;' FROM DUAL; COMMIT; ", {"SELECT 'it''s;' FROM DUAL", "COMMIT"}},
        {"SELECT 'open; COMMIT", {"SELECT 'open; COMMIT"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitLoadStatements(c.joined), c.statements) << c.joined;
}

TEST(OracleLoadScript, LinesJoinWithThreeBlanksInPiecesOfAtMost2047)
{
    const fs::path p = fs::path(::testing::TempDir()) / ("script-" + oratest::RandomWord(6) + ".sql");
    // Three characters over the limit, so the line must come out as a piece of 2047 and a piece of
    // 3.
    const std::string longLine(2050, 'x');
    std::ofstream(p) << "DROP TABLE A;\n\nCREATE TABLE A (\n  X NUMBER);\n" << longLine << "\n";
    std::string joined;
    ASSERT_TRUE(ReadLoadScript(p.c_str(), joined));
    // Three blanks stand between pieces. The empty second line therefore leaves six after "DROP
    // TABLE A;", and the two that indent X NUMBER make five. The long line is split the same way,
    // so blanks also appear inside it, and none follow the last piece.
    EXPECT_EQ(joined, "DROP TABLE A;      CREATE TABLE A (     X NUMBER);   " + std::string(2047, 'x') + "   xxx");
    fs::remove(p);
    // A script that cannot be opened is reported by the return value.
    EXPECT_FALSE(ReadLoadScript(p.c_str(), joined));
}

TEST(OracleLoadScript, ProgramNameComesFromTheSettings)
{
    const fs::path ini = vortana::ProfileFolder() / "oci.ini";
    // Any settings left by another test are removed first, so the default name is what gets
    // tested. The file is removed again at the end, and the fixtures write their own before each
    // test.
    fs::remove(ini);
    EXPECT_STREQ(OracleLoadProgram().c_str(), "sqlldr");
    std::ofstream(ini) << "[Loader]\nProgram=/opt/loader/bin/sqlldr\n";
    EXPECT_STREQ(OracleLoadProgram().c_str(), "/opt/loader/bin/sqlldr");
    fs::remove(ini);
}

// --- maintenance commands -----------------------------------------------------------------

class OracleMaintenance : public OracleCommands {
protected:
    void SetUp() override
    {
        OracleCommands::SetUp();
        if (HasFatalFailure()) return;
        // The log lies in the test's own folder, which exists only after the base SetUp, and so
        // starts empty for each test. The base TearDown clears the variable.
        statements = dir / "statements.log";
        ::setenv("PGOCI_STATEMENT_LOG", statements.c_str(), 1);
    }

    // A line table with n rows, registered in the geometry metadata or not.
    void MakeLines(const std::string& table, int n, bool registered = true)
    {
        // Row i is a line from (0,i) to (10,i) with KIND = i % 3, so with six rows KIND = 1 holds
        // for rows 1 and 4. The declared Y range ends at 100, which bounds a sensible n. With n =
        // 0 the table is empty but can still be registered.
        Ok("CREATE TABLE " + table + " (OBJECTID NUMBER(12,0) PRIMARY KEY, KIND NUMBER, SHAPE MDSYS.SDO_GEOMETRY)");
        for (int i = 1; i <= n; ++i)
            Ok("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) +
               ", MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1), "
               "MDSYS.SDO_ORDINATE_ARRAY(0," + std::to_string(i) + ",10," + std::to_string(i) + ")))");
        if (registered)
            Ok("INSERT INTO USER_SDO_GEOM_METADATA (TABLE_NAME, COLUMN_NAME, DIMINFO) VALUES ('" + table +
               "', 'SHAPE', MDSYS.SDO_DIM_ARRAY(MDSYS.SDO_DIM_ELEMENT('X', 0, 10, 0.005), "
               "MDSYS.SDO_DIM_ELEMENT('Y', 0, 100, 0.005)))");
        // The commands log on by themselves, so they would not see the table or its metadata row
        // before this commit.
        Ok("COMMIT");
    }

    // The index statements the utility received, in order.
    std::vector<std::string> IndexStatements()
    {
        // The log gathers every statement since SetUp, so the answer covers all runs of the test
        // so far and not just the last one. Lines are chosen by how they begin.
        std::vector<std::string> lines;
        std::ifstream in(statements);
        for (std::string l; std::getline(in, l);)
            if (l.rfind("CREATE INDEX", 0) == 0 || l.rfind("DROP INDEX", 0) == 0) lines.push_back(l);
        return lines;
    }

    std::string SpatialIndexes(const std::string& table)
    {
        // Each name is followed by a semicolon, so one string tells both names and number:
        // "ROADS_IDX;" means exactly one index and an empty string means none.
        std::string names;
        for (const auto& row : Rows("SELECT INDEX_NAME FROM USER_INDEXES WHERE ITYP_NAME = 'SPATIAL_INDEX' AND "
                                    "TABLE_NAME = '" + table + "' ORDER BY INDEX_NAME",
                                    1))
            names += row[0] + ";";
        return names;
    }

    // Passing no password uses the right one; a test gives its own to try a logon that must fail.
    int Create(const char* fc, const char* index, ORX_SDOIndexType type, int level, Recorder& r,
               const char* pw = nullptr)
    {
        return CCommands::Ora_FC_CreateSpatialIndex(oratest::kSource, user.c_str(), pw ? pw : password.c_str(), fc,
                                                    index, type, level, &r.notifier);
    }
    int Drop(const char* fc, const char* index, Recorder& r)
    {
        return CCommands::Ora_FC_DropSpatialIndex(oratest::kSource, user.c_str(), password.c_str(), fc, index,
                                                  &r.notifier);
    }

    fs::path statements;
};

TEST_F(OracleMaintenance, CreateSpatialIndexEchoesAndReplacesAnExistingIndex)
{
    MakeLines("ROADS", 3);
    Recorder first;
    // A null index name becomes the class name with _IDX added, and both appear in upper case
    // although the class was given in lower case.
    ASSERT_EQ(Create("roads", nullptr, ORX_SDO_RTREE, 0, first), 1) << first.console;
    EXPECT_EQ(first.console,
              kBanner + "ORA_FC_CreateSpatialIndex: Create spatial index for a Feature Class of a ORACLE database\n\n"
                        "ORACLE database:     TESTDB\nFeature Class:       ROADS\nIndex Name:          ROADS_IDX\n"
                        "Index Type:          RTREE\n\nCreating Index...\n\nDone.\n\n");
    // The log leaves out the banner, the title and the "Creating Index..." step; just the blank
    // lines around it remain.
    EXPECT_EQ(first.MaskedLog(), "TIME " + kStars +
                                     "\nORACLE database:     TESTDB\nFeature Class:       ROADS\nIndex Name:          "
                                     "ROADS_IDX\nIndex Type:          RTREE\n\n\n\nDone.\n\n");
    EXPECT_EQ(SpatialIndexes("ROADS"), "ROADS_IDX;");

    Recorder again;
    // An empty index name gives the same default as a null one, so this run meets the index made
    // above. It must drop that index first, because the name is already taken.
    ASSERT_EQ(Create("ROADS", "", ORX_SDO_QUADTREE, 8, again), 1) << again.console;
    EXPECT_NE(again.console.find("Index Type:          QUADTREE (SDO_LEVEL=8)\n"), std::string::npos);
    // The list covers both runs: one CREATE from the first, then DROP and CREATE from the second.
    // The level reaches the statement only for the quadtree index.
    EXPECT_EQ(IndexStatements(),
              (std::vector<std::string>{
                  "CREATE INDEX \"ROADS_IDX\" ON \"ROADS\" (\"SHAPE\") INDEXTYPE IS MDSYS.SPATIAL_INDEX",
                  "DROP INDEX \"ROADS_IDX\"",
                  "CREATE INDEX \"ROADS_IDX\" ON \"ROADS\" (\"SHAPE\") INDEXTYPE IS MDSYS.SPATIAL_INDEX "
                  "PARAMETERS('SDO_LEVEL=8')"}));
    EXPECT_EQ(SpatialIndexes("ROADS"), "ROADS_IDX;");
}

TEST_F(OracleMaintenance, LowerCaseIndexNameIsFoundAndDroppedAgain)
{
    MakeLines("ROADS", 2);
    Recorder create, drop, missing;
    // The lower-case name is folded to upper case on creation and again on removal. Folding in
    // just one of them would leave an index that Drop cannot find.
    ASSERT_EQ(Create("ROADS", "roads_sx", ORX_SDO_RTREE, 0, create), 1);
    EXPECT_NE(create.console.find("Index Name:          ROADS_SX\n"), std::string::npos);
    EXPECT_EQ(SpatialIndexes("ROADS"), "ROADS_SX;");
    ASSERT_EQ(Drop("roads", "roads_sx", drop), 1);
    EXPECT_EQ(drop.console,
              kBanner + "ORA_FC_DropSpatialIndex: Remove spatial index for a Feature Class of a ORACLE database\n\n"
                        "ORACLE database:     TESTDB\nFeature Class:       ROADS\nIndex Name:          ROADS_SX\n\n"
                        "Removing Index...\n\nDone.\n\n");
    EXPECT_EQ(SpatialIndexes("ROADS"), "");
    // Removing an index that is not there still answers 1, with a message. Removing a missing
    // feature class answers 0.
    ASSERT_EQ(Drop("ROADS", nullptr, missing), 1);
    EXPECT_NE(missing.console.find("Index Name:          ROADS_IDX\n\nRemoving Index...\n\nIndex not found.\n\n"),
              std::string::npos)
        << missing.console;
    EXPECT_NE(missing.log.find("\n\nIndex not found.\n\n"), std::string::npos);
}

TEST_F(OracleMaintenance, FeatureClassesThatAreNotThereAndFailingOperations)
{
    // Without its metadata row a table is no feature class.
    MakeLines("BARE", 2, false);
    Recorder bare;
    EXPECT_EQ(Create("BARE", nullptr, ORX_SDO_RTREE, 0, bare), 0);
    EXPECT_NE(bare.console.find("\n\nFeature Class BARE is not present in input database.\n\n"), std::string::npos)
        << bare.console;
    EXPECT_EQ(bare.console.find("Creating Index"), std::string::npos);
    EXPECT_NE(bare.log.find("\nFeature Class BARE is not present in input database.\n\n"), std::string::npos);
    // The missing class has to be noticed before any index statement is sent.
    EXPECT_TRUE(IndexStatements().empty());

    // An object already holding the index's name: the creation fails.
    MakeLines("ROADS", 2);
    // In PostgreSQL tables and indexes of a schema share one set of names, so this table blocks
    // the default index name. It is no spatial index, so the command cannot clear the way by
    // dropping one.
    Ok("CREATE TABLE ROADS_IDX (N NUMBER)");
    Recorder clash;
    EXPECT_EQ(Create("ROADS", nullptr, ORX_SDO_RTREE, 0, clash), 0);
    EXPECT_NE(clash.console.find("Creating Index...\n\nErrors found in index creation.\n\n"), std::string::npos)
        << clash.console;
    EXPECT_NE(clash.log.find("\n\nErrors found in index creation.\n\n"), std::string::npos);

    // A wrong password and an unknown user find nothing.
    Recorder wrong;
    // A refused logon is reported like a missing class. The password that was tried must not
    // appear in the console or the log.
    EXPECT_EQ(Create("ROADS", nullptr, ORX_SDO_RTREE, 0, wrong, "not-the-password"), 0);
    EXPECT_NE(wrong.console.find("Feature Class ROADS is not present in input database."), std::string::npos);
    EXPECT_EQ(wrong.console.find("not-the-password"), std::string::npos);
    EXPECT_EQ(wrong.log.find("not-the-password"), std::string::npos);
    Recorder stranger;
    EXPECT_EQ(CCommands::Ora_FC_Remove(oratest::kSource, "nobody_here", "x", "ROADS", &stranger.notifier), 0);
    EXPECT_NE(stranger.console.find("\n\nFeature Class ROADS is not present in input ORACLE database.\n\n"),
              std::string::npos);
    Recorder noDatabase;
    // The statistics have no class to name, so a refused logon is reported as the database not
    // being present.
    EXPECT_EQ(CCommands::Ora_Stats(oratest::kSource, user.c_str(), "not-the-password", &noDatabase.notifier), 0);
    EXPECT_EQ(noDatabase.console, kBanner + "Ora_Stats: Statistics about ORACLE Spatial database\n\n"
                                            "ORACLE Spatial database:  TESTDB\n\n\nDatabase is not present in TESTDB "
                                            "ORACLE database.\n\n");
    EXPECT_EQ(noDatabase.MaskedLog(), "TIME " + kStars +
                                          "\nORACLE Spatial database:  TESTDB\nDatabase is not present in TESTDB "
                                          "ORACLE database.\n\n");
}

TEST_F(OracleMaintenance, DeleteFeaturesWithAConditionAndWithoutOne)
{
    MakeLines("ROADS", 6);
    Recorder some;
    ASSERT_EQ(CCommands::Ora_FC_DeleteFeatures(oratest::kSource, user.c_str(), password.c_str(), "roads", "KIND = 1",
                                               &some.notifier),
              1);
    EXPECT_EQ(some.console, kBanner + "ORA_FC_DeleteFeatures: Delete feature from a Feature Class of a ORACLE "
                                      "database\n\nORACLE database:     TESTDB\nFeature Class:       ROADS\n"
                                      "Features to delete:  KIND = 1\n\nDeleting features from Feature Class..."
                                      "\n\nDone.\n\n");
    // Rows 1 and 4 of the six have KIND 1, so four remain.
    EXPECT_EQ(Count("ROADS"), "4");

    // A second statement in the condition is refused, not run.
    Recorder sneaky;
    EXPECT_EQ(CCommands::Ora_FC_DeleteFeatures(oratest::kSource, user.c_str(), password.c_str(), "ROADS",
                                               "1=1; DROP TABLE ROADS", &sneaky.notifier),
              0);
    EXPECT_NE(sneaky.console.find("\n\nErrors found in deleting records.\n\n"), std::string::npos);
    // The count would fail if the table had been dropped, and would differ from 4 if the 1=1 part
    // had run by itself.
    EXPECT_EQ(Count("ROADS"), "4");
    Ok("COMMIT");  // our own reading session lets go of the table

    Recorder all;
    ASSERT_EQ(CCommands::Ora_FC_DeleteFeatures(oratest::kSource, user.c_str(), password.c_str(), "ROADS", "",
                                               &all.notifier),
              1);
    EXPECT_NE(all.console.find("Features to delete:  \n\n"), std::string::npos);
    EXPECT_EQ(Count("ROADS"), "0");
    std::ifstream in(statements);
    bool truncated = false;
    // The whole line has to match. An empty condition must take the TRUNCATE way, which the row
    // count alone could not tell from a DELETE.
    for (std::string l; std::getline(in, l);) truncated = truncated || l == "TRUNCATE TABLE \"ROADS\"";
    EXPECT_TRUE(truncated);
}

TEST_F(OracleMaintenance, RemoveFeatureClassAndStatistics)
{
    Recorder empty;
    ASSERT_EQ(CCommands::Ora_Stats(oratest::kSource, user.c_str(), password.c_str(), &empty.notifier), 1);
    // The heading and its ruler of 71 dashes are expected even when there are no classes to list.
    const std::string header = "Feature Class                  Features Type         Geom. Field Indexed\n" +
                               std::string(71, '-') + "\n";
    EXPECT_EQ(empty.console, kBanner + "Ora_Stats: Statistics about ORACLE Spatial database\n\n"
                                       "ORACLE Spatial database:  TESTDB\n\n" + header +
                                 "\nN. 0 Feature Classes present in database.\n\nN. 0 records present in database.\n\n");
    // The log of a successful run holds the database line only; the table and its totals go to the
    // console.
    EXPECT_EQ(empty.MaskedLog(), "TIME " + kStars + "\nORACLE Spatial database:  TESTDB\n");

    MakeLines("ROADS", 3);
    MakeLines("RIVERS", 0);
    Recorder index;
    ASSERT_EQ(Create("ROADS", nullptr, ORX_SDO_RTREE, 0, index), 1);
    Recorder stats;
    ASSERT_EQ(CCommands::Ora_Stats(oratest::kSource, user.c_str(), password.c_str(), &stats.notifier), 1);
    // RIVERS shows no feature type because it has no row to take one from, and no YES because only
    // ROADS was indexed. The classes are listed in the order they were made, not by name.
    EXPECT_EQ(stats.console.substr(stats.console.find("Feature Class   ")),
              header +
                  "ROADS                          3        POLYLINE     SHAPE       YES\n"
                  "RIVERS                         0                     SHAPE      \n"
                  "\nN. 2 Feature Classes present in database.\n\nN. 3 records present in database.\n\n");

    Recorder remove;
    ASSERT_EQ(CCommands::Ora_FC_Remove(oratest::kSource, user.c_str(), password.c_str(), "roads", &remove.notifier), 1);
    EXPECT_EQ(remove.console, kBanner + "Ora_FC_Remove: Remove a Feature Class from an ORACLE database\n\n"
                                        "ORACLE database: TESTDB\nFeature Class:   ROADS\n\n"
                                        "Removing Feature Class tables...\n\nDone.\n\n");
    // Both the table and its metadata row must be gone; a leftover row would describe a table that
    // no longer exists.
    EXPECT_FALSE(COracleSDOUtility::ExistTable(&connection, "ROADS"));
    EXPECT_EQ(One("SELECT COUNT(*) FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = 'ROADS'"), "0");
    Recorder again;
    // The second removal finds nothing and answers 0, so a caller can tell it from a removal that
    // took place.
    EXPECT_EQ(CCommands::Ora_FC_Remove(oratest::kSource, user.c_str(), password.c_str(), "ROADS", &again.notifier), 0);
    EXPECT_NE(again.console.find("\n\nFeature Class ROADS is not present in input ORACLE database.\n\n"),
              std::string::npos);
}

TEST_F(OracleMaintenance, RemovalThatFailsAnswersZero)
{
    MakeLines("ROADS", 2);
    ASSERT_TRUE(DatabaseAdmin("CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS "
                              "$$BEGIN RAISE EXCEPTION 'refused'; END$$"));
    // The class is found as usual, and then the removal fails on its metadata row, because the
    // trigger refuses the DELETE. This separates a failed removal from a class that was never
    // there.
    ASSERT_TRUE(DatabaseAdmin("CREATE TRIGGER refuse_delete BEFORE DELETE ON mdsys.user_sdo_geom_metadata "
                              "FOR EACH STATEMENT EXECUTE FUNCTION public.refuse()"));
    Recorder r;
    EXPECT_EQ(CCommands::Ora_FC_Remove(oratest::kSource, user.c_str(), password.c_str(), "ROADS", &r.notifier), 0);
    EXPECT_NE(r.console.find("Removing Feature Class tables...\n\nErrors found in Feature Class removal.\n\n"),
              std::string::npos)
        << r.console;
    EXPECT_NE(r.log.find("\n\nErrors found in Feature Class removal.\n\n"), std::string::npos);
}

TEST(OracleCommandUsage, UsageTextsFollowTheLayout)
{
    EXPECT_EQ(CCommands::Ora_FC_RemoveUsage().str(),
              kBanner + "Ora_FC_Remove: Remove a Feature Class from an ORACLE database\n\nUsage:\n"
                        "Ora_FC_Remove <OracleDatabase> <UserID> <Password> <FeatureClass>\n\nParameters:\n"
                        "<OracleDatabase> = ORACLE database name\n<UserID>         = User login to ORACLE database\n"
                        "<Password>       = User password\n<FeatureClass>   = Name of Feature Class table\n\n");
    EXPECT_EQ(CCommands::Ora_StatsUsage().str(),
              kBanner + "Ora_Stats: Statistics about ORACLE spatial database\n\nUsage:\n"
                        "Ora_Stats <OracleDatabase> <UserID> <Password>\n\nParameters:\n"
                        "<OracleDatabase>  = ORACLE database name\n<UserID>          = User login to ORACLE database\n"
                        "<Password>        = User password\n\n\n");
    const std::string shp2ora = CCommands::Shp2OraUsage().str();
    EXPECT_NE(shp2ora.find("<ErrorMode>      = STOP to stop at first error, GO to proceed anyway\n\n\n"
                           "Optional parameters:\n-O  <OutputCtlFile>       = Create ASCII data for SQL*LOADER in such "
                           "file\n"),
              std::string::npos);
    EXPECT_NE(CCommands::Ora_FC_CreateSpatialIndexUsage().str().find(
                  "{IndexName}      = Name of spatial index to create\n\n\nOptional parameters:\n"
                  "-T  <RTREE | QUADTREE>   = Type of spatial index to create\n"
                  "-L  <SdoLevel>           = SDO_LEVEL to be used in QUADTREE indexing\n"),
              std::string::npos);
    // Checks merely that some text follows the banner, while the short usages above are compared
    // in full and the longer ones by excerpt.
    EXPECT_TRUE(CCommands::Ora_FC_DeleteFeaturesUsage().str().size() > kBanner.size());
    EXPECT_NE(CCommands::Ora_FC_DropSpatialIndexUsage().str().find("= Name of spatial index to remove\n\n\n"),
              std::string::npos);
}

// --- the command-line front end ---------------------------------------------------------------

namespace {

struct Outcome {
    // Stays -1 when the shell could not be started, and is -1 too when it ended on a signal, so it
    // cannot be mistaken for an exit code of the front end.
    int status = -1;
    std::string output;
};

// Runs the front end through the shell with the password on standard input.
Outcome FrontEnd(const std::string& arguments, const std::string& password)
{
    Outcome o;
    // The password goes in on standard input, and callers put "-" where it would stand among the
    // arguments. The shell parses the line, so callers quote their paths and the password may not
    // contain an apostrophe. Error output joins the normal output, so one search covers both.
    const std::string command = "printf '%s\\n' '" + password + "' | '" + QZORXCMD_PATH + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return o;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) o.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A shell pipeline ends with the status of its last command, so this is the front end's status
    // and not that of printf.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

}  // namespace

TEST_F(OracleMaintenance, FrontEndWordsAndOptions)
{
    const std::string shp = WriteShapefile("parcels", kParcels);
    const std::string log = (dir / "front.log").string();
    // -O keeps its case; -T is the tolerance.
    const std::string ctl = (dir / "MixedCase.ctl").string();
    // The command word is given in lower case and the class name too, yet both must be accepted,
    // while the path after -O has to reach the file system unchanged.
    Outcome load = FrontEnd("shp2ora '" + shp + "' TESTDB " + user + " - parcels -O '" + ctl +
                                "' -T 0.25 -C 0 -LOG '" + log + "'",
                            password);
    ASSERT_EQ(load.status, 0) << load.output;
    EXPECT_NE(load.output.find("intermediate file:\n" + ctl + "\n"), std::string::npos) << load.output;
    EXPECT_TRUE(fs::exists(dir / "MixedCase.dat"));
    CArray<CSDODimElement> dimensions;
    ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassDimension(&connection, "PARCELS", dimensions));
    ASSERT_EQ(dimensions.GetSize(), 2);
    // The value of -T is read back from the class's metadata, which shows that it travelled from
    // the command line through the script into the database.
    EXPECT_DOUBLE_EQ(dimensions[0].m_tolerance, 0.25);
    EXPECT_EQ(load.output.find(password), std::string::npos);
    EXPECT_EQ(ReadText(log).find(password), std::string::npos);
    EXPECT_NE(ReadText(log).find("Done: n. 5 features added"), std::string::npos);

    // -T names the index kind here, -L its level.
    Outcome index = FrontEnd("ORA_FC_CreateSpatialIndex TESTDB " + user + " - parcels parcels_sx -T quadtree -L 8 "
                             "-LOG '" + log + "'",
                             password);
    ASSERT_EQ(index.status, 0) << index.output;
    EXPECT_NE(index.output.find("Index Name:          PARCELS_SX\nIndex Type:          QUADTREE (SDO_LEVEL=8)\n"),
              std::string::npos)
        << index.output;
    // The front end inherits the statement log's variable from this process, so its statements
    // land in the same file. The last one is the index just created.
    EXPECT_EQ(IndexStatements().back(),
              "CREATE INDEX \"PARCELS_SX\" ON \"PARCELS\" (\"SHAPE\") INDEXTYPE IS MDSYS.SPATIAL_INDEX "
              "PARAMETERS('SDO_LEVEL=8')");
    // An index type other than the two known ones ends with status 1, as does removing a class
    // that is not there. Leaving out a required argument ends with 2.
    EXPECT_EQ(FrontEnd("ORA_FC_CreateSpatialIndex TESTDB " + user + " - PARCELS -T GRID -LOG '" + log + "'", password)
                  .status,
              1);

    Outcome stats = FrontEnd("ora_stats TESTDB " + user + " - -LOG '" + log + "'", password);
    ASSERT_EQ(stats.status, 0) << stats.output;
    // The load made five rows and the index command above built an index, hence the YES.
    EXPECT_NE(stats.output.find("PARCELS                        5        POLYGON      SHAPE       YES\n"),
              std::string::npos)
        << stats.output;
    EXPECT_EQ(FrontEnd("Ora_FC_Remove TESTDB " + user + " - NOTHERE -LOG '" + log + "'", password).status, 1);
    EXPECT_EQ(FrontEnd("ORA_FC_DeleteFeatures TESTDB " + user + " - PARCELS", password).status, 2);  // no condition
}
