/*
 * Looks up, creates and changes tables, columns and indexes over a connection that is either local
 * (a database session) or remote (requests to a gateway). The free functions need only a
 * connection; CAdoTable works on the one table its Open found. A local open keeps the session and
 * table name, and asks the database for columns and indexes again at each call. A remote open
 * keeps just the field list and engine flags of the reply, so column and index changes are refused
 * there. An AdoError ends in the public calls, which turn it into FALSE, 0 or an empty value.
 */
#include "AdoInternal.h"
#include "AdoTable.h"

#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>

#include "AdoGateway.h"
#include "DbfTable.h"
#include "Encoding.h"
#include "HttpGet.h"
#include "PathResolve.h"

using namespace vortana::db;

namespace {

const char* const kSource = kAdoLayerSource;

// Builds the error without throwing it, so the throw stays visible at the place where the look-up
// failed.
AdoError notFound()
{
    return AdoError(AdoE_ItemNotFound, kSource,
                    "Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

// The comment names the public call that failed and is set before the error is reported. Private
// helpers therefore pass the name of the public method they serve, not their own.
void report(const char* comment, const AdoError& e)
{
    SetAdoTraceComment(comment);
    ReportAdoError(e);
}

bool usable(CAdoConnection& c) { return c.IsOpen(); }

// Raises instead of returning null, so callers use the result unchecked, but they must call it
// inside their try block for the error to become a return value.
std::shared_ptr<DbSession> session(CAdoConnection& c)
{
    if (!c.m_pConnection) throw AdoError(AdoE_ObjectClosed, kSource, "Operation is not allowed when the object is closed.");
    return c.m_pConnection;
}

bool sameName(const CString& a, const CString& b) { return a.CompareNoCase(b) == 0; }

// The SQL type of a column on each kind of engine.
CString sizeText(const char* name, long size, long fallback)
{
    CString s;
    s.Format("%s(%ld)", name, size > 0 ? size : fallback);
    return s;
}

// Narrow and wide texts share one type name here, so adChar and adWChar both become CHAR. A type
// without a case of its own ends as VARCHAR, in this function and, under the engine's own name for
// it, in the three that follow.
CString accessType(long type, long size)
{
    switch (type) {
    case adSmallInt: return "SMALLINT";
    case adInteger: return "INTEGER";
    case adSingle: return "SINGLE";
    case adDouble: return "DOUBLE";
    case adCurrency: return "CURRENCY";
    case adDate: case adDBTimeStamp: return "DATETIME";
    case adDBDate: return "DATE";
    case adDBTime: return "TIME";
    case adBoolean: return "YESNO";
    case adDecimal: case adNumeric: return "DECIMAL";
    case adTinyInt: case adUnsignedTinyInt: return "BYTE";
    case adBigInt: return "BIGINT";
    case adGUID: return "GUID";
    case adBinary: return sizeText("BINARY", size, 510);
    case adVarBinary: return sizeText("VARBINARY", size, 510);
    case adLongVarBinary: return "LONGBINARY";
    case adChar: case adWChar: return sizeText("CHAR", size, 255);
    case adLongVarChar: case adLongVarWChar: return "MEMO";
    default: return sizeText("VARCHAR", size, 255);
    }
}

// PostgreSQL has no one-byte integer and no sized binary type, so the tiny integers widen to
// SMALLINT and every binary type becomes BYTEA, its size dropped. Currency needs NUMERIC(19,4): a
// 64-bit count of ten-thousandths reaches 922337203685477.5807, which is 15 digits before the
// point and 4 after.
CString postgresType(long type, long size)
{
    switch (type) {
    case adSmallInt: case adTinyInt: case adUnsignedTinyInt: return "SMALLINT";
    case adInteger: return "INTEGER";
    case adSingle: return "REAL";
    case adDouble: return "DOUBLE PRECISION";
    case adCurrency: return "NUMERIC(19,4)";
    case adDate: case adDBTimeStamp: return "TIMESTAMP";
    case adDBDate: return "DATE";
    case adDBTime: return "TIME";
    case adBoolean: return "BOOLEAN";
    case adDecimal: case adNumeric: return "NUMERIC(28,8)";
    case adBigInt: return "BIGINT";
    case adGUID: return "UUID";
    case adBinary: case adVarBinary: case adLongVarBinary: return "BYTEA";
    case adChar: case adWChar: return sizeText("CHAR", size, 255);
    case adLongVarChar: case adLongVarWChar: return "TEXT";
    default: return sizeText("VARCHAR", size, 255);
    }
}

// Narrow and wide texts stay apart here (CHAR and NCHAR, TEXT and NTEXT). For that reason
// adVarChar has its own case, while the default for types not listed is the wide NVARCHAR.
CString sqlServerType(long type, long size)
{
    switch (type) {
    case adSmallInt: return "SMALLINT";
    case adTinyInt: case adUnsignedTinyInt: return "TINYINT";
    case adInteger: return "INT";
    case adSingle: return "REAL";
    case adDouble: return "FLOAT";
    case adCurrency: return "MONEY";
    case adDate: case adDBTimeStamp: return "DATETIME";
    case adDBDate: return "DATE";
    case adDBTime: return "TIME";
    case adBoolean: return "BIT";
    case adDecimal: case adNumeric: return "DECIMAL(28,8)";
    case adBigInt: return "BIGINT";
    case adGUID: return "UNIQUEIDENTIFIER";
    case adBinary: return sizeText("BINARY", size, 510);
    case adVarBinary: return sizeText("VARBINARY", size, 510);
    case adLongVarBinary: return "IMAGE";
    case adChar: return sizeText("CHAR", size, 255);
    case adWChar: return sizeText("NCHAR", size, 255);
    case adLongVarChar: return "TEXT";
    case adLongVarWChar: return "NTEXT";
    case adVarChar: return sizeText("VARCHAR", size, 255);
    default: return sizeText("NVARCHAR", size, 255);
    }
}

// Oracle has no plain integer storage types, so integers become NUMBER with room for their largest
// value: 2147483647 has 10 digits, 9223372036854775807 has 19. It has no time-only type either, so
// adDBTime is stored as a TIMESTAMP.
CString oracleType(long type, long size)
{
    switch (type) {
    case adSmallInt: case adTinyInt: case adUnsignedTinyInt: return "NUMBER(5)";
    case adInteger: return "NUMBER(10)";
    case adSingle: return "BINARY_FLOAT";
    case adDouble: return "BINARY_DOUBLE";
    case adCurrency: return "NUMBER(19,4)";
    case adDate: case adDBDate: return "DATE";
    case adDBTime: case adDBTimeStamp: return "TIMESTAMP";
    case adBoolean: return "NUMBER(1)";
    case adDecimal: case adNumeric: return "NUMBER";
    case adBigInt: return "NUMBER(19)";
    case adGUID: return "RAW(16)";
    case adBinary: case adVarBinary: return sizeText("RAW", size, 2000);
    case adLongVarBinary: return "BLOB";
    case adChar: return sizeText("CHAR", size, 255);
    case adWChar: return sizeText("NCHAR", size, 255);
    case adLongVarChar: return "CLOB";
    case adLongVarWChar: return "NCLOB";
    case adVarChar: return sizeText("VARCHAR2", size, 255);
    default: return sizeText("NVARCHAR2", size, 255);
    }
}

// The file-based kinds are settled by Kind() alone. The others are told apart by the lower-cased
// engine name, with Oracle also accepted by its kind. An engine that matches neither name gets the
// PostgreSQL types, so support for a new engine with other type names needs its own test before
// the last line.
CString typeSql(DbSession& s, long type, long size)
{
    switch (s.Kind()) {
    case DbKind::Access97:
    case DbKind::Access2000:
    case DbKind::DBase: return accessType(type, size);
    default: break;
    }
    CString dbms = s.DbmsName();
    dbms.MakeLower();
    if (dbms.Find("sql server") >= 0) return sqlServerType(type, size);
    if (dbms.Find("oracle") >= 0 || s.Kind() == DbKind::Oracle) return oracleType(type, size);
    return postgresType(type, size);
}

bool isSqlServer(DbSession& s)
{
    CString d = s.DbmsName();
    d.MakeLower();
    return d.Find("sql server") >= 0;
}

// Translates a recordset field's flags into column attributes. The column counts as nullable only
// when both null flags are set; with one of them missing the bit stays off, which columnSql may
// then turn into NOT NULL.
long adoxAttributes(const FieldInfo& f)
{
    long a = 0;
    if (f.attributes & adFldFixed) a |= adColFixed;
    if ((f.attributes & adFldIsNullable) && (f.attributes & adFldMayBeNull)) a |= adColNullable;
    return a;
}

// Keeps the text alive after ADO_TableList returns, since that function hands out a bare pointer
// into it.
std::string& tableListText()
{
    static std::string text;
    return text;
}

}  // namespace

// Replaces types before a column is created, and tests the Access 2000 flag first, so it wins if
// both are set. For SQL Server a date-only column loses its own type: adDBDate becomes
// adDBTimeStamp, which sqlServerType writes as DATETIME and not DATE. Types not named here, and
// the other engines, pass through unchanged.
long AdoColumnTypeForKind(long type, int access2000, int sqlServer)
{
    if (access2000) {
        if (type == adChar) return adWChar;
        if (type == adVarChar) return adVarWChar;
        if (type == adDBDate) return adDate;
    } else if (sqlServer) {
        if (type == adChar) return adWChar;
        if (type == adVarChar) return adVarWChar;
        if (type == adDate || type == adDBDate || type == adDBTime) return adDBTimeStamp;
    }
    return type;
}

// --- free functions -----------------------------------------------------------

BOOL ADO_ExistTable(CAdoConnection& connection, const char* table)
{
    if (!usable(connection)) return FALSE;
    const CString name = table ? table : "";
    if (connection.m_bRemote) {
        return gateway::RequestFlag(gateway::RequestUrl(
            connection.m_strBaseUrl, "ExistTable",
            {gateway::Arg::Number("handle", connection.m_lRemoteHandle), gateway::Arg::Text("TableName", name)}));
    }
    try {
        for (const CatalogTable& t : session(connection)->Tables())
            if (sameName(t.name, name)) return TRUE;
    } catch (const AdoError&) {
        // A lookup that fails means absent.
    }
    return FALSE;
}

// Unlike ADO_ExistTable, a local failure here is reported, including a name that is not in the
// catalogue. On a remote connection the gateway does the work and only its yes or no comes back.
BOOL ADO_RemoveTable(CAdoConnection& connection, const char* table)
{
    if (!usable(connection)) return FALSE;
    const CString name = table ? table : "";
    if (connection.m_bRemote) {
        return gateway::RequestFlag(gateway::RequestUrl(
            connection.m_strBaseUrl, "RemoveTable",
            {gateway::Arg::Number("handle", connection.m_lRemoteHandle), gateway::Arg::Text("TableName", name)}));
    }
    try {
        auto s = session(connection);
        // Only a table of the catalogue is dropped; the name never becomes SQL
        // of its own.
        bool known = false;
        for (const CatalogTable& t : s->Tables())
            if (sameName(t.name, name)) known = true;
        if (!known) throw notFound();
        s->Execute("DROP TABLE " + s->QuoteIdentifier(name), {});
        return TRUE;
    } catch (const AdoError& e) {
        report("ADO_RemoveTable(...)", e);
        return FALSE;
    }
}

// Returns the names joined by line feeds, with none after the last: two tables a and b give
// "a\nb". The pointer leads into one shared text that the next call clears, even a call on a
// closed connection, so callers copy what they want to keep. Null means the connection is closed;
// an empty text means no tables, a failed request or a failed look-up. reportErrors affects local
// connections only.
const char* ADO_TableList(CAdoConnection& connection, int reportErrors)
{
    std::string& text = tableListText();
    text.clear();
    if (!usable(connection)) return nullptr;
    if (connection.m_bRemote) {
        CByteArray body;
        const CString url = gateway::RequestUrl(connection.m_strBaseUrl, "TableList",
                                                {gateway::Arg::Number("handle", connection.m_lRemoteHandle)});
        if (HttpGetData(url, &body, gateway::kRequestFlags, nullptr, nullptr)) {
            for (const CString& line : gateway::ReplyLines(body)) {
                if (!text.empty()) text += '\n';
                text += line.str();
            }
        }
        return text.c_str();
    }
    try {
        for (const CatalogTable& t : session(connection)->Tables()) {
            // Views and other catalogue entries are left out; only plain and linked tables are
            // listed. The remote branch takes the gateway's lines as they come.
            if (t.type != "TABLE" && t.type != "LINK") continue;
            if (!text.empty()) text += '\n';
            text += t.name.str();
        }
    } catch (const AdoError& e) {
        text.clear();
        if (reportErrors) report("ADO_TableList(...)", e);
    }
    return text.c_str();
}

// --- CAdoTable ------------------------------------------------------------------

CAdoTable::~CAdoTable() { Close(); }

// Gives up this object's share of the session without closing the session itself, which others may
// still hold. It can be called at any time and repeatedly; Open and Create call it first so that
// nothing of an earlier table remains.
BOOL CAdoTable::Close()
{
    m_bAccess97 = m_bAccess2000 = m_bDBase = m_bSQLServer = m_bOracle = 0;
    m_strDBasePath.Empty();
    m_pConnection.reset();
    m_strTable.Empty();
    m_arrFields.RemoveAll();
    return TRUE;
}

// What an existing target means depends on the kind: for dBase an existing folder is success,
// while for a database file an existing file is an error and is left untouched.
BOOL CAdoTable::CreateDatabase(CAdoConnection& connection)
{
    if (connection.m_bRemote) {
        return gateway::RequestFlag(gateway::RequestUrl(connection.m_strBaseUrl, "CreateDatabase",
                                                        {gateway::Arg::Number("handle", connection.m_lRemoteHandle)}));
    }
    // A dBase database is a folder of files, so creating one means making the folder of the data
    // source. mkdir makes a single level: the parent folder must already exist.
    if (connection.m_bDBase) {
        CString folder;
        SplitPath(connection.m_strDataSource, &folder, nullptr, nullptr);
        if (FolderExists(folder)) return TRUE;
        return ::mkdir(vortana::ResolvePath(folder.str()).c_str(), 0777) == 0 ? TRUE : FALSE;
    }
    try {
        const ConnectionParts parts(connection.m_strConnectionString);
        const DbKind kind = KindOfConnectionString(connection.m_strConnectionString);
        // Server databases are refused, because only the two Access kinds stand for a file that
        // can be made here.
        if (kind != DbKind::Access97 && kind != DbKind::Access2000)
            throw AdoError(AdoE_NotSupported, kSource, "Only a local database file can be created.");
        const std::filesystem::path path = vortana::ResolvePath(parts.Get("Data Source").str());
        std::error_code ec;
        if (parts.Get("Data Source").IsEmpty() || std::filesystem::exists(path, ec))
            throw AdoError(AdoE_Fail, kSource, "Database already exists.");
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE,
                                 nullptr);
        // Writing the schema once makes the file a database with its header.
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "CREATE TABLE vortana_new(x); DROP TABLE vortana_new;", nullptr, nullptr, nullptr);
        // The message has to be fetched before sqlite3_close, since its text belongs to the
        // handle. When no handle could be allocated, db is null and the general text for the
        // result code is used.
        const CString why = rc == SQLITE_OK ? CString() : CString(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        if (rc != SQLITE_OK) {
            // A failed attempt may leave a partly made file, and the exists test above would then
            // refuse the next try. That same test ran before the open, so a file found at the
            // start never reaches this line.
            std::filesystem::remove(path, ec);
            throw AdoError(AdoE_Fail, kSource, "The database cannot be created: " + why);
        }
        return TRUE;
    } catch (const AdoError& e) {
        report("CAdoTable::CreateDatabase(...)", e);
        return FALSE;
    }
}

// A local open only checks the name against the catalogue and reads no columns yet. A remote open
// brings the whole definition at once and leaves m_pConnection and m_strTable empty, so methods
// that build SQL must not run after it. Whichever way it fails, the object ends without a table.
BOOL CAdoTable::Open(CAdoConnection& connection, const char* table)
{
    Close();
    if (!usable(connection)) return FALSE;
    const CString name = table ? table : "";
    if (connection.m_bRemote) {
        CByteArray body;
        const CString url = gateway::RequestUrl(
            connection.m_strBaseUrl, "OpenTable",
            {gateway::Arg::Number("handle", connection.m_lRemoteHandle), gateway::Arg::Text("TableName", name)});
        if (!HttpGetData(url, &body, gateway::kRequestFlags, nullptr, nullptr)) return FALSE;
        gateway::TableDefinition def = gateway::ParseOpenTableReply(body);
        // The flags of the reply are positional: Access 97, Access 2000, dBase, SQL Server,
        // Oracle. The gateway must send them in this order.
        m_bAccess97 = def.flags[0];
        m_bAccess2000 = def.flags[1];
        m_bDBase = def.flags[2];
        m_bSQLServer = def.flags[3];
        m_bOracle = def.flags[4];
        m_strDBasePath = def.dbasePath;
        for (const _ADO_FIELD& f : def.fields) m_arrFields.Add(f);
        // A definition without fields counts as a failed open.
        return m_arrFields.IsEmpty() ? FALSE : TRUE;
    }
    try {
        auto s = session(connection);
        CString stored;
        CString wanted = name;
        // Callers may name a dBase table by its file: "roads.dbf" is looked up as "roads". The
        // length test keeps a name that is just ".dbf" from becoming empty.
        if (connection.m_bDBase && wanted.GetLength() > 4 && wanted.Right(4).CompareNoCase(".dbf") == 0)
            wanted = wanted.Left(wanted.GetLength() - 4);
        for (const CatalogTable& t : s->Tables())
            if (sameName(t.name, wanted)) stored = t.name;
        if (stored.IsEmpty()) throw notFound();
        m_pConnection = s;
        // The catalogue's spelling is kept rather than the caller's, because a quoted identifier
        // is case-sensitive on engines such as PostgreSQL. If several names differ only in case,
        // the last one listed is taken.
        m_strTable = stored;
        m_bAccess97 = connection.m_bAccess97;
        m_bAccess2000 = connection.m_bAccess2000;
        m_bDBase = connection.m_bDBase;
        m_bSQLServer = connection.m_bSQLServer;
        m_bOracle = connection.m_bOracle;
        if (m_bDBase) {
            // The integer test of GetField reads the open table's own file.
            CString folder;
            SplitPath(connection.m_strDataSource, &folder, nullptr, nullptr);
            m_strDBasePath = folder + "/" + stored + ".dbf";
            if (!FileExists(m_strDBasePath)) m_strDBasePath = connection.m_strDataSource;
        }
        return TRUE;
    } catch (const AdoError& e) {
        Close();
        report("CAdoTable::Open(...)", e);
        return FALSE;
    }
}

CString CAdoTable::quotedTable() const { return m_pConnection->QuoteIdentifier(m_strTable); }

// Builds one column definition for CREATE TABLE and ALTER TABLE. Attributes of 0 add NOT NULL; 1
// (adColFixed alone), 2 (adColNullable) and 3 (both) add nothing. It needs m_pConnection for both
// the quoting and the choice of type name.
CString CAdoTable::columnSql(const _ADO_FIELD& f) const
{
    CString sql = m_pConnection->QuoteIdentifier(f.strName) + " " + typeSql(*m_pConnection, f.lType, f.lSize);
    // 2 makes the column nullable (the engines' default), 1 leaves the
    // provider's default; no nullable bit asks for NOT NULL.
    if (f.lAttributes != adColFixed && !(f.lAttributes & adColNullable)) sql += " NOT NULL";
    return sql;
}

// Creates the table but does not leave it open: the object is closed again on success and on
// failure, so call Open to work with the new table. Remote connections are refused.
BOOL CAdoTable::Create(CAdoConnection& connection, const char* table, CAdoFieldList& fields)
{
    Close();
    if (!usable(connection) || connection.m_bRemote) return FALSE;
    // The dBase branch writes a file directly, without SQL. The file's name comes from the
    // connection's data source, and the table argument plays no part.
    if (connection.m_bDBase) {
        CString folder, file;
        SplitPath(connection.m_strDataSource, &folder, &file, nullptr);
        const CString path = folder + "/" + file + ".dbf";
        const BOOL made = DBF_CreateEmpty(path, fields.GetData(), fields.GetSize());
        if (made && connection.m_pConnection) connection.m_pConnection->RefreshCache();
        return made;
    }
    try {
        // Session and name are set only for the time of the statement, because quotedTable and
        // columnSql read them from the object.
        m_pConnection = session(connection);
        m_strTable = table ? table : "";
        CString sql = "CREATE TABLE " + quotedTable() + " (";
        for (int i = 0; i < fields.GetSize(); ++i) {
            _ADO_FIELD& f = fields[i];
            // Written through a reference, so the caller's list shows the replaced types
            // afterwards.
            f.lType = AdoColumnTypeForKind(f.lType, connection.m_bAccess2000, connection.m_bSQLServer);
            if (i) sql += ", ";
            sql += columnSql(f);
        }
        sql += ")";
        m_pConnection->Execute(sql, {});
        Close();
        return TRUE;
    } catch (const AdoError& e) {
        Close();
        report("CAdoTable::Create(...)", e);
        return FALSE;
    }
}

// The definitions are copied out before Create runs, so its opening Close cannot empty them even
// if other is this same object. Names, types, sizes and attributes are carried over; indexes are
// not.
BOOL CAdoTable::CreateLike(CAdoConnection& connection, const char* table, CAdoTable& other)
{
    if (!other.IsLocalOpen() && !other.IsRemoteOpen()) return FALSE;
    CAdoFieldList fields;
    const long n = other.GetFieldCount();
    for (long i = 0; i < n; ++i) fields.Add(other.GetField(i));
    return Create(connection, table, fields);
}

// The condition is never true, so the query returns no rows but still describes the columns.
// Asking each time means that columns added or dropped since Open are seen, at the price of one
// query per call.
std::vector<FieldInfo> CAdoTable::columns()
{
    auto cursor = m_pConnection->Query("SELECT * FROM " + quotedTable() + " WHERE 1 = 0", {});
    return cursor->Fields();
}

std::vector<CatalogIndex> CAdoTable::indexes() { return m_pConnection->Indexes(m_strTable); }

long CAdoTable::GetFieldCount()
{
    if (IsRemoteOpen()) return m_arrFields.GetSize();
    if (!IsLocalOpen()) return 0;
    try {
        return static_cast<long>(columns().size());
    } catch (const AdoError& e) {
        report("CAdoTable::GetFieldCount()", e);
        return 0;
    }
}

// Treats a bad index in two ways: a remote table gives back an empty field, a local one raises
// notFound for the public callers to report. Without an open table the result is an empty field
// too.
_ADO_FIELD CAdoTable::fieldAt(long index)
{
    _ADO_FIELD f;
    if (IsRemoteOpen()) {
        if (index >= 0 && index < m_arrFields.GetSize()) f = m_arrFields[static_cast<int>(index)];
        return f;
    }
    if (!IsLocalOpen()) return f;
    const std::vector<FieldInfo> cols = columns();
    if (index < 0 || index >= static_cast<long>(cols.size())) throw notFound();
    const FieldInfo& c = cols[static_cast<size_t>(index)];
    f.strName = c.name;
    f.lType = c.type;
    f.lSize = c.definedSize;
    f.lAttributes = adoxAttributes(c);
    return f;
}

CString CAdoTable::GetFieldName(long index)
{
    try {
        return fieldAt(index).strName;
    } catch (const AdoError& e) {
        report("CAdoTable::GetFieldName(...)", e);
        return CString();
    }
}

long CAdoTable::GetFieldType(long index)
{
    try {
        return fieldAt(index).lType;
    } catch (const AdoError& e) {
        report("CAdoTable::GetFieldType(...)", e);
        return 0;
    }
}

// For dBase the file itself is asked whether the column holds integers, and if so the type becomes
// adInteger with 4 bytes. GetFieldType skips this test, so the two can give different types for
// one column.
_ADO_FIELD CAdoTable::GetField(long index)
{
    try {
        _ADO_FIELD f = fieldAt(index);
        if (IsLocalOpen() && m_bDBase && DBF_IsIntegerField(m_strDBasePath, f.strName)) {
            f.lType = adInteger;
            f.lSize = 4;
        }
        return f;
    } catch (const AdoError& e) {
        report("CAdoTable::GetField(...)", e);
        return _ADO_FIELD();
    }
}

_ADO_FIELD CAdoTable::GetField(const char* name)
{
    const CString wanted = name ? name : "";
    if (IsRemoteOpen()) {
        for (const _ADO_FIELD& f : m_arrFields)
            if (sameName(f.strName, wanted)) return f;
        return _ADO_FIELD();
    }
    if (!IsLocalOpen()) return _ADO_FIELD();
    try {
        const std::vector<FieldInfo> cols = columns();
        // Goes through the overload by position, not straight to the column data, so that the
        // dBase integer test applies to look-ups by name as well.
        for (size_t i = 0; i < cols.size(); ++i)
            if (sameName(cols[i].name, wanted)) return GetField(static_cast<long>(i));
        throw notFound();
    } catch (const AdoError& e) {
        report("CAdoTable::GetField(...)", e);
        return _ADO_FIELD();
    }
}

BOOL CAdoTable::ExistField(const char* name)
{
    const CString wanted = name ? name : "";
    if (IsRemoteOpen()) {
        for (const _ADO_FIELD& f : m_arrFields)
            if (sameName(f.strName, wanted)) return TRUE;
        return FALSE;
    }
    if (!IsLocalOpen()) return FALSE;
    try {
        for (const FieldInfo& c : columns())
            if (sameName(c.name, wanted)) return TRUE;
    } catch (const AdoError&) {
    }
    return FALSE;
}

// FALSE for a remote table, but TRUE with nothing done when no table is open; AddFields,
// DeleteField, createIndex and DeleteIndex answer the same way. On Access 2000 the narrow text
// types in the caller's field are replaced by the wide ones.
BOOL CAdoTable::AddField(_ADO_FIELD& field)
{
    if (IsRemoteOpen()) return FALSE;
    if (!IsLocalOpen()) return TRUE;
    if (m_bAccess2000) {
        if (field.lType == adChar) field.lType = adWChar;
        if (field.lType == adVarChar) field.lType = adVarWChar;
    }
    try {
        // A copy, so the caller's attributes survive. With adColFixed alone columnSql writes no
        // NOT NULL, which SQLite would refuse for an added column that has no default.
        _ADO_FIELD plain = field;
        plain.lAttributes = adColFixed;  // the column is appended without setting attributes
        m_pConnection->Execute("ALTER TABLE " + quotedTable() + " ADD " + columnSql(plain), {});
        return TRUE;
    } catch (const AdoError& e) {
        report("CAdoTable::AddField(...)", e);
        return FALSE;
    }
}

// Adds the columns the table lacks, one statement each, and skips those whose name is present in
// any case. It stops at the first failure and does not take back the columns added before it.
// Unlike AddField it passes each field's own attributes on. The bool is ignored.
BOOL CAdoTable::addColumns(CAdoFieldList& fields, bool)
{
    try {
        std::vector<FieldInfo> cols = columns();
        for (int i = 0; i < fields.GetSize(); ++i) {
            _ADO_FIELD& f = fields[i];
            if (m_bAccess2000) {
                if (f.lType == adChar) f.lType = adWChar;
                if (f.lType == adVarChar) f.lType = adVarWChar;
            }
            bool present = false;
            for (const FieldInfo& c : cols)
                if (sameName(c.name, f.strName)) present = true;
            if (present) continue;
            m_pConnection->Execute("ALTER TABLE " + quotedTable() + " ADD " + columnSql(f), {});
            // Records the new column so that a second entry of the same name in the list is
            // skipped instead of failing. Only the name matters to that test.
            FieldInfo added;
            added.name = f.strName;
            cols.push_back(added);
        }
        return TRUE;
    } catch (const AdoError& e) {
        report("CAdoTable::AddFields(...)", e);
        return FALSE;
    }
}

BOOL CAdoTable::AddFields(CAdoFieldList& fields)
{
    if (IsRemoteOpen()) return FALSE;
    if (!IsLocalOpen()) return TRUE;
    return addColumns(fields, true);
}

// An other table that is not open counts as having nothing to add, hence TRUE. Its fields go into
// a copy, so type changes made by addColumns do not reach it.
BOOL CAdoTable::AddFields(CAdoTable& other)
{
    if (IsRemoteOpen()) return FALSE;
    if (!IsLocalOpen()) return TRUE;
    if (!other.IsLocalOpen() && !other.IsRemoteOpen()) return TRUE;
    CAdoFieldList copy;
    const long n = other.GetFieldCount();
    for (long i = 0; i < n; ++i) copy.Add(other.GetField(i));
    return addColumns(copy, true);
}

BOOL CAdoTable::DeleteField(const char* name)
{
    if (IsRemoteOpen()) return FALSE;
    if (!IsLocalOpen()) return TRUE;
    try {
        m_pConnection->Execute("ALTER TABLE " + quotedTable() + " DROP COLUMN " +
                                   m_pConnection->QuoteIdentifier(name ? name : ""),
                               {});
        return TRUE;
    } catch (const AdoError& e) {
        report("CAdoTable::DeleteField(...)", e);
        return FALSE;
    }
}

// Shared by both CreateIndex overloads; comment is the name shown in the error report. The order
// of fields becomes the column order of the index. With primaryKey set, unique makes no
// difference.
BOOL CAdoTable::createIndex(const char* name, const std::vector<_ADO_FIELD>& fields, BOOL primaryKey, BOOL unique,
                            const char* comment)
{
    if (IsRemoteOpen()) return FALSE;
    if (!IsLocalOpen()) return TRUE;
    try {
        const CString index = m_pConnection->QuoteIdentifier(name ? name : "");
        CString cols;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) cols += ", ";
            cols += m_pConnection->QuoteIdentifier(fields[i].strName);
        }
        const DbKind kind = m_pConnection->Kind();
        const bool embedded = kind == DbKind::Access97 || kind == DbKind::Access2000 || kind == DbKind::DBase;
        CString sql;
        // Servers get a real constraint. On the embedded kinds a primary key on column id becomes
        // CREATE UNIQUE INDEX ... (id), which is why DeleteIndex removes it there with a plain
        // DROP INDEX.
        if (primaryKey && !embedded) {
            sql = "ALTER TABLE " + quotedTable() + " ADD CONSTRAINT " + index + " PRIMARY KEY (" + cols + ")";
        } else {
            // SQLite adds no primary key to an existing table: a unique index
            // keeps the key's rule.
            sql = CString("CREATE ") + (unique || primaryKey ? "UNIQUE " : "") + "INDEX " + index + " ON " +
                  quotedTable() + " (" + cols + ")";
        }
        m_pConnection->Execute(sql, {});
        return TRUE;
    } catch (const AdoError& e) {
        report(comment, e);
        return FALSE;
    }
}

