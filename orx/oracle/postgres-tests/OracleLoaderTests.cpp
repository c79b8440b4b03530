// The bulk loader on the PostgreSQL stand-in: the script, control and data
// files byte for byte for every geometry family, both modes, the renaming of
// fields, the decimal comma, the failures that throw, and the values a
// record cannot carry as they are.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AdoException.h"
#include "Home.h"
#include "OracleSDOLoader.h"
#include "OracleSDOUtility.h"
#include "OracleTestSupport.h"

using oratest::OracleStand;

namespace {

// Binary mode keeps line ends as they are on disk, which a byte for byte comparison needs. A file
// that cannot be opened reads as an empty string.
std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The type numbers are matched to columns by the script expected in the first test: 200 and 202
// become VARCHAR2 of the given size, 3 NUMBER(12,0), 5 NUMBER, 7 DATE and 2 NUMBER(5,0).
_ADO_FIELD Field(const char* name, long type, long size = 0)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    return f;
}

// Thirty digits show the binary value behind a decimal such as 0.0005, tail included, so the
// expected text is made with the same format instead of being typed in. A value that is exact in
// binary stays short: 0.25 prints as 0.25.
std::string Tol(double t)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.30G", t);
    return b;
}

// Input for AddFeature: parts holds the number of points in each part, and the coordinates of all
// parts follow one another in x and y. z and m stay empty.
struct Shape {
    CUIntArray parts;
    CArray<double> x, y, z, m;
    Shape(std::initializer_list<unsigned> p, std::initializer_list<double> xy)
    {
        for (unsigned v : p) parts.Add(v);
        // Pairs are split by turns: {1, 2, 3, 4} gives x = {1, 3} and y = {2, 4}.
        bool isX = true;
        for (double v : xy) {
            (isX ? x : y).Add(v);
            isX = !isX;
        }
    }
};

}  // namespace

class OracleLoader : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        if (HasFatalFailure()) return;
        Connect();
        // The random word gives each test its own folder, so files left by one cannot satisfy the
        // checks of another.
        dir = std::filesystem::path(::testing::TempDir()) / ("ora-loader-" + oratest::RandomWord(8));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        OracleStand::TearDown();
    }

    CGeoDatabaseConnectInfo Info() { return CGeoDatabaseConnectInfo(oratest::kSource, user.c_str(), password.c_str(), 10000); }
    // The tests hand the loader the .shp path, and the files it writes share that path with
    // another extension: load.sql, load.ctl and load.dat.
    std::string Path(const char* ext) { return (dir / (std::string("load") + ext)).string(); }

    // The opening of the control file up to the key column; the caller adds the other columns. The
    // mode is TRUNCATE after BeginCreate and APPEND after BeginAppend. The CONTINUEIF line joins a
    // line that starts with # to the record before it, which is why attribute lines in the data
    // files begin with a space and geometry lines with #.
    std::string Header(const char* mode, const char* table)
    {
        return "LOAD DATA \n INFILE \"" + Path(".dat") + "\"\n BADFILE \"" + Path(".bad") + "\"\n DISCARDFILE \"" +
               Path(".dsc") + "\"\n " + mode + "\n CONTINUEIF NEXT(1:1) = '#'\n INTO TABLE " + table +
               "\n FIELDS TERMINATED BY '|' OPTIONALLY ENCLOSED BY '\"'\n TRAILING NULLCOLS (\n"
               "   OBJECTID INTEGER EXTERNAL,\n";
    }

    // A class made as the loader's script makes one, with rows up to `maxId`.
    void MakeLoadedClass(const char* table, int maxId)
    {
        // The name is used bare here and inside a quoted literal in the metadata row below, so
        // callers pass it in upper case to make the two agree.
        Ok(std::string("CREATE TABLE ") + table + " (OBJECTID NUMBER(12,0) PRIMARY KEY, NAME VARCHAR2(20), "
           "SCORE NUMBER, SHAPE MDSYS.SDO_GEOMETRY)");
        Ok(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(maxId) +
           ", 'x', 1, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1), "
           "MDSYS.SDO_ORDINATE_ARRAY(0,0,5,5)))");
        // The bounds 0 to 5 and the tolerance 0.0005 are what the append test later expects to
        // find widened and kept.
        Ok(std::string("INSERT INTO USER_SDO_GEOM_METADATA VALUES ('") + table +
           "', 'SHAPE', MDSYS.SDO_DIM_ARRAY(MDSYS.SDO_DIM_ELEMENT('X', 0, 5, 0.0005), "
           "MDSYS.SDO_DIM_ELEMENT('Y', 0, 5, 0.0005)), NULL)");
        Ok("COMMIT");
    }

    std::filesystem::path dir;
};

