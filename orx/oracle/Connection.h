// One logon to an Oracle data source through the client functions of
// OciFunctions(). The connected flag is the first member: callers that hold
// the connection as an untyped pointer test that word.
#pragma once

#include "CString.h"
#include "Oci.h"
#include "OrxExport.h"

class QZORX_API Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Logs on; returns the non-zero status of the failing step (success is
    // told by IsConnected). Without a loadable client library: OCI_ERROR.
    int Connect(const char* dataSource, const char* user, const char* password);
    void Disconnect();
    int IsConnected() const { return m_connected; }
    // On OCI_ERROR reads (and drops) the error record and disconnects.
    void CheckDisconnect(OCIError* error, int status);
    void SetCacheSize(int value, bool maximum);

    OCIEnv* Environment() const { return m_environment; }
    OCIError* ErrorHandle() const { return m_error; }
    OCISvcCtx* ServiceContext() const { return m_serviceContext; }
    const CString& DataSource() const { return m_dataSource; }
    const CString& User() const { return m_user; }
    // The client functions this connection runs on (null while none loaded).
    const OciApi* Api() const { return m_api; }

private:
    void ReleaseEnvironment();
    int m_connected = 0;
    OCIEnv* m_environment = nullptr;
    OCIError* m_error = nullptr;
    OCIServer* m_server = nullptr;
    OCISvcCtx* m_serviceContext = nullptr;
    OCISession* m_session = nullptr;
    CString m_dataSource;
    CString m_user;
    CString m_password;
    const OciApi* m_api = nullptr;
};
