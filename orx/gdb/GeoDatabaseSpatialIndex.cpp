#include <charconv>
#include <memory>
#include <optional>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "AdoException.h"
#include "AdoTable.h"
#include "FileUtils.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"

using vortana::db::DialectStoredName;
using vortana::db::SqlDialect;

namespace {

const char* const kClassQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] =[GDB_GeomColumns].[TableName] WHERE  [GDB_GeomColumns].[TableName] = ?;";

// A write entry of the pool, rolled back (unless committed), closed and
// given back on every way out.
class WriteEntry {
public:
    explicit WriteEntry(const CGeoDatabaseConnectInfo& info) : m_e(GeoDatabaseOpenConnection(info, 3)) {}
    ~WriteEntry()
    {
        if (!m_e) return;
        {
            AdoQuietScope q;
            m_e->m_Connection.Close();
        }
        GeoDatabaseCloseConnection(m_e);
    }
    WriteEntry(const WriteEntry&) = delete;
    WriteEntry& operator=(const WriteEntry&) = delete;
    explicit operator bool() const { return m_e != nullptr; }
    CAdoConnection& c() { return m_e->m_Connection; }

private:
    CGeoDatabaseConnection* m_e;
};

bool ClassRecord(CAdoConnection& c, const CGeoDatabaseConnectInfo& info, const char* featureClass,
                 GeoDatabaseRows& rows)
{
    return GeoDatabaseQuery(c, kClassQuery,
                            {COleVariant(CGeoDatabaseUtility::FeatureClassSimpleName(info, featureClass).c_str())},
                            rows) &&
           !rows.rows.empty();
}

CString IndexTableOf(const char* featureClass, const GeoDatabaseRows& rows)
{
    CString name;
    name.Format("%s_%s_index", featureClass ? featureClass : "",
                VariantToString(rows.rows[0][static_cast<size_t>(rows.Column("FieldName"))]).c_str());
    return name;
}

CString Bracket(const CString& name) { return vortana::db::DialectQuoteName(SqlDialect::Native, name); }

struct IndexRow {
    long id, minGX, minGY, maxGX, maxGY;
};

// Appends the decimal form of v.
void AppendNumber(std::string& out, long v)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

// Runs a statement on the write connection; a failure is thrown as AdoError
// for the caller to report (a writing thread must not report itself: the
// report may throw).
void ExecuteOrThrow(CAdoConnection& c, const std::string& sql)
{
    if (!c.m_pConnection) throw AdoError(AdoE_ObjectClosed, "ODBC", "Operation is not allowed when the object is closed.");
    c.m_pConnection->Execute(vortana::db::DialectRewrite(GeoDatabaseDialect(c), sql.c_str()));
}

void WriteIndexRows(CAdoConnection& c, const CString& table, const std::vector<IndexRow>& index)
{
    if (index.empty()) return;
    if (GeoDatabaseDialect(c) == SqlDialect::Postgres) {
        // PostgreSQL takes all the rows in one statement of five integer
        // arrays: the server reads an array far faster than a list of
        // thousands of row constructors, and the statement is one round
        // trip. The values are integers the rebuild computed.
        std::string sql = ("INSERT INTO " + Bracket(table) + " SELECT * FROM unnest(").str();
        sql.reserve(sql.size() + index.size() * 5 * 8 + 100);
        long IndexRow::*const columns[] = {&IndexRow::id, &IndexRow::minGX, &IndexRow::minGY, &IndexRow::maxGX,
                                           &IndexRow::maxGY};
        for (size_t k = 0; k < 5; ++k) {
            // "int ARRAY": brackets would be read as a quoted name.
            sql += k == 0 ? "CAST('{" : ",CAST('{";
            for (size_t i = 0; i < index.size(); ++i) {
                if (i) sql += ',';
                AppendNumber(sql, index[i].*columns[k]);
            }
            sql += "}' AS int ARRAY)";
        }
        sql += ")";
        ExecuteOrThrow(c, sql);
        return;
    }
    // Many rows per statement: one round trip per batch. The values are
    // written as numbers: binding five parameters per row costs more than
    // the rows themselves.
    const size_t batch = 2000;
    for (size_t start = 0; start < index.size(); start += batch) {
        std::string sql = ("INSERT INTO " + Bracket(table) + " VALUES ").str();
        for (size_t k = start; k < index.size() && k < start + batch; ++k) {
            const IndexRow& r = index[k];
            sql += k == start ? "(" : ",(";
            for (long v : {r.id, r.minGX, r.minGY, r.maxGX}) {
                AppendNumber(sql, v);
                sql += ',';
            }
            AppendNumber(sql, r.maxGY);
            sql += ')';
        }
        ExecuteOrThrow(c, sql);
    }
}

