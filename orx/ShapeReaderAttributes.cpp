// CShapeReader: attribute values, the column cache, the attribute filter,
// queries by criteria, distinct values, value maps and the export.
#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "AdoCriteria.h"
#include "AdoException.h"
#include "FileUtils.h"
#include "ShapeFile.h"
#include "ShapeReader.h"
#include "ShapeWriter.h"
#include "SqlNames.h"

namespace {

// The largest finite double. A box being gathered starts inside out, its minimum at kLargest and
// its maximum at -kLargest, so the first extent merged into it replaces all four sides.
constexpr double kLargest = 1.7976931348623157e308;

// Reports a failure of the reader's own in the database error report.
void Report(const char* operation, const CString& description)
{
    SetAdoTraceComment(CString("CShapeReader::") + operation);
    try {
        ReportAdoError(AdoError(AdoE_Fail, "CShapeReader", description));
    } catch (CAdoException& e) {
        e.DumpError();
    }
}

}  // namespace

// --- field descriptions ----------------------------------------------------------------

long CShapeReader::GetFieldCount()
{
    // Zero for a closed reader or a missing recordset makes the index checks of the methods below
    // turn down every index.
    if (!IsOpen() || !m_Attributes.HasRecordset()) return 0;
    return m_Attributes.GetFieldCount();
}

int CShapeReader::GetFieldNames(CStringArray& names)
{
    names.RemoveAll();
    const long n = GetFieldCount();
    for (long i = 0; i < n; ++i) names.Add(m_Attributes.GetFieldName(i));
    return n > 0 ? 1 : 0;
}

CString CShapeReader::GetFieldName(int index)
{
    if (index < 0 || index >= GetFieldCount()) return "";
    return m_Attributes.GetFieldName(index);
}

ORX_DataTypeEnum CShapeReader::GetFieldType(int index)
{
    if (index < 0 || index >= GetFieldCount()) return ORX_adEmpty;
    return static_cast<ORX_DataTypeEnum>(m_Attributes.GetFieldType(static_cast<long>(index)));
}

ORX_DataTypeEnum CShapeReader::GetFieldType(const char* name)
{
    long index = -1;
    if (!GetFieldCount() || !name || !m_Attributes.IsFieldNameValid(name, &index)) return ORX_adEmpty;
    return GetFieldType(static_cast<int>(index));
}

int CShapeReader::GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale)
{
    if (index < 0 || index >= GetFieldCount()) return 0;
    // Locals take the sizes first, so the caller's variables stay untouched when the call fails or
    // throws. The recordset hands back the defined size before the actual one and the scale before
    // the precision, the reverse of this method's own parameters.
    long defined = 0, actual = 0, s = 0, p = 0;
    try {
        if (!m_Attributes.GetFieldSize(static_cast<long>(index), &defined, &actual, &s, &p)) return 0;
    } catch (CAdoException& e) {
        e.DumpError();
        return 0;
    }
    if (size) *size = actual;
    if (definedSize) *definedSize = defined;
    if (precision) *precision = static_cast<unsigned>(p);
    if (scale) *scale = static_cast<unsigned>(s);
    return 1;
}

int CShapeReader::GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision, unsigned* scale)
{
    long index = -1;
    if (!GetFieldCount() || !name || !m_Attributes.IsFieldNameValid(name, &index)) return 0;
    return GetFieldSize(static_cast<int>(index), size, definedSize, precision, scale);
}

// --- values ------------------------------------------------------------------------------

void CShapeReader::ValuesOfCurrentRow(CAdoRecordset& rs, CArray<COleVariant>& values)
{
    // Values are appended, so a caller that wants one row alone empties the array first. With
    // m_bNoFields set nothing is taken from m_Attributes, while any other recordset is read in
    // full.
    if (m_bNoFields && &rs == &m_Attributes) return;
    const long n = rs.GetFieldCount();
    values.vec().reserve(values.vec().size() + static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) values.Add(rs.GetFieldValue(i));
}

