// SQLite as the embedded engine: the Jet/Access databases of the system are
// SQLite files with the same names. Column types come from the declared types
// (Access names such as TEXT(50), LONG, CURRENCY, DATETIME, YESNO, MEMO,
// LONGBINARY are understood); dates are stored as "YYYY-MM-DD HH:MM:SS" text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sqlite3.h>
#include <strings.h>
#include <sys/vfs.h>

#include "DateTime.h"
#include "DbBackend.h"
#include "PathResolve.h"

namespace vortana::db {

namespace {

[[noreturn]] void raise(sqlite3* db, int rc, const char* what = nullptr)
{
    CString d = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (what) d = CString(what) + ": " + d;
    throw AdoError(AdoE_Fail, "SQLite", d);
}

struct TypeOf {
    long type;
    long size;
};

bool has(const CString& upper, const char* word) { return upper.Find(word) >= 0; }

// ADO type and defined size of a declared column type.
TypeOf typeOfDeclared(const char* decl)
{
    CString t = decl ? decl : "";
    t.MakeUpper();
    t.Trim();
    long size = 0;
    int paren = t.Find('(');
    if (paren >= 0) {
        size = std::atol(t.Mid(paren + 1).c_str());
        t = t.Left(paren);
        t.Trim();
    }
    if (t.IsEmpty()) return {adEmpty, 0};
    struct Name { const char* name; long type; long size; };
    static const Name exact[] = {
        {"INTEGER", adInteger, 4}, {"INT", adInteger, 4}, {"LONG", adInteger, 4}, {"COUNTER", adInteger, 4},
        {"AUTOINCREMENT", adInteger, 4}, {"INT4", adInteger, 4}, {"SMALLINT", adSmallInt, 2}, {"SHORT", adSmallInt, 2},
        {"INT2", adSmallInt, 2}, {"TINYINT", adUnsignedTinyInt, 1}, {"BYTE", adUnsignedTinyInt, 1},
        {"BIGINT", adBigInt, 8}, {"INT8", adBigInt, 8}, {"REAL", adDouble, 8}, {"FLOAT", adDouble, 8},
        {"DOUBLE", adDouble, 8}, {"DOUBLE PRECISION", adDouble, 8}, {"SINGLE", adSingle, 4},
        {"CURRENCY", adCurrency, 8}, {"MONEY", adCurrency, 8}, {"DATETIME", adDate, 8}, {"DATE", adDate, 8},
        {"TIME", adDate, 8}, {"TIMESTAMP", adDate, 8}, {"BIT", adBoolean, 2}, {"BOOLEAN", adBoolean, 2},
        {"YESNO", adBoolean, 2}, {"LOGICAL", adBoolean, 2}, {"MEMO", adLongVarWChar, 536870910},
        {"LONGTEXT", adLongVarWChar, 536870910}, {"NOTE", adLongVarWChar, 536870910},
        {"LONGBINARY", adLongVarBinary, 1073741823}, {"OLEOBJECT", adLongVarBinary, 1073741823},
        {"BLOB", adLongVarBinary, 1073741823}, {"IMAGE", adLongVarBinary, 1073741823},
        {"BINARY", adBinary, 510}, {"VARBINARY", adVarBinary, 510}, {"DECIMAL", adNumeric, 19},
        {"NUMERIC", adNumeric, 19}, {"GUID", adGUID, 16}, {"UNIQUEIDENTIFIER", adGUID, 16},
        {"CHAR", adWChar, 255}, {"NCHAR", adWChar, 255},
    };
    for (const Name& n : exact) {
        if (t == n.name) {
            long s = n.size;
            if ((n.type == adWChar || n.type == adBinary || n.type == adVarBinary) && size > 0) s = size;
            return {n.type, s};
        }
    }
    if (has(t, "CHAR") || has(t, "TEXT") || has(t, "CLOB") || has(t, "STRING")) {
        if (size > 0) return {adVarWChar, size};
        return t == "TEXT" || has(t, "CLOB") ? TypeOf{adLongVarWChar, 536870910} : TypeOf{adVarWChar, 255};
    }
    if (has(t, "INT")) return {adInteger, 4};
    if (has(t, "BLOB")) return {adLongVarBinary, 1073741823};
    if (has(t, "REAL") || has(t, "FLOA") || has(t, "DOUB")) return {adDouble, 8};
    return {adNumeric, 19};
}

bool isFixed(long type)
{
    switch (type) {
    case adVarWChar: case adLongVarWChar: case adVarChar: case adLongVarChar: case adVarBinary: case adLongVarBinary:
        return false;
    default: return true;
    }
}

// "YYYY-MM-DD[ T]HH:MM:SS", "YYYY-MM-DD" or "HH:MM:SS" as an OLE date.
bool parseDateText(const char* s, double& out)
{
    DateParts p;
    int n = 0;
    if (std::sscanf(s, "%d-%d-%d%n", &p.year, &p.month, &p.day, &n) == 3) {
        s += n;
        if (*s == ' ' || *s == 'T') {
            if (std::sscanf(s + 1, "%d:%d:%d", &p.hour, &p.minute, &p.second) < 2) return false;
        }
    } else if (std::sscanf(s, "%d:%d:%d", &p.hour, &p.minute, &p.second) >= 2) {
        p.year = 1899, p.month = 12, p.day = 30;
    } else {
        return false;
    }
    if (!IsValidDateParts(p)) return false;
    out = OleDateFromParts(p);
    return true;
}

COleVariant storedValue(sqlite3_stmt* st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: {
        sqlite3_int64 v = sqlite3_column_int64(st, i);
        if (v >= INT32_MIN && v <= INT32_MAX) return COleVariant(static_cast<int32_t>(v));
        return COleVariant::I8(v);
    }
    case SQLITE_FLOAT: return COleVariant(sqlite3_column_double(st, i));
    case SQLITE_BLOB: {
        const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
        return COleVariant::Bytes(std::vector<uint8_t>(b, b + sqlite3_column_bytes(st, i)));
    }
    case SQLITE_NULL: return COleVariant::Null();
    default:
        return COleVariant(CString(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i)));
    }
}

