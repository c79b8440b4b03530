/*
 * Reads the features and attributes of one class or view over a shared read connection, and
 * answers searches, field look-ups, statistics and shapefile exports from them. Open loads the
 * description of the class; a search then has FilterFeature run one candidate query, and
 * WalkCandidates hands its rows to a visitor that makes the exact test. One cursor with one
 * current row serves nearly all methods, so starting a query ends the previous one and any walk
 * over it. Close puts the reader back into its unopened state and is the first step of Open.
 */
#include "GeoDatabaseReader.h"

#include <strings.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>

#include "AdoException.h"
#include "FileUtils.h"
#include "GeoDatabaseBlob.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"
#include "Qzclip.h"
#include "ShapeFile.h"
#include "ShapeWriter.h"

namespace {

// A screen operation's clipping ends with it, on every way out.
struct ClippingScope {
    ClippingScope() = default;
    ClippingScope(const ClippingScope&) = delete;
    ClippingScope& operator=(const ClippingScope&) = delete;
    ~ClippingScope() { Qzclip_End(); }
};

}  // namespace

using vortana::db::DialectRewrite;
using vortana::db::FieldInfo;

namespace {

// One chooser for the whole process, shared by the readers. While it is null, opening without a
// class name fails.
GeoDatabaseFeatureClassChooser g_chooser = nullptr;

// The columns of GDB_GeomColumns come first in the result. ColumnOf takes the first match, so a
// column name present in both tables is read from that one.
const char* const kClassQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] =[GDB_GeomColumns].[TableName] WHERE  [GDB_GeomColumns].[TableName] = ?;";
const char* const kAllClassesQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] = [GDB_GeomColumns].[TableName] ORDER BY [GDB_GeomColumns].[TableName];";

