#include "AdoRowset.h"

namespace vortana::db {

namespace {
const char* kSource = "Vortana3D database layer";
}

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
    m_rows.clear();
    m_base = 0;
    m_pos = 0;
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

void AdoRowset::AppendRow(Row row)
{
    row.resize(m_fields.size());
    fetchAll();
    m_rows.push_back(std::move(row));
}

void AdoRowset::requireOpen() const
{
    if (!m_open) throw AdoError(AdoE_ObjectClosed, kSource, "Operation is not allowed when the object is closed.");
}

bool AdoRowset::have(long i)
{
    if (i < m_base) return false;
    while (m_base + static_cast<long>(m_rows.size()) <= i && !m_exhausted) {
        Row row;
        if (!m_cursor->Fetch(row)) {
            m_exhausted = true;
            m_cursor.reset();
            break;
        }
        m_rows.push_back(std::move(row));
        if (m_cursorType == adOpenForwardOnly) {
            while (m_rows.size() > 1 && m_base < i) {
                m_rows.pop_front();
                ++m_base;
            }
        }
    }
    return i < m_base + static_cast<long>(m_rows.size());
}

void AdoRowset::fetchAll()
{
    while (!m_exhausted) have(m_base + static_cast<long>(m_rows.size()));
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
    if (m_base > 0) throw AdoError(AdoE_NotSupported, kSource, "A forward-only rowset cannot move backwards.");
    m_pos = 0;
}

void AdoRowset::MoveLast()
{
    requireOpen();
    fetchAll();
    const long n = m_base + static_cast<long>(m_rows.size());
    if (n == 0) raiseAtEnd();
    if (m_cursorType == adOpenForwardOnly && n - 1 < m_pos)
        throw AdoError(AdoE_NotSupported, kSource, "A forward-only rowset cannot move backwards.");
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
    if (m_cursorType == adOpenForwardOnly)
        throw AdoError(AdoE_NotSupported, kSource, "A forward-only rowset cannot move backwards.");
    if (IsBOF()) raiseAtEnd();
    --m_pos;
}

void AdoRowset::MoveFromFirst(long n)
{
    requireOpen();
    if (n < m_base) throw AdoError(AdoE_NotSupported, kSource, "A forward-only rowset cannot move backwards.");
    if (n < 0) {
        m_pos = -1;
        return;
    }
    m_pos = have(n) ? n : m_base + static_cast<long>(m_rows.size());
}

long AdoRowset::RecordCount()
{
    requireOpen();
    if (m_cursorType == adOpenForwardOnly) return -1;
    fetchAll();
    return m_base + static_cast<long>(m_rows.size());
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
    if (position - 1 < m_pos && m_cursorType == adOpenForwardOnly)
        throw AdoError(AdoE_NotSupported, kSource, "A forward-only rowset cannot move backwards.");
    m_pos = position - 1;
}

AdoRowset::Row& AdoRowset::CurrentRow()
{
    requireOpen();
    if (m_pos < 0 || !have(m_pos)) raiseAtEnd();
    return m_rows[static_cast<size_t>(m_pos - m_base)];
}

const COleVariant& AdoRowset::Value(long field)
{
    Row& row = CurrentRow();
    if (field < 0 || field >= static_cast<long>(row.size()))
        throw AdoError(AdoE_ItemNotFound, kSource,
                       "Item cannot be found in the collection corresponding to the requested name or ordinal.");
    return row[static_cast<size_t>(field)];
}

}  // namespace vortana::db
