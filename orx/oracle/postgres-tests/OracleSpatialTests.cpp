// The Oracle Spatial utility and reader on the PostgreSQL stand-in: feature
// classes made by the tests (a table with a primary key, a geometry column
// and a metadata row), read through the store the dataset facade uses.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "DatabaseStore.h"
#include "GeoDatabaseBlob.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"
#include "GeoDatabaseReader.h"
#include "OracleSDOUtility.h"
#include "OracleTestSupport.h"
#include "OrbalDataset.h"
#include "OrbalDatasetClient.h"
#include "OrbalDatasetInfo.h"
#include "Qzclip.h"
#include "RecordingDC.h"

using oratest::OracleStand;

namespace {

// Only standard output comes through the pipe, so the callers append 2>&1 to see a tool's error
// text too. A pipe that can't be opened gives an empty string, and the exit status is dropped: a
// failed tool shows up as expected text that isn't found.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// A straight line of two points without a reference system. The stream keeps its default six
// significant digits, which is enough for the short coordinates passed here; the tests that
// compare exact doubles build their own text with precision 17.
std::string Line(double x1, double y1, double x2, double y2)
{
    std::ostringstream s;
    s << "MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1), MDSYS.SDO_ORDINATE_ARRAY(" << x1 << ","
      << y1 << "," << x2 << "," << y2 << "))";
    return s.str();
}

// The coordinates go into the point field, so the element info and the ordinates stay NULL. The
// reader therefore has to take a point from another place than it takes lines and rings.
std::string Point(double x, double y)
{
    std::ostringstream s;
    s << "MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(" << x << "," << y << ", NULL), NULL, NULL)";
    return s.str();
}

// What a search hands to the client.
struct Recorder : COrbalDatasetClient {
    // Each callback appends here, so the vector keeps the order of delivery and any repeats. Tests
    // compare it directly where the order is fixed by the key, and through a std::set where a
    // window search leaves it open.
    std::vector<int> ids;
    std::vector<std::string> styles;
    // Keyed by feature id. Looking up an id that was not delivered creates an empty entry, so a
    // check for an empty entry should go with a check of ids.
    std::map<int, std::vector<double>> xs, ys;
    std::map<int, std::vector<unsigned>> parts;
    // The order is x1, y1, x2, y2, so index 0 is the smallest x and index 2 the largest.
    std::map<int, std::array<double, 4>> boxes;
    // Runs inside the geometry callback, while the search is still going on. A test uses it to
    // query the reader in the middle of a search; if it is empty the feature is accepted with 1.
    std::function<int(int)> onFeature;
    // What the extent callback returns. 1 accepts the feature and 0 turns it down, which the
    // export test uses to have each row offered and none written.
    int answer = 1;
    int Orbal_SetDisplayFixed(CDC*, int id, EnumFeatureType) override
    {
        ids.push_back(id);
        return 1;
    }
    // Receives the display attribute of the row as the style. Display calls this form when the
    // attribute is a field and Orbal_SetDisplayFixed when it isn't, so an empty styles vector
    // shows that the fixed style was used.
    int Orbal_SetDisplayAttribute(CDC*, int id, EnumFeatureType, COleVariant& value) override
    {
        ids.push_back(id);
        styles.push_back(value.strVal.c_str());
        return 1;
    }
    int Orbal_FeatureVideo(void*, int id, EnumFeatureType, POINT*, int*, int) override
    {
        ids.push_back(id);
        return 1;
    }
    int Orbal_FeatureWorld(void*, int id, EnumFeatureType, CArray<double>& X, CArray<double>& Y, CArray<double>& M,
                           CArray<double>& Z, CUIntArray& sizes, int count) override
    {
        ids.push_back(id);
        // The features in these tests have only x and y, so measures and heights must arrive as
        // empty arrays, not as arrays of zeros.
        EXPECT_EQ(M.GetSize(), 0);
        EXPECT_EQ(Z.GetSize(), 0);
        xs[id].assign(X.GetData(), X.GetData() + X.GetSize());
        ys[id].assign(Y.GetData(), Y.GetData() + Y.GetSize());
        // Takes count entries and not the whole array, as count is the number of parts the caller
        // vouches for. Each entry is the number of points in one part, and the parts follow each
        // other in X and Y.
        parts[id].assign(sizes.GetData(), sizes.GetData() + count);
        return onFeature ? onFeature(id) : 1;
    }
    int Orbal_FeatureExtent(void*, int id, EnumFeatureType, double x1, double y1, double x2, double y2) override
    {
        ids.push_back(id);
        boxes[id] = {x1, y1, x2, y2};
        return answer;
    }
};

}  // namespace

// Each test gets a connected session of its own, a statement log and at most one reader. The
// session makes the data and the reader logs on separately, so rows must be committed before a
// reader can see them. The log lets tests check which SQL ran, and also that none ran.
class OracleSpatial : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        // A fatal assertion in the base class returns from that function only, so the failure has
        // to be asked for here before the connection is used.
        if (HasFatalFailure()) return;
        Connect();
        // The random word keeps the logs of tests that run at the same time apart. The variable is
        // set after Connect(), and the tests count statements of that very session, so they rely
        // on the log being picked up by a session that is already open.
        log = std::string(::testing::TempDir()) + "pgoci-statements-" + oratest::RandomWord(8) + ".log";
        ::setenv("PGOCI_STATEMENT_LOG", log.c_str(), 1);
        store = Orbal_GetDatabaseStore();
        ASSERT_NE(store, nullptr);
    }

    void TearDown() override
    {
        ::unsetenv("PGOCI_STATEMENT_LOG");
        std::remove(log.c_str());
        // The reader holds a server session of its own, so it goes before the base class takes the
        // stand down. Deleting a null pointer is fine for tests that opened none.
        delete reader;
        reader = nullptr;
        OracleStand::TearDown();
    }

    CGeoDatabaseConnectInfo Info() { return CGeoDatabaseConnectInfo(oratest::kSource, user.c_str(), password.c_str(), 10000); }

    // Reads the log afresh on each call, one statement a line; a log that doesn't exist yet gives
    // an empty list. A count taken before a call is also the index of the first statement that
    // call runs: with 12 lines before, the next statement is at(12).
    std::vector<std::string> Statements()
    {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    size_t StatementCount() { return Statements().size(); }
    // The statement a committing command ran before its commit.
    std::string BeforeCommit()
    {
        // The commit is the last line of the log, so the command is the one before it. With fewer
        // than two lines the answer is an empty string, and the caller's comparison fails instead
        // of indexing out of range.
        const auto all = Statements();
        return all.size() >= 2 ? all[all.size() - 2] : std::string();
    }

    // A registered class; `columns` after the key, the geometry column last.
    void MakeClass(const std::string& table, const std::string& columns, double lo = 0, double hi = 100)
    {
        // The key comes first and the geometry last, and Insert gives its values by position in
        // that order. The name is quoted and also stored as text in the metadata, so it is passed
        // in upper case to match what the utility looks up.
        Ok("CREATE TABLE \"" + table + "\" (\"ID\" NUMBER(10,0) PRIMARY KEY" + (columns.empty() ? "" : ", ") + columns +
           ", \"GEOM\" MDSYS.SDO_GEOMETRY)");
        std::ostringstream m;
        // The range lo to hi is declared, not measured. ROADS reaches only x 50 and y 80 but is
        // registered as 0 to 100, which lets tests tell an extent from the metadata from one
        // computed from the rows.
        m << "INSERT INTO user_sdo_geom_metadata VALUES ('" << table << "', 'GEOM', MDSYS.SDO_DIM_ARRAY("
          << "MDSYS.SDO_DIM_ELEMENT('X', " << lo << ", " << hi << ", 0.005), MDSYS.SDO_DIM_ELEMENT('Y', " << lo << ", "
          << hi << ", 0.005)), NULL)";
        Ok(m.str());
        Ok("COMMIT");
    }

    // Does not commit. The caller does so after its last row, before a reader on another session
    // opens the class.
    void Insert(const std::string& table, const std::string& values)
    {
        Ok("INSERT INTO \"" + table + "\" VALUES (" + values + ")");
    }

    // The roads: every kind of attribute column.
    void MakeRoads()
    {
        // With the key these make six attribute fields, at index 0 ID, 1 NAME, 2 WIDTH, 3 LANES, 4
        // RANK and 5 BUILT; tests address them by these numbers. The rows also carry an
        // apostrophe, a percent sign and nulls in a number and a date, which later tests look for.
        MakeClass("ROADS", "\"NAME\" VARCHAR2(40), \"WIDTH\" NUMBER(10,2), \"LANES\" NUMBER(10,0), \"RANK\" NUMBER, "
                           "\"BUILT\" DATE");
        Insert("ROADS", "1, 'Via Roma', 1234.5, 2, 7, TO_DATE('2021-03-04 05:06:07'), " + Line(0, 0, 10, 10));
        Insert("ROADS", "2, 'Corso d''Italia', 7.25, 4, NULL, TO_DATE('1999-12-31 23:59:58'), " + Line(20, 20, 30, 20));
        Insert("ROADS", "3, 'Viale 100%', NULL, 1, 3, NULL, " + Line(50, 50, 50, 80));
        Ok("COMMIT");
    }

    // The reader is made on first use and kept for later calls, so a second Open puts the new
    // class in the same object and earlier pointers see it too. The pointer belongs to the
    // fixture: a test that deletes it must set reader to null, or TearDown deletes it again.
    COrbalDatasetSource* Open(const std::string& featureClass, CGeoDatabaseConnectInfo info, int* result = nullptr)
    {
        if (!reader) reader = store->CreateReader(4);
        CString name = featureClass.c_str();
        // The name goes in as a variable because an open with an empty name writes the chosen
        // class back into it; opened keeps that result. The number 4 selects the Oracle kind of
        // reader, the same value as SourceType in a dataset description.
        const int ok = store->OpenReader(4, reader, info, name, nullptr);
        opened = name.c_str();
        if (result) *result = ok;
        // A failed open returns null, but the reader object stays, so a test can still ask it
        // whether it is open and can try again with it.
        return ok ? reader : nullptr;
    }
    COrbalDatasetSource* Open(const std::string& featureClass) { return Open(featureClass, Info()); }

    std::string log;
    COrbalDatabaseStore* store = nullptr;
    COrbalDatasetSource* reader = nullptr;
    std::string opened;
};

// --- the utility ---------------------------------------------------------------------

