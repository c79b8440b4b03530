/*
 * Reads the features of an Oracle Spatial table or view and hands them to a client for drawing,
 * searching, identification and selection, or writes them to a shapefile. Open logs on and loads
 * what later statements are built from: fields, key column, shape column, extents and counts. A
 * search then runs in three stages: FilterFeature or SelectByQuery builds the SQL, RunSearchQuery
 * binds members as output and brings the first row, and SearchLoop turns rows into m_Geometry and
 * calls a step for them. ReadFeature flattens m_Geometry into the coordinate arrays. These
 * searches share one cursor and one current feature, so a step must not start another search on
 * the same reader. Attribute values travel apart, through queries of their own and caches that
 * Close empties.
 */
#include "OracleSDOReader.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "AdvanceNotifier.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "OracleSDOUtility.h"
#include "Qzclip.h"
#include "ShapeWriter.h"

namespace {

// A screen operation's clipping ends with it, on every way out.
struct ClippingScope {
    ClippingScope() = default;
    // A copy would call Qzclip_End a second time for the same clipping, so copying is ruled out.
    ClippingScope(const ClippingScope&) = delete;
    ClippingScope& operator=(const ClippingScope&) = delete;
    ~ClippingScope() { Qzclip_End(); }
};

}  // namespace

namespace {

// Size in bytes of a text output buffer, terminating zero included, because SQLT_STR columns
// arrive as zero-terminated strings.
constexpr int kTextSize = 4000;
// Number of keys put into one IN list. Oracle has long refused lists of more than 1000
// expressions, so longer key sets are split: 2000 keys become statements of 990, 990 and 20 keys.
constexpr int kBatch = 990;
// Alias of the key column in export statements. The same column can appear again in the field list
// that follows it, and the alias gives ORDER BY one definite column to refer to.
constexpr const char* kExportAlias = "audhg345718xxx233ass";
// Dates are turned into text by the server with this mask, so their form does not depend on the
// date settings of the session. The result is 19 characters long.
constexpr const char* kDateFormat = "YYYY/MM/DD HH24:MI:SS";

// The two values GetFieldValue answers, shared by every Oracle reader of
// the process: a caller copies one before the next call.
COleVariant g_valueByIndex;
// A lookup by a known name goes through the lookup by index and so overwrites both values, while a
// lookup by index leaves this one alone.
COleVariant g_valueByName;

// Tells whether two connection descriptions lead to the same session. Close uses it to keep a live
// connection when the next Open would only log on again with the same data.
bool SameLogon(const CGeoDatabaseConnectInfo& a, const CGeoDatabaseConnectInfo& b)
{
    return a.m_ORADataSource == b.m_ORADataSource && a.m_ORAUserID == b.m_ORAUserID &&
           a.m_ORAPassword == b.m_ORAPassword;
}

// Accepts a name that Oracle reads the same with or without quotes as far as its letters go: first
// A to Z, then also digits, _, $ and #. ROAD_1 passes; Road, 1ROAD and an empty name do not.
bool PlainName(const CString& name)
{
    if (name.IsEmpty()) return false;
    const char* s = name.c_str();
    if (!(*s >= 'A' && *s <= 'Z')) return false;
    for (; *s; ++s)
        if (!((*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_' || *s == '$' || *s == '#'))
            return false;
    return true;
}

}  // namespace

// --- construction, open, close -----------------------------------------------------

COracleSDOReader::COracleSDOReader()
{
    // The buffer gets its size once, here. Later code zeroes its contents but keeps the size,
    // because RunSearchQuery gives its address to the cursor together with kTextSize.
    m_DisplayBuffer.assign(kTextSize, 0);
    // Close doubles as the initialiser: it puts the members into the closed state that Open starts
    // from.
    Close("COracleSDOReader()", nullptr);
}

// With no next connection given, Close also disconnects.
COracleSDOReader::~COracleSDOReader() { Close("~COracleSDOReader()", nullptr); }

CString COracleSDOReader::SelectName(const CString& name)
{
    // Dictionary names of plain upper-case words go in as they are; any other
    // name is quoted, so it names the same column and nothing more.
    if (PlainName(name)) return name;
    return "\"" + OracleQuotedName(name) + "\"";
}

// Gives the name in the form that goes between quotes already present in an SQL template.
// SelectName, in contrast, returns a complete item that brings its own quotes when it needs them,
// so the two must not be swapped.
CString COracleSDOReader::Quoted(const CString& name) const { return OracleQuotedName(name); }

// Turns a cursor error into a CAdoException that carries the prefix and the statement as context.
// It takes over e and deletes it after the conversion, so a caller must not touch e again. It does
// not return, which is why callers close their cursors before the call.
void COracleSDOReader::ThrowOracle(CCursorGeneralException* e, const char* prefix, const CString& sql)
{
    CAdoException error;
    OCIErrorToAdoException(e, &error, CString(prefix) + sql);
    e->Delete();
    throw error;
}

// Brings the reader back to the closed state and returns 1. Passing the connection data of a
// coming Open as next lets the database session survive when the logon is the same; null ends it.
// The cursor goes before the connection it was made on.
int COracleSDOReader::Close(const char* reason, const CGeoDatabaseConnectInfo* next)
{
    Trace(reason);
    ResetExtents();
    m_FeatureType = FEATURE_NONE;
    m_ShapeType = SHP_NULL;
    m_bHasZ = m_bHasM = 0;
    m_nViewCount = m_nFilteredCount = 0;
    m_strTable.Empty();
    m_strView.Empty();
    m_strShapeColumn.Empty();
    m_strKeyColumn.Empty();
    m_Fields.clear();
    m_strSelectList.Empty();
    m_NumberFormats.clear();
    m_AttributeTexts.clear();
    m_nAttributeKey = -1;
    m_nCurrentKey = -1;
    m_bSearchRunning = 0;
    m_bFixedDisplay = 1;
    m_strDisplayAttribute.Empty();
    std::fill(m_DisplayBuffer.begin(), m_DisplayBuffer.end(), 0);
    m_ValueCache.clear();
    m_ExtentCache.clear();
    m_MeasureCache.clear();
    m_PartSizes.RemoveAll();
    m_X.RemoveAll();
    m_Y.RemoveAll();
    m_Z.RemoveAll();
    m_M.RemoveAll();
    m_nPoints = m_nParts = 0;
    ResetFieldValueCache();
    m_Dimensions.RemoveAll();
    // The geometry object belongs to the cursor and is freed through it, before the cursor is
    // closed. A failure to free is swallowed so that the rest of the closing still takes place,
    // also when the destructor is the caller.
    if (m_pSearchCursor) {
        if (m_pObject) {
            try {
                m_pSearchCursor->FreeObject(m_pObject);
            } catch (CException* e) {
                e->Delete();
            }
        }
        m_pSearchCursor->Close();
        m_pSearchCursor.reset();
    }
    m_pObject = nullptr;
    m_pIndicator = nullptr;
    // m_Info still describes the old connection at this point. Open relies on that and stores the
    // new data only after Close has returned.
    const bool keep = next && m_conn.IsConnected() && SameLogon(*next, m_Info);
    if (!keep) m_conn.Disconnect();
    m_pNotifier = nullptr;
    m_nProgressTotal = m_nProgressPosition = 0;
    return 1;
}

// Returns 1 with the reader ready, or 0 after an expected failure such as a cancelled choice, a
// missing primary key or an unsupported shape type; other errors are thrown on. In both failure
// cases the reader ends up closed. An empty featureClass is an output too: it receives the name
// the user picked.
int COracleSDOReader::Open(CGeoDatabaseConnectInfo& info, CString& featureClass, const char* viewName)
{
    // This must come before m_Info is overwritten, because Close compares the new logon with the
    // old one to decide whether the connection can stay.
    Close("Open", &info);
    ResetFieldValueCache();
    m_Info = info;
    m_strTable = featureClass;
    // Without a view name the table serves as its own view, so later code can select from
    // m_strView in either case.
    m_strView = viewName && *viewName ? CString(viewName) : featureClass;
    Trace("Open");
    // Common way out for expected failures: it closes and disconnects, passes the reason on to
    // Close for tracing, and yields the 0 that Open returns.
    auto fail = [&](const char* reason) {
        Close(reason, nullptr);
        return 0;
    };
    if (!GeoDatabaseSourceExists(m_Info))
        return fail("!GeoDatabaseIsValid");
    // Connects only when Close did not keep the previous session.
    if (!m_conn.IsConnected()) m_conn.Connect(m_Info.m_ORADataSource, m_Info.m_ORAUserID, m_Info.m_ORAPassword);
    if (!m_conn.IsConnected()) return fail("!m_conn.IsConnected()");
    try {
        m_conn.SetCacheSize(200000000, false);
        m_conn.SetCacheSize(20, true);
        m_pSearchCursor = std::make_unique<ObjectCursor>(&m_conn);
        // Without a class name the user chooses from the list. A missing chooser counts as -1, and
        // that or any other index outside the list cancels the open. The choice replaces the view
        // name as well, even when the caller had passed one.
        if (featureClass.IsEmpty()) {
            CStringArray names, descriptions;
            if (COracleSDOUtility::ListFeatureClass(&m_conn, names, descriptions)) {
                GeoDatabaseFeatureClassChooser chooser = GeoDatabaseGetFeatureClassChooser();
                const int chosen = chooser ? chooser(names, descriptions) : -1;
                if (chosen < 0 || chosen >= names.GetSize()) return fail("Annullato");
                m_strTable = m_strView = featureClass = names[chosen];
            }
        }
        Trace("OCIReadFeatureClassDimension");
        // Dimensions, shape type, shape column, key and extents are read for the table, while
        // fields and counts are read for the view. Later statements select shape and key from the
        // view, so a view must expose both columns under the names they have in the table.
        COracleSDOUtility::OCIReadFeatureClassDimension(&m_conn, m_strTable, m_Dimensions);
        EnumShapeType shapeType = SHP_NULL;
        COracleSDOUtility::OCIReadFeatureClassShapeType(&m_conn, m_strTable, &shapeType);
        m_ShapeType = shapeType;
        COracleSDOUtility::OCIReadFeatureClassShapeField(&m_conn, m_strTable, m_strShapeColumn);
        CString sql;
        // Looks up the primary key column, without which rows could not be addressed. The join
        // finds a key whose index bears the name of its constraint, as it does by default when
        // Oracle creates the index for the constraint. Key values are bound as integers later, so
        // the column has to be numeric.
        sql.Format("SELECT USER_CONS_COLUMNS.COLUMN_NAME FROM USER_CONSTRAINTS, USER_CONS_COLUMNS WHERE "
                   "USER_CONSTRAINTS.INDEX_NAME = USER_CONS_COLUMNS.CONSTRAINT_NAME AND       "
                   "USER_CONSTRAINTS.TABLE_NAME = '%s' AND       USER_CONSTRAINTS.CONSTRAINT_TYPE = 'P'",
                   OracleLiteralText(m_strTable).c_str());
        m_strKeyColumn = COracleSDOUtility::OCIReadString(&m_conn, sql, 1);
        if (m_strKeyColumn.IsEmpty()) return fail("Nessuna chiave primaria definita");
        ReadFields();
        COracleSDOUtility::OCIReadFeatureClassExtents(&m_conn, m_strTable, &m_dXmin, &m_dYmin, &m_dXmax, &m_dYmax);
        // With no filter worked out yet, the filtered extents equal the full ones. FilterFeature
        // compares its window with them to decide whether a spatial test is needed.
        m_dFilterXmin = m_dXmin;
        m_dFilterYmin = m_dYmin;
        m_dFilterXmax = m_dXmax;
        m_dFilterYmax = m_dYmax;
        m_bHasZ = m_bHasM = 0;
        // The shape type settles how ReadFeature interprets a geometry, so a type outside this
        // list makes the open fail below.
        switch (m_ShapeType) {
        case SHP_POINT: case SHP_MULTIPOINT: m_FeatureType = FEATURE_POINT; break;
        case SHP_POLYLINE: m_FeatureType = FEATURE_LINE; break;
        case SHP_POLYGON: m_FeatureType = FEATURE_POLYGON; break;
        default: m_FeatureType = FEATURE_NONE; break;
        }
        if (m_FeatureType == FEATURE_NONE) return fail("m_FeatureType == FEATURE_INVALID");
        int count = 0;
        COracleSDOUtility::OCIReadFeatureClassNumRecords(&m_conn, m_strView, nullptr, &count);
        m_nViewCount = m_nFilteredCount = count;
        // Makes room for the extents of a full pass with about a fifth to spare, so that the cache
        // need not grow while a search fills it. For 1000 features the request is 3 + 1232 = 1235
        // entries.
        m_ExtentCache.reserve(static_cast<size_t>(3 + static_cast<long>(1.2323434 * count)));
    } catch (...) {
        // A failed open leaves the reader closed and disconnected.
        Close("Open", nullptr);
        throw;
    }
    return 1;
}

// Builds the field list, the matching select list and the number formats in one pass. The three
// share their order, so position i in the select list, in m_Fields, in m_NumberFormats and in the
// texts of a fetched row means the same field. Code that skips or reorders a field in one of them
// must do so in the others.
void COracleSDOReader::ReadFields()
{
    m_Fields.clear();
    m_NumberFormats.clear();
    m_strSelectList.Empty();
    CStringArray names;
    CArray<int> types, sizes, precisions, scales;
    COracleSDOUtility::OCIReadFeatureClassGetAttributeNames(&m_conn, m_strView, names, nullptr, &types, &sizes,
                                                            &precisions, &scales);
    for (int i = 0; i < names.GetSize(); ++i) {
        Field f;
        f.name = names[i];
        f.type = static_cast<ORX_DataTypeEnum>(types[i]);
        f.size = sizes[i];
        f.precision = precisions[i];
        f.scale = scales[i];
        m_Fields.push_back(f);
        if (i > 0) m_strSelectList += ",";
        CString item;
        // Type 7 is a date; it is formatted by the server because values are fetched as text.
        if (f.type == 7)
            item.Format("TO_CHAR(%s,'%s')", SelectName(f.name).c_str(), kDateFormat);
        else
            item = SelectName(f.name);
        m_strSelectList += item;
        CString format;
        // Works out a printf format for decimal fields. The width is precision plus scale, plus
        // one for the decimal point if there is one: precision 8 and scale 2 give %11.2lf,
        // precision 8 and scale 0 give %8.0lf. Other fields get an empty format, which tells
        // NormaliseText to leave the digits as they came.
        if (f.type == 5 && f.precision >= 1 && f.scale >= 0)
            format.Format("%%%ld.%ldlf", static_cast<long>(f.precision + f.scale + (f.scale != 0 ? 1 : 0)),
                          static_cast<long>(f.scale));
        m_NumberFormats.push_back(format);
    }
}

// Reads fields, extents and counts again after the table has changed, on the existing connection
// and with the same table, view and filter. The reader must be open, since the queries start at
// once.
int COracleSDOReader::Requery()
{
    m_ValueCache.clear();
    m_AttributeTexts.clear();
    // -1 marks the row cache as empty, so the next attribute request queries the database again.
    m_nAttributeKey = -1;
    ReadFields();
    COracleSDOUtility::OCIReadFeatureClassExtents(&m_conn, m_strTable, &m_dXmin, &m_dYmin, &m_dXmax, &m_dYmax);
    m_dFilterXmin = m_dXmin;
    m_dFilterYmin = m_dYmin;
    m_dFilterXmax = m_dXmax;
    m_dFilterYmax = m_dYmax;
    int count = 0;
    COracleSDOUtility::OCIReadFeatureClassNumRecords(&m_conn, m_strView, nullptr, &count);
    m_nViewCount = m_nFilteredCount = count;
    // m_nViewCount keeps the count of the whole view; the filter lowers only m_nFilteredCount.
    // SetFilter goes back to the former when the filter is removed.
    if (m_bFilterActive) {
        COracleSDOUtility::OCIReadFeatureClassNumRecords(&m_conn, m_strView, m_strFilter, &count);
        m_nFilteredCount = count;
    }
    m_ExtentCache.clear();
    m_ExtentCache.reserve(static_cast<size_t>(3 + static_cast<long>(1.2323434 * m_nFilteredCount)));
    // The table extents serve as long as nothing narrows the rows. With a separate view or a
    // filter the true extents of the subset are calculated.
    if (m_strView != m_strTable || m_bFilterActive)
        COracleSDOUtility::OCICalculateFeatureClassSubsetExtents(&m_conn, m_strTable, m_strView,
                                                                 m_bFilterActive ? m_strFilter.c_str() : "",
                                                                 &m_dFilterXmin, &m_dFilterYmin, &m_dFilterXmax,
                                                                 &m_dFilterYmax);
    return 1;
}

// --- the window query and the search loop ---------------------------------------------

int COracleSDOReader::RunSearchQuery(const CString& sql, const char* source, bool withAttribute)
{
    // Runs a statement on the shared search cursor and returns 1 with its first row already
    // fetched. The statement must deliver the geometry first, the key second and, if withAttribute
    // is set, the display attribute third.
    ObjectCursor& cursor = *m_pSearchCursor;
    m_pObject = nullptr;
    m_pIndicator = nullptr;
    m_nCurrentKey = -1;
    std::fill(m_DisplayBuffer.begin(), m_DisplayBuffer.end(), 0);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        // From here on the cursor writes directly into these members at each fetch, so they always
        // describe the row that is current in the search loop.
        cursor.DefineGeometryByPos(1, &m_pObject, &m_pIndicator);
        cursor.DefineByPos(2, &m_nCurrentKey, sizeof m_nCurrentKey, &m_nKeyIndicator, SQLT_INT);
        if (withAttribute)
            cursor.DefineByPos(3, m_DisplayBuffer.data(), kTextSize, &m_nDisplayIndicator, SQLT_STR);
        // This call executes the statement and brings the first row, which is why SearchLoop reads
        // a row before it fetches.
        cursor.Execute(1, 100);
    } catch (CCursorDataException* e) {
        // A result without rows arrives as this exception. It is a normal outcome, reported as 0,
        // with the cursor closed again.
        e->Delete();
        EndSearch();
        return 0;
    } catch (CCursorGeneralException* e) {
        // The cursor is closed first because ThrowOracle does not come back.
        EndSearch();
        ThrowOracle(e, source, sql);
    }
    return 1;
}

// Starts a search for the features that may touch a window and returns 1 when there is at least
// one. A caller then has to run SearchLoop, which also closes the cursor.
int COracleSDOReader::FilterFeature(double xmin, double ymin, double xmax, double ymax)
{
    if (!IsOpen() || !m_pSearchCursor) return 0;
    const CString shape = Quoted(m_strShapeColumn), key = Quoted(m_strKeyColumn), view = Quoted(m_strView);
    // The display column joins the statement only if Display or RangeSearchHint has set it, and
    // the same flag tells RunSearchQuery to bind a third column.
    const bool byAttribute = !m_bFixedDisplay && !m_strDisplayAttribute.IsEmpty();
    const CString attribute = Quoted(m_strDisplayAttribute);
    const bool filter = m_bFilterActive && !m_strFilter.IsEmpty();
    CString sql;
    // A window that covers the whole filtered extent cannot exclude anything, so the spatial test
    // is dropped. With features from 0 to 100 on both axes, a window from -10 to 110 takes this
    // branch and one from 10 to 110 does not.
    if (xmin <= m_dFilterXmin && xmax >= m_dFilterXmax && ymin <= m_dFilterYmin && ymax >= m_dFilterYmax) {
        if (byAttribute)
            sql.Format("SELECT \"%s\", \"%s\" , \"%s\" FROM \"%s\"", shape.c_str(), key.c_str(), attribute.c_str(),
                       view.c_str());
        else
            sql.Format("SELECT \"%s\", \"%s\" FROM \"%s\"", shape.c_str(), key.c_str(), view.c_str());
        if (filter) sql += " WHERE " + m_strFilter;
        // Position 2 is the key column, so this branch delivers the features in key order. The
        // window branch promises no order.
        sql += " ORDER BY 2";
    } else {
        // The window is passed as a rectangle given by two corners, lower left then upper right.
        // sdo_filter compares index approximations only, so it may return features that lie just
        // outside; the step run by SearchLoop has to decide precisely. The %.20G format prints
        // enough digits for the coordinates to reach Oracle unchanged.
        if (byAttribute)
            sql.Format("SELECT \"%s\", \"%s\", \"%s\" FROM \"%s\" WHERE \"%s\" > 0 AND sdo_filter(\"%s\", "
                       "mdsys.sdo_geometry(2003,NULL,NULL,  mdsys.sdo_elem_info_array(1,1003,3),  "
                       "mdsys.sdo_ordinate_array(%.20G, %.20G, %.20G, %.20G)),  'querytype=window') = 'TRUE'",
                       shape.c_str(), key.c_str(), attribute.c_str(), view.c_str(), key.c_str(), shape.c_str(), xmin,
                       ymin, xmax, ymax);
        else
            sql.Format("SELECT \"%s\", \"%s\" FROM \"%s\" WHERE \"%s\" > 0 AND sdo_filter(\"%s\", "
                       "mdsys.sdo_geometry(2003,NULL,NULL,  mdsys.sdo_elem_info_array(1,1003,3),  "
                       "mdsys.sdo_ordinate_array(%.20G, %.20G, %.20G, %.20G)),  'querytype=window') = 'TRUE'",
                       shape.c_str(), key.c_str(), view.c_str(), key.c_str(), shape.c_str(), xmin, ymin, xmax, ymax);
        // The parentheses matter: without them a filter such as A = 1 OR B = 2 would bind its OR
        // outside the AND and let in rows from beyond the window.
        if (filter) sql += " AND ( " + m_strFilter + " ) ";
    }
    return RunSearchQuery(sql, "COracleSDOReader::FilterFeature: ", byAttribute);
}

// Ends a search from whatever state it is in. It can be called again after it has run, because the
// object pointer is cleared once freed. The object is released before the cursor closes.
void COracleSDOReader::EndSearch()
{
    if (!m_pSearchCursor) return;
    if (m_pObject) {
        try {
            m_pSearchCursor->FreeObject(m_pObject);
        } catch (CException* e) {
            e->Delete();
        }
    }
    m_pObject = nullptr;
    m_pIndicator = nullptr;
    m_pSearchCursor->Close();
}

// Walks through the rows of a search that RunSearchQuery has started. The step receives the key,
// finds the geometry in m_Geometry, and returns true to go on or false to stop. The cursor is
// closed on each way out, whether the rows run out, the step stops or an exception passes through.
template <class Step>
void COracleSDOReader::SearchLoop(Step step)
{
    try {
        for (;;) {
            // A fresh geometry keeps elements of the previous feature out of this one.
            m_Geometry = CSDOGeometry();
            if (!m_pSearchCursor->ReadGeometry(m_pObject, static_cast<SDOGeometryIndicator*>(m_pIndicator),
                                               &m_Dimensions, &m_Geometry))
                break;
            // Remembers the extents as a by-product, so GetFeatureExtent can answer for features
            // already seen without a query.
            m_ExtentCache[m_nCurrentKey] = m_Geometry.m_extent;
            if (!step(m_nCurrentKey)) break;
            // Each fetch brings a new object: the one read is released first.
            if (m_pObject) m_pSearchCursor->FreeObject(m_pObject);
            m_pObject = nullptr;
            // Clearing the first character is enough to make the text empty, so a row that writes
            // no text does not show the value of the row before.
            std::fill(m_DisplayBuffer.begin(), m_DisplayBuffer.begin() + 1, 0);
            // Past the last row this throws CCursorDataException, which is the normal end of the
            // loop.
            m_pSearchCursor->Fetch(1);
        }
    } catch (CCursorDataException* e) {
        e->Delete();
    } catch (...) {
        EndSearch();
        throw;
    }
    EndSearch();
}

// --- the current feature ---------------------------------------------------------------

int COracleSDOReader::ReadFeature()
{
    // Flattens m_Geometry into parallel arrays: m_X and m_Y hold the vertices of all parts one
    // after another, and m_PartSizes tells how many belong to each. Two parts of 4 and 5 vertices
    // give sizes {4, 5} and m_nPoints 9. A geometry whose kind does not match the class yields 1
    // with no points, so callers that need coordinates look at m_nPoints.
    if (!IsOpen()) return 0;
    m_nPoints = 0;
    m_nParts = 0;
    m_PartSizes.RemoveAll();
    m_X.RemoveAll();
    m_Y.RemoveAll();
    auto addElement = [&](const CSDOElement& e, bool reverse) {
        const int n = e.m_points.GetSize();
        m_PartSizes.Add(static_cast<unsigned>(n));
        ++m_nParts;
        for (int k = 0; k < n; ++k) {
            // With reverse set, the vertices are taken from last to first, which turns the
            // direction of a ring around.
            const SDOPoint& p = e.m_points[reverse ? n - 1 - k : k];
            m_X.Add(p.x);
            m_Y.Add(p.y);
        }
        m_nPoints += n;
    };
    const CSDOGeometry& g = m_Geometry;
    auto setExtent = [&]() {
        m_dFeatXmin = g.m_extent.min.x;
        m_dFeatYmin = g.m_extent.min.y;
        m_dFeatXmax = g.m_extent.max.x;
        m_dFeatYmax = g.m_extent.max.y;
    };
    switch (m_FeatureType) {
    case FEATURE_POINT: {
        const int s = m_ShapeType;
        // The first group of codes is handled as a single point, the second as a multipoint.
        if (s == 1 || s == 9 || s == 11 || s == 21) {
            // In Oracle's geometry types the leading 2 stands for two dimensions and the last
            // digits for the kind: 2001 is a point, 2005 a multipoint, 2002 and 2006 a line and
            // multiline, 2003 and 2007 a polygon and multipolygon. Geometries with another leading
            // digit give no points here.
            if (g.m_gtype == 2001) {
                setExtent();
                // The extent of a single point has no size, so its lower corner is the point
                // itself.
                m_X.Add(g.m_extent.min.x);
                m_Y.Add(g.m_extent.min.y);
                m_PartSizes.Add(1);
                m_nParts = 1;
                m_nPoints = 1;
            }
        } else if (s == 8 || s == 18 || s == 20 || s == 28) {
            if (g.m_gtype == 2005) {
                for (int i = 0; i < g.m_elements.GetSize(); ++i)
                    if (g.m_elements[i].m_elementType == 1 && g.m_elements[i].m_interpretation > 0)
                        addElement(g.m_elements[i], false);
                setExtent();
            }
        }
        break;
    }
    case FEATURE_LINE:
        if (g.m_gtype == 2002 || g.m_gtype == 2006) {
            // Element type 2 with interpretation 1 is a line of straight segments; elements of
            // another kind, such as arcs, are passed over.
            for (int i = 0; i < g.m_elements.GetSize(); ++i)
                if (g.m_elements[i].m_elementType == 2 && g.m_elements[i].m_interpretation == 1)
                    addElement(g.m_elements[i], false);
            setExtent();
        }
        break;
    case FEATURE_POLYGON:
        if (g.m_gtype == 2003 || g.m_gtype == 2007) {
            for (int i = 0; i < g.m_elements.GetSize(); ++i) {
                const int t = g.m_elements[i].m_elementType;
                // 1003 marks an outer ring and 2003 a hole, and interpretation 1 means straight
                // segments. Oracle stores outer rings counterclockwise and holes clockwise,
                // whereas a shapefile wants the opposite, so both are read backwards.
                if ((t == 1003 || t == 2003) && g.m_elements[i].m_interpretation == 1)
                    addElement(g.m_elements[i], true);
            }
            setExtent();
        }
        break;
    default:
        return 0;
    }
    SetArraySize();
    return 1;
}

// Brings the arrays to the counted size so that their lengths agree with m_nParts and m_nPoints. Z
// and M take part only when the class has them.
void COracleSDOReader::SetArraySize()
{
    m_PartSizes.SetSize(m_nParts);
    m_X.SetSize(m_nPoints);
    m_Y.SetSize(m_nPoints);
    if (m_bHasZ) m_Z.SetSize(m_nPoints);
    if (m_bHasM) m_M.SetSize(m_nPoints);
}

// Rewrites a fetched text into one standard form. The field index must be valid, as it is used
// without a check.
void COracleSDOReader::NormaliseText(int field, CString& text) const
{
    const Field& f = m_Fields[static_cast<size_t>(field)];
    // An empty text is a NULL value: it stays empty rather than become 0.
    if (text.IsEmpty()) return;
    if (f.type == 5) {
        // The session may write decimals with a comma, which atof would not understand. For
        // precision 8 and scale 2, the text 12,5 becomes 12.5, is formatted to 12.50 with leading
        // blanks, and ends as 12.50 once they are trimmed.
        text.Replace(',', '.');
        const CString& format = m_NumberFormats[static_cast<size_t>(field)];
        if (!format.IsEmpty()) {
            CString s;
            s.Format(format.c_str(), std::atof(text));
            text = s;
            text.TrimLeft();
        }
    } else if (f.type == 3) {
        CString s;
        // Integers are written again from their value, so 0042 becomes 42.
        s.Format("%ld", std::atol(text));
        text = s;
    }
}

// Loads the attribute row of one feature into m_AttributeTexts, in the order of m_Fields. Only the
// last row is kept, so reading several fields of one feature costs a single query, while jumping
// between features costs one per change.
int COracleSDOReader::AttributesFindFeature(int key)
{
    // A key of -1 is excluded because m_nAttributeKey uses that value for an empty cache.
    if (m_nAttributeKey == key && key != -1) return 1;
    m_AttributeTexts.clear();
    m_nAttributeKey = -1;
    if (!IsOpen() || m_Fields.empty()) return 0;
    CString sql;
    sql.Format("SELECT %s FROM \"%s\" WHERE \"%s\" = %ld", m_strSelectList.c_str(), Quoted(m_strView).c_str(),
               Quoted(m_strKeyColumn).c_str(), static_cast<long>(key));
    CStringArray texts;
    if (!COracleSDOUtility::OCIReadStrings(&m_conn, sql, static_cast<int>(m_Fields.size()), texts)) return 0;
    for (int i = 0; i < texts.GetSize(); ++i) {
        CString t = texts[i];
        NormaliseText(i, t);
        m_AttributeTexts.push_back(t);
    }
    // The key is recorded last, after the texts are complete, so an error on the way leaves the
    // cache marked as empty.
    m_nAttributeKey = key;
    return 1;
}

// --- display, searches, identification, selection -----------------------------------------

void COracleSDOReader::ResetDisplay()
{
    // Both members are cleared together. If they stayed set, later searches through FilterFeature
    // would go on fetching a third column.
    m_bFixedDisplay = 1;
    m_strDisplayAttribute.Empty();
}

// Draws the features in a window. The client chooses the style feature by feature, from an
// attribute value when a known field is given and otherwise from the key alone, and can end the
// drawing by returning 0. The display attribute is withdrawn at the end, also after an exception.
void COracleSDOReader::Display(CDC* dc, COrbalDatasetClient* client, int width, int height, double xmin, double ymin,
                               double xmax, double ymax, const char* attribute, int)
{
    if (!IsOpen()) return;
    StartClipping(width, height, xmin, ymin, xmax, ymax);
    // Declared right after StartClipping, so the clipping ends on each return and exception below.
    const ClippingScope clipping;
    ResetDisplay();
    // The column goes into the query between quotes: only a field of the
    // list is taken, any other text draws with the fixed style.
    if (attribute && *attribute && FieldIndex(attribute) >= 0) {
        m_bFixedDisplay = 0;
        m_strDisplayAttribute = attribute;
    }
    const bool byAttribute = !m_bFixedDisplay;
    try {
        if (FilterFeature(xmin, ymin, xmax, ymax)) {
            // The view state is set before the loop because the drawing of each feature depends on
            // it.
            SetViewState(width, height, xmin, ymin, xmax, ymax, 0);
            SearchLoop([&](int key) {
                if (client) {
                    int go;
                    if (byAttribute) {
                        // An indicator of -1 is how OCI reports a NULL column; the client then
                        // receives an empty text instead of what the buffer holds.
                        COleVariant value(CString(m_nDisplayIndicator == -1 ? "" : m_DisplayBuffer.data()));
                        go = client->Orbal_SetDisplayAttribute(dc, key, m_FeatureType, value);
                    } else {
                        go = client->Orbal_SetDisplayFixed(dc, key, m_FeatureType);
                    }
                    if (!go) return false;
                }
                DrawFeature(dc);
                return true;
            });
        }
    } catch (...) {
        ResetDisplay();
        throw;
    }
    ResetDisplay();
}

// Announces the field a client will ask for during the next range search. The search then fetches
// that column along with the geometry, and GetFieldValue answers from the buffer instead of
// running a query per feature. The hint stays in force until ResetDisplay or Close clears it; a
// null, empty or unknown name cancels it.
void COracleSDOReader::RangeSearchHint(const char* attribute)
{
    ResetDisplay();
    if (attribute && *attribute && FieldIndex(attribute) >= 0) {
        m_bFixedDisplay = 0;
        m_strDisplayAttribute = attribute;
    }
}

void COracleSDOReader::RangeSearch(COrbalDatasetClient* client, int width, int height, double xmin, double ymin,
                                   double xmax, double ymax, void* user, int)
{
    if (!IsOpen() || !client || m_nFilteredCount <= 0) return;
    Trace("RangeSearch");
    StartClipping(width, height, xmin, ymin, xmax, ymax);
    const ClippingScope clipping;
    if (!FilterFeature(xmin, ymin, xmax, ymax)) return;
    SetViewState(width, height, xmin, ymin, xmax, ymax, 0);
    // While this is set, GetFieldValue may answer from the display buffer of the current row. It
    // has to be cleared on an exception too, or a later call could take an old buffer for a live
    // one.
    m_bSearchRunning = 1;
    long delivered = 0;
    try {
        SearchLoop([&](int key) {
            // The count includes the feature at which the client stopped the search.
            ++delivered;
            return ReadFeature_Video(client, user, key) ? true : false;
        });
    } catch (...) {
        m_bSearchRunning = 0;
        throw;
    }
    m_bSearchRunning = 0;
    CString text;
    text.Format("RangeSearch terminata: %ld", delivered);
    Trace(text);
}

// Variant in map coordinates: no clipping and no view state, and mode is passed on for each
// feature.
void COracleSDOReader::RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                   ORX_RangeSearchMode mode, void* user)
{
    if (!IsOpen() || !client || m_nFilteredCount <= 0) return;
    Trace("RangeSearch");
    if (!FilterFeature(xmin, ymin, xmax, ymax)) return;
    m_bSearchRunning = 1;
    try {
        SearchLoop([&](int key) { return ReadFeature_World(client, user, key, mode) ? true : false; });
    } catch (...) {
        m_bSearchRunning = 0;
        throw;
    }
    m_bSearchRunning = 0;
}

// Looks for one feature near a point. The query window is the point widened by the tolerance on
// all sides, so x = 100 with tolerance 5 searches from 95 to 105; each candidate is then tested on
// its own. The first hit ends the search, and since a window query has no fixed order, the choice
// among overlapping features is not defined.
int COracleSDOReader::Identify(COrbalDatasetClient* client, double, double, double, double, double x, double y,
                               double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    if (!FilterFeature(x - tolerance, y - tolerance, x + tolerance, y + tolerance)) return 0;
    int hit = 0;
    SearchLoop([&](int key) {
        hit = IdentifyFeature_World(client, user, x, y, tolerance, key) ? 1 : 0;
        return hit == 0;
    });
    return hit;
}

// Same search as the variant above, but the candidates are tested with clipping and view state set
// for the screen.
int COracleSDOReader::Identify(COrbalDatasetClient* client, int width, int height, double xmin, double ymin,
                               double xmax, double ymax, double x, double y, double tolerance, void* user, int)
{
    if (!IsOpen() || !client) return 0;
    StartClipping(width, height, xmin, ymin, xmax, ymax);
    const ClippingScope clipping;
    if (!FilterFeature(x - tolerance, y - tolerance, x + tolerance, y + tolerance)) return 0;
    SetViewState(width, height, xmin, ymin, xmax, ymax, 0);
    int hit = 0;
    SearchLoop([&](int key) {
        hit = IdentifyFeature_Video(client, user, x, y, tolerance, key) ? 1 : 0;
        return hit == 0;
    });
    return hit;
}

// Reads one feature by key without the search cursor, though it does replace the current geometry
// and coordinate arrays. An active filter applies as well, so a key outside the filter gives 0.
// The result is whatever the client returns; a mode other than geometry or extent gives 0.
int COracleSDOReader::IdentifyByObjectID(COrbalDatasetClient* client, int key, ORX_RangeSearchMode mode, void* user)
{
    if (!IsOpen() || !client) return 0;
    CString sql;
    if (m_bFilterActive && !m_strFilter.IsEmpty())
        sql.Format("SELECT \"%s\" FROM \"%s\" WHERE ( %s ) AND ( \"%s\" = %ld )", Quoted(m_strShapeColumn).c_str(),
                   Quoted(m_strView).c_str(), m_strFilter.c_str(), Quoted(m_strKeyColumn).c_str(),
                   static_cast<long>(key));
    else
        sql.Format("SELECT \"%s\" FROM \"%s\" WHERE \"%s\" = %ld", Quoted(m_strShapeColumn).c_str(),
                   Quoted(m_strView).c_str(), Quoted(m_strKeyColumn).c_str(), static_cast<long>(key));
    m_Geometry = CSDOGeometry();
    if (!COracleSDOUtility::OCIReadGeometry(&m_conn, sql, &m_Dimensions, &m_Geometry)) return 0;
    if (!ReadFeature()) return 0;
    if (mode == ORX_SEARCH_GEOMETRY)
        return client->Orbal_FeatureWorld(user, key, m_FeatureType, m_X, m_Y, m_M, m_Z, m_PartSizes, m_nParts);
    if (mode == ORX_SEARCH_EXTENT)
        return client->Orbal_FeatureExtent(user, key, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                           m_dFeatYmax);
    return 0;
}

int COracleSDOReader::IdentifyByObjectID(COrbalDatasetClient* client, int width, int height, double xmin,
                                         double ymin, double xmax, double ymax, int key, void* user)
{
    if (!IsOpen() || !client) return 0;
    CString sql;
    if (m_bFilterActive && !m_strFilter.IsEmpty())
        sql.Format("SELECT \"%s\" FROM \"%s\" WHERE ( %s ) AND ( \"%s\" = %ld )", Quoted(m_strShapeColumn).c_str(),
                   Quoted(m_strView).c_str(), m_strFilter.c_str(), Quoted(m_strKeyColumn).c_str(),
                   static_cast<long>(key));
    else
        sql.Format("SELECT \"%s\" FROM \"%s\" WHERE \"%s\" = %ld", Quoted(m_strShapeColumn).c_str(),
                   Quoted(m_strView).c_str(), Quoted(m_strKeyColumn).c_str(), static_cast<long>(key));
    m_Geometry = CSDOGeometry();
    if (!COracleSDOUtility::OCIReadGeometry(&m_conn, sql, &m_Dimensions, &m_Geometry)) return 0;
    // Clipping starts only once the geometry has been read, so the returns above have nothing to
    // end.
    StartClipping(width, height, xmin, ymin, xmax, ymax);
    const ClippingScope clipping;
    return ReadFeature_Video(client, user, key) ? 1 : 0;
}

int COracleSDOReader::SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    if (!FilterFeature(x - tolerance, y - tolerance, x + tolerance, y + tolerance)) return 0;
    int hit = 0;
    SearchLoop([&](int key) {
        hit = TestFeatureSelectByPoint(client, user, x, y, tolerance, key) ? 1 : 0;
        return hit == 0;
    });
    return hit;
}

