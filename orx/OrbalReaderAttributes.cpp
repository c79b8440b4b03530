// The attribute members of the native set reader: SQL on the "Attributes"
// table, whose column "OrbalCounter" holds the feature number. Conditions
// given by callers (filters may come from description files) run only as the
// WHERE of one SELECT on a read-only connection; search texts are bound values.
#include <algorithm>
#include <unordered_map>

#include "FileUtils.h"
#include "OrbalReader.h"
#include "OrbalSql.h"
#include "ShapeFile.h"
#include "ShapeWriter.h"

using vortana::db::DbCursor;

namespace {

// Shared results of the two GetFieldValue forms.
thread_local COleVariant g_valueByName = COleVariant(int32_t(-1));
// One slot for each thread, not for each reader, so a call on a second reader of the same thread
// overwrites the value that a first one handed out by reference.
thread_local COleVariant g_valueByIndex = COleVariant(int32_t(-1));

// Turns an exception while connecting into false, so callers only have to test the result. The
// session pointer is tested as well, because callers go on to use it directly.
bool OpenReadOnly(CAdoConnection& connection, const char* orb)
{
    try {
        connection.SetACCESS2000(orb);
        return connection.Open(adModeRead) && connection.m_pConnection;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Identifier quoting depends on the session, so SQL text has to be built after the connection is
// open. The bracketed form is only a fallback: with no session, Query answers null and the text is
// never run.
CString COrbalReader::Name(const CString& identifier)
{
    if (GetSession()) return OrbalIdentifier(*GetSession(), identifier);
    return "[" + identifier + "]";
}

// Single gate for the SQL of an open reader: no session and an exception both come back as null.
// Fetching happens later and can throw too, which is why callers wrap their Fetch loops in a try
// of their own.
std::unique_ptr<DbCursor> COrbalReader::Query(const CString& sql, const std::vector<COleVariant>& params)
{
    if (!GetSession()) return nullptr;
    try {
        return GetSession()->Query(sql, params);
    } catch (...) {
        return nullptr;
    }
}

// Opens the connection, starts the row cursor in counter order and takes the column list from it.
// The first row is fetched at once, so it is the current row before any NextFeature call. A table
// without rows still opens, since only the absence of columns counts as failure.
bool COrbalReader::OpenAttributes()
{
    if (!OpenReadOnly(m_Connection, m_strOrb.c_str())) return false;
    m_pRows = Query("SELECT * FROM " + Table() + " ORDER BY " + Counter());
    if (!m_pRows) return false;
    // Later code uses positions in this list as positions in the rows of every SELECT *, with the
    // counter at 0.
    m_Fields = m_pRows->Fields();
    try {
        m_bRowValid = m_pRows->Fetch(m_CurrentRow);
    } catch (...) {
        m_bRowValid = false;
    }
    return !m_Fields.empty();
}

// Steps the shared cursor that ReadCurrentAttributes reads from. Once a fetch fails, m_bRowValid
// stays false and further calls answer 0 without fetching again.
int COrbalReader::NextFeature()
{
    if (!IsOpen()) return 0;
    if (!m_pRows) {
        // With no cursor open, the first row counts as the current one. It is fetched here and the
        // common code below then moves on, so the call ends at the second row, just as it would
        // after OpenAttributes.
        m_pRows = Query("SELECT * FROM " + Table() + " ORDER BY " + Counter());
        if (!m_pRows) return 0;
        try {
            m_bRowValid = m_pRows->Fetch(m_CurrentRow);
        } catch (...) {
            m_bRowValid = false;
        }
        if (!m_bRowValid) return 0;
    }
    try {
        // The validity test comes first, so a cursor that has run out is not fetched from again.
        m_bRowValid = m_bRowValid && m_pRows->Fetch(m_CurrentRow);
    } catch (...) {
        m_bRowValid = false;
    }
    return m_bRowValid ? 1 : 0;
}

// Reads through a cursor of its own, so looking up a row by number leaves the position of m_pRows
// alone. The number is bound as a parameter, and the columns come in the order of m_Fields.
bool COrbalReader::FetchRow(int objectId, std::vector<COleVariant>& row)
{
    auto c = Query("SELECT * FROM " + Table() + " WHERE " + Counter() + " = ?", {COleVariant(int32_t(objectId))});
    if (!c) return false;
    try {
        return c->Fetch(row);
    } catch (...) {
        return false;
    }
}

// Compares without regard to case and answers -1 for a null or unknown name. The name overloads
// pass that -1 on to the index overloads, whose range check turns it into their "no such field"
// answer.
int COrbalReader::FieldIndex(const char* name) const
{
    if (!name) return -1;
    for (size_t i = 0; i < m_Fields.size(); ++i)
        if (m_Fields[i].name.CompareNoCase(name) == 0) return static_cast<int>(i);
    return -1;
}

// --- columns -------------------------------------------------------------------------------

BOOL COrbalReader::GetFields(CArray<_ADO_FIELD>& fields)
{
    fields.RemoveAll();
    if (!IsOpen()) return FALSE;
    for (const auto& f : m_Fields) {
        _ADO_FIELD a;
        a.strName = f.name;
        a.lType = f.type;
        a.lSize = f.definedSize;
        // A column counts as nullable only when both flags are set; with just one of them it is
        // reported as fixed.
        a.lAttributes =
            (f.attributes & adFldIsNullable) && (f.attributes & adFldMayBeNull) ? adColNullable : adColFixed;
        fields.Add(a);
    }
    return TRUE;
}

long COrbalReader::GetFieldCount() { return IsOpen() ? static_cast<long>(m_Fields.size()) : 0; }

int COrbalReader::GetFieldNames(CStringArray& names)
{
    names.RemoveAll();
    if (!IsOpen()) return 0;
    for (const auto& f : m_Fields) names.Add(f.name);
    return 1;
}

CString COrbalReader::GetFieldName(int index)
{
    if (!IsOpen() || index < 0 || index >= static_cast<int>(m_Fields.size())) return "";
    return m_Fields[static_cast<size_t>(index)].name;
}

ORX_DataTypeEnum COrbalReader::GetFieldType(int index)
{
    if (!IsOpen() || index < 0 || index >= static_cast<int>(m_Fields.size())) return ORX_adEmpty;
    return static_cast<ORX_DataTypeEnum>(m_Fields[static_cast<size_t>(index)].type);
}

// An unknown name becomes index -1 and so answers ORX_adEmpty.
ORX_DataTypeEnum COrbalReader::GetFieldType(const char* name) { return GetFieldType(FieldIndex(name)); }

// Each output pointer may be null and is then skipped. When the index is out of range or the set
// is closed, the outputs are left untouched and the answer is 0.
int COrbalReader::GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale)
{
    if (!IsOpen() || index < 0 || index >= static_cast<int>(m_Fields.size())) return 0;
    const auto& f = m_Fields[static_cast<size_t>(index)];
    // Both sizes receive the defined size of the column; no row is looked at for an actual length.
    if (size) *size = f.definedSize;
    if (definedSize) *definedSize = f.definedSize;
    if (precision) *precision = static_cast<unsigned>(f.precision);
    if (scale) *scale = static_cast<unsigned>(f.scale);
    return 1;
}

int COrbalReader::GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision,
                               unsigned* scale)
{
    return GetFieldSize(FieldIndex(name), size, definedSize, precision, scale);
}

// --- values --------------------------------------------------------------------------------

int COrbalReader::ReadArrayObjectID(CArray<int>& ids)
{
    ids.RemoveAll();
    if (!IsOpen()) return 0;
    // The filter list is laid out like the unfiltered one below, with a leading 0, so callers can
    // treat both alike.
    if (m_bFilterActive) {
        ids = m_FilterList;
        return 1;
    }
    ids.vec().reserve(static_cast<size_t>(m_nFeatures) + 1);
    // Entry 0 is a placeholder, which puts feature n at index n. For three features the array is
    // 0, 1, 2, 3.
    for (long i = 0; i <= m_nFeatures; ++i) ids.Add(static_cast<int>(i));
    return 1;
}

// Gives the whole row, counter included, so positions match the field indexes.
// ReadCurrentAttributes leaves the counter out, and its positions are therefore one lower.
int COrbalReader::ReadAttributes(int objectId, CArray<COleVariant>& values)
{
    if (!IsOpen()) return 0;
    std::vector<COleVariant> row;
    if (!FetchRow(objectId, row)) return 0;
    for (auto& v : row) values.Add(v);
    return 1;
}

int COrbalReader::ReadAttributes(int objectId, CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen()) return 0;
    std::vector<COleVariant> row;
    if (!FetchRow(objectId, row)) return 0;
    // Names and values are paired by position; the double bound guards against a row and a column
    // list of different lengths.
    for (size_t i = 0; i < row.size() && i < m_Fields.size(); ++i) values.SetAt(m_Fields[i].name, row[i]);
    return 1;
}

