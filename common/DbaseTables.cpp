/*
 * Presents .dbf files as SQLite virtual tables, makes new ones from CREATE TABLE text, and reads
 * rows without SQLite through DbaseRowReader. RegisterDbaseModule must run first; AttachDbaseTable
 * then issues a CREATE VIRTUAL TABLE that reaches xConnect, which builds a Table. Scans go through
 * xBestIndex, xFilter, xNext and xColumn over a Cursor, with the record's zero-based position as
 * its rowid. Writes gather in Table::changed and Table::appended from xBegin on, and cursors look
 * there before the file. xSync writes a whole new file and xCommit renames it over the old one.
 * Both reading paths decode fields through readField and differ in the sink that takes the value.
 */
#include "DbaseTables.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DbfFile.h"
#include "DateTime.h"
#include "CodePage.h"
#include "Encoding.h"
#include "PathResolve.h"
#include "TempFiles.h"

namespace vortana::db {

namespace {

// How a field's bytes are read and written. Raw stands for type letters kindOf does not list; it
// shares the default branches with Text, so such a field shows its bytes as text.
enum class Kind { Text, Number, Logical, Date, Raw };

// One attached file, with the writes of the running transaction kept in memory beside it. Rows
// below committed belong to the file, or to changed when rewritten; rows from committed on are in
// appended. With 100 records in the file and two appended, rows 100 and 101 are appended[0] and
// appended[1].
struct Table {
    sqlite3_vtab base{};  // first: SQLite hands this pointer around
    std::string path;
    dbf_file layout;      // the descriptors; its own stream is closed
    TextCodePage page;    // of its texts and field names (its ".cpg")
    // Indexed from 0 like SQLite's columns, while layout.fld_des is indexed from 1.
    std::vector<Kind> kinds;
    bool readOnly = false;
    int fd = -1;
    // Device and inode of the file behind fd. A save replaces the file by rename, so the path can
    // lead to another inode while fd still reads the old one; refresh and xSync compare these to
    // notice it.
    dev_t dev = 0;
    ino_t ino = 0;
    uint32_t committed = 0;  // records in the file
    bool inTransaction = false;
    // Keyed by rowid and holding whole records, the deletion flag byte included. The map's
    // ascending order lets xSync merge it into the file's records in one pass.
    std::map<int64_t, std::string> changed;  // rewritten records of the file
    std::vector<std::string> appended;        // records after the file's last
    // The new file of a transaction being committed: written whole and
    // synced beside the table by xSync, renamed over it by xCommit.
    std::string pendingPath;
    int pendingFd = -1;