// Case is ignored because the same column is spelled differently across databases and in this
// code, such as Shape_Length and SHAPE_LENGTH. The first match wins; -1 means not there.
int ColumnOf(const std::vector<FieldInfo>& fields, const char* name)
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (strcasecmp(fields[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// Accepts the -1 of ColumnOf and gives an empty value for it, so look-ups can be nested without a
// check in between. The value is a copy and outlives the row.
COleVariant At(const std::vector<COleVariant>& row, int column)
{
    return column >= 0 && static_cast<size_t>(column) < row.size() ? row[static_cast<size_t>(column)] : COleVariant();
}

// Shape code of a class from its ShapeType and flags; feature type 0 for a
// ShapeType outside 1..4.
void ShapeOfClass(long shapeType, bool z, bool m, EnumFeatureType& feature, EnumShapeType& shape)
{
    // Rows go by ShapeType 1 to 4, columns by flags: none, Z, Z with M, M alone. ShapeType 3 with
    // both flags takes row 2, column 2 and gives 13. ShapeTypes 1 and 2 are both point features
    // and differ just in their codes.
    static const int codes[4][4] = {{1, 9, 11, 21}, {8, 20, 18, 28}, {3, 10, 13, 23}, {5, 19, 15, 25}};
    static const EnumFeatureType features[4] = {FEATURE_POINT, FEATURE_POINT, FEATURE_LINE, FEATURE_POLYGON};
    if (shapeType < 1 || shapeType > 4) {
        feature = FEATURE_NONE;
        shape = SHP_NULL;
        return;
    }
    const int column = !z && !m ? 0 : (z && !m ? 1 : (z && m ? 2 : 3));
    feature = features[shapeType - 1];
    shape = static_cast<EnumShapeType>(codes[shapeType - 1][column]);
}

}  // namespace

void GeoDatabaseSetFeatureClassChooser(GeoDatabaseFeatureClassChooser chooser) { g_chooser = chooser; }
GeoDatabaseFeatureClassChooser GeoDatabaseGetFeatureClassChooser() { return g_chooser; }

// Scans the text once and remembers whether it is inside a quoted part, where the characters that
// end a statement or start a comment are plain text. NAME = 'a;b' passes; A = 1; B = 2 is refused
// at the semicolon, and a quote left open is refused at the end. Null passes because callers use
// it for having no clause.
bool GeoDatabaseIsOneCondition(const char* text)
{
    if (!text) return true;
    char quote = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (quote) {
            if (c == quote) quote = 0;  // a doubled quote reopens at once
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (c == ';') return false;
        else if (c == '-' && p[1] == '-') return false;
        else if (c == '/' && p[1] == '*') return false;
    }
    return quote == 0;
}

// --- construction, open, close ---------------------------------------------------

CGeoDatabaseReader::CGeoDatabaseReader() { Close(); }

CGeoDatabaseReader::~CGeoDatabaseReader() { Close(); }

long CGeoDatabaseReader::Cell(double value, double origin, double size)
{
    // A size of 0 gives an infinity, which is clamped below, or a NaN, which becomes cell 0. The
    // limits are tested before the cast because converting a double outside the range of the
    // integer type is undefined.
    const double c = (value - origin) / size;
    if (!(c == c)) return 0;
    if (c >= 2147483647.0) return 2147483647L;
    if (c <= -2147483648.0) return -2147483647L - 1;
    // The cast cuts toward zero. With origin 100 and size 10, the value 137 gives 3.7 and cell 3,
    // 95 gives -0.5 and cell 0, and 85 gives -1.5 and cell -1, so cell 0 reaches to both sides of
    // the origin.
    return static_cast<long>(static_cast<int32_t>(c));
}

void CGeoDatabaseReader::WindowCells(double ox, double oy, double size, double xmin, double ymin, double xmax,
                                     double ymax, long& gx1, long& gy1, long& gx2, long& gy2)
{
    gx1 = Cell(xmin, ox, size);
    gx2 = Cell(xmax, ox, size);
    // The lower row is taken one cell further down. With origin 0 and size 10, a window from 25 to
    // 47 in Y asks for rows 1 to 4. A wider range costs some extra candidates, which the exact
    // test of the caller drops.
    gy1 = Cell(ymin, oy, size) - 1;
    gy2 = Cell(ymax, oy, size);
}

CString CGeoDatabaseReader::Quote(const CString& name) const { return CGeoDatabaseUtility::GeoDatabaseQuoteName(name); }

CString CGeoDatabaseReader::IndexTable() const
{
    return CGeoDatabaseUtility::GeoDatabaseIndexTableName(m_strClass, m_strGeometryField);
}

bool CGeoDatabaseReader::FilterUsable() const { return m_bFilterActive && !m_strFilter.IsEmpty(); }

int CGeoDatabaseReader::Close()
{
    // Also serves the constructor, so a new reader and a closed one start from the same values.
    m_FeatureType = FEATURE_NONE;
    m_ShapeType = SHP_NULL;
    m_bHasZ = m_bHasM = 0;
    m_nTotalCount = m_nCurrentCount = 0;
    ResetExtents();
    // Must come before the connection is given back below: the cursor was made by that
    // connection's session.
    CloseQuery();
    m_strClass.Empty();
    m_strSource.Empty();
    m_strGeometryField.Empty();
    m_nGeometryColumn = -1;
    m_nObjectIdColumn = -1;
    m_PartSizes.RemoveAll();
    m_X.RemoveAll();
    m_Y.RemoveAll();
    m_Z.RemoveAll();
    m_M.RemoveAll();
    m_nPoints = m_nParts = 0;
    ResetFieldValueCache();
    if (m_pConnection) GeoDatabaseCloseConnection(m_pConnection);
    m_pConnection = nullptr;
    m_bOpen = 0;
    m_pNotifier = nullptr;
    m_nProgressTotal = m_nProgressPosition = 0;
    m_ValueCache.RemoveAll();
    m_DimensionCache.RemoveAll();
    m_Fields.RemoveAll();
    m_FieldNames.RemoveAll();
    m_FieldTypes.clear();
    m_FieldSizes.clear();
    m_nXColumn = m_nYColumn = -1;
    m_bGridColumns = false;
    m_bPointTable = false;
    return 1;
}

void CGeoDatabaseReader::CaptureFields(const std::vector<FieldInfo>& fields)
{
    // The four lists are filled side by side, so one field index means the same column in each of
    // them. They describe the columns of the source as found at opening, not those of the current
    // query.
    m_Fields.RemoveAll();
    m_FieldNames.RemoveAll();
    m_FieldTypes.clear();
    m_FieldSizes.clear();
    for (const FieldInfo& f : fields) {
        _ADO_FIELD d;
        d.strName = f.name;
        d.lType = f.type;
        d.lSize = f.definedSize;
        d.lAttributes = f.attributes;
        m_Fields.Add(d);
        m_FieldNames.Add(f.name);
        m_FieldTypes.push_back(static_cast<ORX_DataTypeEnum>(f.type));
        SizeValues s;
        s.defined = f.definedSize;
        s.actual = f.definedSize;
        // The target is unsigned; a negative scale or precision would turn into a huge number, so
        // it is stored as 0.
        s.scale = static_cast<unsigned>(f.scale < 0 ? 0 : f.scale);
        s.precision = static_cast<unsigned>(f.precision < 0 ? 0 : f.precision);
        m_FieldSizes.push_back(s);
    }
}

bool CGeoDatabaseReader::QueryAll(const CString& sql, const std::vector<COleVariant>& params,
                                  std::vector<std::vector<COleVariant>>& rows, std::vector<FieldInfo>* fields)
{
    // Reads a whole result into memory and leaves the shared cursor and its current row alone,
    // unlike OpenQuery. The rows are cleared first, so they are empty after a failure, while the
    // field list is then left as it was.
    rows.clear();
    if (!m_pConnection) return false;
    GeoDatabaseRows r;
    ++m_nStatements;
    m_strLastStatement = sql;
    if (!GeoDatabaseQuery(m_pConnection->m_Connection, sql, params, r)) return false;
    rows = std::move(r.rows);
    if (fields) *fields = std::move(r.fields);
    return true;
}

BOOL CGeoDatabaseReader::Open(CGeoDatabaseConnectInfo& info, CString& featureClass, const char* view)
{
    // Copies first: the arguments may be this reader's own members (Requery).
    const CGeoDatabaseConnectInfo infoCopy = info;
    const CString classCopy = featureClass;
    const CString viewCopy = view ? view : "";
    // From here on the members are empty, and the paths that fail early can call Close again
    // without harm.
    Close();
    m_Info = infoCopy;
    m_strClass = classCopy;
    m_strSource = viewCopy.IsEmpty() ? m_strClass : viewCopy;
    if (!GeoDatabaseSourceExists(m_Info)) {
        Close();
        return FALSE;
    }
    m_pConnection = GeoDatabaseOpenConnection(m_Info, 1);
    if (!m_pConnection) {
        Close();
        return FALSE;
    }
    if (m_pConnection->m_Connection.m_pConnection) {
        try {
            m_pConnection->m_Connection.m_pConnection->RefreshCache();
        } catch (const AdoError&) {
        }
    }

    if (m_strClass.IsEmpty()) {
        CStringArray names, descriptions;
        if (ListFeatureClass(names, descriptions)) {
            // Without a chooser the answer is -1, which the next line treats like a cancelled
            // choice or an index outside the list.
            const int chosen = g_chooser ? g_chooser(names, descriptions) : -1;
            if (chosen < 0 || chosen >= names.GetSize()) return FALSE;
            m_strClass = names[chosen];
            m_strSource = m_strClass;
            // Written back so that the caller learns which class was chosen.
            featureClass = m_strClass;
        }
    }

    // A plain table of points with "$$$X$$$" and "$$$Y$$$" columns.
    {
        // Quiet, because a failure here just means that the source is not such a point table, and
        // the ordinary way of opening is tried next. The TOP 1 query is run for its column list,
        // which comes back even when the table has no rows.
        AdoQuietScope quiet;
        std::vector<std::vector<COleVariant>> rows;
        std::vector<FieldInfo> fields;
        if (!m_strSource.IsEmpty() && QueryAll("SELECT TOP 1 * FROM " + Quote(m_strSource), {}, rows, &fields) &&
            ColumnOf(fields, "$$$X$$$") >= 0 && ColumnOf(fields, "$$$Y$$$") >= 0 && ColumnOf(fields, "SHAPE") < 0) {
            m_bPointTable = true;
            // MIN and MAX over an empty table give one row of nulls; the null test then leaves the
            // extents at their reset values. These two later queries pass no field list, so the
            // fields captured below are still those of the TOP 1 query.
            if (QueryAll("SELECT MIN([$$$X$$$]), MIN([$$$Y$$$]), MAX([$$$X$$$]), MAX([$$$Y$$$]) FROM " +
                             Quote(m_strSource),
                         {}, rows) &&
                !rows.empty() && !rows[0][0].IsNull()) {
                m_dXmin = m_dFilterXmin = VariantToDouble(rows[0][0]);
                m_dYmin = m_dFilterYmin = VariantToDouble(rows[0][1]);
                m_dXmax = m_dFilterXmax = VariantToDouble(rows[0][2]);
                m_dYmax = m_dFilterYmax = VariantToDouble(rows[0][3]);
            }
            m_bHasZ = m_bHasM = 0;
            m_dZmin = m_dZmax = m_dMmin = m_dMmax = 0.0;
            m_FeatureType = FEATURE_POINT;
            m_ShapeType = SHP_POINT;
            if (QueryAll("SELECT Count(OBJECTID) FROM " + Quote(m_strSource), {}, rows) && !rows.empty())
                m_nTotalCount = m_nCurrentCount = VariantToLong(rows[0][0]);
            // A point table opens without an entry in the GDB tables, which have not been read at
            // this point.
            m_bOpen = 1;
            CaptureFields(fields);
            m_nXColumn = ColumnOf(fields, "$$$X$$$");
            m_nYColumn = ColumnOf(fields, "$$$Y$$$");
            m_nGeometryColumn = -1;
            m_nObjectIdColumn = ColumnOf(fields, "OBJECTID");
            return TRUE;
        }
    }

    std::vector<std::vector<COleVariant>> rows;
    std::vector<FieldInfo> fields;
    // The name is bound as a parameter, after being reduced to its simple form. No row means that
    // the class is not registered, and the open fails.
    if (!QueryAll(kClassQuery, {COleVariant(CGeoDatabaseUtility::FeatureClassSimpleName(m_Info, m_strClass))}, rows,
                  &fields) ||
        rows.empty()) {
        Close();
        return FALSE;
    }
    const auto& r = rows[0];
    const long shapeType = VariantToLong(At(r, ColumnOf(fields, "ShapeType")));
    m_strGeometryField = VariantToString(At(r, ColumnOf(fields, "FieldName")));
    // Without a filter the filter extent equals the class extent. FilterFeature compares windows
    // with the filter extent, so the two are set together.
    m_dXmin = m_dFilterXmin = VariantToDouble(At(r, ColumnOf(fields, "ExtentLeft")));
    m_dYmin = m_dFilterYmin = VariantToDouble(At(r, ColumnOf(fields, "ExtentBottom")));
    m_dXmax = m_dFilterXmax = VariantToDouble(At(r, ColumnOf(fields, "ExtentRight")));
    m_dYmax = m_dFilterYmax = VariantToDouble(At(r, ColumnOf(fields, "ExtentTop")));
    m_dGridOriginX = VariantToDouble(At(r, ColumnOf(fields, "IdxOriginX")));
    m_dGridOriginY = VariantToDouble(At(r, ColumnOf(fields, "IdxOriginY")));
    m_dGridSize = VariantToDouble(At(r, ColumnOf(fields, "IdxGridSize")));
    m_bHasZ = VariantToLong(At(r, ColumnOf(fields, "HasZ"))) != 0 ? 1 : 0;
    m_bHasM = VariantToLong(At(r, ColumnOf(fields, "HasM"))) != 0 ? 1 : 0;
    ShapeOfClass(shapeType, m_bHasZ, m_bHasM, m_FeatureType, m_ShapeType);
    if (m_FeatureType == FEATURE_NONE) {
        Close();
        return FALSE;
    }
    m_dZmin = m_dZmax = m_dMmin = m_dMmax = 0.0;

    // With m_bCountOnOpen off both counts stay 0, and the range searches return at once until a
    // count is set, for example by ReadArrayObjectID.
    if (m_bCountOnOpen && QueryAll("SELECT Count(OBJECTID) FROM " + Quote(m_strSource), {}, rows) && !rows.empty())
        m_nTotalCount = m_nCurrentCount = VariantToLong(rows[0][0]);

    // The columns are taken from the source and not from the class, since a view may show
    // different ones. If the source has the four grid columns itself, window queries need no join
    // with the index table.
    if (!QueryAll("SELECT TOP 1 * FROM " + Quote(m_strSource), {}, rows, &fields)) return FALSE;
    m_bOpen = 1;
    CaptureFields(fields);
    m_bGridColumns = ColumnOf(fields, "MinGX") >= 0 && ColumnOf(fields, "MinGY") >= 0 &&
                     ColumnOf(fields, "MaxGX") >= 0 && ColumnOf(fields, "MaxGY") >= 0;
    m_nGeometryColumn = ColumnOf(fields, m_strGeometryField);
    m_nObjectIdColumn = ColumnOf(fields, "OBJECTID");

    if (m_strSource.Compare(m_strClass) != 0) {
        double x1, y1, x2, y2;
        // The stored extent describes the class, so a view gets its own measured. The clause is
        // there to be non-empty, because without one CalculateExtents just returns the stored
        // extent. It also asks for m_bOpen, which is why that is set further up.
        if (CalculateExtents("OBJECTID >= 0", &x1, &y1, &x2, &y2)) {
            m_dXmin = m_dFilterXmin = x1;
            m_dYmin = m_dFilterYmin = y1;
            m_dXmax = m_dFilterXmax = x2;
            m_dYmax = m_dFilterYmax = y2;
        }
    }
    CloseQuery();
    return TRUE;
}

BOOL CGeoDatabaseReader::Requery()
{
    if (m_pConnection && m_pConnection->m_Connection.m_pConnection) {
        try {
            m_pConnection->m_Connection.m_pConnection->RefreshCache();
        } catch (const AdoError&) {
        }
    }
    // Open empties the members at its start, so the description, names and filter are saved first.
    // The filter is set again at the end, because its extent and count have to be measured on the
    // fresh data.
    CGeoDatabaseConnectInfo info = m_Info;
    CString name = m_strClass;
    const CString source = m_strSource;
    const int filtered = m_bFilterActive;
    const CString filter = m_strFilter;
    BOOL ok = Open(info, name, source);
    if (ok && filtered) ok = SetFilter(filter);
    return ok;
}

int CGeoDatabaseReader::ListFeatureClass(CStringArray& names, CStringArray& descriptions)
{
    names.RemoveAll();
    std::vector<std::vector<COleVariant>> rows;
    std::vector<FieldInfo> fields;
    // Needs a connection but not m_bOpen, which lets Open call it before a class is known. An
    // empty list still counts as success.
    if (!QueryAll(kAllClassesQuery, {}, rows, &fields)) return 0;
    for (const auto& r : rows) {
        const CString field = VariantToString(At(r, ColumnOf(fields, "FieldName")));
        CString type = GetFeatureTypeName(static_cast<int>(VariantToLong(At(r, ColumnOf(fields, "ShapeType")))));
        // Annotation classes are recognised by the name of their geometry field, whatever the
        // shape type says.
        if (field == "ANNO_RECT_SHAPE") type = "ANNOTATION";
        CString d;
        d.Format("ShapeType = %s   ShapeField = %s\nExtents = (%.10G,%.10G) - (%.10G,%.10G)\nGridOrigin = "
                 "(%.10G,%.10G)   GridSize = %.15G\nHasZ = %u    HasM = %u",
                 type.c_str(), field.c_str(), VariantToDouble(At(r, ColumnOf(fields, "ExtentLeft"))),
                 VariantToDouble(At(r, ColumnOf(fields, "ExtentBottom"))),
                 VariantToDouble(At(r, ColumnOf(fields, "ExtentRight"))),
                 VariantToDouble(At(r, ColumnOf(fields, "ExtentTop"))),
                 VariantToDouble(At(r, ColumnOf(fields, "IdxOriginX"))),
                 VariantToDouble(At(r, ColumnOf(fields, "IdxOriginY"))),
                 VariantToDouble(At(r, ColumnOf(fields, "IdxGridSize"))),
                 static_cast<unsigned>(VariantToLong(At(r, ColumnOf(fields, "HasZ"))) != 0),
                 static_cast<unsigned>(VariantToLong(At(r, ColumnOf(fields, "HasM"))) != 0));
        names.Add(VariantToString(At(r, ColumnOf(fields, "TableName"))));
        descriptions.Add(d);
    }
    return 1;
}

// --- the feature recordset ---------------------------------------------------------

void CGeoDatabaseReader::CloseQuery()
{
    // Drops the cursor, which frees what its statement holds in the database, and forgets the
    // query text, so a later MoveFirst starts from the whole class again.
    m_pCursor.reset();
    m_CursorFields.clear();
    m_Row.clear();
    m_bRowValid = false;
    m_strQuery.Empty();
    m_QueryParams.clear();
}

// Starts a query and fetches its first row at once. TRUE means that the statement ran, not that
// there is a row: an empty result also returns TRUE and leaves m_bRowValid false, so callers test
// that before reading.
BOOL CGeoDatabaseReader::OpenQuery(const CString& sql, const std::vector<COleVariant>& params)
{
    CloseQuery();
    if (!m_pConnection || !m_pConnection->m_Connection.m_pConnection) return FALSE;
    ++m_nStatements;
    m_strLastStatement = sql;
    try {
        auto& session = *m_pConnection->m_Connection.m_pConnection;
        // The statements in this code use square brackets and TOP; the rewrite turns them into the
        // dialect of the connected database.
        m_pCursor = session.Query(DialectRewrite(GeoDatabaseDialect(m_pConnection->m_Connection), sql), params);
        m_CursorFields = m_pCursor->Fields();
        m_strQuery = sql;
        m_QueryParams = params;
        m_bRowValid = m_pCursor->Fetch(m_Row);
        // A finished result gives its statement back at once (it would hold
        // the database file's read lock); the query stays for MoveFirst.
        if (!m_bRowValid) m_pCursor.reset();
        return TRUE;
    } catch (const AdoError& e) {
        CloseQuery();
        // Stays set until the screen RangeSearch resets it at its start; that method reads it to
        // decide whether to reconnect.
        m_bDatabaseError = true;
        ReportAdoError(e);
        return FALSE;
    }
}

BOOL CGeoDatabaseReader::MoveFirst()
{
    if (!m_bOpen) return FALSE;
    // No query has been run yet, so the whole class is asked for. The huge window covers any
    // ordinary extent, which leads FilterFeature to its plain query, with the filter if one is
    // set.
    if (m_strQuery.IsEmpty()) return FilterFeature(-1e300, -1e300, 1e300, 1e300, 1);
    // A forward-only result is rewound by running its query again.
    const CString sql = m_strQuery;
    // Copies, because OpenQuery clears both members before it uses its arguments.
    const std::vector<COleVariant> params = m_QueryParams;
    return OpenQuery(sql, params);
}

BOOL CGeoDatabaseReader::NextFeature()
{
    // Returns FALSE at the end of the rows as well as on an error; the error is told apart by
    // m_bDatabaseError. The cursor is given up in both cases while the query text is kept, so
    // MoveFirst can still rewind.
    if (!m_pCursor || !m_bRowValid) return FALSE;
    try {
        m_bRowValid = m_pCursor->Fetch(m_Row);
    } catch (const AdoError& e) {
        m_bRowValid = false;
        m_pCursor.reset();
        m_bDatabaseError = true;
        ReportAdoError(e);
        return FALSE;
    }
    if (!m_bRowValid) m_pCursor.reset();
    return m_bRowValid ? TRUE : FALSE;
}

// Also true before the first query and after CloseQuery, when there is no row either.
BOOL CGeoDatabaseReader::IsEOF() { return !m_bRowValid; }

// The index counts the columns of the running query. It is not a field index: a statement may
// select other columns, or the same ones in another order.
int CGeoDatabaseReader::CurrentColumn(const char* name) const { return ColumnOf(m_CursorFields, name); }

int CGeoDatabaseReader::GetObjectID()
{
    // WalkCandidates passes this value to its visitor, so a statement whose visitor uses the id
    // has to select OBJECTID.
    if (!m_bRowValid) return 0;
    return static_cast<int>(VariantToLong(At(m_Row, CurrentColumn("OBJECTID"))));
}

COleVariant CGeoDatabaseReader::GetCurrentFieldValue(const char* name)
{
    if (!m_bRowValid || !name) return COleVariant();
    return At(m_Row, CurrentColumn(name));
}

CString CGeoDatabaseReader::GetCurrentFieldValueAsString(const char* name)
{
    return VariantToString(GetCurrentFieldValue(name));
}

// --- reading a feature ---------------------------------------------------------------

void CGeoDatabaseReader::SetArraySize()
{
    // Brings the arrays in line with the part and point counts. Z and M are sized when the class
    // has them, so a Z class whose stored geometry carries no Z still gets an array of matching
    // length.
    m_PartSizes.SetSize(m_nParts);
    m_X.SetSize(m_nPoints);
    m_Y.SetSize(m_nPoints);
    if (m_bHasZ) m_Z.SetSize(m_nPoints);
    if (m_bHasM) m_M.SetSize(m_nPoints);
}

// Turns the current row into the part, coordinate and extent members that the searches and exports
// work on. A row without geometry succeeds with 0 points and an extent of zeros, so code that
// merges extents has to test m_nPoints first. Geometry that cannot be decoded gives 0.
int CGeoDatabaseReader::ReadFeature()
{
    if (!m_bOpen || !m_bRowValid) return 0;
    m_nPoints = m_nParts = 0;
    if (m_bPointTable) {
        m_X.SetSize(1);
        m_Y.SetSize(1);
        // A point table has no stored geometry: the two coordinate columns become one part with
        // one point, and the extent shrinks to that point.
        m_X[0] = VariantToDouble(At(m_Row, CurrentColumn("$$$X$$$")));
        m_Y[0] = VariantToDouble(At(m_Row, CurrentColumn("$$$Y$$$")));
        m_dFeatXmin = m_dFeatXmax = m_X[0];
        m_dFeatYmin = m_dFeatYmax = m_Y[0];
        m_PartSizes.SetSize(1);
        m_PartSizes[0] = 1;
        m_nParts = m_nPoints = 1;
        SetArraySize();
        return 1;
    }
    if (m_FeatureType == FEATURE_NONE) return 0;
    const int column = CurrentColumn(m_strGeometryField);
    const COleVariant geometry = At(m_Row, column);
    const std::vector<uint8_t>* bytes = nullptr;
    if (geometry.vt == (VT_ARRAY | VT_UI1)) bytes = &geometry.bytes;
    // Cleared here because they are copied below just when the geometry has them; otherwise the
    // values of the previous feature would remain.
    m_Z.RemoveAll();
    m_M.RemoveAll();
    if (!bytes || bytes->empty()) {
        // No geometry stored: a feature without parts or vertices.
        m_dFeatXmin = m_dFeatYmin = m_dFeatXmax = m_dFeatYmax = 0;
        m_dFeatZmin = m_dFeatZmax = m_dFeatMmin = m_dFeatMmax = 0;
        SetArraySize();
        return 1;
    }
    GeoDatabaseBlobGeometry g;
    if (!GeoDatabaseDecodeBlob(bytes->data(), bytes->size(), g)) {
        // The counts are still 0, so this empties the arrays instead of leaving the last feature
        // in them.
        SetArraySize();
        return 0;
    }
    m_nParts = g.parts.GetSize();
    m_nPoints = g.X.GetSize();
    m_PartSizes.Copy(g.parts);
    m_X.Copy(g.X);
    m_Y.Copy(g.Y);
    if (!g.Z.IsEmpty()) m_Z.Copy(g.Z);
    if (!g.M.IsEmpty()) m_M.Copy(g.M);
    m_dFeatXmin = g.xmin;
    m_dFeatYmin = g.ymin;
    m_dFeatXmax = g.xmax;
    m_dFeatYmax = g.ymax;
    m_dFeatZmin = g.zmin;
    m_dFeatZmax = g.zmax;
    m_dFeatMmin = g.mmin;
    m_dFeatMmax = g.mmax;
    SetArraySize();
    return 1;
}

// --- the candidate query ---------------------------------------------------------

BOOL CGeoDatabaseReader::FilterFeature(double xmin, double ymin, double xmax, double ymax, int ascending)
{
    // Picks the cheapest statement for the window: coordinates for a point table, no window test
    // when everything is covered, grid columns of the source, an id list from the index table, or
    // a join with it. Apart from the first, the window forms compare grid cells, so callers still
    // test the geometry. Callers that stop at the first hit pass 0 for ascending, which gives them
    // the highest OBJECTID first in the ordered statements.
    const char* order = ascending ? "" : " DESC";
    const CString src = Quote(m_strSource);
    const bool filtered = FilterUsable();
    CString sql;
    // Twenty significant digits are more than the 17 a double needs to be read back unchanged, so
    // the bounds do not shift on their way through the text.
    if (m_bPointTable) {
        if (filtered)
            sql.Format("SELECT * FROM %s WHERE ( %s ) AND [$$$X$$$] <= %.20G AND [$$$X$$$] >= %.20G AND [$$$Y$$$] <= "
                       "%.20G AND [$$$Y$$$] >= %.20G ORDER BY OBJECTID%s",
                       src.c_str(), m_strFilter.c_str(), xmax, xmin, ymax, ymin, order);
        else
            sql.Format("SELECT * FROM %s WHERE [$$$X$$$] <= %.20G AND [$$$X$$$] >= %.20G AND [$$$Y$$$] <= %.20G AND "
                       "[$$$Y$$$] >= %.20G ORDER BY OBJECTID%s",
                       src.c_str(), xmax, xmin, ymax, ymin, order);
        return OpenQuery(sql);
    }
    // With a filter extent of 0 to 100 on both axes, a window from -5 to 200 covers it, and a grid
    // test could exclude nothing.
    if (xmin <= m_dFilterXmin && xmax >= m_dFilterXmax && ymin <= m_dFilterYmin && ymax >= m_dFilterYmax) {
        sql = "SELECT * FROM " + src;
        // The filter stands alone here; in the statements below it is joined with AND and needs
        // its parentheses.
        if (filtered) sql += " WHERE " + m_strFilter;
        sql += " ORDER BY OBJECTID";
        sql += order;
        return OpenQuery(sql);
    }
    long gx1, gy1, gx2, gy2;
    WindowCells(m_dGridOriginX, m_dGridOriginY, m_dGridSize, xmin, ymin, xmax, ymax, gx1, gy1, gx2, gy2);
    // Two ranges overlap when each starts no later than the other ends. For window cells 3 to 5, a
    // feature in cells 5 to 8 passes since 5 <= 5 and 8 >= 3, and one in cells 6 to 8 does not.
    if (m_bGridColumns) {
        if (filtered)
            sql.Format("SELECT * FROM %s WHERE ( %s ) AND MinGX <= %ld AND MaxGX >= %ld AND MinGY <= %ld AND MaxGY >= "
                       "%ld ORDER BY OBJECTID%s",
                       src.c_str(), m_strFilter.c_str(), gx2, gx1, gy2, gy1, order);
        else
            sql.Format("SELECT * FROM %s WHERE MinGX <= %ld AND MaxGX >= %ld AND MinGY <= %ld AND MaxGY >= %ld ORDER BY "
                       "OBJECTID%s",
                       src.c_str(), gx2, gx1, gy2, gy1, order);
        return OpenQuery(sql);
    }
    const CString idx = IndexTable();
    // For large classes and small windows the ids are read from the index table first and the
    // features fetched by list, without a join. A difference of 4 means five cells: columns 10 to
    // 14 qualify, 10 to 15 do not.
    if (m_nTotalCount >= 50000 && gx2 - gx1 <= 4 && gy2 - gy1 <= 4) {
        sql.Format("SELECT IndexedObjectID FROM %s WHERE MinGX <= %ld AND MaxGX >= %ld AND MinGY <= %ld AND MaxGY >= %ld "
                   "ORDER BY IndexedObjectID",
                   idx.c_str(), gx2, gx1, gy2, gy1);
        if (!OpenQuery(sql)) return FALSE;
        CString list;
        while (m_bRowValid) {
            if (!list.IsEmpty()) list += ",";
            list += VariantToString(At(m_Row, 0));
            NextFeature();
        }
        // Ends the id query before its text list is used for the second one. An empty list returns
        // FALSE, since IN with nothing between the parentheses is not valid SQL; callers take that
        // as no candidates.
        CloseQuery();
        if (list.IsEmpty()) return FALSE;
        sql.Format("SELECT * FROM %s WHERE OBJECTID IN ( %s )", src.c_str(), list.c_str());
        if (filtered) sql += " AND ( " + m_strFilter + " )";
        return OpenQuery(sql);
    }
    const char* s = src.c_str();
    const char* i = idx.c_str();
    if (filtered)
        sql.Format("SELECT %s.* FROM %s INNER JOIN %s ON %s.[OBJECTID] = %s.[IndexedObjectId] WHERE ( %s ) AND "
                   "%s.[MinGX] <= %ld AND %s.[MaxGX] >= %ld AND %s.[MinGY] <= %ld AND %s.[MaxGY] >= %ld ORDER BY "
                   "OBJECTID%s",
                   s, s, i, s, i, m_strFilter.c_str(), i, gx2, i, gx1, i, gy2, i, gy1, order);
    else
        sql.Format("SELECT %s.* FROM %s INNER JOIN %s ON %s.[OBJECTID] = %s.[IndexedObjectId] WHERE %s.[MinGX] <= %ld "
                   "AND %s.[MaxGX] >= %ld AND %s.[MinGY] <= %ld AND %s.[MaxGY] >= %ld ORDER BY OBJECTID%s",
                   s, s, i, s, i, i, gx2, i, gx1, i, gy2, i, gy1, order);
    return OpenQuery(sql);
}

int CGeoDatabaseReader::SetFilter(const char* whereClause)
{
    // A filter is ANDed into every query: only one condition is taken, and a
    // refused text leaves the reader as it was.
    if (whereClause && !GeoDatabaseIsOneCondition(whereClause)) return 0;
    // Starts again from the full count, so that a new filter does not build on the count of the
    // previous one.
    m_nCurrentCount = m_nTotalCount;
    m_bFastFilter = false;
    CString text = whereClause ? whereClause : "";
    // Removing the filter puts the filter extent back to the class extent, the state that Open
    // leaves.
    auto clear = [&] {
        m_bFilterActive = 0;
        m_strFilter.Empty();
        m_dFilterXmin = m_dXmin;
        m_dFilterYmin = m_dYmin;
        m_dFilterXmax = m_dXmax;
        m_dFilterYmax = m_dYmax;
        return 1;
    };
    if (text.IsEmpty()) return clear();
    // A newline at the end is the caller's sign for a quick filter. It is cut off, and the
    // measuring queries below are skipped, so m_nCurrentCount keeps the full count instead of the
    // number of matches.
    if (text[text.GetLength() - 1] == '\n') {
        m_bFastFilter = true;
        text = text.Left(text.GetLength() - 1);
    }
    if (text.IsEmpty()) return clear();
    m_bFilterActive = 1;
    m_strFilter = text;
    if (!m_bFastFilter) {
        double x1, y1, x2, y2;
        // A tighter extent helps later searches: if the matches lie within 10 to 20, a window from
        // 0 to 50 already covers them and FilterFeature can leave out the grid test.
        if (CalculateExtents(text, &x1, &y1, &x2, &y2)) {
            m_dFilterXmin = x1;
            m_dFilterYmin = y1;
            m_dFilterXmax = x2;
            m_dFilterYmax = y2;
        }
        long count = 0;
        if (CalculateNumFeatures(text, &count)) m_nCurrentCount = count;
    }
    return 1;
}

// --- searches ----------------------------------------------------------------------

template <class Visit>
void CGeoDatabaseReader::WalkCandidates(Visit visit)
{
    // Runs the visitor on the current row and moves on until the visitor returns false or the rows
    // end, and then closes the query on both ways out. The visitor may read the current row but
    // must not start another query on this reader, as that would replace the cursor being walked.
    while (m_bRowValid) {
        if (!visit(GetObjectID())) break;
        if (!NextFeature()) break;
    }
    CloseQuery();
}

void CGeoDatabaseReader::RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                     ORX_RangeSearchMode mode, void* user)
{
    // A count of 0 ends the search before any statement is sent.
    if (!m_bOpen || !client || m_nCurrentCount <= 0) return;
    if (!FilterFeature(xmin, ymin, xmax, ymax, 1)) return;
    // A zero result from ReadFeature_World ends the walk early.
    WalkCandidates([&](int id) { return ReadFeature_World(client, user, id, mode) ? true : false; });
}

void CGeoDatabaseReader::RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                     double ymin, double xmax, double ymax, void* user, int)
{
    if (!m_bOpen || !client || m_nCurrentCount <= 0) return;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    const ClippingScope clipping;
    // Reset here so that a failure from an earlier call does not cause a reconnect after this one.
    m_bDatabaseError = false;
    SetAdoTraceComment("CGeoDatabaseReader::RangeSearch");
    try {
        if (FilterFeature(xmin, ymin, xmax, ymax, 1)) {
            SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
            WalkCandidates([&](int id) { return ReadFeature_Video(client, user, id) ? true : false; });
        }
    } catch (const CAdoException&) {
        // Noted and not passed on: the search ends with what it has delivered so far, and the
        // reconnect below follows.
        m_bDatabaseError = true;
    }
    SetAdoTraceComment(CString());
    CloseQuery();
    // A failed database call (reported, thrown or not) leaves a connection
    // that may be gone: the next call starts on a fresh one.
    if (m_bDatabaseError) {
        // Copies, since Close empties the members that Open needs.
        CGeoDatabaseConnectInfo info = m_Info;
        CString name = m_strClass;
        const CString source = m_strSource;
        Close();
        Open(info, name, source);
    }
}