// The value of column i as its ADO type presents it.
COleVariant columnValue(sqlite3_stmt* st, int i, long type)
{
    const int storage = sqlite3_column_type(st, i);
    if (storage == SQLITE_NULL) return COleVariant::Null();
    switch (type) {
    case adInteger: {
        // INTEGER affinity stores 64 bits whatever the declared name says: a
        // value beyond 32 bits is handed over whole rather than cut.
        if (storage == SQLITE_FLOAT) return storedValue(st, i);
        const sqlite3_int64 v = sqlite3_column_int64(st, i);
        if (v >= INT32_MIN && v <= INT32_MAX) return COleVariant(static_cast<int32_t>(v));
        return COleVariant::I8(v);
    }
    case adSmallInt: return COleVariant(static_cast<int16_t>(sqlite3_column_int(st, i)));
    case adUnsignedTinyInt: return COleVariant(static_cast<uint8_t>(sqlite3_column_int(st, i)));
    case adBigInt:
        // A real kept in the column (too large for 64 bits, or with a
        // fraction) stays the real it is.
        if (storage == SQLITE_FLOAT) return storedValue(st, i);
        return COleVariant::I8(sqlite3_column_int64(st, i));
    case adDouble: return COleVariant(sqlite3_column_double(st, i));
    case adSingle: return COleVariant(static_cast<float>(sqlite3_column_double(st, i)));
    case adBoolean: return COleVariant(sqlite3_column_int64(st, i) != 0);
    case adCurrency: {
        if (storage == SQLITE_TEXT) {
            Decimal d;
            if (Decimal::Parse(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), d)) {
                __int128 m = d.mantissa;
                for (int s = d.scale; s < 4; ++s) m *= 10;
                for (int s = d.scale; s > 4; --s) m /= 10;
                return COleVariant::Currency(static_cast<int64_t>(m));
            }
        }
        return COleVariant::Currency(static_cast<int64_t>(std::llround(sqlite3_column_double(st, i) * 10000.0)));
    }
    case adDate: {
        double d = 0;
        if (storage == SQLITE_TEXT) {
            if (parseDateText(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), d)) return COleVariant::Date(d);
            return storedValue(st, i);
        }
        return COleVariant::Date(sqlite3_column_double(st, i));
    }
    case adNumeric: {
        if (storage == SQLITE_BLOB) return storedValue(st, i);
        Decimal d;
        if (Decimal::Parse(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), d)) return COleVariant::FromDecimal(d);
        return storedValue(st, i);
    }
    case adLongVarBinary: case adVarBinary: case adBinary: {
        const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
        return COleVariant::Bytes(std::vector<uint8_t>(b, b + sqlite3_column_bytes(st, i)));
    }
    case adVarWChar: case adLongVarWChar: case adWChar: case adGUID:
        return COleVariant(CString(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i)));
    default: return storedValue(st, i);
    }
}

