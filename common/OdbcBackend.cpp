// Server databases through unixODBC. Texts travel as UTF-16 (SQL_C_WCHAR) so
// that the driver's own character set does not matter; numbers, dates and
// bytes in their C types.
#include "Encoding.h"
#include <langinfo.h>
#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cctype>
#include <iterator>
#include <list>
#include <unordered_map>
#include <memory>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>

#include "DateTime.h"
#include "DbBackend.h"

namespace vortana::db {

namespace {

std::u16string toUtf16(const std::string& s) { return Utf8ToUtf16(s); }
std::string toUtf8(const char16_t* s, size_t n) { return Utf16ToUtf8(std::u16string_view(s, n)); }

SQLWCHAR* w(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// The diagnostic records of a handle as one text.
CString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    CString text;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR msg[1024] = {};
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, msg, 1024, &len))) break;
        if (!text.IsEmpty()) text += " ";
        text += "[" + CString(toUtf8(reinterpret_cast<const char16_t*>(state), 5)) + "] " +
                CString(toUtf8(reinterpret_cast<const char16_t*>(msg), std::min<size_t>(static_cast<size_t>(len), 1023)));
    }
    return text.IsEmpty() ? CString("The ODBC driver reported a failure without a message.") : text;
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    if (!SQL_SUCCEEDED(rc)) throw AdoError(AdoE_Fail, "ODBC", diagnostics(type, handle));
}

SQLHENV environment()
{
    static SQLHENV env = [] {
        SQLHENV e = SQL_NULL_HENV;
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e)))
            SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return e;
    }();
    return env;
}

long adoTypeOf(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_INTEGER: return adInteger;
    case SQL_SMALLINT: return adSmallInt;
    case SQL_TINYINT: return adUnsignedTinyInt;
    case SQL_BIGINT: return adBigInt;
    case SQL_REAL: return adSingle;
    case SQL_FLOAT: case SQL_DOUBLE: return adDouble;
    case SQL_DECIMAL: case SQL_NUMERIC: return adNumeric;
    case SQL_CHAR: return adChar;
    case SQL_VARCHAR: return adVarChar;
    case SQL_LONGVARCHAR: return adLongVarChar;
    case SQL_WCHAR: return adWChar;
    case SQL_WVARCHAR: return adVarWChar;
    case SQL_WLONGVARCHAR: return adLongVarWChar;
    case SQL_TYPE_DATE: case SQL_DATE: return adDBDate;
    case SQL_TYPE_TIME: case SQL_TIME: return adDBTime;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return adDBTimeStamp;
    case SQL_BIT: return adBoolean;
    case SQL_BINARY: return adBinary;
    case SQL_VARBINARY: return adVarBinary;
    case SQL_LONGVARBINARY: return adLongVarBinary;
    case SQL_GUID: return adGUID;
    default: return adVarWChar;
    }
}

bool isLongType(long t) { return t == adLongVarChar || t == adLongVarWChar || t == adLongVarBinary; }

struct StatementCache;

// A handle freed with its owner; a connection handle is disconnected first,
// once nothing (session or open result) uses it any more.
struct Handle {
    SQLSMALLINT type;
    SQLHANDLE h = SQL_NULL_HANDLE;
    bool connected = false;
    bool utf8Text = false;  // the driver hands texts over as UTF-8 in SQL_C_CHAR
    bool postgres = false;  // a connection to a PostgreSQL server
    // A statement: the text it is prepared with when it may be kept for the
    // next run of the same text, and the state of the connection's cache it
    // was prepared under.
    std::string key;
    uint64_t generation = 0;
    // A connection: its prepared statements kept for their next run.
    std::unique_ptr<StatementCache> cache;
    explicit Handle(SQLSMALLINT t) : type(t) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The prepared statements of one connection that are not running, by their
// text, the most recently used first. The PostgreSQL driver prepares a
// statement with parameters on the server and drops it again when its
// handle is freed (a savepoint and a DEALLOCATE each time, besides the
// parse): a statement run again and again — the look-ups and updates of
// every commit — is prepared once per connection instead. A statement that
// changes the schema empties the cache (a kept plan whose result changes
// shape would fail), and the cache goes with the connection.
struct StatementCache {
    static constexpr size_t kLimit = 64;
    uint64_t generation = 1;
    std::list<std::unique_ptr<Handle>> idle;
    std::unordered_map<std::string, std::list<std::unique_ptr<Handle>>::iterator> byText;

    // The idle statement prepared with this text, taken out of the cache;
    // null when there is none.
    std::unique_ptr<Handle> take(const std::string& sql)
    {
        auto it = byText.find(sql);
        if (it == byText.end()) return nullptr;
        std::unique_ptr<Handle> h = std::move(*it->second);
        idle.erase(it->second);
        byText.erase(it);
        return h;
    }

    // A statement that has run back into the cache, its results closed and
    // its buffers unbound; freed instead when it cannot be kept.
    void giveBack(std::unique_ptr<Handle> h)
    {
        if (!h || h->key.empty() || h->generation != generation || byText.count(h->key)) return;
        SQLHSTMT st = h->h;
        if (!SQL_SUCCEEDED(SQLFreeStmt(st, SQL_CLOSE)) || !SQL_SUCCEEDED(SQLFreeStmt(st, SQL_UNBIND)) ||
            !SQL_SUCCEEDED(SQLFreeStmt(st, SQL_RESET_PARAMS)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0)))
            return;
        const std::string key = h->key;
        idle.push_front(std::move(h));
        byText.emplace(key, idle.begin());
        if (idle.size() > kLimit) {
            byText.erase(idle.back()->key);
            idle.pop_back();
        }
    }

    void clear()
    {
        byText.clear();
        idle.clear();
        ++generation;
    }
};

Handle::~Handle()
{
    cache.reset();  // its statements before the connection
    if (connected) SQLDisconnect(h);
    // A statement's cursor is closed before the handle goes: psqlODBC
    // keeps the result it described for a prepared statement that never
    // ran (column count, names) past the handle's free otherwise.
    if (h && type == SQL_HANDLE_STMT) SQLFreeStmt(h, SQL_CLOSE);
    if (h) SQLFreeHandle(type, h);
}

// A statement handed back to its connection's cache when its owner is done
// with it.
void recycle(Handle& dbc, std::unique_ptr<Handle> st)
{
    if (dbc.cache && st && !st->key.empty()) dbc.cache->giveBack(std::move(st));
}

// Parameter buffers that live until the statement has run.
struct Bound {
    std::u16string text;
    std::vector<uint8_t> bytes;
    SQL_TIMESTAMP_STRUCT ts{};
    int64_t i = 0;
    double d = 0;
    SQLLEN ind = 0;
};

void bindParams(SQLHSTMT st, const std::vector<COleVariant>& params, std::vector<Bound>& store)
{
    store.resize(params.size());
    for (size_t k = 0; k < params.size(); ++k) {
        const COleVariant& v = params[k];
        Bound& b = store[k];
        const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(k + 1);
        SQLRETURN rc = SQL_SUCCESS;
        switch (v.vt) {
        case VT_EMPTY: case VT_NULL:
            b.ind = SQL_NULL_DATA;
            rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &b.ind);
            break;
        case VT_I2: case VT_I4: case VT_INT: case VT_I8: case VT_UI1: case VT_I1: case VT_UI2: case VT_UI4: case VT_UINT:
        case VT_BOOL:
            b.i = v.vt == VT_I2 ? v.iVal : v.vt == VT_I8 ? v.llVal : v.vt == VT_UI1 ? v.bVal : v.vt == VT_I1 ? v.cVal
                : v.vt == VT_UI2 ? v.uiVal : v.vt == VT_UI4 || v.vt == VT_UINT ? static_cast<int64_t>(v.ulVal)
                : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : v.lVal;
            rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.i, 0, nullptr);
            break;
        case VT_R4: case VT_R8:
            b.d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
            rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.d, 0, nullptr);
            break;
        case VT_DATE: {
            DateParts p = OleDateToParts(v.date);
            b.ts.year = static_cast<SQLSMALLINT>(p.year);
            b.ts.month = static_cast<SQLUSMALLINT>(p.month);
            b.ts.day = static_cast<SQLUSMALLINT>(p.day);
            b.ts.hour = static_cast<SQLUSMALLINT>(p.hour);
            b.ts.minute = static_cast<SQLUSMALLINT>(p.minute);
            b.ts.second = static_cast<SQLUSMALLINT>(p.second);
            rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &b.ts, 0, nullptr);
            break;
        }
        case VT_ARRAY | VT_UI1: {
            b.bytes = v.bytes;
            b.ind = static_cast<SQLLEN>(b.bytes.size());
            // An empty value still needs a buffer: the PostgreSQL driver
            // refuses a null one, even for no bytes at all.
            static unsigned char noBytes = 0;
            rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                  std::max<SQLULEN>(1, b.bytes.size()), 0,
                                  b.bytes.empty() ? &noBytes : b.bytes.data(), b.ind, &b.ind);
            break;
        }
        case VT_CY: case VT_DECIMAL: case VT_BSTR: default: {
            CString text = v.vt == VT_CY ? Decimal{v.cyVal, 4}.ToString() : v.vt == VT_DECIMAL ? v.decVal.ToString() : v.strVal;
            if (v.vt != VT_BSTR && v.vt != VT_CY && v.vt != VT_DECIMAL)
                throw AdoError(AdoE_BadArguments, "ODBC", "A parameter value of this type cannot be sent.");
            b.text = toUtf16(text.str());
            b.ind = static_cast<SQLLEN>(b.text.size() * sizeof(char16_t));
            const SQLSMALLINT sqlType = v.vt == VT_BSTR ? SQL_WVARCHAR : SQL_NUMERIC;
            rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, std::max<SQLULEN>(1, b.text.size()),
                                  v.vt == VT_DECIMAL ? v.decVal.scale : v.vt == VT_CY ? 4 : 0, w(b.text), b.ind, &b.ind);
            break;
        }
        }
        check(rc, SQL_HANDLE_STMT, st);
    }
}