// Where the rebuild writes: the pool's write connection, or on a server
// that offers one, a bulk transaction of its own that loads the rows by
// COPY (several times faster than any INSERT). Either way everything the
// rebuild writes is one transaction, and a failure is reported and leaves
// the index as it was.
class IndexSink {
public:
    IndexSink(CAdoConnection& c, vortana::db::DbBulkTransaction* bulk) : m_c(c), m_bulk(bulk) {}

    bool Execute(const CString& sql, const std::vector<COleVariant>& params = {})
    {
        if (!m_bulk) return GeoDatabaseExecute(m_c, sql, params) != FALSE;
        // The server's own placeholders for the values, sent as texts.
        CString text = vortana::db::DialectRewrite(SqlDialect::Postgres, sql);
        std::string numbered;
        std::vector<std::string> values;
        for (char ch : text.str()) {
            if (ch == '?' && values.size() < params.size()) {
                const COleVariant& v = params[values.size()];
                if (v.vt == VT_R8) {
                    char digits[32];
                    const auto r = std::to_chars(digits, digits + sizeof digits, v.dblVal);
                    values.emplace_back(digits, r.ptr);
                } else {
                    values.push_back(VariantToString(v).str());
                }
                numbered += "$" + std::to_string(values.size());
            } else {
                numbered += ch;
            }
        }
        return Guard([&] { m_bulk->Execute(numbered.c_str(), values); });
    }
    // Writes rows; a failure is thrown as AdoError.
    void RowsOrThrow(const CString& table, const std::vector<IndexRow>& index)
    {
        if (!m_bulk) return WriteIndexRows(m_c, table, index);
        if (index.empty()) return;
        std::string rows;
        rows.reserve(index.size() * 5 * 8);
        for (const IndexRow& r : index) {
            AppendNumber(rows, r.id);
            for (long v : {r.minGX, r.minGY, r.maxGX, r.maxGY}) {
                rows += '\t';
                AppendNumber(rows, v);
            }
            rows += '\n';
        }
        m_bulk->Copy(vortana::db::DialectRewrite(SqlDialect::Postgres, "COPY " + Bracket(table) + " FROM STDIN"), rows);
    }
    bool Rows(const CString& table, const std::vector<IndexRow>& index)
    {
        return Guard([&] { RowsOrThrow(table, index); });
    }
    bool Commit()
    {
        if (!m_bulk) return m_c.CommitTrans() != FALSE;
        return Guard([&] { m_bulk->Commit(); });
    }

private:
    template <class F>
    static bool Guard(F f)
    {
        try {
            f();
            return true;
        } catch (const AdoError& e) {
            ReportAdoError(e);
            return false;
        }
    }

    CAdoConnection& m_c;
    vortana::db::DbBulkTransaction* m_bulk;
};

// Writes chunks of rows on the write connection in a thread of its own, in
// the order they were pushed. Until Finish (or its end) nothing else may use
// the connection.
class ChunkWriter {
public:
    ChunkWriter(IndexSink& sink, const CString& table, bool run) : m_sink(sink), m_table(table)
    {
        if (run) m_thread = std::thread([this] { Run(); });
    }
    ~ChunkWriter() { Finish(); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // False once a write failed.
    bool Push(std::vector<IndexRow> rows)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed) return false;
        m_queue.push_back(std::move(rows));
        m_ready.notify_one();
        return true;
    }
    // Reports the failure of a write, if one failed (after Finish).
    void ReportFailure()
    {
        if (m_failed) ReportAdoError(m_error);
    }
    // Waits for the writes pushed so far; false when one failed.
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_ready.notify_one();
        }
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_failed;
    }

private:
    void Run()
    {
        for (;;) {
            std::vector<IndexRow> rows;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_done; });
                if (m_queue.empty() || m_failed) return;
                rows = std::move(m_queue.front());
                m_queue.pop_front();
            }
            AdoError error(AdoE_Fail, "ODBC", "The index rows could not be written.");
            bool failed = false;
            try {
                m_sink.RowsOrThrow(m_table, rows);
            } catch (const AdoError& e) {
                error = e;
                failed = true;
            } catch (...) {
                failed = true;
            }
            if (failed) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
                m_error = error;
                return;
            }
        }
    }

    IndexSink& m_sink;
    const CString m_table;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::vector<IndexRow>> m_queue;
    bool m_done = false, m_failed = false;
    AdoError m_error{AdoE_Fail, "ODBC", ""};
};

}  // namespace

