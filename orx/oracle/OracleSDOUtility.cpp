/*
 * Looks up, lists, creates and removes Oracle Spatial feature classes, each through SQL text built
 * on the spot. The forms that take a connect info open a connection of their own for the call and
 * pass it to the form that takes a connection, which does the work. Queries run through RunRows,
 * where an Oracle error leaves as a CAdoException; commands run through OCIExecuteCommand, which
 * answers FALSE instead. Dictionary lookups put the whole statement in upper case, while
 * statements on the table itself quote the name as given, so callers should pass table names in
 * the dictionary's upper case. No state is kept between calls beyond the connection and the
 * database.
 */
#include "OracleSDOUtility.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "GeoDatabaseReader.h"
#include "ShapeFile.h"

namespace {

// Bytes in a text buffer, with the closing zero that SQLT_STR writes counted in.
constexpr int kTextSize = 8192;

// Gives the connection back only when it is there and connected, so callers test one pointer for
// both cases. The cast from void* checks nothing: the argument must really point to a Connection.
Connection* Live(void* connection)
{
    auto* c = static_cast<Connection*>(connection);
    return c && c->IsConnected() ? c : nullptr;
}

// Takes over the cursor exception and throws a CAdoException by value, its source naming the
// function and the statement, as in "COracleSDOUtility::OCIReadInteger: SELECT ...".
[[noreturn]] void ThrowOracle(CCursorGeneralException* e, const char* function, const char* sql)
{
    CAdoException error;
    CString source;
    source.Format("COracleSDOUtility::%s: %s", function, sql ? sql : "");
    OCIErrorToAdoException(e, &error, source);
    // Deleted only after the conversion above has read it, and before the throw, since nothing
    // later holds the pointer.
    e->Delete();
    throw error;
}

// Runs a query: setup defines the columns, row takes each row (false stops).
// The end of the rows and a statement without rows are told by the answer
// (whether a row came); an Oracle error leaves as a CAdoException.
template <class CursorType, class Setup, class Row>
bool RunRows(Connection* connection, const char* function, const char* sql, Setup setup, Row row)
{
    // The cursor type is a parameter because plain columns need a Cursor and the object columns
    // (dimension arrays, geometries) an ObjectCursor.
    CursorType cursor(connection);
    bool any = false;
    try {
        cursor.Open();
        cursor.Prepare(sql);
        // The columns are defined after Prepare and before Execute, because Execute already brings
        // the first row into the defined variables.
        setup(cursor);
        cursor.Execute(1);
        for (;;) {
            // Reached only when Execute or Fetch has delivered a row, so a query without rows
            // leaves this false.
            any = true;
            // Stopping here saves a fetch: the single-value readers answer false after their first
            // row.
            if (!row(cursor)) break;
            cursor.Fetch(1);
        }
    } catch (CCursorDataException* e) {
        // This is the normal way out when the rows are used up, not an error. If it comes from
        // Execute, no row was seen and the answer is false; if from a later Fetch, the answer is
        // true.
        e->Delete();
    } catch (CCursorGeneralException* e) {
        // Closed here because ThrowOracle does not return, so the Close at the end is not reached.
        cursor.Close();
        ThrowOracle(e, function, sql);
    } catch (...) {
        // Covers what the setup or row callbacks throw, so that the cursor is closed on that way
        // out too.
        cursor.Close();
        throw;
    }
    cursor.Close();
    return any;
}

double CommaDouble(const char* text)
{
    CString s = text;
    s.Replace(',', '.');
    return std::atof(s);
}

// Works on its own copy, so the caller's text stays as it was. Applied to a whole statement it
// also changes the quoted literals, which is how a table name given as roads matches the
// dictionary's ROADS.
CString Upper(CString s)
{
    s.MakeUpper();
    return s;
}

// The info form: a connection of its own for the length of the call.
template <class F>
BOOL WithInfo(CGeoDatabaseConnectInfo& info, F f)
{
    // Local to the call, so nothing fetched through it may be used after f returns; results must
    // be copied into the caller's arrays or variables inside f.
    Connection connection;
    // The outcome is not tested here. The forms called through f test the connection themselves,
    // directly or in a reader they call, and answer FALSE when it is not up.
    connection.Connect(info.m_ORADataSource, info.m_ORAUserID, info.m_ORAPassword);
    try {
        const BOOL result = f(&connection);
        connection.Disconnect();
        return result;
    } catch (...) {
        // An exception from f passes on unchanged, but only after the connection has been closed.
        connection.Disconnect();
        throw;
    }
}

// Creating, finding and removing an index share this default, so an index made without a name is
// found again without one: ROADS gives ROADS_IDX.
CString IndexName(const char* table, const char* indexName)
{
    if (indexName && *indexName) return indexName;
    return CString(table ? table : "") + "_IDX";
}

}  // namespace

// Tells whether a caller's text can stand as one condition inside a larger statement. Null passes,
// as it means no condition.
bool OracleIsOneCondition(const char* text)
{
    if (!text) return true;
    if (!GeoDatabaseIsOneCondition(text)) return false;
    // The condition is put between parentheses: it must not close them
    // early (an OR would then leave the window or the filter).
    int depth = 0;
    // Holds the quote character that opened the current literal or quoted name, 0 outside of one.
    // Parentheses inside quotes are text and are not counted.
    char quote = 0;
    for (const char* p = text; *p; ++p) {
        if (quote) {
            // Only the same character ends the quote, so a double quote inside '...' is skipped. A
            // doubled quote as in 'it''s' closes and reopens at once, which leaves the count
            // right.
            if (*p == quote) quote = 0;
            continue;
        }
        if (*p == '\'' || *p == '"') quote = *p;
        else if (*p == '(') ++depth;
        else if (*p == ')' && --depth < 0) return false;
    }
    // The scan above already refuses a closing parenthesis without an opener: in "A = 1) OR (B =
    // 2" the depth falls to -1 at the first one, although the totals match. This line refuses the
    // other case, such as "(A = 1", which ends at depth 1.
    return depth == 0;
}

// Doubles the double quotes so the name cannot end its own quoting: A"B becomes A""B. The
// surrounding quotes are not added; the statement that uses the result must write them. Null gives
// an empty text.
CString OracleQuotedName(const char* name)
{
    CString s = name ? name : "";
    s.Replace("\"", "\"\"");
    return s;
}

