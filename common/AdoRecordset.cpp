/*
 * Opens recordsets from SQL texts, tables, recordset files or a gateway's reply, then walks and
 * reads the records and runs transactions. The Open methods first Close what was there; openRowset
 * then builds the rowset on the session in m_pConnection, and applyOptimizeOrIndex sets its field
 * or index. The ReOpen methods replace the rowset but keep the session. An AdoError thrown below
 * is caught in the public method, passed to fail and answered with FALSE, 0 or an empty value. A
 * recordset file brings no session, and where m_pConnection is empty, transactions and reopens
 * fail with the noConnection error.
 */
#include "AdoInternal.h"
#include "AdoRecordset.h"

#include <cstdio>
#include <filesystem>

#include "AdoGateway.h"
#include "AdoXml.h"
#include "BuildVariant.h"
#include "HttpGet.h"
#include "PathResolve.h"

using namespace vortana::db;

namespace {

const char* const kSource = kAdoLayerSource;

// Splits at blanks, tabs and line ends only, so punctuation stays with its word: "from Parts;"
// gives "from" and "Parts;". A null text gives an empty list.
std::vector<CString> words(const char* text)
{
    std::vector<CString> out;
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        if (p > start) out.emplace_back(start, static_cast<int>(p - start));
    }
    return out;
}

AdoError noConnection()
{
    return AdoError(AdoE_Pointer, kSource, "The recordset has no connection.");
}

}  // namespace

CAdoRecordset::CAdoRecordset() = default;

CAdoRecordset::~CAdoRecordset()
{
    // fail can end in a CAdoException, and an exception that leaves a destructor terminates the
    // program, so it is dumped here instead.
    try {
        Close();
    } catch (CAdoException& e) {
        e.DumpError();
    }
    m_pRecordset.reset();
    // Close returns early without a rowset and then keeps m_pConnection, as after a failed open,
    // so the reference is dropped here.
    m_pConnection.reset();
    m_varBinaryChunk.Clear();
}

void CAdoRecordset::fail(const char* comment, const AdoError& error)
{
    SetAdoTraceComment(comment);
    ReportAdoError(error);
}

// Whole words are compared, without regard to case: "SELECT a FROM Parts WHERE b=1" gives "Parts".
// A text without the word, or ending in it, gives an empty string.
CString CAdoRecordset::TableNameOfSql(const char* sql)
{
    std::vector<CString> w = words(sql);
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i].CompareNoCase("from") == 0) return i + 1 < w.size() ? w[i + 1] : CString();
    return CString();
}

// Relies on Close having reset m_bDBase and m_strDBaseFile, as it writes them only for a dBase
// connection. It runs after the rowset is open, so a failed open leaves no flags behind.
void CAdoRecordset::copyConnectionFlags(const CAdoConnection& connection)
{
    m_bOracle = connection.m_bOracle;
    if (connection.m_bDBase) {
        m_bDBase = 1;
        m_strDBaseFile = connection.m_strDataSource;
    }
}

void CAdoRecordset::openRowset(const CString& source, bool table, long cursorType, long cursorLocation,
                               const CString& optimized, const std::vector<COleVariant>& params)
{
    if (!m_pConnection) throw noConnection();
    auto rowset = OpenRowset(m_pConnection, source, table, cursorType, params);
    // Table opens offer indexes and seeks where the engine lists indexes.
    rowset->supportsIndex = table && m_pConnection->Kind() != DbKind::DBase;
    // A field to optimise forces a client cursor whatever location was asked for; otherwise
    // adUseNone leaves the rowset's own setting.
    if (!optimized.IsEmpty()) rowset->cursorLocation = adUseClient;
    else if (cursorLocation != adUseNone) rowset->cursorLocation = cursorLocation;
    m_pRecordset = std::move(rowset);
}

// Needs the open rowset, since the field is looked up in it. The optimised field wins over the
// index: given both "ID" and "PK", only "ID" is used. An unknown field throws and so fails the
// whole open, while an index the rowset does not support is silently passed over.
void CAdoRecordset::applyOptimizeOrIndex(const CString& optimized, const char* index)
{
    if (!optimized.IsEmpty()) {
        if (m_pRecordset->FieldIndex(optimized) < 0)
            throw AdoError(AdoE_ItemNotFound, kSource,
                           "Item cannot be found in the collection corresponding to the requested name or ordinal.");
        m_pRecordset->optimizedField = optimized;
        m_strOptimizedField = optimized;
    } else if (index && m_pRecordset->supportsIndex) {
        m_pRecordset->index = index;
    }
}

