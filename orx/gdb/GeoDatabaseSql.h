// Statements of the GeoDatabase classes: written once in the Access and SQL
// Server texts, rewritten for the engine behind the connection (see
// SqlDialect.h), values bound as parameters. Failures are reported through
// the database layer like its own (exception or quiet failure).
#pragma once

#include <cstdint>
#include <vector>

#include "AdoConnection.h"
#include "DbBackend.h"
#include "OrxExport.h"
#include "SqlDialect.h"

QZORX_API vortana::db::SqlDialect GeoDatabaseDialect(CAdoConnection& connection);
// The name quoted for the connection's engine (brackets or double quotes,
// the closing character doubled).
QZORX_API CString GeoDatabaseQuoteIdentifier(CAdoConnection& connection, const CString& name);

QZORX_API BOOL GeoDatabaseExecute(CAdoConnection& connection, const CString& sql,
                        const std::vector<COleVariant>& params = {});

// A whole result, read at once.
struct QZORX_API GeoDatabaseRows {
    std::vector<vortana::db::FieldInfo> fields;
    std::vector<std::vector<COleVariant>> rows;
    // The column of that name, without regard to case (names come back
    // folded from some engines); the first match after a qualified
    // "table.column" is the column itself. -1 when absent.
    int Column(const char* name, int from = 0) const;
};

QZORX_API BOOL GeoDatabaseQuery(CAdoConnection& connection, const CString& sql, const std::vector<COleVariant>& params,
                      GeoDatabaseRows& rows);

// A whole number held by the variant (any of its integer kinds), false for
// every other kind.
bool GeoDatabaseWholeNumber(const COleVariant& v, int64_t& out);

// One SQLite pragma set for a step and put back after it: when the
// connection is SQLite and the pragma reads `when`, it is set to `during`
// and, once the scope ends (whatever the step's outcome), to `after`.
// Other engines and other values are left alone; failures are quiet.
class SqlitePragmaScope {
public:
    SqlitePragmaScope(CAdoConnection& c, const char* pragma, long when, const char* during, const char* after);
    ~SqlitePragmaScope() { End(); }
    SqlitePragmaScope(const SqlitePragmaScope&) = delete;
    SqlitePragmaScope& operator=(const SqlitePragmaScope&) = delete;
    // Puts the pragma back now rather than at the scope's end.
    void End();

protected:
    // For a scope that decides its values itself (Read, then Set).
    explicit SqlitePragmaScope(CAdoConnection& c) : m_c(c) {}
    // The pragma's number on an SQLite connection; false on any other
    // engine or a failure.
    bool Read(const char* pragma, long& value);
    // Runs "PRAGMA pragma = during" and keeps "PRAGMA pragma = after" for
    // the end; false (nothing kept) when it fails.
    bool Set(const char* pragma, const CString& during, const CString& after);

private:
    CAdoConnection& m_c;
    CString m_restore;
};
