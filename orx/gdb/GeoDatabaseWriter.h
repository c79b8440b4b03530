// The writer of one feature class of a Personal GeoDatabase (Access file or
// SQL Server database; here SQLite and PostgreSQL). An edit runs from a
// begin call to an end call on one pooled read/write connection and inside
// one transaction, committed only at the end:
//   - BeginCreate makes a new class (table, metadata rows, spatial-index
//     table) and opens it for adding features;
//   - BeginUpdate opens an existing class for adding, replacing and deleting,
//     optionally limited by a WHERE clause and a selection of object ids and
//     protected by feature locks;
//   - EndCreate / EndUpdate commit or roll back and bring the stored extent
//     and coordinate resolution up to date.
// Each feature write (record and index row) is all or nothing: a failure
// leaves neither part in the transaction.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "AdoException.h"
#include "AdoRecordset.h"
#include "AdvanceNotifier.h"
#include "Collections.h"
#include "DbBackend.h"
#include "GeoDatabaseBlob.h"
#include "GeoDatabaseConnectInfo.h"
#include "GeoDatabaseStage.h"
#include "OrbalDatasetClient.h"
#include "OrxExport.h"
#include "OrxTypes.h"
#include "Variant.h"

class CGeoDatabaseConnection;
class GeoDatabaseSavepoint;
class CGeoDatabaseFeatureLock;
class COrbalDatasetInfo;

// Shows a text of the library (the feature-lock refusal) in a message box
// with an OK button; without a hook the text goes to standard error. The
// user-interface target installs a hook.
QZORX_API void GeoDatabaseSetMessageBoxHook(AdoMessageBoxHook hook);

class QZORX_API CGeoDatabaseWriter : public COrbalDatasetClient {
public:
    CGeoDatabaseWriter();
    ~CGeoDatabaseWriter() override;
    CGeoDatabaseWriter(const CGeoDatabaseWriter&) = delete;
    CGeoDatabaseWriter& operator=(const CGeoDatabaseWriter&) = delete;