// Puts the current row's values into the entries a map already holds. False means that the map was
// not changed and the caller has to fill it anew: a field is missing from it, a field name is
// repeated or the table has no fields.
bool CShapeReader::RefillCurrentRow(CMap<CString, COleVariant>& values)
{
    const long n = m_Attributes.GetFieldCount();
    // The names are read and sorted once and kept while the field count stays the same. Sorting
    // puts equal names side by side, which is where adjacent_find looks for a repeat.
    if (m_RowNames.size() != static_cast<size_t>(n)) {
        m_RowNames.clear();
        for (long i = 0; i < n; ++i) m_RowNames.push_back(m_Attributes.GetFieldName(i));
        std::vector<CString> sorted = m_RowNames;
        std::sort(sorted.begin(), sorted.end());
        m_bRowNamesDistinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    auto& entries = values.map();
    // Twice the same name gives one entry: such a table takes the long way.
    if (!m_bRowNamesDistinct || entries.size() < static_cast<size_t>(n) || n == 0) return false;
    // m_RowSlots points to each field's value, in field order. The erasing below takes only
    // entries that have no slot, and relies on these pointers staying good while the others go.
    m_RowSlots.clear();
    for (const CString& name : m_RowNames) {
        auto it = entries.find(name);
        if (it == entries.end()) return false;
        m_RowSlots.push_back(&it->second);
    }
    // Entries another step added after the last row go, as RemoveAll would
    // have taken them.
    if (entries.size() > m_RowSlots.size())
        for (auto it = entries.begin(); it != entries.end();) {
            if (std::find(m_RowSlots.begin(), m_RowSlots.end(), &it->second) == m_RowSlots.end()) it = entries.erase(it);
            else ++it;
        }
    for (long i = 0; i < n; ++i) {
        COleVariant& slot = *m_RowSlots[static_cast<size_t>(i)];
        // A value the recordset cannot give becomes empty, since the entry would otherwise go on
        // showing the value of the row before.
        if (m_bRowsDirect) m_Rows.Value(static_cast<int>(i), slot);
        else if (!m_Attributes.GetFieldValue(i, slot)) slot = COleVariant();
    }
    return true;
}

bool CShapeReader::OnCurrentRow()
{
    return m_nTableRows > 0 && (m_bRowsDirect ? m_Rows.HasRow() : !m_Attributes.IsEOF());
}

COleVariant CShapeReader::CurrentFieldValue(const char* name)
{
    long index = -1;
    if (!IsOpen() || m_bNoFields || !m_Attributes.HasRecordset() || !name) return COleVariant();
    try {
        if (!m_Attributes.IsFieldNameValid(name, &index)) return COleVariant();
        if (!m_bRowsDirect) return m_Attributes.GetFieldValue(name);
    } catch (CAdoException& e) {
        e.DumpError();
        return COleVariant();
    }
    COleVariant value;
    if (m_Rows.HasRow()) m_Rows.Value(static_cast<int>(index), value);
    return value;
}

int CShapeReader::ReadCurrentAttributes(CArray<COleVariant>& values)
{
    values.RemoveAll();
    // A table without fields can still have rows: success with an empty array says so.
    if (IsOpen() && m_bNoFields) return m_nTableRows > 0 ? 1 : 0;
    if (!IsOpen() || !m_Attributes.HasRecordset()) return 0;
    try {
        if (!OnCurrentRow()) return 0;
        if (m_bRowsDirect) {
            const int n = m_Rows.Fields();
            values.vec().resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) m_Rows.Value(i, values.vec()[static_cast<size_t>(i)]);
            return 1;
        }
        ValuesOfCurrentRow(m_Attributes, values);
    } catch (CAdoException& e) {
        e.DumpError();
        values.RemoveAll();
        return 0;
    }
    return 1;
}

int CShapeReader::ReadCurrentAttributes(CMap<CString, COleVariant>& values)
{
    // A walk reads row after row into the same map: when it holds the
    // table's fields already, their values are put in place, keeping the
    // entries and the storage of their texts.
    if (IsOpen() && !m_bNoFields && m_Attributes.HasRecordset() && values.GetCount() > 0) {
        try {
            if (OnCurrentRow() && RefillCurrentRow(values)) return 1;
        } catch (CAdoException& e) {
            e.DumpError();
            values.RemoveAll();
            return 0;
        }
    }
    values.RemoveAll();
    CArray<COleVariant> row;
    if (!ReadCurrentAttributes(row)) return 0;
    for (int i = 0; i < row.GetSize(); ++i) values.SetAt(m_Attributes.GetFieldName(i), row[i]);
    return 1;
}

