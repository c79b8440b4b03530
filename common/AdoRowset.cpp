/*
 * Runs a query or opens a table and keeps its rows in memory to be walked, sorted, filtered,
 * searched and changed, with changes written back as SQL. OpenRowset starts the query; have then
 * pulls rows from the cursor on demand, and storeRow packs them into one cell array and one byte
 * store. A position is a row number until a sort, filter or delete builds m_view, and from then on
 * an index into that list. Moves and searches first save a pending edit, so they too can raise
 * database errors.
 */
#include "AdoInternal.h"
#include "AdoRowset.h"

#include <algorithm>
#include <cstring>

#include "FileUtils.h"

namespace vortana::db {

namespace {
const char* const kSource = kAdoLayerSource;

// Marked noreturn so that a branch ending in a raise needs no value after it, as in SetBookmark,
// where row stays unset on that path.
[[noreturn]] void raise(uint32_t code, const CString& text) { throw AdoError(code, kSource, text); }

[[noreturn]] void notBackwards() { raise(AdoE_NotSupported, "A forward-only rowset cannot move backwards."); }

[[noreturn]] void noItem()
{
    raise(AdoE_ItemNotFound, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

// whereOf leaves columns of these types out of its comparison.
bool isLong(long type) { return type == adLongVarBinary || type == adLongVarChar || type == adLongVarWChar; }

// Splits at white space alone, so punctuation stays with its word: "FROM a, b" gives FROM, "a,"
// and b. The two tests below rely on that when they look for commas and parentheses inside a word.
std::vector<CString> words(const CString& text)
{
    std::vector<CString> out;
    const char* p = text.c_str();
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        if (p > start) out.emplace_back(start, static_cast<int>(p - start));
    }
    return out;
}

bool anyWord(const std::vector<CString>& w, std::initializer_list<const char*> list)
{
    for (const CString& x : w)
        for (const char* k : list)
            if (x.CompareNoCase(k) == 0) return true;
    return false;
}

// "SELECT * FROM t [WHERE ...] [ORDER BY ...]": one table read whole.
bool readsOneTableWhole(const CString& sql)
{
    // The answer decides whether OpenRowset may add a row identity to the text, so doubtful texts
    // are refused. "SELECT * FROM parts WHERE ID = 7" passes; "SELECT ID FROM parts", or a table
    // followed by an alias, does not.
    const std::vector<CString> w = words(sql);
    if (w.size() < 4 || w[0].CompareNoCase("SELECT") != 0 || w[1] != "*" || w[2].CompareNoCase("FROM") != 0) return false;
    if (w[3].FindOneOf(",();") >= 0) return false;
    if (w.size() > 4 && w[4].CompareNoCase("WHERE") != 0 && w[4].CompareNoCase("ORDER") != 0) return false;
    return !anyWord(w, {"JOIN", "GROUP", "UNION", "DISTINCT"}) && sql.Find(';') < 0;
}

// The table an SQL text reads when it reads only one; empty otherwise.
CString singleTableOf(const CString& sql)
{
    // An empty result leaves the table to be worked out by baseTable from the field descriptions.
    const std::vector<CString> w = words(sql);
    if (anyWord(w, {"JOIN", "GROUP", "UNION", "DISTINCT"})) return CString();
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i].CompareNoCase("FROM") != 0) continue;
        CString t = w[i + 1];
        if (t.Right(1) == ";") t = t.Left(t.GetLength() - 1);
        if (t.IsEmpty() || t.FindOneOf(",()") >= 0) return CString();
        // Catches a comma set apart by a blank, as in "FROM a , b"; a comma joined to the name was
        // refused just above.
        if (i + 2 < w.size() && w[i + 2][0] == ',') return CString();
        return t;
    }
    return CString();
}

bool hasRowIds(const DbSession& s)
{
    return s.Kind() == DbKind::Access97 || s.Kind() == DbKind::Access2000 || s.Kind() == DbKind::DBase;
}

// PARTS.DBF of a dBase source becomes PARTS. A name already in brackets or double quotes is left
// alone so that it is not quoted twice.
CString tableSource(const DbSession& s, const CString& table)
{
    CString t = table;
    t.Trim();
    if (s.Kind() == DbKind::DBase && t.GetLength() > 4 && t.Right(4).CompareNoCase(".dbf") == 0)
        t = t.Left(t.GetLength() - 4);
    const bool quoted = !t.IsEmpty() && ((t[0] == '[' && t.Right(1) == "]") || (t[0] == '"' && t.Right(1) == "\""));
    return quoted ? t : s.QuoteIdentifier(t);
}

}  // namespace

