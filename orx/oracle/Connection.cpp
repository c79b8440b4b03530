/*
 * Logs on to and off from an Oracle server through the table of OCI functions. Connect builds the
 * handles in order of dependency, and both Disconnect and the clean-up step inside Connect take
 * them down with the environment last. m_connected is set only once the session has begun, and
 * Disconnect does nothing without it. A logon that fails halfway therefore has to clean up after
 * itself.
 */
#include "Connection.h"

#include <cstring>

#include "OciLibrary.h"

Connection::~Connection()
{
    Disconnect();
    m_dataSource.Empty();
    m_user.Empty();
    m_password.Empty();
}

int Connection::Connect(const char* dataSource, const char* user, const char* password)
{
    m_dataSource.Empty();
    m_user.Empty();
    m_password.Empty();
    // An existing logon is closed before m_api is fetched again, so its handles are freed through
    // the functions that made them.
    if (m_connected) Disconnect();
    m_api = orx::OciFunctions();
    if (!m_api) return OCI_ERROR;
    const OciApi& oci = *m_api;
    const char* source = dataSource ? dataSource : "";
    const char* name = user ? user : "";
    const char* word = password ? password : "";

    sword status = oci.OCIInitialize(OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr);
    if (status != OCI_SUCCESS) return status;
    // An environment left by an earlier failed logon goes first.
    ReleaseEnvironment();
    status = oci.OCIEnvInit(&m_environment, OCI_DEFAULT, 0, nullptr);
    if (status != OCI_SUCCESS) {
        ReleaseEnvironment();
        return status;
    }
    oci.OCIHandleAlloc(m_environment, reinterpret_cast<void**>(&m_error), OCI_HTYPE_ERROR, 0, nullptr);
    oci.OCIHandleAlloc(m_environment, reinterpret_cast<void**>(&m_server), OCI_HTYPE_SERVER, 0, nullptr);
    // A failed step releases what the earlier steps made, so repeated
    // failing logons do not pile up handles.
    auto release = [&](bool attached) {
        // The flag says whether the server attach succeeded. The null tests cover handles not yet
        // made: when the attach fails, the service context and session are still null, so only the
        // server handle, the error handle and the environment go.
        if (attached) oci.OCIServerDetach(m_server, m_error, OCI_DEFAULT);
        if (m_session) oci.OCIHandleFree(m_session, OCI_HTYPE_SESSION);
        if (m_serviceContext) oci.OCIHandleFree(m_serviceContext, OCI_HTYPE_SVCCTX);
        if (m_server) oci.OCIHandleFree(m_server, OCI_HTYPE_SERVER);
        if (m_error) oci.OCIHandleFree(m_error, OCI_HTYPE_ERROR);
        m_session = nullptr;
        m_serviceContext = nullptr;
        m_server = nullptr;
        m_error = nullptr;
        ReleaseEnvironment();
    };
    status = oci.OCIServerAttach(m_server, m_error, reinterpret_cast<const OraText*>(source),
                                 static_cast<sb4>(std::strlen(source)), OCI_DEFAULT);
    if (status != OCI_SUCCESS) {
        release(false);
        return status;
    }
    oci.OCIHandleAlloc(m_environment, reinterpret_cast<void**>(&m_serviceContext), OCI_HTYPE_SVCCTX, 0, nullptr);
    // The session begins through the service context, so the context must already know its server,
    // and the session its user name and password.
    oci.OCIAttrSet(m_serviceContext, OCI_HTYPE_SVCCTX, m_server, 0, OCI_ATTR_SERVER, m_error);
    oci.OCIHandleAlloc(m_environment, reinterpret_cast<void**>(&m_session), OCI_HTYPE_SESSION, 0, nullptr);
    oci.OCIAttrSet(m_session, OCI_HTYPE_SESSION, const_cast<char*>(name), static_cast<ub4>(std::strlen(name)),
                   OCI_ATTR_USERNAME, m_error);
    oci.OCIAttrSet(m_session, OCI_HTYPE_SESSION, const_cast<char*>(word), static_cast<ub4>(std::strlen(word)),
                   OCI_ATTR_PASSWORD, m_error);
    status = oci.OCISessionBegin(m_serviceContext, m_error, m_session, OCI_CRED_RDBMS, OCI_DEFAULT);
    if (status != OCI_SUCCESS) {
        release(true);
        return status;
    }
    // Statements run on the service context, so the session that has just begun must be attached
    // to it before the connection counts as usable.
    oci.OCIAttrSet(m_serviceContext, OCI_HTYPE_SVCCTX, m_session, 0, OCI_ATTR_SESSION, m_error);
    m_connected = 1;
    m_dataSource = source;
    m_user = name;
    m_password = word;
    return OCI_SUCCESS;
}

void Connection::Disconnect()
{
    // Makes a repeated call harmless, for example the destructor running after CheckDisconnect has
    // already logged off.
    if (!m_connected || !m_api) return;
    const OciApi& oci = *m_api;
    // Ending the session needs the server link, so it comes before the detach. The statuses are
    // ignored so that the handles are freed even when the link is already lost.
    oci.OCISessionEnd(m_serviceContext, m_error, m_session, OCI_DEFAULT);
    oci.OCIServerDetach(m_server, m_error, OCI_DEFAULT);
    oci.OCIHandleFree(m_serviceContext, OCI_HTYPE_SVCCTX);
    oci.OCIHandleFree(m_server, OCI_HTYPE_SERVER);
    oci.OCIHandleFree(m_error, OCI_HTYPE_ERROR);
    if (m_session) oci.OCIHandleFree(m_session, OCI_HTYPE_SESSION);
    m_serviceContext = nullptr;
    m_server = nullptr;
    m_error = nullptr;
    m_session = nullptr;
    ReleaseEnvironment();
    m_connected = 0;
    m_dataSource.Empty();
    m_user.Empty();
    m_password.Empty();
}

// The environment is the parent of every other handle: freed last, once per
// connection (a real client keeps its own state behind it).
void Connection::ReleaseEnvironment()
{
    if (m_environment && m_api) m_api->OCIHandleFree(m_environment, OCI_HTYPE_ENV);
    m_environment = nullptr;
}

// Any status other than OCI_ERROR leaves the logon standing.
void Connection::CheckDisconnect(OCIError* error, int status)
{
    if (status != OCI_ERROR || !m_api) return;
    OraText text[512];
    sb4 code = 0;
    // The record is read before Disconnect, because the handle passed in may be m_error, which
    // Disconnect frees.
    m_api->OCIErrorGet(error, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR);
    Disconnect();
}

// The size is a setting of the environment handle, so the call does nothing before a logon, and
// the value is gone after Disconnect and must be set again.
void Connection::SetCacheSize(int value, bool maximum)
{
    if (!m_api || !m_environment) return;
    ub4 size = static_cast<ub4>(value);
    m_api->OCIAttrSet(m_environment, OCI_HTYPE_ENV, &size, 4, maximum ? OCI_ATTR_CACHE_MAX_SIZE : OCI_ATTR_CACHE_OPT_SIZE,
                      m_error);
}