// Runs one create from start to end and compares the files in full. The fields are picked to
// collide: with each other, with the loader's own key and with the geometry column.
TEST_F(OracleLoader, CreateWritesScriptControlAndDataFilesForAPolygonClass)
{
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("Name", 200, 20));
    // A repeated name gets an underscore, so this column becomes Name_.
    fields.Add(Field("Name", 202, 10));
    // OBJECTID is the key that the loader numbers itself, so a source field of that name moves to
    // OBJECTID_. In the same way shape gives way to the geometry column.
    fields.Add(Field("OBJECTID", 3));
    fields.Add(Field("shape", 5));
    fields.Add(Field("Born", 7));
    fields.Add(Field("Flag", 11));  // no column type for it: left out
    fields.Add(Field("Small", 2));
    COracleSDOLoader loader;
    CGeoDatabaseConnectInfo info = Info();
    // A tolerance of 0 leaves the choice to the loader, and the script then shows 5e-6. The table
    // and geometry names come out in upper case.
    ASSERT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "parcels", fields, SHP_POLYGON, 0, "shape"), 1);
    EXPECT_EQ(loader.GetFeatureType(), FEATURE_POLYGON);

    // Clockwise outer ring and counter-clockwise hole.
    Shape poly({5, 5}, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0, 2, 2, 4, 2, 4, 4, 2, 4, 2, 2});
    CMap<CString, COleVariant> values;
    // Values are matched to fields by source name without regard to case, so this one fills both
    // Name and Name_. It holds the delimiter and a quote, so it must come out enclosed, with the
    // quote doubled.
    values["NAME"] = COleVariant("a|b\"c");
    values["objectid"] = COleVariant(7L);
    values["Shape"] = COleVariant(12.5);
    values["Small"] = COleVariant(3L);
    values["unknown"] = COleVariant("dropped");
    ASSERT_EQ(loader.AddFeature(poly.parts, poly.x, poly.y, poly.z, poly.m, values), 1);
    // With no values at all, the record still carries its key and six empty fields, one for each
    // column.
    CMap<CString, COleVariant> none;
    // Two clockwise rings.
    Shape two({4, 4}, {0, 0, 0, 1, 1, 0, 0, 0, 5, 5, 5, 6, 6, 5, 5, 5});
    ASSERT_EQ(loader.AddFeature(two.parts, two.x, two.y, two.z, two.m, none), 1);
    CArray<double> empty;
    // The parts promise eight points but x is empty. The feature is refused, and the data file
    // below must show no trace of it.
    EXPECT_EQ(loader.AddFeature(two.parts, empty, two.y, two.z, two.m, none), 0);
    ASSERT_EQ(loader.End(), 1);
    EXPECT_EQ(loader.IsOpen(), 0);
    // A second End finds nothing open and reports 0.
    EXPECT_EQ(loader.End(), 0);

    EXPECT_EQ(ReadText(Path(".sql")),
              "CREATE TABLE PARCELS (\n  OBJECTID NUMBER(12,0),\n  Name VARCHAR2(20),\n  Name_ VARCHAR2(10),\n"
              "  OBJECTID_ NUMBER(12,0),\n  shape_ NUMBER,\n  Born DATE,\n  Small NUMBER(5,0),\n"
              "  SHAPE MDSYS.SDO_GEOMETRY);\n\n"
              "ALTER TABLE PARCELS\n   add constraint PARCELS_PK primary key (OBJECTID);\n\n"
              "DELETE FROM USER_SDO_GEOM_METADATA \n    WHERE TABLE_NAME = 'PARCELS' AND COLUMN_NAME = 'SHAPE' ;\n\n"
              "INSERT INTO USER_SDO_GEOM_METADATA (TABLE_NAME, COLUMN_NAME, DIMINFO) \n  VALUES ('PARCELS', 'SHAPE', \n"
              "    MDSYS.SDO_DIM_ARRAY \n      (MDSYS.SDO_DIM_ELEMENT('X', 0, 10, " + Tol(5e-6) + "), \n"
              "       MDSYS.SDO_DIM_ELEMENT('Y', 0, 10, " + Tol(5e-6) + ")  \n      ) \n     ); \nCOMMIT; \n");
    EXPECT_EQ(ReadText(Path(".ctl")),
              Header("TRUNCATE", "PARCELS") +
                  "   Name  NULLIF Name = BLANKS,\n   Name_  NULLIF Name_ = BLANKS,\n   OBJECTID_,\n   shape_,\n"
                  "   Born,\n   Small,\n"
                  "  SHAPE COLUMN OBJECT \n   (\n     SDO_GTYPE       INTEGER EXTERNAL, \n     SDO_ELEM_INFO   VARRAY "
                  "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL), \n     SDO_ORDINATES   VARRAY "
                  "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL) \n   )\n)\n");
    // Rings come out in reverse order, the outer one counter-clockwise and the hole clockwise. The
    // hole starts at 5 * 2 + 1 = 11. Two clockwise rings are two outer rings, hence type 2007,
    // with the second at 4 * 2 + 1 = 9. Ordinates go four to a line, and a slash after the last
    // bar ends each array.
    EXPECT_EQ(ReadText(Path(".dat")),
              " 1|\"a|b\"\"c\"|\"a|b\"\"c\"|7|12.5||3|\n"
              "# 2003|1|1003|1|11|2003|1|/\n"
              "#0|0|10|0|\n#10|10|0|10|\n#0|0|2|2|\n#2|4|4|4|\n#4|2|2|2|/\n"
              " 2|||||||\n"
              "# 2007|1|1003|1|9|1003|1|/\n"
              "#0|0|1|0|\n#0|1|0|0|\n#5|5|6|5|\n#5|6|5|5|/\n");
    // The loader names the loader's own files but never makes them.
    EXPECT_FALSE(std::filesystem::exists(Path(".bad")));
    EXPECT_FALSE(std::filesystem::exists(Path(".dsc")));
    EXPECT_FALSE(std::filesystem::exists(Path(".log")));
}

