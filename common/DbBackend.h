// The engines under CAdoConnection and CAdoRecordset. A connection string of
// the ADO kinds picks a backend:
//   - Jet (both versions): an SQLite file with the name in "Data source";
//   - the dBase driver through MSDASQL: the .dbf files of a folder as tables;
//   - sqloledb (SQL Server) and OraOLEDB (Oracle): ODBC, through the driver
//     template of profile/odbc.ini (see OdbcConnectionString);
//   - any ODBC string ("Driver=..." or "DSN=...", or MSDASQL with other
//     extended properties): ODBC as given.
// Backend calls raise AdoError on failure. Values always travel as bound
// parameters, never pasted into SQL.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "AdoTypes.h"
#include "Variant.h"

struct sqlite3;

namespace vortana::db {

enum class DbKind { None, Access97, Access2000, DBase, SqlServer, Oracle, Odbc };

// One column of a result.
struct FieldInfo {
    CString name;
    long type = adEmpty;      // DataTypeEnum
    long definedSize = 0;
    int precision = 0;
    int scale = 0;
    long attributes = 0;      // FieldAttributeEnum bits
    CString baseTable;        // the table the column comes from, when known
};

// A forward-reading result of a query.
class DbCursor {
public:
    virtual ~DbCursor() = default;
    virtual const std::vector<FieldInfo>& Fields() const = 0;
    // The next row into row (one value per field). False after the last row.
    virtual bool Fetch(std::vector<COleVariant>& row) = 0;
    // The number of rows the result holds when the engine knows it before
    // they are read (a hint for storage; -1 when unknown).
    virtual long RowCountHint() const { return -1; }
};

struct CatalogTable {
    CString name;
    CString type;  // "TABLE", "VIEW", "SYSTEM TABLE", "LINK", ...
};

struct CatalogIndex {
    CString name;
    bool primaryKey = false;
    bool unique = false;
    long indexNulls = 0;
    std::vector<CString> columns;
};

// A transaction of its own on a further connection to the same server, for
// writing many rows at once. Rolled back unless committed, and when it goes.
class DbBulkTransaction {
public:
    virtual ~DbBulkTransaction() = default;
    // Runs one statement in the server's own syntax; $1, $2, ... stand for
    // the texts in params. Throws AdoError when it fails.
    virtual void Execute(const CString& sql, const std::vector<std::string>& params = {}) = 0;
    // Runs a "COPY ... FROM STDIN" statement fed with rows in the server's
    // text format (tab-separated, one line a row). Throws AdoError.
    virtual void Copy(const CString& sql, const std::string& rows) = 0;
    // Runs statements in the server's own syntax, separated by semicolons
    // and without parameters, in one exchange with the server: the first
    // that fails stops the rest (its failure thrown as AdoError). A COMMIT
    // among them commits; the connection stays until Commit or the end.
    virtual void ExecuteScript(const CString& sql);
    // The same in steps: CopyBegin starts the statement, each CopyPut sends
    // more rows (the server stores them meanwhile), CopyEnd waits for the
    // server to have stored them all. Nothing else runs on the transaction
    // in between. A failure, also one of a row sent earlier, is thrown by
    // CopyEnd at the latest (AdoError).
    virtual void CopyBegin(const CString& sql);
    virtual void CopyPut(const std::string& rows);
    virtual void CopyEnd();
    // Runs a "COPY ... TO STDOUT" statement and hands each row, in the
    // format the statement asks for, to row as the server sends it (the
    // server goes on producing rows meanwhile). row returns false to stop
    // reading: the statement is then cancelled and the transaction can only
    // end. Throws AdoError.
    virtual void CopyOut(const CString& sql, const std::function<bool(const char* data, size_t size)>& row) = 0;
    virtual void Commit() = 0;
};

// An open backend connection.
class DbSession {
public:
    virtual ~DbSession() = default;
    virtual DbKind Kind() const = 0;
    virtual void Close() = 0;
    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void RollbackTrans() = 0;
    virtual void SetIsolationLevel(long level) = 0;
    // Runs one statement; the number of records it changed (-1 when it
    // changes none by nature, such as a query).
    virtual long Execute(const CString& sql, const std::vector<COleVariant>& params = {}) = 0;
    virtual std::unique_ptr<DbCursor> Query(const CString& sql, const std::vector<COleVariant>& params = {}) = 0;
    // A whole table. A name already in brackets or quotes is used as given.
    virtual std::unique_ptr<DbCursor> OpenTable(const CString& table);
    // Lets this connection see at once what other connections wrote.
    virtual void RefreshCache() {}
    virtual CString QuoteIdentifier(const CString& name) const;