    // --- creation, update and their ends -----------------------------------
    // The field names in `fields` may be changed (a name equal to an earlier
    // one, or to OBJECTID in any case, gets "_" appended). An already
    // registered class raises CAdoException "Cannot create FeatureClass".
    int BeginCreate(CGeoDatabaseConnectInfo& info, const char* featureClass, CArray<_ADO_FIELD>& fields,
                    EnumShapeType shapeType, const char* geometryField, double gridOriginX, double gridOriginY,
                    double gridSize, int timeout);
    int BeginUpdate(CGeoDatabaseConnectInfo& info, const char* featureClass, const char* viewName,
                    const char* whereClause, CMap<int, bool>* selection, int lockFeatures, int timeout);
    int EndCreate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode);
    int EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode);
    void SetAdvanceNotifier(CAdvanceNotifier* notifier) { m_pNotifier = notifier; }
    int IsOpen() const { return m_bOpen; }
    EnumShapeType GetShapeType() const { return m_ShapeType; }
    EnumFeatureType GetFeatureType() const { return m_FeatureType; }
    CAdoRecordset& GetRecordset() { return m_FeatureRecordset; }

    // --- feature edits --------------------------------------------------------
    int AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                   CArray<COleVariant>& attributes);
    int AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                   CMap<CString, COleVariant>& attributes);
    int AddFeatureEx(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                     CMap<CString, COleVariant>& attributes, const char* binaryField, unsigned char* bytes,
                     long byteCount);
    int ReplaceFeature(long objectId, CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                       CArray<double>& M, CArray<COleVariant>& attributes);
    int ReplaceFeature(long objectId, CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                       CArray<double>& M, CMap<CString, COleVariant>& attributes);
    int ReplaceFeatureGeometry(long objectId, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                               CArray<double>& Z, CArray<double>& M);
    int SetFieldValue(long objectId, const char* field, COleVariant& value);
    int DeleteFeature(long objectId);
    int DeleteFeatures(const char* whereClause, CArray<int>* deletedIds);
    int AddFeaturesFromOrbalDataset(COrbalDatasetInfo& source, CArray<int>* addedIds);
    int ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& source, const char* whereClause, CArray<int>* deletedIds,
                                        CArray<int>* addedIds);
    // OBJECTID of the last feature added (0: none).
    long GetLastObjectID() const { return m_nLastObjectId; }

    // --- held-back adds (a server class on PostgreSQL) -------------------------
    // A load that adds many features one after another pays one round trip
    // or more per feature. With held-back adds on, an add that can go in
    // with others is kept: it answers 1 with its id given ahead and is
    // stored by FlushAdds, many rows per statement. The writer stores the
    // kept rows itself before anything that must see them (a replacement, a
    // deletion, the end of the edit); a caller that must know each add's
    // outcome in its own order flushes first and writes the rows again one
    // at a time when the flush fails. Elsewhere every add is stored at once.
    // The setting stays across edits. While it is on, a server edit that
    // commits keeps its connection (and the writer one read connection) for
    // the writer's next edit of the same database: a load that commits and
    // reopens every batch then pays for no new server connections.
    void SetHeldBackAdds(bool on);
    // With held-back adds on and a server database: logs in ahead the read
    // connection and the write connection that the next edit of `info`
    // takes, so that the caller can overlap their logins with work of its
    // own (this may run on another thread while nothing else uses the
    // writer or the connection pool). Without `longValues` it changes
    // nothing on the server; a
    // connection that cannot be opened is left to the edit, which reports
    // the failure as it always does. Also the probes the caller runs before
    // the edit (whether the class exists, say) find the read connection
    // open. With `longValues` (the edit is to store long binary values) the
    // stage that carries them is made too, with its connections: its
    // table is the writer's own, gone with the writer like one made by the
    // edit. In a database without a GeoDatabase the system tables are made
    // in a transaction left open: the next BeginCreate of `info` commits it
    // (the creation would make them), anything else drops it.
    void ConnectAhead(const CGeoDatabaseConnectInfo& info, bool longValues = false);
    size_t HeldBackAdds() const { return m_Sent.size() + m_Sending.size() + m_Held.size(); }
    // 1: every kept row stored. 0: none of them stored (the ids given ahead
    // are free again); they wait for AddHeldBackAgain, in order, then
    // DropHeldBack. An edit that is not open answers 0.
    int FlushAdds();
    // The i-th row of the failed flush, stored now as a plain add would be
    // (the id rule of the SQL Server kind, its error reported as usual).
    int AddHeldBackAgain(size_t i);
    void DropHeldBack() { m_Failed.clear(); }

    // --- the spatial-index table's indexes made after a load ----------------
    // With this on, a class that BeginCreate makes gets its spatial-index
    // table without the table's five indexes: a load of many features then
    // pays for building them once over the whole table instead of keeping
    // them up to date row by row. Once the creating edit is committed the
    // writer owes them (across its later edits, such as the reopenings of
    // a load that commits in batches) until CreateDeferredIndexes makes them;
    // the writer's destructor makes them at the latest, so that a load that
    // stops half-way still leaves a complete class behind.
    void SetDeferredIndexes(bool on) { m_bDeferIndexes = on; }
    // 1: every index owed is made (or none was owed). 0: an edit is open, or
    // an index could not be made (the writer still owes what is left).
    int CreateDeferredIndexes();
    bool OwesIndexes() const { return !m_OwedIndexes.empty(); }

    // --- the dataset client interface (copying from another source) --------
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& parts, int partCount) override;
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }

    // --- what tests and diagnostics look at ----------------------------------
    const CString& FeatureClassName() const { return m_strClass; }
    const CString& EditSource() const { return m_strSource; }
    const CString& IndexTableName() const { return m_strIndexTable; }
    int IsAppendOnly() const { return m_bAppendOnly; }
    long NextObjectId() const { return m_nNextObjectId; }
    int ClassId() const { return m_nClassId; }
    int Srid() const { return m_nSrid; }
    const CGeoDatabaseFeatureLock* FeatureLock() const { return m_pLock; }
    // OBJECTIDs tried by the last add on the SQL Server kind, in order.
    const std::vector<long>& LastAddAttempts() const { return m_LastAttempts; }

