#include "AdoRowset.h"

#include <cstring>

namespace vortana::db {

namespace {
const char* kSource = "Vortana3D database layer";

[[noreturn]] void notBackwards()
{
    throw AdoError(AdoE_NotSupported, kSource, "A forward-only rowset cannot move backwards.");
}
}  // namespace

AdoRowset::AdoRowset(std::unique_ptr<DbCursor> cursor, long cursorType)
    : m_fields(cursor->Fields()), m_cursor(std::move(cursor)), m_exhausted(false), m_cursorType(cursorType),
      m_open(true)
{
    have(0);
}

AdoRowset::AdoRowset(std::vector<FieldInfo> fields) : m_fields(std::move(fields)), m_open(true) {}

void AdoRowset::Close()
{
    m_cursor.reset();
    m_cells.clear();
    m_cells.shrink_to_fit();
    m_store.clear();
    m_store.shrink_to_fit();
    m_count = 0;
    m_base = 0;
    m_pos = 0;
    m_currentIndex = -1;
    m_exhausted = true;
    m_open = false;
    session.reset();
}

long AdoRowset::FieldIndex(const CString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.CompareNoCase(name) == 0) return static_cast<long>(i);
    return -1;
}

void AdoRowset::encode(Cell& cell, const COleVariant& v)
{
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
    case VT_BSTR: v.strVal = CString(m_store.data() + c.offset, static_cast<int>(c.size)); break;
    case VT_ARRAY | VT_UI1: {
        const auto* p = reinterpret_cast<const uint8_t*>(m_store.data() + c.offset);
        v.bytes.assign(p, p + c.size);
        break;
    }
    case VT_DECIMAL:
        std::memcpy(&v.decVal.mantissa, m_store.data() + c.offset, sizeof v.decVal.mantissa);
        v.decVal.scale = c.scale;
        break;
    default: break;
    }
    return v;
}

void AdoRowset::storeRow(const Row& row)
{
    const size_t n = m_fields.size();
    const size_t at = m_cells.size();
    m_cells.resize(at + n);
    for (size_t i = 0; i < n; ++i) encode(m_cells[at + i], i < row.size() ? row[i] : COleVariant::Null());
    ++m_count;
}

void AdoRowset::AppendRow(Row row)
{
    fetchAll();
    storeRow(row);
}

void AdoRowset::requireOpen() const
{
    if (!m_open) throw AdoError(AdoE_ObjectClosed, kSource, "Operation is not allowed when the object is closed.");
}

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
        if (m_cursorType == adOpenForwardOnly && m_count > 0) {
            m_base += m_count;
            m_count = 0;
            m_cells.clear();
            m_store.clear();
        }
        storeRow(m_scratch);
    }
    return i < m_base + m_count;
}

void AdoRowset::fetchAll()
{
    while (!m_exhausted) have(m_base + m_count);
}

void AdoRowset::raiseAtEnd() const
{
    throw AdoError(AdoE_Fail, kSource,
                   "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a "
                   "current record.");
}

bool AdoRowset::IsBOF()
{
    requireOpen();
    // Before the first row, or no rows at all (a forward-only rowset that
    // has moved on has rows behind it).
    return m_pos < 0 || (m_base == 0 && !have(0));
}

bool AdoRowset::IsEOF()
{
    requireOpen();
    return m_pos < 0 ? !have(0) : !have(m_pos);
}

void AdoRowset::MoveFirst()
{
    requireOpen();
    if (m_base > 0) notBackwards();
    m_pos = 0;
}

void AdoRowset::MoveLast()
{
    requireOpen();
    fetchAll();
    const long n = m_base + m_count;
    if (n == 0) raiseAtEnd();
    if (m_cursorType == adOpenForwardOnly && n - 1 < m_pos) notBackwards();
    m_pos = n - 1;
}

void AdoRowset::MoveNext()
{
    requireOpen();
    if (IsEOF()) raiseAtEnd();
    ++m_pos;
    have(m_pos);
}

void AdoRowset::MovePrevious()
{
    requireOpen();
    if (m_cursorType == adOpenForwardOnly) notBackwards();
    if (IsBOF()) raiseAtEnd();
    --m_pos;
}

void AdoRowset::MoveFromFirst(long n)
{
    requireOpen();
    if (n < m_base) notBackwards();
    if (n < 0) {
        m_pos = -1;
        return;
    }
    m_pos = have(n) ? n : m_base + m_count;
}

long AdoRowset::RecordCount()
{
    requireOpen();
    if (m_cursorType == adOpenForwardOnly) return -1;
    fetchAll();
    return m_base + m_count;
}

long AdoRowset::AbsolutePosition()
{
    requireOpen();
    if (IsBOF()) return -2;
    if (IsEOF()) return -3;
    return m_pos + 1;
}

void AdoRowset::SetAbsolutePosition(long position)
{
    requireOpen();
    if (position < 1 || !have(position - 1))
        throw AdoError(AdoE_BadArguments, kSource, "The position is outside the records.");
    if (position - 1 < m_pos && m_cursorType == adOpenForwardOnly) notBackwards();
    m_pos = position - 1;
}

AdoRowset::Cell& AdoRowset::currentCell(long field)
{
    requireOpen();
    if (m_pos < 0 || !have(m_pos)) raiseAtEnd();
    if (field < 0 || field >= FieldCount())
        throw AdoError(AdoE_ItemNotFound, kSource,
                       "Item cannot be found in the collection corresponding to the requested name or ordinal.");
    return m_cells[static_cast<size_t>(m_pos - m_base) * m_fields.size() + static_cast<size_t>(field)];
}

const COleVariant& AdoRowset::Value(long field)
{
    const Cell& cell = currentCell(field);
    if (m_currentIndex != m_pos) {
        m_current.resize(m_fields.size());
        m_currentValid.assign(m_fields.size(), false);
        m_currentIndex = m_pos;
    }
    const size_t f = static_cast<size_t>(field);
    if (!m_currentValid[f]) {
        m_current[f] = decode(cell);
        m_currentValid[f] = true;
    }
    return m_current[f];
}

void AdoRowset::SetValue(long field, const COleVariant& value)
{
    encode(currentCell(field), value);
    if (m_currentIndex == m_pos) m_currentValid[static_cast<size_t>(field)] = false;
}

}  // namespace vortana::db
