// A bulk load end to end: a shapefile read feature by feature into the
// loader's files, the script run statement by statement, the data loaded by
// the stand-in for the outside load program (started by the console runner
// with an argument vector and the login in a private parameter file), and
// the features read back through the Oracle reader equal to the source's.
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ConsoleProcess.h"
#include "FileUtils.h"
#include "OracleSDOLoader.h"
#include "OracleSDOUtility.h"
#include "OracleScript.h"
#include "OracleTestSupport.h"
#include "OrbalDataset.h"
#include "OrbalDatasetClient.h"
#include "ShapeWriterFast.h"

using oratest::OracleStand;

namespace {

// Console receives nothing but the text, with no context pointer, so what it gathers has to live
// in a global. SetUp empties it, or a search for the password would also cover the output of an
// earlier test.
std::string g_console;
void Console(const char* text) { g_console += text; }

// The bytes come back unchanged because the file is opened in binary mode. A file that cannot be
// opened gives an empty string and no error.
std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Read {
    std::vector<unsigned> parts;
    std::vector<double> x, y;
    std::map<std::string, COleVariant> values;
};

// Keeps what a dataset delivers, in order; optionally hands each feature on
// to a loader as the conversion would.
struct Collector : COrbalDatasetClient {
    COrbalDataset* dataset = nullptr;
    COracleSDOLoader* loader = nullptr;
    std::vector<Read> features;
    int refused = 0;
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
    // The dataset calls this during SearchAll, and dataset must be set by then because the
    // attributes are read from it by id. Each feature is kept and, when a loader is set, written
    // to its files in the same pass, so one search yields both the expected values and the load
    // files. Only the first count entries of sizes belong to the feature.
    int Orbal_FeatureWorld(void*, int id, EnumFeatureType, CArray<double>& X, CArray<double>& Y, CArray<double>& M,
                           CArray<double>& Z, CUIntArray& sizes, int count) override
    {
        Read r;
        r.parts.assign(sizes.GetData(), sizes.GetData() + count);
        r.x.assign(X.GetData(), X.GetData() + X.GetSize());
        r.y.assign(Y.GetData(), Y.GetData() + Y.GetSize());
        CMap<CString, COleVariant> row;
        dataset->ReadAttributes(id, row);
        // Upper-case keys let a shapefile row and an Oracle row be looked up by the same name. The
        // loader below still gets row with its keys as they were read.
        for (auto& [k, v] : row) r.values[CString(k).MakeUpper().c_str()] = v;
        features.push_back(r);
        if (loader) {
            CUIntArray parts;
            for (unsigned p : r.parts) parts.Add(p);
            // The Z values go in before M here, while the callback receives M first. A refusal is
            // counted and the search goes on, so the test can check the count once at the end.
            if (!loader->AddFeature(parts, X, Y, Z, M, row)) ++refused;
        }
        return 1;
    }
};

// The rings are flat x, y lists whose first point is repeated at the end, 10 numbers for 5 points.
// With x0 = y0 = 0 and size 20, h is 5: the outer ring runs (0,0), (0,20), (20,20), (20,0), (0,0),
// and the hole is the square from (5,5) to (10,10).
std::vector<std::vector<double>> Poly(double x0, double y0, double size)
{
    // clockwise outer ring with a counter-clockwise hole
    const double s = size, h = size / 4;
    return {{x0, y0, x0, y0 + s, x0 + s, y0 + s, x0 + s, y0, x0, y0},
            {x0 + h, y0 + h, x0 + 2 * h, y0 + h, x0 + 2 * h, y0 + 2 * h, x0 + h, y0 + 2 * h, x0 + h, y0 + h}};
}

}  // namespace