// True for an ASCII-style name that Oracle accepts without quotes: a letter first, then letters,
// digits, _, $ or #. Null and empty texts are not plain.
bool OracleIsPlainName(const char* name)
{
    if (!name || !std::isalpha(static_cast<unsigned char>(*name))) return false;
    for (const char* p = name; *p; ++p) {
        // The character functions need a value in the range of unsigned char; a negative char
        // would be undefined behaviour.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '_' || c == '$' || c == '#')) return false;
    }
    return true;
}

// Leaves a name bare only if Oracle would read it back unchanged. Oracle folds unquoted names to
// upper case, so ROADS stays ROADS, while Roads must become "Roads" to keep its spelling. Unlike
// OracleQuotedName, this adds the surrounding quotes itself.
CString OracleStatementName(const char* name)
{
    bool upper = OracleIsPlainName(name);
    // The test of upper comes first on purpose: it is false for a null name, so the pointer is
    // never read then.
    for (const char* p = name; upper && *p; ++p)
        if (std::islower(static_cast<unsigned char>(*p))) upper = false;
    if (upper) return name;
    return "\"" + OracleQuotedName(name) + "\"";
}

// Doubles the single quotes for use inside '...', so that it's becomes it''s and stays one
// literal. The statement writes the outer quotes.
CString OracleLiteralText(const char* text)
{
    CString s = text ? text : "";
    s.Replace("'", "''");
    return s;
}

// --- schema functions ----------------------------------------------------------

BOOL COracleSDOUtility::ExistGeoDatabase(CGeoDatabaseConnectInfo& info)
{
    // Connecting is the whole test; no table is looked at.
    return WithInfo(info, [](Connection* c) { return c->IsConnected() ? TRUE : FALSE; });
}

BOOL COracleSDOUtility::ExistTable(CGeoDatabaseConnectInfo& info, const char* table)
{
    return WithInfo(info, [&](Connection* c) { return ExistTable(c, table); });
}

// USER_CATALOG covers the connected user's own schema only, and it lists views, synonyms and
// sequences as well as tables, so TRUE does not prove that the name is a table.
BOOL COracleSDOUtility::ExistTable(Connection* connection, const char* table)
{
    if (!Live(connection)) return FALSE;
    CString sql;
    sql.Format("SELECT TABLE_NAME FROM USER_CATALOG WHERE TABLE_NAME = '%s'", OracleLiteralText(table).c_str());
    return OCIReadString(connection, Upper(sql), 1).IsEmpty() ? FALSE : TRUE;
}

BOOL COracleSDOUtility::ExistFeatureClass(CGeoDatabaseConnectInfo& info, const char* table)
{
    return WithInfo(info, [&](Connection* c) { return ExistFeatureClass(c, table); });
}

// Needs both the catalogue entry and the metadata row. With the catalogue asked first, a metadata
// row left over from a dropped table does not count, and the connection is tested on the way.
BOOL COracleSDOUtility::ExistFeatureClass(Connection* connection, const char* table)
{
    if (!ExistTable(connection, table)) return FALSE;
    CString sql;
    sql.Format("SELECT TABLE_NAME FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = '%s'",
               OracleLiteralText(table).c_str());
    return OCIReadString(connection, Upper(sql), 1).IsEmpty() ? FALSE : TRUE;
}

BOOL COracleSDOUtility::ExistSpatialIndex(CGeoDatabaseConnectInfo& info, const char* table, const char* indexName)
{
    return WithInfo(info, [&](Connection* c) { return ExistSpatialIndex(c, table, indexName); });
}

// Finds one index by name, with the default name when none is given. The index name is put in
// upper case together with the statement, so the match is against an upper-case index name.
BOOL COracleSDOUtility::ExistSpatialIndex(Connection* connection, const char* table, const char* indexName)
{
    if (!Live(connection)) return FALSE;
    CString sql;
    sql.Format("SELECT INDEX_NAME FROM USER_INDEXES  WHERE ITYP_NAME = 'SPATIAL_INDEX' AND  TABLE_NAME = '%s' AND  "
               "INDEX_NAME = '%s'",
               OracleLiteralText(table).c_str(), OracleLiteralText(IndexName(table, indexName)).c_str());
    return OCIReadString(connection, Upper(sql), 1).IsEmpty() ? FALSE : TRUE;
}

BOOL COracleSDOUtility::ExistAnySpatialIndex(CGeoDatabaseConnectInfo& info, const char* table)
{
    return WithInfo(info, [&](Connection* c) { return ExistAnySpatialIndex(c, table); });
}

// Ignores the name, so it also finds spatial indexes that do not follow the _IDX default.
BOOL COracleSDOUtility::ExistAnySpatialIndex(Connection* connection, const char* table)
{
    if (!Live(connection)) return FALSE;
    CString sql;
    sql.Format("SELECT INDEX_NAME FROM USER_INDEXES  WHERE ITYP_NAME = 'SPATIAL_INDEX' AND  TABLE_NAME = '%s'",
               OracleLiteralText(table).c_str());
    return OCIReadString(connection, Upper(sql), 1).IsEmpty() ? FALSE : TRUE;
}

BOOL COracleSDOUtility::ListFeatureClass(CGeoDatabaseConnectInfo& info, CStringArray& names,
                                         CStringArray& descriptions, CArray<int>* recordCounts,
                                         CArray<int>* shapeTypes, CStringArray* shapeColumns, CArray<double>* minX,
                                         CArray<double>* minY, CArray<double>* maxX, CArray<double>* maxY,
                                         CArray<int>* indexFlags)
{
    return WithInfo(info, [&](Connection* c) {
        return ListFeatureClass(c, names, descriptions, recordCounts, shapeTypes, shapeColumns, minX, minY, maxX,
                                maxY, indexFlags);
    });
}

