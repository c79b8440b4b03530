/*
 * Writes Jet 4 database files from tables held in memory, and reads tables out of SQLite files
 * into the same structures, so one can feed the other. WriteJet4 turns each row into bytes with
 * Row, packs the rows into pages with DataPages, and adds usage maps and definition pages that
 * refer to those pages by number. Page numbers depend on how many pages come before, so sizes are
 * settled first and references filled in afterwards. The helpers keep no state between calls.
 */
#include "JetTestWriter.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace jettest {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kRowTable = 14;  // row offsets start here on a data page

// Stores the low byte first and drops bits above the sixteenth: 0x1234 becomes 34 12. The Put
// functions overwrite bytes that must already exist, while the Add functions append.
void Put16(std::string& page, size_t at, uint32_t v)
{
    page[at] = static_cast<char>(v & 0xFF);
    page[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& page, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) page[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Add16(std::string& s, uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Add32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// UTF-8 to UCS-2 little-endian (characters beyond the basic plane become '?').
std::string Ucs2(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        // The lead byte tells the length: "é" is C3 A9, C3 >> 5 is 6, and (3 << 6) | 0x29 gives
        // 0xE9. A stray continuation byte or a two- or three-byte sequence cut off by the end
        // gives "?" and advances by one byte.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t code = '?';
        size_t n = 1;
        if (c < 0x80) code = c;
        else if ((c >> 5) == 6 && i + 1 < utf8.size()) code = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F), n = 2;
        else if ((c >> 4) == 14 && i + 2 < utf8.size())
            code = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F), n = 3;
        else if ((c >> 3) == 30) n = 4;
        Add16(out, code > 0xFFFF ? '?' : code);
        i += n;
    }
    return out;
}

// Bool counts as fixed although it takes no bytes in the fixed area, because Row keeps its value
// in the null mask.
bool Fixed(ColumnType t)
{
    return t == ColumnType::Bool || t == ColumnType::Short || t == ColumnType::Long || t == ColumnType::Double ||
           t == ColumnType::DateTime;
}
int FixedSize(ColumnType t)
{
    switch (t) {
    case ColumnType::Short: return 2;
    case ColumnType::Long: return 4;
    case ColumnType::Double:
    case ColumnType::DateTime: return 8;
    default: return 0;
    }
}
uint8_t Code(ColumnType t)
{
    switch (t) {
    case ColumnType::Bool: return 0x01;
    case ColumnType::Short: return 0x03;
    case ColumnType::Long: return 0x04;
    case ColumnType::Double: return 0x07;
    case ColumnType::DateTime: return 0x08;
    case ColumnType::Text: return 0x0A;
    case ColumnType::Binary: return 0x0B;
    case ColumnType::Memo: return 0x0C;
    }
    return 0x04;
}

// Both vectors have one entry per column, so they can be indexed by column number. A column uses
// only one of them, and the other holds 0 as a filler.
struct Layout {
    std::vector<int> fixedOffset, varIndex;
    int fixedBytes = 0, varCount = 0;
};

// For Long, Text, Bool, Double the fixed offsets are 0, 0, 4, 4, with 12 fixed bytes and one
// variable column. Bool shares offset 4 with Double because its size is 0.
Layout LayOut(const std::vector<Column>& cols)
{
    Layout l;
    for (const Column& c : cols) {
        if (Fixed(c.type)) {
            l.fixedOffset.push_back(l.fixedBytes);
            l.varIndex.push_back(0);
            l.fixedBytes += FixedSize(c.type);
        } else {
            l.fixedOffset.push_back(0);
            l.varIndex.push_back(l.varCount++);
        }
    }
    return l;
}