// Initialisers run in the order in which the class declares its members, so m_fields has to be
// declared before m_cursor; otherwise the cursor would be moved away before its fields are read.
AdoRowset::AdoRowset(std::unique_ptr<DbCursor> cursor, long cursorType, bool keyFirst)
    : m_fields(cursor->Fields()), m_cursor(std::move(cursor)), m_keyFirst(keyFirst), m_exhausted(false),
      m_cursorType(cursorType), m_open(true)
{
    // The leading row identity is not a field for callers. have removes the same column from each
    // fetched row, so field numbers and cells stay in step.
    if (m_keyFirst && !m_fields.empty()) m_fields.erase(m_fields.begin());
    // A rowset that keeps its rows takes room for all of them at once when
    // the engine knows how many there are: no copying while it grows.
    const long hint = m_cursor->RowCountHint();
    if (m_cursorType != adOpenForwardOnly && hint > 0 && !m_fields.empty())
        m_cells.reserve(std::min<size_t>(static_cast<size_t>(hint) * m_fields.size(), kMaxReservedCells));
    have(0);
    // The first row, just read by have(0), serves as a sample of the bytes a row takes. With 40
    // bytes and a hint of 1000 rows, 40000 / 4 * 5 reserves 50000 bytes, a quarter more than the
    // estimate, up to the cap.
    if (m_cursorType != adOpenForwardOnly && hint > 1 && m_count == 1 && !m_store.empty())
        m_store.reserve(std::min<size_t>(m_store.size() * static_cast<size_t>(hint) / 4 * 5, kMaxReservedBytes));
}

// A rowset without a cursor, filled through AppendRow. It needs m_exhausted to default to true in
// the class, or have would call Fetch through a null pointer.
AdoRowset::AdoRowset(std::vector<FieldInfo> fields) : m_fields(std::move(fields)), m_open(true) {}

// A pending edit is dropped, not saved. The cursor goes first and the session last, so the cursor
// is gone before this rowset gives up its hold on the session. Setting m_exhausted keeps have away
// from the null cursor.
void AdoRowset::Close()
{
    m_cursor.reset();
    m_cells.clear();
    m_cells.shrink_to_fit();
    m_store.clear();
    m_store.shrink_to_fit();
    m_keys.clear();
    m_dead.clear();
    m_view.clear();
    m_viewActive = false;
    m_count = 0;
    m_base = 0;
    m_pos = 0;
    m_currentIndex = -1;
    m_exhausted = true;
    m_open = false;
    m_edit = EditNone;
    session.reset();
}

// When two fields share a name, as a query result can have, the first one is found.
long AdoRowset::FieldIndex(const CString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.CompareNoCase(name) == 0) return static_cast<long>(i);
    return -1;
}

// The function returned holds this, so it must not be called once the rowset is gone.
FieldResolver AdoRowset::resolver() const
{
    return [this](const CString& name) { return FieldIndex(name); };
}

// --- compact storage ---------------------------------------------------------------

void AdoRowset::encode(Cell& cell, const COleVariant& v)
{
    // Numbers fit into the cell itself; texts, bytes and decimals are appended to m_store and the
    // cell keeps their offset and size. Offsets are used and not pointers because the store moves
    // when it grows. A 3-byte text added to a store of 10 bytes gets offset 10 and size 3.
    cell = Cell();
    cell.vt = v.vt;
    auto keep = [&](const void* p, size_t n) {
        cell.offset = m_store.size();
        cell.size = static_cast<uint32_t>(n);
        m_store.append(static_cast<const char*>(p), n);
    };
    switch (v.vt) {
    case VT_I2: cell.i = v.iVal; break;
    case VT_I4: case VT_INT: cell.i = v.lVal; break;
    case VT_I8: case VT_CY: cell.i = v.llVal; break;
    case VT_UI1: cell.i = v.bVal; break;
    case VT_I1: cell.i = v.cVal; break;
    case VT_UI2: cell.i = v.uiVal; break;
    case VT_UI4: case VT_UINT: cell.i = v.ulVal; break;
    // Values above the signed range turn negative in the cell; the cast back in decode restores
    // them.
    case VT_UI8: cell.i = static_cast<int64_t>(v.ullVal); break;
    case VT_BOOL: cell.i = v.boolVal ? 1 : 0; break;
    case VT_R4: cell.d = v.fltVal; break;
    case VT_R8: cell.d = v.dblVal; break;
    case VT_DATE: cell.d = v.date; break;
    case VT_BSTR: keep(v.strVal.c_str(), static_cast<size_t>(v.strVal.GetLength())); break;
    case VT_ARRAY | VT_UI1: keep(v.bytes.data(), v.bytes.size()); break;
    case VT_DECIMAL:
        keep(&v.decVal.mantissa, sizeof v.decVal.mantissa);
        cell.scale = v.decVal.scale;
        break;
    default: break;  // empty, null, error: the type says it all
    }
}

COleVariant AdoRowset::decode(const Cell& c) const
{
    COleVariant v;
    v.vt = c.vt;
    switch (c.vt) {
    case VT_I2: v.iVal = static_cast<int16_t>(c.i); break;
    case VT_I4: case VT_INT: v.lVal = static_cast<int32_t>(c.i); break;
    case VT_I8: case VT_CY: v.llVal = c.i; break;
    case VT_UI1: v.bVal = static_cast<uint8_t>(c.i); break;
    case VT_I1: v.cVal = static_cast<int8_t>(c.i); break;
    case VT_UI2: v.uiVal = static_cast<uint16_t>(c.i); break;
    case VT_UI4: case VT_UINT: v.ulVal = static_cast<uint32_t>(c.i); break;
    case VT_UI8: v.ullVal = static_cast<uint64_t>(c.i); break;
    case VT_BOOL: v.boolVal = c.i != 0; break;
    case VT_R4: v.fltVal = static_cast<float>(c.d); break;
    case VT_R8: v.dblVal = c.d; break;
    case VT_DATE: v.date = c.d; break;
    // Texts lie in the store without a terminator, so the end comes from the stored size.
    case VT_BSTR: v.strVal = CString(m_store.data() + c.offset, static_cast<int>(c.size)); break;
    case VT_ARRAY | VT_UI1: {
        const auto* p = reinterpret_cast<const uint8_t*>(m_store.data() + c.offset);
        v.bytes.assign(p, p + c.size);
        break;
    }
    case VT_DECIMAL:
        // Copied with memcpy because the offset depends on what was stored before and need not be
        // aligned for the mantissa's type.
        std::memcpy(&v.decVal.mantissa, m_store.data() + c.offset, sizeof v.decVal.mantissa);
        v.decVal.scale = c.scale;
        break;
    default: break;
    }
    return v;
}