// Tests each candidate and returns 1 if at least one was selected; unlike SelectByPoint it does
// not stop at the first.
int COracleSDOReader::SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                   ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client) return 0;
    if (!FilterFeature(xmin, ymin, xmax, ymax)) return 0;
    // The rectangle becomes a closed ring of five vertices, the first repeated at the end, so that
    // the general polygon test can be used for it.
    double X[5] = {xmin, xmax, xmax, xmin, xmin};
    double Y[5] = {ymin, ymin, ymax, ymax, ymin};
    int sizes[1] = {5};
    int any = 0;
    SearchLoop([&](int key) {
        if (TestFeatureSelectByPolygon(client, user, X, Y, sizes, 1, xmin, ymin, xmax, ymax, mode, key)) any = 1;
        return true;
    });
    return any;
}

// X and Y hold the vertices of all parts in sequence and partSizes the length of each part. The
// query uses the bounding box of the whole polygon, and the polygon itself is tested per
// candidate.
int COracleSDOReader::SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes,
                                      int partCount, ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes || partCount <= 0) return 0;
    double xmin, ymin, xmax, ymax;
    CalculateFeatureBoundingBox(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    if (!FilterFeature(xmin, ymin, xmax, ymax)) return 0;
    int any = 0;
    SearchLoop([&](int key) {
        if (TestFeatureSelectByPolygon(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, mode, key))
            any = 1;
        return true;
    });
    return any;
}