CString dateText(double ole)
{
    DateParts p = OleDateToParts(ole);
    CString s;
    s.Format("%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    return s;
}

// Texts and blobs are copied unless `keep` says the values outlive the
// statement's run (its bindings are cleared right after).
void bindAll(sqlite3* db, sqlite3_stmt* st, const std::vector<COleVariant>& params, bool keep = false)
{
    const sqlite3_destructor_type copy = keep ? SQLITE_STATIC : SQLITE_TRANSIENT;
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
        throw AdoError(AdoE_BadArguments, "SQLite", "The statement's parameters and the values given do not match.");
    for (int k = 0; k < static_cast<int>(params.size()); ++k) {
        const COleVariant& v = params[static_cast<size_t>(k)];
        int rc = SQLITE_OK;
        const int i = k + 1;
        switch (v.vt) {
        case VT_EMPTY: case VT_NULL: rc = sqlite3_bind_null(st, i); break;
        case VT_I2: rc = sqlite3_bind_int(st, i, v.iVal); break;
        case VT_I4: case VT_INT: rc = sqlite3_bind_int(st, i, v.lVal); break;
        case VT_I8: rc = sqlite3_bind_int64(st, i, v.llVal); break;
        case VT_UI1: rc = sqlite3_bind_int(st, i, v.bVal); break;
        case VT_I1: rc = sqlite3_bind_int(st, i, v.cVal); break;
        case VT_UI2: rc = sqlite3_bind_int(st, i, v.uiVal); break;
        case VT_UI4: case VT_UINT: rc = sqlite3_bind_int64(st, i, v.ulVal); break;
        case VT_UI8: rc = sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(v.ullVal)); break;
        case VT_R4: rc = sqlite3_bind_double(st, i, v.fltVal); break;
        case VT_R8: rc = sqlite3_bind_double(st, i, v.dblVal); break;
        case VT_BOOL: rc = sqlite3_bind_int(st, i, v.boolVal ? 1 : 0); break;
        case VT_CY: {
            Decimal d{v.cyVal, 4};
            rc = sqlite3_bind_text(st, i, d.ToString().c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        case VT_DECIMAL: rc = sqlite3_bind_text(st, i, v.decVal.ToString().c_str(), -1, SQLITE_TRANSIENT); break;
        case VT_DATE: rc = sqlite3_bind_text(st, i, dateText(v.date).c_str(), -1, SQLITE_TRANSIENT); break;
        case VT_BSTR: rc = sqlite3_bind_text(st, i, v.strVal.c_str(), v.strVal.GetLength(), copy); break;
        case VT_ARRAY | VT_UI1: rc = sqlite3_bind_blob64(st, i, v.bytes.data(), v.bytes.size(), copy); break;
        default: throw AdoError(AdoE_BadArguments, "SQLite", "A parameter value of this type cannot be stored.");
        }
        if (rc != SQLITE_OK) raise(db, rc);
    }
}

bool isPragma(const char* sql)
{
    while (*sql == ' ' || *sql == '\t' || *sql == '\n' || *sql == '\r') ++sql;
    return strncasecmp(sql, "PRAGMA", 6) == 0;
}

struct Statement {
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

class SqliteCursor : public DbCursor {
public:
    // Takes the prepared statement, steps it once to learn the first row
    // (the types of undeclared columns come from it).
    SqliteCursor(std::shared_ptr<sqlite3> db, sqlite3_stmt* st) : m_db(std::move(db)), m_st(st)
    {
        try {
            step();
        } catch (...) {
            // No destructor runs for a cursor that is not made: a statement
            // left unfinalized would keep the connection open for good.
            sqlite3_finalize(m_st);
            throw;
        }
        const int n = sqlite3_column_count(m_st);
        m_fields.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            FieldInfo& f = m_fields[static_cast<size_t>(i)];
            f.name = sqlite3_column_name(m_st, i);
            TypeOf t = typeOfDeclared(sqlite3_column_decltype(m_st, i));
            if (t.type == adEmpty) {
                switch (m_hasRow ? sqlite3_column_type(m_st, i) : SQLITE_TEXT) {
                case SQLITE_INTEGER: {
                    sqlite3_int64 v = sqlite3_column_int64(m_st, i);
                    t = v >= INT32_MIN && v <= INT32_MAX ? TypeOf{adInteger, 4} : TypeOf{adBigInt, 8};
                    break;
                }
                case SQLITE_FLOAT: t = {adDouble, 8}; break;
                case SQLITE_BLOB: t = {adLongVarBinary, 1073741823}; break;
                default: t = {adVarWChar, 255}; break;
                }
                m_undeclared.push_back(i);
            }
            f.type = t.type;
            f.definedSize = t.size;
            f.attributes = adFldIsNullable | adFldMayBeNull;
            if (isFixed(t.type)) f.attributes |= adFldFixed;
            if (t.type == adLongVarWChar || t.type == adLongVarBinary) f.attributes |= adFldLong;
            const char* table = sqlite3_column_table_name(m_st, i);
            const char* column = sqlite3_column_origin_name(m_st, i);
            if (table && column) {
                f.baseTable = table;
                f.attributes |= adFldUpdatable;
                int notNull = 0, pk = 0, autoinc = 0;
                if (sqlite3_table_column_metadata(m_db.get(), sqlite3_column_database_name(m_st, i), table, column,
                                                  nullptr, nullptr, &notNull, &pk, &autoinc) == SQLITE_OK) {
                    if (notNull || pk) f.attributes &= ~(adFldIsNullable | adFldMayBeNull);
                    if (pk) f.attributes |= adFldKeyColumn;
                }
            }
            if (t.type == adNumeric) f.precision = 19;
            else if (t.type == adDouble) f.precision = 15;
            else if (t.type == adInteger) f.precision = 10;
        }
    }
    ~SqliteCursor() override { sqlite3_finalize(m_st); }

    const std::vector<FieldInfo>& Fields() const override { return m_fields; }

    bool Fetch(std::vector<COleVariant>& row) override
    {
        if (m_pending) m_pending = false;
        else if (m_hasRow) step();
        if (!m_hasRow) return false;
        const size_t n = m_fields.size();
        row.resize(n);
        for (size_t i = 0; i < n; ++i) row[i] = columnValue(m_st, static_cast<int>(i), m_fields[i].type);
        for (int i : m_undeclared) row[static_cast<size_t>(i)] = storedValue(m_st, i);
        return true;
    }

private:
    void step()
    {
        int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW) {
            m_hasRow = true;
        } else if (rc == SQLITE_DONE) {
            m_hasRow = false;
        } else {
            m_hasRow = false;
            raise(m_db.get(), rc);
        }
    }

    std::shared_ptr<sqlite3> m_db;
    sqlite3_stmt* m_st;
    std::vector<FieldInfo> m_fields;
    std::vector<int> m_undeclared;
    bool m_hasRow = false;
    bool m_pending = true;  // the first row was stepped by the constructor
};

// The files that a load of this process turned to a write-ahead log. Each
// goes back to its rollback journal once the last connection to it is gone
// (leaving the log needs the file to itself), so that the stored file is in
// the mode it had and no -wal or -shm file stays beside it.
std::mutex& walMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string>& walFiles()
{
    static std::set<std::string> files;
    return files;
}

// How many sessions of this program have each file open: another session
// of the program may be idle between two of its statements, and leaving the
// log would not wait for it.
std::map<std::string, int>& openSessions()
{
    static std::map<std::string, int> counts;
    return counts;
}

// Runs a journal_mode pragma: the step's result code, and in mode the mode
// it answers ("" when there is none).
int journalModePragma(sqlite3* db, const char* sql, std::string& mode)
{
    mode.clear();
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) mode = text;
    sqlite3_finalize(st);
    return rc;
}

