// Small pieces that the GeoDatabase writer and lock manager share for work
// inside a pooled connection's transaction.
#pragma once

#include <vector>

#include "AdoConnection.h"
#include "CString.h"
#include "GeoDatabaseSql.h"
#include "OrxExport.h"

// A statement-level undo point in the connection's transaction. A failed
// statement on PostgreSQL spoils the whole transaction unless it ran behind
// one; on SQLite it bounds what a failing multi-statement step leaves. When
// the object goes away without Keep() the work since it began is undone, so
// no half-written record survives a failure or an exception. On an engine
// without savepoints (a genuine server behind the native dialect) it does
// nothing.
class QZORX_API GeoDatabaseSavepoint {
public:
    GeoDatabaseSavepoint(CAdoConnection& connection, const char* name);
    ~GeoDatabaseSavepoint();
    GeoDatabaseSavepoint(const GeoDatabaseSavepoint&) = delete;
    GeoDatabaseSavepoint& operator=(const GeoDatabaseSavepoint&) = delete;
    // Keeps the work (releases the undo point); false when that failed.
    bool Keep();
    // Undoes the work now; the object may then be kept or dropped.
    void Undo();
    bool Active() const { return m_active; }

private:
    bool run(const CString& sql);
    CAdoConnection& m_c;
    CString m_name;
    bool m_active = false;
};

// A name bracketed for the statement texts, each dot-separated part on its
// own ("owner.table" -> "[owner].[table]"), "]" doubled inside a part; the
// dialect rewrite turns it into the engine's quoting.
QZORX_API CString GeoDatabaseBracketName(const CString& name);

// Runs a statement whose failure is expected and harmless (quiet, behind a
// savepoint); true when it succeeded.
QZORX_API bool GeoDatabaseExecuteUnchecked(CAdoConnection& connection, const CString& sql,
                                 const std::vector<COleVariant>& params = {});
// The same for a query.
QZORX_API bool GeoDatabaseQueryUnchecked(CAdoConnection& connection, const CString& sql,
                               const std::vector<COleVariant>& params, GeoDatabaseRows& rows);
// Whether a table (or view) exists, by the name the engine keeps.
QZORX_API bool GeoDatabaseTableExists(CAdoConnection& connection, const CString& name);
