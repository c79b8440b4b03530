/*
 * Turns a provider kind and a data source into a connection string and runs the connection either
 * in a local backend session or through an HTTP gateway. A Set function fills the string, Open
 * acquires a session or a gateway handle, and the operations after it branch on m_bRemote. The
 * remote branch sends a request carrying the handle; the local one calls the session and hands an
 * AdoError to ReportAdoError. Only local transactions are tracked, through m_bTransactionPending,
 * so that Close can roll back an open one.
 */
#include "AdoConnection.h"

#include "AdoGateway.h"
#include "BuildVariant.h"
#include "HttpGet.h"

using namespace vortana::db;

namespace {

DataLinkPromptHook& promptHook()
{
    static DataLinkPromptHook hook;
    return hook;
}

bool remoteBuild() { return !vortana::DatabaseIsOlderBuild(); }

}  // namespace

void SetDataLinkPromptHook(DataLinkPromptHook hook) { promptHook() = std::move(hook); }

CString RemovePasswordAttributes(const CString& connectionString)
{
    CString out;
    const ConnectionParts parts(connectionString);
    for (const auto& [key, value] : parts.Items()) {
        if (key.CompareNoCase("Password") == 0 || key.CompareNoCase("Pwd") == 0) continue;
        CString v = value;
        // Quotes are put back where the bare value could be read differently: a;b becomes "a;b",
        // and x"y becomes "x""y". Blanks at either end are quoted too, so that they stay part of
        // the value.
        if (v.FindOneOf(";\"'") >= 0 || v != CString(v).Trim()) {
            v.Replace("\"", "\"\"");
            v = "\"" + v + "\"";
        }
        out += key + "=" + v + ";";
    }
    return out;
}

CAdoConnection::CAdoConnection() = default;

CAdoConnection::CAdoConnection(const CAdoConnection& other) { *this = other; }

CAdoConnection::~CAdoConnection()
{
    // Nothing may leave a destructor: a failure reported by throwing is
    // written out here instead.
    try {
        Close();
    } catch (CAdoException& e) {
        e.DumpError();
    }
    m_pConnection.reset();
}

CAdoConnection& CAdoConnection::operator=(const CAdoConnection& other)
{
    if (this == &other) return *this;
    m_strConnectionString = other.m_strConnectionString;
    m_lAccessMode = other.m_lAccessMode;
    m_strDataSource = other.m_strDataSource;
    m_bRemote = other.m_bRemote;
    m_strServer = other.m_strServer;
    m_strBaseUrl = other.m_strBaseUrl;
    // The handle stays with the source object. If both held it, each would send CloseConnection
    // for it, and the first to close would end the other's connection.
    m_lRemoteHandle = -1;
    return *this;
}

void CAdoConnection::setKind(int& flag)
{
    // All five flags are cleared before one is set, because flag refers to one of them; the other
    // order would leave no kind selected.
    m_bAccess97 = m_bAccess2000 = m_bDBase = m_bSQLServer = m_bOracle = 0;
    flag = 1;
}

void CAdoConnection::parseRemoteDataSource()
{
    if (!remoteBuild()) return;  // the older builds keep an "@" as part of the path
    // The first "@" splits the source: "C:\data\a.mdb@srv" leaves "C:\data\a.mdb" as the data
    // source, "srv" as the server and "srv/ADOproxy.dll?" as the base address. A source without
    // "@" (-1) or beginning with it (0) stays whole and does not switch to remote mode.
    const int at = m_strDataSource.Find('@');
    if (at <= 0) return;
    m_bRemote = 1;
    m_strServer = m_strDataSource.Mid(at + 1);
    m_strBaseUrl = m_strServer + "/ADOproxy.dll?";
    m_lRemoteHandle = -1;
    m_strDataSource = m_strDataSource.Left(at);
}

void CAdoConnection::SetACCESS97(const char* path)
{
    setKind(m_bAccess97);
    m_strDataSource = path ? path : "";
    parseRemoteDataSource();
    m_strConnectionString.Format("%s;Data source = %s", "Provider=Microsoft.JET.OLEDB.3.51", path ? path : "");
}

void CAdoConnection::SetACCESS2000(const char* path)
{
    setKind(m_bAccess2000);
    m_strDataSource = path ? path : "";
    parseRemoteDataSource();
    m_strConnectionString.Format("%s;Data source = %s", "Provider=Microsoft.JET.OLEDB.4.0", path ? path : "");
}