// Gives the row the cursor stands on without moving it, so repeated calls answer the same row
// until NextFeature. If no cursor is open, one is started at the first row.
int COrbalReader::ReadCurrentAttributes(CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen()) return 0;
    if (!m_pRows) {
        m_pRows = Query("SELECT * FROM " + Table() + " ORDER BY " + Counter());
        try {
            m_bRowValid = m_pRows && m_pRows->Fetch(m_CurrentRow);
        } catch (...) {
            m_bRowValid = false;
        }
    }
    if (!m_bRowValid) return 0;
    // Starts at 1 to leave out the counter: values[0] belongs to m_Fields[1].
    for (size_t i = 1; i < m_CurrentRow.size(); ++i) values.Add(m_CurrentRow[i]);
    return 1;
}

// Builds on the array form, which has already dropped the counter. Value i therefore takes the
// name of field i + 1, for example row[0] that of m_Fields[1].
int COrbalReader::ReadCurrentAttributes(CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    CArray<COleVariant> row;
    if (!ReadCurrentAttributes(row)) return 0;
    for (int i = 0; i < row.GetSize() && i + 1 < static_cast<int>(m_Fields.size()); ++i)
        values.SetAt(m_Fields[static_cast<size_t>(i + 1)].name, row[i]);
    return 1;
}

