// The conversions into SQL Server-kind GeoDatabases (and out of them into
// Access), on the PostgreSQL of the test fixture, read back through the
// GeoDatabase reader.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Apartment.h"
#include "Commands.h"
#include "DateTime.h"
#include "GeoDatabaseDestination.h"
#include "GeographicConverter.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSuite.h"
#include "GeoDatabaseWriter.h"
#include "../../tests/OrxTestSupport.h"
#include "../../commands/tests/ShapeConversionSupport.h"

namespace fs = std::filesystem;
using orxtest::Feature;
using orxtest::Field;

namespace {

// Console and log texts of the commands run while it lives.
class Transcript {
public:
    // The notifier's callbacks find their object through s_current, so one Transcript at a time
    // may live: a second would take over the texts of the first, and its destructor would leave
    // the first with a null pointer to write through.
    Transcript()
    {
        s_current = this;
        notifier.m_pfnConsole = [](const char* t) { s_current->console += t; };
        notifier.m_pfnLogfile = [](const char* t) { s_current->log += t; };
    }
    ~Transcript() { s_current = nullptr; }
    // Makes the log comparable between runs: the two words in front of the row of stars, which
    // change with the clock, become "TIME", and $1 puts the stars back. Just the first match is
    // replaced, so a log that holds two runs needs a Clear between them.
    std::string MaskedLog() const
    {
        static const std::regex time("^\\S+ \\S+ (\\*{87})");
        return std::regex_replace(log, time, "TIME $1", std::regex_constants::format_first_only);
    }
    // Empties the texts but keeps the callbacks in place, so one Transcript can follow several
    // commands of a test and still be compared in full after each.
    void Clear() { console.clear(), log.clear(); }

    CAdvanceNotifier notifier;
    std::string console, log;

private:
    // The callbacks receive the text and nothing else, so the object they write to has to be found
    // through a static.
    static Transcript* s_current;
};
Transcript* Transcript::s_current = nullptr;

// The banner goes to the console and not to the log: the full console comparisons below start with
// it, while the log ones start with the time line.
const std::string kBanner = "Qzorx vector data commands\nCopyright (C) the Vortana3D developers\n\n";
// The length has to agree with the 87 in the pattern of MaskedLog, or no log would be masked.
const std::string kStars(87, '*');
// The fixture's server trusts local logins: any password connects, and none
// may show anywhere.
const char* const kPassword = "pw-Zq81x";

// n polylines: feature i (from 1) runs from (i, 2i) to (i + 0.25, 2i + 0.5);
// VAL = i, NAME = "n<i>", and, when asked, an OBJECTID column.
std::string WriteNumbered(const fs::path& dir, int n, bool objectId = false, const std::string& title = "lines")
{
    const std::string path = (dir / (title + ".shp")).string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 12));
    fields.Add(Field("VAL", 3, 6));
    if (objectId) fields.Add(Field("OBJECTID", 3, 6));
    std::vector<Feature> features;
    // The coordinates are whole numbers plus quarters or halves, which a double holds exactly, so
    // the tests can compare them with == after any number of copies. Feature 3 runs from (3, 6) to
    // (3.25, 6.5).
    for (int i = 1; i <= n; ++i) features.push_back({{2}, {double(i), i + 0.25}, {2.0 * i, 2.0 * i + 0.5}, {}, {}});
    // The callback gets an index from 0 while features are numbered from 1, hence k + 1. Its
    // values must follow the order of the fields above. The check is an EXPECT because
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(orxtest::WriteFeatures(path, SHP_POLYLINE, fields, features, [&](size_t k) {
        CArray<COleVariant> v;
        v.Add(COleVariant(("n" + std::to_string(k + 1)).c_str()));
        v.Add(COleVariant(int32_t(k + 1)));
        // These ids start at 5000, far from the 1, 2, 3 a new class gives out, so a test can tell
        // which of the two it reads back.
        if (objectId) v.Add(COleVariant(int32_t(5000 + k)));
        return v;
    }));
    return path;
}

// The vectors run in parallel: position n of ids, x, y and attributes is the same feature,
// counting from 0. The count is what the reader announces, kept apart from the rows really walked.
// A class that cannot be opened leaves it all empty.
struct ReadBack {
    long count = 0;
    std::vector<long> ids;
    std::vector<std::vector<double>> x, y;
    std::vector<CMap<CString, COleVariant>> attributes;
};

// Reads a whole class into memory in the reader's own order. The connect info is taken by value,
// so a temporary for an Access file serves as well as the fixture's member. A failed open marks
// the test as failed and returns an empty result, so callers assert the count before they index
// into the vectors.
ReadBack ReadClass(CGeoDatabaseConnectInfo info, const char* featureClass)
{
    ReadBack out;
    CGeoDatabaseReader r;
    CString fc = featureClass;
    if (!r.Open(info, fc, nullptr)) {
        ADD_FAILURE() << "cannot open " << featureClass;
        return out;
    }
    out.count = r.GetNumFeatures();
    r.MoveFirst();
    CMap<CString, COleVariant> map;
    // The attribute read doubles as the end test: it fails once no feature is left. Id, geometry
    // and attributes are copied out before NextFeature moves on, and without that last call the
    // loop would stay on the first feature.
    while (r.ReadCurrentAttributes(map)) {
        out.ids.push_back(r.GetObjectID());
        r.ReadFeature();
        r.SetArraySize();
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
    for (const auto& [k, v] : map)
        if (k.CompareNoCase(name) == 0) return VariantToString(v).str();
    return "<none>";
}

// The trace of the last load into a destination: "create" or "update" at the start, "commit N" and
// "reopen" at each batch limit, and an "end" entry if the load ran through. Once a class has been
// reopened the load closes with "end update", even if it began with "create". It is shared static
// state, so read it before the next conversion.
std::vector<std::string> Calls()
{
    return CGeoDatabaseDestination::LastRunCalls();
}

// Gives each test a database from the base suite, a scratch directory, and helpers for loading,
// for direct statements and for single-value queries. Tests usually write a numbered shapefile,
// run a command, then compare its texts, its call trace and the stored rows.
class GeoDatabaseConversionsPostgres : public gdbtest::GeoDatabaseSuite {
protected:
    // The base set-up comes first, and the password is set after it so that nothing there replaces
    // it. The value is an unusual text, so finding it in any output means it leaked.
    void SetUp() override
    {
        gdbtest::GeoDatabaseSuite::SetUp();
        info.m_SQLPassword = kPassword;
        char pattern[] = "/tmp/gdbconvpgXXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        gdbtest::GeoDatabaseSuite::TearDown();
    }
    // This and Database point into the strings of info, so the pointers hold as long as info is
    // left unchanged.
    const char* Server() const { return info.m_SQLServerName.c_str(); }
    const char* Database() const { return info.m_SQLDatabaseName.c_str(); }
    // The server and database as the commands print them in their headings, joined by a backslash.
    std::string DatabaseText() const { return info.m_SQLServerName.str() + "\\" + info.m_SQLDatabaseName.str(); }

    // The common load of a shapefile, with a grid of 50 and no selection or extra column unless
    // given. A null transcript runs the command without a notifier, for loads that merely prepare
    // a test.
    int Shp2Sql(const std::string& shp, const char* fc, Transcript* t, _ORX_ErrorMode mode = ORX_ERRORMODE_STOP,
                const char* where = nullptr, const char* custom = nullptr)
    {
        return CCommands::Shp2Sql(shp.c_str(), Server(), Database(), "postgres", kPassword, fc, where,
                                  t ? &t->notifier : nullptr, mode, 0, 0, 50, 10000, custom);
    }
    // Statements as PostgreSQL takes them, outside the library's rewrite.
    void Raw(const std::string& sql)
    {
        // Works on a connection of its own and commits before closing it, so that the tables and
        // triggers are there for the connections the commands open. The ASSERT leaves this helper
        // alone; the calling test carries on.
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 3);
        ASSERT_NE(c, nullptr);
        c->m_Connection.m_pConnection->Execute(sql.c_str(), {});
        c->m_Connection.CommitTrans();
        GeoDatabaseCloseConnection(c);
    }
    std::string Scalar(const std::string& sql)
    {
        const GeoDatabaseRows rows = Query(sql.c_str());
        return rows.rows.empty() || rows.rows[0].empty() ? "<none>" : VariantToString(rows.rows[0][0]).str();
    }
    // Searches both channels, since console and log are written through separate callbacks.
    void ExpectNoPassword(const Transcript& t)
    {
        EXPECT_EQ(t.console.find(kPassword), std::string::npos);
        EXPECT_EQ(t.log.find(kPassword), std::string::npos);
    }

    fs::path dir;
};

}  // namespace