// Fills parallel arrays: entry i of every array passed in belongs to names[i]. The pointer
// arguments may be null, and a null recordCounts or indexFlags also saves the query behind it for
// each class.
BOOL COracleSDOUtility::ListFeatureClass(Connection* connection, CStringArray& names, CStringArray& descriptions,
                                         CArray<int>* recordCounts, CArray<int>* shapeTypes,
                                         CStringArray* shapeColumns, CArray<double>* minX, CArray<double>* minY,
                                         CArray<double>* maxX, CArray<double>* maxY, CArray<int>* indexFlags)
{
    // Emptied before anything can fail, so a FALSE answer never leaves entries from an earlier
    // call.
    names.RemoveAll();
    descriptions.RemoveAll();
    if (recordCounts) recordCounts->RemoveAll();
    if (shapeTypes) shapeTypes->RemoveAll();
    if (shapeColumns) shapeColumns->RemoveAll();
    if (minX) minX->RemoveAll();
    if (minY) minY->RemoveAll();
    if (maxX) maxX->RemoveAll();
    if (maxY) maxY->RemoveAll();
    if (indexFlags) indexFlags->RemoveAll();
    CStringArray tables, columns;
    CArray<double> x1, y1, x2, y2;
    // Only classes whose metadata has exactly two dimensions come back from here, so others do not
    // appear in the list.
    if (!OCIReadMetadata(connection, tables, columns, x1, y1, x2, y2)) return FALSE;
    for (int i = 0; i < tables.GetSize(); ++i) {
        names.Add(tables[i]);
        if (shapeColumns) shapeColumns->Add(columns[i]);
        if (minX) minX->Add(x1[i]);
        if (minY) minY->Add(y1[i]);
        if (maxX) maxX->Add(x2[i]);
        if (maxY) maxY->Add(y2[i]);
        // The answer of the next call is not needed: a class without rows keeps SHP_NULL and is
        // still listed, which keeps the arrays the same length.
        EnumShapeType type = SHP_NULL;
        OCIReadFeatureClassShapeType(connection, tables[i], &type);
        if (shapeTypes) shapeTypes->Add(static_cast<int>(type));
        CString description;
        description.Format("ShapeType = %s   ShapeField = %s\nExtents = (%.10G,%.10G) - (%.10G,%.10G)",
                           GetShapeTypeName(type).c_str(), columns[i].c_str(), x1[i], y1[i], x2[i], y2[i]);
        descriptions.Add(description);
        if (recordCounts) {
            int count = 0;
            // Counts the rows of the table itself, which can take long on a large one; callers
            // that only need names should pass null for the counts.
            OCIReadFeatureClassNumRecords(connection, tables[i], nullptr, &count);
            recordCounts->Add(count);
        }
        if (indexFlags) {
            CString sql;
            sql.Format("SELECT INDEX_NAME FROM USER_INDEXES  WHERE ITYP_NAME = 'SPATIAL_INDEX' AND  TABLE_NAME = '%s'",
                       OracleLiteralText(tables[i]).c_str());
            indexFlags->Add(OCIReadString(connection, Upper(sql), 1).IsEmpty() ? 0 : 1);
        }
    }
    return TRUE;
}

BOOL COracleSDOUtility::GetAttributeNames(CGeoDatabaseConnectInfo& info, const char* table, CStringArray& names)
{
    return WithInfo(info, [&](Connection* c) { return GetAttributeNames(c, table, names); });
}

BOOL COracleSDOUtility::GetAttributeNames(Connection* connection, const char* table, CStringArray& names)
{
    return OCIReadFeatureClassGetAttributeNames(connection, table, names);
}

BOOL COracleSDOUtility::GetAttributeDistinctValues(CGeoDatabaseConnectInfo& info, const char* table,
                                                   const char* column, CStringArray& values)
{
    return WithInfo(info, [&](Connection* c) { return GetAttributeDistinctValues(c, table, column, values); });
}

// Sorted by the database. A NULL in the column comes out as one empty text, and a table without
// rows answers FALSE, the same as a dead connection.
BOOL COracleSDOUtility::GetAttributeDistinctValues(Connection* connection, const char* table, const char* column,
                                                   CStringArray& values)
{
    values.RemoveAll();
    const CString c = OracleQuotedName(column);
    CString sql;
    sql.Format("SELECT DISTINCT \"%s\" from \"%s\" ORDER BY \"%s\"", c.c_str(), OracleQuotedName(table).c_str(),
               c.c_str());
    return OCIReadStringArray(connection, sql, values, 1);
}

BOOL COracleSDOUtility::RemoveFeatureClass(CGeoDatabaseConnectInfo& info, const char* table)
{
    return WithInfo(info, [&](Connection* c) { return RemoveFeatureClass(c, table); });
}

// The table goes first and its metadata row second. If the drop fails, the row stays and the class
// is still complete; if the table is already gone, the call still removes the row left behind.
BOOL COracleSDOUtility::RemoveFeatureClass(Connection* connection, const char* table)
{
    if (!Live(connection)) return FALSE;
    CString sql;
    if (ExistTable(connection, table)) {
        sql.Format("DROP TABLE \"%s\"", OracleQuotedName(table).c_str());
        if (!OCIExecuteCommand(connection, sql, 1)) return FALSE;
    }
    sql.Format("DELETE FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = '%s'", OracleLiteralText(table).c_str());
    return OCIExecuteCommand(connection, Upper(sql), 1);
}

BOOL COracleSDOUtility::DeleteFeatures(CGeoDatabaseConnectInfo& info, const char* table, const char* whereClause)
{
    return WithInfo(info, [&](Connection* c) { return DeleteFeatures(c, table, whereClause); });
}

// With a condition this is a committed DELETE. Without one it empties the whole table, so a caller
// must not let a missing filter arrive here as null or an empty text by accident.
BOOL COracleSDOUtility::DeleteFeatures(Connection* connection, const char* table, const char* whereClause)
{
    if (!ExistTable(connection, table)) return FALSE;
    CString sql;
    if (whereClause && *whereClause) {
        // The clause is one condition, never further statements.
        if (!OracleIsOneCondition(whereClause)) return FALSE;
        sql.Format("DELETE FROM \"%s\" WHERE %s", OracleQuotedName(table).c_str(), whereClause);
    } else {
        // TRUNCATE is a DDL statement: it commits whatever is open on this connection and cannot
        // be rolled back.
        sql.Format("TRUNCATE TABLE \"%s\"", OracleQuotedName(table).c_str());
    }
    return OCIExecuteCommand(connection, sql, 1);
}

BOOL COracleSDOUtility::CreateSpatialIndex(CGeoDatabaseConnectInfo& info, const char* table, ORX_SDOIndexType type,
                                           long level, const char* indexName)
{
    return WithInfo(info, [&](Connection* c) { return CreateSpatialIndex(c, table, type, level, indexName); });
}

