// The recordset object under CAdoRecordset: field descriptions, rows and a
// cursor. Rows come from a backend cursor as the cursor moves (a forward-only
// rowset keeps only the current row), or are held whole (a recordset read
// from a file, rows added by hand). Rows are kept compact (16 bytes a value,
// texts and bytes in one store); the values of the current record are handed
// out as variants.
#pragma once

#include <string>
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

    // A value of the current record; raises AdoError at either end.
    const COleVariant& Value(long field);
    // Replaces a value of the current record.
    void SetValue(long field, const COleVariant& value);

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
    // One stored value: its type, and the value itself or where its bytes
    // lie in the text store.
    struct Cell {
        uint16_t vt = VT_EMPTY;
        uint8_t scale = 0;
        uint32_t size = 0;
        union {
            int64_t i = 0;
            double d;
            uint64_t offset;
        };
    };

    void requireOpen() const;
    void storeRow(const Row& row);
    void encode(Cell& cell, const COleVariant& v);
    COleVariant decode(const Cell& cell) const;
    long rowCount() const { return m_count; }
    // The cell of a field of the current record; raises at either end.
    Cell& currentCell(long field);
    // True when row i (0-based) exists, fetching up to it.
    bool have(long i);
    void fetchAll();
    [[noreturn]] void raiseAtEnd() const;

    std::vector<FieldInfo> m_fields;
    std::unique_ptr<DbCursor> m_cursor;
    std::vector<Cell> m_cells;  // rows m_base .. m_base + count - 1, row after row
    std::string m_store;        // bytes of texts, byte arrays and decimals
    long m_count = 0;           // rows held
    long m_base = 0;
    Row m_scratch;              // the row being fetched
    Row m_current;              // values of the current record handed out
    std::vector<bool> m_currentValid;
    long m_currentIndex = -1;
    bool m_exhausted = true;
    long m_pos = 0;           // -1 before the first row, count at the end
    long m_cursorType = adOpenStatic;
    bool m_open = false;
};

}  // namespace vortana::db