TEST_F(GeoDatabaseConversionsPostgres, Shp2SqlTranscriptAndReadBack)
{
    // The shapefile carries an OBJECTID column of its own, which clashes with the one a feature
    // class gets.
    const std::string shp = WriteNumbered(dir, 3, true);
    Transcript t;
    ASSERT_EQ(Shp2Sql(shp, "Lines", &t, ORX_ERRORMODE_STOP, nullptr, "NOTE,10,abc"), 1) << t.console;
    EXPECT_EQ(CoInitializeBalance(), 0);
    // The heading is the same on the console and in the log, so it is built once; what differs
    // around it is spelled out in the two comparisons.
    const std::string lines = "Input shapefile:            " + shp + "\nOutput SQL Server database: " + DatabaseText() +
                              "\nOutput Feature Class:       Lines\nInput feature selection:    All features\n"
                              "Error mode:                 Stop at first error\n";
    // The clashing column is dropped with a notice and the load goes on, even in the mode that
    // stops at the first error.
    const std::string dropped = "\nInvalid column name OBJECTID: column dropped from destination table.\n";
    EXPECT_EQ(t.console, kBanner + "SHP2SQL: Conversion from shapefile format to SQL Server GeoDatabase\n\n" + lines +
                             "\nN. 3 features to process in input shapefile.\n" + dropped +
                             "\nProcessing     \n\nDone: n. 3 features added to SQL Server GeoDatabase.\n\n");
    // The log takes the heading, the notice and the final count, but neither the banner nor the
    // number of features to process.
    EXPECT_EQ(t.MaskedLog(),
              "TIME " + kStars + "\n" + lines + dropped + "\nDone: n. 3 features added to SQL Server GeoDatabase.\n\n");
    ExpectNoPassword(t);
    // Three features stay below the batch limit, so the class is created and ended without a
    // commit in between.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "end create"}));

    const ReadBack b = ReadClass(info, "Lines");
    ASSERT_EQ(b.count, 3);
    // The class numbers its rows from 1; the shapefile's 5000, 5001 and 5002 are gone with the
    // dropped column.
    EXPECT_EQ(b.ids, (std::vector<long>{1, 2, 3}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(b.x[i - 1], (std::vector<double>{double(i), i + 0.25}));
        EXPECT_EQ(b.y[i - 1], (std::vector<double>{2.0 * i, 2.0 * i + 0.5}));
        EXPECT_EQ(Value(b.attributes[i - 1], "NAME"), "n" + std::to_string(i));
        EXPECT_EQ(Value(b.attributes[i - 1], "NOTE"), "abc");
    }
    // The 10 comes from the middle part of "NOTE,10,abc". The names are lower case because that is
    // how the server's catalog holds them.
    EXPECT_EQ(Scalar("SELECT character_maximum_length FROM information_schema.columns WHERE table_name = 'lines' "
                     "AND column_name = 'note'"),
              "10");
    // NAME, VAL and NOTE make three, and the class adds three of its own, the object id among
    // them. A shapefile OBJECTID kept under another name would make it seven.
    EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'lines'"), "6");
}

TEST_F(GeoDatabaseConversionsPostgres, FileInputsCommitEveryThousand)
{
    // One feature more than a batch is the smallest input that shows the whole cycle: 1000 are
    // committed, the class is reopened, and the last feature goes in under "end update".
    const std::string shp = WriteNumbered(dir, 1001);
    Transcript t;
    ASSERT_EQ(Shp2Sql(shp, "Lines", &t), 1) << t.console;
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 1000", "reopen", "end update"}));
    EXPECT_EQ(Scalar("SELECT count(*) FROM lines"), "1001");

    // ORX2SQL: the counter travels, with gaps under a selection.
    const std::string orx = (dir / "set.orx").string();
    ASSERT_EQ(CCommands::Shp2Orx(shp.c_str(), orx.c_str(), nullptr, nullptr, ORX_ERRORMODE_STOP, nullptr), 1);
    t.Clear();
    // The selection keeps features 1, 2, 3, 1000 and 1001, five in all, with a gap in the middle.
    ASSERT_EQ(CCommands::Orx2Sql(orx.c_str(), Server(), Database(), "postgres", kPassword, "Counted", "VAL < 4 OR VAL > 999",
                                 &t.notifier, ORX_ERRORMODE_GO, 0, 0, 50, 10000, nullptr),
              1)
        << t.console;
    const std::string lines = "Input .orx file:            " + orx + "\nOutput SQL Server database: " + DatabaseText() +
                              "\nOutput Feature Class:       Counted\nInput feature selection:    VAL < 4 OR VAL > 999\n"
                              "Error mode:                 Ignore errors\n";
    // With a selection the console reports how many features were selected, in place of the number
    // to process.
    EXPECT_EQ(t.console, kBanner + "ORX2SQL: Conversion from .orx format to SQL Server GeoDatabase\n\n" + lines +
                             "\nSelecting features... Done: n. 5 features selected.\n"
                             "\nProcessing     \n\nDone: n. 5 features added to SQL Server GeoDatabase.\n\n");
    EXPECT_EQ(t.MaskedLog(), "TIME " + kStars + "\n" + lines + "\nDone: n. 5 features added to SQL Server GeoDatabase.\n\n");
    const ReadBack b = ReadClass(info, "Counted");
    std::vector<std::string> counters;
    // A counter made anew during the load would read 1 to 5; the expected list shows that each
    // feature keeps its number from the input set. The comparison covers the order too.
    for (const auto& a : b.attributes) counters.push_back(Value(a, "OrbalCounter"));
    EXPECT_EQ(counters, (std::vector<std::string>{"1", "2", "3", "1000", "1001"}));
}

// The spatial-index table of a new class gets its indexes once loaded: after
// the batches, and when a load stops after its first commit. Each is checked
// against every row of the table.
TEST_F(GeoDatabaseConversionsPostgres, ANewClassHasItsIndexTableIndexesAfterTheLoad)
{
    // The extension supplies bt_index_check, which the lambda below runs on each index.
    Raw("CREATE EXTENSION IF NOT EXISTS amcheck");
    // Checks the table's indexes twice: their definitions, then their contents. The query cuts
    // each definition at " ON ", so the index names do not matter except for the sort order, and
    // one index is expected for each of the five columns.
    auto expectIndexes = [&](const std::string& table) {
        EXPECT_EQ(Scalar("SELECT string_agg(substr(indexdef, strpos(indexdef, ' ON ') + 1), ';' ORDER BY indexname) FROM "
                         "pg_indexes WHERE tablename = '" + table + "'"),
                  "ON public." + table + " USING btree (indexedobjectid);ON public." + table +
                      " USING btree (maxgx);ON public." + table + " USING btree (maxgy);ON public." + table +
                      " USING btree (mingx);ON public." + table + " USING btree (mingy)");
        // bt_index_check gives no verdict but raises an error on a damaged index, and its second
        // argument makes it look up each table row in the index too. The count reaches 5 only if
        // all five pass.
        EXPECT_EQ(Scalar("SELECT count(*) FROM pg_indexes i, LATERAL (SELECT bt_index_check(to_regclass(i.indexname), "
                         "true)) c WHERE i.tablename = '" + table + "'"),
                  "5");
    };
    const std::string shp = WriteNumbered(dir, 1001);
    ASSERT_EQ(Shp2Sql(shp, "Lines", nullptr), 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 1000", "reopen", "end update"}));
    expectIndexes("lines_shape_index");
    // A feature is at most half a unit long and starts on a whole number, so it never crosses a
    // multiple of 50 and takes one row in the index table. For feature 637 the cell is 637 / 50 =
    // 12 across and 1274 / 50 = 25 up, and its far end (637.25, 1274.5) falls in the same cell.
    EXPECT_EQ(Scalar("SELECT count(*) FROM lines_shape_index"), "1001");
    // Grid of 50: feature i spans x from i to i + 0.25, y from 2i to 2i + 0.5.
    EXPECT_EQ(Scalar("SELECT mingx || '|' || mingy || '|' || maxgx || '|' || maxgy FROM lines_shape_index WHERE "
                     "indexedobjectid = 637"),
              "12|25|12|25");

    // An empty table of the class's name, completed by the creation, that
    // refuses feature 150 (batches of 100 through an Access copy).
    Raw("CREATE TABLE stopped (name varchar(12), val integer)");
    // The function is a server-side refusal: raising an exception in a row trigger makes the
    // insert fail. It reads NEW.val, so it can serve just those tables that have a val column.
    Raw("CREATE OR REPLACE FUNCTION refuse_150() RETURNS trigger AS $$ BEGIN IF NEW.val = 150 THEN "
        "RAISE EXCEPTION 'feature refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    // The trigger needs a table to sit on, which is why the table exists before the load. The
    // trace still starts with "create", as the table is not yet a feature class.
    Raw("CREATE TRIGGER refuse BEFORE INSERT ON stopped FOR EACH ROW EXECUTE FUNCTION refuse_150()");
    const std::string mdb = (dir / "in.mdb").string();
    // 250 features in batches of 100 put number 150 in the middle of the second batch, after one
    // commit.
    ASSERT_EQ(CCommands::Shp2Acc(shp.c_str(), mdb.c_str(), "Lines", "VAL <= 250", nullptr, ORX_ERRORMODE_STOP, 0, 0,
                                 50, 10000, nullptr),
              1);
    Transcript t;
    EXPECT_EQ(CCommands::Acc2Sql(mdb.c_str(), "Lines", nullptr, Server(), Database(), "postgres", kPassword, "Stopped",
                                 &t.notifier, ORX_ERRORMODE_STOP, 0, 0, 50, 10000, nullptr),
              0);
    EXPECT_NE(t.console.find("\nError while processing feature 150:\n\n"), std::string::npos) << t.console;
    // The trace breaks off after the reopen: a stopped load has no "end" entry.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 100", "reopen"}));
    // Features 101 to 149 were accepted but not committed, so they go with the stop; the first 100
    // stay.
    EXPECT_EQ(Scalar("SELECT count(*) FROM stopped"), "100");
    EXPECT_EQ(Scalar("SELECT count(*) FROM stopped_shape_index"), "100");
    // The indexes have to be there although the load never reached its end.
    expectIndexes("stopped_shape_index");
    // The count of COM initialisations must come back to zero on the failing path as well.
    EXPECT_EQ(CoInitializeBalance(), 0);
}

TEST_F(GeoDatabaseConversionsPostgres, Acc2SqlCommitsEveryHundredAndLetsBooleansHoldNulls)
{
    // An Access class of 250 lines with a Yes/No column.
    const std::string mdb = (dir / "in.mdb").string();
    CGeoDatabaseConnectInfo access(mdb.c_str(), 10000);
    {
        // The braces end the writer's life before the command opens the same file. The calls
        // follow the order the writer works in: BeginCreate, one AddFeature per feature, then
        // EndCreate.
        CGeoDatabaseWriter w;
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("NAME", adVarWChar, 12));
        _ADO_FIELD flag = Field("FLAG", adBoolean);
        // With no attribute bits the column is not marked as nullable, yet the check on
        // is_nullable below wants a destination column that accepts nulls.
        flag.lAttributes = 0;
        fields.Add(flag);
        ASSERT_EQ(w.BeginCreate(access, "Roads", fields, SHP_POLYLINE, "SHAPE", 0, 0, 100, 0), 1);
        // Feature i ends at x = i + 0.5, so the right edge of the class is 250.5. An extent kept
        // from the first batch alone would give 100.5, which is what the last check of this test
        // would catch.
        for (int i = 1; i <= 250; ++i) {
            CUIntArray parts = orxtest::Sizes({2});
            CArray<double> x = orxtest::Arr({double(i), i + 0.5}), y = orxtest::Arr({1, 2}), z, m;
            CMap<CString, COleVariant> values;
            values.SetAt("NAME", COleVariant(("r" + std::to_string(i)).c_str()));
            // The flag alternates between 1 and 0 and is passed as an integer, although the column
            // is a boolean.
            values.SetAt("FLAG", COleVariant(int32_t(i % 2)));
            ASSERT_EQ(w.AddFeature(parts, x, y, z, m, values), 1);
        }
        ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    }
    Transcript t;
    ASSERT_EQ(CCommands::Acc2Sql(mdb.c_str(), "Roads", nullptr, Server(), Database(), "postgres", kPassword, "Roads",
                                 &t.notifier, ORX_ERRORMODE_STOP, 0, 0, 100, 10000, nullptr),
              1)
        << t.console;
    const std::string lines = "Input Access database:      " + mdb + "\nInput Feature Class:        Roads\n"
                              "Input feature selection:    All features\nOutput SQL Server database: " + DatabaseText() +
                              "\nOutput Feature Class:       Roads\nError mode:                 Stop at first error\n";
    EXPECT_EQ(t.console, kBanner + "ACC2SQL: Conversion from ACCESS GeoDatabase to SQL SERVER GeoDatabase\n\n" + lines +
                             "\nN. 250 features to process from input geodatabase.\n"
                             "\nProcessing     \n\nDone: n. 250 features added to SQL Server GeoDatabase.\n\n");
    // Loads from a geodatabase leave one more blank line in the log than loads from a shapefile or
    // an .orx set: two line breaks before "Done" here, one there.
    EXPECT_EQ(t.MaskedLog(),
              "TIME " + kStars + "\n" + lines + "\n\nDone: n. 250 features added to SQL Server GeoDatabase.\n\n");
    ExpectNoPassword(t);
    // An Access input commits at each 100 features and a file input at each 1000. The last 50 of
    // these 250 are covered by the final "end update".
    EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 100", "reopen", "commit 200", "reopen", "end update"}));
    const ReadBack b = ReadClass(info, "Roads");
    ASSERT_EQ(b.count, 250);
    // Position 249 is feature 250, which was written in the third batch, after two reopens.
    EXPECT_EQ(b.x[249], (std::vector<double>{250, 250.5}));
    EXPECT_EQ(Value(b.attributes[249], "NAME"), "r250");
    EXPECT_EQ(Scalar("SELECT is_nullable FROM information_schema.columns WHERE table_name = 'roads' AND "
                     "column_name = 'flag'"),
              "YES");
    // The stored extent covers every batch.
    EXPECT_EQ(Scalar("SELECT ExtentRight FROM GDB_GeomColumns WHERE TableName = 'Roads'"), "250.5");
}

TEST_F(GeoDatabaseConversionsPostgres, ARefusedFeatureUnderStopAndGo)
{
    const std::string shp = WriteNumbered(dir, 250);
    // The same refusal runs under both error modes, each with a class of its own so that the rows
    // and the trigger of one pass do not touch the other.
    for (const _ORX_ErrorMode mode : {ORX_ERRORMODE_STOP, ORX_ERRORMODE_GO}) {
        const std::string fc = mode == ORX_ERRORMODE_GO ? "LinesGo" : "LinesStop";
        std::string table = fc;
        // The lower-case form is the name the server holds the table under. The cast matters
        // because tolower is undefined for negative char values.
        for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // An empty class first, then a trigger that refuses feature 150.
        ASSERT_EQ(Shp2Sql(shp, fc.c_str(), nullptr, ORX_ERRORMODE_STOP, "VAL < 0"), 1);
        // OR REPLACE lets the second pass of the loop define the function again. The trigger name
        // can also repeat, since PostgreSQL keeps trigger names per table.
        Raw("CREATE OR REPLACE FUNCTION refuse_150() RETURNS trigger AS $$ BEGIN IF NEW.val = 150 THEN "
            "RAISE EXCEPTION 'feature refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        Raw("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION refuse_150()");
        Transcript t;
        // SQL2SQL-sized batches of 100 through an Access copy of the input.
        const std::string mdb = (dir / (fc + ".mdb")).string();
        // The input goes through Access because that kind commits every 100 features, which puts
        // feature 150 after a commit with a small input.
        ASSERT_EQ(CCommands::Shp2Acc(shp.c_str(), mdb.c_str(), "Lines", nullptr, nullptr, ORX_ERRORMODE_STOP, 0, 0, 50,
                                     10000, nullptr),
                  1);
        const int result = CCommands::Acc2Sql(mdb.c_str(), "Lines", nullptr, Server(), Database(), "postgres",
                                              kPassword, fc.c_str(), &t.notifier, mode, 0, 0, 50, 10000, nullptr);
        // The writer gave up on the feature and raised its last error.
        const std::regex report("\\nError while processing feature 150:\\n\\n"
                                "\\S+ \\S+\\n[^\\n]*\\n[^\\n]*\\n[^\\n]*feature refused");
        // The report is matched by a pattern because its first line and the two after it vary;
        // fixed are the feature number above and the server's own message at the end.
        EXPECT_TRUE(std::regex_search(t.console, report)) << t.console;
        EXPECT_TRUE(std::regex_search(t.log, report)) << t.log;
        ExpectNoPassword(t);
        if (mode == ORX_ERRORMODE_STOP) {
            EXPECT_EQ(result, 0);
            // One full batch was committed; features 101 to 149 shared the open batch with the
            // refused one and are gone.
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table), "100");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_NE(t.console.find("\nDone: n. 249 features added to SQL Server GeoDatabase.\n\n"), std::string::npos);
            // PostgreSQL aborts the whole transaction when a statement fails, so 249 rows mean
            // that the neighbours of feature 150 in its batch were still brought in.
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table), "249");
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + " WHERE val = 150"), "0");
        }
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
}