int COracleSDOReader::SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                                  double distance, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes || partCount <= 0) return 0;
    double xmin, ymin, xmax, ymax;
    CalculateFeatureBoundingBox(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    if (!FilterFeature(xmin, ymin, xmax, ymax)) return 0;
    int any = 0;
    SearchLoop([&](int key) {
        if (TestFeatureSelectByArc(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, distance, key))
            any = 1;
        return true;
    });
    return any;
}

// Reports the extents of the features that meet a condition, in key order, and returns 1 if there
// were any. An empty condition or one that is not a single condition is refused with 0, before
// anything is sent to the server.
int COracleSDOReader::SelectByQuery(COrbalDatasetClient* client, const char* where, void* user)
{
    if (!IsOpen() || !client || !m_pSearchCursor) return 0;
    CString condition = where ? where : "";
    if (condition.IsEmpty() || !OracleIsOneCondition(condition)) return 0;
    // Lets a caller refer to the key without knowing its column name: with a key column ID, the
    // text QZVELKUNIQUEID < 10 becomes ID < 10.
    condition.Replace("QZVELKUNIQUEID", SelectName(m_strKeyColumn).c_str());
    const CString shape = Quoted(m_strShapeColumn), key = Quoted(m_strKeyColumn), view = Quoted(m_strView);
    CString sql;
    // Each condition has its own parentheses, so an OR inside one cannot reach over into the
    // other.
    if (m_bFilterActive && !m_strFilter.IsEmpty())
        sql.Format("SELECT \"%s\", \"%s\" FROM \"%s\" WHERE ( %s ) AND ( %s ) ORDER BY \"%s\"", shape.c_str(),
                   key.c_str(), view.c_str(), m_strFilter.c_str(), condition.c_str(), key.c_str());
    else
        sql.Format("SELECT \"%s\", \"%s\" FROM \"%s\" WHERE %s ORDER BY \"%s\"", shape.c_str(), key.c_str(),
                   view.c_str(), condition.c_str(), key.c_str());
    if (!RunSearchQuery(sql, "COracleSDOReader::SelectByQuery: ", false)) return 0;
    int any = 0;
    SearchLoop([&](int k) {
        ReadFeature();
        client->Orbal_FeatureExtent(user, k, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax);
        any = 1;
        return true;
    });
    return any;
}