// The geometry column is taken from USER_SDO_GEOM_METADATA, the row Oracle itself requires before
// it builds a spatial index, so the dimensions must be written first.
BOOL COracleSDOUtility::CreateSpatialIndex(Connection* connection, const char* table, ORX_SDOIndexType type,
                                           long level, const char* indexName)
{
    CString column;
    if (!OCIReadFeatureClassShapeField(connection, table, column)) return FALSE;
    const CString index = OracleQuotedName(IndexName(table, indexName));
    CString sql;
    // An R-tree is what Oracle builds without parameters, so level has no effect in this branch.
    // For the other types SDO_LEVEL asks for a quadtree with that tiling level.
    if (type == ORX_SDO_RTREE)
        sql.Format("CREATE INDEX \"%s\" ON \"%s\" (\"%s\") INDEXTYPE IS MDSYS.SPATIAL_INDEX", index.c_str(),
                   OracleQuotedName(table).c_str(), OracleQuotedName(column).c_str());
    else
        sql.Format("CREATE INDEX \"%s\" ON \"%s\" (\"%s\") INDEXTYPE IS MDSYS.SPATIAL_INDEX "
                   "PARAMETERS('SDO_LEVEL=%ld')",
                   index.c_str(), OracleQuotedName(table).c_str(), OracleQuotedName(column).c_str(), level);
    return OCIExecuteCommand(connection, sql, 1);
}

BOOL COracleSDOUtility::RemoveSpatialIndex(CGeoDatabaseConnectInfo& info, const char* table, const char* indexName)
{
    return WithInfo(info, [&](Connection* c) { return RemoveSpatialIndex(c, table, indexName); });
}

// The table only serves to form the default name; with an index name given, it plays no part in
// the statement.
BOOL COracleSDOUtility::RemoveSpatialIndex(Connection* connection, const char* table, const char* indexName)
{
    if (!Live(connection)) return FALSE;
    CString sql;
    sql.Format("DROP INDEX \"%s\"", OracleQuotedName(IndexName(table, indexName)).c_str());
    return OCIExecuteCommand(connection, sql, 1);
}

// --- statements and generic readers ------------------------------------------------

BOOL COracleSDOUtility::OCIExecuteCommand(void* connection, const char* sql, int commit)
{
    Connection* c = Live(connection);
    if (!c) return FALSE;
    Cursor cursor(c);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1);
        // With commit 0 the change stays in the connection's open transaction, so that a following
        // statement can be committed together with it.
        if (commit) cursor.Commit();
    } catch (CCursorDataException* e) {
        // Here this exception means failure, unlike in RunRows, where it only marks the end of the
        // rows.
        e->Delete();
        cursor.Close();
        return FALSE;
    } catch (CCursorGeneralException* e) {
        e->Delete();
        cursor.Close();
        return FALSE;
    }
    cursor.Close();
    return TRUE;
}

// Reads the column at position, counted from 1, of the first row. No connection, no row and NULL
// all give 0, so the answer alone cannot tell them from a stored 0.
int COracleSDOUtility::OCIReadInteger(void* connection, const char* sql, int position)
{
    Connection* c = Live(connection);
    if (!c) return 0;
    int value = 0;
    short indicator = 0;
    const bool any = RunRows<Cursor>(
        c, "OCIReadInteger", sql,
        [&](Cursor& cursor) { cursor.DefineByPos(position, &value, sizeof value, &indicator, SQLT_INT); },
        [](Cursor&) { return false; });
    // An indicator of -1 is how OCI reports NULL; the variable itself then holds no fetched value.
    return any && indicator != -1 ? value : 0;
}

// Goes through text so that CommaDouble can take either decimal sign. The special cases are those
// of OCIReadString: an empty text gives 0.
double COracleSDOUtility::OCIReadDouble(void* connection, const char* sql, int position)
{
    const CString text = OCIReadString(connection, sql, position);
    return text.IsEmpty() ? 0.0 : CommaDouble(text);
}

// Reads one column of the first row as text. The existence checks rest on this: an empty answer
// stands for no row, NULL or no connection.
CString COracleSDOUtility::OCIReadString(void* connection, const char* sql, int position)
{
    Connection* c = Live(connection);
    if (!c) return CString();
    std::vector<char> buffer(kTextSize, 0);
    short indicator = 0;
    const bool any = RunRows<Cursor>(
        c, "OCIReadString", sql,
        [&](Cursor& cursor) { cursor.DefineByPos(position, buffer.data(), kTextSize, &indicator, SQLT_STR); },
        [](Cursor&) { return false; });
    return any && indicator != -1 ? CString(buffer.data()) : CString();
}

// Reads the first columns columns of the first row. On TRUE texts holds exactly that many entries,
// with an empty text for NULL; on FALSE it is empty.
BOOL COracleSDOUtility::OCIReadStrings(void* connection, const char* sql, int columns, CStringArray& texts)
{
    texts.RemoveAll();
    Connection* c = Live(connection);
    if (!c || columns <= 0) return FALSE;
    // Sized in full before the columns are defined: the cursor keeps the addresses of these
    // buffers until the row arrives, so they must not move.
    std::vector<std::vector<char>> buffers(static_cast<size_t>(columns), std::vector<char>(4000, 0));
    std::vector<short> indicators(static_cast<size_t>(columns), 0);
    const bool any = RunRows<Cursor>(
        c, "OCIReadStrings", sql,
        [&](Cursor& cursor) {
            for (int i = 0; i < columns; ++i)
                cursor.DefineByPos(i + 1, buffers[i].data(), 4000, &indicators[i], SQLT_STR);
        },
        [](Cursor&) { return false; });
    if (!any) return FALSE;
    for (int i = 0; i < columns; ++i) texts.Add(indicators[i] == -1 ? CString() : CString(buffers[i].data()));
    return TRUE;
}

