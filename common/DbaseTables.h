// The .dbf files of a folder as SQLite tables: a virtual-table module over the
// dBase III library (DbfFile.h), so that SQL, filters and sorts run in SQLite
// while the data stays in the dBase files.
//
// Column types: C -> TEXT(width), N without decimals up to 9 wide -> INTEGER,
// other N and F -> DOUBLE, L -> YESNO, D -> DATE
// ("YYYY-MM-DD" texts), M and any other letter -> TEXT(width) with the raw
// field text (memo contents are not read). Blank fields and numbers that are
// not numbers (asterisks) read as NULL; texts come without their padding
// blanks, as UTF-8, converted from the code page the table's ".cpg" names
// (UTF-8 when valid, else Windows-1252, without one); a ".cpg" naming a page
// the system cannot convert refuses the table. Deleted records are hidden.
//
// Writes: INSERT appends records, UPDATE rewrites them, DELETE marks them
// deleted. Changes are held until the transaction commits; then the whole
// table as changed is written to a new file beside the old one
// (".NAME.dbf.xxxxxxxx.tmp"), synced, and renamed over it. The old file is
// never written: a failure (full disk, file-size limit) fails the commit and
// leaves it byte for byte as it was, and a writer killed at any point leaves
// either the old file or the new one, whole. A value that does not fit its
// field (a number too wide, a text that is no date, a character the table's
// code page cannot hold) fails the statement with a message naming the field.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "CodePage.h"
#include "Variant.h"

struct sqlite3;
struct dbf_file;

namespace vortana::db {

// Registers the module "dbase" on the connection. SQLITE_OK or an error code.
int RegisterDbaseModule(sqlite3* db);

// Makes the .dbf file at path the table `name` of the connection
// (CREATE VIRTUAL TABLE ... USING dbase(path)). False with a message when the
// file is no dBase III table or cannot be read. A read-only table refuses
// every change.
bool AttachDbaseTable(sqlite3* db, const std::string& name, const std::string& path, std::string* error,
                      bool readOnly = false);

// Makes the .dbf file of a CREATE TABLE statement in the folder: the column
// types become dBase fields (texts C of their size, at most 254, or 254;
// integers N 9; big integers N 18; reals N 20.8; decimals N of their
// precision and scale; currency N 20.4; booleans L; dates and times D; names
// cut to 10 characters). Binary columns have no dBase form and are refused,
// as is a table whose file exists (unless IF NOT EXISTS is given). The table
// name on success.
bool CreateDbaseTableFromSql(const std::string& folder, const std::string& sql, std::string* tableName,
                             std::string* error);

// True when the statement is a CREATE TABLE statement.
bool IsCreateTableStatement(const std::string& sql);

// The live records of a .dbf file read in order, without SQL: each field's
// value is the one a recordset over the table (AttachDbaseTable, SELECT *)
// gives for it, of the same variant type. The record count is read again at
// every Rewind, as a query over the table reads it when it starts.
class DbaseRowReader {
public:
    DbaseRowReader() = default;
    ~DbaseRowReader();
    DbaseRowReader(const DbaseRowReader&) = delete;
    DbaseRowReader& operator=(const DbaseRowReader&) = delete;

    // False when the file is no dBase III table or cannot be read, or its
    // ".cpg" names a code page the system cannot convert (Error() says so).
    bool Open(const std::string& path);
    // The same with the file's header read already into layout.
    bool Open(const std::string& path, const ::dbf_file& layout);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Why the last Open failed over the code page; empty otherwise.
    const std::string& Error() const { return m_error; }
    int Fields() const { return static_cast<int>(m_kinds.size()); }
    // Before the first live record. False when the file can no longer be
    // read as the table opened (gone, or replaced by one of other fields).
    bool Rewind();
    // Onto the next live record; false at the end (or when it cannot be read).
    bool Next();
    bool HasRow() const { return m_record != nullptr; }
    // The current record's place in the file (from 0, deleted records
    // counted); -1 before the first.
    int64_t Record() const { return m_record ? m_row : -1; }
    // Field i (from 0) of the current record; null without one.
    void Value(int i, COleVariant& out) const;

private:
    bool readHeaderCount();

    std::string m_path;
    std::string m_error;
    TextCodePage m_page;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    int m_headerLength = 0;
    int m_recordLength = 0;
    std::vector<int> m_kinds;   // how each field's bytes read
    std::vector<int> m_types;   // the recordset's column type of each field
    std::vector<int> m_offsets;
    std::vector<int> m_widths;
    int64_t m_count = 0;        // records of the file at the last Rewind
    int64_t m_row = -1;         // record of m_record
    std::string m_block;        // records [m_blockFirst, m_blockFirst + m_blockCount)
    int64_t m_blockFirst = 0;
    int64_t m_blockCount = 0;
    const char* m_record = nullptr;
};

// The .dbf files of a folder (extension in any case), sorted by name.
std::vector<std::string> ListDbaseFiles(const std::string& folder);

}  // namespace vortana::db