// A row shorter than the field list is filled up with nulls and surplus values are ignored, so a
// row takes exactly n cells. The index arithmetic elsewhere depends on that.
void AdoRowset::storeRow(const Row& row, int64_t key)
{
    const size_t n = m_fields.size();
    const size_t at = m_cells.size();
    m_cells.resize(at + n);
    for (size_t i = 0; i < n; ++i) encode(m_cells[at + i], i < row.size() ? row[i] : COleVariant::Null());
    if (m_keyFirst) m_keys.push_back(key);
    if (!m_dead.empty()) m_dead.push_back(false);
    ++m_count;
}

// Takes a row number, not a position. With m_base 40 and 3 fields, row 42 starts at cell (42 - 40)
// * 3 = 6.
AdoRowset::Row AdoRowset::decodeRow(long row) const
{
    const size_t n = m_fields.size();
    const Cell* cells = &m_cells[static_cast<size_t>(row - m_base) * n];
    Row out(n);
    for (size_t i = 0; i < n; ++i) out[i] = decode(cells[i]);
    return out;
}

// New texts go to the end of m_store; the bytes of the replaced ones stay there unused until the
// store is cleared. The decoded copy of the row is dropped so that Value does not return old data.
void AdoRowset::encodeRow(long row, const Row& values)
{
    const size_t n = m_fields.size();
    for (size_t i = 0; i < n && i < values.size(); ++i)
        encode(m_cells[static_cast<size_t>(row - m_base) * n + i], values[i]);
    if (m_currentIndex == row) forgetCurrent();
}

void AdoRowset::AppendRow(Row row)
{
    // The rest of the cursor is read first, so the added row comes after the query's own. An
    // active view gets it at its end, without regard to the sort or filter.
    fetchAll();
    storeRow(row);
    if (m_viewActive) m_view.push_back(m_base + m_count - 1);
}

void AdoRowset::requireOpen() const
{
    if (!m_open) raise(AdoE_ObjectClosed, "Operation is not allowed when the object is closed.");
}

// Makes sure that row number i is stored, fetching up to it, and answers false when it lies beyond
// the last row or has already been dropped.
bool AdoRowset::have(long i)
{
    if (i < m_base) return false;
    while (m_base + m_count <= i && !m_exhausted) {
        if (!m_cursor->Fetch(m_scratch)) {
            m_exhausted = true;
            m_cursor.reset();
            break;
        }
        // A forward-only rowset keeps the newest row only.
        if (m_cursorType == adOpenForwardOnly && m_count > 0 && !m_viewActive) {
            // This runs after a successful fetch, so at the end of the data the last row is still
            // held. With m_base 4 and m_count 1, asking for row 5 sets m_base to 5, and the new
            // row becomes the one stored.
            m_base += m_count;
            m_count = 0;
            m_cells.clear();
            m_store.clear();
            m_keys.clear();
        }
        int64_t key = kNoKey;
        if (m_keyFirst && !m_scratch.empty()) {
            // An identity of another type counts as none, and writing back then finds the row by
            // its values.
            key = m_scratch.front().vt == VT_I4 ? m_scratch.front().lVal
                  : m_scratch.front().vt == VT_I8 ? m_scratch.front().llVal
                                                 : kNoKey;
            m_scratch.erase(m_scratch.begin());
        }
        storeRow(m_scratch, key);
    }
    return i < m_base + m_count;
}

void AdoRowset::fetchAll()
{
    while (!m_exhausted) have(m_base + m_count);
}

// Positions within a view need no fetching, because ensureView has read the cursor to its end.
// Without a view a position is the row number itself.
bool AdoRowset::haveAt(long p)
{
    if (m_viewActive) return p >= 0 && p < static_cast<long>(m_view.size());
    return have(p);
}

void AdoRowset::raiseAtEnd() const
{
    raise(AdoE_Fail,
          "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current "
          "record.");
}

// --- navigation -------------------------------------------------------------------

bool AdoRowset::IsBOF()
{
    requireOpen();
    // Before the first record, or no records at all (a forward-only rowset
    // that has moved on has rows behind it).
    return m_pos < 0 || ((m_viewActive || m_base == 0) && !haveAt(0));
}

bool AdoRowset::IsEOF()
{
    requireOpen();
    // Before the first record the answer is true only for an empty rowset, which is then at both
    // ends at once.
    return m_pos < 0 ? !haveAt(0) : !haveAt(m_pos);
}