// Appends to values without emptying it, so the caller clears it when it wants only this result.
// The two array readers below work the same way, and in each a query without rows answers FALSE.
BOOL COracleSDOUtility::OCIReadIntegerArray(void* connection, const char* sql, CArray<int>& values, int position)
{
    Connection* c = Live(connection);
    if (!c) return FALSE;
    int value = 0;
    short indicator = 0;
    return RunRows<Cursor>(
        c, "OCIReadIntegerArray", sql,
        [&](Cursor& cursor) { cursor.DefineByPos(position, &value, sizeof value, &indicator, SQLT_INT); },
        [&](Cursor&) {
            // NULL still adds an entry, so entry i stays in step with row i of the query.
            values.Add(indicator == -1 ? 0 : value);
            return true;
        });
}

BOOL COracleSDOUtility::OCIReadDoubleArray(void* connection, const char* sql, CArray<double>& values, int position)
{
    Connection* c = Live(connection);
    if (!c) return FALSE;
    std::vector<char> buffer(kTextSize, 0);
    short indicator = 0;
    return RunRows<Cursor>(
        c, "OCIReadDoubleArray", sql,
        [&](Cursor& cursor) { cursor.DefineByPos(position, buffer.data(), kTextSize, &indicator, SQLT_STR); },
        [&](Cursor&) {
            // The text is converted at once because the next row overwrites the same buffer.
            values.Add(indicator == -1 ? 0.0 : CommaDouble(buffer.data()));
            return true;
        });
}

BOOL COracleSDOUtility::OCIReadStringArray(void* connection, const char* sql, CStringArray& texts, int position)
{
    Connection* c = Live(connection);
    if (!c) return FALSE;
    std::vector<char> buffer(kTextSize, 0);
    short indicator = 0;
    return RunRows<Cursor>(
        c, "OCIReadStringArray", sql,
        [&](Cursor& cursor) { cursor.DefineByPos(position, buffer.data(), kTextSize, &indicator, SQLT_STR); },
        [&](Cursor&) {
            texts.Add(indicator == -1 ? CString() : CString(buffer.data()));
            return true;
        });
}

namespace {

template <class Value, class Convert>
BOOL ReadMap(Connection* c, const char* function, const char* sql, CMap<int, Value>& map, bool integerValue,
             Convert convert)
{
    // Emptied before the connection is tested, so the map never keeps entries of an earlier query.
    map.RemoveAll();
    if (!c) return FALSE;
    int key = 0, number = 0;
    short keyIndicator = 0, valueIndicator = 0;
    // Column 1 is the key and column 2 the value. Only one of number and buffer is bound for the
    // value, chosen by integerValue, and convert must read that same one.
    std::vector<char> buffer(kTextSize, 0);
    return RunRows<Cursor>(
        c, function, sql,
        [&](Cursor& cursor) {
            cursor.DefineByPos(1, &key, sizeof key, &keyIndicator, SQLT_INT);
            if (integerValue)
                cursor.DefineByPos(2, &number, sizeof number, &valueIndicator, SQLT_INT);
            else
                cursor.DefineByPos(2, buffer.data(), kTextSize, &valueIndicator, SQLT_STR);
        },
        [&](Cursor&) {
            // A key that comes twice keeps the value of its later row. With NULL the entry is
            // still made, with the value convert gives for it.
            map[key] = convert(valueIndicator == -1, number, buffer.data());
            // A NULL leaves the bound variables untouched, so both are reset to keep one row's
            // value from showing up in the next.
            buffer[0] = 0;
            number = 0;
            return true;
        });
}

}  // namespace

// A NULL value is stored as 0, so its key is still in the map.
BOOL COracleSDOUtility::OCIReadIntegerMap(void* connection, const char* sql, CMap<int, int>& map)
{
    return ReadMap(Live(connection), "OCIReadIntegerMap", sql, map, true,
                   [](bool null, int n, const char*) { return null ? 0 : n; });
}

BOOL COracleSDOUtility::OCIReadDoubleMap(void* connection, const char* sql, CMap<int, double>& map)
{
    return ReadMap(Live(connection), "OCIReadDoubleMap", sql, map, false,
                   [](bool null, int, const char* t) { return null ? 0.0 : CommaDouble(t); });
}

BOOL COracleSDOUtility::OCIReadStringMap(void* connection, const char* sql, CMap<int, CString>& map)
{
    return ReadMap(Live(connection), "OCIReadStringMap", sql, map, false,
                   [](bool null, int, const char* t) { return null ? CString() : CString(t); });
}

// Entry i of counts belongs to entry i of values. For rows A, A and NULL the result is ("A", 2)
// and ("", 1): the NULLs form one group, and Count(*) counts its rows where a count of the column
// would give 0.
BOOL COracleSDOUtility::OCIReadFieldDistinctValues(void* connection, const char* column, const char* table,
                                                   const char* whereClause, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    Connection* c = Live(connection);
    if (!c) return FALSE;
    const CString col = OracleQuotedName(column);
    const CString tab = OracleQuotedName(table);
    CString sql;
    if (whereClause && *whereClause) {
        // Checked because the clause goes between parentheses below; one that closed them early
        // would change the meaning of the statement.
        if (!OracleIsOneCondition(whereClause)) return FALSE;
        sql.Format("SELECT \"%s\", Count(*) AS COUNT FROM \"%s\" WHERE ( %s ) GROUP BY \"%s\" ORDER BY \"%s\"",
                   col.c_str(), tab.c_str(), whereClause, col.c_str(), col.c_str());
    } else {
        sql.Format("SELECT \"%s\", Count(*) AS COUNT FROM \"%s\" GROUP BY \"%s\" ORDER BY \"%s\"", col.c_str(),
                   tab.c_str(), col.c_str(), col.c_str());
    }
    std::vector<char> buffer(kTextSize, 0);
    int count = 0;
    short valueIndicator = 0, countIndicator = 0;
    return RunRows<Cursor>(
        c, "OCIReadFieldDistinctValues", sql,
        [&](Cursor& cursor) {
            cursor.DefineByPos(1, buffer.data(), kTextSize, &valueIndicator, SQLT_STR);
            cursor.DefineByPos(2, &count, sizeof count, &countIndicator, SQLT_INT);
        },
        [&](Cursor&) {
            values.Add(valueIndicator == -1 ? CString() : CString(buffer.data()));
            counts.Add(static_cast<unsigned>(count));
            buffer[0] = 0;
            return true;
        });
}

// --- feature-class readers ----------------------------------------------------------

