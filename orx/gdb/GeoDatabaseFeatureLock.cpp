/*
 * Marks features as taken for an update by inserting their ids into a lock table, and deletes
 * those rows again on release. Lock collects the ids, looks for rows already present, inserts its
 * own and commits, then drops its connection; Release opens a new one to delete them. The id list
 * ties the two together: once Lock has succeeded, a non-empty list means that the object has rows
 * in the table. The failure paths that follow the gathering of ids therefore empty the list before
 * they call Release, which would otherwise delete rows another update holds.
 */
#include "GeoDatabaseFeatureLock.h"

#include <atomic>
#include <ctime>

#include "AdoException.h"
#include "FeatureLockProtocol.h"
#include "FileUtils.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseTransaction.h"

namespace {
std::atomic<int> g_viewExtentsAsClassExtents{0};
}

void Oracle_ViewExtentsAsFeatureClassExtents(int value) { g_viewExtentsAsClassExtents = value; }
int Oracle_GetViewExtentsAsFeatureClassExtents() { return g_viewExtentsAsClassExtents; }

CGeoDatabaseFeatureLock::~CGeoDatabaseFeatureLock() { Release(); }

// Closes the connection and gives the entry back to the pool. Exceptions are swallowed because
// this runs during clean-up, the destructor included. The pointer is cleared, so a second call, as
// when Lock drops the connection and then calls Release, does nothing.
void CGeoDatabaseFeatureLock::dropConnection(bool rollback)
{
    if (!m_pConnection) return;
    {
        AdoQuietScope quiet;
        try {
            if (rollback) m_pConnection->m_Connection.RollbackTrans();
            m_pConnection->m_Connection.Close();
        } catch (...) {
        }
    }
    GeoDatabaseCloseConnection(m_pConnection);
    m_pConnection = nullptr;
}

int CGeoDatabaseFeatureLock::AddObjectIds(const char* sql)
{
    if (!m_pConnection) return 0;
    // Counted before the query runs, so a failing one is included.
    ++m_nIdQueries;
    GeoDatabaseRows rows;
    if (!GeoDatabaseQueryUnchecked(m_pConnection->m_Connection, sql ? sql : "", {}, rows)) return 0;
    // Appends to what is there: Lock calls this once per batch and the ids add up.
    m_ObjectIds.reserve(m_ObjectIds.size() + rows.rows.size());
    for (const auto& row : rows.rows)
        if (!row.empty()) m_ObjectIds.push_back(static_cast<int>(VariantToLong(row[0])));
    return 1;
}

int CGeoDatabaseFeatureLock::FindLockHolder(CString* holder)
{
    if (!m_pConnection) return 0;
    CAdoConnection& c = m_pConnection->m_Connection;
    // Without the table no update has locked anything in this class yet.
    if (!GeoDatabaseTableExists(c, m_strLockTable)) return 0;
    // Asked a batch at a time; the answer is still the first id of the list
    // that has a row.
    const CString table = GeoDatabaseBracketName(m_strLockTable);
    for (size_t start = 0; start < m_ObjectIds.size(); start += kFeatureLockBatch) {
        const size_t end = std::min(m_ObjectIds.size(), start + kFeatureLockBatch);
        CString sql = "SELECT ObjectID, HostName FROM " + table + " WHERE ObjectID IN (";
        std::vector<COleVariant> params;
        for (size_t i = start; i < end; ++i) {
            sql += i == start ? "?" : ",?";
            params.emplace_back(static_cast<long>(m_ObjectIds[i]));
        }
        sql += ")";
        GeoDatabaseRows rows;
        if (!GeoDatabaseQuery(c, sql, params, rows)) continue;
        if (rows.rows.empty()) continue;
        // The database may return the rows in any order, so the outer loop follows the id list.
        // With ids 7, 3 and rows for 3 and 7, the host holding 7 is reported.
        for (size_t i = start; i < end; ++i)
            for (const auto& row : rows.rows)
                if (row.size() >= 2 && VariantToLong(row[0]) == m_ObjectIds[i]) {
                    if (holder) *holder = VariantToString(row[1]);
                    return 1;
                }
    }
    return 0;
}