void AdoRowset::MoveFirst()
{
    requireOpen();
    if (!m_viewActive && m_base > 0) notBackwards();
    // The edit is saved before the position changes, so when the database refuses it, the
    // exception leaves the caller on the same record.
    finishPendingEdit();
    m_afterDelete = false;
    m_pos = 0;
}

void AdoRowset::MoveLast()
{
    requireOpen();
    finishPendingEdit();
    fetchAll();
    const long n = total();
    if (n == 0) raiseAtEnd();
    // A forward-only rowset that has gone past its last row would have to step back to reach it.
    if (m_cursorType == adOpenForwardOnly && n - 1 < m_pos) notBackwards();
    m_afterDelete = false;
    m_pos = n - 1;
}

void AdoRowset::MoveNext()
{
    requireOpen();
    finishPendingEdit();
    if (m_afterDelete) {
        // The deleted record's place is taken by the next one.
        m_afterDelete = false;
        return;
    }
    // Stepping off the last record is allowed and leads to the end; the error comes on a further
    // step from there.
    if (IsEOF()) raiseAtEnd();
    ++m_pos;
    // Fetches the new row now, so a read error shows up in the move and not in a later call.
    haveAt(m_pos);
}

void AdoRowset::MovePrevious()
{
    requireOpen();
    if (m_cursorType == adOpenForwardOnly) notBackwards();
    finishPendingEdit();
    // The gap left by a delete already counts as the next record's place: after deleting position
    // 2, the previous record is at 1.
    if (m_afterDelete) {
        m_afterDelete = false;
        --m_pos;
        return;
    }
    if (IsBOF()) raiseAtEnd();
    --m_pos;
}

// n counts from 0. A negative n leads before the first record and one that is too large to the
// end: with 10 records, 25 gives position 10.
void AdoRowset::MoveFromFirst(long n)
{
    requireOpen();
    if (!m_viewActive && n < m_base) notBackwards();
    finishPendingEdit();
    m_afterDelete = false;
    if (n < 0) {
        m_pos = -1;
        return;
    }
    m_pos = haveAt(n) ? n : total();
}

// A forward-only rowset answers -1, as counting would read its rows away. For the others the first
// call fetches the rest of the cursor, which can take long on a large table.
long AdoRowset::RecordCount()
{
    requireOpen();
    if (m_cursorType == adOpenForwardOnly && !m_viewActive) return -1;
    fetchAll();
    return total();
}

long AdoRowset::AbsolutePosition()
{
    requireOpen();
    // The order matters for an empty rowset, which satisfies both tests and reports -2.
    if (IsBOF()) return -2;
    if (IsEOF()) return -3;
    return m_pos + 1;
}

void AdoRowset::SetAbsolutePosition(long position)
{
    requireOpen();
    // Both the range test and the step back raise before the edit is saved or the position
    // changes.
    if (position < 1 || !haveAt(position - 1)) raise(AdoE_BadArguments, "The position is outside the records.");
    if (position - 1 < m_pos && m_cursorType == adOpenForwardOnly) notBackwards();
    finishPendingEdit();
    m_afterDelete = false;
    m_pos = position - 1;
}

// The common check for reading and writing a field. After a delete it raises until a move picks a
// new record. The reference points into m_cells and becomes invalid when another row is stored.
AdoRowset::Cell& AdoRowset::currentCell(long field)
{
    requireOpen();
    if (m_afterDelete || m_pos < 0 || !haveAt(m_pos)) raiseAtEnd();
    if (field < 0 || field >= FieldCount()) noItem();
    return m_cells[static_cast<size_t>(rowAt(m_pos) - m_base) * m_fields.size() + static_cast<size_t>(field)];
}

// Decodes a field on first use and keeps the result until another row is read. The reference
// points into m_current, so reading the same field on a different row overwrites what it shows.
const COleVariant& AdoRowset::Value(long field)
{
    const Cell& cell = currentCell(field);
    const long row = rowAt(m_pos);
    if (m_currentIndex != row) {
        m_current.resize(m_fields.size());
        m_currentValid.assign(m_fields.size(), false);
        m_currentIndex = row;
    }
    const size_t f = static_cast<size_t>(field);
    if (!m_currentValid[f]) {
        COleVariant& v = m_current[f];
        if (cell.vt == VT_BSTR && v.vt == VT_BSTR)
            v.strVal.str().assign(m_store.data() + cell.offset, cell.size);  // keeps the text's storage
        else
            v = decode(cell);
        m_currentValid[f] = true;
    }
    return m_current[f];
}

std::vector<AdoRowset::Row> AdoRowset::AllRecords()
{
    requireOpen();
    fetchAll();
    std::vector<Row> out;
    const long n = total();
    for (long p = 0; p < n; ++p) {
        const long row = rowAt(p);
        // Rows that a forward-only rowset has already dropped cannot be returned and are left out.
        if (row >= m_base) out.push_back(decodeRow(row));
    }
    return out;
}

// --- bookmarks ------------------------------------------------------------------

COleVariant AdoRowset::Bookmark()
{
    // Called for its checks alone: it raises without a current record or without fields.
    currentCell(0 < FieldCount() ? 0 : -1);
    // The bookmark is the row number plus 1, not the position, so it names the same record after a
    // new sort or filter: row 6 gives 7.0.
    return COleVariant(static_cast<double>(rowAt(m_pos) + 1));
}

