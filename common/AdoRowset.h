// The recordset object under CAdoRecordset: field descriptions, rows and a
// cursor. Rows come from a backend cursor as the cursor moves (a forward-only
// rowset keeps only the current row), or are held whole (a recordset read
// from a file, rows added by hand).
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "DbBackend.h"

namespace vortana::db {

class AdoRowset {
public:
    using Row = std::vector<COleVariant>;

    AdoRowset() = default;
    // A rowset over a query result.
    AdoRowset(std::unique_ptr<DbCursor> cursor, long cursorType);
    // A rowset of given fields whose rows are appended with AppendRow.
    explicit AdoRowset(std::vector<FieldInfo> fields);

    long State() const { return m_open ? adStateOpen : adStateClosed; }
    void Close();

    const std::vector<FieldInfo>& Fields() const { return m_fields; }
    long FieldCount() const { return static_cast<long>(m_fields.size()); }
    // Position of the field of that name (case ignored), -1 when none.
    long FieldIndex(const CString& name) const;

    void AppendRow(Row row);

    bool IsBOF();
    bool IsEOF();
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    // Moves to the record n positions after the first one.
    void MoveFromFirst(long n);
    long RecordCount();
    // 1 for the first record; -2 before the first, -3 after the last.
    long AbsolutePosition();
    void SetAbsolutePosition(long position);

    // The values of the current record; raises AdoError at either end.
    const COleVariant& Value(long field);
    Row& CurrentRow();

    long CursorType() const { return m_cursorType; }

    // Where the rows came from (for writing back and for the catalogue).
    std::shared_ptr<DbSession> session;
    CString sourceTable;
    // Settings the opening asked for: the field marked for fast look-ups,
    // the index used by seeks, and whether indexes and seeks are offered.
    CString optimizedField;
    CString index;
    bool supportsIndex = false;
    long cursorLocation = adUseServer;

private:
    void requireOpen() const;
    // True when row i (0-based) exists, fetching up to it.
    bool have(long i);
    void fetchAll();
    [[noreturn]] void raiseAtEnd() const;

    std::vector<FieldInfo> m_fields;
    std::unique_ptr<DbCursor> m_cursor;
    std::deque<Row> m_rows;  // rows m_base .. m_base + size - 1
    long m_base = 0;
    bool m_exhausted = true;
    long m_pos = 0;           // -1 before the first row, count at the end
    long m_cursorType = adOpenStatic;
    bool m_open = false;
};

}  // namespace vortana::db