BOOL COracleSDOUtility::OCIReadFeatureClassShapeField(void* connection, const char* table, CString& column)
{
    CString sql;
    sql.Format("SELECT COLUMN_NAME FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = '%s'",
               OracleLiteralText(table).c_str());
    column = OCIReadString(connection, Upper(sql), 1);
    return column.IsEmpty() ? FALSE : TRUE;
}

// The answer is TRUE on each return, so the count is the only result: a clause that is not one
// condition gives 0, and so does a missing connection. An Oracle error leaves as an exception.
BOOL COracleSDOUtility::OCIReadFeatureClassNumRecords(void* connection, const char* table, const char* whereClause,
                                                      int* count)
{
    CString sql;
    if (whereClause && *whereClause) {
        if (!OracleIsOneCondition(whereClause)) {
            if (count) *count = 0;
            return TRUE;
        }
        sql.Format("SELECT Count(*) FROM \"%s\" WHERE %s", OracleQuotedName(table).c_str(), whereClause);
    } else {
        sql.Format("SELECT Count(*) FROM \"%s\"", OracleQuotedName(table).c_str());
    }
    const int n = OCIReadInteger(connection, sql, 1);
    if (count) *count = n;
    return TRUE;
}

// Reads the axes (bounds and tolerance) from the metadata row. ReadGeometry takes them as an
// argument, so functions that read shapes call this first.
BOOL COracleSDOUtility::OCIReadFeatureClassDimension(void* connection, const char* table,
                                                     CArray<CSDODimElement>& dimensions)
{
    Connection* c = Live(connection);
    if (!c) return FALSE;
    CString sql;
    sql.Format("SELECT DIMINFO FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = '%s'", OracleLiteralText(table).c_str());
    sql.MakeUpper();
    void* object = nullptr;
    void* indicator = nullptr;
    BOOL result = FALSE;
    RunRows<ObjectCursor>(
        c, "OCIReadFeatureClassDimension", sql,
        [&](ObjectCursor& cursor) { cursor.DefineDimArrayByPos(1, &object, &indicator); },
        [&](ObjectCursor& cursor) {
            // The order matters: the object must be read before it is freed, and freed while the
            // cursor is still open. The pointer is then cleared so that it cannot be used again.
            result = cursor.ReadDimArray(object, static_cast<short*>(indicator), dimensions);
            cursor.FreeObject(object);
            object = nullptr;
            return false;
        });
    return result;
}

// Gives the bounds declared in the metadata, not those of the stored shapes;
// OCICalculateFeatureClassSubsetExtents computes the latter. The outputs may be null and stay 0
// when the answer is FALSE.
BOOL COracleSDOUtility::OCIReadFeatureClassExtents(void* connection, const char* table, double* minX, double* minY,
                                                   double* maxX, double* maxY)
{
    if (minX) *minX = 0;
    if (minY) *minY = 0;
    if (maxX) *maxX = 0;
    if (maxY) *maxY = 0;
    Connection* c = Live(connection);
    if (!c) return FALSE;
    CString sql;
    sql.Format("SELECT TABLE_NAME, COLUMN_NAME, DIMINFO FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = '%s'",
               OracleLiteralText(table).c_str());
    sql.MakeUpper();
    char tableName[64] = {}, columnName[64] = {};
    short i1 = 0, i2 = 0;
    void* object = nullptr;
    void* indicator = nullptr;
    BOOL result = FALSE;
    RunRows<ObjectCursor>(
        c, "OCIReadFeatureClassExtents", sql,
        [&](ObjectCursor& cursor) {
            cursor.DefineByPos(1, tableName, sizeof tableName, &i1, SQLT_STR);
            cursor.DefineByPos(2, columnName, sizeof columnName, &i2, SQLT_STR);
            cursor.DefineDimArrayByPos(3, &object, &indicator);
        },
        [&](ObjectCursor& cursor) {
            CArray<CSDODimElement> dims;
            // The first element is taken as X and the second as Y. Metadata with any other number
            // of dimensions leaves the answer FALSE.
            if (cursor.ReadDimArray(object, static_cast<short*>(indicator), dims) && dims.GetSize() == 2) {
                if (minX) *minX = dims[0].m_lowerBound;
                if (maxX) *maxX = dims[0].m_upperBound;
                if (minY) *minY = dims[1].m_lowerBound;
                if (maxY) *maxY = dims[1].m_upperBound;
                result = TRUE;
            }
            cursor.FreeObject(object);
            object = nullptr;
            return false;
        });
    return result;
}

// Judges the class by the first row Oracle returns, so a table of mixed shapes gets the type of
// whichever row that is. An empty table answers FALSE with SHP_NULL.
BOOL COracleSDOUtility::OCIReadFeatureClassShapeType(void* connection, const char* table, EnumShapeType* type)
{
    if (type) *type = SHP_NULL;
    if (!Live(connection)) return FALSE;
    CString column;
    if (!OCIReadFeatureClassShapeField(connection, table, column)) return FALSE;
    CArray<CSDODimElement> dims;
    if (!OCIReadFeatureClassDimension(connection, table, dims)) return FALSE;
    CString sql;
    sql.Format("SELECT \"%s\" FROM \"%s\" WHERE rownum = 1", OracleQuotedName(column).c_str(),
               OracleQuotedName(table).c_str());
    CSDOGeometry geometry;
    if (!OCIReadGeometry(connection, sql, &dims, &geometry)) return FALSE;
    EnumShapeType code = SHP_NULL;
    // In an SDO_GTYPE such as 2007 the first digit is the number of dimensions and the last two
    // are the shape: 2 dimensions, 07 for a multipolygon. Single and multiple lines share a type,
    // as do polygons. Other codes, 3003 for example, give SHP_NULL with a TRUE answer.
    switch (geometry.m_gtype) {
    case 2001: code = SHP_POINT; break;
    case 2002: case 2006: code = SHP_POLYLINE; break;
    case 2003: case 2007: code = SHP_POLYGON; break;
    case 2005: code = SHP_MULTIPOINT; break;
    default: code = SHP_NULL; break;
    }
    if (type) *type = code;
    return TRUE;
}