// The last argument is accepted but not used, here and in the overload for several fields.
BOOL CAdoTable::CreateIndex(const char* name, _ADO_FIELD& field, BOOL primaryKey, BOOL unique, long)
{
    return createIndex(name, {field}, primaryKey, unique, "CAdoTable::CreateIndex(...)");
}

BOOL CAdoTable::CreateIndex(const char* name, CAdoFieldList& fields, BOOL primaryKey, BOOL unique, long)
{
    return createIndex(name, fields.vec(), primaryKey, unique, "CAdoTable::CreateIndex(...)");
}

// The catalogue is searched first, both to report an unknown name and to learn whether the index
// belongs to a primary key, since that decides the statement.
BOOL CAdoTable::DeleteIndex(const char* name)
{
    if (IsRemoteOpen()) return FALSE;
    if (!IsLocalOpen()) return TRUE;
    const CString wanted = name ? name : "";
    try {
        bool primaryKey = false;
        bool found = false;
        for (const CatalogIndex& ix : indexes()) {
            if (sameName(ix.name, wanted)) {
                found = true;
                primaryKey = ix.primaryKey;
            }
        }
        if (!found) throw notFound();
        const CString index = m_pConnection->QuoteIdentifier(wanted);
        const DbKind kind = m_pConnection->Kind();
        const bool embedded = kind == DbKind::Access97 || kind == DbKind::Access2000 || kind == DbKind::DBase;
        // Three forms are needed: a server's primary key goes by dropping its constraint, SQL
        // Server wants the table named because its index names are unique only within a table, and
        // the rest take the bare name.
        if (primaryKey && !embedded)
            m_pConnection->Execute("ALTER TABLE " + quotedTable() + " DROP CONSTRAINT " + index, {});
        else if (!embedded && isSqlServer(*m_pConnection))
            m_pConnection->Execute("DROP INDEX " + index + " ON " + quotedTable(), {});
        else
            m_pConnection->Execute("DROP INDEX " + index, {});
        return TRUE;
    } catch (const AdoError& e) {
        report("CAdoTable::DeleteIndex(...)", e);
        return FALSE;
    }
}