BOOL CAdoRecordset::OpenSQL(CAdoConnection& connection, const char* sql, long lockType, long cursorType,
                            const char* optimize, long cursorLocation)
{
    Close();
    m_strError.Empty();
    if (!connection.IsOpen()) return FALSE;
    const bool older = vortana::DatabaseIsOlderBuild();
    const CString text = sql ? sql : "";
    const bool fast = !older && optimize && CString(optimize) == "MAXIMIZESPEED";
    if (connection.m_bRemote) return openRemoteSQL(connection, text, fast);

    // The current builds apply no field optimisation to SQL opens; the older
    // ones apply a named field as OpenTable does.
    const CString optimized = older && optimize ? optimize : "";

    // A plain select of the file's own table skips SQL. If the data source's name is "parts", then
    // "select * from PARTS" opens the table "parts.dbf", while a fifth word or a column list goes
    // on to the SQL open below. The matched name is a single word without blanks, so OpenTable
    // cannot send it back here.
    if (connection.m_bDBase) {
        CString name;
        SplitPath(connection.m_strDataSource, nullptr, &name, nullptr);
        // A text that starts with a separator has an empty first word and so
        // is never the four-word form.
        std::vector<CString> w = words(text);
        const bool leadingSeparator = !text.IsEmpty() && CString(" \t\n\r").Find(text[0]) >= 0;
        if (!leadingSeparator && w.size() == 4 && w[0].CompareNoCase("Select") == 0 && w[1] == "*" && w[2].CompareNoCase("from") == 0 &&
            w[3].CompareNoCase(name) == 0)
            return OpenTable(connection, name + ".dbf", lockType, cursorType, nullptr,
                             optimized.IsEmpty() ? nullptr : optimized.c_str(), cursorLocation);
    }

    try {
        m_pConnection = connection.m_pConnection;
        openRowset(text, false, cursorType, cursorLocation, optimized);
        applyOptimizeOrIndex(optimized, nullptr);
        m_lLockType = lockType;
        m_strTableName = TableNameOfSql(text);
        copyConnectionFlags(connection);
        return TRUE;
    } catch (const AdoError& e) {
        // Stored before fail, which does not return if reporting throws. Close leaves m_strError
        // alone, so GetErrorText still has the text afterwards.
        m_strError = MaskSecrets(e.Description());
        fail("CAdoRecordset::OpenSQL(...)", e);
        // applyOptimizeOrIndex can throw when the rowset is already stored; without Close the
        // caller would get FALSE and still hold an open rowset.
        Close();
        return FALSE;
    }
}

BOOL CAdoRecordset::OpenCommand(CAdoConnection& connection, const char* sql, const std::vector<COleVariant>& params,
                                long lockType, long cursorType)
{
    Close();
    m_strError.Empty();
    if (!connection.IsOpen()) return FALSE;
    // The gateway's request forms carry SQL texts only; pasting the values
    // in is exactly what binding avoids, so a remote connection refuses.
    if (connection.m_bRemote) return FALSE;
    const CString text = sql ? sql : "";
    try {
        m_pConnection = connection.m_pConnection;
        openRowset(text, false, cursorType, adUseNone, CString(), params);
        m_lLockType = lockType;
        m_strTableName = TableNameOfSql(text);
        copyConnectionFlags(connection);
        return TRUE;
    } catch (const AdoError& e) {
        m_strError = MaskSecrets(e.Description());
        fail("CAdoRecordset::OpenCommand(...)", e);
        Close();
        return FALSE;
    }
}

// The reply goes through a temporary file so that OpenFromFile can read it like a saved recordset.
// On the older builds OpenFromFile answers FALSE, and the remote open with it. Lock type and table
// name stay as Close left them: unspecified and empty.
BOOL CAdoRecordset::openRemoteSQL(CAdoConnection& connection, const CString& sql, bool fast)
{
    const CString url = gateway::RequestUrl(
        connection.m_strBaseUrl, "OpenSQL",
        {gateway::Arg::Number("handle", connection.m_lRemoteHandle), gateway::Arg::Text("query", sql)});
    CByteArray body;
    long status = 0;
    if (!HttpGetData(url, &body, fast ? gateway::kFastRequestFlags : gateway::kRequestFlags, nullptr, nullptr, &status))
        return FALSE;
    // An error status or an empty body carries no recordset.
    if (status != 200 || body.IsEmpty()) return FALSE;

    const CString path = GetTemporaryFileNameWithExtension("ADO", "xml");
    if (path.IsEmpty()) return FALSE;
    if (!WriteBufferToFile(&body, path, nullptr)) {
        std::error_code ec;
        std::filesystem::remove(path.str(), ec);
        return FALSE;
    }
    // OpenFromFile has read the whole text into memory when it returns, so the file can be removed
    // whether or not it opened.
    const BOOL opened = OpenFromFile(path);
    std::error_code ec;
    std::filesystem::remove(path.str(), ec);
    return opened;
}