// Batches of a thousand go to the server a part at a time while the next
// features are read: a feature refused in a part already sent is reported
// in its place, and the outcome is that of writing each feature on its own.
TEST_F(GeoDatabaseConversionsPostgres, ARefusedFeatureInAPartSentAhead)
{
    // Feature 300 lies inside the first batch of 1000, so nothing has been committed yet when it
    // is refused.
    const std::string shp = WriteNumbered(dir, 1200);
    for (const _ORX_ErrorMode mode : {ORX_ERRORMODE_STOP, ORX_ERRORMODE_GO}) {
        const std::string fc = mode == ORX_ERRORMODE_GO ? "AheadGo" : "AheadStop";
        std::string table = fc;
        for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A selection that matches nothing creates the class without rows, which gives the trigger
        // a table and makes the load below an "update".
        ASSERT_EQ(Shp2Sql(shp, fc.c_str(), nullptr, ORX_ERRORMODE_STOP, "VAL < 0"), 1);
        Raw("CREATE OR REPLACE FUNCTION refuse_300() RETURNS trigger AS $$ BEGIN IF NEW.val = 300 THEN "
            "RAISE EXCEPTION 'feature refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        Raw("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION refuse_300()");
        Transcript t;
        const int result = Shp2Sql(shp, fc.c_str(), &t, mode);
        EXPECT_NE(t.console.find("\nError while processing feature 300:\n\n"), std::string::npos) << t.console;
        if (mode == ORX_ERRORMODE_STOP) {
            EXPECT_EQ(result, 0);
            // The stop comes before the first commit, so the trace has one entry and the table
            // stays empty.
            EXPECT_EQ(Calls(), (std::vector<std::string>{"update"}));
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table), "0");
        } else {
            EXPECT_EQ(result, 1);
            // The commits count the features added, not those read: with 300 refused, the count
            // reaches 1000 at feature 1001, and the other 199 follow after the reopen.
            EXPECT_EQ(Calls(), (std::vector<std::string>{"update", "commit 1000", "reopen", "end update"}));
            EXPECT_NE(t.console.find("\nDone: n. 1199 features added to SQL Server GeoDatabase.\n\n"),
                      std::string::npos);
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table), "1199");
            // The index table has to agree with the class table: a refused feature may not leave
            // an index row behind.
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + "_shape_index"), "1199");
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + " WHERE val = 300"), "0");
        }
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
}