TEST_F(OracleSpatial, SpatialIndexesAreNamedMadeListedAndDropped)
{
    MakeRoads();
    EXPECT_TRUE(COracleSDOUtility::ExistTable(&connection, "roads")) << "upper-cased before it runs";
    EXPECT_TRUE(COracleSDOUtility::ExistFeatureClass(&connection, "ROADS"));
    EXPECT_FALSE(COracleSDOUtility::ExistFeatureClass(&connection, "NOWHERE"));
    EXPECT_FALSE(COracleSDOUtility::ExistSpatialIndex(&connection, "roads", nullptr));
    // The statement at this index is the first one the next call runs, which shows the default
    // index name being built from the table name: roads gives ROADS_IDX.
    const auto before = StatementCount();
    EXPECT_FALSE(COracleSDOUtility::ExistSpatialIndex(&connection, "roads", ""));
    EXPECT_NE(Statements().at(before).find("INDEX_NAME = 'ROADS_IDX'"), std::string::npos) << Statements().at(before);

    // An R-tree: no parameters; then listed as spatial under its default name.
    ASSERT_TRUE(COracleSDOUtility::CreateSpatialIndex(&connection, "ROADS", ORX_SDO_RTREE, 8, nullptr));
    const std::string rtree = BeforeCommit();
    // The level 8 passed in has no place in an R-tree and must not show up in the statement; the
    // quadtree below gets the same 8 and writes it as SDO_LEVEL=8.
    EXPECT_EQ(rtree, "CREATE INDEX \"ROADS_IDX\" ON \"ROADS\" (\"GEOM\") INDEXTYPE IS MDSYS.SPATIAL_INDEX");
    EXPECT_TRUE(COracleSDOUtility::ExistSpatialIndex(&connection, "ROADS", nullptr));
    EXPECT_TRUE(COracleSDOUtility::ExistAnySpatialIndex(&connection, "ROADS"));
    CStringArray names, descriptions;
    CArray<int> counts, types, flags;
    // The null arguments are lists the caller doesn't want; the listing must accept them and still
    // fill the later ones.
    ASSERT_TRUE(COracleSDOUtility::ListFeatureClass(&connection, names, descriptions, &counts, &types, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, &flags));
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_STREQ(names[0], "ROADS");
    // The extents are those of the metadata row, 0 to 100, although the roads themselves end at x
    // 50 and y 80.
    EXPECT_STREQ(descriptions[0], "ShapeType = POLYLINE   ShapeField = GEOM\nExtents = (0,0) - (100,100)");
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(types[0], 3);
    EXPECT_EQ(flags[0], 1);
    ASSERT_TRUE(COracleSDOUtility::RemoveSpatialIndex(&connection, "ROADS", nullptr));
    EXPECT_FALSE(COracleSDOUtility::ExistAnySpatialIndex(&connection, "ROADS"));

    // A quadtree carries its level.
    ASSERT_TRUE(COracleSDOUtility::CreateSpatialIndex(&connection, "ROADS", ORX_SDO_QUADTREE, 8, "ROADS_Q"));
    EXPECT_EQ(BeforeCommit(),
              "CREATE INDEX \"ROADS_Q\" ON \"ROADS\" (\"GEOM\") INDEXTYPE IS MDSYS.SPATIAL_INDEX PARAMETERS('SDO_LEVEL=8')");
    // The index name is given in lower case and must still be found, as the table names are.
    EXPECT_TRUE(COracleSDOUtility::ExistSpatialIndex(&connection, "ROADS", "roads_q"));
    // A class without metadata has no shape column to index.
    EXPECT_FALSE(COracleSDOUtility::CreateSpatialIndex(&connection, "NOWHERE", ORX_SDO_RTREE, 0, nullptr));
    // The info form logs on for the call only.
    CGeoDatabaseConnectInfo info = Info();
    // These forms take a description instead of a session. A logon that fails, as with the wrong
    // password below, is answered with FALSE and not with an exception.
    EXPECT_TRUE(COracleSDOUtility::ExistGeoDatabase(info));
    EXPECT_TRUE(COracleSDOUtility::ExistSpatialIndex(info, "ROADS", "ROADS_Q"));
    CGeoDatabaseConnectInfo wrong(oratest::kSource, user.c_str(), "not-the-password", 1000);
    EXPECT_FALSE(COracleSDOUtility::ExistGeoDatabase(wrong));
    EXPECT_FALSE(COracleSDOUtility::ExistTable(wrong, "ROADS"));
}

TEST_F(OracleSpatial, DeletingAndRemovingFeatureClasses)
{
    MakeRoads();
    // The condition takes out one of the three roads, so two are left. The count runs on the same
    // session as the delete.
    ASSERT_TRUE(COracleSDOUtility::DeleteFeatures(&connection, "ROADS", "\"ID\" = 2"));
    EXPECT_EQ(One("SELECT count(*) FROM \"ROADS\""), "2");
    // An empty clause truncates.
    ASSERT_TRUE(COracleSDOUtility::DeleteFeatures(&connection, "ROADS", ""));
    EXPECT_EQ(BeforeCommit(), "TRUNCATE TABLE \"ROADS\"");
    EXPECT_EQ(One("SELECT count(*) FROM \"ROADS\""), "0");
    // A missing table: FALSE, and nothing but the look-up ran.
    auto before = StatementCount();
    EXPECT_FALSE(COracleSDOUtility::DeleteFeatures(&connection, "NOWHERE", ""));
    // One statement more means the table was looked up and nothing else was tried; the last log
    // line must be that look-up in USER_CATALOG.
    EXPECT_EQ(StatementCount(), before + 1);
    EXPECT_NE(Statements().back().find("USER_CATALOG"), std::string::npos);
    // A clause is one condition, never a further statement.
    MakeClass("KEEP", "");
    before = StatementCount();
    EXPECT_FALSE(COracleSDOUtility::DeleteFeatures(&connection, "ROADS", "1=1; DROP TABLE \"KEEP\""));
    EXPECT_TRUE(COracleSDOUtility::ExistTable(&connection, "KEEP"));

    // Removing a class whose table is gone still drops its metadata row.
    Ok("INSERT INTO user_sdo_geom_metadata VALUES ('GHOST', 'GEOM', NULL, NULL)");
    Ok("COMMIT");
    // The name is given in lower case while the metadata row says GHOST. There is no such table,
    // so dropping the row must not depend on dropping a table first.
    ASSERT_TRUE(COracleSDOUtility::RemoveFeatureClass(&connection, "ghost"));
    EXPECT_EQ(One("SELECT count(*) FROM user_sdo_geom_metadata WHERE table_name = 'GHOST'"), "0");
    // Here the table exists, and both the table and its metadata row must be gone afterwards.
    ASSERT_TRUE(COracleSDOUtility::RemoveFeatureClass(&connection, "ROADS"));
    EXPECT_FALSE(COracleSDOUtility::ExistTable(&connection, "ROADS"));
    EXPECT_EQ(One("SELECT count(*) FROM user_sdo_geom_metadata WHERE table_name = 'ROADS'"), "0");
}

TEST_F(OracleSpatial, GenericReadersAnswerRowsValuesAndErrors)
{
    Ok("CREATE TABLE \"T\" (\"K\" NUMBER(10,0), \"V\" VARCHAR2(20))");
    // The value is text with a decimal comma, so reading it as a double tests the conversion in
    // the utility, not the one in the server.
    Ok("INSERT INTO \"T\" VALUES (1, '12,5')");
    Ok("INSERT INTO \"T\" VALUES (2, '7.25')");
    Ok("INSERT INTO \"T\" VALUES (3, '7.25')");
    Ok("COMMIT");
    EXPECT_DOUBLE_EQ(COracleSDOUtility::OCIReadDouble(&connection, "SELECT \"V\" FROM \"T\" WHERE \"K\" = 1", 1), 12.5);
    EXPECT_EQ(COracleSDOUtility::OCIReadInteger(&connection, "SELECT max(\"K\") FROM \"T\"", 1), 3);
    // No row reads as 0, and as an empty string for text. A caller can't tell that from a stored 0
    // or empty value and has to ask in another way if it matters.
    EXPECT_EQ(COracleSDOUtility::OCIReadInteger(&connection, "SELECT \"K\" FROM \"T\" WHERE \"K\" = 9", 1), 0);
    EXPECT_STREQ(COracleSDOUtility::OCIReadString(&connection, "SELECT \"V\" FROM \"T\" WHERE \"K\" = 9", 1), "");
    CArray<int> keys;
    // The entry put in beforehand shows two rules: a query without rows returns FALSE and leaves
    // the array alone, and one with rows appends, so 42 and the three keys make four.
    keys.Add(42);
    EXPECT_FALSE(COracleSDOUtility::OCIReadIntegerArray(&connection, "SELECT \"K\" FROM \"T\" WHERE \"K\" > 9", keys, 1));
    ASSERT_EQ(keys.GetSize(), 1);
    EXPECT_EQ(keys[0], 42);
    EXPECT_TRUE(COracleSDOUtility::OCIReadIntegerArray(&connection, "SELECT \"K\" FROM \"T\" ORDER BY 1", keys, 1));
    EXPECT_EQ(keys.GetSize(), 4) << "appended to";
    CArray<double> doubles;
    EXPECT_TRUE(COracleSDOUtility::OCIReadDoubleArray(&connection, "SELECT \"V\" FROM \"T\" ORDER BY \"K\"", doubles, 1));
    ASSERT_EQ(doubles.GetSize(), 3);
    EXPECT_DOUBLE_EQ(doubles[0], 12.5);
    CStringArray texts;
    // One row is read, with one entry for each selected column, so texts[1] is the second column
    // of that row.
    EXPECT_TRUE(COracleSDOUtility::OCIReadStrings(&connection, "SELECT \"K\", \"V\" FROM \"T\" WHERE \"K\" = 2", 2, texts));
    ASSERT_EQ(texts.GetSize(), 2);
    EXPECT_STREQ(texts[1], "7.25");
    // Without a row this reader empties the list, unlike the integer array reader above, which
    // keeps what was there.
    EXPECT_FALSE(COracleSDOUtility::OCIReadStrings(&connection, "SELECT \"K\", \"V\" FROM \"T\" WHERE \"K\" = 0", 2, texts));
    EXPECT_EQ(texts.GetSize(), 0);
    // In the map readers the first column is the key and the second the value, so the order of the
    // select list matters.
    CMap<int, double> dmap;
    EXPECT_TRUE(COracleSDOUtility::OCIReadDoubleMap(&connection, "SELECT \"K\", \"V\" FROM \"T\"", dmap));
    EXPECT_DOUBLE_EQ(dmap[1], 12.5);
    CMap<int, CString> smap;
    EXPECT_TRUE(COracleSDOUtility::OCIReadStringMap(&connection, "SELECT \"K\", \"V\" FROM \"T\"", smap));
    EXPECT_STREQ(smap[3], "7.25");
    CMap<int, int> imap;
    EXPECT_TRUE(COracleSDOUtility::OCIReadIntegerMap(&connection, "SELECT \"K\", \"K\" * 10 FROM \"T\"", imap));
    EXPECT_EQ(imap[2], 20);
    CStringArray values;
    CUIntArray counts;
    EXPECT_TRUE(COracleSDOUtility::OCIReadFieldDistinctValues(&connection, "V", "T", "", values, counts));
    // The three rows hold two distinct texts, 12,5 once and 7.25 twice. The counts run parallel to
    // the values, so index 1 is 7.25 with a count of 2.
    ASSERT_EQ(values.GetSize(), 2);
    EXPECT_STREQ(values[1], "7.25");
    EXPECT_EQ(counts[1], 2u);
    // The same arrays are passed again and end with one value, so this reader replaces their
    // content and doesn't append.
    EXPECT_TRUE(COracleSDOUtility::OCIReadFieldDistinctValues(&connection, "V", "T", "\"K\" > 1", values, counts));
    EXPECT_EQ(values.GetSize(), 1);
    // A name with a double quote stays one name.
    EXPECT_THROW(COracleSDOUtility::OCIReadFieldDistinctValues(&connection, "V\" FROM \"T\" --", "T", "", values, counts),
                 CAdoException);

    // An Oracle error leaves as a CAdoException naming function and query.
    const char* bad = "SELECT \"NOPE\" FROM \"T\"";
    // A plain try block is used instead of EXPECT_THROW because the fields of the exception are
    // checked too. ADD_FAILURE catches the case where the call returns normally.
    try {
        COracleSDOUtility::OCIReadInteger(&connection, bad, 1);
        ADD_FAILURE() << "no exception";
    } catch (const CAdoException& e) {
        EXPECT_STREQ(e.m_szSource, (std::string("COracleSDOUtility::OCIReadInteger: ") + bad).c_str());
        // rfind with position 0 matches only at the start of the text, so this is a prefix test.
        // It leaves the error number and what follows it open.
        EXPECT_EQ(std::string(e.m_szMessage).rfind("ORACLE error ", 0), 0u) << e.m_szMessage;
    }
    try {
        COracleSDOUtility::OCIReadDouble(&connection, bad, 1);
        ADD_FAILURE() << "no exception";
    } catch (const CAdoException& e) {
        // The double is read through OCIReadString and then converted, so the exception names that
        // function and not the one called here.
        EXPECT_EQ(std::string(e.m_szSource).rfind("COracleSDOUtility::OCIReadString: ", 0), 0u);
    }
    // Statements never throw: a failure is FALSE.
    EXPECT_FALSE(COracleSDOUtility::OCIExecuteCommand(&connection, "DROP TABLE \"NOWHERE\"", 1));
    // A null session gives FALSE, and a session object that was never connected reads as 0;
    // neither one throws.
    EXPECT_FALSE(COracleSDOUtility::OCIExecuteCommand(nullptr, "SELECT 1 FROM dual", 1));
    Connection idle;
    EXPECT_EQ(COracleSDOUtility::OCIReadInteger(&idle, "SELECT 1 FROM dual", 1), 0);
}