// Returns the key of the closest candidate, or 0 with distance untouched when the reader is closed
// or the window brings no rows. The window is a square, so with radius 10 its corners lie about
// 14.1 away, and d is not compared with radius. A caller that needs a strict limit must check
// distance.
int COracleSDOReader::FindNearest(double x, double y, double radius, double* distance)
{
    if (!IsOpen()) return 0;
    if (!FilterFeature(x - radius, y - radius, x + radius, y + radius)) return 0;
    double best = 1e300;
    int result = -1;
    SearchLoop([&](int key) {
        const double d = CalculateFeatureDistance(x, y);
        // The strict comparison keeps the first of several equally distant features.
        if (d < best) {
            best = d;
            result = key;
        }
        return true;
    });
    if (distance) *distance = best;
    return result;
}

// Sets or, with a null or empty text, removes the filter that searches, counts and exports apply.
// A refused text returns 0 before any member changes, so the earlier filter remains in force. The
// extents and count of the subset are worked out at once, because FilterFeature and the searches
// depend on them.
int COracleSDOReader::SetFilter(const char* where)
{
    if (where && *where) {
        // A filter is one condition: it is put inside other statements.
        if (!OracleIsOneCondition(where)) return 0;
        m_bFilterActive = 1;
        m_strFilter = where;
        COracleSDOUtility::OCICalculateFeatureClassSubsetExtents(&m_conn, m_strTable, m_strView, m_strFilter,
                                                                 &m_dFilterXmin, &m_dFilterYmin, &m_dFilterXmax,
                                                                 &m_dFilterYmax);
        int count = 0;
        COracleSDOUtility::OCIReadFeatureClassNumRecords(&m_conn, m_strView, m_strFilter, &count);
        m_nFilteredCount = count;
    } else {
        m_bFilterActive = 0;
        m_strFilter.Empty();
        // Without a filter the values fall back to those already known, and no query is needed.
        m_dFilterXmin = m_dXmin;
        m_dFilterYmin = m_dYmin;
        m_dFilterXmax = m_dXmax;
        m_dFilterYmax = m_dYmax;
        m_nFilteredCount = m_nViewCount;
    }
    return 1;
}

