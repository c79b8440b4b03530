// The copy of a load's held rows on a PostgreSQL server (binary copy format): the rows of each
// batch of a class the load created go into its table and its index table
// by COPY over a server connection of the writer's own, in a transaction
// committed right after the edit's (see GeoDatabaseWriter.h).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Encoding.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseTransaction.h"
#include "GeoDatabaseWriter.h"

using vortana::db::SqlDialect;

namespace {

CString B(const CString& name) { return GeoDatabaseBracketName(name); }

// A text the server stores exactly as given: well-formed UTF-8 without NUL
// or surrogate code points (any other goes the edit's way, which stores
// what the driver makes of it).
bool PlainText(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0) return false;
        if (b == 0xED && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return false;
    }
    return IsValidUtf8(s);
}

void PutBig(std::string& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The binary copy format's signature, flags and header extension length;
// its trailer.
const char kCopyHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
constexpr size_t kCopyHeaderSize = 19;
const std::string kCopyTrailer("\xff\xff", 2);

// An integer field of the given width, when the value fits it.
bool PutWhole(std::string& out, int64_t v, int bytes)
{
    const int64_t most = bytes == 2 ? INT16_MAX : bytes == 4 ? INT32_MAX : INT64_MAX;
    const int64_t least = bytes == 2 ? INT16_MIN : bytes == 4 ? INT32_MIN : INT64_MIN;
    if (v < least || v > most) return false;
    PutBig(out, static_cast<uint32_t>(bytes), 4);
    PutBig(out, static_cast<uint64_t>(v), bytes);
    return true;
}

// One value as a field of the server's binary copy format, for a column of
// the given type (the types the writer makes its own classes' columns of):
// the same value the edit's array statement would store. False for the
// pairs the edit stores some other way (a whole number out of the column's
// range among them: the edit's statement refuses it).
bool CopyField(long columnType, const COleVariant& v, std::string& out)
{
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        PutBig(out, 0xffffffffu, 4);
        return true;
    }
    int64_t i = 0;
    switch (columnType) {
    case adSmallInt: return GeoDatabaseWholeNumber(v, i) && PutWhole(out, i, 2);
    case adInteger: return GeoDatabaseWholeNumber(v, i) && PutWhole(out, i, 4);
    case adBigInt: return GeoDatabaseWholeNumber(v, i) && PutWhole(out, i, 8);
    case adDouble: {
        double d = 0;
        if (v.vt == VT_R8) d = v.dblVal;
        else if (v.vt == VT_R4) d = v.fltVal;
        else if (GeoDatabaseWholeNumber(v, i)) d = static_cast<double>(i);
        else return false;
        if (!std::isfinite(d)) return false;
        uint64_t bits = 0;
        static_assert(sizeof bits == sizeof d);
        std::memcpy(&bits, &d, sizeof bits);
        PutBig(out, 8, 4);
        PutBig(out, bits, 8);
        return true;
    }
    case adChar: case adWChar: case adVarChar: case adLongVarChar: case adVarWChar: case adLongVarWChar: {
        if (v.vt != VT_BSTR) return false;
        const std::string_view s(v.strVal.c_str(), static_cast<size_t>(v.strVal.GetLength()));
        if (!PlainText(s) || s.size() > INT32_MAX) return false;
        PutBig(out, static_cast<uint32_t>(s.size()), 4);
        out.append(s);
        return true;
    }
    case adBinary: case adVarBinary: case adLongVarBinary:
        if (v.vt != (VT_ARRAY | VT_UI1) || v.bytes.size() > INT32_MAX) return false;
        PutBig(out, static_cast<uint32_t>(v.bytes.size()), 4);
        out.append(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
        return true;
    default: return false;
    }
}

// A text as a string literal of the server (standard strings: only the
// quote is doubled).
std::string Literal(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The class's id counter kept as the edit keeps it: the counter table made
// when it is not there (another connection may have dropped it), the row
// made when absent, and never lowered (another writer may have gone
// further). One statement, which fails as a whole: its transaction is the
// copy's, which cannot take back a single statement.
std::string CounterStatement(const CString& featureClass, long next)
{
    const std::string name = Literal(featureClass.str()), value = std::to_string(next);
    auto pg = [](const std::string& sql) {
        return vortana::db::DialectRewrite(SqlDialect::Postgres, CString(sql.c_str())).str();
    };
    const std::string table =
        Literal(vortana::db::DialectQuoteName(SqlDialect::Postgres, "GDB_ObjectIdCounters").str());
    return "DO $gdb_counter$BEGIN IF to_regclass(" + table + ") IS NULL THEN " +
           pg("CREATE TABLE [GDB_ObjectIdCounters] ([TableName] nvarchar (255) NOT NULL, [NextObjectId] int NOT NULL)") +
           "; END IF; " +
           pg("UPDATE [GDB_ObjectIdCounters] SET [NextObjectId] = " + value + " WHERE [TableName] = " + name +
              " AND [NextObjectId] < " + value) +
           "; " +
           pg("INSERT INTO [GDB_ObjectIdCounters] SELECT " + name + ", " + value +
              " WHERE NOT EXISTS (SELECT 1 FROM [GDB_ObjectIdCounters] WHERE [TableName] = " + name + ")") +
           "; END$gdb_counter$";
}

}  // namespace

bool CGeoDatabaseWriter::Copying()
{
    if (m_nCopying >= 0) return m_nCopying == 1;
    m_nCopying = 0;
    if (!m_bOpen || !m_bHoldAdds || m_bCreating || !m_bAppendOnly || m_bFilter || m_pLock || m_bCopyBroken ||
        !m_pWriteConnection || m_Info.m_Type != CGeoDatabaseConnectInfo::ConnectSQLServer || !CanHoldBack())
        return false;
    // Only a class this writer made, its index table still waiting for its
    // indexes: a load's own class, whose columns are of the writer's types.
    bool own = false;
    for (const auto& [info, table] : m_OwedIndexes)
        own = own || (info == m_Info && table.CompareNoCase(m_strIndexTable) == 0);
    if (!own || m_strClass.Find("$gdb_counter$") >= 0) return false;
    CAdoConnection& c = Connection();
    if (!c.m_pConnection) return false;
    AdoQuietScope quiet;
    try {
        if (m_pCopy && !(m_CopyInfo == m_Info)) DropCopy();
        if (!m_pCopy) {
            m_bCopyFast = false;
            // Opened in a transaction: the lock wait of the description is
            // committed for the session, as on the edit's connection.
            m_pCopy = c.m_pConnection->BeginBulkTransaction();
            if (!m_pCopy) return false;
            m_CopyInfo = m_Info;
            m_pCopy->Execute(("SET lock_timeout = " + std::to_string(m_Info.m_Timeout)).c_str());
            m_pCopy->Execute("COMMIT");
            m_bCopyBegun = false;
        }
    } catch (const AdoError&) {
        DropCopy();
        return false;
    }
    m_nCopying = 1;
    return true;
}

int CGeoDatabaseWriter::CopyHeldRows(const std::vector<HeldRow>& rows, size_t from, size_t to)
{
    if (!m_pCopy) throw AdoError(AdoE_Fail, "ODBC", "The copy connection is not open.");
    if (from >= to) return 1;
    // Every row's text first: a value the copy does not take leaves the rows
    // to the edit before anything was sent.
    std::vector<std::pair<const std::string*, std::string>> pieces;
    for (size_t start = from; start < to;) {
        const HeldRow& first = rows[start];
        size_t end = start + 1;
        while (end < to && rows[end].insert == first.insert) ++end;
        std::vector<long> types{adInteger};
        for (int column : first.columns) types.push_back(m_Columns[static_cast<size_t>(column)].type);
        if (types.size() != first.params.size()) return -1;
        auto it = m_CopyStatements.find(first.insert.str());
        if (it == m_CopyStatements.end()) {
            CString names = B(m_Columns[static_cast<size_t>(m_nObjectIdColumn)].name);
            for (int column : first.columns) names += ", " + B(m_Columns[static_cast<size_t>(column)].name);
            it = m_CopyStatements
                     .emplace(first.insert.str(),
                              vortana::db::DialectRewrite(SqlDialect::Postgres,
                                                          "COPY " + B(m_strSource) + " (" + names +
                                                              ") FROM STDIN (FORMAT binary)")
                                  .str())
                     .first;
        }
        std::string data;
        data.reserve((end - start) * 128);
        for (size_t k = start; k < end; ++k) {
            const HeldRow& r = rows[k];
            if (r.params.size() != types.size()) return -1;
            PutBig(data, types.size(), 2);
            for (size_t f = 0; f < types.size(); ++f)
                if (!CopyField(types[f], r.params[f], data)) return -1;
        }
        pieces.emplace_back(&it->second, std::move(data));
        start = end;
    }
    // The index rows: the object id and the four cells (integers).
    std::string index;
    index.reserve((to - from) * 42);
    for (size_t k = from; k < to; ++k) {
        const HeldRow& r = rows[k];
        const long values[5] = {VariantToLong(r.params[0]), r.cells[0], r.cells[1], r.cells[2], r.cells[3]};
        PutBig(index, 5, 2);
        for (long value : values)
            if (!PutWhole(index, value, 4)) return -1;
    }
    // The batch's transaction begins with its first rows (on the worker
    // that sends them, while the caller reads on).
    if (!m_bCopyBegun) {
        m_pCopy->Execute("BEGIN");
        m_bCopyBegun = true;
    }
    if (m_bCopyWantsFast && !m_bCopyFast && !m_CopyOpenFor.empty()) {
        m_CopyOpenFor.clear();
        m_pCopy->CopyPut(kCopyTrailer);
        m_pCopy->CopyEnd();
    }
    if (m_bCopyWantsFast && !m_bCopyFast) {
        m_pCopy->Execute("SELECT set_config('default_toast_compression', 'lz4', false) FROM pg_settings "
                         "WHERE name = 'default_toast_compression' AND 'lz4' = ANY(enumvals)");
        m_bCopyFast = true;
    }
    // One copy runs for as long as the rows keep their columns.
    for (const auto& [sql, data] : pieces) {
        if (m_CopyOpenFor != *sql) {
            if (!m_CopyOpenFor.empty()) {
                m_CopyOpenFor.clear();
                m_pCopy->CopyPut(kCopyTrailer);
                m_pCopy->CopyEnd();
            }
            m_pCopy->CopyBegin(sql->c_str());
            m_CopyOpenFor = *sql;
            m_pCopy->CopyPut(std::string(kCopyHeader, kCopyHeaderSize));
        }
        m_pCopy->CopyPut(data);
    }
    m_CopyIndex += index;
    return 1;
}

void CGeoDatabaseWriter::CopyFinish()
{
    if (!m_pCopy) throw AdoError(AdoE_Fail, "ODBC", "The copy connection is not open.");
    if (!m_CopyOpenFor.empty()) {
        m_CopyOpenFor.clear();
        m_pCopy->CopyPut(kCopyTrailer);
        m_pCopy->CopyEnd();
    }
    if (m_CopyIndex.empty()) return;
    std::string index(kCopyHeader, kCopyHeaderSize);
    index += m_CopyIndex;
    index += kCopyTrailer;
    m_CopyIndex.clear();
    m_pCopy->Copy(vortana::db::DialectRewrite(SqlDialect::Postgres,
                                              "COPY " + B(m_strIndexTable) + " FROM STDIN (FORMAT binary)"),
                  index);
}

bool CGeoDatabaseWriter::StoreCopiedOnEdit()
{
    std::vector<HeldRow> rows;
    rows.swap(m_Copied);
    if (rows.empty()) return !m_bCopyBroken;
    bool stored = false;
    AdoQuietScope quiet;
    try {
        if (m_pWriteConnection && Connection().m_pConnection) {
            GeoDatabaseSavepoint copied(Connection(), "gdb_copied");
            stored = copied.Active() && StoreHeldRows(rows, 0, rows.size()) && copied.Keep();
            if (!stored) copied.Undo();
        }
    } catch (...) {
        stored = false;
    }
    // Rows already taken as stored are missing: the edit cannot commit.
    if (!stored) m_bCopyBroken = true;
    return stored;
}

bool CGeoDatabaseWriter::LeaveCopy()
{
    if (m_nCopying != 1) return !m_bCopyBroken;
    WaitForSent();
    if (m_nCopying != 1) return !m_bCopyBroken;
    m_nCopying = 0;
    // The rows of this flush sent so far go again with the rest of it.
    if (!m_bSentFailed && !m_Sent.empty()) {
        for (HeldRow& r : m_Held) m_Sent.push_back(std::move(r));
        m_Held.swap(m_Sent);
        m_Sent.clear();
    }
    RollbackCopy();
    return StoreCopiedOnEdit();
}

bool CGeoDatabaseWriter::CommitCopy()
{
    try {
        CopyFinish();
        // The counter and the commit in one exchange: the first failure
        // stops the rest, as one after the other.
        if (m_nAdded > 0) m_pCopy->ExecuteScript((CounterStatement(m_strClass, m_nNextObjectId) + ";\nCOMMIT").c_str());
        else m_pCopy->Execute("COMMIT");
        m_bCopyBegun = false;
    } catch (const AdoError& e) {
        // The connection went with its transaction: nothing of the batch
        // is stored.
        DropCopy();
        m_Copied.clear();
        ReportAdoError(e);
        return false;
    }
    m_Copied.clear();
    return true;
}

void CGeoDatabaseWriter::RollbackCopy()
{
    m_CopyIndex.clear();
    if (!m_pCopy || !m_bCopyBegun) return;
    m_bCopyBegun = false;
    m_bCopyFast = false;
    if (!m_CopyOpenFor.empty()) {
        // A copy in progress ends with its connection (and the transaction).
        m_CopyOpenFor.clear();
        m_pCopy.reset();
        return;
    }
    try {
        m_pCopy->Execute("ROLLBACK");
    } catch (...) {
        DropCopy();
    }
}

void CGeoDatabaseWriter::DropCopy()
{
    m_pCopy.reset();
    m_bCopyBegun = false;
    m_bCopyFast = false;
    m_CopyOpenFor.clear();
    m_CopyIndex.clear();
}
