// Creation, update, their ends and the class metadata of the GeoDatabase
// writer; the feature operations are in GeoDatabaseWriterEdits.cpp.
#include "GeoDatabaseWriter.h"

#include <strings.h>

#include <algorithm>

#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "AdoTable.h"
#include "DateTime.h"
#include "FileUtils.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseFeatureLock.h"
#include "GeoDatabaseStage.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseTransaction.h"
#include "GeoDatabaseUtility.h"
#include "QzorxResourceState.h"

using vortana::db::SqlDialect;

namespace {

const char* const kClassQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] =[GDB_GeomColumns].[TableName] WHERE  [GDB_GeomColumns].[TableName] = ?;";

CString B(const CString& name) { return GeoDatabaseBracketName(name); }

long FirstLong(const GeoDatabaseRows& rows, long otherwise)
{
    if (rows.rows.empty() || rows.rows[0].empty()) return otherwise;
    const COleVariant& v = rows.rows[0][0];
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) return otherwise;
    return VariantToLong(v);
}

// One row per feature class: the OBJECTID its next record gets.
const char* const kCounterTable = "GDB_ObjectIdCounters";

// Holds a pooled connection until it goes out of scope.
class Pooled {
public:
    Pooled(const CGeoDatabaseConnectInfo& info, int mode) : m_e(GeoDatabaseOpenConnection(info, mode)) {}
    ~Pooled() { GeoDatabaseCloseConnection(m_e); }
    Pooled(const Pooled&) = delete;
    Pooled& operator=(const Pooled&) = delete;
    explicit operator bool() const { return m_e != nullptr; }
    CAdoConnection& c() { return m_e->m_Connection; }

private:
    CGeoDatabaseConnection* m_e;
};

// A file database spills its page cache into the file once the cache is
// full, which makes a large edit write every page twice and holds the file
// against readers early: the edit's connection gets room for its whole work.
void RoomForTheEdit(CAdoConnection& c)
{
    if (!c.m_pConnection || GeoDatabaseDialect(c) != SqlDialect::Sqlite) return;
    try {
        c.m_pConnection->Execute("PRAGMA cache_size = -262144", {});
        // The undo points of each feature write stay in memory.
        c.m_pConnection->Execute("PRAGMA temp_store = MEMORY", {});
    } catch (const AdoError&) {
    }
}

// An edit keeps SQLite's temporary data in memory (RoomForTheEdit), where
// the sorts of an index build take one allocation per row and merge a
// single list far larger than the processor's caches: the builds go about
// twice as fast with the default place, which sorts in runs of the page
// cache's size inside one buffer. Put back once the indexes are made.
struct SortsInPages : SqlitePragmaScope {
    explicit SortsInPages(CAdoConnection& c) : SqlitePragmaScope(c, "temp_store", 2, "DEFAULT", "MEMORY") {}
};

// The spatial-index table's own indexes: one for the object id and one for
// each cell bound.
// A statement to run first may come along (the class's own id index). On
// PostgreSQL all go as one text: one round trip, and they stand or fall
// together as they do one by one (a failure fails the edit).
bool CreateIndexTableIndexes(CAdoConnection& c, const CString& indexTable, const CString& first = CString())
{
    const CString index = B(indexTable);
    std::vector<CString> statements;
    if (!first.IsEmpty()) statements.push_back(first);
    for (const CString& sql :
         {"CREATE INDEX [IndexedObjectId_Index] ON " + index + "([IndexedObjectId])",
          "CREATE INDEX [MinGX_Index] ON " + index + "([MinGX])", "CREATE INDEX [MinGY_Index] ON " + index + "([MinGY])",
          "CREATE INDEX [MaxGX_Index] ON " + index + "([MaxGX])", "CREATE INDEX [MaxGY_Index] ON " + index + "([MaxGY])"})
        statements.push_back(sql);
    if (c.m_pConnection && GeoDatabaseDialect(c) == SqlDialect::Postgres) {
        std::string all;
        for (const CString& sql : statements) {
            if (!all.empty()) all += ";\n";
            all += vortana::db::DialectRewrite(SqlDialect::Postgres, sql).str();
        }
        try {
            c.m_pConnection->Execute(all.c_str(), {});
        } catch (const AdoError& e) {
            ReportAdoError(e);
            return false;
        }
        return true;
    }
    SortsInPages sorts(c);
    for (const CString& sql : statements)
        if (!GeoDatabaseExecute(c, sql)) return false;
    return true;
}