// Whether SQL_C_CHAR texts arrive as the server's UTF-8 bytes, unconverted:
// true of the PostgreSQL Unicode driver, whose client encoding is UTF-8.
// Reading texts that way spares the driver's conversion to UTF-16 and ours
// back to UTF-8.
bool passesUtf8Text(SQLHDBC dbc)
{
    // Under a locale of another character set the driver may convert
    // SQL_C_CHAR texts to it; there texts stay UTF-16.
    const std::string codeset = nl_langinfo(CODESET);
    if (codeset != "UTF-8" && codeset != "ANSI_X3.4-1968") return false;
    char name[256] = {};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoA(dbc, SQL_DRIVER_NAME, name, sizeof name, &len))) return false;
    const std::string driver(name, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), sizeof name - 1));
    if (driver.rfind("psqlodbcw", 0) != 0) return false;
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return false;
    bool utf8 = false;
    char value[64] = {};
    SQLLEN ind = 0;
    if (SQL_SUCCEEDED(SQLExecDirectA(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SHOW client_encoding")), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, value, sizeof value, &ind)) && ind > 0)
        utf8 = std::string(value) == "UTF8";
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return utf8;
}

// The columns of a statement's result as the driver describes them, with
// their SQL types. Without origins the columns' updatability and base
// tables are not asked for: the PostgreSQL driver looks those up in the
// server's catalogue, three round trips for each new statement.
void describeColumns(SQLHSTMT st, std::vector<FieldInfo>& fields, std::vector<SQLSMALLINT>& sqlTypes,
                     bool origins = true)
{
    SQLSMALLINT n = 0;
    check(SQLNumResultCols(st, &n), SQL_HANDLE_STMT, st);
    fields.assign(static_cast<size_t>(n), FieldInfo());
    sqlTypes.assign(static_cast<size_t>(n), 0);
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
        SQLWCHAR name[512] = {};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        check(SQLDescribeColW(st, i, name, 511, &nameLen, &type, &size, &digits, &nullable), SQL_HANDLE_STMT, st);
        FieldInfo& f = fields[i - 1];
        f.name = toUtf8(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(std::min<SQLSMALLINT>(nameLen, 511)));
        f.type = adoTypeOf(type);
        sqlTypes[i - 1] = type;
        f.definedSize = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(size);
        if (f.type == adInteger) f.definedSize = 4;
        else if (f.type == adSmallInt) f.definedSize = 2;
        else if (f.type == adBigInt || f.type == adDouble || f.type == adDBTimeStamp) f.definedSize = 8;
        if (f.type == adNumeric || f.type == adDecimal) {
            f.precision = static_cast<int>(size);
            f.scale = digits;
        }
        if (nullable != SQL_NO_NULLS) f.attributes |= adFldIsNullable | adFldMayBeNull;
        if (isLongType(f.type)) f.attributes |= adFldLong;
        if (!origins) continue;
        SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
        if (SQL_SUCCEEDED(SQLColAttributeW(st, i, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable)))
            f.attributes |= updatable == SQL_ATTR_READONLY ? 0L : updatable == SQL_ATTR_WRITE ? long{adFldUpdatable} : long{adFldUnknownUpdatable};
        SQLWCHAR table[256] = {};
        SQLSMALLINT tableLen = 0;
        if (SQL_SUCCEEDED(SQLColAttributeW(st, i, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &tableLen, nullptr)))
            f.baseTable = toUtf8(reinterpret_cast<const char16_t*>(table),
                                 std::min<size_t>(static_cast<size_t>(tableLen) / sizeof(SQLWCHAR), 255));
    }
}

class OdbcCursor : public DbCursor {
public:
    OdbcCursor(std::shared_ptr<Handle> dbc, std::unique_ptr<Handle> stmt, bool origins = true)
        : m_dbc(std::move(dbc)), m_stmt(std::move(stmt))
    {
        SQLHSTMT st = m_stmt->h;
        describeColumns(st, m_fields, m_sqlTypes, origins);
        bindFixedColumns();
        // Drivers that read the whole result at execution count it already.
        SQLLEN rows = -1;
        if (SQL_SUCCEEDED(SQLRowCount(st, &rows)) && rows > 0 && rows < 0x7FFFFFFF) m_rowHint = static_cast<long>(rows);
    }

    ~OdbcCursor() override { release(); }

    const std::vector<FieldInfo>& Fields() const override { return m_fields; }
    long RowCountHint() const override { return m_rowHint; }

    bool Fetch(std::vector<COleVariant>& row) override
    {
        if (!m_stmt) return false;
        SQLHSTMT st = m_stmt->h;
        if (m_pos >= m_got) {
            // The next block of rows straight into the bound arrays.
            m_got = 0;
            m_pos = 0;
            SQLRETURN rc = SQLFetch(st);
            if (rc == SQL_NO_DATA) {
                release();
                return false;
            }
            check(rc, SQL_HANDLE_STMT, st);
            if (m_countless) m_got = 1;
            if (m_got == 0) {
                release();
                return false;
            }
            for (SQLULEN r = 0; r < m_got; ++r)
                if (m_status[r] == SQL_ROW_ERROR) throw AdoError(AdoE_Fail, "ODBC", diagnostics(SQL_HANDLE_STMT, st));
        }
        const size_t r = m_pos++;
        row.resize(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i) {
            const Slot& b = m_slots[i];
            COleVariant& out = row[i];
            if (!b.bound) {
                if (m_block > 1)
                    check(SQLSetPos(st, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, st);
                out = value(st, static_cast<SQLUSMALLINT>(i + 1), m_fields[i].type);
                continue;
            }
            const SQLLEN ind = b.ind[r];
            if (ind == SQL_NULL_DATA) {
                scalar(out, VT_NULL);
                continue;
            }
            if (b.width) {
                const size_t unit = m_utf8 ? 1 : sizeof(char16_t);
                const size_t units = ind == SQL_NO_TOTAL ? b.width : static_cast<size_t>(ind) / unit;
                if (units >= b.width) {
                    // Longer than the buffer: read it whole from the driver.
                    if (m_block > 1)
                        check(SQLSetPos(st, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, st);
                    out = value(st, static_cast<SQLUSMALLINT>(i + 1), m_fields[i].type);
                } else if (m_utf8) {
                    const char* p = reinterpret_cast<const char*>(b.text.data()) + r * b.width;
                    const long type = m_fields[i].type;
                    if (type == adNumeric || type == adDecimal || type == adCurrency) {
                        out = textValue(CString(std::string_view(p, units)), type);
                    } else if (out.vt == VT_BSTR) {
                        out.strVal.str().assign(p, units);  // keeps the string's storage from the last row
                    } else {
                        out = COleVariant(std::string(p, units));
                    }
                } else {
                    const char16_t* p = reinterpret_cast<const char16_t*>(b.text.data()) + r * b.width;
                    out = textValue(CString(toUtf8(p, units)), m_fields[i].type);
                }
                continue;
            }
            switch (m_fields[i].type) {
            case adInteger: scalar(out, VT_I4).lVal = static_cast<int32_t>(b.i[r]); break;
            case adSmallInt: scalar(out, VT_I2).iVal = static_cast<int16_t>(b.i[r]); break;
            case adUnsignedTinyInt: scalar(out, VT_UI1).bVal = static_cast<uint8_t>(b.i[r]); break;
            case adBoolean: scalar(out, VT_BOOL).boolVal = b.i[r] != 0; break;
            case adBigInt: scalar(out, VT_I8).llVal = b.i[r]; break;
            case adSingle: scalar(out, VT_R4).fltVal = static_cast<float>(b.d[r]); break;
            case adDouble: scalar(out, VT_R8).dblVal = b.d[r]; break;
            default: scalar(out, VT_DATE).date = dateOf(b.ts[r], m_fields[i].type); break;
            }
        }
        return true;
    }

private:
    // The statement back to the connection's cache (or freed) once its rows
    // are read or no longer wanted.
    void release()
    {
        if (m_stmt) recycle(*m_dbc, std::move(m_stmt));
        m_stmt.reset();
    }

    // The row's variant made a plain value of the given type, reusing the
    // one of the previous row when it had that type already.
    static COleVariant& scalar(COleVariant& v, VARTYPE vt)
    {
        if (v.vt != vt) v = COleVariant();
        v.vt = vt;
        v.llVal = 0;
        return v;
    }

    // A bound column: one value a row of the block, read straight into these
    // arrays at each fetch.
    struct Slot {
        bool bound = false;
        std::vector<int64_t> i;
        std::vector<double> d;
        std::vector<SQL_TIMESTAMP_STRUCT> ts;
        std::vector<char16_t> text;  // a short text column's buffers, `width` units a row
        size_t width = 0;            // 0 when not a text
        std::vector<SQLLEN> ind;
    };

    // Binds the fixed-size columns and the short texts when the driver lets
    // the others (and a longer text) be read with SQLGetData after the
    // fetch; saves one driver call per value. When every column is bound,
    // rows come a block at a time.
    void bindFixedColumns()
    {
        m_slots.resize(m_fields.size());
        m_status.assign(1, SQL_ROW_SUCCESS);
        SQLUINTEGER ext = 0;
        SQLHDBC dbc = m_dbc->h;
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &ext, sizeof ext, nullptr)) || !(ext & SQL_GD_ANY_COLUMN) ||
            !(ext & SQL_GD_ANY_ORDER))
            return;
        SQLHSTMT st = m_stmt->h;
        m_utf8 = m_dbc->utf8Text;
        // The plan: which columns are bound, and the bytes a row takes.
        std::vector<size_t> widths(m_fields.size(), 0);
        std::vector<bool> bind(m_fields.size(), false);
        size_t rowBytes = 0;
        bool all = true;
        for (size_t i = 0; i < m_fields.size(); ++i) {
            switch (m_fields[i].type) {
            case adInteger: case adSmallInt: case adUnsignedTinyInt: case adBigInt: case adBoolean:
            case adSingle: case adDouble:
                bind[i] = true;
                rowBytes += 8 + sizeof(SQLLEN);
                break;
            case adDBDate: case adDBTime: case adDBTimeStamp:
                bind[i] = true;
                rowBytes += sizeof(SQL_TIMESTAMP_STRUCT) + sizeof(SQLLEN);
                break;
            case adChar: case adVarChar: case adWChar: case adVarWChar: case adNumeric: case adDecimal: case adCurrency: {
                // Short texts too, when a longer value can still be read
                // whole with SQLGetData after the fetch.
                const long size = m_fields[i].type == adNumeric || m_fields[i].type == adDecimal ? 64 : m_fields[i].definedSize;
                if (!(ext & SQL_GD_BOUND) || size <= 0 || size > 2000) break;
                // Room for every character at its longest, and the end mark.
                widths[i] = m_utf8 ? static_cast<size_t>(size) * 4 + 1 : static_cast<size_t>(size) * 2 + 2;
                bind[i] = true;
                rowBytes += (m_utf8 ? widths[i] : widths[i] * 2) + sizeof(SQLLEN);
                break;
            }
            default: break;
            }
            all = all && bind[i];
        }
        // A block when every value comes from the bound arrays and a longer
        // text can be reached by positioning on its row.
        m_block = 1;
        if (all && (ext & SQL_GD_BLOCK) && rowBytes > 0)
            m_block = std::clamp<size_t>((size_t{1} << 20) / rowBytes, 1, kBlockRows);
        if (m_block > 1 &&
            (!SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) ||
             !SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_block), 0))))
            m_block = 1;
        m_status.assign(m_block, SQL_ROW_SUCCESS);
        if (!SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &m_got, 0)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, m_status.data(), 0))) {
            // Without the count of rows fetched, one row at a time.
            if (m_block > 1) SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
            m_block = 1;
            m_countless = true;
        }
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (!bind[i]) continue;
            Slot& b = m_slots[i];
            b.ind.assign(m_block, 0);
            const SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
            SQLRETURN rc;
            if (widths[i]) {
                b.width = widths[i];
                if (m_utf8) {
                    b.text.resize((b.width * m_block + 1) / 2);
                    rc = SQLBindCol(st, col, SQL_C_CHAR, b.text.data(), static_cast<SQLLEN>(b.width), b.ind.data());
                } else {
                    b.text.resize(b.width * m_block);
                    rc = SQLBindCol(st, col, SQL_C_WCHAR, b.text.data(), static_cast<SQLLEN>(b.width * sizeof(char16_t)), b.ind.data());
                }
            } else {
                switch (m_fields[i].type) {
                case adSingle: case adDouble:
                    b.d.resize(m_block);
                    rc = SQLBindCol(st, col, SQL_C_DOUBLE, b.d.data(), 0, b.ind.data());
                    break;
                case adDBDate: case adDBTime: case adDBTimeStamp:
                    b.ts.resize(m_block);
                    rc = SQLBindCol(st, col, SQL_C_TYPE_TIMESTAMP, b.ts.data(), sizeof(SQL_TIMESTAMP_STRUCT), b.ind.data());
                    break;
                default:
                    b.i.resize(m_block);
                    rc = SQLBindCol(st, col, SQL_C_SBIGINT, b.i.data(), 0, b.ind.data());
                    break;
                }
            }
            b.bound = SQL_SUCCEEDED(rc);
            if (!b.bound) b.width = 0;
        }
    }

    static double dateOf(const SQL_TIMESTAMP_STRUCT& ts, long type)
    {
        DateParts p;
        if (type != adDBTime) {
            p.year = ts.year;
            p.month = ts.month;
            p.day = ts.day;
        }
        p.hour = ts.hour;
        p.minute = ts.minute;
        p.second = ts.second;
        return OleDateFromParts(p);
    }

    COleVariant value(SQLHSTMT st, SQLUSMALLINT col, long type)
    {
        SQLLEN ind = 0;
        switch (type) {
        case adInteger: case adSmallInt: case adUnsignedTinyInt: case adBigInt: case adBoolean: {
            int64_t v = 0;
            check(SQLGetData(st, col, SQL_C_SBIGINT, &v, 0, &ind), SQL_HANDLE_STMT, st);
            if (ind == SQL_NULL_DATA) return COleVariant::Null();
            if (type == adInteger) return COleVariant(static_cast<int32_t>(v));
            if (type == adSmallInt) return COleVariant(static_cast<int16_t>(v));
            if (type == adUnsignedTinyInt) return COleVariant(static_cast<uint8_t>(v));
            if (type == adBoolean) return COleVariant(v != 0);
            return COleVariant::I8(v);
        }
        case adSingle: case adDouble: {
            double v = 0;
            check(SQLGetData(st, col, SQL_C_DOUBLE, &v, 0, &ind), SQL_HANDLE_STMT, st);
            if (ind == SQL_NULL_DATA) return COleVariant::Null();
            return type == adSingle ? COleVariant(static_cast<float>(v)) : COleVariant(v);
        }
        case adDBDate: case adDBTime: case adDBTimeStamp: {
            SQL_TIMESTAMP_STRUCT ts{};
            check(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_HANDLE_STMT, st);
            if (ind == SQL_NULL_DATA) return COleVariant::Null();
            DateParts p;
            if (type != adDBTime) {
                p.year = ts.year;
                p.month = ts.month;
                p.day = ts.day;
            }
            p.hour = ts.hour;
            p.minute = ts.minute;
            p.second = ts.second;
            return COleVariant::Date(OleDateFromParts(p));
        }
        case adBinary: case adVarBinary: case adLongVarBinary: {
            std::vector<uint8_t> bytes;
            uint8_t buf[65536];
            for (;;) {
                SQLRETURN rc = SQLGetData(st, col, SQL_C_BINARY, buf, sizeof buf, &ind);
                if (rc == SQL_NO_DATA) break;
                check(rc, SQL_HANDLE_STMT, st);
                if (ind == SQL_NULL_DATA) return COleVariant::Null();
                size_t got = (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf)) ? sizeof buf : static_cast<size_t>(ind);
                bytes.insert(bytes.end(), buf, buf + got);
                if (rc == SQL_SUCCESS) break;
            }
            return COleVariant::Bytes(std::move(bytes));
        }
        default: {
            if (m_utf8) {
                std::string& text = m_bytes;
                text.clear();
                char buf[16384];
                for (;;) {
                    SQLRETURN rc = SQLGetData(st, col, SQL_C_CHAR, buf, sizeof buf, &ind);
                    if (rc == SQL_NO_DATA) break;
                    check(rc, SQL_HANDLE_STMT, st);
                    if (ind == SQL_NULL_DATA) return COleVariant::Null();
                    const size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)) ? sizeof buf - 1
                                                                                                         : static_cast<size_t>(ind);
                    text.append(buf, got);
                    if (rc == SQL_SUCCESS) break;
                }
                return textValue(CString(text), type);
            }
            std::u16string& text = m_text;
            text.clear();
            char16_t buf[4096];
            for (;;) {
                SQLRETURN rc = SQLGetData(st, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
                if (rc == SQL_NO_DATA) break;
                check(rc, SQL_HANDLE_STMT, st);
                if (ind == SQL_NULL_DATA) return COleVariant::Null();
                size_t chars = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                                   ? sizeof buf / sizeof(char16_t) - 1
                                   : static_cast<size_t>(ind) / sizeof(char16_t);
                text.append(buf, chars);
                if (rc == SQL_SUCCESS) break;
            }
            return textValue(CString(toUtf8(text.data(), text.size())), type);
        }
        }
    }