void AdoRowset::SetBookmark(const COleVariant& bookmark)
{
    requireOpen();
    long row;
    if (bookmark.vt == VT_R8) row = static_cast<long>(bookmark.dblVal) - 1;
    else if (bookmark.vt == VT_I4) row = bookmark.lVal - 1;
    else raise(AdoE_BadArguments, "The bookmark is not valid.");
    long p = -1;
    // In a view the row has to be looked up, and one that is filtered out or deleted is refused.
    // Without a view, have may read ahead to reach it.
    if (m_viewActive) {
        auto it = std::find(m_view.begin(), m_view.end(), row);
        if (it != m_view.end()) p = static_cast<long>(it - m_view.begin());
    } else if (row >= m_base && have(row)) {
        p = row;
    }
    if (p < 0) raise(AdoE_BadArguments, "The bookmark is not valid.");
    finishPendingEdit();
    m_afterDelete = false;
    m_pos = p;
}

// --- sort and filter -----------------------------------------------------------------

void AdoRowset::ensureView()
{
    // The view first lists the rows in stored order, so the current position keeps its meaning
    // when it turns from a row number into an index.
    if (m_viewActive) return;
    if (m_base > 0) notBackwards();
    fetchAll();
    m_view.resize(static_cast<size_t>(m_count));
    for (long i = 0; i < m_count; ++i) m_view[static_cast<size_t>(i)] = i;
    m_dead.assign(static_cast<size_t>(m_count), false);
    m_viewActive = true;
}

// Works from the stored rows and not from the previous view, so records hidden by an earlier
// filter can come back. The current record is not kept: the position returns to the first one.
void AdoRowset::rebuildView()
{
    struct Entry {
        long row;
        Row values;
    };
    std::vector<Entry> entries;
    for (long row = 0; row < m_count; ++row) {
        if (m_dead[static_cast<size_t>(row)]) continue;
        // With neither filter nor sort the row numbers are enough, which spares decoding the rows.
        if (!m_filter && m_sort.empty()) {
            entries.push_back({row, {}});
            continue;
        }
        Row values = decodeRow(row);
        if (m_filter && !m_filter->Matches(values)) continue;
        entries.push_back({row, std::move(values)});
    }
    if (!m_sort.empty()) {
        // The keys are compared in turn until one differs, and a descending key reverses the
        // result. Rows equal in all keys return false and, the sort being stable, keep their
        // stored order.
        std::stable_sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
            for (const SortKey& k : m_sort) {
                const int c = CompareValues(a.values[static_cast<size_t>(k.field)], b.values[static_cast<size_t>(k.field)]);
                if (c) return k.descending ? c > 0 : c < 0;
            }
            return false;
        });
    }
    m_view.clear();
    for (const Entry& e : entries) m_view.push_back(e.row);
    m_pos = 0;
    m_afterDelete = false;
}

void AdoRowset::SetSort(const CString& text)
{
    requireOpen();
    std::vector<SortKey> keys;
    CString error;
    // The text is parsed before anything is changed, so a text with an error leaves the old order
    // and position in place.
    if (!ParseSort(text, resolver(), &keys, &error)) raise(AdoE_BadArguments, "The sort text cannot be used: " + error);
    finishPendingEdit();
    ensureView();
    m_sort = std::move(keys);
    m_sortText = text;
    rebuildView();
}

void AdoRowset::SetFilter(const CString& text)
{
    requireOpen();
    CString error;
    std::shared_ptr<Criteria> c = Criteria::Parse(text, resolver(), &error);
    if (!c) raise(AdoE_BadArguments, "The filter cannot be used: " + error);
    finishPendingEdit();
    ensureView();
    // rebuildView applies the filter together with the sort already set, so neither call cancels
    // the other.
    m_filter = std::move(c);
    m_filterText = text;
    rebuildView();
}

void AdoRowset::ClearFilter()
{
    requireOpen();
    finishPendingEdit();
    m_filter.reset();
    m_filterText.Empty();
    // The view is kept, since the sort still needs it and it is what leaves deleted rows out.
    if (m_viewActive) rebuildView();
    else m_pos = 0;
}

// --- searching ----------------------------------------------------------------------

void AdoRowset::Find(const CString& criteria, long skip, long direction)
{
    requireOpen();
    CString error;
    std::unique_ptr<Criteria> c = Criteria::Parse(criteria, resolver(), &error);
    if (!c) raise(AdoE_BadArguments, "The criteria cannot be used: " + error);
    finishPendingEdit();
    m_afterDelete = false;
    // Only the fields the criteria read are decoded from each row.
    std::vector<long> used;
    c->UsedFields(used);
    const size_t n = m_fields.size();
    Row values(n);
    // The values array is shared by the calls, so fields that the criteria do not read stay unset
    // in it.
    auto matches = [&](long p) {
        const Cell* cells = &m_cells[static_cast<size_t>(rowAt(p) - m_base) * n];
        for (long f : used) values[static_cast<size_t>(f)] = decode(cells[f]);
        return c->Matches(values);
    };
    if (direction < 0) {
        if (m_cursorType == adOpenForwardOnly) notBackwards();
        // Backwards the search starts at the current record, or at the last one when the rowset is
        // at its end, less skip. From before the first record there is nothing to search.
        long p = (m_pos < 0 ? -1 : (haveAt(m_pos) ? m_pos : total() - 1)) - skip;
        for (; p >= 0 && (m_viewActive || p >= m_base); --p) {
            if (matches(p)) {
                m_pos = p;
                return;
            }
        }
        m_pos = -1;
        return;
    }
    // The current record itself is tested when skip is 0. From position 3, a skip of 1 starts at
    // 4, which is how a caller goes on to the next match.
    for (long p = (m_pos < 0 ? 0 : m_pos) + skip; haveAt(p); ++p) {
        if (matches(p)) {
            m_pos = p;
            return;
        }
    }
    // No match leaves the rowset at its end, and a backward search leaves it before the first
    // record; callers read the result from that.
    m_pos = total();
}