// Lists the NUMBER, VARCHAR2 and DATE columns in parallel arrays; the geometry column drops out by
// its type. To get the sizes derived for NUMBER, pass fieldTypes along with sizes, because they
// are worked out in the same branch.
BOOL COracleSDOUtility::OCIReadFeatureClassGetAttributeNames(void* connection, const char* table, CStringArray& names,
                                                             CStringArray* dataTypes, CArray<int>* fieldTypes,
                                                             CArray<int>* sizes, CArray<int>* precisions,
                                                             CArray<int>* scales)
{
    names.RemoveAll();
    if (dataTypes) dataTypes->RemoveAll();
    if (fieldTypes) fieldTypes->RemoveAll();
    if (sizes) sizes->RemoveAll();
    if (precisions) precisions->RemoveAll();
    if (scales) scales->RemoveAll();
    Connection* c = Live(connection);
    if (!c) return FALSE;
    CString sql;
    sql.Format("SELECT column_name, data_type, data_length, data_precision, data_scale FROM user_tab_columns WHERE "
               "table_name = '%s' AND (data_type = 'NUMBER' OR data_type = 'VARCHAR2' OR data_type = 'DATE')",
               OracleLiteralText(table).c_str());
    sql.MakeUpper();
    // Precision and scale are fetched as text because NULL matters: an empty text means not
    // declared, which an integer variable would show as 0.
    char name[400] = {}, type[400] = {}, precision[400] = {}, scale[400] = {};
    int length = 0;
    short in = 0, it = 0, il = 0, ip = 0, is = 0;
    return RunRows<Cursor>(
        c, "OCIReadFeatureClassGetAttributeNames", sql,
        [&](Cursor& cursor) {
            cursor.DefineByPos(1, name, sizeof name, &in, SQLT_STR);
            cursor.DefineByPos(2, type, sizeof type, &it, SQLT_STR);
            cursor.DefineByPos(3, &length, sizeof length, &il, SQLT_INT);
            cursor.DefineByPos(4, precision, sizeof precision, &ip, SQLT_STR);
            cursor.DefineByPos(5, scale, sizeof scale, &is, SQLT_STR);
        },
        [&](Cursor&) {
            if (in == -1) name[0] = 0;
            if (it == -1) type[0] = 0;
            if (il == -1) length = 0;
            if (ip == -1) precision[0] = 0;
            if (is == -1) scale[0] = 0;
            int size = length;
            const CString dataType = type;
            names.Add(name);
            if (dataTypes) dataTypes->Add(dataType);
            // Replaces the stored byte length with a width for the date's text.
            if (dataType == "DATE") size = 12;
            const int p = std::atoi(precision);
            const int s = std::atoi(scale);
            // Both must be declared before they count. A column created as INTEGER has scale 0 but
            // no precision, so it falls to code 5 below, not 3.
            const bool both = precision[0] && scale[0];
            if (fieldTypes) {
                if (dataType == "NUMBER") {
                    // NUMBER(8) has precision 8 and scale 0, which gives code 3 and size 8.
                    if (both && p > 0 && s == 0) {
                        fieldTypes->Add(3);
                        size = p;
                    } else {
                        fieldTypes->Add(5);
                        // NUMBER(10,2) gives 10 + 2 + 1 = 13. A NUMBER without declared precision
                        // keeps the data_length it came with.
                        if (both && p > 0 && s > 0) size = p + s + 1;
                    }
                } else if (dataType == "VARCHAR2") {
                    fieldTypes->Add(200);
                } else {
                    fieldTypes->Add(7);
                }
            }
            if (sizes) sizes->Add(size);
            if (precisions) precisions->Add(p);
            if (scales) scales->Add(s);
            // Cleared for the next row, so that a NULL there cannot show this row's text.
            name[0] = type[0] = precision[0] = scale[0] = 0;
            length = 0;
            return true;
        });
}

// One entry in each of the six arrays for every metadata row with exactly two dimensions; other
// rows are passed over in all six, so the arrays stay in step.
BOOL COracleSDOUtility::OCIReadMetadata(void* connection, CStringArray& tables, CStringArray& columns,
                                        CArray<double>& minX, CArray<double>& minY, CArray<double>& maxX,
                                        CArray<double>& maxY)
{
    tables.RemoveAll();
    columns.RemoveAll();
    minX.RemoveAll();
    minY.RemoveAll();
    maxX.RemoveAll();
    maxY.RemoveAll();
    Connection* c = Live(connection);
    if (!c) return FALSE;
    const char* sql = "SELECT TABLE_NAME, COLUMN_NAME, DIMINFO FROM USER_SDO_GEOM_METADATA";
    char tableName[64] = {}, columnName[64] = {};
    short i1 = 0, i2 = 0;
    void* object = nullptr;
    void* indicator = nullptr;
    RunRows<ObjectCursor>(
        c, "OCIReadMetadata", sql,
        [&](ObjectCursor& cursor) {
            cursor.DefineByPos(1, tableName, sizeof tableName, &i1, SQLT_STR);
            cursor.DefineByPos(2, columnName, sizeof columnName, &i2, SQLT_STR);
            cursor.DefineDimArrayByPos(3, &object, &indicator);
        },
        [&](ObjectCursor& cursor) {
            CArray<CSDODimElement> dims;
            if (cursor.ReadDimArray(object, static_cast<short*>(indicator), dims) && dims.GetSize() == 2) {
                tables.Add(tableName);
                columns.Add(columnName);
                minX.Add(dims[0].m_lowerBound);
                minY.Add(dims[1].m_lowerBound);
                maxX.Add(dims[0].m_upperBound);
                maxY.Add(dims[1].m_upperBound);
            }
            // Freed for skipped rows too, as each fetch brings an object of its own.
            cursor.FreeObject(object);
            object = nullptr;
            tableName[0] = columnName[0] = 0;
            return true;
        });
    // TRUE even without rows: a schema that has no feature classes is a valid, empty result, and
    // only a missing connection answers FALSE.
    return TRUE;
}

// Reads the geometry in column 1 of the first row. FALSE means no connection, no row, or that
// ReadGeometry refused the object, and the caller must then not use geometry.
BOOL COracleSDOUtility::OCIReadGeometry(void* connection, const char* sql, CArray<CSDODimElement>* dimensions,
                                        CSDOGeometry* geometry)
{
    Connection* c = Live(connection);
    if (!c) return FALSE;
    void* object = nullptr;
    void* indicator = nullptr;
    BOOL result = FALSE;
    RunRows<ObjectCursor>(
        c, "OCIReadGeometry", sql, [&](ObjectCursor& cursor) { cursor.DefineGeometryByPos(1, &object, &indicator); },
        [&](ObjectCursor& cursor) {
            // The indicator goes along because a geometry is an object whose attributes can each
            // be NULL, which one short could not tell.
            result = cursor.ReadGeometry(object, static_cast<SDOGeometryIndicator*>(indicator), dimensions, geometry);
            cursor.FreeObject(object);
            object = nullptr;
            return false;
        });
    return result;
}

