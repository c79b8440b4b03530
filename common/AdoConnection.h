// The database connection of the shared library: a provider kind and a data
// source become a connection string, opened locally through a backend
// (DbBackend.h) or remotely through the HTTP database gateway when the data
// source has the form path@server.
#pragma once

#include <functional>
#include <memory>

#include "AdoException.h"
#include "DbBackend.h"
#include "FileUtils.h"

class CAdoConnection {
public:
    CAdoConnection();
    CAdoConnection(const CAdoConnection& other);
    ~CAdoConnection();
    CAdoConnection& operator=(const CAdoConnection& other);

    CString GetConnectionString() const { return m_strConnectionString; }
    CString GetDataSource() const { return m_strDataSource; }

    void SetACCESS97(const char* path);
    void SetACCESS2000(const char* path);
    void SetDBF(const char* path);
    void SetORACLE(const char* dataSource, const char* user, const char* password);
    void SetSQLSERVER(const char* server, const char* database, const char* user, const char* password);

    // Lets the user edit the connection string through the data-link hook.
    BOOL PromptConnectionString(void* parentWindow);

    BOOL Open(long mode = adModeRead);
    BOOL Close();
    BOOL BeginTrans();
    BOOL CommitTrans();
    BOOL RollbackTrans();
    BOOL SetIsolationLevel(long level);
    BOOL Execute(const char* command);
    BOOL AccessRefreshCache();

    // Open: in remote mode a gateway handle of 0 or more is held, locally a
    // backend connection.
    bool IsOpen() const { return m_bRemote ? m_lRemoteHandle >= 0 : m_pConnection != nullptr; }

    // Members in the order of the original record; recordsets and the
    // catalogue read them directly.
    std::shared_ptr<vortana::db::DbSession> m_pConnection;
    long m_lAccessMode = adModeRead;
    CString m_strResult;
    CString m_strConnectionString;
    CString m_strDataSource;
    int m_bTransactionPending = 0;
    int m_bAccess97 = 0;
    int m_bAccess2000 = 0;
    int m_bDBase = 0;
    int m_bSQLServer = 0;
    int m_bOracle = 0;
    long m_lConnectionTimeout = 10;
    long m_lCommandTimeout = 10;
    int m_bRemote = 0;
    CString m_strServer;
    CString m_strBaseUrl;
    long m_lRemoteHandle = -1;

private:
    void setKind(int& flag);
    void parseRemoteDataSource();
    BOOL openLocal(long mode);
};

// Edits a connection string in place; true when the user confirmed. The
// user-interface target installs it; without one PromptConnectionString
// gives FALSE.
using DataLinkPromptHook = std::function<bool(void* parentWindow, CString& connectionString)>;
void SetDataLinkPromptHook(DataLinkPromptHook hook);

// The connection string without its password attributes.
CString RemovePasswordAttributes(const CString& connectionString);