void AdoRowset::Seek(const COleVariant& key)
{
    requireOpen();
    if (index.IsEmpty()) raise(AdoE_Fail, "No index is set on the recordset.");
    if (!session) raise(AdoE_NotSupported, "The recordset has no indexes.");
    long column = -1;
    // Of an index with several columns the first alone is compared with the key.
    for (const CatalogIndex& ix : session->Indexes(sourceTable))
        if (ix.name.CompareNoCase(index) == 0 && !ix.columns.empty()) column = FieldIndex(ix.columns.front());
    if (column < 0) raise(AdoE_ItemNotFound, "The index cannot be found.");
    finishPendingEdit();
    m_afterDelete = false;
    const size_t n = m_fields.size();
    // The index supplies the column and not the access path: the rows are read in turn from the
    // first one held, and the first equal value wins.
    for (long p = m_viewActive ? 0 : m_base; haveAt(p); ++p) {
        const Cell& cell = m_cells[static_cast<size_t>(rowAt(p) - m_base) * n + static_cast<size_t>(column)];
        if (CompareValues(decode(cell), key) == 0) {
            m_pos = p;
            return;
        }
    }
    m_pos = total();
}

// --- editing ----------------------------------------------------------------------------

void AdoRowset::finishPendingEdit()
{
    // While an edit cannot be written, moves and searches that call this keep failing until it is
    // corrected or cancelled.
    if (m_edit != EditNone) Update();
}

void AdoRowset::AddNew()
{
    requireOpen();
    finishPendingEdit();
    fetchAll();
    // The new row starts with nulls and no field marked as changed, so the later INSERT names just
    // the fields that were set and the database fills in the rest.
    storeRow(Row(m_fields.size(), COleVariant::Null()));
    const long row = m_base + m_count - 1;
    if (m_viewActive) m_view.push_back(row);
    m_pos = total() - 1;
    m_afterDelete = false;
    m_edit = EditAdd;
    m_editRow = row;
    m_changed.assign(m_fields.size(), false);
}

void AdoRowset::SetValue(long field, const COleVariant& value)
{
    Cell& cell = currentCell(field);
    if (m_edit == EditNone) {
        m_edit = EditInProgress;
        m_editRow = rowAt(m_pos);
        // The copy has to be taken before the first change is stored: CancelUpdate restores it and
        // whereOf finds the database row by it. A row being added needs none.
        m_original = decodeRow(m_editRow);
        m_changed.assign(m_fields.size(), false);
    }
    encode(cell, value);
    m_changed[static_cast<size_t>(field)] = true;
    // The decoded copy of this field is outdated now; the other fields of the row keep theirs.
    if (m_currentIndex == m_editRow) m_currentValid[static_cast<size_t>(field)] = false;
}

// Without a session the change stays in memory. When a write raises, m_edit is not reset, so the
// edit remains pending and can be corrected or cancelled.
void AdoRowset::Update()
{
    requireOpen();
    if (m_edit == EditNone) return;
    if (session) {
        if (m_edit == EditAdd) writeInsert(m_editRow);
        else if (std::find(m_changed.begin(), m_changed.end(), true) != m_changed.end()) writeUpdate(m_editRow);
    }
    m_edit = EditNone;
    m_editRow = -1;
}

void AdoRowset::CancelUpdate()
{
    requireOpen();
    if (m_edit == EditAdd) {
        // The new row goes: it is the last one stored.
        if (m_viewActive) {
            m_dead[static_cast<size_t>(m_editRow - m_base)] = true;
            auto it = std::find(m_view.begin(), m_view.end(), m_editRow);
            if (it != m_view.end()) m_view.erase(it);
        } else if (m_editRow == m_base + m_count - 1) {
            // Without a view the new row is still the last one stored, so cutting its cells and
            // its key off the end removes it.
            m_cells.resize(m_cells.size() - m_fields.size());
            if (m_keyFirst) m_keys.pop_back();
            --m_count;
        }
        forgetCurrent();
        // The record that was current before AddNew is not remembered; the last record becomes
        // current, or position 0 when none is left.
        m_pos = total() > 0 ? total() - 1 : 0;
    } else if (m_edit == EditInProgress) {
        encodeRow(m_editRow, m_original);
    }
    m_edit = EditNone;
    m_editRow = -1;
}