int CGeoDatabaseReader::Identify(COrbalDatasetClient* client, double, double, double, double, double x, double y,
                                 double tolerance, void* user)
{
    if (!m_bOpen) return 0;
    // The window is a square around the point: x 100, y 50 and tolerance 2 give 98 to 102 by 48 to
    // 52. The four unnamed view bounds play no part. The walk stops at the first feature that
    // reports a hit.
    if (!FilterFeature(x - tolerance, y - tolerance, x + tolerance, y + tolerance, 0)) return 0;
    int hit = 0;
    WalkCandidates([&](int id) {
        hit = IdentifyFeature_World(client, user, x, y, tolerance, id) ? 1 : 0;
        return hit == 0;
    });
    return hit;
}

int CGeoDatabaseReader::Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                 double ymin, double xmax, double ymax, double x, double y, double tolerance,
                                 void* user, int)
{
    if (!m_bOpen) return 0;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    // Placed before the query so that the early return below also ends the clipping. The clipping
    // uses the whole view, the candidate query just the square around the point.
    const ClippingScope clipping;
    if (!FilterFeature(x - tolerance, y - tolerance, x + tolerance, y + tolerance, 0)) return 0;
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    int hit = 0;
    WalkCandidates([&](int id) {
        hit = IdentifyFeature_Video(client, user, x, y, tolerance, id) ? 1 : 0;
        return hit == 0;
    });
    return hit;
}