int CShapeReader::ReadAttributes(int objectId, CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen() || !MoveToRow(objectId)) return 0;
    try {
        ValuesOfCurrentRow(m_Attributes, values);
    } catch (CAdoException& e) {
        e.DumpError();
        values.RemoveAll();
        return 0;
    }
    return 1;
}

int CShapeReader::ReadAttributes(int objectId, CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    CArray<COleVariant> row;
    if (!ReadAttributes(objectId, row)) return 0;
    // The long names of the ".att" file stand for the fields when there is one for each.
    const bool longNames = m_AttNames.GetSize() == row.GetSize();
    // It is all or nothing: 5 long names for 5 values key the whole map, while 4 long names for 5
    // values are left aside and each entry gets the table's own field name.
    for (int i = 0; i < row.GetSize(); ++i)
        values.SetAt(longNames ? m_AttNames[i] : m_Attributes.GetFieldName(i), row[i]);
    return 1;
}

// Returns a reference to a variable of the calling thread that the next call of this overload
// overwrites, so a caller that keeps the value must copy it. Values are cached for one field at a
// time; every failure gives an empty value.
COleVariant& CShapeReader::GetFieldValue(int objectId, int index)
{
    thread_local COleVariant result;
    result = COleVariant();
    if (!IsOpen() || index < 0 || index >= GetFieldCount() || RowOfRecord(objectId) == 0) return result;
    if (index == m_nCachedField && m_FieldValueCache.Lookup(objectId, result)) return result;
    // The cache is keyed by object id alone, so it means something only for the field in
    // m_nCachedField. Reading one column for many records profits from it; alternating between two
    // fields empties it at each change.
    if (index != m_nCachedField) {
        m_FieldValueCache.RemoveAll();
        m_strCachedField = m_Attributes.GetFieldName(index);
        m_nCachedField = index;
    }
    // Neither a failed move nor a failed read is cached, so the next call tries again.
    if (!MoveToRow(objectId)) return result;
    try {
        m_Attributes.GetFieldValue(static_cast<long>(index), result);
    } catch (CAdoException& e) {
        e.DumpError();
        result = COleVariant();
        return result;
    }
    m_FieldValueCache.SetAt(objectId, result);
    return result;
}

COleVariant& CShapeReader::GetFieldValue(int objectId, const char* name)
{
    thread_local COleVariant result;
    result = COleVariant();
    long index = -1;
    if (!IsOpen() || !name || !GetFieldCount() || !m_Attributes.IsFieldNameValid(name, &index) ||
        RowOfRecord(objectId) == 0)
        return result;
    // The cache is shared with the overload by index, which stores the table's spelling of the
    // name. Comparing without case lets either overload use what the other has read, provided the
    // index agrees too.
    if (m_strCachedField.CompareNoCase(name) == 0 && m_nCachedField == index &&
        m_FieldValueCache.Lookup(objectId, result))
        return result;
    if (m_strCachedField.CompareNoCase(name) != 0 || m_nCachedField != index) {
        m_FieldValueCache.RemoveAll();
        m_strCachedField = name;
        m_nCachedField = static_cast<int>(index);
    }
    if (!MoveToRow(objectId)) return result;
    try {
        m_Attributes.GetFieldValue(index, result);
    } catch (CAdoException& e) {
        e.DumpError();
        result = COleVariant();
        return result;
    }
    m_FieldValueCache.SetAt(objectId, result);
    return result;
}

void CShapeReader::GetFieldValueHint(CArray<int>&, CArray<int>&) {}

// --- private recordsets and criteria ---------------------------------------------------

bool CShapeReader::OpenPrivate(CAdoRecordset& rs)
{
    // Opens the table once more in a recordset of the caller's own, so that searching and stepping
    // through it leave the position of m_Attributes alone.
    if (!IsOpen() || !m_Connection.IsOpen()) return false;
    try {
        return rs.OpenTable(m_Connection, m_strTable, adLockReadOnly, adOpenStatic, nullptr, nullptr, adUseClient);
    } catch (CAdoException& e) {
        e.DumpError();
        return false;
    }
}

