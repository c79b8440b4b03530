#include <array>
#include <atomic>
#include <charconv>
#include <memory>
#include <optional>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AdoException.h"
#include "AdoTable.h"
#include "FileUtils.h"
#include "GeoDatabaseBlob.h"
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

// Where SQLite overwrites every page it frees (a build default on some
// systems), dropping an index table writes each of its pages twice more:
// its old content into the rollback journal and zeros over it. The table
// holds only the ids and grid cells of features still in the class, so
// its pages are freed as they are ("fast": space freed inside pages that
// stay in use is still cleared). The connection's own setting is put back
// once the drop has run, whatever its outcome.
struct FastFreeing : SqlitePragmaScope {
    explicit FastFreeing(CAdoConnection& c) : SqlitePragmaScope(c, "secure_delete", 1, "FAST", "ON") {}
};

// While the features are read on a connection of the pool's, the write
// connection loads the rows: it must not spill its cache into the file
// meanwhile, as a spill needs the file to itself and waits (sleeping in
// steps of up to 25 ms) for the reading to end. Its spill threshold is
// raised for the reading (up to 1 GB of 4 KB pages, beyond which a spill
// still waits) and for the index builds and the last statements that
// follow, where a spill would sync the journal and write pages early that
// the commit writes anyway (the first page read past the threshold spills
// them): it is put back once the transaction has ended, and until then
// the cache holds the rows' and the indexes' pages. Only the threshold's
// number takes effect inside a transaction: the on/off switch waits for
// the next one.
class NoSpill : public SqlitePragmaScope {
public:
    explicit NoSpill(CAdoConnection& c) : SqlitePragmaScope(c)
    {
        long pages = 0;
        if (!Read("cache_spill", pages)) return;
        // 0: spilling is off already.
        m_off = pages == 0 || pages >= kPages ||
                Set("cache_spill", std::to_string(kPages).c_str(), std::to_string(pages).c_str());
    }
    // Whether the write connection may load rows during the reading.
    bool Off() const { return m_off; }

private:
    static constexpr long kPages = 262144;
    bool m_off = false;
};

// SQLite sorts the entries of an index it builds in runs as large as the
// connection's cache (by default 250 pages at the least), each written to
// a temporary file once full, and merges the runs at the end. A run of
// about a megabyte stays in the core's own memory cache while it is
// sorted, where one sorted in place across several megabytes waits on
// main memory at nearly every step: for 100,000 rows the builds take a
// sixth to a quarter less time, and more as the class grows (half for a
// million rows) or as other programs share the processor's larger cache.
// For the builds the cache is brought down to 1 MB where it is larger,
// then put back as it was; the pages written so far stay in memory
// meanwhile (see NoSpill).
class SortsInRuns : public SqlitePragmaScope {
public:
    explicit SortsInRuns(CAdoConnection& c) : SqlitePragmaScope(c)
    {
        long size = 0, page = 0;
        if (!Read("cache_size", size) || !Read("page_size", page)) return;
        // The cache in KiB: a negative size is KiB, a positive one pages.
        const long long now = size < 0 ? -static_cast<long long>(size) : static_cast<long long>(size) * page / 1024;
        if (now > kRunKiB) Set("cache_size", ("-" + std::to_string(kRunKiB)).c_str(), std::to_string(size).c_str());
    }

private:
    static constexpr long long kRunKiB = 1024;
};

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
    // Many rows per statement, prepared once and run again with the next
    // rows' values bound: SQLite takes bound integers far faster than it
    // parses the same numbers written out in the statement.
    const size_t batch = 200;
    if (!c.m_pConnection) throw AdoError(AdoE_ObjectClosed, "ODBC", "Operation is not allowed when the object is closed.");
    CString full, statement;
    std::vector<COleVariant> values;
    for (size_t start = 0; start < index.size(); start += batch) {
        const size_t count = std::min(batch, index.size() - start);
        CString& sql = count == batch ? full : statement;
        if (sql.IsEmpty() || values.size() != count * 5) {
            std::string text = ("INSERT INTO " + Bracket(table) + " VALUES ").str();
            for (size_t k = 0; k < count; ++k) text += k == 0 ? "(?,?,?,?,?)" : ",(?,?,?,?,?)";
            sql = vortana::db::DialectRewrite(GeoDatabaseDialect(c), text.c_str());
            values.assign(count * 5, COleVariant(long(0)));
        }
        for (size_t k = 0; k < count; ++k) {
            const IndexRow& r = index[start + k];
            COleVariant* v = &values[k * 5];
            v[0].lVal = static_cast<int32_t>(r.id);
            v[1].lVal = static_cast<int32_t>(r.minGX);
            v[2].lVal = static_cast<int32_t>(r.minGY);
            v[3].lVal = static_cast<int32_t>(r.maxGX);
            v[4].lVal = static_cast<int32_t>(r.maxGY);
        }
        c.m_pConnection->Execute(sql, values);
    }
}

// COPY text of index rows.
std::string CopyText(const std::vector<IndexRow>& index)
{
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
    return rows;
}

// A PostgreSQL literal of a text, whatever the server's setting for
// backslashes in plain literals.
std::string ServerLiteral(const std::string& text)
{
    std::string literal = "E'";
    for (char ch : text) {
        if (ch == '\\' || ch == '\'') literal += ch;
        literal += ch;
    }
    return literal + "'";
}

// The text of a value as a bound parameter of a bulk transaction (the
// shortest decimal that reads back as the same double).
std::string ParameterText(const COleVariant& v)
{
    if (v.vt == VT_R8) {
        char digits[32];
        const auto r = std::to_chars(digits, digits + sizeof digits, v.dblVal);
        return std::string(digits, r.ptr);
    }
    return VariantToString(v).str();
}

// A statement in the server's syntax with its "?" placeholders replaced by
// the values as literals (the texts a bound parameter would carry).
std::string WithLiterals(const CString& sql, const std::vector<COleVariant>& params)
{
    std::string out;
    size_t next = 0;
    for (char ch : sql.str()) {
        if (ch == '?' && next < params.size()) out += ServerLiteral(ParameterText(params[next++]));
        else out += ch;
    }
    return out;
}