int CGeoDatabaseReader::IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode,
                                           void* user)
{
    if (!m_bOpen || !client) return 0;
    CString sql;
    // The filter applies to a look-up by id too: a feature that exists but is filtered out gives
    // 0, the same as a missing one.
    if (FilterUsable())
        sql.Format("SELECT * FROM %s WHERE ( %s ) AND ( [OBJECTID] = ? )", Quote(m_strSource).c_str(),
                   m_strFilter.c_str());
    else
        sql.Format("SELECT * FROM %s WHERE [OBJECTID] = ?", Quote(m_strSource).c_str());
    if (!OpenQuery(sql, {COleVariant(long(objectId))})) return 0;
    int answer = 0;
    if (m_bRowValid && ReadFeature()) {
        // For these two modes the client's own answer is returned; another mode leaves the answer
        // at 0.
        if (mode == ORX_SEARCH_GEOMETRY)
            answer = client->Orbal_FeatureWorld(user, objectId, m_FeatureType, m_X, m_Y, m_M, m_Z, m_PartSizes,
                                                m_nParts);
        else if (mode == ORX_SEARCH_EXTENT)
            answer = client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                                 m_dFeatYmax);
    }
    CloseQuery();
    return answer;
}

int CGeoDatabaseReader::IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight,
                                           double xmin, double ymin, double xmax, double ymax, int objectId,
                                           void* user)
{
    if (!m_bOpen || !client) return 0;
    CString sql;
    if (FilterUsable())
        sql.Format("SELECT * FROM %s WHERE ( %s ) AND ( [OBJECTID] = ? )", Quote(m_strSource).c_str(),
                   m_strFilter.c_str());
    else
        sql.Format("SELECT * FROM %s WHERE [OBJECTID] = ?", Quote(m_strSource).c_str());
    if (!OpenQuery(sql, {COleVariant(long(objectId))})) return 0;
    // Started after the query has succeeded, so the failing return above has no clipping to end.
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    const ClippingScope clipping;
    const int answer = m_bRowValid ? (ReadFeature_Video(client, user, objectId) ? 1 : 0) : 0;
    CloseQuery();
    return answer;
}

