/*
 * Reads land-cover legend tables into memory and writes new attribute tables column by column. The
 * two legend readers open their own connection through openLegendDatabase and give it up on
 * return. The writer keeps one connection, recordset and table object for its lifetime. Its calls
 * follow an order: CreateDatabase, CreateTable, the field adders, OpenTable, AddRecord for the
 * rows, CloseTable. CreateTable merely notes a name as pending, and the first added field makes
 * the real table.
 */
#include "QzdbLCCS.h"

#include <filesystem>
#include <mutex>

#include "AdoException.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "QzdbUi.h"

namespace {

// A function-local static is built at the first call, so the lock is ready even for callers that
// run during static initialization.
std::mutex& passwordMutex()
{
    static std::mutex m;
    return m;
}

CString& legendPassword()
{
    static CString password = "mv842031";
    return password;
}

// A connection-string value that cannot end the attribute or add another.
CString attributeValue(const CString& value)
{
    // Text with one of the special characters, or with blanks at its ends, is put in braces and
    // its closing braces are doubled: a}b becomes {a}}b}, while abc comes back unchanged.
    if (value.FindOneOf(";{}=") < 0 && value == CString(value).Trim()) return value;
    CString v = value;
    v.Replace("}", "}}");
    return "{" + v + "}";
}

// Opens a legend database for reading: plainly first, then with the legend
// password, with the library's error reports off during both attempts.
bool openLegendDatabase(CAdoConnection& connection, const char* database)
{
    connection.SetACCESS2000(database);
    AdoQuietScope quiet;
    if (connection.Open(adModeRead)) return true;
    // Clears what SetACCESS2000 set for the first attempt, so that the second is described by the
    // connection string built below.
    connection.m_bAccess97 = connection.m_bAccess2000 = connection.m_bDBase = 0;
    connection.m_bSQLServer = connection.m_bOracle = 0;
    connection.m_strDataSource.Empty();
    CString text;
    text.Format("Provider=Microsoft.JET.OLEDB.4.0;Data source = %s; Jet OLEDB:Database Password = ", database);
    connection.m_strConnectionString = text + attributeValue(QzdbGetLegendPassword());
    return connection.Open(adModeRead) != 0;
}

const char* const kLegendColumns[] = {"LC", "LPos", "LCCCode", "LCCLevel", "LCCOwnLabel", "LCCOwnDescr", "LCCLabel"};

}  // namespace

void QzdbSetLegendPassword(const char* password)
{
    std::lock_guard<std::mutex> lock(passwordMutex());
    legendPassword() = password ? password : "";
}

// Returns a copy made while the lock is held, so a later QzdbSetLegendPassword cannot change the
// text under the caller.
CString QzdbGetLegendPassword()
{
    std::lock_guard<std::mutex> lock(passwordMutex());
    return legendPassword();
}

// Shorter codes are compared whole: 00115 passes by its first four characters, 0012, 001 and 9
// fail, and null counts as empty.
bool QzdbLegendCodeIsKept(const char* code)
{
    const CString c = code ? code : "";
    if (c.IsEmpty()) return false;
    if (c[0] >= '1' && c[0] <= '8') return true;
    static const char* const prefixes[] = {"0003", "0004", "0006", "0007", "0010", "0011", "0013", "0014"};
    for (const char* p : prefixes)
        if (c.Left(4) == p) return true;
    return false;
}