public:
    // A text as the column's type presents it.
    static COleVariant textValue(CString s, long type)
    {
        {
            if (type == adNumeric || type == adDecimal) {
                Decimal d;
                if (Decimal::Parse(s, d)) return COleVariant::FromDecimal(d);
            }
            if (type == adCurrency) {
                Decimal d;
                if (Decimal::Parse(s, d)) {
                    __int128 m = d.mantissa;
                    for (int k = d.scale; k < 4; ++k) m *= 10;
                    for (int k = d.scale; k > 4; --k) m /= 10;
                    return COleVariant::Currency(static_cast<int64_t>(m));
                }
            }
            return COleVariant(std::move(s));
        }
    }

    std::shared_ptr<Handle> m_dbc;
    std::unique_ptr<Handle> m_stmt;
    std::vector<FieldInfo> m_fields;
    std::vector<SQLSMALLINT> m_sqlTypes;
    static constexpr size_t kBlockRows = 256;

    std::vector<Slot> m_slots;  // fixed in place once bound
    std::vector<SQLUSMALLINT> m_status;  // each row of the block
    SQLULEN m_got = 0;                   // rows in the block
    size_t m_pos = 0;                    // the next of them to hand out
    size_t m_block = 1;
    bool m_countless = false;            // the driver does not count fetched rows
    bool m_utf8 = false;                 // texts read as UTF-8 bytes
    long m_rowHint = -1;                 // rows the driver counted at execution
    std::u16string m_text;
    std::string m_bytes;
};