void CAdoConnection::SetDBF(const char* path)
{
    setKind(m_bDBase);
    m_strDataSource = path ? path : "";
    CString folder;
    SplitPath(m_strDataSource, &folder, nullptr, nullptr);
    // Trailing separators go, so "C:\data\" becomes "C:\data". This loop spares "C:\" and a lone
    // separator, since they name a root only with it.
    while (folder.GetLength() > 1 && (folder.Right(1) == "\\" || folder.Right(1) == "/") &&
           !(folder.GetLength() == 3 && folder[1] == ':'))
        folder = folder.Left(folder.GetLength() - 1);
    // A drive root is first cut to "C:", so that the next step alone decides whether it gets a
    // backslash.
    if (folder.GetLength() == 3 && folder[1] == ':') folder = folder.Left(2);
    // A bare drive names its root; the older builds leave it without the backslash.
    if (folder.GetLength() == 2 && folder[1] == ':' && !vortana::DatabaseIsOlderBuild()) folder += "\\";
    // A bare file name is a table of the current folder.
    if (folder.IsEmpty() && !m_strDataSource.IsEmpty() && m_strDataSource.str().find_first_of("\\/") == std::string::npos)
        folder = ".";
    m_strConnectionString.Format(
        "Provider=MSDASQL.1;Persist Security Info=False;Mode=ReadWrite;Extended Properties=\"Driver={Microsoft dBase "
        "Driver (*.dbf)};DBQ=%s;DefaultDir=%s\"",
        folder.c_str(), folder.c_str());
}

void CAdoConnection::SetORACLE(const char* dataSource, const char* user, const char* password)
{
    setKind(m_bOracle);
    m_strDataSource = dataSource ? dataSource : "";
    parseRemoteDataSource();
    m_strConnectionString.Format("Provider=OraOLEDB.Oracle;Data Source=%s;User ID=%s;Password=%s;",
                                 dataSource ? dataSource : "", user ? user : "", password ? password : "");
}

void CAdoConnection::SetSQLSERVER(const char* server, const char* database, const char* user, const char* password)
{
    setKind(m_bSQLServer);
    CString source = server ? server : "";
    if (vortana::DatabaseIsOlderBuild()) {
        m_strDataSource.Empty();
    } else {
        m_strDataSource = source;
        parseRemoteDataSource();
        // The gateway part has been cut off by now, so "db1@host" puts db1 into the connection
        // string while host becomes the server.
        source = m_strDataSource;
    }
    m_strConnectionString.Format(
        "Provider=sqloledb;Data Source=%s;Persist Security Info=False;Initial Catalog=%s;User Id=%s;Password=%s;",
        source.c_str(), database ? database : "", user ? user : "", password ? password : "");
}

BOOL CAdoConnection::PromptConnectionString(void* parentWindow)
{
    if (!promptHook()) return FALSE;
    // The hook edits a copy, so a cancelled dialog leaves the stored string as it was.
    CString edited = m_strConnectionString;
    if (!promptHook()(parentWindow, edited)) return FALSE;
    m_strConnectionString = RemovePasswordAttributes(edited);
    return TRUE;
}

BOOL CAdoConnection::Open(long mode)
{
    // An earlier connection is ended first; otherwise its gateway handle would be overwritten and
    // never closed. Afterwards the handle is -1, so an empty reply below counts as a failure.
    Close();
    if (m_bRemote) {
        const CString url = gateway::RequestUrl(m_strBaseUrl, "OpenConnection",
                                                {gateway::Arg::Text("ConnectionString", m_strConnectionString),
                                                 gateway::Arg::Number("ConnectionTimeout", m_lConnectionTimeout),
                                                 gateway::Arg::Number("CommandTimeout", m_lCommandTimeout),
                                                 gateway::Arg::Number("mode", mode)});
        const CString reply = HttpGetString(url);
        if (!reply.IsEmpty()) m_lRemoteHandle = gateway::ReadReplyInt(reply);
        // A negative handle is a refusal; the client holds none then.
        if (m_lRemoteHandle < 0) m_lRemoteHandle = -1;
        return m_lRemoteHandle >= 0;
    }
    return openLocal(mode);
}

BOOL CAdoConnection::openLocal(long mode)
{
    // Close can fail and leave both the session and the pending flag behind, so both are cleared
    // before a new session is tried.
    m_pConnection.reset();
    m_bTransactionPending = 0;
    OpenOptions options;
    options.mode = mode;
    options.connectionTimeout = m_lConnectionTimeout;
    options.commandTimeout = m_lCommandTimeout;
    try {
        m_pConnection = OpenSession(m_strConnectionString, options);
        m_lAccessMode = mode;
        return TRUE;
    } catch (const AdoError& first) {
        // The provider is also read from the string itself, which may have been edited through the
        // prompt and then need not agree with the kind flags. 17 is the length of the text it is
        // compared with.
        const bool sqlServer = m_bSQLServer || m_strConnectionString.Left(17).CompareNoCase("Provider=sqloledb") == 0;
        if (sqlServer) {
            // Once more with the login of the running user in place of the
            // SQL login; the stored connection string keeps the SQL login.
            CString integrated = m_strConnectionString;
            // The retry depends on this exact piece of text, which SetSQLSERVER writes; a string
            // without it goes to OpenSession unchanged.
            integrated.Replace("Persist Security Info=False", "Integrated Security='SSPI'");
            try {
                m_pConnection = OpenSession(integrated, options);
                m_lAccessMode = mode;
                return TRUE;
            } catch (const AdoError& second) {
                ReportAdoError(second);
            }
        } else {
            ReportAdoError(first);
        }
    }
    Close();
    return FALSE;
}