TEST_F(OracleSpatial, MetadataFieldsAndExtents)
{
    MakeRoads();
    // A class with three dimension elements is not listed.
    Ok("CREATE TABLE \"CUBES\" (\"ID\" NUMBER(10,0) PRIMARY KEY, \"GEOM\" MDSYS.SDO_GEOMETRY)");
    Ok("INSERT INTO user_sdo_geom_metadata VALUES ('CUBES', 'GEOM', MDSYS.SDO_DIM_ARRAY("
       "MDSYS.SDO_DIM_ELEMENT('X', 0, 1, 0.005), MDSYS.SDO_DIM_ELEMENT('Y', 0, 1, 0.005), "
       "MDSYS.SDO_DIM_ELEMENT('Z', 0, 1, 0.005)), NULL)");
    Ok("COMMIT");
    MakeClass("EMPTY", "");
    CStringArray names, descriptions;
    ASSERT_TRUE(COracleSDOUtility::ListFeatureClass(&connection, names, descriptions));
    std::set<std::string> listed;
    for (int i = 0; i < names.GetSize(); ++i) listed.insert(names[i].c_str());
    EXPECT_EQ(listed, (std::set<std::string>{"ROADS", "EMPTY"}));
    // The 9 is a marker: after the failed call x1 must be 0, so a caller doesn't go on with old
    // numbers.
    double x1 = 9, y1 = 9, x2 = 9, y2 = 9;
    EXPECT_FALSE(COracleSDOUtility::OCIReadFeatureClassExtents(&connection, "CUBES", &x1, &y1, &x2, &y2));
    EXPECT_EQ(x1, 0);
    ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassExtents(&connection, "ROADS", &x1, &y1, &x2, &y2));
    EXPECT_EQ(x2, 100);

    // An empty class has no row to type it.
    EnumShapeType type = SHP_POLYGON;
    EXPECT_FALSE(COracleSDOUtility::OCIReadFeatureClassShapeType(&connection, "EMPTY", &type));
    EXPECT_EQ(type, SHP_NULL);

    // The metadata from the data, 10 percent larger in all.
    ASSERT_TRUE(COracleSDOUtility::OCIWriteFeatureClassDimensionAsMBR(&connection, "ROADS", 0.001, 10));
    ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassExtents(&connection, "ROADS", &x1, &y1, &x2, &y2));
    // The roads span x 0 to 50 and y 0 to 80. Ten percent of the width is 5, half on each side,
    // which gives -2.5 to 52.5; ten percent of the height is 8, which gives -4 to 84.
    EXPECT_DOUBLE_EQ(x1, -2.5);
    EXPECT_DOUBLE_EQ(x2, 52.5);
    EXPECT_DOUBLE_EQ(y1, -4.0);
    EXPECT_DOUBLE_EQ(y2, 84.0);
    CArray<CSDODimElement> dims;
    ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassDimension(&connection, "ROADS", dims));
    ASSERT_EQ(dims.GetSize(), 2);
    EXPECT_DOUBLE_EQ(dims[0].m_tolerance, 0.001);
    Ok("CREATE TABLE \"SPAN\" (\"ID\" NUMBER(10,0) PRIMARY KEY, \"GEOM\" MDSYS.SDO_GEOMETRY)");
    Ok("INSERT INTO user_sdo_geom_metadata VALUES ('SPAN', 'GEOM', NULL, NULL)");
    Insert("SPAN", "1, " + Line(0, 0, 100, 50));
    Ok("COMMIT");
    // The metadata row of SPAN has no dimension array at all, so the call has to write a new one.
    // The line is 100 wide, so 10 percent adds 5 on each side: -5 to 105.
    ASSERT_TRUE(COracleSDOUtility::OCIWriteFeatureClassDimensionAsMBR(&connection, "SPAN", 0.005, 10));
    ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassExtents(&connection, "SPAN", &x1, &y1, &x2, &y2));
    EXPECT_DOUBLE_EQ(x1, -5);
    EXPECT_DOUBLE_EQ(x2, 105);

    // Field types and sizes as the data dictionary gives them.
    CStringArray fields, dataTypes;
    CArray<int> types, sizes, precisions, scales;
    ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassGetAttributeNames(&connection, "ROADS", fields, &dataTypes, &types,
                                                                        &sizes, &precisions, &scales));
    std::map<std::string, std::pair<int, int>> got;
    // Each pair holds the type first and the size second. A map by name keeps the checks free of
    // the order in which the columns are returned.
    for (int i = 0; i < fields.GetSize(); ++i) got[fields[i].c_str()] = {types[i], sizes[i]};
    // The geometry column is not an attribute and must be left out of the field list.
    EXPECT_EQ(got.count("GEOM"), 0u);
    EXPECT_EQ(got["ID"], std::make_pair(3, 10));
    EXPECT_EQ(got["LANES"], std::make_pair(3, 10));
    // Two decimals make the column type 5, while LANES with scale 0 is type 3 and keeps its
    // precision of 10 as the size. RANK has no declared precision, so its size falls back to the
    // data length.
    EXPECT_EQ(got["WIDTH"], std::make_pair(5, 13));
    EXPECT_EQ(got["RANK"], std::make_pair(5, 22)) << "its data length";
    EXPECT_EQ(got["NAME"], std::make_pair(200, 40));
    EXPECT_EQ(got["BUILT"], std::make_pair(7, 12));
    // Names only: no type adjustment of the sizes.
    CStringArray plain;
    ASSERT_TRUE(COracleSDOUtility::GetAttributeNames(&connection, "ROADS", plain));
    // ID and the five declared columns; GEOM is left out here as well.
    EXPECT_EQ(plain.GetSize(), 6);
    CStringArray distinct;
    ASSERT_TRUE(COracleSDOUtility::GetAttributeDistinctValues(&connection, "ROADS", "LANES", distinct));
    EXPECT_EQ(distinct.GetSize(), 3);
}

// --- the reader: opening --------------------------------------------------------------

TEST_F(OracleSpatial, OpeningNeedsAKeyRowsAndAKnownGeometry)
{
    // Rows but no primary key.
    Ok("CREATE TABLE \"NOKEY\" (\"ID\" NUMBER(10,0), \"GEOM\" MDSYS.SDO_GEOMETRY)");
    Ok("INSERT INTO user_sdo_geom_metadata VALUES ('NOKEY', 'GEOM', MDSYS.SDO_DIM_ARRAY("
       "MDSYS.SDO_DIM_ELEMENT('X', 0, 10, 0.005), MDSYS.SDO_DIM_ELEMENT('Y', 0, 10, 0.005)), NULL)");
    Insert("NOKEY", "1, " + Line(0, 0, 1, 1));
    Ok("COMMIT");
    // Starts at -1 so that a 0 can only have been stored by the open call.
    int result = -1;
    EXPECT_EQ(Open("NOKEY", Info(), &result), nullptr);
    EXPECT_EQ(result, 0);
    // The reader object outlives the failed open, so it can be asked here. It must not stay half
    // open, as the following opens use the same object.
    EXPECT_EQ(reader->IsOpen(), 0) << "closed and disconnected";
    // A key but no rows.
    MakeClass("EMPTY", "");
    // The geometry type comes from the rows, so a class that has a key and metadata but no row
    // can't be opened.
    EXPECT_EQ(Open("EMPTY"), nullptr);
    // A collection is no known shape.
    MakeClass("MIXED", "");
    Insert("MIXED", "1, MDSYS.SDO_GEOMETRY(2004, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1,1), "
                    "MDSYS.SDO_ORDINATE_ARRAY(1,1))");
    Ok("COMMIT");
    EXPECT_EQ(Open("MIXED"), nullptr);
    // Another kind of description.
    CGeoDatabaseConnectInfo none;
    EXPECT_EQ(Open("ROADS", none), nullptr);

    MakeRoads();
    // The same reader object opens normally after the failed attempts above, so none of them may
    // leave anything behind in it.
    COrbalDatasetSource* r = Open("ROADS");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetFeatureType(), FEATURE_LINE);
    EXPECT_EQ(r->GetShapeType(), SHP_POLYLINE);
    EXPECT_EQ(r->GetNumFeatures(), 3);
    EXPECT_STREQ(store->GetFeatureClassName(4, r), "ROADS");
}

