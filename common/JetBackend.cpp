// Genuine Access files (Jet 3, Jet 4 and ACE, as the Windows programs write
// them) read through mdbtools. The whole file is read once, when the
// connection opens, into an in-memory SQLite database with the same tables,
// columns and values, so that every statement the layer's callers run works
// as on the SQLite form of the same database. Nothing is ever written to the
// file: a statement that would change the data is refused with a text that
// names the writable form.
#include "JetBackend.h"

#include <sqlite3.h>
#include <strings.h>

#include <cctype>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AdoException.h"
#include "Encoding.h"
#include "PathResolve.h"

#ifdef VORTANA_HAVE_MDBTOOLS
#include <mdbtools.h>
#endif

namespace vortana::db {

namespace {


CString FileName(const CString& path)
{
    return std::filesystem::path(path.str()).filename().string().c_str();
}

CString ReadOnlyText(const CString& path)
{
    return "The Access database '" + FileName(path) +
           "' is a file of the Windows Access engine, which is read here but never written. Data can be "
           "written to a GeoDatabase in the SQLite form of an Access database (an .mdb made by this system).";
}

// Whether a statement only reads.
bool OnlyReads(const CString& sql)
{
    std::string s = sql.str();
    size_t i = 0;
    while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == '(')) ++i;
    auto word = [&](const char* w) { return strncasecmp(s.c_str() + i, w, std::strlen(w)) == 0; };
    return word("SELECT") || word("WITH") || word("PRAGMA TABLE_INFO") || word("PRAGMA INDEX");
}

// Forwards everything to the SQLite session over the copy, refusing writes.
class JetSession : public DbSession {
public:
    JetSession(std::shared_ptr<DbSession> inner, CString path, DbKind kind)
        : m_inner(std::move(inner)), m_path(std::move(path)), m_kind(kind)
    {
    }
    DbKind Kind() const override { return m_kind; }
    void Close() override { m_inner->Close(); }
    // A transaction over data that never changes has nothing to keep.
    void BeginTrans() override {}
    void CommitTrans() override {}
    void RollbackTrans() override {}
    void SetIsolationLevel(long level) override { m_inner->SetIsolationLevel(level); }
    long Execute(const CString& sql, const std::vector<COleVariant>& params) override
    {
        if (!OnlyReads(sql)) RaiseLayerError(AdoE_NotSupported, ReadOnlyText(m_path));
        return m_inner->Execute(sql, params);
    }
    std::unique_ptr<DbCursor> Query(const CString& sql, const std::vector<COleVariant>& params) override
    {
        if (!OnlyReads(sql)) RaiseLayerError(AdoE_NotSupported, ReadOnlyText(m_path));
        return m_inner->Query(sql, params);
    }
    std::unique_ptr<DbCursor> OpenTable(const CString& table) override { return m_inner->OpenTable(table); }
    CString QuoteIdentifier(const CString& name) const override { return m_inner->QuoteIdentifier(name); }
    std::vector<CatalogTable> Tables() override { return m_inner->Tables(); }
    std::vector<CatalogIndex> Indexes(const CString& table) override { return m_inner->Indexes(table); }

private:
    std::shared_ptr<DbSession> m_inner;
    CString m_path;
    DbKind m_kind;
};

#ifdef VORTANA_HAVE_MDBTOOLS

[[noreturn]] void Unreadable(const CString& path, const CString& why)
{
    RaiseLayerError(AdoE_Fail, "The Access database '" + FileName(path) + "' cannot be read: " + why);
}

CString Quoted(const char* name)
{
    CString n = name;
    n.Replace("\"", "\"\"");
    return "\"" + n + "\"";
}

// The declared type the SQLite backend turns back into the column's ADO type.
CString DeclaredType(const MdbColumn* col)
{
    switch (col->col_type) {
    case MDB_BOOL: return "BIT";
    case MDB_BYTE: return "BYTE";
    case MDB_INT: return "SMALLINT";
    case MDB_LONGINT: return col->is_long_auto ? "COUNTER" : "INTEGER";
    case MDB_MONEY: return "CURRENCY";
    case MDB_FLOAT: return "SINGLE";
    case MDB_DOUBLE: return "DOUBLE";
    case MDB_DATETIME: return "DATETIME";
    case MDB_BINARY: return "VARBINARY(" + CString(std::to_string(col->col_size).c_str()) + ")";
    case MDB_TEXT: {
        // Jet 4 keeps two bytes a character.
        return "VARCHAR(" + CString(std::to_string(col->col_size > 0 ? col->col_size / 2 : 255).c_str()) + ")";
    }
    case MDB_OLE: return "LONGBINARY";
    case MDB_MEMO: return "MEMO";
    case MDB_REPID: return "GUID";
    case MDB_NUMERIC: return "DECIMAL";
    default: return "MEMO";
    }
}