// Where the rebuild writes: the pool's write connection, or on a server
// that offers one, a bulk transaction of its own that loads the rows by
// COPY (several times faster than any INSERT). Either way a failure is
// reported and leaves the index as it was.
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
                values.push_back(ParameterText(params[values.size()]));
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
        m_bulk->Copy(vortana::db::DialectRewrite(SqlDialect::Postgres, "COPY " + Bracket(table) + " FROM STDIN"),
                     CopyText(index));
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

// Writes chunks of rows in threads of their own, one for each lane (a
// connection and how it takes rows): in the order they were pushed when
// there is one lane. A lane's end runs once its rows are written. Until
// Finish (or its end) nothing else may use the lanes' connections.
class ChunkWriter {
public:
    struct Lane {
        std::function<void(const std::vector<IndexRow>&)> write;
        std::function<void()> end;
    };

    explicit ChunkWriter(std::vector<Lane> lanes) : m_lanes(std::move(lanes))
    {
        for (Lane& lane : m_lanes) m_threads.emplace_back([this, &lane] { Run(lane); });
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
    // Whether a write failed.
    bool Failed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }
    // Reports the failure of a write, if one failed (after Finish).
    void ReportFailure()
    {
        if (m_failed) ReportAdoError(m_error);
    }
    // Waits for the writes pushed so far and the lanes' ends; false when one
    // failed.
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_ready.notify_all();
        }
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_failed;
    }

private:
    void Run(Lane& lane)
    {
        AdoError error(AdoE_Fail, "ODBC", "The index rows could not be written.");
        bool failed = false;
        try {
            for (;;) {
                std::vector<IndexRow> rows;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_ready.wait(lock, [this] { return !m_queue.empty() || m_done || m_failed; });
                    if (m_failed) return;
                    if (m_queue.empty()) break;
                    rows = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                lane.write(rows);
            }
            if (lane.end) lane.end();
        } catch (const AdoError& e) {
            error = e;
            failed = true;
        } catch (...) {
            failed = true;
        }
        if (failed) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_failed) m_error = error;
            m_failed = true;
            m_ready.notify_all();
        }
    }

    std::vector<Lane> m_lanes;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::vector<IndexRow>> m_queue;
    bool m_done = false, m_failed = false;
    AdoError m_error{AdoE_Fail, "ODBC", ""};
};

const char* const kIndexNames[] = {"IndexedObjectId_Index", "MinGX_Index", "MinGY_Index", "MaxGX_Index",
                                    "MaxGY_Index"};

// The five index statements of an index table.
std::vector<CString> IndexStatements(const CString& table, bool sqlServer)
{
    const CString b = Bracket(table);
    return {CString(sqlServer ? "CREATE UNIQUE CLUSTERED INDEX [IndexedObjectId_Index] ON "
                              : "CREATE INDEX [IndexedObjectId_Index] ON ") +
                b + "([IndexedObjectId])",
            "CREATE INDEX [MinGX_Index] ON " + b + "([MinGX])", "CREATE INDEX [MinGY_Index] ON " + b + "([MinGY])",
            "CREATE INDEX [MaxGX_Index] ON " + b + "([MaxGX])", "CREATE INDEX [MaxGY_Index] ON " + b + "([MaxGY])"};
}

// The connections of a server rebuild, all opened at once in the
// background while the class is looked up and the features are read: the
// one that makes the new table and later puts it in place of the old one,
// those that load the rows side by side and then build one index each (the
// server builds the indexes of one transaction one after the other, those
// of several connections side by side), those that stream the features'
// leading bytes, and when progress is told, one that counts the features.
class ServerConnections {
public:
    static constexpr size_t kLoaders = 5;
    static constexpr size_t kSwap = kLoaders;
    static constexpr size_t kReaders = 3;
    static constexpr size_t kReader = kSwap + 1;
    static constexpr size_t kCounter = kReader + kReaders;

    ServerConnections(vortana::db::DbSession& session, bool counter)
    {
        for (size_t k = 0; k < m_slots.size(); ++k) {
            Slot& slot = m_slots[k];
            if (k == kCounter && !counter) {
                slot.failed = true;
                continue;
            }
            slot.thread = std::thread([&slot, &session] {
                try {
                    slot.tx = session.BeginBulkTransaction();
                    if (!slot.tx) slot.error = AdoError(AdoE_Fail, "ODBC", "The server connection failed.");
                } catch (const AdoError& e) {
                    slot.error = e;
                } catch (...) {
                    slot.error = AdoError(AdoE_Fail, "ODBC", "The server connection failed.");
                }
                slot.failed = !slot.tx;
            });
        }
    }
    ~ServerConnections() { Join(); }
    ServerConnections(const ServerConnections&) = delete;
    ServerConnections& operator=(const ServerConnections&) = delete;

    void Join()
    {
        for (auto& slot : m_slots)
            if (slot.thread.joinable()) slot.thread.join();
    }
    // Closes every connection, which rolls back what it has not committed.
    void Close()
    {
        Join();
        for (auto& slot : m_slots) slot.tx.reset();
    }

    // Builds the indexes of the loaded table, each on its own connection
    // (the loaders', whose rows are committed), all at once; false (the
    // first failure kept) when one failed.
    bool BuildIndexes(const std::vector<CString>& statements)
    {
        const size_t n = std::min(statements.size(), kLoaders);
        for (size_t k = 0; k < n; ++k) {
            Slot& slot = m_slots[k];
            const CString sql = vortana::db::DialectRewrite(SqlDialect::Postgres, statements[k]);
            std::thread opener = std::move(slot.thread);
            slot.thread = std::thread([&slot, sql, opener = std::move(opener)]() mutable {
                if (opener.joinable()) opener.join();
                if (slot.failed) return;
                try {
                    slot.tx->Execute(sql);
                    slot.tx->Commit();
                } catch (const AdoError& e) {
                    slot.error = e;
                    slot.failed = true;
                } catch (...) {
                    slot.error = AdoError(AdoE_Fail, "ODBC", "The index could not be built.");
                    slot.failed = true;
                }
                slot.tx.reset();
            });
        }
        for (size_t k = 0; k < n; ++k)
            if (m_slots[k].thread.joinable()) m_slots[k].thread.join();
        for (size_t k = 0; k < n; ++k)
            if (m_slots[k].failed) {
                m_error = m_slots[k].error;
                return false;
            }
        return true;
    }