int CGeoDatabaseUtility::ExistSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    CGeoDatabaseConnection* e = GeoDatabaseOpenConnection(info, 1);
    if (!e) return 0;
    GeoDatabaseRows rows;
    int exists = 0;
    if (ClassRecord(e->m_Connection, info, featureClass, rows)) {
        const CString table = IndexTableOf(featureClass, rows);
        exists = ADO_ExistTable(e->m_Connection, DialectStoredName(GeoDatabaseDialect(e->m_Connection), table)) ? 1 : 0;
    }
    GeoDatabaseCloseConnection(e);
    return exists;
}

int CGeoDatabaseUtility::CreateSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass,
                                            double originX, double originY, double cellSize,
                                            CAdvanceNotifier* notifier)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    // On a server whose bulk transaction is available, every write goes
    // through that transaction: the metadata and the catalogue are then read
    // on a read entry of the pool (shared with the caller's when it holds
    // one) rather than on a write connection logged in for that alone.
    std::unique_ptr<vortana::db::DbBulkTransaction> bulk;
    struct Shared {
        CGeoDatabaseConnection* e = nullptr;
        ~Shared()
        {
            if (e) GeoDatabaseCloseConnection(e);
        }
    } shared;
    if (info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer) {
        shared.e = GeoDatabaseOpenConnection(info, 1);
        if (shared.e && shared.e->m_Connection.m_pConnection &&
            GeoDatabaseDialect(shared.e->m_Connection) == SqlDialect::Postgres) {
            try {
                bulk = shared.e->m_Connection.m_pConnection->BeginBulkTransaction();
            } catch (const AdoError&) {
                bulk.reset();
            }
        }
    }
    std::optional<WriteEntry> w;
    if (!bulk) {
        w.emplace(info);
        if (!*w) return 0;
    }
    CAdoConnection& c = bulk ? shared.e->m_Connection : w->c();
    GeoDatabaseRows rows;
    if (!ClassRecord(c, info, featureClass, rows)) return 0;
    if (!(cellSize > 0)) {
        const double left = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentLeft"))]);
        const double bottom = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentBottom"))]);
        const double right = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentRight"))]);
        const double top = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentTop"))]);
        const double width = right - left, height = top - bottom;
        originX = left - width;
        originY = bottom - height;
        cellSize = 0.0001 * (width > height ? width : height);
        // A class stored with an empty extent has no grid to derive: one unit.
        if (!(cellSize > 0)) cellSize = 1;
    }
    const CString table = IndexTableOf(featureClass, rows);
    const bool server = GeoDatabaseDialect(c) == SqlDialect::Postgres;
    IndexSink sink(c, bulk.get());
    if (bulk) {
        // The lock wait of the pool's write connections.
        CString lock;
        lock.Format("SET LOCK_TIMEOUT %ld", info.m_Timeout);
        if (!sink.Execute(lock)) return 0;
    }
    auto makeTable = [&] {
        const CString stored = DialectStoredName(GeoDatabaseDialect(c), table);
        if (ADO_ExistTable(c, stored) && !sink.Execute("DROP TABLE " + Bracket(table))) return false;
        // The table starts without its indexes: they are made once the rows
        // are in, which is much faster than keeping them up to date row by row.
        return sink.Execute("CREATE TABLE " + Bracket(table) +
                            " ([IndexedObjectId] int NOT NULL, [MinGX] int NOT NULL, [MinGY] int NOT "
                            "NULL, [MaxGX] int NOT NULL, [MaxGY] int NOT NULL)");
    };
    // On a file database the features are read on the pool's read
    // connection before anything is written: a writer whose cache spills
    // (dropping a large table does) locks the file against every reader. A
    // server has no such lock: there the table is made first and the rows go
    // in by chunks, in a thread of their own, while the reading goes on.
    const bool overlap = server;
    if (overlap && !makeTable()) return 0;
    ChunkWriter writer(sink, table, overlap);
    // A COPY of a chunk is quick: smaller chunks leave less to write once
    // the reading ends.
    const size_t chunk = bulk ? 10000 : 25000;
    std::vector<IndexRow> index;
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    {
        CGeoDatabaseReader reader;
        CGeoDatabaseConnectInfo readInfo = info;
        CString name = featureClass ? featureClass : "";
        if (!reader.Open(readInfo, name, nullptr)) return 0;
        const long total = reader.GetNumFeatures();
        long count = 0;
        for (BOOL more = reader.MoveFirst() && !reader.IsEOF(); more; more = reader.NextFeature()) {
            if (reader.ReadFeature()) {
                const double fx1 = reader.m_dFeatXmin, fy1 = reader.m_dFeatYmin;
                const double fx2 = reader.m_dFeatXmax, fy2 = reader.m_dFeatYmax;
                index.push_back({static_cast<long>(reader.GetObjectID()),
                                 CGeoDatabaseReader::Cell(fx1, originX, cellSize),
                                 CGeoDatabaseReader::Cell(fy1, originY, cellSize),
                                 CGeoDatabaseReader::Cell(fx2, originX, cellSize),
                                 CGeoDatabaseReader::Cell(fy2, originY, cellSize)});
                xmin = std::min(xmin, fx1);
                ymin = std::min(ymin, fy1);
                xmax = std::max(xmax, fx2);
                ymax = std::max(ymax, fy2);
                if (overlap && index.size() >= chunk) {
                    if (!writer.Push(std::move(index))) {
                        writer.Finish();
                        writer.ReportFailure();
                        return 0;
                    }
                    index.clear();
                }
            }
            ++count;
            if (notifier && count % 10 == 0 && total > 0) {
                const long percent = static_cast<long>(count * 100.0 / total);
                if (percent > notifier->m_lLastPercent) notifier->NotifyProgress(percent);
            }
        }
        // A read that broke off would leave an index of part of the class.
        const bool readFailed = reader.DatabaseError();
        reader.Close();
        if (readFailed) return 0;
    }
    if (overlap) {
        if (!writer.Push(std::move(index)) || !writer.Finish()) {
            writer.Finish();
            writer.ReportFailure();
            return 0;
        }
    } else if (!makeTable() || !sink.Rows(table, index)) {
        return 0;
    }
    if (notifier) notifier->ConsoleMessage("\n\nRebuilding database indexes... ");
    const bool sqlServer = info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer;
    const CString b = Bracket(table);
    // PostgreSQL builds an index of a table this small in one process unless
    // the table says otherwise: for the builds it may take the parallel
    // workers the server allows for maintenance, then the table goes back
    // to the planner's own choice.
    if (server && !sink.Execute("ALTER TABLE " + b + " SET (parallel_workers = 4)")) return 0;
    for (const CString& sql :
         {CString(sqlServer ? "CREATE UNIQUE CLUSTERED INDEX [IndexedObjectId_Index] ON "
                            : "CREATE INDEX [IndexedObjectId_Index] ON ") +
              b + "([IndexedObjectId])",
          "CREATE INDEX [MinGX_Index] ON " + b + "([MinGX])", "CREATE INDEX [MinGY_Index] ON " + b + "([MinGY])",
          "CREATE INDEX [MaxGX_Index] ON " + b + "([MaxGX])", "CREATE INDEX [MaxGY_Index] ON " + b + "([MaxGY])"})
        if (!sink.Execute(sql)) return 0;
    if (server && !sink.Execute("ALTER TABLE " + b + " RESET (parallel_workers)")) return 0;
    if (!sink.Execute("UPDATE [GDB_GeomColumns] SET IdxOriginX = ?, IdxOriginY = ?, IdxGridSize = ?, ExtentLeft = "
                      "?, ExtentBottom = ?, ExtentRight = ?, ExtentTop = ? WHERE TableName = ?",
                      {COleVariant(originX), COleVariant(originY), COleVariant(cellSize), COleVariant(xmin),
                       COleVariant(ymin), COleVariant(xmax), COleVariant(ymax),
                       COleVariant(featureClass ? featureClass : "")}))
        return 0;
    return sink.Commit() ? 1 : 0;
}

int CGeoDatabaseUtility::RemoveSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    WriteEntry w(info);
    if (!w) return 0;
    GeoDatabaseRows rows;
    if (!ClassRecord(w.c(), info, featureClass, rows)) return 0;
    if (!GeoDatabaseExecute(w.c(), "DROP TABLE " + Bracket(IndexTableOf(featureClass, rows)))) return 0;
    return w.c().CommitTrans() ? 1 : 0;
}