int CGeoDatabaseFeatureLock::Lock(CGeoDatabaseConnectInfo& info, const char* featureClass, const char* viewName,
                                  const char* whereClause, CMap<int, bool>* selection, int lockFlag, CString* holder)
{
    // Has to come before the members are overwritten: deleting the old rows needs the old
    // connection description and the old table name.
    Release();
    m_Info = info;
    m_strFeatureClass = featureClass ? featureClass : "";
    m_strLockTable = GeoDatabaseLockTableName(m_strFeatureClass);
    // Ids are read from the view when one is given, but the lock table is named after the feature
    // class, so updates through different views of a class meet in the same table.
    m_strSource = viewName && *viewName ? CString(viewName) : m_strFeatureClass;
    m_nIdQueries = 0;

    const FeatureLockPlan plan = PlanFeatureLock(selection, whereClause, lockFlag);
    // Nothing to lock succeeds without opening a connection.
    if (plan.ids == FeatureLockIds::Nothing) return 1;
    // The clause runs as one condition of one statement, never as more.
    if (whereClause && !GeoDatabaseIsOneCondition(whereClause)) {
        Release();
        return 0;
    }

    m_pConnection = GeoDatabaseOpenConnection(m_Info, 3);
    if (!m_pConnection) {
        Release();
        return 0;
    }
    CAdoConnection& c = m_pConnection->m_Connection;
    try {
        {
            AdoQuietScope quiet;
            c.AccessRefreshCache();
        }
        const CString source = GeoDatabaseBracketName(m_strSource);
        switch (plan.ids) {
        case FeatureLockIds::QueryBatches: {
            // The parentheses keep an OR inside the clause together, so that the batch suffix
            // restricts the whole clause and not just its last part.
            const CString base = "SELECT OBJECTID FROM " + source + " WHERE ( " + whereClause + " ) ";
            for (const auto& batch : plan.batches) AddObjectIds(base + FeatureLockBatchSuffix("OBJECTID", batch));
            break;
        }
        case FeatureLockIds::Query:
            AddObjectIds("SELECT OBJECTID FROM " + source + " WHERE ( " + whereClause + " ) ");
            break;
        case FeatureLockIds::Selection:
            for (const auto& batch : plan.batches) m_ObjectIds.insert(m_ObjectIds.end(), batch.begin(), batch.end());
            break;
        case FeatureLockIds::WholeClass: AddObjectIds("SELECT OBJECTID FROM " + source); break;
        case FeatureLockIds::Nothing: break;
        }

        // This check is what yields the holder's name. Rows that another update inserts between
        // here and the insert below are caught by the unique index instead, as a failed insert.
        if (FindLockHolder(holder)) {
            m_ObjectIds.clear();
            dropConnection(true);
            Release();
            return 0;
        }
        // The query matched no feature: a success that leaves no rows behind.
        if (m_ObjectIds.empty()) {
            dropConnection(true);
            Release();
            return 1;
        }

        m_strHostName = GeoDatabaseGetHostName();
        const std::time_t now = std::time(nullptr);
        m_LockTime = static_cast<double>(now);
        const CString timeText = FeatureLockTimeText(now);

        const CString lockTable = GeoDatabaseBracketName(m_strLockTable);
        if (!GeoDatabaseTableExists(c, m_strLockTable)) {
            // A failing index fails the lock as well, since without it two updates could both
            // insert a row for one feature.
            if (!GeoDatabaseExecute(c, "CREATE TABLE " + lockTable +
                                           " ( [ObjectId] int NOT NULL, HostName nvarchar (255), Locktime nvarchar (30) )") ||
                !GeoDatabaseExecute(c, "CREATE UNIQUE INDEX [ObjectId_Index] ON " + lockTable + "([ObjectId])")) {
                m_ObjectIds.clear();
                dropConnection(true);
                Release();
                return 0;
            }
            // The view is a convenience for people looking at the database:
            // whether it can be made changes nothing.
            const CString view = GeoDatabaseBracketName(FeatureLockViewName(m_strFeatureClass));
            const CString fc = GeoDatabaseBracketName(m_strFeatureClass);
            GeoDatabaseExecuteUnchecked(c, "DROP VIEW " + view);
            GeoDatabaseExecuteUnchecked(c, "CREATE VIEW " + view + " AS SELECT " + fc + ".*, " + lockTable +
                                               ".HostName AS HostName FROM " + fc + " INNER JOIN " + lockTable +
                                               " ON " + fc + ".OBJECTID = " + lockTable + ".ObjectId");
        }

        // One statement per batch of rows: the same rows as one insert each,
        // and the first failing batch fails the lock as a failing row would.
        bool written = true;
        {
            AdoQuietScope quiet;
            for (size_t start = 0; start < m_ObjectIds.size() && written; start += kFeatureLockBatch) {
                const size_t end = std::min(m_ObjectIds.size(), start + kFeatureLockBatch);
                // No column list is given, so the values follow the column order of the CREATE
                // TABLE above: id, host name, time. Each row binds three parameters, so a full
                // statement carries three times kFeatureLockBatch of them, which matters when that
                // constant is raised.
                CString sql = "INSERT INTO " + lockTable + " VALUES";
                std::vector<COleVariant> params;
                for (size_t i = start; i < end; ++i) {
                    sql += i == start ? "(?, ?, ? )" : ",(?, ?, ? )";
                    params.emplace_back(static_cast<long>(m_ObjectIds[i]));
                    params.emplace_back(m_strHostName);
                    params.emplace_back(timeText);
                }
                written = GeoDatabaseExecute(c, sql, params);
            }
        }
        bool committed = false;
        if (written) {
            AdoQuietScope quiet;
            try {
                // An exception from the commit becomes an ordinary refusal with result 0, whereas
                // other exceptions are passed on by the outer handler.
                committed = c.CommitTrans();
            } catch (...) {
                committed = false;
            }
        }
        if (!committed) {
            m_ObjectIds.clear();
            dropConnection(true);
            Release();
            return 0;
        }
        // Nothing is left to roll back. The id list is kept on purpose, as the record of the rows
        // Release has to delete.
        dropConnection(false);
        return 1;
    } catch (...) {
        m_ObjectIds.clear();
        dropConnection(true);
        Release();
        throw;
    }
}

