// The client stand-in's statement rewriting and its reading of row texts.
#include <gtest/gtest.h>

#include "CompositeText.h"
#include "PgOciSql.h"

using pgoci::RewriteStatement;
using pgoci::StatementKind;

// Compares whole statements, so untouched spacing and letter case are checked too. Quoted names
// swap their case because Oracle folds unquoted names to upper case and Postgres to lower: "ROADS"
// becomes "roads" and so still meets an unquoted Roads. Mixed case swaps letter by letter, "Roads"
// to "rOADS", and text inside string literals stays as it is.
TEST(StandInRewrite, OnlyWhatPostgresNeedsChanges)
{
    struct Case {
        const char* oracle;
        const char* postgres;
    };
    // TRUE takes the place of a row limit so that the WHERE or AND before it stays valid, and the
    // strict form loses one: rownum < 3 gives LIMIT 2. Type names change in definitions only, so
    // number and date in a select list stay. Array constructors get an explicit cast, which an
    // empty array needs because Postgres cannot infer its element type.
    const Case cases[] = {
        {"SELECT * FROM \"ROADS\"", "SELECT * FROM \"roads\""},
        {"SELECT * FROM \"roads\"", "SELECT * FROM \"ROADS\""},
        {"SELECT * FROM \"Roads\"", "SELECT * FROM \"rOADS\""},
        {"SELECT * FROM Roads WHERE name = '\"ROADS\"'", "SELECT * FROM Roads WHERE name = '\"ROADS\"'"},
        {"SELECT roads_seq.NEXTVAL FROM dual", "SELECT mdsys.oracle_nextval('roads_seq') FROM dual"},
        {"SELECT \"Seq\".currval FROM dual", "SELECT mdsys.oracle_currval('sEQ') FROM dual"},
        {"SELECT id FROM t WHERE rownum = 1", "SELECT id FROM t WHERE TRUE LIMIT 1"},
        {"SELECT id FROM t WHERE a > 0 AND rownum <= 25", "SELECT id FROM t WHERE a > 0 AND TRUE LIMIT 25"},
        {"SELECT id FROM t WHERE ROWNUM < 3", "SELECT id FROM t WHERE TRUE LIMIT 2"},
        {"SELECT rownum FROM t WHERE rownum = 2", "SELECT rownum FROM t WHERE rownum = 2"},
        {"ALTER TABLE \"ROADS\" ADD (\"NOTE\" VARCHAR2(40), \"W\" NUMBER(10,2))",
         "ALTER TABLE \"roads\" ADD COLUMN \"note\" varchar(40), ADD COLUMN \"w\" numeric(10,2)"},
        {"ALTER TABLE t ADD (d DATE)", "ALTER TABLE t ADD COLUMN d timestamp(0)"},
        {"ALTER TABLE t ADD c NUMBER", "ALTER TABLE t ADD c numeric"},
        {"SELECT TO_DATE('2020-01-02', 'YYYY-MM-DD'), NVL(a, 0), SYSDATE FROM t",
         "SELECT mdsys.to_date('2020-01-02', 'YYYY-MM-DD'), COALESCE(a, 0), LOCALTIMESTAMP(0) FROM t"},
        {"CREATE TABLE t (a NUMBER(10,2), b VARCHAR2(20), c DATE)",
         "CREATE TABLE t (a numeric(10,2), b varchar(20), c timestamp(0))"},
        {"SELECT number, date FROM t", "SELECT number, date FROM t"},
        {"INSERT INTO t VALUES (SDO_GEOMETRY(2002, NULL, NULL, SDO_ELEM_INFO_ARRAY(1,2,1), "
         "MDSYS.SDO_ORDINATE_ARRAY(0,0,1,-1.5e3)))",
         "INSERT INTO t VALUES (SDO_GEOMETRY(2002, NULL, NULL, ARRAY[1,2,1]::numeric[], "
         "ARRAY[0,0,1,-1.5e3]::float8[]))"},
        {"SELECT SDO_ORDINATE_ARRAY() FROM dual", "SELECT '{}'::float8[] FROM dual"},
        {"INSERT INTO m VALUES ('T', 'G', SDO_DIM_ARRAY(SDO_DIM_ELEMENT('X', 0, 1, 0.5)), NULL)",
         "INSERT INTO m VALUES ('T', 'G', ARRAY[SDO_DIM_ELEMENT('X', 0, 1, 0.5)]::mdsys.sdo_dim_element[], NULL)"},
        {"UPDATE t SET a = :1 WHERE b = :name AND c = 'x:y'", "UPDATE t SET a = $1 WHERE b = $2 AND c = 'x:y'"},
        {"SELECT 1 FROM dual; ", "SELECT 1 FROM dual"},
        {"SELECT a -- comment \"X\"\nFROM t", "SELECT a  \nFROM t"},
    };
    for (const Case& c : cases) EXPECT_EQ(RewriteStatement(c.oracle).sql, c.postgres) << c.oracle;
}

