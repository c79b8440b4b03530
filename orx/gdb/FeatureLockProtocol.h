// What the two lock managers (GeoDatabases over the database layer, Oracle
// Spatial over its call interface) share: which ids an update locks and how
// they are asked for, the names of the lock table and its view, and the
// texts written in a lock row. The managers differ only in how they run the
// statements, so a new one builds on these and on nothing else.
#pragma once

#include <ctime>
#include <vector>

#include "Collections.h"
#include "OrxExport.h"

// How the ids of an update are found.
enum class FeatureLockIds {
    Nothing,        // nothing to lock: no selection and no WHERE clause, or no lock flag
    QueryBatches,   // the WHERE query, once per batch of selected ids
    Query,          // the WHERE query alone
    Selection,      // the selected ids themselves, no query
    WholeClass,     // every feature of the class
};

struct FeatureLockPlan {
    FeatureLockIds ids = FeatureLockIds::Nothing;
    // The ids mapped to true, in map order, 100 per batch (QueryBatches and
    // Selection; a selection of only false entries gives no batch).
    std::vector<std::vector<int>> batches;
};

constexpr size_t kFeatureLockBatch = 100;

// The plan for a selection (null: none), a WHERE clause (null: none; an
// empty text means the whole class) and the lock flag.
QZORX_API FeatureLockPlan PlanFeatureLock(const CMap<int, bool>* selection, const char* whereClause, int lockFlag);

// " AND ( key IN ( 1, 2, 3) )": the suffix that narrows the WHERE query to a
// batch (key is the already quoted key column).
QZORX_API CString FeatureLockBatchSuffix(const char* key, const std::vector<int>& batch);

// Lock table of a GeoDatabase feature class: "%s_lock", or "%s__lock" for a
// class named "SP" in any case (whose "_lock" table would meet the system
// procedure prefix of SQL Server).
QZORX_API CString GeoDatabaseLockTableName(const char* featureClass);
// Lock table of an Oracle table: always "%s_lock".
QZORX_API CString OracleLockTableName(const char* table);
// The view of the locked features: "%s_locked".
QZORX_API CString FeatureLockViewName(const char* featureClass);
// The lock time as stored: "%d/%m/%Y %H:%M:%S" in local time.
QZORX_API CString FeatureLockTimeText(std::time_t when);
