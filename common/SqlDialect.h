// The statements of the database-backed vector stores are written for Access
// and SQL Server (bracketed names, TOP n, nvarchar/ntext/image/bit columns,
// index names per table). One rewrite per backend makes them run on the
// engines here: SQLite for the Access kind, PostgreSQL (through ODBC) for the
// SQL Server kind. Texts for a real SQL Server pass unchanged.
//
// On PostgreSQL names are folded to lower case, so that, as on SQL Server,
// they compare without regard to case; names longer than 63 bytes are cut and
// end with a hash of the whole name, the same for every use. Text columns
// become citext (case-insensitive comparison, as SQL Server's default
// collation), with nvarchar(n) checked to n characters.
#pragma once

#include "CString.h"

namespace vortana::db {

class DbSession;

enum class SqlDialect { Native, Sqlite, Postgres };

// The dialect of an open session (Native when null or not recognised).
SqlDialect DialectOf(DbSession* session);

// A name as the dialect writes it in a statement: "[x]" with "]" doubled
// (Native, Sqlite; on Sqlite a name holding "]" goes in backquotes),
// "\"x\"" folded and with '"' doubled (Postgres).
CString DialectQuoteName(SqlDialect dialect, const CString& name);
// A name as the engine stores it (folded and shortened on Postgres; as given
// elsewhere). Catalogue look-ups of names that went through a rewrite use it.
CString DialectStoredName(SqlDialect dialect, const CString& name);
// The engine-wide name of an index that Access and SQL Server keep per table:
// table + "_" + index. Creating, dropping, listing and testing use it.
CString DialectIndexName(const CString& table, const CString& index);

// Rewrites one statement for the dialect (outside string literals only):
//   both:     SELECT [DISTINCT] TOP n ... -> ... LIMIT n; CLUSTERED and
//             NONCLUSTERED dropped; CREATE [UNIQUE] INDEX i ON t and
//             DROP INDEX i ON t / t.i name the index table_i;
//   Postgres: [x] -> "x" folded; nvarchar (n) -> citext checked to n
//             characters; nvarchar, ntext -> citext; image -> bytea;
//             bit -> smallint; SET LOCK_TIMEOUT n -> SET lock_timeout = n;
//             SET TRANSACTION ISOLATION LEVEL ... -> the session's default
//             (SET TRANSACTION READ ONLY / READ WRITE stay as they are).
CString DialectRewrite(SqlDialect dialect, const CString& sql);

}  // namespace vortana::db