// Kinds are recognised whatever the letter case and despite leading blanks, as "commit" and "
// Rollback" show.
TEST(StandInRewrite, StatementKinds)
{
    const auto session = RewriteStatement("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = ',.'");
    EXPECT_EQ(session.kind, StatementKind::Session);
    // The setting holds two characters, the decimal mark first and the group separator second, so
    // ',.' yields a comma.
    EXPECT_EQ(session.decimalMark, ',');
    // 0 tells that the session statement did not set a decimal mark.
    EXPECT_EQ(RewriteStatement("alter session set nls_date_format = 'YYYY'").decimalMark, 0);
    EXPECT_EQ(RewriteStatement("ALTER TABLE t ADD c NUMBER").kind, StatementKind::Definition);
    EXPECT_EQ(RewriteStatement("commit").kind, StatementKind::Commit);
    EXPECT_EQ(RewriteStatement("COMMIT WORK").kind, StatementKind::Commit);
    EXPECT_EQ(RewriteStatement(" Rollback").kind, StatementKind::Rollback);
    EXPECT_EQ(RewriteStatement("create table t (a number)").kind, StatementKind::Definition);
    EXPECT_EQ(RewriteStatement("DROP INDEX x").kind, StatementKind::Definition);
    EXPECT_EQ(RewriteStatement("INSERT INTO t VALUES (1)").kind, StatementKind::Other);
    const auto placeholders = RewriteStatement("UPDATE t SET a = :1 WHERE b = :name").placeholders;
    // Names are kept without their colon in order of appearance, so entry 0 belongs to $1 and
    // entry 1 to $2.
    EXPECT_EQ(placeholders, (std::vector<std::string>{"1", "name"}));
}

TEST(StandInRewrite, SpatialIndexAndFilter)
{
    const auto index = RewriteStatement(
        "CREATE INDEX \"ROADS_SIDX\" ON roads (geom) INDEXTYPE IS MDSYS.SPATIAL_INDEX PARAMETERS('sdo_level=8')");
    EXPECT_TRUE(index.spatialIndex);
    EXPECT_EQ(index.kind, StatementKind::Definition);
    // The recorded names are in Postgres case and without quotes, while the statement text below
    // keeps the quotes.
    EXPECT_EQ(index.index.index, "roads_sidx");
    EXPECT_EQ(index.index.table, "roads");
    EXPECT_EQ(index.index.column, "geom");
    // The index is built on the conversion expression, not on the bare column. Postgres uses such
    // an index only for queries containing the same expression, so this text and the filter's
    // below have to change together. The PARAMETERS clause is dropped.
    EXPECT_EQ(index.sql, "CREATE INDEX \"roads_sidx\" ON roads USING gist (mdsys.sdo_to_postgis(geom))");

    const auto filter = RewriteStatement(
        "SELECT id FROM \"ROADS\" r WHERE id > :1 AND SDO_FILTER(r.geom, SDO_GEOMETRY(2003, NULL, NULL, "
        "SDO_ELEM_INFO_ARRAY(1,1003,3), SDO_ORDINATE_ARRAY(:x0, :y0, :x1, :y1)), 'querytype=window') = 'TRUE' "
        "AND name = :2");
    ASSERT_EQ(filter.filters.size(), 1u);
    // The filter names its column through the alias r, which has to be traced back to the table in
    // the FROM clause.
    EXPECT_EQ(filter.filters[0].table, "roads");
    EXPECT_EQ(filter.filters[0].column, "geom");
    // Numbering follows position, not the name: the four window corners come before :2, which
    // therefore becomes $6.
    EXPECT_EQ(filter.placeholders, (std::vector<std::string>{"1", "x0", "y0", "x1", "y1", "2"}));
    // The && operator compares bounding boxes and is itself a boolean, so both the query type
    // argument and the comparison with 'TRUE' disappear.
    EXPECT_EQ(filter.sql,
              "SELECT id FROM \"roads\" r WHERE id > $1 AND (mdsys.sdo_to_postgis(r.geom) && "
              "mdsys.sdo_to_postgis(SDO_GEOMETRY(2003, NULL, NULL, ARRAY[1,1003,3]::numeric[], "
              "ARRAY[$2, $3, $4, $5]::float8[]))) AND name = $6");
}

