// Connection description of a database-backed vector store: which kind of
// server, how long calls may wait, and the login of that kind. Passwords are
// held in memory only; nothing here writes them anywhere.
#pragma once

#include "CString.h"
#include "OrxExport.h"

class QZORX_API CGeoDatabaseConnectInfo {
public:
    enum { ConnectNone = -1, ConnectAccess = 0, ConnectSQLServer = 1, ConnectOracle = 2 };

    CGeoDatabaseConnectInfo() = default;
    // Access: the database file.
    CGeoDatabaseConnectInfo(const char* mdbPath, long timeout);
    // SQL Server.
    CGeoDatabaseConnectInfo(const char* server, const char* database, const char* user, const char* password,
                            long timeout);
    // Oracle: data source (net service name), user, password.
    CGeoDatabaseConnectInfo(const char* dataSource, const char* user, const char* password, long timeout);
    CGeoDatabaseConnectInfo(const CGeoDatabaseConnectInfo& other) = default;
    CGeoDatabaseConnectInfo& operator=(const CGeoDatabaseConnectInfo& other);
    ~CGeoDatabaseConnectInfo() = default;

    // Every member equal; texts compared exactly.
    bool operator==(const CGeoDatabaseConnectInfo& other) const;

    int m_Type = ConnectNone;
    long m_Timeout = 10000;  // milliseconds
    CString m_MDBPath;
    CString m_SQLServerName;
    CString m_SQLDatabaseName;
    CString m_SQLUserID;
    CString m_SQLPassword;
    CString m_ORADataSource;
    CString m_ORAUserID;
    CString m_ORAPassword;
};