// --- PostgreSQL results read straight from the server -----------------------
//
// The PostgreSQL driver copies a whole result into its own cache and
// converts every value again at each fetch, which costs more than the
// transfer itself. A plain query outside a transaction is therefore run on
// a second connection to the same server through libpq (loaded when first
// needed), and its text values are read here; the columns are still
// described by the driver, so fields look exactly as they do through it.
// Anything the second connection cannot answer in the same way (a session
// that changed its own state, a transaction, parameters, a column type
// other than numbers, texts and binary data, any failure) goes through the
// driver.

struct Libpq {
    decltype(&PQconnectdb) connectdb = nullptr;
    decltype(&PQstatus) status = nullptr;
    decltype(&PQfinish) finish = nullptr;
    decltype(&PQexec) exec = nullptr;
    decltype(&PQprepare) prepare = nullptr;
    decltype(&PQdescribePrepared) describePrepared = nullptr;
    decltype(&PQexecPrepared) execPrepared = nullptr;
    decltype(&PQresultStatus) resultStatus = nullptr;
    decltype(&PQclear) clear = nullptr;
    decltype(&PQnfields) nfields = nullptr;
    decltype(&PQftype) ftype = nullptr;
    decltype(&PQntuples) ntuples = nullptr;
    decltype(&PQgetvalue) getvalue = nullptr;
    decltype(&PQgetlength) getlength = nullptr;
    decltype(&PQgetisnull) getisnull = nullptr;
    decltype(&PQexecParams) execParams = nullptr;
    decltype(&PQputCopyData) putCopyData = nullptr;
    decltype(&PQputCopyEnd) putCopyEnd = nullptr;
    decltype(&PQgetCopyData) getCopyData = nullptr;
    decltype(&PQfreemem) freemem = nullptr;
    decltype(&PQgetResult) getResult = nullptr;
    decltype(&PQerrorMessage) errorMessage = nullptr;
    decltype(&PQresultErrorMessage) resultErrorMessage = nullptr;
    bool ok = false;
};

const Libpq& libpq()
{
    static const Libpq lib = [] {
        Libpq l;
        void* h = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!h) return l;
        bool all = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
            all = all && fn != nullptr;
        };
        get(l.connectdb, "PQconnectdb");
        get(l.status, "PQstatus");
        get(l.finish, "PQfinish");
        get(l.exec, "PQexec");
        get(l.prepare, "PQprepare");
        get(l.describePrepared, "PQdescribePrepared");
        get(l.execPrepared, "PQexecPrepared");
        get(l.resultStatus, "PQresultStatus");
        get(l.clear, "PQclear");
        get(l.nfields, "PQnfields");
        get(l.ftype, "PQftype");
        get(l.ntuples, "PQntuples");
        get(l.getvalue, "PQgetvalue");
        get(l.getlength, "PQgetlength");
        get(l.getisnull, "PQgetisnull");
        get(l.execParams, "PQexecParams");
        get(l.putCopyData, "PQputCopyData");
        get(l.putCopyEnd, "PQputCopyEnd");
        get(l.getCopyData, "PQgetCopyData");
        get(l.freemem, "PQfreemem");
        get(l.getResult, "PQgetResult");
        get(l.errorMessage, "PQerrorMessage");
        get(l.resultErrorMessage, "PQresultErrorMessage");
        l.ok = all;
        return l;
    }();
    return lib;
}

struct ResultFree {
    void operator()(PGresult* r) const
    {
        if (r) libpq().clear(r);
    }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

struct ConnFree {
    void operator()(PGconn* c) const
    {
        if (c) libpq().finish(c);
    }
};
using PgConn = std::unique_ptr<PGconn, ConnFree>;

// The libpq connection settings of an ODBC connection string that names
// only a server, port, database, user, password and SSL mode (a data source
// name or any other setting keeps everything on the driver): empty when it
// holds anything else. The password stays in memory only.
std::string libpqSettings(const std::string& odbc, long timeoutSeconds)
{
    static const std::pair<const char*, const char*> kKeys[] = {
        {"driver", ""}, {"server", "host"}, {"servername", "host"}, {"port", "port"}, {"database", "dbname"},
        {"uid", "user"}, {"username", "user"}, {"pwd", "password"}, {"password", "password"}, {"sslmode", "sslmode"},
    };
    std::string out;
    size_t i = 0;
    auto trim = [](std::string t) {
        const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    while (i < odbc.size()) {
        const size_t eq = odbc.find('=', i);
        if (eq == std::string::npos) {
            if (!trim(odbc.substr(i)).empty()) return {};
            break;
        }
        std::string key = trim(odbc.substr(i, eq - i));
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value;
        size_t j = eq + 1;
        while (j < odbc.size() && (odbc[j] == ' ' || odbc[j] == '\t')) ++j;
        if (j < odbc.size() && odbc[j] == '{') {
            // Braced: up to the closing brace, "}}" standing for one.
            for (++j;; ++j) {
                if (j >= odbc.size()) return {};
                if (odbc[j] == '}') {
                    if (j + 1 < odbc.size() && odbc[j + 1] == '}') {
                        value += '}';
                        ++j;
                        continue;
                    }
                    break;
                }
                value += odbc[j];
            }
            j = odbc.find(';', j);
            if (j == std::string::npos) j = odbc.size();
        } else {
            const size_t end = std::min(odbc.find(';', j), odbc.size());
            value = trim(odbc.substr(j, end - j));
            j = end;
        }
        i = j + 1;
        if (key.empty()) return {};
        const auto* k = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const auto& e) { return key == e.first; });
        if (k == std::end(kKeys)) return {};
        if (!*k->second || value.empty()) continue;
        out += k->second;
        out += "='";
        for (char ch : value) {
            if (ch == '\'' || ch == '\\') out += '\\';
            out += ch;
        }
        out += "' ";
    }
    if (out.empty()) return {};
    out += "client_encoding='UTF8'";
    if (timeoutSeconds > 0) out += " connect_timeout='" + std::to_string(timeoutSeconds) + "'";
    return out;
}

// Whether a statement leaves the session as it found it: queries, changes
// of rows and of the schema (all seen by any other session once done, and
// no transaction is open here). Settings, transactions begun in SQL,
// temporary objects, cursors, prepared statements and the like could make
// the second connection answer differently, so after one of those it is no
// longer used.
bool sessionNeutral(const CString& sql)
{
    std::string t = sql.str();
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (t.find("set_config") != std::string::npos || t.find("pg_temp") != std::string::npos) return false;
    std::vector<std::string> words;
    for (size_t i = 0; i < t.size() && words.size() < 3;) {
        while (i < t.size() && (std::isspace(static_cast<unsigned char>(t[i])) || t[i] == '(')) ++i;
        size_t e = i;
        while (e < t.size() && (std::isalpha(static_cast<unsigned char>(t[e])) || t[e] == '_')) ++e;
        if (e == i) break;
        words.push_back(t.substr(i, e - i));
        i = e;
    }
    if (words.empty()) return false;
    static const char* const kNeutral[] = {"select", "insert", "update", "delete", "with", "values", "table",
                                           "drop", "alter", "truncate", "comment", "grant", "revoke", "analyze"};
    if (words[0] == "create") {
        for (size_t k = 1; k < words.size(); ++k)
            if (words[k] == "temp" || words[k] == "temporary") return false;
        return true;
    }
    return std::find(std::begin(kNeutral), std::end(kNeutral), words[0]) != std::end(kNeutral);
}

// Whether a statement only sets the session's default isolation level:
// the second connection can take the same statement and stay equivalent.
bool isolationSetting(const CString& sql)
{
    std::string t;
    for (char ch : sql.str()) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
            if (!t.empty() && t.back() != ' ') t += ' ';
        } else {
            t += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
    }
    while (!t.empty() && (t.back() == ' ' || t.back() == ';')) t.pop_back();
    static const char kPrefix[] = "set session characteristics as transaction isolation level ";
    if (t.rfind(kPrefix, 0) != 0) return false;
    const std::string level = t.substr(sizeof kPrefix - 1);
    return level == "read uncommitted" || level == "read committed" || level == "repeatable read" ||
           level == "serializable";
}