// The cache holds one column at a time, keyed by feature number. Asking for field 2 of features 5,
// 7 and 5 again runs two queries; a request for field 3 then empties the cache. Reading column by
// column is cheap, while alternating between fields costs a query for each call.
COleVariant& COrbalReader::GetFieldValue(int objectId, int index)
{
    COleVariant& result = g_valueByIndex;
    if (!IsOpen()) return result;
    // A non-empty cached name means the name form filled the cache last. Its entries are not
    // reused here, even if they belong to the same column.
    if (index != m_nCachedField || !m_strCachedField.IsEmpty()) {
        ResetFieldValueCache();
        // Must follow the reset, so that no value of the former column can be found under the new
        // index.
        m_nCachedField = index;
    } else if (m_FieldValueCache.Lookup(objectId, result)) {
        return result;
    }
    std::vector<COleVariant> row;
    // The index is tested before FetchRow, so a negative one costs no query.
    if (index >= 0 && FetchRow(objectId, row) && index < static_cast<int>(row.size())) {
        result = row[static_cast<size_t>(index)];
        m_FieldValueCache.SetAt(objectId, result);
    } else {
        result = COleVariant();  // no row: nothing to answer, nothing cached
    }
    return result;
}

// Works like the index form on the same cache, with the column remembered by name. The position is
// looked up only when the name changes, and names that differ only in case count as the same
// column.
COleVariant& COrbalReader::GetFieldValue(int objectId, const char* name)
{
    COleVariant& result = g_valueByName;
    if (!IsOpen() || !name) return result;
    if (m_strCachedField.IsEmpty() || m_strCachedField.CompareNoCase(name) != 0) {
        ResetFieldValueCache();
        m_strCachedField = name;
        // This is -1 for an unknown name. It is kept too, so repeated requests for that name give
        // an empty value without a query.
        m_nCachedField = FieldIndex(name);
    } else if (m_FieldValueCache.Lookup(objectId, result)) {
        return result;
    }
    const int index = m_nCachedField;
    std::vector<COleVariant> row;
    if (index >= 0 && FetchRow(objectId, row) && index < static_cast<int>(row.size())) {
        result = row[static_cast<size_t>(index)];
        m_FieldValueCache.SetAt(objectId, result);
    } else {
        result = COleVariant();
    }
    return result;
}

// --- filter and conditions -------------------------------------------------------------------