// One row in the Jet 4 layout: column count, fixed values, variable values,
// their offsets (last first), their count, the null mask.
std::string Row(const std::vector<Column>& cols, const Layout& l, const std::vector<Value>& values)
{
    const size_t n = cols.size();
    std::string row;
    Add16(row, static_cast<uint32_t>(n));
    std::string fixed(static_cast<size_t>(l.fixedBytes), '\0');
    std::string mask((n + 7) / 8, '\0');
    std::vector<std::string> var(static_cast<size_t>(l.varCount));
    for (size_t i = 0; i < n; ++i) {
        // A row with fewer values than columns is filled up with default Values.
        const Value& v = i < values.size() ? values[i] : Value{};
        const Column& c = cols[i];
        bool present = !v.null;
        if (c.type == ColumnType::Bool) present = !v.null && v.integer != 0;  // the bit is the value
        // A set bit means the value is present. Column 9 is bit 1 of mask byte 1.
        if (present) mask[i / 8] = static_cast<char>(mask[i / 8] | (1 << (i % 8)));
        // A null leaves zeros in the fixed area or an empty variable value, so the other columns
        // keep their places.
        if (v.null) continue;
        const size_t at = static_cast<size_t>(l.fixedOffset[i]);
        switch (c.type) {
        case ColumnType::Short: Put16(fixed, at, static_cast<uint32_t>(v.integer)); break;
        case ColumnType::Long: Put32(fixed, at, static_cast<uint32_t>(v.integer)); break;
        case ColumnType::Double:
        case ColumnType::DateTime: std::memcpy(&fixed[at], &v.real, 8); break;
        case ColumnType::Text: var[static_cast<size_t>(l.varIndex[i])] = Ucs2(v.bytes); break;
        case ColumnType::Memo:
        case ColumnType::Binary: {
            // A long value kept inline: its length with the inline flag,
            // no page reference, then the bytes.
            const std::string data = c.type == ColumnType::Memo ? Ucs2(v.bytes) : v.bytes;
            std::string lv;
            // For the memo "ab" the data is 4 bytes, so this word is 0x80000004 and the whole
            // value takes 12 + 4 = 16 bytes.
            Add32(lv, static_cast<uint32_t>(data.size()) | 0x80000000u);
            Add32(lv, 0);
            Add32(lv, 0);
            var[static_cast<size_t>(l.varIndex[i])] = lv + data;
            break;
        }
        case ColumnType::Bool: break;
        }
    }
    row += fixed;
    // Offsets count from the start of the row, including the column count. With a Long and the
    // Text "ab" the text runs from 2 + 4 = 6 to 10, so the tail holds 10, 6, the count 1 and one
    // mask byte, 17 bytes in all. An empty value shows as two equal neighbours.
    std::vector<uint32_t> offsets;
    for (const std::string& s : var) {
        offsets.push_back(static_cast<uint32_t>(row.size()));
        row += s;
    }
    offsets.push_back(static_cast<uint32_t>(row.size()));  // end of data
    // Without variable columns neither offsets nor count are written, and the mask follows the
    // fixed values directly.
    if (l.varCount > 0) {
        for (size_t k = offsets.size(); k-- > 0;) Add16(row, offsets[k]);
        Add16(row, static_cast<uint32_t>(l.varCount));
    }
    row += mask;
    return row;
}

// Data pages of a table holding its rows, the last row of a page lowest.
bool DataPages(uint32_t tdef, uint32_t firstPage, const std::vector<std::string>& rows, std::vector<std::string>& pages,
               std::string* why)
{
    size_t r = 0;
    // The second condition gives a table without rows one empty page. Pages are appended, so
    // callers pass an empty vector.
    while (r < rows.size() || pages.empty()) {
        std::string page(kPage, '\0');
        page[0] = 0x01;
        page[1] = 0x01;
        Put32(page, 4, tdef);
        size_t top = kPage;
        uint32_t count = 0;
        while (r < rows.size()) {
            const std::string& row = rows[r];
            // Rows grow down from the end of the page while their offsets grow up from byte 14, so
            // the test includes the slot this row would need. Two rows of 17 bytes land at 4079
            // and 4062, with their offsets at bytes 14 and 16.
            const size_t tableEnd = kRowTable + 2 * (count + 1);
            if (row.size() + tableEnd > top) break;
            top -= row.size();
            std::memcpy(&page[top], row.data(), row.size());
            Put16(page, kRowTable + 2 * count, static_cast<uint32_t>(top));
            ++count;
            ++r;
        }
        // A row that does not fit on a fresh page will not fit on any; without this exit the loop
        // would add empty pages forever. The largest row that fits has 4096 - 16 = 4080 bytes.
        if (count == 0 && r < rows.size()) {
            if (why) *why = "a row does not fit in one page";
            return false;
        }
        Put16(page, 12, count);
        // The free space between the offsets and the lowest row: 4062 - (14 + 4) = 4044 for two
        // rows of 17 bytes.
        Put16(page, 2, static_cast<uint32_t>(top - (kRowTable + 2 * count)));
        pages.push_back(page);
        (void)firstPage;
        if (rows.empty()) break;
    }
    return true;
}

// An inline usage map: type 0, the first page, a bit per page from it.
std::string UsageMap(uint32_t first, size_t count)
{
    std::string map;
    map.push_back('\0');
    Add32(map, first);
    // At least 64 bytes, enough for 512 pages, so a usual map row takes 1 + 4 + 64 = 69 bytes.
    // With first 4 and count 3 the first byte is 0x07, for pages 4, 5 and 6.
    std::string bits(std::max<size_t>(64, (count + 7) / 8), '\0');
    for (size_t i = 0; i < count; ++i) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    return map + bits;
}