// Gives the table extents, or those of the rows that meet a condition. The condition is used by
// itself: the active filter is not added to it.
int COracleSDOReader::CalculateExtents(const char* where, double* xmin, double* ymin, double* xmax, double* ymax)
{
    // The outputs are preset with the full extents before the subset calculation gets to replace
    // them.
    if (xmin) *xmin = m_dXmin;
    if (ymin) *ymin = m_dYmin;
    if (xmax) *xmax = m_dXmax;
    if (ymax) *ymax = m_dYmax;
    if (where && *where)
        COracleSDOUtility::OCICalculateFeatureClassSubsetExtents(&m_conn, m_strTable, m_strView, where, xmin, ymin,
                                                                 xmax, ymax);
    return 1;
}

// Without a condition this is the count under the active filter. With one, the view is counted for
// that condition alone, without the filter.
int COracleSDOReader::CalculateNumFeatures(const char* where, long* count)
{
    if (!count) return 1;
    *count = m_nFilteredCount;
    if (where && *where) {
        int n = 0;
        COracleSDOUtility::OCIReadFeatureClassNumRecords(&m_conn, m_strView, where, &n);
        *count = n;
    }
    return 1;
}

// Answers from the extents that searches have collected, and asks the database only for a key not
// seen yet. Such an answer is not added to the cache, so asking again costs another query.
int COracleSDOReader::GetFeatureExtent(int key, double* xmin, double* ymin, double* xmax, double* ymax)
{
    auto it = m_ExtentCache.find(key);
    if (it != m_ExtentCache.end()) {
        if (xmin) *xmin = it->second.min.x;
        if (ymin) *ymin = it->second.min.y;
        if (xmax) *xmax = it->second.max.x;
        if (ymax) *ymax = it->second.max.y;
        return 1;
    }
    if (!IsOpen()) return 0;
    CString sql;
    // Over a single row the aggregate is simply the bounding box of that feature.
    sql.Format("SELECT SDO_AGGR_MBR(\"%s\") FROM \"%s\" WHERE \"%s\" = %ld", Quoted(m_strShapeColumn).c_str(),
               Quoted(m_strView).c_str(), Quoted(m_strKeyColumn).c_str(), static_cast<long>(key));
    return COracleSDOUtility::OCIReadExtents(&m_conn, sql, &m_Dimensions, xmin, ymin, xmax, ymax);
}

// --- fields, rows and values -------------------------------------------------------------

int COracleSDOReader::FieldIndex(const char* name) const
{
    // Exact, case-sensitive match against the names read by ReadFields; -1 stands for a null or
    // unknown name. Other methods also use this as the test that a text is a real column before it
    // enters a statement.
    if (!name) return -1;
    for (size_t i = 0; i < m_Fields.size(); ++i)
        if (std::strcmp(m_Fields[i].name.c_str(), name) == 0) return static_cast<int>(i);
    return -1;
}

int COracleSDOReader::GetFieldNames(CStringArray& names)
{
    names.RemoveAll();
    for (const Field& f : m_Fields) names.Add(f.name);
    return 1;
}

CString COracleSDOReader::GetFieldName(int index)
{
    if (index < 0 || index >= static_cast<int>(m_Fields.size())) return CString();
    return m_Fields[static_cast<size_t>(index)].name;
}

// An unknown name becomes index -1, for which the other overload returns 0.
ORX_DataTypeEnum COracleSDOReader::GetFieldType(const char* name) { return GetFieldType(FieldIndex(name)); }

ORX_DataTypeEnum COracleSDOReader::GetFieldType(int index)
{
    if (index < 0 || index >= static_cast<int>(m_Fields.size())) return static_cast<ORX_DataTypeEnum>(0);
    return m_Fields[static_cast<size_t>(index)].type;
}

int COracleSDOReader::GetFieldSize(const char* name, long* size, long* size2, unsigned* scale, unsigned* precision)
{
    return GetFieldSize(FieldIndex(name), size, size2, scale, precision);
}

int COracleSDOReader::GetFieldSize(int index, long* size, long* size2, unsigned* scale, unsigned* precision)
{
    if (index < 0 || index >= static_cast<int>(m_Fields.size())) return 0;
    const Field& f = m_Fields[static_cast<size_t>(index)];
    if (size) *size = f.size;
    // Both size outputs receive the same value.
    if (size2) *size2 = f.size;
    if (scale) *scale = static_cast<unsigned>(f.scale);
    if (precision) *precision = static_cast<unsigned>(f.precision);
    return 1;
}

// Lists the keys under the active filter in ascending order and refreshes the counts on the way.
int COracleSDOReader::ReadArrayObjectID(CArray<int>& keys)
{
    keys.RemoveAll();
    // Index 0 holds a filler so that the keys start at index 1. Three keys give an array of four,
    // and the count below is therefore the size minus one.
    keys.Add(0);
    if (!IsOpen()) return 0;
    const CString key = Quoted(m_strKeyColumn), view = Quoted(m_strView);
    CString sql;
    const bool filter = m_bFilterActive && !m_strFilter.IsEmpty();
    if (filter)
        sql.Format("SELECT \"%s\" FROM \"%s\" WHERE ( %s ) ORDER BY \"%s\"", key.c_str(), view.c_str(),
                   m_strFilter.c_str(), key.c_str());
    else
        sql.Format("SELECT \"%s\" FROM \"%s\" ORDER BY \"%s\"", key.c_str(), view.c_str(), key.c_str());
    const BOOL any = COracleSDOUtility::OCIReadIntegerArray(&m_conn, sql, keys, 1);
    m_nFilteredCount = keys.GetSize() - 1;
    // Without a filter the number of keys is the count of the whole view, so that is brought up to
    // date too.
    if (!filter) m_nViewCount = m_nFilteredCount;
    return any ? 1 : 0;
}

