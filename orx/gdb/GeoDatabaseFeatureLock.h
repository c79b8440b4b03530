// Feature locks of a GeoDatabase update. Before an update may change
// features, every feature it may touch gets a row (object id, host name, lock
// time) in the lock table beside the feature class; the unique index on the
// object id keeps two updates from holding one feature. An update that finds
// one of its features already there is refused with the holder's host name.
// The rows are written and committed on a connection of their own, so the
// writer's transaction is neither committed nor rolled back by the locks.
// Rows of an update that never ended stay until someone deletes them: locks
// do not expire.
#pragma once

#include <vector>

#include "Collections.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrxExport.h"

class CGeoDatabaseConnection;

class QZORX_API CGeoDatabaseFeatureLock {
public:
    CGeoDatabaseFeatureLock() = default;
    ~CGeoDatabaseFeatureLock();
    CGeoDatabaseFeatureLock(const CGeoDatabaseFeatureLock&) = delete;
    CGeoDatabaseFeatureLock& operator=(const CGeoDatabaseFeatureLock&) = delete;

    // 1 when the update now holds its locks or has nothing to lock; 0 when
    // refused (*holder: the host holding a conflicting row) or failed
    // (*holder left as it was). A WHERE clause that is more than one
    // condition fails. A new Lock first releases what the object held.
    int Lock(CGeoDatabaseConnectInfo& info, const char* featureClass, const char* viewName, const char* whereClause,
             CMap<int, bool>* selection, int lockFlag, CString* holder);
    // Removes this update's rows (on a connection of its own) and forgets them.
    void Release();
    // 1 when an id of the list already has a row (the first in list order
    // gives *holder), else 0.
    int FindLockHolder(CString* holder);
    // Appends the first column of every row of the query to the list; 1 when
    // the query could be run (a failing one adds nothing).
    int AddObjectIds(const char* sql);

    // What the object holds (for tests and diagnostics).
    const std::vector<int>& ObjectIds() const { return m_ObjectIds; }
    const CString& LockTableName() const { return m_strLockTable; }
    const CString& HostName() const { return m_strHostName; }
    // The id queries run by the last Lock.
    int IdQueryCount() const { return m_nIdQueries; }

private:
    void dropConnection(bool rollback);

    CString m_strFeatureClass;
    CString m_strSource;
    CGeoDatabaseConnectInfo m_Info;
    CGeoDatabaseConnection* m_pConnection = nullptr;
    std::vector<int> m_ObjectIds;
    CString m_strLockTable;
    CString m_strHostName;
    double m_LockTime = 0;  // seconds since the epoch
    int m_nIdQueries = 0;
};

// Stores a switch that no operation consults (kept for callers that set it).
extern "C" QZORX_API void Oracle_ViewExtentsAsFeatureClassExtents(int value);
// The value last stored (0 at start).
QZORX_API int Oracle_GetViewExtentsAsFeatureClassExtents();