void COrbalReader::ResetFilter()
{
    m_bFilterActive = 0;
    m_strFilter.Empty();
    m_FilterNumbers.clear();
    m_FilterList.RemoveAll();
    m_nFilteredCount = 0;
    m_dFilterXmin = m_dXmin;
    m_dFilterYmin = m_dYmin;
    m_dFilterXmax = m_dXmax;
    m_dFilterYmax = m_dYmax;
}

// Runs the condition once and keeps the matching numbers, their count and their joint extent, so
// later tests need no SQL. A null or empty text removes the filter and answers 1, even on a closed
// set.
int COrbalReader::SetFilter(const char* whereClause)
{
    if (!whereClause || !*whereClause) {
        if (IsOpen()) ResetFilter();
        return 1;
    }
    if (!IsOpen()) return 0;
    // The old filter goes before the new condition is tried, so a failed call leaves the set
    // unfiltered and does not bring the former filter back.
    ResetFilter();
    std::unique_ptr<DbCursor> c;
    if (OrbalIsSingleCondition(whereClause))
        c = Query("SELECT " + Counter() + " FROM " + Table() + " WHERE " + OrbalCondition(whereClause) +
                  " ORDER BY " + Counter());
    if (!c) return 0;  // the filter stays off
    m_bFilterActive = 1;
    m_strFilter = whereClause;
    // Starts from the empty extent, which the min and max steps below widen with the box of each
    // matching feature.
    m_dFilterXmin = m_dFilterYmin = ORX_EMPTY_MIN;
    m_dFilterXmax = m_dFilterYmax = ORX_EMPTY_MAX;
    // Placeholder that keeps the layout of ReadArrayObjectID. Matches 4 and 9 give the list 0, 4,
    // 9 and a count of 2.
    m_FilterList.Add(0);
    std::vector<COleVariant> row;
    try {
        while (c->Fetch(row)) {
            const int number = static_cast<int>(VariantToLong(row[0]));
            m_FilterList.Add(number);
            // The set serves membership tests, while the list keeps counter order for callers.
            m_FilterNumbers.insert(number);
            double box[4];
            // A row whose feature has no extent still belongs to the filter; it just adds nothing
            // to the box.
            if (GetFeatureExtent(number, &box[0], &box[1], &box[2], &box[3])) {
                m_dFilterXmin = std::min(m_dFilterXmin, box[0]);
                m_dFilterYmin = std::min(m_dFilterYmin, box[1]);
                m_dFilterXmax = std::max(m_dFilterXmax, box[2]);
                m_dFilterYmax = std::max(m_dFilterYmax, box[3]);
            }
        }
    } catch (...) {
        // A fetch that breaks off would leave a partial list, so the filter is dropped altogether.
        ResetFilter();
        return 0;
    }
    m_nFilteredCount = m_FilterList.GetSize() - 1;
    // With no match the extent would stay at the empty constants, so the extent of the whole set
    // is used. The filter itself remains active and admits nothing.
    if (m_nFilteredCount == 0) {
        m_dFilterXmin = m_dXmin;
        m_dFilterYmin = m_dYmin;
        m_dFilterXmax = m_dXmax;
        m_dFilterYmax = m_dYmax;
    }
    return 1;
}

// Takes the extent from the feature boxes of the matching rows and leaves the current filter out
// of account. Without a condition, or when it cannot be run, the extent of the whole set is given.
// A condition that matches nothing gives the empty constants, so callers should expect them.
int COrbalReader::CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (!IsOpen()) return 0;
    double box[4] = {m_dXmin, m_dYmin, m_dXmax, m_dYmax};
    if (whereClause && *whereClause && OrbalIsSingleCondition(whereClause)) {
        auto c = Query("SELECT " + Counter() + " FROM " + Table() + " WHERE " + OrbalCondition(whereClause) +
                       " ORDER BY " + Counter());
        if (c) {
            box[0] = box[1] = ORX_EMPTY_MIN;
            box[2] = box[3] = ORX_EMPTY_MAX;
            std::vector<COleVariant> row;
            try {
                while (c->Fetch(row)) {
                    double f[4];
                    if (!GetFeatureExtent(static_cast<int>(VariantToLong(row[0])), &f[0], &f[1], &f[2], &f[3]))
                        continue;
                    box[0] = std::min(box[0], f[0]);
                    box[1] = std::min(box[1], f[1]);
                    box[2] = std::max(box[2], f[2]);
                    box[3] = std::max(box[3], f[3]);
                }
            } catch (...) {
            }
        }
    }
    if (xmin) *xmin = box[0];
    if (ymin) *ymin = box[1];
    if (xmax) *xmax = box[2];
    if (ymax) *ymax = box[3];
    return 1;
}

