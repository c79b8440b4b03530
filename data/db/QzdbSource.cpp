/*
 * Translates a source's kind and texts into connection settings, table names and query text, and
 * offers small checks on an open recordset. The functions keep no state of their own: connection,
 * recordset and time of the last requery are passed in by the caller. PrepareConnection comes
 * before opening, while QueryForConnection has to run afterwards, since it asks the live
 * connection which server answered.
 */
#include "QzdbSource.h"

#include <cmath>

#include "QzdbText.h"
#include "QzdbUi.h"

namespace qzdb_detail {

void PrepareConnection(CAdoConnection& connection, int kind, const SourceTexts& t)
{
    switch (kind) {
    case KindDbf: connection.SetDBF(t.filePath); break;
    case KindAccess97: connection.SetACCESS97(t.filePath); break;
    case KindAccess2000: connection.SetACCESS2000(t.filePath); break;
    case KindOracle: connection.SetORACLE(t.dataSource, t.user, t.password); break;
    case KindSqlServer: connection.SetSQLSERVER(t.serverName, t.databaseName, t.user, t.password); break;
    // Custom sources and unknown kinds land here. No setter runs, so the flags and data source
    // left by an earlier kind are cleared by hand; otherwise a reused connection would keep its
    // Access or Oracle mark beside the new string.
    default:
        connection.m_bAccess97 = connection.m_bAccess2000 = connection.m_bDBase = 0;
        connection.m_bSQLServer = connection.m_bOracle = 0;
        connection.m_strDataSource.Empty();
        connection.m_strConnectionString = t.connectionString;
        break;
    }
}

CString WrappedTableName(int kind, const CString& table)
{
    // A blank is the sole trigger for wrapping: Legend1 stays bare, while Legend Map becomes
    // [Legend Map] for Access.
    if (table.Find(' ') < 0) return table;
    if (kind == KindAccess97 || kind == KindAccess2000) return QzdbBracketName(table);
    if (kind == KindOracle) return QzdbQuoteName(table);
    return table;
}

CString OpenedTableName(int kind, const CString& table)
{
    if (kind == KindSqlServer) {
        CString t = table;
        t.Trim();
        // The length check keeps a lone "[" from passing as a pair. For "[a]]b]" the inner text is
        // "a]]b", which becomes the bare name "a]b".
        if (t.GetLength() >= 2 && t[0] == '[' && t.Right(1) == "]") {
            CString inner = t.Mid(1, t.GetLength() - 2);
            inner.Replace("]]", "]");
            return inner;
        }
        return t;
    }
    return WrappedTableName(kind, table);
}

CString QueryForConnection(CAdoConnection& connection, int kind, const CString& query)
{
    // Before the connection is open there is no server name to ask for, so the text goes back
    // unchanged.
    if (kind != KindSqlServer || !connection.m_pConnection) return query;
    CString dbms = connection.m_pConnection->DbmsName();
    dbms.MakeLower();
    if (dbms.Find("sql server") >= 0) return query;
    return QzdbBracketsToQuotes(query);
}

bool IsNumericAdoType(long type)
{
    // Lists the types that are not numeric; a type code missing from the list counts as numeric.
    switch (type) {
    case 0: case 6: case 7: case 8: case 9: case 10: case 12: case 13: case 64: case 72:
    case 128: case 129: case 130: case 132: case 133: case 134: case 135: case 136: case 138: case 139:
    case 200: case 201: case 202: case 203: case 204: case 205:
        return false;
    default:
        return true;
    }
}

long long SecondsSince(const COleDateTime& moment)
{
    // Date values count in days, hence the factor 86400. A difference of 119.9 seconds truncates
    // to 119, and a clock set back gives a negative count, which reaches no timeout.
    const double days = COleDateTime::GetCurrentTime().Value() - moment.Value();
    return static_cast<long long>(std::trunc(days * 86400.0));
}

void RequeryWhenDue(CAdoRecordset& recordset, int requery, unsigned timeout, COleDateTime& last)
{
    if (requery && SecondsSince(last) >= static_cast<long long>(timeout)) {
        QzdbWaitCursor wait;
        recordset.Requery();
        // Taken after the requery, so its duration does not eat into the next interval, and set
        // whatever Requery returns. With a timeout of 0, each call requeries unless the clock went
        // back.
        last = COleDateTime::GetCurrentTime();
    }
}

void ForgetUnusedSettings(long kind, CString& filePath, CString& dataSource, CString& serverName,
                          CString& databaseName, CString& user, CString& password, CString& connectionString)
{
    // Keeps texts of a previously chosen kind, such as an Oracle password, from lingering after a
    // switch to dBase. An unknown kind loses nothing.
    switch (kind) {
    case KindDbf: case KindAccess97: case KindAccess2000:
        dataSource.Empty(); serverName.Empty(); databaseName.Empty(); user.Empty(); password.Empty();
        connectionString.Empty();
        break;
    case KindOracle: filePath.Empty(); serverName.Empty(); databaseName.Empty(); connectionString.Empty(); break;
    case KindSqlServer: filePath.Empty(); dataSource.Empty(); connectionString.Empty(); break;
    case KindCustom:
        filePath.Empty(); dataSource.Empty(); serverName.Empty(); databaseName.Empty(); user.Empty();
        password.Empty();
        break;
    default: break;
    }
}

long FieldSize(CAdoRecordset& recordset, long index, unsigned* scale, unsigned* precision)
{
    long defined = 0, actual = 0, s = 0, p = 0;
    // On failure scale and precision are left untouched, so callers should preset them.
    if (!recordset.GetFieldSize(index, &defined, &actual, &s, &p)) return 0;
    if (scale) *scale = static_cast<unsigned>(s);
    if (precision) *precision = static_cast<unsigned>(p);
    return defined;
}

}  // namespace qzdb_detail