BOOL CAdoConnection::Close()
{
    // The mode goes back to its default even when nothing is open; openLocal relies on this after
    // a failed attempt.
    m_lAccessMode = adModeRead;
    if (!IsOpen()) return TRUE;
    if (m_bRemote) {
        const bool closed = gateway::RequestFlag(
            gateway::RequestUrl(m_strBaseUrl, "CloseConnection", {gateway::Arg::Number("handle", m_lRemoteHandle)}));
        m_lRemoteHandle = -1;
        return closed;
    }
    try {
        // An unfinished transaction is rolled back, not committed. If this call or the close below
        // throws, m_pConnection stays set and IsOpen remains true.
        if (m_bTransactionPending) m_pConnection->RollbackTrans();
        m_bTransactionPending = 0;
        m_pConnection->Close();
        m_pConnection.reset();
        return TRUE;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL CAdoConnection::BeginTrans()
{
    if (!IsOpen()) return FALSE;
    if (m_bRemote)
        return gateway::RequestFlag(
            gateway::RequestUrl(m_strBaseUrl, "BeginTrans", {gateway::Arg::Number("handle", m_lRemoteHandle)}));
    try {
        m_pConnection->BeginTrans();
        // Set only after the backend has accepted the start, so a failed call does not mark a
        // transaction as pending.
        m_bTransactionPending = 1;
        return TRUE;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL CAdoConnection::CommitTrans()
{
    if (!IsOpen()) return FALSE;
    if (m_bRemote)
        return gateway::RequestFlag(
            gateway::RequestUrl(m_strBaseUrl, "CommitTrans", {gateway::Arg::Number("handle", m_lRemoteHandle)}));
    if (!m_bTransactionPending) return TRUE;
    try {
        m_pConnection->CommitTrans();
        // Cleared only after success: after a failed commit the transaction still counts as
        // pending, and RollbackTrans or Close can try to undo it.
        m_bTransactionPending = 0;
        return TRUE;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL CAdoConnection::RollbackTrans()
{
    if (!IsOpen()) return FALSE;
    if (m_bRemote)
        return gateway::RequestFlag(
            gateway::RequestUrl(m_strBaseUrl, "RollbackTrans", {gateway::Arg::Number("handle", m_lRemoteHandle)}));
    // With no local transaction pending there is nothing to undo; that counts as success and the
    // backend is not called.
    if (!m_bTransactionPending) return TRUE;
    try {
        m_pConnection->RollbackTrans();
        m_bTransactionPending = 0;
        return TRUE;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL CAdoConnection::SetIsolationLevel(long level)
{
    if (!IsOpen()) return FALSE;
    if (m_bRemote)
        return gateway::RequestFlag(gateway::RequestUrl(
            m_strBaseUrl, "SetIsolationLevel",
            {gateway::Arg::Number("handle", m_lRemoteHandle), gateway::Arg::Number("level", level)}));
    try {
        m_pConnection->SetIsolationLevel(level);
        return TRUE;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL CAdoConnection::Execute(const char* command)
{
    // A refusal here leaves m_strResult from the previous command as it was; past this point the
    // old result is gone.
    if (m_strConnectionString.IsEmpty() || !IsOpen()) return FALSE;
    m_strResult.Empty();
    const CString sql = command ? command : "";
    if (m_bRemote) {
        const CString url = gateway::RequestUrl(
            m_strBaseUrl, "Execute", {gateway::Arg::Number("handle", m_lRemoteHandle), gateway::Arg::Text("command", sql)});
        CString text;
        long status = 0;
        if (!HttpGetText(url, &text, gateway::kRequestFlags, nullptr, nullptr, &status)) return FALSE;
        // A gateway that answers with an error status has not run the command.
        if (status != 200) return FALSE;
        // The reply is kept even when it holds a negative number, which marks a failed command, so
        // the caller can still read the text.
        m_strResult = text;
        return gateway::ReadReplyInt(text) >= 0;
    }
    try {
        const long affected = m_pConnection->Execute(sql);
        m_strResult.Format("%ld", affected);
        return TRUE;
    } catch (const AdoError& e) {
        // Filled before ReportAdoError, because that may throw and the caller would then find an
        // empty result.
        m_strResult = MaskSecrets(e.Description());
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL CAdoConnection::AccessRefreshCache()
{
    if (!IsOpen()) return FALSE;
    if (m_bRemote)
        return gateway::RequestFlag(
            gateway::RequestUrl(m_strBaseUrl, "AccessRefreshCache", {gateway::Arg::Number("handle", m_lRemoteHandle)}));
    // Only the two Access kinds ask the backend for a refresh; for the others the call succeeds
    // without doing anything.
    if (!m_bAccess97 && !m_bAccess2000) return TRUE;
    try {
        m_pConnection->RefreshCache();
        return TRUE;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return FALSE;
    }
}
