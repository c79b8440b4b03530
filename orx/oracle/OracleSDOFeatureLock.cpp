/*
 * Takes row locks for an update by inserting the keys of its rows into a lock table, and gives
 * them back by deleting them. Lock releases what is held, plans which ids it needs, collects them
 * in m_ObjectIds, looks for a conflicting row, then inserts and commits its own. That list also
 * decides what Release deletes, so a path of Lock that fails before its commit has to empty it
 * first.
 */
#include "OracleSDOFeatureLock.h"

#include <algorithm>
#include <ctime>

#include "AdoException.h"
#include "Connection.h"
#include "Cursor.h"
#include "FeatureLockProtocol.h"
#include "GeoDatabaseConnection.h"
#include "OracleSDOUtility.h"

namespace {

bool Live(Connection* connection) { return connection && connection->IsConnected(); }

// The ids of a batch as the statements list them: "%ld" joined by ",".
CString IdList(const std::vector<int>& ids, size_t first, size_t end)
{
    CString list;
    // The range is half open: ids 4, 7, 9 with first 1 and end 3 give "7,9".
    for (size_t i = first; i < end; ++i) list.AppendFormat("%s%ld", i > first ? "," : "", static_cast<long>(ids[i]));
    return list;
}

}  // namespace

COracleSDOFeatureLock::~COracleSDOFeatureLock()
{
    // An exception leaving a destructor would end the program, so a failed release is dropped here
    // and its rows may stay in the lock table.
    try {
        Release();
    } catch (...) {
    }
}

bool COracleSDOFeatureLock::Execute(const CString& sql)
{
    return COracleSDOUtility::OCIExecuteCommand(m_pConnection, sql, 0) != FALSE;
}

CString COracleSDOFeatureLock::KeyName() const { return OracleStatementName(m_strKeyColumn); }

int COracleSDOFeatureLock::Fail()
{
    // Emptied before Release, which deletes by id alone: after a refusal some of these ids name
    // rows of another update.
    m_ObjectIds.clear();
    if (Live(m_pConnection)) Execute("Rollback");
    Release();
    return 0;
}

int COracleSDOFeatureLock::AddObjectIds(const char* sql)
{
    if (!Live(m_pConnection)) return 0;
    ++m_nIdQueries;
    // Read into a local array first, so a query that throws CAdoException leaves m_ObjectIds
    // untouched. The attempt is counted in m_nIdQueries even then.
    CArray<int> ids;
    try {
        AdoQuietScope quiet;
        COracleSDOUtility::OCIReadIntegerArray(m_pConnection, sql ? sql : "", ids, 1);
    } catch (CAdoException&) {
        return 0;
    }
    m_ObjectIds.reserve(m_ObjectIds.size() + static_cast<size_t>(ids.GetSize()));
    for (int i = 0; i < ids.GetSize(); ++i) m_ObjectIds.push_back(ids[i]);
    return 1;
}

int COracleSDOFeatureLock::FindLockHolder(CString* holder)
{
    if (!Live(m_pConnection)) return 0;
    // Without a lock table nobody can hold a row; Lock creates the table when it first has ids to
    // write.
    if (!COracleSDOUtility::ExistTable(m_pConnection, m_strLockTable)) return 0;
    // One query per batch, stopping at the first host name found. With a batch of 100, 250 ids are
    // asked for as 0-99, 100-199 and 200-249.
    for (size_t first = 0; first < m_ObjectIds.size(); first += kFeatureLockBatch) {
        const size_t end = std::min(m_ObjectIds.size(), first + kFeatureLockBatch);
        CString sql;
        sql.Format("SELECT HostName FROM %s WHERE OBJECTID IN ( %s )", m_strLockTable.c_str(),
                   IdList(m_ObjectIds, first, end).c_str());
        const CString found = COracleSDOUtility::OCIReadString(m_pConnection, sql, 1);
        if (!found.IsEmpty()) {
            if (holder) *holder = found;
            return 1;
        }
    }
    return 0;
}