// The same indexes of a server's index table, each built on a connection of
// its own: the server builds the indexes of one transaction one after the
// other, those of several connections side by side. All are committed once
// all are built, so a failure leaves none of them. -1 when the server offers
// no such connections (nothing done), 0 when an index failed, 1 when made.
int CreateIndexTableIndexesSideBySide(CAdoConnection& c, const CString& indexTable)
{
    if (!c.m_pConnection || GeoDatabaseDialect(c) != SqlDialect::Postgres) return -1;
    const CString index = B(indexTable);
    const std::vector<CString> statements = {
        "CREATE INDEX [IndexedObjectId_Index] ON " + index + "([IndexedObjectId])",
        "CREATE INDEX [MinGX_Index] ON " + index + "([MinGX])", "CREATE INDEX [MinGY_Index] ON " + index + "([MinGY])",
        "CREATE INDEX [MaxGX_Index] ON " + index + "([MaxGX])", "CREATE INDEX [MaxGY_Index] ON " + index + "([MaxGY])"};
    vortana::db::DbSession& session = *c.m_pConnection;
    struct Build {
        std::unique_ptr<vortana::db::DbBulkTransaction> tx;
        bool built = false;
    };
    std::vector<Build> builds(statements.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < statements.size(); ++k) {
        const CString sql = vortana::db::DialectRewrite(SqlDialect::Postgres, statements[k]);
        threads.emplace_back([&session, &build = builds[k], sql] {
            try {
                build.tx = session.BeginBulkTransaction();
                if (!build.tx) return;
                build.tx->Execute(sql);
                build.built = true;
            } catch (...) {
                build.built = false;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    bool offered = true, built = true;
    for (const Build& b : builds) {
        offered = offered && b.tx != nullptr;
        built = built && b.built;
    }
    // Without the connections the indexes go on the edit's connection as
    // ever; a failed build takes the others back with it.
    if (!offered) return -1;
    if (!built) return 0;
    try {
        for (Build& b : builds) b.tx->Commit();
    } catch (...) {
        return 0;
    }
    return 1;
}

[[noreturn]] void RaiseClassExists()
{
    CAdoException e;
    e.m_time = COleDateTime::GetCurrentTime();
    std::snprintf(e.m_szMessage, sizeof e.m_szMessage, "%s", "Cannot create FeatureClass");
    std::snprintf(e.m_szSource, sizeof e.m_szSource, "%s", "GeoDatabaseWriter::BeginCreate");
    std::snprintf(e.m_szDescription, sizeof e.m_szDescription, "%s", "Feature already exists in GeoDatabase");
    throw e;
}

}  // namespace

void GeoDatabaseSetMessageBoxHook(AdoMessageBoxHook hook) { SetAdoMessageBoxHook(std::move(hook)); }

CGeoDatabaseWriter::CGeoDatabaseWriter() = default;

CGeoDatabaseWriter::~CGeoDatabaseWriter()
{
    AdoQuietScope quiet;
    JoinStageAhead();
    try {
        CloseRollback();
    } catch (...) {
    }
    // A load that ended early still leaves its class with all its indexes.
    try {
        CreateDeferredIndexes();
    } catch (...) {
    }
    ReleaseKeptConnections();
}

int CGeoDatabaseWriter::CreateDeferredIndexes()
{
    if (m_bOpen) return 0;
    while (!m_OwedIndexes.empty()) {
        m_Info = m_OwedIndexes.front().first;
        CGeoDatabaseConnection* e = TakeWriteConnection();
        if (!e) return 0;
        // A connection whose index builds failed is not given back to the pool.
        const auto discard = [e] {
            AdoQuietScope quiet;
            try {
                e->m_Connection.RollbackTrans();
                e->m_Connection.Close();
            } catch (...) {
            }
            GeoDatabaseCloseConnection(e);
        };
        bool made = false;
        try {
            const int sideBySide = CreateIndexTableIndexesSideBySide(e->m_Connection, m_OwedIndexes.front().second);
            made = sideBySide == 1 ? e->m_Connection.CommitTrans() != 0
                   : sideBySide < 0 ? CreateIndexTableIndexes(e->m_Connection, m_OwedIndexes.front().second) &&
                                          e->m_Connection.CommitTrans()
                                    : false;
        } catch (...) {
            discard();
            throw;
        }
        if (!made) {
            discard();
            return 0;
        }
        GiveBackWriteConnection(e);
        m_OwedIndexes.erase(m_OwedIndexes.begin());
    }
    return 1;
}

CAdoConnection& CGeoDatabaseWriter::Connection() { return m_pWriteConnection->m_Connection; }

void CGeoDatabaseWriter::SetHeldBackAdds(bool on)
{
    m_bHoldAdds = on;
    if (!on) ReleaseKeptConnections();
}

// A load keeps its read entry and a spare write connection from one commit
// point to the next: a server connection costs a log-in, and each new
// connection to a file database reads and parses its whole schema again (a
// load's commit points opened about 80 of them). Neither holds a lock
// between transactions: a file database's read entry runs each statement
// on its own, and a kept write connection begins its transaction when an
// edit takes it.
static bool KeepsFor(bool holdAdds, const CGeoDatabaseConnectInfo& info)
{
    return holdAdds && (info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer ||
                        info.m_Type == CGeoDatabaseConnectInfo::ConnectAccess);
}

bool CGeoDatabaseWriter::KeepsConnections() const { return KeepsFor(m_bHoldAdds, m_Info); }

// Waits for a task started on another thread when the scope ends, also
// when it ends by an exception (the task uses the scope's objects).
namespace {
struct JoinAtEnd {
    std::future<void>& f;
    ~JoinAtEnd()
    {
        if (f.valid()) f.get();
    }
};
}  // namespace

void CGeoDatabaseWriter::ReleaseKeptConnections()
{
    AdoQuietScope quiet;
    // The stage goes once no edit can read it any more, the copy connection
    // once no edit copies. The stage's table is dropped over its own
    // connection while the others close.
    std::future<void> staged;
    JoinAtEnd join{staged};
    JoinStageAhead();
    m_pPendingTables.reset();
    if (!m_bOpen) {
        if (m_pStage)
            staged = std::async(std::launch::async, [stage = std::move(m_pStage)]() mutable { stage.reset(); });
        DropCopy();
    }
    if (m_pSpareWrite) {
        CGeoDatabaseConnection* e = m_pSpareWrite;
        m_pSpareWrite = nullptr;
        m_pJournalKept = nullptr;
        try {
            e->m_Connection.Close();
        } catch (...) {
        }
        GeoDatabaseCloseConnection(e);
    }
    if (m_pKeptRead) {
        GeoDatabaseCloseConnection(m_pKeptRead);
        m_pKeptRead = nullptr;
    }
}

void CGeoDatabaseWriter::KeepReadConnection(const CGeoDatabaseConnectInfo& info)
{
    if (!KeepsFor(m_bHoldAdds, info)) return;
    if (m_pKeptRead && m_pKeptRead->m_ConnectInfo == info) return;
    AdoQuietScope quiet;
    CGeoDatabaseConnection* e = nullptr;
    try {
        e = GeoDatabaseOpenConnection(info, 1);
    } catch (...) {
        // The edit's own checks open the connection again and report.
        return;
    }
    if (!e) return;
    // The stage made ahead logs in through the session of the read entry
    // it replaces.
    JoinStageAhead();
    if (m_pKeptRead) GeoDatabaseCloseConnection(m_pKeptRead);
    m_pKeptRead = e;
}

void CGeoDatabaseWriter::ConnectAhead(const CGeoDatabaseConnectInfo& info, bool longValues)
{
    if (m_bOpen || !m_bHoldAdds || info.m_Type != CGeoDatabaseConnectInfo::ConnectSQLServer) return;
    // Nothing made ahead reports: the edit's own steps do when they fail.
    // One scope for the whole, held until every thread below is joined, so
    // that their own quiet scopes all find and leave it set.
    AdoQuietScope quietAhead;
    JoinStageAhead();
    // The edit's write connection logs in beside the read connection.
    std::future<void> spare;
    if (!m_pSpareWrite) spare = std::async(std::launch::async, [this, info] { MakeSpareWrite(info); });
    JoinAtEnd joinSpare{spare};
    // A database without a GeoDatabase gets its system tables now, in a
    // transaction of their own left open: the creation that would make them
    // commits it instead (BeginCreate), anything else drops it, so that a
    // load refused before its creation leaves the database as it was. The
    // transaction logs in on the server at once (not after the read
    // connection below, whose driver login takes longer) and finds there
    // which tables are missing.
    std::future<void> tables;
    if (!m_pPendingTables) {
        CAdoConnection settings;
        GeoDatabaseSetupConnection(info, settings);
        vortana::db::OpenOptions options;
        options.connectionTimeout = settings.m_lConnectionTimeout;
        options.commandTimeout = settings.m_lCommandTimeout;
        tables = std::async(std::launch::async, [this, info, options, text = settings.m_strConnectionString] {
            try {
                std::unique_ptr<vortana::db::DbBulkTransaction> tx =
                    vortana::db::OpenServerBulkTransaction(text, options);
                if (!tx) return;
                // The tables and views as the driver lists them.
                std::vector<CString> present;
                tx->CopyOut("COPY (SELECT c.relname FROM pg_catalog.pg_class c, pg_catalog.pg_namespace n "
                            "WHERE c.relkind IN ('r', 'v', 'm', 'p') AND n.oid = c.relnamespace) TO STDOUT",
                            [&](const char* data, size_t size) {
                                std::string name(data, size);
                                if (!name.empty() && name.back() == '\n') name.pop_back();
                                present.emplace_back(name.c_str());
                                return true;
                            });
                // Missing as the creation's own check finds it: one of its
                // tables.
                bool missing = false;
                for (const char* t : {"GDB_GeomColumns", "GDB_ObjectClasses", "GDB_FeatureDataset",
                                      "GDB_FeatureClasses", "GDB_Release"}) {
                    const CString stored = vortana::db::DialectStoredName(SqlDialect::Postgres, t);
                    missing = missing || std::none_of(present.begin(), present.end(), [&](const CString& p) {
                                  return p.CompareNoCase(stored) == 0;
                              });
                }
                const std::string statements = missing ? GeoDatabasePostgresSystemTablesText(present) : std::string();
                if (statements.empty()) return;
                // Another session making them at the same time holds their
                // names: given up soon, the creation makes them.
                tx->Execute("SET LOCAL lock_timeout = 2000");
                // Text columns compare without regard to case; a server
                // without the extension leaves that to the creation too.
                tx->Execute("SAVEPOINT gdb_citext");
                try {
                    tx->Execute("CREATE EXTENSION IF NOT EXISTS citext");
                    tx->Execute("RELEASE SAVEPOINT gdb_citext");
                } catch (const AdoError&) {
                    tx->Execute("ROLLBACK TO SAVEPOINT gdb_citext");
                }
                // The statements as one text, in one round trip.
                const std::string all =
                    "DO $gdb_tables$BEGIN EXECUTE $gdb_text$" + statements + "$gdb_text$; END$gdb_tables$";
                tx->Execute(all.c_str());
                m_pPendingTables = std::move(tx);
                m_PendingTablesInfo = info;
            } catch (...) {
                // Nothing made: left to the creation.
            }
        });
    }
    JoinAtEnd joinTables{tables};
    KeepReadConnection(info);
    // The stage is made (and its lanes logged in) over connections of its
    // own while the edit's connections log in, and on while the class is
    // checked and made: its first rows come at the edit's first flush.
    // Nothing on that thread reports: it works on the server's own
    // connections, whose failures it catches, and sets no reporting scope
    // (the setting is the process's, and the thread outlives this call).
    if (longValues && !m_bStageRefused && !(m_pStage && m_StageInfo == info) && m_pKeptRead &&
        m_pKeptRead->m_Connection.m_pConnection) {
        m_pStage.reset();
        m_StageAhead = std::async(std::launch::async, [this, info, session = m_pKeptRead->m_Connection.m_pConnection] {
            try {
                std::unique_ptr<CGeoDatabaseStage> stage = CGeoDatabaseStage::Open(session);
                if (!stage) return;
                stage->OpenLanes();
                m_pStage = std::move(stage);
                m_StageInfo = info;
            } catch (...) {
                // Left to the edit, which makes the stage when it needs one.
            }
        });
    }
    if (m_pKeptRead && m_pKeptRead->m_Connection.m_pConnection) {
        // A server session reads outside transactions (the extent of a new
        // class at the end of its creation) over a server connection of its
        // own, logged in at the first such read: logged in now instead.
        AdoQuietScope quiet;
        try {
            m_pKeptRead->m_Connection.m_pConnection->Query("SELECT 1", {});
        } catch (...) {
        }
    }
}

void CGeoDatabaseWriter::JoinStageAhead()
{
    if (!m_StageAhead.valid()) return;
    try {
        m_StageAhead.get();
    } catch (...) {
        // The thread catches its own failures; the edit makes the stage
        // when it needs one.
    }
}

void CGeoDatabaseWriter::MakeSpareWrite(const CGeoDatabaseConnectInfo& info)
{
    CGeoDatabaseConnection* e = nullptr;
    try {
        e = GeoDatabaseOpenConnection(info, 3);
    } catch (...) {
        return;
    }
    if (!e) return;
    // The creation lists the catalogue's tables on this connection first:
    // listed now, the PostgreSQL driver's look-ups of that listing's columns
    // (once a connection, two round trips into the catalogue) are made here
    // instead of in the creation. Reads only, in the transaction that ends
    // below.
    if (e->m_Connection.m_pConnection && !e->m_Connection.m_bRemote &&
        GeoDatabaseDialect(e->m_Connection) == SqlDialect::Postgres) {
        try {
            e->m_Connection.m_pConnection->Tables();
        } catch (...) {
        }
    }
    // A write entry opens inside a transaction; the spare is kept between
    // transactions, and the edit that takes it begins its own.
    bool ended = false;
    try {
        ended = e->m_Connection.CommitTrans() != 0;
    } catch (...) {
    }
    if (ended && e->m_Connection.IsOpen() && !e->m_Connection.m_bTransactionPending) {
        m_pSpareWrite = e;
        return;
    }
    try {
        e->m_Connection.Close();
    } catch (...) {
    }
    GeoDatabaseCloseConnection(e);
}

CGeoDatabaseConnection* CGeoDatabaseWriter::TakeWriteConnection()
{
    if (m_pSpareWrite) {
        CGeoDatabaseConnection* e = m_pSpareWrite;
        m_pSpareWrite = nullptr;
        bool usable = false;
        if (KeepsConnections() && e->m_ConnectInfo == m_Info && e->m_Connection.IsOpen() &&
            !e->m_Connection.m_bTransactionPending) {
            // The same start as a new write entry's: a transaction, on a
            // server with the lock wait of the description.
            AdoQuietScope quiet;
            try {
                usable = e->m_Connection.BeginTrans() != 0;
                if (usable && m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer) {
                    CString lock;
                    lock.Format("SET LOCK_TIMEOUT %ld", m_Info.m_Timeout);
                    GeoDatabaseExecute(e->m_Connection, lock);
                }
            } catch (...) {
                usable = false;
            }
        }
        if (usable) return e;
        if (e == m_pJournalKept) m_pJournalKept = nullptr;
        {
            AdoQuietScope quiet;
            try {
                e->m_Connection.Close();
            } catch (...) {
            }
        }
        GeoDatabaseCloseConnection(e);
    }
    return GeoDatabaseOpenConnection(m_Info, 3);
}

// A kept file connection commits a load's batches (two transactions at
// each commit point) through a write-ahead log: one sync of the log per
// commit, where the rollback journal took five (its contents, the folder,
// its header, the file, its emptied header) and every statement of the
// pooled read entry looked for a hot journal first. Each commit is in the file for other programs at
// once, and they may write between two commits. The file goes back to its
// rollback journal, with no log beside it, once its connections close.
// Where the log cannot be used (a network file system) the journal stays in
// place between commits instead, rather than being created and removed at
// every commit; the connection removes it when it closes.
static void KeepJournal(CAdoConnection& c)
{
    if (!c.m_pConnection || GeoDatabaseDialect(c) != SqlDialect::Sqlite) return;
    AdoQuietScope quiet;
    try {
        if (vortana::db::UseWriteAheadLogForLoad(*c.m_pConnection)) return;
        c.m_pConnection->Execute("PRAGMA journal_mode = PERSIST", {});
    } catch (const AdoError&) {
    }
}

void CGeoDatabaseWriter::GiveBackWriteConnection(CGeoDatabaseConnection* e)
{
    if (!e) return;
    if (KeepsConnections() && !m_pSpareWrite && e->m_Connection.IsOpen() && !e->m_Connection.m_bTransactionPending) {
        if (e != m_pJournalKept) {
            KeepJournal(e->m_Connection);
            m_pJournalKept = e;
        }
        m_pSpareWrite = e;
        return;
    }
    {
        AdoQuietScope quiet;
        e->m_Connection.Close();
    }
    GeoDatabaseCloseConnection(e);
}

int CGeoDatabaseWriter::Close()
{
    // A batch sent ahead is done with the connection before anything else
    // uses it; what it stored goes with the edit's end.
    WaitForSent();
    m_Sent.clear();
    m_bSentFailed = false;
    {
        AdoQuietScope quiet;
        m_pBulk.reset();
    }
    // Rows still copied go with the edit.
    RollbackCopy();
    m_Copied.clear();
    m_nCopying = -1;
    m_bCopyBroken = false;
    {
        AdoQuietScope quiet;
        m_FeatureRecordset.Close();
        m_IndexRecordset.Close();
    }
    m_strClass.Empty();
    m_strSource.Empty();
    m_strGeometryField.Empty();
    m_strFilter.Empty();
    m_bFilter = false;
    m_strIndexTable.Empty();
    m_nGeometryColumn = m_nObjectIdColumn = m_nLengthColumn = m_nAreaColumn = -1;
    m_FeatureType = FEATURE_NONE;
    m_ShapeType = SHP_NULL;
    m_nGeometryType = 0;
    m_bHasZ = m_bHasM = 0;
    m_dFeatureLength = m_dFeatureArea = 0;
    m_nClassId = m_nSrid = 0;
    m_nNextObjectId = m_nLastObjectId = 0;
    m_bClassWasEmpty = 1;
    m_nAdded = 0;
    m_nBoxes = 0;
    m_bMadeClass = false;
    m_dGridOriginX = m_dGridOriginY = 0;
    m_dGridSize = 1000;
    m_dXmin = m_dYmin = m_dFeatXmin = m_dFeatYmin = 1e38;
    m_dXmax = m_dYmax = m_dFeatXmax = m_dFeatYmax = -1e38;
    m_dZmin = m_dMmin = m_dFeatZmin = m_dFeatMmin = 1e38;
    m_dZmax = m_dMmax = m_dFeatZmax = m_dFeatMmax = -1e38;
    m_MinGX = m_MinGY = m_MaxGX = m_MaxGY = 0;
    m_Selection.RemoveAll();
    m_bSelectionActive = 0;
    m_bAppendOnly = 0;
    m_ExtraColumns.RemoveAll();
    m_Columns.clear();
    m_Rewritten.clear();
    m_strInsert.Empty();
    m_InsertColumns.clear();
    m_ColumnOfName.clear();
    m_bFastCompression = false;
    m_nCombined = -1;
    m_bCreating = false;
    m_strEditIndexes.Empty();
    m_strEditIdIndex.Empty();
    m_bCounterKnown = false;
    m_pAddedIds = nullptr;
    m_pNotifier = nullptr;
    m_nProgressTotal = m_nProgressCount = 0;
    m_Blob.clear();
    m_Held.clear();
    m_bOpen = 0;
    return 1;
}

// The transaction ends before the locks go: on a file database the lock rows
// can only be deleted once the edit's own writes no longer hold the file.
int CGeoDatabaseWriter::CloseCommit()
{
    Close();
    int result = 1;
    if (m_pWriteConnection) {
        CGeoDatabaseConnection* e = m_pWriteConnection;
        m_pWriteConnection = nullptr;
        try {
            result = e->m_Connection.CommitTrans() ? 1 : 0;
        } catch (...) {
            AdoQuietScope quiet;
            GeoDatabaseCloseConnection(e);
            delete m_pLock;
            m_pLock = nullptr;
            throw;
        }
        GiveBackWriteConnection(e);
    }
    delete m_pLock;
    m_pLock = nullptr;
    return result;
}

int CGeoDatabaseWriter::CloseRollback()
{
    Close();
    // A creation taken back leaves no index table to complete.
    m_strUnindexedTable.Empty();
    int result = 1;
    if (m_pWriteConnection) {
        CGeoDatabaseConnection* e = m_pWriteConnection;
        m_pWriteConnection = nullptr;
        AdoQuietScope quiet;
        try {
            result = e->m_Connection.RollbackTrans() ? 1 : 0;
            e->m_Connection.Close();
        } catch (...) {
            result = 0;
        }
        GeoDatabaseCloseConnection(e);
    }
    delete m_pLock;
    m_pLock = nullptr;
    return result;
}

int CGeoDatabaseWriter::ColumnIndex(const char* name) const
{
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (strcasecmp(m_Columns[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

bool CGeoDatabaseWriter::ReadColumns(const CString& source, CAdoConnection* reader)
{
    m_Columns.clear();
    m_strInsert.Empty();
    m_InsertColumns.clear();
    m_ColumnOfName.clear();
    m_nGeometryColumn = m_nObjectIdColumn = m_nLengthColumn = m_nAreaColumn = -1;
    GeoDatabaseRows rows;
    if (reader) {
        // Outside a transaction a failure spoils nothing: no undo point is
        // needed, and a bound value keeps the statement prepared.
        AdoQuietScope quiet;
        if (!GeoDatabaseQuery(*reader, "SELECT * FROM " + B(source) + " WHERE OBJECTID = ?", {COleVariant(-1L)}, rows))
            return false;
    } else if (!GeoDatabaseQueryUnchecked(Connection(), "SELECT * FROM " + B(source) + " WHERE OBJECTID = -1", {},
                                          rows)) {
        return false;
    }
    for (const auto& f : rows.fields) m_Columns.push_back({f.name, f.type, f.definedSize});
    m_nGeometryColumn = ColumnIndex(m_strGeometryField);
    m_nObjectIdColumn = ColumnIndex("OBJECTID");
    m_nLengthColumn = ColumnIndex("Shape_Length");
    m_nAreaColumn = ColumnIndex("Shape_Area");
    return true;
}

int CGeoDatabaseWriter::BeginCreate(CGeoDatabaseConnectInfo& info, const char* featureClass,
                                    CArray<_ADO_FIELD>& fields, EnumShapeType shapeType, const char* geometryField,
                                    double gridOriginX, double gridOriginY, double gridSize, int timeout)
{
    CloseRollback();
    const CString name = featureClass ? featureClass : "";
    KeepReadConnection(info);
    // System tables made ahead for this database are committed now, as the
    // creation would make them.
    if (std::unique_ptr<vortana::db::DbBulkTransaction> tables = std::move(m_pPendingTables)) {
        AdoQuietScope quiet;
        try {
            if (m_PendingTablesInfo == info) tables->Commit();
        } catch (...) {
        }
    }
    if (!CGeoDatabaseUtility::ExistGeoDatabase(info) && !CGeoDatabaseUtility::CreateGeoDatabase(info)) return 0;
    if (CGeoDatabaseUtility::ExistFeatureClass(info, name)) RaiseClassExists();

    auto extra = [&](const char* column) {
        _ADO_FIELD f;
        f.strName = column;
        f.lType = adDouble;
        f.lSize = 0;
        f.lAttributes = adColNullable;
        m_ExtraColumns.Add(f);
    };
    switch (shapeType) {
    case 1: case 9: case 11: case 21: m_FeatureType = FEATURE_POINT; m_nGeometryType = 1; break;
    case 8: case 18: case 20: case 28: m_FeatureType = FEATURE_POINT; m_nGeometryType = 2; break;
    case 3: case 10: case 13: case 23:
        m_FeatureType = FEATURE_LINE;
        m_nGeometryType = 3;
        extra("Shape_Length");
        break;
    case 5: case 15: case 19: case 25:
        m_FeatureType = FEATURE_POLYGON;
        m_nGeometryType = 4;
        extra("Shape_Length");
        extra("Shape_Area");
        break;
    default: Close(); return 0;
    }
    m_ShapeType = shapeType;
    m_bHasZ = GeoDatabaseBlobCodeHasZ(shapeType) ? 1 : 0;
    m_bHasM = GeoDatabaseBlobCodeHasM(shapeType) ? 1 : 0;

    m_Info = info;
    if (timeout > 0) m_Info.m_Timeout = timeout;
    m_strGeometryField = geometryField ? geometryField : "";

    m_pWriteConnection = TakeWriteConnection();
    if (!m_pWriteConnection) {
        Close();
        return 0;
    }
    m_bOpen = 1;
    try {
        CAdoConnection& c = Connection();
        RoomForTheEdit(c);
        const SqlDialect dialect = GeoDatabaseDialect(c);
        const CString table = B(name);
        auto fail = [&] {
            CloseRollback();
            return 0;
        };

        // The table: made from the caller's fields, or an empty one of the
        // same name completed with the writer's columns.
        if (!GeoDatabaseTableExists(c, name)) {
            for (int i = 0; i < fields.GetSize(); ++i) {
                for (int j = 0; j < i; ++j)
                    if (fields[j].strName == fields[i].strName) {
                        fields[i].strName += "_";
                        break;
                    }
                if (strcasecmp(fields[i].strName, "OBJECTID") == 0) fields[i].strName += "_";
            }
            _ADO_FIELD id;
            id.strName = "OBJECTID";
            id.lType = adInteger;
            id.lSize = 0;
            id.lAttributes = 0;
            _ADO_FIELD geometry;
            geometry.strName = m_strGeometryField;
            geometry.lType = adLongVarBinary;
            geometry.lSize = 0;
            geometry.lAttributes = adColNullable;
            fields.InsertAt(0, id);
            fields.InsertAt(1, geometry);
            for (int i = 0; i < m_ExtraColumns.GetSize(); ++i) fields.Add(m_ExtraColumns[i]);
            // Column names go in as the engine keeps them, so that the
            // statements' names (folded by the rewrite) find them.
            CAdoFieldList stored = fields;
            for (auto& f : stored) f.strName = vortana::db::DialectStoredName(dialect, f.strName);
            CAdoTable creator;
            if (!creator.Create(c, vortana::db::DialectStoredName(dialect, name), stored)) return fail();
            for (int i = 0; i < fields.GetSize(); ++i) fields[i].lType = stored[i].lType;
        } else {
            GeoDatabaseRows any;
            if (!GeoDatabaseQuery(c, "SELECT TOP 1 * FROM " + table, {}, any) || !any.rows.empty()) return fail();
            CAdoFieldList added;
            _ADO_FIELD id;
            id.strName = "OBJECTID";
            id.lType = adInteger;
            id.lSize = 4;
            id.lAttributes = 0;
            _ADO_FIELD geometry;
            geometry.strName = m_strGeometryField;
            geometry.lType = adLongVarBinary;
            geometry.lAttributes = adColNullable;
            added.Add(id);
            added.Add(geometry);
            for (int i = 0; i < m_ExtraColumns.GetSize(); ++i) added.Add(m_ExtraColumns[i]);
            for (auto& f : added) f.strName = vortana::db::DialectStoredName(dialect, f.strName);
            CAdoTable existing;
            if (!existing.Open(c, vortana::db::DialectStoredName(dialect, name)) || !existing.AddFields(added))
                return fail();
            existing.Close();
        }

        // Access numbers the records itself. An SQLite file cannot change a
        // column's type: the writer gives the numbers there (see AddRecord).
        if (m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectAccess && dialect == SqlDialect::Native &&
            !GeoDatabaseExecute(c, "ALTER TABLE " + table + " ALTER COLUMN [OBJECTID] COUNTER"))
            return fail();
        const CString idIndex = CString(m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer
                                            ? "CREATE UNIQUE CLUSTERED INDEX [FDO_OBJECTID] ON "
                                            : "CREATE UNIQUE INDEX [FDO_OBJECTID] ON ") +
                                table + "([OBJECTID])";
        // A creating edit on the server that makes its indexes before it
        // ends makes this one then too: the table is empty and no other
        // session can write it before the edit commits, and the writer gives
        // every id once, so the index refuses nothing meanwhile, while
        // keeping it up to date row by row costs the load's server more
        // than building it once.
        const bool serverCreating = !m_bDeferIndexes &&
                                    m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer &&
                                    dialect == SqlDialect::Postgres;
        if (serverCreating) m_strEditIdIndex = idIndex;
        else if (!GeoDatabaseExecute(c, idIndex)) return fail();

        m_strClass = name;
        m_strSource = name;
        if (!ReadColumns(m_strSource)) return fail();

        m_strIndexTable.Format("%s_%s_index", name.c_str(), m_strGeometryField.c_str());
        const CString index = B(m_strIndexTable);
        if (GeoDatabaseTableExists(c, m_strIndexTable) && !GeoDatabaseExecute(c, "DROP TABLE " + index)) return fail();
        if (!GeoDatabaseExecute(c, "CREATE TABLE " + index +
                                       " ([IndexedObjectId] int NOT NULL, [MinGX] int NOT NULL, [MinGY] int NOT NULL, "
                                       "[MaxGX] int NOT NULL, [MaxGY] int NOT NULL)"))
            return fail();
        // On the server a new index table is filled first and gets its
        // indexes once, before the edit ends (or before it changes what it
        // stored): that costs the server far less than keeping five indexes
        // up to date row by row.
        if (m_bDeferIndexes) m_strUnindexedTable = m_strIndexTable;
        else if (m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer && dialect == SqlDialect::Postgres)
            m_strEditIndexes = m_strIndexTable;
        else if (!CreateIndexTableIndexes(c, m_strIndexTable)) return fail();

        m_dGridOriginX = gridOriginX;
        m_dGridOriginY = gridOriginY;
        m_dGridSize = gridSize;

        GeoDatabaseRows rows;
        if (m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer && dialect == SqlDialect::Postgres) {
            // The class's catalogue rows as one statement on the server (one
            // round trip instead of some fifteen): the same rows, numbered
            // from the same largest class and reference ids.
            CString fieldRows = "('OBJECTID', 1, 1, 0), ('Shape', 1, 1, 1)";
            std::vector<COleVariant> params{COleVariant(1L), COleVariant(long(m_nGeometryType)),
                                            COleVariant(m_strGeometryField), COleVariant(name),
                                            COleVariant("{B286C06B-0879-11D2-AACA-00C04FA33C20}"), COleVariant(name),
                                            COleVariant(m_strGeometryField), COleVariant(long(m_nGeometryType)),
                                            COleVariant(gridOriginX), COleVariant(gridOriginY), COleVariant(gridSize),
                                            COleVariant(m_bHasZ ? -1L : 0L), COleVariant(m_bHasM ? -1L : 0L)};
            for (int i = 0; i < m_ExtraColumns.GetSize(); ++i) {
                fieldRows += ", (?, 1, 0, 0)";
                params.emplace_back(m_ExtraColumns[i].strName);
            }
            const CString sql =
                "WITH [gdb_class] AS (INSERT INTO [GDB_FeatureClasses] SELECT COALESCE(MAX([ObjectClassID]), 0) + 1, "
                "?, ?, ?, NULL, NULL FROM [GDB_FeatureClasses] RETURNING [ObjectClassID]), "
                "[gdb_object] AS (INSERT INTO [GDB_ObjectClasses] SELECT [ObjectClassID], NULL, NULL, ?, NULL, NULL, "
                "'{52353152-891A-11D0-BEC6-00805F7C4268}', NULL, NULL, NULL, NULL FROM [gdb_class]), "
                "[gdb_ref] AS (INSERT INTO [GDB_SpatialRefs] SELECT COALESCE(MAX([SRID]), 0) + 1, ?, -10000, -10000, "
                "100000, 0, 0, 0, 0 FROM [GDB_SpatialRefs] RETURNING [SRID]), "
                "[gdb_geometry] AS (INSERT INTO [GDB_GeomColumns] SELECT ?, ?, ?, 1, 1, -1, -1, ?, ?, ?, [SRID], ?, ? "
                "FROM [gdb_ref]), "
                "[gdb_fields] AS (INSERT INTO [GDB_FieldInfo] SELECT [ObjectClassID], [gdb_f].[n], [gdb_f].[n], "
                "[gdb_f].[n], NULL, NULL, NULL, [gdb_f].[a], [gdb_f].[b], [gdb_f].[c] FROM [gdb_class], (VALUES " +
                fieldRows +
                ") AS [gdb_f]([n], [a], [b], [c])) "
                "SELECT (SELECT [ObjectClassID] FROM [gdb_class]), (SELECT [SRID] FROM [gdb_ref])";
            if (!GeoDatabaseQuery(c, sql, params, rows) || rows.rows.empty() || rows.rows[0].size() < 2)
                return fail();
            m_nClassId = static_cast<int>(VariantToLong(rows.rows[0][0]));
            m_nSrid = static_cast<int>(VariantToLong(rows.rows[0][1]));
        } else {
            if (!GeoDatabaseQuery(c, "Select max(ObjectClassID) from GDB_FeatureClasses", {}, rows)) return fail();
            m_nClassId = static_cast<int>(FirstLong(rows, 0) + 1);
            if (!GeoDatabaseExecute(c, "INSERT INTO [GDB_FeatureClasses] VALUES(?,?,?,?,NULL,NULL)",
                                    {COleVariant(long(m_nClassId)), COleVariant(1L), COleVariant(long(m_nGeometryType)),
                                     COleVariant(m_strGeometryField)}))
                return fail();
            if (!GeoDatabaseExecute(c, "INSERT INTO [GDB_ObjectClasses] VALUES(?,NULL,NULL,?,NULL,NULL,"
                                       "'{52353152-891A-11D0-BEC6-00805F7C4268}',NULL,NULL,NULL,NULL)",
                                    {COleVariant(long(m_nClassId)), COleVariant(name)}))
                return fail();
            if (!GeoDatabaseQuery(c, "Select max(SRID) from GDB_SpatialRefs", {}, rows)) return fail();
            m_nSrid = static_cast<int>(FirstLong(rows, 0) + 1);
            if (!GeoDatabaseExecute(c, "INSERT INTO [GDB_SpatialRefs] VALUES(?,?,-10000,-10000,100000,0,0,0,0)",
                                    {COleVariant(long(m_nSrid)), COleVariant("{B286C06B-0879-11D2-AACA-00C04FA33C20}")}))
                return fail();
            if (!GeoDatabaseExecute(c, "INSERT INTO [GDB_GeomColumns] VALUES(?,?,?,1,1,-1,-1,?,?,?,?,?,?)",
                                    {COleVariant(name), COleVariant(m_strGeometryField), COleVariant(long(m_nGeometryType)),
                                     COleVariant(gridOriginX), COleVariant(gridOriginY), COleVariant(gridSize),
                                     COleVariant(long(m_nSrid)), COleVariant(m_bHasZ ? -1L : 0L),
                                     COleVariant(m_bHasM ? -1L : 0L)}))
                return fail();
            const COleVariant classId{static_cast<long>(m_nClassId)};
            if (!GeoDatabaseExecute(c, "INSERT INTO [GDB_FieldInfo] VALUES(?,'OBJECTID','OBJECTID','OBJECTID', NULL, NULL, "
                                       "NULL, 1, 1, 0)",
                                    {classId}) ||
                !GeoDatabaseExecute(c, "INSERT INTO [GDB_FieldInfo] VALUES(?,'Shape','Shape','Shape', NULL, NULL, NULL, 1, "
                                       "1, 1)",
                                    {classId}))
                return fail();
            for (int i = 0; i < m_ExtraColumns.GetSize(); ++i) {
                const COleVariant column(m_ExtraColumns[i].strName);
                if (!GeoDatabaseExecute(c, "INSERT INTO [GDB_FieldInfo] VALUES(?,?,?,?, NULL, NULL, NULL, 1, 0, 0)",
                                        {classId, column, column, column}))
                    return fail();
            }
        }
        // A new class numbers from 1: a counter left by a removed class of
        // the same name goes.
        if (GeoDatabaseTableExists(c, kCounterTable) &&
            !GeoDatabaseExecute(c, CString("DELETE FROM [") + kCounterTable + "] WHERE [TableName] = ?",
                                {COleVariant(name)}))
            return fail();
        m_nNextObjectId = 1;
        m_nLastObjectId = 0;
        m_bClassWasEmpty = 1;
        // Only a server class holds rows back on its own (see AddRecord).
        m_bCreating = m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer && dialect == SqlDialect::Postgres;
        m_nBoxes = 0;
        m_bMadeClass = true;
        return 1;
    } catch (...) {
        // Nothing of a creation that failed half-way stays behind.
        CloseRollback();
        throw;
    }
}

int CGeoDatabaseWriter::BeginUpdate(CGeoDatabaseConnectInfo& info, const char* featureClass, const char* viewName,
                                    const char* whereClause, CMap<int, bool>* selection, int lockFeatures, int timeout)
{
    CloseRollback();
    const CString name = featureClass ? featureClass : "";
    if (GeoDatabaseSourceExists(info)) KeepReadConnection(info);
    // The class's metadata row tells whether it exists and is all the edit
    // needs of it: read once, before anything else is done.
    const CString simpleName = CGeoDatabaseUtility::FeatureClassSimpleName(info, name);
    GeoDatabaseRows meta;
    bool exists = false;
    if (GeoDatabaseSourceExists(info)) {
        Pooled c(info, 1);
        exists = c && GeoDatabaseQuery(c.c(), kClassQuery, {COleVariant(simpleName)}, meta) && !meta.rows.empty();
    }
    if (!exists) {
        Close();
        return 0;
    }
    // The clause runs inside the writer's statements as one condition.
    if (whereClause && !GeoDatabaseIsOneCondition(whereClause)) {
        Close();
        return 0;
    }
    m_Info = info;
    if (timeout > 0) m_Info.m_Timeout = timeout;

    m_pWriteConnection = TakeWriteConnection();
    CGeoDatabaseConnection* read = m_pWriteConnection ? GeoDatabaseOpenConnection(m_Info, 1) : nullptr;
    if (!m_pWriteConnection || !read) {
        if (read) GeoDatabaseCloseConnection(read);
        CloseRollback();
        return 0;
    }
    if (KeepsConnections() && m_pKeptRead != read) {
        // One more hold on the pooled read entry, so that the next edit's
        // reads find it open.
        if (m_pKeptRead) GeoDatabaseCloseConnection(m_pKeptRead);
        m_pKeptRead = GeoDatabaseOpenConnection(m_Info, 1);
    }
    struct ReleaseRead {
        CGeoDatabaseConnection* e;
        ~ReleaseRead() { GeoDatabaseCloseConnection(e); }
    } releaseRead{read};
    CAdoConnection& r = read->m_Connection;

    try {
        m_bOpen = 1;
        RoomForTheEdit(Connection());
        m_bFilter = whereClause != nullptr;
        m_strFilter = whereClause ? whereClause : "";
        m_strClass = name;
        m_strSource = viewName && *viewName ? CString(viewName) : name;

        if (selection)
            for (const auto& [id, selected] : *selection)
                if (selected) m_Selection.SetAt(id, true);
        m_bSelectionActive = m_Selection.IsEmpty() ? 0 : 1;

        if ((selection && !selection->IsEmpty()) || whereClause) {
            m_bAppendOnly = 0;
            if (lockFeatures) {
                m_pLock = new CGeoDatabaseFeatureLock;
                CString holder;
                if (!m_pLock->Lock(m_Info, name, viewName, whereClause, selection, lockFeatures, &holder)) {
                    CString text;
                    const CString format = QzorxStringTable(30647);
                    text.Format(format.c_str(), holder.c_str());
                    ShowAdoMessageBox(text);
                    CloseRollback();
                    return 0;
                }
            }
        } else {
            m_bAppendOnly = 1;
        }

        auto value = [&](const char* column) -> COleVariant {
            const int i = meta.Column(column);
            return i < 0 ? COleVariant() : meta.rows[0][static_cast<size_t>(i)];
        };
        m_strGeometryField = VariantToString(value("FieldName"));
        m_dXmin = VariantToDouble(value("ExtentLeft"));
        m_dYmin = VariantToDouble(value("ExtentBottom"));
        m_dXmax = VariantToDouble(value("ExtentRight"));
        m_dYmax = VariantToDouble(value("ExtentTop"));
        m_dGridOriginX = VariantToDouble(value("IdxOriginX"));
        m_dGridOriginY = VariantToDouble(value("IdxOriginY"));
        m_dGridSize = VariantToDouble(value("IdxGridSize"));
        m_bHasZ = VariantToLong(value("HasZ")) != 0 ? 1 : 0;
        m_bHasM = VariantToLong(value("HasM")) != 0 ? 1 : 0;
        switch (VariantToLong(value("ShapeType"))) {
        case 1: m_FeatureType = FEATURE_POINT; m_ShapeType = SHP_POINT; break;
        case 2: m_FeatureType = FEATURE_POINT; m_ShapeType = SHP_MULTIPOINT; break;
        case 3: m_FeatureType = FEATURE_LINE; m_ShapeType = SHP_POLYLINE; break;
        case 4: m_FeatureType = FEATURE_POLYGON; m_ShapeType = SHP_POLYGON; break;
        default: CloseRollback(); return 0;
        }
        m_dZmin = m_dZmax = m_dMmin = m_dMmax = 0;

        GeoDatabaseRows rows;
        // The class's id and coordinate system under its own name: in the
        // metadata row already when that is the name it was asked by.
        const int idColumn = meta.Column("ID"), sridColumn = meta.Column("SRID");
        const bool inMeta = simpleName == name && meta.rows.size() == 1 && idColumn >= 0 && sridColumn >= 0;
        auto metaLong = [&](int column) {
            const COleVariant& v = meta.rows[0][static_cast<size_t>(column)];
            return v.vt == VT_NULL || v.vt == VT_EMPTY ? -1L : VariantToLong(v);
        };
        m_nClassId = static_cast<int>(
            inMeta ? metaLong(idColumn)
            : GeoDatabaseQuery(r, "SELECT ID FROM [GDB_ObjectClasses] WHERE Name = ?", {COleVariant(name)}, rows)
                ? FirstLong(rows, -1)
                : -1);
        m_nSrid = static_cast<int>(
            inMeta ? metaLong(sridColumn)
            : GeoDatabaseQuery(r, "SELECT SRID FROM [GDB_GeomColumns] WHERE TableName = ?", {COleVariant(name)}, rows)
                ? FirstLong(rows, -1)
                : -1);
        m_nNextObjectId = 1;
        m_nLastObjectId = 0;
        m_bClassWasEmpty = 1;
        // A bound value keeps the statement prepared on the read connection
        // for the next edit (a load reopens the class after every batch).
        if (GeoDatabaseQuery(r, "SELECT TOP 1 OBJECTID FROM " + B(name) + " WHERE 1 = ? ORDER BY OBJECTID DESC",
                             {COleVariant(1L)}, rows) &&
            !rows.rows.empty()) {
            m_nNextObjectId = FirstLong(rows, 0) + 1;
            m_bClassWasEmpty = 0;
        }
        m_nNextObjectId = std::max(m_nNextObjectId, StoredObjectIdCounter(r));
        // The edit's transaction has changed nothing yet: the read
        // connection sees the same columns.
        ReadColumns(m_strSource, &r);
        m_strIndexTable.Format("%s_%s_index", name.c_str(), m_strGeometryField.c_str());
        return 1;
    } catch (...) {
        CloseRollback();
        throw;
    }
}

int CGeoDatabaseWriter::EndCreate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode)
{
    return EndEdit(endMode, extentMode, false);
}

int CGeoDatabaseWriter::EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode)
{
    return EndEdit(endMode, extentMode, true);
}

int CGeoDatabaseWriter::EndEdit(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode, bool update)
{
    if (!m_pWriteConnection || !Connection().IsOpen()) return 0;
    if (endMode != 0) return CloseRollback();
    if (!SettleBeforeChange(true)) {
        CloseRollback();
        return 0;
    }
    // Rows copied: the copy's transaction keeps the counter with them. The
    // edit's own then holds nothing of the batch: with an extent to bring
    // up to date it stays open for that update, which would otherwise
    // begin a transaction of its own on the same connection; else it
    // commits first.
    if (m_bCopyBroken) {
        CloseRollback();
        return 0;
    }
    const bool copied = m_nCopying == 1 && !m_Copied.empty();
    const bool extentOnEdit = copied && extentMode != 0;
    BOOL committed = FALSE;
    try {
        if (m_nAdded > 0 && !copied && !KeepObjectIdCounter()) {
            CloseRollback();
            return 0;
        }
        committed = extentOnEdit || Connection().CommitTrans();
        if (copied) {
            if (!committed) RollbackCopy();
            else committed = CommitCopy();
        }
    } catch (...) {
        if (update) {
            delete m_pLock;
            m_pLock = nullptr;
        }
        throw;
    }
    if (update) {
        delete m_pLock;
        m_pLock = nullptr;
    }
    if (!committed) return 0;
    if (!m_strUnindexedTable.IsEmpty()) {
        m_OwedIndexes.emplace_back(m_Info, m_strUnindexedTable);
        m_strUnindexedTable.Empty();
    }
    if (extentOnEdit) return UpdateExtentTables(extentMode);
    CGeoDatabaseConnection* e = m_pWriteConnection;
    m_pWriteConnection = nullptr;
    GiveBackWriteConnection(e);
    return UpdateExtentTables(extentMode);
}

bool CGeoDatabaseWriter::SettleBeforeChange(bool keepCopy)
{
    SettleHeldBack();
    // Any other change joins the rows copied so far in one transaction.
    if (!keepCopy && m_nCopying == 1 && !LeaveCopy()) return false;
    if (!m_strEditIndexes.IsEmpty() && !m_strEditIdIndex.IsEmpty() && m_pWriteConnection) {
        // Both owed: made by one call. The id index stays owed when it fails.
        const CString table = m_strEditIndexes;
        m_strEditIndexes.Empty();
        if (!CreateIndexTableIndexes(Connection(), table, m_strEditIdIndex)) return false;
        m_strEditIdIndex.Empty();
        return true;
    }
    if (!MakeEditIdIndex()) return false;
    if (m_strEditIndexes.IsEmpty() || !m_pWriteConnection) return true;
    const CString table = m_strEditIndexes;
    m_strEditIndexes.Empty();
    return CreateIndexTableIndexes(Connection(), table);
}

bool CGeoDatabaseWriter::MakeEditIdIndex()
{
    if (m_strEditIdIndex.IsEmpty() || !m_pWriteConnection) return true;
    // Still owed after a failure: the end of the edit tries again and then
    // rolls it back.
    if (!GeoDatabaseExecute(Connection(), m_strEditIdIndex)) return false;
    m_strEditIdIndex.Empty();
    return true;
}

bool CGeoDatabaseWriter::CounterTableKnown() const
{
    return m_bCounterTableSeen && m_CounterTableInfo == m_Info;
}

bool CGeoDatabaseWriter::CounterTableExists(CAdoConnection& c)
{
    if (CounterTableKnown()) return true;
    const bool exists = GeoDatabaseTableExists(c, kCounterTable);
    // The table, once there, is taken to stay: the catalogue is not asked
    // again by the next edits of this writer (a load's batches, three times
    // at each commit point). A table gone since fails the statement that
    // uses it, alone, and is then asked for as the first time.
    if (exists && (m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer ||
                   m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectAccess)) {
        m_bCounterTableSeen = true;
        m_CounterTableInfo = m_Info;
    }
    return exists;
}

long CGeoDatabaseWriter::StoredObjectIdCounter(CAdoConnection& c)
{
    const bool known = CounterTableKnown();
    if (!CounterTableExists(c)) return 0;
    GeoDatabaseRows rows;
    const CString sql = CString("SELECT [NextObjectId] FROM [") + kCounterTable + "] WHERE [TableName] = ?";
    if (known) {
        AdoQuietScope quiet;
        if (GeoDatabaseQuery(c, sql, {COleVariant(m_strClass)}, rows)) return FirstLong(rows, 0);
        // The table went since: asked as the first time.
        m_bCounterTableSeen = false;
        return StoredObjectIdCounter(c);
    }
    if (!GeoDatabaseQuery(c, sql, {COleVariant(m_strClass)}, rows)) return 0;
    return FirstLong(rows, 0);
}

bool CGeoDatabaseWriter::KeepObjectIdCounter()
{
    CAdoConnection& c = Connection();
    const CString table = CString("[") + kCounterTable + "]";
    const bool known = CounterTableKnown();
    if (!CounterTableExists(c) &&
        !GeoDatabaseExecute(c, "CREATE TABLE " + table +
                                   " ([TableName] nvarchar (255) NOT NULL, [NextObjectId] int NOT NULL)"))
        return false;
    const COleVariant name(m_strClass);
    const COleVariant next{m_nNextObjectId};
    GeoDatabaseRows rows;
    const CString select = "SELECT [NextObjectId] FROM " + table + " WHERE [TableName] = ?";
    if (known) {
        // The statement fails alone (the driver keeps the rest of the
        // transaction): a table gone since is made again as the first time.
        AdoQuietScope quiet;
        if (!GeoDatabaseQuery(c, select, {name}, rows)) {
            m_bCounterTableSeen = false;
            return KeepObjectIdCounter();
        }
    } else if (!GeoDatabaseQuery(c, select, {name}, rows)) {
        return false;
    }
    if (rows.rows.empty())
        return GeoDatabaseExecute(c, "INSERT INTO " + table + " VALUES(?,?)", {name, next});
    // Another writer of a server database may have gone further meanwhile.
    return GeoDatabaseExecute(c, "UPDATE " + table + " SET [NextObjectId] = ? WHERE [TableName] = ? AND [NextObjectId] < ?",
                              {next, name, next});
}

int CGeoDatabaseWriter::UpdateExtentTables(_ORX_ExtentUpdateMode extentMode)
{
    if (extentMode == 0) {
        Close();
        return 1;
    }
    // A class this edit made holds the rows it added and no others: when
    // every feature whose box went into the extent was stored, the extent
    // is those boxes', as reading the stored ones back would give it.
    const bool boxesStored = m_bMadeClass && m_nBoxes == m_nAdded;
    if (extentMode == 2 || (m_bClassWasEmpty && m_nAdded > 0 && !boxesStored)) {
        m_dXmin = m_dYmin = 1e38;
        m_dXmax = m_dYmax = -1e38;
        Pooled read(m_Info, 1);
        if (read) {
            // The box is in the leading bytes of each blob (a point's two
            // coordinates within them): the server sends only those.
            const CString g = B(m_strGeometryField);
            const CString what = GeoDatabaseDialect(read.c()) == SqlDialect::Postgres
                                     ? "substring(" + g + " from 1 for 36)"
                                     : g;
            GeoDatabaseRows rows;
            if (GeoDatabaseQuery(read.c(), "SELECT " + what + " FROM " + B(m_strClass), {}, rows)) {
                for (const auto& row : rows.rows) {
                    if (row.empty() || row[0].vt != (VT_ARRAY | VT_UI1)) continue;
                    double x1, y1, x2, y2;
                    if (!GeoDatabaseBlobExtent(row[0].bytes.data(), row[0].bytes.size(), x1, y1, x2, y2)) continue;
                    m_dXmin = std::min(m_dXmin, x1);
                    m_dYmin = std::min(m_dYmin, y1);
                    m_dXmax = std::max(m_dXmax, x2);
                    m_dYmax = std::max(m_dYmax, y2);
                }
            }
        }
    }
    // An edit whose own transaction holds nothing yet goes on in it.
    if (!m_pWriteConnection) m_pWriteConnection = TakeWriteConnection();
    if (!m_pWriteConnection) {
        Close();
        return 0;
    }
    CAdoConnection& c = Connection();
    const COleVariant srid{static_cast<long>(m_nSrid)};
    const COleVariant table(m_strClass);
    bool done;
    try {
        if (m_dXmin > m_dXmax || m_dYmin > m_dYmax) {
            done = GeoDatabaseExecute(c,
                                      "UPDATE [GDB_SpatialRefs] SET [FalseX]  = -10000, [FalseY]  = -10000, [XYUnits] = "
                                      "100000, [FalseZ]  = 0, [ZUnits]  = 0, [FalseM]  = 0, [MUnits]  = 0  WHERE SRID = ?",
                                      {srid}) &&
                   GeoDatabaseExecute(c,
                                      "UPDATE [GDB_GeomColumns] SET [ExtentLeft]   = 1, [ExtentBottom] = 1, [ExtentRight]  "
                                      "= -1, [ExtentTop]    = -1  WHERE TableName    = ?",
                                      {table});
        } else {
            if (m_dXmin == m_dXmax) {
                m_dXmin -= 1;
                m_dXmax += 1;
            }
            if (m_dYmin == m_dYmax) {
                m_dYmin -= 1;
                m_dYmax += 1;
            }
            const double cx = (m_dXmax + m_dXmin) / 2, cy = (m_dYmax + m_dYmin) / 2;
            const double w = m_dXmax - m_dXmin, h = m_dYmax - m_dYmin;
            const double m = w > h ? w : h;
            const double falseX = cx - 2 * m, falseY = cy - 2 * m;
            const double xyUnits = 2147483647.0 / ((cx + 2 * m) - falseX);
            double falseZ = 0, zUnits = 100000, falseM = 0, mUnits = 100000;
            if (m_bHasZ) {
                const double zc = (m_dZmax + m_dZmin) / 2, d = m_dZmax - m_dZmin;
                falseZ = zc - 2 * d;
                const double range = (zc + 2 * d) - falseZ;
                if (range != 0) zUnits = 2147483647.0 / range;
            }
            if (m_bHasM && m_dMmax > -1e38 && m_dMmin > -1e38) {
                const double mc = (m_dMmax + m_dMmin) / 2, d = m_dMmax - m_dMmin;
                falseM = mc - 2 * d;
                const double range = (mc + 2 * d) - falseM;
                if (range != 0) mUnits = 2147483647.0 / range;
            }
            const CString refs = "UPDATE [GDB_SpatialRefs] SET [FalseX]  = ?, [FalseY]  = ?, [XYUnits] = ?, "
                                 "[FalseZ]  = ?, [ZUnits]  = ?, [FalseM]  = ?, [MUnits]  = ?  WHERE SRID = ?";
            const CString extent = "UPDATE [GDB_GeomColumns] SET [ExtentLeft]   = ?, [ExtentBottom] = ?, "
                                   "[ExtentRight]  = ?, [ExtentTop]    = ?  WHERE TableName    = ?";
            std::vector<COleVariant> refValues{COleVariant(falseX), COleVariant(falseY), COleVariant(xyUnits),
                                               COleVariant(falseZ), COleVariant(zUnits), COleVariant(falseM),
                                               COleVariant(mUnits), srid};
            std::vector<COleVariant> extentValues{COleVariant(m_dXmin), COleVariant(m_dYmin), COleVariant(m_dXmax),
                                                  COleVariant(m_dYmax), table};
            if (c.m_pConnection && GeoDatabaseDialect(c) == SqlDialect::Postgres) {
                // Both rows in one statement: a load that commits in
                // batches brings them up to date at every commit point,
                // and each statement costs the driver its own exchanges.
                std::vector<COleVariant> values = std::move(refValues);
                values.insert(values.end(), extentValues.begin(), extentValues.end());
                done = GeoDatabaseExecute(c, "WITH [gdb_refs] AS (" + refs + ") " + extent, values);
            } else {
                done = GeoDatabaseExecute(c, refs, refValues) && GeoDatabaseExecute(c, extent, extentValues);
            }
        }
    } catch (...) {
        CloseRollback();
        throw;
    }
    if (!done) {
        CloseRollback();
        return 0;
    }
    return CloseCommit();
}