    int fields() const { return layout.fields; }
    size_t recordLength() const { return static_cast<size_t>(layout.record_length); }
    int64_t total() const { return static_cast<int64_t>(committed) + static_cast<int64_t>(appended.size()); }
    // Gives up a file that xSync has begun. Both members are reset, so a second call does nothing;
    // xCommit empties them itself once the file has become the table, or this would close the
    // descriptor in use.
    void dropPending()
    {
        if (pendingFd >= 0) ::close(pendingFd);
        pendingFd = -1;
        if (!pendingPath.empty()) ::unlink(pendingPath.c_str());
        pendingPath.clear();
    }
    ~Table()
    {
        dropPending();
        if (fd >= 0) ::close(fd);
        DBFFREE(&layout);
    }
};

// One scan over the half-open range of rows [row, end). The record pointer is borrowed: it points
// into block, or into a string held by the Table's changed or appended, and is null when there is
// no current record.
struct Cursor {
    sqlite3_vtab_cursor base{};
    int64_t row = 0;
    // Set once by xFilter, so records appended while the scan runs lie beyond it and are not
    // visited.
    int64_t end = 0;
    std::string block;       // records [blockFirst, blockFirst + blockCount) of the file
    int64_t blockFirst = 0;
    int64_t blockCount = 0;
    const char* record = nullptr;
};

Table* tableOf(sqlite3_vtab* v) { return reinterpret_cast<Table*>(v); }
Cursor* cursorOf(sqlite3_vtab_cursor* c) { return reinterpret_cast<Cursor*>(c); }

// The text must come from SQLite's allocator, because SQLite frees zErrMsg itself; an earlier
// message is freed first so it does not leak. The "%s" keeps a percent sign in a path from being
// read as a format.
void setError(sqlite3_vtab* v, const std::string& text)
{
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", text.c_str());
}

// Doubles inner quotes, so the name a"b becomes "a""b" and stays one identifier in the SQL built
// from it.
std::string quoteIdentifier(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// SQLite hands module arguments over as written, quotes included, so this undoes the quoting of
// AttachDbaseTable: 'it''s.dbf' gives it's.dbf. Text without a matching pair of outer quotes comes
// back unchanged.
std::string unquote(const char* arg)
{
    std::string s = arg ? arg : "";
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
        const char q = s.front();
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            // Skips the second of a doubled quote. The bound i + 2 keeps the closing quote from
            // being taken for that second one.
            if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
        }
        return out;
    }
    return s;
}

std::string fieldName(const dbf_field* d, const TextCodePage& page) { return page.ToUtf8(d->name); }

// Eight digits YYYYMMDD of a day of years 1 to 9999. The library's own date
// reading stops before 2100; the stored dates of a table reach past it.
bool calendarDigits(const char* digits, int* y, int* m, int* d)
{
    // Blanks fail here too, so an unfilled date field is reported as no date, which readField
    // turns into null.
    if (!std::all_of(digits, digits + 8, [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
    auto group = [&](int from, int n) {
        int v = 0;
        for (int k = from; k < from + n; ++k) v = v * 10 + (digits[k] - '0');
        return v;
    };
    *y = group(0, 4), *m = group(4, 2), *d = group(6, 2);
    // The day is checked against 31 whatever the month, so 20230231 passes; VariantSink::text
    // makes the stricter check before it builds a date.
    if (*y < 1 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return false;
    return true;
}

// The letter is the type byte of the field descriptor. Lower-case letters are not matched and fall
// to Raw.
Kind kindOf(char type)
{
    switch (type) {
    case 'C': return Kind::Text;
    case 'N':
    case 'F': return Kind::Number;
    case 'L': return Kind::Logical;
    case 'D': return Kind::Date;
    default: return Kind::Raw;
    }
}

// The SQL type shown for a field. A number of width 12 with 2 decimals is DOUBLE, width 10 without
// decimals INTEGER, width 11 BIGINT. columnOf draws the same borders for DbaseRowReader, and the
// two must change together.
std::string declaredType(const dbf_field* d)
{
    switch (kindOf(d->type)) {
    // Whole numbers are integers: up to ten digits the column is INTEGER
    // (its values still come whole past 32 bits), wider ones BIGINT; a
    // double would lose the digits past the sixteenth.
    case Kind::Number: return d->dec_pos != 0 ? "DOUBLE" : d->width <= 10 ? "INTEGER" : "BIGINT";
    case Kind::Logical: return "YESNO";
    case Kind::Date: return "DATE";
    default: return "TEXT(" + std::to_string(d->width) + ")";
    }
}

std::string dbfMessage(int code) { return "DBF error " + std::to_string(code) + " - " + dbfer(code); }

// Reads the header again (another writer may have appended) and reopens the
// file when it was replaced by a new one of the same name.
bool refresh(Table* t, std::string* error)
{
    // This stat serves twice: its identity tells whether the file was replaced, and its size
    // bounds the record count further down.
    struct stat st{};
    if (::stat(t->path.c_str(), &st) != 0) {
        *error = "The dBase file " + t->path + " cannot be found.";
        return false;
    }
    // True on the first call, when fd is still -1, and whenever the path now leads to another
    // file.
    if (t->fd < 0 || st.st_dev != t->dev || st.st_ino != t->ino) {
        dbf_file f;
        std::fflush(stdout);
        if (!DBFOPEN(&f, t->path.c_str(), "")) {
            *error = dbfMessage(f.error) + " (" + t->path + ")";
            DBFFREE(&f);
            return false;
        }
        // On the first call there are no descriptors yet, so there is nothing to compare with.
        // Later the field count and record length must match, because SQLite already knows the
        // columns declared by xConnect and cannot be given others.
        const bool sameShape = t->layout.fld_des && f.fields == t->layout.fields &&
                               f.record_length == t->layout.record_length;
        // The library's stream was needed for the header alone; records are read with pread on a
        // descriptor of our own, which keeps no shared file position.
        std::fclose(f.fp);
        f.fp = nullptr;
        if (t->layout.fld_des && !sameShape) {
            DBFFREE(&f);
            *error = "The dBase file " + t->path + " changed its fields; open the connection again.";
            return false;
        }
        DBFFREE(&t->layout);
        t->layout = f;
        // The descriptors and the record buffer now belong to t->layout. Clearing the pointers in
        // f leaves them with a single owner.
        f.fld_des = nullptr;
        f.record = nullptr;
        if (t->fd >= 0) ::close(t->fd);
        t->fd = ::open(t->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (t->fd < 0) {
            *error = "The dBase file " + t->path + " cannot be opened.";
            return false;
        }
        t->dev = st.st_dev;
        t->ino = st.st_ino;
    }
    // The record count sits at byte 4 of the header, four bytes with the lowest first. It is read
    // afresh on each call, even when the file was not replaced.
    unsigned char count[4];
    if (::pread(t->fd, count, 4, 4) != 4) {
        *error = dbfMessage(16) + " (" + t->path + ")";
        return false;
    }
    uint32_t n = count[0] | (count[1] << 8) | (count[2] << 16) | (uint32_t(count[3]) << 24);
    // Never believe a count beyond the records the file holds.
    const int64_t body = static_cast<int64_t>(st.st_size) - t->layout.header_length;
    // A file of 1322 bytes with a 321-byte header and 100-byte records has a body of 1001 bytes,
    // so 10 whole records; the odd byte is the end mark. A header that claims 50 is cut to 10.
    const int64_t whole = body > 0 && t->recordLength() ? body / static_cast<int64_t>(t->recordLength()) : 0;
    if (n > whole) n = static_cast<uint32_t>(whole);
    t->committed = n;
    return true;
}

// The record at row, or null when it cannot be read.
const char* recordAt(Table* t, Cursor* c, int64_t row)
{
    // Looks in three places in turn: the appended records, the rewritten ones, then the file. The
    // order makes a statement see the changes its own transaction has made before they are saved.
    if (row >= static_cast<int64_t>(t->committed)) {
        const size_t i = static_cast<size_t>(row - t->committed);
        return i < t->appended.size() ? t->appended[i].data() : nullptr;
    }
    if (!t->changed.empty()) {
        auto it = t->changed.find(row);
        if (it != t->changed.end()) return it->second.data();
    }
    const size_t len = t->recordLength();
    if (row < c->blockFirst || row >= c->blockFirst + c->blockCount) {
        // About 256 KB a read: records of 100 bytes come 2621 at a time. A record longer than that
        // would give zero, hence the lower bound of one.
        const int64_t want = std::max<int64_t>(1, static_cast<int64_t>((256u << 10) / len));
        // Blocks for scans; a look-up of one record reads that record only.
        const int64_t count =
            std::max<int64_t>(1, std::min({want, static_cast<int64_t>(t->committed) - row, c->end - row}));
        c->block.resize(static_cast<size_t>(count) * len);
        const off_t at = static_cast<off_t>(t->layout.header_length) + static_cast<off_t>(row) * static_cast<off_t>(len);
        ssize_t got = ::pread(t->fd, c->block.data(), c->block.size(), at);
        // Less than one record counts as failure. The cached range is emptied as well, since the
        // buffer no longer holds what blockFirst and blockCount describe.
        if (got < static_cast<ssize_t>(len)) {
            c->blockCount = 0;
            return nullptr;
        }
        c->blockFirst = row;
        // A short read is accepted and counted in whole records; the rows it missed fall outside
        // the range and cause another read.
        c->blockCount = got / static_cast<ssize_t>(len);
    }
    return c->block.data() + static_cast<size_t>(row - c->blockFirst) * len;
}

// Moves to the first record at or after c->row that is not deleted.
int settle(Table* t, Cursor* c)
{
    // Deleted records stay in the file with '*' as their first byte. They keep their rowids, so
    // the rowids a scan returns may have gaps.
    for (; c->row < c->end; ++c->row) {
        c->record = recordAt(t, c, c->row);
        if (!c->record) {
            setError(&t->base, dbfMessage(10) + " (" + t->path + ")");
            return SQLITE_IOERR;
        }
        if (c->record[0] != '*') return SQLITE_OK;
    }
    // Past the end, a null record makes xColumn answer null.
    c->record = nullptr;
    return SQLITE_OK;
}

// Drops the padding at the right, blanks and zero bytes alike. Blanks at the left are part of the
// text and stay.
std::string trimmedRight(const char* p, int width)
{
    int n = width;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return std::string(p, static_cast<size_t>(n));
}

// --- values into fields -------------------------------------------------------

bool parseNumber(const std::string& text, double* out)
{
    // std::from_chars takes neither leading blanks nor a plus sign, so both are removed first.
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && *p == ' ') ++p;
    while (end > p && end[-1] == ' ') --end;
    if (p < end && *p == '+') ++p;
    if (p == end) return false;
    auto r = std::from_chars(p, end, *out);
    // The whole text must be used up: "12.5" is a number, while "12abc" stops at the a and is
    // refused.
    return r.ec == std::errc() && r.ptr == end;
}

// "YYYY-MM-DD...", "YYYYMMDD" or an OLE day number as the eight digits of a
// dBase date.
bool dateDigits(sqlite3_value* v, char out[9])
{
    // A number is taken as a day count whose fraction is the time of day. The floor drops the
    // time, so 45292.75 is stored as day 45292, which is 2024-01-01.
    if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
        std::memcpy(out, DBF_DayToText(static_cast<long>(std::floor(sqlite3_value_double(v)))), 8);
        out[8] = 0;
        return true;
    }
    std::string s = reinterpret_cast<const char*>(sqlite3_value_text(v));
    std::string digits;
    // Whatever follows the tenth character is ignored, so "2024-03-05 10:30" becomes 20240305.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') digits = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
    else if (s.size() == 8) digits = s;
    else return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
    int y, m, d;
    if (!calendarDigits(digits.c_str(), &y, &m, &d)) return false;
    // Nine bytes, so the terminating zero comes along with the eight digits.
    std::memcpy(out, digits.c_str(), 9);
    return true;
}

// Puts one SQL value into field i of the record in t->layout.record.
bool putValue(Table* t, int i, sqlite3_value* v)
{
    // The fields are laid into the one record buffer of the layout. xUpdate blanks it beforehand
    // and copies it out afterwards, so nothing may use that buffer in between.
    dbf_file* f = &t->layout;
    const dbf_field* d = f->fld_des[i];
    const std::string name = fieldName(d, t->page);
    const int type = sqlite3_value_type(v);
    // Null must be dealt with before the branches below: sqlite3_value_text returns a null pointer
    // for it, and they read through that pointer.
    if (type == SQLITE_NULL) {
        DBFPUTFLD(f, 0, i, "");
        return true;
    }
    switch (kindOf(d->type)) {
    case Kind::Number: {
        double x = 0;
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
            x = sqlite3_value_double(v);
        } else if (!parseNumber(reinterpret_cast<const char*>(sqlite3_value_text(v)), &x)) {
            setError(&t->base, "The value for the numeric field " + name + " is not a number.");
            return false;
        }
        std::fflush(stdout);
        // A nonzero result means that the number does not fit the field's width. The statement
        // then fails and the record is not stored.
        if (DBFPUTFLD(f, 1, i, &x) != 0) {
            setError(&t->base, "The value " + std::to_string(x) + " does not fit the field " + name + " (" +
                                   std::to_string(d->width) + " characters).");
            return false;
        }
        return true;
    }
    case Kind::Logical: {
        char flag;
        // Zero is false and any other number is true, so -1, the usual true of OLE data, is
        // accepted.
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
            flag = sqlite3_value_double(v) != 0;
        } else {
            const char c = static_cast<char>(std::toupper(sqlite3_value_text(v)[0]));
            if (c == 'T' || c == 'Y' || c == '1') flag = 1;
            else if (c == 'F' || c == 'N' || c == '0') flag = 0;
            else {
                setError(&t->base, "The value for the logical field " + name + " is neither true nor false.");
                return false;
            }
        }
        DBFPUTFLD(f, 1, i, &flag);
        return true;
    }
    case Kind::Date: {
        char digits[9];
        if (!dateDigits(v, digits)) {
            setError(&t->base, "The value for the date field " + name + " is not a date.");
            return false;
        }
        DBFPUTFLD(f, 0, i, digits);
        return true;
    }
    default: {
        std::string text;
        // A character the table's code page lacks fails the statement instead of being replaced by
        // another one.
        if (!t->page.FromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(v)), &text)) {
            setError(&t->base, "The text for the field " + name + " has characters the code page " +
                                   t->page.Label() + " of " + t->path + " cannot hold.");
            return false;
        }
        DBFPUTFLD(f, 0, i, text.c_str());
        return true;
    }
    }
}

