// Long binary values of a load on a PostgreSQL server, sent ahead of the
// statement that stores them. Through the ODBC driver a bound binary value
// costs several times what the server needs to store it (the driver walks it
// byte by byte); this stage sends the values over a connection of its own in
// the server's binary copy format, into an unlogged table of its own that
// the edit's statement then reads and empties inside the edit's
// transaction. The stage's rows are committed as soon as they are sent (the
// edit's connection cannot see them otherwise); the edit takes each batch
// of the value table back out in the statement that stores it, so a
// committed edit leaves that table empty, and a rolled-back one leaves its
// rows to the table's removal.
// The table goes when the stage does (a process killed before that leaves
// an unlogged table named "gdb_stage_...").
//
// The stage also carries whole short rows: a load's rows cost the server
// several times more as bound arrays of text to parse than as binary copy
// rows, and the copy runs on the stage's connections while the edit's own
// connection only moves the rows on. Such rows go to row tables of the
// stage (one for each list of column types), with the same life as the
// value table. The edit's statement only reads a row table's batch: the
// lanes remove the batches moved on with the next batches they send (in the
// same transactions), so that the edit's connection, which the load waits
// for, does not spend its time on that; RemoveMoved removes the rest once
// nothing is being sent (a committed edit then leaves these tables empty
// too). What was not removed goes with the table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CString.h"
#include "OrxExport.h"

namespace vortana::db {
class DbSession;
class DbBulkTransaction;
}  // namespace vortana::db

class QZORX_API CGeoDatabaseStage {
public:
    // A stage on the server of `session`, or null when the session has no
    // connection of this kind (not PostgreSQL, or no direct settings) or the
    // table cannot be made there.
    static std::unique_ptr<CGeoDatabaseStage> Open(const std::shared_ptr<vortana::db::DbSession>& session);
    ~CGeoDatabaseStage();
    CGeoDatabaseStage(const CGeoDatabaseStage&) = delete;
    CGeoDatabaseStage& operator=(const CGeoDatabaseStage&) = delete;

    // The table's name (lower-case letters, digits and underscores).
    const CString& Table() const { return m_table; }
    // The values of one statement, numbered.
    struct Batch {
        long number = 0;
        long values = 0;
        std::string copy;  // the rows, in the binary copy format
        CString table;     // a row table; empty: the value table
        // One value: the row's place in the statement (from 1) and the
        // column's place among the statement's columns.
        void Add(long row, int column, const unsigned char* bytes, size_t size);
        // A whole row of a row table: BeginRow with its place in the
        // statement (from 1) and the number of its values, then each value
        // in the table's column order, then EndRow.
        void BeginRow(long row, int valueCount);
        void Int8(int64_t v);
        void Float8(double v);
        void Bytes(const void* bytes, size_t size);  // text (UTF-8) or bytea
        void Null();
        void EndRow() { ++values; }
    };
    Batch NewBatch() { return Batch{++m_batch, 0, {}, {}}; }
    Batch NewRowBatch(const CString& table) { return Batch{++m_batch, 0, {}, table}; }
    // The row table for values of these server types (int8, float8, text,
    // bytea), in this order: made on the first call, with the columns b
    // (the batch), n (the row) and c0, c1, ... A table not made yet is made
    // over the first lane's connection: not while batches are being sent
    // (asking again for one already made touches no connection). Raises
    // AdoError.
    CString RowTable(const std::vector<std::string>& types);
    // Sends a batch's values and commits them. Batches of consecutive
    // numbers, up to Lanes() of them, may be sent at once from different
    // threads: each goes over a connection of its own, so that the server
    // compresses them side by side. Raises AdoError; the stage is then
    // unusable (the caller drops it).
    void Send(Batch& batch);
    static constexpr size_t Lanes() { return kLanes; }
    // The batch of a row table that a statement has read (whatever its
    // outcome): its rows are no longer needed. Any thread.
    void Moved(const CString& table, long number);
    // Removes the batches read and not removed yet, over the first lane:
    // not while batches are being sent. A failure leaves them to the
    // table's removal (the lane is not used again).
    void RemoveMoved();
    // Logs in the lanes that have not logged in yet, side by side, so that
    // the first batches do not wait for their logins. A lane that cannot
    // log in is left to its first batch, which reports it.
    void OpenLanes();

private:
    static constexpr size_t kLanes = 3;
    CGeoDatabaseStage() = default;
    std::shared_ptr<vortana::db::DbSession> m_session;
    // Lane 0 made the table; the others log in on their first batch.
    std::array<std::unique_ptr<vortana::db::DbBulkTransaction>, kLanes> m_lanes;
    std::array<bool, kLanes> m_failed{};
    CString m_table;
    long m_batch = 0;
    // The row tables made, by their column types joined by commas.
    std::vector<std::pair<std::string, CString>> m_rowTables;
    // Batches read from row tables, not yet removed.
    std::mutex m_movedLock;
    std::vector<std::pair<CString, long>> m_moved;
    std::vector<std::pair<CString, long>> TakeMoved();
    static void Remove(vortana::db::DbBulkTransaction& tx, std::vector<std::pair<CString, long>> moved);
};