// Each case expects one whole data file, so the table shows side by side how the families differ.
// In the two-part line the second part starts at ordinate 3 * 2 + 1 = 7, and the type stays 2002.
TEST_F(OracleLoader, RecordsOfEveryFamilyWithAndWithoutTheDecimalComma)
{
    struct Case {
        EnumShapeType type;
        Shape shape;
        int decimalComma;
        const char* data;
    } cases[] = {
        {SHP_POINT, Shape({1}, {12.5, -3.25}), 0, " 1|12.5|\n# 2001|12.5|-3.25|\n"},
        {SHP_POINT, Shape({1}, {12.5, -3.25}), 1, " 1|12,5|\n# 2001|12,5|-3,25|\n"},
        // Z and M values are not written: the 2-D forms stand.
        {SHP_POINT_Z, Shape({1}, {1, 2}), 0, " 1|12.5|\n# 2001|1|2|\n"},
        {SHP_MULTIPOINT, Shape({5}, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}), 0,
         " 1|12.5|\n# 2005|1|1|5|/\n#1|1|2|2|\n#3|3|4|4|\n#5|5|/\n"},
        {SHP_POLYLINE, Shape({5}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}), 0,
         " 1|12.5|\n# 2002|1|2|1|/\n#0|0|1|1|\n#2|2|3|3|\n#4|4|/\n"},
        {SHP_POLYLINE_ZM, Shape({3, 4}, {0, 0, 1, 1, 2, 2, 5, 5, 6, 6, 7, 7, 8, 8}), 1,
         " 1|12,5|\n# 2002|1|2|1|7|2|1|/\n#0|0|1|1|\n#2|2|5|5|\n#6|6|7|7|\n#8|8|/\n"},
        {SHP_POLYGON_Z, Shape({4}, {0.5, 0, 0, 1, 1, 0, 0.5, 0}), 1,
         " 1|12,5|\n# 2003|1|1003|1|/\n#0,5|0|1|0|\n#0|1|0,5|0|/\n"},
    };
    // All cases write to the same paths, so a match also shows that a new create replaces the
    // files of the one before.
    for (auto& c : cases) {
        COracleSDOLoader loader;
        CGeoDatabaseConnectInfo info = Info();
        CArray<_ADO_FIELD> fields;
        fields.Add(Field("V", 5));
        ASSERT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), c.decimalComma, "fam", fields, c.type, 0.25, "geom"),
                  1);
        CMap<CString, COleVariant> values;
        // 12.5 has a fraction, so the decimal sign shows in the attribute as well as in the
        // coordinates.
        values["v"] = COleVariant(12.5);
        ASSERT_EQ(loader.AddFeature(c.shape.parts, c.shape.x, c.shape.y, c.shape.z, c.shape.m, values), 1);
        ASSERT_EQ(loader.End(), 1);
        EXPECT_EQ(ReadText(Path(".dat")), c.data) << c.type;
        const std::string control = ReadText(Path(".ctl"));
        const bool pointBlock = control.find("SDO_POINT COLUMN OBJECT") != std::string::npos;
        // Single points go into the point block of the control file. Multipoints use the two
        // arrays, like lines and polygons.
        EXPECT_EQ(pointBlock, c.type == SHP_POINT || c.type == SHP_POINT_Z) << c.type;
        // The caller's tolerance is the one written.
        EXPECT_NE(ReadText(Path(".sql")).find(", " + Tol(0.25) + ")"), std::string::npos) << c.type;
    }
}