// Lets the database count the matching rows. The count of the whole set is the starting value and
// stands when there is no condition or the query gives no row. The current filter plays no part.
int COrbalReader::CalculateNumFeatures(const char* whereClause, long* count)
{
    if (!IsOpen()) return 0;
    long n = m_nFeatures;
    if (whereClause && *whereClause && OrbalIsSingleCondition(whereClause)) {
        auto c = Query("SELECT Count(" + Counter() + ") FROM " + Table() + " WHERE " + OrbalCondition(whereClause));
        std::vector<COleVariant> row;
        try {
            if (c && c->Fetch(row) && !row.empty()) n = VariantToLong(row[0]);
        } catch (...) {
        }
    }
    if (count) *count = n;
    return 1;
}

// Reports each match to the client in counter order, with the extent of its feature. Rows without
// an extent are passed over, and a zero answer from the client ends the search early. The result
// is 1 once the query has started, even if nothing matched.
int COrbalReader::SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user)
{
    if (!IsOpen() || !client || !whereClause || !OrbalIsSingleCondition(whereClause)) return 0;
    CString condition = whereClause;
    // Callers may write the feature number under this other name; it is replaced before the SQL is
    // built, because the table only has the counter column.
    condition.Replace("QZVELKUNIQUEID", "OrbalCounter");
    auto c = Query("Select " + Counter() + " from " + Table() + " where " + OrbalCondition(condition) + " ORDER BY " +
                   Counter());
    if (!c) return 0;
    std::vector<COleVariant> row;
    try {
        while (c->Fetch(row)) {
            const int number = static_cast<int>(VariantToLong(row[0]));
            double b[4];
            if (!GetFeatureExtent(number, &b[0], &b[1], &b[2], &b[3])) continue;
            if (!client->Orbal_FeatureExtent(user, number, m_FeatureType, b[0], b[1], b[2], b[3])) break;
        }
    } catch (...) {
    }
    return 1;
}

// Looks for one text in several columns, joined by OR, and gives each hit as its column values
// joined with "#". The two output arrays run in parallel: values[i] comes from feature
// objectIds[i].
int COrbalReader::Find(CStringArray& fieldNames, const char* text, int substring, int, int collectValues,
                       const char* whereClause, CStringArray& values, CArray<int>& objectIds)
{
    values.RemoveAll();
    objectIds.RemoveAll();
    if (!IsOpen() || fieldNames.GetSize() == 0) return 0;
    // Without substring the text is the whole pattern; with it, "oak" becomes "%oak%" and matches
    // anywhere in the value.
    const CString pattern = substring ? CString("%") + (text ? text : "") + "%" : CString(text ? text : "");
    CString columns, match;
    std::vector<COleVariant> params;
    for (int i = 0; i < fieldNames.GetSize(); ++i) {
        columns += ", " + Name(fieldNames[i]);
        if (i) match += " OR ";
        match += Name(fieldNames[i]) + " LIKE ?";
        // One parameter for each placeholder, in the same order, so the same pattern is bound once
        // per column.
        params.push_back(COleVariant(pattern));
    }
    // The parentheses are needed because AND binds tighter than OR. Without them a filter or
    // condition added below would restrict only the last column of the list.
    CString sql = "SELECT " + Counter() + columns + " FROM " + Table() + " WHERE (" + match + ")";
    if (m_bFilterActive && !m_strFilter.IsEmpty()) sql += " AND " + OrbalCondition(m_strFilter);
    if (whereClause && *whereClause) {
        if (!OrbalIsSingleCondition(whereClause)) return 0;
        sql += " AND " + OrbalCondition(whereClause);
    }
    sql += " ORDER BY " + Counter();
    auto c = Query(sql, params);
    if (!c) return 0;
    std::unordered_map<std::string, int> seen;
    std::vector<COleVariant> row;
    try {
        while (c->Fetch(row)) {
            CString joined;
            for (size_t i = 1; i < row.size(); ++i) {
                if (i > 1) joined += "#";
                // Columns start at 1, after the counter. Values "A" and "B" give "A#B", and this
                // joined text is also what the duplicate test compares.
                joined += VariantToString(row[i]);
            }
            const int number = static_cast<int>(VariantToLong(row[0]));
            // Without collectValues each text comes once, with its first row.
            if (!collectValues && !seen.emplace(joined.str(), number).second) continue;
            values.Add(joined);
            objectIds.Add(number);
        }
    } catch (...) {
    }
    return 1;
}