// --- the module ---------------------------------------------------------------

int xConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** err)
{
    // SQLite passes the module, database and table names first, so argv[3] is the path and argv[4]
    // the optional readonly word. With fewer than four there is no file to open.
    if (argc < 4) {
        *err = sqlite3_mprintf("The dbase module needs the path of a .dbf file.");
        return SQLITE_ERROR;
    }
    auto* t = new Table;
    t->path = ResolvePath(unquote(argv[3])).string();
    t->readOnly = argc > 4 && unquote(argv[4]) == "readonly";
    std::string message;
    // The code page has to be known before the field names are converted below, and refresh fills
    // the layout they come from.
    if (!CodePageOfTable(t->path, &t->page, &message) || !refresh(t, &message)) {
        delete t;
        *err = sqlite3_mprintf("%s", message.c_str());
        return SQLITE_ERROR;
    }
    // SQLite learns the columns from a CREATE TABLE text whose table name it ignores. The columns
    // must stand in field order, because xColumn and xUpdate find a field by its position.
    std::string schema = "CREATE TABLE x(";
    std::vector<std::string> names;
    for (int i = 1; i <= t->fields(); ++i) {
        const dbf_field* d = t->layout.fld_des[i];
        std::string name = fieldName(d, t->page);
        std::string unique = name;
        // Column names must differ without regard to case, which dBase field names need not do.
        // The fields A, A_2 and A become A, A_2 and A_3: for the last one A and A_2 are both
        // taken.
        for (int k = 2; std::any_of(names.begin(), names.end(),
                                    [&](const std::string& n) { return sqlite3_stricmp(n.c_str(), unique.c_str()) == 0; });
             ++k)
            unique = name + "_" + std::to_string(k);
        names.push_back(unique);
        t->kinds.push_back(kindOf(d->type));
        if (i > 1) schema += ", ";
        schema += quoteIdentifier(unique) + " " + declaredType(d);
    }
    schema += ")";
    int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK) {
        // SQLite calls xDisconnect only for a table that was connected, so on failure the object
        // must be freed here.
        delete t;
        *err = sqlite3_mprintf("The fields of %s cannot be declared.", argv[3]);
        return rc;
    }
    *out = &t->base;
    return SQLITE_OK;
}

// Called when the connection lets go of the table; the file stays.
int xDisconnect(sqlite3_vtab* v)
{
    delete tableOf(v);
    return SQLITE_OK;
}

// Called for DROP TABLE, where the .dbf file goes with the table. The path lives in the Table, so
// the file is removed before the object is deleted.
int xDestroy(sqlite3_vtab* v)
{
    Table* t = tableOf(v);
    std::error_code ec;
    std::filesystem::remove(t->path, ec);
    delete t;
    return SQLITE_OK;
}

// Chooses between two plans, and idxNum tells xFilter which: 1 looks up one record by rowid, 0
// scans them all. Other conditions are left for SQLite to test on the rows returned.
int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info)
{
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        // Column -1 is the rowid. A constraint that is not usable depends on a value not yet known
        // in this join order, so it cannot be passed to xFilter.
        if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            // xFilter returns exactly the row asked for or none, so SQLite need not test the
            // condition again.
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            return SQLITE_OK;
        }
    }
    info->idxNum = 0;
    // The record count counts deleted records too, since a scan has to read past them. An empty
    // table is costed as one row.
    const double rows = static_cast<double>(std::max<int64_t>(tableOf(v)->total(), 1));
    info->estimatedCost = rows;
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    return SQLITE_OK;
}