int CGeoDatabaseReader::SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user)
{
    if (!m_bOpen) return 0;
    if (!FilterFeature(x - tolerance, y - tolerance, x + tolerance, y + tolerance, 0)) return 0;
    int hit = 0;
    WalkCandidates([&](int id) {
        // The same first-hit walk as in Identify, with the selection test in place of the identify
        // test.
        hit = TestFeatureSelectByPoint(client, user, x, y, tolerance, id) ? 1 : 0;
        return hit == 0;
    });
    return hit;
}

int CGeoDatabaseReader::SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                     ORX_SelectionModeEnum mode, void* user)
{
    if (!m_bOpen) return 0;
    if (!FilterFeature(xmin, ymin, xmax, ymax, 1)) return 0;
    // The rectangle becomes a closed ring of five points, the first repeated at the end, so that
    // the polygon test can be used for it as well.
    double X[5] = {xmin, xmax, xmax, xmin, xmin};
    double Y[5] = {ymin, ymin, ymax, ymax, ymin};
    int counts[1] = {5};
    int any = 0;
    WalkCandidates([&](int id) {
        if (TestFeatureSelectByPolygon(client, user, X, Y, counts, 1, xmin, ymin, xmax, ymax, mode, id)) any = 1;
        // Goes on after a hit: the client is to hear of each selected feature, and the return
        // value just says whether there was one.
        return true;
    });
    return any;
}

int CGeoDatabaseReader::SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes,
                                        int partCount, ORX_SelectionModeEnum mode, void* user)
{
    if (!m_bOpen || !X || !Y || !partSizes || partCount <= 0) return 0;
    double xmin, ymin, xmax, ymax;
    // The bounding box of all parts selects the candidates; the polygon itself is tested feature
    // by feature in the walk. The coordinates of the parts follow one another in X and Y, and
    // partSizes holds the number of points of each.
    CalculateFeatureBoundingBox(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    if (!FilterFeature(xmin, ymin, xmax, ymax, 1)) return 0;
    int any = 0;
    WalkCandidates([&](int id) {
        if (TestFeatureSelectByPolygon(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, mode, id))
            any = 1;
        return true;
    });
    return any;
}

int CGeoDatabaseReader::SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                                    double distance, void* user)
{
    if (!m_bOpen || !X || !Y || !partSizes || partCount <= 0) return 0;
    double xmin, ymin, xmax, ymax;
    CalculateFeatureBoundingBox(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    if (!FilterFeature(xmin, ymin, xmax, ymax, 1)) return 0;
    int any = 0;
    WalkCandidates([&](int id) {
        if (TestFeatureSelectByArc(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, distance, id))
            any = 1;
        return true;
    });
    return any;
}

int CGeoDatabaseReader::SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user)
{
    if (!m_bOpen || !client || !whereClause || !GeoDatabaseIsOneCondition(whereClause)) return 0;
    // Copied because the placeholder QZVELKUNIQUEID, by which a caller can mean the id column, is
    // replaced by OBJECTID in the text.
    CString where = whereClause;
    where.Replace("QZVELKUNIQUEID", "OBJECTID");
    CString sql;
    if (FilterUsable())
        sql.Format("SELECT * FROM %s WHERE ( %s ) AND ( %s ) ORDER BY OBJECTID", Quote(m_strSource).c_str(),
                   m_strFilter.c_str(), where.c_str());
    else
        sql.Format("SELECT * FROM %s WHERE %s ORDER BY OBJECTID", Quote(m_strSource).c_str(), where.c_str());
    if (!OpenQuery(sql)) return 0;
    int any = 0;
    WalkCandidates([&](int id) {
        // Features whose geometry cannot be decoded are passed over. The client's answer is not
        // looked at, so it cannot end the walk.
        if (ReadFeature()) {
            client->Orbal_FeatureExtent(user, id, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax);
            any = 1;
        }
        return true;
    });
    return any;
}

int CGeoDatabaseReader::FindNearest(double x, double y, double tolerance, double* distance)
{
    if (!m_bOpen) return -1;
    if (!FilterFeature(x - tolerance, y - tolerance, x + tolerance, y + tolerance, 0)) return 0;
    int best = -1;
    double bestDistance = 1e300;
    WalkCandidates([&](int id) {
        const double d = CalculateFeatureDistance(x, y);
        // A strict comparison keeps the earlier candidate on a tie. The tolerance does no more
        // than choose candidates: with tolerance 2, a point in the corner of the square is about
        // 2.83 away and still counts, so a caller that needs a strict radius compares the returned
        // distance. It stays 1e300 when nothing was found.
        if (d < bestDistance) {
            bestDistance = d;
            best = id;
        }
        return true;
    });
    if (distance) *distance = bestDistance;
    return best;
}

int CGeoDatabaseReader::CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax,
                                         double* ymax)
{
    if (!m_bOpen || !xmin || !ymin || !xmax || !ymax) return 0;
    *xmin = m_dXmin;
    *ymin = m_dYmin;
    *xmax = m_dXmax;
    *ymax = m_dYmax;
    // The outputs already hold the class extent at this point, so having no clause needs no query.
    // The preset values are also what remains when the grid query further down gives no result.
    if (!whereClause || !*whereClause) {
        CloseQuery();
        return 1;
    }
    if (!GeoDatabaseIsOneCondition(whereClause)) return 0;
    const CString src = Quote(m_strSource);
    const CString where = whereClause;
    std::vector<std::vector<COleVariant>> rows;
    // Up to ten matches are measured exactly by reading their geometries; more are estimated from
    // the grid index. With no match, the box keeps its start values and is inverted. Used as a
    // filter extent, such a box is covered by any finite window, so FilterFeature takes its plain
    // query.
    if (QueryAll("SELECT count(OBJECTID) FROM " + src + " WHERE ( " + where + " )", {}, rows) && !rows.empty() &&
        VariantToLong(rows[0][0]) <= 10) {
        if (OpenQuery("SELECT * FROM " + src + " WHERE ( " + where + " )")) {
            *xmin = *ymin = DBL_MAX;
            *xmax = *ymax = -DBL_MAX;
            WalkCandidates([&](int) {
                // Rows without points are left out, because their extent of zeros would pull the
                // box toward the origin.
                if (ReadFeature() && m_nPoints > 0) {
                    *xmin = std::min(*xmin, m_dFeatXmin);
                    *ymin = std::min(*ymin, m_dFeatYmin);
                    *xmax = std::max(*xmax, m_dFeatXmax);
                    *ymax = std::max(*ymax, m_dFeatYmax);
                }
                return true;
            });
            return 1;
        }
    }
    // A point table has no grid index to estimate from, so the preset class extent stands.
    if (m_bPointTable) {
        CloseQuery();
        return 1;
    }
    const CString idx = IndexTable();
    const char* s = src.c_str();
    const char* i = idx.c_str();
    CString sql;
    sql.Format("SELECT min(%s.[MinGX]), min(%s.[MinGY]), max(%s.[MaxGX]), max(%s.[MaxGY]) FROM %s INNER JOIN %s ON "
               "%s.[OBJECTID] = %s.[IndexedObjectId] WHERE ( %s )",
               i, i, i, i, s, i, s, i, where.c_str());
    if (!QueryAll(sql, {}, rows) || rows.empty() || rows[0][0].IsNull()) {
        CloseQuery();
        return 1;
    }
    const long gx1 = VariantToLong(rows[0][0]), gy1 = VariantToLong(rows[0][1]);
    const long gx2 = VariantToLong(rows[0][2]), gy2 = VariantToLong(rows[0][3]);
    // Cells are turned back into coordinates, with the upper bound at the far side of the last
    // cell. With origin 100 and size 10, cells 2 to 7 give 120 to 180.
    const double ox = m_dGridOriginX, oy = m_dGridOriginY, sz = m_dGridSize;
    *xmin = gx1 * sz + ox;
    *ymin = gy1 * sz + oy;
    *xmax = (gx2 + 1) * sz + ox;
    *ymax = (gy2 + 1) * sz + oy;
    auto refine = [&](const char* column, long cell, double* out, bool low) {
        CString q;
        q.Format("SELECT %s.* FROM %s INNER JOIN %s ON %s.[OBJECTID] = %s.[IndexedObjectId] WHERE ( %s.[%s] = %ld ) "
                 "AND ( %s )",
                 s, s, i, s, i, i, column, cell, where.c_str());
        *out = low ? 1e300 : -1e300;
        if (!OpenQuery(q)) return;
        WalkCandidates([&](int) {
            if (ReadFeature() && m_nPoints > 0) {
                if (low) *out = std::min(*out, column[3] == 'X' ? m_dFeatXmin : m_dFeatYmin);
                else *out = std::max(*out, column[3] == 'X' ? m_dFeatXmax : m_dFeatYmax);
            }
            return true;
        });
    };
    if (gx2 - gx1 < 10) {
        refine("MinGX", gx1, xmin, true);
        refine("MaxGX", gx2, xmax, false);
    }
    if (gy2 - gy1 < 10) {
        refine("MinGY", gy1, ymin, true);
        refine("MaxGY", gy2, ymax, false);
    }
    CloseQuery();
    return 1;
}