// Returns 1 once the table has been read, even if no row was kept, and 0 when opening fails or a
// read throws. After a throw, items may hold the rows added so far.
int CQzdbLCCS::ReadLCCSLegend(const char* database, const char* table, CArray<_LCCS_LEGEND_ITEM>& items)
{
    items.RemoveAll();
    QzdbWaitCursor wait;
    CAdoConnection connection;
    if (!openLegendDatabase(connection, database)) return 0;
    try {
        CAdoRecordset rs;
        CString name = table ? table : "";
        // Doubling the closing bracket keeps the name one identifier: a]b is queried as [a]]b].
        name.Replace("]", "]]");
        CString sql;
        sql.Format("Select * from [%s]", name.c_str());
        if (!rs.OpenSQL(connection, sql, adLockReadOnly, adOpenStatic, nullptr, adUseNone)) {
            rs.Close();
            return 0;
        }
        // A MapCode column takes the place of LCCOwnLabel. The choice is made once, as the columns
        // are the same for all rows.
        const char* ownLabel = rs.IsFieldNameValid("MapCode") ? "MapCode" : "LCCOwnLabel";
        // ADO raises an error when moved to the first record of an empty set, so an empty table
        // skips the move and the loop.
        if (rs.GetRecordCount() != 0) rs.MoveFirst();
        while (!rs.IsEOF()) {
            _LCCS_LEGEND_ITEM item;
            item.LC = VariantToString(rs.GetFieldValue("LC"));
            item.LPos = VariantToLong(rs.GetFieldValue("LPos"));
            item.LCCCode = VariantToString(rs.GetFieldValue("LCCCode"));
            item.LCCLevel = VariantToString(rs.GetFieldValue("LCCLevel"));
            item.LCCOwnLabel = VariantToString(rs.GetFieldValue(ownLabel));
            item.LCCOwnDescr = VariantToString(rs.GetFieldValue("LCCOwnDescr"));
            item.LCCLabel = VariantToString(rs.GetFieldValue("LCCLabel"));
            if (QzdbLegendCodeIsKept(item.LCCCode)) items.Add(item);
            // Without this break a failed move short of the end would add the same row again
            // without end.
            if (!rs.MoveNext()) break;
        }
        rs.Close();
        return 1;
    } catch (...) {
        return 0;
    }
}