// The cursor has no rows until xFilter gives it a range.
int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out)
{
    auto* c = new Cursor;
    *out = &c->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* c)
{
    delete cursorOf(c);
    return SQLITE_OK;
}

int xFilter(sqlite3_vtab_cursor* cur, int idxNum, const char*, int argc, sqlite3_value** argv)
{
    Cursor* c = cursorOf(cur);
    Table* t = tableOf(cur->pVtab);
    // Outside a transaction the header is read again, so records added by others show up in the
    // next scan. Inside one the count must hold still: changed and appended are numbered against
    // it, and a new value would shift appended rows onto other rowids.
    if (!t->inTransaction) {
        std::string message;
        if (!refresh(t, &message)) {
            setError(&t->base, message);
            return SQLITE_IOERR;
        }
    }
    // The same cursor may be filtered many times, as the inner side of a join is, and the file may
    // have changed meanwhile, so the old block is dropped.
    c->blockCount = 0;
    if (idxNum == 1 && argc == 1) {
        // A key that is no integer matches no record; the empty range makes xEof true at once.
        if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER) {
            c->row = c->end = 0;
        } else {
            const int64_t r = sqlite3_value_int64(argv[0]);
            const bool inside = r >= 0 && r < t->total();
            c->row = inside ? r : 0;
            // An end one past the row also makes recordAt read a single record instead of a block.
            c->end = inside ? r + 1 : 0;
        }
    } else {
        c->row = 0;
        c->end = t->total();
    }
    return settle(t, c);
}

int xNext(sqlite3_vtab_cursor* cur)
{
    Cursor* c = cursorOf(cur);
    ++c->row;
    return settle(tableOf(cur->pVtab), c);
}

int xEof(sqlite3_vtab_cursor* cur)
{
    Cursor* c = cursorOf(cur);
    return c->row >= c->end;
}

// Rowids count from 0 and include deleted records, so the first record of the file is row 0.
int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out)
{
    *out = cursorOf(cur)->row;
    return SQLITE_OK;
}

// The value of one field's bytes, as its kind reads: given to the sink as
// null(), integer(v), real(x) or text(utf8). A number that is not a number
// (NaN) is null, as SQLite stores it.
template <class Sink>
void readField(Kind kind, const char* area, int width, const TextCodePage& page, Sink& sink)
{
    switch (kind) {
    case Kind::Number: {
        const char* p = area;
        const char* end = area + width;
        while (p < end && *p == ' ') ++p;
        while (end > p && (end[-1] == ' ' || end[-1] == '\0')) --end;
        if (p < end && *p == '+') ++p;
        if (p == end) break;
        // Integers are tried first because a double keeps about 16 digits, while a wide field may
        // hold 18. "12.50" stops at the point and is read as a real, and so is a whole number
        // beyond 64 bits.
        int64_t whole;
        auto ri = std::from_chars(p, end, whole);
        if (ri.ec == std::errc() && ri.ptr == end) {
            sink.integer(whole);
            return;
        }
        double x;
        auto rd = std::from_chars(p, end, x);
        if (rd.ec == std::errc() && rd.ptr == end && !std::isnan(x)) sink.real(x);
        else sink.null();
        return;
    }
    case Kind::Logical: {
        const char l = width > 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(area[0]))) : ' ';
        if (l == 'T' || l == 'Y') sink.integer(1);
        else if (l == 'F' || l == 'N') sink.integer(0);
        else sink.null();
        return;
    }
    case Kind::Date: {
        char digits[9] = {};
        std::memcpy(digits, area, static_cast<size_t>(std::min(width, 8)));
        int y, m, d2;
        // The width is tested first: a narrower field leaves zeros at the end of digits and cannot
        // hold a date.
        if (width < 8 || !calendarDigits(digits, &y, &m, &d2)) break;
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d2);
        sink.text(std::string(text, 10));
        return;
    }
    default: {
        const std::string raw = trimmedRight(area, width);
        // A blank field and an empty text look the same in the file; both read as null.
        if (raw.empty()) break;
        sink.text(page.ToUtf8(raw));
        return;
    }
    }
    sink.null();
}

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col)
{
    Cursor* c = cursorOf(cur);
    Table* t = tableOf(cur->pVtab);
    if (!c->record || col < 0 || col >= t->fields()) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    struct Result {
        sqlite3_context* ctx;
        void null() { sqlite3_result_null(ctx); }
        void integer(int64_t v) { sqlite3_result_int64(ctx, v); }
        void real(double x) { sqlite3_result_double(ctx, x); }
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the string is gone
        // once readField returns.
        void text(const std::string& s) { sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT); }
    } result{ctx};
    // SQLite's column 0 is field 1 of the layout. The offset is applied to the start of the
    // record, where the deletion flag stands.
    const dbf_field* d = t->layout.fld_des[col + 1];
    readField(t->kinds[static_cast<size_t>(col)], c->record + d->offset, d->width, t->page, result);
    return SQLITE_OK;
}

// The current bytes of a record, wherever they are.
bool currentRecord(Table* t, int64_t row, std::string* out)
{
    // xUpdate has no cursor of its own, so this follows the same order as recordAt without a
    // block: appended, rewritten, then file.
    if (row < 0 || row >= t->total()) return false;
    const size_t len = t->recordLength();
    if (row >= static_cast<int64_t>(t->committed)) {
        *out = t->appended[static_cast<size_t>(row - t->committed)];
        return true;
    }
    auto it = t->changed.find(row);
    if (it != t->changed.end()) {
        *out = it->second;
        return true;
    }
    // One record straight from the file.
    out->resize(len);
    const off_t at = static_cast<off_t>(t->layout.header_length) + static_cast<off_t>(row) * static_cast<off_t>(len);
    return ::pread(t->fd, out->data(), len, at) == static_cast<ssize_t>(len);
}

// Replaces the pending copy of an existing row. The row must be below total(), as an appended row
// is assigned by index and not added.
void store(Table* t, int64_t row, std::string record)
{
    if (row >= static_cast<int64_t>(t->committed)) t->appended[static_cast<size_t>(row - t->committed)] = std::move(record);
    else t->changed[row] = std::move(record);
}

