/*
 * Opens, shares and closes database connections, and builds the connection string and time-outs
 * for three kinds of database. An open request looks in one process-wide list for an entry it may
 * share; otherwise it lists a new entry, logs in, and takes the entry off the list again if that
 * fails. Closing counts references down, and the last one takes the entry off the list before it
 * is rolled back and destroyed. The list and its mutex are the shared state: the mutex covers the
 * list work of opening and closing, not the calls to the database.
 */
#include "GeoDatabaseConnection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "PathResolve.h"
#include "GeoDatabaseSql.h"

using vortana::db::OdbcValue;

CGeoDatabaseConnectInfo::CGeoDatabaseConnectInfo(const char* mdbPath, long timeout)
    : m_Type(ConnectAccess), m_Timeout(timeout), m_MDBPath(mdbPath ? mdbPath : "")
{
}

CGeoDatabaseConnectInfo::CGeoDatabaseConnectInfo(const char* server, const char* database, const char* user,
                                                 const char* password, long timeout)
    : m_Type(ConnectSQLServer),
      m_Timeout(timeout),
      m_SQLServerName(server ? server : ""),
      m_SQLDatabaseName(database ? database : ""),
      m_SQLUserID(user ? user : ""),
      m_SQLPassword(password ? password : "")
{
}

CGeoDatabaseConnectInfo::CGeoDatabaseConnectInfo(const char* dataSource, const char* user, const char* password,
                                                 long timeout)
    : m_Type(ConnectOracle),
      m_Timeout(timeout),
      m_ORADataSource(dataSource ? dataSource : ""),
      m_ORAUserID(user ? user : ""),
      m_ORAPassword(password ? password : "")
{
}

// Copies the fields of all three kinds, not just those of the current one, because operator==
// compares them all and a pooled entry is found again by comparing its copy. A new field has to be
// added in both operators.
CGeoDatabaseConnectInfo& CGeoDatabaseConnectInfo::operator=(const CGeoDatabaseConnectInfo& other)
{
    if (this == &other) return *this;
    m_Type = other.m_Type;
    m_Timeout = other.m_Timeout;
    m_MDBPath = other.m_MDBPath;
    m_SQLServerName = other.m_SQLServerName;
    m_SQLDatabaseName = other.m_SQLDatabaseName;
    m_SQLUserID = other.m_SQLUserID;
    m_SQLPassword = other.m_SQLPassword;
    m_ORADataSource = other.m_ORADataSource;
    m_ORAUserID = other.m_ORAUserID;
    m_ORAPassword = other.m_ORAPassword;
    return *this;
}

// Decides whether a read connection can be shared. The time-out and the password count too: the
// same file asked for with 5000 ms and with 6000 ms gives two entries.
bool CGeoDatabaseConnectInfo::operator==(const CGeoDatabaseConnectInfo& o) const
{
    return m_Type == o.m_Type && m_Timeout == o.m_Timeout && m_MDBPath == o.m_MDBPath &&
           m_SQLServerName == o.m_SQLServerName && m_SQLDatabaseName == o.m_SQLDatabaseName &&
           m_SQLUserID == o.m_SQLUserID && m_SQLPassword == o.m_SQLPassword && m_ORADataSource == o.m_ORADataSource &&
           m_ORAUserID == o.m_ORAUserID && m_ORAPassword == o.m_ORAPassword;
}

namespace {

// Built on first use, so it is ready whatever the order in which static objects of the program are
// constructed.
std::vector<CGeoDatabaseConnection*>& Pool()
{
    // Never destroyed: the clean-up at unload below still needs it.
    static auto* pool = new std::vector<CGeoDatabaseConnection*>;
    return *pool;
}

// The pool's list is changed by connections opened on several threads at
// once (a loader logs its connections in side by side): its changes and
// searches hold this lock, the logins and closings do not.
std::mutex& PoolLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Ends an entry that is already off the list; destroying a listed one would leave a dangling
// pointer for the next search. The rollback is quiet because some entries, such as the read
// entries of kind 0, have no transaction begun.
void Destroy(CGeoDatabaseConnection* c)
{
    AdoQuietScope quiet;
    if (c->m_Connection.IsOpen()) {
        c->m_Connection.RollbackTrans();
        c->m_Connection.Close();
    }
    delete c;
}

// Empties the pool when the library goes away.
struct PoolCleanup {
    ~PoolCleanup() { GeoDatabaseCloseAllConnections(); }
} g_cleanup;

}  // namespace