int CQzdbLCCS::ReadDatabaseLegendList(const char* database, CStringArray& tables)
{
    tables.RemoveAll();
    QzdbWaitCursor wait;
    CAdoConnection connection;
    if (!openLegendDatabase(connection, database)) return 0;
    try {
        const char* list = ADO_TableList(connection, 1);
        CStringArray names;
        SplitText(list ? list : "", '\n', &names);
        for (int i = 0; i < names.GetSize(); ++i) {
            CString n = names[i];
            // Names are split at line feeds, so a carriage return may be left on them; a line that
            // is then empty is passed over.
            n.Trim("\r");
            if (n.IsEmpty()) continue;
            CAdoTable definition;
            // Only a table whose definition opens can be dropped for a lacking column; one that
            // does not open is listed unchecked.
            if (definition.Open(connection, n)) {
                bool all = true;
                for (const char* column : kLegendColumns)
                    if (!definition.ExistField(column)) all = false;
                definition.Close();
                if (!all) continue;
            }
            tables.Add(n);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

CQzdbOutput2MDB::CQzdbOutput2MDB()
    : m_pConnection(new CAdoConnection), m_pRecordset(new CAdoRecordset), m_pTable(new CAdoTable)
{
}

CQzdbOutput2MDB::~CQzdbOutput2MDB()
{
    // The connection goes last, so it outlives the two objects that worked through it.
    delete m_pTable;
    delete m_pRecordset;
    delete m_pConnection;
}

int CQzdbOutput2MDB::CreateDatabase(const char* database)
{
    m_pConnection->SetACCESS2000(database);
    std::error_code ec;
    // An existing file counts as success and is left as it is. With the error code passed, a
    // failed check yields false instead of throwing, and creation is then tried.
    if (std::filesystem::exists(vortana::ResolvePath(database ? database : ""), ec)) return 1;
    return m_pTable->CreateDatabase(*m_pConnection) ? 1 : 0;
}

bool CQzdbOutput2MDB::isPending(const char* database, const char* table) const
{
    // The key is the pair of texts exactly as passed, so calls for one pending table must spell
    // the database and the table the same way.
    return m_pendingTables.count({database ? database : "", table ? table : ""}) != 0;
}

// Nothing is written to the file for a new table here. A table that exists or is already pending
// gives 1 at once.
int CQzdbOutput2MDB::CreateTable(const char* database, const char* table)
{
    if (ExistTable(database, table)) return 1;
    m_pConnection->SetACCESS2000(database);
    if (!m_pConnection->Open(adModeReadWrite)) return 0;
    if (!table || !*table) return 0;
    m_pendingTables.insert({database ? database : "", table});
    return 1;
}

int CQzdbOutput2MDB::addField(const char* database, const char* table, const char* field, long type, long size,
                              long attributes)
{
    m_pConnection->SetACCESS2000(database);
    if (!m_pConnection->Open(adModeReadWrite)) return 0;
    _ADO_FIELD f;
    f.strName = field ? field : "";
    f.lType = type;
    f.lSize = size;
    f.lAttributes = attributes;
    // The first field of a pending table creates it; later fields open it and append. The mark is
    // erased only after Create succeeds, so a failed first field can be tried again.
    if (isPending(database, table)) {
        CAdoFieldList first;
        first.Add(f);
        if (!m_pTable->Create(*m_pConnection, table, first)) return 0;
        m_pendingTables.erase({database ? database : "", table});
        m_pTable->Close();
        return 1;
    }
    if (!m_pTable->Open(*m_pConnection, table)) return 0;
    const BOOL added = m_pTable->AddField(f);
    m_pTable->Close();
    return added ? 1 : 0;
}

int CQzdbOutput2MDB::AddIntegerField(const char* database, const char* table, const char* field)
{
    return addField(database, table, field, adInteger, 0, adColFixed);
}

int CQzdbOutput2MDB::AddDoubleField(const char* database, const char* table, const char* field)
{
    return addField(database, table, field, adDouble, 0, adColFixed);
}

int CQzdbOutput2MDB::AddStringField(const char* database, const char* table, const char* field, int width)
{
    // Text columns are nullable and sized by width, while the numeric ones are fixed and pass 0.
    return addField(database, table, field, adVarWChar, width, adColNullable);
}

int CQzdbOutput2MDB::ExistTable(const char* database, const char* table)
{
    m_pConnection->SetACCESS2000(database);
    if (!m_pConnection->Open(adModeReadWrite)) return 0;
    // Pending tables count as existing, but only once the database has opened; otherwise the
    // answer is 0 for them too.
    if (isPending(database, table)) return 1;
    return ADO_ExistTable(*m_pConnection, table) ? 1 : 0;
}

int CQzdbOutput2MDB::RemoveTable(const char* database, const char* table)
{
    m_pConnection->SetACCESS2000(database);
    if (!m_pConnection->Open(adModeReadWrite)) return 0;
    // The file holds no such table yet, so dropping the mark is the whole removal.
    if (isPending(database, table)) {
        m_pendingTables.erase({database ? database : "", table ? table : ""});
        return 1;
    }
    return ADO_RemoveTable(*m_pConnection, table) ? 1 : 0;
}

// Needs a table that has at least one column, since a pending one is not in the file yet.
int CQzdbOutput2MDB::OpenTable(const char* database, const char* table)
{
    m_pConnection->SetACCESS2000(database);
    if (!m_pConnection->Open(adModeReadWrite)) return 0;
    return m_pRecordset->OpenTable(*m_pConnection, table, adLockOptimistic, adOpenStatic, nullptr, nullptr,
                                   adUseNone)
               ? 1
               : 0;
}

int CQzdbOutput2MDB::AddRecord(CStringArray& values)
{
    if (!m_pRecordset->HasRecordset()) return 0;
    if (!m_pRecordset->AddNew()) return 0;
    // Values go in by position, values[0] into field 0, so their order must be that of the
    // columns. They are passed as text variants.
    for (int i = 0; i < values.GetSize(); ++i) m_pRecordset->SetFieldValue(static_cast<long>(i), COleVariant(values[i]));
    return m_pRecordset->Update(1) ? 1 : 0;
}

int CQzdbOutput2MDB::CloseTable() { return m_pRecordset->Close() ? 1 : 0; }