// A write-ahead log shares its index through memory mapped by every
// program using the file, which a network file system does not share.
bool sharesMemoryMaps(const char* file)
{
    struct statfs fs;
    if (::statfs(file, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x01021997UL:  // 9P
    case 0x65735546UL:  // FUSE
    case 0x73757245UL:  // Coda
    case 0x564C:        // NCP
        return false;
    default: return true;
    }
}

void sessionOpened(const std::string& file)
{
    if (file.empty()) return;
    std::lock_guard<std::mutex> lock(walMutex());
    ++openSessions()[file];
}

// Puts a file that a load turned to a write-ahead log back to its rollback
// journal once the last session of this program on it has closed. Another
// program's connection idle between two transactions follows the change at
// its next one; one in a transaction is waited for up to the session's lock
// wait (as a commit in the rollback journal would have waited for it), at
// most a minute (a closing connection is no commit that fails when it
// cannot wait), and past that the file stays with its log, whole, until
// this program closes a session on it again.
void sessionClosed(const std::string& file, int waitMs)
{
    if (file.empty()) return;
    {
        std::lock_guard<std::mutex> lock(walMutex());
        auto it = openSessions().find(file);
        if (it != openSessions().end() && --it->second <= 0) openSessions().erase(it);
        if (openSessions().count(file) || !walFiles().count(file)) return;
    }
    sqlite3* raw = nullptr;
    bool restored = false;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        // Leaving the log does not wait through the busy handler.
        for (int waited = 0;; waited += 10) {
            std::string mode;
            const int rc = journalModePragma(raw, "PRAGMA main.journal_mode = DELETE", mode);
            restored = rc == SQLITE_ROW && mode == "delete";
            if (restored || ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) ||
                waited >= std::min(waitMs, 60000))
                break;
            sqlite3_sleep(10);
        }
    }
    sqlite3_close_v2(raw);
    if (!restored) return;
    std::lock_guard<std::mutex> lock(walMutex());
    walFiles().erase(file);
}