    // The connection that makes the new table and puts it in place, or null
    // (its failure kept).
    vortana::db::DbBulkTransaction* Swap()
    {
        Slot& slot = m_slots[kSwap];
        if (slot.thread.joinable()) slot.thread.join();
        if (slot.failed) {
            m_error = slot.error;
            return nullptr;
        }
        return slot.tx.get();
    }
    // Loader k's connection, once open; throws its failure. Only the
    // loader's own thread may call it.
    vortana::db::DbBulkTransaction& Loader(size_t k)
    {
        Slot& slot = m_slots[k];
        if (slot.thread.joinable()) slot.thread.join();
        if (slot.failed) throw slot.error;
        return *slot.tx;
    }
    // Stream k's connection for the features' leading bytes, or null when
    // it did not open.
    vortana::db::DbBulkTransaction* Reader(size_t k)
    {
        Slot& slot = m_slots[kReader + k];
        if (slot.thread.joinable()) slot.thread.join();
        return slot.failed ? nullptr : slot.tx.get();
    }
    // The connection that counts the features beside the reading, or null.
    vortana::db::DbBulkTransaction* Counter()
    {
        Slot& slot = m_slots[kCounter];
        if (slot.thread.joinable()) slot.thread.join();
        return slot.failed ? nullptr : slot.tx.get();
    }
    const AdoError& Error() const { return m_error; }

private:
    struct Slot {
        std::thread thread;
        std::unique_ptr<vortana::db::DbBulkTransaction> tx;
        bool failed = false;
        AdoError error{AdoE_Fail, "ODBC", ""};
    };
    std::array<Slot, kCounter + 1> m_slots;
    AdoError m_error{AdoE_Fail, "ODBC", ""};
};

// Drops a table the rebuild left behind, on a connection of its own; a
// failure is left unreported (the rebuild already failed).
void DropQuietly(vortana::db::DbSession& session, const CString& table)
{
    try {
        if (auto tx = session.BeginBulkTransaction()) {
            tx->Execute(vortana::db::DialectRewrite(SqlDialect::Postgres, "DROP TABLE IF EXISTS " + Bracket(table)));
            tx->Commit();
        }
    } catch (...) {
    }
}

// How many leading bytes of a geometry the rebuild asks for, and the most
// parts whose starts fit in them with the header.
constexpr int kHeaderBytes = 64;
constexpr int kHeaderParts = 5;