// The definition page of a table.
std::string Definition(const std::vector<Column>& cols, const Layout& l, uint32_t rows, bool system,
                       uint32_t usageMap, uint32_t freeMap)
{
    std::string page(kPage, '\0');
    page[0] = 0x02;
    page[1] = 0x01;
    page[2] = 'V';
    page[3] = 'C';
    Put32(page, 16, rows);
    page[40] = static_cast<char>(system ? 0x53 : 0x4E);
    Put16(page, 41, static_cast<uint32_t>(cols.size()));
    Put16(page, 43, static_cast<uint32_t>(l.varCount));
    Put16(page, 45, static_cast<uint32_t>(cols.size()));
    Put32(page, 47, 0);
    Put32(page, 51, 0);
    // Both references combine a page number and a row on it, as mapRef builds them in WriteJet4.
    Put32(page, 55, usageMap);
    Put32(page, 59, freeMap);
    std::string body;
    // The fixed 25-byte entries of all columns come first, then all names in the same order, so
    // entry i starts at byte 63 + 25 * i.
    for (size_t i = 0; i < cols.size(); ++i) {
        const Column& c = cols[i];
        std::string e(25, '\0');
        e[0] = static_cast<char>(Code(c.type));
        Put16(e, 5, static_cast<uint32_t>(i));
        Put16(e, 7, static_cast<uint32_t>(l.varIndex[i]));
        Put16(e, 9, static_cast<uint32_t>(i));
        e[11] = 0x04;
        e[12] = 0x08;
        e[15] = static_cast<char>(Fixed(c.type) ? 0x03 : 0x02);
        e[16] = 0x01;
        Put16(e, 21, static_cast<uint32_t>(l.fixedOffset[i]));
        // Text is declared in bytes, two per character, with the length held to 1 to 255: 50 gives
        // 100. Memo and Binary keep 0, and Bool declares 1 although it takes no row space.
        uint32_t size = static_cast<uint32_t>(FixedSize(c.type));
        if (c.type == ColumnType::Bool) size = 1;
        if (c.type == ColumnType::Text) size = static_cast<uint32_t>(2 * std::clamp(c.textLength, 1, 255));
        Put16(e, 23, size);
        body += e;
    }
    for (const Column& c : cols) {
        const std::string name = Ucs2(c.name);
        Add16(body, static_cast<uint32_t>(name.size()));
        body += name;
    }
    std::memcpy(&page[63], body.data(), body.size());
    // A single column named "Id" takes 25 + 2 + 4 = 31 bytes, so end is 94, the length stored at
    // byte 8 is 86 and the free space is 4002.
    const size_t end = 63 + body.size();
    Put32(page, 8, static_cast<uint32_t>(end - 8));
    Put16(page, 2, static_cast<uint32_t>(kPage - end));
    return page;
}

}  // namespace