class SqliteSession : public DbSession {
public:
    SqliteSession(std::shared_ptr<sqlite3> db, DbKind kind) : m_db(std::move(db)), m_kind(kind)
    {
        m_file = fileName();
        sessionOpened(m_file);
    }

    DbKind Kind() const override { return m_kind; }

    void Close() override
    {
        clearCache();
        leaveNoJournal();
        release();
    }
    ~SqliteSession() override
    {
        clearCache();
        leaveNoJournal();
        release();
    }

    void setLockWait(int ms) { m_lockWaitMs = ms; }

    // Commits through a write-ahead log from now on (until the file's last
    // connection goes): one sync of the log per commit instead of the
    // rollback journal's five, and the other connections' reads no longer
    // look for a hot journal at each statement. False where the file stays with
    // its rollback journal.
    bool useWriteAheadLog()
    {
        if (m_file.empty() || !sqlite3_get_autocommit(db()) || !sharesMemoryMaps(m_file.c_str())) return false;
        std::string mode;
        if (journalModePragma(db(), "PRAGMA main.journal_mode = WAL", mode) != SQLITE_ROW || mode != "wal")
            return false;
        std::lock_guard<std::mutex> lock(walMutex());
        walFiles().insert(m_file);
        return true;
    }

    int64_t LastInsertRowId() override { return sqlite3_last_insert_rowid(db()); }

    void BeginTrans() override { run("BEGIN"); }
    void CommitTrans() override { run("COMMIT"); }
    void RollbackTrans() override
    {
        // A transaction already ended by a statement of the caller's leaves
        // nothing to roll back.
        if (sqlite3_get_autocommit(db())) return;
        run("ROLLBACK");
    }

    void SetIsolationLevel(long level) override
    {
        // SQLite transactions are serializable; a reader may see uncommitted
        // data only of its own connection. Levels are accepted as a request
        // for at least that isolation.
        if (level != adXactUnspecified && level != adXactChaos && level != adXactReadUncommitted &&
            level != adXactReadCommitted && level != adXactRepeatableRead && level != adXactSerializable)
            throw AdoError(AdoE_BadArguments, "SQLite", "Unknown isolation level.");
        db();
    }