void AdoRowset::Delete()
{
    requireOpen();
    currentCell(0 < FieldCount() ? 0 : -1);
    // A row still being added is not in the database, so deleting it means cancelling it.
    if (m_edit == EditAdd) {
        CancelUpdate();
        return;
    }
    // The old values have to be back in the row first, because writeDelete may search the database
    // for what the row holds.
    if (m_edit == EditInProgress) CancelUpdate();
    ensureView();
    const long row = rowAt(m_pos);
    // The database comes first: when it refuses, the row stays in the view.
    if (session) writeDelete(row);
    m_dead[static_cast<size_t>(row)] = true;
    m_view.erase(m_view.begin() + m_pos);
    forgetCurrent();
    // The position now points at the following record, and this flag keeps it from being read as
    // current and tells the next move not to step over it.
    m_afterDelete = true;
}

// --- writing back ----------------------------------------------------------------------

CString AdoRowset::baseTable() const
{
    // Needs a session, which is dereferenced at the end. When the source names no table, the
    // fields must agree on one; a single field from another table empties the name and raises.
    CString table = sourceTable;
    if (table.IsEmpty() && !m_fields.empty()) {
        table = m_fields[0].baseTable;
        for (const FieldInfo& f : m_fields)
            if (f.baseTable.CompareNoCase(table) != 0) table.Empty();
    }
    if (table.IsEmpty()) raise(AdoE_Fail, "Insufficient base table information for updating or refreshing.");
    return tableSource(*session, table);
}

void AdoRowset::whereOf(const Row& original, int64_t key, CString* where, std::vector<COleVariant>* params) const
{
    // With a row identity one comparison is enough. Without one, the original values of the
    // comparable columns stand in for a key.
    if (key != kNoKey) {
        *where = "rowid = ?";
        params->push_back(COleVariant::I8(key));
        return;
    }
    CString w;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const FieldInfo& f = m_fields[i];
        if (isLong(f.type) || f.type == adBinary || f.type == adVarBinary) continue;
        if (!w.IsEmpty()) w += " AND ";
        const COleVariant& v = original[i];
        // In SQL a comparison with NULL by = is not true, so nulls need IS NULL and add no
        // parameter. ID 7 with an empty NAME gives ID = ? AND NAME IS NULL, with 7 as the one
        // parameter.
        if (v.IsNull() || v.IsEmpty()) {
            w += session->QuoteIdentifier(f.name) + " IS NULL";
        } else {
            w += session->QuoteIdentifier(f.name) + " = ?";
            params->push_back(v);
        }
    }
    if (w.IsEmpty()) raise(AdoE_Fail, "Insufficient key column information for updating or refreshing.");
    *where = w;
}

void AdoRowset::writeInsert(long row)
{
    // Runs of inserts set the same fields: the text is made once for them.
    if (m_insertSql.IsEmpty() || m_insertFields != m_changed) {
        // Setting NAME and QTY gives INSERT INTO t (NAME, QTY) VALUES (?, ?). A different set of
        // changed fields makes a new text.
        const CString table = baseTable();
        CString cols, marks;
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (!m_changed[i]) continue;
            if (!cols.IsEmpty()) {
                cols += ", ";
                marks += ", ";
            }
            cols += session->QuoteIdentifier(m_fields[i].name);
            marks += "?";
        }
        m_insertSql = cols.IsEmpty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                     : "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
        m_insertFields = m_changed;
    }
    const size_t n = m_fields.size();
    const Cell* cells = &m_cells[static_cast<size_t>(row - m_base) * n];
    std::vector<COleVariant> params;
    params.reserve(n);
    // Walks the fields in the same order as the column list, so the values meet their marks.
    for (size_t i = 0; i < n; ++i)
        if (m_changed[i]) params.push_back(decode(cells[i]));
    session->Execute(m_insertSql, params);
    // From here on the new row can be updated, deleted or read again by its identity.
    if (m_keyFirst) m_keys[static_cast<size_t>(row - m_base)] = session->LastInsertRowId();
}

void AdoRowset::writeUpdate(long row)
{
    const CString table = baseTable();
    const Row values = decodeRow(row);
    CString set;
    std::vector<COleVariant> params;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (!m_changed[i]) continue;
        if (!set.IsEmpty()) set += ", ";
        set += session->QuoteIdentifier(m_fields[i].name) + " = ?";
        params.push_back(values[i]);
    }
    const int64_t key = m_keyFirst ? m_keys[static_cast<size_t>(row - m_base)] : kNoKey;
    CString where;
    std::vector<COleVariant> keyParams;
    whereOf(m_original, key, &where, &keyParams);
    // Two rows with equal values would both be changed by one UPDATE, so a count other than 1
    // stops here.
    if (key == kNoKey) {
        // Without a row identity the original values must name exactly one row.
        auto c = session->Query("SELECT count(*) FROM " + table + " WHERE " + where, keyParams);
        Row count;
        if (!c->Fetch(count) || count.empty() || VariantToLong(count[0]) != 1)
            raise(AdoE_Fail, "Row cannot be located for updating. Some values may have been changed since it was last read.");
    }
    // The marks of SET stand before those of WHERE, so the values must follow in that order. QTY
    // changed to 8 in the row with key 42 sends 8, then 42.
    params.insert(params.end(), keyParams.begin(), keyParams.end());
    if (session->Execute("UPDATE " + table + " SET " + set + " WHERE " + where, params) == 0)
        raise(AdoE_Fail, "Row cannot be located for updating. Some values may have been changed since it was last read.");
}