// Groups in the database, so values and counts come in column order and counts[i] belongs to
// values[i]. The whole table is counted, whether a filter is set or not.
int COrbalReader::GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    if (!IsOpen() || !name) return 0;
    const CString column = Name(name);
    auto c = Query("SELECT " + column + ", Count(*) AS [COUNT] FROM " + Table() + " GROUP BY " + column +
                   " ORDER BY " + column);
    if (!c) return 0;
    std::vector<COleVariant> row;
    try {
        while (c->Fetch(row)) {
            values.Add(VariantToString(row[0]));
            counts.Add(static_cast<unsigned>(VariantToLong(row[1])));
        }
    } catch (...) {
    }
    return 1;
}

int COrbalReader::GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    if (!IsOpen() || index < 0 || index >= static_cast<int>(m_Fields.size())) return 0;
    // The name from the column list is used, so both forms run the same SQL.
    return GetFieldDistinctValues(m_Fields[static_cast<size_t>(index)].name.c_str(), values, counts);
}

namespace {

// Feeds put with (number, value) of each row of a two-column result.
template <class Put>
int ColumnMap(std::unique_ptr<DbCursor> c, Put put)
{
    // Only a query that could not start answers 0. If fetching breaks off later, the rows already
    // given to put remain and the answer is 1.
    if (!c) return 0;
    std::vector<COleVariant> row;
    try {
        while (c->Fetch(row)) put(static_cast<int>(VariantToLong(row[0])), row[1]);
    } catch (...) {
    }
    return 1;
}

}  // namespace

// Shared by the three map readers below, which differ only in how they convert the value. It uses
// reader members, so it works only inside member functions. An active filter limits the map to the
// features it admits.
#define ORBAL_MAP_QUERY(name)                                                                                   \
    (m_bFilterActive && !m_strFilter.IsEmpty()                                                                  \
         ? Query("Select " + Counter() + ", " + Name(name) + " from " + Table() + " where " +                  \
                 OrbalCondition(m_strFilter) + " ORDER BY " + Counter())                                        \
         : Query("Select " + Counter() + ", " + Name(name) + " from " + Table() + " ORDER BY " + Counter()))

// The map is emptied before any check, so a failed call leaves no entries of an earlier column
// behind.
int COrbalReader::GetFieldStringMap(const char* name, CMap<int, CString>& map)
{
    map.RemoveAll();
    if (!IsOpen() || !name) return 0;
    return ColumnMap(ORBAL_MAP_QUERY(name),
                     [&](int n, const COleVariant& v) { map.SetAt(n, VariantToString(v)); });
}

int COrbalReader::GetFieldDoubleMap(const char* name, CMap<int, double>& map)
{
    map.RemoveAll();
    if (!IsOpen() || !name) return 0;
    return ColumnMap(ORBAL_MAP_QUERY(name),
                     [&](int n, const COleVariant& v) { map.SetAt(n, VariantToDouble(v)); });
}

int COrbalReader::GetFieldIntMap(const char* name, CMap<int, int>& map)
{
    map.RemoveAll();
    if (!IsOpen() || !name) return 0;
    return ColumnMap(ORBAL_MAP_QUERY(name),
                     [&](int n, const COleVariant& v) { map.SetAt(n, static_cast<int>(VariantToLong(v))); });
}

#undef ORBAL_MAP_QUERY

// --- export ----------------------------------------------------------------------------------