// The values are delivered as text in field order, whatever the type of the field.
// ReadCurrentAttributes with a map is the variant that converts numbers.
int COracleSDOReader::ReadAttributes(int key, CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen() || !AttributesFindFeature(key)) return 0;
    for (const CString& t : m_AttributeTexts) values.Add(COleVariant(t));
    return 1;
}

int COracleSDOReader::ReadAttributes(int key, CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen() || !AttributesFindFeature(key)) return 0;
    for (size_t i = 0; i < m_AttributeTexts.size() && i < m_Fields.size(); ++i)
        values[m_Fields[i].name] = COleVariant(m_AttributeTexts[i]);
    return 1;
}

// Delivers the row loaded last, by AttributesFindFeature or by an export, without a query. If no
// row is loaded the result is 1 with an empty array.
int COracleSDOReader::ReadCurrentAttributes(CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen()) return 0;
    for (const CString& t : m_AttributeTexts) values.Add(COleVariant(t));
    return 1;
}

int COracleSDOReader::ReadCurrentAttributes(CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen()) return 0;
    for (size_t i = 0; i < m_AttributeTexts.size() && i < m_Fields.size(); ++i) {
        const CString& t = m_AttributeTexts[i];
        const int type = m_Fields[i].type;
        // An empty number is a NULL in the table and stays one; atol or atof would have made it 0.
        if ((type == 3 || type == 5) && t.IsEmpty())
            values[m_Fields[i].name] = COleVariant::Null();
        else if (type == 3)
            values[m_Fields[i].name] = COleVariant(static_cast<long>(std::atol(t)));
        else if (type == 5)
            values[m_Fields[i].name] = COleVariant(std::atof(t));
        else
            values[m_Fields[i].name] = COleVariant(t);
    }
    return 1;
}

// Looks for the value in three places, cheapest first: the column fetched with the running search,
// the values preloaded by GetFieldValueHint, and finally the attribute row read from the database.
// When nothing is found the returned value is cleared. The reference points to shared storage.
COleVariant& COracleSDOReader::GetFieldValue(int key, int index)
{
    g_valueByIndex.Clear();
    if (!IsOpen()) return g_valueByIndex;
    // The buffer is valid for the current row of a running search and for the announced field, so
    // all of these conditions have to hold.
    if (m_bSearchRunning && !m_bFixedDisplay && key == m_nCurrentKey && index >= 0 &&
        index < static_cast<int>(m_Fields.size()) && m_Fields[static_cast<size_t>(index)].name == m_strDisplayAttribute) {
        g_valueByIndex = COleVariant(CString(m_nDisplayIndicator == -1 ? "" : m_DisplayBuffer.data()));
        return g_valueByIndex;
    }
    if (!m_ValueCache.empty()) {
        // Field index and key are packed into one number, the index in the upper 32 bits: index 2
        // and key 7 give 2 * 4294967296 + 7 = 8589934599. The cast to uint32_t keeps a negative
        // key from spreading its sign into the index.
        const long long cacheKey = (static_cast<long long>(index) << 32) | static_cast<uint32_t>(key);
        auto it = m_ValueCache.find(cacheKey);
        if (it != m_ValueCache.end()) {
            g_valueByIndex = it->second;
            return g_valueByIndex;
        }
    }
    if (AttributesFindFeature(key) && index >= 0 && index < static_cast<int>(m_AttributeTexts.size()))
        g_valueByIndex = COleVariant(m_AttributeTexts[static_cast<size_t>(index)]);
    return g_valueByIndex;
}

COleVariant& COracleSDOReader::GetFieldValue(int key, const char* name)
{
    g_valueByName.Clear();
    const int index = FieldIndex(name);
    // The value is copied, so the result by name survives a following lookup by index.
    if (index >= 0) g_valueByName = GetFieldValue(key, index);
    return g_valueByName;
}

// Preloads the given fields for the given keys, so that GetFieldValue can answer without a query
// per feature. A new hint replaces the previous one. Keys without a row get no entry, and
// GetFieldValue then falls back to its own query.
void COracleSDOReader::GetFieldValueHint(CArray<int>& keys, CArray<int>& fieldIndexes)
{
    m_ValueCache.clear();
    if (!IsOpen()) return;
    std::vector<int> fields;
    // Indexes outside the field list are dropped here, so the code below may use them unchecked.
    for (int i = 0; i < fieldIndexes.GetSize(); ++i)
        if (fieldIndexes[i] >= 0 && fieldIndexes[i] < static_cast<int>(m_Fields.size())) fields.push_back(fieldIndexes[i]);
    if (fields.empty() || keys.GetSize() == 0) return;
    m_ValueCache.reserve(static_cast<size_t>(keys.GetSize()) * fields.size() + 11);
    // Each field as the select list writes it, so a date reads as it does
    // everywhere else.
    CString names;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = m_Fields[static_cast<size_t>(fields[i])];
        if (i) names += ",";
        CString item;
        if (f.type == 7)
            item.Format("TO_CHAR(%s,'%s')", SelectName(f.name).c_str(), kDateFormat);
        else
            item = SelectName(f.name);
        names += item;
    }
    CString head;
    head.Format("SELECT \"%s\", %s FROM \"%s\" WHERE \"%s\" IN ( ", Quoted(m_strKeyColumn).c_str(), names.c_str(),
                Quoted(m_strView).c_str(), Quoted(m_strKeyColumn).c_str());
    for (int start = 0; start < keys.GetSize(); start += kBatch) {
        CString sql = head;
        const int end = std::min(keys.GetSize(), start + kBatch);
        for (int i = start; i < end; ++i) {
            CString k;
            k.Format(i > start ? ", %ld" : "%ld", static_cast<long>(keys[i]));
            sql += k;
        }
        sql += " )";
        // GetFieldValueHintGo: one batch on a cursor of its own.
        Cursor cursor(&m_conn);
        int key = 0;
        short keyIndicator = 0;
        // The cursor keeps the addresses of these buffers and indicators, so neither vector may
        // change size once the columns are defined.
        std::vector<std::vector<char>> buffers(fields.size(), std::vector<char>(kTextSize, 0));
        std::vector<short> indicators(fields.size(), 0);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.DefineByPos(1, &key, sizeof key, &keyIndicator, SQLT_INT);
            for (size_t i = 0; i < fields.size(); ++i)
                cursor.DefineByPos(static_cast<int>(i) + 2, buffers[i].data(), kTextSize, &indicators[i], SQLT_STR);
            cursor.Execute(1, 100);
            // The first row came with Execute, so the loop stores before it fetches. It has no
            // exit of its own: the exception at the end of the data leads out of it.
            for (;;) {
                for (size_t i = 0; i < fields.size(); ++i) {
                    CString text = indicators[i] == -1 ? CString() : CString(buffers[i].data());
                    // Decimal texts get the same form as in AttributesFindFeature, so a cached
                    // value and a queried one look alike.
                    if (m_Fields[static_cast<size_t>(fields[i])].type == 5) NormaliseText(fields[i], text);
                    m_ValueCache[(static_cast<long long>(fields[i]) << 32) | static_cast<uint32_t>(key)] =
                        COleVariant(text);
                    buffers[i][0] = 0;
                }
                cursor.Fetch(1);
            }
        } catch (CCursorDataException* e) {
            // Also reached by a batch in which no key exists; the next batch goes on as usual.
            e->Delete();
        } catch (CCursorGeneralException* e) {
            cursor.Close();
            ThrowOracle(e, "COracleSDOReader::GetFieldValueHintGo: ", sql);
        }
        cursor.Close();
    }
}

// Length of a line or area of a polygon, calculated by the server; for point classes the answer is
// 0. Values preloaded by GetFeatureDimensionHint are used first, and a value queried here is not
// stored.
double COracleSDOReader::GetFeatureDimension(int key)
{
    if (!IsOpen()) return 0;
    auto it = m_MeasureCache.find(key);
    if (it != m_MeasureCache.end()) return it->second;
    if (m_FeatureType != FEATURE_LINE && m_FeatureType != FEATURE_POLYGON) return 0;
    // The spatial functions need a tolerance, which is taken from the first dimension of the
    // class.
    const double tolerance = m_Dimensions.GetSize() > 0 ? m_Dimensions[0].m_tolerance : 0.0;
    CString sql;
    sql.Format(m_FeatureType == FEATURE_LINE ? "SELECT SDO_GEOM.SDO_LENGTH(\"%s\",%G) FROM \"%s\" WHERE \"%s\" = %ld"
                                             : "SELECT SDO_GEOM.SDO_AREA(\"%s\",%G) FROM \"%s\" WHERE \"%s\" = %ld",
               Quoted(m_strShapeColumn).c_str(), tolerance, Quoted(m_strView).c_str(), Quoted(m_strKeyColumn).c_str(),
               static_cast<long>(key));
    return COracleSDOUtility::OCIReadDouble(&m_conn, sql, 1);
}