// Calls visit with the record number of each row that meets the criteria, until visit returns
// false. The result is false only when the criteria cannot be read; a database error is dumped and
// still gives true, after whatever rows were visited before it.
template <class Visit>
bool CShapeReader::ForEachMatch(CAdoRecordset& rs, const CString& criteria, const char* operation, Visit visit)
{
    // Read the text first, so that one that cannot be read is reported
    // instead of passing for a criteria that no row meets.
    CString error;
    auto resolve = [&rs](const CString& name) -> long {
        long index = -1;
        return rs.IsFieldNameValid(name, &index) ? index : -1;
    };
    if (!vortana::db::Criteria::Parse(criteria, resolve, &error)) {
        Report(operation, "The criteria cannot be read: " + error + " (" + criteria + ")");
        return false;
    }
    try {
        if (rs.GetRecordCount() <= 0 || !rs.MoveFirst()) return true;
        // The first search skips no row, so that the first row can match; the later ones skip 1 to
        // leave the row just visited. With 0 there the same row would be found again without end.
        bool found = rs.Find(criteria, 0, 1);
        while (found) {
            // The row's own record number, deleted records before it counted.
            const int row = RecordOfRow(rs.GetAbsolutePosition());
            if (!visit(row)) break;
            found = rs.Find(criteria, 1, 1);
        }
    } catch (CAdoException& e) {
        e.DumpError();
    }
    return true;
}

void CShapeReader::ClearFilter()
{
    m_bFilterActive = 0;
    m_strFilter.Empty();
    m_FilterPass.clear();
    m_FilterList.RemoveAll();
    m_dFilterXmin = m_dXmin;
    m_dFilterYmin = m_dYmin;
    m_dFilterXmax = m_dXmax;
    m_dFilterYmax = m_dYmax;
    // SetFilter turns m_nRecords into the number of rows that pass, so the full count has to be
    // restored from m_nShxRecords.
    if (IsOpen()) m_nRecords = m_nShxRecords;
}

void CShapeReader::UnionFilterExtent(int recordNumber, double* xmin, double* ymin, double* xmax, double* ymax)
{
    double a, b, c, d;
    if (!GetFeatureExtent(recordNumber, &a, &b, &c, &d)) return;
    if (a < *xmin) *xmin = a;
    if (b < *ymin) *ymin = b;
    if (c > *xmax) *xmax = c;
    if (d > *ymax) *ymax = d;
}

// Runs the criteria over the table once and keeps the outcome in two forms: m_FilterPass, a flag
// for each record number, and m_FilterList, the passing numbers in the order found. Both have an
// unused element 0, as record numbers start at 1; 10 records need 11 flags.
int CShapeReader::SetFilter(const char* whereClause)
{
    if (!whereClause || !*whereClause) {
        ClearFilter();
        return 1;
    }
    if (!IsOpen()) return 0;
    if (m_bNoFields) {
        // No condition can name a field of a table without fields: the
        // filter is kept and passes no record, as unreadable criteria do.
        Report("SetFilter", CString("The criteria cannot be read: the table has no fields (") + whereClause + ")");
        m_strFilter = whereClause;
        m_FilterPass.assign(static_cast<size_t>(m_nShxRecords) + 1, 0);
        m_FilterList.vec().assign(1, 0);
        m_bFilterActive = 1;
        m_nRecords = 0;
        return 1;
    }
    CAdoRecordset rs;
    if (!OpenPrivate(rs)) {
        // When the table cannot be opened, any earlier filter is dropped as well and every record
        // passes; the result is still 1.
        ClearFilter();
        return 1;
    }
    m_bFilterActive = 0;  // while the extent is gathered every record counts
    m_FilterPass.assign(static_cast<size_t>(m_nShxRecords) + 1, 0);
    m_FilterList.RemoveAll();
    m_strFilter = whereClause;
    long rows = 0;
    try {
        rows = rs.GetRecordCount();
    } catch (CAdoException& e) {
        e.DumpError();
    }
    // No more rows can match than there are, so the row count bounds the list: 8 rows give 9
    // elements, and the first match goes to element 1. A count below zero is taken as none.
    m_FilterList.vec().assign(static_cast<size_t>(rows > 0 ? rows : 0) + 1, 0);
    m_nRecords = 0;
    double xmin = kLargest, ymin = kLargest, xmax = -kLargest, ymax = -kLargest;
    int passing = 0;
    ForEachMatch(rs, m_strFilter, "SetFilter", [&](int row) {
        // A row number past m_nShxRecords has no flag, and setting one would run off the array.
        if (row >= 1 && row <= m_nShxRecords) m_FilterPass[static_cast<size_t>(row)] = 1;
        if (passing + 1 < m_FilterList.GetSize()) m_FilterList[passing + 1] = row;
        ++passing;
        UnionFilterExtent(row, &xmin, &ymin, &xmax, &ymax);
        return true;
    });
    // Criteria that cannot be read never reach the visitor, so they leave passing at 0 and the
    // filter active with no record in it.
    m_bFilterActive = 1;
    m_nRecords = passing;
    // With no match the box is still inside out, so the file's extent takes its place, and the
    // list keeps only its unused first element.
    if (passing == 0) {
        m_FilterList.vec().resize(1);
        xmin = m_dXmin, ymin = m_dYmin, xmax = m_dXmax, ymax = m_dYmax;
    }
    m_dFilterXmin = xmin;
    m_dFilterYmin = ymin;
    m_dFilterXmax = xmax;
    m_dFilterYmax = ymax;
    rs.Close();
    return 1;
}