void AdoRowset::writeDelete(long row)
{
    const CString table = baseTable();
    const int64_t key = m_keyFirst ? m_keys[static_cast<size_t>(row - m_base)] : kNoKey;
    CString where;
    std::vector<COleVariant> params;
    whereOf(decodeRow(row), key, &where, &params);
    // The same test as for an update, so that one delete cannot remove several equal rows.
    if (key == kNoKey) {
        auto c = session->Query("SELECT count(*) FROM " + table + " WHERE " + where, params);
        Row count;
        if (!c->Fetch(count) || count.empty() || VariantToLong(count[0]) != 1)
            raise(AdoE_Fail, "Row cannot be located for deleting. Some values may have been changed since it was last read.");
    }
    if (session->Execute("DELETE FROM " + table + " WHERE " + where, params) == 0)
        raise(AdoE_Fail, "Row cannot be located for deleting. Some values may have been changed since it was last read.");
}

// --- reading again ------------------------------------------------------------------------

void AdoRowset::Requery()
{
    requireOpen();
    if (!session) raise(AdoE_Fail, "Operation is not allowed on a recordset without a connection.");
    // The new rowset is opened before anything here is touched, so a failing query leaves the old
    // records in place. m_fields is not replaced, and field numbers held by the sort stay as they
    // were.
    std::shared_ptr<AdoRowset> fresh = OpenRowset(session, sourceText, sourceIsTable, m_cursorType, sourceParams);
    m_cursor = std::move(fresh->m_cursor);
    m_keyFirst = fresh->m_keyFirst;
    m_cells = std::move(fresh->m_cells);
    m_store = std::move(fresh->m_store);
    m_keys = std::move(fresh->m_keys);
    m_count = fresh->m_count;
    m_base = fresh->m_base;
    m_exhausted = fresh->m_exhausted;
    m_dead.clear();
    m_view.clear();
    m_viewActive = false;
    // A pending edit is dropped without being written.
    m_edit = EditNone;
    m_editRow = -1;
    m_afterDelete = false;
    forgetCurrent();
    m_pos = 0;
    // The sort and filter outlive the reading, but their view was numbered for the old rows and
    // has to be built again.
    if (m_filter || !m_sort.empty()) {
        ensureView();
        rebuildView();
    }
}

void AdoRowset::Resync(bool currentOnly)
{
    requireOpen();
    if (!CanResync()) raise(AdoE_NotSupported, "The recordset cannot read its records again.");
    auto reread = [this](long row) {
        const int64_t key = m_keys[static_cast<size_t>(row - m_base)];
        // A row without an identity cannot be looked up; it keeps its values and counts as done.
        if (key == kNoKey) return true;
        // The star returns the columns in the order of m_fields because a keyed rowset was itself
        // opened with "rowid, *". The identity is taken off again before the values are stored.
        auto c = session->Query("SELECT rowid, * FROM " + baseTable() + " WHERE rowid = ?", {COleVariant::I8(key)});
        Row values;
        if (!c->Fetch(values)) return false;
        values.erase(values.begin());
        values.resize(m_fields.size());
        encodeRow(row, values);
        return true;
    };
    // Pending changes are dropped: the values come from the database.
    m_edit = EditNone;
    m_editRow = -1;
    if (currentOnly) {
        currentCell(0 < FieldCount() ? 0 : -1);
        if (!reread(rowAt(m_pos))) raise(AdoE_Fail, "Key value for this row was changed or deleted at the data store.");
        return;
    }
    fetchAll();
    // The results are not looked at here: a row gone from the database keeps its stored values,
    // while for the current record alone the same case raises.
    for (long row = m_base; row < m_base + m_count; ++row)
        if (m_dead.empty() || !m_dead[static_cast<size_t>(row - m_base)]) reread(row);
}

// --- opening ------------------------------------------------------------------------------

std::shared_ptr<AdoRowset> OpenRowset(const std::shared_ptr<DbSession>& session, const CString& source, bool table,
                                      long cursorType, const std::vector<COleVariant>& params)
{
    std::unique_ptr<DbCursor> cursor;
    bool keyFirst = false;
    if (hasRowIds(*session)) {
        CString sql;
        if (table) {
            sql = "SELECT rowid, * FROM " + tableSource(*session, source);
        } else if (readsOneTableWhole(source)) {
            // The test has made sure that the star is the second word, so the first one found is
            // the right one: "SELECT * FROM parts" becomes "SELECT rowid, * FROM parts".
            const int star = source.Find('*');
            sql = source.Left(star) + "rowid, " + source.Mid(star);
        }
        if (!sql.IsEmpty()) {
            try {
                cursor = session->Query(sql, params);
                // Set after the query has succeeded; otherwise the plain text run below would lose
                // its first real column as if it were the identity.
                keyFirst = true;
            } catch (const AdoError&) {
                // No row identity here (a view, a table without one): the
                // text as given.
            }
        }
    }
    if (!cursor) cursor = table ? session->OpenTable(source) : session->Query(source, params);
    auto rowset = std::make_shared<AdoRowset>(std::move(cursor), cursorType, keyFirst);
    rowset->session = session;
    rowset->sourceText = source;
    rowset->sourceIsTable = table;
    rowset->sourceParams = params;
    // The table that later writes go to. When it is empty, the rowset can still be read, and
    // baseTable tries the field descriptions.
    rowset->sourceTable = table ? source : singleTableOf(source);
    return rowset;
}

}  // namespace vortana::db