int COrbalReader::Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path, CStringArray* fields)
{
    // A null client is allowed and exports every feature that is read.
    if (!IsOpen() || !path) return 0;
    CArray<_ADO_FIELD> list;
    // Starts at 1 because the counter is not exported; the values collected for each record below
    // skip it in the same way, and the two must stay in step.
    for (size_t i = 1; i < m_Fields.size(); ++i) {
        _ADO_FIELD f;
        f.strName = m_Fields[i].name;
        f.lType = m_Fields[i].type;
        f.lSize = m_Fields[i].definedSize;
        list.Add(f);
    }
    m_nProgressTotal = static_cast<int>(m_nFeatures);
    m_nProgressPosition = 0;
    // From here on every way out has to pass AdvanceNotifyEnd, including the early return when the
    // writer cannot begin.
    AdvanceNotifyStart();
    CShapeWriter writer;
    int begun = 0;
    try {
        begun = writer.BeginCreate(path, list, m_ShapeType, m_dXmin, m_dYmin, m_dXmax, m_dYmax);
    } catch (...) {
        begun = 0;
    }
    if (!begun) {
        AdvanceNotifyEnd();
        return 0;
    }
    // Features in file order, each with the row of its own number (a blank
    // record when it has none), so rows and shapes never drift apart.
    MoveFirst();
    // A separate cursor, so the export does not use up the rows that NextFeature and
    // ReadCurrentAttributes step through.
    auto rows = Query("SELECT * FROM " + Table() + " ORDER BY " + Counter());
    std::vector<COleVariant> row;
    bool haveRow = false;
    try {
        haveRow = rows && rows->Fetch(row);
    } catch (...) {
    }
    for (int k = 1; k <= m_nFeatures; ++k) {
        // Called once for each k, before the client is asked. ReadFeature goes through the records
        // in sequence, so skipping it for a refused feature would put all later shapes under the
        // wrong number.
        if (!ReadFeature()) break;
        // Both sides run in ascending order, so one pass is enough. With rows 1 and 3, the row for
        // 3 is already loaded at k = 2; it is neither below nor equal to 2, so feature 2 gets no
        // values and the row waits for k = 3.
        while (haveRow && VariantToLong(row[0]) < k) {
            try {
                haveRow = rows->Fetch(row);
            } catch (...) {
                haveRow = false;
            }
        }
        CArray<COleVariant> values;
        if (haveRow && VariantToLong(row[0]) == k)
            for (size_t i = 1; i < row.size(); ++i) values.Add(row[i]);
        if (!client ||
            client->Orbal_FeatureExtent(user, k, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax))
            writer.WriteFeature(m_PartSizes, m_X, m_Y, m_Z, m_M, values);
        AdvanceNotify(1);
    }
    writer.EndCreate();
    // Tells the caller which columns were handed to the writer, in their order and without the
    // counter.
    if (fields) {
        fields->RemoveAll();
        for (int i = 0; i < list.GetSize(); ++i) fields->Add(list[i].strName);
    }
    AdvanceNotifyEnd();
    return 1;
}

// --- statics ---------------------------------------------------------------------------------

int COrbalReader::GetAttributeNames(const char* path, CStringArray& names)
{
    names.RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const CString orb = ReplaceFileExtension(path, "orb");
    if (!FileExists(orb.c_str())) return 0;
    CAdoConnection connection;
    if (!OpenReadOnly(connection, orb.c_str())) return 0;
    try {
        auto c = connection.m_pConnection->Query("SELECT * FROM " +
                                                 OrbalIdentifier(*connection.m_pConnection, "Attributes"));
        for (const auto& f : c->Fields()) names.Add(f.name);
    } catch (...) {
        return 0;
    }
    return 1;
}

// Works from the path alone, like GetAttributeNames, but tests only for the ".orb". A failure
// while reading answers 0, and values may then hold the part read so far.
int COrbalReader::GetAttributeDistinctValues(const char* path, const char* field, CStringArray& values)
{
    values.RemoveAll();
    if (!path || !field) return 0;
    const CString orb = ReplaceFileExtension(path, "orb");
    if (!FileExists(orb.c_str())) return 0;
    CAdoConnection connection;
    if (!OpenReadOnly(connection, orb.c_str())) return 0;
    try {
        vortana::db::DbSession& s = *connection.m_pConnection;
        // The field name goes into the statement as a quoted identifier, because a column cannot
        // be passed as a bound value.
        const CString column = OrbalIdentifier(s, field);
        auto c = s.Query("SELECT DISTINCT " + column + " FROM " + OrbalIdentifier(s, "Attributes") + " ORDER BY " +
                         column);
        std::vector<COleVariant> row;
        while (c->Fetch(row)) values.Add(VariantToString(row[0]));
    } catch (...) {
        return 0;
    }
    return 1;
}