// The statement must return one rectangle, as SDO_AGGR_MBR does for shapes that cover an area. A
// result of a type other than 2003 answers FALSE and leaves the outputs at 0.
BOOL COracleSDOUtility::OCIReadExtents(void* connection, const char* sql, CArray<CSDODimElement>* dimensions,
                                       double* minX, double* minY, double* maxX, double* maxY)
{
    if (minX) *minX = 0;
    if (minY) *minY = 0;
    if (maxX) *maxX = 0;
    if (maxY) *maxY = 0;
    CSDOGeometry geometry;
    if (!OCIReadGeometry(connection, sql, dimensions, &geometry) || geometry.m_gtype != 2003) return FALSE;
    if (minX) *minX = geometry.m_extent.min.x;
    if (minY) *minY = geometry.m_extent.min.y;
    if (maxX) *maxX = geometry.m_extent.max.x;
    if (maxY) *maxY = geometry.m_extent.max.y;
    return TRUE;
}

// Two names, because a view may have no metadata row of its own: the column and dimensions come
// from featureClass, the rows from tableOrView. The view must therefore keep the geometry column's
// name.
BOOL COracleSDOUtility::OCICalculateFeatureClassSubsetExtents(void* connection, const char* featureClass,
                                                              const char* tableOrView, const char* whereClause,
                                                              double* minX, double* minY, double* maxX, double* maxY)
{
    if (minX) *minX = 0;
    if (minY) *minY = 0;
    if (maxX) *maxX = 0;
    if (maxY) *maxY = 0;
    CString column;
    if (!OCIReadFeatureClassShapeField(connection, featureClass, column)) return FALSE;
    CString sql;
    if (whereClause && *whereClause) {
        if (!OracleIsOneCondition(whereClause)) return FALSE;
        sql.Format("SELECT SDO_AGGR_MBR(\"%s\") FROM \"%s\" WHERE %s", OracleQuotedName(column).c_str(),
                   OracleQuotedName(tableOrView).c_str(), whereClause);
    } else {
        sql.Format("SELECT SDO_AGGR_MBR(\"%s\") FROM \"%s\"", OracleQuotedName(column).c_str(),
                   OracleQuotedName(tableOrView).c_str());
    }
    CArray<CSDODimElement> dims;
    if (!OCIReadFeatureClassDimension(connection, featureClass, dims)) return FALSE;
    return OCIReadExtents(connection, sql, &dims, minX, minY, maxX, maxY);
}

// Replaces the bounds and tolerance of a class that is already registered; without a metadata row
// there is no column name to write and the answer is FALSE.
BOOL COracleSDOUtility::OCIWriteFeatureClassDimension(void* connection, const char* table, double minX, double minY,
                                                      double maxX, double maxY, double tolerance)
{
    if (!Live(connection)) return FALSE;
    CString column;
    // Must come before the DELETE, as the column name is read from the very row that is removed.
    if (!OCIReadFeatureClassShapeField(connection, table, column)) return FALSE;
    const CString t = OracleLiteralText(table);
    const CString c = OracleLiteralText(column);
    CString sql;
    sql.Format("DELETE FROM USER_SDO_GEOM_METADATA WHERE TABLE_NAME = '%s' AND COLUMN_NAME = '%s'", t.c_str(),
               c.c_str());
    // Not committed, so that the removal and the new row become permanent together with the
    // INSERT's commit.
    OCIExecuteCommand(connection, Upper(sql), 0);
    // Each element takes the lower bound, the upper bound and the tolerance, hence minX, maxX and
    // then minY, maxY in the arguments, unlike the parameter order of this function.
    sql.Format("INSERT INTO USER_SDO_GEOM_METADATA (TABLE_NAME, COLUMN_NAME, DIMINFO)   VALUES ('%s', '%s',     "
               "MDSYS.SDO_DIM_ARRAY       (MDSYS.SDO_DIM_ELEMENT('X', %.15G, %.15G, %.15G),        "
               "MDSYS.SDO_DIM_ELEMENT('Y', %.15G, %.15G, %.15G)        )      ) ",
               t.c_str(), c.c_str(), minX, maxX, tolerance, minY, maxY, tolerance);
    return OCIExecuteCommand(connection, Upper(sql), 1);
}

// Sets the declared bounds to the real extent of the rows plus a margin. The table needs a
// metadata row, and rows whose common rectangle has an area; otherwise it answers FALSE and writes
// nothing.
BOOL COracleSDOUtility::OCIWriteFeatureClassDimensionAsMBR(void* connection, const char* table, double tolerance,
                                                           double marginPercent)
{
    CString column;
    if (!OCIReadFeatureClassShapeField(connection, table, column)) return FALSE;
    CArray<CSDODimElement> dims;
    if (!OCIReadFeatureClassDimension(connection, table, dims)) return FALSE;
    CString sql;
    sql.Format("SELECT SDO_AGGR_MBR(\"%s\") FROM \"%s\"", OracleQuotedName(column).c_str(),
               OracleQuotedName(table).c_str());
    CSDOGeometry geometry;
    if (!OCIReadGeometry(connection, sql, &dims, &geometry) || geometry.m_gtype != 2003) return FALSE;
    const double x1 = geometry.m_extent.min.x, y1 = geometry.m_extent.min.y;
    const double x2 = geometry.m_extent.max.x, y2 = geometry.m_extent.max.y;
    // The margin is a percentage of the whole width, half of it on each side, hence 0.005 and not
    // 0.01. For x from 0 to 200 and a margin of 10, dx is 200 * 10 * 0.005 = 10, so the bounds
    // become -10 to 210, 10 percent wider in all.
    const double dx = (x2 - x1) * marginPercent * 0.005;
    const double dy = (y2 - y1) * marginPercent * 0.005;
    return OCIWriteFeatureClassDimension(connection, table, x1 - dx, y1 - dy, x2 + dx, y2 + dy, tolerance);
}