int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid)
{
    Table* t = tableOf(v);
    if (t->readOnly) {
        setError(v, "The dBase table " + t->path + " is open for reading only.");
        return SQLITE_READONLY;
    }
    if (!t->inTransaction) {
        setError(v, "The dBase table was changed outside a transaction.");
        return SQLITE_MISUSE;
    }
    // SQLite's convention: a single argument is a DELETE of the row in argv[0]. Otherwise argv[0]
    // is the old rowid, null for an INSERT, argv[1] the new one, and the column values start at
    // argv[2].
    if (argc == 1) {
        const int64_t row = sqlite3_value_int64(argv[0]);
        std::string rec;
        if (!currentRecord(t, row, &rec)) {
            setError(v, dbfMessage(10) + " (" + t->path + ")");
            return SQLITE_IOERR;
        }
        // Deleting sets the flag and keeps the other bytes. Taking the record out would renumber
        // those behind it while cursors may still hold their rowids.
        rec[0] = '*';
        store(t, row, std::move(rec));
        return SQLITE_OK;
    }
    const bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
    // The rowid is the place in the file, so an UPDATE that assigns another one is refused.
    if (!insert && sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1])) {
        setError(v, "The record number of a dBase record cannot be changed.");
        return SQLITE_CONSTRAINT;
    }
    dbf_file* f = &t->layout;
    // The blank first byte marks the record as not deleted, and blanks are the padding dBase
    // expects. It also clears what the previous record left in the shared buffer.
    std::memset(f->record, ' ', t->recordLength());
    for (int i = 1; i <= t->fields() && i + 1 < argc; ++i) {
        // Nothing has been stored yet at this point, so a refused value leaves changed and
        // appended as they were.
        if (!putValue(t, i, argv[i + 1])) return SQLITE_CONSTRAINT;
    }
    std::string rec(f->record, t->recordLength());
    if (insert) {
        // The new record comes last, so its rowid is the total after the push less one: with 10 in
        // the file and two appended before it, the third gets row 12. A rowid given in the INSERT
        // is not used.
        t->appended.push_back(std::move(rec));
        *rowid = t->total() - 1;
    } else {
        store(t, sqlite3_value_int64(argv[0]), std::move(rec));
    }
    return SQLITE_OK;
}

// SQLite calls this before the first write to the table, for a lone statement as well as after
// BEGIN. The count read here is the base that the rowids of appended keep until the commit or
// rollback.
int xBegin(sqlite3_vtab* v)
{
    Table* t = tableOf(v);
    std::string message;
    if (!refresh(t, &message)) {
        setError(v, message);
        return SQLITE_IOERR;
    }
    t->inTransaction = true;
    t->changed.clear();
    t->appended.clear();
    return SQLITE_OK;
}

// pwrite may write part of the data, so it goes on from where it stopped. A signal is no error; a
// result of zero counts as failure, which keeps the loop from running forever.
bool writeAt(int fd, const void* data, size_t n, off_t at)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// The counterpart of writeAt. Reaching the end of the file before n bytes is a failure, so xSync
// never copies a record cut short.
bool readAt(int fd, void* data, size_t n, off_t at)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

// Writes the table as it stands after the transaction into a new file beside
// it (header, every record with the changes applied, the end mark) and syncs
// it. The table's own file is not touched: xCommit swaps the new one in, and
// a failure here (a full disk, a file-size limit) or a kill leaves the old
// file exactly as it was.
int xSync(sqlite3_vtab* v)
{
    Table* t = tableOf(v);
    // Without changes no new file is made, and xCommit sees that from pendingFd being -1.
    if (t->changed.empty() && t->appended.empty()) return SQLITE_OK;
    t->dropPending();
    struct stat st{};
    // The copy below is made from t->fd. Had the path come to lead to another file, renaming over
    // it would throw away what the other writer saved.
    if (::stat(t->path.c_str(), &st) != 0 || st.st_dev != t->dev || st.st_ino != t->ino) {
        setError(v, "The dBase file " + t->path + " was replaced by another writer; the changes are not saved.");
        return SQLITE_BUSY;
    }
    // Files of earlier writers that were killed half-way.
    vortana::RemoveStaleTempSiblings(t->path);
    const std::filesystem::path temp = vortana::CreateTempSibling(t->path);
    if (temp.empty()) {
        setError(v, dbfMessage(13) + " (" + t->path + ")");
        return SQLITE_IOERR;
    }
    t->pendingPath = temp.string();
    t->pendingFd = ::open(t->pendingPath.c_str(), O_RDWR | O_CLOEXEC);
    if (t->pendingFd < 0) {
        t->dropPending();
        setError(v, dbfMessage(13) + " (" + t->path + ")");
        return SQLITE_IOERR;
    }
    // Held until the file is renamed or removed: a cleanup of leftovers
    // leaves a live writer's file alone.
    ::flock(t->pendingFd, LOCK_EX | LOCK_NB);
    ::fchmod(t->pendingFd, st.st_mode & 07777);
    const int out = t->pendingFd;
    const size_t len = t->recordLength();
    const off_t first = t->layout.header_length;
    // Every failure after this point goes through here, so the half-written file is removed and
    // the message carries the table's path.
    auto fail = [&](int code) {
        setError(v, dbfMessage(code) + " (" + t->path + ")");
        t->dropPending();
        return SQLITE_IOERR;
    };

    std::string head(static_cast<size_t>(first), '\0');
    // The whole header is copied, field descriptors included; only the date and the record count
    // are then altered.
    if (!readAt(t->fd, head.data(), head.size(), 0)) return fail(16);
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    // The header keeps the year as years since 1900, which is what tm_year holds: 2024 is stored
    // as 124.
    head[1] = static_cast<char>(tmv.tm_year);
    head[2] = static_cast<char>(tmv.tm_mon + 1);
    head[3] = static_cast<char>(tmv.tm_mday);
    const uint32_t n = static_cast<uint32_t>(t->total());
    // Lowest byte first whatever the machine: 300 records are written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) head[4 + static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    if (!writeAt(out, head.data(), head.size(), 0)) return fail(24);

    // The file's records in blocks, the rewritten ones put in.
    off_t at = first;
    // About 1 MB at a time: records of 100 bytes are copied 10485 to a block.
    const int64_t perBlock = std::max<int64_t>(1, static_cast<int64_t>((1u << 20) / std::max<size_t>(len, 1)));
    std::string block;
    auto next = t->changed.begin();
    for (int64_t row = 0; row < static_cast<int64_t>(t->committed); row += perBlock) {
        const int64_t count = std::min<int64_t>(perBlock, static_cast<int64_t>(t->committed) - row);
        block.resize(static_cast<size_t>(count) * len);
        if (!readAt(t->fd, block.data(), block.size(), first + static_cast<off_t>(row) * static_cast<off_t>(len)))
            return fail(10);
        // The map is sorted and the blocks ascend, so next moves forward only. With a block
        // starting at row 10485, changed row 10490 is copied over the block's sixth record.
        for (; next != t->changed.end() && next->first < row + count; ++next)
            std::memcpy(block.data() + static_cast<size_t>(next->first - row) * len, next->second.data(), len);
        if (!writeAt(out, block.data(), block.size(), at)) return fail(25);
        at += static_cast<off_t>(block.size());
    }
    std::string tail;
    tail.reserve(t->appended.size() * len + 1);
    for (const auto& r : t->appended) tail += r;
    // 0x1A is the dBase end-of-file mark. It follows the last record and belongs to none.
    tail += '\x1A';
    if (!writeAt(out, tail.data(), tail.size(), at)) return fail(25);
    // The data must be on disk before the rename. Otherwise a crash could leave the table's name
    // on a file whose contents never arrived.
    if (::fsync(out) != 0) return fail(24);
    return SQLITE_OK;
}

