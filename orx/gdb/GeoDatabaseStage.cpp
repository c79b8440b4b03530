#include "GeoDatabaseStage.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>

#include "AdoTypes.h"
#include "DbBackend.h"

namespace {

void PutBigEndian(std::string& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The binary copy format's signature, flags and header extension length.
const char kCopyHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
constexpr size_t kCopyHeaderSize = 19;

// Commits what the lane sent and opens its next transaction.
void CommitAndBegin(vortana::db::DbBulkTransaction& tx)
{
    tx.Execute("COMMIT");
    tx.Execute("BEGIN");
}

}  // namespace

std::unique_ptr<CGeoDatabaseStage> CGeoDatabaseStage::Open(const std::shared_ptr<vortana::db::DbSession>& session)
{
    if (!session) return nullptr;
    std::unique_ptr<CGeoDatabaseStage> stage(new CGeoDatabaseStage);
    stage->m_session = session;
    try {
        stage->m_lanes[0] = session->BeginBulkTransaction();
        if (!stage->m_lanes[0]) return nullptr;
        auto& tx = stage->m_lanes[0];
        // A name no other stage takes: the process and random digits.
        unsigned char random[6] = {};
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return nullptr;
        char name[64];
        std::snprintf(name, sizeof name, "gdb_stage_%ld_%02x%02x%02x%02x%02x%02x", static_cast<long>(::getpid()),
                      random[0], random[1], random[2], random[3], random[4], random[5]);
        stage->m_table = name;
        // Unlogged: the values pass through it once. Compressed by the
        // server's fast method where it has one: a compressed value moves
        // on into the class's table as it is, uncompressed ones would be
        // compressed there (with the slower method they stay uncompressed
        // here and the class's table compresses them). A value that fits a
        // page once compressed stays in the row, out of the table's TOAST
        // table: storing it, reading it on and deleting it cost a row each
        // instead of its chunks and their index entries too (the class's
        // table stores it as it would from anywhere else).
        tx->Execute("CREATE UNLOGGED TABLE " + stage->m_table +
                    " (b int8 NOT NULL, n int8 NOT NULL, f int4 NOT NULL, v bytea NOT NULL)"
                    " WITH (toast_tuple_target = 8160)");
        tx->Execute("DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_settings WHERE name = "
                    "'default_toast_compression' AND 'lz4' = ANY(enumvals)) THEN EXECUTE 'ALTER TABLE " +
                    stage->m_table + " ALTER COLUMN v SET COMPRESSION lz4'; ELSE EXECUTE 'ALTER TABLE " +
                    stage->m_table + " ALTER COLUMN v SET STORAGE EXTERNAL'; END IF; END$$");
        tx->Execute("CREATE INDEX " + stage->m_table + "_b ON " + stage->m_table + " (b)");
        CommitAndBegin(*tx);
    } catch (const AdoError&) {
        // Whatever was made goes with the connection's transaction.
        return nullptr;
    }
    return stage;
}

CGeoDatabaseStage::~CGeoDatabaseStage()
{
    // The other lanes' connections end with their empty transactions.
    for (size_t i = 1; i < kLanes; ++i) m_lanes[i].reset();
    std::unique_ptr<vortana::db::DbBulkTransaction> tx = std::move(m_lanes[0]);
    try {
        if (!tx) tx = m_session->BeginBulkTransaction();
        if (!tx) return;
        // The edits that read the table have ended; should one still hold
        // it, the removal gives up rather than wait for it.
        tx->Execute("ROLLBACK");
        tx->Execute("SET lock_timeout = 2000");
        tx->Execute("BEGIN");
        tx->Execute("DROP TABLE IF EXISTS " + m_table);
        for (const auto& [types, table] : m_rowTables) tx->Execute("DROP TABLE IF EXISTS " + table);
        tx->Commit();
    } catch (...) {
    }
}

void CGeoDatabaseStage::Batch::Add(long row, int column, const unsigned char* bytes, size_t size)
{
    if (copy.empty()) copy.assign(kCopyHeader, kCopyHeaderSize);
    copy.reserve(copy.size() + size + 40);
    PutBigEndian(copy, 4, 2);
    PutBigEndian(copy, 8, 4);
    PutBigEndian(copy, static_cast<uint64_t>(number), 8);
    PutBigEndian(copy, 8, 4);
    PutBigEndian(copy, static_cast<uint64_t>(row), 8);
    PutBigEndian(copy, 4, 4);
    PutBigEndian(copy, static_cast<uint32_t>(column), 4);
    PutBigEndian(copy, static_cast<uint32_t>(size), 4);
    copy.append(reinterpret_cast<const char*>(bytes), size);
    ++values;
}

void CGeoDatabaseStage::Batch::BeginRow(long row, int valueCount)
{
    if (copy.empty()) copy.assign(kCopyHeader, kCopyHeaderSize);
    PutBigEndian(copy, static_cast<uint64_t>(valueCount + 2), 2);
    PutBigEndian(copy, 8, 4);
    PutBigEndian(copy, static_cast<uint64_t>(number), 8);
    PutBigEndian(copy, 8, 4);
    PutBigEndian(copy, static_cast<uint64_t>(row), 8);
}

void CGeoDatabaseStage::Batch::Int8(int64_t v)
{
    PutBigEndian(copy, 8, 4);
    PutBigEndian(copy, static_cast<uint64_t>(v), 8);
}

void CGeoDatabaseStage::Batch::Float8(double v)
{
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    PutBigEndian(copy, 8, 4);
    PutBigEndian(copy, bits, 8);
}

void CGeoDatabaseStage::Batch::Bytes(const void* bytes, size_t size)
{
    PutBigEndian(copy, static_cast<uint32_t>(size), 4);
    copy.append(static_cast<const char*>(bytes), size);
}

void CGeoDatabaseStage::Batch::Null() { PutBigEndian(copy, 0xffffffffu, 4); }

CString CGeoDatabaseStage::RowTable(const std::vector<std::string>& types)
{
    std::string key;
    for (const std::string& t : types) {
        if (t != "int8" && t != "float8" && t != "text" && t != "bytea")
            throw AdoError(AdoE_Fail, "ODBC", "A stage row table takes no such type.");
        key += (key.empty() ? "" : ",") + t;
    }
    for (const auto& [k, table] : m_rowTables)
        if (k == key) return table;
    if (m_failed[0]) throw AdoError(AdoE_Fail, "ODBC", "The stage's connection failed.");
    std::unique_ptr<vortana::db::DbBulkTransaction>& tx = m_lanes[0];
    CString table;
    table.Format("%s_r%d", m_table.c_str(), static_cast<int>(m_rowTables.size()));
    CString columns = "b int8 NOT NULL, n int8 NOT NULL";
    for (size_t i = 0; i < types.size(); ++i) {
        CString c;
        c.Format(", c%d %s", static_cast<int>(i), types[i].c_str());
        columns += c;
    }
    try {
        if (!tx) tx = m_session->BeginBulkTransaction();
        if (!tx) throw AdoError(AdoE_Fail, "ODBC", "The server connection failed.");
        tx->Execute("CREATE UNLOGGED TABLE " + table + " (" + columns + ")");
        tx->Execute("CREATE INDEX " + table + "_b ON " + table + " (b)");
        CommitAndBegin(*tx);
    } catch (...) {
        tx.reset();
        m_failed[0] = true;
        throw;
    }
    m_rowTables.emplace_back(key, table);
    return table;
}

void CGeoDatabaseStage::OpenLanes()
{
    std::vector<std::future<void>> logins;
    for (size_t i = 0; i < kLanes; ++i) {
        if (m_lanes[i] || m_failed[i]) continue;
        logins.push_back(std::async(std::launch::async, [this, i] {
            try {
                m_lanes[i] = m_session->BeginBulkTransaction();
            } catch (...) {
                m_lanes[i].reset();
            }
        }));
    }
    for (auto& login : logins) login.get();
}

void CGeoDatabaseStage::Moved(const CString& table, long number)
{
    std::lock_guard<std::mutex> hold(m_movedLock);
    m_moved.emplace_back(table, number);
}

std::vector<std::pair<CString, long>> CGeoDatabaseStage::TakeMoved()
{
    std::vector<std::pair<CString, long>> moved;
    std::lock_guard<std::mutex> hold(m_movedLock);
    moved.swap(m_moved);
    return moved;
}

void CGeoDatabaseStage::Remove(vortana::db::DbBulkTransaction& tx, std::vector<std::pair<CString, long>> moved)
{
    // One statement for each row table.
    while (!moved.empty()) {
        const CString table = moved.front().first;
        CString numbers;
        std::vector<std::pair<CString, long>> others;
        for (const auto& [t, n] : moved) {
            if (t != table) {
                others.emplace_back(t, n);
                continue;
            }
            CString number;
            number.Format("%s%ld", numbers.IsEmpty() ? "" : ", ", n);
            numbers += number;
        }
        tx.Execute("DELETE FROM " + table + " WHERE b IN (" + numbers + ")");
        moved.swap(others);
    }
}

void CGeoDatabaseStage::RemoveMoved()
{
    std::vector<std::pair<CString, long>> moved = TakeMoved();
    if (moved.empty() || m_failed[0]) return;
    std::unique_ptr<vortana::db::DbBulkTransaction>& tx = m_lanes[0];
    try {
        if (!tx) tx = m_session->BeginBulkTransaction();
        if (!tx) throw AdoError(AdoE_Fail, "ODBC", "The server connection failed.");
        Remove(*tx, std::move(moved));
        CommitAndBegin(*tx);
    } catch (...) {
        // The rows stay until the table goes; the lane is not used again.
        tx.reset();
        m_failed[0] = true;
    }
}

void CGeoDatabaseStage::Send(Batch& batch)
{
    if (batch.values == 0) return;
    const size_t lane = static_cast<size_t>(batch.number) % kLanes;
    if (m_failed[lane]) throw AdoError(AdoE_Fail, "ODBC", "The stage's connection failed.");
    std::unique_ptr<vortana::db::DbBulkTransaction>& tx = m_lanes[lane];
    batch.copy += std::string("\xff\xff", 2);
    std::vector<std::pair<CString, long>> moved = TakeMoved();
    try {
        if (!tx) tx = m_session->BeginBulkTransaction();
        if (!tx) throw AdoError(AdoE_Fail, "ODBC", "The server connection failed.");
        // The batches read since go in the same transaction.
        Remove(*tx, std::move(moved));
        tx->Copy("COPY " + (batch.table.IsEmpty() ? m_table + " (b, n, f, v)" : batch.table) +
                     " FROM STDIN (FORMAT binary)",
                 batch.copy);
        CommitAndBegin(*tx);
    } catch (...) {
        tx.reset();
        m_failed[lane] = true;
        throw;
    }
    std::string().swap(batch.copy);
}