// As with ExistField, a failed look-up counts as absent and is not reported. A remote table also
// gives FALSE, since its definition carries no indexes.
BOOL CAdoTable::ExistIndex(const char* name)
{
    if (!IsLocalOpen()) return FALSE;
    try {
        for (const CatalogIndex& ix : indexes())
            if (sameName(ix.name, name ? name : "")) return TRUE;
    } catch (const AdoError&) {
    }
    return FALSE;
}

// The result tells only whether a local table is open, not whether the index exists.
BOOL CAdoTable::SetIndexNulls(const char* name, long)
{
    if (!IsLocalOpen()) return FALSE;
    // The engines here keep no null rule apart from the index's columns: the
    // look-up is made, the value has nowhere to go.
    ExistIndex(name);
    return TRUE;
}

long CAdoTable::GetIndexCount()
{
    if (!IsLocalOpen()) return 0;
    try {
        return static_cast<long>(indexes().size());
    } catch (const AdoError& e) {
        report("CAdoTable::GetIndexCount()", e);
        return 0;
    }
}

// Positions run from 0 to GetIndexCount() - 1 in the catalogue's order, and are read afresh each
// time, so they may shift once an index is created or dropped. A remote table raises an error
// inside the try, so it is reported like a bad position; with nothing open the empty name comes
// back without a report.
CString CAdoTable::GetIndexName(long index)
{
    try {
        if (!IsLocalOpen()) {
            if (IsRemoteOpen()) throw AdoError(AdoE_Pointer, kSource, "The table has no local definition.");
            return CString();
        }
        const std::vector<CatalogIndex> all = indexes();
        if (index < 0 || index >= static_cast<long>(all.size())) throw notFound();
        return all[static_cast<size_t>(index)].name;
    } catch (const AdoError& e) {
        report("CAdoTable::GetIndexName(...)", e);
        return CString();
    }
}