// The batches after the first of a class the load creates go to the server
// by copy: a feature the server refuses there is reported in its place and
// the outcome is that of writing each feature on its own (under STOP the
// batch goes with the stop, the batches committed before stay).
TEST_F(GeoDatabaseConversionsPostgres, ARefusedFeatureInACopiedBatchOfANewClass)
{
    // Feature 1500 falls in the second batch, the first one that goes by copy, and 2300 leaves a
    // third batch after it.
    const std::string shp = WriteNumbered(dir, 2300);
    // The class does not exist yet: a trigger goes on its table as soon as
    // the load makes it.
    Raw("CREATE OR REPLACE FUNCTION refuse_1500() RETURNS trigger AS $$ BEGIN IF NEW.val = 1500 THEN "
        "RAISE EXCEPTION 'feature refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    // The name test keeps the refusal off the index tables, which have no val column for it to
    // read. The test on the command tag keeps the function from acting on the CREATE TRIGGER it
    // issues itself. The listed names are the lower-case forms of the two classes loaded below.
    Raw("CREATE OR REPLACE FUNCTION add_refusal() RETURNS event_trigger AS $$ DECLARE r record; BEGIN "
        "FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() WHERE command_tag = 'CREATE TABLE' LOOP "
        "IF r.object_identity IN ('public.copiedgo', 'public.copiedstop') THEN EXECUTE 'CREATE TRIGGER refuse "
        "BEFORE INSERT ON ' || r.object_identity || ' FOR EACH ROW EXECUTE FUNCTION refuse_1500()'; END IF; "
        "END LOOP; END $$ LANGUAGE plpgsql");
    // An event trigger acts on the whole database and not on one table, so it is dropped again at
    // the end of the test.
    Raw("CREATE EVENT TRIGGER add_refusal ON ddl_command_end EXECUTE FUNCTION add_refusal()");
    for (const _ORX_ErrorMode mode : {ORX_ERRORMODE_STOP, ORX_ERRORMODE_GO}) {
        const std::string fc = mode == ORX_ERRORMODE_GO ? "CopiedGo" : "CopiedStop";
        std::string table = fc;
        for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Transcript t;
        const int result = CCommands::Shp2Sql(shp.c_str(), Server(), Database(), "postgres", kPassword, fc.c_str(),
                                              nullptr, &t.notifier, mode, 0, 0, 50, 10000, nullptr);
        EXPECT_NE(t.console.find("\nError while processing feature 1500:\n\n"), std::string::npos) << t.console;
        if (mode == ORX_ERRORMODE_STOP) {
            EXPECT_EQ(result, 0);
            // The first batch is committed before the refusal, and the stop leaves no further
            // entry.
            EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 1000", "reopen"}));
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table), "1000");
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + "_shape_index"), "1000");
            // The highest value confirms which rows stayed: none of the 1001 to 1499 that came
            // before the refused feature in its batch.
            EXPECT_EQ(Scalar("SELECT max(val) FROM " + table), "1000");
        } else {
            EXPECT_EQ(result, 1);
            // Without feature 1500 the count reaches 2000 at feature 2001, and the remaining 299
            // go under "end update": 2299 in all.
            EXPECT_EQ(Calls(), (std::vector<std::string>{"create", "commit 1000", "reopen", "commit 2000", "reopen",
                                                         "end update"}));
            EXPECT_NE(t.console.find("\nDone: n. 2299 features added to SQL Server GeoDatabase.\n\n"),
                      std::string::npos);
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table), "2299");
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + "_shape_index"), "2299");
            EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + " WHERE val = 1500"), "0");
        }
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
    // Left in place, it would go on firing for tables created later in this database.
    Raw("DROP EVENT TRIGGER add_refusal");
}