namespace {
// The index the chooser answers with: -1 cancels, 0 picks the first class offered. A plain
// function serves as the chooser, so its answer and what it was shown live in globals.
int g_choice = -1;
std::vector<std::string> g_offered;
int Choose(const CStringArray& names, const CStringArray& descriptions)
{
    // Cleared on each call, so the list shows the last offer and not a sum of both.
    g_offered.clear();
    for (int i = 0; i < names.GetSize(); ++i) g_offered.push_back(std::string(names[i]) + "|" + descriptions[i].c_str());
    return g_choice;
}
}  // namespace

TEST_F(OracleSpatial, AnEmptyNameAsksTheChooser)
{
    MakeRoads();
    // The chooser is set for the whole process and not for one reader, so the old one is kept and
    // put back at the end for the tests that follow.
    GeoDatabaseFeatureClassChooser saved = GeoDatabaseGetFeatureClassChooser();
    GeoDatabaseSetFeatureClassChooser(Choose);
    g_choice = -1;
    EXPECT_EQ(Open(""), nullptr) << "cancelled";
    ASSERT_EQ(g_offered.size(), 1u);
    EXPECT_EQ(g_offered[0], "ROADS|ShapeType = POLYLINE   ShapeField = GEOM\nExtents = (0,0) - (100,100)");
    g_choice = 0;
    EXPECT_NE(Open(""), nullptr);
    // The open call wrote the name of the chosen class into the empty name it was given.
    EXPECT_EQ(opened, "ROADS");
    GeoDatabaseSetFeatureClassChooser(saved);
}

namespace {
// The server sessions of a role; a session that was just closed may take a
// moment to leave the list, so an expected count is waited for a while.
std::set<int> Backends(PGconn* admin, const std::string& role, int expected = -1)
{
    // Without an expected count this takes one snapshot. With one it asks again every 50
    // milliseconds, up to 50 times, so about 2.5 seconds at most; if the count is not reached the
    // last set is returned and the caller's check fails with the real number.
    std::set<int> pids;
    for (int attempt = 0; attempt < 50; ++attempt) {
        pids.clear();
        PGresult* r = PQexec(admin, ("SELECT pid FROM pg_stat_activity WHERE usename = '" + role + "'").c_str());
        for (int i = 0; i < PQntuples(r); ++i) pids.insert(std::atoi(PQgetvalue(r, i, 0)));
        PQclear(r);
        if (expected < 0 || static_cast<int>(pids.size()) == expected) break;
        ::usleep(50000);
    }
    return pids;
}
}  // namespace