void CGeoDatabaseFeatureLock::Release()
{
    // An empty list means there are no rows of this object to delete, so no connection is opened.
    if (!m_ObjectIds.empty()) {
        AdoQuietScope quiet;
        try {
            CGeoDatabaseConnection* e = GeoDatabaseOpenConnection(m_Info, 3);
            if (e) {
                CAdoConnection& c = e->m_Connection;
                c.AccessRefreshCache();
                const CString table = GeoDatabaseBracketName(m_strLockTable);
                for (size_t start = 0; start < m_ObjectIds.size(); start += kFeatureLockBatch) {
                    const size_t end = std::min(m_ObjectIds.size(), start + kFeatureLockBatch);
                    CString sql = "DELETE FROM " + table + " WHERE ObjectId IN (";
                    std::vector<COleVariant> params;
                    for (size_t i = start; i < end; ++i) {
                        sql += i == start ? "?" : ",?";
                        params.emplace_back(static_cast<long>(m_ObjectIds[i]));
                    }
                    GeoDatabaseExecute(c, sql + ")", params);
                }
                // Needed before the entry is given back, because closing a pool entry rolls back
                // whatever is not committed.
                c.CommitTrans();
                c.Close();
                GeoDatabaseCloseConnection(e);
            }
        } catch (...) {
        }
    }
    dropConnection(true);
    m_ObjectIds.clear();
    m_strLockTable.Empty();
    m_strFeatureClass.Empty();
    m_strSource.Empty();
    m_strHostName.Empty();
}