// Every feature's box, as the reader's ReadFeature gives it, in the order
// of the reader's full query, read from the leading bytes of the
// geometries: a geometry comes whole only when it is that short, or when
// those bytes cannot hold its header and part starts. add(id, box) takes a
// feature that has a box (false stops the reading), counted() each feature.
// 1 when done, 0 on a database failure (reported), -1 when the class is not
// one this reading can take (the caller reads the features instead). With
// tableOrder a file database is read in its rows' own order, which is the
// id order wherever the ids rise from row to row (as the writer gives
// them): read straight through, the table costs half the time it takes
// along the id index. 2 when the ids do not rise so: what was added is not
// in id order, and the caller reads again without tableOrder.
// A big-endian integer of a binary COPY row.
int64_t CopyInteger(const char* p, size_t n)
{
    int64_t v = static_cast<signed char>(p[0]);
    for (size_t k = 1; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(p[k]);
    return v;
}

// The rows of a binary COPY of (an integer id, a bytea or null, an integer
// or null), message by message: the file header comes with the first row,
// the trailer on its own. take(id, bytes, size, whole) gets each row (bytes
// null for a null value); false stops. Throws AdoError on a row it cannot
// read; *unreadable is set instead when nothing was taken yet.
class HeaderRows {
public:
    template <class Take>
    bool Read(const char* data, size_t size, Take take, bool* unreadable)
    {
        size_t at = 0;
        auto need = [&](size_t n) {
            if (size - at < n) throw AdoError(AdoE_Fail, "ODBC", "A row of the server's copy is cut short.");
        };
        try {
            if (!m_header) {
                static const char kSignature[] = "PGCOPY\n\377\r\n";
                need(19);
                if (std::memcmp(data, kSignature, 11) != 0)
                    throw AdoError(AdoE_Fail, "ODBC", "The server's copy is not in its binary format.");
                const int64_t extension = CopyInteger(data + 15, 4);
                at = 19;
                need(static_cast<size_t>(extension));
                at += static_cast<size_t>(extension);
                m_header = true;
            }
            while (at < size) {
                need(2);
                const int64_t fields = CopyInteger(data + at, 2);
                at += 2;
                if (fields == -1) return true;
                if (fields != 3) throw AdoError(AdoE_Fail, "ODBC", "A row of the server's copy has other columns.");
                int64_t id = 0, whole = 0;
                const char* bytes = nullptr;
                size_t length = 0;
                for (int k = 0; k < 3; ++k) {
                    need(4);
                    const int64_t n = CopyInteger(data + at, 4);
                    at += 4;
                    if (n < 0) continue;  // null
                    need(static_cast<size_t>(n));
                    if (k == 1) {
                        bytes = data + at;
                        length = static_cast<size_t>(n);
                    } else if (n == 2 || n == 4 || n == 8) {
                        (k == 0 ? id : whole) = CopyInteger(data + at, static_cast<size_t>(n));
                    } else {
                        throw AdoError(AdoE_Fail, "ODBC", "A row of the server's copy has other columns.");
                    }
                    at += static_cast<size_t>(n);
                }
                ++m_rows;
                if (!take(id, bytes, length, whole)) return false;
            }
        } catch (const AdoError&) {
            if (m_rows == 0 && unreadable) {
                *unreadable = true;
                return false;
            }
            throw;
        }
        return true;
    }

private:
    bool m_header = false;
    long m_rows = 0;
};

// The streams that read a server's table, each with the condition that
// limits it to its range of the table's pages. A plain table of some size
// on a server that reads page ranges directly is split among all the
// streams at hand, the further ones reading in the snapshot the first one
// exports (the streams together read what one query would); anything else,
// or any failure on the way, leaves one stream for the whole table.
struct PageRange {
    vortana::db::DbBulkTransaction* stream;
    CString condition;
};

std::vector<PageRange> PageRanges(const std::vector<vortana::db::DbBulkTransaction*>& streams, const CString& source)
{
    size_t n = 0;
    while (n < streams.size() && streams[n]) ++n;
    if (n == 0) return {};
    if (n == 1) return {{streams[0], ""}};
    // Below this many pages a second stream saves less than it costs.
    constexpr long long kLeastPages = 256;
    const std::string literal = ServerLiteral(vortana::db::DialectRewrite(SqlDialect::Postgres, source).str());
    std::string snapshot;
    long long pages = 0;
    try {
        streams[0]->Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        std::string text;
        streams[0]->CopyOut(
            ("COPY (SELECT pg_export_snapshot(), pg_relation_size(c.oid) / current_setting('block_size')::bigint "
             "FROM pg_catalog.pg_class c WHERE c.oid = to_regclass(" +
             literal +
             ") AND c.relkind = 'r' AND current_setting('server_version_num')::int >= 140000) TO STDOUT")
                .c_str(),
            [&](const char* data, size_t size) {
                text.append(data, size);
                return true;
            });
        const size_t tab = text.find('\t');
        if (tab == std::string::npos) return {{streams[0], ""}};
        snapshot = text.substr(0, tab);
        const auto r = std::from_chars(text.data() + tab + 1, text.data() + text.size(), pages);
        if (r.ec != std::errc()) return {{streams[0], ""}};
    } catch (const AdoError&) {
        // The first stream is gone with its transaction; the second one
        // reads everything.
        return {{streams[1], ""}};
    }
    if (pages < kLeastPages * static_cast<long long>(n) || snapshot.empty() ||
        snapshot.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos)
        return {{streams[0], ""}};
    std::vector<PageRange> ranges = {{streams[0], ""}};
    for (size_t k = 1; k < n; ++k) {
        try {
            streams[k]->Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
            streams[k]->Execute(("SET TRANSACTION SNAPSHOT '" + snapshot + "'").c_str());
            ranges.push_back({streams[k], ""});
        } catch (const AdoError&) {
            // A stream that cannot take the snapshot stays out.
        }
    }
    const size_t parts = ranges.size();
    auto bound = [&](size_t k) {
        CString b;
        b.Format("'(%lld,0)'", pages * static_cast<long long>(k) / static_cast<long long>(parts));
        return b;
    };
    for (size_t k = 0; k < parts; ++k) {
        if (parts == 1) break;
        if (k == 0) ranges[k].condition = " WHERE ctid < " + bound(1);
        else if (k + 1 == parts) ranges[k].condition = " WHERE ctid >= " + bound(k);
        else ranges[k].condition = " WHERE ctid >= " + bound(k) + " AND ctid < " + bound(k + 1);
    }
    return ranges;
}

template <class Add, class Counted>
int BoxesFromHeaders(CGeoDatabaseReader& reader, const CGeoDatabaseConnectInfo& info, Add add, Counted counted,
                     const std::vector<vortana::db::DbBulkTransaction*>& streams, bool tableOrder = false)
{
    if (reader.IsPointTable()) return -1;
    CStringArray names;
    reader.GetFieldNames(names);
    bool id = false, geometry = false;
    for (int k = 0; k < names.GetSize(); ++k) {
        id = id || names[k].CompareNoCase("OBJECTID") == 0;
        geometry = geometry || names[k].CompareNoCase(reader.GeometryFieldName()) == 0;
    }
    if (!id || !geometry) return -1;
    struct Entry {
        CGeoDatabaseConnection* e;
        ~Entry()
        {
            if (e) GeoDatabaseCloseConnection(e);
        }
    } entry{GeoDatabaseOpenConnection(info, 1)};
    if (!entry.e || !entry.e->m_Connection.m_pConnection) return -1;
    const SqlDialect dialect = GeoDatabaseDialect(entry.e->m_Connection);
    if (dialect != SqlDialect::Postgres && dialect != SqlDialect::Sqlite) return -1;
    const CString g = Bracket(reader.GeometryFieldName());
    const CString source = CGeoDatabaseUtility::GeoDatabaseQuoteName(reader.SourceName());
    // A file database is read in this process: the whole geometry costs
    // nothing more to fetch, only to decode. A server sends the leading
    // bytes alone when they hold the header and the part starts (the part
    // count is the little-endian integer of bytes 37 to 40), with the
    // geometry's size.
    CString sql = "SELECT [OBJECTID], " + g + " FROM " + source;
    if (dialect == SqlDialect::Postgres) {
        CString n, p;
        n.Format("%d", kHeaderBytes);
        p.Format("%02x", kHeaderParts);
        sql = "SELECT [OBJECTID], CASE WHEN octet_length(" + g + ") > " + n + " AND substring(" + g +
              " from 38 for 3) = decode('000000', 'hex') AND substring(" + g + " from 37 for 1) <= decode('" + p +
              "', 'hex') THEN substring(" + g + " from 1 for " + n + ") ELSE " + g + " END, octet_length(" + g +
              ") FROM " + source;
    }
    // The stream takes the rows in the table's own order: the index rows
    // go in by several connections at once, so their order is not kept
    // anyway, and the server reads the table straight through instead of
    // along its id index (a third less time).
    const CString streamed = sql;
    sql += " ORDER BY OBJECTID";
    // Rows taken so far, by any stream.
    std::atomic<long> taken{0};
    // One feature of a stream: false stops the reading.
    auto take = [&](size_t stream, long objectId, const unsigned char* bytes, size_t length, long whole) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        int known = 1;
        taken.fetch_add(1, std::memory_order_relaxed);
        if (bytes && length > 0) {
            // A geometry that came whole is all there is of it.
            size_t size = length;
            if (whole > 0 && static_cast<size_t>(whole) > size) size = static_cast<size_t>(whole);
            known = GeoDatabaseBlobPrefixExtent(bytes, length, size, x1, y1, x2, y2);
            if (known < 0) throw AdoError(AdoE_Fail, "ODBC", "The leading bytes of a geometry do not hold its header.");
        }
        // A geometry that does not decode has no box and no row.
        if (known > 0 && !add(stream, objectId, x1, y1, x2, y2)) return false;
        counted(stream);
        return true;
    };
    try {
        if (!streams.empty() && streams[0] && dialect == SqlDialect::Postgres) {
            // The rows stream in while the server reads on: the boxes and the
            // index rows are made meanwhile instead of once the server has
            // read the whole class. A table of some size is read by several
            // streams side by side, each over its own range of the table's
            // pages, all in the one snapshot of the first.
            const CString select = vortana::db::DialectRewrite(dialect, streamed);
            const std::vector<PageRange> ranges = PageRanges(streams, source);
            std::atomic<bool> stop{false};
            struct Outcome {
                bool stopped = false, unreadable = false, failed = false;
                AdoError error{AdoE_Fail, "ODBC", "The features could not be read."};
            };
            std::vector<Outcome> outcomes(ranges.size());
            auto run = [&](size_t k) {
                Outcome& o = outcomes[k];
                try {
                    HeaderRows rows;
                    ranges[k].stream->CopyOut(
                        "COPY (" + select + ranges[k].condition + ") TO STDOUT (FORMAT binary)",
                        [&](const char* data, size_t size) {
                            if (stop.load(std::memory_order_relaxed)) {
                                o.stopped = true;
                                return false;
                            }
                            return rows.Read(
                                data, size,
                                [&](int64_t id, const char* bytes, size_t length, int64_t whole) {
                                    if (take(k, static_cast<int>(id), reinterpret_cast<const unsigned char*>(bytes),
                                             length, static_cast<long>(whole)))
                                        return true;
                                    o.stopped = true;
                                    return false;
                                },
                                &o.unreadable);
                        });
                } catch (const AdoError& e) {
                    o.error = e;
                    o.failed = true;
                } catch (...) {
                    o.failed = true;
                }
                if (o.stopped || o.failed) stop.store(true);
            };
            std::vector<std::thread> others;
            for (size_t k = 1; k < ranges.size(); ++k) others.emplace_back(run, k);
            run(0);
            for (std::thread& t : others) t.join();
            bool unreadable = false;
            for (const Outcome& o : outcomes) {
                if (o.failed) throw o.error;
                unreadable = unreadable || o.unreadable;
            }
            for (const Outcome& o : outcomes)
                if (o.stopped) return 0;
            // Rows of a shape this reading does not know go the usual way
            // (none may have been taken then).
            if (!unreadable) return 1;
            if (taken.load() > 0) throw AdoError(AdoE_Fail, "ODBC", "The server's copy is not in its binary format.");
        }
        const bool rising = tableOrder && dialect == SqlDialect::Sqlite;
        auto cursor = entry.e->m_Connection.m_pConnection->Query(
            vortana::db::DialectRewrite(dialect, rising ? streamed : sql), {});
        std::vector<COleVariant> row;
        bool first = true;
        int last = 0;
        while (cursor->Fetch(row)) {
            const COleVariant& value = row[1];
            const bool blob = value.vt == (VT_ARRAY | VT_UI1) && !value.bytes.empty();
            const long whole = row.size() < 3 || row[2].IsNull() ? 0 : VariantToLong(row[2]);
            const int objectId = static_cast<int>(VariantToLong(row[0]));
            // A null id, or one that does not rise, breaks the id order.
            if (rising && (row[0].IsNull() || (!first && objectId <= last))) return 2;
            first = false;
            last = objectId;
            if (!take(0, objectId, blob ? value.bytes.data() : nullptr, blob ? value.bytes.size() : 0, whole))
                return 0;
        }
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return 0;
    }
    return 1;
}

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