TEST_F(OracleSpatial, TheSameLogonKeepsItsConnectionAnotherReconnects)
{
    MakeRoads();
    // The fixture's own session belongs to the same role, so it has to end before the sessions of
    // that role can be counted as the reader's.
    connection.Disconnect();
    ASSERT_NE(Open("ROADS"), nullptr);
    const std::set<int> first = Backends(admin, user, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_NE(Open("ROADS"), nullptr);
    // Compares the process ids and not just their number: a reader that logged off and on again
    // would also show one session, but with another id.
    EXPECT_EQ(Backends(admin, user), first) << "same source, user and password";

    // A second login role with a class of its own.
    const std::string other = user + "_b";
    const std::string otherPassword = oratest::RandomWord(20);
    ASSERT_TRUE(Admin("CREATE ROLE " + other + " LOGIN PASSWORD '" + otherPassword + "' IN ROLE vortana_oci"));
    // A session of the administrator in the test's database, needed because the grants below must
    // be given by a role that may give them.
    PGconn* db = PQconnectdb(("host=127.0.0.1 port=" + port + " dbname=" + database + " user=postgres").c_str());
    // The stand-in keeps one metadata table for every user of a database.
    PQclear(PQexec(db, ("GRANT CREATE ON SCHEMA public TO " + other).c_str()));
    PQclear(PQexec(db, ("GRANT ALL ON ALL TABLES IN SCHEMA mdsys TO " + other).c_str()));
    {
        // The block ends this session before the reader logs on, so that later one session of the
        // second role means the reader's alone.
        Connection second;
        second.Connect(oratest::kSource, other.c_str(), otherPassword.c_str());
        ASSERT_TRUE(second.IsConnected());
        Run("CREATE TABLE \"OWN\" (\"ID\" NUMBER(10,0) PRIMARY KEY, \"GEOM\" MDSYS.SDO_GEOMETRY)", &second);
        Run("INSERT INTO user_sdo_geom_metadata VALUES ('OWN', 'GEOM', MDSYS.SDO_DIM_ARRAY("
            "MDSYS.SDO_DIM_ELEMENT('X', 0, 10, 0.005), MDSYS.SDO_DIM_ELEMENT('Y', 0, 10, 0.005)), NULL)",
            &second);
        // Key 1 and a point inside the registered 0 to 10, as a class without a row would not
        // open.
        Run("INSERT INTO \"OWN\" VALUES (1, " + Point(1, 1) + ")", &second);
        Run("COMMIT", &second);
    }
    CGeoDatabaseConnectInfo otherInfo(oratest::kSource, other.c_str(), otherPassword.c_str(), 10000);
    ASSERT_NE(Open("OWN", otherInfo), nullptr);
    EXPECT_TRUE(Backends(admin, user, 0).empty()) << "the first user's session ended";
    EXPECT_EQ(Backends(admin, other, 1).size(), 1u);
    delete reader;
    // Set to null at once, or TearDown would delete the reader a second time.
    reader = nullptr;
    EXPECT_TRUE(Backends(admin, other, 0).empty()) << "the reader disconnects when it goes";
    // PostgreSQL refuses to drop a role that still owns objects or holds grants, so the table and
    // the grants go first and the role last.
    PQclear(PQexec(db, ("DROP OWNED BY " + other).c_str()));
    PQfinish(db);
    Admin("DROP ROLE IF EXISTS " + other);
}

// --- the reader: windows and features ----------------------------------------------------

class OracleSpatialSites : public OracleSpatial {
protected:
    // The points are placed for the window 10 to 45: keys 0, 1 and 2 lie inside it, -1 and 3
    // outside. Key 0 is inside on purpose, to show that its number and not its place keeps it out
    // of a window search.
    void MakeSites(bool indexed)
    {
        MakeClass("SITES", "\"NAME\" VARCHAR2(20)");
        Insert("SITES", "-1, 'minus', " + Point(5, 5));
        Insert("SITES", "0, 'zero', " + Point(15, 15));
        Insert("SITES", "1, 'one', " + Point(16, 16));
        Insert("SITES", "2, 'two', " + Point(40, 40));
        Insert("SITES", "3, 'three', " + Point(80, 80));
        Ok("COMMIT");
        if (indexed) {
            ASSERT_TRUE(COracleSDOUtility::CreateSpatialIndex(&connection, "SITES", ORX_SDO_RTREE, 0, nullptr));
        }
    }
};

TEST_F(OracleSpatialSites, CoveringWindowsGiveEveryRowInKeyOrderSmallerOnesThePositiveKeysInside)
{
    MakeSites(true);
    COrbalDatasetSource* r = Open("SITES");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetFeatureType(), FEATURE_POINT);
    Recorder all;
    // Takes in the whole class, so no spatial condition is sent and the keys -1 and 0 are
    // delivered too, sorted by key.
    r->SearchAll(&all, ORX_SEARCH_GEOMETRY, nullptr);
    EXPECT_EQ(all.ids, (std::vector<int>{-1, 0, 1, 2, 3}));
    EXPECT_EQ(all.xs[2], (std::vector<double>{40}));
    // A point comes as one part with one coordinate pair.
    EXPECT_EQ(all.parts[2], (std::vector<unsigned>{1}));
    EXPECT_EQ(Statements().back().find("sdo_filter"), std::string::npos) << "no spatial condition";

    Recorder window;
    // The points 0, 1 and 2 lie in this window, but a window search adds the condition that the
    // key is above 0, so 1 and 2 are left. They are compared as a set because no order is
    // promised.
    r->RangeSearch(&window, 10, 10, 45, 45, ORX_SEARCH_EXTENT, nullptr);
    std::set<int> got(window.ids.begin(), window.ids.end());
    EXPECT_EQ(got, (std::set<int>{1, 2})) << "key 0 is never delivered by a window";
    EXPECT_NE(Statements().back().find("sdo_filter"), std::string::npos);
    EXPECT_DOUBLE_EQ(window.boxes[2][0], 40);

    // A filter with OR stays inside the window.
    ASSERT_EQ(r->SetFilter("\"ID\" = 2 OR \"ID\" = 3"), 1);
    EXPECT_EQ(r->GetNumFeatures(), 2);
    double x1, y1, x2, y2;
    // With a condition the extent is computed from the selected rows, so the largest x is 80 from
    // point 3 and not the 100 of the metadata.
    ASSERT_EQ(r->CalculateExtents("\"ID\" = 2 OR \"ID\" = 3", &x1, &y1, &x2, &y2), 1);
    EXPECT_DOUBLE_EQ(x2, 80);
    Recorder filtered;
    r->RangeSearch(&filtered, 30, 30, 50, 50, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(filtered.ids, (std::vector<int>{2}));
    // An unbalanced parenthesis would end the window's own: refused.
    EXPECT_EQ(r->SetFilter("1=1 ) OR ( 1=1"), 0);
    // An empty text removes the filter, and the count is then all five rows, those with keys below
    // 1 included.
    ASSERT_EQ(r->SetFilter(""), 1);
    EXPECT_EQ(r->GetNumFeatures(), 5);
    long count = 0;
    r->CalculateNumFeatures("\"ID\" > 0", &count);
    EXPECT_EQ(count, 3);

    // Identify and selection around a point; the nearest.
    Recorder hit;
    // The points 0 at 15 and 1 at 16 are both about 0.71 away from 15.5, but one feature is
    // reported and the search then ends.
    EXPECT_EQ(r->Identify(&hit, 0, 0, 0, 0, 15.5, 15.5, 1, nullptr), 1);
    EXPECT_EQ(hit.ids.size(), 1u) << "the first accepted feature only";
    Recorder none;
    EXPECT_EQ(r->SelectByPoint(&none, 60, 60, 1, nullptr), 0);
    Recorder rect;
    EXPECT_EQ(r->SelectByRect(&rect, 10, 10, 50, 50, ORX_SELECT_TOUCH, nullptr), 1);
    EXPECT_EQ(std::set<int>(rect.ids.begin(), rect.ids.end()), (std::set<int>{1, 2}));
    double distance = -7;
    // The return value is the key and the distance comes back through the pointer. From (39,39) to
    // point 2 at (40,40) it is the square root of 2.
    EXPECT_EQ(r->FindNearest(39, 39, 5, &distance), 2);
    EXPECT_NEAR(distance, std::sqrt(2.0), 1e-9);
    distance = -7;
    // No point is within 1 of (60,60). The call returns 0 and leaves the distance as it was, so
    // the caller must test the key before using the distance.
    EXPECT_EQ(r->FindNearest(60, 60, 1, &distance), 0);
    EXPECT_EQ(distance, -7) << "no candidate leaves it alone";
    // By query, on the key whatever its name.
    Recorder query;
    // QZVELKUNIQUEID stands for the key column, which is ID here. A search by query has no rule on
    // positive keys, so -1 and 0 are delivered.
    EXPECT_EQ(r->SelectByQuery(&query, "QZVELKUNIQUEID <= 0", nullptr), 1);
    EXPECT_EQ(query.ids, (std::vector<int>{-1, 0}));
    Recorder refused;
    EXPECT_EQ(r->SelectByQuery(&refused, "1=1; DELETE FROM \"SITES\"", nullptr), 0);
    // By id; the extent of a key seen before comes from memory.
    Recorder byId;
    EXPECT_EQ(r->IdentifyByObjectID(&byId, 3, ORX_SEARCH_EXTENT, nullptr), 1);
    EXPECT_DOUBLE_EQ(byId.boxes[3][2], 80);
    // Point 2 was delivered with its extent in the searches above. The count is taken after the
    // last look-up, so an unchanged number means that no statement was sent for it.
    const auto before = StatementCount();
    ASSERT_EQ(r->GetFeatureExtent(2, &x1, &y1, &x2, &y2), 1);
    EXPECT_EQ(StatementCount(), before);
    EXPECT_DOUBLE_EQ(x1, 40);

    // The screen forms end the clipping they start: no window is left for
    // the next caller of the clipping library.
    POINT pixel{};
    Recorder screen;
    r->RangeSearch(&screen, 100, 100, 0, 0, 100, 100, nullptr, 0);
    // The point (40,40) lies inside the window from 0 to 100 that was just searched, so a window
    // left set would accept it. A FALSE therefore shows that the clipping was ended.
    EXPECT_FALSE(Qzclip_ClipPoint(40, 40, &pixel)) << "after the screen range search";
    r->Identify(&screen, 100, 100, 0, 0, 100, 100, 15.5, 15.5, 1, nullptr, 0);
    EXPECT_FALSE(Qzclip_ClipPoint(40, 40, &pixel)) << "after the screen identify";
    r->IdentifyByObjectID(&screen, 100, 100, 0, 0, 100, 100, 3, nullptr);
    EXPECT_FALSE(Qzclip_ClipPoint(40, 40, &pixel)) << "after the screen look-up by id";
}

TEST_F(OracleSpatialSites, AWindowWithoutSpatialIndexFailsAsTheServerSays)
{
    MakeSites(false);
    COrbalDatasetSource* r = Open("SITES");
    ASSERT_NE(r, nullptr);
    Recorder all;
    r->SearchAll(&all, ORX_SEARCH_EXTENT, nullptr);
    // Covers the whole class, so the search sends no sdo_filter and works without an index.
    EXPECT_EQ(all.ids.size(), 5u) << "no spatial condition, no index needed";
    Recorder window;
    try {
        r->RangeSearch(&window, 10, 10, 45, 45, ORX_SEARCH_EXTENT, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const CAdoException& e) {
        // The server's refusal reaches the caller as an exception with its number, and the source
        // names the function and the statement. The prefix checked here also shows the key
        // condition that a window search puts before the spatial one.
        EXPECT_STREQ(e.m_szMessage, "ORACLE error 13226");
        EXPECT_EQ(std::string(e.m_szSource).rfind("COracleSDOReader::FilterFeature: SELECT \"GEOM\", \"ID\" FROM \"SITES\" "
                                                  "WHERE \"ID\" > 0 AND sdo_filter(",
                                                  0),
                  0u)
            << e.m_szSource;
    }
    // The reader stays usable.
    Recorder again;
    // The failed statement must not keep the reader from starting a new search.
    r->SearchAll(&again, ORX_SEARCH_EXTENT, nullptr);
    EXPECT_EQ(again.ids.size(), 5u);
}

TEST_F(OracleSpatial, GeometriesBecomePartsAndRings)
{
    MakeClass("PARCELS", "");
    // One exterior ring, one hole, counter-clockwise and clockwise.
    Insert("PARCELS", "1, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1, 11,2003,1), "
                      "MDSYS.SDO_ORDINATE_ARRAY(0,0, 10,0, 10,10, 0,10, 0,0,  2,2, 2,4, 4,4, 4,2, 2,2))");
    // A ring given as a circle (arcs) is left out.
    Insert("PARCELS", "2, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,4), "
                      "MDSYS.SDO_ORDINATE_ARRAY(20,25, 25,20, 30,25))");
    Insert("PARCELS", "3, NULL");
    Ok("COMMIT");
    COrbalDatasetSource* r = Open("PARCELS");
    ASSERT_NE(r, nullptr);
    Recorder rec;
    r->SearchAll(&rec, ORX_SEARCH_GEOMETRY, nullptr);
    ASSERT_EQ(rec.ids, (std::vector<int>{1, 2, 3}));
    // Offsets 1 and 11 split the 20 ordinates into two rings of 10 numbers, which are five points
    // each.
    EXPECT_EQ(rec.parts[1], (std::vector<unsigned>{5, 5}));
    // The rings arrive in reverse order. Oracle stores the outer ring as (0,0), (10,0), (10,10),
    // (0,10); the reader hands over (0,0), (0,10), (10,10), (10,0). The hole is turned round in
    // the same way.
    EXPECT_EQ(rec.xs[1], (std::vector<double>{0, 0, 10, 10, 0, 2, 4, 4, 2, 2}));
    EXPECT_EQ(rec.ys[1], (std::vector<double>{0, 10, 10, 0, 0, 2, 2, 4, 4, 2}));
    // The feature is still delivered, only without parts, so a client must expect a part count of
    // 0.
    EXPECT_TRUE(rec.parts[2].empty());
    EXPECT_TRUE(rec.parts[3].empty()) << "a null geometry has no parts";
    // Exported, rows without usable rings keep their attributes as null shapes.
    const std::string shp = std::string(::testing::TempDir()) + "ora-parcels-" + oratest::RandomWord(6) + ".shp";
    ASSERT_EQ(r->Export2Shapefile(shp.c_str(), "", nullptr), 1);
    const std::string dump = Shell("shpdump " + shp + " 2>&1");
    EXPECT_NE(dump.find("# of Shapes: 3"), std::string::npos) << dump;
    // shpdump counts from 0, so shape 2 is the third row, the one with the null geometry. All
    // three rows are written, which keeps the shapes in step with their attribute records.
    EXPECT_NE(dump.find("Shape:2 (NullShape)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Shape:0 (Polygon)  nVertices=10, nParts=2"), std::string::npos) << dump;
    // Cuts off the four characters of .shp, because the export writes several files with the same
    // base name and all of them must go.
    const std::string base = shp.substr(0, shp.size() - 4);
    std::system(("rm -f " + base + ".*").c_str());

    MakeClass("RIVERS", "");
    // Three line strings, the second made of arcs.
    Insert("RIVERS", "1, MDSYS.SDO_GEOMETRY(2006, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1, 5,2,2, 11,2,1), "
                     "MDSYS.SDO_ORDINATE_ARRAY(0,0, 1,1,  2,0, 3,1, 4,0,  5,5, 6,6, 7,5))");
    Ok("COMMIT");
    r = Open("RIVERS");
    ASSERT_NE(r, nullptr);
    Recorder lines;
    r->SearchAll(&lines, ORX_SEARCH_GEOMETRY, nullptr);
    // The offsets 1, 5 and 11 give line strings of two, two and three points. The middle one has
    // interpretation 2, which means arcs, and is left out, so the parts are 2 and 3 and its x
    // values 2 to 4 are missing from the list below.
    EXPECT_EQ(lines.parts[1], (std::vector<unsigned>{2, 3}));
    EXPECT_EQ(lines.xs[1], (std::vector<double>{0, 1, 5, 6, 7}));

    MakeClass("WELLS", "");
    Insert("WELLS", "1, MDSYS.SDO_GEOMETRY(2005, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1,3), "
                    "MDSYS.SDO_ORDINATE_ARRAY(1,1, 2,2, 3,3))");
    Ok("COMMIT");
    r = Open("WELLS");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetShapeType(), SHP_MULTIPOINT);
    Recorder wells;
    r->SearchAll(&wells, ORX_SEARCH_GEOMETRY, nullptr);
    // A multipoint is a single part that holds all its points, not a part for each point.
    EXPECT_EQ(wells.parts[1], (std::vector<unsigned>{3}));
    EXPECT_EQ(wells.ys[1], (std::vector<double>{1, 2, 3}));
}

// --- the reader: attributes, values and measures ---------------------------------------------

TEST_F(OracleSpatial, AttributeTextsNumbersAndDates)
{
    MakeRoads();
    COrbalDatasetSource* r = Open("ROADS");
    ASSERT_NE(r, nullptr);
    CStringArray names;
    r->GetFieldNames(names);
    ASSERT_EQ(names.GetSize(), 6);
    EXPECT_EQ(r->GetFieldCount(), 6);
    EXPECT_EQ(r->GetFieldType("WIDTH"), 5);
    EXPECT_EQ(r->GetFieldType("width"), 0) << "names compare exactly";
    // An index beyond the last field and an unknown name both answer 0 instead of failing.
    EXPECT_EQ(r->GetFieldType(99), 0);
    long size = 0, size2 = 0;
    unsigned scale = 0, precision = 0;
    ASSERT_EQ(r->GetFieldSize("WIDTH", &size, &size2, &scale, &precision), 1);
    EXPECT_EQ(size, 13);
    EXPECT_EQ(size2, 13);
    EXPECT_EQ(scale, 2u);
    EXPECT_EQ(precision, 10u);
    EXPECT_EQ(r->GetFieldSize("NOPE", &size, &size2, &scale, &precision), 0);

    CMap<CString, COleVariant> row;
    ASSERT_EQ(r->ReadAttributes(1, row), 1);
    // The text is written with the column's scale of 2, so 1234.5 becomes 1234.50.
    EXPECT_STREQ(row["WIDTH"].strVal, "1234.50");
    EXPECT_STREQ(row["LANES"].strVal, "2");
    EXPECT_STREQ(row["RANK"].strVal, "7");
    EXPECT_STREQ(row["BUILT"].strVal, "2021/03/04 05:06:07");
    EXPECT_STREQ(row["NAME"].strVal, "Via Roma");
    // An unknown key returns 0 and also empties the map, so the values of row 1 can't be taken for
    // those of row 99.
    EXPECT_EQ(r->ReadAttributes(99, row), 0);
    EXPECT_EQ(row.GetCount(), 0);
    CArray<COleVariant> list;
    ASSERT_EQ(r->ReadAttributes(2, list), 1);
    ASSERT_EQ(list.GetSize(), 6);
    CMap<CString, COleVariant> typed;
    // Reads the row of the last successful call, which is key 2. Here the values keep their own
    // types, whereas ReadAttributes gives them as text.
    ASSERT_EQ(r->ReadCurrentAttributes(typed), 1);
    EXPECT_EQ(typed["LANES"].vt, VT_I4);
    EXPECT_EQ(typed["LANES"].lVal, 4);
    EXPECT_EQ(typed["WIDTH"].vt, VT_R8);
    EXPECT_DOUBLE_EQ(typed["WIDTH"].dblVal, 7.25);
    EXPECT_EQ(typed["BUILT"].vt, VT_BSTR);
    EXPECT_STREQ(typed["BUILT"].strVal, "1999/12/31 23:59:58");
    EXPECT_EQ(typed["RANK"].vt, VT_NULL) << "a null number stays null";

    // Ids with their leading 0, in key order; with a filter only its rows.
    CArray<int> keys;
    // The list starts with an extra 0, so it has one entry more than there are rows: three roads
    // give four.
    ASSERT_EQ(r->ReadArrayObjectID(keys), 1);
    EXPECT_EQ(std::vector<int>(keys.GetData(), keys.GetData() + keys.GetSize()), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(r->SetFilter("\"ID\" > 5"), 1);
    EXPECT_EQ(r->ReadArrayObjectID(keys), 0);
    // Even when no row passes the filter and the result is 0, the leading 0 is still in the list.
    EXPECT_EQ(keys.GetSize(), 1);
    EXPECT_EQ(keys[0], 0);
    // A null filter removes the condition; the values read below need all the rows again.
    r->SetFilter(nullptr);

    // Values, one at a time and prefetched.
    EXPECT_STREQ(r->GetFieldValue(3, "NAME").strVal, "Viale 100%");
    // A null number reads as an empty text, while a key that doesn't exist gives VT_EMPTY, so the
    // two cases can be told apart.
    EXPECT_EQ(r->GetFieldValue(3, "WIDTH").strVal, "");
    EXPECT_EQ(r->GetFieldValue(9, "NAME").vt, VT_EMPTY);
    CArray<int> hintKeys, hintFields;
    for (int k = 1; k <= 3; ++k) hintKeys.Add(k);
    // Field indexes count from 0 in the field list: 2 is WIDTH and 5 is BUILT. The 77 is no field
    // at all and must be passed over without spoiling the other two.
    hintFields.Add(2);
    hintFields.Add(5);
    hintFields.Add(77);
    r->GetFieldValueHint(hintKeys, hintFields);
    // Taken after the prefetch, so the two reads that follow must leave the count unchanged.
    auto before = StatementCount();
    EXPECT_STREQ(r->GetFieldValue(1, 2).strVal, "1234.50");
    EXPECT_STREQ(r->GetFieldValue(2, 5).strVal, "1999/12/31 23:59:58") << "the same text as a row read gives";
    EXPECT_EQ(StatementCount(), before) << "answered from the prefetch";

    // Distinct values and the maps.
    CStringArray values;
    CUIntArray counts;
    ASSERT_EQ(r->GetFieldDistinctValues("LANES", values, counts), 1);
    EXPECT_EQ(values.GetSize(), 3);
    CMap<int, CString> smap;
    ASSERT_EQ(r->GetFieldStringMap("NAME", smap), 1);
    EXPECT_STREQ(smap[2], "Corso d'Italia");
    CMap<int, double> dmap;
    ASSERT_EQ(r->GetFieldDoubleMap("\"LANES\" * 1.5", dmap), 1) << "an expression";
    // Road 2 has four lanes, and 4 times 1.5 is 6.
    EXPECT_DOUBLE_EQ(dmap[2], 6.0);
    CMap<int, int> imap;
    EXPECT_EQ(r->GetFieldIntMap("1 FROM \"ROADS\"; DROP TABLE \"ROADS\" --", imap), 0);
    EXPECT_EQ(r->GetFieldIntMap("\"LANES\", \"ID\"", imap), 0) << "one expression, not two columns";
    ASSERT_EQ(r->GetFieldIntMap("LANES", imap), 1);
    EXPECT_EQ(imap[3], 1);
}

TEST_F(OracleSpatial, FindKeepsWildcardsAndQuotes)
{
    MakeRoads();
    COrbalDatasetSource* r = Open("ROADS");
    ASSERT_NE(r, nullptr);
    CStringArray fields, results;
    CArray<int> keys;
    fields.Add("NAME");
    // The apostrophe is part of the text to find, so it has to be doubled inside the SQL; the hit
    // must come back with the apostrophe single.
    ASSERT_EQ(r->Find(fields, "d'It", 1, 0, 0, "", results, keys), 1);
    ASSERT_EQ(keys.GetSize(), 1);
    EXPECT_EQ(keys[0], 2);
    EXPECT_STREQ(results[0], "Corso d'Italia");
    // Without partial matching a percent sign is still a wildcard.
    ASSERT_EQ(r->Find(fields, "Via%", 0, 0, 1, "", results, keys), 1);
    // The pattern Via% fits Via Roma and also Viale 100%, which gives the keys 1 and 3.
    EXPECT_EQ(std::vector<int>(keys.GetData(), keys.GetData() + keys.GetSize()), (std::vector<int>{1, 3}));
    // The same field is now searched twice. The result holds the values of all searched fields of
    // the row, joined by a # sign.
    fields.Add("NAME");
    ASSERT_EQ(r->Find(fields, "Via Roma", 0, 0, 1, "\"ID\" < 5", results, keys), 1);
    EXPECT_STREQ(results[0], "Via Roma#Via Roma");
    EXPECT_EQ(r->Find(fields, "nothing", 1, 0, 0, "", results, keys), 0);
    CStringArray unknown;
    unknown.Add("NAME\" FROM \"ROADS\" --");
    EXPECT_EQ(r->Find(unknown, "x", 1, 0, 0, "", results, keys), 0);
}

TEST_F(OracleSpatial, PrefetchRunsOneStatementPer990Keys)
{
    MakeClass("MANY", "\"V\" NUMBER(10,0)");
    // generate_series fills the table in one statement: key g, value twice g and a point at (g,g).
    Ok("INSERT INTO \"MANY\" SELECT g, g * 2, mdsys.sdo_geometry(2001, NULL, mdsys.sdo_point_type(g, g, NULL), "
       "NULL, NULL) FROM generate_series(1, 2000) g");
    Ok("COMMIT");
    COrbalDatasetSource* r = Open("MANY");
    ASSERT_NE(r, nullptr);
    CArray<int> keys, fields;
    for (int k = 1; k <= 2000; ++k) keys.Add(k);
    fields.Add(1);
    const auto before = StatementCount();
    r->GetFieldValueHint(keys, fields);
    const auto statements = Statements();
    // The 2000 keys are split into groups of 990, 990 and 20, so three statements are expected.
    ASSERT_EQ(statements.size(), before + 3);
    auto keysIn = [](const std::string& sql) { return std::count(sql.begin(), sql.end(), ',') ; };
    // The statement has one comma in its select list and 989 between 990 keys. The last one has 20
    // keys and so 19 commas between them.
    EXPECT_EQ(keysIn(statements[before]), 1 + 989);
    EXPECT_EQ(keysIn(statements[before + 2]), 1 + 19);
    // Key 2000 is in the last, short group, so reading it from memory shows that this group was
    // fetched as well.
    EXPECT_STREQ(r->GetFieldValue(2000, 1).strVal, "4000");
    EXPECT_EQ(StatementCount(), before + 3);
}

TEST_F(OracleSpatial, TheDisplayAttributeComesWithTheRow)
{
    MakeRoads();
    ASSERT_TRUE(COracleSDOUtility::CreateSpatialIndex(&connection, "ROADS", ORX_SDO_RTREE, 0, nullptr));
    COrbalDatasetSource* r = Open("ROADS");
    ASSERT_NE(r, nullptr);
    // Names the field to be fetched together with each geometry in the searches that follow.
    r->RangeSearchHint("NAME");
    Recorder rec;
    std::map<int, std::string> seen;
    size_t statements = 0;
    rec.onFeature = [&](int id) {
        // The count is taken inside the callback, just before the value is read. The search has
        // its own statement running at that moment, so the value must come from the row in hand.
        statements = StatementCount();
        seen[id] = r->GetFieldValue(id, "NAME").strVal.c_str();
        EXPECT_EQ(StatementCount(), statements) << "no statement for the display attribute";
        return 1;
    };
    r->SearchAll(&rec, ORX_SEARCH_GEOMETRY, nullptr);
    EXPECT_EQ(seen[2], "Corso d'Italia");
    seen.clear();
    r->RangeSearch(&rec, 15, 15, 35, 35, ORX_SEARCH_GEOMETRY, nullptr);
    // Road 2 from (20,20) to (30,20) is the only one that meets the window 15 to 35; road 1 ends
    // at 10 and road 3 stands at x 50.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[2], "Corso d'Italia");
    // A name that is no field draws with the fixed style.
    r->RangeSearchHint("NAM");
    EXPECT_EQ(Statements().back().find("\"NAM\""), std::string::npos);
}

TEST_F(OracleSpatial, MeasuresEqualTheBlobCodecs)
{
    MakeClass("LOTS", "");
    const std::vector<std::vector<double>> rings = {
        {0, 0, 30, 0, 30, 20, 0, 20, 0, 0},
        {1.5, 2.25, 17.125, 3.5, 11, 19.75, 1.5, 2.25},
        {100, 100, 140.5, 101, 139, 133.3, 120, 150, 99, 120, 100, 100},
    };
    for (size_t i = 0; i < rings.size(); ++i) {
        std::ostringstream s;
        // 17 digits are enough to bring a double back unchanged from text, so the server gets
        // exactly the coordinates listed above.
        s.precision(17);
        s << i + 1 << ", MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1), "
          << "MDSYS.SDO_ORDINATE_ARRAY(";
        for (size_t k = 0; k < rings[i].size(); ++k) s << (k ? "," : "") << rings[i][k];
        s << "))";
        Insert("LOTS", s.str());
    }
    MakeClass("PATHS", "");
    Insert("PATHS", "1, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1), "
                    "MDSYS.SDO_ORDINATE_ARRAY(0,0, 3,4, 3,10.5, -2.25,7))");
    Ok("COMMIT");
    COrbalDatasetSource* lots = Open("LOTS");
    ASSERT_NE(lots, nullptr);
    Recorder rec;
    lots->SearchAll(&rec, ORX_SEARCH_GEOMETRY, nullptr);
    CArray<int> keys;
    for (int k = 1; k <= 3; ++k) keys.Add(k);
    std::map<int, double> single;
    // Measured one by one before the hint, so these numbers come from single requests; the loop
    // below gets the same features from the hint. Both must agree with the area computed here,
    // which is 600 for the first ring of 30 by 20.
    for (int k = 1; k <= 3; ++k) single[k] = lots->GetFeatureDimension(k);
    lots->GetFeatureDimensionHint(keys);
    const auto before = StatementCount();
    for (int k = 1; k <= 3; ++k) {
        CUIntArray parts;
        CArray<double> X, Y;
        for (unsigned p : rec.parts[k]) parts.Add(p);
        for (double x : rec.xs[k]) X.Add(x);
        for (double y : rec.ys[k]) Y.Add(y);
        // Computed from the coordinates the reader delivered, in their delivered order. The
        // tolerance is relative to the area, so large and small rings are held to the same
        // accuracy.
        const double area = GeoDatabasePolygonArea(parts, X, Y);
        EXPECT_NEAR(single[k], area, 1e-9 * area) << k;
        EXPECT_NEAR(lots->GetFeatureDimension(k), area, 1e-9 * area) << k;
    }
    EXPECT_EQ(StatementCount(), before) << "from the measure hint";
    delete reader;
    // Cleared after the delete so that the next Open makes a new reader.
    reader = nullptr;
    COrbalDatasetSource* paths = Open("PATHS");
    ASSERT_NE(paths, nullptr);
    Recorder line;
    paths->SearchAll(&line, ORX_SEARCH_GEOMETRY, nullptr);
    CUIntArray parts;
    CArray<double> X, Y;
    for (unsigned p : line.parts[1]) parts.Add(p);
    for (double x : line.xs[1]) X.Add(x);
    for (double y : line.ys[1]) Y.Add(y);
    const double length = GeoDatabaseLineLength(parts, X, Y);
    // The segments are 5, 6.5 and about 6.31 long, together about 17.81. For a line class the
    // feature dimension is its length, for a polygon class its area.
    EXPECT_NEAR(paths->GetFeatureDimension(1), length, 1e-9 * length);
}

// --- exports and the facade ----------------------------------------------------------------

TEST_F(OracleSpatial, ExportsReadBackByTheShapefileTools)
{
    MakeRoads();
    COrbalDatasetSource* r = Open("ROADS");
    ASSERT_NE(r, nullptr);
    const std::string dir = std::string(::testing::TempDir()) + "ora-export-" + oratest::RandomWord(6);
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);

    // With a condition: every row it selects.
    CStringArray kept;
    ASSERT_EQ(r->Export2Shapefile((dir + "/cond.shp").c_str(), "\"ID\" <> 2", &kept), 1);
    // As many entries as ROADS has attribute fields; the geometry is not counted.
    EXPECT_EQ(kept.GetSize(), 6);
    const std::string info = Shell("ogrinfo -ro -al " + dir + "/cond.shp 2>&1");
    EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("BUILT: String (25.0)"), std::string::npos) << info;
    // The date is exported as text in the same form as ReadAttributes gives it, into a string
    // column 25 wide.
    EXPECT_NE(info.find("BUILT (String) = 2021/03/04 05:06:07"), std::string::npos) << info;
    EXPECT_NE(info.find("WIDTH (Real) = 1234.5"), std::string::npos) << info;
    EXPECT_NE(info.find("LINESTRING (0 0,10 10)"), std::string::npos) << info;
    EXPECT_NE(info.find("LINESTRING (50 50,50 80)"), std::string::npos) << info;
    const std::string dump = Shell("shpdump " + dir + "/cond.shp 2>&1");
    EXPECT_NE(dump.find("Shapefile Type: Arc"), std::string::npos) << dump;
    EXPECT_NE(dump.find("# of Shapes: 2"), std::string::npos) << dump;

    // With a client: the rows it accepts.
    Recorder client;
    // The client is offered each row through its extent callback. With the answer 0 none is kept,
    // yet the export counts as done and leaves a shapefile without features.
    client.answer = 0;
    ASSERT_EQ(r->Export2Shapefile(&client, nullptr, (dir + "/none.shp").c_str(), nullptr), 1);
    EXPECT_EQ(client.ids, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(Shell("ogrinfo -ro -al -so " + dir + "/none.shp 2>&1").find("Feature Count: 0"), std::string::npos);
    client.answer = 1;
    ASSERT_EQ(r->Export2Shapefile(&client, nullptr, (dir + "/all.shp").c_str(), nullptr), 1);
    EXPECT_NE(Shell("shpdump " + dir + "/all.shp 2>&1").find("# of Shapes: 3"), std::string::npos);
    // A condition without rows: an empty shapefile and 0.
    EXPECT_EQ(r->Export2Shapefile((dir + "/empty.shp").c_str(), "\"ID\" > 100", nullptr), 0);

    // With a key map: the entries set to true.
    CMap<int, bool> chosen;
    // Three kinds of entries: 3 is set and exists, 2 is present but false, and 99 has no row. One
    // feature must be written, so neither the presence of a key nor a true entry without a row is
    // enough.
    chosen[3] = true;
    chosen[2] = false;
    chosen[99] = true;
    ASSERT_EQ(r->Export2Shapefile((dir + "/keys.shp").c_str(), &chosen, nullptr), 1);
    const std::string keys = Shell("ogrinfo -ro -al " + dir + "/keys.shp 2>&1");
    EXPECT_NE(keys.find("Feature Count: 1"), std::string::npos) << keys;
    EXPECT_NE(keys.find("NAME (String) = Viale 100%"), std::string::npos) << keys;
    CMap<int, bool> nothing;
    nothing[1] = false;
    // A map without a true entry returns 1 with an empty shapefile, whereas a condition that
    // selects no row returned 0 above.
    ASSERT_EQ(r->Export2Shapefile((dir + "/nothing.shp").c_str(), &nothing, nullptr), 1);
    EXPECT_NE(Shell("shpdump " + dir + "/nothing.shp 2>&1").find("# of Shapes: 0"), std::string::npos);
    // An unsafe condition is refused before anything is written.
    EXPECT_EQ(r->Export2Shapefile((dir + "/bad.shp").c_str(), "1=1; DROP TABLE \"ROADS\"", nullptr), 0);
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(OracleSpatial, TheFacadeOpensAnOracleDescription)
{
    MakeRoads();
    COrbalDatasetInfo described;
    described.SourceType = 4;
    described.ORADataSource = oratest::kSource;
    described.ORAUserID = user.c_str();
    described.ORAPassword = password.c_str();
    described.FeatureClass = "ROADS";
    const std::string ors = std::string(::testing::TempDir()) + "ora-" + oratest::RandomWord(6) + ".ors";
    // The description goes through a file and back, so the facade below works from what was read
    // and not from the object filled in here.
    ASSERT_TRUE(described.Write(ors.c_str()));
    COrbalDatasetInfo read;
    ASSERT_TRUE(read.Read(ors.c_str()));
    // The file can go at once, as its content is already in read.
    std::remove(ors.c_str());
    COrbalDataset facade;
    ASSERT_EQ(facade.Open(read, 0), 1);
    EXPECT_EQ(facade.GetDatasetInfo().SourceType, 4);
    Recorder rec;
    facade.SearchAll(&rec, ORX_SEARCH_GEOMETRY, nullptr);
    EXPECT_EQ(rec.ids, (std::vector<int>{1, 2, 3}));
    CMap<CString, COleVariant> values;
    ASSERT_EQ(facade.ReadAttributes(2, values), 1);
    EXPECT_STREQ(values["NAME"].strVal, "Corso d'Italia");
    double x1, y1, x2, y2;
    ASSERT_EQ(facade.CalculateExtents("", &x1, &y1, &x2, &y2), 1);
    // Without a condition the extent is the 100 of the metadata, not the 50 the roads reach.
    EXPECT_EQ(x2, 100);
    CStringArray names;
    // Asks the description itself, not the open facade, for the field names.
    EXPECT_TRUE(read.GetAttributeNames(names));
    EXPECT_EQ(names.GetSize(), 6);
    facade.Close();
}

// The same features in a GeoDatabase (an Access-kind file here) read back
// equal through both readers.
TEST_F(OracleSpatial, FeaturesEqualThoseOfAGeoDatabaseWithTheSameData)
{
    struct Shape {
        int id;
        // One shape has a hole, one has fractions and one lies below zero, so a mistake in ring
        // order, rounding or sign shows up as a difference between the two readers.
        std::vector<std::vector<double>> rings;  // x, y pairs, in Oracle's orientation
    };
    const std::vector<Shape> shapes = {
        {1, {{0, 0, 30, 0, 30, 20, 0, 20, 0, 0}, {5, 5, 5, 10, 10, 10, 10, 5, 5, 5}}},
        {2, {{100.5, 100.25, 140.5, 101, 139, 133.3, 100.5, 100.25}}},
        {3, {{-50, -50, -40, -50, -45, -41.125, -50, -50}}},
    };
    // The registered range goes down to -100 because shape 3 has its corners around -50.
    MakeClass("BLOCKS", "", -100, 200);
    for (const Shape& shape : shapes) {
        std::ostringstream s;
        s.precision(17);
        s << shape.id << ", MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(";
        // Oracle counts ordinates from 1. Shape 1 has an outer ring of 10 numbers, so its hole
        // starts at 11, giving 1,1003,1,11,2003,1.
        size_t offset = 1;
        for (size_t r = 0; r < shape.rings.size(); ++r) {
            s << (r ? "," : "") << offset << "," << (r ? 2003 : 1003) << ",1";
            offset += shape.rings[r].size();
        }
        s << "), MDSYS.SDO_ORDINATE_ARRAY(";
        bool first = true;
        for (const auto& ring : shape.rings)
            for (double v : ring) {
                s << (first ? "" : ",") << v;
                first = false;
            }
        s << "))";
        Insert("BLOCKS", s.str());
    }
    Ok("COMMIT");

    // The GeoDatabase: the rings in the shapefile's orientation.
    const std::string folder = std::string(::testing::TempDir()) + "ora-gdb-" + oratest::RandomWord(6);
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    CGeoDatabaseConnectInfo gdb((folder + "/blocks.mdb").c_str(), 10000);
    ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(gdb), 1);
    {
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(gdb, 3);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(GeoDatabaseExecute(c->m_Connection,
                                       "CREATE TABLE [Blocks] ([OBJECTID] int NOT NULL, [SHAPE] image NULL)"));
        for (const Shape& shape : shapes) {
            CUIntArray parts;
            CArray<double> X, Y, Z, M;
            for (const auto& ring : shape.rings) {
                parts.Add(static_cast<unsigned>(ring.size() / 2));
                // Walks the ring from its last pair to its first to turn it round, as the blob
                // takes the other orientation. With 10 numbers k runs 10, 8, 6, 4, 2; the test k
                // >= 2 keeps k - 2 from going below zero in an unsigned type.
                for (size_t k = ring.size(); k >= 2; k -= 2) {
                    X.Add(ring[k - 2]);
                    Y.Add(ring[k - 1]);
                }
            }
            std::vector<unsigned char> blob;
            ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYGON, parts, X, Y, Z, M, blob));
            ASSERT_TRUE(GeoDatabaseExecute(c->m_Connection, "INSERT INTO [Blocks] VALUES (?, ?)",
                                           {COleVariant(long(shape.id)), COleVariant::Bytes(blob)}));
        }
        ASSERT_TRUE(GeoDatabaseExecute(
            c->m_Connection, "INSERT INTO [GDB_GeomColumns] VALUES ('Blocks', 'SHAPE', 4, -100, -100, 200, 200, 0, 0, 100, 1, 0, 0)"));
        ASSERT_TRUE(GeoDatabaseExecute(c->m_Connection,
                                       "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Blocks', '{x}')"));
        // The rows are committed and the connection closed before the spatial index is made
        // through the description.
        c->m_Connection.CommitTrans();
        GeoDatabaseCloseConnection(c);
    }
    ASSERT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(gdb, "Blocks", 0, 0, 100, nullptr), 1);

    COrbalDatasetSource* oracle = Open("BLOCKS");
    ASSERT_NE(oracle, nullptr);
    Recorder fromOracle;
    oracle->SearchAll(&fromOracle, ORX_SEARCH_GEOMETRY, nullptr);
    // A reader of the other kind, owned by this test and not by the fixture, so it is deleted
    // below.
    COrbalDatasetSource* geodatabase = store->CreateReader(2);
    CString name = "Blocks";
    ASSERT_EQ(store->OpenReader(2, geodatabase, gdb, name, nullptr), 1);
    Recorder fromGdb;
    geodatabase->SearchAll(&fromGdb, ORX_SEARCH_GEOMETRY, nullptr);
    // Compares the order as well as the ids, since both readers must deliver by key.
    EXPECT_EQ(fromOracle.ids, fromGdb.ids);
    for (const Shape& shape : shapes) {
        EXPECT_EQ(fromOracle.parts[shape.id], fromGdb.parts[shape.id]) << shape.id;
        EXPECT_EQ(fromOracle.xs[shape.id], fromGdb.xs[shape.id]) << shape.id;
        EXPECT_EQ(fromOracle.ys[shape.id], fromGdb.ys[shape.id]) << shape.id;
        double a[4], b[4];
        // Whole extents are compared number by number, so a corner that one reader swaps or rounds
        // would be seen.
        ASSERT_EQ(oracle->GetFeatureExtent(shape.id, &a[0], &a[1], &a[2], &a[3]), 1);
        ASSERT_EQ(geodatabase->GetFeatureExtent(shape.id, &b[0], &b[1], &b[2], &b[3]), 1);
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(a[i], b[i]) << shape.id;
        EXPECT_NEAR(oracle->GetFeatureDimension(shape.id), geodatabase->GetFeatureDimension(shape.id),
                    1e-9 * geodatabase->GetFeatureDimension(shape.id));
    }
    // The reader goes first, then the connections, and the folder last, so that nothing still uses
    // the database file when it is removed.
    delete geodatabase;
    GeoDatabaseCloseAllConnections();
    std::system(("rm -rf " + folder).c_str());
}