// With no feature to set them, the bounds keep their starting values, the lower one far above the
// upper, and are written like that. The control file then has no columns but the key and the
// point.
TEST_F(OracleLoader, EndWithoutFeaturesWritesTheEmptyBounds)
{
    COracleSDOLoader loader;
    CGeoDatabaseConnectInfo info = Info();
    CArray<_ADO_FIELD> fields;
    ASSERT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "EMPTY", fields, SHP_POINT, 0, "GEOM"), 1);
    ASSERT_EQ(loader.End(), 1);
    const std::string sql = ReadText(Path(".sql"));
    EXPECT_NE(sql.find("MDSYS.SDO_DIM_ELEMENT('X', 10000000000, -10000000000, " + Tol(5e-6) + ")"), std::string::npos)
        << sql;
    EXPECT_EQ(ReadText(Path(".ctl")),
              Header("TRUNCATE", "EMPTY") +
                  "   GEOM COLUMN OBJECT \n   (\n     SDO_GTYPE INTEGER EXTERNAL, \n     SDO_POINT COLUMN OBJECT \n"
                  "       (X FLOAT EXTERNAL, \n        Y FLOAT EXTERNAL) \n   )\n)\n");
}

TEST_F(OracleLoader, CreateDropsAPlainTableOfTheNameAndRefusesAFeatureClass)
{
    Ok("CREATE TABLE OLDONE (A NUMBER)");
    Ok("COMMIT");
    CArray<_ADO_FIELD> fields;
    // The same connection details serve for the plain table and for the feature class below.
    CGeoDatabaseConnectInfo info = Info();
    {
        COracleSDOLoader loader;
        ASSERT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "OLDONE", fields, SHP_POLYLINE, 0, "GEOM"), 1);
        loader.End();
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // script begins with the DROP.
        EXPECT_EQ(ReadText(Path(".sql")).rfind("DROP TABLE OLDONE;\n\nCREATE TABLE OLDONE (\n", 0), 0u);
    }
    // Unlike OLDONE, this table has a geometry column and a metadata row, which make it a feature
    // class. It is asked for in lower case below and must still be recognised.
    MakeLoadedClass("ROADS", 3);
    COracleSDOLoader loader;
    try {
        loader.BeginCreate(info, Path(".shp").c_str(), 0, "roads", fields, SHP_POLYLINE, 0, "GEOM");
        ADD_FAILURE() << "no exception";
    } catch (CAdoException& e) {
        EXPECT_STREQ(e.m_szMessage, "Cannot create FeatureClass");
        EXPECT_STREQ(e.m_szSource, "COracleSDOLoader::BeginCreate");
        EXPECT_STREQ(e.m_szDescription, "Feature already exists in database");
    }
    // The loader is used again for the calls below, so a refused create has to leave it closed and
    // ready for another.
    EXPECT_EQ(loader.IsOpen(), 0);
    // Shape types without a table form, a database that is not there, and
    // names that cannot stand unquoted in a script.
    EXPECT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "NEWONE", fields, SHP_NULL, 0, "GEOM"), 0);
    EXPECT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "NEWONE", fields, static_cast<EnumShapeType>(31), 0,
                                 "GEOM"),
              0);
    CGeoDatabaseConnectInfo wrong(oratest::kSource, user.c_str(), "not-the-password", 10000);
    EXPECT_EQ(loader.BeginCreate(wrong, Path(".shp").c_str(), 0, "NEWONE", fields, SHP_POINT, 0, "GEOM"), 0);
    // The script writes table names without quotes, so a name with spaces or punctuation would
    // change its statements. BeginCreate answers 0 instead.
    EXPECT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "X (A NUMBER); DROP TABLE ROADS", fields, SHP_POINT,
                                 0, "GEOM"),
              0);
    CArray<_ADO_FIELD> odd;
    // Field names go into the script in the same way and are held to the same rule.
    odd.Add(Field("A NUMBER); DROP TABLE ROADS; --", 3));
    EXPECT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "NEWONE", odd, SHP_POINT, 0, "GEOM"), 0);
    // The folder does not exist, so the output files cannot be opened.
    EXPECT_EQ(loader.BeginCreate(info, (dir / "missing" / "load.shp").c_str(), 0, "NEWONE", fields, SHP_POINT, 0,
                                 "GEOM"),
              0);
    EXPECT_EQ(loader.IsOpen(), 0);
}

