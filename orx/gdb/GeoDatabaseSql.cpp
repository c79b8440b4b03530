#include "GeoDatabaseSql.h"

#include <strings.h>

#include "AdoException.h"

using namespace vortana::db;

SqlDialect GeoDatabaseDialect(CAdoConnection& connection) { return DialectOf(connection.m_pConnection.get()); }

CString GeoDatabaseQuoteIdentifier(CAdoConnection& connection, const CString& name)
{
    return DialectQuoteName(GeoDatabaseDialect(connection), name);
}

BOOL GeoDatabaseExecute(CAdoConnection& connection, const CString& sql, const std::vector<COleVariant>& params)
{
    if (!connection.m_pConnection) return FALSE;
    try {
        connection.m_pConnection->Execute(DialectRewrite(GeoDatabaseDialect(connection), sql), params);
        return TRUE;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL GeoDatabaseQuery(CAdoConnection& connection, const CString& sql, const std::vector<COleVariant>& params,
                      GeoDatabaseRows& rows)
{
    // Emptied before the connection check, so no earlier result survives a FALSE return.
    rows = GeoDatabaseRows();
    if (!connection.m_pConnection) return FALSE;
    try {
        auto cursor = connection.m_pConnection->Query(DialectRewrite(GeoDatabaseDialect(connection), sql), params);
        rows.fields = cursor->Fields();
        std::vector<COleVariant> row;
        while (cursor->Fetch(row)) rows.rows.push_back(row);
        return TRUE;
    } catch (const AdoError& e) {
        // A fetch can fail midway; the partial rows are dropped before reporting, which may itself
        // throw.
        rows = GeoDatabaseRows();
        ReportAdoError(e);
        return FALSE;
    }
}

int GeoDatabaseRows::Column(const char* name, int from) const
{
    // With fields A, ID, B, id, a search for "id" gives 1, and from 2 it gives 3. A negative start
    // becomes a huge index and gives -1.
    for (size_t i = static_cast<size_t>(from); i < fields.size(); ++i)
        if (strcasecmp(fields[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

bool GeoDatabaseWholeNumber(const COleVariant& v, int64_t& out)
{
    switch (v.vt) {
    case VT_I2: out = v.iVal; return true;
    case VT_I4: case VT_INT: out = v.lVal; return true;
    case VT_I8: out = v.llVal; return true;
    case VT_UI1: out = v.bVal; return true;
    case VT_I1: out = v.cVal; return true;
    case VT_UI2: out = v.uiVal; return true;
    case VT_UI4: case VT_UINT: out = static_cast<int64_t>(v.ulVal); return true;
    // Null, text and floating values end here, with out left unassigned.
    default: return false;
    }
}

SqlitePragmaScope::SqlitePragmaScope(CAdoConnection& c, const char* pragma, long when, const char* during,
                                     const char* after)
    : m_c(c)
{
    long now = 0;
    // A failed read keeps nothing to restore, so End then does nothing.
    if (Read(pragma, now) && now == when) Set(pragma, during, after);
}

bool SqlitePragmaScope::Read(const char* pragma, long& value)
{
    if (!m_c.m_pConnection || GeoDatabaseDialect(m_c) != vortana::db::SqlDialect::Sqlite) return false;
    AdoQuietScope quiet;
    try {
        auto cursor = m_c.m_pConnection->Query(CString("PRAGMA ") + pragma, {});
        std::vector<COleVariant> row;
        if (!cursor->Fetch(row) || row.empty()) return false;
        value = VariantToLong(row[0]);
        return true;
    } catch (const AdoError&) {
        return false;
    }
}

bool SqlitePragmaScope::Set(const char* pragma, const CString& during, const CString& after)
{
    if (!m_c.m_pConnection) return false;
    AdoQuietScope quiet;
    try {
        m_c.m_pConnection->Execute(CString("PRAGMA ") + pragma + " = " + during, {});
        // Kept only once the change succeeded; a second Set replaces the earlier restore.
        m_restore = CString("PRAGMA ") + pragma + " = " + after;
        return true;
    } catch (const AdoError&) {
        return false;
    }
}

void SqlitePragmaScope::End()
{
    if (m_restore.IsEmpty() || !m_c.m_pConnection) return;
    const CString restore = m_restore;
    // Emptied before running, so the destructor after an explicit End does not restore twice, even
    // when this attempt fails.
    m_restore.Empty();
    AdoQuietScope quiet;
    try {
        m_c.m_pConnection->Execute(restore, {});
    } catch (const AdoError&) {
    }
}