class OracleBulkLoad : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // test would go on to connect without a usable stand.
        if (HasFatalFailure()) return;
        Connect();
        dir = std::filesystem::path(::testing::TempDir()) / ("ora-bulk-" + oratest::RandomWord(8));
        std::filesystem::create_directories(dir);
        g_console.clear();
    }
    // The environment belongs to the whole process, so the variable is cleared here as well, in
    // case a test ended before its own reset. Removing the folder also removes the parameter file
    // holding the password.
    void TearDown() override
    {
        ::unsetenv("NLS_NUMERIC_CHARACTERS");
        std::filesystem::remove_all(dir);
        OracleStand::TearDown();
    }
    CGeoDatabaseConnectInfo Info() { return CGeoDatabaseConnectInfo(oratest::kSource, user.c_str(), password.c_str(), 10000); }

    // The source: polygons with a hole, every kind of value.
    std::string WriteSource()
    {
        const std::string shp = (dir / "parcels.shp").string();
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD f;
        f.strName = "NAME"; f.lType = 200; f.lSize = 30; fields.Add(f);
        f.strName = "AREA"; f.lType = 5; f.lSize = 0; fields.Add(f);
        // f is reused, so RANK keeps the size 0 that was set for AREA.
        f.strName = "RANK"; f.lType = 3; fields.Add(f);
        CShapeWriterFast w;
        EXPECT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POLYGON), 1);
        // The names carry characters that mean something in delimited load files or SQL: the bar,
        // double quotes and an apostrophe. An empty name and one that starts like a number are
        // there too.
        const char* names[] = {"Via Roma", "a|b \"quoted\"", "Corso d'Italia", "", "12.5 m"};
        const double areas[] = {1234.5, -0.25, 7, 0, 1e6};
        for (int i = 0; i < 5; ++i) {
            // Feature i starts at (100i, 10i) with size 20 + i, so no two features share a shape.
            // The last one, i = 4, spans 400 to 424 in x and 40 to 64 in y, which gives the upper
            // extents checked after the load.
            auto rings = Poly(i * 100.0, i * 10.0, 20 + i);
            CUIntArray parts;
            CArray<double> x, y, z, m;
            for (auto& ring : rings) {
                parts.Add(static_cast<unsigned>(ring.size() / 2));
                for (size_t k = 0; k < ring.size(); k += 2) {
                    x.Add(ring[k]);
                    y.Add(ring[k + 1]);
                }
            }
            CArray<COleVariant> row;
            row.Add(COleVariant(CString(names[i])));
            row.Add(COleVariant(areas[i]));
            row.Add(COleVariant(int32_t(i * 3)));
            EXPECT_EQ(w.WriteFeature(parts, x, y, z, m, row), 1);
        }
        EXPECT_EQ(w.EndCreate(), 1);
        return shp;
    }

    // The load program's login goes through a parameter file only its owner reads.
    std::string ParameterFile()
    {
        const std::string par = (dir / "login.par").string();
        const int fd = ::open(par.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        const std::string text = "userid=" + user + "/" + password + "@" + oratest::kSource + "\n";
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        return par;
    }

    // The order matters: the loader has to finish its files before the script makes the table, and
    // the table has to exist before the load program fills it. decimalComma drives both the way
    // the loader writes numbers and the setting the program reads them under; if the two
    // disagreed, the numbers would be misread.
    void LoadAndCompare(int decimalComma)
    {
        const std::string shp = WriteSource();
        COrbalDataset source;
        ASSERT_TRUE(source.OpenSHAPE(shp.c_str()));
        COracleSDOLoader loader;
        CGeoDatabaseConnectInfo info = Info();
        CArray<_ADO_FIELD> fields;
        for (auto [name, type, size] : {std::tuple{"NAME", 200L, 30L}, {"AREA", 5L, 0L}, {"RANK", 3L, 0L}}) {
            _ADO_FIELD f;
            f.strName = name;
            f.lType = type;
            f.lSize = size;
            fields.Add(f);
        }
        // This path is only a base: its extension is replaced below to name the script and the
        // control file.
        const std::string base = (dir / "load.shp").string();
        ASSERT_EQ(loader.BeginCreate(info, base.c_str(), decimalComma, "Parcels", fields, SHP_POLYGON, 0, "Shape"), 1);
        Collector original;
        original.dataset = &source;
        original.loader = &loader;
        source.SearchAll(&original, ORX_SEARCH_GEOMETRY, nullptr);
        ASSERT_EQ(original.features.size(), 5u);
        EXPECT_EQ(original.refused, 0);
        ASSERT_EQ(loader.End(), 1);

        CString failed;
        ASSERT_EQ(OracleRunScript(&connection, ReplaceFileExtension(base.c_str(), ".sql"), &failed), 1) << failed.c_str();

        // The load program takes its decimal mark from the environment. The variable is set just
        // for this run and cleared before the features are read back.
        if (decimalComma) ::setenv("NLS_NUMERIC_CHARACTERS", ",.", 1);
        const std::string log = (dir / "load.log").string();
        CConsoleProcess run(std::vector<std::string>{LOAD_STANDIN_PATH,
                                                     "control=" + ReplaceFileExtension(base.c_str(), ".ctl").str(),
                                                     "log=" + log, "errors=999999999", "parfile=" + ParameterFile()},
                            Console, nullptr);
        run.Run();
        ::unsetenv("NLS_NUMERIC_CHARACTERS");
        EXPECT_EQ(run.GetExitStatus(), 0) << g_console << ReadText(log);
        EXPECT_NE(ReadText(log).find("5 Rows successfully loaded."), std::string::npos) << ReadText(log);
        // Neither the console nor the log may show the password, which was handed over in the
        // parameter file and not as an argument.
        EXPECT_EQ(g_console.find(password), std::string::npos);
        EXPECT_EQ(ReadText(log).find(password), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "load.bad"));

        COrbalDataset loaded;
        CString name = "PARCELS";
        ASSERT_TRUE(loaded.OpenGeoDatabaseORACLE(oratest::kSource, user.c_str(), password.c_str(), name, nullptr, 10000));
        Collector back;
        back.dataset = &loaded;
        loaded.SearchAll(&back, ORX_SEARCH_GEOMETRY, nullptr);
        ASSERT_EQ(back.features.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            const Read& a = original.features[i];
            const Read& b = back.features[i];
            // Features are matched by position, so the reader must deliver them in the source's
            // order. Coordinates must be exactly equal, which means their text form in the load
            // files may not lose a digit that matters; AREA is allowed the few last-place units of
            // EXPECT_DOUBLE_EQ.
            EXPECT_EQ(b.parts, a.parts) << i;
            EXPECT_EQ(b.x, a.x) << i;
            EXPECT_EQ(b.y, a.y) << i;
            EXPECT_STREQ(VariantToString(b.values.at("NAME")), VariantToString(a.values.at("NAME"))) << i;
            EXPECT_DOUBLE_EQ(VariantToDouble(b.values.at("AREA")), VariantToDouble(a.values.at("AREA"))) << i;
            EXPECT_EQ(VariantToLong(b.values.at("RANK")), VariantToLong(a.values.at("RANK"))) << i;
        }
        double xmin, ymin, xmax, ymax;
        ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassExtents(&connection, "PARCELS", &xmin, &ymin, &xmax, &ymax));
        EXPECT_EQ(xmin, 0);
        EXPECT_EQ(xmax, 424);
        EXPECT_EQ(ymax, 64);
    }

    std::filesystem::path dir;
};