// The server's types whose text this reader turns into the same values as
// the driver, and the field types the driver gives them. `citext` is the
// type id of the case-insensitive text of the extension of that name on
// this server (0: none known); its text and binary forms are those of text.
bool readableType(Oid type, long adoType, Oid citext)
{
    if (citext != 0 && type == citext)
        return adoType == adChar || adoType == adVarChar || adoType == adLongVarChar || adoType == adWChar ||
               adoType == adVarWChar || adoType == adLongVarWChar;
    switch (type) {
    case 21: return adoType == adSmallInt;   // int2
    case 23: return adoType == adInteger;    // int4
    case 20: return adoType == adBigInt;     // int8
    case 700: return adoType == adSingle;    // float4
    case 701: return adoType == adDouble;    // float8
    case 1700: return adoType == adNumeric || adoType == adDecimal;  // numeric
    case 17:                                 // bytea, sent as hex text
        return adoType == adBinary || adoType == adVarBinary || adoType == adLongVarBinary;
    case 25: case 1042: case 1043:           // text, char(n), varchar(n)
        return adoType == adChar || adoType == adVarChar || adoType == adLongVarChar || adoType == adWChar ||
               adoType == adVarWChar || adoType == adLongVarWChar;
    default: return false;
    }
}

class PgCursor : public DbCursor {
public:
    PgCursor(std::vector<FieldInfo> fields, PgResult result, bool binary)
        : m_fields(std::move(fields)), m_result(std::move(result)), m_rows(libpq().ntuples(m_result.get())),
          m_binary(binary)
    {
    }
    const std::vector<FieldInfo>& Fields() const override { return m_fields; }
    long RowCountHint() const override { return m_rows; }

    bool Fetch(std::vector<COleVariant>& row) override
    {
        if (!m_result) return false;
        if (m_next >= m_rows) {
            m_result.reset();
            return false;
        }
        const Libpq& pq = libpq();
        PGresult* res = m_result.get();
        const int r = m_next++;
        row.resize(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i) {
            COleVariant& out = row[i];
            const int col = static_cast<int>(i);
            if (pq.getisnull(res, r, col)) {
                plain(out, VT_NULL);
                continue;
            }
            const char* p = pq.getvalue(res, r, col);
            const size_t n = static_cast<size_t>(pq.getlength(res, r, col));
            const long type = m_fields[i].type;
            if (m_binary) {
                binaryValue(out, type, p, n);
                continue;
            }
            switch (type) {
            case adSmallInt: case adInteger: case adBigInt: {
                int64_t v = 0;
                const auto [end, ec] = std::from_chars(p, p + n, v);
                if (ec != std::errc() || end != p + n) throw AdoError(AdoE_Fail, "ODBC", "The server sent a malformed number.");
                if (type == adSmallInt) plain(out, VT_I2).iVal = static_cast<int16_t>(v);
                else if (type == adInteger) plain(out, VT_I4).lVal = static_cast<int32_t>(v);
                else plain(out, VT_I8).llVal = v;
                break;
            }
            case adSingle: case adDouble: {
                // The nearest double to the text ("NaN" and the infinities
                // included), then to float for a single, as the driver reads it.
                double v = 0;
                const auto [end, ec] = std::from_chars(p, p + n, v);
                if (ec != std::errc() || end != p + n) throw AdoError(AdoE_Fail, "ODBC", "The server sent a malformed number.");
                if (type == adSingle) plain(out, VT_R4).fltVal = static_cast<float>(v);
                else plain(out, VT_R8).dblVal = v;
                break;
            }
            case adNumeric: case adDecimal: out = OdbcCursor::textValue(CString(std::string_view(p, n)), type); break;
            case adBinary: case adVarBinary: case adLongVarBinary: {
                // "\x" and two hex digits a byte (the second connection asks
                // for that form).
                if (n < 2 || p[0] != '\\' || p[1] != 'x' || n % 2 != 0)
                    throw AdoError(AdoE_Fail, "ODBC", "The server sent malformed binary data.");
                if (out.vt != (VT_ARRAY | VT_UI1)) out = COleVariant::Bytes({});
                std::vector<uint8_t>& bytes = out.bytes;  // keeps the storage from the last row
                bytes.resize((n - 2) / 2);
                const auto& digit = hexDigits();
                const unsigned char* hex = reinterpret_cast<const unsigned char*>(p) + 2;
                int bad = 0;
                for (size_t k = 0; k < bytes.size(); ++k) {
                    const int hi = digit[hex[2 * k]], lo = digit[hex[2 * k + 1]];
                    bad |= hi | lo;
                    bytes[k] = static_cast<uint8_t>(hi << 4 | lo);
                }
                if (bad < 0) throw AdoError(AdoE_Fail, "ODBC", "The server sent malformed binary data.");
                break;
            }
            default:
                if (out.vt == VT_BSTR)
                    out.strVal.str().assign(p, n);  // keeps the string's storage from the last row
                else
                    out = COleVariant(std::string(p, n));
                break;
            }
        }
        return true;
    }

private:
    // A value in the server's binary form: numbers big-endian at the width
    // of their type, texts and binary data as they are.
    static void binaryValue(COleVariant& out, long type, const char* p, size_t n)
    {
        auto bigEndian = [&](size_t width) {
            if (n != width) throw AdoError(AdoE_Fail, "ODBC", "The server sent a malformed number.");
            uint64_t v = 0;
            for (size_t k = 0; k < width; ++k) v = v << 8 | static_cast<unsigned char>(p[k]);
            return v;
        };
        switch (type) {
        case adSmallInt: plain(out, VT_I2).iVal = static_cast<int16_t>(bigEndian(2)); break;
        case adInteger: plain(out, VT_I4).lVal = static_cast<int32_t>(bigEndian(4)); break;
        case adBigInt: plain(out, VT_I8).llVal = static_cast<int64_t>(bigEndian(8)); break;
        case adSingle: {
            const float v = std::bit_cast<float>(static_cast<uint32_t>(bigEndian(4)));
            plain(out, VT_R4).fltVal = std::isnan(v) ? static_cast<float>(textNaN()) : v;
            break;
        }
        case adDouble: {
            const double v = std::bit_cast<double>(bigEndian(8));
            plain(out, VT_R8).dblVal = std::isnan(v) ? textNaN() : v;
            break;
        }
        case adBinary: case adVarBinary: case adLongVarBinary: {
            if (out.vt != (VT_ARRAY | VT_UI1)) out = COleVariant::Bytes({});
            out.bytes.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
            break;
        }
        default:
            if (out.vt == VT_BSTR)
                out.strVal.str().assign(p, n);
            else
                out = COleVariant(std::string(p, n));
            break;
        }
    }

    // The server's text of every not-a-number is "NaN", whatever its sign
    // and payload: the one value that text reads as.
    static double textNaN()
    {
        static const double nan = [] {
            static const char kText[] = "NaN";
            double v = 0;
            std::from_chars(kText, kText + 3, v);
            return v;
        }();
        return nan;
    }

    // The value of each hex digit, -1 for any other character.
    static const std::array<int8_t, 256>& hexDigits()
    {
        static const std::array<int8_t, 256> table = [] {
            std::array<int8_t, 256> t;
            t.fill(-1);
            for (int k = 0; k < 10; ++k) t['0' + k] = static_cast<int8_t>(k);
            for (int k = 0; k < 6; ++k) t['a' + k] = t['A' + k] = static_cast<int8_t>(10 + k);
            return t;
        }();
        return table;
    }
    static COleVariant& plain(COleVariant& v, VARTYPE vt)
    {
        if (v.vt != vt) v = COleVariant();
        v.vt = vt;
        v.llVal = 0;
        return v;
    }

    std::vector<FieldInfo> m_fields;
    PgResult m_result;
    int m_rows = 0;
    int m_next = 0;
    bool m_binary = false;
};

// The server's text of a failure, without its closing line break.
std::string serverMessage(const char* text)
{
    std::string m = text ? text : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m.empty() ? "The server connection failed." : m;
}

class PgBulkTransaction : public DbBulkTransaction {
public:
    // Opened and in its transaction, or throws AdoError.
    PgBulkTransaction(const std::string& settings, long commandTimeout)
    {
        const Libpq& pq = libpq();
        if (!pq.ok) throw AdoError(AdoE_Fail, "ODBC", "The PostgreSQL client library cannot be loaded.");
        m_c.reset(pq.connectdb(settings.c_str()));
        if (!m_c || pq.status(m_c.get()) != CONNECTION_OK)
            throw AdoError(AdoE_Fail, "ODBC", serverMessage(m_c ? pq.errorMessage(m_c.get()) : nullptr));
        const long long limitMs = commandTimeout > 0 ? static_cast<long long>(commandTimeout) * 1000 : 0;
        Execute(("SET statement_timeout = " + std::to_string(limitMs)).c_str());
        Execute("BEGIN");
    }
    // Closing the connection with the transaction open rolls it back.
    ~PgBulkTransaction() override = default;

