// Feature locks of an Oracle Spatial update. Before an update may change
// rows, every row it may touch gets a row (key, host name, lock time) in the
// lock table "<table>_lock" beside the feature class; the primary key on the
// lock table's ObjectId keeps two updates from holding one row. An update
// that finds one of its rows already there is refused with the holder's host
// name. Unlike the GeoDatabase locks, everything runs on the writer's own
// connection: the rows are committed when Lock succeeds, and Release deletes
// them and commits, which also commits whatever the writer has pending on
// that connection (the writer ends its update with that in mind). Rows of an
// update that never ended stay until someone deletes them: locks do not
// expire.
#pragma once

#include <vector>

#include "Collections.h"
#include "OrxExport.h"

class Connection;

class QZORX_API COracleSDOFeatureLock {
public:
    COracleSDOFeatureLock() = default;
    ~COracleSDOFeatureLock();
    COracleSDOFeatureLock(const COracleSDOFeatureLock&) = delete;
    COracleSDOFeatureLock& operator=(const COracleSDOFeatureLock&) = delete;

    // 1 when the update now holds its locks or has nothing to lock; 0 when
    // refused (*holder: the host holding a conflicting row) or failed
    // (*holder left as it was): no connection, a table without primary key
    // or whose name is not a plain identifier, a WHERE clause that is more
    // than one condition. The connection stays the caller's. A new Lock
    // first releases what the object held.
    int Lock(Connection* connection, const char* table, const char* whereClause, CMap<int, bool>* selection,
             int lockFlag, CString* holder);
    // Deletes this update's rows and commits, on the connection given to
    // Lock, then forgets everything.
    void Release();
    // 1 when an id of the list already has a row (the first answer found
    // gives *holder), else 0.
    int FindLockHolder(CString* holder);
    // Appends the first column of every row of the query to the list; 1 when
    // the query could be run (a failing one adds nothing).
    int AddObjectIds(const char* sql);

    // What the object holds (for tests and diagnostics).
    const std::vector<int>& ObjectIds() const { return m_ObjectIds; }
    const CString& KeyColumn() const { return m_strKeyColumn; }
    const CString& LockTableName() const { return m_strLockTable; }
    const CString& HostName() const { return m_strHostName; }
    // The id queries run by the last Lock.
    int IdQueryCount() const { return m_nIdQueries; }

private:
    // Ends a failed Lock: "Rollback" on the connection, nothing held.
    int Fail();
    bool Execute(const CString& sql);
    CString KeyName() const;

    CString m_strTable;
    CString m_strKeyColumn;
    Connection* m_pConnection = nullptr;
    std::vector<int> m_ObjectIds;
    CString m_strLockTable;
    CString m_strHostName;
    double m_LockTime = 0;  // seconds since the epoch
    int m_nIdQueries = 0;
};