// Swaps the file written by xSync in for the table's file.
int xCommit(sqlite3_vtab* v)
{
    Table* t = tableOf(v);
    if (t->pendingFd >= 0) {
        // The rename replaces the name in one step: other processes open either the old file or
        // the new one, and those holding the old one go on reading it.
        if (::rename(t->pendingPath.c_str(), t->path.c_str()) == 0) {
            t->pendingPath.clear();
            // The folder entry itself, so the new file survives a crash.
            const std::string folder = std::filesystem::path(t->path).parent_path().string();
            const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
            struct stat st{};
            ::fstat(t->pendingFd, &st);
            // It is the table now, no longer a writer's file.
            ::flock(t->pendingFd, LOCK_UN);
            if (t->fd >= 0) ::close(t->fd);
            // The descriptor that wrote the file goes on to read it. Its identity is stored too,
            // so the next refresh does not take our own save for another writer's.
            t->fd = t->pendingFd;
            t->pendingFd = -1;
            t->dev = st.st_dev;
            t->ino = st.st_ino;
            // Must come before appended is cleared below, since total() counts it.
            t->committed = static_cast<uint32_t>(t->total());
        } else {
            // The old file stays; the next statement reads it again.
            t->dropPending();
            t->committed = 0;
            t->dev = 0;
            t->ino = 0;
        }
    } else {
        t->committed = static_cast<uint32_t>(t->total());
    }
    t->changed.clear();
    t->appended.clear();
    t->inTransaction = false;
    return SQLITE_OK;
}

// Also ends a transaction whose xSync failed or was followed by a failure elsewhere. The table's
// file was not touched, so forgetting the pending file and the records in memory is enough.
int xRollback(sqlite3_vtab* v)
{
    Table* t = tableOf(v);
    t->dropPending();
    t->changed.clear();
    t->appended.clear();
    t->inTransaction = false;
    return SQLITE_OK;
}

// xCreate and xConnect are the same function because the .dbf file exists before it is attached;
// new files come from CreateDbaseTableFromSql. Ending a table does differ: xDestroy deletes the
// file, xDisconnect does not.
sqlite3_module makeModule()
{
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = xConnect;
    m.xConnect = xConnect;
    m.xBestIndex = xBestIndex;
    m.xDisconnect = xDisconnect;
    m.xDestroy = xDestroy;
    m.xOpen = xOpen;
    m.xClose = xClose;
    m.xFilter = xFilter;
    m.xNext = xNext;
    m.xEof = xEof;
    m.xColumn = xColumn;
    m.xRowid = xRowid;
    m.xUpdate = xUpdate;
    m.xBegin = xBegin;
    m.xSync = xSync;
    m.xCommit = xCommit;
    m.xRollback = xRollback;
    return m;
}

// SQLite keeps the pointer it is given, so the module has to outlive the connections and is
// therefore static.
const sqlite3_module kModule = makeModule();

}  // namespace

int RegisterDbaseModule(sqlite3* db) { return sqlite3_create_module(db, "dbase", &kModule, nullptr); }

// Makes the file a table of the given name. The path is doubled and quoted as an SQL string, and
// unquote in xConnect reads it back. On failure the message set by xConnect is handed to the
// caller through error.
bool AttachDbaseTable(sqlite3* db, const std::string& name, const std::string& path, std::string* error, bool readOnly)
{
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += "'";
    const std::string sql = "CREATE VIRTUAL TABLE " + quoteIdentifier(name) + " USING dbase(" + quoted + (readOnly ? ", 'readonly')" : ")");
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The message must be copied before sqlite3_free releases it.
        if (error) *error = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return false;
    }
    return true;
}


// Tells whether the text starts with the words CREATE TABLE, in either case and with any white
// space between them. CREATE VIRTUAL TABLE and CREATE TEMP TABLE do not match, as the second word
// must be TABLE.
bool IsCreateTableStatement(const std::string& sql)
{
    size_t i = 0;
    auto word = [&](const char* w) {
        while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
        const size_t n = std::strlen(w);
        // i never passes the size, so the subtraction cannot wrap around.
        if (sql.size() - i < n || sqlite3_strnicmp(sql.c_str() + i, w, static_cast<int>(n)) != 0) return false;
        // The word must end here, so that CREATE TABLES is not taken for CREATE TABLE.
        if (i + n < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i + n]))) return false;
        i += n;
        return true;
    };
    return word("CREATE") && word("TABLE");
}