    void Execute(const CString& sql, const std::vector<std::string>& params = {}) override
    {
        const Libpq& pq = libpq();
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        PgResult r(pq.execParams(live(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.empty() ? nullptr : values.data(), nullptr, nullptr, 0));
        expect(r.get(), PGRES_COMMAND_OK, PGRES_TUPLES_OK);
    }

    void ExecuteScript(const CString& sql) override
    {
        // The simple protocol takes several statements at once and answers
        // with the last one's result, or the failure that stopped them.
        PgResult r(libpq().exec(live(), sql.c_str()));
        expect(r.get(), PGRES_COMMAND_OK, PGRES_TUPLES_OK);
    }

    void Copy(const CString& sql, const std::string& rows) override
    {
        CopyBegin(sql);
        PGconn* c = live();
        finishCopy(c, libpq().putCopyData(c, rows.data(), static_cast<int>(rows.size())) == 1);
    }

    void CopyBegin(const CString& sql) override
    {
        const Libpq& pq = libpq();
        PgResult start(pq.exec(live(), sql.c_str()));
        expect(start.get(), PGRES_COPY_IN, PGRES_COPY_IN);
    }

    void CopyPut(const std::string& rows) override
    {
        const Libpq& pq = libpq();
        PGconn* c = live();
        if (pq.putCopyData(c, rows.data(), static_cast<int>(rows.size())) != 1) fail(serverMessage(pq.errorMessage(c)));
    }

    void CopyEnd() override { finishCopy(live(), true); }

    // Ends a copy (aborting it when its rows could not all be sent) and
    // reads every result of the statement, the failure first.
    void finishCopy(PGconn* c, bool sent)
    {
        const Libpq& pq = libpq();
        sent = pq.putCopyEnd(c, sent ? nullptr : "The rows could not be sent.") == 1 && sent;
        std::string failure;
        for (PgResult r(pq.getResult(c)); r; r.reset(pq.getResult(c)))
            if (failure.empty() && pq.resultStatus(r.get()) != PGRES_COMMAND_OK)
                failure = serverMessage(pq.resultErrorMessage(r.get()));
        if (!sent && failure.empty()) failure = serverMessage(pq.errorMessage(c));
        if (!failure.empty()) fail(failure);
    }

    void CopyOut(const CString& sql, const std::function<bool(const char* data, size_t size)>& row) override
    {
        const Libpq& pq = libpq();
        PGconn* c = live();
        PgResult start(pq.exec(c, sql.c_str()));
        expect(start.get(), PGRES_COPY_OUT, PGRES_COPY_OUT);
        for (;;) {
            char* data = nullptr;
            const int n = pq.getCopyData(c, &data, 0);
            if (n == -1) break;  // the end of the rows
            if (n < 0) fail(serverMessage(pq.errorMessage(c)));
            bool more = false;
            try {
                more = row(data, static_cast<size_t>(n));
            } catch (...) {
                pq.freemem(data);
                m_c.reset();
                throw;
            }
            pq.freemem(data);
            // The connection goes with the rows it was still to send.
            if (!more) {
                m_c.reset();
                return;
            }
        }
        std::string failure;
        for (PgResult r(pq.getResult(c)); r; r.reset(pq.getResult(c)))
            if (failure.empty() && pq.resultStatus(r.get()) != PGRES_COMMAND_OK)
                failure = serverMessage(pq.resultErrorMessage(r.get()));
        if (!failure.empty()) fail(failure);
    }

    void Commit() override
    {
        Execute("COMMIT");
        m_c.reset();
    }

private:
    PGconn* live()
    {
        if (!m_c) throw AdoError(AdoE_ObjectClosed, "ODBC", "Operation is not allowed when the object is closed.");
        return m_c.get();
    }
    void expect(PGresult* r, ExecStatusType a, ExecStatusType b)
    {
        const Libpq& pq = libpq();
        if (!r) fail(serverMessage(pq.errorMessage(m_c.get())));
        const ExecStatusType s = pq.resultStatus(r);
        if (s != a && s != b) fail(serverMessage(pq.resultErrorMessage(r)));
    }
    // After a failure the transaction can only end: the connection goes,
    // which rolls it back.
    [[noreturn]] void fail(const std::string& message)
    {
        m_c.reset();
        throw AdoError(AdoE_Fail, "ODBC", message.c_str());
    }

    PgConn m_c;
};

class OdbcSession : public DbSession {
public:
    OdbcSession(std::shared_ptr<Handle> dbc, DbKind kind, long commandTimeout, std::string pgSettings = {})
        : m_dbc(std::move(dbc)), m_kind(kind), m_commandTimeout(commandTimeout), m_pgSettings(std::move(pgSettings)),
          m_bulkSettings(m_pgSettings) {}
    ~OdbcSession() override
    {
        if (m_dbc && m_inTransaction) SQLEndTran(SQL_HANDLE_DBC, m_dbc->h, SQL_ROLLBACK);
        dropPendingLink();
    }

    // Starts the second connection's login in the background, for a session
    // that reads: it then overlaps whatever the caller does before its first
    // query instead of delaying that query.
    void PrepareServerLink()
    {
        if (m_pgSettings.empty() || !m_dbc || !m_dbc->postgres || !libpq().ok || m_pgPending.valid()) return;
        m_pgPending = std::async(std::launch::async,
                                 [settings = m_pgSettings] { return libpq().connectdb(settings.c_str()); });
    }

    DbKind Kind() const override { return m_kind; }

    void Close() override
    {
        if (!m_dbc) return;
        if (m_inTransaction) {
            SQLEndTran(SQL_HANDLE_DBC, m_dbc->h, SQL_ROLLBACK);
            m_inTransaction = false;
        }
        // Results still being read keep the server connection until they end.
        m_dbc.reset();
        dropPendingLink();
        m_pg.reset();
        m_pgSettings.clear();
        m_bulkSettings.clear();
    }