int CGeoDatabaseReader::CalculateNumFeatures(const char* whereClause, long* count)
{
    if (!m_bOpen || !count) return 0;
    *count = m_nTotalCount;
    // Without a clause the total counted earlier is the answer and no statement is sent.
    if (whereClause && *whereClause) {
        if (!GeoDatabaseIsOneCondition(whereClause)) return 0;
        std::vector<std::vector<COleVariant>> rows;
        if (QueryAll("SELECT Count(OBJECTID) FROM " + Quote(m_strSource) + " WHERE ( " + whereClause + " )", {},
                     rows) &&
            !rows.empty())
            *count = VariantToLong(rows[0][0]);
    }
    CloseQuery();
    return 1;
}

// Gives the position in the field list, or -1 for an unknown or null name, which the index
// overloads refuse in turn. The type and size look-ups ask for exact case, the look-ups of values
// do not.
int CGeoDatabaseReader::FieldIndex(const char* name, bool exactCase) const
{
    if (!name) return -1;
    for (int i = 0; i < m_FieldNames.GetSize(); ++i)
        if (exactCase ? m_FieldNames[i].Compare(name) == 0 : m_FieldNames[i].CompareNoCase(name) == 0) return i;
    return -1;
}

int CGeoDatabaseReader::Find(CStringArray& fieldNames, const char* text, int substring, int, int collectValues,
                             const char* whereClause, CStringArray& values, CArray<int>& objectIds)
{
    values.RemoveAll();
    objectIds.RemoveAll();
    if (!m_bOpen || fieldNames.GetSize() == 0) return 0;
    // Field names go into the statement: only the class's own columns.
    for (int f = 0; f < fieldNames.GetSize(); ++f)
        if (FieldIndex(fieldNames[f], false) < 0) return 0;
    if (whereClause && *whereClause && !GeoDatabaseIsOneCondition(whereClause)) return 0;
    CString sql = "SELECT [OBJECTID] ";
    for (int f = 0; f < fieldNames.GetSize(); ++f) sql += ", " + Quote(fieldNames[f]);
    sql += " FROM " + Quote(m_strSource) + " WHERE ( ";
    std::vector<COleVariant> params;
    // The text goes in as a LIKE pattern: ab becomes %ab% for a substring search and stays ab
    // otherwise. It is bound once per field, since each field has its own placeholder.
    const CString pattern = substring ? CString("%") + (text ? text : "") + "%" : CString(text ? text : "");
    for (int f = 0; f < fieldNames.GetSize(); ++f) {
        if (f) sql += " OR ";
        // PostgreSQL has no LIKE on numbers: the value is compared as its text,
        // as SQL Server does by itself.
        const bool pg = GeoDatabaseDialect(m_pConnection->m_Connection) == vortana::db::SqlDialect::Postgres;
        const CString column = pg ? "CAST(" + Quote(fieldNames[f]) + " AS TEXT)" : Quote(fieldNames[f]);
        // The fields are joined with OR inside one outer pair of parentheses, so the filter and
        // the extra clause added below restrict the whole group.
        sql += " ( " + column + " like ? ) ";
        params.emplace_back(pattern);
    }
    sql += " ) ";
    if (FilterUsable()) sql += " AND ( " + m_strFilter + " ) ";
    if (whereClause && *whereClause) sql += CString(" AND ( ") + whereClause + " ) ";
    sql += " ORDER BY [OBJECTID]";
    if (!OpenQuery(sql, params)) return 0;
    std::set<std::string> seen;
    WalkCandidates([&](int id) {
        CString v;
        for (int f = 0; f < fieldNames.GetSize(); ++f) {
            if (f) v += "#";
            // Column 0 is OBJECTID, hence the shift by one. The values of all asked fields are
            // joined, not just of those that matched: A and B give A#B.
            v += VariantToString(At(m_Row, f + 1));
        }
        // With collectValues set each matching row is kept; otherwise just the first row for each
        // joined text. Values and ids are added together, so equal positions belong to the same
        // feature.
        if (collectValues || seen.insert(v.str()).second) {
            values.Add(v);
            objectIds.Add(id);
        }
        return true;
    });
    return 1;
}

// --- fields ---------------------------------------------------------------------

BOOL CGeoDatabaseReader::GetFields(CArray<_ADO_FIELD>& fields)
{
    if (!m_bOpen) return FALSE;
    fields.Copy(m_Fields);
    return TRUE;
}

int CGeoDatabaseReader::GetFieldNames(CStringArray& names)
{
    names.RemoveAll();
    for (int i = 0; i < m_FieldNames.GetSize(); ++i) names.Add(m_FieldNames[i]);
    return 1;
}

CString CGeoDatabaseReader::GetFieldName(int index)
{
    return index >= 0 && index < m_FieldNames.GetSize() ? m_FieldNames[index] : CString();
}

// An unknown or null name becomes index -1, for which the other overload returns ORX_adEmpty.
ORX_DataTypeEnum CGeoDatabaseReader::GetFieldType(const char* name) { return GetFieldType(FieldIndex(name, true)); }

ORX_DataTypeEnum CGeoDatabaseReader::GetFieldType(int index)
{
    return index >= 0 && static_cast<size_t>(index) < m_FieldTypes.size() ? m_FieldTypes[static_cast<size_t>(index)]
                                                                           : ORX_adEmpty;
}

int CGeoDatabaseReader::GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision,
                                     unsigned* scale)
{
    return GetFieldSize(FieldIndex(name, true), size, definedSize, precision, scale);
}

int CGeoDatabaseReader::GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale)
{
    if (index < 0 || static_cast<size_t>(index) >= m_FieldSizes.size()) return 0;
    const SizeValues& s = m_FieldSizes[static_cast<size_t>(index)];
    if (size) *size = s.defined;
    if (definedSize) *definedSize = s.actual;
    if (precision) *precision = s.scale;
    if (scale) *scale = s.precision;
    return 1;
}

int CGeoDatabaseReader::ReadArrayObjectID(CArray<int>& ids)
{
    ids.RemoveAll();
    if (!m_bOpen) return 0;
    // Counted anew during the walk, so the count agrees with the ids handed out.
    m_nCurrentCount = 0;
    CString sql = "SELECT OBJECTID FROM " + Quote(m_strSource);
    if (FilterUsable()) sql += " WHERE ( " + m_strFilter + " )";
    sql += " ORDER BY OBJECTID";
    const BOOL ok = OpenQuery(sql);
    if (!ok) return 0;
    WalkCandidates([&](int id) {
        ids.Add(id);
        ++m_nCurrentCount;
        return true;
    });
    // Without a filter the walk has seen the whole source, so the total is brought up to date as
    // well.
    if (!FilterUsable()) m_nTotalCount = m_nCurrentCount;
    return 1;
}

BOOL CGeoDatabaseReader::AttributesFindFeature(int objectId)
{
    if (!m_bOpen) return FALSE;
    // Puts the reader on one feature by id, without applying the filter. It replaces the running
    // query and leaves the new one open on the found row, so callers read the row first and call
    // CloseQuery afterwards.
    if (!OpenQuery("SELECT * FROM " + Quote(m_strSource) + " WHERE OBJECTID = ?", {COleVariant(long(objectId))}))
        return FALSE;
    return m_bRowValid ? TRUE : FALSE;
}

int CGeoDatabaseReader::ReadCurrentAttributes(CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    if (!m_bRowValid) return 0;
    for (size_t i = 0; i < m_CursorFields.size() && i < m_Row.size(); ++i)
        if (!IsSystemColumn(m_CursorFields[i].name)) values.SetAt(m_CursorFields[i].name, m_Row[i]);
    return 1;
}

int CGeoDatabaseReader::ReadCurrentAttributes(CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!m_bRowValid) return 0;
    for (size_t i = 0; i < m_CursorFields.size() && i < m_Row.size(); ++i)
        if (!IsSystemColumn(m_CursorFields[i].name)) values.Add(m_Row[i]);
    return 1;
}