BOOL CAdoRecordset::OpenTable(CAdoConnection& connection, const char* table, long lockType, long cursorType,
                              const char* index, const char* optimizedField, long cursorLocation)
{
    m_strError.Empty();
    Close();
    const CString name = table ? table : "";
    // A bracketed name with a blank is opened as SQL: "[Order Items]" becomes "SELECT * FROM
    // [Order Items]", and index plays no part on that way. "[Orders]" has no blank and is opened
    // as a table.
    if (name.Find('[') >= 0 && name.Find(']') >= 0 && name.Find(' ') >= 0) {
        CString sql;
        sql.Format("SELECT * FROM %s", name.c_str());
        return OpenSQL(connection, sql, lockType, cursorType, optimizedField, cursorLocation);
    }
    if (!connection.IsOpen()) return FALSE;
    // The gateway opens no tables: only SQL texts are served remotely.
    if (connection.m_bRemote) return FALSE;
    const CString optimized = optimizedField ? optimizedField : "";
    try {
        m_pConnection = connection.m_pConnection;
        openRowset(name, true, cursorType, cursorLocation, optimized);
        applyOptimizeOrIndex(optimized, index);
        m_strTableName = name;
        copyConnectionFlags(connection);
        return TRUE;
    } catch (const AdoError& e) {
        m_strError = MaskSecrets(e.Description());
        fail("CAdoRecordset::OpenTable(...)", e);
        Close();
        return FALSE;
    }
}

// Works only while there is a rowset, and reuses its session. Close is not called up front because
// it would drop m_pConnection, which openRowset needs, and the flags copied from the connection.
BOOL CAdoRecordset::ReOpenSQL(const char* sql, long lockType, long cursorType, const char* optimizedField,
                              long cursorLocation)
{
    m_strError.Empty();
    if (!m_pRecordset) return FALSE;
    const CString text = sql ? sql : "";
    const CString optimized = optimizedField ? optimizedField : "";
    try {
        m_strOptimizedField.Empty();
        if (m_pRecordset->State() == adStateOpen) m_pRecordset->Close();
        // The old rowset is gone before the new text is tried: a bad text leaves the recordset
        // closed, not back on its old records.
        m_pRecordset.reset();
        openRowset(text, false, cursorType, cursorLocation, optimized);
        applyOptimizeOrIndex(optimized, nullptr);
        m_lLockType = lockType;
        m_strTableName = TableNameOfSql(text);
        return TRUE;
    } catch (const AdoError& e) {
        m_strError = MaskSecrets(e.Description());
        fail("CAdoRecordset::ReOpenSQL(...)", e);
        Close();
        return FALSE;
    }
}

BOOL CAdoRecordset::ReOpenTable(const char* table, long, long cursorType, const char* index,
                                const char* optimizedField, long cursorLocation)
{
    m_strError.Empty();
    if (!m_pRecordset) return FALSE;
    const CString name = table ? table : "";
    const CString optimized = optimizedField ? optimizedField : "";
    try {
        m_strOptimizedField.Empty();
        if (m_pRecordset->State() == adStateOpen) m_pRecordset->Close();
        m_pRecordset.reset();
        openRowset(name, true, cursorType, cursorLocation, optimized);
        applyOptimizeOrIndex(optimized, index);
        m_strTableName = name;
        return TRUE;
    } catch (const AdoError& e) {
        m_strError = MaskSecrets(e.Description());
        fail("CAdoRecordset::ReOpenTable(...)", e);
        Close();
        return FALSE;
    }
}

BOOL CAdoRecordset::OpenFromFile(const char* path)
{
    Close();
    // The older builds read no recordset files.
    if (vortana::DatabaseIsOlderBuild()) return FALSE;
    try {
        const std::filesystem::path file = vortana::ResolvePath(path ? path : "");
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) throw AdoError(AdoE_Fail, kSource, "The recordset file cannot be opened.");
        std::string text;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        m_pRecordset = ReadRowsetXml(text);
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::OpenFromFile()", e);
        m_pRecordset.reset();
        return FALSE;
    }
}

// May be called repeatedly. The descriptive members are reset even without a rowset, which the
// failing opens rely on. An error in closing is reported, but the answer is TRUE all the same.
BOOL CAdoRecordset::Close()
{
    m_lLockType = adLockUnspecified;
    m_strOptimizedField.Empty();
    m_strTableName.Empty();
    m_strDBaseFile.Empty();
    m_bOracle = 0;
    m_bDBase = 0;
    m_bChunkLocked = false;
    if (!m_pRecordset) return TRUE;
    // The rowset is moved out first, so the object already counts as closed if closing or
    // reporting throws, and a second Close finds nothing to do.
    auto rowset = std::move(m_pRecordset);
    m_pConnection.reset();
    try {
        if (rowset->State() == adStateOpen) rowset->Close();
    } catch (const AdoError& e) {
        fail("CAdoRecordset::Close()", e);
    }
    return TRUE;
}