TEST_F(OracleBulkLoad, AShapefileLoadsAndReadsBackEqual) { LoadAndCompare(0); }

TEST_F(OracleBulkLoad, TheDecimalCommaVariantLoadsTheSame) { LoadAndCompare(1); }

TEST(OracleScriptSplit, StatementsEndAtSemicolonsOutsideQuotesAndComments)
{
    // Comments vanish along with the semicolons inside them, blank statements are dropped and the
    // rest are trimmed. The semicolons in 'x;y' and "c;d" split nothing.
    const auto parts = OracleSplitScript(
        "DROP TABLE A;\n\nINSERT INTO B VALUES ('x;y', \"c;d\"); -- a comment; here\n/* block; */ COMMIT; \n  ;\n");
    EXPECT_EQ(parts, (std::vector<std::string>{"DROP TABLE A", "INSERT INTO B VALUES ('x;y', \"c;d\")", "COMMIT"}));
    // A doubled apostrophe keeps the text open, so its semicolon does not split. A last statement
    // without a semicolon still counts.
    EXPECT_EQ(OracleSplitScript("SELECT 'it''s;' FROM dual"), (std::vector<std::string>{"SELECT 'it''s;' FROM dual"}));
}

// The login is the first argument here, with no parameter file. The table is committed beforehand
// so that the load program's own session can see it.
TEST_F(OracleBulkLoad, TheStandInRejectsBadRecordsAndTakesThePositionalLogin)
{
    Ok("CREATE TABLE T (OBJECTID NUMBER(12,0) PRIMARY KEY, NOTE VARCHAR2(20), V NUMBER, G MDSYS.SDO_GEOMETRY)");
    Ok("COMMIT");
    const std::string ctl = (dir / "t.ctl").string(), dat = (dir / "t.dat").string(), bad = (dir / "t.bad").string();
    std::ofstream(ctl) << "LOAD DATA \n INFILE \"" << dat << "\"\n BADFILE \"" << bad << "\"\n DISCARDFILE \""
                       << (dir / "t.dsc").string()
                       << "\"\n APPEND\n CONTINUEIF NEXT(1:1) = '#'\n INTO TABLE T\n FIELDS TERMINATED BY '|' "
                          "OPTIONALLY ENCLOSED BY '\"'\n TRAILING NULLCOLS (\n   OBJECTID INTEGER EXTERNAL,\n"
                          "   NOTE  NULLIF NOTE = BLANKS,\n   V,\n    G COLUMN OBJECT \n   (\n     SDO_GTYPE       "
                          "INTEGER EXTERNAL, \n     SDO_POINT COLUMN OBJECT \n       (X FLOAT EXTERNAL, \n        Y "
                          "FLOAT EXTERNAL) \n   )\n)\n";
    // Each record takes two lines, the second marked by '#' in its first column, which CONTINUEIF
    // joins to the first. Record 1 becomes 1, x|"y", 1.5 and then a point with type 2001 at (1,2).
    // In record 2 abc is no number for V, so that record is rejected.
    std::ofstream(dat) << " 1|\"x|\"\"y\"\"\"|1.5|\n# 2001|1|2|\n"
                       << " 2|   |abc|\n# 2001|3|4|\n"
                       << " 3|it's|2|\n# 2001|5|6|\n";
    const std::string login = user + "/" + password + "@" + oratest::kSource;
    CConsoleProcess run(std::vector<std::string>{LOAD_STANDIN_PATH, login, ctl, "log=" + (dir / "t.log").string()},
                        Console, nullptr);
    run.Run();
    EXPECT_EQ(run.GetExitStatus(), 2) << g_console;
    // The rejected record is written out as its two original lines, not as the joined one.
    EXPECT_EQ(ReadText(bad), " 2|   |abc|\n# 2001|3|4|\n");
    EXPECT_EQ(One("SELECT COUNT(*) FROM T"), "2");
    // Inside the enclosing quotes the bar is plain data and a doubled quote stands for one.
    EXPECT_EQ(One("SELECT NOTE FROM T WHERE OBJECTID = 1"), "x|\"y\"");
    EXPECT_EQ(One("SELECT NOTE FROM T WHERE OBJECTID = 3"), "it's");
    EXPECT_EQ(ReadText(dir / "t.log").find(password), std::string::npos);
}