// Preloads lengths or areas in batches of keys, following the same scheme as GetFieldValueHint. It
// empties the cache first, so with a class of points the cache is left empty.
void COracleSDOReader::GetFeatureDimensionHint(CArray<int>& keys)
{
    m_MeasureCache.clear();
    if (!IsOpen() || (m_FeatureType != FEATURE_LINE && m_FeatureType != FEATURE_POLYGON)) return;
    m_MeasureCache.reserve(static_cast<size_t>(keys.GetSize()) + 11);
    const double tolerance = m_Dimensions.GetSize() > 0 ? m_Dimensions[0].m_tolerance : 0.0;
    CString head;
    head.Format(m_FeatureType == FEATURE_LINE ? "SELECT \"%s\", SDO_GEOM.SDO_LENGTH(\"%s\",%G) FROM \"%s\" WHERE \"%s\" IN ( "
                                              : "SELECT \"%s\", SDO_GEOM.SDO_AREA(\"%s\",%G) FROM \"%s\" WHERE \"%s\" IN ( ",
                Quoted(m_strKeyColumn).c_str(), Quoted(m_strShapeColumn).c_str(), tolerance, Quoted(m_strView).c_str(),
                Quoted(m_strKeyColumn).c_str());
    for (int start = 0; start < keys.GetSize(); start += kBatch) {
        CString sql = head;
        const int end = std::min(keys.GetSize(), start + kBatch);
        for (int i = start; i < end; ++i) {
            CString k;
            k.Format(i > start ? ", %ld" : "%ld", static_cast<long>(keys[i]));
            sql += k;
        }
        sql += " )";
        Cursor cursor(&m_conn);
        int key = 0;
        short keyIndicator = 0, valueIndicator = 0;
        char buffer[200] = {};
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.DefineByPos(1, &key, sizeof key, &keyIndicator, SQLT_INT);
            cursor.DefineByPos(2, buffer, sizeof buffer, &valueIndicator, SQLT_STR);
            cursor.Execute(1, 100);
            for (;;) {
                // The measure is fetched as text, so a decimal comma of the session has to become
                // a point before atof. A NULL measure gives an empty text and is stored as 0.
                CString text = valueIndicator == -1 ? CString() : CString(buffer);
                text.Replace(',', '.');
                m_MeasureCache[key] = std::atof(text);
                buffer[0] = 0;
                cursor.Fetch(1);
            }
        } catch (CCursorDataException* e) {
            e->Delete();
        } catch (CCursorGeneralException* e) {
            cursor.Close();
            ThrowOracle(e, "COracleSDOReader::GetFeatureDimensionHintGo: ", sql);
        }
        cursor.Close();
    }
}

// Lists the values that occur in a field and how often, limited to the active filter when there is
// one.
int COracleSDOReader::GetFieldDistinctValues(const char* field, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    if (!IsOpen()) return 0;
    return COracleSDOUtility::OCIReadFieldDistinctValues(&m_conn, field, m_strView,
                                                         m_bFilterActive ? m_strFilter.c_str() : "", values, counts);
}

int COracleSDOReader::GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts)
{
    return GetFieldDistinctValues(GetFieldName(index), values, counts);
}

// Turns the text a caller gives for a field into something that can stand as one column of a
// select list. A known field name becomes a quoted name; other text has to pass the checks below,
// and false means it was refused.
bool COracleSDOReader::FieldExpression(const char* field, CString& expression) const
{
    if (!field || !*field) return false;
    const int index = FieldIndex(field);
    if (index >= 0) {
        expression = "\"" + OracleQuotedName(field) + "\"";
        return true;
    }
    // Any other text is one expression: no second statement, no comment, no
    // unbalanced parenthesis, no comma that would add columns.
    if (!OracleIsOneCondition(field)) return false;
    // Tracks parentheses and quotes to tell a comma between columns from one inside an argument or
    // a literal. ROUND(A, 2) passes because its comma is at depth 1, while A, B is refused at
    // depth 0. A doubled quote inside a literal closes and reopens it, so the state stays right.
    int depth = 0;
    char quote = 0;
    for (const char* p = field; *p; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
            continue;
        }
        if (*p == '\'' || *p == '"') quote = *p;
        else if (*p == '(') ++depth;
        else if (*p == ')') --depth;
        else if (*p == ',' && depth == 0) return false;
    }
    const CString upper = CString(field);
    CString u = upper;
    // The test runs on an upper-case copy, while the expression is handed back as it was written.
    // Quotes are not considered here, so a literal that contains the word between blanks is
    // refused too.
    u.MakeUpper();
    if (u.Find(" FROM ") >= 0) return false;
    expression = field;
    return true;
}

namespace {

// Builds the statement shared by the three map getters, key first and expression second, and
// leaves running it to read, which knows the value type of the map. The filter is the whole WHERE
// clause here and needs no parentheses.
template <class Map, class Read>
int FieldMapQuery(const CString& key, const CString& expression, const CString& view, bool filter,
                  const CString& filterText, Map& map, Read read)
{
    CString sql;
    if (filter)
        sql.Format("SELECT \"%s\", %s FROM \"%s\" WHERE %s ORDER BY \"%s\"", key.c_str(), expression.c_str(),
                   view.c_str(), filterText.c_str(), key.c_str());
    else
        sql.Format("SELECT \"%s\", %s FROM \"%s\" ORDER BY \"%s\"", key.c_str(), expression.c_str(), view.c_str(),
                   key.c_str());
    return read(sql, map);
}

}  // namespace

int COracleSDOReader::GetFieldStringMap(const char* field, CMap<int, CString>& map)
{
    // The map is emptied before any check, so a refused expression leaves no old entries behind.
    map.RemoveAll();
    CString expression;
    if (!IsOpen() || !FieldExpression(field, expression)) return 0;
    return FieldMapQuery(Quoted(m_strKeyColumn), expression, Quoted(m_strView), m_bFilterActive && !m_strFilter.IsEmpty(),
                         m_strFilter, map, [&](const CString& sql, CMap<int, CString>& m) {
                             return COracleSDOUtility::OCIReadStringMap(&m_conn, sql, m);
                         });
}

int COracleSDOReader::GetFieldDoubleMap(const char* field, CMap<int, double>& map)
{
    map.RemoveAll();
    CString expression;
    if (!IsOpen() || !FieldExpression(field, expression)) return 0;
    return FieldMapQuery(Quoted(m_strKeyColumn), expression, Quoted(m_strView), m_bFilterActive && !m_strFilter.IsEmpty(),
                         m_strFilter, map, [&](const CString& sql, CMap<int, double>& m) {
                             return COracleSDOUtility::OCIReadDoubleMap(&m_conn, sql, m);
                         });
}

int COracleSDOReader::GetFieldIntMap(const char* field, CMap<int, int>& map)
{
    map.RemoveAll();
    CString expression;
    if (!IsOpen() || !FieldExpression(field, expression)) return 0;
    return FieldMapQuery(Quoted(m_strKeyColumn), expression, Quoted(m_strView), m_bFilterActive && !m_strFilter.IsEmpty(),
                         m_strFilter, map, [&](const CString& sql, CMap<int, int>& m) {
                             return COracleSDOUtility::OCIReadIntegerMap(&m_conn, sql, m);
                         });
}

// Searches several fields for a text. For each row found, results receives the values of these
// fields joined by # and keys the key at the same position, so the two arrays run in parallel. The
// match is a LIKE: partial puts % on both sides, turning via into %via%, and otherwise the text is
// used as it is, where % and _ still act as wildcards.
int COracleSDOReader::Find(CStringArray& fields, const char* text, int partial, int, int allRows, const char* where,
                           CStringArray& results, CArray<int>& keys)
{
    results.RemoveAll();
    keys.RemoveAll();
    if (!IsOpen() || fields.GetSize() == 0) return 0;
    // The named columns must be fields of the class: they go into the
    // statement as names.
    for (int i = 0; i < fields.GetSize(); ++i)
        if (FieldIndex(fields[i]) < 0) return 0;
    if (where && *where && !OracleIsOneCondition(where)) return 0;
    const CString pattern = OracleLiteralText(partial ? CString("%") + (text ? text : "") + "%" : CString(text ? text : ""));
    CString sql = "SELECT ";
    // The key is part of the select list, so DISTINCT merges only rows that agree in the key and
    // in the listed fields. It also lets the ORDER BY on the key go together with DISTINCT.
    if (!allRows) sql += "DISTINCT ";
    sql += "\"" + Quoted(m_strKeyColumn) + "\"";
    CString condition;
    for (int i = 0; i < fields.GetSize(); ++i) {
        sql += ", " + SelectName(fields[i]);
        if (i) condition += " OR ";
        condition += "\"" + Quoted(fields[i]) + "\" LIKE '" + pattern + "'";
    }
    // The field tests are joined by OR and stand in parentheses, so the filter and the extra
    // condition apply to all of them.
    sql += " FROM \"" + Quoted(m_strView) + "\" WHERE ( " + condition + " )";
    if (m_bFilterActive && !m_strFilter.IsEmpty()) sql += " AND ( " + m_strFilter + " )";
    if (where && *where) sql += CString(" AND ( ") + where + " )";
    sql += " ORDER BY \"" + Quoted(m_strKeyColumn) + "\"";
    const int n = fields.GetSize();
    Cursor cursor(&m_conn);
    int key = 0;
    short keyIndicator = 0;
    std::vector<std::vector<char>> buffers(static_cast<size_t>(n), std::vector<char>(kTextSize, 0));
    std::vector<short> indicators(static_cast<size_t>(n), 0);
    int any = 0;
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, &key, sizeof key, &keyIndicator, SQLT_INT);
        for (int i = 0; i < n; ++i)
            cursor.DefineByPos(i + 2, buffers[static_cast<size_t>(i)].data(), kTextSize, &indicators[static_cast<size_t>(i)],
                               SQLT_STR);
        cursor.Execute(1, 100);
        for (;;) {
            CString joined;
            for (int i = 0; i < n; ++i) {
                if (i) joined += "#";
                // A NULL field adds nothing, but its separator stays, so the positions remain
                // countable: values a, NULL and b give a##b.
                if (indicators[static_cast<size_t>(i)] != -1) joined += buffers[static_cast<size_t>(i)].data();
                buffers[static_cast<size_t>(i)][0] = 0;
            }
            results.Add(joined);
            keys.Add(key);
            any = 1;
            cursor.Fetch(1);
        }
    } catch (CCursorDataException* e) {
        e->Delete();
    } catch (CCursorGeneralException* e) {
        cursor.Close();
        ThrowOracle(e, "COracleSDOReader::Find: ", sql);
    }
    cursor.Close();
    return any;
}

// --- shapefile export --------------------------------------------------------------------

void COracleSDOReader::Progress(long counter, long total)
{
    // The product is formed in 64 bits because long has 32 bits on Windows: 30 million rows times
    // 100 would already exceed its range. A total of 0 is skipped to avoid the division.
    if (m_pNotifier && total > 0) m_pNotifier->NotifyProgress(static_cast<long>(static_cast<long long>(counter) * 100 / total));
}

