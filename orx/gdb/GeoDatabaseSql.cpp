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
    rows = GeoDatabaseRows();
    if (!connection.m_pConnection) return FALSE;
    try {
        auto cursor = connection.m_pConnection->Query(DialectRewrite(GeoDatabaseDialect(connection), sql), params);
        rows.fields = cursor->Fields();
        std::vector<COleVariant> row;
        while (cursor->Fetch(row)) rows.rows.push_back(row);
        return TRUE;
    } catch (const AdoError& e) {
        rows = GeoDatabaseRows();
        ReportAdoError(e);
        return FALSE;
    }
}

int GeoDatabaseRows::Column(const char* name, int from) const
{
    for (size_t i = static_cast<size_t>(from); i < fields.size(); ++i)
        if (strcasecmp(fields[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}