TEST_F(OracleSpatial, ARowThatDoesNotDecodeEndsTheSearchAsTheEndOfRowsDoes)
{
    MakeClass("TORN", "");
    Insert("TORN", "1, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1), "
                   "MDSYS.SDO_ORDINATE_ARRAY(0,0, 1,0, 1,1, 0,0))");
    // The second ring starts beyond the ordinates.
    Insert("TORN", "2, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1, 99,2003,1), "
                   "MDSYS.SDO_ORDINATE_ARRAY(0,0, 1,0, 1,1, 0,0))");
    Insert("TORN", "3, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1), "
                   "MDSYS.SDO_ORDINATE_ARRAY(5,5, 6,5, 6,6, 5,5))");
    Ok("COMMIT");
    COrbalDatasetSource* r = Open("TORN");
    ASSERT_NE(r, nullptr);
    Recorder rec;
    r->SearchAll(&rec, ORX_SEARCH_EXTENT, nullptr);
    // Row 2 ends the search without an exception, so row 3 is not delivered although it is sound.
    // A caller can't see from the ids alone that the search stopped early.
    EXPECT_EQ(rec.ids, (std::vector<int>{1})) << "the rows before it were delivered";
    // The reader goes on with the next search.
    Recorder byId;
    // Reading by key reaches row 3 past the bad row, while row 2 itself answers 0 as if nothing
    // was found.
    EXPECT_EQ(r->IdentifyByObjectID(&byId, 3, ORX_SEARCH_EXTENT, nullptr), 1);
    EXPECT_EQ(r->IdentifyByObjectID(&byId, 2, ORX_SEARCH_EXTENT, nullptr), 0);
}