// The look-ups by id keep every column: their indexes are those of GetFieldNames.
int CGeoDatabaseReader::ReadAttributes(int objectId, CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    if (!AttributesFindFeature(objectId)) return 0;
    for (size_t i = 0; i < m_CursorFields.size() && i < m_Row.size(); ++i) values.SetAt(m_CursorFields[i].name, m_Row[i]);
    CloseQuery();
    return 1;
}

int CGeoDatabaseReader::ReadAttributes(int objectId, CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!AttributesFindFeature(objectId)) return 0;
    for (size_t i = 0; i < m_Row.size(); ++i) values.Add(m_Row[i]);
    CloseQuery();
    return 1;
}

COleVariant& CGeoDatabaseReader::GetFieldValue(int objectId, const char* name)
{
    // One value per overload, shared by every reader: callers copy it.
    static COleVariant shared;
    // The next call overwrites the value, so two results cannot be compared through the returned
    // references.
    shared = COleVariant(GetFieldValue(objectId, FieldIndex(name, false)));
    return shared;
}

COleVariant& CGeoDatabaseReader::GetFieldValue(int objectId, int index)
{
    // One value shared by every reader: callers copy it.
    static COleVariant shared;
    shared = COleVariant();
    if (!m_bOpen || index < 0 || index >= m_FieldNames.GetSize()) return shared;
    // If the cursor is already on the feature, the value comes from the current row and a walk in
    // progress is not disturbed. Otherwise the cache is asked, and then a query that ends such a
    // walk.
    if (OnRecord(objectId)) {
        shared = At(m_Row, CurrentColumn(m_FieldNames[index]));
        return shared;
    }
    // Field index and id share one 64-bit key: field 2 and id 5 give 2 * 4294967296 + 5 =
    // 8589934597. An id has 32 bits, so two different pairs cannot give the same key.
    const long long key = static_cast<long long>(index) * 4294967296LL + static_cast<long long>(objectId);
    if (m_ValueCache.Lookup(key, shared)) return shared;
    if (AttributesFindFeature(objectId)) shared = At(m_Row, CurrentColumn(m_FieldNames[index]));
    CloseQuery();
    return shared;
}

void CGeoDatabaseReader::GetFieldValueHint(CArray<int>& objectIds, CArray<int>& fieldIndexes)
{
    // Each call replaces the previous hint. The cache is a snapshot: later changes in the database
    // are not seen through it until the next hint or until the reader is closed.
    m_ValueCache.RemoveAll();
    if (!m_bOpen || objectIds.GetSize() == 0 || fieldIndexes.GetSize() == 0) return;
    // Only the class's own columns are asked for; other indexes are left out.
    CString columns = "OBJECTID";
    std::vector<int> asked;
    for (int f = 0; f < fieldIndexes.GetSize(); ++f) {
        const int i = fieldIndexes[f];
        if (i < 0 || i >= m_FieldNames.GetSize()) continue;
        columns += ", " + Quote(m_FieldNames[i]);
        // Remembers which field stands behind each selected column, because skipped indexes make
        // the positions differ.
        asked.push_back(i);
    }
    if (asked.empty()) return;
    // In runs of 990 ids: the IN lists stay within every engine's limits.
    for (int start = 0; start < objectIds.GetSize(); start += 990) {
        CString list;
        for (int k = start; k < objectIds.GetSize() && k < start + 990; ++k) {
            if (!list.IsEmpty()) list += ",";
            list.AppendFormat("%d", objectIds[k]);
        }
        if (!OpenQuery("SELECT " + columns + " FROM " + Quote(m_strSource) + " WHERE OBJECTID IN ( " + list + " )"))
            break;
        // Stores the values under the keys GetFieldValue looks up. For 2000 ids this runs three
        // times, with 990, 990 and 20 ids. An id without a row gets no entry, and GetFieldValue
        // then runs its own query for it.
        WalkCandidates([&](int id) {
            for (size_t f = 0; f < asked.size(); ++f)
                m_ValueCache.SetAt(static_cast<long long>(asked[f]) * 4294967296LL + id,
                                   At(m_Row, static_cast<int>(f) + 1));
            return true;
        });
    }
}

bool CGeoDatabaseReader::OnRecord(int objectId)
{
    // The test for the column matters: a statement that does not select OBJECTID gives no usable
    // id, and its row must not be taken for the record asked for.
    return m_bRowValid && CurrentColumn("OBJECTID") >= 0 && GetObjectID() == objectId;
}

bool CGeoDatabaseReader::FindRecord(int objectId)
{
    // Tries the current row first and runs a query just when it is a different feature. The record
    // stays open afterwards, so asking for the size and then for the value of one feature needs
    // one query.
    return OnRecord(objectId) || AttributesFindFeature(objectId);
}

double CGeoDatabaseReader::CurrentDimension()
{
    // The measure stored by the database is preferred to one computed from the geometry.
    const int column = CurrentColumn(m_FeatureType == FEATURE_LINE ? "Shape_Length" : "Shape_Area");
    if (column >= 0) return VariantToDouble(At(m_Row, column));
    // A class without the measure column: the measure of the geometry.
    return ReadFeature() ? ReadFeature_GetDimension() : 0.0;
}

double CGeoDatabaseReader::GetFeatureDimension(int objectId)
{
    if (!m_bOpen || m_FeatureType == FEATURE_POINT) return 0.0;
    // Three sources in order of cost: the current row, the cache filled by
    // GetFeatureDimensionHint, and a query by id, which ends a walk in progress. A value found by
    // that query is not added to the cache.
    if (OnRecord(objectId)) return CurrentDimension();
    double d = 0;
    if (m_DimensionCache.Lookup(objectId, d)) return d;
    if (!AttributesFindFeature(objectId)) return 0.0;
    d = CurrentDimension();
    CloseQuery();
    return d;
}

void CGeoDatabaseReader::GetFeatureDimensionHint(CArray<int>& objectIds)
{
    m_DimensionCache.RemoveAll();
    if (!m_bOpen || (m_FeatureType != FEATURE_LINE && m_FeatureType != FEATURE_POLYGON)) return;
    const char* measure = m_FeatureType == FEATURE_LINE ? "SHAPE_LENGTH" : "SHAPE_AREA";
    const bool hasColumn = FieldIndex(measure, false) >= 0;
    // With a measure column two columns are enough; without one the whole row is fetched, because
    // CurrentDimension then has to decode the geometry.
    const CString prefix = CString("SELECT ") + (hasColumn ? CString("OBJECTID, ") + measure : CString("*")) +
                           " FROM " + Quote(m_strSource) + " WHERE OBJECTID IN ( ";
    AdoQuietScope quiet;  // errors end a batch silently
    for (int start = 0; start < objectIds.GetSize(); start += 990) {
        CString list;
        for (int k = start; k < objectIds.GetSize() && k < start + 990; ++k) {
            if (!list.IsEmpty()) list += ",";
            list.AppendFormat("%d", objectIds[k]);
        }
        if (!OpenQuery(prefix + list + " )")) continue;
        WalkCandidates([&](int id) {
            // Column 1 is the measure in the two-column form of the statement.
            m_DimensionCache.SetAt(id, hasColumn ? VariantToDouble(At(m_Row, 1)) : CurrentDimension());
            return true;
        });
    }
}

long CGeoDatabaseReader::GetBinaryFieldSize(int objectId, const char* name)
{
    if (!m_bOpen || !name || m_CursorFields.empty()) return 0;
    const int column = CurrentColumn(name);
    return column < 0 ? 0 : GetBinaryFieldSize(objectId, column);
}

long CGeoDatabaseReader::GetBinaryFieldSize(int objectId, int index)
{
    if (!m_bOpen || !FindRecord(objectId)) return 0;
    if (index < 0 || static_cast<size_t>(index) >= m_Row.size()) return 0;
    const COleVariant& v = m_Row[static_cast<size_t>(index)];
    // Binary values are measured in bytes and text by its length; other types and nulls have size
    // 0.
    if (v.vt == (VT_ARRAY | VT_UI1)) return static_cast<long>(v.bytes.size());
    if (v.vt == VT_BSTR) return v.strVal.GetLength();
    return 0;
}

int CGeoDatabaseReader::GetBinaryFieldValue(int objectId, const char* name, unsigned char* buffer, long size)
{
    if (!m_bOpen || !name || m_CursorFields.empty()) return 0;
    const int column = CurrentColumn(name);
    return column < 0 ? 0 : GetBinaryFieldValue(objectId, column, buffer, size);
}

int CGeoDatabaseReader::GetBinaryFieldValue(int objectId, int index, unsigned char* buffer, long size)
{
    if (!m_bOpen || !buffer || !FindRecord(objectId)) return 0;
    if (index < 0 || static_cast<size_t>(index) >= m_Row.size()) return 0;
    const COleVariant& v = m_Row[static_cast<size_t>(index)];
    // Copies binary values just when they are byte arrays; text and numbers are refused with 0.
    if (v.vt != (VT_ARRAY | VT_UI1)) return 0;
    const size_t whole = v.bytes.size();
    // The caller's size bounds the copy; 0 or less asks for the whole value.
    const size_t n = size > 0 ? std::min(whole, static_cast<size_t>(size)) : whole;
    std::copy(v.bytes.begin(), v.bytes.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    return 1;
}

int CGeoDatabaseReader::GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax)
{
    // Runs a query of its own, which ends a walk in progress. Null output pointers are skipped,
    // and a feature without geometry succeeds with an extent of zeros.
    if (!AttributesFindFeature(objectId)) return 0;
    const int ok = ReadFeature();
    if (ok) {
        if (xmin) *xmin = m_dFeatXmin;
        if (ymin) *ymin = m_dFeatYmin;
        if (xmax) *xmax = m_dFeatXmax;
        if (ymax) *ymax = m_dFeatYmax;
    }
    CloseQuery();
    return ok;
}

