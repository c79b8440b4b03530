// The process-wide pool of GeoDatabase connections (Access and SQL Server
// kinds; Oracle through its own classes). Read connections (mode 1) with equal
// descriptions are shared by count; every other request gets an entry of its
// own with a transaction begun. Releasing never commits. The pool has no lock:
// it belongs to the one thread that drives the library.
#pragma once

#include "AdoConnection.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrxExport.h"

class QZORX_API CGeoDatabaseConnection {
public:
    CAdoConnection m_Connection;
    CGeoDatabaseConnectInfo m_ConnectInfo;
    int m_ConnectMode = 0;  // 1 read, 3 read/write
    int m_RefCount = 0;
};

// An entry of the pool for the description, or null (reported through the
// database layer when the connection could not be made).
QZORX_API CGeoDatabaseConnection* GeoDatabaseOpenConnection(const CGeoDatabaseConnectInfo& info, int connectMode);
// Gives back one reference; the last one rolls back, closes and removes the
// entry. A pointer that is not in the pool is ignored.
QZORX_API void GeoDatabaseCloseConnection(CGeoDatabaseConnection* connection);
// Rolls back, closes and removes every entry at once.
extern "C" QZORX_API void GeoDatabaseCloseAllConnections();
// 0 for kind -1; kind 0: whether the database file exists; 1 otherwise
// (no server is contacted).
QZORX_API int GeoDatabaseSourceExists(const CGeoDatabaseConnectInfo& info);
// Time-outs and connection string of the kind, without opening; 0 for a kind
// outside 0..2.
QZORX_API int GeoDatabaseSetupConnection(const CGeoDatabaseConnectInfo& info, CAdoConnection& connection);
// This computer's host name (empty when it cannot be had).
QZORX_API CString GeoDatabaseGetHostName();

// The pool's entries in order of creation (for tests and diagnostics).
QZORX_API int GeoDatabasePoolSize();
QZORX_API CGeoDatabaseConnection* GeoDatabasePoolEntry(int index);

// Connection and command time-out in seconds for a time-out in
// milliseconds: a positive time-out gives at least 1 s, because 0 s means
// "no limit" to the database layer.
QZORX_API long GeoDatabaseTimeoutSeconds(long milliseconds);