struct MdbClose {
    void operator()(MdbHandle* m) const { mdb_close(m); }
};
struct TableFree {
    void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};

void Exec(sqlite3* db, const CString& sql, const CString& path)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        CString why = error ? error : "the copy failed";
        sqlite3_free(error);
        Unreadable(path, why);
    }
}

// What a copy may take, from the file's own size: a damaged file whose
// pages point back at each other, or whose values claim lengths past the
// file, would otherwise read rows and bytes without end. Every row takes a
// few bytes of a page, so there are fewer rows than bytes in the file; no
// value is longer than the file; a page's value lies inside the page. The
// bytes copied may pass the file's size (a text widens when decoded), by a
// bounded factor.
struct CopyBounds {
    explicit CopyBounds(uint64_t fileSize)
        : fileSize(fileSize), rowsLeft(fileSize / 4 + 16), bytesLeft(4 * fileSize + (uint64_t(16) << 20))
    {
    }
    uint64_t fileSize;
    uint64_t rowsLeft;
    uint64_t bytesLeft;
};

void Take(CopyBounds& bounds, uint64_t bytes, const CString& path, const char* table)
{
    if (bytes > bounds.bytesLeft)
        Unreadable(path, CString("table ") + table + " holds more data than the file has room for: it is damaged.");
    bounds.bytesLeft -= bytes;
}

// Whether the usage maps a table definition page points at can be read: the
// reader follows those pointers without looking (a row number past the
// page's rows, a row outside its page, a map of pages outside the file end
// in a crash of the reader). Read here from the file itself, page by page.
bool TableMapsReadable(const std::string& file, uint64_t fileSize, bool jet3, uint32_t tablePage)
{
    const size_t pageSize = jet3 ? 2048 : 4096;
    const uint64_t pages = fileSize / pageSize;
    std::ifstream in(file, std::ios::binary);
    auto readPage = [&](uint64_t n, std::vector<unsigned char>& buf) {
        if (n == 0 || n >= pages) return false;
        buf.assign(pageSize, 0);
        in.seekg(static_cast<std::streamoff>(n * pageSize));
        return static_cast<bool>(in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(pageSize)));
    };
    auto u16 = [](const std::vector<unsigned char>& b, size_t at) { return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8); };
    auto u32 = [&](const std::vector<unsigned char>& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); };
    std::vector<unsigned char> def, data;
    if (!readPage(tablePage, def) || def[0] != 0x02) return false;
    const size_t rowCountAt = jet3 ? 8 : 12;
    for (const size_t pointerAt : {jet3 ? size_t(35) : size_t(55), jet3 ? size_t(39) : size_t(59)}) {
        const uint32_t pointer = u32(def, pointerAt);
        const uint32_t page = pointer >> 8, row = pointer & 0xFF;
        if (!readPage(page, data)) return false;
        const uint32_t rows = u16(data, rowCountAt);
        const size_t offsetsAt = rowCountAt + 2;
        if (row >= rows || offsetsAt + 2 * rows > pageSize) return false;
        const uint32_t start = u16(data, offsetsAt + 2 * row) & 0x1FFF;
        const uint32_t end = row == 0 ? pageSize : (u16(data, offsetsAt + 2 * (row - 1)) & 0x1FFF);
        if (start < offsetsAt + 2 * rows || start >= end || end > pageSize) return false;
        // A map of pages names pages of its own (4 bytes each after its type).
        if (data[start] == 1)
            for (size_t at = start + 1; at + 4 <= end; at += 4)
                if (u32(data, at) >= pages) return false;
        if (data[start] > 1) return false;
    }
    return true;
}