int CShapeReader::CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (!IsOpen()) return 0;
    // The file's extent is the answer without a clause, and also when the table cannot be opened
    // or has no rows.
    double box[4] = {m_dXmin, m_dYmin, m_dXmax, m_dYmax};
    if (whereClause && *whereClause) {
        CAdoRecordset rs;
        if (OpenPrivate(rs) && rs.GetRecordCount() > 0) {
            box[0] = box[1] = kLargest;
            box[2] = box[3] = -kLargest;
            ForEachMatch(rs, whereClause, "CalculateExtents", [&](int row) {
                UnionFilterExtent(row, &box[0], &box[1], &box[2], &box[3]);
                return true;
            });
        }
    }
    if (xmin) *xmin = box[0];
    if (ymin) *ymin = box[1];
    if (xmax) *xmax = box[2];
    if (ymax) *ymax = box[3];
    return 1;
}

int CShapeReader::CalculateNumFeatures(const char* whereClause, long* count)
{
    if (!IsOpen()) return 0;
    // While a filter is active m_nRecords is the filter's count, and that is what a call without a
    // clause returns. A clause is counted over the whole table instead, without regard to the
    // filter.
    long n = m_nRecords;
    if (whereClause && *whereClause) {
        CAdoRecordset rs;
        // A table whose rows are all deleted has none that meets it.
        if (OpenPrivate(rs) && (rs.GetRecordCount() > 0 || m_Deleted.Any())) {
            n = 0;
            ForEachMatch(rs, whereClause, "CalculateNumFeatures", [&](int) {
                ++n;
                return true;
            });
        }
    }
    if (count) *count = n;
    return 1;
}

int CShapeReader::ReadArrayObjectID(CArray<int>& ids)
{
    ids.RemoveAll();
    if (!IsOpen()) return 0;
    if (m_bFilterActive) {
        ids = m_FilterList;
        return 1;
    }
    // Same layout as m_FilterList, with a 0 in front so that the k-th record is at index k: 3
    // records give 0, 1, 2, 3.
    for (int i = 0; i <= m_nRecords; ++i) ids.Add(i);
    return 1;
}

int CShapeReader::SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user)
{
    if (!IsOpen() || !client) return 0;
    CAdoRecordset rs;
    if (!OpenPrivate(rs)) return 0;
    ForEachMatch(rs, whereClause ? whereClause : "", "SelectByQuery", [&](int row) {
        double a, b, c, d;
        if (GetFeatureExtent(row, &a, &b, &c, &d)) client->Orbal_FeatureExtent(user, row, m_FeatureType, a, b, c, d);
        return true;
    });
    return 1;
}