class CSpatialIndexConnections {
public:
    ~CSpatialIndexConnections()
    {
        more.reset();
        if (entry) GeoDatabaseCloseConnection(entry);
    }
    // The pool's read entry whose session the connections came from.
    CGeoDatabaseConnection* entry = nullptr;
    vortana::db::DbSession* session = nullptr;
    std::optional<ServerConnections> more;
    bool taken = false;
};

std::shared_ptr<CSpatialIndexConnections> CGeoDatabaseUtility::OpenSpatialIndexConnections(
    const CGeoDatabaseConnectInfo& info, bool progress)
{
    if (info.m_Type != CGeoDatabaseConnectInfo::ConnectSQLServer || !GeoDatabaseSourceExists(info)) return nullptr;
    auto ahead = std::make_shared<CSpatialIndexConnections>();
    ahead->entry = GeoDatabaseOpenConnection(info, 1);
    if (!ahead->entry || !ahead->entry->m_Connection.m_pConnection ||
        GeoDatabaseDialect(ahead->entry->m_Connection) != SqlDialect::Postgres)
        return nullptr;
    ahead->session = ahead->entry->m_Connection.m_pConnection.get();
    ahead->more.emplace(*ahead->session, progress);
    return ahead;
}

int CGeoDatabaseUtility::CreateSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass,
                                            double originX, double originY, double cellSize,
                                            CAdvanceNotifier* notifier, CSpatialIndexConnections* prepared)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    // On a server whose bulk transaction is available, every write goes
    // through that transaction: the metadata and the catalogue are then read
    // on a read entry of the pool (shared with the caller's when it holds
    // one) rather than on a write connection logged in for that alone.
    struct Shared {
        CGeoDatabaseConnection* e = nullptr;
        ~Shared()
        {
            if (e) GeoDatabaseCloseConnection(e);
        }
    } shared;
    // The server's connections all log in at once, in the background, while
    // the class is looked up and the features are read (those the caller
    // opened ahead, when it did); the first one needed, which makes the new
    // table, tells whether there are any.
    std::optional<ServerConnections> own;
    ServerConnections* more = nullptr;
    // Connections opened ahead serve one rebuild and close with it.
    struct Taken {
        ServerConnections* more = nullptr;
        ~Taken()
        {
            if (more) more->Close();
        }
    } taken;
    vortana::db::DbBulkTransaction* bulk = nullptr;
    // The features' reader; on a server opened while the connections log in.
    CGeoDatabaseReader reader;
    bool readerOpen = false;
    auto openReader = [&](bool count) {
        CGeoDatabaseConnectInfo readInfo = info;
        CString name = featureClass ? featureClass : "";
        reader.SetCountOnOpen(count);
        readerOpen = reader.Open(readInfo, name, nullptr) != FALSE;
        return readerOpen;
    };
    if (info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer) {
        shared.e = GeoDatabaseOpenConnection(info, 1);
        if (shared.e && shared.e->m_Connection.m_pConnection &&
            GeoDatabaseDialect(shared.e->m_Connection) == SqlDialect::Postgres) {
            vortana::db::DbSession* session = shared.e->m_Connection.m_pConnection.get();
            if (prepared && !prepared->taken && prepared->session == session) {
                prepared->taken = true;
                more = taken.more = &*prepared->more;
            } else {
                own.emplace(*session, notifier != nullptr);
                more = &*own;
            }
            // The features are counted on a connection of their own (below).
            if (!openReader(false)) return 0;
            bulk = more->Swap();
            if (!bulk) {
                more->Close();
                more = nullptr;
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
    IndexSink sink(c, bulk);
    // With a bulk transaction the rows go into a new table of a name of its
    // own, made and committed first, loaded by connections of their own side
    // by side; its indexes are then built all at once, each on a connection
    // of its own, and one last transaction puts the table in place of the
    // old one. Until that commit the old index stays as it was.
    CString target = table;
    if (bulk) {
        static std::atomic<unsigned> serial{0};
        target.Format("%s_%ld_%u", table.c_str(), static_cast<long>(::getpid()), ++serial);
    }
    // Once the new table is committed a failure drops it, also when its
    // report throws.
    struct Loaded {
        Loaded(ServerConnections& m, vortana::db::DbSession& s, const CString& t) : more(m), session(s), table(t) {}
        ServerConnections& more;
        vortana::db::DbSession& session;
        const CString& table;
        bool placed = false;
        ~Loaded()
        {
            if (placed) return;
            more.Close();
            DropQuietly(session, table);
        }
    };
    std::optional<Loaded> loaded;
    const bool idIndexWithRows = GeoDatabaseDialect(c) == SqlDialect::Sqlite;
    auto makeTable = [&] {
        const CString stored = DialectStoredName(GeoDatabaseDialect(c), table);
        if (!bulk && ADO_ExistTable(c, stored)) {
            FastFreeing freeing(c);
            if (!sink.Execute("DROP TABLE " + Bracket(table))) return false;
        }
        // The table starts without its indexes: they are made once the rows
        // are in, which is much faster than keeping them up to date row by row.
        // On a file database the id index is the exception: the rows go in by
        // rising ids (a reading whose ids do not rise starts again along
        // them), so each row's entry goes at the end of that index, which
        // costs the loading thread less than the build would cost once the
        // rows are in. Made right after the table, it takes its place among
        // the indexes as if it had been built first.
        return sink.Execute("CREATE TABLE " + Bracket(target) +
                            " ([IndexedObjectId] int NOT NULL, [MinGX] int NOT NULL, [MinGY] int NOT "
                            "NULL, [MaxGX] int NOT NULL, [MaxGY] int NOT NULL)") &&
               (!idIndexWithRows || sink.Execute(IndexStatements(target, false)[0]));
    };
    // The table is made first and the rows go in by chunks, in a thread of
    // their own, while the reading goes on. On a file database the reading
    // holds the file against a writer that spills its cache: the write
    // connection keeps its pages until the reading has ended. Without that
    // the features are read before anything is written.
    std::optional<NoSpill> noSpill;
    if (!server && !bulk) noSpill.emplace(c);
    const bool overlap = server || (noSpill && noSpill->Off());
    if (overlap && !makeTable()) return 0;
    std::vector<ChunkWriter::Lane> lanes;
    if (bulk) {
        // Committed for the loaders to see it; the connection stays for the
        // swap.
        if (!sink.Execute("COMMIT") || !sink.Execute("BEGIN")) return 0;
        loaded.emplace(*more, *shared.e->m_Connection.m_pConnection, target);
        const CString copy =
            vortana::db::DialectRewrite(SqlDialect::Postgres, "COPY " + Bracket(target) + " FROM STDIN");
        for (size_t k = 0; k < ServerConnections::kLoaders; ++k)
            lanes.push_back({[&more, k, copy](const std::vector<IndexRow>& rows) {
                                 more->Loader(k).Copy(copy, CopyText(rows));
                             },
                             [&more, k] {
                                 // The connection stays to build an index.
                                 more->Loader(k).Execute("COMMIT");
                                 more->Loader(k).Execute("BEGIN");
                             }});
    } else if (overlap) {
        lanes.push_back({[&sink, &target](const std::vector<IndexRow>& rows) { sink.RowsOrThrow(target, rows); }, {}});
    }
    ChunkWriter writer(std::move(lanes));
    // A COPY of a chunk is quick, and on a file database the rows of a chunk
    // go in about as fast as they are read: smaller chunks leave less to
    // write once the reading ends.
    const size_t chunk = bulk ? 4000 : server ? 25000 : 5000;
    // Rows go to the writer by chunks as they come; a second reading in id
    // order keeps them until it ends.
    bool streaming = overlap;
    // What each stream of features gave: its rows not yet written and the
    // extent of its features. The rows of a file database stay in the first
    // until the end.
    struct Part {
        std::vector<IndexRow> index;
        double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    };
    std::array<Part, ServerConnections::kReaders> parts;
    {
        // With the server's connections at hand the features are counted
        // (for the progress) on one of them while the reading goes on; the
        // progress starts once the count is known.
        vortana::db::DbBulkTransaction* counter = more ? more->Counter() : nullptr;
        // Without a notifier the count tells nobody: the reading alone.
        if (!readerOpen && !openReader(counter == nullptr && notifier != nullptr)) return 0;
        std::atomic<long> known{reader.GetNumFeatures()};
        if (notifier && !counter && known.load() <= 0) {
            // Opened before it was known that no connection would count.
            GeoDatabaseRows counts;
            AdoQuietScope quiet;
            if (GeoDatabaseQuery(c, "SELECT Count(OBJECTID) FROM " +
                                        CGeoDatabaseUtility::GeoDatabaseQuoteName(reader.SourceName()),
                                 {}, counts) &&
                !counts.rows.empty() && !counts.rows[0].empty())
                known.store(VariantToLong(counts.rows[0][0]));
        }
        struct Counting {
            std::thread thread;
            ~Counting()
            {
                if (thread.joinable()) thread.join();
            }
        } counting;
        if (counter) {
            const CString sql = vortana::db::DialectRewrite(
                SqlDialect::Postgres,
                "COPY (SELECT count(OBJECTID) FROM " + CGeoDatabaseUtility::GeoDatabaseQuoteName(reader.SourceName()) +
                    ") TO STDOUT");
            counting.thread = std::thread([counter, sql, &known] {
                try {
                    counter->CopyOut(sql, [&known](const char* data, size_t size) {
                        long n = 0;
                        const auto r = std::from_chars(data, data + size, n);
                        if (r.ec == std::errc() && n > 0) known.store(n);
                        return true;
                    });
                } catch (...) {
                    // Without the count the progress is not told.
                }
            });
        }
        // The features counted by the first stream (which tells the
        // progress) and by the others.
        long count = 0;
        std::atomic<long> othersCounted{0};
        // One feature's box of a stream: a row and the extent. A failed
        // write stops the reading; it is reported once the streams ended.
        auto add = [&](size_t stream, long id, double fx1, double fy1, double fx2, double fy2) {
            Part& p = parts[stream];
            p.index.push_back({id, CGeoDatabaseReader::Cell(fx1, originX, cellSize),
                               CGeoDatabaseReader::Cell(fy1, originY, cellSize),
                               CGeoDatabaseReader::Cell(fx2, originX, cellSize),
                               CGeoDatabaseReader::Cell(fy2, originY, cellSize)});
            p.xmin = std::min(p.xmin, fx1);
            p.ymin = std::min(p.ymin, fy1);
            p.xmax = std::max(p.xmax, fx2);
            p.ymax = std::max(p.ymax, fy2);
            if (streaming && p.index.size() >= chunk) {
                if (!writer.Push(std::move(p.index))) return false;
                p.index.clear();
            }
            return true;
        };
        auto writeFailed = [&] {
            writer.Finish();
            writer.ReportFailure();
            return 0;
        };
        // The progress at every tenth feature; the steps passed before the
        // count was known are told once it is, in order.
        long told = 0;
        auto tell = [&](long upTo) {
            const long total = known.load(std::memory_order_relaxed);
            if (!notifier || total <= 0) return;
            for (long c = told + 10; c <= upTo; c += 10) {
                const long percent = static_cast<long>(c * 100.0 / total);
                if (percent > notifier->m_lLastPercent) notifier->NotifyProgress(percent);
            }
            told = upTo - upTo % 10;
        };
        auto counted = [&](size_t stream) {
            if (stream != 0) {
                othersCounted.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            ++count;
            if (notifier && count % 10 == 0) tell(count + othersCounted.load(std::memory_order_relaxed));
        };
        std::vector<vortana::db::DbBulkTransaction*> streams;
        if (more)
            for (size_t k = 0; k < ServerConnections::kReaders; ++k) streams.push_back(more->Reader(k));
        int headers = BoxesFromHeaders(reader, info, add, counted, streams, overlap && !server);
        if (headers == 2) {
            // The ids did not follow the rows: the rows written so far go,
            // and the class is read again along its ids.
            if (!writer.Finish()) {
                writer.ReportFailure();
                return 0;
            }
            streaming = false;
            if (!sink.Execute("DELETE FROM " + Bracket(target))) return 0;
            for (Part& p : parts) p = Part();
            count = told = 0;
            othersCounted.store(0);
            headers = BoxesFromHeaders(reader, info, add, counted, {});
        }
        if (headers == 0) return writer.Failed() ? writeFailed() : 0;
        if (headers < 0) {
            for (BOOL more = reader.MoveFirst() && !reader.IsEOF(); more; more = reader.NextFeature()) {
                if (reader.ReadFeature() && !add(0, static_cast<long>(reader.GetObjectID()), reader.m_dFeatXmin,
                                                 reader.m_dFeatYmin, reader.m_dFeatXmax, reader.m_dFeatYmax))
                    return writeFailed();
                counted(0);
            }
        }
        count += othersCounted.load();
        // A count that came after the reading still tells its steps.
        if (counting.thread.joinable()) {
            counting.thread.join();
            tell(count);
        }
        // A read that broke off would leave an index of part of the class.
        const bool readFailed = reader.DatabaseError();
        reader.Close();
        if (readFailed) return 0;
    }
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    for (const Part& p : parts) {
        xmin = std::min(xmin, p.xmin);
        ymin = std::min(ymin, p.ymin);
        xmax = std::max(xmax, p.xmax);
        ymax = std::max(ymax, p.ymax);
    }
    if (streaming) {
        bool pushed = true;
        for (Part& p : parts)
            if (!p.index.empty()) pushed = pushed && writer.Push(std::move(p.index));
        if (!pushed || !writer.Finish()) {
            writer.Finish();
            writer.ReportFailure();
            return 0;
        }
    } else if ((!overlap && !makeTable()) || !sink.Rows(target, parts[0].index)) {
        return 0;
    }
    if (notifier) notifier->ConsoleMessage("\n\nRebuilding database indexes... ");
    const bool sqlServer = info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer;
    const std::vector<COleVariant> extent = {COleVariant(originX), COleVariant(originY), COleVariant(cellSize),
                                             COleVariant(xmin),    COleVariant(ymin),    COleVariant(xmax),
                                             COleVariant(ymax),    COleVariant(featureClass ? featureClass : "")};
    if (bulk) {
        auto fail = [](const AdoError* error) {
            if (error) ReportAdoError(*error);
            return 0;
        };
        if (!more->BuildIndexes(IndexStatements(target, sqlServer))) return fail(&more->Error());
        vortana::db::DbBulkTransaction* swap = more->Swap();
        if (!swap) return fail(&more->Error());
        // The whole swap goes to the server at once and ends with its
        // commit: the old table dropped where the new one's name finds it,
        // the new table and its indexes renamed, the grid and extent stored.
        // The first statement that fails stops the rest and the transaction
        // is rolled back.
        auto name = [](const CString& n) { return vortana::db::DialectQuoteName(SqlDialect::Postgres, n); };
        CString lock;
        lock.Format("SET LOCK_TIMEOUT %ld", info.m_Timeout);
        std::string script = vortana::db::DialectRewrite(SqlDialect::Postgres, lock).str() + ";\n";
        // No notice for an old table that is not there.
        script += "SET LOCAL client_min_messages = warning;\n";
        script += ("DROP TABLE IF EXISTS " + name(table) + ";\n").str();
        script += ("ALTER TABLE " + name(target) + " RENAME TO " + name(table) + ";\n").str();
        for (const char* index : kIndexNames)
            script += ("ALTER INDEX " + name(vortana::db::DialectIndexName(target, index)) + " RENAME TO " +
                       name(vortana::db::DialectIndexName(table, index)) + ";\n")
                          .str();
        script += WithLiterals(vortana::db::DialectRewrite(
                                   SqlDialect::Postgres,
                                   "UPDATE [GDB_GeomColumns] SET IdxOriginX = ?, IdxOriginY = ?, IdxGridSize = ?, "
                                   "ExtentLeft = ?, ExtentBottom = ?, ExtentRight = ?, ExtentTop = ? WHERE TableName = ?"),
                               extent);
        script += ";\nCOMMIT";
        try {
            swap->ExecuteScript(script.c_str());
        } catch (const AdoError& e) {
            return fail(&e);
        }
        loaded->placed = true;
        return 1;
    }
    const CString b = Bracket(table);
    // PostgreSQL builds an index of a table this small in one process unless
    // the table says otherwise: for the builds it may take the parallel
    // workers the server allows for maintenance, then the table goes back
    // to the planner's own choice.
    if (server && !sink.Execute("ALTER TABLE " + b + " SET (parallel_workers = 4)")) return 0;
    {
        SortsInRuns sorts(c);
        const std::vector<CString> statements = IndexStatements(table, sqlServer);
        for (size_t k = idIndexWithRows ? 1 : 0; k < statements.size(); ++k)
            if (!sink.Execute(statements[k])) return 0;
    }
    if (server && !sink.Execute("ALTER TABLE " + b + " RESET (parallel_workers)")) return 0;
    if (!sink.Execute("UPDATE [GDB_GeomColumns] SET IdxOriginX = ?, IdxOriginY = ?, IdxGridSize = ?, ExtentLeft = "
                      "?, ExtentBottom = ?, ExtentRight = ?, ExtentTop = ? WHERE TableName = ?",
                      extent))
        return 0;
    return sink.Commit() ? 1 : 0;
}

int CGeoDatabaseUtility::RemoveSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    // On a server with a bulk transaction the class is looked up on a read
    // entry of the pool (the caller's, when it holds one) and the table
    // dropped in that transaction: no write connection logs in for it.
    if (info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer) {
        CGeoDatabaseConnection* e = GeoDatabaseOpenConnection(info, 1);
        struct Release {
            CGeoDatabaseConnection* e;
            ~Release()
            {
                if (e) GeoDatabaseCloseConnection(e);
            }
        } release{e};
        std::unique_ptr<vortana::db::DbBulkTransaction> bulk;
        if (e && e->m_Connection.m_pConnection && GeoDatabaseDialect(e->m_Connection) == SqlDialect::Postgres) {
            try {
                bulk = e->m_Connection.m_pConnection->BeginBulkTransaction();
            } catch (const AdoError&) {
                bulk.reset();
            }
        }
        if (bulk) {
            GeoDatabaseRows rows;
            if (!ClassRecord(e->m_Connection, info, featureClass, rows)) return 0;
            try {
                bulk->Execute(vortana::db::DialectRewrite(SqlDialect::Postgres,
                                                          "DROP TABLE " + Bracket(IndexTableOf(featureClass, rows))));
                bulk->Commit();
            } catch (const AdoError& error) {
                ReportAdoError(error);
                return 0;
            }
            return 1;
        }
    }
    WriteEntry w(info);
    if (!w) return 0;
    GeoDatabaseRows rows;
    if (!ClassRecord(w.c(), info, featureClass, rows)) return 0;
    {
        FastFreeing freeing(w.c());
        if (!GeoDatabaseExecute(w.c(), "DROP TABLE " + Bracket(IndexTableOf(featureClass, rows)))) return 0;
    }
    return w.c().CommitTrans() ? 1 : 0;
}