TEST_F(OracleSpatial, DisplayDrawsEachRowInItsStyle)
{
    MakeRoads();
    ASSERT_TRUE(COracleSDOUtility::CreateSpatialIndex(&connection, "ROADS", ORX_SDO_RTREE, 0, nullptr));
    COrbalDatasetSource* r = Open("ROADS");
    ASSERT_NE(r, nullptr);
    CRecordingDC dc;
    Recorder styled;
    r->Display(&dc, &styled, 100, 100, 0, 0, 100, 100, "NAME", 0);
    // The value of NAME is handed to the client as the style just before the row is drawn, in key
    // order.
    EXPECT_EQ(styled.styles, (std::vector<std::string>{"Via Roma", "Corso d'Italia", "Viale 100%"}));
    ASSERT_EQ(dc.calls.size(), 3u);
    EXPECT_EQ(dc.calls[0].rfind("PolyPolyline", 0), 0u) << dc.calls[0];
    // Not a field: the fixed style, and a window only draws what it meets.
    CRecordingDC small;
    Recorder fixed;
    // NAM is no field, so the client is asked for the fixed style instead. The window 15 to 35
    // meets road 2 alone, and one drawing call is made.
    r->Display(&small, &fixed, 100, 100, 15, 15, 35, 35, "NAM", 0);
    EXPECT_TRUE(fixed.styles.empty());
    EXPECT_EQ(fixed.ids, (std::vector<int>{2}));
    EXPECT_EQ(small.calls.size(), 1u);
    // Screen searches hand clipped pixels.
    Recorder video;
    r->RangeSearch(&video, 100, 100, 0.0, 0.0, 100.0, 100.0, nullptr, 0);
    EXPECT_EQ(video.ids.size(), 3u);
    Recorder hit;
    // The point (25,20) lies on road 2, which runs from (20,20) to (30,20), so even the small
    // distance of 0.5 finds it.
    EXPECT_EQ(r->Identify(&hit, 100, 100, 0, 0, 100, 100, 25, 20, 0.5, nullptr, 0), 1);
    EXPECT_EQ(hit.ids, (std::vector<int>{2}));
}