    long Execute(const CString& sql, const std::vector<COleVariant>& params) override
    {
        sqlite3* d = db();
        // Statements run again and again (a recordset's inserts and updates)
        // are prepared once.
        auto cached = m_cache.find(sql.str());
        if (cached != m_cache.end()) {
            sqlite3_stmt* st = cached->second;
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            // The values stay with the caller while the statement runs; the
            // statement lets go of them before this returns.
            struct Unbind {
                sqlite3_stmt* st;
                ~Unbind()
                {
                    sqlite3_reset(st);
                    sqlite3_clear_bindings(st);
                }
            } unbind{st};
            bindAll(d, st, params, true);
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                sqlite3_reset(st);
                raise(d, rc);
            }
            sqlite3_reset(st);
            return sqlite3_column_count(st) == 0 && !sqlite3_stmt_readonly(st) ? static_cast<long>(sqlite3_changes(d)) : -1;
        }
        // Statements without values repeat too (the undo point of every
        // feature an edit writes, and its release); not a pragma, which
        // takes its effect when it is prepared rather than when it runs.
        if (!params.empty() || !isPragma(sql.c_str())) {
            sqlite3_stmt* st = nullptr;
            const char* tail = nullptr;
            if (sqlite3_prepare_v2(d, sql.c_str(), sql.GetLength(), &st, &tail) == SQLITE_OK && st &&
                CString(tail).Trim().IsEmpty()) {
                if (m_cache.size() >= 32) {
                    sqlite3_finalize(m_cache.begin()->second);
                    m_cache.erase(m_cache.begin());
                }
                m_cache.emplace(sql.str(), st);
                return Execute(sql, params);
            }
            sqlite3_finalize(st);
        }
        const char* tail = sql.c_str();
        const char* end = tail + sql.GetLength();
        long affected = -1;
        bool first = true;
        while (tail < end) {
            Statement s;
            int rc = sqlite3_prepare_v2(d, tail, static_cast<int>(end - tail), &s.st, &tail);
            if (rc != SQLITE_OK) raise(d, rc);
            if (!s.st) break;  // only blanks or comments left
            bindAll(d, s.st, first ? params : std::vector<COleVariant>{});
            first = false;
            while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) raise(d, rc);
            if (!sqlite3_stmt_readonly(s.st) && sqlite3_column_count(s.st) == 0) affected = sqlite3_changes(d);
        }
        return affected;
    }

    std::unique_ptr<DbCursor> Query(const CString& sql, const std::vector<COleVariant>& params) override
    {
        sqlite3* d = db();
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(d, sql.c_str(), sql.GetLength(), &st, &tail);
        if (rc != SQLITE_OK) raise(d, rc);
        if (!st) throw AdoError(AdoE_Fail, "SQLite", "The command text holds no statement.");
        try {
            // A query is one statement: anything after it but blanks,
            // semicolons and comments is refused, never dropped in silence.
            const char* end = sql.c_str() + sql.GetLength();
            while (tail && tail < end) {
                sqlite3_stmt* more = nullptr;
                const char* next = nullptr;
                const int mrc = sqlite3_prepare_v2(d, tail, static_cast<int>(end - tail), &more, &next);
                sqlite3_finalize(more);
                if (mrc != SQLITE_OK || more)
                    throw AdoError(AdoE_Fail, "SQLite", "The command text holds more than one statement.");
                if (next == tail) break;
                tail = next;
            }
            bindAll(d, st, params);
        } catch (...) {
            sqlite3_finalize(st);
            throw;
        }
        return std::make_unique<SqliteCursor>(m_db, st);
    }

    void RefreshCache() override
    {
        // Each SQLite statement already reads what other connections have
        // committed; reading the schema version makes a changed schema known.
        run("PRAGMA schema_version");
    }

    std::vector<CatalogTable> Tables() override
    {
        std::vector<CatalogTable> out;
        auto c = Query("SELECT name, type FROM sqlite_master WHERE type IN ('table','view') ORDER BY rowid", {});
        std::vector<COleVariant> row;
        while (c->Fetch(row)) {
            CString name = row[0].strVal;
            CString type = row[1].strVal == "view" ? "VIEW" : name.Left(7) == "sqlite_" ? "SYSTEM TABLE" : "TABLE";
            out.push_back({name, type});
        }
        return out;
    }

    std::vector<CatalogIndex> Indexes(const CString& table) override
    {
        std::vector<CatalogIndex> out;
        auto list = Query("SELECT name, \"unique\", origin FROM pragma_index_list(?)", {COleVariant(table)});
        std::vector<COleVariant> row;
        while (list->Fetch(row)) {
            CatalogIndex ix;
            ix.name = row[0].strVal;
            ix.unique = row[1].lVal != 0;
            ix.primaryKey = row[2].strVal == "pk";
            out.push_back(ix);
        }
        for (CatalogIndex& ix : out) {
            auto cols = Query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {COleVariant(ix.name)});
            while (cols->Fetch(row)) ix.columns.push_back(row[0].strVal);
        }
        // An INTEGER PRIMARY KEY is the table's row identity and has no index
        // of its own: it is listed as the primary key all the same.
        if (std::none_of(out.begin(), out.end(), [](const CatalogIndex& ix) { return ix.primaryKey; })) {
            CatalogIndex key;
            auto cols = Query("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk", {COleVariant(table)});
            while (cols->Fetch(row)) key.columns.push_back(row[0].strVal);
            if (!key.columns.empty()) {
                key.name = "PrimaryKey";
                key.primaryKey = key.unique = true;
                key.indexNulls = 1;
                out.insert(out.begin(), key);
            }
        }
        return out;
    }