// The features go to the server many to a statement; a refused one right
// after a commit still leaves the count at the multiple, which commits again,
// as writing each feature on its own does.
TEST_F(GeoDatabaseConversionsPostgres, ACountThatStaysAtAMultipleCommitsAgain)
{
    // Feature 101 comes right after the commit at 100, and two more features follow so that the
    // load has something left to write.
    const std::string shp = WriteNumbered(dir, 103);
    ASSERT_EQ(Shp2Sql(shp, "Again", nullptr, ORX_ERRORMODE_STOP, "VAL < 0"), 1);
    Raw("CREATE OR REPLACE FUNCTION refuse_101() RETURNS trigger AS $$ BEGIN IF NEW.val = 101 THEN "
        "RAISE EXCEPTION 'feature refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    Raw("CREATE TRIGGER refuse BEFORE INSERT ON again FOR EACH ROW EXECUTE FUNCTION refuse_101()");
    const std::string mdb = (dir / "again.mdb").string();
    ASSERT_EQ(CCommands::Shp2Acc(shp.c_str(), mdb.c_str(), "Lines", nullptr, nullptr, ORX_ERRORMODE_STOP, 0, 0, 50,
                                 10000, nullptr),
              1);
    Transcript t;
    ASSERT_EQ(CCommands::Acc2Sql(mdb.c_str(), "Lines", nullptr, Server(), Database(), "postgres", kPassword, "Again",
                                 &t.notifier, ORX_ERRORMODE_GO, 0, 0, 50, 10000, nullptr),
              1);
    // After feature 100 the count is 100 and commits. Feature 101 is refused, the count is still
    // 100, a multiple of the batch size, and it commits a second time. Features 102 and 103 then
    // bring it to 102.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update", "commit 100", "reopen", "commit 100", "reopen", "end update"}));
    EXPECT_NE(t.console.find("\nError while processing feature 101:\n\n"), std::string::npos) << t.console;
    EXPECT_NE(t.console.find("\nDone: n. 102 features added to SQL Server GeoDatabase.\n\n"), std::string::npos);
    EXPECT_EQ(Scalar("SELECT count(*) FROM again"), "102");
    EXPECT_EQ(Scalar("SELECT count(*) FROM again_shape_index"), "102");
    EXPECT_EQ(Scalar("SELECT count(*) FROM again WHERE val = 101"), "0");
}

TEST_F(GeoDatabaseConversionsPostgres, Sql2SqlFindsAnOwnerQualifiedClassAndSql2AccCopiesOut)
{
    // Four features, of which "VAL > 1" keeps 2, 3 and 4.
    const std::string shp = WriteNumbered(dir, 4);
    ASSERT_EQ(Shp2Sql(shp, "Lines", nullptr), 1);
    Transcript t;
    // The class was made as "Lines" and is asked for here with its schema in front. Source and
    // destination are the same database, so the copy needs another name.
    ASSERT_EQ(CCommands::Sql2Sql(Server(), Database(), "postgres", kPassword, "public.Lines", "VAL > 1", Server(),
                                 Database(), "postgres", kPassword, "Copied", &t.notifier, ORX_ERRORMODE_STOP, 0, 0,
                                 50, -5000, "Tag,5,sql"),
              1)
        << t.console;
    const std::string lines = "Input SQL Server database:  " + DatabaseText() + "\nInput Feature Class:        public.Lines\n"
                              "Input feature selection:    VAL > 1\nOutput SQL Server database: " + DatabaseText() +
                              "\nOutput Feature Class:       Copied\nError mode:                 Stop at first error\n";
    EXPECT_EQ(t.console, kBanner + "SQL2SQL: Conversion from SQL SERVER GeoDatabase to SQL SERVER GeoDatabase\n\n" +
                             lines + "\nSelecting features... Done: n. 3 features selected.\n\n"
                             "\nProcessing     \n\nDone: n. 3 features added to SQL Server GeoDatabase.\n\n");
    EXPECT_EQ(t.MaskedLog(), "TIME " + kStars + "\n" + lines + "\n\nDone: n. 3 features added to SQL Server GeoDatabase.\n\n");
    ExpectNoPassword(t);
    const ReadBack copied = ReadClass(info, "Copied");
    ASSERT_EQ(copied.count, 3);
    // The copy numbers its rows anew from 1, while VAL keeps the numbers of the source: row 1 is
    // feature 2, whose y runs from 4 to 4.5, and row 3 is feature 4.
    EXPECT_EQ(copied.ids, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(copied.y[0], (std::vector<double>{4, 4.5}));
    EXPECT_EQ(Value(copied.attributes[2], "Tag"), "sql");
    EXPECT_EQ(Value(copied.attributes[2], "VAL"), "4");

    const std::string mdb = (dir / "out.mdb").string();
    // Without this the next exact comparison would still hold the texts of the first command.
    t.Clear();
    ASSERT_EQ(CCommands::Sql2Acc(Server(), Database(), "postgres", kPassword, "Copied", nullptr, mdb.c_str(), "Back",
                                 &t.notifier, ORX_ERRORMODE_STOP, 0, 0, 50, 10000, nullptr),
              1)
        << t.console;
    const std::string accLines = "Input SQL Server database:  " + DatabaseText() + "\nInput Feature Class:        Copied\n"
                                 "Input feature selection:    All features\nOutput Access database:     " + mdb +
                                 "\nOutput Feature Class:       Back\nError mode:                 Stop at first error\n";
    EXPECT_EQ(t.console, kBanner + "SQL2ACC: Conversion from SQL SERVER GeoDatabase to Access GeoDatabase\n\n" +
                             accLines + "\nN. 3 features to process from input geodatabase.\n"
                             "\nProcessing     \n\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    EXPECT_EQ(t.MaskedLog(), "TIME " + kStars + "\n" + accLines + "\n\nDone: n. 3 features added to Access GeoDatabase.\n\n");
    ExpectNoPassword(t);
    const ReadBack back = ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Back");
    ASSERT_EQ(back.count, 3);
    EXPECT_EQ(back.x[2], (std::vector<double>{4, 4.25}));
    // The constant column added by the first copy travels on as an ordinary one.
    EXPECT_EQ(Value(back.attributes[0], "Tag"), "sql");
}

TEST_F(GeoDatabaseConversionsPostgres, AServerThatCannotBeReached)
{
    const std::string shp = WriteNumbered(dir, 2);
    // Nothing listens on port 1.
    const char* nowhere = "127.0.0.1,1";
    // The failure is tried with the library's error dumping on and then off, as the report
    // differs: a general message about opening the destination when off, an error at "feature 0",
    // before any feature was processed, when on.
    for (bool quiet : {false, true}) {
        gdbtest::LibraryDumping(!quiet);
        Transcript t;
        EXPECT_EQ(CCommands::Shp2Sql(shp.c_str(), nowhere, Database(), "postgres", kPassword, "Lines", nullptr,
                                     &t.notifier, ORX_ERRORMODE_STOP, 0, 0, 50, 2000, nullptr),
                  0);
        ExpectNoPassword(t);
        if (quiet)
            EXPECT_NE(t.console.find("\nError while opening destination GeoDatabase\n\n"), std::string::npos)
                << t.console;
        else
            EXPECT_NE(t.console.find("\nError while processing feature 0:\n\n"), std::string::npos) << t.console;
        // A load that failed to connect must not print a final count.
        EXPECT_EQ(t.console.find("Done:"), std::string::npos);
        EXPECT_EQ(CoInitializeBalance(), 0);
    }
    // The switch outlives this test, so it is turned on again for the ones after it. The loop uses
    // EXPECT and not ASSERT, so a failed check cannot skip this line.
    gdbtest::LibraryDumping(true);
}

TEST_F(GeoDatabaseConversionsPostgres, FrontEndReadsBothPasswordsFromStandardInput)
{
    const std::string shp = WriteNumbered(dir, 2);
    ASSERT_EQ(Shp2Sql(shp, "Lines", nullptr), 1);
    const std::string log = (dir / "run.log").string();
    // A "-" in the password's place makes the program read it from standard input, one line for
    // each "-". Both lines are the same here, so the test does not tell which is read first.
    const std::string command = "printf '" + std::string(kPassword) + "\\n" + kPassword + "\\n' | " +
                                std::string(QZORXCMD) + " SQL2SQL '" + info.m_SQLServerName.str() + "' " + Database() +
                                " postgres - Lines '" + info.m_SQLServerName.str() + "' " + Database() +
                                " postgres - Copy GO -LOG '" + log + "'";
    // Starting from -1, a command that never set the status would give an exit code of 255 and not
    // pass for success.
    int status = -1;
    const std::string out = orxtest::RunCommand(command, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("\nDone: n. 2 features added to SQL Server GeoDatabase.\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    EXPECT_EQ(orxtest::ReadBytes(log).find(kPassword), std::string::npos);
    EXPECT_EQ(ReadClass(info, "Copy").count, 2);
}

// The converter's one-call copies into and out of the SQL Server kind.
TEST_F(GeoDatabaseConversionsPostgres, ConverterCopiesIntoAndOutOfTheServer)
{
    // The input has an OBJECTID column of its own, so the checks below can tell the ids the class
    // gives out (1 to 4) from the file's 5000 and up, and count that a single object id column is
    // left.
    const std::string shp = WriteNumbered(dir, 4, true);
    const char* user = "postgres";
    ASSERT_EQ(CGeographicConverter::Shapefile2GeoDatabaseSQLSERVER(shp.c_str(), Server(), Database(), user, kPassword,
                                                                   "Lines"),
              1);
    const ReadBack lines = ReadClass(info, "Lines");
    ASSERT_EQ(lines.count, 4);
    EXPECT_EQ(lines.ids, (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(lines.x[3], (std::vector<double>{4, 4.25}));
    EXPECT_EQ(Value(lines.attributes[3], "NAME"), "n4");
    // These copies take no grid size from the caller; the 1000 is what they choose themselves,
    // against the 50 the command tests pass.
    EXPECT_EQ(Scalar("SELECT IdxGridSize FROM GDB_GeomColumns WHERE TableName = 'Lines'"), "1000");
    // One object id column, the writer's.
    EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'lines' AND "
                     "column_name LIKE 'objectid%'"),
              "1");
    // A class that exists is refused.
    EXPECT_EQ(CGeographicConverter::Shapefile2GeoDatabaseSQLSERVER(shp.c_str(), Server(), Database(), user, kPassword,
                                                                   "Lines"),
              0);

    const std::string orx = (dir / "set.orx").string();
    ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(shp.c_str(), orx.c_str()), 1);
    ASSERT_EQ(CGeographicConverter::Orbal2GeoDatabaseSQLSERVER(orx.c_str(), Server(), Database(), user, kPassword,
                                                               "Numbered"),
              1);
    // The counter from the .orx set arrives as a column: position 2 is the third feature.
    EXPECT_EQ(Value(ReadClass(info, "Numbered").attributes[2], "OrbalCounter"), "3");

    // The copy stays within one database and needs a new name, because an existing class is
    // refused, as checked above.
    ASSERT_EQ(CGeographicConverter::GeoDatabaseSQLSERVER2GeoDatabaseSQLSERVER(Server(), Database(), user, kPassword,
                                                                              "Lines", Server(), Database(), user,
                                                                              kPassword, "Copy"),
              1);
    const ReadBack copy = ReadClass(info, "Copy");
    EXPECT_EQ(copy.x, lines.x);
    EXPECT_EQ(copy.y, lines.y);

    const std::string mdb = (dir / "out.mdb").string();
    ASSERT_EQ(CGeographicConverter::GeoDatabaseSQLSERVER2GeoDatabaseACCESS(Server(), Database(), user, kPassword,
                                                                           "Lines", mdb.c_str(), "Back"),
              1);
    const ReadBack back = ReadClass(CGeoDatabaseConnectInfo(mdb.c_str(), 10000), "Back");
    ASSERT_EQ(back.count, 4);
    EXPECT_EQ(back.y, lines.y);
    EXPECT_EQ(Value(back.attributes[1], "VAL"), "2");

    // The class comes back from Access to the server, so the comparison with lines below covers
    // two conversions in a row. The coordinates must still be equal to the last bit.
    ASSERT_EQ(CGeographicConverter::GeoDatabaseACCESS2GeoDatabaseSQLSERVER(mdb.c_str(), "Back", Server(), Database(),
                                                                           user, kPassword, "Again"),
              1);
    const ReadBack again = ReadClass(info, "Again");
    ASSERT_EQ(again.count, 4);
    EXPECT_EQ(again.x, lines.x);
    EXPECT_EQ(Value(again.attributes[0], "NAME"), "n1");
}

// A shapefile whose ".dbf" has deleted records goes to the server as ogr2ogr
// takes it there: the same rows, each with its own record's geometry (read
// back into a shapefile and listed by ogrinfo).
TEST_F(GeoDatabaseConversionsPostgres, FrontEndLoadsAShapefileWithDeletedRowsAsOgr2ogrDoes)
{
    ASSERT_TRUE(shpconv::HaveReferenceTools());
    const std::string shp = shpconv::WriteGrid(dir);
    const std::vector<int> deleted = shpconv::DeletedRecords();
    ASSERT_TRUE(rawshp::MarkDeleted((fs::path(dir) / "grid.dbf").string(), deleted));
    // The rows that ought to arrive: all records of the grid less those marked as deleted.
    const long live = shpconv::kRecords - static_cast<long>(deleted.size());
    const std::string log = (fs::path(dir) / "run.log").string();
    // Runs the front end with one password line on standard input, enough for a command with a
    // single server, and adds the log option to the arguments.
    auto front = [&](const std::string& arguments, int* status) {
        return orxtest::RunCommand("printf '" + std::string(kPassword) + "\\n' | " + std::string(QZORXCMD) + " " +
                                       arguments + " -LOG '" + log + "'",
                                   status);
    };
    int status = -1;
    const std::string out = front("SHP2SQL '" + shp + "' '" + info.m_SQLServerName.str() + "' " + Database() +
                                      " postgres - Grid",
                                  &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("\nDone: n. " + std::to_string(live) + " features added to SQL Server GeoDatabase.\n"),
              std::string::npos)
        << out;

    const std::string host = info.m_SQLServerName.str();
    // The server name has the form "host,port", so the port is the part after the comma; OGR wants
    // it as a separate setting.
    const std::string pg = "PG:host=127.0.0.1 port=" + host.substr(host.find(',') + 1) + " dbname=" + Database() +
                           " user=postgres";
    // ogr2ogr puts the same shapefile into a second table of the same database as the reference.
    // BYTEA geometry spares it the PostGIS extension.
    ASSERT_EQ(std::system(("ogr2ogr -f PostgreSQL '" + pg + "' '" + shp + "' -nln refgrid -lco GEOM_TYPE=BYTEA")
                              .c_str()),
              0);
    // Brings each row to one text, id, name and value to four decimals, so that the two tables
    // compare equal even if their column types differ.
    auto rows = [&](const char* sql) {
        std::vector<std::string> lines;
        for (const auto& row : Query(sql).rows) {
            char b[96];
            std::snprintf(b, sizeof b, "%ld|%s|%.4f", VariantToLong(row[0]), VariantToString(row[1]).c_str(),
                          VariantToDouble(row[2]));
            lines.push_back(b);
        }
        return lines;
    };
    const std::vector<std::string> expected = rows("SELECT id, name, val FROM refgrid ORDER BY id");
    // Checked first, so that the comparison below cannot pass on two empty lists.
    ASSERT_EQ(static_cast<long>(expected.size()), live);
    EXPECT_EQ(rows("SELECT ID, NAME, VAL FROM Grid ORDER BY ID"), expected);

    // Each row with its own geometry: the class back in a shapefile, beside
    // ogr2ogr's shapefile of the input.
    const std::string back = (fs::path(dir) / "back.shp").string();
    // The geometries are compared as shapefiles: the class is exported here, and ogr2ogr writes
    // its own copy of the input for the other side.
    const std::string again = front("SQL2SHP '" + host + "' " + Database() + " postgres - Grid '" + back + "'", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << again;
    const std::string ref = (fs::path(dir) / "ref.shp").string();
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + ref + "' '" + shp + "'").c_str()), 0);
    EXPECT_EQ(shpconv::OgrFeatures(back), shpconv::OgrFeatures(ref));
}

// A set in ISO-8859-2, so declared in its ".cpg", reaches the server with
// its texts as OGR reads them: the same bytes would be other letters in
// Windows-1252 ("\xA9" is "Š" here, "©" there).
TEST_F(GeoDatabaseConversionsPostgres, FrontEndLoadsTextsInTheCodePageTheCpgNames)
{
    ASSERT_TRUE(shpconv::HaveReferenceTools());
    const fs::path folder(dir);
    // All these letters exist in ISO-8859-2, so the texts can be stored in that code page without
    // loss.
    const std::vector<std::string> pieces = {"Šumava", "Žižkov", "šíp", "Düsseldorf", "Köln", "žár", "Ó"};
    std::vector<std::string> names;
    {
        // The braces close the stream, so the file is complete on disk before ogr2ogr reads it.
        std::ofstream csv(folder / "pages.csv");
        csv << "X,Y,ID,NAME\n";
        for (int i = 1; i <= 2000; ++i) {
            // The number in the middle makes each name unique. For i = 1 the pieces are 1 and 4,
            // which gives "Žižkov 1 Köln".
            names.push_back(pieces[i % pieces.size()] + " " + std::to_string(i) + " " + pieces[(i * 3 + 1) % pieces.size()]);
            csv << i << "," << (i % 50) << "," << i << ",\"" << names.back() << "\"\n";
        }
    }
    const std::string shp = (folder / "pages.shp").string();
    ASSERT_EQ(std::system(("ogr2ogr -q -f 'ESRI Shapefile' '" + shp + "' '" + (folder / "pages.csv").string() +
                           "' -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y -oo AUTODETECT_TYPE=YES -lco ENCODING=ISO-8859-2")
                              .c_str()),
              0);
    // Replaces the code page name ogr2ogr wrote with a form in bare digits. The temporary stream
    // is closed at the end of the statement, so the next command reads the new text.
    std::ofstream(folder / "pages.cpg", std::ios::trunc) << "88592";
    const std::string listing = orxtest::RunCommand("ogrinfo -ro -al -q '" + shp + "'");
    // Confirms the input before the load: if OGR itself did not read the second name back, a later
    // mismatch would say nothing about the front end.
    ASSERT_NE(listing.find("NAME (String) = " + names[1]), std::string::npos) << listing.substr(0, 400);
    int status = -1;
    const std::string out = orxtest::RunCommand("printf '" + std::string(kPassword) + "\\n' | " +
                                                    std::string(QZORXCMD) + " SHP2SQL '" + shp + "' '" +
                                                    info.m_SQLServerName.str() + "' " + Database() +
                                                    " postgres - Pages -LOG '" + (folder / "run.log").string() + "'",
                                                &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    std::vector<std::string> stored;
    // SQL promises no row order without ORDER BY, and the comparison with names is by position.
    for (const auto& row : Query("SELECT NAME FROM Pages ORDER BY ID").rows) stored.push_back(VariantToString(row[0]).str());
    EXPECT_EQ(stored, names);
}

// Timestamps and 64-bit integers of a PostgreSQL feature class come back
// from SQL2SHP as dBase dates (the day of each timestamp) and whole numbers
// with every digit, as ogrinfo reads them; before, every timestamp arrived
// as the number 0.
TEST_F(GeoDatabaseConversionsPostgres, FrontEndSql2ShpKeepsTimestampsAndWideIntegers)
{
    ASSERT_TRUE(shpconv::HaveReferenceTools());
    constexpr int kRows = 2000;
    std::vector<std::string> days;
    std::vector<int64_t> bigs;
    {
        const std::string shp = (fs::path(dir) / "in.shp").string();
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("ID", adInteger));
        fields.Add(Field("BIG", adBigInt));
        fields.Add(Field("DAY", adDate));
        std::vector<Feature> features;
        // A fixed seed gives the same values in each run, so a failure can be repeated. The
        // multiplication wraps, which is well defined for unsigned integers.
        uint64_t seed = 132;
        for (int n = 1; n <= kRows; ++n) {
            features.push_back({{1}, {double(n)}, {double(n % 97)}, {}, {}});
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The first two rows hold the limits of the 64-bit range, and the others spread widely
            // over it, so most have more digits than a double can keep.
            bigs.push_back(n == 1 ? INT64_MIN : n == 2 ? INT64_MAX : static_cast<int64_t>(seed));
            DateParts p;
            p.year = 1900 + static_cast<int>((seed >> 20) % 201);
            p.month = 1 + static_cast<int>((seed >> 30) % 12);
            // Days stop at 28 so that each year and month picked gives a date that exists.
            p.day = 1 + static_cast<int>((seed >> 40) % 28);
            char text[16];
            // The year/month/day form is the one ogrinfo prints, so the same text is the expected
            // value further down.
            std::snprintf(text, sizeof text, "%04d/%02d/%02d", p.year, p.month, p.day);
            days.push_back(text);
        }
        ASSERT_TRUE(orxtest::WriteFeatures(shp, SHP_POINT, fields, features, [&](size_t i) {
            CArray<COleVariant> v;
            v.Add(COleVariant(int32_t(i + 1)));
            v.Add(COleVariant::I8(bigs[i]));
            DateParts p;
            // The date written to the file is parsed from the expected text, so the two cannot
            // drift apart.
            std::sscanf(days[i].c_str(), "%d/%d/%d", &p.year, &p.month, &p.day);
            v.Add(COleVariant::Date(OleDateFromParts(p)));
            return v;
        }));
    }
    const std::string log = (fs::path(dir) / "run.log").string();
    auto front = [&](const std::string& arguments, int* status) {
        return orxtest::RunCommand("printf '" + std::string(kPassword) + "\\n' | " + std::string(QZORXCMD) + " " +
                                       arguments + " -LOG '" + log + "'",
                                   status);
    };
    const std::string host = info.m_SQLServerName.str();
    int status = -1;
    const std::string out = front("SHP2SQL '" + (fs::path(dir) / "in.shp").string() + "' '" + host + "' " +
                                      Database() + " postgres - Stamps",
                                  &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    // The dates become timestamps with a time of day on the server.
    const GeoDatabaseRows columns =
        Query("SELECT column_name, data_type FROM information_schema.columns WHERE lower(table_name) = 'stamps'");
    // Finds the date column in whichever case the server stored it and keeps that spelling in
    // quotes, because the ALTER TABLE below has to name it exactly.
    std::string day, big;
    for (const auto& row : columns.rows) {
        const std::string name = VariantToString(row[0]).str();
        if (name == "DAY" || name == "day") day = "\"" + name + "\"";
        if (name == "BIG" || name == "big") big = VariantToString(row[1]).str();
    }
    // An empty name would make the statement below malformed, so the test ends here in that case.
    ASSERT_FALSE(day.empty());
    EXPECT_EQ(big, "bigint");
    const std::string table = Scalar("SELECT table_name FROM information_schema.tables WHERE lower(table_name) = 'stamps'");
    // The added 13:45 gives each timestamp a time of day past noon: a conversion that rounded to
    // the nearest day would land on the next one, while the export has to keep the day itself.
    Raw("ALTER TABLE \"" + table + "\" ALTER COLUMN " + day + " TYPE timestamp USING " + day +
        "::timestamp + interval '13 hours 45 minutes'");

    const std::string back = (fs::path(dir) / "back.shp").string();
    const std::string again = front("SQL2SHP '" + host + "' " + Database() + " postgres - Stamps '" + back + "'", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << again;
    // The server folds the names to lower case; they are compared so.
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // ADJUST_TYPE makes OGR scan the values in the .dbf before it decides on the field types.
    const std::string schema = lower(orxtest::RunCommand("ogrinfo -ro -so -al -oo ADJUST_TYPE=YES '" + back + "'"));
    EXPECT_NE(schema.find("day: date (10.0)"), std::string::npos) << schema;
    // Width 20 is what the smallest 64-bit value needs: 19 digits and the minus sign.
    EXPECT_NE(schema.find("big: integer64 (20.0)"), std::string::npos) << schema;
    const std::string dump = lower(orxtest::RunCommand("ogrinfo -ro -al -q -oo ADJUST_TYPE=YES '" + back + "'"));
    std::map<long, std::pair<std::string, std::string>> got;  // ID -> day, big
    std::istringstream in(dump);
    // Holds the id of the feature being read. The day and big lines carry no id themselves, so
    // this relies on the id line coming first in each feature.
    long id = 0;
    for (std::string line; std::getline(in, line);) {
        // Attribute lines read "name (type) = value", and the 4 skips the separator itself. Lines
        // without it, such as headings and geometry, are passed over.
        const auto eq = line.find(") = ");
        if (eq == std::string::npos) continue;
        const std::string value = line.substr(eq + 4);
        if (line.find("  id (") == 0) id = std::stol(value);
        else if (line.find("  day (") == 0) got[id].first = value;
        else if (line.find("  big (") == 0) got[id].second = value;
    }
    // The map is keyed by id, so a lost or repeated row makes it smaller than the number written.
    ASSERT_EQ(got.size(), static_cast<size_t>(kRows));
    // Mismatches are counted and not reported one by one, which would give up to 2000 failures;
    // the first row, with the smallest integer, is printed as a sample.
    size_t wrong = 0;
    for (int n = 1; n <= kRows; ++n)
        if (got[n].first != days[n - 1] || got[n].second != std::to_string(bigs[n - 1])) ++wrong;
    EXPECT_EQ(wrong, 0u) << got[1].first << " " << got[1].second;
}
