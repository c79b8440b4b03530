// Connection description of a database-backed vector store: which kind of
// server, how long calls may wait, and the login of that kind.
#pragma once

#include "CString.h"
#include "OrxExport.h"

class QZORX_API CGeoDatabaseConnectInfo {
public:
    enum { ConnectNone = -1, ConnectAccess = 0, ConnectSQLServer = 1, ConnectOracle = 2 };

    int m_nConnectionType = ConnectNone;
    int m_nTimeout = 10000;  // milliseconds
    CString m_strAccessPath;
    CString m_strSQLServerName;
    CString m_strSQLDatabaseName;
    CString m_strSQLUserID;
    CString m_strSQLPassword;
    CString m_strORADataSource;
    CString m_strORAUserID;
    CString m_strORAPassword;
};