// Builds one criteria text from the search text, the active filter and the caller's clause, then
// gathers the matching rows. values and objectIds grow together, so the same index in both belongs
// to one row.
int CShapeReader::Find(CStringArray& fieldNames, const char* text, int substring, int, int collectValues,
                       const char* whereClause, CStringArray& values, CArray<int>& objectIds)
{
    values.RemoveAll();
    objectIds.RemoveAll();
    if (!IsOpen()) return 0;
    // The text stays one literal: its quotes are doubled.
    CString literal = text ? text : "";
    literal.Replace("'", "''");
    CString search;
    for (int i = 0; i < fieldNames.GetSize(); ++i) {
        CString clause;
        // In the format %% stands for one percent sign, so the text oak gives like '%oak%' here
        // and matches anywhere in the value; the other form gives like 'oak'.
        if (substring) clause.Format(" ( %s like '%%%s%%' ) ", BracketName(fieldNames[i]).c_str(), literal.c_str());
        else clause.Format(" ( %s like '%s' ) ", BracketName(fieldNames[i]).c_str(), literal.c_str());
        if (i) search += " OR ";
        search += clause;
    }
    // AND binds tighter than OR. Without these parentheses a row that meets the first field's
    // clause would pass whatever the filter says.
    search = "( " + search + " )";
    if (m_bFilterActive) search += " AND ( " + m_strFilter + " ) ";
    if (whereClause && *whereClause) search += " AND ( " + CString(whereClause) + " ) ";

    CAdoRecordset rs;
    if (!OpenPrivate(rs)) return 0;
    std::map<std::string, int> seen;
    ForEachMatch(rs, search, "Find", [&](int row) {
        CString value;
        for (int i = 0; i < fieldNames.GetSize(); ++i) {
            // Several fields become one text joined by "#", such as Oak#12, and this joined text
            // is also the key that tells repeats below.
            if (i) value += "#";
            value += rs.GetFieldValueAsString(fieldNames[i]);
        }
        if (!collectValues) {
            if (!seen.emplace(value.str(), row).second) return true;  // the first row of a value stands for it
        }
        values.Add(value);
        objectIds.Add(row);
        return true;
    });
    return 1;
}

// --- distinct values and maps ----------------------------------------------------------

int CShapeReader::GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    if (!IsOpen() || !m_Attributes.HasRecordset() || !name) return 0;
    long index = -1;
    if (!m_Attributes.IsFieldNameValid(name, &index)) return 0;
    // The name as the table spells it: checked against the table, never the caller's text.
    const CString field = BracketName(m_Attributes.GetFieldName(index));
    // Texts ascending ignoring case, and texts that differ only in case by
    // their bytes: the order of the fast reader, so both list a set alike.
    // Numbers are ordered by value either way.
    CString sql;
    sql.Format("SELECT %s, Count(*) AS [COUNT] FROM %s GROUP BY %s ORDER BY %s COLLATE NOCASE, %s", field.c_str(),
               BracketName(m_strTable).c_str(), field.c_str(), field.c_str(), field.c_str());
    CAdoRecordset rs;
    int result = 0;
    try {
        result = rs.OpenSQL(m_Connection, sql, adLockReadOnly, adOpenStatic) ? 1 : 0;
        if (result) {
            while (!rs.IsEOF()) {
                // 0L matches an overload taking a long index exactly, where a plain 0 could also
                // be read as a null name. Column 0 is the value and column 1 its count, as the
                // SELECT lists them.
                values.Add(VariantToString(rs.GetFieldValue(0L)));
                counts.Add(static_cast<unsigned>(VariantToLong(rs.GetFieldValue(1L))));
                rs.MoveNext();
            }
        }
        rs.Close();
    } catch (CAdoException& e) {
        e.DumpError();
        values.RemoveAll();
        counts.RemoveAll();
        return 0;
    }
    return result;
}

int CShapeReader::GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    if (index < 0 || index >= GetFieldCount()) return 0;
    return GetFieldDistinctValues(m_Attributes.GetFieldName(index), values, counts);
}

