// The recordset object under CAdoRecordset: field descriptions, rows and a
// cursor. Rows come from a backend cursor as the cursor moves (a forward-only
// rowset keeps only the current row), or are held whole (a recordset read
// from a file, rows added by hand). Rows are kept compact (16 bytes a value,
// texts and bytes in one store); the values of the current record are handed
// out as variants.
//
// On top of the rows: a sort order and a filter (the rows they leave, in
// their order, are the records the cursor moves over), bookmarks (a row's
// number, kept through sorts and filters), searches, and editing. Edits of a
// rowset that came from a database are written back to it: through the
// engine's row identity where it has one (SQLite and dBase tables), else by
// the record's original values; a rowset without a database (a file, the
// gateway's copy) keeps its edits to itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AdoCriteria.h"
#include "DbBackend.h"

namespace vortana::db {

class AdoRowset {
public:
    using Row = std::vector<COleVariant>;

    enum EditMode { EditNone = 0, EditInProgress = 1, EditAdd = 2 };

    AdoRowset() = default;
    // A rowset over a query result. With keyFirst the cursor's first column
    // is the engine's row identity and not a field.
    AdoRowset(std::unique_ptr<DbCursor> cursor, long cursorType, bool keyFirst = false);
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
    // Replaces a value of the current record (starting an edit of it).
    void SetValue(long field, const COleVariant& value);

    long CursorType() const { return m_cursorType; }

    // Every record the cursor can reach, in its order (fetches them all).
    std::vector<Row> AllRecords();

    // Bookmarks: a row's number, as a double.
    COleVariant Bookmark();
    void SetBookmark(const COleVariant& bookmark);

    // Sort and filter: the records the cursor moves over. Setting either
    // fetches every row and moves to the first record.
    void SetSort(const CString& text);
    void SetFilter(const CString& text);
    void ClearFilter();
    const CString& SortText() const { return m_sortText; }
    const CString& FilterText() const { return m_filterText; }

    // Searches from the current record (skipping `skip` records first) in
    // the direction (1 forward, -1 backward); stops on the first record that
    // matches, or at end (beginning) of file.
    void Find(const CString& criteria, long skip, long direction);
    // Positions on the first record whose index key equals the value; end of
    // file when there is none.
    void Seek(const COleVariant& key);

    // Editing. Moving to another record writes a pending edit first.
    EditMode Editing() const { return m_edit; }
    void AddNew();
    void Update();
    void CancelUpdate();
    void Delete();

    // Runs the rowset's query again (sort and filter kept), or reads the
    // current record (or all records) from the database again.
    void Requery();
    void Resync(bool currentOnly);
    bool CanResync() const { return session != nullptr && m_keyFirst; }

    // Where the rows came from (for writing back and for the catalogue).
    std::shared_ptr<DbSession> session;
    CString sourceTable;  // the table of a table open, or the one table an SQL text reads
    CString sourceText;   // what was opened: a table name or an SQL text
    bool sourceIsTable = false;
    std::vector<COleVariant> sourceParams;  // values bound to the SQL text's '?' marks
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
    static constexpr int64_t kNoKey = INT64_MIN;
    // Bounds of what is reserved ahead from a row-count hint.
    static constexpr size_t kMaxReservedCells = size_t{16} << 20;
    static constexpr size_t kMaxReservedBytes = size_t{256} << 20;

    void requireOpen() const;
    void storeRow(const Row& row, int64_t key = kNoKey);
    void encode(Cell& cell, const COleVariant& v);
    COleVariant decode(const Cell& cell) const;
    Row decodeRow(long row) const;
    void encodeRow(long row, const Row& values);
    // The cell of a field of the current record; raises at either end.
    Cell& currentCell(long field);
    // True when stored row i exists, fetching up to it.
    bool have(long i);
    void fetchAll();
    [[noreturn]] void raiseAtEnd() const;

    // Positions of the cursor against stored rows: the same without a view,
    // through the view once a sort, filter or deletion made one.
    bool haveAt(long p);
    long total() const { return m_viewActive ? static_cast<long>(m_view.size()) : m_base + m_count; }
    long rowAt(long p) const { return m_viewActive ? m_view[static_cast<size_t>(p)] : p; }
    void ensureView();
    void rebuildView();
    void finishPendingEdit();
    FieldResolver resolver() const;
    void forgetCurrent() { m_currentIndex = -1; }

    // Writing back.
    CString baseTable() const;
    void whereOf(const Row& original, int64_t key, CString* where, std::vector<COleVariant>* params) const;
    void writeInsert(long row);
    void writeUpdate(long row);
    void writeDelete(long row);

    std::vector<FieldInfo> m_fields;
    std::unique_ptr<DbCursor> m_cursor;
    bool m_keyFirst = false;
    std::vector<Cell> m_cells;  // rows m_base .. m_base + count - 1, row after row
    std::string m_store;        // bytes of texts, byte arrays and decimals
    std::vector<int64_t> m_keys;  // the engine's row identities, with keyFirst
    std::vector<bool> m_dead;     // deleted or dropped rows (once a view exists)
    long m_count = 0;             // rows held
    long m_base = 0;
    Row m_scratch;              // the row being fetched
    Row m_current;              // values of the current record handed out
    std::vector<bool> m_currentValid;
    long m_currentIndex = -1;   // the stored row m_current belongs to
    bool m_exhausted = true;
    long m_pos = 0;             // -1 before the first record, count at the end
    long m_cursorType = adOpenStatic;
    bool m_open = false;

    bool m_viewActive = false;
    std::vector<long> m_view;   // stored rows in the order the cursor moves over them
    CString m_sortText, m_filterText;
    std::vector<SortKey> m_sort;
    std::shared_ptr<Criteria> m_filter;

    EditMode m_edit = EditNone;
    long m_editRow = -1;        // the stored row being edited or added
    Row m_original;             // its values before the edit
    std::vector<bool> m_changed;
    bool m_afterDelete = false;  // the current record was deleted; the next move stays
    CString m_insertSql;         // the last INSERT text and the fields it sets
    std::vector<bool> m_insertFields;
};

// A rowset over a table or an SQL text of the session. Where the engine has
// a row identity and the text reads one table as a whole ("SELECT * FROM t
// [WHERE ...] [ORDER BY ...]"), the identity is read alongside, so edits find
// their row exactly.
// Values in params are bound, in order, to the '?' marks of an SQL text.
std::shared_ptr<AdoRowset> OpenRowset(const std::shared_ptr<DbSession>& session, const CString& source, bool table,
                                      long cursorType, const std::vector<COleVariant>& params = {});

}  // namespace vortana::db