// Checks what an append takes over from the existing table: the next key, the shape type, the
// columns and the tolerance.
TEST_F(OracleLoader, AppendContinuesTheKeysAndKeepsTheTolerance)
{
    MakeLoadedClass("ROADS", 41);
    COracleSDOLoader loader;
    CGeoDatabaseConnectInfo info = Info();
    // No shape type, fields or tolerance are passed; they have to come from the database. The 1
    // turns on the decimal comma.
    ASSERT_EQ(loader.BeginAppend(info, Path(".shp").c_str(), 1, "ROADS"), 1);
    EXPECT_EQ(loader.GetShapeType(), SHP_POLYLINE);
    // The line reaches past the old bounds at the left and at the top, so the script has to change
    // one limit on each axis.
    Shape line({2}, {-1, 2, 3.5, 9});
    CMap<CString, COleVariant> values;
    values["score"] = COleVariant(2.5);
    values["name"] = COleVariant("Via 1.5");
    ASSERT_EQ(loader.AddFeature(line.parts, line.x, line.y, line.z, line.m, values), 1);
    ASSERT_EQ(loader.End(), 1);
    // The highest key was 41, so the record gets 42. The decimal comma changes the number 2.5 and
    // the coordinates but leaves the text Via 1.5 alone. Values follow the table's column order,
    // not the order in which they were set.
    EXPECT_EQ(ReadText(Path(".dat")), " 42|Via 1.5|2,5|\n# 2002|1|2|1|/\n#-1|2|3,5|9|/\n");
    EXPECT_EQ(ReadText(Path(".ctl")),
              Header("APPEND", "ROADS") +
                  "   NAME  NULLIF NAME = BLANKS,\n   SCORE,\n"
                  "   SHAPE COLUMN OBJECT \n   (\n     SDO_GTYPE       INTEGER EXTERNAL, \n     SDO_ELEM_INFO   VARRAY "
                  "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL), \n     SDO_ORDINATES   VARRAY "
                  "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL) \n   )\n)\n");
    // An append makes no table; it only replaces the metadata row. X joins 0 to 5 with -1 to 3.5
    // and gives -1 to 5; Y joins 0 to 5 with 2 to 9 and gives 0 to 9.
    EXPECT_EQ(ReadText(Path(".sql")),
              "DELETE FROM USER_SDO_GEOM_METADATA \n    WHERE TABLE_NAME = 'ROADS' AND COLUMN_NAME = 'SHAPE' ;\n\n"
              "INSERT INTO USER_SDO_GEOM_METADATA (TABLE_NAME, COLUMN_NAME, DIMINFO) \n  VALUES ('ROADS', 'SHAPE', \n"
              "    MDSYS.SDO_DIM_ARRAY \n      (MDSYS.SDO_DIM_ELEMENT('X', -1, 5, " + Tol(0.0005) + "), \n"
              "       MDSYS.SDO_DIM_ELEMENT('Y', 0, 9, " + Tol(0.0005) + ")  \n      ) \n     ); \nCOMMIT; \n");
}