long GeoDatabaseTimeoutSeconds(long milliseconds)
{
    // Whole seconds, rounded down: 2500 gives 2, 500 would give 0 and is raised to 1, and 0 or a
    // negative value stays 0.
    if (milliseconds <= 0) return 0;
    return std::max(1L, milliseconds / 1000);
}

int GeoDatabaseSetupConnection(const CGeoDatabaseConnectInfo& info, CAdoConnection& c)
{
    // Values go into the connection string ODBC-quoted, so that ";" or "="
    // inside one adds no attribute. The kind setters run with empty values
    // (a data source is never taken for a gateway address here).
    switch (info.m_Type) {
    // In each case the setter runs first and the data source and connection string are assigned
    // after it, so that the values built here are the ones that remain.
    case 0:
        c.SetACCESS2000("");
        c.m_strDataSource = info.m_MDBPath;
        c.m_strConnectionString = "Provider=Microsoft.JET.OLEDB.4.0;Data source = " + OdbcValue(info.m_MDBPath);
        break;
    case 1:
        c.SetSQLSERVER("", "", "", "");
        c.m_strDataSource = info.m_SQLServerName;
        c.m_strConnectionString = "Provider=sqloledb;Data Source=" + OdbcValue(info.m_SQLServerName) +
                                  ";Persist Security Info=False;Initial Catalog=" + OdbcValue(info.m_SQLDatabaseName) +
                                  ";User Id=" + OdbcValue(info.m_SQLUserID) +
                                  ";Password=" + OdbcValue(info.m_SQLPassword) + ";";
        break;
    case 2:
        c.SetORACLE("", "", "");
        c.m_strDataSource = info.m_ORADataSource;
        c.m_strConnectionString = "Provider=OraOLEDB.Oracle;Data Source=" + OdbcValue(info.m_ORADataSource) +
                                  ";User ID=" + OdbcValue(info.m_ORAUserID) +
                                  ";Password=" + OdbcValue(info.m_ORAPassword) + ";";
        break;
    default: return 0;
    }
    c.m_lConnectionTimeout = GeoDatabaseTimeoutSeconds(info.m_Timeout);
    c.m_lCommandTimeout = GeoDatabaseTimeoutSeconds(info.m_Timeout);
    return 1;
}