private:
    sqlite3* db()
    {
        if (!m_db) throw AdoError(AdoE_ObjectClosed, "SQLite", "Operation is not allowed when the object is closed.");
        return m_db.get();
    }

    void run(const char* sql)
    {
        char* err = nullptr;
        int rc = sqlite3_exec(db(), sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            CString d = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            throw AdoError(AdoE_Fail, "SQLite", d);
        }
    }

    // A connection that kept its rollback journal from one transaction to
    // the next (to spare the file's creation and removal at every commit)
    // removes it when it goes, as a connection in the usual mode would have.
    void leaveNoJournal()
    {
        if (!m_db || !sqlite3_get_autocommit(m_db.get())) return;
        std::string mode;
        journalModePragma(m_db.get(), "PRAGMA main.journal_mode", mode);
        if (mode == "persist" || mode == "truncate") sqlite3_exec(m_db.get(), "PRAGMA main.journal_mode = DELETE", nullptr, nullptr, nullptr);
    }

    void release()
    {
        m_db.reset();
        std::string file;
        file.swap(m_file);
        sessionClosed(file, m_lockWaitMs);
    }

    std::string fileName()
    {
        const char* file = m_db ? sqlite3_db_filename(m_db.get(), "main") : nullptr;
        return file ? std::string(file) : std::string();
    }

    void clearCache()
    {
        for (auto& [text, st] : m_cache) sqlite3_finalize(st);
        m_cache.clear();
    }

    std::shared_ptr<sqlite3> m_db;
    DbKind m_kind;
    std::string m_file;  // counted among the file's open sessions until closed
    int m_lockWaitMs = 0;
    std::map<std::string, sqlite3_stmt*> m_cache;
};

}  // namespace

bool UseWriteAheadLogForLoad(DbSession& session)
{
    auto* sqlite = dynamic_cast<SqliteSession*>(&session);
    return sqlite && sqlite->useWriteAheadLog();
}

std::shared_ptr<DbSession> WrapSqliteConnection(std::shared_ptr<sqlite3> db, DbKind kind)
{
    return std::make_shared<SqliteSession>(std::move(db), kind);
}

std::shared_ptr<DbSession> OpenSqliteSession(const CString& path, const OpenOptions& options, DbKind kind)
{
    const std::string file = vortana::ResolvePath(path.str()).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw AdoError(AdoE_Fail, "SQLite", "Could not find the database file '" + path + "'.");
    const int flags = (options.mode == adModeRead ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    std::shared_ptr<sqlite3> db(raw, [](sqlite3* d) { sqlite3_close_v2(d); });
    if (rc != SQLITE_OK) raise(raw, rc, "Cannot open the database");
    sqlite3_extended_result_codes(raw, 1);
    const int lockWait = options.commandTimeout > 0 ? static_cast<int>(options.commandTimeout * 1000) : 1 << 30;
    sqlite3_busy_timeout(raw, lockWait);
    // Opening is lazy in SQLite: read the schema now so that a file that is
    // no database fails here rather than at the first statement.
    rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) raise(raw, rc, "Cannot open the database");
    auto session = std::make_shared<SqliteSession>(std::move(db), kind);
    session->setLockWait(lockWait);
    return session;
}

}  // namespace vortana::db
