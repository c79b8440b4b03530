// The per-engine rewrite of the Access / SQL Server statement texts.
#include <gtest/gtest.h>

#include <string>

#include "SqlDialect.h"

using namespace vortana::db;

namespace {

// Checks the statement rewriter by exact string comparison, with no database opened. One table
// holds input texts with the result expected for SQLite and for PostgreSQL, while the native
// dialect must return the input unchanged. The second test takes the helpers that quote, prefix
// and shorten names, then rewrites a statement with an overlong name to show that both routes give
// the same stored name.
struct Case {
    const char* in;
    const char* sqlite;
    const char* postgres;
};

TEST(SqlDialect, RewritesPerEngine)
{
    // In the PostgreSQL column, copied words and names are lowered, string literals keep their
    // case, and clauses such as LIMIT and CHECK are added in upper case. The second row shows how
    // the row limit moves: TOP 5 leaves its place behind DISTINCT and becomes LIMIT 5 before the
    // closing semicolon, while 'TOP 3' in the literal is untouched. Index names gain the table
    // name because both engines keep them unique per schema, not per table.
    const Case cases[] = {
        {"SELECT TOP 1 * FROM [GDB_Release]", "SELECT * FROM [GDB_Release] LIMIT 1",
         "select * from \"gdb_release\" LIMIT 1"},
        {"SELECT DISTINCT TOP 5 [a] FROM t WHERE x = 'TOP 3';", "SELECT DISTINCT [a] FROM t WHERE x = 'TOP 3' LIMIT 5;",
         "select distinct \"a\" from t where x = 'TOP 3' LIMIT 5;"},
        {"CREATE UNIQUE INDEX [FDO_ID] ON [GDB_Domains]([ID])",
         "CREATE UNIQUE INDEX [GDB_Domains_FDO_ID] ON [GDB_Domains]([ID])",
         "create unique INDEX \"gdb_domains_fdo_id\" ON \"gdb_domains\"(\"id\")"},
        {"CREATE UNIQUE CLUSTERED INDEX [FDO_OBJECTID] ON [Roads] ([OBJECTID])",
         "CREATE UNIQUE INDEX [Roads_FDO_OBJECTID] ON [Roads] ([OBJECTID])",
         "create unique INDEX \"roads_fdo_objectid\" ON \"roads\" (\"objectid\")"},
        {"DROP INDEX [SRID_Index] ON [GDB_GeomColumns]", "DROP INDEX [GDB_GeomColumns_SRID_Index]",
         "drop INDEX \"gdb_geomcolumns_srid_index\""},
        {"DROP INDEX Roads.FDO_ID", "DROP INDEX [Roads_FDO_ID]", "drop INDEX \"roads_fdo_id\""},
        {"CREATE TABLE [T] ([Name] nvarchar (255) NOT NULL, [Txt] ntext NULL, [B] image NULL, [F] bit NOT NULL)",
         "CREATE TABLE [T] ([Name] nvarchar (255) NOT NULL, [Txt] ntext NULL, [B] image NULL, [F] bit NOT NULL)",
         "create table \"t\" (\"name\" citext CHECK (char_length(\"name\") <= 255) not null, \"txt\" citext null, "
         "\"b\" bytea null, \"f\" smallint not null)"},
        {"SET LOCK_TIMEOUT 999", "SET LOCK_TIMEOUT 999", "SET lock_timeout = 999"},
        {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
         "SET SESSION CHARACTERISTICS AS TRANSACTION isolation level read uncommitted"},
        // Type words are types only in table definitions.
        {"SELECT image, bit FROM t", "SELECT image, bit FROM t", "select image, bit from t"},
        {"ALTER TABLE [T] ADD [Pic] image NULL", "ALTER TABLE [T] ADD [Pic] image NULL",
         "alter table \"t\" add \"pic\" bytea null"},
        {"SET TRANSACTION READ ONLY", "SET TRANSACTION READ ONLY", "set transaction read only"},
        // Names hold their closing character doubled; literals are left alone.
        {"SELECT [a]]b] FROM [x\"y] WHERE n = '[k]'", "SELECT `a]b` FROM [x\"y] WHERE n = '[k]'",
         "select \"a]b\" from \"x\"\"y\" where n = '[k]'"},
        {"SELECT \"Quoted\" FROM t", "SELECT [Quoted] FROM t", "select \"quoted\" from t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DialectRewrite(SqlDialect::Sqlite, c.in), c.sqlite) << c.in;
        EXPECT_EQ(DialectRewrite(SqlDialect::Postgres, c.in), c.postgres) << c.in;
        EXPECT_EQ(DialectRewrite(SqlDialect::Native, c.in), c.in);
    }
}

TEST(SqlDialect, NamesAndLongNames)
{
    EXPECT_EQ(DialectQuoteName(SqlDialect::Native, "a]b"), "[a]]b]");
    // SQLite's brackets take no "]": backquotes then.
    EXPECT_EQ(DialectQuoteName(SqlDialect::Sqlite, "a]b`c"), "`a]b``c`");
    EXPECT_EQ(DialectQuoteName(SqlDialect::Sqlite, "a'b"), "[a'b]");
    // PostgreSQL quoting lowers the name as well as doubling the inner quote: a quoted name is
    // case-sensitive there, so differing spellings would miss each other.
    EXPECT_EQ(DialectQuoteName(SqlDialect::Postgres, "A\"b"), "\"a\"\"b\"");
    EXPECT_EQ(DialectIndexName("Roads", "FDO_ID"), "Roads_FDO_ID");
    EXPECT_EQ(DialectStoredName(SqlDialect::Sqlite, "MixedCase"), "MixedCase");
    // Over 63 bytes: cut, with a hash of the whole name, the same every time
    // and different for names that share the first bytes.
    const std::string longA(70, 'a'), longB = std::string(69, 'a') + "b";
    // The names differ only in byte 70, so a plain cut to 63 would make them equal.
    const CString a = DialectStoredName(SqlDialect::Postgres, longA.c_str());
    const CString b = DialectStoredName(SqlDialect::Postgres, longB.c_str());
    EXPECT_EQ(a.GetLength(), 63);
    EXPECT_EQ(b.GetLength(), 63);
    EXPECT_NE(a, b);
    // The upper-case spelling must give the same name, so letter case may not influence the hash.
    EXPECT_EQ(a, DialectStoredName(SqlDialect::Postgres, CString(longA.c_str()).MakeUpper()));
    EXPECT_EQ(DialectRewrite(SqlDialect::Postgres, ("SELECT * FROM [" + longA + "]").c_str()),
              "select * from \"" + a + "\"");
    // Exactly 63 bytes still fits, so the name is only lowered and gets no hash.
    EXPECT_EQ(DialectStoredName(SqlDialect::Postgres, std::string(63, 'X').c_str()), CString(std::string(63, 'x').c_str()));
}

}  // namespace