int COracleSDOFeatureLock::Lock(Connection* connection, const char* table, const char* whereClause,
                                CMap<int, bool>* selection, int lockFlag, CString* holder)
{
    // Has to come before the members below change: Release deletes the old rows through the old
    // connection and the old lock table name.
    Release();
    m_nIdQueries = 0;
    if (!Live(connection)) return 0;
    m_pConnection = connection;
    m_strTable = table ? table : "";
    m_strLockTable = OracleLockTableName(m_strTable);

    const FeatureLockPlan plan = PlanFeatureLock(selection, whereClause, lockFlag);
    // Nothing to lock counts as success. The id list is empty, so a later Release sends no
    // statement.
    if (plan.ids == FeatureLockIds::Nothing) return 1;
    // Table, lock table and view stand bare in the statements, so the table
    // must be a plain name; the clause runs as one condition, never as more
    // statements.
    if (!OracleIsPlainName(m_strTable) || (whereClause && !OracleIsOneCondition(whereClause))) {
        Release();
        return 0;
    }

    try {
        CString sql;
        // Here the table name stands inside quotes as a value, hence OracleLiteralText; in the
        // other statements it stands bare.
        sql.Format("SELECT USER_CONS_COLUMNS.COLUMN_NAME FROM USER_CONSTRAINTS, USER_CONS_COLUMNS WHERE "
                   "USER_CONSTRAINTS.INDEX_NAME = USER_CONS_COLUMNS.CONSTRAINT_NAME AND       "
                   "USER_CONSTRAINTS.TABLE_NAME = '%s' AND       USER_CONSTRAINTS.CONSTRAINT_TYPE = 'P'",
                   OracleLiteralText(m_strTable).c_str());
        m_strKeyColumn = COracleSDOUtility::OCIReadString(m_pConnection, sql, 1);
        if (m_strKeyColumn.IsEmpty()) {
            // Without a primary key there is nothing to name the rows by.
            Release();
            return 0;
        }
        const CString key = KeyName();

        switch (plan.ids) {
        case FeatureLockIds::QueryBatches:
        case FeatureLockIds::Query: {
            CString base;
            // The parentheses keep the clause whole when a batch suffix follows: in "A OR B" the
            // suffix would otherwise bind to B alone.
            base.Format("SELECT %s FROM %s WHERE ( %s ) ", key.c_str(), m_strTable.c_str(), whereClause);
            if (plan.ids == FeatureLockIds::Query)
                AddObjectIds(base);
            else
                for (const auto& batch : plan.batches) AddObjectIds(base + FeatureLockBatchSuffix(key, batch));
            break;
        }
        case FeatureLockIds::Selection:
            // The plan already carries the ids, so no query runs and IdQueryCount stays 0.
            for (const auto& batch : plan.batches) m_ObjectIds.insert(m_ObjectIds.end(), batch.begin(), batch.end());
            break;
        case FeatureLockIds::WholeClass:
            sql.Format("SELECT %s FROM %s", key.c_str(), m_strTable.c_str());
            AddObjectIds(sql);
            break;
        case FeatureLockIds::Nothing: break;
        }

        if (FindLockHolder(holder)) return Fail();
        if (m_ObjectIds.empty()) {
            Release();
            return 1;
        }

        m_strHostName = GeoDatabaseGetHostName();
        const std::time_t now = std::time(nullptr);
        m_LockTime = static_cast<double>(now);
        const CString timeText = FeatureLockTimeText(now);

        // Oracle commits the open transaction with each DDL statement, so creating the table also
        // commits what the caller has pending, even if the lock fails afterwards.
        if (!COracleSDOUtility::ExistTable(m_pConnection, m_strLockTable)) {
            sql.Format("CREATE TABLE %s ( ObjectId int NOT NULL, HostName varchar2(255), Locktime varchar2(30) )",
                       m_strLockTable.c_str());
            if (!Execute(sql)) return Fail();
            sql.Format("ALTER TABLE %s ADD CONSTRAINT %s_OBJECTID_PK PRIMARY KEY(OBJECTID)", m_strLockTable.c_str(),
                       m_strLockTable.c_str());
            if (!Execute(sql)) {
                // Without its key the table cannot keep two updates apart:
                // take it away again, so that a later lock makes it whole.
                Execute("Rollback");
                sql.Format("DROP TABLE %s", m_strLockTable.c_str());
                Execute(sql);
                return Fail();
            }
            // The view is a convenience for people looking at the schema:
            // whether it can be made changes nothing.
            const CString view = FeatureLockViewName(m_strTable);
            // CREATE VIEW without OR REPLACE fails on an existing name, so a view left from an
            // earlier lock table is dropped first.
            sql.Format("DROP VIEW %s", view.c_str());
            Execute(sql);
            sql.Format("CREATE VIEW %s AS SELECT %s.*, %s.HostName AS HostName FROM %s INNER JOIN %s ON %s.%s = "
                       "%s.ObjectId",
                       view.c_str(), m_strTable.c_str(), m_strLockTable.c_str(), m_strTable.c_str(),
                       m_strLockTable.c_str(), m_strTable.c_str(), key.c_str(), m_strLockTable.c_str());
            Execute(sql);
        }

        // One prepared insert run once per id; host name and time are bound.
        bool written = true;
        {
            Cursor cursor(m_pConnection);
            // The cursor is given the addresses of these three variables, so they have to outlive
            // the loop and the strings must not be reallocated. Changing id is enough to change
            // the row that the next Execute writes.
            int id = 0;
            std::string host = m_strHostName.str();
            std::string when = timeText.str();
            try {
                cursor.Open();
                sql.Format("INSERT INTO %s VALUES(:1, :2, :3 )", m_strLockTable.c_str());
                cursor.Prepare(sql);
                cursor.BindByPos(1, &id, sizeof id, nullptr, SQLT_INT);
                // SQLT_STR is a null-terminated string, so the bound size counts the terminator.
                cursor.BindByPos(2, host.data(), static_cast<int>(host.size() + 1), nullptr, SQLT_STR);
                cursor.BindByPos(3, when.data(), static_cast<int>(when.size() + 1), nullptr, SQLT_STR);
                // Another update may have inserted a row since FindLockHolder looked. The primary
                // key on ObjectId decides that race, and a cursor exception turns into Fail, which
                // rolls back the rows inserted so far.
                for (int value : m_ObjectIds) {
                    id = value;
                    cursor.Execute(1);
                }
            } catch (CCursorGeneralException* e) {
                e->Delete();
                written = false;
            } catch (CCursorDataException* e) {
                e->Delete();
                written = false;
            }
            cursor.Close();
        }
        // Other sessions see the rows only after this commit, which is what makes them work as
        // locks.
        if (!written || !Execute("Commit")) return Fail();
        return 1;
    } catch (...) {
        // Same order as in Fail: with the list empty, Release only resets the members and deletes
        // nothing. The exception then goes on to the caller.
        m_ObjectIds.clear();
        if (Live(m_pConnection)) {
            AdoQuietScope quiet;
            Execute("Rollback");
        }
        Release();
        throw;
    }
}

void COracleSDOFeatureLock::Release()
{
    // With a dead connection no statement can be sent: the ids are forgotten and the rows stay in
    // the table.
    if (!m_ObjectIds.empty() && Live(m_pConnection)) {
        AdoQuietScope quiet;
        // A hundred rows a statement: the same rows as one delete each.
        for (size_t first = 0; first < m_ObjectIds.size(); first += kFeatureLockBatch) {
            const size_t end = std::min(m_ObjectIds.size(), first + kFeatureLockBatch);
            CString sql;
            sql.Format("DELETE FROM %s WHERE ObjectId IN ( %s )", m_strLockTable.c_str(),
                       IdList(m_ObjectIds, first, end).c_str());
            Execute(sql);
        }
        Execute("Commit");
    }
    // m_nIdQueries is left alone, so IdQueryCount still answers for the last Lock after a release.
    m_ObjectIds.clear();
    m_pConnection = nullptr;
    m_strTable.Empty();
    m_strKeyColumn.Empty();
    m_strLockTable.Empty();
    m_strHostName.Empty();
    m_LockTime = 0;
}