// One table of the file into the copy.
void CopyTable(MdbHandle* mdb, MdbCatalogEntry* entry, sqlite3* db, const CString& path, CopyBounds& bounds,
               const std::string& file)
{
    if (!TableMapsReadable(file, bounds.fileSize, IS_JET3(mdb), static_cast<uint32_t>(entry->table_pg)))
        Unreadable(path, CString("table ") + entry->object_name + " has a damaged definition.");
    std::unique_ptr<MdbTableDef, TableFree> table(mdb_read_table(entry));
    if (!table) Unreadable(path, CString("table ") + entry->object_name + " has no readable definition");
    // A Jet table has at most 255 columns.
    if (table->num_cols > 255) Unreadable(path, CString("table ") + entry->object_name + " has a damaged column list");
    const GPtrArray* columns = mdb_read_columns(table.get());
    if (!columns || columns->len != table->num_cols)
        Unreadable(path, CString("table ") + entry->object_name + " has a damaged column list");
    mdb_rewind_table(table.get());
    const unsigned n = table->num_cols;
    const int pageSize = static_cast<int>(mdb->fmt->pg_size);
    // A value of `width` bytes at `start` of the page buffer, or an error.
    auto inPage = [&](int start, long width) {
        if (start < 0 || width < 0 || static_cast<long>(start) + width > pageSize)
            Unreadable(path, CString("table ") + entry->object_name + " has a value outside its page: it is damaged.");
    };
    CString create = "CREATE TABLE " + Quoted(entry->object_name) + " (";
    CString insert = "INSERT INTO " + Quoted(entry->object_name) + " VALUES (";
    std::vector<MdbColumn*> cols(n);
    std::vector<std::vector<char>> bound(n);
    std::vector<int> lengths(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        cols[i] = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        create += CString(i ? ", " : "") + Quoted(cols[i]->name) + " " + DeclaredType(cols[i]);
        insert += i ? ", ?" : "?";
        bound[i].assign(MDB_BIND_SIZE * 64, 0);
        mdb_bind_column(table.get(), static_cast<int>(i + 1), bound[i].data(), &lengths[i]);
    }
    Exec(db, create + ")", path);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &raw, nullptr) != SQLITE_OK)
        Unreadable(path, sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    while (mdb_fetch_row(table.get())) {
        if (bounds.rowsLeft == 0)
            Unreadable(path, CString("table ") + entry->object_name +
                                 " has more rows than the file has room for: it is damaged.");
        --bounds.rowsLeft;
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        // Fixed values straight from the row (the text forms round them);
        // long values last, as reading them moves the page buffer.
        for (unsigned i = 0; i < n; ++i) {
            MdbColumn* c = cols[i];
            const int at = static_cast<int>(i + 1);
            const bool null = lengths[i] == 0 && c->col_type != MDB_BOOL && c->col_type != MDB_TEXT &&
                              c->col_type != MDB_MEMO;
            if (null || c->col_type == MDB_OLE) continue;
            const int start = c->cur_value_start;
            switch (c->col_type) {
            case MDB_BOOL: break;
            case MDB_BYTE: inPage(start, 1); break;
            case MDB_INT: inPage(start, 2); break;
            case MDB_LONGINT:
            case MDB_FLOAT: inPage(start, 4); break;
            case MDB_DOUBLE:
            case MDB_MONEY:
            case MDB_DATETIME: inPage(start, 8); break;
            case MDB_BINARY: inPage(start, c->cur_value_len); break;
            default: break;
            }
            if (lengths[i] < 0 || static_cast<size_t>(lengths[i]) > bound[i].size())
                Unreadable(path, CString("table ") + entry->object_name + " has a damaged value.");
            Take(bounds, static_cast<uint64_t>(lengths[i]), path, entry->object_name);
            switch (c->col_type) {
            case MDB_BOOL: sqlite3_bind_int(st.get(), at, bound[i][0] == '1' ? 1 : 0); break;
            case MDB_BYTE: sqlite3_bind_int(st.get(), at, mdb->pg_buf[start]); break;
            case MDB_INT: sqlite3_bind_int(st.get(), at, static_cast<int16_t>(mdb_get_int16(mdb->pg_buf, start))); break;
            case MDB_LONGINT:
                sqlite3_bind_int64(st.get(), at, static_cast<int32_t>(mdb_get_int32(mdb->pg_buf, start)));
                break;
            case MDB_FLOAT: sqlite3_bind_double(st.get(), at, mdb_get_single(mdb->pg_buf, start)); break;
            case MDB_DOUBLE: sqlite3_bind_double(st.get(), at, mdb_get_double(mdb->pg_buf, start)); break;
            case MDB_MONEY: {
                int64_t units = 0;
                std::memcpy(&units, mdb->pg_buf + start, 8);
                sqlite3_bind_double(st.get(), at, static_cast<double>(units) / 10000.0);
                break;
            }
            case MDB_DATETIME: {
                // Stored as an OLE date: as text the SQLite form reads back.
                struct tm t {};
                mdb_date_to_tm(mdb_get_double(mdb->pg_buf, start), &t);
                char text[64];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
                sqlite3_bind_text(st.get(), at, text, -1, SQLITE_TRANSIENT);
                break;
            }
            case MDB_BINARY:
                sqlite3_bind_blob(st.get(), at, mdb->pg_buf + start, c->cur_value_len, SQLITE_TRANSIENT);
                break;
            case MDB_TEXT:
            case MDB_MEMO:
                if (c->cur_value_len == 0 && lengths[i] == 0) break;  // null
                sqlite3_bind_text(st.get(), at, bound[i].data(), lengths[i], SQLITE_TRANSIENT);
                break;
            default: sqlite3_bind_text(st.get(), at, bound[i].data(), lengths[i], SQLITE_TRANSIENT); break;
            }
        }
        for (unsigned i = 0; i < n; ++i) {
            MdbColumn* c = cols[i];
            if (c->col_type != MDB_OLE || lengths[i] == 0) continue;
            // The long value's header: its length in the low 30 bits. One
            // longer than the file cannot be in it.
            inPage(c->cur_value_start, 12);
            const uint64_t claimed = mdb_get_int32(mdb->pg_buf, c->cur_value_start) & 0x3FFFFFFFu;
            if (claimed > bounds.fileSize)
                Unreadable(path, CString("table ") + entry->object_name +
                                     " has a long value longer than the file: it is damaged.");
            Take(bounds, claimed, path, entry->object_name);
            size_t size = 0;
            void* value = mdb_ole_read_full(mdb, c, &size);
            if (value && size > claimed) {
                g_free(value);
                Unreadable(path, CString("table ") + entry->object_name + " has a damaged long value.");
            }
            if (value) sqlite3_bind_blob(st.get(), static_cast<int>(i + 1), value, static_cast<int>(size), SQLITE_TRANSIENT);
            else sqlite3_bind_zeroblob(st.get(), static_cast<int>(i + 1), 0);
            g_free(value);
        }
        if (sqlite3_step(st.get()) != SQLITE_DONE) Unreadable(path, sqlite3_errmsg(db));
    }
}

