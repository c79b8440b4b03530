/*
 * Reads catalogue tables through SQLite and hands each row to a callback. Open must succeed first;
 * ForEachRow then prepares a query, maps upper-cased column names to indexes in one CatalogueRow,
 * and steps the statement, calling back once per row. The callback reads values through Long,
 * Double and Text, which convert by the type SQLite stored in that particular row. Failures to
 * open or read go to the error log and come back as false, while a missing column just gives 0 or
 * an empty text.
 */
#include "CatalogueSource.h"

#include "AdoSwitches.h"
#include "Home.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qzconv {

namespace {

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One line per failure in the database error log, in the shape the shared
// database layer writes: when, what, the database's own message, the module.
// The connection text never goes there, so neither does the password.
void LogDatabaseError(const std::string& what, const std::string& detail)
{
    // Logging is best effort: when it is switched off or the file cannot be opened, the message is
    // dropped and the caller's own failure result stands.
    if (AdoDumpErrorDisabled()) return;
    const auto path = vortana::LogFilePath("c:\\ADOerror.log");
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    char when[64];
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &tmv);
    std::fprintf(f, "%s\n%-17s: Code = %08lx %s\n", when, "Msg: ", 1ul, what.c_str());
    std::fprintf(f, "%-17s %s\n", " Description: ", detail.c_str());
    std::fprintf(f, "%-17s %s\n", " Exe=", "Qzconv");
    std::fclose(f);
}

}  // namespace

// Names are folded to upper case here and when the map is filled, so "unitid" and "UnitID" find
// the same column. -1 means the result has no such column.
int CatalogueRow::Index(const char* column) const
{
    auto it = m_columns.find(Upper(column));
    return it == m_columns.end() ? -1 : it->second;
}

// Integers are narrowed to 32 bits and widened again, so a stored 4294967295 comes out as -1.
// Fractions are cut toward zero, 2.9 giving 2, and a text counts up to its first non-digit,
// "12abc" giving 12. Null and blob values give 0.
long CatalogueRow::Long(const char* column) const
{
    const int i = Index(column);
    if (i < 0) return 0;
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER: return static_cast<long>(static_cast<int32_t>(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT: return static_cast<long>(static_cast<int32_t>(sqlite3_column_double(m_stmt, i)));
    case SQLITE_TEXT: return std::strtol(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i)), nullptr, 10);
    default: return 0;
    }
}

double CatalogueRow::Double(const char* column) const
{
    const int i = Index(column);
    if (i < 0) return 0.0;
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return sqlite3_column_double(m_stmt, i);
    case SQLITE_TEXT: return std::strtod(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i)), nullptr);
    default: return 0.0;
    }
}

std::string CatalogueRow::Text(const char* column) const
{
    const int i = Index(column);
    if (i < 0) return {};
    char buf[64];
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(sqlite3_column_int64(m_stmt, i)));
        return buf;
    case SQLITE_FLOAT:
        // Fifteen significant digits without trailing zeros: 0.5 becomes "0.5", not
        // "0.500000000000000".
        std::snprintf(buf, sizeof buf, "%.15G", sqlite3_column_double(m_stmt, i));
        return buf;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Fetch the text before asking for its length: the first call may convert the value, and
        // the byte count must describe the converted form. Using that count also keeps zero bytes
        // inside the value.
        const auto* p = sqlite3_column_text(m_stmt, i);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(m_stmt, i)))
                 : std::string();
    }
    default: return {};
    }
}

CatalogueSource::~CatalogueSource() { Close(); }

// Can be called repeatedly, since the handle is nulled after closing; Open and the destructor both
// rely on that.
void CatalogueSource::Close()
{
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool CatalogueSource::Open(const std::string& path, const std::string& password)
{
    (void)password;
    // Drops an earlier connection first, so a failed Open leaves the object closed and not still
    // attached to the previous database.
    Close();
    sqlite3* db = nullptr;
    // Read-only mode also keeps SQLite from creating a missing file. NOMUTEX leaves out the
    // connection's own locking, so one connection must not be used by two threads at once.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        // Opening is lazy: a file that is not a database shows only when read.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        LogDatabaseError("Catalogue database not opened: " + path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // SQLite usually supplies a handle even when opening fails. It carries the error message,
        // so it is closed only after the message has been logged.
        if (db) sqlite3_close_v2(db);
        return false;
    }
    m_db = db;
    return true;
}

bool CatalogueSource::ForEachRow(const std::string& table, const std::function<void(const CatalogueRow&)>& fn)
{
    if (!m_db) return false;
    // Table names are the loader's own constants; quoted all the same.
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        LogDatabaseError("Catalogue table not read: " + table, sqlite3_errmsg(m_db));
        return false;
    }
    // One row object serves the whole table and reads from the statement's current position, so
    // the callback must copy what it needs and not keep the reference.
    CatalogueRow row;
    row.m_stmt = stmt;
    const int n = sqlite3_column_count(stmt);
    // With duplicate column names emplace keeps the first index.
    for (int i = 0; i < n; ++i) row.m_columns.emplace(Upper(sqlite3_column_name(stmt, i)), i);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) fn(row);
    // Stepping ends with DONE or with an error. Rows delivered before an error are not taken back,
    // so false can still mean a partly read table.
    const bool ok = rc == SQLITE_DONE;
    if (!ok) LogDatabaseError("Catalogue table not read: " + table, sqlite3_errmsg(m_db));
    sqlite3_finalize(stmt);
    return ok;
}

}  // namespace qzconv
