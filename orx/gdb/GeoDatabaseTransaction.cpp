/*
 * Runs work behind savepoints in a connection's open transaction and forms the names that go into
 * statement texts. The two unchecked helpers create a savepoint object, run their statement and
 * call Keep on success; on failure they just return, and the destructor does the rollback.
 */
#include "GeoDatabaseTransaction.h"

#include "AdoTable.h"

using vortana::db::SqlDialect;

GeoDatabaseSavepoint::GeoDatabaseSavepoint(CAdoConnection& connection, const char* name) : m_c(connection), m_name(name)
{
    const SqlDialect d = GeoDatabaseDialect(m_c);
    if (d == SqlDialect::Native || !m_c.m_pConnection) return;
    // When this fails m_active stays false: Undo then does nothing and Keep reports true.
    m_active = run("SAVEPOINT " + m_name);
}

GeoDatabaseSavepoint::~GeoDatabaseSavepoint()
{
    // Undo leaves m_active set because ROLLBACK TO keeps the savepoint itself, which Keep then
    // releases.
    if (m_active) Undo();
    if (m_active) Keep();
}

bool GeoDatabaseSavepoint::run(const CString& sql)
{
    try {
        m_c.m_pConnection->Execute(sql, {});
        return true;
    } catch (const AdoError&) {
        return false;
    }
}

bool GeoDatabaseSavepoint::Keep()
{
    if (!m_active) return true;
    // Cleared before the release runs, so the destructor does not try again after a failed one.
    m_active = false;
    return run("RELEASE SAVEPOINT " + m_name);
}

void GeoDatabaseSavepoint::Undo()
{
    if (m_active) run("ROLLBACK TO SAVEPOINT " + m_name);
}

CString GeoDatabaseBracketName(const CString& name)
{
    CString out;
    int start = 0;
    const int n = name.GetLength();
    // Runs one step past the end to close the last part: "a.b]c" gives "[a].[b]]c]", and an empty
    // name gives "[]".
    for (int i = 0; i <= n; ++i) {
        if (i < n && name[i] != '.') continue;
        CString part = name.Mid(start, i - start);
        part.Replace("]", "]]");
        if (!out.IsEmpty() || start > 0) out += ".";
        out += "[" + part + "]";
        start = i + 1;
    }
    return out;
}

bool GeoDatabaseExecuteUnchecked(CAdoConnection& connection, const CString& sql, const std::vector<COleVariant>& params)
{
    // Declared before the savepoint, hence destroyed after it, so the rollback is quiet too.
    AdoQuietScope quiet;
    GeoDatabaseSavepoint point(connection, "gdb_unchecked");
    if (!GeoDatabaseExecute(connection, sql, params)) return false;
    point.Keep();
    return true;
}

bool GeoDatabaseQueryUnchecked(CAdoConnection& connection, const CString& sql, const std::vector<COleVariant>& params,
                               GeoDatabaseRows& rows)
{
    AdoQuietScope quiet;
    GeoDatabaseSavepoint point(connection, "gdb_unchecked");
    if (!GeoDatabaseQuery(connection, sql, params, rows)) return false;
    point.Keep();
    return true;
}

bool GeoDatabaseTableExists(CAdoConnection& connection, const CString& name)
{
    return ADO_ExistTable(connection, vortana::db::DialectStoredName(GeoDatabaseDialect(connection), name)) != 0;
}
