// A minimal writer of genuine Jet 4 database files, for tests only: the
// catalogue and each table's definition and data pages as the Windows
// Access engine lays them out (4 KiB pages, Jet 4 row format, inline usage
// maps, long values kept inline), enough for Jet readers such as mdbtools to
// read every table, column and value. No indexes, no relationships, no
// properties; a row must fit in one page.
//
// The first page (the database header) is taken from a genuine Jet 4 file
// given by the caller, so that the header is the engine's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jettest {

enum class ColumnType { Bool, Short, Long, Double, DateTime, Text, Memo, Binary };

struct Column {
    std::string name;
    ColumnType type = ColumnType::Long;
    int textLength = 255;  // characters, for Text
};

// One value: null, or the bytes of its kind (integers and doubles as such,
// texts in UTF-8, binaries as they are, booleans as 0/1, dates as OLE dates).
struct Value {
    bool null = true;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;
    static Value Null() { return {}; }
    static Value Int(int64_t v) { Value x; x.null = false; x.integer = v; return x; }
    static Value Real(double v) { Value x; x.null = false; x.real = v; return x; }
    static Value Bytes(std::string v) { Value x; x.null = false; x.bytes = std::move(v); return x; }
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
};

// Writes the file; false (with why) when a row does not fit in a page or a
// file cannot be read or written.
bool WriteJet4(const std::string& path, const std::string& headerSource, const std::vector<Table>& tables,
               std::string* why = nullptr);

// Every table of an SQLite database as tables for WriteJet4: column kinds
// from the declared types, values as stored.
bool ReadSqliteTables(const std::string& sqlitePath, std::vector<Table>& tables, std::string* why = nullptr);

}  // namespace jettest