// form tells which map is behind the untyped pointer: 0 for CString values, 1 for double, anything
// else for int. The cast is not checked, so the number and the map type have to be changed
// together in the three callers below.
int CShapeReader::CollectMap(const char* name, int form, void* map)
{
    if (!IsOpen()) return 0;
    CAdoRecordset rs;
    long index = -1;
    // An unknown field or a table that will not open gives 1 with the map left as it came, which
    // the callers below have emptied.
    if (!name || !OpenPrivate(rs) || !rs.IsFieldNameValid(name, &index)) return 1;
    auto put = [&](int row) {
        const COleVariant value = rs.GetFieldValue(index);
        if (form == 0) static_cast<CMap<int, CString>*>(map)->SetAt(row, VariantToString(value));
        else if (form == 1) static_cast<CMap<int, double>*>(map)->SetAt(row, VariantToDouble(value));
        else static_cast<CMap<int, int>*>(map)->SetAt(row, static_cast<int>(VariantToLong(value)));
        return true;
    };
    if (m_bFilterActive) {
        ForEachMatch(rs, m_strFilter, "GetFieldMap", put);
        return 1;
    }
    try {
        long row = 0;
        if (rs.GetRecordCount() > 0 && rs.MoveFirst())
            while (!rs.IsEOF()) {
                put(RecordOfRow(++row));
                rs.MoveNext();
            }
    } catch (CAdoException& e) {
        e.DumpError();
    }
    return 1;
}

int CShapeReader::GetFieldStringMap(const char* name, CMap<int, CString>& map)
{
    // CollectMap only sets entries, so each of these three methods clears its map first; otherwise
    // records of an earlier call could remain.
    map.RemoveAll();
    return CollectMap(name, 0, &map);
}

int CShapeReader::GetFieldDoubleMap(const char* name, CMap<int, double>& map)
{
    map.RemoveAll();
    return CollectMap(name, 1, &map);
}

int CShapeReader::GetFieldIntMap(const char* name, CMap<int, int>& map)
{
    map.RemoveAll();
    return CollectMap(name, 2, &map);
}

// --- export ------------------------------------------------------------------------------

int CShapeReader::Export2Shapefile(const char*, CMap<int, bool>*, CStringArray*)
{
    return 0;
}

int CShapeReader::Export2Shapefile(const char*, const char*, CStringArray*)
{
    return 0;
}

// Copies to a new shape set at path the records for whose extent the client returns nonzero.
// fieldNames is output only: emptied at the start and filled with the table's field names at the
// end, even when a write failed.
int CShapeReader::Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path, CStringArray* fieldNames)
{
    if (fieldNames) fieldNames->RemoveAll();
    if (!IsOpen() || !client || !path || !m_Attributes.HasRecordset()) return 0;
    CArray<_ADO_FIELD> fields;
    try {
        m_Attributes.GetFields(fields);
    } catch (CAdoException& e) {
        e.DumpError();
        return 0;
    }
    m_nProgressPosition = 0;
    m_nProgressTotal = m_nShxRecords;
    AdvanceNotifyStart();
    CShapeWriter writer;
    if (!writer.BeginCreate(path, fields, m_ShapeType, m_dXmin, m_dYmin, m_dXmax, m_dYmax)) {
        AdvanceNotifyEnd();
        return 0;
    }
    MoveFirst();
    int written = 1;
    CArray<COleVariant> values;
    // Each record goes out with the row of its own number; the export ends
    // with the geometry, so a longer table offers nothing twice.
    while (ReadFeature()) {
        const int number = m_nOrdinal;
        if (!ReadAttributes(number, values)) break;
        if (client->Orbal_FeatureExtent(user, number, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                        m_dFeatYmax)) {
            // WriteFeature gets the arrays without any counts, so their sizes must fit the current
            // feature before they are handed over.
            SetArraySize();
            if (!writer.WriteFeature(m_PartSizes, m_X, m_Y, m_Z, m_M, values)) {
                written = 0;
                break;
            }
        }
        AdvanceNotify(1);
    }
    // EndCreate runs after a failed write as well, and its own failure also turns the result to 0.
    if (!writer.EndCreate()) written = 0;
    if (fieldNames)
        for (int i = 0; i < fields.GetSize(); ++i) fieldNames->Add(fields[i].strName);
    AdvanceNotifyEnd();
    return written;
}