TEST_F(OracleSpatial, RequeryRereadsCountsAndExtentsAndValuesAreSharedByEveryReader)
{
    MakeRoads();
    COrbalDatasetSource* r = Open("ROADS");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->SetFilter("\"LANES\" >= 2"), 1);
    EXPECT_EQ(r->GetNumFeatures(), 2);
    CMap<CString, COleVariant> row;
    // Reads row 1 once before the update, so that its old texts are in the reader's memory and the
    // later check shows that they were dropped.
    ASSERT_EQ(r->ReadAttributes(1, row), 1);
    // The change is made on the fixture's session and must be committed before the reader's
    // session can see it. The new road has six lanes and so also passes the filter.
    Ok("UPDATE \"ROADS\" SET \"NAME\" = 'Via Nuova' WHERE \"ID\" = 1");
    Insert("ROADS", "4, 'Strada', 1, 6, 1, NULL, " + Line(60, 60, 70, 70));
    Ok("COMMIT");
    ASSERT_EQ(store->Requery(4, r), 1);
    // Roads 1, 2 and 4 have two lanes or more. Requery keeps the filter in place and counts again;
    // without the filter there are four rows.
    EXPECT_EQ(r->GetNumFeatures(), 3) << "under the filter";
    double x1, y1, x2, y2;
    r->CalculateExtents("", &x1, &y1, &x2, &y2);
    EXPECT_EQ(x2, 100);
    ASSERT_EQ(r->ReadAttributes(1, row), 1);
    EXPECT_STREQ(row["NAME"].strVal, "Via Nuova") << "the attribute texts were dropped";
    r->SetFilter("");
    EXPECT_EQ(r->GetNumFeatures(), 4);

    // One value by index and one by name for every Oracle reader.
    COrbalDatasetSource* second = store->CreateReader(4);
    CGeoDatabaseConnectInfo info = Info();
    CString name = "ROADS";
    ASSERT_EQ(store->OpenReader(4, second, info, name, nullptr), 1);
    // The call returns a reference to one shared value, which the next read by index overwrites,
    // even a read through another reader. After the second call a holds the name of road 2, so a
    // caller must copy the value before it reads again.
    COleVariant& a = r->GetFieldValue(1, 1);
    EXPECT_EQ(&a, &second->GetFieldValue(2, 1));
    EXPECT_STREQ(a.strVal, "Corso d'Italia") << "the last call's value";
    // Reads by name share a value in the same way across all the Oracle readers.
    EXPECT_EQ(&r->GetFieldValue(1, "NAME"), &second->GetFieldValue(1, "NAME"));
    delete second;
}

TEST_F(OracleSpatial, NumbersWithADecimalCommaReadAsNumbers)
{
    MakeRoads();
    // The session writes numbers with a decimal comma.
    ::setenv("NLS_NUMERIC_CHARACTERS", ",.", 1);
    // The variable is set for the logon only. The reader's session keeps the decimal comma after
    // it is unset, and the fixture's session, opened earlier, is not changed by it.
    COrbalDatasetSource* r = Open("ROADS");
    ::unsetenv("NLS_NUMERIC_CHARACTERS");
    ASSERT_NE(r, nullptr);
    CArray<int> keys, fields;
    keys.Add(1);
    fields.Add(2);
    CMap<CString, COleVariant> row;
    CMap<int, CString> raw;
    ASSERT_EQ(r->GetFieldStringMap("WIDTH", raw), 1);
    // A string map hands on the server's text as it is, comma included, while row reads and
    // prefetched values are brought to the form with a point.
    EXPECT_STREQ(raw[1], "1234,50") << "as the session writes it";
    ASSERT_EQ(r->ReadAttributes(1, row), 1);
    EXPECT_STREQ(row["WIDTH"].strVal, "1234.50");
    r->GetFieldValueHint(keys, fields);
    EXPECT_STREQ(r->GetFieldValue(1, 2).strVal, "1234.50");
    CMap<int, double> widths;
    ASSERT_EQ(r->GetFieldDoubleMap("WIDTH", widths), 1);
    EXPECT_DOUBLE_EQ(widths[1], 1234.5);
    // Road 1 from (0,0) to (10,10) is about 14.142 long. If the measure were cut off at the
    // decimal comma it would be 14 and fail here.
    EXPECT_GT(r->GetFeatureDimension(1), 14.14);
    // Through the utility on a session of the test's own.
    Run("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = ',.'");
    EXPECT_EQ(One("SELECT \"WIDTH\" FROM \"ROADS\" WHERE \"ID\" = 1"), "1234,50");
    EXPECT_DOUBLE_EQ(COracleSDOUtility::OCIReadDouble(&connection, "SELECT \"WIDTH\" FROM \"ROADS\" WHERE \"ID\" = 1", 1),
                     1234.5);
}