int CGeoDatabaseReader::GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts)
{
    return GetFieldDistinctValues(FieldIndex(name, false), values, counts);
}

int CGeoDatabaseReader::GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    if (!m_bOpen || index < 0 || index >= m_FieldNames.GetSize()) return 0;
    const CString column = Quote(m_FieldNames[index]);
    // The database does the grouping: values A, A, B give A with 2 and B with 1. Count(*) also
    // counts nulls, so rows without a value form a group of their own.
    CString sql = "SELECT " + column + ", Count(*) FROM " + Quote(m_strSource);
    if (FilterUsable()) sql += " WHERE ( " + m_strFilter + " )";
    sql += " GROUP BY " + column + " ORDER BY " + column;
    if (!OpenQuery(sql)) return 0;
    // Walked by hand, since the grouped rows have no OBJECTID that a visitor could be given.
    while (m_bRowValid) {
        values.Add(VariantToString(At(m_Row, 0)));
        counts.Add(static_cast<unsigned>(VariantToLong(At(m_Row, 1))));
        if (!NextFeature()) break;
    }
    CloseQuery();
    return 1;
}

// Shared body of the three map getters, which differ just in how a value is converted. The result
// maps each OBJECTID to its converted value, restricted by the filter when there is one.
template <class Map, class Convert>
int CGeoDatabaseReader::FieldMap(const char* name, Map& map, Convert convert)
{
    map.RemoveAll();
    const int index = FieldIndex(name, false);
    // The name goes into the statement: only the class's own columns.
    if (!m_bOpen || index < 0) return 0;
    CString sql = "Select OBJECTID, " + Quote(m_FieldNames[index]) + " from " + Quote(m_strSource);
    if (FilterUsable()) sql += " where " + m_strFilter;
    sql += " ORDER BY OBJECTID";
    if (!OpenQuery(sql)) return 0;
    WalkCandidates([&](int) {
        // Read by position: the statement selects the id as column 0 and the field as column 1.
        map.SetAt(static_cast<int>(VariantToLong(At(m_Row, 0))), convert(At(m_Row, 1)));
        return true;
    });
    return 1;
}

int CGeoDatabaseReader::GetFieldStringMap(const char* name, CMap<int, CString>& map)
{
    return FieldMap(name, map, [](const COleVariant& v) { return VariantToString(v); });
}

int CGeoDatabaseReader::GetFieldDoubleMap(const char* name, CMap<int, double>& map)
{
    return FieldMap(name, map, [](const COleVariant& v) { return VariantToDouble(v); });
}

int CGeoDatabaseReader::GetFieldIntMap(const char* name, CMap<int, int>& map)
{
    return FieldMap(name, map, [](const COleVariant& v) { return static_cast<int>(VariantToLong(v)); });
}

void CGeoDatabaseReader::Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                 double ymin, double xmax, double ymax, const char* styleField, int)
{
    if (!m_bOpen) return;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    const ClippingScope clipping;
    if (!FilterFeature(xmin, ymin, xmax, ymax, 1)) return;
    // Looked up after the query has run, since the index refers to the columns of the running
    // query. An empty or unknown style field gives -1, and the fixed style is used.
    const int styleColumn = styleField && *styleField ? CurrentColumn(styleField) : -1;
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    WalkCandidates([&](int id) {
        if (client) {
            int go;
            if (styleColumn >= 0) {
                COleVariant value = At(m_Row, styleColumn);
                go = client->Orbal_SetDisplayAttribute(dc, id, m_FeatureType, value);
            } else {
                go = client->Orbal_SetDisplayFixed(dc, id, m_FeatureType);
            }
            // A client that answers 0 ends the drawing, not just that of this feature.
            if (!go) return false;
        }
        DrawFeature(dc);
        return true;
    });
}

// Names the columns that exports and ReadCurrentAttributes leave out: the id, the geometry and its
// measures. Case is ignored, as column names vary in it.
bool CGeoDatabaseReader::IsSystemColumn(const char* name)
{
    for (const char* s : {"OBJECTID", "SHAPE", "SHAPE_LENGTH", "SHAPE_AREA"})
        if (strcasecmp(name, s) == 0) return true;
    return false;
}

// Common loop of the three exports. The next callback puts the reader on the following row and
// returns false at the end; through its argument it says whether that feature is to be written.
// The total serves the progress display alone and does not limit the number of records.
int CGeoDatabaseReader::ExportRecords(const char* path, CStringArray* fields, long total,
                                      const std::function<bool(int& written)>& next)
{
    if (fields) fields->RemoveAll();
    m_nProgressTotal = static_cast<int>(total);
    m_nProgressPosition = 0;
    if (m_pNotifier) {
        m_pNotifier->m_lLastPercent = 0;
        m_pNotifier->m_lLastMacroPercent = 0;
        m_pNotifier->NotifyProgress(0);
    }
    CArray<_ADO_FIELD> list;
    // Leaves out the same columns as ReadCurrentAttributes does, so the values read for a row
    // match the fields the file was created with.
    for (int i = 0; i < m_Fields.GetSize(); ++i)
        if (!IsSystemColumn(m_Fields[i].strName)) list.Add(m_Fields[i]);
    CShapeWriter writer;
    int begun = 0;
    try {
        begun = writer.BeginCreate(path, list, m_ShapeType, m_dXmin, m_dYmin, m_dXmax, m_dYmax);
    } catch (...) {
        begun = 0;
    }
    if (!begun) {
        // Reports 100 percent on failure too, so that a progress display comes to its end.
        if (m_pNotifier && total > 0 && m_pNotifier->m_lLastPercent < 100) m_pNotifier->NotifyProgress(100);
        CloseQuery();
        return 0;
    }
    long count = 0;
    int written = 0;
    while (next(written)) {
        CMap<CString, COleVariant> values;
        if (!ReadCurrentAttributes(values)) break;
        if (written) {
            // Evens out the array lengths before writing, so that Z and M fit the point count in
            // classes that have them.
            SetArraySize();
            writer.WriteFeature(m_PartSizes, m_X, m_Y, m_Z, m_M, values);
        }
        // Rows that are not written count as well, which keeps the progress moving. The division
        // is whole: 25 of 200 gives 12.
        ++count;
        if (m_pNotifier && total > 0) m_pNotifier->NotifyProgress(static_cast<long>(count * 100 / total));
    }
    writer.EndCreate();
    if (fields)
        for (int i = 0; i < list.GetSize(); ++i) fields->Add(list[i].strName);
    if (m_pNotifier) m_pNotifier->NotifyProgress(100);
    CloseQuery();
    return 1;
}

int CGeoDatabaseReader::Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path,
                                         CStringArray* fields)
{
    if (fields) fields->RemoveAll();
    if (!m_bOpen || !path) return 0;
    CString sql = "SELECT * FROM " + Quote(m_strSource);
    if (FilterUsable()) sql += " WHERE " + m_strFilter;
    sql += " ORDER BY OBJECTID";
    long total = m_nCurrentCount;
    if (!OpenQuery(sql)) return 0;
    // OpenQuery has already fetched the first row, so the first call must not move on or that row
    // would be lost.
    bool first = true;
    return ExportRecords(path, fields, total, [&](int& written) {
        if (!first && !NextFeature()) return false;
        first = false;
        if (!m_bRowValid) return false;
        const int ok = ReadFeature();
        // A feature is skipped when its geometry cannot be read or when the client answers 0 to
        // its extent; the export goes on with the next row in both cases.
        written = ok && (!client || client->Orbal_FeatureExtent(user, GetObjectID(), m_FeatureType, m_dFeatXmin,
                                                                 m_dFeatYmin, m_dFeatXmax, m_dFeatYmax));
        return true;
    });
}

int CGeoDatabaseReader::Export2Shapefile(const char* path, const char* whereClause, CStringArray* fields)
{
    if (fields) fields->RemoveAll();
    if (!m_bOpen || !path) return 0;
    if (whereClause && *whereClause && !GeoDatabaseIsOneCondition(whereClause)) return 0;
    const CString src = Quote(m_strSource);
    const CString where = whereClause && *whereClause ? CString(" WHERE ( ") + whereClause + " )" : CString();
    // Counted with the same clause as the export. This overload works from its own clause and does
    // not add the reader's filter, so m_nCurrentCount would not fit.
    long total = 0;
    std::vector<std::vector<COleVariant>> rows;
    if (QueryAll("SELECT Count(OBJECTID) FROM " + src + where, {}, rows) && !rows.empty())
        total = VariantToLong(rows[0][0]);
    if (!OpenQuery("SELECT * FROM " + src + where + " ORDER BY OBJECTID")) return 0;
    bool first = true;
    return ExportRecords(path, fields, total, [&](int& written) {
        if (!first && !NextFeature()) return false;
        first = false;
        if (!m_bRowValid) return false;
        written = ReadFeature();
        return true;
    });
}

int CGeoDatabaseReader::Export2Shapefile(const char* path, CMap<int, bool>* selection, CStringArray* fields)
{
    if (fields) fields->RemoveAll();
    if (!m_bOpen || !path || !selection) return 0;
    auto it = selection->begin();
    return ExportRecords(path, fields, selection->GetCount(), [&](int& written) {
        // Runs one query per chosen feature, in the order of the map. Entries flagged false and
        // ids without a row are passed over inside this loop, so they do not count as records; the
        // total includes them, and the progress can therefore end with a jump to 100.
        while (it != selection->end()) {
            const int id = it->first;
            const bool chosen = it->second;
            // Advanced before the query, so that the next call continues after this entry.
            ++it;
            if (chosen && AttributesFindFeature(id)) {
                written = ReadFeature();
                return true;
            }
        }
        CloseQuery();
        return false;
    });
}