TEST(StandInRowTexts, GeometryAndDimensionTexts)
{
    pgoci::GeometryValue g;
    // The five fields are type, SRID, point, element information and ordinates. A field with
    // nothing between its commas is null, as the point is here.
    ASSERT_TRUE(pgoci::ParseGeometry("(2003,8307,,\"{1,1003,3}\",\"{0,0,1e-05,5.5}\")", g));
    EXPECT_EQ(*g.gtype, 2003);
    EXPECT_EQ(*g.srid, 8307);
    EXPECT_TRUE(g.pointNull);
    ASSERT_EQ(g.ordinates.size(), 4u);
    EXPECT_EQ(*g.ordinates[2], 1e-05);
    // The same object is filled again, so the arrays of the first text must not survive. The
    // nested point shows the null rule one level down: nothing after its last comma leaves z
    // without a value.
    ASSERT_TRUE(pgoci::ParseGeometry("(2001,,\"(1.5,-2,)\",,)", g));
    EXPECT_FALSE(g.pointNull);
    EXPECT_EQ(*g.x, 1.5);
    EXPECT_FALSE(g.z.has_value());
    EXPECT_TRUE(g.elemInfoNull);
    pgoci::GeometryValue back;
    // Going out and back in checks the meaning without fixing how numbers are spelled in the text.
    ASSERT_TRUE(pgoci::ParseGeometry(pgoci::FormatGeometry(g), back));
    EXPECT_EQ(*back.y, -2);

    std::vector<pgoci::DimElementValue> dims;
    // The second name is escaped twice, once as a record field and once as an array element.
    // Removing the array's layer leaves ("Y \"q\"",-90,90,), and removing the record's layer
    // leaves Y "q".
    ASSERT_TRUE(pgoci::ParseDimArray("{\"(X,-180,180,0.005)\",\"(\\\"Y \\\\\\\"q\\\\\\\"\\\",-90,90,)\"}", dims));
    ASSERT_EQ(dims.size(), 2u);
    EXPECT_EQ(*dims[0].name, "X");
    EXPECT_EQ(*dims[1].name, "Y \"q\"");
    EXPECT_FALSE(dims[1].tolerance.has_value());
    std::vector<pgoci::DimElementValue> again;
    ASSERT_TRUE(pgoci::ParseDimArray(pgoci::FormatDimArray(dims), again));
    EXPECT_EQ(*again[1].name, "Y \"q\"");
}

TEST(StandInRowTexts, MalformedTextsAreRefused)
{
    // Each text breaks the format in its own way, among them a missing field, an unclosed brace or
    // parenthesis, text after the end, a point with two coordinates instead of three, a null
    // inside the element information and a backslash with nothing after it. Numbers must be
    // finite: nan is refused, and so is 1e999, which exceeds the range of a double.
    const char* bad[] = {
        "",
        "(",
        "(2003,,,\"{1,1003,3}\")",
        "(2003,,,\"{1,1003,3}\",\"{0,0,1,x}\")",
        "(2003,,,\"{1,1003,3}\",\"{0,0,1,1}\"",
        "(2003,,,\"{1,1003,3}\",\"{0,0,1,1}\")trailing",
        "(2003,,,\"{1,1003,3\",\"{0,0,1,1}\")",
        "(2003,,,\"{1,,3}\",\"{0,0,1,1}\")",
        "(nan,,,,)",
        "(1e999,,,,)",
        "(2003,,\"(1,2)\",,)",
        "(2003,,,\"{1,1003,3}\",\"{0,0,1,1}\\",
    };
    for (const char* text : bad) {
        pgoci::GeometryValue g;
        EXPECT_FALSE(pgoci::ParseGeometry(text, g)) << text;
    }
    std::vector<pgoci::DimElementValue> dims;
    // A null element and an element with three of its four fields are refused, whereas an array
    // without elements is valid.
    EXPECT_FALSE(pgoci::ParseDimArray("{NULL}", dims));
    EXPECT_FALSE(pgoci::ParseDimArray("{\"(X,1,2)\"}", dims));
    EXPECT_TRUE(pgoci::ParseDimArray("{}", dims));
    // The vector went through two refused texts before this one and still has to end up empty.
    EXPECT_TRUE(dims.empty());
}