// Copies the first page of headerSource unchanged and lays everything else out in memory. The
// target is opened only after that has worked, so a layout error leaves an existing file as it
// was. The reason goes to why, which may be null.
bool WriteJet4(const std::string& path, const std::string& headerSource, const std::vector<Table>& tables,
               std::string* why)
{
    std::ifstream in(headerSource, std::ios::binary);
    std::string header(kPage, '\0');
    if (!in.read(header.data(), static_cast<std::streamsize>(kPage))) {
        if (why) *why = "no header page in " + headerSource;
        return false;
    }
    // Pages: 0 header, 1 empty, 2 the catalogue's definition, 3 the page of
    // usage maps, then for each table (the catalogue first) its data pages,
    // then the user tables' definitions.
    const std::vector<Column> catalogue = {{"Id", ColumnType::Long},      {"ParentId", ColumnType::Long},
                                           {"Name", ColumnType::Text, 128}, {"Type", ColumnType::Short},
                                           {"Flags", ColumnType::Long},   {"LvProp", ColumnType::Binary}};
    const size_t n = tables.size();
    // Where the user tables' definitions go: after every data page. Rows
    // are laid out first to know how many pages each table takes.
    std::vector<std::vector<std::string>> userRows(n);
    std::vector<Layout> layouts(n);
    for (size_t t = 0; t < n; ++t) {
        layouts[t] = LayOut(tables[t].columns);
        for (const auto& r : tables[t].rows) userRows[t].push_back(Row(tables[t].columns, layouts[t], r));
    }
    std::vector<std::vector<std::string>> userPages(n);
    uint32_t next = 4;
    // The catalogue's rows need the definition page numbers: lay out the
    // user tables' data pages first, counting the catalogue's own pages.
    const Layout catLayout = LayOut(catalogue);
    // The real definition page numbers are not known yet, so Id is 0 here. Long has a fixed width,
    // so these rows are as long as the final ones and fill the same number of pages.
    std::vector<std::string> catRowsProbe;
    for (size_t t = 0; t < n; ++t)
        catRowsProbe.push_back(Row(catalogue, catLayout,
                                   {Value::Int(0), Value::Int(0x0F000001), Value::Bytes(tables[t].name), Value::Int(1),
                                    Value::Int(0), Value::Null()}));
    std::vector<std::string> catPages;
    if (!DataPages(2, next, catRowsProbe, catPages, why)) return false;
    const uint32_t catFirst = next;
    next += static_cast<uint32_t>(catPages.size());
    std::vector<uint32_t> firstData(n);
    for (size_t t = 0; t < n; ++t) {
        firstData[t] = next;
        next += static_cast<uint32_t>((userRows[t].size() + 1));  // upper bound, fixed below
    }
    // Exact page counts.
    next = catFirst + static_cast<uint32_t>(catPages.size());
    std::vector<uint32_t> tdefPage(n);
    std::vector<std::vector<std::string>> dataPages(n);
    for (size_t t = 0; t < n; ++t) {
        firstData[t] = next;
        // The definition number is passed as 0 and patched below, since definitions are numbered
        // after all data pages.
        if (!DataPages(0, next, userRows[t], dataPages[t], why)) return false;
        next += static_cast<uint32_t>(dataPages[t].size());
    }
    // With one catalogue page at 4, a first table of two pages (5, 6) and a second of one (7), the
    // definitions get 8 and 9, and next ends at 10, the number of pages in the file.
    for (size_t t = 0; t < n; ++t) tdefPage[t] = next++;
    // The data pages point at their definitions.
    for (size_t t = 0; t < n; ++t)
        for (std::string& p : dataPages[t]) Put32(p, 4, tdefPage[t]);
    std::vector<std::string> catRows;
    for (size_t t = 0; t < n; ++t)
        catRows.push_back(Row(catalogue, catLayout,
                              {Value::Int(tdefPage[t]), Value::Int(0x0F000001), Value::Bytes(tables[t].name),
                               Value::Int(1), Value::Int(0), Value::Null()}));
    // DataPages appends, so the probe pages must go before the rows with the real numbers are
    // packed.
    catPages.clear();
    if (!DataPages(2, catFirst, catRows, catPages, why)) return false;

    // The page of usage maps: for table k (0 the catalogue) row 2k its used
    // pages, row 2k+1 its (empty) free-space map.
    std::vector<std::string> mapRows;
    mapRows.push_back(UsageMap(catFirst, catPages.size()));
    mapRows.push_back(UsageMap(0, 0));
    for (size_t t = 0; t < n; ++t) {
        // A table without rows still owns one data page in the file, but its map marks none as
        // used.
        mapRows.push_back(UsageMap(firstData[t], tables[t].rows.empty() ? 0 : dataPages[t].size()));
        mapRows.push_back(UsageMap(0, 0));
    }
    std::vector<std::string> mapPages;
    // Every map has to fit on page 3, because mapRef names that page for all of them. Rows of 69
    // bytes plus a 2-byte offset fit 57 times, which is enough for the catalogue and 27 user
    // tables.
    if (!DataPages(0, 3, mapRows, mapPages, why) || mapPages.size() != 1) {
        if (why && why->empty()) *why = "too many tables";
        return false;
    }
    // The page number sits above the low byte, which holds the row: row 2 gives 0x302.
    auto mapRef = [](uint32_t row) { return (3u << 8) | row; };

    std::vector<std::string> pages(next, std::string(kPage, '\0'));
    pages[0] = header;
    pages[2] = Definition(catalogue, catLayout, static_cast<uint32_t>(n), true, mapRef(0), mapRef(1));
    pages[3] = mapPages[0];
    for (size_t i = 0; i < catPages.size(); ++i) pages[catFirst + i] = catPages[i];
    for (size_t t = 0; t < n; ++t) {
        for (size_t i = 0; i < dataPages[t].size(); ++i) pages[firstData[t] + i] = dataPages[t][i];
        pages[tdefPage[t]] = Definition(tables[t].columns, layouts[t], static_cast<uint32_t>(tables[t].rows.size()),
                                        false, mapRef(static_cast<uint32_t>(2 + 2 * t)),
                                        mapRef(static_cast<uint32_t>(3 + 2 * t)));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& p : pages) out.write(p.data(), static_cast<std::streamsize>(p.size()));
    // Closing flushes the stream, so the test after it also catches a late write error, as well as
    // a file that could not be opened.
    out.close();
    if (!out) {
        if (why) *why = "cannot write " + path;
        return false;
    }
    return true;
}