private:
    struct Column {
        CString name;
        long type = 0;
        long size = 0;  // the defined size (characters for texts)
    };
    enum class Values { ByOrder, ByName, None };

    int Close();
    int CloseCommit();
    int CloseRollback();
    int UpdateExtentTables(_ORX_ExtentUpdateMode extentMode);
    int EndEdit(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode, bool update);

    // Encoding: fills the blob and the feature's box, ranges, cells, length
    // and area, and widens the class extent; false when the feature cannot be
    // written with the writer's kind and code.
    bool WriteFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M);
    EnumShapeType CodeForWrite(const CArray<double>& Z, const CArray<double>& M) const;

    // The source's columns, read on the edit's connection under an undo
    // point, or on `reader` (outside any transaction) when given.
    bool ReadColumns(const CString& source, CAdoConnection* reader = nullptr);
    int ColumnIndex(const char* name) const;
    // The record's values: column index -> value, for the columns written.
    void FeatureValues(Values kind, const CArray<COleVariant>* byOrder, const CMap<CString, COleVariant>* byName,
                       std::vector<std::pair<int, COleVariant>>& values) const;
    int AddRecord(Values kind, const CArray<COleVariant>* byOrder, const CMap<CString, COleVariant>* byName,
                  const char* binaryField, const unsigned char* bytes, long byteCount);
    int ReplaceRecord(long objectId, Values kind, const CArray<COleVariant>* byOrder,
                      const CMap<CString, COleVariant>* byName);
    // Stores one record with its index row (cells: MinGX, MinGY, MaxGX,
    // MaxGY) under the add rule of the connection's kind.
    int StoreRecord(const CString& insert, std::vector<COleVariant> params, const long* cells);
    int AddCombined(const CString& insert, std::vector<COleVariant> params, const long* cells, long& id);
    bool CanHoldBack();
    // Whether the server is sure to store a row of these values (after the
    // id) into these columns: values it cannot refuse for the column's type
    // and size. Such rows of a creating edit are held back without being
    // asked to: nobody else can write the new class's table before the edit
    // commits, so their only outcome is the one an add would answer at once.
    bool SureToStore(const std::vector<COleVariant>& params, const std::vector<int>& columns) const;
    // Stores what is held back; when a flush fails, each row again one by one.
    void SettleHeldBack();
    // What must be done before the edit changes or ends: the held rows
    // stored and the index table's indexes made when the edit still owes
    // them. False when those indexes could not be made.
    bool SettleBeforeChange(bool keepCopy = false);
    // The index table whose indexes this edit makes before it changes what
    // it stored or ends (empty: none owed).
    CString m_strEditIndexes;
    // The statement of the class table's unique index on OBJECTID when this
    // edit makes it at the same time (empty: made, or not owed).
    CString m_strEditIdIndex;
    // Makes that index when it is owed (a record stored alone needs it: its
    // statement gives way to a taken id through it). False when it failed.
    bool MakeEditIdIndex();
    bool MayChange(long objectId) const;
    // "WHERE OBJECTID = ?" with the update filter when there is one.
    CString RecordCondition() const;
    bool Store(const CString& sql, const std::vector<COleVariant>& params);

    void AdvanceNotifyStart(long total);
    void AdvanceNotify(long n);
    void AdvanceNotifyEnd();

    CAdoConnection& Connection();
    // The write connection of a new edit: the one kept from the last
    // committed edit when it serves the same database, else a new one.
    CGeoDatabaseConnection* TakeWriteConnection();
    // Gives a committed edit's connection back (kept when the setting allows).
    void GiveBackWriteConnection(CGeoDatabaseConnection* e);
    bool KeepsConnections() const;
    void ReleaseKeptConnections();
    // Holds a read entry of `info` from the start of an edit that keeps
    // connections, so that the edit's own checks share it.
    void KeepReadConnection(const CGeoDatabaseConnectInfo& info);
    // Logs in the spare write connection (ConnectAhead, on a thread of its
    // own).
    void MakeSpareWrite(const CGeoDatabaseConnectInfo& info);

    CGeoDatabaseConnectInfo m_Info;
    CString m_strClass;
    CString m_strSource;
    CString m_strGeometryField;
    int m_nGeometryColumn = -1;
    int m_nObjectIdColumn = -1;
    int m_nLengthColumn = -1;
    int m_nAreaColumn = -1;
    EnumFeatureType m_FeatureType = FEATURE_NONE;
    EnumShapeType m_ShapeType = SHP_NULL;
    int m_nGeometryType = 0;
    int m_bHasZ = 0, m_bHasM = 0;
    double m_dFeatureLength = 0, m_dFeatureArea = 0;
    int m_nClassId = 0;
    int m_nSrid = 0;
    double m_dGridOriginX = 0, m_dGridOriginY = 0, m_dGridSize = 1000;
    double m_dXmin = 1e38, m_dYmin = 1e38, m_dXmax = -1e38, m_dYmax = -1e38;
    double m_dZmin = 1e38, m_dZmax = -1e38, m_dMmin = 1e38, m_dMmax = -1e38;
    double m_dFeatXmin = 1e38, m_dFeatYmin = 1e38, m_dFeatXmax = -1e38, m_dFeatYmax = -1e38;
    double m_dFeatZmin = 1e38, m_dFeatZmax = -1e38, m_dFeatMmin = 1e38, m_dFeatMmax = -1e38;
    long m_nNextObjectId = 0;
    long m_nLastObjectId = 0;
    int m_bClassWasEmpty = 1;
    int m_nAdded = 0;  // features added in this edit
    // Features whose boxes went into the extent above through the adds
    // (-1 once a change of this edit touched stored rows), and whether the
    // edit made its class: when every such feature is stored and nothing
    // else is, those boxes are the new class's extent.
    long m_nBoxes = 0;
    bool m_bMadeClass = false;
    CString m_strFilter;
    bool m_bFilter = false;
    CMap<int, bool> m_Selection;
    int m_bSelectionActive = 0;
    int m_bAppendOnly = 0;
    long m_MinGX = 0, m_MinGY = 0, m_MaxGX = 0, m_MaxGY = 0;
    CArray<int>* m_pAddedIds = nullptr;
    int m_bOpen = 0;
    CGeoDatabaseConnection* m_pWriteConnection = nullptr;
    CAdoRecordset m_FeatureRecordset;
    CAdoRecordset m_IndexRecordset;
    std::vector<unsigned char> m_Blob;
    CArray<_ADO_FIELD> m_ExtraColumns;
    CString m_strIndexTable;
    CGeoDatabaseFeatureLock* m_pLock = nullptr;
    CAdvanceNotifier* m_pNotifier = nullptr;
    long m_nProgressTotal = 0, m_nProgressCount = 0;

    // The edit source's columns, read when the edit begins.
    std::vector<Column> m_Columns;
    // Access numbering: the last id given in this transaction is known once
    // the first record is stored (nobody else can write until the end).
    bool m_bCounterKnown = false;
    // The class's id counter: the next OBJECTID as kept with the class by the
    // edits before (0 when none kept one). Ids are never given twice, also
    // after the highest records were deleted.
    long StoredObjectIdCounter(CAdoConnection& c);
    // Whether the counter table is there; on a server, once seen it is taken
    // as there for the writer's later edits of the same database.
    bool CounterTableExists(CAdoConnection& c);
    bool CounterTableKnown() const;
    bool m_bCounterTableSeen = false;
    CGeoDatabaseConnectInfo m_CounterTableInfo;
    // Keeps m_nNextObjectId as the class's counter inside the edit's
    // transaction; it never goes down.
    bool KeepObjectIdCounter();
    std::vector<long> m_LastAttempts;
    // Whether records and index rows go in as one statement: -1 not yet
    // known, 0 no, 1 yes.
    int m_nCombined = -1;
    // Held-back adds: the statement, its values (the id first) and the cells.
    struct HeldRow {
        CString insert;
        std::vector<COleVariant> params;
        long cells[4];
        std::vector<int> columns;  // the columns of params after the id
    };
    // The rows [start, end) of a flush with their index rows, in one
    // statement (several for very many bound values); false when it stored
    // fewer rows than given. Raises AdoError.
    bool InsertHeldRows(const std::vector<HeldRow>& rows, size_t start, size_t end);
    // Whether held rows can go whole through the stage (there is one).
    bool StagesWholeRows();
    // A statement that stores held rows, ready to run.
    struct HeldStatement {
        CString sql;
        std::vector<COleVariant> params;
        long expected = 0;  // the rows it stores
        CGeoDatabaseStage::Batch batch;  // its long values, when it takes them from a stage
        std::vector<long> rowTypes;      // a row-table statement's column types, the id first
    };
    // The rows [start, end) as one statement of column arrays; with a stage,
    // long binary values go into the statement's batch. False when the
    // arrays cannot carry the rows' values.
    bool PrepareArrayRows(const std::vector<HeldRow>& rows, size_t start, size_t end, CGeoDatabaseStage* stage,
                          HeldStatement& out);
    // False when it stored fewer rows than it should. Raises AdoError.
    bool RunHeldStatement(const HeldStatement& statement);
    // The rows through the stage, several statements, each one's values
    // sent while the server stores the one before. 1 stored, 0 not, -1 the
    // arrays cannot carry the first rows (nothing done). Raises AdoError.
    // With `wholeRows`, short rows go whole through a row table of the stage
    // (PrepareStagedRows) instead of their long values alone.
    int InsertStagedRows(const std::vector<HeldRow>& rows, size_t start, size_t end, CGeoDatabaseStage& stage,
                         bool wholeRows = false);
    // The statement that moves the rows [start, end) on from a row table of
    // the stage into the class's table and the index table, with its empty
    // batch; EncodeStagedRows then fills the batch (on any thread: it reads
    // only the rows). False when a column's type is not one the arrays
    // would carry (nothing sent). Raises AdoError (the row table could not
    // be made).
    bool PrepareStagedRows(const std::vector<HeldRow>& rows, size_t start, size_t end, CGeoDatabaseStage& stage,
                           HeldStatement& out);
    // False when a value is not one the arrays would carry.
    static bool EncodeStagedRows(const std::vector<HeldRow>& rows, size_t start, size_t end, HeldStatement& out);
    // The rows as bound values, many to a statement.
    bool InsertBoundRows(const std::vector<HeldRow>& rows, size_t start, size_t end);
    // The rows [from, to) with their index rows; false when fewer were
    // stored than given. Raises AdoError.
    bool StoreHeldRows(std::vector<HeldRow>& rows, size_t from, size_t to);
    // Rows held back go to the server ahead of the flush, a batch at a time
    // on a worker, under one undo point that the flush keeps or takes back:
    // the server stores a batch while the caller prepares the next. The
    // flush still answers for all of them together.
    static constexpr size_t kRowsSentAhead = 500;
    // A creating edit that holds rows back on its own has no commit points
    // of its caller to keep to: it sends larger batches.
    static constexpr size_t kRowsSentAheadCreating = 25000;
    // Rows copied cost the server little: smaller batches leave less to
    // copy once the caller's batch is complete.
    static constexpr size_t kRowsCopiedAhead = 250;
    void SendAhead();
    // Waits for the batch sent ahead, if any; false once a batch since the
    // last flush failed (the flush then fails them all).
    bool WaitForSent();
    std::vector<HeldRow> m_Sent;     // stored ahead since the last flush
    std::vector<HeldRow> m_Sending;  // the batch the worker stores
    // 1 stored, 0 failed, -1 (copy only) refused before anything was sent.
    std::future<int> m_SendResult;
    bool m_bSentFailed = false;
    std::unique_ptr<GeoDatabaseSavepoint> m_pBulk;
    bool m_bHoldAdds = false;
    // The edit was begun by BeginCreate on a PostgreSQL server: its
    // transaction made (or altered) the class's table and holds it until
    // the end.
    bool m_bCreating = false;
    std::vector<HeldRow> m_Held;
    std::vector<HeldRow> m_Failed;  // those of the last failed flush; they outlive a commit
    // Deferred indexes: the index table this edit created without them (owed
    // once the edit commits), and those owed, with their database.
    bool m_bDeferIndexes = false;
    CString m_strUnindexedTable;
    std::vector<std::pair<CGeoDatabaseConnectInfo, CString>> m_OwedIndexes;
    CGeoDatabaseConnection* m_pSpareWrite = nullptr;
    CGeoDatabaseConnection* m_pKeptRead = nullptr;
    // The kept write connection whose rollback journal stays between
    // transactions (compared only, never used).
    const CGeoDatabaseConnection* m_pJournalKept = nullptr;
    // Statement texts of the edit as the engine runs them.
    std::unordered_map<std::string, CString> m_Rewritten;
    // The last add's statement and its columns after the id; the column of
    // each value name given (-1: none). Both belong to the edit's source.
    CString m_strInsert;
    std::vector<int> m_InsertColumns;
    mutable std::unordered_map<std::string, int> m_ColumnOfName;
    // Whether the edit asked the server for its faster compression of long
    // values (once, before the first long binary value).
    bool m_bFastCompression = false;
    void AskFastCompression();
    // Long binary values of held rows reach a PostgreSQL server through a
    // stage (null: the server has none, or it failed once).
    CGeoDatabaseStage* Stage();
    std::unique_ptr<CGeoDatabaseStage> m_pStage;
    // The stage that ConnectAhead makes goes on being made on a thread of
    // its own after it returns (the class's checks and its creation do not
    // wait for it): the thread sets m_pStage and m_StageInfo, so anything
    // that reads or replaces them joins it first (JoinStageAhead, on the
    // thread that drives the edit).
    std::future<void> m_StageAhead;
    void JoinStageAhead();
    // The system tables of a database without a GeoDatabase, made by
    // ConnectAhead in a transaction left open for the next BeginCreate of
    // that database to commit (null: none).
    std::unique_ptr<vortana::db::DbBulkTransaction> m_pPendingTables;
    CGeoDatabaseConnectInfo m_PendingTablesInfo;
    CGeoDatabaseConnectInfo m_StageInfo;
    bool m_bStageRefused = false;

    // A load that reopens a class it created itself (its index table's
    // indexes still owed) on a PostgreSQL server copies the held rows of
    // each batch into the class's table and the index table over a server
    // connection of its own (the driver of the edit's connection cannot
    // copy), in a transaction that the end of the edit commits, with the
    // class's id counter, right after the edit's own (which then holds
    // nothing of the batch). Any other change of the edit first moves the
    // rows copied so far into the edit's own transaction, so that one
    // transaction holds them all.
    // Whether this edit's held rows go by copy (decided at its first flush;
    // opens the copy connection).
    bool Copying();
    // The rows [from, to) sent to the copy (the server stores them while
    // the caller goes on), their index rows kept for CopyFinish: 1 done, -1
    // a value the copy does not take (nothing sent of these rows). Raises
    // AdoError; the copy's transaction is then gone, with every row it held.
    int CopyHeldRows(const std::vector<HeldRow>& rows, size_t from, size_t to);
    // Waits for the rows sent to be stored, then copies their index rows.
    // Raises AdoError as CopyHeldRows.
    void CopyFinish();
    // Rows copied by the edit's earlier flushes, stored again on the edit's
    // own connection (the copy's transaction is gone or goes): false when
    // that failed (the edit can then only be rolled back).
    bool StoreCopiedOnEdit();
    // Copying ends for this edit: what the copy holds moves to the edit's
    // own transaction (rows of the current flush back to the held ones).
    bool LeaveCopy();
    // The copy's transaction, with the id counter, committed. False when it
    // failed (reported); nothing of the batch is then stored.
    bool CommitCopy();
    // Drops the copy's transaction (and its rows).
    void RollbackCopy();
    // Drops the copy's connection, with whatever it was doing.
    void DropCopy();
    std::unique_ptr<vortana::db::DbBulkTransaction> m_pCopy;
    CGeoDatabaseConnectInfo m_CopyInfo;
    int m_nCopying = -1;          // this edit: -1 not decided, 0 no, 1 yes
    bool m_bCopyBegun = false;    // m_pCopy's transaction is open
    bool m_bCopyBroken = false;   // copied rows were lost: the edit cannot commit
    std::vector<HeldRow> m_Copied;  // the rows the copy holds from earlier flushes
    // The edit asked for the faster compression of long values: the copy's
    // session asks too, before its next rows.
    bool m_bCopyWantsFast = false, m_bCopyFast = false;
    std::unordered_map<std::string, std::string> m_CopyStatements;
    std::string m_CopyOpenFor;  // the statement of the copy in progress (empty: none)
    std::string m_CopyIndex;    // the index rows of the rows sent since the last CopyFinish
};