// Common body of the three exports. Without perKey it runs sql once; with perKey it ignores sql
// and runs a statement for each marked entry of keys, which must then not be null. A statement
// must deliver geometry, key and then the fields in the order of m_Fields, because the columns are
// bound by position. Returns 1 once the file is complete and 0 when it could not be created or the
// single statement found no rows.
int COracleSDOReader::ExportRows(const char* path, CStringArray* fieldNames, long total, const CString& sql,
                                 bool perKey, CMap<int, bool>* keys, COrbalDatasetClient* client, void* user)
{
    if (m_pNotifier) m_pNotifier->m_lLastPercent = 0;
    auto finishProgress = [&]() {
        // The notifier's last percentage is checked so that a final 100 is sent only if it has not
        // been reached.
        if (m_pNotifier && m_pNotifier->m_lLastPercent < 100) m_pNotifier->NotifyProgress(100);
    };
    CArray<_ADO_FIELD> list;
    for (const Field& f : m_Fields) {
        _ADO_FIELD a;
        a.strName = f.name;
        // Dates are fetched as text, so the file gets a character field for them, and 25
        // characters hold the 19 of the date mask.
        a.lType = f.type == 7 ? 129 : f.type;
        a.lSize = f.type == 7 ? 25 : f.size;
        a.lAttributes = 2;
        list.Add(a);
    }
    CShapeWriter writer;
    int begun = 0;
    try {
        // A null path, a refusal by the writer and an exception from it all lead to the same
        // result, 0.
        begun = path ? writer.BeginCreate(path, list, m_ShapeType, m_dXmin, m_dYmin, m_dXmax, m_dYmax) : 0;
    } catch (...) {
        begun = 0;
    }
    if (!begun) {
        finishProgress();
        return 0;
    }
    const size_t n = m_Fields.size();
    std::vector<std::vector<char>> buffers(n, std::vector<char>(kTextSize, 0));
    std::vector<short> indicators(n, 0);
    ObjectCursor cursor(&m_conn);
    void* object = nullptr;
    void* indicator = nullptr;
    // alias is the variable the cursor writes into; key holds the copy for the row being handled.
    int key = 0, alias = 0;
    short aliasIndicator = 0;
    auto clearBuffers = [&]() {
        for (size_t i = 0; i < n; ++i) {
            buffers[i][0] = 0;
            indicators[i] = 0;
        }
    };
    // The object must be freed through its cursor before the next fetch and before the cursor
    // closes. Clearing the pointer makes a repeated call harmless, and a failure to free does not
    // disturb the export.
    auto releaseObject = [&]() {
        if (object) {
            try {
                cursor.FreeObject(object);
            } catch (CException* e) {
                e->Delete();
            }
        }
        object = nullptr;
    };
    // Runs a statement; true with its first row, false without rows.
    auto start = [&](const CString& statement) {
        clearBuffers();
        try {
            cursor.Open();
            cursor.Prepare(statement);
            cursor.DefineGeometryByPos(1, &object, &indicator);
            cursor.DefineByPos(2, &alias, sizeof alias, &aliasIndicator, SQLT_INT);
            for (size_t i = 0; i < n; ++i)
                cursor.DefineByPos(static_cast<int>(i) + 3, buffers[i].data(), kTextSize, &indicators[i], SQLT_STR);
            cursor.Execute(1, 100);
        } catch (CCursorDataException* e) {
            e->Delete();
            releaseObject();
            cursor.Close();
            return false;
        } catch (CCursorGeneralException* e) {
            // Everything opened so far is ended here, the shapefile included, since ThrowOracle
            // leaves the whole export.
            releaseObject();
            cursor.Close();
            writer.EndCreate();
            finishProgress();
            ThrowOracle(e, "COracleSDOReader::Export2Shapefile: ", statement);
        }
        return true;
    };
    // Turns the fetched row into the current feature and writes it.
    auto handleRow = [&]() {
        // The row is placed in the attribute cache under its key. A client that asks for field
        // values during its callback is therefore served from this row, without a further query.
        key = alias;
        m_AttributeTexts.clear();
        for (size_t i = 0; i < n; ++i) {
            CString text = indicators[i] == -1 ? CString() : CString(buffers[i].data());
            NormaliseText(static_cast<int>(i), text);
            m_AttributeTexts.push_back(text);
        }
        m_nAttributeKey = key;
        CMap<CString, COleVariant> values;
        // Values are taken over with their types here, so numeric fields reach the writer as
        // numbers and NULLs as NULLs.
        ReadCurrentAttributes(values);
        m_Geometry = CSDOGeometry();
        cursor.ReadGeometry(object, static_cast<SDOGeometryIndicator*>(indicator), &m_Dimensions, &m_Geometry);
        ReadFeature();
        SetArraySize();
        // The client sees the extents first and can keep a row out of the file by returning 0.
        if (client && !client->Orbal_FeatureExtent(user, key, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                                   m_dFeatYmax))
            return;
        // A row without geometry keeps its attributes as a null shape.
        if (m_nPoints == 0)
            writer.WriteNullFeature(values);
        else
            writer.WriteFeature(m_PartSizes, m_X, m_Y, m_Z, m_M, values);
    };

    long counter = 0;
    if (perKey) {
        for (auto& entry : *keys) {
            // Entries marked false are not exported, but they still advance the progress, since
            // total counts them as well. A key without a row is passed over in the same way.
            if (entry.second) {
                CString statement;
                // With no fields the select list would end in a comma; NULL takes its place and
                // keeps the statement valid.
                statement.Format("SELECT \"%s\", \"%s\" as %s, %s FROM \"%s\" WHERE \"%s\" = %ld",
                                 Quoted(m_strShapeColumn).c_str(), Quoted(m_strKeyColumn).c_str(), kExportAlias,
                                 m_strSelectList.IsEmpty() ? "NULL" : m_strSelectList.c_str(), Quoted(m_strView).c_str(),
                                 Quoted(m_strKeyColumn).c_str(), static_cast<long>(entry.first));
                if (start(statement)) {
                    try {
                        handleRow();
                    } catch (...) {
                        releaseObject();
                        cursor.Close();
                        writer.EndCreate();
                        throw;
                    }
                    releaseObject();
                    cursor.Close();
                }
            }
            Progress(++counter, total);
        }
    } else {
        // Without rows the file that was already begun is closed properly before 0 is returned.
        if (!start(sql)) {
            writer.EndCreate();
            finishProgress();
            return 0;
        }
        for (;;) {
            if (client) {
                // A row that fails is left out; the export goes on.
                try {
                    handleRow();
                } catch (CException* e) {
                    e->Delete();
                } catch (...) {
                }
            } else {
                // Without a client an error in a row ends the export and is passed on, after
                // object, cursor and writer have been closed in that order.
                try {
                    handleRow();
                } catch (...) {
                    releaseObject();
                    cursor.Close();
                    writer.EndCreate();
                    throw;
                }
            }
            Progress(++counter, total);
            // Buffers and object of the finished row are cleared before the fetch writes the next
            // one.
            clearBuffers();
            releaseObject();
            try {
                cursor.Fetch(1);
            } catch (CCursorDataException* e) {
                e->Delete();
                break;
            } catch (CCursorGeneralException* e) {
                // With a client, an error while fetching ends the loop like the end of the data,
                // and the rows written so far are kept. Without one it is thrown; the object was
                // already released above.
                if (client) {
                    e->Delete();
                    break;
                }
                cursor.Close();
                writer.EndCreate();
                finishProgress();
                ThrowOracle(e, "COracleSDOReader::Export2Shapefile: ", sql);
            }
        }
        releaseObject();
        cursor.Close();
    }
    writer.EndCreate();
    // The names are added only after success, in the order of the fields in the file.
    if (fieldNames)
        for (int i = 0; i < list.GetSize(); ++i) fieldNames->Add(list[i].strName);
    finishProgress();
    return 1;
}

// Exports the rows under the active filter in key order, and lets the client accept or reject each
// one.
int COracleSDOReader::Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path,
                                       CStringArray* fieldNames)
{
    if (fieldNames) fieldNames->RemoveAll();
    if (!IsOpen() || !client) return 0;
    CString sql;
    sql.Format("SELECT \"%s\", \"%s\" as %s, %s FROM \"%s\"", Quoted(m_strShapeColumn).c_str(),
               Quoted(m_strKeyColumn).c_str(), kExportAlias, m_strSelectList.IsEmpty() ? "NULL" : m_strSelectList.c_str(),
               Quoted(m_strView).c_str());
    if (m_bFilterActive && !m_strFilter.IsEmpty()) sql += " WHERE " + m_strFilter;
    sql += CString(" ORDER BY ") + kExportAlias;
    return ExportRows(path, fieldNames, m_nFilteredCount, sql, false, nullptr, client, user);
}

// Exports the rows that meet the given condition; the active filter is not added to it. The
// filtered count passed along serves only to scale the progress.
int COracleSDOReader::Export2Shapefile(const char* path, const char* where, CStringArray* fieldNames)
{
    if (fieldNames) fieldNames->RemoveAll();
    if (!IsOpen()) return 0;
    if (where && *where && !OracleIsOneCondition(where)) return 0;
    CString sql;
    sql.Format("SELECT \"%s\", \"%s\" as %s, %s FROM \"%s\"", Quoted(m_strShapeColumn).c_str(),
               Quoted(m_strKeyColumn).c_str(), kExportAlias, m_strSelectList.IsEmpty() ? "NULL" : m_strSelectList.c_str(),
               Quoted(m_strView).c_str());
    if (where && *where) sql += CString(" WHERE ") + where;
    sql += CString(" ORDER BY ") + kExportAlias;
    return ExportRows(path, fieldNames, m_nFilteredCount, sql, false, nullptr, nullptr, nullptr);
}

// Exports the features whose keys are marked true in the map. The size of the map is the total for
// the progress, because unmarked entries are counted too.
int COracleSDOReader::Export2Shapefile(const char* path, CMap<int, bool>* keys, CStringArray* fieldNames)
{
    if (fieldNames) fieldNames->RemoveAll();
    if (!IsOpen() || !keys) return 0;
    return ExportRows(path, fieldNames, keys->GetCount(), CString(), true, keys, nullptr, nullptr);
}