// The transaction runs on the session, not on the rowset, so it is not confined to this recordset.
// Without a rowset the answer is a plain FALSE; a rowset without a session is reported as an
// error.
BOOL CAdoRecordset::BeginTrans()
{
    if (!m_pRecordset) return FALSE;
    try {
        if (!m_pConnection) throw noConnection();
        m_pConnection->BeginTrans();
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::BeginTrans()", e);
        return FALSE;
    }
}

// Has to come before Close, which drops the session reference and itself calls neither CommitTrans
// nor RollbackTrans.
BOOL CAdoRecordset::CommitTrans()
{
    if (!m_pRecordset) return FALSE;
    try {
        if (!m_pConnection) throw noConnection();
        m_pConnection->CommitTrans();
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::CommitTrans()", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::RollbackTrans()
{
    if (!m_pRecordset) return FALSE;
    try {
        if (!m_pConnection) throw noConnection();
        m_pConnection->RollbackTrans();
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::RollbackTrans()", e);
        return FALSE;
    }
}

long CAdoRecordset::GetFieldCount()
{
    if (!m_pRecordset) return 0;
    return m_pRecordset->FieldCount();
}

CString CAdoRecordset::GetFieldName(long index)
{
    if (!m_pRecordset) return CString();
    if (index < 0 || index >= m_pRecordset->FieldCount()) {
        CString c;
        c.Format("CAdoRecordset::GetFieldName(%ld)", index);
        fail(c, AdoError(AdoE_ItemNotFound, kSource,
                         "Item cannot be found in the collection corresponding to the requested name or ordinal."));
        return CString();
    }
    return m_pRecordset->Fields()[static_cast<size_t>(index)].name;
}

BOOL CAdoRecordset::IsEOF() { return !m_pRecordset || m_pRecordset->IsEOF(); }
BOOL CAdoRecordset::IsBOF() { return !m_pRecordset || m_pRecordset->IsBOF(); }

BOOL CAdoRecordset::MoveFirst()
{
    if (!m_pRecordset) return FALSE;
    try {
        m_pRecordset->MoveFirst();
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::MoveFirst()", e);
        return FALSE;
    }
}

// TRUE means that a record is current after the step. On 3 records, starting at the first, the
// answers are TRUE, TRUE, FALSE, so a record has to be handled before the call that leaves it. At
// either end it does not move and reports nothing.
BOOL CAdoRecordset::MoveNext()
{
    if (!m_pRecordset) return FALSE;
    try {
        if (m_pRecordset->IsBOF() || m_pRecordset->IsEOF()) return FALSE;
        m_pRecordset->MoveNext();
        return !m_pRecordset->IsEOF();
    } catch (const AdoError& e) {
        fail("CAdoRecordset::MoveNext()", e);
        return FALSE;
    }
}

long CAdoRecordset::GetRecordCount()
{
    if (!m_pRecordset) return 0;
    try {
        AdoRowset& rs = *m_pRecordset;
        if (rs.IsEOF() && rs.IsBOF()) return 0;
        // -1 marks a start before the first or after the last record, which has no position to
        // return to. From record 5 of 20, MoveLast goes to 20, the count is read and the cursor
        // goes back to 5.
        const long here = rs.IsEOF() || rs.IsBOF() ? -1 : rs.AbsolutePosition();
        rs.MoveLast();
        const long count = rs.RecordCount();
        if (here > 0) rs.SetAbsolutePosition(here);
        return count;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::GetRecordCount()", e);
        return 0;
    }
}

BOOL CAdoRecordset::GetFieldValue(long index, COleVariant& value)
{
    if (!m_pRecordset) return FALSE;
    try {
        value = m_pRecordset->Value(index);
        return TRUE;
    } catch (const AdoError& e) {
        CString c;
        c.Format("CAdoRecordset::GetFieldValue(%ld)", index);
        fail(c, e);
        return FALSE;
    }
}

BOOL CAdoRecordset::GetFieldValue(const char* name, COleVariant& value)
{
    if (!m_pRecordset) return FALSE;
    try {
        const long index = m_pRecordset->FieldIndex(name ? name : "");
        if (index < 0)
            throw AdoError(AdoE_ItemNotFound, kSource,
                           "Item cannot be found in the collection corresponding to the requested name or ordinal.");
        value = m_pRecordset->Value(index);
        return TRUE;
    } catch (const AdoError& e) {
        CString c;
        c.Format("CAdoRecordset::GetFieldValue(%s)", name ? name : "");
        fail(c, e);
        return FALSE;
    }
}

COleVariant CAdoRecordset::GetFieldValue(long index)
{
    COleVariant v;
    // A failure and an empty value look alike here; the BOOL overload tells them apart.
    if (!GetFieldValue(index, v)) return COleVariant();
    return v;
}