    // Catalogue. The base forms report that the backend cannot list.
    virtual std::vector<CatalogTable> Tables();
    virtual std::vector<CatalogIndex> Indexes(const CString& table);
    // The row identity the last INSERT of this connection gave (engines with
    // row identities; 0 elsewhere).
    virtual int64_t LastInsertRowId() { return 0; }
    // The server product behind the connection ("PostgreSQL", "Microsoft SQL
    // Server", "Oracle"); empty for the embedded engines.
    virtual CString DbmsName() { return CString(); }
    // A bulk transaction on the same server as this connection, or null when
    // the backend has none for it (then the rows go through Execute).
    virtual std::unique_ptr<DbBulkTransaction> BeginBulkTransaction() { return nullptr; }
};

struct OpenOptions {
    long mode = adModeRead;
    long connectionTimeout = 10;  // seconds
    long commandTimeout = 10;     // seconds; 0 waits without limit
};

// Opens the backend that the connection string names. Raises AdoError.
std::shared_ptr<DbSession> OpenSession(const CString& connectionString, const OpenOptions& options);

// The kind a connection string names (None when no backend serves it).
DbKind KindOfConnectionString(const CString& connectionString);

// Connection string parts: "key = value" pairs separated by ';'; values may
// be quoted with '"' or '\'' (doubled quotes inside) or braced ({...}).
// Keys compare without regard to case; the first of equal keys wins.
class ConnectionParts {
public:
    explicit ConnectionParts(const CString& text);
    bool Has(const char* key) const;
    CString Get(const char* key) const;  // empty when absent
    const std::vector<std::pair<CString, CString>>& Items() const { return m_items; }

private:
    std::vector<std::pair<CString, CString>> m_items;
};

// A value as an ODBC connection string carries it: braced when it holds
// characters that would end or change the attribute.
CString OdbcValue(const CString& value);

// The ODBC connection string for an SQL Server or Oracle kind connection
// string. The driver templates come from profile/odbc.ini:
//   [SqlServer]
//   Template=Driver={ODBC Driver 18 for SQL Server};Server={server};Database={database};Uid={user};Pwd={password};
//   IntegratedTemplate=Driver={ODBC Driver 18 for SQL Server};Server={server};Database={database};Trusted_Connection=Yes;
//   [Oracle]
//   Template=Driver={Oracle};Dbq={server};Uid={user};Pwd={password};
// {server} is the data source as given, {host} and {port} its parts around
// ',' or ':', {login} the user running the program. A connection string
// holding Integrated Security='SSPI' uses IntegratedTemplate.
CString OdbcConnectionString(const CString& connectionString);

// A bulk transaction on the server that a connection string of the SQL
// Server kind names, opened straight away, without an ODBC session first:
// null when its ODBC string does not name a PostgreSQL driver with only a
// server, port, database, user, password and SSL mode (the settings a
// session's bulk transactions use). Raises AdoError when the login fails.
std::unique_ptr<DbBulkTransaction> OpenServerBulkTransaction(const CString& connectionString,
                                                             const OpenOptions& options);

// Backend entry points.
std::shared_ptr<DbSession> OpenSqliteSession(const CString& path, const OpenOptions& options, DbKind kind);
std::shared_ptr<DbSession> OpenOdbcSession(const CString& odbcString, const OpenOptions& options, DbKind kind);
std::shared_ptr<DbSession> OpenDbaseSession(const CString& folder, const OpenOptions& options);
// A session over an SQLite connection made elsewhere (the dBase backend runs
// its SQL on an in-memory one).
std::shared_ptr<DbSession> WrapSqliteConnection(std::shared_ptr<sqlite3> db, DbKind kind);

// A bulk load's write connection to an SQLite file commits through a
// write-ahead log; the file goes back to its rollback journal when its last
// connection in this program closes (or a later one, while another program
// still has it open). False, and nothing changed, for any other session, a
// file on a network file system, or one that refused the log.
bool UseWriteAheadLogForLoad(DbSession& session);

// Errors the backends raise for themselves.
[[noreturn]] void RaiseLayerError(uint32_t code, const CString& description);

}  // namespace vortana::db