    void BeginTrans() override
    {
        if (m_inTransaction) throw AdoError(AdoE_Fail, "ODBC", "A transaction is already open on this connection.");
        check(SQLSetConnectAttr(dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, dbc());
        m_inTransaction = true;
    }
    void CommitTrans() override { end(SQL_COMMIT); }
    void RollbackTrans() override { end(SQL_ROLLBACK); }

    void SetIsolationLevel(long level) override
    {
        SQLULEN v;
        switch (level) {
        case adXactUnspecified: return;
        case adXactChaos: case adXactReadUncommitted: v = SQL_TXN_READ_UNCOMMITTED; break;
        case adXactReadCommitted: v = SQL_TXN_READ_COMMITTED; break;
        case adXactRepeatableRead: v = SQL_TXN_REPEATABLE_READ; break;
        case adXactSerializable: v = SQL_TXN_SERIALIZABLE; break;
        default: throw AdoError(AdoE_BadArguments, "ODBC", "Unknown isolation level.");
        }
        check(SQLSetConnectAttr(dbc(), SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(v), 0), SQL_HANDLE_DBC, dbc());
    }

    long Execute(const CString& sql, const std::vector<COleVariant>& params) override
    {
        const bool isolation = params.empty() && isolationSetting(sql);
        if (!isolation && !sessionNeutral(sql)) dropServerReads();
        auto st = run(sql, params);
        if (isolation && !m_pgSettings.empty()) {
            // The second connection reads at the same level as the session.
            m_pgIsolation = sql.str();
            if (m_pg && !runOnLink(m_pg.get(), m_pgIsolation)) dropServerReads();
        }
        SQLLEN rows = -1;
        SQLSMALLINT cols = 0;
        SQLNumResultCols(st->h, &cols);
        if (cols > 0) {
            recycle(*m_dbc, std::move(st));
            return -1;
        }
        if (!m_noData) check(SQLRowCount(st->h, &rows), SQL_HANDLE_STMT, st->h);
        else rows = 0;
        recycle(*m_dbc, std::move(st));
        return static_cast<long>(rows);
    }

    std::unique_ptr<DbCursor> Query(const CString& sql, const std::vector<COleVariant>& params) override
    {
        if (!sessionNeutral(sql)) dropServerReads();
        if (params.empty() && !m_inTransaction && !m_pgSettings.empty())
            if (auto c = readFromServer(sql)) return c;
        auto st = run(sql, params);
        return std::make_unique<OdbcCursor>(m_dbc, std::move(st));
    }

    CString QuoteIdentifier(const CString& name) const override
    {
        CString n = name;
        n.Replace("\"", "\"\"");
        return "\"" + n + "\"";
    }

    std::vector<CatalogTable> Tables() override
    {
        if (m_dbc && m_dbc->postgres) return serverTables();
        auto st = statement();
        std::u16string types = toUtf16("TABLE,VIEW,SYSTEM TABLE,LINK,SYNONYM,ALIAS");
        check(SQLTablesW(st->h, nullptr, 0, nullptr, 0, nullptr, 0, w(types), static_cast<SQLSMALLINT>(types.size())),
              SQL_HANDLE_STMT, st->h);
        OdbcCursor c(m_dbc, std::move(st));
        std::vector<CatalogTable> out;
        std::vector<COleVariant> row;
        while (c.Fetch(row)) {
            const CString schema = row[1].vt == VT_BSTR ? row[1].strVal : CString();
            CString type = row[3].strVal;
            if (schema == "pg_catalog" || schema == "information_schema" || schema == "sys" ||
                schema == "INFORMATION_SCHEMA")
                type = "SYSTEM TABLE";
            out.push_back({row[2].strVal, type});
        }
        return out;
    }

    std::vector<CatalogIndex> Indexes(const CString& table) override
    {
        std::vector<CatalogIndex> out;
        std::u16string name = toUtf16(table.str());
        {
            auto st = statement();
            check(SQLStatisticsW(st->h, nullptr, 0, nullptr, 0, w(name), static_cast<SQLSMALLINT>(name.size()),
                                 SQL_INDEX_ALL, SQL_QUICK),
                  SQL_HANDLE_STMT, st->h);
            OdbcCursor c(m_dbc, std::move(st));
            std::vector<COleVariant> row;
            while (c.Fetch(row)) {
                if (row.size() < 9 || row[5].vt != VT_BSTR) continue;  // the table's statistics row
                const CString index = row[5].strVal;
                auto it = std::find_if(out.begin(), out.end(), [&](const CatalogIndex& x) { return x.name == index; });
                if (it == out.end()) {
                    CatalogIndex ix;
                    ix.name = index;
                    COleVariant nonUnique = row[3];
                    ix.unique = !(nonUnique.vt == VT_I2 ? nonUnique.iVal : nonUnique.vt == VT_I4 ? nonUnique.lVal
                                                                                                  : nonUnique.boolVal);
                    out.push_back(ix);
                    it = out.end() - 1;
                }
                if (row[8].vt == VT_BSTR) it->columns.push_back(row[8].strVal);
            }
        }
        auto st = statement();
        check(SQLPrimaryKeysW(st->h, nullptr, 0, nullptr, 0, w(name), static_cast<SQLSMALLINT>(name.size())),
              SQL_HANDLE_STMT, st->h);
        OdbcCursor c(m_dbc, std::move(st));
        std::vector<COleVariant> row;
        while (c.Fetch(row)) {
            if (row.size() < 6 || row[5].vt != VT_BSTR) continue;
            for (CatalogIndex& ix : out)
                if (ix.name == row[5].strVal) ix.primaryKey = true;
        }
        return out;
    }

    std::unique_ptr<DbBulkTransaction> BeginBulkTransaction() override
    {
        if (m_bulkSettings.empty()) return nullptr;
        return std::make_unique<PgBulkTransaction>(m_bulkSettings, m_commandTimeout);
    }

    CString DbmsName() override
    {
        SQLWCHAR buf[256] = {};
        SQLSMALLINT len = 0;
        check(SQLGetInfoW(dbc(), SQL_DBMS_NAME, buf, sizeof buf, &len), SQL_HANDLE_DBC, dbc());
        return CString(toUtf8(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(len) / sizeof(SQLWCHAR)));
    }

private:
    // The tables and views of a PostgreSQL server as the driver lists them,
    // in its order, from one query on the session's own connection (which
    // sees what its open transaction made). The driver's own listing takes
    // three statements, two of them to lift the session's time limit and set
    // it again, and is asked for at every commit of a loader.
    std::vector<CatalogTable> serverTables()
    {
        static const CString kList =
            "SELECT c.relname, n.nspname, c.relkind FROM pg_catalog.pg_class c, pg_catalog.pg_namespace n"
            " WHERE c.relkind IN ('r', 'v', 'm', 'p') AND n.oid = c.relnamespace ORDER BY n.nspname, c.relname";
        // Read here only: the columns' origins are not needed.
        OdbcCursor c(m_dbc, run(kList, {}), false);
        std::vector<CatalogTable> out;
        std::vector<COleVariant> row;
        while (c.Fetch(row)) {
            if (row.size() < 3 || row[0].vt != VT_BSTR) continue;
            const CString schema = row[1].vt == VT_BSTR ? row[1].strVal : CString();
            const std::string kind = row[2].vt == VT_BSTR ? row[2].strVal.str() : std::string();
            CString type = kind == "v" ? "VIEW" : kind == "m" ? "MATVIEW" : "TABLE";
            if (schema == "pg_catalog" || schema == "information_schema") type = "SYSTEM TABLE";
            out.push_back({row[0].strVal, type});
        }
        return out;
    }

    // A login started ahead and not taken: waited for and closed.
    void dropPendingLink()
    {
        if (m_pgPending.valid()) PgConn(m_pgPending.get());
    }

    // No more reads through the second connection for this session.
    void dropServerReads()
    {
        dropPendingLink();
        m_pg.reset();
        m_pgCitext = 0;
        m_pgCitextLooked = false;
        m_pgSettings.clear();
    }

    static bool runOnLink(PGconn* c, const std::string& sql)
    {
        const Libpq& pq = libpq();
        PgResult r(pq.exec(c, sql.c_str()));
        return r && pq.resultStatus(r.get()) == PGRES_COMMAND_OK;
    }

    // The second connection, opened on first use with the float format and
    // time limit of this session; null (and never tried again) when it
    // cannot be opened.
    PGconn* serverLink()
    {
        if (m_pg) return m_pg.get();
        const Libpq& pq = libpq();
        if (!pq.ok) {
            dropServerReads();
            return nullptr;
        }
        PgConn c(m_pgPending.valid() ? m_pgPending.get() : pq.connectdb(m_pgSettings.c_str()));
        if (!c || pq.status(c.get()) != CONNECTION_OK) {
            dropServerReads();
            return nullptr;
        }
        std::string digits;
        {
            auto st = statement();
            char value[32] = {};
            SQLLEN ind = 0;
            static const char kShow[] = "SHOW extra_float_digits";
            if (SQL_SUCCEEDED(SQLExecDirectA(st->h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kShow)), SQL_NTS)) &&
                SQL_SUCCEEDED(SQLFetch(st->h)) &&
                SQL_SUCCEEDED(SQLGetData(st->h, 1, SQL_C_CHAR, value, sizeof value, &ind)) && ind > 0)
                digits = value;
        }
        int n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
            dropServerReads();
            return nullptr;
        }
        // The same float format, and the same time limit as the driver's
        // statements.
        const long long limitMs = m_commandTimeout > 0 ? static_cast<long long>(m_commandTimeout) * 1000 : 0;
        PgResult set(pq.exec(c.get(), ("SET extra_float_digits = " + std::to_string(n) +
                                       "; SET statement_timeout = " + std::to_string(limitMs) +
                                       "; SET bytea_output = 'hex'").c_str()));
        if (!set || pq.resultStatus(set.get()) != PGRES_COMMAND_OK ||
            (!m_pgIsolation.empty() && !runOnLink(c.get(), m_pgIsolation))) {
            dropServerReads();
            return nullptr;
        }
        m_pgFloatDigits = n;
        m_pg = std::move(c);
        return m_pg.get();
    }

    // The query's result read through the second connection, or null when
    // it must go through the driver (nothing has run on the server then,
    // except for a query that failed while running, which the driver runs
    // again to report its failure as usual).
    std::unique_ptr<DbCursor> readFromServer(const CString& sql)
    {
        PGconn* c = serverLink();
        if (!c) return nullptr;
        const Libpq& pq = libpq();
        auto lost = [&] {
            if (pq.status(c) != CONNECTION_OK) dropServerReads();
            return nullptr;
        };
        // Prepared first: one statement only, every table and column known
        // to this connection, and the column types before anything runs.
        PgResult described;
        auto prepare = [&] {
            PgResult prepared(pq.prepare(c, "", sql.c_str(), 0, nullptr));
            if (!prepared || pq.resultStatus(prepared.get()) != PGRES_COMMAND_OK) return false;
            described.reset(pq.describePrepared(c, ""));
            return described && pq.resultStatus(described.get()) == PGRES_COMMAND_OK;
        };
        if (!prepare()) return lost();
        const int n = pq.nfields(described.get());
        if (n <= 0) return nullptr;
        // A type made on the server (an extension's) is looked up once: the
        // case-insensitive text that name columns have is read like text.
        if (m_pgCitext == 0 && !m_pgCitextLooked)
            for (int i = 0; i < n; ++i)
                if (pq.ftype(described.get(), i) >= 16384) {
                    m_pgCitextLooked = true;
                    PgResult found(pq.exec(c, "SELECT oid FROM pg_catalog.pg_type WHERE typname = 'citext' "
                                              "ORDER BY oid LIMIT 1"));
                    if (!found || pq.resultStatus(found.get()) != PGRES_TUPLES_OK) return lost();
                    if (pq.ntuples(found.get()) == 1)
                        m_pgCitext = static_cast<Oid>(std::strtoul(pq.getvalue(found.get(), 0, 0), nullptr, 10));
                    // The look-up took the place of the prepared statement.
                    if (!prepare() || pq.nfields(described.get()) != n) return lost();
                    break;
                }
        std::vector<FieldInfo> fields;
        {
            auto st = statement();
            std::u16string text = toUtf16(sql.str());
            if (!SQL_SUCCEEDED(SQLPrepareW(st->h, w(text), static_cast<SQLINTEGER>(text.size())))) return nullptr;
            std::vector<SQLSMALLINT> sqlTypes;
            describeColumns(st->h, fields, sqlTypes);
        }
        if (fields.size() != static_cast<size_t>(n)) return nullptr;
        // The values come in the server's binary form (binary data at half
        // the size of its hex text, nothing to parse) unless a column is a
        // decimal number, or the session rounds its float texts: the driver
        // reads those texts, so they are read here too.
        bool binary = true;
        for (int i = 0; i < n; ++i) {
            const Oid type = pq.ftype(described.get(), i);
            if (!readableType(type, fields[static_cast<size_t>(i)].type, m_pgCitext)) return nullptr;
            if (type == 1700 || ((type == 700 || type == 701) && m_pgFloatDigits < 1)) binary = false;
        }
        PgResult rows(pq.execPrepared(c, "", 0, nullptr, nullptr, nullptr, binary ? 1 : 0));
        if (!rows || pq.resultStatus(rows.get()) != PGRES_TUPLES_OK || pq.nfields(rows.get()) != n) return lost();
        return std::make_unique<PgCursor>(std::move(fields), std::move(rows), binary);
    }

    std::unique_ptr<Handle> statement()
    {
        SQLHDBC d = dbc();
        auto st = std::make_unique<Handle>(SQL_HANDLE_STMT);
        check(SQLAllocHandle(SQL_HANDLE_STMT, d, &st->h), SQL_HANDLE_DBC, d);
        return st;
    }

    SQLHDBC dbc()
    {
        if (!m_dbc) throw AdoError(AdoE_ObjectClosed, "ODBC", "Operation is not allowed when the object is closed.");
        return m_dbc->h;
    }

    void end(SQLSMALLINT how)
    {
        SQLHDBC d = dbc();
        if (!m_inTransaction) {
            if (how == SQL_ROLLBACK) return;
            throw AdoError(AdoE_Fail, "ODBC", "No transaction is open on this connection.");
        }
        check(SQLEndTran(SQL_HANDLE_DBC, d, how), SQL_HANDLE_DBC, d);
        m_inTransaction = false;
        check(SQLSetConnectAttr(d, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0), SQL_HANDLE_DBC, d);
    }

    // The statement run, its handle holding the results. A statement with
    // parameters is prepared once per connection and kept (see
    // StatementCache); one without runs directly.
    std::unique_ptr<Handle> run(const CString& sql, const std::vector<COleVariant>& params)
    {
        SQLHDBC d = dbc();
        StatementCache* cache = m_dbc->cache.get();
        if (cache && !keepsPlans(sql)) cache->clear();
        std::vector<Bound> store;
        if (!params.empty() && cache) {
            if (auto st = cache->take(sql.str())) {
                SQLRETURN rc = execute(*st, params, store);
                // A kept plan whose result changed shape (the table was
                // altered elsewhere) fails without any effect: prepared again.
                if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA || !planOutdated(st->h)) {
                    m_noData = rc == SQL_NO_DATA;
                    if (!m_noData) check(rc, SQL_HANDLE_STMT, st->h);
                    return st;
                }
            }
        }
        auto st = std::make_unique<Handle>(SQL_HANDLE_STMT);
        check(SQLAllocHandle(SQL_HANDLE_STMT, d, &st->h), SQL_HANDLE_DBC, d);
        std::u16string text = toUtf16(sql.str());
        SQLRETURN rc;
        if (params.empty()) {
            SQLSetStmtAttr(st->h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_commandTimeout)), 0);
            rc = SQLExecDirectW(st->h, w(text), static_cast<SQLINTEGER>(text.size()));
        } else {
            check(SQLPrepareW(st->h, w(text), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT, st->h);
            if (cache) {
                st->key = sql.str();
                st->generation = cache->generation;
            }
            rc = execute(*st, params, store);
        }
        m_noData = rc == SQL_NO_DATA;
        if (!m_noData) check(rc, SQL_HANDLE_STMT, st->h);
        return st;
    }

    // A prepared statement run with these parameters.
    SQLRETURN execute(Handle& st, const std::vector<COleVariant>& params, std::vector<Bound>& store)
    {
        SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_commandTimeout)), 0);
        bindParams(st.h, params, store);
        return SQLExecute(st.h);
    }

    // Whether a kept statement may have failed only because the server's
    // plan of it no longer fits its tables ("cached plan must not change
    // result type", whatever the server's language; a statement that fails
    // so for another reason fails the same way once prepared again).
    static bool planOutdated(SQLHSTMT st) { return diagnostics(SQL_HANDLE_STMT, st).Find("[0A000]") >= 0; }

    // Whether a statement leaves the plans of prepared statements valid:
    // reading and changing rows, transactions and settings. Anything else
    // (schema changes above all) empties the connection's cache.
    static bool keepsPlans(const CString& sql)
    {
        const std::string& t = sql.str();
        size_t i = 0;
        while (i < t.size() && (std::isspace(static_cast<unsigned char>(t[i])) || t[i] == '(')) ++i;
        size_t e = i;
        while (e < t.size() && std::isalpha(static_cast<unsigned char>(t[e]))) ++e;
        std::string word = t.substr(i, e - i);
        for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        static const char* const kKeep[] = {"select", "insert", "update", "delete", "with", "values", "table",
                                            "begin", "commit", "rollback", "savepoint", "release", "set", "show"};
        return std::find(std::begin(kKeep), std::end(kKeep), word) != std::end(kKeep);
    }

    std::shared_ptr<Handle> m_dbc;
    DbKind m_kind;
    long m_commandTimeout;
    bool m_inTransaction = false;
    bool m_noData = false;
    std::string m_pgSettings;  // the second connection's settings; empty when it is not used
    std::string m_pgIsolation;  // the session's isolation statement, run on the second connection too
    int m_pgFloatDigits = 0;    // the session's extra_float_digits, also set on the second connection
    Oid m_pgCitext = 0;         // the server's case-insensitive text type (0: none known)
    bool m_pgCitextLooked = false;  // looked up on this second connection
    std::string m_bulkSettings;  // the settings of bulk transactions; empty when there are none
    PgConn m_pg;
    std::future<PGconn*> m_pgPending;  // the second connection's login started ahead
};

}  // namespace