TEST_F(OracleLoader, AppendFailuresThrowTheirTexts)
{
    // NOKEY is a registered feature class whose key is called ID, so it passes the search for the
    // class and fails at the search for OBJECTID.
    Ok("CREATE TABLE NOKEY (ID NUMBER(10,0) PRIMARY KEY, SHAPE MDSYS.SDO_GEOMETRY)");
    Ok("INSERT INTO USER_SDO_GEOM_METADATA VALUES ('NOKEY', 'SHAPE', MDSYS.SDO_DIM_ARRAY("
       "MDSYS.SDO_DIM_ELEMENT('X', 0, 5, 0.5), MDSYS.SDO_DIM_ELEMENT('Y', 0, 5, 0.5)), NULL)");
    Ok("COMMIT");
    // The name with quotes in it must be looked up as plain text and get the same answer as a
    // table that does not exist. The last row names an existing table, so its failure can come
    // only from the password.
    struct Case {
        const char* table;
        bool wrongPassword;
        const char* message;
        const char* description;
    } cases[] = {
        {"NOSUCH", false, "Cannot append data to Feature Class", "FeatureClass soesn't exist in Oracle database"},
        {"NOKEY' OR 'A'='A", false, "Cannot append data to Feature Class",
         "FeatureClass soesn't exist in Oracle database"},
        {"NOKEY", false, "Column OBJECTID not found", "Destination FeatureClass doesn't have column OBJECTID"},
        {"NOKEY", true, "Cannot connect to Oracle", "Data source doesn't exist or wrong userid/password"},
    };
    for (const auto& c : cases) {
        COracleSDOLoader loader;
        CGeoDatabaseConnectInfo info(oratest::kSource, user.c_str(), c.wrongPassword ? "wrong" : password.c_str(),
                                     10000);
        try {
            loader.BeginAppend(info, Path(".shp").c_str(), 0, c.table);
            ADD_FAILURE() << c.table << ": no exception";
        } catch (CAdoException& e) {
            // The texts are compared letter by letter, so a change of wording in the loader has to
            // be made here too.
            EXPECT_STREQ(e.m_szMessage, c.message);
            EXPECT_STREQ(e.m_szSource, "COracleSDOLoader::BeginAppend");
            EXPECT_STREQ(e.m_szDescription, c.description);
            // The password never reaches the texts of a failure.
            EXPECT_EQ(std::string(e.m_szDescription).find(password), std::string::npos);
        }
        // A failed append leaves the loader closed, even though it ended by an exception.
        EXPECT_EQ(loader.IsOpen(), 0);
    }
}

// A line break inside a value would end the line in the data file, and the rest, not starting with
// #, would read as a new record. The loader therefore refuses the whole feature.
TEST_F(OracleLoader, AValueWithALineBreakRefusesItsFeatureAndIsLogged)
{
    COracleSDOLoader loader;
    CGeoDatabaseConnectInfo info = Info();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NOTE", 200, 40));
    ASSERT_EQ(loader.BeginCreate(info, Path(".shp").c_str(), 0, "NOTES", fields, SHP_POINT, 0, "GEOM"), 1);
    Shape p({1}, {1, 2});
    CMap<CString, COleVariant> values;
    values["NOTE"] = COleVariant("two\nlines");
    EXPECT_EQ(loader.AddFeature(p.parts, p.x, p.y, p.z, p.m, values), 0);
    values["NOTE"] = COleVariant("one line");
    // The refused feature uses up no key and leaves no partial record, so this one is written with
    // key 1.
    EXPECT_EQ(loader.AddFeature(p.parts, p.x, p.y, p.z, p.m, values), 1);
    ASSERT_EQ(loader.End(), 1);
    EXPECT_EQ(ReadText(Path(".dat")), " 1|one line|\n# 2001|1|2|\n");
    const std::string log = ReadText(vortana::LogsFolder() / "Qzorx.log");
    // The log gives the table, the feature and the field, enough to find the value in the source.
    // Its feature 1 is the refused one, though the data file's record 1 is the feature after it.
    EXPECT_NE(log.find("NOTES: feature 1, field NOTE"), std::string::npos) << log;
}