// Replaces the contents of tables, and returns false only when the database cannot be opened.
// Declared types choose the column types, and values are then read to suit them.
bool ReadSqliteTables(const std::string& sqlitePath, std::vector<Table>& tables, std::string* why)
{
    tables.clear();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(sqlitePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite normally gives out a handle even when opening fails; it carries the message and
        // still has to be closed.
        if (why) *why = sqlite3_errmsg(db);
        sqlite3_close(db);
        return false;
    }
    // The names are collected first, so that st is free for the two queries run on each table.
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const std::string& name : names) {
        Table t;
        t.name = name;
        const std::string info = "PRAGMA table_info(\"" + name + "\")";
        sqlite3_prepare_v2(db, info.c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            Column c;
            c.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            std::string decl = sqlite3_column_text(st, 2) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 2)) : "";
            std::transform(decl.begin(), decl.end(), decl.begin(), ::toupper);
            const size_t paren = decl.find('(');
            // The number after the parenthesis is the length: "VARCHAR(50)" gives 50, and a type
            // without one gives 0.
            const int size = paren == std::string::npos ? 0 : std::atoi(decl.c_str() + paren + 1);
            auto has = [&](const char* w) { return decl.find(w) != std::string::npos; };
            // These are substring tests, so their order matters: "SMALLINT" contains "INT" and has
            // to be caught before it. "LONGBINARY" and "LONGTEXT" contain "LONG" and are kept out
            // of the Long case. "TEXT" becomes Memo, while "TEXT(50)" becomes Text of length 50.
            if (has("BIT") || has("BOOL") || has("YESNO")) c.type = ColumnType::Bool;
            else if (has("SMALLINT") || has("SHORT")) c.type = ColumnType::Short;
            else if (has("INT") || has("COUNTER") || has("LONG") && !has("LONGBINARY") && !has("LONGTEXT"))
                c.type = ColumnType::Long;
            else if (has("FLOAT") || has("DOUBLE") || has("REAL")) c.type = ColumnType::Double;
            else if (has("DATE") || has("TIME")) c.type = ColumnType::DateTime;
            else if (has("IMAGE") || has("BLOB") || has("BINARY") || has("OLE")) c.type = ColumnType::Binary;
            else if (has("NTEXT") || has("MEMO") || has("LONGTEXT") || (has("TEXT") && size == 0)) c.type = ColumnType::Memo;
            else {
                c.type = ColumnType::Text;
                c.textLength = size > 0 ? std::min(size, 255) : 255;
            }
            t.columns.push_back(c);
        }
        sqlite3_finalize(st);
        const std::string all = "SELECT * FROM \"" + name + "\" ORDER BY rowid";
        sqlite3_prepare_v2(db, all.c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<Value> row;
            // Relies on SELECT * giving the columns in the order in which table_info listed them.
            for (size_t i = 0; i < t.columns.size(); ++i) {
                const int k = static_cast<int>(i);
                const int kind = sqlite3_column_type(st, k);
                if (kind == SQLITE_NULL) {
                    row.push_back(Value::Null());
                    continue;
                }
                // The column's type decides how a value is read, whatever SQLite stored; SQLite
                // converts, so the text "12" in a Long column reads as 12.
                switch (t.columns[i].type) {
                case ColumnType::Bool:
                case ColumnType::Short:
                case ColumnType::Long: row.push_back(Value::Int(sqlite3_column_int64(st, k))); break;
                case ColumnType::Double:
                case ColumnType::DateTime: row.push_back(Value::Real(sqlite3_column_double(st, k))); break;
                default: {
                    const void* p = kind == SQLITE_BLOB ? sqlite3_column_blob(st, k) : sqlite3_column_text(st, k);
                    // Asked for after the value is fetched, because fetching a number as text
                    // converts it and sets the length anew.
                    const int bytes = sqlite3_column_bytes(st, k);
                    row.push_back(Value::Bytes(std::string(static_cast<const char*>(p), static_cast<size_t>(bytes))));
                }
                }
            }
            t.rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        tables.push_back(std::move(t));
    }
    // All statements are finalized by now; sqlite3_close refuses to close a connection that still
    // has one.
    sqlite3_close(db);
    return true;
}

}  // namespace jettest