std::shared_ptr<DbSession> OpenOdbcSession(const CString& odbcString, const OpenOptions& options, DbKind kind)
{
    static std::mutex mu;
    SQLHENV env;
    {
        std::lock_guard lock(mu);
        env = environment();
    }
    if (!env) throw AdoError(AdoE_Fail, "ODBC", "The ODBC driver manager cannot be started.");
    auto dbc = std::make_shared<Handle>(SQL_HANDLE_DBC);
    check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc->h), SQL_HANDLE_ENV, env);
    if (options.connectionTimeout > 0)
        SQLSetConnectAttr(dbc->h, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options.connectionTimeout)), 0);
    std::u16string in = toUtf16(odbcString.str());
    SQLWCHAR out[2048];
    SQLSMALLINT outLen = 0;
    SQLRETURN connected;
    {
        // One login at a time: the PostgreSQL driver's login sets the
        // process's character-type locale and reads the name it answers,
        // and a second login on another thread setting it at the same
        // moment frees that name under the first (connections made ahead
        // of an edit log in from several threads).
        static std::mutex loginMutex;
        std::lock_guard login(loginMutex);
        connected = SQLDriverConnectW(dbc->h, nullptr, w(in), static_cast<SQLSMALLINT>(in.size()), out, 2048,
                                      &outLen, SQL_DRIVER_NOPROMPT);
    }
    check(connected, SQL_HANDLE_DBC, dbc->h);
    dbc->connected = true;
    dbc->cache = std::make_unique<StatementCache>();
    dbc->utf8Text = passesUtf8Text(dbc->h);
    {
        char name[64] = {};
        SQLSMALLINT len = 0;
        dbc->postgres = SQL_SUCCEEDED(SQLGetInfoA(dbc->h, SQL_DBMS_NAME, name, sizeof name, &len)) &&
                        std::string(name) == "PostgreSQL";
    }
    if (options.mode == adModeRead)
        SQLSetConnectAttr(dbc->h, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    // The PostgreSQL driver's results can be read from the server directly
    // (see PgCursor) when texts pass as UTF-8 and the connection string says
    // where the server is.
    std::string pgSettings;
    if (dbc->utf8Text) pgSettings = libpqSettings(odbcString.str(), options.connectionTimeout);
    auto session = std::make_shared<OdbcSession>(std::move(dbc), kind, options.commandTimeout, std::move(pgSettings));
    if (options.mode == adModeRead) session->PrepareServerLink();
    return session;
}

std::unique_ptr<DbBulkTransaction> OpenServerBulkTransaction(const CString& connectionString,
                                                             const OpenOptions& options)
{
    if (KindOfConnectionString(connectionString) != DbKind::SqlServer) return nullptr;
    const std::string odbc = OdbcConnectionString(connectionString).str();
    // The driver named must be PostgreSQL's: the settings below mean the
    // same to libpq only then.
    std::string lower = odbc;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t driver = lower.find("driver");
    if (driver == std::string::npos) return nullptr;
    const size_t end = lower.find(';', driver);
    if (lower.substr(driver, end == std::string::npos ? std::string::npos : end - driver).find("postgresql") ==
        std::string::npos)
        return nullptr;
    const std::string settings = libpqSettings(odbc, options.connectionTimeout);
    if (settings.empty()) return nullptr;
    return std::make_unique<PgBulkTransaction>(settings, options.commandTimeout);
}

}  // namespace vortana::db