CGeoDatabaseConnection* GeoDatabaseOpenConnection(const CGeoDatabaseConnectInfo& info, int mode)
{
    // Refused before anything is allocated, which leaves the login switch below with a case for
    // each kind that gets there.
    if (info.m_Type < 0 || info.m_Type > 2) return nullptr;
    auto& pool = Pool();
    // Allocated before the lock is taken, and thrown away if a shared entry turns up.
    auto* entry = new CGeoDatabaseConnection;
    {
        std::lock_guard<std::mutex> hold(PoolLock());
        if (mode == 1) {
            for (CGeoDatabaseConnection* c : pool) {
                if (c->m_ConnectMode == 1 && c->m_ConnectInfo == info) {
                    ++c->m_RefCount;
                    delete entry;
                    return c;
                }
            }
        }
        // Description and mode are set while the lock is held, since a search on another thread
        // may compare them as soon as the entry is listed.
        entry->m_ConnectInfo = info;
        entry->m_ConnectMode = mode;
        entry->m_RefCount = 1;
        pool.push_back(entry);
    }
    // Takes the entry off the list without destroying it. Destroy follows outside the lock, so
    // other threads do not wait for a rollback.
    auto drop = [&] {
        std::lock_guard<std::mutex> hold(PoolLock());
        pool.erase(std::find(pool.begin(), pool.end(), entry));
    };

    bool made = false;
    CAdoConnection& c = entry->m_Connection;
    try {
        GeoDatabaseSetupConnection(info, c);
        if (c.Open(mode)) {
            switch (info.m_Type) {
            case 0:
                // A read entry runs each statement on its own: it sees what
                // other connections committed and holds the file only while a
                // statement runs, so a writer's commit never waits for the
                // readers that the pool keeps open.
                made = mode == 1 ? true : c.BeginTrans();
                break;
            case 1:
                if (mode == 1) {
                    AdoQuietScope quiet;
                    // Lets the shared readers pass by the locks of writers, at the price of seeing
                    // rows not yet committed. The result of the statement is not checked: the
                    // entry counts as made either way.
                    GeoDatabaseExecute(c, "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
                    made = true;
                } else {
                    made = c.BeginTrans();
                    if (made) {
                        CString lock;
                        // LOCK_TIMEOUT takes milliseconds, so the stored value goes in undivided:
                        // 5000 here goes with 5 seconds in the connection's own time-outs.
                        lock.Format("SET LOCK_TIMEOUT %ld", info.m_Timeout);
                        AdoQuietScope quiet;
                        GeoDatabaseExecute(c, lock);
                    }
                }
                break;
            case 2:
                made = c.BeginTrans();
                if (made) {
                    AdoQuietScope quiet;
                    // Oracle accepts SET TRANSACTION only as the first statement of a transaction,
                    // so it has to follow BeginTrans directly.
                    if (mode == 1) GeoDatabaseExecute(c, "SET TRANSACTION READ ONLY");
                    if (mode == 3) GeoDatabaseExecute(c, "SET TRANSACTION READ WRITE");
                }
                break;
            }
        }
    } catch (...) {
        drop();
        Destroy(entry);
        throw;
    }
    if (!made) {
        drop();
        Destroy(entry);
        return nullptr;
    }
    return entry;
}

void GeoDatabaseCloseConnection(CGeoDatabaseConnection* connection)
{
    auto& pool = Pool();
    {
        std::lock_guard<std::mutex> hold(PoolLock());
        // Compares addresses without reading through the pointer, so one whose entry is already
        // gone is simply not found.
        auto it = std::find(pool.begin(), pool.end(), connection);
        if (it == pool.end()) return;
        // Two read requests sharing an entry bring the count to 2: the first close leaves 1 and
        // returns here, the second reaches 0 and goes on.
        if (--connection->m_RefCount > 0) return;
        pool.erase(it);
    }
    Destroy(connection);
}

void GeoDatabaseCloseAllConnections()
{
    auto& pool = Pool();
    std::vector<CGeoDatabaseConnection*> all;
    {
        std::lock_guard<std::mutex> hold(PoolLock());
        // The swap empties the list in one step, whatever the reference counts are. A holder that
        // closes its pointer later finds it unlisted and nothing happens.
        all.swap(pool);
    }
    for (CGeoDatabaseConnection* c : all) Destroy(c);
}

int GeoDatabaseSourceExists(const CGeoDatabaseConnectInfo& info)
{
    if (info.m_Type == -1) return 0;
    if (info.m_Type == 0) {
        struct stat st;
        return ::stat(vortana::ResolvePath(info.m_MDBPath.str()).c_str(), &st) == 0 ? 1 : 0;
    }
    return 1;
}

CString GeoDatabaseGetHostName()
{
    char name[256] = {};
    if (::gethostname(name, 255) != 0) return CString();
    // gethostname may cut a long name without ending it, hence the 255 byte limit and the zero in
    // the last place.
    name[255] = 0;
    return CString(name);
}

int GeoDatabasePoolSize() { return static_cast<int>(Pool().size()); }

CGeoDatabaseConnection* GeoDatabasePoolEntry(int index)
{
    auto& pool = Pool();
    // The entry stays the pool's: no reference is added, so the pointer holds only until the entry
    // is closed.
    return index >= 0 && index < static_cast<int>(pool.size()) ? pool[static_cast<size_t>(index)] : nullptr;
}