#endif

// The RC4 key stream that hides bytes 0x18 to 0x97 of a Jet 4 header.
std::vector<uint8_t> HeaderKeyStream()
{
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::vector<uint8_t> out(128);
    for (int n = 0, i = 0, j = 0; n < 128; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[static_cast<size_t>(n)] = s[(s[i] + s[j]) & 0xFF];
    }
    return out;
}

}  // namespace

std::u16string Jet4HeaderPassword(const unsigned char* header, size_t size)
{
    if (size < 0x18 + 128) return {};
    const std::vector<uint8_t> stream = HeaderKeyStream();
    auto plain = [&](size_t at) { return static_cast<uint8_t>(header[at] ^ stream[at - 0x18]); };
    // The password's 20 characters at 0x42 are masked once more by the
    // four bytes of the whole part of the creation date (the double at
    // 0x72), repeated; without a password they are all zero.
    uint8_t dateBytes[8];
    for (size_t k = 0; k < 8; ++k) dateBytes[k] = plain(0x72 + k);
    double date = 0;
    std::memcpy(&date, dateBytes, sizeof date);
    int32_t whole = 0;
    if (std::isfinite(date) && date > -2147483648.0 && date < 2147483648.0) whole = static_cast<int32_t>(date);
    const uint32_t bits = static_cast<uint32_t>(whole);
    const uint8_t mask[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                             static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    std::u16string password;
    for (size_t k = 0; k < 20; ++k) {
        const size_t at = 0x42 + 2 * k;
        const uint8_t lo = plain(at) ^ mask[(2 * k) % 4], hi = plain(at + 1) ^ mask[(2 * k + 1) % 4];
        const char16_t c = static_cast<char16_t>(lo | (hi << 8));
        if (c == 0) break;
        password += c;
    }
    return password;
}

bool Jet4HeaderHasPassword(const unsigned char* header, size_t size)
{
    return !Jet4HeaderPassword(header, size).empty();
}

// The first bytes of a file that may be an SQLite database open in this
// program, read through SQLite's own file layer: closing a descriptor of
// one's own on the file would release every lock the program's connections
// hold on it (a record lock belongs to the process, not to the descriptor),
// and another program could then take the file from under them (a
// write-ahead log closing as if it were the last, a commit in the middle of
// another's). SQLite keeps such a descriptor open until those locks go.
static bool ReadHead(const std::string& file, char* head, int size)
{
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs) return false;
    std::vector<char> space(static_cast<size_t>(vfs->szOsFile));
    auto* handle = reinterpret_cast<sqlite3_file*>(space.data());
    int flags = 0;
    if (vfs->xOpen(vfs, file.c_str(), handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) != SQLITE_OK) {
        // A failed open leaves nothing to close, unless the layer set methods.
        if (handle->pMethods) handle->pMethods->xClose(handle);
        return false;
    }
    const bool read = handle->pMethods->xRead(handle, head, size, 0) == SQLITE_OK;
    handle->pMethods->xClose(handle);
    return read;
}