namespace {

// A field yet to be made. The type is a dBase letter as kindOf reads it; the width counts
// characters, with the sign and the decimal point included for numbers.
struct FieldPlan {
    std::string name;
    char type;
    int width;
    int decimals;
};

std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool contains(const std::string& s, const char* w) { return s.find(w) != std::string::npos; }

// The dBase field of a declared SQL column type; false for binary columns.
bool planField(const std::string& declared, FieldPlan* f)
{
    // Names are compared in capitals and without the size, so "Decimal (10, 2)" is matched as
    // DECIMAL with size 10 and scale 2. The tests run from the particular to the general: BIGINT
    // has to be found before the search for INT.
    std::string t = upper(declared);
    int size = 0, scale = 0;
    const size_t paren = t.find('(');
    if (paren != std::string::npos) {
        std::sscanf(t.c_str() + paren + 1, "%d , %d", &size, &scale);
        t = t.substr(0, paren);
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    f->decimals = 0;
    if (contains(t, "BLOB") || contains(t, "BINARY") || t == "IMAGE" || t == "OLEOBJECT" || t == "BYTEA") return false;
    if (t == "BIT" || t == "BOOLEAN" || t == "BOOL" || t == "YESNO" || t == "LOGICAL") {
        f->type = 'L', f->width = 1;
    } else if (contains(t, "DATE") || contains(t, "TIME")) {
        // A dBase date has no room for a time, so DATETIME and TIMESTAMP columns keep the day
        // alone.
        f->type = 'D', f->width = 8;
    } else if (t == "BIGINT" || t == "INT8") {
        f->type = 'N', f->width = 18;
    } else if (contains(t, "INT") || t == "LONG" || t == "SHORT" || t == "BYTE" || t == "COUNTER" ||
               t == "AUTOINCREMENT") {
        // Nine characters always fit 32 bits, and a width of at most ten is declared INTEGER again
        // when the file is read.
        f->type = 'N', f->width = 9;
    } else if (t == "CURRENCY" || t == "MONEY") {
        f->type = 'N', f->width = 20, f->decimals = 4;
    } else if (t == "DECIMAL" || t == "NUMERIC") {
        f->type = 'N';
        if (size > 0) {
            f->decimals = std::clamp(scale, 0, 15);
            // One place for the sign and one for the point if there are decimals: DECIMAL(10,2)
            // becomes width 12 with 2 decimals, DECIMAL(5) width 6. Both are held to 20
            // characters.
            f->width = std::clamp(size + (f->decimals > 0 ? 1 : 0) + 1, 1, 20);
        } else {
            f->width = 20, f->decimals = 8;
        }
    } else if (contains(t, "REAL") || contains(t, "FLOA") || contains(t, "DOUB") || t == "SINGLE") {
        f->type = 'N', f->width = 20, f->decimals = 8;
    } else {
        // 254 characters is the limit of a dBase text field. TEXT(50) keeps 50, while TEXT(1000)
        // and a bare TEXT get 254.
        f->type = 'C', f->width = size > 0 ? std::min(size, 254) : 254;
    }
    return true;
}

}  // namespace

bool CreateDbaseTableFromSql(const std::string& folder, const std::string& sql, std::string* tableName,
                             std::string* error)
{
    // SQLite reads the statement; its columns then become the fields.
    sqlite3* scratch = nullptr;
    // The statement runs in a throwaway database, so SQLite's own parser handles quoting,
    // constraints and syntax errors, and the folder is not touched until the columns are known.
    sqlite3_open(":memory:", &scratch);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(scratch, sqlite3_close);
    char* err = nullptr;
    if (sqlite3_exec(scratch, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        *error = err ? err : "The CREATE TABLE statement cannot be read.";
        sqlite3_free(err);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(scratch, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
    std::string name;
    if (sqlite3_step(st) == SQLITE_ROW) name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (name.empty()) {
        *error = "The statement makes no table.";
        return false;
    }
    std::vector<FieldPlan> plan;
    sqlite3_prepare_v2(scratch, "SELECT name, type FROM pragma_table_info(?) ORDER BY cid", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        FieldPlan f;
        f.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (!planField(decl ? decl : "", &f)) {
            *error = "The column " + f.name + " is binary; dBase tables hold no binary fields.";
            // The statement is finalized before each return, because sqlite3_close in the guard
            // refuses to close a connection with open statements.
            sqlite3_finalize(st);
            return false;
        }
        plan.push_back(f);
    }
    sqlite3_finalize(st);

    const std::filesystem::path path = ResolvePath(folder) / (name + ".dbf");
    *tableName = name;
    std::error_code ec;
    for (const auto& existing : ListDbaseFiles(folder)) {
        // Compared without case, so a new Roads clashes with roads.dbf even where the file system
        // would allow both. With IF NOT EXISTS that is a success, and tableName has already been
        // set for the caller.
        if (sqlite3_stricmp(std::filesystem::path(existing).stem().c_str(), name.c_str()) == 0) {
            if (upper(sql).find("IF NOT EXISTS") != std::string::npos) return true;
            *error = "table " + name + " already exists";
            return false;
        }
    }
    dbf_file f;
    int widths = 0;
    for (const auto& p : plan) widths += p.width;
    std::fflush(stdout);
    if (!DBFALLOC(&f, static_cast<int>(plan.size()), widths)) {
        *error = dbfMessage(f.error);
        return false;
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        // A dBase field name holds ten bytes. Cutting after the conversion counts one byte for an
        // accented letter and cannot split it, as cutting UTF-8 could. Names that become equal by
        // the cut are told apart by xConnect with a number.
        const std::string fieldName = Utf8ToCp1252(plan[i].name).substr(0, 10);
        DBFLDSET(&f, static_cast<int>(i) + 1, fieldName.c_str(), plan[i].type, plan[i].width, plan[i].decimals);
    }
    if (!DBFOPEN(&f, "", path.c_str())) {
        *error = dbfMessage(f.error) + " (" + path.string() + ")";
        DBFFREE(&f);
        return false;
    }
    const int rc = DBFCLOSE(&f);
    if (rc != 0) {
        *error = dbfMessage(rc) + " (" + path.string() + ")";
        return false;
    }
    return true;
}

namespace {

// The column types a recordset gives the table's fields (declaredType).
enum RowColumn { ColumnInteger, ColumnBigInt, ColumnDouble, ColumnBoolean, ColumnDate, ColumnText };

// Must agree with declaredType, so that a field has the same type whether it is read through SQL
// or through DbaseRowReader.
RowColumn columnOf(const dbf_field* d)
{
    switch (kindOf(d->type)) {
    case Kind::Number: return d->dec_pos != 0 ? ColumnDouble : d->width <= 10 ? ColumnInteger : ColumnBigInt;
    case Kind::Logical: return ColumnBoolean;
    case Kind::Date: return ColumnDate;
    default: return ColumnText;
    }
}

// A real read as an integer the way SQLite converts it: saturated at the
// 64-bit limits, otherwise cut toward zero.
int64_t realToInteger(double x)
{
    if (x <= static_cast<double>(INT64_MIN)) return INT64_MIN;
    // INT64_MAX has no exact double and is rounded up to 2 to the power 63, so >= catches that
    // value too; casting it would be undefined.
    if (x >= static_cast<double>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(x);
}

// Puts a field's value into a variant as the recordset's column type shows it.
struct VariantSink {
    RowColumn column;
    COleVariant& out;
    void null() { out = COleVariant::Null(); }
    void integer(int64_t v)
    {
        switch (column) {
        case ColumnInteger:
            // A field of width 10 can hold 9999999999, which is past 32 bits. Such a value is
            // given as a 64-bit integer instead of being cut.
            if (v >= INT32_MIN && v <= INT32_MAX) out = COleVariant(static_cast<int32_t>(v));
            else out = COleVariant::I8(v);
            break;
        case ColumnBigInt: out = COleVariant::I8(v); break;
        case ColumnDouble: out = COleVariant(static_cast<double>(v)); break;
        case ColumnBoolean: out = COleVariant(v != 0); break;
        default: out = COleVariant(CString(std::to_string(v)));
        }
    }
    void real(double x)
    {
        switch (column) {
        // A whole-number field holding a fraction, or a value beyond 64
        // bits: the real as it is, never cut or saturated.
        case ColumnInteger:
        case ColumnBigInt: out = COleVariant(x); break;
        case ColumnDouble: out = COleVariant(x); break;
        case ColumnBoolean: out = COleVariant(realToInteger(x) != 0); break;
        default: out = COleVariant(CString(std::to_string(x)));
        }
    }
    void text(const std::string& s)
    {
        if (column == ColumnDate) {
            // "YYYY-MM-DD" as the recordset reads its date texts; one that
            // is no calendar day stays a text.
            DateParts p;
            // Digits such as 20230231 get through readField as the text 2023-02-31 but are no
            // valid day, so they fall through to the text below.
            if (std::sscanf(s.c_str(), "%d-%d-%d", &p.year, &p.month, &p.day) == 3 && IsValidDateParts(p)) {
                out = COleVariant::Date(OleDateFromParts(p));
                return;
            }
        }
        if (out.vt == VT_BSTR) out.strVal.str().assign(s);  // keeps the text's storage
        else out = COleVariant(CString(s.data(), static_cast<int>(s.size())));
    }
};

}  // namespace

DbaseRowReader::~DbaseRowReader()
{
    Close();
}

// Returns to the state before Open, and may be called on a reader that is not open. m_error is
// left as it is; the Open that takes a layout clears it.
void DbaseRowReader::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    m_kinds.clear();
    m_types.clear();
    m_offsets.clear();
    m_widths.clear();
    m_count = 0;
    m_row = -1;
    m_block.clear();
    m_blockFirst = m_blockCount = 0;
    m_record = nullptr;
}

bool DbaseRowReader::Open(const std::string& path)
{
    Close();
    dbf_file f;
    std::fflush(stdout);
    if (!DBFOPEN(&f, path.c_str(), "")) {
        DBFFREE(&f);
        return false;
    }
    std::fclose(f.fp);
    f.fp = nullptr;
    // The other Open copies the offsets, widths and types it needs, so the layout can be freed
    // straight afterwards.
    const bool opened = Open(path, f);
    DBFFREE(&f);
    return opened;
}

bool DbaseRowReader::Open(const std::string& path, const dbf_file& layout)
{
    // Opens the file but does not count its records: m_count stays 0 until Rewind, so the order of
    // calls is Open, Rewind, then Next and Value.
    Close();
    if (layout.fields > 0 && !layout.fld_des) return false;
    m_error.clear();
    if (!CodePageOfTable(path, &m_page, &m_error)) return false;
    m_headerLength = layout.header_length;
    m_recordLength = layout.record_length;
    for (int i = 1; i <= layout.fields; ++i) {
        const dbf_field* d = layout.fld_des[i];
        m_kinds.push_back(static_cast<int>(kindOf(d->type)));
        m_types.push_back(static_cast<int>(columnOf(d)));
        m_offsets.push_back(d->offset);
        m_widths.push_back(d->width);
    }
    struct stat st{};
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A record length of zero is refused because readHeaderCount and Next divide by it.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || m_recordLength <= 0) {
        Close();
        return false;
    }
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_path = path;
    return true;
}

// Counts the records for a new pass, as refresh does for the virtual table, and follows a file
// that was replaced by rename.
bool DbaseRowReader::readHeaderCount()
{
    struct stat st{};
    if (::stat(m_path.c_str(), &st) != 0) return false;
    if (st.st_dev != m_dev || st.st_ino != m_ino) {
        // Replaced by a new file of the same name: read on when its fields are the same.
        const std::string path = m_path;
        // Open begins with Close, which empties these members, so they are copied first. The path
        // needs its own copy as well: passing m_path by reference would let Close clear the
        // argument.
        const std::vector<int> kinds = m_kinds, types = m_types, offsets = m_offsets, widths = m_widths;
        const int header = m_headerLength, record = m_recordLength;
        if (!Open(path)) return false;
        // The caller fixed its columns by the old layout, so the new file must match it field by
        // field. The header length may differ, since Open has already taken over the new one.
        if (kinds != m_kinds || types != m_types || offsets != m_offsets || widths != m_widths ||
            record != m_recordLength) {
            (void)header;
            return false;
        }
        // The size must be that of the file now open, not of the one found by the stat above.
        if (::fstat(m_fd, &st) != 0) return false;
    }
    unsigned char count[4];
    if (::pread(m_fd, count, 4, 4) != 4) return false;
    uint32_t n = count[0] | (count[1] << 8) | (count[2] << 16) | (uint32_t(count[3]) << 24);
    // Never believe a count beyond the records the file holds.
    const int64_t body = static_cast<int64_t>(st.st_size) - m_headerLength;
    const int64_t whole = body > 0 ? body / m_recordLength : 0;
    if (n > whole) n = static_cast<uint32_t>(whole);
    m_count = n;
    return true;
}

// Needed before the first Next, and again to see records added since: the count stays fixed during
// a pass. Setting the row to -1 makes the next step land on record 0.
bool DbaseRowReader::Rewind()
{
    m_record = nullptr;
    m_row = -1;
    m_blockFirst = m_blockCount = 0;
    if (m_fd < 0) return false;
    return readHeaderCount();
}

bool DbaseRowReader::Next()
{
    if (m_fd < 0) return false;
    const size_t len = static_cast<size_t>(m_recordLength);
    // Steps over deleted records, reading about 256 KB at a time.
    for (++m_row; m_row < m_count; ++m_row) {
        if (m_row < m_blockFirst || m_row >= m_blockFirst + m_blockCount) {
            const int64_t want = std::max<int64_t>(1, static_cast<int64_t>((256u << 10) / len));
            const int64_t count = std::min(want, m_count - m_row);
            m_block.resize(static_cast<size_t>(count) * len);
            const off_t at = static_cast<off_t>(m_headerLength) + static_cast<off_t>(m_row) * static_cast<off_t>(len);
            const ssize_t got = ::pread(m_fd, m_block.data(), m_block.size(), at);
            if (got < static_cast<ssize_t>(len)) break;
            m_blockFirst = m_row;
            m_blockCount = got / static_cast<ssize_t>(len);
        }
        const char* record = m_block.data() + static_cast<size_t>(m_row - m_blockFirst) * len;
        if (record[0] != '*') {
            // Points into m_block, so the record is good until the following Next, which may
            // refill the block.
            m_record = record;
            return true;
        }
    }
    // The reader rests behind the last record, so further calls return false and Value gives null
    // until Rewind.
    m_row = m_count;
    m_record = nullptr;
    return false;
}

void DbaseRowReader::Value(int i, COleVariant& out) const
{
    // Fields count from 0 here. Without a current record, or outside the fields, the answer is
    // null, as in xColumn.
    if (!m_record || i < 0 || i >= Fields()) {
        out = COleVariant::Null();
        return;
    }
    const size_t f = static_cast<size_t>(i);
    // The sink refers to the caller's variant, so a text can reuse the storage left there by the
    // previous row.
    VariantSink sink{static_cast<RowColumn>(m_types[f]), out};
    readField(static_cast<Kind>(m_kinds[f]), m_record + m_offsets[f], m_widths[f], m_page, sink);
}

std::vector<std::string> ListDbaseFiles(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ResolvePath(folder), ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string ext = e.path().extension().string();
        if (ext.size() == 4 && sqlite3_stricmp(ext.c_str(), ".dbf") == 0) out.push_back(e.path().string());
    }
    // A folder is listed in no fixed order; sorting without case makes the result predictable for
    // the callers.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return sqlite3_stricmp(a.c_str(), b.c_str()) < 0;
    });
    return out;
}

}  // namespace vortana::db