JetFileKind GenuineJetFileKind(const CString& path)
{
    char head[32] = {};
    if (!ReadHead(vortana::ResolvePath(path.str()).string(), head, sizeof head)) return JetFileKind::NotJet;
    if (head[0] != 0 || head[1] != 1 || head[2] != 0 || head[3] != 0) return JetFileKind::NotJet;
    const bool jet = std::memcmp(head + 4, "Standard Jet DB", 15) == 0;
    const bool ace = std::memcmp(head + 4, "Standard ACE DB", 15) == 0;
    if (!jet && !ace) return JetFileKind::NotJet;
    const unsigned char version = static_cast<unsigned char>(head[20]);
    if (ace || version >= 2) return JetFileKind::Ace;
    return version == 0 ? JetFileKind::Jet3 : JetFileKind::Jet4;
}

bool GenuineJetReadable()
{
#ifdef VORTANA_HAVE_MDBTOOLS
    return true;
#else
    return false;
#endif
}

CString GenuineJetReadOnlyText(const CString& path)
{
    return ReadOnlyText(path);
}

std::shared_ptr<DbSession> OpenJetSession(const CString& path, const OpenOptions& options, DbKind kind,
                                           const CString& password)
{
    (void)options;
    const std::string file = vortana::ResolvePath(path.str()).string();
#ifdef VORTANA_HAVE_MDBTOOLS
    // A protected file opens with its own password only, compared exactly
    // (case counts), as the engine compares it; an unprotected file opens
    // whatever password is given.
    auto checkPassword = [&](const std::u16string& stored) {
        if (stored.empty()) return;
        if (password.IsEmpty())
            Unreadable(path, "it is protected by a database password, and the connection gives none "
                             "(Jet OLEDB:Database Password).");
        if (Utf8ToUtf16(password.str()) != stored)
            Unreadable(path, "the database password given (Jet OLEDB:Database Password) is not the file's.");
    };
    const bool jet4 = GenuineJetFileKind(path) == JetFileKind::Jet4;
    if (jet4) {
        std::ifstream in(file, std::ios::binary);
        unsigned char header[0x18 + 128] = {};
        if (!in.read(reinterpret_cast<char*>(header), sizeof header))
            Unreadable(path, "it is damaged or cannot be opened.");
        checkPassword(Jet4HeaderPassword(header, sizeof header));
    }
    std::unique_ptr<MdbHandle, MdbClose> mdb(mdb_open(file.c_str(), MDB_NOFLAGS));
    if (!mdb) Unreadable(path, "it is damaged or cannot be opened.");
    // The older format's password is one of 8-bit characters, as the reader
    // gives it.
    if (!jet4 && mdb->f->db_passwd[0] != '\0') {
        std::u16string stored;
        for (size_t k = 0; k < sizeof mdb->f->db_passwd && mdb->f->db_passwd[k]; ++k)
            stored += static_cast<char16_t>(static_cast<unsigned char>(mdb->f->db_passwd[k]));
        checkPassword(stored);
    }
    mdb_set_bind_size(mdb.get(), MDB_BIND_SIZE * 64);
    std::error_code sizeError;
    const uint64_t fileSize = std::filesystem::file_size(file, sizeError);
    if (sizeError) Unreadable(path, "its size cannot be read.");
    // The catalogue's own definition is on page 2.
    if (!TableMapsReadable(file, fileSize, IS_JET3(mdb.get()), 2) || !mdb_read_catalog(mdb.get(), MDB_TABLE))
        Unreadable(path, "its catalogue is damaged.");

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        Unreadable(path, "no room for its copy.");
    }
    std::shared_ptr<sqlite3> db(raw, [](sqlite3* d) { sqlite3_close_v2(d); });
    Exec(raw, "BEGIN", path);
    CopyBounds bounds(fileSize);
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || mdb_is_system_table(entry)) continue;
        CopyTable(mdb.get(), entry, raw, path, bounds, file);
    }
    Exec(raw, "COMMIT", path);
    Exec(raw, "PRAGMA query_only = 1", path);
    return std::make_shared<JetSession>(WrapSqliteConnection(std::move(db), kind), path, kind);
#else
    (void)kind;
    (void)password;
    RaiseLayerError(AdoE_ProviderNotFound, "The Access database '" + FileName(path) +
                                               "' is a file of the Windows Access engine, and this build has no "
                                               "reader for it (mdbtools).");
#endif
}

}  // namespace vortana::db
